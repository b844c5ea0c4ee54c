#include "resampler/SigCaches.h"

namespace zef {

namespace {
pthread_mutex_t gKernelMutex;
pthread_mutex_t gFFTMutex;
pthread_mutex_t gBankMutex;
bool gCachesReady = false;

void initRecursive(pthread_mutex_t& m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
}
} // namespace

pthread_mutex_t& kernelCacheMutex() {
    return gKernelMutex;
}
pthread_mutex_t& fftPoolMutex() {
    return gFFTMutex;
}
pthread_mutex_t& bankCacheMutex() {
    return gBankMutex;
}

void initResamplerCaches() {
    if (gCachesReady) return;
    initRecursive(gKernelMutex);
    initRecursive(gFFTMutex);
    initRecursive(gBankMutex);
    initKernelCache();
    initFFTPool();
    initBankCache();
    gCachesReady = true;
}

void freeResamplerCaches() {
    if (!gCachesReady) return;
    gCachesReady = false;
    // The FFT objects' own exit handler has normally emptied their lists already (SigFFT.cpp).
    freeKernelCache();
    freeBankCache();
    freeFFTPool();
    pthread_mutex_destroy(&gBankMutex);
    pthread_mutex_destroy(&gFFTMutex);
    pthread_mutex_destroy(&gKernelMutex);
}

namespace {
// Load-time set-up runs before the framework's initialiser (priority 200); the matching exit handler runs
// after the framework's, when no resampler can be alive any more.
__attribute__((constructor(150))) void resamplerLibraryLoad() {
    initResamplerCaches();
}
__attribute__((destructor(150))) void resamplerLibraryUnload() {
    freeResamplerCaches();
}
} // namespace

} // namespace zef
