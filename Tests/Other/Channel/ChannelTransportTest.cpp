// The channel's transport: client ids, per-client queues, broadcasts, the poll and its batch run,
// the timer child and the synchronous run of client messages.
#include "ChannelTestSupport.h"
#include "Core/CConsole.h"

namespace qel::test {
namespace {

TMessage note(size_t payloadBytes, uint8_t fill) {
    Bytes b = cmd("note");
    b.v.insert(b.v.end(), payloadBytes, fill);
    return b.v;
}

TEST_F(ChannelTest, ClientIdsQueuesAndBroadcastsCarryMessagesUnchanged) {
    // No client yet: a broadcast disappears.
    CArray<uint8_t> early;
    fillMessage(early, note(4, 1));
    connector->sendToClient(kAllClients, early);
    EXPECT_EQ(connector->queuedMessageCount(0), -1);

    TUserInterface& first = openUserInterface();
    TUserInterface& second = openUserInterface();
    EXPECT_EQ(first.connector->getClientId(), 0u);
    EXPECT_EQ(second.connector->getClientId(), 1u);
    EXPECT_EQ(first.client->getClientId(), 0u);
    EXPECT_EQ(second.client->getClientId(), 1u);

    // Inline-sized and pooled messages, broadcast: each client gets the same bytes once.
    for (size_t payload : {size_t(10), size_t(300)}) {
        SCOPED_TRACE(testing::Message() << "payload of " << payload << " bytes");
        const TMessage sent = note(payload, uint8_t(payload));
        CArray<uint8_t> message;
        fillMessage(message, sent);
        connector->sendToClient(kAllClients, message);
        EXPECT_EQ(message.size(), 0) << "the last client takes the bytes over";
        EXPECT_EQ(connector->peekMessageSize(0), uint32_t(sent.size()));
        EXPECT_EQ(first.poll(), std::vector<TMessage>{sent});
        EXPECT_EQ(second.poll(), std::vector<TMessage>{sent});
        EXPECT_EQ(first.poll(), std::vector<TMessage>{}) << "a poll with nothing queued runs nothing";
    }

    // An unregistered id gets no queue; the dropped message stays with the caller.
    CArray<uint8_t> stray;
    fillMessage(stray, note(4, 7));
    connector->sendToClient(7, stray);
    EXPECT_EQ(connector->queuedMessageCount(7), -1);
    EXPECT_EQ(stray.size(), int32_t(note(4, 7).size()));
    // Empty messages are never queued.
    CArray<uint8_t> empty;
    connector->sendToClient(0, empty);
    connector->sendToClient(kAllClients, empty);
    EXPECT_EQ(connector->queuedMessageCount(0), 0);

    // Listener ids carry the client: 65,537 answers go to client 1 only.
    EXPECT_TRUE(second.send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(65537).v).v));
    EXPECT_EQ(connector->queuedMessageCount(0), 0);
    EXPECT_EQ(connector->queuedMessageCount(1), 3);
    EXPECT_TRUE(first.send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(1).v).v));
    EXPECT_EQ(connector->queuedMessageCount(0), 3);

    // Unregistering drops the queue; later messages for the id are dropped.
    second.root->destroy();
    uis.pop_back();
    EXPECT_EQ(connector->clientCount(), 1);
    EXPECT_EQ(connector->queuedMessageCount(1), -1);
    CArray<uint8_t> late;
    fillMessage(late, note(4, 2));
    connector->sendToClient(1, late);
    EXPECT_EQ(connector->queuedMessageCount(1), -1);
    // Ids are not handed out twice.
    EXPECT_EQ(openUserInterface().connector->getClientId(), 2u);
}

TEST_F(ChannelTest, ClientMessagesRunAtOnceAndFailCleanly) {
    TUserInterface& ui = openUserInterface();
    // A client message runs on the sending thread: the listener exists when send returns.
    EXPECT_TRUE(ui.send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(1).v).v));
    EXPECT_EQ(base->getParamListenerCount(), 1);
    EXPECT_EQ(run(cmd("no-such-command").v), "Unknown event 'no-such-command'.\n");
    EXPECT_FALSE(ui.send(cmd("no-such-command").v));
    EXPECT_FALSE(ui.send(Bytes().putU32(200).v)) << "a command name cut short";

    // Without a base object nothing runs.
    base->releaseLinks();
    EXPECT_EQ(run(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(2).v).v),
              "No base object defined.\n");
    EXPECT_FALSE(ui.send(append(cmd(kCmdListenParam).str("test.two"), Bytes().putU32(2).v).v));
    EXPECT_EQ(base->getParamListenerCount(), 1);
}

