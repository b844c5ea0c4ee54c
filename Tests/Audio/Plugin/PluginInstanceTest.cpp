// One plug-in instance built from the product's shared document by the application: the product
// attributes that init checks (each mutated on the shared project object and put back), the editor
// size, the instance's own noise seed, start-up, activation, host settings, the state round trip and the
// refused states, and the routing defaults that follow the host's buses.
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCreators.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CSharedArrayCache.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Filters/CAudioFilterCreators.h"
#include "Audio/Processes/AudioGraphCreators.h"
#include "Audio/Processes/FFTOperations.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterface.h"
#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"
#include "Support/TempPreferencesFolder.h"
#include "resampler/SigCaches.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

namespace qel {
namespace {

using test::errorMessage;
using test::errorText;

// The adapter's side as a recorder: host notifications, client commands and edit gestures.
class CRecordingCore : public CAudioWrapper {
public:
    // Any thread: the core delivers on the thread that closes the last update bracket, which can be the
    // impulse loader writing a status text.
    void hostValueUpdate(uint32_t index, double value) override {
        std::lock_guard<std::mutex> guard(hostValuesMutex);
        hostValues.push_back({index, value});
    }
    // The values delivered so far, taken; waits up to `patience` for the first one.
    std::vector<std::pair<uint32_t, double>> takeHostValues(std::chrono::milliseconds patience = {}) {
        const auto end = std::chrono::steady_clock::now() + patience;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(hostValuesMutex);
                if (!hostValues.empty() || std::chrono::steady_clock::now() >= end)
                    return std::exchange(hostValues, {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void notifyClients(EClientNotice notice) override {
        ++commands[notice];
        CAudioWrapper::notifyClients(notice);
    }
    void beginEdit(uint32_t index) override { edits.push_back(int32_t(index)); }
    void endEdit(uint32_t index) override { edits.push_back(-1 - int32_t(index)); }
    bool requestWindowResize(uint32_t width, uint32_t height) override {
        resizes.push_back({width, height});
        return true;
    }

    std::mutex hostValuesMutex;
    std::vector<std::pair<uint32_t, double>> hostValues;
    std::map<EClientNotice, int> commands;
    std::vector<int32_t> edits;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
};

// Counts the notifications of writes to one parameter.
class CWriteCounter : public CUpdateListener {
public:
    CWriteCounter(CAudioParamCollector* collector, CAudioParam* parameter) {
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(parameter)));
    }
    ~CWriteCounter() override { detach(); }
    void onUpdate(const void*) override { ++count; }
    int count = 0;
};

class PluginInstance : public ::testing::Test {
protected:
    // The program's start-up made the application and loaded the shared document with the core's
    // creators only; the suite loads it again with the audio side's creators.
    static void SetUpTestSuite() {
        prefs = new test::CTempPreferencesFolder("plugin-instance");
        startError = test::registerCreatorTablesOnce({audioParamCreatorTable, audioLiveParamCreatorTable,
                                                      audioVizCreatorTable, audioFilterCreatorTable,
                                                      audioGraphCreatorTable, channelCreatorTable,
                                                      audioInterfaceBaseCreatorTable});
        if (!startError.empty()) return;
        startError = test::reloadSharedDocument(productResources);
    }
    static void TearDownTestSuite() {
        delete prefs;
        prefs = nullptr;
    }

    void SetUp() override { ASSERT_EQ(startError, ""); }

    static CObject* project() { return CObject::getSharedObject()->findObject(CString("project")); }

    // Sets a project attribute for the lifetime of the returned guard's scope.
    struct TAttrGuard {
        TAttrGuard(const char* name, const char* text) : name(name), saved(project()->getAttrString(name)) {
            EXPECT_EQ(errorText(project()->setAttribute(CString(name), CString(text), true)), "");
        }
        ~TAttrGuard() { CError::printAndDelete(project()->setAttribute(CString(name), saved, true)); }
        const char* name;
        CString saved;
    };

    static std::string initError(CAudioWrapper& core) {
        CConsoleCapture quiet;
        return errorMessage(core.init());
    }

    static CAudioParam* param(CAudioWrapper& core, const char* name) {
        CAudioParam* p = core.getCollector()->findParam(CString(name));
        EXPECT_NE(p->info, nullptr) << name;
        return p;
    }

