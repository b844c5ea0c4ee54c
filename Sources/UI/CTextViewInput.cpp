// The input side of qel::CTextView: selection repair, pointer and keys, focus, tab groups, the result of
// a click (popup lists and their sub-lists), removable rows, edit requests and edit-box answers.

#include "Core/Numeric.h"
#include "UI/CDynList.h"
#include "UI/CDynListPresets.h" // kParamListId, kParamItemIndex
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CIntervalTimer.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowOpener.h" // kAttrIntervalTimerTag
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/EventParams.h"
#include "UI/FiniteNumbers.h"

namespace qel {

namespace {

// Null parameters and a missing name both give the shared empty string, so callers need no check
// of their own. The result is a reference, so text that must outlive the parameters has to be
// copied, as onEditboxTextChanged does.
const CString& paramString(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? node->value.getString() : emptyString;
}

// The object an attribute of owner names (looked up from owner); null for an empty attribute.
CObject* objectNamedBy(CObject* owner, const char* attrName) {
    const CString& path = owner->getAttrString(attrName);
    return path.isEmpty() ? nullptr : owner->findObject(path);
}

// The text of an attribute whose name is not a literal (empty when absent).
const CString& attrText(const CObject* object, const CString& name) {
    // deliverResult gets the attribute's name from another attribute, so the name may match
    // nothing on this object. That case ends as an empty text, which the caller takes as "no
    // target".
    const CAttrValue* value = object->findAttr(name);
    return value ? value->getString() : emptyString;
}

} // namespace

// The two timer events are not raised by the timers under these names. onFocus and onMouseRelease
// listen to a timer's interval tick and ask for it to be delivered under the name bound here.
void CTextView::initInputClassInfo(CClassInfo* info) {
    info->bindEvent(kEventAutoClick, &onAutoClick_binding);
    info->bindEvent(kEventCopy, &onCopy_binding);
    info->bindEvent(kEventCursorTimer, &onCursorTimer_binding);
    info->bindEvent(kEventEditboxTextChanged, &onEditboxTextChanged_binding);
    info->bindEvent(kEventEditboxTimer, &onEditboxTimer_binding);
    info->bindEvent(kEventPaste, &onPaste_binding);
}

// The stored index can outlive its row when paragraphs go away, so it is repaired on reading: with
// 3 paragraphs left, a hover of 4 is written back as -1. Code that indexes a paragraph by the
// hover should get it from here, not from the wrapper's field.
int32_t CTextView::hoveredParagraph() {
    if (!wrapper) return -1;
    if (wrapper->hoverParagraph >= wrapper->getParagraphCount()) wrapper->hoverParagraph = -1;
    return wrapper->hoverParagraph;
}

// Having no window, or a window whose event table lacks the name, counts as success and nothing
// runs. Callers can therefore send optional events without testing for them.
CError* CTextView::runWindowEvent(const char* name, CEventParams* params) {
    CObject* window = findWindow();
    if (!window || !window->eventTable || !window->eventTable->findC(name)) return nullptr;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(),
               params ? window->runEvent(CString(name), params) : window->runEvent(CString(name)));
    return nullptr;
}

// --- Selection repair ---------------------------------------------------------------------------------

CError* CTextView::fixSelectedParagraph(bool notify) {
    if (!wrapper) return nullptr;
    wrapper->layout();
    const int32_t n = wrapper->getParagraphCount();
    const int32_t s = wrapper->selectedParagraph;
    // The selection is clamped to the rows that exist: with 3 rows, 5 becomes 2 and -1 becomes 0.
    // With no rows the result is -1.
    const int32_t t = n == 0 ? -1 : (s < 0 ? 0 : std::min(s, n - 1));
    // An index that needs no clamping still goes on when its paragraph is disabled, so the event
    // is posted and setSelectedParagraph is called for it too.
    if (t == s && (t < 0 || !wrapper->getParagraph(t).isDisabled)) return nullptr;
    if (notify)
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   postEvent(CString(kEventSelectedParagraphChanged), false));
    wrapper->setSelectedParagraph(t);
    return nullptr;
}

// --- Pointer ------------------------------------------------------------------------------------------

