// The container process: the automatic chain, bypassed children parked whole (only their links out
// removed) and brought back reset when the bypass ends, explicit links through nodes (a bypass module's
// dry input), out-of-order children, unfed children, cycles left out of the run with their buffers given
// back, a port-0 cycle, a child that cannot be made, a stacked container with an explicit chain, and
// steady blocks that allocate nothing.
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Core/CConsole.h"
#include "Support/AudioThreadProbe.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace qel::test {
namespace {

// A parameter of the definition only: its processes read its default.
std::string localParam(const char* name, const char* def) {
    std::string text = globalParam(name, def);
    text.replace(text.find(" is-global=\"true\""), 17, "");
    return text;
}

std::string gain(const char* name, const char* factor, const char* extra = R"(bypass-state-id="-1")") {
    return std::string("<audio:modGain name=\"") + name + "\" " + extra + ">" + localParam("gain", factor) +
           R"(<audio:param-alloc name="a0" param-name="gain" index="0"/></audio:modGain>)";
}

class CQuietSink : public CAudioProcessBase {
public:
    void process() override {
        processBlock();
        releaseOutputBuffers();
    }
};

class ProcessContainer : public TerminalTest {
protected:
    // Runs blocks of 64 samples through source -> container -> sink; returns y / x of the last block.
    double ratio(int blocks = 3) {
        for (int b = 0; b < blocks; ++b) {
            sink_->samples.clear();
            run({source_}, {container, sink_}, 64);
        }
        const auto& y = sink_->samples[0];
        if (y.size() != 64) return -1.0;
        const double x = source_->value(0, source_->position - 1);
        return y.back() / x;
    }
    CAudioProcess* make(const char* defName) {
        container = instantiate<CAudioProcess>(defName, "c");
        source_ = source({0}, 44100.0);
        sink_ = sink();
        source_->addInputLink(container, 0, 0);
        container->addInputLink(sink_, 0, 0);
        return container;
    }
    CAudioProcess* container = nullptr;
    CTestSource* source_ = nullptr;
    CTestSink* sink_ = nullptr;
};

TEST_F(ProcessContainer, AutoChainAndBypassedChildren) {
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="chain" is-auto-links="true">)" +
                       globalParam("bypass", "0", "0", "1") +
                       R"(<audio:process-bypass-state name="s" id="1" param="bypass" value="1"/>)" +
                       gain("A", "2") + gain("B", "3", R"(bypass-state-id="1")") + gain("C", "5") +
                       "</audio:process-def>"),
              "");
    make("chain");
    EXPECT_DOUBLE_EQ(ratio(), 30.0);
    const auto& run = container->getRunSequence();
    ASSERT_EQ(run.size(), 3);
    EXPECT_EQ(run[0], container->findEntry(CString("A"))->process.get());
    EXPECT_EQ(run[2], container->findEntry(CString("C"))->process.get());
    CAudioProcessBase* firstB = container->findEntry(CString("B"))->process.get();

    write("c.bypass", 0, 1.0);
    EXPECT_DOUBLE_EQ(ratio(), 10.0);
    EXPECT_EQ(container->findEntry(CString("B"))->process, nullptr);
    EXPECT_EQ(container->findEntry(CString("B"))->parked.get(), firstB) << "a bypassed child is kept";

    write("c.bypass", 0, 0.0);
    EXPECT_DOUBLE_EQ(ratio(), 30.0);
    EXPECT_EQ(container->findEntry(CString("B"))->process.get(), firstB) << "the same child comes back";
}

TEST_F(ProcessContainer, NodesUnfedChildrenAndIgnoredLinks) {
    // * -> A -> N(node) -> B -> *; N also feeds D's port 0 (explicit); E is fed only on port 1 and
    // dropped; links of another state and "*" -> "*" are ignored.
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="g">)" + gain("A", "2") +
                       R"(<audio:modNode name="N" bypass-state-id="-1"/>)" + gain("B", "3") + gain("E", "7") +
                       R"(<audio:process-link name="l1" src="*" dst="A"/>
                          <audio:process-link name="l2" src="A" dst="N"/>
                          <audio:process-link name="l3" src="N" dst="B"/>
                          <audio:process-link name="l4" src="B" dst="*"/>
                          <audio:process-link name="l5" src="A" dst="E/1"/>
                          <audio:process-link name="l6" src="E" dst="*"/>
                          <audio:process-link name="l7" src="*" dst="*"/>
                          <audio:process-link name="l8" src="*" dst="B" state-id="0"/>
                        </audio:process-def>)"),
              "");
    make("g");
    EXPECT_DOUBLE_EQ(ratio(), 6.0);
    EXPECT_EQ(container->findEntry(CString("N"))->process, nullptr);
    EXPECT_EQ(container->findEntry(CString("E"))->process, nullptr);
    EXPECT_EQ(container->getRunSequence().size(), 2);
}

TEST_F(ProcessContainer, DuplicateChildNames) {
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="one">)" + gain("A", "2") + "</audio:process-def>"), "");
    make("one");
    const auto* a = find<CAudioProcessDefBase>("audio.one.A");
    EXPECT_EQ(messages(container->addProcess(a, CString("A"))), "Duplicate audio process name 'A'.\n");
}

