// The text view's size side: the content size it writes, the scroll ratios, offsets and step of a
// scrollable view, keeping a paragraph in view, the wheel, and the tab group when a view goes.
#include "TextViewInputSupport.h"

#include <cmath>

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

// A scrollable list of the value list "root.values", 100 pixels high at scale 1.
constexpr const char* kScrollList =
    "is-scrollable=\"true\" width=\"150\" height=\"100\" text-source=\"^.values\" "
    "text-source-single-value=\"-1\" ";
// The tests fill this list as "root.values", the list that kScrollList's "^.values" resolves to,
// so each value becomes one paragraph of the view.
constexpr const char* kValues = "<ui:value-list-manual name=\"values\"/>";
// A vertical scroller with its bar.
constexpr const char* kScroller = "<ui:view name=\"scroller-v\"><test:wheel-bar name=\"bar\"/></ui:view>";

class TextViewScroll : public TextViewInputTest {
protected:
    // One-glyph rows stay well inside the 150 pixel width and never wrap, so the text height
    // depends on the row count alone.
    static Texts rows(int32_t n) { return Texts(size_t(n), "x"); }
    // The height is in window pixels and leaves out the padding; a test that needs the whole
    // content adds padTop and padBottom itself.
    static double textHeight(CTextView* tv) {
        double w = 0.0, h = 0.0;
        tv->wrapper->getTextSize(&w, &h);
        return h;
    }
    // The visible part of content pixels in a visible length, as a ratio: whole above 0.99.
    static double ratioOf(double visible, double content) {
        // Content of one pixel or less skips the division, which also covers zero. Otherwise 100
        // of 200 pixels gives 0.5, while 100 of 101 gives 0.9901 and becomes 1.
        const double r = content > 1.0 ? std::clamp(visible / content, 0.0, 1.0) : 1.0;
        return r > 0.99 ? 1.0 : r;
    }
};

TEST_F(TextViewScroll, TheCompactWidthLeavesRoomForTheCaretWhenEditable) {
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "editable");
        CTextView* tv = loadView(std::string("title=\"abcdefghij\" is-read-only=\"") +
                                 (readOnly ? "true" : "false") + "\"");
        ASSERT_NE(tv, nullptr);
        // The scale changes after loading, so the sizes below also show that the wrapper follows a
        // new total scale.
        setScale(2.0);
        double width = 0.0, height = 0.0;
        tv->wrapper->getTextSize(&width, &height);
        // Ten glyphs of 10 stored pixels at their own scale 2, at total scale 2.
        ASSERT_DOUBLE_EQ(width, 100.0);
        ASSERT_EQ(errorText(tv->updateContentSize()), "");
        // The attribute is in units, so 100 window pixels at scale 2 give 50. The editable view
        // gets one unit more for the caret.
        EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrCompactWidth), readOnly ? 50.0 : 51.0);
        // The height is rounded up to a whole window pixel before it is divided by the scale, so a
        // half unit can remain.
        EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrCompactHeight), std::ceil(height) / 2.0);
        dropViews();
    }
}

TEST_F(TextViewScroll, RatiosFollowTheContentAndOffsetsStayInRange) {
    struct Case {
        const char* attrs;
        int32_t rows;
        // Kept as text because it is set as an attribute; the expectation parses the same string.
        const char* offsetBefore;
        double ratio; // the expected visible ratio of the 100 visible pixels
    };
    // Rows are 7 pixels: 14 rows fit, 3 more pixels of border make 101 (0.990: whole), 28 rows and 4
    // pixels of border make 200.
    for (const Case& c : {Case{"", 14, "0", 1.0}, Case{"inner-border=\"t3\"", 14, "0", 1.0},
                          Case{"inner-border=\"t2 b2\"", 28, "0.8", 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.attrs << " " << c.rows << " rows");
        CTextView* tv = loadView(std::string(kScrollList) + c.attrs, "", kValues);
        ASSERT_NE(tv, nullptr);
        // The offset is set before the rows arrive, so the content update has to pull it back into
        // range: 0.8 with ratio 0.5 must end at 1 - 0.5 = 0.5.
        ASSERT_EQ(set(tv, kAttrOffsetY, c.offsetBefore), "");
        setValues("root.values", rows(c.rows));
        const double content = std::round(textHeight(tv) + tv->wrapper->padTop + tv->wrapper->padBottom);
        // Checks the test's own setup first: 14 rows give 98 pixels and 28 rows give 196, plus the
        // border. If the row height changed, this would fail before the view is judged.
        ASSERT_DOUBLE_EQ(ratioOf(100.0, content), c.ratio);
        EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrRatioY), c.ratio);
        EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrOffsetY), std::min(std::stod(c.offsetBefore), 1.0 - c.ratio));
        dropViews();
    }

    // A content of at most one pixel counts as visible whole, however narrow the view.
    CTextView* tv = loadView("is-scrollable=\"true\" width=\"10\" scroller-width=\"9.5\" height=\"100\" "
                             "inner-border=\"l1\" title=\"\"");
    ASSERT_NE(tv, nullptr);
    layOut();
    ASSERT_EQ(errorText(tv->updateContentSize()), "");
    // The scroller leaves 10 - 9.5 = 0.5 pixels visible, so a plain quotient against the one pixel
    // border would come out below 1.
    ASSERT_LT(tv->area->value(kSlotWidth) - tv->area->value(kSlotScrollerWidth), 1.0);
    EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrRatioX), 1.0);
}

