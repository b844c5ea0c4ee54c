// The text view's drawing side: the height that follows the text, the engine's padding and widths from
// the layout, the decorations (hover, selection, caret, removal glyph), the draw list of the visible
// lines, and tiles drawn from it.
#include "TextViewTestSupport.h"

#include <cmath>

namespace qel::test {
namespace {

class TextViewDraw : public TextViewTest {
protected:
    // The window's pixels as they are now (200 x 100).
    void keepPixels(CLinearBitmap& plain) {
        ASSERT_EQ(errorText(plain.setSize(200, 100, false)), "");
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x) plain.row(y)[x] = pixel(x, y);
    }
    // Characters `from` to `to` of the first paragraph marked, and the caret shown before character `caret`.
    static void mark(CTextView* tv, int32_t from, int32_t to, int32_t caret) {
        TTextPos start, end;
        tv->wrapper->setCaretPos(0, from, start, false, true, false);
        tv->wrapper->setCaretPos(0, to, end, false, true, false);
        tv->wrapper->selAnchor = start;
        tv->wrapper->extendSelectionTo(end);
        tv->wrapper->setCaretPos(0, caret, tv->wrapper->caret, false, true, false);
        tv->wrapper->caretVisible = true;
        tv->updateTextDecorations();
    }
};

// The XOR pattern of selections and the caret as a pixel.
constexpr uint32_t kXorPixel = 0xFF40FFFFu;

TEST_F(TextViewDraw, AHeightLimitFollowsTheTextUntilItIsFarExceeded) {
    CTextView* tv = loadTextView("max-text-height=\"20\" title=\"-\"");
    ASSERT_NE(tv, nullptr);
    // Lines are ceil(ascent x 0.9998 + descent) units high: 10 with 7 and 3, 9 with 6 and 3.
    struct Case {
        double ascent;
        const char* title;
        double textHeight, viewHeight;
    };
    for (const Case& c : {Case{7.0, "a", 10.0, 10.3}, Case{7.0, "a[BR]b[BR]c", 30.0, 20.0},
                          Case{6.0, "x[BR]y[BR]z", 27.0, 27.3}}) {
        SCOPED_TRACE(c.title);
        setFontMetrics(c.ascent, 3.0, 10.0);
        ASSERT_EQ(errorText(tv->wrapper->setFontObject(fontObject)), "");
        ASSERT_EQ(set(tv, kAttrTitle, c.title), "");
        // The layout hands the boxes over again.
        place(tv, tv->area->totalBox, tv->area->clipBox);
        double width = 0.0, height = 0.0;
        tv->wrapper->getTextSize(&width, &height);
        EXPECT_DOUBLE_EQ(height, c.textHeight);
        EXPECT_DOUBLE_EQ(tv->getAttrReal(kAttrHeight), c.viewHeight);
    }
}

TEST_F(TextViewDraw, TheLayoutGivesTheEngineItsPaddingAndSizes) {
    CTextView* tv = loadTextView("title=\"a\" inner-border=\"l3 t4 r5 b6\" height=\"40\"");
    ASSERT_NE(tv, nullptr);
    setScale(2.0);
    EXPECT_DOUBLE_EQ(tv->wrapper->padLeft, 6.0);
    EXPECT_DOUBLE_EQ(tv->wrapper->padTop, 8.0);
    EXPECT_DOUBLE_EQ(tv->wrapper->padRight, 10.0);
    EXPECT_DOUBLE_EQ(tv->wrapper->padBottom, 12.0);
    EXPECT_DOUBLE_EQ(tv->wrapper->wrapWidth, tv->area->totalBox.width);
    EXPECT_DOUBLE_EQ(tv->wrapper->availableHeight, tv->area->totalBox.height);
    EXPECT_DOUBLE_EQ(tv->area->totalBox.height, 80.0);
}

TEST_F(TextViewDraw, SelectedAndHoveredRowsAreFilledAndTheSelectedTextTakesItsColour) {
    CTextView* tv = loadTextView(
        "is-paragraph-selectable=\"true\" text-color=\"Text\" paragraph-select-color=\"Select\" "
        "paragraph-select-text-color=\"SelectText\" paragraph-hover-color=\"Hover\" selected-paragraph=\"1\" "
        "height=\"60\"",
        "<ui:textview-p name=\"p\" content=\"aa\"/><ui:textview-p name=\"p\" content=\"bb\"/>"
        "<ui:textview-p name=\"p\" content=\"cc\"/>");
    ASSERT_NE(tv, nullptr);
    tv->wrapper->hoverParagraph = 2;
    tv->updateTextDecorations();
    ASSERT_TRUE(prepare(tv));
    drawWindow(tv);
    const TParagraph& second = tv->wrapper->getParagraph(1);
    const TParagraph& third = tv->wrapper->getParagraph(2);
    // Right of the text: the row fills at full strength.
    const int32_t selectedY = int32_t(second.startY + second.height / 2);
    const int32_t hoveredY = int32_t(third.startY + third.height / 2);
    EXPECT_EQ(pixel(150, selectedY), rampPixel(colour("PanelSelect"), 255));
    EXPECT_EQ(pixel(150, hoveredY), rampPixel(colour("PanelHover"), 255));
    EXPECT_EQ(pixel(150, int32_t(tv->wrapper->getParagraph(0).height / 2)), kTextBackground);
    // The glyph rows: the selected paragraph's glyphs take the selected text colour, the others the text
    // colour (the glyphs are opaque and tinted at their full value).
    const TTextDrawRow* selectedRow = nullptr;
    const TTextDrawRow* otherRow = nullptr;
    for (int32_t r = 0; r < tv->drawRowCount; ++r) {
        const TTextDrawRow& row = tv->drawList[size_t(r)];
        if (row.y == second.startY) selectedRow = &row;
        if (row.y == 0.0) otherRow = &row;
    }
    ASSERT_NE(selectedRow, nullptr);
    ASSERT_NE(otherRow, nullptr);
    ASSERT_GT(selectedRow->runCount, 0);
    ASSERT_GT(otherRow->runCount, 0);
    EXPECT_EQ(selectedRow->runs[0].blits[0]->colour, colour("PanelSelectText"));
    EXPECT_EQ(otherRow->runs[0].blits[0]->colour, colour("PanelText"));
    EXPECT_NE(pixel(selectedRow->runs[0].px + 1, selectedRow->runs[0].py + 1),
              rampPixel(colour("PanelSelect"), 255));
}

// While an edit box is open over a paragraph, the view leaves that paragraph's text to the box: the old
// name showing beside the typed one would read as one name. It comes back when the box closes.
TEST_F(TextViewDraw, TheParagraphAnEditBoxEditsIsLeftToTheBox) {
    CTextView* tv = loadTextView("is-paragraph-selectable=\"true\" selected-paragraph=\"1\" height=\"60\"",
                                 "<ui:textview-p name=\"p\" content=\"aa\"/><ui:textview-p name=\"p\" "
                                 "content=\"Default\"/><ui:textview-p name=\"p\" content=\"cc\"/>");
    ASSERT_NE(tv, nullptr);
    auto runsOfRows = [&] {
        std::vector<int32_t> runs;
        for (int32_t r = 0; r < tv->drawRowCount; ++r) runs.push_back(tv->drawList[size_t(r)].runCount);
        return runs;
    };
    ASSERT_TRUE(prepare(tv));
    const std::vector<int32_t> closed = runsOfRows();
    ASSERT_EQ(closed, (std::vector<int32_t>{2, 7, 2}));
    tv->editedParagraph = 1;
    tv->editBoxName = S("root.tv.temp-editbox");
    prepare(tv);
    EXPECT_EQ(runsOfRows(), (std::vector<int32_t>{2, 0, 2}));
    tv->editedParagraph = -1;
    tv->editBoxName = CString();
    prepare(tv);
    EXPECT_EQ(runsOfRows(), closed);
}

TEST_F(TextViewDraw, ADisabledAncestorLeavesTheSelectedRowUnfilled) {
    CTextView* tv = loadTextView(
        "is-paragraph-selectable=\"true\" paragraph-select-color=\"Select\" title=\"x\" height=\"30\"");
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(tv->wrapper->selectedParagraph, 0);
    const int32_t y = int32_t(tv->wrapper->getParagraph(0).height / 2);
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "drawn disabled" : "enabled");
        ASSERT_TRUE(prepare(tv, disabled));
        drawWindow(tv);
        EXPECT_EQ(pixel(150, y), disabled ? kTextBackground : rampPixel(colour("PanelSelect"), 255));
    }
}

