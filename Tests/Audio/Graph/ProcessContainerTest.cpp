// The container process: the automatic chain, bypassed children destroyed and made afresh, explicit
// links through nodes, unfed children, cycles left out of the run with their buffers given back, and
// steady blocks that allocate nothing.
#include "Audio/CAudioProcess.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Core/CConsole.h"
#include "Support/AudioThreadProbe.h"

#include <gmock/gmock.h>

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

    write("c.bypass", 0, 0.0);
    EXPECT_DOUBLE_EQ(ratio(), 30.0);
    EXPECT_NE(container->findEntry(CString("B"))->process, nullptr);
    (void)firstB; // a fresh B may reuse the address; its state is new either way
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
    ASSERT_EQ(loadDefs(R"(<audio:process-def name="cyc">)" + globalParam("bypass", "0", "0", "1") +
                       gain("A", "2") + gain("B", "3") + gain("D", "5") +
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
    EXPECT_THAT(capture.lines(), testing::Contains("process seq err // plugin.c"));
    EXPECT_EQ(container->getRunSequence().size(), 1);
#if QEL_AUDIO_BUFFER_CHECKS
    const int32_t before = poolSet.getPool(0)->madeCount;
#endif
    for (int b = 0; b < 1000; ++b) run({source_}, {container, sink_}, 64);
#if QEL_AUDIO_BUFFER_CHECKS
    EXPECT_EQ(poolSet.getPool(0)->madeCount, before);
#endif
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
}

} // namespace
} // namespace qel::test
