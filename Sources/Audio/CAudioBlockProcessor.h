// qel::CAudioBlockProcessor: the audio-thread half of the plug-in core (qel::CAudioWrapper derives from
// it): the host events of the next block, the block process in chunks, the hand-over of the host input
// channels to the graph, the writing of the graph's result into the host outputs, the one-sample silent
// pass, and the parameter writes that the audio thread makes without waiting.
//
// A host block (THostBlock) runs through the graph in chunks of at most 512 samples (the size of pool
// 0's smallest buffer class) that also end at every host event's offset. Per chunk the processor
// retries the writes left pending, applies the events due at its start (onExtParamChange,
// onHostParamChange), hands the collector's pending parameter updates to the graph (beginChunk: on the
// first chunk and on every chunk that begins with dispatched events), converts the host input channels
// into pooled f64 buffers of the host input link (routeInputs), runs the main process and writes what
// the output stage produced into the host outputs (writeOutputs). After the block it reports a latency
// change (onLatencyChange).
//
// Faults it keeps out of the graph and the host:
//   - host input that is not finite (NaN, +inf, -inf) enters the graph as 0, so no filter, delay or
//     convolution history is poisoned until the next reset;
//   - events at or beyond the block's end still take effect (after the last chunk) instead of being
//     lost, so a host's last value of a block is never dropped;
//   - the table of written samples covers 16 host output channels; channels beyond it are silent.
//
// The output stage (CAudioHostOutput) is the part of the graph's output process that the processor
// reads: its ports, each carrying a host channel index and an f64 buffer, and the number of samples it
// produced. Without one, every host output is silent.
//
// Threads: processBlock, addHostEvent, beginChunk and the writes without waiting run on the host's audio
// thread: no system-heap allocation once warm (buffers come from pool 0, the event array's capacity is
// reserved beforehand), no blocking lock (the environment's spin lock and try-locks only). A write that
// finds the parameter's lock or the collector's notifier mutex held stays pending and is retried at the
// next chunk (a later value of the same parameter replaces it). The silent pass runs wherever
// activation and deactivation run. attachGraph, reserveEvents and bindHostWrite run on the main thread
// before processing; the host channel counts are kept under the environment's lock.
// Library: qel_plugin.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CDenormNoise.h"
#include "Audio/CPathChangeFader.h"
#include "Core/CArray.h"

#include <atomic>
#include <cstdint>

namespace qel {

class CAudioExtParamList;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamLock;
class CAudioVizCollector;

// One timed host event of the current block.
struct CHostEvent {
    enum EType : uint32_t { typeHost = 0, typeExtParam = 1 };

    uint32_t offset = 0; // sample offset within the host block
    uint32_t type = typeHost;
    int32_t index = 0;  // external parameter index (type 1)
    double value = 0.0; // normalised 0..1
};

// Orders events by offset (the uint32_t difference taken as a signed int); equal offsets keep no order.
int compareHostEvents(const void* a, const void* b);

// One host block as the adapter hands it over, borrowed for the call: the channel pointers of the main
// input, the side-chain and the output bus (a null array or channel reads as silence, or is skipped on
// output), their channel counts, one sample size for every bus and the number of frames.
struct THostBlock {
    void* const* inputs = nullptr;
    void* const* sidechain = nullptr;
    void* const* outputs = nullptr;
    uint32_t inputCount = 0; // main input channels
    uint32_t sidechainCount = 0;
    uint32_t outputCount = 0;
    bool sample64 = false;    // f64 samples, else f32
    bool interleaved = false; // each bus is one buffer whose channels' samples alternate
    int32_t frames = 0;
};

// Noise floor helpers (see CDenormNoise.h for the sample values): destination = source + noise.
void copyAddNoiseFloor(CDenormNoise* state, const double* source, double* destination, int32_t n);
void convertAddNoiseFloor(CDenormNoise* state, const float* source, double* destination, int32_t n);

// The part of the output process that the processor reads. Audio thread only.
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
};

// The output stage of a graph's output process: the channels of its input port 0 are the ports, each
// channel's key naming the host channel it writes. Audio thread only.
class CModOutputStage : public CAudioHostOutput {
public:
    explicit CModOutputStage(CAudioProcessBase* outputProcess) : output(outputProcess) {}
    void runOutputBlock() override { output->process(); }
    uint32_t getPortCount() const override { return output->port0 ? output->port0->channelCount : 0; }
    uint32_t getPortHostChannel(uint32_t port) const override;
    const double* getPortBuffer(uint32_t port) const override;
    uint32_t getProducedSamples() const override { return output->blockLength; }
    void releaseOutputs() override { output->releaseOutputBuffers(); }
    void reset() override { output->reset(); }

private:
    CAudioProcessBase* output;
};

