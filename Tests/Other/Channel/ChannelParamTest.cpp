// The audio-side end's parameter commands: listening answers, changes inside undo records with their
// begin and end hooks, resets, and the changes that are refused.
#include "ChannelTestSupport.h"

namespace qel::test {
namespace {

TMessage listen(const char* name, uint32_t id) {
    return append(cmd(kCmdListenParam).str(name), Bytes().putU32(id).v).v;
}
TMessage change(uint32_t id, uint32_t undoId, uint32_t group, uint32_t first,
                const std::vector<double>& values, uint32_t elementSize = 1, uint32_t replace = 0) {
    Bytes b = cmd(kCmdChangeParam);
    b.putU32(id).putU32(undoId);
    return floatUpdate(b, group, first, values, elementSize, replace).v;
}
TMessage createUndo(uint32_t undoId, const char* label, uint32_t merges, uint32_t key) {
    return cmd(kCmdCreateUndoData).putU32(undoId).str(label).putU32(merges).putU32(key).v;
}
TMessage submitUndo(uint32_t undoId, const char* label) {
    return cmd(kCmdSubmitUndoData).putU32(undoId).str(label).v;
}
TMessage updateParam(uint32_t id, uint32_t group, uint32_t first, const std::vector<double>& values,
                     uint32_t replace) {
    Bytes b = cmd(kMsgUpdateParam);
    b.putU32(id);
    return floatUpdate(b, group, first, values, 1, replace).v;
}

TEST_F(ChannelTest, ListeningAnswersInfoThenEveryGroupAheadOfLaterUpdates) {
    TUserInterface& ui = openUserInterface();
    ASSERT_TRUE(ui.send(listen("test.two", 1)));
    ASSERT_TRUE(ui.send(listen("test.two", 1))) << "a second listen under the same id is ignored";
    ASSERT_TRUE(ui.send(change(1, 0, 0, 0, {0.5}, 1, 1)));

    Bytes info = cmd(kMsgUpdateParamInfo);
    info.putU32(1).putU32(1);
    append(info, bytesOf([&](CWriteSeqBuffer& o) { return twoGroupInfo->save(o); }));
    info.putU32(1);
    floatUpdate(info, 9999, 0, {0.25});
    const std::vector<TMessage> expected = {info.v, updateParam(1, 0, 0, {0.25}, 1),
                                            updateParam(1, 1, 0, {0.75}, 1), updateParam(1, 0, 0, {0.5}, 1)};
    EXPECT_EQ(ui.poll(), expected);

    // A name without a definition still gets a listener, answered with neither info nor values.
    ASSERT_TRUE(ui.send(listen("plugin.no-such-param", 2)));
    EXPECT_EQ(ui.poll(), std::vector<TMessage>{cmd(kMsgUpdateParamInfo).putU32(2).putU32(0).putU32(0).v});
    EXPECT_EQ(base->getParamListenerCount(), 2);

    // Unlistening an unknown id changes nothing; a known one stops the updates.
    ASSERT_TRUE(ui.send(cmd(kCmdUnlistenParam).putU32(77).v));
    EXPECT_EQ(base->getParamListenerCount(), 2);
    ASSERT_TRUE(ui.send(cmd(kCmdUnlistenParam).putU32(1).v));
    twoGroup->setValue(0, 0.125, nullptr, nullptr);
    EXPECT_EQ(ui.poll(), std::vector<TMessage>{});
}

TEST_F(ChannelTest, UserChangesBeginOnceAndEndAtSubmitInKeyOrder) {
    TUserInterface& ui = openUserInterface();
    ASSERT_TRUE(ui.send(listen("test.two", 1)));
    ASSERT_TRUE(ui.send(change(1, 0, 1, 0, {0.1, 0.2, 0.3, 0.4, 0.5}, 1, 1)));
    EXPECT_TRUE(provider.changes.empty()) << "undo id 0: no record, no hooks";
    ui.poll();

    ASSERT_TRUE(ui.send(createUndo(1, "Two change", 0, uint32_t(-1))));
    ASSERT_TRUE(ui.send(change(1, 1, 1, 2, {0.6, 0.7, 0.8})));
    ASSERT_TRUE(ui.send(change(1, 1, 1, 3, {0.9})));
    EXPECT_EQ(provider.changes, (std::vector<TChange>{{"begin", 1, 2}, {"begin", 1, 3}, {"begin", 1, 4}}));
    // The sender gets its own change back like every listener.
    EXPECT_EQ(ui.poll(), (std::vector<TMessage>{updateParam(1, 1, 2, {0.6, 0.7, 0.8}, 0),
                                                updateParam(1, 1, 3, {0.9}, 0)}));
    provider.changes.clear();
    ASSERT_TRUE(ui.send(submitUndo(1, "")));
    EXPECT_EQ(provider.changes, (std::vector<TChange>{{"end", 1, 2}, {"end", 1, 3}, {"end", 1, 4}}));
    EXPECT_EQ(base->getRecordCount(), 1);
    EXPECT_EQ(base->getOpenUndoRecordCount(), 0);
    EXPECT_EQ(
        ui.poll(),
        (std::vector<TMessage>{
            cmd(kMsgUpdateUndoHistory).putU32(1).putU32(2).str("Undo history start").str("Two change").v}));

    // Undo restores the group.
    ASSERT_TRUE(ui.send(cmd(kCmdSetUndoHistoryPos).putU32(0).v));
    EXPECT_EQ(twoGroup->getValue(1, 3), 0.4);
}

// Changes that are refused, and changes whose keys cannot be remembered.
TEST_F(ChannelTest, RefusedAndUnrememberedChanges) {
    TUserInterface& ui = openUserInterface();
    ASSERT_TRUE(ui.send(listen("test.two", 1)));
    ui.poll();
    ASSERT_TRUE(ui.send(createUndo(1, "Edit", 0, 0)));

    // Another element size, an unknown listener id: no change, nothing sent, no hooks.
    ASSERT_TRUE(ui.send(change(1, 1, 0, 0, {0.9, 0.9}, 2)));
    ASSERT_TRUE(ui.send(change(99, 1, 0, 0, {0.9})));
    // Groups and elements beyond what a parameter can store: refused before any gap is filled.
    for (const auto& [group, first] : {std::pair<uint32_t, uint32_t>{uint32_t(-1), 0},
                                       {1024, 0},
                                       {0, 0x40000000},
                                       {0, uint32_t(-5)},
                                       {1, (1u << 20)}}) {
        SCOPED_TRACE("group " + std::to_string(group) + ", first element " + std::to_string(first));
        ASSERT_TRUE(ui.send(change(1, 1, group, first, {0.9})));
    }
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.25);
    EXPECT_EQ(ui.poll(), std::vector<TMessage>{});
    EXPECT_TRUE(provider.changes.empty());

