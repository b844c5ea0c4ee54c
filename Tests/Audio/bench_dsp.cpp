// bench_dsp: cost of the convolution engine for one channel at 48 kHz, in calls of 64, 256, 512 (the plug-in
// core's largest chunk) and 1,024 samples, at 8,192, 17,833 (the shipped impulse) and 131,072 taps. Beside
// it:
// - a uniformly partitioned overlap-save reference in double precision on FFTW with partitions of 256 and
//   1,024 samples (its latency is its partition, in calls of 512);
// - the plain FFTW reference with the engine's own contract (zero latency for any call size): a 64-tap direct
//   head, then uniformly partitioned overlap-save stages of 64 to 4,096 samples, each computed whole
//   when its input block is complete and fed the input as late as its place in the impulse allows;
// - where Debian's libzita-convolver-dev is installed, that single-precision library under both contracts:
//   (a) the engine's, zero latency for any call size (a 64-tap direct head, the rest through zita at its
//   smallest quantum of 64 frames, whose one quantum of latency the head covers), at the engine's calls;
//   (b) calls of exactly one period, as its users build it for a host: period = quantum = smallest partition
//   = the call size, vector mode, its own partition density; a host that splits its blocks then hears one
//   period of latency.
// The closing tables give engine / peer for each impulse and call size, by contract. Every peer is first
// checked against the impulse response. Counters (CPU time of the process, all threads): "ns/sample" is the
// processing time per sample and channel, "RTF" the real-time factor (seconds of audio processed per second
// of CPU time; 1 = exactly real time).
//
// The FFT section compares ways of producing the packed spectrum layout with FFTW: the out-of-place
// real-to-complex transform with a copy (what the FFT operations use) against the in-place half-complex
// transform with a permutation.
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#if QEL_BENCH_ZITA
#include <sched.h>

#include <chrono>
#include <thread>
#include <zita-convolver.h>
#endif

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int32_t kChunk = 512;
// Samples of the looping noise input: a whole number of calls of every size timed here.
constexpr size_t kInputLength = size_t(kChunk) * 512;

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

// CPU time of every thread of the process.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Figures that the closing table sets side by side, in ns/sample, by row kind, impulse length and call size.
// Google Benchmark runs each row a few times with growing iteration counts; only the runs with the most
// iterations (the timed run and its repetitions) stand in the table, by their median.
enum class ERow { Engine, PlainReference, ZitaZeroLatency, ZitaPeriod };

struct TRowRuns {
    int64_t iterations = 0;
    std::vector<double> nsPerSample;
};

std::map<std::tuple<ERow, int64_t, int64_t>, TRowRuns>& tableRuns() {
    static std::map<std::tuple<ERow, int64_t, int64_t>, TRowRuns> runs;
    return runs;
}

void record(ERow row, int64_t length, int64_t call, int64_t iterations, double nsPerSample) {
    TRowRuns& runs = tableRuns()[{row, length, call}];
    if (iterations < runs.iterations) return;
    if (iterations > runs.iterations) runs = TRowRuns{iterations, {}};
    runs.nsPerSample.push_back(nsPerSample);
}

// Runs `step` (one call of `call` samples) for the benchmark's iterations and reports the process CPU time
// per sample and the real-time factor as plain numbers; returns the time per sample.
template <class TStep> double runChunks(benchmark::State& state, int32_t call, TStep&& step) {
    const double start = processCpuSeconds();
    for (auto _ : state) step();
    const double seconds = processCpuSeconds() - start;
    const double samples = double(state.iterations()) * call;
    state.counters["ns/sample"] = 1e9 * seconds / samples;
    state.counters["RTF"] = samples / kSampleRate / seconds;
    return 1e9 * seconds / samples;
}

// Feeds the engine calls of `call` samples of a looping noise input; the impulse is warmed up first so that
// every block runs in steady state.
void BM_ConvolutionEngine(benchmark::State& state) {
    const auto length = int32_t(state.range(0));
    const auto call = int32_t(state.range(1));
    qel::CAudioBufferPool pool;
    qel::TConvolutionEngine* engine = qel::TConvolutionEngine::create(&pool);
    const std::vector<double> h = decayingImpulse(size_t(length));
    engine->load(h.data(), length, 1.0);
    const std::vector<double> x = noise(kInputLength, 2);
    std::vector<double> y(size_t(call), 0.0);
    size_t pos = 0;
    auto step = [&] {
        engine->process(x.data() + pos, y.data(), call);
        pos = (pos + size_t(call)) % x.size();
    };
    for (int32_t i = 0; i < (length + 20000) / call; ++i) step();
    const double ns = runChunks(state, call, [&] {
        step();
        benchmark::DoNotOptimize(y.data());
    });
    record(ERow::Engine, length, call, state.iterations(), ns);
    engine->destroy();
    pool.freeBuffers();
}

