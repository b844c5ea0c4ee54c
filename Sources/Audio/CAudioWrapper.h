// qel::CAudioWrapper: the format-independent core of one plug-in instance: set-up, audio path, host
// settings, state and routing. A format adapter derives from it.
//
// Adapter use: construct, init once (an error means a failed instance), start; then per host block
// addHostEvent for each queued point and one processBlock with the block (THostBlock: channel
// pointers, counts, sample size, frames); setHostChannelCounts / applyChannelCounts when the buses
// are negotiated on the main thread; activate / deactivate around
// processing; setSampleRate, setOffline, setHostTempo, setHostTrackName, ackLatencyChange from the
// host's settings and latency query; savePresetState / loadPresetState for the host state;
// setHostChannelLabels then buildRoutingNames(true, ...) after a layout change (routingMutex held by
// the core). The adapter overrides the slots hostValueUpdate, onProgramChange, beginEdit, endEdit,
// requestWindowResize and, when it needs them, onExtParamChange and onLatencyChange (calling the base).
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
// Audio path: the core derives from CAudioBlockProcessor (CAudioBlockProcessor.h), the audio-thread half:
// host events, the chunked block process, input routing, output writing and the writes without waiting.
// The core answers its hooks: onExtParamChange writes the ext parameter, onLatencyChange raises
// "host-latency-change", onChannelCountsApplied tells the user-interface clients and writes the host's
// input and output counts into "channel-counts" for the editor (a busy parameter: at the next apply).
//
// Threads: the block process runs on the host's audio thread (CAudioBlockProcessor.h); the offline
// flag, the oversampling mode, the tempo and the recording state are also written from there, without
// waiting (a busy parameter keeps its value pending for the next chunk). activate and deactivate may
// run on the audio thread too. init, start, the state, the window size, the routing
// and the other host settings run on the host's main thread, never while a block runs.
// Library: qel_plugin.
#pragma once

#include "Audio/CAudioBlockProcessor.h"
#include "Audio/CAudioBufferPool.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CDenormNoise.h"
#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CTreeMap.h"
#include "Core/CZipStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel {

class CAudioExtParamList;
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