TEST_F(ProcessContainer, CyclesAreLeftOutAndTheirBuffersGoBack) {
    // A takes the input on port 0, B takes A on port 0, A takes B on port 1: neither can be placed.
    // D runs beside them; its bypass state only makes the container rebuild.
    ASSERT_EQ(
        loadDefs(
            R"(<audio:process-def name="cyc">)" + globalParam("bypass", "0", "0", "1") +
            R"(<audio:process-bypass-state name="s" id="1" param="bypass" value="1" is-inverted="true"/>)" +
            gain("A", "2") + gain("B", "3") + gain("D", "5", R"(bypass-state-id="-1")") +
            R"(<audio:process-link name="l1" src="*" dst="A"/>
                          <audio:process-link name="l2" src="A" dst="B"/>
                          <audio:process-link name="l3" src="B" dst="A/1"/>
                          <audio:process-link name="l4" src="B" dst="*"/>
                          <audio:process-link name="l5" src="*" dst="D"/>
                          <audio:process-link name="l6" src="D" dst="*"/>
                        </audio:process-def>)"),
        "");
    CConsoleCapture capture;
    make("cyc");
    ratio(2);
    const auto cycleLines = [&] {
        const auto lines = capture.lines();
        return std::count(lines.begin(), lines.end(), "process seq err // plugin.c");
    };
    EXPECT_EQ(cycleLines(), 1);
    EXPECT_EQ(container->getRunSequence().size(), 1);
    // Every rebuild logs the cycle again.
    write("c.bypass", 0, 1.0);
    ratio(1);
    EXPECT_EQ(cycleLines(), 2);
    // A and B still receive buffers every block: they go back, so the pool makes no more of them.
    container->removeInputLink(sink_, 0, 0);
    auto* quiet = own(new CQuietSink());
    container->addInputLink(quiet, 0, 0);
    run({source_}, {container, quiet}, 64);
#if QEL_AUDIO_BUFFER_CHECKS
    const int32_t before = poolSet.getPool(0)->madeCount;
#endif
    const bool probed = audioThreadProbeAvailable();
    std::unique_ptr<AudioThreadProbe> probe(probed ? new AudioThreadProbe() : nullptr);
    for (int b = 0; b < 1000; ++b) {
        source_->emit(64);
        container->process();
        quiet->process();
    }
    const ProbeCounts counts = probed ? probe->stop() : ProbeCounts{};
    EXPECT_EQ(counts.allocations, 0u);
#if QEL_AUDIO_BUFFER_CHECKS
    EXPECT_EQ(poolSet.getPool(0)->madeCount, before);
#endif
}

TEST_F(ProcessContainer, PortZeroCycleEndsAndFailingChildLeavesTheOthersRunning) {
    // P and Q feed each other on port 0 and never reach the input: the walk ends, both are dropped.
    // X is a multiband gain without its frequency parameter: it cannot be made, A and C run beside it.
    ASSERT_EQ(
        loadDefs(R"(<audio:process-def name="g">)" + gain("A", "2") + gain("C", "5") + gain("P", "3") +
                 gain("Q", "7") +
                 R"(<audio:modGain name="X" bypass-state-id="-1" is-multiband="true" multiband-count-param="n"
                           multiband-lp="audio.g.A"/>
                          <audio:process-link name="l1" src="*" dst="A"/>
                          <audio:process-link name="l2" src="A" dst="*"/>
                          <audio:process-link name="l3" src="*" dst="X"/>
                          <audio:process-link name="l4" src="X" dst="*"/>
                          <audio:process-link name="l5" src="*" dst="C"/>
                          <audio:process-link name="l6" src="C" dst="*"/>
                          <audio:process-link name="l7" src="P" dst="Q"/>
                          <audio:process-link name="l8" src="Q" dst="P"/>
                          <audio:process-link name="l9" src="P" dst="*"/>
                        </audio:process-def>)"),
        "");
    CConsoleCapture capture;
    make("g");
    EXPECT_DOUBLE_EQ(ratio(), 7.0);
    for (const char* name : {"X", "P", "Q"})
        EXPECT_EQ(container->findEntry(CString(name))->process, nullptr) << name;
    EXPECT_EQ(container->getRunSequence().size(), 2);
    EXPECT_THAT(capture.lines(),
                testing::Contains(testing::HasSubstr("No 'multiband-freq-param' attribute defined.")));
}

