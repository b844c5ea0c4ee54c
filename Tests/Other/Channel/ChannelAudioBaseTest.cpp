// The audio interface base: configuration answers from the data provider or the defaults, numbered
// sample-rate answers, the plug-in core's broadcasts, visualisation listenings counted in the
// collector, packets and export slot names, the label import and the host edit gestures; the audio
// interface client mirroring the instance through it.
#include "ChannelClientSupport.h"
#include "ChannelTestSupport.h"

#include <functional>

namespace qel::test {
namespace {

constexpr const char* kMeterName = "plugin.modMain.modMeterOut";

TMessage listenViz(uint32_t exportSlot, const char* name, uint32_t id) {
    return append(cmd(kCmdListenViz).putU32(exportSlot), Bytes().str(name).putU32(id).v).v;
}

class ChannelAudioBase : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        first = &openUserInterface();
        second = &openUserInterface();
    }
    // The plug-in core's hand-over of the listening changes before a host block.
    void block() {
        CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
        viz->processBlock(changes, false);
        delete changes;
    }
    int32_t listenCount(const char* name) { return viz->getVizEntry(S(name))->listenCount; }
    TUserInterface* first = nullptr;
    TUserInterface* second = nullptr;
};

// Each request is answered to the client it names, with the provider's values or the defaults.
TEST_F(ChannelAudioBase, ConfigurationRequestsAnswerTheRequesterWithProviderValuesOrDefaults) {
    struct Case {
        const char* what;
        TMessage request;
        TMessage withProvider;
        TMessage withoutProvider;
    };
    const std::vector<Case> cases = {
        {"internal channels", cmd(kCmdRequestInternalChannelCount).putU32(1).v,
         cmd(kMsgUpdateInternalChannelCount).putU32(4).v, cmd(kMsgUpdateInternalChannelCount).putU32(1).v},
        {"groups", cmd(kCmdRequestGroupCount).putU32(1).v, cmd(kMsgUpdateGroupCount).putU32(2).v,
         cmd(kMsgUpdateGroupCount).putU32(1).v},
        {"io channels", cmd(kCmdRequestIoChannelCounts).putU32(1).v,
         cmd(kMsgUpdateIoChannelCounts).putU32(3).putU32(2).putU32(1).v,
         cmd(kMsgUpdateIoChannelCounts).putU32(1).putU32(1).putU32(0).v},
        // The sequence counts every sample-rate answer of the instance: 1 and 2 here, 3 and 4 below.
        {"sample rate", cmd(kCmdRequestSampleRate).putU32(1).v,
         cmd(kMsgUpdateSampleRate).putU32(1).f64(96000).v, cmd(kMsgUpdateSampleRate).putU32(3).f64(44100).v},
        {"sample rate again", cmd(kCmdRequestSampleRate).putU32(1).v,
         cmd(kMsgUpdateSampleRate).putU32(2).f64(96000).v, cmd(kMsgUpdateSampleRate).putU32(4).f64(44100).v},
    };
    for (bool withProvider : {true, false}) {
        base->setDataProvider(withProvider ? &provider : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProvider ? " with provider" : " without provider"));
            ASSERT_TRUE(first->send(c.request));
            EXPECT_EQ(first->poll(), std::vector<TMessage>{});
            EXPECT_EQ(second->poll(),
                      std::vector<TMessage>{withProvider ? c.withProvider : c.withoutProvider});
        }
    }
}

