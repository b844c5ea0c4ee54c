// The frame view on trees from inline documents, drawn headless as the window renderer draws: the
// preparation on the main thread, the image preparation, then the tile filled with a background and the
// frame drawn into it. Pieces come from an image set made in memory whose items have shades of their
// own, so every pixel tells which piece drew it; the expected pixels are the palette ramp's entries of
// those shades. The product's frame art is drawn at window scales 1 and 2, and at 1.5 and 1.75 against
// the same frame drawn at its storage scale and resized as a whole picture by the image resampler.
#include "Core/CResourceReader.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CImageResampler.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicColor.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CFrame.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace qel::test {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kBackground = 0xFF102030u;

// Shade of a piece item in the plain set, and its variation along x (top edge) or y (left edge).
int32_t itemShade(int32_t item) {
    return 20 + 20 * item;
}
// Base value (ramp index of the flat colour) of item 5, the centre fill.
constexpr int32_t kCenterBase = 230;
// Shades of the range "Alt" are these apart from the plain ones.
constexpr int32_t kAltShift = 5;
constexpr int32_t kAltFirst = 10;
constexpr const char* kRangeAlt = "Alt";

// A raw 2-byte layer at scale ownScale whose shade is shade(x, y), opaque, tinted by slot.
CImageLayer* shadeLayer(int32_t width, int32_t height, int32_t base,
                        const std::function<int32_t(int, int)>& shade, int32_t slot = 0,
                        double ownScale = 1.0) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            raw[2 * (size_t(y) * size_t(width) + size_t(x))] = uint8_t(shade(x, y));
            raw[2 * (size_t(y) * size_t(width) + size_t(x)) + 1] = 255;
        }
    auto* layer = new CImageLayer();
    layer->setInfo(slot, width, height, 0, 0, 0, 0, 0, 2, base, raw.data(), 16, ownScale, 0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

// Piece sizes of the plain set: left corners 30 wide, right corners 20, all corners 10 high; edges 4
// long; the centre texture 8 x 8.
struct TPieceSize {
    int32_t width, height;
};
constexpr TPieceSize kPieceSizes[9] = {{4, 10},  {30, 4},  {20, 4},  {4, 10}, {30, 10},
                                       {20, 10}, {30, 10}, {20, 10}, {8, 8}};

// Pixel shade of item k at (x, y) of its image: the top edge (3) varies along x, the left edge (1) along
// y, the centre texture (8) along both; the others are flat.
int32_t pieceShade(int32_t item, int32_t shift, int32_t x, int32_t y) {
    const int32_t s = itemShade(item) + shift;
    if (item == 3) return s + x;
    if (item == 1) return s + y;
    if (item == 8) return s + x + 2 * y;
    return s;
}

// The nine pieces at keys first ... first + 8.
void addPieces(CImageSet& set, int32_t first, int32_t shift) {
    for (int32_t item = 0; item < 9; ++item) {
        const TPieceSize size = kPieceSizes[item];
        const int32_t base = item == 5 ? kCenterBase : itemShade(item) + shift;
        auto* image = new CImage();
        image->layers.add(shadeLayer(size.width, size.height, base,
                                     [=](int x, int y) { return pieceShade(item, shift, x, y); }));
        set.setImage(first + item, image);
    }
}

// One palette colour with a tone (and an opacity).
std::string colourDecl(const char* name, const char* tone, const char* opacity = "1") {
    return std::string("<ui:dynamic-color name=\"") + name +
           "\" palette=\"ui.palette\" gradient-size=\"1\" tone=\"" + tone + "\" opacity=\"" + opacity +
           "\"/>";
}

const std::string kColours = colourDecl("Panel", "6688aa") + colourDecl("Glass", "aa8866", "0.5") +
                             colourDecl("Accent", "22cc44") + colourDecl("Disabled", "808080") +
                             colourDecl("DisabledText", "404040");

class Frame : public ViewChainTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, resourceObjectCreatorTable}), "");
        registerEmbeddedResourcesOnce(productResources);
        ViewChainTest::SetUp();
        addPieces(pieces, 0, 0);
        addPieces(pieces, kAltFirst, kAltShift);
        pieces.ranges.findOrInsert(S(kRangeAlt))->value = {uint32_t(kAltFirst), uint32_t(kAltFirst + 8)};
    }
    void TearDown() override {
        ViewChainTest::TearDown();
        pieces.clear();
    }

    // A window 220 x 100 whose root holds a spacer 10 wide and the frame "root.f" beside it (placement
    // left, the given width, full height), drawn from the plain set.
    CFrame* loadFrame(const std::string& attrs, const std::string& children = "", const char* width = "200") {
        const std::string error =
            loadViews("width=\"220\" height=\"100\"",
                      "<ui:view name=\"pad\" placement=\"left\" width=\"10\"/><ui:frame-base name=\"f\" "
                      "placement=\"left\" height=\"100%\" width=\"" +
                          std::string(width) + "\" " + attrs + ">" + children + "</ui:frame-base>",
                      kColours);
        EXPECT_EQ(error, "");
        buildColours();
        auto* frame = at<CFrame>("root.f");
        if (frame) frame->imageSet = &pieces;
        return frame;
    }

    // Builds the palette's ramps from the colours' own inputs (the tree has no stored palette data,
    // which would apply them at start-up).
    void buildColours() {
        auto* palette = at<CDynamicPalette>("ui.palette");
        ASSERT_NE(palette, nullptr);
        for (auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            ASSERT_EQ(errorText(node.value->recompute()), "");
        }
    }
    // Prepares the frame and its images as the renderer does; the preparation's answer.
    bool prepare(CView* v) {
        const bool has = v->prepareFrame(false);
        shared_->prepareScaledImages(0);
        return has;
    }
    // Lays the loaded window out at that window scale and prepares its frame "root.f", drawn from the
    // image set "root.art" loaded beside it.
    void prepareArtFrameAt(double scale, CFrame*& f) {
        auto* art = at<CImageSetObject>("root.art");
        ASSERT_NE(art, nullptr);
        ASSERT_NE(art->getImageSet(), nullptr);
        CView* rootView = view("root");
        rootView->area->windowScale->totalScale = scale;
        rootView->area->setScaleVariables(scale, 1.0);
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
        f = at<CFrame>("root.f");
        ASSERT_NE(f, nullptr);
        f->imageSet = art->getImageSet();
        ASSERT_TRUE(prepare(f));
    }
    // Draws the view into a fresh tile of the whole window (background kBackground); the tile clip is
    // the view's clip box.
    void drawWindow(CView* v, int32_t width = 220, int32_t height = 100) {
        ASSERT_EQ(errorText(bitmap.setSize(uint32_t(width), uint32_t(height), false)), "");
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) bitmap.row(y)[x] = kBackground;
        tile.window = {0, 0, width, height};
        tile.local = {0, 0, width, height};
        tile.target = &bitmap;
        const TRectI box = v->drawArea(0)->clippedRect;
        tile.drawClip = box;
        if (box.w > 0 && box.h > 0) v->drawInTile(tile);
    }
    uint32_t pixel(int32_t x, int32_t y) const { return bitmap.pixelAt(x, y); }
    CColor* colour(const char* name) { return at<CDynamicPalette>("ui.palette")->getColor(S(name), 0.0); }
    uint32_t shadePixel(int32_t shade) { return rampPixel(colour("Panel"), shade); }
    static TRectI pieceRect(CFrame* f, int32_t column, int32_t row) {
        return f->drawArea(f->pieceAreas[column][row])->pixelRect;
    }
    static std::string rectText(const TRectI& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
               std::to_string(r.h);
    }
    // Places the frame by hand: new total and clip boxes as the layout would hand them over.
    static void place(CFrame* f, const TAreaRect& total, const TAreaRect& clip) {
        f->area->totalBox = total;
        f->area->clipBox = clip;
        ASSERT_EQ(errorText(f->handleViewAreaUpdate(total, clip)), "");
    }

    CImageSet pieces;
    CLinearBitmap bitmap;
    CWindowTile tile;
};