    // A host setting never waits for a parameter another thread holds (the impulse loader writing its
    // status): the value then lands with a later pass. Element 0 once it holds `wanted` (or after 30 s).
    static double landedValue(CAudioWrapper& core, CAudioParam* p, double wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (p->getValue(0, 0) != wanted && std::chrono::steady_clock::now() < end) {
            core.processSilentSample();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return p->getValue(0, 0);
    }

    // A started instance of the product on a stereo host.
    static void startStereo(CAudioWrapper& core) {
        ASSERT_EQ(initError(core), "");
        core.setHostChannelCounts(2, 2, 0);
        CConsoleCapture quiet;
        core.start();
        core.activate();
    }

    // An f32 stereo host block.
    static THostBlock stereoBlock(void* const* in, void* const* out, int32_t n) {
        THostBlock block;
        block.inputs = in;
        block.outputs = out;
        block.inputCount = 2;
        block.outputCount = 2;
        block.frames = n;
        return block;
    }

    // Runs one f32 stereo block of a sine; returns the outputs.
    static std::vector<std::vector<float>> runBlock(CAudioWrapper& core, int32_t n,
                                                    float inputValue = 0.25f) {
        std::vector<std::vector<float>> in(2, std::vector<float>(size_t(n), inputValue));
        std::vector<std::vector<float>> out(2, std::vector<float>(size_t(n), 7.0f));
        void* inPtr[2] = {in[0].data(), in[1].data()};
        void* outPtr[2] = {out[0].data(), out[1].data()};
        core.processBlock(stereoBlock(inPtr, outPtr, n));
        return out;
    }

    static std::vector<uint8_t> stateBytes(CAudioWrapper& core) {
        CWriteSeqBuffer out;
        EXPECT_EQ(errorText(core.savePresetState(out)), "");
        CArray<uint8_t> bytes;
        out.getData(bytes);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    static std::string loadState(CAudioWrapper& core, const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        CConsoleCapture quiet;
        return errorText(core.loadPresetState(reader));
    }

    static inline test::CTempPreferencesFolder* prefs = nullptr;
    static inline std::string startError;
};

TEST_F(PluginInstance, ProductAttributesAreCheckedWithTheirTexts) {
    struct TCase {
        const char* attr;
        const char* text;
        const char* error; // "" passes
    };
    const char* kChannels = "Invalid 'plugin-intchannel-count' attribute value.";
    const char* kGroups = "Invalid 'plugin-group-count' attribute value.";
    const TCase cases[] = {
        {"plugin-intchannel-count", "0", kChannels},
        {"plugin-intchannel-count", "17", kChannels},
        {"plugin-intchannel-count", "x", kChannels},
        {"plugin-intchannel-count", "1", ""},
        {"plugin-intchannel-count", "16", ""},
        {"plugin-group-count", "9", kGroups},
        {"plugin-group-count", "0", kGroups},
        {"plugin-group-count", "8", ""},
        {"plugin-code", "ZmS", "Invalid plug-in code in string 'ZmS'."},
        {"plugin-code", "ZmStX", "Invalid plug-in code in string 'ZmStX'."},
        {"app-version", "1", "Invalid version specification in string '1'."},
        {"app-version", "1.2.3.4", "Invalid version specification in string '1.2.3.4'."},
        {"app-version", "1.x", "Invalid version specification in string '1.x'."},
        {"app-version", "1.-2", "Invalid version specification in string '1.-2'."},
        {"app-name", "", "Plug-in name is empty."},
        {"app-vendor", "", "Vendor name is empty."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "=" + c.text);
        TAttrGuard guard(c.attr, c.text);
        CAudioWrapper core;
        const std::string error = initError(core);
        if (*c.error == 0)
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(PluginInstance, VersionAndTailAreReadAsTheProductGivesThem) {
    struct TVersion {
        const char* text;
        int32_t major, minor, patch;
    };
    for (const TVersion& v : {TVersion{"1.8", 1, 8, 0}, TVersion{"1.8.2", 1, 8, 2}}) {
        TAttrGuard guard("app-version", v.text);
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "") << v.text;
        int32_t major = -1, minor = -1, patch = -1;
        core.getVersion(major, minor, patch);
        EXPECT_EQ(major, v.major);
        EXPECT_EQ(minor, v.minor);
        EXPECT_EQ(patch, v.patch);
    }
    struct TTail {
        const char* text;
        bool has;
        double seconds;
    };
    for (const TTail& t :
         {TTail{"0.4", true, 0.4}, TTail{"abc", true, 0.4}, TTail{"2.5", true, 2.5}, TTail{"", false, 0.0}}) {
        TAttrGuard guard("plugin-tail", t.text);
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "") << t.text;
        EXPECT_EQ(core.hasTail(), t.has) << t.text;
        EXPECT_DOUBLE_EQ(core.getTailSeconds(), t.seconds) << t.text;
    }
}

TEST_F(PluginInstance, ProductDocumentGivesTheShippedInstance) {
    CRecordingCore core;
    ASSERT_EQ(initError(core), "");
    EXPECT_EQ(core.getPluginCode(), 0x5A6D5374u); // "ZmSt"
    EXPECT_EQ(core.getIntChannelCount(), 2u);
    EXPECT_EQ(core.getGroupCount(), 8u);
    EXPECT_TRUE(core.hasTail());
    // The longest tape impulse (16384 samples at 44.1 kHz) and the filters' ring fit in the tail.
    EXPECT_GE(core.getTailSeconds(), 16384.0 / 44100.0 + 0.05);
    EXPECT_EQ(core.getEditorWidth(), 866u);
    EXPECT_EQ(core.getEditorHeight(), 192u);
    EXPECT_EQ(core.getHostOversamplingMode(), 0); // real time: "auto-oversampling-rtmode" 1 - 1
    // Every external parameter reports to the core under its list position.
    CAudioExtParamList* list = core.getExtParamList();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->getCount(), 0);
    for (int32_t i = 0; i < list->getCount(); ++i) {
        EXPECT_EQ(list->getEntry(i)->hostBridge, static_cast<CAudioExtParamHostBridge*>(&core));
        EXPECT_EQ(list->getEntry(i)->hostIndex, uint32_t(i));
    }

    // Two instances one after the other: their noise floors start from different states.
    CAudioWrapper other;
    ASSERT_EQ(initError(other), "");
    EXPECT_NE(core.getNoise().a, other.getNoise().a);
}

TEST_F(PluginInstance, EditorSizeFollowsTheScaleAndTheMinimum) {
    CAppData* local = appDataLocal();
    local->writeString(CString(kAppDataUIScale), CString("1.5"), nullptr);
    {
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "");
        EXPECT_EQ(core.getEditorWidth(), 1299u);
        EXPECT_EQ(core.getEditorHeight(), 288u);
    }
    local->writeString(CString(kAppDataUIScale), CString("wide"), nullptr); // not a number: 1.0
    {
        TAttrGuard width("min-window-width", "900");
        TAttrGuard height("min-window-height", "100");
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "");
        EXPECT_EQ(core.getEditorWidth(), 900u);
        EXPECT_EQ(core.getEditorHeight(), 192u);
    }
    {
        // A minimum of 0 on one side disables it on both.
        TAttrGuard width("min-window-width", "0");
        TAttrGuard height("min-window-height", "1000");
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "");
        EXPECT_EQ(core.getEditorHeight(), 192u);
    }
    local->writeString(CString(kAppDataUIScale), CString("1.0"), nullptr);

