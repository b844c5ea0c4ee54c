// Resamplers built, run and destroyed on several threads at once share the process-wide caches.
#include "ResamplerTestUtil.h"
#include "resampler/SigResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace zef {
namespace {

// Expected results are computed on one thread first, then eight threads repeat the conversions and
// must match them bit for bit.
TEST(ResamplerThreads, ConcurrentResamplersGiveTheSingleThreadResult) {
    const double dst[] = {48000, 96000, 192000, 32000, 44101, 8000};
    std::vector<double> in(3000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01 * double(i * i % 1000));
    // Each call builds and destroys its own resampler, so only the input and the caches are
    // shared.
    auto run = [&](double d) {
        CSigResampler16 r(44100, d, 512);
        return test::runProcessor(r, in, size_t(double(in.size()) * d / 44100), {512, 77});
    };
    std::vector<std::vector<double>> expected;
    for (double d : dst) expected.push_back(run(d));

    std::vector<std::thread> threads;
    // One slot per thread needs no lock; the slots are read after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Staggered start: thread 0 takes rates 0, 1, 2, while thread 6 wraps round to the
                // same ones.
                const size_t k = size_t(t + round) % std::size(dst);
                if (run(dst[k]) != expected[k]) ++mismatches[size_t(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

} // namespace
} // namespace zef
