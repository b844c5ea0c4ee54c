// The collector's export side: slots chosen by parameter, display names, two instances on one slot,
// remote listening end to end, input checks and the audio thread's steady blocks. Each test uses its
// own slot numbers, so the interest a test leaves in a slot meets no other test.
#include "Support/AudioThreadProbe.h"
#include "VizCollectorSupport.h"
#include "VizExportSupport.h"

namespace qel::test {
namespace {

constexpr const char* kMeterName = "plugin.modMain.modMeterOut";

// A stand-in for a meter module: submits one reading per block while its switch is on.
struct Producer {
    Instance& instance;
    std::string name;
    TVizEntry* entry;
    Producer(Instance& i, const char* n) : instance(i), name(n), entry(i.viz->getVizEntry(CString(n))) {}
    bool on() { return instance.enableValue(name.c_str()) == 1.0; }
    void run(double level, uint32_t group = 0) {
        auto* m = new CAudioVizDataMeter();
        m->level = level;
        m->group = group;
        m->time = instance.env->playTime;
        instance.viz->submitVizData(entry, m);
    }
};

TEST_F(VizExportTest, TheParameterChoosesOneSlotPerGroup) {
    Instance& a = makeInstance();
    struct Case {
        double number;
        uint32_t index;
    };
    for (const Case& c : {Case{1, 0}, Case{48, 47}, Case{49, CAudioVizCollector::kNoSlot}, Case{2.5, 2},
                          Case{-2, CAudioVizCollector::kNoSlot}, Case{0, CAudioVizCollector::kNoSlot}}) {
        SCOPED_TRACE(testing::Message() << "parameter value " << c.number);
        a.setSlot(1, c.number);
        a.block();
        EXPECT_EQ(a.viz->exportSlotIndex[1], c.index);
        const bool held = c.index != CAudioVizCollector::kNoSlot;
        EXPECT_EQ(a.viz->exportSlot[1], held ? CAudioVizSlotManager::get()->slotAt(c.index) : nullptr);
        EXPECT_EQ(a.viz->acquiredSlotCount, held ? 1 : 0);
    }
    EXPECT_TRUE(slotNames(a.viz).empty());
}

TEST_F(VizExportTest, DisplayNameJoinsSlotInstanceGroupAndOptions) {
    Instance& a = makeInstance();
    struct Case {
        const char* instanceName;
        const char* trackName;
        const char* groupName;
        double opt1;
        const char* expected;
    };
    a.setSlot(0, 3);
    a.setNumber(kOpt2Param, 0, 2);
    for (const Case& c : {Case{"Drums", "", "1", 0, "3: Drums (1)`opt1=0`opt2=2"},
                          Case{"", "Bass`Amp", "1", 0, "3: Bass'Amp (1)`opt1=0`opt2=2"},
                          Case{"Dr`ums", "Bass`Amp", "G`1", -4, "3: Dr`ums (G`1)`opt1=-4`opt2=2"}}) {
        SCOPED_TRACE(c.expected);
        a.setText(kParamVizInstanceName, 0, c.instanceName);
        a.setText(kParamVizHostTrackName, 0, c.trackName);
        a.setText(kParamVizGroupNames, 0, c.groupName);
        a.setNumber(kOpt1Param, 0, c.opt1);
        const auto names = slotNames(a.viz);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].first, 2u);
        EXPECT_EQ(names[0].second, c.expected);
    }
    // Two groups on one slot: the later group's name is offered.
    a.setText(kParamVizGroupNames, 1, "Second");
    a.setSlot(1, 3);
    const auto names = slotNames(a.viz);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].second, "3: Dr`ums (Second)`opt1=0`opt2=0");
}

