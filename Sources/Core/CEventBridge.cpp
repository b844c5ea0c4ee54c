/*
 * Runs a bridged event on its listener, looked up again by name on arrival, and deletes the bridge
 * together with its handler.
 */
#include "Core/CEventBridge.h"

namespace qel {

CObjectEventBridgeHandler::~CObjectEventBridgeHandler() {
    delete bridge;
    bridge = nullptr;
}

CError* CObjectEventBridgeHandler::onBridgedEvent(CEventParams* params) {
    const auto* listenerName = params->findC("listener");
    if (!listenerName) return nullptr;
    CObject* listener = findObject(listenerName->value.getString());
    if (!listener) return nullptr;
    const auto* listenerId = params->findC("listener-id");
    // A newer object may carry the same name, so the id must match too.
    if (!listenerId || listener->id != listenerId->value.getInt()) return nullptr;
    const auto* proc = params->findC("listener-proc");
    const CString eventName = proc ? proc->value.getString() : CString();
    QEL_TRY_IN(getFullName(), listener->runEvent(eventName, params));
    return nullptr;
}

} // namespace qel
