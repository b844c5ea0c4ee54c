/*
 * A one-line editable text field that shows one element of a UI parameter and sends typed text
 * back to it. Key presses, pastes and virtual keyboard labels become edits that pass through
 * setText, which filters, cuts and lays out the text; the caller then places the caret with
 * setCaret, whose clamping relies on the new length. Layout yields character positions and an
 * origin, from which the caret, selection, scroll offset and hit tests are derived. Focus opens an
 * edit and remembers the starting text; blur compares against it and commits only a changed text.
 * Drawing has two stages: prepareDraw builds glyph runs, draw paints them per tile.
 */
#include "UI/Controls/CReadOutAlt.h"

#include "Core/CClipboard.h"
#include "Core/Numeric.h"
#include "Other/CFont.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewDrawArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/EventParams.h"
#include "UI/FiniteNumbers.h"
#include "UI/RelativeEqual.h"
#include "UI/Resources/CFontObject.h"
#include "UI/UIParamElement.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// One code outside 0..255 is enough to make the whole string wide: {65, 233} is stored as bytes,
// {65, 8364} as 32-bit units. An empty list gives an empty byte string.
CString textOf(const std::vector<int32_t>& codes) {
    const int32_t n = int32_t(codes.size());
    CString text;
    const bool wide = std::any_of(codes.begin(), codes.end(), [](int32_t c) { return c < 0 || c > 255; });
    if (wide) {
        // The switch to wide storage has to come before setLength, because the buffer it returns
        // is filled as 32-bit units.
        text.toWide(0);
        auto* p = static_cast<int32_t*>(text.setLength(n, false));
        for (int32_t i = 0; i < n; ++i) p[i] = codes[size_t(i)];
    } else {
        auto* p = static_cast<uint8_t*>(text.setLength(n, false));
        for (int32_t i = 0; i < n; ++i) p[i] = uint8_t(codes[size_t(i)]);
    }
    return text;
}

// text[0, a) + s + text[b, end)
CString splice(const CString& text, int32_t a, int32_t b, const CString& s) {
    // With a == b this inserts, with an empty s it deletes: "hello" with a = 1, b = 3 and an empty
    // s gives "h" + "lo".
    return text.mid(0, a) + s + text.mid(b);
}

} // namespace

CReadOutAlt::~CReadOutAlt() = default;

CObject* CReadOutAlt::create() {
    return createZeroFilled<CReadOutAlt>();
}

void CReadOutAlt::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrElement, &attrElement_binding);
    info->bindAttribute(kAttrFontName, &attrFontName_binding);
    info->bindAttribute(kAttrTextAlignment, &attrTextAlignment_binding);
    info->bindAttribute(kAttrTextAlignmentV, &attrTextAlignmentV_binding);
    info->bindAttribute(kAttrTextColor, &attrTextColor_binding);
    info->bindAttribute(kAttrTitle, &attrTitle_binding);
    info->bindEvent(kEventCursorTimer, &onCursorTimer_binding);
    info->bindEvent(kEventCopy, &onCopy_binding);
    info->bindEvent(kEventPaste, &onPaste_binding);
    info->bindEvent(kEventVirtualKeyboardPress, &onVirtualKeyboardPress_binding);
}

// --- Initialisation ----------------------------------------------------------------------------------

CError* CReadOutAlt::init() {
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), CView::init());
    // -1 stands for "none" here, since 0 is a valid element, caret position and selection end.
    element = -1;
    caret = selStart = selEnd = -1;
    // Both alignments use the same scale: -1 is left or top, 0 is centre, 1 is right or bottom.
    alignH = alignV = -1;
    // The table holds one left edge per character plus the end of the text, so even an empty text
    // has the single entry 0.
    positions.assign(1, 0.0);
    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    acceptedChars.clear();
    const CString& accept = getAttrString(kAttrAcceptChars);
    for (int32_t i = 0; i < accept.length(); ++i) {
        const int32_t c = accept[i];
        // Codes outside 1..kLastCharCode are left out. When the set stays empty, isCharAccepted
        // takes every code in that range.
        if (c >= 1 && c <= kLastCharCode) acceptedChars.insert(c);
    }
    caretDrawArea = addDrawArea();
    selectionDrawArea = addDrawArea();
    textDrawArea = addDrawArea();
    selectAllOnFocus = getAttrBool(kAttrIsSelectAllOnFocus);
    virtualKeyboardAllowed = getAttrBool(kAttrIsVirtualKeyboardAllowed);
    maxLength = getAttrInt(kAttrMaxParagraphLength);
    wordBreakChars = getAttrString(kAttrWordBreakChars);

    sharedAttributeMode = !getAttrString(kAttrSharedAttribute).isEmpty();
    // Either attribute asks for a parameter child. The pointer received here is not kept; uiParam
    // is set in onRegisterUIParam.
    if (!getAttrString(kAttrBridge).isEmpty() || sharedAttributeMode) {
        CAttrMap map = uiParamSourceAttrs(*this);
        CObject* param = nullptr;
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                   createChild(param, getAttrString(kAttrUIParamTag), CString(kNameUIParam), false, &map));
    }

    // Tab group: one shared value list of the members' full names under the root view.
    CString group = getAttrString(kAttrTabGroup);
    if (!group.isEmpty()) {
        // The group name becomes part of an object path that findObject looks up, so these two
        // characters are replaced in it.
        group.replaceAll(kTabGroupNameDot, kTabGroupNameReplacement);
        group.replaceAll(kTabGroupNameHash, kTabGroupNameReplacement);
        tabGroup = CString(kTabGroupListPrefix) + group;
        CObject* base = rootView ? static_cast<CObject*>(rootView) : this;
        auto* list = dynamic_cast<CValueList*>(base->findObject(tabGroup));
        // The first member of a group creates the list and later ones find it. tabGroup keeps its
        // full prefix for lookups, while the child is named without the first character.
        if (!list) {
            CObject* child = nullptr;
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                       base->createChild(child, getAttrString(kAttrValueListManualTag), tabGroup.mid(1),
                                         false, nullptr));
            list = dynamic_cast<CValueList*>(child);
            if (!list) return QEL_RAISE_IN(getFullName(), kErrReadOutAltTabGroupList);
        }
        // The entries are copied, extended and handed back through setValues. Members stand in the
        // order of their init() calls, and that is the order changeTabFocus walks.
        CArray<CString*> members(list->getEntries());
        members.add(getFullName());
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), list->setValues(members));
    }
    return nullptr;
}

