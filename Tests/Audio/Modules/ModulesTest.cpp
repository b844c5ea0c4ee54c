// The simple modules: gain, bypass and the latency uniformer, each in its terminal process between a
// hand-made source and sink.
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Core/CConsole.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace qel::test {
namespace {

// Runs each module in a small graph of source, module and sink, then checks what reaches the sink:
// sample values, reported latency and, where nothing should be copied, the address of the buffer
// itself. Parameters change through write() between blocks. The sink's samples accumulate over
// blocks until a test clears them, while a source's position moves on with each block. Muted
// output is judged against the bound below and not against exact zero, because the modules emit
// faint noise in place of silence.
constexpr double kNoiseBound = 2.2737367544323206e-13; // 2^-42

// The defaults set the starting state of the tests: gain 1 with mute and phase-invert 0 is the
// unity case, and enable 0 is the processed path. Group-solo is allocated with use-all-groups, so
// a module reacts to the solo flags of other groups, not just its own.
const std::string kDefs = R"(<audio:modGain name="gain">)" + globalParam("gain", "1") +
                          globalParam("mute", "0", "0", "1") + globalParam("phase-invert", "0", "0", "1") +
                          R"(<audio:param-alloc name="a0" param-name="gain" index="0"/>
       <audio:param-alloc name="a1" param-name="mute" index="1"/>
       <audio:param-alloc name="a2" param-name="phase-invert" index="2"/>
     </audio:modGain>
     <audio:modBypass name="bypass">)" +
                          globalParam("enable", "0", "0", "1") + globalParam("group-solo", "0", "0", "1") +
                          R"(<audio:param-alloc name="a0" param-name="enable" index="0"/>
       <audio:param-alloc name="a1" param-name="group-solo" index="1" use-all-groups="true"/>
     </audio:modBypass>
     <audio:modLatencyUniformer name="lu" latencies="768000=584"/>
     <audio:modLatencyUniformer name="lu-up" latencies="44100=100;96000=200"/>
     <audio:modLatencyUniformer name="lu-down" latencies="96000=200;44100=100"/>
     <audio:modLatencyUniformer name="lu-bad" latencies="x=5;7;0=3;48000=x;48000=64"/>)";

class Modules : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // loadDefs returns an error text; an empty one means the document loaded.
        ASSERT_EQ(loadDefs(kDefs), "");
    }
    // source -> process -> sink; returns the sink. Port-1 sources are linked by the caller.
    CTestSink* chain(CTestSource* src, CAudioProcessBase* p) {
        auto* out = sink();
        // The link is added on the upstream end and names the receiving process and its input
        // port.
        src->addInputLink(p, 0, 0);
        p->addInputLink(out, 0, 0);
        return out;
    }
    // The buffer the sink saw on port 0 channel k in its last block.
    static std::function<void(CTestSink*)> recordBuffer(std::vector<double*>& into) {
        // The lambda keeps a reference, so the vector must outlive every run of the sink. The
        // recorded pointers serve for address comparison.
        return [&into](CTestSink* me) {
            into.clear();
            for (uint32_t k = 0; k < me->port0->channelCount; ++k)
                into.push_back(me->port0->channelInputs[k]->buffer);
        };
    }
};

TEST_F(Modules, GainPassesUnityByReferenceInvertsAndMutesToNoise) {
    auto* src = source({0}, 48000.0);
    auto* gain = instantiate("gain", "g");
    auto* out = chain(src, gain);
    std::vector<double*> seen;
    out->hook = recordBuffer(seen);
    run({src}, {gain, out}, 64);
    EXPECT_EQ(seen[0], src->sent[0]); // unity: no copy

    write("g.phase-invert", 0, 1.0);
    out->samples.clear();
    run({src}, {gain, out}, 64);
    EXPECT_NE(seen[0], src->sent[0]);
    // The run has already moved position 64 samples on, so position - 64 is the start of this
    // block. Index 10 matches it because the sink was cleared before the run.
    EXPECT_EQ(out->samples[0][10], -src->value(0, src->position - 64 + 10));

    write("g.mute", 0, 1.0);
    out->samples.clear();
    run({src}, {gain, out}, 64);
    const std::vector<double> first = out->samples[0];
    // Plain zeros would satisfy the bound too, so this flag proves that noise is really there.
    bool anyNonZero = false;
    for (double v : first) {
        ASSERT_LE(std::fabs(v), kNoiseBound);
        anyNonZero |= v != 0.0;
    }
    EXPECT_TRUE(anyNonZero);

    // A second gain module has its own noise sequence.
    auto* src2 = source({0}, 48000.0);
    auto* gain2 = instantiate("gain", "h");
    auto* out2 = chain(src2, gain2);
    write("h.mute", 0, 1.0);
    run({src2}, {gain2, out2}, 64);
    EXPECT_NE(out2->samples[0], first);
}

