// Drawing of views on trees from inline documents, drawn headless as the window renderer draws: the
// pixel rule of draw areas, the layout's areas 0 and 1 with the opaque rectangle, control areas; image
// item sizes and alignment, layer lists with their colours, opacities and scaled copies, repeated
// drawing across tile edges, fills and lines; and the tile drawing with opacity, cross-fade passes
// carrying their colour state and range name, the debug pattern, and a colour table that drawing never
// writes. Expected pixels come from the blend formulas and the ramps' entries.
#include "Core/CConsole.h"
#include "Other/CImageLayer.h"
#include "UI/CViewBaseState.h"
#include "UI/CWindowSharedData.h"
#include "ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Opaque, with three different colour bytes. Red is the lowest byte, as imagePixel builds its
// pixels, so this is red 0x60, green 0x40, blue 0x20. A swapped channel or an undrawn pixel
// therefore shows up in a comparison.
constexpr uint32_t kBackground = 0xFF204060u;

// Uses EXPECT, so one wrong field does not hide the other three. A failure is reported at the
// lines in here, which is why the table-driven callers set a SCOPED_TRACE to tell their cases
// apart.
void expectRect(const TRectI& r, int32_t x, int32_t y, int32_t w, int32_t h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

// --- Draw areas ------------------------------------------------------------------------------------

TEST(ViewDrawPixelRule, PixelRuleRoundsEachEdgeToAHundredTwentyEighthThenToAPixel) {
    struct TCase {
        const char* what;
        TRectD in;
        TRectI out;
    };
    // Both edges go through the grid and the size is their difference; the width is not rounded by
    // itself. In the first case 10.49 x 128 = 1342.72 becomes 1343, or 10.492, so pixel 10; 15.51
    // x 128 = 1985.28 becomes 1985, or 15.508, so pixel 16. The width is 6 although 5.02 alone
    // would round to 5. In the second case 10.498 x 128 = 1343.744 becomes 1344, exactly 10.5, so
    // pixel 11, where rounding directly would give 10.
    const TCase cases[] = {
        {"x 10.49 width 5.02: right edge 15.51 becomes 16", {10.49, 0, 5.02, 1}, {10, 0, 6, 1}},
        {"left 10.498 is 10.5 on the grid and becomes 11", {10.498, 0, 1, 1}, {11, 0, 1, 1}},
        {"negative halves round away from zero", {-10.5, -0.498, 1, 0.996}, {-11, -1, 1, 2}},
        {"whole pixels stay", {3, 4, 5, 6}, {3, 4, 5, 6}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TRectI r = CView::rectToPixels(c.in);
        expectRect(r, c.out.x, c.out.y, c.out.w, c.out.h);
    }
}

class ViewDrawAreas : public ViewDrawTest {};

TEST_F(ViewDrawAreas, LayoutSetsAreasZeroAndOneAndReclipsControlAreas) {
    // loadViews returns its error text, so an empty result means success. It must be an ASSERT
    // because the lines below dereference the view it creates.
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<test:draw-view name=\"v\" placement=\"top\" width=\"100%\" height=\"40\"/>"),
              "");
    CView* v = view("root.v");
    // The layout has already made areas 0 and 1, so the first area a control adds gets index 2.
    ASSERT_EQ(v->drawAreas.size(), 2);
    expectRect(v->drawArea(0)->pixelRect, 0, 0, 200, 40);
    expectRect(v->drawArea(1)->clippedRect, 0, 0, 200, 40);
    // Area 0 is the clip and has no parent; area 1 and the added area are both clipped by it. A
    // change of area 0 therefore has to be carried on to the others, which the second half of the
    // test checks.
    EXPECT_EQ(v->drawArea(0)->clipBy, nullptr);
    EXPECT_EQ(v->drawArea(1)->clipBy, v->drawArea(0));
    const int32_t n = v->addDrawArea();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(v->drawArea(n)->clipBy, v->drawArea(0));
    v->setDrawArea(n, {5, 5, 10, 10});

    // Total 10.49 x 5.2, 50.02 x 20 gives (10, 5, 51, 20); clip (20, 0, 30.3, 10.6) gives (20, 0, 30, 11).
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({10.49, 5.2, 50.02, 20}, {20, 0, 30.3, 10.6})), "");
    // Area 0 takes the clip by the same pixel rule: the right edge 50.3 becomes 50, so the width
    // is 30, and the bottom 10.6 becomes 11.
    expectRect(v->drawArea(0)->pixelRect, 20, 0, 30, 11);
    expectRect(v->drawArea(0)->clippedRect, 20, 0, 30, 11);
    expectRect(v->drawArea(1)->pixelRect, 10, 5, 51, 20);
    // The intersection is taken on whole pixels, after rounding. Columns 10 to 61 meet 20 to 50,
    // which leaves x 20 and width 30; rows 5 to 25 meet 0 to 11, which leaves y 5 and height 6.
    expectRect(v->drawArea(1)->clippedRect, 20, 5, 30, 6);
    // Area 2 keeps its rectangle and is clipped again.
    expectRect(v->drawArea(2)->pixelRect, 5, 5, 10, 10);
    // Columns 5 to 15 miss the clip, which starts at 20. The rows do overlap by 6, yet the height
    // is zeroed as well: an intersection empty in one direction is empty in both, and the position
    // stays that of the pixel rectangle.
    expectRect(v->drawArea(2)->clippedRect, 5, 5, 0, 0);
}

