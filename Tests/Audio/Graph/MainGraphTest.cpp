// The shipped main graph, "plugin.modMain" -> "plugin.modOutput" as the plug-in core builds it: which
// children run for the shipped defaults and for everything enabled, the resamplers made afresh when
// oversampling comes back, the dry path into the bypass switch, the measured delay and level of a
// sine against the reported latency, and steady blocks with both meters listened to.
//
// Children whose module classes are not part of this build (no creator for their tag) are left out of
// the expectations; the tests then check the rest of the chain and its order.
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModMeter.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Registration.h"
#include "Support/TempPreferencesFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel::test {
namespace {

class MainGraph : public TerminalTest {
protected:
    // The graph's shared settings (oversampling, meter times) are kept in the user's application data.
    CTempPreferencesFolder preferences{"main-graph"};

    void SetUp() override {
        TerminalTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioVizCreatorTable, audioFilterCreatorTable}), "");
        ASSERT_EQ(loadProduct(), "");
        viz = dynamic_cast<CAudioVizCollector*>(
            addChild(env->parent, "viz-collector", kTagVizCollector,
                     {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}));
        ASSERT_NE(viz, nullptr);
        processEnv.vizCollector = viz;
    }
    // Instantiates the graph as the plug-in core does and feeds it from a stereo source.
    void build(double fs) {
        main = instantiate<CAudioProcess>("modMain", "modMain");
        ASSERT_NE(main, nullptr);
        output = instantiate("modOutput", "modOutput");
        ASSERT_NE(output, nullptr);
        input = source({0, 1}, fs);
        input->addInputLink(main, 0, 0);
        main->addInputLink(output, 0, 0);
        // The plug-in core writes the host's oversampling mode before the first block, which lets the
        // parameter filter set "oversampling-bypass" from the shipped "oversampling" setting.
        write("modMain.host-oversampling-mode", 0, 0.0);
        sources = {input};
        order = {main, output};
    }
    // One host block: listening changes, parameter updates, the graph, then the output read and given
    // back. Returns the output's channel buffers of the block (valid until releaseBlock).
    const std::vector<const double*>& block(uint32_t length = 512) {
        CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
        viz->processBlock(changes, false);
        delete changes;
        collector->processUpdates();
        run(sources, order, length);
        out.assign(TAudioPort::kMaxChannels, nullptr); // kept, so that a steady block allocates nothing
        out.resize(output->port0 ? output->port0->channelCount : 0);
        for (size_t k = 0; k < out.size(); ++k) {
            TChannelSource* s = output->port0->channelInputs[k];
            out[k] = s ? s->buffer : nullptr;
        }
        return out;
    }
    void releaseBlock() { output->releaseOutputBuffers(); }
    void runBlocks(int n) {
        for (int i = 0; i < n; ++i) {
            block();
            releaseBlock();
        }
    }
    // True when the document's child of "modMain" is a process definition of this build; every build
    // has them all, so the tests require each one they name.
    bool available(const char* child) const {
        return dynamic_cast<CAudioProcessDefBase*>(
                   shared->findObject(CString((std::string("audio.modMain.") + child).c_str()))) != nullptr;
    }
    std::vector<std::string> runNames() const {
        std::vector<std::string> names;
        for (CAudioProcessBase* p : main->getRunSequence()) {
            const std::string full = p->fullName->toStdString();
            names.push_back(full.substr(full.rfind('.') + 1));
        }
        return names;
    }
    // The names, each checked to be a process of this build.
    std::vector<std::string> availableOf(std::vector<std::string> names) const {
        for (const std::string& n : names) EXPECT_TRUE(available(n.c_str())) << n << " is missing";
        return names;
    }
    CAudioProcessBase* child(const char* name) const {
        TAudioProcessEntry* e = main->findEntry(CString(name));
        return e ? e->process.get() : nullptr;
    }
    void listen(const char* meter, int32_t delta) {
        TVizEntry* e = viz->getVizEntry(CString((std::string("plugin.modMain.") + meter).c_str()));
        if (delta > 0)
            viz->retainListener(e);
        else
            viz->releaseListener(e);
    }

    CAudioVizCollector* viz = nullptr;
    CAudioProcess* main = nullptr;
    CAudioProcessBase* output = nullptr;
    CTestSource* input = nullptr;
    std::vector<CTestSource*> sources;
    std::vector<CAudioProcessBase*> order;
    std::vector<const double*> out;
};

TEST_F(MainGraph, DefaultsRunOnlyTheTapeStackGainAndBypass) {
    build(48000);
    runBlocks(2);
    EXPECT_EQ(runNames(), availableOf({"modDarAruva", "modOutGain", "modBypass"}));
    for (const char* gone : {"modUpsampler", "modDownsampler", "modMeterOut", "modMeterIODiff",
                             "modGroupSolo", "modLatencyUniformer"})
        EXPECT_EQ(child(gone), nullptr) << gone;
}

