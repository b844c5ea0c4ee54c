// The multiband section, with gain processes standing in for the filters (one factor per element, so
// the output shows which filters each band went through): the high-pass cascade, bands with their own
// low-pass, crossovers that are refused, one direct band, growing by one band, pass ports, the
// attribute messages, and steady blocks that allocate nothing.
#include "Audio/CAudioProcessMB.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Support/AudioThreadProbe.h"

#include <cmath>

namespace qel::test {
namespace {

// A parameter of the definition only: processes read its defaults, one per element ("a,b,c").
std::string localParam(const char* name, const char* def) {
    std::string text = globalParam(name, def, "-100", "100");
    text.replace(text.find(" is-global=\"true\""), 17, "");
    return text;
}

std::string gainDef(const char* name, const char* factors) {
    return std::string("<audio:modGain name=\"") + name + "\" bypass-state-id=\"-1\">" +
           localParam("gain", factors) +
           R"(<audio:param-alloc name="a0" param-name="gain" index="0"/></audio:modGain>)";
}

// The stand-in filters: low-pass factors 2, 3, 11, high-pass 5, 7, 13, "pre" 17, 19, 23 by band.
const std::string kFilters = gainDef("lp", "2,3,11") + gainDef("hp", "5,7,13") + gainDef("pre", "17,19,23");

// A multiband gain with unit band modules.
std::string section(const char* name, const char* freqs, const char* count, const char* extra) {
    return std::string("<audio:modGain name=\"") + name +
           "\" bypass-state-id=\"-1\" is-multiband=\"true\" multiband-freq-param=\"freq\" "
           "multiband-count-param=\"count\" multiband-lp=\"audio.lp\" " +
           extra + ">" + globalParam("freq", freqs, "0", "100000") + globalParam("count", count, "0", "16") +
           localParam("gain", "1") +
           R"(<audio:param-alloc name="a0" param-name="gain" index="0"/></audio:modGain>)";
}

class Multiband : public TerminalTest {
protected:
    // The instances made in a per-port list.
    static int made(const CArray<CAudioProcessBase*>& list) {
        int n = 0;
        for (const CAudioProcessBase* x : list) n += x ? 1 : 0;
        return n;
    }
    struct TRun {
        CAudioProcessMB* section;
        CTestSource* source;
        CTestSink* sink;
    };
    TRun make(const char* defName, const char* name) {
        TRun r{instantiate<CAudioProcessMB>(defName, name), source({0}, 44100.0), sink()};
        EXPECT_NE(r.section, nullptr);
        r.source->addInputLink(r.section, 0, 0);
        r.section->addInputLink(r.sink, 0, 0);
        collector->processUpdates(); // the audio side takes the parameters' first values
        return r;
    }
    // y / x of the last sample after a few blocks of 32 samples, rounded to 9 decimals.
    double gain(const TRun& r, int blocks = 3) {
        for (int b = 0; b < blocks; ++b) {
            r.sink->samples.clear();
            run({r.source}, {r.section, r.sink}, 32);
        }
        const auto& y = r.sink->samples[0];
        if (y.size() != 32) return -1.0;
        return std::round(1e9 * y.back() / r.source->value(0, r.source->position - 1)) / 1e9;
    }
};

TEST_F(Multiband, BandsFromCrossoversCountAndFilters) {
    struct Case {
        const char* freqs;
        const char* count;
        const char* extra;
        int bands;
        double gain; // sum over the bands of the factors each band went through
    };
    const Case cases[] = {
        // l0 + l1 h0 + h1 h0
        {"200,2000", "3", R"(multiband-hp="audio.hp")", 3, 2 + 3 * 5 + 7 * 5},
        // with "pre" after each low-pass: p0 l0 + p1 l1 h0 + h1 h0
        {"200,2000", "3", R"(multiband-hp="audio.hp" multiband-pre="audio.pre")", 3,
         17 * 2 + 19 * 3 * 5 + 7 * 5},
        // every band its own low-pass: l0 + l1 + l2
        {"200,2000", "3", "", 3, 2 + 3 + 11},
        // the second crossover falls below the first: 2 bands
        {"2000,200", "3", R"(multiband-hp="audio.hp")", 2, 2 + 5},
        // 30 kHz is not below half of 44.1 kHz
        {"200,30000", "3", R"(multiband-hp="audio.hp")", 2, 2 + 5},
        // the count limits the crossovers
        {"200,2000", "2", R"(multiband-hp="audio.hp")", 2, 2 + 5},
        // one band, straight from the input
        {"200,2000", "1", R"(multiband-hp="audio.hp")", 1, 1},
        {"200,2000", "0", R"(multiband-hp="audio.hp")", 1, 1},
    };
    std::string doc = kFilters;
    for (size_t i = 0; i < std::size(cases); ++i)
        doc += section(("mb" + std::to_string(i)).c_str(), cases[i].freqs, cases[i].count, cases[i].extra);
    ASSERT_EQ(loadDefs(doc), "");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.freqs) + " count " + c.count + " " + c.extra);
        const std::string def = "mb" + std::to_string(i), name = "m" + std::to_string(i);
        const TRun r = make(def.c_str(), name.c_str());
        EXPECT_EQ(gain(r), c.gain);
        ASSERT_EQ(r.section->getBands().size(), c.bands);
        // Band b's instances serve element b.
        for (const TMultibandBranch* band : r.section->getBands()) {
            ASSERT_NE(band->module, nullptr);
            EXPECT_EQ(band->module->elementIndex, band->index);
            for (const CAudioProcessBase* lp : band->lp) {
                if (lp) {
                    EXPECT_EQ(lp->elementIndex, band->index);
                }
            }
        }
    }
}

