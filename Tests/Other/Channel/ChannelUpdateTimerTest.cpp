// The update timer: intervals from "fps" and "interval", one group per interval under the tree's
// root, firing in ascending "order-asc" (earlier-added first among equals), a timer gone during a
// round not fired, the system timer stopped with the last timer and started again, and the rounds
// on a real run loop.
#include "Audio/Params/ParamsTestSupport.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CRuntimeObjects.h"
#include "Core/CTimerQueued.h"
#include "Platform/RunLoop.h"
#include "Support/Registration.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

// Builds update timers below a root served by this thread's run loop, then checks which group each
// one joins and in what order a group fires them. Every recording timer appends its short name to
// this shared list, and the tests compare the list with the expected order. Timers are made from
// template nodes, so their rate and order arrive as attributes. One test ticks a group by hand for
// exact rounds; another lets the run loop drive them.
std::vector<std::string> fired;

// Records its firing; may destroy another object when it fires.
class CRecordingUpdateTimer : public CUpdateTimer {
public:
    // Writes its name down before destroying the victim, so the list shows who fired even when the
    // victim was next in the same round.
    [[nodiscard]] CError* fire() override {
        fired.push_back(getShortName().toStdString());
        if (victim) {
            // The member is cleared before the destroy, so a later round cannot destroy the same
            // object twice.
            CObject* doomed = victim;
            victim = nullptr;
            doomed->destroy();
        }
        return CUpdateTimer::fire();
    }
    static CObject* create() { return new CRecordingUpdateTimer(); }
    // Set by a test to an object to destroy at the next firing; null means none.
    CObject* victim = nullptr;
};

// The tag has to equal the one add() puts into its nodes, or addChild would not create the
// recording class.
const CCreatorEntry testTimerTable[] = {
    {"test:recording-update-timer", CRecordingUpdateTimer::create, CUpdateTimer::initClassInfo},
    {"", nullptr, nullptr},
};

class ChannelUpdateTimer : public SharedDocTest {
protected:
    void SetUp() override {
        SharedDocTest::SetUp();
        // Must happen before the first add(), which creates its timer by tag.
        ASSERT_EQ(registerCreatorTablesOnce(
                      {coreCreatorTable, runtimeCreatorTable, updateTimerCreatorTable, testTimerTable}),
                  "");
        // Bound before the tree exists, so the system timers started later land on this loop,
        // where timerCount() can see them.
        loop.bindToCurrentThread();
        // A tree served on this thread's run loop, as an editor's.
        root = new CStdEventBridge();
        root->initRoot(new CNotifyServer());
        ASSERT_EQ(errorText(root->init()), "");
        ASSERT_EQ(errorText(root->postInit()), "");
        ASSERT_EQ(errorText(root->initChilds()), "");
        // The list is global and outlives each fixture, so names from an earlier test have to go.
        fired.clear();
    }
    void TearDown() override {
        // Destroyed while the loop member still exists, since the tree's system timers run on it.
        root->destroy();
        SharedDocTest::TearDown();
    }

    // Without an order the attribute is left out altogether, which gives order 0. The timer has
    // joined its group by the time this returns.
    CRecordingUpdateTimer* add(const char* name, const char* attr, const char* value,
                               const char* order = nullptr) {
        CTemplateNode node(CString("test:recording-update-timer"), CString(name));
        node.addAttribute(CString(attr), CString(value));
        if (order) node.addAttribute(CString(kAttrOrderAsc), CString(order));
        CObject* child = nullptr;
        EXPECT_EQ(errorText(root->addChild(&child, node.tag, node.name, true)), "");
        EXPECT_EQ(errorText(child->loadTemplateNode(node, true, false, false)), "");
        return dynamic_cast<CRecordingUpdateTimer*>(child);
    }
    // Looks the group up by its interval in milliseconds, such as 25 for 40 fps; null when no such
    // group has been made.
    CUpdateTimerGroup* group(int32_t ms) {
        return dynamic_cast<CUpdateTimerGroup*>(
            root->findChild(CString(kUpdateTimerGroupPrefix) + CString::fromInt(ms)));
    }

    plat::RunLoop loop;
    CObject* root = nullptr;
};

