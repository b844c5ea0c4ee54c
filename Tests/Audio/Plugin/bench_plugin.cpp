// bench_plugin: the plug-in core's own cost per sample on a pass-through graph: event sorting and
// chunking, the input conversion (f32 to f64 with the non-finite check) into pooled buffers and the
// output writing (f64 to f32, silence after what was produced). Beside it, in the same run, a plain
// loop converting the same channels f32 -> f64 -> f32. Stereo, blocks of 64 and 512 samples, two
// events per block; times are the best of several rounds of thread CPU time.
// Options: --switch [FOLDER] the oversampling switches (each row's output written to FOLDER);
// --switch-piece [FOLDER] the demo piece through a host that switches the factor while it plays;
// --switch-tapes [FOLDER] only the tape changes of --switch; --tape-piece [FOLDER] the demo piece through a
// host that automates the tape while it plays; --tapes-realtime the tones at 8X in real time through the
// tapes, blocks over the budget from each change until the old impulse has played out beside as many
// still blocks right after; --tape-pause a tape change 1.2 s and 4 s after the last one, heard against a run
// without it; --first-blocks the first cycles of one and two 8X instances at 96 kHz / 128 from their
// activation, beside the steady ones, with their page faults.
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioWrapper.h"
#include "Support/BenchClock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace qel;

constexpr int kRounds = 7;
constexpr uint32_t kChannels = 2;

class COutput : public CAudioHostOutput {
public:
    void runOutputBlock() override {}
    uint32_t getPortCount() const override { return kChannels; }
    uint32_t getPortHostChannel(uint32_t p) const override { return p; }
    const double* getPortBuffer(uint32_t p) const override { return buffers[p]; }
    uint32_t getProducedSamples() const override { return produced; }
    void releaseOutputs() override {
        for (double*& b : buffers) {
            releasePooledBlockRef(&b);
            b = nullptr;
        }
    }
    double* buffers[kChannels] = {};
    uint32_t produced = 0;
};

class CPass : public CAudioProcessBase {
public:
    void process() override {
        for (uint32_t c = 0; c < kChannels; ++c) {
            output->buffers[c] = link->entries[c].buffer;
            link->entries[c].buffer = nullptr;
        }
        output->produced = link->blockLength;
    }
    CAudioPortLink* link = nullptr;
    COutput* output = nullptr;
};

double coreSeconds(int32_t n, int blocks) {
    CAudioEnv env;
    CAudioBufferPoolSet set;
    set.init();
    CPass main;
    COutput output;
    CAudioWrapper core;
    main.output = &output;
    core.attachGraph(&env, set.getPool(0), &main, &output, nullptr, nullptr);
    main.link = core.getHostInputLink();
    core.setHostChannelCounts(kChannels, kChannels, 0);
    core.applyChannelCounts();
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(size_t(n), 0.25f));
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(size_t(n)));
    void* inPtr[kChannels] = {in[0].data(), in[1].data()};
    void* outPtr[kChannels] = {out[0].data(), out[1].data()};
    THostBlock host;
    host.inputs = inPtr;
    host.outputs = outPtr;
    host.inputCount = kChannels;
    host.outputCount = kChannels;
    host.frames = n;
    auto block = [&] {
        core.addHostEvent({uint32_t(n / 2), CHostEvent::typeHost, 0, 0.5});
        core.addHostEvent({0, CHostEvent::typeHost, 0, 0.5});
        core.processBlock(host);
    };
    for (int i = 0; i < 50; ++i) block();
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const double start = qel::test::threadCpuSeconds();
        for (int i = 0; i < blocks; ++i) block();
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / blocks);
    }
    output.releaseOutputs();
    return best;
}

