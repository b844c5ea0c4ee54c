// One instance with its editor open while three threads drive it as a host does: a host thread
// automates all twelve parameters (setParamNormalized, and the same values as points of the processing
// queues) and switches programs, the audio thread processes noise with both of the editor's meters
// listened to, and the main thread pumps the user interface's loop and the host's timers. At the end
// the host, the audio side and the editor agree on every value, and the audio thread has made no heap
// allocation and taken no blocking lock over its steady blocks. Under ThreadSanitizer this finds races
// between the editor's channel, the host's calls and the audio thread. And a host that keeps its own copy
// of every value, written on a thread of its own and handed over on its UI thread, with the editor open
// and no processing: what it wrote stands.
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "EditorBindings.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/AudioThreadProbe.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel::editor_threads_test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kSampleRateHz = 48000.0;
constexpr int32 kBlockFrames = 256;
constexpr int32_t kHostParams = 12;
// The audio thread's blocks: warm-up (the meters made, the pool's size classes filled), then the
// steady blocks the probe counts; it goes on until the host is done.
constexpr int kWarmBlocks = 300, kProbedBlocks = 400;
// Blocks the audio thread runs after the host's last change: its queue points of the last round are
// played whatever order the threads took.
constexpr int kClosingBlocks = 8;
// The host switches programs every this many rounds.
constexpr int kProgramEvery = 5;

using HostFrame = vst3test::RecordingFrame;

class Vst3EditorThreads : public ::testing::Test {
protected:
    void SetUp() override {
        effect = new CAudioWrapperVST3();
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        ASSERT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
        ProcessSetup setup{kRealtime, kSample32, kBlockFrames, kSampleRateHz};
        ASSERT_EQ(effect->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(effect->setActive(true), kResultOk);
        ASSERT_EQ(effect->setProcessing(true), kResultOk);
        for (auto& v : latest) v.store(-1.0);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view.reset();
        }
        if (!effect) return;
        effect->setProcessing(false);
        effect->setActive(false);
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }

    // The audio thread: blocks of noise, each with a point at its start for every parameter whose
    // latest host value it has not sent yet; the probe counts the steady blocks.
    void runAudio() {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kBlockFrames, 0.0f);
            out[c].assign(kBlockFrames, 0.0f);
        }
        float* inPointers[2] = {in[0].data(), in[1].data()};
        float* outPointers[2] = {out[0].data(), out[1].data()};
        double sent[kHostParams];
        for (double& v : sent) v = -1.0;
        vst3host::ParameterChanges changes;
        std::optional<test::AudioThreadProbe> probe;
        int closing = 0;
        for (int block = 0; closing < kClosingBlocks; ++block) {
            if (block == kWarmBlocks && test::audioThreadProbeAvailable()) probe.emplace();
            if (block == kWarmBlocks + kProbedBlocks) {
                if (probe) counts = probe->stop();
                probeDone = true;
            }
            if (hostDone.load()) ++closing;
            for (auto& channel : in)
                for (float& s : channel) s = noise(random);
            changes.clear();
            for (int32_t id = 0; id < kHostParams; ++id) {
                const double v = latest[id].load(std::memory_order_acquire);
                if (v < 0.0 || v == sent[id]) continue;
                changes.add(ParamID(id), 0, v);
                sent[id] = v;
            }
            vst3test::processStereoBlock(effect, inPointers, outPointers, kBlockFrames, &changes);
            for (auto& channel : out)
                for (float s : channel) finite = finite && std::isfinite(s);
            ++audioBlocks;
            // A host's audio thread is paced by the device; a short rest lets the other threads run.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // The host thread: rounds of new values for all twelve parameters, each set on the controller and
    // handed to the audio thread, and every few rounds a program chosen through the program list's
    // parameter; it goes on until the probe is done, and the last round is automation.
    void runHost(int32_t programCount) {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int round = 1;; ++round) {
            const bool programRound = round % kProgramEvery == 0;
            if (programRound) {
                const int32_t program = (round / kProgramEvery) % programCount;
                effect->setParamNormalized(kHostProgramParamId, double(program) / double(programCount - 1));
            } else {
                for (int32_t id = 0; id < kHostParams; ++id) {
                    const double v = unit(random);
                    effect->setParamNormalized(ParamID(id), v);
                    latest[id].store(v, std::memory_order_release);
                    lastSet[id] = v;
                }
            }
            ++hostRounds;
            if (!programRound && probeDone.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        hostDone = true;
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    IPtr<vst3host::HostApplication> host{new vst3host::HostApplication};
    IPtr<vst3test::RunLoopComponentHandler> handler{new vst3test::RunLoopComponentHandler};
    IPtr<HostFrame> frame{new HostFrame};
    CAudioWrapperVST3* effect = nullptr;
    IPtr<IPlugView> view;

    std::atomic<double> latest[kHostParams];
    double lastSet[kHostParams] = {}; // the host thread's, read after it is joined
    std::atomic<bool> probeDone{false}, hostDone{false};
    std::atomic<int> audioBlocks{0}, hostRounds{0};
    test::ProbeCounts counts; // the audio thread's, read after it is joined
    bool finite = true;
};

TEST_F(Vst3EditorThreads, AHostThreadAutomatesAndSwitchesProgramsWhileTheEditorIsOpen) {
    view = IPtr<IPlugView>(effect->createView(kEditorViewName));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00007)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    auto* editor = static_cast<CAudioWrapperVST3Editor*>(view.get());
    // The main thread's share: the user interface's loop (pumped by the host's frame) and the host's
    // own timers.
    auto pump = [&] {
        frame->fireEventHandlers();
        system.advance(0.02);
        handler->fireTimers();
    };
    for (int i = 0; i < 20; ++i) pump();
    // Both meters of the editor listen on the audio side.
    CAudioInterfaceBase* base = effect->getInterfaceBase();
    ASSERT_NE(base, nullptr);
    ASSERT_GE(base->getVizListeningCount(), 2);

    ProgramListInfo list{};
    ASSERT_EQ(effect->getProgramListInfo(0, &list), kResultOk);
    ASSERT_GT(list.programCount, 1);
    std::thread audio([&] { runAudio(); });
    std::thread hostThread([&] { runHost(list.programCount); });
    while (!hostDone.load() || audioBlocks.load() < kWarmBlocks + kProbedBlocks) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    hostThread.join();
    audio.join();
    for (int i = 0; i < 20; ++i) pump();

    EXPECT_TRUE(finite);
    EXPECT_GT(hostRounds.load(), kProgramEvery);
    if (test::audioThreadProbeAvailable()) {
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
    }
    // The meters ran on the audio thread for their listeners.
    CAudioVizCollector* viz = effect->getVizCollector();
    ASSERT_NE(viz, nullptr);
    for (const char* meter : {"plugin.modMain.modMeterOut", "plugin.modMain.modMeterIODiff"}) {
        SCOPED_TRACE(meter);
        EXPECT_GE(viz->getVizEntry(CString(meter))->listenCount, 1);
    }

    // The host reads back what it set last; the audio side plays it; the editor shows the audio side's.
    CAudioExtParamList* params = effect->getExtParamList();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->getCount(), kHostParams);
    for (int32_t id = 0; id < kHostParams; ++id) {
        SCOPED_TRACE("host parameter " + params->getEntry(id)->extName.toStdString());
        EXPECT_EQ(effect->getParamNormalized(ParamID(id)), lastSet[id]);
        CAudioExtParam* ext = params->getEntry(id);
        CAudioParamLock lock(ext->param);
        EXPECT_EQ(ext->normValue, lastSet[id]);
    }
    vst3test::expectEditorAgreesWithAudio(editor->getUIRoot(), params);
}

