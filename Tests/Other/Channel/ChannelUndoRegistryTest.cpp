// The audio-side end's undo records and history, and its registry and preset commands against the
// product's registries.
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "ChannelTestSupport.h"
#include "Core/CConsole.h"
#include "Core/CMemoryReader.h"

namespace qel::test {
namespace {

// Sends encoded commands from a test user interface to the audio-side base, then checks the state
// kept there and the messages queued back. An edit runs in a fixed order: open a record under an
// undo id, change values with that id, then submit, which moves the record into the history.
// Registry commands name a registry by the id given when listening, so the listen message has to
// come first. A poll hands over what was queued since the previous one, so a poll whose result is
// dropped clears the queue for the next comparison.
TMessage listen(const char* name, uint32_t id) {
    return append(cmd(kCmdListenParam).str(name), Bytes().putU32(id).v).v;
}
TMessage change(uint32_t id, uint32_t undoId, uint32_t group, uint32_t first,
                const std::vector<double>& values) {
    Bytes b = cmd(kCmdChangeParam);
    b.putU32(id).putU32(undoId);
    return floatUpdate(b, group, first, values, 1, 0).v;
}
TMessage createUndo(uint32_t undoId, const std::string& label, uint32_t merges, uint32_t key) {
    return cmd(kCmdCreateUndoData).putU32(undoId).str(label).putU32(merges).putU32(key).v;
}
TMessage submitUndo(uint32_t undoId, const std::string& label) {
    return cmd(kCmdSubmitUndoData).putU32(undoId).str(label).v;
}

// Matches on the encoded command name at the start of a message, whatever fields follow. The size
// test comes first so that std::equal never reads past the end of a shorter message.
size_t countCommand(const std::vector<TMessage>& got, const char* command) {
    const TMessage prefix = cmd(command).v;
    size_t n = 0;
    for (const TMessage& m : got)
        n += m.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.begin());
    return n;
}

// Starts with listener 1 following "test.two" and its first answers polled away, so the tests see
// only messages caused by their own commands.
class ChannelUndo : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        ui = &openUserInterface();
        ASSERT_TRUE(ui->send(listen("test.two", 1)));
        ui->poll();
    }
    // One submitted edit of group 0 element 0.
    void edit(uint32_t undoId, const std::string& label, uint32_t merges, uint32_t key, double v) {
        // The three sends share one undo id, and that is what ties the change to the record. A
        // failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(ui->send(createUndo(undoId, label, merges, key)));
        ASSERT_TRUE(ui->send(change(1, undoId, 0, 0, {v})));
        ASSERT_TRUE(ui->send(submitUndo(undoId, "")));
    }
    // Element 0 is the start line, which is not a record, so the list is one longer than
    // getRecordCount() and labels()[n] names record n.
    std::vector<std::string> labels() {
        CArray<CString*> list;
        uint32_t position = 0;
        base->getHistory(list, position);
        std::vector<std::string> out;
        for (const CString* l : list) out.push_back(l->toStdString());
        return out;
    }
    TUserInterface* ui = nullptr;
};

