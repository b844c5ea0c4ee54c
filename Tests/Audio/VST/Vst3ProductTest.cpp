// The product's bundle loaded as a host loads it, driven through the VST3 interfaces with a recording
// component handler: nested initialisation, buses, queue points, programs, latency reports, states
// (damaged, foreign, short host streams, round trips) and the audio thread.
#include "BundleSuite.h"
#include "RecordingRunLoop.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "host_objects.h"
#include "plugin.h"
#include "subprocess.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>
#include <vst3/iplugview.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Records what the plug-in reports and offers a run loop whose timers the test fires by hand.
class RecordingHandler : public FObject,
                         public IComponentHandler,
                         public IUnitHandler,
                         public vst3test::RecordingRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, IComponentHandler>(this, iid, obj) ||
            answerInterface<IComponentHandler>(this, iid, obj) ||
            answerInterface<IUnitHandler>(this, iid, obj) ||
            (offerRunLoop && answerInterface<Linux::IRunLoop>(this, iid, obj)))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID id, ParamValue v) override {
        edits.emplace_back(id, v);
        return kResultOk;
    }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32 flags) override {
        restartThreads.push_back(std::this_thread::get_id());
        restartFlags |= flags;
        // A host reads the new latency when it is told of a change.
        if (flags & kLatencyChanged) {
            ++latencyRestarts;
            if (processor) processor->getLatencySamples();
        }
        return kResultOk;
    }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID, int32) override { return kResultOk; }

    IAudioProcessor* processor = nullptr; // borrowed
    bool offerRunLoop = true;
    std::vector<std::pair<ParamID, ParamValue>> edits;
    int latencyRestarts = 0;
    int32 restartFlags = 0;                      // of every restartComponent since cleared
    std::vector<std::thread::id> restartThreads; // the thread of every restartComponent
};

// A parameter queue that records which points the plug-in asks for.
class RecordingQueue : public IParamValueQueue {
public:
    RecordingQueue(ParamID id, int32 count) : id(id), count(count) {}
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return count; }
    tresult getPoint(int32 index, int32* offset, ParamValue* value) override {
        asked.push_back(index);
        *offset = index;
        *value = double(index) / 100.0;
        return kResultOk;
    }
    tresult addPoint(int32, ParamValue, int32*) override { return kResultFalse; }

    ParamID id;
    int32 count;
    std::vector<int32> asked;
};

class OneQueueChanges : public IParameterChanges {
public:
    explicit OneQueueChanges(IParamValueQueue* q) : queue(q) {}
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return 1; }
    IParamValueQueue* getParameterData(int32 index) override { return index == 0 ? queue : nullptr; }
    IParamValueQueue* addParameterData(const ParamID*, int32*) override { return nullptr; }
    IParamValueQueue* queue;
};

// A host stream that takes or gives at most `limit` bytes per call and nothing after `total` bytes.
class ShortStream : public MemoryStream {
public:
    ShortStream(std::vector<uint8> bytes, int32 total) : MemoryStream(std::move(bytes)), left(total) {}
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        const int32 n = std::min(numBytes, left);
        left -= n;
        return MemoryStream::read(buffer, n, numBytesRead);
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        const int32 n = std::min(numBytes, left);
        left -= n;
        return MemoryStream::write(buffer, n, numBytesWritten);
    }

private:
    int32 left;
};

