// The product's bundle driven as a hostile or clumsy host drives it, through vst3host's library: each
// case is a table row with its expected answer, a refusal or finite output. Sample rates the graph
// cannot run at are refused by setupProcessing; automation points outside 0..1 or not finite read back
// clamped (or leave the value as it was); a state with 8X oversampling renders at 192 kHz; two
// instances process on two threads at once.
#include "BundleSuite.h"
#include "plugin.h"
#include "probes.h"
#include "subprocess.h"
#include <vst3/helpers/streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32 kBlock = 512;
constexpr int64_t kSamples = 16 * kBlock;

class Vst3HostileHost : public vst3test::BundleSuite {
protected:
    void SetUp() override { findAudioClass(cid); }
    std::unique_ptr<vst3host::PluginInstance> instance() {
        std::string error;
        auto plugin = vst3host::PluginInstance::create(module->factory(), cid, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }
    // The automatable parameters the host sees (not "Program").
    static std::vector<ParamID> automatable(IEditController* c) {
        std::vector<ParamID> ids;
        for (int32 i = 0; i < c->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (c->getParameterInfo(i, &info) == kResultOk && (info.flags & ParameterInfo::kCanAutomate))
                ids.push_back(info.id);
        }
        return ids;
    }
    // Processes kSamples of noise; empty when every output sample is finite.
    static std::string render(vst3host::Processor& p, uint32_t seed) {
        for (int64_t done = 0; done < kSamples; done += kBlock) {
            vst3host::fillNoise(p, kBlock, seed);
            if (p.process(kBlock) != kResultOk) return "process failed";
            std::string bad = vst3host::firstNonFinite(p, kBlock);
            if (!bad.empty()) return bad;
        }
        return {};
    }

    char cid[16] = {};
};

enum class Expect { Refused, Finite };

// Every rate is refused by setupProcessing or gives finite output. Refused: non-finite and non-positive
// rates, rates below 8 kHz (the tape stages' 1 kHz shelf and flutter line need more) and above 768 kHz.
TEST_F(Vst3HostileHost, SampleRatesAreRefusedOrGiveFiniteOutput) {
    struct TRow {
        double rate;
        Expect expect;
    };
    const TRow rows[] = {
        {kNaN, Expect::Refused},   {kInf, Expect::Refused},  {-kInf, Expect::Refused},
        {-48000, Expect::Refused}, {-1, Expect::Refused},    {0, Expect::Refused},
        {1e-300, Expect::Refused}, {1, Expect::Refused},     {10, Expect::Refused},
        {50, Expect::Refused},     {400, Expect::Refused},   {500, Expect::Refused},
        {1000, Expect::Refused},   {2000, Expect::Refused},  {4000, Expect::Refused},
        {7999, Expect::Refused},   {8000, Expect::Finite},   {11025, Expect::Finite},
        {16000, Expect::Finite},   {22050, Expect::Finite},  {44100, Expect::Finite},
        {48000, Expect::Finite},   {88200, Expect::Finite},  {96000, Expect::Finite},
        {176400, Expect::Finite},  {192000, Expect::Finite}, {352800, Expect::Finite},
        {384000, Expect::Finite},  {768000, Expect::Finite}, {768001, Expect::Refused},
        {1e6, Expect::Refused},    {1e9, Expect::Refused},   {1e300, Expect::Refused},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "sample rate " << row.rate << " Hz");
        auto plugin = instance();
        ASSERT_NE(plugin, nullptr);
        const vst3host::RateOutcome outcome =
            vst3host::probeSampleRate(*plugin, row.rate, kBlock, kSamples, 1);
        EXPECT_EQ(outcome.problem, "");
        EXPECT_EQ(outcome.refused, row.expect == Expect::Refused);
    }
}

// A refused rate changes nothing: the instance goes on at the rate it had.
TEST_F(Vst3HostileHost, ARefusedRateKeepsTheRunningSetUp) {
    auto plugin = instance();
    ASSERT_NE(plugin, nullptr);
    vst3host::Processor p(*plugin);
    ASSERT_EQ(p.setup(48000, kBlock), kResultOk);
    ASSERT_EQ(p.start(), kResultOk);
    EXPECT_EQ(render(p, 3), "");
    const uint32 latency = plugin->processor()->getLatencySamples();
    for (double rate : {kNaN, 0.0, 100.0, 1e7}) {
        SCOPED_TRACE(testing::Message() << "sample rate " << rate << " Hz");
        ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
        EXPECT_EQ(plugin->processor()->setupProcessing(&setup), kResultFalse);
        EXPECT_EQ(render(p, 4), "");
        EXPECT_EQ(plugin->processor()->getLatencySamples(), latency);
    }
}

