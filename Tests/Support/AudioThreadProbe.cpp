// The hooks of the audio-thread probe: definitions of the C library's heap, blocking-lock and page
// functions in the test program itself, which take precedence over the C library's own (symbol
// interposition), count on the armed thread, and forward to the real functions found with
// dlsym(RTLD_NEXT).
//
// Looking the real functions up can itself allocate (dlsym records errors on the heap); while the
// calling thread is inside that lookup, its requests are served from a small static bootstrap area
// whose blocks are never released. Thread-local state uses the initial-exec model so reading it
// never allocates.
#include "Support/AudioThreadProbe.h"

#if defined(QEL_SANITIZE_ADDRESS) || defined(QEL_SANITIZE_THREAD)
#define QEL_PROBE_HOOKS 0
#endif
#if !defined(QEL_PROBE_HOOKS)
#if QEL_POOL_SYSTEM_HEAP
#define QEL_PROBE_HOOKS 0
#else
#define QEL_PROBE_HOOKS 1
#endif
#endif

#if QEL_PROBE_HOOKS

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

#define QEL_PROBE_TLS __attribute__((tls_model("initial-exec")))

thread_local bool tArmed QEL_PROBE_TLS = false;
thread_local bool tResolving QEL_PROBE_TLS = false;
thread_local std::size_t tAllocations QEL_PROBE_TLS = 0;
thread_local std::size_t tFrees QEL_PROBE_TLS = 0;
thread_local std::size_t tBlockingLocks QEL_PROBE_TLS = 0;
thread_local std::size_t tPageCalls QEL_PROBE_TLS = 0;

// Bootstrap area: bump allocation, 16-byte blocks each preceded by its size.
constexpr std::size_t kBootstrapBytes = 64 * 1024;
alignas(64) unsigned char bootstrap[kBootstrapBytes];
std::atomic<std::size_t> bootstrapUsed{0};

bool inBootstrap(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= bootstrap && b < bootstrap + kBootstrapBytes;
}

void* bootstrapAlloc(std::size_t size, std::size_t alignment) {
    if (alignment < 16) alignment = 16;
    std::size_t used = bootstrapUsed.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t start = (used + 16 + alignment - 1) & ~(alignment - 1);
        const std::size_t end = start + ((size + 15) & ~std::size_t(15));
        if (end > kBootstrapBytes) return nullptr;
        if (bootstrapUsed.compare_exchange_weak(used, end, std::memory_order_relaxed)) {
            *reinterpret_cast<std::size_t*>(bootstrap + start - sizeof(std::size_t)) = size;
            return bootstrap + start;
        }
    }
}

std::size_t bootstrapSize(const void* p) {
    return *reinterpret_cast<const std::size_t*>(static_cast<const unsigned char*>(p) - sizeof(std::size_t));
}

struct RealFunctions {
    void* (*malloc)(std::size_t) = nullptr;
    void* (*calloc)(std::size_t, std::size_t) = nullptr;
    void* (*realloc)(void*, std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
    void* (*aligned_alloc)(std::size_t, std::size_t) = nullptr;
    int (*posix_memalign)(void**, std::size_t, std::size_t) = nullptr;
    void* (*memalign)(std::size_t, std::size_t) = nullptr;
    void* (*valloc)(std::size_t) = nullptr;
    void* (*pvalloc)(std::size_t) = nullptr;
    std::size_t (*malloc_usable_size)(void*) = nullptr;
    int (*mutex_lock)(pthread_mutex_t*) = nullptr;
    int (*mutex_timedlock)(pthread_mutex_t*, const timespec*) = nullptr;
    int (*mutex_clocklock)(pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
    int (*rwlock_rdlock)(pthread_rwlock_t*) = nullptr;
    int (*rwlock_wrlock)(pthread_rwlock_t*) = nullptr;
    int (*rwlock_timedrdlock)(pthread_rwlock_t*, const timespec*) = nullptr;
    int (*rwlock_timedwrlock)(pthread_rwlock_t*, const timespec*) = nullptr;
    int (*rwlock_clockrdlock)(pthread_rwlock_t*, clockid_t, const timespec*) = nullptr;
    int (*rwlock_clockwrlock)(pthread_rwlock_t*, clockid_t, const timespec*) = nullptr;
    int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*) = nullptr;
    int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const timespec*) = nullptr;
    int (*cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*) = nullptr;
    void* (*mmap)(void*, std::size_t, int, int, int, off_t) = nullptr;
    void* (*mmap64)(void*, std::size_t, int, int, int, off64_t) = nullptr;
    void* (*mremap)(void*, std::size_t, std::size_t, int, ...) = nullptr;
    int (*munmap)(void*, std::size_t) = nullptr;
    int (*mprotect)(void*, std::size_t, int) = nullptr;
    int (*madvise)(void*, std::size_t, int) = nullptr;
    int (*posix_madvise)(void*, std::size_t, int) = nullptr;
    int (*mlock)(const void*, std::size_t) = nullptr;
    int (*mlock2)(const void*, std::size_t, unsigned int) = nullptr;
    int (*munlock)(const void*, std::size_t) = nullptr;
    int (*mlockall)(int) = nullptr;
    int (*munlockall)() = nullptr;
    int (*msync)(void*, std::size_t, int) = nullptr;
};