// The field takes its name out of the tab group before the base class detaches it, because the
// lookup needs rootView and the comparison needs the full name under which init() registered it.
void CReadOutAlt::detachFromParent() {
    if (!tabGroup.isEmpty() && rootView) {
        if (auto* list = dynamic_cast<CValueList*>(rootView->findObject(tabGroup))) {
            CArray<CString*> values = list->getEntries();
            for (int32_t k = 0; k < values.size(); ++k) {
                if (*values[k] == getFullName()) {
                    values.removeAt(k);
                    break;
                }
            }
            // This method returns nothing, so an error can only be printed here, and detaching
            // goes on regardless.
            CError::printAndDelete(list->setValues(values));
        }
    }
    CView::detachFromParent();
}

CError* CReadOutAlt::initChilds() {
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), CView::initChilds());
    // init() left the element at -1; the configured one is applied only after the base class has
    // initialised the children.
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setElement(getAttrInt(kAttrElement)));
    // A fixed size is also the compact size; "compact" sizes follow the text.
    const CString& width = getAttrString(kAttrWidth);
    if (width != CString(kSizeNameCompact))
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                   setAttribute(CString(kAttrCompactWidth), width, true));
    const CString& height = getAttrString(kAttrHeight);
    if (height != CString(kSizeNameCompact))
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                   setAttribute(CString(kAttrCompactHeight), height, true));
    setTextColorSlot(getAttrString(kAttrTextColor));
    return nullptr;
}

// Row 0 of the colour table is the text colour that prepareDraw looks up. It is added on first
// use, and an unchanged name is not written again.
void CReadOutAlt::setTextColorSlot(const CString& name) {
    if (!colorTable) return;
    if (colorTable->colorNames.size() < 1) {
        colorTable->colorNames.addNew();
        colorTable->markDirty();
    }
    if (*colorTable->colorNames[0] != name) colorTable->setColorName(0, name);
}

// --- Parameter side ------------------------------------------------------------------------------------

void CReadOutAlt::onRegisterUIParam(CUIParam* param) {
    // A null parameter is ignored, so one registered earlier stays in use.
    if (param) uiParam = param;
}

void CReadOutAlt::onUIParamActive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

void CReadOutAlt::onUIParamInactive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

CError* CReadOutAlt::attrElement(CAttrValue* value) {
    // A missing value selects element 0, not "none".
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setElement(value ? value->getInt() : 0));
    return nullptr;
}

CError* CReadOutAlt::setElement(int32_t e) {
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), changeElement(*this, e, true));
    return nullptr;
}

CError* CReadOutAlt::updateDisabled() {
    // Without a parameter the condition is false, so the field is not disabled by this call.
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setDisabled(uiParam && !uiParam->updateActive()));
    return nullptr;
}

CString CReadOutAlt::currentValueText() {
    return elementValueText(uiParam, element);
}

CError* CReadOutAlt::onUIParamChange(CUIParam*, int32_t, int32_t) {
    // The text being typed stays until the edit ends; the blur shows the parameter's text again.
    if (focused) return nullptr;
    // The arguments are ignored: whichever element changed, the text of this field's own element
    // is read again. An empty text gives way to the default value.
    CString value = currentValueText();
    if (value.isEmpty()) value = getAttrString(kAttrDefaultValue);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setAttributeLiteral(CString(kAttrTitle), value, true));
    return nullptr;
}

// Sends the typed text to the parameter and then shows what the parameter holds. If the field says
// "12" and the parameter settles on "11", the title becomes "11". Without a parameter or an
// element the typed text simply stays.
CError* CReadOutAlt::commitText() {
    if (!uiParam || element < 0) return nullptr;
    const CString current = currentValueText();
    // An emptied field stands for the default value. Text equal to the parameter's current text is
    // not sent.
    const CString entered = text.isEmpty() ? getAttrString(kAttrDefaultValue) : text;
    if (entered != current) sendElementText(*uiParam, element, entered);
    // The parameter's own text, whether it took the text or refused it.
    CString shown = currentValueText();
    if (shown.isEmpty()) shown = getAttrString(kAttrDefaultValue);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setAttributeLiteral(CString(kAttrTitle), shown, true));
    return nullptr;
}

// --- Text --------------------------------------------------------------------------------------------

bool CReadOutAlt::isCharAccepted(int32_t c) const {
    // Codes above kLastCharCode are treated as keys in onKeyPress, not as characters, and 0 or
    // less is no character at all.
    if (c < 1 || c > kLastCharCode) return false;
    return acceptedChars.empty() || acceptedChars.count(c) > 0;
}

// Unaccepted characters are dropped silently and the rest keep their order: with only digits
// accepted, "1a2" becomes "12".
CString CReadOutAlt::filterText(const CString& t) const {
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < t.length(); ++i)
        if (isCharAccepted(t[i])) kept.push_back(t[i]);
    return textOf(kept);
}

CError* CReadOutAlt::attrTitle(CAttrValue* value) {
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(value ? value->getString() : CString()));
    return nullptr;
}

// Every change of the text ends here. The caret and selection indices are not adapted, so an
// editing caller must follow with setCaret; until then position() copes with an index past the
// end.
CError* CReadOutAlt::setText(const CString& t) {
    CString filtered = filterText(t);
    // The cut comes after the filter, so dropped characters do not use up the limit: digits only
    // with maxLength 3 turns "1a234" into "1234" and then "123". A limit below 1 means no limit.
    if (maxLength >= 1 && filtered.length() > maxLength) filtered = filtered.mid(0, maxLength);
    if (filtered == text) return nullptr;
    // The member is set before the attribute is written, so a call that came back through
    // attrTitle would find the same text and return above.
    text = filtered;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setAttributeLiteral(CString(kAttrTitle), text, false));
    // This lays the text out again and also renews the compact size, which depends on the text.
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), onViewAreaAttach());
    invalidate();
    return nullptr;
}

