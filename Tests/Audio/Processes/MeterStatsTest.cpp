// Meter statistics measured against analytic values: levels of sines, the K-weighting against the
// loudness standard's coefficients, release and hold ballistics, and the chunk sizes.
#include "Audio/Processes/CMeterFrameClock.h"
#include "Audio/Processes/CMeterStats.h"
#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel::test {
namespace {

// Drives the level statistics and the frame clock with synthetic signals and compares what they
// return with values worked out by hand. The helper owns the storage that setup receives as raw
// pointers, feeds samples through run and returns level and peak through read. Its state carries
// over from one run to the next, so a test can follow a burst with silence and watch the fall. The
// clock tests need no signal: they pass callbacks that record each segment and each stamp.
struct Meter {
    CMeterStats stats;
    std::vector<double> hold, window;
    double fs;

    Meter(const TMeterSettings& s, double rate, bool diff = false) : fs(rate) {
        stats.difference = diff;
        // Both buffers are sized from the same settings and rate that setup gets. They start at
        // -1.0, so no test rests on zeroed storage.
        hold.assign(size_t(CMeterStats::holdSlots(s.peakTime, fs)), -1.0);
        // At least one element, so data() points at real storage even for a window length of 0.
        window.assign(size_t(std::max(1, CMeterStats::windowLength(s, fs))), -1.0);
        stats.setup(s, fs, hold.data(), window.data());
    }
    // Feeds in blocks of 512, the reference being x itself unless given.
    void run(const std::vector<double>& x, const std::vector<double>* r = nullptr) {
        for (size_t i = 0; i < x.size(); i += 512) {
            // The last block may be short: 48000 samples make 93 blocks of 512 and one of 384.
            const int32_t n = int32_t(std::min<size_t>(512, x.size() - i));
            // The same offset goes into both signals, so a reference must be at least as long as
            // x.
            stats.measure(x.data() + i, (r ? r->data() : x.data()) + i, n);
        }
    }
    std::pair<double, double> read() const {
        double l, p;
        stats.readLevels(&l, &p);
        return {l, p};
    }
};

TEST(MeterStats, SineLevelsAndSilence) {
    for (double fs : {44100.0, 48000.0})
        for (double a : {1.0, 0.1, 0.001}) {
            SCOPED_TRACE(testing::Message() << "rate " << fs << " Hz, amplitude " << a);
            TMeterSettings s;
            s.averageTime = 1.0;
            Meter m(s, fs);
            // Eight averaging times let the level settle. 997 is prime and does not divide the
            // rate, so the samples fall on many phases and come close to the crest.
            m.run(sineWave(size_t(8 * fs), 2 * kPi * 997 / fs, a));
            auto [level, peak] = m.read();
            EXPECT_NEAR(level / (a / std::sqrt(2.0)), 1.0, 1e-3);
            EXPECT_NEAR(peak / a, 1.0, 1e-3);
        }
    TMeterSettings s;
    Meter m(s, 48000);
    m.run(std::vector<double>(48000, 0.0));
    EXPECT_EQ(m.read(), std::make_pair(0.0, 0.0));
    // No samples come between the two reads, so the flag acts on the reading alone: a level of 0
    // turns into infinity.
    m.stats.inverted = 1;
    EXPECT_EQ(m.read().first, std::numeric_limits<double>::infinity());
}

TEST(MeterStats, DifferenceOfIdenticalSignalsIsOne) {
    for (bool bias : {false, true}) {
        TMeterSettings s;
        s.averageTime = 3.0;
        s.useBias = bias;
        Meter m(s, 48000, true);
        // Two seconds, less than the averaging time of 3 s: the ratio must be 1 even before the
        // averages settle.
        m.run(sineWave(96000, 2 * kPi * 440 / 48000, 0.3));
        auto [level, peak] = m.read();
        EXPECT_NEAR(level, 1.0, 1e-9) << bias;
        EXPECT_NEAR(peak, 1.0, 1e-9) << bias;
    }
}

TEST(MeterStats, DifferenceWithBiasStaysFiniteOnASilentReference) {
    TMeterSettings s;
    s.useBias = true;
    s.biasTime = 0.01;
    s.averageTime = 0.001;
    Meter m(s, 48000, true);
    // The step of 0.1 is in radians per sample. Ten seconds are 1000 bias times, long enough for a
    // decaying remainder to show its effect on the division.
    const std::vector<double> x = sineWave(480000, 0.1, 1.0), r(480000, 0.0);
    m.run(x, &r);
    auto [level, peak] = m.read();
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_TRUE(std::isfinite(peak));
}

TEST(MeterStats, KWeightingAt48kMatchesTheStandard) {
    double shelf[5], hp[5];
    CMeterStats::kWeighting(48000, shelf, hp);
    EXPECT_NEAR(shelf[0], 1.53512485958697, 3e-4);
    EXPECT_NEAR(shelf[1], -2.69169618940638, 3e-4);
    EXPECT_NEAR(shelf[2], 1.19839281085285, 3e-4);
    // The feedback coefficients are stored with the opposite sign to the standard's, hence the
    // negation.
    EXPECT_NEAR(-shelf[3], -1.69065929318241, 3e-4);
    EXPECT_NEAR(-shelf[4], 0.73248077421585, 3e-4);
    // The high-pass poles lie near the unit circle (radius about 0.995), where a small coefficient
    // error shifts the corner noticeably; the tolerance is tighter than the shelf's.
    EXPECT_NEAR(-hp[3], -1.99004745483398, 1e-6);
    EXPECT_NEAR(-hp[4], 0.99007225036621, 1e-6);
    // The high-pass numerator is normalised (0.9950 where the standard has 1); the reading's factor
    // absorbs it: a full-scale 1 kHz sine reads its RMS.
    TMeterSettings s;
    s.useLoudness = true;
    s.averageTime = 0.4;
    Meter m(s, 48000);
    m.run(sineWave(48000 * 3, 2 * kPi * 1000 / 48000, 1.0));
    auto [level, peak] = m.read();
    EXPECT_NEAR(amplitudeDb(level / std::sqrt(0.5)), 0.0, 0.05);
    EXPECT_NEAR(peak, 1.0, 1e-3);
}

TEST(MeterStats, ReleaseFallsTwentyDecibelsInItsTime) {
    // Without averaging the release alone shapes the fall: the corner 1 / (1.362 t) gives
    // exp(-2 pi / 1.362) of the power after t seconds, about -20 dB.
    for (double t : {0.1, 0.5}) {
        TMeterSettings s;
        s.averageTime = 0.0;
        s.releaseTime = t;
        Meter m(s, 48000);
        m.run(std::vector<double>(4800, 1.0));
        // Reached exactly after 0.1 s even with a release of 0.5 s, so the release does not slow
        // the rise.
        EXPECT_EQ(m.read().first, 1.0);
        m.run(std::vector<double>(size_t(t * 48000), 0.0));
        // 2 pi / 1.362 is 4.613 and exp(-4.613) is 0.0099, or -20.0 dB as a power.
        EXPECT_NEAR(m.stats.R / std::exp(-2 * kPi / CMeterStats::kTimeCorner), 1.0, 0.02) << t;
    }
}

TEST(MeterStats, PeakHoldsForItsTimeThenFollows) {
    TMeterSettings s;
    s.averageTime = 0.0;
    s.peakTime = 0.5; // 20 chunks of 25 ms at 48 kHz
    Meter m(s, 48000);
    EXPECT_EQ(m.stats.chunk, 1200);
    EXPECT_EQ(m.stats.slots, 20);
    std::vector<double> burst(1200, 0.0);
    burst[600] = 0.8;
    m.run(burst);
    // The burst's chunk and 18 silent ones make 19, still within the 20 slots.
    m.run(std::vector<double>(1200 * 18, 0.0));
    EXPECT_NEAR(m.read().second, 0.8, 1e-12);
    // Now 22 chunks have passed, so the burst has left the slots and the peak is exactly 0.
    m.run(std::vector<double>(1200 * 3, 0.0));
    EXPECT_EQ(m.read().second, 0.0);
}

TEST(MeterStats, ChunkAndSlotCounts) {
    EXPECT_EQ(CMeterStats::chunkLength(48000), 1200);
    EXPECT_EQ(CMeterStats::holdSlots(1.0, 48000), 40);
    // 10 ms is shorter than one 25 ms chunk, but one slot remains the minimum.
    EXPECT_EQ(CMeterStats::holdSlots(0.01, 48000), 1);
    EXPECT_EQ(CMeterStats::chunkLength(44100), 1103);
    // 50 microseconds are 2.4 samples, so short that the coefficient is exactly 1.
    EXPECT_EQ(CMeterStats::timeCoefficient(0.00005, 48000, true), 1.0);
}

} // namespace
} // namespace qel::test

