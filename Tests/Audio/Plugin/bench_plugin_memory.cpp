// bench_plugin, memory and set-up of instances: each figure comes from a fresh process (this program run
// again with --instances), which loads the bundle, makes N instances, sets each up at 48 kHz in blocks of
// 512 (set-up, activation, processing on) and runs 20 blocks of noise through each at 1X. It reports the
// growth of its resident memory and of the heap in use per instance (the module loaded and one instance made
// and dropped before the first count, so that what every process pays once is not counted), and the
// processor time of setting one instance up, the median over the N instances. With the environment variable
// BENCH_REFERENCE_BUNDLE naming another build's bundle, the same figures of that bundle follow in the same
// run, for comparison.
//
// Memory after tape changes (also each figure from a fresh process, --tape-instances): N instances at
// 96 kHz in blocks of 128, 8X with the impulse on (a state written by qelstate), the blocks of all of them
// run in turns in real time with a tone while the tape goes through 2 to 8 and back to 1 (BENCH_TAPE_CHANGES
// changes through that cycle instead, when set; each change given
// 1.5 s of audio and of the clock, so that its load lands and the old impulse plays out). It reports the
// growth of the heap in use per instance right after the changes and 4 s later, and of the resident memory
// then (over the process with the module loaded and one such instance made, taken through one change and
// dropped), then the resident growth 4 s after all N instances are removed, without a trim by the host, and
// after one (malloc_trim).
#include "Support/BenchClock.h"
#include "VST3/subprocess.h"
#include "bench_params.h"
#include "plugin.h"
#include "probes.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRateHz = 48000;
constexpr int32 kBlock = 512;
constexpr int kBlocks = 20;

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heapMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

struct TInstance {
    std::unique_ptr<vst3host::PluginInstance> plugin;
    std::unique_ptr<vst3host::Processor> processor;
};

bool makeInstance(IPluginFactory* factory, const char* cid, TInstance& out, double& seconds) {
    std::string error;
    const double t0 = qel::test::threadCpuSeconds();
    out.plugin = vst3host::PluginInstance::create(factory, cid, error);
    if (!out.plugin) return false;
    out.processor = std::make_unique<vst3host::Processor>(*out.plugin);
    if (out.processor->setup(kRateHz, kBlock) != kResultOk || out.processor->start() != kResultOk)
        return false;
    seconds = qel::test::threadCpuSeconds() - t0;
    uint32_t seed = 7;
    for (int b = 0; b < kBlocks; ++b) {
        vst3host::fillNoise(*out.processor, kBlock, seed);
        out.processor->process(kBlock);
    }
    return true;
}

// --- Memory after tape changes ---------------------------------------------------------------------------

constexpr double kTapeRateHz = 96000;
constexpr int32 kTapeBlock = 128;
constexpr double kChangeSeconds = 1.5;
constexpr double kSettleSeconds = 4.0;

std::vector<uint8> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TTapeInstance {
    std::unique_ptr<vst3host::PluginInstance> plugin;
    std::unique_ptr<vst3host::Processor> processor;
    ParamID tape = kNoParamId;
    double steps = 32.0;
    int64_t phase = 0;

    bool make(IPluginFactory* factory, const char* cid, const std::vector<uint8>& state) {
        std::string error;
        plugin = vst3host::PluginInstance::create(factory, cid, error);
        if (!plugin || !plugin->loadState(state, error)) return false;
        tape = benchplugin::paramTitled(plugin->controller(), "CabIndx");
        ParameterInfo info{};
        if (tape == kNoParamId || plugin->controller()->getParameterInfo(int32(tape), &info) != kResultOk)
            return false;
        steps = info.stepCount > 0 ? double(info.stepCount) : 32.0;
        processor = std::make_unique<vst3host::Processor>(*plugin);
        return processor->setup(kTapeRateHz, kTapeBlock) == kResultOk && processor->start() == kResultOk;
    }
    void block() {
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / kTapeRateHz;
        const int32 channels = processor->inputs().empty() ? 0 : processor->inputs()[0].channels;
        for (int32 c = 0; c < channels; ++c) {
            float* x = processor->input32(0, c);
            for (int32 i = 0; i < kTapeBlock; ++i) x[i] = float(0.25 * std::sin(w * double(phase + i)));
        }
        phase += kTapeBlock;
        processor->process(kTapeBlock);
    }
    void remove() {
        processor->stop();
        processor.reset();
        plugin.reset();
    }
};