TEST_F(VizExportTest, SecondInstanceTakesTheSlotWhenTheFirstGivesItUp) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    a.setText(kParamVizInstanceName, 0, "A");
    b.setText(kParamVizInstanceName, 0, "B");
    a.setSlot(0, 4);
    b.setSlot(0, 4);
    a.block();
    b.block();
    CAudioVizSlot* slot = CAudioVizSlotManager::get()->slotAt(3);
    EXPECT_EQ(a.viz->exportSlot[0], slot);
    EXPECT_EQ(b.viz->exportSlot[0], nullptr);
    EXPECT_EQ(b.viz->exportSlotIndex[0], 3u); // still wanted
    EXPECT_EQ(b.viz->slotRetryPending, 1);
    ASSERT_EQ(slotNames(b.viz).size(), 1u);
    EXPECT_EQ(slotNames(b.viz)[0].second, "4: A ()`opt1=0`opt2=0"); // the earlier offer is shown
    b.block();                                                      // nothing moved: no retry
    EXPECT_EQ(b.viz->exportSlot[0], nullptr);

    a.setSlot(0, 5);
    a.block();
    EXPECT_EQ(a.viz->exportSlot[0], CAudioVizSlotManager::get()->slotAt(4));
    b.block();
    EXPECT_EQ(b.viz->exportSlot[0], slot);
    EXPECT_EQ(b.viz->slotRetryPending, 0);
    const auto names = slotNames(a.viz);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].second, "4: B ()`opt1=0`opt2=0");
    EXPECT_EQ(names[1].second, "5: A ()`opt1=0`opt2=0");

    // A gone: its names go with it, also those of slots it only waited for.
    b.setSlot(0, 5);
    destroyInstance(a);
    b.block();
    EXPECT_EQ(b.viz->exportSlot[0], CAudioVizSlotManager::get()->slotAt(4));
    ASSERT_EQ(slotNames(b.viz).size(), 1u);
    EXPECT_EQ(slotNames(b.viz)[0].second, "5: B ()`opt1=0`opt2=0");
}

// A user interface of B listens to A's meter on slot 6: A's switch goes on by that alone, the
// readings reach B's packets with the slot index and time 0.0, A's own packets keep their own copies,
// and the last remote listening drops what is left in the slot at once.
TEST_F(VizExportTest, TwoInstancesEndToEnd) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    Producer meterOut(a, kMeterName);
    const CString name(kMeterName);
    CAudioVizSlot* slot = CAudioVizSlotManager::get()->slotAt(5);
    a.setSlot(0, 6);
    a.block();
    EXPECT_FALSE(meterOut.on());

    b.viz->retainClientViz(5, name);
    a.block();
    EXPECT_TRUE(meterOut.on());
    EXPECT_EQ(meterOut.entry->listenCount, 1);
    EXPECT_EQ(meterOut.entry->elementListenCount[0], 1);
    a.env->playTime = 7.0;
    meterOut.run(0.25);
    auto items = b.packet();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, kMeterName);
    EXPECT_EQ(items[0].slot, 5u);
    EXPECT_EQ(items[0].time, 0.0);
    EXPECT_EQ(items[0].level, 0.25);
    EXPECT_TRUE(a.packet().empty()); // no own listener: nothing queued
    EXPECT_TRUE(b.packet().empty()); // taken

    a.viz->retainListener(meterOut.entry);
    a.block();
    a.env->playTime = 8.0;
    meterOut.run(0.5);
    items = a.packet();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].slot, CAudioVizData::kOwnSlot);
    EXPECT_EQ(items[0].time, 8.0);
    items = b.packet();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].slot, 5u);
    EXPECT_EQ(items[0].time, 0.0);
    EXPECT_EQ(items[0].level, 0.5);

    b.viz->releaseClientViz(5, name);
    meterOut.run(0.75); // A has not seen the release yet
    EXPECT_EQ(slot->recordCount(name), 1);
    EXPECT_TRUE(b.packet().empty()); // unsubscribed
    a.block();
    EXPECT_EQ(slot->recordCount(name), 0);
    EXPECT_EQ(meterOut.entry->exportListenCount, 0);
    EXPECT_TRUE(meterOut.on()); // A's own listener remains
    a.viz->releaseListener(meterOut.entry);
    a.block();
    EXPECT_FALSE(meterOut.on());
}

// Counts notifications of id 0 (the export slot names changed).
class CNameChangeCounter : public CUpdateListener {
public:
    ~CNameChangeCounter() override { detach(); }
    void onUpdate(const void*) override { ++count; }
    int count = 0;
};

