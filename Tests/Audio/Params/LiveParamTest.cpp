// Live parameter values: writes with gap fill, the audio-side queue with its merge rules and
// hand-over, listeners of bound processes, resets, defaults, preset entries and brackets.
#include "Core/CConsole.h"
#include "LiveParamTestSupport.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

// Drives parameters through their whole path and checks each stop on it. A write changes
// liveStorage, tells the change recorders, and queues a record that is later applied to
// audioStorage, where bound processes are flagged. The tests read the queue with pendingRecords,
// which also empties it, so many call it just to discard the records of their setup. Group 9999
// stands for the whole parameter or its default row, while -1 as a group or element means all of
// them. The fixture starts inactive, the state in which queued records may merge.
class LiveParam : public LiveParamTest {};

TEST_F(LiveParam, GapWriteReachesEverySideAsOneUpdateFromTheStoredEnd) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5, 0.25, 0.125});
    const CAudioParamFormat format = p->liveStorage.format;
    p->setValues(makeUpdate(format, 0, 0, {1.0, 2.0}, true), nullptr, TValueCapture{});
    // The setup write is taken before the binding and the recorder exist, so the single notice,
    // record and flag checked below belong to the gap write alone.
    collector->processUpdates();
    TBinding b;
    bind(p, b);
    CNoticeRecorder notices(collector, p);

    // Elements 5 and 6 into a group of 2: elements 2 to 4 take their defaults (4 falls back to 0's).
    p->setValues(makeUpdate(format, 0, 5, {7.0, 8.0}), nullptr, TValueCapture{});
    // The default row has three elements. Element 2 takes its own default 0.125, while 3 and 4 lie
    // beyond the row and both take element 0's 0.5; the row is not repeated, or 4 would be 0.25.
    const std::vector<double> expected{1.0, 2.0, 0.125, 0.5, 0.5, 7.0, 8.0};
    EXPECT_EQ(groupValues(p->liveStorage, 0), expected);
    // One notice covers filler and written values together: group 0, first element 2, five
    // elements. The source is null because setValues passes on the one it was given.
    EXPECT_EQ(notices.notices, (std::vector<CNoticeRecorder::TSeen>{{nullptr, 0, 2, 5}}));
    const auto records = pendingRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (TRecord{0, 2, 5, false, {0.125, 0.5, 0.5, 7.0, 8.0}}));
    // The bound storage is already current without a call to processUpdates, since pendingRecords
    // took the queue just before.
    EXPECT_EQ(groupValues(*b.storage, 0), expected);
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(collector->openBrackets(), 0);
}

TEST_F(LiveParam, GapWriteOfTextsCopiesTheDefaultItems) {
    CAudioParam* p = param("plugin.modMain.names", 1, {}, 1, {"a", "b"});
    p->setText(0, 0, S("x"), nullptr, nullptr, TValueCapture{});
    p->setText(0, 3, S("z"), nullptr, nullptr, TValueCapture{});
    std::vector<std::string> texts;
    for (int e = 0; e < 5; ++e) texts.push_back(p->getText(0, e).toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"x", "b", "a", "z", "a"}));
    // Only four elements are stored although five were read: element 4 came back as the default
    // "a", and reading it did not extend the group.
    EXPECT_EQ(p->liveStorage.getElementCount(0), 4);
    collector->processUpdates();
    const CAudioParamStorage& audio = p->audioStorage;
    ASSERT_EQ(audio.getElementCount(0), 4);
    // A text value is the index of an item in the same storage's dataItems, so the audio side has
    // to resolve its values against its own list, not the live one.
    EXPECT_EQ(audio.dataItems.getString(int32_t(itemIndexOf(audio.getValues(0)[1]))).toStdString(), "b");
    EXPECT_EQ(audio.dataItems.getString(int32_t(itemIndexOf(audio.getValues(0)[3]))).toStdString(), "z");
}

TEST_F(LiveParam, TypedWritersTouchOnlyTheirOwnKind) {
    CAudioParam* gain = param("plugin.modMain.gain", 1, {0.5});
    CAudioParam* label = param("plugin.modMain.label", 1, {}, 1, {"none"});
    // Group 1 gets four elements so that the later setValue can be seen to shorten it.
    gain->setValues(makeUpdate(gain->liveStorage.format, 1, 0, {1, 2, 3, 4}), nullptr, TValueCapture{});
    pendingRecords();
    CNoticeRecorder gainNotices(collector, gain), labelNotices(collector, label);

    // Each call uses the writer of the other kind. Both are ignored without an error: no notice,
    // no record and no changed value.
    gain->setText(0, 0, S("text"), nullptr, nullptr, TValueCapture{});
    label->setValue(0, 3.0, nullptr, nullptr);
    EXPECT_TRUE(gainNotices.notices.empty());
    EXPECT_TRUE(labelNotices.notices.empty());
    EXPECT_TRUE(pendingRecords().empty());

    // setValue leaves the group with exactly the one element; the parameter is the default source.
    gain->setValue(1, 0.75, nullptr, nullptr);
    EXPECT_EQ(groupValues(gain->liveStorage, 1), (std::vector<double>{0.75}));
    // With no source given, setValue reports the parameter itself as the source, unlike setValues,
    // which reports null.
    EXPECT_EQ(gainNotices.notices, (std::vector<CNoticeRecorder::TSeen>{{gain, 1, 0, 1}}));
    EXPECT_EQ(label->getText(0, 0).toStdString(), "none");
}

