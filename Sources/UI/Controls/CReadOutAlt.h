// qel::CReadOutAlt ("ui:readout-alt"): a one-line field that edits one element of a user-interface
// parameter (or any text) in place, with its own text, caret, selection, word-wise moves, undo history
// and clipboard keys, rather than through an edit box.
//
// Binding: "bridge" (with "group-selector") or "shared-attribute" (with "shared-attribute-name") give a
// child "ui-param" as the value readout does; the field shows the element's text ("default-value" when
// there is none). While the field has the key focus a change of the parameter does not replace the text
// being typed; the blur commits a changed text as one edit and then shows the parameter's own text, so
// a refused text never stays on display.
//
// Edit model: characters outside "accept-chars" (when given) and beyond "max-paragraph-length" are
// dropped; words are the runs between "word-break-chars"; an undo step is recorded at the first key of
// an edit, before each typed word, before deleting a selection or a word, and before a paste or cut.
// Escape restores the text the edit started from; Return ends the edit. Typing, deleting or pasting
// while there is no caret first puts the caret at the end of the text.
//
// Layout (window pixels, font "font-name", its regular face): character positions from the glyph
// advances (floored, the last rounded), aligned by "text-alignment" and "text-alignment-v"; a text wider
// than the field is aligned right and scrolled to keep the caret in view.
//
// On-screen keys ("virtual-keyboard-press"): "OK" is Return, "Cancel" Escape, "Bkspace" Backspace,
// "Tab" Tab, "CAPS" toggles the caps button; letters are lower case while caps is off.
//
// Threads: the user-interface thread.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <cstdint>
#include <set>
#include <vector>

namespace qel {

class CFont;
class CFontObject;
class CGlobalSettings;
class CUIParam;
class CWindowTile;
struct TDrawLayer;

inline constexpr const char* kTagReadOutAlt = "ui:readout-alt";
inline constexpr char kReadOutAltSourcePath[] = "Sources/UI/Controls/CReadOutAlt";

inline constexpr char kErrReadOutAltFontNameEmpty[] =
    "@qelstr_CReadOutAlt_attrFontName_FontNameEmpty Attribute 'font-name' is empty";
inline constexpr char kErrReadOutAltNoFont[] = "@qelstr_CReadOutAlt_attrFontName_NoFont Font '%1' not found.";
inline constexpr char kErrReadOutAltTabGroupList[] =
    "@qelstr_CReadOutAlt_init_FailTabGroupValueList Unable to create tab group value list";

class CReadOutAlt : public CView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kAttrWordBreakChars = "word-break-chars";
    // Selection and caret are XOR-ed with red 255, green 255, blue 64, fourth byte 255.
    static constexpr uint8_t kXorRed = 255, kXorGreen = 255, kXorBlue = 64, kXorTop = 255;
    // Selection rectangles narrower or lower than this are empty.
    static constexpr double kEmptyRect = 1e-5;
    // Characters the layout measures and draws in place of a missing glyph, and the overflow dots.
    static constexpr int32_t kMissingCode = '?';
    static constexpr int32_t kDotCode = '.';
    static constexpr double kMissingOpacity = 0.5;
    // Labels of the on-screen keyboard's special keys.
    static constexpr const char* kLabelOk = "OK";
    static constexpr const char* kLabelCancel = "Cancel";
    static constexpr const char* kLabelBackspace = "Bkspace";
    static constexpr const char* kLabelTab = "Tab";
    static constexpr const char* kLabelCaps = "CAPS";
    // A click lands before a character until this share of its width.
    static constexpr double kHitShare = 0.6;
    // Right margin of right-aligned text and the caret's width (user-interface units).
    static constexpr double kCaretUnits = 2.0;

    struct TUndoEntry {
        int32_t caret = 0;
        CString text;
    };
    struct TUndoStack {
        std::vector<TUndoEntry> entries;
        int32_t index = -1;
        void clear() {
            entries.clear();
            index = -1;
        }
    };