TEST_F(Frame, NinePiecesRepeatEdgesAndFillTheCentre) {
    CFrame* f = loadFrame("has-borders=\"true\" has-center=\"true\"");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    ASSERT_TRUE(f->frameReady);
    // Frame at x 10, 200 x 100: L 30, R 20, T 10, B 10.
    struct Piece {
        int32_t column, row;
        const char* rect;
    };
    for (const Piece& p :
         {Piece{0, 0, "10,0 30x10"}, Piece{0, 1, "10,10 30x80"}, Piece{0, 2, "10,90 30x10"},
          Piece{1, 0, "40,0 150x10"}, Piece{1, 1, "40,10 150x80"}, Piece{1, 2, "40,90 150x10"},
          Piece{2, 0, "190,0 20x10"}, Piece{2, 1, "190,10 20x80"}, Piece{2, 2, "190,90 20x10"},
          Piece{3, 0, "10,0 0x0"}}) {
        SCOPED_TRACE(testing::Message() << "piece column " << p.column << " row " << p.row);
        EXPECT_EQ(rectText(pieceRect(f, p.column, p.row)), p.rect);
    }
    drawWindow(f);
    struct Probe {
        int32_t x, y;
        int32_t shade; // -1: the background
        const char* what;
    };
    const int32_t top = itemShade(3), left = itemShade(1);
    for (const Probe& p :
         {Probe{9, 50, -1, "left of the frame"}, Probe{10, 0, itemShade(6), "top-left corner"},
          Probe{39, 9, itemShade(6), "top-left corner, inner pixel"},
          Probe{40, 0, top + 0, "top edge, first copy"}, Probe{43, 5, top + 3, "top edge"},
          Probe{44, 5, top + 0, "top edge, second copy"},
          Probe{189, 9, top + (189 - 40) % 4, "top edge, last copy cut"},
          Probe{190, 0, itemShade(7), "top-right corner"}, Probe{10, 10, left + 0, "left edge, first copy"},
          Probe{39, 17, left + 3, "left edge"}, Probe{20, 89, left + (89 - 10) % 4, "left edge, last"},
          Probe{209, 50, itemShade(2), "right edge"}, Probe{10, 99, itemShade(4), "bottom-left"},
          Probe{100, 95, itemShade(0), "bottom edge"}, Probe{209, 99, itemShade(5), "bottom-right"}}) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(pixel(p.x, p.y), p.shade < 0 ? kBackground : shadePixel(p.shade));
    }
    // The centre is filled with item 5's flat colour: the base colour's ramp at item 5's base value.
    EXPECT_EQ(f->centerColor, colour("Panel"));
    EXPECT_EQ(f->centerRampIndex, uint32_t(kCenterBase));
    for (int32_t x : {40, 100, 189}) EXPECT_EQ(pixel(x, 50), shadePixel(kCenterBase)) << "centre at x " << x;
}

