// bench_dsp: cost of the convolution engine for one channel at 48 kHz, in chunks of 512 samples (the plug-in
// core's largest chunk), beside a straightforward overlap-add convolver that runs one FFTW transform pair
// (real forward, complex-to-real inverse) per block: its latency is its block size, so it is shown at a
// 64-sample block (about the product's 1.3 ms convolver latency) and at a 512-sample block (one chunk).
// Counters (thread CPU time): "ns/sample" is the processing time per sample, "RTF" the real-time factor
// (seconds of audio processed per second of CPU time; 1 = exactly real time).
//
// The FFT section compares ways of producing the packed spectrum layout with FFTW: the out-of-place
// real-to-complex transform with a copy (what the FFT operations use) against the in-place half-complex
// transform with a permutation.
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"
#include "Support/BenchClock.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int32_t kChunk = 512;

std::vector<double> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

std::vector<double> decayingImpulse(size_t n) {
    std::vector<double> h = noise(n, 1);
    for (size_t i = 0; i < n; ++i) h[i] *= std::exp(-4.0 * double(i) / double(n));
    return h;
}

// Runs `step` (one chunk) for the benchmark's iterations and reports the thread CPU time per sample and the
// real-time factor as plain numbers.
template <class TStep> void runChunks(benchmark::State& state, TStep&& step) {
    const double start = qel::test::threadCpuSeconds();
    for (auto _ : state) step();
    const double seconds = qel::test::threadCpuSeconds() - start;
    const double samples = double(state.iterations()) * kChunk;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kSampleRate / seconds;
}

// Feeds the engine chunk after chunk of a looping noise input; the impulse is warmed up first so that every
// block runs in steady state.
void BM_ConvolutionEngine(benchmark::State& state) {
    const auto length = int32_t(state.range(0));
    qel::CAudioBufferPool pool;
    qel::TConvolutionEngine* engine = qel::TConvolutionEngine::create(&pool);
    const std::vector<double> h = decayingImpulse(size_t(length));
    engine->load(h.data(), length, 1.0);
    const std::vector<double> x = noise(size_t(kChunk) * 512, 2);
    std::vector<double> y(kChunk);
    size_t pos = 0;
    auto step = [&] {
        engine->process(x.data() + pos, y.data(), kChunk);
        pos = (pos + kChunk) % x.size();
    };
    for (int32_t i = 0; i < (length + 20000) / kChunk; ++i) step();
    runChunks(state, [&] {
        step();
        benchmark::DoNotOptimize(y.data());
    });
    engine->destroy();
    pool.freeBuffers();
}

// Overlap-add: blocks of B input samples, FFT size N = the power of two >= B + L - 1, one forward and one
// inverse FFTW transform per block, the kernel spectrum prepared once, the tail of each block added to the
// next.
class COverlapAdd {
public:
    COverlapAdd(const std::vector<double>& h, int32_t blockSize) : b(blockSize) {
        n = 1;
        while (n < b + int32_t(h.size()) - 1) n *= 2;
        time = fftw_alloc_real(size_t(n));
        spectrum = fftw_alloc_complex(size_t(n / 2 + 1));
        kernel = fftw_alloc_complex(size_t(n / 2 + 1));
        forward = fftw_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE);
        std::memset(time, 0, sizeof(double) * size_t(n));
        for (size_t i = 0; i < h.size(); ++i) time[i] = h[i] / n;
        fftw_execute(forward);
        std::memcpy(kernel, spectrum, sizeof(fftw_complex) * size_t(n / 2 + 1));
        overlap.assign(size_t(n), 0.0);
        input.assign(size_t(b), 0.0);
        output.assign(size_t(b), 0.0);
    }
    ~COverlapAdd() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(time);
        fftw_free(spectrum);
        fftw_free(kernel);
    }
    // Streams any number of samples with a latency of one block.
    void process(const double* x, double* y, int32_t count) {
        while (count > 0) {
            const int32_t m = std::min(count, b - fill);
            std::memcpy(input.data() + fill, x, sizeof(double) * size_t(m));
            std::memcpy(y, output.data() + fill, sizeof(double) * size_t(m));
            fill += m;
            x += m;
            y += m;
            count -= m;
            if (fill == b) {
                runBlock();
                fill = 0;
            }
        }
    }

