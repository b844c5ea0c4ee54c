// qel::CAudioProcessBase: the node every process of the audio graph derives from, containers and leaves.
//
// Data flow: a producer feeds a consumer through a port link (CAudioPortLink) that belongs to the
// consumer's input port. Each block the producer stores one pooled buffer per channel in the link's
// entries (the entry holds one reference) and the block length; the consumer reads them. A channel is
// named by its key = (producer output port << 4) | channel, channel 0..15, port 0 or 1. Every channel
// carries its parameter group and its latency in samples.
//
// A leaf owns the links of its outgoing connections. A container has no DSP: with children, every
// connection made on it is made on each child; without children its input port 0 is passed through to
// its consumers (pass-through links that the block driver fills with its input buffers by reference).
//
// Block driver (processBlock, first thing of every process's `process`): takes the block length from the
// first incoming link; re-plans the inputs when a link changed (channels per port, latencies, mixing,
// alignment delays); calls `prepare` when the format or a bound parameter changed or a timer runs
// (runPrepare; after a format change every group counts as changed); runs the alignment delays
// (copy-on-write: a shared buffer is never written); mixes channels with several inputs (sum, mean or
// maximum, four inputs a pass, scratch buffers from the pool); hands port buffers to pass-through
// consumers by reference. After its own work the process calls releaseOutputBuffers. In a silent pass
// outside the host's blocks it also tells the pool how much of a buffer its chunks will write at most once
// they come (the host's longest block at the process's rate: CAudioBufferPool::wantMapped).
//
// Latency alignment: every incoming channel below the largest input latency runs through a delay line
// (CSigModDelay, blocks of 1024, fade and minimum capacity round(0.015 fs)) by the difference.
//
// Parameters: bindings hand out a pointer to a parameter's audio-side storage and a group change mask;
// the collector raises `paramsDirty` and the mask bits when it applies a change. What cannot be bound
// reads defaults (the definition's own default storage or the shared empty storage) and counts as
// changed only when everything does. The destructor removes the listener nodes, gives back the remap
// uses in `registeredNames` and deletes the parameter filters, last first.
//
// Threads: every operation runs on the thread that runs the audio graph (the plug-in core's processing
// and activation). A steady block allocates nothing and takes no lock. Connection changes and
// planning use the framework pool only. Binding, addParamFilter and the destructor take the collector's
// and the parameters' locks: they run at set-up or in a container's prepare, never in a steady block.
// Library: qel_audio_graph.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CSigModDelay.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"

#include <cstdint>

