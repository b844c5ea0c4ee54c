// The window renderer's first show and life on a headless system, with the product's own renderer
// entry (the "ui:window-renderer" template of Product/UserInterface.xml) and frame rate: a main window
// with a popup, a helper window and two nested modal dialogs opened from its views. Where each window
// opens, the timers the entry gives, sizes, the popup position timer, the focus-lost guard, the close
// deferred while a modal loop dispatches, and what blocking and relayout do to the hover.
#include "Support/ErrorText.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kTagShowRenderer = "test:show-renderer";
constexpr const char* kPanel = "ui.main-window.panel";
constexpr const char* kButton = "ui.main-window.panel.button";
constexpr const char* kPopup = "ui.main-window.panel.popup";
constexpr const char* kHelper = "ui.main-window.panel.helper";
constexpr const char* kDialog = "ui.main-window.dialog";
constexpr const char* kInner = "ui.main-window.dialog.inner";

// The window renderer with its real first show, counting render ticks and close requests.
class CShowRenderer : public CWindowRenderer {
public:
    CError* onRenderTimer() override {
        ++renderTicks;
        return nullptr;
    }
    CError* onCloseWindow() override {
        ++closeRequests;
        return nullptr;
    }
    static CObject* create() { return new CShowRenderer(); }
    int32_t renderTicks = 0, closeRequests = 0;
};

// The text of the first element of the product's user-interface document that starts with head, up to
// its closing tag.
std::string productBlock(const std::string& head, const std::string& closing) {
    std::ifstream in(QEL_USER_INTERFACE_XML);
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    const size_t start = document.find(head);
    if (start == std::string::npos) return "";
    const size_t end = document.find(closing, start);
    return end == std::string::npos ? "" : document.substr(start, end + closing.size() - start);
}

// A root view named name with a renderer element of its own that gives no timers.
std::string window(const char* name, const std::string& attrs, const std::string& body = "",
                   const char* rendererAttrs = "") {
    return std::string("<ui:view name=\"") + name + "\" is-root-view=\"true\" " + attrs + "><" +
           kTagShowRenderer + " name=\"window-renderer\" " + rendererAttrs + "/>" + body + "</ui:view>";
}

class WindowShow : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        static const CCreatorEntry table[] = {
            {kTagShowRenderer, CShowRenderer::create, CWindowRenderer::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
        // The main window, centred on the main screen, lands at (0, 0).
        tree.system.setScreens({{{-860, -490, 1920, 1080}, {-860, -490, 1920, 1080}, 1.0}});
    }
    // The product's frame rate and renderer entry, the main window (200 x 100, a panel with a
    // focusable button at its top left and a status view), and from the panel: a popup opened by the
    // button at (240, 130), a helper window at (300, 20) and, unless left out, a modal dialog holding a
    // second one.
    std::string load(bool dialogs = true, const std::string& helperAttrs = "") {
        const std::string globalData = productBlock("<core:object name=\"global-data\">", "</core:object>");
        const std::string entry = productBlock("<template name=\"ui:window-renderer\">", "</template>");
        EXPECT_NE(globalData, "");
        EXPECT_NE(entry, "");
        const std::string panel =
            "<ui:view name=\"panel\" width=\"200\" height=\"100\" placement=\"full\" alignment-h=\"left\" "
            "alignment-v=\"top\"><ui:view name=\"button\" width=\"50\" height=\"20\" placement=\"full\" "
            "alignment-h=\"left\" alignment-v=\"top\" is-focusable=\"true\" hint=\"Button hint\"/>" +
            window("popup",
                   "is-popup-window=\"true\" window-alignment=\"bottom\" window-x=\"240\" window-y=\"130\" "
                   "opener=\"ui.main-window.panel.button\" width=\"60\" height=\"40\"") +
            window("helper",
                   "is-helper-window=\"true\" window-alignment=\"bottom\" window-x=\"300\" window-y=\"20\" "
                   "width=\"80\" height=\"40\" " +
                       helperAttrs) +
            "</ui:view>";
        const std::string modal =
            dialogs ? window("dialog",
                             "is-modal-window=\"true\" window-alignment=\"center\" window-x=\"500\" "
                             "window-y=\"400\" width=\"120\" height=\"60\"",
                             window("inner", "is-modal-window=\"true\" window-alignment=\"center\" "
                                             "window-x=\"520\" window-y=\"420\" width=\"100\" height=\"50\""))
                    : "";
        return loadWindows(globalData + entry +
                           window("main-window",
                                  "window-alignment=\"bottom\" width=\"200\" height=\"100\" "
                                  "window-status-path=\"window-status\" window-position-id=\"plugin\"",
                                  panel + "<ui:view name=\"window-status\"/>" + modal,
                                  "is-main-window=\"true\""));
    }
    CShowRenderer* shown(const char* viewPath) {
        return tree.at<CShowRenderer>((std::string(viewPath) + ".window-renderer").c_str());
    }
    CShowRenderer* main() { return shown(kMainWindowPath); }
    static std::string runWith(CObject* object, const char* event, const char* name, const CString& value) {
        CEventParams params;
        params.findOrInsertC(name)->value.setString(value);
        return run(object, event, &params);
    }
};

