// Damaged client messages: every command cut at every byte, and an over-long string, is a read error
// that changes nothing and sends nothing.
#include "Audio/CAudioPreset.h"
#include "ChannelTestSupport.h"

namespace qel::test {
namespace {

// Gives damaged messages a live session to spoil. SetUp() leaves a parameter listener, a registry
// listener, an undo record still open and a visualisation listening, so a half-read command would
// have something to act on. The tests hand their messages straight to the base connector with
// run(), which returns the read error as text, and compare state() before and after. SetUp() has
// to end with nothing pending, because state() also reports queued answers and visualisation
// changes not yet collected.
class ChannelDamage : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        ui = &openUserInterface();
        ASSERT_TRUE(ui->send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(1).v).v));
        ASSERT_TRUE(
            ui->send(append(cmd(kCmdListenRegistry).str("plugin.param-registry"), Bytes().putU32(1).v).v));
        ASSERT_TRUE(ui->send(cmd(kCmdCreateUndoData).putU32(1).str("Open").putU32(0).putU32(0).v));
        // Moves group 0 from its default 0.25 to 0.6 under undo id 1, so the open record is not
        // empty when the cut submit, remove and history commands arrive.
        Bytes b = cmd(kCmdChangeParam);
        b.putU32(1).putU32(1);
        ASSERT_TRUE(ui->send(floatUpdate(b, 0, 0, {0.6}).v));
        ASSERT_TRUE(
            ui->send(append(cmd(kCmdListenViz).putU32(kNoExportSlot), Bytes().str("viz").putU32(1).v).v));
        // The listening is counted; the collector has no pending change left.
        CArray<TVizListenerRef>* pending = viz->takeListenerChanges();
        viz->processBlock(pending, false);
        delete pending;
        // Runs the answers to the messages above, so that they no longer sit in the queue whose
        // length state() reports.
        ui->poll();
    }
    // Everything a command could change, as text.
    std::string state() {
        std::string s;
        for (int32_t g = 0; g < 2; ++g) s += std::to_string(twoGroup->getValue(g, 0)) + " ";
        CArray<CString*> labels;
        uint32_t position = 0;
        base->getHistory(labels, position);
        s += std::to_string(labels.size()) + "@" + std::to_string(position) + " ";
        s += std::to_string(base->getOpenUndoRecordCount()) + " " +
             std::to_string(base->getParamListenerCount());
        s +=
            " " + std::to_string(master->getCurrentProgram()) + " " + master->getProgramName(0).toStdString();
        // A refused command that still answered would show in the q figure, since the tests do not
        // poll between two messages.
        s += " " + std::to_string(provider.changes.size()) + " q" +
             std::to_string(connector->queuedMessageCount(0));
        // Visualisation listenings, any listening change handed to the collector, the label imports.
        s += " v" + std::to_string(base->getVizListeningCount());
        // Taking the list empties the collector and leaves the deletion to the caller, so a stray
        // change shows in a single call of state(). That is why the test compares after each cut
        // and not once at the end.
        if (CArray<TVizListenerRef>* pending = viz->takeListenerChanges()) {
            for (const TVizListenerRef& ref : *pending)
                s += " " + ref.entry->name->toStdString() + ":" + std::to_string(ref.delta);
            delete pending;
        }
        s += " i" + std::to_string(provider.labelImports);
        return s;
    }
    TUserInterface* ui = nullptr;
};

