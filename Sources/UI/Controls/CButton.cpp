/*
 * Turns pointer, key, wheel, focus and popup events into view states, document commands and popup
 * results for a clickable frame. init reads the document's flags and binds the item list, shared
 * attribute and activity parameter that the later handlers rely on. The active flag can change
 * from the attribute or from the parameter; both ways end in setActive, which returns at once when
 * nothing changes. The pressed field is shared by the left and right button handlers and decides
 * the pushed look and the shadow. In picture mode a single image, placed when the area is updated,
 * replaces the frame's own drawing.
 */
#include "UI/Controls/CButton.h"

#include "Core/Numeric.h"
#include "UI/CDynListValueList.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/EventParams.h"

namespace qel {

namespace {

// An attribute value read as a boolean; false when it does not convert.
bool boolOrFalse(const CAttrValue* value) {
    // A null value leaves ok false, and a failed conversion is meant to do the same, so in both
    // cases the final test discards whatever result holds.
    bool ok = false;
    const bool result = value ? value->getBool(&ok) : false;
    return ok && result;
}

// "center" 0, the end word 1, anything else -1.
int32_t alignmentOf(const CString& text, const char* endWord) {
    if (text == CString(CButton::kTextAlignCenter)) return 0;
    if (text == CString(endWord)) return 1;
    return -1;
}

} // namespace

CButton::~CButton() = default;

// The base class binds its own names first. An attribute needs a binding here before a write to it
// can reach one of this class's handlers; flags such as the checkbox, inverse and wheel ones have
// none here and are copied into fields by init.
void CButton::initClassInfo(CClassInfo* info) {
    CFrame::initClassInfo(info);
    info->bindAttribute(kAttrImageSetIndex, &attrImageSetIndex_binding);
    info->bindAttribute(kAttrIsActive, &attrIsActive_binding);
    info->bindAttribute(kAttrIsItemListEmpty, &attrIsItemListEmpty_binding);
    info->bindAttribute(kAttrIsTempPushed, &attrIsTempPushed_binding);
    info->bindAttribute(kAttrSelectedItem, &attrSelectedItem_binding);
    info->bindAttribute(kAttrTitle, &attrTitle_binding);
    info->bindAttribute(kAttrUiStyleShadowHidden, &attrUiStyleShadowHidden_binding);
    info->bindEvent(kEventItemListUpdated, &onItemListUpdated_binding);
    info->bindEvent(kEventPopupToggleCheckPress, &onPopupToggleCheckPress_binding);
    info->bindEvent(kEventPopupToggleCheckRelease, &onPopupToggleCheckRelease_binding);
    info->bindEvent(kEventSharedAttrToggle, &onSharedAttrToggle_binding);
}

CError* CButton::init() {
    QEL_TRY_IN(getFullName(), CFrame::init());
    // Keys drive a button: it takes the key focus, unless its document says otherwise.
    isKeyboardControl = true;
    // The attribute is written only when the document has not set it, so a document that turns
    // focus off keeps its choice.
    if (!findAttr(CString(kAttrIsFocusable)))
        QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsFocusable), 1, false));
    sharedAttribute.init(this, CString(), CString(), nullptr, CString(kAttrSharedAttribute));
    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    globalSettings.required = true;
    // The index may be negative when there is no such parameter; activityParam turns that into
    // null, and each user of the parameter tests for it.
    activityIndex = registerUIParam(CString(kPathActivityParam), false);
    wheelDisabled = getAttrBool(kAttrIsMouseWheelDisabled);
    picture = getAttrBool(kAttrIsPicture);
    xButtonAllowed = getAttrBool(kAttrIsXButtonAllowed);
    if (picture) {
        // Both axes share one helper and differ only in the end word, so a missing or other word
        // gives -1 on either axis. The results matter only in picture mode, where
        // handleViewAreaUpdate passes them on.
        picAlignH = alignmentOf(getAttrString(kAttrPicAlignmentH), kTextAlignRight);
        picAlignV = alignmentOf(getAttrString(kAttrPicAlignmentV), kTextAlignBottom);
    }
    inverse = getAttrBool(kAttrIsInverse);
    checkbox = getAttrBool(kAttrIsCheckbox);
    rightClickAllowed = getAttrBool(kAttrIsRightClickAllowed);
    QEL_TRY_IN(getFullName(), CDynListValueList::bindTarget(this, itemList, CString(kAttrItemList),
                                                            CString(kEventItemListUpdated), false));
    // This has to follow bindTarget, because the state is worked out from the list that itemList
    // resolves to.
    QEL_TRY_IN(getFullName(), updateItemListState());
    // An inverse button that starts inactive shows its active look from its first frame (the view-state
    // children that initChilds applies).
    if (active != inverse) {
        createStateData();
        QEL_TRY_IN(getFullName(), setState(CString(kStateActive), true));
    }
    return nullptr;
}

