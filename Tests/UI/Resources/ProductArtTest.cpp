// The product's fonts and image sets, loaded through the shared document from the embedded resources:
// counts, key spans, depths, ranges, the character list and the metrics match the product's tables.
#include "Core/CConsole.h"
#include "Core/CResourceReader.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

// A const object at namespace scope has internal linkage unless it is declared extern, so the
// extern here is what ties this name to the table defined in another translation unit. It stands
// outside namespace qel because the array itself is a global name.
extern const qel::CEmbeddedResource productResources[];

namespace qel {
namespace {

using test::errorText;

// One expected image set. Keys may have gaps, so the number of images and the key span are
// separate facts: "is.button" holds 60 images between keys 1 and 214, and its getImageCount() must
// be 215, one past the last key.
struct SetRow {
    const char* path;
    int32_t images;
    int32_t firstKey;
    int32_t lastKey;
    int32_t bytesPerPixel;
    // Compared as one whole string with what rangesOf builds, so the entries must stand in the
    // order in which the set iterates its ranges. In these rows that is byte-wise name order: the
    // empty name comes first, and "ArrowLR" precedes "ArrowLeft" because capitals sort before
    // small letters. A wholly empty string means that the set has no ranges.
    const char* ranges; // name=first[-last];... ("" names the empty range)
};

// A range may cover keys that hold no image, and ranges may overlap: "is.groupcaption" has 3
// images from key 4 to 8, yet both its ranges run from 1 to 8. The image count therefore cannot be
// worked out from the ranges and has to be kept in step by hand.
const SetRow kSets[] = {
    {"is.button", 60, 1, 214, 2,
     "=1-8;Active=21-28;Arrow=32;ArrowLR=39;ArrowLeft=37;ArrowRight=36;ArrowSm=33;ArrowUp=34;ArrowUpDn=35;"
     "Color=80;DblArrowUp=38;DynListArrow=70;DynListCircle=71;GlyphArrowDown=210;GlyphArrowLeft=208;"
     "GlyphArrowRight=209;GlyphBypass=207;GlyphClose=205;GlyphCloseSm=212;GlyphDblArrowDown=211;"
     "GlyphOptions=203;GlyphPolarity=214;GlyphPower=202;GlyphRedo=201;GlyphSettings=206;GlyphUndo=200;"
     "GlyphWindow=204;HR=60;IconCMD=51;IconCTRL=50;IconLMB=40;IconLMBD=41;IconRMB=42;IconRMBD=43;IconWheel="
     "44;"
     "Lamp=30;LampOff=31;ListArrow=100;Pushed=11-18"},
    {"is.buttonab", 3, 1, 3, 2, "=1;Active=3;B=2;Pushed=3"},
    {"is.checkbox", 4, 1, 4, 2, "=1;Active=1;Checked=4;Pushed=3;Tick=2"},
    {"is.colorpicker", 5, 1, 5, 4, "GradBlack=2;GradSelector=5;GradWhite=1;Spectrum=3;SpectrumSelector=4"},
    {"is.csurface", 44, 0, 509, 2, "HSlider=200-205;VSlider=100-105"},
    {"is.editbox", 16, 1, 18, 2, "=1-8;Focused=11-18"},
    {"is.framedecor", 12, 5, 18, 2, "s0_r14_g0_i255_v0=11-18;s0_r6_g0_i206_v1=1-8"},
    {"is.framesimple2", 8, 1, 8, 2, "=1-8"},
    {"is.framesimple", 8, 1, 8, 2, "=1-8"},
    {"is.framex1", 8, 1, 8, 2, "=1-8"},
    {"is.framex2", 8, 1, 8, 2, "=1-8"},
    {"is.groupcaption", 3, 4, 8, 2, "=1-8;Pushed=1-8"},
    {"is.instancename", 8, 1, 8, 2, "=1-8"},
    {"is.knob2", 248, 0, 247, 2,
     "BG=0;Base=1;ColorHover=5;HairlineZero=4;Hairlines=3;Indicator=6-126;LED=127-247"},
    {"is.knoblabels", 2, 0, 1, 2, "LabelBG=0;LabelSmallBG=1"},
    {"is.levelmetersimple", 3, 1, 3, 2, "Back=1;Halo=2;Lamp=3"},
    {"is.multichange", 8, 1, 8, 2, "=1-8"},
    {"is.popup2", 8, 1, 8, 2, "=1-8"},
    {"is.popup", 8, 1, 8, 2, "=1-8"},
    {"is.scroller", 22, 0, 21, 2,
     "HBar=11-15;HBase=10;HButtonNext=16;HButtonNextPushed=18;HButtonPrev=17;HButtonPrevPushed=19;Pan=20;"
     "PanPushed=21;VBar=1-5;VBase=0;VButtonNext=6;VButtonNextPushed=8;VButtonPrev=7;VButtonPrevPushed=9"},
    {"is.shadow", 8, 1, 8, 2, "=1-8"},
    {"is.shadowhard", 8, 1, 8, 2, "=1-8"},
    {"is.statusbar", 8, 1, 8, 2, "=1-8"},
    {"is.texture", 1, 0, 0, 2, ""},
    {"is.texturealt", 1, 0, 0, 2, ""},
    {"is.faldrin", 2, 0, 1, 4, "=0;Small=1"},
};

// One expected font of a font object; style is the slot handed to getFont, so a path appears once
// for each filled slot that is checked. The metrics are compared for exact equality, which works
// because the values are multiples of 1/8 and a double holds those without rounding.
struct FontRow {
    const char* path;
    int32_t style;
    double ascent, descent, lineGap, height;
};

const FontRow kFonts[] = {
    {"font.base", CFontObject::styleRegular, 14.5, 3.25, 3.0, 10.5},
    {"font.base", CFontObject::styleBold, 14.5, 3.25, 3.0, 10.5},
    {"font.base", CFontObject::styleSuperscript, 9.875, 2.375, 1.75, 7.5},
    {"font.compact", CFontObject::styleRegular, 13.75, 3.375, 2.375, 10.5},
    {"font.compact", CFontObject::styleSuperscript, 9.875, 2.375, 1.75, 7.5},
    {"font.micro", CFontObject::styleRegular, 15.5, 2.25, 2.5, 11.5},
    {"font.micro-sm", CFontObject::styleRegular, 12.375, 3.625, 2.0, 9.0},
    {"font.micro-sm2", CFontObject::styleRegular, 10.375, 2.125, 1.625, 8.0},
    {"font.small", CFontObject::styleRegular, 9.875, 2.375, 1.75, 7.5},
    {"font.title", CFontObject::styleRegular, 16.625, 4.75, 3.5, 12.5},
};

// Builds the exact set of character codes that every font in kFonts must hold, no more and no
// fewer. The parts add up to 95 + 6 + 24 + 31 + 8 + 26 = 190, the size that FontsMatchTheTable
// asserts before using the set; a code entered twice would collapse in the set and show up there.
// Codes 215 and 247 are left out between the runs.
std::set<int32_t> productCodes() {
    std::set<int32_t> codes;
    for (int32_t c = 32; c <= 126; ++c) codes.insert(c);
    for (int32_t c : {161, 164, 170, 181, 183, 186}) codes.insert(c);
    for (int32_t c = 191; c <= 214; ++c) codes.insert(c);
    for (int32_t c = 216; c <= 246; ++c) codes.insert(c);
    for (int32_t c = 248; c <= 255; ++c) codes.insert(c);
    for (int32_t c : {305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402, 731, 915,
                      920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710})
        codes.insert(c);
    return codes;
}

// The ranges of a set as the table writes them.
std::string rangesOf(const CImageSet& set) {
    std::string out;
    for (const auto& node : set.ranges) {
        // Every entry contains at least "=", so the text is empty only before the first entry,
        // even when that entry's range name is empty.
        if (!out.empty()) out += ";";
        out += node.key.toStdString() + "=" + std::to_string(node.value.first);
        // A range of one key is written without its end: first 32 and last 32 give "Arrow=32",
        // while first 1 and last 8 give "=1-8".
        if (node.value.last != node.value.first) out += "-" + std::to_string(node.value.last);
    }
    return out;
}

// Loads the document once for the whole suite, and the tests only read from it. An assertion in
// the suite's set-up would not stop the tests from running, so the load error is kept as text and
// each test asserts that it is empty before touching the shared object.
class ProductArt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EXPECT_EQ(test::registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
        loadError = test::loadSharedDocument(productResources, shared);
    }
    static void TearDownTestSuite() { test::unpublishSharedDocument(shared); }
    static inline CObject* shared = nullptr;
    static inline std::string loadError;
};

// Walks every key from 0 to the set's bound, skips the empty ones, and compares the tallies with
// the row. A failed ASSERT ends the whole test, so the rows after it go unchecked, while a failed
// EXPECT lets the walk continue.
TEST_F(ProductArt, ImageSetsMatchTheTable) {
    ASSERT_EQ(loadError, "");
    for (const SetRow& row : kSets) {
        SCOPED_TRACE(row.path);
        auto* object = dynamic_cast<CImageSetObject*>(shared->findObject(CString(row.path)));
        ASSERT_NE(object, nullptr);
        const CImageSet* set = object->getImageSet();
        ASSERT_NE(set, nullptr);
        // Key 0 is a valid image key, for example in "is.knob2", so "none found yet" has to be -1.
        int32_t count = 0, first = -1;
        for (int32_t key = 0; key < set->getImageCount(); ++key) {
            const CImage* image = set->getImage(key);
            if (!image) continue;
            ++count;
            if (first < 0) first = key;
            ASSERT_GE(image->layers.count, 1) << key;
            for (const CImageLayer* layer : image->layers) {
                // Two pixels per unit: the art is stored at double size.
                EXPECT_EQ(layer->scale, 2.0) << key;
                EXPECT_EQ(layer->isRunLength, 0) << key;
                EXPECT_EQ(layer->bytesPerPixel, row.bytesPerPixel) << key;
                EXPECT_GE(layer->colorSlot, 0) << key;
                EXPECT_LE(layer->colorSlot, 4) << key; // the knob's hover glow takes slot 4
                EXPECT_EQ(layer->getPixelSize(), layer->width * layer->height * layer->bytesPerPixel) << key;
            }
            // Sets with four bytes per pixel carry their own colours, so there is a single layer
            // and no stack of tinted ones.
            if (row.bytesPerPixel == 4) {
                EXPECT_EQ(image->layers.count, 1) << key;
            }
        }
        EXPECT_EQ(count, row.images);
        EXPECT_EQ(first, row.firstKey);
        // getImageCount() is a key bound, not a number of images; the images themselves were
        // counted in the loop above.
        EXPECT_EQ(set->getImageCount() - 1, row.lastKey);
        EXPECT_EQ(rangesOf(*set), row.ranges);
    }
}

// For fonts the image key is the character code, so the walk collects the codes that have a glyph
// and compares the whole set at once. A missing and a surplus character both fail.
TEST_F(ProductArt, FontsMatchTheTable) {
    ASSERT_EQ(loadError, "");
    const std::set<int32_t> codes = productCodes();
    ASSERT_EQ(codes.size(), 190u);
    for (const FontRow& row : kFonts) {
        SCOPED_TRACE(std::string(row.path) + " slot " + std::to_string(row.style));
        auto* object = dynamic_cast<CFontObject*>(shared->findObject(CString(row.path)));
        ASSERT_NE(object, nullptr);
        const CFont* font = object->getFont(row.style);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->ascent, row.ascent);
        EXPECT_EQ(font->descent, row.descent);
        EXPECT_EQ(font->lineGap, row.lineGap);
        EXPECT_EQ(font->height, row.height);
        EXPECT_TRUE(font->ranges.isEmpty());
        std::set<int32_t> held;
        for (int32_t key = 0; key < font->getImageCount(); ++key) {
            const CImage* image = font->getImage(key);
            if (!image) continue;
            held.insert(key);
            ASSERT_EQ(image->layers.count, 1) << key;
            const CImageLayer& glyph = *image->layers[0];
            EXPECT_EQ(glyph.colorSlot, 0) << key;
            EXPECT_EQ(glyph.bytesPerPixel, 1) << key;
            EXPECT_EQ(glyph.scale, 2.0) << key;
            // This holds for the blank too: it has no pixels, but it must still move the pen.
            EXPECT_GT(glyph.advance, 0.0) << key;
        }
        EXPECT_EQ(held, codes);
        EXPECT_EQ(font->getImage(32)->layers[0]->width, 0); // the blank has only its advance
        // Code 9731 is not in the character list, so getGlyph has to answer with the substitute,
        // the glyph of code 164. Both sides are pointers, so it must be the very same image and
        // not a lookalike.
        EXPECT_EQ(font->getGlyph(9731), font->getGlyph(164));
    }
    // Slots without a child stay empty.
    auto* base = dynamic_cast<CFontObject*>(shared->findObject(CString("font.base")));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->getFont(CFontObject::styleItalic), nullptr);
    EXPECT_EQ(base->getFont(CFontObject::styleBoldItalic), nullptr);
}

