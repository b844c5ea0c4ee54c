/*
 * Resamples by an arbitrary ratio, computing each output with a short windowed-sinc filter picked
 * by the fractional position between input samples. Filter tables are kept in two mutex-guarded
 * lists and shared by reference count. If the rates reduce to small whole steps, the constructor
 * fetches a table with a row for each phase; otherwise it fetches one whose rows hold polynomials
 * to evaluate between positions. process drops the initial latency, copies input into a mirrored
 * ring and runs the chosen kernel until too few samples lie ahead of the filter centre.
 */
#include "resampler/SigFracInterpolator.h"

#include "resampler/SigCaches.h"
#include "resampler/SigLowPassKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zef {

namespace {

// Rows must stay sorted by the attenuation in the last column, because selectFracLevel stops at
// the first one that suffices. The length in the first column must be even and from 6 to 30: build
// pairs the taps, and the constructor's kernel list covers no other lengths.
const CSigFracLevel kLevels[12] = {
    {8, 4.130846853458691, 1.1752580009977263, 55.5446},
    {10, 4.424152032414883, 1.8004881791443044, 81.4191},
    {12, 5.261523228917366, 1.8133318236025469, 96.3392},
    {14, 5.943375122721617, 1.8730186391986436, 111.1315},
    {16, 6.8308658290513815, 1.8549555110340281, 125.4653},
    {18, 7.66484582903129, 1.8565766090828464, 139.7379},
    {20, 8.20387286643076, 1.9269521820570166, 154.0532},
    {22, 8.786515094665514, 1.9775307667441668, 168.2101},
    {24, 9.594501788410177, 1.9718456992078597, 182.1076},
    {26, 10.516314114598524, 1.9504067820201083, 195.5668},
    {28, 10.238246520636247, 2.1608923446870087, 209.061},
    {30, 10.9976060250714, 2.1536533525688935, 222.501},
};
const CSigFracLevel kLevelsThird[10] = {
    {6, 3.9888564562781847, 1.5869927184268915, 66.5701},
    {8, 4.698669403814501, 1.8086068597928262, 86.4715},
    {10, 5.599507132933782, 1.893016336094235, 106.1195},
    {12, 6.362728780025723, 1.9945748322093975, 125.2307},
    {14, 7.429955071142831, 1.9893400572347544, 144.3469},
    {16, 8.066771594407564, 2.092820145869991, 163.4099},
    {18, 8.746997022628882, 2.1640279784268355, 181.0694},
    {20, 10.082343006983523, 2.089667802532192, 199.288},
    {22, 10.922220609048951, 2.1221681162186004, 216.6865},
    {24, 21.2017743894772, 1.18567680801189, 233.9188},
};

// Whole-step banks are counted because their list has a limit; interpolating banks are neither
// counted nor evicted.
CSigFracKernelBank* gWholeBanks = nullptr;
int32_t gWholeBankCount = 0;
CSigFracKernelBank* gInterpBanks = nullptr;

// Also serves a bank whose build failed before it was linked, so it leaves the lists and
// gWholeBankCount to its callers.
void destroyBank(CSigFracKernelBank* bank) {
    freeAligned(bank->storage);
    delete bank;
}

// The head moves on before the record is deleted, since next lives inside it. Reference counts are
// not looked at.
void freeList(CSigFracKernelBank*& head) {
    while (CSigFracKernelBank* b = head) {
        head = b->next;
        destroyBank(b);
    }
}

} // namespace

// Returns the first level that reaches the requested attenuation, or the last level if none does.
// A request of 136.45 passes 125.4653 and stops at 139.7379, giving 18 taps; with isThird it stops
// at 144.3469, giving 14.
CSigFracLevel selectFracLevel(double atten, bool isThird) {
    const CSigFracLevel* levels = isThird ? kLevelsThird : kLevels;
    const int32_t count = isThird ? 10 : 12;
    int32_t level = 0;
    while (level < count - 1 && atten > levels[level].atten) ++level;
    return levels[level];
}

