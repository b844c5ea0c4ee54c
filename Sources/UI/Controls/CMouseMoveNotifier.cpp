/*
 * Relays mouse events from one view to up to two others. init fills the shared state: the name
 * table, the parent pointer and the target reference. Each mouse handler then hands forward its
 * slot, its own event name and its parameters, or null where it has none, so the delivery rules
 * sit in forward alone. Errors travel back through the handler to whoever raised the event.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

namespace {
// Slots of eventNames, in the order of kAttrEventNames.
enum : int32_t {
    // The values run from 0 (kSlotCancel) to 14 (kSlotXbuttonRelease) and index both
    // kAttrEventNames and eventNames. Inserting or moving a slot needs the same change in the
    // attribute table, or an event goes out under another event's name.
    kSlotCancel,
    kSlotCancelR,
    kSlotEnter,
    kSlotEnterTop,
    kSlotExit,
    kSlotExitTop,
    kSlotMove,
    kSlotPress,
    kSlotPressR,
    kSlotRelease,
    kSlotReleaseR,
    kSlotTopExit,
    kSlotWheel,
    kSlotXbuttonPress,
    kSlotXbuttonRelease,
};
} // namespace

CError* CMouseMoveNotifier::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    for (int32_t k = 0; k < kEventNameCount; ++k) eventNames[k] = getAttrString(kAttrEventNames[k]);
    // Read once here: a later change of the attribute does not alter who is notified.
    parentToNotify = getAttrBool(kAttrIsSendToParent) ? parentCView : nullptr;
    targetView.init(this, CString(), CString(), nullptr, CString(kAttrTargetView));
    return nullptr;
}

// A null params selects the runEvent overload without parameters, for the parent and the target
// alike.
CError* CMouseMoveNotifier::forward(int32_t slot, const char* event, CEventParams* params) {
    if (parentToNotify) {
        // The parent gets the event's own name, so this step does not depend on whether a
        // forwarded name is configured.
        const CString name(event);
        QEL_TRY_IN(getFullName(),
                   params ? parentToNotify->runEvent(name, params) : parentToNotify->runEvent(name));
    }
    const CString& forwarded = eventNames[slot];
    // Tested after the parent step: an empty name ends the target's share and leaves the parent's
    // delivery done.
    if (forwarded.isEmpty()) return nullptr;
    if (CView* target = targetView.resolve())
        QEL_TRY_IN(getFullName(), params ? target->runEvent(forwarded, params) : target->runEvent(forwarded));
    return nullptr;
}

// Cancel, enter and exit events carry no parameters, hence the null.
CError* CMouseMoveNotifier::onMouseCancel() {
    QEL_TRY_IN(getFullName(), forward(kSlotCancel, kEventMouseCancel, nullptr));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseCancelR() {
    QEL_TRY_IN(getFullName(), forward(kSlotCancelR, kEventMouseCancelR, nullptr));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseEnter() {
    QEL_TRY_IN(getFullName(), forward(kSlotEnter, kEventMouseEnter, nullptr));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseEnterTop() {
    QEL_TRY_IN(getFullName(), forward(kSlotEnterTop, kEventMouseEnterTop, nullptr));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseExit() {
    QEL_TRY_IN(getFullName(), forward(kSlotExit, kEventMouseExit, nullptr));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseExitTop() {
    QEL_TRY_IN(getFullName(), forward(kSlotExitTop, kEventMouseExitTop, nullptr));
    return nullptr;
}
// This slot is 11, between kSlotReleaseR and kSlotWheel, although the handler stands beside the
// other exit handlers.
CError* CMouseMoveNotifier::onMouseTopExit() {
    QEL_TRY_IN(getFullName(), forward(kSlotTopExit, kEventMouseTopExit, nullptr));
    return nullptr;
}
// From here on the handlers pass the received params pointer straight on, so parent and target
// work on the same object, one after the other.
CError* CMouseMoveNotifier::onMouseMove(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotMove, kEventMouseMove, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotPress, kEventMousePress, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMousePressR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotPressR, kEventMousePressR, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotRelease, kEventMouseRelease, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseReleaseR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotReleaseR, kEventMouseReleaseR, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseWheel(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotWheel, kEventMouseWheel, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseXbuttonPress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotXbuttonPress, kEventMouseXbuttonPress, params));
    return nullptr;
}
CError* CMouseMoveNotifier::onMouseXbuttonRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), forward(kSlotXbuttonRelease, kEventMouseXbuttonRelease, params));
    return nullptr;
}

CObject* CMouseMoveNotifier::create() {
    return createZeroFilled<CMouseMoveNotifier>();
}

} // namespace qel