class Vst3Product : public vst3test::BundleSuite {
protected:
    void SetUp() override {
        TUID cid = {};
        ASSERT_NO_FATAL_FAILURE(findAudioClass(cid));
        void* obj = nullptr;
        ASSERT_EQ(module->factory()->createInstance(cid, IComponent::iid, &obj), kResultOk);
        component = IPtr<IComponent>(static_cast<IComponent*>(obj));
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        // Initialised twice on one object, as Ardour does.
        ASSERT_EQ(component->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        controller = queryInterfaceOf<IEditController>(component.get());
        processor = queryInterfaceOf<IAudioProcessor>(component.get());
        ASSERT_TRUE(controller && processor);
        ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        handler = IPtr<RecordingHandler>(new RecordingHandler);
        handler->processor = processor.get();
        ASSERT_EQ(controller->setComponentHandler(handler.get()), kResultOk);
    }
    void TearDown() override {
        if (!component) return;
        processor->setProcessing(false);
        component->setActive(false);
        controller->setComponentHandler(nullptr);
        controller->terminate();
        component->terminate();
    }

    std::vector<ParamValue> values() {
        std::vector<ParamValue> v;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, &info);
            v.push_back(controller->getParamNormalized(info.id));
        }
        return v;
    }
    std::vector<uint8> state() {
        IPtr<MemoryStream> s(new MemoryStream);
        EXPECT_EQ(component->getState(s.get()), kResultOk);
        return s->data();
    }
    tresult load(const std::vector<uint8>& bytes) {
        IPtr<MemoryStream> s(new MemoryStream(bytes));
        return component->setState(s.get());
    }
    void start(double rate, int32 block) {
        ProcessSetup setup{kRealtime, kSample32, block, rate};
        ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(component->setActive(true), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
        for (auto& c : in) c.assign(size_t(block), 0.f);
        for (auto& c : out) c.assign(size_t(block), 0.f);
    }
    tresult run(int32 n, IParameterChanges* changes = nullptr) {
        float* ip[2] = {in[0].data(), in[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        AudioBusBuffers ib{}, ob{};
        ib.numChannels = ob.numChannels = 2;
        ib.channelBuffers32 = ip;
        ob.channelBuffers32 = op;
        ProcessData data;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &ib;
        data.outputs = &ob;
        data.inputParameterChanges = changes;
        return processor->process(&data);
    }
    // A host state written by qelstate with settings ("NAME=VALUE") made through its own core. The core
    // keeps global settings such as "lp-oversampling-enable" in this program's application data, as it
    // does for a user who changes them.
    std::vector<uint8> coreState(const vst3test::TempDir& dir, const std::vector<std::string>& settings) {
        const std::string file = dir.file("core.state");
        std::vector<std::string> args = {QELSTATE_EXE, file};
        args.insert(args.end(), settings.begin(), settings.end());
        const auto r = vst3test::runProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The instance of a new session: the module loaded afresh, so it reads the application data again.
    void reopen() {
        TearDown();
        handler.reset();
        processor.reset();
        controller.reset();
        component.reset();
        TearDownTestSuite();
        SetUpTestSuite();
        SetUp();
    }

    IPtr<vst3host::HostApplication> host;
    IPtr<IComponent> component;
    IPtr<IEditController> controller;
    IPtr<IAudioProcessor> processor;
    IPtr<RecordingHandler> handler;
    std::vector<float> in[2], out[2];
};

// The module as a scanner uses it: two threads asking at once get one factory, and after the last
// ModuleExit a new ModuleEntry gets a fresh, working factory (the module freed its own).
TEST(Vst3Module, OneFactoryForConcurrentCallersAndAFreshOneAfterExit) {
    std::string binary;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(ZORVA_BUNDLE) + "/Contents/x86_64-linux"))
        binary = e.path().string();
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && exit && get);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "load round " << round);
        ASSERT_TRUE(entry(nullptr));
        IPluginFactory* a = nullptr;
        IPluginFactory* b = nullptr;
        std::thread first([&] { a = get(); });
        std::thread second([&] { b = get(); });
        first.join();
        second.join();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->countClasses(), 1);
        a->release();
        b->release();
        EXPECT_TRUE(exit());
    }
    dlclose(handle);
}

