// The drag tracker: steps with the Shift precision, axis limits, clamps, the cursor hidden once and
// put back, the wrap-around at a screen edge, linked trackers, and drags without the global settings.
// The mouse is set through the HID state as window events set it; the window sits at (0, 0) with a
// pixel scale of 1, so window pixels are global points.
#include "UI/CDragInfo.h"
#include "UI/CWindowContent.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

// Feeds mouse positions into the HID state and checks what a drag tracker makes of them: steps,
// positions, limits, and hidden or moved cursors. After beginDrag a test alternates mouse moves
// with updateDrag, because a move has no effect on the tracker's step until the next update.
// Trackers share state through the window's shared data, which holds the cursor hide count, the
// intercepting view and the HID listeners. What a drag changes there has to be undone by endDrag,
// and many checks are about that balance.
class Drag : public WindowLife {
protected:
    void SetUp() override {
        WindowLife::SetUp();
        // One screen of known size fixes the arithmetic of the wrap test, where the right edge is
        // at x = 1000.
        tree.system.setScreens({plat::Screen{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0}});
    }
    CView* knob() { return tree.at<CView>("ui.main.knob"); }
    void mouseTo(double x, double y) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamY)->value.setReal(y);
        data->getHIDInfo()->updateFromEvent(&params, false);
    }
    // Moves the mouse by dx and runs one update; anchor 0's step.
    double step(CDragInfo& drag, double dx, bool shift = false) {
        // The move starts from the last HID position, so steps add up: from 100, two steps of 50
        // end at 200.
        mouseTo(data->getHIDInfo()->x + dx, data->getHIDInfo()->y);
        drag.updateDrag(shift, false);
        return drag.anchor(0).deltaX;
    }
};

TEST_F(Drag, ShiftPrecisionOfOneTurnsFiftyPixelsIntoFive) {
    load(); // "shift-key-precision" 1.0: 1 / (1.5 x 20 / 3) = 0.1
    CDragInfo drag;
    mouseTo(100, 100);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    EXPECT_NEAR(step(drag, 50, true), 5.0, 1e-12);
    EXPECT_NEAR(step(drag, 50, false), 50.0, 1e-12);
    // The position is the sum of the scaled steps, 5 + 50 = 55. The distance below ignores Shift
    // and is the full way of the mouse, from 100 to 200.
    EXPECT_NEAR(drag.anchor(0).posX, 55.0, 1e-12);
    EXPECT_NEAR(drag.getDistanceFromStart(), 100.0, 1e-12);
}

TEST_F(Drag, AxisLimitsHoldTheAnchorWhileTheRawPositionIsBeyond) {
    load();
    CDragInfo drag;
    mouseTo(100, 100);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    // Limits count from the start of the drag, not in window pixels: the mouse is at 100 here
    // while the anchor is at 0.
    drag.setAxisLimits(0, 100);
    struct Move {
        double dx, delta, pos;
    };
    // Each row goes on from the one before. The raw position runs 90, 110, 120, 110, 95, -5. On
    // coming back inside, the whole step is applied to the held position, 100 - 15 = 85, so from
    // then on it differs from the raw 95. The last step has 85 of room left and is cut to that.
    const Move moves[] = {
        {90, 90, 90},   // inside
        {20, 10, 100},  // passes the maximum: cut to the room left
        {10, 0, 100},   // beyond
        {-10, 0, 100},  // back, raw 110: still beyond
        {-15, -15, 85}, // raw 95: inside again, whole
        {-100, -85, 0}, // raw -5: cut at the minimum
    };
    for (const Move& m : moves) {
        SCOPED_TRACE("move by " + std::to_string(m.dx));
        EXPECT_DOUBLE_EQ(step(drag, m.dx), m.delta);
        EXPECT_DOUBLE_EQ(drag.anchor(0).posX, m.pos);
    }
    // Raw position and sum keep the uncut total, 90 + 20 + 10 - 10 - 15 - 100 = -5, whereas the
    // cut steps add up to 0.
    EXPECT_DOUBLE_EQ(drag.anchor(0).rawX, -5.0);
    EXPECT_DOUBLE_EQ(drag.anchor(0).sumX, -5.0);
}

TEST_F(Drag, LimitAtCurrentStopsTheDirectionAlreadyTravelled) {
    load();
    struct Case {
        double dx;
        int32_t limit;
    };
    // The third case has not moved at all: zero travel counts as the minimum side and sets that
    // limit to 0.
    for (const Case c : {Case{30, kDragMaxX}, Case{-30, kDragMinX}, Case{0, kDragMinX}}) {
        SCOPED_TRACE("at " + std::to_string(c.dx));
        CDragInfo drag;
        mouseTo(500, 100);
        ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
        step(drag, c.dx);
        drag.limitAtCurrent();
        // Exactly one of the four limits may be set, so the vertical ones stay off. The loop uses
        // the kDrag constants as indexes 0 to 3.
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(drag.hasLimit[k], k == c.limit) << k;
        EXPECT_DOUBLE_EQ(drag.limits[c.limit], c.dx);
        // The limit is a plain clamp on the position, not the mode that also cuts the step.
        EXPECT_FALSE(drag.axisLimitMode);
        // Takes this pass's tracker off the HID listener list before it goes out of scope.
        drag.endDrag();
    }
}

