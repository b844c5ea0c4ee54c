/*
 * Routes an event posted under a sender's name to its listeners, by a direct call on the posting
 * thread or through the listener's bridge. acquireSender finds or makes the sender's entry and
 * counts a user, and releaseSender ends that use and frees the entry at zero, so each operation on
 * an entry is bracketed by the two. postEvent first walks the listeners, queueing direct calls and
 * handing over the others, then drainQueue runs the queued ones. The server mutex may be taken
 * while an entry's mutex is held, never the reverse.
 */
#include "Core/CNotifyServer.h"

#include "Core/CEventBridge.h"
#include "Core/CObject.h"
#include "Core/CStartup.h"

namespace qel {

namespace {

// The process-wide registry of servers by id: made at load, freed at unload. A server made or
// destroyed outside the load (none should be) stays out of it.
struct Registry {
    std::recursive_mutex mutex;
    CTreeMap<uint32_t, CNotifyServer*> servers;
    uint32_t lastId = 0;
};
Registry* gRegistry = nullptr;

} // namespace

QEL_LOAD_OBJECT(notifyServersAction, kStepNotifyServers, gRegistry);

// One listener of one event: the listener's own event entry and the name it runs under.
struct CNotifyListener {
    CObject* listener = nullptr;
    TEventEntry handler;
    CString handlerName;
};

// A direct call waiting for the posting thread's drain.
struct CNotifyQueuedCall {
    CObject* listener;
    TEventEntry handler;
    std::thread::id thread;
    uint8_t done;
};

// Everything kept for one sender name. A registration and an operation under way each count as one
// user, so the entry outlives a handler that removes the last listener during a post.
struct CNotifyServer::SenderEntry : CCheckedObject {
    CString name;
    std::recursive_mutex mutex;
    uint32_t users = 0; // registered listeners and operations under way; under the server mutex
    // event name -> listener -> registration; under `mutex`
    CTreeMap<CString, CTreeMap<CObject*, CNotifyListener>> events;
    CArray<CNotifyQueuedCall> queue; // calls [readPos, size) may still be due; under `mutex`
    int32_t readPos = 0;

