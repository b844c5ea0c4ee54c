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

} // namespace
} // namespace qel::test
