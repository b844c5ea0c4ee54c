// bench_plugin, oversampling switch: the product's bundle loaded in this process (vst3host's library) at
// 96 kHz in 128-sample blocks (a real-time budget of 1.333 ms per block). Each switch from 1X to 2X, 4X
// and 8X is made by loading a state written through the core by qelstate (on the main thread, untimed);
// the graph rebuilds its oversampling chain, and everything between the resamplers prepares for the new
// rate, in the next block on the audio thread. Figures, processor time of this thread per block (what the
// block itself costs, whatever else the machine runs): the worst of the blocks right after the switch
// beside the median of steady blocks at the new factor, as a ratio, for
// IIR and linear-phase filters ("lp-oversampling-enable", kept in the application data, so each filter
// kind gets a fresh module), and with the impulse convolver on and off (off: its impulse is not reloaded).
// The first switch into each factor (the module's first visit there) is shown beside the steady median too.
// As in a host, the state is loaded on a thread of its own while this thread runs the blocks in real time
// (one block period each, the thread sleeping what a block leaves): the plug-in takes the state in its
// blocks, where a switch spans several of them (the output fades out, the chain changes in short chunks, an
// impulse for the new rate loads on the loader thread while the path stays silent, the output fades in).
// The worst of the 64 blocks after the load starts (85 ms) is shown, beside the worst of 64 real-time
// blocks at the factor once the switch is over ("still", the same run's reference: what the machine gives
// a block that no switch touches). Every figure is taken twice: on the machine as it is ("quiet"), and with
// every other core busy ("busy": one thread per other core, each sweeping a buffer of 32 MiB with reads
// and writes, so that caches and the memory bus are shared as in a loaded session).
#include "VST3/subprocess.h"
#include "plugin.h"
#include "probes.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRateHz = 96000;
constexpr int32 kBlock = 128;
constexpr int kWarmBlocks = 400;   // after a switch, before steady blocks are timed
constexpr int kSteadyBlocks = 750; // 1 s
constexpr int kSwitchBlocks = 64;  // blocks timed in real time from the state load on
constexpr int kRepeats = 5;        // switches per factor; the median of their worst blocks is shown
constexpr const char* kImpulseEnableTitle = "CabEnab";

std::vector<uint8> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Processor seconds of this thread for each of n blocks of noise; with realTime, each block starts one
// block period after the previous one.
std::vector<double> timeBlocks(vst3host::Processor& p, int n, uint32_t& seed, bool realTime = false) {
    std::vector<double> times;
    times.reserve(size_t(n));
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long period = long(1e9 * kBlock / kRateHz);
    for (int i = 0; i < n; ++i) {
        vst3host::fillNoise(p, kBlock, seed);
        const double t0 = threadSeconds();
        p.process(kBlock);
        times.push_back(threadSeconds() - t0);
        if (!realTime) continue;
        next.tv_nsec += period;
        next.tv_sec += next.tv_nsec / 1000000000;
        next.tv_nsec %= 1000000000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return times;
}

// One thread per other core, each sweeping 32 MiB with reads and writes until the object goes.
class CBusyCores {
public:
    explicit CBusyCores(bool on) {
        if (!on) return;
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned c = 1; c < cores; ++c)
            threads.emplace_back([this] {
                std::vector<uint64_t> buffer(size_t(32) << 17, 1);
                uint64_t sum = 0;
                while (!stop.load(std::memory_order_relaxed))
                    for (uint64_t& x : buffer) sum += (x = x * 3 + sum);
                sink.fetch_add(sum);
            });
    }
    ~CBusyCores() {
        stop.store(true);
        for (std::thread& t : threads) t.join();
    }
    CBusyCores(const CBusyCores&) = delete;
    CBusyCores& operator=(const CBusyCores&) = delete;

private:
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sink{0};
    std::vector<std::thread> threads;
};

ParamID findParam(IEditController* c, const char* title) {
    for (int32 i = 0; i < c->getParameterCount(); ++i) {
        ParameterInfo info{};
        c->getParameterInfo(i, &info);
        std::string t;
        for (int k = 0; k < 128 && info.title[k]; ++k) t.push_back(char(info.title[k]));
        if (t == title) return info.id;
    }
    return kNoParamId;
}

