// A parameter notification on the audio thread (host automation) builds its "update-param" and queues
// it for the client without the system heap and without a blocking lock, once the pool is warm, and
// so does a backlog that a busy user-interface thread has not taken yet.
#include "ChannelTestSupport.h"
#include "Support/AudioThreadProbe.h"

#include <atomic>
#include <string>
#include <thread>

namespace qel::test {
namespace {

class ChannelAudioThread : public ChannelTest {
protected:
    bool useProduct() const override { return false; }
    // Takes every message queued for the client, as its user-interface thread does; how many.
    int drain() {
        CArray<uint8_t> message;
        int n = 0;
        while (connector->takeClientMessages(0, message)) ++n;
        return n;
    }
};

TEST_F(ChannelAudioThread, NotificationQueuesWithoutHeapOrBlockingLocks) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    openUserInterface();
    CParamInterfaceBase::CParamListener listener(base, twoGroup, 1);
    // Four elements: the message outgrows the byte array's inline storage.
    double values[4] = {0.1, 0.2, 0.3, 0.4};
    CAudioParamUpdate update;
    update.group = 1;
    update.elementCount = 4;
    update.format = twoGroupInfo->getFormat();
    update.values = values;
    const TParamChangeNotice notice{nullptr, twoGroup, &update, nullptr, nullptr};
    // The user-interface thread frees what the audio thread allocates, back to the pool's shared lists,
    // where the warm-up leaves the blocks the probed round takes.
    constexpr int kWarmRounds = 1024;
    constexpr int kRounds = 64;
    auto notify = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            values[0] = i;
            listener.onUpdate(&notice);
        }
    };
    // One audio thread: a warm-up round (which the user-interface side drains), then the probed one.
    std::atomic<int> phase{0};
    ProbeCounts counts;
    std::thread audio([&] {
        notify(kWarmRounds);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        AudioThreadProbe probe;
        notify(kRounds);
        counts = probe.stop();
    });
    while (phase.load() != 1) std::this_thread::yield();
    EXPECT_EQ(drain(), kWarmRounds);
    phase = 2;
    audio.join();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(counts.pageCalls, 0u);
    EXPECT_EQ(drain(), kRounds);
}

// The user-interface thread takes nothing while the audio thread queues a scalar update per host
// change, as long as the queue's reserve: however the pool stood, no message record comes from the
// system heap; the records the client took serve the next backlog.
TEST_F(ChannelAudioThread, ABacklogTheUserInterfaceHasNotTakenQueuesWithoutHeap) {
    QEL_SKIP_WITHOUT_AUDIO_PROBE();
    openUserInterface();
    CParamInterfaceBase::CParamListener listener(base, twoGroup, 1);
    double value = 0.0;
    CAudioParamUpdate update;
    update.group = 1;
    update.elementCount = 1;
    update.format = twoGroupInfo->getFormat();
    update.values = &value;
    const TParamChangeNotice notice{nullptr, twoGroup, &update, nullptr, nullptr};
    constexpr int kBacklog = CParamInterfaceBaseConnectorUni::kClientQueueReserve;
    constexpr int kBacklogs = 2;
    auto notify = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            value = i;
            listener.onUpdate(&notice);
        }
    };
    // The audio thread sends one message first; then each backlog is probed whole and taken by this
    // thread after it.
    std::atomic<int> phase{0};
    ProbeCounts counts[kBacklogs];
    std::thread audio([&] {
        notify(1);
        for (int b = 0; b < kBacklogs; ++b) {
            phase = 2 * b + 1;
            while (phase.load() != 2 * b + 2) std::this_thread::yield();
            AudioThreadProbe probe;
            notify(kBacklog);
            counts[b] = probe.stop();
        }
        phase = 2 * kBacklogs + 1;
    });
    for (int b = 0; b <= kBacklogs; ++b) {
        while (phase.load() != 2 * b + 1) std::this_thread::yield();
        EXPECT_EQ(drain(), b == 0 ? 1 : kBacklog);
        phase = 2 * b + 2;
    }
    audio.join();
    for (int b = 0; b < kBacklogs; ++b) {
        SCOPED_TRACE("backlog " + std::to_string(b + 1));
        EXPECT_EQ(counts[b].allocations, 0u);
        EXPECT_EQ(counts[b].blockingLocks, 0u);
        EXPECT_EQ(counts[b].pageCalls, 0u);
    }
}

} // namespace
} // namespace qel::test