TEST_F(ChannelAudioBase, CoreBroadcastsReachEveryClient) {
    struct Case {
        const char* what;
        std::function<void()> send;
        TMessage message;
    };
    const std::vector<Case> cases = {
        {"clear", [&] { base->sendClearClient(); }, cmd(kMsgClearClient).v},
        {"start", [&] { base->sendStartViz(); }, cmd(kMsgStartViz).v},
        {"stop", [&] { base->sendStopViz(); }, cmd(kMsgStopViz).v},
        {"io channels", [&] { base->sendIOChannelCounts(kAllClients); },
         cmd(kMsgUpdateIoChannelCounts).putU32(3).putU32(2).putU32(1).v},
        {"sample rate", [&] { base->sendSampleRate(kAllClients); },
         cmd(kMsgUpdateSampleRate).putU32(1).f64(96000).v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.send();
        EXPECT_EQ(first->poll(), std::vector<TMessage>{c.message});
        EXPECT_EQ(second->poll(), std::vector<TMessage>{c.message});
    }
}

TEST_F(ChannelAudioBase, ListeningsCountInTheCollectorOncePerId) {
    const int32_t before = listenCount(kMeterName);
    ASSERT_TRUE(first->send(listenViz(kNoExportSlot, kMeterName, 1)));
    ASSERT_TRUE(first->send(listenViz(kNoExportSlot, kMeterName, 1))) << "a repeated id is ignored";
    ASSERT_TRUE(second->send(listenViz(kNoExportSlot, kMeterName, 65537)));
    block();
    EXPECT_EQ(listenCount(kMeterName), before + 2);
    EXPECT_EQ(collector->findParam(S("plugin.modMain.modMeterOut-enable"))->getValue(0, 0), 1.0);

    ASSERT_TRUE(first->send(cmd(kCmdUnlistenViz).putU32(1).v));
    ASSERT_TRUE(first->send(cmd(kCmdUnlistenViz).putU32(1).v)) << "a second unlisten does nothing";
    ASSERT_TRUE(first->send(cmd(kCmdUnlistenViz).putU32(99).v)) << "an unknown id is ignored";
    block();
    EXPECT_EQ(listenCount(kMeterName), before + 1);
    EXPECT_EQ(base->getVizListeningCount(), 1);

    // A listening of an export slot is recorded without a count of its own; a slot the process does
    // not have is refused.
    ASSERT_TRUE(first->send(listenViz(3, kMeterName, 2)));
    EXPECT_EQ(base->getVizListeningCount(), 2);
    EXPECT_EQ(run(listenViz(48, kMeterName, 3)), "Invalid export slot 48.\n");
    EXPECT_EQ(base->getVizListeningCount(), 2);
    block();
    EXPECT_EQ(listenCount(kMeterName), before + 1);

    // Tearing the base down gives back what is still counted, once; the records stay.
    base->releaseLinks();
    base->releaseLinks();
    block();
    EXPECT_EQ(listenCount(kMeterName), before);
    EXPECT_EQ(collector->findParam(S("plugin.modMain.modMeterOut-enable"))->getValue(0, 0), 0.0);
    EXPECT_EQ(base->getVizListeningCount(), 2);
}

TEST_F(ChannelAudioBase, VizDataGoesToTheRequesterOnly) {
    ASSERT_TRUE(first->send(listenViz(kNoExportSlot, kMeterName, 1)));
    block();
    auto* meter = new CAudioVizDataMeter();
    meter->level = 0.5;
    meter->peakLevel = 0.75;
    viz->submitVizData(viz->getVizEntry(S(kMeterName)), meter);
    // The packet as the collector writes it: time, one group of one item, the end mark.
    CAudioVizDataMeter same;
    same.level = 0.5;
    same.peakLevel = 0.75;
    same.slot = CAudioVizData::kOwnSlot;
    CWriteSeqBuffer scratch;
    Bytes expected = cmd(kMsgVizData);
    expected.f64(0.0).putU32(1).str(kMeterName);
    append(expected, bytesOf([&](CWriteSeqBuffer& o) { return same.writeItem(o, scratch); }));
    expected.putU32(0);

    ASSERT_TRUE(first->send(cmd(kCmdRequestVizData).putU32(1).f64(24.0).v));
    EXPECT_EQ(first->poll(), std::vector<TMessage>{});
    EXPECT_EQ(second->poll(), std::vector<TMessage>{expected.v});
    EXPECT_EQ(dynamic_cast<CAudioEnv*>(plugin->findChild(S("audio-env")))->requestedVizRate, 24.0);
    // Nothing queued since: an empty packet.
    ASSERT_TRUE(first->send(cmd(kCmdRequestVizData).putU32(0).f64(24.0).v));
    EXPECT_EQ(first->poll(), std::vector<TMessage>{cmd(kMsgVizData).f64(0.0).putU32(0).v});
}

TEST_F(ChannelAudioBase, ExportSlotNamesOnRequestAndOnEveryCollectorChange) {
    const TMessage names = cmd(kMsgExportSlotNames).putU32(0).v;
    ASSERT_TRUE(first->send(cmd(kCmdRequestExportSlotNames).putU32(0).v));
    EXPECT_EQ(first->poll(), std::vector<TMessage>{names});
    EXPECT_EQ(second->poll(), std::vector<TMessage>{});
    // The collector's notification id 0: the slot assignment changed.
    viz->notify(nullptr);
    EXPECT_EQ(first->poll(), std::vector<TMessage>{names});
    EXPECT_EQ(second->poll(), std::vector<TMessage>{names});
    base->releaseLinks();
    viz->notify(nullptr);
    EXPECT_EQ(first->poll(), std::vector<TMessage>{});
}

TEST_F(ChannelAudioBase, LabelImportAndEditGesturesGoToTheProvider) {
    ASSERT_TRUE(first->send(cmd(kCmdImportChannelLabels).v));
    EXPECT_EQ(provider.labelImports, 1);
    EXPECT_EQ(first->poll(), std::vector<TMessage>{}) << "no answer";

    ASSERT_TRUE(first->send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(1).v).v));
    auto edit = [&](double value) {
        Bytes change = cmd(kCmdChangeParam);
        change.putU32(1).putU32(1);
        floatUpdate(change, 0, 0, {value});
        ASSERT_TRUE(first->send(cmd(kCmdCreateUndoData).putU32(1).str("Edit").putU32(0).putU32(0).v));
        ASSERT_TRUE(first->send(change.v));
        ASSERT_TRUE(first->send(cmd(kCmdSubmitUndoData).putU32(1).str("").v));
    };
    edit(0.5);
    EXPECT_EQ(provider.changes, (std::vector<TChange>{{"begin", 0, 0}, {"end", 0, 0}}));

    // Without a provider the same commands succeed and reach nobody.
    base->setDataProvider(nullptr);
    ASSERT_TRUE(first->send(cmd(kCmdImportChannelLabels).v));
    edit(0.6);
    EXPECT_EQ(provider.labelImports, 1);
    EXPECT_EQ(provider.changes.size(), 2u);
    EXPECT_EQ(base->getRecordCount(), 2);
}