// --- States ------------------------------------------------------------------------------------------

CUIParam* CButton::activityParam() const {
    return activityIndex < 0 ? nullptr : getSlotParam(activityIndex);
}

// Counts by filling a temporary array on each call, so the result follows the list's current
// content. Zero means either no list or an empty one; callers that must tell these apart resolve
// itemList themselves.
int32_t CButton::itemCount() {
    CDynListObject* list = itemList.resolve();
    if (!list) return 0;
    CArray<CString*> items;
    list->fillList(0, items);
    return items.size();
}

bool CButton::isDisabledHere() const {
    return isDisabledUp(this);
}

// Derives two attributes from the list and the title. A list is empty with no items or with a
// single placeholder item; without any list listEmpty stays false, so a plain button is not
// disabled for lack of items. For example, one placeholder item sets both attributes to 1, while a
// placeholder title on a button without a list sets only the undefined one. Handlers for the
// title, the selected item and list updates all come back here.
CError* CButton::updateItemListState() {
    bool listEmpty = false;
    if (CDynListObject* list = itemList.resolve()) {
        const int32_t count = itemCount();
        if (count == 0)
            listEmpty = true;
        else if (count == 1)
            listEmpty = list->getItemText(0, 0) == CString(kTextPlaceholder);
    }
    const CString& title = getAttrString(kAttrTitle);
    const bool undefined =
        title == CString(kTextPlaceholder) || title == CString(kTextUndefinedTitle) || listEmpty;
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsValueUndefined), undefined ? 1 : 0, true));
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsItemListEmpty), listEmpty ? 1 : 0, true));
    return nullptr;
}

// The request can only be tightened: an empty item list or an activity parameter that reports
// itself inactive disables the button even when requested is false. Enabling therefore succeeds
// only when all three agree.
CError* CButton::setDisabled(bool requested) {
    bool disabled = requested || getAttrBool(kAttrIsItemListEmpty);
    if (CUIParam* param = activityParam())
        if (!param->updateActive()) disabled = true;
    QEL_TRY_IN(getFullName(), CFrame::setDisabled(disabled));
    return nullptr;
}

CError* CButton::updateDisabled(bool requested) {
    QEL_TRY_IN(getFullName(), setDisabled(requested));
    return nullptr;
}

CError* CButton::setActive(bool newActive, bool writeBack) {
    // This test also ends the round trip between attribute and parameter: a change notice for a
    // value already taken over does nothing.
    if (newActive == active) return nullptr;
    // The field changes before anything else, since updateShadow reads it and a notice caused by
    // the parameter write below must find the new value.
    active = newActive;
    QEL_TRY_IN(getFullName(), updateShadow(pressed));
    if (writeBack) {
        if (CUIParam* param = activityParam()) {
            TValueRecord value;
            value.v[0] = active ? 1.0 : 0.0;
            // The write is enclosed in beginEdit and endEdit, so the toggle forms one complete
            // edit of the parameter.
            param->beginEdit(0, 0xFFFFFFFFu, nullptr, false);
            param->setRealValue(0, -1, value);
            param->endEdit(false);
        }
    }
    // The document's "is-active" is handled before the view-state children declare their states: the
    // state is kept for them (initChilds applies it), not dropped.
    createStateData();
    // The look is active when exactly one of the two flags is set. With inverse true, active false
    // sets the state and active true removes it; with inverse false the state follows active.
    if (active != inverse)
        QEL_TRY_IN(getFullName(), setState(CString(kStateActive), false));
    else
        QEL_TRY_IN(getFullName(), unsetState(CString(kStateActive), false));
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventStateChanged), false));
    return nullptr;
}

