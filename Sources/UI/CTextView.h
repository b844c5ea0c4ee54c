// qel::CTextView ("ui:textview"): the multi-paragraph text control over the text engine (CTextWrapper),
// used as label, list box, popup list, one-line edit box and tab-group member.
//
// Text sources: a non-empty "title" is shown as the one paragraph and no source is bound. Otherwise
// "text-source" names a dynamic list (its items, disabled ones prefixed "[N/A]", the selected one made
// active) or a value list (all values, or only the one at "text-source-single-value" when it is not
// negative); each item is cut before the last occurrence of "separator-char". Without either, the
// view's own "ui:textview-p" children are the paragraphs. An empty source shows one "no-items-title"
// paragraph and disables the view. A refresh changes only the paragraphs whose text changed and
// removes or adds them at the end only.
//
// Tab groups: views with the same "tab-group" share a value list ".tab-group-value-list-<group>" ("."
// and "#" as "--") under their root view holding their full names in initialisation order.
//
// Drawing: the layout update copies the inner borders into the engine's padding, follows the text
// height when "max-text-height" is set, and gives the engine the area's width and height. The frame
// preparation builds a draw list of the visible lines (found through the engine's line index) and, in
// them, of the visible items, each with at most kMaxRunLayers prepared layers, snapped to 1/128 and
// then whole pixels. Tiles then fill the selected and hovered rows, blit the runs, XOR-invert the
// selection and the caret and draw the removal glyph (text never runs under it).
//
// Colour slots: 0 hovered row, 1 selected row, 2 selected text, 3 text, 4 and 5 the markup colours.
//
// Threads: everything on the main thread except draw, which tile workers run (several tiles at once)
// reading only what prepareDraw built.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

class CColor;
class CDynList;
class CGlobalSettings;
class CImage;
class CValueList;
class CWindowTile;
struct TDrawLayer;

inline constexpr const char* kTagTextView = "ui:textview";
// The source path that the text view's bindings and errors report.
inline constexpr char kTextViewSourcePath[] = "Sources/UI/CTextView";

inline constexpr char kErrTextViewTabGroupList[] =
    "@qelstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list";
inline constexpr char kErrTextViewRemoveImageSet[] =
    "@qelstr_CTextView_init_BadRemoveParagraphImageSet Image set not found";
inline constexpr char kErrTextViewRemoveGlyph[] = "@qelstr_CTextView_init_BadRemoveGlyph Glyph not found";
inline constexpr char kErrTextViewFontNameEmpty[] =
    "@qelstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty";
inline constexpr char kErrTextViewNoFont[] = "@qelstr_CTextView_attrFontName_NoFont Font '%1' not found.";

// One visible item of a draw row.
struct TTextDrawRun {
    static constexpr int32_t kMaxLayers = 8;
    double x = 0.0;     // window-pixel left edge
    double right = 0.0; // x + advance
    int32_t px = 0;     // window-pixel image origin
    int32_t py = 0;
    TDrawLayer* blits[kMaxLayers] = {};
    int32_t layerCount = 0;
};

// One visible line of the draw list.
struct TTextDrawRow {
    double y = 0.0;            // the line's key in the engine's line index
    bool hasSeparator = false; // its runs are never culled at the left
    std::vector<TTextDrawRun> runs;
    int32_t runCount = 0; // runs in use (the vector only grows)
    bool showArrow = false;
    int32_t arrowX = 0;
    int32_t arrowY = 0;
    TDrawLayer* arrowBlit = nullptr;
};

