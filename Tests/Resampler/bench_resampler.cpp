// bench_resampler: zef::CSigResampler16 against libsoxr (very high quality, linear phase) on the same
// 10 seconds of white noise and of a linear sine sweep, 44.1 kHz to 48, 96 and 192 kHz and 48 to 44.1 kHz.
//
// Speed: Google Benchmark times one pass over the 10 s signal (512-sample input blocks, then the flush),
// five repetitions interleaved per case; the table gives the median CPU milliseconds per input second and
// the ratio ours/soxr.
//
// Quality, measured on the output spectrum (the signal is padded with 0.5 s of silence on each side so the
// whole response lies inside the analysed frame):
// - passband ripple: the transfer magnitude |Y(f)| / (|X(f)| D/S) from one DFT of the whole input and one
//   of the whole output, whose bins fall on the same frequencies (both frames last 11 s); noise uses bands
//   of 20 Hz, the sweep single bins. Range 20 Hz to 0.9 x the lower Nyquist frequency; peak-to-peak in dB.
// - stop-band rejection: sweep: Kaiser-windowed (beta 20) frames of about 43 ms of the output; while the
// sweep is in the
//   passband, its peak against the strongest bin more than 1 kHz away from it (images, aliases); while it
//   is above the output's Nyquist frequency (downsampling), the passband peak against the frame's strongest
//   bin. Noise (upsampling): passband power density against the strongest 100 Hz band between the input's
//   and the output's Nyquist frequencies. Downsampled noise has no band free of signal: "-".
#include "Support/Dsp.h"
#include "resampler/SigResampler.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qel::test::kPi;
using qel::test::powerDb;
constexpr double kSeconds = 10.0;
constexpr double kPadSeconds = 0.5;
constexpr int32_t kBlock = 512;

struct Conversion {
    double src;
    double dst;
};
const Conversion kConversions[] = {{44100, 48000}, {44100, 96000}, {44100, 192000}, {48000, 44100}};
const char* const kSignals[] = {"noise", "sweep"};

std::vector<double> makeSignal(const std::string& kind, double rate, double seconds, double padSeconds) {
    const size_t pad = size_t(std::lround(padSeconds * rate));
    const size_t n = size_t(std::lround(seconds * rate));
    std::vector<double> x(n + 2 * pad, 0.0);
    if (kind == "noise") {
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            x[pad + i] = 0.5 * (double(seed >> 11) / double(1ull << 53) * 2.0 - 1.0);
        }
    } else {
        // Linear sweep from 20 Hz to 0.99 x the input's Nyquist frequency.
        const double f0 = 20.0, f1 = 0.99 * rate / 2;
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            x[pad + i] = 0.5 * std::sin(2 * kPi * (f0 * t + 0.5 * (f1 - f0) / seconds * t * t));
        }
    }
    return x;
}

// One resampling engine behind a common face: process a whole signal into `out` (exactly outLen samples).
class Engine {
public:
    virtual ~Engine() = default;
    virtual void run(const std::vector<double>& in, std::vector<double>& out, size_t outLen) = 0;
};

class ZefEngine : public Engine {
public:
    ZefEngine(double src, double dst) : r(src, dst, kBlock) {}
    void run(const std::vector<double>& in, std::vector<double>& out, size_t outLen) override {
        r.clear();
        out.clear();
        std::vector<double> block(kBlock, 0.0);
        size_t pos = 0;
        while (out.size() < outLen) {
            const size_t n = std::min<size_t>(kBlock, in.size() - std::min(pos, in.size()));
            std::copy(in.begin() + long(pos), in.begin() + long(pos + n), block.begin());
            std::fill(block.begin() + long(n), block.end(), 0.0);
            pos += n;
            double* op = nullptr;
            const int32_t got = r.process(block.data(), kBlock, op);
            out.insert(out.end(), op, op + std::min<size_t>(size_t(got), outLen - out.size()));
        }
    }

private:
    zef::CSigResampler16 r;
};