private:
    void runBlock() {
        std::memcpy(time, input.data(), sizeof(double) * size_t(b));
        std::memset(time + b, 0, sizeof(double) * size_t(n - b));
        fftw_execute(forward);
        for (int32_t k = 0; k <= n / 2; ++k) {
            const double re = spectrum[k][0] * kernel[k][0] - spectrum[k][1] * kernel[k][1];
            const double im = spectrum[k][0] * kernel[k][1] + spectrum[k][1] * kernel[k][0];
            spectrum[k][0] = re;
            spectrum[k][1] = im;
        }
        fftw_execute(inverse);
        for (int32_t i = 0; i < n; ++i) overlap[size_t(i)] += time[i];
        std::memcpy(output.data(), overlap.data(), sizeof(double) * size_t(b));
        std::memmove(overlap.data(), overlap.data() + b, sizeof(double) * size_t(n - b));
        std::memset(overlap.data() + (n - b), 0, sizeof(double) * size_t(b));
    }

    int32_t b, n = 0, fill = 0;
    double* time;
    fftw_complex* spectrum;
    fftw_complex* kernel;
    fftw_plan forward, inverse;
    std::vector<double> overlap, input, output;
};

void BM_OverlapAdd(benchmark::State& state) {
    const auto length = int32_t(state.range(0));
    const auto blockSize = int32_t(state.range(1));
    COverlapAdd ola(decayingImpulse(size_t(length)), blockSize);
    const std::vector<double> x = noise(size_t(kChunk) * 512, 2);
    std::vector<double> y(kChunk);
    size_t pos = 0;
    runChunks(state, [&] {
        ola.process(x.data() + pos, y.data(), kChunk);
        pos = (pos + kChunk) % x.size();
        benchmark::DoNotOptimize(y.data());
    });
}

const int64_t kImpulseLengths[] = {1024, 8192, 32768, 131072};

void engineArgs(benchmark::internal::Benchmark* b) {
    for (int64_t length : kImpulseLengths) b->Arg(length);
    b->ArgName("impulse");
}

void olaArgs(benchmark::internal::Benchmark* b) {
    for (int64_t length : kImpulseLengths)
        for (int64_t block : {64, 512}) b->Args({length, block});
    b->ArgNames({"impulse", "block"});
}

BENCHMARK(BM_ConvolutionEngine)->Apply(engineArgs);
BENCHMARK(BM_OverlapAdd)->Apply(olaArgs);

// Packed forward + inverse as the FFT operations do it.
void BM_FFTPackedPair(benchmark::State& state) {
    qel::TFFTObject* fft = qel::acquireFFTObject(int(state.range(0)));
    std::vector<double> x = noise(size_t(fft->size), 3);
    for (auto _ : state) {
        qel::fftForward(fft, x.data(), x.data());
        qel::fftInverse(fft, x.data(), x.data());
        for (double& v : x) v *= fft->scale;
        benchmark::DoNotOptimize(x.data());
    }
    qel::releaseFFTObject(fft);
}

// The alternative: FFTW's in-place half-complex transform (r0, r1, .., r(N/2), i(N/2-1), .., i1) and a
// permutation through a scratch array into the packed layout, and back.
void BM_FFTHalfComplexPair(benchmark::State& state) {
    const int n = 1 << state.range(0);
    double* x = fftw_alloc_real(size_t(n));
    double* scratch = fftw_alloc_real(size_t(n));
    fftw_plan forward = fftw_plan_r2r_1d(n, x, x, FFTW_R2HC, FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_r2r_1d(n, x, x, FFTW_HC2R, FFTW_ESTIMATE);
    const std::vector<double> init = noise(size_t(n), 3);
    std::memcpy(x, init.data(), sizeof(double) * size_t(n));
    const double scale = 1.0 / n;
    for (auto _ : state) {
        fftw_execute_r2r(forward, x, x);
        scratch[0] = x[0];
        scratch[1] = x[n / 2];
        for (int k = 1; k < n / 2; ++k) {
            scratch[2 * k] = x[k];
            scratch[2 * k + 1] = x[n - k];
        }
        // (the packed spectrum would be used here)
        x[0] = scratch[0];
        x[n / 2] = scratch[1];
        for (int k = 1; k < n / 2; ++k) {
            x[k] = scratch[2 * k];
            x[n - k] = scratch[2 * k + 1];
        }
        fftw_execute_r2r(inverse, x, x);
        for (int i = 0; i < n; ++i) x[i] *= scale;
        benchmark::DoNotOptimize(x);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(x);
    fftw_free(scratch);
}

BENCHMARK(BM_FFTPackedPair)->DenseRange(6, 14, 4)->ArgName("order");
BENCHMARK(BM_FFTHalfComplexPair)->DenseRange(6, 14, 4)->ArgName("order");

} // namespace

BENCHMARK_MAIN();