// Sets the caret c, the fixed selection end s and the moving end e, where s may be greater than e.
// -1 means none, and larger values are limited to the current length, so the text must already be
// updated.
void CReadOutAlt::setCaret(int32_t c, int32_t s, int32_t e, bool keepScroll) {
    // A moved caret shows at once and sits out the next timer tick, so it does not vanish while
    // the user types or moves it.
    if (c != caret) {
        caretVisible = true;
        skipNextBlink = true;
    }
    auto clamp = [this](int32_t v) { return v < -1 ? -1 : std::min(v, length()); };
    const int32_t old = caret;
    caret = clamp(c);
    selStart = clamp(s);
    selEnd = clamp(e);
    // In an overflowing text, an inserted character 10 wide moves textOrigin 10 to the left.
    // Adding the caret's own advance of 10 to the offset keeps the characters before it where they
    // were, unless updateCaret must scroll further.
    if (keepScroll && scrollOffset != 0.0) {
        scrollOffset += position(std::max(caret, 0)) - position(std::max(old, 0));
        invalidate();
    }
    // The caret goes first because it settles scrollOffset, which the selection rectangle reads
    // through caretX.
    updateCaret(false);
    updateSelectionRect();
}

void CReadOutAlt::caretToEndWhenNone() {
    // An edit needs a place to happen; a field focused without a click may have no caret yet, and
    // then typing goes on at the end.
    if (caret < 0) setCaret(length(), -1, -1, false);
}

CError* CReadOutAlt::insertString(const CString& s) {
    if (hasSelection()) {
        // A selection can run backwards, so its ends are sorted first. Replacing 1..3 of "hello"
        // by "XY" gives "hXYlo" with the caret at 1 + 2 = 3.
        const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(splice(text, lo, hi, s)));
        setCaret(lo + s.length(), -1, -1, false);
    } else {
        caretToEndWhenNone();
        const int32_t at = caret;
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(splice(text, at, at, s)));
        // The scroll is kept here so that typing in the middle of a long text does not make it
        // jump.
        setCaret(at + s.length(), -1, -1, true);
    }
    return nullptr;
}

// --- Undo ----------------------------------------------------------------------------------------------

void CReadOutAlt::pushUndo() {
    // The index points at the newest state, and states ahead of it are dropped. With entries A, B,
    // C and index 0, pushing D resizes to one entry and leaves A, D with index 1.
    undo.index += 1;
    undo.entries.resize(size_t(undo.index));
    undo.entries.push_back({caret, text});
}

CError* CReadOutAlt::stepUndo(int32_t d) {
    // The first undo from the newest state saves the present text so that redo can come back to
    // it. With one entry "" and the text "abc", the list becomes "", "abc" and the step lands on
    // "".
    if (d < 0 && undo.index == int32_t(undo.entries.size()) - 1) pushUndo();
    const int32_t count = int32_t(undo.entries.size());
    // d is -1 for undo and 1 for redo. Entries equal to the present text are passed over, so a
    // successful step changes the text even when the same state was pushed twice.
    int32_t i = undo.index + d;
    while (i >= 0 && i < count && undo.entries[size_t(i)].text == text) i += d;
    if (i < 0 || i >= count) return nullptr;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(undo.entries[size_t(i)].text));
    setCaret(undo.entries[size_t(i)].caret, -1, -1, false);
    // The index moves only once the text is restored; a step that finds no entry leaves it alone.
    undo.index = i;
    return nullptr;
}

// --- Words and hits ------------------------------------------------------------------------------------

int32_t CReadOutAlt::wordBoundary(int32_t p, int32_t d) const {
    // Finds the word start to the left (d = -1) or right (d = 1) of p. In "ab cd ef" with a space
    // as break character the starts are 0, 3, 6: from 4 left gives 3, from 3 left gives 0, from 4
    // right gives 6, and from 7 right gives the length, 8.
    std::vector<int32_t> starts;
    auto isBreak = [this](int32_t c) {
        for (int32_t k = 0; k < wordBreakChars.length(); ++k)
            if (wordBreakChars[k] == c) return true;
        return false;
    };
    for (int32_t i = 0; i < length(); ++i)
        if (!isBreak(text[i]) && (i == 0 || isBreak(text[i - 1]))) starts.push_back(i);
    int32_t k = -1;
    for (int32_t i = 0; i < int32_t(starts.size()); ++i)
        if (starts[size_t(i)] <= p) k = i;
    // p lies before the first word, or there is none. In "  ab" from 1, left gives 0 and right
    // gives 2; a text without words gives its length to the right.
    if (k < 0) return d < 0 ? 0 : (starts.empty() ? length() : starts[0]);
    // Inside a word, a step to the left stops at that word's own start before it goes on to the
    // previous one.
    if (d < 0 && starts[size_t(k)] < p) return starts[size_t(k)];
    const int32_t j = k + d;
    if (j < 0) return 0;
    return j < int32_t(starts.size()) ? starts[size_t(j)] : length();
}

double CReadOutAlt::position(int32_t i) const {
    // Indices outside the table are allowed: updateCaret asks for caret + 1, and setText lays out
    // while the caret may still lie past a shortened text.
    if (i < 0) return 0.0;
    return i < int32_t(positions.size()) ? positions[size_t(i)] : textWidth;
}

int32_t CReadOutAlt::hitTest(double x) const {
    // Returns the caret index for an x relative to the field, scroll included. Within a character,
    // an x short of the kHitShare point picks its left side, and a later one moves on to the next
    // index.
    const double o = textOrigin + scrollOffset;
    if (x < o) return 0;
    for (int32_t i = 0; i < length(); ++i)
        if (o + position(i) + kHitShare * (position(i + 1) - position(i)) > x) return i;
    return length();
}

// --- Layout --------------------------------------------------------------------------------------------

namespace {

// The glyph layer of a code in the face: its own when it has a layer, else "?" in a face of 64 glyphs
// or more (missing set), else null.
const CImageLayer* glyphOf(const CFont* face, int32_t c, bool& missing) {
    missing = false;
    const CImage* image = c >= 0 && c < face->getImageCount() ? face->getImage(c) : nullptr;
    if (image && image->layers.count > 0) return image->layers[0];
    missing = true;
    const CImage* stand = face->getImageCount() >= 64 ? face->getImage(CReadOutAlt::kMissingCode) : nullptr;
    return stand && stand->layers.count > 0 ? stand->layers[0] : nullptr;
}

// v x 128 rounded half away from zero, over 128, rounded again: a window-pixel position.
int32_t placePixel(double v) {
    // The first rounding can lift a value over the half: 3.499 x 128 = 447.872 becomes 448, which
    // is 3.5 and rounds to 4, where rounding directly would give 3.
    return roundToInt32(roundHalfAway(v * 128.0) / 128.0);
}

// The comparison has a tolerance, so tiny calculation differences do not cause a redraw.
bool rectsEqual(const TRectD& a, const TRectD& b) {
    return isRelativelyEqual(a.x, b.x) && isRelativelyEqual(a.y, b.y) && isRelativelyEqual(a.w, b.w) &&
           isRelativelyEqual(a.h, b.h);
}

} // namespace

