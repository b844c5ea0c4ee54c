// The creator table of the runtime's object classes: "core:attr-doubler" and the classes of the
// other runtime services. Start-up registers it after the core table.
#pragma once

#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry runtimeCreatorTable[];

} // namespace qel
