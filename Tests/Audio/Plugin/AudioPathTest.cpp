// The plug-in core's audio path on a pass-through graph: chunking at 512 samples and at event offsets,
// event order and late events, output writing (appending ports, silence, short producers, the 16-channel
// table), interleaved buses with a side-chain, non-finite host input, the noise floor, the caller's
// floating-point mode and the real-time rules of a steady block.
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioWrapper.h"
#include "Support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace {

constexpr int kMaxRecords = 64;

// Output stage whose port p carries the buffer of input channel source[p] to host channel channel[p].
class CTestOutput : public CAudioHostOutput {
public:
    ~CTestOutput() override { releaseOutputs(); }
    // Reports a latency while the block runs, when given an environment.
    void runOutputBlock() override {
        if (latencyEnv) latencyEnv->latency = 32;
    }
    uint32_t getPortCount() const override { return portCount; }
    uint32_t getPortHostChannel(uint32_t p) const override { return channel[p]; }
    const double* getPortBuffer(uint32_t p) const override { return buffers[source[p]]; }
    uint32_t getProducedSamples() const override { return produced; }
    void releaseOutputs() override {
        for (double*& b : buffers) {
            releasePooledBlockRef(&b);
            b = nullptr;
        }
    }

    uint32_t portCount = 2;
    uint32_t channel[8] = {0, 1};
    uint32_t source[8] = {0, 1};
    double* buffers[8] = {};
    uint32_t produced = 0;
    CAudioEnv* latencyEnv = nullptr;
};

// Main process that takes the host input link's buffers and hands them to the output stage.
class CPassMain : public CAudioProcessBase {
public:
    void process() override {
        CAudioPortLink* l = link;
        if (chunkCount < kMaxRecords) chunks[chunkCount++] = int32_t(l->blockLength);
        // A path change: made when the gate opens, its new path then made ready elsewhere while `loading`.
        if (changeWanted && mayChangePath()) {
            changeWanted = false;
            changed = true;
        }
        if (changed && loading && environment->pathGate->open) environment->pathGate->busy = 1;
        csr = _mm_getcsr();
        for (uint32_t c = 0; c < 8; ++c) {
            output->buffers[c] = l->entries[c].buffer;
            l->entries[c].buffer = nullptr;
        }
        output->produced = l->blockLength > shortBy ? l->blockLength - shortBy : 0;
        if (halfProduced) output->produced = l->blockLength / 2;
    }

    CAudioPortLink* link = nullptr;
    CTestOutput* output = nullptr;
    int32_t chunks[kMaxRecords] = {};
    int32_t chunkCount = 0;
    uint32_t shortBy = 0;
    bool halfProduced = false;
    unsigned csr = 0;
    bool changeWanted = false;
    bool changed = false;
    bool loading = false;
};

struct TChunkRecord {
    bool first;
    int32_t n;
};

struct TEventRecord {
    int32_t position;
    int32_t index;
    double value;
};

class CRecordingWrapper : public CAudioWrapper {
public:
    void beginChunk(bool first, int32_t n) override {
        if (beginCount < kMaxRecords) begins[beginCount++] = {first, n};
        CAudioWrapper::beginChunk(first, n);
    }
    void onExtParamChange(const CHostEvent& e) override {
        if (eventRecordCount < kMaxRecords)
            eventRecords[eventRecordCount++] = {getPosition(), e.index, e.value};
    }
    void onLatencyChange() override { ++latencyChanges; }

    TChunkRecord begins[kMaxRecords] = {};
    int32_t beginCount = 0;
    TEventRecord eventRecords[kMaxRecords] = {};
    int32_t eventRecordCount = 0;
    int32_t latencyChanges = 0;
};

class AudioPath : public ::testing::Test {
protected:
    void SetUp() override {
        poolSet.init();
        main.output = &output;
        wrapper.attachGraph(&env, poolSet.getPool(0), &main, &output, nullptr, nullptr);
        main.link = wrapper.getHostInputLink();
        configure(2, 2, true);
    }

    void configure(uint32_t in, uint32_t out, bool is64) {
        wrapper.setHostChannelCounts(in, out, 0);
        wrapper.applyChannelCounts();
        sample64 = is64;
    }

    THostBlock hostBlock(void* const* in, uint32_t inCount, void* const* out, uint32_t outCount, int32_t n) {
        THostBlock block;
        block.inputs = in;
        block.outputs = out;
        block.inputCount = inCount;
        block.outputCount = outCount;
        block.sample64 = sample64;
        block.frames = n;
        return block;
    }

