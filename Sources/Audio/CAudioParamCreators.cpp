#include "Audio/CAudioParamCreators.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioParamRegistry.h"

namespace qel {

// Every tag here uses the common class information (only "release-child-bridged").
const CCreatorEntry audioLiveParamCreatorTable[] = {
    {kTagAudioEnv, CAudioEnv::create, CObject::initClassInfo},
    {kTagParamCollector, CAudioParamCollector::create, CObject::initClassInfo},
    {kTagParamAlloc, CAudioParamAllocDef::create, CObject::initClassInfo},
    {kTagParamRemap, CAudioParamRemapDef::create, CObject::initClassInfo},
    {kTagParamSharedStorage, CAudioParamSharedStorage::create, CObject::initClassInfo},
    {kTagParamFilterBypassOS, CAudioParamFilterBypassOSDef::create, CObject::initClassInfo},
    {kTagParamFilterBypassGroupSolo, CAudioParamFilterBypassGroupSoloDef::create, CObject::initClassInfo},
    {kTagParamRegistry, CAudioParamRegistry::create, CObject::initClassInfo},
    {kTagExtParam, CAudioExtParam::create, CObject::initClassInfo},
    {kTagExtParamList, CAudioExtParamList::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
