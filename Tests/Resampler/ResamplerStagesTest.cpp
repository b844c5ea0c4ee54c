// The resampler's stages one by one: kernel design, block convolver, half-band stages, fractional
// interpolator and the FFT object pool.
#include "ResamplerTestUtil.h"
#include "Support/Dsp.h"
#include "resampler/SigBlockConvolver.h"
#include "resampler/SigFFT.h"
#include "resampler/SigFracInterpolator.h"
#include "resampler/SigHalfBand.h"
#include "resampler/SigLowPassKernel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zef {
namespace {

// Inputs and expected results for one kernel design. In each row, two to the power blockLenBits is
// the smallest power of two not below twice kernelLen: 433 taps need 866, so 1024, which is 10
// bits.
struct KernelCase {
    double normFreq;
    double transBand;
    int32_t kernelLen;
    int32_t blockLenBits;
};

TEST(ResamplerKernel, LengthsFollowCutOffAndTransitionBand) {
    const KernelCase cases[] = {
        {0.5, 5.0, 433, 10},
        {1.0 / 3.0, 5.0, 649, 11},
        {0.25, 5.0, 865, 11},
        {0.5, 57.14285714285714 - 44100 * 57.14285714285714 * 4 / 384000, 71, 8},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "normalised frequency " << c.normFreq);
        CSigLowPassKernel* k = CSigLowPassKernelCache::getKernel(c.normFreq, c.transBand, 136.45, 0, 1.0);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->kernelLen, c.kernelLen);
        EXPECT_EQ(k->blockLenBits, c.blockLenBits);
        // The expected lengths are odd, so the centre tap falls on a whole sample: 433 taps give a
        // delay of 216 and no fractional remainder.
        EXPECT_EQ(k->latency, (c.kernelLen - 1) / 2);
        EXPECT_EQ(k->fracLatency, 0.0);
        CSigLowPassKernelCache::releaseKernel(k);
    }
}

TEST(ResamplerKernel, FittedParametersOfTheProductKernel) {
    const CSigLowPassDesign d = designLowPass(0.5, 5.0, 136.45);
    EXPECT_NEAR(d.r, 0.11809, 1e-5);
    EXPECT_NEAR(d.p, 432.52, 0.01);
    EXPECT_NEAR(d.x, 0.043701, 1e-6);
    EXPECT_NEAR(d.cutoff, 1.50215, 1e-5);
    // The tolerance is absolute, so at this magnitude 1e-57 still demands a relative match of
    // about 7e-5.
    EXPECT_NEAR(1.0 / besselI0(125.0), 1.4464347789334407e-53, 1e-57);
}

TEST(ResamplerKernel, SpectrumCarriesGainAndIsZeroPhase) {
    CSigLowPassKernel* k = CSigLowPassKernelCache::getKernel(0.5, 5.0, 136.45, 0, 2.0);
    ASSERT_NE(k, nullptr);
    // The transform is twice the block length: 10 bits give 2048 points.
    const int32_t N = 1 << (k->blockLenBits + 1);
    ASSERT_EQ(N, 2048);
    // DC bin = sum of the circular kernel = gain / N.
    EXPECT_NEAR(k->kernelSpectrum[0], 2.0 / N, 1e-15);
    // Equal entries in a pair scale the real and imaginary parts of a bin by one real factor,
    // which leaves the phase alone.
    for (int32_t i = 2; i < N; i += 2) ASSERT_EQ(k->kernelSpectrum[i], k->kernelSpectrum[i + 1]);
    // Pass band flat, stop band below the attenuation (bins relative to DC).
    for (int32_t bin = 1; bin < N / 2; ++bin) {
        const double f = double(bin) / (N / 2); // relative to Nyquist
        // Dividing by the DC bin cancels the gain and the 1/N scale, so the limits below hold for
        // any non-zero gain.
        const double g = std::fabs(k->kernelSpectrum[2 * bin] / k->kernelSpectrum[0]);
        // With 1024 bins up to Nyquist, bins 1 to 460 are held to the pass band and 513 upwards to
        // the stop band. Bins 461 to 512 are the transition and stay unchecked.
        if (f < 0.45) {
            ASSERT_NEAR(g, 1.0, 1e-6) << bin;
        } else if (f > 0.5) {
            ASSERT_LT(qel::test::amplitudeDb(g), -130.0) << bin;
        }
    }
    CSigLowPassKernelCache::releaseKernel(k);
}

