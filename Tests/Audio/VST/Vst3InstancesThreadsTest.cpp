// Two adapter instances in one process, as a host runs two inserts: each processes on its own audio
// thread while the main thread changes parameters, loads states (one of them switches the oversampling,
// so the audio threads rebuild their graphs from the shared definitions) and serves the run loop. Under
// ThreadSanitizer this finds races on what the instances share (the shared document's definitions, the
// process-wide registries) and lock-order inversions between the main and the audio threads.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kSampleRate = 48000.0;
constexpr int32 kBlock = 256;
constexpr int kBlocksPerThread = 120;
constexpr const char* kOversamplingParam = "plugin.modMain.oversampling";

// A component handler whose run loop the main thread serves; the adapter's reports may come from any
// thread, so it only counts them.
class CountingHandler : public vst3test::RunLoopComponentHandler {
public:
    tresult performEdit(ParamID, ParamValue) override {
        ++edits;
        return kResultOk;
    }
    std::atomic<int> edits{0};
};

// One insert: the adapter, its handler and the audio thread's buffers.
struct TInsert {
    CAudioWrapperVST3* effect = nullptr;
    IPtr<CountingHandler> handler;
    std::vector<float> in[2], out[2];
    bool finite = true;
};

// Blocks of noise with a few automation points on every parameter but "Bypass".
void runAudioThread(TInsert& insert, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    vst3host::ParameterChanges changes;
    float* inPointers[2] = {insert.in[0].data(), insert.in[1].data()};
    float* outPointers[2] = {insert.out[0].data(), insert.out[1].data()};
    for (int block = 0; block < kBlocksPerThread; ++block) {
        for (auto& channel : insert.in)
            for (float& s : channel) s = noise(random);
        changes.clear();
        for (ParamID id = 1; id < 12; ++id) {
            changes.add(id, 0, unit(random));
            changes.add(id, kBlock / 2, unit(random));
        }
        vst3test::processStereoBlock(insert.effect, inPointers, outPointers, kBlock, &changes);
        for (auto& channel : insert.out)
            for (float s : channel) insert.finite = insert.finite && std::isfinite(s);
    }
}

class Vst3Instances : public ::testing::Test {
protected:
    void SetUp() override {
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        for (TInsert& insert : inserts) {
            insert.effect = new CAudioWrapperVST3();
            ASSERT_EQ(insert.effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
            insert.handler = IPtr<CountingHandler>(new CountingHandler);
            ASSERT_EQ(insert.effect->setComponentHandler(insert.handler.get()), kResultOk);
            for (int c = 0; c < 2; ++c) {
                insert.in[c].assign(kBlock, 0.0f);
                insert.out[c].assign(kBlock, 0.0f);
            }
        }
    }
    void TearDown() override {
        for (TInsert& insert : inserts) {
            if (!insert.effect) continue;
            insert.effect->setComponentHandler(nullptr);
            insert.effect->terminate();
            insert.effect->release();
        }
    }

    // The instance's state, with the oversampling mode set first when mode >= 0.
    std::vector<uint8> stateOf(TInsert& insert, double oversamplingMode) {
        if (oversamplingMode >= 0) {
            CAudioParam* mode = insert.effect->getCollector()->findParam(CString(kOversamplingParam));
            mode->setValue(0, oversamplingMode, nullptr, nullptr);
        }
        IPtr<MemoryStream> stream(new MemoryStream);
        EXPECT_EQ(insert.effect->getState(stream.get()), kResultOk);
        return stream->data();
    }

    IPtr<vst3host::HostApplication> host;
    TInsert inserts[2];
};

// Each insert processes on its own audio thread while the main thread writes parameters, loads states
// (1X and 2X oversampling in turn) and fires the run loop's timers; the output stays finite.
TEST_F(Vst3Instances, TwoInsertsProcessOnTheirOwnThreadsWhileTheMainThreadEdits) {
    // Both start at 1X: the first switch to 2X then builds the oversampling stages on the audio threads.
    const std::vector<uint8> states[2] = {stateOf(inserts[0], 1.0), stateOf(inserts[1], 2.0)};
    stateOf(inserts[1], 1.0);
    for (TInsert& insert : inserts) {
        ProcessSetup setup{kRealtime, kSample32, kBlock, kSampleRate};
        ASSERT_EQ(insert.effect->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(insert.effect->setActive(true), kResultOk);
        ASSERT_EQ(insert.effect->setProcessing(true), kResultOk);
    }
    std::atomic<int> running{2};
    std::vector<std::thread> audio;
    for (int i = 0; i < 2; ++i)
        audio.emplace_back([&, i] {
            runAudioThread(inserts[i], 17u + uint32_t(i));
            --running;
        });
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; running.load() > 0; ++round) {
        for (TInsert& insert : inserts) {
            for (ParamID id = 1; id < 12; ++id) {
                insert.effect->setParamNormalized(id, unit(random));
                EXPECT_TRUE(std::isfinite(insert.effect->getParamNormalized(id)));
            }
            if (round % 4 == 0) {
                IPtr<MemoryStream> stream(new MemoryStream(states[(round / 4 + 1) % 2]));
                EXPECT_EQ(insert.effect->setState(stream.get()), kResultOk);
            }
            insert.handler->fireTimers();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& t : audio) t.join();
    for (TInsert& insert : inserts) {
        EXPECT_TRUE(insert.finite);
        EXPECT_EQ(insert.effect->setProcessing(false), kResultOk);
        EXPECT_EQ(insert.effect->setActive(false), kResultOk);
    }
}

} // namespace
} // namespace qel
