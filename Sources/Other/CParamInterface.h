// The parameter channel's transport: the connectors between the audio side of a plug-in instance and
// each of its user interfaces, and the client object base that a user interface talks through.
//
// A channel message is a byte array: the command name as a length-prefixed string, then the
// command's fields (uint32_t and f64 little-endian, length-prefixed strings, embedded records), with no
// header, length or terminator of its own. The receiver runs its event of that name, whose handler
// reads the fields from the receiver's message reader. An empty message is never queued.
//
// Client to base: the client connector hands the message to the base connector, which runs it at
// once, on the sending thread, on the base object (CParamInterfaceBase.h). Base to client: a message
// goes into the client's queue in the base connector (from any thread, the audio thread included);
// the client connector's timer polls the queue, collects the messages into its pending batch and runs
// them on its client object through its own posted event "process-base-data-proxy".
//
// Client ids count from 0 in registration order and are never reused by one base connector;
// kAllClients addresses every registered client. Ids that a client makes (listeners, undo records)
// are (client id << 16) + n, so what concerns one such id goes to client id = id >> 16.
//
// The "Uni" classes are the transport used here: both ends live in one process and the client
// connector finds the base connector by an object path ("base-connector"), starting at the object
// that the user-interface root's pointer attribute "BaseConnectorRootPtr" names (else that root).
//
// Threads and locks:
// - sendToClient, enqueueing and takeClientMessages: any thread; they hold only the queue spin lock,
//   and only to append, take or copy bytes. A queue appends without touching the system heap up to
//   the backlog its client's registration made room and message records for (longer messages also
//   take a block from the framework pool).
// - processClientData: the client's thread (the user-interface thread); lock order: the base
//   connector's connector mutex, then the base object's message mutex (both recursive).
// - pollBaseData, onProcessBaseData, attrFps, onTimer: the user-interface thread; lock order: the
//   client connector's connector mutex, then the client object's message mutex. The pending spin lock
//   is held only to append or take the batch.
// - registerClient / unregisterClient: the user-interface thread, under the queue spin lock;
//   unregisterClient then has the base object release the client, with processClientData's locks.
// Library: qel_channel_client.
#pragma once

#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CStock.h"
#include "Core/CUpdateNotifier.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/Atomics.h"
#include "UI/CUpdateTimer.h"

