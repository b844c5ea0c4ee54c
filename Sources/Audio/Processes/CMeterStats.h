// qel::CMeterStats: the measurement behind a meter: an average level and a peak level, read once per
// display frame.
//
// Four routines: level meters (mean square with release, peak hold), loudness meters (K-weighted
// windowed mean square, sample-peak hold), gain-reduction meters (minimum hold) and difference meters
// (ratio of two mean squares, optionally relative to its long-term average). Holds work in chunks of
// 25 ms: the best value of each chunk enters a ring of P chunks, and the hold is the best value in
// the ring. One-pole smoothers have the corner 1 / (1.362 t) Hz for a time t.
//
// Rings are the caller's (pooled buffers of the meter module); the statistics only use them.
//
// Threads: audio thread only; setup, measuring and reading run on the thread that runs the graph.
// Library: qel_audio_modules.
#pragma once

#include <cstdint>

namespace qel {

struct TMeterSettings {
    double peakTime = 1.0;     // seconds of peak hold
    double averageTime = 0.15; // seconds of averaging
    double releaseTime = 0.0;  // seconds of release of the average
    double biasTime = 1.0;     // seconds of the bias average
    bool useBias = false;
    bool useLoudness = false;
};

class CMeterStats {
public:
    // Loudness reading factor: the inverse of the K-weighting's gain at 1 kHz at 48 kHz.
    static constexpr double kLoudnessFactor = 0.927414538975768;
    // Averaging corner: 1 / (kTimeCorner * t) Hz.
    static constexpr double kTimeCorner = 1.362;

    // Counts the module needs before it hands rings to setup.
    static int32_t chunkLength(double fs);
    static int32_t holdSlots(double peakTime, double fs);
    static int32_t windowLength(const TMeterSettings& s, double fs);

    // Sets everything up afresh from the settings: holdRing holds at least holdSlots values,
    // loudnessRing at least windowLength values (null when loudness is off).
    void setup(const TMeterSettings& s, double fs, double* holdRing, double* loudnessRing);
    // Measures count samples of x (and of the reference r, for difference meters; r may equal x).
    void measure(const double* x, const double* r, int32_t count) { (this->*routine)(x, r, count); }
    // The two readings: average level, peak level.
    void readLevels(double* level, double* peak) const;

    void measureLevel(const double* x, const double* r, int32_t count);
    void measureLoudness(const double* x, const double* r, int32_t count);
    void measureCompression(const double* x, const double* r, int32_t count);
    void measureDiff(const double* x, const double* r, int32_t count);

    uint8_t difference = 0;
    uint8_t compression = 0;
    uint8_t inverted = 0;
    double gain = 1.0;
    double peakGain = 1.0;
    int32_t slots = 1; // P
    int32_t chunk = 1; // C
    double averageTime = 0.15;
    double releaseTime = 0.0;
    double biasTime = 1.0;
    uint8_t useBias = 0;
    uint8_t useLoudness = 0;
    void (CMeterStats::*routine)(const double*, const double*, int32_t) = &CMeterStats::measureLevel;
    double initial = 0.0;
    double kA = 1.0, kR = 1.0, kB = 1.0;
    double A = 0.0, B = 0.0;
    double R = 0.0;
    double bias = 0.0;
    double H = 0.0;
    double V = 0.0;
    int32_t toChunkEnd = 1;
    double* ring = nullptr;
    double holdValue = 0.0;
    int32_t holdCount = 0;
    int32_t ringIndex = 0;
    int32_t wrap = 0;
    double shelf[5] = {}; // b0, b1, b2, -a1, -a2
    double shelfW[2] = {};
    double hp[5] = {};
    double hpW[2] = {};
    double* window = nullptr;
    int32_t W = 0;
    int32_t windowIndex = 0;
    int32_t fillCount = 0;
    int32_t resyncCount = 0;
    double resyncSum = 0.0;

    // One-pole coefficient of a time at a rate (1.0 for times below 0.1 ms when `noneBelow`).
    static double timeCoefficient(double t, double fs, bool noneBelow);
    // The K-weighting at a rate: shelf then high-pass, each b0, b1, b2, -a1, -a2.
    static void kWeighting(double fs, double shelfOut[5], double hpOut[5]);

private:
    // `larger`: the better value is the larger one.
    void holdUpdate(bool larger);
};

} // namespace qel
