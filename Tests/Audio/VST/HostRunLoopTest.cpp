// The user interface's loop pumped by a host's run loop (CHostRunLoopVST3), on the recording run loop of
// the adapter tests.
#include "Audio/VST/CHostRunLoopVST3.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <thread>

namespace qel::test {
namespace {

// The recording run loop as a counted object; the tests keep the first reference, so it never goes.
using HostLoop = vst3test::CountedRunLoop;

TEST(HostRunLoop, TheFirstAttachmentRegistersAndTheLastUnregisters) {
    HostLoop host;
    plat::RunLoop& loop = plat::uiRunLoop();
    {
        CHostRunLoopVST3 first, second;
        ASSERT_EQ(errorText(first.attach(&host)), "");
        EXPECT_TRUE(loop.isLoopThread());
        ASSERT_EQ(host.eventHandlers.size(), 1u);
        EXPECT_EQ(host.descriptors[0], loop.fileDescriptor());
        ASSERT_EQ(host.timers.size(), 1u);
        EXPECT_EQ(host.intervals[0], 16u);
        ASSERT_EQ(errorText(second.attach(&host)), "");
        EXPECT_EQ(host.timers.size(), 1u); // counted, not registered again
        EXPECT_EQ(CHostRunLoopVST3::attachmentCount(), 2);

        // Posted work runs when the host reports the descriptor or its timer fires, never before.
        int ran = 0;
        loop.post([&] { ++ran; });
        EXPECT_EQ(ran, 0);
        host.fireEventHandlers();
        EXPECT_EQ(ran, 1);
        loop.post([&] { ++ran; });
        host.fireTimers();
        EXPECT_EQ(ran, 2);

        first.detach();
        EXPECT_EQ(host.timers.size(), 1u);
        EXPECT_EQ(host.eventHandlers.size(), 1u);
    }
    EXPECT_TRUE(host.timers.empty());
    EXPECT_TRUE(host.eventHandlers.empty());
    EXPECT_EQ(CHostRunLoopVST3::attachmentCount(), 0);
}

TEST(HostRunLoop, AnotherThreadIsRefusedAndTheTimerAloneServes) {
    HostLoop host;
    host.refuseEventHandlers = true;
    CHostRunLoopVST3 here;
    ASSERT_EQ(errorText(here.attach(&host)), "");
    EXPECT_TRUE(host.eventHandlers.empty());
    ASSERT_EQ(host.timers.size(), 1u);

    std::string refused;
    std::thread([&] {
        CHostRunLoopVST3 there;
        refused = errorText(there.attach(&host));
    }).join();
    EXPECT_NE(refused.find("another thread"), std::string::npos) << refused;
    EXPECT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(CHostRunLoopVST3::attachmentCount(), 1);

    CHostRunLoopVST3 none;
    EXPECT_NE(errorText(none.attach(nullptr)), "");
}

TEST(HostRunLoop, TheRegistrationMovesWhenItsHostLoopLeavesFirst) {
    HostLoop hostA, hostB;
    CHostRunLoopVST3 a, b;
    ASSERT_EQ(errorText(a.attach(&hostA)), "");
    ASSERT_EQ(errorText(b.attach(&hostB)), "");
    EXPECT_EQ(hostA.timers.size(), 1u);
    EXPECT_TRUE(hostB.timers.empty());
    a.detach();
    EXPECT_TRUE(hostA.timers.empty());
    EXPECT_EQ(hostB.timers.size(), 1u);
    EXPECT_EQ(hostB.eventHandlers.size(), 1u);
    b.detach();
    EXPECT_TRUE(hostB.timers.empty());
}

// The module's unload frees the registration only once nothing is attached; a module entered again
// registers afresh.
TEST(HostRunLoop, TheUnloadFreesTheRegistrationOnceNothingIsAttached) {
    HostLoop host;
    CHostRunLoopVST3 view;
    ASSERT_EQ(errorText(view.attach(&host)), "");
    CHostRunLoopVST3::releaseAtUnload();
    EXPECT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(CHostRunLoopVST3::attachmentCount(), 1);
    view.detach();
    CHostRunLoopVST3::releaseAtUnload();
    CHostRunLoopVST3::releaseAtUnload(); // nothing left to free

    ASSERT_EQ(errorText(view.attach(&host)), "");
    EXPECT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.eventHandlers.size(), 1u);
    view.detach();
    EXPECT_TRUE(host.timers.empty());
    CHostRunLoopVST3::releaseAtUnload();
}

} // namespace
} // namespace qel::test
