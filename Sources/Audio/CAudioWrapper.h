// qel::CAudioWrapper: the format-independent core of one plug-in instance: its audio path.
//
// A host block runs through the graph in chunks of at most 512 samples (the size of pool 0's smallest
// buffer class) that also end at every host event's offset. Per chunk the core applies the events due
// at its start to the external parameters, hands the collector's pending parameter updates to the
// graph (on the first chunk and on every chunk that begins with dispatched events), converts the host
// input channels into pooled f64 buffers of the host input link, runs the main process and writes
// what the output stage produced into the host outputs.
//
// Faults it keeps out of the graph and the host:
//   - host input that is not finite (NaN, +inf, -inf) enters the graph as 0, so no filter, delay or
//     convolution history is poisoned until the next reset;
//   - events at or beyond the block's end still take effect (after the last chunk) instead of being
//     lost, so a host's last value of a block is never dropped;
//   - the table of written samples covers 16 host output channels; channels beyond it are silent.
//
// The output stage (CAudioHostOutput) is the part of the graph's output process that the core reads:
// its ports, each carrying a host channel index and an f64 buffer, and the number of samples it
// produced. Without one, every host output is silent.
//
// Threads: processBlock, addHostEvent and beginChunk run on the host's audio thread: no system-heap
// allocation once warm (buffers come from pool 0, the event array's capacity is reserved beforehand),
// no blocking lock of its own (only the environment's spin lock). An ext-parameter event is written
// through CAudioExtParam::setNormValue, which takes that parameter's lock. reserveEvents, setSampleRate and
// the set-up operations run on the host's main thread, never while a block runs.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CDenormNoise.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CZipStream.h"

#include <cstdint>

namespace qel {

class CAudioParamCollector;
class CAudioExtParamList;
class CAudioProcessBase;
class CAudioPortLink;
class CAudioParamRegistry;
class CInputStream;
class COutputStream;

constexpr char kErrAudioWrapperNoRegistry[] =
    "@qelstr_CAudioWrapper_loadPresetState_NoRegistry No parameter registry holds the instance state.";

// One timed host event of the current block.
struct CHostEvent {
    enum EType : uint32_t { typeHost = 0, typeExtParam = 1 };

    uint32_t offset = 0; // sample offset within the host block
    uint32_t type = typeHost;
    int32_t index = 0;  // external parameter index (type 1)
    double value = 0.0; // normalised 0..1
};

// Orders events by offset (the u32 difference taken as a signed int); equal offsets keep no order.
int compareHostEvents(const void* a, const void* b);

// Noise floor helpers (see CDenormNoise.h for the sample values): destination = source + noise.
void copyAddNoiseFloor(CDenormNoise* state, const double* source, double* destination, int32_t n);
void convertAddNoiseFloor(CDenormNoise* state, const float* source, double* destination, int32_t n);

// The part of the output process that the core reads. Audio thread only.
class CAudioHostOutput {
public:
    virtual ~CAudioHostOutput() = default;
    // Runs the output process's block driver for the current chunk.
    virtual void runOutputBlock() = 0;
    virtual uint32_t getPortCount() const = 0;
    virtual uint32_t getPortHostChannel(uint32_t port) const = 0;
    virtual const double* getPortBuffer(uint32_t port) const = 0;
    // Samples produced in the current chunk.
    virtual uint32_t getProducedSamples() const = 0;
    // Gives the chunk's output buffers back to their pool.
    virtual void releaseOutputs() = 0;
    virtual void reset() {}

    // Host output description, copied in by the core each block.
    bool output64 = false;
    bool outputInterleaved = false;
    uint32_t outputChannelCount = 0;
};

class CAudioWrapper {
public:
    static constexpr int32_t kMaxChunk = CAudioEnv::kMaxChunkFrames;
    static constexpr uint32_t kMaxWrittenChannels = 16;
    // Event points reserved per external parameter (a host queues at most 32 points per parameter,
    // and the array holds two blocks' worth).
    static constexpr int32_t kEventPointsPerParam = 64;
    static constexpr uint32_t kMxcsrFlushMask = 0x8040; // flush-to-zero and denormals-are-zero
    static constexpr u32 kStateIdPreset = fourCC("aprs");
    static constexpr u32 kStateIdBank = fourCC("abnk");

