/*
 * Converts blocks of samples between two rates by running them through a chain of filter steps
 * chosen at construction. The constructor checks its arguments, lets build pick steps for the rate
 * ratio, then allocates two scratch buffers sized from what addProcessor recorded. process sends a
 * block along the chain, alternating between those buffers. A failure during setup clears ready,
 * after which process returns 0. Equal rates add no steps, so process hands back the caller's own
 * input pointer.
 */
#include "resampler/SigResampler.h"

#include "resampler/SigBlockConvolver.h"
#include "resampler/SigFracInterpolator.h"
#include "resampler/SigHalfBand.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zef {

namespace {
// Largest output block the chain may have to hold; keeps every length within 32-bit arithmetic.
constexpr double kMaxChainLen = 1 << 28;
// The transition band widens the source band by 1 / (1 - 0.0175 T); it must stay below 1/0.0175 percent.
constexpr double kTransBandScale = 0.0175;

bool isWholeNumber(double v) {
    return v == std::floor(v);
}
} // namespace

CSigResampler::CSigResampler(double srcRate, double dstRate, int32_t maxIn, double transBand,
                             double stopAtten, int32_t phaseMode)
    : maxInLen(maxIn), curMaxOutLen(maxIn) {
    const bool ratesOk = std::isfinite(srcRate) && std::isfinite(dstRate) && srcRate > 0.0 && dstRate > 0.0;
    const bool qualityOk = std::isfinite(transBand) && transBand > 0.0 && kTransBandScale * transBand < 1.0 &&
                           std::isfinite(stopAtten) && stopAtten > 0.0;
    const double ratio = ratesOk ? dstRate / srcRate : 0.0;
    // Must pass before build runs, because later lengths are 32-bit. For maxIn 1024 and a ratio of
    // 2 the estimate is 1040 * 2 * 4 = 8320, far under 2^28. A ratio that overflows to infinity is
    // refused too.
    if (!ratesOk || !qualityOk || maxIn < 0 ||
        (double(maxIn) + 16.0) * (ratio > 1.0 ? ratio : 1.0) * 4.0 > kMaxChainLen ||
        ratio < 1.0 / kMaxChainLen) {
        ready = false;
        curMaxOutLen = 0;
        return;
    }
    build(srcRate, dstRate, transBand, stopAtten, phaseMode);
    const int64_t total = int64_t(tmpBufCaps[0]) + tmpBufCaps[1];
    if (ready && total > 0) {
        tmpBlock = allocAligned(size_t(total));
        if (!tmpBlock.data) {
            ready = false;
        } else {
            tmpBufs[0] = tmpBlock.data;
            tmpBufs[1] = tmpBlock.data + tmpBufCaps[0];
        }
    }
    if (!ready) curMaxOutLen = 0;
}

CSigResampler::~CSigResampler() {
    for (int32_t i = 0; i < stepCount; ++i) delete steps[i];
    std::free(stepsRaw);
    freeAligned(tmpBlock);
}

// Takes ownership of processor, deleting it if the pointer array cannot grow. Its latency and
// maximum output length feed the step added next, so steps must be added in processing order.
bool CSigResampler::addProcessor(CSigProcessor* processor) {
    if (!processor) {
        ready = false;
        return false;
    }
    if (stepCount == stepCapacity) {
        const size_t newCapacity = size_t(stepCount) + 8;
        void* raw = std::malloc(newCapacity * sizeof(CSigProcessor*) + 64);
        if (!raw) {
            delete processor;
            ready = false;
            return false;
        }
        auto** aligned =
            reinterpret_cast<CSigProcessor**>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63));
        if (stepCount > 0) std::memcpy(aligned, steps, sizeof(CSigProcessor*) * size_t(stepCount));
        std::free(stepsRaw);
        stepsRaw = raw;
        steps = aligned;
        stepCapacity = int32_t(newCapacity);
    }
    fracLatency = processor->getFracLatency();
    curMaxOutLen = processor->getMaxOutLen(curMaxOutLen);
    // curBufIdx flips per added step just as i & 1 does in process, so each capacity becomes the
    // longest output written to that buffer.
    if (curMaxOutLen > tmpBufCaps[curBufIdx]) tmpBufCaps[curBufIdx] = curMaxOutLen;
    curBufIdx ^= 1;
    steps[stepCount++] = processor;
    return true;
}

