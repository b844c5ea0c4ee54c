#include "UI/Controls/CMouseMoveNotifier.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

CObject* CMouseMoveNotifier::create() {
    return createZeroFilled<CMouseMoveNotifier>();
}

} // namespace qel