// A message that fails does not keep the later messages of its batch from running.
TEST_F(ChannelTest, BatchRunsEveryMessageAndReportsTheFirstError) {
    TUserInterface& ui = openUserInterface();
    const TMessage a = note(3, 1), b = note(3, 2);
    for (const TMessage& m : {a, cmd("nope").v, cmd("fail").v, b}) {
        CArray<uint8_t> message;
        fillMessage(message, m);
        connector->sendToClient(0, message);
    }
    // While the proxy event cannot run (no bridge for this thread), the poll gathers one batch.
    ui.root->bridgeThread = std::thread::id();
    EXPECT_EQ(errorText(ui.connector->pollBaseData()), "");
    EXPECT_EQ(connector->queuedMessageCount(0), 0);
    EXPECT_TRUE(ui.client->received.empty());
    ui.root->bridgeThread = std::this_thread::get_id();
    {
        CConsoleCapture console;
        EXPECT_EQ(messages(ui.connector->onProcessBaseData()), "Unknown event 'nope'.\n");
    }
    EXPECT_EQ(ui.client->received, (std::vector<TMessage>{a, b}));
    EXPECT_EQ(errorText(ui.connector->onProcessBaseData()), "") << "the batch is gone";

    // Without a client object the batch is dropped with an error.
    ui.client->releaseLinks();
    ui.client->received.clear();
    CArray<uint8_t> orphan;
    fillMessage(orphan, a);
    connector->sendToClient(0, orphan);
    ui.root->bridgeThread = std::thread::id();
    EXPECT_EQ(errorText(ui.connector->pollBaseData()), "");
    ui.root->bridgeThread = std::this_thread::get_id();
    EXPECT_EQ(messages(ui.connector->onProcessBaseData()), "No client object defined.\n");
    EXPECT_TRUE(ui.client->received.empty());
}

TEST_F(ChannelTest, TimerChildIsMadeOnceAndFollowsFps) {
    const int before = CTestTimer::made;
    TUserInterface& ui = openUserInterface();
    ASSERT_NE(ui.timer(), nullptr);
    EXPECT_EQ(ui.timer()->fps, 30.0);
    EXPECT_EQ(errorText(ui.connector->setAttribute(S(kAttrFps), S("60"), true)), "");
    EXPECT_EQ(CTestTimer::made, before + 1);
    EXPECT_EQ(ui.timer()->fps, 60.0);
    EXPECT_EQ(ui.root->findChild(S("interface-client-connector.timer#1")), nullptr);
}

TEST_F(ChannelTest, BaseConnectorLookupErrorsReachInit) {
    // Without the root pointer the path is resolved in the user-interface tree, where it names nothing.
    CObject* uiRoot = makeRoot();
    CTemplateNode node(S(kTagParamInterfaceClientConnectorUni), S("interface-client-connector"));
    node.addAttribute(S(kAttrBaseConnector), S("plugin.interface-base-connector"));
    const std::string missing = loadNode(uiRoot, node);
    EXPECT_NE(missing.find("Unable to find object 'plugin.interface-base-connector'"), std::string::npos)
        << missing;
    CTemplateNode wrongType(S(kTagParamInterfaceClientConnectorUni), S("second"));
    wrongType.addAttribute(S(kAttrBaseConnector), S("plugin.param-collector"));
    EXPECT_EQ(errorText(uiRoot->setAttributePtr(S(kAttrBaseConnectorRootPtr), root, true)), "");
    const std::string error = loadNode(uiRoot, wrongType);
    EXPECT_NE(error.find("Incompatible type of object 'plugin.param-collector'"), std::string::npos) << error;
    uiRoot->destroy();
}

} // namespace
} // namespace qel::test
