// The text engine: markup, wrapping and line stacking with small test fonts, then caret, keys,
// clipboard and undo through a stand-in view.
#include "Core/CClipboard.h"
#include "Core/ObjectTestSupport.h"
#include "Other/Graphics/GraphicsTestSupport.h"
#include "Platform/Clipboard.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace qel {
namespace {

using test::S;

// Test font metrics (user-interface units) and glyph advances (stored pixels at the glyphs' own scale 2).
constexpr double kAscent = 10.0, kDescent = 3.0, kHeight = 12.0;
// Widths in the tests come from stored advance x view scale / this value, so at view scale 1 a
// letter takes 16 / 2 = 8 and a blank 10 / 2 = 5.
constexpr double kLayerScale = 2.0;
constexpr double kLetterAdvance = 16.0, kBlankAdvance = 10.0;
// Code the fallback font lacks (it holds 256 glyphs and the fallback glyph 164).
constexpr int32_t kMissingCode = 126;

// Stands in for the view that owns the wrapper and records what the wrapper asks of it. A layout
// request is only counted, not carried out, so a test has to call layout() itself or go through
// line().
class CFakeTextView : public ITextWrapperOwner {
public:
    double getTotalScale() const override { return scale; }
    void redrawRect(const TTextRect& rect) override { redraws.push_back(rect); }
    void redrawAll() override { ++wholeRedraws; }
    void queueLayout() override { ++layoutRequests; }

    // The wrapper reads this through getTotalScale(), so a test changes it directly and sees the
    // effect in the next layout.
    double scale = 1.0;
    std::vector<TTextRect> redraws;
    int32_t wholeRedraws = 0;
    int32_t layoutRequests = 0;
};

// A glyph: one layer at scale 2 with the given advance.
CImage* makeGlyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, 10, 20, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, kLayerScale, advance);
    // The buffer has to match the 10 by 20 given to setInfo.
    layer->pixels.setCountZeroed(10 * 20);
    return test::makeImage({layer});
}

// A font of `count` glyphs (codes 32 to count - 1, letters advancing letterAdvance, the blank 10).
CFont* makeFont(int32_t count, double letterAdvance = kLetterAdvance, int32_t skip = -1) {
    auto* font = new CFont();
    for (int32_t code = 32; code < count; ++code) {
        // Leaves a hole inside the range, so a font can hold 256 codes and still lack one. The
        // default of -1 matches no code and leaves nothing out.
        if (code == skip) continue;
        font->setImage(code, makeGlyph(code == 32 ? kBlankAdvance : letterAdvance));
    }
    font->ascent = kAscent;
    font->descent = kDescent;
    font->height = kHeight;
    return font;
}

// A font object with its own font in every slot.
std::unique_ptr<CFontObject> makeFontObject(int32_t count, double letterAdvance = kLetterAdvance) {
    auto object = std::make_unique<CFontObject>();
    // Each style gets separate glyph images, so comparing image pointers is enough to tell which
    // style a character was drawn in.
    for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot)
        object->fonts.add(makeFont(count, letterAdvance, kMissingCode));
    return object;
}

std::string str(const CString& text) {
    return text.toStdString();
}