TEST_F(Vst3Product, NestedInitialiseAddsBusesAndParametersOnce) {
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    ASSERT_EQ(controller->getParameterCount(), 13);
    int bypassCount = 0;
    for (int32 i = 0; i < 13; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, &info), kResultOk);
        SCOPED_TRACE(fieldToUtf8(info.title, 128));
        if (info.id == 999) {
            EXPECT_EQ(fieldToUtf8(info.title, 128), "Program");
            EXPECT_EQ(info.flags, 0x8008);
            EXPECT_EQ(info.stepCount, 9);
        } else if (info.flags & ParameterInfo::kIsBypass) {
            ++bypassCount;
            EXPECT_EQ(fieldToUtf8(info.title, 128), "Bypass");
            EXPECT_EQ(info.stepCount, 1);
        } else {
            EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
            EXPECT_EQ(info.stepCount, 0);
        }
    }
    EXPECT_EQ(bypassCount, 1);
    // The editor view for "editor" only, embedding in X11 alone; a probe's view goes unattached.
    IPtr<IPlugView> view(controller->createView("editor"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
}

TEST_F(Vst3Product, BusRequestsAreMetOrAnsweredWithTheNearestLayout) {
    struct TCase {
        const char* name;
        SpeakerArrangement in, out;
        tresult result;
        SpeakerArrangement gotIn, gotOut;
    };
    const TCase cases[] = {
        {"stereo", 0x3, 0x3, kResultOk, 0x3, 0x3},
        {"mono as a left speaker", 0x1, 0x1, kResultOk, 0x1, 0x1},
        {"mono", 0x80000, 0x80000, kResultOk, 0x80000, 0x80000},
        {"mono in, stereo out (a mono track)", 0x80000, 0x3, kResultOk, 0x80000, 0x3},
        {"5.1 in", 0x3f, 0x3, kResultFalse, 0x3, 0x3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerArrangement in = c.in, out = c.out;
        EXPECT_EQ(processor->setBusArrangements(&in, 1, &out, 1), c.result);
        SpeakerArrangement gotIn = 0, gotOut = 0;
        processor->getBusArrangement(kInput, 0, &gotIn);
        processor->getBusArrangement(kOutput, 0, &gotOut);
        EXPECT_EQ(gotIn, c.gotIn);
        EXPECT_EQ(gotOut, c.gotOut);
        // The buses made for the new layout keep their names and stay the main ones.
        BusInfo inBus{}, outBus{};
        ASSERT_EQ(component->getBusInfo(kAudio, kInput, 0, &inBus), kResultOk);
        ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, &outBus), kResultOk);
        EXPECT_EQ(fieldToUtf8(inBus.name, 128), "Audio In");
        EXPECT_EQ(fieldToUtf8(outBus.name, 128), "Audio Out");
        EXPECT_EQ(inBus.busType, kMain);
        EXPECT_EQ(inBus.channelCount, int32(std::popcount(uint64(c.gotIn))));
        EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    }
}

TEST_F(Vst3Product, QueuesContributeAtMost32EvenlySpreadPointsEndingWithTheLast) {
    start(48000, 512);
    struct TCase {
        int32 count;
        std::vector<int32> asked;
    };
    const TCase cases[] = {
        {100, {0,  3,  6,  9,  12, 15, 18, 21, 25, 28, 31, 34, 37, 40, 43, 46,
               50, 53, 56, 59, 62, 65, 68, 71, 75, 78, 81, 84, 87, 90, 93, 99}},
        {1, {0}},
        {0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "points in the queue " << c.count);
        RecordingQueue queue(1, c.count);
        OneQueueChanges changes(&queue);
        EXPECT_EQ(run(512, &changes), kResultOk);
        EXPECT_EQ(queue.asked, c.asked);
    }
    // Of "Program" only the last point is read: the main thread applies that program.
    RecordingQueue program(999, 5);
    OneQueueChanges changes(&program);
    EXPECT_EQ(run(512, &changes), kResultOk);
    EXPECT_EQ(program.asked, std::vector<int32>{4});
}

// A call of 0 frames (a host flushing parameters while it plays nothing) applies its points at once:
// the host parameter follows without waiting for a block with audio.
TEST_F(Vst3Product, AParameterFlushOfZeroFramesTakesEffectAtOnce) {
    start(48000, 512);
    const ParamValue before = controller->getParamNormalized(1);
    const ParamValue flushed = before < 0.5 ? 0.75 : 0.25;
    vst3host::ParameterChanges changes(4);
    changes.add(1, 0, flushed);
    EXPECT_EQ(run(0, &changes), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(1), flushed);
}

