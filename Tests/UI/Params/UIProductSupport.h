// The product end to end: one plug-in instance of the product (the application's shared document,
// a started stereo instance) and an editor root loaded from the embedded "UserInterface.xml" whose
// "BaseConnectorRootPtr" names the instance's root, its update timers on this thread's run loop. A
// plain parent holds the test's own user-interface parameters; a counter of the group selector's
// "group-change" listens before the document loads. The document's main window needs every creator of
// the editor: the resource objects (before the shared document), views, controls, dynamic lists and the
// style.
#pragma once

#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CRuntimeObjects.h"
#include "Core/CUserMessages.h"
#include "Platform/RunLoop.h"
#include "Support/TempPreferencesFolder.h"
#include "UI/CDynList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStyle.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UIParamTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {

inline constexpr int kProductBridgeCount = 35;

class UIProductTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One preferences folder for the whole program, removed when it ends: the application-data
        // stores find their folders once per process, so a later suite's folder would never be used and
        // every write into an earlier suite's removed folder would fail without a notification.
        if (!prefs) {
            prefs = new CTempPreferencesFolder("ui-params");
            std::atexit([] {
                delete prefs;
                prefs = nullptr;
            });
        }
        startError = registerCreatorTablesOnce({audioParamCreatorTable,
                                                audioLiveParamCreatorTable,
                                                audioVizCreatorTable,
                                                audioFilterCreatorTable,
                                                audioGraphCreatorTable,
                                                channelCreatorTable,
                                                audioInterfaceBaseCreatorTable,
                                                audioInterfaceClientCreatorTable,
                                                updateTimerCreatorTable,
                                                vizExchangeCreatorTable,
                                                paletteCreatorTable,
                                                uiEventBridgeCreatorTable,
                                                windowSharedDataCreatorTable,
                                                globalSettingsCreatorTable,
                                                intervalTimerCreatorTable,
                                                resourceObjectCreatorTable,
                                                controlsCreatorTable,
                                                viewCreatorTable,
                                                dynListCreatorTable,
                                                styleCreatorTable});
        if (!startError.empty()) return;
        registerUIParamCreators();
        startError = reloadSharedDocument(productResources);
    }

    void SetUp() override {
        ASSERT_EQ(startError, "");
        // Nor the messages an earlier case raised without an editor to show them (the whole program shares
        // the queue): a case's editor would show them over its windows, and an equal message raised again
        // is not kept twice.
        std::vector<CString> earlier;
        takeUserMessages(earlier);
        core = new CAudioWrapper();
        {
            CConsoleCapture quiet;
            ASSERT_EQ(errorText(core->init()), "");
            core->setHostChannelCounts(2, 2, 0);
            core->start();
            core->activate();
        }
        loop.bindToCurrentThread();
        editor = new CStdEventBridge();
        editor->initRoot(new CNotifyServer());
        ASSERT_EQ(errorText(editor->init()), "");
        ASSERT_EQ(errorText(editor->postInit()), "");
        ASSERT_EQ(errorText(editor->initChilds()), "");
        ASSERT_EQ(errorText(editor->setAttributePtr(S(kAttrBaseConnectorRootPtr), core->getRoot(), true)),
                  "");
        groupChanges = dynamic_cast<CEventCounter*>(add(kTagEventCounter, "group-changes"));
        groupChanges->listenObject(S("ui.groupsel"), S(kEventGroupChange), S(kEventHeard));
        ASSERT_EQ(errorText(editor->loadXMLData(S("UserInterface.xml"), false)), "");
        selector = dynamic_cast<CParamGroupSelector*>(editor->findObject(S("ui.groupsel")));
        client = dynamic_cast<CAudioInterfaceClient*>(editor->findObject(S("ui.interface-client")));
        ASSERT_NE(selector, nullptr);
        ASSERT_NE(client, nullptr);
        parent = add(kTagPlainHandler, "controls");
        runUntil([&] { return bridgesWithInfo() == kProductBridgeCount; });
    }
    void TearDown() override {
        if (editor) editor->destroy();
        delete core;
    }

    CObject* add(const char* tag, const char* name,
                 std::vector<std::pair<const char*, const char*>> attrs = {}, CObject* under = nullptr) {
        CTemplateNode node(S(tag), S(name));
        for (auto [k, v] : attrs) node.addAttribute(S(k), S(v));
        CObject* at = under ? under : editor;
        CObject* child = nullptr;
        EXPECT_EQ(errorText(at->addChild(&child, node.tag, node.name, true)), "");
        if (child) {
            EXPECT_EQ(errorText(child->loadTemplateNode(node, true, false, false)), "");
        }
        return child;
    }
    CUIParam* followingParam(const char* name, const char* bridgePath) {
        return dynamic_cast<CUIParam*>(
            add(kTagUIParam, name, {{kAttrBridge, bridgePath}, {kAttrGroupSelector, "ui.groupsel"}}, parent));
    }
    CParamBridge* productBridge(const char* name) {
        return dynamic_cast<CParamBridge*>(editor->findObject(S(std::string("ui.") + name)));
    }
    int bridgesWithInfo() {
        int n = 0;
        for (CObject* child : editor->findObject(S("ui"))->children)
            if (auto* b = dynamic_cast<CParamBridge*>(child); b && b->getInfo()) ++n;
        return n;
    }
    // Runs the run loop until done() or ten seconds passed.
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // A few timer rounds.
    void settle(int ms = 150) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            loop.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A host write: the audio side's parameter takes value in group, under the parameter's locks.
    void hostWrite(const char* name, int32_t group, double value) {
        CAudioParam* p = core->getCollector()->findParam(S(name));
        CAudioParamUpdate u;
        u.group = group;
        u.elementCount = 1;
        u.format = p->info->getFormat();
        u.values = &value;
        p->setValues(u, nullptr, TValueCapture{});
    }
    double audioValue(const char* name, int32_t group) {
        return core->getCollector()->findParam(S(name))->getValue(group, 0);
    }
    std::vector<std::string> history() {
        std::vector<std::string> out;
        for (const CString* t : client->getUndoTitles()) out.push_back(t->toStdString());
        return out;
    }

    static inline CTempPreferencesFolder* prefs = nullptr;
    static inline std::string startError;
    CAudioWrapper* core = nullptr;
    plat::RunLoop loop;
    CObject* editor = nullptr;
    CObject* parent = nullptr;
    CParamGroupSelector* selector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CEventCounter* groupChanges = nullptr;
};

} // namespace qel::test
