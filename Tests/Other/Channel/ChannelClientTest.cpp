// The user-interface end of the channel against the audio-side end: requests run at once in the base,
// answers reach the listeners when the client connector polls. Ids per client and kind, parameter
// and registry listeners, the undo history copy, and damaged answers refused without harm.
#include "ChannelClientSupport.h"

#include <functional>

namespace qel::test {
namespace {

// An id carries the client in its upper 16 bits and a counter in the lower 16: the first client
// hands out 1 and 2, the second 0x10001. Parameters, registries and undo records have separate
// counters, so each kind starts at 1 again.
TEST_F(ChannelClientTest, IdsArePerClientAndKindAndWrapPastLiveIds) {
    CTestClient* first = openClient();
    CTestClient* second = openClient();
    TParamSpy spy;
    TRegistrySpy registrySpy;
    uint32_t rid = 0;
    EXPECT_EQ(first->listenParam(S("test.two"), &spy), 1u);
    first->listenRegistry(S("plugin.param-registry"), &registrySpy, rid);
    EXPECT_EQ(rid, 1u);
    EXPECT_EQ(first->createUndoData(S(""), 0, 0), 1u);
    EXPECT_EQ(first->createUndoData(S(""), 0, 0), 2u);
    EXPECT_EQ(second->listenParam(S("test.two"), &spy), 0x10001u);
    second->listenRegistry(S("plugin.param-registry"), &registrySpy, rid);
    EXPECT_EQ(rid, 0x10001u);
    EXPECT_EQ(second->createUndoData(S(""), 0, 0), 0x10001u);

    // The counter part wraps from 65535 to 1 and skips the live id 1; answers stay with the client.
    second->setCounters(0xFFFE);
    TParamSpy wrapped;
    // From 0xFFFE the counter goes to 0xFFFF, giving 0x1FFFF. The next step wraps to 1, but
    // 0x10001 is still held by the registration above, so the counter moves on to 2.
    const uint32_t last = second->listenParam(S("test.two"), &wrapped);
    const uint32_t next = second->listenParam(S("test.two"), &wrapped);
    EXPECT_EQ(last, 0x1FFFFu);
    EXPECT_EQ(next, 0x10002u) << "0x10001 is still listened to";
    EXPECT_EQ(second->createUndoData(S(""), 0, 0), 0x1FFFFu);
    // The undo counter is not held up by the live parameter id of the same number: after 0x1FFFF
    // it gives 0x10001 again.
    EXPECT_EQ(second->createUndoData(S(""), 0, 0), 0x10001u);
    pollAll();
    // A registration is answered with three updates: group 9999, then groups 0 and 1. wrapped is
    // registered twice on the second client and spy once on each client, so both see the sequence
    // twice.
    EXPECT_EQ(wrapped.groups(), (std::vector<int32_t>{9999, 0, 1, 9999, 0, 1}));
    EXPECT_EQ(spy.groups(), (std::vector<int32_t>{9999, 0, 1, 9999, 0, 1})) << "once through each client";
}

TEST_F(ChannelClientTest, ParameterAnswersReachEachRegistrationOnce) {
    CTestClient* client = openClient();
    TParamSpy spy;
    // One listener may be registered twice for the same parameter; each registration has its own
    // id and gets its own answers.
    const uint32_t a = client->listenParam(S("test.two"), &spy);
    const uint32_t b = client->listenParam(S("test.two"), &spy);
    EXPECT_NE(a, b);
    pollAll();
    ASSERT_NE(spy.info, nullptr);
    EXPECT_EQ(spy.info->name.toStdString(), "two");
    EXPECT_EQ(spy.groups(), (std::vector<int32_t>{9999, 0, 1, 9999, 0, 1}));
    // Entry 0 is the one for group 9999, so entries 1 and 2 are groups 0 and 1 of the first
    // registration, with their starting values.
    EXPECT_EQ(spy.updates[1].second, std::vector<double>{0.25});
    EXPECT_EQ(spy.updates[2].second, std::vector<double>{0.75});

    // A change made through the client comes back once per registration.
    spy.updates.clear();
    CAudioParamUpdate update;
    update.group = 1;
    update.elementCount = 1;
    update.format = twoGroupInfo->getFormat();
    const double value = 0.5;
    update.values = &value;
    // The request names registration a, yet both registrations hear of the change, hence the two
    // updates after the poll.
    client->changeParam(a, update, kNoChannelId);
    EXPECT_EQ(twoGroup->getValue(1, 0), 0.5) << "the base ran the change at once";
    pollAll();
    EXPECT_EQ(spy.updates.size(), 2u);

    // An update queued before unlistenParam is not delivered.
    spy.updates.clear();
    // Set on the parameter itself, not through the client. This queues an update for both a and b;
    // b is given up before the poll, so just the one for a arrives.
    twoGroup->setValue(0, 0.125, nullptr, nullptr);
    client->unlistenParam(b);
    client->unlistenParam(b); // unknown now: nothing sent
    pollAll();
    EXPECT_EQ(spy.updates, (std::vector<std::pair<int32_t, std::vector<double>>>{{0, {0.125}}}));

    // A parameter the audio side does not hold: the information is dropped, no values follow.
    TParamSpy none;
    // The spy starts with an information object so that its removal can be seen. The answer
    // carries a zero flag, on which the spy deletes the object; infoCalls shows that an answer did
    // come.
    none.info = new CAudioParamInfo();
    client->listenParam(S("plugin.no-such-param"), &none);
    pollAll();
    EXPECT_EQ(none.info, nullptr);
    EXPECT_EQ(none.infoCalls, 1);
    EXPECT_TRUE(none.updates.empty());
}

TEST_F(ChannelClientTest, RequestsWriteTheirFieldsInOrder) {
    TCaptureTree tree = openCaptureTree("test:param-client", "^capture");
    ASSERT_EQ(tree.error, "");
    CCaptureConnector* capture = tree.capture;
    auto* client = dynamic_cast<CTestClient*>(tree.client);
    ASSERT_TRUE(capture && client);
    // Stands for "no id" in the requests below. It has all bits set, which is why it also serves
    // as the expected field for a step of -1.
    const uint32_t all = kNoChannelId;

    struct Case {
        const char* what;
        // Kept as a function so the loop can clear sent first and then see just what this one
        // request writes.
        std::function<void()> request;
        // Left empty when the request must send nothing; otherwise exactly one message is
        // expected.
        TMessage expected;
    };
    // Flags go out as their low byte: 300 is 0x12C and is written as 0x2C, 44; likewise 0x102
    // becomes 2, 0x101 becomes 1 and 0x100 becomes 0. The order of the rows matters, because
    // "listen" creates the parameter id 1 that the last row gives back.
    const std::vector<Case> cases = {
        {"reset, flag low byte", [&] { client->resetParam(3, all, all, all, 300); },
         cmd(kCmdResetParam).putU32(3).putU32(all).putU32(all).putU32(all).putU32(44).v},
        {"undo record", [&] { EXPECT_EQ(client->createUndoData(S("T"), 0x102, 7), 1u); },
         cmd(kCmdCreateUndoData).putU32(1).str("T").putU32(2).putU32(7).v},
        {"submit", [&] { client->submitUndoData(1, S("S")); }, cmd(kCmdSubmitUndoData).putU32(1).str("S").v},
        {"remove", [&] { client->removeUndoData(1); }, cmd(kCmdRemoveUndoData).putU32(1).v},
        {"history position", [&] { client->setUndoHistoryPos(2); }, cmd(kCmdSetUndoHistoryPos).putU32(2).v},
        {"history step", [&] { client->stepUndoHistory(-1); }, cmd(kCmdStepUndoHistory).putU32(all).v},
        {"listen", [&] { EXPECT_EQ(client->listenParam(S("p.q"), nullptr), 1u); },
         append(cmd(kCmdListenParam).str("p.q"), Bytes().putU32(1).v).v},
        {"program", [&] { client->setCurrentProgram(5, 4); },
         cmd(kCmdSetCurrentProgram).putU32(5).putU32(4).v},
        {"rename", [&] { client->renamePreset(5, 1, S("N")); },
         cmd(kCmdRenamePreset).putU32(5).putU32(1).str("N").v},
        {"factory preset", [&] { client->activateFactoryPreset(5, 2); },
         cmd(kCmdActivateFactoryPreset).putU32(5).putU32(2).v},
        {"preset request", [&] { client->requestPreset(5, 9, 0x101, all, 2); },
         cmd(kCmdRequestPreset).putU32(5).putU32(9).putU32(1).putU32(all).putU32(2).v},
        {"bank request", [&] { client->requestBank(5, 6, 0x100); },
         cmd(kCmdRequestBank).putU32(5).putU32(6).putU32(0).v},
        {"default preset", [&] { client->activateDefaultPreset(5); },
         cmd(kCmdActivateDefaultPreset).putU32(5).v},
        {"shadow swap", [&] { client->exchangeShadowPreset(5); }, cmd(kCmdExchangeShadowPreset).putU32(5).v},
        {"shadow copy", [&] { client->updateShadowPreset(5); }, cmd(kCmdUpdateShadowPreset).putU32(5).v},
        {"unknown unlisten", [&] { client->unlistenParam(77); }, {}},
        {"unlisten", [&] { client->unlistenParam(1); }, cmd(kCmdUnlistenParam).putU32(1).v},
    };
    ASSERT_EQ(capture->sent, std::vector<TMessage>{cmd(kCmdRequestUndoHistory).putU32(0).v}) << "init asks";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture->sent.clear();
        c.request();
        EXPECT_EQ(capture->sent,
                  c.expected.empty() ? std::vector<TMessage>{} : std::vector<TMessage>{c.expected});
    }

