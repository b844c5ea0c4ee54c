// The meter module in its terminal process: payloads per display frame with their time stamps and
// header, readings of known signals, the difference meter against its port-1 reference, the frame
// rate from the definition or the audio environment, gain changes that keep the holds, and steady
// blocks that touch no heap and no blocking lock.
#include "Audio/CAudioVizCollector.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModMeter.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Registration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test {
namespace {

std::string meterParams() {
    const char* names[] = {"peak-time", "rms-time",  "gain",     "bias-time", "use-bias",  "release",
                           "peak-gain", "rms-time2", "release2", "use-time2", "use-ebu128"};
    const char* defaults[] = {"1", "1", "1", "1", "0", "0", "1", "0.15", "0", "0", "0"};
    std::string s;
    for (int i = 0; i < 11; ++i) {
        s += globalParam(names[i], defaults[i], "0", "100");
        s += "<audio:param-alloc name=\"a" + std::to_string(i) + "\" param-name=\"" + names[i] +
             "\" index=\"" + std::to_string(i) + "\"/>";
    }
    return s;
}

const std::string kDefs =
    R"(<audio:param name="param-enable-viz" element-size="1" is-global="true" is-single-group="true"
         is-single-element="true" converter="shared::audio.paramcvt.real" min-values="0" max-values="1"
         def-values="0"/>
       <audio:modMeter name="meter">)" +
    meterParams() + R"(</audio:modMeter>
       <audio:modMeter name="diff" is-diff="true" fps="6">)" +
    meterParams() + R"(</audio:modMeter>
       <audio:modMeter name="odd-fps" fps="fast">)" +
    meterParams() + "</audio:modMeter>";

class MeterModule : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioVizCreatorTable}), "");
        ASSERT_EQ(loadDefs(kDefs), "");
        viz = dynamic_cast<CAudioVizCollector*>(
            addChild(env->parent, "viz-collector", kTagVizCollector,
                     {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}));
        ASSERT_NE(viz, nullptr);
        processEnv.vizCollector = viz;
    }
    // A listened meter of the definition, fed by `src` on port 0.
    CModMeter* meter(const char* def, const char* name, CTestSource* src, uint32_t group = 0) {
        auto* m = instantiate<CModMeter>(def, name, group);
        collector->processUpdates(); // the audio side takes the parameters' formats
        EXPECT_NE(m, nullptr);
        EXPECT_NE(m->vizEntry, nullptr);
        src->addInputLink(m, 0, 0);
        listen(m, +1);
        return m;
    }
    // A listening change as the plug-in core hands it over before a host block.
    void listen(CModMeter* m, int32_t delta) {
        if (delta > 0)
            viz->retainListener(m->vizEntry);
        else
            viz->releaseListener(m->vizEntry);
        CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
        viz->processBlock(changes, false);
        delete changes;
    }
    static CModMeterModule* module(CModMeter* m) {
        return m->slots.isEmpty() ? nullptr : dynamic_cast<CModMeterModule*>(m->slots[0]->module);
    }
    // The payloads queued for the meter, oldest first.
    static std::vector<CAudioVizDataMeter*> payloads(const CModMeter* m) {
        std::vector<CAudioVizDataMeter*> v;
        const TVizEntry* e = m->vizEntry;
        for (int32_t i = 0; i < e->queueCount; ++i)
            v.push_back(
                dynamic_cast<CAudioVizDataMeter*>(e->queue[(e->queueHead + i) % TVizEntry::kQueueLength]));
        return v;
    }
    void runSeconds(std::vector<CTestSource*> sources, CModMeter* m, double seconds, double fs) {
        for (int64_t done = 0; done < int64_t(seconds * fs); done += 512) run(sources, {m}, 512);
    }
    static std::function<double(int32_t, int64_t)> sine(double amplitude, double fs) {
        return [=](int32_t, int64_t i) { return amplitude * std::sin(2 * kPi * 997 * double(i) / fs); };
    }

    CAudioVizCollector* viz = nullptr;
};

TEST_F(MeterModule, SineFramesReadLevelAndPeakStampedMidFrame) {
    const struct {
        double fs;
        double uiRate;
        int32_t frame;
    } cases[] = {{44100, 40, 1104}, {48000, 40, 1200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.fs << " Hz");
        graph.clear();
        env->vizRate = c.uiRate;
        env->playTime = 0.5;
        const double a = 0.25;
        auto* src = source({1}, c.fs, 0, 2); // channel 1 of group 2
        src->value = sine(a, c.fs);
        CModMeter* m = meter("meter", "m", src, 2);
        run({src}, {m}, 512);
        ASSERT_NE(module(m), nullptr);
        EXPECT_EQ(module(m)->clock.length, c.frame);
        EXPECT_EQ(m->channelCount, 0u); // no audio output
        runSeconds({src}, m, 8.0, c.fs);

        const std::vector<CAudioVizDataMeter*> p = payloads(m);
        const int64_t samples = src->position;
        ASSERT_EQ(int64_t(p.size()), samples / c.frame);
        for (size_t i = 0; i < p.size(); ++i) {
            ASSERT_NE(p[i], nullptr);
            EXPECT_NEAR(p[i]->time, 0.5 + (double(i) + 0.5) * c.frame / c.fs, 1e-9) << i;
            EXPECT_EQ(p[i]->channel, 1u);
            EXPECT_EQ(p[i]->group, 2u);
        }
        EXPECT_NEAR(p.back()->level / (a / std::sqrt(2.0)), 1.0, 1e-3);
        EXPECT_NEAR(p.back()->peakLevel / a, 1.0, 1e-3);
        listen(m, -1);
    }
}

