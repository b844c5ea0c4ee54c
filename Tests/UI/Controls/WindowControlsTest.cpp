// The window-level controls on a headless window: the mouse-move notifier's forwarding, the status line
// that jumps away from the mouse, dragging a window by its root, copying an error message, and the
// routing's knowledge of text views (a right press on one leaves the key focus where it is).
#include "Support/ErrorText.h"
#include "UI/CTextView.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/ControlsCreators.h"
#include "UI/Windows/WindowTestSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;

// Both tags appear literally in the markup the tests load and in the creator table of SetUp, so a
// change here has to be made in the markup strings too.
constexpr const char* kTagRecordingView = "test:recording-view";
constexpr const char* kTagDragRenderer = "test:drag-renderer";
// An event name of the document's choosing, forwarded by a notifier.
constexpr const char* kEventReadoutEnter = "readout-enter";

// Shared by every recording view, so the order of its lines is the order of arrival across views.
// A test that sends several rounds clears it between them, or the lines of an earlier round fail
// the comparison.
std::vector<std::string> gLog;

// A view that writes "<short name> <event>" (with " x=<x>" when the event has one) for the mouse events
// a notifier forwards.
class CRecordingView : public CView {
public:
    // The two overrides do not call the base class, so a forwarded event leaves its line in the
    // log and nothing else.
    CError* onMousePress(CEventParams* p) override { return note(kEventMousePress, p); }
    CError* onMouseEnter() override { return note(kEventMouseEnter, nullptr); }
    // Params may be null, as for a mouse enter, and the line then ends after the event name. The x
    // is cut to an integer so the text stays exact: 3.0 is logged as " x=3". Returning null
    // reports success, which the sender sees as an empty error text.
    CError* note(const char* event, CEventParams* params) {
        std::string line = getShortName().toStdString() + " " + event;
        if (const auto* x = params ? params->findC(kParamX) : nullptr)
            line += " x=" + std::to_string(int(x->value.getReal()));
        gLog.push_back(line);
        return nullptr;
    }
    // A bound event arrives as a static function with a plain object, hence the cast. It holds
    // because the binding is made in this class's own initClassInfo.
    static CError* onReadoutEnter(CObject* object) {
        return static_cast<CRecordingView*>(object)->note(kEventReadoutEnter, nullptr);
    }
    static void initClassInfo(CClassInfo* info) {
        // The base class's information is filled in first, so the view keeps the attributes and
        // events of a plain view and gains the extra one.
        CView::initClassInfo(info);
        info->bindEvent(kEventReadoutEnter, &onReadoutEnter);
    }
    static CObject* create() { return new CRecordingView(); }
};

// A window renderer that counts the keeping on screen a drag's release asks for.
class CDragRenderer : public CTestRenderer {
public:
    // Counts the call without passing it to the base class, so the window stays exactly where the
    // drag left it and the position checks see the drag's arithmetic alone.
    CError* constrainWindow() override {
        ++constrains;
        return nullptr;
    }
    int32_t constrains = 0;
    static CObject* create() { return new CDragRenderer(); }
};

class WindowControls : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        // The row with an empty tag and null functions ends the table. The drag renderer reuses
        // the class information of CWindowRenderer because it adds no attribute or event of its
        // own.
        static const CCreatorEntry table[] = {
            {kTagRecordingView, CRecordingView::create, CRecordingView::initClassInfo},
            {kTagDragRenderer, CDragRenderer::create, CWindowRenderer::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, table}), "");
        // The log is a global and outlives the fixture, so lines of an earlier test would
        // otherwise still be in it.
        gLog.clear();
    }
    // Sends a mouse event the way a window receives it, through the renderer, so that the routing
    // picks the view. The point is in screen coordinates: with the window opened at 100, 50, the
    // point 150, 80 lies at 50, 30 inside it. Returns the error text, empty on success.
    std::string send(const char* event, plat::Point at,
                     std::initializer_list<std::pair<const char*, int32_t>> ints) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(at.x);
        params.findOrInsertC(kParamY)->value.setReal(at.y);
        for (const auto& [name, value] : ints) params.findOrInsertC(name)->value.setInt(value);
        return run(renderer(), event, &params);
    }
};