TEST_F(TextViewScroll, OneWheelStepScrollsOneLine) {
    // The metrics must be in place before the view loads, because this call deletes the fonts it
    // replaces.
    setFontMetrics(9.6, 2.2, 12.0);
    CTextView* tv = loadView(std::string(kScrollList) + "line-height-modifier=\"1\"", kScroller, kValues);
    ASSERT_NE(tv, nullptr);
    setValues("root.values", rows(3));
    ASSERT_NE(tv->findScrollerBar(), nullptr);
    // ceil(9.6 + 2.2) = 12, plus twice 0.5 rounded away from zero.
    EXPECT_DOUBLE_EQ(at<CView>("root.tv.scroller-v.bar")->getAttrReal(kAttrScrollStepSize), 14.0 / 100.0);
}

TEST_F(TextViewScroll, AKeptParagraphIsCentredOrTheEndIsShown) {
    CTextView* tv = loadView(kScrollList, "", kValues);
    ASSERT_NE(tv, nullptr);
    setValues("root.values", rows(20));
    const double h = textHeight(tv);
    const double ratio = tv->getAttrReal(kAttrRatioY);
    ASSERT_DOUBLE_EQ(ratio, 100.0 / h);
    struct Case {
        // Paragraph index to keep; 25 lies past the 20 rows and must lead to the end of the text.
        int32_t kept;
        bool onlyBelowTop;
        double offset;
    };
    const TParagraph& p10 = tv->wrapper->getParagraph(10);
    const double top = p10.startY, bottom = tv->wrapper->getParagraph(11).startY;
    // With 7 pixel rows the text is 140 high and the largest offset is 1 - 100/140 = 0.286.
    // Paragraph 10 spans 70 to 77, so centring gives (73.5 - 50) / 140 = 0.168. Centring paragraph
    // 0 would give a negative offset and paragraph 19 would give 0.618, so these stop at 0 and at
    // the end.
    for (const Case& c : {Case{10, false, ((top + bottom) * 0.5 - 50.0) / h}, Case{25, true, 1.0 - ratio},
                          Case{0, true, 0.3}, Case{0, false, 0.0}, Case{19, false, 1.0 - ratio}}) {
        SCOPED_TRACE(testing::Message() << "kept " << c.kept << (c.onlyBelowTop ? " below the top" : ""));
        // Each case starts from 0.3, which no centring or end position here yields, so a result of
        // 0.3 proves that the call left the offset alone.
        ASSERT_EQ(set(tv, kAttrOffsetY, "0.3"), "");
        tv->keepInViewParagraph = c.kept;
        ASSERT_EQ(errorText(tv->scrollToParagraph(c.onlyBelowTop)), "");
        EXPECT_NEAR(tv->getAttrReal(kAttrOffsetY), c.offset, 1e-12);
    }

    // Without a text height (no font yet) the top, not a quotient of nothing.
    setFontMetrics(0.0, 0.0, 0.0);
    // The old fonts were deleted with the metrics change, so the wrapper is given the font object
    // again and must rewrap before its height can drop to zero.
    ASSERT_EQ(errorText(tv->wrapper->setFontObject(fontObject)), "");
    tv->wrapper->requestRewrap();
    ASSERT_DOUBLE_EQ(textHeight(tv), 0.0);
    tv->keepInViewParagraph = 0;
    ASSERT_EQ(errorText(tv->scrollToParagraph(false)), "");
    EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrOffsetY), 0.0);
}