TEST_F(MeterModule, FrameRateFromTheDefinitionOrTheEnvironment) {
    env->vizRate = 1500; // frames of 32 at 48 kHz
    auto* src = source({0}, 48000);
    CModMeter* followed = meter("meter", "follows", src);
    CModMeter* fixed = meter("diff", "fixed", src);
    CModMeter* odd = meter("odd-fps", "odd", src);
    run({src}, {followed, fixed, odd}, 512);
    EXPECT_EQ(module(fixed)->clock.length, 8000);
    EXPECT_EQ(module(odd)->clock.length, 1600); // not a number: 30 per second
    // One block over sixteen frame ends: sixteen payloads one frame apart.
    std::vector<CAudioVizDataMeter*> p = payloads(followed);
    ASSERT_EQ(p.size(), 16u);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_NEAR(p[i]->time - p[i - 1]->time, 32.0 / 48000, 1e-12);
    EXPECT_TRUE(payloads(fixed).empty()); // shorter than its frame

    // A new request takes effect at the followed meter's next frame end; fixed rates keep theirs.
    env->vizRate = 750;
    run({src}, {followed, fixed, odd}, 512);
    EXPECT_EQ(module(followed)->clock.length, 64);
    EXPECT_EQ(module(fixed)->clock.length, 8000);
    EXPECT_EQ(module(odd)->clock.length, 1600);
}

TEST_F(MeterModule, DifferenceMeterAgainstItsReference) {
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        graph.clear();
        auto* out = source({0}, 48000);
        auto* in = source({0}, 48000);
        out->value = sine(0.5, 48000);
        in->value = sine(0.5 / ratio, 48000);
        CModMeter* m = meter("diff", "d", out);
        in->addInputLink(m, 1, 0);
        runSeconds({out, in}, m, 4.0, 48000);
        const std::vector<CAudioVizDataMeter*> p = payloads(m);
        ASSERT_EQ(p.size(), size_t(out->position / 8000));
        EXPECT_NEAR(p.back()->level, ratio, 1e-6);
        EXPECT_NEAR(p.back()->peakLevel, ratio, 1e-6);
        listen(m, -1);
    }
}

TEST_F(MeterModule, GainChangeKeepsTheHoldOtherChangesRestart) {
    env->vizRate = 1500;
    auto* src = source({0}, 48000);
    src->value = [](int32_t, int64_t i) { return i == 100 ? 0.8 : 0.0; };
    CModMeter* m = meter("meter", "m", src);
    runSeconds({src}, m, 0.25, 48000);
    EXPECT_NEAR(payloads(m).back()->peakLevel, 0.8, 1e-12);

    write("m.gain", 0, 2.0);
    run({src}, {m}, 512);
    EXPECT_NEAR(payloads(m).back()->peakLevel, 1.6, 1e-12); // held, scaled

    write("m.peak-gain", 0, 0.5);
    run({src}, {m}, 512);
    EXPECT_NEAR(payloads(m).back()->peakLevel, 0.8, 1e-12);

    write("m.rms-time", 0, 0.5); // a measuring parameter: the hold starts again
    run({src}, {m}, 512);
    EXPECT_EQ(payloads(m).back()->peakLevel, 0.0);
}

TEST_F(MeterModule, SteadyBlocksTouchNoHeapAndNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    env->vizRate = 40;
    auto* out = source({0, 1}, 44100);
    auto* in = source({0, 1}, 44100);
    CModMeter* level = meter("meter", "level", out);
    CModMeter* diff = meter("diff", "diff", out);
    in->addInputLink(diff, 1, 0);
    const std::vector<CTestSource*> sources{out, in};
    const std::vector<CAudioProcessBase*> order{level, diff};
    for (int i = 0; i < 250; ++i) run(sources, order, 512);
    // The interface takes what was queued: the payloads go back to the framework pool for reuse.
    CWriteSeqBuffer packet;
    ASSERT_EQ(errorText(viz->writeVizData(packet, 40.0)), "");
    AudioThreadProbe probe;
    for (int i = 0; i < 200; ++i) run(sources, order, 512);
    const ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(counts.pageCalls, 0u);
    EXPECT_GT(payloads(level).size(), 150u); // both channels' frames
}

} // namespace
} // namespace qel::test