// Any of three causes hides the shadow: the style attribute, a press, or being active without
// being a checkbox. An active checkbox that is not pressed keeps its shadow, while an active plain
// button loses it. The press comes as an argument because the hover handlers pass a look that
// differs from the pressed field.
CError* CButton::updateShadow(bool pressedNow) {
    const bool hidden = getAttrBool(kAttrUiStyleShadowHidden) || pressedNow || (active && !checkbox);
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsShadowHidden), hidden ? 1 : 0, true));
    return nullptr;
}

// Does nothing here and reports success; showPushed and the hover handlers call it whenever the
// pushed look changes.
CError* CButton::updatePushedLook(bool) {
    return nullptr;
}

CError* CButton::onUIParamEntryChange(const TEntryChange& change) {
    if (change.slot != activityIndex || !change.param) return nullptr;
    // The value is rounded before the test, so 0.2 counts as inactive and 0.8 as active; any other
    // nonzero whole number is active too.
    const bool nowActive = roundToInt64(change.param->getValue(0, -1).v[0]) != 0;
    if (nowActive == active) return nullptr;
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsActive), nowActive ? 1 : 0, false));
    // Passing false for writeBack keeps a value that came from the parameter from being written to
    // it again.
    QEL_TRY_IN(getFullName(), setActive(nowActive, false));
    return nullptr;
}

// --- Attribute handlers ------------------------------------------------------------------------------

CError* CButton::attrImageSetIndex(CAttrValue* value) {
    bool ok = false;
    const int32_t index = value->getInt(&ok);
    // A value that does not convert selects image 0 rather than keeping the previous index.
    imageIndex = ok ? index : 0;
    if (picture) invalidate();
    return nullptr;
}

CError* CButton::attrIsActive(CAttrValue* value) {
    // A change made through the attribute is also written to the activity parameter, and a value
    // that does not convert means inactive.
    QEL_TRY_IN(getFullName(), setActive(boolOrFalse(value), true));
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue*) {
    // The document's own disabled attribute is passed as the request, so a list that gains items
    // does not enable a button the document has disabled.
    QEL_TRY_IN(getFullName(), updateDisabled(getAttrBool(kAttrIsDisabled)));
    return nullptr;
}

CError* CButton::attrIsTempPushed(CAttrValue* value) {
    const bool now = boolOrFalse(value);
    // This flag is separate from pressed: it switches only its own view state and leaves the
    // shadow alone.
    if (now == tempPushed) return nullptr;
    tempPushed = now;
    if (now)
        QEL_TRY_IN(getFullName(), setState(CString(kStateTempPushed), false));
    else
        QEL_TRY_IN(getFullName(), unsetState(CString(kStateTempPushed), false));
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateItemListState());
    return nullptr;
}

CError* CButton::attrTitle(CAttrValue*) {
    QEL_TRY_IN(getFullName(), updateItemListState());
    return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue*) {
    // The current press is passed along, so changing the style during a press does not bring the
    // shadow back.
    QEL_TRY_IN(getFullName(), updateShadow(pressed));
    return nullptr;
}

CError* CButton::onItemListUpdated() {
    QEL_TRY_IN(getFullName(), updateItemListState());
    return nullptr;
}

// --- Pointer input -----------------------------------------------------------------------------------

CError* CButton::showPushed(bool pushed) {
    // Brings the pushed state, the look hook and the shadow to the same value. It does not touch
    // the pressed field, which callers set beforehand.
    if (pushed)
        QEL_TRY_IN(getFullName(), setState(CString(kStatePushed), false));
    else
        QEL_TRY_IN(getFullName(), unsetState(CString(kStatePushed), false));
    QEL_TRY_IN(getFullName(), updatePushedLook(pushed));
    QEL_TRY_IN(getFullName(), updateShadow(pushed));
    return nullptr;
}

CError* CButton::onMousePress(CEventParams*) {
    pressed = true;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePress), nullptr));
    // The command may have ended the press, as onPopupToggle does when a popup opens. Without this
    // second test the button would be shown pushed again after that reset.
    if (pressed) QEL_TRY_IN(getFullName(), showPushed(true));
    return nullptr;
}

