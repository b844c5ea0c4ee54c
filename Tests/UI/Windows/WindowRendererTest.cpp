// The window renderer's own events on a headless tree: its timers as a window entry gives them (the
// render timer at the user interface's frame rate), the window-scale modes, closing the application,
// the popup activation marks and the popup close, and dropped files.
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowOpener.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

constexpr const char* kAttrFailPopupClosed = "fail-popup-closed";
constexpr const char* kTagCountingRenderer = "test:counting-renderer";
constexpr const char* kTagDropView = "test:drop-view";
constexpr char kErrOwnerRefuses[] = "the owner refuses";

// The window renderer with its real handlers, counting what the native side and the handshake would do.
class CCountingRenderer : public CWindowRenderer {
public:
    // These windows are shown by hand (listenTimers, open), never on "content-ready".
    CError* onContentReady() override { return nullptr; }
    CError* onRenderTimer() override {
        ++renderTicks;
        return nullptr;
    }
    CError* storeWindowPosition() override {
        ++stores;
        return nullptr;
    }
    CError* resizeWindow() override {
        ++resizes;
        return nullptr;
    }
    CError* onCloseWindow() override {
        ++closeRequests;
        return nullptr;
    }
    static CObject* create() { return new CCountingRenderer(); }
    int32_t renderTicks = 0, stores = 0, resizes = 0, closeRequests = 0;
};

// A view that counts "drop-files" and "popup-closed"; "fail-popup-closed" makes the latter fail.
class CDropView : public CView {
public:
    CError* onDropFiles(CEventParams*) override {
        ++drops;
        return nullptr;
    }
    CError* onPopupClosed() override {
        ++popupClosed;
        if (getAttrBool(kAttrFailPopupClosed)) return QEL_RAISE_IN(getFullName(), kErrOwnerRefuses);
        return nullptr;
    }
    static CObject* create() { return new CDropView(); }
    int32_t drops = 0, popupClosed = 0;
};

// The timers of a window entry; "deactivate-timer" only for popups.
std::string entryTimers(bool popup) {
    std::string timers =
        "<ui:update-timer name=\"render-timer\" fps=\"{*/^ fps}\" interval=\"\" order-asc=\"1000\"/>"
        "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/>";
    if (popup)
        timers +=
            "<ui:update-timer name=\"deactivate-timer\" fps=\"{*/^ fps}\" interval=\"\" order-asc=\"0\"/>";
    return timers;
}

std::string rendererEntry(bool main, const std::string& attrs = "") {
    return std::string("<test:counting-renderer name=\"window-renderer\" timer-tag=\"ui:update-timer\" "
                       "fps=\"40\" popup-deactivated=\"false\" is-main-window=\"") +
           (main ? "true" : "false") + "\" " + attrs + ">" + entryTimers(!main) + "</test:counting-renderer>";
}

class WindowRendererTest : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        static const CCreatorEntry table[] = {
            {kTagCountingRenderer, CCountingRenderer::create, CWindowRenderer::initClassInfo},
            {kTagDropView, CDropView::create, CView::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({updateTimerCreatorTable, intervalTimerCreatorTable, table}), "");
    }
    // The main window "ui.main-window" (a 200 x 100 panel accepting files, holding a button at (10, 10))
    // and the popup "ui.main-window.panel.popup" opened from the panel, with "menu" inside.
    std::string loadMainAndPopup(const std::string& panelAttrs = "") {
        return loadWindows(
            "<ui:view name=\"main-window\" is-root-view=\"true\" width=\"200\" height=\"100\">" +
            rendererEntry(true) +
            "<test:drop-view name=\"panel\" width=\"200\" height=\"100\" placement=\"full\" "
            "alignment-h=\"left\" alignment-v=\"top\" is-drop-files-enabled=\"true\" " +
            panelAttrs +
            "><test:drop-view name=\"button\" width=\"50\" height=\"20\" placement=\"full\" "
            "alignment-h=\"left\" "
            "alignment-v=\"top\"/>"
            "<ui:view name=\"popup\" is-root-view=\"true\" is-popup-window=\"true\" width=\"80\" "
            "height=\"60\" "
            "opener=\"ui.main-window.panel\">" +
            rendererEntry(false) + "<ui:view name=\"menu\" width=\"80\" height=\"60\"/></ui:view>" +
            "</test:drop-view></ui:view>");
    }
    CCountingRenderer* counting(const char* path) { return tree.at<CCountingRenderer>(path); }
    static constexpr const char* kMain = "ui.main-window.window-renderer";
    static constexpr const char* kPopup = "ui.main-window.panel.popup.window-renderer";
};