// Three notifiers sit in one recording panel beside a recording button, so the log shows which of
// the two received an event and under which name.
TEST_F(WindowControls, ANotifierForwardsToItsParentAndItsTarget) {
    const std::string view = " width=\"20\" height=\"20\"";
    ASSERT_EQ(
        loadWindows(mainWindow(
            "", "",
            "<test:recording-view name=\"panel\" width=\"100\" height=\"50\">"
            "<test:recording-view name=\"button\"" +
                view +
                "/>"
                // The parent only: no name for the target.
                "<ui:mouse-move-notifier name=\"parent-only\" is-send-to-parent=\"true\" "
                "target-view=\"^button\"" +
                view +
                "/>"
                // A target that names nothing: the parent only, and no error.
                "<ui:mouse-move-notifier name=\"lost\" is-send-to-parent=\"true\" target-view=\"^nothing\" "
                "mouse-press-event=\"mouse-press\"" +
                view +
                "/>"
                // The target under the configured names.
                "<ui:mouse-move-notifier name=\"mapped\" target-view=\"^button\" "
                "mouse-press-event=\"mouse-press\" mouse-enter-event=\"readout-enter\"" +
                view + "/></test:recording-view>")),
        "");
    CEventParams press;
    press.findOrInsertC(kParamX)->value.setReal(3.0);
    struct Case {
        const char* notifier;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"parent-only", {"panel mouse-press x=3", "panel mouse-enter"}},
        {"lost", {"panel mouse-press x=3", "panel mouse-enter"}},
        {"mapped", {"button mouse-press x=3", "button readout-enter"}},
    };
    // Events go straight to the notifier, without hit testing, so its position in the panel does
    // not matter. The comparison is of the whole log, so a line too many, such as the button
    // hearing from "parent-only", fails as well as a missing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notifier);
        gLog.clear();
        CView* notifier = this->view((std::string("ui.main-window.panel.") + c.notifier).c_str());
        ASSERT_NE(notifier, nullptr);
        EXPECT_EQ(run(notifier, kEventMousePress, &press), "");
        EXPECT_EQ(run(notifier, kEventMouseEnter), "");
        EXPECT_EQ(gLog, c.expected);
    }
}

TEST_F(WindowControls, TheStatusLineJumpsAwayFromTheMouse) {
    ASSERT_EQ(loadWindows(mainWindow("", "",
                                     "<ui:status-line-controller name=\"status\" placement=\"bottom\" "
                                     "width=\"full-simple\" height=\"10\"/>")),
              "");
    CView* status = view("ui.main-window.status");
    ASSERT_NE(status, nullptr);
    // The line is 10 high and sits at the bottom, so a top edge at 90 puts its lower edge at 100.
    ASSERT_EQ(status->area->totalBox.y, 90.0);
    CView* root = view(kMainWindowPath);
    ASSERT_EQ(run(status, kEventMouseEnter), "");
    EXPECT_EQ(status->getAttrString(kAttrPlacement), CString("top"));
    // The event is checked through the placement attribute, and the box is read after a layout
    // pass has applied that attribute. The second enter then proves that the jump works in both
    // directions.
    ASSERT_EQ(errorText(root->updateLayout()), "");
    EXPECT_EQ(status->area->totalBox.y, 0.0);
    ASSERT_EQ(run(status, kEventMouseEnter), "");
    EXPECT_EQ(status->getAttrString(kAttrPlacement), CString("bottom"));
    ASSERT_EQ(errorText(root->updateLayout()), "");
    EXPECT_EQ(status->area->totalBox.y, 90.0);
}

TEST_F(WindowControls, DraggingTheRootMovesTheWindowByTheMouseDistance) {
    ASSERT_EQ(loadWindows(
                  "<ui:window-drag name=\"main-window\" is-root-view=\"true\" is-window-draggable=\"true\" "
                  "is-intercepting=\"true\" width=\"200\" height=\"100\">"
                  "<test:drag-renderer name=\"window-renderer\" is-main-window=\"true\"/></ui:window-drag>"),
              "");
    auto* window = tree.at<CDragRenderer>(kMainRendererPath);
    auto* root = tree.at<CWinDrag>(kMainWindowPath);
    ASSERT_TRUE(window && root);
    // The origin is neither zero nor equal in both axes, so a mix-up of screen and window
    // coordinates, or of x and y, shows in the expected positions.
    open(window, {100, 50, 200, 100});
    root->tileCache()->rebuild(root, 200, 100, 1.0);

    ASSERT_EQ(send(kEventMouseButton, {150, 80}, {{kParamButton, kButtonCodeLeft}, {kParamIsButtonDown, 1}}),
              "");
    EXPECT_TRUE(root->dragState.isDragging);
    ASSERT_EQ(send(kEventMouseMove, {170, 95}, {}), "");
    // The press was at 150, 80, so the move to 170, 95 is a distance of 20, 15 added to the
    // window's origin.
    EXPECT_EQ(window->windowX, 100.0 + 20);
    EXPECT_EQ(window->windowY, 50.0 + 15);
    // Outside the window the root still has the moves: it intercepts them.
    ASSERT_EQ(send(kEventMouseMove, {400, 300}, {}), "");
    // Distances count from the press and the origin at that time: 400 - 150 = 250 and 300 - 80 =
    // 220. The window has moved to 120, 65 by now and reaches to 320, 165, so this point is
    // outside it.
    EXPECT_EQ(window->windowX, 100.0 + 250);
    EXPECT_EQ(window->windowY, 50.0 + 220);
    // Keeping the window on screen belongs to the release: no call may come during the moves, and
    // exactly one after the button goes up.
    EXPECT_EQ(window->constrains, 0);
    ASSERT_EQ(send(kEventMouseButton, {400, 300}, {{kParamButton, kButtonCodeLeft}, {kParamIsButtonDown, 0}}),
              "");
    EXPECT_FALSE(root->dragState.isDragging);
    EXPECT_EQ(window->constrains, 1);
}

