// The creator table of the controls library (qel_controls): the tags of the text, list, meter and
// control classes, registered by the application with the other layers' tables.
// Library: qel_controls.
#pragma once

#include "Core/CObject.h"

namespace qel {

extern const CCreatorEntry controlsCreatorTable[];

} // namespace qel