TEST_F(WindowRendererTest, RenderTimerTicksEvery25MsAt40Fps) {
    ASSERT_EQ(loadMainAndPopup(), "");
    CCountingRenderer* main = counting(kMain);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->renderTimer, nullptr);
    ASSERT_NE(main->positionTimer, nullptr);
    EXPECT_EQ(main->autoClickTimer, nullptr); // no "auto-click-timeout"
    EXPECT_EQ(main->deactivateTimer, nullptr);
    // 1000 ms / 40 fps = 25 ms; the empty "interval" after "fps" leaves it.
    EXPECT_EQ(main->renderTimer->getIntervalMs(), 25);
    EXPECT_NE(shared->findUpdateTimerGroup(25), nullptr);
    EXPECT_NE(counting(kPopup)->deactivateTimer, nullptr);

    tree.system.advance(0.1);
    EXPECT_EQ(main->renderTicks, 0); // not listened to before the window shows
    main->listenTimers();
    tree.system.advance(0.1);
    // 100 ms at 25 ms per tick: 4 ticks (one of slack for the phase of the system timer).
    EXPECT_GE(main->renderTicks, 3);
    EXPECT_LE(main->renderTicks, 5);
    const int32_t ticks = main->renderTicks;
    main->unlistenTimers();
    tree.system.advance(0.1);
    EXPECT_EQ(main->renderTicks, ticks);
}

TEST_F(WindowRendererTest, AWindowWithoutItsRenderTimerDoesNotOpen) {
    const std::string error =
        loadWindows("<ui:view name=\"main-window\" is-root-view=\"true\" width=\"200\" height=\"100\">"
                    "<test:counting-renderer name=\"window-renderer\" is-main-window=\"true\">"
                    "<ui:interval-timer name=\"update-actual-pos-timer\" "
                    "interval=\"0.3\"/></test:counting-renderer></ui:view>");
    EXPECT_THAT(error, ::testing::HasSubstr("render-timer"));
}

TEST_F(WindowRendererTest, WindowScaleModes) {
    ASSERT_EQ(loadMainAndPopup(), "");
    CCountingRenderer* main = counting(kMain);
    const CWindowScale before = *main->getWindowScale();
    const int32_t resizes = main->resizes;
    struct Case {
        const char* name;
        const char* mode;
    } invalid[] = {{"mode 0", "0"}, {"mode 3", "3"}, {"mode not a number", "x"}, {"no mode", nullptr}};
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.name);
        CEventParams params;
        if (c.mode) params.findOrInsertC(kParamScaleMode)->value.setString(CString(c.mode));
        EXPECT_THAT(run(main, kEventUpdateWindowScale, &params), ::testing::HasSubstr("Invalid mode."));
    }
    EXPECT_EQ(main->stores, 0);

    // Mode 1 stores the position and nothing else.
    CEventParams store;
    store.findOrInsertC(kParamScaleMode)->value.setInt(kScaleModeStorePosition);
    EXPECT_EQ(run(main, kEventUpdateWindowScale, &store), "");
    EXPECT_EQ(main->stores, 1);
    EXPECT_EQ(main->resizes, resizes);
    EXPECT_EQ(main->getWindowScale()->totalScale, before.totalScale);
    EXPECT_EQ(main->getWindowScale()->pixelScale, before.pixelScale);
}

TEST_F(WindowRendererTest, CloseAppClosesOnlyAStandAloneMainWindow) {
    ASSERT_EQ(loadMainAndPopup(), "");
    CCountingRenderer* main = counting(kMain);
    CCountingRenderer* popup = counting(kPopup);
    main->isEmbedded = true;
    EXPECT_EQ(run(popup, kEventCloseApp), "");
    EXPECT_EQ(main->closeRequests, 0);
    main->isEmbedded = false;
    EXPECT_EQ(run(popup, kEventCloseApp), "");
    EXPECT_EQ(main->closeRequests, 1); // through the main window's view
    EXPECT_EQ(popup->closeRequests, 0);
}

