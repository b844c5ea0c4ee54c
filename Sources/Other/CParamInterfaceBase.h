// qel::CParamInterfaceBase: the audio-side end of the parameter channel, the object that the base
// connector runs client messages on (CParamInterface.h), and the instance's undo history.
//
// Parameters: a client listens to a parameter under a listener id ("listen-param") and gets its
// information, defaults and per-group values at once ("update-param-info", then one "update-param"
// per group), then every later update of it ("update-param"; a whole-parameter update comes as
// "update-param-info"). "change-param" and "reset-param" write values, optionally inside an open undo
// record. The first change of an element inside a record begins a user change of that element
// (onBeginParamChange); submitting or removing the record ends them (onEndParamChange). Only groups
// below 256 and elements below 2^24 are remembered, begun and ended: their key is
// (element << 8) | group.
//
// Undo: "create-undo-data" opens a record under an undo id, "submit-undo-data" hands it to the
// history, "remove-undo-data" drops it; a client that goes away leaves no record open (releaseClient).
// "set-undo-history-pos" moves to a position; "step-undo-history" moves by a signed step (a u32 in
// two's complement) from the position held when it runs, as the undo and redo buttons do.
// Every change of the history is announced to every client ("update-undo-history").
//
// Registries: a client follows a parameter registry under a registry listener id ("listen-registry",
// answered by "update-registry" for the Session Bank and, for the master registry, the Factory ROM
// bank) and runs the registry's program and preset operations through it; "request-preset" and
// "request-bank" answer with "registry-data".
//
// Every handler reads all its fields before it acts: a cut or damaged message is a read error that
// changes nothing. Unknown listener, undo and registry listener ids are ignored (registry commands
// report them), and so are changes and resets of groups or elements beyond what a parameter storage
// holds. Messages go to client id = id >> 16 of the listener id they concern.
//
// Threads and locks:
// - Handlers run on the user-interface thread inside the connector's processClientData, with the
//   connector mutex and the message mutex held. Order inside: the undo mutex (which also guards the
//   listener and undo-record tables), then a parameter lock.
// - CParamListener::onUpdate runs on whatever thread writes the parameter, the audio thread
//   included (host automation): it builds the message and queues it under the connector's queue spin
//   lock only; it takes neither the undo mutex nor the message mutex, and once the pool is warm it
//   does not touch the system heap.
// - CRegistryListener::onUpdate runs on the thread that changed the registry; it uses only its own
//   fields and the queue lock, so it adds no lock order between the registry and the undo mutex.
// - onUndoHistoryChanged runs with the undo mutex held and only queues.
// Library: qel_channel_base.
#pragma once

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Other/CParamInterface.h"

namespace qel {

inline constexpr const char* kAttrParamCollector = "param-collector";

constexpr char kErrNoParamRegistry[] =
    "@qelstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' found.";
constexpr char kErrParamRegistryNull[] =
    "@qelstr_CParamInterfaceBase_getRegistry_ParamRegistryNULL Param registry object '%1' is NULL.";

// Keys of remembered user changes: (element << 8) | group.
inline constexpr uint32_t kRememberedGroupLimit = 256;
inline constexpr uint32_t kRememberedElementLimit = 1u << 24;

class CParamInterfaceBase : public CAudioParamUndo, public CChannelBaseEnd {
public:
    // Follows one parameter for one client.
    class CParamListener : public CUpdateListener {
    public:
        CParamListener(CParamInterfaceBase* base, CAudioParam* parameter, uint32_t id)
            : base(base), parameter(parameter), id(id) {}
        ~CParamListener() override { detach(); }
        // The writer's thread (any): queues "update-param" or, for a whole-parameter update,
        // "update-param-info".
        void onUpdate(const void* message) override;

        CParamInterfaceBase* const base;
        CAudioParam* const parameter;
        const uint32_t id;
    };

    // Follows one registry (or none, when its name matched none) for one client.
    class CRegistryListener : public CUpdateListener {
    public:
        CRegistryListener(CParamInterfaceBase* base, CAudioParamRegistry* registry, uint32_t id)
            : base(base), registry(registry), id(id) {}
        ~CRegistryListener() override { detach(); }
        // The registry's notifying thread: queues the Session Bank's "update-registry".
        void onUpdate(const void* message) override;

        CParamInterfaceBase* const base;
        CAudioParamRegistry* const registry;
        const uint32_t id;
    };

    ~CParamInterfaceBase() override;

    // Reads "undo-count-max", finds "base-connector" and "param-collector", attaches to the connector.
    [[nodiscard]] CError* init() override;
    // Detaches every listener (they stay in the tables) and leaves the connector.
    void releaseLinks() override;
    // Announces the history to every client.
    void onUndoHistoryChanged() override;

    // A client went away (its connector unregistered; message mutex held): drops what it left here,
    // the records it had open (their user changes ended, so a gesture that a client left open
    // still ends at the host) and its parameter and registry listeners. Its ids are those with
    // id >> 16 == clientId.
    void releaseClient(uint32_t clientId) override;
    // Runs one client message through the event of its command name (message mutex held).
    [[nodiscard]] CError* runClientMessage(const uint8_t* bytes, int32_t size, int32_t position) override;

    // Hooks of a user change of one element (group < 256, element < 2^24); nothing here.
    virtual void onBeginParamChange(CAudioParam* parameter, uint32_t group, uint32_t element);
    virtual void onEndParamChange(CAudioParam* parameter, uint32_t group, uint32_t element);

