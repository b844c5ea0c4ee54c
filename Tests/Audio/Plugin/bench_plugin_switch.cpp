// bench_plugin, oversampling switch: the product's bundle loaded in this process (vst3host's library) at
// 96 kHz in 128-sample blocks (a real-time budget of 1.333 ms per block). Each switch from 1X to 2X, 4X
// and 8X is made by loading a state written through the core by qelstate (on the main thread, untimed);
// the graph rebuilds its oversampling chain, and everything between the resamplers prepares for the new
// rate, in the next block on the audio thread. Figures, processor time of this thread per block (what the
// block itself costs, whatever else the machine runs): the worst of the blocks right after the switch
// beside the median of steady blocks at the new factor, as a ratio, for
// IIR and linear-phase filters ("lp-oversampling-enable", kept in the application data, so each filter
// kind gets a fresh module), and with the impulse convolver on and off (off: its impulse is not reloaded).
// The first switch into each factor is timed in three fresh modules (each module's first visit there, its
// filters and impulse made for the factor then), the median and the worst shown beside the steady median.
// As in a host, the state is loaded on a thread of its own while this thread runs the blocks in real time
// (one block period each, the thread sleeping what a block leaves): the plug-in takes the state in its
// blocks, where a switch spans several of them (the output fades out, the chain changes in short chunks, an
// impulse for the new rate loads on the loader thread while the path stays silent, the output fades in).
// The worst of the 64 blocks after the load starts (85 ms) is shown, beside the worst of 64 real-time
// blocks at the factor once the switch is over ("still", the same run's reference: what the machine gives
// a block that no switch touches). Every figure is taken twice: on the machine as it is ("quiet"), and with
// every other core busy ("busy": one thread per other core, each sweeping a buffer of 32 MiB with reads
// and writes, so that caches and the memory bus are shared as in a loaded session).
// The rows of the return (reportReturnFigures, first): modules activated at 1X and at 8X (a session saved
// there), at 48 kHz / 512 and 96 kHz / 128, IIR and linear phase, each switched to every other factor and
// back, the state loaded as a DAW does (another thread, the blocks running in real time) and as a host that
// serialises its calls does (between two blocks); each switch timed until the tone is back, its worst block
// beside the steady block of the slower factor, and the hole; each row's output written to a folder.
#include "Support/BenchClock.h"
#include "VST3/subprocess.h"
#include "bench_params.h"
#include "float_wave.h"
#include "plugin.h"
#include "probes.h"

#include <sndfile.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
constexpr int kFreshModules = 3;   // modules whose first switch into each factor is timed
constexpr const char* kImpulseEnableTitle = "CabEnab";

std::vector<uint8> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// What the kernel did to this thread: page faults (minor: a page mapped on first touch; major: read from
// disk) and context switches (involuntary: the thread was preempted; voluntary: it waited).
struct TThreadCounters {
    long minorFaults = 0;
    long majorFaults = 0;
    long involuntary = 0;
    long voluntary = 0;

    static TThreadCounters now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {u.ru_minflt, u.ru_majflt, u.ru_nivcsw, u.ru_nvcsw};
    }
    TThreadCounters operator-(const TThreadCounters& o) const {
        return {minorFaults - o.minorFaults, majorFaults - o.majorFaults, involuntary - o.involuntary,
                voluntary - o.voluntary};
    }
};

// Paces blocks in real time: each wait ends one block period after the previous one ended.
class CBlockPacer {
public:
    explicit CBlockPacer(double periodSeconds) : period(long(1e9 * periodSeconds)) {
        clock_gettime(CLOCK_MONOTONIC, &next);
    }
    void wait() {
        next.tv_nsec += period;
        next.tv_sec += next.tv_nsec / 1000000000;
        next.tv_nsec %= 1000000000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }

private:
    timespec next{};
    long period;
};

