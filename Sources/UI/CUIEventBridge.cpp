#include "UI/CUIEventBridge.h"

#include "Core/CStartup.h"
#include "Platform/RunLoop.h"

#include <mutex>

namespace qel {

namespace {

constexpr char kErrNoRunLoop[] =
    "@qelstr_CUIEventBridge_postEvent_NoRunLoop The bridge's thread has no run loop to deliver events.";

// One event waiting for its bridge's thread.
struct TQueuedUIEvent {
    CUIEventBridge* bridge = nullptr;
    CEventParams* params = nullptr; // owned
};

// Events handed over and not yet delivered, by a key the loop's task carries. Made at load; at
// unload the events still queued are freed with the map.
struct QueuedUIEvents {
    std::mutex mutex;
    CTreeMap<int32_t, TQueuedUIEvent> events;
    int32_t lastKey = 0;

    ~QueuedUIEvents() {
        for (auto& n : events) delete n.value.params;
    }
};
QueuedUIEvents* gQueued = nullptr;

QueuedUIEvents& queuedEvents() {
    return *gQueued;
}

} // namespace

QEL_LOAD_OBJECT(queuedUIEventsAction, kStepQueuedUIEvents, gQueued);

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* handler, plat::RunLoop* loop)
    : handler_(handler), loop_(loop) {}

CUIEventBridge::~CUIEventBridge() {
    QueuedUIEvents& q = queuedEvents();
    std::lock_guard lock(q.mutex);
    for (auto* n = q.events.first(); n;) {
        auto* next = q.events.next(n);
        if (n->value.bridge == this) {
            delete n->value.params;
            q.events.erase(n);
        }
        n = next;
    }
}

int32_t CUIEventBridge::queuedCount() {
    QueuedUIEvents& q = queuedEvents();
    std::lock_guard lock(q.mutex);
    return q.events.size();
}

CError* CUIEventBridge::postEvent(CEventParams* params) {
    if (!loop_) return QEL_RAISE(kErrNoRunLoop);
    QueuedUIEvents& q = queuedEvents();
    int32_t key;
    {
        std::lock_guard lock(q.mutex);
        key = ++q.lastKey;
        if (key <= 0) key = q.lastKey = 1; // after wrapping around
        auto& slot = q.events.findOrInsert(key)->value;
        slot.bridge = this;
        slot.params = new CEventParams(*params);
    }
    loop_->post([key] {
        QueuedUIEvents& queue = queuedEvents();
        TQueuedUIEvent event;
        {
            std::lock_guard lock(queue.mutex);
            auto* n = queue.events.find(key);
            if (!n) return; // the bridge went first
            event = n->value;
            queue.events.erase(n);
        }
        CError::printAndDelete(event.bridge->handler_->onBridgedEvent(event.params));
        delete event.params;
    });
    return nullptr;
}

CStdEventBridge::CStdEventBridge() {
    bridge = new CUIEventBridge(this, plat::RunLoop::current());
    bridgeThread = std::this_thread::get_id();
    noBridge = 0;
}

CObject* createStdEventBridge() {
    return new CStdEventBridge();
}

const CCreatorEntry uiEventBridgeCreatorTable[] = {
    {"ui:ui-event-bridge", createStdEventBridge, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