TEST_F(LiveParam, NestedWritesDeliverDeferredNotificationsOnceAtTheOutermostClose) {
    struct CBridge : CAudioExtParamHostBridge {
        void onExtParamValue(uint32_t code, double value) override { seen.push_back({code, value}); }
        std::vector<std::pair<uint32_t, double>> seen;
    } bridge;
    CAudioParam* a = param("plugin.modMain.a", 1, {0.0});
    CAudioParam* b = param("plugin.modMain.b", 1, {0.0});
    CNoticeRecorder onA(collector, a), onB(collector, b);
    // Starts at a value the hook cannot produce here, so the check for 0 also proves that the hook
    // on a ran.
    size_t seenInsideA = 99;
    onB.hook = [&](const TParamChangeNotice& n) {
        // What an external parameter does: queue the host notification for the outermost close.
        collector->queueNotification(&bridge, 7, n.update->values[0]);
    };
    // Writing 0.25 to a makes this hook write 0.5 to b, whose own hook queues code 7 with 0.5.
    // When b's write returns, a's bracket is still open, so the bridge must have seen nothing yet.
    onA.hook = [&](const TParamChangeNotice& n) {
        b->setValue(0, n.update->values[0] * 2, a, nullptr);
        seenInsideA = bridge.seen.size();
    };
    a->setValue(0, 0.25, nullptr, nullptr);
    EXPECT_EQ(seenInsideA, 0u);
    EXPECT_EQ(bridge.seen, (std::vector<std::pair<uint32_t, double>>{{7, 0.5}}));
    EXPECT_EQ(onB.notices, (std::vector<CNoticeRecorder::TSeen>{{a, 0, 0, 1}}));
    EXPECT_EQ(collector->openBrackets(), 0);

    // A write under an outer lock borrows it: no second bracket, and the bracket stays open after.
    {
        CAudioParamLock outer(a);
        EXPECT_EQ(collector->openBrackets(), 1);
        // Passing the lock makes the write use the bracket already open. The notification it
        // causes waits for outer to go out of scope, which is why the bridge has still seen only
        // one call inside the block.
        a->setValue(0, 0.5, nullptr, &outer);
        EXPECT_EQ(collector->openBrackets(), 1);
        EXPECT_EQ(bridge.seen.size(), 1u);
    }
    EXPECT_EQ(collector->openBrackets(), 0);
    EXPECT_EQ(bridge.seen.size(), 2u);
}

