// Process definitions and instantiation, terminal processes (module slots, cross-fades, format changes),
// node and output processes, and a small end-to-end graph.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamGraphDefs.h"
#include "Audio/CAudioProcess.h"
#include "Audio/Graph/TerminalTestSupport.h"
#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CConsole.h"
#include "Support/AudioThreadProbe.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

// A module for the frame's own behaviour: y = factor x; "extra" adds output latency; "drop" gives the
// whole-mode module one output fewer (another structure).
class CProbeModule : public CAudioModule {
public:
    // The indices match the param-alloc entries of the definitions below: 0 is the factor, 1 the
    // extra latency, 2 the drop switch. An index without an entry leaves its parameter unbound.
    void bindParams() override {
        CAudioModule::bindParams();
        bindModuleParam(0, &factorParam, &changed[0]);
        bindModuleParam(1, &extraParam, &changed[1]);
        bindModuleParam(2, &dropParam, &changed[2]);
    }
    void init() override { ++inits; }
    // Reads the parameters anew at each prepare. An unbound one yields the default given here, so
    // a probe without allocations passes its input on at factor 1.
    void prepare() override {
        if (fullPrepare) ++fullPrepares;
        factor = paramValue(factorParam, 1.0);
        const uint32_t extra = uint32_t(paramValue(extraParam, 0.0));
        // Needs at least two inputs, so one output is left in any case; a module that serves a
        // single channel is not affected.
        if (paramValue(dropParam, 0.0) >= 0.5 && inputCount > 1) outputCount = inputCount - 1;
        for (uint32_t k = 0; k < outputCount; ++k) {
            // The comparison has to come before the assignment. The flag tells the owner that its
            // consumers must see a new format, and it stays untouched when the latency is the
            // same.
            if (outputs[k].latency != latency + extra) owner->outputFormatDirty = 1;
            outputs[k].latency = latency + extra;
        }
    }
    void process() override {
        for (uint32_t k = 0; k < outputCount; ++k) {
            const double* x = inputBuffer(k);
            // The result goes into a fresh block, since the input may be shared with other
            // consumers. The block is handed over through the output's buffer.
            double* y = acquireBlock();
            for (uint32_t i = 0; i < blockLength; ++i) y[i] = factor * x[i];
            outputs[k].buffer = y;
        }
    }
    const CAudioParamStorage* factorParam = nullptr;
    const CAudioParamStorage* extraParam = nullptr;
    const CAudioParamStorage* dropParam = nullptr;
    uint8_t changed[3] = {};
    double factor = 1.0;
    // Let a test tell a recycled instance that was set up anew from one merely put back.
    int inits = 0, fullPrepares = 0;
};

// A sink that only takes its blocks (records nothing, so it allocates nothing).
class CQuietSink : public CAudioProcessBase {
public:
    // Releasing right after the block gives the input references back, so the pool does not run
    // dry over many blocks.
    void process() override {
        processBlock();
        releaseOutputBuffers();
    }
};

class CProbe : public CAudioProcessTerminal<CProbeModule> {};
class CProbeDef : public CAudioProcessDefBase {
public:
    // The caller takes ownership of the new process.
    CAudioProcessBase* createProcess() const override { return new CProbe(); }
    static CObject* create() { return new CProbeDef(); }
};

