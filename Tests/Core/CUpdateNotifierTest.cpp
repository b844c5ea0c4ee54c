#include "Core/CUpdateNotifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using qel::CUpdateListener;
using qel::CUpdateNotifier;
using qel::CUpdateNotifierRegistry;

struct Message {
    const void* sender;
    int64_t id;
};

// Records the order of its calls in a shared log.
struct Recorder {
    std::vector<const void*> calls;
    std::vector<const void*> messages;
    void onUpdate(const void*) {}
};

class LoggingListener : public qel::COwnedUpdateListener<Recorder> {
public:
    explicit LoggingListener(Recorder* r) : COwnedUpdateListener(r) {}
    void onUpdate(const void* message) override {
        owner->calls.push_back(this);
        owner->messages.push_back(message);
        if (action) action();
    }
    std::function<void()> action;
};

TEST(UpdateNotifierRegistry, StripeOfAnAddress) {
    EXPECT_EQ(CUpdateNotifierRegistry::stripeOf(reinterpret_cast<void*>(0)), 57);
    EXPECT_EQ(CUpdateNotifierRegistry::stripeOf(reinterpret_cast<void*>(0x10)), 36);
    EXPECT_EQ(CUpdateNotifierRegistry::stripeOf(reinterpret_cast<void*>(0x100000)), 56);
}

TEST(UpdateNotifier, CallsTheListenersOfTheIdInAddressOrder) {
    Recorder log;
    auto notifier = std::make_unique<CUpdateNotifier>();
    std::vector<std::unique_ptr<LoggingListener>> listeners;
    for (int i = 0; i < 12; ++i) {
        listeners.push_back(std::make_unique<LoggingListener>(&log));
        listeners.back()->setNotifier(notifier.get(), i < 10 ? 5 : 0);
    }
    const Message five{nullptr, 5}, none{nullptr, 99};
    notifier->notify(&five);
    std::vector<const void*> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(listeners[size_t(i)].get());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(log.calls, expected);
    for (const void* m : log.messages) EXPECT_EQ(m, &five);

    log.calls.clear();
    notifier->notify(&none); // nobody under this id
    EXPECT_TRUE(log.calls.empty());

    // A null message reaches the listeners under id 0, with the null message.
    log.messages.clear();
    notifier->notify(nullptr);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.messages, (std::vector<const void*>{nullptr, nullptr}));
}

TEST(UpdateNotifier, AttachDetachAndReattach) {
    Recorder log;
    CUpdateNotifier notifier;
    LoggingListener a(&log);
    a.setNotifier(&notifier, 3);
    EXPECT_EQ(a.getId(), 3u);
    EXPECT_EQ(notifier.listenerCount(3), 1);

    // The same notifier again: detached first, then registered under the new key's id.
    a.setNotifier(&notifier, 4);
    EXPECT_EQ(notifier.listenerCount(3), 0);
    EXPECT_EQ(notifier.listenerCount(4), 1);

    // A null notifier detaches; the id stays; the id's entry goes with its last listener.
    a.setNotifier(nullptr, 0);
    EXPECT_EQ(a.getNotifier(), nullptr);
    EXPECT_EQ(a.getId(), 4u);
    EXPECT_EQ(notifier.listenerCount(4), 0);
    const Message four{nullptr, 4};
    notifier.notify(&four);
    EXPECT_TRUE(log.calls.empty());
}

TEST(UpdateNotifier, EitherSideMayGoFirst) {
    Recorder log;
    auto listener = std::make_unique<LoggingListener>(&log);
    {
        CUpdateNotifier notifier;
        listener->setNotifier(&notifier, 1);
        auto other = std::make_unique<LoggingListener>(&log);
        other->setNotifier(&notifier, 1);
        other.reset(); // the listener goes first: the notifier forgets it
        EXPECT_EQ(notifier.listenerCount(1), 1);
    }
    // The notifier went first: the listener has no notifier and keeps its id.
    EXPECT_EQ(listener->getNotifier(), nullptr);
    EXPECT_EQ(listener->getId(), 1u);
    listener.reset(); // touches nothing
}