// Automation points outside 0..1 or not finite, set by the controller or carried by a processing queue:
// the value read back is the clamped one (a non-finite point is dropped and the value stays), and the
// output stays finite.
TEST_F(Vst3HostileHost, WildAutomationPointsReadBackClampedOrAreDropped) {
    struct TRow {
        double point;
        double expected; // NaN: the value before the point
    };
    const TRow rows[] = {{2.0, 1.0},   {-1.0, 0.0},  {1.0 + 1e-9, 1.0},
                         {kNaN, kNaN}, {kInf, kNaN}, {-kInf, kNaN}};
    auto plugin = instance();
    ASSERT_NE(plugin, nullptr);
    IEditController* c = plugin->controller();
    vst3host::Processor p(*plugin);
    ASSERT_EQ(p.setup(48000, kBlock), kResultOk);
    ASSERT_EQ(p.start(), kResultOk);
    const std::vector<ParamID> ids = automatable(c);
    ASSERT_FALSE(ids.empty());
    for (bool queue : {false, true}) {
        for (const TRow& row : rows) {
            for (ParamID id : ids) {
                SCOPED_TRACE(testing::Message() << (queue ? "queue point " : "setParamNormalized ")
                                                << row.point << " on parameter " << id);
                // A middle value first (the bypass steps it to one of its ends).
                ASSERT_EQ(c->setParamNormalized(id, 0.5), kResultOk);
                const double before = c->getParamNormalized(id);
                if (queue) {
                    ASSERT_TRUE(p.inputChanges.add(id, 0, row.point));
                    ASSERT_EQ(p.process(kBlock), kResultOk);
                    EXPECT_EQ(vst3host::firstNonFinite(p, kBlock), "");
                } else {
                    EXPECT_EQ(c->setParamNormalized(id, row.point),
                              std::isfinite(row.point) ? kResultOk : kResultFalse);
                }
                const double expected = std::isnan(row.expected) ? before : row.expected;
                EXPECT_EQ(c->getParamNormalized(id), expected);
            }
        }
    }
    EXPECT_EQ(render(p, 5), "");
}

// A state with "plugin.modMain.oversampling" 4 (8X) rendered at 192 kHz, switched with the default
// state a few times: finite output every time.
TEST_F(Vst3HostileHost, EightTimesOversamplingAt192kHzRendersFiniteOutput) {
    vst3test::TempDir dir;
    auto stateOf = [&](const std::vector<std::string>& settings) {
        const std::string file = dir.file("core.state");
        std::vector<std::string> args = {QELSTATE_EXE, file};
        args.insert(args.end(), settings.begin(), settings.end());
        const auto r = vst3test::runProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::vector<uint8> eightX = stateOf({"plugin.modMain.oversampling=4"});
    const std::vector<uint8> oneX = stateOf({"plugin.modMain.oversampling=1"});
    ASSERT_FALSE(eightX.empty());
    ASSERT_FALSE(oneX.empty());
    for (double rate : {176400.0, 192000.0}) {
        auto plugin = instance();
        ASSERT_NE(plugin, nullptr);
        vst3host::Processor p(*plugin);
        ASSERT_EQ(p.setup(rate, kBlock), kResultOk);
        ASSERT_EQ(p.start(), kResultOk);
        for (int round = 0; round < 3; ++round) {
            for (const auto* bytes : {&eightX, &oneX}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, round " << round << ", " << (bytes == &eightX ? "8X" : "1X"));
                std::string error;
                ASSERT_TRUE(plugin->loadState(*bytes, error)) << error;
                EXPECT_EQ(render(p, uint32_t(round)), "");
            }
        }
    }
}

// Two instances at their own rates and block sizes process on two threads at once.
TEST_F(Vst3HostileHost, TwoInstancesProcessOnTwoThreadsAtOnce) {
    EXPECT_EQ(vst3host::runTwoInstancesOnThreads(module->factory(), cid, 200), "");
}

} // namespace
