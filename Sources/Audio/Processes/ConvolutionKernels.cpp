/*
 * Multiplies and adds for the convolution engine: a time-domain FIR for the direct head and
 * complex products over lists of spectrum nodes, each in portable C++ and, on x86_64, in AVX2/FMA
 * form. A static initialiser tests the processor once and leaves a pointer to the vector table or
 * null; callers then fetch a table and call through its function pointers. The kernels keep no
 * state of their own, but the spectral ones read and advance the mark in each accumulator node,
 * which decides between overwriting and adding.
 */
#include "Audio/Processes/ConvolutionKernels.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {
namespace {

// Tap 0 overwrites y and the later taps add to it, so y needs no clearing but count must be at
// least 1. With count 3, y[0] = taps[0]·line[2] + taps[1]·line[1] + taps[2]·line[0].
void headFIRPortable(const double* taps, int32_t count, const double* line, double* y, int32_t n) {
    const double* newest = line + (count - 1); // newest[t] is the input at output t
    for (int32_t t = 0; t < n; ++t) y[t] = taps[0] * newest[t];
    for (int32_t j = 1; j < count; ++j) {
        const double h = taps[j];
        const double* x = newest - j;
        for (int32_t t = 0; t < n; ++t) y[t] += h * x[t];
    }
}

void accumulatePortable(const double* x, TSpectrumNode* part, TSpectrumNode* acc, int32_t first,
                        int32_t target, int32_t blockSize, int32_t nyquist) {
    // Bins 0 and blockSize are real and handled apart, so the complex loop is clamped between
    // them: with blockSize 32, the range [0, 33) leaves bins 1 to 31 here.
    const int32_t c0 = std::max(first, 1), c1 = std::min(target, blockSize);
    for (; part && acc; part = part->next, acc = acc->next) {
        double* a = acc->data;
        const double* h = part->data;
        // A fresh accumulator is overwritten, so its old contents need no clearing. After [0, 10)
        // the mark is 10: a second pass over [0, 10) adds, while [10, 20) writes. A range starting
        // below a mark that its target exceeds would overwrite finished bins.
        const bool write = acc->mark < target;
        if (write) acc->mark = target;
        if (first == 0) a[0] = write ? h[0] * x[0] : a[0] + h[0] * x[0];
        if (target > blockSize)
            a[nyquist] = write ? h[nyquist] * x[nyquist] : a[nyquist] + h[nyquist] * x[nyquist];
        for (int32_t k = c0; k < c1; ++k) {
            const double hr = h[2 * k], hi = h[2 * k + 1], xr = x[2 * k], xi = x[2 * k + 1];
            const double re = hr * xr - hi * xi, im = hr * xi + hi * xr;
            if (write) {
                a[2 * k] = re;
                a[2 * k + 1] = im;
            } else {
                a[2 * k] += re;
                a[2 * k + 1] += im;
            }
        }
    }
}

#if defined(__x86_64__)
// Eight vectors (32 samples) per pass keep both fused multiply-add units busy past their latency; then
// single vectors, then single samples with the same fused operations in the same order.
__attribute__((target("avx2,fma"))) void headFIRAVX2(const double* taps, int32_t count, const double* line,
                                                     double* y, int32_t n) {
    const double* newest = line + (count - 1);
    // For n = 39 the three loops take 32, 4 and 3 samples.
    int32_t t = 0;
    for (; t + 32 <= n; t += 32) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int32_t j = 0; j < count; ++j) {
            const __m256d h = _mm256_broadcast_sd(taps + j);
            // The start moves back one sample per tap, so the loads cannot count on alignment.
            const double* x = newest + t - j;
            a0 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x), a0);
            a1 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 4), a1);
            a2 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 8), a2);
            a3 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 12), a3);
            a4 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 16), a4);
            a5 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 20), a5);
            a6 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 24), a6);
            a7 = _mm256_fmadd_pd(h, _mm256_loadu_pd(x + 28), a7);
        }
        _mm256_storeu_pd(y + t, a0);
        _mm256_storeu_pd(y + t + 4, a1);
        _mm256_storeu_pd(y + t + 8, a2);
        _mm256_storeu_pd(y + t + 12, a3);
        _mm256_storeu_pd(y + t + 16, a4);
        _mm256_storeu_pd(y + t + 20, a5);
        _mm256_storeu_pd(y + t + 24, a6);
        _mm256_storeu_pd(y + t + 28, a7);
    }
    for (; t + 4 <= n; t += 4) {
        __m256d a = _mm256_setzero_pd();
        for (int32_t j = 0; j < count; ++j)
            a = _mm256_fmadd_pd(_mm256_broadcast_sd(taps + j), _mm256_loadu_pd(newest + t - j), a);
        _mm256_storeu_pd(y + t, a);
    }
    for (; t < n; ++t) {
        double a = 0.0;
        // The fused operation rounds once, like a vector lane. A separate multiply and add could
        // change the last bits depending on where a run is split.
        for (int32_t j = 0; j < count; ++j) a = __builtin_fma(taps[j], newest[t - j], a);
        y[t] = a;
    }
}

