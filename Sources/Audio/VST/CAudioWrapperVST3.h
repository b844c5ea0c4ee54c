// CAudioWrapperVST3: what a VST3 host sees of one plug-in instance. One object is the component, the
// audio processor and the edit controller (SingleComponentEffect), publishes one unit with the program
// list "Programs" (IUnitInfo), takes the host's channel context (IInfoListener) and embeds the
// format-independent core (qel::CAudioWrapper), to which it forwards the host's calls.
//
// Design notes:
//   - initialize may come nested on one object (Ardour initializes component and controller alike):
//     the core is set up once, and buses and parameters are added only in the outermost call.
//   - Channel counts negotiated with setBusArrangements are applied on the main thread; process only
//     follows the counts the host actually passes and never rebuilds the routing labels.
//   - Notices to the host (CHostNotices): the host is never called back from inside one of its calls
//     into a plug-in (setState, setParamNormalized, setupProcessing, setActive, ...): a host may wait
//     there for the thread that called us (Ardour's preset box froze for good). Edits, restarts, the
//     program list's change and the latency wait, merged, and go out at once on the main thread
//     outside the host's calls, else from the host's run loop (the factory's host context's, the host
//     context's, the component handler's, else an attached editor frame's), else from the courier, a
//     thread of the instance's own; CHostNotices.h says what the courier guarantees.
//   - Latency: getLatencySamples tells the notices what the host read. Whatever moves the latency (a
//     program, a state, a parameter, the settings, a factor change the graph finishes later) reaches
//     the notices through the core's onLatencyChange, on whichever thread runs the block or the silent
//     pass, and the host is asked once to read it again unless it has read it meanwhile. A main-thread
//     call that moves it (setState, setupProcessing, setActive) returns at once while the host's blocks
//     come (they make the change with their fade); where none comes, it settles the graph with silent
//     passes first (while the host processes, process writes silence for a block that meets them), and
//     the run loop's tick does the same for a setting changed while a processing host sends no block (its
//     transport stopped). The audio thread only notes it.
//   - The graph is run by one thread at a time: process for its block, or a thread of the host's that
//     settles it or (de)activates the core (setupProcessing, setProcessing, the passes of setState,
//     setActive and the run loop's tick), each holding it for its call alone (TGraphClaim). A block that
//     meets a held graph is silence; the holder gives it back as its call ends, whatever the host did
//     meanwhile (a host that answers a latency notice by stopping and starting processing on another
//     thread while a state's passes run), so that silence lasts one such call at most: kMaxSilentPasses
//     passes, or one (de)activation. A thread that finds it held by another waits up to kGraphClaimMs
//     for its passes (the blocks make the change otherwise), kGraphSwitchClaimMs for a (de)activation.
//     A call that cannot have it within its wait never runs the graph beside the holder: passes are left
//     to the blocks, and setupProcessing and setProcessing answer kResultFalse and change nothing (the
//     setup, the sample rate and offline flag, the processing flag and the core's activation stay as they
//     were, in step with each other; nothing moved, so the notices have nothing to tell). The host's next
//     such call, once the holder is done, makes its change as usual.
//   - performEdit goes to the host inside a beginEdit/endEdit bracket (hosts write automation in Touch
//     and Latch modes from the brackets): within the editor's gesture when one is open for the
//     parameter, else in a bracket of its own (undo, redo, A/B, preset loads). A change that the core
//     delivers on another thread (whichever thread closes the last update bracket, e.g. the impulse
//     loader) or inside a call of the host waits in the notices. A value the host already holds is not
//     reported.
//   - The host's own changes (its program change, setState) are not echoed as edits: the host
//     parameters take the new values and one restartComponent(kParamValuesChanged) tells the host to
//     read them, only when a value it holds moved and only while one of them is not rewritten by the
//     host since; a single parameter the host set itself is told nothing. What the host reads after its
//     own call is what the call left, and nothing later changes it but something newer.
//   - A program the host chooses does not undo what it wrote to other parameters in the same batch
//     (setParamNormalized calls that follow each other with no other call of the host and no block in
//     between, within kHostBatchGapMs: a host that hands its automation of every parameter, "Program"
//     last, in one go), nor the points of a processing block that comes with a program
//     point or after it: those values stand, as on a processing host, whose next block brings its writes
//     again after the choice. The program's other values load. A Program write ends its batch: a program
//     chosen after it with no write in between loads whole, however soon it comes.
//   - Offline rendering switches the oversampling only through setupProcessing: a host that marks only
//     its blocks offline (Ardour's export) has lined up the render by then, so the mode stays.
//   - A mono track (1 in / 2 out) is accepted although the channels are otherwise symmetric: the core
//     runs mono and process writes its one output channel to both host outputs.
//   - Host values: setupProcessing refuses sample rates the graph cannot run at; automation values
//     (setParamNormalized and processing queues) are clamped to 0..1 and non-finite ones dropped, so
//     what the host reads back is what the sound uses.
//   - Editor: createView("editor") makes a CAudioWrapperVST3Editor (any other name, or none, gives no
//     view); the effect knows its live views, and terminate removes the attached ones before the
//     instance goes, so no user-interface tree outlives it.
//
// Threads: process runs on the host's audio thread (no heap allocation, no blocking lock once warm);
// hostValueUpdate and onLatencyChange on any thread; every other call, and the run loop's tick, on the
// host's main thread.
// Library: qel_vst3.
#pragma once

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CHostNotices.h"
#include "Platform/Clock.h"
#include <vst3/helpers/singlecomponenteffect.h>
#include <vst3/iplugview.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

