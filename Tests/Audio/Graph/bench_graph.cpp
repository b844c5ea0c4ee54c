// bench_graph: what the process graph costs around its modules. A chain of N leaf gain processes (source ->
// N gains -> sink) runs blocks of 512 samples at 48 kHz through the block driver, pooled buffers and
// links; beside it, in the same run, the same N gains as plain loops, each into its own buffer. Reported
// per module and block: the graph's time ((chain of N) - (chain of 0), over N) and the plain loop's, in
// ns, and their ratio. Times are the best of several rounds of thread CPU time. The same chain is then
// measured with gain terminal processes (a module per channel): gain 0.5, and gain 1.0, which hands its
// input buffer on by reference.
//
// Last, a container of the same kind as the shipped graph's: 10 gain processes auto-linked in an
// "audio:process-def" of a compiled document, instantiated with a live parameter collector. Beside it
// in the same run the 10 gains as plain loops (the same maths) give the ratio; and the time of the
// block that rebuilds the container after its first child's bypass toggles (the child is destroyed or
// made afresh), beside the time of a steady block. Then the shipped chain with its meters off and on
// (bench_main_graph.cpp).
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Audio/Processes/CModGain.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "DocCompiler.h"
#include "Support/BenchClock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel;

constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kRounds = 7;

void handOn(CAudioProcessBase* p, double* buffer, uint32_t length) {
    if (p->outLinks.isEmpty()) {
        releasePooledBlock(buffer);
        return;
    }
    pooledBlockRefCount(buffer) += uint32_t(p->lastOutConnection);
    for (CAudioPortLink* link : p->outLinks) {
        link->byKey[0]->buffer = buffer;
        link->blockLength = length;
    }
}

class CSource : public CAudioProcessBase {
public:
    void run() {
        double* b = pool->acquire(int32_t(kBlock * sizeof(double)));
        for (uint32_t i = 0; i < kBlock; ++i) b[i] = double(i) * 1e-3;
        handOn(this, b, kBlock);
    }
};

class CGain : public CAudioProcessBase {
public:
    void prepare() override {
        TChannelFormatEntry f;
        f.key = 0;
        setFormat(&f, 1, portRate);
    }
    void process() override {
        processBlock();
        const double* x = port0->channelInputs[0]->buffer;
        double* y = pool->acquire(int32_t(blockLength * sizeof(double)));
        for (uint32_t i = 0; i < blockLength; ++i) y[i] = gain * x[i];
        handOn(this, y, blockLength);
        releaseOutputBuffers();
    }
    double gain = 0.999;
};

class CSink : public CAudioProcessBase {
public:
    void process() override {
        processBlock();
        sum += port0->channelInputs[0]->buffer[kBlock - 1];
        releaseOutputBuffers();
    }
    double sum = 0;
};

// A gain module whose factor comes from a fixed storage instead of the parameter system.
CAudioParamStorage benchGain;

class CBenchGainModule : public CModGainModule {
public:
    void bindParams() override {
        CAudioModule::bindParams();
        gain = &benchGain;
    }
};
class CBenchGainProcess : public CAudioProcessTerminal<CBenchGainModule> {};

// Seconds per block of a chain of n gains through the graph.
template <class Gain = CGain> double graphSeconds(int n, int blocks) {
    CAudioBufferPoolSet set;
    set.init();
    TAudioProcessEnv env{nullptr, &set, nullptr, nullptr, set.getPool(0)};
    std::vector<std::unique_ptr<CAudioProcessBase>> all;
    auto make = [&](CAudioProcessBase* p) {
        p->environment = &env;
        p->poolSet = &set;
        p->pool = env.pool;
        all.emplace_back(p);
        return p;
    };
    auto* source = static_cast<CSource*>(make(new CSource()));
    TChannelFormatEntry f;
    f.key = 0;
    source->setFormat(&f, 1, kRate);
    std::vector<CAudioProcessBase*> gains;
    CAudioProcessBase* last = source;
    for (int i = 0; i < n; ++i) {
        gains.push_back(make(new Gain()));
        last->addInputLink(gains.back(), 0, 0);
        last = gains.back();
    }
    auto* sink = static_cast<CSink*>(make(new CSink()));
    last->addInputLink(sink, 0, 0);
    auto block = [&] {
        source->run();
        for (CAudioProcessBase* g : gains) g->process();
        sink->process();
    };
    for (int i = 0; i < 50; ++i) block(); // plans, prepares, warm pools
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const double start = qel::test::threadCpuSeconds();
        for (int i = 0; i < blocks; ++i) block();
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / blocks);
    }
    if (sink->sum == 12345.0) std::puts("");
    all.clear();
    set.release();
    return best;
}