bool CSigResampler::addBlockConvolver(double normFreq, double transBand, double atten, int32_t phase,
                                      double gain, int32_t up, int32_t down) {
    CSigLowPassKernel* kernel = CSigLowPassKernelCache::getKernel(normFreq, transBand, atten, phase, gain);
    if (!kernel) {
        ready = false;
        return false;
    }
    auto* convolver = new CSigBlockConvolver(kernel, up, down, true, fracLatency);
    if (!convolver->isReady()) {
        delete convolver;
        ready = false;
        return false;
    }
    return addProcessor(convolver);
}

bool CSigResampler::addInterpolator(bool isThird, double srcRate, double dstRate, double atten) {
    auto* interpolator = new CSigFracInterpolator(isThird, srcRate, dstRate, atten, fracLatency);
    if (!interpolator->isReady()) {
        delete interpolator;
        ready = false;
        return false;
    }
    return addProcessor(interpolator);
}

bool CSigResampler::addHalfBandUp(int32_t stageIndex, bool isThird, double atten) {
    return addProcessor(new CSigHBUpsampler(stageIndex, isThird, true, atten, fracLatency));
}

bool CSigResampler::addHalfBandDown(int32_t stageIndex, bool isThird, double atten) {
    return addProcessor(new CSigHBDownsampler(stageIndex, isThird, atten, fracLatency));
}

