// qel::CParamInterfaceClient: the user-interface end of the parameter channel. It attaches to its
// client connector ("client-connector", CParamInterface.h) and receives the client id; from then on
// user-interface objects reach the audio side only through its requests, and the base's answers come
// back as events of this object, run when the connector polls.
//
// Requests: each one composes a command message and hands it to the connector, which runs it on the
// audio side's CParamInterfaceBase before it returns. Only activatePreset hands the outcome back; every
// other answer arrives later through the queue. A client whose init failed has no connector and sends
// nothing.
//
// Ids: every id the client makes (parameter listener, registry listener, undo record, and the
// visualisation listeners of derived classes) is (client id << 16) + n, one counter per kind, so the
// base routes what concerns an id to client id = id >> 16. n runs 1..65535; past 65535 it starts again
// at 1 rather than carrying into the client-id bits, and skips ids still held in the kind's table.
//
// Listeners: CParamInterfaceParamListener follows a parameter (its information, then per-group and
// later updates), CParamInterfaceRegistryListener a parameter registry (its preset names, requested
// presets and banks). They are not owned; a listener unlistens before it is destroyed, and answers
// still queued for an old id are dropped.
//
// Undo history: the audio side's history titles and position, replaced whole by every
// "update-undo-history" that reads completely; "undo-history-changed" is posted on the client after.
//
// usage:
//     uint32_t id = client->listenParam(CString("plugin.modMain.bypass-enable"), &bridge);
//     const uint32_t undo = client->createUndoData(CString(), 1, 0xFFFFFFFF);
//     client->changeParam(id, update, undo);
//     client->submitUndoData(undo, CString("Bypass change"));
//
// Threads: everything, requests and handlers, on the user-interface thread. Handlers run with the
// connector's mutex and this object's message mutex held; the client takes no lock of its own.
// Library: qel_channel_client.
#pragma once

#include "Audio/CAudioParamStorage.h"
#include "Other/CParamInterface.h"

namespace qel {

class CAudioPreset;
class CAudioPresetBank;

inline constexpr const char* kEventUndoHistoryChanged = "undo-history-changed";

// The id of no record or listener, and the group or element "all".
inline constexpr uint32_t kNoChannelId = 0xFFFFFFFFu;

// Follows one parameter through the client.
class CParamInterfaceParamListener : public CCheckedObject {
public:
    // The stream stands after the listener id of "update-param-info"; the listener reads exactly a uint32_t
    // has-info and, when it is not 0, the information record.
    [[nodiscard]] virtual CError* onParamInfoUpdate(CInputStream& stream) = 0;
    virtual void onParamUpdate(const CAudioParamUpdate& update) = 0;
};

// Follows one parameter registry through the client.
class CParamInterfaceRegistryListener : public CCheckedObject {
public:
    // Called inside listenRegistry, right after the audio side ran "listen-registry".
    virtual void onRegistryReady() = 0;
    virtual void onRegistryUpdate(bool factoryList, const CString& registryId, const CArray<CString*>& names,
                                  uint32_t currentIndex);
    // The record is lent for the call.
    [[nodiscard]] virtual CError* onPresetData(uint32_t tag, const CAudioPreset& preset);
    [[nodiscard]] virtual CError* onBankData(uint32_t tag, const CAudioPresetBank& bank);
};

class CParamInterfaceClient : public CObject, public CChannelEnd {
public:
    ~CParamInterfaceClient() override;

    // Attaches to the connector and asks for the undo history.
    [[nodiscard]] CError* init() override;
    // Unlistens every registration (entries stay) and detaches from the connector.
    void releaseLinks() override;

    // Handlers of the base's messages, reached only through their events.
    [[nodiscard]] virtual CError* onUpdateUndoHistory();
    [[nodiscard]] virtual CError* onUpdateParamInfo();
    [[nodiscard]] virtual CError* onUpdateParam();
    [[nodiscard]] virtual CError* onUpdateRegistry();
    [[nodiscard]] virtual CError* onRegistryData();

    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING(CParamInterfaceClient, onUpdateUndoHistory)
    QEL_EVENT_BINDING(CParamInterfaceClient, onUpdateParamInfo)
    QEL_EVENT_BINDING(CParamInterfaceClient, onUpdateParam)
    QEL_EVENT_BINDING(CParamInterfaceClient, onUpdateRegistry)
    QEL_EVENT_BINDING(CParamInterfaceClient, onRegistryData)

