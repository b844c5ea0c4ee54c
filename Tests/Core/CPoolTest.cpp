/*
 * Checks the pool allocator on two levels. The size-class tests drive a CPoolSizeClass of their
 * own: they pop its free list, call the refill when it is empty, and hand the chunks back with
 * freeChunks at the end. The other tests go through poolAlloc, poolRealloc and poolFree, which
 * work on the global poolSizeClasses. The byte in front of a block names its class, or 255 for a
 * large block, and release and resize depend on such bytes before the block. Where
 * QEL_POOL_SYSTEM_HEAP bypasses the classes, checks that need them are left out.
 */
#include "Core/CPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace qel;

namespace {

uint8_t tagOf(const void* block) {
    return static_cast<const uint8_t*>(block)[-1];
}

// Counts by emptying the list and filling it again, so no other thread may use the record
// meanwhile.
int freeListLength(CPoolSizeClass& rec) {
    int n = 0;
    std::vector<void*> popped;
    while (void* b = plat::lifoPop(&rec.freeList)) popped.push_back(b);
    n = int(popped.size());
    // Pushed back in reverse, so the block that was on top is on top again.
    for (auto it = popped.rbegin(); it != popped.rend(); ++it) plat::lifoPush(&rec.freeList, *it);
    return n;
}

} // namespace

TEST(PoolSizeClasses, RequestSizeSelectsClass) {
    struct Case {
        uint64_t bytes;
        uint64_t sizeClass;
    } cases[] = {{0, 0}, {1, 0}, {16, 0}, {17, 1}, {48, 2}, {4000, 249}, {4080, 254}, {4081, 255}};
    for (const auto& c : cases) EXPECT_EQ(poolClassOf(c.bytes), c.sizeClass) << c.bytes;
}

TEST(PoolSizeClasses, RecordSetUpGivesStrideAndChunkLimit) {
    struct Case {
        int k;
        uint64_t stride, limit;
    } cases[] = {{0, 32, 512},  {13, 240, 512}, {14, 256, 256}, {29, 496, 256},
                 {30, 512, 64}, {61, 1008, 64}, {62, 1024, 48}, {254, 4096, 48}};
    for (const auto& c : cases) {
        CPoolSizeClass rec;
        rec.init(16 * (c.k + 1), c.k);
        EXPECT_EQ(rec.stride, c.stride) << c.k;
        EXPECT_EQ(rec.chunkLimit, c.limit) << c.k;
        EXPECT_EQ(rec.chunkBlockCount, 4u);
    }
}

TEST(PoolSizeClasses, RefillsGrowChunksUntilTheLimit) {
    CPoolSizeClass rec;
    rec.init(48, 2);
    // The first refill takes 4 blocks (one returned, three on the free list), then 6, then 9.
    const int expected[] = {4, 6, 9, 14, 22, 35};
    std::set<void*> seen;
    for (int taken : expected) {
        EXPECT_EQ(freeListLength(rec), 0);
        void* first = poolAllocRefill(&rec);
        EXPECT_EQ(freeListLength(rec), taken - 1);
        EXPECT_EQ(tagOf(first), 2);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
        seen.insert(first);
        // Drains the list so that the next round starts empty and its count shows one refill
        // alone.
        while (void* b = plat::lifoPop(&rec.freeList)) {
            EXPECT_EQ(tagOf(b), 2);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
            seen.insert(b);
        }
    }
    // A set drops duplicates, so a block handed out twice would make the total less than 90.
    EXPECT_EQ(seen.size(), size_t(4 + 6 + 9 + 14 + 22 + 35));

    // The count stops growing once it has passed the class's limit.
    CPoolSizeClass big;
    big.init(4080, 254);
    // The limit of this class is 48. A count of 35 is still below it and grows to 56, past the
    // limit, and stays there.
    const uint64_t counts[] = {4, 6, 9, 14, 22, 35, 56, 56};
    for (uint64_t c : counts) {
        EXPECT_EQ(big.chunkBlockCount, c);
        poolAllocRefill(&big);
    }
    rec.freeChunks();
    big.freeChunks();
}

TEST(PoolSizeClasses, TwoThreadsDrainingOneClassNeverShareABlock) {
    CPoolSizeClass rec;
    rec.init(64, 3);
    constexpr int kPerThread = 20000;
    std::vector<void*> got[2];
    std::atomic<bool> go{false};
    auto drain = [&](int t) {
        // Both threads spin until the flag is set, so that they start draining together.
        while (!go) {
        }
        for (int i = 0; i < kPerThread; ++i) {
            void* b = plat::lifoPop(&rec.freeList);
            if (!b) b = poolAllocRefill(&rec);
            got[t].push_back(b);
            if (i % 3 == 0) { // release some, so refills race with pushes
                // Only blocks still held stay in got, as a released one may rightly go to the
                // other thread. Each thread releases 6667 of its 20000 takes and keeps 13333.
                plat::lifoPush(&rec.freeList, got[t].back());
                got[t].pop_back();
            }
        }
    };
    std::thread a(drain, 0), b(drain, 1);
    go = true;
    a.join();
    b.join();
    std::set<void*> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    // A block held by both threads would appear once in the union and make it smaller than the
    // sum.
    EXPECT_EQ(all.size(), got[0].size() + got[1].size());
    rec.freeChunks();
}

