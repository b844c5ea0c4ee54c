// Two instances writing their copies of one shared parameter on two threads at the same time: each
// store write happens outside the writer's parameter lock, so neither thread waits for the other's
// parameter while holding the store's notification, and both finish.
#include "ParamSharedParamTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace qel::test {
namespace {

TEST_F(SharedParam, InstancesWritingOnTwoThreadsBothFinish) {
    CAudioParam* first = timeParam(collector, "plugin.modMain.meter-releasetime", 750);
    CAudioParam* other = timeParam(second, "plugin.modMain.meter-releasetime", 750);
    collector->addSharedParam(S("plugin.modMain.meter-releasetime"), store.get(), S("release-time"));
    second->addSharedParam(S("plugin.modMain.meter-releasetime"), store.get(), S("release-time"));

    constexpr int kWrites = 150;
    auto writer = [](CAudioParam* p, double base) {
        for (int i = 0; i < kWrites; ++i) write(p, base + i);
    };
    auto run = std::async(std::launch::async, [&] {
        std::thread a(writer, first, 100.0);
        std::thread b(writer, other, 500.0);
        a.join();
        b.join();
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "instances writing one shared entry are stuck\n");
        std::abort(); // the threads cannot be joined
    }
    const std::string stored = store->readString(S("release-time"), CString()).toStdString();
    EXPECT_TRUE(stored == "249.0" || stored == "649.0") << stored;
    EXPECT_EQ(collector->openBrackets() + second->openBrackets(), 0);
}

} // namespace
} // namespace qel::test
