// The audio-thread probe: proves that code run on one thread makes no system-heap allocation and
// takes no blocking lock, the two things a real-time audio thread must never do, and counts the minor
// page faults it takes (memory it is the first to touch, which the system maps then at the cost of a
// few microseconds a page) and its calls that map, unmap, protect, lock or populate pages (one such call
// may walk thousands of pages, and maps them without a fault the thread would count).
//
// Every test program carries hooks on the C library's heap functions (malloc, calloc, realloc, free
// and the aligned forms, which every form of operator new and delete reaches) and on the blocking
// lock calls (pthread_mutex_lock, which std::mutex and std::recursive_mutex use, the blocking
// read/write-lock calls and the condition-variable waits; try-locks are not counted) and on the page
// calls (mmap, mmap64, mremap, munmap, mprotect, madvise, posix_madvise, mlock, mlock2, munlock,
// mlockall, munlockall, msync; counted whether the system grants them or not). The hooks
// forward to the C library and count, on the calling thread only, while that thread is armed.
// Allocations from the framework's pool do not reach the heap once its size class holds free
// blocks, so a warmed-up process counts zero. The C library's own page calls (its heap's mmap) do not
// pass through the hooks: they come with a counted allocation. Minor page faults are the thread's own count
// of the system's (getrusage with RUSAGE_THREAD) from arming to stop: a page is mapped once for the whole
// process, so a page another thread touched before costs this one nothing.
//
// Usage:
//     QEL_SKIP_WITHOUT_AUDIO_PROBE();
//     engine.process(...);                 // once, to warm caches and pools
//     qel::test::AudioThreadProbe probe;   // arms this thread
//     engine.process(...);
//     const qel::test::ProbeCounts counts = probe.stop();
//     EXPECT_EQ(counts.allocations, 0u);   // assert after stop(): a failing expectation allocates
//
// To find where counted calls come from, run the test with QEL_PROBE_BACKTRACE=1 in the environment:
// each counted allocation, blocking lock and page call then writes its call stack to standard error.
//
// Sanitizer builds (and builds whose pool forwards to the heap) carry no hooks: the sanitizers own
// the heap functions there. audioThreadProbeAvailable() is then false and probe tests skip.
//
// Threads: a probe arms and counts the thread that constructs it, and must be stopped (or
// destroyed) on that same thread. Other threads are never counted.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace qel::test {

struct ProbeCounts {
    std::size_t allocations = 0; // malloc, calloc, realloc, aligned allocations (operator new included)
    std::size_t frees = 0;       // free of a non-null block (operator delete included)
    std::size_t blockingLocks = 0;
    std::size_t minorFaults = 0; // pages first touched by the thread (or touched again once given back)
    std::size_t pageCalls = 0;   // mmap, munmap, mprotect, madvise, mlock and the like
};

// False in builds without the hooks (sanitizers, pool on the system heap).
bool audioThreadProbeAvailable();

class AudioThreadProbe {
public:
    // Arms counting on the calling thread, from zero.
    AudioThreadProbe();
    // Disarms if still armed.
    ~AudioThreadProbe();
    AudioThreadProbe(const AudioThreadProbe&) = delete;
    AudioThreadProbe& operator=(const AudioThreadProbe&) = delete;

    // Disarms and returns what the thread did while armed.
    ProbeCounts stop();

private:
    bool armed = false;
    [[maybe_unused]] std::size_t faultsAtArming = 0; // (builds without the hooks count nothing)
};

} // namespace qel::test

#define QEL_SKIP_WITHOUT_AUDIO_PROBE()                                                                       \
    do {                                                                                                     \
        if (!::qel::test::audioThreadProbeAvailable())                                                       \
            GTEST_SKIP() << "audio-thread probe unavailable in this build";                                  \
    } while (0)