    void resetRecords() {
        wrapper.beginCount = 0;
        wrapper.eventRecordCount = 0;
        main.chunkCount = 0;
    }

    // Runs one block of 64-bit channels; returns the outputs.
    std::vector<std::vector<double>> run(std::vector<std::vector<double>> in, int32_t n, uint32_t outs = 2) {
        std::vector<void*> inPtr;
        for (auto& v : in) inPtr.push_back(v.empty() ? nullptr : v.data());
        std::vector<std::vector<double>> out(outs, std::vector<double>(size_t(n), 7.0));
        std::vector<void*> outPtr;
        for (auto& v : out) outPtr.push_back(v.data());
        wrapper.processBlock(hostBlock(inPtr.data(), uint32_t(inPtr.size()), outPtr.data(), outs, n));
        return out;
    }

    static std::vector<double> ramp(int32_t n, double start) {
        std::vector<double> v(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) v[size_t(i)] = start + i;
        return v;
    }

    CAudioEnv env;
    CAudioBufferPoolSet poolSet;
    CPassMain main;
    CTestOutput output;
    CRecordingWrapper wrapper;
    bool sample64 = true;
};

TEST_F(AudioPath, BlocksRunInChunksCutAtEventOffsets) {
    struct TCase {
        int32_t n;
        std::vector<uint32_t> offsets;
        std::vector<int32_t> chunks;
        std::vector<TChunkRecord> begins;
        std::vector<int32_t> eventPositions; // position at which each event ran, in order
    };
    const TCase cases[] = {
        {1000, {}, {512, 488}, {{true, 512}}, {}},
        {300, {100, 0, 100}, {100, 200}, {{true, 100}, {false, 200}}, {0, 100, 100}},
        {1100, {600}, {512, 88, 500}, {{true, 512}, {false, 500}}, {600}},
        // Offsets at or beyond the block's end still take effect, after the last chunk.
        {600, {700}, {512, 88}, {{true, 512}}, {600}},
        {0, {0}, {}, {}, {0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "block of " << c.n << " samples");
        resetRecords();
        for (size_t i = 0; i < c.offsets.size(); ++i)
            wrapper.addHostEvent({c.offsets[i], CHostEvent::typeExtParam, int32_t(i), 0.25 * double(i)});
        run({ramp(c.n, 0), ramp(c.n, 0)}, c.n);
        EXPECT_EQ(std::vector<int32_t>(main.chunks, main.chunks + main.chunkCount), c.chunks);
        ASSERT_EQ(wrapper.beginCount, int32_t(c.begins.size()));
        for (size_t i = 0; i < c.begins.size(); ++i) {
            EXPECT_EQ(wrapper.begins[i].first, c.begins[i].first);
            EXPECT_EQ(wrapper.begins[i].n, c.begins[i].n);
        }
        std::vector<int32_t> positions;
        for (int32_t i = 0; i < wrapper.eventRecordCount; ++i)
            positions.push_back(wrapper.eventRecords[i].position);
        EXPECT_EQ(positions, c.eventPositions);
        EXPECT_EQ(wrapper.getPendingEvents().size(), 0);
    }
}

// While the output is silent for a change of the signal path (made, then waiting for the new path made
// ready elsewhere), a block runs in chunks of about the settle time (1 ms), cut evenly: a block shorter
// than two of them runs whole, and no short remainder runs the graph once more.
TEST_F(AudioPath, SilentBlocksWaitingForAPathChangeRunInEvenChunks) {
    TAudioProcessEnv processEnv;
    processEnv.pathGate = wrapper.getPathGate();
    main.environment = &processEnv;
    env.sampleRate = 96000.0;
    env.latency = 50;
    struct TCase {
        int32_t n;
        std::vector<int32_t> chunks;
        std::vector<int32_t> ready; // the block where the new path is there (the later ones run whole)
    };
    const TCase cases[] = {
        {128, {128}, {128}},
        {40, {40}, {40}},
        {191, {191}, {191}},
        {200, {100, 100}, {100, 100}},
        {512, {103, 103, 102, 102, 102}, {103, 409}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "blocks of " << c.n << " samples");
        main.changeWanted = true;
        main.changed = false;
        main.loading = true;
        for (int32_t b = 0; b < 16 && !main.changed; ++b) run({ramp(c.n, 0), ramp(c.n, 0)}, c.n);
        ASSERT_TRUE(main.changed);
        for (int32_t b = 0; b < 2; ++b) {
            main.chunkCount = 0;
            const auto out = run({ramp(c.n, 1), ramp(c.n, 1)}, c.n);
            EXPECT_EQ(std::vector<int32_t>(main.chunks, main.chunks + main.chunkCount), c.chunks);
            EXPECT_EQ(out[0], std::vector<double>(size_t(c.n), 0.0));
        }
        // The new path is there: silent for twice the latency and the settle time (196 samples), then the
        // output fades in, from within a block that is not cut there.
        main.loading = false;
        for (int32_t b = 0; b < 5; ++b) {
            main.chunkCount = 0;
            run({ramp(c.n, 0), ramp(c.n, 0)}, c.n);
            EXPECT_EQ(std::vector<int32_t>(main.chunks, main.chunks + main.chunkCount),
                      b == 0 ? c.ready : std::vector<int32_t>{c.n});
        }
        for (int32_t done = 0; done < 1024; done += c.n)
            run({ramp(c.n, 0), ramp(c.n, 0)}, c.n); // the fade in
        main.chunkCount = 0;
        const auto out = run({ramp(c.n, 1), ramp(c.n, 1)}, c.n);
        EXPECT_EQ(out[0], ramp(c.n, 1));
    }
    main.environment = nullptr;
}

TEST_F(AudioPath, EventsPastTheReservedRoomReplaceThatParametersPendingPoint) {
    wrapper.reserveEvents(4);
    const int32_t room = wrapper.getPendingEvents().capacity;
    for (int32_t i = 0; i < room; ++i)
        wrapper.addHostEvent({uint32_t(i), CHostEvent::typeExtParam, i % 2, 0.1});
    wrapper.addHostEvent({5, CHostEvent::typeExtParam, 1, 0.9});
    wrapper.addHostEvent({6, CHostEvent::typeHost, 3, 0.9}); // dropped: no room
    EXPECT_EQ(wrapper.getPendingEvents().size(), room);
    EXPECT_EQ(wrapper.getPendingEvents().capacity, room);
    int32_t latest = -1;
    for (int32_t i = 0; i < room; ++i)
        if (wrapper.getPendingEvents()[i].index == 1) latest = i;
    ASSERT_GE(latest, 0);
    EXPECT_EQ(wrapper.getPendingEvents()[latest].value, 0.9);
}

TEST_F(AudioPath, OutputsAppendPerChannelAndAreSilentWhereNothingWrote) {
    // One port on channel 0: channel 1 is silent, channel 0 is the input.
    output.portCount = 1;
    auto out = run({ramp(700, 1), ramp(700, 1000)}, 700);
    EXPECT_EQ(out[0], ramp(700, 1));
    EXPECT_EQ(out[1], std::vector<double>(700, 0.0));

    // Two ports on channel 0, each producing half a chunk: the second appends after the first.
    output.portCount = 2;
    output.channel[1] = 0;
    main.halfProduced = true;
    out = run({ramp(200, 1), ramp(200, 1000)}, 200);
    std::vector<double> expected = ramp(100, 1);
    const std::vector<double> second = ramp(100, 1000);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[1], std::vector<double>(200, 0.0));

    // A producer short by 10 samples per chunk leaves zeros at each chunk's end.
    output.channel[1] = 1;
    main.halfProduced = false;
    main.shortBy = 10;
    out = run({ramp(600, 1), ramp(600, 1000)}, 600);
    for (int32_t i = 0; i < 600; ++i) {
        const bool padded = (i >= 502 && i < 512) || i >= 590;
        EXPECT_EQ(out[0][size_t(i)], padded ? 0.0 : 1.0 + i) << i;
    }
}