TEST(PoolAlloc, BlocksAreAlignedAndTagged) {
    for (uint64_t n : {0, 1, 16, 17, 100, 4080, 4081, 10000, 100000}) {
        void* b = poolAlloc(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << n;
        std::memset(b, 0xAB, n);
        EXPECT_GE(poolBlockSize(b), n);
#if !QEL_POOL_SYSTEM_HEAP
        EXPECT_EQ(tagOf(b), n > 4080 ? 255 : poolClassOf(n)) << n;
#endif
        poolFree(b);
    }
}

TEST(PoolAlloc, ReallocKeepsOrMovesBlocks) {
#if QEL_POOL_SYSTEM_HEAP
    GTEST_SKIP() << "size classes are bypassed in this build";
#endif
    auto* b = static_cast<uint8_t*>(poolAlloc(48));
    for (int i = 0; i < 48; ++i) b[i] = uint8_t(i);
    EXPECT_EQ(poolRealloc(b, 48), b); // exactly the usable size keeps the block

    auto* shrunk = static_cast<uint8_t*>(poolRealloc(b, 40)); // same class, still moves
    EXPECT_NE(shrunk, b);
    EXPECT_EQ(tagOf(shrunk), 2);
    // Only the first 40 bytes are compared from here on, since the shrunk block was asked to hold
    // no more.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(shrunk[i], i);

    auto* large = static_cast<uint8_t*>(poolRealloc(shrunk, 5000));
    EXPECT_EQ(tagOf(large), 255);
    // A large block reports exactly the requested size, where a class block reports its rounded
    // size.
    EXPECT_EQ(poolBlockSize(large), 5000u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(large[i], i);
    EXPECT_EQ(poolRealloc(large, 5000), large);

    auto* back = static_cast<uint8_t*>(poolRealloc(large, 4000));
    EXPECT_EQ(tagOf(back), 249);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(back[i], i);
    poolFree(back);

    // A null block makes the resize a plain allocation; 17 bytes land in class 1.
    EXPECT_EQ(tagOf(poolRealloc(nullptr, 17)), 1);
}

TEST(PoolAlloc, LargeBlockRecordsItsAreaWhateverTheAlignment) {
    // Release finds the area start from the byte at block - 10; check it for many areas.
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i) {
        auto* b = static_cast<uint8_t*>(poolAllocLarge(4081 + i));
        // The size field may cover part of the marker bytes, but never the one at block - 10.
        const uint8_t* area = b - 10 - b[-10];
        const ptrdiff_t offset = b - area;
        EXPECT_GE(offset, 10);
        EXPECT_LE(offset, 25);
        EXPECT_EQ(poolBlockSize(b), uint64_t(4081 + i));
        blocks.push_back(b);
    }
    // Released only now, so that all 64 areas exist at once and cannot be the same one reused.
    for (void* b : blocks) poolFree(b);
}

namespace {
struct Probe : CCheckedObject {
    explicit Probe(int* d) : destroyed(d) {}
    ~Probe() override { ++*destroyed; }
    int* destroyed;
    char payload[100];
};
} // namespace

TEST(PoolAlloc, CheckedObjectsComeFromThePool) {
    int destroyed = 0;
    CCheckedObject* p = new Probe(&destroyed);
#if !QEL_POOL_SYSTEM_HEAP
    // The class follows from the size of the whole Probe, not of its base.
    EXPECT_EQ(tagOf(p), poolClassOf(sizeof(Probe)));
#endif
    // Deletes through the base pointer, so the count also proves that the destructor is virtual.
    delete p;
    EXPECT_EQ(destroyed, 1);
}

// The audio thread's pattern: blocks taken on one thread and released on another, which is still running,
// are the first thread's next takes, with no new chunk from the system heap.
TEST(PoolAlloc, BlocksReleasedOnAnotherThreadAreTheNextTakes) {
#if QEL_POOL_SYSTEM_HEAP
    GTEST_SKIP() << "size classes are bypassed in this build";
#endif
    constexpr uint64_t kBytes = 3000; // a class no other test uses
    constexpr int kBlocks = 20;
    const CPoolSizeClass& sizeClass = poolSizeClasses[poolClassOf(kBytes)];
    const auto chunks = [&] {
        int n = 0;
        // The first word of each chunk links to the next one.
        for (void* c = sizeClass.chunkList; c; c = *static_cast<void**>(c)) ++n;
        return n;
    };
    std::vector<void*> taken;
    // In an unused class the first chunks hold 4, 6 and 9 blocks, 19 together, so the twentieth
    // take starts a chunk of 14 and leaves 13 spare blocks on the list.
    for (int i = 0; i < kBlocks; ++i) taken.push_back(poolAlloc(kBytes));
    const int chunksBefore = chunks();
    std::atomic<bool> released{false}, done{false};
    // The thread must not end before the blocks are taken again; otherwise a release that takes
    // effect only at thread exit would pass too.
    std::thread other([&] {
        for (void* b : taken) poolFree(b);
        released = true;
        while (!done) std::this_thread::yield(); // stays alive while the blocks are taken again
    });
    while (!released) std::this_thread::yield();
    std::set<void*> again;
    for (int i = 0; i < kBlocks; ++i) again.insert(poolAlloc(kBytes));
    done = true;
    other.join();
    // Compared as sets because the order may change. The spare blocks lie below the released ones
    // on the last-in, first-out list, so none of them may turn up.
    EXPECT_EQ(again, std::set<void*>(taken.begin(), taken.end()));
    EXPECT_EQ(chunks(), chunksBefore);
    for (void* b : again) poolFree(b);
}