// While the plug-in is inactive, records of one parameter and group merge where they join; a
// whole-parameter record never merges and nothing merges across it; while active nothing merges.
TEST_F(LiveParam, PendingRecordsMergeOnlyWhileInactive) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0, 0, 0, 0, 0, 0, 0, 0});
    const CAudioParamFormat f = p->liveStorage.format;
    // With eight elements stored, a write at element 5 leaves no gap to fill, so each record
    // begins exactly where its write did.
    for (int g = 0; g < 2; ++g) p->applyDefaults(g, 7, false, nullptr, TValueCapture{}); // 8 elements each
    pendingRecords();
    using V = std::vector<double>;
    struct TWrite {
        int32_t group, first;
        V values;
        bool whole = false;
    };
    // In the case with other groups, the third write joins the first record past the one of group
    // 1, so the result keeps the place of the first and the value 3. In the case with a
    // whole-parameter write, 2 and 3 merge behind it, but 1 stays in front.
    struct TCase {
        const char* what;
        bool active;
        std::vector<TWrite> writes;
        std::vector<TRecord> expected;
    } cases[] = {
        {"same element twice", false, {{1, 0, {1}}, {1, 0, {2}}}, {{1, 0, 1, false, {2}}}},
        {"overlapping runs",
         false,
         {{0, 0, {1, 2, 3, 4}}, {0, 2, {5, 6, 7, 8}}},
         {{0, 0, 6, false, {1, 2, 5, 6, 7, 8}}}},
        {"gap between runs",
         false,
         {{0, 0, {1, 2}}, {0, 5, {3, 4}}},
         {{0, 0, 2, false, {1, 2}}, {0, 5, 2, false, {3, 4}}}},
        {"other groups stay apart",
         false,
         {{0, 0, {1}}, {1, 0, {2}}, {0, 0, {3}}},
         {{0, 0, 1, false, {3}}, {1, 0, 1, false, {2}}}},
        {"whole parameter in between",
         false,
         {{0, 0, {1}}, {0, 0, {9}, true}, {0, 0, {2}}, {0, 0, {3}}},
         {{0, 0, 1, false, {1}}, {9999, 0, 1, true, {9}}, {0, 0, 1, false, {3}}}},
        {"active", true, {{1, 0, {1}}, {1, 0, {2}}}, {{1, 0, 1, false, {1}}, {1, 0, 1, false, {2}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        setActive(c.active);
        for (const TWrite& w : c.writes)
            p->setValues(makeUpdate(f, w.whole ? 9999 : w.group, w.first, w.values, w.whole), nullptr,
                         TValueCapture{});
        EXPECT_EQ(pendingRecords(), c.expected);
        // Put every group back to 8 elements for the next case.
        setActive(false);
        // The replacing write is needed because the whole-parameter case leaves the parameter with
        // a single element, and a plain write would not restore a known length in every case.
        for (int g = 0; g < 2; ++g)
            p->setValues(makeUpdate(f, g, 0, V(8, 0.0), true), nullptr, TValueCapture{});
        // Discards the records of the refill, which would otherwise show up in the next case.
        pendingRecords();
    }
}

// A merged record applied once equals the two records applied in turn; the table covers every way
// two runs can meet.
TEST_F(LiveParam, MergedRecordEqualsBothAppliedInTurn) {
    CAudioParam* p = param("plugin.modMain.eq", 2, {0.5, 0.5});
    const CAudioParamFormat f = p->liveStorage.format;
    // Counts are in elements of two values each; r is the earlier record and u the later one. Runs
    // 2-3 and 4 touch and merge, while 2-3 and 5 leave element 4 open and do not. A replacing u
    // also cuts off what follows it: with r at 2-3 and u replacing element 0, one element remains,
    // so they merge without touching.
    struct TCase {
        int32_t rFirst, rCount;
        bool rReplace;
        int32_t uFirst, uCount;
        bool uReplace;
        bool merges;
    } cases[] = {
        {2, 2, false, 2, 2, false, true},  {2, 2, false, 0, 6, false, true},
        {2, 3, false, 0, 3, false, true},  {2, 2, false, 0, 2, false, true},
        {3, 2, false, 0, 2, false, false}, {2, 2, true, 0, 1, true, true},
        {2, 2, false, 3, 3, false, true},  {2, 2, false, 4, 1, false, true},
        {2, 2, false, 5, 1, false, false}, {2, 4, false, 3, 1, true, true},
        {2, 2, true, 3, 4, false, true},   {0, 0, true, 0, 2, false, true},
        {1, 3, true, 1, 0, true, true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++);
        std::vector<double> rValues, uValues;
        // Values from 10 belong to r and values from 100 to u, so a mismatch shows at once which
        // record an element came from.
        for (int i = 0; i < c.rCount * 2; ++i) rValues.push_back(10 + i);
        for (int i = 0; i < c.uCount * 2; ++i) uValues.push_back(100 + i);
        const CAudioParamUpdate r = makeUpdate(f, 0, c.rFirst, rValues, c.rReplace);
        const CAudioParamUpdate u = makeUpdate(f, 0, c.uFirst, uValues, c.uReplace);
        TPendingParamUpdate* record = TPendingParamUpdate::create(p, r);
        // merge changes the record in place when it succeeds, so r and u are kept as separate
        // updates to be applied in turn afterwards.
        ASSERT_EQ(record->merge(u), c.merges);
        if (c.merges) {
            CAudioParamStorage once, inTurn;
            for (CAudioParamStorage* s : {&once, &inTurn}) {
                s->setFormat(f);
                s->setDefaultValues(p->liveStorage.defaultValues.data, 2, nullptr);
                // Seven elements, each holding its own number twice, reach past every run in the
                // table. Elements that should stay untouched or be cut off can therefore be told
                // apart.
                s->applyUpdate(makeUpdate(f, 0, 0, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
            }
            once.applyUpdate(record->update);
            inTurn.applyUpdate(r);
            inTurn.applyUpdate(u);
            EXPECT_EQ(groupValues(once, 0), groupValues(inTurn, 0));
        }
        TPendingParamUpdate::destroy(record);
    }
}

TEST_F(LiveParam, MergedTextRecordsKeepOnlyTheSurvivingItems) {
    CAudioParam* p = param("plugin.modMain.names", 1, {}, 1, {"-"});
    // Each update numbers its texts in its own list, so the same index can mean "a" in one and "B"
    // in the other. The merged values must be renumbered to match record->items.
    CAudioParamData rItems, uItems;
    const std::vector<double> rValues{double(rItems.addString(S("a"))), double(rItems.addString(S("b")))};
    const std::vector<double> uValues{double(uItems.addString(S("B"))), double(uItems.addString(S("C")))};
    CAudioParamUpdate r = makeUpdate(p->liveStorage.format, 0, 0, rValues);
    r.dataItems = &rItems;
    CAudioParamUpdate u = makeUpdate(p->liveStorage.format, 0, 1, uValues);
    u.dataItems = &uItems;
    TPendingParamUpdate* record = TPendingParamUpdate::create(p, r);
    // r covers elements 0 and 1, u covers 1 and 2. Element 1 is taken from u, so "B" displaces
    // "b".
    ASSERT_TRUE(record->merge(u));
    std::vector<std::string> texts;
    for (int i = 0; i < record->update.elementCount; ++i)
        texts.push_back(record->items.getString(int32_t(itemIndexOf(record->values[i]))).toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "B", "C"}));
    EXPECT_EQ(record->items.size(), 3); // "b" released
    TPendingParamUpdate::destroy(record);
}

TEST_F(LiveParam, BatchesReachTheAudioSideWhole) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0, 0, 0, 0});
    const CAudioParamFormat f = p->liveStorage.format;
    pendingRecords();
    // The batch in the second field of the capture receives the records in place of the
    // collector's queue. The live values change at once, but the audio side learns of them only
    // through queueUpdateList.
    auto writeBatch = [&](TPendingUpdateList& batch, std::vector<std::vector<double>> writes) {
        for (auto& w : writes)
            p->setValues(makeUpdate(f, 0, 0, w), nullptr, TValueCapture{nullptr, &batch, 0});
    };
    // Into an empty pending list the batch itself becomes the list, unmerged.
    TPendingUpdateList batch;
    writeBatch(batch, {{1}, {2}});
    EXPECT_TRUE(pendingRecords().empty());
    // The records move out of the batch, leaving it empty, so the same object can be filled again
    // below.
    collector->queueUpdateList(&batch);
    EXPECT_TRUE(batch.isEmpty());
    EXPECT_EQ(pendingRecords(), (std::vector<TRecord>{{0, 0, 1, false, {1}}, {0, 0, 1, false, {2}}}));

    // Inactive: merged into what is pending; active: appended.
    p->setValue(1, 5, nullptr, nullptr);
    p->setValues(makeUpdate(f, 0, 0, {3}), nullptr, TValueCapture{});
    writeBatch(batch, {{4}, {6, 7}});
    collector->queueUpdateList(&batch);
    // The 3 already queued for group 0 is overwritten by 4 and then by 6 and 7, which leaves one
    // record. Group 1 keeps its own, marked as replacing because setValue reduces a group to one
    // element.
    EXPECT_EQ(pendingRecords(), (std::vector<TRecord>{{1, 0, 1, true, {5}}, {0, 0, 2, false, {6, 7}}}));
    setActive(true);
    p->setValues(makeUpdate(f, 0, 0, {3}), nullptr, TValueCapture{});
    writeBatch(batch, {{4}});
    collector->queueUpdateList(&batch);
    // The plug-in is active now, so 4 does not overwrite 3 although both address the same element.
    EXPECT_EQ(pendingRecords(), (std::vector<TRecord>{{0, 0, 1, false, {3}}, {0, 0, 1, false, {4}}}));
}

