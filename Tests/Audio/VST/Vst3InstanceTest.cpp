// One instance of the adapter on the product's framework, linked whole as in the bundle, reached from
// the inside: what the core changes on its own side (a program chosen in the registry, the channel
// labels of a negotiated layout) and the host must hear of or sees.
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CPathChangeFader.h"
#include "Audio/CSharedArrayCache.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Processes/CModBankedConvolver.h"
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseLoader.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/CUserMessages.h"
#include "Platform/Clock.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Handover.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Records the edit gestures and program list notices in the order they come, and offers a run loop whose
// timers the test fires.
class GestureHandler : public FObject,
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
    tresult beginEdit(ParamID id) override {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back("begin " + std::to_string(id));
        noteInside(log.back());
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue v) override {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back("perform " + std::to_string(id));
        noteInside(log.back());
        values.push_back(v);
        editThreads.push_back(std::this_thread::get_id());
        return kResultOk;
    }
    tresult endEdit(ParamID id) override {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back("end " + std::to_string(id));
        noteInside(log.back());
        return kResultOk;
    }
    tresult restartComponent(int32 flags) override {
        const std::lock_guard<std::mutex> lock(mutex);
        restartFlags |= flags;
        noteInside("restart " + std::to_string(flags));
        return kResultOk;
    }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID list, int32 program) override {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back("list " + std::to_string(list) + " " + std::to_string(program));
        noteInside(log.back());
        return kResultOk;
    }
    // A host may wait inside its own call for the thread that made it (Ardour froze so): every call back
    // on the thread of a call in progress (hostCallRunning) is a fault. Calls may come from a thread of
    // the plug-in's own, hence the lock.
    void noteInside(const std::string& what) {
        callThreads.push_back(std::this_thread::get_id());
        if (flagsOf(what) & kLatencyChanged) ++latencyNotices;
        if (flagsOf(what) & kParamValuesChanged) ++valuesNotices;
        if (hostCallRunning && std::this_thread::get_id() == testThread) calledInside.push_back(what);
    }
    static int32 flagsOf(const std::string& what) {
        return what.rfind("restart ", 0) == 0 ? int32(std::stoi(what.substr(8))) : 0;
    }
    // Every call so far came on `thread` (is) or on another one (is not).
    bool allCallsOn(std::thread::id thread, bool is) {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::all_of(callThreads.begin(), callThreads.end(),
                           [&](std::thread::id t) { return (t == thread) == is; });
    }
    int latencies() {
        const std::lock_guard<std::mutex> lock(mutex);
        return latencyNotices;
    }
    int valueReloads() {
        const std::lock_guard<std::mutex> lock(mutex);
        return valuesNotices;
    }
    size_t callCount() {
        const std::lock_guard<std::mutex> lock(mutex);
        return callThreads.size();
    }
    std::vector<std::string> inside() {
        const std::lock_guard<std::mutex> lock(mutex);
        return calledInside;
    }
    int32 flags() {
        const std::lock_guard<std::mutex> lock(mutex);
        return restartFlags;
    }
    long count(const std::string& entry) {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::count(log.begin(), log.end(), entry);
    }
    // The host's call begins: its mark is set under the lock, so that each call back comes before it (and
    // is counted here) or after. How often `entry` came before.
    long beginHostCall(const std::string& entry) {
        const std::lock_guard<std::mutex> lock(mutex);
        hostCallRunning = true;
        return std::count(log.begin(), log.end(), entry);
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        restartFlags = 0;
        calledInside.clear();
        callThreads.clear();
        latencyNotices = valuesNotices = 0;
    }
    std::mutex mutex;
    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<bool> hostCallRunning{false};
    std::vector<std::string> calledInside;
    std::vector<std::thread::id> callThreads; // of every call
    int latencyNotices = 0;                   // restartComponent calls with kLatencyChanged
    int valuesNotices = 0;                    // and with kParamValuesChanged
    bool offerRunLoop = true;
    int32 restartFlags = 0; // of every restartComponent
    std::vector<std::string> log;
    std::vector<ParamValue> values;           // of every performEdit
    std::vector<std::thread::id> editThreads; // of every performEdit
};

class Vst3Instance : public ::testing::Test {
protected:
    void SetUp() override {
        effect = new CAudioWrapperVST3();
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        handler = IPtr<GestureHandler>(new GestureHandler);
        ASSERT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
    }
    void TearDown() override {
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }

