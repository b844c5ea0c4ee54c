// A headless user interface for the window life-cycle tests: the window shared data with its closer and
// opener (the opener's timer an update timer of 0.2 s, as in the product), the global settings, an
// empty palette, a main window "ui.main" (root view with a test window "ui.main.window") holding the
// views "ui.main.button" and "ui.main.knob", and run-time templates of popups and error windows.
//
// The test window is the window renderer with the parts of its body these tests need: "content-ready"
// opens it, "close-window" starts the close handshake, "perform-close-window" releases its root view
// through the event bridge (gone on the next pass of the loop), and "popup-changed" and "popup-close"
// are only written down. The test view answers "pre-close-window" as its "close-answer" says.
//
// Every test window and test view writes what it receives into gWindowLog, one line each.
#pragma once

#include "Core/CConsole.h"
#include "Core/CRuntimeObjects.h"
#include "Support/Registration.h"
#include "Support/Strings.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/UiTree.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

#include <string>
#include <vector>

namespace qel::test {

inline std::vector<std::string> gWindowLog;

inline constexpr char kAttrCloseAnswer[] = "close-answer";
inline constexpr char kAnswerDeny[] = "deny";
inline constexpr char kAnswerLate[] = "late";
inline constexpr char kAnswerFail[] = "fail";
inline constexpr char kAnswerPost[] = "post";
inline constexpr char kErrTestRefuses[] =
    "@qelstr_CTestView_onPreCloseWindow_Refuses The view cannot answer.";

inline std::string paramText(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? node->value.getString().toStdString() : std::string("-");
}

class CTestWindow : public CWindowRenderer {
public:
    // These trees give their windows no timers.
    [[nodiscard]] CError* initChilds() override {
        QEL_TRY_IN(getFullName(), CObject::initChilds());
        childsInitialised = true;
        return nullptr;
    }
    CError* onContentReady() override {
        isOpen = true;
        return nullptr;
    }
    CError* onCloseWindow() override {
        gWindowLog.push_back(getFullName().toStdString() + " close-window");
        QEL_TRY_IN(getFullName(), sharedDataObject->queueCloseWindow(this));
        return nullptr;
    }
    CError* onPerformCloseWindow() override {
        gWindowLog.push_back(getFullName().toStdString() + " perform-close-window");
        rootView->releaseChildBridged();
        return nullptr;
    }
    CError* onPopupChanged(CEventParams* params) override {
        gWindowLog.push_back(getFullName().toStdString() + " popup-changed " +
                             paramText(params, kAttrOpener) + " " + paramText(params, kParamPopup));
        return nullptr;
    }
    CError* onPopupClose() override {
        gWindowLog.push_back(getFullName().toStdString() + " popup-close");
        return nullptr;
    }
    static CObject* create() { return new CTestWindow(); }
};

class CTestView : public CView {
public:
    CError* onPreCloseWindow(CEventParams* params) override {
        gWindowLog.push_back(getFullName().toStdString() + " pre-close-window");
        const CString& answer = getAttrString(kAttrCloseAnswer);
        if (answer == S(kAnswerDeny)) return answerCloseRequest(params, false, false);
        if (answer == S(kAnswerFail)) return QEL_RAISE_IN(getFullName(), kErrTestRefuses);
        if (answer == S(kAnswerPost)) return answerCloseRequest(params, true, true);
        if (answer == S(kAnswerLate)) {
            lateQuestion = *params;
            return nullptr;
        }
        return CView::onPreCloseWindow(params);
    }
    CError* onPopupCreated(CEventParams* params) override {
        gWindowLog.push_back(getFullName().toStdString() + " popup-created " +
                             paramText(params, kAttrIsLocalPopup) + " " + paramText(params, kParamWindow) +
                             " " + paramText(params, kParamWindowTag));
        return CView::onPopupCreated(params);
    }
    CError* onPopupResult(CEventParams* params) override {
        gWindowLog.push_back(getFullName().toStdString() + " popup-result " +
                             paramText(params, kParamSource));
        return CView::onPopupResult(params);
    }
    static CObject* create() { return new CTestView(); }

    CAttrMap lateQuestion; // the question of a late answer
};

// A plain object that writes down "perform-close-window".
class CTestPerformer : public CObject {
public:
    virtual CError* onPerform() {
        gWindowLog.push_back(getFullName().toStdString() + " perform-close-window");
        return nullptr;
    }
    QEL_EVENT_BINDING(CTestPerformer, onPerform)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventPerformCloseWindow, &onPerform_binding);
    }
    static CObject* create() { return new CTestPerformer(); }
};

