#include "Platform/RunLoop.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs a loop on a thread of its own for the test's lifetime.
struct LoopThread {
    plat::RunLoop loop;
    std::thread thread{[this] { loop.run(); }};
    ~LoopThread() {
        loop.quit();
        thread.join();
    }
    // Runs task on the loop's thread and waits for it.
    template <class F> void sync(F task) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        loop.post([&] {
            task();
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
};

TEST(RunLoop, PostedWorkRunsLaterOnTheLoopThreadInOrder) {
    LoopThread t;
    ASSERT_TRUE(t.loop.isValid());
    std::vector<int> order;
    std::thread::id ranOn;
    bool inlineRun = false;
    t.sync([&] {
        ranOn = std::this_thread::get_id();
        // Posting from the loop's own thread never runs the work inside post().
        bool ran = false;
        t.loop.post([&] {
            ran = true;
            order.push_back(2);
        });
        inlineRun = ran;
        order.push_back(1);
    });
    t.sync([] {});
    EXPECT_EQ(ranOn, t.thread.get_id());
    EXPECT_FALSE(inlineRun);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, PostsFromManyThreadsAllArrive) {
    LoopThread t;
    std::atomic<int> count{0};
    std::atomic<bool> offThread{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                t.loop.post([&] {
                    if (!t.loop.isLoopThread()) offThread = true;
                    ++count;
                });
        });
    for (auto& p : posters) p.join();
    t.sync([] {});
    EXPECT_EQ(count.load(), 2000);
    EXPECT_FALSE(offThread.load());
}

TEST(RunLoop, RepeatingTimerTicksAtItsRateAndStopsWhenRemoved) {
    LoopThread t;
    std::atomic<int> ticks{0};
    plat::RunLoop::TimerId id = 0;
    const int64_t start = plat::monotonicNs();
    ASSERT_EQ(t.loop.addTimer(
                  1.0 / 40, [&] { ++ticks; }, id),
              0);
    // Six ticks at 40 per second need at least 0.15 s; they come within a generous limit.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (ticks.load() < 6 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    ASSERT_GE(ticks.load(), 6);
    const double elapsed = double(plat::monotonicNs() - start) * 1e-9;
    EXPECT_GE(elapsed, 6 * 0.025 - 0.002);
    EXPECT_TRUE(t.loop.removeTimer(id));
    t.sync([] {});
    const int after = ticks.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), after);
    EXPECT_FALSE(t.loop.removeTimer(id));
    EXPECT_EQ(t.loop.timerCount(), 0u);
}

TEST(RunLoop, TimerCanRemoveItselfAndOthersFromItsCallback) {
    LoopThread t;
    std::atomic<int> first{0}, second{0};
    plat::RunLoop::TimerId a = 0, b = 0;
    t.sync([&] {
        ASSERT_EQ(t.loop.addTimer(
                      0.005,
                      [&] {
                          ++first;
                          t.loop.removeTimer(a);
                          t.loop.removeTimer(b);
                      },
                      a),
                  0);
        // Same deadline as far as possible: the second may be due in the same pass.
        ASSERT_EQ(t.loop.addTimer(
                      0.005, [&] { ++second; }, b),
                  0);
    });
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (first.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    t.sync([] {});
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(t.loop.timerCount(), 0u);
}

TEST(RunLoop, RefusesIntervalsThatAreNotPositive) {
    plat::RunLoop loop;
    plat::RunLoop::TimerId id = 77;
    for (double interval : {0.0, -1.0, 1.0 / 0.0 - 1.0 / 0.0})
        EXPECT_EQ(loop.addTimer(
                      interval, [] {}, id),
                  EINVAL)
            << interval;
    EXPECT_EQ(id, 77u);
}

// A host watches the descriptor and calls runPending when it becomes readable.
TEST(RunLoop, HostDrivesTheLoopThroughItsDescriptor) {
    plat::RunLoop loop;
    const int fd = loop.fileDescriptor();
    ASSERT_GE(fd, 0);
    auto readable = [fd](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    };
    EXPECT_FALSE(readable(0));
    int ran = 0;
    std::thread poster([&] { loop.post([&] { ++ran; }); });
    poster.join();
    EXPECT_TRUE(readable(1000));
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(readable(0));

    // Work posted during a pass waits for the next one and keeps the descriptor readable.
    loop.post([&] { loop.post([&] { ran += 10; }); });
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(ran, 11);

    plat::RunLoop::TimerId id = 0;
    int ticks = 0;
    // A long interval, so a loaded machine cannot make the next tick due before the last check.
    ASSERT_EQ(loop.addTimer(
                  1.0, [&] { ++ticks; }, id),
              0);
    EXPECT_TRUE(readable(3000));
    loop.runPending();
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(readable(0));
}

// A loop that was late delivers one tick for the ticks it missed and keeps the timer's phase.
TEST(RunLoop, LateLoopCollapsesMissedTicks) {
    // On a clock of its own: the loop is late by exactly that much, however busy the machine is.
    plat::FakeClock clock;
    plat::RunLoop loop(&clock);
    plat::RunLoop::TimerId id = 0;
    int ticks = 0;
    // Three and a half intervals late; the next tick is half an interval (0.2 s) away.
    ASSERT_EQ(loop.addTimer(
                  0.4, [&] { ++ticks; }, id),
              0);
    clock.advance(1.4);
    loop.runPending();
    EXPECT_EQ(ticks, 1);
    loop.runPending();
    EXPECT_EQ(ticks, 1);
}

} // namespace