TEST_F(LiveParam, ApplyNowWritesTheAudioStorageAtOnce) {
    CAudioParam* p = param("plugin.modMain.gain", 1, {0.5});
    TBinding b;
    bind(p, b);
    // The 1 in the capture skips the queue: the audio storage is written and the bound process
    // flagged within this call, and no record is left to be applied a second time.
    p->setValues(makeUpdate(p->liveStorage.format, 0, 0, {0.9}, true), nullptr,
                 TValueCapture{nullptr, nullptr, 1});
    EXPECT_EQ(groupValues(p->audioStorage, 0), (std::vector<double>{0.9}));
    EXPECT_EQ(b.changed, 1);
    EXPECT_TRUE(pendingRecords().empty());
}

// Which bound processes an update flags, and the group mask word they are left with.
TEST_F(LiveParam, ListenersAreFlaggedByGroupAndElement) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0, 0, 0, 0, 0, 0, 0, 0});
    const CAudioParamFormat f = p->liveStorage.format;
    for (int g = 0; g < 3; ++g)
        p->setValues(makeUpdate(f, g, 0, std::vector<double>(8, 0.0)), nullptr, TValueCapture{});
    collector->processUpdates();
    TBinding all, group2, elem3, g1e1;
    bind(p, all);
    bind(p, group2, 2);
    bind(p, elem3, -1, 3);
    bind(p, g1e1, 1, 1);
    // Each group is one bit of the mask, so groups 0 to 2 give 1 + 2 + 4 = 7, and a binding to
    // group 2 alone gives 4.
    EXPECT_EQ(all.mask, 7u); // the three groups that exist
    EXPECT_EQ(group2.mask, 4u);

    // Writing elements 0-1 of group 1 does not concern a listener of element 3, but the replacing
    // form does, because it cuts the group to two elements and element 3 is lost.
    struct TCase {
        const char* what;
        CAudioParamUpdate update;
        std::vector<int> flagged; // all, group2, elem3, g1e1
    };
    const std::vector<double> two{1, 2};
    const TCase cases[] = {
        {"group 1, elements 0-1", makeUpdate(f, 1, 0, two), {1, 0, 0, 1}},
        {"group 1, elements 0-1 replacing", makeUpdate(f, 1, 0, two, true), {1, 0, 1, 1}},
        {"group 2, elements 2-3", makeUpdate(f, 2, 2, two), {1, 1, 1, 0}},
        {"whole parameter", makeUpdate(f, 9999, 0, two, true), {1, 1, 1, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The flags are cleared before each case, as a flag left from the case before would look
        // like a new one.
        for (TBinding* b : {&all, &group2, &elem3, &g1e1}) b->changed = 0;
        p->setValues(c.update, nullptr, TValueCapture{});
        collector->processUpdates();
        EXPECT_EQ((std::vector<int>{all.changed, group2.changed, elem3.changed, g1e1.changed}), c.flagged);
    }

    // Several updates of one chunk leave the union of their groups; a taken change starts afresh.
    all.changed = 0;
    p->setValues(makeUpdate(f, 1, 0, two), nullptr, TValueCapture{});
    p->setValues(makeUpdate(f, 3, 0, two), nullptr, TValueCapture{});
    collector->processUpdates();
    // Bits 1 and 3 are set for the two groups written. The bits of earlier cases are gone because
    // changed was cleared before these updates.
    EXPECT_EQ(all.mask, 0b1010u);
    all.changed = 0;
    p->setValues(makeUpdate(f, 2, 0, two), nullptr, TValueCapture{});
    collector->processUpdates();
    EXPECT_EQ(all.mask, 0b100u);

    p->removeListener(group2.node);
    group2.changed = 0;
    p->setValues(makeUpdate(f, 2, 0, two), nullptr, TValueCapture{});
    collector->processUpdates();
    // The update to group 2 would have flagged this binding, as the table above shows, so 0 proves
    // the removal.
    EXPECT_EQ(group2.changed, 0);
}

TEST_F(LiveParam, SingleGroupUpdatesFlagListenersOfAnyGroup) {
    CAudioParamInfo* info = makeInfo("plugin.modMain.mono", 1, {0.0});
    infos.push_back(info);
    // The flag is set in the info and in the format of its defaults before setInfo reads them, so
    // that the two agree.
    info->isSingleGroup = 1;
    info->defaults.format.isSingleGroup = 1;
    CAudioParam* p = collector->findParam(S("plugin.modMain.mono"));
    p->setInfo(info, nullptr, TValueCapture{nullptr, nullptr, 1});
    TBinding group2;
    bind(p, group2, 2);
    p->setValue(0, 1.0, nullptr, nullptr);
    collector->processUpdates();
    // The binding asks for group 2 and the write goes to group 0, yet it is flagged: with a single
    // group, every listener reads that one. The mask then names the group that was written, bit 0,
    // not the one asked for.
    EXPECT_EQ(group2.changed, 1);
    EXPECT_EQ(group2.mask, 1u);
}

TEST_F(LiveParam, ResetsAndDefaults) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5, 0.25});
    const CAudioParamFormat f = p->liveStorage.format;
    for (int g = 0; g < 3; ++g)
        p->setValues(makeUpdate(f, g, 0, {1, 2, 3, 4}, true), nullptr, TValueCapture{});
    pendingRecords();

    // The reset storage holds the definition's group 0 only: groups 1 and 2 are emptied.
    p->resetValues(-1, -1, nullptr, TValueCapture{}, false);
    EXPECT_EQ(groupValues(p->liveStorage, 0), (std::vector<double>{0.5, 0.25}));
    EXPECT_TRUE(groupValues(p->liveStorage, 2).empty());
    EXPECT_EQ(p->getValue(2, 1), 0.25); // an empty group reads as defaults
    pendingRecords();
    // Group 3 was never written, so resetting it changes nothing and must not queue a record
    // either.
    p->resetValues(3, -1, nullptr, TValueCapture{}, false);
    EXPECT_TRUE(pendingRecords().empty());

    // One element beyond the stored ones: the missing ones are written first, one at a time.
    {
        CNoticeRecorder notices(collector, p);
        // The reset above left group 1 empty, so elements 0 and 1 are written before element 2,
        // each with its own notice. Element 2 lies beyond the default row of two and takes element
        // 0's 0.5.
        p->resetValues(1, 2, nullptr, TValueCapture{}, false);
        EXPECT_EQ(groupValues(p->liveStorage, 1), (std::vector<double>{0.5, 0.25, 0.5}));
        EXPECT_EQ(notices.notices,
                  (std::vector<CNoticeRecorder::TSeen>{{p, 1, 0, 1}, {p, 1, 1, 1}, {p, 1, 2, 1}}));
    }

    p->setValues(makeUpdate(f, 0, 0, {9, 9, 9, 9, 9}, true), nullptr, TValueCapture{});
    p->applyDefaults(0, 3, false, nullptr, TValueCapture{});
    p->applyDefaults(0, 1, false, nullptr, TValueCapture{});
    // A default for one element leaves its neighbours and the length alone. Element 3 lies beyond
    // the row and gets 0.5, element 1 gets its own 0.25, and the nines stay.
    EXPECT_EQ(groupValues(p->liveStorage, 0), (std::vector<double>{9, 0.25, 9, 0.5, 9}));
    p->applyDefaults(-1, -1, false, nullptr, TValueCapture{});
    EXPECT_EQ(groupValues(p->liveStorage, 0), (std::vector<double>{0.5, 0.25}));
    EXPECT_TRUE(groupValues(p->liveStorage, 1).empty());

    // A default row extended by exactly one element, else a console line and no change.
    CConsoleCapture console;
    p->applyDefaults(9999, 3, false, nullptr, TValueCapture{});
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "Unexpected Element 3 (expected 2), param 'plugin.modMain.eq'. // plugin.modMain.eq"}));
    // The row holds elements 0 and 1, so 2 is the one index that can extend it. The new element
    // takes element 0's default, 0.5.
    p->applyDefaults(9999, 2, false, nullptr, TValueCapture{});
    EXPECT_EQ(std::vector<double>(p->liveStorage.defaultValues.begin(), p->liveStorage.defaultValues.end()),
              (std::vector<double>{0.5, 0.25, 0.5}));
}