TEST_F(WindowShow, TheProductEntryGivesEveryWindowItsTimersAtTheFrameRate) {
    ASSERT_EQ(load(), "");
    for (const char* path : {kMainWindowPath, kPopup, kHelper, kDialog, kInner}) {
        SCOPED_TRACE(std::string("window ") + path);
        CShowRenderer* r = shown(path);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->renderTimer, nullptr);
        // 40 frames per second from the global data; the empty "interval" beside "fps" leaves 25 ms.
        EXPECT_EQ(r->renderTimer->getIntervalMs(), 25);
        ASSERT_NE(r->positionTimer, nullptr);
        EXPECT_EQ(r->positionTimer->interval, 0.3);
        EXPECT_NE(r->findObject(CString(".cursor-timer")), nullptr);
        // Only the popup keeps the deactivate timer.
        const bool popup = std::string(path) == kPopup;
        EXPECT_EQ(r->deactivateTimer != nullptr, popup);
        EXPECT_EQ(r->findObject(CString(kDeactivateTimerPath)) != nullptr, popup);
        EXPECT_TRUE(r->isOpen);
    }
    // The entry's "is-blocked" follows the window view's.
    EXPECT_TRUE(main()->getAttrBool(kAttrIsBlocked));
    EXPECT_FALSE(shown(kInner)->getAttrBool(kAttrIsBlocked));
    view(kInner)->destroy();
    view(kDialog)->destroy();
    EXPECT_FALSE(main()->getAttrBool(kAttrIsBlocked));

    // Listened to from the first show: 100 ms at 25 ms per tick (one of slack for the timer's phase).
    const int32_t before = main()->renderTicks;
    tree.system.advance(0.1);
    EXPECT_GE(main()->renderTicks - before, 3);
    EXPECT_LE(main()->renderTicks - before, 5);
}

TEST_F(WindowShow, FirstShowOpensEachWindowWhereItBelongs) {
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "editor in a host's window" : "stand-alone application");
        int hostWindow = 0;
        if (embedded) {
            dropWindows();
            ASSERT_EQ(errorText(tree.root->setAttributePtr(CString(kAttrParentWindow), &hostWindow, true)),
                      "");
        }
        ASSERT_EQ(load(false), "");
        struct Row {
            const char* path;
            plat::Rect frame;
        };
        // Stand-alone, the main window is centred on the main screen; embedded, it sits at (0, 0) in
        // the host's window with its size. The others keep their document positions.
        const Row rows[] = {
            {kMainWindowPath, {0, 0, 200, 100}}, {kPopup, {240, 130, 60, 40}}, {kHelper, {300, 20, 80, 40}}};
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("window ") + row.path);
            CShowRenderer* r = shown(row.path);
            ASSERT_NE(r->nativeWindow, nullptr);
            EXPECT_TRUE(r->isOpen);
            EXPECT_EQ(r->nativeWindow->frame(), row.frame);
            EXPECT_EQ(r->appliedRect, row.frame);
        }
        EXPECT_EQ(main()->isEmbedded, embedded);
        // Own windows are shown: the popup is the window under its middle.
        EXPECT_EQ(tree.system.windowAt({270, 150}), shown(kPopup)->nativeWindow);
        EXPECT_NE(shown(kPopup)->popupPositionTimer, nullptr);
        EXPECT_EQ(main()->popupPositionTimer, nullptr);
    }
}

