#include "UI/Controls/CStatusLineController.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

CError* CStatusLineController::onMouseEnter() {
    QEL_TRY_IN(getFullName(), CFrame::onMouseEnter());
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
