/*
 * Checks how the pool sizes, counts and reuses its buffers. Each test acquires buffers, releases
 * them and acquires again, comparing pointers to see which buffer came back. A fresh pool per test
 * keeps the free lists of one test from affecting the next. The last test repeats a warmed-up
 * cycle under a probe that counts heap calls and blocking locks.
 */
#include "Audio/CAudioBufferPool.h"

#include "Support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using qel::CAudioBufferPool;

int32_t sizeClassOf(const double* d) {
    // The size class is stored as a 32-bit integer 16 bytes before the first sample, so this
    // helper depends on the block's header layout.
    return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(d) - 16);
}

class AudioBufferPool : public ::testing::Test {
protected:
    void TearDown() override { pool.freeBuffers(); }
    CAudioBufferPool pool;
};

TEST_F(AudioBufferPool, SizeClassesAndCapacities) {
    struct TCase {
        int32_t bytes, sizeClass, capacity;
    };
    // Classes step by 512 bytes: 513 rounds up to 1024 in class 1, and 65536 is the end of class
    // 127. Beyond that, class 128 keeps the exact size requested.
    const TCase cases[] = {
        {1, 0, 512}, {512, 0, 512}, {513, 1, 1024}, {65536, 127, 65536}, {65537, 128, 65537}};
    for (const TCase& c : cases) {
        double* d = pool.acquire(c.bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
        EXPECT_EQ(sizeClassOf(d), c.sizeClass) << c.bytes;
        EXPECT_EQ(qel::pooledBlockCapacity(d), c.capacity) << c.bytes;
        EXPECT_EQ(qel::pooledBlockRefCount(d), 1u);
        qel::releasePooledBlock(d);
    }
}

TEST_F(AudioBufferPool, ReleasedBuffersComeBackByClassAndReferenceCount) {
    double* a = pool.acquire(800);
    a[1] = 42.0;
    // The count goes from 1 to 3, so the two releases below leave one reference and the buffer
    // must stay off the free list.
    qel::pooledBlockRefCount(a) += 2;
    qel::releasePooledBlock(a);
    qel::releasePooledBlock(a);
    // 800 and 1000 bytes share the class of capacity 1024, so a buffer listed too early would be
    // returned here.
    double* other = pool.acquire(1000);
    EXPECT_NE(other, a) << "still referenced once";
    qel::releasePooledBlock(other);
    qel::releasePooledBlock(a);
    double* b = pool.acquire(1024);
    EXPECT_EQ(b, a); // last in, first out
    EXPECT_EQ(b[1], 42.0);
    EXPECT_EQ(qel::pooledBlockRefCount(b), 1u);
    qel::releasePooledBlock(b);
}

TEST_F(AudioBufferPool, LargeRequestsTakeTheSmallestFreeBufferThatFits) {
    double* a = pool.acquire(70000);
    double* b = pool.acquire(80000);
    double* c = pool.acquire(120000);
    // The sizes are 70000, 80000 and 120000: 75000 fits b most closely, 65537 then fits a, and
    // 100000 is left with c.
    for (double* d : {c, a, b}) qel::releasePooledBlock(d);
    // Sizes that alternate reuse the listed buffers whatever their order on the list.
    for (int round = 0; round < 3; ++round) {
        double* x = pool.acquire(75000);
        double* y = pool.acquire(65537);
        double* z = pool.acquire(100000);
        EXPECT_EQ(x, b);
        EXPECT_EQ(y, a);
        EXPECT_EQ(z, c);
        EXPECT_EQ(qel::pooledBlockCapacity(x), 80000);
        for (double* d : {x, y, z}) qel::releasePooledBlock(d);
    }
    double* larger = pool.acquire(200000); // nothing fits: a new buffer, the others stay listed
    EXPECT_EQ(qel::pooledBlockCapacity(larger), 200000);
    EXPECT_EQ(pool.acquire(70000), a);
    qel::releasePooledBlock(a);
    qel::releasePooledBlock(larger);
}

TEST_F(AudioBufferPool, SteadyStateReachesNoHeapAndTakesNoLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    // Two large sizes held at once: the smaller request must not take the larger buffer's place for good.
    const int32_t sizes[] = {64, 4096, 65536, 100000, 150000};
    auto cycle = [&] {
        double* held[5];
        for (int i = 0; i < 5; ++i) held[i] = pool.acquire(sizes[i]);
        for (double* d : held) qel::releasePooledBlock(d);
    };
    cycle(); // the first cycle fills the free lists
    // The probe starts after the warm-up, so the allocations that fill the lists are not counted.
    qel::test::AudioThreadProbe probe;
    for (int i = 0; i < 100; ++i) cycle();
    const qel::test::ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
}

} // namespace
