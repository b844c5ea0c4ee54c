// qel::CAudioWrapper: the format-independent core of one plug-in instance: set-up, audio path, host
// settings, state and routing. A format adapter derives from it.
//
// Adapter use: construct, init once (an error means a failed instance), start; then per host block
// set the host buffer flags (input64, output64, ...), setHostChannelCounts / applyChannelCounts when
// the buses change, addHostEvent for each queued point, processBlock; activate / deactivate around
// processing; setSampleRate, setOffline, setHostTempo, setHostTrackName, ackLatencyChange from the
// host's settings and latency query; savePresetState / loadPresetState for the host state;
// setHostChannelLabels then buildRoutingNames(true, ...) after a layout change (routingMutex held by
// the core). The adapter overrides the slots hostValueUpdate, onProgramChange, beginEdit, endEdit,
// requestWindowResize and, when it needs them, onExtParamChange and onLatencyChange (calling the base).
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
// Set-up: init builds the instance from the shared object's run-time template named by "plugin-tag"
// of "shared::audio" (the child "plugin" of a new root), checks the product attributes of
// "shared::project", instantiates "shared::audio.modMain" and "shared::audio.modOutput", links them,
// binds the external parameters to the core and computes the editor size. start then lets the
// collector bind the parameters and runs one activation and deactivation.
//
// State: the host state is one compressed "aprs" block holding the master registry's current preset.
// A block is read and checked whole before anything is applied, and a preset that fails part-way is
// undone, so a refused state changes nothing.
//
// Routing: the master registry calls getRoutingLabels after every values load and reset; while the
// routing parameters keep their default shape and the host's layout is known, the core rewrites them
// to follow the host's buses (CAudioRoutingDefaults.h).
//
// Threads: processBlock, addHostEvent and beginChunk run on the host's audio thread: no system-heap
// allocation once warm (buffers come from pool 0, the event array's capacity is reserved beforehand),
// no blocking lock (the environment's spin lock and try-locks only). An event's ext-parameter write
// and the host-parameter writes made there (latency change, offline flag, oversampling mode) only try
// the parameter's lock and the collector's notifier mutex: a write that finds one held stays pending
// and is retried at the next chunk (a later value of the same parameter replaces it). activate and
// deactivate may run on the audio thread too. init, start, the state, the window size, the routing
// and the other host settings run on the host's main thread, never while a block runs.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CDenormNoise.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CTreeMap.h"
#include "Core/CZipStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

class CAudioExtParamList;
class CAudioVizCollector;
class CModOutput;
class CInputStream;
class COutputStream;
struct TRoutingLayout;

constexpr char kErrAudioWrapperNoRegistry[] =
    "@qelstr_CAudioWrapper_loadPresetState_NoRegistry No parameter registry holds the instance state.";
constexpr char kErrAudioWrapperNoApp[] = "@qelstr_CAudioWrapper_init_NoApp No application object created.";
constexpr char kErrAudioWrapperNameEmpty[] =
    "@qelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.";
constexpr char kErrAudioWrapperVendorEmpty[] =
    "@qelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.";
constexpr char kErrAudioWrapperIntChannels[] =
    "@qelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' attribute value.";
constexpr char kErrAudioWrapperGroups[] =
    "@qelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value.";
constexpr char kErrAudioWrapperPluginCode[] =
    "@qelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string '%1'.";
constexpr char kErrAudioWrapperVersion[] =
    "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '%1'.";
constexpr char kErrAudioWrapperOutputType[] = "@qelstr_CAudioWrapper_init_InvalidOutProcessType Output "
                                              "process object 'shared::audio.modOutput' is not of "
                                              "required 'CModOutput' type.";

// Commands the core sends to the user-interface clients.
inline constexpr const char* kClientStartViz = "start-viz";
inline constexpr const char* kClientStopViz = "stop-viz";
inline constexpr const char* kClientClear = "clear-client";
inline constexpr const char* kClientUpdateSampleRate = "update-sample-rate";
inline constexpr const char* kClientUpdateChannelCounts = "update-io-channel-counts";

