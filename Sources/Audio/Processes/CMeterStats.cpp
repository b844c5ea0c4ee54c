/*
 * Turns a stream of samples into the average and peak readings of a meter. The flags difference
 * and compression must be set before setup, which uses them to pick the start value and one of
 * four routines. That routine updates the running state across calls and, except for a difference
 * meter without bias, passes the best value of every chunk to holdUpdate. readLevels converts this
 * state into amplitudes without changing it, so blocks may be split anywhere between readings.
 */
#include "Audio/Processes/CMeterStats.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Added to both sides of a power ratio, so that two silent signals give 1 instead of 0 / 0.
constexpr double kTinyPower = 1e-15;

// Direct form II with one two-value memory. The feedback coefficients are stored negated, hence
// added, and w[0] must move to w[1] before v replaces it.
inline double biquad(const double c[5], double w[2], double x) {
    const double v = c[3] * w[0] + c[4] * w[1] + x;
    const double y = c[0] * v + c[1] * w[0] + c[2] * w[1];
    w[1] = w[0];
    w[0] = v;
    return y;
}

} // namespace

int32_t CMeterStats::chunkLength(double fs) {
    return std::max(1, roundToInt32(0.025 * fs));
}

int32_t CMeterStats::holdSlots(double peakTime, double fs) {
    // At 48000 Hz a chunk is 1200 samples, so a peak time of 1 s gives 48000 / 1200 = 40 slots.
    const int32_t p = roundToInt32(peakTime * fs / chunkLength(fs));
    return p < 2 ? 1 : p;
}

int32_t CMeterStats::windowLength(const TMeterSettings& s, double fs) {
    return s.useLoudness ? std::max(1, roundToInt32(s.averageTime * fs)) : 0;
}

