// The audio interface client: its requests as written, the audio side's answers (counts, sample-rate
// sequence, visualisation traffic) and the group names it derives from the group-names parameter.
#include "ChannelClientSupport.h"

namespace qel::test {
namespace {

// Records the visualisation traffic handed on; the packet is one uint32_t here.
struct TVizSpy : CAudioInterfaceVizProcessor {
    // Each override appends one entry to calls, so a single vector comparison checks which calls
    // arrived and in what order.
    void startViz() override { calls.push_back("start"); }
    void stopViz() override { calls.push_back("stop"); }
    void clearVizData() override { calls.push_back("clear"); }
    // The entry is made after the read. A message without its value leaves through QEL_TRY with
    // the read error and adds nothing to calls.
    [[nodiscard]] CError* processVizData(CInputStream& stream) override {
        uint32_t value = 0;
        QEL_TRY(stream.readUInt32(&value));
        calls.push_back("data " + std::to_string(value));
        return nullptr;
    }
    // Reads just the count at the head of the message; a count of 0 is recorded as "names 0".
    [[nodiscard]] CError* onExportSlotNamesChanged(CInputStream& stream) override {
        uint32_t count = 0;
        QEL_TRY(stream.readUInt32(&count));
        calls.push_back("names " + std::to_string(count));
        return nullptr;
    }
    std::vector<std::string> calls;
};

class ChannelAudioClient : public ChannelClientTest {
protected:
    // Loads the tree into the fixture and returns its client, so a test can still reach the
    // recorded requests through tree.capture. A null groupNames leaves the group-names attribute
    // off the client's node. The cast gives null when no CTestAudioClient is found, which is why
    // each test asserts on the result first.
    CTestAudioClient* open(const char* groupNames = nullptr) {
        tree = openCaptureTree("test:audio-client", "^capture", groupNames);
        EXPECT_EQ(tree.error, "");
        return dynamic_cast<CTestAudioClient*>(tree.client);
    }
    TCaptureTree tree;
};

TEST_F(ChannelAudioClient, InitAsksForTheConfigurationAndRequestsWriteTheirFields) {
    CTestAudioClient* client = open("plugin.modMain.io-params.group-names");
    ASSERT_NE(client, nullptr);
    // Compares order as well as content. The group-names parameter is listened to last and takes
    // parameter id 1, the id that destroy() gives back at the end of this test.
    EXPECT_EQ(
        tree.capture->sent,
        (std::vector<TMessage>{
            cmd(kCmdRequestUndoHistory).putU32(0).v, cmd(kCmdRequestInternalChannelCount).putU32(0).v,
            cmd(kCmdRequestGroupCount).putU32(0).v, cmd(kCmdRequestIoChannelCounts).putU32(0).v,
            cmd(kCmdRequestSampleRate).putU32(0).v,
            append(cmd(kCmdListenParam).str("plugin.modMain.io-params.group-names"), Bytes().putU32(1).v)
                .v}));
    // Before any answer: the default configuration.
    EXPECT_EQ(client->getInternalChannelCount(), 2u);
    EXPECT_EQ(client->getGroupCount(), 2u);
    EXPECT_EQ(client->getInChannelCount(), 2u);
    EXPECT_EQ(client->getOutChannelCount(), 2u);
    EXPECT_EQ(client->getSidechainChannelCount(), 0u);
    EXPECT_EQ(client->getSampleRate(), 44100.0);

    // sent keeps growing, so the requests from init are cleared before the next comparison.
    tree.capture->sent.clear();
    // Visualisation ids have their own counter: parameter id 1 is already taken by the group
    // names, and the first visualisation still gets 1.
    EXPECT_EQ(client->listenViz(kNoChannelId, S("meter")), 1u);
    EXPECT_EQ(client->listenViz(3, S("scope")), 2u);
    // Id 99 was not handed out. The expected list has no message for it, so unlistening an unknown
    // id must send nothing.
    client->unlistenViz(99);
    client->requestVizData(30.0);
    client->requestExportSlotNames();
    // Run by event name; the request that leaves is the bare command, without the zero that
    // precedes the rate in the requestVizData message.
    EXPECT_EQ(errorText(client->runEvent(S(kCmdImportChannelLabels))), "");
    EXPECT_EQ(tree.capture->sent,
              (std::vector<TMessage>{
                  append(cmd(kCmdListenViz).putU32(kNoChannelId).str("meter"), Bytes().putU32(1).v).v,
                  append(cmd(kCmdListenViz).putU32(3).str("scope"), Bytes().putU32(2).v).v,
                  cmd(kCmdRequestVizData).putU32(0).f64(30.0).v, cmd(kCmdRequestExportSlotNames).putU32(0).v,
                  cmd(kCmdImportChannelLabels).v}));

    // Leaving: visualisations first, then the group-names parameter.
    tree.capture->sent.clear();
    // Visualisation 2 is given back by hand and that request cleared away, so destroy() has
    // visualisation 1 and parameter 1 left to unlisten.
    client->unlistenViz(2);
    tree.capture->sent.clear();
    CCaptureConnector* capture = tree.capture;
    // Destroys the client alone. The connector is a separate child of the root and is still there
    // to record what the client sends as it leaves.
    client->destroy();
    EXPECT_EQ(capture->sent,
              (std::vector<TMessage>{cmd(kCmdUnlistenViz).putU32(1).v, cmd(kCmdUnlistenParam).putU32(1).v}));
}

TEST_F(ChannelAudioClient, AnswersUpdateTheConfigurationAndPostTheirEvents) {
    CTestAudioClient* client = open();
    ASSERT_NE(client, nullptr);
    // The cases run in sequence on one client, so each row states the whole configuration and the
    // running number of posts, not just what its own message changes. A new row in the middle
    // shifts the expectations of those after it.
    struct Case {
        const char* what;
        TMessage message;
        bool fails;
        int posts;
        uint32_t internal, groups, in, out, sidechain;
        double rate;
    };
    // A rate message carries a sequence number before the rate. After 7 with 48000, number 5 is
    // dropped without error or post, while a second 7 with 88200 is taken: equal passes, lower
    // does not. The cut channel-count message holds two readable ones, yet the counts stay 6, 4
    // and 2, so nothing is stored until all three are read. Repeating group count 4 changes no
    // value and still posts, taking posts from 5 to 6.
    const std::vector<Case> cases = {
        {"internal", cmd(kMsgUpdateInternalChannelCount).putU32(8).v, false, 1, 8, 2, 2, 2, 0, 44100},
        {"groups", cmd(kMsgUpdateGroupCount).putU32(4).v, false, 2, 8, 4, 2, 2, 0, 44100},
        {"io", cmd(kMsgUpdateIoChannelCounts).putU32(6).putU32(4).putU32(2).v, false, 3, 8, 4, 6, 4, 2,
         44100},
        {"io cut after two", cmd(kMsgUpdateIoChannelCounts).putU32(1).putU32(1).v, true, 3, 8, 4, 6, 4, 2,
         44100},
        {"rate 7", cmd(kMsgUpdateSampleRate).putU32(7).f64(48000).v, false, 4, 8, 4, 6, 4, 2, 48000},
        {"rate 5 after 7", cmd(kMsgUpdateSampleRate).putU32(5).f64(96000).v, false, 4, 8, 4, 6, 4, 2, 48000},
        {"rate 7 again", cmd(kMsgUpdateSampleRate).putU32(7).f64(88200).v, false, 5, 8, 4, 6, 4, 2, 88200},
        {"rate cut", cmd(kMsgUpdateSampleRate).putU32(9).v, true, 5, 8, 4, 6, 4, 2, 88200},
        {"same count again", cmd(kMsgUpdateGroupCount).putU32(4).v, false, 6, 8, 4, 6, 4, 2, 88200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // deliver() returns the error text, empty on success, so this line checks accepted and
        // refused messages alike.
        EXPECT_EQ(deliver(client, c.message).empty(), !c.fails);
        // Read straight after the delivery, which works because openCaptureTree makes this thread
        // the one that runs the root's events.
        EXPECT_EQ(client->posts, c.posts);
        EXPECT_EQ(client->getInternalChannelCount(), c.internal);
        EXPECT_EQ(client->getGroupCount(), c.groups);
        EXPECT_EQ(client->getInChannelCount(), c.in);
        EXPECT_EQ(client->getOutChannelCount(), c.out);
        EXPECT_EQ(client->getSidechainChannelCount(), c.sidechain);
        EXPECT_EQ(client->getSampleRate(), c.rate);
    }
}

TEST_F(ChannelAudioClient, VisualisationTrafficReachesTheProcessorOnly) {
    CTestAudioClient* client = open();
    ASSERT_NE(client, nullptr);
    // One message for each method of the spy, in the order its calls are compared below;
    // kMsgClearClient is the one that ends in clearVizData.
    const std::vector<TMessage> traffic = {cmd(kMsgStartViz).v, cmd(kMsgVizData).putU32(5).v,
                                           cmd(kMsgExportSlotNames).putU32(0).v, cmd(kMsgStopViz).v,
                                           cmd(kMsgClearClient).v};
    for (const TMessage& m : traffic) EXPECT_EQ(deliver(client, m), "") << "dropped without a processor";

    TVizSpy spy;
    client->setVizProcessor(&spy);
    // The same five messages again. The spy ends with five entries, not ten, so traffic from
    // before the processor was set is not kept for it.
    for (const TMessage& m : traffic) EXPECT_EQ(deliver(client, m), "");
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"start", "data 5", "names 0", "stop", "clear"}));
    EXPECT_NE(deliver(client, cmd(kMsgVizData).v), "") << "the processor's read error comes back";
    // The spy is a local and ends with this test, while the client lives until TearDown, so the
    // client must let go of the pointer here.
    client->setVizProcessor(nullptr);
}