TEST_F(ViewDrawAreas, DisjointClipKeepsThePositionWithZeroSize) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<test:draw-view name=\"v\" placement=\"top\" width=\"100%\" height=\"40\"/>"),
              "");
    CView* v = view("root.v");
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({100, 50, 10, 10}, {0, 0, 10, 10})), "");
    expectRect(v->drawArea(1)->clippedRect, 100, 50, 0, 0);
    const int32_t n = v->addDrawArea();
    // The offset for control areas is read from the view's area->totalBox, which
    // handleViewAreaUpdate has not moved. The rectangle therefore lands at 3, 4 and not at 103,
    // 54, and lies wholly inside the 10 x 10 clip.
    v->setDrawArea(n, {3, 4, 5, 5});
    expectRect(v->drawArea(n)->clippedRect, 3, 4, 5, 5);
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({100, 50, 10, 10}, {0, 0, 5, 6})), "");
    // The smaller clip ends at column 5 and row 6, so of the area from 3, 4 to 8, 9 a 2 x 2 piece
    // is left. The area was not set again: the update of area 0 reclipped it.
    expectRect(v->drawArea(n)->clippedRect, 3, 4, 2, 2);
}

TEST_F(ViewDrawAreas, ControlAreasFollowTheRoundedOriginAndAreasZeroAndOneStay) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<test:draw-view name=\"v\" placement=\"top\" width=\"100%\" height=\"40\"/>"),
              "");
    CView* v = view("root.v");
    const int32_t n = v->addDrawArea();
    // The total box origin 10.498, -0.498 becomes 11, -1.
    v->area->totalBox.x = 10.498;
    v->area->totalBox.y = -0.498;
    // The origin and the rectangle are rounded separately and then added. Locally the left edge
    // 0.49 becomes 0 and the right edge 5.51 becomes 6, so x is 11 and the width 6. Rounding the
    // sums instead would put the right edge 16.008 at 16 and give a width of 5. Vertically 0.5
    // becomes 1, and -1 + 1 = 0.
    v->setDrawArea(n, {0.49, 0.5, 5.02, 3});
    expectRect(v->drawArea(n)->pixelRect, 11, 0, 6, 3);
    expectRect(v->drawArea(n)->clippedRect, 11, 0, 6, 3);

    // Areas 0 and 1 belong to the layout: for a control, setting or clearing them has no effect.
    for (int32_t fixed : {0, 1}) {
        SCOPED_TRACE("setDrawArea on the layout's area " + std::to_string(fixed));
        v->setDrawArea(fixed, {1, 1, 2, 2});
        expectRect(v->drawArea(fixed)->pixelRect, 0, 0, 200, 40);
        v->clearDrawArea(fixed);
        expectRect(v->drawArea(fixed)->pixelRect, 0, 0, 200, 40);
    }
    // Clearing resets the position as well, unlike an empty intersection, which keeps it. The slot
    // itself stays, so the indices of other areas remain valid and the count below is still 3.
    v->clearDrawArea(n);
    expectRect(v->drawArea(n)->pixelRect, 0, 0, 0, 0);
    expectRect(v->drawArea(n)->clippedRect, 0, 0, 0, 0);
    // Indices the view lacks change nothing.
    v->setDrawArea(7, {1, 1, 2, 2});
    v->clearDrawArea(-3);
    EXPECT_EQ(v->drawArea(7), nullptr);
    EXPECT_EQ(v->drawArea(-1), nullptr);
    EXPECT_EQ(v->drawAreas.size(), 3);
}

TEST_F(ViewDrawAreas, OpaqueRectangleIsTheInsetBoxWithinTheClipFloorAndCeiling) {
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        "<test:draw-view name=\"v\" placement=\"top\" "
                        "width=\"100%\" height=\"40\" opaque-border=\"LTRB2\"/>"),
              "");
    CView* v = view("root.v");
    // Checks first that the attribute reached the area; without an opaque border the rectangles
    // below would fail for an unrelated reason.
    ASSERT_TRUE(v->area->hasOpaqueBorder);
    struct TCase {
        const char* what;
        TAreaRect clip;
        bool has;
        TRectI rect;
    };
    // Total (10.2, 20.7, 100.5, 50.25) inset by 2: (12.2, 22.7, 96.5, 46.25).
    const TCase cases[] = {
        {"clip is the total box", {10.2, 20.7, 100.5, 50.25}, true, {12, 22, 97, 47}},
        {"narrower clip", {0, 0, 50, 30}, true, {12, 22, 38, 8}},
        {"clip beside the box", {200, 200, 10, 10}, false, {}},
    };
    // The left and top edges go down and the right and bottom edges go up. The inset box runs from
    // 12.2, 22.7 to 108.7, 68.95, so the edges are 12, 22, 109 and 69 and the size is 97 x 47.
    // With the clip ending at 50, 30 the size is 50 - 12 = 38 by 30 - 22 = 8.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(errorText(v->handleViewAreaUpdate({10.2, 20.7, 100.5, 50.25}, c.clip)), "");
        EXPECT_EQ(v->drawArea(1)->hasOpaqueRect, c.has);
        // Without an opaque rectangle the flag alone counts, and the rectangle's contents are left
        // unchecked.
        if (c.has) expectRect(v->drawArea(1)->opaqueRect, c.rect.x, c.rect.y, c.rect.w, c.rect.h);
    }
}

// --- Image items and layers ------------------------------------------------------------------------