// Each definition serves particular cases: "probe" fades per channel, "whole" runs one module for
// the complete format, "short" has no allocations and no fade length, and "gain" allocates index 0
// twice to show which entry wins. In "whole" the latency index names a parameter that is not
// defined.
const std::string kDefs = R"(<test:probe name="probe" is-smooth-update="true" xfade-length="0.015">)" +
                          globalParam("factor", "1") + globalParam("extra", "0", "0", "1000") +
                          globalParam("drop", "0", "0", "1") +
                          R"(<audio:param-alloc name="a0" param-name="factor" index="0"/>
       <audio:param-alloc name="a1" param-name="extra" index="1"/>
       <audio:param-alloc name="a2" param-name="drop" index="2"/>
     </test:probe>
     <test:probe name="whole" is-terminal-whole="true" is-smooth-update="true">)" +
                          globalParam("factor", "1") + globalParam("drop", "0", "0", "1") +
                          R"(<audio:param-alloc name="a0" param-name="factor" index="0"/>
       <audio:param-alloc name="a2" param-name="drop" index="2"/>
       <audio:param-alloc name="a1" param-name="none" index="1"/>
     </test:probe>
     <test:probe name="short"/>
     <audio:modNode name="node" stack-index-shift="2" bypass-state-id="-1"/>
     <audio:modNode name="bare"/>
     <audio:modOutput name="out"/>
     <audio:modGain name="gain" is-smooth-update="true" xfade-length="0.015">)" +
                          globalParam("gain", "1") +
                          R"(<audio:param-alloc name="a0" param-name="gain" index="0"/>
       <audio:param-alloc name="old" param-name="gain" index="0"/>
     </audio:modGain>
     <audio:modBypass name="bypass" is-smooth-update="true" xfade-length="0.015">)" +
                          globalParam("enable", "0", "0", "1") +
                          R"(<audio:param-alloc name="a0" param-name="enable" index="0"/>
     </audio:modBypass>
     <audio:modLatencyUniformer name="lu" latencies="768000=584"/>
     <audio:process-def name="main" is-auto-links="true">
       <audio:param-remap name="remap" orig="enable" new="^bypass-enable"/>
       <audio:modNode name="child"/>
     </audio:process-def>
     <audio:modNode name="remapper"><audio:param-remap name="remap" orig="enable" new="^bypass-enable"/></audio:modNode>)";

class Terminal : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // A fixture object is made per test but the creator table is registered once per run,
        // hence the static flag and the static table. The definitions are loaded for each test.
        static bool registered = false;
        if (!registered) {
            registered = true;
            static const CCreatorEntry table[] = {{"test:probe", CProbeDef::create, CObject::initClassInfo},
                                                  {"", nullptr, nullptr}};
            ASSERT_EQ(errorText(registerCreatorTable(table)), "");
        }
        ASSERT_EQ(loadDefs(kDefs), "");
    }
};

// The shipped document loads with the graph's creators; every process definition names its bypass
// state (-1: none, since an absent id reads 0, a valid id), and the output gain, group solo and bypass
// switch through the cross-fade (the group solo leaves the chain while no group is soloed).
using ProductDefinitions = TerminalTest;

TEST_F(ProductDefinitions, LoadWithBypassStatesAndSmoothing) {
    ASSERT_EQ(loadProduct(), "");
    std::vector<std::string> withoutId;
    // Walks the document tree with an explicit stack; the order of the visits does not matter to
    // the checks.
    std::vector<CObject*> todo{shared};
    int definitions = 0;
    while (!todo.empty()) {
        CObject* o = todo.back();
        todo.pop_back();
        for (CObject* c : o->children) todo.push_back(c);
        const std::string tag = o->tag.toStdString();
        // rfind with position 0 is a prefix test: it keeps container definitions and tags that
        // begin with "audio:mod".
        if (tag != kTagProcessDef && tag.rfind("audio:mod", 0) != 0) continue;
        ++definitions;
        // The attribute's text is examined, not the parsed number, because a missing id and a
        // written 0 give the same number.
        if (o->getAttrString(kAttrBypassStateId).isEmpty())
            withoutId.push_back(o->getFullName().toStdString());
    }
    // Without this the list of missing ids would also be empty if the walk had found no
    // definition.
    EXPECT_GT(definitions, 0);
    EXPECT_THAT(withoutId, testing::IsEmpty());
    const std::pair<const char*, int32_t> smoothed[] = {{"audio.modMain.modOutGain", -1},
                                                        {"audio.modMain.modGroupSolo", 35},
                                                        {"audio.modMain.modBypass", -1}};
    for (auto [path, stateId] : smoothed) {
        SCOPED_TRACE(path);
        auto* def = find<CAudioProcessDefBase>(path);
        ASSERT_NE(def, nullptr);
        EXPECT_TRUE(def->isSmoothUpdate);
        EXPECT_EQ(def->bypassStateId, stateId);
    }
}