// The group-names parameter as the audio side sends it: a string per element, element i naming
// group i, defaults "1".."3".
TEST_F(ChannelAudioClient, GroupNamesComeFromTheParameterOrTheGroupNumber) {
    CTestAudioClient* client = open("plugin.modMain.io-params.group-names");
    ASSERT_NE(client, nullptr);
    // The first parameter id of a fresh client, taken by the group names during init. The messages
    // below must carry it to reach that registration.
    const uint32_t id = 1;

    CAudioParamInfo info;
    info.elementSize = 1;
    info.dataType = 1;
    info.isSingleGroup = 1;
    info.name = "group-names";
    // The format is taken from info, so elementSize and dataType have to be set before this line.
    info.defaults.setFormat(info.getFormat());
    info.converterNames.addCString("shared::audio.paramcvt.text");
    ASSERT_EQ(errorText(info.parseConverterNames()), "");
    CAudioParamData defaultItems;
    std::vector<double> defaults;
    // The values are not the texts: each is the number addString returned for its text, and the
    // texts travel beside them in the items object.
    for (const char* name : {"1", "2", "3"}) defaults.push_back(defaultItems.addString(S(name)));
    CAudioParamUpdate whole;
    whole.group = CAudioParamUpdate::kWholeParameter;
    whole.elementCount = int32_t(defaults.size());
    whole.replaceWholeGroup = 1;
    whole.format = info.getFormat();
    // values and dataItems are bare pointers to locals, so defaults and defaultItems must stay
    // alive and unchanged until the last message using this update is built.
    whole.values = defaults.data();
    whole.dataItems = &defaultItems;
    CAudioParamData items;
    const std::vector<double> names = {double(items.addString(S("Main"))),
                                       double(items.addString(S("Drums")))};
    // A copy of whole, so the format and replaceWholeGroup carry over; the group, the count and
    // the two pointers are what differ.
    CAudioParamUpdate group0 = whole;
    group0.group = 0;
    group0.elementCount = 2;
    group0.values = names.data();
    group0.dataItems = &items;

    // Writes the id, a flag and the saved information, then a second flag and the saved values. A
    // zero flag leaves its block out, so infoMessage(false, nullptr) is the id followed by two
    // zeros.
    auto infoMessage = [&](bool withInfo, const CAudioParamUpdate* values) {
        Bytes b = cmd(kMsgUpdateParamInfo);
        b.putU32(id).putU32(withInfo ? 1 : 0);
        if (withInfo) append(b, bytesOf([&](CWriteSeqBuffer& o) { return info.save(o); }));
        b.putU32(values ? 1 : 0);
        if (values) append(b, bytesOf([&](CWriteSeqBuffer& o) { return values->save(o); }));
        return b.v;
    };
    // Here the saved update follows the id directly, with no flag in between.
    auto updateMessage = [&](const CAudioParamUpdate& u) {
        Bytes b = cmd(kMsgUpdateParam);
        b.putU32(id);
        return append(b, bytesOf([&](CWriteSeqBuffer& o) { return u.save(o); })).v;
    };
    auto name = [&](int32_t group) { return formatGroupName(client, group).toStdString(); };

    // No information: the group number.
    EXPECT_EQ(name(0), "1");
    // Groups count from 0 and their fallback names from 1, so group 7 is shown as "8".
    EXPECT_EQ(name(7), "8");
    // Information without values: no element size to index defaults by, still the number.
    ASSERT_EQ(deliver(client, infoMessage(true, nullptr)), "");
    ASSERT_NE(client->getGroupNamesInfo(), nullptr);
    EXPECT_EQ(name(1), "2");
    // Defaults and group 0's values; an element beyond group 0 takes its default, beyond the defaults
    // the first default.
    ASSERT_EQ(deliver(client, infoMessage(true, &whole)), "");
    ASSERT_EQ(deliver(client, updateMessage(group0)), "");
    EXPECT_EQ(name(0), "Main");
    EXPECT_EQ(name(1), "Drums");
    // Group 2 is past the two sent names and takes the third default; group 6 is past the three
    // defaults as well and takes the first, "1".
    EXPECT_EQ(name(2), "3");
    EXPECT_EQ(name(6), "1");
    // An update of another data type is ignored.
    CAudioParamUpdate foreign = group0;
    foreign.format.dataType = 0;
    foreign.dataItems = nullptr;
    const std::vector<double> numbers = {5, 6};
    foreign.values = numbers.data();
    ASSERT_EQ(deliver(client, updateMessage(foreign)), "");
    EXPECT_EQ(name(1), "Drums");
    // Information withdrawn: back to numbers.
    ASSERT_EQ(deliver(client, infoMessage(false, nullptr)), "");
    EXPECT_EQ(client->getGroupNamesInfo(), nullptr);
    EXPECT_EQ(name(1), "2");
}

} // namespace
} // namespace qel::test
