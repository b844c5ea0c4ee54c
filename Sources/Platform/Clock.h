// Clocks: a monotonic clock for intervals and timers, and the wall clock; the clock objects a run loop
// times its timers with (the system's monotonic clock, or a fake clock that tests move by hand); and
// uiClock(), the clock of every user-interface time (timer intervals, frame times), which a headless
// window system replaces with its fake clock while it lives.
// Threads: every function may be called from any thread; a fake clock is read and moved atomically.
// Library: platform.
#pragma once

#include <atomic>
#include <cmath>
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

// A source of monotonic time in nanoseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowNs() const = 0;
    double nowSeconds() const { return double(nowNs()) * 1e-9; }
    // Whether nowNs() is CLOCK_MONOTONIC itself, so that kernel timers can wait for its deadlines.
    virtual bool isSystemMonotonic() const { return false; }
};

// CLOCK_MONOTONIC.
class MonotonicClock final : public Clock {
public:
    int64_t nowNs() const override { return monotonicNs(); }
    bool isSystemMonotonic() const override { return true; }
};

// The process-wide system clock object.
inline Clock& monotonicClock() {
    static MonotonicClock clock;
    return clock;
}

// A clock that stands still until it is set or advanced; never goes backward.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t startNs = 0) : ns_(startNs) {}
    int64_t nowNs() const override { return ns_.load(std::memory_order_acquire); }
    // Moves to ns; an earlier time is ignored.
    void setNs(int64_t ns) {
        int64_t old = ns_.load(std::memory_order_relaxed);
        while (ns > old && !ns_.compare_exchange_weak(old, ns, std::memory_order_acq_rel)) {
        }
    }
    void advanceNs(int64_t deltaNs) {
        if (deltaNs > 0) ns_.fetch_add(deltaNs, std::memory_order_acq_rel);
    }
    void advance(double seconds) {
        if (seconds > 0 && std::isfinite(seconds)) advanceNs(int64_t(std::llround(seconds * 1e9)));
    }

private:
    std::atomic<int64_t> ns_;
};

// The clock of user-interface time: the installed one (a headless window system's fake clock) or the
// system's monotonic clock.
Clock& uiClock();
// Installs clock (null: the system clock) as uiClock() and returns the one it replaces.
Clock* setUiClock(Clock* clock);

} // namespace plat
