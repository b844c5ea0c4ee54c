// Process-wide caches of the resampler library: designed low-pass kernels, fractional-delay filter banks
// and FFT objects. Each has its own recursive mutex; a kernel design holds the kernel mutex and takes the
// FFT pool mutex inside it (never the other way round); bank construction takes no other library lock.
//
// Lifecycle: initResamplerCaches runs when the library is loaded, before the framework's own initialiser;
// freeResamplerCaches runs at unload and frees every cached kernel, bank and FFT object.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace zef {

void initResamplerCaches();
void freeResamplerCaches();

// Scoped hold of one of the caches' recursive mutexes.
class CSigCacheLock {
public:
    explicit CSigCacheLock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~CSigCacheLock() { pthread_mutex_unlock(&mutex); }
    CSigCacheLock(const CSigCacheLock&) = delete;
    CSigCacheLock& operator=(const CSigCacheLock&) = delete;

private:
    pthread_mutex_t& mutex;
};

// Most-recently-used lists of cache records (linked through `next`, each with a `refCount`), used by the
// kernel cache and the bank cache under their own mutex.

// The first record that matches, with its refCount raised and moved to the front; null when none does.
template <class T, class Match> T* takeCached(T*& head, Match match) {
    T* prev = nullptr;
    for (T* r = head; r; prev = r, r = r->next) {
        if (!match(*r)) continue;
        r->refCount += 1;
        if (prev) {
            prev->next = r->next;
            r->next = head;
            head = r;
        }
        return r;
    }
    return nullptr;
}

// Makes room in a full list: unlinks the least recently used record. A record still in use goes back to
// the front and is kept (the list then grows beyond its limit); an unused one is destroyed and the count
// lowered.
template <class T, class Destroy> void evictLeastRecent(T*& head, int32_t& count, Destroy destroy) {
    if (!head) return;
    T* prev = nullptr;
    T* last = head;
    while (last->next) {
        prev = last;
        last = last->next;
    }
    if (prev) {
        prev->next = nullptr;
    } else {
        head = nullptr;
    }
    if (last->refCount != 0) {
        last->next = head;
        head = last;
    } else {
        destroy(last);
        count -= 1;
    }
}

// The three mutexes, created by initResamplerCaches.
pthread_mutex_t& kernelCacheMutex();
pthread_mutex_t& fftPoolMutex();
pthread_mutex_t& bankCacheMutex();

// Per-cache set-up and tear-down, called by initResamplerCaches / freeResamplerCaches.
void initFFTPool();
void freeFFTPool();
void initKernelCache();
void freeKernelCache();
void initBankCache();
void freeBankCache();

} // namespace zef
