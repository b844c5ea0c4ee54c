// The audio thread's steady state: after warm-up, blocks with mixing, latency alignment and pass-through,
// and a parameter change that only prepares, allocate nothing from the system heap and wait on no lock.
#include "Audio/CAudioParamDef.h"
#include "BindingTestSupport.h"
#include "GraphTestSupport.h"
#include "Support/AudioThreadProbe.h"

namespace qel::test {
namespace {

constexpr const char* kDocument = R"(<document><core:object name="audio">
  <core:object name="paramcvt"><audio:cvt-real name="real" decimals="2"/></core:object>
  <test:process-def name="mod">
    <audio:param name="gain" element-size="1" is-global="true" converter="shared::audio.paramcvt.real" min-values="0" max-values="1" def-values="0.5"/>
    <audio:param-alloc name="a0" param-name="gain" index="0"/>
  </test:process-def>
</core:object></document>)";

// A gain whose factor is a bound parameter, read in prepare.
class CBoundGain : public CTestGain {
public:
    void prepare() override {
        CTestGain::prepare();
        if (value->hasFormat && value->getGroupCount() > 0) gain = value->getValues(0)[0];
    }
    const CAudioParamStorage* value = nullptr;
    uint32_t mask = 0;
};

class AudioThread : public BindingTest {};

TEST_F(AudioThread, SteadyBlocksAndParameterPreparesNeitherAllocateNorLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    ASSERT_EQ(load(kDocument), "");
    auto* def = find<CAudioProcessDefBase>("audio.mod");
    CAudioParam* live = collector->findParam(CString("plugin.mod.gain"));
    live->setInfo(&dynamic_cast<const CAudioParamDef*>(def->findDescendant(CString("gain")))->info, nullptr,
                  TValueCapture{nullptr, nullptr, 1});

    // early (latency 0) and late (latency 720) -> container (mixes and aligns, passes on) -> gain -> sink
    std::vector<std::unique_ptr<CAudioProcessBase>> graph;
    auto make = [&](CAudioProcessBase* p) {
        p->environment = &processEnv;
        p->poolSet = &poolSet;
        p->pool = processEnv.pool;
        graph.emplace_back(p);
        return p;
    };
    auto* early = static_cast<CTestSource*>(make(new CTestSource()));
    auto* late = static_cast<CTestSource*>(make(new CTestSource()));
    auto* container = static_cast<CTestContainer*>(make(new CTestContainer()));
    auto* gain = static_cast<CBoundGain*>(make(new CBoundGain()));
    auto* sink = static_cast<CTestSink*>(make(new CTestSink()));
    CString gainName("plugin.mod");
    gain->fullName = &gainName;
    gain->definition = def;
    gain->bindParamByIndex(0, &gain->value, &gain->mask);
    early->configure({0, 1}, 48000.0, 0);
    late->configure({0, 1}, 48000.0, 720);
    early->addInputLink(container, 0, 0);
    late->addInputLink(container, 0, 0);
    container->addInputLink(gain, 0, 0);
    gain->addInputLink(sink, 0, 0);
    sink->hook = [](CTestSink* s) {
        for (auto& entry : s->samples) entry.second.clear(); // keeps the storage: no allocation
    };
    auto block = [&] {
        early->emit(512);
        late->emit(512);
        container->process();
        gain->process();
        sink->process();
    };
    for (int i = 0; i < 20; ++i) block();
    ASSERT_EQ(container->alignDelays.size(), 2);
    ASSERT_NE(container->mixedChannels, nullptr);

    {
        AudioThreadProbe probe;
        for (int i = 0; i < 1000; ++i) block();
        const ProbeCounts counts = probe.stop();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
    }

    // A change written on the control side reaches the audio side as one prepare.
    live->setValue(0, 0.25, nullptr, nullptr);
    const int prepares = gain->prepares;
    {
        AudioThreadProbe probe;
        collector->processUpdates();
        block();
        const ProbeCounts counts = probe.stop();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
    }
    EXPECT_EQ(gain->prepares, prepares + 1);
    EXPECT_EQ(gain->gain, 0.25);
    graph.clear();
}

} // namespace
} // namespace qel::test