CError* CTextView::onMouseEnter() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), setState(CString(kStateHover), false));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMouseEnter), nullptr));
    return nullptr;
}

CError* CTextView::onMouseExit() {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), unsetState(CString(kStateHover), false));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMouseExit), nullptr));
    // The wrapper hears last that the pointer has gone, so the exit command runs while the hovered
    // paragraph is still the one that was left.
    if (wrapper) wrapper->mouseMoveTo(false, -1.0, -1.0);
    return nullptr;
}

// Unlike onMouseExit, this leaves the hover state set and runs no command; just the wrapper's
// hover is moved off.
CError* CTextView::onMouseTopExit() {
    if (wrapper) wrapper->mouseMoveTo(false, -1.0, -1.0);
    return nullptr;
}

CError* CTextView::onMouseMove(CEventParams* params) {
    // A real move makes the position that removeHoveredParagraph stored out of date, so it is
    // cleared before anything else.
    pendingHoverX = 0.0;
    pendingHoverY = 0.0;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    if (wrapper) {
        const int32_t before = wrapper->hoverParagraph;
        // The first argument is true only for a drag that began with a press on this view and
        // still has the left button down. A button pressed elsewhere and moved over the view does
        // not count.
        wrapper->mouseMoveTo(pressed && eventBool(params, kParamIsButtonL), x, y);
        // The window's auto-click is reset on a change of row, not on each move, so small
        // movements within one row do not start it again.
        if (wrapper->hoverParagraph != before)
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), runWindowEvent(kEventResetAutoClick, nullptr));
    }
    // This has to follow mouseMoveTo, because a change of the glyph's hover redraws the paragraph
    // that is hovered now.
    updateRemoveGlyphHover(x, y);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMouseMove), params));
    return nullptr;
}

// Works out whether the pointer is over the remove glyph and redraws the hovered row when that
// answer changes. Without a glyph, a wrapper or an area, a pending glyph press is dropped as well,
// so the next release cannot remove a row.
void CTextView::updateRemoveGlyphHover(double x, double y) {
    if (!removeGlyph || !wrapper || !area) {
        removeGlyphHover = false;
        removeGlyphPressed = false;
        return;
    }
    placeRemoveGlyph(false);
    // The event's position is relative to the view, while the glyph's rectangle is compared in the
    // space of the area's total box, so the box's origin is added first.
    const int32_t px = roundToInt32(x + area->totalBox.x);
    const int32_t py = roundToInt32(y + area->totalBox.y);
    const int32_t m = roundToInt32(kRemoveGlyphHoverMargin * getTotalScale());
    const int32_t* r = removeGlyphRect;
    // The rectangle is x, y, width, height, widened by the margin on all sides, with the far edge
    // excluded. With x 100, width 10 and margin 2, px from 98 to 111 hits and 112 does not.
    const bool hover = r[0] - m <= px && px < r[0] + r[2] + m && r[1] - m <= py && py < r[1] + r[3] + m;
    if (hover == removeGlyphHover) return;
    removeGlyphHover = hover;
    wrapper->invalidateParagraph(hoveredParagraph());
}

