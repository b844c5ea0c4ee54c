/*
 * Paints the view's draw area with one ramp entry and creates zero-filled instances.
 */
#include "UI/Controls/CColorFill.h"

#include "UI/Controls/ControlCreation.h"

namespace qel {

void CColorFill::draw(CWindowTile& tile) {
    fillDrawArea(tile, 0, &fillColor, kFillEntry);
}

CObject* CColorFill::create() {
    return createZeroFilled<CColorFill>();
}

} // namespace qel