class TextWrapper : public test::TreeTest {
protected:
    // The clipboard fixture derived from this one is a test suite of its own and runs this again,
    // so the registration has to stand being repeated within one process.
    static void SetUpTestSuite() {
        test::registerTestCreators();
        EXPECT_EQ(test::registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
    }

    void SetUp() override {
        test::TreeTest::SetUp();
        // The image set "is.button": ArrowSm (13 x 6 stored pixels plus pads 4 x 2) and the separator HR.
        CObject* is = add(shared, "is");
        auto* button = dynamic_cast<CImageSetObject*>(add(is, "button", kTagImageSetObject));
        ASSERT_NE(button, nullptr);
        button->imageSet = new CImageSet();
        // The last two numbers are pads on each side: the arrow measures 13 + 2 x 2 = 17 by 6 + 2
        // x 1 = 8 stored pixels, and the separator image below is 32 high in the same way.
        button->imageSet->setImage(1, test::makeImage({test::makeLayer(0, 13, 6, 2, 1)}));
        button->imageSet->setImage(2, test::makeImage({test::makeLayer(0, 40, 30, 2, 1)}));
        // Both numbers of the pair are the same, so the name stands for a single image.
        button->imageSet->ranges.findOrInsert(S("ArrowSm"))->value = {1, 1};
        button->imageSet->ranges.findOrInsert(S("HR"))->value = {2, 2};
        fontObject = makeFontObject(256);
        // setFontObject returns null on success and an error object otherwise.
        ASSERT_EQ(wrapper.setFontObject(fontObject.get()), nullptr);
        wrapper.setTextAlignmentV(1);
        // The tests use 1 for left, 2 for right and 3 for justified lines. The vertical setting
        // above stacks from the top with 1 and centres with 0.
        wrapper.setTextAlignment(1);
        // Wrapping stays off until a test turns it on. Until then the width still places
        // right-aligned lines and sets the width of list rows.
        wrapper.setWrapWidth(200.0);
    }

    // Lays out first, so the line reflects every change made before the call. Take the reference
    // again after changing the paragraph, since a new layout may replace its lines.
    const TTextLine& line(int32_t paragraph, size_t index) {
        wrapper.layout();
        return *wrapper.getParagraph(paragraph).lines.at(index);
    }

    // The paragraphs' shown texts.
    std::vector<std::string> texts() {
        // Shown text still contains its markup, so "a[B]b" comes back as it is, while a leading
        // "[N/A]" is gone and a length limit has been applied.
        std::vector<std::string> out;
        for (int32_t i = 0; i < wrapper.getParagraphCount(); ++i)
            out.push_back(str(wrapper.getParagraph(i).text));
        return out;
    }

    void setTexts(const std::vector<std::string>& list) {
        wrapper.clearParagraphs();
        for (const std::string& text : list) wrapper.addParagraph(S(text.c_str()));
        // Laying out at once gives placeCaret lines to put the caret on.
        wrapper.layout();
    }

    void placeCaret(int32_t paragraph, int32_t index) {
        // setCaretPos writes the position into its third argument, here the wrapper's own caret.
        // The selection is then collapsed onto it, because a selection left from an earlier step
        // would be replaced by the next typed key.
        wrapper.setCaretPos(paragraph, index, wrapper.caret, false, true, false);
        wrapper.collapseSelection(false);
    }

    // The caret as (paragraph, index).
    std::pair<int32_t, int32_t> caretAt() {
        // The paragraph number comes from the line the caret lies on, and is -1 when the caret is
        // on no line. The index counts characters of the text including its tags.
        const TTextLine* on = wrapper.lineOfPos(wrapper.caret);
        return {on ? int32_t(on->paragraphIndex) : -1, int32_t(wrapper.caret.charIndex)};
    }

    void type(const char* text) {
        // The cast keeps a byte above 127 from reaching handleKey as a negative code.
        for (const char* p = text; *p; ++p) wrapper.handleKey(uint8_t(*p), false, false);
    }

    // Declared before the wrapper, which holds its address, so that it is built first and
    // destroyed last.
    CFakeTextView fakeView;
    CTextWrapper wrapper{&fakeView};
    std::unique_ptr<CFontObject> fontObject;
};

TEST_F(TextWrapper, LineMetricsFollowScaleAndLineHeightModifier) {
    wrapper.addParagraph(S("ab"));
    const TTextLine& one = line(0, 0);
    // The ascent is scaled by 0.9998, giving 9.998. With the descent of 3 the natural height is
    // 12.998, the line height rounds up to 13, and half of the 0.002 left over puts the line at y
    // = 0.001.
    EXPECT_DOUBLE_EQ(wrapper.ascent, kAscent * 0.9998);
    EXPECT_DOUBLE_EQ(one.naturalHeight, kAscent * 0.9998 + kDescent);
    EXPECT_EQ(one.height, 13.0);
    EXPECT_NEAR(one.y, (13.0 - 12.998) * 0.5, 1e-12);
    EXPECT_EQ(one.items.at(0).shiftY, 13.0 - 3.0);

    // Modifier 1 at scale 2: m = round(1 x 0.5 x 2) = 1.
    fakeView.scale = 2.0;
    wrapper.setLineHeightModifier(1.0);
    const TTextLine& two = line(0, 0);
    const double natural = kAscent * 2.0 * 0.9998 + kDescent * 2.0;
    // The natural height is 19.996 + 6 = 25.996. The modifier adds m = 1 above and below, which
    // makes 27.996 and rounds up to 28.
    EXPECT_EQ(two.height, std::ceil(natural + 2.0));
    EXPECT_EQ(two.height, 28.0);
    EXPECT_NEAR(two.y, (28.0 - (natural + 2.0)) * 0.5, 1e-12);
    // The leading 1 is the room m above the text, so the glyph shift is 1 + 26 - 6 = 21.
    EXPECT_EQ(two.items.at(0).shiftY, 1.0 + std::ceil(natural) - 6.0);

    std::vector<CString> dump;
    wrapper.dumpLayout(dump);
    ASSERT_GE(dump.size(), 4u);
    EXPECT_EQ(str(dump[0]), "FontAscent 20.00");
    EXPECT_EQ(str(dump[3]), "LineHeightModifier 2.00 (original 1.00, winscale 2.00)");
}

TEST_F(TextWrapper, WrappingAndJustifying) {
    // Letters advance 16 x 0.5 = 8, the blank 5; available 40.
    wrapper.setTextWrapped(true);
    wrapper.setWrapWidth(40.0);
    wrapper.addParagraph(S("abc def"));
    wrapper.layout();
    ASSERT_EQ(wrapper.getParagraph(0).lines.size(), 2u);
    // "abc" and the blank take 29, and "def" would pass 40 at its second letter, so the line
    // breaks at the blank. The blank loses its item but still counts one pixel: 24 + 1 = 25.
    EXPECT_EQ(line(0, 0).width, 3 * 8.0 + 1.0);
    EXPECT_EQ(line(0, 0).items.size(), 3u);
    EXPECT_EQ(line(0, 1).width, 3 * 8.0);
    // Index 3 is the blank that was used up by the break, so the second line starts at 4.
    EXPECT_EQ(line(0, 1).firstChar, 4u);

    wrapper.setTextAlignment(3);
    EXPECT_EQ(line(0, 0).justifyGap, 0.0); // its blank went with the break
    wrapper.setParagraphText(0, S("ab cd ef"));
    // "ab cd" ends at 16 + 5 + 16 = 37; the overflowing blank breaks at 38 with one blank left.
    EXPECT_EQ(line(0, 0).width, 38.0);
    // The 2 pixels left over all go to the one blank that remains inside the line.
    EXPECT_EQ(line(0, 0).justifyGap, (40.0 - 38.0) / 1);
    EXPECT_EQ(line(0, 1).justifyGap, 0.0);

    // Below one pixel of room: no lines, the height of an empty text.
    wrapper.setWrapWidth(0.5);
    // The start values of -1 make sure that a size left unwritten cannot pass for a result.
    double width = -1.0, height = -1.0;
    wrapper.getTextSize(&width, &height);
    EXPECT_TRUE(wrapper.getParagraph(0).lines.empty());
    // This is the natural height of 12.998, not the 13 that a laid out line would take.
    EXPECT_DOUBLE_EQ(height, kAscent * 0.9998 + kDescent);
}

TEST_F(TextWrapper, AdvancesRoundDownInsideAndToNearestAtLineEnds) {
    // 15.2 stored pixels x 1.25 / 2 = 9.5: 9 inside a line, 10 last or before a line feed.
    auto fractional = makeFontObject(256, 15.2);
    ASSERT_EQ(wrapper.setFontObject(fractional.get()), nullptr);
    fakeView.scale = 1.25;
    wrapper.addParagraph(S("aa\nbb"));
    const TTextLine& first = line(0, 0);
    ASSERT_EQ(first.items.size(), 2u);
    EXPECT_EQ(first.items[0].advance, 9.0);
    EXPECT_EQ(first.items[1].advance, 10.0);
    EXPECT_EQ(line(0, 1).items[0].advance, 9.0);
    EXPECT_EQ(line(0, 1).items[1].advance, 10.0);
    // Only the last letter is rounded to nearest, so the width is 9 + 10 = 19 and not 2 x 9.5
    // rounded.
    EXPECT_EQ(first.width, 19.0);
}

// Plain ASCII runs take a loop of their own, which can be turned off: with and without it, texts must
// break, justify and index every line alike, including lines longer than an item chunk and words longer
// than a line.
TEST_F(TextWrapper, PlainRunsLayOutLikeTheGeneralSteps) {
    auto fractional = makeFontObject(256, 15.2);
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(11);
    // Adds whole words until the length is reached, so a text usually ends up somewhat longer than
    // asked for. Tags are put in without regard to pairing, so a closing tag may come first.
    auto randomText = [&](size_t length) {
        std::string text;
        while (text.size() < length) {
            const uint32_t kind = random() % 16;
            // Together with the blank that ended the word before, this makes a run of three
            // blanks.
            if (kind == 0) text += "  ";
            if (kind == 1) text += "[B]";
            if (kind == 2) text += "[/B]";
            // Forty letters of 8 take 320, far wider than the boxes of 45 and 130, which forces
            // breaks inside a word.
            const uint32_t letters = kind == 3 ? 40 : 1 + random() % 9;
            for (uint32_t k = 0; k < letters; ++k) text += char('a' + random() % 26);
            text += ' ';
        }
        return text;
    };
    struct TLineShape {
        uint32_t firstChar;
        double x, width, gap;
        std::vector<std::tuple<double, uint32_t, bool>> items;
        // The doubles are compared exactly: both ways of laying out must reach the same values,
        // not merely close ones.
        bool operator==(const TLineShape&) const = default;
    };
    // Lays the text out afresh in the chosen way and copies the values out, since the next call
    // clears the paragraphs these lines belong to.
    auto shapes = [&](const std::string& text, bool plainRuns) {
        wrapper.plainRunsEnabled = plainRuns;
        wrapper.clearParagraphs();
        wrapper.addParagraph(S(text.c_str()));
        wrapper.layout();
        std::vector<TLineShape> out;
        for (const TTextLine* each : wrapper.getParagraph(0).lines) {
            out.push_back({each->firstChar, each->x, each->width, each->justifyGap, {}});
            for (const TGlyphItem& item : each->items)
                out.back().items.emplace_back(item.advance, item.charIndex, item.isBlank);
        }
        return out;
    };
    for (const CFontObject* fonts : {fontObject.get(), fractional.get()})
        for (double scale : {1.0, 1.25, 2.0})
            for (double width : {0.0, 45.0, 130.0, 400.0})
                for (uint32_t alignment : {1u, 3u}) {
                    ASSERT_EQ(wrapper.setFontObject(fonts), nullptr);
                    fakeView.scale = scale;
                    wrapper.setTextWrapped(width > 0.0);
                    wrapper.setWrapWidth(width > 0.0 ? width : 200.0);
                    wrapper.setTextAlignment(alignment);
                    for (size_t length : {7u, 60u, 600u}) {
                        const std::string text = randomText(length);
                        SCOPED_TRACE(text + " at scale " + std::to_string(scale) + ", width " +
                                     std::to_string(width));
                        const std::vector<TLineShape> plain = shapes(text, true);
                        EXPECT_EQ(plain, shapes(text, false));
                        // Two empty results would also be equal, so the comparison above needs
                        // this to mean something.
                        EXPECT_FALSE(plain.empty());
                    }
                }
}

TEST_F(TextWrapper, LinesBreaksEmptyTextAndCentring) {
    wrapper.addParagraph(S("x[BR]"));
    wrapper.addParagraph(S(""));
    ASSERT_EQ(wrapper.getParagraph(0).lines.size(), 0u); // not laid out yet
    wrapper.layout();
    ASSERT_EQ(wrapper.getParagraph(0).lines.size(), 2u);
    // The line after a closing break has no items but keeps the height of a line of text.
    EXPECT_DOUBLE_EQ(line(0, 1).naturalHeight, 12.998);
    EXPECT_TRUE(line(0, 1).items.empty());
    ASSERT_EQ(wrapper.getParagraph(1).lines.size(), 1u);
    EXPECT_EQ(line(1, 0).width, 0.0);
    EXPECT_EQ(line(1, 0).x, 0.0); // left aligned at padLeft
    // The chain of lines runs on from one paragraph into the next.
    EXPECT_EQ(line(0, 0).next, &line(0, 1));
    EXPECT_EQ(line(0, 1).next, &line(1, 0));

    // Centred vertically in 10 pixels, three 13-pixel lines: the offset is negative.
    wrapper.setTextAlignmentV(0);
    wrapper.setAvailableHeight(10.0);
    wrapper.layout();
    // Three lines of 13 make 39, so the offset is (10 - 39) / 2 = -14.5 and the text starts above
    // the area.
    const double d = (10.0 - 39.0) * 0.5;
    EXPECT_NEAR(wrapper.getParagraph(0).startY, d, 1e-12);
    EXPECT_NEAR(line(0, 0).y, 0.001 + d, 1e-9);
    // The index is keyed by the top of the line's slot, -14.5, and not by the line's own y, which
    // lies 0.001 lower.
    EXPECT_EQ(wrapper.lineIndex.begin()->first, d);
}

TEST_F(TextWrapper, Markup) {
    const CFont* bold = fontObject->getFont(CFontObject::styleBold);
    const CFont* regular = fontObject->getFont(CFontObject::styleRegular);
    const CFont* superscript = fontObject->getFont(CFontObject::styleSuperscript);
    struct TCase {
        const char* text;
        size_t items; // on the first line
    };
    // A tag that is understood takes no item; anything else stays as text, one item per character.
    // Tag names are case-sensitive, so "[b]x" gives 4 items, and an image name that is not found
    // leaves all 20 characters of its tag showing.
    const TCase literal[] = {
        {"[b]x", 4}, {"[", 1}, {"a[b", 3}, {"[IMG=is.button#Nope]", 20}, {"[B]a[/B]b", 2}, {"[C1][C2]x", 1},
    };
    for (const TCase& c : literal) {
        SCOPED_TRACE(std::string("text ") + c.text);
        wrapper.clearParagraphs();
        wrapper.addParagraph(S(c.text));
        EXPECT_EQ(line(0, 0).items.size(), c.items);
    }
    wrapper.clearParagraphs();
    wrapper.addParagraph(S("[B]a[/B]b"));
    wrapper.addParagraph(S("[C1][C2]x[/C2]y"));
    wrapper.addParagraph(S("[SUP]x"));
    EXPECT_EQ(line(0, 0).items[0].image, bold->getImage('a'));
    EXPECT_EQ(line(0, 0).items[1].image, regular->getImage('b'));
    // Indices count the tag characters too: "[B]" is 0 to 2, "a" is 3, "[/B]" is 4 to 7, so "b" is
    // 8.
    EXPECT_EQ(line(0, 0).items[1].charIndex, 8u);
    EXPECT_EQ(line(1, 0).items[0].colorIndex, 2u);
    // Closing the inner colour goes back to the one around it, not to the default.
    EXPECT_EQ(line(1, 0).items[1].colorIndex, 1u);
    EXPECT_EQ(line(2, 0).items[0].image, superscript->getImage('x'));
    // Superscript is raised by half the font height: 10 - 6 = 4, where a regular glyph has 10.
    EXPECT_EQ(line(2, 0).items[0].shiftY, 10.0 - 0.5 * kHeight);
}

// Glyphs and inline images are found once per layout and shared by the paragraphs of that layout; a
// later layout finds them again, so new fonts and changed image sets show.
TEST_F(TextWrapper, GlyphsAndImagesAreFoundAgainInEveryLayout) {
    auto* button = dynamic_cast<CImageSetObject*>(shared->findObject(S("shared::is.button")));
    ASSERT_NE(button, nullptr);
    constexpr double scale = 1.1;
    fakeView.scale = scale;
    wrapper.addParagraph(S("a[IMG=is.button#ArrowSm]"));
    wrapper.addParagraph(S("[IMG=is.button#ArrowSm]a"));
    wrapper.addParagraph(S("[IMG=is.button#HR]"));
    wrapper.addParagraph(S("[IMG=is.button#Nope]"));
    const CImage* arrow = button->imageSet->getImage(1);
    EXPECT_EQ(line(0, 0).items.at(1).image, arrow);
    EXPECT_EQ(line(1, 0).items.at(0).image, arrow);
    // Whether an inline image is a separator differs by image: the arrow is an ordinary item, HR
    // is not.
    EXPECT_FALSE(line(1, 0).items.at(0).isSeparator);
    EXPECT_TRUE(line(2, 0).items.at(0).isSeparator);
    EXPECT_EQ(line(3, 0).items.size(), std::string("[IMG=is.button#Nope]").size());
    // Letters before others round down, a last one to nearest: 16 x 1.1 / 2 = 8.8 -> 8 and 9.
    EXPECT_EQ(line(0, 0).items.at(0).advance, 8.0);
    EXPECT_EQ(line(1, 0).items.at(1).advance, 9.0);

    // ArrowSm now names the other image, and the fonts advance letters by 9.
    button->imageSet->ranges.findOrInsert(S("ArrowSm"))->value = {2, 2};
    const std::unique_ptr<CFontObject> wider = makeFontObject(256, 9.0);
    ASSERT_EQ(wrapper.setFontObject(wider.get()), nullptr);
    EXPECT_EQ(line(0, 0).items.at(1).image, button->imageSet->getImage(2));
    EXPECT_EQ(line(0, 0).items.at(0).image, wider->getFont(CFontObject::styleRegular)->getImage('a'));
    // 9 x 1.1 / 2 = 4.95, rounded down to 4 because the letter is not the last item of its line.
    EXPECT_EQ(line(0, 0).items.at(0).advance, std::floor(9.0 * scale / kLayerScale));
    // Goes back to the fixture's font before the wider one is destroyed at the end of the test,
    // and lays out so that the lines take their glyphs from it again.
    ASSERT_EQ(wrapper.setFontObject(fontObject.get()), nullptr);
    wrapper.layout();
}

TEST_F(TextWrapper, InlineImagesAndSeparator) {
    fakeView.scale = 1.25;
    wrapper.addParagraph(S("a[IMG=is.button#ArrowSm:Hot]b"));
    wrapper.addParagraph(S(kTextSeparatorRow));
    wrapper.addParagraph(S("c"));
    const TTextLine& first = line(0, 0);
    ASSERT_EQ(first.items.size(), 3u);
    const TGlyphItem& arrow = first.items[1];
    EXPECT_FALSE(arrow.isGlyph);
    // 17 x 1.25 / 2 = 10.625, cut to 10.
    EXPECT_EQ(arrow.advance, std::trunc((13 + 4) * 1.25 / 2.0));
    EXPECT_EQ(arrow.frameIndex, 0);
    // The name after the colon is kept in a list on the paragraph, and the item refers to it by
    // frameIndex.
    EXPECT_EQ(str(wrapper.getParagraph(0).frameNames.at(0)), "Hot");
    EXPECT_EQ(arrow.charIndex, 1u);
    // (6 + 2) x 1.25 / 2 = 5 is below the text height: no base shift.
    EXPECT_EQ(first.imageBaseShift, 0.0);

    const TTextLine& separator = line(1, 0);
    const double imageHeight = (30 + 2) * 1.25 / 2.0;
    // 32 x 1.25 / 2 = 20, more than the text height of about 16.2 at this scale.
    EXPECT_EQ(separator.naturalHeight, imageHeight);
    EXPECT_EQ(separator.x, 0.0);
    ASSERT_EQ(separator.items.size(), 1u);
    EXPECT_TRUE(separator.items[0].isSeparator);
    // The separator adds nothing to the width of its line, whatever the width of its image.
    EXPECT_EQ(separator.items[0].advance, 0.0);
    const double middle = separator.y + 1.0;
    // The first argument decides whether separator lines may be found. With false, the same y
    // gives no line at all.
    EXPECT_EQ(wrapper.findLineAt(true, middle), &separator);
    EXPECT_EQ(wrapper.findLineAt(false, middle), nullptr);
}

TEST_F(TextWrapper, ShownTextRules) {
    struct TCase {
        const char* text;
        int32_t limit;
        bool password;
        const char* shown;
        bool disabled;
    };
    // The mark for a disabled paragraph counts only when it is complete, so "[N/A" remains text. A
    // limit of 0 means no limit. Cutting and removing the mark affect the shown text only;
    // sourceText keeps what was given.
    const TCase cases[] = {
        {"[N/A]Off", 0, false, "Off", true},
        {"[N/A", 0, false, "[N/A", false},
        {"abcdef", 3, false, "abc", false},
        {"abc", 0, true, "abc", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("text ") + c.text);
        wrapper.clearParagraphs();
        // Has to be set before the paragraph is added, as the shown text is cut at that point.
        wrapper.maxParagraphLength = c.limit;
        wrapper.addParagraph(S(c.text));
        EXPECT_EQ(str(wrapper.getParagraph(0).text), c.shown);
        EXPECT_EQ(str(wrapper.getParagraph(0).sourceText), c.text);
        EXPECT_EQ(wrapper.getParagraph(0).isDisabled, c.disabled);
    }
    // Password with an active prefix: the prefix shows unmasked, then one star per character.
    wrapper.isPassword = true;
    wrapper.activePrefix = S("> ");
    wrapper.setActiveParagraph(0);
    // The count covers the whole test, so clearing and adding paragraphs did not request a layout;
    // changing the active paragraph did.
    EXPECT_EQ(fakeView.layoutRequests, 1);
    const TTextLine& masked = line(0, 0);
    // Two prefix characters and one star for each of the three letters of "abc", the last
    // paragraph added by the loop.
    ASSERT_EQ(masked.items.size(), 5u);
    EXPECT_EQ(masked.items[0].image, fontObject->getFont(CFontObject::styleRegular)->getImage('>'));
    for (size_t k = 2; k < 5; ++k)
        EXPECT_EQ(masked.items[k].image, fontObject->getFont(CFontObject::styleRegular)->getImage('*'));
}

TEST_F(TextWrapper, MissingGlyphs) {
    // 256 glyphs: the fallback glyph 164 stands in.
    wrapper.addParagraph(S("a~b"));
    const TTextLine& withFallback = line(0, 0);
    ASSERT_EQ(withFallback.items.size(), 3u);
    EXPECT_EQ(withFallback.items[1].image,
              fontObject->getFont(CFontObject::styleRegular)->getImage(CFont::kFallbackCode));
    // 100 glyphs: no glyph 164; "x" (120) draws nothing and takes no room.
    auto small = makeFontObject(100);
    ASSERT_EQ(wrapper.setFontObject(small.get()), nullptr);
    wrapper.setParagraphText(0, S("AxB"));
    const TTextLine& without = line(0, 0);
    // "A" and "B" keep their own indices 0 and 2, so a skipped character leaves a gap in the
    // indices but none in the width.
    ASSERT_EQ(without.items.size(), 2u);
    EXPECT_EQ(without.items[1].charIndex, 2u);
    EXPECT_EQ(without.width, 16.0);

    EXPECT_EQ(test::errorMessage(wrapper.setFontObject(nullptr)), "Font object is empty.");
    // A refused font object leaves the fonts in use as they were.
    EXPECT_EQ(wrapper.fonts[CFontObject::styleRegular], small->getFont(CFontObject::styleRegular));
}

// Queued paragraphs move with inserts and removals, so a moved paragraph shows its new text.
TEST_F(TextWrapper, RewrapQueueFollowsParagraphs) {
    setTexts({"p0", "p1", "p2", "p3", "p4", "p5", "p6"});
    // No layout runs before the removal below, so this paragraph is still waiting under number 5
    // when it becomes number 4.
    wrapper.setParagraphText(5, S("new"));
    wrapper.removeParagraph(2);
    EXPECT_EQ(str(wrapper.getParagraph(4).text), "new");
    EXPECT_EQ(line(4, 0).items.size(), 3u);
    // This is "p6", which moved from 6 to 5 with its two letters.
    EXPECT_EQ(line(5, 0).items.size(), 2u);

    wrapper.setParagraphText(1, S("four"));
    wrapper.insertParagraph(0, S("x"));
    EXPECT_EQ(line(2, 0).items.size(), 4u);
    EXPECT_EQ(line(0, 0).items.size(), 1u);
    // Lines carry the number of their paragraph, which has to follow the insert as well.
    EXPECT_EQ(line(2, 0).paragraphIndex, 2u);

    // Inserted at the very index of a queued paragraph: the queued one moves on with its entry.
    wrapper.setParagraphText(2, S("sixsix"));
    wrapper.insertParagraph(2, S("y"));
    EXPECT_EQ(line(3, 0).items.size(), 6u);
    EXPECT_EQ(line(2, 0).items.size(), 1u);
}

TEST_F(TextWrapper, RightAlignedLinesEndTwoPixelsPerScaleBeforeThePadding) {
    wrapper.setTextAlignment(2);
    wrapper.padRight = 3.0;
    wrapper.addParagraph(S("ab"));
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale == 1.0 ? "scale 1" : "scale 2");
        fakeView.scale = scale;
        const TTextLine& one = line(0, 0);
        ASSERT_GT(one.width, 0.0);
        // At scale 1 this is 200 - 16 - 2 - 3 = 179, and at scale 2 it is 200 - 32 - 4 - 3 = 161.
        // The gap of 2 grows with the scale, while the padding does not.
        EXPECT_EQ(one.x, 200.0 - one.width - 2.0 * scale - 3.0);
    }
}