TEST_F(Frame, CornersThatDoNotFitShrinkByHalfTheExcessEach) {
    // 40 wide, left corners 30 and right corners 20: each side gives up 5, to 25 and 15; the top edge
    // between them is empty.
    CFrame* f = loadFrame("has-borders=\"true\" has-center=\"true\"", "", "40");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    EXPECT_EQ(rectText(pieceRect(f, 0, 0)), "10,0 25x10");
    EXPECT_EQ(rectText(pieceRect(f, 2, 0)), "35,0 15x10");
    EXPECT_EQ(rectText(pieceRect(f, 1, 0)), "10,0 0x0");
    EXPECT_EQ(f->drawArea(f->pieceAreas[1][0])->clippedRect.w, 0);
    drawWindow(f);
    // The right corner is aligned to its area's right edge, so its image starts 5 left of the area.
    EXPECT_EQ(f->piecePositions[2][0].x, 30);
    EXPECT_EQ(pixel(34, 0), shadePixel(itemShade(6)));
    EXPECT_EQ(pixel(35, 0), shadePixel(itemShade(7)));
    EXPECT_EQ(pixel(49, 99), shadePixel(itemShade(5)));
}

TEST_F(Frame, ABoxBelowATenthKeepsItsAreasAndDrawsNothing) {
    CFrame* f = loadFrame("has-borders=\"true\" has-center=\"true\"");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    std::vector<std::string> before;
    for (int32_t c = 0; c < CFrame::kColumns; ++c)
        for (int32_t r = 0; r < CFrame::kRows; ++r) before.push_back(rectText(pieceRect(f, c, r)));
    for (const TAreaRect box : {TAreaRect{10, 0, 0.05, 100}, TAreaRect{10, 0, 200, 0.09}}) {
        SCOPED_TRACE(testing::Message() << "box " << box.width << " x " << box.height);
        place(f, box, box);
        EXPECT_TRUE(prepare(f));
        EXPECT_FALSE(f->frameReady);
        std::vector<std::string> after;
        for (int32_t c = 0; c < CFrame::kColumns; ++c)
            for (int32_t r = 0; r < CFrame::kRows; ++r) after.push_back(rectText(pieceRect(f, c, r)));
        EXPECT_EQ(after, before);
        // Drawn into the old box's tile clip: nothing.
        drawWindow(f);
        tile.drawClip = {10, 0, 200, 100};
        f->drawInTile(tile);
        for (int32_t y = 0; y < 100; y += 9)
            for (int32_t x = 0; x < 220; x += 7) ASSERT_EQ(pixel(x, y), kBackground) << x << "," << y;
    }
}

