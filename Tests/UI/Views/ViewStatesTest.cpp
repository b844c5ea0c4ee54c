// States and morphs of the view chain on a fake clock (the window shared data's frame time, advanced
// by posting the window's "render"): overlays in name order, colour states, toggles, numeric morphs,
// cross-fades, "state-ready", declaration errors and replaced declarations; the tile rectangles.
#include "Core/Numeric.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewState.h"
#include "ViewTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// Tests that switch states on a view by call or by event and read the resulting attributes and the
// current and target looks from its state data. Time moves only by hand: setTime changes the clock
// alone, while frame changes it and posts "render", which advances a running morph. A morph counts
// from the frame time at which it starts, so the clock is set before the state changes. The last
// test needs no views and checks the tile rectangle functions on plain numbers.
class ViewStates : public ViewChainTest {
protected:
    // Requires a view that already has state data, since the pointer is dereferenced directly.
    const CViewStateData& data(CView* v) { return *v->getStateData(); }
};

// States a and b write the same attribute, so the caption shows which overlay wins. In a colour
// state a leading dot extends the value beneath it and a leading slash replaces it: "knob" with
// ".hl" becomes "knob.hl", and "/knob-down" on top gives "knob-down".
constexpr char kStatesDocument[] =
    "<ui:view name=\"k\" color-state=\"knob\" caption=\"base\">"
    "  <ui:view-state name=\"sa\" state-name=\"a\" state-attrs=\"caption\" caption=\"A\"/>"
    "  <ui:view-state name=\"sb\" state-name=\"b\" state-attrs=\"caption\" caption=\"B\"/>"
    "  <ui:view-state name=\"hl\" state-name=\"hover\" state-attrs=\"color-state\" color-state=\".hl\"/>"
    "  <ui:view-state name=\"pr\" state-name=\"pressed\" state-attrs=\"color-state\" "
    "color-state=\"/knob-down\"/>"
    "</ui:view>"
    "<ui:view name=\"w\" placement=\"top\" width=\"100\" height=\"10\">"
    "  <ui:view-state name=\"half\" state-name=\"half\" state-attrs=\"width\" width=\"50%\" duration=\"1\"/>"
    "</ui:view>";

TEST_F(ViewStates, OverlaysFollowNameOrderAndColourStatesCompose) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"", kStatesDocument), "");
    CView* k = view("root.k");
    auto caption = [&] { return k->getAttrString(kAttrCaption).toStdString(); };
    // Both orders of setting must end in "B": the overlay order depends on the state names, not on
    // which was set last.
    for (bool bFirst : {true, false}) {
        SCOPED_TRACE(bFirst ? "b set first" : "a set first");
        ASSERT_EQ(errorText(k->setState(S(bFirst ? "b" : "a"), false)), "");
        ASSERT_EQ(errorText(k->setState(S(bFirst ? "a" : "b"), false)), "");
        EXPECT_EQ(caption(), "B");
        ASSERT_EQ(errorText(k->unsetState(S("a b"), false)), "");
        EXPECT_EQ(caption(), "base");
    }
    ASSERT_EQ(errorText(k->setState(S("hover"), true)), "");
    EXPECT_EQ(data(k).currentLook.colorState.toStdString(), "knob.hl");
    ASSERT_EQ(errorText(k->setState(S("pressed"), true)), "");
    EXPECT_EQ(data(k).currentLook.colorState.toStdString(), "knob-down");
    // Hover stays in the list although the replacing colour of pressed hides its effect.
    EXPECT_EQ(data(k).currentLook.stateNames.toStdString(), "hover pressed");

    // "a b" is looked up as one name, never active, so both are set.
    ASSERT_EQ(errorText(k->toggleState(S("a b"), false)), "");
    EXPECT_TRUE(k->isStateActive(S("a")));
    EXPECT_TRUE(k->isStateActive(S("b")));
    ASSERT_EQ(errorText(k->toggleState(S("a"), false)), "");
    EXPECT_FALSE(k->isStateActive(S("a")));

    // A length going to a percentage has no motion: the target is written at once.
    CView* w = view("root.w");
    ASSERT_EQ(errorText(w->setState(S("half"), false)), "");
    // No frame is posted, so the declared duration of one second plays no part. The value reads
    // back with four decimals, not as the "50%" of the declaration.
    EXPECT_EQ(w->getAttrString(kAttrWidth).toStdString(), "50.0000%");
}

