// Clocks: a monotonic clock for intervals and timers, and the wall clock.
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

// Nanoseconds of the monotonic clock (unaffected by changes of the wall clock).
inline int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Nanoseconds of the raw monotonic clock (not slewed by time adjustments): the clock of the process
// start time and of timing lines.
inline uint64_t monotonicRawNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

inline double monotonicSeconds() {
    return double(monotonicNs()) * 1e-9;
}

// Seconds since 1970-01-01 UTC, with the fraction.
inline double wallClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace plat
