// The oversampling chain: the IIR and FIR filter modules, the rate steps, the process switch and the
// resampler, measured in their processes between a hand-made source and sink. Small documents for the
// definitions' own cases, the product's shared document for the shipped chain.
#include "Audio/CAudioParamDef.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModRateStep.h"
#include "Audio/Processes/CModResampler.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Registration.h"

#include <gmock/gmock.h>

#include <cmath>
#include <complex>

namespace qel::test {
namespace {

// Sum of h[n] e^{-j omega n}.
std::complex<double> dtft(const std::vector<double>& h, double omega) {
    const std::complex<double> w = std::polar(1.0, -omega);
    std::complex<double> sum = 0.0;
    for (size_t n = h.size(); n-- > 0;) sum = sum * w + h[n];
    return sum;
}

// 1/2 (A(z^2) + z^-1 B(z^2)) at z = e^{j omega}.
std::complex<double> halfBandResponse(const CAudioFilterHBFGen* gen, double omega) {
    const std::complex<double> z2 = std::polar(1.0, -2.0 * omega);
    auto branch = [&](const CArray<double>& c) {
        std::complex<double> p = 1.0;
        for (double cj : c) p *= (cj + z2) / (1.0 + cj * z2);
        return p;
    };
    return 0.5 * (branch(gen->coeffA) + std::polar(1.0, -omega) * branch(gen->coeffB));
}

class OversamplingTest : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({audioFilterCreatorTable}), "");
    }
    // source -> p -> sink.
    CTestSink* chain(CTestSource* src, CAudioProcessBase* p) {
        auto* out = sink();
        src->addInputLink(p, 0, 0);
        p->addInputLink(out, 0, 0);
        return out;
    }
    // One block as the plug-in core runs it: the queued parameter updates first (parameters made by a
    // switch or a resampler in its prepare reach the audio side this way), then the processes.
    void step(const std::vector<CTestSource*>& sources, const std::vector<CAudioProcessBase*>& order,
              uint32_t length) {
        collector->processUpdates();
        run(sources, order, length);
    }
    // Runs x (from its start) through source -> processes -> sink in blocks of `block` and returns what
    // reached the sink.
    std::vector<double> runSignal(const std::vector<double>& x, const std::vector<CAudioProcessBase*>& order,
                                  CTestSource* src, CTestSink* out, size_t block) {
        src->value = [&x](int32_t, int64_t i) { return i < int64_t(x.size()) ? x[size_t(i)] : 0.0; };
        src->position = 0;
        out->samples.clear();
        for (size_t pos = 0; pos < x.size(); pos += block) {
            std::vector<CAudioProcessBase*> all = order;
            all.push_back(out);
            step({src}, all, uint32_t(std::min(block, x.size() - pos)));
        }
        return out->samples[0];
    }
};

// --- Small documents ----------------------------------------------------------------------------------

const char* const kFilterObjects = R"(
  <core:object name="flt">
    <audio:fltgen-hbf name="hb" a="0.3" b="0.7"/>
    <audio:fltgen-firlp name="firlp"/>
  </core:object>
  <core:object name="fltarray">
    <audio:fltgen-array name="hb"><audio:fltgen-array-item name="item" fltgen="shared::audio.flt.hb" index="0"/></audio:fltgen-array>
    <audio:fltgen-array name="firlp"><audio:fltgen-array-item name="item" fltgen="shared::audio.flt.firlp" index="0"/></audio:fltgen-array>
  </core:object>)";

// A FIR module with the shipped upsampler's kernel; "count" and "latency" set per case.
std::string firDefs(const char* count, const char* latency, const char* zeroLatency) {
    return std::string(kFilterObjects) +
           R"(<audio:modFilterFIR name="fir" gen-array="shared::audio.fltarray.firlp" is-terminal-whole="true" is-zero-latency=")" +
           zeroLatency + "\">" + globalParam("count", count, "0", "8") + globalParam("index", "0", "0", "4") +
           globalParam("latency", latency, "0", "30") + globalParam("fixsr", "1", "0", "1") +
           globalParam("length", "0.015", "0", "1") + globalParam("freq", "11025", "1", "30000") +
           globalParam("beta", "18", "1", "100") +
           R"(<audio:param-alloc name="a0" param-name="count" index="0"/>
              <audio:param-alloc name="a1" param-name="index" index="1"/>
              <audio:param-alloc name="a2" param-name="latency" index="2"/>
              <audio:param-alloc name="a3" param-name="fixsr" index="3"/>
              <audio:param-alloc name="a4" param-name="length" index="4"/>
              <audio:param-alloc name="a5" param-name="freq" index="5"/>
              <audio:param-alloc name="a6" param-name="beta" index="6"/>
            </audio:modFilterFIR>)";
}

