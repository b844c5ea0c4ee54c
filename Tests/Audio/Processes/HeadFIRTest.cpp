#include "Audio/Processes/HeadFIR.h"

#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qel::test;

// Each kernel (the portable loop, and the vector one where the processor has it) against the direct
// convolution, for tap counts around the vector widths and the head's lengths; and every shorter run, at
// any start in the line, gives bit for bit the samples of one long run (the engine's output must not
// depend on how its input is split into calls).
TEST(HeadFIR, MatchesDirectConvolutionForAnyRun) {
    struct TKernel {
        const char* name;
        qel::THeadFIR fir;
    };
    std::vector<TKernel> kernels = {{"portable", &qel::headFIRPortable}};
    if (qel::THeadFIR vector = qel::headFIRVector())
        kernels.push_back({"vector", vector});
    else
        GTEST_LOG_(INFO) << "no AVX2/FMA on this processor: the vector kernel is not tested";
    ASSERT_TRUE(qel::headFIR() == kernels.back().fir);

    constexpr int32_t kLong = 200;
    for (const TKernel& kernel : kernels) {
        for (int32_t count : {1, 2, 3, 5, 33, 40, 41, 79, 80}) {
            SCOPED_TRACE(::testing::Message() << kernel.name << ", " << count << " taps");
            const std::vector<double> taps = randomSignal(size_t(count), uint32_t(count));
            const std::vector<double> line = randomSignal(size_t(count - 1 + kLong), 50 + uint32_t(count));
            std::vector<double> full(kLong);
            kernel.fir(taps.data(), count, line.data(), full.data(), kLong);
            for (int32_t t = 0; t < kLong; ++t)
                ASSERT_NEAR(full[size_t(t)], directConvolution(taps, 1.0, line, count - 1 + t), 1e-12) << t;
            for (int32_t n = 1; n <= 70; ++n) {
                const int32_t start = (n * 37) % (kLong - n + 1);
                std::vector<double> y(static_cast<size_t>(n));
                kernel.fir(taps.data(), count, line.data() + start, y.data(), n);
                for (int32_t t = 0; t < n; ++t)
                    ASSERT_EQ(y[size_t(t)], full[size_t(start + t)]) << n << " " << t;
            }
        }
    }
}

} // namespace
