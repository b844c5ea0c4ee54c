// bench_graph: what the process graph costs around its modules. A chain of N leaf gain processes (source ->
// N gains -> sink) runs blocks of 512 samples at 48 kHz through the block driver, pooled buffers and
// links; beside it, in the same run, the same N gains as plain loops, each into its own buffer. Reported
// per module and block: the graph's time ((chain of N) - (chain of 0), over N) and the plain loop's, in
// ns, and their ratio. Times are the best of several rounds of thread CPU time. The same chain is then
// measured with gain terminal processes (a module per channel): gain 0.5, and gain 1.0, which hands its
// input buffer on by reference. Last, the shipped chain with its meters off and on (bench_main_graph.cpp).
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/Processes/CModGain.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace qel;

constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kRounds = 7;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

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
        const double start = cpuSeconds();
        for (int i = 0; i < blocks; ++i) block();
        best = std::min(best, (cpuSeconds() - start) / blocks);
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
        const double start = cpuSeconds();
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < n; ++k) {
                const double* x = buffers[size_t(k)].data();
                double* y = buffers[size_t(k) + 1].data();
                for (uint32_t i = 0; i < kBlock; ++i) y[i] = gain * x[i];
            }
            sum += buffers[size_t(n)][kBlock - 1];
            asm volatile("" : : "r"(buffers.data()) : "memory");
        }
        best = std::min(best, (cpuSeconds() - start) / blocks);
    }
    if (sum == 12345.0) std::puts("");
    return best;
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
    benchMainGraph();
    return 0;
}