class SoxrEngine : public Engine {
public:
    SoxrEngine(double src, double dst) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
        soxr_error_t error = nullptr;
        s = soxr_create(src, dst, 1, &error, &io, &q, nullptr);
        ratio = dst / src;
    }
    ~SoxrEngine() override { soxr_delete(s); }
    void run(const std::vector<double>& in, std::vector<double>& out, size_t outLen) override {
        soxr_clear(s);
        out.assign(outLen + size_t(ratio * kBlock) + 64, 0.0);
        size_t produced = 0;
        size_t pos = 0;
        while (pos < in.size() && produced < outLen) {
            const size_t n = std::min<size_t>(kBlock, in.size() - pos);
            size_t idone = 0, odone = 0;
            soxr_process(s, in.data() + pos, n, &idone, out.data() + produced, out.size() - produced, &odone);
            pos += idone;
            produced += odone;
        }
        // Flush the tail.
        while (produced < outLen) {
            size_t odone = 0;
            soxr_process(s, nullptr, 0, nullptr, out.data() + produced, out.size() - produced, &odone);
            if (odone == 0) break;
            produced += odone;
        }
        out.resize(outLen);
    }

private:
    soxr_t s = nullptr;
    double ratio = 1.0;
};

std::unique_ptr<Engine> makeEngine(bool ours, double src, double dst) {
    if (ours) return std::make_unique<ZefEngine>(src, dst);
    return std::make_unique<SoxrEngine>(src, dst);
}

std::vector<std::complex<double>> spectrum(const std::vector<double>& x) {
    const int n = int(x.size());
    std::vector<double> in(x);
    std::vector<std::complex<double>> out(size_t(n / 2 + 1));
    fftw_plan p =
        fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
    return out;
}

