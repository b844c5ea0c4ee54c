// qel::CDenormNoise: a small, fast pseudo-random generator of 64-bit words.
//
// Three 64-bit words a, b and c (arithmetic modulo 2^64). One step:
//   t = (2b + 1) * a;  r = rotl(t, 32);  c += 0xAAAAAAAAAAAAAAAA + r;  b += 0x5555555555555555 + t;
//   output = r ^ b;    a = t ^ c.
// seed() takes the process-wide random state's counter (qel::randomState) and starts from
// a = taken + 1, b = c = 0, then drops five outputs. A default-constructed generator holds the state
// that the same start with a = 0 gives. Used for the dither of the sound-file writer and for noise
// floors of the audio side.
//
// fillNoiseFloor writes the noise floor that producers emit instead of exact zeros (so that later
// recursive filters never fall into denormal numbers): each step's output gives four samples, its
// 16-bit slices lowest first, each slice * 2^-57 - 2^-42, a value in [-2^-42, 2^-42 - 2^-57]. A call of
// n samples takes ceil(n / 4) steps; the unused slices of the last step are dropped.
//
// This header stands below the audio layer (it needs only the core), so the sound-file writer of
// qel_other can use it through the qel_audio_noise interface library.
//
// Threads: a generator belongs to one thread at a time; seed() takes the random state's spin lock.
// Library: qel_audio_noise.
#pragma once

#include "Core/CRandomState.h"

#include <cstdint>

namespace qel {

class CDenormNoise {
public:
    static constexpr uint64_t kDefaultA = 0x217992B44669F46Aull;
    static constexpr uint64_t kDefaultB = 0xB5E2CC2FE9F0B35Bull;
    static constexpr uint64_t kDefaultC = 0x949B5E0A608D76D5ull;

    constexpr CDenormNoise() = default;

    // Starts from a = start + 1, b = c = 0 and drops five outputs.
    void seedFrom(uint64_t start) {
        a = start + 1;
        b = 0;
        c = 0;
        for (int i = 0; i < 5; ++i) (void)next();
    }

    // Seeds from the process-wide random state (one take of its counter).
    void seed() { seedFrom(randomState().take()); }

    // One step; returns its 64-bit output.
    uint64_t next() {
        const uint64_t t = (2 * b + 1) * a;
        const uint64_t r = (t << 32) | (t >> 32);
        c += 0xAAAAAAAAAAAAAAAAull + r;
        b += 0x5555555555555555ull + t;
        const uint64_t out = r ^ b;
        a = t ^ c;
        return out;
    }

    uint64_t a = kDefaultA;
    uint64_t b = kDefaultB;
    uint64_t c = kDefaultC;
};

// Hands n noise-floor samples to put(index, sample), four 16-bit slices of each generator word, and
// advances the generator by ceil(n / 4) steps (none for n <= 0). Audio thread: no allocation, no lock.
template <typename TPut> inline void forEachNoiseFloorSample(CDenormNoise* state, int32_t n, TPut put) {
    constexpr double kSliceScale = 0x1p-57;
    constexpr double kOffset = 0x1p-42;
    for (int32_t i = 0; i < n; i += 4) {
        const uint64_t word = state->next();
        const int32_t m = n - i < 4 ? n - i : 4;
        for (int32_t k = 0; k < m; ++k)
            put(i + k, double((word >> (16 * k)) & 0xFFFF) * kSliceScale - kOffset);
    }
}

// Writes n noise-floor samples into out.
inline void fillNoiseFloor(CDenormNoise* state, double* out, int32_t n) {
    forEachNoiseFloorSample(state, n, [out](int32_t i, double sample) { out[i] = sample; });
}

// Adds n noise-floor samples to d in place.
inline void addNoiseFloor(CDenormNoise* state, double* d, int32_t n) {
    forEachNoiseFloorSample(state, n, [d](int32_t i, double sample) { d[i] += sample; });
}

} // namespace qel