// Runs the blocks of all instances in turns, paced in real time, for `seconds` of audio and at least as long
// by the clock.
void runFor(std::vector<TTapeInstance>& instances, double seconds) {
    const double start = qel::test::monotonicSeconds();
    const int rounds = int(seconds * kTapeRateHz / kTapeBlock);
    for (int r = 0; r < rounds; ++r) {
        for (TTapeInstance& instance : instances) instance.block();
        const double due = start + double(r + 1) * kTapeBlock / kTapeRateHz;
        const double now = qel::test::monotonicSeconds();
        if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
    }
    const double left = start + seconds - qel::test::monotonicSeconds();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Asks every instance for `tape` in its next block, then runs the blocks for kChangeSeconds.
void changeTape(std::vector<TTapeInstance>& instances, int tape) {
    for (TTapeInstance& instance : instances)
        instance.processor->inputChanges.add(instance.tape, 0, double(tape) / instance.steps);
    runFor(instances, kChangeSeconds);
}

// A bundle loaded and its first audio class: null, the reason printed, when either is missing.
struct TBundleClass {
    std::unique_ptr<vst3host::Module> module;
    std::vector<vst3host::ClassDescription> classes;
    const vst3host::ClassDescription* load(const char* bundle) {
        std::string error;
        module = vst3host::Module::load(bundle, error);
        if (!module) {
            std::fprintf(stderr, "bench_plugin: %s\n", error.c_str());
            return nullptr;
        }
        classes = vst3host::listClasses(module->factory());
        return vst3host::firstAudioClass(classes);
    }
};

} // namespace