TEST_F(Frame, CornersOnlyDrawsTheFourCorners) {
    CFrame* f = loadFrame("has-corners-only=\"true\"");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    EXPECT_EQ(f->centerColor, nullptr); // no "has-center"
    drawWindow(f);
    struct Probe {
        int32_t x, y, shade;
    };
    for (const Probe& p : {Probe{10, 0, itemShade(6)}, Probe{209, 0, itemShade(7)},
                           Probe{10, 99, itemShade(4)}, Probe{209, 99, itemShade(5)}, Probe{100, 0, -1},
                           Probe{10, 50, -1}, Probe{100, 50, -1}, Probe{209, 50, -1}, Probe{100, 99, -1}}) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
        EXPECT_EQ(pixel(p.x, p.y), p.shade < 0 ? kBackground : shadePixel(p.shade));
    }
}

TEST_F(Frame, ACaptionCutsAGapInTheTopEdgeUntilItsTitleGoes) {
    CFrame* f =
        loadFrame("has-borders=\"true\" path-caption=\".cap\"",
                  "<ui:view name=\"cap\" placement=\"inline\" width=\"30\" height=\"8\" title=\"Tape\"/>");
    ASSERT_NE(f, nullptr);
    CView* cap = view("root.f.cap");
    ASSERT_NE(cap, nullptr);
    ASSERT_DOUBLE_EQ(cap->area->totalBox.width, 30.0);
    ASSERT_TRUE(prepare(f));
    // Top edge 150 wide at 40: each part 150 / 2 - 30 / 2 - 5 = 55; the right part starts after the
    // caption and a gap of 5 on each side, at 40 + 55 + 10 + 30 = 135.
    EXPECT_EQ(rectText(pieceRect(f, 1, 0)), "40,0 55x10");
    EXPECT_EQ(rectText(pieceRect(f, 3, 0)), "135,0 55x10");
    drawWindow(f);
    const int32_t top = itemShade(3);
    EXPECT_EQ(pixel(94, 0), shadePixel(top + (94 - 40) % 4));
    EXPECT_EQ(pixel(95, 0), kBackground);
    EXPECT_EQ(pixel(134, 9), kBackground);
    EXPECT_EQ(pixel(135, 0), shadePixel(top + 0)); // the right part repeats from its own left edge
    EXPECT_EQ(pixel(189, 0), shadePixel(top + (189 - 135) % 4));

    // The title goes; the caption's "title-changed" reaches the frame, which lays the pieces out again.
    ASSERT_EQ(set(cap, CFrame::kAttrCaptionTitle, ""), "");
    ASSERT_EQ(errorText(cap->postEvent(S(kEventTitleChanged), false)), "");
    loop.runPending();
    EXPECT_TRUE(f->areasDirty);
    ASSERT_TRUE(prepare(f));
    EXPECT_EQ(rectText(pieceRect(f, 1, 0)), "40,0 150x10");
    EXPECT_EQ(rectText(pieceRect(f, 3, 0)), "10,0 0x0");
    drawWindow(f);
    EXPECT_EQ(pixel(100, 0), shadePixel(top + (100 - 40) % 4));

    // A caption wider than the top edge: both parts get a negative width and draw nothing.
    ASSERT_EQ(set(cap, CFrame::kAttrCaptionTitle, "A long caption"), "");
    ASSERT_EQ(set(cap, kAttrWidth, "300"), "");
    ASSERT_EQ(errorText(view("root")->updateLayout()), "");
    ASSERT_DOUBLE_EQ(cap->area->totalBox.width, 300.0);
    ASSERT_EQ(errorText(cap->postEvent(S(kEventTitleChanged), false)), "");
    loop.runPending();
    ASSERT_TRUE(prepare(f));
    EXPECT_LT(pieceRect(f, 1, 0).w, 0);
    EXPECT_LT(pieceRect(f, 3, 0).w, 0);
    EXPECT_EQ(f->drawArea(f->pieceAreas[1][0])->clippedRect.w, 0);
    EXPECT_EQ(f->drawArea(f->pieceAreas[3][0])->clippedRect.w, 0);
    drawWindow(f);
    for (int32_t x = 40; x < 190; ++x) ASSERT_EQ(pixel(x, 0), kBackground) << "top edge at x " << x;
    EXPECT_EQ(pixel(10, 0), shadePixel(itemShade(6)));
}

