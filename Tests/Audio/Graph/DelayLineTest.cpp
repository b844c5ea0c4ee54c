// The block-ring delay line: ring sizes, delay changes with cross-fades and pending values, the four
// block routines, lazily filled blocks and call splits.
#include "Audio/CSigModDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using qel::CSigModDelay;
using qel::CSigModDelayBase;

// A signal whose samples all differ, so every delayed read is recognisable.
double signal(int64_t i) {
    return i < 0 ? 0.0 : 1.0 + double(i % 9973) * 1e-3;
}

class DelayLine : public ::testing::Test {
protected:
    void TearDown() override {
        line.reset();
        pool.freeBuffers();
    }
    // Runs n samples of the signal from position `at` through the line and returns the output.
    std::vector<double> run(int64_t& at, int32_t n) {
        std::vector<double> buffer(size_t(n) + 1);
        for (int32_t i = 0; i < n; ++i) buffer[size_t(i)] = signal(at + i);
        line.run(buffer.data(), buffer.data(), n);
        at += n;
        buffer.pop_back();
        return buffer;
    }
    qel::CAudioBufferPool pool;
    CSigModDelay line;
};

TEST_F(DelayLine, RingCoversTheDelayWithMargin) {
    struct TCase {
        uint32_t delay;
        int32_t blocks;
    };
    for (const TCase& c : {TCase{100, 1}, TCase{2000, 3}, TCase{769, 2}, TCase{768, 1}}) {
        line.init(&pool, 1024, 720, 0, 720);
        line.setDelay(&line.tap, c.delay, 0.5);
        EXPECT_EQ(line.blockCount(), c.blocks) << c.delay;
        EXPECT_EQ(line.ringLength, uint32_t(1024 * c.blocks));
    }
}

TEST_F(DelayLine, FreshLineTakesItsDelayAtOnce) {
    line.init(&pool, 1024, 720, 0, 720);
    line.setDelay(&line.tap, 100, 0.5);
    EXPECT_FALSE(line.tap.fading);
    int64_t at = 0;
    const std::vector<double> y = run(at, 512);
    for (int32_t i = 0; i < 512; ++i) ASSERT_EQ(y[size_t(i)], signal(i - 100)) << i;
    // After a reset the line is fresh again.
    line.reset();
    line.setDelay(&line.tap, 40, 0.5);
    EXPECT_FALSE(line.tap.fading);
}

TEST_F(DelayLine, ChangesDuringAFadeBecomePendingOrCancel) {
    line.init(&pool, 1024, 720, 0, 720);
    line.setDelay(&line.tap, 64, 0.5);
    int64_t at = 0;
    run(at, 256);
    line.setDelay(&line.tap, 32, 0.5);
    EXPECT_TRUE(line.tap.fading);
    EXPECT_EQ(line.tap.oldDelay, 64);
    EXPECT_EQ(line.tap.delay, 32);
    EXPECT_EQ(line.tap.fadeRemaining, 720);
    line.setDelay(&line.tap, 16, 0.5);
    EXPECT_EQ(line.tap.pendingDelay, 16);
    EXPECT_EQ(line.tap.delay, 32);
    line.setDelay(&line.tap, 32, 0.5);
    EXPECT_EQ(line.tap.pendingDelay, -1);
    run(at, 720);
    EXPECT_FALSE(line.tap.fading);
    EXPECT_EQ(line.blockRoutine, &CSigModDelayBase::runPlain);
}

TEST_F(DelayLine, FadeWeighsTheOldDelayAlongARaisedCosine) {
    line.init(&pool, 64, 4, 0, 16);
    line.setDelay(&line.tap, 8, 0.5);
    int64_t at = 0;
    run(at, 100);
    line.setDelay(&line.tap, 3, 0.5);
    const std::vector<double> y = run(at, 6);
    const double weights[] = {1.0, 0.8535533905932737, 0.5, 0.14644660940672624};
    for (int k = 0; k < 4; ++k) {
        const int64_t i = 100 + k;
        EXPECT_NEAR(y[size_t(k)], weights[k] * signal(i - 8) + (1 - weights[k]) * signal(i - 3), 1e-12) << k;
    }
    EXPECT_EQ(y[4], signal(104 - 3));
    EXPECT_EQ(y[5], signal(105 - 3));
}

TEST_F(DelayLine, PendingDelayStartsTheNextFadeWithoutAGap) {
    line.init(&pool, 64, 4, 0, 16);
    line.setDelay(&line.tap, 8, 0.5);
    int64_t at = 0;
    run(at, 100);
    line.setDelay(&line.tap, 3, 0.5);
    line.setDelay(&line.tap, 12, 0.5);
    const std::vector<double> y = run(at, 9);
    for (int k = 0; k < 8; ++k) {
        const int64_t i = 100 + k;
        const double w = (1 + std::cos(std::numbers::pi * (k % 4) / 4)) / 2;
        const double expected = k < 4 ? w * signal(i - 8) + (1 - w) * signal(i - 3)
                                      : w * signal(i - 3) + (1 - w) * signal(i - 12);
        EXPECT_NEAR(y[size_t(k)], expected, 1e-12) << k;
    }
    EXPECT_EQ(y[8], signal(108 - 12));
}

