// The per-channel signal paths of the tape process: the recording stage (drive pulled back by a feedback gain
// control, 1 kHz pre-emphasis shelf, 5 Hz DC blocker, a 1 ms line whose read point wanders with filtered
// noise, an asymmetric soft saturator with makeup gain) and the playback stage (a second flutter line, a 20
// Hz high-pass and a 1 kHz shelf of "high-frequency gain minus emphasis" that undoes the pre-emphasis).
//
// Each stage is a plain record that its module owns: the module reads its parameters, hands over a line of
// pooled memory (recordLineDoubles / playbackLineDoubles of the rate) and calls setUp, then runs blocks. All
// transcendental functions are evaluated in setUp; the per-sample path uses multiplications, additions and
// the saturator's divisions only. Both work in double precision.
//
// Shared formulas: the one-pole coefficient k(f) (a low-pass y += k·(x - y) with its corner at f), the 1 kHz
// high shelf of the Audio EQ Cookbook with a four-octave bandwidth, the flutter noise (three steps of a
// 32-bit linear congruential generator summed, four one-poles, modulation = y3 - y4) and the four-point
// Catmull-Rom read of the line. The read index is clamped to [p, p + L - 4] so that no flutter swing can
// leave the line.
//
// Threads: setUp, reset and process run on the audio thread (setUp inside the module's prepare); none
// allocates or locks. lineLength and the coefficient helpers are pure and callable anywhere.
// Library: qel_audio_modules.
#pragma once
#include <cstdint>

namespace qel {

// Constants of the tape stages; corners in Hz.
struct TTapeShared {
    static constexpr double kEmphasisHz = 1000.0;
    static constexpr double kDcBlockHz = 5.0;
    static constexpr double kHighPassHz = 20.0;
    static constexpr uint32_t kRecordNoiseSeed = 0;
    static constexpr uint32_t kPlaybackNoiseSeed = 1000000;

    // 1 ms of line, rounded half away from zero.
    static int32_t lineLength(double fs);
    // ceil(fs / 22050): samples kept between write and read point; the stage latency is margin + 1.
    static int32_t margin(double fs);
    // One-pole low-pass coefficient with its corner at hz.
    static double onePole(double hz, double fs);
    // Samples of delay change per unit of modulation at flutter amount phi (0..1); "PRO" mode is 2.5 times
    // deeper.
    static double flutterDepth(double phi, bool pro, double fs);
    // The 1 kHz shelf with gainDb: b0, b1, b2, -a1, -a2, normalised by a0.
    static void shelf(double gainDb, double fs, double* coef);
};

// The flutter source: noise through four one-poles; value() is the modulation of the last step.
struct TTapeFlutter {
    uint32_t noise;
    double y[4];
    double k[4];

    void setUp(bool pro, double fs, uint32_t seed);
    void clear() { y[0] = y[1] = y[2] = y[3] = 0.0; }
    // The three steps of x <- x·30013 + 30011 (mod 2^32), each taken from the old state at once (the
    // multipliers and increments of one, two and three steps), so that the next sample's noise waits for
    // one multiply-add instead of three.
    static constexpr uint32_t kA1 = 30013u, kC1 = 30011u;
    static constexpr uint32_t kA2 = kA1 * kA1, kC2 = kC1 * kA1 + kC1;
    static constexpr uint32_t kA3 = kA2 * kA1, kC3 = kC2 * kA1 + kC1;
    double step() {
        const uint32_t x1 = noise * kA1 + kC1;
        const uint32_t x2 = noise * kA2 + kC2;
        const uint32_t x3 = noise * kA3 + kC3;
        noise = x3;
        const int32_t sum = int32_t(x1 & 0xFFFFFFu) + int32_t(x2 & 0xFFFFFFu) + int32_t(x3 & 0xFFFFFFu);
        const double n = double(sum) * (1.0 / 16777216.0) - 1.5;
        y[0] += k[0] * (n - y[0]);
        y[1] += k[1] * (y[0] - y[1]);
        y[2] += k[2] * (y[1] - y[2]);
        y[3] += k[3] * (y[2] - y[3]);
        return y[2] - y[3];
    }
};

// Recording stage of one channel.
struct TTapeRecordStage {
    // Parameters (set before setUp): drive gain (linear), saturation share, flutter amount, hardness (knee),
    // emphasis dB, feedback mode 0..4, flutter mode (0 "CNS", else "PRO").
    double gain = 1.0;
    double saturation = 1.0;
    double flutter = 0.5;
    double hardness = 0.5;
    double emphasisDb = 0.0;
    int32_t mode = 0;
    int32_t flutterMode = 0;

    // Doubles of line memory setUp needs at rate fs: four lines of 1 ms (written twice, read in one piece).
    static int32_t lineDoubles(double fs) { return 4 * TTapeShared::lineLength(fs); }
    // Feedback time constant T of each mode 1..4 (seconds); the gain control's corner is 1 / (2T).
    static constexpr double kFeedbackSeconds[4] = {0.025, 0.05, 0.1, 0.15};

    // Computes every coefficient for rate fs and clears the state; line holds lineDoubles(fs) doubles.
    void setUp(double* line, double fs);
    // Clears line, filters and the feedback gain (the noise state keeps running).
    void reset();
    // Whether the parameters above equal `other`'s.
    bool sameSettings(const TTapeRecordStage& other) const;
    // After setUp at the same rate: takes over the running state of `previous` (line contents, write
    // index, flutter noise and filters, emphasis, DC and feedback states), keeping this stage's settings.
    void continueFrom(const TTapeRecordStage& previous);
    // Samples of delay from input to output with no flutter.
    int32_t latency() const { return marginSamples + 1; }

    double saturate(double x) const;
    double processSample(double x);
    // n samples; in and out may be the same.
    void process(const double* in, double* out, int32_t n);

    // State (filled by setUp).
    double* line = nullptr;
    int32_t length = 0; // L
    int32_t pos = 0;    // write index p, counts down
    int32_t marginSamples = 0;
    double depth = 0.0;
    double dry = 0.0;
    double knee = 0.5 * 0.999999;                    // hardness times 0.999999; -knee on the negative side
    double kneeScale = 1.0 / (1.0 - 0.5 * 0.999999); // 1 / (1 - knee): the curve's input scale past the knee
    TTapeFlutter mod{};
    double dcState = 0.0, dcCoef = 0.0;
    double feedbackGain = 1.0, feedbackCoef = 0.0;
    double coef[5] = {};
    double w1 = 0.0, w2 = 0.0;
    double makeup = 1.0;
};

// Playback stage of one channel.
struct TTapePlaybackStage {
    double flutter = 0.5;
    double emphasisDb = 0.0;
    double highGainDb = 0.0;
    int32_t flutterMode = 0;

    static int32_t lineDoubles(double fs) { return 2 * TTapeShared::lineLength(fs); }

    void setUp(double* line, double fs);
    // Clears line and filters (the noise state keeps running).
    void reset();
    bool sameSettings(const TTapePlaybackStage& other) const;
    // As the recording stage's: line, write index, flutter, high-pass and shelf states.
    void continueFrom(const TTapePlaybackStage& previous);
    int32_t latency() const { return marginSamples + 1; }

    double processSample(double x);
    // n samples; in and out may be the same.
    void process(const double* in, double* out, int32_t n);

    double* line = nullptr;
    int32_t length = 0;
    int32_t pos = 0;
    int32_t marginSamples = 0;
    double depth = 0.0;
    TTapeFlutter mod{};
    double hpState = 0.0, hpCoef = 0.0;
    double coef[5] = {};
    double w1 = 0.0, w2 = 0.0;
};

} // namespace qel