CFont* CReadOutAlt::face() const {
    return font ? font->getFont(CFontObject::styleRegular) : nullptr;
}

// Derives the positions, origin, baseline and overflow state from the text, font, scale, alignment
// and box, relative to the field's box. It must run again when one of these changes, since caret,
// selection, hit test and drawing all read its results.
void CReadOutAlt::layoutText() {
    const double s = getTotalScale();
    const CFont* regular = face();
    const int32_t n = length();
    // Without a font there is nothing to measure. The caret and selection are still updated, so
    // that no rectangles of an earlier layout remain.
    if (!regular) {
        positions.assign(1, 0.0);
        textTop = textOrigin = baseline = textWidth = lineHeight = 0.0;
        textOverflows = false;
        setDrawArea(textDrawArea, TRectD{});
        updateCaret(false);
        updateSelectionRect();
        return;
    }
    lineHeight = (regular->ascent + regular->descent) * s;
    positions.assign(size_t(n) + 1, 0.0);
    double w = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        positions[size_t(i)] = w;
        bool missing = false;
        const CImageLayer* layer = glyphOf(regular, text[i], missing);
        const double advance = layer ? layer->advance * s * layer->inverseScale : 0.0;
        // Advances inside the text are cut to whole pixels and the last is rounded. Three
        // characters of 7.6 start at 0, 7 and 14, and the width is 14 + 8 = 22.
        w += i + 1 < n ? std::floor(advance) : double(roundToInt64(advance));
    }
    positions[size_t(n)] = w;
    textWidth = w;
    const TAreaRect box = area ? area->totalBox : TAreaRect{};
    const double l = area ? area->value(kSlotInnerBorderLeft) : 0.0;
    const double t = area ? area->value(kSlotInnerBorderTop) : 0.0;
    const double iw = box.width - l - (area ? area->value(kSlotInnerBorderRight) : 0.0);
    const double ih = box.height - t - (area ? area->value(kSlotInnerBorderBottom) : 0.0);
    int32_t h = alignH;
    overflowLeft = 0.0;
    textOverflows = textWidth > iw;
    // A text too wide for the box is laid out from the right whatever its alignment, and
    // overflowLeft becomes the limit at its left.
    if (textOverflows) {
        h = 1;
        overflowLeft = l;
    }
    // With l = 4 and iw = 100, a centred text 60 wide starts at 4 + 20 = 24. A right-aligned or
    // overflowing one ends one caret width before 104, which leaves room for a caret after the
    // last character.
    textOrigin = h == 1 ? l + iw - textWidth - kCaretUnits * s : (h == 0 ? l + (iw - textWidth) * 0.5 : l);
    textTop = alignV == 1 ? t + ih - lineHeight : (alignV == 0 ? t + (ih - lineHeight) * 0.5 : t);
    baseline = textTop + regular->ascent * s;
    setDrawArea(textDrawArea, TRectD{l, t, iw, ih});
    updateCaret(false);
    updateSelectionRect();
}

double CReadOutAlt::caretX(int32_t i, bool withScroll) const {
    return textOrigin + (withScroll ? scrollOffset : 0.0) + (i < 0 ? 0.0 : position(i));
}

// Finds the scroll offset that keeps the caret in view, then its rectangle. forced asks for a
// redraw even if the rectangle is unchanged, as blinking needs. Without a caret the offset returns
// to 0.
void CReadOutAlt::updateCaret(bool forced) {
    const double w = kCaretUnits * getTotalScale();
    TRectD rect;
    double s = 0.0;
    if (caret >= 0) {
        const double cx = textOrigin + position(caret), nx = textOrigin + position(caret + 1);
        const double e = textOrigin + textWidth;
        // A text that fits does not scroll; an overflowing one keeps its offset until the caret leaves.
        s = textOverflows ? scrollOffset : 0.0;
        // These three steps bring a caret at the left into view, stop the text start from leaving
        // a gap, and keep the next character within the right end. With limit 4, box end 104,
        // width 130 and caret width 1 the origin is -27: caret 0 gives offset 31, and moving to
        // the end then gives 104 - 103 = 1.
        if (s + cx < overflowLeft) s = overflowLeft - cx;
        if (textOverflows && textOrigin + s > overflowLeft) s = overflowLeft - textOrigin;
        if (nx + s > e + w) s = e + w - nx;
        rect = TRectD{cx + s - 1.0, textTop, w, lineHeight};
        // A caret lying wholly left of the visible part is not shown.
        if (overflowLeft - w > cx + s - 1.0) rect = TRectD{};
    }
    // A new offset shifts every glyph, so the whole field is redrawn, not just the caret.
    if (!isRelativelyEqual(s, scrollOffset)) {
        scrollOffset = s;
        invalidate();
    }
    if (rectsEqual(rect, caretRect)) {
        if (forced) invalidateLocal(caretRect);
        return;
    }
    // Both the old and the new place need a redraw, or a stale caret would stay on screen.
    invalidateLocal(caretRect);
    caretRect = rect;
    setDrawArea(caretDrawArea, caretRect);
    invalidateLocal(caretRect);
}

