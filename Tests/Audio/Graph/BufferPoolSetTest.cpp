// The pool set of one plug-in instance, the empty-block request and the noise floor.
#include "Audio/CAudioBufferPool.h"
#include "Audio/CDenormNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using qel::CAudioBufferPool;
using qel::CAudioBufferPoolSet;

int32_t sizeClassOf(const double* d) {
    return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(d) - 16);
}

TEST(AudioBufferPoolSet, PoolsAreMadeOnFirstUseAndKept) {
    CAudioBufferPoolSet set;
    set.init();
    CAudioBufferPool* three = set.getPool(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(set.getPool(3), three);
    EXPECT_EQ(set.pools.size(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(set.pools[i], nullptr) << i;
    for (double* head : three->lists) EXPECT_EQ(head, nullptr);
    CAudioBufferPool* zero = set.getPool(0);
    EXPECT_NE(zero, three);
    EXPECT_EQ(set.pools.size(), 4);
    double* d = zero->acquire(4096);
    qel::releasePooledBlock(d);
    set.release();
    EXPECT_EQ(set.pools.size(), 0);
}

// Owned objects go first, while the pools and owned blocks still exist: a workspace gives its pooled
// buffers back in its destructor.
std::vector<std::string> releaseLog;

struct CWorkspace : qel::CCheckedObject {
    CWorkspace(CAudioBufferPoolSet* s, int id) : set(s), id(id), buffer(s->getPool(0)->acquire(800)) {}
    ~CWorkspace() override {
        releaseLog.push_back("object " + std::to_string(id) + (set->ownedBlocks ? " blocks" : " no blocks") +
                             (set->pools.size() > 0 ? " pools" : " no pools"));
        qel::releasePooledBlock(buffer);
    }
    CAudioBufferPoolSet* set;
    int id;
    double* buffer;
};

TEST(AudioBufferPoolSet, ReleaseDeletesObjectsThenBlocksThenPools) {
    releaseLog.clear();
    CAudioBufferPoolSet set;
    set.init();
    for (int i = 0; i < 2; ++i) {
        void* block = qel::poolAlloc(64);
        *static_cast<void**>(block) = set.ownedBlocks;
        set.ownedBlocks = block;
    }
    for (int key : {7, 2, 9}) set.ownedObjects.findOrInsert(key)->value = new CWorkspace(&set, key);
    set.release();
    // Post-order over the tree of keys {2, 7, 9}: left, right, then the root.
    EXPECT_EQ(releaseLog, (std::vector<std::string>{"object 2 blocks pools", "object 9 blocks pools",
                                                    "object 7 blocks pools"}));
    EXPECT_EQ(set.ownedObjects.size(), 0);
    EXPECT_EQ(set.ownedBlocks, nullptr);
}

TEST(AudioBufferPool, EmptyRequestsUseTheSmallestClass) {
    CAudioBufferPool pool;
    for (int32_t bytes : {0, -8}) {
        double* d = pool.acquire(bytes);
        EXPECT_EQ(sizeClassOf(d), 0) << bytes;
        EXPECT_EQ(qel::pooledBlockCapacity(d), 512) << bytes;
        qel::releasePooledBlock(d);
    }
    EXPECT_EQ(pool.freeBuffers(), 0);
}

TEST(AudioBufferPool, SecondReleaseStopsInCheckedBuilds) {
    if (!QEL_AUDIO_BUFFER_CHECKS) GTEST_SKIP() << "checked (sanitizer) builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CAudioBufferPool pool;
            double* d = pool.acquire(64);
            qel::releasePooledBlock(d);
            qel::releasePooledBlock(d);
        },
        "audio buffer released twice");
    CAudioBufferPoolSet set;
    set.init();
    double* held = set.getPool(0)->acquire(64);
    EXPECT_EQ(set.getPool(0)->freeBuffers(), 1);
    qel::releasePooledBlock(held);
    set.release();
}

// --- Noise floor ------------------------------------------------------------------------------------

double slice(uint64_t word, int k) {
    return std::ldexp(double((word >> (16 * k)) & 0xFFFF), -57) - std::ldexp(1.0, -42);
}

TEST(NoiseFloor, SamplesAreSlicesOfConsecutiveSteps) {
    qel::CDenormNoise noise;
    noise.seedFrom(77);
    const qel::CDenormNoise start = noise;
    double out[8] = {};
    qel::fillNoiseFloor(&noise, out, 0);
    EXPECT_EQ(noise.a, start.a);
    EXPECT_EQ(noise.b, start.b);
    EXPECT_EQ(noise.c, start.c);

    qel::CDenormNoise reference = start;
    const uint64_t w1 = reference.next(), w2 = reference.next();
    qel::fillNoiseFloor(&noise, out, 5);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], slice(w1, k)) << k;
    EXPECT_EQ(out[4], slice(w2, 0));
    EXPECT_EQ(out[5], 0.0) << "nothing beyond n";
    EXPECT_EQ(noise.a, reference.a) << "two steps taken";
    EXPECT_EQ(noise.c, reference.c);
}

TEST(NoiseFloor, SamplesAreMultiplesOfTheSliceStepInsideTheFloor) {
    qel::CDenormNoise noise;
    noise.seedFrom(5);
    std::vector<double> out(4001);
    qel::fillNoiseFloor(&noise, out.data(), int32_t(out.size()));
    const double floor = std::ldexp(1.0, -42);
    double lowest = 1, highest = -1;
    for (double v : out) {
        ASSERT_GE(v, -floor);
        ASSERT_LT(v, floor);
        const double steps = std::ldexp(v + floor, 57);
        ASSERT_EQ(steps, std::floor(steps));
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, -0.9 * floor);
    EXPECT_GT(highest, 0.9 * floor);
}

} // namespace
