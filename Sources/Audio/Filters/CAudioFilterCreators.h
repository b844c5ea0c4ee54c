// Creator table of the filter generators and generator arrays (register with registerCreatorTable).
// Library: qel_audio_modules.
#pragma once
#include "Core/CClassInfo.h"

namespace qel {

extern const CCreatorEntry audioFilterCreatorTable[];

} // namespace qel