// Seconds per block of n gains as plain loops, each into its own buffer.
double plainSeconds(int n, int blocks) {
    std::vector<std::vector<double>> buffers(size_t(n) + 1, std::vector<double>(kBlock));
    for (uint32_t i = 0; i < kBlock; ++i) buffers[0][i] = double(i) * 1e-3;
    const double gain = 0.999;
    double sum = 0;
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const double start = qel::test::threadCpuSeconds();
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < n; ++k) {
                const double* x = buffers[size_t(k)].data();
                double* y = buffers[size_t(k) + 1].data();
                for (uint32_t i = 0; i < kBlock; ++i) y[i] = gain * x[i];
            }
            sum += buffers[size_t(n)][kBlock - 1];
            asm volatile("" : : "r"(buffers.data()) : "memory");
        }
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / blocks);
    }
    if (sum == 12345.0) std::puts("");
    return best;
}

// The container benchmark's document: "audio.chain", 10 auto-linked gains; the first has a bypass state.
std::string chainDocument(int n) {
    const std::string real = "converter=\"shared::audio.paramcvt.real\" min-values=\"-10\" max-values=\"10\"";
    std::string xml = "<doc><core:object name=\"audio\"><core:object name=\"paramcvt\">"
                      "<audio:cvt-real name=\"real\" decimals=\"6\"/></core:object>"
                      "<audio:process-def name=\"chain\" is-auto-links=\"true\">"
                      "<audio:param name=\"bypass\" element-size=\"1\" is-global=\"true\" " +
                      real +
                      " def-values=\"0\"/>"
                      "<audio:process-bypass-state name=\"state\" id=\"1\" param=\"bypass\" value=\"1\"/>";
    for (int i = 0; i < n; ++i)
        xml += "<audio:modGain name=\"g" + std::to_string(i) + "\" bypass-state-id=\"" +
               (i == 0 ? "1" : "-1") + "\"><audio:param name=\"gain\" element-size=\"1\" " + real +
               " def-values=\"0.999\"/><audio:param-alloc name=\"a0\" param-name=\"gain\" index=\"0\"/>"
               "</audio:modGain>";
    return xml + "</audio:process-def></core:object></doc>";
}

bool check(CError* error, const char* what) {
    if (!error) return true;
    CString text;
    CError::toString(error, text, true);
    std::printf("bench_graph: %s failed: %s\n", what, text.cStr());
    return false;
}

CObject* addChild(CObject* parent, const char* tag, const char* name, const char* env = nullptr) {
    CObject* child = nullptr;
    if (!check(parent->addChild(&child, CString(tag), CString(name), true), "addChild")) return nullptr;
    if (env) delete child->setAttribute(CString("env"), CString(env), false);
    if (!check(child->init(), "init")) return nullptr;
    return child;
}

struct TContainerTimes {
    double steady = 0.0;  // seconds per steady block
    double rebuild = 0.0; // seconds per block that rebuilds after a bypass toggle
};