TEST_F(Drag, ClampsEndAtTheLimitWhileTheStepStaysWhole) {
    load();
    CDragInfo drag;
    mouseTo(500, 100);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    // b = (40, 40, 20, 20) inside a = (0, 0, 100, 100): x from 0 - 40 - 20 = -60 to 100 - 40 = 60.
    drag.setLimitsFromRects(TRectD{0, 0, 100, 100}, TRectD{40, 40, 20, 20});
    EXPECT_DOUBLE_EQ(drag.limits[kDragMinX], -60.0);
    EXPECT_DOUBLE_EQ(drag.limits[kDragMaxY], 60.0);
    // In contrast to axis limits, a clamp leaves the reported step at -80 and stops only the
    // position, at -60.
    EXPECT_DOUBLE_EQ(step(drag, -80), -80.0);
    EXPECT_DOUBLE_EQ(drag.anchor(0).posX, -60.0);
    EXPECT_DOUBLE_EQ(step(drag, 30), 30.0);
    // The next step counts from the clamped position, -60 + 30 = -30, not from the unclamped -80,
    // which would give -50.
    EXPECT_DOUBLE_EQ(drag.anchor(0).posX, -30.0);
}

TEST_F(Drag, TheCursorIsHiddenOncePerDragAndPutBackAtTheStart) {
    load();
    CDragInfo drag;
    mouseTo(100, 60);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, true, true)), "");
    // Beginning a drag does not hide the cursor yet; the first moving step does.
    EXPECT_EQ(data->getCursorHideCount(), 0);
    for (int i = 0; i < 3; ++i) step(drag, 10);
    // Three steps raise the count only once. A raise for each step would leave the count above
    // zero after the single endDrag, and the cursor would stay hidden.
    EXPECT_EQ(data->getCursorHideCount(), 1);
    EXPECT_TRUE(tree.system.cursorHidden());
    drag.endDrag();
    EXPECT_EQ(data->getCursorHideCount(), 0);
    EXPECT_FALSE(tree.system.cursorHidden());
    ASSERT_FALSE(tree.system.warps().empty());
    // The mouse has moved 30 pixels to the right, but the cursor returns to where the drag began.
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{100, 60}));
    EXPECT_EQ(data->getHIDInfo()->listeners.size(), 0);
}

TEST_F(Drag, ADragBegunAgainWhileTheCursorIsHiddenKeepsTheCountEven) {
    load();
    CDragInfo drag;
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, true, false)), "");
    step(drag, 10);
    EXPECT_EQ(data->getCursorHideCount(), 1);
    // Beginning again without endDrag has to give back the first drag's hide. Otherwise the next
    // step would raise the count to 2 and the one endDrag would leave it at 1.
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, true, false)), "");
    EXPECT_EQ(data->getCursorHideCount(), 0);
    step(drag, 10);
    drag.endDrag();
    EXPECT_EQ(data->getCursorHideCount(), 0);
    EXPECT_FALSE(tree.system.cursorHidden());
}

TEST_F(Drag, TabletModeNeverHidesPinsWrapsOrRestores) {
    load(R"(<ui:global-settings name="global-settings" tablet-mode="true"/>)");
    CDragInfo drag;
    // At 990 the cursor is close enough to the right edge for wrapCursor to move it if tablet mode
    // were off, as the next test shows.
    mouseTo(990, 60);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, true, true)), "");
    step(drag, 5);
    drag.pinCursor();
    drag.wrapCursor();
    drag.moveCursorToCentre(TRectD{0, 0, 10, 10});
    drag.endDrag();
    EXPECT_TRUE(tree.system.warps().empty());
    EXPECT_EQ(data->getCursorHideCount(), 0);
    EXPECT_FALSE(tree.system.cursorHidden());
}

TEST_F(Drag, TheWrapAroundJumpIsNotMotion) {
    load();
    CDragInfo drag;
    mouseTo(990, 300);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    drag.wrapCursor(); // 990 is within 70 of the edge: 990 - (1000 - 140) = 130
    ASSERT_FALSE(tree.system.warps().empty());
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{130, 300}));
    // The cursor jumped from 990 to 130. The tracker has to take that jump out, or this update
    // would report a step of -860.
    drag.updateDrag(false, false);
    EXPECT_DOUBLE_EQ(drag.anchor(0).deltaX, 0.0);
    EXPECT_DOUBLE_EQ(step(drag, -4), -4.0);

    // Any move the program makes reaches the running drag the same way.
    knob()->moveMouseCursorScreen(400, 300);
    drag.updateDrag(false, false);
    EXPECT_DOUBLE_EQ(drag.anchor(0).deltaX, 0.0);
}