TEST_F(Multiband, GrowingWithAHighPassRebuildsTheLastBand) {
    ASSERT_EQ(loadDefs(kFilters + section("mb", "200,2000,5000", "3", R"(multiband-hp="audio.hp")")), "");
    const TRun r = make("mb", "m");
    EXPECT_EQ(gain(r), 2 + 3 * 5 + 7 * 5);
    const CAudioProcessBase* lp0 = r.section->getBands()[0]->lp[0];
    const CAudioProcessBase* hp1 = r.section->getBands()[1]->hp[0];
    EXPECT_EQ(made(r.section->getBands()[2]->lp), 0); // the last band takes the high-pass output

    write("m.count", 0, 4.0);
    EXPECT_EQ(gain(r), 2 + 3 * 5 + 11 * 7 * 5 + 13 * 7 * 5);
    ASSERT_EQ(r.section->getBands().size(), 4);
    EXPECT_EQ(r.section->getBands()[0]->lp[0], lp0);
    EXPECT_EQ(r.section->getBands()[1]->hp[0], hp1);
    EXPECT_EQ(made(r.section->getBands()[2]->lp), 1);

    // And back: band 2 is the last again, rebuilt without filters.
    write("m.count", 0, 3.0);
    EXPECT_EQ(gain(r), 2 + 3 * 5 + 7 * 5);
    EXPECT_EQ(made(r.section->getBands()[2]->lp), 0);
    EXPECT_EQ(r.section->getRunList().size(), 2 * 2 + 3); // lp and hp of two bands, three modules
}

TEST_F(Multiband, PassPortsReachEveryBandUnfiltered) {
    ASSERT_EQ(loadDefs(kFilters + section("mb", "200,2000", "3",
                                          R"(multiband-hp="audio.hp" multiband-pt-ports="1,x,-2,,3")")),
              "");
    TRun r = make("mb", "m");
    CTestSource* side = source({0}, 44100.0);
    side->addInputLink(r.section, 1, 0);
    for (int b = 0; b < 3; ++b) run({r.source, side}, {r.section, r.sink}, 32);
    EXPECT_EQ(std::vector<uint32_t>(r.section->getPassPorts().begin(), r.section->getPassPorts().end()),
              (std::vector<uint32_t>{1, 3}));
    ASSERT_EQ(r.section->getBands().size(), 3);
    for (const TMultibandBranch* band : r.section->getBands()) {
        SCOPED_TRACE(testing::Message() << "band " << band->index);
        const TAudioPort* port = band->module->findPort(1);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->channelCount, 1u);
        // No filter on port 1.
        EXPECT_EQ(made(band->lp), band->index < 2 ? 1 : 0);
        EXPECT_EQ(made(band->hp), band->index < 2 ? 1 : 0);
    }
    // The link goes: the modules' port 1 carries no channel any more.
    side->removeInputLink(r.section, 1, 0);
    EXPECT_EQ(gain(r), 2 + 3 * 5 + 7 * 5);
    for (const TMultibandBranch* band : r.section->getBands())
        EXPECT_EQ(band->module->findPort(1)->channelCount, 0u);
}

TEST_F(Multiband, MissingParameterAttributes) {
    ASSERT_EQ(
        loadDefs(
            kFilters +
            R"(<audio:modGain name="nofreq" is-multiband="true" multiband-count-param="c" multiband-lp="audio.lp"/>
                          <audio:modGain name="nocount" is-multiband="true" multiband-freq-param="f" multiband-lp="audio.lp"/>)"),
        "");
    const std::pair<const char*, const char*> cases[] = {
        {"audio.nofreq", "No 'multiband-freq-param' attribute defined.\n"},
        {"audio.nocount", "No 'multiband-count-param' attribute defined.\n"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const CString name("plugin.m");
        std::unique_ptr<CAudioProcessBase> slot;
        EXPECT_EQ(messages(find<CAudioProcessDefBase>(path)->instantiate(slot, name, &processEnv, 0, 0,
                                                                         processEnv.pool, false, false)),
                  message);
    }
}

TEST_F(Multiband, SteadyBlocksAllocateNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    ASSERT_EQ(loadDefs(kFilters + section("mb", "200,2000", "3", R"(multiband-hp="audio.hp")")), "");
    TRun r = make("mb", "m");
    gain(r, 4);
    auto* quiet = own(new CTestContainer());
    r.section->removeInputLink(r.sink, 0, 0);
    r.section->addInputLink(quiet, 0, 0);
    run({r.source}, {r.section, quiet}, 32);
    AudioThreadProbe probe;
    for (int b = 0; b < 50; ++b) {
        r.source->emit(32);
        r.section->process();
        quiet->process();
    }
    const ProbeCounts c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_EQ(c.pageCalls, 0u);
}

} // namespace
} // namespace qel::test