double plainSeconds(int32_t n, int blocks) {
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(size_t(n), 0.25f));
    std::vector<std::vector<double>> mid(kChannels, std::vector<double>(size_t(n)));
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(size_t(n)));
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const double start = qel::test::threadCpuSeconds();
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t c = 0; c < kChannels; ++c) {
                for (int32_t i = 0; i < n; ++i) mid[c][size_t(i)] = double(in[c][size_t(i)]);
                for (int32_t i = 0; i < n; ++i) out[c][size_t(i)] = float(mid[c][size_t(i)]);
            }
            asm volatile("" : : "r"(out.data()), "r"(mid.data()) : "memory");
        }
        best = std::min(best, (qel::test::threadCpuSeconds() - start) / blocks);
    }
    return best;
}

} // namespace

// The product's figures through hosts (bench_plugin_product.cpp).
void reportProductFigures();
// The cost of an oversampling switch in the product (bench_plugin_switch.cpp).
void reportSwitchFigures();
// Switches out of and back to the activation factor, timed until the tone is back; outputs into a folder.
void reportReturnFigures(const std::string& outDir);
void reportPieceSwitches(const std::string& outDir);
// Tape changes and the impulse switched off and on while the blocks run.
void reportTapeChangeFigures(const std::string& outDir);
void reportTapePiece(const std::string& outDir);
void reportTapeRealTime();
// A tape change after a pause, heard against a run without it; the child that makes one run.
void reportTapePause(const char* self);
int runTapePauseChild(const char* bundle, const char* stateFile, double rate, int gapMs, bool measured,
                      const char* outFile);
// The first blocks from an activation, at 8X; the child that makes one run.
void reportFirstBlocks(const char* self);
int runFirstBlocksChild(const char* bundle, const char* stateFile, int count);
// Memory and set-up of instances (bench_plugin_memory.cpp): the figures, and the child that makes them.
void reportMemoryFigures(const char* self);
int runInstanceFigures(const char* bundle, int n);
int runTapeMemoryFigures(const char* bundle, const char* stateFile, int n);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--instances")
        return runInstanceFigures(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "--tape-instances")
        return runTapeMemoryFigures(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 2 && std::string(argv[1]) == "--memory") {
        reportMemoryFigures(argv[0]);
        return 0;
    }
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--switch") {
        reportReturnFigures(argc == 3 ? argv[2] : "");
        reportTapeChangeFigures(argc == 3 ? argv[2] : "");
        reportSwitchFigures();
        return 0;
    }
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--tape-piece") {
        reportTapePiece(argc == 3 ? argv[2] : "");
        return 0;
    }
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--switch-tapes") {
        reportTapeChangeFigures(argc == 3 ? argv[2] : "");
        return 0;
    }
    if (argc == 8 && std::string(argv[1]) == "--tape-pause-run")
        return runTapePauseChild(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]),
                                 std::string(argv[6]) == "1", argv[7]);
    if (argc == 2 && std::string(argv[1]) == "--tape-pause") {
        reportTapePause(argv[0]);
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "--first-blocks-run")
        return runFirstBlocksChild(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 2 && std::string(argv[1]) == "--first-blocks") {
        reportFirstBlocks(argv[0]);
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--tapes-realtime") {
        reportTapeRealTime();
        return 0;
    }
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--switch-piece") {
        reportPieceSwitches(argc == 3 ? argv[2] : "");
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--product") {
        reportProductFigures();
        return 0;
    }
    std::printf("bench_plugin: core audio path, pass-through graph, %u channels, f32 host buffers\n",
                kChannels);
    std::printf("%6s %18s %18s %8s\n", "block", "core ns/sample", "plain ns/sample", "ratio");
    for (int32_t n : {64, 512}) {
        const int blocks = 2000000 / n;
        const double core = coreSeconds(n, blocks) / n * 1e9;
        const double plain = plainSeconds(n, blocks) / n * 1e9;
        std::printf("%6d %18.3f %18.3f %8.2f\n", n, core, plain, core / plain);
    }
    reportMemoryFigures(argv[0]);
    reportReturnFigures("");
    reportSwitchFigures();
    reportProductFigures();
    return 0;
}
