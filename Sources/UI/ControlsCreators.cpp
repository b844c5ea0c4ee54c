#include "UI/ControlsCreators.h"

#include "UI/CControlArray.h"
#include "UI/CDynListPresets.h"
#include "UI/CStateSwitch.h"
#include "UI/CValueListAudio.h"

namespace qel {

const CCreatorEntry controlsCreatorTable[] = {
    {kTagValueListAudio, CValueListAudio::create, CValueListAudio::initClassInfo},
    {kTagStateSwitch, CStateSwitch::create, CObject::initClassInfo},
    {kTagControlArray, CControlArray::create, CControlArray::initClassInfo},
    {kTagDynListPresets, CDynListPresets::create, CDynListPresets::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