// A user interface that goes away (its tree destroyed, its connector unregistered) leaves nothing on
// the audio side: its open undo record ends its user change at the host, its parameter listener and
// its meter listening go. The other user interface's stay and go on working.
TEST_F(ChannelAudioBase, AUserInterfaceThatGoesAwayLeavesNothingOpen) {
    // Ids a client makes are (client id << 16) + n; the first user interface is client 0.
    const uint32_t stays = 0u << 16, goes = 1u << 16;
    for (const auto& [ui, client] : {std::pair{first, stays}, std::pair{second, goes}}) {
        ASSERT_TRUE(ui->send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(client + 1).v).v));
        ASSERT_TRUE(ui->send(cmd(kCmdCreateUndoData).putU32(client + 2).str("Edit").putU32(0).putU32(0).v));
        // The first edits group 1, the second group 0: the provider's gestures tell them apart.
        Bytes change = cmd(kCmdChangeParam);
        change.putU32(client + 1).putU32(client + 2);
        floatUpdate(change, client == stays ? 1 : 0, 0, {0.5});
        ASSERT_TRUE(ui->send(change.v));
        ASSERT_TRUE(ui->send(listenViz(kNoExportSlot, kMeterName, client + 3)));
    }
    block();
    const int32_t listening = listenCount(kMeterName);
    EXPECT_EQ(provider.changes, (std::vector<TChange>{{"begin", 1, 0}, {"begin", 0, 0}}));
    ASSERT_EQ(base->getOpenUndoRecordCount(), 2);
    ASSERT_EQ(base->getParamListenerCount(), 2);
    ASSERT_EQ(base->getVizListeningCount(), 2);

    CObject* gone = second->root;
    second->root = makeRoot(); // what the fixture's tear-down destroys in its place
    gone->destroy();
    block();
    EXPECT_EQ(provider.changes.back(), (TChange{"end", 0, 0}));
    EXPECT_EQ(base->getOpenUndoRecordCount(), 1);
    EXPECT_EQ(base->getParamListenerCount(), 1);
    EXPECT_EQ(base->getVizListeningCount(), 1);
    EXPECT_EQ(listenCount(kMeterName), listening - 1);
    EXPECT_EQ(base->getRecordCount(), 0) << "a dropped record enters no history";

    // The first user interface's record is still open and submits as usual.
    ASSERT_TRUE(first->send(cmd(kCmdSubmitUndoData).putU32(stays + 2).str("").v));
    EXPECT_EQ(provider.changes.back(), (TChange{"end", 1, 0}));
    EXPECT_EQ(base->getRecordCount(), 1);
    EXPECT_EQ(base->getOpenUndoRecordCount(), 0);
}

// The user-interface end against the real base: its first requests are answered with the
// provider's configuration, later announcements follow, and its listenings count in the collector.
class ChannelAudioRoundTrip : public ChannelClientTest {};

TEST_F(ChannelAudioRoundTrip, AudioClientMirrorsTheInstance) {
    TUserInterface& ui = openUserInterface(true, "test:audio-client");
    auto* client = dynamic_cast<CAudioInterfaceClient*>(ui.end);
    ASSERT_NE(client, nullptr);
    auto configuration = [&] {
        return std::vector<double>{
            double(client->getInternalChannelCount()),  double(client->getGroupCount()),
            double(client->getInChannelCount()),        double(client->getOutChannelCount()),
            double(client->getSidechainChannelCount()), client->getSampleRate()};
    };
    EXPECT_EQ(configuration(), (std::vector<double>{2, 2, 2, 2, 0, 44100})) << "before the first poll";
    ui.timer()->tick();
    EXPECT_EQ(configuration(), (std::vector<double>{4, 2, 3, 2, 1, 96000}));
    provider.sampleRate = 48000;
    provider.inChannels = 2;
    provider.sidechainChannels = 0;
    base->sendSampleRate(kAllClients);
    base->sendIOChannelCounts(kAllClients);
    ui.timer()->tick();
    EXPECT_EQ(configuration(), (std::vector<double>{4, 2, 2, 2, 0, 48000}));

    TVizEntry* entry = viz->getVizEntry(S(kMeterName));
    const int32_t before = entry->listenCount;
    const uint32_t id = client->listenViz(kNoExportSlot, S(kMeterName));
    CArray<TVizListenerRef>* changes = viz->takeListenerChanges();
    viz->processBlock(changes, false);
    delete changes;
    EXPECT_EQ(entry->listenCount, before + 1);
    client->unlistenViz(id);
    changes = viz->takeListenerChanges();
    viz->processBlock(changes, false);
    delete changes;
    EXPECT_EQ(entry->listenCount, before);
}

} // namespace
} // namespace qel::test
