// Helpers of the view tests: trees loaded from inline documents (compiled with the document compiler and
// loaded from a copy) under an instance root with its own notify server, beside a published shared root.
//
// Usage:
//     class MyTest : public ViewTreeTest {};
//     ASSERT_EQ(load("<doc><core:object name=\"ui\">...</core:object></doc>"), "");
//
// Threads: the test's main thread.
#pragma once

#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"
#include "Platform/RunLoop.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"
#include "Support/Strings.h"
#include "Support/TempPreferencesFolder.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIEventBridge.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qel::test {

// Compiles an inline document; a compiler message fails the test and gives no bytes.
inline std::vector<uint8_t> compileInline(const std::string& xml) {
    std::vector<uint8_t> out;
    const auto result = qeldoc::compileDocument(xml, "inline.xml", out);
    EXPECT_TRUE(result.ok) << result.message;
    if (!result.ok) out.clear();
    return out;
}

// A published shared root and an instance root with its own notify server, destroyed after each test.
class ViewTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhasesOf(shared);
        root = makeRoot();
        root->initRoot(new CNotifyServer());
        runPhasesOf(root);
    }
    void TearDown() override {
        if (root) root->destroy();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }

    // The instance root: a plain object here.
    virtual CObject* makeRoot() { return new CObject(); }

    static void runPhasesOf(CObject* object) {
        EXPECT_EQ(errorText(object->init()), "");
        EXPECT_EQ(errorText(object->postInit()), "");
        EXPECT_EQ(errorText(object->initChilds()), "");
    }

    // Loads an inline document into the instance root; the error text, "" on success.
    std::string load(const std::string& xml) {
        const std::vector<uint8_t> bytes = compileInline(xml);
        if (bytes.empty()) return "document does not compile";
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        return errorText(root->loadXMLStream(&in, S("inline"), false));
    }

    // The object at a path from the instance root, as a T (null when absent or of another class).
    template <class T> T* at(const char* path) { return dynamic_cast<T*>(root->findObject(S(path))); }

    CObject* shared = nullptr;
    CObject* root = nullptr;
};

inline constexpr const char* kTagHook = "test:hook";
inline constexpr const char* kEventPing = "ping";
inline constexpr const char* kParamId = "id";
// Attributes without handlers that the documents of the tests set through states and commands.
inline constexpr const char* kAttrCaption = "caption";
inline constexpr const char* kAttrFlag = "flag";

// One "ping" a hook heard: its parameters as text and their kinds.
struct TPing {
    std::string hook;
    std::map<std::string, std::string> text;
    std::map<std::string, int> kind;
};

// A target of view commands: "ping" records its parameters, then runs the test's action (if any).
class CHook : public CObject {
public:
    static std::vector<TPing>& pings() {
        static std::vector<TPing> list;
        return list;
    }
    static std::function<CError*(CEventParams*)>& action() {
        static std::function<CError*(CEventParams*)> f;
        return f;
    }
    [[nodiscard]] virtual CError* onPing(CEventParams* params) {
        TPing ping;
        ping.hook = getShortName().toStdString();
        if (params)
            for (auto& node : *params) {
                ping.text[node.key.toStdString()] = node.value.getString().toStdString();
                ping.kind[node.key.toStdString()] = int(node.value.kind());
            }
        pings().push_back(ping);
        if (action()) return action()(params);
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CHook, onPing)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventPing, &onPing_binding);
    }
    static CObject* create() { return new CHook(); }
};

// A view tree from a document under an instance root that is the event bridge of the test's thread
// (listeners are reached through it): "ui" holds the window shared data, the palette "ui.palette" (the
// colours given to loadViews; its cache goes to a temporary preferences folder), the window "ui.window" (a
// plain object that posts "render") and the hooks "ui.target" and "ui.target2"; the root view "root"
// (window "ui.window") takes the given attributes and children.
class ViewChainTest : public ViewTreeTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {{kTagHook, CHook::create, CHook::initClassInfo},
                                              {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, uiEventBridgeCreatorTable,
                                             windowSharedDataCreatorTable, valueListCreatorTable,
                                             paletteCreatorTable, viewCreatorTable, table}),
                  "");
        loop.bindToCurrentThread();
        ViewTreeTest::SetUp();
        CHook::pings().clear();
        CHook::action() = nullptr;
    }
    CObject* makeRoot() override { return new CStdEventBridge(); }
    void TearDown() override {
        CHook::action() = nullptr;
        ViewTreeTest::TearDown();
        loop.runPending();
    }

    // Loads the tree; the error text, "" on success.
    std::string loadViews(const std::string& rootAttrs, const std::string& body,
                          const std::string& colors = "") {
        const std::string error =
            load("<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                 "<ui:value-list-manual name=\"colors\"/>"
                 "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\">" +
                 colors +
                 "</ui:dynamic-palette>"
                 "<core:object name=\"window\"/><test:hook name=\"target\"/><test:hook name=\"target2\"/>"
                 "</core:object><ui:view name=\"root\" is-root-view=\"true\" window=\"ui.window\" " +
                 rootAttrs + ">" + body + "</ui:view></doc>");
        shared_ = at<CWindowSharedData>("ui.window-shared-data");
        window_ = root->findObject(S("ui.window"));
        return error;
    }
    CView* view(const char* path) { return at<CView>(path); }
    // Destroys what loadViews made (what a failed load left of it), for the next loadViews.
    void dropViews() {
        for (const char* path : {"root", "ui"})
            if (CObject* object = root->findObject(S(path))) object->destroy();
    }
    // Sets the frame time and posts "render" from the window.
    void frame(double seconds) {
        shared_->setFrameTime(seconds);
        EXPECT_EQ(errorText(window_->postEvent(S(kEventRender), false)), "");
    }
    void setTime(double seconds) { shared_->setFrameTime(seconds); }
    bool hearsRender(CView* v) const {
        const auto* node = v->listens.find(window_->getFullName());
        return node && node->value.find(S(kEventRender)) != nullptr;
    }
    static std::string set(CObject* object, const char* name, const char* text) {
        return errorText(object->setAttribute(S(name), S(text), true));
    }
    // The messages of an error, first line only.
    static std::string message(CError* error) { return errorMessage(error); }

    CTempPreferencesFolder prefs{"ui-views"};
    plat::RunLoop loop;
    CWindowSharedData* shared_ = nullptr;
    CObject* window_ = nullptr;
};

} // namespace qel::test
