// Process-wide caches of the resampler library: designed low-pass kernels, fractional-delay filter banks
// and FFT objects. Each has its own recursive mutex; a kernel design holds the kernel mutex and takes the
// FFT pool mutex inside it (never the other way round); bank construction takes no other library lock.
//
// Lifecycle: initResamplerCaches runs when the library is loaded, before the framework's own initialiser;
// freeResamplerCaches runs at unload and frees every cached kernel, bank and FFT object.
#pragma once

#include <pthread.h>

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