TEST(ResamplerKernel, FullCacheOfUsedKernelsGrows) {
    std::vector<CSigLowPassKernel*> held;
    // Each pass asks for a slightly different attenuation, so no request can share an earlier
    // record, and holding them all leaves none of these free for eviction.
    for (int32_t i = 0; i < CSigLowPassKernelCache::kLimit + 1; ++i)
        held.push_back(CSigLowPassKernelCache::getKernel(0.5, 40.0, 60.0 + i * 0.01, 0, 1.0));
    EXPECT_GE(CSigLowPassKernelCache::count(), CSigLowPassKernelCache::kLimit + 1);
    for (auto* k : held) CSigLowPassKernelCache::releaseKernel(k);
    // Unused records are evicted once the cache is full.
    const int32_t before = CSigLowPassKernelCache::count();
    // 59.0 matches none of the attenuations above, so this needs a new record; an unchanged count
    // means an idle one made room for it.
    CSigLowPassKernelCache::releaseKernel(CSigLowPassKernelCache::getKernel(0.5, 40.0, 59.0, 0, 1.0));
    EXPECT_EQ(CSigLowPassKernelCache::count(), before);
}

TEST(ResamplerBlockConvolver, BlockLayoutOfTheProductKernel) {
    CSigLowPassKernel* up = CSigLowPassKernelCache::getKernel(0.5, 5.0, 136.45, 0, 2.0);
    CSigBlockConvolver x2(up, 2, 1, true, 0.0);
    // Upsampling by two halves the input history: 432 / 2 = 216. The block is what the transform
    // leaves after the kernel overlap, 2048 - 432 = 1616, and the skip is 1616 + 216 = 1832.
    EXPECT_EQ(x2.getPrevLen(), 216);
    EXPECT_EQ(x2.getBlockLen(), 1616);
    EXPECT_EQ(x2.getLatencySkip(), 1832);
    EXPECT_EQ(x2.getMaxOutLen(512), 1024);

    CSigLowPassKernel* down = CSigLowPassKernelCache::getKernel(0.5, 5.0, 136.45, 0, 1.0);
    CSigBlockConvolver d2(down, 1, 2, true, 0.0);
    EXPECT_EQ(d2.getPrevLen(), 432);
    EXPECT_EQ(d2.getBlockLen(), 1616);
    // The bound rounds up, since five inputs can yield three outputs when decimating by two.
    EXPECT_EQ(d2.getMaxOutLen(5), 3);
}

TEST(ResamplerBlockConvolver, OutputFollowsInputSampleForSample) {
    CSigLowPassKernel* k = CSigLowPassKernelCache::getKernel(0.5, 5.0, 136.45, 0, 2.0);
    CSigBlockConvolver x2(k, 2, 1, true, 0.0);
    // Latency consumed: the first output appears after latencySkip / 2 inputs, then two per input.
    std::vector<double> in(4000, 1.0);
    int32_t produced = 0;
    int32_t firstAt = -1;
    std::vector<double> outBuf(4);
    // Feeding one sample per call makes the index of the first output exact. After input 916, 917
    // samples have made 1834 upsampled ones, two more than the 1832 skipped.
    for (int32_t i = 0; i < 4000; ++i) {
        double* op = outBuf.data();
        const int32_t n = x2.process(in.data() + i, 1, op);
        if (n > 0 && firstAt < 0) firstAt = i;
        produced += n;
    }
    EXPECT_EQ(firstAt, 1832 / 2);
    EXPECT_EQ(produced, 2 * 4000 - 1832);
}