    // With resizing, the host's new size goes into the parameter and the editor size follows it; a
    // size written into the parameter otherwise (a preset) is asked of the host.
    TAttrGuard resizing("use-window-resizing", "true");
    CRecordingCore core;
    startStereo(core);
    core.setWindowSize(1000, 300);
    CAudioParam* size = param(core, "plugin.modMain.main-window-size");
    EXPECT_EQ(size->getValue(0, 0), 1000.0);
    EXPECT_EQ(size->getValue(0, 1), 300.0);
    EXPECT_EQ(core.getEditorWidth(), 1000u);
    EXPECT_EQ(core.getEditorHeight(), 300u);
    const double preset[] = {900, 250};
    CAudioParamUpdate update;
    update.group = 0;
    update.elementCount = 2;
    update.replaceWholeGroup = 1;
    update.format = size->info->getFormat();
    update.values = preset;
    size->setValues(update, nullptr, TValueCapture{});
    EXPECT_EQ(core.getEditorWidth(), 900u);
    ASSERT_FALSE(core.resizes.empty());
    EXPECT_EQ(core.resizes.back(), (std::pair<uint32_t, uint32_t>{900, 250}));
}

TEST_F(PluginInstance, ProductBlocksComeOutFiniteAndTheirOutputsAreWritten) {
    CRecordingCore core;
    startStereo(core);
    for (int b = 0; b < 8; ++b) {
        const auto out = runBlock(core, 1000);
        for (const auto& channel : out)
            for (float x : channel) ASSERT_TRUE(std::isfinite(x));
        // Every sample of the block was written (the 7.0 the buffers held is gone).
        for (const auto& channel : out) EXPECT_NE(channel.back(), 7.0f);
    }
    // Whole blocks of NaN and infinities, then one NaN in a normal block: every filter, delay and
    // convolution history stays clean without a reactivation.
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    for (float bad : {kNan, kInf, -kInf}) {
        const auto out = runBlock(core, 512, bad);
        for (const auto& channel : out)
            for (float x : channel) ASSERT_TRUE(std::isfinite(x)) << bad;
    }
    std::vector<float> in0(512, 0.25f), in1(512, 0.25f), out0(512), out1(512);
    in0[100] = kNan;
    void* inPtr[2] = {in0.data(), in1.data()};
    void* outPtr[2] = {out0.data(), out1.data()};
    core.processBlock(stereoBlock(inPtr, outPtr, 512));
    for (int b = 0; b < 8; ++b) {
        const auto out = runBlock(core, 512);
        for (const auto& channel : out)
            for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
}

// Oversampling 8X while the host switches between 44.1 and 192 kHz: at 192 kHz the tape process runs at
// 1.536 MHz, where no impulse can be brought, so the convolver of each new graph fails to load and
// passes the signal delayed. Blocks stay finite, switch after switch.
TEST_F(PluginInstance, EightfoldOversamplingSurvivesRateSwitchesTo192kHz) {
    CRecordingCore core;
    startStereo(core);
    param(core, "plugin.modMain.oversampling")->setValue(0, 4.0, nullptr, nullptr); // 8X
    for (int round = 0; round < 3; ++round) {
        for (double rate : {44100.0, 192000.0}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " at " << rate << " Hz");
            core.deactivate();
            core.setSampleRate(rate);
            core.activate();
            for (int b = 0; b < 4; ++b) {
                const auto out = runBlock(core, 512);
                for (const auto& channel : out)
                    for (float x : channel) ASSERT_TRUE(std::isfinite(x));
            }
        }
    }
}

TEST_F(PluginInstance, ActivationAndHostSettingsSendAndWriteOnlyOnChange) {
    CRecordingCore core;
    ASSERT_EQ(initError(core), "");
    {
        CConsoleCapture quiet;
        core.start();
    }
    EXPECT_TRUE(core.isStarted());
    EXPECT_EQ(core.commands[EClientNotice::startViz], 1); // start-up's activation
    EXPECT_EQ(core.commands[EClientNotice::stopViz], 1);
    core.activate();
    core.activate();
    EXPECT_EQ(core.commands[EClientNotice::startViz], 2);
    core.deactivate();
    core.deactivate();
    EXPECT_EQ(core.commands[EClientNotice::stopViz], 2);

    core.setSampleRate(48000.0);
    core.setSampleRate(48000.0);
    EXPECT_EQ(core.commands[EClientNotice::updateSampleRate], 1);

    CAudioParam* mode = param(core, "plugin.modMain.host-oversampling-mode");
    CAudioParam* offline = param(core, "plugin.modMain.host-offline");
    auto landed = [&](CAudioParam* p, double wanted) { return landedValue(core, p, wanted); };
    struct TCase {
        double rate;
        bool offline;
        int32_t mode;
    };
    for (const TCase& c : {TCase{48000, true, 2}, TCase{96000, true, 1}, TCase{192000, true, 0},
                           TCase{192000, false, 0}, TCase{48000, false, 0}}) {
        core.setSampleRate(c.rate);
        core.setOffline(!c.offline); // the mode follows the rate when the flag changes
        core.setOffline(c.offline);
        EXPECT_EQ(core.getHostOversamplingMode(), c.mode) << c.rate << " " << c.offline;
        EXPECT_EQ(landed(mode, double(c.mode)), double(c.mode)) << c.rate << " " << c.offline;
        EXPECT_EQ(landed(offline, c.offline ? 1.0 : 0.0), c.offline ? 1.0 : 0.0);
    }

    CAudioParam* track = param(core, "plugin.modMain.host-track-name");
    CWriteCounter trackWrites(core.getCollector(), track);
    core.setHostTrackName(CString("Bass"));
    core.setHostTrackName(CString("Bass"));
    EXPECT_EQ(trackWrites.count, 1);
    EXPECT_EQ(track->getText(0, 0), CString("Bass"));

    // The latency lamp: a latency that moves away from the one the host took at its last question
    // raises it, the way back or the host's next question clears it; before the host's first question
    // nothing is raised (that question takes the latency as it is).
    CAudioParam* latency = param(core, "plugin.modMain.host-latency-change");
    ASSERT_NE(core.getEnv(), nullptr);
    auto lampAfter = [&](uint32_t samples, double wanted) {
        {
            plat::SpinLockGuard guard(core.getEnv()->lock);
            core.getEnv()->latency = samples;
        }
        core.onLatencyChange();
        return landed(latency, wanted);
    };
    EXPECT_EQ(lampAfter(71, 0.0), 0.0) << "before the host's first question";
    core.ackLatencyChange();
    EXPECT_EQ(landed(latency, 0.0), 0.0);
    EXPECT_EQ(lampAfter(77, 1.0), 1.0);
    EXPECT_EQ(lampAfter(71, 0.0), 0.0) << "back at the latency the host took";
    EXPECT_EQ(lampAfter(584, 1.0), 1.0);
    core.ackLatencyChange();
    EXPECT_EQ(landed(latency, 0.0), 0.0);
}

TEST_F(PluginInstance, OversamplingModeFollowsTheStoredLevelAndTheForcedMode) {
    appDataLocal()->writeString(CString(kAppDataForceAutoOversampling), CString("1"), nullptr);
    {
        CAudioWrapper core;
        ASSERT_EQ(initError(core), "");
        core.setSampleRate(48000.0);
        core.setOffline(true);
        EXPECT_EQ(core.getHostOversamplingMode(), -2);
    }
    appDataLocal()->writeString(CString(kAppDataForceAutoOversampling), CString("0"), nullptr);
}

TEST_F(PluginInstance, ExternalParametersReachTheHostAndGesturesAreForwarded) {
    CRecordingCore core;
    startStereo(core);
    CAudioExtParam* ext = core.getExtParamList()->getEntry(1);
    CAudioParam* bound = ext->param;
    ASSERT_NE(bound->info, nullptr);
    // A change made on the user-interface side reaches the host under the parameter's index.
    bound->setValue(ext->group, bound->info->maxValues[0], nullptr, nullptr);
    const auto delivered = core.takeHostValues(std::chrono::seconds(5));
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().first, 1u);
    EXPECT_DOUBLE_EQ(delivered.back().second, 1.0);
    // A host event is the host's own edit: it is not echoed.
    core.addHostEvent({0, CHostEvent::typeExtParam, 1, 0.0});
    runBlock(core, 64);
    EXPECT_TRUE(core.takeHostValues().empty());
    EXPECT_DOUBLE_EQ(ext->normValue, 0.0);