// One module (fresh, so it reads the filter kind from the application data) and one instance; the
// figures of the switches 1X -> 2X, 4X, 8X with the impulse convolver on and off. states[k][os]: the
// state of factor os with the impulse off (k 0) or on (k 1).
void reportSwitches(const char* filters, const std::vector<std::vector<uint8>> (&states)[2], bool busy) {
    std::string error;
    auto module = vst3host::Module::load(ZORVA_BUNDLE, error);
    if (!module) {
        std::fprintf(stderr, "bench_plugin: %s\n", error.c_str());
        return;
    }
    const auto classes = vst3host::listClasses(module->factory());
    const vst3host::ClassDescription* cls = vst3host::firstAudioClass(classes);
    auto plugin = cls ? vst3host::PluginInstance::create(module->factory(), cls->cid, error) : nullptr;
    if (!plugin) {
        std::fprintf(stderr, "bench_plugin: no instance: %s\n", error.c_str());
        return;
    }
    const ParamID impulseEnable = findParam(plugin->controller(), kImpulseEnableTitle);
    vst3host::Processor p(*plugin);
    if (p.setup(kRateHz, kBlock) != kResultOk || p.start() != kResultOk) {
        std::fprintf(stderr, "bench_plugin: cannot start the instance\n");
        return;
    }
    uint32_t seed = 1;
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (bool impulse : {true, false}) {
        auto load = [&](int os) {
            plugin->loadState(states[impulse ? 1 : 0][size_t(os)], error);
            if (impulseEnable != kNoParamId)
                plugin->controller()->setParamNormalized(impulseEnable, impulse ? 1.0 : 0.0);
        };
        for (int os = 2; os <= 4; ++os) {
            std::vector<double> worst, steadyWorst;
            double steady = 0;
            double first = 0;
            for (int r = 0; r < kRepeats; ++r) {
                load(1);
                timeBlocks(p, kWarmBlocks, seed);
                std::vector<double> after;
                {
                    CBusyCores others(busy);
                    std::thread host([&] { load(os); });
                    after = timeBlocks(p, kSwitchBlocks, seed, true);
                    host.join();
                }
                worst.push_back(*std::max_element(after.begin(), after.end()));
                timeBlocks(p, kWarmBlocks, seed);
                if (r == 0) {
                    first = worst.back();
                    steady = median(timeBlocks(p, kSteadyBlocks, seed));
                }
                // The same-run reference: as many real-time blocks at the factor, with no switch.
                CBusyCores others(busy);
                const std::vector<double> still = timeBlocks(p, kSwitchBlocks, seed, true);
                steadyWorst.push_back(*std::max_element(still.begin(), still.end()));
            }
            const double w = median(worst);
            std::printf("%-6s %-12s %-8s 1X->%-3s %12.3f %10.1f %12.3f %12.3f %12.4f %10.1f %12.2f\n",
                        busy ? "busy" : "quiet", filters, impulse ? "on" : "off", factors[os], first * 1e3,
                        first / steady, w * 1e3, median(steadyWorst) * 1e3, steady * 1e3, w / steady,
                        w / (kBlock / kRateHz));
        }
    }
    p.stop();
}

} // namespace

void reportSwitchFigures() {
    vst3test::TempDir dir;
    // The application data of this program and of qelstate: a folder of their own.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::printf(
        "\nbench_plugin: oversampling switch, bundle in process, %g Hz, blocks of %d (budget %.3f ms)\n",
        kRateHz, kBlock, kBlock / kRateHz * 1e3);
    std::printf("worst block of %d after the switch (median of %d switches) beside the median steady block\n",
                kSwitchBlocks, kRepeats);
    std::printf(
        "still: the worst of %d real-time blocks at the factor with no switch, after each switch (the\n"
        "median of %d), what the machine alone gives the switch's figure\n",
        kSwitchBlocks, kRepeats);
    std::printf(
        "first: the worst block of the first switch into the factor in this instance (impulse on: the\n"
        "module's first; off: the factors were visited with the impulse on)\n");
    std::printf("%-6s %-12s %-8s %-8s %12s %10s %12s %12s %12s %10s %12s\n", "cores", "filters", "impulse",
                "switch", "first ms", "ratio", "switch ms", "still ms", "steady ms", "ratio", "x budget");
    for (int lp : {0, 1}) {
        // The impulse's switch is in the state too: a state with it on would load the impulse for the
        // new rate, however soon the host's parameter turns it off again.
        std::vector<std::vector<uint8>> states[2] = {std::vector<std::vector<uint8>>(5),
                                                     std::vector<std::vector<uint8>>(5)};
        for (int impulse : {0, 1})
            for (int os = 1; os <= 4; ++os) {
                const std::string file =
                    dir.file("os" + std::to_string(os) + "-" + std::to_string(impulse) + ".state");
                const auto r = vst3test::runProgram(
                    {QELSTATE_EXE, file, "plugin.modMain.oversampling=" + std::to_string(os),
                     "plugin.modMain.lp-oversampling-enable=" + std::to_string(lp),
                     "plugin.modMain.modDarAruva.cab-enable=" + std::to_string(impulse)});
                if (r.exitCode != 0) {
                    std::fprintf(stderr, "bench_plugin: qelstate failed: %s\n", r.err.c_str());
                    return;
                }
                states[impulse][size_t(os)] = readFile(file);
            }
        for (bool busy : {false, true}) reportSwitches(lp ? "linear-phase" : "IIR", states, busy);
    }
}