CError* CTextView::onMousePress(CEventParams* params) {
    bool isDouble = eventBool(params, kParamIsDoubleClick);
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    // The glyph's hover is worked out again from the press's own position, since the branches
    // below depend on it and a press need not follow a move to the same place.
    updateRemoveGlyphHover(x, y);
    // Two quick clicks on the glyph, or on a disabled row, count as two single clicks, so they
    // neither open an edit box nor post the double-click event.
    if (isDouble && (removeGlyphHover || (wrapper && wrapper->isDisabledParagraphAt(y)))) {
        isDouble = false;
        // Later handlers of the same press see a single click.
        if (params) params->findOrInsertC(kParamIsDoubleClick)->value.setInt(0);
    }
    // Stays set until onMouseRelease. onMouseMove reads it to recognise a drag, and
    // onEditboxTextChanged to see that an edit was ended by a press on this view.
    pressed = true;
    // A press while an edit box is open or requested ends that edit: its release must not open a box
    // again. Any other press starts afresh, so that an edit answered by a key (or by a press elsewhere)
    // does not swallow the next click on the selected row.
    suppressDelayedEdit = !editBoxName.isEmpty() || editBoxRequested;
    // A press on the glyph is used up here: no edit starts, the wrapper does not see it, and the
    // mouse-press command does not run. The row itself is removed on release.
    if (removeGlyphHover) {
        removeGlyphPressed = true;
        if (wrapper) wrapper->invalidateParagraph(hoveredParagraph());
        return nullptr;
    }
    // In a read-only view a press can ask for an edit box. A double click edits if the view is set
    // to edit on double click; otherwise it is reported as an event, provided a row is selected.
    if (wrapper && wrapper->isReadOnly) {
        if (!isDouble && editOnSingleClick) {
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), startParagraphEdit(0, true));
        } else if (isDouble && editOnDoubleClick) {
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), startParagraphEdit(0, true));
        } else if (isDouble) {
            // The release of this second click lands on the selected row, which would otherwise
            // start the delayed edit.
            suppressDelayedEdit = true;
            if (wrapper->selectedParagraph >= 0)
                QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                           postEvent(CString(kEventParagraphDblClicked), false));
        }
    }
    if (wrapper) wrapper->mousePressAt(isDouble, x, y);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMousePress), params));
    return nullptr;
}

CError* CTextView::onMouseRelease(CEventParams* params) {
    pressed = false;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    // A release over a disabled paragraph ends the press and does nothing more: no selection, no
    // result, no command.
    if (!wrapper || wrapper->isDisabledParagraphAt(y)) return nullptr;
    if (removeGlyphPressed) {
        removeGlyphPressed = false;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), removeHoveredParagraph(x, y));
        return nullptr;
    }
    // The selection is read before and after the click, because the difference decides what
    // follows. A changed row delivers a result, while a click on the row already selected may
    // cancel or start an edit.
    const int32_t s0 = wrapper->selectedParagraph;
    wrapper->clickParagraphAt(y);
    const int32_t s = wrapper->selectedParagraph;
    const int32_t hovered = hoveredParagraph();
    const bool onSelected = s == s0 && s >= 0 && hovered >= 0 && !wrapper->getParagraph(hovered).isDisabled;
    // With doSendSameResult, clicking the selected row again delivers its result once more.
    if (s != s0 || doSendSameResult) QEL_TRY_AS(kTextViewSourcePath, getFullName(), deliverResult(s));
    if (onSelected && getAttrBool(kAttrIsSelectedParagraphClickCancels)) {
        CDynList* list = dynListSource.resolve();
        // A row with a sub-list keeps the window open even when a click on the selected row is set
        // to cancel, since that click belongs to the sub-list.
        if (!list || list->getSubListId(listId, s) == -1)
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventCloseWindow)));
    }
    // A timer left from an earlier click goes first, so at most one is pending. This also ends the
    // wait begun by the first click of a double click, if its tick has not come yet.
    if (editDelayTimer) {
        CObject* timer = editDelayTimer;
        editDelayTimer = nullptr;
        unlistenObject(timer->getFullName(), CString(kEventIntervalTick));
        timer->destroy();
    }
    // The flag holds back one release and is then cleared, so the next click on the selected row
    // can start an edit again.
    if (suppressDelayedEdit) {
        suppressDelayedEdit = false;
    } else if (onSelected && editOnClick) {
        // Editing by click takes two clicks: the first selects the row, and a later one on the
        // same row starts this timer. The delay leaves time for a double click to be recognised
        // instead.
        CAttrMap attrs;
        attrs.findOrInsertC(kAttrIntervalSeconds)->value.setReal(getAttrReal(kAttrParagraphClickEditDelay));
        CObject* timer = nullptr;
        CError* error = createChild(timer, getAttrString(kAttrIntervalTimerTag), CString(kEditboxTimerName),
                                    false, &attrs);
        // createChild can hand back an object together with an error. The timer is recorded and
        // listened to before the error is returned, so that a later release or dropEditDelayTimer
        // can still find it and remove it.
        if (timer) {
            editDelayTimer = timer;
            listenObject(timer->getFullName(), CString(kEventIntervalTick), CString(kEventEditboxTimer));
        }
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), error);
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMouseRelease), params));
    return nullptr;
}

