// Threads: a host thread automates "recgain" on the product's audio side while the user-interface
// thread drags it through a user-interface parameter; afterwards the bridge holds the audio side's
// value.
#include "UIProductSupport.h"

#include <atomic>
#include <thread>

namespace qel::test {
namespace {

constexpr const char* kRecgain = "plugin.modMain.modDarAruva.recgain";

TEST_F(UIProductTest, HostAutomationDuringADragEndsAtTheAudioSideValue) {
    CUIParam* p = followingParam("recgain", "ui.recgain-bridge");
    ASSERT_NE(p, nullptr);
    CParamBridge* bridge = productBridge("recgain-bridge");
    ASSERT_NE(bridge, nullptr);
    std::atomic<bool> go{false};
    std::thread host([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 400; ++i) hostWrite(kRecgain, 0, -12.0 + 0.05 * (i % 200));
    });
    go.store(true);
    for (int i = 0; i < 200; ++i) {
        p->beginEdit(0, kNoChannelId, nullptr, false);
        TValueRecord r;
        r.v[0] = 0.25 + 0.002 * i;
        p->setNormValue(0, -1, r);
        p->endEdit(false);
        loop.runPending();
    }
    host.join();
    const bool agreed = runUntil([&] {
        double v[4] = {};
        bridge->getRealValues(0, 0, v);
        return v[0] == audioValue(kRecgain, 0);
    });
    EXPECT_TRUE(agreed);
}

} // namespace
} // namespace qel::test
