// The audio-thread probe counts what the armed thread does and nothing else: heap calls in every
// form, blocking locks but not try-locks, the calls that map or lock pages, no warmed-up pool
// allocation, and the pages it touches first.
#include "Support/AudioThreadProbe.h"

#include "Core/CPool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

namespace qel::test {
namespace {

// Keeps the compiler from removing an allocation whose result is unused.
void keep(void* p) {
    // The empty assembly text emits no instruction, but it takes the pointer as an input and
    // declares a memory clobber, so the compiler must assume the block is seen and used here.
    // Otherwise it may drop a matching allocate and free pair, and a case expecting 1 and 1 would
    // count 0 and 0.
    asm volatile("" : : "g"(p) : "memory");
}

// The 64-byte alignment is above the default that plain operator new guarantees on common
// platforms, so a new-expression of this type goes through the aligned forms of operator new and
// delete.
struct Aligned {
    alignas(64) char bytes[64];
};

struct ProbeCase {
    const char* name;
    std::function<void()> action;
    // Positional initialisers follow the field order of ProbeCounts: {2, 2, 0} is two allocations,
    // two frees, no blocking lock. Fields left out stay zero, and minorFaults is not compared.
    ProbeCounts expected;
};

TEST(AudioThreadProbe, CountsHeapCallsBlockingLocksAndPageCallsOfTheArmedThread) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    // Two pages mapped before the cases, for the calls that work on pages that are there.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    void* const mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::mutex mutex;
    std::recursive_mutex recursive;
    std::shared_mutex shared;
    std::condition_variable condition;
    // The whole table is built while no probe is armed, so whatever std::function allocates to
    // hold a capture stays out of the counts.
    const ProbeCase cases[] = {
        {"malloc and free",
         [] {
             void* p = std::malloc(24);
             keep(p);
             std::free(p);
         },
         {1, 1, 0}},
        {"calloc",
         [] {
             void* p = std::calloc(4, 8);
             keep(p);
             std::free(p);
         },
         {1, 1, 0}},
        {"realloc",
         [] {
             void* p = std::malloc(8);
             keep(p);
             // A realloc of a live block is expected to count on both sides: malloc and realloc
             // make two allocations, realloc and the final free make two frees.
             p = std::realloc(p, 4096);
             keep(p);
             std::free(p);
         },
         {2, 2, 0}},
        {"aligned_alloc",
         [] {
             void* p = std::aligned_alloc(64, 128);
             keep(p);
             std::free(p);
         },
         {1, 1, 0}},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             // Unlike the aligned_alloc case, whose 128 is a multiple of 64, the size here is
             // deliberately not a multiple of the alignment, which posix_memalign permits.
             EXPECT_EQ(posix_memalign(&p, 64, 100), 0);
             keep(p);
             std::free(p);
         },
         {1, 1, 0}},
        {"new and delete",
         [] {
             int* p = new int(3);
             keep(p);
             delete p;
         },
         {1, 1, 0}},
        {"array new",
         [] {
             char* p = new char[300];
             keep(p);
             delete[] p;
         },
         {1, 1, 0}},
        {"aligned new",
         [] {
             Aligned* p = new Aligned();
             keep(p);
             delete p;
         },
         {1, 1, 0}},
        {"nothrow new",
         [] {
             int* p = new (std::nothrow) int(1);
             keep(p);
             delete p;
         },
         {1, 1, 0}},
        {"mutex", [&] { std::lock_guard<std::mutex> hold(mutex); }, {0, 0, 1}},
        {"recursive mutex", [&] { std::lock_guard<std::recursive_mutex> hold(recursive); }, {0, 0, 1}},
        {"shared mutex, both ways",
         [&] {
             { std::unique_lock<std::shared_mutex> hold(shared); }
             // The exclusive hold above must end at its inner brace first: a thread that asks for
             // the shared side while it owns the exclusive side can deadlock with itself.
             std::shared_lock<std::shared_mutex> read(shared);
         },
         {0, 0, 2}},
        {"condition wait with a timeout",
         [&] {
             std::unique_lock<std::mutex> hold(mutex);
             // Nobody notifies, so the wait ends by its timeout. The mutex is taken again inside
             // the wait call and adds no third count.
             condition.wait_for(hold, std::chrono::microseconds(1));
         },
         {0, 0, 2}}, // the lock, then the wait
        {"try-locks",
         [&] {
             // Each unlock depends on its try-lock having succeeded, since a try-lock may fail
             // even on a free mutex. The expected zeros hold either way.
             if (mutex.try_lock()) mutex.unlock();
             if (recursive.try_lock()) recursive.unlock();
             if (shared.try_lock()) shared.unlock();
             if (shared.try_lock_shared()) shared.unlock_shared();
         },
         {0, 0, 0}},
        // Page calls count whether the system grants them or not (a lock past the thread's limit).
        {"mmap and munmap",
         [&] {
             void* p = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             EXPECT_NE(p, MAP_FAILED);
             munmap(p, 4 * page);
         },
         {.pageCalls = 2}},
        {"mremap",
         [&] {
             void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             // The mapping may move as it grows from one page to three, after which the old
             // address must not be used.
             void* q = mremap(p, page, 3 * page, MREMAP_MAYMOVE);
             EXPECT_NE(q, MAP_FAILED);
             munmap(q == MAP_FAILED ? p : q, 3 * page);
         },
         {.pageCalls = 3}},
        {"madvise, posix_madvise and mprotect",
         [&] {
             madvise(mapped, 2 * page, MADV_WILLNEED);
             posix_madvise(mapped, 2 * page, POSIX_MADV_NORMAL);
             // The protection is set to what it already was, because a later case still writes to
             // these pages.
             mprotect(mapped, 2 * page, PROT_READ | PROT_WRITE);
         },
         {.pageCalls = 3}},
        {"mlock, mlock2 and munlock",
         [&] {
             mlock(mapped, page);
             mlock2(mapped, page, 0);
             // Memory locks do not nest, so one munlock undoes both calls above.
             munlock(mapped, page);
         },
         {.pageCalls = 3}},
        {"msync", [&] { msync(mapped, page, MS_ASYNC); }, {.pageCalls = 1}},
        {"pages written that are mapped", [&] { std::memset(mapped, 1, 2 * page); }, {0, 0, 0}},
    };
    for (const ProbeCase& c : cases) {
        // A new probe for each case starts from zero, so no case sees the counts of the one
        // before.
        AudioThreadProbe probe;
        c.action();
        const ProbeCounts counts = probe.stop();
        // The trace is set up only after stop(), as it stores its message on the heap and would
        // add to the case's allocations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(counts.allocations, c.expected.allocations);
        EXPECT_EQ(counts.frees, c.expected.frees);
        EXPECT_EQ(counts.blockingLocks, c.expected.blockingLocks);
        EXPECT_EQ(counts.pageCalls, c.expected.pageCalls);
    }
    munmap(mapped, 2 * page);
}