// Processor seconds of this thread for each of n blocks of noise; with realTime, each block starts one
// block period after the previous one.
std::vector<double> timeBlocks(vst3host::Processor& p, int n, uint32_t& seed, bool realTime = false) {
    std::vector<double> times;
    times.reserve(size_t(n));
    CBlockPacer pacer(kBlock / kRateHz);
    for (int i = 0; i < n; ++i) {
        vst3host::fillNoise(p, kBlock, seed);
        const double t0 = qel::test::threadCpuSeconds();
        p.process(kBlock);
        times.push_back(qel::test::threadCpuSeconds() - t0);
        if (realTime) pacer.wait();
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

// One module (fresh, so it reads the filter kind from the application data) with one instance set up and
// started at the bench's rate.
struct TBenchInstance {
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::PluginInstance> plugin;
    std::unique_ptr<vst3host::Processor> processor;
    ParamID impulseEnable = kNoParamId;

    bool start() {
        std::string error;
        module = vst3host::Module::load(ZORVA_BUNDLE, error);
        if (!module) {
            std::fprintf(stderr, "bench_plugin: %s\n", error.c_str());
            return false;
        }
        const auto classes = vst3host::listClasses(module->factory());
        const vst3host::ClassDescription* cls = vst3host::firstAudioClass(classes);
        plugin = cls ? vst3host::PluginInstance::create(module->factory(), cls->cid, error) : nullptr;
        if (!plugin) {
            std::fprintf(stderr, "bench_plugin: no instance: %s\n", error.c_str());
            return false;
        }
        impulseEnable = benchplugin::paramTitled(plugin->controller(), kImpulseEnableTitle);
        processor = std::make_unique<vst3host::Processor>(*plugin);
        if (processor->setup(kRateHz, kBlock) != kResultOk || processor->start() != kResultOk) {
            std::fprintf(stderr, "bench_plugin: cannot start the instance\n");
            return false;
        }
        return true;
    }
    ~TBenchInstance() {
        if (processor) processor->stop();
        processor.reset();
        plugin.reset();
    }
    // Loads the state of factor os, the impulse on or off (states[k][os] as in reportSwitches).
    void load(const std::vector<std::vector<uint8>> (&states)[2], bool impulse, int os) {
        std::string error;
        plugin->loadState(states[impulse ? 1 : 0][size_t(os)], error);
        if (impulseEnable != kNoParamId)
            plugin->controller()->setParamNormalized(impulseEnable, impulse ? 1.0 : 0.0);
    }
    // The worst of the real-time blocks from a switch from 1X to factor os on: the state is loaded on a
    // thread of its own, as a host does.
    double switchWorst(const std::vector<std::vector<uint8>> (&states)[2], bool impulse, int os, bool busy,
                       uint32_t& seed) {
        load(states, impulse, 1);
        timeBlocks(*processor, kWarmBlocks, seed);
        CBusyCores others(busy);
        std::thread host([&] { load(states, impulse, os); });
        const std::vector<double> after = timeBlocks(*processor, kSwitchBlocks, seed, true);
        host.join();
        return *std::max_element(after.begin(), after.end());
    }
};

// The first switch into each factor, in kFreshModules fresh modules: first[os] holds one worst block per
// module. Each module meets every factor for the first time, its filters and impulse included.
void measureFirstSwitches(const std::vector<std::vector<uint8>> (&states)[2], bool impulse, bool busy,
                          std::vector<double> (&first)[5]) {
    uint32_t seed = 7;
    for (int m = 0; m < kFreshModules; ++m) {
        TBenchInstance b;
        if (!b.start()) return;
        for (int os = 2; os <= 4; ++os) first[os].push_back(b.switchWorst(states, impulse, os, busy, seed));
    }
}

// The figures of the switches 1X -> 2X, 4X, 8X with the impulse convolver on and off, in one module (the
// first switches in fresh modules of their own). states[k][os]: the state of factor os with the impulse off
// (k 0) or on (k 1).
void reportSwitches(const char* filters, const std::vector<std::vector<uint8>> (&states)[2], bool busy) {
    TBenchInstance b;
    if (!b.start()) return;
    uint32_t seed = 1;
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (bool impulse : {true, false}) {
        std::vector<double> first[5];
        measureFirstSwitches(states, impulse, busy, first);
        for (int os = 2; os <= 4; ++os) {
            std::vector<double> worst, steadyWorst;
            double steady = 0;
            for (int r = 0; r < kRepeats; ++r) {
                worst.push_back(b.switchWorst(states, impulse, os, busy, seed));
                timeBlocks(*b.processor, kWarmBlocks, seed);
                if (r == 0) steady = median(timeBlocks(*b.processor, kSteadyBlocks, seed));
                // The same-run reference: as many real-time blocks at the factor, with no switch.
                CBusyCores others(busy);
                const std::vector<double> still = timeBlocks(*b.processor, kSwitchBlocks, seed, true);
                steadyWorst.push_back(*std::max_element(still.begin(), still.end()));
            }
            const double w = median(worst);
            const double firstMedian = median(first[os]);
            const double firstWorst =
                first[os].empty() ? 0.0 : *std::max_element(first[os].begin(), first[os].end());
            std::printf("%-6s %-12s %-8s 1X->%-3s %12.3f %11.3f %10.1f %12.3f %12.3f %12.4f %10.1f %12.2f\n",
                        busy ? "busy" : "quiet", filters, impulse ? "on" : "off", factors[os],
                        firstMedian * 1e3, firstWorst * 1e3, firstMedian / steady, w * 1e3,
                        median(steadyWorst) * 1e3, steady * 1e3, w / steady, w / (kBlock / kRateHz));
        }
    }
}

// --- Switches out of and back to the factor an instance was activated at ---------------------------------

// One instance at a rate and block size of its own, activated at a factor (its state loaded before the
// host's set-up, as a session saved at that factor), fed a 1 kHz tone at -12 dBFS. Every output sample is
// kept (the row's output file) with the processor time of each block.
struct TReturnBench {
    static constexpr double kOutputSeconds = 120.0;
    // BENCH_BUNDLE names another build's bundle to run instead of this build's.
    const char* bundle = std::getenv("BENCH_BUNDLE") ? std::getenv("BENCH_BUNDLE") : ZORVA_BUNDLE;
    double rate = 48000.0;
    int32 block = 512;
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::PluginInstance> plugin;
    std::unique_ptr<vst3host::Processor> processor;
    int64_t phase = 0;
    std::vector<float> output;             // left channel, every block run
    std::vector<std::vector<float>> piece; // when not empty, played (looped) instead of the tone
    // Tones of 20 Hz and 100 Hz beside the 1 kHz one, where the tapes' heads differ most (their bumps and
    // low cuts): the sum repeats every 50 ms.
    bool low = false;

    bool start(const std::vector<uint8>& activationState) {
        std::string error;
        module = vst3host::Module::load(bundle, error);
        if (!module) return false;
        const auto classes = vst3host::listClasses(module->factory());
        const vst3host::ClassDescription* cls = vst3host::firstAudioClass(classes);
        plugin = cls ? vst3host::PluginInstance::create(module->factory(), cls->cid, error) : nullptr;
        if (!plugin || !plugin->loadState(activationState, error)) return false;
        // Room for the output of a long run, made now: a vector that grows while the blocks run gives its old
        // storage back to the system, which flushes this thread's address translations in a timed block.
        output.reserve(size_t(rate * kOutputSeconds));
        processor = std::make_unique<vst3host::Processor>(*plugin);
        const double t0 = qel::test::monotonicSeconds();
        const bool started = processor->setup(rate, block) == kResultOk && processor->start() == kResultOk;
        setupSeconds = qel::test::monotonicSeconds() - t0;
        return started;
    }
    double setupSeconds = 0.0; // of setupProcessing, setActive and setProcessing in start (wall)
    ~TReturnBench() {
        if (processor) processor->stop();
        processor.reset();
        plugin.reset();
    }
    TThreadCounters lastCounters; // of the block run last
    double lastWall = 0.0;        // its wall seconds
    // One block of the tone; its processor seconds.
    double run() {
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
        const int32 channels = processor->inputs().empty() ? 0 : processor->inputs()[0].channels;
        for (int32 c = 0; c < channels; ++c) {
            float* x = processor->input32(0, c);
            if (!piece.empty()) {
                const std::vector<float>& from = piece[size_t(c) % piece.size()];
                for (int32 i = 0; i < block; ++i) x[i] = from[size_t(phase + i) % from.size()];
            } else {
                for (int32 i = 0; i < block; ++i)
                    x[i] = float(0.25 * std::sin(w * double(phase + i)) +
                                 (low ? 0.15 * std::sin(0.02 * w * double(phase + i)) +
                                            0.1 * std::sin(0.1 * w * double(phase + i))
                                      : 0.0));
            }
        }
        phase += block;
        const TThreadCounters c0 = TThreadCounters::now();
        const double w0 = qel::test::monotonicSeconds();
        const double t0 = qel::test::threadCpuSeconds();
        processor->process(block);
        const double t = qel::test::threadCpuSeconds() - t0;
        lastWall = qel::test::monotonicSeconds() - w0;
        lastCounters = TThreadCounters::now() - c0;
        const float* y = processor->output32(0, 0);
        output.insert(output.end(), y, y + block);
        return t;
    }
    // The worst of n blocks in real time (one block period each, as the switch's blocks run) at the factor
    // now playing: what the machine alone gives a block that no switch touches.
    double still(int n) {
        CBlockPacer pacer(block / rate);
        double worst = 0.0;
        for (int b = 0; b < n; ++b) {
            const double t = run();
            if (t > worst) {
                worst = t;
                stillCounters = lastCounters;
            }
            pacer.wait();
        }
        return worst;
    }
    TThreadCounters stillCounters; // of the worst block of the last still()
    // The median block at the factor now playing.
    double steady() {
        for (int b = 0; b < kWarmBlocks; ++b) run();
        std::vector<double> times;
        for (int b = 0; b < kSteadyBlocks; ++b) times.push_back(run());
        return median(times);
    }
    // Writes every output sample so far to `path` as a float WAV (a message when it cannot).
    void save(const std::string& path) const {
        vst3host::FloatWaveWriter wave;
        if (!wave.open(path, uint32_t(rate), 1) || !wave.write(output.data(), output.size()) || !wave.close())
            std::fprintf(stderr, "bench_plugin: %s: %s\n", path.c_str(), wave.error().c_str());
    }
    double windowPeak(size_t from, size_t n) const {
        float p = 0.0f;
        for (size_t i = from; i < std::min(output.size(), from + n); ++i)
            p = std::max(p, std::fabs(output[i]));
        return p;
    }
};

struct TSwitchFigures {
    double worst = 0.0; // seconds, the costliest block from the change until the tone is back
    size_t at = 0;      // the output sample where the change was asked for
    bool back = false;
};

// Loads `state` (on a thread of its own while this one runs the blocks in real time, or on this thread
// between two blocks) and runs blocks until the tone is back after its dip: three 10 ms windows in a row at
// one level (within 2 %, at least half the level before), then 10 blocks more (at most 5 s in all).
TSwitchFigures timeSwitch(TReturnBench& b, const std::vector<uint8>& state, bool serial, double level) {
    TSwitchFigures f;
    f.at = b.output.size();
    const auto window = size_t(b.rate / 100.0);
    std::thread host;
    std::string error;
    if (serial)
        b.plugin->loadState(state, error);
    else
        host = std::thread([&] {
            std::string e;
            b.plugin->loadState(state, e);
        });
    CBlockPacer pacer(b.block / b.rate);
    const int limit = int(5.0 * b.rate / b.block);
    bool dip = false;
    int after = -1;
    for (int k = 0; k < limit && after < 10; ++k) {
        f.worst = std::max(f.worst, b.run());
        const size_t end = b.output.size();
        if (!dip && b.windowPeak(end - std::min(end - f.at, window), window) < 0.95 * level) dip = true;
        if (dip && after < 0 && end >= f.at + 3 * window) {
            double lo = 1e9, hi = 0.0;
            for (size_t w = 1; w <= 3; ++w) {
                const double p = b.windowPeak(end - w * window, window);
                lo = std::min(lo, p);
                hi = std::max(hi, p);
            }
            if (lo >= 0.5 * level && hi <= 1.02 * lo) after = 0;
        }
        if (after >= 0) ++after;
        pacer.wait();
    }
    if (host.joinable()) host.join();
    f.back = after >= 0 || !dip;
    return f;
}

// The hole of a switch, in ms: from the first sample after the change where the tone's envelope (the peak
// of 1.25 ms around it, over a cycle of the tone) is below 95 % of the lower of the two levels to the first
// one after it at 95 % of the new level.
double holeMs(const TReturnBench& b, size_t at, double before, double after) {
    const auto window = size_t(b.rate / 800.0);
    size_t dip = 0;
    for (size_t i = at; i + window <= b.output.size(); ++i) {
        const double p = b.windowPeak(i, window);
        if (!dip && p < 0.95 * std::min(before, after)) dip = i;
        if (dip && p >= 0.95 * after) return double(i - dip) * 1e3 / b.rate;
    }
    return 0.0;
}

// Rows: modules activated at 1X and at 8X, each switch away to every other factor and back, with both host
// styles, at 48 kHz / 512 and 96 kHz / 128, IIR and linear phase. Ratio: the worst block over the steady
// block of the slower of the two factors. Each row's output goes to `outDir` (when given) as a float WAV.
void reportReturns(const std::vector<std::vector<uint8>>& states, const char* filters,
                   const std::string& outDir) {
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (const auto& [rate, block] :
         {std::pair<double, int32>{48000.0, 512}, std::pair<double, int32>{96000.0, 128}})
        for (int start : {1, 4})
            for (bool serial : {false, true}) {
                TReturnBench b;
                b.rate = rate;
                b.block = block;
                if (!b.start(states[size_t(start)])) {
                    std::fprintf(stderr, "bench_plugin: cannot start an instance at %s\n", factors[start]);
                    return;
                }
                double steady[5] = {}, still[5] = {};
                steady[start] = b.steady();
                still[start] = b.still(kSwitchBlocks);
                const auto levelNow = [&b] {
                    return b.windowPeak(b.output.size() - size_t(b.rate / 10), size_t(b.rate / 10));
                };
                const double level = levelNow();
                for (int os = 1; os <= 4; ++os) {
                    if (os == start) continue;
                    const TSwitchFigures away = timeSwitch(b, states[size_t(os)], serial, level);
                    steady[os] = b.steady();
                    still[os] = b.still(kSwitchBlocks);
                    const double levelAway = levelNow();
                    const TSwitchFigures home = timeSwitch(b, states[size_t(start)], serial, levelAway);
                    b.steady();
                    const double holes[2] = {holeMs(b, away.at, level, levelAway),
                                             holeMs(b, home.at, levelAway, levelNow())};
                    const double slower = std::max(steady[start], steady[os]);
                    const double slowerStill = std::max(still[start], still[os]);
                    int k = 0;
                    for (const auto& [f, from, to] :
                         {std::tuple{away, start, os}, std::tuple{home, os, start}})
                        std::printf(
                            "%-12s %6.0f %5d %-7s %-4s->%-4s %10.3f %10.3f %8.2f %10.3f %8.2f %9.1f%s\n",
                            filters, rate, block, serial ? "serial" : "thread", factors[from], factors[to],
                            f.worst * 1e3, slower * 1e3, f.worst / slower, slowerStill * 1e3,
                            f.worst / slowerStill, holes[k++], f.back ? "" : "  (not back in 5 s)");
                }
                if (outDir.empty()) continue;
                b.save(outDir + "/switch-" + filters + "-" + std::to_string(int(rate)) + "-" +
                       factors[start] + "-" + (serial ? "serial" : "thread") + ".wav");
            }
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
        "first: the worst block of the first switch into the factor in a fresh module, the median and the\n"
        "worst of %d modules (first ratio: that median over the steady median)\n",
        kFreshModules);
    std::printf("%-6s %-12s %-8s %-8s %12s %11s %10s %12s %12s %12s %10s %12s\n", "cores", "filters",
                "impulse", "switch", "first ms", "first worst", "ratio", "switch ms", "still ms", "steady ms",
                "ratio", "x budget");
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

namespace {

// The states of an instance at 1X to 8X (index 1 to 4) with one filter kind and the impulse on, written
// through the core by qelstate; empty when qelstate fails.
// `extra`: more settings of every state (name=value), and a word for their file names.
std::vector<std::vector<uint8>> factorStates(const vst3test::TempDir& dir, int lp,
                                             const std::vector<std::string>& extra = {},
                                             const std::string& tag = "") {
    std::vector<std::vector<uint8>> states(5);
    for (int os = 1; os <= 4; ++os) {
        const std::string file =
            dir.file("os" + std::to_string(os) + "-" + std::to_string(lp) + tag + ".state");
        std::vector<std::string> args = {QELSTATE_EXE, file,
                                         "plugin.modMain.oversampling=" + std::to_string(os),
                                         "plugin.modMain.lp-oversampling-enable=" + std::to_string(lp),
                                         "plugin.modMain.modDarAruva.cab-enable=1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = vst3test::runProgram(args);
        if (r.exitCode != 0) {
            std::fprintf(stderr, "bench_plugin: qelstate failed: %s\n", r.err.c_str());
            return {};
        }
        states[size_t(os)] = readFile(file);
    }
    return states;
}

} // namespace

void reportReturnFigures(const std::string& outDir) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::printf(
        "\nbench_plugin: switches out of and back to the activation factor, 1 kHz tone at -12 dBFS, the\n"
        "impulse on; thread: the state loaded on a thread of its own while the blocks run in real time,\n"
        "serial: loaded between two blocks on the blocks' thread. Each switch timed until the tone is\n"
        "back at 95 %% of its level; worst: its costliest block; steady: the median block of the slower\n"
        "factor; still: the worst of %d real-time blocks with no switch at the slower factor (what the\n"
        "machine alone gives a block paced as the switch's are); hole: from the dip below 95 %% to the\n"
        "return (10 ms windows)\n",
        kSwitchBlocks);
    std::printf("%-12s %6s %5s %-7s %-10s %10s %10s %8s %10s %8s %9s\n", "filters", "rate", "block", "host",
                "switch", "worst ms", "steady ms", "ratio", "still ms", "ratio", "hole ms");
    for (int lp : {0, 1}) {
        const std::vector<std::vector<uint8>> states = factorStates(dir, lp);
        if (states.empty()) return;
        reportReturns(states, lp ? "linear-phase" : "IIR", outDir);
    }
}

namespace {

// The demo piece, 20 s at `rate`, written by qeldemo into `dir`: one array per channel (none on failure).
std::vector<std::vector<float>> demoPiece(const vst3test::TempDir& dir, int rate) {
    const std::string pieceFile = dir.file("piece.wav");
    if (vst3test::runProgram({QELDEMO_EXE, pieceFile, "--seconds", "20", "--rate", std::to_string(rate)})
            .exitCode != 0) {
        std::fprintf(stderr, "bench_plugin: cannot write the demo piece\n");
        return {};
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(pieceFile.c_str(), SFM_READ, &info);
    if (!in || info.channels < 1) {
        std::fprintf(stderr, "bench_plugin: cannot read the demo piece\n");
        return {};
    }
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    std::vector<std::vector<float>> piece(size_t(info.channels), std::vector<float>(size_t(info.frames)));
    for (size_t i = 0; i < size_t(info.frames); ++i)
        for (size_t c = 0; c < piece.size(); ++c) piece[c][i] = interleaved[i * piece.size() + c];
    return piece;
}

} // namespace

// The demo piece through a host that switches the factor while it plays: instances activated at 1X and at
// 8X, both filter kinds and both host styles, at 48 kHz / 512, a switch away from the activation factor
// and back every 3 s (to each other factor in turn). Each row's output goes to `outDir`. Figures: the
// costliest block beside the block's real-time budget, and at each switch the largest sample step within
// 10 ms of its silence beside the largest step of the rest of that stretch of music (a cut mid-waveform
// shows as a step far above the music's own).
void reportPieceSwitches(const std::string& outDir) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    const std::vector<std::vector<float>> piece = demoPiece(dir, 48000);
    if (piece.empty()) return;

    std::printf("\nbench_plugin: the demo piece (48 kHz, blocks of 512, budget %.3f ms) through a host that\n"
                "switches the factor every 3 s while it plays, the impulse on; worst: the costliest block;\n"
                "step: at each switch, the largest sample step within 10 ms of its silence over the largest\n"
                "step of the rest of the 3 s (the worst switch of the row)\n",
                512 / 48.0);
    std::printf("%-12s %-6s %-7s %-26s %9s %8s %9s %9s\n", "filters", "start", "host", "switches", "worst ms",
                "x budget", "silences", "step");
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (int lp : {0, 1}) {
        const std::vector<std::vector<uint8>> states = factorStates(dir, lp);
        if (states.empty()) return;
        for (int start : {1, 4})
            for (bool serial : {false, true}) {
                TReturnBench b;
                b.piece = piece;
                if (!b.start(states[size_t(start)])) {
                    std::fprintf(stderr, "bench_plugin: cannot start an instance at %s\n", factors[start]);
                    return;
                }
                std::vector<int> order;
                std::string route = factors[start];
                for (int os = 1; os <= 4; ++os)
                    if (os != start) {
                        order.insert(order.end(), {os, start});
                        route = route + ">" + factors[os] + ">" + factors[start];
                    }
                double worst = 0.0, worstStep = 0.0;
                int silences = 0;
                const auto stretch = size_t(3.0 * b.rate);
                const auto near = size_t(0.010 * b.rate);
                b.still(int(stretch / size_t(b.block))); // a stretch at the activation factor first
                for (int os : order) {
                    const size_t at = b.output.size();
                    std::thread host;
                    std::string error;
                    if (serial)
                        b.plugin->loadState(states[size_t(os)], error);
                    else
                        host = std::thread([&b, &states, os] {
                            std::string e;
                            b.plugin->loadState(states[size_t(os)], e);
                        });
                    CBlockPacer pacer(b.block / b.rate);
                    while (b.output.size() < at + stretch) {
                        worst = std::max(worst, b.run());
                        pacer.wait();
                    }
                    if (host.joinable()) host.join();
                    // The switch's silence: the first run of 1 ms of exact zeros in the stretch.
                    const std::vector<float>& y = b.output;
                    size_t from = 0, to = 0, run = 0;
                    for (size_t i = at; i < at + stretch && !to; ++i) {
                        run = y[i] == 0.0f ? run + 1 : 0;
                        if (run == size_t(b.rate / 1000.0)) from = i + 1 - run;
                        if (from && y[i] != 0.0f) to = i;
                    }
                    if (!to) continue;
                    ++silences;
                    double nearStep = 0.0, ownStep = 0.0;
                    for (size_t i = at + 1; i < at + stretch; ++i) {
                        const double d = std::fabs(double(y[i]) - double(y[i - 1]));
                        double& into = i + near >= from && i <= to + near ? nearStep : ownStep;
                        into = std::max(into, d);
                    }
                    if (ownStep > 0.0) worstStep = std::max(worstStep, nearStep / ownStep);
                }
                std::printf("%-12s %-6s %-7s %-26s %9.3f %8.2f %5d of %d %9.2f\n",
                            lp ? "linear-phase" : "IIR", factors[start], serial ? "serial" : "thread",
                            route.c_str(), worst * 1e3, worst / (b.block / b.rate), silences,
                            int(order.size()), worstStep);
                if (outDir.empty()) continue;
                b.save(outDir + "/piece-" + (lp ? "linear-phase" : "IIR") + "-" + factors[start] + "-" +
                       (serial ? "serial" : "thread") + ".wav");
            }
    }
}

// --- Tape changes while the blocks run ---------------------------------------------------------------------

namespace {

// The largest difference of the output from itself a `period` earlier over [from, to).
double periodDeviation(const std::vector<float>& y, size_t from, size_t to, size_t period) {
    double d = 0.0;
    for (size_t i = std::max(from, period); i < std::min(to, y.size()); ++i)
        d = std::max(d, std::fabs(double(y[i]) - double(y[i - period])));
    return d;
}

// The first output sample from `at` on that leaves the waveform of before: the tones (flutter off) and what
// the stages make of them repeat every `period` samples (the last period before `at` goes on), up to
// `baseline` (what the stages' own drift gives), until a new impulse starts to sound. 0 when none does.
size_t firstDeparture(const std::vector<float>& y, size_t at, size_t period, double baseline, double level) {
    const double limit = std::max(3.0 * baseline, 0.01 * level);
    for (size_t i = at; i < y.size() && at >= period; ++i)
        if (std::fabs(double(y[i]) - double(y[at - period + (i - at) % period])) > limit) return i;
    return 0;
}

struct TTapeFigures {
    double worst = 0.0;       // seconds, the costliest block from the change to the old engines' end
    TThreadCounters counters; // of that block
    double worstAtMs = 0.0;   // where that block started, after the change
    int blocks = 0;           // blocks timed
    double soundMs = 0.0;     // from the change to the new impulse sounding
    bool sounded = false;
};

// Sends `id` = `value` in the next block (as an automation lane or a click in the tape list does) and runs
// blocks in real time until the new impulse has sounded and the old engines have played out (at most 5 s).
TTapeFigures timeTapeChange(TReturnBench& b, ParamID id, double value, double level) {
    TTapeFigures f;
    const size_t at = b.output.size();
    const auto period = size_t(std::lround(b.rate / 20.0));
    // The input's fade and the longest shipped impulse, which the old engines play out after it.
    const auto tail = size_t(std::lround((0.010 + 16384.0 / 44100.0) * b.rate));
    const double baseline = periodDeviation(b.output, at - size_t(b.rate / 10), at, period);
    b.processor->inputChanges.add(id, 0, value);
    CBlockPacer pacer(b.block / b.rate);
    size_t sound = 0;
    const int limit = int(5.0 * b.rate / b.block);
    std::vector<double> times; // each block's, for BENCH_TAPE_TRACE (room made before the blocks)
    times.reserve(size_t(limit));
    for (int k = 0; k < limit; ++k) {
        const double t = b.run();
        times.push_back(t);
        ++f.blocks;
        if (t > f.worst) {
            f.worst = t;
            f.counters = b.lastCounters;
            f.worstAtMs = double(k) * b.block * 1e3 / b.rate;
        }
        pacer.wait();
        if (!sound) sound = firstDeparture(b.output, at, period, baseline, level);
        if (sound && b.output.size() >= sound + tail + 2 * size_t(b.block)) break;
    }
    f.sounded = sound != 0;
    f.soundMs = sound ? double(sound - at) * 1e3 / b.rate : 0.0;
    // BENCH_TAPE_TRACE: the three costliest blocks of the change on the error output (block # from the
    // change, ms), with the block where the new impulse sounded and the window's median block.
    if (std::getenv("BENCH_TAPE_TRACE")) {
        std::vector<int> order(times.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::sort(order.begin(), order.end(),
                  [&](int x, int y) { return times[size_t(x)] > times[size_t(y)]; });
        std::fprintf(stderr, "trace %g/%d: %zu blocks, sounded in #%zu, median %.3f ms; costliest", b.rate,
                     b.block, times.size(), sound ? (sound - at) / size_t(b.block) : 0, median(times) * 1e3);
        for (size_t i = 0; i < std::min<size_t>(3, order.size()); ++i)
            std::fprintf(stderr, " #%d %.3f", order[i], times[size_t(order[i])] * 1e3);
        std::fprintf(stderr, "\n");
    }
    return f;
}

} // namespace

namespace {

// BENCH_TAPE_ROWS="RATE/BLOCK[/FACTOR,...]" (e.g. "96000/128/4X,8X") keeps the tape rows of that rate and
// block (and those factors) only.
bool tapeRowWanted(double rate, int32 block, const char* factor) {
    const char* rows = std::getenv("BENCH_TAPE_ROWS");
    if (!rows || !*rows) return true;
    const std::string want(rows);
    const std::string at = std::to_string(int(rate)) + "/" + std::to_string(block);
    if (want.compare(0, at.size(), at) != 0) return false;
    if (want.size() == at.size()) return true;
    if (want[at.size()] != '/') return false;
    const std::string factors = "," + want.substr(at.size() + 1) + ",";
    return factors.find("," + std::string(factor) + ",") != std::string::npos;
}

} // namespace

// Rows: instances at 96 kHz / 128, 48 kHz / 128 and 48 kHz / 512, every factor, IIR and linear phase, the
// tape changed through the host's parameter in a block while tones of 1 kHz, 100 and 20 Hz play (flutter
// off, so that the output repeats every 50 ms until the new impulse sounds): the first visit of tapes 2 to 8
// in the instance, back to tape 1 (loaded before), the impulse switched off and on again. Per row: the worst
// block from the change until the old impulse has played out, beside the median steady block and the worst of
// as many real-time blocks with no change ("still"), and the time from the change to the new impulse sounding
// (the worst of the row's changes).
void reportTapeChangeFigures(const std::string& outDir) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::printf(
        "\nbench_plugin: tape changes while the blocks run, tones of 1 kHz, 100 and 20 Hz, flutter off; the\n"
        "change in a block's parameter input; worst: the costliest block from the change until the old\n"
        "impulse has played out; steady: the median block; still: the worst of %d real-time blocks with no\n"
        "change; sound: from the change to the new impulse sounding (the worst of the row); at: where the\n"
        "costliest block began after its change; flt/maj: that block's minor/major page faults on this "
        "thread;\n"
        "ics/vcs: its involuntary/voluntary context switches; still f/i: the same (minor faults, "
        "involuntary\n"
        "switches) of the still reference's worst block; still=: the worst of as many real-time blocks with\n"
        "no change as the row's changes were timed over (after them), and the worst block over it\n",
        kSwitchBlocks);
    std::printf("%-12s %6s %5s %-3s %-20s %10s %10s %8s %10s %8s %9s %7s %9s %8s %9s %9s %7s\n", "filters",
                "rate", "block", "os", "change", "worst ms", "steady ms", "ratio", "still ms", "ratio",
                "sound ms", "at ms", "flt/maj", "ics/vcs", "still f/i", "still= ms", "ratio");
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (int lp : {0, 1}) {
        const std::vector<std::vector<uint8>> states =
            factorStates(dir, lp, {"plugin.modMain.modDarAruva.flutter=0"}, "-still");
        if (states.empty()) return;
        for (const auto& [rate, block] :
             {std::pair<double, int32>{96000.0, 128}, std::pair<double, int32>{48000.0, 128},
              std::pair<double, int32>{48000.0, 512}})
            for (int os = 1; os <= 4; ++os) {
                if (!tapeRowWanted(rate, block, factors[os])) continue;
                TReturnBench b;
                b.rate = rate;
                b.block = block;
                b.low = true;
                if (!b.start(states[size_t(os)])) {
                    std::fprintf(stderr, "bench_plugin: cannot start an instance at %s\n", factors[os]);
                    return;
                }
                IEditController* controller = b.plugin->controller();
                const ParamID tape = benchplugin::paramTitled(controller, "CabIndx");
                const ParamID enable = benchplugin::paramTitled(controller, kImpulseEnableTitle);
                ParameterInfo info{};
                controller->getParameterInfo(int32(tape), &info);
                const double steps = info.stepCount > 0 ? double(info.stepCount) : 32.0;
                const double steady = b.steady();
                const double still = b.still(kSwitchBlocks);
                const TThreadCounters stillFaults = b.stillCounters;
                const auto levelNow = [&b] {
                    return b.windowPeak(b.output.size() - size_t(b.rate / 10), size_t(b.rate / 10));
                };
                struct TRow {
                    const char* name;
                    std::vector<std::pair<ParamID, double>> changes;
                };
                std::vector<std::pair<ParamID, double>> visits;
                for (int t = 2; t <= 8; ++t) visits.push_back({tape, double(t) / steps});
                const TRow rows[] = {{"tapes 2-8, first", visits},
                                     {"tape 8 to 1, again", {{tape, 1.0 / steps}}},
                                     {"impulse off", {{enable, 0.0}}},
                                     {"impulse on", {{enable, 1.0}}}};
                for (const TRow& row : rows) {
                    TTapeFigures worst;
                    bool all = true;
                    for (const auto& [id, value] : row.changes) {
                        const TTapeFigures f = timeTapeChange(b, id, value, levelNow());
                        if (f.worst > worst.worst) {
                            worst.worst = f.worst;
                            worst.counters = f.counters;
                            worst.worstAtMs = f.worstAtMs;
                        }
                        worst.soundMs = std::max(worst.soundMs, f.soundMs);
                        worst.blocks += f.blocks;
                        all = all && f.sounded;
                        // 150 ms at the new impulse: the next change's reference waveform.
                        b.still(int(0.15 * b.rate / b.block) + 1);
                    }
                    // The same number of real-time blocks with no change: the worst the machine alone gives
                    // as many blocks as the row's changes were timed over.
                    const double stillAsMany = b.still(worst.blocks);
                    const TThreadCounters& c = worst.counters;
                    std::printf("%-12s %6.0f %5d %-3s %-20s %10.3f %10.3f %8.2f %10.3f %8.2f %9.1f %7.1f "
                                "%5ld/%-3ld %4ld/%-3ld "
                                "%5ld/%-3ld %9.3f %7.2f%s\n",
                                lp ? "linear-phase" : "IIR", rate, block, factors[os], row.name,
                                worst.worst * 1e3, steady * 1e3, worst.worst / steady, still * 1e3,
                                worst.worst / still, worst.soundMs, worst.worstAtMs, c.minorFaults,
                                c.majorFaults, c.involuntary, c.voluntary, stillFaults.minorFaults,
                                stillFaults.involuntary, stillAsMany * 1e3, worst.worst / stillAsMany,
                                all ? "" : "  (a change never sounded)");
                }
                if (outDir.empty()) continue;
                b.save(outDir + "/tapes-" + (lp ? "linear-phase" : "IIR") + "-" + std::to_string(int(rate)) +
                       "-" + std::to_string(block) + "-" + factors[os] + ".wav");
            }
    }
}

// The demo piece at 96 kHz in blocks of 128 through a host that automates the tape while it plays (the
// changes in the blocks' parameter input, the blocks in real time): every 1.5 s the next tape, 2 to 8 and
// back to 1, then the impulse off and on again, at 1X and at 8X, IIR. Figures: the costliest block beside the
// worst of as many real-time blocks with no change, and the block's budget. Each row's output goes to
// `outDir` (piece-tapes-<factor>.wav) with the change's sample positions in a text file beside it.
void reportTapePiece(const std::string& outDir) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    const std::vector<std::vector<float>> piece = demoPiece(dir, 96000);
    if (piece.empty()) return;
    std::printf(
        "\nbench_plugin: the demo piece (96 kHz, blocks of 128, budget %.3f ms) through a host that\n"
        "automates the tape every 1.5 s (2 to 8, 1, off, on); worst: the costliest block; still: the\n"
        "worst of as many real-time blocks with no change\n",
        128 / 96.0);
    std::printf("%-4s %9s %8s %9s %8s\n", "os", "worst ms", "x budget", "still ms", "ratio");
    const char* const factors[] = {"", "1X", "2X", "4X", "8X"};
    for (int os : {1, 4}) {
        const std::vector<std::vector<uint8>> states = factorStates(dir, 0, {}, "-piece");
        if (states.empty()) return;
        TReturnBench b;
        b.rate = 96000.0;
        b.block = 128;
        b.piece = piece;
        if (!b.start(states[size_t(os)])) {
            std::fprintf(stderr, "bench_plugin: cannot start an instance at %s\n", factors[os]);
            return;
        }
        IEditController* controller = b.plugin->controller();
        const ParamID tape = benchplugin::paramTitled(controller, "CabIndx");
        const ParamID enable = benchplugin::paramTitled(controller, kImpulseEnableTitle);
        ParameterInfo info{};
        controller->getParameterInfo(int32(tape), &info);
        const double steps = info.stepCount > 0 ? double(info.stepCount) : 32.0;
        std::vector<std::pair<ParamID, double>> changes;
        for (int t : {2, 3, 4, 5, 6, 7, 8, 1}) changes.push_back({tape, double(t) / steps});
        changes.push_back({enable, 0.0});
        changes.push_back({enable, 1.0});
        const int stretch = int(1.5 * b.rate / b.block);
        const double still = b.still(int(changes.size()) * stretch);
        b.output.clear();
        b.phase = 0;
        double worst = 0.0;
        std::string marks;
        CBlockPacer pacer(b.block / b.rate);
        for (const auto& [id, value] : changes) {
            marks += std::to_string(b.output.size()) + "\n";
            b.processor->inputChanges.add(id, 0, value);
            for (int k = 0; k < stretch; ++k) {
                worst = std::max(worst, b.run());
                pacer.wait();
            }
        }
        std::printf("%-4s %9.3f %8.2f %9.3f %8.2f\n", factors[os], worst * 1e3, worst / (b.block / b.rate),
                    still * 1e3, worst / still);
        if (outDir.empty()) continue;
        const std::string path = outDir + "/piece-tapes-" + factors[os];
        b.save(path + ".wav");
        std::ofstream(path + ".changes") << marks;
    }
}

// The tones of the tape rows (1 kHz, 100 and 20 Hz, flutter off) at 96 kHz in blocks of 128 (budget
// 1.333 ms), 8X, IIR and linear phase, the blocks paced in real time, through the eight tapes and back (2 to
// 8, then 1) twice: the first round visits each tape for the first time in the instance, the second again. A
// change's window: every block from the change until the old impulse has played out (the new one sounding,
// then the input's fade and the longest shipped impulse, as the tape rows count it); a still window: as
// many blocks right after it (nothing changes), after which the next change comes. Figures per round: the
// blocks over the budget in all change windows and in all still windows, by this thread's processor time and
// by wall time, the mean block of the change windows over the mean block of the still windows, the worst
// block of each kind and the longest change window. BENCH_TAPE_PAUSE_MS lengthens each still window by a
// pause of that many milliseconds.
void reportTapeRealTime() {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    constexpr double kRate = 96000.0;
    constexpr int32 kBlockLength = 128;
    const double budget = kBlockLength / kRate;
    std::printf(
        "\nbench_plugin: the tones of the tape rows at 96 kHz in blocks of 128 (budget %.3f ms), 8X, in "
        "real\n"
        "time through the eight tapes and back (2 to 8, 1); change windows: from each change until the old\n"
        "impulse has played out; still windows: as many blocks right after each; over: blocks over the "
        "budget\n"
        "by this thread's processor time (cpu) and by wall time (wall); mean ratio: the mean block of the\n"
        "change windows over the mean block of the still windows (processor time); window: the longest\n"
        "change window\n",
        budget * 1e3);
    std::printf("%-12s %-7s %8s %12s %12s %12s %12s %10s %12s %12s %10s\n", "filters", "round", "changes",
                "change cpu", "still cpu", "change wall", "still wall", "mean ratio", "change max",
                "still max", "window ms");
    for (int lp : {0, 1}) {
        const std::vector<std::vector<uint8>> states =
            factorStates(dir, lp, {"plugin.modMain.modDarAruva.flutter=0"}, "-realtime");
        if (states.empty()) return;
        TReturnBench b;
        b.rate = kRate;
        b.block = kBlockLength;
        b.low = true;
        if (!b.start(states[4])) {
            std::fprintf(stderr, "bench_plugin: cannot start an instance at 8X\n");
            return;
        }
        IEditController* controller = b.plugin->controller();
        const ParamID tape = benchplugin::paramTitled(controller, "CabIndx");
        ParameterInfo info{};
        controller->getParameterInfo(int32(tape), &info);
        const double steps = info.stepCount > 0 ? double(info.stepCount) : 32.0;
        b.steady();
        const auto period = size_t(std::lround(kRate / 20.0));
        const auto tail = size_t(std::lround((0.010 + 16384.0 / 44100.0) * kRate));
        const int limit = int(5.0 * kRate / kBlockLength);
        // BENCH_TAPE_PAUSE_MS: a pause of that long more in each still window (a user listening between
        // changes).
        const char* pause = std::getenv("BENCH_TAPE_PAUSE_MS");
        const int pauseBlocks = pause ? int(std::atof(pause) / 1000.0 * kRate / kBlockLength) : 0;
        for (const char* round : {"first", "again"}) {
            int over[2][2] = {}; // [change, still][cpu, wall]
            double sum[2] = {}, most[2] = {};
            int count[2] = {};
            double longest = 0.0;
            int changes = 0;
            CBlockPacer pacer(budget);
            const auto timed = [&](int window) {
                timespec w0{}, w1{};
                clock_gettime(CLOCK_MONOTONIC, &w0);
                const double cpu = b.run();
                clock_gettime(CLOCK_MONOTONIC, &w1);
                const double wall = double(w1.tv_sec - w0.tv_sec) + 1e-9 * double(w1.tv_nsec - w0.tv_nsec);
                over[window][0] += cpu > budget ? 1 : 0;
                over[window][1] += wall > budget ? 1 : 0;
                sum[window] += cpu;
                ++count[window];
                most[window] = std::max(most[window], cpu);
                pacer.wait();
            };
            for (int t : {2, 3, 4, 5, 6, 7, 8, 1}) {
                const size_t at = b.output.size();
                const double level = b.windowPeak(at - size_t(kRate / 10), size_t(kRate / 10));
                const double baseline = periodDeviation(b.output, at - size_t(kRate / 10), at, period);
                b.processor->inputChanges.add(tape, 0, double(t) / steps);
                ++changes;
                size_t sound = 0;
                int blocks = 0;
                while (blocks < limit &&
                       (!sound || b.output.size() < sound + tail + 2 * size_t(kBlockLength))) {
                    timed(0);
                    ++blocks;
                    if (!sound) sound = firstDeparture(b.output, at, period, baseline, level);
                }
                longest = std::max(longest, double(blocks) * budget);
                for (int k = 0; k < blocks + pauseBlocks; ++k) timed(1);
            }
            std::printf("%-12s %-7s %8d %12d %12d %12d %12d %10.2f %12.3f %12.3f %10.0f\n",
                        lp ? "linear-phase" : "IIR", round, changes, over[0][0], over[1][0], over[0][1],
                        over[1][1],
                        sum[1] > 0.0 && count[0] > 0 ? (sum[0] / count[0]) / (sum[1] / count[1]) : 0.0,
                        most[0] * 1e3, most[1] * 1e3, longest * 1e3);
        }
    }
}

// --- A tape change after a pause ---------------------------------------------------------------------------

namespace {

constexpr double kPauseChangeSeconds = 1.5; // of audio and of the clock after each change before the last
constexpr double kPauseAfterSeconds = 1.0;  // after the measured change

} // namespace

// The child of --tape-pause: one instance of `bundle` from `stateFile` (tape 1) at `rate` in blocks of 128,
// the tones of the tape rows in real time: tapes 2 and 3, 1.5 s each, then tape 4 (the last change), `gapMs`
// later tape 5 when `measured` (else nothing), and 1 s more. Writes the left output as raw floats to
// `outFile` and prints the output sample where the measured change was asked for.
int runTapePauseChild(const char* bundle, const char* stateFile, double rate, int gapMs, bool measured,
                      const char* outFile) {
    TReturnBench b;
    b.bundle = bundle;
    b.rate = rate;
    b.block = 128;
    b.low = true;
    if (!b.start(readFile(stateFile))) return 1;
    IEditController* controller = b.plugin->controller();
    const ParamID tape = benchplugin::paramTitled(controller, "CabIndx");
    ParameterInfo info{};
    controller->getParameterInfo(int32(tape), &info);
    const double steps = info.stepCount > 0 ? double(info.stepCount) : 32.0;
    CBlockPacer pacer(b.block / rate);
    const auto play = [&](double seconds) {
        for (int k = 0; k < int(seconds * rate / b.block); ++k) {
            b.run();
            pacer.wait();
        }
    };
    play(1.0);
    for (int t : {2, 3}) {
        b.processor->inputChanges.add(tape, 0, double(t) / steps);
        play(kPauseChangeSeconds);
    }
    b.processor->inputChanges.add(tape, 0, 4.0 / steps);
    play(gapMs / 1000.0);
    const size_t at = b.output.size();
    if (measured) b.processor->inputChanges.add(tape, 0, 5.0 / steps);
    play(kPauseAfterSeconds);
    std::ofstream out(outFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.output.data()),
              std::streamsize(b.output.size() * sizeof(float)));
    std::printf("%zu\n", at);
    return out ? 0 : 1;
}