class CTextView : public CView, public ITextWrapperOwner {
public:
    // --- Names ------------------------------------------------------------------------------------
    // Attributes with handlers.
    static constexpr const char* kAttrIsParagraphHoverable = "is-paragraph-hoverable";
    static constexpr const char* kAttrIsParagraphSelectable = "is-paragraph-selectable";
    static constexpr const char* kAttrIsTextWrapped = "is-text-wrapped";
    static constexpr const char* kAttrLineHeightModifier = "line-height-modifier";
    // How far inside the box of the view around this one the marking (selection and caret) stays, in
    // user-interface units: the outline of an edit box's frame keeps its colour while the text in it is
    // marked. 0 (the default): the marking covers what the view shows of it.
    static constexpr const char* kAttrMarkInset = "mark-inset";
    static constexpr const char* kAttrMaxTextHeight = "max-text-height";
    static constexpr const char* kAttrParagraphHoverColor = "paragraph-hover-color";
    static constexpr const char* kAttrParagraphSelectColor = "paragraph-select-color";
    static constexpr const char* kAttrParagraphSelectTextColor = "paragraph-select-text-color";
    static constexpr const char* kAttrParagraphSpacing = "paragraph-spacing";
    static constexpr const char* kAttrTextColor1 = "text-color1";
    static constexpr const char* kAttrTextColor2 = "text-color2";
    // Attributes read by init.
    static constexpr const char* kAttrDisabledParagraphOpacity = "disabled-paragraph-opacity";
    static constexpr const char* kAttrIsAcceptEnter = "is-accept-enter";
    static constexpr const char* kAttrIsEditboxOnDblclick = "is-editbox-on-dblclick";
    static constexpr const char* kAttrIsEditboxOnSingleclick = "is-editbox-on-singleclick";
    static constexpr const char* kAttrIsEditboxOnClick = "is-editbox-on-click";
    static constexpr const char* kAttrDoSendSameResult = "do-send-same-result";
    static constexpr const char* kAttrDoUpdateWhenFocused = "do-update-when-focused";
    static constexpr const char* kAttrIsPassword = "is-password";
    static constexpr const char* kAttrIsReadOnly = "is-read-only";
    static constexpr const char* kAttrActiveParagraphPrefix = "active-paragraph-prefix";
    static constexpr const char* kAttrAllowNoParagraphs = "allow-no-paragraphs";
    static constexpr const char* kAttrIsParagraphRemovable = "is-paragraph-removable";
    static constexpr const char* kAttrRemoveParagraphImageSet = "remove-paragraph-image-set";
    static constexpr const char* kAttrRemoveParagraphGlyph = "remove-paragraph-glyph";
    // Attributes read by initChilds and the text-source refresh.
    static constexpr const char* kAttrTextSource = "text-source";
    static constexpr const char* kAttrDynamicListParentId = "dynamic-list-parent-id";
    static constexpr const char* kAttrDynamicListParentItem = "dynamic-list-parent-item";
    static constexpr const char* kAttrIsTextSourceForced = "is-text-source-forced";
    static constexpr const char* kAttrMaxItemCount = "max-item-count";
    static constexpr const char* kAttrSelectedParagraph = "selected-paragraph";
    static constexpr const char* kAttrTextSourceSingleValue = "text-source-single-value";
    static constexpr const char* kAttrNoItemsTitle = "no-items-title";

    // Events the view handles.
    static constexpr const char* kEventEditboxTimer = "editbox-timer";
    static constexpr const char* kEventTextSourceUpdate = "text-source-update";
    // Events the view posts.
    static constexpr const char* kEventTextSourceUpdated = "text-source-updated";
    static constexpr const char* kEventSelectedParagraphChanged = "selected-paragraph-changed";
    static constexpr const char* kEventParagraphDblClicked = "paragraph-dbl-clicked";
    static constexpr const char* kEventParagraphTextChanged = "paragraph-text-changed";
    static constexpr const char* kEventEditboxHidden = "editbox-hidden";

    // A layer tagged n takes the palette colour "<frame name>[n]".
    static constexpr const char* kLayerTagOpen = "[";
    static constexpr const char* kLayerTagClose = "]";
    // The sub-list arrow: image "DynListArrow" of image set "is.button".
    static constexpr const char* kArrowImageSetPath = "is.button";
    static constexpr const char* kArrowImageName = "DynListArrow";