// The delete buttons' title is a grave accent: the body font draws it as a picture (a cross) as tall
// as a capital letter, not as the small accent that would read as a stray mark.
TEST_F(ProductArt, TheBodyFontDrawsTheGraveAccentAsTheDeletePicture) {
    ASSERT_EQ(loadError, "");
    auto* base = dynamic_cast<CFontObject*>(shared->findObject(CString("font.base")));
    ASSERT_NE(base, nullptr);
    const CFont* font = base->getFont(CFontObject::styleRegular);
    ASSERT_NE(font, nullptr);
    const CImageLayer& picture = *font->getImage('`')->layers[0];
    const CImageLayer& capital = *font->getImage('X')->layers[0];
    // At least 80 percent of the capital's size, in whole numbers: against a capital 20 pixels
    // high the picture needs 16, since 16 * 10 >= 20 * 8.
    EXPECT_GE(picture.height * 10, capital.height * 8) << picture.height << " against " << capital.height;
    EXPECT_GE(picture.width * 10, capital.width * 8) << picture.width << " against " << capital.width;
}

TEST_F(ProductArt, ColourEditorStripRunsFromHueOneAtTheTopAndTheSquaresMarkIsCentred) {
    ASSERT_EQ(loadError, "");
    auto* object = dynamic_cast<CImageSetObject*>(shared->findObject(CString("is.colorpicker")));
    ASSERT_NE(object, nullptr);
    const CImageSet* set = object->getImageSet();
    // The editor reads hue 1 - y / 256 units: red, magenta, blue, cyan, green, yellow, red downwards.
    const CImage* strip = set->getImage(3);
    ASSERT_NE(strip, nullptr);
    const CImageLayer& s = *strip->layers[0];
    ASSERT_EQ(s.width, 64);
    ASSERT_EQ(s.height, 512);
    for (int32_t k = 0; k <= 6; ++k) {
        SCOPED_TRACE("sixth " + std::to_string(k) + " of the strip");
        // The seven samples lie at the borders of the sixths: k = 1 gives row 85, and k = 6 would
        // give row 512, one past the end, so it is held at 511.
        const int32_t y = std::min(511, k * 512 / 6);
        double r = 0, g = 0, b = 0;
        // The half takes the hue at the pixel's centre: row 0 has hue 1 - 0.5 / 512, just under 1,
        // and row 511 has 0.5 / 512, just over 0.
        convertHueToRGB(&r, &g, &b, 1.0 - (y + 0.5) / 512.0);
        const uint8_t* p = s.getPixels() + (y * s.width + s.width / 2) * 4; // {B, G, R, A}
        // Within a sixth one channel runs through 255 levels in about 85 rows, or 3 levels a row,
        // so a tolerance of 4 allows an offset of roughly one row.
        EXPECT_NEAR(p[2], 255.0 * r, 4.0);
        EXPECT_NEAR(p[1], 255.0 * g, 4.0);
        EXPECT_NEAR(p[0], 255.0 * b, 4.0);
    }
    // The mark's corner is placed 15 units (30 px) before the point: its ring is centred in 60 x 60 px.
    const CImage* mark = set->getImage(5);
    ASSERT_NE(mark, nullptr);
    const CImageLayer& m = *mark->layers[0];
    ASSERT_EQ(m.width, 60);
    ASSERT_EQ(m.height, 60);
    // The bounds start inside out, so the first covered pixel sets all four. Any alpha above 0
    // counts as covered, however faint.
    int32_t left = m.width, right = -1, top = m.height, bottom = -1;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x)
            if (m.getPixels()[(y * m.width + x) * 4 + 3] > 0) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // The free columns are left on one side and 59 - right on the other; they are equal exactly
    // when left + right + 1 is 60, as with left 4 and right 55.
    EXPECT_EQ(left + right + 1, 60) << "centred across";
    EXPECT_EQ(top + bottom + 1, 60) << "centred down";
}

