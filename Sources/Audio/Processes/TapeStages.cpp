#include "Audio/Processes/TapeStages.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {

namespace {

// Inputs beyond this magnitude (and NaN) are read as silence, so that no state is ever poisoned.
constexpr double kInputLimit = 1e30;
// Shelf bandwidth term: sinh(ln 2 / 2 · 4 octaves · w0 / sin w0), with w0 = 2π·1000 / fs folded in.
constexpr double kShelfBandwidth = 8710.344361214407;
// Knee scale: a hardness of 1 puts the knee just below full scale.
constexpr double kKneeScale = 0.999999;
// The negative half is the positive curve scaled by this on both axes.
constexpr double kNegativeScale = 0.98;

// The saturator's curve past the knee: c(0) = 0 with slope near 1, tending to about 1 for large t.
// The coefficients of its numerator p and denominator q.
constexpr double kCurveP[4] = {2.423509618411691, 2.395631787739572, 0.8785524976458703, 0.9403501925936697};
constexpr double kCurveQ[3] = {0.8766349762624457, 2.3636579090766805, 2.397102514234356};
inline double curve(double t) {
    const double a = std::fabs(t);
    const double p = (kCurveP[0] * a + kCurveP[1]) + (kCurveP[2] * a + kCurveP[3]) * t * t;
    const double q = std::fabs(kCurveQ[0] * t * a + t) * (t * t + kCurveQ[1]) + kCurveQ[2];
    return t * p / q;
}

// Four-point Catmull-Rom value between x[1] and x[2] at fraction t.
inline double hermite(const double* x, double t) {
    const double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    return (((2.0 * x2 + x0 - 2.5 * x1 - 0.5 * x3 + ((x1 - x2) * 1.5 + (x3 - x0) * 0.5) * t) * t +
             (x2 - x0) * 0.5) *
            t) +
           x1;
}

// The read of the line at (margin + p) + modulation, the index held inside [p, p + L - 4]. The position is
// truncated by the integer conversion (the swing is a few samples: r never leaves the int range) and
// clamped with integer compares that never trigger in normal running.
inline double readLine(const double* line, int32_t pos, int32_t margin, int32_t length, double offset) {
    const double r = double(margin + pos) + offset;
    int32_t i = int32_t(r);
    double t = r - double(i);
    if (i < pos) {
        i = pos;
        t = 0.0;
    } else if (i > pos + length - 4) {
        i = pos + length - 4;
        t = 1.0;
    }
    return hermite(line + i, t);
}

inline double sanitize(double x) {
    return std::fabs(x) <= kInputLimit ? x : 0.0;
}

} // namespace

int32_t TTapeShared::lineLength(double fs) {
    return roundToInt32(0.001 * fs);
}

int32_t TTapeShared::margin(double fs) {
    return int32_t(std::ceil(fs * 4.5351473922902495e-05));
}

