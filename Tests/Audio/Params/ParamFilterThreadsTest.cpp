// Two threads writing the two sources of one filter at the same time, while a simulated audio thread
// takes the updates: every writer finishes (neither waits for the other's source lock) and the
// destination ends with the value of both sources' last writes.
#include "ParamFilterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace qel::test {
namespace {

class ParamFilterThreads : public LiveParamTest {};

TEST_F(ParamFilterThreads, WritersOfTwoSourcesNeverWaitForEachOther) {
    CAudioParam* mode = param("p.oversampling", 1, {1});
    CAudioParam* host = param("p.host-oversampling-mode", 1, {0});
    CAudioParam* bypass = param("p.oversampling-bypass", 1, {0});
    auto filter = attachFilter(root, collector, kTagParamFilterBypassOS,
                               "p.oversampling,p.host-oversampling-mode", "p.oversampling-bypass");
    TBinding b;
    bind(bypass, b);
    setActive(true);

    constexpr int kWrites = 4000;
    auto writer = [](CAudioParam* p, double (*valueOf)(int)) {
        for (int i = 0; i < kWrites; ++i) {
            const std::vector<double> v{valueOf(i)};
            p->setValues(makeUpdate(p->liveStorage.format, 0, 0, v, true), nullptr, TValueCapture{});
        }
    };
    // Last writes: mode 1 ("1X") and host mode 0, so the destination must end at 1.
    auto modeOf = [](int i) { return double((i + 2) % 5); };
    auto hostOf = [](int i) { return double((kWrites - 1 - i) % 3); };
    std::atomic<bool> done{false};
    auto run = std::async(std::launch::async, [&] {
        std::thread a(writer, mode, +modeOf);
        std::thread h(writer, host, +hostOf);
        std::thread audio([&] {
            while (!done.load()) collector->processUpdates();
        });
        a.join();
        h.join();
        done = true;
        audio.join();
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "writers of two filter sources are stuck\n");
        std::abort(); // the threads cannot be joined
    }
    collector->processUpdates();
    EXPECT_EQ(mode->getValue(0, 0), 1.0);
    EXPECT_EQ(host->getValue(0, 0), 0.0);
    EXPECT_EQ(bypass->getValue(0, 0), 1.0);
    EXPECT_EQ(groupValues(*b.storage, 0), std::vector<double>{1.0});
    EXPECT_EQ(collector->openBrackets(), 0);
}

// The audio thread's write of the host's oversampling mode (a filter source) waits for nothing: while
// another thread holds the filter's destination it takes nothing and reports so, afterwards it writes
// and the filter runs. Its locks follow the documented order (the notifier's mutex last), so a main
// thread that writes the destination (destination lock, then the notifier) cannot deadlock with it.
TEST_F(ParamFilterThreads, AWriteThatMustNotWaitTakesTheFiltersLocksBeforeTheNotifier) {
    CAudioParam* mode = param("p.oversampling", 1, {1});
    CAudioParam* host = param("p.host-oversampling-mode", 1, {0});
    CAudioParam* bypass = param("p.oversampling-bypass", 1, {0});
    auto filter = attachFilter(root, collector, kTagParamFilterBypassOS,
                               "p.oversampling,p.host-oversampling-mode", "p.oversampling-bypass");
    auto write = [&](double value) {
        CAudioParamTryWrite w(host);
        if (!w.held()) return false;
        const std::vector<double> v{value};
        host->setValues(makeUpdate(host->liveStorage.format, 0, 0, v, true), &w.lock, TValueCapture{});
        return true;
    };
    std::atomic<int> stage{0};
    std::thread other([&] {
        CAudioParamLock hold(bypass);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_FALSE(write(-1.0));
    EXPECT_EQ(host->getValue(0, 0), 0.0);
    stage = 2;
    other.join();
    // "1X" with a negative host mode is not bypassed.
    EXPECT_TRUE(write(-1.0));
    EXPECT_EQ(bypass->getValue(0, 0), 0.0);
    // Writers of the destination and of the source on two threads at once. How many of the source's
    // writes find the destination free depends on the scheduler (on a loaded machine the other thread
    // may hold it at every try), so the writes go on until the other thread is done: the ones after
    // that must go through.
    std::atomic<bool> mainDone{false};
    std::thread main([&] {
        for (int i = 0; i < 500; ++i) bypass->setValue(0, double(i % 2), nullptr, nullptr);
        mainDone = true;
    });
    int written = 0;
    for (int i = 0;; ++i) {
        const bool done = mainDone;
        written += write(double(i % 3)) ? 1 : 0;
        if (done && i >= 500) break;
    }
    main.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(collector->openBrackets(), 0);
    (void)mode;
}

} // namespace
} // namespace qel::test
