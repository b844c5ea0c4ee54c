// The user-interface event bridge: delivers bridged events on the thread that owns a window tree.
//
// qel::CStdEventBridge (tag "ui:ui-event-bridge") is the bridge handler placed over a tree that
// belongs to one thread; it makes its own qel::CUIEventBridge bound to the run loop of the thread
// that creates it. CUIEventBridge::postEvent, called on any thread, copies the parameter map into
// the process-wide table of queued events and posts a task to that run loop; the task, always run
// later on the loop's thread (never inside postEvent), takes the map out of the table and lets the
// handler run onBridgedEvent with it. A bridge destroyed before its task runs takes its queued maps
// with it, so a late task finds nothing and does nothing.
//
// Threads: postEvent from any thread; the bridge is created and destroyed on its loop's thread, and
// the loop must outlive it. The queued-event table is guarded by its own mutex.
#pragma once

#include "Core/CEventBridge.h"

namespace plat {
class RunLoop;
}

namespace qel {

class CUIEventBridge : public CObjectEventBridge {
public:
    // A bridge delivering to handler on loop (may be null: postEvent then fails).
    CUIEventBridge(CObjectEventBridgeHandler* handler, plat::RunLoop* loop);
    // Frees the maps still queued for this bridge.
    ~CUIEventBridge() override;

    [[nodiscard]] CError* postEvent(CEventParams* params) override;

    // Number of maps queued for delivery, all bridges together.
    static int32_t queuedCount();

private:
    CObjectEventBridgeHandler* handler_;
    plat::RunLoop* loop_;
};

class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    // Becomes a bridge handler of the creating thread, with a bridge on that thread's run loop.
    CStdEventBridge();
};

// Creator of CStdEventBridge objects.
CObject* createStdEventBridge();

// The creator table of the user-interface classes of the event bridge.
extern const CCreatorEntry uiEventBridgeCreatorTable[];

} // namespace qel
