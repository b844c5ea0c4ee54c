/*
 * Runs a direct-form FIR over a block of outputs, with a portable kernel and, on x86_64, an
 * AVX2/FMA one. The choice is made once during static initialisation and kept in a constant
 * pointer, so callers fetch a kernel without testing the processor again. Both kernels add an
 * output's taps in rising order and keep no state between calls, so the caller must supply the
 * earlier inputs in the line.
 */
#include "Audio/Processes/HeadFIR.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {

void headFIRPortable(const double* taps, int32_t count, const double* line, double* y, int32_t n) {
    // With count = 3, newest is line + 2 and y[0] = taps[0]·line[2] + taps[1]·line[1] +
    // taps[2]·line[0].
    const double* newest = line + (count - 1); // newest[t] is the input at output t
    // Tap 0 assigns instead of adding, so y needs no clearing first.
    for (int32_t t = 0; t < n; ++t) y[t] = taps[0] * newest[t];
    for (int32_t j = 1; j < count; ++j) {
        const double h = taps[j];
        const double* x = newest - j;
        for (int32_t t = 0; t < n; ++t) y[t] += h * x[t];
    }
}

namespace {

#if defined(__x86_64__)
// Eight vectors (32 samples) per pass keep both fused multiply-add units busy past their latency; then
// single vectors, then single samples with the same fused operations in the same order.
__attribute__((target("avx2,fma"))) void headFIRAVX2(const double* taps, int32_t count, const double* line,
                                                     double* y, int32_t n) {
    const double* newest = line + (count - 1);
    int32_t t = 0;
    for (; t + 32 <= n; t += 32) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int32_t j = 0; j < count; ++j) {
            const __m256d h = _mm256_broadcast_sd(taps + j);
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
    // For n = 39, the loop above takes 32 samples, this one 4 and the last one 3.
    for (; t + 4 <= n; t += 4) {
        __m256d a = _mm256_setzero_pd();
        for (int32_t j = 0; j < count; ++j)
            a = _mm256_fmadd_pd(_mm256_broadcast_sd(taps + j), _mm256_loadu_pd(newest + t - j), a);
        _mm256_storeu_pd(y + t, a);
    }
    for (; t < n; ++t) {
        double a = 0.0;
        for (int32_t j = 0; j < count; ++j) a = __builtin_fma(taps[j], newest[t - j], a);
        y[t] = a;
    }
}

bool hasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

THeadFIR chooseVector() {
#if defined(__x86_64__)
    if (hasAVX2()) return &headFIRAVX2;
#endif
    return nullptr;
}

// Null until its initialiser has run: a static initialiser that calls headFIR earlier gets the
// portable kernel.
const THeadFIR gVector = chooseVector();

} // namespace

THeadFIR headFIRVector() {
    return gVector;
}

THeadFIR headFIR() {
    return gVector ? gVector : &headFIRPortable;
}

} // namespace qel