TEST(UpdateNotifier, ANotifierThatIsNotAliveRegistersNothing) {
    Recorder log;
    LoggingListener listener(&log);
    auto* gone = new CUpdateNotifier;
    delete gone;
    ASSERT_FALSE(CUpdateNotifierRegistry::isAlive(gone));
    listener.setNotifier(gone, 8);
    EXPECT_EQ(listener.getNotifier(), gone);
    EXPECT_EQ(listener.getId(), 0u);
}

TEST(UpdateNotifier, ClearingForgetsOnlyTheNotifierThatAsks) {
    Recorder log;
    CUpdateNotifier first, second;
    LoggingListener listener(&log);
    listener.setNotifier(&second, 1);
    listener.clearNotifier(&first); // a late call of a notifier the listener has left
    EXPECT_EQ(listener.getNotifier(), &second);
    EXPECT_EQ(second.listenerCount(1), 1);
}

// Listeners that detach themselves or others during a pass: the pass skips those that left.
TEST(UpdateNotifier, ListenersMayDetachDuringAPass) {
#if defined(QEL_SANITIZE_THREAD)
    // Detaching inside onUpdate nests a listener mutex inside the notifier's, the reverse of the
    // usual order; it is safe only while no other thread attaches the same listener, which this
    // test keeps but ThreadSanitizer cannot see.
    GTEST_SKIP() << "deliberate lock nesting";
#endif
    Recorder log;
    CUpdateNotifier notifier;
    auto a = std::make_unique<LoggingListener>(&log);
    auto b = std::make_unique<LoggingListener>(&log);
    LoggingListener* low = a.get() < b.get() ? a.get() : b.get();
    LoggingListener* high = low == a.get() ? b.get() : a.get();
    a->setNotifier(&notifier, 2);
    b->setNotifier(&notifier, 2);
    low->action = [&] {
        low->detach();
        high->detach();
    };
    const Message two{nullptr, 2};
    notifier.notify(&two);
    EXPECT_EQ(log.calls, (std::vector<const void*>{low}));
    EXPECT_EQ(notifier.listenerCount(2), 0);
}

// A thread destroys listeners while another notifies: no call reaches a listener that has gone.
TEST(UpdateNotifierThreads, ListenerDestroyedWhileTheNotifierPosts) {
    struct Counter {
        std::atomic<int> calls{0};
        void onUpdate(const void*) { ++calls; }
    };
    Counter counter;
    CUpdateNotifier notifier;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        const Message m{nullptr, 7};
        while (!stop.load()) notifier.notify(&m);
    });
    for (int round = 0; round < 1000; ++round) {
        auto listener = std::make_unique<qel::COwnedUpdateListener<Counter>>(&counter);
        listener->setNotifier(&notifier, 7);
        // Every other round the listener lives until a call has reached it (or a second passed).
        const int before = counter.calls.load();
        for (int spin = 0; round % 2 == 0 && counter.calls.load() == before && spin < 100000; ++spin)
            std::this_thread::yield();
        listener.reset();
    }
    stop.store(true);
    poster.join();
    EXPECT_EQ(notifier.listenerCount(7), 0);
    EXPECT_GT(counter.calls.load(), 0);
}

// Notifier and listeners destroyed at the same moment on two threads.
TEST(UpdateNotifierThreads, NotifierAndListenersDestroyedTogether) {
    Recorder log;
    for (int round = 0; round < 150; ++round) {
        auto notifier = std::make_unique<CUpdateNotifier>();
        std::vector<std::unique_ptr<LoggingListener>> listeners;
        for (int i = 0; i < 4; ++i) {
            listeners.push_back(std::make_unique<LoggingListener>(&log));
            listeners.back()->setNotifier(notifier.get(), uint64_t(i % 2));
        }
        std::thread other([&] { listeners.clear(); });
        notifier.reset();
        other.join();
    }
    SUCCEED();
}

} // namespace
