// Export slots shared by threads: an exporting instance's audio thread, another instance's message
// thread reading its slots, and a thread that changes names and slot numbers; and an owner's audio
// thread that keeps running its blocks while another thread holds its slot's data mutex.
#include "Support/AudioThreadProbe.h"
#include "VizExportSupport.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qel::test {
namespace {

constexpr const char* kMeter = "plugin.modMain.modMeterOut";

void advance(Instance& instance, double seconds) {
    plat::SpinLockGuard guard(instance.env->lock);
    instance.env->playTime += seconds;
}

// One block of the exporting instance with a stand-in meter that reads while switched on.
void meterBlock(Instance& instance, TVizEntry* entry, int i) {
    advance(instance, 0.01);
    instance.block();
    CAudioParam* enable = entry->enableParam.load();
    if (!enable || enable->getValue(0, 0) != 1.0) return;
    auto* m = new CAudioVizDataMeter();
    m->level = i;
    instance.viz->submitVizData(entry, m);
}

TEST_F(VizExportTest, AudioMessageAndNameThreadsShareTheSlots) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    TVizEntry* entry = a.viz->getVizEntry(CString(kMeter));
    const CString name(kMeter);
    a.setSlot(0, 20);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; !done.load(); ++i) meterBlock(a, entry, i);
    });
    std::thread names([&] {
        for (int i = 0; !done.load(); ++i) {
            a.setSlot(0, i % 2 ? 20 : 21);
            a.setText(kParamVizInstanceName, 0, ("A" + std::to_string(i)).c_str());
            a.setText(kParamVizGroupNames, 0, ("G" + std::to_string(i)).c_str());
            std::this_thread::yield();
        }
    });
    // B listens on both slots throughout, and its listening to one of them also comes and goes.
    b.viz->retainClientViz(19, name);
    b.viz->retainClientViz(20, name);
    size_t received = 0;
    for (int round = 0; round < 300 || (received == 0 && round < 100000); ++round) {
        const uint32_t slot = round % 2 ? 19 : 20;
        b.viz->retainClientViz(slot, name);
        for (const PacketItem& item : b.packet()) {
            EXPECT_EQ(item.name, kMeter);
            EXPECT_TRUE(item.slot == 19 || item.slot == 20) << item.slot;
            EXPECT_EQ(item.time, 0.0);
            ++received;
        }
        for (const auto& [index, text] : slotNames(b.viz))
            EXPECT_EQ(text.substr(0, 4), index == 19 ? "20: " : "21: ");
        b.viz->releaseClientViz(slot, name);
        std::this_thread::yield();
    }
    EXPECT_GT(received, 0u);
    b.viz->releaseClientViz(19, name);
    b.viz->releaseClientViz(20, name);
    done = true;
    audio.join();
    names.join();
    b.packet(); // the last releases reach the slots
    a.block();
    EXPECT_EQ(entry->exportListenCount, 0);
    EXPECT_EQ(a.enableValue(kMeter), 0.0);
}

TEST_F(VizExportTest, HeldDataMutexNeverStopsTheOwnersBlocks) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    TVizEntry* entry = a.viz->getVizEntry(CString(kMeter));
    CAudioVizSlotManager* manager = CAudioVizSlotManager::get();
    CAudioVizSlot* held = manager->slotAt(21);
    a.setSlot(0, 22);
    b.viz->retainClientViz(21, CString(kMeter));
    a.viz->retainListener(entry); // A's own interface listens too
    for (int i = 0; i < 3; ++i) meterBlock(a, entry, i);
    a.packet();
    ASSERT_EQ(a.viz->exportSlot[0], held);
    ASSERT_EQ(a.enableValue(kMeter), 1.0);

    std::atomic<int> phase{0};
    std::atomic<bool> timedOut{false};
    std::thread holder([&] {
        held->dataMutex.lock();
        phase = 1;
        // A guard against a hang if the owner did wait: let go after a long while and say so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (phase.load() != 2)
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                break;
            } else {
                std::this_thread::yield();
            }
        held->dataMutex.unlock();
    });
    while (phase.load() != 1) std::this_thread::yield();
    a.setSlot(0, 23); // the move has to wait for the slot
    const bool probing = audioThreadProbeAvailable();
    ProbeCounts counts;
    {
        AudioThreadProbe probe;
        for (int i = 0; i < 50; ++i) meterBlock(a, entry, i);
        counts = probe.stop();
    }
    const bool stillHeld = a.viz->exportSlot[0] == held;
    phase = 2;
    holder.join();
    EXPECT_FALSE(timedOut.load());
    EXPECT_TRUE(stillHeld);
    if (probing) {
        EXPECT_EQ(counts.blockingLocks, 0u);
    }

    // Readings that could not be published while the slot was busy still reach A's own interface.
    EXPECT_EQ(a.packet().size(), 50u);

    a.block(); // the slot is free again: the move happens now
    EXPECT_EQ(a.viz->exportSlot[0], manager->slotAt(22));
    EXPECT_EQ(held->owner, CAudioVizSlot::kFree);
    EXPECT_EQ(entry->exportListenCount, 0); // B listens on the old slot only
    a.viz->releaseListener(entry);
    a.block();
    EXPECT_EQ(a.enableValue(kMeter), 0.0);
    b.viz->releaseClientViz(21, CString(kMeter));
}

} // namespace
} // namespace qel::test