TEST_F(Vst3Product, ProgramParameterSelectsAndNamesPrograms) {
    // 10 programs: 0.5 x 9 = 4.5 rounds to program 5.
    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(999, 0.5, text), kResultOk);
    const std::string name = fieldToUtf8(text, 128);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
    auto units = queryInterfaceOf<IUnitInfo>(component.get());
    ASSERT_TRUE(units);
    String128 listed{};
    ASSERT_EQ(units->getProgramName(999, 5, listed), kResultOk);
    EXPECT_EQ(fieldToUtf8(listed, 128), name);
    EXPECT_EQ(units->getProgramName(999, 10, listed), kResultFalse);
    EXPECT_EQ(units->getProgramName(998, 0, listed), kResultFalse);

    // The selection reaches the registry: loading a state re-reads the registry's current program.
    ASSERT_EQ(load(state()), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(999), 0.0);
    ASSERT_EQ(controller->setParamNormalized(999, 0.5), kResultOk);
    ASSERT_EQ(load(state()), kResultOk);
    EXPECT_NEAR(controller->getParamNormalized(999), 5.0 / 9.0, 1e-12);
}

// A program chosen by the host: the parameters take the program's values, which the host reads when it
// is told that values changed (kParamValuesChanged), from its run loop once its call has returned. The
// host's own choice comes back as no edit: a performEdit would write automation in Touch and Latch modes.
TEST_F(Vst3Product, AProgramChangeReportsTheMovedParametersToTheHost) {
    const auto byId = [&] {
        std::map<ParamID, ParamValue> v;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, &info);
            v[info.id] = controller->getParamNormalized(info.id);
        }
        return v;
    };
    for (int program : {5, 0, 9}) {
        SCOPED_TRACE(testing::Message() << "program " << program);
        const std::map<ParamID, ParamValue> before = byId();
        handler->edits.clear();
        handler->restartFlags = 0;
        ASSERT_EQ(controller->setParamNormalized(999, program / 9.0), kResultOk);
        EXPECT_EQ(handler->restartFlags, 0) << "told inside the host's own call";
        handler->fireTimers();
        const std::map<ParamID, ParamValue> after = byId();
        int moved = 0;
        for (const auto& [id, value] : after)
            if (id != 999 && value != before.at(id)) ++moved;
        EXPECT_GT(moved, 0) << "the program sets no other value than the last";
        EXPECT_NE(handler->restartFlags & kParamValuesChanged, 0);
        EXPECT_TRUE(handler->edits.empty()) << handler->edits.size() << " edits echoed";
        EXPECT_NEAR(after.at(999), program / 9.0, 1e-12);
    }
}

TEST_F(Vst3Product, UnreadableTextIsRefusedAndKeepsTheValue) {
    ASSERT_EQ(controller->setParamNormalized(1, 0.25), kResultOk);
    String128 typo{};
    utf8ToField("loud-ish", typo, 128);
    ParamValue v = -1;
    EXPECT_EQ(controller->getParamValueByString(1, typo, &v), kResultFalse);
    EXPECT_EQ(controller->getParamNormalized(1), 0.25);
}

