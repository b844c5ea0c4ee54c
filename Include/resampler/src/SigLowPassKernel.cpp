/*
 * Designs low-pass filters from a cutoff, a transition band and an attenuation, and turns them
 * into spectra for FFT convolution. designLowPass estimates length, window shape and cutoff;
 * CSigWindowedSinc generates the taps; build optionally converts them to minimum phase, normalises
 * them and transforms them. Finished kernels sit in a mutex-guarded list, most recent first, and
 * are shared by reference count. Building happens under the cache lock and takes the FFT pool's
 * lock inside it, so the two must not be taken in the opposite order. The window generator and the
 * Bessel function also serve the fractional interpolator's tables.
 */
#include "resampler/SigLowPassKernel.h"

#include "Core/Numeric.h"
#include "resampler/SigCaches.h"
#include "resampler/SigFFT.h"

#include <cmath>
#include <new>

namespace zef {

namespace {

using qel::kPi;

double asinhLn(double v) {
    return std::log(v + std::sqrt(v * v + 1.0));
}

// The design's correction of the attenuation, in signed bytes per band class. Only the entries that the
// product's settings reach are known (attenuation 136.45 dB): index 131 of the narrow-band class and 133 of
// the wide-band class. Every other entry, including index 132 of the middle class, reads as 0; a missing
// entry moves the design by at most 1.26 dB.
int32_t correctionEntry(int32_t bandClass, int32_t k) {
    if (bandClass == 2 && k == 131) return 60;
    if (bandClass == 0 && k == 133) return 35;
    return 0;
}

} // namespace

// Uses one polynomial below 3.75 and a scaled exponential above it. The exponential overflows a
// double beyond about 709; the interpolator's tables limit beta to 350 and the low-pass uses 125.
double besselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        double y = x / 3.75;
        y *= y;
        return 1.0 +
               y * (3.5156229 +
                    y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax)) *
           (0.39894228 +
            y * (0.01328592 +
                 y * (0.00225319 +
                      y * (-0.00157565 +
                           y * (0.00916281 + y * (-0.02057706 +
                                                  y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

// normFreq is relative to half the sample rate, since 1 maps to pi in the cutoff, and transBand is
// in percent. The result holds the window exponent r, the length measure p and the relative cutoff
// shift x.
CSigLowPassDesign designLowPass(double normFreq, double transBand, double atten) {
    const double F = normFreq;
    const double T = transBand;
    const double t = T / 100.0;
    const double A = atten;

    // Band class: 0 wide (t >= 0.25), 1 middle, 2 narrow (t < 0.1).
    const int32_t bandClass = t >= 0.25 ? 0 : (t >= 0.1 ? 1 : 2);
    static const double kBase[3][3] = {{-1.6, -1.91, -2.25}, {-0.69, -0.73, -1.13}, {-0.21, -0.25, -0.36}};
    static const double kCorrScale[3] = {0.009900990099009901, 0.004761904761904762, 0.00510204081632653};
    const int32_t attenClass = A >= 117.0 ? 0 : (A >= 60.0 ? 1 : 2);
    const double c = kBase[bandClass][attenClass];
    const double a = c - A;
    // Written as a negated comparison so that NaN also becomes 0. The bounds are applied before
    // the conversion to an integer index.
    double kf = std::floor(-1.497872340425532 * a - 72.89574468085107);
    if (!(kf >= 0.0)) kf = 0.0;
    if (kf > 264.0) kf = 264.0;
    // The correction is a fraction of a decibel: an entry of 60 in the narrow class shifts u by
    // about 0.306, and 35 in the wide class by about 0.347.
    const double u = a - correctionEntry(bandClass, int32_t(kf)) * kCorrScale[bandClass];

    const double r = -0.000903555213543865 * u + 7.43932822146293e-08 * u * u -
                     0.0969365532127236 * std::exp(0.0779275237937911 * u) +
                     std::cos(0.00785021930010397 * u) *
                         (0.000102747434588003 * std::cos(0.103208573657699 * u + 0.633854318781239) -
                          1.37304948662012e-05 * u) -
                     0.00798132247867036;

    double p = 0.0;
    double x = 0.0;
    // r selects between two sets of fitted formulas with one pair for p and x per band class. Five
    // of the six formulas for p divide by t, so within a class half the transition band means
    // twice the length.
    if (r > 0.067665322581) {
        if (bandClass == 0) {
            p = (1.50258368698213 - 0.0105440479814834 * u +
                 158.556968859477 * asinhLn(r) * std::tanh(57.9466246871383 * std::tanh(r))) /
                t;
            x = (-6.8724924545387 * std::sqrt(std::sin(r)) - 0.236282717577215) / p + 0.00994024401639321 * T;
        } else if (bandClass == 1) {
            p = (1.50277377248945 - 0.0108380943845632 * u +
                 158.222625721046 * asinhLn(r) * std::tanh(42.072277322604 * r + 1.02875299001715)) /
                t;
            x = (-6.74159892452584 * std::sqrt(std::tanh(std::tanh(std::tan(r)))) - 0.251747813037178) / p +
                0.00992539376734551 * T;
        } else {
            p = (1.15990238966306 * r - 5.02124037125213 * r * r -
                 0.158676856669827 * u * std::cos(1.1609073390614 * r - 6.33932586197475 * r * r * r)) /
                t;
            x = T * (0.00052693817907757 * std::log(r) + 0.00867344453126885 +
                     0.000895511178735932 * std::atan(59.7538527741309 * r)) -
                0.0007456535680814531 * T * r;
        }
    } else {
        if (bandClass == 0) {
            p = 300.547590563091 * std::atan(std::atan(2.68959772209918 * r)) /
                    (0.055099277187035 * T - t * std::tanh(std::cos(asinhLn(u)))) +
                267.78150875894 / T;
            const double m = -6.19131357321578 * std::sqrt(r) - 0.321432067051302;
            const double n = -1.14861472207245 / (p - 14.1821147585957);
            const double b = std::atan2(1.12018764830637, t);
            const double e2 = std::pow(b, 2.10988901686912 * p - 20.9691278378345);
            x = 1.00011788929851 * std::atan2(m, n + std::pow(2.0, -0.07079301108714273 * e2) + p) +
                0.00987205355829873 * T;
        } else if (bandClass == 1) {
            p = (1.56688617018066 - 0.022953443903576 * u + 142.064321294568 * r +
                 0.00419441117131136 * std::cos(243.633511747297 * r) -
                 0.026629568860284 * std::cos(127.715550622571 * r)) /
                t;
            x = 0.999441744774215 * asinhLn((-5.80540593623676 * std::sqrt(r) - 0.361783054039583) / p) +
                0.00982299356642411 * T;
        } else {
            p = (269.183679500541 * r *
                     std::cos(std::atan2(std::cosh(0.988861169868941 - 17.2201556280744 * r),
                                         1.08340138240431 * r) +
                              5.73225668178813) +
                 2.45739657014937) /
                t;
            x = T * (0.02291956939 - 0.016684331240000003 * std::pow(r, r)) +
                t * (0.00019424506930000002 * T * p - 4.67538973161837 * r);
        }
    }

    CSigLowPassDesign d;
    d.r = r;
    d.p = p;
    d.x = x;
    // For p = 300 and normFreq = 0.5 this is 150, so the kernel has 301 taps. Values out of range,
    // NaN included, give a half-length of 0, which build rejects.
    const double len2 = p / (4.0 * F);
    d.fl2 = (len2 > 0.0 && len2 < 1.0e7) ? int32_t(std::floor(len2)) : 0;
    d.kernelLen = 2 * d.fl2 + 1;
    // The cutoff in radians per sample, moved by the relative shift x.
    d.cutoff = kPi * (1.0 - x) * F;
    return d;
}

// Every call advances windowIndex, so callers must ask exactly once per tap and in order. Points
// at or beyond the window's edge return 0, which also keeps the square root real.
double CSigWindowedSinc::kaiserWindow() {
    const double v = windowIndex * windowStep + windowStart;
    ++windowIndex;
    const double q = 1.0 - v * v;
    if (q <= 0.0) return 0.0;
    return besselI0(beta * std::sqrt(q)) * betaNorm;
}

void CSigWindowedSinc::generateLowPass(double* out) {
    // Raises the window to the given power through its logarithm; the tiny addend keeps the
    // logarithm finite where the window is 0.
    auto shaped = [this]() { return std::exp(power * std::log(std::fabs(kaiserWindow()) + 1e-300)); };
    const double w = freq2;
    // The centre is the limit of sin(w * k) / (pi * k) at k = 0. It must come first because the
    // window index starts at the centre and moves outwards.
    out[fl2] = w / kPi * shaped();
    const double twoCos = 2.0 * std::cos(w);
    double sPrev = 0.0;
    double s = std::sin(w);
    for (int32_t k = 1; k <= fl2; ++k) {
        // The filter is symmetric, so one window value serves both sides.
        const double tap = s / (kPi * k) * shaped();
        out[fl2 + k] = tap;
        out[fl2 - k] = tap;
        // Gets sin((k + 1) * w) from the two previous sines, which saves a sine call per tap.
        const double sNext = twoCos * s - sPrev;
        sPrev = s;
        s = sNext;
    }
}

void CSigWindowedSinc::generateFracDelay(double* out, double d, int32_t elementStride) {
    // sin(pi * (n + d)) equals sin(pi * d) with the sign flipped for odd n, so one sine serves the
    // whole row.
    const double sinPiD = std::sin(kPi * d);
    for (int32_t n = -fl2; n < fl2; ++n) {
        // Taken before the special case below, so that the window index keeps in step with n.
        const double w = kaiserWindow();
        const double shaped = std::exp(power * std::log(std::fabs(w) + 1e-300));
        double tap;
        // At n + d = 0 the quotient would be 0 / 0, and its limit is 1. That happens at n = 0 for
        // d = 0 and at n = -1 for d = 1.
        if ((n == 0 && std::fabs(d) < 2.3e-13) || (n == -1 && std::fabs(d - 1.0) < 2.3e-13)) {
            tap = shaped;
        } else {
            const double sign = (n & 1) ? -1.0 : 1.0;
            tap = sign * sinPiD / (kPi * (n + d)) * shaped;
        }
        // Positions outside the window's reach get a zero tap. This concerns rows with d below 0
        // or above 1, such as the extra rows of an interpolating bank.
        if (n == -fl2 && -fl2 + d < -len2) tap = 0.0;
        if (n == fl2 - 1 && fl2 - 1 + d > len2) tap = 0.0;
        out[(n + fl2) * elementStride] = tap;
    }
}

// Rebuilds the phase from the magnitude alone by way of the cepstrum, overwriting the kernel in
// place. False means that the transform or a buffer could not be had, and the kernel is then
// unchanged.
bool convertToMinimumPhase(double* kernel, int32_t len, int32_t lenMult, bool scaleOutput,
                           double* latencyOut) {
    // Picks a power of two of at least lenMult * len points: 301 taps at a factor of 16 need 4816,
    // so N is 8192. The surplus reduces wrap-around in the cepstrum.
    const int32_t order = bitLength(uint32_t(lenMult * len - 1));
    const int32_t N = int32_t(1) << order;
    CSigFFTObject* fft = CSigFFTObject::acquire(order);
    CSigAlignedBlock buf = allocAligned(size_t(N));
    CSigAlignedBlock magBlock = allocAligned(size_t(N / 2 + 1));
    if (!fft || !buf.data || !magBlock.data) {
        CSigFFTObject::release(fft);
        freeAligned(buf);
        freeAligned(magBlock);
        return false;
    }
    double* x = buf.data;
    double* mag = magBlock.data;
    for (int32_t i = 0; i < len; ++i) x[i] = kernel[i];

    fft->forward(x);
    // The spectrum is packed: slot 0 holds the zero frequency, slot 1 half the sample rate, and
    // complex pairs follow. These two real values are saved with their signs, unlike the
    // magnitudes of the pairs.
    mag[0] = x[0];
    x[0] = std::log(std::fabs(x[0]) + 1e-300);
    mag[N / 2] = x[1];
    x[1] = std::log(std::fabs(x[1]) + 1e-300);
    for (int32_t k = 1; k < N / 2; ++k) {
        const double m = std::sqrt(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
        mag[k] = m;
        x[2 * k] = std::log(m + 1e-300);
        x[2 * k + 1] = 0.0;
    }

    fft->inverse(x);
    const double g = fft->norm;
    // Zeroing both midpoints and negating the upper half makes the cepstrum odd. Its transform is
    // then purely imaginary and holds the minimum phase.
    x[0] = 0.0;
    for (int32_t i = 1; i < N / 2; ++i) x[i] *= g;
    x[N / 2] = 0.0;
    for (int32_t i = N / 2 + 1; i < N; ++i) x[i] *= -g;

    fft->forward(x);
    x[0] = mag[0];
    x[1] = mag[N / 2];
    for (int32_t k = 1; k < N / 2; ++k) {
        // The phase is in the imaginary slot; combined with the saved magnitude it gives the new
        // spectrum.
        const double phi = x[2 * k + 1];
        x[2 * k] = std::cos(phi) * mag[k];
        x[2 * k + 1] = std::sin(phi) * mag[k];
    }

    fft->inverse(x);
    // Without scaling the taps keep a constant factor, which does not matter to build because it
    // divides by their sum.
    for (int32_t i = 0; i < len; ++i) kernel[i] = scaleOutput ? x[i] * g : x[i];

    if (latencyOut) {
        // Estimates the delay at zero frequency from the phase at a frequency of 1e-9. A single
        // tap of 1 at n = 40 gives s0 = 1 and s1 = 4e-8, hence a delay of 40.
        double s0 = 0.0;
        double s1 = 0.0;
        for (int32_t n = 0; n < len; ++n) {
            s0 += kernel[n];
            s1 += kernel[n] * n * 1e-9;
        }
        double gd = std::atan2(s1, s0) - std::atan2(0.0, s0);
        if (gd > kPi) gd -= 2.0 * kPi;
        if (gd < -kPi) gd += 2.0 * kPi;
        *latencyOut = gd * 999999999.9999999;
    }

    CSigFFTObject::release(fft);
    freeAligned(buf);
    freeAligned(magBlock);
    return true;
}

// The key fields must be filled in beforehand. False covers an unusable design as well as failed
// allocations.
bool CSigLowPassKernel::build() {
    const CSigLowPassDesign design = designLowPass(normFreq, transBand, atten);
    if (design.fl2 <= 0 || design.fl2 > (1 << 24)) return false;
    CSigWindowedSinc sinc;
    // The window uses the unrounded half-length, so it reaches zero at or just beyond the last
    // tap.
    sinc.len2 = design.p / (4.0 * normFreq);
    sinc.windowStep = 1.0 / sinc.len2;
    sinc.fl2 = design.fl2;
    sinc.kernelLen = design.kernelLen;
    sinc.freq1 = 0.0;
    sinc.freq2 = design.cutoff;
    sinc.power = std::fabs(design.r);
    // beta is fixed, and the design shapes the window through the exponent alone.
    sinc.beta = 125.0;
    sinc.betaNorm = 1.0 / besselI0(125.0);
    sinc.windowStart = 0.0;
    sinc.windowIndex = 0;

    const int32_t fl2 = design.fl2;
    kernelLen = design.kernelLen;
    // For fl2 = 150, bitLength(300) is 9, so blockLenBits is 10 and the transform has 2048 points,
    // well above the 301 taps.
    const int32_t c = bitLength(uint32_t(2 * fl2));
    blockLenBits = c + 1;
    const int32_t N = int32_t(1) << (c + 2);

    CSigAlignedBlock taps = allocAligned(size_t(kernelLen));
    spectrum = allocAligned(size_t(N));
    if (!taps.data || !spectrum.data) {
        freeAligned(taps);
        freeAligned(spectrum);
        return false;
    }
    sinc.generateLowPass(taps.data);

    isZeroPhase = phase == 0;
    if (isZeroPhase) {
        // The centre tap sits at fl2, so a symmetric kernel delays by exactly that many samples.
        latency = fl2;
        fracLatency = 0.0;
    } else {
        double d = 0.0;
        convertToMinimumPhase(taps.data, kernelLen, 16, false, &d);
        // The estimated delay is split into whole samples and a remainder: 40.3 gives 40 and 0.3.
        latency = int32_t(d);
        fracLatency = d - latency;
    }

    CSigFFTObject* fft = CSigFFTObject::acquire(c + 2);
    if (!fft) {
        freeAligned(taps);
        freeAligned(spectrum);
        return false;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < kernelLen; ++i) sum += taps.data[i];
    // Dividing by the sum sets the gain at zero frequency. The transform's norm is folded in here,
    // so the stored spectrum already carries that factor.
    const double scale = gain * fft->norm / sum;
    double* K = spectrum.data;
    if (isZeroPhase) {
        // Puts the centre tap at index 0 and wraps the left half to the end, which makes the
        // spectrum real. With N = 2048 and fl2 = 150 the taps fill 0 to 150 and 1898 to 2047.
        for (int32_t i = 0; i <= fl2; ++i) K[i] = taps.data[fl2 + i] * scale;
        for (int32_t j = 1; j <= fl2; ++j) K[N - j] = K[j];
    } else {
        for (int32_t i = 0; i < kernelLen; ++i) K[i] = taps.data[i] * scale;
    }
    fft->forward(K);
    if (isZeroPhase) {
        // Copies the real part over the imaginary slot of each pair, so a signal spectrum can be
        // multiplied slot by slot. Slots 0 and 1 already hold two separate real values and are
        // left alone.
        for (int32_t i = 2; i < N; i += 2) K[i + 1] = K[i];
    }
    CSigFFTObject::release(fft);
    freeAligned(taps);
    // Points into the memory owned by spectrum and must not be freed on its own.
    kernelSpectrum = K;
    return true;
}

// Kernel cache: records most recently used first.
namespace {
CSigLowPassKernel* gKernelHead = nullptr;
int32_t gKernelCount = 0;

void destroyKernel(CSigLowPassKernel* k) {
    freeAligned(k->spectrum);
    delete k;
}
} // namespace

// Forgets the list without freeing it, so it must run before the first kernel is cached.
void initKernelCache() {
    gKernelHead = nullptr;
    gKernelCount = 0;
}

// Deletes kernels regardless of their reference counts; pointers handed out earlier are invalid
// afterwards.
void freeKernelCache() {
    CSigCacheLock lock(kernelCacheMutex());
    while (CSigLowPassKernel* k = gKernelHead) {
        gKernelHead = k->next;
        destroyKernel(k);
    }
    gKernelCount = 0;
}

// Parameters must match exactly, so values that differ in the last bit get separate kernels. The
// lock is held during the build, so a second thread asking for the same kernel waits for it
// instead of building another.
CSigLowPassKernel* CSigLowPassKernelCache::getKernel(double normFreq, double transBand, double atten,
                                                     int32_t phase, double gain) {
    CSigCacheLock lock(kernelCacheMutex());
    CSigLowPassKernel* found = takeCached(gKernelHead, [&](const CSigLowPassKernel& k) {
        return k.normFreq == normFreq && k.transBand == transBand && k.gain == gain && k.atten == atten &&
               k.phase == phase;
    });
    if (found) return found;
    if (gKernelCount >= kLimit) evictLeastRecent(gKernelHead, gKernelCount, destroyKernel);
    auto* k = new (std::nothrow) CSigLowPassKernel;
    if (!k) return nullptr;
    k->normFreq = normFreq;
    k->transBand = transBand;
    k->atten = atten;
    k->phase = phase;
    k->gain = gain;
    k->refCount = 1;
    // A failed kernel was never linked or counted, so the cache stays as it was.
    if (!k->build()) {
        destroyKernel(k);
        return nullptr;
    }
    gKernelCount += 1;
    k->next = gKernelHead;
    gKernelHead = k;
    return k;
}

// Gives back one reference; the kernel stays in the list for later requests with the same
// parameters.
void CSigLowPassKernelCache::releaseKernel(CSigLowPassKernel* kernel) {
    if (!kernel) return;
    CSigCacheLock lock(kernelCacheMutex());
    kernel->refCount -= 1;
}

int32_t CSigLowPassKernelCache::count() {
    CSigCacheLock lock(kernelCacheMutex());
    return gKernelCount;
}

} // namespace zef
