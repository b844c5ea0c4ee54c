/*
 * Carries byte messages between a base object and its clients in one process. Towards the base,
 * sendToBase runs the message at once on the calling thread through processClientData. Towards a
 * client, sendToClient puts it in that client's queue; the client's timer moves it to the pending
 * batch, and a posted event runs the batch. Locks are taken in the order connectorMutex, then the
 * object's message mutex; the spin locks guard just the queues and the pending batch. A client
 * connector registers in init and unregisters when detached.
 */
#include "Other/CParamInterface.h"

#include "Other/CParamInterfaceClient.h"

#include <mutex>

namespace qel {

void moveChannelMessage(CArray<uint8_t>& from, CArray<uint8_t>& to) {
    // Moving an array onto itself would lose its bytes in the allocate(0) below.
    if (&from == &to) return;
    to.allocate(0);
    // Inline bytes lie inside the array object itself, so they must be copied; a separate block
    // changes owner by pointer.
    if (from.isInline() || !from.data) {
        to.allocate(from.count);
        if (from.count) std::memcpy(to.data, from.data, size_t(from.count));
        to.count = from.count;
        from.allocate(0);
    } else {
        to.data = from.data;
        to.capacity = from.capacity;
        to.count = from.count;
        // Without this both arrays would own, and later free, the same block.
        from.data = nullptr;
        from.capacity = 0;
    }
    from.count = 0;
}

void takeChannelMessage(CWriteSeqBuffer& composer, CArray<uint8_t>& message) {
    composer.getData(message);
}

CError* runChannelMessage(CObject* object, CChannelEnd& end, const uint8_t* bytes, int32_t size,
                          int32_t position) {
    // Reading the command name leaves the end's own reader just past it, where the event's handler
    // finds its arguments.
    CChannelReader& reader = end.getMessageReader();
    reader.point(bytes, size, position);
    CString command;
    QEL_TRY(reader.readString(command));
    QEL_TRY(object->runEvent(command));
    return nullptr;
}

// --- Base connector ---------------------------------------------------------------------------------

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector() = default;

CError* CParamInterfaceBaseConnector::processClientData(CChannelReader& reader) {
    // Held for the whole run, so setBaseObject on another thread waits until the message is done
    // and cannot swap the object in the middle.
    std::lock_guard<CRecursiveMutex> connectorGuard(connectorMutex);
    if (!baseObject) return QEL_RAISE_IN(getFullName(), kErrNoBaseObject);
    std::lock_guard<CRecursiveMutex> messageGuard(baseObject->getMessageMutex());
    QEL_TRY_IN(getFullName(),
               baseObject->runClientMessage(reader.getData(), reader.getSize(), reader.getReadPosition()));
    return nullptr;
}

void CParamInterfaceBaseConnector::setBaseObject(CChannelBaseEnd* object) {
    std::lock_guard<CRecursiveMutex> guard(connectorMutex);
    baseObject = object;
}

// Takes one message per call, the oldest. On false, out is empty.
bool CParamInterfaceBaseConnector::takeClientMessages(uint32_t clientId, CArray<uint8_t>& out) {
    out.allocate(0);
    out.count = 0;
    CArray<uint8_t>* message = nullptr;
    {
        plat::SpinLockGuard guard(queueLock);
        auto* node = queues.find(int32_t(clientId));
        if (!node || node->value.isEmpty()) return false;
        message = node->value[0];
        node->value.removeAt(0);
    }
    // Done after the queue lock is released: the record is already off the queue, and freeing or
    // copying bytes here does not hold up a sender.
    moveChannelMessage(*message, out);
    spareRecords.giveBack(message); // the emptied record serves a later message
    return true;
}

// Since empty messages are not queued, 0 means nothing is waiting, whether or not the client is
// known.
uint32_t CParamInterfaceBaseConnector::peekMessageSize(uint32_t clientId) {
    plat::SpinLockGuard guard(queueLock);
    auto* node = queues.find(int32_t(clientId));
    return node && !node->value.isEmpty() ? uint32_t(node->value[0]->size()) : 0;
}

// Returns -1 for a client without a queue, 0 for one whose queue is empty.
int32_t CParamInterfaceBaseConnector::queuedMessageCount(uint32_t clientId) {
    plat::SpinLockGuard guard(queueLock);
    auto* node = queues.find(int32_t(clientId));
    return node ? node->value.size() : -1;
}

CArray<uint8_t>* CParamInterfaceBaseConnector::takeRecord() {
    CArray<uint8_t>* record = spareRecords.take();
    return record ? record : new CArray<uint8_t>(); // past the backlog made ahead: from the pool
}

// The caller holds queueLock, as sendToClient does, because queues is changed here. The message's
// bytes move into the record, leaving it empty.
void CParamInterfaceBaseConnector::enqueueForClient(uint32_t clientId, CArray<uint8_t>& message) {
    if (message.isEmpty()) return;
    CArray<uint8_t>* queued = takeRecord();
    moveChannelMessage(message, *queued);
    queues.findOrInsert(int32_t(clientId))->value.add(queued);
}

// Same locking rule as enqueueForClient, but the message keeps its bytes for the next receiver.
void CParamInterfaceBaseConnector::enqueueCopyForClient(uint32_t clientId, const CArray<uint8_t>& message) {
    if (message.isEmpty()) return;
    CArray<uint8_t>* queued = takeRecord();
    queued->allocate(message.size());
    std::memcpy(queued->data, message.data, size_t(message.size()));
    queued->count = message.size();
    queues.findOrInsert(int32_t(clientId))->value.add(queued);
}

void CParamInterfaceBaseConnector::removeClientQueue(uint32_t clientId) {
    queues.remove(int32_t(clientId));
}

// --- Base connector, in-process -----------------------------------------------------------------------

void CParamInterfaceBaseConnectorUni::sendToClient(uint32_t clientId, CArray<uint8_t>& message) {
    if (message.isEmpty()) return;
    plat::SpinLockGuard guard(queueLock);
    // All clients but the last get a copy and the last takes the original: three clients cost two
    // copies and one move. With no clients the message is left untouched.
    if (clientId == kAllClients) {
        for (auto* node = clients.first(); node; node = clients.next(node)) {
            if (clients.next(node))
                enqueueCopyForClient(uint32_t(node->key), message);
            else
                enqueueForClient(uint32_t(node->key), message);
        }
    } else if (clients.find(int32_t(clientId))) {
        enqueueForClient(clientId, message);
    }
}

uint32_t CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnectorUni* connector) {
    // The audio thread queues a message per parameter change it applies; the queue and the records of
    // its messages are made here, for the backlog of a busy user-interface thread, so that neither
    // grows on the audio thread. The records are made before the queue lock, which the audio thread takes.
    spareRecords.reserve(kClientQueueReserve);
    plat::SpinLockGuard guard(queueLock);
    // unregisterClient does not wind the counter back, so a late message for a departed client is
    // not delivered to a newer one.
    ++idCounter;
    clients.findOrInsert(int32_t(idCounter))->value = connector;
    queues.findOrInsert(int32_t(idCounter))->value.reserve(kClientQueueReserve);
    return idCounter;
}