// A change across ring sizes keeps the history: both sides of the fade read the true signal while the
// ring grows (100 -> 2000) and shrinks again (2000 -> 100).
TEST_F(DelayLine, ResizingKeepsTheHistoryBehindTheWritePosition) {
    for (int warmUp : {3330, 3900, 4700}) {
        line.init(&pool, 1024, 720, 0, 720);
        line.setDelay(&line.tap, 100, 0.5);
        int64_t at = 0;
        run(at, warmUp);
        for (auto [from, to] : {std::pair{100, 2000}, std::pair{2000, 100}, std::pair{100, 1500}}) {
            // Samples older than the ring before the change were never kept: they read the fill value.
            const int64_t kept = at - int64_t(line.ringLength);
            line.setDelay(&line.tap, uint32_t(to), 0.5);
            const int64_t start = at;
            std::vector<double> y;
            for (int b = 0; b < 8; ++b) {
                const std::vector<double> part = run(at, 333);
                y.insert(y.end(), part.begin(), part.end());
            }
            for (size_t k = 0; k < y.size(); ++k) {
                const int64_t i = start + int64_t(k);
                const double w = k < 720 ? (1 + std::cos(std::numbers::pi * double(k) / 720)) / 2 : 0.0;
                const double later = i - to >= kept ? signal(i - to) : 0.0;
                ASSERT_NEAR(y[k], w * signal(i - from) + (1 - w) * later, 1e-9)
                    << warmUp << ": " << from << "->" << to << " at " << k;
            }
        }
        EXPECT_EQ(line.blockCount(), 2);
    }
}

TEST_F(DelayLine, UnwrittenRingReadsTheFillValue) {
    struct TCase {
        uint8_t fromFirst;
        double expected; // what the first `delay` outputs read
    };
    for (const TCase& c : {TCase{0, 0.25}, TCase{1, signal(0)}}) {
        line.init(&pool, 256, 64, c.fromFirst, 100);
        line.fillValue = 0.25;
        line.setDelay(&line.tap, 300, 0.5);
        int64_t at = 0;
        const std::vector<double> y = run(at, 400);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(y[size_t(i)], c.expected) << int(c.fromFirst) << " " << i;
        for (int i = 300; i < 400; ++i) ASSERT_EQ(y[size_t(i)], signal(i - 300)) << i;
    }
}

TEST_F(DelayLine, DelayZeroPassesInEveryRoutine) {
    const CSigModDelayBase::TBlockRoutine routines[] = {
        &CSigModDelayBase::runPlain, &CSigModDelayBase::runFading, &CSigModDelayBase::runTwoTaps,
        &CSigModDelayBase::runTwoTapsFading};
    for (auto routine : routines) {
        line.init(&pool, 128, 32, 0, 64);
        line.hasSecondTap = 1; // the feedback tap reads only the zero-filled past here
        line.setDelay(&line.tap2, 900, 0.5);
        std::vector<double> x(700), y(700);
        for (size_t i = 0; i < x.size(); ++i) x[i] = signal(int64_t(i));
        (line.*routine)(x.data(), y.data(), int32_t(x.size()));
        EXPECT_EQ(y, x);
    }
}

TEST_F(DelayLine, SecondTapFeedsTheRingBack) {
    line.init(&pool, 128, 32, 0, 64);
    line.hasSecondTap = 1;
    line.setDelay(&line.tap2, 300, 0.5);
    line.chooseRoutine();
    EXPECT_EQ(line.blockRoutine, &CSigModDelayBase::runTwoTaps);
    std::vector<double> x(1000, 0.0);
    x[0] = 1.0;
    line.run(x.data(), x.data(), int32_t(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = i == 0 ? 1.0 : i == 300 ? 0.5 : i == 600 ? 0.25 : i == 900 ? 0.125 : 0.0;
        ASSERT_EQ(x[i], expected) << i;
    }
}

// One long call and the same samples in random pieces give the same output, through fades (with a
// pending value), ring resizes and both taps fading together.
TEST_F(DelayLine, CallSplitsDoNotChangeTheOutput) {
    for (uint8_t twoTaps : {0, 1}) {
        std::vector<double> outputs[2];
        std::mt19937 random(7 + twoTaps);
        for (int variant = 0; variant < 2; ++variant) {
            line.init(&pool, 128, 50, 0, 40);
            line.hasSecondTap = twoTaps;
            line.setDelay(&line.tap, 70, 0.5);
            if (twoTaps) line.setDelay(&line.tap2, 90, 0.3);
            line.chooseRoutine();
            std::vector<double> x(3000);
            for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01 * double(i)) + signal(int64_t(i));
            const int32_t changes[] = {400, 1000, 1010, 1900};
            int32_t pos = 0;
            for (int c = 0; c <= 4; ++c) {
                const int32_t end = c < 4 ? changes[c] : int32_t(x.size());
                while (pos < end) {
                    const int32_t n =
                        variant == 0 ? end - pos : std::min(end - pos, int32_t(random() % 97) + 1);
                    line.run(x.data() + pos, x.data() + pos, n);
                    pos += n;
                }
                if (c == 4) break;
                const uint32_t delays[] = {400, 20, 333, 5};
                line.setDelay(&line.tap, delays[c], 0.5);
                if (twoTaps) line.setDelay(&line.tap2, delays[3 - c] + 60, 0.2 + 0.1 * c);
            }
            outputs[variant] = x;
        }
        EXPECT_EQ(outputs[0], outputs[1]) << "two taps " << int(twoTaps);
    }
}

} // namespace