TEST_F(ViewStates, OpacityRisesEasedAndFallsAtOnce) {
    ASSERT_EQ(
        loadViews("width=\"200\" height=\"100\"",
                  "<ui:view name=\"f\" opacity=\"0.2\">"
                  "  <ui:view-state name=\"on\" state-name=\"on\" state-attrs=\"opacity\" opacity=\"1\" "
                  "duration=\"0.5\"/>"
                  "  <ui:view-command name=\"ready\" on-event=\"state-ready\" run-event=\"ping\" "
                  "run-event-target=\"ui.target\"/></ui:view>"),
        "");
    CView* f = view("root.f");
    // Fixes the start of the morph at 0, the moment from which the steps below are counted.
    setTime(0.0);
    ASSERT_EQ(errorText(f->setState(S("on"), false)), "");
    // At t = 0 the easing gives (sin(-pi/2) + 1) / 2 = 0, so the opacity has not left its base
    // value yet.
    EXPECT_NEAR(f->opacity, 0.2, 1e-12);
    EXPECT_TRUE(hearsRender(f));
    // (sin(t pi - pi/2) + 1) / 2 x (1 - 0.2) + 0.2 at t = 1/4, 1/2 and 1.
    const struct {
        double time, opacity;
    } steps[] = {{0.125, (std::sin(0.25 * kPi - kPi / 2) + 1) * 0.4 + 0.2}, {0.25, 0.6}, {0.5, 1.0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "frame at " << s.time << " s");
        frame(s.time);
        EXPECT_NEAR(f->opacity, s.opacity, 1e-9);
        if (s.time == 0.125) {
            // The same step as a plain number, independent of the formula in the table: (1 -
            // 0.70711) x 0.4 + 0.2 = 0.31716.
            EXPECT_NEAR(f->opacity, 0.31716, 1e-5);
        }
    }
    EXPECT_TRUE(CHook::pings().empty()) << "still running at its end time";
    // Completion needs a frame past the end: the opacity is 1 at 0.5 s already, but "state-ready"
    // and the end of listening to "render" come with this one.
    frame(0.6);
    EXPECT_EQ(CHook::pings().size(), 1u);
    EXPECT_FALSE(hearsRender(f));
    // One more frame shows that "state-ready" is not repeated.
    frame(0.7);
    EXPECT_EQ(CHook::pings().size(), 1u);

    // Falling: the target at the first step.
    setTime(1.0);
    ASSERT_EQ(errorText(f->unsetState(S("on"), false)), "");
    // No frame lies between the call and this check, so unsetState takes the first step itself.
    EXPECT_NEAR(f->opacity, 0.2, 1e-12);
}

