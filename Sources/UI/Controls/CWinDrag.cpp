/*
 * Moves a window with the mouse through three handlers that share one drag record. The press fills
 * the record, each move places the window from it, and the release closes it. All three rely on
 * the flag and window reference that init prepares.
 */
#include "UI/Controls/CWinDrag.h"

#include "UI/CHIDInfo.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/ControlCreation.h"

namespace qel {

CError* CWinDrag::init() {
    QEL_TRY_IN(getFullName(), CFrame::init());
    // A view without a root acts as its own root and supplies both attributes.
    CView* root = rootCView ? rootCView : this;
    dragTarget.init(root, CString(), CString(), nullptr, CString(kAttrWindow));
    // Read once, so later changes of the attribute do not reach this view.
    isDraggable = root->getAttrBool(kAttrIsWindowDraggable);
    return nullptr;
}

CError* CWinDrag::onMouseMove(CEventParams* params) {
    if (!dragState.isDragging || !isDraggable) return nullptr;
    QEL_TRY_IN(getFullName(), CFrame::onMouseMove(params));
    CObject* window = dragTarget.resolve();
    const CHIDInfo* hid = getHIDInfo();
    if (!window || !hid) return nullptr;
    // Measured from the press, not from the previous move, so errors cannot add up: window x 300,
    // mouse pressed at 50 and now at 65, gives 315.
    const double dx = hid->x - dragState.startX;
    const double dy = hid->y - dragState.startY;
    QEL_TRY_IN(getFullName(), window->setAttributeDouble(CString(kParamX), dragState.windowX + dx, false));
    QEL_TRY_IN(getFullName(), window->setAttributeDouble(CString(kParamY), dragState.windowY + dy, true));
    return nullptr;
}

CError* CWinDrag::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CFrame::onMousePress(params));
    if (!isDraggable) return nullptr;
    CObject* window = dragTarget.resolve();
    const CHIDInfo* hid = getHIDInfo();
    if (!window || !hid) return nullptr;
    // Set only after window and mouse are found, so no move works from missing start values.
    dragState.isDragging = true;
    dragState.windowX = window->getAttrReal(kAttrActualX);
    dragState.windowY = window->getAttrReal(kAttrActualY);
    dragState.startX = hid->x;
    dragState.startY = hid->y;
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CFrame::onMouseRelease(params));
    if (!isDraggable) return nullptr;
    // Cleared before the event runs, so an error from it cannot leave the drag on.
    dragState.isDragging = false;
    if (CObject* window = dragTarget.resolve())
        QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventConstrainWindow)));
    return nullptr;
}

CObject* CWinDrag::create() {
    return createZeroFilled<CWinDrag>();
}

} // namespace qel
