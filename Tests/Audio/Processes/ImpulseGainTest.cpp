/*
 * Checks the gain that levels a set of impulse channels, and the noise generator beside it. The
 * gain tests share a fixture that holds one FFT object per test and turns the linear estimate into
 * decibels, so expectations read as level differences. The noise test compares two generator
 * states and the distribution of their samples.
 */
#include "Audio/Processes/ImpulseGain.h"

#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using qel::TImpulseChannel;
using qel::test::amplitudeDb;
using qel::test::powerDb;

class ImpulseGain : public ::testing::Test {
protected:
    void SetUp() override { fft = qel::acquireFFTObject(13); }
    void TearDown() override { qel::releaseFFTObject(fft); }
    double gainDb(const std::vector<std::vector<double>>& channels, double fs = 48000.0) {
        std::vector<TImpulseChannel> list;
        // The list only points into the vectors of `channels`, which must outlive the estimate.
        for (const auto& c : channels) list.push_back({int32_t(c.size()), c.data()});
        return amplitudeDb(qel::estimateImpulseGain(fft, list.data(), int32_t(list.size()), fs));
    }
    qel::TFFTObject* fft = nullptr;
};

TEST_F(ImpulseGain, LevelsOfSimpleImpulses) {
    const std::vector<double> silent(100, 0.0);
    struct TCase {
        const char* name;
        std::vector<std::vector<double>> channels;
        double expectedDb;
    };
    // Gain is the inverse of level, held within 30 dB either way: 0.01 would need +40 dB and gets
    // 30. Channels of 1.0 and 0.5 have power ratios 1 and 4, averaging 2.5.
    const TCase cases[] = {
        {"unit", {{1.0}}, 0.0},
        {"two units", {{1.0}, {0.0, 0.0, 1.0}}, 0.0},
        {"half", {{0.5}}, amplitudeDb(2.0)},
        {"hundredth, limited", {{0.01}}, 30.0},
        {"silent, limited", {silent}, 30.0},
        {"loud, limited", {{100.0}}, -30.0},
        {"mean of power ratios", {{1.0}, {0.5}}, powerDb((1.0 + 4.0) / 2.0)},
    };
    for (const TCase& c : cases) EXPECT_NEAR(gainDb(c.channels), c.expectedDb, 1e-9) << c.name;
    EXPECT_NEAR(std::pow(10.0, gainDb({{1.0}}) / 20.0), 1.0, 1e-12);
    EXPECT_NEAR(qel::estimateImpulseGain(fft, nullptr, 0, 48000.0), 1.0, 0.0);
}

TEST_F(ImpulseGain, DependsOnTheImpulseModulo4096AndOnTheRate) {
    std::vector<double> h(3000);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = 0.02 * std::exp(-double(i) / 300.0) * std::cos(0.05 * double(i));
    const double base = gainDb({h});
    std::vector<double> padded = h;
    // At 6000 samples the tail passes 4096 and folds onto the start, adding only zeros.
    padded.resize(2 * h.size(), 0.0);
    EXPECT_DOUBLE_EQ(gainDb({padded}), base);
    // The second copy starts at 4096, so it folds exactly onto the first and sums to twice `h`.
    std::vector<double> repeated(4096 + h.size(), 0.0);
    std::copy(h.begin(), h.end(), repeated.begin());
    std::copy(h.begin(), h.end(), repeated.begin() + 4096);
    std::vector<double> doubled = h;
    for (double& v : doubled) v *= 2.0;
    EXPECT_NEAR(gainDb({repeated}), gainDb({doubled}), 1e-9);
    EXPECT_NEAR(gainDb({doubled}), base - amplitudeDb(2.0), 1e-9);
    EXPECT_GT(std::abs(gainDb({h}, 44100.0) - gainDb({h}, 96000.0)), 0.01);
}

TEST_F(ImpulseGain, NoiseIsReproducibleAndTriangular) {
    qel::TRanmarState a, b;
    a.init();
    b.init();
    double sum = 0.0, minV = 1.0, maxV = -1.0;
    const int count = 100000;
    int central = 0;
    for (int i = 0; i < count; ++i) {
        const double v = qel::nextNoiseSample(a);
        // One draw from each state per pass keeps both sequences in step.
        ASSERT_EQ(v, qel::nextNoiseSample(b));
        sum += v;
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
        if (std::abs(v) < 0.5) ++central;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_GE(minV, -1.0);
    EXPECT_LE(maxV, 1.0 + 1e-7);
    // A uniform spread over the same range would give 0.5 here.
    EXPECT_NEAR(double(central) / count, 0.75, 0.01); // triangular: 3/4 of the mass within +-1/2
}

} // namespace
