// FFT operations on FFTW3 (double precision): each object uses an out-of-place real-to-complex plan and its
// complex-to-real inverse between the caller's array and the object's work buffer of N + 2 doubles; the plans
// of an order are made once and shared by every object of that order. The
// packed layout differs from FFTW's (N/2 + 1 complex bins) only in where the Nyquist real part sits, so
// converting is two scalar moves and one block copy of N - 2 doubles.
#include "Audio/Processes/FFTOperations.h"

#include "Core/CPool.h"
#include "Core/CStartup.h"
#include "Platform/Atomics.h"

#include <fftw3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {
namespace {

// Plans are estimated, not measured: objects are created where convolvers are built, on the audio thread, and
// measuring costs 0.1 to 3 s per order on first use against a few milliseconds, for 10 to 40 % faster
// transforms.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

// The free lists sit under a spin lock held for one push or pop, so that taking a pooled object or
// giving one back is safe on the audio thread; the mutex serialises the planner (FFTW's planning and
// plan destruction are not thread-safe), reached only when an object is made or freed.
// The plans of an order are shared by every object of that order (transforms run on each object's own
// arrays through the new-array interface, which is safe on several threads at once): one pair per order,
// counted, made with the first object and destroyed with the last, under the mutex.
struct TSharedPlans {
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
    int32_t users = 0;
};

struct TFFTObjectPool {
    std::recursive_mutex mutex;
    plat::SpinLock listLock;
    TFFTObject* lists[kFFTMaxOrder + 1] = {};
    TSharedPlans plans[kFFTMaxOrder + 1];
    std::atomic<int32_t> made{0}; // objects made while the pool exists and not freed since
};

// Plans of objects made without a pool (outside the library's load): their own pair each.
TSharedPlans* sharedPlans(int order);

// Made at load; at unload the pooled objects are freed, largest order first, the pool is deleted and
// the planner releases its tables.
TFFTObjectPool* gPool = nullptr;

// Holds the pool's mutex when a pool exists (outside the load no other thread runs).
class PoolLock {
public:
    PoolLock() : pool_(gPool) {
        if (pool_) pool_->mutex.lock();
    }
    ~PoolLock() {
        if (pool_) pool_->mutex.unlock();
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    TFFTObjectPool* pool_;
};

void createPool() {
    gPool = new TFFTObjectPool();
}

void freeLists() {
    PoolLock lock;
    for (int order = kFFTMaxOrder; order >= 0; --order) {
        // The list is taken whole under the spin lock and freed after it, so that a thread taking or
        // giving back an object meanwhile never spins through plan destruction.
        TFFTObject* fft = nullptr;
        {
            plat::SpinLockGuard guard(gPool->listLock);
            fft = std::exchange(gPool->lists[order], nullptr);
        }
        while (fft) {
            TFFTObject* next = fft->next;
            clearFFTObject(fft);
            poolFree(fft);
            gPool->made.fetch_sub(1, std::memory_order_relaxed);
            fft = next;
        }
    }
}

void freePool() {
    freeLists();
    delete gPool;
    gPool = nullptr;
    // The planner's own tables go too; every plan is destroyed by now (the library unloads).
    fftw_cleanup();
}

} // namespace

QEL_LOAD_ACTION(fftObjectsAction, kStepFFTObjects, createPool, freePool);

namespace {

TSharedPlans* sharedPlans(int order) {
    return gPool ? &gPool->plans[order] : nullptr;
}

} // namespace

bool initFFTObject(TFFTObject* fft, int order) {
    fft->order = order;
    fft->size = 0;
    fft->scale = 0.0;
    fft->next = nullptr;
    fft->plan[0] = fft->plan[1] = nullptr;
    fft->workBuffer = nullptr;
    if (order < 0 || order > kFFTMaxOrder) return false;
    const int n = 1 << order;
    fft->size = n;
    fft->scale = 1.0 / n;
    if (order == 0) return true; // one point: both transforms are the identity
    PoolLock lock;
    auto* work = static_cast<double*>(poolAlloc(sizeof(double) * (uint64_t(n) + 2)));
    if (!work) return false;
    TSharedPlans* shared = sharedPlans(order);
    if (shared && shared->users > 0) {
        ++shared->users;
        fft->plan[0] = shared->forward;
        fft->plan[1] = shared->inverse;
        fft->workBuffer = work;
        return true;
    }
    // Set-up scratch: the planner needs an input array of the plan's alignment; freed once planned.
    auto* scratch = static_cast<double*>(poolAlloc(sizeof(double) * uint64_t(n)));
    if (!scratch) {
        poolFree(work);
        return false;
    }
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, scratch, reinterpret_cast<fftw_complex*>(work), kPlanFlags);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(work), scratch,
                                             kPlanFlags | FFTW_DESTROY_INPUT);
    poolFree(scratch);
    if (!forward || !inverse) {
        if (forward) fftw_destroy_plan(forward);
        if (inverse) fftw_destroy_plan(inverse);
        poolFree(work);
        return false;
    }
    if (shared) {
        shared->forward = forward;
        shared->inverse = inverse;
        shared->users = 1;
    }
    fft->plan[0] = forward;
    fft->plan[1] = inverse;
    fft->workBuffer = work;
    return true;
}

