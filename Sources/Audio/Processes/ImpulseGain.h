// Loudness gain of an impulse response: a fixed burst of 4,096 noise samples (RANMAR generator with a fixed
// seed, two draws summed to a triangular distribution) low-passed at 1 kHz is convolved with each channel
// folded to 4,096 samples; the gain restores the noise power, as the mean of the channels' power ratios,
// limited to
// +-30 dB. The same impulse at the same rate always gives the same gain.
//
// Threads: any thread; the caller's FFT object (order 13) is used exclusively for the call. Allocates two
// work arrays of 8,192 doubles for the call.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/Processes/FFTOperations.h"

#include <cstdint>

namespace qel {

struct TImpulseChannel {
    int32_t length;
    const double* samples;
};

// Marsaglia, Zaman and Tsang's universal generator (RANMAR); table positions count from 1.
struct TRanmarState {
    double u[98];
    double c, cd, cm;
    int32_t i97, j97;

    // The state that the standard initialisation derives from the seeds 0 and 0.
    void init();
    double draw();
};

// About -1 .. 1, triangular: two draws summed.
double nextNoiseSample(TRanmarState& state);

// Doubles of work space the measurement needs (two transforms of 8,192 points).
inline constexpr int32_t kImpulseGainScratch = 2 * 8192;

// Linear gain in [10^-1.5, 10^1.5] for `channelCount` channels at sample rate fs; 1.0 without channels.
// With `scratch` (kImpulseGainScratch doubles) it allocates nothing.
double estimateImpulseGain(const TFFTObject* fft13, const TImpulseChannel* channels, int32_t channelCount,
                           double fs, double* scratch = nullptr);

} // namespace qel