class CAudioWrapperVST3Editor;

inline constexpr Steinberg::Vst::ProgramListID kProgramListId = kHostProgramParamId;
inline constexpr const char* kProgramListName = "Programs";
inline constexpr const char* kRootUnitName = "Root";
// Points read from one parameter queue per block: the host may queue more; the core's event array
// holds two blocks of this many per parameter.
inline constexpr int32_t kMaxQueuePoints = 32;
// Silent passes that a main-thread call runs at most to let the graph settle on its new latency.
inline constexpr uint32_t kMaxSilentPasses = 8;
// How long a main-thread call waits for the host's block in progress before it settles the graph.
inline constexpr int32_t kGraphClaimMs = 500;
// How long a (de)activation waits for another call's passes (kMaxSilentPasses at most, which may load an
// impulse at 8X: seconds on a loaded machine) or a block in progress before it gives up and fails.
inline constexpr int32_t kGraphSwitchClaimMs = 10000;
// A host whose last block ended at most this long (or two of its largest blocks) before a call is playing:
// its blocks make a new setting.
inline constexpr int32_t kGraphFirstBlockMs = 50;
// The longest gap between two of the host's writes of one batch (it hands a batch over in one pass of its
// loop, or two: its writes microseconds apart, a pass of a loop every 16 ms or so).
inline constexpr int32_t kHostBatchGapMs = 50;

// The bus negotiation of setBusArrangements, without the buses: N internal channels, the product's
// "is-symmetric-io" and "use-sidechain". in/out/side are updated to what is accepted; answers whether
// everything asked was kept.
struct TBusLayout {
    Steinberg::Vst::SpeakerArrangement in = 0, out = 0, side = 0;
};
bool negotiateBusLayout(TBusLayout& layout, int32_t numIns, uint32_t channels, bool symmetric,
                        bool sidechain);
// The host channel label of speaker bit k (empty beyond the named ones).
const char* speakerLabel(uint32_t bit);
// The tempo in beats per minute a process call's context carries: false without a context, or when the
// host does not mark its tempo valid (the field then holds nothing to follow).
bool hostTempoOf(const Steinberg::Vst::ProcessContext* context, double* bpm);

// Sample rates the processing graph runs at (everything between the resamplers runs at a multiple).
// The floor comes from the tape stages: their 1 kHz shelf needs a Nyquist frequency above 1 kHz (NaN
// output up to 2 kHz), and their 1 ms flutter line needs 4 samples for its read window (below 3.5 kHz it
// is read outside its buffer, below 500 Hz it has no sample at all). At 8 kHz, the lowest rate hosts
// offer, the read may move from 1 sample before to 3 samples after its margin, and the deepest flutter
// (Pro mode, flutter 1) swings it by 0.85 samples per unit of modulation. The ceiling is the highest rate
// hosts offer; above it the impulse convolver's reload fails. setupProcessing refuses any other rate, and any
// non-finite one.
inline constexpr double kMinSampleRateHz = 8000.0;
inline constexpr double kMaxSampleRateHz = 768000.0;
bool isSupportedSampleRate(double rateHz);
// The message of a refused rate, for the console and the user ("%g" the rate, then the floor and the
// ceiling).
inline constexpr const char* kErrSampleRate =
    "The host's sample rate of %g Hz is refused: ZORVA Mag Stage runs at %g to %g Hz and stays silent.";

// A host's normalised value as the adapter keeps it: false for a value that is not finite (the point is
// dropped), else value clamped to 0..1.
bool hostNormValue(double value, double& normalized);