TEST_F(TextViewDraw, AHoveredSelectedRowHasNoHoverAreaAndCarriesTheRemovalGlyph) {
    CTextView* tv = loadTextView(
        "is-paragraph-selectable=\"true\" is-paragraph-hoverable=\"true\" is-paragraph-removable=\"true\" "
        "remove-paragraph-image-set=\"shared::is.button\" remove-paragraph-glyph=\"Remove\" "
        "paragraph-hover-color=\"Hover\" selected-paragraph=\"1\" height=\"60\"",
        "<ui:textview-p name=\"p\" content=\"aa\"/><ui:textview-p name=\"p\" content=\"bb\"/>");
    ASSERT_NE(tv, nullptr);
    setScale(2.0);
    tv->wrapper->hoverParagraph = 1;
    tv->updateTextDecorations();
    EXPECT_EQ(tv->drawArea(tv->hoverDrawArea)->pixelRect.h, 0);
    ASSERT_TRUE(prepare(tv));
    const TParagraph& p = tv->wrapper->getParagraph(1);
    const TRectI row = tv->drawArea(tv->decorationDrawAreas[0])->pixelRect;
    // Glyph 6 x 4 stored pixels at scale 1, drawn at total scale 2; 4 units from the row's right edge.
    const int32_t w = 12, h = 8;
    const double y =
        (std::trunc(p.height) - h) * 0.5 + std::trunc(p.startY + std::round(tv->area->totalBox.y));
    EXPECT_EQ(tv->removeGlyphRect[0], row.x + row.w - w - 8);
    EXPECT_EQ(tv->removeGlyphRect[1], edgeToPixel(y));
    EXPECT_EQ(tv->removeGlyphRect[2], w);
    EXPECT_EQ(tv->removeGlyphRect[3], h);
    EXPECT_GE(tv->removeGlyphRect[1], row.y);
    EXPECT_LE(tv->removeGlyphRect[1] + h, row.y + row.h);

    // No hovered paragraph: no glyph.
    tv->wrapper->hoverParagraph = -1;
    ASSERT_TRUE(prepare(tv));
    EXPECT_EQ(tv->removeGlyphRect[2], 0);
}