RealFunctions real;
std::atomic<bool> resolved{false};

template <class F> void lookUp(F& slot, const char* name, const char* version = nullptr) {
    void* symbol = version ? dlvsym(RTLD_NEXT, name, version) : nullptr;
    if (!symbol) symbol = dlsym(RTLD_NEXT, name);
    slot = reinterpret_cast<F>(symbol);
}

// Finds every real function once. Concurrent first calls look up the same values, so a race only
// repeats work. The condition-variable calls have an old and a current symbol version; dlsym would
// give the old one, so they are asked for by version.
void resolve() {
    if (resolved.load(std::memory_order_acquire)) return;
    tResolving = true;
    lookUp(real.malloc, "malloc");
    lookUp(real.calloc, "calloc");
    lookUp(real.realloc, "realloc");
    lookUp(real.free, "free");
    lookUp(real.aligned_alloc, "aligned_alloc");
    lookUp(real.posix_memalign, "posix_memalign");
    lookUp(real.memalign, "memalign");
    lookUp(real.valloc, "valloc");
    lookUp(real.pvalloc, "pvalloc");
    lookUp(real.malloc_usable_size, "malloc_usable_size");
    lookUp(real.mutex_lock, "pthread_mutex_lock");
    lookUp(real.mutex_timedlock, "pthread_mutex_timedlock");
    lookUp(real.mutex_clocklock, "pthread_mutex_clocklock");
    lookUp(real.rwlock_rdlock, "pthread_rwlock_rdlock");
    lookUp(real.rwlock_wrlock, "pthread_rwlock_wrlock");
    lookUp(real.rwlock_timedrdlock, "pthread_rwlock_timedrdlock");
    lookUp(real.rwlock_timedwrlock, "pthread_rwlock_timedwrlock");
    lookUp(real.rwlock_clockrdlock, "pthread_rwlock_clockrdlock");
    lookUp(real.rwlock_clockwrlock, "pthread_rwlock_clockwrlock");
    lookUp(real.cond_wait, "pthread_cond_wait", "GLIBC_2.3.2");
    lookUp(real.cond_timedwait, "pthread_cond_timedwait", "GLIBC_2.3.2");
    lookUp(real.cond_clockwait, "pthread_cond_clockwait");
    lookUp(real.mmap, "mmap");
    lookUp(real.mmap64, "mmap64");
    lookUp(real.mremap, "mremap");
    lookUp(real.munmap, "munmap");
    lookUp(real.mprotect, "mprotect");
    lookUp(real.madvise, "madvise");
    lookUp(real.posix_madvise, "posix_madvise");
    lookUp(real.mlock, "mlock");
    lookUp(real.mlock2, "mlock2");
    lookUp(real.munlock, "munlock");
    lookUp(real.mlockall, "mlockall");
    lookUp(real.munlockall, "munlockall");
    lookUp(real.msync, "msync");
    tResolving = false;
    resolved.store(true, std::memory_order_release);
}

// True when the caller must use the bootstrap area (this thread is inside the lookup).
bool needBootstrap() {
    if (resolved.load(std::memory_order_acquire)) return false;
    if (tResolving) return true;
    resolve();
    return false;
}

// QEL_PROBE_BACKTRACE set in the environment when a probe is armed: every counted allocation, blocking
// lock and page call also writes the call stack to standard error (unarmed meanwhile), to find its source.
std::atomic<bool> traceCounted{false};

