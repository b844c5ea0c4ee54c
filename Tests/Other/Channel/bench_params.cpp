// bench_params: a host-automation write of a parameter that a client listens to (the write, "update-param"
// built and queued for the client, the queue drained as a poll would, the audio side's update taken)
// beside the same write of a parameter that nobody listens to, in the same run. Reported per write: both
// times in ns and their ratio. Times are the best of several rounds of thread CPU time.
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Core/CNotifyServer.h"
#include "Other/CParamInterfaceBase.h"
#include "Support/BenchClock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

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
        CArray<uint8_t> message;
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
        CArray<uint8_t> message;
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

constexpr int kRounds = 7;
constexpr int kWrites = 200000;

// Best time per write over the rounds, in seconds.
double hostWriteSeconds(bool listenedParam) {
    World& w = world();
    CAudioParam* p = listenedParam ? w.listened : w.unlistened;
    double v = 0, best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double start = qel::test::threadCpuSeconds();
        for (int i = 0; i < kWrites; ++i) {
            v = v < 1 ? v + 0.001 : 0;
            p->setValue(0, v, nullptr, nullptr);
            w.drain();
        }
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / kWrites);
    }
    return best;
}

} // namespace

int main() {
    // A warm pool and queue first, as on a running audio thread.
    hostWriteSeconds(true);
    const double unlistened = hostWriteSeconds(false) * 1e9;
    const double listened = hostWriteSeconds(true) * 1e9;
    std::printf("bench_params: host-automation write of one float parameter\n");
    std::printf("%22s %22s %8s\n", "listened ns/write", "unlistened ns/write", "ratio");
    std::printf("%22.1f %22.1f %8.3f\n", listened, unlistened, listened / unlistened);
    return 0;
}