TEST(AudioThreadProbe, OtherThreadsAndDisarmedTimeAreNotCounted) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    std::atomic<int> stage{0};
    std::mutex mutex;
    // The thread is started before the probe is armed, since creating it allocates on this thread.
    // It then spins at stage 0 until told to begin.
    std::thread other([&] {
        while (stage.load() != 1) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
            std::lock_guard<std::mutex> hold(mutex);
            delete new int(i);
            void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) munmap(p, 4096);
        }
        stage.store(2);
    });
    {
        AudioThreadProbe probe;
        // Stage 1 is set only once the probe is armed and stage 2 is awaited before stop(), so the
        // other thread's 100 locks and up to 200 page calls all fall inside the armed time. Both
        // sides wait by yielding, which takes no lock.
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        const ProbeCounts counts = probe.stop();
        void* after = std::malloc(16); // stopped: not counted
        keep(after);
        madvise(after, 16, MADV_NORMAL);
        std::free(after);
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
    }
    other.join();
    // A probe that goes out of scope disarms: the next one starts from zero.
    {
        AudioThreadProbe dropped;
        void* p = std::malloc(8);
        keep(p);
        std::free(p);
    }
    // Had the dropped probe's count carried over, this one would report 1 allocation instead of 0.
    AudioThreadProbe fresh;
    EXPECT_EQ(fresh.stop().allocations, 0u);
}

