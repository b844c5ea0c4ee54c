// One instance of the adapter on the product's framework, linked whole as in the bundle, reached from
// the inside: what the core changes on its own side (a program chosen in the registry, the channel
// labels of a negotiated layout) and the host must hear of or sees.
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CConsole.h"
#include "Core/CUserMessages.h"
#include "RecordingRunLoop.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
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
        log.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue v) override {
        log.push_back("perform " + std::to_string(id));
        values.push_back(v);
        editThreads.push_back(std::this_thread::get_id());
        return kResultOk;
    }
    tresult endEdit(ParamID id) override {
        log.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }
    tresult notifyUnitSelection(UnitID) override { return kResultOk; }
    tresult notifyProgramListChange(ProgramListID list, int32 program) override {
        log.push_back("list " + std::to_string(list) + " " + std::to_string(program));
        return kResultOk;
    }
    bool offerRunLoop = true;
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
        std::vector<float> buffers[4];
        for (auto& b : buffers) b.assign(64, 0.0f);
        float* in[2] = {buffers[0].data(), buffers[1].data()};
        float* out[2] = {buffers[2].data(), buffers[3].data()};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        ProcessData data{};
        data.numSamples = 64;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = changes;
        ASSERT_EQ(effect->process(&data), kResultOk);
        effect->setProcessing(false);
        effect->setActive(false);
    }

    CAudioWrapperVST3* effect = nullptr;
    IPtr<vst3host::HostApplication> host;
    IPtr<GestureHandler> handler;
};

// A program chosen in the registry (the editor's program list): "Program" follows as one edit gesture
// and the host re-reads the whole list.
TEST_F(Vst3Instance, AProgramChosenInTheRegistryReachesTheHost) {
    CAudioParamRegistry* registry = effect->getRegistry();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(registry->getProgramCount(), 10);
    int editor = 0; // the changer's address, as the editor's channel passes its own
    registry->setCurrentProgram(3, &editor);
    EXPECT_NEAR(effect->getParamNormalized(kHostProgramParamId), 3.0 / 9.0, 1e-12);
    const std::vector<std::string> gesture = {"begin 999", "perform 999", "end 999", "list 999 -1"};
    ASSERT_GE(handler->log.size(), gesture.size());
    EXPECT_EQ(std::vector<std::string>(handler->log.end() - 4, handler->log.end()), gesture);
    ASSERT_FALSE(handler->values.empty());
    EXPECT_NEAR(handler->values.back(), 3.0 / 9.0, 1e-12);
}

// A parameter change the core delivers on another thread (the one that closes the last update bracket,
// e.g. the impulse loader writing a status text) reaches the host from its run loop on the main thread,
// once; on the main thread it goes out at once.
TEST_F(Vst3Instance, ParameterChangesOffTheMainThreadReachTheHostFromItsRunLoop) {
    ASSERT_EQ(handler->timers.size(), 1u);
    handler->log.clear();
    std::thread([&] { effect->hostValueUpdate(1, 0.25); }).join();
    EXPECT_TRUE(handler->log.empty());
    EXPECT_EQ(effect->getParamNormalized(1), 0.25);
    handler->fireTimers();
    handler->fireTimers();
    EXPECT_EQ(handler->log, std::vector<std::string>{"perform 1"});
    EXPECT_EQ(handler->values.back(), 0.25);
    effect->hostValueUpdate(2, 0.5);
    EXPECT_EQ(handler->log.back(), "perform 2");
}

// A program the host chooses while another thread holds an update bracket of the core open (the impulse
// loader writing its status text): the core delivers the program's values only when that bracket
// closes, on that thread. The host still reads the program's values right after its call and hears of
// each moved one at once, on the main thread.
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
    for (const std::string& edit : moved)
        EXPECT_EQ(std::count(handler->log.begin(), handler->log.end(), edit), 1) << edit;
    // The late delivery from the other thread tells the host nothing else than the same values.
    std::thread([&] { collector->endUpdate(CAudioParamCollector::updateWrite); }).join();
    handler->fireTimers();
    EXPECT_EQ(collector->openBrackets(), 0);
    for (int32_t i = 0; i < list->getCount(); ++i)
        EXPECT_EQ(effect->getParamNormalized(ParamID(i)), program[size_t(i)]) << "parameter " << i;
}

// A host without a run loop: a change the core delivers on another thread waits for the host's next call
// on the main thread and is sent from there, once (never from the foreign thread).
TEST_F(Vst3Instance, WithoutARunLoopChangesOffTheMainThreadWaitForTheNextMainThreadCall) {
    IPtr<GestureHandler> noLoop(new GestureHandler);
    noLoop->offerRunLoop = false;
    ASSERT_EQ(effect->setComponentHandler(noLoop.get()), kResultOk);
    struct TCall {
        const char* name;
        std::function<void()> call;
    };
    const TCall calls[] = {
        {"getParamNormalized", [&] { effect->getParamNormalized(2); }},
        {"setParamNormalized", [&] { effect->setParamNormalized(2, 0.75); }},
        {"getState",
         [&] {
             IPtr<MemoryStream> stream(new MemoryStream);
             effect->getState(stream.get());
         }},
        {"getLatencySamples", [&] { effect->getLatencySamples(); }},
    };
    double value = 0.125;
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.name);
        noLoop->log.clear();
        noLoop->editThreads.clear();
        value += 0.0625;
        std::thread([&] { effect->hostValueUpdate(1, value); }).join();
        EXPECT_TRUE(noLoop->log.empty());
        c.call();
        c.call();
        EXPECT_EQ(noLoop->log, std::vector<std::string>{"perform 1"});
        ASSERT_FALSE(noLoop->values.empty());
        EXPECT_EQ(noLoop->values.back(), value);
        EXPECT_EQ(noLoop->editThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
    effect->setComponentHandler(nullptr);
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

} // namespace
} // namespace qel