TEST_F(ChannelDamage, EveryCommandCutAnywhereIsRefusedWithoutChange) {
    CAudioPreset preset;
    master->capturePreset(preset, -1);
    preset.name = "dove:Cut";
    const std::vector<uint8_t> presetBytes = bytesOf([&](CWriteSeqBuffer& o) { return preset.save(o); });
    Bytes change = cmd(kCmdChangeParam);
    change.putU32(1).putU32(1);
    floatUpdate(change, 1, 0, {0.9});
    const uint32_t all = uint32_t(-1);
    // Each entry is a complete message, but the loops below run only shorter pieces of it, so all
    // cuts meet the same session and the order of the entries does not matter.
    const std::vector<TMessage> commands = {
        cmd(kCmdCreateUndoData).putU32(2).str("New").putU32(1).putU32(all).v,
        cmd(kCmdRemoveUndoData).putU32(1).v,
        cmd(kCmdSubmitUndoData).putU32(1).str("Done").v,
        cmd(kCmdRequestUndoHistory).putU32(0).v,
        cmd(kCmdSetUndoHistoryPos).putU32(0).v,
        cmd(kCmdStepUndoHistory).putU32(1).v,
        append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(2).v).v,
        cmd(kCmdUnlistenParam).putU32(1).v,
        change.v,
        cmd(kCmdResetParam).putU32(1).putU32(all).putU32(all).putU32(1).putU32(0).v,
        append(cmd(kCmdListenRegistry).str("plugin.param-registry-io"), Bytes().putU32(2).v).v,
        cmd(kCmdUnlistenRegistry).putU32(1).v,
        cmd(kCmdSetCurrentProgram).putU32(1).putU32(3).v,
        append(cmd(kCmdRenamePreset).putU32(1).putU32(0), Bytes().str("Renamed").v).v,
        cmd(kCmdActivateFactoryPreset).putU32(1).putU32(2).v,
        append(cmd(kCmdActivatePreset).putU32(1).putU32(all), presetBytes).v,
        cmd(kCmdRequestPreset).putU32(1).putU32(5).putU32(0).putU32(all).putU32(all).v,
        cmd(kCmdRequestBank).putU32(1).putU32(5).putU32(1).v,
        append(cmd(kCmdSetDefaultPreset).putU32(1), presetBytes).v,
        cmd(kCmdActivateDefaultPreset).putU32(1).v,
        cmd(kCmdExchangeShadowPreset).putU32(1).v,
        cmd(kCmdUpdateShadowPreset).putU32(1).v,
        append(cmd(kCmdListenViz).putU32(kNoExportSlot), Bytes().str("other-viz").putU32(2).v).v,
        cmd(kCmdUnlistenViz).putU32(1).v,
        cmd(kCmdRequestVizData).putU32(0).f64(30.0).v,
        cmd(kCmdRequestExportSlotNames).putU32(0).v,
        cmd(kCmdRequestInternalChannelCount).putU32(0).v,
        cmd(kCmdRequestGroupCount).putU32(0).v,
        cmd(kCmdRequestIoChannelCounts).putU32(0).v,
        cmd(kCmdRequestSampleRate).putU32(0).v,
        cmd(kCmdImportChannelLabels).v,
    };
    const std::string before = state();
    for (const TMessage& full : commands) {
        CChannelReader name;
        name.point(full.data(), int32_t(full.size()), 0);
        CString command;
        ASSERT_EQ(errorText(name.readString(command)), "");
        SCOPED_TRACE(command.toStdString());
        // Cuts inside a preset record are many: every byte up to the record, then a stride.
        const size_t fields = size_t(name.getReadPosition());
        // Starts with the empty message and never reaches the full length. With a name field of 20
        // bytes, cuts 0 to 84 come one by one, then 91, 98 and so on. As 7 shares no factor with 4
        // or 8, the later cuts fall at changing offsets inside 4-byte and 8-byte fields.
        for (size_t cut = 0; cut < full.size(); cut += cut < fields + 64 ? 1 : 7) {
            const TMessage part(full.begin(), full.begin() + cut);
            ASSERT_NE(run(part), "") << "cut at " << cut;
            ASSERT_EQ(state(), before) << "cut at " << cut;
        }
    }
}

TEST_F(ChannelDamage, OverlongStringsAreRefused) {
    const std::string before = state();
    // One character more than the length accepted at the end of this test, so the two lengths pin
    // the limit from both sides.
    const std::string longName(61441, 'x');
    EXPECT_EQ(run(append(cmd(kCmdListenParam).str(longName), Bytes().putU32(2).v).v),
              "String length 61441 too long in readString().\n");
    EXPECT_EQ(run(append(cmd(kCmdRenamePreset).putU32(1).putU32(0), Bytes().str(longName).v).v),
              "String length 61441 too long in readString().\n");
    EXPECT_EQ(state(), before);
    // The longest allowed string is read.
    EXPECT_EQ(run(append(cmd(kCmdListenParam).str(std::string(61440, 'y')), Bytes().putU32(2).v).v), "");
}

} // namespace
} // namespace qel::test