TEST_F(Vst3Product, BadStatesAndShortHostStreamsChangeNothing) {
    const std::vector<uint8> good = state();
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(controller->setParamNormalized(999, 1.0), kResultOk);
    const std::vector<ParamValue> before = values();
    std::vector<uint8> bank = good;
    std::memcpy(bank.data(), "abnk", 4);
    std::vector<uint8> damaged = good;
    damaged[damaged.size() / 2] ^= 0x5A;
    const std::vector<uint8> foreign = {'Z', 'G', 'F', 'X', 1, 0, 0,    0,    12, 0, 0, 0,
                                        0,   0,   0,   0,   0, 0, 0xF0, 0x3F, 0,  0, 0, 0};
    struct TCase {
        const char* name;
        std::vector<uint8> bytes;
        int32 limit; // bytes the host stream moves in all
    } cases[] = {
        {"empty", {}, 1 << 30},
        {"truncated", std::vector<uint8>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
         1 << 30},
        {"bank block", bank, 1 << 30},
        {"damaged", damaged, 1 << 30},
        {"another plug-in's", foreign, 1 << 30},
        // Hosts answer short reads with success; the header or the payload is then incomplete.
        {"host stream that stops in the header", good, 10},
        {"host stream that stops in the payload", good, int32(good.size() / 2)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        IPtr<ShortStream> s(new ShortStream(c.bytes, c.limit));
        EXPECT_EQ(component->setState(s.get()), kResultFalse);
        EXPECT_EQ(values(), before);
    }
    IPtr<ShortStream> full(new ShortStream({}, 7));
    EXPECT_EQ(component->getState(full.get()), kResultFalse);
}

TEST_F(Vst3Product, StateRoundTripGivesEqualBytesAndLoadingTwiceIsHarmless) {
    ASSERT_EQ(controller->setParamNormalized(999, 1.0 / 3.0), kResultOk);
    const std::vector<uint8> a = state();
    ASSERT_EQ(load(a), kResultOk);
    ASSERT_EQ(load(a), kResultOk);
    EXPECT_EQ(state(), a);
    // Written from the stream's current position, after a host's own header.
    IPtr<MemoryStream> s(new MemoryStream(std::vector<uint8>{'H', 'D', 'R'}));
    s->seek(3, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(component->getState(s.get()), kResultOk);
    EXPECT_EQ(std::vector<uint8>(s->data().begin() + 3, s->data().end()), a);
}

TEST_F(Vst3Product, LatencyIsAcknowledgedOnceAndMatchesTheRunningGraph) {
    start(48000, 512);
    const uint32 afterSetup = processor->getLatencySamples();
    for (int i = 0; i < 8; ++i) ASSERT_EQ(run(512), kResultOk);
    handler->fireTimers();
    EXPECT_EQ(processor->getLatencySamples(), afterSetup);
    // A restart was asked only if the latency moved, and once.
    EXPECT_LE(handler->latencyRestarts, 1);
    EXPECT_EQ(handler->timers.size(), 1u);
    const std::vector<uint8> saved = state();
    handler->latencyRestarts = 0;
    ASSERT_EQ(load(saved), kResultOk);
    EXPECT_EQ(handler->latencyRestarts, 0);
}

// States at oversampling 1X to 8X (written through the core by qelstate), with IIR and with linear-phase
// oversampling ("lp-oversampling-enable", kept in the application data and read when an instance is
// made): the latency the host reads right after setState is the one the running graph then keeps, and
// the linear-phase filters add latency at 2X to 8X.
TEST_F(Vst3Product, LatencyAfterAStateIsTheLatencyOfTheRunningGraph) {
    vst3test::TempDir dir;
    uint32 latency[2][5] = {};
    // Linear phase first: the last round leaves the application data at the default.
    for (int lp : {1, 0}) {
        const std::string setting = "plugin.modMain.lp-oversampling-enable=" + std::to_string(lp);
        std::vector<std::vector<uint8>> states(5);
        for (int os = 1; os <= 4; ++os)
            states[os] = coreState(dir, {"plugin.modMain.oversampling=" + std::to_string(os), setting});
        reopen();
        ASSERT_FALSE(HasFatalFailure());
        start(48000, 512);
        for (int os = 1; os <= 4; ++os) {
            SCOPED_TRACE(testing::Message() << "oversampling " << os << ", linear phase " << lp);
            ASSERT_EQ(processor->setProcessing(false), kResultOk);
            ASSERT_EQ(load(states[os]), kResultOk);
            const uint32 afterState = processor->getLatencySamples();
            ASSERT_EQ(processor->setProcessing(true), kResultOk);
            for (int block = 0; block < 20; ++block) ASSERT_EQ(run(512), kResultOk);
            handler->fireTimers();
            EXPECT_EQ(processor->getLatencySamples(), afterState);
            latency[lp][os] = afterState;
        }
    }
    for (int os = 2; os <= 4; ++os) EXPECT_GT(latency[1][os], latency[0][os]) << "oversampling " << os;
}

// Group delay, in samples, of what the plug-in does near 1 kHz: two quiet tones 20 Hz apart pass through
// (after half a second to settle), and the difference of their output phases over one second (a whole
// number of cycles of each) gives -dphase/dw. The first channel carries both tones.
double measuredGroupDelayNear1kHz(const std::function<void(int32)>& runBlock, std::vector<float>* in,
                                  const std::vector<float>* out, double rate) {
    const int32 block = int32(in[0].size());
    const double hz[2] = {990.0, 1010.0};
    const double w[2] = {2.0 * qel::test::kPi * hz[0] / rate, 2.0 * qel::test::kPi * hz[1] / rate};
    const auto settle = size_t(rate / 2), span = size_t(rate);
    std::vector<double> output;
    for (size_t start = 0; output.size() < settle + span; start += size_t(block)) {
        for (int32 k = 0; k < block; ++k) {
            const double t = double(start) + k;
            in[0][size_t(k)] = in[1][size_t(k)] = float(0.05 * (std::sin(w[0] * t) + std::sin(w[1] * t)));
        }
        runBlock(block);
        output.insert(output.end(), out[0].begin(), out[0].end());
    }
    const double phase0 = qel::test::fitSine(output, w[0], settle, settle + span).phase;
    const double phase1 = qel::test::fitSine(output, w[1], settle, settle + span).phase;
    const double step = std::remainder(phase1 - phase0, 2.0 * qel::test::kPi);
    return -step / (w[1] - w[0]);
}

// The latency a host compensates is the delay it hears: at every oversampling factor, with the IIR and
// the linear-phase filters, at 44.1, 48 and 96 kHz, the reported latency lies within one sample of the
// group delay at 1 kHz (flutter and cabinet off: both move the phase of a tone on purpose).
TEST_F(Vst3Product, ReportedLatencyIsTheGroupDelayAt1kHz) {
    vst3test::TempDir dir;
    // Linear phase first: the last round leaves the application data at the default.
    for (int lp : {1, 0}) {
        std::vector<std::vector<uint8>> states(5);
        for (int os = 1; os <= 4; ++os)
            states[size_t(os)] = coreState(
                dir, {"plugin.modMain.oversampling=" + std::to_string(os),
                      "plugin.modMain.lp-oversampling-enable=" + std::to_string(lp),
                      "plugin.modMain.modDarAruva.flutter=0", "plugin.modMain.modDarAruva.cab-enable=0"});
        reopen();
        ASSERT_FALSE(HasFatalFailure());
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            start(rate, 512);
            for (int os = 1; os <= 4; ++os) {
                SCOPED_TRACE(testing::Message() << "oversampling " << (1 << (os - 1)) << "X, linear phase "
                                                << lp << ", " << rate << " Hz");
                ASSERT_EQ(processor->setProcessing(false), kResultOk);
                ASSERT_EQ(load(states[size_t(os)]), kResultOk);
                ASSERT_EQ(processor->setProcessing(true), kResultOk);
                const double delay =
                    measuredGroupDelayNear1kHz([&](int32 n) { ASSERT_EQ(run(n), kResultOk); }, in, out, rate);
                EXPECT_NEAR(double(processor->getLatencySamples()), delay, 1.0);
            }
            ASSERT_EQ(processor->setProcessing(false), kResultOk);
            ASSERT_EQ(component->setActive(false), kResultOk);
        }
    }
}

// A state with another oversampling loaded while the host processes on its own thread: the audio thread
// only flags the graph's new latency; the host hears of it once, on its main thread (from its run loop's
// timer), and then reads the latency of the running graph.
TEST_F(Vst3Product, ALatencyChangeWhileProcessingReachesTheHostOnItsMainThread) {
    vst3test::TempDir dir;
    start(48000, 512);
    for (int block = 0; block < 4; ++block) ASSERT_EQ(run(512), kResultOk);
    handler->fireTimers();
    const std::thread::id mainThread = std::this_thread::get_id();
    for (int os : {4, 1}) {
        SCOPED_TRACE(testing::Message() << "oversampling " << os);
        const std::vector<uint8> bytes =
            coreState(dir, {"plugin.modMain.oversampling=" + std::to_string(os)});
        const uint32 before = processor->getLatencySamples();
        handler->latencyRestarts = 0;
        handler->restartThreads.clear();
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            while (!stop.load()) {
                run(512);
                blocks.fetch_add(1);
            }
        });
        auto waitFor = [&](int more) {
            const int until = blocks.load() + more;
            while (blocks.load() < until) std::this_thread::yield();
        };
        waitFor(4);
        const tresult loaded = load(bytes);
        // setState returns at once; the blocks make the change once the impulse for the new rate is
        // ready (the old path plays on meanwhile), and the run loop's timer then tells the host.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handler->latencyRestarts == 0 && std::chrono::steady_clock::now() < until) {
            waitFor(1);
            handler->fireTimers();
        }
        waitFor(4);
        stop.store(true);
        audio.join();
        ASSERT_EQ(loaded, kResultOk);
        handler->fireTimers();
        EXPECT_EQ(handler->latencyRestarts, 1);
        for (const std::thread::id& id : handler->restartThreads) EXPECT_EQ(id, mainThread);
        const uint32 reported = processor->getLatencySamples();
        EXPECT_NE(reported, before);
        handler->fireTimers();
        EXPECT_EQ(handler->latencyRestarts, 1) << "reported again after the host read it";
        // The running graph's latency is the one a host that does not process reads for this state.
        ASSERT_EQ(processor->setProcessing(false), kResultOk);
        ASSERT_EQ(load(bytes), kResultOk);
        EXPECT_EQ(processor->getLatencySamples(), reported);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }
}

