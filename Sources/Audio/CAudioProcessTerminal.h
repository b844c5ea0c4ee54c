// qel::CAudioProcessTerminalBase: the leaf of the audio graph that does DSP. It runs one module
// (CAudioModule) per channel of input port 0, or one for all channels when its definition says
// "is-terminal-whole", and publishes the modules' outputs to its consumers by reference.
//
// Modules are made again only when the input format changes (a channel that goes retires its module;
// the others keep theirs and their state). A parameter change prepares the modules it concerns in place,
// or, with smoothing ("is-smooth-update" on the definition or on a changed allocation), builds a fresh
// instance (init, full prepare) beside the playing one and cross-fades to it:
//   hold: the old output passes unchanged while the new instance's extra latency fills;
//   fade: out = (c + 0.5) old + (0.5 - c) new with c(n) = 0.5 cos(pi n / N), made by the two-multiply
//         recurrence c' = 2 cos(pi / N) c - cPrevious, N = round(portRate "xfade-length") (at least 1);
//   then the new instance alone.
// A timer of hold + N samples ends the fade; a change during a fade starts one more fade after it. An
// instance whose output count, keys or groups differ replaces the old one at once and the output format
// is recomputed. Modules leave service into `retiredModules` and are taken back from there before any new
// one is made; a format change makes a spare for every slot there, so smoothing never allocates.
//
// Threads: init runs where the process is instantiated; everything else on the audio thread. After
// warm-up a steady block and a smoothed change allocate nothing and take no lock.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/Processes/CAudioModule.h"

namespace qel {

class CAudioParamStorage;

// One parameter of a terminal process, in allocation-index order.
struct TModuleParam {
    int32_t index = 0;
    uint32_t changeMask = 0; // written by the parameter binding
    uint8_t isSmoothUpdate = 0;
    uint8_t useAllGroups = 0;
    const CAudioParamStorage* storage = nullptr;
};

// The cosine generator of one faded output channel.
struct TFadeOscillator {
    double c = 0.0;
    double cPrevious = 0.0;
    double coefficient = 0.0;
};

// One channel's module (or the whole process's), with the previous instance while fading.
struct TModuleSlot : CPoolAllocated {
    CAudioModule* module = nullptr;
    CAudioModule* fadeOut = nullptr;
    uint8_t fading = 0;
    uint8_t fadeDone = 0;       // set by the fade's timer
    uint8_t restartPending = 0; // parameters changed during the fade
    int32_t holdRemaining = 0;
    int32_t fadeRemaining = 0;
    TFadeOscillator oscillators[CAudioModule::kMaxOutputs];
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    static constexpr double kMinXfadeSeconds = 0.0001;

    ~CAudioProcessTerminalBase() override;

    // Builds `params` from the definition's allocations (binding each) and reads "xfade-length".
    [[nodiscard]] CError* init() override;
    void reset() override;
    void prepare() override;
    void process() override;
    // A new module of the process's class, zero-filled.
    virtual CAudioModule* createModule(TModuleSlot* slot) = 0;

    TModuleOutput* outputEntries[CAudioPortLink::kMaxKeys] = {};
    uint32_t outputEntryCount = 0;
    uint8_t outputFormatDirty = 0; // modules set it when their output latency changes
    uint8_t outputListDirty = 0;
    uint8_t runListDirty = 0;
    CArray<TModuleSlot*> slots;
    CArray<CAudioModule*> runList;
    CArray<CAudioModule*> retiredModules;
    CArray<TModuleSlot*> fadingSlots;
    int32_t fadeSamples = 1;
    double xfadeSeconds = kMinXfadeSeconds;
    int32_t maxParamIndex = -1;
    CArray<TModuleParam> params;
    // Block buffers added to the pool for cross-fades (the old instances' outputs and the mix), and
    // their size: given back with the process or the next format change that needs a different set (in
    // a pool that takes larger buffers, only one that needs more).
    int32_t fadeReserveCount = 0;
    int32_t fadeReserveBytes = 0;

private:
    // A retired instance when there is one, else a new one.
    CAudioModule* makeModule(TModuleSlot* slot);
    // A new instance, bound to the parameters.
    CAudioModule* newModule(TModuleSlot* slot);
    void rebuildModules();
    // A terminal that cross-fades gets, with a format change, one spare instance per slot, set up and
    // fully prepared for the new format, room in its lists, a free timer node and, in the pool, the block
    // buffers that all its slots fading at once hold beyond a steady block: the first cross-fade of each
    // slot then allocates nothing on the audio thread.
    void prepareSpares();
    void dropFadeReserve();
    void setUpIo(CAudioModule* m) const;
    // Group, channel, rate, latency, inputs and output keys of `old` (a fresh instance beside it).
    static void setUpLike(CAudioModule* m, const CAudioModule* old);
    bool startFade(TModuleSlot* slot);
    void stopFade(TModuleSlot* slot);
    void markModule(CAudioModule* m, int32_t index);
    void clearChangeFlags(CAudioModule* m);
    void clearAllChangeFlags();
    void fullPrepareModule(CAudioModule* m);
    void freeTimersAll();
    void rebuildOutputList();
    void rebuildRunList();
    void recomputeFormat();
    void mixFade(TModuleSlot* slot);
    void publish();
};

// The terminal process of one module class.
template <class Module> class CAudioProcessTerminal : public CAudioProcessTerminalBase {
public:
    CAudioModule* createModule(TModuleSlot*) override { return new Module(); }
};

} // namespace qel
