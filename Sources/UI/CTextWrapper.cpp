/*
 * Turns paragraphs of tagged text into lines of glyph and image items, and runs the caret,
 * selection, editing, undo, clipboard and keys on top of them. Changes to text or settings just
 * queue paragraphs or set flags; layout() then parses through parseMarkup(), stacks the lines and
 * rebuilds the index by y that the lookups search. A caret or selection end names its line by that
 * line's exact y, so it has to be set again once lines have moved. Edits therefore change the
 * text, call layout() and place the caret last. Line objects are recycled, so a line pointer must
 * not be kept across a layout that parses again.
 */
#include "UI/CTextWrapper.h"

#include "Core/CClipboard.h"
#include "Core/CSystem.h"
#include "Core/Numeric.h"
#include "Other/CFont.h"
#include "UI/RelativeEqual.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

namespace qel {

namespace {

constexpr int32_t kLineFeed = 10;
constexpr int32_t kCarriageReturn = 13;
constexpr int32_t kBlank = 32;
constexpr int32_t kFirstGlyphCode = 32;
constexpr char kDisabledPrefix[] = "[N/A]";
// Must equal the length of kDisabledPrefix, since assignText() cuts this many characters off.
constexpr int32_t kDisabledPrefixLength = 5;
constexpr char kLineBreakTag[] = "[BR]";
constexpr char kPieceSeparator[] = "\r\n";
constexpr char kTabBlanks[] = "    ";
constexpr char kPasswordChar = '*';
// An inline image tag is "IMG=" followed by anything (case matters).
constexpr char kImageTagPrefixText[] = "IMG=";
// Must equal the length of kImageTagPrefixText: the parser skips this many codes to reach the
// image name.
constexpr int32_t kImageTagPrefix = 4;
constexpr char kSeparatorSet[] = "is.button";
constexpr char kSeparatorImage[] = "HR";
// Lines one page key moves.
constexpr int32_t kPageLines = 10;
// Width of the caret rectangle and the margins of a paragraph row, in pixels.
constexpr double kCaretWidth = 2.0;
constexpr double kRowMargin = 4.0;
// As a target x this puts the caret behind the last item of a line that ends before it;
// selectAll() uses it so.
constexpr double kFarRight = 9999.0;
// The plain-run loop sums whole pixels in 64-bit integers below this.
constexpr double kPlainRunLimit = 1e15;
// Advances the plain-run loop takes (larger ones go through the general steps).
constexpr double kMaxPlainAdvance = 1 << 20;
// Frame names a paragraph's items can refer to.
constexpr size_t kMaxFrameNames = 32767;

// Zero is the centred case for the vertical alignment as well, where layout() tests alignV == 0.
// In parseMarkup() a value outside this list is centred too.
enum : uint32_t { alignCentre = 0, alignLeft = 1, alignRight = 2, alignJustify = 3 };

std::vector<int32_t> codesOf(const CString& text) {
    std::vector<int32_t> codes(size_t(text.length()));
    for (int32_t i = 0; i < text.length(); ++i) codes[size_t(i)] = text.charAt(i);
    return codes;
}

// The result is 8-bit when each code fits into 0 to 255 and wide otherwise, so {65, 300} gives a
// wide text and {65, 66} a narrow one. An edit that removes the last wide character thus makes the
// text narrow again.
CString textOf(const int32_t* codes, int32_t n) {
    CString text;
    const bool wide = std::any_of(codes, codes + n, [](int32_t c) { return c < 0 || c > 255; });
    if (wide) {
        // The switch to wide comes before setLength(), because the buffer is then filled with
        // 32-bit codes.
        text.toWide(0);
        auto* p = static_cast<int32_t*>(text.setLength(n, false));
        for (int32_t i = 0; i < n; ++i) p[i] = codes[i];
    } else {
        auto* p = static_cast<uint8_t*>(text.setLength(n, false));
        for (int32_t i = 0; i < n; ++i) p[i] = uint8_t(codes[i]);
    }
    return text;
}

CString textOf(const std::vector<int32_t>& codes) {
    return textOf(codes.data(), int32_t(codes.size()));
}

// Appends the code points of text to codes, reading the string's own storage; true when they hold a
// line feed.
bool appendCodes(std::vector<int32_t>& codes, const CString& text) {
    const int32_t n = text.length();
    if (n == 0) return false;
    // Both storage forms are copied straight from their buffers; narrow bytes are unsigned, so
    // they become codes from 0 to 255.
    if (text.isWide()) {
        const int32_t* p = text.wideChars();
        codes.insert(codes.end(), p, p + n);
        return std::find(p, p + n, kLineFeed) != p + n;
    }
    const uint8_t* p = text.narrowChars();
    codes.insert(codes.end(), p, p + n);
    return std::memchr(p, kLineFeed, size_t(n)) != nullptr;
}

// Whether the codes begin with the characters of an 8-bit prefix.
bool codesStartWith(const int32_t* codes, int32_t n, const char* prefix) {
    const int32_t k = int32_t(std::strlen(prefix));
    if (n < k) return false;
    for (int32_t i = 0; i < k; ++i)
        if (codes[i] != uint8_t(prefix[i])) return false;
    return true;
}

// Splits codes at a separator, dropping empty pieces; stores the first maxPieces pieces and returns how
// many pieces there are (at most maxPieces + 1: the count only needs to tell "more").
int32_t splitCodes(const int32_t* codes, int32_t n, int32_t separator, TCodeSpan* pieces, int32_t maxPieces) {
    int32_t count = 0, start = 0;
    // The position n counts as a separator, which closes the last piece. With ':' and room for 2,
    // "a:b:c" stores "a" and "b" and returns 3, while "::a" returns 1. The scan stops as soon as
    // the count passes maxPieces.
    for (int32_t i = 0; i <= n && count <= maxPieces; ++i) {
        if (i == n || codes[i] == separator) {
            if (i > start) {
                if (count < maxPieces) pieces[count] = {codes + start, i - start};
                ++count;
            }
            start = i + 1;
        }
    }
    return count;
}

// Whether the codes are exactly the characters of an 8-bit text.
bool codesEqual(const int32_t* codes, int32_t n, const char* text) {
    return int32_t(std::strlen(text)) == n && codesStartWith(codes, n, text);
}

bool sameText(const CString& a, const CString& b) {
    if (a.length() != b.length()) return false;
    // Two narrow texts are compared as bytes. A narrow and a wide text go code by code, so they
    // are equal when they hold the same characters, whatever their storage.
    if (!a.isWide() && !b.isWide())
        return std::memcmp(a.narrowChars(), b.narrowChars(), size_t(a.length())) == 0;
    for (int32_t i = 0; i < a.length(); ++i)
        if (a.charAt(i) != b.charAt(i)) return false;
    return true;
}

bool startsWith(const CString& text, const char* prefix) {
    const int32_t n = int32_t(std::strlen(prefix));
    if (text.length() < n) return false;
    for (int32_t i = 0; i < n; ++i)
        if (text.charAt(i) != uint8_t(prefix[i])) return false;
    return true;
}

// Splits text at a separator, dropping empty pieces.
std::vector<CString> splitNonEmpty(const CString& text, int32_t separator) {
    std::vector<CString> pieces;
    int32_t start = 0;
    // As in splitCodes(), the end closes the last piece, so "a", two separators and "b" give two
    // pieces.
    for (int32_t i = 0; i <= text.length(); ++i) {
        if (i == text.length() || text.charAt(i) == separator) {
            if (i > start) pieces.push_back(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Links a line after the previous one (or none) and gives it its whole-pixel height and its place in a
// slot starting at y, centred; m is half the line height modifier, rounded.
void placeLine(TTextLine* line, TTextLine* previous, double y, double m) {
    line->prev = previous;
    line->next = nullptr;
    if (previous) previous->next = line;
    // With a natural height of 17.4 and m = 2, t is 21.4, the height 22 and the line starts 0.3
    // below its slot. So line->y can differ from the slot's y, which layout() keeps as the index
    // key; the lookups have to allow for that fraction.
    const double t = line->naturalHeight + 2.0 * m;
    line->height = std::ceil(t);
    line->y = y + (line->height - t) * 0.5;
}

double halfAwayRound(double v) {
    return roundHalfAway(v);
}

} // namespace

// setFontObject() fills fonts with one entry per style, so the array needs exactly as many slots.
static_assert(CFontObject::styleCount == CTextWrapper::kFontSlots);

CTextWrapper::CTextWrapper(ITextWrapperOwner* owner) : view(owner) {}

CTextWrapper::~CTextWrapper() = default;

// --- Paragraphs ----------------------------------------------------------------------------------

const TParagraph& CTextWrapper::getParagraph(int32_t index) const {
    // An index out of range gets an empty paragraph instead of an error. Callers rely on this:
    // selectAll() asks for index -1 when there are no paragraphs.
    if (index < 0 || index >= getParagraphCount()) return emptyParagraph;
    return *paragraphs[size_t(index)];
}

// Splits the given text into a disabled flag and the text that is shown and edited; sourceText
// keeps what was given. The prefix goes first and doesn't count towards the limit: with a limit of
// 3, the prefix followed by "hello" gives a disabled paragraph with the text "hel".
void CTextWrapper::assignText(TParagraph& paragraph, const CString& text) {
    paragraph.isDisabled = text.length() >= kDisabledPrefixLength && startsWith(text, kDisabledPrefix);
    // Assigned each way apart: a conditional expression would copy the text into a temporary first.
    if (paragraph.isDisabled)
        paragraph.text = text.mid(kDisabledPrefixLength);
    else
        paragraph.text = text;
    paragraph.sourceText = text;
    if (maxParagraphLength > 0 && paragraph.text.length() > maxParagraphLength)
        paragraph.text = paragraph.text.mid(0, maxParagraphLength);
}

int32_t CTextWrapper::addParagraph(const CString& text) {
    paragraphs.push_back(std::make_unique<TParagraph>());
    const int32_t index = getParagraphCount() - 1;
    assignText(*paragraphs.back(), text);
    // The paragraph has no lines until the next layout() parses it.
    rewrapQueue.push_back(index);
    return index;
}

// The index is clamped, so a value past the end appends. With 2 and 5 queued, an insertion at 3
// leaves 2 and 6 in the queue and then adds 3 for the new paragraph.
void CTextWrapper::insertParagraph(int32_t index, const CString& text) {
    index = std::clamp(index, 0, getParagraphCount());
    // Queued indexes follow their paragraphs.
    for (int32_t& queued : rewrapQueue)
        if (queued >= index) ++queued;
    paragraphs.insert(paragraphs.begin() + index, std::make_unique<TParagraph>());
    assignText(*paragraphs[size_t(index)], text);
    rewrapQueue.push_back(index);
    // Lines carry the number of their paragraph, and lookups get from a line back to its text
    // through it, so the lines behind the new paragraph are renumbered.
    for (int32_t i = index + 1; i < getParagraphCount(); ++i)
        for (TTextLine* line : paragraphs[size_t(i)]->lines) line->paragraphIndex = uint32_t(i);
    layoutDirty = true;
}

void CTextWrapper::removeParagraph(int32_t index) {
    if (index < 0 || index >= getParagraphCount()) return;
    // Drop the removed paragraph's queue entries and move those after it with their paragraphs.
    rewrapQueue.erase(std::remove(rewrapQueue.begin(), rewrapQueue.end(), index), rewrapQueue.end());
    for (int32_t& queued : rewrapQueue)
        if (queued > index) --queued;
    // This reads the paragraph number from the lines, so it has to run before the renumbering
    // below: afterwards the next paragraph's lines would carry the removed index and lose their
    // entries. It also comes before the lines are released for reuse.
    std::erase_if(lineIndex,
                  [index](const auto& entry) { return entry.second->paragraphIndex == uint32_t(index); });
    releaseLines(*paragraphs[size_t(index)]);
    paragraphs.erase(paragraphs.begin() + index);
    for (int32_t i = index; i < getParagraphCount(); ++i)
        for (TTextLine* line : paragraphs[size_t(i)]->lines) line->paragraphIndex = uint32_t(i);
    // The neighbours' links still lead to the released lines; the full stacking in layout() links
    // the lines anew.
    layoutDirty = true;
}

void CTextWrapper::clearParagraphs() {
    // The lines go back to the spare list before their paragraphs are destroyed, so the next parse
    // can take them again.
    for (auto& paragraph : paragraphs) releaseLines(*paragraph);
    lineIndex.clear();
    paragraphs.clear();
    rewrapQueue.clear();
    layoutDirty = true;
    rewrapAll = true;
}

bool CTextWrapper::setParagraphText(int32_t index, const CString& text) {
    if (index < 0 || index >= getParagraphCount()) return false;
    TParagraph& paragraph = *paragraphs[size_t(index)];
    // The comparison is with the text after assignText() has cut it, not with sourceText. Equal
    // text queues nothing and returns false.
    if (sameText(paragraph.text, text)) return false;
    assignText(paragraph, text);
    rewrapQueue.push_back(index);
    return true;
}

// --- Settings ------------------------------------------------------------------------------------

CError* CTextWrapper::setFontObject(const CFontObject* fontObject) {
    if (!fontObject) return QEL_RAISE(kErrTextNoFontObject);
    const CFont* regular = fontObject->getFont(CFontObject::styleRegular);
    for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
        const CFont* font = fontObject->getFont(slot);
        // A style without a font of its own uses the regular one, so text in that style still
        // shows. Only a changed pointer asks for a new parse; setting the same fonts again costs
        // nothing.
        if (!font) font = regular;
        if (fonts[slot] != font) {
            fonts[slot] = font;
            rewrapAll = true;
        }
    }
    return nullptr;
}

void CTextWrapper::setTextWrapped(bool value) {
    if (value == isWrapped) return;
    isWrapped = value;
    rewrapAll = true;
}

void CTextWrapper::setLineHeightModifier(double value) {
    if (isRelativelyEqual(value, lineHeightModifier)) return;
    lineHeightModifier = value;
    layoutDirty = true;
}

void CTextWrapper::setParagraphSpacing(double value) {
    if (isRelativelyEqual(value, paragraphSpacing)) return;
    paragraphSpacing = value;
    layoutDirty = true;
}

void CTextWrapper::setTextAlignment(uint32_t value) {
    if (value == alignH) return;
    alignH = value;
    // Each line's x and justify gap are computed while it is parsed, so a new alignment needs a
    // new parse.
    rewrapAll = true;
}

void CTextWrapper::setTextAlignmentV(uint32_t value) {
    if (value == alignV) return;
    alignV = value;
    // The line breaks don't depend on this, but parsing all also makes layout() stack all lines
    // from 0 again, which removes the centring offset of the old setting.
    rewrapAll = true;
}

void CTextWrapper::setWrapWidth(double value) {
    if (isRelativelyEqual(value, wrapWidth)) return;
    wrapWidth = value;
    rewrapAll = true;
}

void CTextWrapper::setAvailableHeight(double value) {
    if (isRelativelyEqual(value, availableHeight)) return;
    availableHeight = value;
    // The height matters only to vertically centred text, where it decides the offset added at the
    // end of layout().
    if (alignV == 0) rewrapAll = true;
}

void CTextWrapper::queueIndex(int32_t index) {
    // Entries aren't repeated here. An index such as -1 may be queued, since parseMarkup() and
    // restackParagraph() pass over one that is out of range.
    if (std::find(rewrapQueue.begin(), rewrapQueue.end(), index) == rewrapQueue.end())
        rewrapQueue.push_back(index);
}

void CTextWrapper::setActiveParagraph(int32_t index) {
    if (index == activeParagraph) return;
    // The active paragraph alone is shown with activePrefix before its text, so the old one must
    // lose the prefix and the new one gain it.
    queueIndex(activeParagraph);
    activeParagraph = index;
    queueIndex(index);
    if (view) view->queueLayout();
}

// Keeps the accepted characters sorted and without repeats, as the binary search in
// isCharAccepted() needs: "ba1a" becomes '1', 'a', 'b'. A text without a usable code leaves the
// list empty, and an empty list accepts each code from 1 to kLastCharCode.
void CTextWrapper::setAcceptChars(const CString& text) {
    acceptChars.clear();
    for (int32_t i = 0; i < text.length(); ++i) {
        const int32_t c = text.charAt(i);
        if (c >= 1 && c <= kLastCharCode) acceptChars.push_back(c);
    }
    std::sort(acceptChars.begin(), acceptChars.end());
    acceptChars.erase(std::unique(acceptChars.begin(), acceptChars.end()), acceptChars.end());
}

bool CTextWrapper::isCharAccepted(int32_t c) const {
    if (c < 1 || c > kLastCharCode) return false;
    return acceptChars.empty() || std::binary_search(acceptChars.begin(), acceptChars.end(), c);
}

// --- Layout --------------------------------------------------------------------------------------

void CTextWrapper::layout() {
    // One empty paragraph gives the caret a line to stand on, unless the owner allows none.
    if (paragraphs.empty() && !allowNoParagraphs) addParagraph(CString());
    const double s = view ? view->getTotalScale() : 1.0;
    const CFont* regular = fonts[CFontObject::styleRegular];
    // Without a regular font there are no measures to parse with. rewrapAll stays set then, and
    // the full parse happens in the first layout after a font has arrived.
    const bool parseAll = (rewrapAll || s != layoutScale) && regular;
    if (parseAll) {
        ascent = regular->ascent * s * kAscentFactor;
        descent = regular->descent * s;
        fontHeight = regular->height * s;
    }
    // Images are looked up again in every layout (their sets may have changed since the last), glyphs
    // when all is parsed again (fonts or scale may have changed) or their shifts moved.
    const double m = halfAwayRound(lineHeightModifier * 0.5 * s);
    // The distance from a line's top to its base in whole pixels. With m = 1, an ascent of 12.3
    // and a descent of 3.4 it is 1 + (16 - 4) = 13.
    const double shiftY = m + (std::ceil(ascent + descent) - std::ceil(descent));
    const double superscriptShift = shiftY - 0.5 * fontHeight;
    if (++imageGeneration == 0) {
        // Wrapped around: no entry may look current.
        imageCache.clear();
        imageTags.clear();
        imageGeneration = 1;
    }
    if (parseAll || shiftY != glyphShiftY || superscriptShift != superscriptShiftY || s != glyphScale ||
        glyphGeneration == 0) {
        // Raising the number makes all cached glyphs outdated without touching them. It skips 0
        // when it wraps around, because findGlyph() stores 0 as the plain generation of glyphs
        // that runs must not take.
        if (++glyphGeneration == 0) {
            for (auto& entries : glyphCache) entries.reset();
            glyphGeneration = 1;
        }
        glyphShiftY = shiftY;
        superscriptShiftY = superscriptShift;
        glyphScale = s;
    }
    if (parseAll) {
        rewrapAll = false;
        // parseMarkup reads the scale of this layout.
        layoutScale = s;
        layoutDirty = true;
        for (int32_t i = 0; i < getParagraphCount(); ++i) parseMarkup(i);
    } else {
        for (size_t q = 0; q < rewrapQueue.size(); ++q) parseMarkup(rewrapQueue[q]);
        // Paragraphs parsed again in place: their lines are stacked where the old ones were, when they
        // take the same room.
        if (!layoutDirty && s == layoutScale) {
            // The short way for typing: when the paragraphs parsed again keep their height, the
            // others stay where they are. A single one that doesn't fit sends the whole text
            // through the full stacking below, which also overwrites what was restacked before it.
            bool restacked = true;
            for (size_t q = 0; q < rewrapQueue.size() && restacked; ++q)
                restacked = restackParagraph(rewrapQueue[q]);
            if (restacked) {
                rewrapQueue.clear();
                return;
            }
            layoutDirty = true;
        }
    }
    rewrapQueue.clear();
    // Nothing was changed, so a repeated call ends here; that is why lookups can call layout()
    // freely.
    if (!layoutDirty && s == layoutScale) return;
    layoutDirty = false;
    layoutScale = s;
    lineIndex.clear();
    size_t lineCount = 0;
    for (const auto& paragraph : paragraphs) lineCount += paragraph->lines.size();
    lineIndex.reserve(lineCount);
    textWidth = 0.0;
    double y = 0.0;
    TTextLine* previous = nullptr;
    for (int32_t i = 0; i < getParagraphCount(); ++i) {
        TParagraph& paragraph = *paragraphs[size_t(i)];
        // The start is taken before the spacing is added, so the gap lies inside the paragraph,
        // above its first line. With a first paragraph 20 high, a spacing of 5 and a scale of 2,
        // the second starts at 20 and its first line's slot at 30. restackParagraph() adds the
        // same gap again.
        paragraph.startY = y;
        paragraph.height = 0.0;
        paragraph.width = 0.0;
        if (i > 0) y += paragraphSpacing * s;
        for (TTextLine* line : paragraph.lines) {
            placeLine(line, previous, y, m);
            previous = line;
            // A line of height 0 leaves y where it was, so the next line has the same key. Lookups
            // then find the later line.
            if (!lineIndex.empty() && lineIndex.back().first == y) {
                lineIndex.back().second = line; // an equal key is replaced
            } else {
                lineIndex.emplace_back(y, line);
            }
            y += line->height;
            paragraph.height += line->height;
            paragraph.width = std::max(paragraph.width, line->width);
            textWidth = std::max(textWidth, line->width);
        }
    }
    // Without a line the text still counts as one line high.
    textHeight = previous ? y : ascent + descent;
    if (alignV == 0 && !paragraphs.empty()) {
        // With 100 available and 40 of text the offset is 30; with the numbers swapped it is -30,
        // and the text starts above 0. Starts, lines and index keys must all move by the same
        // amount, or lineOfPos() would search in the wrong place.
        const double d = (availableHeight - textHeight) * 0.5;
        for (auto& paragraph : paragraphs) {
            paragraph->startY += d;
            for (TTextLine* line : paragraph->lines) line->y += d;
        }
        for (auto& entry : lineIndex) entry.first += d;
    }
}

bool CTextWrapper::restackParagraph(int32_t index) {
    if (index < 0 || index >= getParagraphCount()) return true; // nothing was parsed
    // Negative spacing can make the key ranges of neighbouring paragraphs overlap, so the search
    // below could catch foreign entries.
    if (paragraphSpacing < 0.0) return false;
    TParagraph& paragraph = *paragraphs[size_t(index)];
    const double s = layoutScale;
    const double m = halfAwayRound(lineHeightModifier * 0.5 * s);
    // The new lines must fill the old room exactly, each with an index entry of its own.
    double height = 0.0;
    for (const TTextLine* line : paragraph.lines) {
        // The same formula as in placeLine(). The heights are whole numbers, so their sum can be
        // compared exactly with the old height.
        const double lineHeight = std::ceil(line->naturalHeight + 2.0 * m);
        if (!(lineHeight > 0.0)) return false;
        height += lineHeight;
    }
    if (height != paragraph.height) return false;
    // The old lines' index entries: the keys from the paragraph's first line to its end.
    const double top = paragraph.startY + (index > 0 ? paragraphSpacing * s : 0.0);
    auto byKey = [](const auto& entry, double key) { return entry.first < key; };
    // With top 40 and two lines of 20 pixels this finds the keys from 40 up to but not including
    // 80, that is 40 and 60. A different number of entries means that the paragraph now has more
    // or fewer lines than before.
    auto first = std::lower_bound(lineIndex.begin(), lineIndex.end(), top, byKey);
    auto last = std::lower_bound(first, lineIndex.end(), top + height, byKey);
    if (size_t(last - first) != paragraph.lines.size()) return false;
    // The neighbouring lines in reading order.
    TTextLine* before = nullptr;
    // Paragraphs can be without lines, so the search goes on until it meets one that has some.
    for (int32_t p = index - 1; p >= 0 && !before; --p)
        if (!paragraphs[size_t(p)]->lines.empty()) before = paragraphs[size_t(p)]->lines.back();
    TTextLine* after = nullptr;
    for (int32_t p = index + 1; p < getParagraphCount() && !after; ++p)
        if (!paragraphs[size_t(p)]->lines.empty()) after = paragraphs[size_t(p)]->lines.front();
    double y = top;
    TTextLine* previous = before;
    paragraph.width = 0.0;
    for (TTextLine* line : paragraph.lines) {
        placeLine(line, previous, y, m);
        previous = line;
        *first++ = {y, line};
        y += line->height;
        paragraph.width = std::max(paragraph.width, line->width);
    }
    // Ties the last new line to the text behind it. Without this the line after would still point
    // back to a recycled line.
    if (previous) previous->next = after;
    if (after) after->prev = previous;
    // This paragraph may have been the widest one and become narrower, so the maximum is taken
    // afresh over all paragraph widths.
    textWidth = 0.0;
    for (const auto& each : paragraphs) textWidth = std::max(textWidth, each->width);
    return true;
}

void CTextWrapper::getTextSize(double* width, double* height) {
    // The sizes are brought up to date first, so asking for them can start a full parse. Either
    // pointer may be null.
    layout();
    if (width) *width = textWidth;
    if (height) *height = textHeight;
}

bool CTextWrapper::isSeparatorParagraph(uint32_t index) const {
    return getParagraph(int32_t(index)).text == kTextSeparatorRow;
}

// Builds the lines and items of one paragraph from its text. Runs of plain characters go through
// scanPlainRun(); tags, blanks that don't fit, line ends and glyphs not cached yet go through the
// general steps further down. Both must break lines alike. The lines get their place later, when
// they are stacked.
void CTextWrapper::parseMarkup(int32_t index) {
    if (index < 0 || index >= getParagraphCount()) return;
    TParagraph& paragraph = *paragraphs[size_t(index)];
    paragraph.frameNames.clear();
    // The old lines and items make room for the new ones, so parsing again allocates nothing once the
    // paragraph had as many lines and items before.
    releaseLines(paragraph);
    const double s = view ? view->getTotalScale() : 1.0;
    const double available = wrapWidth - padLeft - padRight;
    // A wrapped view without width leaves the paragraph without lines, as the old ones were
    // released above. Code that reads a paragraph's lines has to expect an empty list.
    if (isWrapped && available < 1.0) return;

    // The scanned codes go into a buffer kept between paragraphs (no allocation once it has grown).
    std::vector<int32_t>& text = scanCodes;
    text.clear();
    bool hasFeed = index == activeParagraph && appendCodes(text, activePrefix);
    // Only codes behind the prefix are masked below, so the prefix of the active paragraph stays
    // readable in a password field.
    const size_t prefixLength = text.size();
    hasFeed = appendCodes(text, paragraph.text) || hasFeed;
    if (isPassword) {
        // Masking replaces tag brackets and line feeds too, so a masked text has no markup and can
        // hold a feed only in its prefix. That is why hasFeed is determined again.
        std::fill(text.begin() + ptrdiff_t(prefixLength), text.end(), int32_t(kPasswordChar));
        hasFeed = std::find(text.begin(), text.end(), kLineFeed) != text.end();
    }
    const int32_t length = int32_t(text.size());
    // A line feed after the end, so looking one code ahead needs no bounds test.
    text.push_back(kLineFeed);

    // Gives the left edge of a line. With a wrap width of 200, a line of 50, a scale of 1 and a
    // right padding of 4, right alignment gives 200 - 50 - 2 - 4 = 144. Centring gives 75 and
    // leaves the padding out.
    auto lineX = [&](double width) {
        switch (alignH) {
        case alignLeft:
        case alignJustify:
            return padLeft;
        case alignRight:
            return wrapWidth - width - 2.0 * s - padRight;
        default:
            return (wrapWidth - width) * 0.5;
        }
    };
    // An empty paragraph still gets a line of normal height, so it takes up room and the caret can
    // stand in it.
    if (length == 0) {
        TTextLine* line = takeLine();
        *line = TTextLine();
        line->naturalHeight = ascent + descent;
        line->paragraphIndex = uint32_t(index);
        line->x = alignH == alignCentre ? wrapWidth * 0.5 : lineX(0.0);
        paragraph.lines.push_back(line);
        return;
    }

    const bool separatorRow = codesEqual(text.data(), length, kTextSeparatorRow);
    const double m = halfAwayRound(lineHeightModifier * 0.5 * s);
    // A code makes one item at most: a short paragraph's items fit in one chunk.
    CGlyphItemStore& store = paragraph.items;
    store.rewind();
    TGlyphItem* room = nullptr;
    TGlyphItem* const firstItems =
        store.takeChunk(std::min(size_t(length) + 1, CGlyphItemStore::kChunkItems), &room);

    bool bold = false, italic = false, colour1 = false, colour2 = false, superscript = false;
    // A separator row starts at 0, so its height comes from its image alone.
    double h = separatorRow ? 0.0 : ascent + descent;
    double baseShift = 0.0;
    double x = 0.0;
    // The first item of the line being built and the end of the items written.
    TGlyphItem* lineItems = firstItems;
    TGlyphItem* out = lineItems;
    int32_t blankCount = 0;
    uint32_t firstChar = 0;
    bool separatorLine = false;
    bool producedItem = false;
    // The blank remembered for a break.
    int32_t blankIndex = -1;
    // The line's height, base shift and width as they were at the last blank. An image after the
    // blank may have raised h; a break at the blank takes these values back, so the ended line
    // doesn't keep the height of an image that moves to the next.
    double blankH = h, blankShift = 0.0, blankX = 0.0;

    // Appends a finished line; its inputs come by value, so the scanning state below stays in registers.
    auto storeLine = [this, &paragraph, index, available,
                      &lineX](const TGlyphItem* first, const TGlyphItem* end, double width, double height,
                              double shift, uint32_t start, int32_t gapBlanks, bool separator) {
        // Every field, as lines are taken as they were left.
        TTextLine* line = takeLine();
        line->items = {first, size_t(end - first)};
        line->height = line->y = 0.0;
        line->naturalHeight = height;
        line->prev = line->next = nullptr;
        line->firstChar = start;
        line->paragraphIndex = uint32_t(index);
        line->imageBaseShift = shift;
        line->width = width;
        line->x = separator ? 0.0 : lineX(width);
        // Only lines ended by a wrap are stretched, because endLine() passes 0 blanks for a line
        // feed. With 300 available, a width of 280 and 4 blanks left in the line the gap is 5.
        line->justifyGap = alignH == alignJustify && gapBlanks >= 1 ? (available - width) / gapBlanks : 0.0;
        paragraph.lines.push_back(line);
    };
    // Ends the line with the items before lineEnd; the next starts at nextItems.
    auto endLine = [&](bool byBreak, double width, uint32_t nextStart, const TGlyphItem* lineEnd,
                       TGlyphItem* nextItems) {
        // Height, base shift and blank count must be set to those of the ending line before this
        // call, which resets them for the next line right after storing.
        storeLine(lineItems, lineEnd, width, h, baseShift, firstChar, byBreak ? blankCount : 0,
                  separatorLine);
        lineItems = nextItems;
        h = ascent + descent;
        baseShift = 0.0;
        separatorLine = false;
        blankCount = 0;
        x = 0.0;
        firstChar = nextStart;
        producedItem = false;
    };

    // The first line feed after the current code (the one after the end at the latest).
    int32_t nextFeed = hasFeed ? 0 : length;
    // The room for a line's glyphs in whole pixels (a sum of whole advances fits when it is not above the
    // room rounded down): unbounded when the text is not wrapped.
    const int64_t limit =
        int64_t(std::floor(isWrapped ? std::min(available, kPlainRunLimit) : kPlainRunLimit));
    int32_t i = 0;
    // The pass at i == length handles the line feed put behind the text, which ends the last line.
    while (i <= length) {
        // Superscript has a single font and wins over bold and italic; bold and italic together
        // have a font of their own.
        const int32_t slot = superscript ? CFontObject::styleSuperscript
                             : bold      ? (italic ? CFontObject::styleBoldItalic : CFontObject::styleBold)
                             : italic    ? CFontObject::styleItalic
                                         : CFontObject::styleRegular;
        // Plain characters (printable ASCII but "[") of the current style, the bulk of most texts, in a
        // loop of their own with the cached glyphs. It stops before anything else and before a glyph that
        // overflows the line: the general steps below handle those.
        // The code before a line feed takes its rounded advance, so the run ends before it.
        if (i >= nextFeed)
            nextFeed =
                int32_t(std::find(text.data() + i + 1, text.data() + length + 1, kLineFeed) - text.data());
        // The run adds integers, so it starts only from a whole x. The limit is tested first,
        // which keeps the conversion to 64 bits in range.
        if (plainRunsEnabled && fonts[slot] && i < nextFeed - 1 && x < kPlainRunLimit &&
            x == double(int64_t(x))) {
            TPlainRun run;
            run.out = out;
            run.room = room;
            run.x = int64_t(x);
            run.limit = limit;
            run.colorIndex = colour2 ? 2u : colour1 ? 1u : 0u;
            run.produced = producedItem;
            for (;;) {
                i = scanPlainRun(text.data(), i, nextFeed - 1, slot, run);
                out = run.out;
                x = double(run.x);
                producedItem = run.produced;
                // A run holds nothing but plain glyphs, so h and baseShift are the same at its
                // last blank as they are now.
                if (run.blanks > 0) {
                    blankCount += run.blanks;
                    blankIndex = run.blankIndex;
                    blankH = h;
                    blankShift = baseShift;
                    blankX = double(run.blankX);
                }
                if (!run.overflowed) break;
                // A plain glyph did not fit: the line breaks here as the general steps below would break
                // it, when the break falls in this run.
                if (text[size_t(i)] == kBlank) {
                    // At the blank that did not fit, which is dropped.
                    if (out == lineItems) break;
                    blankIndex = i;
                    // The dropped blank counts as one pixel of the line's width. With advances of
                    // 10 and 45 available, the blank in "abcd ef" would end at 50; the line gets
                    // the width 41 and the next begins at index 5.
                    x = producedItem ? x + 1.0 : x;
                    endLine(true, x, uint32_t(i + 1), out, out);
                    ++i;
                } else {
                    // At the run's last blank, not the line's first item: the items after it start the
                    // next line where they are.
                    if (!run.blankItem || run.blankItem == lineItems) break;
                    // With advances of 10 and 45 available, "ab cd" overflows at "d". The first
                    // line keeps "a" and "b" with width 21, and the item of "c" opens the next
                    // line where it lies, with x = 10. The blank's item stays between them and
                    // belongs to neither.
                    TGlyphItem* carried = run.blankItem + 1;
                    --blankCount;
                    // The height at the blank goes in before endLine() stores the line; x is set
                    // after it, because endLine() resets x to 0.
                    h = blankH;
                    baseShift = blankShift;
                    endLine(true, blankX, uint32_t(blankIndex + 1), run.blankItem, carried);
                    x = double(run.x - run.afterBlankX);
                    producedItem = carried != out;
                }
                run.out = out;
                run.x = int64_t(x);
                run.produced = producedItem;
            }
        }
        const int32_t c = i == length ? kLineFeed : text[size_t(i)];
        if (c == kBlank) {
            // The blank is counted before it is known to fit. A break at it takes the count back
            // further down, so it gets no share of the justify gap.
            ++blankCount;
            blankIndex = i;
            blankH = h;
            blankShift = baseShift;
            blankX = producedItem ? x + 1.0 : x;
        }
        int32_t next = i + 1;
        bool lineFeed = c == kLineFeed;
        const CImage* image = nullptr;
        bool isGlyph = false, isSeparator = false;
        int32_t frameIndex = -1;
        double imageHeight = 0.0;
        bool handled = false; // a tag that produces no item
        if (c == '[') {
            int32_t close = -1;
            // A bracket that is never closed is shown as a character. So is the opening bracket of
            // an unknown tag, and scanning goes on with the code right after it.
            for (int32_t k = i + 1; k < length; ++k)
                if (text[size_t(k)] == ']') {
                    close = k;
                    break;
                }
            if (close > 0) {
                const int32_t* tagStart = text.data() + i + 1;
                const int32_t tagLength = close - i - 1;
                // A style tag: "B", "I", "C1", "C2" or "SUP", or the same after "/" to end it.
                const bool closing = tagLength >= 2 && tagStart[0] == '/';
                const int32_t* name = tagStart + (closing ? 1 : 0);
                const int32_t nameLength = tagLength - (closing ? 1 : 0);
                bool* flag = nullptr;
                // Styles are plain switches and don't nest: a single closing tag ends bold however
                // often it was opened. They hold across line breaks within the paragraph and start
                // cleared in the next one.
                if (nameLength == 1) {
                    flag = name[0] == 'B' ? &bold : name[0] == 'I' ? &italic : nullptr;
                } else if (nameLength == 2 && name[0] == 'C') {
                    flag = name[1] == '1' ? &colour1 : name[1] == '2' ? &colour2 : nullptr;
                } else if (nameLength == 3 && name[0] == 'S' && name[1] == 'U' && name[2] == 'P') {
                    flag = &superscript;
                }
                if (flag) {
                    *flag = !closing;
                    handled = true;
                    next = close + 1;
                }
                if (!handled && codesEqual(tagStart, tagLength, "BR")) {
                    lineFeed = true;
                    next = close + 1;
                } else if (!handled && tagLength >= kImageTagPrefix &&
                           codesStartWith(tagStart, tagLength, kImageTagPrefixText)) {
                    const int32_t* body = tagStart + kImageTagPrefix;
                    const TImageTag& tag = imageTagOf({body, tagLength - kImageTagPrefix});
                    if (tag.isNamed) {
                        const bool separatorImage = tag.isSeparator;
                        image = tag.image;
                        if (image) {
                            next = close + 1;
                            // An item stores the frame's number in 16 bits. Once the names have
                            // reached their limit, further images are shown without a frame name.
                            if (tag.frameStart >= 0 && paragraph.frameNames.size() < kMaxFrameNames) {
                                paragraph.frameNames.push_back(
                                    textOf(body + tag.frameStart, tag.frameLength));
                                frameIndex = int32_t(paragraph.frameNames.size()) - 1;
                            }
                            if (const CImageLayer* layer = image->firstLayer())
                                imageHeight = (layer->height + layer->padHeight) * s * layer->inverseScale;
                            // Only an image taller than the line so far raises it. With a font
                            // height of 20, an image of 40 and an ascent of 15 the line becomes 40
                            // high and its base shift 10 + 20 - 15 = 15.
                            if (imageHeight > h) {
                                baseShift = fontHeight * 0.5 + imageHeight * 0.5 - ascent;
                                h = imageHeight;
                            }
                            if (separatorImage) {
                                isSeparator = true;
                                baseShift = 0.0;
                                separatorLine = true;
                            }
                        }
                    }
                    if (!image) frameIndex = -1;
                }
            }
        }
        if (lineFeed) {
            endLine(false, x, uint32_t(next), out, out);
            i = next;
            continue;
        }
        if (handled) {
            // producedItem tells whether the code just before made an item. After a tag it is
            // false, so a blank that follows directly doesn't get the extra pixel in its break
            // width.
            producedItem = false;
            i = next;
            continue;
        }
        const CImageLayer* layer = nullptr;
        double a = 0.0;
        if (!image) {
            // Control codes and styles without a font get no image, and the test for a layer below
            // skips them.
            if (c >= kFirstGlyphCode && fonts[slot]) {
                const TGlyphCacheEntry& glyph = glyphOf(slot, c, s);
                image = glyph.image;
                layer = glyph.layer;
                isGlyph = true;
                if (layer) {
                    // The last character before a line feed or the text's end takes its rounded
                    // advance, the others the one rounded down. Runs stop one code early for this
                    // reason.
                    const bool last = i + 1 >= length || text[size_t(i + 1)] == kLineFeed;
                    a = last ? glyph.lastAdvance : glyph.advance;
                }
            }
        } else {
            layer = image->firstLayer();
            // A separator image keeps an advance of 0, so it adds nothing to the line's width and
            // can't overflow it by itself.
            if (layer && !isSeparator)
                a = std::trunc((layer->width + layer->padWidth) * s * layer->inverseScale);
        }
        if (!layer) {
            producedItem = false;
            i = next;
            continue;
        }
        // Chooses where to break a line that would get too wide: at the current code when it is a
        // blank, otherwise at the last blank in the line. Without such a blank keep stays 0 and
        // the glyph is placed beyond the edge, so a long word is not cut.
        if (isWrapped && x + a > available) {
            const int32_t lineCount = int32_t(out - lineItems);
            int32_t keep = 0;
            if (c == kBlank) {
                keep = lineCount;
            } else {
                // The search stops before item 0: breaking at a blank that opens the line would
                // leave that line empty.
                for (int32_t k = lineCount - 1; k >= 1; --k)
                    if (lineItems[k].isBlank) {
                        keep = k;
                        break;
                    }
            }
            if (keep > 0) {
                // The items after the break's blank start the next line where they are when each code
                // since the blank made one of them (no tag, nothing skipped): scanning those codes again
                // would make the same items.
                TGlyphItem* carriedItems = lineItems + keep + 1;
                const int32_t carried = lineCount - keep - 1;
                const bool carry = c != kBlank && carried > 0 &&
                                   lineItems[keep].charIndex == uint32_t(blankIndex) &&
                                   carried == i - (blankIndex + 1);
                // The blank at the break was counted when it was scanned, but it isn't part of the
                // ended line.
                --blankCount;
                h = blankH;
                baseShift = blankShift;
                x = blankX;
                endLine(true, blankX, uint32_t(blankIndex + 1), lineItems + keep,
                        c == kBlank ? out : carriedItems);
                if (carry) {
                    // The carried items stay where they are, but x was reset by endLine(), so
                    // their advances are added up again. The current code is then tried once more
                    // on the new line.
                    for (const TGlyphItem* k = carriedItems; k != out; ++k) x += k->advance;
                    producedItem = true;
                    continue;
                }
                // Something between the blank and here made no item, so the codes after the blank
                // are scanned again and their items overwrite the earlier ones.
                out = lineItems;
                i = blankIndex + 1;
                continue;
            }
        }
        // A line refers to its items by a pointer and a count, so they must lie next to each other
        // and can't be spread over two chunks.
        if (out == room) {
            // The chunk is full: the line's items move to the next, with room for the codes left or,
            // for a long line, as many items again.
            const size_t lineCount = size_t(out - lineItems);
            const size_t n = lineCount >= CGlyphItemStore::kChunkItems / 2
                                 ? 2 * lineCount
                                 : std::min(lineCount + size_t(length - i) + 1, CGlyphItemStore::kChunkItems);
            TGlyphItem* moved = store.takeChunk(n, &room);
            std::copy(lineItems, out, moved);
            lineItems = moved;
            out = moved + lineCount;
        }
        TGlyphItem item;
        // With both colours switched on the second one wins.
        item.colorIndex = colour2 ? 2u : colour1 ? 1u : 0u;
        item.image = image;
        item.frameIndex = int16_t(frameIndex);
        item.advance = float(a);
        item.hasNoFrame = frameIndex < 0;
        item.isGlyph = isGlyph;
        item.isSeparator = isSeparator;
        item.isBlank = c == kBlank;
        item.charIndex = uint32_t(i);
        if (isSeparator) {
            item.shiftY = float(m);
        } else if (isGlyph) {
            item.shiftY = float(superscript ? superscriptShiftY : glyphShiftY);
        } else {
            // Images are centred on the height of the text: with m = 2, ascent plus descent 16 and
            // an image of 10 the shift is 2 + 8 - 5 = 5. A taller image can get a negative shift.
            item.shiftY = float(m + (ascent + descent) * 0.5 - imageHeight * 0.5);
        }
        *out++ = item;
        producedItem = true;
        x += a;
        i = next;
    }
}

namespace {

// The first 16 bytes of an item come from its glyph's cache entry; the last 8, the index with the colour,
// frame and flags, are one word.
constexpr size_t kItemHeadBytes = 16;
// scanPlainRun() writes items as raw bytes. A field added to or moved in TGlyphItem has to be
// followed here and in the copying there.
static_assert(sizeof(TGlyphItem) == 24 && offsetof(TGlyphItem, charIndex) == kItemHeadBytes &&
              sizeof(uint32_t) == 4);

uint64_t itemTail(const TGlyphItem& item) {
    uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&item) + kItemHeadBytes, sizeof word);
    return word;
}

// The tails of a glyph's and a blank's item with colour index 0, and each colour index's bits.
struct TPlainTails {
    uint64_t glyph = 0, blank = 0;
    uint64_t colours[3] = {};
    // The tails come from a default item, so its defaults must match what parseMarkup() sets for a
    // plain glyph. The run adds the character index with a bitwise or, which needs a default index
    // of 0 and a little-endian machine, where the index fills the low half of the word.
    TPlainTails() {
        TGlyphItem model;
        glyph = itemTail(model);
        model.isBlank = true;
        blank = itemTail(model);
        for (uint8_t colour = 0; colour < 3; ++colour) {
            model.colorIndex = colour;
            // The exclusive or leaves just the bits in which this colour differs from colour 0, so
            // they can be added to a glyph's tail and a blank's alike.
            colours[colour] = itemTail(model) ^ blank;
        }
    }
};
const TPlainTails kPlainTails;

} // namespace

// Turns codes from i on into items until it meets the end, a code without a current plain glyph or
// the width limit, and returns the index of the first code not taken. It writes the items at
// run.out and reports the new x, the last blank and whether the width stopped it; parseMarkup()
// does the breaking.
int32_t CTextWrapper::scanPlainRun(const int32_t* codes, int32_t i, int32_t end, int32_t slot,
                                   TPlainRun& run) const {
    static_assert(offsetof(TGlyphCacheEntry, image) == offsetof(TGlyphItem, image) &&
                  offsetof(TGlyphCacheEntry, advance) == offsetof(TGlyphItem, advance) &&
                  offsetof(TGlyphCacheEntry, shiftY) == offsetof(TGlyphItem, shiftY));
    // Everything in locals, so the loop keeps its state in registers.
    const TGlyphCacheEntry* cache = glyphCache[slot].get();
    // No glyph of this style has been cached so far. The general steps handle the code, and
    // findGlyph() then makes the entries.
    if (!cache) return i;
    const uint32_t generation = glyphGeneration;
    const int64_t limit = run.limit;
    const TGlyphItem* room = run.room;
    TGlyphItem* out = run.out;
    int64_t x = run.x;
    const uint64_t colourBits = kPlainTails.colours[run.colorIndex];
    const int32_t first = i;
    bool overflowed = false;
    // A code makes at most one item, so stopping here keeps the items within their room.
    const int32_t stop = int32_t(std::min<int64_t>(end, int64_t(i) + (room - out)));
    while (i < stop) {
        const int32_t c = codes[i];
        // Codes below 32 have no entries made, so they never look current.
        if (uint32_t(c) >= uint32_t(kGlyphCacheCodes)) break;
        const TGlyphCacheEntry& glyph = cache[c];
        // Ends the run at glyphs that are outdated or not plain. A character seen for the first
        // time in a generation thus takes the general steps once, and later runs find it in the
        // cache.
        if (glyph.plainGeneration != generation) break;
        const int64_t a = glyph.wholeAdvance;
        if (x + a > limit) {
            overflowed = true;
            break;
        }
        // The item in two stores: image, advance and shift from the entry, then the tail.
        std::memcpy(static_cast<void*>(out), &glyph, kItemHeadBytes);
        // The tail already holds the flags, and colour and index go into bits that are 0 in it.
        const uint64_t tail = glyph.tail | colourBits | uint32_t(i);
        std::memcpy(reinterpret_cast<char*>(out) + kItemHeadBytes, &tail, sizeof tail);
        ++out;
        x += a;
        ++i;
    }
    // The blanks, counted after the loop (a branch per blank there would mostly be mispredicted), and
    // the last one's index, item and the line width before it.
    int32_t blanks = 0;
    for (int32_t k = first; k < i; ++k) blanks += codes[k] == kBlank ? 1 : 0;
    run.blanks = blanks;
    run.blankItem = nullptr;
    if (blanks > 0) {
        int32_t last = i - 1;
        int64_t before = x;
        // Walks back from the end to the last blank, taking off the widths passed. For "ab cd"
        // stopped at "d" with advances of 10, x = 40 becomes 30, which is afterBlankX; less the
        // blank it is 20, and with the extra pixel blankX is 21.
        for (; codes[last] != kBlank; --last) before -= cache[codes[last]].wholeAdvance;
        run.afterBlankX = before;
        before -= cache[kBlank].wholeAdvance;
        run.blankIndex = last;
        // In a run each code made exactly one item, so the distance in codes is the distance in
        // items.
        run.blankItem = out - (i - last);
        run.blankX = before + (last > first || run.produced ? 1 : 0);
    }
    run.produced = run.produced || i > first;
    run.out = out;
    run.x = x;
    run.overflowed = overflowed;
    return i;
}

TTextLine* CTextWrapper::takeLine() {
    if (spareLines.empty()) {
        lineBlocks.push_back(std::make_unique<TTextLine[]>(kLineBlock));
        TTextLine* block = lineBlocks.back().get();
        // Filled from the back, so the lines of a new block are taken in memory order. The blocks
        // stay until the wrapper is destroyed, and a growing lineBlocks moves just the pointers to
        // them, so line addresses stay valid.
        for (size_t k = kLineBlock; k-- > 0;) spareLines.push_back(block + k);
    }
    TTextLine* line = spareLines.back();
    spareLines.pop_back();
    return line;
}

void CTextWrapper::releaseLines(TParagraph& paragraph) {
    // The lines keep their old contents. Index entries and neighbours' links can still lead to
    // them until layout() has stacked the lines again, so nothing should follow those in between.
    spareLines.insert(spareLines.end(), paragraph.lines.begin(), paragraph.lines.end());
    paragraph.lines.clear();
}

const CTextWrapper::TImageTag& CTextWrapper::imageTagOf(const TCodeSpan& body) {
    // The caches are emptied on the first image tag of a new layout, so a layout without image
    // tags does no work here.
    if (imageCacheGeneration != imageGeneration) {
        imageCache.clear();
        imageTags.clear();
        imageCacheGeneration = imageGeneration;
    }
    // Tags are compared by their whole body, so a repeated tag is neither split nor looked up a
    // second time.
    for (const TImageTag& tag : imageTags)
        if (int32_t(tag.body.size()) == body.length &&
            std::equal(tag.body.begin(), tag.body.end(), body.codes))
            return tag;
    TImageTag* tag = &imageTagScratch;
    // When the cache is full the scratch entry is used and the next such call overwrites it; a
    // growing vector may move its entries as well. The returned reference therefore holds only
    // until the next call.
    if (imageTags.size() < kImageCacheSize) tag = &imageTags.emplace_back();
    tag->body.assign(body.codes, body.codes + body.length);
    // "set#image" before the first ":", the frame name after it (empty pieces dropped).
    TCodeSpan parts[2], names[2];
    const int32_t partCount = splitCodes(body.codes, body.length, ':', parts, 2);
    const int32_t nameCount = partCount > 0 ? splitCodes(parts[0].codes, parts[0].length, '#', names, 2) : 0;
    tag->isNamed = nameCount >= 2;
    tag->image = tag->isNamed ? findTagImage(names[0], names[1], &tag->isSeparator) : nullptr;
    // Kept as a distance from the body's start, because the same tag comes from another address
    // next time. In "icons#sword:big" the frame starts at 12 and is 3 long.
    tag->frameStart = partCount >= 2 ? int32_t(parts[1].codes - body.codes) : -1;
    tag->frameLength = partCount >= 2 ? parts[1].length : 0;
    return *tag;
}

// Looks an image up by set and name. Its cache is separate from the one for tags, so tags that
// differ only in the frame name share one lookup. A failed lookup is kept as null for the rest of
// the layout.
const CImage* CTextWrapper::findTagImage(const TCodeSpan& setName, const TCodeSpan& imageName,
                                         bool* isSeparatorImage) {
    auto same = [](const std::vector<int32_t>& kept, const TCodeSpan& span) {
        return int32_t(kept.size()) == span.length && std::equal(kept.begin(), kept.end(), span.codes);
    };
    for (const TImageCacheEntry& entry : imageCache)
        if (same(entry.setName, setName) && same(entry.imageName, imageName)) {
            *isSeparatorImage = entry.isSeparator;
            return entry.image;
        }
    const CString set = textOf(setName.codes, setName.length);
    const CImage* image =
        CImageSetObject::findImage(set.cStr(), textOf(imageName.codes, imageName.length), false);
    *isSeparatorImage = codesEqual(setName.codes, setName.length, kSeparatorSet) &&
                        codesEqual(imageName.codes, imageName.length, kSeparatorImage);
    if (imageCache.size() < kImageCacheSize)
        imageCache.push_back({std::vector<int32_t>(setName.codes, setName.codes + setName.length),
                              std::vector<int32_t>(imageName.codes, imageName.codes + imageName.length),
                              image, *isSeparatorImage});
    return image;
}

// Fills or returns the cache entry of a character in a style. Codes beyond the cache share
// glyphScratch, which the next such call overwrites, so the caller must finish with the result
// before asking again.
const CTextWrapper::TGlyphCacheEntry& CTextWrapper::findGlyph(int32_t slot, int32_t c, double s) {
    TGlyphCacheEntry* entry = &glyphScratch;
    if (c < kGlyphCacheCodes) {
        auto& entries = glyphCache[slot];
        if (!entries) entries = std::make_unique<TGlyphCacheEntry[]>(kGlyphCacheCodes);
        entry = &entries[c];
        if (entry->generation == glyphGeneration) return *entry;
    }
    // A missing glyph (or one without a layer) shows the fallback glyph when the font has one.
    const CFont* font = fonts[slot];
    const CImage* glyph = font->getImage(c);
    // The count is tested before the fallback is fetched; with fewer images the entry has no layer
    // and the parser skips the character.
    if (!glyph || !glyph->firstLayer())
        glyph = font->getImageCount() > CFont::kFallbackCode ? font->getImage(CFont::kFallbackCode) : nullptr;
    entry->image = glyph;
    entry->layer = glyph ? glyph->firstLayer() : nullptr;
    entry->advance = 0.0f;
    entry->lastAdvance = 0.0;
    entry->wholeAdvance = 0;
    entry->shiftY = float(slot == CFontObject::styleSuperscript ? superscriptShiftY : glyphShiftY);
    bool plain = false;
    if (entry->layer) {
        const double raw = entry->layer->advance * s * entry->layer->inverseScale;
        // A raw advance of 7.6 gives 7 within a line and 8 at its end. Whole advances let the runs
        // add integers.
        const double whole = std::floor(raw);
        entry->advance = float(whole);
        entry->lastAdvance = halfAwayRound(raw);
        // Whole advances the run sums as integers (and a float holds exactly).
        plain = c != '[' && std::fabs(whole) <= kMaxPlainAdvance;
        if (plain) entry->wholeAdvance = int32_t(whole);
        entry->tail = c == kBlank ? kPlainTails.blank : kPlainTails.glyph;
    }
    // Entries of characters without an image are marked current as well, so the font isn't asked
    // again in this generation.
    entry->generation = glyphGeneration;
    entry->plainGeneration = plain ? glyphGeneration : 0;
    return *entry;
}

// Writes the measures of the current layout as lines of text. The numbers come after layout(), so
// pending changes are included; a text longer than the buffer is cut by snprintf.
void CTextWrapper::dumpLayout(std::vector<CString>& out) {
    layout();
    const double s = layoutScale;
    const double m = halfAwayRound(lineHeightModifier * 0.5 * s);
    auto add = [&](const char* format, auto... values) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, values...);
        out.push_back(CString(buffer));
    };
    add("FontAscent %.2f", ascent);
    add("FontDescent %.2f", descent);
    add("FontHeight %.2f", fontHeight);
    add("LineHeightModifier %.2f (original %.2f, winscale %.2f)", 2.0 * m, lineHeightModifier, s);
    add("TextSize %.2f x %.2f", textWidth, textHeight);
    add("AvailableHeight %.2f", availableHeight);
    // The same condition and formula as at the end of layout(), where this offset is added to the
    // lines.
    add("AlignOffsetY %.2f", alignV == 0 && !paragraphs.empty() ? (availableHeight - textHeight) * 0.5 : 0.0);
    for (int32_t i = 0; i < getParagraphCount(); ++i) {
        const TParagraph& paragraph = *paragraphs[size_t(i)];
        add("Paragraph[%d].StartY %.2f", i, paragraph.startY);
        for (size_t j = 0; j < paragraph.lines.size(); ++j) {
            const TTextLine& line = *paragraph.lines[j];
            add("Paragraph[%d].Line[%d].StartY %.2f", i, int(j), line.y);
            add("Paragraph[%d].Line[%d].Height %.2f", i, int(j), line.height);
            for (size_t k = 0; k < line.items.size(); ++k)
                add("Paragraph[%d].Line[%d].Char[%d].ShiftY %.2f", i, int(j), int(k), line.items[k].shiftY);
        }
    }
}