// The edit box a click opens ("Focused") draws its outline in a layer of its own, tinted by colour slot
// 1 at the colour itself (every covered pixel of shade 255), over a fill layer in slot 0 whose base is
// the fill's shade: the contrast checks of the schemes take the outline as "EditBoxFrame" itself.
TEST_F(ProductArt, TheOpenedEditBoxDrawsItsOutlineInALayerOfItsOwn) {
    ASSERT_EQ(loadError, "");
    auto* object = dynamic_cast<CImageSetObject*>(shared->findObject(CString("is.editbox")));
    ASSERT_NE(object, nullptr);
    const CImageSet* set = object->getImageSet();
    // findRange gives the range's first key, 11 by the table above, and the eight pieces follow it
    // at keys 11 to 18.
    const int32_t first = set->findRange(CString("Focused"));
    ASSERT_GT(first, 0);
    for (int32_t item = 0; item < 8; ++item) {
        SCOPED_TRACE("piece " + std::to_string(item));
        const CImage* piece = set->getImage(first + item);
        ASSERT_NE(piece, nullptr);
        ASSERT_EQ(piece->layers.count, 2);
        const CImageLayer& fill = *piece->layers[0];
        const CImageLayer& outline = *piece->layers[1];
        EXPECT_EQ(fill.colorSlot, 0);
        EXPECT_EQ(fill.baseValue, 255);
        EXPECT_EQ(outline.colorSlot, 1);
        int32_t covered = 0;
        for (int32_t k = 0; k < outline.width * outline.height; ++k) {
            const uint8_t* p = outline.getPixels() + 2 * k; // {shade, coverage}
            // The shade of a pixel without coverage has no effect on the picture, so it is not
            // checked.
            if (p[1] == 0) continue;
            ++covered;
            EXPECT_EQ(p[0], 255) << "pixel " << k;
        }
        // Without this count a fully transparent outline would pass, because the loop would have
        // compared nothing.
        EXPECT_GT(covered, 0);
    }
}

TEST_F(ProductArt, MarkupFindsImagesByRangeName) {
    ASSERT_EQ(loadError, "");
    auto* button = dynamic_cast<CImageSetObject*>(shared->findObject(CString("is.button")));
    ASSERT_NE(button, nullptr);
    // The name resolves through the set's ranges to key 33 and must yield the set's own image, not
    // a copy.
    EXPECT_EQ(CImageSetObject::findImage("is.button", CString("ArrowSm"), true),
              button->getImageSet()->getImage(33));
    CConsoleCapture console;
    // An unknown name falls back to key 0, and the null result rests on "is.button" starting at
    // key 1.
    EXPECT_EQ(CImageSetObject::findImage("is.button", CString("NoSuchImage"), true),
              nullptr); // key 0 is empty
}

} // namespace
} // namespace qel
