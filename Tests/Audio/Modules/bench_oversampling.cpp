// bench_dsp, oversampling: the shipped resamplers (product document) at 2X, 4X and 8X, up and down around
// nothing, for one channel at 48 kHz in chunks of 512 samples, with the IIR filters and with the FIR
// filters ("lp-oversampling-enable"). The whole graph path runs: block drivers, switches, filter modules,
// rate steps and pooled buffers. Counters: "ns/sample" (thread CPU time per base-rate sample) and "RTF"
// (real-time factor). The recording stage of the tape process (BM_TapeRecordStage) runs in the same
// program as the reference: the 2X IIR round trip should cost less than it.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CNotifyServer.h"
#include "Core/CResourceReader.h"
#include "Core/CRuntimeObjects.h"
#include "Support/BenchClock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace {

using namespace qel;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

void check(CError* error) {
    if (!error) return;
    error->print();
    std::abort();
}

// The shared document, loaded once for the program.
void loadSharedOnce() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    for (const CCreatorEntry* table :
         {coreCreatorTable, runtimeCreatorTable, audioParamCreatorTable, audioLiveParamCreatorTable,
          audioFilterCreatorTable, audioGraphCreatorTable})
        check(registerCreatorTable(table));
    registerEmbeddedResources(productResources);
    CObject* shared = createPlainObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    check(shared->loadXMLData(CString("SharedData.xml"), true));
}

class CSource : public CAudioProcessBase {
public:
    // One channel at `factor` times the base rate, in blocks of `factor` chunks.
    explicit CSource(uint32_t factor) : length(kBlock * factor), signal(length) {
        TChannelFormatEntry f;
        f.key = 0;
        setFormat(&f, 1, kRate * factor);
        // A sine made once: the source's own cost stays a copy per block.
        for (uint32_t i = 0; i < length; ++i) signal[i] = 0.5 * std::sin(0.05 * double(i));
    }
    void emit() {
        double* b = pool->acquire(int32_t(length * sizeof(double)));
        std::memcpy(b, signal.data(), length * sizeof(double));
        if (outLinks.isEmpty()) {
            releasePooledBlock(b);
            return;
        }
        outLinks[0]->byKey[0]->buffer = b;
        outLinks[0]->blockLength = length;
    }
    uint32_t length;
    std::vector<double> signal;
};

class CSink : public CAudioProcessBase {
public:
    void process() override {
        processBlock();
        if (port0 && port0->channelInputs[0] && port0->channelInputs[0]->buffer)
            sum += port0->channelInputs[0]->buffer[0];
        releaseOutputBuffers();
    }
    double sum = 0.0;
};

enum EPart : int32_t { kRoundTrip = 0, kUpOnly = 1, kDownOnly = 2 };

// One plug-in instance's side: the collector, the pools and source -> upsampler -> downsampler -> sink
// (or one of the two resamplers alone; the downsampler is then fed at the raised rate).
struct TChain {
    TChain(int32_t mode, double linearPhase, int32_t part) {
        loadSharedOnce();
        root = createPlainObject();
        root->initRoot(new CNotifyServer());
        CObject* plugin = add(root, "plugin", "core:object");
        env = dynamic_cast<CAudioEnv*>(add(plugin, "audio-env", kTagAudioEnv));
        CObject* c = nullptr;
        check(plugin->addChild(&c, CString(kTagParamCollector), CString("param-collector"), true));
        check(c->setAttribute(CString("env"), CString("^audio-env"), false));
        check(c->init());
        collector = dynamic_cast<CAudioParamCollector*>(c);
        poolSet.init();
        processEnv = TAudioProcessEnv{env, &poolSet, collector, nullptr, poolSet.getPool(0)};
        set("oversampling", mode);
        set("lp-oversampling-enable", linearPhase);
        source.reset(own(new CSource(part == kDownOnly ? 1u << (mode - 1) : 1u)));
        sink.reset(own(new CSink()));
        CAudioProcessBase* last = source.get();
        if (part != kDownOnly) {
            up = make("modUpsampler");
            last->addInputLink(up.get(), 0, 0);
            last = up.get();
        }
        if (part != kUpOnly) {
            down = make("modDownsampler");
            last->addInputLink(down.get(), 0, 0);
            last = down.get();
        }
        last->addInputLink(sink.get(), 0, 0);
    }
    ~TChain() {
        source.reset();
        up.reset();
        down.reset();
        sink.reset();
        poolSet.release();
        root->destroy();
    }
    static CObject* add(CObject* parent, const char* name, const char* tag) {
        CObject* child = nullptr;
        check(parent->addChild(&child, CString(tag), CString(name), true));
        check(child->init());
        return child;
    }
    template <class P> P* own(P* p) {
        p->environment = &processEnv;
        p->poolSet = &poolSet;
        p->pool = processEnv.pool;
        return p;
    }
    void set(const char* name, double value) {
        const std::string path = std::string("audio.modMain.") + name;
        auto* def =
            dynamic_cast<CAudioParamDef*>(CObject::getSharedObject()->findObject(CString(path.c_str())));
        CAudioParam* param = collector->findParam(CString((std::string("plugin.modMain.") + name).c_str()));
        param->setInfo(&def->info, nullptr, TValueCapture{});
        param->setValue(0, value, nullptr, nullptr);
        collector->processUpdates();
    }
    std::unique_ptr<CAudioProcessBase> make(const char* name) {
        names.push_back(std::make_unique<CString>((std::string("plugin.modMain.") + name).c_str()));
        auto* def = dynamic_cast<CAudioProcessDefBase*>(
            CObject::getSharedObject()->findObject(CString((std::string("audio.modMain.") + name).c_str())));
        std::unique_ptr<CAudioProcessBase> slot;
        check(def->instantiate(slot, *names.back(), &processEnv, 0, 0, processEnv.pool, false, false));
        return slot;
    }
    void block() {
        source->emit();
        if (up) up->process();
        if (down) down->process();
        sink->process();
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioBufferPoolSet poolSet;
    TAudioProcessEnv processEnv;
    std::vector<std::unique_ptr<CString>> names;
    std::unique_ptr<CSource> source;
    std::unique_ptr<CAudioProcessBase> up, down;
    std::unique_ptr<CSink> sink;
};

// Arguments: the "oversampling" state (2 = 2X, 3 = 4X, 4 = 8X); 0 for the IIR and 1 for the FIR path; the
// part measured (0 up and down, 1 up only, 2 down only). Times are per base-rate sample.
void BM_Oversampling(benchmark::State& state) {
    TChain chain(int32_t(state.range(0)), double(state.range(1)), int32_t(state.range(2)));
    // Builds the chain, lets its new filters read their parameters (the plug-in core applies the queued
    // updates before each chunk) and warms the pools.
    for (int i = 0; i < 20; ++i) {
        chain.collector->processUpdates();
        chain.block();
    }
    const double start = qel::test::threadCpuSeconds();
    for (auto _ : state) chain.block();
    const double seconds = qel::test::threadCpuSeconds() - start;
    benchmark::DoNotOptimize(chain.sink->sum);
    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kRate / seconds;
}

BENCHMARK(BM_Oversampling)->ArgsProduct({{2, 3, 4}, {0, 1}, {0, 1, 2}})->ArgNames({"mode", "fir", "part"});

} // namespace