TEST(ResamplerHalfBand, ConstantInputGivesTheStageGain) {
    CSigHBUpsampler up(0, false, true, 136.45, 0.0);
    EXPECT_EQ(up.getCoeffCount(), 9);
    std::vector<double> ones(100, 1.0);
    std::vector<double> out = test::runProcessor(up, ones, 180, {10});
    // The first 18 outputs are the start-up transient, nine inputs' worth at two outputs each.
    for (size_t i = 2 * 9; i < 180; ++i) ASSERT_NEAR(out[i], 1.0, 1e-6) << i;
    // Pins the small pass band ripple, which the looser 1e-6 limit of the loop would let vary.
    EXPECT_NEAR(out[19], 1.0000003, 1e-7);

    CSigHBDownsampler down(0, false, 136.45, 0.0);
    std::vector<double> many(400, 1.0);
    std::vector<double> dout = test::runProcessor(down, many, 150, {9});
    // Unlike the upsampler, this stage doubles a constant input.
    for (size_t i = 9; i < 150; ++i) ASSERT_NEAR(dout[i], 2.0, 1e-6) << i;
    EXPECT_EQ(down.getMaxOutLen(5), 3);
}

TEST(ResamplerHalfBand, OddCallsPairAcrossCalls) {
    std::vector<double> in(600);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05 * double(i)) + 0.001 * double(i % 7);
    CSigHBDownsampler whole(1, false, 136.45, 0.0);
    CSigHBDownsampler odd(1, false, 136.45, 0.0);
    // The odd call sizes often leave a sample without its partner, which must be carried into the
    // next call. The vectors are compared exactly, so splitting the input may not change even the
    // rounding.
    EXPECT_EQ(test::runProcessor(whole, in, 290, {600}), test::runProcessor(odd, in, 290, {3, 1, 5, 11}));
    CSigHBUpsampler upWhole(1, true, true, 136.45, 0.0);
    CSigHBUpsampler upOdd(1, true, true, 136.45, 0.0);
    EXPECT_EQ(test::runProcessor(upWhole, in, 1100, {600}),
              test::runProcessor(upOdd, in, 1100, {3, 1, 5, 11}));
}

TEST(ResamplerFracInterpolator, WholeStepAndInterpolatingBanks) {
    CSigFracInterpolator a(false, 88200, 48000, 136.45, 0.0);
    ASSERT_TRUE(a.isWholeStep());
    // The steps are the two rates divided by their greatest common divisor: 88200 / 600 = 147 and
    // 48000 / 600 = 80.
    EXPECT_EQ(a.getInStep(), 147);
    EXPECT_EQ(a.getOutStep(), 80);
    EXPECT_EQ(a.getFilterLen(), 18);
    EXPECT_EQ(a.getBank()->fracCount + a.getBank()->extraRows, 82);

    CSigFracInterpolator b(false, 88200, 192000, 136.45, 0.0);
    EXPECT_EQ(b.getOutStep(), 320);
    // 512 * 320 / 147 is about 1114.6, so the bound leaves a little headroom above the average
    // output.
    EXPECT_EQ(b.getMaxOutLen(512), 1116);

    // 88200 and 48001 share no factor, so whole stepping would need 48001 phases; a bank of 180
    // fractions is interpolated instead.
    CSigFracInterpolator c(false, 88200, 48001, 136.45, 0.0);
    EXPECT_FALSE(c.isWholeStep());
    EXPECT_EQ(c.getBank()->fracCount, 180);
    EXPECT_EQ(c.getBank()->elementSize, 3);
}

TEST(ResamplerFracInterpolator, FirstOutputIsTheFirstInput) {
    CSigFracInterpolator fi(false, 88200, 48000, 136.45, 0.0);
    std::vector<double> in(64);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3 + 0.01 * double(i);
    std::vector<double> out = test::runProcessor(fi, in, 4, {64});
    // The rising input starts at 0.3, so a leftover delay or an offset of one sample (0.31) would
    // show here.
    EXPECT_NEAR(out[0], in[0], 1e-12);
}

TEST(ResamplerFFTPool, ReleasedObjectIsHandedOutAgain) {
    CSigFFTObject* a = CSigFFTObject::acquire(10);
    CSigFFTObject* b = CSigFFTObject::acquire(10);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->size, 1024);
    EXPECT_EQ(a->norm, 1.0 / 1024);
    CSigFFTObject::release(b);
    // This call takes b out of the pool again, hence the second release below.
    EXPECT_EQ(CSigFFTObject::acquire(10), b);
    CSigFFTObject::release(b);
    CSigFFTObject::release(a);
    // The argument is a power of two exponent, and an oversized request is reported as null, so
    // callers must check the result.
    EXPECT_EQ(CSigFFTObject::acquire(31), nullptr);
}

} // namespace
} // namespace zef
