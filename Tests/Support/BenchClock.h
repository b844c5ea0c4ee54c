// The clocks of the benchmark programs, in seconds: processor time of the calling thread, which unlike
// wall time hardly moves with what else a shared machine runs (figures still go beside a reference
// measured in the same run), and the monotonic wall clock, for what must be paced in real time.
#pragma once

#include <ctime>

namespace qel::test {

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

inline double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

} // namespace qel::test