TEST_F(LiveParam, PresetEntriesSaveAndLoad) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5, 0.25, 0.125});
    CAudioParam* q = param("plugin.modMain.eq2", 1, {0.5, 0.25, 0.125});
    const CAudioParamFormat f = p->liveStorage.format;
    // Gives p a second group, so the entry saved next holds two groups and loading it must create
    // group 1 in q.
    p->setValues(makeUpdate(f, 1, 0, {0.75, 0.5}, true), nullptr, TValueCapture{});
    CArray<uint8_t> entry;
    ASSERT_EQ(errorText(p->saveValues(entry, nullptr, -1)), "");

    // Every group, with undo: old and new values of each group, and one write per group.
    CNoticeRecorder notices(collector, q);
    CAudioParamUndoData undo(S("load"), false, -1);
    ASSERT_EQ(
        errorText(q->loadValues(entry, nullptr, false, TValueCapture{&undo, nullptr, 0}, -1, -1, false)), "");
    EXPECT_EQ(groupValues(q->liveStorage, 1), (std::vector<double>{0.75, 0.5}));
    // One write each for group 0 and group 1; the undo data holds one snapshot for each as well.
    EXPECT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(undo.countSnapshots(), 2);

    // One group from an entry of that group; an entry without values falls back to the defaults.
    CArray<uint8_t> one;
    ASSERT_EQ(errorText(p->saveValues(one, nullptr, 1)), "");
    // The entry was saved from group 1 but is loaded into group 0: the group asked for decides,
    // not the one the values came from.
    ASSERT_EQ(errorText(q->loadValues(one, nullptr, false, TValueCapture{}, 0, -1, false)), "");
    EXPECT_EQ(groupValues(q->liveStorage, 0), (std::vector<double>{0.75, 0.5}));
    // A replacing write without values empties group 1, so the next entry carries none. Loading it
    // must bring back the defaults and not leave the 0.75 and 0.5 loaded before.
    p->setValues(makeUpdate(f, 1, 0, {}, true), nullptr, TValueCapture{});
    ASSERT_EQ(errorText(p->saveValues(one, nullptr, 1)), "");
    ASSERT_EQ(errorText(q->loadValues(one, nullptr, false, TValueCapture{}, 0, -1, false)), "");
    EXPECT_EQ(groupValues(q->liveStorage, 0), (std::vector<double>{0.5, 0.25, 0.125}));

    // Group 9999, element 2, while the default row has 3 elements: a console line, no change.
    ASSERT_EQ(errorText(p->saveValues(entry, nullptr, 0)), "");
    pendingRecords();
    CConsoleCapture console;
    // Loading into the default row accepts only the next free index. Element 2 already exists in a
    // row of three, so 3 would have been the one to extend it.
    ASSERT_EQ(errorText(q->loadValues(entry, nullptr, false, TValueCapture{}, 9999, 2, false)), "");
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Unexpected LoadElement 2 (expected 3). // plugin.modMain.eq2"}));
    EXPECT_TRUE(pendingRecords().empty());

    // Into the reset storage: nothing queued, the next reset restores it.
    ASSERT_EQ(errorText(q->loadValues(entry, nullptr, true, TValueCapture{}, -1, -1, false)), "");
    EXPECT_TRUE(pendingRecords().empty());
    q->resetValues(-1, -1, nullptr, TValueCapture{}, false);
    EXPECT_EQ(groupValues(q->liveStorage, 0), (std::vector<double>{0.5, 0.25, 0.125}));
}

