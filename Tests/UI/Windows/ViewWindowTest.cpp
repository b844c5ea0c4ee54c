// The view's window operations (mouse position, cursor moves, screen position, outermost window, the
// cursor counter, wrap-around, wheel forwarding) and the view dump, on headless windows.
#include "Support/ErrorText.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowTileCache.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

#include <vector>

namespace qel::test {
namespace {

// The main window at screen (100, 50) with pixel scale 2 (retina mode), the view "box" at (40, 20)
// window pixels (the root's inner border of 20 and 10 units).
class ViewWindow : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        ASSERT_EQ(loadWindows(mainWindow("inner-border=\"L20 T10\"", "is-retina-mode=\"true\"",
                                         "<ui:view name=\"box\" width=\"30\" height=\"20\" "
                                         "placement=\"full\" alignment-h=\"left\" alignment-v=\"top\"/>")),
                  "");
        box = view("ui.main-window.box");
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->area->totalBox.x, 40.0);
        ASSERT_EQ(box->area->totalBox.y, 20.0);
        hid = box->getHIDInfo();
        ASSERT_NE(hid, nullptr);
    }
    CView* box = nullptr;
    CHIDInfo* hid = nullptr;
};

TEST_F(ViewWindow, MovesTheCursorFromViewCoordinatesToScreenPoints) {
    open(renderer(), {100, 50, 200, 100});
    box->moveMouseCursorLocal(10, 10);
    ASSERT_FALSE(tree.system.warps().empty());
    // (window position) + (box + point) / pixel scale.
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{100 + 50 / 2.0, 50 + 30 / 2.0}));
    EXPECT_EQ(hid->x, 125.0);
    EXPECT_EQ(hid->y, 65.0);
    EXPECT_EQ(hid->refX, 125.0);
    // The origin update wrote the position to the window's attributes.
    EXPECT_EQ(renderer()->getAttrReal(kAttrActualX), 100.0);
    EXPECT_EQ(renderer()->getAttrReal(kAttrActualY), 50.0);
    EXPECT_EQ(box->getTopRootView(), view(kMainWindowPath));
}

TEST_F(ViewWindow, MousePositionCountsAsInsideWithinAHundredthOfAPixel) {
    open(renderer(), {100, 50, 200, 100});
    struct Case {
        double viewX; // window pixels from the box's left edge
        bool inside;
    };
    for (const Case c : {Case{-0.005, true}, Case{-0.02, false}, Case{0.0, true}, Case{60.0 + 0.005, true},
                         Case{60.0 + 0.02, false}}) {
        SCOPED_TRACE("view x " + std::to_string(c.viewX));
        hid->x = 100 + (40 + c.viewX) / 2.0;
        hid->y = 50 + (20 + 5) / 2.0;
        double x = 0, y = 0;
        EXPECT_EQ(box->getMousePos(x, y, false, true), c.inside);
        EXPECT_NEAR(x, c.viewX, 1e-9);
        EXPECT_NEAR(y, 5.0, 1e-9);
    }
    // Window coordinates: the window's mouse-inside flag.
    double x = 0, y = 0;
    EXPECT_FALSE(box->getMousePos(x, y, false, false));
    EXPECT_NEAR(x, 40 + 60.02, 1e-9);
    // A move over the box (with the tiles a paint would lay out) sets the window's mouse-inside flag.
    CView* root = view(kMainWindowPath);
    root->tileCache()->rebuild(root, 400, 200, 2.0);
    CEventParams params;
    params.findOrInsertC(kParamX)->value.setReal(100 + (40 + 5) / 2.0);
    params.findOrInsertC(kParamY)->value.setReal(50 + (20 + 5) / 2.0);
    ASSERT_EQ(run(renderer(), kEventMouseMove, &params), "");
    EXPECT_TRUE(box->isMouseInWindow());
}

TEST_F(ViewWindow, AWindowNotYetOpenGivesNeutralResults) {
    double x = 5, y = 5;
    EXPECT_FALSE(box->getMousePos(x, y, true, true));
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
    box->getWindowActualPos(x, y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(box->getMouseScale(), 1.0);

    open(renderer(), {100, 50, 200, 100});
    box->getWindowActualPos(x, y);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, 50.0);
}

TEST_F(ViewWindow, CursorCounterHidesWhileHidesOutnumberShows) {
    CConsoleCapture console;
    const std::string mismatch = std::string(kErrCursorMismatch) + " // " + kWindowSharedDataPath;
    box->setCursorVisible(0);
    box->setCursorVisible(0);
    box->setCursorVisible(1);
    EXPECT_TRUE(tree.system.cursorHidden());
    box->setCursorVisible(1);
    EXPECT_FALSE(tree.system.cursorHidden());
    EXPECT_TRUE(console.lines().empty());
    // A show too many is logged and does not make the next hide count for nothing.
    box->setCursorVisible(1);
    EXPECT_FALSE(tree.system.cursorHidden());
    EXPECT_EQ(console.lines(), std::vector<std::string>{mismatch});
    box->setCursorVisible(0);
    EXPECT_TRUE(tree.system.cursorHidden());

    // Forced back: logged, shown, counted from zero again.
    shared->showCursorForced();
    EXPECT_FALSE(tree.system.cursorHidden());
    EXPECT_EQ(console.lines().back(), std::string(kErrCursorForced) + " // " + kWindowSharedDataPath);
    EXPECT_EQ(shared->getCursorHideCount(), 0);
    shared->showCursorForced(); // nothing hidden: nothing logged
    EXPECT_EQ(console.lines().size(), 2u);
}

