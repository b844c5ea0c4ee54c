// The user-interface end under threads: a host thread writes a listened parameter while the
// user-interface thread polls its client. Every update reaches the listener once, in write order,
// and the last value wins.
#include "ChannelClientSupport.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

class ChannelClientThreads : public ChannelClientTest {
protected:
    bool useProduct() const override { return false; }
};

TEST_F(ChannelClientThreads, HostWritesReachTheListenerOnceAndInOrder) {
    CTestClient* client = openClient();
    TParamSpy spy;
    client->listenParam(S("test.two"), &spy);
    pollAll();
    ASSERT_EQ(spy.groups(), (std::vector<int32_t>{9999, 0, 1}));
    spy.updates.clear();

    constexpr int kWrites = 2000;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 1; i <= kWrites; ++i) twoGroup->setValue(0, double(i), nullptr, nullptr);
        done = true;
    });
    while (!done.load()) pollAll();
    host.join();
    pollAll();

    ASSERT_EQ(spy.updates.size(), size_t(kWrites));
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(spy.updates[i].first, 0);
        ASSERT_EQ(spy.updates[i].second, std::vector<double>{double(i + 1)});
    }
    EXPECT_EQ(twoGroup->getValue(0, 0), double(kWrites));
}

} // namespace
} // namespace qel::test