// Peak-to-peak passband ripple in dB of |Y|/|X| on the common frequency grid.
double passbandRipple(const std::vector<double>& in, const std::vector<double>& out, const Conversion& c,
                      bool banded) {
    const auto X = spectrum(in);
    const auto Y = spectrum(out);
    const double binHz = c.src / double(in.size());
    const double scale = c.src / c.dst;
    const double fLo = 20.0, fHi = 0.9 * std::min(c.src, c.dst) / 2;
    const size_t kLo = size_t(std::ceil(fLo / binHz)), kHi = size_t(fHi / binHz);
    const size_t band = banded ? size_t(20.0 / binHz) : 1;
    double lo = 1e300, hi = -1e300;
    for (size_t k = kLo; k + band <= kHi; k += band) {
        double px = 0, py = 0;
        for (size_t j = k; j < k + band; ++j) {
            px += std::norm(X[j]);
            py += std::norm(Y[j]);
        }
        const double g = powerDb(py * scale * scale / px);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    return hi - lo;
}

double noiseRejection(const std::vector<double>& out, const Conversion& c) {
    if (c.dst <= c.src) return NAN;
    const auto Y = spectrum(out);
    const double binHz = c.dst / double(out.size());
    auto bandPower = [&](double f0, double f1) {
        const size_t k0 = size_t(std::ceil(f0 / binHz)), k1 = size_t(f1 / binHz);
        double p = 0;
        for (size_t k = k0; k < k1; ++k) p += std::norm(Y[k]);
        return p / double(k1 - k0);
    };
    const double pass = bandPower(1000.0, 0.9 * c.src / 2);
    double worst = 0;
    for (double f = c.src / 2; f + 100.0 <= c.dst / 2; f += 100.0)
        worst = std::max(worst, bandPower(f, f + 100.0));
    return powerDb(pass) - powerDb(worst);
}

double sweepRejection(const std::vector<double>& out, const Conversion& c) {
    // About 43 ms per frame: the sweep moves by less than the window's main lobe within one frame.
    const int frame = 2048 * std::max(1, int(c.dst / 48000.0 + 0.5));
    std::vector<double> window(frame);
    const double beta = 20.0;
    auto i0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 200; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    for (int i = 0; i < frame; ++i) {
        const double v = 2.0 * i / (frame - 1) - 1.0;
        window[size_t(i)] = i0(beta * std::sqrt(1 - v * v)) / i0(beta);
    }
    const double binHz = c.dst / frame;
    const double f0 = 20.0, f1 = 0.99 * c.src / 2;
    const double passEdge = 0.9 * std::min(c.src, c.dst) / 2;
    const size_t pad = size_t(std::lround(kPadSeconds * c.dst));
    std::vector<double> buf(frame);
    std::vector<std::complex<double>> spec(frame / 2 + 1);
    fftw_plan p =
        fftw_plan_dft_r2c_1d(frame, buf.data(), reinterpret_cast<fftw_complex*>(spec.data()), FFTW_ESTIMATE);
    double worst = 1e300;
    double passPeakSum = 0;
    int passFrames = 0;
    std::vector<double> stopFramePeaks;
    for (size_t start = pad; start + frame <= pad + size_t(kSeconds * c.dst); start += frame / 2) {
        for (int i = 0; i < frame; ++i) buf[size_t(i)] = out[start + size_t(i)] * window[size_t(i)];
        fftw_execute(p);
        const double t = (double(start - pad) + frame / 2) / c.dst;
        const double f = f0 + (f1 - f0) * t / kSeconds;
        double peak = 0, spur = 0, all = 0;
        for (int k = 0; k <= frame / 2; ++k) {
            const double pw = std::norm(spec[size_t(k)]);
            all = std::max(all, pw);
            if (std::fabs(k * binHz - f) <= 1000.0)
                peak = std::max(peak, pw);
            else
                spur = std::max(spur, pw);
        }
        if (f + 200.0 < passEdge && f > 1000.0) {
            worst = std::min(worst, powerDb(peak) - powerDb(spur));
            passPeakSum += peak;
            ++passFrames;
        } else if (c.dst < c.src && f - 200.0 > c.dst / 2) {
            stopFramePeaks.push_back(all);
        }
    }
    fftw_destroy_plan(p);
    const double passPeak = passPeakSum / std::max(passFrames, 1);
    for (double s : stopFramePeaks) worst = std::min(worst, powerDb(passPeak) - powerDb(s));
    return worst;
}

struct Quality {
    double ripple = NAN;
    double rejection = NAN;
};

std::string key(bool ours, const Conversion& c, const std::string& signal) {
    char b[96];
    std::snprintf(b, sizeof b, "%s/%g->%g/%s", ours ? "zef" : "soxr", c.src, c.dst, signal.c_str());
    return b;
}

// Collects the median CPU time of every benchmark, besides printing as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> msPerRun;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                msPerRun[r.run_name.function_name] =
                    r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::map<std::string, std::vector<double>> signals; // per input rate and kind, 10 s without padding
    for (const Conversion& c : kConversions)
        for (const char* s : kSignals)
            for (bool ours : {true, false}) {
                const std::string name = key(ours, c, s);
                const std::string sigKey = std::to_string(int(c.src)) + s;
                if (!signals.count(sigKey)) signals[sigKey] = makeSignal(s, c.src, kSeconds, 0.0);
                const std::vector<double>* in = &signals[sigKey];
                benchmark::RegisterBenchmark(name.c_str(),
                                             [c, ours, in](benchmark::State& state) {
                                                 auto engine = makeEngine(ours, c.src, c.dst);
                                                 std::vector<double> out;
                                                 const size_t outLen = size_t(std::lround(kSeconds * c.dst));
                                                 for (auto _ : state) {
                                                     engine->run(*in, out, outLen);
                                                     benchmark::DoNotOptimize(out.data());
                                                 }
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
            }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nconversion      signal | ms per input s: zef    soxr  zef/soxr | stop-band rejection dB: "
                "zef   soxr"
                " | passband ripple dB: zef      soxr\n");
    for (const Conversion& c : kConversions) {
        for (const char* s : kSignals) {
            Quality q[2];
            const std::vector<double> in = makeSignal(s, c.src, kSeconds, kPadSeconds);
            const size_t outLen = size_t(std::lround((kSeconds + 2 * kPadSeconds) * c.dst));
            for (int e = 0; e < 2; ++e) {
                auto engine = makeEngine(e == 0, c.src, c.dst);
                std::vector<double> out;
                engine->run(in, out, outLen);
                const bool noise = std::string(s) == "noise";
                q[e].ripple = passbandRipple(in, out, c, noise);
                q[e].rejection = noise ? noiseRejection(out, c) : sweepRejection(out, c);
            }
            const auto ours = reporter.msPerRun.find(key(true, c, s));
            const auto peer = reporter.msPerRun.find(key(false, c, s));
            const double msOurs = ours != reporter.msPerRun.end() ? ours->second / kSeconds : NAN;
            const double msPeer = peer != reporter.msPerRun.end() ? peer->second / kSeconds : NAN;
            char conv[32];
            std::snprintf(conv, sizeof conv, "%g->%g", c.src, c.dst);
            auto rej = [](double v) {
                char b[16];
                if (std::isnan(v))
                    std::snprintf(b, sizeof b, "%6s", "-");
                else
                    std::snprintf(b, sizeof b, "%6.1f", v);
                return std::string(b);
            };
            std::printf("%-15s %6s | %20.3f %7.3f %9.2f | %29s %6s | %23.2e %9.2e\n", conv, s, msOurs, msPeer,
                        msOurs / msPeer, rej(q[0].rejection).c_str(), rej(q[1].rejection).c_str(),
                        q[0].ripple, q[1].ripple);
        }
    }
    benchmark::Shutdown();
    return 0;
}
