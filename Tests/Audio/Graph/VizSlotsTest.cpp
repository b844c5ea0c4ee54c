// The process-wide export slots: ownership, records and their readers, purging, interest and display
// names. Every test leaves the slots it used free, without records, interest or names.
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

// Drives the slot manager and its slots directly, without collectors or a document. Serials from
// newInstanceSerial stand for the instances, both as owners and as readers. A record's path is
// acquireSlot, publish, then read or purge, with dropReference for each payload a reader took, and
// releaseSlot at the end. The manager is one object for the whole process, so state left behind
// would reach other tests; the name test even begins by expecting no names in any slot.
CAudioVizSlotManager& manager() {
    return *CAudioVizSlotManager::get();
}

// The new object carries one reference. A successful publish takes it over; after a failed one the
// caller still holds it. The level serves to tell records apart.
CAudioVizDataMeter* meter(double level) {
    auto* m = new CAudioVizDataMeter();
    m->level = level;
    return m;
}

// The body starts with a uint32_t count, so without names it is four zero bytes.
std::vector<uint8_t> namesBody() {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(manager().writeSlotNames(out)), "");
    std::vector<uint8_t> bytes(size_t(out.getSize()));
    out.copyTo(bytes.data());
    return bytes;
}

TEST(VizSlotsTest, SerialsCountUpAndAreNeverReused) {
    const uint32_t first = manager().newInstanceSerial();
    // The exact steps hold because nothing else in the process draws a serial in between.
    EXPECT_GE(first, 1u);
    EXPECT_EQ(manager().newInstanceSerial(), first + 1);
    EXPECT_EQ(manager().newInstanceSerial(), first + 2);
}

TEST(VizSlotsTest, OneOwnerAtATimeAndOnlyItReleases) {
    CAudioVizSlotManager& m = manager();
    const uint32_t a = m.newInstanceSerial(), b = m.newInstanceSerial();
    CAudioVizSlot* slot = m.acquireSlot(10, a);
    ASSERT_EQ(slot, m.slotAt(10));
    EXPECT_EQ(m.acquireSlot(10, b), nullptr);
    // Nobody reads this record, so only a release can make it disappear below.
    ASSERT_TRUE(slot->publish(CString("x"), meter(1), 1, 0.0));

    const uint32_t counter = m.changeCounter.load();
    // The result is true although nothing was released: false is kept for a busy slot, as the last
    // test shows.
    EXPECT_TRUE(m.releaseSlot(10, b, true)); // not the owner: nothing changes
    EXPECT_EQ(slot->owner, a);
    EXPECT_EQ(slot->recordCount(CString("x")), 1);
    EXPECT_EQ(m.changeCounter.load(), counter);

    // The owner's release also drops the unread record and moves the counter.
    EXPECT_TRUE(m.releaseSlot(10, a, true));
    EXPECT_EQ(slot->owner, CAudioVizSlot::kFree);
    EXPECT_EQ(slot->recordCount(CString("x")), 0);
    EXPECT_NE(m.changeCounter.load(), counter); // waiting instances retry
    EXPECT_EQ(m.acquireSlot(10, b), slot);
    EXPECT_TRUE(m.releaseSlot(10, b, true));

    // Indices beyond the 48 slots name no slot.
    EXPECT_EQ(m.slotAt(48), nullptr);
    EXPECT_EQ(m.acquireSlot(48, a), nullptr);
    EXPECT_EQ(m.acquireSlot(CAudioVizSlotManager::kNoSlot, a), nullptr);
    EXPECT_TRUE(m.releaseSlot(48, a, true));
    // Nothing is checked afterwards; the call only has to return for an index without a slot.
    m.retainSlotViz(48, CString("x"));
}

