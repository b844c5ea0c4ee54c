// qel::CAudioInterfaceClient ("audio:interface-client"): the interface client that an editor creates.
// On top of the parameter, registry and undo traffic of CParamInterfaceClient it mirrors the audio
// side's channel configuration and sample rate, carries the visualisation stream between the audio
// side and the visualisation exchange, and follows the group-names parameter so that user-interface
// code can name channel groups (formatGroupName).
//
// Configuration: until the audio side answers the requests that init sends, the client reports two
// internal channels, two groups, two inputs, two outputs, no side-chain and 44,100 Hz. After every
// answer (changed or not) it posts the event named like the message on itself ("update-group-count",
// ...); readers follow those events and read the getters. Sample-rate answers carry a sequence number
// from the audio side: one lower than the last accepted is stale and dropped.
//
// Visualisation: the exchange sets itself as the visualisation processor and listens through
// listenViz; "viz-data", "export-slot-names", "start-viz", "stop-viz" and "clear-client" are handed to
// it, and dropped while none is set. Listener ids are made like every id of the client, with their own
// counter.
//
// Threads: everything on the user-interface thread, like CParamInterfaceClient.
// Library: qel_channel_client.
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Other/CParamInterfaceClient.h"

namespace qel {

inline constexpr const char* kTagAudioInterfaceClient = "audio:interface-client";
inline constexpr const char* kAttrGroupNamesParam = "group-names-param";

// Commands to the audio side.
inline constexpr const char* kCmdRequestInternalChannelCount = "request-internal-channel-count";
inline constexpr const char* kCmdRequestGroupCount = "request-group-count";
inline constexpr const char* kCmdRequestIoChannelCounts = "request-io-channel-counts";
inline constexpr const char* kCmdRequestSampleRate = "request-sample-rate";
inline constexpr const char* kCmdRequestExportSlotNames = "request-export-slot-names";
inline constexpr const char* kCmdListenViz = "listen-viz";
inline constexpr const char* kCmdUnlistenViz = "unlisten-viz";
inline constexpr const char* kCmdRequestVizData = "request-viz-data";
inline constexpr const char* kCmdImportChannelLabels = "import-channel-labels";
// Messages from the audio side; the four "update-..." names are also the events posted after them.
inline constexpr const char* kMsgClearClient = "clear-client";
inline constexpr const char* kMsgStartViz = "start-viz";
inline constexpr const char* kMsgStopViz = "stop-viz";
inline constexpr const char* kMsgUpdateInternalChannelCount = "update-internal-channel-count";
inline constexpr const char* kMsgUpdateGroupCount = "update-group-count";
inline constexpr const char* kMsgUpdateIoChannelCounts = "update-io-channel-counts";
inline constexpr const char* kMsgUpdateSampleRate = "update-sample-rate";
inline constexpr const char* kMsgVizData = "viz-data";
inline constexpr const char* kMsgExportSlotNames = "export-slot-names";

// The receiving end of the visualisation traffic (the visualisation exchange).
class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
    virtual void startViz() = 0;
    virtual void stopViz() = 0;
    virtual void clearVizData() = 0;
    // Reads one visualisation packet from the stream.
    [[nodiscard]] virtual CError* processVizData(CInputStream& stream) = 0;
    // Reads the export slot names: uint32_t count, then per slot uint32_t index and string name.
    [[nodiscard]] virtual CError* onExportSlotNamesChanged(CInputStream& stream) = 0;
};

class CAudioInterfaceClient : public CParamInterfaceClient {
public:
    // Fills the group-names information and values of its client.
    class CGroupNamesParamListener : public CParamInterfaceParamListener {
    public:
        [[nodiscard]] CError* onParamInfoUpdate(CInputStream& stream) override;
        // Applied only when element size, data type and both format flags match the information.
        void onParamUpdate(const CAudioParamUpdate& update) override;
        CAudioInterfaceClient* owner = nullptr;
    };

    ~CAudioInterfaceClient() override;