TEST_F(LiveParam, BadPresetEntriesAndBadGroupsAreReported) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5});
    p->setValue(0, 0.75, nullptr, nullptr);
    pendingRecords();
    CArray<uint8_t> entry;
    entry.add(3); // a stored name cut short
    // The error has to be found before anything is written: the live value stays 0.75 and the
    // queue stays empty.
    EXPECT_NE(errorText(p->loadValues(entry, nullptr, false, TValueCapture{}, -1, -1, false)), "");
    EXPECT_EQ(groupValues(p->liveStorage, 0), (std::vector<double>{0.75}));
    EXPECT_TRUE(pendingRecords().empty());

    // A save that cannot be made returns its error and leaves the bytes as they were.
    EXPECT_NE(errorText(p->saveValues(entry, nullptr, 4)), "");
    EXPECT_EQ(entry.size(), 1);
}

TEST_F(LiveParam, SetInfoWithTheSameShapeSendsNothing) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5});
    pendingRecords();
    CAudioParamInfo* same = makeInfo("plugin.modMain.eq", 1, {0.9});
    infos.push_back(same);
    // Only the default differs here, 0.9 in place of 0.5, while the element size stays 1. A
    // changed default alone gives the audio side nothing to do.
    p->setInfo(same, nullptr, TValueCapture{});
    EXPECT_TRUE(pendingRecords().empty());
    CAudioParamInfo* wider = makeInfo("plugin.modMain.eq", 2, {0.9, 0.1});
    infos.push_back(wider);
    p->setInfo(wider, nullptr, TValueCapture{});
    // An element size of 2 makes the stored values unusable, so one replacing record for the whole
    // parameter carries the new default row as a single element.
    EXPECT_EQ(pendingRecords(), (std::vector<TRecord>{{9999, 0, 1, true, {0.9, 0.1}}}));
    EXPECT_EQ(p->info, wider);
}