TEST_F(ViewStates, HoverCrossFadeCompletesBeforeFadingBack) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<ui:view name=\"h\" color-state=\"c\">"
                        "  <ui:view-state name=\"hover\" state-name=\"hover\" state-attrs=\"color-state\" "
                        "color-state=\".h\" morph-duration=\"0.2\"/></ui:view>"
                        "<ui:view name=\"g\" color-state=\"c\" morph-duration=\"0.2\">"
                        "  <ui:view-state name=\"hover\" state-name=\"hover\" state-attrs=\"color-state\" "
                        "color-state=\".h\" morph-duration=\"0.2\"/></ui:view>"),
              "");
    CView* h = view("root.h");
    setTime(0.0);
    ASSERT_EQ(errorText(h->runEvent(S(kEventMouseEnter))), "");
    // The target look is composed as soon as the event runs, while the current look follows only
    // once the fade is nearly through.
    EXPECT_EQ(data(h).targetLook.colorState.toStdString(), "c.h");
    frame(0.1);
    // Half of 0.2 s gives (sin(0) + 1) / 2 = 0.5.
    EXPECT_NEAR(data(h).progress, 0.5, 1e-12);
    // progress > 0.95 from t > (asin(0.9) + pi/2) / pi = 0.85643 of 0.2 s: 0.171287 s.
    frame(0.1712);
    EXPECT_EQ(data(h).currentLook.stateNames.toStdString(), "");
    frame(0.1714);
    EXPECT_EQ(data(h).currentLook.stateNames.toStdString(), "hover");
    EXPECT_EQ(data(h).currentLook.colorState.toStdString(), "c.h");
    frame(0.2);
    EXPECT_FALSE(h->isMorphing());
    EXPECT_FALSE(hearsRender(h));

    // An exit half-way lets the fade complete, then fades back from there (over the view's own
    // "morph-duration": with no state active, the base values give the durations).
    CView* g = view("root.g");
    // Sets a new starting point, so the times below are 1.0 plus the offsets already worked out
    // for the first view.
    setTime(1.0);
    ASSERT_EQ(errorText(g->runEvent(S(kEventMouseEnter))), "");
    frame(1.1);
    ASSERT_EQ(errorText(g->runEvent(S(kEventMouseExit))), "");
    // The exit does not turn the fade around: hover remains the target until the current look has
    // reached it.
    EXPECT_EQ(data(g).targetLook.stateNames.toStdString(), "hover");
    // 0.1714 s after the start the fade passes 0.95; the current look takes hover over, and in the
    // same frame the way back begins.
    frame(1.1714);
    EXPECT_EQ(data(g).currentLook.stateNames.toStdString(), "hover");
    EXPECT_EQ(data(g).targetLook.stateNames.toStdString(), "");
    // The second fade counts from 1.1714, so it crosses 0.95 at about 1.1714 + 0.171287 =
    // 1.342687. The frames at 1.3426 and 1.3430 lie on either side of that.
    frame(1.1714 + 0.1712);
    EXPECT_EQ(data(g).currentLook.stateNames.toStdString(), "hover");
    frame(1.1714 + 0.1716);
    EXPECT_EQ(data(g).currentLook.stateNames.toStdString(), "");
    EXPECT_EQ(data(g).currentLook.colorState.toStdString(), "c");
    frame(1.5);
    EXPECT_FALSE(g->isMorphing());
}

TEST_F(ViewStates, DeclarationErrorsAndReplacedDeclarations) {
    EXPECT_THAT(loadViews("", "<ui:view name=\"e\"><ui:view-state name=\"s\" state-name=\"x\"/></ui:view>"),
                HasSubstr("The state-attrs attribute is empty in root.e.s"));
    // A failed load can leave objects behind, which must go before the same names are loaded
    // again.
    dropViews();
    // "duration" controls the state's own morph, so it cannot also be an attribute that the state
    // overlays.
    EXPECT_THAT(loadViews("", "<ui:view name=\"e\"><ui:view-state name=\"s\" state-name=\"x\" "
                              "state-attrs=\"caption duration\"/></ui:view>"),
                HasSubstr("Reserved attribute name specified in state-attrs in root.e.s"));
    dropViews();
    // The declaration must sit directly in a view; the root view further up does not count.
    EXPECT_THAT(loadViews("", "<core:object name=\"plain\"><ui:view-state name=\"s\" state-name=\"x\" "
                              "state-attrs=\"caption\"/></core:object>"),
                HasSubstr("Parent object is not a view."));
    dropViews();

    // Two declarations of one name: the later one counts; when the earlier one leaves, the later
    // stays registered.
    ASSERT_EQ(
        loadViews("",
                  "<ui:view name=\"v\" caption=\"base\">"
                  "  <ui:view-state name=\"old\" state-name=\"x\" state-attrs=\"caption\" caption=\"old\"/>"
                  "  <ui:view-state name=\"new\" state-name=\"x\" state-attrs=\"caption\" caption=\"new\"/>"
                  "</ui:view>"),
        "");
    CView* v = view("root.v");
    // Destroying the earlier declaration must not unregister the name, which belongs to the later
    // one by now.
    view("root.v")->findChild(S("old"))->destroy();
    ASSERT_EQ(errorText(v->setState(S("x"), false)), "");
    EXPECT_EQ(v->getAttrString(kAttrCaption).toStdString(), "new");
    v->findChild(S("new"))->destroy();
    ASSERT_EQ(errorText(v->unsetState(S("x"), false)), "");
    // Setting a name without a declaration is no error; it just changes nothing in the caption.
    ASSERT_EQ(errorText(v->setState(S("x"), false)), "");
    EXPECT_EQ(v->getAttrString(kAttrCaption).toStdString(), "base") << "no state x is registered any more";
}

