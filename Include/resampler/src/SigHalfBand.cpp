/*
 * Doubles or halves the sample rate with symmetric half-band filters. The stage index picks a
 * built-in coefficient set, and its length picks a routine with a fixed loop count. Both classes
 * copy blocks into mirrored rings, run the routine on all positions that have enough samples
 * ahead, and carry the rest to the next call. The upsampler passes input through and computes the
 * midpoints; the downsampler splits input into even and odd rings, so a block may end in the
 * middle of a pair. Leading latency is handed to skipLatency after the block is computed.
 */
#include "resampler/SigHalfBand.h"

#include "resampler/SigMemory.h"

#include <algorithm>
#include <cstring>

namespace zef {

namespace {

// Coefficient sets of the levels chosen at 136.45 dB, the attenuation of the product's resampler.
const double kNormal0[] = {0.6259776380402198,    -0.18216414325139055,   0.08287910487672673,
                           -0.038563442248249404, 0.016471530499739394,   -0.006048910888133523,
                           0.0017805283804140392, -0.0003753320011272956, 4.3172840558735476e-05};
// Each set sums to about 0.5. A coefficient weighs two samples, one on either side, so a constant
// signal keeps its level at the midpoints.
const double kNormal1[] = {0.6081864242908893, -0.13981140187175697, 0.03848916405450362,
                           -0.00762188617978531, 0.0007577235813095239};
const double kNormal2[] = {0.5989658613498468, -0.12111680603434927, 0.024763118076458895,
                           -0.002612175813221299};
const double kNormal3[] = {0.5862196872875504, -0.09808055165652453, 0.01186086876199708};
// Here 0.562613 - 0.062613 gives the 0.5, and a constant input of 1 yields 2 * 0.5 = 1.
const double kNormal4[] = {0.5626129316393357, -0.06261306782662002};
const double kNormal5[] = {0.5625282361014603, -0.06252824460804479};
const double kNormal6[] = {0.5625070592247968, -0.0625070597563784};
const double kThird0[] = {0.6143956342054697,    -0.1536018782690525,   0.050840891345687034,
                          -0.014053648740561121, 0.0026771286587305727, -0.00025815816044823123};
const double kThird1[] = {0.5996015560086281, -0.12228154335199336, 0.02543371891769471,
                          -0.0027537562530837154};
const double kThird2[] = {0.5864389111358042, -0.09841159301158309, 0.011972706651483846};
const double kThird3[] = {0.5860629621032323, -0.09784464476512303, 0.011781683046528768};
const double kThird4[] = {0.5625501960431788, -0.06255022293238106};
const double kThird5[] = {0.5625125496409795, -0.06251255132110527};
const double kThird6[] = {0.5625031374494346, -0.06250313755443535};

// One row per stage index (indices beyond 6 use the last row): the built-in set and the attenuation of its
// design level. The design tables have levels from 54 to 296 dB, the count growing by one per level; only
// the level that 136.45 dB selects (the first level reaching it) is built in, because the product's
// resampler always asks for that attenuation. Other requests get the built-in set of the row.
struct CSetRow {
    // Must equal the length of the array behind coeffs, because the constructors copy this many
    // values.
    int32_t count;
    double atten;
    const double* coeffs;
};

const CSetRow kNormalRows[7] = {{9, 136.6982, kNormal0}, {5, 152.4411, kNormal1}, {4, 172.3192, kNormal2},
                                {3, 167.1447, kNormal3}, {2, 137.3173, kNormal4}, {2, 161.4049, kNormal5},
                                {2, 185.4886, kNormal6}};
const CSetRow kThirdRows[7] = {{6, 150.1839, kThird0}, {4, 152.1535, kThird1}, {3, 152.1195, kThird2},
                               {3, 188.299, kThird3},  {2, 151.4084, kThird4}, {2, 175.4932, kThird5},
                               {2, 199.5761, kThird6}};

// Out-of-range stage indices are clamped: -1 uses row 0 and 9 uses row 6.
CSigHalfBandSet selectFrom(const CSetRow* rows, int32_t stageIndex) {
    const CSetRow& row = rows[stageIndex <= 0 ? 0 : (stageIndex >= 6 ? 6 : stageIndex)];
    CSigHalfBandSet set;
    set.coeffs = row.coeffs;
    set.count = row.count;
    set.atten = row.atten;
    return set;
}

// Writes two outputs per input: the sample itself, then the midpoint between it and its successor.
// x points C - 1 slots into the ring, so p - j stays inside it, and p + 1 + j may run into the
// mirrored part.
template <int C> void upRoutine(const double* x, const double* h, int32_t p, int32_t pairs, double* out) {
    for (int32_t k = 0; k < pairs; ++k) {
        double acc = 0.0;
        for (int32_t j = 0; j < C; ++j) acc += h[j] * (x[p - j] + x[p + 1 + j]);
        out[2 * k] = x[p];
        out[2 * k + 1] = acc;
        p = (p + 1) & (CSigHBUpsampler::kRingLen - 1);
    }
}

// The even sample is the centre, and the odd samples lie symmetrically around it. The origin of e
// is one slot further than that of o, so o[p] is the sample just before e[p] and o[p + 1] the one
// just after. A constant input of 1 gives 1 + 2 * 0.5 = 2, as the sum is not halved here.
template <int C>
void downRoutine(const double* e, const double* o, const double* h, int32_t p, int32_t n, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        double acc = 0.0;
        for (int32_t j = 0; j < C; ++j) acc += h[j] * (o[p - j] + o[p + 1 + j]);
        out[k] = e[p] + acc;
        p = (p + 1) & (CSigHBDownsampler::kRingLen - 1);
    }
}

CSigHBUpsampler::Routine upRoutineFor(int32_t c) {
    static constexpr CSigHBUpsampler::Routine table[] = {
        upRoutine<1>,  upRoutine<2>,  upRoutine<3>,  upRoutine<4>, upRoutine<5>,
        upRoutine<6>,  upRoutine<7>,  upRoutine<8>,  upRoutine<9>, upRoutine<10>,
        upRoutine<11>, upRoutine<12>, upRoutine<13>, upRoutine<14>};
    // Accepts counts from 1 to 14; a longer coefficient set would need more entries here and in
    // downRoutineFor.
    return table[c - 1];
}

CSigHBDownsampler::Routine downRoutineFor(int32_t c) {
    static constexpr CSigHBDownsampler::Routine table[] = {
        downRoutine<1>,  downRoutine<2>,  downRoutine<3>,  downRoutine<4>, downRoutine<5>,
        downRoutine<6>,  downRoutine<7>,  downRoutine<8>,  downRoutine<9>, downRoutine<10>,
        downRoutine<11>, downRoutine<12>, downRoutine<13>, downRoutine<14>};
    return table[c - 1];
}

} // namespace

