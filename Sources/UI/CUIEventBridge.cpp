#include "UI/CUIEventBridge.h"

#include "Core/CStartup.h"
#include "Core/CThread.h"
#include "Platform/Atomics.h"
#include "Platform/RunLoop.h"
#include "Platform/Window.h"

#include <map>
#include <vector>

namespace qel {

namespace {

constexpr char kErrNoRunLoop[] =
    "@qelstr_CUIEventBridge_postEvent_NoRunLoop The bridge's thread has no run loop to deliver events.";

// A registered bridge: where it delivers, and its pending events by sequence number (maps owned).
struct TBridgeEntry {
    CObjectEventBridgeHandler* handler = nullptr;
    plat::RunLoop* loop = nullptr;
    CTreeMap<int32_t, CEventParams*> pending; // pooled nodes: no system heap per event
};

// The registry of live bridges. Made at load; at unload the events still pending are freed with it.
struct BridgeRegistry {
    plat::SpinLock lock;
    std::map<const CUIEventBridge*, TBridgeEntry> bridges;
    int32_t sequence = 0;

    ~BridgeRegistry() {
        for (auto& [bridge, entry] : bridges)
            for (auto& n : entry.pending) delete n.value;
    }
};
BridgeRegistry* gRegistry = nullptr;

BridgeRegistry& registry() {
    return *gRegistry;
}

} // namespace

QEL_LOAD_OBJECT(queuedUIEventsAction, kStepQueuedUIEvents, gRegistry);

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* handler, plat::RunLoop* loop) {
    BridgeRegistry& r = registry();
    plat::SpinLockGuard guard(r.lock);
    TBridgeEntry& entry = r.bridges[this];
    entry.handler = handler;
    entry.loop = loop;
}

CUIEventBridge::~CUIEventBridge() {
    dropPending();
    CWorkerThreadPool::endIdleThreads();
}

void CUIEventBridge::dropPending() {
    BridgeRegistry& r = registry();
    std::vector<CEventParams*> dropped;
    {
        plat::SpinLockGuard guard(r.lock);
        auto it = r.bridges.find(this);
        if (it == r.bridges.end()) return;
        dropped.reserve(it->second.pending.size());
        for (auto& n : it->second.pending) dropped.push_back(n.value);
        r.bridges.erase(it);
    }
    for (CEventParams* params : dropped) delete params;
}

int32_t CUIEventBridge::queuedCount() {
    BridgeRegistry& r = registry();
    plat::SpinLockGuard guard(r.lock);
    int32_t n = 0;
    for (const auto& [bridge, entry] : r.bridges) n += entry.pending.size();
    return n;
}

int32_t CUIEventBridge::lastSequenceNumber() {
    BridgeRegistry& r = registry();
    plat::SpinLockGuard guard(r.lock);
    return r.sequence;
}

CError* CUIEventBridge::postEvent(CEventParams* params) {
    auto* copy = new CEventParams(*params); // outside the lock
    BridgeRegistry& r = registry();
    plat::RunLoop* loop = nullptr;
    int32_t number = 0;
    CEventParams* replaced = nullptr;
    {
        plat::SpinLockGuard guard(r.lock);
        auto it = r.bridges.find(this);
        if (it != r.bridges.end() && it->second.loop) {
            loop = it->second.loop;
            number = ++r.sequence;
            if (number <= 0) number = r.sequence = 1; // after wrapping around
            CEventParams*& slot = it->second.pending.findOrInsert(number)->value;
            replaced = slot;
            slot = copy;
        } else if (it != r.bridges.end()) {
            number = -1; // registered, but no loop to deliver on
        }
    }
    delete replaced;
    if (!loop) {
        // Not registered (released or gone): the event is dropped silently.
        delete copy;
        return number < 0 ? QEL_RAISE(kErrNoRunLoop) : nullptr;
    }
    loop->post([key = static_cast<const CUIEventBridge*>(this), number] { deliver(key, number); });
    return nullptr;
}

void CUIEventBridge::deliver(const CUIEventBridge* key, int32_t number) {
    BridgeRegistry& r = registry();
    CEventParams* params = nullptr;
    CObjectEventBridgeHandler* handler = nullptr;
    {
        plat::SpinLockGuard guard(r.lock);
        auto it = r.bridges.find(key);
        if (it == r.bridges.end()) return; // the bridge went first
        auto* at = it->second.pending.find(number);
        if (!at) return; // dropped meanwhile
        params = at->value;
        handler = it->second.handler;
        it->second.pending.erase(at);
    }
    // The bridge is released and destroyed on this thread only, so its handler lives during the call.
    if (CError* error = handler->onBridgedEvent(params)) CError::printAndDelete(QEL_WRAP(error));
    delete params;
}

CStdEventBridge::CStdEventBridge() {
    plat::RunLoop* loop = plat::RunLoop::current();
    bridge = new CUIEventBridge(this, loop ? loop : &plat::uiRunLoop());
    bridgeThread = std::this_thread::get_id();
    noBridge = 0;
}

void CStdEventBridge::releaseLinks() {
    if (auto* uiBridge = dynamic_cast<CUIEventBridge*>(bridge)) uiBridge->dropPending();
    CObject::releaseLinks();
}

CObject* createStdEventBridge() {
    return new CStdEventBridge();
}

const CCreatorEntry uiEventBridgeCreatorTable[] = {
    {"ui:ui-event-bridge", createStdEventBridge, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
