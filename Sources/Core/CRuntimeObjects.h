// The creator table of the runtime's object classes: "core:attr-doubler", "core:shared-attribute"
// and "core:timer". Start-up registers it after the core table.
// Library: qel_core.
#pragma once

#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry runtimeCreatorTable[];

} // namespace qel
