// The scroller bar's cursor in a headless window (at (0, 0), pixel scale 1, so window pixels are global
// points): a drag of a thumb held at its 40-unit minimum hides the cursor, pins it back while the pointer
// leaves the bar along its axis, and the release shows it over the centre of the dragged body.
#include "UI/Controls/CScrollerBar.h"
#include "UI/ControlsCreators.h"
#include "WindowLifeSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::test {
namespace {

constexpr double kScrollerLength = 200.0;
constexpr double kScrollerWidth = 22.0;

class ScrollerBarWindow : public WindowLife {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        WindowLife::SetUp();
        tree.system.setScreens({plat::Screen{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0}});
    }
    // The pointer at (x, y) of the window, then the bar's handler with the same point.
    std::string pointer(CScrollerBar* bar, CError* (CScrollerBar::*handler)(CEventParams*), double x,
                        double y) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamY)->value.setReal(y);
        data->getHIDInfo()->updateFromEvent(&params, false);
        return errorText((bar->*handler)(&params));
    }
};

TEST_F(ScrollerBarWindow, AMinimumThumbDragShowsTheCursorAtTheBodysCentreOnRelease) {
    load(kDefaultSettings,
         R"(<ui:view name="list" is-scrollable="true"/>
            <ui:view name="track" scrolled-view="^list" has-view-states="true">
              <ui:view-state name="open" state-name="shown" state-attrs="width" width="22"/>
              <ui:scroller-bar name="bar" is-vertical="true" scroll-step-size="0.1"/>
            </ui:view>)");
    auto* bar = tree.at<CScrollerBar>("ui.main.track.bar");
    ASSERT_NE(bar, nullptr);
    // The bar's box at the window's top left, as the layout would hand it over.
    const TAreaRect box{0, 0, kScrollerWidth, kScrollerLength};
    bar->area->totalBox = box;
    bar->area->clipBox = box;
    ASSERT_EQ(errorText(bar->handleViewAreaUpdate(box, box)), "");
    ASSERT_EQ(errorText(bar->setRatio(0, true, 0.1)), "");
    ASSERT_EQ(errorText(bar->setOffset(true, true, 0.0)), "");
    // 40 units of a 200-pixel track.
    ASSERT_DOUBLE_EQ(bar->zones[0].h, 40.0);

    ASSERT_EQ(pointer(bar, &CScrollerBar::onMousePress, 11, 20), "");
    ASSERT_EQ(bar->activeZone, 0);
    ASSERT_EQ(pointer(bar, &CScrollerBar::onMouseMove, 11, 60), "");
    EXPECT_TRUE(data->isCursorHidden());
    EXPECT_TRUE(tree.system.cursorHidden());
    // Past the bar's end: the thumb stops at the end, the cursor is pinned back to the drag's start.
    const size_t warpsBefore = tree.system.warps().size();
    ASSERT_EQ(pointer(bar, &CScrollerBar::onMouseMove, 11, 400), "");
    EXPECT_DOUBLE_EQ(bar->offset, 0.9);
    ASSERT_GT(tree.system.warps().size(), warpsBefore);
    EXPECT_EQ(tree.system.warps().back(), (plat::Point{11, 20}));

    ASSERT_EQ(pointer(bar, &CScrollerBar::onMouseRelease, 11, 20), "");
    EXPECT_FALSE(data->isCursorHidden());
    EXPECT_FALSE(tree.system.cursorHidden());
    // The body now fills the last 40 pixels of the track: its centre is (11, 180).
    EXPECT_NEAR(tree.system.warps().back().x, 11.0, 1e-9);
    EXPECT_NEAR(tree.system.warps().back().y, 180.0, 1e-9);
}

} // namespace
} // namespace qel::test
