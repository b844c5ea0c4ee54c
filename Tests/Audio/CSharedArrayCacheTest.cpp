// The process-wide cache of shared arrays: an equal key finds the published array (bit for bit, kind
// included), an entry published twice keeps the first, and the last release unlinks and frees.
#include "Audio/CSharedArrayCache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qel {
namespace {

TEST(SharedArrayCache, EqualKeysShareOneArrayUntilTheLastRelease) {
    CSharedArrayCache& cache = CSharedArrayCache::process();
    const int32_t before = cache.entryCount();
    const double key[2] = {48000.0, 0.25};
    EXPECT_EQ(cache.find(TSharedArrayKind::firLowPass, key, 2), nullptr);

    TSharedArray* made = cache.make(TSharedArrayKind::firLowPass, key, 2, 3);
    ASSERT_NE(made, nullptr);
    for (int i = 0; i < 3; ++i) made->data[i] = 0.5 * i;
    TSharedArray* first = cache.publish(made);
    EXPECT_EQ(first, made);
    EXPECT_EQ(cache.entryCount(), before + 1);

    // Another value, kind or key length finds nothing.
    const double otherRate[2] = {96000.0, 0.25};
    EXPECT_EQ(cache.find(TSharedArrayKind::firLowPass, otherRate, 2), nullptr);
    EXPECT_EQ(cache.find(TSharedArrayKind::impulseFile, key, 2), nullptr);
    EXPECT_EQ(cache.find(TSharedArrayKind::firLowPass, key, 1), nullptr);

    const double sameKey[2] = {48000.0, 0.25};
    TSharedArray* second = cache.find(TSharedArrayKind::firLowPass, sameKey, 2);
    EXPECT_EQ(second, first);
    // A second design of the same key, published after the first: the first one is handed back.
    TSharedArray* late = cache.make(TSharedArrayKind::firLowPass, key, 2, 3);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(cache.publish(late), first);
    EXPECT_EQ(cache.referenceCount(TSharedArrayKind::firLowPass), 3);
    EXPECT_EQ(std::vector<double>(first->data, first->data + first->count), (std::vector<double>{0, 0.5, 1}));

    cache.release(first);
    cache.release(second);
    EXPECT_EQ(cache.entryCount(), before + 1);
    cache.release(first);
    EXPECT_EQ(cache.entryCount(), before);
    EXPECT_EQ(cache.find(TSharedArrayKind::firLowPass, key, 2), nullptr);
    cache.release(nullptr);
}

TEST(SharedArrayCache, ThreadsFindingAndReleasingTheSameKeyEndWithAnEmptyTable) {
    CSharedArrayCache& cache = CSharedArrayCache::process();
    const int32_t before = cache.entryCount();
    const double key[1] = {7.0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, &key] {
            for (int i = 0; i < 2000; ++i) {
                TSharedArray* a = cache.find(TSharedArrayKind::impulseBuiltIn, key, 1);
                if (!a) {
                    a = cache.make(TSharedArrayKind::impulseBuiltIn, key, 1, 1);
                    a->data[0] = 3.0;
                    a = cache.publish(a);
                }
                ASSERT_EQ(a->data[0], 3.0);
                cache.release(a);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(cache.entryCount(), before);
}

} // namespace
} // namespace qel