TEST_F(Terminal, NamesResolveAgainstTheProcess) {
    // Each leading ^ removes one component from the end of the base and the rest is appended:
    // "^oversampling" on "p.m.modUpsampler" leaves "p.m" and gives "p.m.oversampling". More carets
    // than components end in an empty name, a leading slash ignores the base, and a dot after the
    // caret is not doubled.
    const struct {
        const char* name;
        const char* base;
        const char* expected;
    } cases[] = {
        {"^oversampling", "p.m.modUpsampler", "p.m.oversampling"},
        {"mode", "p.m.modUpsampler", "p.m.modUpsampler.mode"},
        {"^^x", "a.b.c", "a.x"},
        {"^", "a.b", "a"},
        {"^^^", "a.b", ""},
        {"/x", "a.b", "x"},
        {"^.y", "a.b", "a.y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(CAudioProcessDefBase::resolveName(CString(c.name), CString(c.base)).cStr()),
                  c.expected);
    }
}

TEST_F(Terminal, DefinitionsReadTheirAttributesAndChildren) {
    auto* node = find<CAudioProcessDefBase>("audio.node");
    auto* bare = find<CAudioProcessDefBase>("audio.bare");
    EXPECT_EQ(node->bypassStateId, -1);
    EXPECT_EQ(bare->bypassStateId, 0); // absent: a valid id
    // The definition's shift of 2 is added to the element index 1; "bare" has no shift and keeps
    // 1.
    EXPECT_EQ(instantiate("node", "node", 0, 1)->elementIndex, 3u);
    EXPECT_EQ(instantiate("bare", "bare", 0, 1)->elementIndex, 1u);
    // The later allocation of an index wins.
    auto* gain = find<CAudioProcessDefBase>("audio.gain");
    ASSERT_NE(gain->allocations.find(0), nullptr);
    EXPECT_EQ(gain->allocations.find(0)->value->getShortName(), CString("old"));
    auto* main = find<CAudioProcessDef>("audio.main");
    EXPECT_TRUE(main->isAutoLinks);
    ASSERT_EQ(main->childDefs.size(), 1);
    EXPECT_EQ(main->remaps.size(), 1);
    // A negative shift fails the document.
    TearDown();
    // Starts over with a fresh environment, so the failing document is not loaded on top of the
    // one from the first SetUp. The creators stay registered through the static flag.
    SetUp();
    EXPECT_THAT(loadDefs(R"(<audio:modNode name="n" stack-index-shift="-1"/>)"),
                testing::HasSubstr("Invalid stack index shift value '-1' specified."));
}

TEST_F(Terminal, InstantiationBindsRegistersAndFailsCleanly) {
    // A container definition replaces what the out-slot held by a container process.
    auto* def = find<CAudioProcessDefBase>("audio.main");
    CString name("plugin.main");
    // The slot already holds a process of another type, so the cast below shows that it was really
    // replaced.
    std::unique_ptr<CAudioProcessBase> slot(new CModNode());
    EXPECT_EQ(errorText(def->instantiate(slot, name, &processEnv, 0, 0, processEnv.pool, false, false)), "");
    EXPECT_NE(dynamic_cast<CAudioProcess*>(slot.get()), nullptr);

    // A remap registered by two processes lives until both go.
    instantiate("remapper", "x");
    instantiate("remapper", "x");
    const CString remapped("plugin.x.enable");
    EXPECT_EQ(collector->remapUses(remapped), 2u);
    // Dropping the last entry destroys that process, which gives up its use of the remap.
    graph.pop_back();
    EXPECT_EQ(collector->remapUses(remapped), 1u);
    graph.pop_back();
    EXPECT_EQ(collector->remapUses(remapped), 0u);

    // An index without allocation binds nothing; one process's parameter table follows the indices.
    auto* probe = instantiate<CProbe>("probe", "x");
    const CAudioParamStorage* storage = &emptyParamStorage();
    // An arbitrary marker: index 9 has no allocation, so both the pointer and this value must come
    // back unchanged.
    uint32_t mask = 77;
    probe->bindParamByIndex(9, &storage, &mask);
    EXPECT_EQ(storage, &emptyParamStorage());
    EXPECT_EQ(mask, 77u);
    // The highest allocated index is 2, so the table has three entries, 0 to 2.
    EXPECT_EQ(probe->maxParamIndex, 2);
    ASSERT_EQ(probe->params.size(), 3);
    EXPECT_NE(probe->params[0].storage, nullptr);
}