namespace qel {

inline constexpr const char* kTagParamInterfaceBaseConnectorUni = "other:param-interface-base-connector-uni";
inline constexpr const char* kTagParamInterfaceClientConnectorUni =
    "other:param-interface-client-connector-uni";

inline constexpr const char* kAttrBaseConnector = "base-connector";
inline constexpr const char* kAttrClientConnector = "client-connector";
inline constexpr const char* kAttrTimerTag = "timer-tag";
inline constexpr const char* kAttrBaseConnectorRootPtr = "BaseConnectorRootPtr";
inline constexpr const char* kEventProcessBaseData = "process-base-data";
inline constexpr const char* kEventProcessBaseDataProxy = "process-base-data-proxy";
inline constexpr const char* kEventTimer = "timer";
inline constexpr const char* kEventTick = "tick";
inline constexpr const char* kTimerChildName = "timer";

// The channel's commands, written by the user-interface end (CParamInterfaceClient.h) and run by the
// audio-side end (CParamInterfaceBase.h), which describes their fields.
inline constexpr const char* kCmdCreateUndoData = "create-undo-data";
inline constexpr const char* kCmdRemoveUndoData = "remove-undo-data";
inline constexpr const char* kCmdSubmitUndoData = "submit-undo-data";
inline constexpr const char* kCmdRequestUndoHistory = "request-undo-history";
inline constexpr const char* kCmdSetUndoHistoryPos = "set-undo-history-pos";
inline constexpr const char* kCmdStepUndoHistory = "step-undo-history";
inline constexpr const char* kCmdListenParam = "listen-param";
inline constexpr const char* kCmdUnlistenParam = "unlisten-param";
inline constexpr const char* kCmdChangeParam = "change-param";
inline constexpr const char* kCmdResetParam = "reset-param";
inline constexpr const char* kCmdListenRegistry = "listen-registry";
inline constexpr const char* kCmdUnlistenRegistry = "unlisten-registry";
inline constexpr const char* kCmdSetCurrentProgram = "set-current-program";
inline constexpr const char* kCmdRenamePreset = "rename-preset";
inline constexpr const char* kCmdActivateFactoryPreset = "activate-factory-preset";
inline constexpr const char* kCmdActivatePreset = "activate-preset";
inline constexpr const char* kCmdRequestPreset = "request-preset";
inline constexpr const char* kCmdRequestBank = "request-bank";
inline constexpr const char* kCmdSetDefaultPreset = "set-default-preset";
inline constexpr const char* kCmdActivateDefaultPreset = "activate-default-preset";
inline constexpr const char* kCmdExchangeShadowPreset = "exchange-shadow-preset";
inline constexpr const char* kCmdUpdateShadowPreset = "update-shadow-preset";
// Its messages, from the audio-side end to the user-interface end.
inline constexpr const char* kMsgUpdateParamInfo = "update-param-info";
inline constexpr const char* kMsgUpdateParam = "update-param";
inline constexpr const char* kMsgUpdateUndoHistory = "update-undo-history";
inline constexpr const char* kMsgUpdateRegistry = "update-registry";
inline constexpr const char* kMsgRegistryData = "registry-data";

// Client id of a send to every registered client.
inline constexpr uint32_t kAllClients = 0xFFFFFFFFu;

constexpr char kErrNoBaseObject[] =
    "@qelstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object defined.";
constexpr char kErrNoClientObject[] =
    "@qelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No client object defined.";

// Moves the bytes of from into to (a pooled block is taken over, inline bytes are copied); from is
// left empty. to's old content is released.
void moveChannelMessage(CArray<uint8_t>& from, CArray<uint8_t>& to);
// The bytes written into a composer, as one message; the composer is left empty.
void takeChannelMessage(CWriteSeqBuffer& composer, CArray<uint8_t>& message);

// The message reader of a channel end: a memory reader that a connector points at the message it
// runs.
class CChannelReader : public CMemoryReader {
public:
    CChannelReader() : CMemoryReader(nullptr, 0) {}
    void point(const uint8_t* bytes, int32_t byteCount, int32_t readPosition) {
        data = bytes;
        size = byteCount;
        position = readPosition;
    }
    const uint8_t* getData() const { return data; }
    using CMemoryReader::getSize; // the stream's form stays reachable beside this one
    int32_t getSize() const { return size; }
    int32_t getReadPosition() const { return position; }
};

// What a connector needs of the object it runs messages on: the message mutex, held while one
// message runs, and the message reader that the handlers read their fields from.
class CChannelEnd {
public:
    virtual ~CChannelEnd() = default;
    CRecursiveMutex& getMessageMutex() { return messageMutex; }
    CChannelReader& getMessageReader() { return messageReader; }

protected:
    CRecursiveMutex messageMutex;
    CChannelReader messageReader;
};

// Runs one message on a channel end: reads the command at the reader's position and runs the
// object's event of that name; the caller holds the end's message mutex.
[[nodiscard]] CError* runChannelMessage(CObject* object, CChannelEnd& end, const uint8_t* bytes, int32_t size,
                                        int32_t position);

// What the base connector needs of the audio side's end (CParamInterfaceBase.h), beside its message
// mutex and reader: the run of one client message and the release of a client that went away. The
// connector holds its connector mutex and the end's message mutex around both.
class CChannelBaseEnd : public CChannelEnd {
public:
    // Runs one client message, starting at position, on this end.
    [[nodiscard]] virtual CError* runClientMessage(const uint8_t* bytes, int32_t size, int32_t position) = 0;
    // A client went away: drops what it left here.
    virtual void releaseClient(uint32_t clientId) = 0;
};

class CParamInterfaceClient;
class CParamInterfaceClientConnectorUni;

// The audio side's connector: the per-client queues and the synchronous run of client messages.
class CParamInterfaceBaseConnector : public CObject {
public:
    ~CParamInterfaceBaseConnector() override;

    // Any thread: hands message to one client, or to every client for kAllClients. A queued message's
    // bytes are taken over (message left empty); a dropped one stays with the caller.
    virtual void sendToClient(uint32_t clientId, CArray<uint8_t>& message) = 0;
    // Client's thread: runs one client message, starting at the reader's position, on the base object.
    [[nodiscard]] virtual CError* processClientData(CChannelReader& reader);

    // Audio side's set-up thread: the object client messages run on (null: none).
    void setBaseObject(CChannelBaseEnd* object);
    // Any thread: moves the client's oldest message into out; false (out empty) when there is none.
    bool takeClientMessages(uint32_t clientId, CArray<uint8_t>& out);
    // Any thread: byte length of the client's oldest message, 0 when none.
    uint32_t peekMessageSize(uint32_t clientId);
    // Any thread (tests and diagnostics): messages queued for the client; -1 when it has no queue.
    int32_t queuedMessageCount(uint32_t clientId);

protected:
    using TQueue = COwnedArray<CArray<uint8_t>>;
    // Queue lock held: appends message (taken over) to the client's queue, made when absent. An
    // empty message is not queued.
    void enqueueForClient(uint32_t clientId, CArray<uint8_t>& message);
    // Queue lock held: the same with a copy of the bytes.
    void enqueueCopyForClient(uint32_t clientId, const CArray<uint8_t>& message);
    // Queue lock held: deletes the client's queue with its messages.
    void removeClientQueue(uint32_t clientId);
    // Queue lock held: an empty message record, from the spare ones when there is one.
    CArray<uint8_t>* takeRecord();