// Announces the selection, closes any edit box, then tries the row's sub-list. A row that opens a
// sub-list is not a final choice, so the result target gets nothing. Otherwise the target may
// receive the index in an attribute, and a popup-result event may go to the object it redirects
// to.
CError* CTextView::deliverResult(int32_t s) {
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postEvent(CString(kEventSelectedParagraphChanged), false));
    closeEditBox();
    CObject* receiver = objectNamedBy(this, kAttrResultTarget);
    bool opened = false;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), openSubListPopup(s, opened));
    if (opened || !receiver) return nullptr;
    const CString& indexAttr = getAttrString(kAttrResultTargetIndexAttr);
    if (!indexAttr.isEmpty())
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), receiver->setAttributeInt(indexAttr, s, true));
    // The redirect takes two steps: this view's attribute gives the name of an attribute on the
    // receiver, and that one's text is the path of the object to notify. An empty name, an empty
    // path or a path that finds nothing ends the delivery without an error.
    const CString& redirectAttr = getAttrString(kAttrResultTargetRedirectAttr);
    if (redirectAttr.isEmpty()) return nullptr;
    const CString& path = attrText(receiver, redirectAttr);
    CObject* target = path.isEmpty() ? nullptr : findObject(path);
    if (!target) return nullptr;
    CEventParams params;
    CDynList* list = dynListSource.resolve();
    if (list) {
        // The item's own parameters are put in before the fixed ones below, so if an item uses the
        // same key as the list id, index, text or source popup, the fixed value wins.
        CTreeMap<CString, CString> extra;
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), list->getItemEventParams(listId, s, extra));
        for (auto& node : extra) params.findOrInsert(node.key)->value.setString(node.value);
    }
    params.findOrInsertC(kParamListId)->value.setInt(list ? listId : -1);
    params.findOrInsertC(kParamItemIndex)->value.setInt(s);
    // The text comes from the view's own items where the index is within them, and from the
    // wrapper's paragraph otherwise.
    const CString text = s >= 0 && s < items.size() ? *items[s] : wrapper->getParagraph(s).text;
    params.findOrInsertC(kParamText)->value.setString(text);
    params.findOrInsertC(kParamSourcePopup)
        ->value.setString(rootView ? rootView->getFullName() : emptyString);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), target->runEvent(CString(kEventPopupResult), &params));
    return nullptr;
}

// When right clicks select, the whole left-release path runs first, with its result delivery and
// delayed edit. One right click can thus run both the mouse-release command and the right-release
// command.
CError* CTextView::onMouseReleaseR(CEventParams* params) {
    if (getAttrBool(kAttrIsRightClickSelects))
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), onMouseRelease(params));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventMouseReleaseR), params));
    return nullptr;
}

// Selects the row under the pointer and opens its sub-list, but delivers no result, posts no
// selection event here and starts no edit. An unchanged selection does nothing, so a sub-list
// already open for the row is not toggled.
CError* CTextView::onAutoClick(CEventParams* params) {
    if (!wrapper) return nullptr;
    const int32_t before = wrapper->selectedParagraph;
    wrapper->clickParagraphAt(eventReal(params, kParamY));
    if (wrapper->selectedParagraph == before) return nullptr;
    bool opened = false;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), openSubListPopup(wrapper->selectedParagraph, opened));
    return nullptr;
}