TEST_F(WindowRendererTest, PopupClosesAfterLosingActivationToAnotherWindow) {
    ASSERT_EQ(loadMainAndPopup(), "");
    CCountingRenderer* main = counting(kMain);
    CCountingRenderer* popup = counting(kPopup);
    ASSERT_EQ(shared->getPopupWindowRenderer(), popup);

    // The main window losing activation marks nothing.
    EXPECT_EQ(run(main, kEventDeactivateWindow), "");
    EXPECT_FALSE(popup->getAttrBool(kAttrPopupDeactivated));

    EXPECT_EQ(run(popup, kEventDeactivateWindow), "");
    EXPECT_TRUE(popup->getAttrBool(kAttrPopupDeactivated));
    // The popup itself active again: the mark goes.
    EXPECT_EQ(run(popup, kEventActivateWindow), "");
    EXPECT_FALSE(popup->getAttrBool(kAttrPopupDeactivated));
    EXPECT_EQ(run(popup, kEventDeactivateTimer), "");
    EXPECT_EQ(popup->closeRequests, 0);

    // Another window active: the mark stays and the next tick closes the popup.
    EXPECT_EQ(run(popup, kEventDeactivateWindow), "");
    EXPECT_EQ(run(main, kEventActivateWindow), "");
    EXPECT_TRUE(popup->getAttrBool(kAttrPopupDeactivated));
    EXPECT_EQ(run(popup, kEventDeactivateTimer), "");
    EXPECT_EQ(popup->closeRequests, 1);

    // "popup-close" from any window closes the popup.
    EXPECT_EQ(run(main, kEventPopupClose), "");
    EXPECT_EQ(popup->closeRequests, 2);

    // "popup-changed" with an empty popup forgets it.
    CEventParams changed;
    changed.findOrInsertC(kAttrOpener)->value.setString(CString("ui.main-window.panel"));
    EXPECT_EQ(run(main, kEventPopupChanged, &changed), "");
    EXPECT_EQ(shared->getPopupWindowRenderer(), nullptr);
    changed.findOrInsertC(kParamPopup)->value.setString(CString("ui.main-window.panel.popup"));
    EXPECT_EQ(run(main, kEventPopupChanged, &changed), "");
    EXPECT_EQ(shared->getPopupWindowRenderer(), popup);
}

TEST_F(WindowRendererTest, FailingPopupClosedStillFinishesTheClose) {
    ASSERT_EQ(loadMainAndPopup("fail-popup-closed=\"true\""), "");
    CCountingRenderer* popup = counting(kPopup);
    plat::NativeWindow* window = open(popup, {10, 10, 80, 60});
    window->show();
    ASSERT_EQ(tree.system.windowAt({20, 20}), window);
    EXPECT_EQ(run(popup, kEventPerformCloseWindow), "");
    EXPECT_EQ(tree.at<CDropView>("ui.main-window.panel")->popupClosed, 1);
    EXPECT_EQ(tree.system.windowAt({20, 20}), nullptr); // hidden before the owner heard of it
    EXPECT_EQ(shared->getPopupWindowRenderer(), nullptr);
    EXPECT_EQ(popup->nativeWindow, nullptr);
    tree.system.runPending();
    EXPECT_EQ(tree.root->findObject(CString("ui.main-window.panel.popup")), nullptr);
    EXPECT_EQ(shared->getWindowPaths().size(), 1u);
}

TEST_F(WindowRendererTest, DroppedFilesGoToTheFirstAcceptingView) {
    ASSERT_EQ(loadMainAndPopup(), "");
    CCountingRenderer* main = counting(kMain);
    open(main, {300, 200, 200, 100});
    // The hit test's tiles, as the window's resize makes them.
    view(kMainWindowPath)->tileCache()->rebuild(view(kMainWindowPath), 200, 100, 1.0);
    auto* panel = tree.at<CDropView>("ui.main-window.panel");
    auto* button = tree.at<CDropView>("ui.main-window.panel.button");
    ASSERT_EQ(view(kMainWindowPath)->tileCache()->findViewAt(0, false, 20, 15), button);
    CEventParams params;
    params.findOrInsertC(kParamX)->value.setReal(300 + 20);
    params.findOrInsertC(kParamY)->value.setReal(200 + 15);
    EXPECT_EQ(run(main, kEventDropFiles, &params), "");
    // The button under the mouse does not accept files; its panel does.
    EXPECT_EQ(button->drops, 0);
    EXPECT_EQ(panel->drops, 1);
    EXPECT_EQ(shared->getHIDInfo()->x, 320);
}

} // namespace
} // namespace qel::test