TEST_F(TextWrapper, OneParagraphChangedIsStackedInPlace) {
    // Letters 8, blank 5, wrapped in 40; lines 13 high (ceil of 9.998 + 3), each 0.001 below its slot.
    wrapper.setTextWrapped(true);
    wrapper.setWrapWidth(40.0);
    setTexts({"ab", "abc def", "cd"});
    // Checks that the index, the positions and the chain of lines agree for four lines in all. It
    // reads the lines anew on each call, since a changed paragraph gets new ones.
    auto expectStacked = [&](const char* label) {
        SCOPED_TRACE(label);
        const TTextLine* order[] = {&line(0, 0), &line(1, 0), &line(1, 1), &line(2, 0)};
        ASSERT_EQ(wrapper.lineIndex.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(wrapper.lineIndex[k].first, 13.0 * double(k));
            EXPECT_EQ(wrapper.lineIndex[k].second, order[k]);
            EXPECT_NEAR(order[k]->y, 13.0 * double(k) + 0.001, 1e-9);
            EXPECT_EQ(order[k]->prev, k > 0 ? order[k - 1] : nullptr);
            EXPECT_EQ(order[k]->next, k < 3 ? order[k + 1] : nullptr);
        }
        // The third slot runs from 26 to 39, so y = 30 falls into it.
        EXPECT_EQ(wrapper.findLineAt(false, 30.0), order[2]);
    };
    expectStacked("before");
    // Two lines again ("ab", "d"): the widest line is now 16 (it was "abc" at 3 x 8 + 1). Stacked in
    // place, the other paragraphs' lines are not placed again: a marked line keeps its mark.
    auto& firstLine = const_cast<TTextLine&>(line(0, 0));
    const double firstY = firstLine.y;
    firstLine.y = -1.0;
    wrapper.setParagraphText(1, S("ab[BR]d"));
    wrapper.layout();
    EXPECT_EQ(firstLine.y, -1.0) << "the whole text was stacked again";
    // The mark has to go before the next check, which compares this y as well.
    firstLine.y = firstY;
    expectStacked("same room");
    double width = 0.0, height = 0.0;
    wrapper.getTextSize(&width, &height);
    EXPECT_EQ(width, 16.0);
    EXPECT_EQ(height, 52.0);
    EXPECT_EQ(line(1, 1).items.size(), 1u);

    // One line fewer: everything after it moves up.
    wrapper.setParagraphText(1, S("x"));
    // With three lines left, "cd" moves from the fourth slot to the third, at 2 x 13 + 0.001.
    EXPECT_NEAR(line(2, 0).y, 26.001, 1e-9);
    EXPECT_EQ(line(1, 0).next, &line(2, 0));
    EXPECT_EQ(wrapper.lineIndex.size(), 3u);
    wrapper.getTextSize(&width, &height);
    EXPECT_EQ(height, 39.0);
}

