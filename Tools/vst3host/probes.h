// What a hostile or clumsy host does to a plug-in, as reusable probes: odd sample rates (each must be
// refused by setupProcessing or give finite output), automation points outside 0..1 or not finite (the
// value read back must stay in 0..1), and two instances processing on two threads at once.
// `vst3host check` runs them on any plug-in; the product's tests run them with the product's expectations.
#pragma once

#include "plugin.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vst3host {

// Sample rates a host may hand over, ordinary and hostile (non-finite, non-positive, sub-audio, far above
// any converter).
const std::vector<double>& hostileSampleRates();

// Automation values outside 0..1 or not finite.
const std::vector<double>& wildParameterValues();

struct RateOutcome {
    bool refused = false; // setupProcessing did not answer kResultOk
    std::string problem;  // empty when the plug-in either refused or gave finite output throughout
};

// Sets the instance up at rate (real time, 32-bit, blocks of block samples), and when it accepts,
// activates it and processes `samples` samples of seeded noise; every output sample must be finite.
RateOutcome probeSampleRate(PluginInstance& plugin, double rate, int32 block, int64_t samples, uint32_t seed);

// Noise (seeded) into every input channel of the processor.
void fillNoise(Processor& p, int32 n, uint32_t& seed, double amplitude = 0.5);
// Empty when every output sample of the last n samples is finite, else where the first one is not.
std::string firstNonFinite(Processor& p, int32 n);

// Two instances of the class, set up at their own rates and block sizes, process noise for `blocks`
// blocks each on two threads at once; empty when both give finite output throughout.
std::string runTwoInstancesOnThreads(IPluginFactory* factory, const char* cid, int blocks);

} // namespace vst3host
