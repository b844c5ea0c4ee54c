#include "UI/Controls/CWinDrag.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

CError* CWinDrag::init() {
    QEL_TRY_IN(getFullName(), CFrame::init());
    return nullptr;
}

CObject* CWinDrag::create() {
    return createZeroFilled<CWinDrag>();
}

} // namespace qel