// Attributes of "shared::audio" and "shared::project" that the core reads.
inline constexpr const char* kAttrPluginTag = "plugin-tag";
inline constexpr const char* kAttrAppName = "app-name";
inline constexpr const char* kAttrAppVendor = "app-vendor";
inline constexpr const char* kAttrAppVersion = "app-version";
inline constexpr const char* kAttrPluginCode = "plugin-code";
inline constexpr const char* kAttrIntChannelCount = "plugin-intchannel-count";
inline constexpr const char* kAttrGroupCount = "plugin-group-count";
inline constexpr const char* kAttrPluginTail = "plugin-tail";
inline constexpr const char* kAttrRtOversampling = "auto-oversampling-rtmode";
inline constexpr const char* kAttrVizAlwaysActive = "is-viz-always-active";
inline constexpr const char* kAttrSymmetricIo = "is-symmetric-io";
inline constexpr const char* kAttrUseHostBpm = "use-host-bpm";
inline constexpr const char* kAttrUseHostRecording = "use-host-recording";
inline constexpr const char* kAttrUseWindowResizing = "use-window-resizing";
inline constexpr const char* kAttrUseSidechain = "use-sidechain";
inline constexpr const char* kAttrUseRouting = "use-routing";
inline constexpr const char* kAttrUseMidSide = "use-mid-side";
inline constexpr const char* kAttrUseDenorm = "use-denorm";
inline constexpr const char* kAttrMinWindowWidth = "min-window-width";
inline constexpr const char* kAttrMinWindowHeight = "min-window-height";
// Application-data items.
inline constexpr const char* kAppDataUIScale = "ui-scale";
inline constexpr const char* kAppDataOversamplingLevel = "oversampling-level";
inline constexpr const char* kAppDataForceAutoOversampling = "force-auto-oversampling";
// Undo label of the channel-label import.
inline constexpr const char* kUndoChannelLabelImport = "Channel label import";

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

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider {
public:
    static constexpr int32_t kMaxChunk = CAudioEnv::kMaxChunkFrames;
    static constexpr uint32_t kMaxWrittenChannels = 16;
    // Event points reserved per external parameter (a host queues at most 32 points per parameter,
    // and the array holds two blocks' worth).
    static constexpr int32_t kEventPointsPerParam = 64;
    static constexpr uint32_t kMxcsrFlushMask = 0x8040; // flush-to-zero and denormals-are-zero
    static constexpr u32 kStateIdPreset = fourCC("aprs");
    static constexpr u32 kStateIdBank = fourCC("abnk");
    static constexpr int32_t kStateHeaderBytes = 16;

    CAudioWrapper();
    virtual ~CAudioWrapper();
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // --- Instance (main thread) ----------------------------------------------------------------------
    // Builds the instance (see the design note); the first failure is returned. Once per core.
    [[nodiscard]] virtual CError* init();
    // After a successful init: attaches the program-change listener, lets the collector bind every
    // named parameter, runs one activation and deactivation and marks the core started (from then on
    // changes reach the host).
    void start();
    bool isStarted() const { return started; }

    // "ui-scale" of the local application data (default "1.0"); 1.0 when it is not a number.
    static double getUIScale();
    // Editor size from "plugin.modMain.main-window-size" (400 x 300 without values) times the UI scale,
    // raised to the product's minimum.
    void updateWindowSize();
    // The product's minimum editor size times the UI scale; false when either attribute is below 1.
    bool getMinWindowSize(uint32_t& width, uint32_t& height);
    // With "use-window-resizing": the editor's new size (host resize) stored in the window-size
    // parameter, divided by the UI scale.
    void setWindowSize(uint32_t width, uint32_t height);
    // With "use-window-resizing": recomputes the editor size from the parameter; a changed size is
    // stored and, once started, asked of the host (its answer returned); else true.
    bool applyWindowSizeParam();

    // Product values read by init.
    uint32_t getPluginCode() const { return pluginCode; }
    void getVersion(int32_t& major, int32_t& minor, int32_t& patch) const {
        major = versionMajor;
        minor = versionMinor;
        patch = versionPatch;
    }
    bool hasTail() const { return tailKnown; }
    bool usesSidechain() const { return useSidechain; }
    bool isSymmetricIo() const { return symmetricIo; }
    double getTailSeconds() const { return tailSeconds; }
    uint32_t getEditorWidth() const { return editorWidth; }
    uint32_t getEditorHeight() const { return editorHeight; }
    CObject* getRoot() const { return root; }
    CAudioParamRegistry* getRegistry() const { return registry; }
    CAudioParamCollector* getCollector() const { return paramCollector; }
    CAudioExtParamList* getExtParamList() const { return extParamList; }

    // --- Answers to the audio interface base (main thread; counts under the environment's lock) ------
    uint32_t getIntChannelCount() const { return intChannelCount; }
    uint32_t getInternalChannelCount() override { return intChannelCount; }
    uint32_t getGroupCount() override { return groupCount; }
    uint32_t getInChannelCount() override;
    uint32_t getOutChannelCount() override;
    uint32_t getSidechainChannelCount() override;
    double getSampleRate() override;
    // A user-interface edit gesture on a parameter element: told to the host when an external
    // parameter exposes that element and the core has started.
    void beginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) override;
    void endParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) override;
    CAudioInterfaceBase* getInterfaceBase() const { return interfaceBase; }

    // --- Adapter slots: what the format adapter tells the host (the core does nothing) -------------
    virtual void hostValueUpdate(uint32_t /*index*/, double /*value*/) {}
    virtual void onProgramChange() {}
    virtual void beginEdit(uint32_t /*index*/) {}
    virtual void endEdit(uint32_t /*index*/) {}
    virtual bool requestWindowResize(uint32_t /*width*/, uint32_t /*height*/) { return false; }

    // Sends one of the kClient... messages to every user-interface client through the audio interface
    // base (nothing without one).
    virtual void notifyClients(const char* command);

    // The collector's host notification of an external parameter: hostValueUpdate once started.
    void onExtParamValue(uint32_t hostIndex, double normValue) override;

    // --- Set-up of the audio path (main thread) ------------------------------------------------------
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
    // applied, and a preset that fails part-way is undone, so an empty, truncated, damaged, "abnk" or
    // refused block changes nothing.
    [[nodiscard]] CError* savePresetState(COutputStream& stream);
    [[nodiscard]] CError* loadPresetState(CInputStream& stream);
    // The general forms: the current preset ("aprs") or, without the preset flag, the session bank
    // ("abnk"), optionally after 16 zero bytes. The saved block replaces the content of block. A load
    // with the header flag of fewer than 17 bytes loads nothing and is no error.
    [[nodiscard]] CError* saveState(CArray<u8>& block, bool preset, bool header);
    [[nodiscard]] CError* loadState(const u8* data, int32_t size, bool preset, bool header);

    // Offline rendering (also from the audio thread): "host-offline" and the oversampling mode follow.
    void setOffline(bool offline);
    // Writes "host-oversampling-mode" when the mode for these settings differs from the current one.
    void updateOversampling(bool offline);
    int32_t getHostOversamplingMode() const { return hostOsMode; }
    // Host tempo (with "use-host-bpm") and recording state (with "use-host-recording"), written when
    // they change; also from the audio thread (without waiting, as the offline flag).
    void setHostTempo(double bpm);
    void setHostRecording(bool recording);
    // Writes "host-track-name" when the name differs from the stored text.
    void setHostTrackName(const CString& name);
    // The host asked for the latency: "host-latency-change" back to 0 when a change was reported.
    void ackLatencyChange();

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
    // The environment's latency changed during a block: "host-latency-change" becomes 1 (the host has
    // not taken the new latency yet).
    virtual void onLatencyChange();

    // --- Channel labels and routing defaults (main thread) -------------------------------------------
    // The host's channel labels, main then side-chain (the adapter rebuilds them from its buses).
    void setHostChannelLabels(const std::vector<CString>& inputs, const std::vector<CString>& sidechain,
                              bool sidechainPresent);
    // Writes the host's labels into "in-channel-names" as one undo step, unless they are there already.
    void importChannelLabels() override;
    // The registry's routing observer: the routing follows the host after a load or a reset.
    void getRoutingLabels(CAudioParamUndoData* undo, TPendingUpdateList* batch) override;
    void refreshRouting(CAudioParamUndoData* undo, TPendingUpdateList* batch);
    // pending: the host's layout is known from now on (set by the adapter after a layout change).
    void buildRoutingNames(bool pending, CAudioParamUndoData* undo, TPendingUpdateList* batch);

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