// The parts of the document around the main window; settings is the global-settings element (may be
// empty).
inline std::string windowLifeDocument(const std::string& settings, const std::string& mainContent) {
    return R"(<doc><ui:ui-event-bridge name="ui">
        <template name="ui:update-timer"><ui:update-timer order-asc="0"/></template>
        <template name="ui:update-timer-group"><ui:update-timer-group timer-tag="core:timer"/></template>
        <ui:value-list-manual name="colors"/>
        <ui:dynamic-palette name="palette" color-list="ui.colors"/>
        <ui:window-shared-data name="window-shared-data" update-timer-group-tag="ui:update-timer-group">
          <ui:window-closer name="window-closer"/>
          <ui:window-opener name="window-opener" interval-timer-tag="ui:update-timer" update-interval="0.2"
              wait-timeout="5"/>
        </ui:window-shared-data>)" +
           settings + R"(
        <template name="test:popup">
          <test:view is-root-view="true" is-local-popup="true" win-error-message-tag="test:error">
            <test:window name="window"/>
            <test:view name="list" popup-result-target="ui.main.button"/>
          </test:view>
        </template>
        <template name="test:separate">
          <test:view is-root-view="true" win-error-message-tag="test:error">
            <test:window name="window"/>
          </test:view>
        </template>
        <template name="test:popup-window">
          <test:view is-root-view="true" is-popup-window="true" is-local-popup="false">
            <test:window name="window"/>
          </test:view>
        </template>
        <template name="test:error">
          <test:view is-root-view="true" is-local-popup="true"><test:window name="window"/></test:view>
        </template>
        <template name="test:plain">
          <test:view is-root-view="true"/>
        </template>
        <test:performer name="performer"/>
        <test:view name="main" is-root-view="true" win-error-message-tag="test:error">
          <test:window name="window"/>
          <test:view name="button" win-error-message-tag="test:error"/>
          <test:view name="knob"/>)" +
           mainContent + R"(
        </test:view>
      </ui:ui-event-bridge></doc>)";
}

inline constexpr char kDefaultSettings[] =
    R"(<ui:global-settings name="global-settings" shift-key-precision="1.0"/>)";

class WindowLife : public ::testing::Test {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:window", CTestWindow::create, CWindowRenderer::initClassInfo},
            {"test:view", CTestView::create, CView::initClassInfo},
            {"test:performer", CTestPerformer::create, CTestPerformer::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce(
                      {coreCreatorTable, runtimeCreatorTable, uiEventBridgeCreatorTable,
                       windowSharedDataCreatorTable, updateTimerCreatorTable, globalSettingsCreatorTable,
                       windowOpenerCreatorTable, windowCloserCreatorTable, windowRendererCreatorTable,
                       viewCreatorTable, valueListCreatorTable, paletteCreatorTable, table}),
                  "");
        gWindowLog.clear();
    }

    // Loads the document; the console lines of loading are dropped.
    void load(const std::string& settings = kDefaultSettings, const std::string& mainContent = "") {
        {
            CConsoleCapture quiet;
            ASSERT_EQ(tree.load(windowLifeDocument(settings, mainContent)), "");
        }
        data = tree.at<CWindowSharedData>("ui.window-shared-data");
        opener = tree.at<CWindowOpener>("ui.window-shared-data.window-opener");
        closer = tree.at<CWindowCloser>("ui.window-shared-data.window-closer");
        main = tree.at<CTestView>("ui.main");
        window = tree.at<CTestWindow>("ui.main.window");
        button = tree.at<CTestView>("ui.main.button");
        ASSERT_TRUE(data && opener && closer && main && window && button);
        ASSERT_TRUE(window->isOpen);
        gWindowLog.clear();
    }

    CTempPreferencesFolder prefs{"ui-window-life"}; // the palette writes its cache on teardown
    UiTree tree;
    CWindowSharedData* data = nullptr;
    CWindowOpener* opener = nullptr;
    CWindowCloser* closer = nullptr;
    CTestView* main = nullptr;
    CTestWindow* window = nullptr;
    CTestView* button = nullptr;
};

} // namespace qel::test