// The key fields elementSize, extraRows, isThird and requestedFracs must be set first. False means
// the table could not be allocated.
bool CSigFracKernelBank::build(double requestedAtten) {
    const CSigFracLevel level = selectFracLevel(requestedAtten, isThird);
    filterLen = level.filterLen;
    const double beta = level.beta < 1.0 ? 1.0 : (level.beta > 350.0 ? 350.0 : level.beta);
    const double power = std::fabs(level.power);
    atten = level.atten;
    // A higher attenuation needs a finer grid of positions: 139.7379 gives 2^7.4846, about 179.09,
    // so 180 positions.
    fracCount = requestedFracs == -1 ? int32_t(std::ceil(std::pow(2.0, atten * 0.05356143810225276)))
                                     : requestedFracs;
    filterSize = elementSize * filterLen;
    const int32_t rows = fracCount + extraRows;
    storage = allocAligned(size_t(rows) * size_t(filterSize));
    if (!storage.data) return false;
    table = storage.data;

    const int32_t fl2 = filterLen / 2;
    const double betaNorm = 1.0 / besselI0(beta);
    for (int32_t r = 0; r < rows; ++r) {
        // With 2 extra rows k equals r, so row 0 has d = 1 and row fracCount has d = 0. With 8
        // extra rows k is r - 3, which puts three rows before position 0 for the polynomial fit
        // below.
        const int32_t k = r + 1 - extraRows / 2;
        const double d = double(fracCount - k) / fracCount;
        CSigWindowedSinc sinc;
        sinc.len2 = fl2;
        sinc.fl2 = fl2;
        sinc.kernelLen = 2 * fl2;
        sinc.windowStep = 1.0 / sinc.len2;
        // Start offset and index together place the window at (n + d) / len2, the same point at
        // which generateFracDelay evaluates the sinc for tap n.
        sinc.windowStart = d / sinc.len2;
        sinc.windowIndex = -fl2;
        sinc.beta = beta;
        sinc.betaNorm = betaNorm;
        sinc.power = power;
        double* row = table + size_t(r) * size_t(filterSize);
        sinc.generateFracDelay(row, d, elementSize);
        // Each row is scaled to a sum of 1; otherwise the gain for a constant signal would vary
        // with the fractional position.
        double sum = 0.0;
        for (int32_t i = 0; i < filterLen; ++i) sum += row[i * elementSize];
        for (int32_t i = 0; i < filterLen; ++i) row[i * elementSize] /= sum;
    }

    if (elementSize == 3) {
        // Second-order polynomial through the rows around each position: value + c1*tau + c2*tau^2 between
        // row j and row j + 1. Rows are rewritten in increasing order, so rows j + 1 ... j + 7 still hold
        // plain values when row j is fitted.
        for (int32_t j = 0; j <= fracCount; ++j) {
            // The last fit, at j = fracCount, reads up to row fracCount + 7, the final row of the
            // table. An element size of 3 therefore needs 8 extra rows.
            double* row = table + size_t(j) * size_t(filterSize);
            for (int32_t i = 0; i < filterLen; ++i) {
                double x[8];
                for (int32_t q = 0; q < 8; ++q) x[q] = row[q * filterSize + i * 3];
                // The factor is 1/76. For samples rising by 1 per row the bracket is 122 - 64 + 18
                // = 76, so c1 is 1, while c2 comes out as 0.
                const double c1 = (61.0 * (x[4] - x[2]) + 16.0 * (x[1] - x[5]) + 3.0 * (x[6] - x[0])) *
                                  0.013157894736842105;
                const double c2 = (106.0 * (x[2] + x[4]) + 10.0 * x[6] + 6.0 * x[0] - 167.0 * x[3] -
                                   29.0 * (x[1] + x[5]) - 3.0 * x[7]) *
                                  0.013157894736842105;
                // The value comes from three rows ahead, which undoes the shift of the extra rows:
                // after this, row j stands for position j / fracCount.
                row[i * 3] = x[3];
                row[i * 3 + 1] = c1;
                row[i * 3 + 2] = c2;
            }
            // Interleave each pair of taps as (value a, value b, c1 a, c1 b, c2 a, c2 b).
            for (int32_t i = 0; i < filterLen; i += 2) {
                double* p = row + i * 3;
                const double va = p[0], c1a = p[1], c2a = p[2], vb = p[3], c1b = p[4], c2b = p[5];
                p[0] = va;
                p[1] = vb;
                p[2] = c1a;
                p[3] = c1b;
                p[4] = c2a;
                p[5] = c2b;
            }
        }
    }
    return true;
}