TEST_F(Frame, AFixedFrameStaysAroundTheVisiblePart) {
    // A view scrolled up by 30: its total box starts above the window, its clip box is what shows.
    const TAreaRect total{10, -30, 200, 100}, clip{10, 0, 200, 60};
    CFrame* fixed = loadFrame("has-borders=\"true\" is-fixed-frame=\"true\"");
    ASSERT_NE(fixed, nullptr);
    place(fixed, total, clip);
    ASSERT_TRUE(prepare(fixed));
    EXPECT_EQ(rectText(pieceRect(fixed, 0, 0)), "10,0 30x10");
    EXPECT_EQ(rectText(pieceRect(fixed, 0, 2)), "10,50 30x10");
    EXPECT_EQ(rectText(pieceRect(fixed, 2, 1)), "190,10 20x40");
    drawWindow(fixed);
    EXPECT_EQ(pixel(10, 0), shadePixel(itemShade(6)));
    EXPECT_EQ(pixel(10, 59), shadePixel(itemShade(4)));
    EXPECT_EQ(pixel(209, 30), shadePixel(itemShade(2)));

    dropViews();
    CFrame* plain = loadFrame("has-borders=\"true\"");
    ASSERT_NE(plain, nullptr);
    place(plain, total, clip);
    ASSERT_TRUE(prepare(plain));
    // The plain frame follows the total box: its top row is scrolled out of sight.
    EXPECT_EQ(rectText(pieceRect(plain, 0, 0)), "10,-30 30x10");
    drawWindow(plain);
    EXPECT_EQ(pixel(10, 0), shadePixel(itemShade(1) + (0 - (-20)) % 4));
}

TEST_F(Frame, SecondLayerColourNamesSlotOneAbsolute) {
    CFrame* f =
        loadFrame("has-borders=\"true\" color-slots=\"Knob|Glow|Ring\" second-layer-color=\"Accent\"");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names;
    for (int32_t k = 0; k < f->colorTable->slotCount(); ++k)
        names.push_back(f->colorTable->slotNames.data[k]->toStdString());
    EXPECT_THAT(names, ElementsAre("", "/Accent", "Ring"));
    ASSERT_TRUE(prepare(f));
    EXPECT_EQ(lookupSlotColor(f->colorTable, 1), colour("Accent"));

    // A second layer in slot 1 is tinted with the absolute colour.
    auto* image = pieces.getImage(6);
    image->layers.add(shadeLayer(
        4, 4, 99, [](int, int) { return 99; }, 1));
    ASSERT_TRUE(prepare(f));
    drawWindow(f);
    EXPECT_EQ(pixel(10, 0), rampPixel(colour("Accent"), 99));
    EXPECT_EQ(pixel(14, 0), shadePixel(itemShade(6)));
}

TEST_F(Frame, AFramelessFrameFillsItsBoxAndCoversWhenOpaque) {
    struct Case {
        const char* colourName;
        double cover;
    };
    for (const Case& c : {Case{"Panel", 1.0}, Case{"Glass", 0.0}}) {
        SCOPED_TRACE(c.colourName);
        CFrame* f = loadFrame(std::string("color=\"") + c.colourName + "\"");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->drawAreas.size(), 2); // no piece areas without borders
        ASSERT_TRUE(prepare(f));
        EXPECT_EQ(f->getOpaqueCover(), c.cover);
        drawWindow(f);
        const uint32_t fill = rampPixel(colour(c.colourName), kCenterBase);
        EXPECT_EQ(pixel(10, 0), c.cover == 1.0 ? fill : expectedBlend(kBackground, fill, 0.5));
        EXPECT_EQ(pixel(209, 99), pixel(10, 0));
        EXPECT_EQ(pixel(9, 0), kBackground);
        dropViews();
    }
    // Without an image set there is no flat colour: nothing to draw, nothing covered.
    CFrame* f = loadFrame("");
    ASSERT_NE(f, nullptr);
    f->imageSet = nullptr;
    EXPECT_FALSE(prepare(f));
    EXPECT_EQ(f->getOpaqueCover(), 0.0);
}