// What the core tells every user-interface client, each sent as its message by the audio interface base
// ("start-viz", "stop-viz", "clear-client", "update-sample-rate", "update-io-channel-counts").
enum class EClientNotice : uint32_t { startViz, stopViz, clearClient, updateSampleRate, updateChannelCounts };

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
inline constexpr const char* kAttrUseMidSide = "use-mid-side";
inline constexpr const char* kAttrUseRouting = "use-routing";
inline constexpr const char* kAttrUseDenorm = "use-denorm";
inline constexpr const char* kAttrMinWindowWidth = "min-window-width";
inline constexpr const char* kAttrMinWindowHeight = "min-window-height";
// Application-data items.
inline constexpr const char* kAppDataOversamplingLevel = "oversampling-level";
inline constexpr const char* kAppDataForceAutoOversampling = "force-auto-oversampling";
// Undo label of the channel-label import.
inline constexpr const char* kUndoChannelLabelImport = "Channel label import";

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider,
                      public CAudioBlockProcessor {
public:
    static constexpr uint32_t kStateIdPreset = fourCC("aprs");
    static constexpr uint32_t kStateIdBank = fourCC("abnk");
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

    // "ui-scale" of the local application data (qel::getUIScale: 1.0 when it is not a positive finite
    // number, at most 4.0).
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
    // The UI scale of the last updateWindowSize (1 before).
    double getEditorUIScale() const { return uiScale; }
    bool usesWindowResizing() const { return useWindowResizing; }
    uint32_t getEditorWidth() const { return editorWidth; }
    uint32_t getEditorHeight() const { return editorHeight; }
    CObject* getRoot() const { return root; }
    CAudioParamRegistry* getRegistry() const { return registry; }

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

    // Sends the notice's message to every user-interface client through the audio interface base
    // (nothing without one).
    virtual void notifyClients(EClientNotice notice);

    // The collector's host notification of an external parameter: hostValueUpdate once started.
    void onExtParamValue(uint32_t hostIndex, double normValue) override;

    // The host's sample rate, when it differs from the environment's: stored, the channel configuration
    // marked changed and "update-sample-rate" sent.
    void setSampleRate(double rate);
    // The longest block of the host's processing set-up (frames), for what its blocks will write.
    void setHostBlockFrames(int32_t frames);

    // Activation and deactivation, each idempotent, with flush-to-zero for their run. Activation sets the
    // environment's active flag and runs the one-sample silent pass; deactivation clears it, runs the
    // silent pass and resets the main process and the output stage. Both tell the impulse loader, which
    // gives the memory it keeps back only while no instance is active (a count and a wake-up that never
    // blocks). Hosts may call them from their audio thread: once warm they allocate nothing and take only
    // the environment's spin lock.
    void activate();
    void deactivate();
    // Runs two silent samples at each oversampling factor with each filter kind and then one at the
    // factor in use, so that every chain the factors need was made and prepared at this rate with its
    // parameters' values (filter kernels designed, FFT objects planned, pools filled) before the first
    // block; a later switch finds them ready.
    void prepareEveryOversampling();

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
    [[nodiscard]] CError* saveState(CArray<uint8_t>& block, bool preset, bool header);
    [[nodiscard]] CError* loadState(const uint8_t* data, int32_t size, bool preset, bool header);

    // Offline rendering (also from the audio thread): "host-offline" follows, and the oversampling mode
    // too unless oversamplingFollows is false (a flag that only a block carries: a switch of mode there
    // would move the latency after the host has lined up the render). "host-offline" is 1 offline with
    // the oversampling following, 2 offline with the real-time oversampling kept (shown to the user).
    void setOffline(bool offline, bool oversamplingFollows = true);
    // Writes "host-oversampling-mode" when the mode for these settings differs from the current one.
    void updateOversampling(bool offline);
    // Main thread: reads the stored offline level and forced mode again (the user may have changed them
    // since) and brings the oversampling mode up to date for the current offline flag and rate.
    void refreshOversampling();
    int32_t getHostOversamplingMode() const { return hostOsMode; }
    // Host tempo (with "use-host-bpm") and recording state (with "use-host-recording"), written when
    // they change; also from the audio thread (without waiting, as the offline flag).
    void setHostTempo(double bpm);
    void setHostRecording(bool recording);
    // Writes "host-track-name" when the name differs from the stored text.
    void setHostTrackName(const CString& name);
    // The host asked for the latency: it has taken the latency as it is now; "host-latency-change"
    // back to 0 when a change was reported.
    void ackLatencyChange();

    // The oversampling mode the graph receives for the host's settings: in real time the product's
    // real-time setting - 1; offline the stored level, one higher below 72 kHz and one lower from
    // 144 kHz, clamped to 0..3, negated when automatic oversampling is forced.
    static int32_t hostOversamplingMode(bool offline, double sampleRate, int32_t rtSetting, int32_t level,
                                        bool force);

    // The environment's latency changed during a block: "host-latency-change" becomes 1 when the
    // latency now differs from the one the host took at its last question (the host has not taken the
    // new latency yet), and 0 when it is back there. Before the host's first question nothing is
    // raised: that question takes the latency as it is then.
    void onLatencyChange() override;

    // --- Channel labels and routing defaults (main thread) -------------------------------------------
    // The host's channel labels, main then side-chain (the adapter rebuilds them from its buses).
    void setHostChannelLabels(const std::vector<CString>& inputs, const std::vector<CString>& sidechain,
                              bool sidechainPresent = false);
    // Writes the host's labels into "in-channel-names" as one undo step, unless they are there already.
    void importChannelLabels() override;
    // The registry's routing observer: the routing follows the host after a load or a reset.
    void getRoutingLabels(CAudioParamUndoData* undo, TPendingUpdateList* batch) override;
    void refreshRouting(CAudioParamUndoData* undo, TPendingUpdateList* batch);
    // pending: the host's layout is known from now on (set by the adapter after a layout change).
    void buildRoutingNames(bool pending, CAudioParamUndoData* undo, TPendingUpdateList* batch);

protected:
    // The host channel counts changed: "update-io-channel-counts" to every client, and the counts of
    // host inputs and outputs into "channel-counts" (elements 0 and 1), which the editor shows.
    void onChannelCountsApplied() override;
    void writeChannelCounts();

private:
    // Sets the environment's active flag and tells the impulse loader; false when it was so already.
    bool markActive(bool active);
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

    [[nodiscard]] CError* acquirePluginCode();
    [[nodiscard]] CError* parseVersion();
    [[nodiscard]] CError* buildGraph();
    CAudioParam* findHostParam(const char* name);
    // The stored oversampling level and forced mode (application data; main thread).
    void readOversamplingSettings();

    CAudioParamRegistry* registry = nullptr; // the master registry (state)
    CObject* root = nullptr;                 // owned: the instance's tree
    CObject* project = nullptr;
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
    // Set by start and by a new sample rate: the next activation runs every oversampling factor once.
    // Activation sets it too when the host's channels differ from those of the last such run.
    bool oversamplingWarmPending = false;
    uint32_t warmInChannels = 0, warmOutChannels = 0;
    int32_t offlineShown = 0;         // the value of "host-offline"
    bool oversamplingOffline = false; // the offline flag the oversampling mode follows
    // Written by the host's questions (main thread) and read by the block process (audio thread).
    std::atomic<bool> latencyAcknowledged{false};
    std::atomic<int64_t> hostTakenLatency{-1}; // -1 until the host first asks
    double uiScale = 1.0;
    uint32_t editorWidth = 0, editorHeight = 0;

    CAudioParam* paramLatencyChange = nullptr;
    CAudioParam* paramTrackName = nullptr;
    CAudioParam* paramChannelCounts = nullptr;
    CAudioParam* paramWindowSize = nullptr;
    CAudioParam* paramInNames = nullptr;
    CAudioParam* paramGroupNames = nullptr;
    CAudioParam* paramInRouting = nullptr;
    CAudioParam* paramGrouping = nullptr;
    CAudioParam* paramOutRouting = nullptr;
    CAudioParam* paramMsPairs = nullptr;       // with "use-mid-side"
    CAudioParam* paramSidechain = nullptr;     // with "use-sidechain"
    CAudioParam* paramSidechainMute = nullptr; // with "use-sidechain"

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