// On return, opened tells deliverResult whether the row led to a further list. It stays false
// without a list source or a sub-list, and the row then counts as an ordinary result.
CError* CTextView::openSubListPopup(int32_t item, bool& opened) {
    opened = false;
    CDynList* list = dynListSource.resolve();
    if (!list) return nullptr;
    // The toggle without parameters runs before the sub-list is looked up, so it also happens for
    // rows that have none.
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventPopupToggle)));
    if (list->getSubListId(listId, item) == -1) return nullptr;
    opened = true;
    CEventParams params;
    params.findOrInsertC(kParamPopupTag)->value.setString(CString(kTagPopupList));
    params.findOrInsertC(kAttrIsLocalPopup)->value.setBool(true);
    params.findOrInsertC(kAttrIsPopupWindow)->value.setBool(false);
    params.findOrInsertC(kParamIsSameWidth)->value.setBool(false);
    params.findOrInsertC(kAttrOriginalOpener)->value.setString(CString(kParamOriginalOpenerRef));
    params.findOrInsertC(kParamPopupListParentId)->value.setInt(listId);
    params.findOrInsertC(kParamPopupListParentItem)->value.setInt(item);
    params.findOrInsertC(kParamPopupInnerBorder)->value.setString(CString(kSubListInnerBorder));
    params.findOrInsertC(kParamPopupRedirectAttr)->value.setString(CString(kAttrOriginalOpener));
    params.findOrInsertC(kParamPopupTextAlignment)->value.setString(CString(kTextAlignLeft));
    params.findOrInsertC(kParamShiftX)->value.setReal(kSubListShiftX);
    // The paragraph's top is in window pixels and the shift in user-interface units, hence the
    // division: a top of 90 at scale 1.5 gives 60, which lines the sub-list up with its row.
    params.findOrInsertC(kParamShiftY)->value.setReal(wrapper->getParagraph(item).startY / getTotalScale());
    params.findOrInsertC(kAttrWindowAlignment)->value.setString(CString(qel::kAlignRight));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventPopupToggle), &params));
    return nullptr;
}

// --- Removable rows -------------------------------------------------------------------------------------

CError* CTextView::removeHoveredParagraph(double x, double y) {
    CValueList* list = valueListSource.resolve();
    const int32_t i = hoveredParagraph();
    if (!list || i < 0 || !wrapper || !area) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getTextSize(&width, &height);
    // The scroll offset is a fraction of the text's height, so it would mean another place once
    // the text is shorter. It is turned into a distance here and back into a fraction after the
    // removal.
    const double offset = isScrollable ? area->value(kSlotOffsetY) : 0.0;
    const double scrolled = offset * height;
    CArray<CString*> values = list->getEntries();
    const int32_t selected = wrapper->selectedParagraph;
    wrapper->removeParagraph(i);
    // The old index would now name the row that moved up into the gap.
    wrapper->hoverParagraph = -1;
    if (i < values.size()) {
        // The values and the selection follow the removed row. With row 2 removed, a selection of
        // 4 becomes 3, a selection of 2 becomes -1, and a selection of 1 stays.
        values.removeAt(i);
        if (selected == i)
            wrapper->setSelectedParagraph(-1);
        else if (selected > i)
            wrapper->setSelectedParagraph(selected - 1);
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), list->setValues(values));
    // The height is measured again, as the new fraction refers to the shorter text. An offset of
    // 0.5 in a height of 1000 is 500; at height 900 it becomes about 0.556, unless 1 -
    // verticalRatio() is less, as with a ratio of 0.5, which caps it at 0.5.
    wrapper->getTextSize(&width, &height);
    // No text height (no font, no rows): the top.
    const double kept =
        height < 1.0 ? 0.0 : std::max(0.0, std::min(scrolled / height, 1.0 - verticalRatio()));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), setAttributeDouble(CString(kAttrOffsetY), kept, true));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postUpdateScroller());
    // The rows have moved under a pointer that has not, so its position is kept, with the box's
    // origin added, until the next real move clears it.
    pendingHoverX = x + area->totalBox.x;
    pendingHoverY = y + area->totalBox.y;
    return nullptr;
}

// --- Focus and keys ---------------------------------------------------------------------------------------

CError* CTextView::onFocus(CEventParams* params) {
    focused = true;
    // onBlur puts this text back if the edit is cancelled, so it must be taken before any key can
    // change the paragraph.
    savedTitle = wrapper ? wrapper->getParagraph(0).text : CString();
    // The view listens to the root view's cursor timer just while it has the focus; onBlur takes
    // the listener away again.
    if (CObject* timer = rootView ? rootView->findObject(CString(kCursorTimerPath)) : nullptr)
        listenObject(timer->getFullName(), CString(kEventIntervalTick), CString(kEventCursorTimer));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateLayout());
    // A text that takes the focus selected whole (a rename box as it opens, a field reached by Tab)
    // stays selected through the first click into it: the user's click on the item being renamed,
    // or into the box, does not drop the selection that typing is to replace.
    const bool selectAll = selectAllOnFocus || eventBool(params, kParamIsTab);
    if (wrapper) wrapper->beginEdit(selectAll, selectAll);
    CGlobalSettings* settings = globalSettings.resolve();
    if (virtualKeyboardAllowed && settings && settings->showVirtualKeyboard) {
        // The keyboard is not opened at this point: the request is noted and the area marked as
        // changed.
        keyboardRequested = true;
        // The keyboard's window takes the system focus: the "focus-lost" that follows must not end the edit.
        if (CWindowRenderer* window = getWindowRenderer()) window->guardFocusLost();
        markAreaChanged();
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventFocus), params));
    return nullptr;
}