TEST_F(TextViewScroll, TheSelectedParagraphIsKeptInViewForASecond) {
    CTextView* tv = loadView(std::string(kScrollList) + "is-paragraph-selectable=\"true\"", "", kValues);
    ASSERT_NE(tv, nullptr);
    // The clock is set before the selection is scrolled to, since the deadline checked below is
    // this time plus one second.
    setTime(5.0);
    setValues("root.values", rows(20));
    ASSERT_TRUE(tv->wrapper->setSelectedParagraph(15));
    tv->scrollToSelectedParagraph();
    EXPECT_EQ(tv->keepInViewParagraph, 15);
    EXPECT_DOUBLE_EQ(tv->keepInViewUntil, 6.0);

    // Content-size updates within the second bring it back into view; later ones leave the offset.
    ASSERT_EQ(set(tv, kAttrOffsetY, "0"), "");
    ASSERT_EQ(errorText(tv->updateContentSize()), "");
    // Centring paragraph 15 would pass the end of the text, so the exact offset is the clamped
    // one; the test only needs it to have left 0.
    const double kept = tv->getAttrReal(kAttrOffsetY);
    EXPECT_GT(kept, 0.0);
    // Past the deadline of 6.0, so the same update must now leave the offset at 0.
    setTime(6.5);
    ASSERT_EQ(set(tv, kAttrOffsetY, "0"), "");
    ASSERT_EQ(errorText(tv->updateContentSize()), "");
    EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrOffsetY), 0.0);
}

TEST_F(TextViewScroll, TheWheelEndsTheEditAndScrollsOnlyAScrollableView) {
    for (const bool scrollable : {false, true}) {
        SCOPED_TRACE(scrollable ? "scrollable" : "plain");
        // The event log outlives the views, so the first pass's entries would otherwise count in
        // the second.
        received().clear();
        CTextView* tv = loadView(std::string("title=\"t\" height=\"50\" is-scrollable=\"") +
                                     (scrollable ? "true" : "false") + "\"",
                                 kScroller);
        ASSERT_NE(tv, nullptr);
        // Focus comes first so that the wheel has an edit to end; the lost focus is expected in
        // both passes, and before the bar's event.
        ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
        ASSERT_EQ(pointer(tv, kEventMouseWheel, 1.0, 1.0), "");
        Texts expected{"window:focus-lost"};
        if (scrollable) expected.push_back("bar:mouse-wheel");
        EXPECT_EQ(receivedNames(), expected);
        dropViews();
    }
}

TEST_F(TextViewScroll, AViewLeavingTheTreeLeavesItsTabGroupOnce) {
    CTextView* tv = loadView("title=\"t\" tab-group=\"g\" value-list-manual-tag=\"ui:value-list-manual\"");
    ASSERT_NE(tv, nullptr);
    auto* list = at<CValueList>("root.tab-group-value-list-g");
    ASSERT_NE(list, nullptr);
    CArray<CString*> names;
    // The view's name is entered twice around another one, so the test can tell removing one entry
    // from removing all matches.
    for (const char* name : {"root.tv", "root.other", "root.tv"}) names.add(S(name));
    ASSERT_EQ(errorText(list->setValues(names)), "");
    tv->destroy();
    ASSERT_EQ(list->getItemCount(), 2);
    // The first match is the one removed, so the later duplicate remains behind "root.other".
    EXPECT_EQ(list->getEntry(0).toStdString(), "root.other");
    EXPECT_EQ(list->getEntry(1).toStdString(), "root.tv");
}

TEST_F(TextViewScroll, AViewGoesWithAnOpenEditBoxAndARunningDelayTimer) {
    CTextView* tv = loadView("title=\"t\"");
    ASSERT_NE(tv, nullptr);
    // The edit box, its readout and the timer are built by hand, with the view's fields and
    // listeners set to match, so no real edit has to be started.
    CObject* box = nullptr;
    ASSERT_EQ(errorText(tv->addChild(&box, S("core:object"), S("temp-editbox"), true)), "");
    runPhasesOf(box);
    CObject* readout = nullptr;
    ASSERT_EQ(errorText(box->addChild(&readout, S("core:object"), S("readout"), true)), "");
    runPhasesOf(readout);
    tv->listenObject(readout->getFullName(), S(kEventEditboxTextChanged), S(kEventEditboxTextChanged));
    tv->editBoxName = box->getFullName();
    tv->editedParagraph = 0;
    CObject* timer = nullptr;
    ASSERT_EQ(errorText(tv->createChild(timer, S(kTagIntervalTimer), S(CTextView::kEditboxTimerName), false,
                                        nullptr)),
              "");
    tv->editDelayTimer = timer;
    tv->listenObject(timer->getFullName(), S(kEventIntervalTick), S(CTextView::kEventEditboxTimer));
    dropViews();
    // Runs work still queued after the views are dropped, so a late callback into the destroyed
    // view would surface within this test.
    loop.runPending();
    EXPECT_EQ(root->findObject(S("root")), nullptr);
}

} // namespace
} // namespace qel::test