    void emptyQueue() {
        queue.clearCount();
        readPos = 0;
    }
};

CNotifyServer::CNotifyServer() {
    // Without the registry the server keeps id 0, which the destructor takes as never entered.
    if (!gRegistry) return;
    Registry& r = *gRegistry;
    std::lock_guard lock(r.mutex);
    id_ = ++r.lastId;
    r.servers.findOrInsert(id_)->value = this;
}

CNotifyServer::~CNotifyServer() {
    if (Registry* r = gRegistry; r && id_ != 0) {
        std::lock_guard lock(r->mutex);
        r->servers.remove(id_);
    }
    for (auto& n : senders_) delete n.value;
    senders_.clear();
}

int32_t CNotifyServer::senderCount() {
    std::lock_guard lock(mutex_);
    return senders_.size();
}

CNotifyServer::SenderEntry* CNotifyServer::acquireSender(const CString& sender, bool create) {
    std::lock_guard lock(mutex_);
    SenderEntry* entry = nullptr;
    if (create) {
        auto* node = senders_.findOrInsert(sender);
        if (!node->value) {
            node->value = new SenderEntry();
            node->value->name = sender;
        }
        entry = node->value;
    } else if (auto* node = senders_.find(sender)) {
        entry = node->value;
    }
    if (entry) ++entry->users;
    return entry;
}

void CNotifyServer::releaseSender(SenderEntry* entry) {
    std::lock_guard lock(mutex_);
    if (--entry->users == 0) {
        // The map node goes first, since the name used as the key belongs to the entry deleted
        // next.
        senders_.remove(entry->name);
        delete entry;
    }
}

void CNotifyServer::listen(CObject* listener, const CString& handlerName, const CString& sender,
                           const CString& event, const TEventEntry& handler) {
    SenderEntry* entry = acquireSender(sender, true);
    {
        std::lock_guard lock(entry->mutex);
        auto& listeners = entry->events.findOrInsert(event)->value;
        auto* node = listeners.find(listener);
        // Only a new listener adds a user. Registering it again replaces the handler and name, so
        // a single unlisten balances repeated listens.
        if (!node) {
            node = listeners.findOrInsert(listener);
            std::lock_guard serverLock(mutex_);
            ++entry->users;
        }
        node->value.listener = listener;
        node->value.handler = handler;
        node->value.handlerName = handlerName;
    }
    releaseSender(entry);
}

void CNotifyServer::unlisten(CObject* listener, const CString& sender, const CString& event) {
    SenderEntry* entry = acquireSender(sender, false);
    if (!entry) return;
    {
        std::lock_guard lock(entry->mutex);
        auto* eventNode = entry->events.find(event);
        auto* node = eventNode ? eventNode->value.find(listener) : nullptr;
        if (node) {
            // Cancelled calls are marked done, not removed one by one, and the queue is emptied
            // only when no other call in it is still due.
            bool pending = false;
            for (int32_t i = entry->readPos; i < entry->queue.size(); ++i) {
                CNotifyQueuedCall& call = entry->queue[i];
                if (call.listener == listener) call.done = 1;
                if (!call.done) pending = true;
            }
            if (!pending) entry->emptyQueue();
            eventNode->value.erase(node);
            if (eventNode->value.isEmpty()) entry->events.erase(eventNode);
            std::lock_guard serverLock(mutex_);
            // This cannot reach zero, because the use taken by acquireSender is still counted. The
            // entry is freed by releaseSender at the earliest, after its mutex has been unlocked.
            --entry->users;
        }
    }
    releaseSender(entry);
}

CError* CNotifyServer::postEvent(const CString& sender, const CString& event, CEventParams* params,
                                 bool forceBridge) {
    SenderEntry* entry = acquireSender(sender, false);
    if (!entry) return nullptr;

    params->findOrInsertC("sender")->value.setFromString(sender);
    params->findOrInsertC("event-name")->value.setFromString(event);
    const std::thread::id thread = std::this_thread::get_id();

    CError* result = nullptr;
    {
        std::lock_guard lock(entry->mutex);
        if (auto* eventNode = entry->events.find(event)) {
            for (auto& n : eventNode->value) {
                const CNotifyListener& l = n.value;
                // A default thread id equals that of no running thread, so unless
                // findBridgeHandler sets it the listener is not called directly.
                std::thread::id bridgeThread;
                CObjectEventBridge* bridge = nullptr;
                if (!l.listener->findBridgeHandler(&bridgeThread, &bridge)) continue;
                if (bridgeThread == thread && !forceBridge) {
                    // Queued and not called here, because a handler may listen or unlisten and so
                    // change the map this loop is walking.
                    entry->queue.add(CNotifyQueuedCall{l.listener, l.handler, thread, 0});
                    continue;
                }
                params->findOrInsertC("listener")->value.setFromString(l.listener->getFullName());
                params->findOrInsertC("listener-id")->value.setInt(l.listener->id);
                params->findOrInsertC("listener-proc")->value.setFromString(l.handlerName);
                if (!bridge) continue; // a handler without a bridge cannot deliver
                if (CError* error = bridge->postEvent(params)) {
                    result = QEL_WRAP(error);
                    break;
                }
            }
        }
    }
    if (!result) result = drainQueue(entry, thread, params);
    releaseSender(entry);
    return result;
}

// Runs the calls queued by this thread until none is due or a handler fails. Calls of other
// threads are passed over: with A queued by thread 1 and B behind it by thread 2, a drain on
// thread 2 runs B and leaves readPos at A. The mutex is taken anew for each call and held while
// the handler runs.
CError* CNotifyServer::drainQueue(SenderEntry* entry, std::thread::id thread, CEventParams* params) {
    for (;;) {
        std::lock_guard lock(entry->mutex);
        int32_t at = entry->readPos;
        while (at < entry->queue.size() && (entry->queue[at].done || entry->queue[at].thread != thread)) ++at;
        if (at >= entry->queue.size()) return nullptr;
        // Marked before the call, so that a nested drain started by the handler does not run it
        // again.
        entry->queue[at].done = 1;
        // Calls before the first one still due are finished (run, or cancelled by unlisten).
        while (entry->readPos < entry->queue.size() && entry->queue[entry->readPos].done) ++entry->readPos;
        // Copied, because the handler may grow or empty the queue and a reference into it would
        // not survive that.
        const CNotifyQueuedCall call = entry->queue[at];
        // The handler may post again (appending to this queue) or unlisten (which may empty it).
        CError* error = call.handler.takesParams ? call.handler.handlerParams(call.listener, params)
                                                 : call.handler.handler(call.listener);
        if (entry->readPos >= entry->queue.size()) entry->emptyQueue();
        if (error) return QEL_WRAP(error);
    }
}

CError* CNotifyServer::postById(uint32_t serverId, const CString& sender, const CString& event,
                                CEventParams* params) {
    if (!gRegistry) return nullptr;
    Registry& r = *gRegistry;
    // The mutex is recursive, so a handler run under this lock can post by id again on the same
    // thread.
    std::lock_guard lock(r.mutex);
    auto* node = r.servers.find(serverId);
    if (!node) return nullptr;
    QEL_TRY(node->value->postEvent(sender, event, params, true));
    return nullptr;
}

} // namespace qel