// Follows one history through its whole life, so each step builds on the records left by the step
// before; adding an edit early shifts all later counts and labels.
TEST_F(ChannelUndo, HistoryEntriesMergeCutTheRedoPartAndKeepTheLimit) {
    ASSERT_TRUE(ui->send(cmd(kCmdRequestUndoHistory).putU32(0).v));
    EXPECT_EQ(ui->poll(), std::vector<TMessage>{
                              cmd(kMsgUpdateUndoHistory).putU32(0).putU32(1).str("Undo history start").v});

    // Merge flag 1 with key -1 twice: one entry; merge flag 0 twice: two.
    edit(1, "Merging", 1, uint32_t(-1), 0.3);
    // Same label, merge flag and key as the previous edit, so this one joins the existing record
    // and the count below stays 1.
    edit(1, "Merging", 1, uint32_t(-1), 0.4);
    EXPECT_EQ(base->getRecordCount(), 1);
    EXPECT_EQ(countCommand(ui->poll(), kMsgUpdateUndoHistory), 1u) << "a merge is not announced";
    edit(1, "Plain", 0, 0, 0.5);
    edit(1, "Plain", 0, 0, 0.6);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Undo history start", "Merging", "Plain", "Plain"}));

    // A submitted record that captured nothing adds nothing.
    ASSERT_TRUE(ui->send(createUndo(1, "Nothing", 0, 0)));
    ASSERT_TRUE(ui->send(submitUndo(1, "")));
    // Still the three records from above: one "Merging" and two "Plain".
    EXPECT_EQ(base->getRecordCount(), 3);

    // After one undo step a new entry replaces the undone one.
    ASSERT_TRUE(ui->send(cmd(kCmdSetUndoHistoryPos).putU32(2).v));
    // Position 2 keeps "Merging" and the first "Plain" applied and undoes the second "Plain",
    // which takes the value from 0.6 back to 0.5.
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.5);
    edit(1, "New", 0, 0, 0.7);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Undo history start", "Merging", "Plain", "New"}));
    // The new record took the place of the undone one, so there are three records again and the
    // position is at the last of them.
    EXPECT_EQ(base->getPosition(), 3);
    ui->poll();

    // Up to 32 entries; the 33rd drops the oldest and the position stays 32.
    for (int i = 3; i < 33; ++i) edit(1, "E" + std::to_string(i), 0, 0, 0.01 * i);
    EXPECT_EQ(base->getRecordCount(), 32);
    EXPECT_EQ(base->getPosition(), 32);
    EXPECT_EQ(labels()[1], "Plain");
    EXPECT_EQ(labels()[32], "E32");
    // Every edit of the loop queued its own announcement; only the last one describes the final
    // state.
    const std::vector<TMessage> got = ui->poll();
    ASSERT_FALSE(got.empty());
    CMemoryReader last(got.back().data(), int32_t(got.back().size()));
    CString command;
    uint32_t position = 0, count = 0;
    EXPECT_EQ(errorText(last.readString(command)), "");
    EXPECT_EQ(errorText(last.readUInt32(&position)), "");
    EXPECT_EQ(errorText(last.readUInt32(&count)), "");
    // The announced count includes the start line: 32 records give 33 lines, while the position
    // counts records only.
    EXPECT_EQ(command.toStdString() + " " + std::to_string(position) + " " + std::to_string(count),
              "update-undo-history 32 33");
    // Positions outside the history are ignored.
    ASSERT_TRUE(ui->send(cmd(kCmdSetUndoHistoryPos).putU32(40).v));
    // Minus one travels as 4294967295, so this checks the far end of the unsigned range as well as
    // the nearby 40.
    ASSERT_TRUE(ui->send(cmd(kCmdSetUndoHistoryPos).putU32(uint32_t(-1)).v));
    EXPECT_EQ(base->getPosition(), 32);
}

// Each change captured by an open record must be reported to the provider as a begin and a
// matching end, also when the record never reaches the history.
TEST_F(ChannelUndo, ReplacedAndRemovedRecordsEndTheirChanges) {
    ASSERT_TRUE(ui->send(createUndo(1, "First", 0, 0)));
    ASSERT_TRUE(ui->send(change(1, 1, 1, 0, {0.9})));
    // A second record under the same id ends the first one's changes before it replaces it.
    ASSERT_TRUE(ui->send(createUndo(1, "Second", 0, 0)));
    // The begin comes from the change to group 1 element 0, the end from the second createUndo.
    // Without that end the provider would be left with an open change that nothing closes.
    EXPECT_EQ(provider.changes, (std::vector<TChange>{{"begin", 1, 0}, {"end", 1, 0}}));
    EXPECT_EQ(base->getOpenUndoRecordCount(), 1);
    // Id 1 now stands for the second record, so this change to group 0 belongs to it and is ended
    // by the removal below.
    ASSERT_TRUE(ui->send(change(1, 1, 0, 0, {0.9})));
    ASSERT_TRUE(ui->send(cmd(kCmdRemoveUndoData).putU32(1).v));
    EXPECT_EQ(provider.changes.back(), (TChange{"end", 0, 0}));
    EXPECT_EQ(base->getOpenUndoRecordCount(), 0);
    EXPECT_EQ(base->getRecordCount(), 0) << "a removed record enters no history";
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.9) << "its values stay";
    // Unknown undo ids are ignored.
    ASSERT_TRUE(ui->send(cmd(kCmdRemoveUndoData).putU32(5).v));
    ASSERT_TRUE(ui->send(submitUndo(5, "x")));
}

// Opens the user interface without listening to anything, so each test chooses its own registry
// ids.
class ChannelRegistry : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        ui = &openUserInterface();
    }
    // Builds the expected announcement from the names the master holds at the moment of the call.
    // Call it after the change under test, or it describes the old state. Kind 0 goes with the
    // Session Bank names and kind 1 with the factory names.
    TMessage registryUpdate(uint32_t rid, uint32_t kind, const char* id, uint32_t index, bool factory) {
        CArray<CString*> names;
        int32_t current = 0;
        master->getPresetNames(factory, names, current);
        Bytes b = cmd(kMsgUpdateRegistry);
        b.putU32(rid).putU32(kind).str(id).putU32(index).putU32(uint32_t(names.size()));
        for (const CString* n : names) b.str(n->toStdString());
        return b.v;
    }
    TUserInterface* ui = nullptr;
};

