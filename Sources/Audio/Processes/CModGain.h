// qel::CModGain: the gain module and its terminal process. One channel times a constant factor (the
// "gain" parameter, negated by "phase-invert"), or the noise floor when "mute" is on. A factor of 1 hands
// the input buffer on by reference. Changes reach it through the terminal's cross-fade between module
// instances: the module holds one constant factor.
//
// Threads: the module runs on the audio thread; the definition loads with the shared document.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CDenormNoise.h"

namespace qel {

inline constexpr const char* kTagModGain = "audio:modGain";

class CModGainModule : public CAudioModule {
public:
    enum : int32_t { kParamGain = 0, kParamMute = 1, kParamPhaseInvert = 2 };
    // The tolerance of the unity test, written as the literal the product has always used.
    static constexpr double kUnityTolerance = 2.2204461e-16;

    void init() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    const CAudioParamStorage* gain = nullptr;
    const CAudioParamStorage* mute = nullptr;
    const CAudioParamStorage* phaseInvert = nullptr;
    uint8_t gainChanged = 0, muteChanged = 0, phaseInvertChanged = 0;
    uint8_t muted = 0;
    uint8_t active = 0; // the factor differs from 1
    double factor = 1.0;
    CDenormNoise noise;
};

class CModGain : public CAudioProcessTerminal<CModGainModule> {};

class CModGainDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModGain(); }
    static CObject* create() { return new CModGainDef(); }
};

} // namespace qel