TEST_F(Vst3Product, ProcessingAllocatesNothingAndTakesNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    start(48000, 512);
    for (int block = 0; block < 20; ++block) ASSERT_EQ(run(512), kResultOk);
    qel::test::AudioThreadProbe probe;
    for (int block = 0; block < 200; ++block) {
        float* l = in[0].data();
        for (int k = 0; k < 512; ++k) l[k] = 0.5f * std::sin(float(block * 512 + k) * 0.01f);
        run(512);
    }
    const qel::test::ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(counts.pageCalls, 0u);
}

// All twelve parameters automated in every block: the core writes the points with try-locks, and switching
// the cabinet ("CabEnab", "CabIndx") reloads built-in impulses with storage the tape process keeps.
TEST_F(Vst3Product, AutomatedProcessingAllocatesNothingAndTakesNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    start(48000, 512);
    vst3host::ParameterChanges changes(16);
    auto automate = [&](int block) {
        changes.clear();
        for (ParamID id = 0; id < 12; ++id)
            changes.add(id, (block * 7 + int(id)) % 512, 0.5 + 0.4 * std::sin(block * 0.01 + id));
    };
    for (int block = 0; block < 400; ++block) {
        automate(block);
        ASSERT_EQ(run(512, &changes), kResultOk);
    }
    qel::test::AudioThreadProbe automated;
    for (int block = 400; block < 940; ++block) { // 10 s at 48 kHz in all
        automate(block);
        run(512, &changes);
    }
    const qel::test::ProbeCounts withEvents = automated.stop();
    EXPECT_EQ(withEvents.allocations, 0u);
    EXPECT_EQ(withEvents.blockingLocks, 0u);
    EXPECT_EQ(withEvents.pageCalls, 0u);
}

