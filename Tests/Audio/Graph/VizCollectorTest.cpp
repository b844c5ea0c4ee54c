// The visualisation collector: batched listening, the switch parameter, the bounded queue, packets.
#include "Core/CMemoryReader.h"
#include "Support/AudioThreadProbe.h"
#include "VizCollectorSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

std::vector<uint8_t> packetOf(CAudioVizCollector* viz, double rate = 30.0) {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(viz->writeVizData(out, rate)), "");
    std::vector<uint8_t> v(size_t(out.getSize()));
    out.copyTo(v.data());
    return v;
}

TEST_F(VizCollectorTest, ListeningSwitchesTheEnableParameter) {
    TVizEntry* e = viz->getVizEntry(CString("plugin.modMain.modMeterOut"));
    EXPECT_EQ(viz->getVizEntry(CString("plugin.modMain.modMeterOut")), e);
    const char* name = "plugin.modMain.modMeterOut";

    // A retain and a release before the block: net 0, nothing written.
    viz->retainListener(e);
    viz->releaseListener(e);
    block();
    EXPECT_EQ(e->listenCount, 0);
    EXPECT_EQ(enableValue(name), 0.0);

    viz->retainListener(e);
    viz->retainListener(e);
    block();
    EXPECT_EQ(enableValue(name), 1.0);
    viz->submitVizData(e, meter(0.5));
    viz->releaseListener(e);
    block();
    EXPECT_EQ(e->listenCount, 1);
    EXPECT_EQ(enableValue(name), 1.0);
    EXPECT_EQ(e->queueCount, 1);
    viz->releaseListener(e);
    block();
    EXPECT_EQ(enableValue(name), 0.0);
    EXPECT_EQ(e->queueCount, 0); // dropped with the last listener

    // More releases than retains: the count stays at 0; without a listener nothing is queued.
    viz->releaseListener(e);
    block();
    EXPECT_EQ(e->listenCount, 0);
    viz->submitVizData(e, meter(0.5));
    EXPECT_EQ(e->queueCount, 0);
}

TEST_F(VizCollectorTest, BusyEnableParameterIsWrittenAtTheNextBlock) {
    TVizEntry* e = viz->getVizEntry(CString("plugin.m"));
    CAudioParam* p = params->findParam(CString("plugin.m-enable"));
    std::atomic<int> phase{0};
    std::thread holder([&] {
        CAudioParamLock lock(p);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
    });
    while (phase.load() != 1) std::this_thread::yield();
    viz->retainListener(e);
    block();
    EXPECT_EQ(e->listenCount, 1);
    EXPECT_EQ(p->getValue(0, 0), 0.0); // busy: kept
    phase = 2;
    holder.join();
    block();
    EXPECT_EQ(p->getValue(0, 0), 1.0);
}

TEST_F(VizCollectorTest, PacketHoldsTheNewest1024InOrder) {
    env->blockEndTime = 2.5;
    EXPECT_EQ(packetOf(viz).size(), 12u); // nothing queued: time stamp and end mark
    TVizEntry* e = viz->getVizEntry(CString("m"));
    viz->retainListener(e);
    block();
    for (int i = 0; i < 1030; ++i) viz->submitVizData(e, meter(i));
    const std::vector<uint8_t> b = packetOf(viz, 25.0);
    EXPECT_EQ(env->requestedVizRate, 25.0);
    CMemoryReader in(b.data(), int32_t(b.size()));
    double stamp = 0;
    uint32_t count = 0;
    CString name;
    ASSERT_EQ(errorText(in.readDouble(&stamp)), "");
    EXPECT_EQ(stamp, 2.5);
    ASSERT_EQ(errorText(in.readUInt32(&count)), "");
    ASSERT_EQ(count, 1024u);
    ASSERT_EQ(errorText(in.readString(name)), "");
    EXPECT_EQ(name.toStdString(), "m");
    for (uint32_t i = 0; i < count; ++i) {
        CAudioVizData* item = nullptr;
        ASSERT_EQ(errorText(CAudioVizData::createFromStream(in, item)), "");
        auto* m = dynamic_cast<CAudioVizDataMeter*>(item);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->level, double(i + 6));
        EXPECT_EQ(m->slot, CAudioVizData::kOwnSlot);
        delete item;
    }
    ASSERT_EQ(errorText(in.readUInt32(&count)), "");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(packetOf(viz).size(), 12u); // taken
}