// The reference: a uniformly partitioned overlap-save convolver in double precision on FFTW. The impulse is
// cut into K partitions of P samples, each kept as the spectrum of a 2P-point transform; every P input
// samples one forward transform of the last 2P inputs enters a frequency-domain delay line, the products
// with the K partition spectra are summed, one inverse transform gives the block, whose second half is
// the output. Its latency is P samples.
class CPartitionedReference {
public:
    CPartitionedReference(const std::vector<double>& h, int32_t partition)
        : p(partition), n(2 * partition), bins(partition + 1) {
        k = (int32_t(h.size()) + p - 1) / p;
        window = fftw_alloc_real(size_t(n));
        spectrum = fftw_alloc_complex(size_t(bins));
        kernels = fftw_alloc_complex(size_t(k) * size_t(bins));
        delayLine = fftw_alloc_complex(size_t(k) * size_t(bins));
        forward = fftw_plan_dft_r2c_1d(n, window, spectrum, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_1d(n, spectrum, window, FFTW_MEASURE);
        for (int32_t part = 0; part < k; ++part) {
            std::memset(window, 0, sizeof(double) * size_t(n));
            for (int32_t i = 0; i < p && size_t(part * p + i) < h.size(); ++i)
                window[i] = h[size_t(part * p + i)] / n;
            fftw_execute(forward);
            std::memcpy(kernels + size_t(part) * size_t(bins), spectrum, sizeof(fftw_complex) * size_t(bins));
        }
        std::memset(delayLine, 0, sizeof(fftw_complex) * size_t(k) * size_t(bins));
        history.assign(size_t(n), 0.0);
        input.assign(size_t(p), 0.0);
        output.assign(size_t(p), 0.0);
    }
    ~CPartitionedReference() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(window);
        fftw_free(spectrum);
        fftw_free(kernels);
        fftw_free(delayLine);
    }
    // Streams any number of samples with a latency of one partition.
    void process(const double* x, double* y, int32_t count) {
        while (count > 0) {
            const int32_t m = std::min(count, p - fill);
            std::memcpy(input.data() + fill, x, sizeof(double) * size_t(m));
            std::memcpy(y, output.data() + fill, sizeof(double) * size_t(m));
            fill += m;
            x += m;
            y += m;
            count -= m;
            if (fill == p) {
                runBlock();
                fill = 0;
            }
        }
    }

private:
    void runBlock() {
        // The last 2P inputs, transformed into the newest slot of the delay line.
        std::memmove(history.data(), history.data() + p, sizeof(double) * size_t(p));
        std::memcpy(history.data() + p, input.data(), sizeof(double) * size_t(p));
        std::memcpy(window, history.data(), sizeof(double) * size_t(n));
        fftw_execute(forward);
        std::memcpy(delayLine + size_t(newest) * size_t(bins), spectrum, sizeof(fftw_complex) * size_t(bins));
        // Sum over the partitions: input spectrum j blocks old times partition j.
        std::memset(spectrum, 0, sizeof(fftw_complex) * size_t(bins));
        for (int32_t part = 0; part < k; ++part) {
            const fftw_complex* xs = delayLine + size_t((newest - part + k) % k) * size_t(bins);
            const fftw_complex* hs = kernels + size_t(part) * size_t(bins);
            for (int32_t b = 0; b < bins; ++b) {
                spectrum[b][0] += xs[b][0] * hs[b][0] - xs[b][1] * hs[b][1];
                spectrum[b][1] += xs[b][0] * hs[b][1] + xs[b][1] * hs[b][0];
            }
        }
        fftw_execute(inverse);
        std::memcpy(output.data(), window + p, sizeof(double) * size_t(p));
        newest = (newest + 1) % k;
    }

    int32_t p, n, bins, k = 0, fill = 0, newest = 0;
    double* window;
    fftw_complex* spectrum;
    fftw_complex* kernels;
    fftw_complex* delayLine;
    fftw_plan forward, inverse;
    std::vector<double> history, input, output;
};

