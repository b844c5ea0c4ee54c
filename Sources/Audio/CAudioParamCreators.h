// Creator table of the live side of the parameter system (register with registerCreatorTable).
// Library: qel_audio_params.
#pragma once

#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry audioLiveParamCreatorTable[];

} // namespace qel