    CAudioWrapper();
    virtual ~CAudioWrapper();
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // --- Set-up (main thread) -----------------------------------------------------------------------
    // Binds the graph the audio path drives. The core creates the host input link on port 0 of the
    // main process. Any pointer may be null: a missing main process or output stage makes the
    // corresponding step a no-op (the outputs are then silent).
    void attachGraph(CAudioEnv* audioEnv, CAudioBufferPool* pool0, CAudioProcessBase* main,
                     CAudioHostOutput* output, CAudioParamCollector* collector, CAudioExtParamList* extList);
    // Gives the event array room for `points` events; processBlock never grows it.
    void reserveEvents(int32_t points);
    // Host channel counts, stored under the environment's lock; marks the configuration changed.
    void setHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain);
    // When the configuration is marked changed: clears the mark and gives the host input link one
    // entry per host input channel at the environment's sample rate.
    void applyChannelCounts();
    void setSampleRate(double rate);

    // Activation and deactivation, each idempotent, with flush-to-zero for their run. Activation sets the
    // environment's active flag and runs the one-sample silent pass; deactivation clears it, runs the
    // silent pass and resets the main process and the output stage. Hosts may call them from their
    // audio thread: once warm they allocate nothing and take only the environment's spin lock.
    void activate();
    void deactivate();
    // One sample of silence through the graph (applies a changed channel configuration and the events
    // at offset 0), writing nothing to the host.
    void processSilentSample();

    // --- State and host settings (main thread) -------------------------------------------------------
    // The host state: one compressed block with the id "aprs" holding the registry's current preset of
    // all channel groups. A load reads and checks the whole block (id, size, check) before anything is
    // applied, so an empty, truncated, damaged or "abnk" block changes nothing.
    [[nodiscard]] CError* savePresetState(COutputStream& stream);
    [[nodiscard]] CError* loadPresetState(CInputStream& stream);

    // The oversampling mode the graph receives for the host's settings: in real time the product's
    // real-time setting - 1; offline the stored level, one higher below 72 kHz and one lower from
    // 144 kHz, clamped to 0..3, negated when automatic oversampling is forced.
    static int32_t hostOversamplingMode(bool offline, double sampleRate, int32_t rtSetting, int32_t level,
                                        bool force);

    // --- Audio thread -------------------------------------------------------------------------------
    // Appends an event for the next block. Past the reserved capacity, an ext-parameter point replaces
    // the pending point of the same parameter (the later value wins); other events are dropped.
    void addHostEvent(const CHostEvent& event);
    void processBlock(void* const* inputs, void* const* outputs, int32_t n);
    void sortEvents();
    // Runs the events at the current position; returns how many ran and, through *chunk, shortens the
    // chunk to end at the next event.
    int32_t dispatchDueEvents(int32_t* chunk);
    virtual void beginChunk(bool first, int32_t n);
    void routeInputs(void* const* channels, int32_t n, int32_t offset, bool interleaved, bool is64,
                     uint32_t first, uint32_t count);
    void writeOutputs(void* const* outputs, int32_t n, int32_t offset);

    // Host event of type 0: nothing in the core.
    virtual void onHostParamChange(const CHostEvent&) {}
    // Host event of type 1: writes the ext parameter of the event's index (out of range: ignored).
    virtual void onExtParamChange(const CHostEvent& event);
    // The environment's latency changed during a block.
    virtual void onLatencyChange() {}

    // --- Fields ---------------------------------------------------------------------------------------
    CAudioEnv* env = nullptr;
    CAudioBufferPool* pool = nullptr;
    CAudioProcessBase* mainProcess = nullptr;
    CAudioHostOutput* outputStage = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioExtParamList* extParamList = nullptr;
    CAudioParamRegistry* registry = nullptr; // the master registry (state)
    CAudioPortLink* hostInputLink = nullptr; // owned by the main process's port 0

    uint32_t hostInChannels = 1; // main plus side-chain; under env->lock
    uint32_t hostOutChannels = 1;
    uint32_t sidechainChannels = 0;
    bool channelConfigChanged = true;
    void* const* sidechainInputs = nullptr; // borrowed from the host per block

    CArray<CHostEvent> events; // pending events of the next block; capacity reserved off the audio thread
    int32_t eventIndex = 0;
    int32_t position = 0;

    bool input64 = false;
    bool inputInterleaved = false;
    bool output64 = false;
    bool outputInterleaved = false;
    bool sidechain64 = false;
    bool sidechainInterleaved = false;

    CDenormNoise noise;
    bool useDenorm = false;
};

} // namespace qel
