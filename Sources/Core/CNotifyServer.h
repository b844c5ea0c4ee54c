// qel::CNotifyServer: the event hub of one object tree, owned by the tree's root.
//
// It numbers the objects of its tree: every object linked into the tree takes the next id, the root
// 0 and the others 1, 2, ... in creation order, never reused. A tree without a server (the shared
// tree) numbers nothing and its objects have id -1.
//
// It delivers posted events: a listener registers under a sender's full name and an event name
// (CObject::listenObject); a post calls every listener of that sender and event, in the order of the
// listeners' addresses. A listener whose bridge handler belongs to the posting thread is called
// directly, before the post returns, through a queue of direct calls drained by the posting thread;
// any other listener (and every listener when force-bridge is set) is handed to its bridge, which
// runs it later on the bridge's thread (CEventBridge.h).
//
// Every server is entered in a process-wide registry under its id (from 1), so that code holding only
// an id can post (postById).
//
// Threads and locks: three recursive mutexes, the registry's, the server's (sender map and users
// counts) and each sender entry's (its events, listeners and queue). The server mutex is held only to
// find, count and remove entries and is released before an entry's mutex is taken; an entry's mutex
// is held while its listeners are walked and while each direct call runs, so that calls for one
// sender are serialised across threads; a handler may post, listen or unlisten from inside a call.
// postById holds the registry mutex across its post, so a server is not destroyed while posted to
// by id. takeObjectId may be called from any thread (spin lock). The server is created and destroyed
// with its root on the thread that owns the tree.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CClassInfo.h"
#include "Core/CPool.h"
#include "Core/CTreeMap.h"

#include <cstdint>
#include <mutex>
#include <thread>

namespace qel {

class CNotifyServer : public CCheckedObject {
public:
    // Takes the next server id and enters the server in the registry.
    CNotifyServer();
    // Leaves the registry and frees the sender entries.
    ~CNotifyServer() override;
    CNotifyServer(const CNotifyServer&) = delete;
    CNotifyServer& operator=(const CNotifyServer&) = delete;

    uint32_t getId() const { return id_; }

    // The id of the next object of the tree.
    int32_t takeObjectId() {
        idLock_.lock();
        const uint32_t id = nextObjectId_++;
        idLock_.unlock();
        return int32_t(id);
    }

    // Registers listener for an event of sender: handler is the listener's own event entry, run under
    // the name handlerName. An existing registration of the listener is overwritten.
    void listen(CObject* listener, const CString& handlerName, const CString& sender, const CString& event,
                const TEventEntry& handler);
    // Removes the listener's registration for an event of sender and cancels its queued direct calls.
    void unlisten(CObject* listener, const CString& sender, const CString& event);
    // Calls every listener of an event of sender (see the class comment). params gets "sender",
    // "event-name" and, for bridged listeners, "listener", "listener-id" and "listener-proc".
    [[nodiscard]] CError* postEvent(const CString& sender, const CString& event, CEventParams* params,
                                    bool forceBridge);
    // Posts with force-bridge through the server registered under serverId; none: no error.
    [[nodiscard]] static CError* postById(uint32_t serverId, const CString& sender, const CString& event,
                                          CEventParams* params);

    // Number of sender entries alive (entries exist while listened to or in use).
    int32_t senderCount();

private:
    struct SenderEntry;
    SenderEntry* acquireSender(const CString& sender, bool create);
    void releaseSender(SenderEntry* entry);
    [[nodiscard]] CError* drainQueue(SenderEntry* entry, std::thread::id thread, CEventParams* params);

    uint32_t id_ = 0;
    plat::SpinLock idLock_;
    uint32_t nextObjectId_ = 0;
    std::recursive_mutex mutex_;
    CTreeMap<CString, SenderEntry*> senders_; // owned entries, under mutex_
};

} // namespace qel