CError* CButton::onMousePressR(CEventParams*) {
    // The right button's press, release and cancel handlers share this test, so a right click that
    // is not allowed can neither set pressed nor clear a press made with the left button.
    if (!rightClickAllowed) return nullptr;
    pressed = true;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePressR), nullptr));
    if (pressed) QEL_TRY_IN(getFullName(), showPushed(true));
    return nullptr;
}

CError* CButton::onMouseRelease(CEventParams*) {
    // Cleared before the command runs, so that a setActive call made by the command works out the
    // shadow for a released button.
    pressed = false;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseRelease), nullptr));
    QEL_TRY_IN(getFullName(), showPushed(false));
    return nullptr;
}

CError* CButton::onMouseReleaseR(CEventParams*) {
    if (!rightClickAllowed) return nullptr;
    pressed = false;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseReleaseR), nullptr));
    QEL_TRY_IN(getFullName(), showPushed(false));
    return nullptr;
}

CError* CButton::onMouseCancel() {
    pressed = false;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseCancel), nullptr));
    QEL_TRY_IN(getFullName(), showPushed(false));
    return nullptr;
}

CError* CButton::onMouseCancelR() {
    if (!rightClickAllowed) return nullptr;
    pressed = false;
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseCancelR), nullptr));
    QEL_TRY_IN(getFullName(), showPushed(false));
    return nullptr;
}

CError* CButton::onMouseEnterTop() {
    if (isDisabledHere()) return nullptr;
    // A press outlives the pointer leaving the button, since only release, cancel or an opening
    // popup clears it. Coming back while still pressed restores the pushed look, with its own
    // state instead of the plain hover one.
    if (pressed) {
        QEL_TRY_IN(getFullName(), setState(CString(kStateHoverPushed), false));
        QEL_TRY_IN(getFullName(), updatePushedLook(true));
        QEL_TRY_IN(getFullName(), updateShadow(true));
    } else {
        QEL_TRY_IN(getFullName(), setState(CString(kStateHover), false));
    }
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseEnter), nullptr));
    return nullptr;
}

CError* CButton::onMouseExitTop() {
    if (isDisabledHere()) return nullptr;
    // Leaving during a press gives the shadow back but keeps pressed set, so a later return can
    // show the pushed look again.
    if (pressed) {
        QEL_TRY_IN(getFullName(), unsetState(CString(kStateHoverPushed), false));
        QEL_TRY_IN(getFullName(), updatePushedLook(false));
        QEL_TRY_IN(getFullName(), updateShadow(false));
    } else {
        QEL_TRY_IN(getFullName(), unsetState(CString(kStateHover), false));
    }
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseExit), nullptr));
    return nullptr;
}

CError* CButton::onMouseWheel(CEventParams* params) {
    if (wheelDisabled) return nullptr;
    CGlobalSettings* settings = globalSettings.resolve();
    // Stepping with the wheel is a user setting; without the settings object the wheel does
    // nothing.
    if (!settings || !settings->isMouseWheelOnLists) return nullptr;
    bool ok = false;
    const auto* node = params ? params->findC(kParamDelta) : nullptr;
    const double delta = node ? node->value.getReal(&ok) : 0.0;
    CEventParams notch;
    // Only the sign of the delta counts: -1 and -3 both make a single step to the next item, and a
    // positive delta steps to the previous one. Posing as an extra mouse button lets wheel, arrow
    // keys and real buttons share one path.
    notch.findOrInsertC(kParamXButton)->value.setInt(ok && delta < 0.0 ? kXButtonNext : kXButtonPrevious);
    QEL_TRY_IN(getFullName(), onMouseXbuttonRelease(&notch));
    return nullptr;
}