CSigHalfBandSet selectHalfBandSet(int32_t stageIndex, double /*atten*/) {
    return selectFrom(kNormalRows, stageIndex);
}

CSigHalfBandSet selectHalfBandSetThird(int32_t stageIndex, double /*atten*/) {
    return selectFrom(kThirdRows, stageIndex);
}

CSigHBUpsampler::CSigHBUpsampler(int32_t stageIndex, bool isThird, bool consume, double atten,
                                 double prevFracLatency)
    : consumeLatency(consume) {
    const CSigHalfBandSet set =
        isThird ? selectHalfBandSetThird(stageIndex, atten) : selectHalfBandSet(stageIndex, atten);
    count = set.count;
    countMinus1 = count - 1;
    mirrorLen = 2 * count - 1;
    std::memcpy(coeffs, set.coeffs, sizeof(double) * size_t(count));
    origin = ring + countMinus1;
    routine = upRoutineFor(count);
    // The earlier stage's fraction counts twice as many samples at the doubled rate: 0.75 becomes
    // 1.5, so latency 1 and fraction 0.5.
    const double t = 2.0 * prevFracLatency;
    latency = int32_t(t);
    fracLatency = t - latency;
    if (consumeLatency) {
        // Keeps the count - 1 samples before the centre from being overwritten. As the starting
        // readPos it also puts the first input at the centre.
        fillLimit = kRingLen + 1 - count;
    } else {
        // Here the filter delay stays in the output. Reading starts count input samples early, in
        // zeros, which makes 2 * count outputs: 18 for a count of 9.
        latency += 2 * count;
        fillLimit = kRingLen + 1 - 2 * count;
    }
    clear();
}

// Output 10 with count 9 and no latency coincides with input 5 and needs 9 more, giving index 14.
int32_t CSigHBUpsampler::getInputBeforeOutput(int32_t nextInLen) {
    return int32_t((nextInLen + latency + fracLatency) * 0.5) + count;
}

void CSigHBUpsampler::clear() {
    if (consumeLatency) {
        latencyLeft = latency;
        bufLeft = 0;
    } else {
        latencyLeft = 0;
        // Treats count zeros as already buffered, so the very first input sample produces output.
        bufLeft = count;
    }
    writePos = 0;
    readPos = fillLimit;
    std::memset(ring, 0, sizeof(ring));
}

