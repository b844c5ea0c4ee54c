// The tape stages measured: delays and latencies per rate, the saturator's curve, the shelves (pre-emphasis
// undone by the playback shelf, the playback shelf's gain at its corner), the 20 Hz low cut, the flutter
// depth's scaling with the flutter amount, and finite output for any input. The constants (flutter noise,
// its filters and depth, the emphasis shelf's bandwidth, the 5 Hz DC blocker) are measured from the output
// against their formulas.
#include "Audio/Processes/TapeStages.h"

#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qel {
namespace {

using test::amplitudeDb;
using test::fitSine;
using test::kPi;
using test::sineWave;

// A stage with its own line memory.
template <class Stage> struct Owned {
    Stage stage;
    std::vector<double> line;
    void setUp(double fs) {
        line.assign(size_t(Stage::lineDoubles(fs)), 0.0);
        stage.setUp(line.data(), fs);
    }
    std::vector<double> run(const std::vector<double>& x) {
        std::vector<double> y(x.size());
        stage.process(x.data(), y.data(), int32_t(x.size()));
        return y;
    }
};

// Makes the recording stage linear: knee at full scale, unit drive.
void makeLinear(TTapeRecordStage& s) {
    s.gain = 1.0;
    s.hardness = 1.0;
    s.saturation = 1.0;
}

TEST(TapeStages, LineLengthsAndLatenciesPerRate) {
    struct Row {
        double fs;
        int32_t length, latency;
    };
    for (const Row& row : {Row{44100, 44, 3}, Row{48000, 48, 4}, Row{96000, 96, 6}, Row{192000, 192, 10}}) {
        SCOPED_TRACE(testing::Message() << "rate " << row.fs << " Hz");
        Owned<TTapeRecordStage> rec;
        makeLinear(rec.stage);
        rec.setUp(row.fs);
        Owned<TTapePlaybackStage> play;
        play.setUp(row.fs);
        EXPECT_EQ(rec.stage.length, row.length);
        EXPECT_EQ(rec.stage.latency(), row.latency);
        EXPECT_EQ(play.stage.length, row.length);
        EXPECT_EQ(play.stage.latency(), row.latency);
        // Without flutter an impulse comes out exactly `latency` samples late.
        rec.stage.depth = 0.0;
        play.stage.depth = 0.0;
        std::vector<double> x(64, 0.0);
        x[0] = 0.5;
        for (const std::vector<double>& y : {rec.run(x), play.run(x)}) {
            size_t peak = 0;
            for (size_t i = 0; i < y.size(); ++i)
                if (std::fabs(y[i]) > std::fabs(y[peak])) peak = i;
            EXPECT_EQ(peak, size_t(row.latency));
        }
    }
}

TEST(TapeStages, SaturatorCurve) {
    TTapeRecordStage s;
    s.gain = 1.0;
    s.hardness = 0.5;
    s.saturation = 1.0;
    std::vector<double> line(size_t(TTapeRecordStage::lineDoubles(44100)));
    s.setUp(line.data(), 44100);
    struct Row {
        double x, y;
    };
    for (const Row& row : {Row{0.4, 0.4}, Row{1.0, 0.88108}, Row{2.0, 0.99765}, Row{-1.0, -0.87160},
                           Row{-2.0, -0.97810}, Row{0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "input " << row.x);
        EXPECT_NEAR(s.saturate(row.x), row.y, 5e-5);
    }
    // Bounded for any drive, with the sign of the input; the negative side clips about 2 % lower.
    for (double x = -1e6; x <= 1e6; x += (std::fabs(x) < 4.0 ? 0.01 : std::fabs(x) * 0.25)) {
        const double y = s.saturate(x);
        ASSERT_LE(std::fabs(y), 1.0025) << x;
        ASSERT_GE(y * x, 0.0) << x;
    }
    EXPECT_NEAR(-s.saturate(-1e3) / s.saturate(1e3), 0.98, 1e-3);
    // Half dry: the mix of the straight and the clipped value.
    s.saturation = 0.5;
    s.dry = 0.5;
    EXPECT_NEAR(s.saturate(2.0), 0.5 * 2.0 + 0.5 * 0.99765, 5e-5);
    // Hot drive: the makeup falls towards the mean of the four sample points over the clip level.
    s.gain = std::pow(10.0, 1.5);
    s.saturation = 1.0;
    s.setUp(line.data(), 44100);
    EXPECT_NEAR(s.makeup, 0.475, 0.01);
}

// A block runs the saturator over the whole block at once (four samples at a time where the processor
// can); its output must equal the stage run one sample at a time bit for bit, on both sides of the knee,
// at signed zeros and at every knee, mix and drive, whatever the block lengths.
TEST(TapeStages, BlocksGiveTheSamplesOfOneAtATime) {
    struct Row {
        double hardness, saturation, gain;
        int32_t mode;
    };
    for (const Row& row : {Row{0.0, 1.0, 1.0, 0}, Row{0.5, 1.0, 1.0, 0}, Row{0.3, 0.4, 4.0, 0},
                           Row{0.999, 0.0, 0.5, 0}, Row{0.5, 1.0, 31.6, 0}, Row{0.5, 0.7, 2.0, 3}}) {
        SCOPED_TRACE(testing::Message() << "hardness " << row.hardness << ", saturation " << row.saturation
                                        << ", gain " << row.gain << ", mode " << row.mode);
        Owned<TTapeRecordStage> blocks, samples;
        for (Owned<TTapeRecordStage>* o : {&blocks, &samples}) {
            o->stage.hardness = row.hardness;
            o->stage.saturation = row.saturation;
            o->stage.gain = row.gain;
            o->stage.mode = row.mode;
            o->stage.emphasisDb = 3.0;
            o->setUp(48000);
        }
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> dist(-1.5, 1.5);
        std::vector<double> x(4000);
        for (double& v : x) v = dist(rng);
        for (size_t i = 0; i < 16; ++i) x[100 + i] = (i % 2 ? -0.0 : 0.0);
        std::vector<double> y(x.size());
        for (size_t at = 0, n = 1; at < x.size(); at += n, n = n % 61 + 7) {
            n = std::min(n, x.size() - at);
            blocks.stage.process(x.data() + at, y.data() + at, int32_t(n));
        }
        for (size_t i = 0; i < x.size(); ++i) {
            const double one = samples.stage.processSample(x[i]);
            ASSERT_EQ(std::memcmp(&one, &y[i], sizeof(double)), 0)
                << "sample " << i << ": " << y[i] << " " << one;
        }
    }
}

// Gain in dB of a sine at hz through `process`, after a settling time.
template <class F> double gainDb(double hz, double fs, F&& process) {
    const double w = 2.0 * kPi * hz / fs;
    const size_t n = size_t(fs); // one second
    const std::vector<double> y = process(sineWave(n, w, 0.01));
    return amplitudeDb(fitSine(y, w, n / 2, n).amplitude / 0.01);
}

TEST(TapeStages, PlaybackShelfUndoesTheEmphasis) {
    const double fs = 44100;
    const auto chain = [fs](double emphasis, double highGain) {
        return [=](const std::vector<double>& x) {
            Owned<TTapeRecordStage> rec;
            makeLinear(rec.stage);
            rec.stage.emphasisDb = emphasis;
            rec.setUp(fs);
            rec.stage.depth = 0.0;
            Owned<TTapePlaybackStage> play;
            play.stage.emphasisDb = emphasis;
            play.stage.highGainDb = highGain;
            play.setUp(fs);
            play.stage.depth = 0.0;
            return play.run(rec.run(x));
        };
    };
    for (double hz : {60.0, 300.0, 1000.0, 4000.0, 12000.0, 18000.0}) {
        SCOPED_TRACE(testing::Message() << "tone " << hz << " Hz");
        const double flat = gainDb(hz, fs, chain(0.0, 0.0));
        EXPECT_NEAR(gainDb(hz, fs, chain(10.0, 0.0)), flat, 0.01);
        EXPECT_NEAR(gainDb(hz, fs, chain(-18.0, 0.0)), flat, 0.01);
    }
}

// Gain in dB of the playback stage without flutter (its phase wobble would lower a sine's fitted level).
double playbackDb(double emphasis, double highGain, double hz) {
    const double fs = 44100;
    return gainDb(hz, fs, [&](const std::vector<double>& x) {
        Owned<TTapePlaybackStage> play;
        play.stage.emphasisDb = emphasis;
        play.stage.highGainDb = highGain;
        play.setUp(fs);
        play.stage.depth = 0.0;
        // Long enough for the low cut to settle at 2 Hz; the last second is measured.
        std::vector<double> y = play.run(sineWave(x.size() * 4, 2 * kPi * hz / fs, 0.01));
        y.erase(y.begin(), y.end() - long(x.size()));
        return y;
    });
}

TEST(TapeStages, PlaybackShelfAndLowCut) {
    struct Row {
        double emphasis, highGain, hz, db, tolerance;
    };
    // The shelf relative to a flat one: half its gain at its 1 kHz corner, nearly all of it at 20 kHz.
    const Row shelves[] = {
        {10.0, 0.0, 1000.0, -5.0, 0.01},
        {0.0, 12.0, 1000.0, 6.0, 0.01},
        {-18.0, 12.0, 1000.0, 15.0, 0.01},
        {10.0, 0.0, 20000.0, -10.0, 0.6},
    };
    for (const Row& row : shelves) {
        SCOPED_TRACE(::testing::Message() << "emphasis " << row.emphasis << " dB, high gain " << row.highGain
                                          << " dB, at " << row.hz << " Hz");
        EXPECT_NEAR(playbackDb(row.emphasis, row.highGain, row.hz) - playbackDb(0, 0, row.hz), row.db,
                    row.tolerance);
    }
    // The 20 Hz low cut: 3 dB down at its corner, a one-pole slope below.
    EXPECT_NEAR(playbackDb(0, 0, 20.0), -3.01, 0.05);
    EXPECT_NEAR(playbackDb(0, 0, 2.0), -20.0, 0.2);
    // A constant settles to zero.
    Owned<TTapePlaybackStage> play;
    play.setUp(48000);
    const std::vector<double> y = play.run(std::vector<double>(48000, 0.5));
    EXPECT_LT(std::fabs(y.back()), 1e-6);
}

// Swing (RMS) of the delay, in samples, that flutter adds to a 2 kHz sine, from short-window phase fits.
double delaySwing(double phi, bool playback) {
    const double fs = 44100, hz = 2000, w = 2 * kPi * hz / fs;
    const size_t n = 44100, window = 64;
    std::vector<double> y;
    const std::vector<double> x = sineWave(n, w, 0.01);
    if (playback) {
        Owned<TTapePlaybackStage> s;
        s.stage.flutter = phi;
        s.setUp(fs);
        y = s.run(x);
    } else {
        Owned<TTapeRecordStage> s;
        makeLinear(s.stage);
        s.stage.flutter = phi;
        s.setUp(fs);
        y = s.run(x);
    }
    std::vector<double> phases;
    double mean = 0;
    for (size_t from = n / 4; from + window <= n; from += window) {
        phases.push_back(fitSine(y, w, from, from + window).phase);
        mean += phases.back();
    }
    mean /= double(phases.size());
    double sum = 0;
    for (double p : phases) sum += (p - mean) * (p - mean);
    return std::sqrt(sum / double(phases.size())) / w;
}

TEST(TapeStages, FlutterDepthFollowsTheAmount) {
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback stage" : "recording stage");
        const double low = delaySwing(0.0, playback), high = delaySwing(1.0, playback);
        // D grows by 10^1.2 from amount 0 to 1; a flutter of amount 0 still moves the delay.
        EXPECT_GT(low, 1e-3);
        EXPECT_NEAR(high / low, std::pow(10.0, 1.2), 1.5);
        // Even at full amount the swing stays well inside the margin of 2 samples.
        EXPECT_LT(high, 1.0);
    }
}

// --- constants measured from the output, against their formulas ---

// One-pole coefficient with its corner at hz: w = 2π·hz / fs, k = cos w - 1 + sqrt((2 - cos w)² - 1).
double onePoleFormula(double hz, double fs) {
    const double c = std::cos(std::min(2 * kPi * hz / fs, kPi));
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

// The delay a tone of w radians per sample meets in a flutter line, written out from the formulas. The
// modulation: per sample three steps of x <- x·30013 + 30011 (mod 2^32), n = (sum of their low 24 bits)·
// 2^-24 - 1.5, four one-poles (CNS 200, 400, 800, 40 Hz; PRO 110, 110, 110, 50 Hz), modulation y3 - y4.
// Depth D in samples per unit: fs·2.5e-5·10^(1.2φ - 0.6)·sqrt(fs / 44100), 2.5 times that in PRO. The
// line is read at margin + D·modulation samples with the four-point Catmull-Rom weights, whose phase at w
// gives the delay (one sample more than the read position at modulation 0).
std::vector<double> flutterDelayFormula(size_t count, double fs, double w, double phi, bool pro,
                                        uint32_t seed) {
    const double cns[4] = {200, 400, 800, 40}, proHz[4] = {110, 110, 110, 50};
    double k[4], y[4] = {};
    for (int i = 0; i < 4; ++i) k[i] = onePoleFormula(pro ? proHz[i] : cns[i], fs);
    const double depth =
        fs * 2.5e-5 * std::pow(10.0, 1.2 * phi - 0.6) * std::sqrt(fs / 44100) * (pro ? 2.5 : 1.0);
    const double margin = std::ceil(fs / 22050);
    uint32_t x = seed;
    std::vector<double> delay(count);
    for (double& d : delay) {
        uint32_t sum = 0;
        for (int step = 0; step < 3; ++step) {
            x = x * 30013u + 30011u;
            sum += x % (1u << 24);
        }
        const double n = double(sum) / double(1u << 24) - 1.5;
        y[0] += k[0] * (n - y[0]);
        for (int i = 1; i < 4; ++i) y[i] += k[i] * (y[i - 1] - y[i]);
        const double r = margin + (y[2] - y[3]) * depth, whole = std::floor(r), t = r - whole;
        const double weights[4] = {-0.5 * t + t * t - 0.5 * t * t * t, 1 - 2.5 * t * t + 1.5 * t * t * t,
                                   0.5 * t + 2 * t * t - 1.5 * t * t * t, -0.5 * t * t + 0.5 * t * t * t};
        std::complex<double> h = 0.0;
        for (int tap = 0; tap < 4; ++tap) h += weights[tap] * std::polar(1.0, -w * (whole + tap));
        d = -std::arg(h) / w;
    }
    return delay;
}

// The flutter measured: a quiet 3 kHz tone through a linear stage, its delay fitted in windows of 64
// samples, follows the delay the noise, filter, depth and interpolation formulas give (deviations from the
// mean compared, so the fixed delays drop out), per mode, rate and amount, in both stages with their seeds.
TEST(TapeStages, FlutterFollowsItsNoiseFilterAndDepthFormulas) {
    struct Row {
        bool playback;
        double fs, phi;
        int32_t flutterMode;
    };
    const Row rows[] = {{false, 44100, 0.5, 0}, {false, 44100, 1.0, 1}, {false, 96000, 1.0, 0},
                        {false, 96000, 0.0, 1}, {true, 48000, 0.5, 0},  {true, 48000, 0.5, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << (row.playback ? "playback" : "recording") << " stage, " << row.fs << " Hz, flutter "
                     << row.phi << ", mode " << (row.flutterMode ? "PRO" : "CNS"));
        const size_t n = size_t(row.fs / 2), window = 64;
        const double w = 2 * kPi * 3000 / row.fs;
        const std::vector<double> x = sineWave(n, w, 0.01);
        std::vector<double> y;
        if (row.playback) {
            Owned<TTapePlaybackStage> s;
            s.stage.flutter = row.phi;
            s.stage.flutterMode = row.flutterMode;
            s.setUp(row.fs);
            y = s.run(x);
        } else {
            Owned<TTapeRecordStage> s;
            makeLinear(s.stage);
            s.stage.flutter = row.phi;
            s.stage.flutterMode = row.flutterMode;
            s.setUp(row.fs);
            y = s.run(x);
        }
        const std::vector<double> expected =
            flutterDelayFormula(n, row.fs, w, row.phi, row.flutterMode != 0, row.playback ? 1000000u : 0u);
        std::vector<double> measured, model;
        for (size_t from = n / 8; from + window <= n; from += window) {
            measured.push_back(-fitSine(y, w, from, from + window).phase / w);
            double sum = 0;
            for (size_t i = from; i < from + window; ++i) sum += expected[i];
            model.push_back(sum / double(window));
        }
        auto centre = [](std::vector<double>& v) {
            double mean = 0;
            for (double d : v) mean += d / double(v.size());
            for (double& d : v) d -= mean;
        };
        centre(measured);
        centre(model);
        double error = 0, swing = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            error += (measured[i] - model[i]) * (measured[i] - model[i]);
            swing += model[i] * model[i];
        }
        double cross = 0;
        for (size_t i = 0; i < model.size(); ++i) cross += measured[i] * model[i];
        // The measured swing against the formula's (1 within 0.1 % here; a corner 10 % off moves it by
        // 0.3 % or more, the depth scale by its own error), and what is left over (under 2.1 % here).
        EXPECT_NEAR(cross / swing, 1.0, 0.002);
        EXPECT_LT(std::sqrt(error / swing), 0.03) << "swing " << std::sqrt(swing / double(model.size()));
    }
}

// The recording stage's pre-emphasis against the high shelf of the Audio EQ Cookbook (corner 1 kHz,
// bandwidth 4 octaves), and its DC blocker's one-pole high-pass: 3 dB down at 5 Hz, a tenth at 0.5 Hz.
TEST(TapeStages, EmphasisShelfAndDcBlockerFollowTheirFormulas) {
    const auto recordDb = [](double fs, double emphasis, double hz, double seconds) {
        const double w = 2 * kPi * hz / fs;
        const size_t n = size_t(seconds * fs);
        Owned<TTapeRecordStage> rec;
        makeLinear(rec.stage);
        rec.stage.emphasisDb = emphasis;
        rec.setUp(fs);
        rec.stage.depth = 0.0;
        const std::vector<double> y = rec.run(sineWave(n, w, 0.01));
        return amplitudeDb(fitSine(y, w, n / 2, n).amplitude / 0.01);
    };
    const auto shelfDb = [](double fs, double gainDb, double hz) {
        const double a = std::pow(10.0, gainDb / 40), w0 = 2 * kPi * 1000 / fs;
        const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * 4 * w0 / std::sin(w0));
        const double c = std::cos(w0), q = 2 * std::sqrt(a) * alpha;
        const std::complex<double> z = std::polar(1.0, -2 * kPi * hz / fs);
        const std::complex<double> b = a * ((a + 1) + (a - 1) * c + q) - 2 * a * ((a - 1) + (a + 1) * c) * z +
                                       a * ((a + 1) + (a - 1) * c - q) * z * z;
        const std::complex<double> d = ((a + 1) - (a - 1) * c + q) + 2 * ((a - 1) - (a + 1) * c) * z +
                                       ((a + 1) - (a - 1) * c - q) * z * z;
        return amplitudeDb(std::abs(b / d));
    };
    for (double fs : {44100.0, 96000.0})
        for (double emphasis : {10.0, -18.0})
            for (double hz : {250.0, 600.0, 2000.0, 5000.0, 12000.0}) {
                SCOPED_TRACE(::testing::Message()
                             << fs << " Hz, emphasis " << emphasis << " dB, " << hz << " Hz");
                EXPECT_NEAR(recordDb(fs, emphasis, hz, 0.25) - recordDb(fs, 0.0, hz, 0.25),
                            shelfDb(fs, emphasis, hz), 0.005);
            }
    // |HP| = f / sqrt(f² + fc²) for a one-pole at these low frequencies.
    EXPECT_NEAR(recordDb(44100, 0.0, 5.0, 2.0), -3.01, 0.05);
    EXPECT_NEAR(recordDb(44100, 0.0, 0.5, 12.0), amplitudeDb(0.5 / std::hypot(0.5, 5.0)), 0.2);
}

