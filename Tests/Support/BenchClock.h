// The clock of the benchmark programs: processor time of the calling thread, in seconds. Unlike wall
// time it hardly moves with what else a shared machine runs; figures still go beside a reference
// measured in the same run.
#pragma once

#include <ctime>

namespace qel::test {

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

} // namespace qel::test