private:
    // The routing parameters' values as a layout (channels up to the internal count), and that count.
    TRoutingLayout readRoutingLayout() const;
    uint32_t routingChannelCount() const;
    class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        explicit CProgramChangeListener(CAudioWrapper* owner) : COwnedUpdateListener<CAudioWrapper>(owner) {}
        void onUpdate(const void* message) override;
    };
    // Follows writes of the window-size parameter (with "use-window-resizing").
    class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper> {
    public:
        explicit CWinSizeParamListener(CAudioWrapper* owner) : COwnedUpdateListener<CAudioWrapper>(owner) {}
        void onUpdate(const void*) override { (void)owner->applyWindowSizeParam(); }
    };
    // The scaled, minimum-raised editor size of the window-size parameter.
    void computeWindowSize(uint32_t& width, uint32_t& height);

    // Writes an external parameter without waiting; false when its lock or the notifier was busy.
    bool tryWriteExtParam(int32_t index, double value);
    // Writes a host-facing parameter's element 0 of group 0 without waiting; false when busy.
    bool tryWriteHostParam(CAudioParam* parameter, double value);
    // Element 0 of group 0 of a number parameter, under the caller's lock, with the core as source.
    void writeHostValue(CAudioParam* parameter, CAudioParamLock& lock, double value);
    // Retries the writes that found a lock held.
    void retryPendingWrites();
    [[nodiscard]] CError* acquirePluginCode();
    [[nodiscard]] CError* parseVersion();
    [[nodiscard]] CError* buildGraph();
    CAudioParam* findHostParam(const char* name);
    // The stored oversampling level and forced mode (application data; main thread).
    void readOversamplingSettings();

    static constexpr double kNoPending = __builtin_nan("");

    CObject* root = nullptr; // owned: the instance's tree
    CObject* project = nullptr;
    CObject* plugin = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CAudioInterfaceBase* interfaceBase = nullptr;
    std::unique_ptr<CAudioBufferPoolSet> poolSet;
    TAudioProcessEnv processEnv;
    // The processes keep pointers to their names: the core owns them.
    CString mainProcessName;
    CString outputProcessName;
    std::unique_ptr<CAudioProcessBase> mainOwned;
    std::unique_ptr<CAudioProcessBase> outputOwned;
    std::unique_ptr<CModOutputStage> outputAdapter;
    // Parameter -> (element << 8 | group) -> external parameter index.
    CTreeMap<CAudioParam*, CTreeMap<int32_t, int32_t>> paramMap;
    CProgramChangeListener programListener{this};
    std::unique_ptr<CWinSizeParamListener> winSizeListener;
    bool started = false;

    uint32_t pluginCode = 0;
    uint32_t intChannelCount = 0;
    uint32_t groupCount = 0;
    int32_t versionMajor = 0, versionMinor = 0, versionPatch = 0;
    bool tailKnown = false;
    double tailSeconds = 0.0;
    bool useSidechain = false, vizAlwaysActive = false, symmetricIo = false;
    bool useHostBpm = false, useHostRecording = false;
    bool useWindowResizing = false, useRouting = false, useMidSide = false;

    int32_t rtOversampling = 0;
    int32_t osLevel = 1;
    bool osForced = false;
    int32_t hostOsMode = INT32_MIN;
    bool offline = false;
    bool latencyAcknowledged = false;
    double uiScale = 1.0;
    uint32_t editorWidth = 0, editorHeight = 0;

    CAudioParam* paramOversampling = nullptr;
    CAudioParam* paramOffline = nullptr;
    CAudioParam* paramLatencyChange = nullptr;
    CAudioParam* paramTrackName = nullptr;
    CAudioParam* paramBypass = nullptr;
    CAudioParam* paramWindowSize = nullptr;
    CAudioParam* paramBpm = nullptr;
    CAudioParam* paramRec = nullptr;
    CAudioParam* paramInNames = nullptr;
    CAudioParam* paramGroupNames = nullptr;
    CAudioParam* paramInRouting = nullptr;
    CAudioParam* paramGrouping = nullptr;
    CAudioParam* paramOutRouting = nullptr;
    CAudioParam* paramMsPairs = nullptr;       // with "use-mid-side"
    CAudioParam* paramSidechain = nullptr;     // with "use-sidechain"
    CAudioParam* paramSidechainMute = nullptr; // with "use-sidechain"

    // Writes that found a lock held, retried per chunk: one value per external parameter (NaN: none)
    // and the host-facing values (NaN: none).
    CArray<double> pendingExtValues;
    int32_t pendingExtCount = 0;
    double pendingLatencyChange = kNoPending;
    double pendingOffline = kNoPending;
    double pendingOversampling = kNoPending;
    double pendingBpm = kNoPending;
    double pendingRec = kNoPending;
    double lastTempo = -1.0;
    bool lastRecording = false;

    // Host channel labels and the routing refresh, under routingMutex.
    CRecursiveMutex routingMutex;
    std::vector<CString> inputLabels;
    std::vector<CString> sidechainLabels;
    bool sidechainLabelsPresent = false;
    bool routingPending = false;
};

} // namespace qel