TEST_F(MainGraph, EverythingEnabledRunsEachProcessAfterItsSources) {
    build(48000);
    write("modMain.oversampling", 0, 2.0); // 2X: the resamplers stay
    write("modMain.io-params.channel-group-solo", 1, 1.0);
    listen("modMeterOut", +1);
    listen("modMeterIODiff", +1);
    runBlocks(3);
    const std::vector<std::string> names = runNames();
    EXPECT_EQ(names, availableOf({"modUpsampler", "modDarAruva", "modOutGain", "modDownsampler",
                                  "modMeterOut", "modMeterIODiff", "modGroupSolo", "modBypass"}));
    // Sources before consumers, nodes looked through.
    const std::vector<std::pair<const char*, const char*>> edges{
        {"modUpsampler", "modDarAruva"},      {"modDarAruva", "modOutGain"},
        {"modOutGain", "modDownsampler"},     {"modDownsampler", "modMeterOut"},
        {"modDownsampler", "modMeterIODiff"}, {"modDownsampler", "modGroupSolo"},
        {"modGroupSolo", "modBypass"},        {"modOutGain", "modMeterOut"},
        {"modOutGain", "modGroupSolo"}};
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    for (auto [from, to] : edges) EXPECT_LT(at(from), at(to)) << from << " -> " << to;

    // Nobody listens any more: both meters go.
    listen("modMeterOut", -1);
    listen("modMeterIODiff", -1);
    runBlocks(2);
    EXPECT_EQ(child("modMeterOut"), nullptr);
    EXPECT_EQ(child("modMeterIODiff"), nullptr);
}

TEST_F(MainGraph, OversamplingBackMakesBothResamplersAfresh) {
    ASSERT_TRUE(available("modUpsampler"));
    build(48000);
    write("modMain.oversampling", 0, 2.0);
    runBlocks(2);
    CAudioProcessBase* up = child("modUpsampler");
    CAudioProcessBase* down = child("modDownsampler");
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    write("modMain.oversampling-bypass", 0, 1.0);
    runBlocks(1);
    EXPECT_EQ(child("modUpsampler"), nullptr);
    EXPECT_EQ(child("modDownsampler"), nullptr);
    write("modMain.oversampling-bypass", 0, 0.0);
    runBlocks(1);
    EXPECT_NE(child("modUpsampler"), nullptr);
    EXPECT_NE(child("modDownsampler"), nullptr);
}

TEST_F(MainGraph, BypassSwitchTakesTheDryInput) {
    build(44100);
    input->value = [](int32_t k, int64_t i) { return (k + 1) * 0.1 * std::sin(0.01 * double(i)); };
    write("modMain.bypass-enable", 0, 1.0);
    runBlocks(4); // past the switch's cross-fade
    const std::vector<const double*> y = block();
    ASSERT_EQ(y.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_NE(y[k], nullptr);
        EXPECT_EQ(y[k], input->sent[k]) << "the dry buffer itself, uncopied";
    }
    releaseBlock();
}

TEST_F(MainGraph, SteadyBlocksWithBothMetersListenedToAllocateNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    build(48000);
    listen("modMeterOut", +1);
    listen("modMeterIODiff", +1);
    runBlocks(250);
    ASSERT_NE(child("modMeterOut"), nullptr);
    ASSERT_NE(child("modMeterIODiff"), nullptr);
    // The interface takes what was queued: the payloads go back to the framework pool for reuse.
    CWriteSeqBuffer packet;
    ASSERT_EQ(errorText(viz->writeVizData(packet, 30.0)), "");
    EXPECT_GT(packet.getSize(), 12);
    AudioThreadProbe probe;
    runBlocks(200);
    const ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(counts.pageCalls, 0u);
    EXPECT_GT(viz->getVizEntry(CString("plugin.modMain.modMeterOut"))->queueCount, 100);
    EXPECT_GT(viz->getVizEntry(CString("plugin.modMain.modMeterIODiff"))->queueCount, 10);
}

// A -20 dBFS 1 kHz sine through the chain: the delay measured at the output (the onset for whole
// samples, the sine's phase for the fraction) is the latency the output reports to the host, and the
// level is the input's times the tape stages' makeup. With the linear-phase (FIR) filters the delay is
// their reported latency; the IIR half-band filters report their low-frequency group delay rounded to
// whole samples of their rate, so the delay lies within a sample of the report. One graph per case: the
// graph is instantiated once per instance.
struct TDelayCase {
    double fs;
    double oversampling; // state index: 0 Auto, 1 1X, 2 2X, 3 4X, 4 8X
    double hostMode;
    double linearPhase;
    double cab;
};

std::vector<TDelayCase> delayCases() {
    std::vector<TDelayCase> cases;
    const double settings[][3] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {0, 1, 1}, {0, 2, 1},
                                  {0, 3, 1}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 2, 0}};
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (const auto& set : settings)
            for (double cab : {0.0, 1.0}) cases.push_back({fs, set[0], set[1], set[2], cab});
    return cases;
}

