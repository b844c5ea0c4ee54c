// qel::CAudioInterfaceBase ("audio:interface-base"): the audio-side end of the parameter channel as a
// plug-in instance creates it (object "interface-base" of the instance root). On top of the
// parameter, undo, registry and preset commands of CParamInterfaceBase it answers what only an audio
// plug-in has:
// - the instance's configuration: internal channel count, group count, host input / output /
//   side-chain channel counts and the sample rate, read from the plug-in core's data provider (or
//   defaults while there is none: 1, 1, 1, 1, 0 and 44,100 Hz). Sample-rate answers carry a sequence
//   number counting up from 1, so a client can drop an answer older than one it already took;
// - the visualisation stream: "listen-viz" / "unlisten-viz" count listeners in the visualisation
//   collector, "request-viz-data" answers the requesting client with one packet, and the names of
//   the export slots go out on request and whenever the collector reports that they changed. A
//   listening names no export slot (kNoExportSlot) or one of the process's export slots; any other
//   slot number is refused;
// - the import of the host's channel labels, and the host edit gestures: the begin and end of a
//   user change (CParamInterfaceBase) go to the data provider, which forwards them to the host.
//
// The plug-in core owns the data provider, sets it once it has started and calls the senders on
// activation ("clear-client", "start-viz"), deactivation ("clear-client", "stop-viz") and after a
// change of the channel configuration or the sample rate.
//
// Threads and locks:
// - Handlers: the user-interface thread, inside the connector's processClientData (connector mutex,
//   then message mutex held). The listenings map is changed under the undo mutex; the collector's
//   counts use the collector's own locks.
// - Senders and setDataProvider: the host thread of the plug-in core's calls (or a handler's
//   thread). They only append to the connector's per-client queues under its spin lock;
//   sendSampleRate also takes the (recursive) message mutex so that its sequence number and message
//   are made atomically with respect to commands: a command may hold the undo mutex, a registry's or
//   a parameter's lock while it runs, so call sendSampleRate holding none of them. None of the
//   senders runs on the audio thread.
// - The export slot name listener runs on the thread that wrote a "viz-data" answer.
// Library: qel_channel_base.
#pragma once

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Other/CParamInterfaceBase.h"

#include <atomic>

namespace qel {

inline constexpr const char* kTagAudioInterfaceBase = "audio:interface-base";
inline constexpr const char* kAttrVizCollector = "viz-collector";

// Export slot of a listening by name (a visualisation item's "no export slot").
inline constexpr uint32_t kNoExportSlot = CAudioVizData::kOwnSlot;

constexpr char kErrInvalidExportSlot[] =
    "@qelstr_CAudioInterfaceBase_onListenViz_InvalidExportSlot Invalid export slot %1.";

// Configuration answered while the plug-in core has set no data provider.
inline constexpr uint32_t kDefaultInternalChannelCount = 1;
inline constexpr uint32_t kDefaultGroupCount = 1;
inline constexpr uint32_t kDefaultInChannelCount = 1;
inline constexpr uint32_t kDefaultOutChannelCount = 1;
inline constexpr uint32_t kDefaultSidechainChannelCount = 0;
inline constexpr double kDefaultSampleRate = 44100.0;

// What the interface base needs of the plug-in core. Getters are called on the user-interface thread
// (answers to requests) and on the core's own threads (its sends); the edit gestures and the label
// import on the user-interface thread.
class CAudioInterfaceDataProvider {
public:
    virtual ~CAudioInterfaceDataProvider() = default;
    virtual uint32_t getInternalChannelCount() = 0;
    virtual uint32_t getGroupCount() = 0;
    // Host input channels, the side-chain inputs included as the last ones.
    virtual uint32_t getInChannelCount() = 0;
    virtual uint32_t getOutChannelCount() = 0;
    virtual uint32_t getSidechainChannelCount() = 0;
    virtual double getSampleRate() = 0;
    // A user change of one element of parameter begins / ends: the matching host edit.
    virtual void beginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) = 0;
    virtual void endParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) = 0;
    // The host's channel labels become the input channel names.
    virtual void importChannelLabels() = 0;
};

