// Creator table of the audio graph's definitions: the container definition and the module definitions
// (register with registerCreatorTable). Every class registers only "release-child-bridged".
// Library: qel_audio_modules.
#pragma once

#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry audioGraphCreatorTable[];

} // namespace qel
