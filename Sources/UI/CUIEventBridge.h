// The user-interface event bridge: delivers bridged events on the thread that owns a window tree.
//
// qel::CStdEventBridge (tag "ui:ui-event-bridge") is the bridge handler placed over a tree that
// belongs to one thread; it makes its own qel::CUIEventBridge bound to the run loop of the thread
// that creates it (the loop it drives, else the user interface's loop).
//
// Every live bridge is entered in a process-wide registry, from its construction until its pending
// events are dropped (the owner's releaseLinks, or the bridge's destruction), with its map of pending
// events by sequence number. CUIEventBridge::postEvent, on any thread, copies the parameter map, and
// under the registry's lock looks the bridge up by its address: a bridge no longer registered drops the
// event (so a post racing the owner's release never queues anything for a gone bridge); else the map is
// stored under the next sequence number (the first is 1) and a task carrying the bridge's address and
// that number is posted to the loop. The task, always later on the loop's thread (never inside
// postEvent), takes the map out of the registry and lets the handler run onBridgedEvent with it; a
// number no longer pending, or a bridge gone, finds nothing and does nothing (the address is only a
// key, never followed). Errors of delivered events go to the console log.
//
// The destruction of a bridge also ends the process's idle worker threads (the rendering threads end
// with the user interface's bridge; a later batch starts new ones).
//
// Threads: postEvent from any thread; the bridge is created, released and destroyed on its loop's
// thread, and the loop must outlive it. One spin lock guards the registry, held for map operations
// only (copies, handlers and frees run outside it).
// Library: qel_ui.
#pragma once

#include "Core/CEventBridge.h"

namespace plat {
class RunLoop;
}

namespace qel {

class CUIEventBridge : public CObjectEventBridge {
public:
    // A bridge delivering to handler on loop (may be null: postEvent then fails); registers it.
    CUIEventBridge(CObjectEventBridgeHandler* handler, plat::RunLoop* loop);
    // Drops the pending events, then ends the idle worker threads.
    ~CUIEventBridge() override;

    [[nodiscard]] CError* postEvent(CEventParams* params) override;
    // Frees every pending event and leaves the registry: later posts are dropped.
    void dropPending();

    // Number of maps pending delivery, all bridges together.
    static int32_t queuedCount();
    // The sequence number of the last posted event (0 before the first).
    static int32_t lastSequenceNumber();

private:
    // Delivery on the loop's thread of the event numbered sequence of the bridge at key.
    static void deliver(const CUIEventBridge* key, int32_t sequence);
};

class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    // Becomes a bridge handler of the creating thread, with a bridge on that thread's run loop.
    CStdEventBridge();
    // Drops the bridge's pending events, then the object's links.
    void releaseLinks() override;
};

// Creator of CStdEventBridge objects.
CObject* createStdEventBridge();

// The creator table of the user-interface classes of the event bridge.
extern const CCreatorEntry uiEventBridgeCreatorTable[];

} // namespace qel
