// The scroller bar on a tree from an inline document: a scrollable list with a track holding the bar
// (vertical, 200 pixels long) and its scroll timer. The model against its formulas (the 40-unit minimum
// thumb in the three ratio modes, clamped offsets, the track's "shown" state with and without its
// morph), the input: track paging and its repeat, arrow steps and their ticks, the wheel, snapshots, body
// drags, and a step size that cannot scroll; and the two optional parameters.
// Times come from a fake user-interface clock; the pointer is set through the window's HID state.
#include "Platform/Clock.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewBaseState.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewTestSupport.h"

#include <gmock/gmock.h>

#include <string>

namespace qel::test {
namespace {

constexpr double kBarLength = 200.0;

class ScrollerBar : public ViewChainTest {
protected:
    void SetUp() override {
        ASSERT_EQ(
            registerCreatorTablesOnce({controlsCreatorTable, updateTimerCreatorTable, uiParamCreatorTable}),
            "");
        ViewChainTest::SetUp();
        oldClock = plat::setUiClock(&clock);
    }
    void TearDown() override {
        ViewChainTest::TearDown();
        plat::setUiClock(oldClock);
    }
    // The list (scrollable, 100 x 200) with its track and bar; barAttrs are added to the bar's, children
    // to its children.
    CScrollerBar* load(const std::string& barAttrs = "", const std::string& step = "0.1",
                       const std::string& children = "") {
        dropViews();
        EXPECT_EQ(
            loadViews("width=\"300\" height=\"200\"",
                      "<ui:view name=\"list\" placement=\"left\" is-scrollable=\"true\" width=\"100\" "
                      "height=\"200\"/>"
                      "<ui:view name=\"track\" placement=\"left\" width=\"0\" height=\"200\" "
                      "scrolled-view=\"^.list\" has-view-states=\"true\">"
                      "<ui:view-state name=\"open\" state-name=\"shown\" state-attrs=\"width\" width=\"22\" "
                      "duration=\"0.06\"/>"
                      "<ui:scroller-bar name=\"bar\" placement=\"top\" width=\"22\" height=\"200\" "
                      "is-vertical=\"true\" scroll-fast-fps=\"8\" scroll-frame-size=\"0.9\" "
                      "scroll-hold-time=\"0.2\" scroll-screens-per-second=\"4\" scroll-step-size=\"" +
                          step + "\" scroll-timer=\".scroll-timer\" " + barAttrs +
                          "><ui:update-timer name=\"scroll-timer\" fps=\"40\"/>" + children +
                          "</ui:scroller-bar>"
                          "</ui:view>"),
            "");
        auto* bar = at<CScrollerBar>("root.track.bar");
        if (bar) {
            // The bar's own box, as the layout hands it over.
            const TAreaRect box{100, 0, 22, kBarLength};
            bar->area->totalBox = box;
            bar->area->clipBox = box;
            EXPECT_EQ(errorText(bar->handleViewAreaUpdate(box, box)), "");
        }
        return bar;
    }
    static CEventParams* params(std::initializer_list<std::pair<const char*, double>> values) {
        auto* p = new CEventParams();
        for (const auto& [name, value] : values) p->findOrInsert(S(name))->value.setReal(value);
        return p;
    }
    static std::string run(CScrollerBar* bar, CError* (CScrollerBar::*handler)(CEventParams*),
                           std::initializer_list<std::pair<const char*, double>> values) {
        CEventParams* p = params(values);
        std::string text = errorText((bar->*handler)(p));
        delete p;
        return text;
    }
    // The pointer at (x, y) of the window, as window events set it (the bar starts at x = 100).
    void mouseTo(double x, double y) {
        CEventParams p;
        p.findOrInsertC(kParamX)->value.setReal(x);
        p.findOrInsertC(kParamY)->value.setReal(y);
        shared_->getHIDInfo()->updateFromEvent(&p, false);
    }
    // A move of the pointer to window y (x inside the bar), as the bar's move handler gets it.
    std::string dragTo(CScrollerBar* bar, double y) {
        mouseTo(105, y);
        return run(bar, &CScrollerBar::onMouseMove, {{"x", 5}, {"y", y}});
    }
    bool shown() {
        CView* track = view("root.track");
        return track && track->stateData && track->stateData->activeStates.find(S(CScrollerBar::kStateShown));
    }
    plat::FakeClock clock{1'000'000'000};
    plat::Clock* oldClock = nullptr;
};

TEST_F(ScrollerBar, RegistersItsRowsOverTheView) {
    EXPECT_EQ(registrationProblems<CScrollerBar>(kTagScrollerBar, CView::initClassInfo,
                                                 {{kAttrScrollStepSize, RowKind::attribute},
                                                  {CScrollerBar::kEventChangeRatioBy, RowKind::eventParams},
                                                  {CScrollerBar::kEventScrollStart, RowKind::eventParams},
                                                  {CScrollerBar::kEventScrollStop, RowKind::event},
                                                  {CScrollerBar::kEventScrollTimer, RowKind::event},
                                                  {CScrollerBar::kEventScrolledViewChanged, RowKind::event},
                                                  {CScrollerBar::kEventSwitchSnapshot, RowKind::event},
                                                  {kEventUpdateScroller, RowKind::event}}),
              "");
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->offset, 0.0);
    EXPECT_EQ(bar->ratio, 1.0);
    EXPECT_EQ(bar->hoverPart, -1);
    EXPECT_EQ(bar->activeZone, -1);
}

TEST_F(ScrollerBar, TheSmallestThumbIsFortyUnitsInEveryMode) {
    struct TCase {
        const char* what;
        int32_t mode;
    };
    for (const TCase& c :
         {TCase{"start edge moves", 1}, TCase{"about the centre", 0}, TCase{"end edge moves", -1}}) {
        SCOPED_TRACE(c.what);
        CScrollerBar* bar = load();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(errorText(bar->setRatio(c.mode, true, 0.1)), "");
        EXPECT_DOUBLE_EQ(bar->ratio, 0.1);
        // 40 units of a 200-pixel track at scale 1.
        EXPECT_DOUBLE_EQ(bar->thumbSize, 40.0 / kBarLength);
        EXPECT_GE(bar->thumbStart, 0.0);
        EXPECT_LE(bar->thumbStart + bar->thumbSize, 1.0 + 1e-12);
        EXPECT_DOUBLE_EQ(view("root.list")->getAttrReal(kAttrRatioY), 0.1);
    }
}

TEST_F(ScrollerBar, WithoutGripsTheWholeThumbIsTheBody) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.25)), "");
    const TRectD& body = bar->zones[0];
    EXPECT_DOUBLE_EQ(body.y, 0.25 * kBarLength);
    EXPECT_DOUBLE_EQ(body.h, 0.5 * kBarLength);
    EXPECT_DOUBLE_EQ(body.w, 22.0);
    EXPECT_EQ(bar->zones[1].h, 0.0);
    EXPECT_EQ(bar->zones[2].h, 0.0);
    // A press inside the body starts a drag of it, not a page.
    ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 100}}), "");
    EXPECT_EQ(bar->activeZone, 0);
    EXPECT_FALSE(bar->isScrolling);
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseRelease, {}), "");
    EXPECT_EQ(bar->activeZone, -1);
}

