#include "Audio/Processes/ConvolutionKernels.h"

#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

namespace {

using namespace qel::test;

struct TKernelSet {
    const char* name;
    const qel::TConvolutionKernels* kernels;
};

// The portable loops, and the vector kernels where the processor has them (the engine runs the last).
std::vector<TKernelSet> kernelSets() {
    std::vector<TKernelSet> sets = {{"portable", &qel::portableConvolutionKernels()}};
    if (const qel::TConvolutionKernels* vector = qel::vectorConvolutionKernels())
        sets.push_back({"vector", vector});
    else
        GTEST_LOG_(INFO) << "no AVX2/FMA on this processor: the vector kernels are not tested";
    return sets;
}

TEST(ConvolutionKernels, TheEngineRunsTheFastestSet) {
    EXPECT_EQ(&qel::convolutionKernels(), kernelSets().back().kernels);
}

// The head FIR against the direct convolution, for tap counts around the vector widths and the head's
// lengths; and every shorter run, at any start in the line, gives bit for bit the samples of one long run.
TEST(ConvolutionKernels, HeadFIRMatchesDirectConvolutionForAnyRun) {
    constexpr int32_t kLong = 200;
    for (const TKernelSet& set : kernelSets()) {
        const qel::THeadFIR fir = set.kernels->headFIR;
        for (int32_t count : {1, 2, 3, 5, 33, 40, 41, 79, 80}) {
            SCOPED_TRACE(::testing::Message() << set.name << ", " << count << " taps");
            const std::vector<double> taps = randomSignal(size_t(count), uint32_t(count));
            const std::vector<double> line = randomSignal(size_t(count - 1 + kLong), 50 + uint32_t(count));
            std::vector<double> full(kLong);
            fir(taps.data(), count, line.data(), full.data(), kLong);
            for (int32_t t = 0; t < kLong; ++t)
                ASSERT_NEAR(full[size_t(t)], directConvolution(taps, 1.0, line, count - 1 + t), 1e-12) << t;
            for (int32_t n = 1; n <= 70; ++n) {
                const int32_t start = (n * 37) % (kLong - n + 1);
                std::vector<double> y(static_cast<size_t>(n));
                fir(taps.data(), count, line.data() + start, y.data(), n);
                for (int32_t t = 0; t < n; ++t)
                    ASSERT_EQ(y[size_t(t)], full[size_t(start + t)]) << n << " " << t;
            }
        }
    }
}

// Spectral products over a list of partitions, the last accumulator fresh (stale content, mark 0) and the
// others holding earlier sums: the whole spectrum in one range against complex arithmetic, and the same in
// random ranges gives bit for bit the same accumulators.
TEST(ConvolutionKernels, AccumulateBinsMatchesComplexProductsForAnyRanges) {
    for (const TKernelSet& set : kernelSets()) {
        for (int32_t blockSize : {16, 64, 1024}) {
            SCOPED_TRACE(::testing::Message() << set.name << ", B = " << blockSize);
            constexpr int32_t kParts = 5;
            const int32_t n = 2 * blockSize, bins = blockSize + 1;
            const std::vector<double> x = randomSignal(size_t(n), 1);
            std::vector<std::vector<double>> h, start;
            for (int32_t j = 0; j < kParts; ++j) {
                h.push_back(randomSignal(size_t(n), 10 + uint32_t(j)));
                start.push_back(randomSignal(size_t(n), 20 + uint32_t(j)));
            }
            struct TLists {
                std::vector<std::vector<double>> acc;
                std::vector<qel::TSpectrumNode> partNodes, accNodes;
            };
            // Node lists over h and a fresh copy of the starting accumulators.
            auto makeLists = [&](TLists& l) {
                l.acc = start;
                l.partNodes.resize(kParts);
                l.accNodes.resize(kParts);
                for (int32_t j = 0; j < kParts; ++j) {
                    const bool last = j + 1 == kParts;
                    l.partNodes[size_t(j)] = {j + 1 < kParts ? &l.partNodes[size_t(j) + 1] : nullptr, 0,
                                              h[size_t(j)].data()};
                    l.accNodes[size_t(j)] = {last ? nullptr : &l.accNodes[size_t(j) + 1], last ? 0 : bins,
                                             l.acc[size_t(j)].data()};
                }
            };
            TLists whole, pieces;
            makeLists(whole);
            makeLists(pieces);
            const qel::TAccumulateBins accumulate = set.kernels->accumulateBins;
            accumulate(x.data(), &whole.partNodes[0], &whole.accNodes[0], 0, bins, blockSize, 1);
            std::mt19937 rng(static_cast<uint32_t>(blockSize));
            for (int32_t first = 0; first < bins;) {
                const int32_t target =
                    std::min(bins, first + std::uniform_int_distribution<int32_t>(1, 9)(rng));
                accumulate(x.data(), &pieces.partNodes[0], &pieces.accNodes[0], first, target, blockSize, 1);
                first = target;
            }
            for (int32_t j = 0; j < kParts; ++j) {
                const bool fresh = j + 1 == kParts;
                const std::vector<double>& a = whole.acc[size_t(j)];
                const std::vector<double>& s = start[size_t(j)];
                const std::vector<double>& p = h[size_t(j)];
                EXPECT_EQ(whole.accNodes[size_t(j)].mark, bins);
                EXPECT_NEAR(a[0], (fresh ? 0.0 : s[0]) + p[0] * x[0], 1e-14);
                EXPECT_NEAR(a[1], (fresh ? 0.0 : s[1]) + p[1] * x[1], 1e-14);
                for (int32_t k = 1; k < blockSize; ++k) {
                    const std::complex<double> expected =
                        (fresh ? 0.0 : std::complex<double>(s[size_t(2 * k)], s[size_t(2 * k + 1)])) +
                        std::complex<double>(p[size_t(2 * k)], p[size_t(2 * k + 1)]) *
                            std::complex<double>(x[size_t(2 * k)], x[size_t(2 * k + 1)]);
                    ASSERT_NEAR(a[size_t(2 * k)], expected.real(), 1e-14) << j << " " << k;
                    ASSERT_NEAR(a[size_t(2 * k + 1)], expected.imag(), 1e-14) << j << " " << k;
                }
                ASSERT_EQ(pieces.acc[size_t(j)], a) << j;
            }
        }
    }
}

} // namespace