// A running drag as the HID state sees it: counts the updates it hears.
class CCountingListener : public CHIDInfoUpdateHandler {
public:
    void handleHIDInfoUpdate(CHIDInfo* info) override { heard.push_back({info->x, info->y}); }
    std::vector<plat::Point> heard;
};

TEST_F(ViewWindow, WrapAroundJumpsFromNearAnEdgeTowardsTheOtherAndTellsTheDrags) {
    tree.system.setScreens({{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0}});
    CCountingListener drag;
    hid->listeners.add(&drag);
    struct Case {
        plat::Point from;
        plat::Point to; // = from: no warp
    };
    // Margin 70; jumps 1000 - 140 = 860 across and 800 - 140 = 660 down.
    const Case cases[] = {{{990, 400}, {990 - 860, 400}},
                          {{30, 400}, {30 + 860, 400}},
                          {{500, 790}, {500, 790 - 660}},
                          {{500, 400}, {500, 400}},
                          {{990, 10}, {990 - 860, 10 + 660}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from.x) + ", " + std::to_string(c.from.y));
        hid->x = c.from.x;
        hid->y = c.from.y;
        const size_t warps = tree.system.warps().size();
        ASSERT_EQ(run(renderer(), kEventWrapAroundMouseCursor), "");
        if (c.to == c.from) {
            EXPECT_EQ(tree.system.warps().size(), warps);
            continue;
        }
        ASSERT_EQ(tree.system.warps().size(), warps + 1);
        EXPECT_EQ(tree.system.warps().back(), c.to);
        EXPECT_EQ(drag.heard.back(), c.to);
    }
    EXPECT_EQ(drag.heard.size(), 4u);
    hid->listeners.clearCount();
}

// A vertical scroller bar: records the wheel events it gets.
class CWheelBar : public CObject {
public:
    [[nodiscard]] virtual CError* onMouseWheel(CEventParams* params) {
        deltas.push_back(params ? params->findC(kParamDelta)->value.getInt() : 0);
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CWheelBar, onMouseWheel)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventMouseWheel, &onMouseWheel_binding);
    }
    static CObject* create() { return new CWheelBar(); }
    static constexpr const char* kParamDelta = "delta";
    std::vector<int32_t> deltas;
};

TEST_F(ViewWindow, WheelGoesToTheVerticalScrollerBarWhenThereIsOne) {
    static const CCreatorEntry table[] = {{"test:wheel-bar", CWheelBar::create, CWheelBar::initClassInfo},
                                          {"", nullptr, nullptr}};
    ASSERT_EQ(registerCreatorTablesOnce({table}), "");
    CEventParams params;
    params.findOrInsertC(CWheelBar::kParamDelta)->value.setInt(-1);
    EXPECT_EQ(errorText(box->forwardMouseWheel(&params)), ""); // no bar: nothing

    CObject* scroller = nullptr;
    ASSERT_EQ(
        errorText(box->createChild(scroller, CString(kTagCoreObject), CString("scroller-v"), false, nullptr)),
        "");
    CWheelBar* bar = nullptr;
    ASSERT_EQ(
        errorText(scroller->createChild(bar, CString("test:wheel-bar"), CString("bar"), false, nullptr)), "");
    EXPECT_EQ(errorText(box->forwardMouseWheel(&params)), "");
    EXPECT_EQ(bar->deltas, std::vector<int32_t>{-1});
}

TEST_F(ViewWindow, DumpWritesTheSubtreeInAnXmlLikeForm) {
    CObject* plain = nullptr;
    CAttrMap attrs;
    attrs.findOrInsert(CString("colour"))->value.setFromString(CString("red"));
    ASSERT_EQ(errorText(box->createChild(plain, CString(kTagCoreObject), CString("plain"), false, &attrs)),
              "");

    // Header, the extra lines, the area's five lines, the attributes in name order, the child.
    std::vector<std::string> expected{"<ui:view> // ui.main-window.box", "    extra"};
    {
        CConsoleCapture area;
        box->area->dump(CString("    "));
        ASSERT_EQ(area.lines().size(), 5u);
        for (const std::string& line : area.lines()) expected.push_back(line);
    }
    for (const char* line :
         {"    alignment-h=\"left\"", "    alignment-v=\"top\"", "    full-name=\"ui.main-window.box\"",
          "    height=\"20\"", "    placement=\"full\"", "    width=\"30\"", "    <core:object>    ",
          "        colour=\"red\"", "        full-name=\"ui.main-window.box.plain\"",
          "    </core:object>    "})
        expected.push_back(line);
    expected.push_back("</ui:view>");

    CConsoleCapture console;
    CArray<CString*> lines;
    lines.addCString("extra");
    EXPECT_EQ(errorText(box->dump(nullptr, 0, &lines)), "");
    EXPECT_EQ(console.lines(), expected);
}

} // namespace
} // namespace qel::test