void CReadOutAlt::updateSelectionRect() {
    TRectD rect;
    if (hasSelection()) {
        const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
        const double left = std::max(overflowLeft, caretX(lo, true));
        const double right = caretX(hi, true);
        rect = TRectD{left, textTop, right - left, lineHeight};
        // Clipped to the inner box, whose borders are whole pixels.
        const TAreaRect box = area ? area->totalBox : TAreaRect{};
        const double l = roundHalfAway(area ? area->value(kSlotInnerBorderLeft) : 0.0);
        const double t = roundHalfAway(area ? area->value(kSlotInnerBorderTop) : 0.0);
        const double r = roundHalfAway(box.width - (area ? area->value(kSlotInnerBorderRight) : 0.0));
        const double b = roundHalfAway(box.height - (area ? area->value(kSlotInnerBorderBottom) : 0.0));
        const double x0 = std::max(rect.x, l), y0 = std::max(rect.y, t);
        const double x1 = std::min(rect.x + rect.w, r), y1 = std::min(rect.y + rect.h, b);
        rect = TRectD{x0, y0, x1 - x0, y1 - y0};
        // The size turns negative when the selection lies wholly outside the box, so sizes below
        // kEmptyRect become an empty rectangle.
        if (rect.w < kEmptyRect || rect.h < kEmptyRect) rect = TRectD{};
    }
    if (rectsEqual(rect, selectionRect)) return;
    invalidateLocal(selectionRect);
    selectionRect = rect;
    setDrawArea(selectionDrawArea, selectionRect);
    invalidateLocal(selectionRect);
}

// Takes a rectangle relative to the field and shifts it by the box's place. Empty rectangles are
// skipped, so callers can pass an old one that was never set.
void CReadOutAlt::invalidateLocal(const TRectD& rect) {
    if (rect.w <= 0.0 || rect.h <= 0.0 || !area) return;
    invalidateRect(TRectD{rect.x + area->totalBox.x, rect.y + area->totalBox.y, rect.w, rect.h}, this);
}

// Also called directly by setText and attrFontName, since both change the measured size.
CError* CReadOutAlt::onViewAreaAttach() {
    layoutText();
    // The layout is in scaled pixels but the compact size is stored unscaled: a text 150 wide at
    // scale 1.5 gives 100.
    const double s = getTotalScale();
    if (getAttrString(kAttrWidth) == CString(kSizeNameCompact))
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                   setAttributeDouble(CString(kAttrCompactWidth), textWidth / s, true));
    // The height is rounded up before the scale is taken out: 19.2 at scale 1.5 is stored as 20 /
    // 1.5, which scales back to 20 whole pixels.
    if (getAttrString(kAttrHeight) == CString(kSizeNameCompact))
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                   setAttributeDouble(CString(kAttrCompactHeight), std::ceil(lineHeight) / s, true));
    return nullptr;
}

CError* CReadOutAlt::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), CView::handleViewAreaUpdate(total, clip));
    const double s = getTotalScale();
    if (s != lastTotalScale) {
        lastTotalScale = s;
        // The compact size depends on the scale: one more layout pass.
        if (area && area->solver) area->solver->addPendingArea(area);
    }
    layoutText();
    // Dropping the caret and selection for a moment resets the scroll offset and empties both
    // rectangles. Setting them again then finds the scroll afresh for the new box instead of
    // carrying over the old one.
    const int32_t c = caret, a = selStart, e = selEnd;
    caret = selStart = selEnd = -1;
    updateCaret(false);
    updateSelectionRect();
    setCaret(c, a, e, false);
    if (keyboardRequested) {
        // The request is cleared before the keyboard opens, so a further layout update during the
        // opening does not open a second one.
        keyboardRequested = false;
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), openVirtualKeyboard());
    }
    return nullptr;
}

CError* CReadOutAlt::openVirtualKeyboard() {
    CObject* window = rootView ? findObject(rootView->getAttrString(kAttrWindow)) : nullptr;
    if (!window) return nullptr;
    // The window remembers the path of the keyboard opened last, whichever field opened it. That
    // one is closed first, if it still exists.
    const CString& last = window->getAttrString(kAttrLastVirtualKeyboard);
    if (CObject* previous = last.isEmpty() ? nullptr : findObject(last))
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), previous->runEvent(CString(kEventCloseWindow)));
    CEventParams params;
    params.findOrInsertC(kParamPopupTag)->value.setString(getAttrString(kAttrVirtualKeyboardTag));
    params.findOrInsertC(kParamAlwaysCreate)->value.setInt(1);
    params.findOrInsertC(kAttrWindowAlignment)->value.setString(CString(kAlignBottomLocalCenter));
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runEvent(CString(kEventPopupToggle), &params));
    // popupPath is read only after the popup event has run, and an empty path is stored when there
    // is none.
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
               window->setAttributeLiteral(CString(kAttrLastVirtualKeyboard),
                                           popupPath ? *popupPath : CString(), true));
    return nullptr;
}