namespace qel::test {
namespace {

TEST(MeterFrameClock, FrameLengths) {
    EXPECT_EQ(CMeterFrameClock::frameLength(44100, 40), 1104); // 1102.5 -> 1103 -> even
    EXPECT_EQ(CMeterFrameClock::frameLength(48000, 6), 8000);
    // 48000 / 2000 would be 24, so the length is raised to 32.
    EXPECT_EQ(CMeterFrameClock::frameLength(48000, 2000), 32);
    EXPECT_EQ(CMeterFrameClock::frameLength(48000, 0), 1600); // no rate: the fallback
}

TEST(MeterFrameClock, BlocksSplitAtFrameEndsAndStampTheMiddle) {
    CMeterFrameClock clock;
    clock.restart(48000, 1500, 1.0); // frames of 32
    std::vector<std::pair<int, int>> segments;
    std::vector<double> stamps;
    auto measure = [&](int32_t offset, int32_t count) { segments.emplace_back(offset, count); };
    auto emit = [&](double stamp) { stamps.push_back(stamp); };
    auto rate = [] { return 1500.0; };
    clock.run(20, true, measure, emit, rate); // shorter than a frame: nothing sent
    EXPECT_TRUE(stamps.empty());
    clock.run(60, true, measure, emit, rate); // over two frame ends
    ASSERT_EQ(stamps.size(), 2u);
    // The stamp is the start time plus half a frame, 16 of 32 samples.
    EXPECT_NEAR(stamps[0], 1.0 + 16.0 / 48000, 1e-12);
    EXPECT_NEAR(stamps[1] - stamps[0], 32.0 / 48000, 1e-12);
    // Offsets count from the start of each block. The second block finishes the open frame with 12
    // samples, holds a whole one of 32 and starts another with 16.
    const std::vector<std::pair<int, int>> expected{{0, 20}, {0, 12}, {12, 32}, {44, 16}};
    EXPECT_EQ(segments, expected);
    EXPECT_EQ(clock.left, 16);

    // A rate that follows the interface takes effect at the next frame end.
    stamps.clear();
    clock.run(16, false, measure, emit, [] { return 750.0; });
    // The 16 samples complete the old frame of 32; only then does 48000 / 750 = 64 apply, with the
    // whole new frame still left.
    EXPECT_EQ(clock.length, 64);
    EXPECT_EQ(clock.left, 64);
}

} // namespace
} // namespace qel::test
