// Events: runEvent, listening, direct and bridged delivery across threads, bridged release.
#include "ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace qel::test {
namespace {

// One call of a listener's event: which object, which event, on which thread, with which parameters.
struct TCall {
    std::string object;
    std::string event;
    std::thread::id thread;
    std::map<std::string, std::string> params;
};

std::mutex callsMutex;
std::vector<TCall>& eventCalls() {
    static std::vector<TCall> list;
    return list;
}
std::vector<TCall> takeCalls() {
    std::lock_guard lock(callsMutex);
    std::vector<TCall> out;
    out.swap(eventCalls());
    return out;
}

// A listener whose events record their calls. "ping" takes parameters, "tick" does not;
// "unlisten-peer" also removes the registration of the object named by its attribute "peer";
// "fail" returns an error.
class CEventListener : public CObject {
public:
    void record(const char* event, CEventParams* params) {
        TCall call{getFullName().toStdString(), event, std::this_thread::get_id(), {}};
        if (params)
            for (auto& n : *params) call.params[n.key.toStdString()] = n.value.getString().toStdString();
        std::lock_guard lock(callsMutex);
        eventCalls().push_back(call);
    }
    virtual CError* onPing(CEventParams* params) {
        record("ping", params);
        return nullptr;
    }
    virtual CError* onTick() {
        record("tick", nullptr);
        return nullptr;
    }
    virtual CError* onUnlistenPeer(CEventParams* params) {
        record("unlisten-peer", params);
        if (CObject* peer = findObject(findAttr(S("peer"))->getString()))
            peer->unlistenObject(params->findC("sender")->value.getString(), S("changed"));
        return nullptr;
    }
    virtual CError* onFail() {
        return QEL_RAISE_IN(getFullName(), "@qelstr_CEventListener_onFail Listener failed.");
    }
    QEL_EVENT_BINDING_PARAMS(CEventListener, onPing)
    QEL_EVENT_BINDING(CEventListener, onTick)
    QEL_EVENT_BINDING_PARAMS(CEventListener, onUnlistenPeer)
    QEL_EVENT_BINDING(CEventListener, onFail)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("ping", &onPing_binding);
        info->bindEvent("tick", &onTick_binding);
        info->bindEvent("unlisten-peer", &onUnlistenPeer_binding);
        info->bindEvent("fail", &onFail_binding);
    }
};

CObject* createEventListener() {
    return new CEventListener();
}

// A tree whose bridge handler "ui" belongs to the test's thread, driven by `loop`: root > ui >
// sender, a, b. Posts from other threads reach the listeners when the test runs the loop.
class EventTest : public TreeTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:listener", createEventListener, CEventListener::initClassInfo},
            {"", nullptr, nullptr},
        };
        EXPECT_EQ(registerCreatorTablesOnce({uiEventBridgeCreatorTable, table}), "");
        loop.bindToCurrentThread();
        TreeTest::SetUp();
        takeCalls();
        ui = add(root, "ui", "ui:ui-event-bridge");
        sender = add(ui, "sender");
        a = add(ui, "a", "test:listener");
        b = add(ui, "b", "test:listener");
    }
    void TearDown() override {
        TreeTest::TearDown();
        loop.runPending(); // late tasks of destroyed bridges find nothing
        EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    }

    // Posts from another thread and waits for that thread.
    std::string postFromThread(CObject* from, const char* event) {
        std::string error;
        std::thread t([&] { error = errorText(from->postEvent(S(event), false)); });
        t.join();
        return error;
    }

    plat::RunLoop loop;
    CObject* ui = nullptr;
    CObject* sender = nullptr;
    CObject* a = nullptr;
    CObject* b = nullptr;
};

TEST_F(EventTest, RunEventByNameWithAndWithoutParameters) {
    CEventParams params;
    params.findOrInsertC("x")->value.setInt(7);
    EXPECT_EQ(errorText(a->runEvent(S("ping"), &params)), "");
    EXPECT_EQ(errorText(a->runEvent(S("ping"))), "");
    EXPECT_EQ(errorText(a->runEvent(S("tick"), &params)), "");
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params["x"], "7");
    EXPECT_TRUE(calls[1].params.empty());
    EXPECT_EQ(calls[2].event, "tick");

    EXPECT_EQ(errorMessage(a->runEvent(S("nope"))), "Unknown event 'nope'.");
    const std::string failed = errorText(a->runEvent(S("fail")));
    EXPECT_NE(failed.find("Listener failed."), std::string::npos);
    EXPECT_NE(failed.find("// ui.a"), std::string::npos);
}

TEST_F(EventTest, DirectDeliveryOnThePostingThread) {
    a->listenObject(S("ui.sender"), S("changed"), S("ping"));
    b->listenObject(S("ui.sender"), S("changed"), S("tick"));
    // A second registration for the same sender and event changes nothing.
    a->listenObject(S("ui.sender"), S("changed"), S("tick"));

    EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Listeners go in the order of their addresses.
    const bool aFirst = a < b;
    TCall& ping = calls[aFirst ? 0 : 1];
    EXPECT_EQ(ping.object, "ui.a");
    EXPECT_EQ(ping.event, "ping");
    EXPECT_EQ(ping.thread, std::this_thread::get_id());
    EXPECT_EQ(ping.params["sender"], "ui.sender");
    EXPECT_EQ(ping.params["event-name"], "changed");
    EXPECT_EQ(ping.params.count("listener"), 0u);
    EXPECT_EQ(calls[aFirst ? 1 : 0].event, "tick");
    EXPECT_EQ(loop.runPending(), 0);

    // Unlistened: no more calls, and the server keeps no entry for the sender.
    a->unlistenObject(S("ui.sender"), S("changed"));
    b->unlistenObject(S("ui.sender"), S("changed"));
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(root->notifyServer->senderCount(), 0);
}

