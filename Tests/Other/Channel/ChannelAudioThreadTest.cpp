// A parameter notification on the audio thread (host automation) builds its "update-param" and queues
// it for the client without the system heap and without a blocking lock, once the pool is warm.
#include "ChannelTestSupport.h"

#include <thread>
#include <utility>

#if __has_include("Support/AudioThreadProbe.h")
#include "Support/AudioThreadProbe.h"
#define QEL_CHANNEL_HAS_PROBE 1
#endif

namespace qel::test {
namespace {

class ChannelAudioThread : public ChannelTest {
protected:
    bool useProduct() const override { return false; }
};

TEST_F(ChannelAudioThread, NotificationQueuesWithoutHeapOrBlockingLocks) {
#ifndef QEL_CHANNEL_HAS_PROBE
    GTEST_SKIP() << "no audio-thread probe in this tree";
#else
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
    constexpr int kRounds = 64;
    auto notify = [&] {
        for (int i = 0; i < kRounds; ++i) {
            values[0] = i;
            listener.onUpdate(&notice);
        }
    };
    auto drain = [&] {
        CArray<u8> message;
        int n = 0;
        while (connector->takeClientMessages(0, message)) ++n;
        return n;
    };
    std::thread warm(notify);
    warm.join();
    EXPECT_EQ(drain(), kRounds);

    decltype(std::declval<AudioThreadProbe&>().stop()) counts{};
    std::thread audio([&] {
        AudioThreadProbe probe;
        notify();
        counts = probe.stop();
    });
    audio.join();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_EQ(drain(), kRounds);
#endif
}

} // namespace
} // namespace qel::test
