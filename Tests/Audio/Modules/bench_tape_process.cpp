// bench_dsp, the whole tape process of one channel at 48 kHz in chunks of 512 samples: recording stage,
// convolution with the first shipped impulse (resampled to 48 kHz, as prepare loads it) and playback stage,
// beside the convolution engine alone with the same impulse (its share of the process) and the plain loops
// of bench_tape. Counters (thread CPU time): "ns/sample" and "RTF" (real-time factor).
//
// The built-in load: one prepare-time load of that impulse (read, resample, loudness gain, engine set-up)
// at 48 and 192 kHz; "chunks" is the load's time in 512-sample chunk periods of audio at that rate, the
// budget it takes from real time.
#include "Audio/Processes/ImpulseLoader.h"
#include "Audio/Processes/TapeStages.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Other/CFileSet.h"
#include "Other/CWaveFile.h"
#include "Support/BenchClock.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kChunk = 512;

const qel::CFileSet& productSet() {
    static qel::CFileSet set;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        qel::registerEmbeddedResources(productResources);
        delete set.load(qel::CString("Impulses/DarAruvaImpulses.fs"));
    }
    return set;
}

// Loads shipped impulse `id` at rate fs into `bank`; false when it cannot.
bool loadBuiltIn(int32_t id, double fs, qel::TFFTObject* fft, qel::CAudioBufferPool* pool,
                 qel::TImpulseBank& bank) {
    uint32_t size = 0;
    const uint8_t* bytes = productSet().getFile(id, &size);
    if (!bytes) return false;
    qel::CMemoryReaderStatic reader(bytes, int32_t(size));
    qel::CWaveFile wave;
    if (qel::CError* error = wave.openFile(&reader)) {
        delete error;
        return false;
    }
    return qel::loadImpulseEngines(wave, fs, 1, fft, pool, bank);
}

std::vector<double> input() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-0.9, 0.9);
    std::vector<double> x(size_t(kChunk) * 64);
    for (double& v : x) v = dist(rng);
    return x;
}

template <class Step> void runChunks(benchmark::State& state, Step&& step) {
    for (int i = 0; i < 200; ++i) step(); // past the impulse: every block in steady state
    const double start = qel::test::threadCpuSeconds();
    for (auto _ : state) step();
    const double seconds = qel::test::threadCpuSeconds() - start;
    const double samples = double(state.iterations()) * kChunk;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kRate / seconds;
}

// stages: 0 the engine alone, 1 the whole process.
void BM_TapeProcess(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    qel::CAudioBufferPool pool;
    qel::TFFTObject* fft = qel::acquireFFTObject(13);
    auto* bank = new qel::TImpulseBank();
    if (!loadBuiltIn(1, kRate, fft, &pool, *bank)) {
        state.SkipWithError("impulse 1 not loaded");
        delete bank;
        return;
    }
    qel::TTapeRecordStage record;
    record.emphasisDb = 10.0;
    std::vector<double> recordLine(size_t(qel::TTapeRecordStage::lineDoubles(kRate)));
    record.setUp(recordLine.data(), kRate);
    qel::TTapePlaybackStage playback;
    playback.emphasisDb = 10.0;
    std::vector<double> playbackLine(size_t(qel::TTapePlaybackStage::lineDoubles(kRate)));
    playback.setUp(playbackLine.data(), kRate);
    const std::vector<double> x = input();
    std::vector<double> a(kChunk), b(kChunk);
    size_t pos = 0;
    qel::TConvolutionEngine* engine = bank->engines[0];
    runChunks(state, [&] {
        const double* in = x.data() + pos;
        pos = (pos + kChunk) % x.size();
        if (whole) {
            record.process(in, a.data(), kChunk);
            engine->process(a.data(), b.data(), kChunk);
            playback.process(b.data(), b.data(), kChunk);
        } else {
            engine->process(in, b.data(), kChunk);
        }
        benchmark::DoNotOptimize(b.data());
    });
    state.counters["taps"] = double(bank->length);
    delete bank;
    qel::releaseFFTObject(fft);
    pool.freeBuffers();
}

void BM_TapeImpulseLoad(benchmark::State& state) {
    const double fs = double(state.range(0));
    qel::CAudioBufferPool pool;
    qel::TFFTObject* fft = qel::acquireFFTObject(13);
    double seconds = 0.0;
    for (auto _ : state) {
        auto* bank = new qel::TImpulseBank();
        const double start = qel::test::threadCpuSeconds();
        if (!loadBuiltIn(1, fs, fft, &pool, *bank)) state.SkipWithError("impulse 1 not loaded");
        seconds += qel::test::threadCpuSeconds() - start;
        delete bank;
    }
    const double perLoad = seconds / double(state.iterations());
    state.counters["ms"] = 1e3 * perLoad;
    state.counters["chunks"] = perLoad / (kChunk / fs);
    qel::releaseFFTObject(fft);
    pool.freeBuffers();
}

BENCHMARK(BM_TapeProcess)->Arg(0)->Arg(1)->ArgName("whole");
BENCHMARK(BM_TapeImpulseLoad)->Arg(48000)->Arg(192000)->ArgName("rate")->Unit(benchmark::kMillisecond);

} // namespace