TEST_F(ScrollerBar, OffsetsAreClampedAndTinyChangesIgnored) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    for (auto [asked, stored] : {std::pair{0.8, 0.5}, {-0.2, 0.0}, {0.3, 0.3}}) {
        SCOPED_TRACE("offset " + std::to_string(asked));
        ASSERT_EQ(errorText(bar->setOffset(true, true, asked)), "");
        EXPECT_DOUBLE_EQ(bar->offset, stored);
        EXPECT_DOUBLE_EQ(view("root.list")->getAttrReal(kAttrOffsetY), stored);
    }
    // A change within the relative tolerance leaves the thumb and the view alone.
    const double thumb = bar->thumbStart;
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.3 * (1 + 1e-17))), "");
    EXPECT_EQ(bar->thumbStart, thumb);
}

TEST_F(ScrollerBar, TheTrackOpensAtOnceInTheFirstSecondAndWithItsMorphAfter) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    CView* track = view("root.track");
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    EXPECT_TRUE(shown());
    EXPECT_DOUBLE_EQ(track->getAttrReal(kAttrWidth), 22.0);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 1.0)), "");
    EXPECT_FALSE(shown());
    // Two seconds later the track opens with its 0.06 s morph: not yet wide at once.
    setTime(bar->initTime + 2.0);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    EXPECT_TRUE(shown());
    EXPECT_LT(track->getAttrReal(kAttrWidth), 22.0);
}

TEST_F(ScrollerBar, ABarUnderATenthOfAPixelIgnoresRatioChanges) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    const TAreaRect tiny{100, 0, 22, 0.05};
    bar->area->totalBox = tiny;
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    EXPECT_EQ(bar->ratio, 1.0);
}