// --- Lookups -------------------------------------------------------------------------------------

TTextLine* CTextWrapper::findLineAt(bool allowSeparator, double y) {
    layout();
    if (lineIndex.empty()) return nullptr;
    TTextLine* found = nullptr;
    // A lone line is found for each y above its lower edge, negative ones too. It is returned even
    // when it is a separator and allowSeparator is false.
    if (lineIndex.size() == 1) {
        TTextLine* only = lineIndex.front().second;
        return y < only->y + only->height ? only : nullptr;
    }
    if (y < 0.0) return nullptr;
    auto it = entryAt(y);
    if (it == lineIndex.end()) return nullptr;
    TTextLine* line = it->second;
    // The index gives the slot, not the line itself. In the gap between paragraphs, or in the
    // fraction above a line that starts 0.3 below its slot, no line is found.
    if (line->y <= y && y < line->y + line->height) found = line;
    if (found && !allowSeparator && isSeparatorParagraph(found->paragraphIndex)) return nullptr;
    return found;
}

std::vector<std::pair<double, TTextLine*>>::const_iterator CTextWrapper::entryAt(double y) const {
    // Takes the last entry whose key is not above y; end() means that y lies before the first
    // line.
    auto it = std::upper_bound(lineIndex.begin(), lineIndex.end(), y,
                               [](double value, const auto& entry) { return value < entry.first; });
    return it == lineIndex.begin() ? lineIndex.end() : it - 1;
}