double TTapeShared::onePole(double hz, double fs) {
    const double w = std::min(kTwoPi * hz / fs, kTwoPi / 2.0);
    const double c = std::cos(w);
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

double TTapeShared::flutterDepth(double phi, bool pro, double fs) {
    const double d = fs * 2.5e-05 * std::exp(2.763102111592855 * phi - 1.3815510557964275) *
                     std::sqrt(fs * 2.2675736961451248e-05);
    return pro ? d * 2.5 : d;
}

void TTapeShared::shelf(double gainDb, double fs, double* coef) {
    const double a = std::sqrt(std::exp(gainDb * 0.11512925464970228));
    const double w0 = kTwoPi * kEmphasisHz / fs;
    const double s = std::sin(w0);
    const double alpha = s * std::sinh(kShelfBandwidth / (fs * s));
    const double c = std::cos(w0);
    const double q = 2.0 * std::sqrt(a) * alpha;
    const double b0 = a * ((a + 1.0) + (a - 1.0) * c + q);
    const double b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
    const double b2 = a * ((a + 1.0) + (a - 1.0) * c - q);
    const double a0 = (a + 1.0) - (a - 1.0) * c + q;
    const double a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
    const double a2 = (a + 1.0) - (a - 1.0) * c - q;
    coef[0] = b0 / a0;
    coef[1] = b1 / a0;
    coef[2] = b2 / a0;
    coef[3] = -a1 / a0;
    coef[4] = -a2 / a0;
}

void TTapeFlutter::setUp(bool pro, double fs, uint32_t seed) {
    noise = seed;
    static constexpr double kCns[4] = {200.0, 400.0, 800.0, 40.0};
    static constexpr double kPro[4] = {110.0, 110.0, 110.0, 50.0};
    for (int i = 0; i < 4; ++i) k[i] = TTapeShared::onePole(pro ? kPro[i] : kCns[i], fs);
    clear();
}

// ---- recording stage ----

// The saturator, forced inline into the sample loop.
[[gnu::always_inline]] inline double saturateSample(const TTapeRecordStage& st, double x) {
    const double u = x * st.gain;
    const double knee = st.knee; // the negative side's knee is -knee
    double y;
    if (u >= 0.0) {
        y = u <= knee ? u : knee + (1.0 - knee) * curve((u - knee) * st.kneeScale);
    } else {
        const double v = u * (1.0 / kNegativeScale);
        y = v >= -knee ? u : kNegativeScale * (-knee + (1.0 - knee) * curve((v + knee) * st.kneeScale));
    }
    return u * st.dry + y * st.saturation;
}

// The recording stage up to the saturator: emphasis, DC block and the flutter line; returns the line's read.
// Forced inline so that the block loops keep the state in registers.
[[gnu::always_inline]] inline double recordLineSample(TTapeRecordStage& st, double x) {
    const double offset = st.mod.step() * st.depth;
    const double u = sanitize(x) * st.feedbackGain;
    const double w = (st.coef[4] * st.w2 + u) + st.coef[3] * st.w1;
    const double y = st.coef[0] * w + (st.coef[1] * st.w1 + st.coef[2] * st.w2);
    st.w2 = st.w1;
    st.w1 = w;
    st.dcState += st.dcCoef * (y - st.dcState);
    const double e = y - st.dcState;
    st.line[st.pos] = e;
    st.line[st.pos + st.length] = e;
    const double v = readLine(st.line, st.pos, st.marginSamples, st.length, offset);
    st.pos = st.pos == 0 ? st.length - 1 : st.pos - 1;
    return v;
}

// One sample of the recording stage.
[[gnu::always_inline]] inline double recordSample(TTapeRecordStage& st, double x) {
    const double v = recordLineSample(st, x);
    const double s = saturateSample(st, v);
    if (st.mode > 0) {
        const double q = (std::fabs(s) + 1e-10) / (std::fabs(v * st.gain) + 1e-10);
        st.feedbackGain += st.feedbackCoef * (q - st.feedbackGain);
    }
    return s * st.makeup;
}

namespace {

// The saturator and the makeup over a block, x[i] -> saturate(x[i]) · makeup in place, with the same
// results as saturateSample. Without the feedback control nothing runs back from the saturator into the
// line, so the stage runs the line for a whole block first and then this loop, which has no state: four
// samples at a time with AVX, both sides of the knee computed and blended. The curve is odd, so the
// negative side is the positive one mirrored with its scale applied on both axes, which gives bit for bit
// what the two halves written apart give.
void saturateBlockPortable(const TTapeRecordStage& st, double* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = saturateSample(st, x[i]) * st.makeup;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void saturateBlockAVX2(const TTapeRecordStage& st, double* x, int32_t n) {
    const __m256d gain = _mm256_set1_pd(st.gain), knee = _mm256_set1_pd(st.knee);
    const __m256d aboveKnee = _mm256_set1_pd(1.0 - st.knee), kneeScale = _mm256_set1_pd(st.kneeScale);
    const __m256d dry = _mm256_set1_pd(st.dry), saturation = _mm256_set1_pd(st.saturation);
    const __m256d makeup = _mm256_set1_pd(st.makeup), one = _mm256_set1_pd(1.0);
    const __m256d negativeScale = _mm256_set1_pd(kNegativeScale);
    const __m256d inverseNegativeScale = _mm256_set1_pd(1.0 / kNegativeScale);
    const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
    const __m256d c0 = _mm256_set1_pd(kCurveP[0]), c1 = _mm256_set1_pd(kCurveP[1]);
    const __m256d c2 = _mm256_set1_pd(kCurveP[2]), c3 = _mm256_set1_pd(kCurveP[3]);
    const __m256d c4 = _mm256_set1_pd(kCurveQ[0]), c5 = _mm256_set1_pd(kCurveQ[1]);
    const __m256d c6 = _mm256_set1_pd(kCurveQ[2]);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d u = _mm256_mul_pd(_mm256_loadu_pd(x + i), gain);
        // The sign bit picks the side: -0.0 lies below the knee on either side.
        const __m256d scale = _mm256_blendv_pd(one, negativeScale, u);
        const __m256d a =
            _mm256_mul_pd(_mm256_andnot_pd(sign, u), _mm256_blendv_pd(one, inverseNegativeScale, u));
        const __m256d below = _mm256_cmp_pd(a, knee, _CMP_LE_OQ);
        const __m256d t = _mm256_mul_pd(_mm256_blendv_pd(_mm256_sub_pd(a, knee), zero, below), kneeScale);
        // curve(t), t >= 0, in the order of curve().
        const __m256d tt = _mm256_mul_pd(t, t);
        const __m256d p =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, t), c1),
                          _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c2, t), c3), t), t));
        const __m256d r = _mm256_andnot_pd(sign, _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(c4, t), t), t));
        const __m256d q = _mm256_add_pd(_mm256_mul_pd(r, _mm256_add_pd(tt, c5)), c6);
        const __m256d bent = _mm256_mul_pd(
            scale, _mm256_add_pd(knee, _mm256_mul_pd(aboveKnee, _mm256_div_pd(_mm256_mul_pd(t, p), q))));
        const __m256d mirrored = _mm256_or_pd(bent, _mm256_and_pd(sign, u));
        const __m256d y = _mm256_blendv_pd(mirrored, u, below);
        _mm256_storeu_pd(
            x + i, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(u, dry), _mm256_mul_pd(y, saturation)), makeup));
    }
    saturateBlockPortable(st, x + i, n - i);
}
#endif