void clearFFTObject(TFFTObject* fft) {
    PoolLock lock;
    TSharedPlans* shared = fft->order >= 1 && fft->order <= kFFTMaxOrder ? sharedPlans(fft->order) : nullptr;
    if (shared && fft->plan[0] && fft->plan[0] == shared->forward) {
        if (--shared->users == 0) {
            fftw_destroy_plan(shared->forward);
            fftw_destroy_plan(shared->inverse);
            shared->forward = shared->inverse = nullptr;
        }
        fft->plan[0] = fft->plan[1] = nullptr;
    }
    for (void*& plan : fft->plan) {
        if (plan) fftw_destroy_plan(static_cast<fftw_plan>(plan));
        plan = nullptr;
    }
    if (fft->workBuffer) poolFree(fft->workBuffer);
    fft->workBuffer = nullptr;
}

TFFTObject* acquireFFTObject(int order) {
    if (order < 0 || order > kFFTMaxOrder) return nullptr;
    if (gPool) {
        plat::SpinLockGuard guard(gPool->listLock);
        if (TFFTObject* head = gPool->lists[order]) {
            gPool->lists[order] = head->next;
            head->next = nullptr;
            return head;
        }
    }
    PoolLock lock;
    auto* fft = static_cast<TFFTObject*>(poolAlloc(sizeof(TFFTObject)));
    if (!fft) return nullptr;
    if (!initFFTObject(fft, order)) {
        poolFree(fft);
        return nullptr;
    }
    if (gPool) gPool->made.fetch_add(1, std::memory_order_relaxed);
    return fft;
}

void releaseFFTObject(TFFTObject* fft) {
    if (!gPool) {
        clearFFTObject(fft);
        poolFree(fft);
        return;
    }
    plat::SpinLockGuard guard(gPool->listLock);
    fft->next = gPool->lists[fft->order];
    gPool->lists[fft->order] = fft;
}

void freeFreeFFTObjects() {
    if (gPool) freeLists();
}

int32_t madeFFTObjectCount() {
    return gPool ? gPool->made.load(std::memory_order_relaxed) : 0;
}

int32_t freeFFTObjectCount() {
    if (!gPool) return 0;
    plat::SpinLockGuard guard(gPool->listLock);
    int32_t n = 0;
    for (const TFFTObject* list : gPool->lists)
        for (const TFFTObject* fft = list; fft; fft = fft->next) ++n;
    return n;
}

void fftForward(const TFFTObject* fft, const double* in, double* out) {
    const int n = fft->size;
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    double* w = fft->workBuffer;
    fftw_execute_dft_r2c(static_cast<fftw_plan>(fft->plan[0]), const_cast<double*>(in),
                         reinterpret_cast<fftw_complex*>(w));
    out[0] = w[0];
    out[1] = w[n];
    std::memcpy(out + 2, w + 2, sizeof(double) * size_t(n - 2));
}

void fftInverse(const TFFTObject* fft, const double* in, double* out) {
    const int n = fft->size;
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    double* w = fft->workBuffer;
    w[0] = in[0];
    w[1] = 0.0;
    w[n] = in[1];
    w[n + 1] = 0.0;
    std::memcpy(w + 2, in + 2, sizeof(double) * size_t(n - 2));
    fftw_execute_dft_c2r(static_cast<fftw_plan>(fft->plan[1]), reinterpret_cast<fftw_complex*>(w), out);
}