TEST(VizSlotsTest, RecordsAreTakenOnceByEachReaderAndGoAtTheirNeededCount) {
    CAudioVizSlotManager& m = manager();
    const uint32_t owner = m.newInstanceSerial(), x = m.newInstanceSerial(), y = m.newInstanceSerial();
    CAudioVizSlot* slot = m.acquireSlot(11, owner);
    ASSERT_NE(slot, nullptr);
    const CString name("n");
    struct Case {
        uint32_t needed;
        int xReads;        // walks by reader x
        size_t xTaken;     // payloads x got in all
        int recordsAfterX; // records left after x
        size_t yTaken;     // what y then gets
    };
    // With one reader needed, x's walk completes the count and the record goes, so y gets nothing.
    // With two needed, x walks twice but takes the payload once, and the record waits for y.
    for (const Case& c : {Case{1, 1, 1, 0, 0}, Case{2, 2, 1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "readers needed " << c.needed);
        CAudioVizDataMeter* payload = meter(c.needed);
        ASSERT_TRUE(slot->publish(name, payload, c.needed, 1.0));
        CArray<CAudioVizData*> taken;
        for (int i = 0; i < c.xReads; ++i) slot->read(name, x, taken);
        ASSERT_EQ(size_t(taken.size()), c.xTaken);
        EXPECT_EQ(taken[0], payload);
        EXPECT_EQ(slot->recordCount(name), c.recordsAfterX);
        // With one reader needed this is 1 + 0 = 1; with two it is 1 + 1 = 2, since the record
        // still waits for y.
        EXPECT_EQ(payload->refCount, uint32_t(1 + c.recordsAfterX)); // x's reference and the record's
        CArray<CAudioVizData*> other;
        slot->read(name, y, other);
        EXPECT_EQ(size_t(other.size()), c.yTaken);
        EXPECT_EQ(slot->recordCount(name), 0);
        // Each payload taken is a reference the reader must give back. This comes after the
        // checks, because the last drop may end the payload.
        for (CAudioVizData* p : other) slot->dropReference(p);
        for (CAudioVizData* p : taken) slot->dropReference(p);
    }

    // A reader walks from the newest back to what it took before.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(slot->publish(name, meter(i), 2, 1.0));
    CArray<CAudioVizData*> taken;
    slot->read(name, x, taken);
    ASSERT_EQ(taken.size(), 3);
    // Levels 0, 1 and 2 were published in that order and come out as 2, 1, 0.
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(taken[0])->level, 2.0);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(taken[2])->level, 0.0);
    ASSERT_TRUE(slot->publish(name, meter(3), 2, 1.0));
    // read appends to the array, so the size goes from 3 to 4. The walk meets level 3 first and
    // ends at level 2, which x already has.
    slot->read(name, x, taken);
    ASSERT_EQ(taken.size(), 4); // only the new one
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(taken[3])->level, 3.0);
    for (CAudioVizData* p : taken) slot->dropReference(p);
    // All four records still lack a second reader; the release drops them.
    EXPECT_TRUE(m.releaseSlot(11, owner, true));
}

TEST(VizSlotsTest, PurgeDropsRecordsOlderThanThreeQuartersOfASecond) {
    CAudioVizSlotManager& m = manager();
    const uint32_t owner = m.newInstanceSerial();
    CAudioVizSlot* slot = m.acquireSlot(12, owner);
    ASSERT_NE(slot, nullptr);
    // Five readers are needed and none reads, so only age can remove the record.
    ASSERT_TRUE(slot->publish(CString("n"), meter(0), 5, 10.0));
    // The ages are 0.74 and 0.76 seconds, one on each side of the 0.75 limit and clear of rounding
    // at the limit itself.
    ASSERT_TRUE(slot->purge(10.74));
    EXPECT_EQ(slot->recordCount(CString("n")), 1);
    ASSERT_TRUE(slot->purge(10.76));
    EXPECT_EQ(slot->recordCount(CString("n")), 0);
    EXPECT_TRUE(m.releaseSlot(12, owner, true));
}

TEST(VizSlotsTest, RetainThenReleaseLeavesNoPendingInterest) {
    CAudioVizSlotManager& m = manager();
    CAudioVizSlot* slot = m.slotAt(13);
    // Interest needs no owner: this test never acquires the slot.
    m.retainSlotViz(13, CString("a"));
    m.retainSlotViz(13, CString("a"));
    m.releaseSlotViz(13, CString("b"));
    EXPECT_EQ(slot->pendingInterestOf(CString("a")), 2);
    // Counts are signed, so a release may come before its retain; the later retain brings -1 back
    // to 0.
    EXPECT_EQ(slot->pendingInterestOf(CString("b")), -1);
    m.releaseSlotViz(13, CString("a"));
    m.releaseSlotViz(13, CString("a"));
    m.retainSlotViz(13, CString("b"));
    ASSERT_NE(slot->pendingInterest, nullptr);
    // The map itself remains, but names whose count returns to 0 leave it. Here a went 2, 1, 0 and
    // b went -1, 0.
    EXPECT_TRUE(slot->pendingInterest->isEmpty());
}