TEST_F(ChannelRegistry, ListeningAnswersTheBanksOfTheRegistry) {
    ASSERT_TRUE(
        ui->send(append(cmd(kCmdListenRegistry).str("plugin.param-registry"), Bytes().putU32(1).v).v));
    // One listen command gives two answers: the Session Bank at program 0, then the factory bank,
    // whose index 0xFFFFFFFF marks no current entry.
    EXPECT_EQ(ui->poll(), (std::vector<TMessage>{registryUpdate(1, 0, "dove", 0, false),
                                                 registryUpdate(1, 1, "dove", 0xFFFFFFFF, true)}));
    ASSERT_TRUE(
        ui->send(append(cmd(kCmdListenRegistry).str("plugin.param-registry-io"), Bytes().putU32(2).v).v));
    // The io registry answers once, with no names and no current index.
    EXPECT_EQ(ui->poll(),
              std::vector<TMessage>{
                  cmd(kMsgUpdateRegistry).putU32(2).putU32(0).str("QLIO").putU32(0xFFFFFFFF).putU32(0).v});

    // A program change notifies the Session Bank list.
    ASSERT_TRUE(ui->send(cmd(kCmdSetCurrentProgram).putU32(1).putU32(2).v));
    EXPECT_EQ(master->getCurrentProgram(), 2);
    const std::vector<TMessage> got = ui->poll();
    EXPECT_GE(countCommand(got, kMsgUpdateRegistry), 1u);
    // The same list as in the first answer, but with index 2 in place of 0. Other registry updates
    // may stand beside it, so the test searches for it instead of comparing the whole poll.
    EXPECT_EQ(std::count(got.begin(), got.end(), registryUpdate(1, 0, "dove", 2, false)) > 0, true);

    // Unmatched and unknown registry ids.
    ASSERT_TRUE(ui->send(append(cmd(kCmdListenRegistry).str("plugin.nothing"), Bytes().putU32(3).v).v));
    EXPECT_EQ(ui->poll(), std::vector<TMessage>{});
    // Id 3 was registered by the listen above although its path matched nothing, so it fails as a
    // null object; id 4 was never registered and fails as not found.
    EXPECT_EQ(run(cmd(kCmdSetCurrentProgram).putU32(3).putU32(1).v), "Param registry object '3' is NULL.\n");
    EXPECT_EQ(run(cmd(kCmdSetCurrentProgram).putU32(4).putU32(1).v), "No param registry object '4' found.\n");
    // Dropping an id that was never registered succeeds and does nothing to the others.
    ASSERT_TRUE(ui->send(cmd(kCmdUnlistenRegistry).putU32(9).v));
    ASSERT_TRUE(ui->send(cmd(kCmdUnlistenRegistry).putU32(1).v));
    ASSERT_TRUE(ui->send(cmd(kCmdSetCurrentProgram).putU32(2).putU32(0).v))
        << "the io registry is still followed";
}

