/*
 * Drives plug-ins with extreme settings and noise, and looks for failed calls and for output that
 * is NaN or infinite. The two tables supply sample rates and parameter values to try. Both probes
 * fill a Processor's inputs with fillNoise, process a block and pass the outputs to
 * firstNonFinite. Findings travel as text, where an empty string means that nothing was found.
 */
#include "probes.h"

#include "commands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace vst3host {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<double>& hostileSampleRates() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    static const std::vector<double> rates = {
        std::numeric_limits<double>::quiet_NaN(),
        kInf,
        -kInf,
        -48000,
        0,
        1e-300,
        1,
        10,
        50,
        400,
        500,
        1000,
        2000,
        4000,
        8000,
        11025,
        22050,
        44100,
        96000,
        384000,
        768000,
        768001,
        1e6,
        1e9,
    };
    return rates;
}

// None of these lies in the normalised range of 0 to 1.
const std::vector<double>& wildParameterValues() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    static const std::vector<double> values = {2.0, -1.0, std::numeric_limits<double>::quiet_NaN(), kInf,
                                               -kInf};
    return values;
}

// seed is taken by reference and moves on with each sample, so successive blocks continue one
// sequence and the same starting seed repeats the same noise. n must not exceed the block size
// given to setup().
void fillNoise(Processor& p, int32 n, uint32_t& seed, double amplitude) {
    for (int32 b = 0; b < static_cast<int32>(p.inputs().size()); ++b)
        for (int32 c = 0; c < p.inputs()[static_cast<size_t>(b)].channels; ++c)
            for (int32 i = 0; i < n; ++i) {
                // 32-bit linear congruential generator (Numerical Recipes constants), mapped to -1..1.
                seed = seed * 1664525u + 1013904223u;
                // A seed of 0 gives -amplitude, 2147483648 gives 0 and 3221225472 gives half the
                // amplitude; the top value stays just below +amplitude.
                const double v = amplitude * (double(seed) / 2147483648.0 - 1.0);
                if (p.sampleSize() == kSample64)
                    p.input64(b, c)[i] = v;
                else
                    p.input32(b, c)[i] = static_cast<float>(v);
            }
}

// Searches by bus, then channel, then sample, so "first" means first in that order and not
// earliest in time across channels.
std::string firstNonFinite(Processor& p, int32 n) {
    for (int32 b = 0; b < static_cast<int32>(p.outputs().size()); ++b)
        for (int32 c = 0; c < p.outputs()[static_cast<size_t>(b)].channels; ++c)
            for (int32 i = 0; i < n; ++i) {
                const double v = p.sampleSize() == kSample64 ? p.output64(b, c)[i] : p.output32(b, c)[i];
                if (!std::isfinite(v))
                    return format("output bus %d channel %d sample %d is %s", b, c, i,
                                  std::isnan(v) ? "NaN" : "infinite");
            }
    return {};
}

// A refusal in setup is recorded apart from a problem: a plug-in may turn a rate down, but one it
// has accepted has to work. block must be above 0, since the loop advances by it.
RateOutcome probeSampleRate(PluginInstance& plugin, double rate, int32 block, int64_t samples,
                            uint32_t seed) {
    RateOutcome outcome;
    Processor p(plugin);
    if (p.setup(rate, block) != kResultOk) {
        outcome.refused = true;
        return outcome;
    }
    if (p.start() != kResultOk) {
        outcome.problem = format("accepted %g Hz but setActive(true) failed", rate);
        return outcome;
    }
    for (int64_t done = 0; done < samples; done += block) {
        // The last block takes what is left: 1000 samples in blocks of 512 run as 512 and 488.
        const auto n = static_cast<int32>(std::min<int64_t>(block, samples - done));
        fillNoise(p, n, seed);
        if (p.process(n) != kResultOk) {
            outcome.problem = format("process failed at sample %lld", static_cast<long long>(done));
            break;
        }
        outcome.problem = firstNonFinite(p, n);
        if (!outcome.problem.empty()) {
            outcome.problem += format(" (block from sample %lld)", static_cast<long long>(done));
            break;
        }
    }
    p.stop();
    return outcome;
}

// Runs two instances of one class at the same time, with different rates and block sizes. Each
// thread touches just its own lane, processor and seed, so the host side needs no lock.
std::string runTwoInstancesOnThreads(IPluginFactory* factory, const char* cid, int blocks) {
    struct Lane {
        double rate;
        int32 block;
        std::unique_ptr<PluginInstance> plugin;
        std::string problem;
    };
    Lane lanes[2] = {{48000, 512, nullptr, {}}, {96000, 128, nullptr, {}}};
    // Instances are made and set up on this (the main) thread, as hosts do; only processing is threaded.
    std::vector<std::unique_ptr<Processor>> processors;
    for (Lane& lane : lanes) {
        std::string error;
        lane.plugin = PluginInstance::create(factory, cid, error);
        if (!lane.plugin) return error;
        // processors is declared after lanes and so is destroyed first, which each Processor needs
        // because it refers to its lane's plug-in.
        processors.push_back(std::make_unique<Processor>(*lane.plugin));
        Processor& p = *processors.back();
        if (p.setup(lane.rate, lane.block) != kResultOk || p.start() != kResultOk)
            return format("cannot start an instance at %g Hz", lane.rate);
    }
    auto work = [&](size_t k) {
        Lane& lane = lanes[k];
        Processor& p = *processors[k];
        uint32_t seed = 7u + static_cast<uint32_t>(k);
        // A lane stops at its first problem, while the other runs on to its end.
        for (int i = 0; i < blocks && lane.problem.empty(); ++i) {
            fillNoise(p, lane.block, seed);
            if (p.process(lane.block) != kResultOk)
                lane.problem = "process failed";
            else
                lane.problem = firstNonFinite(p, lane.block);
        }
    };
    // Lane 1 gets the new thread and lane 0 runs on the calling one, so both are processed side by
    // side.
    std::thread second(work, size_t(1));
    work(0);
    // The join has to come before the problems are read and the processors stopped, as the second
    // thread uses both until it ends.
    second.join();
    for (auto& p : processors) p->stop();
    // If both lanes failed, the one at 48000 Hz is reported.
    for (const Lane& lane : lanes)
        if (!lane.problem.empty()) return format("instance at %g Hz: ", lane.rate) + lane.problem;
    return {};
}

} // namespace vst3host