TEST_F(AudioPath, OutputChannelsBeyondTheWrittenTableAreSilent) {
    configure(2, 18, true);
    output.channel[0] = 17;
    output.channel[1] = 15;
    const auto out = run({ramp(64, 1), ramp(64, 100)}, 64, 18);
    EXPECT_EQ(out[15], ramp(64, 100));
    EXPECT_EQ(out[16], std::vector<double>(64, 0.0));
    EXPECT_EQ(out[17], std::vector<double>(64, 0.0));
}

TEST_F(AudioPath, NonFiniteInputEntersTheGraphAsZero) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<double> blocks[] = {std::vector<double>(64, kNaN), std::vector<double>(64, kInf),
                                          std::vector<double>(64, -kInf)};
    for (const auto& b : blocks) {
        const auto out = run({b, b}, 64);
        EXPECT_EQ(out[0], std::vector<double>(64, 0.0));
    }
    // One NaN in a normal block: the same as a zero in its place; f32 too.
    std::vector<double> x = ramp(64, 1);
    x[5] = kNaN;
    std::vector<double> zeroed = ramp(64, 1);
    zeroed[5] = 0.0;
    EXPECT_EQ(run({x, x}, 64)[1], zeroed);

    configure(2, 2, false);
    std::vector<float> f(64, 0.5f);
    f[3] = std::numeric_limits<float>::infinity();
    std::vector<float> o0(64, 7.0f), o1(64, 7.0f);
    void* in[] = {f.data(), f.data()};
    void* outs[] = {o0.data(), o1.data()};
    wrapper.processBlock(hostBlock(in, 2, outs, 2, 64));
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(o0[size_t(i)], i == 3 ? 0.0f : 0.5f) << i;
}