// A tape change heard after a pause: the tones of the tape rows (flutter off) in real time at 96 kHz / 128 at
// 8X and 1X and at 48 kHz / 128 at 8X, the measured change 1.2 s and 4 s after the last one, each run beside
// a run without it, every run a fresh process; sound: from the change to the first output sample that differs
// by more than 1e-4 from the run without it, the median of three. With BENCH_REFERENCE_BUNDLE naming another
// build's bundle, its runs alternate with this build's.
void reportTapePause(const char* self) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    const std::vector<std::vector<uint8>> states =
        factorStates(dir, 0, {"plugin.modMain.modDarAruva.flutter=0"}, "-pause");
    if (states.empty()) return;
    std::vector<std::pair<std::string, std::string>> bundles = {{"this build", ZORVA_BUNDLE}};
    if (const char* reference = std::getenv("BENCH_REFERENCE_BUNDLE"))
        bundles.push_back({"reference", reference});
    std::printf(
        "\nbench_plugin: a tape change after a pause, tones of 1 kHz, 100 and 20 Hz, flutter off, blocks "
        "of 128\nin real time; gap: from the last change to the measured one; sound: from the "
        "change to the first\nsample that differs by more than 1e-4 from a run without it (median "
        "of three, then each run)\n");
    std::printf("%-12s %6s %-3s %7s %10s   %s\n", "bundle", "rate", "os", "gap ms", "sound ms", "runs");
    const auto run = [&](const std::string& bundle, int os, double rate, int gapMs, bool measured,
                         std::vector<float>& y) -> long {
        const std::string state = dir.file("os" + std::to_string(os) + ".state");
        std::ofstream(state, std::ios::binary)
            .write(reinterpret_cast<const char*>(states[size_t(os)].data()),
                   std::streamsize(states[size_t(os)].size()));
        const std::string out = dir.file("pause.raw");
        const auto r = vst3test::runProgram({self, "--tape-pause-run", bundle, state, std::to_string(rate),
                                             std::to_string(gapMs), measured ? "1" : "0", out},
                                            {"XDG_CONFIG_HOME=" + dir.file("config")});
        if (r.exitCode != 0) return -1;
        const std::vector<uint8> bytes = readFile(out);
        y.assign(reinterpret_cast<const float*>(bytes.data()),
                 reinterpret_cast<const float*>(bytes.data()) + bytes.size() / sizeof(float));
        return std::atol(r.out.c_str());
    };
    for (const auto& [rate, os] : {std::pair<double, int>{96000.0, 4}, std::pair<double, int>{48000.0, 4},
                                   std::pair<double, int>{96000.0, 1}})
        for (int gapMs : {1200, 4000}) {
            std::vector<std::vector<double>> sounds(bundles.size());
            for (int trial = 0; trial < 3; ++trial)
                for (size_t k = 0; k < bundles.size(); ++k) {
                    std::vector<float> with, without;
                    const long at = run(bundles[k].second, os, rate, gapMs, true, with);
                    if (at < 0 || run(bundles[k].second, os, rate, gapMs, false, without) < 0) continue;
                    size_t i = size_t(at);
                    while (i < std::min(with.size(), without.size()) &&
                           std::fabs(double(with[i]) - double(without[i])) <= 1e-4)
                        ++i;
                    if (i < std::min(with.size(), without.size()))
                        sounds[k].push_back(double(i - size_t(at)) * 1e3 / rate);
                }
            for (size_t k = 0; k < bundles.size(); ++k) {
                std::string each;
                for (double v : sounds[k])
                    each += (each.empty() ? "" : ", ") + std::to_string(int(std::lround(v)));
                std::printf("%-12s %6.0f %-3s %7d %10.1f   %s\n", bundles[k].first.c_str(), rate,
                            os == 4 ? "8X" : "1X", gapMs, sounds[k].empty() ? 0.0 : median(sounds[k]),
                            each.c_str());
            }
        }
}