TEST(VizSlotsTest, FirstOfferedNameIsShownAndCountsAsAChange) {
    CAudioVizSlotManager& m = manager();
    // This needs the other tests to have withdrawn their names, since the list covers every slot.
    EXPECT_EQ(namesBody(), std::vector<uint8_t>({0, 0, 0, 0})); // no names anywhere: uint32_t 0 only
    const uint32_t a = m.newInstanceSerial(), b = m.newInstanceSerial();
    TVizSlotNames fromA, fromB;
    // The keys are slot indices; the texts are free labels here and are not derived from them.
    fromA.findOrInsert(5u)->value = "5: A";
    fromB.findOrInsert(5u)->value = "5: B";
    fromB.findOrInsert(7u)->value = "7: B";

    uint32_t counter = m.changeCounter.load();
    m.setSlotNames(fromA, a);
    EXPECT_EQ(m.changeCounter.load(), counter + 1);
    m.setSlotNames(fromA, a); // the same again: no change
    EXPECT_EQ(m.changeCounter.load(), counter + 1);
    m.setSlotNames(fromB, b); // slot 5 keeps A's name; slot 7 is new
    EXPECT_EQ(m.changeCounter.load(), counter + 2);
    // A call replaces the instance's whole offer, so leaving out key 7 withdraws that name.
    fromB.remove(7u);
    fromB.findOrInsert(5u)->value = "5: B2"; // B's second record changes: not displayed
    counter = m.changeCounter.load();
    m.setSlotNames(fromB, b);
    EXPECT_EQ(m.changeCounter.load(), counter + 1); // slot 7 lost its only name
    // Both offers are kept, A's first, although only the first is shown.
    EXPECT_EQ(m.slotAt(5)->names.size(), 2);

    const std::vector<uint8_t> body = namesBody();
    CMemoryReader in(body.data(), int32_t(body.size()));
    uint32_t n = 0, index = 0;
    CString name;
    ASSERT_EQ(errorText(in.readUInt32(&n)), "");
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(errorText(in.readUInt32(&index)), "");
    ASSERT_EQ(errorText(in.readString(name)), "");
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(name.toStdString(), "5: A");

    counter = m.changeCounter.load();
    // An empty map withdraws everything A offered. The text shown for slot 5 turns from A's into
    // B's, which counts as one change.
    m.setSlotNames(TVizSlotNames(), a); // A's was the displayed one: B's shows now
    EXPECT_EQ(m.changeCounter.load(), counter + 1);
    EXPECT_EQ(m.slotAt(5)->names[0]->name.toStdString(), "5: B2");
    m.setSlotNames(TVizSlotNames(), b);
    EXPECT_EQ(namesBody().size(), 4u);
}

TEST(VizSlotsTest, AudioThreadFormsNeverWaitForABusySlot) {
    CAudioVizSlotManager& m = manager();
    const uint32_t owner = m.newInstanceSerial();
    CAudioVizSlot* slot = m.acquireSlot(14, owner);
    ASSERT_NE(slot, nullptr);
    // 0 at the start, 1 once the holder has both mutexes, 2 when it may let go.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        slot->dataMutex.lock();
        slot->interestMutex.lock();
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        slot->interestMutex.unlock();
        slot->dataMutex.unlock();
    });
    while (phase.load() != 1) std::this_thread::yield();
    bool busy = false;
    // A null result alone could also mean that another instance owns the slot; the busy flag tells
    // the two apart. The checks up to the join are EXPECT, not ASSERT: an early return would leave
    // the thread spinning and destroy it unjoined.
    EXPECT_EQ(m.acquireSlot(14, owner + 1000, &busy), nullptr);
    EXPECT_TRUE(busy);
    CAudioVizDataMeter* payload = meter(0);
    EXPECT_FALSE(slot->publish(CString("n"), payload, 1, 0.0)); // the caller keeps its reference
    EXPECT_FALSE(slot->purge(100.0));
    // With false as the last argument the release gives up at once, and the caller has to try
    // again.
    EXPECT_FALSE(m.releaseSlot(14, owner, false));
    TVizCountMap* taken = nullptr;
    EXPECT_FALSE(slot->takePendingInterest(&taken));
    phase = 2;
    holder.join();
    // The refused release changed nothing.
    EXPECT_EQ(slot->owner, owner);
    // The same payload can be offered again, because the refused publish left its reference with
    // the caller.
    EXPECT_TRUE(slot->publish(CString("n"), payload, 1, 0.0));
    // The same call as before succeeds now that the mutexes are free, and it takes the unread
    // record with it.
    EXPECT_TRUE(m.releaseSlot(14, owner, false));
    EXPECT_EQ(slot->owner, CAudioVizSlot::kFree);
    EXPECT_EQ(slot->recordCount(CString("n")), 0);
}

} // namespace
} // namespace qel::test
