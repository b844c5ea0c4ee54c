/*
 * Streams random signals through a block-based convolver and compares the output with convolution
 * computed directly in the time domain. A test builds a plan from a kernel, checks its latency or
 * block layout, then feeds input in calls of random length. Blocks are destroyed before the same
 * object is built again, and a second signal on one plan needs a reset first, because history
 * carries over between calls.
 */
#include "Audio/Processes/FFTConvolver.h"

#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qel::TFFTConvolver;
using namespace qel::test;

class FFTConvolver : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs even when an ASSERT leaves a test early, and again after tests that already
        // destroyed their blocks. The blocks go first because they were built on the pool.
        conv.destroyBlocks();
        pool.freeBuffers();
    }
    std::vector<double> run(const std::vector<double>& x, uint32_t seed, int32_t maxCall = 700) {
        return runInRandomCalls(
            x, seed, maxCall, [this](const double* in, double* out, int32_t n) { conv.process(in, out, n); });
    }
    // Declared before conv, so it is destroyed after it.
    qel::CAudioBufferPool pool;
    TFFTConvolver conv;
};

// Random kernels and minimum block sizes against the direct convolution of the input extended into the past
// by its first sample, delayed by the first block size.
TEST_F(FFTConvolver, MatchesDirectConvolutionWithConstantPast) {
    struct TCase {
        int32_t length;
        int32_t minBlock;
    };
    const TCase cases[] = {{1, 64},    {15, 16},    {64, 64},    {65, 64},     {100, 32},    {1000, 16},
                           {4097, 64}, {5000, 128}, {20000, 64}, {65537, 512}, {100000, 32}, {3000, 16384}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(testing::Message() << "kernel length " << cases[c].length);
        const std::vector<double> h = randomImpulse(size_t(cases[c].length), 30 + uint32_t(c));
        conv.build(&pool, cases[c].minBlock, h.data(), cases[c].length);
        // Doubling from 16 gives the smallest power of two that holds minBlock: 100 would give
        // 128. The minimums in the table are already such powers, so here first equals minBlock.
        int32_t first = 16;
        while (first < cases[c].minBlock) first *= 2;
        ASSERT_EQ(conv.latency(), first);
        const std::vector<double> x =
            randomSignal(size_t(cases[c].length + 3 * first + 5000), 40 + uint32_t(c));
        const std::vector<double> y = run(x, 50 + uint32_t(c));
        // For t below first the requested index is negative, for example 3 - 16 = -13, and x[0]
        // stands in for that past.
        expectMatches(
            y, checkPositions(x.size(), h.size(), 60 + uint32_t(c)),
            [&](size_t t) { return directConvolution(h, 1.0, x, int64_t(t) - first, x[0]); }, 1e-11);
        conv.destroyBlocks();
    }
}

TEST_F(FFTConvolver, SingleTapAndSinglePartitionPlans) {
    const double tap = 0.75;
    conv.build(&pool, 64, &tap, 1);
    ASSERT_EQ(conv.blocks.size(), 1);
    EXPECT_EQ(conv.blocks[0]->blockSize, 64);
    EXPECT_EQ(conv.blocks[0]->parts.length(), 1);
    const std::vector<double> x = randomSignal(300, 1);
    const std::vector<double> y = run(x, 2);
    for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(y[t], tap * (t < 64 ? x[0] : x[t - 64]), 1e-15) << t;
    conv.destroyBlocks();

    const std::vector<double> h = randomImpulse(120, 3);
    // 120 taps fit into one block of 128, so a single partition must do.
    conv.build(&pool, 128, h.data(), int32_t(h.size()));
    ASSERT_EQ(conv.blocks.size(), 1);
    EXPECT_EQ(conv.blocks[0]->parts.length(), 1);
    conv.destroyBlocks();

    conv.build(&pool, 64, nullptr, 0);
    EXPECT_EQ(conv.blocks.size(), 0);
}

// After a reset a constant input gives the steady-state output from the first sample on, and any split of the
// input gives the same output.
TEST_F(FFTConvolver, ResetContinuesTheFirstSampleAndSplitsAgree) {
    const std::vector<double> h = randomImpulse(30000, 4);
    double sum = 0.0;
    for (double v : h) sum += v;
    conv.build(&pool, 32, h.data(), int32_t(h.size()));
    ASSERT_GT(conv.blocks.size(), 1);
    const std::vector<double> constant(40000, 0.3);
    const std::vector<double> y = run(constant, 5);
    for (size_t t = 0; t < y.size(); ++t) ASSERT_NEAR(y[t], 0.3 * sum, 1e-11) << t;

    const std::vector<double> x = randomSignal(40000, 6);
    // Without this the next run would start from the history of the constant signal, and the one
    // after from the tail of x.
    conv.reset();
    // With maxCall 1 the calls are single samples, apart from the roughly one in ten that
    // runInRandomCalls makes 17 long.
    const std::vector<double> y1 = run(x, 7, 1);
    conv.reset();
    const std::vector<double> y2 = run(x, 8, 3000);
    ASSERT_EQ(y1, y2);
}

} // namespace
