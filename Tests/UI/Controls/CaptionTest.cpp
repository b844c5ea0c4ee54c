// The caption: measuring glyphs and inline images by their formulas, the bad markup it logs, its shadow
// passes and their pixels against the test's own blits, alignment, the compact size, fine measuring, the
// font attribute's errors, and its class-info rows through the registration check. The fonts and the
// image set are made in memory.
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/Numeric.h"
#include "Other/CFont.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CLinearBitmap.h"
#include "UI/Controls/CCaption.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both test tiles start filled with this value, so a pixel of the expected tile that differs from
// it counts as painted.
constexpr uint32_t kCaptionBackground = 0xFF000000u;
// The one error that the five overrides of the refusing caption raise; ClassInfoRows looks for it
// behind the class-info rows.
inline constexpr char kErrCaptionRefused[] = "@qelstr_Test_CaptionRefused Refused.";
inline constexpr const char* kTagRefusingCaption = "test:refusing-caption";
inline constexpr char kCaptionHeader[] = "Sources/UI/Controls/CCaption";

// The test font, in stored pixels at scale 1: ascent 8.2 and descent 2 units; glyph advances.
constexpr double kAscent = 8.2, kDescent = 2.0;
// The advances are fractional so that the rounding rule shows. At scale 2 the A is 14.6 pixels
// wide, which is 14 by floor for a glyph with something after it and would be 15 rounded; the last
// item of a text is rounded half away from zero, so an x of 10.4 gives 10.
constexpr double kAdvanceA = 7.3, kAdvanceB = 6.6, kAdvanceX = 5.2, kAdvanceW = 50.5, kAdvanceY = 7.3456;
constexpr double kAdvanceDot = 3.0;
// The inline image "ArrowSm": 9 x 12 stored pixels with pads of 1.
constexpr int32_t kImageWidth = 9, kImageHeight = 12, kImagePad = 1;

// A glyph of one-byte coverage (a full block) w x h, placed with its top `rise` pixels above the origin.
CImage* glyphImage(int32_t width, int32_t height, double advance) {
    // One byte per pixel, all at 255: an A of 6 x 8 is 48 bytes of full coverage, so no partly
    // covered edge enters the source glyph.
    std::vector<uint8_t> raw(size_t(width) * size_t(height), 255);
    auto* layer = new CImageLayer();
    // The top offset of -height stands the block on the baseline: the A, 8 high, begins 8 pixels
    // above it.
    layer->setInfo(0, width, height, 0, -height, 0, 0, 0, 1, 255, raw.data(), 8, 1.0, advance);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return makeImage({layer});
}

// A caption whose five attribute operations all fail. It is registered under its own tag but with
// CCaption::initClassInfo, so a call by attribute name goes through CCaption's own rows and ends
// in these overrides, where the error shows that the right operation was reached.
class CRefusingCaption : public CCaption {
public:
    CError* attrFontName(CAttrValue*) override { return QEL_RAISE(kErrCaptionRefused); }
    CError* attrTextAlignment(CAttrValue*) override { return QEL_RAISE(kErrCaptionRefused); }
    CError* attrTextAlignmentV(CAttrValue*) override { return QEL_RAISE(kErrCaptionRefused); }
    CError* attrTextColor(CAttrValue*) override { return QEL_RAISE(kErrCaptionRefused); }
    CError* attrTitle(CAttrValue*) override { return QEL_RAISE(kErrCaptionRefused); }
    static CObject* create() { return new CRefusingCaption(); }
};

