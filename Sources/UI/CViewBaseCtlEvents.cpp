/*
 * Gives a view its default answers to input events. initClassInfo ties event names to handlers,
 * and init copies the flag attributes into plain members once the state layer has started. The
 * press, release, move, cancel, enter and exit handlers pass the event on to the view's commands
 * through runCommand, and enter and exit also switch the hover state; the remaining events end in
 * handlers that do nothing. Errors travel back as CError pointers, with nullptr for success.
 */
#include "UI/CViewBaseCtlEvents.h"

namespace qel {

void CViewBaseCtlEvents::initClassInfo(CClassInfo* info) {
    CViewBaseState::initClassInfo(info);
    // Of the five flags that init reads, this is the one with a handler here; the other four
    // members keep the values init gave them unless other code writes them.
    info->bindAttribute(kAttrIsClickThrough, &attrIsClickThrough_binding);
    info->bindEvent(kEventBlur, &onBlur_binding);
    info->bindEvent(kEventFocus, &onFocus_binding);
    info->bindEvent(kEventKeyPress, &onKeyPress_binding);
    info->bindEvent(kEventKeyRelease, &onKeyRelease_binding);
    info->bindEvent(kEventMouseCancel, &onMouseCancel_binding);
    info->bindEvent(kEventMouseCancelR, &onMouseCancelR_binding);
    info->bindEvent(kEventMouseEnter, &onMouseEnter_binding);
    info->bindEvent(kEventMouseEnterTop, &onMouseEnterTop_binding);
    info->bindEvent(kEventMouseExit, &onMouseExit_binding);
    info->bindEvent(kEventMouseExitTop, &onMouseExitTop_binding);
    info->bindEvent(kEventMouseTopExit, &onMouseTopExit_binding);
    info->bindEvent(kEventMouseMove, &onMouseMove_binding);
    info->bindEvent(kEventMousePress, &onMousePress_binding);
    info->bindEvent(kEventMousePressR, &onMousePressR_binding);
    info->bindEvent(kEventMouseRelease, &onMouseRelease_binding);
    info->bindEvent(kEventMouseReleaseR, &onMouseReleaseR_binding);
    info->bindEvent(kEventMouseWheel, &onMouseWheel_binding);
    info->bindEvent(kEventMouseXbuttonPress, &onMouseXbuttonPress_binding);
    info->bindEvent(kEventMouseXbuttonRelease, &onMouseXbuttonRelease_binding);
}

CError* CViewBaseCtlEvents::init() {
    // The base must be up before the attributes are read. If it fails, the five members are left
    // as they were.
    QEL_TRY_IN(getFullName(), CViewBaseState::init());
    isClickThrough = getAttrBool(kAttrIsClickThrough);
    isFocusable = getAttrBool(kAttrIsFocusable);
    isIntercepting = getAttrBool(kAttrIsIntercepting);
    isInterceptingAllowChilds = getAttrBool(kAttrIsInterceptingAllowChilds);
    isInterceptingHoverOther = getAttrBool(kAttrIsInterceptingHoverOther);
    return nullptr;
}

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue* value) {
    // Writes the same member that init fills, so readers have one current value to look at.
    isClickThrough = value->getBool();
    return nullptr;
}

// This and the empty handlers below accept the event and report success, so a view with no use for
// it raises no error.
CError* CViewBaseCtlEvents::onBlur() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onFocus(CEventParams*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyPress(CEventParams*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyRelease(CEventParams*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseEnterTop() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseExitTop() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseTopExit() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseWheel(CEventParams*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXbuttonPress(CEventParams*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CEventParams*) {
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseCancel() {
    // The event has no parameters, so the commands get nullptr in their place.
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseCancel), nullptr));
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseCancelR() {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseCancelR), nullptr));
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseEnter() {
    // A failing command returns here, so the hover state is not entered.
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseEnter), nullptr));
    QEL_TRY_IN(getFullName(), setState(CString(kStateHover), false));
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseExit() {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseExit), nullptr));
    // Reached only when the commands succeeded; after an error the state is left as it was.
    QEL_TRY_IN(getFullName(), unsetState(CString(kStateHover), false));
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseMove(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseMove), params));
    return nullptr;
}
CError* CViewBaseCtlEvents::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePress), params));
    return nullptr;
}
CError* CViewBaseCtlEvents::onMousePressR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePressR), params));
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseRelease), params));
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseReleaseR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseReleaseR), params));
    return nullptr;
}

CError* CViewBaseCtlEvents::releaseKeyFocus() {
    // Without a root view, or without an object under that path, there is nothing to notify, and
    // the call counts as success.
    CObject* window = rootView ? findObject(rootView->getAttrString(kAttrWindow)) : nullptr;
    if (!window) return nullptr;
    QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventFocusLost)));
    return nullptr;
}

} // namespace qel