    core.beginParamChange(bound, ext->group, ext->element);
    core.endParamChange(bound, ext->group, ext->element);
    core.beginParamChange(bound, ext->group + 1, ext->element); // not exposed
    EXPECT_EQ(core.edits, (std::vector<int32_t>{1, -2}));
}

// Another thread holds the parameter's lock, then the collector's notifier: the block never waits,
// and the value lands with the first block after they are free.
TEST_F(PluginInstance, BusyParameterWritesStayPendingAndNeverStallTheBlock) {
    CRecordingCore core;
    startStereo(core);
    CAudioExtParam* ext = core.getExtParamList()->getEntry(1);
    const double before = ext->normValue;
    const double wanted = before < 0.5 ? 0.75 : 0.25;

    for (int holder = 0; holder < 2; ++holder) {
        SCOPED_TRACE(holder == 0 ? "parameter lock" : "notifier mutex");
        std::atomic<int> stage{0};
        std::thread other([&] {
            CAudioParamLock lock;
            if (holder == 0)
                lock.acquire(ext->param, nullptr);
            else
                EXPECT_TRUE(core.getCollector()->tryHold());
            stage = 1;
            while (stage != 2) std::this_thread::yield();
            if (holder == 1) core.getCollector()->releaseHold();
        });
        while (stage != 1) std::this_thread::yield();
        core.addHostEvent({10, CHostEvent::typeExtParam, 1, wanted});
        runBlock(core, 256);
        EXPECT_DOUBLE_EQ(ext->normValue, before);
        stage = 2;
        other.join();
        runBlock(core, 256);
        EXPECT_DOUBLE_EQ(ext->normValue, wanted);
        // Back for the next round.
        core.addHostEvent({0, CHostEvent::typeExtParam, 1, before});
        runBlock(core, 64);
        EXPECT_DOUBLE_EQ(ext->normValue, before);
    }
}

TEST_F(PluginInstance, SteadyProductBlocksWithEventsAllocateNothingAndTakeNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    CRecordingCore core;
    startStereo(core);
    const int32_t params = core.getExtParamList()->getCount();
    std::vector<float> in0(512, 0.25f), in1(512, -0.25f), out0(512), out1(512);
    void* inPtr[2] = {in0.data(), in1.data()};
    void* outPtr[2] = {out0.data(), out1.data()};
    auto block = [&](int b) {
        for (int32_t i = 1; i < params; ++i)
            core.addHostEvent({uint32_t((i * 37) % 512), CHostEvent::typeExtParam, i, (b % 7) / 7.0});
        core.processBlock(stereoBlock(inPtr, outPtr, 512));
    };
    for (int b = 0; b < 40; ++b) block(b); // warm-up: pools and smoothers
    for (int r = 0; r < 4; ++r) {
        core.deactivate();
        core.activate();
    }
    test::AudioThreadProbe probe;
    for (int b = 0; b < 20; ++b) {
        block(b);
        if (b == 10) {
            // Hosts may switch processing off and on from their audio thread.
            core.deactivate();
            core.activate();
        }
    }
    const test::ProbeCounts counts = probe.stop();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(counts.pageCalls, 0u);
}

// A 1 kHz sine at -12 dBFS through the product at 48 kHz in blocks of 512 (left output). `lanes` are
// host automation lanes, one point at the start of every block, moving linearly from `from` to `to`
// (kInUse: the value the parameter has after start-up, repeated); `fixed` are set once at the start.
constexpr double kInUse = std::numeric_limits<double>::quiet_NaN();
struct TLane {
    const char* name;
    double from;
    double to;
};

static int32_t extParamIndex(CAudioWrapper& core, const char* name) {
    CAudioExtParamList* list = core.getExtParamList();
    for (int32_t i = 0; i < list->getCount(); ++i)
        if (list->getEntry(i)->extName == CString(name)) return i;
    ADD_FAILURE() << "no host parameter " << name;
    return -1;
}