// The FIR module's latency: its input latency, the kernel's half length (330) and the convolver block
// 2^"latency" rounded half away from zero and limited to 4..14 (a smaller block is one the convolver
// refuses). Several kernels cannot be combined: the input passes in both modes (the zero-latency mode
// must not go silent). After the first sample the output is the kernel applied to the input.
TEST_F(OversamplingTest, FirModuleLatencyAndPassThrough) {
    struct Case {
        const char* count;
        const char* latency;
        const char* zeroLatency;
        uint32_t expectedLatency;
        bool passes; // output buffer is the input buffer
    };
    const Case cases[] = {
        {"1", "6.5", "false", 7 + 330 + 128, false}, {"1", "6.49", "false", 7 + 330 + 64, false},
        {"1", "2", "false", 7 + 330 + 16, false},    {"1", "20", "false", 7 + 330 + 16384, false},
        {"1", "6", "true", 7 + 330, false},          {"2", "6", "false", 7 + 660 + 64, true},
        {"2", "6", "true", 7 + 660, true},           {"0", "6", "false", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " " + c.latency + " " + c.zeroLatency);
        graph.clear();
        TearDown();
        SetUp();
        ASSERT_EQ(loadDefs(firDefs(c.count, c.latency, c.zeroLatency)), "");
        auto* src = source({0, 1}, 88200.0, 7);
        auto* fir = instantiate("fir", "fir");
        auto* out = chain(src, fir);
        std::vector<double*> seen;
        out->hook = [&seen](CTestSink* me) {
            seen.clear();
            for (uint32_t k = 0; k < me->port0->channelCount; ++k)
                seen.push_back(me->port0->channelInputs[k]->buffer);
        };
        step({src}, {fir, out}, 256);
        EXPECT_EQ(out->port0->channels[0].latency, c.expectedLatency);
        EXPECT_EQ(out->port0->channels[1].latency, c.expectedLatency);
        EXPECT_EQ(seen[0] == src->sent[0], c.passes);
    }
}

// The zero-latency mode is the plain convolution without delay; the other mode the same delayed by the
// block. Both start as if the input had always had its first value.
TEST_F(OversamplingTest, FirModuleIsTheConvolutionByTheKernel) {
    for (const char* zeroLatency : {"true", "false"}) {
        SCOPED_TRACE(zeroLatency);
        graph.clear();
        TearDown();
        SetUp();
        ASSERT_EQ(loadDefs(firDefs("1", "6", zeroLatency)), "");
        auto* src = source({0}, 88200.0);
        auto* fir = instantiate("fir", "fir");
        auto* out = chain(src, fir);
        const std::vector<double> x = randomSignal(4000, 7);
        const std::vector<double> y = runSignal(x, {fir}, src, out, 300);
        auto* module =
            dynamic_cast<CModFilterFIRModule*>(dynamic_cast<CModFilterFIR*>(fir)->slots[0]->module);
        ASSERT_TRUE(module);
        // The kernel as the generator designs it.
        CTreeMap<CString, int32_t> names;
        names.findOrInsertC("length")->value = 0;
        names.findOrInsertC("freq")->value = 1;
        names.findOrInsertC("beta")->value = 2;
        const double values[3] = {0.015, 11025, 18};
        const TFilterGenParams params{&names, values, 3, nullptr};
        TFilterGenResults results;
        find<CAudioFilterGen>("audio.flt.firlp")->generate(44100.0, &results, &params, nullptr);
        const TFilterGenResult* r = results.records[0];
        const std::vector<double> h(r->taps(), r->taps() + r->tapCount());
        const size_t delay = std::string(zeroLatency) == "true" ? 0 : 64;
        double worst = 0.0;
        for (size_t i = delay; i < x.size(); ++i) {
            double expected = 0.0;
            const auto t = int64_t(i - delay);
            for (size_t j = 0; j < h.size(); ++j) {
                const int64_t k = t - int64_t(j);
                expected += h[j] * (k >= 0 ? x[size_t(k)] : x[0]);
            }
            worst = std::max(worst, std::fabs(y[i] - expected));
        }
        EXPECT_LT(worst, 1e-12);
    }
}