// Whether a convolver with `latency` answers an impulse with the impulse response (the whole response and
// a chunk beyond it, to the precision of `tolerance`): a figure counts only for a peer that computes the same
// thing.
template <class TProcess>
bool respondsWith(const std::vector<double>& h, int32_t latency, double tolerance, TProcess&& process,
                  int32_t call = kChunk) {
    const size_t total = (h.size() + size_t(latency) + 2 * size_t(call)) / size_t(call) * size_t(call);
    std::vector<double> x(total, 0.0), y(total);
    x[0] = 1.0;
    for (size_t at = 0; at < total; at += size_t(call)) process(x.data() + at, y.data() + at, call);
    for (size_t t = 0; t < total; ++t) {
        const size_t lag = t - size_t(latency);
        const double expected = t >= size_t(latency) && lag < h.size() ? h[lag] : 0.0;
        if (std::fabs(y[t] - expected) > tolerance) return false;
    }
    return true;
}

void BM_PartitionedReference(benchmark::State& state) {
    const auto length = int32_t(state.range(0));
    const auto partition = int32_t(state.range(1));
    const std::vector<double> h = decayingImpulse(size_t(length));
    CPartitionedReference reference(h, partition);
    if (!respondsWith(h, partition, 1e-9,
                      [&](const double* x, double* y, int32_t n) { reference.process(x, y, n); })) {
        state.SkipWithError("the reference does not answer with the impulse response");
        return;
    }
    const std::vector<double> x = noise(kInputLength, 2);
    std::vector<double> y(kChunk);
    size_t pos = 0;
    runChunks(state, kChunk, [&] {
        reference.process(x.data() + pos, y.data(), kChunk);
        pos = (pos + kChunk) % x.size();
        benchmark::DoNotOptimize(y.data());
    });
}

// The plain FFTW reference with the engine's contract: y = h * x at zero latency for calls of any size. A
// direct head takes the first kHead taps; each stage is a CPartitionedReference (latency = its partition P)
// over the impulse from `start` on, fed the input delayed by start - P, so that its output lands exactly
// where that part of the impulse belongs.
class CZeroLatencyReference {
public:
    static constexpr int32_t kHead = 64;

    explicit CZeroLatencyReference(const std::vector<double>& h)
        : head(h.begin(), h.begin() + std::min<std::ptrdiff_t>(kHead, std::ptrdiff_t(h.size()))),
          line(kHead - 1, 0.0) {
        // Stages of 64, 256, 1,024 and 4,096 samples from 64, 512, 2,048 and 8,192 on: each starts at least
        // one partition into the impulse.
        const int32_t plan[][2] = {{64, 64}, {256, 512}, {1024, 2048}, {4096, 8192}};
        for (size_t i = 0; i < std::size(plan); ++i) {
            const int32_t partition = plan[i][0], start = plan[i][1];
            const int32_t end = i + 1 < std::size(plan) ? plan[i + 1][1] : int32_t(h.size());
            if (start >= int32_t(h.size())) break;
            const std::vector<double> part(h.begin() + start,
                                           h.begin() + std::min<int32_t>(end, int32_t(h.size())));
            stages.push_back(std::make_unique<TStage>(part, partition, start - partition));
        }
    }

    void process(const double* x, double* y, int32_t count) {
        // Head: line = the last 63 inputs of the previous call, then this call's inputs.
        if (line.size() < size_t(kHead - 1 + count)) line.resize(size_t(kHead - 1 + count));
        std::memcpy(line.data() + kHead - 1, x, sizeof(double) * size_t(count));
        std::fill(y, y + count, 0.0);
        for (size_t j = 0; j < head.size(); ++j) {
            const double g = head[j];
            const double* from = line.data() + kHead - 1 - j;
            for (int32_t t = 0; t < count; ++t) y[t] += g * from[t];
        }
        std::memmove(line.data(), line.data() + count, sizeof(double) * size_t(kHead - 1));
        for (auto& stage : stages) stage->processAdding(x, y, count);
    }

private:
    struct TStage {
        TStage(const std::vector<double>& part, int32_t partition, int32_t delaySamples)
            : convolver(part, partition), delay(size_t(delaySamples), 0.0) {}
        void processAdding(const double* x, double* y, int32_t count) {
            if (scratchIn.size() < size_t(count)) {
                scratchIn.resize(size_t(count));
                scratchOut.resize(size_t(count));
            }
            const double* in = x;
            if (!delay.empty()) {
                // The delay line in runs up to its end: out the oldest, in the newest.
                for (int32_t t = 0; t < count;) {
                    const auto run = int32_t(std::min(size_t(count - t), delay.size() - at));
                    std::memcpy(scratchIn.data() + t, delay.data() + at, sizeof(double) * size_t(run));
                    std::memcpy(delay.data() + at, x + t, sizeof(double) * size_t(run));
                    t += run;
                    at = at + size_t(run) == delay.size() ? 0 : at + size_t(run);
                }
                in = scratchIn.data();
            }
            convolver.process(in, scratchOut.data(), count);
            for (int32_t t = 0; t < count; ++t) y[t] += scratchOut[size_t(t)];
        }
        CPartitionedReference convolver;
        std::vector<double> delay;
        size_t at = 0;
        std::vector<double> scratchIn, scratchOut;
    };
    std::vector<double> head;
    std::vector<double> line;
    std::vector<std::unique_ptr<TStage>> stages;
};

