// The process stack: one copy per group fed only its group's channels, one-channel copies of a channel
// stack, layers chained from "stack-param" (0 passes through or drops a group), a channel that moves
// groups, restructuring that changes nothing when nothing changed, shrinking container copies, and
// steady blocks that allocate nothing.
#include "Audio/CAudioProcessStack.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Support/AudioThreadProbe.h"

#include <cmath>
#include <utility>

namespace qel::test {
namespace {

// A parameter of the definition only: processes read its defaults ("a,b" elements, "a;b" groups).
std::string localParam(const char* name, const char* def) {
    std::string text = globalParam(name, def);
    text.replace(text.find(" is-global=\"true\""), 17, "");
    return text;
}

std::string gainBody(const char* factors) {
    return localParam("gain", factors) + R"(<audio:param-alloc name="a0" param-name="gain" index="0"/>)";
}

// Output channels {key, group}.
void configureGroups(CTestSource* s, const std::vector<std::pair<int32_t, uint32_t>>& channels) {
    std::vector<TChannelFormatEntry> f(channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        f[i].key = channels[i].first;
        f[i].group = channels[i].second;
    }
    s->setFormat(f.data(), uint32_t(f.size()), 44100.0);
}

class ProcessStack : public TerminalTest {
protected:
    CAudioProcessStack* make(const char* defName, std::vector<std::pair<int32_t, uint32_t>> channels) {
        stack = instantiate<CAudioProcessStack>(defName, "s");
        EXPECT_NE(stack, nullptr);
        source_ = source({0}, 44100.0);
        configureGroups(source_, channels);
        sink_ = sink();
        source_->addInputLink(stack, 0, 0);
        stack->addInputLink(sink_, 0, 0);
        collector->processUpdates(); // the audio side takes the parameters' first values
        return stack;
    }
    // Runs blocks of 32 samples; returns y / x of the last sample per output key (absent keys: none),
    // rounded to 9 decimals.
    std::map<int32_t, double> gains(int blocks = 3) {
        for (int b = 0; b < blocks; ++b) {
            sink_->samples.clear();
            run({source_}, {stack, sink_}, 32);
        }
        std::map<int32_t, double> out;
        for (const auto& [key, y] : sink_->samples) {
            for (uint32_t k = 0; k < source_->channelCount; ++k)
                if (source_->format[k].key == key)
                    out[key] =
                        std::round(1e9 * y.back() / source_->value(int32_t(k), source_->position - 1)) / 1e9;
        }
        return out;
    }
    std::vector<std::pair<uint32_t, uint32_t>> cellGroupsAndElements() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const CAudioProcessBase* p : stack->getRunList())
            out.emplace_back(p->groupIndex, p->elementIndex);
        return out;
    }
    using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
    using Gains = std::map<int32_t, double>;

    CAudioProcessStack* stack = nullptr;
    CTestSource* source_ = nullptr;
    CTestSink* sink_ = nullptr;
};

TEST_F(ProcessStack, GroupsGetCopiesFedOnlyTheirChannelsInGroupOrder) {
    // Group 0 has the factor 2, group 1 the factor 3.
    ASSERT_EQ(loadDefs(R"(<audio:modGain name="g" bypass-state-id="-1" is-stacked="true">)" +
                       gainBody("2;3") + "</audio:modGain>"),
              "");
    make("g", {{1, 1}, {0, 0}});
    EXPECT_EQ(gains(), (Gains{{0, 2.0}, {1, 3.0}}));
    EXPECT_EQ(cellGroupsAndElements(), (Cells{{0, 0}, {1, 0}}));
    for (const CAudioProcessBase* copy : stack->getRunList()) {
        ASSERT_EQ(copy->port0->channelCount, 1u);
        EXPECT_EQ(copy->port0->channels[0].key, int32_t(copy->groupIndex));
    }

    // Key 1 moves to group 0: group 1's record and copy go, group 0's copy now takes both channels.
    const CAudioProcessBase* first = stack->getRunList()[0];
    configureGroups(source_, {{1, 0}, {0, 0}});
    EXPECT_EQ(gains(), (Gains{{0, 2.0}, {1, 2.0}}));
    ASSERT_EQ(stack->getGroups().size(), 1);
    EXPECT_EQ(stack->getRunList()[0], first);
    EXPECT_EQ(first->port0->channelCount, 2u);

    // Both channels move to group 1: a fresh copy for group 1.
    configureGroups(source_, {{1, 1}, {0, 1}});
    EXPECT_EQ(gains(), (Gains{{0, 3.0}, {1, 3.0}}));
    EXPECT_EQ(cellGroupsAndElements(), (Cells{{1, 0}}));
}

TEST_F(ProcessStack, ChannelStackGivesOneChannelCopies) {
    ASSERT_EQ(
        loadDefs(
            R"(<audio:modGain name="g" bypass-state-id="-1" is-stacked="true" is-channel-stack="true">)" +
            gainBody("2") + "</audio:modGain>"),
        "");
    make("g", {{0, 0}, {1, 0}});
    EXPECT_EQ(gains(), (Gains{{0, 2.0}, {1, 2.0}}));
    ASSERT_EQ(stack->getRunList().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const CAudioProcessBase* copy = stack->getRunList()[i];
        ASSERT_EQ(copy->port0->channelCount, 1u);
        EXPECT_EQ(copy->port0->channels[0].key, i);
    }
    // One channel goes: its column goes with it.
    configureGroups(source_, {{1, 0}});
    EXPECT_EQ(gains(), (Gains{{1, 2.0}}));
    ASSERT_EQ(stack->getRunList().size(), 1);
    EXPECT_EQ(stack->getRunList()[0]->port0->channels[0].key, 1);
}

