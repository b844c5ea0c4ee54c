// bench_dsp, tape stages: one channel at 48 kHz in chunks of 512 samples, the recording and the playback
// stage beside a plain loop of the same arithmetic with every state in locals (what a compiler can do at best
// with the stage's maths). Counters: "ns/sample" (thread CPU time per sample) and "RTF" (real-time factor).
#include "Audio/Processes/TapeStages.h"
#include "Support/BenchClock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;

std::vector<double> input() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-0.9, 0.9);
    std::vector<double> x(kBlock);
    for (double& v : x) v = dist(rng);
    return x;
}

template <class Step> void run(benchmark::State& state, Step&& step) {
    const double start = qel::test::threadCpuSeconds();
    for (auto _ : state) step();
    const double seconds = qel::test::threadCpuSeconds() - start;
    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kRate / seconds;
}

void BM_TapeRecordStage(benchmark::State& state) {
    qel::TTapeRecordStage s;
    s.mode = 2;
    s.emphasisDb = 10.0;
    std::vector<double> line(size_t(qel::TTapeRecordStage::lineDoubles(kRate)));
    s.setUp(line.data(), kRate);
    std::vector<double> x = input(), y(kBlock);
    run(state, [&] {
        s.process(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    });
}

void BM_TapePlaybackStage(benchmark::State& state) {
    qel::TTapePlaybackStage s;
    s.emphasisDb = 10.0;
    std::vector<double> line(size_t(qel::TTapePlaybackStage::lineDoubles(kRate)));
    s.setUp(line.data(), kRate);
    std::vector<double> x = input(), y(kBlock);
    run(state, [&] {
        s.process(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    });
}

// The plain reference: flutter noise and four one-poles, a biquad, a one-pole, a doubled-line write and a
// four-point read, and a rational curve past a knee, with all state in locals.
void BM_TapePlainLoop(benchmark::State& state) {
    const bool saturate = state.range(0) != 0;
    std::vector<double> x = input(), y(kBlock);
    const int32_t length = 48, margin = 3;
    std::vector<double> line(size_t(4 * length), 0.0);
    uint32_t noise = 0;
    double f0 = 0, f1 = 0, f2 = 0, f3 = 0, w1 = 0, w2 = 0, dc = 0, gain = 1.0;
    const double k0 = 0.02, k1 = 0.05, k2 = 0.1, k3 = 0.005, c0 = 1.8, c1 = -2.9, c2 = 1.2, c3 = 1.7,
                 c4 = -0.72;
    const double kdc = 6e-4, depth = 0.3, knee = 0.5;
    int32_t pos = length - 1;
    run(state, [&] {
        for (int32_t i = 0; i < kBlock; ++i) {
            const uint32_t a = noise * 30013u + 30011u, b = a * 30013u + 30011u, c = b * 30013u + 30011u;
            noise = c;
            const double n = double(int32_t(a & 0xFFFFFF) + int32_t(b & 0xFFFFFF) + int32_t(c & 0xFFFFFF)) *
                                 (1.0 / 16777216.0) -
                             1.5;
            f0 += k0 * (n - f0);
            f1 += k1 * (f0 - f1);
            f2 += k2 * (f1 - f2);
            f3 += k3 * (f2 - f3);
            const double u = x[size_t(i)] * gain;
            const double w = (c4 * w2 + u) + c3 * w1;
            const double e0 = c0 * w + (c1 * w1 + c2 * w2);
            w2 = w1;
            w1 = w;
            dc += kdc * (e0 - dc);
            line[size_t(pos)] = line[size_t(pos + length)] = e0 - dc;
            const double r = double(margin + pos) + (f2 - f3) * depth;
            const double t = r - std::trunc(r);
            const double* p = line.data() + int32_t(r);
            double v = (((2.0 * p[2] + p[0] - 2.5 * p[1] - 0.5 * p[3] +
                          ((p[1] - p[2]) * 1.5 + (p[3] - p[0]) * 0.5) * t) *
                             t +
                         (p[2] - p[0]) * 0.5) *
                        t) +
                       p[1];
            if (saturate) {
                // The asymmetric rational curve past the knee, the feedback gain control and the makeup.
                const auto curve = [](double q) {
                    const double m = std::fabs(q);
                    const double num = (2.42 * m + 2.40) + (0.88 * m + 0.94) * q * q;
                    const double den = std::fabs(0.88 * q * m + q) * (q * q + 2.36) + 2.40;
                    return q * num / den;
                };
                double s = v;
                if (v >= 0.0) {
                    if (v > knee) s = knee + (1.0 - knee) * curve((v - knee) / (1.0 - knee));
                } else if (v * (1.0 / 0.98) < -knee) {
                    s = 0.98 * (-knee + (1.0 - knee) * curve((v * (1.0 / 0.98) + knee) / (1.0 - knee)));
                }
                gain += 1e-3 * ((std::fabs(s) + 1e-10) / (std::fabs(v) + 1e-10) - gain);
                v = s * 1.1;
            }
            y[size_t(i)] = v;
            pos = pos == 0 ? length - 1 : pos - 1;
        }
        benchmark::DoNotOptimize(y.data());
    });
}

BENCHMARK(BM_TapeRecordStage);
BENCHMARK(BM_TapePlaybackStage);
BENCHMARK(BM_TapePlainLoop)->Arg(1)->Arg(0)->ArgName("saturate");

} // namespace