static std::vector<float> renderSine(const std::vector<TLane>& lanes, int32_t blocks,
                                     const std::vector<TLane>& fixed = {}) {
    CAudioWrapper core;
    CConsoleCapture quiet;
    EXPECT_EQ(errorMessage(core.init()), "");
    core.setHostChannelCounts(2, 2, 0);
    core.setSampleRate(48000.0);
    {
        core.start();
        core.activate();
    }
    core.seedNoise(1);
    for (const TLane& f : fixed)
        core.addHostEvent({0, CHostEvent::typeExtParam, extParamIndex(core, f.name), f.from});
    std::vector<int32_t> indices;
    std::vector<TLane> points = lanes;
    for (TLane& lane : points) {
        indices.push_back(extParamIndex(core, lane.name));
        if (std::isnan(lane.from))
            lane.from = lane.to = core.getExtParamList()->getEntry(indices.back())->normValue;
    }
    constexpr int32_t kBlock = 512;
    const double w = 2.0 * test::kPi * 1000.0 / 48000.0;
    std::vector<float> in(kBlock), silent(kBlock, 0.0f), out0(kBlock), out1(kBlock), left;
    left.reserve(size_t(blocks) * kBlock);
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t i = 0; i < kBlock; ++i)
            in[size_t(i)] = float(0.25 * std::sin(w * double(b * kBlock + i)));
        const double t = blocks > 1 ? double(b) / double(blocks - 1) : 0.0;
        for (size_t k = 0; k < points.size(); ++k)
            core.addHostEvent({0, CHostEvent::typeExtParam, indices[k],
                               points[k].from + (points[k].to - points[k].from) * t});
        void* inPtr[2] = {in.data(), in.data()};
        void* outPtr[2] = {out0.data(), out1.data()};
        THostBlock block;
        block.inputs = inPtr;
        block.outputs = outPtr;
        block.inputCount = 2;
        block.outputCount = 2;
        block.frames = kBlock;
        core.processBlock(block);
        left.insert(left.end(), out0.begin(), out0.end());
    }
    return left;
}

// Power of x[from, from + n) within ±0.6 Hz of hz: the Hann-windowed DFT's bins (spacing rate / n)
// summed, each found by the Goertzel recurrence.
static double bandPower(const std::vector<float>& x, size_t from, size_t n, double hz, double rate) {
    const double spacing = rate / double(n);
    double sum = 0.0;
    for (int64_t k = int64_t(std::ceil((hz - 0.6) / spacing)); double(k) * spacing <= hz + 0.6; ++k) {
        const double w = 2.0 * test::kPi * double(k) / double(n);
        const double c = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * test::kPi * double(i) / double(n));
            const double s0 = double(x[from + i]) * hann + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        sum += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return sum;
}

// Automation of the tape stages' parameters: a host repeating the value in use changes nothing, and a
// moving value reaches the running stages without restarting their flutter and lines, which would put
// lines at the block rate (1 kHz ± 93.75 Hz) into the sound.
TEST_F(PluginInstance, TapeParametersFollowAutomationWithoutRestartingTheTape) {
    constexpr int32_t kBlocks = 516; // 0.5 s to settle, then 5 s analysed
    const std::vector<float> plain = renderSine({}, kBlocks);
    // Every tape parameter (and the output gain) repeated at the value in use, block after block.
    std::vector<TLane> flat;
    for (const char* name :
         {"RecGain", "HiEmphs", "Hardnes", "Saturat", "Flutter", "HiGain", "RecMode", "FlMode", "OutGain"})
        flat.push_back({name, kInUse, kInUse});
    const std::vector<float> repeated = renderSine(flat, kBlocks);
    ASSERT_EQ(repeated.size(), plain.size());
    size_t differ = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differ += std::memcmp(&plain[i], &repeated[i], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u) << "samples changed by lanes that repeat the values in use";

    const size_t from = 24000, n = 240000;
    ASSERT_GE(plain.size(), from + n);
    // Level of the lines beside the carrier, in dB relative to it (the worst side and of the block rate
    // and its half: a fade spans two blocks).
    auto lines = [&](const std::vector<float>& y) {
        const double carrier = bandPower(y, from, n, 1000.0, 48000.0);
        double worst = 0.0;
        for (double offset : {93.75, 46.875})
            for (double side : {-1.0, 1.0})
                worst = std::max(worst, bandPower(y, from, n, 1000.0 + side * offset, 48000.0));
        return test::powerDb(worst / carrier);
    };
    const double still = lines(renderSine({}, kBlocks, {{"RecGain", 0.5, 0.5}}));
    const double ramp = lines(renderSine({{"RecGain", 0.4, 0.6}}, kBlocks));
    EXPECT_LE(ramp, still + 1.0) << "lines of a RecGain ramp " << ramp << " dBc, of the static render "
                                 << still;
}

// The first switch into each oversampling factor, with the tape impulse on, selects what start-up made
// ready: the blocks of the switch allocate nothing and take no blocking lock, even with no FFT object left
// free in either pool before the instance starts.
static void expectQuietFirstSwitches(double linearPhase) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    freeFreeFFTObjects();
    zef::freeFFTPool();
    CAudioWrapper core;
    {
        CConsoleCapture quiet;
        ASSERT_EQ(errorMessage(core.init()), "");
        core.setHostChannelCounts(2, 2, 0);
        core.start();
        core.activate();
    }
    const int32_t impulse = extParamIndex(core, "CabEnab");
    std::vector<float> in0(512, 0.25f), in1(512, -0.25f), out0(512), out1(512);
    void* inPtr[2] = {in0.data(), in1.data()};
    void* outPtr[2] = {out0.data(), out1.data()};
    auto blocks = [&](int n) {
        for (int b = 0; b < n; ++b) {
            core.addHostEvent({0, CHostEvent::typeExtParam, impulse, 1.0});
            THostBlock block;
            block.inputs = inPtr;
            block.outputs = outPtr;
            block.inputCount = 2;
            block.outputCount = 2;
            block.frames = 512;
            core.processBlock(block);
        }
    };
    CAudioParam* oversampling = core.getCollector()->findParam(CString("plugin.modMain.oversampling"));
    CAudioParam* filters = core.getCollector()->findParam(CString("plugin.modMain.lp-oversampling-enable"));
    const double filtersBefore = filters->getValue(0, 0);
    filters->setValue(0, linearPhase, nullptr, nullptr);
    blocks(4);
    for (double factor : {2.0, 3.0, 4.0}) { // 2X, 4X, 8X
        SCOPED_TRACE(testing::Message() << "linear phase " << linearPhase << ", state " << factor);
        oversampling->setValue(0, factor, nullptr, nullptr);
        test::AudioThreadProbe probe;
        blocks(3);
        const test::ProbeCounts counts = probe.stop();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.blockingLocks, 0u);
        EXPECT_EQ(counts.pageCalls, 0u);
        oversampling->setValue(0, 1.0, nullptr, nullptr);
        blocks(2);
    }
    for (float x : out0) ASSERT_TRUE(std::isfinite(x));
    filters->setValue(0, filtersBefore, nullptr, nullptr);
}