// Sets flush-to-zero and denormals-are-zero for its scope and restores the caller's mode.
class CFlushToZeroScope {
public:
    CFlushToZeroScope();
    ~CFlushToZeroScope();
    CFlushToZeroScope(const CFlushToZeroScope&) = delete;
    CFlushToZeroScope& operator=(const CFlushToZeroScope&) = delete;

private:
    unsigned int saved;
};

class CAudioBlockProcessor {
public:
    static constexpr int32_t kMaxChunk = CAudioEnv::kMaxChunkFrames;
    static constexpr uint32_t kMaxWrittenChannels = 16;
    // Event points reserved per external parameter (a host queues at most 32 points per parameter,
    // and the array holds two blocks' worth).
    static constexpr int32_t kEventPointsPerParam = 64;
    static constexpr uint32_t kMxcsrFlushMask = 0x8040; // flush-to-zero and denormals-are-zero

    // The host-facing parameters that the audio thread writes without waiting.
    enum class EHostWrite : uint32_t { latencyChange, offline, oversampling, bpm, recording, count };

    CAudioBlockProcessor();
    virtual ~CAudioBlockProcessor() = default;
    CAudioBlockProcessor(const CAudioBlockProcessor&) = delete;
    CAudioBlockProcessor& operator=(const CAudioBlockProcessor&) = delete;

    // --- Set-up (main thread) ------------------------------------------------------------------------
    // Binds the graph the audio path drives and creates the host input link on port 0 of the main
    // process. Any pointer may be null: a missing main process or output stage makes the corresponding
    // step a no-op (the outputs are then silent).
    void attachGraph(CAudioEnv* audioEnv, CAudioBufferPool* pool0, CAudioProcessBase* main,
                     CAudioHostOutput* output, CAudioParamCollector* collector, CAudioExtParamList* extList,
                     CAudioVizCollector* viz = nullptr);
    // Forgets the graph (before its processes are destroyed).
    void detachGraph();
    // Gives the event array room for `points` events; processBlock never grows it.
    void reserveEvents(int32_t points);
    // The parameter that a host write of this kind goes to (null: the write does nothing).
    void bindHostWrite(EHostWrite which, CAudioParam* parameter);
    // Adds the noise floor to the host input (with "use-denorm").
    void setUseDenorm(bool on) { useDenorm = on; }
    // Host channel counts (main plus side-chain in), stored under the environment's lock; marks the
    // configuration changed when they differ.
    void setHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain);
    // When the configuration is marked changed: clears the mark, runs onChannelCountsApplied and gives
    // the host input link one entry per host input channel at the environment's sample rate.
    void applyChannelCounts();

    // --- Audio thread -------------------------------------------------------------------------------
    // Appends an event for the next block. Past the reserved capacity, an ext-parameter point replaces
    // the pending point of the same parameter (the later value wins); other events are dropped.
    void addHostEvent(const CHostEvent& event);
    // The block process: takes the block's channel counts (as setHostChannelCounts and
    // applyChannelCounts), then runs the events and the chunks. A block of 0 frames runs no chunk and
    // applies its events at once.
    void processBlock(const THostBlock& block);
    // One sample of silence through the graph (applies a changed channel configuration and the events
    // at offset 0), writing nothing to the host. The caller sets the floating-point mode.
    void processSilentSample();
    void sortEvents();
    // Runs the events at the current position; returns how many ran and, through *chunk, shortens the
    // chunk to end at the next event.
    int32_t dispatchDueEvents(int32_t* chunk);
    virtual void beginChunk(bool first, int32_t n);
    void routeInputs(void* const* channels, int32_t n, int32_t offset, bool interleaved, bool is64,
                     uint32_t first, uint32_t count);
    // Runs the output stage, advances the path fade and writes the chunk, faded, into the block's outputs
    // at offset.
    void writeOutputs(const THostBlock& block, int32_t n, int32_t offset);

    // Host event of type 0: nothing here.
    virtual void onHostParamChange(const CHostEvent&) {}
    // Host event of type 1: writes the ext parameter of the event's index without waiting (out of
    // range: ignored).
    virtual void onExtParamChange(const CHostEvent& event);
    // The environment's latency changed during a block or a silent pass.
    virtual void onLatencyChange() {}
    // Writes a host-facing parameter's element 0 of group 0 without waiting; a busy parameter keeps
    // the value pending for the next chunk.
    void writeHostParam(EHostWrite which, double value);

    // --- What the processor is bound to -----------------------------------------------------------------
    CAudioEnv* getEnv() const { return env; }
    CAudioParamCollector* getCollector() const { return paramCollector; }
    CAudioExtParamList* getExtParamList() const { return extParamList; }
    CAudioVizCollector* getVizCollector() const { return vizCollector; }
    CAudioPortLink* getHostInputLink() const { return hostInputLink; }
    // The events queued for the next block.
    const CArray<CHostEvent>& getPendingEvents() const { return events; }
    // The host channel counts and the configuration mark, each read under the environment's lock.
    uint32_t getHostInChannels() const;
    uint32_t getHostOutChannels() const;
    uint32_t getSidechainChannels() const;
    bool isChannelConfigChanged() const;
    const CDenormNoise& getNoise() const { return noise; }
    void seedNoise(uint64_t start) { noise.seedFrom(start); }

    // What the core's parameter writes and program changes name as their source, so that it knows its
    // own changes: a token of this instance, the same through whichever base an adapter passes it.
    const void* getChangeSource() const { return &changeSource; }

    // The gate of the graph's path changes (TPathGate): the processes' environment points to it.
    TPathGate* getPathGate() { return &pathFader.getGate(); }
    const CPathChangeFader& getPathFader() const { return pathFader; }
    // Any thread: host blocks processed so far, and whether a change of the path asked for is not made yet
    // (as of the end of the last block).
    uint32_t blocksProcessed() const { return blockCount.load(std::memory_order_acquire); }
    bool pathChangePending() const { return pathPending.load(std::memory_order_acquire); }
    // No host block runs now nor comes soon (the caller keeps them out): path changes are made at once,
    // and a fade in progress ends.
    void quietGraph();

