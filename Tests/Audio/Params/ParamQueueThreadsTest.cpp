// Two writer threads and a simulated audio thread that takes the pending updates once per chunk,
// while the plug-in is switched between active and inactive: every value reaches the audio storage
// in write order, the last one wins, and every write's deferred notification is delivered once.
#include "LiveParamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

// Two writers each fill their own group of one parameter and both write a second one, whose
// listener turns each write into a queued notification. A loop standing in for the audio thread
// drains the collector and compares what it sees with its previous pass. The totals and the live
// and audio copies are compared only after all threads have joined.
class CCountingBridge : public CAudioExtParamHostBridge {
public:
    void onExtParamValue(uint32_t, double) override { delivered.fetch_add(1); }
    std::atomic<int64_t> delivered{0};
};

// What an external parameter does on every write of its parameter.
class CQueueingListener : public CUpdateListener {
public:
    CQueueingListener(CAudioParamCollector* c, CAudioParam* p, CCountingBridge* b) : collector(c), bridge(b) {
        setNotifier(c, uint64_t(reinterpret_cast<uintptr_t>(p)));
    }
    ~CQueueingListener() override { detach(); }
    void onUpdate(const void* message) override {
        const auto* notice = static_cast<const TParamChangeNotice*>(message);
        // An update without values queues 0.0 instead of dereferencing null.
        collector->queueNotification(bridge, 0, notice->update->values ? notice->update->values[0] : 0.0);
    }
    CAudioParamCollector* collector;
    CCountingBridge* bridge;
};

TEST(ParamQueueThreads, AudioThreadTakesEveryWriteInOrder) {
    CAudioEnv env;
    CAudioParamCollector collector;
    collector.env = &env;
    std::unique_ptr<CAudioParamInfo> info(makeInfo("eq", 1, {0, 0, 0, 0}));
    CAudioParam* eq = collector.findParam(S("eq"));
    CAudioParam* shared = collector.findParam(S("shared"));
    eq->setInfo(info.get(), nullptr, TValueCapture{nullptr, nullptr, 1});
    shared->setInfo(info.get(), nullptr, TValueCapture{nullptr, nullptr, 1});
    for (int g = 0; g < 2; ++g) eq->applyDefaults(g, 3, false, nullptr, TValueCapture{nullptr, nullptr, 1});
    CCountingBridge bridge;
    // Declared after the collector and the bridge, so it is destroyed first and detaches while
    // both still exist.
    CQueueingListener listener(&collector, shared, &bridge);

    constexpr int kWrites = 1500;
    std::atomic<int> writersLeft{2};
    // Plain bools suffice: the audio thread alone writes them, and they are read after its join.
    bool ordered = true, flaggedOnlyWhenChanged = true;
    std::thread audio([&] {
        uint8_t changed = 0;
        uint32_t mask = 0;
        const CAudioParamStorage* storage = nullptr;
        TAudioParamListener* node = eq->addListener(&storage, &changed, &mask, -1, -1);
        double last[2] = {0, 0};
        int chunk = 0;
        for (;;) {
            // Read before draining: if the last writer finishes after this load, the loop makes
            // another pass, so no late write is left queued.
            const bool done = writersLeft.load() == 0;
            // Switches every 16 chunks: inactive at chunk 16, active at 32, inactive at 48.
            if (++chunk % 16 == 0) env.setActive(chunk % 32 == 0);
            changed = 0;
            collector.processUpdates();
            for (int g = 0; g < 2; ++g) {
                const double v = storage->getValues(g)[3];
                // Each group has one writer counting up from 1, so a drop means reordering. Jumps
                // are allowed, since one pass may take several writes.
                if (v < last[g]) ordered = false;
                if (v != last[g] && !changed) flaggedOnlyWhenChanged = false;
                last[g] = v;
            }
            if (done) break;
            std::this_thread::yield();
        }
        eq->removeListener(node);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            const CAudioParamFormat format = eq->liveStorage.format;
            for (int i = 1; i <= kWrites; ++i) {
                const std::vector<double> run{double(i), double(i), double(i), double(i)};
                eq->setValues(makeUpdate(format, t, 0, run), nullptr, TValueCapture{});
                // The writers use separate ranges, 1 to 1500 and 10001 to 11500. Either may write
                // last, so the final check compares audio with live storage, not with a constant.
                shared->setValue(0, t * 10000.0 + i, nullptr, nullptr);
            }
            writersLeft.fetch_sub(1);
        });
    }
    for (auto& w : writers) w.join();
    audio.join();

    EXPECT_TRUE(ordered);
    EXPECT_TRUE(flaggedOnlyWhenChanged);
    for (int g = 0; g < 2; ++g) EXPECT_EQ(groupValues(eq->audioStorage, g), groupValues(eq->liveStorage, g));
    EXPECT_EQ(groupValues(eq->audioStorage, 0), (std::vector<double>(4, double(kWrites))));
    EXPECT_EQ(groupValues(shared->audioStorage, 0), groupValues(shared->liveStorage, 0));
    // Only the second parameter has the queueing listener, so 2 * 1500 = 3000 deliveries are
    // expected.
    EXPECT_EQ(bridge.delivered.load(), 2 * kWrites);
    EXPECT_EQ(collector.openBrackets(), 0);
}

} // namespace
} // namespace qel::test