TTextLine* CTextWrapper::lineOfPos(const TTextPos& pos) const {
    // Finds the line whose y is exactly pos.lineY; this works because positions copy that value
    // from the line. After the lines have moved, an old position can find no line or a different
    // one.
    if (lineIndex.empty()) return nullptr;
    auto it = std::upper_bound(lineIndex.begin(), lineIndex.end(), pos.lineY,
                               [](double value, const auto& entry) { return value < entry.first; });
    // A line's y is at or a fraction below its slot, so the match lies at or before the last key
    // not above it. The walk back ends at the first line that starts higher up.
    while (it != lineIndex.begin()) {
        --it;
        if (it->second->y == pos.lineY) return it->second;
        if (it->second->y < pos.lineY) break;
    }
    return nullptr;
}

void CTextWrapper::charAtX(const TTextLine* line, double targetX, uint32_t* charIndex, double* outX) const {
    double x = line->x;
    size_t k = 0;
    for (; k < line->items.size(); ++k) {
        const TGlyphItem& item = line->items[k];
        // The caret goes to the nearer edge of an item. With two items of 10 from x = 0, a target
        // of 14 stops before the second item at 10, while 16 passes its middle and stops behind it
        // at 20.
        if (x + item.advance * 0.5 > targetX) break;
        x += item.advance;
        if (item.isBlank) x += line->justifyGap;
        if (x > targetX) {
            ++k;
            break;
        }
    }
    // An empty line has no item to ask, so its first character's index is used. Behind the last
    // item the index is one past that item's.
    uint32_t index = line->firstChar;
    if (k < line->items.size()) {
        index = line->items[k].charIndex;
    } else if (!line->items.empty()) {
        index = line->items.back().charIndex + 1;
    }
    *charIndex = index;
    *outX = std::max(x, 0.0);
}