    // Sets the default configuration, asks for the real one and follows "group-names-param".
    [[nodiscard]] CError* init() override;
    // Unlistens every visualisation (entries stay), then as CParamInterfaceClient.
    void releaseLinks() override;

    [[nodiscard]] virtual CError* onClearClient();
    [[nodiscard]] virtual CError* onStartViz();
    [[nodiscard]] virtual CError* onStopViz();
    [[nodiscard]] virtual CError* onUpdateInternalChannelCount();
    [[nodiscard]] virtual CError* onUpdateGroupCount();
    [[nodiscard]] virtual CError* onUpdateIoChannelCounts();
    [[nodiscard]] virtual CError* onUpdateSampleRate();
    [[nodiscard]] virtual CError* onVizData();
    [[nodiscard]] virtual CError* onExportSlotNames();
    // Run by the user interface (not a message): asks the audio side to import the host's labels.
    [[nodiscard]] virtual CError* onImportChannelLabels();

    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING(CAudioInterfaceClient, onClearClient)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onStartViz)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onStopViz)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onUpdateInternalChannelCount)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onUpdateGroupCount)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onUpdateIoChannelCounts)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onUpdateSampleRate)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onVizData)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onExportSlotNames)
    QEL_EVENT_BINDING(CAudioInterfaceClient, onImportChannelLabels)

    static CObject* create() { return new CAudioInterfaceClient(); }

    // --- Requests (user-interface thread) ---------------------------------------------------------
    void requestInternalChannelCount();
    void requestGroupCount();
    void requestIOChannelCounts();
    void requestSampleRate();
    void requestExportSlotNames();
    // slot kNoChannelId: a visualisation by name, no export slot.
    uint32_t listenViz(uint32_t slot, const CString& name);
    void unlistenViz(uint32_t id);
    void requestVizData(double frameRate);

    // The exchange attaches itself (null detaches).
    void setVizProcessor(CAudioInterfaceVizProcessor* processor) { vizProcessor = processor; }
    CAudioInterfaceVizProcessor* getVizProcessor() const { return vizProcessor; }

    uint32_t getInternalChannelCount() const { return internalChannelCount; }
    uint32_t getGroupCount() const { return groupCount; }
    uint32_t getInChannelCount() const { return inChannelCount; }
    uint32_t getOutChannelCount() const { return outChannelCount; }
    uint32_t getSidechainChannelCount() const { return sidechainChannelCount; }
    double getSampleRate() const { return sampleRate; }
    const CAudioParamInfo* getGroupNamesInfo() const { return groupNamesInfo; }
    const CAudioParamStorage& getGroupNamesValues() const { return groupNamesValues; }

protected:
    struct TVizEntry {
        uint32_t slot = kNoChannelId;
        CString name;
    };
    void sendClientIdOnly(const char* command);
    void sendListenViz(uint32_t slot, const CString& name, uint32_t id);
    void sendUnlistenViz(uint32_t id);
    [[nodiscard]] CError* postNamed(const char* event);

    uint32_t vizCounter = 0;
    CTreeMap<int32_t, TVizEntry> vizListeners;
    CAudioInterfaceVizProcessor* vizProcessor = nullptr;
    uint32_t internalChannelCount = 2;
    uint32_t groupCount = 2;
    uint32_t inChannelCount = 2;
    uint32_t outChannelCount = 2;
    uint32_t sidechainChannelCount = 0;
    double sampleRate = 44100.0;
    CAudioParamInfo* groupNamesInfo = nullptr; // owned
    CAudioParamStorage groupNamesValues;
    CGroupNamesParamListener groupNamesListener;

    friend CString formatGroupName(const CAudioInterfaceClient* client, int32_t group);
};

// The display name of channel group `group`: the group-names parameter's text for it, else "1", "2",
// ... (also when the names came without values).
CString formatGroupName(const CAudioInterfaceClient* client, int32_t group);

// Creator table of the user-interface end's tagged classes.
extern const CCreatorEntry audioInterfaceClientCreatorTable[];

} // namespace qel