int32_t CSigHBUpsampler::process(double* ip, int32_t l, double*& op) {
    const double* in = ip;
    double* out = op;
    int32_t rem = l;
    while (rem > 0) {
        // After the routine at most count samples remain in bufLeft, so there is room for the next
        // copy and the loop moves on.
        const int32_t n = std::min(rem, std::min(kRingLen - writePos, fillLimit - bufLeft));
        writePos = writeRing(ring, kRingLen, mirrorLen, writePos, in, n);
        bufLeft += n;
        in += n;
        rem -= n;
        // An output pair needs its input sample and count samples after it, so the last count
        // samples wait for the next round.
        const int32_t k = bufLeft - count;
        if (k > 0) {
            routine(origin, coeffs, readPos, k, out);
            out += 2 * k;
            readPos = (readPos + k) & (kRingLen - 1);
            bufLeft -= k;
        }
    }
    return skipLatency(latencyLeft, int32_t(out - op), op);
}

CSigHBDownsampler::CSigHBDownsampler(int32_t stageIndex, bool isThird, double atten, double prevFracLatency) {
    const CSigHalfBandSet set =
        isThird ? selectHalfBandSetThird(stageIndex, atten) : selectHalfBandSet(stageIndex, atten);
    count = set.count;
    countMinus1 = count - 1;
    mirrorLen = 2 * count - 1;
    std::memcpy(coeffs, set.coeffs, sizeof(double) * size_t(count));
    // The one-slot difference between the origins aligns both rings as downRoutine expects.
    evenOrigin = evenRing + count;
    oddOrigin = oddRing + countMinus1;
    routine = downRoutineFor(count);
    // One sample at the input rate is half a sample at the output rate: 3.5 becomes 1.75, so
    // latency 1 and fraction 0.75.
    const double t = 0.5 * prevFracLatency;
    latency = int32_t(t);
    fracLatency = t - latency;
    fillLimit = kRingLen - count;
    clear();
}

// The first output needs count full pairs. With count 9 and no latency that is input index 17, and
// each further output adds 2.
int32_t CSigHBDownsampler::getInputBeforeOutput(int32_t nextInLen) {
    return int32_t(2.0 * (nextInLen + latency + fracLatency)) + 2 * count - 1;
}

void CSigHBDownsampler::clear() {
    latencyLeft = latency;
    bufLeft = 0;
    evenWritePos = 0;
    oddWritePos = 0;
    readPos = fillLimit;
    std::memset(evenRing, 0, sizeof(evenRing));
    std::memset(oddRing, 0, sizeof(oddRing));
}

int32_t CSigHBDownsampler::process(double* ip, int32_t l, double*& op) {
    const double* in = ip;
    double* out = op;
    int32_t rem = l;
    while (rem > 0) {
        // The write positions differ exactly while an even sample waits for its odd partner.
        if (evenWritePos != oddWritePos) {
            // The previous call ended after an even sample: this one completes its pair.
            const double v = *in++;
            --rem;
            oddRing[oddWritePos] = v;
            // The copy past the ring's end must be made here too, because this sample bypasses the
            // block copy below.
            if (oddWritePos < mirrorLen) oddRing[kRingLen + oddWritePos] = v;
            oddWritePos = evenWritePos;
            bufLeft += 1;
        }
        if (rem > 0) {
            const int32_t pairs = (rem + 1) >> 1;
            const int32_t m = std::min(fillLimit - bufLeft, std::min(kRingLen - evenWritePos, pairs));
            // Five remaining samples give pairs = 3. If neither ring limit applies, m is 3 and 5 <
            // 6 marks a lone sample: two full pairs and one even sample are stored.
            const bool lone = rem < 2 * m;
            const int32_t k = lone ? m - 1 : m;
            const int32_t ew = evenWritePos;
            const int32_t ow = oddWritePos;
            for (int32_t i = 0; i < k; ++i) {
                evenRing[ew + i] = in[2 * i];
                oddRing[ow + i] = in[2 * i + 1];
            }
            if (lone) evenRing[ew + k] = in[2 * k];
            // Runs after the stores above because it reads the ring slots they filled.
            for (int32_t i = 0; i < m && ew + i < mirrorLen; ++i)
                evenRing[kRingLen + ew + i] = evenRing[ew + i];
            for (int32_t i = 0; i < k && ow + i < mirrorLen; ++i)
                oddRing[kRingLen + ow + i] = oddRing[ow + i];
            const int32_t used = 2 * k + (lone ? 1 : 0);
            in += used;
            rem -= used;
            evenWritePos = (ew + m) & (kRingLen - 1);
            oddWritePos = (ow + k) & (kRingLen - 1);
            // Counts complete pairs only; a lone even sample is added once its partner arrives.
            bufLeft += k;
        }
        // The centre pair and count - 1 pairs after it must be present, so count - 1 pairs stay
        // behind.
        const int32_t j = bufLeft - countMinus1;
        if (j > 0) {
            routine(evenOrigin, oddOrigin, coeffs, readPos, j, out);
            out += j;
            readPos = (readPos + j) & (kRingLen - 1);
            bufLeft -= j;
        }
    }
    return skipLatency(latencyLeft, int32_t(out - op), op);
}

} // namespace zef
