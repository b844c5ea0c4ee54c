// bench_plugin, memory and set-up of instances: each figure comes from a fresh process (this program run
// again with --instances), which loads the bundle, makes N instances, sets each up at 48 kHz in blocks of
// 512 (set-up, activation, processing on) and runs 20 blocks of noise through each at 1X. It reports the
// growth of its resident memory and of the heap in use per instance (the module loaded and one instance made
// and dropped before the first count, so that what every process pays once is not counted), and the
// processor time of setting one instance up, the median over the N instances. With the environment variable
// BENCH_REFERENCE_BUNDLE naming another build's bundle, the same figures of that bundle follow in the same
// run, for comparison.
#include "VST3/subprocess.h"
#include "plugin.h"
#include "probes.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRateHz = 48000;
constexpr int32 kBlock = 512;
constexpr int kBlocks = 20;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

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
    const double t0 = threadSeconds();
    out.plugin = vst3host::PluginInstance::create(factory, cid, error);
    if (!out.plugin) return false;
    out.processor = std::make_unique<vst3host::Processor>(*out.plugin);
    if (out.processor->setup(kRateHz, kBlock) != kResultOk || out.processor->start() != kResultOk)
        return false;
    seconds = threadSeconds() - t0;
    uint32_t seed = 7;
    for (int b = 0; b < kBlocks; ++b) {
        vst3host::fillNoise(*out.processor, kBlock, seed);
        out.processor->process(kBlock);
    }
    return true;
}

} // namespace

// The child: N instances of the bundle; prints "instances resident-MiB-each heap-MiB-each setup-ms".
int runInstanceFigures(const char* bundle, int n) {
    std::string error;
    auto module = vst3host::Module::load(bundle, error);
    if (!module) {
        std::fprintf(stderr, "bench_plugin: %s\n", error.c_str());
        return 1;
    }
    const auto classes = vst3host::listClasses(module->factory());
    const vst3host::ClassDescription* cls = vst3host::firstAudioClass(classes);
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
}