void writeTrace(const char* what) {
    tArmed = false;
    void* frames[48];
    const int n = backtrace(frames, 48);
    (void)!write(2, what, strlen(what));
    backtrace_symbols_fd(frames, n, 2);
    tArmed = true;
}

inline void countAllocation() {
    if (!tArmed) return;
    ++tAllocations;
    if (traceCounted.load(std::memory_order_relaxed)) writeTrace("-- probe: allocation\n");
}
inline void countFree(const void* p) {
    if (tArmed && p) ++tFrees;
}
inline void countLock() {
    if (!tArmed) return;
    ++tBlockingLocks;
    if (traceCounted.load(std::memory_order_relaxed)) writeTrace("-- probe: blocking lock\n");
}

inline void countPageCall() {
    if (!tArmed) return;
    ++tPageCalls;
    if (traceCounted.load(std::memory_order_relaxed)) writeTrace("-- probe: page call\n");
}

// A blocking-lock call: counted, then forwarded. One made during the lookup (none is expected) has
// nothing to forward to yet and reports the lock as unusable.
template <class... Args> int forwardLock(int (*&function)(Args...), Args... args) {
    if (needBootstrap()) return EINVAL;
    countLock();
    return function(args...);
}

// A page call: counted, then forwarded. One made during the lookup (none is expected: the loader's
// own page calls stay inside it) has nothing to forward to and fails with `failed`.
template <class R, class... Args> R forwardPages(R (*&function)(Args...), R failed, Args... args) {
    if (needBootstrap()) {
        errno = ENOMEM;
        return failed;
    }
    countPageCall();
    return function(args...);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    if (needBootstrap()) return bootstrapAlloc(size, 16);
    countAllocation();
    return real.malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    if (needBootstrap()) {
        if (size && count > SIZE_MAX / size) return nullptr;
        return bootstrapAlloc(count * size, 16); // the static area starts zeroed and is never reused
    }
    countAllocation();
    return real.calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept {
    if (needBootstrap() || inBootstrap(p)) {
        void* moved = needBootstrap() ? bootstrapAlloc(size, 16) : malloc(size);
        if (moved && p) {
            const std::size_t old = bootstrapSize(p);
            memcpy(moved, p, old < size ? old : size);
        }
        return moved;
    }
    countAllocation();
    if (p) countFree(p);
    return real.realloc(p, size);
}

void free(void* p) noexcept {
    if (!p || inBootstrap(p)) return;
    if (needBootstrap()) return; // cannot be a real block: nothing real was handed out yet
    countFree(p);
    real.free(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (needBootstrap()) return bootstrapAlloc(size, alignment);
    countAllocation();
    return real.aligned_alloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (needBootstrap()) {
        *out = bootstrapAlloc(size, alignment);
        return *out ? 0 : ENOMEM;
    }
    countAllocation();
    return real.posix_memalign(out, alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    if (needBootstrap()) return bootstrapAlloc(size, alignment);
    countAllocation();
    return real.memalign(alignment, size);
}

void* valloc(std::size_t size) noexcept {
    if (needBootstrap()) return bootstrapAlloc(size, 4096);
    countAllocation();
    return real.valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    if (needBootstrap()) return bootstrapAlloc((size + 4095) & ~std::size_t(4095), 4096);
    countAllocation();
    return real.pvalloc(size);
}

std::size_t malloc_usable_size(void* p) noexcept {
    if (!p) return 0;
    if (inBootstrap(p)) return bootstrapSize(p);
    if (needBootstrap()) return 0;
    return real.malloc_usable_size(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    return forwardLock(real.mutex_lock, m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* until) noexcept {
    return forwardLock(real.mutex_timedlock, m, until);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock, const timespec* until) noexcept {
    return forwardLock(real.mutex_clocklock, m, clock, until);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    return forwardLock(real.rwlock_rdlock, l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    return forwardLock(real.rwlock_wrlock, l);
}
int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* until) noexcept {
    return forwardLock(real.rwlock_timedrdlock, l, until);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* until) noexcept {
    return forwardLock(real.rwlock_timedwrlock, l, until);
}
int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t clock, const timespec* until) noexcept {
    return forwardLock(real.rwlock_clockrdlock, l, clock, until);
}
int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t clock, const timespec* until) noexcept {
    return forwardLock(real.rwlock_clockwrlock, l, clock, until);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    return forwardLock(real.cond_wait, c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* until) {
    return forwardLock(real.cond_timedwait, c, m, until);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* until) {
    return forwardLock(real.cond_clockwait, c, m, clock, until);
}

void* mmap(void* address, std::size_t bytes, int protection, int flags, int fd, off_t offset) noexcept {
    return forwardPages(real.mmap, MAP_FAILED, address, bytes, protection, flags, fd, offset);
}
void* mmap64(void* address, std::size_t bytes, int protection, int flags, int fd, off64_t offset) noexcept {
    return forwardPages(real.mmap64, MAP_FAILED, address, bytes, protection, flags, fd, offset);
}
#ifdef MREMAP_DONTUNMAP
constexpr int kDontUnmap = MREMAP_DONTUNMAP;
#else
constexpr int kDontUnmap = 0; // (a C library that does not know the flag)
#endif
void* mremap(void* address, std::size_t bytes, std::size_t newBytes, int flags, ...) noexcept {
    // The new address comes only with the flags that name one.
    void* to = nullptr;
    if (flags & (MREMAP_FIXED | kDontUnmap)) {
        va_list more;
        va_start(more, flags);
        to = va_arg(more, void*);
        va_end(more);
    }
    if (needBootstrap()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    countPageCall();
    return real.mremap(address, bytes, newBytes, flags, to);
}
int munmap(void* address, std::size_t bytes) noexcept {
    return forwardPages(real.munmap, -1, address, bytes);
}
int mprotect(void* address, std::size_t bytes, int protection) noexcept {
    return forwardPages(real.mprotect, -1, address, bytes, protection);
}
int madvise(void* address, std::size_t bytes, int advice) noexcept {
    return forwardPages(real.madvise, -1, address, bytes, advice);
}
int posix_madvise(void* address, std::size_t bytes, int advice) noexcept {
    return forwardPages(real.posix_madvise, ENOMEM, address, bytes, advice);
}
int mlock(const void* address, std::size_t bytes) noexcept {
    return forwardPages(real.mlock, -1, address, bytes);
}
int mlock2(const void* address, std::size_t bytes, unsigned int flags) noexcept {
    return forwardPages(real.mlock2, -1, address, bytes, flags);
}
int munlock(const void* address, std::size_t bytes) noexcept {
    return forwardPages(real.munlock, -1, address, bytes);
}
int mlockall(int flags) noexcept {
    return forwardPages(real.mlockall, -1, flags);
}
int munlockall() noexcept {
    return forwardPages(real.munlockall, -1);
}
int msync(void* address, std::size_t bytes, int flags) {
    return forwardPages(real.msync, -1, address, bytes, flags);
}

} // extern "C"

namespace qel::test {

bool audioThreadProbeAvailable() {
    return true;
}

namespace {
std::size_t threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::size_t(usage.ru_minflt);
}
} // namespace

AudioThreadProbe::AudioThreadProbe() {
    resolve();
    traceCounted.store(getenv("QEL_PROBE_BACKTRACE") != nullptr, std::memory_order_relaxed);
    tAllocations = tFrees = tBlockingLocks = tPageCalls = 0;
    faultsAtArming = threadMinorFaults();
    tArmed = armed = true;
}

AudioThreadProbe::~AudioThreadProbe() {
    if (armed) tArmed = false;
}

ProbeCounts AudioThreadProbe::stop() {
    tArmed = false;
    if (!armed) return {};
    const std::size_t faults = threadMinorFaults();
    armed = false;
    ProbeCounts counts;
    counts.minorFaults = faults - faultsAtArming;
    counts.allocations = tAllocations;
    counts.frees = tFrees;
    counts.blockingLocks = tBlockingLocks;
    counts.pageCalls = tPageCalls;
    return counts;
}

} // namespace qel::test

#else // no hooks in this build

namespace qel::test {

bool audioThreadProbeAvailable() {
    return false;
}

AudioThreadProbe::AudioThreadProbe() = default;

AudioThreadProbe::~AudioThreadProbe() = default;

ProbeCounts AudioThreadProbe::stop() {
    armed = false;
    return {};
}

} // namespace qel::test

#endif