// An output stream that fails after a number of bytes.
class CFailingStream : public COutputStream {
public:
    explicit CFailingStream(int32_t room) : room(room) {}
    CError* write(const void* source, int32_t count) override {
        if (count > room) return QEL_RAISE("@qelstr_Test_write_Full Stream full.");
        room -= count;
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(source),
                     static_cast<const uint8_t*>(source) + count);
        return nullptr;
    }
    int32_t room;
    std::vector<uint8_t> bytes;
};

TEST_F(VizCollectorTest, FailedPacketLeavesAnEmptyPacketAndFreesTheQueue) {
    TVizEntry* e = viz->getVizEntry(CString("m"));
    viz->retainListener(e);
    block();
    viz->submitVizData(e, meter(1));
    CFailingStream full(12 + 4); // room for the empty packet only
    EXPECT_NE(errorText(viz->writeVizData(full, 30.0)), "");
    EXPECT_EQ(full.bytes.size(), 12u);
    EXPECT_EQ(e->queueCount, 0);
}

// The audio thread fills a meter payload per frame and the user interface's thread takes them: a queue's
// worth made while the user interface takes nothing, and another after it took them, come from the
// collector's spare payloads without the system heap, however the pool stood, each as newly made; every
// payload taken comes back to the spare ones, so no take finds them empty.
TEST_F(VizCollectorTest, MeterPayloadsTheUserInterfaceHasNotTakenNeedNoHeap) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    TVizEntry* e = viz->getVizEntry(CString("m"));
    viz->retainListener(e);
    block();
    constexpr int kRounds = 2;
    std::atomic<int> phase{0};
    ProbeCounts counts[kRounds];
    bool asMade = true;
    auto produce = [&](int n) {
        for (int i = 0; i < n; ++i) {
            CAudioVizDataMeter* payload = viz->takeMeterPayload();
            asMade = asMade && payload->level == 0.0 && payload->time == 0.0 && payload->refCount == 1 &&
                     payload->slot == CAudioVizData::kOwnSlot && !payload->next;
            payload->level = 0.5;
            payload->time = double(i);
            viz->submitVizData(e, payload);
        }
    };
    // The audio thread: one payload first, then each round probed whole, taken by this thread after it.
    std::thread audio([&] {
        produce(1);
        for (int r = 0; r < kRounds; ++r) {
            phase = 2 * r + 1;
            while (phase.load() != 2 * r + 2) std::this_thread::yield();
            AudioThreadProbe probe;
            produce(TVizEntry::kQueueLength);
            counts[r] = probe.stop();
        }
        phase = 2 * kRounds + 1;
    });
    for (int r = 0; r <= kRounds; ++r) {
        while (phase.load() != 2 * r + 1) std::this_thread::yield();
        EXPECT_EQ(e->queueCount, r == 0 ? 1 : TVizEntry::kQueueLength);
        packetOf(viz);
        phase = 2 * r + 2;
    }
    audio.join();
    EXPECT_TRUE(asMade);
    EXPECT_EQ(viz->spareMeterMisses(), 0u);
    EXPECT_EQ(viz->spareMeterCount(), TVizEntry::kQueueLength);
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r + 1));
        EXPECT_EQ(counts[r].allocations, 0u);
        EXPECT_EQ(counts[r].blockingLocks, 0u);
    }
}

TEST_F(VizCollectorTest, SubmittingAndBlocksTouchNoHeapAndNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    TVizEntry* e = viz->getVizEntry(CString("m"));
    viz->retainListener(e);
    block();
    std::vector<CAudioVizDataMeter*> made;
    for (int i = 0; i < 2000; ++i) made.push_back(meter(i));             // payloads come from the producer
    for (int i = 0; i < 10; ++i) viz->submitVizData(e, made[size_t(i)]); // warm up
    AudioThreadProbe probe;
    for (size_t i = 10; i < made.size(); ++i) viz->submitVizData(e, made[i]); // the queue overflows
    viz->processBlock(nullptr, false);
    auto* m = new CAudioVizDataMeter(); // a payload from the framework pool
    viz->submitVizData(e, m);
    const ProbeCounts c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
}

TEST_F(VizCollectorTest, InitNamesWhatIsMissing) {
    CObject* child = nullptr;
    ASSERT_EQ(errorText(plugin->addChild(&child, CString(kTagVizCollector), CString("viz2"), true)), "");
    ASSERT_EQ(errorText(child->setAttribute(CString("env"), CString("^audio-env"), false)), "");
    const std::string text = errorText(child->init());
    EXPECT_NE(text.find("param-collector"), std::string::npos) << text;
}

} // namespace
} // namespace qel::test