TEST_F(LiveParam, UndoCapturesOnlyStoredParameters) {
    CAudioParam* stored = param("plugin.modMain.eq", 1, {0.5});
    CAudioParam* transient = param("plugin.modMain.meter", 1, {0.0});
    // infos.back() is the info of the parameter created last, so this must directly follow the
    // creation of the meter.
    infos.back()->isStorable = 0;
    CAudioParamUndoData undo(S("edit"), false, -1);
    stored->setValue(0, 0.5, nullptr, nullptr);
    stored->setValues(makeUpdate(stored->liveStorage.format, 0, 0, {0.8}, true), nullptr,
                      TValueCapture{&undo, nullptr, 0});
    transient->setValues(makeUpdate(transient->liveStorage.format, 0, 0, {0.8}, true), nullptr,
                         TValueCapture{&undo, nullptr, 0});
    // Both parameters were written with the same undo data, but only the storable one is recorded
    // in it.
    ASSERT_EQ(undo.parameters.size(), 1);
    const auto* snapshot = undo.parameters.first()->value->snapshots[0];
    EXPECT_EQ(std::vector<double>(snapshot->oldValues.begin(), snapshot->oldValues.end()),
              (std::vector<double>{0.5}));
    EXPECT_EQ(std::vector<double>(snapshot->newValues.begin(), snapshot->newValues.end()),
              (std::vector<double>{0.8}));
}

TEST_F(LiveParam, MarkUserPresetWritesUserOnceInConcernedRegistries) {
    CAudioParam* presetName = param("plugin.modMain.preset-name", 1, {}, 1, {"Init"});
    CAudioParam* colourName = param("plugin.modMain.ui.mode-name", 1, {}, 1, {"Dark"});
    CAudioParam* gain = param("plugin.modMain.gain", 1, {0.5});
    // These two lines change the info of gain because it was created last; another param call in
    // between would redirect them.
    infos.back()->isStorable = 0;
    infos.back()->isGlobal = 1;
    CFakeRegistry* master = registry("param-registry", "plugin.modMain.");
    CFakeRegistry* colours = registry("param-registry-ui", "plugin.modMain.ui.");
    master->presetNameParam = presetName;
    colours->presetNameParam = colourName;
    colours->isGlobalParamStorable = true;
    gain->addRegistry(master);
    // gain does not lie under the name prefix of this registry, but addRegistry attaches it
    // directly, without asking the registry to claim it.
    gain->addRegistry(colours);
    gain->addRegistry(master); // once only
    EXPECT_EQ(gain->registries.size(), 2);
    pendingRecords();

    CAudioParamUndoData undo(S("edit"), false, -1);
    gain->markUserPreset(nullptr, 0, &undo);
    // Only the registry that stores global parameters is concerned by a global, unstored one.
    EXPECT_EQ(presetName->getText(0, 0).toStdString(), "Init");
    // master does not store global parameters and keeps "Init", while colours does and has its
    // name set to "User". That single write explains the one pending record and the one parameter
    // in the undo data.
    EXPECT_EQ(colourName->getText(0, 0).toStdString(), "User");
    EXPECT_EQ(pendingRecords().size(), 1u);
    EXPECT_EQ(undo.parameters.size(), 1);
    gain->markUserPreset(nullptr, 0, &undo);
    // The name already reads "User", so the second call writes nothing.
    EXPECT_TRUE(pendingRecords().empty());
}

} // namespace
} // namespace qel::test

