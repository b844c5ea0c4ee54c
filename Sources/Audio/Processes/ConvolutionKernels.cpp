#include "Audio/Processes/ConvolutionKernels.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {
namespace {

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
    const int32_t c0 = std::max(first, 1), c1 = std::min(target, blockSize);
    for (; part && acc; part = part->next, acc = acc->next) {
        double* a = acc->data;
        const double* h = part->data;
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

// Per pair of bins: A = H·Re X + A, then A = swap(H)·(-Im X, +Im X) + A, two fused multiply-adds (the
// first a plain product for a fresh accumulator). Software prefetching measured no gain here: the
// processor's own prefetchers follow the two streams.
__attribute__((target("avx2,fma"))) void accumulateAVX2(const double* x, TSpectrumNode* part,
                                                        TSpectrumNode* acc, int32_t first, int32_t target,
                                                        int32_t blockSize, int32_t nyquist) {
    const int32_t c0 = std::max(first, 1), c1 = std::min(target, blockSize);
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
// The same kernels eight doubles wide (four bins, eight samples per vector), for processors with AVX-512;
// the rest of a range or run goes through the AVX2 steps, whose lanes do the same operations.
__attribute__((target("avx512f,avx2,fma"))) void headFIRAVX512(const double* taps, int32_t count,
                                                               const double* line, double* y, int32_t n) {
    const double* newest = line + (count - 1);
    int32_t t = 0;
    for (; t + 64 <= n; t += 64) {
        __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int32_t j = 0; j < count; ++j) {
            const __m512d h = _mm512_set1_pd(taps[j]);
            const double* x = newest + t - j;
            a0 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x), a0);
            a1 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 8), a1);
            a2 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 16), a2);
            a3 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 24), a3);
            a4 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 32), a4);
            a5 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 40), a5);
            a6 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 48), a6);
            a7 = _mm512_fmadd_pd(h, _mm512_loadu_pd(x + 56), a7);
        }
        _mm512_storeu_pd(y + t, a0);
        _mm512_storeu_pd(y + t + 8, a1);
        _mm512_storeu_pd(y + t + 16, a2);
        _mm512_storeu_pd(y + t + 24, a3);
        _mm512_storeu_pd(y + t + 32, a4);
        _mm512_storeu_pd(y + t + 40, a5);
        _mm512_storeu_pd(y + t + 48, a6);
        _mm512_storeu_pd(y + t + 56, a7);
    }
    for (; t + 8 <= n; t += 8) {
        __m512d a = _mm512_setzero_pd();
        for (int32_t j = 0; j < count; ++j)
            a = _mm512_fmadd_pd(_mm512_set1_pd(taps[j]), _mm512_loadu_pd(newest + t - j), a);
        _mm512_storeu_pd(y + t, a);
    }
    if (t < n) headFIRAVX2(taps, count, newest + t - (count - 1), y + t, n - t);
}