TEST_F(ChannelRegistry, PresetAndBankRequestsAnswerWithTheirTag) {
    ASSERT_TRUE(
        ui->send(append(cmd(kCmdListenRegistry).str("plugin.param-registry"), Bytes().putU32(1).v).v));
    ui->poll();
    // A factory index beyond the bank: the answer comes, without a preset.
    {
        CConsoleCapture console;
        ASSERT_TRUE(ui->send(
            cmd(kCmdRequestPreset).putU32(1).putU32(0x1234).putU32(1).putU32(99).putU32(uint32_t(-1)).v));
    }
    // The message ends after kind 1 with no preset bytes. The tag still comes back, so the
    // requester can tell which request was answered.
    EXPECT_EQ(ui->poll(), std::vector<TMessage>{cmd(kMsgRegistryData).putU32(1).putU32(0x1234).putU32(1).v});

    struct Case {
        const char* what;
        TMessage request;
        uint32_t kind;
        uint32_t tag;
    };
    // After registry id and tag, a 1 selects the factory bank and a 0 the programs; with 0, an
    // index of -1 asks for the current program. Every case has its own tag, so an answer to the
    // wrong request would show.
    const std::vector<Case> cases = {
        {"factory preset",
         cmd(kCmdRequestPreset).putU32(1).putU32(7).putU32(1).putU32(1).putU32(uint32_t(-1)).v, 1, 7},
        {"current program",
         cmd(kCmdRequestPreset).putU32(1).putU32(8).putU32(0).putU32(uint32_t(-1)).putU32(uint32_t(-1)).v, 1,
         8},
        {"factory bank", cmd(kCmdRequestBank).putU32(1).putU32(9).putU32(1).v, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ui->send(c.request));
        const std::vector<TMessage> got = ui->poll();
        ASSERT_EQ(got.size(), 1u);
        CMemoryReader r(got[0].data(), int32_t(got[0].size()));
        CString command;
        uint32_t rid = 0, tag = 0, kind = 0;
        // These reads follow the order of the message and leave the reader at the first byte of
        // the preset or bank, which is loaded from the same reader below.
        ASSERT_EQ(errorText(r.readString(command)), "");
        ASSERT_EQ(errorText(r.readUInt32(&rid)), "");
        ASSERT_EQ(errorText(r.readUInt32(&tag)), "");
        ASSERT_EQ(errorText(r.readUInt32(&kind)), "");
        EXPECT_EQ(command.toStdString(), kMsgRegistryData);
        EXPECT_EQ(rid, 1u);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(kind, c.kind);
        if (c.kind == 1) {
            CAudioPreset preset;
            EXPECT_EQ(errorText(preset.load(r)), "");
            // Factory index 1 holds the drum preset; the other preset request gets the current
            // program, still the default because this test never changes it.
            EXPECT_EQ(preset.name.toStdString(),
                      c.request == cases[0].request ? "dove:Drum Saturator" : "dove:Default");
        } else {
            CAudioPresetBank bank;
            EXPECT_EQ(errorText(bank.load(r)), "");
            EXPECT_EQ(bank.presets.size(), master->getFactoryBank()->presets.size());
        }
    }
}

// The registries record their changes in the base's history; each is one announced entry.
TEST_F(ChannelRegistry, RegistryChangesAreAnnouncedHistoryEntries) {
    ASSERT_TRUE(
        ui->send(append(cmd(kCmdListenRegistry).str("plugin.param-registry"), Bytes().putU32(1).v).v));
    ui->poll();
    const TMessage activate = cmd(kCmdActivateFactoryPreset).putU32(1).putU32(1).v;
    const TMessage rename = append(cmd(kCmdRenamePreset).putU32(1).putU32(0), Bytes().str("Mine").v).v;
    const TMessage reset = cmd(kCmdActivateDefaultPreset).putU32(1).v;
    // Taken as a starting value so the test does not depend on how many records exist already.
    int entries = base->getRecordCount();
    for (const TMessage& m : {activate, rename, reset}) {
        ASSERT_TRUE(ui->send(m));
        EXPECT_EQ(base->getRecordCount(), ++entries);
        // The poll also empties the queue, so the count covers this one command and not the ones
        // before it.
        EXPECT_EQ(countCommand(ui->poll(), kMsgUpdateUndoHistory), 1u);
        if (m == rename) {
            // The command carried only "Mine"; the registry's own id stays in front of the name.
            EXPECT_EQ(master->getProgramName(0).toStdString(), "dove:Mine");
        }
    }

    // A preset from the channel: activated as one entry; a foreign one is refused.
    CAudioPreset preset;
    master->capturePreset(preset, -1);
    preset.name = "dove:From channel";
    // Saved after the name is set, because the bytes carry the name that the registry checks.
    const std::vector<uint8_t> presetBytes = bytesOf([&](CWriteSeqBuffer& o) { return preset.save(o); });
    ASSERT_TRUE(ui->send(append(cmd(kCmdActivatePreset).putU32(1).putU32(uint32_t(-1)), presetBytes).v));
    EXPECT_EQ(base->getRecordCount(), ++entries);
    // The same preset data under the id of the io registry. Registry 1 goes by "dove", so the
    // prefix alone is enough to have it refused.
    preset.name = "QLIO:Foreign";
    const std::vector<uint8_t> foreign = bytesOf([&](CWriteSeqBuffer& o) { return preset.save(o); });
    EXPECT_EQ(run(append(cmd(kCmdActivatePreset).putU32(1).putU32(uint32_t(-1)), foreign).v),
              "Incompatible preset.\n");
    // No increment here: a refused preset must leave no record behind.
    EXPECT_EQ(base->getRecordCount(), entries);
}

} // namespace
} // namespace qel::test