TEST_F(TextViewDraw, SelectionAndCaretInvertWhatIsBelowThem) {
    CTextView* tv = loadTextView("title=\"abc def\" height=\"30\"");
    ASSERT_NE(tv, nullptr);
    ASSERT_TRUE(prepare(tv));
    drawWindow(tv);
    // The pixels without selection or caret.
    CLinearBitmap plain;
    ASSERT_NO_FATAL_FAILURE(keepPixels(plain));

    // Characters 1 to 3 selected and the caret after character 5.
    mark(tv, 1, 3, 5);
    EXPECT_TRUE(tv->decorationsPresent);
    const TTextLine* line = tv->wrapper->lineOfPos(tv->wrapper->caret);
    ASSERT_NE(line, nullptr);
    const TRectI caret = tv->drawArea(tv->caretDrawArea)->pixelRect;
    EXPECT_EQ(caret.x, edgeToPixel(tv->wrapper->caret.x));
    EXPECT_EQ(caret.w, edgeToPixel(tv->wrapper->caret.x + 2.0) - caret.x);
    EXPECT_EQ(caret.h, edgeToPixel(line->y + line->height) - edgeToPixel(line->y));

    ASSERT_TRUE(prepare(tv));
    drawWindow(tv);
    const TRectI selection = tv->drawArea(tv->decorationDrawAreas[1])->clippedRect;
    ASSERT_GT(selection.w, 0);
    auto inside = [](const TRectI& r, int32_t x, int32_t y) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
    };
    int32_t inverted = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            const bool xored = inside(selection, x, y) != inside(caret, x, y);
            const uint32_t expected = xored ? plain.row(y)[x] ^ kXorPixel : plain.row(y)[x];
            if (pixel(x, y) != expected) {
                ADD_FAILURE() << "pixel " << x << ", " << y;
                return;
            }
            inverted += xored;
        }
    EXPECT_GT(inverted, 0);
}

// With "mark-inset" the marking stays that far inside the box of the view around the text view (an edit
// box's frame, whose outline keeps its colour): here 4 units inside the 200 x 100 window, so the marked
// first line loses its top 4 rows and the caret at the text's start its left 4 columns.
TEST_F(TextViewDraw, TheMarkingStaysTheInsetInsideTheViewAroundIt) {
    CTextView* tv = loadTextView("title=\"abc def\" height=\"30\" mark-inset=\"4\"");
    ASSERT_NE(tv, nullptr);
    ASSERT_TRUE(prepare(tv));
    drawWindow(tv);
    CLinearBitmap plain;
    ASSERT_NO_FATAL_FAILURE(keepPixels(plain));

    // Characters 4 to 7 marked, the caret before the first.
    mark(tv, 4, 7, 0);
    ASSERT_TRUE(prepare(tv));
    drawWindow(tv);
    const TRectI selection = tv->drawArea(tv->decorationDrawAreas[1])->clippedRect;
    const TRectI caret = tv->drawArea(tv->caretDrawArea)->clippedRect;
    ASSERT_TRUE(selection.w > 0 && selection.y == 0 && caret.x == 0);
    const TRectI marked{4, 4, 192, 92};
    auto inside = [](const TRectI& r, int32_t x, int32_t y) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
    };
    int32_t inverted = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            const bool xored = inside(marked, x, y) && inside(selection, x, y) != inside(caret, x, y);
            const uint32_t expected = xored ? plain.row(y)[x] ^ kXorPixel : plain.row(y)[x];
            if (pixel(x, y) != expected) {
                ADD_FAILURE() << "pixel " << x << ", " << y;
                return;
            }
            inverted += xored;
        }
    EXPECT_GT(inverted, 0);
}