// The recording stage's makeup at the graph's defaults (drive 1, hardness 0.5, saturation 1), from the
// saturator's formula: the mean of x / saturate(x) at 0.05, 0.2, 0.7 and 0.95. Below the knee the stage
// is linear, the playback shelf undoes the emphasis, so a quiet tone leaves at the input level times it.
double defaultMakeup() {
    const double knee = 0.5 * 0.999999;
    auto saturate = [knee](double u) {
        if (u <= knee) return u;
        const double t = (u - knee) / (1.0 - knee), a = std::fabs(t);
        const double p = (2.423509618411691 * a + 2.395631787739572) +
                         (0.8785524976458703 * a + 0.9403501925936697) * t * t;
        const double q =
            std::fabs(0.8766349762624457 * t * a + t) * (t * t + 2.3636579090766805) + 2.397102514234356;
        return knee + (1.0 - knee) * t * p / q;
    };
    double sum = 0.0;
    for (double x : {0.05, 0.2, 0.7, 0.95}) sum += x / saturate(x);
    return sum / 4.0;
}

class MainGraphDelay : public MainGraph, public testing::WithParamInterface<TDelayCase> {};

TEST_P(MainGraphDelay, MeasuredDelayIsTheReportedLatencyAndLevelTheMakeup) {
    const TDelayCase c = GetParam();
    ASSERT_TRUE(available("modUpsampler"));
    ASSERT_TRUE(available("modDarAruva") && dynamic_cast<CAudioProcessDefBase*>(shared->findObject(
                                                CString("audio.modMain.modDarAruva.modDarAruva"))) != nullptr)
        << "the tape stages are missing";
    build(c.fs);
    // Silence while the settings take effect (resamplers made, cross-fades done), then the sine.
    const double w = 2 * kPi * 1000 / c.fs, amplitude = 0.1;
    const int64_t start = int64_t(0.25 * c.fs);
    input->value = [&](int32_t, int64_t i) {
        return i < start ? 0.0 : amplitude * std::sin(w * double(i - start));
    };
    write("modMain.oversampling", 0, c.oversampling);
    write("modMain.host-oversampling-mode", 0, c.hostMode);
    write("modMain.lp-oversampling-enable", 0, c.linearPhase);
    write("modMain.modDarAruva.cab-enable", 0, c.cab);
    std::vector<double> y[2];
    const int blocks = int(0.85 * c.fs / 512);
    for (int b = 0; b < blocks; ++b) {
        const std::vector<const double*>& out = block();
        ASSERT_EQ(out.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            ASSERT_NE(out[k], nullptr);
            y[k].insert(y[k].end(), out[k], out[k] + 512);
        }
        releaseBlock();
    }
    const double latency = double(env->latency);
    if (c.oversampling == 1) {
        EXPECT_EQ(latency, c.fs == 44100.0 ? 64 : c.fs == 48000.0 ? 71 : 138);
    }
    // The tape stages' high-pass leads the 1 kHz phase by about 4 microseconds.
    const double expected = latency - 4e-6 * c.fs;
    const bool iir = c.linearPhase == 0 && (c.oversampling != 1 || c.hostMode != 0);
    const double tolerance = c.cab != 0.0 ? 1.5 : iir ? 1.0 : 0.5;
    const double period = c.fs / 1000;
    auto onset = [](const std::vector<double>& v, double level) {
        for (size_t i = 0; i < v.size(); ++i)
            if (std::fabs(v[i]) >= level) return double(i);
        return -1.0;
    };
    const double inputOnset = onset(sineWave(size_t(period * 2), w, amplitude), amplitude / 2);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << "output channel " << k);
        // The fraction: the sine's phase, fitted on a time line shifted by the expected delay.
        const SineFit fit =
            fitSine(y[k], w, size_t(start) + size_t(0.3 * c.fs), y[k].size(), double(start) + expected);
        EXPECT_NEAR(-fit.phase / w, 0.0, tolerance);
        // Whole samples: where the output first reaches half its amplitude, against the input.
        EXPECT_NEAR(onset(y[k], fit.amplitude / 2) - double(start) - inputOnset, expected, period / 4);
        if (c.cab == 0.0) {
            EXPECT_NEAR(amplitudeDb(fit.amplitude / amplitude / defaultMakeup()), 0.0, 0.05);
        }
    }
}

std::string delayCaseName(const testing::TestParamInfo<TDelayCase>& info) {
    static const char* const factor[] = {"Auto", "1X", "2X", "4X", "8X"};
    const TDelayCase& c = info.param;
    return std::to_string(int(c.fs)) + "_" + factor[int(c.oversampling)] + "_host" +
           std::to_string(int(c.hostMode)) + (c.linearPhase != 0 ? "_FIR" : "_IIR") +
           (c.cab != 0 ? "_impulse" : "_noImpulse");
}

INSTANTIATE_TEST_SUITE_P(Settings, MainGraphDelay, testing::ValuesIn(delayCases()), delayCaseName);

} // namespace
} // namespace qel::test
