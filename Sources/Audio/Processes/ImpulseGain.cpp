/*
 * Estimates the gain that offsets the level change a set of impulses causes, by passing low-passed
 * pseudo-random noise through each channel in the frequency domain. The generator restarts from
 * fixed seeds on every call, so equal inputs give equal gains. The noise spectrum is computed once
 * and multiplied with each channel's, and the input-to-output power ratios are averaged before the
 * conversion to a gain.
 */
#include "Audio/Processes/ImpulseGain.h"

#include "Core/CPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {
namespace {

constexpr int32_t kNoiseLength = 4096;
constexpr int32_t kFFTLength = kImpulseGainScratch / 2;
constexpr double kMaxLevelDb = 30.0;

} // namespace

void TRanmarState::init() {
    int32_t i = 2, j = 2, k = 1, l = 0;
    for (int32_t e = 1; e <= 97; ++e) {
        double s = 0.0, t = 0.5;
        for (int32_t bit = 0; bit < 24; ++bit) {
            const int32_t m = ((i * j % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t *= 0.5;
        }
        u[e] = s;
    }
    u[0] = 0.0;
    c = 362436.0 / 16777216.0;
    cd = 7654321.0 / 16777216.0;
    cm = 16777213.0 / 16777216.0;
    i97 = 97;
    j97 = 33;
}

double TRanmarState::draw() {
    double v = u[i97] - u[j97];
    if (v <= 0.0) v += 1.0;
    u[i97] = v;
    // Both indexes step down together and wrap from 1 to 97, which keeps their lag; u[0] is never
    // drawn.
    if (--i97 == 0) i97 = 97;
    if (--j97 == 0) j97 = 97;
    c -= cd;
    if (c < 0.0) c += cm;
    v -= c;
    if (v < 0.0) v += 1.0;
    return v;
}

double nextNoiseSample(TRanmarState& state) {
    const double u1 = state.draw();
    const double u2 = state.draw();
    // Two draws of 0 give -1, two of 16777215/16777216 give 1; the sum has a triangular
    // distribution.
    return (u1 + u2) * (16777216.0 / 16777215.0) - 1.0;
}

double estimateImpulseGain(const TFFTObject* fft, const TImpulseChannel* channels, int32_t channelCount,
                           double fs, double* scratch) {
    if (channelCount <= 0) return 1.0;
    auto* noise = scratch ? scratch : static_cast<double*>(poolAlloc(sizeof(double) * kFFTLength));
    auto* work =
        scratch ? scratch + kFFTLength : static_cast<double*>(poolAlloc(sizeof(double) * kFFTLength));

    // One-pole low-pass coefficient for half power at 1 kHz; at fs = 48000, a is about 0.1225.
    const double w = std::cos(6283.185307179586 / fs);
    const double a = w - 1.0 + std::sqrt((2.0 - w) * (2.0 - w) - 1.0);
    TRanmarState state;
    state.init();
    double y = 0.0, noisePower = 0.0;
    for (int32_t n = 0; n < kNoiseLength; ++n) {
        const double r = nextNoiseSample(state);
        y += (r - y) * a;
        noisePower += y * y;
        // Scaling the noise here once makes up for the unnormalised inverse of every channel.
        noise[n] = y * fft->scale;
    }
    std::memset(noise + kNoiseLength, 0, sizeof(double) * (kFFTLength - kNoiseLength));
    noisePower /= kNoiseLength;
    fftForward(fft, noise, noise);

    double ratioSum = 0.0;
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        const int32_t length = std::max(channels[ch].length, 0);
        const double* h = channels[ch].samples;
        // Fold the impulse modulo 4,096 samples.
        std::memset(work, 0, sizeof(double) * kFFTLength);
        for (int32_t pos = 0; pos < length; pos += kNoiseLength) {
            const int32_t count = std::min(kNoiseLength, length - pos);
            for (int32_t i = 0; i < count; ++i) work[i] += h[pos + i];
        }
        fftForward(fft, work, work);
        fftMulPacked(work, noise, work, kFFTLength);
        fftInverse(fft, work, work);
        double outputPower = 0.0;
        for (int32_t i = 0; i < kFFTLength; ++i) outputPower += work[i] * work[i];
        // Divided by the noise length, as noisePower is, so the ratio compares total energies.
        outputPower /= kNoiseLength;
        ratioSum += noisePower / outputPower;
    }
    if (!scratch) {
        poolFree(noise);
        poolFree(work);
    }

    // 10/ln 10 turns the power ratio into dB: an impulse that halves the amplitude gives 4, or
    // 6.02 dB, and a returned gain of 2.
    double level = std::log(ratioSum / channelCount) * 4.342944819032518;
    if (std::isnan(level)) level = 0.0; // samples that are not numbers: leave the level alone
    // A silent channel makes the ratio infinite, which ends here as +30 dB.
    level = std::clamp(level, -kMaxLevelDb, kMaxLevelDb);
    return std::exp(level * 0.11512925464970228);
}

} // namespace qel