    // Starts processing at 48 kHz, runs one 64-sample stereo block of silence (with `changes` as its
    // parameter input, when given) and stops again.
    void processOneBlock(IParameterChanges* changes = nullptr) {
        ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
        ASSERT_EQ(effect->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(effect->setActive(true), kResultOk);
        ASSERT_EQ(effect->setProcessing(true), kResultOk);
        vst3test::TStereoBuffers buffers(64);
        ASSERT_EQ(vst3test::processStereoBlock(effect, buffers.in, buffers.out, 64, changes), kResultOk);
        effect->setProcessing(false);
        effect->setActive(false);
    }

    CAudioWrapperVST3* effect = nullptr;
    IPtr<vst3host::HostApplication> host;
    IPtr<GestureHandler> handler;
};

// A block of `frames` samples at 48 kHz through buses of `ins` and `outs` channels (the buses absent at 0),
// 32-bit; input channels below silentFrom hold `input`, the others silence, the outputs start at `fill`.
// Processing is set up and on.
struct TBlock {
    std::vector<std::vector<float>> in, out;
};
TBlock runBlock(CAudioWrapperVST3* effect, int32 ins, int32 outs, const std::vector<float>& input, float fill,
                int32 processMode = kRealtime, IParameterChanges* changes = nullptr, int32 silentFrom = 64) {
    const auto frames = int32(input.size());
    TBlock block;
    block.in.assign(size_t(ins), input);
    for (int32 c = silentFrom; c < ins; ++c) block.in[size_t(c)].assign(input.size(), 0.0f);
    block.out.assign(size_t(outs), std::vector<float>(input.size(), fill));
    std::vector<float*> inPtr, outPtr;
    for (auto& c : block.in) inPtr.push_back(c.data());
    for (auto& c : block.out) outPtr.push_back(c.data());
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = ins;
    inBus.channelBuffers32 = inPtr.data();
    outBus.numChannels = outs;
    outBus.channelBuffers32 = outPtr.data();
    ProcessData data{};
    data.processMode = processMode;
    data.numSamples = frames;
    data.numInputs = ins > 0 ? 1 : 0;
    data.numOutputs = outs > 0 ? 1 : 0;
    data.inputs = ins > 0 ? &inBus : nullptr;
    data.outputs = outs > 0 ? &outBus : nullptr;
    data.inputParameterChanges = changes;
    EXPECT_EQ(effect->process(&data), kResultOk);
    return block;
}

void startProcessing(CAudioWrapperVST3* effect, int32 mode = kRealtime, double rate = 48000.0) {
    ProcessSetup setup{mode, kSample32, 512, rate};
    ASSERT_EQ(effect->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(effect->setActive(true), kResultOk);
    ASSERT_EQ(effect->setProcessing(true), kResultOk);
}

// The parameters of an instance's signal path: the oversampling factor and filter kind, the tape impulse on
// or off and which tape. All found, or the test fails.
struct TPathParams {
    CAudioParam* oversampling = nullptr;
    CAudioParam* filters = nullptr;
    CAudioParam* impulse = nullptr;
    CAudioParam* tape = nullptr;
};
TPathParams pathParams(CAudioWrapperVST3* instance) {
    CAudioParamCollector* collector = instance->getCollector();
    TPathParams p{collector->findParam(CString("plugin.modMain.oversampling")),
                  collector->findParam(CString("plugin.modMain.lp-oversampling-enable")),
                  collector->findParam(CString("plugin.modMain.modDarAruva.cab-enable")),
                  collector->findParam(CString("plugin.modMain.modDarAruva.cab-index"))};
    EXPECT_TRUE(p.oversampling && p.filters && p.impulse && p.tape);
    return p;
}

// Convolution engines alive in the process.
int32_t enginesAlive() {
    int32_t alive = 0;
    for (int32_t s = 0; s < TConvolutionEngine::kSlotCount; ++s) alive += TConvolutionEngine::slotUse(s);
    return alive;
}

// The engines alive once those of an instance gone before (this test's or another's) have left the loader
// thread's frees, where a slow machine may still have them.
int32_t enginesAliveOnceFreed(CImpulseLoader& loader) {
    for (int wait = 0; wait < 10000 && (loader.retiredCount() > 0 || loader.jobCount() > 0); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return enginesAlive();
}

// The tape handover's fade, as long as the convolver makes it. The bounds take this length, not the
// convolver's own figure, so that a fade made shorter (or a cut) is a fault they see.
constexpr double kHandoverFadeSeconds = 0.01;

// The handover bounds of a 1 kHz tone at `rate` (Support/Handover.h), with no gap in any 2 ms.
void expectSmoothHandover(const std::vector<float>& y, size_t from, size_t end, size_t window, double rate) {
    test::expectSmoothHandover(y, from, end, window, 2.0 * test::kPi * 1000.0 / rate,
                               kHandoverFadeSeconds * rate, size_t(std::lround(0.002 * rate)));
}

std::vector<float> noise(size_t n) {
    std::vector<float> v(n);
    uint32_t x = 12345;
    for (float& s : v) {
        x = x * 1664525u + 1013904223u;
        s = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
    }
    return v;
}

// A mono track's plug-in (Ardour asks for one channel in and two out): the layout is accepted and the
// one channel plays on both sides, left and right alike; mono/mono and stereo/stereo stay as they are.
TEST_F(Vst3Instance, AMonoTrackPlaysOnBothSides) {
    SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kStereo;
    ASSERT_EQ(effect->setBusArrangements(&in, 1, &out, 1), kResultOk);
    BusInfo info{};
    ASSERT_EQ(effect->getBusInfo(kAudio, kInput, 0, &info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
    ASSERT_EQ(effect->getBusInfo(kAudio, kOutput, 0, &info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    ASSERT_NO_FATAL_FAILURE(startProcessing(effect));
    const std::vector<float> signal = noise(512);
    double energy = 0.0;
    // Ardour passes a second, silent input channel all the same.
    for (int32 ins : {1, 2}) {
        for (int k = 0; k < 20; ++k) {
            TBlock b = runBlock(effect, ins, 2, signal, 0.25f, kRealtime, nullptr, 1);
            ASSERT_EQ(b.out[0], b.out[1]) << ins << " input channels, block " << k;
            for (float v : b.out[0]) energy += double(v) * v;
        }
    }
    EXPECT_GT(energy, 1.0) << "the track is heard";
    effect->setProcessing(false);
    effect->setActive(false);
    for (SpeakerArrangement both : {SpeakerArr::kMono, SpeakerArr::kStereo}) {
        SpeakerArrangement i = both, o = both;
        EXPECT_EQ(effect->setBusArrangements(&i, 1, &o, 1), kResultOk);
        EXPECT_EQ(i, both);
        EXPECT_EQ(o, both);
    }
}

// The small host points of a block: an output bus without an input bus is written with silence; a
// program change that comes only as a processing queue point ("Program", 999) is applied on the main
// thread as setParamNormalized applies it. A host that chooses a program on the controller and sends it
// again in its next block hears of the new values once: the block's copy changes nothing.
TEST_F(Vst3Instance, ABlockWithoutInputsIsSilentAndAQueuedProgramIsApplied) {
    ASSERT_NO_FATAL_FAILURE(startProcessing(effect));
    const TBlock silent = runBlock(effect, 0, 2, std::vector<float>(256, 0.5f), 0.75f);
    for (const auto& channel : silent.out)
        EXPECT_EQ(channel, std::vector<float>(256, 0.0f)) << "the host's buffers are left as they were";

    ASSERT_EQ(effect->getRegistry()->getCurrentProgram(), 0);
    struct TRow {
        const char* name;
        int program;
        bool onController; // chosen on the controller first, then in the block
    };
    const TRow rows[] = {{"in the block only", 3, false},
                         {"on the controller and in the next block", 4, true}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        handler->clear();
        const double value = double(row.program) / 9.0;
        if (row.onController) {
            ASSERT_EQ(effect->setParamNormalized(kHostProgramParamId, value), kResultOk);
            handler->fireTimers();
        }
        vst3host::ParameterChanges changes;
        changes.add(kHostProgramParamId, 0, value);
        runBlock(effect, 2, 2, std::vector<float>(64, 0.0f), 0.0f, kRealtime, &changes);
        handler->fireTimers(); // the host's run loop, on the main thread
        EXPECT_EQ(effect->getRegistry()->getCurrentProgram(), row.program);
        EXPECT_NEAR(effect->getParamNormalized(kHostProgramParamId), value, 1e-12);
        EXPECT_EQ(handler->valueReloads(), 1) << "one kParamValuesChanged per program";
    }
    effect->setProcessing(false);
    effect->setActive(false);
}

// The offline oversampling level: a level the user stored since the last set-up is read at the next one,
// at the same rate and mode too. Offline rendering switches the oversampling only through the set-up: a
// block that alone is marked offline keeps the real-time mode (the host has lined up its render by then),
// and the editor is told which of the two renders ("host-offline" 1 or 2).
TEST_F(Vst3Instance, OfflineOversamplingFollowsTheSetupAndTheLevelStoredSince) {
    CAudioParam* shown = effect->getCollector()->findParam(CString("plugin.modMain.host-offline"));
    ASSERT_TRUE(shown && shown->info);
    // The block never waits for the parameter while another thread holds it (the impulse loader writing
    // its status): the value can land a block later. Blocks of the mode run until it shows (30 s at most).
    auto shownAfterBlocks = [&](int32_t mode, double wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            runBlock(effect, 2, 2, std::vector<float>(64, 0.0f), 0.0f, mode);
        } while (shown->getValue(0, 0) != wanted && std::chrono::steady_clock::now() < end);
        return shown->getValue(0, 0);
    };
    const CString level(kAppDataOversamplingLevel);
    appDataGroup()->writeString(level, CString("1"), nullptr);
    ASSERT_NO_FATAL_FAILURE(startProcessing(effect, kOffline));
    EXPECT_EQ(effect->getHostOversamplingMode(), 2); // level 1, one higher below 72 kHz
    EXPECT_EQ(shownAfterBlocks(kOffline, 1.0), 1.0) << "announced offline: the offline level plays";
    effect->setProcessing(false);
    effect->setActive(false);
    appDataGroup()->writeString(level, CString("2"), nullptr);
    ASSERT_NO_FATAL_FAILURE(startProcessing(effect, kOffline));
    EXPECT_EQ(effect->getHostOversamplingMode(), 3);
    effect->setProcessing(false);
    effect->setActive(false);
    appDataGroup()->writeString(level, CString("1"), nullptr);

    ASSERT_NO_FATAL_FAILURE(startProcessing(effect, kRealtime));
    const int32_t realTime = effect->getHostOversamplingMode();
    EXPECT_EQ(realTime, 0);
    EXPECT_EQ(shownAfterBlocks(kRealtime, 0.0), 0.0);
    EXPECT_EQ(shownAfterBlocks(kOffline, 2.0), 2.0) << "offline blocks alone: the real-time level plays";
    EXPECT_EQ(effect->getHostOversamplingMode(), realTime);
    EXPECT_EQ(shownAfterBlocks(kRealtime, 0.0), 0.0);
    effect->setProcessing(false);
    effect->setActive(false);
}

// Writes a mono 32-bit float WAV file.
void writeFloatWav(const std::string& path, uint32_t rate, const std::vector<float>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    const auto dataBytes = uint32_t(samples.size() * 4);
    auto putLe32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto putLe16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    putLe32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putLe32(16), putLe16(3), putLe16(1), putLe32(rate), putLe32(rate * 4), putLe16(4), putLe16(32);
    std::fwrite("data", 1, 4, f);
    putLe32(dataBytes);
    std::fwrite(samples.data(), 4, samples.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
}

// A user's impulse file has its direct sound at its first sample; the convolver reports the built-in
// impulses' onset as latency. A file of three taps centred on its second sample (at 48 kHz) plays that
// centre at the reported latency, exactly where the delay of the convolver switched off puts the signal,
// at 44.1, 48 and 96 kHz and at 1X and 4X oversampling: the impulse response with the file is the one
// without, moved by the centre's time.
TEST_F(Vst3Instance, AUserImpulseFilePlaysAtTheReportedLatency) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zorva-three-taps-" + std::to_string(::getpid()) + ".wav");
    std::vector<float> taps(64, 0.0f);
    taps[0] = 0.25f, taps[1] = 0.5f, taps[2] = 0.25f;
    ASSERT_NO_FATAL_FAILURE(writeFloatWav(file.string(), 48000, taps));
    CAudioParamCollector* collector = effect->getCollector();
    auto set = [&](const char* name, double value) {
        CAudioParam* p = collector->findParam(CString(name));
        ASSERT_TRUE(p && p->info) << name;
        p->setValue(0, value, nullptr, nullptr);
    };
    CAudioParam* fileName = collector->findParam(CString("plugin.modMain.modDarAruva.cab-filename"));
    ASSERT_TRUE(fileName && fileName->info);
    {
        CAudioParamLock lock(fileName);
        fileName->setText(0, 0, CString(file.string().c_str()), nullptr, &lock, TValueCapture{});
    }
    set("plugin.modMain.modDarAruva.flutter", 0.0);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int os : {1, 3}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, oversampling " << (1 << (os - 1)) << "X");
            set("plugin.modMain.oversampling", os);
            // The impulse response, with the convolver off (its delay keeps the timing) or on the file.
            auto response = [&](bool withFile) {
                set("plugin.modMain.modDarAruva.cab-index", 0.0);
                set("plugin.modMain.modDarAruva.cab-enable", withFile ? 1.0 : 0.0);
                // Offline, a block waits for the user file to load.
                ProcessSetup setup{kOffline, kSample32, 512, rate};
                EXPECT_EQ(effect->setupProcessing(&setup), kResultOk);
                effect->setActive(true);
                effect->setProcessing(true);
                for (int k = 0; k < 40; ++k)
                    runBlock(effect, 2, 2, std::vector<float>(512, 0.0f), 0.0f, kOffline);
                std::vector<float> out;
                for (int k = 0; k < 8; ++k) {
                    std::vector<float> in(512, 0.0f);
                    if (k == 0) in[100] = 0.05f;
                    const TBlock b = runBlock(effect, 2, 2, in, 0.0f, kOffline);
                    out.insert(out.end(), b.out[0].begin(), b.out[0].end());
                }
                effect->setProcessing(false);
                effect->setActive(false);
                return out;
            };
            const std::vector<float> without = response(false), with = response(true);
            int best = 0;
            double bestSum = -1.0;
            for (int lag = -400; lag <= 400; ++lag) {
                double sum = 0.0;
                for (int n = std::max(0, lag); n < int(with.size()) && n - lag < int(without.size()); ++n)
                    sum += double(with[size_t(n)]) * double(without[size_t(n - lag)]);
                if (sum > bestSum) bestSum = sum, best = lag;
            }
            EXPECT_GT(bestSum, 0.0);
            EXPECT_EQ(best, int(std::lround(rate / 48000.0))) << "the file's centre, one sample at 48 kHz";
        }
    }
    std::filesystem::remove(file);
}

// A change of the sound's path (oversampling factor, filter kind, the tape impulse on or off) starts what it
// brings in with empty delay lines. A 1 kHz sine at -12 dBFS through the instance at 48 kHz in blocks of 512,
// in real time: across the change the largest step from one sample to the next stays within the tone's own
// (the largest step of 0.4 s of output before the change and of the output from 0.1 s after its return), up
// to the tone's return at full level (an impulse for a new rate loads on the loader thread while the old
// path plays on, the blocks coming in real time; a loaded machine only makes that wait longer). The rows on a
// mono track at 44.1 kHz run on an instance of their own, whose host set-up is the one the instance started
// with: its first activation prepares nothing anew, so each linear-phase stage runs as the start made it.
struct TPathChange {
    // How the second setting comes: set on the audio side's parameters between two blocks, or with a state
    // that the host loads on its main thread while its audio thread runs the blocks (a DAW), or on its
    // processing thread between two blocks, so that no block comes while setState runs (hosts that
    // serialise their calls, offline renderers, scripts), or on its main thread between two blocks that
    // wait for the call (hosts that keep their blocks out while a call of theirs runs), or a factory program
    // chosen through the program parameter, on the controller or in the next block.
    enum EHow {
        set,
        stateWhileBlocksRun,
        stateBetweenBlocks,
        stateBetweenBlocksElsewhere,
        programOnController,
        programInBlock
    };
    const char* name;
    double factor[2]; // "oversampling" before and after: 1 1X, 2 2X, 3 4X, 4 8X
    double linearPhase[2];
    double impulse[2]; // "cab-enable"
    EHow how = set;
    bool monoAt44k = false;  // a new instance on a mono track at 44.1 kHz
    double heldMs = 0;       // the impulse loader held this long from the change, as a busy machine delays it
    double tape[2] = {1, 1}; // "cab-index": the shipped bank has eight tapes, 9 has no impulse
    bool paced = true;       // blocks in real time; false: back to back, as a renderer runs them
    int32 mode = kRealtime;  // the blocks' process mode
    int program = 4;         // the program chosen ("Guitar Drive": 1X, the impulse on)
};

TEST_F(Vst3Instance, PathChangesFadeOutAndInWithoutAStep) {
    const TPathChange changes[] = {
        {"1X to 2X", {1, 2}, {0, 0}, {1, 1}},
        {"2X to 4X", {2, 3}, {0, 0}, {1, 1}},
        {"4X to 8X", {3, 4}, {0, 0}, {1, 1}},
        {"8X to 1X", {4, 1}, {0, 0}, {1, 1}},
        {"1X to 8X", {1, 4}, {0, 0}, {1, 1}},
        {"8X to 2X, linear phase", {4, 2}, {1, 1}, {1, 1}},
        {"1X to 4X, linear phase", {1, 3}, {1, 1}, {1, 1}},
        {"IIR to linear phase at 2X", {2, 2}, {0, 1}, {1, 1}},
        {"impulse off", {1, 1}, {0, 0}, {1, 0}},
        {"impulse on", {1, 1}, {0, 0}, {0, 1}},
        {"impulse off at 4X", {3, 3}, {0, 0}, {1, 0}},
        {"impulse on with 2X to 8X", {2, 4}, {0, 0}, {0, 1}},
        {"1X to 8X, a state loaded", {1, 4}, {0, 0}, {1, 1}, TPathChange::stateWhileBlocksRun},
        {"4X to 1X with the impulse off, a state loaded",
         {3, 1},
         {0, 0},
         {1, 0},
         TPathChange::stateWhileBlocksRun},
        {"1X to 8X, a state loaded between two blocks",
         {1, 4},
         {0, 0},
         {1, 1},
         TPathChange::stateBetweenBlocks},
        {"4X to 1X, linear phase, a state loaded between two blocks",
         {3, 1},
         {1, 1},
         {1, 1},
         TPathChange::stateBetweenBlocks},
        {"1X to 8X, a state loaded on another thread between two blocks",
         {1, 4},
         {0, 0},
         {1, 1},
         TPathChange::stateBetweenBlocksElsewhere},
        {"8X to 2X, linear phase, a state loaded on another thread between two blocks",
         {4, 2},
         {1, 1},
         {1, 1},
         TPathChange::stateBetweenBlocksElsewhere},
        {"impulse off, a state loaded between two blocks",
         {2, 2},
         {0, 0},
         {1, 0},
         TPathChange::stateBetweenBlocks},
        {"8X to 2X, linear phase, mono at 44.1 kHz", {4, 2}, {1, 1}, {1, 1}, TPathChange::set, true},
        {"1X to 4X, linear phase, mono at 44.1 kHz", {1, 3}, {1, 1}, {1, 1}, TPathChange::set, true},
        {"1X to 8X, the loader held 300 ms", {1, 4}, {0, 0}, {1, 1}, TPathChange::set, false, 300},
        {"8X to 2X, linear phase, the loader held 300 ms",
         {4, 2},
         {1, 1},
         {1, 1},
         TPathChange::set,
         false,
         300},
        {"tape 8 to 9, past the bank", {1, 1}, {0, 0}, {1, 1}, TPathChange::set, false, 0, {8, 9}},
        {"tape 9 back to 1", {1, 1}, {0, 0}, {1, 1}, TPathChange::set, false, 0, {9, 1}},
        {"tape 1 to 32 at 4X", {3, 3}, {0, 0}, {1, 1}, TPathChange::set, false, 0, {1, 32}},
        // With the impulse off on either side there is no impulse to wait for, or one only for the side
        // that has it: the change comes as soon as the new path is ready, never at the cap.
        {"8X with the impulse off to 1X with it on, a state loaded",
         {4, 1},
         {0, 0},
         {0, 1},
         TPathChange::stateWhileBlocksRun},
        {"1X to 8X with the impulse off, a state loaded between two blocks",
         {1, 4},
         {0, 0},
         {1, 0},
         TPathChange::stateBetweenBlocks},
        {"8X to 2X with the impulse off on both sides", {4, 2}, {0, 0}, {0, 0}},
        {"8X with the impulse off to 4X, linear phase, with it on", {4, 3}, {1, 1}, {0, 1}},
        {"8X with the impulse off to a program on the controller",
         {4, 1},
         {0, 0},
         {0, 1},
         TPathChange::programOnController},
        {"8X with the impulse off to a program in the block",
         {4, 1},
         {0, 0},
         {0, 1},
         TPathChange::programInBlock},
        // Blocks back to back: offline the block after the call waits for the loader, so the change comes
        // there; in real time the longest wait is counted in real time, so a loader held for more than the
        // cap's length of the blocks' audio is still waited for.
        {.name = "1X to 8X, offline blocks back to back, a state loaded between two blocks",
         .factor = {1, 4},
         .linearPhase = {0, 0},
         .impulse = {1, 1},
         .how = TPathChange::stateBetweenBlocks,
         .paced = false,
         .mode = kOffline},
        {.name = "1X to 8X, real-time blocks back to back, the loader held for 5 s of their audio",
         .factor = {1, 4},
         .linearPhase = {0, 0},
         .impulse = {1, 1},
         .heldMs = 5000,
         .paced = false},
    };
    constexpr int32 kBlock = 512;
    constexpr int kBefore = 60, kAfter = 60; // blocks
    const double filtersBefore =
        effect->getCollector()->findParam(CString("plugin.modMain.lp-oversampling-enable"))->getValue(0, 0);
    for (const TPathChange& change : changes) {
        SCOPED_TRACE(change.name);
        CAudioWrapperVST3* instance = effect;
        if (change.monoAt44k) {
            instance = new CAudioWrapperVST3();
            ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
            SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kMono;
            ASSERT_EQ(instance->setBusArrangements(&in, 1, &out, 1), kResultOk);
        }
        const double rate = change.monoAt44k ? 44100.0 : 48000.0;
        const int32 channels = change.monoAt44k ? 1 : 2;
        const auto ms = [&](double milliseconds) {
            return size_t(std::lround(milliseconds * rate / 1000.0));
        };
        const size_t span = ms(400.0);
        const int blockUs = int(std::lround(1e6 * kBlock / rate));
        const TPathParams path = pathParams(instance);
        ASSERT_TRUE(path.tape);
        CAudioParam *oversampling = path.oversampling, *filters = path.filters, *impulse = path.impulse,
                    *tape = path.tape;
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
        auto set = [&](int k) {
            oversampling->setValue(0, change.factor[k], nullptr, nullptr);
            filters->setValue(0, change.linearPhase[k], nullptr, nullptr);
            impulse->setValue(0, change.impulse[k], nullptr, nullptr);
            tape->setValue(0, change.tape[k], nullptr, nullptr);
        };
        IPtr<MemoryStream> state(new MemoryStream);
        if (change.how != TPathChange::set) {
            set(1);
            ASSERT_EQ(instance->getState(state.get()), kResultOk);
        }
        set(0);
        startProcessing(instance, kRealtime, rate);
        std::vector<float> left, in(kBlock);
        IParameterChanges* nextChanges = nullptr; // the next block's parameter input, once
        const int pace = change.paced ? blockUs : 0;
        auto run = [&](int blocks, int pauseUs) {
            for (int b = 0; b < blocks; ++b) {
                for (int32 i = 0; i < kBlock; ++i)
                    in[size_t(i)] = float(0.25 * std::sin(w * double(left.size() + size_t(i))));
                const TBlock block = runBlock(instance, channels, channels, in, 0.0f, change.mode,
                                              std::exchange(nextChanges, nullptr));
                left.insert(left.end(), block.out[0].begin(), block.out[0].end());
                if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            }
        };
        auto peak = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from; i < std::min(to, left.size()); ++i)
                largest = std::max(largest, std::fabs(double(left[i])));
            return largest;
        };
        // After the change, blocks in real time until it is made and the tone is back: at least 12 (an
        // impulse for a new rate loading on the loader thread while the old path plays on, the fade out,
        // the fade in), more while a loaded machine keeps the loader busy (at most 10 s, of the clock as
        // well where blocks come back to back); then kAfter blocks at the new setting. The old path plays at
        // its level until the change: the level alone does not tell that the change was made.
        constexpr int kMaxWaitBlocks = 1000;
        constexpr double kMaxWaitSeconds = 10.0;
        auto runUntilBack = [&](double levelBefore) {
            const auto from = std::chrono::steady_clock::now();
            for (int b = 0; b < kMaxWaitBlocks || std::chrono::steady_clock::now() - from <
                                                      std::chrono::duration<double>(kMaxWaitSeconds);
                 ++b) {
                run(1, pace);
                if (b >= 11 && !instance->pathChangePending() &&
                    peak(left.size() - size_t(kBlock), left.size()) >= 0.5 * levelBefore)
                    break;
            }
        };
        size_t at = 0;
        bool heldTooLong = false;
        bool heldTowardsCap = false; // the loader held for half the cap or more: the cap may end the wait
        double callLateMs = 0.0;     // from the last block to the host's call on its other thread
        bool lateCall = false;       // too late to be a call between flowing blocks
        const uint32_t atCapBefore = instance->getPathFader().changesAtCap();
        if (change.how == TPathChange::stateBetweenBlocks ||
            change.how == TPathChange::stateBetweenBlocksElsewhere) {
            // The host's main thread is ready before the blocks and is woken right after the last one, as
            // a host's is: the call comes between two blocks, not when a loaded machine gets a new
            // thread going.
            std::atomic<bool> go{false};
            std::thread main;
            std::chrono::steady_clock::time_point lastBlockDone{}, calledAt{};
            if (change.how == TPathChange::stateBetweenBlocksElsewhere)
                main = std::thread([&] {
                    while (!go.load()) std::this_thread::yield();
                    calledAt = std::chrono::steady_clock::now();
                    EXPECT_EQ(instance->setState(state.get()), kResultOk);
                });
            run(kBefore - 1, pace);
            run(1, 0);
            lastBlockDone = std::chrono::steady_clock::now();
            at = left.size();
            const double levelBefore = peak(at - size_t(kBlock), at);
            // No silent pass runs inside the call (it would cut the sound, and no block can come while
            // the call runs): the blocks after it make the change.
            const double playTime = instance->getEnv()->playTime;
            state->seek(0, IBStream::kIBSeekSet, nullptr);
            if (change.how == TPathChange::stateBetweenBlocks) {
                EXPECT_EQ(instance->setState(state.get()), kResultOk);
            } else {
                go = true;
                main.join();
                // A call that a loaded machine held back past the pause the instance allows between
                // flowing blocks looks like one from a host whose blocks stopped, which passes rightly apply
                // at once: the row, about a call between flowing blocks, says nothing then.
                callLateMs = std::chrono::duration<double, std::milli>(calledAt - lastBlockDone).count();
                lateCall = callLateMs >= kGraphFirstBlockMs - 5;
            }
            if (!lateCall) {
                EXPECT_EQ(instance->getEnv()->playTime, playTime);
            }
            runUntilBack(levelBefore);
            run(kAfter, 0);
        } else if (change.how == TPathChange::stateWhileBlocksRun) {
            // As a host: the blocks on a thread of their own in real time, the state loaded on this one.
            std::atomic<int> done{0};
            std::atomic<bool> loaded{false};
            std::thread audio([&] {
                double levelBefore = 0.0; // of the last block before the state can come
                for (int b = 0; b < kBefore || !loaded.load(); ++b) {
                    run(1, blockUs);
                    if (b == kBefore - 1) levelBefore = peak(left.size() - size_t(kBlock), left.size());
                    done.store(b + 1);
                }
                runUntilBack(levelBefore);
                run(kAfter, blockUs);
            });
            while (done.load() < kBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            at = size_t(done.load()) * size_t(kBlock);
            state->seek(0, IBStream::kIBSeekSet, nullptr);
            EXPECT_EQ(instance->setState(state.get()), kResultOk);
            loaded.store(true);
            audio.join();
        } else {
            run(kBefore, 0);
            at = left.size();
            const double levelBefore = peak(at - size_t(kBlock), at);
            CImpulseLoader* loader = CImpulseLoader::shared();
            if (change.heldMs > 0) loader->holdLoads(true);
            vst3host::ParameterChanges program;
            program.add(kHostProgramParamId, 0, double(change.program) / 9.0);
            if (change.how == TPathChange::programOnController) {
                ASSERT_EQ(instance->setParamNormalized(kHostProgramParamId, double(change.program) / 9.0),
                          kResultOk);
            } else if (change.how == TPathChange::programInBlock) {
                nextChanges = &program;
                run(1, pace);
                handler->fireTimers(); // the host's run loop applies it on the main thread
            } else {
                set(1);
            }
            const auto heldFrom = std::chrono::steady_clock::now();
            if (change.heldMs > 0) {
                run(int(std::ceil(change.heldMs * 1000.0 / blockUs)), pace);
                // Held past the longest wait in real time (a machine too slow to render faster than real
                // time): the cap may have ended the wait, and the level while held says nothing.
                if (std::chrono::steady_clock::now() - heldFrom >=
                    std::chrono::duration<double>(0.9 * CPathChangeFader::kAheadSeconds))
                    heldTooLong = true;
                heldTowardsCap = std::chrono::steady_clock::now() - heldFrom >=
                                 std::chrono::duration<double>(0.5 * CPathChangeFader::kAheadSeconds);
                loader->holdLoads(false);
            }
            runUntilBack(levelBefore);
            run(kAfter, 0);
        }
        // The change came when its path was ready, whatever the machine's speed: the longest wait for a path
        // made ready ahead never ended it (unless the loader was held towards that cap).
        const uint32_t atCap = instance->getPathFader().changesAtCap() - atCapBefore;
        if (!heldTowardsCap) {
            EXPECT_EQ(atCap, 0u) << "the change came only at the longest wait";
        }
        instance->setProcessing(false);
        instance->setActive(false);
        if (instance != effect) {
            instance->terminate();
            instance->release();
        }
        if (lateCall) {
            std::printf("[ note     ] %s: the call came %.0f ms after the last block, not between flowing "
                        "blocks; the row is left out\n",
                        change.name, callLateMs);
            continue;
        }

        auto largestStep = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from + 1; i < to; ++i)
                largest = std::max(largest, std::fabs(double(left[i]) - double(left[i - 1])));
            return largest;
        };
        // The tone at its new setting: the last 0.4 s. Back: the first 10 ms at 95 % of that level after
        // the quietest 10 ms from the change on (from the loader's release, where it is held).
        const double level = peak(left.size() - span, left.size());
        // The old path plays on while the loader is held: the change comes after that.
        const size_t changeFrom = at + ms(change.heldMs);
        size_t quietest = changeFrom;
        double quietestPeak = peak(changeFrom, changeFrom + ms(10.0));
        for (size_t i = changeFrom; i + span < left.size(); i += ms(1.0))
            if (const double p = peak(i, i + ms(10.0)); p < quietestPeak) quietest = i, quietestPeak = p;
        size_t back = quietest;
        while (back + span < left.size() && peak(back, back + ms(10.0)) < 0.95 * level) back += ms(1.0);
        if (back + span >= left.size()) {
            ADD_FAILURE() << "the tone never came back to its level " << level;
            continue;
        }
        // The change comes when its path is ready (about 0.1 s, the impulse for a new rate made ready ahead
        // while the old path plays on, a second or more on a loaded machine), before the longest wait;
        // offline, at the block after the call (it waits for the loader), then the fade, the silence and the
        // fade in.
        // Real-time blocks back to back run ahead of the clock the longest wait counts on, and a loaded
        // machine takes seconds of that clock to load: for them the bound is the wait for the tone above
        // (10 s of the clock).
        if (change.paced || change.mode == kOffline || change.heldMs == 0) {
            EXPECT_LT(back - changeFrom, ms(1000.0 * CPathChangeFader::kAheadSeconds));
        }
        if (change.mode == kOffline) {
            EXPECT_LE(back - at, size_t(3 * kBlock) + ms(20.0));
        }
        // The old path plays on while the impulse for the new rate is made ready: the tone keeps its level
        // while the loader is held (the change is made, faded, once the impulse is there).
        const double before = peak(at - span, at);
        for (size_t i = at; change.heldMs > 0 && !heldTooLong && i + ms(10.0) <= at + ms(change.heldMs);
             i += ms(10.0))
            EXPECT_GE(peak(i, i + ms(10.0)), 0.95 * before)
                << "silent at " << (i - at) * 1000.0 / rate << " ms";
        const double own = std::max(largestStep(at - span, at), largestStep(back + ms(100.0), left.size()));
        EXPECT_GT(own, 0.03);
        // The tone's own step moves by a few tenths of a percent from window to window with the flutter.
        EXPECT_LE(largestStep(at - 1, back + ms(50.0)), 1.01 * own);
        // Once back, the tone stays at its level to the end, 10 ms at a time (a stage that runs without
        // its filter kernel makes the level wander).
        double lowest = level;
        for (size_t i = back; i + ms(10.0) <= left.size(); i += ms(10.0))
            lowest = std::min(lowest, peak(i, i + ms(10.0)));
        EXPECT_GE(lowest, 0.95 * level);
    }
    effect->getCollector()
        ->findParam(CString("plugin.modMain.lp-oversampling-enable"))
        ->setValue(0, filtersBefore, nullptr, nullptr);
}

// The first switch into each factor, with the impulse on, and with each filter kind: every block from the
// change on (the fade out, the change made in short chunks, the wait for the impulse at the new rate, which
// the loader thread brings, and the fade in; the blocks in real time) allocates nothing and takes no
// blocking lock. Each filter kind in an instance of its own, whose start made the chains ahead.
TEST_F(Vst3Instance, FirstSwitchesWithTheImpulseAllocateNothingAndTakeNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    CAudioParam* filters =
        effect->getCollector()->findParam(CString("plugin.modMain.lp-oversampling-enable"));
    ASSERT_TRUE(filters);
    const double filtersBefore = filters->getValue(0, 0);
    // 44.1 kHz is the rate an instance starts at: the host's set-up then changes no rate, only the
    // channels (the start's one to the host's two).
    for (const double rate : {48000.0, 44100.0})
        for (double linearPhase : {0.0, 1.0}) {
            filters->setValue(0, linearPhase, nullptr, nullptr);
            auto* instance = new CAudioWrapperVST3();
            ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
            startProcessing(instance, kRealtime, rate);
            CAudioParam* oversampling =
                instance->getCollector()->findParam(CString("plugin.modMain.oversampling"));
            ASSERT_TRUE(oversampling);
            // Buffers made here: the blocks themselves allocate nothing on the test's side.
            vst3test::TStereoBuffers buffers(512);
            for (auto& c : buffers.channels) std::fill(c.begin(), c.end(), 0.25f);
            auto blocks = [&](int n) {
                for (int b = 0; b < n; ++b) {
                    vst3test::processStereoBlock(instance, buffers.in, buffers.out, 512);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            blocks(20);
            for (double factor : {2.0, 3.0, 4.0}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, linear phase " << linearPhase << ", state " << factor);
                oversampling->setValue(0, factor, nullptr, nullptr);
                test::AudioThreadProbe probe;
                blocks(20);
                const test::ProbeCounts counts = probe.stop();
                EXPECT_EQ(counts.allocations, 0u);
                EXPECT_EQ(counts.blockingLocks, 0u);
                EXPECT_EQ(counts.pageCalls, 0u);
                oversampling->setValue(0, 1.0, nullptr, nullptr);
                blocks(20);
            }
            instance->setProcessing(false);
            instance->setActive(false);
            instance->terminate();
            instance->release();
        }
    filters->setValue(0, filtersBefore, nullptr, nullptr);
}

// Back to the factor an instance was activated at (a session saved at 1X or at 8X, switched away and back
// while playing): the blocks of the return, from the change until the tone is back, allocate nothing, take
// no blocking lock and load no impulse on the audio thread (the activation loaded that factor's impulse in
// place; taken back in a block, bringing it to the rate again there cost several blocks' time). Each row in
// an instance of its own, activated at its factor.
TEST_F(Vst3Instance, TheReturnToTheActivationFactorMakesNothingOnTheAudioThread) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    struct TReturn {
        const char* name;
        double start, away; // "oversampling": 1 1X, 2 2X, 3 4X, 4 8X
        double linearPhase;
    };
    const TReturn rows[] = {
        {"activated at 1X, back from 2X", 1, 2, 0},
        {"activated at 1X, back from 8X, linear phase", 1, 4, 1},
        {"activated at 8X, back from 2X", 4, 2, 0},
        {"activated at 8X, back from 4X, linear phase", 4, 3, 1},
    };
    CAudioParam* filters =
        effect->getCollector()->findParam(CString("plugin.modMain.lp-oversampling-enable"));
    ASSERT_TRUE(filters);
    const double filtersBefore = filters->getValue(0, 0);
    for (const TReturn& row : rows) {
        SCOPED_TRACE(row.name);
        filters->setValue(0, row.linearPhase, nullptr, nullptr);
        auto* instance = new CAudioWrapperVST3();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        CAudioParam* oversampling =
            instance->getCollector()->findParam(CString("plugin.modMain.oversampling"));
        ASSERT_TRUE(oversampling);
        oversampling->setValue(0, row.start, nullptr, nullptr);
        startProcessing(instance, kRealtime, 48000.0);
        // Buffers made here: the blocks themselves allocate nothing on the test's side.
        vst3test::TStereoBuffers buffers(512);
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / 48000.0;
        int64_t written = 0;
        auto block = [&] {
            for (int32 i = 0; i < 512; ++i)
                buffers.channels[0][size_t(i)] = buffers.channels[1][size_t(i)] =
                    float(0.25 * std::sin(w * double(written + i)));
            written += 512;
            vst3test::processStereoBlock(instance, buffers.in, buffers.out, 512);
            float peak = 0.0f;
            for (float x : buffers.channels[2]) peak = std::max(peak, std::fabs(x));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return peak;
        };
        float level = 0.0f;
        for (int b = 0; b < 20; ++b) level = block();
        ASSERT_GT(level, 0.05f);
        // Blocks until the change is made and the tone is back (at most 10 s).
        auto untilBack = [&] {
            int b = 0;
            for (bool back = false; !back && b < 1000; ++b)
                back = block() >= 0.5f * level && b >= 2 && !instance->pathChangePending();
            return b < 1000;
        };
        oversampling->setValue(0, row.away, nullptr, nullptr);
        ASSERT_TRUE(untilBack());
        for (int b = 0; b < 10; ++b) block();
        const uint32_t loadsBefore = CModBankedConvolver::loadsInBlocks();
        oversampling->setValue(0, row.start, nullptr, nullptr);
        test::AudioThreadProbe probe;
        EXPECT_TRUE(untilBack());
        const test::ProbeCounts counts = probe.stop();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
        EXPECT_EQ(CModBankedConvolver::loadsInBlocks(), loadsBefore);
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    }
    filters->setValue(0, filtersBefore, nullptr, nullptr);
}

// Changing the tape while the host's blocks run (an automation lane, a click in the tape list), switching the
// impulse off and on, stepping through the eight tapes: the loader thread makes the new engines while the old
// ones play on, then the input fades from the old engines to the new ones and the old ones play out. Every
// block from the change to the end of the playing out allocates nothing, takes no blocking lock and loads
// nothing on the audio thread; the tone has no gap and nothing beyond what the fade allows
// (expectSmoothHandover); once played out, the old engines are gone. Each factor in an instance of its
// own, so that a tape's first change in it is a first visit there.
TEST_F(Vst3Instance, TapeChangesWhileBlocksRunHandOverWithNothingLoadedOnTheAudioThread) {
    // The sound is checked in every build; the probe's counts where the probe exists (not under the
    // sanitizers, which own the heap functions).
    const bool probed = test::audioThreadProbeAvailable();
    struct TStep {
        double tape, enable;
    };
    struct TRow {
        const char* name;
        std::vector<TStep> steps;
        int blocksBetween; // blocks between two steps; 0: each step waits for the one before to end
    };
    const TRow rows[] = {
        {"tape 1 to 4, first visit", {{4, 1}}, 0},
        {"tape 4 back to 1", {{1, 1}}, 0},
        {"impulse off", {{1, 0}}, 0},
        {"impulse on", {{1, 1}}, 0},
        {"tape 9, past the bank, and back to 2", {{9, 1}, {2, 1}}, 0},
        {"through the eight tapes and back",
         {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {1, 1}, {2, 1}},
         0},
        // Ending on a tape other than the one that plays before it: on a loaded machine none of the loads
        // between may land in time, and a value back to the tape that plays changes nothing.
        {"through the eight tapes, two blocks each",
         {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {1, 1}},
         2},
    };
    constexpr double kRate = 48000.0;
    constexpr int32 kBlock = 512;
    const int blockUs = int(std::lround(1e6 * kBlock / kRate));
    const auto ms = [&](double milliseconds) { return size_t(std::lround(milliseconds * kRate / 1000.0)); };
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    for (const double factor : {1.0, 4.0}) {
        const int32_t enginesOutside = enginesAliveOnceFreed(*loader);
        auto* instance = new CAudioWrapperVST3();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        const TPathParams path = pathParams(instance);
        ASSERT_TRUE(path.tape);
        CAudioParam *oversampling = path.oversampling, *impulse = path.impulse, *tape = path.tape;
        oversampling->setValue(0, factor, nullptr, nullptr);
        tape->setValue(0, 1.0, nullptr, nullptr);
        impulse->setValue(0, 1.0, nullptr, nullptr);
        startProcessing(instance, kRealtime, kRate);
        // Buffers made here: the blocks themselves allocate nothing on the test's side.
        vst3test::TStereoBuffers buffers(kBlock);
        std::vector<float> left;
        left.reserve(size_t(kRate) * 40);
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / kRate;
        // What the blocks did on this thread while probing (the test sets the parameters between them).
        bool probing = false;
        test::ProbeCounts counts;
        auto block = [&] {
            for (int32 i = 0; i < kBlock; ++i)
                buffers.channels[0][size_t(i)] = buffers.channels[1][size_t(i)] =
                    float(0.25 * std::sin(w * double(left.size() + size_t(i))));
            if (probing && probed) {
                test::AudioThreadProbe probe;
                vst3test::processStereoBlock(instance, buffers.in, buffers.out, kBlock);
                const test::ProbeCounts these = probe.stop();
                counts.allocations += these.allocations;
                counts.blockingLocks += these.blockingLocks;
                counts.pageCalls += these.pageCalls;
            } else {
                vst3test::processStereoBlock(instance, buffers.in, buffers.out, kBlock);
            }
            left.insert(left.end(), buffers.channels[2].begin(), buffers.channels[2].end());
            std::this_thread::sleep_for(std::chrono::microseconds(blockUs));
        };
        auto peak = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from; i < std::min(to, left.size()); ++i)
                largest = std::max(largest, std::fabs(double(left[i])));
            return largest;
        };
        for (int b = 0; b < 40; ++b) block();
        // The engines of one impulse (every channel of every convolver of the instance).
        const int32_t enginesPerImpulse = enginesAlive() - enginesOutside;
        ASSERT_GT(enginesPerImpulse, 0);
        for (const TRow& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << " at factor " << factor);
            const size_t at = left.size();
            const double levelBefore = peak(at - ms(100.0), at);
            const uint32_t loadsBefore = CModBankedConvolver::loadsInBlocks();
            probing = true;
            counts = {};
            bool done = true;
            for (const TStep& step : row.steps) {
                const uint32_t fadesBefore = CModBankedConvolver::changesMade();
                tape->setValue(0, step.tape, nullptr, nullptr);
                impulse->setValue(0, step.enable, nullptr, nullptr);
                if (row.blocksBetween > 0) {
                    for (int b = 0; b < row.blocksBetween; ++b) block();
                    continue;
                }
                // Until the old engines have played out (at most 10 s: the loader on a loaded machine).
                int b = 0;
                for (; b < 1000 && CModBankedConvolver::changesMade() == fadesBefore; ++b) block();
                done = done && b < 1000;
            }
            if (row.blocksBetween > 0) {
                const uint32_t fadesBefore = CModBankedConvolver::changesMade();
                int b = 0;
                for (; b < 1000 && CModBankedConvolver::changesMade() == fadesBefore; ++b) block();
                done = done && b < 1000;
            }
            for (int b = 0; b < 4; ++b) block();
            probing = false;
            EXPECT_TRUE(done) << "a change never ended";
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
            EXPECT_EQ(counts.pageCalls, 0u);
            EXPECT_EQ(CModBankedConvolver::loadsInBlocks(), loadsBefore);
            for (int b = 0; b < 20; ++b) block();
            const size_t end = left.size();
            const double levelAfter = peak(end - ms(100.0), end);
            ASSERT_GT(std::min(levelBefore, levelAfter), 0.05);
            // No gap either: every 2 ms keeps a third of the quieter side's level (midway through the fade
            // two tapes whose phases at 1 kHz differ may partly cancel, for about a millisecond).
            expectSmoothHandover(left, at, end, ms(100.0), kRate);
            // The old engines are freed once played out (a change that waited plays out after this row's
            // first; the loader frees what it is handed on its next turn): only the engines that play are
            // left.
            const TStep& last = row.steps.back();
            const int32_t engines =
                enginesOutside + (last.enable >= 0.5 && last.tape <= 8 ? enginesPerImpulse : 0);
            for (int b = 0; b < 1000 && (enginesAlive() != engines || loader->retiredCount() > 0); ++b)
                block();
            EXPECT_EQ(enginesAlive(), engines) << "engines left after the play-out";
        }
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    }
}

