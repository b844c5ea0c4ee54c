// The resampler as a whole: the chain chosen from the two rates, DC gain, a sine's amplitude and phase
// against the analytic value, clear, and sharing of cached kernels.
#include "ResamplerTestUtil.h"
#include "Support/Dsp.h"
#include "resampler/SigBlockConvolver.h"
#include "resampler/SigFracInterpolator.h"
#include "resampler/SigHalfBand.h"
#include "resampler/SigLowPassKernel.h"
#include "resampler/SigResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zef {
namespace {

using qel::test::fitSine;
using qel::test::kPi;
using qel::test::sineWave;

// Spells out the chain in processing order, so a whole chain compares as one string against the
// table below. The concrete class of a step is found by dynamic_cast, and a resampler without
// steps reads "none".
std::string describeChain(const CSigResampler& r) {
    std::string s;
    for (int32_t i = 0; i < r.getStepCount(); ++i) {
        CSigProcessor* p = r.getStep(i);
        if (!s.empty()) s += ", ";
        if (auto* bc = dynamic_cast<CSigBlockConvolver*>(p)) {
            s += "BC " + std::to_string(bc->getUpFactor()) + "/" + std::to_string(bc->getDownFactor());
        } else if (auto* fi = dynamic_cast<CSigFracInterpolator*>(p)) {
            // Only a stage moving by a whole step has a fixed in:out ratio to print, such as "FI
            // 441:160" for 88200 Hz down to 32000 Hz. The other kind prints fixed text.
            s += fi->isWholeStep()
                     ? "FI " + std::to_string(fi->getInStep()) + ":" + std::to_string(fi->getOutStep())
                     : std::string("FI interpolating");
        } else if (auto* up = dynamic_cast<CSigHBUpsampler*>(p)) {
            s += "HB up " + std::to_string(up->getCoeffCount());
        } else if (auto* down = dynamic_cast<CSigHBDownsampler*>(p)) {
            s += "HB down " + std::to_string(down->getCoeffCount());
        }
    }
    return s.empty() ? "none" : s;
}

// One row of the table. maxOutLen is an upper bound rather than the exact ratio: 44100 to 48000
// gives 512 * 48000 / 44100 = 557.3, while the row expects 559.
struct ChainCase {
    double src;
    double dst;
    const char* chain; // stage, up/down or in:out steps, half-band coefficient count
    int32_t maxOutLen; // for maxInLen 512
};

// Half-band stages show their coefficient count: 9 is the set of stage index 0, 5 of index 1.
const ChainCase kChains[] = {
    {44100, 22050, "BC 1/2", 256},
    {44100, 32000, "BC 2/1, FI 441:160", 373},
    {44100, 44100, "none", 512},
    {44100, 48000, "BC 2/1, FI 147:80", 559},
    {44100, 88200, "BC 2/1", 1024},
    {44100, 96000, "BC 2/1, FI 147:160", 1116},
    {44100, 176400, "BC 2/1, HB up 9", 2048},
    {44100, 192000, "BC 2/1, FI 147:320", 2231},
    {48000, 44100, "BC 2/1, FI 320:147", 472},
    {44100, 8000, "HB down 9, BC 1/1, FI 441:160", 94},
    {44100, 11025, "HB down 9, BC 1/2", 128},
    {44100, 352800, "BC 2/1, HB up 9, HB up 5", 4096},
    {44100, 384000, "BC 2/1, FI 147:160, BC 2/1, HB up 9", 4464},
    {44100, 14700, "BC 1/3", 171},
    {44100, 29400, "BC 2/3", 342},
    {44100, 132300, "BC 3/1", 1536},
    {44100, 44101, "BC 2/1, FI interpolating", 514},
};

// A changed rule for choosing stages shows up here as a different string, even where the signal
// tests below would still pass.
TEST(Resampler, ChainChosenFromTheRates) {
    for (const ChainCase& c : kChains) {
        CSigResampler16 r(c.src, c.dst, 512);
        SCOPED_TRACE(std::to_string(c.src) + " Hz -> " + std::to_string(c.dst) + " Hz");
        ASSERT_TRUE(r.isReady());
        EXPECT_EQ(describeChain(r), c.chain);
        EXPECT_EQ(r.getMaxOutLen(0), c.maxOutLen);
        // The bound depends on the maxInLen given at construction, not on the argument: 0, 1 and
        // 100000 must give the same answer.
        EXPECT_EQ(r.getMaxOutLen(1), r.getMaxOutLen(100000));
    }
}

// With no stages, process points op at the caller's own input instead of filling another buffer,
// so the result lives only as long as that input.
TEST(Resampler, EqualRatesPassTheInputThrough) {
    CSigResampler16 r(48000, 48000, 512);
    std::vector<double> in(100, 0.25);
    double* op = nullptr;
    EXPECT_EQ(r.process(in.data(), 100, op), 100);
    EXPECT_EQ(op, in.data());
    EXPECT_EQ(r.getFracLatency(), 0.0);
    // Without any delay, output sample 7 needs exactly the 7 input samples before it.
    EXPECT_EQ(r.getInputBeforeOutput(7), 7);
}

// Zero, negative, NaN and infinite rates must leave the object usable but not ready, with process
// returning 0 samples.
TEST(Resampler, UnusableRatesGiveNoOutput) {
    for (double bad : {0.0, -44100.0, std::nan(""), double(INFINITY)}) {
        CSigResampler16 r(44100, bad, 512);
        EXPECT_FALSE(r.isReady());
        std::vector<double> in(512, 1.0);
        double* op = nullptr;
        EXPECT_EQ(r.process(in.data(), 512, op), 0);
    }
    // Here the rates are valid, but a block of 600 exceeds the 512 promised at construction and is
    // refused whole, not cut short.
    CSigResampler16 tooLong(44100, 48000, 512);
    std::vector<double> in(600, 1.0);
    double* op = nullptr;
    EXPECT_EQ(tooLong.process(in.data(), 600, op), 0);
}

// Source and destination rates shared by the signal tests below. Together they reach block
// convolvers, half-band stages in both directions, and whole-step as well as interpolating
// fractional stages.
const double kConversions[][2] = {{44100, 22050}, {44100, 32000},  {44100, 48000},  {44100, 88200},
                                  {44100, 96000}, {44100, 176400}, {44100, 192000}, {48000, 44100},
                                  {44100, 8000},  {44100, 384000}, {44100, 44101},  {44100, 132300}};

TEST(Resampler, DcGainIsOne) {
    for (const auto& rates : kConversions) {
        CSigResampler16 r(rates[0], rates[1], 512);
        SCOPED_TRACE(std::to_string(rates[0]) + " Hz -> " + std::to_string(rates[1]) + " Hz");
        const size_t inLen = 20000;
        // The cast rounds down: 20000 samples from 44100 to 48000 Hz give 21768, not 21768.7.
        const size_t outLen = size_t(inLen * rates[1] / rates[0]);
        std::vector<double> in(inLen, 1.0);
        std::vector<double> out = test::runProcessor(r, in, outLen, {512, 100, 7, 333});
        // runProcessor gives up after a million blocks and then returns a short vector, so the
        // length is checked before the loop indexes it.
        ASSERT_EQ(out.size(), outLen);
        // Away from the start and end transients the output is the constant.
        double worst = 0.0;
        for (size_t i = outLen / 4; i < outLen * 3 / 4; ++i) worst = std::max(worst, std::fabs(out[i] - 1.0));
        EXPECT_LT(worst, 1e-6);
    }
}

// Pins the count from both sides: a value too high lets output appear inside the loop, and a value
// too low leaves the final call empty.
TEST(Resampler, InputBeforeOutputCountsTheSilentStart) {
    for (const auto& rates : kConversions) {
        CSigResampler16 r(rates[0], rates[1], 512);
        SCOPED_TRACE(std::to_string(rates[0]) + " Hz -> " + std::to_string(rates[1]) + " Hz");
        const int32_t before = r.getInputBeforeOutput(0);
        std::vector<double> in(size_t(before) + 1, 1.0);
        int32_t produced = 0;
        for (int32_t i = 0; i < before; ++i) {
            double* op = nullptr;
            // Single-sample blocks are needed to find the exact input at which output starts; a
            // longer block would hide it.
            produced += r.process(in.data(), 1, op);
        }
        EXPECT_EQ(produced, 0);
        double* op = nullptr;
        EXPECT_GT(r.process(in.data(), 1, op), 0);
    }
}

TEST(Resampler, SineKeepsAmplitudeAndPhase) {
    for (const auto& rates : kConversions) {
        for (double freq : {997.0, 7001.0}) {
            // Keeps the tone well inside the passband of the lower rate. For 8000 Hz the limit is
            // 3200 Hz, so 7001 Hz is skipped and 997 Hz still runs.
            if (freq > 0.4 * std::min(rates[0], rates[1])) continue;
            CSigResampler16 r(rates[0], rates[1], 512);
            SCOPED_TRACE(std::to_string(rates[0]) + " -> " + std::to_string(rates[1]) + " at " +
                         std::to_string(freq));
            const size_t inLen = 30000;
            const std::vector<double> in = sineWave(inLen, 2 * kPi * freq / rates[0], 0.5);
            const size_t outLen = size_t(inLen * rates[1] / rates[0]);
            std::vector<double> out = test::runProcessor(r, in, outLen, {512, 1, 64, 511});
            ASSERT_EQ(out.size(), outLen);
            // Output sample m lies at input time (m - fracLatency) / dst.
            const qel::test::SineFit fit =
                fitSine(out, 2 * kPi * freq / rates[1], outLen / 4, outLen * 3 / 4, r.getFracLatency());
            EXPECT_NEAR(fit.amplitude, 0.5, 0.5e-6);
            // One output sample of delay at 997 Hz and 48000 Hz is about 0.13 rad, so this also
            // verifies getFracLatency to a tiny part of a sample.
            EXPECT_NEAR(fit.phase, 0.0, 1e-6);
        }
    }
}

TEST(Resampler, ClearMakesASecondRunIdentical) {
    for (const auto& rates : kConversions) {
        SCOPED_TRACE(std::to_string(rates[0]) + " Hz -> " + std::to_string(rates[1]) + " Hz");
        std::vector<double> in(5000);
        // The fixed seed and wrapping 32-bit arithmetic repeat the same noise in each run;
        // dividing the signed value by 2^31 maps it to -1 up to just below 1.
        uint32_t seed = 12345;
        for (double& v : in) {
            seed = seed * 1664525u + 1013904223u;
            v = double(int32_t(seed)) / 2147483648.0;
        }
        const size_t outLen = size_t(5000 * rates[1] / rates[0]);
        CSigResampler16 r(rates[0], rates[1], 512);
        const std::vector<int32_t> blocks = {512, 3, 200};
        const std::vector<double> first = test::runProcessor(r, in, outLen, blocks);
        r.clear();
        // Equality is exact because the block sizes match too. Any history or position surviving
        // clear would change some sample.
        EXPECT_EQ(first, test::runProcessor(r, in, outLen, blocks));
        CSigResampler16 fresh(rates[0], rates[1], 512);
        EXPECT_EQ(first, test::runProcessor(fresh, in, outLen, blocks));
        // Other block sizes give the same signal; the interpolating position is re-based at the end of a
        // call, so there only up to rounding.
        r.clear();
        const std::vector<double> other = test::runProcessor(r, in, outLen, {17, 512, 1});
        ASSERT_EQ(other.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(other[i], first[i], 1e-12) << i;
    }
}

TEST(Resampler, ResamplersShareCachedKernels) {
    const CSigLowPassKernel* kernel = nullptr;
    {
        CSigResampler16 a(44100, 88200, 512);
        CSigResampler16 b(44100, 88200, 512);
        // This rate pair yields the single stage "BC 2/1", so step 0 is a block convolver and the
        // cast succeeds.
        kernel = dynamic_cast<CSigBlockConvolver*>(a.getStep(0))->getKernel();
        EXPECT_EQ(kernel, dynamic_cast<CSigBlockConvolver*>(b.getStep(0))->getKernel());
        EXPECT_EQ(kernel->refCount, 2);
    }
    // The kernel is read after both owners are gone, so the test relies on the cache keeping
    // unreferenced kernels alive.
    EXPECT_EQ(kernel->refCount, 0);
    CSigResampler16 c(44100, 88200, 512);
    EXPECT_EQ(dynamic_cast<CSigBlockConvolver*>(c.getStep(0))->getKernel(), kernel);
}

// Uses CSigResampler directly to pass the filter arguments itself, and checks the middle half of
// the 16000 outputs, away from both transients.
TEST(Resampler, MinimumPhaseKeepsDcGain) {
    CSigResampler r(44100, 88200, 512, 5.0, 136.45, 1);
    ASSERT_TRUE(r.isReady());
    std::vector<double> in(8000, 1.0);
    std::vector<double> out = test::runProcessor(r, in, 16000);
    for (size_t i = 4000; i < 12000; ++i) ASSERT_NEAR(out[i], 1.0, 1e-6);
}

} // namespace
} // namespace zef