void BM_PlainReferenceZeroLatency(benchmark::State& state) {
    const auto length = int32_t(state.range(0));
    const auto call = int32_t(state.range(1));
    const std::vector<double> h = decayingImpulse(size_t(length));
    CZeroLatencyReference reference(h);
    if (!respondsWith(
            h, 0, 1e-9, [&](const double* x, double* y, int32_t n) { reference.process(x, y, n); }, call)) {
        state.SkipWithError("the zero-latency reference does not answer with the impulse response");
        return;
    }
    const std::vector<double> x = noise(kInputLength, 2);
    std::vector<double> y(static_cast<size_t>(call));
    size_t pos = 0;
    auto step = [&] {
        reference.process(x.data() + pos, y.data(), call);
        pos = (pos + size_t(call)) % x.size();
    };
    for (int32_t i = 0; i < (length + 20000) / call; ++i) step();
    const double ns = runChunks(state, call, [&] {
        step();
        benchmark::DoNotOptimize(y.data());
    });
    record(ERow::PlainReference, length, call, state.iterations(), ns);
}

// 17,833 taps: the shipped impulse's length.
const int64_t kImpulseLengths[] = {8192, 17833, 131072};
// Host periods (call sizes) at which the engine and the peer run side by side.
const int64_t kPeriods[] = {64, 256, 512, 1024};

#if QEL_BENCH_ZITA
// The peer: zita-convolver (single precision, non-uniform partitions; the larger ones run on threads of its
// own, which the process CPU time counts), built as its users build it for a host: options first (vector
// mode, and measured FFTW plans: the better plans, where our engine plans by estimate), then one input and
// one output with quantum = smallest partition = the host period, largest partition Convproc::MAXPART and
// density 0 (its own choice), the impulse, and its threads started. Each period the host writes the input,
// calls process() and reads the output.
class CZitaPeer {
public:
    // density: zita's partition density (0: its own choice, with FFTW's measured plans; any other with
    // estimated plans).
    CZitaPeer(const std::vector<double>& h, uint32_t period, std::chrono::milliseconds startWait,
              float density = 0.0f)
        : p(period) {
        conv.set_options(Convproc::OPT_VECTOR_MODE | (density > 0.0f ? 0 : Convproc::OPT_FFTW_MEASURE));
        const auto size = uint32_t(h.size());
        if (conv.configure(1, 1, size, period, period, Convproc::MAXPART, density) != 0) {
            error = "zita-convolver refused the configuration";
            return;
        }
        std::vector<float> data(h.begin(), h.end());
        if (conv.impdata_create(0, 0, 1, data.data(), 0, int32_t(size)) != 0) {
            error = "zita-convolver refused the impulse";
            conv.cleanup();
            return;
        }
        if (conv.start_process(0, SCHED_OTHER) != 0) {
            error = "zita-convolver could not start its threads";
            conv.cleanup();
            return;
        }
        // Its partition threads must be up before the first period: a period processed before a thread has
        // started gives wrong output from that partition on (the check against the impulse response catches
        // it).
        std::this_thread::sleep_for(startWait);
        started = true;
    }
    ~CZitaPeer() {
        if (!started) return;
        // The threads must have stopped before the buffers are freed.
        conv.stop_process();
        while (!conv.check_stop() || conv.state() != Convproc::ST_STOP)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        conv.cleanup();
    }
    CZitaPeer(const CZitaPeer&) = delete;
    CZitaPeer& operator=(const CZitaPeer&) = delete;

