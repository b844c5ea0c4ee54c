// bench_params: a host-automation write of a parameter that a client listens to (the write, "update-param"
// built and queued for the client, the queue drained as a poll would, the audio side's update taken)
// beside the same write of a parameter that nobody listens to, in the same run. Reported per write: both
// times in ns and their ratio. Times are the best of several rounds of thread CPU time.
//
// A second row: a drag step of the user interface (a user-interface parameter's write through its
// bridge: "change-param" run on the audio side, the local echo, the poll that runs the audio side's
// "update-param" up to the delivered "param-change") beside the listened host-automation write.
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CNotifyServer.h"
#include "Other/CParamInterfaceBase.h"
#include "Support/BenchClock.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CVizExchange.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

using namespace qel;

class CBenchInterfaceBase : public CParamInterfaceBase {
public:
    static CObject* create() { return new CBenchInterfaceBase(); }
};

// The editor's parts that the drag step needs: a timer that never ticks (the bridge polls) and a
// control that counts the changes delivered to it.
class CBenchTimer : public CObject {
public:
    static CObject* create() { return new CBenchTimer(); }
};

class CBenchControl : public CObject, public CUIParamUpdateHandler {
public:
    [[nodiscard]] CError* onUIParamChange(CUIParam*, int32_t, int32_t) override {
        ++delivered;
        return nullptr;
    }
    static CObject* create() { return new CBenchControl(); }
    int64_t delivered = 0;
};

