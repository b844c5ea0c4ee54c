// The product's scroll tracks ("scroller-v", "scroller-h") on a started product instance, with the
// product's fonts and art: each makes its bar on the track's axis with its scroll timer and two arrows; a
// 40-row list scrolled to its end by the arrow of its vertical track, on the real clock.
#include "ControlsProductSupport.h"
#include "Core/CConsole.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewBaseState.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/ControlsCreators.h"

#include <string>

namespace qel::test {
namespace {

constexpr int32_t kRows = 40;
constexpr const char* kTrackV = "scroller-v";
constexpr const char* kTrackH = "scroller-h";

const CCreatorEntry scrollerSuiteTable[] = {{"", nullptr, nullptr}};

class ScrollerProduct : public ControlsProductTest<scrollerSuiteTable> {
protected:
    // A scrollable list 100 units high in the product's small font, its rows from "root.values".
    CTextView* makeList() {
        EXPECT_EQ(errorText(main->setAttribute(S(kAttrWidth), S("300"), true)), "");
        EXPECT_EQ(errorText(main->setAttribute(S(kAttrHeight), S("200"), true)), "");
        add(kTagValueListManual, "values", {}, main);
        return dynamic_cast<CTextView*>(add(kTagTextView, "list",
                                            {{kAttrIsScrollable, "true"},
                                             {kAttrPlacement, "top"},
                                             {kAttrWidth, "150"},
                                             {kAttrHeight, "100"},
                                             {kAttrFontName, "shared::font.small"},
                                             {CTextView::kAttrTextSource, "^values"},
                                             {CTextView::kAttrTextSourceSingleValue, "-1"}},
                                            main));
    }
    std::string press(CObject* button, const char* event) {
        CEventParams params;
        return errorText(button->runEvent(S(event), &params));
    }
};

// Both tracks instantiate quietly: the bar on the track's axis, bound to the list and to its timer.
TEST_F(ScrollerProduct, TheTracksMakeTheirBars) {
    CConsoleCapture console;
    CTextView* list = makeList();
    ASSERT_NE(list, nullptr);
    for (const char* track : {kTrackV, kTrackH}) {
        SCOPED_TRACE(track);
        CObject* made = add(track, track, {}, list);
        ASSERT_NE(made, nullptr);
        auto* bar = dynamic_cast<CScrollerBar*>(made->findObject(S(".bar")));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->isVertical, std::string(track) == kTrackV);
        EXPECT_NE(bar->scrollTimer.resolve(), nullptr);
        EXPECT_EQ(bar->scrolledView.resolve(), list);
        for (const char* button : {".button-prev", ".button-next"})
            EXPECT_NE(made->findObject(S(button)), nullptr) << button;
    }
    EXPECT_TRUE(console.lines().empty()) << console.lines().front();
}

// Forty rows overflow the list: the track opens to 22 units, its arrows as wide, and holding its next arrow
// scrolls row by row until the last row is in view, where the offset stays at 1 - ratio with the thumb at
// the track's end; the previous arrow then steps back one row.
TEST_F(ScrollerProduct, AFortyRowListScrolledToTheEnd) {
    CTextView* list = makeList();
    ASSERT_NE(list, nullptr);
    CView* track = dynamic_cast<CView*>(add(kTrackV, kTrackV, {}, list));
    ASSERT_NE(track, nullptr);
    auto* bar = dynamic_cast<CScrollerBar*>(track->findObject(S(".bar")));
    ASSERT_NE(bar, nullptr);
    CArray<CString*> rows;
    for (int32_t i = 0; i < kRows; ++i) rows.add(S(("row " + std::to_string(i + 1)).c_str()));
    ASSERT_EQ(errorText(dynamic_cast<CValueList*>(main->findObject(S(".values")))->setValues(rows)), "");
    settle(30);
    ASSERT_EQ(errorText(main->updateLayout()), "");
    ASSERT_TRUE(runUntil([&] { return bar->ratio < 1.0; }));
    const double ratio = list->getAttrReal(kAttrRatioY);
    ASSERT_LT(ratio, 0.5);
    EXPECT_DOUBLE_EQ(bar->ratio, ratio);
    EXPECT_NE(track->stateData->activeStates.find(S(CScrollerBar::kStateShown)), nullptr);
    ASSERT_EQ(errorText(main->updateLayout()), "");
    EXPECT_DOUBLE_EQ(track->area->totalBox.width, 22.0);
    // Its arrows span the track's width at either end (a box of no width draws nothing and takes no click).
    for (const char* arrow : {".button-prev", ".button-next"}) {
        auto* button = dynamic_cast<CView*>(track->findObject(S(arrow)));
        ASSERT_TRUE(button && button->area) << arrow;
        EXPECT_DOUBLE_EQ(button->area->totalBox.width, 22.0) << arrow;
        EXPECT_DOUBLE_EQ(button->area->totalBox.height, 16.0) << arrow;
    }

    // The list sets the bar's step to one row of its visible height; the first step comes at once.
    const double step = bar->scrollStepSize;
    const double rowPixels = list->wrapper->getParagraph(1).startY - list->wrapper->getParagraph(0).startY;
    EXPECT_NEAR(step * list->area->clipBox.height, rowPixels, 1.0);
    CObject* next = track->findObject(S(".button-next"));
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(press(next, kEventMousePress), "");
    EXPECT_NEAR(bar->offset, step * ratio, 1e-12);
    EXPECT_TRUE(runUntil([&] { return bar->offset >= 1.0 - ratio; }));
    settle(100);
    EXPECT_DOUBLE_EQ(bar->offset, 1.0 - ratio);
    EXPECT_DOUBLE_EQ(list->getAttrReal(kAttrOffsetY), 1.0 - ratio);
    EXPECT_DOUBLE_EQ(bar->thumbStart + bar->thumbSize, 1.0);
    // The last row ends inside the visible window of the text.
    double w = 0.0, h = 0.0;
    list->wrapper->getTextSize(&w, &h);
    const TParagraph& last = list->wrapper->getParagraph(kRows - 1);
    EXPECT_GE(last.startY, (1.0 - ratio) * h - 1.0);
    EXPECT_LE(last.startY + last.height, h + 1.0);
    ASSERT_EQ(press(next, kEventMouseRelease), "");
    EXPECT_FALSE(bar->isScrolling);

    CObject* prev = track->findObject(S(".button-prev"));
    ASSERT_NE(prev, nullptr);
    ASSERT_EQ(press(prev, kEventMousePress), "");
    EXPECT_NEAR(bar->offset, 1.0 - ratio - step * ratio, 1e-12);
    ASSERT_EQ(press(prev, kEventMouseRelease), "");
}

} // namespace
} // namespace qel::test