CError* CReadOutAlt::attrFontName(CAttrValue* value) {
    const CString path = value ? value->getString() : CString();
    // An empty path, or one that leads to no font object, is an error and leaves the font in use
    // as it was.
    if (path.isEmpty()) return QEL_RAISE_IN(getFullName(), kErrReadOutAltFontNameEmpty);
    auto* found = dynamic_cast<CFontObject*>(findObject(path));
    if (!found) return QEL_RAISE_IN(getFullName(), kErrReadOutAltNoFont, path);
    if (found == font) return nullptr;
    font = found;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), onViewAreaAttach());
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignment(CAttrValue* value) {
    const CString t = value ? value->getString() : CString();
    // Any other name, or no value, means left. Alignment does not change the text's size, so a
    // plain layout is enough and the compact size is left alone.
    const int32_t a = t == CString(kAlignRight) ? 1 : (t == CString(kAlignCenter) ? 0 : -1);
    if (a != alignH) {
        alignH = a;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignmentV(CAttrValue* value) {
    const CString t = value ? value->getString() : CString();
    const int32_t a = t == CString(kAlignBottom) ? 1 : (t == CString(kAlignCenter) ? 0 : -1);
    if (a != alignV) {
        alignV = a;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextColor(CAttrValue* value) {
    setTextColorSlot(value ? value->getString() : CString());
    invalidate();
    return nullptr;
}

// --- Drawing -------------------------------------------------------------------------------------------

bool CReadOutAlt::prepareDraw() {
    // Turns the visible characters into placed glyph images for draw(). The run list only grows;
    // glyphRunCount says how many entries belong to the present text, so runs beyond it must not
    // be drawn.
    glyphRunCount = 0;
    if (colorTable) {
        // A focused field is coloured like a hovered one. The state has to be chosen and resolved
        // before the colour is looked up below.
        colorTable->selectState(focused || hovered ? CString(kColorStateHover) : CString());
        colorTable->resolve();
    }
    const CFont* regular = face();
    if (!regular || !area) return true;
    const CColor* colour =
        colorTable && colorTable->colorCount() > 0 ? lookupViewColor(colorTable, 0) : nullptr;
    const double s = getTotalScale();
    const double vx = area->totalBox.x, vy = area->totalBox.y;
    const bool overflow = textOverflows;
    bool dotMissing = false;
    const CImageLayer* dot = glyphOf(regular, kDotCode, dotMissing);
    // A "?" standing in for a missing dot would look wrong as an ellipsis, so the text is then cut
    // without dots.
    if (dotMissing) dot = nullptr;
    double d = 0.0;
    bool clip = false;
    double clipX = 0.0;
    // Only an unfocused field drops characters at the left. With the limit at 4 and a dot 3 wide,
    // characters starting before 4 + 9 = 13 give way to the three dots. A focused field shows the
    // scrolled text, clipped in draw().
    if (!focused) {
        clip = true;
        clipX = overflowLeft;
        if (overflow && dot) {
            d = std::floor(s * dot->advance * dot->inverseScale);
            clipX = overflowLeft + 3.0 * d;
        }
    }
    auto addRun = [&](double x, const CImageLayer* layer, double opacity) {
        if (int32_t(glyphRuns.size()) <= glyphRunCount) glyphRuns.resize(size_t(glyphRunCount) + 1);
        TGlyphRun& run = glyphRuns[size_t(glyphRunCount++)];
        run.x = placePixel(vx + x);
        run.y = placePixel(vy + baseline);
        addLayer(run.layer, const_cast<CImageLayer*>(layer), colour, true, false, opacity);
    };
    double firstVisible = -1.0;
    for (int32_t i = 0; i < length(); ++i) {
        const double x = caretX(i, true);
        // The left edge decides, so a character cut by the limit is left out as a whole.
        if (clip && x < clipX) continue;
        bool missing = false;
        const CImageLayer* layer = glyphOf(regular, text[i], missing);
        if (!layer) continue;
        addRun(x, layer, missing ? kMissingOpacity : 1.0);
        // Spaces do not count, so the dots sit right against the first visible letter: at x = 15
        // with dots 3 wide they go to 12, 9 and 6.
        if (firstVisible < 0.0 && text[i] != ' ') firstVisible = x;
    }
    if (d > 0.0 && firstVisible >= 0.0)
        for (int32_t k = 1; k <= 3; ++k) addRun(firstVisible - k * d, dot, 1.0);
    return true;
}

void CReadOutAlt::draw(CWindowTile& tile) {
    if (!tile.target) return;
    const CViewDrawArea* textArea = drawArea(textDrawArea);
    TRectI clip;
    if (textArea && clipRectToTile(textArea->clippedRect, tile.window, tile.drawClip, clip)) {
        for (int32_t k = 0; k < glyphRunCount; ++k) {
            const TGlyphRun& run = glyphRuns[size_t(k)];
            if (run.layer && run.layer->alpha > 0)
                CLinearBitmap::drawImage(*tile.target, *run.layer, run.x - tile.window.x,
                                         run.y - tile.window.y, clip);
        }
    }
    if (!focused) return;
    // A selection takes the caret's place; a caret shows only in the visible phase of its
    // blinking.
    const int32_t n = hasSelection() ? selectionDrawArea : (caret >= 0 && caretVisible ? caretDrawArea : -1);
    const CViewDrawArea* a = n >= 0 ? drawArea(n) : nullptr;
    TRectI rect;
    // The rectangle is combined with the pixels already there, so it has to come after the glyphs
    // for the text beneath it to be inverted as well.
    if (a && clipRectToTile(a->clippedRect, tile.window, tile.drawClip, rect))
        tile.target->xorRect(rect, kXorTop, kXorRed, kXorGreen, kXorBlue);
}

// --- Focus ---------------------------------------------------------------------------------------------

CError* CReadOutAlt::onFocus(CEventParams* params) {
    // onBlur compares the text with this copy to decide whether there is something to commit.
    textAtFocus = text;
    focused = true;
    const bool isTab = eventBool(params, kParamIsTab);
    if (selectAllOnFocus || isTab) {
        setCaret(length(), 0, length(), false);
        // The mouse press that belongs to this focus would otherwise place a caret and undo the
        // selection. Presses and drags are ignored until the button is released.
        if (!isTab) ignorePress = true;
    }
    undo.clear();
    // The undo list starts empty, and the first key press stores the starting state.
    snapshotPending = true;
    invalidate();
    // The blink timer is shared under the root view, and the field listens to it only while
    // focused; onBlur ends this.
    if (CObject* timer = rootView ? rootView->findObject(CString(kCursorTimerPath)) : nullptr)
        listenObject(timer->getFullName(), CString(kEventIntervalTick), CString(kEventCursorTimer));
    CGlobalSettings* settings = globalSettings.resolve();
    if (virtualKeyboardAllowed && settings && settings->showVirtualKeyboard) {
        keyboardRequested = true;
        // The keyboard's window takes the system focus: the "focus-lost" that follows must not end the edit.
        if (CWindowRenderer* window = getWindowRenderer()) window->guardFocusLost();
        // The keyboard opens at the next layout of the field.
        if (area && area->solver) {
            area->isForceBoxUpdate = 1;
            area->solver->addChangedArea(area);
        }
    }
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventFocus), params));
    return nullptr;
}

CError* CReadOutAlt::onBlur() {
    CGlobalSettings* settings = globalSettings.resolve();
    if (virtualKeyboardAllowed && settings && settings->showVirtualKeyboard)
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runEvent(CString(kEventPopupToggle)));
    // This must come before onUIParamChange below, which does nothing while the field is focused.
    focused = false;
    invalidate();
    if (CObject* timer = rootView ? rootView->findObject(CString(kCursorTimerPath)) : nullptr)
        unlistenObject(timer->getFullName(), CString(kEventIntervalTick));
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventBlur), nullptr));
    setCaret(-1, -1, -1, false);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setAttributeLiteral(CString(kAttrTitle), text, false));
    if (text == textAtFocus) {
        // Unchanged: the parameter's text again, in case it changed during the edit.
        if (uiParam) QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), onUIParamChange(uiParam, 0, 0));
        return nullptr;
    }
    // The committed text becomes the new reference, so another blur with the same text commits
    // nothing.
    textAtFocus = text;
    // commitText may replace the text with the parameter's own, so the typed text is copied first
    // for the event.
    const CString edited = text;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), commitText());
    CEventParams out;
    out.findOrInsertC(kParamText)->value.setLiteralString(edited);
    out.findOrInsertC(kParamParagraphIndex)->value.setInt(0);
    out.findOrInsertC(kParamIsCancelled)->value.setInt(0);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
               postEvent(CString(kEventEditboxTextChanged), &out, false));
    return nullptr;
}