void CParamInterfaceBaseConnectorUni::unregisterClient(uint32_t clientId) {
    bool removed = false;
    {
        // Client entry and queue go under one lock, so no sender can queue in between. The lock
        // ends before connectorMutex is taken below, so the spin lock is not held while waiting
        // for a mutex.
        plat::SpinLockGuard guard(queueLock);
        removed = clients.remove(int32_t(clientId));
        removeClientQueue(clientId);
    }
    if (removed) {
        // The client's share of spare records goes with it (those in its queue went with the queue).
        spareRecords.removeRoom(kClientQueueReserve);
        spareRecords.trim();
    }
    // What the client left open on the audio side goes with it (an editor closed while its controls
    // held undo records, or in the middle of a gesture). Lock order as processClientData's.
    std::lock_guard<CRecursiveMutex> connectorGuard(connectorMutex);
    if (!baseObject) return;
    std::lock_guard<CRecursiveMutex> messageGuard(baseObject->getMessageMutex());
    baseObject->releaseClient(clientId);
}

int32_t CParamInterfaceBaseConnectorUni::clientCount() {
    plat::SpinLockGuard guard(queueLock);
    return clients.size();
}

// --- Client connector -----------------------------------------------------------------------------

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() {
    delete pending;
}

CError* CParamInterfaceClientConnector::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    // The connector listens to itself: the proxy event posted by queueBaseData comes back as the
    // event that initClassInfo binds to onProcessBaseData.
    listenObject(getFullName(), CString(kEventProcessBaseDataProxy), CString(kEventProcessBaseData));
    return nullptr;
}

void CParamInterfaceClientConnector::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventProcessBaseData, onProcessBaseData_binding);
}

// The in-process connector gets its id in init, so a call before that returns no registered id.
uint32_t CParamInterfaceClientConnector::setClientObject(CParamInterfaceClient* object) {
    std::lock_guard<CRecursiveMutex> guard(connectorMutex);
    clientObject = object;
    return clientId;
}

void CParamInterfaceClientConnector::clearClientObject() {
    // Waits for a batch running on another thread, so once this returns that batch no longer uses
    // the object.
    std::lock_guard<CRecursiveMutex> guard(connectorMutex);
    clientObject = nullptr;
}

void CParamInterfaceClientConnector::queueBaseData(CArray<uint8_t>& message) {
    if (message.isEmpty()) return;
    auto* received = new CArray<uint8_t>();
    moveChannelMessage(message, *received);
    {
        plat::SpinLockGuard guard(pendingLock);
        if (!pending) pending = new COwnedArray<CArray<uint8_t>>();
        pending->add(received);
    }
    // Posted after the lock is released and the message stored, so the handler can find it. If
    // posting fails, the message stays pending for the next event.
    CError::printAndDelete(postEvent(CString(kEventProcessBaseDataProxy), false));
}