// --- The first blocks from an activation ---------------------------------------------------------------

namespace {

constexpr int kFirstBlocks = 16;   // cycles from the activation on, each shown
constexpr int kFirstSteady = 1500; // cycles after them: the steady median
constexpr int kFirstSkipped = 500; // of those, the first are not counted (the tape settles)
constexpr int kFirstTrials = 3;    // fresh processes per bundle and instance count, alternated

} // namespace

// The child of --first-blocks: `count` instances of `bundle` from `stateFile` (8X, the impulse on), each set
// up at 96 kHz / 128 in real time and started, one after another as a session opens; then their blocks run
// in turns on this thread, one cycle (every instance's block) per block period, from the first cycle on.
// Prints a line "wall-ms cpu-ms minor-faults" for each of the first kFirstBlocks cycles, then "steady
// median-ms p99-ms" of the cycles after kFirstSkipped more (wall time), then "setup ms": the wall time of an
// instance's setupProcessing, setActive and setProcessing, the mean over the instances.
int runFirstBlocksChild(const char* bundle, const char* stateFile, int count) {
    const std::vector<uint8> state = readFile(stateFile);
    std::vector<std::unique_ptr<TReturnBench>> benches;
    for (int i = 0; i < count; ++i) {
        benches.push_back(std::make_unique<TReturnBench>());
        TReturnBench& b = *benches.back();
        b.bundle = bundle;
        b.rate = kRateHz;
        b.block = kBlock;
        if (!b.start(state)) return 1;
    }
    CBlockPacer pacer(kBlock / kRateHz);
    std::vector<double> steady;
    for (int cycle = 0; cycle < kFirstBlocks + kFirstSkipped + kFirstSteady; ++cycle) {
        // The plug-in's blocks only (not the tone written before them nor the output kept after).
        double wall = 0.0, cpu = 0.0;
        long faults = 0;
        for (auto& b : benches) {
            cpu += b->run();
            wall += b->lastWall;
            faults += b->lastCounters.minorFaults;
        }
        if (cycle < kFirstBlocks)
            std::printf("%.4f %.4f %ld\n", wall * 1e3, cpu * 1e3, faults);
        else if (cycle >= kFirstBlocks + kFirstSkipped)
            steady.push_back(wall * 1e3);
        pacer.wait();
    }
    std::sort(steady.begin(), steady.end());
    double setup = 0.0;
    for (const auto& b : benches) setup += b->setupSeconds;
    std::printf("steady %.4f %.4f\nsetup %.4f\n", steady[steady.size() / 2], steady[steady.size() * 99 / 100],
                setup * 1e3 / count);
    return 0;
}