CError* CReadOutAlt::finishEdit() {
    // The guard set in onFocus keeps a lost focus from ending the edit, so it is lifted before the
    // focus is given up on purpose. Committing is left to onBlur.
    if (CWindowRenderer* window = getWindowRenderer()) window->clearFocusLostGuard();
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), releaseKeyFocus());
    return nullptr;
}

CError* CReadOutAlt::changeTabFocus(bool backward) {
    auto* list =
        tabGroup.isEmpty() || !rootView ? nullptr : dynamic_cast<CValueList*>(rootView->findObject(tabGroup));
    if (!list) return nullptr;
    const CArray<CString*>& names = list->getEntries();
    const int32_t count = names.size();
    int32_t index = -1;
    for (int32_t k = 0; k < count && index < 0; ++k)
        if (*names[k] == getFullName()) index = k;
    if (index < 0) return nullptr;
    const int32_t step = backward ? -1 : 1;
    CView* candidate = nullptr;
    for (int32_t k = 0; k < 2 * count && !candidate; ++k) {
        // Adding count keeps the remainder from going negative: from 0 backwards among 3 members,
        // (0 - 1 + 3) % 3 = 2. The field itself is skipped, so a group without another usable
        // member leaves the focus alone.
        index = (index + step + count) % count;
        auto* view = dynamic_cast<CView*>(findObject(*names[index]));
        if (!view || view == this || !view->area || !view->area->isEffectivelyVisible) continue;
        bool disabled = false;
        // A view also counts as disabled when one of its parents is.
        for (const CViewBasePlacement* v = view; v && !disabled; v = v->parentView) disabled = v->isDisabled;
        if (!disabled) candidate = view;
    }
    CObject* window = candidate && rootView ? findObject(rootView->getAttrString(kAttrWindow)) : nullptr;
    if (!window) return nullptr;
    CEventParams params;
    params.findOrInsertC(kParamKeyFocusView)->value.setString(candidate->getFullName());
    // The tab mark makes the newly focused field select its whole text in onFocus.
    params.findOrInsertC(kParamIsTab)->value.setInt(1);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
               window->runEvent(CString(kEventChangeKeyFocus), &params));
    return nullptr;
}

// --- Keys ----------------------------------------------------------------------------------------------

CError* CReadOutAlt::onKeyPress(CEventParams* params) {
    const int32_t code = eventInt(params, kParamKeyCode);
    const bool isShift = eventBool(params, kParamIsShift);
    const bool isCtrl = eventBool(params, kParamIsCtrl);
    // Codes from 1 to kLastCharCode are characters to type, larger ones are editing keys, and
    // anything below 1 is ignored.
    if (code < 1) return nullptr;
    const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
    // The first key after focus stores the starting text as an undo entry. The copy of the list
    // taken here is what Escape goes back to.
    if (snapshotPending) {
        snapshotPending = false;
        pushUndo();
        undoSnapshot = undo;
    }
    auto moveTo = [&](int32_t p) {
        if (!isShift) {
            setCaret(p, -1, -1, false);
        } else {
            // With Shift the fixed end stays put: from caret 2, two steps to the right select 2..3
            // and then 2..4.
            const int32_t anchor = hasSelection() ? selStart : caret;
            setCaret(p, anchor, std::clamp(p, -1, length()), false);
        }
    };
    auto isBreak = [this](int32_t c) {
        for (int32_t k = 0; k < wordBreakChars.length(); ++k)
            if (wordBreakChars[k] == c) return true;
        return false;
    };
    if (code <= kLastCharCode) {
        if (maxLength >= 1 && length() >= maxLength) return nullptr;
        if (!acceptedChars.empty() && !acceptedChars.count(code)) return nullptr;
        // Undo works by words. A break character only marks a boundary, and the next other
        // character saves the state before it: typing "ab cd" into an empty field saves "" and "ab
        // ", so undo goes back through these two.
        if (isBreak(code)) {
            undoBoundaryPending = true;
        } else if (undoBoundaryPending) {
            undoBoundaryPending = false;
            pushUndo();
        }
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), insertString(textOf({code})));
        return nullptr;
    }
    switch (code) {
    case kKeyEscape:
        // Later undo entries are thrown away and one step back restores the text from the first
        // key press. If that is also the text at focus, the blur that follows finds no change to
        // commit.
        undo = undoSnapshot;
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), stepUndo(-1));
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), finishEdit());
        break;
    case kKeyForwardDelete:
    case kKeyBackspace:
        if (hasSelection()) {
            pushUndo();
            // The next typed character then starts an undo step of its own, apart from the
            // deletion.
            undoBoundaryPending = true;
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(splice(text, lo, hi, CString())));
            setCaret(lo, -1, -1, false);
            break;
        }
        caretToEndWhenNone();
        if (code == kKeyForwardDelete) {
            // At the end of the text this lies one past it; the limit to length() below then makes
            // the deletion an empty one.
            int32_t end = caret + 1;
            if (isCtrl) {
                pushUndo();
                undoBoundaryPending = true;
                // Starting one further on makes a deletion from the space in "ab cd" take " cd",
                // not the space alone. From 0 it takes "ab ".
                end = wordBoundary(caret + 1, 1);
            }
            const int32_t at = caret;
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                       setText(splice(text, at, std::min(end, length()), CString())));
            setCaret(at, -1, -1, false);
        } else if (caret > 0) {
            int32_t start = caret - 1;
            if (isCtrl) {
                pushUndo();
                undoBoundaryPending = true;
                start = wordBoundary(caret - 1, -1);
            }
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(splice(text, start, caret, CString())));
            setCaret(start, -1, -1, false);
        }
        break;
    case kKeyTab:
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), changeTabFocus(isShift));
        break;
    case kKeyReturn:
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), finishEdit());
        break;
    case kKeyHome:
    case kKeyPageUp:
    case kKeyUp:
        // There is a single line of text, so moving up a line or a page means going to its start,
        // and moving down means going to its end.
        moveTo(0);
        break;
    case kKeyEnd:
    case kKeyPageDown:
    case kKeyDown:
        moveTo(length());
        break;
    case kKeyLeft:
    case kKeyRight: {
        const int32_t d = code == kKeyLeft ? -1 : 1;
        int32_t target;
        // A plain arrow key ends a selection at the edge on its side without a further step: with
        // 2..5 selected, left goes to 2 and right to 5.
        if (!isShift && hasSelection())
            target = d < 0 ? lo : hi;
        else if (isCtrl)
            target = wordBoundary(caret, d);
        else
            target = caret + d;
        moveTo(std::clamp(target, 0, length()));
        break;
    }
    case kKeySelectAll:
        setCaret(length(), 0, length(), false);
        break;
    case kKeyCut:
        if (hasSelection()) {
            CClipboard::setText(text.mid(lo, hi - lo));
            pushUndo();
            // Inserting an empty string over the selection removes it and puts the caret at its
            // start.
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), insertString(CString()));
        }
        break;
    case kKeyCopy:
        if (hasSelection()) CClipboard::setText(text.mid(lo, hi - lo));
        break;
    case kKeyPaste: {
        CString clip;
        CClipboard::getText(clip);
        // The text is filtered before insertString, which moves the caret by the length it is
        // given; characters that setText would drop must not count. When nothing is left, no undo
        // entry is made either.
        const CString s = filterText(clip);
        if (!s.isEmpty()) {
            pushUndo();
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), insertString(s));
        }
        break;
    }
    case kKeyUndo:
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), stepUndo(-1));
        break;
    case kKeyRedo:
        QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), stepUndo(1));
        break;
    default:
        break;
    }
    return nullptr;
}