CError* CTextView::onBlur() {
    CGlobalSettings* settings = globalSettings.resolve();
    // The same condition as in onFocus, so the popup is toggled for views that could have asked
    // for the keyboard.
    if (virtualKeyboardAllowed && settings && settings->showVirtualKeyboard)
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), runEvent(CString(kEventPopupToggle)));
    focused = false;
    if (wrapper) wrapper->hideCaret();
    if (CObject* timer = rootView ? rootView->findObject(CString(kCursorTimerPath)) : nullptr)
        unlistenObject(timer->getFullName(), CString(kEventIntervalTick));
    // Read before the blur command runs, so that nothing the command does to the wrapper can alter
    // whether this edit counts as cancelled.
    const bool cancelled = wrapper && wrapper->cancelled;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runCommand(CString(kEventBlur), nullptr));
    if (cancelled) {
        // The saved text goes back as it was: braces in it are text, not references.
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeLiteral(CString(kAttrTitle), savedTitle, true));
    } else {
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), onTextChanged());
    }
    // This is the answer an edit box gives its owner: openEditBox listens for it on the readout,
    // and the owner's onEditboxTextChanged takes it. It is sent after a cancel too, so that the
    // owner closes the box, but the owner then ignores the text.
    CEventParams params;
    params.findOrInsertC(kParamText)->value.setString(wrapper ? wrapper->getParagraph(0).text : CString());
    params.findOrInsertC(kParamParagraphIndex)->value.setInt(getAttrInt(kParamParagraphIndex));
    params.findOrInsertC(kParamIsCancelled)->value.setInt(cancelled ? 1 : 0);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(),
               postEvent(CString(kEventEditboxTextChanged), &params, false));
    return nullptr;
}

CError* CTextView::onKeyPress(CEventParams* params) {
    const bool isCtrl = eventBool(params, kParamIsCtrl);
    const bool isShift = eventBool(params, kParamIsShift);
    const int32_t keycode = eventInt(params, kParamKeyCode);
    // Return asks the window to move the key focus to no view. The text is not handed on here but
    // in onBlur.
    if (keycode == kKeyReturn && acceptEnter) {
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), requestKeyFocus(CString(), false));
        return nullptr;
    }
    // Tab with Ctrl held is not a move within the tab group and goes on to the wrapper like any
    // other key.
    if (keycode == kKeyTab && !isCtrl) {
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), focusNextInTabGroup(isShift));
        return nullptr;
    }
    if (!wrapper) return nullptr;
    const bool ended = wrapper->handleKey(keycode, isCtrl, isShift);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
    if (ended) {
        // onFocus may have set a guard so that opening the keyboard does not end the edit. This
        // time the edit is meant to end, so the guard has to go before the focus-lost event is
        // run.
        if (CWindowRenderer* window = getWindowRenderer()) window->clearFocusLostGuard();
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), runWindowEvent(kEventFocusLost, nullptr));
    }
    return nullptr;
}

// The focus is changed by the window, so this just sends it the request; an empty name asks for no
// view. The tab flag returns in onFocus, where it makes the text selected whole.
CError* CTextView::requestKeyFocus(const CString& viewName, bool isTab) {
    CEventParams params;
    params.findOrInsertC(qel::kParamKeyFocusView)->value.setString(viewName);
    params.findOrInsertC(kParamIsTab)->value.setInt(isTab ? 1 : 0);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runWindowEvent(kEventChangeKeyFocus, &params));
    return nullptr;
}