TEST_F(EventTest, NobodyListeningMissingHandlerAndNoServer) {
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
    EXPECT_EQ(root->notifyServer->senderCount(), 0);

    CConsoleCapture capture;
    a->listenObject(S("ui.sender"), S("changed"), S("no-such-handler"));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "Event handler 'no-such-handler' not found in listenObject(). // ui.a"});
    EXPECT_EQ(a->listens.size(), 0);
    EXPECT_EQ(root->notifyServer->senderCount(), 0);

    // A listener outside any bridge handler is not called.
    CObject* outside = add(root, "outside", "test:listener");
    outside->listenObject(S("ui.sender"), S("changed"), S("ping"));
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(EventTest, ListenerUnlistenedByAnEarlierListenerIsNotCalled) {
    CObject* first = a < b ? a : b;
    CObject* second = a < b ? b : a;
    EXPECT_EQ(errorText(first->setAttribute(S("peer"), second->getFullName(), true)), "");
    first->listenObject(S("ui.sender"), S("changed"), S("unlisten-peer"));
    second->listenObject(S("ui.sender"), S("changed"), S("ping"));
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, "unlisten-peer");
}

TEST_F(EventTest, DirectHandlerErrorEndsThePost) {
    a->listenObject(S("ui.sender"), S("changed"), S("fail"));
    const std::string error = errorText(sender->postEvent(S("changed"), false));
    EXPECT_NE(error.find("Listener failed."), std::string::npos);
    EXPECT_NE(error.find("// ui.sender"), std::string::npos);
}

TEST_F(EventTest, BridgedDeliveryFromAnotherThread) {
    a->listenObject(S("ui.sender"), S("changed"), S("ping"));
    EXPECT_EQ(postFromThread(sender, "changed"), "");
    EXPECT_TRUE(takeCalls().empty()); // not before the owning thread runs its loop
    EXPECT_EQ(loop.runPending(), 1);
    auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].params["sender"], "ui.sender");
    EXPECT_EQ(calls[0].params["event-name"], "changed");
    EXPECT_EQ(calls[0].params["listener"], "ui.a");
    EXPECT_EQ(calls[0].params["listener-id"], std::to_string(a->id));
    EXPECT_EQ(calls[0].params["listener-proc"], "ping");
}

TEST_F(EventTest, ForceBridgeDeliversLaterOnTheSameThread) {
    a->listenObject(S("ui.sender"), S("changed"), S("tick"));
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), true)), "");
    EXPECT_TRUE(takeCalls().empty());
    loop.runPending();
    EXPECT_EQ(takeCalls().size(), 1u);

    // By server id, always bridged; an unknown id is no error.
    CEventParams params;
    EXPECT_EQ(errorText(CNotifyServer::postById(root->notifyServer->getId(), S("ui.sender"), S("changed"),
                                                &params)),
              "");
    EXPECT_TRUE(takeCalls().empty());
    loop.runPending();
    EXPECT_EQ(takeCalls().size(), 1u);
    EXPECT_EQ(errorText(CNotifyServer::postById(0xFFFFFF, S("ui.sender"), S("changed"), &params)), "");
}

TEST_F(EventTest, ListenerDestroyedBeforeItsBridgedCallArrives) {
    a->listenObject(S("ui.sender"), S("changed"), S("ping"));
    EXPECT_EQ(postFromThread(sender, "changed"), "");
    a->destroy();
    // A new object under the same full name has another id: the call meant for the first is dropped.
    CObject* again = add(ui, "a", "test:listener");
    EXPECT_EQ(again->getFullName(), S("ui.a"));
    loop.runPending();
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(EventTest, ReleaseChildBridgedDestroysLaterOnTheBridgeThread) {
    CObject* doomed = add(a, "doomed");
    doomed->releaseChildBridged();
    EXPECT_EQ(ui->findObject(S("ui.a.doomed")), doomed);
    loop.runPending();
    EXPECT_EQ(ui->findObject(S("ui.a.doomed")), nullptr);
}

TEST_F(EventTest, BridgeDestroyedBeforeDeliveryDropsItsQueuedEvents) {
    a->listenObject(S("ui.sender"), S("changed"), S("ping"));
    EXPECT_EQ(postFromThread(sender, "changed"), "");
    EXPECT_EQ(CUIEventBridge::queuedCount(), 1);
    ui->destroy();
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    loop.runPending();
    EXPECT_TRUE(takeCalls().empty());
}

// Several threads post to one sender while the owning thread posts directly and runs its loop:
// every call arrives once, on the owning thread.
TEST_F(EventTest, ConcurrentPostersDeliverEveryCallOnTheOwningThread) {
    a->listenObject(S("ui.sender"), S("changed"), S("tick"));
    b->listenObject(S("ui.sender"), S("changed"), S("ping"));
    constexpr int kThreads = 4, kPosts = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                if (CError* error = sender->postEvent(S("changed"), false)) {
                    CError::printAndDelete(error);
                    ++failures;
                }
        });
    size_t calls = 0;
    for (int i = 0; i < kPosts; ++i) {
        EXPECT_EQ(errorText(sender->postEvent(S("changed"), false)), "");
        loop.runPending();
        for (const TCall& c : takeCalls()) {
            EXPECT_EQ(c.thread, std::this_thread::get_id());
            ++calls;
        }
    }
    for (auto& t : threads) t.join();
    while (loop.runPending() > 0) {
    }
    calls += takeCalls().size();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(calls, size_t(2 * kPosts * (kThreads + 1)));
}

} // namespace
} // namespace qel::test