CError* CButton::onKeyPress(CEventParams* params) {
    // The base class sees the key even when the button is disabled; only the reactions below are
    // held back.
    QEL_TRY_IN(getFullName(), CFrame::onKeyPress(params));
    if (isDisabledHere()) return nullptr;
    const int32_t code = eventInt(params, kParamKeyCode);
    if (code == kKeyCodeReturn || code == ' ') {
        // A click in the middle of the button, as the pointer would make it.
        CEventParams click;
        // Without an area the click lands at 0, 0; a box of 200 x 40 gives 100, 20.
        const double w = area ? area->totalBox.width : 0.0, h = area ? area->totalBox.height : 0.0;
        click.findOrInsertC(kParamX)->value.setReal(w * 0.5);
        click.findOrInsertC(kParamY)->value.setReal(h * 0.5);
        QEL_TRY_IN(getFullName(), onMousePress(&click));
        QEL_TRY_IN(getFullName(), onMouseRelease(&click));
        return nullptr;
    }
    if (code == kKeyCodeUp || code == kKeyCodeDown) {
        CEventParams notch;
        notch.findOrInsertC(kParamXButton)
            ->value.setInt(code == kKeyCodeDown ? kXButtonNext : kXButtonPrevious);
        // The arrow keys pass through the same conditions as the wheel path, so a button with its
        // wheel disabled ignores them as well.
        QEL_TRY_IN(getFullName(), onMouseXbuttonRelease(&notch));
    }
    return nullptr;
}

CError* CButton::onFocus(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CFrame::onFocus(params));
    // Only focus gained with the tab key shows the hover look. tabFocused remembers that, so
    // onBlur removes the state only if it was set here; onBlur does not ask whether the button is
    // disabled, so one disabled while focused still loses the look.
    if (!eventBool(params, kParamIsTab) || isDisabledHere()) return nullptr;
    tabFocused = true;
    QEL_TRY_IN(getFullName(), setState(CString(kStateHover), false));
    return nullptr;
}

CError* CButton::onBlur() {
    QEL_TRY_IN(getFullName(), CFrame::onBlur());
    if (!tabFocused) return nullptr;
    tabFocused = false;
    QEL_TRY_IN(getFullName(), unsetState(CString(kStateHover), false));
    return nullptr;
}

CError* CButton::onMouseXbuttonRelease(CEventParams* params) {
    if (wheelDisabled) return nullptr;
    // The command runs before the xButtonAllowed test, so the document can react to the button
    // even where the item is not stepped.
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseXbuttonRelease), params));
    if (!xButtonAllowed) return nullptr;
    int32_t xbutton = 0;
    readEventInt(params, kParamXButton, xbutton);
    if (xbutton == kXButtonPrevious)
        QEL_TRY_IN(getFullName(), selectNextItem(-1, true));
    else if (xbutton == kXButtonNext)
        QEL_TRY_IN(getFullName(), selectNextItem(1, true));
    return nullptr;
}

// --- Lists and popups --------------------------------------------------------------------------------

CError* CButton::selectNextItem(int32_t step, bool combine) {
    // Walks from the selected item in the direction of step, wrapping at both ends and skipping
    // disabled or unselectable items. With four items and item 3 selected, step 1 gives 4, which
    // wraps to 0; if item 0 is disabled the walk goes on to 1. The choice is only announced as a
    // popup result; the selected item attribute is not written here.
    CDynListObject* list = itemList.resolve();
    if (!list) return nullptr;
    const int32_t start = getAttrInt(kAttrSelectedItem);
    int32_t cursor = start;
    // One try per item limits the walk to a single lap, so a list with nothing selectable ends the
    // loop.
    int32_t tries = itemCount();
    bool found = false;
    CString text;
    while (tries > 0) {
        cursor += step;
        // The count is read again on each turn, so the wrap uses the list's present length.
        const int32_t count = itemCount();
        if (cursor < 0) cursor = count - 1;
        if (cursor >= count) cursor = 0;
        text = list->getItemText(0, cursor);
        if (list->isItemDisabled(0, cursor) || !isSelectableItemText(text)) {
            --tries;
            continue;
        }
        found = true;
        break;
    }
    // After a full lap the walk is back at its start; the item already selected is not reported as
    // a new choice.
    if (!found || cursor == start) return nullptr;
    CEventParams result;
    result.findOrInsertC(kParamCombineChanges)->value.setInt(combine ? 1 : 0);
    result.findOrInsertC(kParamIndex)->value.setInt(cursor);
    result.findOrInsertC(kParamText)->value.setString(text);
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventPopupResult), &result));
    return nullptr;
}

