// Events of objects: running, listening, posting and bridged delivery.
#include "Core/CConsole.h"
#include "Core/CEventBridge.h"
#include "Core/CObject.h"

#include <cstdio>

namespace qel {

namespace {

constexpr char kErrUnknownEvent[] = "@qelstr_CObject_runEvent_UnknownEvent Unknown event '%1'.";

} // namespace

// An event name missing from the class's table is an error, not ignored; a handler's own error
// comes back wrapped with this object's full name.
CError* CObject::runEvent(const CString& name, CEventParams* params) {
    const auto* node = eventTable->find(name);
    if (!node) return QEL_RAISE_IN(getFullName(), kErrUnknownEvent, name);
    const TEventEntry& entry = node->value;
    CError* error = nullptr;
    if (entry.takesParams) {
        if (params) {
            error = entry.handlerParams(this, params);
        } else {
            // A handler that takes parameters never sees null: it gets an empty local map, which
            // is gone once the handler returns.
            CEventParams empty;
            error = entry.handlerParams(this, &empty);
        }
    } else {
        error = entry.handler(this);
    }
    return error ? QEL_WRAP_IN(error, getFullName()) : nullptr;
}

CError* CObject::runEvent(const CString& name) {
    return runEvent(name, nullptr);
}

void CObject::listenObject(const CString& sender, const CString& event, const CString& handlerName) {
    const auto* handler = eventTable->find(handlerName);
    if (!handler) {
        char line[1024];
        std::snprintf(line, sizeof line, "Event handler '%s' not found in listenObject().",
                      handlerName.narrowed().cStr());
        writeContextLine(line);
        return;
    }
    auto& events = listens.findOrInsert(sender)->value;
    // The first registration for a sender and event wins, so changing the handler needs
    // unlistenObject first.
    if (events.find(event)) return;
    events.findOrInsert(event)->value = handler->value;
    if (notifyServer) notifyServer->listen(this, handlerName, sender, event, handler->value);
}

void CObject::unlistenObject(const CString& sender, const CString& event) {
    auto* registration = listens.find(sender);
    if (!registration || !registration->value.remove(event)) return;
    // Dropping a sender's last event drops its entry too, so no empty inner map stays behind.
    if (registration->value.isEmpty()) listens.erase(registration);
    if (notifyServer) notifyServer->unlisten(this, sender, event);
}

CError* CObject::postEvent(const CString& name, CEventParams* params, bool forceBridge) {
    if (!notifyServer) return nullptr;
    // The other overload calls back with the address of its own map, so this branch is taken at
    // most once per post.
    if (!params) return postEvent(name, forceBridge); // listeners always get a parameter list
    QEL_TRY_IN(getFullName(), notifyServer->postEvent(getFullName(), name, params, forceBridge));
    return nullptr;
}

CError* CObject::postEvent(const CString& name, bool forceBridge) {
    CEventParams params;
    return postEvent(name, &params, forceBridge);
}

// Either output pointer may be null, and neither is written when no handler is found. A handler
// may be returned with a null bridge, which notifyBridgeHandler tests for separately.
CObject* CObject::findBridgeHandler(std::thread::id* thread, CObjectEventBridge** bridgeOut) {
    for (CObject* o = this; o; o = o->parent) {
        if (o->noBridge == 0) {
            if (thread) *thread = o->bridgeThread;
            if (bridgeOut) *bridgeOut = o->bridge;
            return o;
        }
    }
    return nullptr;
}

void CObject::notifyBridgeHandler(const CString& sender, const CString& event, CEventParams* params) {
    CObjectEventBridge* handlerBridge = nullptr;
    if (!findBridgeHandler(nullptr, &handlerBridge) || !handlerBridge) return;
    // The caller's map is changed: entries of these names are overwritten, and params must not be
    // null. This object is the listener.
    params->findOrInsertC(kParamSender)->value.setFromString(sender);
    params->findOrInsertC(kParamListener)->value.setFromString(getFullName());
    params->findOrInsertC(kParamListenerId)->value.setInt(id);
    params->findOrInsertC(kParamListenerProc)->value.setFromString(event);
    CError::printAndDelete(handlerBridge->postEvent(params));
}

void CObject::releaseChildBridged() {
    if (!parent) return;
    CEventParams params;
    // The parent is the listener and this object's full name the sender, which tells the parent's
    // handler which descendant to destroy.
    parent->notifyBridgeHandler(getFullName(), CString(kEventReleaseChildBridged), &params);
}

} // namespace qel