// --- Editing -------------------------------------------------------------------------------------

TEST_F(TextWrapper, KeysOnTexts) {
    // Bits used only in the table below; handleKey takes the two modifiers as separate flags.
    constexpr int32_t kCmd = 1, kShift = 2;
    struct TKey {
        int32_t code;
        int32_t flags;
    };
    struct TCase {
        const char* name;
        std::vector<std::string> before;
        std::pair<int32_t, int32_t> caret;
        std::vector<TKey> keys;
        std::vector<std::string> after;
        std::pair<int32_t, int32_t> caretAfter;
    };
    // The caret steps over a tag as a whole: in "a[B]b" it goes from 0 to 4 and back, with no stop
    // inside. Return starts a new paragraph, whereas command return puts a line feed into the same
    // one. Deleting everything leaves one empty paragraph, not none.
    const TCase cases[] = {
        {"backspace joins", {"ab", "cd"}, {1, 0}, {{kKeyBackspace, 0}}, {"abcd"}, {0, 2}},
        {"forward delete joins", {"ab", "cd"}, {0, 2}, {{kKeyForwardDelete, 0}}, {"abcd"}, {0, 2}},
        {"left at start stays", {"ab", "cd"}, {0, 0}, {{kKeyLeft, 0}}, {"ab", "cd"}, {0, 0}},
        {"right at end stays", {"ab", "cd"}, {1, 2}, {{kKeyRight, 0}}, {"ab", "cd"}, {1, 2}},
        {"right over a tag", {"a[B]b"}, {0, 0}, {{kKeyRight, 0}}, {"a[B]b"}, {0, 4}},
        {"left over a tag", {"a[B]b"}, {0, 4}, {{kKeyLeft, 0}}, {"a[B]b"}, {0, 0}},
        {"command backspace", {"abc def"}, {0, 7}, {{kKeyBackspace, kCmd}}, {"abc "}, {0, 4}},
        {"command right", {"abc def"}, {0, 0}, {{kKeyRight, kCmd}}, {"abc def"}, {0, 3}},
        {"return splits", {"abcd"}, {0, 2}, {{kKeyReturn, 0}}, {"ab", "cd"}, {1, 0}},
        {"command return", {"abcd"}, {0, 2}, {{kKeyReturn, kCmd}}, {"ab\ncd"}, {0, 3}},
        {"typing replaces a selection",
         {"abcd"},
         {0, 1},
         {{kKeyRight, kShift}, {kKeyRight, kShift}, {'x', 0}},
         {"axd"},
         {0, 2}},
        {"select all and delete",
         {"ab", "cd"},
         {0, 1},
         {{kKeySelectAll, 0}, {kKeyBackspace, 0}},
         {""},
         {0, 0}},
        {"escape", {"ab"}, {0, 1}, {{kKeyEscape, 0}}, {"ab"}, {0, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        setTexts(c.before);
        placeCaret(c.caret.first, c.caret.second);
        for (const TKey& key : c.keys) wrapper.handleKey(key.code, key.flags & kCmd, key.flags & kShift);
        EXPECT_EQ(texts(), c.after);
        EXPECT_EQ(caretAt(), c.caretAfter);
        // Every changed paragraph was laid out again: one item per plain character.
        for (int32_t p = 0; p < wrapper.getParagraphCount(); ++p) {
            const std::string shown = str(wrapper.getParagraph(p).text);
            // Tags and line feeds are characters without an item, so the count below would not
            // hold for such texts.
            if (shown.find_first_of("[\n") != std::string::npos) continue;
            size_t items = 0;
            for (const auto& each : wrapper.getParagraph(p).lines) items += each->items.size();
            EXPECT_EQ(items, shown.size()) << "paragraph " << p;
        }
    }
    // Set by the escape key in the last case, which leaves text and caret alone.
    EXPECT_TRUE(wrapper.cancelled);

    // Tab in a paragraph limited to 6 that holds 4 inserts two blanks.
    wrapper.maxParagraphLength = 6;
    setTexts({"abcd"});
    placeCaret(0, 4);
    wrapper.handleKey(kKeyTab, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"abcd  "});
    wrapper.handleKey('x', false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"abcd  "});
}