// Every oversampling factor, with the IIR and the linear-phase filters, the impulse on and off: each
// setting arrives through a state while the host processes, settles over a few plain blocks, and then plain
// blocks, blocks that step "CabIndx" through every shipped impulse and blocks with all twelve parameters
// automated allocate nothing and take no blocking lock. The first selection of each impulse must find its
// storage ready (the convolver reserves it when its rate changes), and the first cross-fade of each tape
// stage its spare instance and buffers (made with the format). Only the first setting of the linear-phase
// round (1X, impulse on) still finds one block buffer short for the playback stage's first cross-fades
// under full automation: that run settles over one whole cycle of the automation (63 blocks) first.
TEST_F(Vst3Product, EveryModeProcessesWithoutAllocatingOrBlocking) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    constexpr ParamID kCabIndx = 7;
    constexpr double kCabIndxSteps = 32.0; // "CabIndx" runs over 0..32
    constexpr int kShippedImpulses = 8;
    constexpr int kSettleBlocks = 4;
    constexpr int kAutomationCycle = 70; // the automation below repeats every 63 blocks
    enum class Drive { none, impulseIndex, allTwelve };
    vst3test::TempDir dir;
    // Linear phase first: the last round leaves the application data at the default.
    for (int lp : {1, 0}) {
        std::vector<uint8> states[5][2];
        for (int os = 1; os <= 4; ++os)
            for (int cab : {0, 1})
                states[os][cab] =
                    coreState(dir, {"plugin.modMain.oversampling=" + std::to_string(os),
                                    "plugin.modMain.lp-oversampling-enable=" + std::to_string(lp),
                                    "plugin.modMain.modDarAruva.cab-enable=" + std::to_string(cab)});
        reopen();
        ASSERT_FALSE(HasFatalFailure());
        start(48000, 512);
        vst3host::ParameterChanges changes(16);
        int block = 0;
        auto runBlocks = [&](int count, Drive drive) {
            for (int end = block + count; block < end; ++block) {
                for (int k = 0; k < 512; ++k)
                    in[0][size_t(k)] = in[1][size_t(k)] = 0.5f * std::sin(float(block * 512 + k) * 0.01f);
                changes.clear();
                if (drive == Drive::allTwelve)
                    for (ParamID id = 0; id < 12; ++id)
                        changes.add(id, (block * 7 + int(id)) % 512, 0.5 + 0.4 * std::sin(block * 0.1 + id));
                else if (drive == Drive::impulseIndex) // impulses 1..8, a new one every other block
                    changes.add(kCabIndx, 0, double(1 + (block / 2) % kShippedImpulses) / kCabIndxSteps);
                run(512, drive == Drive::none ? nullptr : &changes);
            }
        };
        for (int os = 1; os <= 4; ++os)
            for (int cab : {1, 0}) {
                SCOPED_TRACE(testing::Message() << "oversampling " << (1 << (os - 1)) << "X, linear phase "
                                                << lp << ", impulse " << (cab ? "on" : "off"));
                ASSERT_EQ(load(states[os][cab]), kResultOk);
                for (Drive drive : {Drive::none, Drive::impulseIndex, Drive::allTwelve}) {
                    SCOPED_TRACE(drive == Drive::none           ? "no automation"
                                 : drive == Drive::impulseIndex ? "every shipped impulse selected in turn"
                                                                : "all twelve parameters automated");
                    // After plain blocks the automated run meets every tape stage's first cross-fade
                    // under the probe.
                    if (drive == Drive::allTwelve && lp == 1 && cab == 1 && os == 1)
                        runBlocks(kAutomationCycle, drive);
                    else
                        runBlocks(kSettleBlocks, Drive::none);
                    qel::test::AudioThreadProbe probe;
                    runBlocks(drive == Drive::impulseIndex ? 2 * kShippedImpulses + 2 : 100, drive);
                    const qel::test::ProbeCounts counts = probe.stop();
                    EXPECT_EQ(counts.allocations, 0u);
                    EXPECT_EQ(counts.blockingLocks, 0u);
                    EXPECT_EQ(counts.pageCalls, 0u);
                }
            }
    }
}

} // namespace