    CReadOutAlt() = default;
    ~CReadOutAlt() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onFocus(CEventParams* params) override;
    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* onKeyPress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    [[nodiscard]] CError* onViewAreaAttach() override;
    void detachFromParent() override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    [[nodiscard]] virtual CError* attrFontName(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextColor(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTitle(CAttrValue* value);
    [[nodiscard]] virtual CError* onCopy();
    [[nodiscard]] virtual CError* onCursorTimer();
    [[nodiscard]] virtual CError* onPaste();
    [[nodiscard]] virtual CError* onVirtualKeyboardPress(CEventParams* params);
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrElement, kReadOutAltSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrFontName, kReadOutAltSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrTextAlignment, kReadOutAltSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrTextAlignmentV, kReadOutAltSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrTextColor, kReadOutAltSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CReadOutAlt, attrTitle, kReadOutAltSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CReadOutAlt, onCopy, kReadOutAltSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CReadOutAlt, onCursorTimer, kReadOutAltSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CReadOutAlt, onPaste, kReadOutAltSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CReadOutAlt, onVirtualKeyboardPress, kReadOutAltSourcePath)

    static void initClassInfo(CClassInfo* info);
    static CObject* create();

    // --- Operations -----------------------------------------------------------------------------------
    [[nodiscard]] CError* setElement(int32_t e);
    [[nodiscard]] CError* updateDisabled();
    // Filters, cuts to the maximum length and stores the text; relays the text out.
    [[nodiscard]] CError* setText(const CString& t);
    CString filterText(const CString& t) const;
    bool isCharAccepted(int32_t c) const;
    // Caret and selection, each clamped to -1..length.
    void setCaret(int32_t c, int32_t s, int32_t e, bool keepScroll);
    [[nodiscard]] CError* commitText();
    [[nodiscard]] CError* finishEdit();
    [[nodiscard]] CError* changeTabFocus(bool backward);
    int32_t wordBoundary(int32_t p, int32_t d) const;
    int32_t hitTest(double x) const;
    void pushUndo();
    [[nodiscard]] CError* stepUndo(int32_t d);
    // Inserts s at the caret or over the selection.
    [[nodiscard]] CError* insertString(const CString& s);
    // The parameter's text of the element (empty without one or for a negative element).
    CString currentValueText();
    int32_t length() const { return text.length(); }
    bool hasSelection() const { return selStart >= 0 && selEnd >= 0 && selStart != selEnd; }
    // Character positions, alignment and text box; position(i) beyond the array is the text width.
    void layoutText();
    double position(int32_t i) const;
    void updateCaret(bool forced);
    void updateSelectionRect();
    // Redraws a view-local rectangle.
    void invalidateLocal(const TRectD& rect);
    // The font's regular face, or null.
    CFont* face() const;
    // Colour slot 0 of the view's table gets the text colour's name (the table gets the slot when it has
    // none).
    void setTextColorSlot(const CString& name);
    // Typing, deleting and pasting without a caret start from the end of the text.
    void caretToEndWhenNone();
    // Opens the on-screen keyboard as the field's popup, closing the window's previous one.
    [[nodiscard]] CError* openVirtualKeyboard();
    // The x of caret position i from the text origin (+ the scroll offset), the origin alone below 0.
    double caretX(int32_t i, bool withScroll) const;

    // One glyph to draw: window pixels and its prepared layer.
    struct TGlyphRun {
        int32_t x = 0;
        int32_t y = 0;
        TDrawLayer* layer = nullptr;
    };

    CString text;
    CString textAtFocus;
    CString wordBreakChars;
    CString tabGroup;
    std::set<int32_t> acceptedChars;
    std::vector<double> positions{0.0};
    std::vector<TGlyphRun> glyphRuns; // runs in use: glyphRunCount (the vector only grows)
    int32_t glyphRunCount = 0;
    TRectD caretRect;
    TRectD selectionRect;
    int32_t caretDrawArea = 0;
    int32_t selectionDrawArea = 0;
    int32_t textDrawArea = 0;
    TUndoStack undo;
    TUndoStack undoSnapshot;
    CUIParam* uiParam = nullptr;
    CFontObject* font = nullptr;
    CTarget<CGlobalSettings*> globalSettings;
    int32_t element = -1;
    int32_t caret = -1;
    int32_t selStart = -1;
    int32_t selEnd = -1;
    int32_t maxLength = 0;
    int32_t alignH = -1;
    int32_t alignV = -1;
    double textOrigin = 0.0;
    double textTop = 0.0;
    double baseline = 0.0;
    double textWidth = 0.0;
    double lineHeight = 0.0;
    double overflowLeft = 0.0;
    double scrollOffset = 0.0;
    double lastTotalScale = 0.0;
    bool textOverflows = false; // the text is wider than the inner box
    bool caretVisible = false;
    bool skipNextBlink = false;
    bool ignorePress = false;
    bool focused = false;
    bool hovered = false;
    bool pressed = false;
    bool selectAllOnFocus = false;
    bool sharedAttributeMode = false;
    bool virtualKeyboardAllowed = false;
    bool undoBoundaryPending = false;
    bool snapshotPending = false;
    bool keyboardRequested = false;
};

} // namespace qel