TEST_F(PluginInstance, FirstSwitchToEachOversamplingFactorAllocatesNothingAndTakesNoBlockingLock) {
    expectQuietFirstSwitches(0.0);
}

TEST_F(PluginInstance, FirstSwitchWithLinearPhaseFiltersAllocatesNothing) {
    expectQuietFirstSwitches(1.0);
}

// A second instance at the rate of the first takes the first one's designed filter taps (the same arrays,
// one more reference each) instead of designing its own; the arrays go with the last instance.
TEST_F(PluginInstance, InstancesAtOneRateShareTheirFilterTapsUntilTheLastGoes) {
    CSharedArrayCache& cache = CSharedArrayCache::process();
    auto entries = [&cache] {
        std::map<const TSharedArray*, std::pair<TSharedArrayKind, int32_t>> found;
        cache.forEach([&found](const TSharedArray* a, int32_t refs) { found[a] = {a->kind, refs}; });
        return found;
    };
    const auto before = entries();
    auto first = std::make_unique<CAudioWrapper>();
    startStereo(*first);
    auto one = entries();
    for (const auto& entry : before) one.erase(entry.first);
    // The three linear-phase low-passes, each designed once for the fixed design rate: the soft one
    // (1.6 ms), the upsampler's steep one (15 ms) and the downsampler's steep one (24 ms).
    std::multiset<std::pair<TSharedArrayKind, int64_t>> made;
    for (const auto& entry : one) made.insert({entry.second.first, entry.first->count});
    EXPECT_EQ(made,
              (std::multiset<std::pair<TSharedArrayKind, int64_t>>{{TSharedArrayKind::firLowPass, 65},
                                                                   {TSharedArrayKind::firLowPass, 661},
                                                                   {TSharedArrayKind::firLowPass, 1063}}));

    auto second = std::make_unique<CAudioWrapper>();
    startStereo(*second);
    auto two = entries();
    for (const auto& entry : before) two.erase(entry.first);
    ASSERT_EQ(two.size(), one.size()) << "the second instance made no array of its own";
    for (const auto& [array, kindAndRefs] : one) {
        ASSERT_EQ(two.count(array), 1u);
        EXPECT_EQ(two[array].second, 2 * kindAndRefs.second) << "twice the references of one instance";
    }

    first.reset();
    EXPECT_EQ(entries().size(), before.size() + one.size()) << "the second instance still holds them";
    second.reset();
    EXPECT_EQ(entries().size(), before.size());
    EXPECT_EQ(cache.waitingCount(), 0);
}

TEST_F(PluginInstance, StateRoundTripsAndRefusedStatesChangeNothing) {
    CAudioWrapper core;
    startStereo(core);
    CAudioExtParam* ext = core.getExtParamList()->getEntry(1);
    const std::vector<uint8_t> saved = stateBytes(core);
    const double original = ext->normValue;
    ext->setNormValue(original < 0.5 ? 0.9 : 0.1);
    const double changed = ext->normValue;
    const std::vector<uint8_t> changedState = stateBytes(core);
    EXPECT_NE(changedState, saved);

    ASSERT_EQ(loadState(core, saved), "");
    EXPECT_DOUBLE_EQ(ext->normValue, original);
    EXPECT_EQ(stateBytes(core), saved);
    ASSERT_EQ(loadState(core, changedState), "");
    EXPECT_DOUBLE_EQ(ext->normValue, changed);

    // A whole envelope around a preset whose last entry is damaged: the entries before it were
    // applied, then put back.
    CAudioPreset preset;
    {
        CMemoryReader reader(saved.data(), int32_t(saved.size()));
        CArray<uint8_t> record;
        ASSERT_EQ(errorText(reader.readCompressedData(record, CAudioWrapper::kStateIdPreset)), "");
        CMemoryReader recordReader(record.begin(), record.size());
        ASSERT_EQ(errorText(preset.load(recordReader)), "");
    }
    ASSERT_GT(preset.entries.size(), 1);
    CArray<uint8_t>* last = nullptr;
    for (auto& node : preset.entries) last = node.value;
    last->setCountZeroed(3);
    CWriteSeqBuffer damagedRecord;
    ASSERT_EQ(errorText(preset.save(damagedRecord)), "");
    CArray<uint8_t> damagedBytes;
    damagedRecord.getData(damagedBytes);
    CWriteSeqBuffer damagedOut;
    ASSERT_EQ(errorText(damagedOut.writeCompressedData(damagedBytes, CAudioWrapper::kStateIdPreset)), "");
    CArray<uint8_t> damagedEnvelope;
    damagedOut.getData(damagedEnvelope);

    const std::vector<uint8_t> truncated(saved.begin(), saved.begin() + std::ptrdiff_t(saved.size() / 2));
    CWriteSeqBuffer bankOut;
    {
        CArray<uint8_t> payload;
        for (uint8_t b : saved) payload.add(b);
        ASSERT_EQ(errorText(bankOut.writeCompressedData(payload, CAudioWrapper::kStateIdBank)), "");
    }
    CArray<uint8_t> bankBytes;
    bankOut.getData(bankBytes);
    const std::vector<std::vector<uint8_t>> refused = {
        {},
        truncated,
        std::vector<uint8_t>(bankBytes.begin(), bankBytes.end()),
        std::vector<uint8_t>(damagedEnvelope.begin(), damagedEnvelope.end()),
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "refused state " << i);
        EXPECT_NE(loadState(core, refused[i]), "");
        EXPECT_DOUBLE_EQ(ext->normValue, changed);
        EXPECT_EQ(stateBytes(core), changedState);
    }
}