// Drops the pointers without freeing anything, so both lists must be empty or not yet in use.
void initBankCache() {
    gWholeBanks = nullptr;
    gWholeBankCount = 0;
    gInterpBanks = nullptr;
}

// Frees banks even if they are still referenced, so no interpolator may use its table afterwards.
void freeBankCache() {
    CSigCacheLock lock(bankCacheMutex());
    freeList(gWholeBanks);
    freeList(gInterpBanks);
    gWholeBankCount = 0;
}

CSigFracKernelBank* CSigFracKernelBankCache::getBank(int32_t requestedFracs, int32_t elementSize,
                                                     int32_t extraRows, bool isThird, bool interpolating,
                                                     double requestedAtten) {
    CSigCacheLock lock(bankCacheMutex());
    // The key holds the attenuation of the chosen level, not the requested one, so requests of 130
    // and 136.45 share a bank.
    const double atten = selectFracLevel(requestedAtten, isThird).atten;
    CSigFracKernelBank*& head = interpolating ? gInterpBanks : gWholeBanks;
    CSigFracKernelBank* found = takeCached(head, [&](const CSigFracKernelBank& b) {
        return b.requestedFracs == requestedFracs && b.isThird == isThird && b.elementSize == elementSize &&
               b.extraRows == extraRows && b.atten == atten;
    });
    if (found) return found;
    if (!interpolating && gWholeBankCount >= kWholeStepLimit)
        evictLeastRecent(head, gWholeBankCount, destroyBank);
    auto* bank = new (std::nothrow) CSigFracKernelBank;
    if (!bank) return nullptr;
    bank->requestedFracs = requestedFracs;
    bank->elementSize = elementSize;
    bank->extraRows = extraRows;
    bank->isThird = isThird;
    bank->refCount = 1;
    // The bank is not yet linked or counted here, so destroying it is all the clean-up needed.
    if (!bank->build(requestedAtten)) {
        destroyBank(bank);
        return nullptr;
    }
    if (!interpolating) gWholeBankCount += 1;
    bank->next = head;
    head = bank;
    return bank;
}

// The bank stays in its list at a count of zero, ready for reuse; its memory is not freed here.
void CSigFracKernelBankCache::releaseBank(CSigFracKernelBank* bank) {
    if (!bank) return;
    CSigCacheLock lock(bankCacheMutex());
    bank->refCount -= 1;
}

