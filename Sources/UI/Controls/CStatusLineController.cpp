#include "UI/Controls/CStatusLineController.h"

#include "UI/CHIDInfo.h"
#include "UI/Controls/ControlCreation.h"

namespace qel {

CError* CStatusLineController::onMouseEnter() {
    QEL_TRY_IN(getFullName(), CFrame::onMouseEnter());
    // A drag that passes over the line (a knob pulled downward) must not see the line, or what it shows,
    // move under the pointer.
    const CHIDInfo* hid = getHIDInfo();
    if (hid && (hid->left || hid->right)) return nullptr;
    const bool atBottom = getAttrString(kAttrPlacement) == CString(kPlacementBottom);
    QEL_TRY_IN(getFullName(),
               setAttributeLiteral(CString(kAttrPlacement),
                                   CString(atBottom ? kPlacementTop : kPlacementBottom), true));
    return nullptr;
}

CObject* CStatusLineController::create() {
    return createZeroFilled<CStatusLineController>();
}

} // namespace qel
