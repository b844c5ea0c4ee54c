/*
 * Runs forward and inverse FFTs of a unit impulse on six threads that share one object pool,
 * counting failures per thread and checking the counts after the joins.
 */
#include "Audio/Processes/FFTOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using qel::TFFTObject;

// Several threads take objects from the pool, plan new ones and transform at the same time.
TEST(FFTOperations, PoolIsSharedAcrossThreads) {
    std::vector<std::thread> threads;
    // One slot per thread, so the increments need no lock; the slots are read only after every
    // join.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                // Orders run from 4 to 9: thread 5 starts at 9 and wraps to 4 in round 1, so
                // threads meet on the same orders in different rounds.
                const int order = 4 + (t + round) % 6;
                TFFTObject* fft = qel::acquireFFTObject(order);
                if (!fft) {
                    ++failures[t];
                    continue;
                }
                auto* x = static_cast<double*>(std::aligned_alloc(16, sizeof(double) * size_t(fft->size)));
                for (int i = 0; i < fft->size; ++i) x[i] = i == 1 ? 1.0 : 0.0;
                qel::fftForward(fft, x, x);
                qel::fftInverse(fft, x, x);
                if (std::abs(x[1] * fft->scale - 1.0) > 1e-12) ++failures[t];
                std::free(x);
                qel::releaseFFTObject(fft);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

} // namespace
