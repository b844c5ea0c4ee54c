// Numbers every layer shares: rounding half away from zero, pi, four-character ids.
//
// Rounding. Every count, index, option and size the framework derives from a real value (sample
// counts from times and rates, latencies, parameter values read as integers, window sizes) is
// rounded half away from zero: 2.5 gives 3, -2.5 gives -3. The usual form floor(v + 0.5) (v >= 0),
// -floor(0.5 - v) (v < 0) gives the same except where v + 0.5 is not exact: the largest double
// below 0.5 would give 1 and odd integers above 2^52 the next even one; roundHalfAway rounds those
// right too (std::round). It keeps the result a double (a NaN or an infinity passes through).
// The integer forms share one rule for a value that has no integer: a NaN gives 0, and a value
// beyond the type's range (an infinity too) gives the nearest limit of the type. A latency or a
// sample count computed from the same real in two modules is therefore the same number, and no
// damaged value reaches an out-of-range conversion (undefined in C++).
//
// Usage:
//     const int32_t fadeSamples = roundToInt32(portRate * xfadeSeconds);
//     const int64_t frames = roundToInt64(fileRate * 15.0);
//     constexpr uint32_t kId = fourCC("aprs");
//
// Threads: pure functions, any thread (the audio thread too: no allocation, no lock).
// Library: qel_core.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qel {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// v rounded half away from zero, as a double.
inline double roundHalfAway(double v) {
    return std::round(v);
}

// v rounded half away from zero into the integer type Int: NaN gives 0, beyond the range the
// nearest limit.
template <class Int> Int roundHalfAwayTo(double v) {
    static_assert(std::is_integral_v<Int>, "an integer type");
    if (v != v) return 0;
    const double r = roundHalfAway(v);
    // The limits as doubles: the lowest is exact (0 or a power of two); the highest rounds up to a
    // power of two for 64 bits, so every r below it converts exactly.
    constexpr double kLowest = double(std::numeric_limits<Int>::min());
    constexpr double kHighest = double(std::numeric_limits<Int>::max());
    if (r <= kLowest) return std::numeric_limits<Int>::min();
    if (r >= kHighest) return std::numeric_limits<Int>::max();
    return Int(r);
}

inline int32_t roundToInt32(double v) {
    return roundHalfAwayTo<int32_t>(v);
}
inline int64_t roundToInt64(double v) {
    return roundHalfAwayTo<int64_t>(v);
}
inline uint32_t roundToUInt32(double v) {
    return roundHalfAwayTo<uint32_t>(v);
}

// Four-character id as stored in files and blocks: the first character in the lowest byte, so the
// four bytes read as a little-endian uint32_t give the id.
constexpr uint32_t fourCC(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) | (uint32_t(uint8_t(id[1])) << 8) | (uint32_t(uint8_t(id[2])) << 16) |
           (uint32_t(uint8_t(id[3])) << 24);
}

} // namespace qel