    const char* failure() const { return error; }

    // y[0..count) for x[0..count), `count` a whole number of periods. Sync mode: each period waits for the
    // background partitions due, as a host's real-time pacing lets them finish; the bench calls faster than
    // real time, and without the wait their parts come late and the output goes wrong (seen here, caught by
    // the check). Whatever processor time the wait takes counts against the peer.
    void process(const double* x, double* y, uint32_t count) {
        for (; count >= p; count -= p, x += p, y += p) {
            float* in = conv.inpdata(0);
            for (uint32_t i = 0; i < p; ++i) in[i] = float(x[i]);
            conv.process(true);
            const float* out = conv.outdata(0);
            for (uint32_t i = 0; i < p; ++i) y[i] = double(out[i]);
        }
    }

private:
    Convproc conv;
    uint32_t p;
    const char* error = nullptr;
    bool started = false;
};

// zita-convolver under the engine's contract, zero latency for any call size: the first 64 taps as a
// direct-form filter, the rest (from tap 64) through zita at a period of 64 frames, fed through a buffer of
// one period, whose one period of latency those 64 taps cover.
class CZitaZeroLatency {
public:
    static constexpr int32_t kHead = 64;
    // Partition density 1 and FFTW's estimated plans: at a period of 64 this layout measured cheaper for zita
    // than its own choice with measured plans.
    static constexpr float kZeroLatencyDensity = 1.0f;

    CZitaZeroLatency(const std::vector<double>& h, std::chrono::milliseconds startWait)
        : head(h.begin(), h.begin() + kHead),
          tail(std::vector<double>(h.begin() + kHead, h.end()), kHead, startWait, kZeroLatencyDensity),
          line(kHead - 1, 0.0), input(kHead, 0.0), output(kHead, 0.0) {}

    const char* failure() const { return tail.failure(); }

    void process(const double* x, double* y, uint32_t count) {
        line.resize(size_t(kHead - 1) + count);
        std::memcpy(line.data() + kHead - 1, x, sizeof(double) * count);
        std::fill(y, y + count, 0.0);
        for (int32_t j = 0; j < kHead; ++j) {
            const double g = head[size_t(j)];
            const double* from = line.data() + kHead - 1 - j;
            for (uint32_t t = 0; t < count; ++t) y[t] += g * from[t];
        }
        std::memmove(line.data(), line.data() + count, sizeof(double) * size_t(kHead - 1));
        // The tail one period late: each sample leaves what came out of zita a period ago.
        for (uint32_t t = 0; t < count; ++t) {
            input[size_t(fill)] = x[t];
            y[t] += output[size_t(fill)];
            if (++fill == kHead) {
                tail.process(input.data(), output.data(), uint32_t(kHead));
                fill = 0;
            }
        }
    }

private:
    std::vector<double> head;
    CZitaPeer tail;
    std::vector<double> line, input, output;
    int32_t fill = 0;
};

// zita's rounding is single precision: the check's tolerance (the response's largest taps are near 1).
constexpr double kZitaTolerance = 1e-5;
// Tries with a longer wait for zita's threads when the check fails (a loaded machine starts them late).
constexpr int32_t kZitaAttempts = 3;

// A checked peer (made again with a longer wait for zita's threads while the check fails), timed on the
// looping noise input in calls of `call`; null (the row skipped) when none answers right.
template <class TPeer, class TMake>
void timeZitaPeer(benchmark::State& state, ERow row, int32_t length, int32_t call, TMake&& make) {
    const std::vector<double> h = decayingImpulse(size_t(length));
    std::unique_ptr<TPeer> peer;
    for (int32_t attempt = 1;; ++attempt) {
        peer = make(h, std::chrono::milliseconds(100 * attempt));
        if (peer->failure() != nullptr) {
            state.SkipWithError(peer->failure());
            return;
        }
        if (respondsWith(
                h, 0, kZitaTolerance,
                [&](const double* x, double* y, int32_t n) { peer->process(x, y, uint32_t(n)); }, call))
            break;
        if (attempt == kZitaAttempts) {
            state.SkipWithError("zita-convolver does not answer with the impulse response");
            return;
        }
    }
    const std::vector<double> x = noise(kInputLength, 2);
    std::vector<double> y(static_cast<size_t>(call));
    size_t pos = 0;
    auto step = [&] {
        peer->process(x.data() + pos, y.data(), uint32_t(call));
        pos = (pos + size_t(call)) % x.size();
    };
    // The same warm-up as the engine's.
    for (int32_t i = 0; i < (length + 20000) / call; ++i) step();
    const double ns = runChunks(state, call, [&] {
        step();
        benchmark::DoNotOptimize(y.data());
    });
    record(row, length, call, state.iterations(), ns);
}

