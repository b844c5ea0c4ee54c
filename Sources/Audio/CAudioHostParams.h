// The host parameters of a plug-in instance, as a format adapter declares them: one per external
// parameter of "plugin.ext-param-list" (id = its position, the host index) and the "Program" parameter
// over the master registry's programs (the presets of its Session Bank).
//
// qel::THostParamDesc is what the adapter turns into its format's parameter record; the adapter
// implements CAudioExtParamHostBridge (the plug-in core hands it the reports of the external
// parameters) and sends host edits to CAudioExtParam::setNormValue, host program changes to
// CAudioHostProgramParam::setNormValue.
//
// Threads: the host's main thread (declaration, texts, program changes).
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioExtParam.h"

namespace qel {

class CAudioParamRegistry;

inline constexpr uint32_t kHostProgramParamId = 999;
inline constexpr const char* kHostProgramParamTitle = "Program";
// The external parameter of this title is also the host's bypass switch.
inline constexpr const char* kHostBypassTitle = "Bypass";

struct THostParamDesc : CPoolAllocated {
    uint32_t id = 0;
    CString title;
    CString units;
    int32_t stepCount = 0; // 0: continuous
    double defaultNorm = 0.0;
    double currentNorm = 0.0;
    bool canAutomate = false;
    bool isBypass = false;
    bool isProgramChange = false; // a list of program names
};

// The host's "Program" parameter. The program count is the registry's, fixed at construction (at
// least 1); normalised value v selects program v x (count - 1), rounded half away from zero. With a
// single program every value selects program 0.
class CAudioHostProgramParam {
public:
    // source: what the registry's notification names as the changer (the plug-in core), so that its
    // program-change listener does not report the host's own change back.
    CAudioHostProgramParam(CAudioParamRegistry* master, const void* source);

    int32_t getProgramCount() const { return programCount; }
    int32_t toProgram(double norm) const;
    double toNorm(int32_t program) const;
    // The current program, normalised.
    double getNormValue() const;
    // Host change: makes the program of that value current.
    void setNormValue(double norm);
    // The shown name (without the registry id) of the program of that value; empty beyond the bank.
    CString formatNormValue(double norm) const;
    THostParamDesc describe() const;

private:
    CAudioParamRegistry* registry;
    const void* source;
    int32_t programCount;
};

// The host parameters in the order the host sees them: the list's entries, then "Program" when a
// master registry is given. An entry's default and current value are both its normalised value now:
// described after the core's start, that is the value of the program a new instance plays.
void describeHostParams(CAudioExtParamList& list, CAudioParamRegistry* master,
                        COwnedArray<THostParamDesc>& out);

} // namespace qel