class ViewDrawItems : public ViewDrawTest {
protected:
    // The base set-up has to run first, as loadViews and the inherited image set rest on it. A
    // failed ASSERT in here makes googletest skip the test body, so the tests can use v without
    // checking it.
    void SetUp() override {
        ViewDrawTest::SetUp();
        ASSERT_EQ(loadViews("width=\"400\" height=\"400\"",
                            "<test:draw-view name=\"v\" color-slots=\"A|B\" has-view-states=\"true\"/>",
                            toneDecl("Panel", "808080") + toneDecl("PanelA", "c03020") +
                                toneDecl("PanelB", "2040c0") + toneDecl("Disabled", "606060") +
                                toneDecl("DisabledText", "a0a0a0")),
                  "");
        v = drawView("root.v");
        ASSERT_NE(v, nullptr);
        // 0: 200 x 100 stored at scale 2; 1: 9 x 9; 2: two 2-byte layers in slots 0 and 1 (base value
        // 77); 3: 210 x 106 with pads 10 and 6 at scale 2; key 4 holds nothing.
        images.setImage(
            0, makeImage(
                   {makeLayer(0, 200, 100, 4, opaquePixels(200, 100, 4, [](int, int) { return 1u; }), 2.0)}));
        images.setImage(
            1, makeImage({makeLayer(0, 9, 9, 4, opaquePixels(9, 9, 4, [](int, int) { return 2u; }))}));
        images.setImage(
            2, makeImage({makeLayer(0, 4, 4, 2, opaquePixels(4, 4, 2, [](int, int) { return 200u; }), 1.0, 0,
                                    0, 77),
                          makeLayer(1, 4, 4, 2, opaquePixels(4, 4, 2, [](int, int) { return 100u; }))}));
        images.setImage(
            3, makeImage({makeLayer(0, 200, 100, 4, opaquePixels(200, 100, 4, [](int, int) { return 3u; }),
                                    2.0, 10, 6)}));
        images.setImage(
            5, makeImage({makeLayer(0, 4, 4, 4, opaquePixels(4, 4, 4, [](int, int) { return 4u; }))}));
        // The first number of a range is the item its index 0 refers to: with "R", index 2 is item
        // 1 + 2 = 3.
        images.ranges.findOrInsert(S("R"))->value = {1, 2};
        images.ranges.findOrInsert(S("Zero"))->value = {0, 0};
        // The view gets a plain pointer to the fixture's set, so a test can detach it by assigning
        // null, and changes to the set are seen by the view.
        v->imageSet = &images;
        given.buildLinearRamp(10, 200, 30);
    }
    // The scale is written through the root's area, yet it takes effect for v: the views of the
    // window share it. No layout runs afterwards, so the boxes keep their old sizes.
    void setScale(double scale) { view("root")->area->windowScale->totalScale = scale; }
    // The outputs start at -1, a size no item has, so a call that leaves them unwritten cannot
    // pass for one that reports 0 x 0.
    std::pair<double, double> size(int32_t index, bool useRange, bool scaled) {
        double w = -1, h = -1;
        v->getImageItemSize(index, useRange, scaled, &w, &h);
        return {w, h};
    }

    CTestDrawView* v = nullptr;
    CColor given;
};

TEST_F(ViewDrawItems, SizesFollowTheStorageScaleAndTheWindowScale) {
    setScale(1.5);
    using P = std::pair<double, double>;
    EXPECT_EQ(size(0, false, false), P(100, 50)) << "a double-resolution item is half its stored size";
    // The stored size is multiplied by window scale over storage scale: 200 x 1.5 / 2 = 150 and
    // 100 x 1.5 / 2 = 75. With scaled false the window scale is left out.
    EXPECT_EQ(size(0, false, true), P(150, 75));
    // Pads add to the stored size: 210 x 106 at 0.5 x 1.5 truncates 157.5 and 79.5.
    EXPECT_EQ(size(3, false, true), P(157, 79));
    EXPECT_EQ(size(3, false, false), P(105, 53));
    // The range "R" starts at 1: index 2 is item 3.
    ASSERT_EQ(set(v, kAttrImageSetRange, "R"), "");
    EXPECT_EQ(size(2, true, false), P(105, 53));
    // The current look's range comes first.
    v->stateData->currentLook.imageSetRange = S("Zero");
    // The attribute still says "R", under which index 0 would be item 1 with 9 x 9. Getting item 0
    // with 100 x 50 shows that the look's range wins.
    EXPECT_EQ(size(0, true, false), P(100, 50));
}

TEST_F(ViewDrawItems, NoSetOrNoItemGivesEmptyZeroOrUnchanged) {
    struct TCase {
        const char* what;
        bool hasSet;
        int32_t index;
    };
    // Four ways to have no item. Key 4 is the subtle one, as it lies between the filled keys 3 and
    // 5. The calls below fail differently: the list is emptied, sizes and the ramp base become 0,
    // and coordinates stay as they were, so callers have to set those beforehand.
    for (const TCase& c : {TCase{"no image set", false, 0}, TCase{"index past the set", true, 99},
                           TCase{"negative index", true, -1}, TCase{"key without an image", true, 4}}) {
        SCOPED_TRACE(c.what);
        v->imageSet = c.hasSet ? &images : nullptr;
        v->list.width = 33;
        v->addImageLayer(v->list, 5, false, false, nullptr, 1.0); // fills the list first
        // With a set attached, the call above has left item 5's layer in the list. The count of 0
        // shows that addImageLayer empties the list even when it finds no item, so the previous
        // image is not drawn again.
        v->addImageLayer(v->list, c.index, false, false, nullptr, 1.0);
        EXPECT_EQ(v->list.count(), 0);
        EXPECT_EQ(size(c.index, false, true), std::make_pair(0.0, 0.0));
        int32_t x = 77, y = 78;
        v->getAlignedImageCoords(c.index, false, 0, 0, 1, &x, &y);
        EXPECT_EQ(x, 77);
        EXPECT_EQ(y, 78);
        // Starts at a value other than 0 to show that getImageItem resets the output when it
        // returns null.
        uint32_t ramp = 9;
        EXPECT_EQ(v->getImageItem(c.index, false, &ramp), nullptr);
        EXPECT_EQ(ramp, 0u);
    }
}

