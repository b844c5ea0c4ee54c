// Scaled copies asked for by several threads at once: one copy per layer and scale, the same
// pointers for every thread, and no more workspaces than threads.
#include "Other/CImageLayer.h"
#include "Other/CImageResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace qel {
namespace {

TEST(ScaledCopyThreads, EveryThreadGetsTheSameCopies) {
    constexpr int kThreads = 8, kLayers = 24;
    // The layers are created at scale 2.0, so the last entry asks for the own-scale copy and the
    // others for resized ones.
    const double scales[] = {1.0, 1.25, 1.5, 2.0};
    std::vector<std::unique_ptr<CImageLayer>> layers;
    std::vector<std::vector<uint8_t>> raws(kLayers);
    std::mt19937 rng(107);
    for (int i = 0; i < kLayers; ++i) {
        auto layer = std::make_unique<CImageLayer>();
        const int b = i % 3 == 0 ? 2 : 4, w = 20 + int(rng() % 60), h = 20 + int(rng() % 60);
        raws[size_t(i)].resize(size_t(w * h * b));
        for (uint8_t& v : raws[size_t(i)]) v = uint8_t(rng());
        layer->setInfo(0, w, h, int(rng() % 7) - 3, int(rng() % 7) - 3, 0, 0, int(rng() % 3), b, -1,
                       raws[size_t(i)].data(), b * 8, 2.0, 0.0);
        layer->pixels.setCountZeroed(int32_t(raws[size_t(i)].size()));
        std::copy(raws[size_t(i)].begin(), raws[size_t(i)].end(), layer->pixels.begin());
        layers.push_back(std::move(layer));
    }
    // Earlier tests in the same process may have left free workspaces, so the limit below applies
    // to the increase.
    const int before = CImageResampler::freeCount();
    // Sized before the threads start: each thread writes its own row and needs no lock, and the
    // rows are read after join().
    std::vector<std::vector<CImageLayer*>> got(kThreads, std::vector<CImageLayer*>(kLayers * 4));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Job = layer x 4 + scale index, so job 7 is layer 1 at scale 2.0. Each thread
            // shuffles with its own seed, so that they meet at the same layers in differing
            // orders.
            std::vector<int> order(kLayers * 4);
            for (int i = 0; i < kLayers * 4; ++i) order[size_t(i)] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(t + 1)));
            for (int job : order)
                got[size_t(t)][size_t(job)] = layers[size_t(job / 4)]->getScaledCopy(scales[job % 4]);
        });
    for (std::thread& thread : threads) thread.join();

    for (int job = 0; job < kLayers * 4; ++job) {
        ASSERT_NE(got[0][size_t(job)], nullptr);
        EXPECT_EQ(got[0][size_t(job)]->scale, scales[job % 4]);
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[size_t(t)][size_t(job)], got[0][size_t(job)]) << job;
    }
    // Two threads that both added the same copy would leave more than four entries.
    for (const auto& layer : layers) EXPECT_EQ(layer->scaledCopies.size(), 4);
    EXPECT_LE(CImageResampler::freeCount() - before, kThreads);
}

} // namespace
} // namespace qel