TEST_F(Frame, TheImageSetRangeSwitchesEveryPiece) {
    CFrame* f = loadFrame("has-borders=\"true\" has-center=\"true\"");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(set(f, kAttrImageSetRange, kRangeAlt), "");
    ASSERT_TRUE(prepare(f));
    drawWindow(f);
    EXPECT_EQ(pixel(10, 0), shadePixel(itemShade(6) + kAltShift));
    EXPECT_EQ(pixel(40, 0), shadePixel(itemShade(3) + kAltShift));
    EXPECT_EQ(pixel(209, 99), shadePixel(itemShade(5) + kAltShift));
    EXPECT_EQ(pixel(100, 50), shadePixel(kCenterBase));
    ASSERT_EQ(set(f, kAttrImageSetRange, ""), "");
    ASSERT_TRUE(prepare(f));
    drawWindow(f);
    EXPECT_EQ(pixel(10, 0), shadePixel(itemShade(6)));
}

TEST_F(Frame, ATexturedBackgroundRepeatsTheCentreShiftedWithTheTopEdge) {
    CFrame* f = loadFrame("has-borders=\"true\" has-center=\"true\" is-textured-background=\"true\" "
                          "textured-background-offset-x=\"3\"");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    EXPECT_EQ(f->centerColor, nullptr); // the texture replaces the fill
    drawWindow(f);
    // The centre texture starts at (40 + 3, 10) and repeats every 8 pixels both ways; the top edge's
    // copies move by 3 too.
    const auto texture = [](int32_t x, int32_t y) {
        return itemShade(8) + (((x - 43) % 8) + 8) % 8 + 2 * ((y - 10) % 8);
    };
    for (const auto& [x, y] :
         {std::pair{40, 10}, std::pair{43, 10}, std::pair{100, 50}, std::pair{189, 89}}) {
        SCOPED_TRACE(testing::Message() << "centre pixel " << x << "," << y);
        EXPECT_EQ(pixel(x, y), shadePixel(texture(x, y)));
    }
    EXPECT_EQ(pixel(40, 0), shadePixel(itemShade(3) + 1)); // (40 - 43) mod 4 = 1
    EXPECT_EQ(pixel(43, 0), shadePixel(itemShade(3)));
}

TEST_F(Frame, LayersTakeTheColourOpacityUnlessIgnored) {
    // Glass has opacity 0.5: its layers blend at 0.5 over what lies below (a flat run of an image: the
    // truncating blend), or store with "is-ignore-color-opacity".
    const auto flatRunBlend = [](uint32_t d, uint32_t c, double opacity) {
        const int32_t a = int32_t(std::lround(opacity * 32768.0));
        uint32_t out = d & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t db = int32_t((d >> shift) & 0xFF), cb = int32_t((c >> shift) & 0xFF);
            out |= uint32_t(db + int32_t(std::floor(double(cb - db) * a / 32768.0))) << shift;
        }
        return out;
    };
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "opacity ignored" : "opacity applied");
        CFrame* f = loadFrame(std::string("color=\"Glass\" has-borders=\"true\" is-ignore-color-opacity=\"") +
                              (ignore ? "true" : "false") + "\"");
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(prepare(f));
        drawWindow(f);
        const uint32_t corner = rampPixel(colour("Glass"), itemShade(6));
        EXPECT_EQ(pixel(10, 0), ignore ? corner : flatRunBlend(kBackground, corner, 0.5));
        dropViews();
    }
}