    // Leaving unlistens what is still listened to, in id order.
    client->listenParam(S("p.r"), nullptr);
    uint32_t rid = 0;
    client->listenRegistry(S("reg"), nullptr, rid);
    capture->sent.clear();
    // The parameter with id 2 is given up before the registry with id 1: parameters go first,
    // whatever the numbers.
    client->destroy();
    EXPECT_EQ(capture->sent, (std::vector<TMessage>{cmd(kCmdUnlistenParam).putU32(2).v,
                                                    cmd(kCmdUnlistenRegistry).putU32(1).v}));

    // A client whose connector is missing sends nothing and activates nothing.
    TCaptureTree lost = openCaptureTree("test:param-client", "^nowhere");
    EXPECT_NE(lost.error, "");
    lost.capture->sent.clear();
    // A failed load need not leave a client in the tree, so these calls are made only if there is
    // one.
    if (auto* orphan = dynamic_cast<CTestClient*>(lost.client)) {
        CAudioPreset preset;
        EXPECT_FALSE(orphan->activatePreset(1, preset, all));
        orphan->requestBank(1, 1, 0);
    }
    EXPECT_TRUE(lost.capture->sent.empty());
}

TEST_F(ChannelClientTest, RegistryListenersFollowBanksAndPresets) {
    CTestClient* client = openClient();
    TRegistrySpy spy;
    // Starts as kNoChannelId, so a readyId of 1 proves that listenRegistry wrote the id before it
    // made the ready call.
    uint32_t rid = kNoChannelId;
    spy.idSeen = &rid;
    client->listenRegistry(S("plugin.param-registry"), &spy, rid);
    EXPECT_EQ(spy.readyId, 1u) << "ready runs inside listenRegistry with the id already set";
    pollAll();
    // Listening brings two lists, the registry's own and then the factory one.
    ASSERT_EQ(spy.lists.size(), 2u);
    EXPECT_FALSE(spy.lists[0].factory);
    EXPECT_EQ(spy.lists[0].registryId, "dove");
    EXPECT_TRUE(spy.lists[1].factory);
    EXPECT_EQ(spy.lists[1].index, 0xFFFFFFFFu);
    CArray<CString*> factoryNames;
    int32_t current = 0;
    master->getPresetNames(true, factoryNames, current);
    EXPECT_EQ(spy.lists[1].names.size(), size_t(factoryNames.size()));

    // The tags 7 and 9 are picked by the caller and come back with the answers; that is how an
    // answer is matched to its request.
    client->requestPreset(rid, 7, 1, 1, kNoChannelId);
    client->requestBank(rid, 9, 1);
    pollAll();
    EXPECT_EQ(spy.presetTags, std::vector<uint32_t>{7});
    EXPECT_EQ(spy.bankTags, std::vector<uint32_t>{9});
    // The bank asked for holds one preset per factory name, so its size is checked against the
    // list read from the registry directly.
    EXPECT_EQ(spy.bankSizes, std::vector<int32_t>{factoryNames.size()});

    // "registry-data" of any non-zero kind is a preset.
    CAudioPreset preset;
    master->capturePreset(preset, -1);
    preset.name = "dove:Sent";
    // The fields are the registry id, the tag 42 and the kind 2, followed by the saved preset. The
    // requests above do not produce a 2, so the message is built by hand; a kind of 0 announces a
    // bank instead.
    Bytes data = cmd(kMsgRegistryData);
    data.putU32(rid).putU32(42).putU32(2);
    append(data, bytesOf([&](CWriteSeqBuffer& o) { return preset.save(o); }));
    // Delivered directly, so the spy has the preset without a poll.
    EXPECT_EQ(deliver(client, data.v), "");
    EXPECT_EQ(spy.presetTags, (std::vector<uint32_t>{7, 42}));
    EXPECT_EQ(spy.presetNames.back(), "dove:Sent");

    // A preset the registry refuses: false, and the program list is unchanged.
    const int32_t entries = base->getRecordCount();
    // Between the refused and the accepted call only the name changes. The part before the colon
    // has to fit the registry, whose id is "dove": "QLIO:Foreign" is refused, "dove:Mine" is taken
    // and adds one record.
    preset.name = "QLIO:Foreign";
    EXPECT_FALSE(client->activatePreset(rid, preset, kNoChannelId));
    EXPECT_EQ(base->getRecordCount(), entries);
    preset.name = "dove:Mine";
    EXPECT_TRUE(client->activatePreset(rid, preset, kNoChannelId));
    EXPECT_EQ(base->getRecordCount(), entries + 1);

    // After unlistening, a queued answer is dropped.
    client->requestPreset(rid, 8, 1, 1, kNoChannelId);
    client->unlistenRegistry(rid);
    pollAll();
    EXPECT_EQ(spy.presetTags, (std::vector<uint32_t>{7, 42}));
}

TEST_F(ChannelClientTest, UndoHistoryCopiesFollowTheAudioSide) {
    CTestClient* first = openClient();
    CTestClient* second = openClient();
    // This poll brings each client the answer to the history request its init made, which accounts
    // for the first post.
    pollAll();
    for (CTestClient* c : {first, second}) {
        EXPECT_EQ(c->titles(), std::vector<std::string>{"Undo history start"});
        EXPECT_EQ(c->getUndoPosition(), 0u);
        EXPECT_EQ(c->historyPosts, 1);
    }

    // An entry made through the first, undone through the second: both follow.
    TParamSpy spy;
    const uint32_t id = first->listenParam(S("test.two"), &spy);
    const uint32_t undo = first->createUndoData(S("Two change"), 0, 0);
    // The reset and the change carry the same undo id, so they end up in a single history entry:
    // the titles grow by one, not two.
    first->resetParam(id, 0, kNoChannelId, undo, 0);
    CAudioParamUpdate update;
    update.group = 0;
    update.elementCount = 1;
    update.format = twoGroupInfo->getFormat();
    const double value = 0.9;
    update.values = &value;
    first->changeParam(id, update, undo);
    // The record becomes a history entry with this call, and only the poll after it brings the new
    // title to the two copies.
    first->submitUndoData(undo, S(""));
    pollAll();
    for (CTestClient* c : {first, second}) {
        EXPECT_EQ(c->titles(), (std::vector<std::string>{"Undo history start", "Two change"}));
        EXPECT_EQ(c->getUndoPosition(), 1u);
    }
    // Position 0 lies before the entry. The base steps back at once, so group 0 has its starting
    // value 0.25 again before any poll, while the clients' copies follow with the next one.
    second->setUndoHistoryPos(0);
    EXPECT_EQ(twoGroup->getValue(0, 0), 0.25);
    pollAll();
    for (CTestClient* c : {first, second}) {
        EXPECT_EQ(c->getUndoPosition(), 0u);
        // One post for the first answer, one for the new entry and one for the step back.
        EXPECT_EQ(c->historyPosts, 3);
    }

    // A count of 0 stores the position and posts.
    EXPECT_EQ(deliver(first, cmd(kMsgUpdateUndoHistory).putU32(4).putU32(0).v), "");
    EXPECT_TRUE(first->titles().empty());
    EXPECT_EQ(first->getUndoPosition(), 4u);
    EXPECT_EQ(first->historyPosts, 4);
}

// Damaged answers: the read error comes back, the copy and the listeners stay as they were.
TEST_F(ChannelClientTest, DamagedAnswersAreRefusedAndChangeNothing) {
    CTestClient* client = openClient();
    TParamSpy spy;
    TRegistrySpy registrySpy;
    const uint32_t id = client->listenParam(S("test.two"), &spy);
    uint32_t rid = 0;
    client->listenRegistry(S("plugin.param-registry"), &registrySpy, rid);
    pollAll();
    // Taken after the first poll, so the answers to the two registrations are already included and
    // any later growth comes from a damaged message.
    const size_t updates = spy.updates.size();
    const size_t lists = registrySpy.lists.size();

    struct Case {
        const char* what;
        TMessage message;
    };
    // Each message breaks off at a different depth. The first gives position 5 and three titles,
    // of which one can be read before the 9 fails as the second; neither the position nor that
    // title may show afterwards. The bank announces three presets and brings none. Ids are the
    // live ones, since a message for an unknown id is ignored before its contents are read.
    const std::vector<Case> cases = {
        {"history cut in a title", cmd(kMsgUpdateUndoHistory).putU32(5).putU32(3).str("a").putU32(9).v},
        {"history without its count", cmd(kMsgUpdateUndoHistory).putU32(5).v},
        {"update cut in its record", cmd(kMsgUpdateParam).putU32(id).putU32(0).putU32(0).v},
        {"registry list cut in the names",
         cmd(kMsgUpdateRegistry).putU32(rid).putU32(0).str("dove").putU32(0).putU32(2).v},
        {"registry data without its preset", cmd(kMsgRegistryData).putU32(rid).putU32(1).putU32(1).v},
        {"bank cut short", cmd(kMsgRegistryData).putU32(rid).putU32(1).putU32(0).putU32(3).v},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(deliver(client, c.message), "");
        // Checked after every case, so a client that stored part of a message before its read
        // failed is caught at the case that did it.
        EXPECT_EQ(client->titles(), std::vector<std::string>{"Undo history start"});
        EXPECT_EQ(client->getUndoPosition(), 0u);
        // The one post is from the poll at the start; a refused history must not announce a
        // change.
        EXPECT_EQ(client->historyPosts, 1);
        EXPECT_EQ(spy.updates.size(), updates);
        EXPECT_EQ(registrySpy.lists.size(), lists);
        EXPECT_TRUE(registrySpy.presetTags.empty());
        EXPECT_TRUE(registrySpy.bankTags.empty());
    }
    // Answers for ids the client never made are ignored without error.
    EXPECT_EQ(deliver(client, cmd(kMsgUpdateParam).putU32(0x999).v), "");
    EXPECT_EQ(deliver(client, cmd(kMsgRegistryData).putU32(0x999).putU32(1).putU32(1).v), "");
}

} // namespace
} // namespace qel::test