TEST_F(Terminal, FadeLengthFollowsRateAndAttribute) {
    auto* src = source({0}, 48000.0);
    auto* probe = instantiate<CProbe>("probe", "x");
    auto* bare = instantiate<CProbe>("short", "y");
    src->addInputLink(probe, 0, 0);
    src->addInputLink(bare, 0, 0);
    run({src}, {probe, bare}, 64);
    // 0.015 s at 48000 Hz is 720 samples; the definition without the attribute gets 5 at this
    // rate.
    EXPECT_EQ(probe->fadeSamples, 720);
    EXPECT_EQ(bare->fadeSamples, 5);
    // The capture starts after the processes were made, so it holds nothing from their setup and
    // only the direct call below can add a line.
    CConsoleCapture capture;
    // "short" allocates nothing: every index the module binds is reported with the process's name.
    EXPECT_THAT(capture.lines(), testing::IsEmpty());
    CAudioModule* m = bare->slots[0]->module;
    const CAudioParamStorage* out = nullptr;
    // A failed registration leaves the pointer as it was and reports the index with the full
    // process name.
    CAudioModule::regModuleParam(bare, 7, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_THAT(capture.lines(), testing::ElementsAre("regModuleParam error 7 // plugin.y"));
    (void)m;
}

// DC of 1 through a smoothed factor change 1 -> 0 follows 0.5 + 0.5 cos(pi k / N).
TEST_F(Terminal, SmoothedChangeCrossFadesAlongARaisedCosine) {
    auto* src = source({0}, 48000.0);
    src->value = [](int32_t, int64_t) { return 1.0; };
    auto* probe = instantiate<CProbe>("probe", "x");
    auto* out = sink();
    src->addInputLink(probe, 0, 0);
    probe->addInputLink(out, 0, 0);
    run({src}, {probe, out}, 256);
    // Remembered to show later that the slot holds another instance after the change.
    CAudioModule* first = probe->slots[0]->module;
    write("x.factor", 0, 0.0);
    // Cleared after the write, so that y[0] is the first sample of the fade.
    out->samples.clear();
    // Five blocks are 1280 samples: the fade of 720 and a stretch of the settled value behind it.
    for (int b = 0; b < 5; ++b) run({src}, {probe, out}, 256);
    const std::vector<double>& y = out->samples[0];
    const int n = 720;
    // Both ends are included: k = 0 gives the old value 1, k = 360 gives 0.5 and k = 720 the new
    // value 0.
    for (int k = 0; k <= n; ++k) ASSERT_NEAR(y[size_t(k)], 0.5 + 0.5 * std::cos(M_PI * k / n), 1e-12) << k;
    for (size_t k = n; k < y.size(); ++k) ASSERT_NEAR(y[k], 0.0, 1e-12);
    EXPECT_TRUE(probe->fadingSlots.isEmpty());
    EXPECT_NE(probe->slots[0]->module, first);
    // The old instance is retired and comes back (with init and a full prepare) for the next change.
    ASSERT_EQ(probe->retiredModules.size(), 1);
    auto* recycled = static_cast<CProbeModule*>(probe->retiredModules[0]);
    // Taken before the next change, so that exactly one more init and one more full prepare can be
    // asserted.
    const int inits = recycled->inits, prepares = recycled->fullPrepares;
    write("x.factor", 0, 1.0);
    run({src}, {probe, out}, 256);
    EXPECT_EQ(probe->slots[0]->module, recycled);
    EXPECT_EQ(recycled->inits, inits + 1);
    EXPECT_EQ(recycled->fullPrepares, prepares + 1);
}

TEST_F(Terminal, ExtraLatencyIsHeldThenFaded) {
    auto* src = source({0}, 48000.0);
    auto* probe = instantiate<CProbe>("probe", "x");
    auto* out = sink();
    src->addInputLink(probe, 0, 0);
    probe->addInputLink(out, 0, 0);
    run({src}, {probe, out}, 128);
    write("x.extra", 0, 64.0);
    write("x.factor", 0, 2.0);
    // The position of the next sample to be emitted, which lines up y[0] with the source.
    const int64_t start = src->position;
    out->samples.clear();
    run({src}, {probe, out}, 128);
    ASSERT_EQ(probe->fadingSlots.size(), 1);
    ASSERT_NE(probe->activeTimers, nullptr);
    // The new path needs 64 samples before its output is valid, then the fade takes 720, together
    // 784. The full time is still there after this block, so the countdown begins with the next
    // one.
    EXPECT_NEAR(probe->activeTimers->remaining * 48000.0, 64 + 720, 1e-6);
    EXPECT_EQ(out->prepares, 2); // the consumer sees the new latency
    const std::vector<double>& y = out->samples[0];
    // During the hold the output is exactly the old instance's, at factor 1.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(y[size_t(i)], src->value(0, start + i)) << i;
    // The fade's first sample still has the full weight on the old path.
    EXPECT_NEAR(y[64], src->value(0, start + 64), 1e-12);
    // 36 samples into the fade the new path weighs 0.5 - 0.5 cos(pi * 36 / 720), about 0.006,
    // which is enough to show at factor 2.
    EXPECT_GT(std::fabs(y[100] - src->value(0, start + 100)), 1e-6);
}

TEST_F(Terminal, ChangeDuringAFadeGivesOneMoreFade) {
    auto* src = source({0}, 48000.0);
    src->value = [](int32_t, int64_t) { return 1.0; };
    auto* probe = instantiate<CProbe>("probe", "x");
    auto* out = sink();
    src->addInputLink(probe, 0, 0);
    probe->addInputLink(out, 0, 0);
    run({src}, {probe, out}, 256);
    write("x.factor", 0, 0.0);
    run({src}, {probe, out}, 256);
    write("x.factor", 0, 2.0); // during the fade
    run({src}, {probe, out}, 256);
    // The change is only noted while the fade runs; the slot takes it up once the current fade is
    // over.
    EXPECT_EQ(probe->slots[0]->restartPending, 1);
    out->samples.clear();
    // 512 of the 720 samples are done, so 208 remain, then the second fade needs 720; twelve
    // blocks of 256 cover both.
    for (int b = 0; b < 12; ++b) run({src}, {probe, out}, 256);
    const std::vector<double>& y = out->samples[0];
    EXPECT_NEAR(y.back(), 2.0, 1e-12);
    // The second fade starts from 0 (the first fade's target) after the first one has ended.
    EXPECT_TRUE(std::any_of(y.begin(), y.end(), [](double v) { return std::fabs(v) < 1e-12; }));
    EXPECT_TRUE(probe->fadingSlots.isEmpty());
}

TEST_F(Terminal, FormatChangesRebuildSlotsAndAnotherStructureSwitchesAtOnce) {
    auto* src = source({0, 1}, 48000.0);
    auto* probe = instantiate<CProbe>("probe", "x");
    auto* out = sink();
    src->addInputLink(probe, 0, 0);
    probe->addInputLink(out, 0, 0);
    run({src}, {probe, out}, 64);
    // One slot per channel, in contrast to the whole mode further down.
    ASSERT_EQ(probe->slots.size(), 2);
    CAudioModule* left = probe->slots[0]->module;
    CAudioModule* right = probe->slots[1]->module;
    // A terminal that fades keeps a spare instance per slot, made with the format.
    EXPECT_EQ(probe->retiredModules.size(), 2);
    src->configure({0}, 48000.0);
    run({src}, {probe, out}, 64);
    ASSERT_EQ(probe->slots.size(), 1);
    // The remaining channel keeps its instance, so its state is not lost when another channel
    // goes.
    EXPECT_EQ(probe->slots[0]->module, left);
    // The channel that went retires its module beside the spares (enough for the one slot left).
    EXPECT_EQ(probe->retiredModules.size(), 3);
    // Index 2 is behind the two spares, so a retired module is appended at the end.
    EXPECT_EQ(probe->retiredModules.indexOf(right), 2);
    EXPECT_EQ(out->port0->channelCount, 1u);

    // Whole mode: a smoothed change that drops an output is taken at once and consumers see it.
    auto* src2 = source({0, 1}, 48000.0);
    auto* whole = instantiate<CProbe>("whole", "w");
    auto* out2 = sink();
    src2->addInputLink(whole, 0, 0);
    whole->addInputLink(out2, 0, 0);
    run({src2}, {whole, out2}, 64);
    EXPECT_EQ(out2->port0->channelCount, 2u);
    write("w.drop", 0, 1.0);
    run({src2}, {whole, out2}, 64);
    // One output cannot be faded against two, so the new instance takes over without a fading
    // slot.
    EXPECT_TRUE(whole->fadingSlots.isEmpty());
    EXPECT_EQ(whole->slots[0]->module->outputCount, 1u);
    run({src2}, {whole, out2}, 64);
    EXPECT_EQ(out2->port0->channelCount, 1u);
}

TEST_F(Terminal, NodeHandsBuffersOnByReferenceAndOutputReportsLatency) {
    auto* src = source({0}, 48000.0, 10);
    auto* node = instantiate<CModNode>("bare", "node");
    std::vector<CTestSink*> sinks{sink(), sink(), sink()};
    src->addInputLink(node, 0, 0);
    for (CTestSink* s : sinks) node->addInputLink(s, 0, 0);
    std::vector<double*> seen;
    for (CTestSink* s : sinks)
        s->hook = [&seen](CTestSink* me) {
            // The address is noted while the sink processes, since the buffer is released
            // afterwards.
            seen.push_back(me->port0->channelInputs[0]->buffer);
            EXPECT_EQ(me->port0->channels[0].latency, 10u);
        };
    uint32_t countAfterNode = 0;
    // Stepped by hand instead of through run(), because the count has to be read between the node
    // and its sinks.
    src->emit(64);
    node->process();
    countAfterNode = pooledBlockRefCount(src->sent[0]);
    for (CTestSink* s : sinks) s->process();
    // One reference per sink; the node has given up its own once it has handed the block on.
    EXPECT_EQ(countAfterNode, 3u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], src->sent[0]);
    EXPECT_EQ(seen[1], src->sent[0]);
    EXPECT_EQ(seen[2], src->sent[0]);

    auto* out = instantiate<CModOutput>("out", "out");
    auto* src2 = source({0}, 48000.0, 33);
    src2->addInputLink(out, 0, 0);
    run({src2}, {out}, 64);
    out->releaseOutputBuffers(); // the plug-in core's step after reading the output
    EXPECT_EQ(env->latency, 33u);
    // A marker value: if the output process wrote the latency in each block, the 5 would be
    // replaced by 33.
    env->latency = 5;
    run({src2}, {out}, 64);
    out->releaseOutputBuffers(); // the plug-in core's step after reading the output
    EXPECT_EQ(env->latency, 5u); // unchanged format: not written again
    src2->configure({0}, 48000.0, 40);
    run({src2}, {out}, 64);
    out->releaseOutputBuffers(); // the plug-in core's step after reading the output
    EXPECT_EQ(env->latency, 40u);
}