// The switch's process list: entries by index with their names; the three parse errors name the item.
TEST_F(OversamplingTest, SwitchListParsesOrIsRefused) {
    const auto defs = [](const char* list) {
        return std::string(
                   R"(<audio:modGain name="g"/><audio:modProcessSwitch name="sw" def-child-name="mod" process-list=")") +
               list + R"("><audio:modGain name="a"/><audio:modGain name="b"/></audio:modProcessSwitch>)";
    };
    struct Case {
        const char* list;
        const char* error; // empty: loads
    };
    const Case cases[] = {
        {";;0:.a;;1:.b=x;", ""},
        {"0:.a;0:.b", "Duplicate index value '0' used in item #1."},
        {"0:.a;x:.b", "Invalid index value 'x' in item #1."},
        {"-1:.a", "Invalid index value '-1' in item #0."},
        {"0:.a;.b", "No index delimiter ':' found in item #1."},
        {"0:.c", "Unable to find object '.c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        graph.clear();
        TearDown();
        SetUp();
        const std::string error = loadDefs(defs(c.list));
        if (*c.error == 0) {
            ASSERT_EQ(error, "");
            auto* def = find<CModProcessSwitchDef>("audio.sw");
            ASSERT_TRUE(def);
            ASSERT_EQ(def->entries.size(), 2);
            EXPECT_EQ(def->entries.find(0)->value.name.toStdString(), "mod");
            EXPECT_EQ(def->entries.find(1)->value.name.toStdString(), "x");
            EXPECT_EQ(def->entries.find(1)->value.definition, find<CAudioProcessDefBase>("audio.sw.b"));
        } else {
            EXPECT_THAT(error, ::testing::HasSubstr(c.error));
        }
    }
}

// An index without an entry falls back to "def-index"; input ports above 0 follow the instances; an
// all-pass bank of count c at element e holds
// c - e - 1 chained instances with elements e + 1 .. c - 1 (none: the input passes through).
TEST_F(OversamplingTest, SwitchFallsBackAndBuildsAllPassBanks) {
    ASSERT_EQ(
        loadDefs(
            R"(<audio:modProcessSwitch name="sw" process-list="0:.a;1:.b" def-child-name="mod" def-index="0">
                            <audio:param-alloc name="a0" param-name="index" index="0"/>)" +
            globalParam("index", "2", "0", "9") +
            R"(<audio:modGain name="a"/><audio:modGain name="b"/></audio:modProcessSwitch>
                          <audio:modProcessSwitch name="bank" process-list="0:.a=ap" is-allpass-bank="true">
                            <audio:param-alloc name="a1" param-name="count" index="1"/>)" +
            globalParam("count", "4", "0", "9") + R"(<audio:modGain name="a"/></audio:modProcessSwitch>)"),
        "");
    auto* src = source({0}, 48000.0);
    auto* side = source({0}, 48000.0); // into input port 1, forwarded to the instance
    auto* sw = instantiate<CModProcessSwitch>("sw", "sw");
    auto* out = chain(src, sw);
    side->addInputLink(sw, 1, 0);
    step({src, side}, {sw, out}, 32);
    ASSERT_EQ(sw->instances.size(), 1);
    EXPECT_EQ(sw->instances[0]->definition, find<CAudioProcessDefBase>("audio.sw.a"));
    EXPECT_EQ(sw->instances[0]->fullName->toStdString(), "plugin.sw.mod");
    EXPECT_EQ(out->samples[0].size(), 32u);
    const auto sidePort = [](CAudioProcessBase* p) {
        TAudioPort* port = p->findPort(1);
        return port ? port->channelCount : 0u;
    };
    EXPECT_EQ(sidePort(sw->instances[0]), 1u);
    // Another entry: the forwarded port follows the new instance.
    write("sw.index", 0, 1.0);
    step({src, side}, {sw, out}, 32);
    ASSERT_EQ(sw->instances.size(), 1);
    EXPECT_EQ(sw->instances[0]->definition, find<CAudioProcessDefBase>("audio.sw.b"));
    EXPECT_EQ(sidePort(sw->instances[0]), 1u);

    for (const auto& [element, instances] : {std::pair{1u, 2}, std::pair{3u, 0}}) {
        SCOPED_TRACE(testing::Message() << "element " << element);
        auto* s = source({0}, 48000.0);
        auto* bank = instantiate<CModProcessSwitch>("bank", element == 1 ? "bank1" : "bank3", 0, element);
        auto* o = chain(s, bank);
        step({s}, {bank, o}, 32);
        ASSERT_EQ(bank->instances.size(), instances);
        for (int32_t k = 0; k < instances; ++k)
            EXPECT_EQ(bank->instances[k]->elementIndex, element + 1 + uint32_t(k));
        ASSERT_EQ(o->samples[0].size(), 32u);
        EXPECT_EQ(o->samples[0][5], s->value(0, 5));
    }
}

