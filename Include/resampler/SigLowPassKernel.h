// Low-pass kernel design of the resampler library and the process-wide kernel cache.
//
// A kernel is a Kaiser-windowed sinc (beta = 125, the window raised to a fitted power) whose length, exact
// cut-off and window power come from fitted formulas of the transition band and the stop-band attenuation.
// The finished kernel is kept as the packed spectrum of one FFT block with the 1/N of the inverse transform
// and the requested DC gain folded in, ready for the block convolver. A linear-phase kernel is stored as a
// zero-phase circular kernel whose spectrum is real; its imaginary slots hold copies of the real parts so
// that the convolver scales a whole spectrum with one element-wise product.
//
// Threads: getKernel and releaseKernel take the kernel cache mutex; a design runs under it and takes the FFT
// pool mutex inside it. A record is read-only once built and may be shared across threads.
#pragma once

#include "resampler/SigMemory.h"

#include <cstdint>

namespace zef {

struct CSigLowPassKernel {
    // Key.
    double normFreq = 0.0;  // cut-off relative to the Nyquist frequency of the kernel's rate
    double transBand = 0.0; // transition band, percent
    double atten = 0.0;     // stop-band attenuation, dB
    int32_t phase = 0;      // 0 linear phase, otherwise minimum phase
    double gain = 1.0;      // DC gain of the finished kernel
    // Cache bookkeeping.
    CSigLowPassKernel* next = nullptr;
    int32_t refCount = 0;
    // Design results.
    bool isZeroPhase = true;
    int32_t latency = 0;       // integer delay, samples
    double fracLatency = 0.0;  // fractional delay, samples, [0, 1)
    int32_t kernelLen = 0;     // taps
    int32_t blockLenBits = 0;  // FFT length and spectrum length are 2^(blockLenBits + 1)
    CSigAlignedBlock spectrum; // packed spectrum, 64-byte aligned
    double* kernelSpectrum = nullptr;

    // Computes every result field and the spectrum from the key; false when memory or an FFT object
    // could not be had. Called by the cache with its lock held.
    bool build();
};

// Windowed-sinc generator shared by the kernel design and the fractional interpolator's filter banks.
struct CSigWindowedSinc {
    double len2 = 0.0;       // half length, taps
    double windowStep = 0.0; // 1/len2
    int32_t kernelLen = 0;
    int32_t fl2 = 0;    // half length in whole taps
    double freq1 = 0.0; // band edges, radians per sample (freq1 is 0 for a low-pass)
    double freq2 = 0.0;
    double power = 1.0;    // window exponent
    double beta = 0.0;     // Kaiser beta
    double betaNorm = 1.0; // 1/I0(beta)
    double windowStart = 0.0;
    int32_t windowIndex = 0;

    // Next Kaiser window value at v = windowIndex * windowStep + windowStart; advances windowIndex.
    double kaiserWindow();
    // Writes kernelLen low-pass taps with cut-off freq2, centred at out[fl2].
    void generateLowPass(double* out);
    // Writes 2*fl2 taps of the fractional-delay filter for offset d, elementStride doubles apart.
    void generateFracDelay(double* out, double d, int32_t elementStride);
};

// Modified Bessel function I0 (Abramowitz and Stegun 9.8.1 and 9.8.2).
double besselI0(double x);

// Fitted design parameters of a low-pass kernel (exposed for tests).
struct CSigLowPassDesign {
    double r = 0.0; // window power before taking its magnitude
    double p = 0.0; // length factor
    double x = 0.0; // relative cut-off shift
    int32_t fl2 = 0;
    int32_t kernelLen = 0;
    double cutoff = 0.0; // radians per sample
};
CSigLowPassDesign designLowPass(double normFreq, double transBand, double atten);

// Converts a kernel to minimum phase in place (real cepstrum method). With latencyOut, stores the group
// delay at DC in samples. False when no FFT object or buffer could be had (the kernel is left unchanged).
bool convertToMinimumPhase(double* kernel, int32_t len, int32_t lenMult, bool scaleOutput,
                           double* latencyOut);

class CSigLowPassKernelCache {
public:
    static constexpr int32_t kLimit = 96;
    // The record for the key with its refCount raised; null only when a new design failed.
    static CSigLowPassKernel* getKernel(double normFreq, double transBand, double atten, int32_t phase,
                                        double gain);
    // Lowers the record's refCount; the record stays cached.
    static void releaseKernel(CSigLowPassKernel* kernel);
    // Number of cached records (for tests).
    static int32_t count();
};

} // namespace zef