// An instance that goes while a tape change plays out (the old engines, loaded at its activation on the
// instance's own pool, still sounding beside the new ones; the host lets it go with its blocks on, or stops
// them first): the old engines are freed with the instance, not handed to the loader thread to be freed
// after the pool has gone (AddressSanitizer sees that every run, the loader's frees held until the instance
// is gone), and no engine outlives the instance.
TEST_F(Vst3Instance, AnInstanceGoneWhileATapeChangePlaysOutFreesItsEngines) {
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    const int32_t enginesOutside = enginesAliveOnceFreed(*loader);
    for (int run = 0; run < 3; ++run) {
        auto* instance = new CAudioWrapperVST3();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        CAudioParam* tape =
            instance->getCollector()->findParam(CString("plugin.modMain.modDarAruva.cab-index"));
        ASSERT_TRUE(tape);
        startProcessing(instance, kRealtime, 48000.0);
        vst3test::TStereoBuffers buffers(512);
        auto blocks = [&](int n) {
            for (int b = 0; b < n; ++b) {
                vst3test::processStereoBlock(instance, buffers.in, buffers.out, 512);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        blocks(10);
        const uint32_t changes = CModBankedConvolver::changesMade();
        const int32_t enginesPlaying = enginesAlive();
        tape->setValue(0, double(2 + run), nullptr, nullptr);
        // Until the loader has made and handed over the new engines (at most 10 s on a loaded machine), then
        // two blocks: the first takes them and starts the handover; the old engines play out for 0.37 s from
        // there.
        for (int b = 0; b < 1000 && (enginesAlive() == enginesPlaying || loader->jobCount() > 0); ++b)
            blocks(1);
        ASSERT_GT(enginesAlive(), enginesPlaying) << "the new engines never came";
        blocks(2);
        EXPECT_EQ(CModBankedConvolver::changesMade(), changes) << "the change ended before the instance went";
        // The loader's turn is held until the instance has gone: whatever it was handed is freed only then,
        // after the instance's pool.
        loader->holdFrees(true);
        if (run == 0) {
            // A host that stops the blocks first: the reset ends the change there.
            instance->setProcessing(false);
            instance->setActive(false);
        }
        instance->terminate();
        instance->release();
        loader->holdFrees(false);
        // Every engine the instance made goes with it (the loader frees what it was handed, and drops loads
        // still on their way, on its next turns).
        for (int wait = 0; wait < 1000 && (loader->retiredCount() > 0 || enginesAlive() != enginesOutside);
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(loader->retiredCount(), 0);
        EXPECT_EQ(enginesAlive(), enginesOutside) << "engines left after the instance went";
    }
}

// A host that processes but sends no block while its transport is stopped: QUALITY changed in the plug-in's
// settings then (the editor writes the parameter on the main thread) is made by the silent passes at the
// host's next run-loop tick, and the host is told the new latency, before its next block (an export started
// at once lines up); the blocks that follow move it no more. On its own, the change waited for blocks.
TEST_F(Vst3Instance, ASettingChangedWhileNoBlockComesIsMadeBeforeTheNextBlock) {
    CAudioParam* oversampling = effect->getCollector()->findParam(CString("plugin.modMain.oversampling"));
    ASSERT_TRUE(oversampling);
    for (const double factor : {4.0, 1.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "to factor " << factor);
        ASSERT_NO_FATAL_FAILURE(startProcessing(effect));
        for (int b = 0; b < 20; ++b) runBlock(effect, 2, 2, noise(512), 0.0f);
        handler->fireTimers();
        const uint32 before = effect->getLatencySamples();
        const int noticesBefore = handler->latencies();
        // The transport stops: no block for longer than the host's blocks would take.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        oversampling->setValue(0, factor, nullptr, nullptr);
        handler->fireTimers(); // the host's run loop, on the main thread
        const uint32 after = effect->getLatencySamples();
        EXPECT_NE(after, before);
        EXPECT_EQ(handler->latencies(), noticesBefore + 1);
        for (int b = 0; b < 40; ++b) runBlock(effect, 2, 2, noise(512), 0.0f);
        handler->fireTimers();
        EXPECT_EQ(effect->getLatencySamples(), after);
        effect->setProcessing(false);
        effect->setActive(false);
    }
    oversampling->setValue(0, 1.0, nullptr, nullptr);
}

// An instance whose host answers the graph's first latency move once it is armed: as headless Ardour answers
// the latency notice that the courier sends while a state's silent passes still run (restartComponent, on
// the courier's thread): it stops processing there, and starts it again then or only later.
class TAnsweringInstance : public CAudioWrapperVST3 {
public:
    void onLatencyChange() override {
        CAudioWrapperVST3::onLatencyChange();
        if (const std::function<void()> answer = std::exchange(answerOnMove, nullptr)) answer();
    }
    std::function<void()> answerOnMove;
    const ProcessSetup& setup() const { return processSetup; }
};

// The events of an oversampling change with linear-phase filters (the longest latencies), in the orders a
// host brings them: the choice (a state at 8X from 1X, or the program "Guitar Drive" at 1X from 8X) while
// the blocks come or after they stopped (the call then settles the graph with silent passes), blocks
// marked real time or offline, the loader holding its loads a while, the choice taken back by the next
// one, and the host's answer to the latency notice as Ardour gives it (it stops and starts processing),
// after the call, inside its passes or on another thread while they run (it waits for them, also when it sets
// processing up again first, and its calls succeed), or a block the host runs inside the passes, on their
// thread (a host that answers the latency move by processing at once), which is silence. In every row the
// change is made within kSoundWithinBlocks blocks of the last event (or, for real-time blocks that wait for
// the new path's impulse, the fader's waits by the clock), the output is silent for a path change's silence
// at most (twice the new latency, the settling and the fades) and sounds at the end, and the latency is the
// last choice's.
TEST_F(Vst3Instance, EveryEventOrderOfARateChangeEndsSounding) {
    constexpr int32 kBlock = 512;
    constexpr int kSoundWithinBlocks = 200;
    constexpr double kSlackSeconds = 2.0; // a loaded machine's
    constexpr int kHeldBlocks = 10;       // the loader's hold, in blocks
    enum class EChoice { state8x, stateTakenBack, program };
    enum class EAnswer {
        none,
        after,           // the host restarts processing after its call
        inside,          // it stops and starts processing inside the call's passes
        stopsInside,     // it stops processing inside the passes and starts it after the call
        elsewhere,       // it restarts processing on another thread while the passes run a while
        setsUpElsewhere, // the same, setting processing up again first (the call that waits for the passes)
        blockInside,     // it runs a block inside the passes, on their thread
    };
    struct TRow {
        const char* name;
        EChoice choice;
        bool blocksFlow; // else they stopped before the choice
        EAnswer answer = EAnswer::none;
        int32 mode = kRealtime;
        bool loadsHeld = false;
    };
    const TRow rows[] = {
        {"a state at 8X while the blocks come", EChoice::state8x, true},
        {"a state at 8X while offline blocks come", EChoice::state8x, true, EAnswer::none, kOffline},
        {"a state at 8X while the blocks come, the loader held", EChoice::state8x, true, EAnswer::none,
         kRealtime, true},
        {"a state at 8X taken back while the blocks come", EChoice::stateTakenBack, true},
        {"a state at 8X while the blocks come, the host restarts after", EChoice::state8x, true,
         EAnswer::after},
        {"a state at 8X, blocks stopped", EChoice::state8x, false},
        {"a state at 8X, blocks stopped, the host restarts after", EChoice::state8x, false, EAnswer::after},
        {"a state at 8X, blocks stopped, the host restarts inside", EChoice::state8x, false, EAnswer::inside},
        {"a state at 8X, blocks stopped, the host stops inside and starts after", EChoice::state8x, false,
         EAnswer::stopsInside},
        {"a state at 8X, offline blocks stopped, the host stops inside and starts after", EChoice::state8x,
         false, EAnswer::stopsInside, kOffline},
        {"a state at 8X, blocks stopped, the host restarts on another thread during long passes",
         EChoice::state8x, false, EAnswer::elsewhere},
        {"a state at 8X, blocks stopped, the host sets up and restarts on another thread during long passes",
         EChoice::state8x, false, EAnswer::setsUpElsewhere},
        {"a state at 8X, offline blocks stopped, the host sets up and restarts on another thread during long "
         "passes",
         EChoice::state8x, false, EAnswer::setsUpElsewhere, kOffline},
        {"a state at 8X, blocks stopped, the host runs a block inside", EChoice::state8x, false,
         EAnswer::blockInside},
        {"a state at 8X, offline blocks stopped, the host runs a block inside", EChoice::state8x, false,
         EAnswer::blockInside, kOffline},
        {"a state at 8X taken back, blocks stopped, the host stops inside and starts after",
         EChoice::stateTakenBack, false, EAnswer::stopsInside},
        {"Guitar Drive from 8X while the blocks come", EChoice::program, true},
        {"Guitar Drive from 8X while the blocks come, the loader held", EChoice::program, true, EAnswer::none,
         kRealtime, true},
        {"Guitar Drive from 8X, blocks stopped, the host restarts after", EChoice::program, false,
         EAnswer::after},
    };
    const TPathParams path = pathParams(effect);
    ASSERT_TRUE(path.filters);
    const double filtersBefore = path.filters->getValue(0, 0);
    path.filters->setValue(0, 1.0, nullptr, nullptr);
    IPtr<MemoryStream> at1x(new MemoryStream), at8x(new MemoryStream);
    path.oversampling->setValue(0, 1.0, nullptr, nullptr);
    ASSERT_EQ(effect->getState(at1x.get()), kResultOk);
    path.oversampling->setValue(0, 4.0, nullptr, nullptr);
    ASSERT_EQ(effect->getState(at8x.get()), kResultOk);
    path.oversampling->setValue(0, 1.0, nullptr, nullptr);
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    const std::vector<float> tone = [] {
        std::vector<float> x(static_cast<size_t>(kBlock));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.25 * std::sin(2.0 * test::kPi * 1000.0 * double(i) / 48000.0));
        return x;
    }();
    // A block on a thread of its own, as the host's audio thread runs it (the calls on the test's thread,
    // as the host's main thread makes them, settle the graph themselves where no block comes).
    auto block = [&](CAudioWrapperVST3* instance, int32 mode) {
        TBlock made;
        std::thread([&] { made = runBlock(instance, 2, 2, tone, 0.0f, mode); }).join();
        return made;
    };
    // The latencies a state settles on, read where nothing waits for blocks.
    auto settledLatency = [&](MemoryStream* state) {
        auto* probe = new CAudioWrapperVST3();
        EXPECT_EQ(probe->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        pathParams(probe).filters->setValue(0, 1.0, nullptr, nullptr);
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(probe->setState(state), kResultOk);
        startProcessing(probe);
        const uint32 latency = probe->getLatencySamples();
        probe->setProcessing(false);
        probe->setActive(false);
        probe->terminate();
        probe->release();
        return latency;
    };
    const uint32 latency1x = settledLatency(at1x.get()), latency8x = settledLatency(at8x.get());
    ASSERT_NE(latency1x, latency8x);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* instance = new TAnsweringInstance();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        pathParams(instance).filters->setValue(0, 1.0, nullptr, nullptr);
        IPtr<GestureHandler> notices(new GestureHandler);
        notices->offerRunLoop = false; // headless: the courier tells it
        ASSERT_EQ(instance->setComponentHandler(notices.get()), kResultOk);
        MemoryStream* from = row.choice == EChoice::program ? at8x.get() : at1x.get();
        from->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(instance->setState(from), kResultOk);
        ASSERT_NO_FATAL_FAILURE(startProcessing(instance, row.mode));
        for (int b = 0; b < 20; ++b) block(instance, row.mode);
        const uint32 before = instance->getLatencySamples();
        const uint32 expected = row.choice == EChoice::state8x ? latency8x : latency1x;
        auto restart = [&] {
            instance->setProcessing(false);
            instance->setActive(false);
            instance->setActive(true);
            instance->getLatencySamples();
            instance->setProcessing(true);
        };
        if (!row.blocksFlow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (row.loadsHeld) loader->holdLoads(true);
        if (row.answer == EAnswer::inside) instance->answerOnMove = restart;
        if (row.answer == EAnswer::stopsInside)
            instance->answerOnMove = [&] {
                instance->setProcessing(false);
                instance->setActive(false);
            };
        // The block run inside the passes, its outputs filled with a stale 0.5 before.
        std::optional<TBlock> inside;
        if (row.answer == EAnswer::blockInside)
            instance->answerOnMove = [&] { inside = runBlock(instance, 2, 2, tone, 0.5f, row.mode); };
        // The host's thread that restarts processing, and whether its first call ended (it stopped
        // processing, or set it up) while the passes ran, and how that call answered.
        std::thread elsewhere;
        std::atomic<bool> stopped{false}, stoppedBeside{false};
        std::atomic<tresult> firstAnswer{kResultOk};
        if (row.answer == EAnswer::elsewhere || row.answer == EAnswer::setsUpElsewhere)
            instance->answerOnMove = [&] {
                elsewhere = std::thread([&] {
                    ProcessSetup setup{row.mode, kSample32, 512, 48000.0};
                    firstAnswer = row.answer == EAnswer::setsUpElsewhere ? instance->setupProcessing(&setup)
                                                                         : instance->setProcessing(false);
                    stopped = true;
                    if (row.answer == EAnswer::setsUpElsewhere) instance->setProcessing(false);
                    instance->setActive(false);
                    instance->setActive(true);
                    instance->getLatencySamples();
                    instance->setProcessing(true);
                });
                // Passes that take longer than a claim of passes waits (an impulse loaded at 8X); before a
                // set-up, three times that, which the set-up's own wait outlasts by far.
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    row.answer == EAnswer::setsUpElsewhere ? 3 * kGraphClaimMs : kGraphClaimMs + 300));
                stoppedBeside = stopped.load();
            };
        if (row.choice == EChoice::program) {
            ASSERT_EQ(instance->setParamNormalized(kHostProgramParamId, 4.0 / 9.0), kResultOk);
        } else {
            at8x->seek(0, IBStream::kIBSeekSet, nullptr);
            ASSERT_EQ(instance->setState(at8x.get()), kResultOk);
        }
        if (row.choice == EChoice::stateTakenBack) {
            at1x->seek(0, IBStream::kIBSeekSet, nullptr);
            ASSERT_EQ(instance->setState(at1x.get()), kResultOk);
        }
        instance->answerOnMove = nullptr;
        if (elsewhere.joinable()) elsewhere.join();
        EXPECT_FALSE(stoppedBeside) << "the host's other thread ran the graph beside the passes";
        EXPECT_EQ(firstAnswer.load(), kResultOk) << "the host's other thread could not have the graph";
        if (row.answer == EAnswer::blockInside) {
            EXPECT_TRUE(inside.has_value()) << "no block ran inside the passes";
            if (inside) {
                for (const std::vector<float>& channel : inside->out)
                    EXPECT_EQ(std::count(channel.begin(), channel.end(), 0.0f), kBlock)
                        << "a block inside the passes that is not silence";
            }
        }
        if (row.answer == EAnswer::after) restart();
        if (row.answer == EAnswer::stopsInside) {
            instance->setActive(true);
            instance->getLatencySamples();
            instance->setProcessing(true);
        }
        // The blocks from the last event on: until the change is made and 8 blocks after it. Real-time blocks
        // may wait for the new path's impulse by the clock (CPathChangeFader::kAheadSeconds at most, and a
        // new path made elsewhere kBusySeconds): they come 1 ms apart until then.
        std::vector<float> out;
        int after = -1;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration<double>(CPathChangeFader::kAheadSeconds +
                                                         CPathChangeFader::kBusySeconds + kSlackSeconds);
        for (int b = 0; after < 8 && (b < kSoundWithinBlocks || std::chrono::steady_clock::now() < until);
             ++b) {
            if (b == kHeldBlocks && row.loadsHeld) loader->holdLoads(false);
            const TBlock made = block(instance, row.mode);
            out.insert(out.end(), made.out[0].begin(), made.out[0].end());
            if (after >= 0)
                ++after;
            else if (!instance->pathChangePending() && loader->jobCount() == 0 && b >= kHeldBlocks &&
                     instance->getLatencySamples() == expected)
                after = 0;
            if (row.mode == kRealtime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loader->holdLoads(false);
        EXPECT_EQ(after, 8) << "no change made in time";
        EXPECT_EQ(instance->getLatencySamples(), expected);
        size_t run = 0, longest = 0;
        for (const float y : out) {
            run = y == 0.0f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // A path change's silence: the fade out's last sample, twice the new latency, the settling, a
        // fade in's first sample; the latencies of both sides, for a choice taken back.
        const size_t silence =
            2 * size_t(std::max(before, expected)) +
            size_t(std::lround((CPathChangeFader::kSettleSeconds + 2 * CPathChangeFader::kFadeSeconds) *
                               48000.0));
        EXPECT_LE(longest, silence) << "of " << out.size() << " samples";
        const size_t tail = size_t(8 * kBlock);
        ASSERT_GE(out.size(), tail);
        float peak = 0.0f;
        for (size_t i = out.size() - tail; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_GT(peak, 0.01f) << "silent at the end";
        instance->setProcessing(false);
        instance->setActive(false);
        instance->setComponentHandler(nullptr);
        instance->terminate();
        instance->release();
    }
    path.filters->setValue(0, filtersBefore, nullptr, nullptr);
}

// A host call that cannot have the graph within its wait, because another call's passes hold it longer (a
// state's, held here until the call has answered, with the wait shortened), fails at the end of its wait and
// changes nothing: the set-up, the core's rate, the processing flag and the core's activation stay as they
// were, and the holder runs the graph alone. Once the holder is done, the host's same call makes its change.
TEST_F(Vst3Instance, AHostCallThatCannotHaveTheGraphInItsWaitFailsAndChangesNothing) {
    constexpr int32_t kWaitMs = 200;   // the calls' wait for the graph in this test
    constexpr int32_t kHoldMs = 20000; // the passes give the graph back by then, whatever the call does
    enum class ECall { setUp, stop, start };
    struct TRow {
        const char* name;
        bool processing; // before the call
        ECall call;
    };
    const TRow rows[] = {
        {"set up offline at 96 kHz while processing", true, ECall::setUp},
        {"set up offline at 96 kHz while not processing", false, ECall::setUp},
        {"processing stopped", true, ECall::stop},
        {"processing started", false, ECall::start},
    };
    struct TState {
        double setupRate;
        int32 setupMode;
        double coreRate;
        bool processing, active;
        bool operator==(const TState&) const = default;
    };
    auto stateOf = [](TAnsweringInstance* instance) {
        bool active = false;
        {
            CAudioEnv* env = instance->getEnv();
            plat::SpinLockGuard guard(env->lock);
            active = env->active;
        }
        return TState{instance->setup().sampleRate, instance->setup().processMode, instance->getSampleRate(),
                      instance->isProcessing(), active};
    };
    auto describe = [](const TState& s) {
        return testing::Message() << "set up at " << s.setupRate << " Hz, mode " << s.setupMode
                                  << ", core at " << s.coreRate << " Hz, processing " << s.processing
                                  << ", active " << s.active;
    };
    ProcessSetup asked{kOffline, kSample32, 512, 96000.0};
    auto call = [&](TAnsweringInstance* instance, ECall what) {
        return what == ECall::setUp ? instance->setupProcessing(&asked)
                                    : instance->setProcessing(what == ECall::start);
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* instance = new TAnsweringInstance();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        instance->setGraphSwitchWaitMs(kWaitMs);
        const TPathParams path = pathParams(instance);
        IPtr<MemoryStream> at8x(new MemoryStream);
        path.oversampling->setValue(0, 4.0, nullptr, nullptr);
        ASSERT_EQ(instance->getState(at8x.get()), kResultOk);
        path.oversampling->setValue(0, 1.0, nullptr, nullptr);
        ASSERT_NO_FATAL_FAILURE(startProcessing(instance));
        if (!row.processing) {
            ASSERT_EQ(instance->setProcessing(false), kResultOk);
        }
        const TState before = stateOf(instance);

        // The state's passes (no block comes) hold the graph; the host's other thread calls meanwhile.
        std::mutex mutex;
        std::condition_variable wake;
        bool holderRan = false, answered = false, answeredWhileHeld = false;
        tresult answer = kResultOk;
        TState during{};
        std::thread caller;
        instance->answerOnMove = [&] {
            holderRan = true;
            caller = std::thread([&] {
                const tresult result = call(instance, row.call);
                const std::lock_guard<std::mutex> lock(mutex);
                answer = result;
                answered = true;
                wake.notify_one();
            });
            std::unique_lock<std::mutex> lock(mutex);
            answeredWhileHeld =
                wake.wait_for(lock, std::chrono::milliseconds(kHoldMs), [&] { return answered; });
            during = stateOf(instance);
        };
        at8x->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(instance->setState(at8x.get()), kResultOk);
        instance->answerOnMove = nullptr;
        if (caller.joinable()) caller.join();
        ASSERT_TRUE(holderRan) << "no pass held the graph";
        EXPECT_TRUE(answeredWhileHeld) << "the call waited for the graph past its wait";
        EXPECT_EQ(answer, kResultFalse);
        EXPECT_TRUE(during == before) << describe(during) << "; before: " << describe(before);

        // The holder is done: the host's call again.
        EXPECT_EQ(call(instance, row.call), kResultOk);
        TState expected = before;
        if (row.call == ECall::setUp) {
            expected.setupRate = expected.coreRate = asked.sampleRate;
            expected.setupMode = asked.processMode;
            expected.active = true; // a set-up ends by activating the core
        } else {
            expected.processing = expected.active = row.call == ECall::start;
        }
        const TState after = stateOf(instance);
        EXPECT_TRUE(after == expected) << describe(after) << "; expected: " << describe(expected);
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    }
}

// Eight instances at 48 kHz, each started and run for 20 blocks of 512 at 1X: an instance holds what its
// current factor needs (the chains of the other factors made ahead without their impulse, what every
// instance shares made once), so that the resident memory grows by at most 5 MiB an instance. One instance
// is made and run first, so that what the process makes once is not counted.
static double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TEST_F(Vst3Instance, AnInstanceAtOneXHoldsAtMostFiveMiB) {
#if defined(QEL_SANITIZE_ADDRESS) || defined(QEL_SANITIZE_THREAD)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine make resident sizes meaningless";
#endif
    constexpr int kInstances = 8;
    auto make = [&](CAudioWrapperVST3* instance) {
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        startProcessing(instance);
        for (int b = 0; b < 20; ++b) runBlock(instance, 2, 2, std::vector<float>(512, 0.25f), 0.0f);
    };
    startProcessing(effect);
    for (int b = 0; b < 20; ++b) runBlock(effect, 2, 2, std::vector<float>(512, 0.25f), 0.0f);
    malloc_trim(0);
    const double before = residentMiB();
    std::vector<CAudioWrapperVST3*> instances;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(new CAudioWrapperVST3());
        make(instances.back());
    }
    const double each = (residentMiB() - before) / kInstances;
    EXPECT_LE(each, 5.0);
    EXPECT_GT(each, 0.5);
    for (CAudioWrapperVST3* instance : instances) {
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    }
    effect->setProcessing(false);
    effect->setActive(false);
}

// What the impulse loader keeps for the next loads (pool sets of freed banks, load threads' stacks, the
// shared impulses' blocks, transforms), counted, at the moments a user meets: four instances at 8X / 96 kHz
// (one under a sanitizer, whose blocks take several times as long) taken through three tape changes each
// beside the fixture's instance, which runs at 8X first so that what the process makes once is not counted.
//   - A pause while they run (the loader quiet for many times its give-back time) gives nothing back: the
//     next change finds what it needs and makes no new transform, stack or pool set.
//   - Removed while another instance runs, half the ordinary way and half let go while still active (a host
//     that terminates and releases with no setActive(false)): the heap's free pages go back once the loader
//     is quiet, and only they: the stacks and the sets kept for the convolvers left stay, and what the
//     removed instances held is no longer held, their transforms back in the pool, which keeps them.
//   - A tape change of the instance left, played out: nothing goes back (the removal's give-back is done).
//   - Processing switched off in the last instance: everything kept goes back but the transforms.
TEST_F(Vst3Instance, TheLoaderKeepsWhatLiveInstancesNeedAndGivesBackTheRest) {
#if defined(QEL_SANITIZE_ADDRESS) || defined(QEL_SANITIZE_THREAD)
    constexpr int kInstances = 1;
#else
    constexpr int kInstances = 4;
#endif
    constexpr double kRate = 96000.0;
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    loader->setGiveBackQuietMs(50);
    // What earlier tests of this process left due (a trim for the instances they removed) comes first.
    loader->forgetLongestImpulse();
    for (int32_t seen = -1, i = 0; i < 50 && loader->giveBackCount() != seen; ++i) {
        seen = loader->giveBackCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::vector<float> tone = [] {
        std::vector<float> x(128);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.25 * std::sin(0.07 * double(i)));
        return x;
    }();
    auto start = [&](CAudioWrapperVST3* instance) {
        pathParams(instance).oversampling->setValue(0, 4.0, nullptr, nullptr); // 8X
        startProcessing(instance, kRealtime, kRate);
        for (int b = 0; b < 20; ++b) runBlock(instance, 2, 2, tone, 0.0f);
    };
    start(effect);
    std::vector<CAudioWrapperVST3*> instances;
    // Blocks of every instance in turns until `changes` more changes have ended (at most 60 s).
    auto blocksUntil = [&](uint32_t changes) {
        for (int b = 0; b < 60000 && CModBankedConvolver::changesMade() < changes; ++b) {
            for (CAudioWrapperVST3* instance : instances) runBlock(instance, 2, 2, tone, 0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(CModBankedConvolver::changesMade(), changes) << "a tape change never ended";
    };
    auto changeTapes = [&](double tape) {
        const uint32_t changes = CModBankedConvolver::changesMade() + uint32_t(instances.size());
        for (CAudioWrapperVST3* instance : instances)
            pathParams(instance).tape->setValue(0, tape, nullptr, nullptr);
        blocksUntil(changes);
    };
    // Blocks of every instance for `ms` milliseconds of the clock.
    auto playFor = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            for (CAudioWrapperVST3* instance : instances) runBlock(instance, 2, 2, tone, 0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The loader's loads and frees have ended.
    auto settled = [&] {
        for (int i = 0; i < 10000 && (loader->jobCount() > 0 || loader->retiredCount() > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto givenBackAfter = [&](int32_t count) {
        for (int wait = 0; wait < 3000 && loader->giveBackCount() == count; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return loader->giveBackCount() > count;
    };
    const int32_t links = loader->linkCount();
    const int32_t inUse = madeFFTObjectCount() - freeFFTObjectCount();
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(new CAudioWrapperVST3());
        ASSERT_EQ(instances.back()->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        start(instances.back());
    }
    const int32_t running = loader->giveBackCount();
    for (const double tape : {2.0, 3.0, 4.0}) changeTapes(tape);
    settled();
    const int32_t sets = loader->spareSetCount(), stacks = loader->stackCount();
    const int32_t made = madeFFTObjectCount();
    EXPECT_EQ(sets, kInstances) << "each convolver keeps the set of the bank its last change freed";
    EXPECT_GT(stacks, 0);
    playFor(1500); // over three times the quiet time with the longest tape impulse (50 + 372 ms)
    EXPECT_EQ(loader->giveBackCount(), running) << "a give-back while the instances run";
    changeTapes(5.0);
    settled();
    EXPECT_EQ(loader->spareSetCount(), sets);
    EXPECT_EQ(loader->stackCount(), stacks);
    EXPECT_EQ(madeFFTObjectCount(), made) << "the change after the pause planned transforms again";
    EXPECT_EQ(loader->giveBackCount(), running) << "a give-back while the instances run";

    const int32_t removing = loader->giveBackCount();
    for (size_t i = 0; i < instances.size(); ++i) {
        if (i % 2 == 0) {
            instances[i]->setProcessing(false);
            instances[i]->setActive(false);
        }
        instances[i]->terminate();
        instances[i]->release();
    }
    instances.clear();
    EXPECT_TRUE(givenBackAfter(removing)) << "no give-back once the instances went";
    EXPECT_EQ(loader->linkCount(), links);
    // The sets of the last changes' banks and of the removed instances' own, as many as the convolvers left
    // may keep.
    EXPECT_EQ(loader->spareSetCount(), std::min(2 * kInstances, 2 * links))
        << "the sets kept for the convolvers left";
    EXPECT_EQ(loader->stackCount(), stacks) << "the load threads' stacks went while an instance runs";
    EXPECT_EQ(madeFFTObjectCount() - freeFFTObjectCount(), inUse)
        << "transforms the instances never gave back";
    EXPECT_EQ(madeFFTObjectCount(), made) << "the pool keeps its transforms";

    instances.push_back(effect);
    playFor(600); // past the quiet time: the removal's give-back is over
    const int32_t removed = loader->giveBackCount();
    changeTapes(2.0);
    settled();
    playFor(1500);
    EXPECT_EQ(loader->giveBackCount(), removed) << "a give-back after a change while an instance runs";
    instances.clear();

    const int32_t stopping = loader->giveBackCount();
    effect->setProcessing(false);
    effect->setActive(false);
    EXPECT_TRUE(givenBackAfter(stopping)) << "no give-back once processing was off";
    EXPECT_EQ(loader->spareSetCount(), 0);
    EXPECT_EQ(loader->stackCount(), 0);
    EXPECT_EQ(CSharedArrayCache::process().spareCount(), 0);
    EXPECT_EQ(madeFFTObjectCount(), made) << "the pool keeps its transforms";
    loader->setGiveBackQuietMs(kGiveBackQuietMs);
}

// A program chosen in the registry (the editor's program list): "Program" follows as one edit gesture
// (once, though the registry also renames its current program) and the host re-reads the whole list.
TEST_F(Vst3Instance, AProgramChosenInTheRegistryReachesTheHost) {
    CAudioParamRegistry* registry = effect->getRegistry();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(registry->getProgramCount(), 10);
    int editor = 0; // the changer's address, as the editor's channel passes its own
    registry->setCurrentProgram(3, &editor);
    EXPECT_NEAR(effect->getParamNormalized(kHostProgramParamId), 3.0 / 9.0, 1e-12);
    const std::vector<std::string>& log = handler->log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "perform 999"), 1) << "one edit of the program";
    const auto begin = std::find(log.begin(), log.end(), "begin 999");
    ASSERT_GE(std::distance(begin, log.end()), 3);
    EXPECT_EQ(std::vector<std::string>(begin, begin + 3),
              (std::vector<std::string>{"begin 999", "perform 999", "end 999"}));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "list 999 -1");
    // The program's value as performed (values holds one entry per performEdit, in order).
    int performs = 0;
    for (auto it = log.begin(); it != begin; ++it) performs += it->rfind("perform ", 0) == 0 ? 1 : 0;
    ASSERT_GT(handler->values.size(), size_t(performs));
    EXPECT_NEAR(handler->values[size_t(performs)], 3.0 / 9.0, 1e-12);
}

// A host hands the edits it is told to the processor in its next blocks, the program's too. A copy that
// comes after the editor stepped on changes nothing (it took the program back a step, and forth again at
// the next copy, and the presses made meanwhile stepped from there); a program of the host's own in a
// block plays, also one told before whose copy came already.
TEST_F(Vst3Instance, TheHostsLateCopiesOfProgramEditsChangeNothing) {
    CAudioParamRegistry* registry = effect->getRegistry();
    ASSERT_NE(registry, nullptr);
    ASSERT_NO_FATAL_FAILURE(startProcessing(effect));
    int editor = 0; // the changer's address, as the editor's channel passes its own
    struct TRow {
        const char* name;
        std::vector<int> stepped; // by the editor, in order
        std::vector<int> copied;  // the "Program" points of the next block, in order
        int plays;
    };
    const TRow rows[] = {
        {"two steps, then the copy of the first", {1, 2}, {1}, 2},
        {"the copy of the second", {}, {2}, 2},
        {"two more steps, both copies in one block", {3, 4}, {3, 4}, 4},
        {"a step whose copy comes after the next step", {5, 6}, {5}, 6},
        {"the last copy", {}, {6}, 6},
        {"the host's own program", {}, {8}, 8},
        {"a program told before, chosen by the host", {}, {2}, 2},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (int program : row.stepped) registry->setCurrentProgram(program, &editor);
        vst3host::ParameterChanges changes;
        for (size_t i = 0; i < row.copied.size(); ++i)
            changes.add(kHostProgramParamId, int32(8 * i), row.copied[i] / 9.0);
        runBlock(effect, 2, 2, std::vector<float>(64, 0.0f), 0.0f, kRealtime, &changes);
        handler->fireTimers(); // the host's run loop, on the main thread
        EXPECT_EQ(registry->getCurrentProgram(), row.plays);
        EXPECT_NEAR(effect->getParamNormalized(kHostProgramParamId), row.plays / 9.0, 1e-12);
    }
    effect->setProcessing(false);
    effect->setActive(false);
}

// A host that keeps its own copy of every value and offers no run loop: it writes on its main thread,
// takes what it is told (performEdit) into its copy, and reads every value back into it when asked
// (kParamValuesChanged, which the plug-in's courier brings on a thread of its own) at its loop's next pass
// on the main thread. What it holds of a value is what it wrote, until it is told.
class CopyKeepingHost : public vst3test::LoopLessComponentHandler {
public:
    static constexpr int32_t kValues = 13; // the twelve host parameters, then "Program"
    static ParamID idOf(int32_t i) { return i < kValues - 1 ? ParamID(i) : kHostProgramParamId; }

    tresult performEdit(ParamID id, ParamValue value) override {
        ++edits;
        for (int32_t i = 0; i < kValues; ++i)
            if (idOf(i) == id) copy[size_t(i)] = value;
        return kResultOk;
    }
    tresult restartComponent(int32 flags) override {
        if (flags & kParamValuesChanged) ++asked;
        return kResultOk;
    }

    // Main thread: the host's write, into its copy and to the controller.
    tresult write(ParamID id, double value) {
        for (int32_t i = 0; i < kValues; ++i)
            if (idOf(i) == id) copy[size_t(i)] = value;
        return effect->setParamNormalized(id, value);
    }
    // Main thread: passes of its loop until it is asked to read the values (at most `limit` of the clock,
    // the courier's), then it reads them all. Answers whether it was asked.
    bool readBackWhenAsked(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (asked.load() == readBacks && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (asked.load() == readBacks) return false;
        readBacks = asked.load();
        for (int32_t i = 0; i < kValues; ++i) copy[size_t(i)] = effect->getParamNormalized(idOf(i));
        return true;
    }

    CAudioWrapperVST3* effect = nullptr;
    std::vector<double> copy = std::vector<double>(kValues, 0.0);
    std::atomic<int> asked{0}; // kParamValuesChanged requests so far
    int readBacks = 0;         // of them, those it has read for
    int edits = 0;
};

// An instance of its own whose host is a CopyKeepingHost, set up at 48 kHz and active (the courier tells
// an active instance's host), its batches timed on `clock`.
struct TCopyKeepingInstance {
    explicit TCopyKeepingInstance(const plat::Clock& clock) {
        host->effect = effect;
        EXPECT_EQ(effect->initialize(static_cast<IHostApplication*>(application.get())), kResultOk);
        EXPECT_EQ(effect->setComponentHandler(host.get()), kResultOk);
        effect->setHostClock(&clock);
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        EXPECT_EQ(effect->setupProcessing(&setup), kResultOk);
        EXPECT_EQ(effect->setActive(true), kResultOk);
        for (int32_t i = 0; i < CopyKeepingHost::kValues; ++i)
            host->copy[size_t(i)] = effect->getParamNormalized(CopyKeepingHost::idOf(i));
    }
    ~TCopyKeepingInstance() {
        if (processing) effect->setProcessing(false);
        effect->setActive(false);
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }
    TCopyKeepingInstance(const TCopyKeepingInstance&) = delete;
    TCopyKeepingInstance& operator=(const TCopyKeepingInstance&) = delete;

    IPtr<vst3host::HostApplication> application{new vst3host::HostApplication};
    IPtr<CopyKeepingHost> host{new CopyKeepingHost};
    CAudioWrapperVST3* effect = new CAudioWrapperVST3();
    bool processing = false;
};

// The normalised values of the host parameters once a fresh instance's host chose `program` alone.
std::vector<double> programValues(int program) {
    plat::FakeClock clock;
    TCopyKeepingInstance fresh(clock);
    EXPECT_EQ(fresh.host->write(kHostProgramParamId, program / 9.0), kResultOk);
    std::vector<double> values;
    for (int32_t i = 0; i + 1 < CopyKeepingHost::kValues; ++i)
        values.push_back(fresh.effect->getParamNormalized(ParamID(i)));
    return values;
}

// What a host reads after a program it chooses is what its calls left: the program's values, but for
// what it wrote to other parameters in the same batch (writes that follow each other with no other call,
// no block and no pause in between, "Program" last, as a host hands its automation over in one go, or in
// two passes of its loop; a Program write ends the batch, so a program chosen after it loads whole) and
// for the points of a block that comes with a program point, or of a block after it before the program is
// applied: those stand, as its writes would on a processing host whose next block brings them again. The
// host is asked to read the values again once, when a value it holds moved and it has not written it
// since itself; a write of its own is never told back as an edit. Each row chooses a program not visited
// before, so that it loads the factory values; the rows of a host that keeps its own copy of every value
// run on an instance of their own, and that host reads the same values as the plug-in plays.
TEST_F(Vst3Instance, AProgramTheHostChoosesKeepsWhatItWroteInTheSameBatch) {
    constexpr int32_t kParams = 12;
    constexpr double kWritten = 0.123456; // no factory program holds it
    plat::FakeClock clock;                // the batches' time, moved by the rows
    effect->setHostClock(&clock);
    ASSERT_TRUE(effect->getExtParamList() && effect->getExtParamList()->getCount() == kParams);
    const auto everyParameter = [&] {
        std::vector<ParamID> all;
        for (int32_t i = 0; i < kParams; ++i) all.push_back(ParamID(i));
        return all;
    };
    struct TRow {
        const char* name;
        int program;
        std::vector<ParamID> written = {};   // before the program, in one batch unless broken
        std::function<void()> between = {};  // breaks the batch when given
        std::vector<ParamID> kept = {};      // hold kWritten afterwards
        bool told;                           // one kParamValuesChanged at the next tick
        bool processing = false;             // processing from before the writes
        bool points = false;                 // the writes and the program as points of one block
        std::vector<ParamID> nextBlock = {}; // points of one more block before the program is applied
        std::vector<int> chosenFirst = {};   // programs chosen after the writes, before the row's
        int32_t apartMs = 0;                 // each choice this long after the write or choice before
        bool copyKeeping = false;            // a CopyKeepingHost's instance of its own
    };
    const auto block = [&] { runBlock(effect, 2, 2, std::vector<float>(64, 0.0f), 0.0f); };
    const auto pause = [&] { clock.advance((kHostBatchGapMs + 20) * 1e-3); };
    const TRow rows[] = {
        {"the program alone", 5, {}, nullptr, {}, true},
        {"after two writes of one batch", 6, {1, 9}, nullptr, {1, 9}, true},
        {"after writes of every parameter in one batch", 7, everyParameter(), nullptr, everyParameter(),
         false},
        {"after a write and a read of the host", 8, {1}, [&] { effect->getParamNormalized(2); }, {}, true},
        {"after a write and a tick of the host's loop (a batch handed over in two passes)",
         9,
         {1},
         [&] { handler->fireTimers(); },
         {1},
         true},
        {"after a write and a block", 2, {1}, block, {}, true, true},
        {"after a write and a pause", 3, {1}, pause, {}, true},
        {"after two points of its block", 4, {1, 9}, nullptr, {1, 9}, true, true, true},
        {.name = "after two points of its block and a point of one more block",
         .program = 1,
         .written = {1, 9},
         .kept = {1, 3, 9},
         .told = true,
         .processing = true,
         .points = true,
         .nextBlock = {3}},
        {.name = "after a write and two programs, each 30 ms after the last (a Program write ends its batch)",
         .program = 7,
         .written = {1},
         .told = true,
         .chosenFirst = {4, 2},
         .apartMs = 30,
         .copyKeeping = true},
        {.name = "the same while processing, no block in between",
         .program = 7,
         .written = {1},
         .told = true,
         .processing = true,
         .chosenFirst = {4, 2},
         .apartMs = 30,
         .copyKeeping = true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<TCopyKeepingInstance> own;
        if (row.copyKeeping) own.emplace(clock);
        CAudioWrapperVST3* const instance = own ? own->effect : effect;
        if (row.processing) {
            if (own) {
                ASSERT_EQ(instance->setProcessing(true), kResultOk);
                own->processing = true;
            } else {
                ASSERT_NO_FATAL_FAILURE(startProcessing(instance));
            }
        }
        handler->fireTimers();
        handler->clear();
        const double choice = row.program / 9.0;
        const auto write = [&](ParamID id, double value) {
            return own ? own->host->write(id, value) : instance->setParamNormalized(id, value);
        };
        if (row.points) {
            vst3host::ParameterChanges changes;
            for (ParamID id : row.written) changes.add(id, 0, kWritten);
            changes.add(kHostProgramParamId, 0, choice);
            runBlock(instance, 2, 2, std::vector<float>(64, 0.0f), 0.0f, kRealtime, &changes);
            if (!row.nextBlock.empty()) {
                vst3host::ParameterChanges next;
                for (ParamID id : row.nextBlock) next.add(id, 0, kWritten);
                runBlock(instance, 2, 2, std::vector<float>(64, 0.0f), 0.0f, kRealtime, &next);
            }
        } else {
            for (ParamID id : row.written) ASSERT_EQ(write(id, kWritten), kResultOk);
            if (row.between) row.between();
            for (int program : row.chosenFirst) {
                clock.advance(row.apartMs * 1e-3);
                ASSERT_EQ(write(kHostProgramParamId, program / 9.0), kResultOk);
            }
            clock.advance(row.apartMs * 1e-3);
            ASSERT_EQ(write(kHostProgramParamId, choice), kResultOk);
        }
        handler->fireTimers(); // the processing row's program is applied here, on the main thread
        if (own) {
            EXPECT_EQ(own->host->readBackWhenAsked(std::chrono::seconds(10)), row.told);
        }
        CAudioExtParamList* list = instance->getExtParamList();
        const auto extValue = [&](int32_t i) {
            CAudioExtParam* ext = list->getEntry(i);
            CAudioParamLock lock(ext->param);
            return ext->normValue;
        };
        EXPECT_EQ(instance->getRegistry()->getCurrentProgram(), row.program);
        EXPECT_EQ(instance->getParamNormalized(kHostProgramParamId), choice);
        const std::vector<double> whole = own ? programValues(row.program) : std::vector<double>();
        for (int32_t i = 0; i < kParams; ++i) {
            SCOPED_TRACE("parameter " + std::to_string(i));
            const bool kept = std::count(row.kept.begin(), row.kept.end(), ParamID(i)) != 0;
            EXPECT_EQ(instance->getParamNormalized(ParamID(i)), extValue(i)) << "the host reads what plays";
            if (own) {
                EXPECT_EQ(own->host->copy[size_t(i)], extValue(i)) << "the host holds what plays";
            }
            if (kept) {
                EXPECT_EQ(extValue(i), kWritten);
            } else if (own) {
                EXPECT_EQ(extValue(i), whole[size_t(i)]) << "the program's value, the program loaded whole";
            } else if (i != 0) {
                EXPECT_NE(extValue(i), kWritten) << "the program's value";
            }
        }
        if (own) {
            EXPECT_EQ(own->host->edits, 0) << "no edit";
            continue;
        }
        EXPECT_EQ(handler->valueReloads(), row.told ? 1 : 0);
        EXPECT_EQ(std::count_if(handler->log.begin(), handler->log.end(),
                                [](const std::string& e) { return e.rfind("perform ", 0) == 0; }),
                  0)
            << "no edit";
        handler->clear();
        handler->fireTimers();
        EXPECT_EQ(handler->callCount(), 0u) << "told once";
        if (row.processing) {
            effect->setProcessing(false);
            effect->setActive(false);
        }
    }
}

// The host is asked to read its values again only while one of them is moved from what it holds: a
// program moves some, the host writes each of them itself before its loop's next tick (on the controller,
// or as the points of a block it processes), and is not asked; a state that moves none asks nothing either.
TEST_F(Vst3Instance, AValueTheHostRewroteAfterItsProgramIsNotToldAgain) {
    CAudioExtParamList* list = effect->getExtParamList();
    ASSERT_NE(list, nullptr);
    for (const bool inBlock : {false, true}) {
        SCOPED_TRACE(inBlock ? "rewritten as points of a block" : "rewritten on the controller");
        const double choice = (inBlock ? 5.0 : 3.0) / 9.0; // a program not visited before
        if (inBlock) {
            ASSERT_NO_FATAL_FAILURE(startProcessing(effect));
        }
        handler->fireTimers();
        handler->clear();
        std::vector<double> before;
        for (int32_t i = 0; i < list->getCount(); ++i)
            before.push_back(effect->getParamNormalized(ParamID(i)));
        ASSERT_EQ(effect->setParamNormalized(kHostProgramParamId, choice), kResultOk);
        int moved = 0;
        vst3host::ParameterChanges points;
        for (int32_t i = 0; i < list->getCount(); ++i) {
            const double now = effect->getParamNormalized(ParamID(i));
            if (now == before[size_t(i)]) continue;
            ++moved;
            ASSERT_EQ(effect->getParamNormalized(kHostProgramParamId), choice);
            if (inBlock) {
                points.add(ParamID(i), 0, now);
                continue;
            }
            effect->getLatencySamples(); // another call between: no batch with the program
            ASSERT_EQ(effect->setParamNormalized(ParamID(i), now), kResultOk);
        }
        ASSERT_GT(moved, 0);
        if (inBlock) runBlock(effect, 2, 2, std::vector<float>(64, 0.0f), 0.0f, kRealtime, &points);
        handler->fireTimers();
        EXPECT_EQ(handler->valueReloads(), 0);
        EXPECT_EQ(handler->values.size(), 0u) << "no edit";
        if (inBlock) {
            effect->setProcessing(false);
            effect->setActive(false);
        }
    }

    IPtr<MemoryStream> state(new MemoryStream);
    ASSERT_EQ(effect->getState(state.get()), kResultOk);
    state->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(effect->setState(state.get()), kResultOk);
    handler->fireTimers();
    EXPECT_EQ(handler->valueReloads(), 0);
}

// A parameter change the core delivers on another thread (the one that closes the last update bracket,
// e.g. the impulse loader writing a status text) reaches the host from its run loop on the main thread,
// once, inside an edit bracket; on the main thread it goes out at once, bracketed as well.
TEST_F(Vst3Instance, ParameterChangesOffTheMainThreadReachTheHostFromItsRunLoop) {
    ASSERT_EQ(handler->timers.size(), 1u);
    handler->log.clear();
    std::thread([&] { effect->hostValueUpdate(1, 0.25); }).join();
    EXPECT_TRUE(handler->log.empty());
    EXPECT_EQ(effect->getParamNormalized(1), 0.25);
    handler->fireTimers();
    handler->fireTimers();
    EXPECT_EQ(handler->log, (std::vector<std::string>{"begin 1", "perform 1", "end 1"}));
    EXPECT_EQ(handler->values.back(), 0.25);
    handler->log.clear();
    effect->hostValueUpdate(2, 0.5);
    EXPECT_EQ(handler->log, (std::vector<std::string>{"begin 2", "perform 2", "end 2"}));
}

// A program the host chooses while another thread holds an update bracket of the core open (the impulse
// loader writing its status text): the core delivers the program's values only when that bracket
// closes, on that thread. The host still reads the program's values right after its call, is told by
// the next timer that values changed (kParamValuesChanged), on the main thread, and hears no edit of
// its own choice, neither then nor at the late delivery, which takes back no value the host has written
// itself since.
TEST_F(Vst3Instance, AHostProgramChangeIsReadBackWhileAnotherThreadHoldsAnUpdateBracket) {
    CAudioExtParamList* list = effect->getExtParamList();
    CAudioParamCollector* collector = effect->getCollector();
    ASSERT_TRUE(list && collector);
    const auto extValues = [&] {
        std::vector<double> v;
        for (int32_t i = 0; i < list->getCount(); ++i) {
            CAudioExtParam* ext = list->getEntry(i);
            CAudioParamLock lock(ext->param);
            v.push_back(ext->normValue);
        }
        return v;
    };
    const std::vector<double> before = extValues();
    std::thread([&] { collector->beginUpdate(CAudioParamCollector::updateWrite); }).join();
    handler->log.clear();
    handler->values.clear();
    ASSERT_EQ(effect->setParamNormalized(kHostProgramParamId, 5.0 / 9.0), kResultOk);
    const std::vector<double> program = extValues();
    ASSERT_NE(program, before) << "program 5 sets other values than program 0";
    std::vector<std::string> moved;
    for (int32_t i = 0; i < list->getCount(); ++i) {
        SCOPED_TRACE(list->getEntry(i)->extName.toStdString());
        EXPECT_EQ(effect->getParamNormalized(ParamID(i)), program[size_t(i)]);
        if (program[size_t(i)] != before[size_t(i)]) moved.push_back("perform " + std::to_string(i));
    }
    ASSERT_FALSE(moved.empty());
    for (const std::string& edit : moved)
        EXPECT_EQ(std::count(handler->log.begin(), handler->log.end(), edit), 0) << edit;
    handler->fireTimers();
    EXPECT_NE(handler->restartFlags & kParamValuesChanged, 0);
    // The host writes one of the moved values itself before the late delivery, which brings the program's
    // value of it: stale, it changes nothing.
    const ParamID rewritten = ParamID(std::stoi(moved.front().substr(8)));
    ASSERT_EQ(effect->setParamNormalized(rewritten, 0.4321), kResultOk);
    // The late delivery from the other thread tells the host nothing else than the same values.
    std::thread([&] { collector->endUpdate(CAudioParamCollector::updateWrite); }).join();
    handler->fireTimers();
    EXPECT_EQ(collector->openBrackets(), 0);
    for (int32_t i = 0; i < list->getCount(); ++i)
        EXPECT_EQ(effect->getParamNormalized(ParamID(i)),
                  ParamID(i) == rewritten ? 0.4321 : program[size_t(i)])
            << "parameter " << i;
    for (const std::string& edit : moved)
        EXPECT_EQ(std::count(handler->log.begin(), handler->log.end(), edit), 0) << edit;
}

// The host is never called back from inside one of its calls into the plug-in, whatever the call
// brings about: a program, a state or a rate that move values or the latency, and an edit the core
// delivered on another thread just before. What the call has to tell reaches the host once afterwards:
// from its run loop's timer, or, for a host without a run loop, from a thread of the plug-in's own, which
// tells only restartComponent (the edit as a request to read every value again) and only while the host
// has the instance active (a row that leaves it inactive is told once the host activates it again).
TEST_F(Vst3Instance, TheHostIsNeverCalledBackInsideItsOwnCalls) {
    IPtr<MemoryStream> program5(new MemoryStream);
    ASSERT_EQ(effect->setParamNormalized(kHostProgramParamId, 5.0 / 9.0), kResultOk);
    ASSERT_EQ(effect->getState(program5.get()), kResultOk);
    ASSERT_EQ(effect->setParamNormalized(kHostProgramParamId, 0.0), kResultOk);
    struct TCall {
        const char* name;
        std::function<void()> call;
        int32 told; // restart flags sent afterwards (besides a moved latency and the waiting edit)
        // A host without a run loop is not told to read the values of a state it loaded itself.
        bool aState = false;
    };
    double rate = 44100.0;
    int program = 0;
    bool active = true; // as the fixture leaves it
    const auto setup = [&](int32 mode) {
        rate = rate == 44100.0 ? 96000.0 : 44100.0;
        ProcessSetup ps{mode, kSample32, 256, rate};
        effect->setupProcessing(&ps);
    };
    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
    const TCall calls[] = {
        {"setParamNormalized: another program",
         [&] {
             program = program == 7 ? 6 : 7; // the program it plays already would change nothing
             effect->setParamNormalized(kHostProgramParamId, program / 9.0);
         },
         kParamValuesChanged},
        {"setParamNormalized: a parameter", [&] { effect->setParamNormalized(3, 0.625); }, 0},
        {"setState: another program",
         [&] {
             IPtr<MemoryStream> again(new MemoryStream(program5->data()));
             effect->setState(again.get());
         },
         kParamValuesChanged, true},
        {"setupProcessing: another rate", [&] { setup(kRealtime); }, 0},
        {"setupProcessing: offline", [&] { setup(kOffline); }, 0},
        {"setActive: on",
         [&] {
             effect->setActive(true);
             active = true;
         },
         0},
        {"setProcessing: on", [&] { effect->setProcessing(true); }, 0},
        {"setProcessing: off", [&] { effect->setProcessing(false); }, 0},
        {"setActive: off",
         [&] {
             effect->setActive(false);
             active = false;
         },
         0},
        {"setBusArrangements: mono", [&] { effect->setBusArrangements(&mono, 1, &stereo, 1); }, 0},
        {"getParamNormalized", [&] { effect->getParamNormalized(2); }, 0},
        {"getState",
         [&] {
             IPtr<MemoryStream> stream(new MemoryStream);
             effect->getState(stream.get());
         },
         0},
        {"getLatencySamples", [&] { effect->getLatencySamples(); }, 0},
    };
    for (const bool runLoop : {true, false}) {
        IPtr<GestureHandler> host(new GestureHandler);
        host->offerRunLoop = runLoop;
        ASSERT_EQ(effect->setComponentHandler(host.get()), kResultOk);
        ASSERT_EQ(host->timers.size(), runLoop ? 1u : 0u);
        effect->setActive(true);
        effect->setProcessing(true);
        active = true;
        double value = 0.125;
        for (const TCall& c : calls) {
            SCOPED_TRACE(testing::Message() << c.name << (runLoop ? "" : ", no run loop"));
            // What the plug-in's own thread sends comes a little later: it has come once nothing more
            // arrives for 100 ms (bounded, for a slow machine).
            const auto delivered = [&] {
                if (runLoop) {
                    host->fireTimers();
                    return;
                }
                for (int i = 0; i < 30; ++i) {
                    const auto before = std::make_pair(host->flags(), host->count("perform 1"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (std::make_pair(host->flags(), host->count("perform 1")) == before) return;
                }
            };
            delivered();
            const uint32 latencyBefore = effect->getLatencySamples();
            delivered();
            host->clear();
            value += 0.0625;
            std::thread([&] { effect->hostValueUpdate(1, value); }).join();
            // Without a run loop the plug-in's thread may send the edit before the call begins: the host
            // then has it before it loads. What it must never get is the edit after a load replaced it.
            const long sentBefore = host->beginHostCall("perform 1");
            c.call();
            host->hostCallRunning = false;
            EXPECT_EQ(host->inside(), std::vector<std::string>{});
            // A program or state the host loads replaces the waiting edit: no echo of the host's own value.
            const bool hostSetIt = (c.told & kParamValuesChanged) != 0;
            EXPECT_EQ(effect->getParamNormalized(1) == value, !hostSetIt);
            // The plug-in's own thread tells the edit as a request to read the values again.
            const long performs = !runLoop ? 0 : hostSetIt ? sentBefore : 1;
            const int32 told = runLoop ? c.told : c.aState ? 0 : c.told | kParamValuesChanged;
            const auto arrived = [&] {
                return (host->flags() & told) == told && host->count("perform 1") == performs;
            };
            if (!runLoop && !active) {
                // Three times the longest quiet the plug-in's thread waits for: it would have sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * CHostNotices::kCourierMaxWaitMs));
                EXPECT_EQ(host->flags(), 0) << "told while inactive";
                effect->setActive(true);
            }
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!runLoop && !arrived() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            delivered();
            EXPECT_TRUE(arrived()) << "restart flags " << host->flags() << " of " << told;
            // A moved latency is told too (read back only now: reading it acknowledges it).
            EXPECT_EQ((host->flags() & kLatencyChanged) != 0, effect->getLatencySamples() != latencyBefore);
            host->clear();
            delivered();
            EXPECT_EQ(host->count("perform 1"), 0) << "told once";
            EXPECT_EQ(host->flags(), 0) << "told once";
            if (!runLoop && !active) effect->setActive(false);
        }
        effect->setProcessing(false);
        effect->setActive(false);
        ASSERT_EQ(effect->setComponentHandler(nullptr), kResultOk);
    }
}

// A host application that offers its run loop in the context of initialize, as hosts that follow the
// Linux run-loop rule do; the test fires its timers on its own thread.
class LoopHostApplication : public vst3host::HostApplication, public vst3test::RecordingRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<Linux::IRunLoop>(this, iid, obj)) return kResultOk;
        return vst3host::HostApplication::queryInterface(iid, obj);
    }
    uint32 addRef() override { return vst3host::HostApplication::addRef(); }
    uint32 release() override { return vst3host::HostApplication::release(); }
};

// Where the host double's run loop is: its component handler's, its host context's, or none.
enum class ELoop { handler, context, none };

// An instance started as a host starts one, its blocks in real time on a thread of their own, as a
// DAW's audio thread runs them; the host's run loop (handler's or context's, or none) on the test's thread.
struct TPlayingInstance {
    TPlayingInstance(ELoop where, FUnknown* plainHost) : loop(where) {
        context = IPtr<LoopHostApplication>(new LoopHostApplication);
        effect = new CAudioWrapperVST3();
        EXPECT_EQ(effect->initialize(where == ELoop::context ? static_cast<IHostApplication*>(context.get())
                                                             : plainHost),
                  kResultOk);
        handler = IPtr<GestureHandler>(new GestureHandler);
        handler->offerRunLoop = where == ELoop::handler;
        EXPECT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
        // As a host prepares: set-up, activation, the latency read, processing.
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        EXPECT_EQ(effect->setupProcessing(&setup), kResultOk);
        EXPECT_EQ(effect->setActive(true), kResultOk);
        effect->getLatencySamples();
        EXPECT_EQ(effect->setProcessing(true), kResultOk);
        audio = std::thread([this] {
            vst3test::TStereoBuffers buffers(512);
            for (auto& c : buffers.channels) std::fill(c.begin(), c.end(), 0.125f);
            while (!stop) {
                {
                    const std::lock_guard<std::mutex> lock(playing);
                    vst3test::processStereoBlock(effect, buffers.in, buffers.out, 512);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // A host stops its blocks before it stops processing, and starts them again once processing is on.
    void pauseBlocks() { paused = std::unique_lock<std::mutex>(playing); }
    void resumeBlocks() { paused = {}; }
    ~TPlayingInstance() {
        paused = {};
        stop = true;
        audio.join();
        effect->setProcessing(false);
        effect->setActive(false);
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }
    // The host's main loop for a while: its timers every 5 ms (when it has a run loop).
    void spin(int ms) {
        for (int t = 0; t < ms; t += 5) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void tick() {
        if (loop == ELoop::handler) handler->fireTimers();
        if (loop == ELoop::context) context->fireTimers();
    }
    // Until the graph has made every change of its path and the impulse loader is done (at most 30 s).
    void settle() {
        int quiet = 0;
        for (int t = 0; t < 30000 && quiet < 20; t += 5) {
            spin(5);
            quiet = effect->pathChangePending() || CImpulseLoader::shared()->jobCount() > 0 ? 0 : quiet + 1;
        }
    }

    const ELoop loop;
    IPtr<LoopHostApplication> context;
    CAudioWrapperVST3* effect = nullptr;
    IPtr<GestureHandler> handler;
    std::atomic<bool> stop{false};
    std::mutex playing; // held by the audio thread for each block
    std::unique_lock<std::mutex> paused;
    std::thread audio;
};

// Whatever moves the latency while the host plays (a program, a state, the settings) is told to the host
// once with kLatencyChanged, and the latency it then reads is the new one, also when the graph
// finishes the change blocks after the host's call has returned (the impulse at a new rate loads
// meanwhile): from the run loop of the component handler or of the host context, on the loop's thread, or
// without a run loop from a thread of the plug-in's own; never inside a call of the host. A host parameter
// the host sets itself moves no latency and is told nothing.
TEST_F(Vst3Instance, EveryLatencyChangeIsToldOnceOnTheRunLoopsThreadOrTheCouriers) {
    CAudioParam* oversampling = effect->getCollector()->findParam(CString("plugin.modMain.oversampling"));
    ASSERT_TRUE(oversampling);
    IPtr<MemoryStream> at1x(new MemoryStream), at8x(new MemoryStream);
    ASSERT_EQ(effect->getState(at1x.get()), kResultOk);
    oversampling->setValue(0, 4.0, nullptr, nullptr);
    ASSERT_EQ(effect->getState(at8x.get()), kResultOk);
    oversampling->setValue(0, 1.0, nullptr, nullptr);
    const auto load = [](CAudioWrapperVST3* instance, MemoryStream* state) {
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(instance->setState(state), kResultOk);
    };
    struct TRow {
        const char* name;
        MemoryStream* from;
        std::function<void(CAudioWrapperVST3*)> change;
        bool hostCall;     // the change is a call of the host (the settings are the user's, in the editor)
        bool movesLatency; // else the host hears nothing at all: no host parameter moves the latency
    };
    const TRow rows[] = {
        {"a program: 8X to Guitar Drive at 1X", at8x.get(),
         [](CAudioWrapperVST3* e) { e->setParamNormalized(kHostProgramParamId, 4.0 / 9.0); }, true, true},
        {"a state at 8X", at1x.get(), [&](CAudioWrapperVST3* e) { load(e, at8x.get()); }, true, true},
        {"the settings: 4X", at1x.get(),
         [](CAudioWrapperVST3* e) {
             e->getCollector()
                 ->findParam(CString("plugin.modMain.oversampling"))
                 ->setValue(0, 3.0, nullptr, nullptr);
         },
         false, true},
        {"a parameter: the impulse off", at1x.get(),
         [](CAudioWrapperVST3* e) { e->setParamNormalized(6, 0.0); }, true, false},
    };
    for (const ELoop where : {ELoop::handler, ELoop::context, ELoop::none}) {
        for (const TRow& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << ", run loop "
                                            << (where == ELoop::handler   ? "of the handler"
                                                : where == ELoop::context ? "of the host context"
                                                                          : "none"));
            TPlayingInstance host(where, static_cast<IHostApplication*>(this->host.get()));
            load(host.effect, row.from);
            host.settle();
            const uint32 before = host.effect->getLatencySamples();
            host.spin(100);
            host.handler->clear();

            host.handler->hostCallRunning = row.hostCall;
            row.change(host.effect);
            host.handler->hostCallRunning = false;
            for (int t = 0; t < 30000 && row.movesLatency && host.handler->latencies() == 0; t += 5)
                host.spin(5);
            host.settle();
            host.spin(2 * CHostNotices::kCourierMaxWaitMs); // a second notice would come by now
            EXPECT_EQ(host.handler->latencies(), row.movesLatency ? 1 : 0);
            if (!row.movesLatency) {
                EXPECT_EQ(host.handler->callCount(), 0u) << "the host's own value told back";
            }
            EXPECT_EQ(host.handler->inside(), std::vector<std::string>{});
            EXPECT_EQ(host.effect->getLatencySamples() != before, row.movesLatency);
            EXPECT_TRUE(host.handler->allCallsOn(std::this_thread::get_id(), where != ELoop::none))
                << (where == ELoop::none ? "a call on the host's thread"
                                         : "a call off the run loop's thread");
        }
    }
}

// A host that sets up, activates and starts processing, first and again at the same rate, reading the
// latency as it goes (as a host does at each prepare), hears nothing from the plug-in, with or without a
// run loop. A state it loads that moves one of its values brings one kParamValuesChanged (none without a
// run loop: it reads the values of a state it loaded itself), and kLatencyChanged only with a latency it
// does not hold.
TEST_F(Vst3Instance, APrepareThatChangesNothingTellsTheHostNothing) {
    CAudioParam* oversampling = effect->getCollector()->findParam(CString("plugin.modMain.oversampling"));
    ASSERT_TRUE(oversampling);
    IPtr<MemoryStream> at4x(new MemoryStream);
    oversampling->setValue(0, 3.0, nullptr, nullptr);
    const double saturation = effect->getParamNormalized(4);
    ASSERT_EQ(effect->setParamNormalized(4, saturation == 0.25 ? 0.75 : 0.25), kResultOk);
    ASSERT_EQ(effect->getState(at4x.get()), kResultOk);
    oversampling->setValue(0, 1.0, nullptr, nullptr);
    ASSERT_EQ(effect->setParamNormalized(4, saturation), kResultOk);
    for (const ELoop where : {ELoop::handler, ELoop::none}) {
        SCOPED_TRACE(where == ELoop::none ? "no run loop" : "a run loop");
        TPlayingInstance host(where, static_cast<IHostApplication*>(this->host.get()));
        host.settle();
        for (int again = 0; again < 3; ++again) {
            host.pauseBlocks();
            host.effect->setProcessing(false);
            host.effect->setActive(false);
            ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
            ASSERT_EQ(host.effect->setupProcessing(&setup), kResultOk);
            ASSERT_EQ(host.effect->setActive(true), kResultOk);
            host.effect->getLatencySamples();
            ASSERT_EQ(host.effect->setProcessing(true), kResultOk);
            host.resumeBlocks();
            host.settle();
        }
        // Past the courier's longest wait.
        host.spin(2 * CHostNotices::kCourierMaxWaitMs);
        EXPECT_EQ(host.handler->callCount(), 0u) << "the host was told something at a prepare";

        const uint32 before = host.effect->getLatencySamples();
        at4x->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(host.effect->setState(at4x.get()), kResultOk);
        for (int t = 0;
             t < 30000 && where != ELoop::none && (host.handler->flags() & kParamValuesChanged) == 0; t += 5)
            host.spin(5);
        host.settle();
        host.spin(2 * CHostNotices::kCourierMaxWaitMs);
        EXPECT_EQ(host.handler->valueReloads(), where == ELoop::none ? 0 : 1);
        EXPECT_EQ(host.handler->latencies(), host.effect->getLatencySamples() != before ? 1 : 0);
    }
}

// A sample rate the graph cannot run at is refused with one console line and one message for the user,
// naming it and the range; a supported one is taken silently.
TEST_F(Vst3Instance, AnUnsupportedSampleRateIsRefusedAndTheUserIsTold) {
    struct TRow {
        double rateHz;
        tresult result;
    };
    const TRow rows[] = {{std::numeric_limits<double>::quiet_NaN(), kResultFalse},
                         {-44100, kResultFalse},
                         {4000, kResultFalse},
                         {1e6, kResultFalse},
                         {48000, kResultOk}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "sample rate " << row.rateHz << " Hz");
        std::vector<CString> told;
        takeUserMessages(told);
        CConsoleCapture capture;
        ProcessSetup setup{kRealtime, kSample32, 512, row.rateHz};
        EXPECT_EQ(effect->setupProcessing(&setup), row.result);
        std::vector<std::string> expected;
        if (row.result != kResultOk) {
            char line[160];
            std::snprintf(line, sizeof line, kErrSampleRate, row.rateHz, 8000.0, 768000.0);
            expected.emplace_back(line);
        }
        EXPECT_EQ(capture.lines(), expected);
        // The user is told as well (the editor shows it, now or when it opens next).
        takeUserMessages(told);
        std::vector<std::string> toldTexts;
        for (const CString& text : told) toldTexts.push_back(text.toStdString());
        EXPECT_EQ(toldTexts, expected);
    }
}

// The channel labels of the layout the host settles on become the routing's channel names.
TEST_F(Vst3Instance, ANegotiatedLayoutNamesTheRoutingChannels) {
    CAudioParam* names =
        effect->getCollector()->findParam(CString("plugin.modMain.io-params.in-channel-names"));
    ASSERT_NE(names->info, nullptr);
    struct TCase {
        const char* name;
        SpeakerArrangement arrangement;
        std::vector<std::string> labels;
    };
    const TCase cases[] = {
        {"mono", 0x80000, {"M"}},
        {"stereo", 0x3, {"L", "R"}},
        {"mono as a left speaker", 0x1, {"L"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerArrangement in = c.arrangement, out = c.arrangement;
        ASSERT_EQ(effect->setBusArrangements(&in, 1, &out, 1), kResultOk);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.labels.size(); ++i)
            got.push_back(names->getText(0, int32_t(i)).toStdString());
        EXPECT_EQ(got, c.labels);
    }
}

// A new instance plays the first program ("Default"): what the host takes as every parameter's default,
// the value it reads right after initialize and the value the audio side plays are one and the same, so
// a host's "reset to default" keeps the sound.
TEST_F(Vst3Instance, HostDefaultsValuesAndTheAudioSideAgreeOnTheStartingSound) {
    CAudioExtParamList* list = effect->getExtParamList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 12);
    std::vector<double> defaults, current;
    for (int32 i = 0; i < effect->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(effect->getParameterInfo(i, &info), kResultOk);
        defaults.push_back(info.defaultNormalizedValue);
        current.push_back(effect->getParamNormalized(info.id));
    }
    ASSERT_EQ(defaults.size(), 13u);
    // The audio side takes its values when processing starts.
    ASSERT_NO_FATAL_FAILURE(processOneBlock());
    for (int32_t i = 0; i < list->getCount(); ++i) {
        CAudioExtParam* ext = list->getEntry(i);
        SCOPED_TRACE(ext->extName.toStdString());
        const CAudioParamStorage& audio = ext->param->audioStorage;
        ASSERT_TRUE(audio.hasFormat && audio.getGroupCount() > 0 && audio.getElementCount(0) > 0);
        const double played =
            ext->param->info->converters[0]->realToNorm(*ext->param->info, 0, audio.getValues(0)[0]);
        EXPECT_EQ(defaults[size_t(i)], current[size_t(i)]);
        EXPECT_NEAR(played, current[size_t(i)], 1e-12);
    }
    SCOPED_TRACE("Program");
    EXPECT_EQ(defaults[12], current[12]);
    EXPECT_EQ(effect->getRegistry()->getCurrentProgram(), 0);
    EXPECT_EQ(current[12], 0.0);
    // The factory program "Default" sets Hardness to 20 % and the flutter mode "PRO".
    String128 text{};
    ASSERT_EQ(effect->getParamStringByValue(3, defaults[3], text), kResultOk);
    EXPECT_EQ(fieldToUtf8(text, 128), "20.0");
    ASSERT_EQ(effect->getParamStringByValue(11, defaults[11], text), kResultOk);
    EXPECT_EQ(fieldToUtf8(text, 128), "PRO");
}

// A host's value is kept as written (plain = normalised, no steps for the eleven) while the parameter
// plays the converter's step of it, whether the host sets it on the controller or in a processing queue;
// the host's text of the value names the step that plays.
TEST_F(Vst3Instance, HostValuesAreKeptAsWrittenWhileTheirStepPlays) {
    CAudioExtParamList* list = effect->getExtParamList();
    ASSERT_NE(list, nullptr);
    struct TCase {
        ParamID id;
        double value;
        double played; // the enumerated range's nearest step: min + value x (max - min), rounded
        const char* text;
    };
    const TCase cases[] = {
        {6, 0.7, 1.0, "On"},    // "CabEnab", 0..1
        {7, 0.7, 22.0, "22"},   // "CabIndx", 0..32: 22.4
        {10, 0.7, 3.0, "F100"}, // "RecMode", 0..4: 2.8
        {11, 0.6, 2.0, ""},     // "FlMode", 0..4: 2.4
        {7, 0.3, 10.0, "10"},   // 9.6
    };
    vst3host::ParameterChanges changes;
    for (const bool inQueue : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(inQueue ? "queue point" : "controller") + " on parameter " +
                         std::to_string(c.id) + " at " + std::to_string(c.value));
            ParameterInfo info{};
            ASSERT_EQ(effect->getParameterInfo(int32(c.id), &info), kResultOk);
            EXPECT_EQ(info.stepCount, 0);
            EXPECT_EQ(effect->normalizedParamToPlain(c.id, c.value), c.value);
            effect->setParamNormalized(c.id, c.id == 7 ? 0.9 : 0.1); // away from the case's value first
            if (inQueue) {
                changes.clear();
                changes.add(c.id, 0, c.value);
                ASSERT_NO_FATAL_FAILURE(processOneBlock(&changes));
            } else {
                ASSERT_EQ(effect->setParamNormalized(c.id, c.value), kResultOk);
            }
            EXPECT_EQ(effect->getParamNormalized(c.id), c.value);
            CAudioExtParam* ext = list->getEntry(int32_t(c.id));
            EXPECT_EQ(ext->normValue, c.value);
            EXPECT_EQ(ext->param->getValue(0, 0, 0), c.played);
            String128 text{};
            ASSERT_EQ(effect->getParamStringByValue(c.id, c.value, text), kResultOk);
            if (c.text[0]) {
                EXPECT_EQ(fieldToUtf8(text, 128), c.text);
            }
        }
    }
}

// "CabEnab" and "CabIndx" automated while the blocks run, with values at sample offsets as a host's lanes
// send them (a ramp sends one a block, or two as a renderer does: at the block's first and last sample): a
// value that leaves the impulse's on/off state and its tape as they are changes nothing and asks for no load,
// and a change that comes while another is handed over follows it, never cutting it (a second "off" inside
// the 10 ms fade once dropped the old engines and the fade with them; an "on" in a short chunk at an offline
// block's end once fed the delays that play out stale samples). Each row at its own rate, block length and
// factor, in real time or offline; each keeps the tape-change test's step and recurrence bounds and its
// no-gap window and asks for as many loads as it says; in real time the audio thread allocates nothing, takes
// no blocking lock and maps hardly a new page; rows that change nothing give the very samples of a run
// without their values.
TEST_F(Vst3Instance, CabAutomationNeverCutsAHandover) {
    constexpr ParamID kCabEnab = 6, kCabIndx = 7;
    constexpr double kTapeSteps = 32.0; // "CabIndx" runs over 0..32
    constexpr double kAtMs = 500.0;     // the first value, after the tone has settled
    struct TPoint {
        ParamID id;
        double ms;         // from the start of the tone
        double value;      // "CabEnab" 0..1, "CabIndx" the tape (0..32)
        int32 offset = -1; // at this offset of the block that holds `ms` (-1: at `ms` itself)
    };
    struct TRamp {
        double fromMs = 0.0, toMs = 0.0, from = 0.0, to = 0.0; // one value at the start of each block
        bool lastSampleToo = false;                            // and one at its last sample
    };
    struct TRow {
        std::string name;
        double rate;
        int32 block;
        double factor; // 1: 1X, 4: 8X
        int32 mode;
        std::vector<TPoint> points;
        TRamp ramp;
        uint32_t loads = 0; // loads the row asks for
        bool startsOff = false;
        bool changesNothing = false;
        bool linearPhase = false; // the oversampling's linear-phase filters
    };
    std::vector<TRow> rows = {
        {"off by a ramp, 48 kHz / 128, 1X", 48000.0, 128, 1, kRealtime, {}, {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"off by a ramp, 48 kHz / 128, 8X", 48000.0, 128, 4, kRealtime, {}, {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"off by a ramp, 96 kHz / 256, 8X", 96000.0, 256, 4, kRealtime, {}, {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"off by a ramp, 44.1 kHz / 256, 1X, offline",
         44100.0,
         256,
         1,
         kOffline,
         {},
         {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"off by a ramp, 48 kHz / 64, 8X", 48000.0, 64, 4, kRealtime, {}, {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"off by a ramp, 48 kHz / 512, 1X", 48000.0, 512, 1, kRealtime, {}, {kAtMs, kAtMs + 200.0, 1.0, 0.0}},
        {"two off values inside the fade, 96 kHz / 128, 8X, offline",
         96000.0,
         128,
         4,
         kOffline,
         {{kCabEnab, kAtMs, 0.4}, {kCabEnab, kAtMs + 2.0, 0.3}},
         {}},
        {"two off values in one block, 44.1 kHz / 512, 1X",
         44100.0,
         512,
         1,
         kRealtime,
         {{kCabEnab, kAtMs, 0.4}, {kCabEnab, kAtMs + 2.0, 0.3}},
         {}},
        {"off, on and off again within 10 ms, 48 kHz / 256, 1X",
         48000.0,
         256,
         1,
         kRealtime,
         {{kCabEnab, kAtMs, 0.0}, {kCabEnab, kAtMs + 4.0, 1.0}, {kCabEnab, kAtMs + 8.0, 0.0}},
         {},
         1},
        {"off, on and off again within 10 ms, 96 kHz / 64, 8X, offline",
         96000.0,
         64,
         4,
         kOffline,
         {{kCabEnab, kAtMs, 0.0}, {kCabEnab, kAtMs + 4.0, 1.0}, {kCabEnab, kAtMs + 8.0, 0.0}},
         {},
         1},
        {"tape 3, then off inside its fade, 96 kHz / 128, 8X, offline",
         96000.0,
         128,
         4,
         kOffline,
         {{kCabIndx, kAtMs, 3.0}, {kCabEnab, kAtMs + 4.0, 0.0}},
         {},
         1},
        {"off, then tape 5 inside its fade, 48 kHz / 128, 1X",
         48000.0,
         128,
         1,
         kRealtime,
         {{kCabEnab, kAtMs, 0.0}, {kCabIndx, kAtMs + 4.0, 5.0}},
         {}},
        {"tape 9 then 10, past the bank, inside the fade, 44.1 kHz / 128, 8X",
         44100.0,
         128,
         4,
         kRealtime,
         {{kCabIndx, kAtMs, 9.0}, {kCabIndx, kAtMs + 3.0, 10.0}},
         {}},
        {"on by a ramp, 96 kHz / 256, 1X, offline",
         96000.0,
         256,
         1,
         kOffline,
         {},
         {kAtMs, kAtMs + 200.0, 0.0, 1.0},
         1,
         true},
        {"tape values within tape 1, 48 kHz / 128, 8X",
         48000.0,
         128,
         4,
         kRealtime,
         {{kCabIndx, kAtMs, 0.6}, {kCabIndx, kAtMs + 3.0, 1.4}, {kCabIndx, kAtMs + 40.0, 1.2}},
         {},
         0,
         false,
         true},
        {"on values while on, 44.1 kHz / 64, 1X",
         44100.0,
         64,
         1,
         kRealtime,
         {{kCabEnab, kAtMs, 0.6}, {kCabEnab, kAtMs + 1.0, 0.9}, {kCabEnab, kAtMs + 30.0, 1.0}},
         {},
         0,
         false,
         true},
    };
    // A renderer's ramps (values at each block's first and last sample) switching the impulse on, at the
    // rates and blocks where the last sample's value once clicked offline, and in real time beside them; at
    // 8X with either filter kind.
    for (const auto& [rate, block] :
         {std::pair{48000.0, 512}, {48000.0, 128}, {96000.0, 1024}, {44100.0, 64}})
        for (const int32 mode : {kOffline, kRealtime})
            for (const double factor : {1.0, 4.0})
                for (const bool linear : {false, true}) {
                    if (linear && factor == 1.0) continue; // no filters at 1X
                    TRow row{"on by a renderer's ramp, " + std::to_string(int(rate)) + " Hz / " +
                                 std::to_string(block) + ", " + (factor == 1.0 ? "1X" : "8X") +
                                 (linear ? " linear phase" : "") + (mode == kOffline ? ", offline" : ""),
                             rate,
                             block,
                             factor,
                             mode,
                             {},
                             {kAtMs, kAtMs + 200.0, 0.0, 1.0, true},
                             1,
                             true};
                    row.linearPhase = linear;
                    rows.push_back(row);
                }
    // One "on", then one "off", at offsets 0, 1, n/2, n-8 and n-1 of a block, offline and in real time.
    for (const int32 block : {128, 1024})
        for (const int32 offset : {0, 1, block / 2, block - 8, block - 1})
            for (const int32 mode : {kOffline, kRealtime})
                for (const bool on : {true, false})
                    rows.push_back({std::string(on ? "on" : "off") + " at offset " + std::to_string(offset) +
                                        " of " + std::to_string(block) + ", 48 kHz, 1X" +
                                        (mode == kOffline ? ", offline" : ""),
                                    48000.0,
                                    block,
                                    1,
                                    mode,
                                    {{kCabEnab, kAtMs, on ? 0.6 : 0.4, offset}},
                                    {},
                                    on ? 1u : 0u,
                                    on});
    const bool probed = test::audioThreadProbeAvailable();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto at = [&](double ms) { return int64_t(std::lround(ms * row.rate / 1000.0)); };
        const auto pointAt = [&](const TPoint& p) {
            return p.offset < 0 ? at(p.ms) : at(p.ms) / row.block * row.block + p.offset;
        };
        double lastMs = row.ramp.toMs;
        for (const TPoint& p : row.points) lastMs = std::max(lastMs, p.ms);
        // The old tape plays out for its length (0.37 s) after the fade; then 200 ms at the new setting.
        const int64_t total = at(lastMs + 900.0);
        // The row's output (left), with its values or (for a row that changes nothing) without them, and the
        // loads it asked for.
        auto play = [&](bool withValues, test::ProbeCounts& counts, long& faults, uint32_t& loads) {
            auto* instance = new CAudioWrapperVST3();
            std::vector<float> left;
            if (instance->initialize(static_cast<IHostApplication*>(host.get())) != kResultOk) {
                ADD_FAILURE() << "initialize";
                instance->release();
                return left;
            }
            const TPathParams path = pathParams(instance);
            if (!path.tape) {
                instance->release();
                return left;
            }
            path.oversampling->setValue(0, row.factor, nullptr, nullptr);
            path.filters->setValue(0, row.linearPhase ? 1.0 : 0.0, nullptr, nullptr);
            path.tape->setValue(0, 1.0, nullptr, nullptr);
            path.impulse->setValue(0, row.startsOff ? 0.0 : 1.0, nullptr, nullptr);
            ProcessSetup setup{row.mode, kSample32, row.block, row.rate};
            EXPECT_EQ(instance->setupProcessing(&setup), kResultOk);
            EXPECT_EQ(instance->setActive(true), kResultOk);
            EXPECT_EQ(instance->setProcessing(true), kResultOk);
            vst3test::TStereoBuffers buffers(row.block);
            vst3host::ParameterChanges changes;
            AudioBusBuffers inBus{}, outBus{};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = buffers.in;
            outBus.channelBuffers32 = buffers.out;
            ProcessData data{};
            data.processMode = row.mode;
            data.symbolicSampleSize = kSample32;
            data.numSamples = row.block;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.inputParameterChanges = &changes;
            left.reserve(size_t(total + row.block));
            const double w = 2.0 * 3.14159265358979323846 * 1000.0 / row.rate;
            const uint32_t loadsBefore = CModBankedConvolver::loadsAsked();
            for (int64_t start = 0; start < total; start += row.block) {
                const int64_t end = start + row.block;
                for (int32 i = 0; i < row.block; ++i)
                    buffers.channels[0][size_t(i)] = buffers.channels[1][size_t(i)] =
                        float(0.25 * std::sin(w * double(start + i)));
                changes.clear();
                const auto normalised = [&](ParamID id, double v) {
                    return id == kCabIndx ? v / kTapeSteps : v;
                };
                if (withValues && row.ramp.toMs > 0.0 && start >= at(row.ramp.fromMs) &&
                    start <= at(row.ramp.toMs)) {
                    const auto rampAt = [&](int64_t pos) {
                        const double t = std::min(1.0, double(pos - at(row.ramp.fromMs)) /
                                                           double(at(row.ramp.toMs) - at(row.ramp.fromMs)));
                        return row.ramp.from + t * (row.ramp.to - row.ramp.from);
                    };
                    changes.add(kCabEnab, 0, rampAt(start));
                    if (row.ramp.lastSampleToo) changes.add(kCabEnab, row.block - 1, rampAt(end - 1));
                }
                for (const TPoint& p : row.points)
                    if (withValues && pointAt(p) >= start && pointAt(p) < end)
                        changes.add(p.id, int32(pointAt(p) - start), normalised(p.id, p.value));
                if (probed && row.mode == kRealtime) {
                    test::AudioThreadProbe probe;
                    instance->process(&data);
                    const test::ProbeCounts these = probe.stop();
                    // Pages touched first as the tone settles are not the change's.
                    if (end > at(kAtMs)) faults += long(these.minorFaults);
                    counts.allocations += these.allocations;
                    counts.blockingLocks += these.blockingLocks;
                    counts.pageCalls += these.pageCalls;
                } else {
                    EXPECT_EQ(instance->process(&data), kResultOk);
                }
                left.insert(left.end(), buffers.channels[2].begin(), buffers.channels[2].end());
            }
            loads = CModBankedConvolver::loadsAsked() - loadsBefore;
            instance->setProcessing(false);
            instance->setActive(false);
            instance->terminate();
            instance->release();
            return left;
        };
        test::ProbeCounts counts;
        long faults = 0;
        uint32_t loads = 0;
        // The process's first instance maps the framework pool's pages that every later one finds in place:
        // a first run leaves them out of the count.
        if (&row == &rows.front()) play(true, counts, faults, loads);
        counts = {};
        faults = 0;
        const std::vector<float> left = play(true, counts, faults, loads);
        ASSERT_GE(int64_t(left.size()), total);
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
        // A few pages (up to 3 seen: the thread's stack reaching a new depth, memory the C library handed
        // back and maps again) are the system's; storage that loading leaves untouched (a play-out's spare
        // spectra not cleared) maps dozens in the first play-out at 8X.
        EXPECT_LE(faults, 4) << "minor page faults of the audio thread";
        EXPECT_EQ(loads, row.loads) << "loads asked for";
        if (row.changesNothing) {
            test::ProbeCounts unused;
            long unusedFaults = 0;
            uint32_t unusedLoads = 0;
            const std::vector<float> plain = play(false, unused, unusedFaults, unusedLoads);
            ASSERT_EQ(plain.size(), left.size());
            // Bit for bit as a rule; once, on a machine loaded by a build and the whole suite, 2 samples came
            // out otherwise, so a rounding's worth (1e-6 of the tone) is let through and counted.
            size_t differ = 0;
            double most = 0.0;
            for (size_t i = 0; i < left.size(); ++i) {
                differ += left[i] != plain[i] ? 1 : 0;
                most = std::max(most, double(std::fabs(left[i] - plain[i])));
            }
            EXPECT_LE(most, 0.25e-6) << differ << " samples differ from a run without the values, by up to "
                                     << most;
            continue;
        }
        const auto ms = [&](double milliseconds) { return size_t(at(milliseconds)); };
        auto peak = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from; i < std::min(to, left.size()); ++i)
                largest = std::max(largest, std::fabs(double(left[i])));
            return largest;
        };
        const size_t from = ms(kAtMs), end = size_t(total);
        ASSERT_GT(std::min(peak(from - ms(100.0), from), peak(end - ms(100.0), end)), 0.05);
        expectSmoothHandover(left, from, end, ms(100.0), row.rate);
    }
}

// Writes 256 KiB of the calling thread's stack below its frame: pages a deeper call reaches later are
// mapped already.
[[gnu::noinline]] void touchStackBelow() {
    volatile char area[256 * 1024];
    for (size_t i = 0; i < sizeof(area); i += 4096) area[i] = 0;
}

// The first blocks of an instance's first activation, of a tape change while the blocks run and of a
// restart at a new rate, at 1X and 8X (both filter kinds), at 48 kHz / 512 and 96 kHz / 128, the impulse on:
// whatever they write was mapped where it was loaded or made, off the host's blocks and not by a call of
// theirs, so that the audio thread maps no new page (an 8X instance's engines, first written by its blocks,
// once mapped about 2,000 in its first eight, each costing a few microseconds: blocks two or three times a
// steady one, over the budget at 96 kHz / 128; the block buffers its first blocks took, dozens more; each
// pool buffer mapped for half the length a block takes, 1 to 17 in a stretch). They allocate nothing, take
// no blocking lock and make no call that maps or populates pages either (a new bank mapped in a block: over
// a hundred calls, each walking its buffer's pages, and no fault left to count). Each row meets memory the
// process has not mapped yet as far as the C library can tell: what earlier rows freed is given back first.
TEST_F(Vst3Instance, TheFirstBlocksOfAnActivationATapeChangeAndARateChangeMapHardlyAPage) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    constexpr int kCounted = 16;             // blocks counted from the activation or the change
    constexpr double kRestartFrom = 44100.0; // the restart's rate before (its impulse of another length)
    struct TRow {
        const char* name;
        double factor; // "oversampling": 1 1X, 4 8X
        bool linearPhase;
        double rate;
        int32 block;
    };
    const TRow rows[] = {
        {"1X, 48 kHz / 512", 1, false, 48000.0, 512},
        {"1X, 96 kHz / 128", 1, false, 96000.0, 128},
        {"8X, 48 kHz / 512", 4, false, 48000.0, 512},
        {"8X, 96 kHz / 128", 4, false, 96000.0, 128},
        {"8X linear phase, 96 kHz / 128", 4, true, 96000.0, 128},
    };
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    CAudioParam* filters = pathParams(effect).filters;
    ASSERT_TRUE(filters);
    const double filtersBefore = filters->getValue(0, 0);
    // What earlier rows and instances freed goes back to the system.
    const auto fresh = [&] {
        enginesAliveOnceFreed(*loader);
        malloc_trim(0);
    };
    vst3test::TStereoBuffers buffers(512); // made and written here, not in the blocks
    int64_t written = 0;
    // What the blocks of one stretch did on this thread, and their faults block by block.
    struct TStretch {
        test::ProbeCounts counts;
        std::string faults;
    };
    // One block of a 1 kHz tone, counted in `stretch` when given.
    const auto block = [&](CAudioWrapperVST3* instance, double rate, int32 n, TStretch* stretch) {
        const double w = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
        for (int32 i = 0; i < n; ++i)
            buffers.channels[0][size_t(i)] = buffers.channels[1][size_t(i)] =
                float(0.25 * std::sin(w * double(written + i)));
        written += n;
        test::AudioThreadProbe probe;
        vst3test::processStereoBlock(instance, buffers.in, buffers.out, n);
        const test::ProbeCounts these = probe.stop();
        if (!stretch) return;
        stretch->counts.allocations += these.allocations;
        stretch->counts.blockingLocks += these.blockingLocks;
        stretch->counts.minorFaults += these.minorFaults;
        stretch->counts.pageCalls += these.pageCalls;
        stretch->faults += " " + std::to_string(these.minorFaults);
    };
    const auto expectFew = [&](const TStretch& stretch, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(stretch.counts.allocations, 0u);
        EXPECT_EQ(stretch.counts.blockingLocks, 0u);
        EXPECT_EQ(stretch.counts.pageCalls, 0u) << "calls that map or lock pages on the audio thread";
        EXPECT_EQ(stretch.counts.minorFaults, 0u)
            << "minor page faults of the audio thread, block by block:" << stretch.faults;
    };
    const auto drop = [](CAudioWrapperVST3* instance) {
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    };
    touchStackBelow(); // the system's own faults, the stack reaching a new depth in a block, taken here
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto make = [&](double rate, int32 n) {
            auto* instance = new CAudioWrapperVST3();
            EXPECT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
            const TPathParams path = pathParams(instance);
            path.oversampling->setValue(0, row.factor, nullptr, nullptr);
            path.filters->setValue(0, row.linearPhase ? 1.0 : 0.0, nullptr, nullptr);
            path.tape->setValue(0, 1.0, nullptr, nullptr);
            path.impulse->setValue(0, 1.0, nullptr, nullptr);
            EXPECT_EQ(vst3test::startStereoProcessing(instance, n, rate), kResultOk);
            return instance;
        };
        // The first activation, then a tape change while the blocks run: from the change until the old
        // impulse has played out (at most 10 s: the loader on a loaded machine), and kCounted blocks more.
        fresh();
        CAudioWrapperVST3* instance = make(row.rate, row.block);
        TStretch activation, change, restart;
        for (int b = 0; b < kCounted; ++b) block(instance, row.rate, row.block, &activation);
        expectFew(activation, "first activation");
        for (int b = 0; b < 40; ++b) block(instance, row.rate, row.block, nullptr);
        const uint32_t madeBefore = CModBankedConvolver::changesMade();
        pathParams(instance).tape->setValue(0, 2.0, nullptr, nullptr);
        const int limit = int(10.0 * row.rate / row.block);
        int b = 0;
        for (; b < limit && CModBankedConvolver::changesMade() == madeBefore; ++b) {
            block(instance, row.rate, row.block, &change);
            std::this_thread::sleep_for(std::chrono::microseconds(int(1e6 * row.block / row.rate)));
        }
        EXPECT_LT(b, limit) << "the tape change never ended";
        for (int k = 0; k < kCounted; ++k) block(instance, row.rate, row.block, &change);
        expectFew(change, "tape change");
        drop(instance);
        // A restart at the row's rate of an instance that played at another one.
        fresh();
        instance = make(kRestartFrom, 512);
        for (int k = 0; k < 20; ++k) block(instance, kRestartFrom, 512, nullptr);
        instance->setProcessing(false);
        instance->setActive(false);
        EXPECT_EQ(vst3test::startStereoProcessing(instance, row.block, row.rate), kResultOk);
        for (int k = 0; k < kCounted; ++k) block(instance, row.rate, row.block, &restart);
        expectFew(restart, "restart at a new rate");
        drop(instance);
    }
    filters->setValue(0, filtersBefore, nullptr, nullptr);
}

// A load that does not come (the loader held, as a stalled network mount or a starved machine holds it)
// while the host renders offline: the block that asks for it waits for it once, for the loader's offline
// wait and no longer (as long for several loads asked at its parameter points as for one), and the blocks
// after it go on at once while it stays away; once it comes, the render goes on with it. Each row's wait is
// timed from below by the wait itself (a block that waits, or waits again, takes at least that long whatever
// the machine) and from above by a bound that leaves a loaded machine seconds, well under the 10 s the
// product waits and the test's own release of the loader.
TEST_F(Vst3Instance, AnOfflineBlockWaitsForAStalledLoadOnceAndNoLongerThanTheLoadersWait) {
    constexpr int32_t kWaitMs = 1000;     // the loader's offline wait in this test
    constexpr int32_t kSlackMs = 3000;    // what a loaded machine may add to the block that waits
    constexpr int32_t kReleaseMs = 20000; // the loader is let go by then, whatever the test does
    constexpr int32 kBlock = 512;
    constexpr double kRate = 48000.0;
    struct TRow {
        const char* name;
        int32 setupMode;                  // the processing set-up's mode; the blocks are all marked offline
        double factorBefore, factorAfter; // 1: 1X, 4: 8X
        double enableBefore, enableAfter;
        double tapeBefore, tapeAfter;
        int32 points = 0; // or a new tape at each of this many points of the first block, 100 samples apart
    };
    constexpr ParamID kCabIndx = 7;
    constexpr double kTapeSteps = 32.0; // "CabIndx" runs over 0..32
    const TRow rows[] = {
        {"a new tape, announced offline", kOffline, 1, 1, 1, 1, 1, 4},
        {"the impulse switched on again, blocks alone marked offline", kRealtime, 1, 1, 0, 1, 1, 1},
        {"8X with the impulse on, announced offline", kOffline, 1, 4, 1, 1, 1, 1},
        {"a new tape at 8X, blocks alone marked offline", kRealtime, 4, 4, 1, 1, 1, 2},
        // Each point asks for a load of its own: the block still waits once, not once a point.
        {"tapes 2 to 7 at six points of one block, announced offline", kOffline, 1, 1, 1, 1, 1, 1, 6},
    };
    CImpulseLoader* loader = CImpulseLoader::shared();
    ASSERT_TRUE(loader);
    const int32_t waitBefore = loader->offlineWaitMs();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* instance = new CAudioWrapperVST3();
        ASSERT_EQ(instance->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        const TPathParams path = pathParams(instance);
        ASSERT_TRUE(path.tape);
        CAudioParam *oversampling = path.oversampling, *impulse = path.impulse, *tape = path.tape;
        oversampling->setValue(0, row.factorBefore, nullptr, nullptr);
        impulse->setValue(0, row.enableBefore, nullptr, nullptr);
        tape->setValue(0, row.tapeBefore, nullptr, nullptr);
        ProcessSetup setup{row.setupMode, kSample32, kBlock, kRate};
        ASSERT_EQ(instance->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(instance->setActive(true), kResultOk);
        ASSERT_EQ(instance->setProcessing(true), kResultOk);
        const std::vector<float> input(size_t(kBlock), 0.25f);
        // Each block's time on the clock, in milliseconds.
        auto block = [&](IParameterChanges* changes = nullptr) {
            const auto start = std::chrono::steady_clock::now();
            runBlock(instance, 2, 2, input, 0.0f, kOffline, changes);
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        };
        // The setting before, made and settled (its own loads come).
        for (int b = 0; b < 200 && (b < 20 || instance->pathChangePending() || loader->jobCount() > 0); ++b)
            block();
        ASSERT_FALSE(instance->pathChangePending());

        // The rows of several loads in one block wait again for a new load in a later block: the budget is
        // the block's, not the render's.
        for (int round = 0; round < (row.points > 0 ? 2 : 1); ++round) {
            SCOPED_TRACE(round == 0 ? "the change" : "a new tape in a later block");
            loader->setOfflineWaitMs(kWaitMs);
            loader->holdLoads(true);
            std::mutex releaseMutex;
            std::condition_variable releaseWake;
            bool released = false;
            std::thread releaser([&] {
                std::unique_lock<std::mutex> lock(releaseMutex);
                releaseWake.wait_for(lock, std::chrono::milliseconds(kReleaseMs), [&] { return released; });
                loader->holdLoads(false);
            });
            if (round == 0) {
                oversampling->setValue(0, row.factorAfter, nullptr, nullptr);
                impulse->setValue(0, row.enableAfter, nullptr, nullptr);
                tape->setValue(0, row.tapeAfter, nullptr, nullptr);
            } else {
                tape->setValue(0, 8.0, nullptr, nullptr);
            }
            // The blocks while the load stays away; for a rate change, more than the path's longest wait for
            // a path made ready ahead, so that the change has gone through every step it takes without its
            // impulse.
            const double heldSeconds = round == 0 && row.factorAfter != row.factorBefore
                                           ? CPathChangeFader::kAheadSeconds + 1.0
                                           : 0.0;
            std::vector<double> times;
            const auto heldFrom = std::chrono::steady_clock::now();
            if (round == 0 && row.points > 0) {
                vst3host::ParameterChanges changes;
                for (int32 p = 0; p < row.points; ++p)
                    changes.add(kCabIndx, p * 100, double(2 + p) / kTapeSteps);
                times.push_back(block(&changes));
            }
            while (times.size() < 40 ||
                   std::chrono::steady_clock::now() - heldFrom < std::chrono::duration<double>(heldSeconds))
                times.push_back(block());
            {
                std::lock_guard<std::mutex> lock(releaseMutex);
                released = true;
            }
            releaseWake.notify_one();
            releaser.join();
            std::string shown;
            int waited = 0;
            double longest = 0.0;
            for (size_t b = 0; b < times.size(); ++b) {
                if (times[b] >= kWaitMs) ++waited, shown += "block " + std::to_string(b) + ": ";
                if (times[b] >= kWaitMs) shown += std::to_string(int(times[b])) + " ms; ";
                longest = std::max(longest, times[b]);
            }
            EXPECT_EQ(waited, 1) << "blocks of at least the wait (" << kWaitMs << " ms): " << shown;
            EXPECT_LT(longest, kWaitMs + kSlackMs) << "a block waited past the loader's wait";
            // Once the load comes, the render goes on with it, without waiting.
            double after = 0.0;
            for (int b = 0; b < 1000 && (b < 20 || instance->pathChangePending() || loader->jobCount() > 0);
                 ++b)
                after = std::max(after, block());
            EXPECT_FALSE(instance->pathChangePending());
            EXPECT_LT(after, kWaitMs) << "a block waited after the load came";
        }
        instance->setProcessing(false);
        instance->setActive(false);
        instance->terminate();
        instance->release();
    }
    loader->setOfflineWaitMs(waitBefore);
}

} // namespace
} // namespace qel