using TSaturateBlock = void (*)(const TTapeRecordStage&, double*, int32_t);

TSaturateBlock chooseSaturateBlock() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return saturateBlockAVX2;
#endif
    return saturateBlockPortable;
}

// Chosen when the library loads, so that the audio thread never runs a first-use guard.
const TSaturateBlock gSaturateBlock = chooseSaturateBlock();

} // namespace

void TTapeRecordStage::setUp(double* newLine, double fs) {
    line = newLine;
    length = TTapeShared::lineLength(fs);
    dry = 1.0 - saturation;
    knee = hardness * kKneeScale;
    kneeScale = 1.0 / (1.0 - knee);
    TTapeShared::shelf(emphasisDb, fs, coef);
    marginSamples = TTapeShared::margin(fs);
    depth = TTapeShared::flutterDepth(flutter, flutterMode != 0, fs);
    mod.setUp(flutterMode != 0, fs, TTapeShared::kRecordNoiseSeed);
    dcCoef = TTapeShared::onePole(TTapeShared::kDcBlockHz, fs);
    if (mode > 0 && mode <= 4)
        feedbackCoef = TTapeShared::onePole(1.0 / (2.0 * kFeedbackSeconds[mode - 1]), fs);
    // Makeup: the mean of x / saturate(x) at four points of the working range.
    const auto ratio = [this](double x) { return x / saturate(x); };
    makeup = 0.25 * ((ratio(0.2) + ratio(0.95)) + (ratio(0.05) + ratio(0.7)));
    reset();
}

namespace {

// What both stages take over from a stage of the same line length: `copies` lengths of the line, its
// write index, the flutter's noise and filter states and the shelf's states. False, taking nothing,
// when either line is missing or the lengths differ.
template <class Stage> bool takeLineAndFilters(Stage& to, const Stage& from, int32_t copies) {
    if (!to.line || !from.line || from.length != to.length) return false;
    std::copy(from.line, from.line + copies * to.length, to.line);
    to.pos = from.pos;
    to.mod.noise = from.mod.noise;
    std::copy(from.mod.y, from.mod.y + 4, to.mod.y);
    to.w1 = from.w1;
    to.w2 = from.w2;
    return true;
}

} // namespace