TEST_F(WindowControls, ARightPressOnATextViewLeavesTheKeyFocusWhereItIs) {
    // A focusable text view on the left half, a focusable plain view on the right half.
    ASSERT_EQ(loadWindows(mainWindow("", "",
                                     std::string("<") + kTagTextView +
                                         " name=\"text\" is-focusable=\"true\" placement=\"left\" "
                                         "width=\"100\" height=\"full-simple\"/>"
                                         "<test:recording-view name=\"button\" is-focusable=\"true\" "
                                         "placement=\"left\" width=\"100\" height=\"full-simple\"/>")),
              "");
    CTestRenderer* window = renderer();
    ASSERT_NE(window, nullptr);
    open(window, {100, 50, 200, 100});
    window->rootView->tileCache()->rebuild(window->rootView, 200, 100, 1.0);
    // Relative to the window's origin these are 20, 30 and 150, 30, one in each half of its 200
    // units of width.
    const plat::Point overText{120, 80};
    const plat::Point overButton{250, 80};
    // Press and release go to the same point, so no button is still held when the next click
    // starts.
    auto click = [&](plat::Point at, int32_t button) {
        EXPECT_EQ(send(kEventMouseButton, at, {{kParamButton, button}, {kParamIsButtonDown, 1}}), "");
        EXPECT_EQ(send(kEventMouseButton, at, {{kParamButton, button}, {kParamIsButtonDown, 0}}), "");
    };
    const std::string buttonPath = "ui.main-window.button";
    const std::string textPath = "ui.main-window.text";
    // The focus first goes to the button, because "unchanged" can be told apart from "cleared" or
    // "moved to the text" only when the starting path is known and is not the text view's.
    click(overButton, kButtonCodeLeft);
    ASSERT_EQ(shared->getKeyFocusViewPath().toStdString(), buttonPath);
    click(overText, kButtonCodeRight);
    EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), buttonPath);
    // A right press elsewhere and a left press on the text view do move it.
    click(overText, kButtonCodeLeft);
    EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), textPath);
    // The same right button moves the focus when it lands on a plain view, so what holds the focus
    // back above is the kind of view together with the button, not the right press alone.
    click(overButton, kButtonCodeRight);
    EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), buttonPath);
}

TEST_F(WindowControls, TheErrorMessageGoesToTheClipboard) {
    for (const char* message : {"a", ""}) {
        SCOPED_TRACE(std::string("message \"") + message + "\"");
        ASSERT_EQ(loadWindows("<ui:win-error-message name=\"error\" is-root-view=\"true\" title-message=\"" +
                              std::string(message) + "\"/>"),
                  "");
        // The clipboard starts with other text, so the empty message has to replace it: a copy
        // that skipped empty messages would leave "before" and fail.
        ASSERT_TRUE(tree.system.clipboard().writeText("before"));
        ASSERT_EQ(run(tree.at<CWinErrorMessage>("ui.error"), CWinErrorMessage::kEventCopyToClipboard), "");
        plat::ClipboardText text;
        ASSERT_TRUE(tree.system.clipboard().readText(text));
        // The string is built from the full byte range, so a terminating zero copied along with
        // the message would make the comparison fail.
        EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), message);
        // The next round loads a root of the same name, so this one is dropped first.
        dropWindows();
    }
}

} // namespace
} // namespace qel::test