// node -> gain -> bypass (dry from the node on port 1) -> uniformer -> output.
TEST_F(Terminal, EndToEndLatencyAndBypassFade) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " Hz");
        // Destroys the processes of the previous rate before the new ones are made; the parameters
        // live on in the collector.
        graph.clear();
        auto* src = source({0}, rate);
        // A single impulse, so that the delay can be read off as the distance of the peak.
        src->value = [](int32_t, int64_t i) { return i == 1000 ? 1.0 : 0.0; };
        auto* node = instantiate("bare", "node");
        auto* gain = instantiate<CModGain>("gain", "gain");
        auto* bypass = instantiate<CModBypass>("bypass", "bypass");
        auto* lu = instantiate<CModLatencyUniformer>("lu", "lu");
        auto* out = instantiate<CModOutput>("out", "out");
        auto* tap = sink();
        src->addInputLink(node, 0, 0);
        node->addInputLink(gain, 0, 0);
        // The bypass gets the dry signal on port 1 straight from the node and the processed one on
        // port 0 from the gain.
        node->addInputLink(bypass, 1, 0);
        gain->addInputLink(bypass, 0, 0);
        bypass->addInputLink(lu, 0, 0);
        lu->addInputLink(out, 0, 0);
        lu->addInputLink(tap, 0, 0);
        // Producers come before their consumers, as run() needs them; the tap is last and hears
        // the same as the output.
        const std::vector<CAudioProcessBase*> order{node, gain, bypass, lu, out, tap};
        for (int b = 0; b < 8; ++b) run({src}, order, 512);
        // The reported latency and the measured shift of the impulse must agree, and both stay at
        // 584 samples at the three rates.
        EXPECT_EQ(env->latency, 584u);
        const std::vector<double>& y = tap->samples[0];
        const auto peak = std::max_element(y.begin(), y.end()) - y.begin();
        EXPECT_EQ(peak - 1000, 584);

        // Bypass on: from the gain's 0.5 to the dry 1.0 within N samples.
        write("gain.gain", 0, 0.5);
        src->value = [](int32_t, int64_t) { return 1.0; };
        // Lets the gain's own fade to 0.5 finish and fill the uniformer's delay before the
        // recording is cleared.
        for (int b = 0; b < 8; ++b) run({src}, order, 512);
        tap->samples.clear();
        write("bypass.enable", 0, 1.0);
        // The fade length rounded to whole samples: 662 at 44100 Hz, 720 at 48000 Hz and 1440 at
        // 96000 Hz.
        const int n = int(std::floor(rate * 0.015 + 0.5));
        for (int b = 0; b < 8; ++b) run({src}, order, 512);
        const std::vector<double>& z = tap->samples[0];
        // The uniformer delays by 584: the fade shows up there.
        EXPECT_NEAR(z[584], 0.5, 1e-12);
        EXPECT_NEAR(z[size_t(584 + n)], 1.0, 1e-12);
        // Half way through the fade both sides weigh the same: 0.5 * 0.5 + 0.5 * 1.0 = 0.75.
        EXPECT_NEAR(z[size_t(584 + n / 2)], 0.75, 1e-3);
        // The values would otherwise carry over to the next rate, whose impulse has to pass with
        // the bypass off and a gain of 1.
        write("bypass.enable", 0, 0.0);
        write("gain.gain", 0, 1.0);
    }
}