CSigFracInterpolator::CSigFracInterpolator(bool isThird, double src, double dst, double atten, double L)
    : srcRate(src), dstRate(dst) {
    // Whole input samples of latency are skipped in process, and the rest becomes the starting
    // position: 3.75 gives 3 and 0.75.
    latencySkip = int32_t(L);
    initFrac = L - latencySkip;
    const double g = rateDivisor(src, dst);
    if (g > 0.0) {
        const double a = src / g;
        const double b = dst / g;
        inStep = int32_t(a);
        outStep = int32_t(b);
        // outStep is also the number of phases and so sets the table size, hence its upper bound.
        // With a divisor of 300, 44100 to 48000 gives steps 147 and 160.
        isWhole = a == std::floor(a) && b == std::floor(b) && outStep < 1501 && inStep > 0 && outStep > 0;
    }
    if (isWhole) {
        const double z = initFrac * outStep;
        // What the phase grid cannot express is kept in output samples. For initFrac 0.253 and
        // steps 147 and 160, z is 40.48: phase 40 and a remainder of 0.48 / 147.
        startPhase = int32_t(z);
        fracLatency = (z - startPhase) / inStep;
        bank = CSigFracKernelBankCache::getBank(outStep, 1, 2, isThird, false, atten);
    } else {
        fracLatency = 0.0;
        // The count -1 lets build derive the number of positions from the attenuation; 3 values
        // per tap hold the polynomial.
        bank = CSigFracKernelBankCache::getBank(-1, 3, 8, isThird, true, atten);
    }
    if (!bank) return;
    filterLen = bank->filterLen;
    fl2 = filterLen / 2;
    fl2Minus1 = fl2 - 1;
    // A window starting at the last ring slot runs 2 * fl2 - 1 samples past the end, so that many
    // from the start are repeated there.
    mirrorLen = 2 * fl2 - 1;
    // Leaves room for the fl2 - 1 samples before the filter centre, which must not be overwritten
    // while still in use.
    fillLimit = kRingLen + 1 - fl2;
    if (isWhole) {
        using Kernel = void (CSigFracInterpolator::*)(double*&);
        static constexpr Kernel kWhole[] = {
            &CSigFracInterpolator::wholeStepKernel<3>,  &CSigFracInterpolator::wholeStepKernel<4>,
            &CSigFracInterpolator::wholeStepKernel<5>,  &CSigFracInterpolator::wholeStepKernel<6>,
            &CSigFracInterpolator::wholeStepKernel<7>,  &CSigFracInterpolator::wholeStepKernel<8>,
            &CSigFracInterpolator::wholeStepKernel<9>,  &CSigFracInterpolator::wholeStepKernel<10>,
            &CSigFracInterpolator::wholeStepKernel<11>, &CSigFracInterpolator::wholeStepKernel<12>,
            &CSigFracInterpolator::wholeStepKernel<13>, &CSigFracInterpolator::wholeStepKernel<14>,
            &CSigFracInterpolator::wholeStepKernel<15>};
        // The list starts at half-length 3, so the 18-tap level uses entry 6, wholeStepKernel<9>.
        kernel = kWhole[fl2 - 3];
    } else {
        kernel = &CSigFracInterpolator::interpolatingKernel;
    }
    clear();
}

CSigFracInterpolator::~CSigFracInterpolator() {
    CSigFracKernelBankCache::releaseBank(bank);
}

// Gives the zero-based index of the input sample that releases output n. With steps 147 and 160,
// fl2 = 9 and no latency, outputs 0 and 1 give 9 and output 2 gives 10.
int32_t CSigFracInterpolator::getInputBeforeOutput(int32_t n) {
    if (isWhole) return int32_t(((n + fracLatency) * inStep + startPhase) / outStep) + latencySkip + fl2;
    return int32_t(n * srcRate / dstRate + initFrac) + latencySkip + fl2;
}

int32_t CSigFracInterpolator::getMaxOutLen(int32_t maxInLen) {
    return int32_t(std::ceil(maxInLen * dstRate / srcRate)) + 1;
}

void CSigFracInterpolator::clear() {
    inputSkipLeft = latencySkip;
    bufLeft = 0;
    writePos = 0;
    // This is fl2 - 1 slots before the ring's end, so the first window sees zeros and then has the
    // first input at its centre.
    readPos = fillLimit;
    std::memset(ring, 0, sizeof(ring));
    if (isWhole) {
        phase = startPhase;
    } else {
        inPosFrac = initFrac;
        outCounter = 0;
        lastIntPos = 0;
        // The starting fraction in output samples, so that the position formula in
        // interpolatingKernel yields initFrac at counter 0.
        posShift = initFrac * dstRate / srcRate;
    }
}

