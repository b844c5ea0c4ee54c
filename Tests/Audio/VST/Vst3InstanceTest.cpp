// One instance of the adapter on the product's framework, linked whole as in the bundle, reached from
// the inside: what the core changes on its own side (a program chosen in the registry, the channel
// labels of a negotiated layout) and the host must hear of or sees.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/CConsole.h"
#include "RecordingRunLoop.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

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

// A sample rate the graph cannot run at is refused with one console line naming it and the range; a
// supported one is taken silently.
TEST_F(Vst3Instance, AnUnsupportedSampleRateIsRefusedWithAConsoleLine) {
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

} // namespace
} // namespace qel