    // A whole-parameter change under an open record is written and announced with the info, but its
    // group cannot be a remembered key: nothing begins, so nothing is left to end.
    ASSERT_TRUE(ui.send(change(1, 1, 9999, 0, {0.5}, 1, 1)));
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.5);
    const std::vector<TMessage> got = ui.poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(got[0].begin(), got[0].begin() + 4 + 17), cmd(kMsgUpdateParamInfo).v);
    ASSERT_TRUE(ui.send(change(1, 1, 300, 0, {0.5})));
    EXPECT_TRUE(provider.changes.empty());
    ASSERT_TRUE(ui.send(submitUndo(1, "")));
    EXPECT_TRUE(provider.changes.empty());
    ui.poll();

    // Resets: one group, then every group, back to the defaults; a reset calls no hooks.
    ASSERT_TRUE(ui.send(change(1, 0, 1, 0, {0.9})));
    ASSERT_TRUE(ui.send(cmd(kCmdResetParam).putU32(1).putU32(1).putU32(uint32_t(-1)).putU32(0).putU32(0).v));
    EXPECT_EQ(twoGroup->getValue(1, 0), 0.75);
    ASSERT_TRUE(ui.send(
        cmd(kCmdResetParam).putU32(1).putU32(uint32_t(-1)).putU32(uint32_t(-1)).putU32(0).putU32(0).v));
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.25);
    EXPECT_TRUE(provider.changes.empty());
    ui.poll();
    // A reset of an element beyond what a parameter can store is refused.
    ASSERT_TRUE(ui.send(cmd(kCmdResetParam).putU32(1).putU32(0).putU32(0x40000000).putU32(0).putU32(0).v));
    EXPECT_EQ(ui.poll(), std::vector<TMessage>{});
}

} // namespace
} // namespace qel::test