TEST_F(ScrollerBar, ATrackPressPagesAndRepeatsUntilTheWindowCoversThePointer) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.1)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.9)), "");
    // A press at 10 px, before the thumb: one page of 0.9 x ratio back at once.
    ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 10}}), "");
    EXPECT_NEAR(bar->offset, 0.9 - 0.9 * 0.1, 1e-12);
    EXPECT_TRUE(bar->isScrolling);
    // Nothing before the hold time, then a page per tick at 8 pages per second.
    clock.advance(0.1);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    EXPECT_NEAR(bar->offset, 0.81, 1e-12);
    clock.advance(0.15);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    EXPECT_NEAR(bar->offset, 0.72, 1e-12);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    EXPECT_NEAR(bar->offset, 0.72, 1e-12) << "the next page is due 1/8 s later";
    for (int32_t i = 0; i < 20; ++i) {
        clock.advance(0.13);
        ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    }
    // The window covers the pointer (10 px of 200 = 0.05) and stays there.
    EXPECT_LE(bar->offset, 0.05);
    EXPECT_GE(bar->offset + bar->ratio, 0.05);
    // Moving across the thumb reverses the direction.
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseMove, {{"x", 5}, {"y", 190}}), "");
    EXPECT_GT(bar->scrollStep, 0.0);
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseRelease, {}), "");
    EXPECT_FALSE(bar->isScrolling);
}

TEST_F(ScrollerBar, AnArrowStepsAtOnceThenOnEveryTick) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.2)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.0)), "");
    ASSERT_EQ(run(bar, &CScrollerBar::onScrollStart, {{"delta", 1}}), "");
    EXPECT_NEAR(bar->offset, 0.1 * 0.2, 1e-12);
    clock.advance(0.21);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    // round(0.025 s x 4 / 0.1) = 1 step of 0.1 window per 25 ms tick.
    EXPECT_NEAR(bar->offset, 0.04, 1e-12);
    clock.advance(0.025);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    EXPECT_NEAR(bar->offset, 0.06, 1e-12);
    ASSERT_EQ(errorText(bar->onScrollStop()), "");
    clock.advance(0.025);
    ASSERT_EQ(errorText(bar->onScrollTimer()), "");
    EXPECT_NEAR(bar->offset, 0.06, 1e-12);
}

TEST_F(ScrollerBar, AStepSizeThatCannotCountScrollsNothing) {
    for (const char* step : {"0", "-0.1", "none"}) {
        SCOPED_TRACE(std::string("step ") + step);
        CScrollerBar* bar = load("", step);
        ASSERT_NE(bar, nullptr);
        // The handler holds the step to the attribute's later values too.
        ASSERT_EQ(set(bar, kAttrScrollStepSize, step), "");
        ASSERT_EQ(errorText(bar->setRatio(0, true, 0.2)), "");
        ASSERT_EQ(errorText(bar->setOffset(true, true, 0.4)), "");
        ASSERT_EQ(run(bar, &CScrollerBar::onScrollStart, {{"delta", 1}}), "");
        ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 190}}), "");
        clock.advance(1.0);
        ASSERT_EQ(errorText(bar->onScrollTimer()), "");
        EXPECT_DOUBLE_EQ(bar->offset, 0.4);
        EXPECT_FALSE(bar->isScrolling);
    }
}

TEST_F(ScrollerBar, TheWheelScrollsHalfAVisibleWindowPerUnit) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    CView* list = view("root.list");
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.25)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.0)), "");
    // A quarter of the list visible: clip 50 of a total 200.
    list->area->totalBox = {0, 0, 100, 200};
    list->area->clipBox = {0, 0, 100, 50};
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseWheel, {{"delta", -1}}), "");
    EXPECT_DOUBLE_EQ(bar->offset, 0.125);
    // Nothing while a drag runs.
    bar->activeZone = 0;
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseWheel, {{"delta", -1}}), "");
    EXPECT_DOUBLE_EQ(bar->offset, 0.125);
    bar->activeZone = -1;
    // A list of no length gives the wheel nothing to scroll by.
    list->area->totalBox = {0, 0, 100, 0};
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseWheel, {{"delta", -1}}), "");
    EXPECT_DOUBLE_EQ(bar->offset, 0.125);
}

