// bench_ui rows of the event bridge: one bridged event (a copy of its parameter map posted to the
// bridge, delivered on a later pass to its listener, found by path and id) beside the reference, a
// plain RunLoop::post of a lambda carrying the same map copy that runs the same handler on the same
// pass. Both post 64 events per iteration from the loop's thread and run the pass; the ratio of the two
// times is the figure (aim: at most 1.3).
#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace qel;

constexpr int kEventsPerIteration = 64;
int64_t gHandled = 0;

class CBenchListener : public CObject {
public:
    virtual CError* onPing(CEventParams*) {
        ++gHandled;
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CBenchListener, onPing)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("ping", &onPing_binding);
    }
    static CObject* create() { return new CBenchListener(); }
};

// root > ui (bridge on the loop) > listener, and the map a notify server would hand the bridge.
struct BridgeFixture {
    BridgeFixture() {
        static bool registered = [] {
            static const CCreatorEntry table[] = {
                {"bench:listener", CBenchListener::create, CBenchListener::initClassInfo},
                {"", nullptr, nullptr},
            };
            CError::printAndDelete(registerCreatorTable(uiEventBridgeCreatorTable));
            CError::printAndDelete(registerCreatorTable(table));
            return true;
        }();
        (void)registered;
        loop.bindToCurrentThread();
        // Trees are writable once a shared object is published.
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        phases(shared);
        root = new CObject();
        root->initRoot(new CNotifyServer());
        phases(root);
        ui = add(root, "ui", "ui:ui-event-bridge");
        listener = add(ui, "listener", "bench:listener");
        params.findOrInsertC(kParamSender)->value.setFromString(CString("ui.sender"));
        params.findOrInsertC(kParamEventName)->value.setFromString(CString("changed"));
        params.findOrInsertC(kParamListener)->value.setFromString(listener->getFullName());
        params.findOrInsertC(kParamListenerId)->value.setInt(listener->id);
        params.findOrInsertC(kParamListenerProc)->value.setFromString(CString("ping"));
        params.findOrInsertC("value")->value.setReal(0.5);
        params.findOrInsertC("index")->value.setInt(3);
    }
    ~BridgeFixture() {
        root->destroy();
        loop.runPending();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    static void phases(CObject* o) {
        CError::printAndDelete(o->init());
        CError::printAndDelete(o->postInit());
        CError::printAndDelete(o->initChilds());
    }
    static CObject* add(CObject* parent, const char* name, const char* tag) {
        CObject* child = nullptr;
        CError::printAndDelete(parent->addChild(&child, CString(tag), CString(name), true));
        if (child) phases(child);
        return child;
    }

    plat::RunLoop loop;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    CObject* ui = nullptr;
    CObject* listener = nullptr;
    CEventParams params;
};

// Handler calls per posted event (1 when every event reached its listener).
void setHandled(benchmark::State& state, int64_t before) {
    state.counters["handled/event"] =
        double(gHandled - before) / double(std::max<int64_t>(1, state.iterations() * kEventsPerIteration));
}

void BM_Bridge_BridgedEvent(benchmark::State& state) {
    BridgeFixture f;
    const int64_t before = gHandled;
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerIteration; ++i)
            CError::printAndDelete(f.ui->bridge->postEvent(&f.params));
        f.loop.runPending();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
    setHandled(state, before);
}

void BM_Bridge_LoopPostReference(benchmark::State& state) {
    BridgeFixture f;
    const int64_t before = gHandled;
    CObject* listener = f.listener;
    const CString proc("ping");
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerIteration; ++i)
            f.loop.post([copy = CEventParams(f.params), listener, &proc]() mutable {
                CError::printAndDelete(listener->runEvent(proc, &copy));
            });
        f.loop.runPending();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
    setHandled(state, before);
}

} // namespace

BENCHMARK(BM_Bridge_BridgedEvent);
BENCHMARK(BM_Bridge_LoopPostReference);
