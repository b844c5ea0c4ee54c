// Stand-ins for the platform's atomic primitives used by the framework:
// - plat::SpinLock, a lock with a non-blocking try (the unfair lock of the original platform), and
//   plat::SpinLockGuard to hold one for a scope;
// - plat::LifoHead with lifoPush / lifoPop, a lock-free last-in-first-out list of elements whose
//   first 8 bytes hold the link to the next element. The head is a {top, tag} pair swapped with one
//   16-byte compare-and-swap (cmpxchg16b, hence -mcx16); the tag counts every change, so a popped
//   element that is pushed again meanwhile cannot fool a pending pop (no ABA).
// Elements must stay readable memory while the list lives: a racing pop may read the link of an
// element that another thread has just taken.
// Threads: every operation may be called from any thread.
// Library: platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace plat {

class SpinLock {
public:
    bool tryLock() {
        return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
    }
    void lock() {
        while (!tryLock()) {
            while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~SpinLockGuard() { lock_.unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

// Head of a lock-free list; an all-zero head is the empty list.
struct alignas(16) LifoHead {
    void* top = nullptr;
    uint64_t tag = 0;
};

namespace detail {
using U128 = unsigned __int128;
inline U128* cellOf(LifoHead* head) {
    return reinterpret_cast<U128*>(head);
}
inline U128 pack(void* top, uint64_t tag) {
    return U128(reinterpret_cast<uintptr_t>(top)) | (U128(tag) << 64);
}
inline void* topOf(U128 v) {
    return reinterpret_cast<void*>(uintptr_t(uint64_t(v)));
}
inline uint64_t tagOf(U128 v) {
    return uint64_t(v >> 64);
}
// Snapshot of the head as two 8-byte loads, tag first. A torn pair only makes the following
// compare-and-swap fail and retry with the value it saw.
inline U128 load(LifoHead* head) {
    const uint64_t tag = __atomic_load_n(&head->tag, __ATOMIC_ACQUIRE);
    void* top = __atomic_load_n(&head->top, __ATOMIC_ACQUIRE);
    return pack(top, tag);
}
} // namespace detail

// Pushes element; its first 8 bytes become the link to the previous top.
inline void lifoPush(LifoHead* head, void* element) {
    detail::U128 old = detail::load(head);
    for (;;) {
        __atomic_store_n(static_cast<void**>(element), detail::topOf(old), __ATOMIC_RELAXED);
        const detail::U128 desired = detail::pack(element, detail::tagOf(old) + 1);
        const detail::U128 seen = __sync_val_compare_and_swap(detail::cellOf(head), old, desired);
        if (seen == old) return;
        old = seen;
    }
}

// Pops the top element, or returns null when the list is empty.
inline void* lifoPop(LifoHead* head) {
    detail::U128 old = detail::load(head);
    for (;;) {
        void* top = detail::topOf(old);
        if (!top) return nullptr;
        void* next = __atomic_load_n(static_cast<void**>(top), __ATOMIC_RELAXED);
        const detail::U128 desired = detail::pack(next, detail::tagOf(old) + 1);
        const detail::U128 seen = __sync_val_compare_and_swap(detail::cellOf(head), old, desired);
        if (seen == old) return top;
        old = seen;
    }
}

} // namespace plat
