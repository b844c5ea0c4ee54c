// Host-automation write of a parameter that a client listens to (the write, "update-param" built and
// queued for the client, the queue drained as a poll would) beside the same write of a parameter
// that nobody listens to, in the same run. Compare the two as a ratio.
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Core/CNotifyServer.h"
#include "Other/CParamInterfaceBase.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qel;

class CBenchInterfaceBase : public CParamInterfaceBase {
public:
    static CObject* create() { return new CBenchInterfaceBase(); }
};

struct World {
    World() {
        static bool registered = false;
        if (!registered) {
            registered = true;
            static const CCreatorEntry table[] = {
                {"bench:interface-base", CBenchInterfaceBase::create, CParamInterfaceBase::initClassInfo},
                {"", nullptr, nullptr}};
            CError::printAndDelete(registerCreatorTable(coreCreatorTable));
            CError::printAndDelete(registerCreatorTable(audioLiveParamCreatorTable));
            CError::printAndDelete(registerCreatorTable(channelCreatorTable));
            CError::printAndDelete(registerCreatorTable(table));
        }
        root = new CObject();
        root->initRoot(new CNotifyServer());
        make<CObject>(kTagAudioEnv, "audio-env", {});
        collector =
            make<CAudioParamCollector>(kTagParamCollector, "param-collector", {{"env", "^audio-env"}});
        connector =
            make<CParamInterfaceBaseConnectorUni>(kTagParamInterfaceBaseConnectorUni, "connector", {});
        base = make<CParamInterfaceBase>(
            "bench:interface-base", "interface-base",
            {{kAttrBaseConnector, "^connector"}, {kAttrParamCollector, "^param-collector"}});
        info.elementSize = 1;
        info.name = "p";
        info.defaults.setFormat(info.getFormat());
        const double d = 0.5;
        info.defaults.setDefaultValues(&d, 1, nullptr);
        listened = collector->findParam(CString("bench.listened"));
        unlistened = collector->findParam(CString("bench.unlistened"));
        listened->setInfo(&info, nullptr, TValueCapture{});
        unlistened->setInfo(&info, nullptr, TValueCapture{});
        clientId = connector->registerClient(nullptr);
        // The client's listener (id (client << 16) + 1), as "listen-param" makes it.
        CWriteSeqBuffer out;
        CError::printAndDelete(out.writeString(CString(kCmdListenParam)));
        CError::printAndDelete(out.writeString(CString("bench.listened")));
        CError::printAndDelete(out.writeUInt32((clientId << 16) + 1));
        CArray<u8> message;
        out.getData(message);
        CChannelReader reader;
        reader.point(message.data, message.size(), 0);
        CError::printAndDelete(connector->processClientData(reader));
        drain();
    }
    ~World() { root->destroy(); }

    template <class T>
    T* make(const char* tag, const char* name,
            std::initializer_list<std::pair<const char*, const char*>> attrs) {
        CObject* child = nullptr;
        CError::printAndDelete(root->addChild(&child, CString(tag), CString(name), true));
        for (const auto& [key, value] : attrs)
            CError::printAndDelete(child->setAttribute(CString(key), CString(value), false));
        CError::printAndDelete(child->init());
        CError::printAndDelete(child->postInit());
        CError::printAndDelete(child->initChilds());
        return dynamic_cast<T*>(child);
    }
    void drain() {
        CArray<u8> message;
        while (connector->takeClientMessages(clientId, message)) {
        }
        collector->processUpdates();
    }

    CObject* root = nullptr;
    CAudioParamCollector* collector = nullptr;
    CParamInterfaceBaseConnectorUni* connector = nullptr;
    CParamInterfaceBase* base = nullptr;
    CAudioParamInfo info;
    CAudioParam* listened = nullptr;
    CAudioParam* unlistened = nullptr;
    uint32_t clientId = 0;
};

World& world() {
    static World w;
    return w;
}

void hostWrite(benchmark::State& state, bool listenedParam) {
    World& w = world();
    CAudioParam* p = listenedParam ? w.listened : w.unlistened;
    double v = 0;
    for (auto _ : state) {
        v = v < 1 ? v + 0.001 : 0;
        p->setValue(0, v, nullptr, nullptr);
        w.drain();
    }
}

void BM_HostWriteListened(benchmark::State& state) {
    hostWrite(state, true);
}
void BM_HostWriteUnlistened(benchmark::State& state) {
    hostWrite(state, false);
}
BENCHMARK(BM_HostWriteUnlistened);
BENCHMARK(BM_HostWriteListened);

} // namespace

BENCHMARK_MAIN();