// The general forms: preset or bank, with or without the 16-byte header.
TEST_F(PluginInstance, PresetAndBankBlocksRoundTripWithAndWithoutHeader) {
    CAudioWrapper core;
    startStereo(core);
    CAudioExtParam* ext = core.getExtParamList()->getEntry(1);
    const double original = ext->normValue;
    for (bool preset : {true, false}) {
        for (bool header : {false, true}) {
            SCOPED_TRACE(std::string(preset ? "preset" : "bank") + (header ? " with header" : ""));
            CArray<uint8_t> block;
            ASSERT_EQ(errorText(core.saveState(block, preset, header)), "");
            if (header) {
                for (int i = 0; i < CAudioWrapper::kStateHeaderBytes; ++i) EXPECT_EQ(block[i], 0);
            }
            ext->setNormValue(original < 0.5 ? 0.9 : 0.1);
            ASSERT_EQ(errorText(core.loadState(block.begin(), block.size(), preset, header)), "");
            EXPECT_DOUBLE_EQ(ext->normValue, original);
            CArray<uint8_t> again;
            ASSERT_EQ(errorText(core.saveState(again, preset, header)), "");
            EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()),
                      std::vector<uint8_t>(block.begin(), block.end()));
            // The other form's id is refused.
            CConsoleCapture quiet;
            EXPECT_NE(errorText(core.loadState(block.begin(), block.size(), !preset, header)), "");
        }
    }
    // A header without a block loads nothing and is no error.
    const uint8_t shortBlock[16] = {};
    EXPECT_EQ(errorText(core.loadState(shortBlock, 16, true, true)), "");
    EXPECT_DOUBLE_EQ(ext->normValue, original);
}

