#include "UI/Controls/CStatusLineController.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

CObject* CStatusLineController::create() {
    return createZeroFilled<CStatusLineController>();
}

} // namespace qel