TEST_F(Drag, PinAndCentreMoveTheCursorToTheirPoints) {
    load();
    // The box is set by hand because the expected points depend on its origin, (40, 20).
    knob()->area->totalBox = TAreaRect{40, 20, 100, 50};
    CDragInfo drag;
    mouseTo(300, 200);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, true, false)), "");
    drag.moveCursorToCentre(TRectD{0, 0, 20, 10}); // the knob's box + (10, 5)
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{50, 25}));
    // The centre becomes the new start of the drag, and pinCursor below returns to it.
    EXPECT_DOUBLE_EQ(drag.startX, 50.0);
    // The step moves the mouse away, so that the pin has something to undo, and it also hides the
    // cursor.
    step(drag, 30);
    drag.pinCursor();
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{50, 25}));
    EXPECT_TRUE(drag.cursorHidden);
    drag.endDrag();
    EXPECT_EQ(data->getCursorHideCount(), 0);
}

TEST_F(Drag, BeginningTwiceRegistersOnceAndManyTrackersAllLeave) {
    load();
    CHIDInfo* hid = data->getHIDInfo();
    CDragInfo drag;
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    // The tracker is already listed from the first call; a second entry would survive the single
    // endDrag.
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    EXPECT_EQ(hid->listeners.size(), 1);
    // Past the eight inline entries the list grows.
    std::vector<CDragInfo> more(11);
    for (CDragInfo& d : more) ASSERT_EQ(errorText(d.beginDrag(knob(), nullptr, true, false, false)), "");
    // The first tracker plus eleven more make 12.
    EXPECT_EQ(hid->listeners.size(), 12);
    EXPECT_FALSE(hid->listeners.isInline());
    for (CDragInfo& d : more) d.endDrag();
    drag.endDrag();
    EXPECT_EQ(hid->listeners.size(), 0);
}

// A drag begun while a button is held holds the pointer: its view intercepts every move until the drag
// ends. A tracker that follows another, a drag begun with no button held and one begun while another
// view intercepts leave the routing as it is.
TEST_F(Drag, ADragBegunWithAButtonHeldHoldsThePointerUntilItEnds) {
    load();
    CDragInfo drag, follower;
    // The held button is set directly in the shared data; no button event is sent.
    data->heldButton = kButtonCodeLeft;
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, true, true, true)), "");
    EXPECT_EQ(data->getInterceptingView(), knob());
    ASSERT_EQ(errorText(follower.beginDrag(button, &drag, true, false, false)), "");
    EXPECT_EQ(data->getInterceptingView(), knob());
    // The follower ends first, which shows that only the drag that took the pointer gives it back.
    follower.endDrag();
    EXPECT_EQ(data->getInterceptingView(), knob());
    drag.endDrag();
    EXPECT_EQ(data->getInterceptingView(), nullptr);

    // Another view intercepts before the drag begins. The drag does not take over, so its end must
    // not clear what it never set.
    data->setInterceptingView(button);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, true, true, true)), "");
    drag.endDrag();
    EXPECT_EQ(data->getInterceptingView(), button);
    // Cleared by hand, so that the last case starts with no intercepting view and depends on the
    // button alone.
    data->setInterceptingView(nullptr);

    data->heldButton = kHeldButtonNone;
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, true, true, true)), "");
    EXPECT_EQ(data->getInterceptingView(), nullptr);
    drag.endDrag();
}

TEST_F(Drag, ALinkedTrackerFollowsItsLeader) {
    load();
    CDragInfo leader, follower;
    mouseTo(10, 10);
    ASSERT_EQ(errorText(leader.beginDrag(knob(), nullptr, false, false, false)), "");
    // The mouse moves on before the follower begins, which proves that the follower takes the
    // leader's start (10, 10) and not the present mouse position.
    mouseTo(400, 400);
    ASSERT_EQ(errorText(follower.beginDrag(knob(), &leader, false, false, false)), "");
    EXPECT_DOUBLE_EQ(follower.startX, 10.0);
    EXPECT_DOUBLE_EQ(follower.currentY, 10.0);
    mouseTo(17, 13);
    // The leader is updated first because the follower takes over its result. Both then report a
    // step of 17 - 10 = 7 across and 13 - 10 = 3 down.
    leader.updateDrag(false, false);
    follower.updateDrag(false, false);
    EXPECT_DOUBLE_EQ(follower.anchor(0).deltaX, leader.anchor(0).deltaX);
    EXPECT_DOUBLE_EQ(follower.anchor(0).deltaY, leader.anchor(0).deltaY);
    EXPECT_DOUBLE_EQ(follower.currentX, 17.0);
    EXPECT_DOUBLE_EQ(follower.anchor(0).posY, 3.0);
}

TEST_F(Drag, WithoutGlobalSettingsTheReferenceSaysSoAndShiftIsTwoThirds) {
    load("");
    CDragInfo drag;
    mouseTo(100, 100);
    ASSERT_EQ(errorText(drag.beginDrag(knob(), nullptr, false, false, false)), "");
    CConsoleCapture capture;
    // With no settings to read, a Shift step is divided by 1.5 only: 30 / 1.5 = 20. The missing
    // object is reported on the console and the drag carries on.
    EXPECT_NEAR(step(drag, 30, true), 20.0, 1e-12);
    EXPECT_THAT(capture.lines(), ::testing::Contains("NULL pointer usage detected!"));
}

} // namespace
} // namespace qel::test