// Contract (a): zero latency, the engine's calls.
void BM_ZitaZeroLatency(benchmark::State& state) {
    timeZitaPeer<CZitaZeroLatency>(state, ERow::ZitaZeroLatency, int32_t(state.range(0)),
                                   int32_t(state.range(1)),
                                   [](const std::vector<double>& h, std::chrono::milliseconds wait) {
                                       return std::make_unique<CZitaZeroLatency>(h, wait);
                                   });
}

// Contract (b): the peer at the row's period, called once per period as a host does; checked against the
// impulse response (no latency beyond the period) and timed on the looping noise input.
void BM_ZitaPeriod(benchmark::State& state) {
    const auto period = int32_t(state.range(1));
    timeZitaPeer<CZitaPeer>(state, ERow::ZitaPeriod, int32_t(state.range(0)), period,
                            [period](const std::vector<double>& h, std::chrono::milliseconds wait) {
                                return std::make_unique<CZitaPeer>(h, uint32_t(period), wait);
                            });
}
#endif

void engineArgs(benchmark::internal::Benchmark* b) {
    for (int64_t length : kImpulseLengths)
        for (int64_t call : kPeriods) b->Args({length, call});
    b->ArgNames({"impulse", "call"});
}

void referenceArgs(benchmark::internal::Benchmark* b) {
    for (int64_t length : kImpulseLengths)
        for (int64_t partition : {256, 1024}) b->Args({length, partition});
    b->ArgNames({"impulse", "partition"});
}

BENCHMARK(BM_ConvolutionEngine)->Apply(engineArgs);
BENCHMARK(BM_PartitionedReference)->Apply(referenceArgs);
BENCHMARK(BM_PlainReferenceZeroLatency)->Apply(engineArgs);

#if QEL_BENCH_ZITA
void zitaArgs(benchmark::internal::Benchmark* b) {
    for (int64_t length : kImpulseLengths)
        for (int64_t period : kPeriods) b->Args({length, period});
    b->ArgNames({"impulse", "period"});
}

BENCHMARK(BM_ZitaZeroLatency)->Apply(engineArgs);
BENCHMARK(BM_ZitaPeriod)->Apply(zitaArgs);
#endif

// The closing tables: the engine's time per sample over each peer's at each impulse and call size.
void printPeerTable(ERow peerRow, const char* title, const char* peerName) {
    const auto& runs = tableRuns();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    bool header = false;
    for (int64_t length : kImpulseLengths)
        for (int64_t call : kPeriods) {
            const auto ours = runs.find({ERow::Engine, length, call});
            const auto peer = runs.find({peerRow, length, call});
            if (ours == runs.end() || peer == runs.end()) continue;
            if (!header) {
                std::printf("\n%s;\nprocess CPU time of all threads, median of the timed runs.\n", title);
                std::printf("%8s %7s %14s %13s %12s\n", "impulse", "call", "engine ns/smp", "peer ns/smp",
                            peerName);
                header = true;
            }
            const double a = median(ours->second.nsPerSample), b = median(peer->second.nsPerSample);
            std::printf("%8lld %7lld %14.1f %13.1f %12.2f\n", static_cast<long long>(length),
                        static_cast<long long>(call), a, b, a / b);
        }
}

void printPeerTables() {
    printPeerTable(ERow::PlainReference,
                   "Engine / plain FFTW reference, the engine's contract: zero latency for any call size",
                   "engine/ref");
    printPeerTable(ERow::ZitaZeroLatency,
                   "Engine / zita-convolver, the engine's contract: zero latency for any call size (zita "
                   "behind a 64-tap head at a period of 64)",
                   "engine/zita");
    printPeerTable(ERow::ZitaPeriod,
                   "Engine / zita-convolver, calls of exactly one period (period = call size; a host that "
                   "splits its blocks hears one period of latency), the engine at the same calls",
                   "engine/zita");
}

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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printPeerTables();
    benchmark::Shutdown();
    return 0;
}