CError* CTextView::focusNextInTabGroup(bool backward) {
    // A temporary edit box is not itself a member of the tab group, so the search starts from the
    // view that opened it. Any other view stands for itself.
    auto* owner = dynamic_cast<CTextView*>(objectNamedBy(this, kAttrTempEditboxOwner));
    if (!owner) owner = this;
    if (owner->tabGroupListName.isEmpty() || !owner->rootView) return nullptr;
    auto* list = dynamic_cast<CValueList*>(owner->rootView->findObject(owner->tabGroupListName));
    if (!list) return nullptr;
    const CArray<CString*>& names = list->getEntries();
    const int32_t count = names.size();
    int32_t index = -1;
    for (int32_t k = 0; k < count && index < 0; ++k)
        if (*names[k] == owner->getFullName()) index = k;
    if (count < 2 || index < 0) return nullptr;
    const int32_t step = backward ? -1 : 1;
    CView* candidate = nullptr;
    // The bound ends the search when every member is hidden, disabled, missing or the view itself;
    // two rounds are more than enough to try each one.
    for (int32_t k = 0; k < 2 * count && !candidate; ++k) {
        // Adding count keeps the index from going negative on a backward step: from 0 in a group
        // of 4, (0 - 1 + 4) % 4 gives 3.
        index = (index + step + count) % count;
        auto* view = dynamic_cast<CView*>(findObject(*names[index]));
        if (!view || view == owner || view == this || !view->area || !view->area->isEffectivelyVisible ||
            isDisabledUp(view))
            continue;
        candidate = view;
    }
    if (!candidate) return nullptr;
    auto* text = dynamic_cast<CTextView*>(candidate);
    // A view edited through an edit box gets a request for that box rather than the focus, since
    // the typing happens in the box.
    if (text && (text->editOnDoubleClick || text->editOnSingleClick)) {
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), text->startParagraphEdit(0, true));
    } else {
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), requestKeyFocus(candidate->getFullName(), true));
    }
    return nullptr;
}

// --- Edit boxes -------------------------------------------------------------------------------------------

void CTextView::markAreaChanged() {
    if (!area || !area->solver) return;
    area->isForceBoxUpdate = 1;
    area->solver->addChangedArea(area);
}

// Asks for an edit box; openEditBox does the opening. With check set and a rename event named, the
// decision goes to the target of that event and no request is made here. A paragraph of -1 means
// the row selected when the box opens.
CError* CTextView::startParagraphEdit(int32_t paragraph, bool check) {
    const CString& renameEvent = getAttrString(kAttrEditboxCanRenameEvent);
    if (check && !renameEvent.isEmpty()) {
        if (CObject* target = objectNamedBy(this, kAttrEditboxCanRenameTarget))
            QEL_TRY_AS(kTextViewSourcePath, getFullName(), target->runEvent(renameEvent));
        return nullptr;
    }
    editParagraph = paragraph;
    editBoxRequested = true;
    noteEditBoxAsked(this, true);
    markAreaChanged();
    return nullptr;
}

// The pointer is cleared and the listener removed before the timer is released, so no later tick
// or call can reach it through this view. onEditboxTimer calls this from the timer's own tick.
void CTextView::dropEditDelayTimer() {
    if (CObject* timer = editDelayTimer) {
        editDelayTimer = nullptr;
        unlistenObject(timer->getFullName(), CString(kEventIntervalTick));
        timer->releaseChildBridged();
    }
}

CError* CTextView::onEditboxTimer() {
    dropEditDelayTimer();
    // The delayed edit names no row, so it applies to the selection at the time the box opens, not
    // to the row that was clicked.
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), startParagraphEdit(-1, true));
    return nullptr;
}

// Withdraws an edit that is waiting for its timer or has been requested but has no box yet. A box
// already open is left alone.
void CTextView::cancelLateEditBox() {
    dropEditDelayTimer();
    if (editBoxRequested && editBoxName.isEmpty()) closeEditBox();
}