TEST_F(ProcessContainer, OutOfOrderChildrenRunOnlyThroughExplicitLinks) {
    // Auto chain A (x2) -> C (x5); B (x3) is out of order: without links it is never made, with
    // "*" -> B -> "*" it runs beside the chain.
    const std::string children =
        gain("A", "2") + gain("B", "3", R"(bypass-state-id="-1" is-outoforder="true")") + gain("C", "5");
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="plain" is-auto-links="true">)" + children +
                       R"(</audio:process-def><audio:process-def name="linked" is-auto-links="true">)" +
                       children +
                       R"(<audio:process-link name="l1" src="*" dst="B"/>
                          <audio:process-link name="l2" src="B" dst="*"/>
                        </audio:process-def>)"),
              "");
    make("plain");
    EXPECT_DOUBLE_EQ(ratio(), 10.0);
    EXPECT_EQ(container->findEntry(CString("B"))->process, nullptr);
    make("linked");
    EXPECT_DOUBLE_EQ(ratio(), 13.0);
    EXPECT_NE(container->findEntry(CString("B"))->process, nullptr);
}

TEST_F(ProcessContainer, NodeGivesABypassModuleItsDryInput) {
    // "*" -> A (x2) -> D/0 and "*" -> N (node) -> D/1: D outputs the dry input while enabled.
    const auto graph = [](const char* name, const char* enable) {
        return std::string(R"(<audio:process-def name=")") + name + R"(">)" + gain("A", "2") +
               R"(<audio:modNode name="N" bypass-state-id="-1"/>
                  <audio:modBypass name="D" bypass-state-id="-1">)" +
               localParam("enable", enable) +
               R"(<audio:param-alloc name="a0" param-name="enable" index="0"/></audio:modBypass>
                  <audio:process-link name="l1" src="*" dst="A"/>
                  <audio:process-link name="l2" src="*" dst="N"/>
                  <audio:process-link name="l3" src="A" dst="D"/>
                  <audio:process-link name="l4" src="N" dst="D/1"/>
                  <audio:process-link name="l5" src="D" dst="*"/>
                </audio:process-def>)";
    };
    ASSERT_EQ(loadDefs(graph("on", "1") + graph("off", "0")), "");
    for (const auto& [def, expected] : {std::pair{"on", 1.0}, std::pair{"off", 2.0}}) {
        SCOPED_TRACE(def);
        make(def);
        EXPECT_DOUBLE_EQ(ratio(), expected);
        EXPECT_EQ(container->findEntry(CString("N"))->process, nullptr);
        const TAudioPort* dry = container->findEntry(CString("D"))->process->findPort(1);
        ASSERT_NE(dry, nullptr);
        EXPECT_EQ(dry->channelCount, 1u);
    }
}

TEST_F(ProcessContainer, StackedContainerWithExplicitChain) {
    // "*" -> a -> b -> c -> "*" in a stacked container that is not auto-linked: one container copy per
    // group, each running the chain with its group's factors (group 0: 2, 3, 5; group 1: 3, 5, 7).
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="tape" bypass-state-id="-1" is-stacked="true">)" +
                       gain("a", "2;3") + gain("b", "3;5") + gain("c", "5;7") +
                       R"(<audio:process-link name="l1" src="*" dst="a"/>
                          <audio:process-link name="l2" src="a" dst="b"/>
                          <audio:process-link name="l3" src="b" dst="c"/>
                          <audio:process-link name="l4" src="c" dst="*"/>
                        </audio:process-def>)"),
              "");
    auto* stack = instantiate<CAudioProcessStack>("tape", "t");
    ASSERT_NE(stack, nullptr);
    auto* src = source({0}, 44100.0);
    TChannelFormatEntry f[2];
    f[0].key = 0;
    f[1].key = 1;
    f[1].group = 1;
    src->setFormat(f, 2, 44100.0);
    auto* out = sink();
    src->addInputLink(stack, 0, 0);
    stack->addInputLink(out, 0, 0);
    for (int b = 0; b < 3; ++b) {
        out->samples.clear();
        run({src}, {stack, out}, 64);
    }
    ASSERT_EQ(stack->getRunList().size(), 2);
    for (uint32_t g = 0; g < 2; ++g) {
        const auto* copy = dynamic_cast<const CAudioProcess*>(stack->getRunList()[int32_t(g)]);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->groupIndex, g);
        EXPECT_EQ(copy->getRunSequence().size(), 3);
    }
    ASSERT_EQ(out->samples[0].size(), 64u);
    ASSERT_EQ(out->samples[1].size(), 64u);
    EXPECT_DOUBLE_EQ(out->samples[0].back() / src->value(0, src->position - 1), 30.0);
    EXPECT_DOUBLE_EQ(out->samples[1].back() / src->value(1, src->position - 1), 105.0);
}

TEST_F(ProcessContainer, SteadyBlocksAllocateNothing) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="chain" is-auto-links="true">)" + gain("A", "2") +
                       gain("B", "3") + gain("C", "5") + "</audio:process-def>"),
              "");
    make("chain");
    ratio(4);
    // A sink that records nothing, so that only the graph can allocate.
    container->removeInputLink(sink_, 0, 0);
    auto* quiet = own(new CQuietSink());
    container->addInputLink(quiet, 0, 0);
    run({source_}, {container, quiet}, 64);
    AudioThreadProbe probe;
    for (int b = 0; b < 50; ++b) {
        source_->emit(64);
        container->process();
        quiet->process();
    }
    auto c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_EQ(c.pageCalls, 0u);
}

} // namespace
} // namespace qel::test