TEST_F(VizExportTest, PacketAfterANameChangeNotifiesOnce) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    CNameChangeCounter counter;
    counter.setNotifier(b.viz, 0);
    b.packet();
    const int before = counter.count;
    a.setSlot(0, 7);
    b.packet();
    EXPECT_EQ(counter.count, before + 1);
    b.packet();
    EXPECT_EQ(counter.count, before + 1);
}

TEST_F(VizExportTest, OutsideInputIsIgnored) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    Producer meterOut(a, kMeterName);
    const CString name(kMeterName);
    CAudioVizSlot* slot = CAudioVizSlotManager::get()->slotAt(7);
    a.setSlot(0, 8);
    b.viz->retainClientViz(48, name); // no such slot
    b.viz->retainClientViz(CAudioVizSlotManager::kNoSlot, name);
    b.viz->retainClientViz(7, name);
    a.block();
    EXPECT_EQ(meterOut.entry->exportListenCount, 1);
    meterOut.run(1.0, 9); // a group beyond the eight is never exported
    EXPECT_EQ(slot->recordCount(name), 0);
    meterOut.run(1.0, 0);
    EXPECT_EQ(slot->recordCount(name), 1);
    EXPECT_EQ(b.packet().size(), 1u);
    b.viz->releaseClientViz(7, name);
}

TEST_F(VizExportTest, DeactivationDropsWhatWasPublished) {
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    Producer meterOut(a, kMeterName);
    const CString name(kMeterName);
    a.setSlot(0, 11);
    b.viz->retainClientViz(10, name);
    a.block();
    meterOut.run(1.0);
    meterOut.run(2.0);
    EXPECT_EQ(CAudioVizSlotManager::get()->slotAt(10)->recordCount(name), 2);
    a.viz->clearPending();
    EXPECT_EQ(CAudioVizSlotManager::get()->slotAt(10)->recordCount(name), 0);
    EXPECT_TRUE(b.packet().empty());
    b.viz->releaseClientViz(10, name);
}

TEST_F(VizCollectorTest, WithoutExportSlotParameterNothingIsShared) {
    EXPECT_EQ(viz->slotManager, nullptr);
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(viz->writeExportSlotNames(out)), "");
    EXPECT_EQ(out.getSize(), 4);           // uint32_t 0
    viz->retainClientViz(8, CString("q")); // only recorded
    EXPECT_EQ(CAudioVizSlotManager::get()->slotAt(8)->pendingInterestOf(CString("q")), 0);
    CWriteSeqBuffer packet;
    ASSERT_EQ(errorText(viz->writeVizData(packet, 30.0)), "");
    EXPECT_EQ(packet.getSize(), 12);
    viz->releaseClientViz(8, CString("q"));
}

TEST_F(VizExportTest, SteadyExportingBlocksTouchNoHeapAndNoBlockingLock) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    Instance& a = makeInstance();
    Instance& b = makeInstance();
    Producer meterOut(a, kMeterName);
    a.setSlot(0, 10);
    b.viz->retainClientViz(9, CString(kMeterName));
    a.viz->retainListener(meterOut.entry); // own and remote: a copy per reading
    a.block();
    std::vector<CAudioVizDataMeter*> made;
    for (int i = 0; i < 400; ++i) made.push_back(meter(i));
    auto step = [&](int i) {
        a.env->playTime += 0.01;
        a.block();
        a.viz->submitVizData(meterOut.entry, made[size_t(i)]);
    };
    for (int i = 0; i < 200; ++i) step(i); // records reach their 0.75 s and are purged from here on
    AudioThreadProbe probe;
    for (int i = 200; i < 400; ++i) step(i);
    const ProbeCounts c = probe.stop();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.blockingLocks, 0u);
    EXPECT_GT(CAudioVizSlotManager::get()->slotAt(9)->recordCount(CString(kMeterName)), 0);
    b.viz->releaseClientViz(9, CString(kMeterName));
}

} // namespace
} // namespace qel::test