namespace qel {

class CAudioEnv;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamFilterDef;
class CAudioParamStorage;
class CAudioProcessBase;
class CAudioVizCollector;
struct TAudioParamListener;

constexpr char kErrAddParamFilter[] = "@qelstr_CAudioProcessBase_addParamFilter_Failed %1";

// Changes of the signal path (oversampling stages, filter kinds, the processes chained on the path, the
// impulse on or off) start what they bring in from silence, with empty delay lines. While the plug-in core
// streams the host's blocks it keeps the gate closed: a process with such a change keeps its old path and
// raises `requested` (CAudioProcessBase::mayChangePath); the core fades the output out and opens the gate
// for the blocks it keeps silent, in which every waiting process makes its change; it fades the output in
// once the new path's latency has passed. Without a gate, or with the gate open, changes are made at once.
// A process whose new path is made ready on another thread raises `busy` in every open block until it is
// ready: the output then stays silent longer (up to a limit). `streaming` says the host's blocks run
// (outside them, at activation, work is done at once, in place).
// Ahead of the change, a process that can make its part of the new path ready elsewhere meanwhile (the
// impulse for a new rate) raises `preparing` in every chunk until it is: the old path then keeps playing
// (up to a limit) and the fade out starts only when the new path is ready.
struct TPathGate {
    uint8_t open = 1;
    uint8_t requested = 0;
    uint8_t busy = 0;
    uint8_t streaming = 0;
    uint8_t preparing = 0;
    double baseRate = 0.0; // the host's rate, while its blocks run
    // The offline load waits of one host block share one budget, however many loads its parameter points
    // ask for in however many processes: the deadline (steady clock, nanoseconds since its epoch) set by the
    // block's first wait, 0 until then; the core clears it as each block and silent pass begins.
    int64_t waitDeadlineNs = 0;
};

// The process environment of one plug-in instance, filled by the plug-in core before it instantiates
// the graph and kept for the instance's life; every process keeps a pointer to it.
struct TAudioProcessEnv {
    CAudioEnv* audioEnv = nullptr;
    CAudioBufferPoolSet* poolSet = nullptr;
    CAudioParamCollector* paramCollector = nullptr;
    CAudioVizCollector* vizCollector = nullptr; // null until the visualisation side exists
    CAudioBufferPool* pool = nullptr;           // pool 0 of the set
    // Set by the plug-in core while it makes every oversampling chain ahead (never while the host's
    // blocks run): process switches then select this entry instead of their parameter's (-1: none).
    // switchEpoch counts its changes, so that each switch chooses again at its next block.
    int32_t switchOverride = -1;
    uint32_t switchEpoch = 0;
    bool makingAhead() const { return switchOverride >= 0; }
    TPathGate* pathGate = nullptr; // the core's, or none (changes at once)
};

// Where a channel's buffer of the current block is read from: a link entry, or a port channel that
// mixes several inputs.
struct TChannelSource {
    double* buffer = nullptr;
};

// One channel of a format: the output format of a process, or a channel of an input port.
struct TChannelFormatEntry : TChannelSource {
    int32_t key = -1;
    uint32_t group = 0;
    uint32_t latency = 0;                     // samples of delay the signal carries
    uint32_t inputCount = 0;                  // port channels: number of inputs
    TChannelFormatEntry* nextMixed = nullptr; // port channels: next in the process's mixed list
};

// One channel of a link, with the buffer of the current block (the entry holds one reference).
struct TLinkChannel : TChannelSource {
    uint32_t channel = 0; // key & 15
    uint32_t group = 0;
    uint32_t latency = 0;
    int32_t port = 0; // key >> 4
};

// A latency alignment delay of one link channel.
struct TAlignDelay : CPoolAllocated {
    uint32_t channel = 0;
    uint32_t group = 0;
    TLinkChannel* entry = nullptr;
    CSigModDelay delay;
};

class CAudioPortLink : public CCheckedObject {
public:
    static constexpr int32_t kMaxKeys = 32;

    // Destroys the alignment delays (their ring blocks go back to their pools) and releases the buffers
    // of a block that was handed over but not taken.
    ~CAudioPortLink() override;

    // Takes a format: nothing when rate, count and every entry's channel, port, group and latency are
    // unchanged; otherwise bumps the consumer's change counter once and stores them.
    void setFormat(const TChannelFormatEntry* format, uint32_t count, double rate);

    uint32_t sourcePort = 0;           // the producer's output port carried (0 for pass-through)
    uint32_t* changeCounter = nullptr; // the consumer's changeCount
    double sampleRate = 1.0;           // 1.0 until a format is set
    uint32_t channelCount = 0;
    TLinkChannel entries[kMaxKeys];
    TLinkChannel* byKey[kMaxKeys] = {};
    uint32_t blockLength = 0;         // written by the producer each block
    CArray<TAlignDelay*> alignDelays; // owned
};

// An outgoing connection: the consumer, its input port and the own output port.
struct TInputLink {
    CAudioProcessBase* consumer;
    uint32_t consumerPort;
    uint32_t ownPort;
    bool operator==(const TInputLink&) const = default;
};

// A pass-through connection from an input port of a container to a consumer's input port.
struct TInputConnection {
    CAudioProcessBase* consumer;
    uint32_t consumerPort;
    CAudioPortLink* link;
};

struct TAudioPort : CPoolAllocated {
    static constexpr int32_t kMaxChannels = 16;

