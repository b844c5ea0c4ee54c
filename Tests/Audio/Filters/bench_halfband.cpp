// bench_dsp, half-band filters: the unrolled kernels of orders 8 and 10 (the shipped generators) run through
// the call-record runner on pooled 512-sample blocks, beside the same all-pass cascade as a plain loop over
// sections with a two-sample history per section (the reference). Counters: "ns/sample" (thread CPU time per
// sample at the rate the filter runs) and "RTF" (seconds of 48 kHz audio per CPU second).
#include "Audio/CAudioBufferPool.h"
#include "Audio/Filters/KLVMRKernels.h"
#include "Support/BenchClock.h"
#include "Support/Dsp.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

template <class TStep> void runBlocks(benchmark::State& state, TStep&& step) {
    const double start = qel::test::threadCpuSeconds();
    for (auto _ : state) step();
    const double seconds = qel::test::threadCpuSeconds() - start;
    const double samples = double(state.iterations()) * kBlock;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kRate / seconds;
}

std::vector<double> coefficients(int32_t k) {
    std::vector<double> c(static_cast<size_t>(2 * k));
    for (int32_t i = 0; i < 2 * k; ++i) c[size_t(i)] = (i + 0.5) / (2.0 * k + 1.0);
    return c;
}

void BM_HalfBandKernel(benchmark::State& state) {
    const auto k = int32_t(state.range(0));
    qel::CKLVMRFilterWorkspace ws;
    const qel::TKLVMRFilterSpec* spec = ws.getSpec(k);
    qel::CAudioBufferPool pool;
    double* st = pool.acquire(int32_t(spec->stateBytes));
    double* coeffs = pool.acquire(8 * 2 * k);
    const std::vector<double> c = coefficients(k);
    std::memcpy(coeffs, c.data(), 8 * c.size());
    qel::runKLVMRKernel2(&ws, spec->initKernel, 2 * k, st, coeffs, kRate);
    double* in = pool.acquire(8 * kBlock);
    const std::vector<double> x = qel::test::randomSignal(kBlock, 3);
    std::memcpy(in, x.data(), 8 * x.size());
    double* out = pool.acquire(8 * kBlock);
    runBlocks(state, [&] {
        qel::runKLVMRKernel3(&ws, spec->processKernel, kBlock, out, st, in);
        benchmark::DoNotOptimize(out);
    });
    for (double* d : {st, coeffs, in, out}) qel::releasePooledBlock(d);
    pool.freeBuffers();
}

// The reference: y = c (x - y2) + x2 per section, sections in a loop, histories shifted every sample.
void BM_HalfBandPlainLoop(benchmark::State& state) {
    const auto k = int32_t(state.range(0));
    const std::vector<double> c = coefficients(k);
    std::vector<double> x1(size_t(2 * k), 0.0), x2(size_t(2 * k), 0.0), y1(size_t(2 * k), 0.0),
        y2(size_t(2 * k), 0.0);
    const std::vector<double> x = qel::test::randomSignal(kBlock, 3);
    std::vector<double> y(kBlock);
    double prevB = 0.0;
    runBlocks(state, [&] {
        for (int32_t n = 0; n < kBlock; ++n) {
            double branch[2] = {x[size_t(n)], x[size_t(n)]};
            for (int32_t b = 0; b < 2; ++b) {
                for (int32_t j = 0; j < k; ++j) {
                    const size_t s = size_t(b * k + j);
                    const double out = c[s] * (branch[b] - y2[s]) + x2[s];
                    x2[s] = x1[s];
                    x1[s] = branch[b];
                    y2[s] = y1[s];
                    y1[s] = out;
                    branch[b] = out;
                }
            }
            y[size_t(n)] = (branch[0] + prevB) * 0.5;
            prevB = branch[1];
        }
        benchmark::DoNotOptimize(y.data());
    });
}

BENCHMARK(BM_HalfBandKernel)->Arg(4)->Arg(5)->ArgName("k");
BENCHMARK(BM_HalfBandPlainLoop)->Arg(4)->Arg(5)->ArgName("k");

} // namespace