class CAudioInterfaceBase : public CParamInterfaceBase {
public:
    // One accepted "listen-viz".
    struct TVizListening {
        CAudioInterfaceBase* base = nullptr;
        uint32_t exportSlot = kNoExportSlot;
        CString name;               // export-slot listenings only
        TVizEntry* entry = nullptr; // listenings by name only, until their count is given back
        bool isCounted = false;     // export-slot listenings: counted on the slot, until given back
        int32_t id = 0;
    };

    // Sends the export slot names to every client when the collector reports a change (id 0).
    class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase> {
    public:
        using COwnedUpdateListener::COwnedUpdateListener;
        void onUpdate(const void* message) override;
    };

    static CObject* create() { return new CAudioInterfaceBase(); }

    ~CAudioInterfaceBase() override;

    // As CParamInterfaceBase, then finds "viz-collector" and follows its export slot changes.
    [[nodiscard]] CError* init() override;
    // Stops following the collector and gives back every listening's count (the records stay).
    void releaseLinks() override;
    // Also gives back the visualisation listenings of the client that went away.
    void releaseClient(uint32_t clientId) override;
    // Forwarded to the data provider's host edit gestures; nothing without a provider.
    void onBeginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) override;
    void onEndParamChange(CAudioParam* parameter, uint32_t group, uint32_t element) override;

    // Handlers of the audio commands, in class-info order.
    [[nodiscard]] virtual CError* onListenViz();
    [[nodiscard]] virtual CError* onUnlistenViz();
    [[nodiscard]] virtual CError* onRequestVizData();
    [[nodiscard]] virtual CError* onRequestExportSlotNames();
    [[nodiscard]] virtual CError* onRequestInternalChannelCount();
    [[nodiscard]] virtual CError* onRequestGroupCount();
    [[nodiscard]] virtual CError* onRequestIoChannelCounts();
    [[nodiscard]] virtual CError* onRequestSampleRate();
    [[nodiscard]] virtual CError* onImportChannelLabels();

    // The commands of CParamInterfaceBase, then the nine above.
    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING(CAudioInterfaceBase, onListenViz)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onUnlistenViz)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestVizData)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestExportSlotNames)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestInternalChannelCount)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestGroupCount)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestIoChannelCounts)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onRequestSampleRate)
    QEL_EVENT_BINDING(CAudioInterfaceBase, onImportChannelLabels)

    // The plug-in core, once it has started (null: back to the defaults). Not owned.
    void setDataProvider(CAudioInterfaceDataProvider* provider) { dataProvider.store(provider); }
    CAudioInterfaceDataProvider* getDataProvider() const { return dataProvider.load(); }
    CAudioVizCollector* getVizCollector() const { return vizCollector; }

    // --- Senders (a write error is printed and the message goes out as written) -------------------
    // Always to every client.
    void sendClearClient();
    void sendStartViz();
    void sendStopViz();
    // To one client, or every client with kAllClients.
    void sendInternalChannelCount(uint32_t clientId);
    void sendGroupCount(uint32_t clientId);
    void sendIOChannelCounts(uint32_t clientId);
    // Numbers each answer one above the previous one (the first is 1).
    void sendSampleRate(uint32_t clientId);
    void sendExportSlotNames(uint32_t clientId);

    // Tests and diagnostics (undo mutex taken).
    int32_t getVizListeningCount();

private:
    // Gives back what a listening counted in the collector (once: a second call does nothing).
    void releaseListening(TVizListening& listening);
    void sendCommandOnly(const char* command);
    void sendCount(const char* command, uint32_t clientId, uint32_t count);

    std::atomic<CAudioInterfaceDataProvider*> dataProvider{nullptr};
    CAudioVizCollector* vizCollector = nullptr;
    CTreeMap<int32_t, TVizListening*> listenings; // owned, under the undo mutex
    CExportSlotNameListener* exportSlotNameListener = nullptr;
};

// Creator table: "audio:interface-base".
extern const CCreatorEntry audioInterfaceBaseCreatorTable[];

} // namespace qel