// The rate steps: zero stuffing with gain 2; decimation keeping the even samples, or the odd ones behind a
// one-sample delay when the input latency is odd (the latency then ends whole).
TEST_F(OversamplingTest, RateStepsChangeRateLatencyAndSamples) {
    ASSERT_EQ(loadDefs(R"(<audio:modInterpolator name="up"/><audio:modDecimator name="down"/>)"), "");
    {
        auto* src = source({0}, 44100.0);
        auto* up = instantiate("up", "up");
        auto* out = chain(src, up);
        const std::vector<double> y = runSignal({1.0, -0.5, 1e30, 1.7e308}, {up}, src, out, 4);
        // A sample beyond 1e30 reads as 0: nothing at the raised rate overflows.
        EXPECT_THAT(y, ::testing::ElementsAre(2.0, 0.0, -1.0, 0.0, 2e30, 0.0, 0.0, 0.0));
        EXPECT_EQ(out->port0->channels[0].latency, 0u);
        EXPECT_EQ(out->portRate, 88200.0);
    }
    struct Case {
        uint32_t latency;
        uint32_t expectedLatency;
        std::vector<double> expected; // from the input 1, 2, 3, ... in blocks of 4
    };
    const Case cases[] = {
        {7, 4, {0, 2, 4, 6, 8, 10}}, {6, 3, {1, 3, 5, 7, 9, 11}}, {0, 0, {1, 3, 5, 7, 9, 11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latency);
        auto* src = source({0}, 44100.0, c.latency);
        auto* down = instantiate<CModDecimator>("down", "down");
        auto* out = chain(src, down);
        const std::vector<double> y = runSignal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {down}, src, out, 4);
        EXPECT_EQ(y, c.expected);
        EXPECT_EQ(out->port0->channels[0].latency, c.expectedLatency);
        EXPECT_EQ(out->portRate, 22050.0);
        EXPECT_EQ(down->stepDelays.size(), c.latency % 2);
    }
}

// The IIR module: parameters other than "count", "index" and "points" go to the generator (a change keeps
// the filter); an index without a generator hands the input on; after a reset the output is that of a
// freshly built filter. The filter adds its group delay at 0 Hz, rounded, to the latency; a pass-through
// adds none.
TEST_F(OversamplingTest, IirModuleParametersAndReset) {
    ASSERT_EQ(loadDefs(std::string(kFilterObjects) +
                       R"(<audio:modFilterIIR name="iir" gen-array="shared::audio.fltarray.hb">
                            <audio:param-alloc name="a0" param-name="index" index="0"/>
                            <audio:param-alloc name="a1" param-name="points" index="1"/>
                            <audio:param-alloc name="a2" param-name="q" index="2"/>)" +
                       globalParam("index", "0", "-5", "5") + globalParam("points", "0") +
                       globalParam("q", "1") + "</audio:modFilterIIR>"),
              "");
    auto* src = source({0}, 88200.0);
    auto* iir = instantiate<CModFilterIIR>("iir", "iir");
    auto* out = chain(src, iir);
    const std::vector<double> x1 = randomSignal(300, 1), x2 = randomSignal(300, 2);
    runSignal(x1, {iir}, src, out, 100);
    auto* module = dynamic_cast<CModFilterIIRModule*>(iir->slots[0]->module);
    ASSERT_TRUE(module);
    ASSERT_EQ(module->extraParams.size(), 1);
    EXPECT_TRUE(module->extraParamNames.find(CString("q")));
    ASSERT_EQ(module->sections.size(), 1);
    // a = 0.3, b = 0.7: (2·0.7 / 1.3 + 1 + 2·0.3 / 1.7) / 2 = 1.21 samples.
    EXPECT_EQ(out->port0->channels[0].latency, 1u);

    write("iir.q", 0, 2.0);
    runSignal(x1, {iir}, src, out, 100);
    EXPECT_EQ(module->sections.size(), 1);

    write("iir.index", 0, 1.0);
    std::vector<double*> seen;
    out->hook = [&seen](CTestSink* me) { seen.assign(1, me->port0->channelInputs[0]->buffer); };
    runSignal(x1, {iir}, src, out, 100);
    EXPECT_TRUE(module->sections.isEmpty());
    EXPECT_EQ(seen[0], src->sent[0]);
    EXPECT_EQ(out->port0->channels[0].latency, 0u);
    out->hook = nullptr;

    write("iir.index", 0, 0.0);
    runSignal(x1, {iir}, src, out, 100);
    iir->reset();
    const std::vector<double> afterReset = runSignal(x2, {iir}, src, out, 100);
    auto* fresh = instantiate("iir", "iir2");
    auto* src2 = source({0}, 88200.0);
    auto* out2 = chain(src2, fresh);
    EXPECT_EQ(runSignal(x2, {fresh}, src2, out2, 100), afterReset);
}