// Moves an index that runs out of its paragraph into a neighbouring one, each paragraph counting
// its length plus one for its end. With "abc" and "de", paragraph 1 with index -1 becomes
// paragraph 0 with index 3, and paragraph 0 with index 4 becomes paragraph 1 with index 0. Beyond
// either end of the text it stops there.
void CTextWrapper::normalizePos(int32_t* paragraph, int32_t* index) const {
    const int32_t count = getParagraphCount();
    if (count == 0) {
        *paragraph = 0;
        *index = 0;
        return;
    }
    int32_t p = std::clamp(*paragraph, 0, count - 1), i = *index;
    while (i < 0) {
        if (p == 0) {
            i = 0;
            break;
        }
        --p;
        i += paragraphs[size_t(p)]->text.length() + 1;
    }
    while (i > paragraphs[size_t(p)]->text.length()) {
        if (p == count - 1) {
            i = paragraphs[size_t(p)]->text.length();
            break;
        }
        i -= paragraphs[size_t(p)]->text.length() + 1;
        ++p;
    }
    *paragraph = p;
    *index = i;
}

bool CTextWrapper::isDisabledParagraphAt(double y) {
    const TTextLine* line = findLineAt(false, y);
    // A place without a line counts as disabled, so the caller treats it as nothing to click.
    return !line || getParagraph(int32_t(line->paragraphIndex)).isDisabled;
}