TEST_F(ViewStates, EventErrorsCarryTheChainsHeaderPaths) {
    // The load succeeds despite "diagonal", because a state's value is checked only when it is
    // applied to the view.
    ASSERT_EQ(loadViews("", "<ui:view name=\"v\" has-view-states=\"true\" alignment-h=\"left\">"
                            "  <ui:view-state name=\"bad\" state-name=\"hover\" state-attrs=\"alignment-h\" "
                            "alignment-h=\"diagonal\"/></ui:view>"),
              "");
    CView* v = view("root.v");
    CEventParams params;
    params.findOrInsertC(kParamState)->value.setString(S(kStateHover));
    const std::string viaState = errorText(v->runEvent(S(kEventSetState), &params));
    EXPECT_THAT(viaState, HasSubstr("Invalid alignment-h 'diagonal'."));
    EXPECT_THAT(viaState, HasSubstr("Sources/UI/Controls/../CViewBaseState("));
    // Hover is taken off again so that the mouse-enter below has to apply the bad value anew, this
    // time through the event path.
    ASSERT_EQ(errorText(v->unsetState(S(kStateHover), true)), "");
    const std::string viaEvent = errorText(v->runEvent(S(kEventMouseEnter)));
    EXPECT_THAT(viaEvent, HasSubstr("Invalid alignment-h 'diagonal'."));
    EXPECT_THAT(viaEvent, HasSubstr("Sources/UI/Controls/../CViewBaseCtlEvents("));
}

TEST(ViewTileRectangles, ClipAndOffset) {
    const TRectI origin{240, 144, 240, 144};
    const TRectI clip{0, 0, 240, 144};
    TRectI out{-1, -1, -1, -1};
    // The rectangle spans x 230 to 240 and the tile starts at 240, so the overlap is empty; out
    // keeps its former content.
    EXPECT_FALSE(clipRectToTile({230, 150, 10, 10}, origin, clip, out)) << "touches the left edge only";
    EXPECT_EQ(out.x, -1);
    // Now x runs to 250: the part from 240 on is 10 wide and starts at 0 in the tile, and y
    // becomes 150 - 144 = 6.
    ASSERT_TRUE(clipRectToTile({230, 150, 20, 10}, origin, clip, out));
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 6);
    EXPECT_EQ(out.w, 10);
    EXPECT_EQ(out.h, 10);
    // The clip is given in tile coordinates. The rectangle covers the whole tile, so the result is
    // the clip itself.
    ASSERT_TRUE(clipRectToTile({200, 100, 600, 600}, origin, {10, 20, 30, 40}, out));
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 20);
    EXPECT_EQ(out.w, 30);
    EXPECT_EQ(out.h, 40);
    // The flag alone decides here: the same rectangle is refused with false and accepted with
    // true, then moved to 250 - 240 = 10 and 150 - 144 = 6.
    EXPECT_FALSE(offsetRectToTile({250, 150, 5, 5}, false, origin, out));
    ASSERT_TRUE(offsetRectToTile({250, 150, 5, 5}, true, origin, out));
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 6);
    EXPECT_EQ(out.w, 5);
}

} // namespace
} // namespace qel::test