// The document's container of n gains between a source and a sink.
bool containerSeconds(int n, int blocks, TContainerTimes& out) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        for (const CCreatorEntry* table :
             {coreCreatorTable, audioParamCreatorTable, audioLiveParamCreatorTable, audioGraphCreatorTable})
            if (!check(registerCreatorTable(table), "registration")) return false;
    }
    std::vector<uint8_t> bytes;
    if (!qeldoc::compileDocument(chainDocument(n), "chain.xml", bytes).ok) return false;
    CObject* shared = createPlainObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    if (!check(shared->loadXMLStream(&in, CString("chain"), true), "document")) return false;
    CObject* root = createPlainObject();
    root->initRoot(new CNotifyServer());
    CObject* plugin = addChild(root, "core:object", "plugin");
    auto* audioEnv = dynamic_cast<CAudioEnv*>(addChild(plugin, kTagAudioEnv, "audio-env"));
    auto* collector = dynamic_cast<CAudioParamCollector*>(
        addChild(plugin, kTagParamCollector, "param-collector", "^audio-env"));
    if (!audioEnv || !collector) return false;
    CAudioBufferPoolSet set;
    set.init();
    TAudioProcessEnv env{audioEnv, &set, collector, nullptr, set.getPool(0)};
    const CString name("plugin.chain");
    const auto* def = dynamic_cast<const CAudioProcessDefBase*>(shared->findObject(CString("audio.chain")));
    if (!def) return false;
    std::vector<std::unique_ptr<CAudioProcessBase>> all(1);
    if (!check(def->instantiate(all[0], name, &env, 0, 0, env.pool, false, false), "instantiate"))
        return false;
    collector->processUpdates();
    CAudioProcessBase* container = all[0].get();
    auto* source = new CSource();
    auto* sink = new CSink();
    for (CAudioProcessBase* p :
         {static_cast<CAudioProcessBase*>(source), static_cast<CAudioProcessBase*>(sink)}) {
        p->environment = &env;
        p->poolSet = &set;
        p->pool = env.pool;
        all.emplace_back(p);
    }
    TChannelFormatEntry f;
    f.key = 0;
    source->setFormat(&f, 1, kRate);
    source->addInputLink(container, 0, 0);
    container->addInputLink(sink, 0, 0);
    auto block = [&] {
        source->run();
        container->process();
        sink->process();
    };
    for (int i = 0; i < 50; ++i) block();
    CAudioParam* bypass = collector->findParam(CString("plugin.chain.bypass"));
    double best = 1e9, bestRebuild = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        double start = qel::test::threadCpuSeconds();
        for (int i = 0; i < blocks; ++i) block();
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / blocks);
        // Toggles: only the block after each (the rebuild and its run) is timed.
        const int toggles = 200;
        double rebuilding = 0.0;
        for (int t = 0; t < toggles; ++t) {
            bypass->setValue(0, (t & 1) ? 0.0 : 1.0, nullptr, nullptr);
            collector->processUpdates();
            start = qel::test::threadCpuSeconds();
            block();
            rebuilding += qel::test::threadCpuSeconds() - start;
        }
        bestRebuild = std::min(bestRebuild, rebuilding / toggles);
    }
    out.steady = best;
    out.rebuild = bestRebuild;
    if (sink->sum == 12345.0) std::puts("");
    all.clear();
    set.release();
    root->destroy();
    CObject::setSharedObject(nullptr);
    shared->destroy();
    return true;
}

} // namespace

// The shipped chain with its meters off and listened to (bench_main_graph.cpp).
void benchMainGraph();

int main() {
    const int blocks = 20000;
    const double empty = graphSeconds(0, blocks);
    std::printf("bench_graph: chain of leaf gain processes, %u-sample blocks at %.0f Hz\n", kBlock, kRate);
    std::printf("%4s %22s %22s %8s\n", "N", "graph ns/module/block", "plain ns/module/block", "ratio");
    for (int n : {1, 10, 50}) {
        const double graph = (graphSeconds(n, blocks / n + 100) - empty) / n * 1e9;
        const double plain = plainSeconds(n, blocks / n + 100) / n * 1e9;
        std::printf("%4d %22.1f %22.1f %8.3f\n", n, graph, plain, graph / plain);
    }
    benchGain.hasFormat = 1;
    for (double g : {0.5, 1.0}) {
        benchGain.setDefaultValues(&g, 1, nullptr);
        std::printf("gain terminal processes (CModGain), gain %.1f%s\n", g,
                    g == 1.0 ? " (by reference)" : "");
        std::printf("%4s %22s %22s %8s\n", "N", "graph ns/module/block", "plain ns/module/block", "ratio");
        for (int n : {1, 10, 50}) {
            const double graph = (graphSeconds<CBenchGainProcess>(n, blocks / n + 100) - empty) / n * 1e9;
            const double plain = plainSeconds(n, blocks / n + 100) / n * 1e9;
            std::printf("%4d %22.1f %22.1f %8.3f\n", n, graph, plain, graph / plain);
        }
    }
    // Container and plain loop take turns, so that both see the same load on a shared machine.
    const int n = 10;
    TContainerTimes container{1e9, 1e9};
    double plain = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
        TContainerTimes times;
        if (!containerSeconds(n, blocks / n + 100, times)) return 1;
        container.steady = std::min(container.steady, times.steady);
        container.rebuild = std::min(container.rebuild, times.rebuild);
        plain = std::min(plain, plainSeconds(n, blocks / n + 100) * 1e9);
    }
    const double chain = (container.steady - empty) * 1e9;
    std::printf("container of %d auto-linked gain processes (compiled document, live parameters)\n", n);
    std::printf("%4s %22s %22s %8s\n", "N", "graph ns/block", "plain ns/block", "ratio");
    std::printf("%4d %22.1f %22.1f %8.3f\n", n, chain, plain, chain / plain);
    std::printf("bypass toggle of the first gain: rebuild block %.2f us, steady block %.2f us, ratio %.1f\n",
                container.rebuild * 1e6, container.steady * 1e6, container.rebuild / container.steady);
    benchMainGraph();
    return 0;
}