protected:
    // The configuration of the host channels changed (the core tells the user-interface clients).
    virtual void onChannelCountsApplied() {}
    // Marks the channel configuration changed (the next applyChannelCounts or silent pass applies it).
    void markChannelConfigChanged();
    // Resets the main process and the output stage.
    void resetGraph();
    // Sample offset of the next chunk within the current host block.
    int32_t getPosition() const { return position; }
    // Element 0 of group 0 of a number parameter, under the caller's lock, with the core as source.
    void writeHostValue(CAudioParam* parameter, CAudioParamLock& lock, double value);

private:
    // Writes an external parameter without waiting; false when its lock or the notifier was busy.
    bool tryWriteExtParam(int32_t index, double value);
    // Writes a host-facing parameter without waiting; false when busy.
    bool tryWriteHostParam(CAudioParam* parameter, double value);
    // Retries the writes that found a lock held.
    void retryPendingWrites();
    // setHostChannelCounts under the caller's hold of the environment's lock.
    void storeHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain);

    static constexpr double kNoPending = __builtin_nan("");
    static constexpr uint32_t kHostWriteCount = uint32_t(EHostWrite::count);

    CAudioEnv* env = nullptr;
    CAudioBufferPool* pool = nullptr;
    CAudioProcessBase* mainProcess = nullptr;
    CAudioHostOutput* outputStage = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioExtParamList* extParamList = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CAudioPortLink* hostInputLink = nullptr; // owned by the main process's port 0

    uint32_t hostInChannels = 1; // main plus side-chain; under env->lock
    uint32_t hostOutChannels = 1;
    uint32_t sidechainChannels = 0;
    bool channelConfigChanged = true;

    CArray<CHostEvent> events; // pending events of the next block; capacity reserved off the audio thread
    int32_t eventIndex = 0;
    int32_t position = 0;

    CPathChangeFader pathFader; // the fade around a change of the signal path, and its gate
    std::atomic<uint32_t> blockCount{0};
    std::atomic<bool> pathPending{false};

    CDenormNoise noise;
    bool useDenorm = false;
    char changeSource = 0; // its address is the core's source token

    // Writes that found a lock held, retried per chunk: one value per external parameter (NaN: none)
    // and one per host write (NaN: none).
    CArray<double> pendingExtValues;
    int32_t pendingExtCount = 0;
    CAudioParam* hostWriteParams[kHostWriteCount] = {};
    double pendingHostValues[kHostWriteCount] = {kNoPending, kNoPending, kNoPending, kNoPending, kNoPending};
};

} // namespace qel