TEST_F(Frame, TilesDrawTheSamePixelsAsOneWindowTile) {
    // Repeats start on the same grid in every tile, whichever side of the tile's edge the piece starts.
    CFrame* f =
        loadFrame("has-borders=\"true\" has-center=\"true\" is-textured-background=\"true\" "
                  "textured-background-offset-x=\"-7\" path-caption=\".cap\"",
                  "<ui:view name=\"cap\" placement=\"inline\" width=\"30\" height=\"8\" title=\"Tape\"/>");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(prepare(f));
    drawWindow(f);
    std::vector<uint32_t> whole;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 220; ++x) whole.push_back(pixel(x, y));
    constexpr int32_t kTileWidth = 37, kTileHeight = 23;
    for (int32_t ty = 0; ty < 100; ty += kTileHeight)
        for (int32_t tx = 0; tx < 220; tx += kTileWidth) {
            const int32_t w = std::min(kTileWidth, 220 - tx), h = std::min(kTileHeight, 100 - ty);
            CLinearBitmap part;
            ASSERT_EQ(errorText(part.setSize(uint32_t(w), uint32_t(h), false)), "");
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) part.row(y)[x] = kBackground;
            CWindowTile t;
            t.window = {tx, ty, w, h};
            t.local = {0, 0, w, h};
            t.target = &part;
            TRectI clip;
            if (!clipRectToTile(f->drawArea(0)->clippedRect, t.window, t.local, clip)) continue;
            t.drawClip = clip;
            f->drawInTile(t);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(part.pixelAt(x, y), whole[size_t(ty + y) * 220 + size_t(tx + x)])
                        << "window pixel " << tx + x << "," << ty + y;
        }
}

TEST_F(Frame, ProductFrameArtAtWindowScalesOneAndTwo) {
    // framex2: corners of radius 8 stored pixels at storage scale 2, a 2-pixel stroke of shade 150 and a
    // fill of 214, which is also item 5's base value (the centre fill).
    constexpr int32_t kStroke = 150, kFill = 214;
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "window scale " << scale);
        const std::string error = loadViews(
            "width=\"100\" height=\"60\"",
            "<imageset name=\"art\" file=\"../../../Gfx/Imagesets/framex2.is\"/>"
            "<ui:frame-base name=\"f\" placement=\"left\" width=\"60\" height=\"100%\" has-borders=\"true\" "
            "has-center=\"true\"/>",
            kColours);
        ASSERT_EQ(error, "");
        buildColours();
        CFrame* f = nullptr;
        ASSERT_NO_FATAL_FAILURE(prepareArtFrameAt(scale, f));
        const int32_t s = int32_t(scale), c = 4 * s, w = 60 * s, h = 60 * s;
        struct Piece {
            int32_t column, row, x, y, width, height;
        };
        for (const Piece& p : {Piece{0, 0, 0, 0, c, c}, Piece{1, 0, c, 0, w - 2 * c, c},
                               Piece{2, 0, w - c, 0, c, c}, Piece{0, 1, 0, c, c, h - 2 * c},
                               Piece{1, 1, c, c, w - 2 * c, h - 2 * c}, Piece{2, 2, w - c, h - c, c, c}}) {
            SCOPED_TRACE(testing::Message() << "piece column " << p.column << " row " << p.row);
            const TRectI r = pieceRect(f, p.column, p.row);
            EXPECT_EQ(rectText(r), rectText(TRectI{p.x, p.y, p.width, p.height}));
        }
        drawWindow(f, 100 * s, 60 * s);
        // Outside the rounded outline the corner is transparent; the centre is the fill.
        EXPECT_EQ(pixel(0, 0), kBackground);
        EXPECT_EQ(pixel(w - 1, h - 1), kBackground);
        EXPECT_EQ(pixel(w / 2, h / 2), shadePixel(kFill));
        if (s == 2) {
            // Stored at this scale, the art is drawn as stored: the stroke rows of the top edge and the
            // fill below them, and the inner pixel of a corner.
            EXPECT_EQ(pixel(w / 2, 0), shadePixel(kStroke));
            EXPECT_EQ(pixel(w / 2, 1), shadePixel(kStroke));
            EXPECT_EQ(pixel(w / 2, 2), shadePixel(kFill));
            EXPECT_EQ(pixel(c - 1, c - 1), shadePixel(kFill));
            EXPECT_EQ(pixel(w - c, h - c), shadePixel(kFill));
        } else {
            // Halved: the 2-pixel stroke becomes the top row, the fill the rows below (within the
            // resampler's rounding).
            const auto near = [&](uint32_t got, int32_t shade) {
                const uint32_t want = shadePixel(shade);
                for (int shift = 0; shift < 24; shift += 8)
                    if (std::abs(int32_t((got >> shift) & 255) - int32_t((want >> shift) & 255)) > 3)
                        return false;
                return true;
            };
            EXPECT_TRUE(near(pixel(w / 2, 0), kStroke)) << std::hex << pixel(w / 2, 0);
            EXPECT_TRUE(near(pixel(w / 2, 2), kFill)) << std::hex << pixel(w / 2, 2);
            EXPECT_TRUE(near(pixel(c - 1, c - 1), kFill)) << std::hex << pixel(c - 1, c - 1);
        }
        dropViews();
    }
}