// --- Caret and selection -------------------------------------------------------------------------

TTextRect CTextWrapper::caretRect() const {
    const TTextLine* line = lineOfPos(caret);
    // Without a line the rectangle is empty, and redraw() ignores it.
    if (!line) return {};
    return {caret.x, line->y, kCaretWidth, line->height};
}

TTextRect CTextWrapper::paragraphRow(int32_t index) const {
    const TParagraph& paragraph = getParagraph(index);
    return {-kRowMargin, paragraph.startY, wrapWidth + 2.0 * kRowMargin, paragraph.height + 1.0};
}

void CTextWrapper::redraw(const TTextRect& rect) {
    if (view && !rect.isEmpty()) view->redrawRect(rect);
}

void CTextWrapper::redrawSelection() {
    for (const TTextRect& rect : selectionRects) redraw(rect);
}

void CTextWrapper::setCaretPos(int32_t paragraph, int32_t index, TTextPos& pos, bool invalidate,
                               bool setDesiredX, bool preferEarlier) {
    layout();
    // The same method sets the ends of the selection, which have no caret to draw. For the caret
    // itself the old rectangle is redrawn before the position changes and the new one afterwards.
    if (invalidate && &pos == &caret) redraw(caretRect());
    // An index of -1 or one past the end is allowed and leads into the neighbouring paragraph; the
    // Left and Right keys depend on it.
    normalizePos(&paragraph, &index);
    const TParagraph& para = getParagraph(paragraph);
    const TTextLine* chosen = nullptr;
    double chosenX = 0.0;
    uint32_t chosenIndex = uint32_t(index);
    for (size_t l = 0; l < para.lines.size(); ++l) {
        const TTextLine* line = para.lines[l];
        if (line->firstChar > uint32_t(index) && chosen) break;
        const TTextLine* following = l + 1 < para.lines.size() ? para.lines[l + 1] : nullptr;
        double x = line->x;
        bool stopped = false;
        for (size_t k = 0; k < line->items.size(); ++k) {
            const TGlyphItem& item = line->items[k];
            bool stop;
            if (!preferEarlier) {
                stop = item.charIndex >= uint32_t(index);
            } else if (k + 1 < line->items.size()) {
                // Decides where the caret lands when the index falls inside a tag. "a[B]b" has
                // items at 0 and 4: index 3 stops at 4 by default, but at 0 when the earlier one
                // is preferred. Without this the Left key would stay in front of "b".
                stop = line->items[k + 1].charIndex > uint32_t(index);
            } else {
                stop = !following || following->firstChar > uint32_t(index);
            }
            if (stop) {
                chosenIndex = item.charIndex;
                stopped = true;
                break;
            }
            x += item.advance;
            if (item.isBlank) x += line->justifyGap;
        }
        chosen = line;
        chosenX = x;
        if (stopped) break;
        // The index lies behind this line's items. The position stays at the line's end unless the
        // next line starts at or before the index.
        chosenIndex = uint32_t(index);
    }
    pos.lineY = chosen ? chosen->y : kNoLineY;
    pos.charIndex = chosenIndex;
    pos.x = chosenX;
    // desiredX remembers the column for moves up and down, so it is left alone when the caller
    // only sets a selection end.
    if (setDesiredX) pos.desiredX = chosenX;
    if (invalidate && &pos == &caret) redraw(caretRect());
}