    // Alignment texts and the engine's alignment values (any other text centres).
    static constexpr const char* kTextAlignLeft = "left";
    static constexpr const char* kTextAlignJustify = "justify";
    static constexpr const char* kTextAlignTop = "top";
    static constexpr uint32_t kAlignCenter = 0, kAlignLeft = 1, kAlignRight = 2, kAlignJustify = 3;
    static constexpr uint32_t kAlignTop = 1;

    // Colour slots.
    static constexpr int32_t kSlotHover = 0;
    static constexpr int32_t kSlotSelect = 1;
    static constexpr int32_t kSlotSelectText = 2;
    static constexpr int32_t kSlotText = 3;
    static constexpr int32_t kSlotText1 = 4;
    static constexpr int32_t kSlotText2 = 5;
    static constexpr int32_t kSlotCount = 6;

    // A view that follows its text ("max-text-height") is this much taller than the text (units)...
    static constexpr double kTextHeightExtra = 0.3;
    // ... until the text is this much taller than the limit (units); beyond, it keeps the limit.
    static constexpr double kTextHeightSlack = 8.0;
    // The caret is drawn this wide (window pixels).
    static constexpr double kCaretWidth = 2.0;
    // Rectangles narrower or lower than this count as empty for the decorations.
    static constexpr double kEmptyDecoration = 1e-5;
    // The removal glyph keeps this far from the row's right edge, and text stops this far left of it
    // (user-interface units).
    static constexpr double kRemoveGlyphMargin = 4.0;
    static constexpr double kRemoveGlyphTextGap = 16.0;
    // Selection and caret are XOR-ed with red 255, green 255, blue 64, fourth byte 255.
    static constexpr uint8_t kXorRed = 255, kXorGreen = 255, kXorBlue = 64, kXorTop = 255;
    // How long after initChilds content-size updates keep the selected paragraph in view (seconds).
    static constexpr double kKeepInViewSeconds = 1.0;

    CTextView();
    ~CTextView() override;

