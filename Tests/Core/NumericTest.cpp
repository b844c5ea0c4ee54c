// The shared numbers of Core/Numeric.h: rounding half away from zero (one rule for NaN and values
// beyond the integer range), pi and four-character ids.
#include "Core/Numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace qel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

TEST(Numeric, RoundsHalvesAwayFromZero) {
    struct Case {
        double v;
        double rounded;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {0.5, 1.0},
        {-0.5, -1.0},
        {1.5, 2.0},
        {2.5, 3.0},
        {-2.5, -3.0},
        {1.4999999999999998, 1.0},
        {-1.4999999999999998, -1.0},
        {2.5000000000000004, 3.0},
        // floor(v + 0.5) would give 1: v + 0.5 rounds up to 1.0 before the floor.
        {0.49999999999999994, 0.0},
        {-0.49999999999999994, -0.0},
        // Above 2^52 every double is an integer; floor(v + 0.5) would give the next even one.
        {4503599627370497.0, 4503599627370497.0},
        {-4503599627370497.0, -4503599627370497.0},
        {1e300, 1e300},
    };
    for (const Case& c : cases) {
        char text[40];
        std::snprintf(text, sizeof text, "value %.17g", c.v);
        SCOPED_TRACE(text);
        EXPECT_EQ(roundHalfAway(c.v), c.rounded);
    }
    EXPECT_TRUE(std::isnan(roundHalfAway(kNaN)));
    EXPECT_EQ(roundHalfAway(kInf), kInf);
    EXPECT_EQ(roundHalfAway(-kInf), -kInf);
    EXPECT_TRUE(std::signbit(roundHalfAway(-0.25))); // -0.25 rounds to -0, as the usual form does
}

// One rule for every integer form: NaN gives 0, beyond the range the nearest limit.
TEST(Numeric, IntegerFormsShareOneRuleForNaNAndOverflow) {
    struct Case {
        const char* what;
        double v;
        int32_t to32;
        int64_t to64;
        uint32_t toU32;
    };
    const Case cases[] = {
        {"a half", 2.5, 3, 3, 3u},
        {"a negative half", -2.5, -3, -3, 0u},
        {"NaN", kNaN, 0, 0, 0u},
        {"plus infinity", kInf, kMax32, kMax64, 0xFFFFFFFFu},
        {"minus infinity", -kInf, kMin32, kMin64, 0u},
        {"the largest i32", 2147483647.0, kMax32, 2147483647, 2147483647u},
        {"just above the largest i32", 2147483647.5, kMax32, 2147483648, 2147483648u},
        {"the smallest i32", -2147483648.0, kMin32, -2147483648LL, 0u},
        {"just below the smallest i32", -2147483648.5, kMin32, -2147483649LL, 0u},
        {"the largest u32", 4294967295.0, kMax32, 4294967295LL, 0xFFFFFFFFu},
        {"above the u32 range", 4294967296.0, kMax32, 4294967296LL, 0xFFFFFFFFu},
        {"2^63, above the i64 range", 9223372036854775808.0, kMax32, kMax64, 0xFFFFFFFFu},
        {"-2^63, the smallest i64", -9223372036854775808.0, kMin32, kMin64, 0u},
        {"the largest double below 2^63", 9223372036854774784.0, kMax32, 9223372036854774784LL, 0xFFFFFFFFu},
        {"far below", -1e300, kMin32, kMin64, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(roundToInt32(c.v), c.to32);
        EXPECT_EQ(roundToInt64(c.v), c.to64);
        EXPECT_EQ(roundToUInt32(c.v), c.toU32);
    }
}

// Sample counts from times and rates: the same real rounds to the same count in every form.
TEST(Numeric, SampleCountsRoundAlikeInEveryForm) {
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const double seconds[] = {0.015, 0.001, 0.00131519, 0.025, 15.0};
    for (double fs : rates) {
        for (double t : seconds) {
            SCOPED_TRACE(std::to_string(t) + " s at " + std::to_string(fs) + " Hz");
            const double v = fs * t;
            EXPECT_EQ(int64_t(roundToInt32(v)), roundToInt64(v));
            EXPECT_EQ(int64_t(roundToUInt32(v)), roundToInt64(v));
            EXPECT_EQ(double(roundToInt64(v)), roundHalfAway(v));
            EXPECT_LE(std::fabs(double(roundToInt64(v)) - v), 0.5);
        }
    }
    // 0.015 s at 44.1 kHz is 661.5 samples: a half, so away from zero.
    EXPECT_EQ(roundToInt32(44100.0 * 0.015), 662);
}

TEST(Numeric, PiAndFourCharacterIds) {
    EXPECT_EQ(kPi, 3.14159265358979323846);
    EXPECT_EQ(kTwoPi, 6.283185307179586);
    EXPECT_DOUBLE_EQ(std::sin(kPi / 2.0), 1.0);
    // The first character in the lowest byte: the four bytes as stored, read little-endian.
    static_assert(fourCC("aprs") == 0x73727061u);
    static_assert(fourCC("RIFF") == 0x46464952u);
    EXPECT_EQ(fourCC("\xff\x01\x02\x03"), 0x030201FFu);
}

} // namespace
} // namespace qel