void CTextWrapper::placeCaretOnLine(const TTextLine* line, TTextPos& pos, bool invalidate, bool setDesiredX,
                                    double x) {
    if (invalidate && &pos == &caret) redraw(caretRect());
    if (line) {
        pos.lineY = line->y;
        charAtX(line, x, &pos.charIndex, &pos.x);
    } else {
        pos.lineY = kNoLineY;
    }
    if (setDesiredX) pos.desiredX = pos.x;
    if (invalidate && &pos == &caret) redraw(caretRect());
}

// Stops at the first or last line when fewer than n are left, so a page key near the end lands on
// the last line.
TTextLine* CTextWrapper::stepLines(TTextLine* line, int32_t n) const {
    for (; n > 0 && line && line->next; --n) line = line->next;
    for (; n < 0 && line && line->prev; ++n) line = line->prev;
    return line;
}

void CTextWrapper::collapseSelection(bool invalidate) {
    selAnchor = caret;
    selEnd = caret;
    reselect(invalidate);
}

void CTextWrapper::extendSelectionTo(const TTextPos& pos) {
    selEnd = pos;
    reselect(true);
}

void CTextWrapper::reselect(bool redrawOld) {
    // The view takes its decorations from the rectangles when it is asked to redraw, so the old ones
    // are redrawn once the new ones are set: a selection that became empty is erased too.
    TTextRect old[3];
    std::copy(std::begin(selectionRects), std::end(selectionRects), std::begin(old));
    updateSelectionRects();
    if (redrawOld)
        for (const TTextRect& rect : old) redraw(rect);
    redrawSelection();
}

// A selection is drawn as up to three rectangles: the rest of the first line, the full lines
// between, and the start of the last line. A read-only text or an end without a line gives none.
void CTextWrapper::updateSelectionRects() {
    for (TTextRect& rect : selectionRects) rect = {};
    const TTextLine* a = lineOfPos(selAnchor);
    const TTextLine* b = lineOfPos(selEnd);
    if (isReadOnly || !a || !b) return;
    if (selAnchor.lineY == selEnd.lineY && selAnchor.charIndex == selEnd.charIndex && selAnchor.x == selEnd.x)
        return;
    // The anchor can lie after the end when the selection was made backwards, so the two are put
    // in reading order first.
    const bool anchorFirst = a->paragraphIndex != b->paragraphIndex ? a->paragraphIndex < b->paragraphIndex
                                                                    : selAnchor.charIndex < selEnd.charIndex;
    const TTextLine* first = anchorFirst ? a : b;
    const TTextLine* last = anchorFirst ? b : a;
    const double startX = anchorFirst ? selAnchor.x : selEnd.x;
    const double endX = anchorFirst ? selEnd.x : selAnchor.x;
    if (first == last) {
        selectionRects[0] = {startX, first->y, endX - startX + 1.0, first->height};
        return;
    }
    selectionRects[0] = {startX, first->y, wrapWidth - startX, first->height};
    selectionRects[2] = {0.0, last->y, endX + 1.0, last->height};
    // With a first line from 0 to 20 and a last line at 60, the middle rectangle is 40 high.
    const double middle = last->y - (first->y + first->height);
    if (middle >= 0.0) selectionRects[1] = {0.0, first->y + first->height, wrapWidth, middle};
}

