// qeldemo: writes the product's demo piece, a short stereo groove to hear the tape stage on.
//
//     qeldemo OUT.wav [--seconds S] [--rate HZ]
//
// 120 beats per minute in A minor (Am F C G, one bar each): a bass line in eighth notes, sustained
// chords, and drums made of noise bursts (kick: a falling sine with a click, snare: noise with a
// tone, hi-hat: high-passed noise). Everything is seeded, so the file is the same on every run; the
// mix has no DC and is scaled so that its peak sits at -3 dBFS. Written as 32-bit float WAV with the "fmt "
// chunk readers expect for float data (float_wave.h).
#include "float_wave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeatsPerMinute = 120.0;
constexpr double kPeakDb = -3.0;

// Deterministic white noise in -1..1 (a 64-bit linear congruential generator, Knuth's constants).
struct Noise {
    uint64_t state = 0x5EEDDEC0DEULL;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(int64_t(state >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
    }
};

double midiToHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A band-limited-enough saw from its first harmonics (the demo tops out far below Nyquist).
double saw(double phase, int harmonics) {
    double s = 0.0;
    for (int h = 1; h <= harmonics; ++h) s += std::sin(2.0 * kPi * phase * h) / h;
    return s * 0.6;
}

struct Chord {
    int root; // MIDI note of the bass
    int notes[3];
};
// Am, F, C, G.
constexpr Chord kProgression[] = {
    {45, {57, 60, 64}}, {41, {57, 60, 65}}, {48, {55, 60, 64}}, {43, {55, 59, 62}}};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qeldemo OUT.wav [--seconds S] [--rate HZ]\n");
        return 2;
    }
    const char* outPath = argv[1];
    double seconds = 20.0;
    int rate = 48000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "qeldemo: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!(seconds > 0.0) || seconds > 600.0 || rate < 8000 || rate > 384000) {
        std::fprintf(stderr, "qeldemo: seconds must be in (0, 600] and the rate in 8000..384000\n");
        return 2;
    }
    const int64_t frames = int64_t(seconds * rate);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    const double beat = 60.0 / kBeatsPerMinute;
    const double bar = 4.0 * beat;
    Noise noise;
    double hatState = 0.0, chordLowL = 0.0, chordLowR = 0.0;
    // One-pole low-pass coefficient for the chords (about 1.8 kHz) and the hi-hat's high-pass (6 kHz).
    const double chordCoef = 1.0 - std::exp(-2.0 * kPi * 1800.0 / rate);
    const double hatCoef = 1.0 - std::exp(-2.0 * kPi * 6000.0 / rate);

    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const Chord& chord = kProgression[int64_t(t / bar) % 4];
        const double inBeat = std::fmod(t, beat);
        const int beatIndex = int(t / beat) % 4;

        // Bass: eighth notes, octave jump on the off-beats, plucked envelope.
        const double eighth = beat / 2.0;
        const double inEighth = std::fmod(t, eighth);
        const int bassNote = chord.root + ((int(t / eighth) % 2) ? 12 : 0);
        const double bass = saw(midiToHz(bassNote) * t, 4) * std::exp(-inEighth * 6.0) * 0.55;

        // Chords: three detuned saws per side, swelling in each bar.
        const double inBar = std::fmod(t, bar);
        const double swell = std::min(1.0, inBar / 0.08) * (0.6 + 0.4 * std::exp(-inBar * 1.5));
        double padL = 0.0, padR = 0.0;
        for (int n : chord.notes) {
            const double f = midiToHz(n);
            padL += saw(f * 0.998 * t, 6);
            padR += saw(f * 1.002 * t, 6);
        }
        chordLowL += chordCoef * (padL * 0.12 * swell - chordLowL);
        chordLowR += chordCoef * (padR * 0.12 * swell - chordLowR);

        // Drums: kick on 1 and 3, snare on 2 and 4, hi-hat on every eighth.
        double kick = 0.0, snare = 0.0;
        if (beatIndex == 0 || beatIndex == 2) {
            const double f = 50.0 + 70.0 * std::exp(-inBeat * 30.0);
            kick = std::sin(2.0 * kPi * f * inBeat) * std::exp(-inBeat * 9.0) * 0.9 +
                   noise.next() * std::exp(-inBeat * 400.0) * 0.3;
        } else {
            snare =
                (noise.next() * 0.5 + std::sin(2.0 * kPi * 185.0 * inBeat) * 0.3) * std::exp(-inBeat * 18.0);
        }
        const double white = noise.next();
        hatState += hatCoef * (white - hatState);
        const double hat = (white - hatState) * std::exp(-inEighth * 60.0) * 0.25;

        left[size_t(i)] = float(bass + chordLowL + kick + snare * 0.9 + hat * 0.7);
        right[size_t(i)] = float(bass + chordLowR + kick + snare * 1.0 + hat * 1.0);
    }

    // The kick's and the snare's decaying tones start at phase 0 and leave a small offset (about 0.001 of
    // full scale): each channel's mean is removed, so the piece has no DC of its own.
    for (std::vector<float>* channel : {&left, &right}) {
        double sum = 0.0;
        for (float v : *channel) sum += v;
        const auto mean = float(sum / double(frames));
        for (float& v : *channel) v -= mean;
    }

    float peak = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])});
    const float scale = peak > 0.0f ? float(std::pow(10.0, kPeakDb / 20.0)) / peak : 1.0f;
    std::vector<float> interleaved(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        interleaved[size_t(i) * 2] = left[size_t(i)] * scale;
        interleaved[size_t(i) * 2 + 1] = right[size_t(i)] * scale;
    }

    vst3host::FloatWaveWriter file;
    if (!file.open(outPath, uint32_t(rate), 2) || !file.write(interleaved.data(), uint64_t(frames)) ||
        !file.close()) {
        std::fprintf(stderr, "qeldemo: cannot write %s: %s\n", outPath, file.error().c_str());
        return 1;
    }
    std::printf("%s: %.1f s, %d Hz, stereo, peak %.1f dBFS\n", outPath, seconds, rate, kPeakDb);
    return 0;
}