template <int FL2> void CSigFracInterpolator::wholeStepKernel(double*& out) {
    const double* table = bank->table;
    // bufLeft counts samples from the filter centre onwards. The window needs the centre and FL2
    // more, hence the strict comparison.
    while (bufLeft > FL2) {
        const double* x = ring + readPos;
        const double* h = table + phase * (2 * FL2);
        double acc0 = 0.0;
        double acc1 = 0.0;
        for (int32_t i = 0; i < 2 * FL2; i += 2) {
            acc0 += x[i] * h[i];
            acc1 += x[i + 1] * h[i + 1];
        }
        *out++ = acc0 + acc1;
        // Integer phase arithmetic never drifts. With steps 147 and 160, phase 0 goes to 147
        // without moving, then to 294, which advances one sample and leaves phase 134.
        const int32_t t = phase + inStep;
        const int32_t adv = t / outStep;
        readPos = (readPos + adv) & (kRingLen - 1);
        bufLeft -= adv;
        phase = t - adv * outStep;
    }
}

void CSigFracInterpolator::interpolatingKernel(double*& out) {
    const double* table = bank->table;
    const int32_t F = bank->fracCount;
    const int32_t stride = bank->filterSize;
    const double step = 1.0 / dstRate;
    while (bufLeft > fl2) {
        // Splits the position into a row and the distance to the next row: 180 positions and a
        // fraction of 0.253 give 45.54, so row 45 and tau 0.54.
        const double xq = F * inPosFrac;
        const int32_t row = int32_t(xq);
        const double tau = xq - row;
        const double tau2 = tau * tau;
        const double* h = table + row * stride;
        const double* x = ring + readPos;
        double acc = 0.0;
        for (int32_t q = 0; q < fl2; ++q, h += 6) {
            const double ta = h[0] + h[2] * tau + h[4] * tau2;
            const double tb = h[1] + h[3] * tau + h[5] * tau2;
            acc += x[2 * q] * ta + x[2 * q + 1] * tb;
        }
        *out++ = acc;
        outCounter += 1;
        // The position is recomputed from the counter instead of being summed up, so rounding
        // errors do not accumulate. At a ratio of 1.5 from 0 it runs 1.5, 3, 4.5, and the window
        // advances by 1, 2, 1.
        const double p = (outCounter + posShift) * srcRate * step;
        const int32_t ip = int32_t(p);
        const int32_t adv = ip - lastIntPos;
        lastIntPos = ip;
        inPosFrac = p - ip;
        readPos = (readPos + adv) & (kRingLen - 1);
        bufLeft -= adv;
    }
}

int32_t CSigFracInterpolator::process(double* ip, int32_t l, double*& op) {
    const double* in = ip;
    double* out = op;
    int32_t rem = l;
    if (inputSkipLeft > 0) {
        if (inputSkipLeft >= rem) {
            inputSkipLeft -= rem;
            return 0;
        }
        in += inputSkipLeft;
        rem -= inputSkipLeft;
        inputSkipLeft = 0;
    }
    while (rem > 0) {
        // Stops at the ring's end so that a copy never wraps, and at fillLimit so that history
        // survives. The kernel leaves at most fl2 samples, which makes room for the next round.
        const int32_t n = std::min(rem, std::min(kRingLen - writePos, fillLimit - bufLeft));
        writePos = writeRing(ring, kRingLen, mirrorLen, writePos, in, n);
        bufLeft += n;
        in += n;
        rem -= n;
        (this->*kernel)(out);
    }
    // Keeps the counter small over long streams. posShift takes over the current fraction, so the
    // next output falls where it would have without the reset.
    if (!isWhole && outCounter >= 1001) {
        outCounter = 0;
        lastIntPos = 0;
        posShift = dstRate * inPosFrac / srcRate;
    }
    return int32_t(out - op);
}

} // namespace zef
