// qel::CTextWrapper: the text engine of a text view. It holds the view's text as paragraphs, parses the
// inline markup of each ("[B]", "[I]", "[C1]", "[C2]", "[SUP]", "[BR]", "[IMG=set#image:frame]", a leading
// "[N/A]"), breaks it into lines of glyph and image items with the fonts of a font object, stacks the
// lines, and carries the caret, the selection, the editing keys, the clipboard and the undo history.
// It never draws: the view turns its lines into draw lists.
//
// All positions and sizes are window pixels (user-interface units times the total window scale). The
// wrapper reaches its view only through ITextWrapperOwner (scale, redraws, layout queue), so tests can
// stand in for the view.
//
// Layout is lazy: changes mark paragraphs for parsing (rewrapQueue), everything for parsing (rewrapAll)
// or the lines for stacking (layoutDirty); layout() does the marked work, and every query and editing
// operation runs it first.
//
// Undo keeps snapshots taken before each change; before the first undo from the newest state that state
// is stored too, so redo walks back to it.
//
// Threads: the main thread only; no lock.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CPool.h"
#include "Core/CString.h"

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qel {

class CFont;
class CFontObject;
class CImage;
class CImageLayer;

constexpr char kErrTextNoFontObject[] =
    "@qelstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.";

constexpr char kErrTextItemIndex[] = "Item index outside the line.";
constexpr char kErrTextLineIndex[] = "Line index outside the paragraph.";

// The whole text of a separator row.
constexpr char kTextSeparatorRow[] = "[IMG=is.button#HR:Action]";

// Framework key codes the wrapper handles (characters are 1 to 0xDFFF).
enum : int32_t {
    kKeyEscape = 0xE001,
    kKeyForwardDelete = 0xE003,
    kKeyBackspace = 0xE004,
    kKeyTab = 0xE005,
    kKeyReturn = 0xE006,
    kKeyHome = 0xE007,
    kKeyEnd = 0xE008,
    kKeyPageUp = 0xE009,
    kKeyPageDown = 0xE00A,
    kKeyLeft = 0xE00B,
    kKeyRight = 0xE00C,
    kKeyUp = 0xE00D,
    kKeyDown = 0xE00E,
    kKeySelectAll = 0xE014,
    kKeyCut = 0xE015,
    kKeyCopy = 0xE016,
    kKeyPaste = 0xE017,
    kKeyUndo = 0xE018,
    kKeyRedo = 0xE019,
    kLastCharCode = 0xDFFF,
};

struct TTextRect {
    double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
    bool isEmpty() const { return w <= 0.0 || h <= 0.0; }
};

// What the wrapper needs of its view.
class ITextWrapperOwner {
public:
    virtual ~ITextWrapperOwner() = default;
    // The total window scale.
    virtual double getTotalScale() const = 0;
    // Redraws a rectangle in the wrapper's coordinates; the owner refreshes its decorations first.
    virtual void redrawRect(const TTextRect& rect) = 0;
    // Redraws the whole view.
    virtual void redrawAll() = 0;
    // Queues the view's area with its layout solver, so it is laid out and drawn again.
    virtual void queueLayout() = 0;
};

// One glyph or image of a line, packed into 24 bytes, as a layout writes one per character. Advances are
// whole pixels and shifts small multiples of a half pixel, so floats hold them exactly.
struct TGlyphItem {
    const CImage* image = nullptr;
    float advance = 0.0f;
    float shiftY = 0.0f;
    uint32_t charIndex = 0;
    int16_t frameIndex = -1; // into the paragraph's frame names; -1: none
    uint8_t colorIndex = 0;
    bool hasNoFrame : 1 = true;
    bool isGlyph : 1 = true;
    bool isSeparator : 1 = false;
    bool isBlank : 1 = false;
};

// The items of one line (in its store), valid until the paragraph is parsed again.
struct TGlyphItems {
    const TGlyphItem* first = nullptr;
    size_t count = 0;
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const TGlyphItem* begin() const { return first; }
    const TGlyphItem* end() const { return first + count; }
    const TGlyphItem& operator[](size_t k) const { return first[k]; }
    const TGlyphItem& at(size_t k) const {
        if (k >= count) throw std::out_of_range(kErrTextItemIndex);
        return first[k];
    }
    const TGlyphItem& front() const { return first[0]; }
    const TGlyphItem& back() const { return first[count - 1]; }
};

// The item storage of a paragraph: chunks from the classes of the framework pool, which keeps released
// blocks for the next ones, so laying texts out again and again neither churns nor trims the system
// heap. A line's items lie in one chunk. Parsing again reuses the chunks; the room is not initialised,
// as a layout writes every item once.
class CGlyphItemStore {
public:
    // Items in a chunk of the largest pool class.
    static constexpr size_t kChunkItems = kPoolMaxClassBytes / sizeof(TGlyphItem);

    CGlyphItemStore() = default;
    ~CGlyphItemStore() {
        for (const TChunk& chunk : chunks) poolFree(chunk.items);
    }
    CGlyphItemStore(const CGlyphItemStore&) = delete;
    CGlyphItemStore& operator=(const CGlyphItemStore&) = delete;

    // Starts again from the first chunk.
    void rewind() { next = 0; }
    // The next chunk, with room for n items at least: a kept one or a new one. Chunks taken since the
    // last rewind stay as they are.
    TGlyphItem* takeChunk(size_t n, TGlyphItem** roomEnd) {
        if (next == chunks.size() || chunks[next].capacity < n) {
            if (next == chunks.size())
                chunks.add({});
            else
                poolFree(chunks[next].items);
            chunks[next] = {static_cast<TGlyphItem*>(poolAlloc(n * sizeof(TGlyphItem))), n};
        }
        const TChunk& chunk = chunks[next++];
        *roomEnd = chunk.items + chunk.capacity;
        return chunk.items;
    }

private:
    struct TChunk {
        TGlyphItem* items = nullptr;
        size_t capacity = 0;
    };
    CArray<TChunk> chunks;
    int32_t next = 0;
};

struct TTextLine {
    TGlyphItems items;
    double height = 0.0;
    double naturalHeight = 0.0;
    TTextLine* next = nullptr;
    uint32_t firstChar = 0;
    uint32_t paragraphIndex = 0;
    TTextLine* prev = nullptr;
    double x = 0.0;
    double y = 0.0;
    double imageBaseShift = 0.0;
    double width = 0.0;
    double justifyGap = 0.0;
};

// The lines of a paragraph in reading order (a framework array: eight inside, more in a pool block).
class CLineList {
public:
    size_t size() const { return size_t(lines.size()); }
    bool empty() const { return lines.isEmpty(); }
    TTextLine* const* begin() const { return lines.begin(); }
    TTextLine* const* end() const { return lines.end(); }
    TTextLine* operator[](size_t k) const { return lines[int32_t(k)]; }
    TTextLine* at(size_t k) const {
        if (k >= size()) throw std::out_of_range(kErrTextLineIndex);
        return lines[int32_t(k)];
    }
    TTextLine* front() const { return lines[0]; }
    TTextLine* back() const { return lines[lines.size() - 1]; }
    void clear() { lines.clearCount(); }
    void push_back(TTextLine* line) { lines.add(line); }

private:
    CArray<TTextLine*> lines;
};

// Paragraphs come from the framework pool, as a list of rows makes and drops many.
struct TParagraph : CPoolAllocated {
    std::vector<CString> frameNames;
    double height = 0.0;
    bool isDisabled = false;
    // The lines, owned by the wrapper (its line blocks).
    CLineList lines;
    // The items of the lines.
    CGlyphItemStore items;
    double startY = 0.0;
    double width = 0.0; // of the widest line
    CString text;       // shown text
    CString sourceText; // as set
};

// A run of code points inside a longer text (not owned).
struct TCodeSpan {
    const int32_t* codes = nullptr;
    int32_t length = 0;
};

struct TTextPos {
    double lineY = 0.0; // -1000: on no line; -1: a reset caret
    uint32_t charIndex = 0;
    double x = 0.0;
    double desiredX = 0.0;
};

struct TEditSnapshot {
    TTextPos caret{-1.0, 0, 0.0, 0.0};
    uint32_t lineNumber = 0;
    std::vector<CString> texts;
};

class CTextWrapper {
public:
    static constexpr double kNoLineY = -1000.0;
    static constexpr double kResetCaretY = -1.0;
    // Ascent is shortened by this factor so a glyph's top never lands on the pixel above the line.
    static constexpr double kAscentFactor = 0.9998;

    explicit CTextWrapper(ITextWrapperOwner* owner);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // --- Paragraphs -----------------------------------------------------------------------------
    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    void clearParagraphs();
    // False (nothing changes) outside the list or when the text equals the shown text.
    bool setParagraphText(int32_t index, const CString& text);
    int32_t getParagraphCount() const { return int32_t(paragraphs.size()); }
    // The paragraph at index; emptyParagraph outside the list.
    const TParagraph& getParagraph(int32_t index) const;

    // --- Settings -------------------------------------------------------------------------------
    [[nodiscard]] CError* setFontObject(const CFontObject* fontObject);
    void setTextWrapped(bool value);
    void setLineHeightModifier(double value);
    void setParagraphSpacing(double value);
    void setTextAlignment(uint32_t value);
    void setTextAlignmentV(uint32_t value);
    void setWrapWidth(double value);
    void setAvailableHeight(double value);
    void requestRewrap() { rewrapAll = true; }
    void setActiveParagraph(int32_t index);
    void setAcceptChars(const CString& text);
    bool isCharAccepted(int32_t c) const;

    // --- Layout ---------------------------------------------------------------------------------
    void layout();
    void getTextSize(double* width, double* height);
    void dumpLayout(std::vector<CString>& out);
    // The first line in reading order, or null.
    TTextLine* firstLine() const { return lineIndex.empty() ? nullptr : lineIndex.front().second; }

    // --- Lookups --------------------------------------------------------------------------------
    TTextLine* findLineAt(bool allowSeparator, double y);
    void charAtX(const TTextLine* line, double targetX, uint32_t* charIndex, double* x) const;
    void normalizePos(int32_t* paragraph, int32_t* index) const;
    bool isDisabledParagraphAt(double y);
    // The line a position is on, or null.
    TTextLine* lineOfPos(const TTextPos& pos) const;

    // --- Caret and selection --------------------------------------------------------------------
    void setCaretPos(int32_t paragraph, int32_t index, TTextPos& pos, bool invalidate, bool setDesiredX,
                     bool preferEarlier);
    void placeCaretOnLine(const TTextLine* line, TTextPos& pos, bool invalidate, bool setDesiredX, double x);
    TTextLine* stepLines(TTextLine* line, int32_t n) const;
    void collapseSelection(bool invalidate);
    void extendSelectionTo(const TTextPos& pos);
    void updateSelectionRects();
    // The selection's rectangles set anew from its ends; what they cover now is redrawn, and with
    // redrawOld what they covered before.
    void reselect(bool redrawOld);
    void selectAll(bool moveCaret);
    void hideCaret();
    void beginEdit(bool selectAllNow, bool selectAllOnClickValue);
    void blinkCaret();
    void refreshCaret();

    // --- Mouse and list selection ---------------------------------------------------------------
    void mouseMoveTo(bool drag, double x, double y);
    void mousePressAt(bool selectAllNow, double x, double y);
    void clickParagraphAt(double y);
    bool setSelectedParagraph(int32_t index);
    void invalidateParagraph(int32_t index);

    // --- Editing --------------------------------------------------------------------------------
    void insertChar(int32_t c, bool moveCaret);
    void insertText(const CString& text, bool moveCaret);
    void splitParagraph();
    void deleteRange(int32_t p1, int32_t i1, int32_t p2, int32_t i2, int32_t* outP, int32_t* outI);
    void deleteChars(TTextPos& pos, int32_t count);
    void deleteSelection(bool pushUndo);
    int32_t wordStep(const TTextPos& pos, int32_t direction) const;

    // --- Undo and clipboard ---------------------------------------------------------------------
    void pushUndoSnapshot();
    void undo();
    void redo();
    void restoreSnapshot(int32_t n);
    void copy();
    void paste();

    // Handles a framework key code; true when the edit ends (escape).
    bool handleKey(int32_t keycode, bool isCommand, bool isShift);

    // --- Fields ---------------------------------------------------------------------------------
    double padLeft = 0.0, padRight = 0.0, padTop = 0.0, padBottom = 0.0;
    // The top of every line's slot with its line, in ascending order (lines are stacked downwards).
    std::vector<std::pair<double, TTextLine*>> lineIndex;
    int32_t maxParagraphLength = 0;
    ITextWrapperOwner* view = nullptr;
    int32_t activeParagraph = -1;
    CString activePrefix;
    double availableHeight = 0.0;
    TParagraph emptyParagraph;
    // One per font object style slot (bold, bold italic, italic, regular, superscript).
    static constexpr int32_t kFontSlots = 5;
    const CFont* fonts[kFontSlots] = {};
    bool layoutDirty = true;
    bool allowNoParagraphs = false;
    bool isPassword = false;
    bool isWrapped = false;
    double layoutScale = 0.0;
    double lineHeightModifier = 0.0;
    double ascent = 0.0, descent = 0.0, fontHeight = 0.0;
    bool rewrapAll = true;
    double paragraphSpacing = 0.0;
    std::vector<std::unique_ptr<TParagraph>> paragraphs;
    uint32_t alignH = 0; // 0 centre, 1 left, 2 right, 3 justify
    uint32_t alignV = 0; // 0 centred, 1 top
    double textHeight = 0.0, textWidth = 0.0;
    std::vector<int32_t> rewrapQueue;
    double wrapWidth = 0.0;

    TTextPos caret;
    bool caretVisible = false;
    bool caretHold = false;
    std::vector<std::unique_ptr<TEditSnapshot>> undoList;
    int32_t undoPos = -1;
    bool undoTipStored = false; // the state at the first undo since the last change is stored
    int32_t hoverParagraph = -1;
    bool cancelled = false;
    std::vector<int32_t> acceptChars; // sorted
    bool selectAllOnClick = false;
    bool allowLineBreak = true;
    bool allowNewParagraph = true;
    bool isParagraphHoverable = false;
    bool isParagraphSelectable = false;
    bool isReadOnly = false;
    // Plain characters are laid out by a loop of their own; turned off, the general steps make the same
    // lines (tests compare the two).
    bool plainRunsEnabled = true;
    TTextRect selectionRects[3];
    int32_t selectedParagraph = -1;
    TTextPos selAnchor, selEnd;

private:
    // The scanned codes of parseMarkup, kept between paragraphs.
    std::vector<int32_t> scanCodes;
    // Lines are made in blocks and handed out from spareLines; a paragraph parsed again, removed or
    // cleared gives its lines back.
    static constexpr size_t kLineBlock = 64;
    std::vector<std::unique_ptr<TTextLine[]>> lineBlocks;
    std::vector<TTextLine*> spareLines;
    // A spare line as it was left: its taker sets every field.
    TTextLine* takeLine();
    void releaseLines(TParagraph& paragraph);
    // Glyphs of the codes below kGlyphCacheCodes per font slot, found once per layout: an entry is
    // current when its generation equals glyphGeneration, which a layout advances when it parses every
    // paragraph again or the glyph shifts or the scale changed.
    struct TGlyphCacheEntry {
        // The first 16 bytes of the glyph's item, in its order, so the plain run copies them at once.
        const CImage* image = nullptr;
        float advance = 0.0f;     // rounded down
        float shiftY = 0.0f;      // of the slot's glyphs
        double lastAdvance = 0.0; // rounded half away from zero (before a line feed or at the end)
        const CImageLayer* layer = nullptr;
        int32_t wholeAdvance = 0; // advance, for the plain run's sums in whole pixels
        uint64_t tail = 0;        // the item's last 8 bytes with colour and index 0
        uint32_t generation = 0;
        // Equals generation for a glyph the plain-run loop takes: one with a layer and a small advance,
        // of a code other than "[" (which may open a tag).
        uint32_t plainGeneration = 0;
    };
    static constexpr int32_t kGlyphCacheCodes = 128; // the ASCII codes, 8 KB per font slot used
    // A slot's entries are made when its first glyph is looked up.
    std::unique_ptr<TGlyphCacheEntry[]> glyphCache[kFontSlots];
    TGlyphCacheEntry glyphScratch; // codes above the cache, looked up each time
    uint32_t glyphGeneration = 0;
    // The vertical shift of the regular slots' glyphs and of the superscript's, and the scale, of the
    // cached glyphs.
    double glyphShiftY = 0.0, superscriptShiftY = 0.0, glyphScale = 0.0;
    // The glyph of code c (c >= 32) in a font slot that has a font, at scale s.
    const TGlyphCacheEntry& glyphOf(int32_t slot, int32_t c, double s) {
        if (c < kGlyphCacheCodes && glyphCache[slot]) {
            const TGlyphCacheEntry& entry = glyphCache[slot][c];
            if (entry.generation == glyphGeneration) return entry;
        }
        return findGlyph(slot, c, s);
    }
    // Inline images found during the current layout (by set and image name; null when not found),
    // so a list of rows showing the same few images looks each up once.
    struct TImageCacheEntry {
        std::vector<int32_t> setName, imageName;
        const CImage* image = nullptr;
        bool isSeparator = false;
    };
    static constexpr size_t kImageCacheSize = 16;
    std::vector<TImageCacheEntry> imageCache;
    uint32_t imageCacheGeneration = 0;
    // Advanced by every layout: the image caches are current for one layout.
    uint32_t imageGeneration = 0;
    const CImage* findTagImage(const TCodeSpan& setName, const TCodeSpan& imageName, bool* isSeparatorImage);
    // An inline image tag's text after "IMG=", split and looked up once per layout.
    struct TImageTag {
        std::vector<int32_t> body;
        bool isNamed = false; // a set and an image name before the first ":"
        const CImage* image = nullptr;
        bool isSeparator = false;
        int32_t frameStart = -1, frameLength = 0; // the frame name in the body; -1: none
    };
    std::vector<TImageTag> imageTags;
    TImageTag imageTagScratch; // when imageTags is full
    const TImageTag& imageTagOf(const TCodeSpan& body);
    // Looks the glyph up in its font and, for a code below kGlyphCacheCodes, stores it in the cache.
    const TGlyphCacheEntry& findGlyph(int32_t slot, int32_t c, double s);
    // A run of plain characters (printable ASCII but "[") of one style, the bulk of most texts, whose
    // glyphs are in the cache: their items are written from out on. The run stops before anything
    // else, before a glyph not yet cached and before one that overflows the line (limit), all of which
    // the general steps of parseMarkup handle.
    // Positions are whole pixels in the run, so its sums take integers.
    struct TPlainRun {
        TGlyphItem* out = nullptr;
        const TGlyphItem* room = nullptr; // the end of the room for items
        int64_t x = 0, limit = 0;
        uint32_t colorIndex = 0;
        bool produced = false; // the last code made an item
        // Blanks met, and the last one's index, line width before it and after it, and item.
        int32_t blanks = 0, blankIndex = -1;
        int64_t blankX = 0, afterBlankX = 0;
        TGlyphItem* blankItem = nullptr;
        bool overflowed = false; // stopped before a glyph that does not fit
    };
    // Scans from code i up to end at most, which lies before the next line feed (the code before a
    // line feed has an advance of its own); returns the index it stopped at.
    int32_t scanPlainRun(const int32_t* codes, int32_t i, int32_t end, int32_t slot, TPlainRun& run) const;

    void assignText(TParagraph& paragraph, const CString& text);
    void queueIndex(int32_t index);
    void parseMarkup(int32_t index);
    // Stacks the lines of a paragraph parsed again where its old lines were, when they take the same
    // height (the other lines stay); false, changing nothing, when the whole text must be stacked again.
    bool restackParagraph(int32_t index);
    void storeSnapshot(TEditSnapshot& entry);
    // A change that takes no snapshot of its own, made after an undo, drops the redo entries.
    void dropRedo();
    TTextRect caretRect() const;
    TTextRect paragraphRow(int32_t index) const;
    void redraw(const TTextRect& rect);
    void redrawSelection();
    bool isSeparatorParagraph(uint32_t index) const;
    void moveLines(int32_t n);
    // The index entry with the greatest key not above y, or end.
    std::vector<std::pair<double, TTextLine*>>::const_iterator entryAt(double y) const;
};

} // namespace qel