// Fresh pages of one mapping each, in small pages (a huge page would map many at one touch).
struct TFreshPages {
    explicit TFreshPages(std::size_t n) : count(n), page(std::size_t(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, count * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<volatile char*>(p);
        // The advice has to come before the first touch, as a huge page mapped by then would cover
        // many small ones with a single fault.
        if (bytes) madvise(const_cast<char*>(bytes), count * page, MADV_NOHUGEPAGE);
    }
    ~TFreshPages() {
        if (bytes) munmap(const_cast<char*>(bytes), count * page);
    }
    void touch() {
        // One byte per page is enough to map it. It has to be a write: reading an untouched
        // anonymous page can map a shared zero page, and a later write would fault again. The
        // caller must have checked that bytes is not null.
        for (std::size_t i = 0; i < count; ++i) bytes[i * page] = char(i);
    }
    std::size_t count, page;
    // Volatile keeps the compiler from dropping the stores in touch(), whose values nobody reads.
    volatile char* bytes = nullptr;
};

TEST(AudioThreadProbe, CountsThePagesTheArmedThreadTouchesFirstAndNoOthers) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    constexpr std::size_t kPages = 64;
    // The system's own (the stack reaching a new depth, a page of the C library's) at most this many.
    constexpr std::size_t kSystems = 2;
    // Mapping reserves addresses without touching pages, so all three sets are still unmapped when
    // the probe is armed.
    TFreshPages mine(kPages), others(kPages), after(kPages);
    ASSERT_TRUE(mine.bytes && others.bytes && after.bytes);
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() != 1) std::this_thread::yield();
        others.touch();
        stage.store(2);
    });
    ProbeCounts first, again;
    {
        AudioThreadProbe probe;
        mine.touch();
        // The other thread touches its 64 pages while this probe is still armed. A count for the
        // whole process would come to at least 128, well past the upper bound of 66.
        stage.store(1);
        while (stage.load() != 2) std::this_thread::yield();
        first = probe.stop();
        after.touch(); // stopped: not counted
    }
    other.join();
    {
        // Mapped already, by this thread or another one: nothing to count.
        AudioThreadProbe probe;
        // These two calls write to 128 pages, yet at most kSystems faults may show, which also
        // proves that a page mapped by the other thread costs this one nothing.
        mine.touch();
        others.touch();
        again = probe.stop();
    }
    EXPECT_GE(first.minorFaults, kPages);
    EXPECT_LE(first.minorFaults, kPages + kSystems);
    EXPECT_LE(again.minorFaults, kSystems);
}

class Pooled : public CCheckedObject {
public:
    double value[6] = {};
};

TEST(AudioThreadProbe, WarmedPoolAllocationsReachNoHeap) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    // Warm-up: the size classes and this thread's cache hold free blocks afterwards.
    for (uint64_t bytes : {16u, 100u, 1000u, 4000u}) poolFree(poolAlloc(bytes));
    // The warm-up must cover every size the measured loop uses: a size added there but not here
    // could reach the heap on its first allocation.
    delete new Pooled();
    AudioThreadProbe probe;
    // Each block is freed before the next is requested, so one free block per size is enough. The
    // loop makes 5000 pool allocations, five a round, and none may reach the heap.
    for (int i = 0; i < 1000; ++i) {
        Pooled* object = new Pooled();
        keep(object);
        delete object;
        for (uint64_t bytes : {16u, 100u, 1000u, 4000u}) {
            void* block = poolAlloc(bytes);
            keep(block);
            poolFree(block);
        }
    }
    const ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
}

} // namespace
} // namespace qel::test
