// The user-interface event bridge: deferred delivery on the owner's thread, the registry of live bridges
// (posts to a bridge whose links are released or that is gone are dropped, also when they race its
// release), and the end of idle worker threads with the bridge.
#include "Core/CThread.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace qel::test {
namespace {

std::atomic<int> gTicks{0};

// A listener that counts its "tick" calls.
class CTickCounter : public CObject {
public:
    virtual CError* onTick() {
        ++gTicks;
        return nullptr;
    }
    QEL_EVENT_BINDING(CTickCounter, onTick)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("tick", &onTick_binding);
    }
    static CObject* create() { return new CTickCounter(); }
};

// root > ui (the bridge, owned by the test's thread and its loop) > sender, listener.
class BridgeTest : public TreeTest {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {"test:tick-counter", CTickCounter::create, CTickCounter::initClassInfo},
            {"", nullptr, nullptr},
        };
        EXPECT_EQ(registerCreatorTablesOnce({uiEventBridgeCreatorTable, table}), "");
        loop.bindToCurrentThread();
        TreeTest::SetUp();
        gTicks = 0;
        ui = add(root, "ui", "ui:ui-event-bridge");
        sender = add(ui, "sender");
        listener = add(ui, "listener", "test:tick-counter");
        listener->listenObject(S("ui.sender"), S("changed"), S("tick"));
    }
    void TearDown() override {
        TreeTest::TearDown();
        loop.runPending();
        EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    }
    void postFromWorker(int times) {
        std::thread([&] {
            for (int i = 0; i < times; ++i) CError::printAndDelete(sender->postEvent(S("changed"), false));
        }).join();
    }

    plat::RunLoop loop;
    CObject* ui = nullptr;
    CObject* sender = nullptr;
    CObject* listener = nullptr;
};

// First in the file: a process that runs this test alone (as CTest does) numbers its first post 1.
TEST_F(BridgeTest, TheFirstPostedEventCarriesNumberOne) {
    postFromWorker(1);
    EXPECT_EQ(CUIEventBridge::lastSequenceNumber(), 1);
    postFromWorker(1);
    EXPECT_EQ(CUIEventBridge::lastSequenceNumber(), 2);
    loop.runPending();
    EXPECT_EQ(gTicks, 2);
}

TEST_F(BridgeTest, WorkerAndLoopPostsRunOnALaterPass) {
    postFromWorker(3);
    EXPECT_EQ(gTicks, 0);
    EXPECT_EQ(CUIEventBridge::queuedCount(), 3);
    // A post on the owner's thread, forced through the bridge, waits for the loop as well.
    EXPECT_EQ(errorText(sender->postEvent(S("changed"), true)), "");
    EXPECT_EQ(gTicks, 0);
    loop.runPending();
    EXPECT_EQ(gTicks, 4);
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
}

TEST_F(BridgeTest, ReleasedLinksOrDestructionDropPendingAndLaterPosts) {
    postFromWorker(2);
    ui->releaseLinks();
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    postFromWorker(2); // refused: the bridge left the registry
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    loop.runPending();
    EXPECT_EQ(gTicks, 0);

    // Destruction of another owner with events pending: none runs.
    CObject* other = add(root, "other", "ui:ui-event-bridge");
    CObject* otherSender = add(other, "sender");
    CObject* otherListener = add(other, "listener", "test:tick-counter");
    otherListener->listenObject(S("other.sender"), S("changed"), S("tick"));
    std::thread([&] { CError::printAndDelete(otherSender->postEvent(S("changed"), false)); }).join();
    EXPECT_EQ(CUIEventBridge::queuedCount(), 1);
    other->destroy();
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
    loop.runPending();
    EXPECT_EQ(gTicks, 0);
}

TEST_F(BridgeTest, AReplacedListenerGetsNothing) {
    postFromWorker(1);
    listener->destroy();
    CObject* again = add(ui, "listener", "test:tick-counter");
    ASSERT_EQ(again->getFullName(), S("ui.listener"));
    loop.runPending();
    EXPECT_EQ(gTicks, 0);
}

// Posts from a worker race the owner's release: whatever was posted before or after, nothing is
// delivered once the links are released, and nothing stays queued for the gone bridge.
TEST_F(BridgeTest, PostsRacingTheOwnersReleaseAreDropped) {
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread worker([&] {
        while (!stop.load()) {
            CError::printAndDelete(sender->postEvent(S("changed"), false));
            ++posted;
        }
    });
    while (posted.load() < 50) std::this_thread::yield();
    ui->releaseLinks();
    const int atRelease = posted.load();
    while (posted.load() < atRelease + 50) std::this_thread::yield();
    stop = true;
    worker.join();
    loop.runPending();
    EXPECT_EQ(gTicks, 0);
    EXPECT_EQ(CUIEventBridge::queuedCount(), 0);
}

TEST_F(BridgeTest, TheBridgesEndStopsTheIdleWorkerThreads) {
    {
        CWorkerThreadPool pool;
        struct Job : CWorkerThread {
            CError* run() override { return nullptr; }
        };
        CWorkerThread* job = new Job();
        ASSERT_EQ(errorText(pool.addJob(job)), "");
        pool.startJobs();
        pool.release();
    }
    EXPECT_GE(CWorkerThreadPool::idleCount(), 1);
    ui->destroy();
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);
}

} // namespace
} // namespace qel::test