void CTextWrapper::selectAll(bool moveCaret) {
    layout();
    redrawSelection();
    if (moveCaret) {
        // The first line: its top may lie a fraction of a pixel below 0, where no lookup by y finds it.
        const TTextLine* line = firstLine();
        TTextPos target = caret;
        if (line) {
            target.lineY = line->y;
            charAtX(line, kFarRight, &target.charIndex, &target.x);
        } else {
            target.lineY = kNoLineY;
            target.x = 0.0;
        }
        // The caret is drawn again only when it really moves; both its old and its new place need
        // it.
        if (target.lineY != caret.lineY || target.charIndex != caret.charIndex || target.x != caret.x) {
            redraw(caretRect());
            caret.lineY = target.lineY;
            caret.charIndex = target.charIndex;
            caret.x = target.x;
            caret.desiredX = target.x;
            redraw(caretRect());
        }
    }
    const int32_t last = getParagraphCount() - 1;
    // These calls leave the caret and its column untouched. With no paragraphs the index -1 is
    // brought to 0 and both ends have no line.
    setCaretPos(0, 0, selAnchor, false, false, false);
    setCaretPos(last, getParagraph(last).text.length(), selEnd, false, false, false);
    updateSelectionRects();
    redrawSelection();
    redraw(caretRect());
}

void CTextWrapper::hideCaret() {
    caretVisible = false;
    caretHold = false;
    // Redrawn while the caret still has its old position, since the reset below loses the place to
    // erase.
    redraw(caretRect());
    caret = {kResetCaretY, 0, 0.0, 0.0};
    collapseSelection(true);
}

void CTextWrapper::beginEdit(bool selectAllNow, bool selectAllOnClickValue) {
    caretVisible = true;
    caretHold = true;
    cancelled = false;
    redraw(caretRect());
    // Only an edit that begins with everything selected keeps it through its first click; an earlier
    // edit's wish does not carry over.
    selectAllOnClick = selectAllNow && !isReadOnly && selectAllOnClickValue;
    if (selectAllNow && !isReadOnly) selectAll(true);
}

void CTextWrapper::blinkCaret() {
    // A key or a new edit sets the hold, and the next blink is skipped, so the caret doesn't
    // vanish right after it was used.
    if (caretHold) {
        caretHold = false;
        return;
    }
    caretVisible = !caretVisible;
    redraw(caretRect());
}

void CTextWrapper::refreshCaret() {
    // Keeps the paragraph and character and computes x and y again, as both change with fonts,
    // width or scale. When no line has the caret's y, paragraph 0 is used.
    const TTextLine* line = lineOfPos(caret);
    const int32_t paragraph = line ? int32_t(line->paragraphIndex) : 0;
    setCaretPos(paragraph, int32_t(caret.charIndex), caret, true, true, false);
}

// --- Mouse and list selection --------------------------------------------------------------------

void CTextWrapper::mouseMoveTo(bool drag, double x, double y) {
    layout();
    if (isParagraphHoverable) {
        // Separators and places outside the width hover nothing, and disabled paragraphs are
        // turned into -1 as well. Rows are redrawn only when the hovered one changes.
        const TTextLine* line = x >= 0.0 && x <= wrapWidth ? findLineAt(false, y) : nullptr;
        int32_t hovered = line ? int32_t(line->paragraphIndex) : -1;
        if (hovered >= 0 && getParagraph(hovered).isDisabled) hovered = -1;
        if (hovered != hoverParagraph) {
            invalidateParagraph(hoverParagraph);
            hoverParagraph = hovered;
            invalidateParagraph(hovered);
        }
    }
    // While the first click of an edit is to keep everything selected, a small drag during that
    // click must not shorten the selection.
    if (drag && !selectAllOnClick) {
        if (const TTextLine* line = findLineAt(false, y)) {
            // Starts from the old end, so its desiredX is kept; line, index and x are replaced.
            TTextPos pos = selEnd;
            pos.lineY = line->y;
            charAtX(line, x, &pos.charIndex, &pos.x);
            extendSelectionTo(pos);
        }
    }
}

void CTextWrapper::mousePressAt(bool selectAllNow, double x, double y) {
    const TTextLine* line = findLineAt(false, y);
    if (!line || getParagraph(int32_t(line->paragraphIndex)).isDisabled) return;
    if (!isReadOnly) {
        if (!selectAllNow) {
            placeCaretOnLine(line, caret, true, true, x);
            collapseSelection(true);
        } else {
            selectAll(true);
        }
    }
    // Selects everything again after the press has placed the caret. The flag stays set until
    // clickParagraphAt() clears it, so the first click keeps the full selection and the next one
    // places the caret.
    if (selectAllOnClick) selectAll(true);
}

void CTextWrapper::clickParagraphAt(double y) {
    const TTextLine* line = findLineAt(false, y);
    if (!line || getParagraph(int32_t(line->paragraphIndex)).isDisabled) return;
    setSelectedParagraph(int32_t(line->paragraphIndex));
    if (selectAllOnClick) {
        selectAllOnClick = false;
        selectAll(true);
    }
}

bool CTextWrapper::setSelectedParagraph(int32_t index) {
    layout();
    int32_t value = index;
    // Choosing a disabled paragraph keeps the current choice, unless that one has become disabled
    // too; then nothing is selected. With 2 selected and 4 disabled, asking for 4 leaves 2 and
    // returns false.
    if (index >= 0 && index < getParagraphCount() && getParagraph(index).isDisabled) {
        value = selectedParagraph;
        if (value >= 0 && value < getParagraphCount() && getParagraph(value).isDisabled) value = -1;
    }
    if (!isParagraphSelectable || value == selectedParagraph) return false;
    invalidateParagraph(selectedParagraph);
    selectedParagraph = value;
    invalidateParagraph(value);
    return true;
}

void CTextWrapper::invalidateParagraph(int32_t index) {
    if (index < 0 || index >= getParagraphCount()) return;
    redraw(paragraphRow(index));
}

// --- Editing -------------------------------------------------------------------------------------

void CTextWrapper::insertChar(int32_t c, bool moveCaret) {
    layout();
    const TTextLine* line = lineOfPos(caret);
    if (!line) return;
    const int32_t p = int32_t(line->paragraphIndex);
    const CString& text = getParagraph(p).text;
    if (maxParagraphLength > 0 && text.length() >= maxParagraphLength) return;
    std::vector<int32_t> codes = codesOf(text);
    // The caret's index can lie past the text, so it is limited before it is used as an insertion
    // place.
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), int32_t(codes.size()));
    codes.insert(codes.begin() + at, c);
    // The row is redrawn before and after the change, because its height can differ once the text
    // is laid out again.
    invalidateParagraph(p);
    setParagraphText(p, textOf(codes));
    layout();
    invalidateParagraph(p);
    setCaretPos(p, moveCaret ? at + 1 : at, caret, true, true, false);
}

void CTextWrapper::insertText(const CString& inserted, bool moveCaret) {
    layout();
    const TTextLine* line = lineOfPos(caret);
    if (!line) return;
    const int32_t p = int32_t(line->paragraphIndex);
    const CString& text = getParagraph(p).text;
    int32_t count = inserted.length();
    // Cuts the inserted text to the room left: with a limit of 10 and 8 characters present, 2 of 5
    // are taken. A full paragraph gives 0 or less and nothing happens.
    if (maxParagraphLength > 0) count = std::min(count, maxParagraphLength - text.length());
    if (count <= 0) return;
    std::vector<int32_t> codes = codesOf(text);
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), int32_t(codes.size()));
    std::vector<int32_t> added = codesOf(inserted.mid(0, count));
    codes.insert(codes.begin() + at, added.begin(), added.end());
    invalidateParagraph(p);
    setParagraphText(p, textOf(codes));
    layout();
    invalidateParagraph(p);
    setCaretPos(p, moveCaret ? at + count : at, caret, true, true, false);
}

void CTextWrapper::splitParagraph() {
    layout();
    const TTextLine* line = lineOfPos(caret);
    if (!line) return;
    const int32_t p = int32_t(line->paragraphIndex);
    const CString text = getParagraph(p).text;
    const int32_t at = std::min<int32_t>(int32_t(caret.charIndex), text.length());
    // The text before the caret becomes a new paragraph in front, and the existing one moves to p
    // + 1 with the rest: "hello" split at 2 gives "he" and "llo". The caret goes to the start of
    // the second.
    insertParagraph(p, text.mid(0, at));
    setParagraphText(p + 1, text.mid(at));
    layout();
    invalidateParagraph(p);
    invalidateParagraph(p + 1);
    setCaretPos(p + 1, 0, caret, true, true, false);
}