    // --- Object and view slots --------------------------------------------------------------------
    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* dump(CObject* object, uint32_t depth, const CArray<CString*>* lines) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    // --- Attribute handlers -----------------------------------------------------------------------
    [[nodiscard]] virtual CError* attrFontName(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsParagraphHoverable(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsParagraphSelectable(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsTextWrapped(CAttrValue* value);
    [[nodiscard]] virtual CError* attrLineHeightModifier(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMaxTextHeight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrParagraphHoverColor(CAttrValue* value);
    [[nodiscard]] virtual CError* attrParagraphSelectColor(CAttrValue* value);
    [[nodiscard]] virtual CError* attrParagraphSelectTextColor(CAttrValue* value);
    [[nodiscard]] virtual CError* attrParagraphSpacing(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextColor(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextColor1(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTextColor2(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTitle(CAttrValue* value);
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrFontName, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrIsParagraphHoverable, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrIsParagraphSelectable, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrIsTextWrapped, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrLineHeightModifier, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrMaxTextHeight, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrParagraphHoverColor, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrParagraphSelectColor, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrParagraphSelectTextColor, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrParagraphSpacing, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTextAlignment, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTextAlignmentV, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTextColor, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTextColor1, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTextColor2, kTextViewSourcePath)
    QEL_VIEW_ATTR_BINDING_AT(CTextView, attrTitle, kTextViewSourcePath)

    // --- Text sources -----------------------------------------------------------------------------
    // "text-source-update": the source changed; refreshTextSource.
    [[nodiscard]] virtual CError* onTextSourceUpdate();
    QEL_VIEW_EVENT_BINDING_AT(CTextView, onTextSourceUpdate, kTextViewSourcePath)
    // Posts "text-changed".
    [[nodiscard]] virtual CError* onTextChanged();
    // Rebuilds the paragraphs from the text source with the least change (see the note at the top).
    [[nodiscard]] CError* refreshTextSource();
    // The content-size update after a change of the text (the area's content hook).
    [[nodiscard]] CError* updateContentSize() { return onViewAreaAttach(); }
    // Cuts text before the last occurrence of the separator (unchanged without one or without it).
    CString cutAtSeparator(const CString& text) const;
    // Stores a colour name in a slot (the table grows as needed) and invalidates the view.
    void setColorSlotText(int32_t slot, const CString& text);
    // Queues the view's area for a layout pass unless it is queued already.
    void queueAreaLayout();

    // --- Drawing ----------------------------------------------------------------------------------
    // The decoration draw areas from the engine's hover, selection and caret.
    void updateTextDecorations();
    // Places the removal glyph on the hovered paragraph; prepares its layer when render is set.
    void placeRemoveGlyph(bool render);
    // The colour ramp of a slot in the current colour state, or null when the slot is not defined.
    const CColor* slotRamp(int32_t slot) const;

    // --- The engine's owner -----------------------------------------------------------------------
    double getTotalScale() const override { return CView::getTotalScale(); }
    void redrawRect(const TTextRect& rect) override;
    void redrawAll() override;
    void queueLayout() override { queueAreaLayout(); }

    // --- Selection, input and scrolling ---
    // (CTextViewInput.cpp: selection, mouse, keys, focus, tab groups, edit requests and answers, popup
    // lists; CTextViewScroll.cpp: content size, scrolling, the wheel and leaving the tab group.)
    //
    // A click on a list row selects it; a changed selection (any click with "do-send-same-result") is
    // delivered: "selected-paragraph-changed" is posted, and unless the row opens a sub-list (a further
    // popup "ui:window-app-popup-list" to the right of the row) the object named by "result-target"
    // gets the index in its attribute "result-target-index-attr", and the object named by its attribute
    // "result-target-redirect-attr" gets "popup-result" with "list-id" (-1 without a dynamic list),
    // "index", "text" (the raw item text) and "source-popup" (the popup window's root view). A click on
    // the row already selected closes the window with "is-selected-paragraph-click-cancels". Rows of a
    // value list with "is-paragraph-removable" are removed by their glyph. Edit boxes are requested
    // (editBoxRequested) and open at the next area update; their answers ("editbox-text-changed") set
    // the paragraph's text. Tab and Shift+Tab move through the shown, enabled members of the tab group.
    //
    // The content-size update writes "compact-width" (unwrapped text; 2 pixels more for the caret when
    // editable) and "compact-height"; a scrollable view keeps "offset-x", "offset-y", "ratio-x",
    // "ratio-y" and its scroller bar's "scroll-step-size" (one line) in step with the text.
    static constexpr const char* kAttrResultTarget = "result-target";
    static constexpr const char* kAttrResultTargetIndexAttr = "result-target-index-attr";
    static constexpr const char* kAttrResultTargetRedirectAttr = "result-target-redirect-attr";
    static constexpr const char* kAttrIsSelectedParagraphClickCancels = "is-selected-paragraph-click-cancels";
    static constexpr const char* kAttrParagraphClickEditDelay = "paragraph-click-edit-delay";
    static constexpr const char* kAttrIsRightClickSelects = "is-right-click-selects";
    static constexpr const char* kAttrEditboxEmptyValue = "editbox-empty-value";
    static constexpr const char* kAttrEditboxCanRenameEvent = "editbox-can-rename-event";
    static constexpr const char* kAttrEditboxCanRenameTarget = "editbox-can-rename-target";
    static constexpr const char* kAttrTempEditboxOwner = "temp-editbox-owner";
    static constexpr const char* kAttrOriginalOpener = "original-opener";
    static constexpr const char* kParamSourcePopup = "source-popup";
    // The sub-list popup: its tag and the parameters of its "popup-toggle".
    static constexpr const char* kTagPopupList = "ui:window-app-popup-list";
    static constexpr const char* kParamOriginalOpenerRef = "{original-opener}";
    static constexpr const char* kParamPopupListParentId = "popup-dynamic-list-parent-id";
    static constexpr const char* kParamPopupListParentItem = "popup-dynamic-list-parent-item";
    static constexpr const char* kParamPopupInnerBorder = "popup-inner-border";
    static constexpr const char* kParamPopupRedirectAttr = "popup-result-target-redirect-attr";
    static constexpr const char* kParamPopupTextAlignment = "popup-text-alignment";
    static constexpr const char* kSubListInnerBorder =
        "L6 R12";                                  // the popup frame covers part of the right side
    static constexpr double kSubListShiftX = -5.0; // user-interface units
    // Children and objects the view reaches.
    // The delayed-edit timer is named after the event its tick becomes.
    static constexpr const char* kEditboxTimerName = kEventEditboxTimer;
    static constexpr const char* kEditBoxReadoutPath = ".readout";
    // Caret room added to the width of an editable, unwrapped text (window pixels).
    static constexpr double kCaretRoom = 2.0;
    // The remove glyph's hover margin on each side (user-interface units).
    static constexpr double kRemoveGlyphHoverMargin = 4.0;
    // A visible ratio above this counts as the whole content.
    static constexpr double kWholeRatio = 0.99;

    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseTopExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    // With "is-right-click-selects" a left release first; then the "mouse-release-r" commands.
    [[nodiscard]] CError* onMouseReleaseR(CEventParams* params) override;
    [[nodiscard]] CError* onFocus(CEventParams* params) override;
    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* onKeyPress(CEventParams* params) override;
    // Ends an edit; a scrollable view hands the wheel to its scroller bar and follows the pointer.
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    // Leaves the tab group's list, then the view's own detaching.
    void detachFromParent() override;
    // The content-size update (see the note of this block).
    [[nodiscard]] CError* onViewAreaAttach() override;

    // "auto-click": the row under the pointer is selected and opens its sub-list.
    [[nodiscard]] virtual CError* onAutoClick(CEventParams* params);
    // "copy": the whole text to the clipboard.
    [[nodiscard]] virtual CError* onCopy();
    // "cursor-timer": the caret blinks.
    [[nodiscard]] virtual CError* onCursorTimer();
    // "editbox-text-changed": the answer of an edit box.
    [[nodiscard]] virtual CError* onEditboxTextChanged(CEventParams* params);
    // "editbox-timer": the delayed edit of the selected paragraph.
    [[nodiscard]] virtual CError* onEditboxTimer();
    // "paste": the whole text replaced by the clipboard's, and committed.
    [[nodiscard]] virtual CError* onPaste();
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CTextView, onAutoClick, kTextViewSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CTextView, onCopy, kTextViewSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CTextView, onCursorTimer, kTextViewSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CTextView, onEditboxTextChanged, kTextViewSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CTextView, onEditboxTimer, kTextViewSourcePath)
    QEL_VIEW_EVENT_BINDING_AT(CTextView, onPaste, kTextViewSourcePath)
    // Binds the events above (called by initClassInfo).
    static void initInputClassInfo(CClassInfo* info);

    // Brings the selection back into range: none without paragraphs, else the first when none is
    // selected, the last when beyond; a disabled one is refused. With notify, a change posts
    // "selected-paragraph-changed" first.
    [[nodiscard]] CError* fixSelectedParagraph(bool notify);
    // Requests an edit box for a paragraph (-1: the selected one); with check and a rename event, only
    // runs that event on the rename target, which requests the edit itself.
    [[nodiscard]] CError* startParagraphEdit(int32_t paragraph, bool check);
    // Opens the popup of the item's sub-list (closing one open before); opened tells whether it did.
    [[nodiscard]] CError* openSubListPopup(int32_t item, bool& opened);
    // Asks the window to give the key focus to the view of that full name (empty: none).
    [[nodiscard]] CError* requestKeyFocus(const CString& viewName, bool isTab);
    // Tab navigation in the tab group (of the edit box's owner for a temporary edit box).
    [[nodiscard]] CError* focusNextInTabGroup(bool backward);
    // Closes the open temporary edit box, if any; posts "editbox-hidden".
    void closeEditBox();
    // An edit box that has not opened yet (a click on the selected paragraph waiting its delay, or a
    // box asked for that opens at the next layout) opens no more; an open box stays.
    void cancelLateEditBox();
    // Stops the delay of a click on the selected paragraph (deferred release of its timer).
    void dropEditDelayTimer();
    // The paragraph an open or requested edit box edits, or -1.
    int32_t paragraphBeingEdited() const;
    // The paragraph being edited now lies at another index (the owner refilled the list under the open
    // box): its answer goes there.
    void moveParagraphEdit(int32_t paragraph);
    // Whether the pointer (view coordinates) is over the remove glyph; a change redraws the row.
    void updateRemoveGlyphHover(double x, double y);
    // Keeps the selected paragraph in view for the next second, and queues a layout.
    void scrollToSelectedParagraph();
    // Offsets, ratios and scroll step of a scrollable view.
    [[nodiscard]] CError* updateScrollRatios();
    // Brings keepInViewParagraph into view (with onlyBelowTop, not the paragraphs at the top).
    [[nodiscard]] CError* scrollToParagraph(bool onlyBelowTop);
    // The vertical scroller bar of a scrollable view (".scroller-v.bar"), or null.
    CView* findScrollerBar();
    // The hovered paragraph, -1 (stored back) when it is past the end.
    int32_t hoveredParagraph();

    // --- Edit box and on-screen keyboard ---
    // (CTextViewEditBox.cpp.) A requested edit box is a child "temp-editbox" made from the run-time
    // template "editbox-popup-tag" over the edited paragraph; its child "readout" (a text view in edit
    // mode) gets the paragraph's text as its title, stored literally so that braces stay text, and takes
    // the key focus. A requested keyboard is a popup of the view from "virtual-keyboard-tag" (one per
    // window: the window's "last-virtual-keyboard" is closed first); its keys come back as
    // "virtual-keyboard-press" {"key", "caps-button"} and run "key-press" with the key's code.
    static constexpr const char* kAttrEditboxPopupTag = "editbox-popup-tag";
    static constexpr const char* kAttrEditboxPlacement = "editbox-placement";
    static constexpr const char* kAttrEditboxReadoutPlacement = "editbox-readout-placement";
    static constexpr const char* kAttrReadoutPlacement = "readout-placement";
    static constexpr const char* kAttrReadoutPlacementMatch = "readout-placement-match";
    static constexpr const char* kAttrEditboxTextAlignment = "editbox-text-alignment";
    static constexpr const char* kAttrEditboxTextAlignmentV = "editbox-text-alignment-v";
    static constexpr const char* kAttrIsEditboxFull = "is-editbox-full";
    static constexpr const char* kEventEditboxShown = "editbox-shown";
    static constexpr const char* kEditBoxName = "temp-editbox";
    static constexpr const char* kDefaultKeyboardTag = "ui:virtual-keyboard";
    static constexpr const char* kTextInherit = "inherit";
    static constexpr const char* kSizeFull = "100%";
    // The edit box's "outer-border": "L<left> T<top>" in user-interface units, four decimals.
    static constexpr const char* kBorderLeftMark = "L";
    static constexpr const char* kBorderTopMark = " T";
    static constexpr int32_t kBorderDecimals = 4;
    // The edit box stacks this far above its view.
    static constexpr int32_t kEditBoxZLift = 10000;
    // Labels of the keyboard's special keys.
    static constexpr const char* kKeyLabelOk = "OK";
    static constexpr const char* kKeyLabelCancel = "Cancel";
    static constexpr const char* kKeyLabelBackspace = "Bkspace";
    static constexpr const char* kKeyLabelTab = "Tab";
    static constexpr const char* kKeyLabelCaps = "CAPS";
    // Without a caps button "CAPS" sends this code, which the engine ignores.
    static constexpr int32_t kNoKeyCode = -1;

    // Opens the edit box for editParagraph (-1: the selected paragraph); the creation's error is
    // returned and then no edit box exists.
    [[nodiscard]] CError* openEditBox();
    // Opens the on-screen keyboard as a popup of the view, closing the window's previous one.
    [[nodiscard]] CError* openVirtualKeyboard();
    // "virtual-keyboard-press": a key of the on-screen keyboard as a "key-press".
    [[nodiscard]] virtual CError* onVirtualKeyboardPress(CEventParams* params);
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CTextView, onVirtualKeyboardPress, kTextViewSourcePath)
    // The attributes the edit box of a paragraph is made with.
    void editBoxAttributes(int32_t paragraph, CAttrMap& out);
    // The key code of a keyboard key label; caps: letters stay upper case.
    static int32_t keyboardKeyCode(const CString& key, bool caps);

private:
    // The result of a click on row s (see the note of this block).
    [[nodiscard]] CError* deliverResult(int32_t s);
    // Removes the hovered row from the value list; (x, y) the release point, view coordinates.
    [[nodiscard]] CError* removeHoveredParagraph(double x, double y);
    // Runs an event on the view's window when it handles it.
    [[nodiscard]] CError* runWindowEvent(const char* name, CEventParams* params);
    // Marks the area changed so that the next layout pass runs handleViewAreaUpdate even when the boxes
    // stay, which opens the requested edit box or keyboard.
    void markAreaChanged();
    // The visible content height and the vertical ratio of the area (1.0 without scroll variables).
    double visibleHeight() const;
    double verticalRatio() const;

public:
    static void initClassInfo(CClassInfo* info);
    // Whether the view is a text view (the window renderer's text view test, installed by initClassInfo).
    static bool isTextView(const CView* view);
    static CObject* create();

    // --- Fields -----------------------------------------------------------------------------------
    std::unique_ptr<CTextWrapper> wrapper;
    int32_t caretDrawArea = 0;
    double disabledParagraphOpacity = 0.0;
    bool doSendSameResult = false;
    bool doUpdateWhenFocused = false;
    const CColor* hoverRamp = nullptr;
    const CColor* selectRamp = nullptr;
    const CColor* selectTextRamp = nullptr;
    TDrawLayer* removeGlyphBlit = nullptr;
    int32_t removeGlyphRect[4] = {}; // x, y, width, height in window pixels
    CTarget<CDynList*> dynListSource;
    CImage* subListArrow = nullptr;
    int32_t listId = 0;
    int32_t dynListParentId = 0;
    int32_t dynListParentItem = 0;
    CString editBoxName;
    int32_t editParagraph = -1;
    CObject* editDelayTimer = nullptr;
    int32_t editedParagraph = -1;
    double pendingHoverX = 0.0;
    double pendingHoverY = 0.0;
    CString fontName;
    CTarget<CGlobalSettings*> globalSettings;
    bool decorationsPresent = false;
    int32_t hoverDrawArea = 0;
    bool acceptEnter = false;
    bool editOnClick = false;
    // The next release starts no delayed edit: set by a press that ends an open edit, by a double click
    // and by an edit answered during a press on this view.
    bool suppressDelayedEdit = false;
    bool editOnDoubleClick = false;
    bool editOnSingleClick = false;
    bool focused = false;
    bool pressed = false;
    bool showingNoItems = false;
    bool removeGlyphHover = false;
    bool removeGlyphPressed = false;
    bool selectAllOnFocus = false;
    bool textWrapped = false;
    bool virtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    bool editBoxRequested = false;
    bool keyboardRequested = false;
    CString savedTitle;
    CImage* removeGlyph = nullptr;
    int32_t keepInViewParagraph = -1;
    double keepInViewUntil = 0.0;
    TTextRect* selectionRects = nullptr; // the engine's three rectangles
    int32_t decorationDrawAreas[4] = {};
    CString separator;
    CString tabGroupListName;
    CTarget<CValueList*> valueListSource;
    CArray<CString*> items;
    CString title;
    std::vector<TTextDrawRow> drawList; // rows in use: drawRowCount (the vector only grows)
    int32_t drawRowCount = 0;
    // The box and scale the last prepareDraw used (draw reads them).
    double drawBoxLeft = 0.0;
    double drawBoxTop = 0.0;
    double drawScale = 1.0;
    bool drawSelectedRow = false; // a paragraph is selected (read by draw)
    double markInset = 0.0;       // "mark-inset", user-interface units
    TRectI markClip;              // window pixels the marking may cover (read by draw)
};

} // namespace qel