TEST_F(Terminal, SteadyBlocksAndSmoothedChangesNeitherAllocateNorLock) {
    auto* src = source({0, 1}, 48000.0);
    auto* gain = instantiate<CModGain>("gain", "gain");
    // The recording sink would let its sample vectors grow and so allocate inside the probe.
    auto* out = own(new CQuietSink());
    src->addInputLink(gain, 0, 0);
    gain->addInputLink(out, 0, 0);
    auto block = [&] { // no containers made here: they would allocate
        src->emit(256);
        gain->process();
        out->process();
    };
    // Warm-up: every slot has had a spare instance and every list its room.
    for (double g : {0.5, 0.25, 0.5}) {
        write("gain.gain", 0, g);
        // Six blocks are 1536 samples, more than the fade of 720, so each change is finished
        // before the next one is written.
        for (int b = 0; b < 6; ++b) block();
    }
    // Looked up ahead of the measurement, since building the name is not part of what is measured.
    CAudioParam* param = collector->findParam(CString("plugin.gain.gain"));
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    // The warm-up ended at 0.5, so 0.3, 0.4 and 0.5 each differ from the value before and start a
    // real fade.
    double g = 0.3;
    for (int round = 0; round < 3; ++round) {
        param->setValue(0, g, nullptr, nullptr); // the writer's side, outside the probe
        g += 0.1;
        AudioThreadProbe probe;
        // Inside the probe on purpose: taking over a changed parameter is work of the audio side
        // and falls under the same rule as the blocks.
        collector->processUpdates();
        for (int b = 0; b < 6; ++b) block();
        // Stopped before the checks, so that whatever the test framework does is not counted.
        auto c = probe.stop();
        EXPECT_EQ(c.allocations, 0u);
        EXPECT_EQ(c.blockingLocks, 0u);
        EXPECT_EQ(c.pageCalls, 0u);
    }
}

} // namespace
} // namespace qel::test