TEST_F(ViewDrawItems, AlignedCoordinatesInAnArea) {
    // The free space is 20 - 9 = 11 in both directions. 0 centres with 5.5 rounded to 6, giving 36
    // and 46; 1 adds all 11, giving 41 and 51; other values, here -1, -5 and 7, mean the start.
    const int32_t n = v->addDrawArea();
    v->setDrawArea(n, {30, 40, 20, 20});
    struct TCase {
        int32_t alignH, alignV, x, y;
    };
    // The 9-pixel item in 20 pixels: centred at +6 (5.5 rounded away from zero), end at +11; only 1
    // means the end.
    for (const TCase& c :
         {TCase{0, 0, 36, 46}, TCase{1, 1, 41, 51}, TCase{-1, -1, 30, 40}, TCase{-5, 7, 30, 40}}) {
        SCOPED_TRACE("alignment " + std::to_string(c.alignH) + ", " + std::to_string(c.alignV));
        int32_t x = 0, y = 0;
        v->getAlignedImageCoords(1, false, c.alignH, c.alignV, n, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    // Area 0 is not meant: logged with the view's name, then used.
    CConsoleCapture capture;
    int32_t x = 0, y = 0;
    v->getAlignedImageCoords(1, false, -1, -1, 0, &x, &y);
    EXPECT_THAT(capture.lines(),
                Contains(std::string("getAlignedImageCoords CLIP 0 // ") + v->getFullName().toStdString()));
    // Despite the message the coordinates are written, replacing nothing but the start value: area
    // 0 begins at column 0.
    EXPECT_EQ(x, 0);
    // An area the view lacks leaves the coordinates.
    x = y = 5;
    v->getAlignedImageCoords(1, false, 0, 0, 9, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
}

TEST_F(ViewDrawItems, LayersTakeTheGivenColourOnLayerZeroAndSlotColoursElsewhere) {
    uint32_t ramp = 0;
    // getImageItem gives two results: the colour of the view's table for slot 0 as its return
    // value, and the base value stored in the item's first layer through the pointer.
    EXPECT_EQ(v->getImageItem(2, false, &ramp), lookupViewColor(v->colorTable, 0));
    EXPECT_EQ(ramp, 77u) << "the first layer's base value";

    v->addImageLayer(v->list, 2, false, false, &given, 1.0);
    prepareImages();
    ASSERT_EQ(v->list.count(), 2);
    EXPECT_EQ(v->list.width, 4);
    // The layer points into the colour's own table and holds no copy, hence the comparison of
    // addresses. A colour passed to addImageLayer must therefore outlive the drawing of the list;
    // given is a fixture member for that reason.
    EXPECT_EQ(v->list.layers[0]->ramp, reinterpret_cast<const uint32_t*>(given.table));
    EXPECT_EQ(v->list.layers[1]->ramp, reinterpret_cast<const uint32_t*>(paletteColor("PanelB")->table));
    // A second addImageLayer replaces the list's content. Without a given colour, layer 0 falls
    // back to its slot's colour, PanelA, just as layer 1 uses PanelB in both cases.
    v->addImageLayer(v->list, 2, false, false, nullptr, 1.0);
    prepareImages();
    EXPECT_EQ(v->list.layers[0]->ramp, reinterpret_cast<const uint32_t*>(paletteColor("PanelA")->table));
}

TEST_F(ViewDrawItems, OpacityIsMultipliedByTheDrawOpacity) {
    // The two opacities are multiplied before they become a fixed-point alpha with 32768 as full:
    // 0.5 x 0.8 x 32768 = 13107.2, stored as 13107.
    v->totalDrawOpacity = 0.5;
    v->addImageLayer(v->list, 2, false, true, &given, 0.8);
    prepareImages();
    EXPECT_EQ(v->list.layers[0]->alpha, 13107) << "round(0.4 x 32768)";
    EXPECT_EQ(v->list.layers[0]->translucent, 1);
    // The limit applies to the product, not to the opacity passed in: 0.009 alone is above 0.005,
    // but 0.5 x 0.009 is not. Without the limit the alpha would be 147.
    v->addImageLayer(v->list, 2, false, true, &given, 0.009);
    prepareImages();
    EXPECT_EQ(v->list.layers[0]->alpha, 0) << "0.0045 is below 0.005";
}

TEST_F(ViewDrawItems, ScaleTwoDrawsTheScaledCopy) {
    setScale(2.0);
    v->addImageLayer(v->list, 5, false, false, nullptr, 1.0);
    prepareImages();
    ASSERT_EQ(v->list.count(), 1);
    EXPECT_EQ(v->list.width, 8);
    EXPECT_EQ(v->list.height, 8);
    // The 4 x 4 original is stored at scale 1. At window scale 2 the list takes an 8 x 8 layer
    // that is a separate object, so code that compares layer pointers must not expect the item's
    // own.
    CImageLayer* original = images.getImage(5)->layers[0];
    const auto* drawn = static_cast<const CImageLayer*>(v->list.layers[0]->layer);
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn, original);
    EXPECT_EQ(drawn->scale, 2.0);
    EXPECT_EQ(v->list.layers[0]->width, 8u);
}

TEST_F(ViewDrawItems, DrawnDisabledUsesTheDisabledColours) {
    // The flag is the frame's, set before the layers are added: the colours are replaced while
    // layers and fills are set up, for slot colours and given ones alike.
    v->prepareFrame(true);
    v->addImageLayer(v->list, 2, false, false, &given, 1.0);
    // Starts null and is filled in by addLayer. The true after the colour marks the layer as text,
    // which selects DisabledText where the image layers get Disabled.
    TDrawLayer* text = nullptr;
    v->addLayer(text, images.getImage(2)->layers[1], &given, true, false, 1.0);
    prepareImages();
    const auto* disabled = reinterpret_cast<const uint32_t*>(paletteColor("Disabled")->table);
    EXPECT_EQ(v->list.layers[0]->ramp, disabled) << "a given colour is replaced too";
    EXPECT_EQ(v->list.layers[1]->ramp, disabled);
    EXPECT_EQ(text->ramp, reinterpret_cast<const uint32_t*>(paletteColor("DisabledText")->table));

    TTestTile t(0, 0, 40, 20, kBackground);
    v->fillDrawArea(t.tile, 1, &given, 200);
    // A fill keeps its ramp index, here 200, and only the ramp is exchanged.
    EXPECT_EQ(t.at(5, 5), rampPixel(paletteColor("Disabled"), 200));
}

// --- Repeats, fills and lines ------------------------------------------------------------------------

class ViewDrawPixels : public ViewDrawTest {
protected:
    void SetUp() override {
        ViewDrawTest::SetUp();
        ASSERT_EQ(loadViews("width=\"400\" height=\"400\"",
                            "<test:draw-view name=\"v\" placement=\"top\" width=\"100%\" height=\"100%\"/>",
                            toneDecl("Panel", "808080")),
                  "");
        v = drawView("root.v");
        // 0: 32 x 8, pixel (x, y) = red 8x, green 8y, blue 100; 1: 8 x 32 alike.
        auto pixel = [](int32_t x, int32_t y) { return uint32_t(x * 8) | uint32_t(y * 8) << 8 | 100u << 16; };
        // The colour encodes the position. The largest coordinate is 31, and 31 x 8 = 248 still
        // fits a byte, so no two pixels of an image are alike and a shift by a single pixel is
        // noticed.
        images.setImage(0, makeImage({makeLayer(0, 32, 8, 4, opaquePixels(32, 8, 4, pixel))}));
        images.setImage(1, makeImage({makeLayer(0, 8, 32, 4, opaquePixels(8, 32, 4, pixel))}));
        v->imageSet = &images;
        colour.buildLinearRamp(250, 100, 50);
        // The frame's preparation resolves the table before any tile is drawn.
        v->prepareFrame(false);
    }
    // Repeats the formula of the stored pixels with full alpha, since that is what an opaque pixel
    // leaves in the tile.
    static uint32_t imagePixel(int64_t x, int64_t y) {
        return uint32_t(x * 8) | uint32_t(y * 8) << 8 | 100u << 16 | 0xFF000000u;
    }
    // The % of C++ keeps the sign of the dividend, which matters left of the start position: for
    // column 250 and position 300, -50 % 32 is -18, and adding 32 gives image column 14.
    static int64_t mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

    CTestDrawView* v = nullptr;
    CColor colour;
};

TEST_F(ViewDrawPixels, RepeatsStartOnTheImageGridLeftOfTheTile) {
    struct TCase {
        const char* what;
        int32_t position;
        int32_t firstColumn; // image column at the tile's left edge 250
    };
    // The copies lie at position + k x 32 for negative k too. From 100 the last start at or before
    // 250 is 100 + 4 x 32 = 228, so the tile begins with column 22; from 300 it is 300 - 2 x 32 =
    // 236, so column 14.
    for (const TCase& c : {TCase{"from 100 the first copy starts at 228", 100, 22},
                           TCase{"from 300 (right of the edge) at 236", 300, 14}}) {
        SCOPED_TRACE(c.what);
        v->addImageLayer(v->list, 0, false, false, nullptr, 1.0);
        prepareImages();
        TTestTile t(250, 0, 100, 20, kBackground);
        v->onDraw = [&](CTestDrawView& self, CWindowTile& tile) {
            // The two flags repeat horizontally and vertically. With only the first set, the
            // image's 8 rows are drawn once and rows 8 to 19 must stay background. The handler
            // refers to the loop's case, so it is assigned anew for each one.
            self.drawLayers(tile, self.list, c.position, 0, 1, true, false);
        };
        drawViewInTile(v, t.tile);
        EXPECT_EQ(t.at(250, 3), imagePixel(c.firstColumn, 3));
        for (int32_t x = 250; x < 350; ++x)
            for (int32_t y = 0; y < 20; ++y)
                ASSERT_EQ(t.at(x, y), y < 8 ? imagePixel(mod(x - c.position, 32), y) : kBackground)
                    << "x " << x << " y " << y;
    }
}

TEST_F(ViewDrawPixels, RepeatsVerticallyAndAZeroSizeDrawsNothing) {
    // The tall image repeats from row 100 in steps of 32, so row 250 shows image row 22 of the
    // copy that starts at 228. Horizontally it stands once, in columns 4 to 11.
    v->addImageLayer(v->list, 1, false, false, nullptr, 1.0);
    prepareImages();
    TTestTile t(0, 250, 20, 100, kBackground);
    v->onDraw = [](CTestDrawView& self, CWindowTile& tile) {
        self.drawLayers(tile, self.list, 4, 100, 1, false, true);
    };
    drawViewInTile(v, t.tile);
    for (int32_t y = 250; y < 350; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(t.at(x, y), x >= 4 && x < 12 ? imagePixel(x - 4, mod(y - 100, 32)) : kBackground)
                << "x " << x << " y " << y;

    // The handler still asks for a repeat. A repeating list needs a size above zero in both
    // directions, although the zero here is in the one that is not repeated.
    v->list.width = 0;
    TTestTile empty(0, 250, 20, 100, kBackground);
    drawViewInTile(v, empty.tile);
    for (int32_t y = 250; y < 350; ++y) ASSERT_EQ(empty.at(5, y), kBackground);
    // Unrepeated, the list draws once at its position.
    v->onDraw = [](CTestDrawView& self, CWindowTile& tile) {
        // The list's width is still 0: a single draw does not depend on it and takes the layer's
        // own 8 x 32 pixels, so columns 4 to 11 and rows 260 to 291 are covered.
        self.drawLayers(tile, self.list, 4, 260, 1, false, false);
    };
    drawViewInTile(v, empty.tile);
    EXPECT_EQ(empty.at(4, 259), kBackground);
    EXPECT_EQ(empty.at(4, 260), imagePixel(0, 0));
    EXPECT_EQ(empty.at(11, 291), imagePixel(7, 31));
    EXPECT_EQ(empty.at(4, 292), kBackground);
}

TEST_F(ViewDrawPixels, LayersAndFillsClipToTheirArea) {
    const int32_t n = v->addDrawArea();
    // The area begins inside the pattern. Its columns 10 to 14 lie in the first copy, its rows 10
    // to 13 are rows 2 to 5 of the second, which shows that the clip cuts the pattern without
    // shifting its grid.
    v->setDrawArea(n, {10, 10, 5, 4});
    v->addImageLayer(v->list, 0, false, false, nullptr, 1.0);
    prepareImages();
    TTestTile t(0, 0, 40, 30, kBackground);
    v->onDraw = [&](CTestDrawView& self, CWindowTile& tile) {
        self.drawLayers(tile, self.list, 0, 0, n, true, true);
        // Comes after the real drawing, so a fill that wrongly fell back to another area would
        // paint over the pixels checked below.
        self.fillDrawArea(tile, 9, &colour, 255); // no such area: nothing
        self.drawLayers(tile, self.list, 0, 0, 9, false, false);
    };
    drawViewInTile(v, t.tile);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const bool inside = x >= 10 && x < 15 && y >= 10 && y < 14;
            ASSERT_EQ(t.at(x, y), inside ? imagePixel(x, mod(y, 8)) : kBackground) << "x " << x << " y " << y;
        }
}

TEST_F(ViewDrawPixels, FillsAtTheDrawOpacityAndLinesWithTheirAlpha) {
    TTestTile t(100, 100, 40, 30, kBackground);
    // This halves the fill but not the lines: drawLine uses just the alpha it is given, so the
    // lines at 1.0 below are expected in the pure ramp colour.
    v->totalDrawOpacity = 0.5;
    v->onDraw = [&](CTestDrawView& self, CWindowTile& tile) {
        self.fillDrawArea(tile, 1, &colour, 128);
        self.drawLine(tile, 135, 105, 102, 105, &colour, 255, 1.0);    // horizontal, ends swapped
        // Drawn after the horizontal line, so the pixel where they cross, 110, 105, is white. The
        // index 300 lies past the ramp's last entry, 255.
        self.drawLine(tile, 110, 90, 110, 200, &colour, 300, 1.0);     // vertical, cut to the tile; white
        self.drawLine(tile, 120, 90, 121, 90, &colour, 255, 1.0);      // row outside the tile
        // 0.0035 x 32768 = 114.7, rounded to 115. The line is dropped altogether, so the pixel at
        // 130, 102 must equal the plain fill exactly.
        self.drawLine(tile, 130, 101, 130, 104, &colour, 255, 0.0035); // alpha 115: nothing
        self.drawLine(tile, 125, 110, 125, 112, &colour, 255, 0.5);
    };
    drawViewInTile(v, t.tile);
    const uint32_t filled = expectedBlend(kBackground, rampPixel(&colour, 128), 0.5);
    EXPECT_EQ(t.at(101, 101), filled);
    EXPECT_EQ(t.at(101, 105), filled);
    // Both ends belong to the line, also when they are given in reverse: columns 102 and 135 are
    // coloured and 136 is not.
    for (int32_t x = 102; x <= 135; ++x)
        ASSERT_EQ(t.at(x, 105), x == 110 ? 0xFFFFFFFFu : rampPixel(&colour, 255));
    EXPECT_EQ(t.at(136, 105), filled);
    for (int32_t y = 100; y < 130; ++y) ASSERT_EQ(t.at(110, y), 0xFFFFFFFFu);
    EXPECT_EQ(t.at(130, 102), filled);
    // The half-transparent line blends with what is already there, the fill, and not with the
    // background. It covers rows 110 to 112, so row 113 is untouched.
    EXPECT_EQ(t.at(125, 111), expectedBlend(filled, rampPixel(&colour, 255), 0.5));
    EXPECT_EQ(t.at(125, 113), filled);
}

// --- Tile drawing ------------------------------------------------------------------------------------

// A view in the whole window that fills its box with colour 0 of the pass's state and records the
// passes; the palette's "Panel" and "Panel_Hot" differ.
class ViewDrawTile : public ViewDrawTest {
protected:
    // What one call of the draw handler saw in its tile: the range name from tile.text and the row
    // of the colour table from tile.colorState.
    struct TPass {
        std::string range;
        int32_t state;
    };
    void SetUp() override {
        ViewDrawTest::SetUp();
        ASSERT_EQ(loadViews("width=\"60\" height=\"40\"",
                            "<test:draw-view name=\"v\" placement=\"top\" width=\"100%\" height=\"100%\" "
                            "has-view-states=\"true\">"
                            "<test:draw-view name=\"s\" placement=\"top\" width=\"100%\" height=\"100%\" "
                            "shared-color=\"root.v\"/></test:draw-view>",
                            toneDecl("Panel", "c08040") + toneDecl("Panel_Hot", "3060f0") +
                                toneDecl("Panel_Pressed", "10f010")),
                  "");
        v = drawView("root.v");
        // The colour is looked up through the tile's state, so the pixel shows which look a pass
        // drew. The tests rely on both the pixel and the recorded passes; a test that sets its own
        // handler leaves passes empty.
        v->onDraw = [this](CTestDrawView& self, CWindowTile& tile) {
            passes.push_back({tile.text.toStdString(), tile.colorState});
            self.fillDrawArea(tile, 1, self.drawColor(tile, 0), 255);
        };
        current = rampPixel(paletteColor("Panel"), 255);
        target = rampPixel(paletteColor("Panel_Hot"), 255);
    }
    // Sets the look data as it stands in the middle of a change. The current look's colour state
    // is left alone on purpose for callers: a test can set it beforehand, as the one with
    // "Pressed" does.
    void morph(double progress) {
        CViewStateData* data = v->stateData;
        data->visualMorphRunning = 1;
        data->progress = progress;
        data->currentLook.imageSetRange = S("RA");
        data->targetLook.colorState = S("Hot");
        data->targetLook.imageSetRange = S("RB");
    }
    // Prepares and draws v into a new tile of the whole window; the pixel inside.
    uint32_t drawOnce(TTestTile& t) {
        // The order matters: prepareFrame adds the table rows that the looks need and stores their
        // indices for the passes, and drawing only reads them. The tile is not reset, so a second
        // call draws over the first result.
        passes.clear();
        v->prepareFrame(false);
        drawViewInTile(v, t.tile);
        return t.at(30, 20);
    }
    // A state has a row only once a preparation has added it; until then the result is -1. Call it
    // after drawOnce or prepareFrame.
    int32_t stateIndex(const char* name) {
        CViewColorTable* table = v->colorTable;
        for (int32_t s = 0; s < table->stateCount(); ++s)
            if (*table->stateNames.data[s] == S(name)) return s;
        return -1;
    }

    CTestDrawView* v = nullptr;
    std::vector<TPass> passes;
    uint32_t current = 0, target = 0;
};

TEST_F(ViewDrawTile, TranslucentViewIsBlendedBackAtItsOpacity) {
    struct TCase {
        double opacity;
        uint32_t expected;
    };
    const TCase cases[] = {{0.5, 0}, {0.99, 0}, {1.0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("opacity " + std::to_string(c.opacity));
        v->totalOpacity = c.opacity;
        TTestTile t(0, 0, 60, 40, kBackground);
        // From 0.99 on the view counts as opaque and is drawn in full strength, so 0.99 and 1.0
        // give the same pixel; only 0.5 is blended.
        const uint32_t expected = c.opacity < 0.99 ? expectedBlend(kBackground, current, c.opacity) : current;
        EXPECT_EQ(drawOnce(t), expected);
        EXPECT_EQ(t.tile.target, &t.bitmap) << "the tile's bitmap is restored";
    }
}

TEST_F(ViewDrawTile, CrossFadeDrawsEachLookWithItsOwnStateAndRange) {
    struct TCase {
        double progress;
        bool currentPass, targetPass;
    };
    // The limits are part of the cases: at 0.01 the target look is still skipped, and at 0.99 the
    // current one already is. A skipped look must not call the handler at all, which the recorded
    // ranges show.
    for (const TCase& c : {TCase{0.3, true, true}, TCase{0.005, true, false}, TCase{0.99, false, true},
                           TCase{0.01, true, false}}) {
        SCOPED_TRACE("progress " + std::to_string(c.progress));
        morph(c.progress);
        TTestTile t(0, 0, 60, 40, kBackground);
        const uint32_t pixel = drawOnce(t);
        uint32_t expected = kBackground;
        // Each pass blends over the result before it, the current look first. At progress 0.3 the
        // current look goes on at 0.7 and the target over it at 0.3, so 0.3 x 0.7 = 0.21 of the
        // background remains. Swapping the two would give a different pixel.
        if (c.currentPass) expected = expectedBlend(expected, current, 1.0 - c.progress);
        if (c.targetPass) expected = expectedBlend(expected, target, c.progress);
        EXPECT_EQ(pixel, expected);
        std::vector<std::string> ranges;
        for (const TPass& p : passes) ranges.push_back(p.range);
        std::vector<std::string> expectedRanges;
        if (c.currentPass) expectedRanges.push_back("RA");
        if (c.targetPass) expectedRanges.push_back("RB");
        EXPECT_EQ(ranges, expectedRanges);
        // The range and the colour state have to change together; a pass with the range of one
        // look and the state of the other fails here.
        for (const TPass& p : passes)
            EXPECT_EQ(p.state, p.range == "RA" ? stateIndex("") : stateIndex("Hot"));
    }
}

TEST_F(ViewDrawTile, TranslucentAndMorphingComposesBothLooksOnItsCopy) {
    v->totalOpacity = 0.5;
    morph(0.3);
    TTestTile t(0, 0, 60, 40, kBackground);
    // The copy starts with the tile's pixels, so the cross-fade first blends over the background
    // there. The finished copy is then blended back once at 0.5; applying the opacity to each look
    // separately would give another result.
    const uint32_t faded = expectedBlend(expectedBlend(kBackground, current, 0.7), target, 0.3);
    EXPECT_EQ(drawOnce(t), expectedBlend(kBackground, faded, 0.5));
}

TEST_F(ViewDrawTile, DebugPatternXorsTheBoxAndTwiceRestoresIt) {
    // With no handler the view paints nothing itself, so the pixel changes come from the pattern
    // alone. The tile is larger than the 60 x 40 view to leave pixels outside it.
    v->onDraw = nullptr;
    v->isDebugArea = true;
    TTestTile t(0, 0, 80, 50, kBackground);
    // The XOR covers alpha too: 0xFF204060 becomes 0x0060BF9F, with alpha 0. Applying it twice
    // restores the pixel, so the pattern has to be drawn exactly once per pass over a tile.
    const uint32_t xorValue = 255u | 255u << 8 | 64u << 16 | 255u << 24;
    drawOnce(t);
    EXPECT_EQ(t.at(0, 0), kBackground ^ xorValue);
    EXPECT_EQ(t.at(59, 39), kBackground ^ xorValue);
    EXPECT_EQ(t.at(60, 39), kBackground) << "outside the view";
    drawOnce(t);
    EXPECT_EQ(t.at(0, 0), kBackground);
    EXPECT_EQ(t.at(59, 39), kBackground);
    v->drawDebugArea(t.tile, 1);
    EXPECT_EQ(t.at(10, 10), kBackground ^ xorValue);
}

TEST_F(ViewDrawTile, PreparationAddsThePassStatesAndDrawingNeverWritesTheTable) {
    CViewColorTable* table = v->colorTable;
    ASSERT_EQ(table->stateCount(), 1);
    // Set before morph, which does not touch it, so both looks now need a state that the table
    // lacks.
    v->stateData->currentLook.colorState = S("Pressed");
    morph(0.5);
    v->prepareFrame(false);
    // Both looks' states got rows, in order, and the table is resolved with the current one selected.
    EXPECT_EQ(table->stateCount(), 3);
    // The target's state gets row 1 and the current look's row 2. Code must use the stored indices
    // drawStateCurrent and drawStateTarget and not assume that the current look comes first.
    EXPECT_EQ(stateIndex("Hot"), 1);
    EXPECT_EQ(stateIndex("Pressed"), 2);
    EXPECT_EQ(table->stateIndex, 2);
    EXPECT_FALSE(table->isDirty);
    EXPECT_EQ(v->drawStateCurrent, 2);
    EXPECT_EQ(v->drawStateTarget, 1);

    TTestTile t(0, 0, 60, 40, kBackground);
    passes.clear();
    drawViewInTile(v, t.tile);
    // The member current holds the plain "Panel" colour and does not fit here, as the current look
    // is "Pressed"; its colour is looked up anew.
    EXPECT_EQ(t.at(30, 20),
              expectedBlend(expectedBlend(kBackground, rampPixel(paletteColor("Panel_Pressed"), 255), 0.5),
                            target, 0.5));
    EXPECT_EQ(table->stateIndex, 2);
    EXPECT_EQ(table->stateCount(), 3);
    EXPECT_FALSE(table->isDirty);

    // A view sharing the table draws both passes with the owner's selected state.
    CTestDrawView* s = drawView("root.v.s");
    ASSERT_EQ(s->colorTable, table);
    std::vector<int32_t> states;
    s->onDraw = [&](CTestDrawView&, CWindowTile& tile) { states.push_back(tile.colorState); };
    s->prepareFrame(false);
    drawViewInTile(s, t.tile);
    // The view s has no change of look running, so it draws a single pass, even while v is
    // changing. Its state is row 2, the one v's preparation selected, and its own preparation adds
    // no row to the shared table.
    EXPECT_EQ(states, std::vector<int32_t>{2});
    EXPECT_EQ(table->stateCount(), 3);
}

TEST_F(ViewDrawTile, LookupsWhileDrawingAreBoundedByTheRow) {
    morph(0.5);
    v->prepareFrame(false);
    // One row for each look with one colour in it, so the array holds two colours. That makes
    // index 1 the critical case: valid for the array, but not for a row.
    ASSERT_EQ(v->colorTable->stateCount(), 2);
    CConsoleCapture capture;
    TTestTile t(0, 0, 60, 40, kBackground);
    CColor* fallback = at<CDynamicPalette>("ui.palette")->getFallbackRamp();
    t.tile.colorState = 0;
    EXPECT_EQ(v->drawColor(t.tile, 0), paletteColor("Panel"));
    // Index 1 of a one-colour row lies inside the whole array (the next state's colour): refused.
    EXPECT_EQ(v->drawColor(t.tile, 1), fallback);
    EXPECT_EQ(v->drawColor(t.tile, 7), fallback);
    EXPECT_THAT(capture.lines(), Contains("WRONG COLOR INDEX 1"));
    EXPECT_THAT(capture.lines(), Contains("WRONG COLOR INDEX 7"));
    // The same index 0 now leads to the second row. This view has no named slots, and slot 0 gives
    // the same colour as index 0.
    t.tile.colorState = 1;
    EXPECT_EQ(v->drawColor(t.tile, 0), paletteColor("Panel_Hot"));
    EXPECT_EQ(v->drawSlotColor(t.tile, 0), paletteColor("Panel_Hot"));
    EXPECT_EQ(v->drawSlotColor(t.tile, 3), fallback);
}

TEST_F(ViewDrawTile, ADirtyTableMetWhileDrawingIsAFault) {
    v->prepareFrame(false);
    // A change after the preparation: the preparation of this frame missed it.
    v->colorTable->setBaseColor(S("Other"));
    ASSERT_TRUE(v->colorTable->isDirty);
    TTestTile t(0, 0, 60, 40, kBackground);
#ifdef NDEBUG
    // Unchecked builds draw the colours resolved last.
    drawViewInTile(v, t.tile);
    // Still the "Panel" colour from before the change, and the mark stays set, so the next
    // preparation can pick the change up.
    EXPECT_EQ(t.at(30, 20), current);
    EXPECT_TRUE(v->colorTable->isDirty) << "drawing does not resolve";
#else
    // EXPECT_DEATH runs the drawing in a child process, so the failing check ends that process and
    // the remaining tests go on.
    EXPECT_DEATH(drawViewInTile(v, t.tile), "");
#endif
}

} // namespace
} // namespace qel::test