struct World {
    World() {
        static bool registered = false;
        if (!registered) {
            registered = true;
            static const CCreatorEntry table[] = {
                {"bench:interface-base", CBenchInterfaceBase::create, CParamInterfaceBase::initClassInfo},
                {"bench:timer", CBenchTimer::create, CObject::initClassInfo},
                {"bench:control", CBenchControl::create, CObject::initClassInfo},
                {"", nullptr, nullptr}};
            CError::printAndDelete(registerCreatorTable(coreCreatorTable));
            CError::printAndDelete(registerCreatorTable(audioLiveParamCreatorTable));
            CError::printAndDelete(registerCreatorTable(audioParamCreatorTable));
            CError::printAndDelete(registerCreatorTable(channelCreatorTable));
            CError::printAndDelete(registerCreatorTable(audioInterfaceClientCreatorTable));
            CError::printAndDelete(registerCreatorTable(uiParamCreatorTable));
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
    ~World() {
        if (ui) ui->destroy();
        root->destroy();
        if (shared) {
            CObject::setSharedObject(nullptr);
            shared->destroy();
        }
    }

    // The editor side, made on first use: connector, client, a bridge of "bench.dragged" and a
    // control with its user-interface parameter.
    void makeEditor() {
        if (ui) return;
        // Objects made while no shared object exists are read-only: the editor's tree grows, so one
        // exists, holding the real converter ("shared::audio.paramcvt.real") that both ends resolve.
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        CObject* audio = makeIn(shared, kTagCoreObject, "audio", {});
        CObject* converters = makeIn(audio, kTagCoreObject, "paramcvt", {});
        makeIn(converters, "audio:cvt-real", "real", {{"decimals", "2"}});
        dragged = collector->findParam(CString("bench.dragged"));
        dragInfo.converterNames.addCString("shared::audio.paramcvt.real");
        CError::printAndDelete(dragInfo.parseConverterNames());
        dragInfo.elementSize = 1;
        dragInfo.name = "dragged";
        dragInfo.visualName = "Dragged";
        dragInfo.minValues.add(0.0);
        dragInfo.maxValues.add(1.0);
        dragInfo.defaults.setFormat(dragInfo.getFormat());
        const double d = 0.5;
        dragInfo.defaults.setDefaultValues(&d, 1, nullptr);
        dragged->setInfo(&dragInfo, nullptr, TValueCapture{});
        ui = new CObject();
        ui->initRoot(new CNotifyServer());
        ui->noBridge = 0;
        ui->bridgeThread = std::this_thread::get_id();
        CError::printAndDelete(ui->init());
        CError::printAndDelete(ui->postInit());
        CError::printAndDelete(ui->initChilds());
        CError::printAndDelete(ui->setAttributePtr(CString(kAttrBaseConnectorRootPtr), root, true));
        makeIn(ui, kTagParamInterfaceClientConnectorUni, "client-connector",
               {{kAttrBaseConnector, "connector"}, {kAttrTimerTag, "bench:timer"}, {kAttrFps, "30"}});
        makeIn(ui, kTagAudioInterfaceClient, "client", {{kAttrClientConnector, "^client-connector"}});
        makeIn(ui, kTagParamBridge, "bridge",
               {{kAttrInterfaceClient, "client"}, {kAttrParam, "bench.dragged"}});
        control = dynamic_cast<CBenchControl*>(makeIn(ui, "bench:control", "control", {}));
        param = dynamic_cast<CUIParam*>(makeIn(control, kTagUIParam, "value", {{kAttrBridge, "bridge"}}));
        auto* connectorObject =
            dynamic_cast<CParamInterfaceClientConnector*>(ui->findChild(CString("client-connector")));
        for (int i = 0; i < 4; ++i) CError::printAndDelete(connectorObject->pollBaseData());
    }
    CObject* makeIn(CObject* parent, const char* tag, const char* name,
                    std::initializer_list<std::pair<const char*, const char*>> attrs) {
        CObject* child = nullptr;
        if (CError* error = parent->addChild(&child, CString(tag), CString(name), true)) {
            CString text;
            CError::toString(error, text, true);
            std::fprintf(stderr, "%s\n", text.toStdString().c_str());
        }
        if (!child) return nullptr;
        for (const auto& [key, value] : attrs)
            CError::printAndDelete(child->setAttribute(CString(key), CString(value), false));
        CError::printAndDelete(child->init());
        CError::printAndDelete(child->postInit());
        CError::printAndDelete(child->initChilds());
        return child;
    }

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
    CAudioParam* dragged = nullptr;
    CAudioParamInfo dragInfo;
    CObject* ui = nullptr;
    CObject* shared = nullptr;
    CBenchControl* control = nullptr;
    CUIParam* param = nullptr;
};

World& world() {
    static World w;
    return w;
}

constexpr int kRounds = 7;
constexpr int kWrites = 200000;
constexpr int kDragSteps = 20000;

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

// Best time per drag step over the rounds, in seconds; delivered counts the changes the control saw.
double dragStepSeconds(int64_t& delivered) {
    World& w = world();
    w.makeEditor();
    double v = 0, best = 1e30;
    const int64_t before = w.control->delivered;
    w.param->beginEdit(0, kNoChannelId, nullptr, true);
    for (int round = 0; round < kRounds; ++round) {
        const double start = qel::test::threadCpuSeconds();
        for (int i = 0; i < kDragSteps; ++i) {
            v = v < 1 ? v + 0.001 : 0;
            TValueRecord r;
            r.v[0] = v;
            w.param->setNormValue(0, -1, r);
            w.collector->processUpdates();
        }
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / kDragSteps);
    }
    w.param->endEdit(true);
    delivered = w.control->delivered - before;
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
    int64_t delivered = 0;
    dragStepSeconds(delivered);
    const double drag = dragStepSeconds(delivered) * 1e9;
    const double host = hostWriteSeconds(true) * 1e9;
    std::printf("bench_params: user-interface drag step (write, echo, poll, delivered change) beside the "
                "host write\n");
    std::printf("%22s %22s %8s\n", "drag ns/step", "host write ns/write", "ratio");
    std::printf("%22.1f %22.1f %8.3f   (%lld changes delivered)\n", drag, host, drag / host,
                static_cast<long long>(delivered));
    return 0;
}
