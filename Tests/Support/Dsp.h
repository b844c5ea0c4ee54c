// Measurement helpers of the DSP tests: test signals, the amplitude and phase of a sine of known
// frequency by least squares, decibels, and a brute-force convolution to compare fast engines with.
//
// Frequencies are in radians per sample (2·kPi·hz / sampleRate) unless a name says otherwise.
//
// Threads: any thread; every function is pure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qel::test {

constexpr double kPi = 3.14159265358979323846;

// amplitude · sin(w·i + phase) for i = 0 .. count - 1.
inline std::vector<double> sineWave(std::size_t count, double w, double amplitude = 1.0, double phase = 0.0) {
    std::vector<double> x(count);
    for (std::size_t i = 0; i < count; ++i) x[i] = amplitude * std::sin(w * double(i) + phase);
    return x;
}

// Uniform white noise in [-1, 1), the same for the same seed.
inline std::vector<double> randomSignal(std::size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(count);
    for (double& v : x) v = dist(rng);
    return x;
}

struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0; // radians, of amplitude · sin(w·t + phase)
};

// Least-squares amplitude and phase of a sine of known frequency w in x[from, to), where sample i
// lies at time t = i - timeShift (a processor's latency in samples, so the phase compares with the
// input's). Solves the 2x2 normal equations of x ≈ a·sin(w·t) + b·cos(w·t).
inline SineFit fitSine(const std::vector<double>& x, double w, std::size_t from, std::size_t to,
                       double timeShift = 0.0) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double t = double(i) - timeShift;
        const double s = std::sin(w * t), c = std::cos(w * t);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += x[i] * s;
        yc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det; // coefficient of sin
    const double b = (yc * ss - ys * sc) / det; // coefficient of cos
    return {std::hypot(a, b), std::atan2(b, a)};
}

// Decibels of an amplitude ratio and of a power ratio; zero gives a very large negative figure
// rather than -inf, so it still compares and prints.
inline double amplitudeDb(double ratio) {
    return 20.0 * std::log10(std::fabs(ratio) + 1e-300);
}
inline double powerDb(double ratio) {
    return 10.0 * std::log10(std::fabs(ratio) + 1e-300);
}

// y[t] = gain · sum over j of h[j]·x[t - j], where inputs before time 0 equal `past`.
inline double directConvolution(const std::vector<double>& h, double gain, const std::vector<double>& x,
                                int64_t t, double past = 0.0) {
    double sum = 0.0;
    const int64_t length = int64_t(h.size());
    const int64_t inRange = std::min(length, t + 1); // j with t - j >= 0
    for (int64_t j = 0; j < inRange; ++j) sum += h[std::size_t(j)] * x[std::size_t(t - j)];
    if (past != 0.0)
        for (int64_t j = std::max<int64_t>(inRange, 0); j < length; ++j) sum += h[std::size_t(j)] * past;
    return sum * gain;
}

} // namespace qel::test
