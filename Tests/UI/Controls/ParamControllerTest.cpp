// The gesture controller against the channel tests' audio side: relative drags by the drag precision,
// bounds, discrete steps, the wheel, multi-change, scale gestures about the axis value, deferred sending
// and the undo entries of each kind of edit.
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"

namespace qel::test {
namespace {

// Drives the gesture controller by direct calls and reads the results back through the parameter
// bridge. The tests that edit values load a host with a parameter and a controller, move a
// simulated mouse kept in the shared window data, and let the controller turn that motion into
// parameter changes. A relative gesture runs as beginGesture, then a mouse move before each
// applyDrag, then endGesture. The controller and the bridge are objects of the loaded tree, so
// tests that load again destroy "main", "ui" and the bridge first and take fresh pointers from
// loadTwo. Undo entries are counted relative to the history size noted before the edits.
class ParamController : public GestureWorld {
protected:
    // "test.two" (0 to 1; group 0 at 0.25, group 1 at 0.75) in a host "knob".
    void loadTwo(const std::string& controllerAttrs = "", int group = 0) {
        // Made before the tree loads, so that the name "two-bridge" in the host's markup already
        // belongs to an object.
        two = bridge("two-bridge", "test.two");
        ASSERT_EQ(loadEditor(host("knob", "two-bridge", controllerAttrs, group)), "");
        controller = find<CUIParamController>("main.knob.ui-param-controller");
        ASSERT_NE(controller, nullptr);
        // mouseBy adds to the position held in the shared data, so each test starts its gestures
        // from a known point.
        mouseTo(100, 100);
    }
    // One drag: press, moves of (dx, dy) each, release.
    void dragBy(std::initializer_list<std::pair<double, double>> moves, bool invert = false,
                bool limit = false) {
        // Element 0 with a count of 1: the gesture edits the first element of the parameter.
        controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
        // An empty list runs the begin and the end alone, which the undo test uses for a gesture
        // without motion.
        for (auto [dx, dy] : moves) {
            // The move has to come first: applyDrag is given no position, so it works from the
            // mouse state as it stands when called.
            mouseBy(dx, dy);
            controller->applyDrag(false, invert, limit);
        }
        controller->endGesture();
    }