CError* CParamInterfaceClientConnector::onProcessBaseData() {
    COwnedArray<CArray<uint8_t>>* batch = nullptr;
    {
        plat::SpinLockGuard guard(pendingLock);
        batch = pending;
        // Messages arriving during the run start a new batch. When three are queued before the
        // first event is handled, that event runs all three and the other two find null here.
        pending = nullptr;
    }
    if (!batch) return nullptr;
    std::lock_guard<CRecursiveMutex> connectorGuard(connectorMutex);
    if (!clientObject) {
        // Without a client object the messages are dropped, not kept for a later one.
        delete batch;
        return QEL_RAISE_IN(getFullName(), kErrNoClientObject);
    }
    // Every message stands on its own: one that fails does not keep the later ones from running.
    CError* first = nullptr;
    {
        std::lock_guard<CRecursiveMutex> messageGuard(clientObject->getMessageMutex());
        for (CArray<uint8_t>* message : *batch) {
            CError* error = runChannelMessage(clientObject, *clientObject, message->data, message->size(), 0);
            if (!error) continue;
            // The first error is returned to the caller; later ones are printed, since just one
            // can be passed on.
            if (first)
                CError::printAndDelete(error);
            else
                first = error;
        }
    }
    delete batch;
    return first ? QEL_WRAP_IN(first, getFullName()) : nullptr;
}

// --- Client connector, in-process ---------------------------------------------------------------------

CError* CParamInterfaceClientConnectorUni::init() {
    QEL_TRY_IN(getFullName(), CParamInterfaceClientConnector::init());
    // The search starts at the root, or at this object without one; a non-null pointer attribute
    // overrides both.
    CObject* start = root ? root : this;
    if (const CAttrValue* pointer = start->findAttr(CString(kAttrBaseConnectorRootPtr))) {
        if (auto* object = static_cast<CObject*>(pointer->getPointer())) start = object;
    }
    CParamInterfaceBaseConnectorUni* found = nullptr;
    QEL_TRY_IN(getFullName(), start->findObjectChecked(found, getAttrString(kAttrBaseConnector)));
    baseConnector = found;
    // Comes last, so a failed search registers nothing. From here on messages gather in the queue
    // until pollBaseData takes them.
    clientId = baseConnector->registerClient(this);
    return nullptr;
}

void CParamInterfaceClientConnectorUni::detachFromParent() {
    if (baseConnector) {
        baseConnector->unregisterClient(clientId);
        // Makes a second detach skip the unregistering, and later sendToBase and pollBaseData
        // calls return early.
        baseConnector = nullptr;
    }
    CParamInterfaceClientConnector::detachFromParent();
}

bool CParamInterfaceClientConnectorUni::sendToBase(const CArray<uint8_t>& message) {
    if (!baseConnector) return false;
    CChannelReader reader;
    reader.point(message.data, message.size(), 0);
    CError* error = baseConnector->processClientData(reader);
    // The error's details end here: the caller sees false, just as when there is no base
    // connector.
    delete error;
    return error == nullptr;
}

CError* CParamInterfaceClientConnectorUni::pollBaseData() {
    if (!baseConnector) return nullptr;
    // One array serves the whole loop, since queueBaseData moves its bytes out each time; the loop
    // ends when the queue is empty.
    CArray<uint8_t> message;
    while (baseConnector->takeClientMessages(clientId, message)) queueBaseData(message);
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::attrFps(CAttrValue* value) {
    const double fps = value->getReal();
    // The first setting creates the timer child; later ones change its rate, so the tick is
    // listened to once.
    if (timer) {
        QEL_TRY_IN(getFullName(), timer->setAttributeDouble(CString(kAttrFps), fps, true));
        return nullptr;
    }
    CAttrMap initial;
    initial.findOrInsert(CString(kAttrFps))->value.setReal(fps);
    CObject* made = nullptr;
    QEL_TRY_IN(getFullName(),
               createChild(made, getAttrString(kAttrTimerTag), CString(kTimerChildName), false, &initial));
    // Set after creation succeeds, so a failed attempt leaves the next setting free to try again.
    timer = made;
    listenObject(timer->getFullName(), CString(kEventTick), CString(kEventTimer));
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::onTimer() {
    QEL_TRY_IN(getFullName(), pollBaseData());
    return nullptr;
}

void CParamInterfaceClientConnectorUni::initClassInfo(CClassInfo* info) {
    // The base call binds the event that runs received batches; without it messages would be
    // polled but not run.
    CParamInterfaceClientConnector::initClassInfo(info);
    info->bindAttribute(kAttrFps, attrFps_binding);
    info->bindEvent(kEventTimer, onTimer_binding);
}

// --- Creators -----------------------------------------------------------------------------------------

const CCreatorEntry channelCreatorTable[] = {
    {kTagParamInterfaceBaseConnectorUni, CParamInterfaceBaseConnectorUni::create, CObject::initClassInfo},
    {kTagParamInterfaceClientConnectorUni, CParamInterfaceClientConnectorUni::create,
     CParamInterfaceClientConnectorUni::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