// The first blocks from an activation: one and two instances at 8X, 96 kHz / 128 (a budget of 1.333 ms a
// cycle), the impulse on, IIR filters, a 1 kHz tone, each run a fresh process whose instances are set up
// and started just before (a session opening); their blocks in turns on one thread in real time. Shown per
// run: the worst of the first 16 cycles (wall time) and which it is, the steady median and p99 of the
// cycles after 500 more, the worst over the median, the cycles over the budget, the minor page faults of
// the first 8 and 16 cycles, the set-up (an instance's setupProcessing, setActive and setProcessing, wall
// time) and the faults of each of the first 8 cycles. With BENCH_REFERENCE_BUNDLE naming another
// build's bundle, its runs alternate with this build's.
void reportFirstBlocks(const char* self) {
    vst3test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    const std::vector<std::vector<uint8>> states = factorStates(dir, 0, {}, "-first");
    if (states.empty()) return;
    const std::string state = dir.file("first-8x.state");
    std::ofstream(state, std::ios::binary)
        .write(reinterpret_cast<const char*>(states[4].data()), std::streamsize(states[4].size()));
    std::vector<std::pair<std::string, std::string>> bundles = {{"this build", ZORVA_BUNDLE}};
    if (const char* reference = std::getenv("BENCH_REFERENCE_BUNDLE"))
        bundles.push_back({"reference", reference});
    const double budget = 1e3 * kBlock / kRateHz;
    std::printf("\nbench_plugin: the first %d cycles from an activation, 8X, %g Hz / %d (budget %.3f ms a "
                "cycle), the\nimpulse on, a 1 kHz tone in real time, each run a fresh process; worst: the "
                "costliest of the first\n%d cycles (wall, at cycle #), median and p99 of steady cycles; "
                "over: cycles over the budget;\nfaults: minor page faults of the first 8 and 16 cycles, "
                "then of each of the first 8\n",
                kFirstBlocks, kRateHz, kBlock, budget, kFirstBlocks);
    std::printf("%-12s %4s %5s %10s %3s %10s %9s %8s %5s %8s %8s %9s   %s\n", "bundle", "inst", "run",
                "worst ms", "#", "median ms", "p99 ms", "worst/md", "over", "faults 8", "16", "setup ms",
                "faults per cycle");
    for (int instances : {1, 2})
        for (int trial = 0; trial < kFirstTrials; ++trial)
            for (const auto& [label, path] : bundles) {
                const auto r =
                    vst3test::runProgram({self, "--first-blocks-run", path, state, std::to_string(instances)},
                                         {"XDG_CONFIG_HOME=" + dir.file("config")});
                std::vector<double> walls;
                std::vector<long> faults;
                double median = 0.0, p99 = 0.0, setup = 0.0;
                const char* text = r.out.c_str();
                for (int k = 0; k < kFirstBlocks; ++k) {
                    double wall = 0.0, cpu = 0.0;
                    long f = 0;
                    int used = 0;
                    if (std::sscanf(text, "%lf %lf %ld\n%n", &wall, &cpu, &f, &used) != 3) break;
                    walls.push_back(wall);
                    faults.push_back(f);
                    text += used;
                }
                if (r.exitCode != 0 || walls.size() != size_t(kFirstBlocks) ||
                    std::sscanf(text, "steady %lf %lf\nsetup %lf", &median, &p99, &setup) != 3) {
                    std::printf("%-12s %4d %5d %10s\n", label.c_str(), instances, trial + 1, "failed");
                    continue;
                }
                const auto worst = std::max_element(walls.begin(), walls.end());
                long first8 = 0, all = 0;
                std::string each;
                for (int k = 0; k < kFirstBlocks; ++k) {
                    all += faults[size_t(k)];
                    if (k < 8) {
                        first8 += faults[size_t(k)];
                        each += (each.empty() ? "" : " ") + std::to_string(faults[size_t(k)]);
                    }
                }
                const long over =
                    std::count_if(walls.begin(), walls.end(), [&](double w) { return w > budget; });
                std::printf("%-12s %4d %5d %10.3f %3d %10.3f %9.3f %8.2f %5ld %8ld %8ld %9.1f   %s\n",
                            label.c_str(), instances, trial + 1, *worst, int(worst - walls.begin()) + 1,
                            median, p99, median > 0.0 ? *worst / median : 0.0, over, first8, all, setup,
                            each.c_str());
            }
}