void CSigResampler::build(double srcRate, double dstRate, double transBandPercent, double stopAttenDb,
                          int32_t phaseMode) {
    if (srcRate == dstRate) return;

    // Simple ratios: one block convolver.
    struct SimpleRatio {
        double srcMul, dstMul;
        int32_t up, down;
        double gain;
    };
    static const SimpleRatio kSimple[] = {
        {1, 2, 1, 2, 1.0}, {1, 3, 1, 3, 1.0}, {2, 3, 2, 3, 2.0}, {3, 2, 3, 2, 3.0}, {3, 4, 3, 4, 3.0}};
    for (const SimpleRatio& s : kSimple) {
        // For 32000 to 48000, 3 * 32000 equals 2 * 48000, so the fourth row applies: up 3, down 2,
        // normalised frequency 1/3.
        if (s.srcMul * srcRate == s.dstMul * dstRate) {
            const int32_t m = s.up > s.down ? s.up : s.down;
            addBlockConvolver(1.0 / m, transBandPercent, stopAttenDb, phaseMode, s.gain, s.up, s.down);
            return;
        }
    }

    // Upsampling by 2^(n+1) or 3 * 2^n.
    int32_t factor = 0;
    int32_t n = 0;
    // 48000 to 192000 matches at f = 2 after one doubling: a x2 convolver and one half-band stage.
    // 8000 to 48000 misses at f = 2 and matches at f = 3 with n = 1.
    for (int32_t f = 2; f <= 3 && factor == 0; ++f) {
        n = 0;
        for (double x = f * srcRate; x <= dstRate; x *= 2.0, ++n) {
            if (x == dstRate) {
                factor = f;
                break;
            }
        }
    }
    if (factor != 0) {
        if (!addBlockConvolver(1.0 / factor, transBandPercent, stopAttenDb, phaseMode, double(factor), factor,
                               1))
            return;
        for (int32_t i = 0; i < n; ++i)
            if (!addHalfBandUp(i, factor == 3, stopAttenDb)) return;
        return;
    }

    if (2.0 * dstRate > srcRate) {
        // Upsampling, or downsampling by less than 2: x2 block convolver, then fractional steps.
        if (!addBlockConvolver(dstRate > srcRate ? 0.5 : 0.5 * dstRate / srcRate, transBandPercent,
                               stopAttenDb, phaseMode, 2.0, 2, 1))
            return;
        const double srcRateWidened = srcRate / (1.0 - kTransBandScale * transBandPercent);
        double q = 1.0;
        int32_t m = 0;
        // Finds the smallest power of two q for which 2 * q * srcRateWidened exceeds dstRate. With
        // transBand 2, 44100 widens to about 45699, so a target of 384000 gives q = 8 and m = 3.
        while (!(2.0 * q * srcRateWidened > dstRate)) {
            q *= 2.0;
            ++m;
        }
        if (m == 0) {
            addInterpolator(false, 2.0 * srcRate, dstRate, stopAttenDb);
            return;
        }
        // 44100 to 96000 with transBand 2 lands here: the divisor of 88200 and 96000 is 600,
        // giving 147 and 160, so one interpolator is enough.
        if (m == 1) {
            const double g = rateDivisor(2.0 * srcRate, dstRate);
            if (g > 0.0 && isWholeNumber(2.0 * srcRate / g) && isWholeNumber(dstRate / g) &&
                std::trunc(dstRate / g) < 1501.0) {
                addInterpolator(false, 2.0 * srcRate, dstRate, stopAttenDb);
                return;
            }
        }
        // Scaling the source by q makes the interpolator aim at dstRate / q; the convolver and m -
        // 1 half-band stages restore that factor. For 384000 it goes from 88200 to 48000, then
        // doubles three times.
        if (!addInterpolator(false, 2.0 * srcRate * q, dstRate, stopAttenDb)) return;
        // 57.142857 is 1 / 0.0175, so this inverts the widening formula: 44100 with q = 8 and
        // 384000 gives about 4.64. The last doubling of q required the widened rate times q to fit
        // within dstRate, which keeps the result positive.
        double secondTransBandPercent = 57.14285714285714 - srcRate * 57.14285714285714 * q / dstRate;
        if (secondTransBandPercent > 45.0) secondTransBandPercent = 45.0;
        if (!addBlockConvolver(0.5, secondTransBandPercent, stopAttenDb, phaseMode, 2.0, 2, 1)) return;
        for (int32_t i = 0; i < m - 1; ++i)
            if (!addHalfBandUp(i, false, stopAttenDb)) return;
        return;
    }

    // Downsampling by 2 or more: half-band downsamplers, a block convolver, maybe an interpolator.
    int32_t r = 0;
    double gain = 1.0;
    // 192000 to 44100 counts one stage, since 176400 fits and 352800 does not. The convolver's
    // kernel receives the accumulated gain, here 0.5.
    for (double x = 4.0 * dstRate; x <= srcRate; x *= 2.0) {
        ++r;
        gain *= 0.5;
    }
    const double dstRateScaled = std::ldexp(dstRate, r);
    int32_t finalFactor;
    bool isThird;
    bool needInterpolator = false;
    double normFreq;
    if (2.0 * dstRateScaled == srcRate) {
        finalFactor = 2;
        isThird = false;
        normFreq = 0.5;
    } else if (3.0 * dstRateScaled == srcRate) {
        finalFactor = 3;
        isThird = true;
        normFreq = 1.0 / 3.0;
    } else {
        // Scaling dstRate by 2^r stands in for the halvings already done: 88200 / 192000 equals
        // 44100 / 96000, about 0.459.
        finalFactor = 1;
        normFreq = dstRateScaled / srcRate;
        isThird = 3.0 * dstRateScaled / srcRate <= 1.0;
        needInterpolator = true;
    }
    // Indices run down here and up when upsampling, so stage 0 sits next to a convolver in both
    // directions.
    for (int32_t i = r - 1; i >= 0; --i)
        if (!addHalfBandDown(i, isThird, stopAttenDb)) return;
    if (!addBlockConvolver(normFreq, transBandPercent, stopAttenDb, phaseMode, gain, 1, finalFactor)) return;
    if (needInterpolator) addInterpolator(isThird, srcRate, dstRateScaled, stopAttenDb);
}

// Walks from the last step to the first, each answer becoming the argument for the step before it;
// an empty chain returns nextInLen unchanged.
int32_t CSigResampler::getInputBeforeOutput(int32_t nextInLen) {
    int32_t n = nextInLen;
    for (int32_t i = stepCount - 1; i >= 0; --i) n = steps[i]->getInputBeforeOutput(n);
    return n;
}

void CSigResampler::clear() {
    for (int32_t i = 0; i < stepCount; ++i) steps[i]->clear();
}

// A block longer than maxInLen is refused because the buffers were sized for that limit. On
// refusal op is left untouched, so callers must check the returned count before reading through
// it.
int32_t CSigResampler::process(double* ip, int32_t l, double*& op) {
    if (!ready || l < 0 || l > maxInLen) return 0;
    double* cur = ip;
    int32_t n = l;
    for (int32_t i = 0; i < stepCount; ++i) {
        double* out = tmpBufs[i & 1];
        n = steps[i]->process(cur, n, out);
        cur = out;
    }
    op = cur;
    return n;
}

} // namespace zef