double CMeterStats::timeCoefficient(double t, double fs, bool noneBelow) {
    if (noneBelow && t < 0.0001) return 1.0;
    if (!(t > 0.0)) return 1.0;
    // Exact half-power solution for a smoother y += k (x - y), not the usual exponential
    // approximation. For 0.15 s at 48000 Hz, k comes to about 0.00064; a result of 1.0 means no
    // smoothing.
    const double c = std::cos(kTwoPi / (fs * kTimeCorner * t));
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

void CMeterStats::kWeighting(double fs, double s[5], double h[5]) {
    const double w1 = 9429.912441572329 / fs, c1 = std::cos(w1), s1 = std::sin(w1);
    const double a = 1.2588999027632095;
    // Both filters are computed from the rate, so the curve holds at any fs. This shelf has gain 1
    // at DC and a * a, about 1.585 or 4 dB, at the top.
    const double q = s1 * 2.244014173540987 * std::sinh(6168.293148788002 / (fs * s1));
    const double a0 = (a + 1) - (a - 1) * c1 + q;
    s[0] = a * ((a + 1) + (a - 1) * c1 + q) / a0;
    s[1] = (-2 * a * (a - 1) - 2 * a * (a + 1) * c1) / a0;
    s[2] = a * ((a + 1) + (a - 1) * c1 - q) / a0;
    s[3] = 2 * ((a + 1) * c1 - (a - 1)) / a0;
    s[4] = ((a - 1) * c1 - (a + 1) + q) / a0;
    const double w2 = 239.61223106957323 / fs, c2 = std::cos(w2), s2 = std::sin(w2);
    const double alpha = s2 * std::sinh(211.07623108366076 / (fs * s2));
    const double n = 1 + alpha;
    // The numerator sums to zero, so DC is removed entirely.
    h[0] = (1 + c2) / 2 / n;
    h[1] = -(1 + c2) / n;
    h[2] = h[0];
    h[3] = 2 * c2 / n;
    h[4] = (alpha - 1) / n;
}

void CMeterStats::setup(const TMeterSettings& s, double fs, double* holdRing, double* loudnessRing) {
    chunk = chunkLength(fs);
    slots = holdSlots(s.peakTime, fs);
    averageTime = s.averageTime;
    releaseTime = s.releaseTime;
    biasTime = s.biasTime;
    useBias = s.useBias;
    useLoudness = s.useLoudness;
    W = windowLength(s, fs);
    window = W > 0 ? loudnessRing : nullptr;
    // Without a loudness ring W drops to 0 and the choice below falls back to the plain level
    // routine.
    if (!window) W = 0;
    ring = holdRing;

    // Gain-reduction and difference meters measure ratios, where 1 means no change; level meters
    // start from silence.
    initial = (difference || compression) ? 1.0 : 0.0;
    kA = timeCoefficient(averageTime, fs, true);
    kR = timeCoefficient(releaseTime, fs, true);
    kB = timeCoefficient(biasTime, fs, false);
    if (difference)
        routine = &CMeterStats::measureDiff;
    else if (compression)
        routine = &CMeterStats::measureCompression;
    else if (useLoudness && window)
        routine = &CMeterStats::measureLoudness;
    else
        routine = &CMeterStats::measureLevel;
    if (useLoudness) kWeighting(fs, shelf, hp);

    A = B = R = bias = H = V = initial;
    toChunkEnd = chunk;
    ringIndex = wrap = slots - 1;
    holdCount = slots;
    for (int32_t i = 0; i < slots; ++i) ring[i] = initial;
    holdValue = initial;
    shelfW[0] = shelfW[1] = hpW[0] = hpW[1] = 0.0;
    windowIndex = 0;
    fillCount = resyncCount = W;
    resyncSum = 0.0;
}

void CMeterStats::holdUpdate(bool larger) {
    ring[ringIndex] = V;
    // The ring is written downwards, so after this step the index points at the oldest slot, the
    // next to be overwritten.
    ringIndex = ringIndex == 0 ? wrap : ringIndex - 1;
    const bool better = larger ? V >= holdValue : V <= holdValue;
    if (better) {
        holdValue = V;
        // Counts the updates the held value still survives in the ring. With 3 slots it is 2: two
        // worse chunks count it down to 0, and the third overwrites the value and forces the
        // rescan.
        holdCount = wrap;
    } else if (holdCount > 0) {
        --holdCount;
    } else {
        // Rescan from the oldest slot (the one at the new index) towards the newest.
        int32_t i = ringIndex;
        holdValue = ring[i];
        holdCount = 0;
        for (int32_t step = 1; step < slots; ++step) {
            i = i == 0 ? wrap : i - 1;
            const double v = ring[i];
            // Accepting equal values keeps the newest of them, which stays longest; its distance
            // from the oldest slot is its remaining life.
            if (larger ? v >= holdValue : v <= holdValue) {
                holdValue = v;
                holdCount = step;
            }
        }
    }
    H = holdValue;
}

void CMeterStats::measureLevel(const double* x, const double*, int32_t count) {
    // The state lives in locals between chunk ends: the signal pointer could alias the members, which
    // would otherwise make every sample store and reload them.
    // The smoothers are written as y = (1 - k) y + k x: the same values, with one multiply and one add
    // on the sample-to-sample dependency chain instead of a subtract, a multiply and an add.
    double a = A, r = R, v = V;
    const double ka = kA, kr = kR, ca = 1.0 - kA, cr = 1.0 - kR;
    while (count > 0) {
        const int32_t n = std::min(count, toChunkEnd);
        for (int32_t i = 0; i < n; ++i) {
            const double e = x[i] * x[i];
            a = ca * a + ka * e;
            const double released = cr * r + kr * a;
            // Rises follow the average at once; only falls go through the release smoother.
            r = a > r ? a : released;
            v = std::max(v, std::max(e, r));
        }
        x += n;
        count -= n;
        toChunkEnd -= n;
        if (toChunkEnd == 0) {
            V = v;
            holdUpdate(true);
            // The next chunk's peak starts at the released average rather than 0, so the peak does
            // not drop below it.
            v = r;
            toChunkEnd = chunk;
        }
    }
    A = a;
    R = r;
    V = v;
}

void CMeterStats::measureLoudness(const double* x, const double*, int32_t count) {
    double sum = R;
    for (int32_t i = 0; i < count; ++i) {
        const double mag = std::fabs(x[i]);
        // The peak is the unweighted magnitude, not a power, which is why readLevels takes no
        // square root of it.
        if (mag > V) V = mag;
        const double y = biquad(shelf, shelfW, biquad(hp, hpW, x[i]));
        const double e = y * y;
        resyncSum += e;
        // Until W samples have passed, nothing is subtracted: setup does not clear the window, so
        // its old contents must not be read.
        if (fillCount > 0) {
            --fillCount;
            sum += e;
        } else {
            sum += e - window[windowIndex];
        }
        window[windowIndex] = e;
        windowIndex = windowIndex == 0 ? W - 1 : windowIndex - 1;
        // Adding and subtracting lets rounding errors build up in the sum. Every W samples it is
        // replaced by one made of additions alone over the same W energies.
        if (--resyncCount == 0) {
            sum = resyncSum;
            resyncSum = 0.0;
            resyncCount = W;
        }
        if (--toChunkEnd == 0) {
            holdUpdate(true);
            V = 0.0;
            toChunkEnd = chunk;
        }
    }
    R = sum;
}

void CMeterStats::measureCompression(const double* x, const double*, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const double e = x[i] * x[i];
        double q = e;
        if (useBias) {
            q = e / bias;
            bias += kB * (e - bias);
        }
        if (q < V) V = q;
        A += kA * (q - A);
        // Mirrors the level meter: a deeper reduction is taken at once, and recovery is slowed by
        // kR.
        if (A >= R)
            R += kR * (A - R);
        else
            R = A;
        if (R < V) V = R;
        if (--toChunkEnd == 0) {
            holdUpdate(false);
            V = R;
            toChunkEnd = chunk;
        }
    }
}

