/*
 * Compares the noise generator with a separately written step function and with fixed seed states.
 * It also checks that process seeds differ and that the output averages near one half.
 */
#include "Audio/CDenormNoise.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using qel::CDenormNoise;

// The reference step, written out independently of the class.
struct Reference {
    uint64_t a, b, c;
    uint64_t step() {
        uint64_t t = (b * 2 + 1) * a;
        // Rotating by 32 bits swaps the two halves of t.
        uint64_t r = (t << 32) | (t >> 32);
        c = c + 0xAAAAAAAAAAAAAAAAull + r;
        b = b + 0x5555555555555555ull + t;
        uint64_t out = r ^ b;
        // The order matters: the output uses the updated b, and a takes the updated c.
        a = t ^ c;
        return out;
    }
};

TEST(CDenormNoise, DefaultStateIsTheSeedOfZero) {
    CDenormNoise fromSeed;
    fromSeed.seedFrom(~0ull); // a = taken + 1 = 0
    CDenormNoise byDefault;
    EXPECT_EQ(fromSeed.a, 0x217992B44669F46Aull);
    EXPECT_EQ(fromSeed.b, 0xB5E2CC2FE9F0B35Bull);
    EXPECT_EQ(fromSeed.c, 0x949B5E0A608D76D5ull);
    EXPECT_EQ(byDefault.a, fromSeed.a);
    EXPECT_EQ(byDefault.b, fromSeed.b);
    EXPECT_EQ(byDefault.c, fromSeed.c);
}

TEST(CDenormNoise, StepsFollowTheReference) {
    CDenormNoise noise;
    noise.seedFrom(12345);
    // Seeding with 12345 starts a at 12346 with b and c zero; the five discarded steps match the
    // warm-up that seedFrom must already have done.
    Reference ref{12346, 0, 0};
    for (int i = 0; i < 5; ++i) ref.step();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(noise.next(), ref.step()) << i;
}

TEST(CDenormNoise, SeedsFromTheProcessRandomStateDiffer) {
    std::set<uint64_t> firsts;
    for (int i = 0; i < 64; ++i) {
        CDenormNoise noise;
        noise.seed();
        firsts.insert(noise.next());
    }
    EXPECT_EQ(firsts.size(), 64u);
}

TEST(CDenormNoise, OutputHalvesAreRoughlyUniform) {
    CDenormNoise noise;
    noise.seedFrom(7);
    double sum = 0.0;
    const int n = 100000;
    // The cast keeps the low 32 bits, and dividing by 2^32 maps them to the range from 0 up to,
    // but not including, 1.
    for (int i = 0; i < n; ++i) sum += double(uint32_t(noise.next())) / 4294967296.0;
    EXPECT_NEAR(sum / n, 0.5, 0.01);
}

} // namespace