TEST_F(Frame, ProductFramesAtWindowScalesBetweenOneAndTwoLookResampledAsAWhole) {
    // The frame drawn at a window scale that is not whole, corner by corner, against the frame drawn at
    // scale 2 (the art's storage scale, drawn as stored) and resized to that scale as one picture: the
    // pieces must meet as the whole picture does, without blocks at the corners or seams in the edges,
    // also when the frame's colour is translucent (as the shadows are).
    // The frames fill windows of 64 x 40 points, whole at both scales (112 x 70 at 1.75, 96 x 60 at 1.5).
    constexpr int32_t kWidth = 64, kHeight = 40;
    // Per channel: where a piece's outline meets transparency, resampling its shade and opacity apart
    // differs from resampling the drawn picture by up to about 20 levels.
    constexpr int32_t kTolerance = 28;
    const auto drawAt = [&](const char* file, double scale, std::vector<uint32_t>& out, int32_t& w,
                            int32_t& h) {
        const std::string error =
            loadViews("width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\"",
                      std::string("<imageset name=\"art\" file=\"../../../Gfx/Imagesets/") + file +
                          "\"/><ui:frame-base name=\"f\" placement=\"left\" width=\"100%\" height=\"100%\" "
                          "has-borders=\"true\" has-center=\"true\" color=\"Glass\"/>",
                      kColours);
        ASSERT_EQ(error, "");
        buildColours();
        // A grey ramp whose entries are their shades, so that tinting and resampling commute, at the
        // colour's opacity of one half, so that a pixel drawn twice shows.
        CColor* panel = colour("Glass");
        ASSERT_NE(panel, nullptr);
        for (int32_t k = 0; k < CColor::kEntries; ++k)
            for (int32_t c = 0; c < 3; ++c) panel->table[4 * k + c] = uint8_t(k);
        CFrame* f = nullptr;
        ASSERT_NO_FATAL_FAILURE(prepareArtFrameAt(scale, f));
        w = int32_t(std::lround(kWidth * scale));
        h = int32_t(std::lround(kHeight * scale));
        drawWindow(f, w, h);
        out.assign(size_t(w) * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = pixel(x, y);
        dropViews();
    };
    for (const char* file :
         {"button.is", "editbox.is", "framesimple.is", "framesimple2.is", "framex1.is", "framex2.is",
          "instancename.is", "multichange.is", "popup.is", "popup2.is", "shadow.is", "shadowhard.is"}) {
        std::vector<uint32_t> stored;
        int32_t sw = 0, sh = 0;
        drawAt(file, 2.0, stored, sw, sh);
        for (const double scale : {1.5, 1.75}) {
            SCOPED_TRACE(testing::Message() << file << " at window scale " << scale);
            std::vector<uint32_t> drawn;
            int32_t w = 0, h = 0;
            drawAt(file, scale, drawn, w, h);
            std::vector<uint32_t> whole(drawn.size(), 0);
            CImageResampler resampler;
            ASSERT_EQ(resampler.resize(reinterpret_cast<const uint8_t*>(stored.data()), sw, sh,
                                       reinterpret_cast<uint8_t*>(whole.data()), w, h, 4, nullptr),
                      h);
            // The corner regions: a corner piece and as much again of its edges on either side.
            const int32_t reach = int32_t(std::ceil(2.0 * 8.0 * scale / 2.0)) + 2;
            int32_t worst = 0;
            std::string where;
            for (const auto& [cx, cy] :
                 {std::pair{0, 0}, {w - reach, 0}, {0, h - reach}, {w - reach, h - reach}})
                for (int32_t y = cy; y < cy + reach; ++y)
                    for (int32_t x = cx; x < cx + reach; ++x) {
                        const uint32_t a = drawn[size_t(y) * size_t(w) + size_t(x)];
                        const uint32_t b = whole[size_t(y) * size_t(w) + size_t(x)];
                        for (int shift = 0; shift < 24; shift += 8) {
                            const int32_t d =
                                std::abs(int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255));
                            if (d > worst) {
                                worst = d;
                                where = std::to_string(x) + "," + std::to_string(y);
                            }
                        }
                    }
            EXPECT_LE(worst, kTolerance) << "largest difference at " << where;
        }
    }
}

} // namespace
} // namespace qel::test