class Caption : public ViewDrawTest {
protected:
    void SetUp() override {
        // The table is static because SetUp runs anew for each test, and so it keeps its address
        // from one test to the next; the entry with the empty tag ends it.
        static const CCreatorEntry table[] = {
            {kTagRefusingCaption, CRefusingCaption::create, CCaption::initClassInfo}, {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({resourceObjectCreatorTable, controlsCreatorTable, table}), "");
        ViewDrawTest::SetUp();
        // The image set "is.button" of the shared object, with the range "ArrowSm".
        const std::vector<uint8_t> bytes =
            compileInline("<doc><core:object name=\"is\"><imageset name=\"button\"/></core:object></doc>");
        // The reader works on the memory of the byte vector, so the vector has to stay alive and
        // unchanged until the stream is loaded.
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(errorText(shared->loadXMLStream(&in, S("inline"), false)), "");
        auto* setObject = dynamic_cast<CImageSetObject*>(shared->findObject(S("is.button")));
        ASSERT_NE(setObject, nullptr);
        // The XML only declares the image set object. Its content is put in by hand here, which
        // keeps the tests free of image files.
        setObject->imageSet = new CImageSet();
        setObject->imageSet->setImage(
            1, makeImage(
                   {makeLayer(0, kImageWidth, kImageHeight, 4,
                              opaquePixels(kImageWidth, kImageHeight, 4, [](int, int) { return 0x3060c0u; }),
                              1.0, kImagePad, kImagePad)}));
        // The range refers to the image by the number 1 given to setImage above; change the two
        // together, or "is.button#ArrowSm" no longer leads to the image.
        setObject->imageSet->ranges.findOrInsert(S("ArrowSm"))->value = {1, 1};
    }

    // A caption "root.c" with the attributes, over the font "root.fnt" (regular style filled here).
    CCaption* loadCaption(const std::string& attrs) {
        // A failed load is reported with EXPECT, since the ASSERT macros need a function that
        // returns void. Callers therefore check the returned pointer for null themselves.
        EXPECT_EQ(
            loadViews("width=\"200\" height=\"100\"",
                      "<font name=\"fnt\"/><ui:caption name=\"c\" font-name=\"root.fnt\" " + attrs + "/>",
                      toneDecl("Panel", "808080") + toneDecl("PanelText", "f0e0d0") +
                          toneDecl("PanelShadow", "102030")),
            "");
        auto* fontObject = at<CFontObject>("root.fnt");
        if (!fontObject) return nullptr;
        // The caption holds the font object, not the CFont inside it, so the glyphs can be filled
        // in after the caption has been loaded. Nothing may be measured before that; the tests
        // measure only once this method has returned.
        auto* font = new CFont();
        font->ascent = kAscent;
        font->descent = kDescent;
        font->setImage('A', glyphImage(6, 8, kAdvanceA));
        font->setImage('B', glyphImage(5, 8, kAdvanceB));
        font->setImage('x', glyphImage(4, 5, kAdvanceX));
        font->setImage('W', glyphImage(40, 8, kAdvanceW));
        font->setImage('y', glyphImage(5, 6, kAdvanceY));
        font->setImage('.', glyphImage(1, 1, kAdvanceDot));
        // The slot's earlier font is deleted before the new one takes its place, as overwriting
        // the pointer alone would leak it.
        delete fontObject->fonts[CFontObject::styleRegular];
        fontObject->fonts[CFontObject::styleRegular] = font;
        return at<CCaption>("root.c");
    }
    // Lays the caption out at the total scale in the box (window pixels).
    void layOut(CCaption* c, double scale, const TAreaRect& box) {
        // The scale has to be set before updateLayout, because the caption takes its scale from
        // the layout update and measures everything as 0 until then. The box is then handed over
        // directly, so its size does not depend on the caption's own width and height attributes.
        // It is given as x, y, width and height: {10, 10, 100, 40} ends at x 110.
        CView* rootView = at<CView>("root");
        rootView->area->windowScale->totalScale = scale;
        rootView->area->setScaleVariables(scale, 1.0);
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
        ASSERT_EQ(errorText(c->handleViewAreaUpdate(box, box)), "");
        ASSERT_EQ(errorText(c->onViewAreaAttach()), "");
    }
    // One pad, not two, is added to each side length. At scale 2 the width is 2 * (9 + 1) = 20 and
    // the height 2 * (12 + 1) = 26. Only the width is rounded to whole pixels.
    static double imageWidthAt(double s) { return roundHalfAway(s * (kImageWidth + kImagePad)); }
    static double imageHeightAt(double s) { return s * (kImageHeight + kImagePad); }
};

TEST_F(Caption, MeasuresGlyphsAndImagesByTheirFormulas) {
    CCaption* c = loadCaption("title=\"A[IMG=is.button#ArrowSm]B\"");
    ASSERT_NE(c, nullptr);
    double width = -1.0, height = -1.0;
    c->measureText(width, height, false);
    EXPECT_EQ(width, 0.0) << "no layout update yet: scale 0";
    EXPECT_EQ(height, 0.0);
    layOut(c, 2.0, {0, 0, 200, 40});
    c->measureText(width, height, false);
    // With the numbers: 14 for the A (14.6 floored, as an item follows), 20 for the image and 13
    // for the B (13.2 rounded as the last item), 47 in all.
    EXPECT_EQ(width, std::floor(2.0 * kAdvanceA) + imageWidthAt(2.0) + roundHalfAway(2.0 * kAdvanceB));
    // The taller of line and image counts: the font gives 2 * 10.2 = 20.4, the image 26, so the
    // height is 26.
    EXPECT_EQ(height, std::max(2.0 * (kAscent + kDescent), imageHeightAt(2.0)));
}

TEST_F(Caption, BadItemsAreLoggedAndSkipped) {
    struct Case {
        const char* title;
        double width;
    };
    // An unknown tag and an image without a range name are dropped alone, and the x after them
    // still measures 10. An image tag that is never closed takes the rest of the text with it,
    // which leaves a width of 0.
    const Case cases[] = {
        {"[B]x", roundHalfAway(2.0 * kAdvanceX)},
        {"[IMG=is.button#ArrowSm", 0.0},
        {"[IMG=is.button]x", roundHalfAway(2.0 * kAdvanceX)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        // Each case loads its own view tree, so the one before has to be dropped first.
        dropViews();
        CCaption* c = loadCaption("");
        ASSERT_NE(c, nullptr);
        layOut(c, 2.0, {0, 0, 200, 40});
        // The capture starts after the caption is loaded with no title, so its lines come from
        // setting the title alone. ElementsAre then demands exactly one line per bad title.
        CConsoleCapture console;
        ASSERT_EQ(errorText(c->setAttribute(S(kAttrTitle), S(k.title), true)), "");
        EXPECT_THAT(console.lines(), ElementsAre(std::string("Errors in caption: ") + k.title));
        double width = -1.0, height = 0.0;
        c->measureText(width, height, false);
        EXPECT_EQ(width, k.width);
        ASSERT_TRUE(c->prepareFrame(false));
        // Without a shadow colour each drawn glyph makes one run, so the count shows that the bad
        // item left none behind.
        EXPECT_EQ(c->caption.runs.size(), k.width > 0.0 ? 1 : 0) << "the x alone is drawn";
    }
}

TEST_F(Caption, ShadowPassesGrowWithTheScale) {
    struct Case {
        double scale;
        std::vector<int32_t> dx, dy; // shadow runs relative to the text run
    };
    // The first four passes surround the glyph by one pixel: left, up, right, down. Then come
    // diagonal steps to the lower right, (1, 1) at scale 1 and also (2, 2) at scale 2.
    const Case cases[] = {
        {2.0, {-1, 0, 1, 0, 1, 2}, {0, -1, 0, 1, 1, 2}},
        {1.0, {-1, 0, 1, 0, 1}, {0, -1, 0, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("scale " + std::to_string(k.scale));
        dropViews();
        CCaption* c = loadCaption("title=\"x\" text-color=\"Text\" shadow-color=\"Shadow\"");
        ASSERT_NE(c, nullptr);
        layOut(c, k.scale, {10, 10, 100, 40});
        ASSERT_TRUE(c->prepareFrame(false));
        const CArray<TCaptionRun>& runs = c->caption.runs;
        ASSERT_EQ(runs.size(), int32_t(k.dx.size()) + 1);
        // The text run is the last one, so it is painted over its shadows; a run order with the
        // text earlier would let the shadows cover it.
        const TCaptionRun& text = runs[runs.size() - 1];
        for (int32_t i = 0; i + 1 < runs.size(); ++i) {
            EXPECT_EQ(runs[i].x - text.x, k.dx[size_t(i)]) << "run " << i;
            EXPECT_EQ(runs[i].y - text.y, k.dy[size_t(i)]) << "run " << i;
        }
        // Top left alignment: the pen starts at the box, the baseline one ascent below its top.
        EXPECT_EQ(text.x, 10);
        // At scale 2 this is 10 + 16.4 = 26.4, so 26; at scale 1 it is 10 + 8.2 = 18.2, so 18.
        EXPECT_EQ(text.y, int32_t(roundHalfAway(10.0 + k.scale * kAscent)));
    }
}

TEST_F(Caption, ShadowedPixelsMatchTheSameBlits) {
    CCaption* c = loadCaption("title=\"Ax\" text-color=\"Text\" shadow-color=\"Shadow\"");
    ASSERT_NE(c, nullptr);
    layOut(c, 2.0, {10, 10, 100, 40});
    // prepareFrame builds the runs, and the images are prepared after it, before the tile is
    // drawn.
    ASSERT_TRUE(c->prepareFrame(false));
    prepareImages();
    TTestTile drawn(0, 0, 80, 50, kCaptionBackground);
    drawViewInTile(c, drawn.tile);

    // The same glyphs blitted by the test at the positions of the formulas.
    const CFont* font = at<CFontObject>("root.fnt")->getFont(CFontObject::styleRegular);
    const double s = 2.0;
    const int32_t baseline = int32_t(roundHalfAway(10.0 + s * kAscent));
    // The A is followed by the x, so its step is floored: 14.6 gives 14 and the x starts at 24.
    const int32_t xA = 10, xX = 10 + int32_t(std::floor(s * kAdvanceA));
    TTestTile expected(0, 0, 80, 50, kCaptionBackground);
    // The box runs from x 10 to 110 but the tile ends at 80, which leaves a width of 70; in height
    // the box ends at 50, just as the tile does.
    const TRectI kViewClip{10, 10, 70, 40}; // the caption's box inside the tile: shadows stop at it
    auto blit = [&](int32_t code, int32_t x, int32_t y, const CColor* colour) {
        TImageBlit record;
        auto* layer = const_cast<CImageLayer*>(font->getGlyph(code));
        CLinearBitmap::prepareImage(record, layer->getScaledCopy(s), colour, false, 1.0);
        CLinearBitmap::drawImage(expected.bitmap, record, x, y, kViewClip);
    };
    const CColor* shadow = paletteColor("PanelShadow");
    const CColor* textColour = paletteColor("PanelText");
    const int32_t offsets[6][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {1, 1}, {2, 2}};
    // The whole text is blitted at one offset before the next, and the text colour comes last. The
    // shadows overlap the glyphs' own area, so blitting the text first would change the pixels.
    for (const auto& o : offsets) {
        blit('A', xA + o[0], baseline + o[1], shadow);
        blit('x', xX + o[0], baseline + o[1], shadow);
    }
    blit('A', xA, baseline, textColour);
    blit('x', xX, baseline, textColour);
    int32_t differing = 0, painted = 0;
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) {
            if (drawn.at(x, y) != expected.at(x, y)) ++differing;
            if (expected.at(x, y) != kCaptionBackground) ++painted;
        }
    EXPECT_EQ(differing, 0);
    // Two empty tiles would also agree in each pixel; this makes sure that something was drawn to
    // compare.
    EXPECT_GT(painted, 0);
}

TEST_F(Caption, Alignment) {
    // Right: the text ends the gap (4 units at scale 2) and the right inner border before the edge.
    CCaption* c =
        loadCaption("title=\"x\" text-alignment=\"right\" right-side-gap=\"4\" inner-border=\"R3\"");
    ASSERT_NE(c, nullptr);
    layOut(c, 2.0, {10, 10, 100, 40});
    EXPECT_EQ(c->caption.rightInset, 6.0); // 3 units at scale 2
    ASSERT_TRUE(c->prepareFrame(false));
    const double textWidth = roundHalfAway(2.0 * kAdvanceX);
    ASSERT_EQ(c->caption.runs.size(), 1);
    // With the numbers: 110 for the right edge, less 10 for the text, 8 for the gap and 6 for the
    // border, gives 86.
    EXPECT_EQ(c->caption.runs[0].x, int32_t(roundHalfAway(110.0 - textWidth - 8.0 - 6.0)));

    // Centred in a box narrower and lower than the text: from the box's left, above its top.
    dropViews();
    c = loadCaption("title=\"W\" text-alignment=\"center\" text-alignment-v=\"center\"");
    ASSERT_NE(c, nullptr);
    layOut(c, 2.0, {10, 10, 20, 10});
    ASSERT_TRUE(c->prepareFrame(false));
    ASSERT_EQ(c->caption.runs.size(), 1);
    // The text is 101 pixels wide in a box of 20, so plain centring would start it at -30.5. The
    // left edge is held at the box so that the beginning of the text stays visible.
    EXPECT_EQ(c->caption.runs[0].x, 10);
    const double textHeight = 2.0 * (kAscent + kDescent);
    // Unlike the left edge, the top is not held at the box: 10 + (10 - 20.4) / 2 = 4.8.
    const double top = 10.0 + (10.0 - textHeight) / 2.0;
    EXPECT_LT(top, 10.0);
    // The baseline is first rounded to 1/128 pixel and then to a whole one: 4.8 + 16.4 = 21.2
    // becomes 2714 / 128, about 21.203, and then 21. A baseline very close to a half pixel could
    // come out differently without the first step.
    EXPECT_EQ(c->caption.runs[0].y,
              int32_t(roundHalfAway(roundHalfAway((top + 2.0 * kAscent) * 128.0) / 128.0)));
}

// With "is-ellipsis" a text wider than its box is cut after the last whole glyph that leaves room for
// "...", drawn from the box's left edge; a text that fits, or a caption without the attribute, is drawn
// whole. At scale 1 an "A" steps 7 pixels (the last one of a text 7 too), a full stop 3.
TEST_F(Caption, AnEllipsisEndsATextCutToItsBox) {
    // The three dots take 9 pixels. Of 25 that leaves 16, enough for two A's (14) but not for
    // three (21); of 12 it leaves 3, enough for none. A cut text ignores the centring, which would
    // have moved its 23 pixels to the right. The text that fits is 14 wide and starts at 10 + 5.5
    // = 15.5, rounded to 16.
    struct {
        const char* what;
        const char* attrs;
        double boxWidth;
        const char* shown;
        std::vector<int32_t> runX; // the glyphs' left edges, box at x 10
    } cases[] = {
        {"cut: two glyphs and the dots fill 23 of 25 pixels",
         "title=\"AAAAA\" is-ellipsis=\"true\" text-alignment=\"center\"",
         25,
         "AA...",
         {10, 17, 24, 27, 30}},
        {"cut to nothing but the dots", "title=\"AAAAA\" is-ellipsis=\"true\"", 12, "...", {10, 13, 16}},
        {"fits: drawn whole and centred",
         "title=\"AA\" is-ellipsis=\"true\" text-alignment=\"center\"",
         25,
         "AA",
         {16, 23}},
        {"no ellipsis: drawn whole past the box", "title=\"AAAAA\"", 25, "AAAAA", {10, 17, 24, 31, 38}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        CCaption* caption = loadCaption(c.attrs);
        ASSERT_NE(caption, nullptr);
        layOut(caption, 1.0, {10, 10, c.boxWidth, 20});
        ASSERT_TRUE(caption->prepareFrame(false));
        EXPECT_EQ(caption->caption.shownText().toStdString(), c.shown);
        std::vector<int32_t> xs;
        // No shadow colour is set, so there is one run per glyph, in text order, and the dots
        // appear as three runs of their own.
        for (const TCaptionRun& run : caption->caption.runs) xs.push_back(run.x);
        EXPECT_EQ(xs, c.runX);
    }
}

TEST_F(Caption, CompactSizeAndFineMeasure) {
    CCaption* c = loadCaption("title=\"W\" width=\"compact\" height=\"compact\"");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getAttrReal(kAttrCompactWidth), 0.0) << "scale 0 before the first layout update";
    layOut(c, 2.0, {0, 0, 200, 40});
    // Checks the assumption behind the next line: the W measures exactly 101 pixels at scale 2.
    EXPECT_EQ(roundHalfAway(2.0 * kAdvanceW), 101.0);
    // The compact size is measured in pixels and given back in units, so the 101 pixels are
    // divided by the scale again.
    EXPECT_EQ(c->getAttrReal(kAttrCompactWidth), 50.5);
    EXPECT_EQ(c->getAttrReal(kAttrCompactHeight), 10.5); // ceil(20.4) / 2

    dropViews();
    c = loadCaption("title=\"y\"");
    ASSERT_NE(c, nullptr);
    layOut(c, 1.0, {0, 0, 200, 40});
    double width = 0.0, height = 0.0;
    c->measureText(width, height, true);
    // Fine measuring keeps thousandths of a pixel, so 7.3456 gives 7.346, while the plain measure
    // below rounds the same glyph to 7.
    EXPECT_DOUBLE_EQ(width, 7.346);
    c->measureText(width, height, false);
    EXPECT_EQ(width, 7.0);
}

TEST_F(Caption, FontNameErrors) {
    CCaption* c = loadCaption("");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(errorMessage(c->setAttribute(S(kAttrFontName), S(""), true)), "Attribute 'font-name' is empty");
    EXPECT_EQ(errorMessage(c->setAttribute(S(kAttrFontName), S("root.nothing"), true)),
              "Font 'root.nothing' not found.");
    // Both failed settings, the empty name and the unknown one, must leave the pointer to the font
    // object as it was.
    EXPECT_EQ(c->caption.font, at<CFontObject>("root.fnt")) << "the previous font stays";
}

TEST_F(Caption, ClassInfoRows) {
    // The list names the rows that CCaption adds to those of CView; a new attribute row of the
    // caption belongs here too.
    EXPECT_EQ(registrationProblems<CCaption>(kTagCaption, CView::initClassInfo,
                                             {{kAttrFontName, RowKind::attribute},
                                              {kAttrTextAlignment, RowKind::attribute},
                                              {kAttrTextAlignmentV, RowKind::attribute},
                                              {kAttrTextColor, RowKind::attribute},
                                              {kAttrTitle, RowKind::attribute}}),
              "");
    CObject* made = CRefusingCaption::create();
    auto* refusing = static_cast<CRefusingCaption*>(made);
    struct Row {
        const char* name;
        // A pointer to a virtual member function still dispatches by the object's type, so
        // &CCaption::attrTitle called on the refusing caption runs the override.
        CError* (CCaption::*operation)(CAttrValue*);
    };
    for (const Row& row :
         {Row{kAttrFontName, &CCaption::attrFontName}, Row{kAttrTextAlignment, &CCaption::attrTextAlignment},
          Row{kAttrTextAlignmentV, &CCaption::attrTextAlignmentV},
          Row{kAttrTextColor, &CCaption::attrTextColor}, Row{kAttrTitle, &CCaption::attrTitle}}) {
        SCOPED_TRACE(row.name);
        CAttrValue value;
        // The operation is called twice, once by name through the class-info row and once
        // directly, and the two errors are compared. A row bound to the wrong attribute name could
        // still pass, as all five raise the same error.
        EXPECT_EQ(bindingFailureProblem(callAttributeRow(kTagRefusingCaption, row.name, refusing, &value),
                                        errorText((refusing->*row.operation)(&value)), kCaptionHeader),
                  "");
    }
    // This caption was created outside any view tree, so the test has to destroy it itself.
    made->destroy();
}

} // namespace
} // namespace qel::test