    plat::SpinLock queueLock;
    CTreeMap<int32_t, TQueue> queues;
    // Empty message records made ahead on the user-interface thread (registerClient). A queued
    // message's record comes from here and returns here once the client took the message, so a
    // backlog as long as the records made ahead needs no allocation on the sending thread, however
    // the pool stands. Messages of up to kArrayInlineBytes bytes (a scalar parameter's update) live
    // inside their record; longer ones bring a pool block of their own.
    CStock<CArray<uint8_t>> spareRecords;
    CRecursiveMutex connectorMutex;
    CChannelBaseEnd* baseObject = nullptr;
};

// The base connector of the in-process transport: its client table hands out the client ids.
class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
    // Messages a client's queue holds before it grows, and spare message records made for each
    // client: about 8 s of every host parameter automated at 512-sample blocks and 48 kHz, undrained
    // (64 KB of pointers and 0.9 MB of records a client).
    static constexpr int32_t kClientQueueReserve = 8192;

    void sendToClient(uint32_t clientId, CArray<uint8_t>& message) override;
    // User-interface thread: a new client id for connector.
    uint32_t registerClient(CParamInterfaceClientConnectorUni* connector);
    // User-interface thread: forgets the client, deletes its queue and has the base object drop what
    // the client left there (CChannelBaseEnd::releaseClient).
    void unregisterClient(uint32_t clientId);
    // Tests and diagnostics.
    int32_t clientCount();

    static CObject* create() { return new CParamInterfaceBaseConnectorUni(); }

private:
    uint32_t idCounter = 0xFFFFFFFFu;
    CTreeMap<int32_t, CParamInterfaceClientConnectorUni*> clients;
};

// The user interface's connector: the pending batch of received messages and its run on the client.
class CParamInterfaceClientConnector : public CObject {
public:
    ~CParamInterfaceClientConnector() override;

    // Listens to its own "process-base-data-proxy" with "process-base-data".
    [[nodiscard]] CError* init() override;
    // User-interface thread: delivers one message to the base; true when it ran without error.
    virtual bool sendToBase(const CArray<uint8_t>& message) = 0;
    // User-interface thread: collects what the base queued. The base class has nothing to poll.
    [[nodiscard]] virtual CError* pollBaseData() { return nullptr; }
    // User-interface thread: runs the pending batch on the client object.
    [[nodiscard]] virtual CError* onProcessBaseData();

    static void initClassInfo(CClassInfo* info);
    QEL_EVENT_BINDING(CParamInterfaceClientConnector, onProcessBaseData)

    // The client object's set-up: attaches it and answers the client id / detaches it.
    uint32_t setClientObject(CParamInterfaceClient* object);
    void clearClientObject();
    // Adds a received message (taken over) to the pending batch and posts the proxy event.
    void queueBaseData(CArray<uint8_t>& message);

    uint32_t getClientId() const { return clientId; }

protected:
    uint32_t clientId = 0;
    CRecursiveMutex connectorMutex;
    CParamInterfaceClient* clientObject = nullptr;
    plat::SpinLock pendingLock;
    COwnedArray<CArray<uint8_t>>* pending = nullptr;
};

// The client connector of the in-process transport: registers at the base connector found by path
// and polls it on the ticks of its timer child.
class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
    // Finds the base connector and registers.
    [[nodiscard]] CError* init() override;
    // Unregisters before leaving the parent.
    void detachFromParent() override;
    bool sendToBase(const CArray<uint8_t>& message) override;
    // Takes every queued message, those that arrive meanwhile included.
    [[nodiscard]] CError* pollBaseData() override;
    // "fps": sets the timer's rate, creating the timer child ("timer-tag") the first time.
    [[nodiscard]] virtual CError* attrFps(CAttrValue* value);
    // "timer": the timer's tick.
    [[nodiscard]] virtual CError* onTimer();

    static void initClassInfo(CClassInfo* info);
    QEL_ATTR_BINDING(CParamInterfaceClientConnectorUni, attrFps)
    QEL_EVENT_BINDING(CParamInterfaceClientConnectorUni, onTimer)

    static CObject* create() { return new CParamInterfaceClientConnectorUni(); }

    CParamInterfaceBaseConnectorUni* getBaseConnector() const { return baseConnector; }
    CObject* getTimer() const { return timer; }

private:
    CParamInterfaceBaseConnectorUni* baseConnector = nullptr;
    CObject* timer = nullptr;
};

// The user-interface end of the channel: Other/CParamInterfaceClient.h.

// Creator table of the channel's tagged classes.
extern const CCreatorEntry channelCreatorTable[];

} // namespace qel