TEST_F(WindowShow, AnEmptyPositionIdIsLoggedAndTheWindowOpensUnrestored) {
    CConsoleCapture console;
    ASSERT_EQ(load(false, "is-window-position-stored=\"true\" is-window-position-storing-enabled=\"true\""),
              "");
    EXPECT_THAT(console.lines(), Contains(HasSubstr("Window position ID is empty.")));
    CShowRenderer* helper = shown(kHelper);
    EXPECT_TRUE(helper->isOpen);
    EXPECT_EQ(helper->nativeWindow->frame(), (plat::Rect{300, 20, 80, 40}));
}

TEST_F(WindowShow, ANewSizeAppliesAtOnceUntilTheFirstPaintThenOnTheNextRenderTick) {
    ASSERT_EQ(load(false), "");
    CShowRenderer* helper = shown(kHelper);
    ASSERT_EQ(errorText(view(kHelper)->setAttributeInt(CString(kAttrWidth), 120, true)), "");
    ASSERT_EQ(errorText(view(kHelper)->requestRelayout()), "");
    EXPECT_EQ(helper->nativeWindow->frame(), (plat::Rect{300, 20, 120, 40}));

    helper->paintCount = 1;
    ASSERT_EQ(errorText(view(kHelper)->setAttributeInt(CString(kAttrWidth), 140, true)), "");
    ASSERT_EQ(errorText(view(kHelper)->requestRelayout()), "");
    EXPECT_TRUE(helper->sizeChangePending);
    EXPECT_EQ(helper->nativeWindow->frame().w, 120);
    helper->applyWindowRect();
    EXPECT_FALSE(helper->sizeChangePending);
    EXPECT_EQ(helper->nativeWindow->frame(), (plat::Rect{300, 20, 140, 40}));

    // A move alone is applied at once even after a paint.
    ASSERT_EQ(errorText(helper->setAttributeInt(CString(kParamX), 310, false)), "");
    ASSERT_EQ(errorText(helper->setAttributeInt(CString(kParamY), 25, true)), "");
    EXPECT_EQ(helper->nativeWindow->frame(), (plat::Rect{310, 25, 140, 40}));
}

TEST_F(WindowShow, PopupAndHelperCloseOnceTheirOwnerMovesEvenFromTheOrigin) {
    ASSERT_EQ(load(false), "");
    CShowRenderer* popup = shown(kPopup);
    CShowRenderer* helper = shown(kHelper);
    ASSERT_EQ(main()->nativeWindow->frame().x, 0);
    ASSERT_EQ(main()->nativeWindow->frame().y, 0);
    ASSERT_EQ(errorText(shared->setKeyFocus(view(kButton), false)), "");
    // The first ticks see the owner at (0, 0): a position like any other.
    tree.system.advance(0.1);
    EXPECT_EQ(popup->closeRequests, 0);
    EXPECT_EQ(helper->closeRequests, 0);
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString(kButton));

    main()->nativeWindow->setFrame({10, 0, 200, 100});
    tree.system.advance(0.1);
    EXPECT_EQ(popup->closeRequests, 1);
    EXPECT_EQ(helper->closeRequests, 1);
    // The helper's owner lost the focus first.
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString());
}