__attribute__((target("avx512f,avx2,fma"))) void accumulateAVX512(const double* x, TSpectrumNode* part,
                                                                  TSpectrumNode* acc, int32_t first,
                                                                  int32_t target, int32_t blockSize,
                                                                  int32_t nyquist) {
    const int32_t c0 = std::max(first, 1), c1 = std::min(target, blockSize);
    // Complex bins [c0, wide) four at a time here, the rest by the AVX2 kernel on the same lists.
    const int32_t wide = c1 > c0 ? c0 + ((c1 - c0) & ~3) : c0;
    const __m512d sign = _mm512_setr_pd(-1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0);
    // Full-mask forms of the shuffles (the plain forms start from an undefined vector that GCC 12 warns of).
    constexpr __mmask8 kAll = 0xFF;
    if (wide > c0) {
        for (TSpectrumNode *p = part, *a = acc; p && a; p = p->next, a = a->next) {
            double* out = a->data;
            const double* h = p->data;
            if (a->mark < target) {
                for (int32_t k = c0; k < wide; k += 4) {
                    const __m512d vh = _mm512_loadu_pd(h + 2 * k), vx = _mm512_loadu_pd(x + 2 * k);
                    const __m512d xr = _mm512_mask_movedup_pd(vx, kAll, vx);
                    const __m512d xi = _mm512_mul_pd(_mm512_mask_permute_pd(vx, kAll, vx, 0xFF), sign);
                    const __m512d r = _mm512_mul_pd(vh, xr);
                    _mm512_storeu_pd(out + 2 * k,
                                     _mm512_fmadd_pd(_mm512_mask_permute_pd(vh, kAll, vh, 0x55), xi, r));
                }
            } else {
                for (int32_t k = c0; k < wide; k += 4) {
                    const __m512d vh = _mm512_loadu_pd(h + 2 * k), vx = _mm512_loadu_pd(x + 2 * k);
                    const __m512d xr = _mm512_mask_movedup_pd(vx, kAll, vx);
                    const __m512d xi = _mm512_mul_pd(_mm512_mask_permute_pd(vx, kAll, vx, 0xFF), sign);
                    const __m512d r = _mm512_fmadd_pd(vh, xr, _mm512_loadu_pd(out + 2 * k));
                    _mm512_storeu_pd(out + 2 * k,
                                     _mm512_fmadd_pd(_mm512_mask_permute_pd(vh, kAll, vh, 0x55), xi, r));
                }
            }
        }
    }
    // Bins 0 and B, the last complex bins and the marks. The AVX2 kernel's "fresh" test must see the marks
    // as they were, so it runs on the range after [c0, wide) (or the whole range when nothing was wide).
    if (wide == c0) {
        accumulateAVX2(x, part, acc, first, target, blockSize, nyquist);
        return;
    }
    for (TSpectrumNode *p = part, *a = acc; p && a; p = p->next, a = a->next) {
        double* out = a->data;
        const double* h = p->data;
        const bool write = a->mark < target;
        if (write) a->mark = target;
        if (first == 0) out[0] = write ? h[0] * x[0] : __builtin_fma(h[0], x[0], out[0]);
        if (target > blockSize)
            out[nyquist] =
                write ? h[nyquist] * x[nyquist] : __builtin_fma(h[nyquist], x[nyquist], out[nyquist]);
        for (int32_t k = wide; k < c1; ++k) {
            const double hr = h[2 * k], hi = h[2 * k + 1], xr = x[2 * k], xi = x[2 * k + 1];
            const double re = write ? hr * xr : __builtin_fma(hr, xr, out[2 * k]);
            const double im = write ? hi * xr : __builtin_fma(hi, xr, out[2 * k + 1]);
            out[2 * k] = __builtin_fma(hi, -xi, re);
            out[2 * k + 1] = __builtin_fma(hr, xi, im);
        }
    }
}
#endif

// The sets this processor can run, portable first and fastest last; fixed at load.
struct TKernelSets {
    const TConvolutionKernels* sets[3];
    int32_t count = 0;

    TKernelSets() {
        static const TConvolutionKernels kPortable = {"portable", &headFIRPortable, &accumulatePortable};
        sets[count++] = &kPortable;
#if defined(__x86_64__)
        static const TConvolutionKernels kAVX2 = {"AVX2", &headFIRAVX2, &accumulateAVX2};
        static const TConvolutionKernels kAVX512 = {"AVX-512", &headFIRAVX512, &accumulateAVX512};
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return;
        sets[count++] = &kAVX2;
        if (__builtin_cpu_supports("avx512f")) sets[count++] = &kAVX512;
#endif
    }
};

const TKernelSets gKernelSets;

} // namespace

int32_t convolutionKernelSetCount() {
    return gKernelSets.count;
}

const TConvolutionKernels& convolutionKernelSet(int32_t index) {
    return *gKernelSets.sets[index];
}

const TConvolutionKernels& convolutionKernels() {
    return *gKernelSets.sets[gKernelSets.count - 1];
}

} // namespace qel
