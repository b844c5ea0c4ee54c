/*
 * Ties the tag of each audio graph definition to the static function that creates such an object,
 * so that a graph can be built from tags without naming the classes. The container, link and
 * bypass-state definitions stand beside the DSP module definitions in one constant table. Each
 * real row shares CObject::initClassInfo, so these classes differ here only in tag and create
 * function.
 */
#include "Audio/Processes/AudioGraphCreators.h"

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/Processes/CModBankedConvolver.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModDarAruva.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStep.h"
#include "Audio/Processes/CModResampler.h"

namespace qel {

// The header's extern declaration gives this const array external linkage, but no bound, so other
// sources cannot take its size: the closing row of null pointers marks the end, and new rows go
// above it.
const CCreatorEntry audioGraphCreatorTable[] = {
    {kTagProcessDef, CAudioProcessDef::create, CObject::initClassInfo},
    {kTagProcessLink, CAudioProcessLinkDef::create, CObject::initClassInfo},
    {kTagProcessBypassState, CAudioProcessBypassStateDef::create, CObject::initClassInfo},
    {kTagModNode, CModNodeDef::create, CObject::initClassInfo},
    {kTagModOutput, CModOutputDef::create, CObject::initClassInfo},
    {kTagModGain, CModGainDef::create, CObject::initClassInfo},
    {kTagModBypass, CModBypassDef::create, CObject::initClassInfo},
    {kTagModLatencyUniformer, CModLatencyUniformerDef::create, CObject::initClassInfo},
    {kTagModMeter, CModMeterDef::create, CObject::initClassInfo},
    {kTagModFilterIIR, CModFilterIIRDef::create, CObject::initClassInfo},
    {kTagModFilterFIR, CModFilterFIRDef::create, CObject::initClassInfo},
    {kTagModInterpolator, CModInterpolatorDef::create, CObject::initClassInfo},
    {kTagModDecimator, CModDecimatorDef::create, CObject::initClassInfo},
    {kTagModProcessSwitch, CModProcessSwitchDef::create, CObject::initClassInfo},
    {kTagModResampler, CModResamplerDef::create, CObject::initClassInfo},
    {kTagModDarAruva, CModDarAruvaDef::create, CObject::initClassInfo},
    {kTagModDarAruvaPost, CModDarAruvaPostDef::create, CObject::initClassInfo},
    {kTagModBankedConvolver, CModBankedConvolverDef::create, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