    // --- Requests (user-interface thread) ---------------------------------------------------------
    void requestUndoHistory();
    uint32_t listenParam(const CString& name, CParamInterfaceParamListener* listener);
    void unlistenParam(uint32_t id);
    void changeParam(uint32_t id, const CAudioParamUpdate& update, uint32_t undoId);
    void resetParam(uint32_t id, uint32_t group, uint32_t element, uint32_t undoId, uint32_t flag);
    uint32_t createUndoData(const CString& title, uint32_t mergeFlag, uint32_t mergeKey);
    void removeUndoData(uint32_t undoId);
    void submitUndoData(uint32_t undoId, const CString& title);
    void setUndoHistoryPos(uint32_t position);
    // Moves the history by steps (negative: back) from the position the audio side holds when the
    // request arrives, so that edits still on their way are counted and a lagging copy does not matter.
    void stepUndoHistory(int32_t steps);
    // id holds the new id before the command leaves; the listener's onRegistryReady follows the send.
    void listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener, uint32_t& id);
    void unlistenRegistry(uint32_t id);
    void setCurrentProgram(uint32_t id, uint32_t program);
    void renamePreset(uint32_t id, uint32_t index, const CString& name);
    void activateFactoryPreset(uint32_t id, uint32_t index);
    // True when the audio side ran the command without an error.
    bool activatePreset(uint32_t id, const CAudioPreset& preset, uint32_t group);
    void requestPreset(uint32_t id, uint32_t tag, uint32_t factory, uint32_t index, uint32_t group);
    void requestBank(uint32_t id, uint32_t tag, uint32_t factory);
    void setDefaultPreset(uint32_t id, const CAudioPreset& preset);
    void activateDefaultPreset(uint32_t id);
    void exchangeShadowPreset(uint32_t id);
    void updateShadowPreset(uint32_t id);

    // Sends the composed message (composer left empty); true when the base ran it without error.
    // Nothing is sent without a connector.
    bool sendToBase(CWriteSeqBuffer& composer);

    uint32_t getClientId() const { return clientId; }
    CParamInterfaceClientConnector* getConnector() const { return connector; }
    const CArray<CString*>& getUndoTitles() const { return undoTitles; }
    uint32_t getUndoPosition() const { return undoPosition; }

protected:
    struct TListenEntry {
        CString name;
        void* listener = nullptr;
    };
    using TListenTable = CTreeMap<int32_t, TListenEntry>;

    // The next id of one kind: counter's next value in 1..65535 under the client id, skipping ids that
    // live (a table keyed by id; null: none) still holds. Should every value be live, the last one
    // tried is reused.
    template <class Table> uint32_t makeId(uint32_t& counter, const Table* live) const {
        uint32_t id = 0;
        for (uint32_t attempt = 0; attempt < kIdCounterLimit; ++attempt) {
            if (counter >= kIdCounterLimit) counter = 0;
            id = (clientId << 16) + counter + 1;
            ++counter;
            if (!live || !live->contains(int32_t(id))) break;
        }
        return id;
    }
    static constexpr uint32_t kIdCounterLimit = 0xFFFFu;
    // Starts a request: the command name written.
    static void beginRequest(CWriteSeqBuffer& out, const char* command);
    // Writes one field; a failed write is printed and writing goes on.
    static void writeField(CError* error);
    static void writeField(CWriteSeqBuffer& out, uint32_t value) { writeField(out.writeUInt32(value)); }
    static void writeField(CWriteSeqBuffer& out, const CString& value) { writeField(out.writeString(value)); }
    static void writeField(CWriteSeqBuffer& out, double value) { writeField(out.writeDouble(value)); }
    // Sends a request of plain fields (32-bit numbers, doubles and texts) in the given order.
    template <class... Fields> void sendRequest(const char* command, const Fields&... fields) {
        CWriteSeqBuffer out;
        beginRequest(out, command);
        (writeField(out, fields), ...);
        sendToBase(out);
    }

    void sendListenParam(const CString& name, uint32_t id);
    void sendUnlistenParam(uint32_t id);
    void sendListenRegistry(const CString& name, uint32_t id);
    void sendUnlistenRegistry(uint32_t id);

    CParamInterfaceClientConnector* connector = nullptr;
    uint32_t clientId = 0;
    CArray<CString*> undoTitles; // owned
    uint32_t undoPosition = 0;
    int32_t sampleRateSequence = 0;
    uint32_t undoCounter = 0;
    uint32_t paramCounter = 0;
    TListenTable paramListeners;
    uint32_t registryCounter = 0;
    TListenTable registryListeners;
};

} // namespace qel