namespace qel::test {
namespace {

class LiveCollector : public LiveParamTest {};

TEST_F(LiveCollector, ParametersAreOfferedOnceInNameOrderWhenActivated) {
    CFakeRegistry* master = registry("param-registry", "plugin.modMain.");
    // b is created before a, so the order seen after activation must come from the names and not
    // from the creation.
    CAudioParam* b = collector->findParam(S("plugin.modMain.b"));
    CAudioParam* a = collector->findParam(S("plugin.modMain.a"));
    EXPECT_EQ(collector->findParam(S("plugin.modMain.b")), b);
    EXPECT_EQ(b->getName().toStdString(), "plugin.modMain.b");
    EXPECT_TRUE(master->asked.empty());

    collector->activate();
    EXPECT_EQ(master->asked, (std::vector<std::string>{"plugin.modMain.a", "plugin.modMain.b"}));
    EXPECT_EQ(master->activations, 1);
    EXPECT_EQ(a->registries.size(), 1);
    collector->activate();
    // Still 1: a second activate neither activates the registry again nor offers it the same
    // parameters.
    EXPECT_EQ(master->activations, 1);

    // After activation a new name is offered as it is created, and only then.
    collector->findParam(S("plugin.modMain.c"));
    collector->findParam(S("plugin.modMain.c"));
    EXPECT_EQ(master->asked.size(), 3u);
}

TEST_F(LiveCollector, EnumeratedRegistriesClaimFirstAndAlone) {
    CFakeRegistry* master = registry("param-registry", "plugin.modMain.");
    // The registries are added with the shortest prefix first, the reverse of the expected order,
    // so passing requires real sorting.
    CFakeRegistry* io = registry("param-registry-io", "plugin.modMain.io.");
    CFakeRegistry* modes = registry("param-registry-modes", "plugin.modMain.mode.", true);
    // Longest hierarchy first.
    EXPECT_EQ((std::vector<CAudioParamRegistryBase*>(collector->getRegistries().begin(),
                                                     collector->getRegistries().end())),
              (std::vector<CAudioParamRegistryBase*>{modes, io, master}));
    collector->activate();

    CAudioParam* routed = collector->findParam(S("plugin.modMain.io.route"));
    EXPECT_EQ(routed->registries.size(), 2); // both non-enumerated registries claim it
    // The enumerated registry is asked first even for a name outside its prefix; having refused
    // it, it leaves the name to the other two.
    EXPECT_EQ(modes->asked.back(), "plugin.modMain.io.route");

    const size_t masterAsked = master->asked.size();
    CAudioParam* mode = collector->findParam(S("plugin.modMain.mode.a"));
    EXPECT_EQ(mode->registries.size(), 1);
    // Once the enumerated registry has claimed the parameter, the search stops, so master is not
    // even asked.
    EXPECT_EQ(master->asked.size(), masterAsked);

    EXPECT_EQ(collector->findRegistry(io->getFullName()), io);
    EXPECT_EQ(collector->findRegistry(S("plugin.nothing")), nullptr);
    collector->removeRegistry(io);
    EXPECT_EQ(collector->findRegistry(io->getFullName()), nullptr);
    EXPECT_EQ(collector->getRegistries().size(), 2);
}

TEST_F(LiveCollector, RemappedNamesEndAtTheLastNameOrAtACycle) {
    collector->setRemap(S("a"), S("b"));
    collector->setRemap(S("b"), S("c"));
    // The chain is followed to its end, from a over b to c. A name without an entry, as "free"
    // below, stands for itself.
    EXPECT_EQ(collector->findParamRemapped(S("a")), collector->findParam(S("c")));
    EXPECT_EQ(collector->findParamRemapped(S("free")), collector->findParam(S("free")));

    collector->setRemap(S("p"), S("q"));
    collector->setRemap(S("q"), S("p"));
    CConsoleCapture console;
    // From p the chain leads to q and back to p. The search must stop there, return the parameter
    // p and report the cycle in one console line.
    EXPECT_EQ(collector->findParamRemapped(S("p")), collector->findParam(S("p")));
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST_F(LiveParam, SelectorParametersTellTheirRegistryOfEveryWrite) {
    CFakeRegistry* modes = registry("modes", "plugin.modMain.mode.", true);
    for (uint32_t dataType : {0u, 1u}) {
        CAudioParamInfo* info =
            makeInfo(dataType ? "plugin.modMain.sel-text" : "plugin.modMain.sel", 1, {0.0}, dataType);
        infos.push_back(info);
        // The info names its registry by full path. For the float parameter, setInfo connects the
        // two and reports group 9999 before any value is written.
        info->registryName = "plugin.modes";
        CAudioParam* p = collector->findParam(info->name);
        p->setInfo(info, nullptr, TValueCapture{});
        p->setValue(0, 2.0, nullptr, nullptr);
    }
    // The float selector's binding and its write; a string parameter selects nothing.
    EXPECT_EQ(modes->selectorGroups, (std::vector<int32_t>{9999, 0}));
}

TEST_F(LiveParam, RemappedInfoIsFoundThroughTheRegistryPrefixes) {
    auto* def =
        dynamic_cast<CTestParamDef*>(add(add(add(shared, "audio"), "modMain"), "drive", kTagTestParamDef));
    ASSERT_NE(def, nullptr);
    def->info.name = "audio.modMain.drive";
    def->info.elementSize = 1;
    def->info.defaults.setFormat(def->info.getFormat());
    COwnedArray<TAudioParamRemap> remaps;
    remaps.add(new TAudioParamRemap{S("plugin.other"), S("elsewhere")});
    // Only this entry fits, since "plugin.other" is no prefix of "plugin.modMain.drive". Replacing
    // "plugin" by "audio" gives "audio.modMain.drive", the definition built above.
    remaps.add(new TAudioParamRemap{S("plugin"), S("audio")});

    CAudioParam* drive = collector->findParam(S("plugin.modMain.drive"));
    EXPECT_TRUE(drive->resolveRemappedInfo(remaps, nullptr, TValueCapture{}));
    EXPECT_EQ(drive->info, &def->info);
    EXPECT_TRUE(drive->liveStorage.hasFormat);
    CAudioParam* missing = collector->findParam(S("plugin.modMain.none"));
    // The prefix fits here too, but no definition stands under "audio.modMain.none", so the call
    // returns false and the info stays null.
    EXPECT_FALSE(missing->resolveRemappedInfo(remaps, nullptr, TValueCapture{}));
    EXPECT_EQ(missing->info, nullptr);
}

TEST_F(LiveCollector, UndoRestoresReachTheAudioSideAsOneBatch) {
    CAudioParam* p = param("plugin.modMain.eq", 1, {0.5});
    pendingRecords();
    setActive(true);
    const std::vector<double> value{0.25};
    const CAudioParamUpdate u = makeUpdate(p->liveStorage.format, 0, 0, value, true, collector);
    collector->writeUndoValues(S("plugin.modMain.eq"), u);
    collector->writeUndoValues(S("plugin.modMain.eq"), u);
    // The restored values are held back by the collector, so the audio side cannot take the first
    // without the second.
    EXPECT_TRUE(pendingRecords().empty());
    collector->flushUndoValues();
    // Both writes carry the same value for the same group, yet two records arrive, because nothing
    // merges while the plug-in is active.
    EXPECT_EQ(pendingRecords().size(), 2u);
    EXPECT_EQ(groupValues(p->audioStorage, 0), (std::vector<double>{0.25}));
}

} // namespace
} // namespace qel::test
