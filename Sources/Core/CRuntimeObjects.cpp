/*
 * Pairs three object class names with the function that creates the object and the one that fills
 * its class info; an entry without functions comes last.
 */
#include "Core/CRuntimeObjects.h"

#include "Core/CAttrDoubler.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"

namespace qel {

const CCreatorEntry runtimeCreatorTable[] = {
    {"core:attr-doubler", createAttrDoubler, CAttrDoubler::initClassInfo},
    {"core:shared-attribute", createSharedAttribute, CSharedAttribute::initClassInfo},
    {"core:timer", createTimerQueued, CTimerQueued::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