TEST_F(ScrollerBar, ADoublePressSwapsTheSnapshots) {
    CScrollerBar* bar = load("is-snapshots-enabled=\"true\"");
    ASSERT_NE(bar, nullptr);
    CView* list = view("root.list");
    ASSERT_EQ(set(list, kAttrRatioY, "0.5"), "");
    ASSERT_EQ(set(list, kAttrOffsetY, "0.25"), "");
    ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 100}, {"is-double-click", 1}}), "");
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrOffsetY), 0.0);
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrRatioY), 1.0);
    ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 100}, {"is-double-click", 1}}), "");
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrOffsetY), 0.25);
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrRatioY), 0.5);
}

// Dragging the body of a non-resizeable bar moves the offset with the pointer and stops at both ends of the
// track; the cursor stays visible while the thumb shows the real window.
TEST_F(ScrollerBar, BodyDragsStopAtTheEnds) {
    CScrollerBar* bar = load();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.25)), "");
    mouseTo(105, 100);
    ASSERT_EQ(run(bar, &CScrollerBar::onMousePress, {{"x", 5}, {"y", 100}}), "");
    ASSERT_EQ(bar->activeZone, 0);
    ASSERT_EQ(dragTo(bar, 120), "");
    EXPECT_DOUBLE_EQ(bar->offset, 0.25 + 20.0 / kBarLength);
    struct TCase {
        double y;
        double offset;
    };
    // Far past the end, back by less than the overshoot, then far past the start.
    for (const TCase& c : {TCase{400, 0.5}, TCase{380, 0.5}, TCase{-300, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "pointer at y " << c.y);
        ASSERT_EQ(dragTo(bar, c.y), "");
        EXPECT_DOUBLE_EQ(bar->offset, c.offset);
        EXPECT_DOUBLE_EQ(view("root.list")->getAttrReal(kAttrOffsetY), c.offset);
    }
    EXPECT_FALSE(shared_->isCursorHidden());
    ASSERT_EQ(run(bar, &CScrollerBar::onMouseRelease, {}), "");
    EXPECT_EQ(bar->activeZone, -1);
}

// A user-interface parameter of the bar in attribute mode, 0 to 1.
std::string paramChild(const char* name) {
    return std::string("<ui:ui-param name=\"") + name +
           "\" is-simple-attr=\"true\" simple-min-value=\"0\" simple-max-value=\"1\"/>";
}

// With both parameters the bar writes its position into them and a change of either moves the view; with
// one of them (or none) nothing is written and the bar stays enabled.
TEST_F(ScrollerBar, TwoParametersMirrorThePosition) {
    CScrollerBar* bar = load("", "0.1", paramChild("ui-param-offset") + paramChild("ui-param-ratio"));
    ASSERT_NE(bar, nullptr);
    CView* list = view("root.list");
    auto* offsetParam = at<CUIParam>("root.track.bar.ui-param-offset");
    auto* ratioParam = at<CUIParam>("root.track.bar.ui-param-ratio");
    ASSERT_NE(offsetParam, nullptr);
    ASSERT_NE(ratioParam, nullptr);
    EXPECT_FALSE(bar->isDisabled);
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.25)), "");
    EXPECT_DOUBLE_EQ(ratioParam->getNormValue(0, -1).v[0], 0.5);
    EXPECT_DOUBLE_EQ(offsetParam->getNormValue(0, -1).v[0], 0.25);

    // A parameter changed from elsewhere: the view takes both values, the bar follows the view.
    ASSERT_EQ(set(offsetParam, kAttrSharedAttributeValue, "0.1"), "");
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrOffsetY), 0.1);
    EXPECT_DOUBLE_EQ(bar->offset, 0.1);
    ASSERT_EQ(set(ratioParam, kAttrSharedAttributeValue, "0.25"), "");
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrRatioY), 0.25);
    EXPECT_DOUBLE_EQ(bar->ratio, 0.25);
    EXPECT_DOUBLE_EQ(bar->offset, 0.1);

    // Only one of the two: the bar leaves it alone and stays enabled.
    bar = load("", "0.1", paramChild("ui-param-offset"));
    ASSERT_NE(bar, nullptr);
    offsetParam = at<CUIParam>("root.track.bar.ui-param-offset");
    ASSERT_NE(offsetParam, nullptr);
    ASSERT_EQ(set(offsetParam, kAttrSharedAttributeValue, "0.3"), "");
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.5)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.1)), "");
    EXPECT_DOUBLE_EQ(offsetParam->getNormValue(0, -1).v[0], 0.3);
    EXPECT_DOUBLE_EQ(bar->offset, 0.1);
    EXPECT_FALSE(bar->isDisabled);
}

} // namespace
} // namespace qel::test