void CMeterStats::measureDiff(const double* x, const double* r, int32_t count) {
    double a = A, b = B;
    const double ka = kA, ca = 1.0 - kA;
    // Without a bias only the two mean squares are kept; readLevels forms the ratio itself, and no
    // hold runs.
    if (!useBias) {
        for (int32_t i = 0; i < count; ++i) {
            a = ca * a + ka * (x[i] * x[i]);
            b = ca * b + ka * (r[i] * r[i]);
        }
        A = a;
        B = b;
        return;
    }
    double ratioHeld = R, v = V, biasNow = bias;
    const double kb = kB;
    while (count > 0) {
        const int32_t n = std::min(count, toChunkEnd);
        for (int32_t i = 0; i < n; ++i) {
            a = ca * a + ka * (x[i] * x[i]);
            b = ca * b + ka * (r[i] * r[i]);
            const double q = (a + kTinyPower) / (b + kTinyPower);
            biasNow += kb * (q - biasNow);
            // A bias that reached 0 (a long silent reference) would make the ratio infinite: hold it.
            const double ratio = q / biasNow;
            if (std::isfinite(ratio)) ratioHeld = ratio;
            if (ratioHeld < v) v = ratioHeld;
        }
        x += n;
        r += n;
        count -= n;
        toChunkEnd -= n;
        if (toChunkEnd == 0) {
            V = v;
            holdUpdate(false);
            v = ratioHeld;
            toChunkEnd = chunk;
        }
    }
    A = a;
    B = b;
    R = ratioHeld;
    V = v;
    bias = biasNow;
}

void CMeterStats::readLevels(double* level, double* peak) const {
    double l = 0.0, p = 0.0;
    if (difference && !useBias) {
        l = std::sqrt((A + kTinyPower) / (B + kTinyPower)) * gain;
        p = l * peakGain;
    } else if (difference || compression) {
        l = std::sqrt(std::fabs(R)) * gain;
        // Including V lets the unfinished chunk show at once instead of up to 25 ms late.
        p = std::sqrt(std::min(V, H)) * gain * peakGain;
    } else if (routine == &CMeterStats::measureLoudness) {
        // R holds a sum of energies here, so dividing by W makes it the mean.
        l = std::sqrt(std::fabs(R / W)) * gain * kLoudnessFactor;
        p = std::max(V, H) * gain * peakGain;
    } else {
        l = std::sqrt(std::fabs(R)) * gain;
        p = std::sqrt(std::max(V, H)) * gain * peakGain;
    }
    // Comes after the gain factors, so they are inverted as well: 0.5 reads as 2.
    if (inverted) {
        l = 1.0 / l;
        p = 1.0 / p;
    }
    *level = l;
    *peak = p;
}

} // namespace qel