void fftForwardBins(const TFFTObject* fft, const double* in, double* out) {
    if (fft->size == 1) {
        out[0] = in[0];
        out[1] = 0.0;
        return;
    }
    fftw_execute_dft_r2c(static_cast<fftw_plan>(fft->plan[0]), const_cast<double*>(in),
                         reinterpret_cast<fftw_complex*>(out));
}

void fftInverseBins(const TFFTObject* fft, double* in, double* out) {
    const int n = fft->size;
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    in[1] = 0.0;
    in[n + 1] = 0.0;
    fftw_execute_dft_c2r(static_cast<fftw_plan>(fft->plan[1]), reinterpret_cast<fftw_complex*>(in), out);
}

namespace {

// Complex products of interleaved (re, im) pairs: a portable loop, and an AVX2/FMA kernel (two pairs per
// vector) chosen once at load when the processor has it. `out` may be `a` or `b`: every pair is read before
// it is written.
template <bool kAdd> void mulComplexScalar(const double* a, const double* b, double* out, int count) {
    for (int k = 0; k < count; ++k) {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const double re = ar * br - ai * bi;
        const double im = ar * bi + ai * br;
        if constexpr (kAdd) {
            out[2 * k] += re;
            out[2 * k + 1] += im;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
}

#if defined(__x86_64__)
template <bool kAdd>
__attribute__((target("avx2,fma"))) void mulComplexAVX2(const double* a, const double* b, double* out,
                                                        int count) {
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m256d va = _mm256_loadu_pd(a + 2 * k);    // ar0 ai0 ar1 ai1
        const __m256d vb = _mm256_loadu_pd(b + 2 * k);    // br0 bi0 br1 bi1
        const __m256d bRe = _mm256_movedup_pd(vb);        // br0 br0 br1 br1
        const __m256d bIm = _mm256_permute_pd(vb, 0xF);   // bi0 bi0 bi1 bi1
        const __m256d aSwap = _mm256_permute_pd(va, 0x5); // ai0 ar0 ai1 ar1
        // even lanes ar·br - ai·bi, odd lanes ai·br + ar·bi
        const __m256d p = _mm256_fmaddsub_pd(va, bRe, _mm256_mul_pd(aSwap, bIm));
        if constexpr (kAdd)
            _mm256_storeu_pd(out + 2 * k, _mm256_add_pd(_mm256_loadu_pd(out + 2 * k), p));
        else
            _mm256_storeu_pd(out + 2 * k, p);
    }
    // The last odd pair with the same fused operations, so that a pair's result does not depend on where a
    // slice starts (the convolvers' output must not depend on how the input is split into calls).
    for (; k < count; ++k) {
        const double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const double re = __builtin_fma(ar, br, -(ai * bi));
        const double im = __builtin_fma(ai, br, ar * bi);
        if constexpr (kAdd) {
            out[2 * k] += re;
            out[2 * k + 1] += im;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
}
#endif

using TMulComplex = void (*)(const double*, const double*, double*, int);

struct TComplexKernels {
    TMulComplex mul = &mulComplexScalar<false>;
    TMulComplex mulAdd = &mulComplexScalar<true>;

    TComplexKernels() {
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
            mul = &mulComplexAVX2<false>;
            mulAdd = &mulComplexAVX2<true>;
        }
#endif
    }
};

const TComplexKernels gComplexKernels;

} // namespace

void fftMulComplex(const double* a, const double* b, double* out, int count) {
    gComplexKernels.mul(a, b, out, count);
}

void fftMulAddComplex(const double* a, const double* b, double* acc, int count) {
    gComplexKernels.mulAdd(a, b, acc, count);
}

void fftMulPacked(const double* a, const double* b, double* out, int n) {
    if (n < 1) return;
    out[0] = a[0] * b[0];
    if (n < 2) return;
    out[1] = a[1] * b[1];
    fftMulComplex(a + 2, b + 2, out + 2, (n - 2) / 2);
}

} // namespace qel
