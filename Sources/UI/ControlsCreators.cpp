#include "UI/ControlsCreators.h"

#include "UI/CDynListPresets.h"
#include "UI/CPluginControl.h"
#include "UI/CStateSwitch.h"
#include "UI/CValueListAudio.h"

namespace qel {

const CCreatorEntry controlsCreatorTable[] = {
    {kTagValueListAudio, CValueListAudio::create, CValueListAudio::initClassInfo},
    {kTagStateSwitch, CStateSwitch::create, CObject::initClassInfo},
    {kTagDynListPresets, CDynListPresets::create, CDynListPresets::initClassInfo},
    {kTagPluginControl, CPluginControl::create, CPluginControl::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