TEST_F(PluginInstance, RoutingFollowsTheHostWhileInItsDefaultShape) {
    CAudioWrapper core;
    ASSERT_EQ(initError(core), "");
    CAudioParam* names = param(core, "plugin.modMain.io-params.in-channel-names");
    CAudioParam* groups = param(core, "plugin.modMain.io-params.group-names");
    CAudioParam* in = param(core, "plugin.modMain.io-params.in-routing");
    CAudioParam* out = param(core, "plugin.modMain.io-params.out-routing");
    CAudioParam* grouping = param(core, "plugin.modMain.io-params.grouping");
    auto texts = [](CAudioParam* p, int32_t n) {
        std::vector<std::string> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(p->getText(0, i).toStdString());
        return v;
    };
    auto numbers = [](CAudioParam* p, int32_t n) {
        std::vector<double> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(p->getValue(0, i));
        return v;
    };
    const std::vector<std::string> defaultNames = texts(names, 2);

    // Nothing before the host's first layout.
    core.setHostChannelLabels({CString("L"), CString("R")}, {});
    core.refreshRouting(nullptr, nullptr);
    EXPECT_EQ(texts(names, 2), defaultNames);

    core.buildRoutingNames(true, nullptr, nullptr);
    EXPECT_EQ(texts(names, 2), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(texts(groups, 8),
              (std::vector<std::string>{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}));
    EXPECT_EQ(numbers(in, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(numbers(out, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(numbers(grouping, 2), (std::vector<double>{0, 0}));

    core.setHostChannelLabels({CString("M")}, {});
    core.buildRoutingNames(true, nullptr, nullptr);
    EXPECT_EQ(texts(names, 1), (std::vector<std::string>{"M"}));
    EXPECT_EQ(groups->getText(0, 0), CString("MONO"));
    EXPECT_EQ(numbers(in, 2), (std::vector<double>{1, 0}));
    EXPECT_EQ(numbers(out, 2), (std::vector<double>{1, 0}));
    EXPECT_EQ(numbers(grouping, 2), (std::vector<double>{0, 0}));

    // Importing the labels that are there already writes nothing and adds no undo step.
    CAudioParamUndo* undo = core.getRegistry()->getUndo();
    ASSERT_NE(undo, nullptr);
    auto undoSteps = [&] {
        CArray<CString*> labels;
        uint32_t position = 0;
        undo->getHistory(labels, position);
        return labels.size();
    };
    const int32_t stepsBefore = undoSteps();
    {
        CWriteCounter writes(core.getCollector(), names);
        core.importChannelLabels();
        EXPECT_EQ(writes.count, 0);
    }
    EXPECT_EQ(undoSteps(), stepsBefore);

    // A layout the user changed is left alone: a renamed group, a swapped routing.
    core.setHostChannelLabels({CString("L"), CString("R")}, {});
    groups->setText(0, 2, CString("Drums"), nullptr, nullptr, TValueCapture{});
    core.buildRoutingNames(true, nullptr, nullptr);
    EXPECT_EQ(texts(names, 1), (std::vector<std::string>{"M"}));
    groups->setText(0, 2, CString("G-3"), nullptr, nullptr, TValueCapture{});
    const double swapped[] = {2, 1};
    CAudioParamUpdate update;
    update.group = 0;
    update.elementCount = 2;
    update.format = in->info->getFormat();
    update.values = swapped;
    in->setValues(update, nullptr, TValueCapture{});
    out->setValues(update, nullptr, TValueCapture{});
    core.refreshRouting(nullptr, nullptr);
    EXPECT_EQ(texts(names, 1), (std::vector<std::string>{"M"}));
    EXPECT_EQ(numbers(in, 2), (std::vector<double>{2, 1}));

    // The import writes the host's labels whatever the routing, as one undo step.
    core.importChannelLabels();
    EXPECT_EQ(texts(names, 2), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(undoSteps(), stepsBefore + 1);
}

// The product's document as a definition that uses mid-side pairs, side-chain assignment and the host
// tempo, none of which the product itself sets: "use-mid-side", "use-sidechain" and "use-host-bpm" on,
// four internal channels and the parameters they need. Loaded in place of the product's document for
// the scope of the object.
class CSmallRoutingDefinition {
public:
    CSmallRoutingDefinition() {
        std::ifstream source(QEL_PRODUCT_DIR "/SharedData.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        replace(text, R"(plugin-intchannel-count="2")", R"(plugin-intchannel-count="4")");
        replace(text, R"(use-mid-side="false")", R"(use-mid-side="true")");
        replace(text, R"(use-sidechain="false")", R"(use-sidechain="true")");
        replace(text, R"(use-host-bpm="false")", R"(use-host-bpm="true")");
        const std::string numbers = R"( element-size="1" is-storable="true" is-single-group="true" )"
                                    R"(converter="shared::audio.paramcvt.enum" min-values="0" )";
        replace(text, R"(<audio:param name="out-routing")",
                "<audio:param name=\"ms-pairs\"" + numbers + "max-values=\"16\" def-values=\"0\"/>\n" +
                    "<audio:param name=\"sidechain\"" + numbers +
                    "max-values=\"16\" def-values=\"0,1,2,3\"/>\n" + "<audio:param name=\"sidechain-mute\"" +
                    numbers + "max-values=\"1\" def-values=\"0\"/>\n" + R"(<audio:param name="out-routing")");
        replace(text, R"(<audio:param name="host-offline")",
                R"(<audio:param name="host-bpm" element-size="1" is-global="true" is-single-group="true" )"
                R"(is-single-element="true" converter="shared::audio.paramcvt.real" min-values="0" )"
                R"(max-values="999" def-values="120"/>)"
                "\n"
                R"(<audio:param name="host-offline")");
        std::ofstream(dir.file("SharedData.xml"), std::ios::binary) << text;
        const auto compiled = vst3test::runProgram(
            {QELDOC_EXE, "compile", dir.file("SharedData.xml"), "-o", dir.file("SharedData.bin")});
        EXPECT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
        load(dir.file("SharedData.bin"));
    }
    ~CSmallRoutingDefinition() { load("SharedData.xml"); }
    std::string error;

private:
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        const size_t at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    void load(const std::string& name) {
        if (CObject* shared = CObject::getSharedObject()) {
            shared->destroy();
            CObject::setSharedObject(nullptr);
        }
        CConsoleCapture quiet;
        const std::string text = errorText(CApplication::initSharedObject(CString(name.c_str())));
        if (error.empty()) error = text;
    }
    test::TempDir dir{"small-routing"};
};

// With a definition that uses them, the routing defaults assign the side-chain (a stereo main bus and a
// stereo side-chain on four channels) and keep the mid-side pairs as they are, and the host's tempo is
// written into "host-bpm" once per change.
TEST_F(PluginInstance, SmallDefinitionRoutesSidechainAndFollowsTheHostTempo) {
    CSmallRoutingDefinition definition;
    ASSERT_EQ(definition.error, "");
    CAudioWrapper core;
    ASSERT_EQ(initError(core), "");
    auto numbers = [](CAudioParam* p, int32_t n) {
        std::vector<double> v;
        for (int32_t i = 0; i < n; ++i) v.push_back(p->getValue(0, i));
        return v;
    };
    CAudioParam* in = param(core, "plugin.modMain.io-params.in-routing");
    CAudioParam* out = param(core, "plugin.modMain.io-params.out-routing");
    CAudioParam* sidechain = param(core, "plugin.modMain.io-params.sidechain");
    CAudioParam* mute = param(core, "plugin.modMain.io-params.sidechain-mute");
    CAudioParam* pairs = param(core, "plugin.modMain.io-params.ms-pairs");
    CAudioParam* names = param(core, "plugin.modMain.io-params.in-channel-names");
    CAudioParam* bpm = param(core, "plugin.modMain.host-bpm");

    core.setHostChannelLabels({CString("L"), CString("R")}, {CString("L"), CString("R")}, true);
    core.buildRoutingNames(true, nullptr, nullptr);
    EXPECT_EQ(names->getText(0, 2), CString("L"));
    EXPECT_EQ(numbers(in, 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(numbers(out, 4), (std::vector<double>{1, 2, 0, 0}));
    EXPECT_EQ(numbers(sidechain, 4), (std::vector<double>{2, 3, 2, 3}));
    EXPECT_EQ(numbers(mute, 4), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(numbers(pairs, 4), (std::vector<double>{0, 0, 0, 0}));

    // A mid-side pair the user set ends the rewrites; cleared, a mono main bus is followed again.
    auto setPairs = [&](double first) {
        const double values[] = {first, 0, 0, 0};
        CAudioParamUpdate update;
        update.group = 0;
        update.elementCount = 4;
        update.format = pairs->info->getFormat();
        update.values = values;
        pairs->setValues(update, nullptr, TValueCapture{});
    };
    setPairs(1);
    core.setHostChannelLabels({CString("M")}, {CString("L"), CString("R")}, true);
    core.refreshRouting(nullptr, nullptr);
    EXPECT_EQ(numbers(in, 4), (std::vector<double>{1, 2, 3, 4}));
    setPairs(0);
    core.refreshRouting(nullptr, nullptr);
    EXPECT_EQ(numbers(in, 4), (std::vector<double>{1, 2, 3, 0}));
    EXPECT_EQ(numbers(out, 4), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(numbers(sidechain, 4), (std::vector<double>{1, 1, 2, 3}));
    EXPECT_EQ(numbers(mute, 4), (std::vector<double>{0, 1, 1, 0}));

    // Side-chain channels without side-chain labels are no default shape: the layout stays.
    core.setHostChannelLabels({CString("L"), CString("R")}, {}, false);
    core.refreshRouting(nullptr, nullptr);
    EXPECT_EQ(numbers(mute, 4), (std::vector<double>{0, 1, 1, 0}));

    // The host tempo, written on change.
    {
        CWriteCounter writes(core.getCollector(), bpm);
        core.setHostTempo(133.5);
        core.setHostTempo(133.5);
        EXPECT_EQ(landedValue(core, bpm, 133.5), 133.5);
        EXPECT_EQ(writes.count, 1);
    }
}

} // namespace
} // namespace qel