TEST(TapeStages, OutputStaysFiniteAndRecovers) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1e300,
                               -1e300,
                               std::numeric_limits<double>::denorm_min(),
                               1e-310};
    std::vector<double> x = test::randomSignal(4096, 7);
    for (size_t i = 0; i < std::size(specials); ++i) x[100 + 50 * i] = specials[i];
    for (int mode : {0, 4}) {
        Owned<TTapeRecordStage> rec;
        rec.stage.mode = mode;
        rec.stage.gain = 10.0;
        rec.setUp(48000);
        Owned<TTapePlaybackStage> play;
        play.setUp(48000);
        const std::vector<double> y = play.run(rec.run(x));
        for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << mode << " " << i;
        double tail = 0;
        for (size_t i = 2048; i < y.size(); ++i) tail = std::max(tail, std::fabs(y[i]));
        EXPECT_GT(tail, 0.1); // not stuck at silence
        EXPECT_LT(tail, 20.0);
        if (mode == 0)
            EXPECT_EQ(rec.stage.feedbackGain, 1.0);
        else
            EXPECT_LT(rec.stage.feedbackGain, 1.0); // hot drive pulls the input gain back
    }
    // Silence in, silence out (the flutter moves only the read point).
    Owned<TTapeRecordStage> rec;
    rec.setUp(44100);
    for (double v : rec.run(std::vector<double>(2000, 0.0))) ASSERT_EQ(v, 0.0);
}

TEST(TapeStages, SteadyBlocksDoNotAllocateOrLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    Owned<TTapeRecordStage> rec;
    rec.stage.mode = 2;
    rec.setUp(48000);
    Owned<TTapePlaybackStage> play;
    play.setUp(48000);
    std::vector<double> x = test::randomSignal(512, 3), y(512);
    test::AudioThreadProbe probe;
    for (int block = 0; block < 16; ++block) {
        rec.stage.process(x.data(), y.data(), 512);
        play.stage.process(y.data(), x.data(), 512);
    }
    const auto c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_EQ(c.pageCalls, 0u);
}

} // namespace
} // namespace qel