TEST_F(ProcessStack, LayersFollowTheStackParameter) {
    // Elements 0, 1, 2 have the factors 2, 3, 5: a chain of three gives 30 when only the last feeds out.
    ASSERT_EQ(
        loadDefs(R"(<audio:modGain name="g" bypass-state-id="-1" is-stacked="true" stack-param="layers">)" +
                 globalParam("layers", "3", "0", "8") + gainBody("2,3,5") + "</audio:modGain>"),
        "");
    make("g", {{0, 0}, {1, 1}});
    EXPECT_EQ(gains(), (Gains{{0, 30.0}, {1, 30.0}}));
    EXPECT_EQ(cellGroupsAndElements(), (Cells{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));

    // The same count again prepares the stack and changes nothing.
    const std::vector<CAudioProcessBase*> before(stack->getRunList().begin(), stack->getRunList().end());
    write("s.layers", 0, 3.0);
    EXPECT_EQ(gains(), (Gains{{0, 30.0}, {1, 30.0}}));
    EXPECT_EQ(std::vector<CAudioProcessBase*>(stack->getRunList().begin(), stack->getRunList().end()),
              before);

    // Group 1 alone goes to 0 layers: its channel no longer reaches the output; group 0 keeps its copies.
    write("s.layers", 1, 0.0);
    EXPECT_EQ(gains(), (Gains{{0, 30.0}}));
    EXPECT_EQ(cellGroupsAndElements(), (Cells{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(std::vector<CAudioProcessBase*>(stack->getRunList().begin(), stack->getRunList().end()),
              std::vector<CAudioProcessBase*>(before.begin(), before.begin() + 3));

    // Group 0 to one layer; then 0 everywhere: the stack passes its input through.
    write("s.layers", 0, 1.0);
    EXPECT_EQ(gains(), (Gains{{0, 2.0}}));
    write("s.layers", 0, 0.0);
    EXPECT_EQ(gains(), (Gains{{0, 1.0}, {1, 1.0}}));
    EXPECT_TRUE(stack->getRunList().isEmpty());

    // Back to two layers: fresh copies chained again.
    write("s.layers", 0, 2.0);
    write("s.layers", 1, 2.0);
    EXPECT_EQ(gains(), (Gains{{0, 6.0}, {1, 6.0}}));
}

TEST_F(ProcessStack, ShrinkingContainerCopiesLeavesNoLinkBehind) {
    // Copies are auto-linked containers of A (x2) and B (x3): three layers give 6^3.
    ASSERT_EQ(
        loadDefs(
            R"(<audio:process-def name="c" is-stacked="true" is-auto-links="true" stack-param="layers">)" +
            globalParam("layers", "3", "0", "8") + R"(<audio:modGain name="A" bypass-state-id="-1">)" +
            gainBody("2") + "</audio:modGain>" + R"(<audio:modGain name="B" bypass-state-id="-1">)" +
            gainBody("3") + "</audio:modGain>" + "</audio:process-def>"),
        "");
    make("c", {{0, 0}, {1, 0}});
    EXPECT_EQ(gains(), (Gains{{0, 216.0}, {1, 216.0}}));
    write("s.layers", 0, 1.0);
    EXPECT_EQ(gains(), (Gains{{0, 6.0}, {1, 6.0}}));
    ASSERT_EQ(stack->getRunList().size(), 1);
    // The surviving copy feeds only the sink.
    EXPECT_EQ(stack->getRunList()[0]->children[0]->outConnections.size(), 1);
    write("s.layers", 0, 3.0);
    EXPECT_EQ(gains(), (Gains{{0, 216.0}, {1, 216.0}}));
    // A channel going while three layers of containers stand.
    configureGroups(source_, {{1, 0}});
    EXPECT_EQ(gains(), (Gains{{1, 216.0}}));
}

TEST_F(ProcessStack, SteadyBlocksAllocateNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    ASSERT_EQ(
        loadDefs(R"(<audio:modGain name="g" bypass-state-id="-1" is-stacked="true" stack-param="layers">)" +
                 globalParam("layers", "2", "0", "8") + gainBody("2,3") + "</audio:modGain>"),
        "");
    make("g", {{0, 0}, {1, 1}});
    gains(4);
    auto* quiet = own(new CTestContainer());
    stack->removeInputLink(sink_, 0, 0);
    stack->addInputLink(quiet, 0, 0);
    run({source_}, {stack, quiet}, 32);
    AudioThreadProbe probe;
    for (int b = 0; b < 50; ++b) {
        source_->emit(32);
        stack->process();
        quiet->process();
    }
    const ProbeCounts c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_EQ(c.pageCalls, 0u);
}

} // namespace
} // namespace qel::test
