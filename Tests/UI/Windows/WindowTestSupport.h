// Helpers of the window tests: a user-interface tree loaded headless (UiTree) under a temporary
// preferences folder, with the window shared data, a palette and root views whose windows are driven by
// "test:window-renderer", a renderer that counts (and on request fails) its window resizes, the step
// that only a changed scale reaches.
//
// Usage:
//     class MyTest : public WindowTree {};
//     ASSERT_EQ(loadWindows(mainWindow("", "is-retina-mode=\"true\"", "<ui:view name=\"box\"/>")), "");
//     CTestRenderer* r = renderer("ui.main-window.window-renderer");
//
// Threads: the test's main thread.
#pragma once

#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CRuntimeObjects.h"
#include "Support/Registration.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/UiTree.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qel::test {

inline constexpr const char* kTagTestRenderer = "test:window-renderer";
inline constexpr const char* kMainWindowPath = "ui.main-window";
inline constexpr const char* kMainRendererPath = "ui.main-window.window-renderer";

// A window renderer that counts its resizes; a positive failResizes makes that many resizes fail.
class CTestRenderer : public CWindowRenderer {
public:
    // These trees give their windows no timers.
    [[nodiscard]] CError* initChilds() override {
        QEL_TRY_IN(getFullName(), CObject::initChilds());
        childsInitialised = true;
        return nullptr;
    }
    [[nodiscard]] CError* resizeWindow() override {
        ++resizes;
        if (failResizes > 0) {
            --failResizes;
            return QEL_RAISE_IN(getFullName(), kErrResize);
        }
        return nullptr;
    }
    // These trees open their windows by hand (open below), never on "content-ready".
    [[nodiscard]] CError* onContentReady() override { return nullptr; }
    // These tests count the resizes of scale changes: the layout's bounds updates are left out.
    [[nodiscard]] CError* onUpdateWindowBounds(CEventParams*) override { return nullptr; }
    static CObject* create() { return new CTestRenderer(); }
    static constexpr char kErrResize[] = "resize refused";
    int32_t resizes = 0;
    int32_t failResizes = 0;
};

// A native window client that ignores everything.
class CQuietClient : public plat::NativeWindowClient {
public:
    void onInput(const plat::InputEvent&) override {}
    void onPaint(const plat::Rect&) override {}
};

class WindowTree : public ::testing::Test {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagTestRenderer, CTestRenderer::create, CWindowRenderer::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(
            registerCreatorTablesOnce({coreCreatorTable, runtimeCreatorTable, uiEventBridgeCreatorTable,
                                       windowSharedDataCreatorTable, valueListCreatorTable,
                                       paletteCreatorTable, viewCreatorTable, windowRendererCreatorTable,
                                       updateTimerCreatorTable, intervalTimerCreatorTable, table}),
            "");
        // The stores are process-wide: every test starts from the default scale.
        setStoredScale("1.0");
    }
    // The windows go first: a renderer's teardown still reads its native window.
    void TearDown() override {
        dropWindows();
        nativeWindows.clear();
    }

    static void setStoredScale(const char* text) {
        appDataLocal()->writeString(CString(kAppDataUIScale), CString(text), nullptr);
    }

    // The main window's root view "ui.main-window" with its renderer (a test renderer) and body.
    static std::string mainWindow(const std::string& viewAttrs, const std::string& rendererAttrs,
                                  const std::string& body) {
        return "<ui:view name=\"main-window\" is-root-view=\"true\" width=\"200\" height=\"100\" " +
               viewAttrs + "><test:window-renderer name=\"window-renderer\" is-main-window=\"true\" " +
               rendererAttrs + "/>" + body + "</ui:view>";
    }
    // Loads the windows under the event bridge "ui" beside the shared data and the palette; the error text.
    std::string loadWindows(const std::string& windows, const char* top = "ui:ui-event-bridge") {
        const std::string error =
            tree.load(std::string("<doc><") + top +
                      " name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                      "<ui:value-list-manual name=\"colors\"/>"
                      "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\"/>" +
                      windows + "</" + top + "></doc>");
        shared = tree.at<CWindowSharedData>(kWindowSharedDataPath);
        return error;
    }
    // Destroys what loadWindows made (what a failed load left of it), for the next loadWindows.
    void dropWindows() {
        if (CObject* ui = tree.root->findObject(CString("ui"))) ui->destroy();
    }
    CTestRenderer* renderer(const char* path = kMainRendererPath) { return tree.at<CTestRenderer>(path); }
    CView* view(const char* path) { return tree.at<CView>(path); }

    // Gives the renderer a headless native window at frame (global points) and marks it open.
    plat::NativeWindow* open(CWindowRenderer* r, plat::Rect frame) {
        plat::WindowOptions options;
        options.frame = frame;
        std::string error;
        auto window = tree.system.createWindow(options, &client, &error);
        EXPECT_NE(window, nullptr) << error;
        r->nativeWindow = window.get();
        r->isOpen = true;
        nativeWindows.push_back(std::move(window));
        return r->nativeWindow;
    }

    static std::string run(CObject* object, const char* event, CEventParams* params = nullptr) {
        return errorText(params ? object->runEvent(CString(event), params)
                                : object->runEvent(CString(event)));
    }

    CTempPreferencesFolder prefs{"ui-windows"};
    UiTree tree;
    CWindowSharedData* shared = nullptr;
    CQuietClient client;
    std::vector<std::unique_ptr<plat::NativeWindow>> nativeWindows;
};

} // namespace qel::test