TEST_F(TextWrapper, LeftAcrossWrappedLines) {
    wrapper.setTextWrapped(true);
    wrapper.setWrapWidth(40.0);
    setTexts({"abc def"});
    placeCaret(0, 4);
    // Index 4 is the first character of the second line, so the caret belongs to that line and has
    // x = 0.
    EXPECT_EQ(wrapper.caret.lineY, line(0, 1).y);
    EXPECT_EQ(wrapper.caret.x, 0.0);
    wrapper.handleKey(kKeyLeft, false, false);
    // The caret skips index 3, the blank that went with the break, and lands before "c", the last
    // item of the line above.
    EXPECT_EQ(caretAt(), std::make_pair(0, 2));
    EXPECT_EQ(wrapper.caret.lineY, line(0, 0).y);
    EXPECT_EQ(wrapper.caret.x, 2 * 8.0); // before the first line's last item
    placeCaret(0, 6);
    wrapper.handleKey(kKeyLeft, false, false);
    EXPECT_EQ(caretAt(), std::make_pair(0, 5));
    EXPECT_EQ(wrapper.caret.lineY, line(0, 1).y);
}

TEST_F(TextWrapper, ListSelectionAndHover) {
    setTexts({"one", "[N/A]off", "three"});
    wrapper.isParagraphSelectable = true;
    wrapper.isParagraphHoverable = true;
    EXPECT_TRUE(wrapper.setSelectedParagraph(0));
    // The result tells whether the selection changed, so choosing the selected row again gives
    // false.
    EXPECT_FALSE(wrapper.setSelectedParagraph(0));
    EXPECT_FALSE(wrapper.setSelectedParagraph(1)); // disabled: refused
    EXPECT_EQ(wrapper.selectedParagraph, 0);
    fakeView.redraws.clear();
    EXPECT_TRUE(wrapper.setSelectedParagraph(-1));
    ASSERT_EQ(fakeView.redraws.size(), 1u); // the old row; -1 has none
    const TTextRect& row = fakeView.redraws[0];
    // A row's rectangle reaches 4 past the text area on both sides, hence -4 and 200 + 8, and is
    // one pixel higher than its line.
    EXPECT_EQ(row.x, -4.0);
    EXPECT_EQ(row.w, 200.0 + 8.0);
    EXPECT_EQ(row.h, 13.0 + 1.0);
    wrapper.clickParagraphAt(line(2, 0).y + 1.0);
    EXPECT_EQ(wrapper.selectedParagraph, 2);
    // A click on the disabled row is ignored and does not clear the selection.
    wrapper.clickParagraphAt(line(1, 0).y + 1.0);
    EXPECT_EQ(wrapper.selectedParagraph, 2);
    wrapper.isParagraphSelectable = false;
    EXPECT_FALSE(wrapper.setSelectedParagraph(0));

    wrapper.mouseMoveTo(false, 5.0, line(2, 0).y + 1.0);
    EXPECT_EQ(wrapper.hoverParagraph, 2);
    // Unlike a click, moving over the disabled row does have an effect: the hover is cleared.
    wrapper.mouseMoveTo(false, 5.0, line(1, 0).y + 1.0);
    EXPECT_EQ(wrapper.hoverParagraph, -1);
    // One pixel beyond the wrap width of 200 counts as outside, even at the height of a valid row.
    wrapper.mouseMoveTo(false, 201.0, line(2, 0).y + 1.0);
    EXPECT_EQ(wrapper.hoverParagraph, -1);

    // A press places the caret by x; a disabled paragraph takes no caret.
    wrapper.mousePressAt(false, 8.0 + 5.0, line(2, 0).y + 1.0);
    EXPECT_EQ(caretAt(), std::make_pair(2, 2));
    wrapper.mousePressAt(false, 3.0, line(1, 0).y + 1.0);
    EXPECT_EQ(caretAt(), std::make_pair(2, 2));
}