TEST_F(AudioPath, InterleavedBusesAreReadAndWrittenFrameByFrame) {
    // Main input and side-chain of 2 channels and the output of 2 channels, each bus one buffer whose
    // channels alternate. Port 0 carries main channel 1, port 1 side-chain channel 1 (link entry 3);
    // the producer is short by 10 samples per chunk, so each chunk ends in zeros.
    constexpr int32_t kN = 600; // chunks of 512 and 88
    output.source[0] = 1;
    output.source[1] = 3;
    main.shortBy = 10;
    auto mainSample = [](int32_t k, int32_t c) { return 1000.0 * c + k; };
    auto sideSample = [](int32_t k, int32_t c) { return 5000.0 + 1000.0 * c + k; };
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "f64 samples" : "f32 samples");
        std::vector<double> main64(2 * kN), side64(2 * kN), out64(2 * kN, 7.0);
        std::vector<float> main32(2 * kN), side32(2 * kN), out32(2 * kN, 7.0f);
        for (int32_t k = 0; k < kN; ++k) {
            for (int32_t c = 0; c < 2; ++c) {
                main64[size_t(2 * k + c)] = mainSample(k, c);
                side64[size_t(2 * k + c)] = sideSample(k, c);
                main32[size_t(2 * k + c)] = float(mainSample(k, c));
                side32[size_t(2 * k + c)] = float(sideSample(k, c));
            }
        }
        void* in[] = {is64 ? static_cast<void*>(main64.data()) : main32.data()};
        void* side[] = {is64 ? static_cast<void*>(side64.data()) : side32.data()};
        void* outs[] = {is64 ? static_cast<void*>(out64.data()) : out32.data()};
        sample64 = is64;
        THostBlock block = hostBlock(in, 2, outs, 2, kN);
        block.sidechain = side;
        block.sidechainCount = 2;
        block.interleaved = true;
        wrapper.processBlock(block);
        for (int32_t k = 0; k < kN; ++k) {
            const bool padded = (k >= 502 && k < 512) || k >= 590;
            for (int32_t c = 0; c < 2; ++c) {
                const double expected = padded ? 0.0 : c == 0 ? mainSample(k, 1) : sideSample(k, 1);
                const size_t at = size_t(2 * k + c);
                const double got = is64 ? out64[at] : double(out32[at]);
                ASSERT_EQ(got, expected) << "frame " << k << " channel " << c;
            }
        }
    }
}

TEST_F(AudioPath, NoiseFloorReplacesSilenceInQuarterOrder) {
    wrapper.setUseDenorm(true);
    wrapper.seedNoise(41);
    CDenormNoise reference;
    reference.seedFrom(41);
    // A null channel 0 becomes pure noise; channel 1 (zeros) becomes zeros plus noise.
    const auto out = run({{}, std::vector<double>(30, 0.0)}, 30);
    std::vector<double> expected(60);
    fillNoiseFloor(&reference, expected.data(), 30);
    fillNoiseFloor(&reference, expected.data() + 30, 30);
    for (int32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(out[0][size_t(i)], expected[size_t(i)]);
        EXPECT_EQ(out[1][size_t(i)], expected[size_t(30 + i)]);
        EXPECT_LE(std::fabs(out[0][size_t(i)]), 0x1p-42);
    }
}