    // Handlers, one per client command, in class-info order.
    [[nodiscard]] virtual CError* onCreateUndoData();
    [[nodiscard]] virtual CError* onRemoveUndoData();
    [[nodiscard]] virtual CError* onSubmitUndoData();
    [[nodiscard]] virtual CError* onRequestUndoHistory();
    [[nodiscard]] virtual CError* onSetUndoHistoryPos();
    [[nodiscard]] virtual CError* onStepUndoHistory();
    [[nodiscard]] virtual CError* onListenParam();
    [[nodiscard]] virtual CError* onUnlistenParam();
    [[nodiscard]] virtual CError* onChangeParam();
    [[nodiscard]] virtual CError* onResetParam();
    [[nodiscard]] virtual CError* onListenRegistry();
    [[nodiscard]] virtual CError* onUnlistenRegistry();
    [[nodiscard]] virtual CError* onSetCurrentProgram();
    [[nodiscard]] virtual CError* onRenamePreset();
    [[nodiscard]] virtual CError* onActivateFactoryPreset();
    [[nodiscard]] virtual CError* onActivatePreset();
    [[nodiscard]] virtual CError* onRequestPreset();
    [[nodiscard]] virtual CError* onRequestBank();
    [[nodiscard]] virtual CError* onSetDefaultPreset();
    [[nodiscard]] virtual CError* onActivateDefaultPreset();
    [[nodiscard]] virtual CError* onExchangeShadowPreset();
    [[nodiscard]] virtual CError* onUpdateShadowPreset();

    // "release-child-bridged" and the 22 commands; derived classes run it first.
    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING(CParamInterfaceBase, onCreateUndoData)
    QEL_EVENT_BINDING(CParamInterfaceBase, onRemoveUndoData)
    QEL_EVENT_BINDING(CParamInterfaceBase, onSubmitUndoData)
    QEL_EVENT_BINDING(CParamInterfaceBase, onRequestUndoHistory)
    QEL_EVENT_BINDING(CParamInterfaceBase, onSetUndoHistoryPos)
    QEL_EVENT_BINDING(CParamInterfaceBase, onStepUndoHistory)
    QEL_EVENT_BINDING(CParamInterfaceBase, onListenParam)
    QEL_EVENT_BINDING(CParamInterfaceBase, onUnlistenParam)
    QEL_EVENT_BINDING(CParamInterfaceBase, onChangeParam)
    QEL_EVENT_BINDING(CParamInterfaceBase, onResetParam)
    QEL_EVENT_BINDING(CParamInterfaceBase, onListenRegistry)
    QEL_EVENT_BINDING(CParamInterfaceBase, onUnlistenRegistry)
    QEL_EVENT_BINDING(CParamInterfaceBase, onSetCurrentProgram)
    QEL_EVENT_BINDING(CParamInterfaceBase, onRenamePreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onActivateFactoryPreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onActivatePreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onRequestPreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onRequestBank)
    QEL_EVENT_BINDING(CParamInterfaceBase, onSetDefaultPreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onActivateDefaultPreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onExchangeShadowPreset)
    QEL_EVENT_BINDING(CParamInterfaceBase, onUpdateShadowPreset)

    // --- Senders (any thread; a write error is printed and the message goes out as written) -------
    void sendParamInfo(uint32_t listenerId, const CAudioParamInfo* info, const CAudioParamUpdate* values);
    void sendParamValues(uint32_t listenerId, const CAudioParamUpdate& update);
    void sendUndoHistory(uint32_t clientId);
    // kind 0: the Session Bank with the current program; kind 1: the Factory ROM bank (master only).
    void sendRegistryUpdate(uint32_t rid, uint8_t kind);

    // Ends every user change remembered in record, parameters in name order, keys ascending.
    void endParamChanges(CAudioParamUndoData* record);
    // The registry of a registry listener id (undo mutex taken).
    [[nodiscard]] CError* getRegistry(uint32_t rid, CAudioParamRegistry*& registry);
    // Reads a registry listener id from the stream and resolves it.
    [[nodiscard]] CError* readRegistry(CInputStream& stream, CAudioParamRegistry*& registry);

    CParamInterfaceBaseConnector* getConnector() const { return connector; }
    CAudioParamCollector* getCollector() const { return collector; }
    // Tests and diagnostics (undo mutex taken).
    int32_t getParamListenerCount();
    int32_t getOpenUndoRecordCount();

protected:
    // Composes the rest of a message into composer (command already written) and queues it.
    void sendComposed(uint32_t clientId, CWriteSeqBuffer& composer);
    static void sendRegistryUpdateOf(CParamInterfaceBase* base, CAudioParamRegistry* registry, uint32_t rid,
                                     uint8_t kind);

    CParamInterfaceBaseConnector* connector = nullptr;
    CAudioParamCollector* collector = nullptr;
    CTreeMap<int32_t, CAudioParamUndoData*> undoRecords; // owned
    // Free for a derived class.
    uint32_t derivedCounter = 0;
    // Reads a listener id from the message and deletes that listener of `listeners` (its destructor
    // detaches it); an unknown id changes nothing.
    template <class TListener> [[nodiscard]] CError* unlistenById(CTreeMap<int32_t, TListener*>& listeners);
    // Sets ids to the ids of `table` that belong to the client (id >> 16 == clientId).
    template <class TValue>
    static void idsOfClient(CTreeMap<int32_t, TValue>& table, uint32_t clientId, CArray<int32_t>& ids) {
        ids.clearCount();
        for (auto& node : table)
            if (uint32_t(node.key) >> 16 == clientId) ids.add(node.key);
    }

    CTreeMap<int32_t, CParamListener*> paramListeners;       // owned
    CTreeMap<int32_t, CRegistryListener*> registryListeners; // owned
};

} // namespace qel