CError* CButton::onPopupToggleCheckPress(CEventParams* params) {
    // Press and release divide the lists between them: up to kMaxClickCycledItems items the
    // release steps through them, and a longer list, or no list at all, asks for the popup on
    // press.
    if (itemList.resolve() && itemCount() <= kMaxClickCycledItems) return nullptr;
    // When popupPath already leads to an object the press does not ask for another toggle.
    if (popupPath && !popupPath->isEmpty() && findObject(*popupPath)) return nullptr;
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventPopupToggle), params));
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease() {
    CDynListObject* list = itemList.resolve();
    if (!list) return nullptr;
    const int32_t count = itemCount();
    // An empty list has no item to choose: its item 0 would read as "" and pass as selectable.
    if (count == 0 || count > kMaxClickCycledItems) return nullptr;
    const int32_t selected = getAttrInt(kAttrSelectedItem);
    // Steps forward and wraps: with three items, 0 goes to 1 and 2 goes back to 0. Unlike
    // selectNextItem it tries just this one item, so an unselectable one ends the click without a
    // result.
    const int32_t next = selected + 1 < count ? selected + 1 : 0;
    if (!isSelectableItemText(list->getItemText(0, next))) return nullptr;
    CEventParams result;
    result.findOrInsertC(kParamIndex)->value.setInt(next);
    QEL_TRY_IN(getFullName(), runEvent(CString(kEventPopupResult), &result));
    return nullptr;
}

CError* CButton::onPopupToggle(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CFrame::onPopupToggle(params));
    // The base class has handled the toggle by now, so these fields tell whether a popup is open;
    // if not, the active state is left alone.
    if (!popupPath || !isPopupOpen) return nullptr;
    // The button counts as active while its popup is open, and onPopupClosed takes that back.
    // Writing the attribute rather than calling setActive keeps attribute and field in step.
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrIsActive), CString(kTextTrue), true));
    // Ends the press that opened the popup, so onMousePress does not show the button pushed once
    // its command returns.
    pressed = false;
    QEL_TRY_IN(getFullName(), showPushed(false));
    return nullptr;
}

CError* CButton::onPopupClosed() {
    QEL_TRY_IN(getFullName(), CFrame::onPopupClosed());
    QEL_TRY_IN(getFullName(), setAttribute(CString(kAttrIsActive), CString(kTextFalse), true));
    return nullptr;
}

CError* CButton::onSharedAttrToggle() {
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (!shared) return nullptr;
    // The shared object names the attribute that holds its value. An empty name, a missing
    // attribute or a value that is not boolean reads as false, so the toggle then writes
    // kTextTrue.
    const CString& name = shared->getAttrString(kAttrSharedAttributeName);
    const CAttrValue* value = name.isEmpty() ? nullptr : shared->findAttr(name);
    const bool now = boolOrFalse(value);
    QEL_TRY_IN(getFullName(), shared->setValue(CString(now ? kTextFalse : kTextTrue)));
    return nullptr;
}

// --- Picture mode ------------------------------------------------------------------------------------

CError* CButton::onViewAreaAttach() {
    if (!picture) return CFrame::onViewAreaAttach();
    double width = 0.0, height = 0.0;
    // In picture mode the image's own size becomes the compact size, in place of what the base
    // class does on attaching.
    getImageItemSize(imageIndex, true, false, &width, &height);
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactWidth), width, true));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactHeight), height, true));
    return nullptr;
}

CError* CButton::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CFrame::handleViewAreaUpdate(total, clip));
    // The image position depends on the view's area, so it is worked out after the base class has
    // taken the new rectangles, and again on every later update.
    if (picture) getAlignedImageCoords(imageIndex, true, picAlignH, picAlignV, 1, &pictureX, &pictureY);
    return nullptr;
}

bool CButton::prepareDraw() {
    if (!picture) return CFrame::prepareDraw();
    // The layer is made ready here, before drawing, because draw is called with one tile at a time
    // and only passes the layers on.
    addImageLayer(pictureLayers, imageIndex, true, false, nullptr, 1.0);
    return true;
}

void CButton::draw(CWindowTile& tile) {
    if (!picture) {
        CFrame::draw(tile);
        return;
    }
    // Uses the layers from prepareDraw and the position from handleViewAreaUpdate, so both must
    // have run before a picture is drawn.
    drawLayers(tile, pictureLayers, pictureX, pictureY, 1, false, false);
}

} // namespace qel