// The child of the tape figures: N instances from `stateFile` taken through the tapes; prints "instances
// heap-MiB-each-after-the-changes heap-MiB-each resident-MiB-each resident-MiB-after-removal
// resident-MiB-after-trim", the last four after kSettleSeconds more.
int runTapeMemoryFigures(const char* bundle, const char* stateFile, int n) {
    TBundleClass loaded;
    const vst3host::ClassDescription* cls = loaded.load(bundle);
    auto& module = loaded.module;
    const std::vector<uint8> state = readBytes(stateFile);
    if (!cls || state.empty()) return 1;
    {
        std::vector<TTapeInstance> first(1);
        if (!first[0].make(module->factory(), cls->cid, state)) return 1;
        changeTape(first, 2);
        first[0].remove();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    malloc_trim(0);
    const double resident0 = residentMiB(), heap0 = heapMiB();
    {
        std::vector<TTapeInstance> instances(static_cast<size_t>(n));
        for (TTapeInstance& instance : instances)
            if (!instance.make(module->factory(), cls->cid, state)) return 1;
        // BENCH_TAPE_CHANGES: that many changes through the cycle instead of one round.
        const char* count = std::getenv("BENCH_TAPE_CHANGES");
        const int changes = count ? std::max(1, std::atoi(count)) : 8;
        for (int k = 0; k < changes; ++k) changeTape(instances, k % 8 == 7 ? 1 : k % 8 + 2);
        const double changed = heapMiB() - heap0;
        runFor(instances, kSettleSeconds);
        const double heap = heapMiB() - heap0, resident = residentMiB() - resident0;
        std::printf("%d %.3f %.3f %.3f", n, changed / n, heap / n, resident / n);
        for (TTapeInstance& instance : instances) instance.remove();
    }
    // What the instances left is freed and given back off this thread, on the loader's later turns.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    const double removed = residentMiB() - resident0;
    malloc_trim(0);
    std::printf(" %.3f %.3f\n", removed, residentMiB() - resident0);
    return 0;
}

// The child: N instances of the bundle; prints "instances resident-MiB-each heap-MiB-each setup-ms".
int runInstanceFigures(const char* bundle, int n) {
    TBundleClass loaded;
    const vst3host::ClassDescription* cls = loaded.load(bundle);
    auto& module = loaded.module;
    if (!cls) return 1;
    double seconds = 0;
    {
        TInstance first;
        if (!makeInstance(module->factory(), cls->cid, first, seconds)) return 1;
        first.processor->stop();
    }
    malloc_trim(0);
    const double resident0 = residentMiB(), heap0 = heapMiB();
    std::vector<TInstance> instances(static_cast<size_t>(n));
    std::vector<double> setups;
    for (TInstance& instance : instances) {
        if (!makeInstance(module->factory(), cls->cid, instance, seconds)) return 1;
        setups.push_back(seconds);
    }
    const double resident = residentMiB() - resident0, heap = heapMiB() - heap0;
    std::sort(setups.begin(), setups.end());
    std::printf("%d %.3f %.3f %.3f\n", n, resident / n, heap / n, setups[setups.size() / 2] * 1e3);
    for (TInstance& instance : instances) instance.processor->stop();
    return 0;
}

namespace {

// Memory of instances at 8X / 96 kHz after tape changes, and what stays once they are removed.
void reportTapeMemoryFigures(const char* self,
                             const std::vector<std::pair<std::string, std::string>>& bundles,
                             const vst3test::TempDir& dir) {
    const std::string state = dir.file("tapes-8x.state");
    const auto written = vst3test::runProgram({QELSTATE_EXE, state, "plugin.modMain.oversampling=4",
                                               "plugin.modMain.lp-oversampling-enable=0",
                                               "plugin.modMain.modDarAruva.cab-enable=1"});
    if (written.exitCode != 0) {
        std::fprintf(stderr, "bench_plugin: qelstate failed: %s\n", written.err.c_str());
        return;
    }
    std::printf(
        "\nbench_plugin: instances at 8X, %g Hz, blocks of %d, the impulse on, taken through tapes 2 to 8 "
        "and\nback to 1 in real time (%.1f s each), each process fresh; changed: the heap right after the "
        "changes;\nheap and resident %.0f s later; removed: the resident growth %.0f s after all are "
        "removed (no trim\nby the host); trimmed: the same after malloc_trim\n",
        kTapeRateHz, kTapeBlock, kChangeSeconds, kSettleSeconds, kSettleSeconds);
    std::printf("%-12s %10s %14s %14s %18s %14s %14s\n", "bundle", "instances", "changed MiB",
                "heap MiB each", "resident MiB each", "removed MiB", "trimmed MiB");
    for (const auto& [label, path] : bundles) {
        for (int n : {1, 4, 16}) {
            const auto r = vst3test::runProgram({self, "--tape-instances", path, state, std::to_string(n)},
                                                {"XDG_CONFIG_HOME=" + dir.file("config")});
            int count = 0;
            double changed = 0, heap = 0, resident = 0, removed = 0, trimmed = 0;
            if (r.exitCode != 0 || std::sscanf(r.out.c_str(), "%d %lf %lf %lf %lf %lf", &count, &changed,
                                               &heap, &resident, &removed, &trimmed) != 6) {
                std::printf("%-12s %10d %14s\n", label.c_str(), n, "failed");
                continue;
            }
            std::printf("%-12s %10d %14.2f %14.2f %18.2f %14.2f %14.2f\n", label.c_str(), count, changed,
                        heap, resident, removed, trimmed);
        }
    }
}

} // namespace

void reportMemoryFigures(const char* self) {
    std::vector<std::pair<std::string, std::string>> bundles = {{"this build", ZORVA_BUNDLE}};
    if (const char* reference = std::getenv("BENCH_REFERENCE_BUNDLE"))
        bundles.push_back({"reference", reference});
    std::printf("\nbench_plugin: instances at 1X, %g Hz, blocks of %d, each process fresh\n", kRateHz,
                kBlock);
    std::printf("%-12s %10s %18s %18s %14s\n", "bundle", "instances", "resident MiB each", "heap MiB each",
                "set-up ms");
    vst3test::TempDir dir;
    for (const auto& [label, path] : bundles) {
        for (int n : {8, 32}) {
            const auto r = vst3test::runProgram({self, "--instances", path, std::to_string(n)},
                                                {"XDG_CONFIG_HOME=" + dir.file("config")});
            int count = 0;
            double resident = 0, heap = 0, setup = 0;
            if (r.exitCode != 0 ||
                std::sscanf(r.out.c_str(), "%d %lf %lf %lf", &count, &resident, &heap, &setup) != 4) {
                std::printf("%-12s %10d %18s\n", label.c_str(), n, "failed");
                continue;
            }
            std::printf("%-12s %10d %18.2f %18.2f %14.2f\n", label.c_str(), count, resident, heap, setup);
        }
    }
    reportTapeMemoryFigures(self, bundles, dir);
}