void TTapeRecordStage::reset() {
    if (line) std::fill(line, line + 4 * length, 0.0);
    pos = length - 1;
    mod.clear();
    dcState = 0.0;
    w1 = w2 = 0.0;
    feedbackGain = 1.0;
}

bool TTapeRecordStage::sameSettings(const TTapeRecordStage& o) const {
    return gain == o.gain && saturation == o.saturation && flutter == o.flutter && hardness == o.hardness &&
           emphasisDb == o.emphasisDb && mode == o.mode && flutterMode == o.flutterMode;
}

void TTapeRecordStage::continueFrom(const TTapeRecordStage& p) {
    if (!takeLineAndFilters(*this, p, 4)) return;
    dcState = p.dcState;
    // Without the feedback control the gain stays at 1.
    if (mode > 0) feedbackGain = p.feedbackGain;
}

double TTapeRecordStage::saturate(double x) const {
    return saturateSample(*this, x);
}

double TTapeRecordStage::processSample(double x) {
    return recordSample(*this, x);
}

// The block loops run on a local copy of the state: the line's stores cannot alias it, so the filter and
// flutter states stay in registers.
void TTapeRecordStage::process(const double* in, double* out, int32_t n) {
    TTapeRecordStage s = *this;
    if (s.mode > 0) {
        for (int32_t i = 0; i < n; ++i) out[i] = recordSample(s, in[i]);
    } else {
        for (int32_t i = 0; i < n; ++i) out[i] = recordLineSample(s, in[i]);
        gSaturateBlock(s, out, n);
    }
    *this = s;
}

// ---- playback stage ----

// One sample of the playback stage, forced inline like recordSample.
[[gnu::always_inline]] inline double playbackSample(TTapePlaybackStage& st, double x) {
    x = sanitize(x);
    st.line[st.pos] = x;
    st.line[st.pos + st.length] = x;
    const double v = readLine(st.line, st.pos, st.marginSamples, st.length, st.mod.step() * st.depth);
    st.hpState += st.hpCoef * (v - st.hpState);
    const double w = (st.coef[3] * st.w1 + st.coef[4] * st.w2) + v - st.hpState;
    const double y = st.coef[1] * st.w1 + (st.coef[2] * st.w2 + st.coef[0] * w);
    st.w2 = st.w1;
    st.w1 = w;
    st.pos = st.pos == 0 ? st.length - 1 : st.pos - 1;
    return y;
}

void TTapePlaybackStage::setUp(double* newLine, double fs) {
    line = newLine;
    length = TTapeShared::lineLength(fs);
    TTapeShared::shelf(highGainDb - emphasisDb, fs, coef);
    marginSamples = TTapeShared::margin(fs);
    depth = TTapeShared::flutterDepth(flutter, flutterMode != 0, fs);
    mod.setUp(flutterMode != 0, fs, TTapeShared::kPlaybackNoiseSeed);
    hpCoef = TTapeShared::onePole(TTapeShared::kHighPassHz, fs);
    reset();
}

void TTapePlaybackStage::reset() {
    if (line) std::fill(line, line + 2 * length, 0.0);
    pos = length - 1;
    hpState = 0.0;
    w1 = w2 = 0.0;
    mod.clear();
}

bool TTapePlaybackStage::sameSettings(const TTapePlaybackStage& o) const {
    return flutter == o.flutter && emphasisDb == o.emphasisDb && highGainDb == o.highGainDb &&
           flutterMode == o.flutterMode;
}

void TTapePlaybackStage::continueFrom(const TTapePlaybackStage& p) {
    if (!takeLineAndFilters(*this, p, 2)) return;
    hpState = p.hpState;
}

double TTapePlaybackStage::processSample(double x) {
    return playbackSample(*this, x);
}

void TTapePlaybackStage::process(const double* in, double* out, int32_t n) {
    TTapePlaybackStage s = *this;
    for (int32_t i = 0; i < n; ++i) out[i] = playbackSample(s, in[i]);
    *this = s;
}

} // namespace qel