void CTextView::closeEditBox() {
    if (CObject* box = editBoxName.isEmpty() ? nullptr : findObject(editBoxName)) {
        // The listener goes before the box does, so that an answer sent while the box is being
        // released does not come back as a text change.
        if (CObject* readout = box->findObject(CString(kEditBoxReadoutPath)))
            unlistenObject(readout->getFullName(), CString(kEventEditboxTextChanged));
        box->releaseChildBridged();
    }
    // The state is reset and the hidden event posted even when there was no box, which is how
    // cancelLateEditBox clears a bare request.
    editBoxName = CString();
    editedParagraph = -1;
    editBoxRequested = false;
    noteEditBoxAsked(this, false);
    invalidate();
    // There is no way to return an error from here, so a failed post is printed and dropped.
    CError::printAndDelete(postEvent(CString(kEventEditboxHidden), false));
}

// An open box answers with the row it now belongs to. A mere request answers with the row
// openEditBox would choose, by the same rule, and -1 means that nothing is being edited.
int32_t CTextView::paragraphBeingEdited() const {
    if (!editBoxName.isEmpty()) return editedParagraph;
    if (editBoxRequested)
        return editParagraph >= 0 ? editParagraph : (wrapper ? wrapper->selectedParagraph : -1);
    return -1;
}

// openEditBox leaves editBoxRequested set, so an open box and a request can hold at once and both
// rows have to follow.
void CTextView::moveParagraphEdit(int32_t paragraph) {
    if (!editBoxName.isEmpty()) editedParagraph = paragraph;
    if (editBoxRequested) editParagraph = paragraph;
}

CError* CTextView::onEditboxTextChanged(CEventParams* params) {
    if (pressed) suppressDelayedEdit = true; // answered by a press on this view: its release opens nothing

    // The box's paragraph as the list knows it now (moveParagraphEdit), not as it was when the box opened.
    const int32_t edited = editBoxName.isEmpty() ? -1 : editedParagraph;
    // Closing resets editedParagraph to -1, which is why the row was read beforehand.
    closeEditBox();
    if (eventBool(params, kParamIsCancelled) || !wrapper) return nullptr;
    CString text = paramString(params, kParamText);
    if (text.isEmpty()) text = getAttrString(kAttrEditboxEmptyValue);
    // Views that edit on a single or double click always edit paragraph 0. Otherwise the
    // remembered row comes before the one in the answer: if the box opened on row 5 and
    // moveParagraphEdit has since made it 4, the text goes to row 4 although the answer still says
    // 5.
    const int32_t index = editOnDoubleClick || editOnSingleClick ? 0
                          : edited >= 0                          ? edited
                                                                 : eventInt(params, kParamParagraphIndex);
    // The list may have shrunk while the box was open: an answer for a row it no longer has would
    // rename another row, so it is dropped.
    if (index < 0 || index >= wrapper->getParagraphCount()) return nullptr;
    // An unchanged text ends here, so no text-changed event goes out for an edit that altered
    // nothing.
    if (wrapper->getParagraph(index).text == text) return nullptr;
    wrapper->setParagraphText(index, text);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateContentSize());
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), onTextChanged());
    invalidate();
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postUpdateScroller());
    CEventParams out;
    out.findOrInsertC(kParamParagraphIndex)->value.setInt(index);
    QEL_TRY_AS(kTextViewSourcePath, getFullName(),
               postEvent(CString(kEventParagraphTextChanged), &out, false));
    return nullptr;
}

// --- Clipboard and caret
// ------------------------------------------------------------------------------------

CError* CTextView::onCopy() {
    // Copies the whole text, not the user's selection: everything is selected, copied, and the
    // selection then collapsed.
    if (!wrapper) return nullptr;
    wrapper->selectAll(false);
    wrapper->copy();
    wrapper->collapseSelection(true);
    return nullptr;
}

CError* CTextView::onPaste() {
    if (!wrapper) return nullptr;
    // Paste replaces the whole text: the edit begins with everything selected, so deleting the
    // selection empties it before the clipboard goes in. The caret is hidden afterwards, as this
    // path does not take the key focus.
    wrapper->beginEdit(true, true);
    wrapper->deleteSelection(true);
    wrapper->paste();
    wrapper->hideCaret();
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), onTextChanged());
    return nullptr;
}

CError* CTextView::onCursorTimer() {
    if (wrapper) wrapper->blinkCaret();
    return nullptr;
}

} // namespace qel