    // Not owned by the fixture. Looping tests destroy the bridge by its path, after which this
    // pointer is stale until loadTwo sets it again.
    CParamBridge* two = nullptr;
    // Found in the loaded tree by path; it goes away with "main".
    CUIParamController* controller = nullptr;
};

TEST_F(ParamController, TheTagMakesTheControllerWithItsRows) {
    using C = CUIParamController;
    // The result is a text of mismatches, so comparing it with "" prints what is wrong when a row
    // is missing or has another kind.
    EXPECT_EQ(registrationProblems<C>(kTagUIParamController, CView::initClassInfo,
                                      {{kAttrUpdateFps, RowKind::attribute},
                                       {C::kEventAdvanceScale, RowKind::eventParams},
                                       {C::kEventAdvanceShift, RowKind::eventParams},
                                       {C::kEventFinishScale, RowKind::event},
                                       {C::kEventFinishShift, RowKind::event},
                                       {C::kEventScale, RowKind::eventParams},
                                       {C::kEventStartScale, RowKind::eventParams},
                                       {C::kEventStartShift, RowKind::eventParams},
                                       {kEventUpdateTimer, RowKind::event}}),
              "");
    // Created outside any tree and without attributes, so the checks see the members' initial
    // values; the test must destroy the object itself.
    CObject* made = C::create();
    auto* fresh = static_cast<C*>(made);
    EXPECT_EQ(fresh->sensitivity, 1.0);
    EXPECT_EQ(fresh->mode, kGestureScale);
    EXPECT_FALSE(fresh->gestureRunning || fresh->editOpen || fresh->multiChange);
    EXPECT_EQ(fresh->uiParam, nullptr);
    EXPECT_EQ(fresh->drag.anchorCount(), 1);
    made->destroy();
}

TEST_F(ParamController, ADragMovesByDragPrecisionTimesSensitivityPerPoint) {
    struct TCase {
        const char* what;
        const char* attrs;
        double dx, dy;
        bool invert;
        double expected;
    };
    // 10 points at drag precision 0.01 and sensitivity 1: 0.1 from 0.25.
    const TCase cases[] = {
        {"vertical, upward", "is-vertical=\"true\"", 0, -10, false, 0.35},
        {"vertical, upward, inverted", "is-vertical=\"true\"", 0, -10, true, 0.15},
        {"horizontal, rightward", "is-vertical=\"false\"", 10, 0, false, 0.35},
        {"no sensitivity attribute: full sensitivity", "is-vertical=\"true\"", 0, -10, false, 0.35},
        {"sensitivity 0.5", "is-vertical=\"true\" sensitivity=\"0.5\"", 0, -10, false, 0.30},
    };
    // Each case builds the whole tree again, because the controller's attributes are given in the
    // markup.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        loadTwo(c.attrs);
        setReal(two, 0, 0.25);
        // The motion is split into two halves of 5 points, so the case also shows that steps add
        // up. At sensitivity 0.5 each half gives 5 x 0.01 x 0.5 = 0.025, and both together take
        // 0.25 to 0.30.
        dragBy({{c.dx / 2, c.dy / 2}, {c.dx / 2, c.dy / 2}}, c.invert);
        EXPECT_NEAR(realValue(two, 0), c.expected, 1e-9);
        EXPECT_FALSE(shared->getCursorHideCount() != 0) << "the cursor is shown again at the end";
        // The same names are used again by the next case, so the old objects must be gone by then.
        // The root view goes before "ui", whose window it refers to.
        for (const char* path : {"main", "ui", "two-bridge"}) ui->root->findObject(S(path))->destroy();
        pump();
    }
}

TEST_F(ParamController, ADragPastTheTopComesBackAtOnce) {
    loadTwo("is-vertical=\"true\"");
    setReal(two, 0, 0.95);
    // The gesture is driven by hand instead of by dragBy, because the value has to be read at the
    // top while the gesture is still open.
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    for (int i = 0; i < 20; ++i) {
        mouseBy(0, -1);
        // The last argument is the limit. Twenty points would carry an unlimited drag from 0.95 to
        // 1.15, and 15 points of the way back would then show no change.
        controller->applyDrag(false, false, true);
    }
    EXPECT_DOUBLE_EQ(realValue(two, 0), 1.0);
    for (int i = 0; i < 2; ++i) {
        mouseBy(0, 1);
        controller->applyDrag(false, false, true);
    }
    // The tracker stopped one step past 1.0001 (1.01): two points down give 0.99.
    EXPECT_NEAR(realValue(two, 0), 0.99, 1e-9);
    controller->endGesture();
}

TEST_F(ParamController, DiscreteParametersMoveInWholeUnits) {
    // The range 0 to 10 makes one unit 0.1 of the normalised range, so a single point of drag is a
    // tenth of a unit.
    CParamBridge* steps = rangedBridge("Steps", "test.steps", 0, 10, "shared::audio.paramcvt.enum");
    ASSERT_NE(steps->getInfo(), nullptr);
    ASSERT_EQ(loadEditor(host("knob", "Steps-bridge", "is-vertical=\"true\"")), "");
    controller = find<CUIParamController>("main.knob.ui-param-controller");
    ASSERT_NE(controller, nullptr);
    setReal(steps, 0, 5);
    mouseTo(100, 100);
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    // 0.01 per point: 4 points are 0.4 units (stays 5), 6 points 0.6 (rounds to 6), 16 points 1.6 (7).
    struct TStep {
        // Points added by this step, not the total since the press.
        double points;
        double expected;
    };
    for (const TStep s : {TStep{4, 5}, TStep{2, 6}, TStep{10, 7}}) {
        SCOPED_TRACE("drag to a whole unit");
        // Offsets add up to 4, 6 and 16 points. The second step proves that the unrounded sum is
        // kept: 2 points from a rounded 5 would be 0.2 units and would stay at 5.
        mouseBy(0, -s.points);
        controller->applyDrag(false, false, false);
        EXPECT_DOUBLE_EQ(realValue(steps, 0), s.expected);
        double norm[4] = {};
        steps->getNormValues(0, 0, norm);
        // The normalised value is rounded too: after 16 points the raw position is 0.5 + 0.16 =
        // 0.66, but the bridge must hold 0.7.
        EXPECT_DOUBLE_EQ(norm[0], s.expected / 10);
    }
    controller->endGesture();

    struct TWheel {
        const char* what;
        double delta;
        double expected;
    };
    // Each row starts from the value the row before left, so the order matters: 7 goes up to 8,
    // back to 7, and then stays. The size of a notch does not count here, since 3.0 and 0.5 both
    // move one unit.
    const TWheel wheels[] = {
        {"a big notch up is one unit", 3.0, 8}, {"a notch down is one unit", -0.5, 7},
        {"0.005 has no direction", 0.005, 7},   {"0 has no direction", 0.0, 7},
        {"-0.01 has no direction", -0.01, 7},
    };
    for (const TWheel& w : wheels) {
        SCOPED_TRACE(w.what);
        controller->applyWheel(0, 1, false, w.delta);
        EXPECT_DOUBLE_EQ(realValue(steps, 0), w.expected);
    }
}

TEST_F(ParamController, TheWheelWaitsForAnOpenEditAndMovesTheStartOfAGesture) {
    loadTwo("is-vertical=\"true\"");
    // Wheel precision 0.1: a notch of 1 is 0.1.
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    // The gesture has begun but no drag has been applied, so no edit is open yet and the wheel
    // still acts.
    controller->applyWheel(0, 1, false, 1.0);
    EXPECT_NEAR(realValue(two, 0), 0.35, 1e-9);
    // The drag adds its offset to these start values. If they stayed at 0.25, the 10 points below
    // would give 0.35 and undo the wheel's step.
    EXPECT_NEAR(controller->startValues[0], 0.35, 1e-9);
    mouseBy(0, -10);
    controller->applyDrag(false, false, false);
    EXPECT_NEAR(realValue(two, 0), 0.45, 1e-9) << "the drag goes on from the wheel's value";
    // The applyDrag above has opened the edit, so this notch must be dropped; otherwise the value
    // would be 0.55.
    controller->applyWheel(0, 1, false, 1.0);
    EXPECT_NEAR(realValue(two, 0), 0.45, 1e-9) << "no wheel step while the drag edits";
    controller->endGesture();
    // With the edit closed the wheel works again. The third argument selects fine steps: 1 x 0.1 x
    // 0.1 = 0.01.
    controller->applyWheel(0, 1, true, 1.0);
    EXPECT_NEAR(realValue(two, 0), 0.46, 1e-9) << "fine: times the Shift precision 0.1";
}

TEST_F(ParamController, MultiChangeMovesTheOtherGroupsByTheSameAmount) {
    struct TCase {
        double other;
        double expected;
    };
    // The last case would reach 0.95 + 0.1 = 1.05 and is held at 1.0, while the dragged group
    // still moves its full 0.1.
    for (const TCase c : {TCase{0.2, 0.3}, TCase{0.7, 0.8}, TCase{0.95, 1.0}}) {
        SCOPED_TRACE("the other group follows by the same amount, clamped");
        loadTwo("is-vertical=\"true\"");
        // The number after the semicolon counts groups from one, so "L;1" and "R;2" stand for
        // groups 0 and 1. The other two items must not add a group.
        setGroups({"L;1", "R;2", ";7", "odd;2;3"});
        setReal(two, 0, 0.5);
        setReal(two, 1, c.other);
        controller->multiChange = true;
        dragBy({{0, -10}});
        EXPECT_NEAR(realValue(two, 0), 0.6, 1e-9);
        EXPECT_NEAR(realValue(two, 1), c.expected, 1e-9);
        EXPECT_EQ(controller->activeGroups.size(), 2) << "items without exactly two fields are dropped";
        for (const char* path : {"main", "ui", "two-bridge"}) ui->root->findObject(S(path))->destroy();
        pump();
    }
}

TEST_F(ParamController, ScaleGesturesTitleTheReadoutAndScaleAboutTheAxis) {
    loadTwo("is-vertical=\"true\" scale-readout=\"ui.scale-panel.readout\"");
    CObject* readout = find<CObject>("ui.scale-panel.readout");
    CObject* panel = find<CObject>("ui.scale-panel");
    setReal(two, 0, 0.8);
    // One element: the axis is the midpoint of its own spread, the value itself; "is-axis-zero" on the
    // parameter ("test.two" from 0 to 1) puts it at 0.
    ASSERT_EQ(errorText(find<CObject>("main.knob.ui-param")
                            ->setAttribute(S(CUIParamController::kAttrIsAxisZero), S("true"), true)),
              "");
    CEventParams start;
    start.findOrInsertC(CUIParamController::kParamControllerElement)->value.setInt(0);
    start.findOrInsertC(CUIParamController::kParamControllerElementCount)->value.setInt(1);
    // Sent as an event rather than called as a method, so the event's name and its parameters are
    // tested as well.
    ASSERT_EQ(errorText(controller->runEvent(S(CUIParamController::kEventStartScale), &start)), "");
    // The factor is 1 until the mouse moves, and the readout's parent is shown from the start of
    // the gesture.
    EXPECT_EQ(readout->getAttrString(kAttrTitle), S("100%"));
    EXPECT_FALSE(panel->getAttrBool(kAttrIsHidden));
    mouseBy(0, -20); // m = -0.2: k = 1.2
    ASSERT_EQ(errorText(controller->runEvent(S(CUIParamController::kEventAdvanceScale), nullptr)), "");
    EXPECT_EQ(readout->getAttrString(kAttrTitle), S("120%"));
    // With the axis at 0 the value is simply multiplied: 0.8 x 1.2 = 0.96. About its own midpoint
    // a single element could not move at all.
    EXPECT_NEAR(realValue(two, 0), 0.96, 1e-9);
    ASSERT_EQ(errorText(controller->runEvent(S(CUIParamController::kEventFinishScale))), "");
    EXPECT_TRUE(panel->getAttrBool(kAttrIsHidden));
}

TEST_F(ParamController, TheAxisValueIsZeroOrTheMidpointOfTheSpread) {
    CParamBridge* gain = rangedBridge("Gain", "test.gain", -12, 12);
    two = bridge("two-bridge", "test.two");
    ASSERT_EQ(loadEditor(host("knob", "Gain-bridge", "is-axis-zero=\"true\"") +
                         host("spread", "two-bridge", "", 0)),
              "");
    (void)gain;
    auto* axis = find<CUIParamController>("main.knob.ui-param-controller");
    ASSERT_NE(axis, nullptr);
    // The axis is a normalised position: (0 + 12) / 24 = 0.5.
    EXPECT_DOUBLE_EQ(axis->getAxisZero(), 0.5) << "zero of -12 .. 12";

    const double values[] = {0.2, 0.4, 0.9};
    for (int32_t e = 0; e < 3; ++e) setReal(two, 0, values[e], e);
    auto* spread = find<CUIParamController>("main.spread.ui-param-controller");
    ASSERT_NE(spread, nullptr);
    // No gesture is begun in this test, so it finds the targets itself before asking for the
    // element count.
    ASSERT_TRUE(spread->findTargets());
    EXPECT_EQ(spread->getElementCount(), 3);
    // The midpoint of lowest and highest, (0.2 + 0.9) / 2. The mean of the three values would be
    // 0.5, so the two rules cannot be confused.
    EXPECT_DOUBLE_EQ(spread->getAxisZero(), 0.55);
    // Scaling by 2 about 0.55 as one edit: 0.2 -> -0.15 (clamped 0), 0.4 -> 0.25, 0.9 -> 1.25 (1).
    spread->scaleAboutAxisZero(-1, -1, 2.0);
    // Each element is clamped by itself: the outer two stop at the bounds while the middle one
    // keeps its exact result.
    EXPECT_NEAR(realValue(two, 0, 0), 0.0, 1e-9);
    EXPECT_NEAR(realValue(two, 0, 1), 0.25, 1e-9);
    EXPECT_NEAR(realValue(two, 0, 2), 1.0, 1e-9);
}

TEST_F(ParamController, AnUpdateRateSendsOneChangePerTickAndTheLastAtTheEnd) {
    loadTwo("is-vertical=\"true\" update-fps=\"15\"");
    ASSERT_NE(controller->updateTimer, nullptr);
    auto* knob = find<CParamHost>("main.knob");
    // What the host hears of steps sent at once (the bridge's echo and what comes with it): per step.
    auto heardOfSteps = [&](int steps) {
        // Counts are taken as differences, because the host's counter runs on from loading and
        // earlier edits.
        const int mark = knob->changes;
        for (int i = 0; i < steps; ++i) {
            mouseBy(0, -1);
            controller->applyDrag(false, false, false);
        }
        return knob->changes - mark;
    };
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    EXPECT_EQ(heardOfSteps(5), 0) << "nothing before the tick";
    // realValue pumps before it reads, so this also shows that pumping alone does not send the
    // waiting value.
    EXPECT_DOUBLE_EQ(realValue(two, 0), 0.25);
    int mark = knob->changes;
    // The tick is given by hand as the timer's event. It sends the latest value, 0.25 + 5 x 0.01,
    // not the five steps one by one.
    ASSERT_EQ(errorText(controller->runEvent(S(kEventUpdateTimer))), "");
    const int perTick = knob->changes - mark;
    EXPECT_NEAR(realValue(two, 0), 0.30, 1e-9);
    EXPECT_EQ(heardOfSteps(3), 0);
    mark = knob->changes;
    // Three more points are still waiting and no tick follows, so the end of the gesture has to
    // send them.
    controller->endGesture();
    const int atEnd = knob->changes - mark;
    EXPECT_NEAR(realValue(two, 0), 0.33, 1e-9) << "the end flushes the last value";
    // A rate below 1 removes the timer; drags send at once again, one change per step.
    ASSERT_EQ(errorText(controller->setAttributeInt(S(kAttrUpdateFps), 0, true)), "");
    EXPECT_EQ(controller->updateTimer, nullptr);
    EXPECT_EQ(controller->findChild(S(CUIParamController::kNameControllerUpdateTimer)), nullptr);
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    // One step may reach the host as several calls, so the cost of a step is measured here and the
    // earlier counts are compared with it.
    const int perStep = heardOfSteps(1);
    EXPECT_GT(perStep, 0);
    EXPECT_EQ(heardOfSteps(2), 2 * perStep);
    controller->endGesture();
    EXPECT_EQ(perTick, perStep) << "five steps went out as one change";
    EXPECT_EQ(atEnd, perStep) << "three steps went out as one change";
}

TEST_F(ParamController, EachGestureWheelStepScaleAndGroupResetIsOneUndoEntry) {
    loadTwo("is-vertical=\"true\"");
    setGroups({"L;1", "R;2"});
    // Loading may have left entries of its own, so later checks count from here.
    const size_t start = history().size();
    // Three moves within one press and release must join into a single entry.
    dragBy({{0, -3}, {0, -3}, {0, -4}});
    ASSERT_EQ(history().size(), start + 1);
    EXPECT_EQ(history().back(), "Two change (1)");
    // A wheel step straight after a drag is not merged into the drag's entry.
    controller->applyWheel(0, 1, false, 1.0);
    EXPECT_EQ(history().size(), start + 2);
    // One element scaled about its own centre does not move: a gesture that changes nothing leaves no
    // entry.
    controller->scaleAboutAxisZero(0, 1, 0.5);
    EXPECT_EQ(history().size(), start + 2);
    controller->resetToDefault(0, 1);
    EXPECT_EQ(history().size(), start + 3);
    EXPECT_NEAR(realValue(two, 0), 0.25, 1e-9);
    // With multi-change each group's reset is its own entry.
    setReal(two, 0, 0.5);
    setReal(two, 1, 0.5);
    controller->multiChange = true;
    controller->resetToDefault(0, 1);
    // Two entries more than before, one for each group. The setReal calls above add none, or the
    // count would be higher.
    EXPECT_EQ(history().size(), start + 5);
    EXPECT_NEAR(realValue(two, 1), 0.75, 1e-9);
    // A gesture without motion leaves no entry.
    dragBy({});
    EXPECT_EQ(history().size(), start + 5);
}

} // namespace
} // namespace qel::test