    TAudioPort();

    uint32_t id = 0;
    COwnedArray<CAudioPortLink> inLinks;
    CArray<TInputConnection> passConnections;
    // Per channel the slot its data is read from (a link entry or, when mixed, the channel itself).
    // Modules keep the slot addresses: they stay valid while plans change what the slots hold.
    TChannelSource* channelInputs[kMaxChannels] = {};
    TChannelFormatEntry channels[kMaxChannels];
    uint32_t channelCount = 0;
    uint32_t formatChanges = 0;
};

// A countdown timer of a process (cross-fades and the like): its flag is set to 1 by the prepare of the
// first block that starts with no time remaining.
struct TTimerNode {
    double remaining = 0.0; // seconds
    uint8_t* flag = nullptr;
    TTimerNode* next = nullptr;
};

class CAudioProcessBase : public CCheckedObject {
public:
    static constexpr int32_t kAlignBlockSize = 1024;
    static constexpr double kAlignFadeSeconds = 0.015;
    static constexpr int32_t kTimerBlockNodes = 32;

    CAudioProcessBase();
    ~CAudioProcessBase() override;
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    // --- Slots ----------------------------------------------------------------------------------------
    [[nodiscard]] virtual CError* init() { return nullptr; }
    // Resets every latency alignment delay.
    virtual void reset();
    virtual void prepare() {}
    virtual void process() {}
    // Removes every outgoing connection, forgets the children (not destroyed) and destroys the
    // pass-through links; links arriving here are left to their producers.
    virtual void disconnect();
    // Removes the outgoing connections only: children, members and the links among them stay, so that a
    // process kept aside works as before when it is linked in again.
    void unlinkOutside();
    virtual void bindParams() {}

    // --- Connections ----------------------------------------------------------------------------------
    TAudioPort* getPort(uint32_t id);
    TAudioPort* findPort(uint32_t id) const;
    CAudioPortLink* createPortLink(uint32_t port, uint32_t sourcePort);
    // Removes and destroys the link from port `port`'s incoming links; bumps changeCount.
    void destroyInLink(uint32_t port, CAudioPortLink* link);
    // Makes this process's output port pPort feed q's input port qPort.
    void addInputLink(CAudioProcessBase* q, uint32_t qPort, uint32_t pPort);
    void removeInputLink(CAudioProcessBase* q, uint32_t qPort, uint32_t pPort);
    // Pass-through from this process's input port pPort to q's input port qPort.
    void connectInput(uint32_t pPort, CAudioProcessBase* q, uint32_t qPort);
    void disconnectInput(uint32_t pPort, CAudioProcessBase* q, uint32_t qPort);
    void addSubProcess(CAudioProcessBase* child);
    void removeSubProcess(CAudioProcessBase* child);
    // The channelInputs slot of the first channel of the port with that key and group (null if none).
    void findPortChannel(TChannelSource*** out, int32_t port, uint32_t key, uint32_t group) const;
    // keys[i] points to a {key, group} pair. One key: a channel matching both, else the last channel
    // of that group, else null. Several: each the first channel matching both, else null.
    void findPortChannels(TChannelSource*** out, const uint32_t* const* keys, int32_t n, uint32_t port) const;
    // Sets the own output format and hands it to the links of the outgoing connections.
    void setFormat(const TChannelFormatEntry* entries, uint32_t count, double rate);

    // --- Block driver ---------------------------------------------------------------------------------
    void processBlock();
    // In a silent pass of the pool (CAudioBufferPool::passOpen): its wantMapped for the host's longest block
    // at this rate.
    void wantPoolMapped();
    [[nodiscard]] bool planInputs();
    void runPrepare();
    void planAlignDelays(bool force);
    // Drops this process's references to the block's incoming buffers (mixed channels and link
    // entries); released slots are cleared, empty ones skipped.
    void releaseOutputBuffers();
    // A countdown of `seconds` of input time; *flag becomes 1 when it runs out.
    void addTimer(double seconds, uint8_t* flag);
    // Makes a block of free timer nodes when none is left, so that the next addTimer takes one without
    // allocating (for a format change, ahead of the timers a later parameter change starts).
    void reserveTimerNodes();