TEST_F(Modules, GainOutputStaysFiniteForAnyInput) {
    auto* src = source({0}, 48000.0);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e-310, 1e308};
    // The five values repeat, so a 64-sample block holds each of them many times, including the
    // subnormal 1e-310.
    src->value = [&](int32_t, int64_t i) { return specials[i % 5]; };
    auto* gain = instantiate("gain", "g");
    auto* out = chain(src, gain);
    // Muting by multiplication would fail here, since 0 times infinity or NaN is NaN.
    write("g.mute", 0, 1.0);
    run({src}, {gain, out}, 64);
    for (double v : out->samples[0]) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Modules, BypassChoosesProcessedDryOrNoise) {
    auto* wet = source({0}, 48000.0);
    auto* bypass = instantiate("bypass", "b");
    auto* out = chain(wet, bypass);
    std::vector<double*> seen;
    out->hook = recordBuffer(seen);
    run({wet}, {bypass, out}, 64);
    EXPECT_EQ(seen[0], wet->sent[0]); // enable 0: processed, uncopied

    write("b.enable", 0, 1.0); // no port 1: noise
    out->samples.clear();
    run({wet}, {bypass, out}, 64);
    for (double v : out->samples[0]) ASSERT_LE(std::fabs(v), kNoiseBound);

    auto* dry = source({0}, 48000.0);
    // The dry link is added after the bypass has already run twice, so the module must notice a
    // port that appears between blocks.
    dry->addInputLink(bypass, 1, 0);
    run({wet, dry}, {bypass, out}, 64);
    EXPECT_EQ(seen[0], dry->sent[0]); // enable 1 with port 1: dry, uncopied
}

TEST_F(Modules, GroupSoloSilencesOtherGroupsEvenWhenBypassed) {
    std::vector<CTestSource*> sources;
    std::vector<CAudioProcessBase*> order;
    std::vector<CTestSink*> sinks;
    for (uint32_t g = 0; g < 7; ++g) {
        sources.push_back(source({0}, 48000.0, 0, g));
        auto* b = instantiate("bypass", ("b" + std::to_string(g)).c_str(), g);
        sinks.push_back(chain(sources.back(), b));
        sources.push_back(source({0}, 48000.0, 0, g)); // dry
        // The constant -3 makes the three outcomes distinct in one sample: processed is above 0.5,
        // dry is exactly -3 and noise is near 0.
        sources.back()->value = [](int32_t, int64_t) { return -3.0; };
        sources.back()->addInputLink(b, 1, 0);
        order.push_back(b);
        order.push_back(sinks.back());
    }
    run(sources, order, 64);
    // An empty solo list never solos.
    for (CTestSink* s : sinks) EXPECT_GT(s->samples[0].back(), 0.5);
    for (uint32_t g = 0; g < 7; ++g) {
        const std::string name = "b" + std::to_string(g);
        // Every module gets both solo flags, for groups 2 and 5, whatever its own group is.
        for (int32_t group : {2, 5}) write((name + ".group-solo").c_str(), group, 1.0);
        // Enables bypass in groups 1, 3 and 5. Group 5 is then soloed and bypassed, 1 and 3 are
        // bypassed without solo, and 2 is soloed without bypass.
        if (g % 2 == 1) write((name + ".enable").c_str(), int32_t(g), 1.0);
    }
    for (CTestSink* s : sinks) s->samples.clear();
    run(sources, order, 64);
    for (uint32_t g = 0; g < 7; ++g) {
        SCOPED_TRACE(testing::Message() << "module b" << g);
        const double last = sinks[g]->samples[0].back();
        if (g == 2)
            EXPECT_GT(last, 0.5); // soloed: processed
        else if (g == 5)
            EXPECT_EQ(last, -3.0); // soloed and bypassed: dry
        else
            EXPECT_LE(std::fabs(last), kNoiseBound); // also when bypassed
    }
}

TEST_F(Modules, UniformerPadsToTheTableLatency) {
    // The first item in list order whose rate is not below the stream's decides: 48000 in lu-up
    // skips 44100 and takes 200, while 44100 in lu-down takes 200 from the leading 96000 item. A
    // rate of 768000.4 still matches 768000, but 768001 finds nothing. In lu-bad the result comes
    // from the last item, after the malformed ones.
    const struct {
        const char* def;
        double rate;
        uint32_t upstream;
        uint32_t reported;
        bool logs;
    } cases[] = {
        {"lu", 44100.0, 100, 584, false},    {"lu", 768000.4, 0, 584, false},
        {"lu", 768001.0, 0, 0, true},        {"lu", 44100.0, 700, 700, true},
        {"lu-up", 48000.0, 0, 200, false},   {"lu-up", 44100.0, 0, 100, false},
        {"lu-down", 44100.0, 0, 200, false}, {"lu-bad", 48000.0, 0, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.def) + " " + std::to_string(c.rate));
        graph.clear();
        // Made anew for each case and before the module, so the line count covers this case alone.
        CConsoleCapture capture;
        auto* src = source({0}, c.rate, c.upstream);
        src->value = [](int32_t, int64_t i) { return i == 10 ? 1.0 : 0.0; };
        auto* lu = instantiate<CModLatencyUniformer>(c.def, "lu");
        auto* out = chain(src, lu);
        // Four blocks give 2048 samples. With a delay of 584 the impulse lands at 594, beyond the
        // first block, so the delay line must carry over between blocks.
        for (int b = 0; b < 4; ++b) run({src}, {lu, out}, 512);
        EXPECT_EQ(out->port0->channels[0].latency, c.reported);
        const std::vector<double>& y = out->samples[0];
        const auto peak = std::max_element(y.begin(), y.end()) - y.begin();
        // With 100 upstream and 584 in the table the padding is 484, which moves the impulse from
        // 10 to 494. The logged cases add no delay and keep the upstream latency, as with 700
        // against 584.
        const uint32_t delay = c.reported > c.upstream && !c.logs ? c.reported - c.upstream : 0;
        EXPECT_EQ(peak - 10, delay);
        // One line after four blocks shows that the failure is not logged again for each block.
        EXPECT_EQ(capture.lines().size(), c.logs ? 1u : 0u);
        if (c.logs) {
            EXPECT_THAT(capture.lines()[0], testing::EndsWith("LatencyUniformer // plugin.lu"));
        }
    }
}

} // namespace
} // namespace qel::test