// Translates the label of a virtual key into a key code and runs the ordinary key event, so both
// keyboards share the rules of onKeyPress.
CError* CReadOutAlt::onVirtualKeyboardPress(CEventParams* params) {
    const auto* keyNode = params ? params->findC(kParamKey) : nullptr;
    const CString key = keyNode ? keyNode->value.getString() : CString();
    if (key.isEmpty()) return nullptr;
    const auto* capsNode = params->findC(kParamCapsButton);
    const CString capsPath = capsNode ? capsNode->value.getString() : CString();
    CObject* capsButton = capsPath.isEmpty() ? nullptr : findObject(capsPath);
    const bool caps = capsButton && capsButton->getAttrBool(kAttrIsActive);
    int32_t code = -1;
    if (key == CString(kLabelOk)) {
        code = kKeyReturn;
    } else if (key == CString(kLabelCancel)) {
        code = kKeyEscape;
    } else if (key == CString(kLabelBackspace)) {
        code = kKeyBackspace;
    } else if (key == CString(kLabelTab)) {
        code = kKeyTab;
    } else if (key == CString(kLabelCaps)) {
        // The caps key only toggles its button. Without a button the code stays -1, which
        // onKeyPress ignores.
        if (capsButton) {
            QEL_TRY_AS(kReadOutAltSourcePath, getFullName(),
                       capsButton->setAttributeInt(CString(kAttrIsActive), caps ? 0 : 1, true));
            return nullptr;
        }
    } else {
        code = key[0];
        // Without caps a capital label types the small letter: 'Q' is 81, and 81 + 32 = 113 is
        // 'q'. Labels other than A to Z are typed as they are.
        if (!caps && code >= 'A' && code <= 'Z') code += 'a' - 'A';
    }
    CEventParams press;
    press.findOrInsertC(kParamIsCtrl)->value.setInt(0);
    press.findOrInsertC(kParamIsShift)->value.setInt(0);
    press.findOrInsertC(kParamKeyCode)->value.setInt(code);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runEvent(CString(kEventKeyPress), &press));
    return nullptr;
}

// --- Mouse, clipboard events and blink -------------------------------------------------------------------

CError* CReadOutAlt::onMousePress(CEventParams* params) {
    pressed = true;
    if (!ignorePress) {
        if (eventBool(params, kParamIsDoubleClick)) {
            setCaret(length(), 0, length(), false);
        } else {
            const int32_t at = hitTest(eventReal(params, kParamX));
            // All three values are equal, so nothing is selected yet, but selStart now holds the
            // fixed end from which onMouseMove extends the selection.
            setCaret(at, at, at, false);
        }
    }
    // After a click the next typed character begins a new undo step, as it may go to another
    // place.
    undoBoundaryPending = true;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventMousePress), params));
    return nullptr;
}

CError* CReadOutAlt::onMouseMove(CEventParams* params) {
    if (focused && pressed && !ignorePress) {
        const int32_t at = hitTest(eventReal(params, kParamX));
        setCaret(at, selStart, at, false);
    }
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventMouseMove), params));
    return nullptr;
}

CError* CReadOutAlt::onMouseRelease(CEventParams* params) {
    pressed = false;
    // The press that gave the focus is over, so the next one places the caret normally.
    ignorePress = false;
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventMouseRelease), params));
    return nullptr;
}

CError* CReadOutAlt::onMouseEnter() {
    hovered = true;
    invalidate();
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventMouseEnter), nullptr));
    return nullptr;
}

CError* CReadOutAlt::onMouseExit() {
    hovered = false;
    invalidate();
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), runCommand(CString(kEventMouseExit), nullptr));
    return nullptr;
}

CError* CReadOutAlt::onCopy() {
    // This event copies the whole text, whereas the copy key takes only the selection.
    CClipboard::setText(text);
    return nullptr;
}

// Replaces the whole text, not just a selection, and commits at once without waiting for a blur.
// setText does the filtering and the cut to maxLength.
CError* CReadOutAlt::onPaste() {
    CString clip;
    CClipboard::getText(clip);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), setText(clip));
    setCaret(-1, -1, -1, false);
    QEL_TRY_AS(kReadOutAltSourcePath, getFullName(), commitText());
    return nullptr;
}

CError* CReadOutAlt::onCursorTimer() {
    if (skipNextBlink) {
        skipNextBlink = false;
    } else {
        caretVisible = !caretVisible;
        // Blinking leaves the rectangle unchanged, so the redraw has to be forced.
        updateCaret(true);
    }
    return nullptr;
}

} // namespace qel