TEST_F(AudioPath, FlushToZeroRunsTheBlockAndTheCallersModeIsKept) {
    const unsigned caller = _mm_getcsr();
    _mm_setcsr(caller & ~CAudioWrapper::kMxcsrFlushMask);
    const unsigned plain = _mm_getcsr();
    run({ramp(16, 0), ramp(16, 0)}, 16);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(caller);
    EXPECT_EQ(main.csr & CAudioWrapper::kMxcsrFlushMask, CAudioWrapper::kMxcsrFlushMask);
    EXPECT_EQ(after, plain);
}

TEST_F(AudioPath, LatencyChangeDuringABlockIsReported) {
    run({ramp(8, 0), ramp(8, 0)}, 8);
    EXPECT_EQ(wrapper.latencyChanges, 0);
    env.latency = 0;
    // The output stage reports a latency while the block runs.
    output.latencyEnv = &env;
    run({ramp(8, 0), ramp(8, 0)}, 0);
    EXPECT_EQ(wrapper.latencyChanges, 0); // no chunk ran
    run({ramp(8, 0), ramp(8, 0)}, 8);
    EXPECT_EQ(wrapper.latencyChanges, 1);
    output.latencyEnv = nullptr;
}

TEST_F(AudioPath, SteadyBlocksWithEventsAndReactivationAllocateNothingAndTakeNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    constexpr int32_t kN = 1024;
    std::vector<double> in0 = ramp(kN, 0), in1 = ramp(kN, 1);
    std::vector<double> out0(kN), out1(kN);
    void* in[] = {in0.data(), in1.data()};
    void* outs[] = {out0.data(), out1.data()};
    wrapper.setUseDenorm(true);
    auto block = [&] {
        for (uint32_t k = 0; k < 8; ++k) wrapper.addHostEvent({(k * 97u) % kN, CHostEvent::typeHost, 0, 0.5});
        wrapper.addHostEvent({3, CHostEvent::typeExtParam, 0, 0.5});
        wrapper.processBlock(hostBlock(in, 2, outs, 2, kN));
        // Hosts may switch processing on and off from their audio thread.
        wrapper.deactivate();
        wrapper.activate();
    };
    for (int i = 0; i < 4; ++i) block();
    resetRecords();
    qel::test::AudioThreadProbe probe;
    for (int i = 0; i < 50; ++i) block();
    const auto c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_EQ(c.pageCalls, 0u);
}

} // namespace
} // namespace qel

namespace qel {
namespace {

TEST_F(AudioPath, ActivationAndDeactivationEachRunOneSilentPassOnce) {
    const double before = env.playTime;
    wrapper.addHostEvent({0, CHostEvent::typeExtParam, 4, 0.75});
    wrapper.activate();
    wrapper.activate();
    EXPECT_TRUE(env.active);
    ASSERT_EQ(main.chunkCount, 1);
    EXPECT_EQ(main.chunks[0], 1);
    EXPECT_EQ(wrapper.eventRecordCount, 1); // the offset-0 event ran in the silent pass
    EXPECT_EQ(wrapper.getPendingEvents().size(), 0);
    wrapper.deactivate();
    wrapper.deactivate();
    EXPECT_FALSE(env.active);
    EXPECT_EQ(main.chunkCount, 2);
    EXPECT_DOUBLE_EQ(env.playTime - before, 2.0 / env.sampleRate);
}

TEST_F(AudioPath, ARepeatedSampleRateChangesNothing) {
    wrapper.setSampleRate(48000.0);
    EXPECT_TRUE(wrapper.isChannelConfigChanged());
    wrapper.applyChannelCounts();
    EXPECT_EQ(wrapper.getHostInputLink()->sampleRate, 48000.0);
    wrapper.setSampleRate(48000.0);
    EXPECT_FALSE(wrapper.isChannelConfigChanged());
}

} // namespace
} // namespace qel

namespace qel {
namespace {

TEST(AudioWrapperNoise, InstancesStartFromDifferentNoiseStates) {
    CAudioWrapper a, b;
    EXPECT_NE(a.getNoise().a, b.getNoise().a);
    CDenormNoise noiseA = a.getNoise(), noiseB = b.getNoise();
    double x[8], y[8];
    fillNoiseFloor(&noiseA, x, 8);
    fillNoiseFloor(&noiseB, y, 8);
    EXPECT_NE(std::vector<double>(x, x + 8), std::vector<double>(y, y + 8));
}

} // namespace
} // namespace qel