// Removes the text between two places given in either order and reports where the caret belongs.
// With "abc" and "de", deleting from index 1 of the first to index 1 of the second leaves one
// paragraph "ae".
void CTextWrapper::deleteRange(int32_t p1, int32_t i1, int32_t p2, int32_t i2, int32_t* outP, int32_t* outI) {
    normalizePos(&p1, &i1);
    normalizePos(&p2, &i2);
    if (p2 < p1 || (p2 == p1 && i2 < i1)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    if (p1 >= 0 && p1 < getParagraphCount()) {
        const CString joined = getParagraph(p1).text.mid(0, i1) + getParagraph(p2).text.mid(i2);
        invalidateParagraph(p1);
        // Goes from the last paragraph down, so the indexes still to be removed stay right. The
        // first paragraph remains and takes the joined text.
        for (int32_t p = p2; p > p1; --p) {
            invalidateParagraph(p);
            removeParagraph(p);
        }
        // Parsed again even when the joined text equals the old one (the later paragraphs' lines are gone).
        assignText(*paragraphs[size_t(p1)], joined);
        rewrapQueue.push_back(p1);
    }
    *outP = p1;
    *outI = i1;
}

void CTextWrapper::deleteChars(TTextPos& pos, int32_t count) {
    layout();
    const TTextLine* line = lineOfPos(pos);
    if (count == 0 || !line) return;
    const int32_t p = int32_t(line->paragraphIndex), i = int32_t(pos.charIndex);
    int32_t rp = 0, ri = 0;
    // The end may lie outside the paragraph. Backspace at index 0 gives -1, which deleteRange()
    // turns into the end of the paragraph before, so the two are joined.
    deleteRange(p, i, p, i + count, &rp, &ri);
    setCaretPos(rp, ri, pos, true, true, false);
    collapseSelection(true);
}

void CTextWrapper::deleteSelection(bool pushUndo) {
    if (pushUndo) pushUndoSnapshot();
    layout();
    const TTextLine* a = lineOfPos(selAnchor);
    const TTextLine* b = lineOfPos(selEnd);
    // An empty selection deletes nothing, but its ends are still moved to the caret below.
    if (a && b && (a->paragraphIndex != b->paragraphIndex || selAnchor.charIndex != selEnd.charIndex)) {
        redrawSelection();
        int32_t rp = 0, ri = 0;
        deleteRange(int32_t(a->paragraphIndex), int32_t(selAnchor.charIndex), int32_t(b->paragraphIndex),
                    int32_t(selEnd.charIndex), &rp, &ri);
        setCaretPos(rp, ri, caret, true, true, false);
    }
    selAnchor = caret;
    selEnd = caret;
    updateSelectionRects();
    redrawSelection();
}

// Returns how far the caret moves for one word, with the sign of the direction. In "ab cd" a step
// back from 5 is -2 and lands at 3, the start of "cd"; a step forward from 0 is 2 and lands before
// the blank. At the edges of the text the last character is included.
int32_t CTextWrapper::wordStep(const TTextPos& pos, int32_t direction) const {
    const TTextLine* line = lineOfPos(pos);
    if (direction == 0 || !line) return 0;
    int32_t p = int32_t(line->paragraphIndex);
    int32_t index = int32_t(pos.charIndex) - (direction < 0 ? 1 : 0);
    int32_t count = 0;
    for (;;) {
        index += direction;
        normalizePos(&p, &index);
        count += direction;
        const CString& text = getParagraph(p).text;
        if (direction < 0 && index < 1) return count - 1;
        if (direction > 0 && index >= text.length() - 1) return count + 1;
        if (index < text.length() && text.charAt(index) == kBlank) return count;
    }
}

// --- Undo ----------------------------------------------------------------------------------------

void CTextWrapper::storeSnapshot(TEditSnapshot& entry) {
    layout();
    entry.caret = caret;
    // The line is stored by its number, as its y need not be the same when the state comes back.
    entry.lineNumber = 0;
    const TTextLine* caretLine = lineOfPos(caret);
    for (const TTextLine* line = firstLine(); line && line != caretLine; line = line->next)
        ++entry.lineNumber;
    entry.texts.clear();
    for (const auto& paragraph : paragraphs) entry.texts.push_back(paragraph->text);
}

void CTextWrapper::pushUndoSnapshot() {
    // undoPos is the entry the next undo shows, or -1 for none. Resizing to undoPos + 1 makes room
    // for the new state and drops the entries after it, so a new change ends the chance to redo.
    ++undoPos;
    undoList.resize(size_t(undoPos + 1));
    undoList[size_t(undoPos)] = std::make_unique<TEditSnapshot>();
    storeSnapshot(*undoList[size_t(undoPos)]);
    undoTipStored = false;
}

void CTextWrapper::dropRedo() {
    // After an undo the shown state is entry undoPos + 1: it becomes the state before this change.
    if (!undoTipStored) return;
    // With entries 0 to 2 and one undo done, undoPos is 0 and entry 1 is shown. This cuts the list
    // to two entries and sets undoPos to 1, so the next undo leads back to entry 1.
    undoList.resize(size_t(undoPos + 2));
    ++undoPos;
    undoTipStored = false;
}

void CTextWrapper::undo() {
    if (undoPos < 0) return;
    if (!undoTipStored) {
        // Keep the newest state, so redo can return to it.
        undoList.resize(size_t(undoPos + 1));
        undoList.push_back(std::make_unique<TEditSnapshot>());
        storeSnapshot(*undoList.back());
        undoTipStored = true;
    }
    // With two entries and undoPos = 1, the first undo stores the current state as entry 2 and
    // shows entry 1; the second shows entry 0 and leaves undoPos at -1, where undo stops.
    restoreSnapshot(undoPos);
    --undoPos;
}

void CTextWrapper::redo() {
    // The state shown after an undo is entry undoPos + 1; redo moves to the entry after it.
    if (undoPos + 2 >= int32_t(undoList.size())) return;
    ++undoPos;
    restoreSnapshot(undoPos + 1);
}

void CTextWrapper::restoreSnapshot(int32_t n) {
    if (n < 0 || n >= int32_t(undoList.size())) return;
    const TEditSnapshot entry = *undoList[size_t(n)];
    clearParagraphs();
    for (const CString& text : entry.texts) addParagraph(text);
    // The lines must exist before the caret's line can be counted off. The stored caret's y is
    // then replaced by that line's y.
    layout();
    caret = entry.caret;
    const TTextLine* line = firstLine();
    for (uint32_t k = 0; k < entry.lineNumber && line; ++k) line = line->next;
    caret.lineY = line ? line->y : kNoLineY;
    selAnchor = caret;
    selEnd = caret;
    updateSelectionRects();
    redrawSelection();
    if (view) view->redrawAll();
}

// --- Clipboard -----------------------------------------------------------------------------------

void CTextWrapper::copy() {
    layout();
    const TTextLine* a = lineOfPos(selAnchor);
    const TTextLine* b = lineOfPos(selEnd);
    if (!a || !b) return;
    int32_t p1 = int32_t(a->paragraphIndex), i1 = int32_t(selAnchor.charIndex);
    int32_t p2 = int32_t(b->paragraphIndex), i2 = int32_t(selEnd.charIndex);
    normalizePos(&p1, &i1);
    normalizePos(&p2, &i2);
    // Places that name the same character after normalizing are an empty selection, and the
    // clipboard keeps what it had.
    if (p1 == p2 && i1 == i2) return;
    if (p2 < p1 || (p2 == p1 && i2 < i1)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    CString copied;
    if (p1 == p2) {
        copied = getParagraph(p1).text.mid(i1, i2 - i1);
    } else {
        for (int32_t p = p1; p <= p2; ++p) {
            const CString& text = getParagraph(p).text;
            CString piece = p == p1 ? text.mid(i1) : p == p2 ? text.mid(0, i2) : text;
            // Across paragraphs a line feed inside one is written as a tag, so that the separator
            // alone marks where a paragraph ends. paste() turns the tag back into a line feed.
            piece.replaceAll("\n", kLineBreakTag);
            copied += piece;
            if (p < p2) copied += kPieceSeparator;
        }
    }
    CClipboard::setText(copied);
}

void CTextWrapper::paste() {
    CString text;
    CClipboard::getText(text);
    // The filter runs before the split. When the accepted characters lack the line feed, the
    // pasted lines run together into one paragraph.
    if (!acceptChars.empty()) {
        std::vector<int32_t> kept;
        for (int32_t c : codesOf(text))
            if (isCharAccepted(c)) kept.push_back(c);
        text = textOf(kept);
    }
    const std::vector<CString> pieces = splitNonEmpty(text, kLineFeed);
    for (size_t k = 0; k < pieces.size(); ++k) {
        // The pieces after the first each begin a new paragraph at the caret. Empty pieces were
        // dropped, so blank lines in the pasted text don't appear.
        if (k > 0) splitParagraph();
        std::vector<int32_t> codes = codesOf(pieces[k]);
        // The carriage returns of "\r\n" line ends are still in the pieces, since the split was at
        // the line feed.
        codes.erase(std::remove(codes.begin(), codes.end(), kCarriageReturn), codes.end());
        CString piece = textOf(codes);
        piece.replaceAll(kLineBreakTag, "\n");
        insertText(piece, true);
    }
    collapseSelection(true);
}

// --- Keys ----------------------------------------------------------------------------------------

void CTextWrapper::moveLines(int32_t n) {
    TTextLine* line = lineOfPos(caret);
    if (!line) return;
    // Up on the first line goes to its start and down on the last line to its end. Other moves aim
    // at desiredX without changing it, so the column comes back after a short line in between.
    if (n < 0 && !line->prev) {
        placeCaretOnLine(line, caret, true, true, 0.0);
    } else if (n > 0 && !line->next) {
        placeCaretOnLine(line, caret, true, true, wrapWidth);
    } else {
        placeCaretOnLine(stepLines(line, n), caret, true, false, caret.desiredX);
    }
}

// Handles one key and returns true only when the edit should end, which is on Escape. Codes up to
// kLastCharCode are characters to insert, except those with a case of their own; the accepted
// characters restrict just this range.
bool CTextWrapper::handleKey(int32_t keycode, bool isCommand, bool isShift) {
    caretVisible = true;
    caretHold = true;
    if (keycode < 1 || isReadOnly) return false;
    if (keycode <= kLastCharCode && !acceptChars.empty() && !isCharAccepted(keycode)) return false;
    layout();
    const TTextLine* line = lineOfPos(caret);
    // Separator rows take no keys, so they can't be changed by typing.
    if (!line || isSeparatorParagraph(line->paragraphIndex)) return false;
    if (keycode == kKeyUndo) {
        undo();
        return false;
    }
    if (keycode == kKeyRedo) {
        redo();
        return false;
    }
    // Compares line and character but not x. An empty selection is then collapsed, so both ends
    // match the caret before a key with shift extends from it.
    const bool emptySelection = selAnchor.lineY == selEnd.lineY && selAnchor.charIndex == selEnd.charIndex;
    if (emptySelection) collapseSelection(true);
    const int32_t paragraph = int32_t(line->paragraphIndex);
    bool endEdit = false;
    bool moves = false;
    switch (keycode) {
    case kKeyEscape:
        cancelled = true;
        endEdit = true;
        collapseSelection(true);
        break;
    case kKeyForwardDelete:
    case kKeyBackspace: {
        const int32_t direction = keycode == kKeyForwardDelete ? 1 : -1;
        // One snapshot covers both ways of deleting, so deleteSelection() is told not to take
        // another.
        pushUndoSnapshot();
        if (!emptySelection) {
            deleteSelection(false);
        } else {
            deleteChars(caret, isCommand ? wordStep(caret, direction) : direction);
        }
        break;
    }
    case kKeyTab:
        deleteSelection(true);
        insertText(CString(kTabBlanks), true);
        collapseSelection(true);
        break;
    case kKeyReturn:
        // Takes the snapshot even when nothing is selected, so the new line or paragraph can be
        // undone. If neither is allowed, Return just removes the selection.
        deleteSelection(true);
        if (isCommand && allowLineBreak) {
            insertChar(kLineFeed, true);
        } else if (allowNewParagraph) {
            splitParagraph();
        }
        collapseSelection(true);
        break;
    case kKeyHome:
        placeCaretOnLine(isCommand ? firstLine() : line, caret, true, true, 0.0);
        moves = true;
        break;
    case kKeyEnd: {
        const TTextLine* target = line;
        if (isCommand)
            while (target->next) target = target->next;
        placeCaretOnLine(target, caret, true, true, wrapWidth);
        moves = true;
        break;
    }
    case kKeyPageUp:
        moveLines(-kPageLines), moves = true;
        break;
    case kKeyPageDown:
        moveLines(kPageLines), moves = true;
        break;
    case kKeyUp:
        moveLines(-1), moves = true;
        break;
    case kKeyDown:
        moveLines(1), moves = true;
        break;
    case kKeyLeft:
        // Prefers the earlier item, so that a step left crosses a tag instead of being pushed back
        // behind it. The Right key passes false and lands on the item after the tag.
        setCaretPos(paragraph, int32_t(caret.charIndex) + (isCommand ? wordStep(caret, -1) : -1), caret, true,
                    true, true);
        caretVisible = true;
        moves = true;
        break;
    case kKeyRight:
        setCaretPos(paragraph, int32_t(caret.charIndex) + (isCommand ? wordStep(caret, 1) : 1), caret, true,
                    true, false);
        caretVisible = true;
        moves = true;
        break;
    case kKeySelectAll:
        selectAll(true);
        break;
    case kKeyCut:
        // Copies first, since the deletion collapses the selection.
        copy();
        deleteSelection(true);
        break;
    case kKeyCopy:
        copy();
        break;
    case kKeyPaste:
        deleteSelection(true);
        paste();
        if (view) view->redrawAll();
        break;
    default:
        if (keycode <= kLastCharCode) {
            // A snapshot is taken at blanks and not at other characters, so an undo takes back
            // typing about a word at a time.
            if (keycode == kBlank) {
                pushUndoSnapshot();
            } else {
                dropRedo();
            }
            deleteSelection(false);
            insertChar(keycode, true);
            collapseSelection(true);
        }
        break;
    }
    if (moves) {
        // With shift the anchor stays and only the end follows the caret; without it both ends
        // move to the caret.
        if (isShift) {
            extendSelectionTo(caret);
        } else {
            collapseSelection(true);
        }
    }
    return endEdit;
}

} // namespace qel