TEST_F(TextWrapper, SelectionRectangle) {
    setTexts({"abc"});
    placeCaret(0, 0);
    wrapper.handleKey(kKeyRight, false, true);
    wrapper.handleKey(kKeyRight, false, true);
    const TTextRect& rect = wrapper.selectionRects[0];
    EXPECT_EQ(rect.x, 0.0);
    // Two letters of 8 and one extra pixel.
    EXPECT_EQ(rect.w, 2 * 8.0 + 1.0);
    EXPECT_EQ(rect.h, 13.0);
    // A selection within one line needs only the first rectangle.
    EXPECT_TRUE(wrapper.selectionRects[1].isEmpty());
    // One-line text: every y above its bottom finds the line.
    EXPECT_NE(wrapper.findLineAt(false, -50.0), nullptr);
    // The line ends at 13, so below it nothing is found, in contrast to the y far above.
    EXPECT_EQ(wrapper.findLineAt(false, 13.5), nullptr);
}

// Undo keeps what was typed after the last snapshot: redo brings it back.
TEST_F(TextWrapper, UndoKeepsTyping) {
    setTexts({""});
    placeCaret(0, 0);
    type("ab cd");
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    wrapper.handleKey(kKeyUndo, false, false);
    // Typing is grouped by words: the undo step goes back to the text before the blank, not by one
    // letter.
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    EXPECT_EQ(caretAt(), std::make_pair(0, 2));
    wrapper.handleKey(kKeyRedo, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    EXPECT_EQ(caretAt(), std::make_pair(0, 5));
    wrapper.handleKey(kKeyRedo, false, false); // nothing further
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    wrapper.handleKey(kKeyUndo, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    // A change after an undo drops the later snapshots.
    type("x");
    // Has nothing to restore, since typing "x" dropped the state with "ab cd".
    wrapper.handleKey(kKeyRedo, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"abx"});
    wrapper.handleKey(kKeyUndo, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    wrapper.handleKey(kKeyRedo, false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"abx"});
    EXPECT_GE(fakeView.wholeRedraws, 3);
}

// Gives each test an in-memory clipboard, so the tests neither read nor change the one of the
// system.
class TextWrapperClipboard : public TextWrapper {
protected:
    void SetUp() override {
        TextWrapper::SetUp();
        backend = plat::makeMemoryClipboard();
        // Only a plain pointer is handed over; the fixture keeps ownership.
        CClipboard::useBackend(backend.get());
    }
    void TearDown() override {
        // Has to happen before the fixture's members are destroyed, or CClipboard would be left
        // with a pointer to a backend that is gone.
        CClipboard::useBackend(nullptr);
        TextWrapper::TearDown();
    }
    std::string clipboard() {
        CString text;
        CClipboard::getText(text);
        return str(text);
    }
    std::unique_ptr<plat::ClipboardBackend> backend;
};

TEST_F(TextWrapperClipboard, CopyAndPasteParagraphs) {
    setTexts({"a\nb", "c"});
    placeCaret(0, 0);
    wrapper.handleKey(kKeySelectAll, true, false);
    wrapper.handleKey(kKeyCopy, true, false);
    // A line feed inside a paragraph is copied as "[BR]" and the border between paragraphs as
    // "\\r\\n", so pasting can tell the two apart and rebuild the same paragraphs.
    EXPECT_EQ(clipboard(), "a[BR]b\r\nc");
    setTexts({""});
    placeCaret(0, 0);
    wrapper.handleKey(kKeyPaste, true, false);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a\nb", "c"}));

    // Within one paragraph the text goes unchanged.
    setTexts({"xyz"});
    placeCaret(0, 1);
    wrapper.handleKey(kKeyRight, false, true);
    wrapper.handleKey(kKeyCut, true, false);
    EXPECT_EQ(clipboard(), "y");
    EXPECT_EQ(texts(), std::vector<std::string>{"xz"});

    // An empty line between two lines: two paragraphs.
    CClipboard::setText(S("one\n\ntwo"));
    setTexts({""});
    placeCaret(0, 0);
    wrapper.handleKey(kKeyPaste, true, false);
    // The empty line itself does not become a paragraph.
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"}));

    // Only digits accepted: the digits of both lines in one paragraph.
    wrapper.setAcceptChars(S("0123456789"));
    CClipboard::setText(S("1a2\n3b4"));
    setTexts({""});
    placeCaret(0, 0);
    wrapper.handleKey(kKeyPaste, true, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"1234"});
    wrapper.handleKey('q', false, false);
    EXPECT_EQ(texts(), std::vector<std::string>{"1234"});
}

} // namespace
} // namespace qel