TEST_F(TextViewDraw, ASeparatorRowIsDrawnInATileRightOfItsImageStart) {
    CTextView* tv =
        loadTextView("height=\"40\"", "<ui:textview-p name=\"p\" content=\"[IMG=is.button#HR:Action]\"/>");
    ASSERT_NE(tv, nullptr);
    ASSERT_TRUE(prepare(tv));
    ASSERT_GE(tv->drawRowCount, 1);
    const TTextDrawRow& row = tv->drawList[0];
    ASSERT_TRUE(row.hasSeparator);
    ASSERT_EQ(row.runCount, 1);
    // The separator advances nothing; its 40-pixel image still reaches into a tile that starts right of it.
    EXPECT_EQ(row.runs[0].right, row.runs[0].x);
    drawWindow(tv);
    const int32_t x = int32_t(row.runs[0].right) + 20, y = row.runs[0].py + 1;
    const uint32_t whole = pixel(x, y);
    ASSERT_NE(whole, kTextBackground);
    TTestTile right(int32_t(row.runs[0].right) + 10, 0, 50, 40, kTextBackground);
    drawViewInTile(tv, right.tile);
    EXPECT_EQ(right.at(x, y), whole);
}

TEST_F(TextViewDraw, OnlyTheVisibleLinesGetDrawRows) {
    std::string children;
    for (int32_t i = 0; i < 200; ++i)
        children += "<ui:textview-p name=\"p\" content=\"row " + std::to_string(i) + "\"/>";
    CTextView* tv = loadTextView("height=\"100\"", children);
    ASSERT_NE(tv, nullptr);
    tv->wrapper->layout();
    const auto& index = tv->wrapper->lineIndex;
    ASSERT_EQ(index.size(), 200u);
    const double top = index[0].first, sixteen = index[16].first - index[0].first;
    const double rowHeight = index[1].first - index[0].first;
    const double height = index[199].first + rowHeight;
    struct Case {
        double scrolled;
        int32_t rows;
    };
    for (const Case& c : {Case{0.0, 16}, Case{rowHeight / 2, 17}}) {
        SCOPED_TRACE(testing::Message() << "scrolled by " << c.scrolled);
        place(tv, TAreaRect{0, top - c.scrolled, 200, height}, TAreaRect{0, 0, 200, sixteen});
        ASSERT_TRUE(prepare(tv));
        EXPECT_EQ(tv->drawRowCount, c.rows);
        EXPECT_EQ(tv->drawList[0].y, index[0].first);
    }
}

TEST_F(TextViewDraw, SubListRowsShowTheArrowAndDisabledRowsTheirOpacity) {
    CTextView* tv = loadTextView("text-source=\"^.dyn\" dynamic-list-parent-id=\"-1\" text-color=\"Text\" "
                                 "disabled-paragraph-opacity=\"0.5\" height=\"60\"",
                                 "", "<test:dynlist name=\"dyn\"/>");
    ASSERT_NE(tv, nullptr);
    auto* list = at<CTestDynList>("root.dyn");
    list->lists[0] = {"a", "b", "c"};
    list->subLists[{0, 1}] = 7;
    list->disabled = {{0, 2}};
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    ASSERT_NE(tv->subListArrow, nullptr);
    ASSERT_TRUE(prepare(tv));
    ASSERT_EQ(tv->drawRowCount, 3);
    for (int32_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        const TTextDrawRow& row = tv->drawList[size_t(r)];
        EXPECT_EQ(row.showArrow, r == 1);
        ASSERT_GT(row.runCount, 0);
        EXPECT_DOUBLE_EQ(row.runs[0].blits[0]->opacity, r == 2 ? 0.5 : 1.0);
    }
    // The arrow sits at the right edge, centred on its line, in the row's text colour.
    const TTextDrawRow& row = tv->drawList[1];
    const TTextLine& line = *tv->wrapper->lineIndex[1].second;
    const TAreaRect& box = tv->area->totalBox;
    EXPECT_EQ(row.arrowX, edgeToPixel(box.x + box.width - kArrowWidth));
    EXPECT_EQ(row.arrowY, edgeToPixel((line.height - kArrowHeight) * 0.5 + line.y + std::round(box.y) +
                                      line.imageBaseShift));
    ASSERT_NE(row.arrowBlit, nullptr);
    EXPECT_EQ(row.arrowBlit->colour, colour("PanelText"));
    drawWindow(tv);
    EXPECT_NE(pixel(row.arrowX + 1, row.arrowY + 1), kTextBackground);
    EXPECT_EQ(pixel(row.arrowX - 1, row.arrowY + 1), kTextBackground);
}

} // namespace
} // namespace qel::test