class CAudioWrapperVST3 : public Steinberg::Vst::SingleComponentEffect,
                          public Steinberg::Vst::IUnitInfo,
                          public Steinberg::Vst::ChannelContext::IInfoListener,
                          public CHostNoticeOwner,
                          public CAudioWrapper {
public:
    // factoryContext: the host context the factory was given (setHostContext), asked for a run loop
    // before the others.
    explicit CAudioWrapperVST3(Steinberg::FUnknown* factoryContext = nullptr);
    ~CAudioWrapperVST3() override;

    // ---- FUnknown ----
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return FObject::addRef(); }
    Steinberg::uint32 release() override { return FObject::release(); }

    // ---- plug-in base, component, processor, controller ----
    Steinberg::tresult initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult terminate() override;
    Steinberg::tresult setActive(Steinberg::TBool state) override;
    Steinberg::tresult setState(Steinberg::IBStream* state) override;
    Steinberg::tresult getState(Steinberg::IBStream* state) override;
    Steinberg::tresult setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs,
                                          Steinberg::int32 numOuts) override;
    Steinberg::tresult canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 getLatencySamples() override;
    Steinberg::uint32 getTailSamples() override;
    Steinberg::tresult setupProcessing(Steinberg::Vst::ProcessSetup* setup) override;
    Steinberg::tresult setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult process(Steinberg::Vst::ProcessData* data) override;
    Steinberg::tresult setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::Vst::ParamValue getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult setParamNormalized(Steinberg::Vst::ParamID id,
                                          Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* createView(Steinberg::FIDString name) override;

    // ---- IUnitInfo ----
    Steinberg::int32 getUnitCount() override { return 1; }
    Steinberg::tresult getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo* info) override;
    Steinberg::int32 getProgramListCount() override { return 1; }
    Steinberg::tresult getProgramListInfo(Steinberg::int32 listIndex,
                                          Steinberg::Vst::ProgramListInfo* info) override;
    Steinberg::tresult getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                      Steinberg::TChar* name) override;
    Steinberg::tresult getProgramInfo(Steinberg::Vst::ProgramListID, Steinberg::int32, Steinberg::CString,
                                      Steinberg::TChar*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult hasProgramPitchNames(Steinberg::Vst::ProgramListID, Steinberg::int32) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult getProgramPitchName(Steinberg::Vst::ProgramListID, Steinberg::int32, Steinberg::int16,
                                           Steinberg::TChar*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::Vst::UnitID getSelectedUnit() override { return selectedUnit; }
    Steinberg::tresult selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult getUnitByBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection, Steinberg::int32,
                                    Steinberg::int32, Steinberg::Vst::UnitID*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult setUnitProgramData(Steinberg::int32, Steinberg::int32, Steinberg::IBStream*) override {
        return Steinberg::kResultFalse;
    }

    // ---- IInfoListener ----
    Steinberg::tresult setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

    // ---- the notices' run-loop tick (main thread) ----
    void onHostLoopTick() override;

    // ---- core slots ----
    // An ext parameter changed on the audio side: the host parameter takes the value (not written
    // back) and, when it moved, the host is told through a bracketed performEdit, at once on the main
    // thread outside the host's calls, else later by the notices.
    void hostValueUpdate(uint32_t index, double value) override;
    // The registry switched programs: the "Program" parameter follows and the host re-reads the list.
    void onProgramChange() override;
    // The editor's gesture on a host parameter (main thread): the host's bracket, counted so that the
    // changes inside it are not bracketed again.
    void beginEdit(uint32_t index) override;
    void endEdit(uint32_t index) override;
    // A host event of a processing queue: the host parameter takes the value, the core writes it.
    void onExtParamChange(const CHostEvent& event) override;
    // The graph's latency moved in a block or a silent pass (any thread): the notices learn it.
    void onLatencyChange() override;

    Steinberg::FIDString isA() const override { return "CAudioWrapperVST3"; }
    bool isTypeOf(Steinberg::FIDString name, bool askBaseClass = true) const override;

    // An attached editor lends its frame's run loop (main thread) for the notices' timer, used when the
    // host context and the component handler offer none; it takes it back when it goes.
    void lendRunLoop(Steinberg::Linux::IRunLoop* loop);
    void takeBackRunLoop(Steinberg::Linux::IRunLoop* loop);

    // A view going away (its destructor): terminate no longer reaches it.
    void forgetEditorView(CAudioWrapperVST3Editor* view);
    int32_t editorViewCount() const { return int32_t(editorViews.size()); }

    // The track name the host last reported (channel context).
    const CString& getHostTrackName() const { return hostTrackName; }

    // How long setupProcessing and setProcessing wait for the graph (kGraphSwitchClaimMs): tests shorten
    // it to see a call give up without waiting that long. Main thread, before those calls.
    void setGraphSwitchWaitMs(int32_t waitMs) { graphSwitchWaitMs = waitMs; }
    // The clock the host's batches of writes are timed on (kHostBatchGapMs): the monotonic clock, or one a
    // test moves by hand (null: the monotonic clock). Main thread, before the host's writes.
    void setHostClock(const plat::Clock* clock) { hostClock = clock ? clock : &plat::monotonicClock(); }

private:
    void addBusesAndParameters();
    // The buses of a layout, and the core's channel counts and labels to match.
    void applyBusLayout(const TBusLayout& layout);
    // The host channel labels of the input and side-chain arrangements, and the routing refresh.
    void rebuildChannelLabels(Steinberg::Vst::SpeakerArrangement in, Steinberg::Vst::SpeakerArrangement side);
    // Main thread: lets the graph settle on a new setting's latency (one-sample silent passes, while
    // they move the latency; while the host's blocks come, or on their thread, nothing: the blocks after
    // the call make the change); the notices then tell the host of a latency it has not read.
    void settleLatency(std::chrono::steady_clock::time_point calledAt = std::chrono::steady_clock::now());
    // The passes themselves, run at once (the graph held for them, TGraphClaim).
    void runSettlingPasses();
    uint32_t currentLatency();
    // The graph held for one host call's passes or (de)activation, or for one block, on the thread that
    // runs it; given back when the scope ends. Not held: the caller leaves the graph alone.
    class TGraphClaim {
    public:
        // A host call's: taken when free (after the block or passes in progress, waiting up to waitMs), at
        // once when an outer call of this thread holds it.
        explicit TGraphClaim(CAudioWrapperVST3& owner, int32_t waitMs = kGraphClaimMs);
        // A block's (audio thread; no allocation, no lock, no wait): tried once, never an outer call's (a
        // block the host ran inside one of our calls, on its thread, would run the graph inside the
        // graph), and the block's begin and end stamped for blocksFlowing.
        struct TForBlock {};
        TGraphClaim(CAudioWrapperVST3& owner, TForBlock);
        ~TGraphClaim();
        TGraphClaim(const TGraphClaim&) = delete;
        TGraphClaim& operator=(const TGraphClaim&) = delete;
        bool held() const { return held_; }

    private:
        // Marks the graph busy, waiting up to waitMs for its holder: false when the wait ran out.
        bool take(int32_t waitMs);
        CAudioWrapperVST3& owner_;
        const bool block_ = false;
        bool held_ = false;
        bool taken_ = false; // this scope took it (else an outer scope of this thread holds it, or none)
    };
    // True while the host's blocks come: one runs, or the last one ended at most kGraphFirstBlockMs, or
    // two periods of the host's largest block, before `calledAt`. Measured from the block's end, so a
    // block that takes longer than that (a slow machine, a sanitizer build) still counts as flowing.
    bool blocksFlowing(std::chrono::steady_clock::time_point calledAt) const;
    // The run loop the notices' timer uses: the factory's host context's, the host context's of
    // initialize, the component handler's, else the first one an editor lent (main thread).
    void chooseRunLoop();
    // Main thread: the "Program" point a processing queue left (a host's own change, told nothing), unless
    // it is the host's copy of a program told to it (isCopyOfToldProgram).
    void applyPendingProgram();
    // Whether a "Program" point of a block is the host's copy of a program edit told to it (a host hands
    // the edits it is told to the processor in its next blocks): such a copy, and every one told before
    // it, is taken off the told list. A copy that comes after the editor stepped on changes nothing.
    bool isCopyOfToldProgram(double normalized);
    // Main thread only: after a host call that loaded values in the core (a program, a state), every
    // host parameter takes its external parameter's value, and a waiting edit of a moved one is dropped.
    // The core delivers such changes once the last open update bracket closes, which may be a bracket
    // of another thread (the impulse loader's status text) and come later; its late delivery then
    // brings the same values again.
    void followExtParams();
    // A value the host wrote to one of its parameters.
    struct THostWrite {
        Steinberg::Vst::ParamID id;
        double value;
    };
    // Main thread: the host chose a program (setParamNormalized, or a processing queue's point for
    // "Program" carried over by applyPendingProgram): the registry loads it and the parameters follow,
    // but for the host's writes that stand (its batch, or the points since the program's): they keep
    // what the host wrote.
    Steinberg::tresult applyHostProgram(double normalized, const std::vector<THostWrite>& standing);
    // Runs a change the host makes itself (main thread), a program or a state (aState): the values it moves
    // are not reported as edits; afterwards one kParamValuesChanged when a value the host holds moved
    // (wrote: the parameter the host wrote in the call, which holds wroteValue for it), after a state only
    // where the host has a run loop (a host reads the values of a state it loaded itself).
    template <class F>
    auto hostOwnChange(F&& change, bool aState = false,
                       Steinberg::Vst::ParamID wrote = Steinberg::Vst::kNoParamId, double wroteValue = 0.0);
    // Main thread: the values the host holds, by host parameter and then the program (NaN where an edit
    // waits for it); and, after a change of its own, a request to read again for every one that moved.
    std::vector<double> heldValues();
    void tellMovedValues(const std::vector<double>& held, Steinberg::Vst::ParamID wrote, double wroteValue);
    // Main thread: a write of the host, counted into its batch when it follows the previous write directly
    // (callCount: CHostNotices::hostCallCount at the call's start). A Program write is not kept in it.
    void noteHostWrite(Steinberg::Vst::ParamID id, double normalized, uint64_t callCount);
    // Main thread: the host parameters and their external parameters take the host's values back.
    void restoreHostWrites(const std::vector<THostWrite>& writes);

    bool initialisedOnce = false;
    Steinberg::Vst::UnitID selectedUnit = 0;
    Steinberg::Vst::UnitInfo unitInfo{};
    CAudioWrapperVST3ProgramParameter* programParameter = nullptr; // owned by the parameter container
    CString hostTrackName;
    Steinberg::IPtr<Steinberg::FUnknown> factoryContext;
    // What waits for the host, from the outermost initialize to terminate (null outside).
    Steinberg::IPtr<CHostNotices> notices;
    std::vector<Steinberg::IPtr<Steinberg::Linux::IRunLoop>> lentRunLoops; // from attached editors
    // Held by process for its block, and by a host call's passes or (de)activation (TGraphClaim).
    std::atomic<bool> graphBusy{false};
    std::atomic<std::thread::id> graphHolder; // the thread holding it (none while free)
    std::atomic<std::thread::id> blockThread; // the thread of the last block
    std::atomic<int64_t> lastBlockBegan{0};   // steady clock ticks at the start of the last block
    std::atomic<int64_t> lastBlockEnded{0};   // and at its end
    std::atomic<std::thread::id> mainThread;  // the thread of the outermost initialize
    // How long a (de)activation waits for the graph (setGraphSwitchWaitMs).
    int32_t graphSwitchWaitMs = kGraphSwitchClaimMs;
    // A "Program" point of a processing queue, for the main thread (kNoPendingProgram: none), and the host
    // parameters (bit i: parameter i, the first 64) with points in its block or the blocks since.
    static constexpr double kNoPendingProgram = -1.0;
    std::atomic<double> pendingProgram{kNoPendingProgram};
    std::atomic<uint64_t> pointsSincePendingProgram{0};
    // The host's latest run of setParamNormalized calls on the main thread with no other call of the host
    // and no block in between, each within kHostBatchGapMs of the one before (one batch of its writes; a
    // Program write ends it), and the call count, block count and time (hostClock) of its last write. The
    // blocks process has begun so far (audio thread).
    std::vector<THostWrite> hostBatch;
    uint64_t hostBatchCall = 0, hostBatchBlocks = 0;
    int64_t hostBatchAtNs = 0;
    const plat::Clock* hostClock = &plat::monotonicClock();
    std::atomic<uint64_t> blocksCalled{0};
    // The "Program" values told to the host as edits whose copies its blocks have not brought back yet,
    // oldest first, at most kToldProgramsKept (a host that copies none keeps the newest).
    static constexpr size_t kToldProgramsKept = 32;
    std::mutex toldProgramsMutex;
    std::vector<double> toldPrograms;
    // Mono in, stereo out (a mono track): the core runs one channel, process copies it to the second.
    std::atomic<bool> monoToStereo{false};
    // Depth of the host's own changes in progress. A host may change the program from a thread of its
    // own while the timer reports edits on the main thread.
    std::atomic<int32_t> hostChangeDepth{0};
    // Views made by createView and not yet destroyed (main thread).
    std::vector<CAudioWrapperVST3Editor*> editorViews;
};

} // namespace qel
