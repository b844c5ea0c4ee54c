/*
 * Designs a linear-phase low-pass filter as a windowed sinc and hands its taps to the results as a
 * shared array. generate checks the parameters, derives length, cutoff and window shape, and asks
 * the process-wide cache first. Only on a miss does fillKernel compute the taps.
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {
constexpr double kInvPi = 1.0 / kPi;
} // namespace

// Approximates the modified Bessel function of order zero with one polynomial on each side of
// 3.75. x must not be negative.
double besselI0(double x) {
    if (x < 3.75) {
        const double t = x * 0.26666666666666666; // x / 3.75
        const double y = t * t;
        return 1.0 +
               y * (3.5156229 +
                    y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / x;
    return std::exp(x) / std::sqrt(x) *
           (0.39894228 +
            y * (0.01328592 +
                 y * (0.00225319 +
                      y * (-0.00157565 +
                           y * (0.00916281 + y * (-0.02057706 +
                                                  y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

CObject* CAudioFilterFIRLPGen::create() {
    return new CAudioFilterFIRLPGen();
}

// taps must hold 2 * m + 1 values; the centre is taps[m] and both halves mirror it.
void CAudioFilterFIRLPGen::fillKernel(double* taps, int32_t m, double halfLength, double omega, double beta) {
    const double i0Beta = besselI0(beta);
    auto window = [&](int32_t k) {
        const double t = double(k) / halfLength;
        const double r = 1.0 - t * t;
        // Keeps the root defined for positions outside the window.
        if (r < 0.0) return 0.0;
        return besselI0(std::fabs(beta * std::sqrt(r))) / i0Beta;
    };
    // Band from 0 to omega: the lower edge's sines are all 0.
    taps[m] = omega * kInvPi * window(0);
    const double twoCos = 2.0 * std::cos(omega);
    double sPrev = -std::sin(omega), s = 0.0;
    for (int32_t k = 1; k <= m; ++k) {
        // Gets sin(k * omega) from the two sines before it, without calling sin per tap. The start
        // values stand for k = -1 and 0, so k = 1 gives sin(omega).
        const double next = twoCos * s - sPrev;
        sPrev = s;
        s = next;
        const double h = s / double(k) * kInvPi * window(k);
        taps[m + k] = h;
        taps[m - k] = h;
    }
}

void CAudioFilterFIRLPGen::generate(double sampleRate, TFilterGenResults* results,
                                    const TFilterGenParams* params, CKLVMRFilterWorkspace*) {
    double length = 0.0, freq = 0.0, b = 0.0;
    if (!params || !params->find(kArgFIRLPLength, length) || !params->find(kArgFIRLPFreq, freq) ||
        !params->find(kArgFIRLPBeta, b))
        return;
    const double fs = sampleRate;
    // The negated comparisons also reject NaN. An infinite b may pass, since it is clamped below.
    if (!(fs > 0.0) || !std::isfinite(fs) || !(freq > 0.0) || !std::isfinite(freq) || !(length >= 0.0) ||
        !std::isfinite(length) || std::isnan(b))
        return;
    const double halfLength = fs * fs * 0.125 * length / freq;
    // Must precede the conversion to int32_t, which could overflow otherwise.
    if (!(halfLength < double(kFIRLPMaxHalfLength) + 1.0)) return;
    const auto m = int32_t(std::floor(halfLength));
    const int32_t n = 2 * m + 1;
    const double omega = freq * 2.0 * kPi / fs;
    const double beta = std::clamp(b, kFIRLPMinBeta, kFIRLPMaxBeta);

    // The taps depend on these three numbers only (m is the floor of the half length): every instance
    // designing the same filter shares one array.
    CSharedArrayCache& cache = CSharedArrayCache::process();
    // Uses the clamped beta, so out-of-range values share an array with the limit.
    const double key[3] = {halfLength, omega, beta};
    TSharedArray* taps = cache.find(TSharedArrayKind::firLowPass, key, 3);
    if (!taps) {
        taps = cache.make(TSharedArrayKind::firLowPass, key, 3, n);
        if (!taps) return;
        fillKernel(taps->data, m, halfLength, omega, beta);
        taps = cache.publish(taps);
    }
    TFilterGenResult* record = results->addRecord();
    record->shared = taps;
    // The centre tap delays the signal by m samples, added to the latency already collected.
    results->latency += uint32_t(m);
}

} // namespace qel
