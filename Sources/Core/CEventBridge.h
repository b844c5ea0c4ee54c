// Event bridges: how an event reaches the thread that owns a listener.
//
// A part of an object tree that belongs to one thread hangs under a bridge handler, an object derived
// from CObjectEventBridgeHandler whose `bridge`, `bridgeThread` and `noBridge` = 0 are set (CObject
// fields); the bridge handler of an object is its nearest ancestor-or-self with `noBridge` = 0
// (CObject::findBridgeHandler). A notify server calls a listener of another thread through that
// handler's bridge: CObjectEventBridge::postEvent copies the parameter map to the bridge's thread,
// where the handler's onBridgedEvent finds the listener by "listener" and "listener-id" and runs its
// event "listener-proc". A listener destroyed or replaced in the meantime is not found and the call
// is dropped.
//
// Threads: postEvent may be called from any thread; onBridgedEvent and onReleaseChildBridged run on
// the bridge's thread. The handler owns its bridge and destroys it on its own thread.
// Library: qel_core.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CObjectEventBridge : public CCheckedObject {
public:
    // Hands a copy of params to the bridge's thread, where the handler runs onBridgedEvent with it;
    // no error when the hand-over is accepted. params stays the caller's.
    [[nodiscard]] virtual CError* postEvent(CEventParams* params) = 0;
};

class CObjectEventBridgeHandler : public CObject {
public:
    // Deletes the bridge it owns.
    ~CObjectEventBridgeHandler() override;

    // Bridge's thread: runs the event "listener-proc" on the object named by "listener" when its id is
    // still "listener-id"; silently nothing when that object is gone.
    [[nodiscard]] virtual CError* onBridgedEvent(CEventParams* params);
};

} // namespace qel
