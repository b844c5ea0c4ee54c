// The process-wide cache of shared arrays: an equal key finds the published array (bit for bit, kind
// included), an entry published twice keeps the first, and the last release unlinks and frees, keeping a
// large block for the next array it holds.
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

// A large entry's block outlives the entry for the next large array that fits in it (the smallest that
// does), so that changing impulses gives no memory back to the system; a small block goes, and beyond
// kSpareBlocks the oldest does.
TEST(SharedArrayCache, LargeBlocksAreKeptForTheNextArrays) {
    CSharedArrayCache& cache = CSharedArrayCache::process();
    cache.dropSpares();
    const int64_t large = int64_t(CSharedArrayCache::kSpareMinBytes / sizeof(double));
    const auto made = [&cache](double k, int64_t count) {
        return cache.publish(cache.make(TSharedArrayKind::impulseBuiltIn, &k, 1, count));
    };
    TSharedArray* big = made(1.0, 4 * large);
    TSharedArray* bigger = made(2.0, 8 * large);
    const void* bigBlock = big;
    cache.release(big);
    cache.release(bigger);
    cache.release(made(3.0, 16)); // small: freed
    EXPECT_EQ(cache.spareCount(), 2);

    TSharedArray* reused = made(4.0, 2 * large);
    EXPECT_EQ(static_cast<const void*>(reused), bigBlock) << "the smallest kept block that holds it";
    EXPECT_EQ(reused->count, 2 * large);
    EXPECT_EQ(cache.spareCount(), 1);
    TSharedArray* fresh = made(5.0, 16 * large); // larger than every kept block
    EXPECT_EQ(cache.spareCount(), 1);
    cache.release(reused);
    cache.release(fresh);

    std::vector<TSharedArray*> many;
    for (int i = 0; i < CSharedArrayCache::kSpareBlocks + 2; ++i) many.push_back(made(10.0 + i, 32 * large));
    for (TSharedArray* a : many) cache.release(a);
    EXPECT_EQ(cache.spareCount(), CSharedArrayCache::kSpareBlocks);
    cache.dropSpares();
    EXPECT_EQ(cache.spareCount(), 0);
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
