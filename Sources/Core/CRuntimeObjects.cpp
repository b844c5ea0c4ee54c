#include "Core/CRuntimeObjects.h"

#include "Core/CAttrDoubler.h"

namespace qel {

const CCreatorEntry runtimeCreatorTable[] = {
    {"core:attr-doubler", createAttrDoubler, CAttrDoubler::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