// A member that cannot be made takes its half-built stage with it: the complete stages stay wired and
// the signal still goes through them. Here the soft filter's definition makes no process, so 8X builds
// only the first stage (interpolator and steep filter).
TEST_F(OversamplingTest, ResamplerKeepsOnlyCompleteStages) {
    ASSERT_EQ(loadDefs(R"(<audio:modInterpolator name="modUpsamplerInterpolator"/>
                          <audio:modDecimator name="modDownsamplerDecimator"/>
                          <audio:modGain name="modUpsamplerFilterSteep"/>
                          <audio:modGain name="modDownsamplerFilterSteep"/>
                          <test:process-def name="modResamplerFilterSoft"/>
                          <audio:modResampler name="up" is-upsampler="true">
                            <audio:param-alloc name="a0" param-name="mode" index="0"/>)" +
                       globalParam("mode", "4", "0", "200") + R"(</audio:modResampler>
                          <audio:modResampler name="bare" is-upsampler="true">
                            <audio:param-alloc name="a0" param-name="mode" index="0"/>
                          </audio:modResampler>)"),
              "");
    {
        // A "mode" without a parameter definition has no format: it reads 1X, no stages.
        auto* s = source({0}, 44100.0);
        auto* bare = instantiate<CModResampler>("bare", "bare");
        auto* o = chain(s, bare);
        step({s}, {bare, o}, 32);
        EXPECT_EQ(bare->memberCount(), 0);
        EXPECT_EQ(o->samples[0].size(), 32u);
    }
    auto* src = source({0}, 44100.0);
    auto* up = instantiate<CModResampler>("up", "up");
    auto* out = chain(src, up);
    step({src}, {up, out}, 32);
    ASSERT_EQ(up->memberCount(), 2);
    EXPECT_TRUE(dynamic_cast<CModInterpolator*>(up->member(0)));
    EXPECT_EQ(out->samples[0].size(), 64u);
    EXPECT_EQ(out->portRate, 88200.0);
}

// --- The shipped chain --------------------------------------------------------------------------------

class ShippedChainTest : public OversamplingTest {
protected:
    void SetUp() override {
        OversamplingTest::SetUp();
        ASSERT_EQ(loadProduct(), "");
        // The main graph's parameters the chain reads, as the main graph's instantiation would make them.
        for (const char* name : {"oversampling", "host-oversampling-mode", "lp-oversampling-enable"}) {
            auto* def = find<CAudioParamDef>((std::string("audio.modMain.") + name).c_str());
            ASSERT_TRUE(def) << name;
            collector->findParam(CString((std::string("plugin.modMain.") + name).c_str()))
                ->setInfo(&def->info, nullptr, TValueCapture{});
        }
        collector->processUpdates();
    }
    void setMain(const char* name, double value) {
        write((std::string("modMain.") + name).c_str(), 0, value);
    }
    CModResampler* resampler(bool up) {
        return instantiate<CModResampler>(up ? "modMain.modUpsampler" : "modMain.modDownsampler",
                                          up ? "modMain.modUpsampler" : "modMain.modDownsampler");
    }
    // The filter process the switch member i of r runs.
    static CAudioProcessBase* filterOf(CModResampler* r, int32_t i) {
        auto* sw = dynamic_cast<CModProcessSwitch*>(r->member(i));
        return sw && sw->instances.size() == 1 ? sw->instances[0] : nullptr;
    }
};