// A host that keeps its own copy of every value: it writes the copy from a thread of its own and hands
// each value written since its last hand-over to the controller on its UI thread (setParamNormalized, in
// the order of the parameters, "Program" last), takes what it is told (performEdit) into the copy, and
// reads every value back into it when asked (kParamValuesChanged, handled on its UI thread). It never
// reads after its own writes: what it holds of a value is what it wrote, until it is told.
class CopyKeepingHost : public FObject, public IComponentHandler, public vst3test::RecordingRunLoop {
public:
    static constexpr int32_t kValues = kHostParams + 1; // the twelve, then "Program"
    static ParamID idOf(int32_t i) { return i < kHostParams ? ParamID(i) : kHostProgramParamId; }

    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, IComponentHandler>(this, iid, obj) ||
            answerInterface<IComponentHandler>(this, iid, obj) ||
            (offerRunLoop && answerInterface<Linux::IRunLoop>(this, iid, obj)))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID id, ParamValue value) override {
        ++edits;
        for (int32_t i = 0; i < kValues; ++i)
            if (idOf(i) == id) copy[i].store(value);
        return kResultOk;
    }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32 flags) override {
        // Handled on the UI thread: from another thread it waits for the next pass there.
        if (flags & kParamValuesChanged) readAgain = true;
        if (std::this_thread::get_id() == uiThread) readBackIfAsked();
        return kResultOk;
    }

    // The host's own write, on its writing thread: the copy, and the hand-over waiting.
    void write(int32_t i, double value) {
        copy[i].store(value);
        const std::lock_guard<std::mutex> lock(mutex);
        waiting[i] = value;
    }
    // UI thread: the writes since the last hand-over, to the controller.
    void handOver() {
        std::vector<std::pair<int32_t, double>> due;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (int32_t i = 0; i < kValues; ++i)
                if (waiting[i]) due.push_back({i, *std::exchange(waiting[i], std::nullopt)});
        }
        for (const auto& [i, value] : due) effect->setParamNormalized(idOf(i), value);
    }
    void readBackIfAsked() {
        if (!readAgain.exchange(false)) return;
        for (int32_t i = 0; i < kValues; ++i) copy[i].store(effect->getParamNormalized(idOf(i)));
    }
    std::vector<double> held() const {
        std::vector<double> v;
        for (const auto& c : copy) v.push_back(c.load());
        return v;
    }

    bool offerRunLoop = true;
    CAudioWrapperVST3* effect = nullptr;
    std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<double> copy[kValues];
    std::atomic<bool> readAgain{false};
    std::atomic<int> edits{0};
    std::mutex mutex;
    std::optional<double> waiting[kValues];
};