TEST_F(ChannelUpdateTimer, IntervalsFromFpsOrSecondsShareOneGroupEach) {
    struct Case {
        const char* attr;
        const char* value;
        int32_t ms;
    };
    // The interval is 1000 / fps, rounded to whole milliseconds and at least 1: 41 fps gives
    // 24.39, so 24, and 5000 fps gives 0.2, so 1. A rate of zero or one that is no number falls
    // back to 1000000. Seconds are rounded alike: 0.0015 s is 1.5 ms, so 2. The last row repeats
    // the first to make two timers share a group.
    const Case cases[] = {{kAttrFps, "40", 25},
                          {kAttrFps, "41", 24},
                          {kAttrFps, "1000", 1},
                          {kAttrFps, "5000", 1},
                          {kAttrFps, "0", 1000000},
                          {kAttrFps, "fast", 1000000},
                          {kAttrUpdateInterval, "0.5", 500},
                          {kAttrUpdateInterval, "0", 1},
                          {kAttrUpdateInterval, "0.0015", 2},
                          {kAttrFps, "40", 25}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.value);
        CUpdateTimer* timer = add(("t" + std::to_string(n++)).c_str(), c.attr, c.value);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->getIntervalMs(), c.ms);
        ASSERT_NE(group(c.ms), nullptr);
        EXPECT_EQ(timer->getGroup(), group(c.ms));
        auto* system = dynamic_cast<CTimerQueued*>(group(c.ms)->findChild(CString(kSystemTimerName)));
        ASSERT_NE(system, nullptr);
        // The group counts in milliseconds but the system timer in seconds, so 25 becomes 0.025.
        EXPECT_DOUBLE_EQ(system->interval, c.ms * 0.001);
    }
    // The two 40 fps timers share a group.
    EXPECT_EQ(group(25)->timerCount(), 2);
    EXPECT_EQ(group(24)->timerCount(), 1);
}

TEST_F(ChannelUpdateTimer, RoundsFireInAscendingOrderAndSkipATimerGoneMeanwhile) {
    // Added first but ordered last, so the result shows that order beats the sequence of adding;
    // zeroA and zeroB, both at 0, show that sequence settles ties.
    CRecordingUpdateTimer* late = add("late", kAttrFps, "40", "1000");
    CRecordingUpdateTimer* zeroA = add("zeroA", kAttrFps, "40");
    add("zeroB", kAttrFps, "40", "0");
    add("first", kAttrFps, "40", "-1000");
    ASSERT_NE(group(25), nullptr);
    ASSERT_EQ(errorText(group(25)->onSystemTimerTick()), "");
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "zeroA", "zeroB", "late"}));

    fired.clear();
    // zeroA fires second and destroys "late" before its turn, so the running round has to notice
    // that the timer is gone.
    zeroA->victim = late;
    ASSERT_EQ(errorText(group(25)->onSystemTimerTick()), "");
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "zeroA", "zeroB"}));

    // The same rate again changes nothing; a new rate moves the timer, "order-asc" as first read.
    ASSERT_EQ(errorText(zeroA->setAttribute(CString(kAttrOrderAsc), CString("5000"), true)), "");
    ASSERT_EQ(errorText(zeroA->setAttributeDouble(CString(kAttrFps), 40.0, true)), "");
    EXPECT_EQ(group(25)->timerCount(), 3);
    ASSERT_EQ(errorText(zeroA->setAttributeDouble(CString(kAttrFps), 50.0, true)), "");
    // Only "first" and "zeroB" remain; zeroA went to the 20 ms group, 1000 / 50.
    EXPECT_EQ(group(25)->timerCount(), 2);
    EXPECT_EQ(zeroA->getGroup(), group(20));
    // Still 0 although "order-asc" was set to 5000 before the move.
    EXPECT_EQ(zeroA->getOrder(), 0);
}

TEST_F(ChannelUpdateTimer, SystemTimerStopsWithTheLastTimerAndStartsAgain) {
    CUpdateTimer* a = add("a", kAttrFps, "40");
    CUpdateTimer* b = add("b", kAttrFps, "40");
    CUpdateTimerGroup* g = group(25);
    ASSERT_NE(g, nullptr);
    // Two update timers, but one system timer for their group.
    EXPECT_EQ(loop.timerCount(), 1u);
    a->destroy();
    EXPECT_NE(g->findChild(CString(kSystemTimerName)), nullptr);
    b->destroy();
    EXPECT_EQ(g->findChild(CString(kSystemTimerName)), nullptr);
    EXPECT_EQ(loop.timerCount(), 0u);
    add("c", kAttrFps, "40");
    // The emptied group was kept and is used again, so the pointer taken earlier is still the
    // right one.
    EXPECT_EQ(group(25), g);
    EXPECT_NE(g->findChild(CString(kSystemTimerName)), nullptr);
    EXPECT_EQ(loop.timerCount(), 1u);
}

TEST_F(ChannelUpdateTimer, OnTheRunLoopEveryRoundFiresInOrder) {
    add("poll", kAttrFps, "200");
    // Added after "poll" but with a lower order, so it must come first in each round.
    add("request", kAttrFps, "200", "-1000");
    // Ten firings take five rounds of 5 ms; the deadline only keeps a stuck loop from hanging the
    // test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired.size() < 10 && std::chrono::steady_clock::now() < end) {
        loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(fired.size(), 10u);
    // A round adds two names, so even places hold "request" and odd ones "poll". The bound skips a
    // last name without a partner.
    for (size_t i = 0; i + 1 < fired.size(); i += 2) {
        EXPECT_EQ(fired[i], "request") << i;
        EXPECT_EQ(fired[i + 1], "poll") << i;
    }
}

} // namespace
} // namespace qel::test