    // --- Parameters -----------------------------------------------------------------------------------
    void bindParam(const CString& name, const CAudioParamStorage** value, uint32_t* mask, bool allGroups,
                   bool allElements);
    void bindParamAlloc(const CAudioParamAllocDef* allocation, const CAudioParamStorage** value,
                        uint32_t* mask);
    // Binds the definition's allocation of that "index" (the last one of the index among the
    // definition's children); nothing is written when the definition has none.
    void bindParamByIndex(int32_t index, const CAudioParamStorage** value, uint32_t* mask);
    // True when a change of the signal path may be made now. Otherwise asks the core for a silent moment
    // and returns false: the caller keeps its path as it is, and its prepare runs again at the first block
    // in which the gate is open (the change masks are clear then: the caller remembers what waits).
    bool mayChangePath();
    [[nodiscard]] CError* addParamFilter(const CAudioParamFilterDef* filterDef, const CString& relativeName,
                                         const CAudioProcessDefBase* processDef);

    // --- Fields ---------------------------------------------------------------------------------------
    uint8_t isLeaf = 1;
    CAudioBufferPoolSet* poolSet = nullptr;
    CAudioBufferPool* pool = nullptr;
    const CString* fullName = &emptyString;
    const CAudioProcessDefBase* definition = nullptr;
    TAudioProcessEnv* environment = nullptr;
    uint32_t groupIndex = 0;
    uint8_t isStackMember = 0;
    uint32_t elementIndex = 0;
    COwnedArray<TAudioPort> ports;
    TAudioPort* port0 = nullptr;
    double portRate = 1.0;
    int32_t inputLatency = 0;
    uint8_t formatChanged = 0;
    uint32_t blockLength = 0;
    CArray<CAudioProcessBase*> children;
    CArray<CAudioPortLink*> outLinks; // leaf: same index as outConnections
    CArray<TInputLink> outConnections;
    uint32_t outConnectionCount = 0;
    int32_t lastOutConnection = -1; // extra references when one buffer goes to every consumer
    double sampleRate = 44100.0;
    TChannelFormatEntry format[CAudioPortLink::kMaxKeys];
    uint32_t channelCount = 0;
    uint32_t changeCount = 1;
    CArray<CAudioPortLink*> inboundLinks;
    CArray<TLinkChannel*> mixInputs;
    TChannelFormatEntry* mixedChannels = nullptr;
    struct TPassThrough {
        CAudioPortLink* link;
        TAudioPort* port;
    };
    CArray<TPassThrough> passThrough;
    CArray<TAlignDelay*> alignDelays;
    TAudioParamListener* paramListeners = nullptr;
    CArray<CString*> registeredNames;
    COwnedArray<CCheckedObject> paramFilters;
    uint8_t prepareAll = 0;
    uint8_t paramsDirty = 0;
    uint8_t pathChangeWaiting = 0; // a change of the signal path waits for the gate
    CArray<TTimerNode*> timerBlocks;
    TTimerNode* freeTimers = nullptr;
    TTimerNode* activeTimers = nullptr;
    TTimerNode* lastTimer = nullptr;
    CArray<uint32_t*> unboundMasks;

private:
    void updateConnectionCounts();
    void rebuildInboundLinks();
    void rebuildPassThrough();
    // Combines the buffers of inputs[n - 1] down to inputs[0] into the channel's buffer.
    void combine(TChannelFormatEntry* channel, TLinkChannel* const* inputs, int32_t n);
    void runAlignDelay(TAlignDelay* holder);
    void releaseParamSide();
};

} // namespace qel