// The IIR module's impulse response (8,192 samples, exact DTFT on a dense grid) against the states
// "-159/0.083;-151/0.125": DC 1, fs/4 at -3.0103 dB, a flat pass band, the named stop band; the latency
// is the group delay near DC rounded to whole samples; any block split gives the same output.
TEST_F(ShippedChainTest, IirModuleMeetsItsStates) {
    struct Case {
        const char* definition;
        double passEnd, stopStart, stopDb;
    };
    const Case cases[] = {{"modUpsamplerFilterSteep.flt1", 5.0 / 24, 7.0 / 24, -159.0},
                          {"modResamplerFilterSoft.flt1", 3.0 / 16, 5.0 / 16, -151.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        std::vector<double> x(8192, 0.0);
        x[0] = 1.0;
        std::vector<double> first;
        for (size_t block : {512, 1, 37, 63}) {
            auto* src = source({0}, 88200.0);
            auto* iir = instantiate(c.definition, "iir");
            auto* out = chain(src, iir);
            const std::vector<double> h = runSignal(x, {iir}, src, out, block);
            const double w = 2.0 * kPi * 0.001, dw = 1e-6;
            const double delay = -std::arg(dtft(h, w + dw) / dtft(h, w - dw)) / (2.0 * dw);
            EXPECT_EQ(out->port0->channels[0].latency, uint32_t(std::lround(delay))) << delay;
            if (first.empty()) {
                first = h;
                double passDb = 0.0, stopMax = 0.0;
                for (int i = 0; i <= 8192; ++i) {
                    const double fr = 0.5 * i / 8192.0;
                    const double gain = std::abs(dtft(h, 2.0 * kPi * fr));
                    if (fr <= c.passEnd) passDb = std::max(passDb, std::abs(amplitudeDb(gain)));
                    if (fr >= c.stopStart) stopMax = std::max(stopMax, gain);
                }
                EXPECT_NEAR(std::abs(dtft(h, 0.0)), 1.0, 1e-12);
                EXPECT_NEAR(amplitudeDb(std::abs(dtft(h, kPi / 2))), 10.0 * std::log10(0.5), 1e-9);
                EXPECT_LT(passDb, 1e-9);
                EXPECT_LT(amplitudeDb(stopMax), c.stopDb);
            } else {
                EXPECT_EQ(h, first) << "block " << block;
            }
        }
    }
}

// The stage count from "mode" and "host-mode", limited to 0..3.
TEST(ResamplerStages, CountFollowsModeAndHostMode) {
    struct Case {
        int32_t mode, hostMode, stages;
    };
    const Case cases[] = {{1, 0, 0},  {0, 2, 2}, {4, 2, 3},   {2, 0, 1},   {3, -2, 2},
                          {1, -2, 2}, {0, 0, 0}, {100, 0, 3}, {0, -99, 3}, {-5, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CModResampler::stageCount(c.mode, c.hostMode), c.stages) << c.mode << " " << c.hostMode;
}

// Going down from 8X keeps the stages next to the base rate with their state; member names keep counting.
TEST_F(ShippedChainTest, ChainChangesKeepSurvivingMembers) {
    auto* src = source({0}, 44100.0);
    auto* up = resampler(true);
    auto* down = resampler(false);
    src->addInputLink(up, 0, 0);
    up->addInputLink(down, 0, 0);
    auto* out = sink();
    down->addInputLink(out, 0, 0);
    step({src}, {up, down, out}, 64);
    EXPECT_EQ(up->memberCount(), 0); // the default 1X
    EXPECT_EQ(down->memberCount(), 0);

    setMain("oversampling", 4);
    step({src}, {up, down, out}, 64);
    ASSERT_EQ(up->memberCount(), 6);
    ASSERT_EQ(down->memberCount(), 6);
    EXPECT_EQ(out->samples[0].size(), 128u);
    std::vector<CAudioProcessBase*> upKept = {up->member(0), up->member(1)};
    std::vector<CAudioProcessBase*> downKept = {down->member(4), down->member(5)};
    EXPECT_TRUE(dynamic_cast<CModDecimator*>(down->member(5)));
    CAudioProcessBase* upFilter = filterOf(up, 1);

    setMain("oversampling", 2);
    step({src}, {up, down, out}, 64);
    ASSERT_EQ(up->memberCount(), 2);
    ASSERT_EQ(down->memberCount(), 2);
    EXPECT_EQ(up->member(0), upKept[0]);
    EXPECT_EQ(up->member(1), upKept[1]);
    EXPECT_EQ(filterOf(up, 1), upFilter);
    EXPECT_EQ(down->member(0), downKept[0]);
    EXPECT_EQ(down->member(1), downKept[1]);

    setMain("oversampling", 1);
    step({src}, {up, down, out}, 64);
    setMain("oversampling", 2);
    step({src}, {up, down, out}, 64);
    ASSERT_EQ(up->memberCount(), 2);
    // The stage kept at 1X came back.
    EXPECT_EQ(up->member(0), upKept[0]);
    EXPECT_THAT(up->memberName(0).toStdString(), ::testing::EndsWith(".modInterpInterp0"));
    EXPECT_THAT(up->memberName(1).toStdString(), ::testing::EndsWith(".modFilter1"));
    EXPECT_EQ(out->samples[0].size(), 5 * 64u); // every block returns at the base rate

    // A damaged mode asks for at most three stages.
    setMain("host-oversampling-mode", -3);
    setMain("oversampling", 0);
    step({src}, {up, down, out}, 64);
    EXPECT_EQ(up->memberCount(), 6);
}

// Names after 2X, 1X, 2X: the stage taken out comes back as it was kept (its members and names); a stage
// made after it counts on from there.
TEST_F(ShippedChainTest, MemberNamesKeepCounting) {
    auto* src = source({0}, 44100.0);
    auto* up = resampler(true);
    auto* out = chain(src, up);
    CAudioProcessBase* first = nullptr;
    for (double mode : {2.0, 1.0, 2.0}) {
        setMain("oversampling", mode);
        step({src}, {up, out}, 32);
        if (!first && up->memberCount() > 0) first = up->member(0);
    }
    ASSERT_EQ(up->memberCount(), 2);
    EXPECT_EQ(up->member(0), first);
    EXPECT_EQ(up->memberName(0).toStdString(), "plugin.modMain.modUpsampler.modInterpInterp0");
    EXPECT_EQ(up->memberName(1).toStdString(), "plugin.modMain.modUpsampler.modFilter1");
    setMain("oversampling", 3.0);
    step({src}, {up, out}, 32);
    ASSERT_EQ(up->memberCount(), 4);
    EXPECT_EQ(up->memberName(2).toStdString(), "plugin.modMain.modUpsampler.modInterpInterp2");
    EXPECT_EQ(up->memberName(3).toStdString(), "plugin.modMain.modUpsampler.modFilter3");
}

// Up and down at 2X, 4X and 8X with band-limited sines. IIR: the input through the analytic response of
// every filter of the chain and the decimators' one-sample delays, whose group delay at 1 kHz the reported
// latency meets within a sample. FIR: the input delayed by exactly the reported latency.
TEST_F(ShippedChainTest, RoundTripsAtEveryFactor) {
    const double fs = 44100.0;
    struct Case {
        int32_t mode;
        int32_t stages;
        uint32_t firLatency;
    };
    for (const Case& c : {Case{2, 1, 527}, Case{3, 2, 559}, Case{4, 3, 575}}) {
        for (double lp : {0.0, 1.0}) {
            graph.clear();
            TearDown();
            SetUp();
            setMain("oversampling", c.mode);
            setMain("lp-oversampling-enable", lp);
            auto* steep = find<CAudioFilterHBFGen>("audio.flt.hbf159t12"); // of the document just loaded
            auto* soft = find<CAudioFilterHBFGen>("audio.flt.hbf151t8");
            ASSERT_TRUE(steep && soft);
            auto* src = source({0}, fs);
            auto* up = resampler(true);
            auto* down = resampler(false);
            src->addInputLink(up, 0, 0);
            up->addInputLink(down, 0, 0);
            auto* out = sink();
            down->addInputLink(out, 0, 0);
            for (double f : {1000.0, 15000.0}) {
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lp " << lp << " f " << f);
                const double w = 2.0 * kPi * f / fs;
                const size_t n = 16384;
                const std::vector<double> x = sineWave(n, w);
                const std::vector<double> y = runSignal(x, {up, down}, src, out, 512);
                ASSERT_EQ(y.size(), n);
                const uint32_t latency = out->port0->channels[0].latency;
                // Each stage filters twice (up and down) at 2^(s+1) fs; each filter adds its group delay
                // near DC, rounded, to the latency at its rate. A decimator that meets an odd latency
                // delays by one sample of its input rate first and then halves it.
                auto delayOf = [](const CAudioFilterHBFGen* g) {
                    const double dw = 1e-6;
                    return -std::arg(halfBandResponse(g, dw) / halfBandResponse(g, -dw)) / (2.0 * dw);
                };
                auto chainResponse = [&](double at, uint32_t* chainLatency) {
                    std::complex<double> r = 1.0;
                    uint32_t l = 0;
                    for (int32_t s = 0; s < c.stages; ++s) {
                        const CAudioFilterHBFGen* g = s == 0 ? steep : soft;
                        r *= halfBandResponse(g, at / double(2 << s));
                        l = 2 * l + uint32_t(std::lround(delayOf(g)));
                    }
                    for (int32_t s = c.stages - 1; s >= 0; --s) {
                        const CAudioFilterHBFGen* g = s == 0 ? steep : soft;
                        r *= halfBandResponse(g, at / double(2 << s));
                        l += uint32_t(std::lround(delayOf(g)));
                        if (l & 1) r *= std::polar(1.0, -at / double(2 << s));
                        l = (l + (l & 1)) / 2;
                    }
                    if (chainLatency) *chainLatency = l;
                    return r;
                };
                std::complex<double> gain = 1.0;
                double shift = double(latency);
                if (lp == 0.0) {
                    uint32_t chainLatency = 0;
                    gain = chainResponse(w, &chainLatency);
                    EXPECT_EQ(latency, chainLatency);
                    shift = 0.0; // the response carries the filters' and the decimators' delays
                    const double dw = 1e-6;
                    const double delay =
                        -std::arg(chainResponse(w + dw, nullptr) / chainResponse(w - dw, nullptr)) /
                        (2.0 * dw);
                    if (f == 1000.0) {
                        EXPECT_NEAR(double(latency), delay, 1.0);
                    }
                } else {
                    EXPECT_EQ(latency, c.firLatency);
                }
                double worst = 0.0;
                for (size_t i = 8192; i < n; ++i) {
                    const double t = double(i) - shift;
                    const double expected = std::real(gain * std::polar(1.0, w * t - kPi / 2));
                    worst = std::max(worst, std::fabs(y[i] - expected));
                }
                EXPECT_LT(amplitudeDb(worst), lp == 0.0 ? -140.0 : -120.0);
            }
        }
    }
}

// "lp-oversampling-enable" swaps every filter switch between the IIR and the FIR module and the reported
// latency follows; re-preparing with the same index keeps the filter (and its history); steady blocks
// allocate nothing and take no lock on both paths at every factor.
TEST_F(ShippedChainTest, LinearPhaseSwitchSwapsFiltersAndSteadyBlocksAreQuiet) {
    auto* src = source({0, 1}, 48000.0);
    auto* up = resampler(true);
    auto* down = resampler(false);
    src->addInputLink(up, 0, 0);
    up->addInputLink(down, 0, 0);
    auto* out = sink();
    down->addInputLink(out, 0, 0);
    out->hook = [](CTestSink* me) {
        for (auto& [key, seen] : me->samples) seen.clear(); // keeps the storage: no allocation per block
    };
    const std::vector<CAudioProcessBase*> order = {up, down, out};
    const std::vector<CTestSource*> sources = {src}; // made once: the probe counts the blocks only
    for (double mode : {2.0, 3.0, 4.0}) {
        setMain("oversampling", mode);
        for (double lp : {0.0, 1.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " lp " << lp);
            setMain("lp-oversampling-enable", lp);
            step(sources, order, 512);
            for (CModResampler* r : {up, down}) {
                for (int32_t i = 0; i < r->memberCount(); ++i) {
                    auto* sw = dynamic_cast<CModProcessSwitch*>(r->member(i));
                    if (!sw) continue;
                    ASSERT_EQ(sw->instances.size(), 1);
                    EXPECT_THAT(sw->instances[0]->fullName->toStdString(), ::testing::EndsWith(".mod"));
                    if (lp == 1.0)
                        EXPECT_TRUE(dynamic_cast<CModFilterFIR*>(sw->instances[0]));
                    else
                        EXPECT_TRUE(dynamic_cast<CModFilterIIR*>(sw->instances[0]));
                }
            }
            CAudioProcessBase* filter = filterOf(up, 1);
            setMain("lp-oversampling-enable", lp); // the same index again
            step(sources, order, 512);
            EXPECT_EQ(filterOf(up, 1), filter);
            // New filters read their parameters from the next block on: the FIR latency (hundreds of
            // samples, against the IIR filters' few) follows then.
            EXPECT_EQ(out->port0->channels[0].latency > 50u, lp == 1.0);

            if (!audioThreadProbeAvailable()) continue; // sanitizer builds: the swaps only
            for (int i = 0; i < 4; ++i) step(sources, order, 512);
            AudioThreadProbe probe;
            for (int i = 0; i < 8; ++i) step(sources, order, 512);
            const ProbeCounts counts = probe.stop();
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
            EXPECT_EQ(counts.pageCalls, 0u);
        }
    }
}

} // namespace
} // namespace qel::test
