// Creator table of the live side of the parameter system (register with registerCreatorTable).
#pragma once

#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry audioLiveParamCreatorTable[];

} // namespace qel
