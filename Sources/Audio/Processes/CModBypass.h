// qel::CModBypass: the bypass module and its terminal process. Per channel it outputs the processed
// signal of input port 0, the dry signal of input port 1 when "enable" is on, or the noise floor when
// another channel group is soloed ("group-solo": per group, its first value on means soloed) or when
// bypass is asked for and port 1 has no such channel. Signals are handed on by reference.
//
// Threads: the module runs on the audio thread; the definition loads with the shared document.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessTerminal.h"
#include "Audio/CDenormNoise.h"

namespace qel {

inline constexpr const char* kTagModBypass = "audio:modBypass";

class CModBypassModule : public CAudioModule {
public:
    enum : int32_t { kParamEnable = 0, kParamGroupSolo = 1 };

    void init() override;
    void prepare() override;
    void process() override;
    void bindParams() override;

    const CAudioParamStorage* enable = nullptr;
    const CAudioParamStorage* groupSolo = nullptr;
    uint8_t enableChanged = 0, groupSoloChanged = 0;
    uint8_t pass = 1;    // output port 0's signal
    uint8_t silence = 0; // output the noise floor
    CDenormNoise noise;
    TChannelSource** dry = nullptr; // port 1's channel slot of this module's channel
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule> {};

class CModBypassDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModBypass(); }
    static CObject* create() { return new CModBypassDef(); }
};

} // namespace qel