TEST_F(WindowShow, FocusLostWithinTheGuardKeepsTheKeyFocus) {
    ASSERT_EQ(load(false), "");
    CEventParams change;
    change.findOrInsertC(kParamKeyFocusView)->value.setString(CString(kButton));
    change.findOrInsertC(kParamIsTab)->value.setInt(1);
    EXPECT_EQ(run(main(), kEventChangeKeyFocus, &change), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString(kButton));

    main()->guardFocusLost();
    tree.system.advance(0.15);
    EXPECT_EQ(run(main(), kEventFocusLost), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString(kButton));
    tree.system.advance(0.1);
    EXPECT_EQ(run(main(), kEventFocusLost), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString());

    // A path naming no view moves the focus nowhere.
    EXPECT_EQ(runWith(main(), kEventChangeKeyFocus, kParamKeyFocusView, CString("ui.none")), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString());
}

TEST_F(WindowShow, PerformCloseWhileTheModalLoopDispatchesRunsAfterTheDispatch) {
    ASSERT_EQ(load(false), "");
    CShowRenderer* helper = shown(kHelper);
    const CString helperPath = helper->getFullName();
    shared->setModalLoopDispatching(true);
    EXPECT_EQ(run(helper, kEventPerformCloseWindow), "");
    // Ordered out at once, still there.
    EXPECT_EQ(tree.system.windowAt({320, 30}), nullptr);
    EXPECT_NE(view(kHelper), nullptr);
    EXPECT_TRUE(shared->isClosePending(helper));
    shared->setModalLoopDispatching(false);
    tree.system.runPending();
    EXPECT_EQ(tree.root->findObject(CString(kHelper)), nullptr);
    for (const CString& path : shared->getWindowPaths()) EXPECT_NE(path, helperPath);
}

TEST_F(WindowShow, AModalWindowClearsTheHoverAndTheHint) {
    ASSERT_EQ(load(false), "");
    ASSERT_EQ(errorText(shared->updateHover(view(kButton))), "");
    ASSERT_EQ(errorText(shared->setHintSource(view(kButton), nullptr)), "");
    CView* status = view("ui.main-window.window-status");
    EXPECT_EQ(status->getAttrString(CWindowSharedData::kAttrStatusTitle), CString("Button hint"));
    ASSERT_FALSE(shared->getHoveredPaths().empty());

    // The helper turns modal: every other window is blocked.
    ASSERT_EQ(errorText(view(kHelper)->setAttributeInt(CString(kAttrIsModalWindow), 1, true)), "");
    ASSERT_EQ(errorText(shared->updateBlockedWindows()), "");
    EXPECT_TRUE(main()->getAttrBool(kAttrIsBlocked));
    EXPECT_THAT(shared->getHoveredPaths(), IsEmpty());
    EXPECT_EQ(status->getAttrString(CWindowSharedData::kAttrStatusTitle), CString());
}

TEST_F(WindowShow, RelayoutOfTheViewUnderTheMouseRefreshesTheHover) {
    ASSERT_EQ(load(false), "");
    CHIDInfo* hid = shared->getHIDInfo();
    hid->x = 10; // over the button, the main window being at (0, 0)
    hid->y = 10;
    ASSERT_THAT(shared->getHoveredPaths(), IsEmpty());
    // A view not under the mouse changes nothing.
    ASSERT_EQ(errorText(view("ui.main-window.window-status")->requestRelayout()), "");
    EXPECT_THAT(shared->getHoveredPaths(), IsEmpty());
    ASSERT_EQ(errorText(view(kButton)->requestRelayout()), "");
    ASSERT_FALSE(shared->getHoveredPaths().empty());
    EXPECT_EQ(shared->getHoveredPaths().front(), CString(kButton));
}

TEST_F(WindowShow, EveryWindowIsALiveWindowUntilItGoes) {
    ASSERT_EQ(load(false), "");
    CShowRenderer* helper = shown(kHelper);
    const int32_t mainId = main()->windowId, helperId = helper->windowId;
    EXPECT_NE(mainId, helperId);
    EXPECT_EQ(CWindowSharedData::findLiveWindow(mainId), main());
    EXPECT_EQ(CWindowSharedData::findLiveWindow(helperId), helper);
    view(kHelper)->destroy();
    EXPECT_EQ(CWindowSharedData::findLiveWindow(helperId), nullptr);
    EXPECT_EQ(CWindowSharedData::findLiveWindow(mainId), main());
}

} // namespace
} // namespace qel::test