// Such a host with the editor open and no processing writes all thirteen values every 10 ms, "Program"
// among them (a program of its choice each time), and stops: what it holds then is what it wrote, and
// stays so while its loop runs on for 1.5 s (nothing it is told takes its writes back, and nothing
// undone of them on the plug-in's side), the plug-in holding the same. It closes the editor and, for each
// parameter it may automate, takes the state, writes a value, sets the state back and holds the state's
// value again. No write of its own comes back as an edit. With the host's own run loop, and with the
// editor's frame's only.
TEST(Vst3EditorCopyKeepingHost, ItsWritesStandAndItsStatesComeBackWithTheEditorOpen) {
    constexpr int kRounds = 40;      // of writes, 10 ms apart
    constexpr int kStepsAfter = 150; // of the UI loop after the last write, 10 ms each
    constexpr int kTimerSteps = 5;   // the loops' timers run every 50 ms
    constexpr int32_t kPrograms = 10;
    for (const bool hostLoop : {true, false}) {
        SCOPED_TRACE(hostLoop ? "the host's own run loop" : "the editor frame's run loop only");
        plat::HeadlessWindowSystem system;
        IPtr<vst3host::HostApplication> application{new vst3host::HostApplication};
        IPtr<CopyKeepingHost> host{new CopyKeepingHost};
        host->offerRunLoop = hostLoop;
        IPtr<HostFrame> frame{new HostFrame};
        auto* effect = new CAudioWrapperVST3();
        host->effect = effect;
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(application.get())), kResultOk);
        ASSERT_EQ(effect->setComponentHandler(host.get()), kResultOk);
        ProgramListInfo list{};
        ASSERT_EQ(effect->getProgramListInfo(0, &list), kResultOk);
        ASSERT_EQ(list.programCount, kPrograms);
        ProcessSetup setup{kRealtime, kSample32, kBlockFrames, kSampleRateHz};
        ASSERT_EQ(effect->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(effect->setActive(true), kResultOk);
        for (int32_t i = 0; i < CopyKeepingHost::kValues; ++i)
            host->copy[i].store(effect->getParamNormalized(CopyKeepingHost::idOf(i)));
        IPtr<IPlugView> view(effect->createView(kEditorViewName));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(
            view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00007)), kPlatformTypeX11EmbedWindowID),
            kResultOk);
        int step = 0;
        const auto pass = [&] {
            host->handOver();
            host->readBackIfAsked();
            frame->fireEventHandlers();
            system.advance(0.01);
            if (++step % kTimerSteps == 0) {
                host->fireTimers();
                frame->fireTimers();
            }
        };

        std::atomic<bool> writing{true};
        std::vector<double> wrote(CopyKeepingHost::kValues); // the writer's last values, read once it ends
        std::thread writer([&] {
            std::mt19937 random(17);
            std::uniform_real_distribution<double> unit(0.0, 1.0), withinStep(-0.4, 0.4);
            for (int round = 0; round < kRounds; ++round) {
                for (int32_t i = 0; i < kHostParams; ++i) host->write(i, wrote[size_t(i)] = unit(random));
                // Another program than the last each round (steps of 3 of 10 never come back to it).
                const int32_t program = (3 * round + 1) % kPrograms;
                wrote[kHostParams] = std::clamp((program + withinStep(random)) / (kPrograms - 1), 0.0, 1.0);
                host->write(kHostParams, wrote[kHostParams]);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            writing = false;
        });
        while (writing) {
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        writer.join();
        for (int i = 0; i <= kStepsAfter; ++i) {
            if (host->held() != wrote) {
                ADD_FAILURE() << "after " << i * 10 << " ms the host holds other values than it wrote last";
                break;
            }
            pass(); // the first hands the last writes over
        }
        for (int32_t i = 0; i < CopyKeepingHost::kValues; ++i)
            EXPECT_EQ(effect->getParamNormalized(CopyKeepingHost::idOf(i)), wrote[size_t(i)])
                << "value " << i;

        view->removed();
        view->setFrame(nullptr);
        view.reset();
        std::mt19937 random(23);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int32_t i = 0; i < kHostParams; ++i) {
            ParameterInfo info{};
            ASSERT_EQ(effect->getParameterInfo(i, &info), kResultOk);
            if (!(info.flags & ParameterInfo::kCanAutomate) || (info.flags & ParameterInfo::kIsBypass))
                continue;
            SCOPED_TRACE("parameter " + std::to_string(i));
            IPtr<MemoryStream> state(new MemoryStream);
            ASSERT_EQ(effect->getState(state.get()), kResultOk);
            const double before = host->copy[i].load();
            host->write(i, unit(random));
            host->handOver();
            state->seek(0, IBStream::kIBSeekSet, nullptr);
            ASSERT_EQ(effect->setState(state.get()), kResultOk);
            // The host reads every value after a state it set.
            host->readAgain = true;
            host->readBackIfAsked();
            EXPECT_NEAR(host->copy[i].load(), before, 0.1);
            for (int k = 0; k < kTimerSteps; ++k) pass();
        }
        EXPECT_EQ(host->edits.load(), 0) << "a write of the host's came back as an edit";

        effect->setActive(false);
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }
}

} // namespace
} // namespace qel::editor_threads_test