// Per pair of bins: A = H·Re X + A, then A = swap(H)·(-Im X, +Im X) + A, two fused multiply-adds (the
// first a plain product for a fresh accumulator). Software prefetching measured no gain here: the
// processor's own prefetchers follow the two streams.
__attribute__((target("avx2,fma"))) void accumulateAVX2(const double* x, TSpectrumNode* part,
                                                        TSpectrumNode* acc, int32_t first, int32_t target,
                                                        int32_t blockSize, int32_t nyquist) {
    const int32_t c0 = std::max(first, 1), c1 = std::min(target, blockSize);
    // XOR with -0.0 flips only the sign bit, here in the real lanes.
    const __m256d sign = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
    for (; part && acc; part = part->next, acc = acc->next) {
        double* a = acc->data;
        const double* h = part->data;
        const bool write = acc->mark < target;
        if (write) acc->mark = target;
        if (first == 0) a[0] = write ? h[0] * x[0] : __builtin_fma(h[0], x[0], a[0]);
        if (target > blockSize)
            a[nyquist] = write ? h[nyquist] * x[nyquist] : __builtin_fma(h[nyquist], x[nyquist], a[nyquist]);
        int32_t k = c0;
        if (write) {
            for (; k + 2 <= c1; k += 2) {
                // For H = 1+2i and X = 3+4i, r is (3, 6); the swapped H (2, 1) times (-4, 4) adds
                // (-8, 4), giving -5+10i.
                const __m256d vh = _mm256_loadu_pd(h + 2 * k), vx = _mm256_loadu_pd(x + 2 * k);
                const __m256d xr = _mm256_movedup_pd(vx);
                const __m256d xi = _mm256_xor_pd(_mm256_permute_pd(vx, 0xF), sign);
                const __m256d r = _mm256_mul_pd(vh, xr);
                _mm256_storeu_pd(a + 2 * k, _mm256_fmadd_pd(_mm256_permute_pd(vh, 0x5), xi, r));
            }
        } else {
            for (; k + 2 <= c1; k += 2) {
                const __m256d vh = _mm256_loadu_pd(h + 2 * k), vx = _mm256_loadu_pd(x + 2 * k);
                const __m256d xr = _mm256_movedup_pd(vx);
                const __m256d xi = _mm256_xor_pd(_mm256_permute_pd(vx, 0xF), sign);
                // The old sum enters in the first fused step, before the Im X products; the
                // single-bin loop below keeps this order.
                const __m256d r = _mm256_fmadd_pd(vh, xr, _mm256_loadu_pd(a + 2 * k));
                _mm256_storeu_pd(a + 2 * k, _mm256_fmadd_pd(_mm256_permute_pd(vh, 0x5), xi, r));
            }
        }
        // The last odd bin with the same operations as a vector lane.
        for (; k < c1; ++k) {
            const double hr = h[2 * k], hi = h[2 * k + 1], xr = x[2 * k], xi = x[2 * k + 1];
            const double re = write ? hr * xr : __builtin_fma(hr, xr, a[2 * k]);
            const double im = write ? hi * xr : __builtin_fma(hi, xr, a[2 * k + 1]);
            a[2 * k] = __builtin_fma(hi, -xi, re);
            a[2 * k + 1] = __builtin_fma(hr, xi, im);
        }
    }
}
#endif

const TConvolutionKernels kPortable = {&headFIRPortable, &accumulatePortable};

const TConvolutionKernels* chooseVector() {
#if defined(__x86_64__)
    static const TConvolutionKernels kVector = {&headFIRAVX2, &accumulateAVX2};
    // Fills in the feature data read by the next line, since this runs during static
    // initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kVector;
#endif
    return nullptr;
}

// Zero before its initialiser runs, so an earlier call from another static initialiser gets the
// portable table.
const TConvolutionKernels* const gVector = chooseVector();

} // namespace

const TConvolutionKernels& portableConvolutionKernels() {
    return kPortable;
}

const TConvolutionKernels* vectorConvolutionKernels() {
    return gVector;
}

// The reference is to a table with static storage, so it may be kept.
const TConvolutionKernels& convolutionKernels() {
    return gVector ? *gVector : kPortable;
}

} // namespace qel
