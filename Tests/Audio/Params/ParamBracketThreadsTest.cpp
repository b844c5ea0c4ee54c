// Update brackets opened and closed on several threads at once: every queued notification is
// delivered exactly once, only while no bracket is open anywhere, and the counts end at zero.
#include "Audio/CAudioParamCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

class CCountingBridge : public CAudioExtParamHostBridge {
public:
    explicit CCountingBridge(CAudioParamCollector& c) : collector(c) {}
    void onExtParamValue(uint32_t code, double) override {
        delivered.fetch_add(1);
        sum.fetch_add(code);
        // While this thread delivers it still counts as inside a bracket.
        if (collector.openBrackets() == 0) earlyDeliveries.fetch_add(1);
    }
    CAudioParamCollector& collector;
    std::atomic<int64_t> delivered{0}, sum{0}, earlyDeliveries{0};
};

TEST(ParamBracketThreads, EveryNotificationIsDeliveredOnce) {
    CAudioParamCollector collector;
    CCountingBridge bridge(collector);
    constexpr int kThreads = 4, kRounds = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const auto kind =
                    (i % 7 == 0) ? CAudioParamCollector::updateRegistry : CAudioParamCollector::updateWrite;
                collector.beginUpdate(kind);
                collector.beginUpdate(CAudioParamCollector::updateWrite);
                collector.queueNotification(&bridge, uint32_t(t + 1), 0.0);
                collector.endUpdate(CAudioParamCollector::updateWrite);
                collector.endUpdate(kind);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The last closer delivered whatever was still queued.
    EXPECT_EQ(collector.openBrackets(), 0);
    EXPECT_EQ(bridge.delivered.load(), int64_t(kThreads) * kRounds);
    EXPECT_EQ(bridge.sum.load(), int64_t(kRounds) * (kThreads * (kThreads + 1) / 2));
    EXPECT_EQ(bridge.earlyDeliveries.load(), 0);
}

} // namespace
} // namespace qel::test
