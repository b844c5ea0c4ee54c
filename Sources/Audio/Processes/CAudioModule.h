// qel::CAudioModule: the base of every DSP module, the per-channel (or whole-process) worker that a
// terminal process (CAudioProcessTerminalBase) creates, feeds and runs.
//
// Life of an instance: created by the terminal's createModule, given its owner, pools and element index,
// then bindParams (once) -> init -> prepare with fullPrepare -> process every block, prepare again after
// parameter changes -> retired (kept by the terminal) -> possibly recycled (init and a full prepare
// again) -> deleted with the terminal. A recycled instance keeps its bindings.
//
// Parameters are bound by allocation index: bindParams puts the address of the module's own "changed"
// byte into changeFlags[index] for every index 0..maxParamIndex (the base fills every entry with a spare
// byte first) and fetches the value storage with regModuleParam. prepare reads the values (all when
// fullPrepare is set, else those whose byte is set), never process.
//
// Inputs: inputs[k] is the address of a port's channel-input slot; the slot's content (the entry with
// the block's buffer) is re-read every block because the plan may redirect it. Outputs: process stores in
// each output's `buffer` one reference for the terminal to publish: a pooled buffer, or an input buffer
// with one more reference.
//
// Threads: every operation runs on the audio thread, called by the terminal process.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Core/CPool.h"

#include <cstdint>

namespace qel {

class CAudioParamStorage;
class CAudioProcessTerminalBase;
struct TChannelSource;

// "regModuleParam error %i", followed by " // " and the process's full name when it has one.
constexpr char kLogRegModuleParam[] = "regModuleParam error %i";

// One output channel of a module.
struct TModuleOutput {
    int32_t key = -1;
    uint32_t group = 0;
    uint32_t latency = 0;
    double* buffer = nullptr; // one reference, published by the terminal each block
};

class CAudioModule : public CCheckedObject {
public:
    static constexpr int32_t kMaxInputs = 16;
    static constexpr int32_t kMaxOutputs = 32;

    ~CAudioModule() override;

    // --- Slots ----------------------------------------------------------------------------------------
    virtual void init() {}
    virtual void reset() {}
    virtual void prepare() {}
    virtual void process() = 0;
    // Points every changeFlags entry at a spare byte; overrides call it first, then bind their indices.
    virtual void bindParams();
    // Whether the parameters marked changed now hold values other than those the instance runs with. A
    // write of the value in use (a host repeating an automation point) then changes nothing. The base
    // cannot tell and answers yes.
    virtual bool paramsDiffer() const { return true; }
    // Called on a freshly prepared instance that takes over from `previous` in a cross-fade (same class,
    // rate and channel). A module with running state (delay lines, noise, filter memories) may carry it
    // over, so that a changed value reaches the sound without restarting it. The base keeps its own.
    virtual void continueFrom(const CAudioModule& previous) { (void)previous; }

    // Writes the storage of the owner's parameter `index` to *out; without such a parameter *out stays
    // as it was and one console line reports the index and the owner's full name.
    static void regModuleParam(const CAudioProcessTerminalBase* owner, int32_t index,
                               const CAudioParamStorage** out);
    // regModuleParam plus the change byte of the index.
    void bindModuleParam(int32_t index, const CAudioParamStorage** storage, uint8_t* changed);

    // The value of a parameter for (group, element): a storage without a format reads `fallback`;
    // single-group and single-element storages read group 0 and element 0; a position outside the
    // stored values reads the element's default, else the first default, else `fallback`.
    static double paramValue(const CAudioParamStorage* storage, int32_t group, uint32_t element,
                             double fallback);
    double paramValue(const CAudioParamStorage* storage, double fallback) const {
        return paramValue(storage, group, elementIndex, fallback);
    }
    // The block's buffer of input k (null when the slot holds none).
    double* inputBuffer(uint32_t k) const;
    // A pooled buffer of blockLength samples, one reference.
    double* acquireBlock() const { return pool->acquire(int32_t(blockLength * sizeof(double))); }
    // Input k, or `out` (blockLength samples) cleared when the slot holds none: a missing input reads as
    // silence, and an in-place stage then runs on its own output buffer.
    const double* inputOrSilence(uint32_t k, double* out) const;

    // --- Fields ---------------------------------------------------------------------------------------
    CAudioProcessTerminalBase* owner = nullptr;
    CAudioBufferPoolSet* poolSet = nullptr;
    CAudioBufferPool* pool = nullptr;
    int32_t group = 0;
    int32_t channel = -1; // -1: one module for all channels
    uint32_t elementIndex = 0;
    uint8_t** changeFlags = nullptr; // maxParamIndex + 1 entries (framework pool)
    int32_t changeFlagCount = 0;
    uint8_t fullPrepare = 0;
    uint8_t paramsChanged = 0;
    TChannelSource* const* inputs[kMaxInputs] = {};
    uint32_t inputCount = 0;
    TModuleOutput outputs[kMaxOutputs];
    uint32_t outputCount = 0;
    double sampleRate = 44100.0;
    uint32_t latency = 0; // the process's input latency when the instance was set up
    uint32_t blockLength = 0;

private:
    uint8_t spareChange = 0; // the change byte of indices the module does not use
};

} // namespace qel
