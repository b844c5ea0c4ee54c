// Shared attributes and queued timers: objects whose events arrive through the event bridge of a
// tree that the test's thread serves with its run loop.
#include "Core/CAppData.h"
#include "Core/CRuntimeObjects.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimerQueued.h"
#include "ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "Support/TempDir.h"
#include "UI/CUIEventBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace qel;
using namespace qel::test;
namespace fs = std::filesystem;

// Counts its "tick" events.
class CTickCounter : public CObject {
public:
    virtual CError* onTick() {
        ++ticks;
        return nullptr;
    }
    QEL_EVENT_BINDING(CTickCounter, onTick)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("on-tick", &onTick_binding);
    }
    int ticks = 0;
};

CObject* createTickCounter() {
    return new CTickCounter();
}

// root > ui (the bridge handler of the test's thread) > the objects under test. The stores write
// into a temporary preferences folder.
class RuntimeEvents : public TreeTest {
protected:
    void SetUp() override {
        // The table is passed without a length, so the row with the empty name and null functions
        // marks its end. Being static, it outlives this call.
        static const CCreatorEntry table[] = {
            {"test:tick-counter", createTickCounter, CTickCounter::initClassInfo},
            {"", nullptr, nullptr},
        };
        EXPECT_EQ(registerCreatorTablesOnce({uiEventBridgeCreatorTable, runtimeCreatorTable, table}), "");
        ASSERT_TRUE(folder.valid());
        // Set before the stores are dropped, so that a store made afterwards starts out with the
        // temporary folder.
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        destroyAppDataStores();
        // A timer needs a run loop on the thread that sets it, so the loop is bound before the
        // tree and its bridge are made.
        loop.bindToCurrentThread();
        TreeTest::SetUp();
        ui = add(root, "ui", "ui:ui-event-bridge");
    }
    // Takes down the tree first, then runs what is still queued on the loop, then drops the
    // stores, and clears the folder variable last.
    void TearDown() override {
        TreeTest::TearDown();
        loop.runPending();
        destroyAppDataStores();
        unsetenv("XDG_CONFIG_HOME");
    }

    // The store key is dataName or, when that is null and so left out of the map, the object's own
    // name. An object may be left in out even when an error comes back, so callers check it.
    CError* makeShared(CSharedAttribute*& out, const char* name, const char* storage, const char* dataName) {
        CAttrMap map;
        map.findOrInsertC("storage-type")->value.setFromCString(storage);
        map.findOrInsertC("attribute")->value.setFromCString("scale");
        map.findOrInsertC("def-value")->value.setFromCString("1.0");
        if (dataName) map.findOrInsertC("data-name")->value.setFromCString(dataName);
        return ui->createChild(out, S("core:shared-attribute"), S(name), false, &map);
    }

    // Runs the loop for about the given time.
    void runFor(int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            loop.runPending();
            // The short pause serves the loop often without keeping a core busy; the call may end
            // a few milliseconds late.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    plat::RunLoop loop;
    TempDir folder{"shared-attr"};
    CObject* ui = nullptr;
};

TEST_F(RuntimeEvents, SharedAttributeStorageErrors) {
    struct Case {
        const char* storage;
        const char* message;
    } cases[] = {
        {"Global", "Invalid storage type \"Global\" specified."},
        {"", "Invalid storage type \"\" specified."},
    };
    for (const auto& c : cases) {
        CSharedAttribute* shared = nullptr;
        EXPECT_EQ(errorMessage(makeShared(shared, "s", c.storage, nullptr)), c.message);
        // Frees the name "s" for the next case if the failed creation left an object behind.
        if (shared) shared->destroy();
    }
    CAttrMap map;
    // A valid storage type gets past the first check, so the missing "attribute" is what is
    // reported.
    map.findOrInsertC("storage-type")->value.setFromCString("local");
    CSharedAttribute* shared = nullptr;
    EXPECT_EQ(errorMessage(ui->createChild(shared, S("core:shared-attribute"), S("s"), false, &map)),
              "No attached attribute name specified.");
}

TEST_F(RuntimeEvents, SharedAttributesFollowWritesThroughTheBridge) {
    CSharedAttribute* first = nullptr;
    CSharedAttribute* second = nullptr;
    ASSERT_EQ(errorText(makeShared(first, "ui-scale", "local", nullptr)), "");
    // Both objects now share the key "ui-scale", the first through its own name and the second
    // through data-name, so one write must reach both.
    ASSERT_EQ(errorText(makeShared(second, "other", "local", "ui-scale")), "");
    EXPECT_EQ(first->dataName, S("ui-scale")); // its own name
    EXPECT_EQ(attr(first, "scale"), "1.0");
    EXPECT_EQ(errorText(first->setValue(S("1.5"))), "");
    EXPECT_EQ(attr(first, "scale"), "1.0"); // the update comes through the bridge
    loop.runPending();
    EXPECT_EQ(attr(first, "scale"), "1.5");
    EXPECT_EQ(attr(second, "scale"), "1.5");

    // A write from another thread reaches both on the tree's thread.
    std::thread writer([] { appDataLocal()->writeString(S("ui-scale"), S("2.0"), nullptr); });
    // After the join the write is complete, so the next runPending has its events to deliver.
    writer.join();
    loop.runPending();
    EXPECT_EQ(attr(first, "scale"), "2.0");
    EXPECT_EQ(attr(second, "scale"), "2.0");

    // Destroyed objects are no longer told.
    first->destroy();
    second->destroy();
    // This write must reach neither object. The check below then shows that the store writes under
    // the temporary folder, into a file named after the key.
    appDataLocal()->writeString(S("ui-scale"), S("3.0"), nullptr);
    loop.runPending();
    EXPECT_TRUE(fs::exists(folder.path() + "/Faldrin/Audio Plug-Ins/ZORVA Mag Stage/ui-scale"));
}

TEST_F(RuntimeEvents, TimerIntervals) {
    CTimerQueued* timer = nullptr;
    ASSERT_EQ(errorText(ui->createChild(timer, S("core:timer"), S("t"), false, nullptr)), "");
    EXPECT_FALSE(timer->installed); // never set: no timer
    // An fps value becomes 1 / fps seconds: 40 gives 0.025, while 5000 would give 0.0002 and is
    // raised to the minimum of 0.001. A zero, negative or unreadable fps gives 1000 seconds; an
    // interval below the minimum is raised to it.
    struct Case {
        const char* attribute;
        const char* value;
        double interval;
    } cases[] = {
        {"fps", "40", 0.025},      {"fps", "5000", 0.001},        {"fps", "0", 1000.0},
        {"fps", "-3", 1000.0},     {"fps", "fast", 1000.0},       {"interval", "0", 0.001},
        {"interval", "-1", 0.001}, {"interval", "0.0001", 0.001}, {"interval", "0.5", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.value);
        ASSERT_EQ(errorText(timer->setAttribute(S(c.attribute), S(c.value), true)), "");
        EXPECT_DOUBLE_EQ(timer->interval, c.interval);
        EXPECT_TRUE(timer->installed);
    }
    const auto id = timer->timerId;
    ASSERT_EQ(errorText(timer->setAttribute(S("interval"), S("0.5"), true)), "");
    ASSERT_EQ(errorText(timer->setAttribute(S("is-high-precision"), S("true"), true)), "");
    EXPECT_EQ(timer->timerId, id); // same interval: the same timer
    // One timer is left after all the settings above: a changed interval replaces the earlier
    // timer instead of adding one.
    EXPECT_EQ(loop.timerCount(), 1u);

    // Without a run loop on the setting thread the timer cannot be made.
    std::string error;
    // 10 fps means 0.1 seconds instead of 0.5, so a new timer is needed, on a thread without a
    // loop. The old timer does not survive the failure, as the count of 0 below shows.
    std::thread other([&] { error = errorText(timer->setAttribute(S("fps"), S("10"), true)); });
    other.join();
    EXPECT_NE(error.find("Timer creation error -"), std::string::npos) << error;
    EXPECT_FALSE(timer->installed);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RuntimeEvents, TimerTicksOnTheRunLoopUntilDestroyed) {
    CTickCounter* counter = nullptr;
    ASSERT_EQ(errorText(ui->createChild(counter, S("test:tick-counter"), S("counter"), false, nullptr)), "");
    CTimerQueued* timer = nullptr;
    ASSERT_EQ(errorText(ui->createChild(timer, S("core:timer"), S("timer"), false, nullptr)), "");
    // Subscribed before fps is set, because setting it starts the timer.
    counter->listenObject(timer->getFullName(), S("tick"), S("on-tick"));
    ASSERT_EQ(errorText(timer->setAttribute(S("fps"), S("40"), true)), "");
    runFor(300);
    // About 12 ticks; a loaded machine may deliver fewer, never many more.
    EXPECT_GE(counter->ticks, 3);
    EXPECT_LE(counter->ticks, 14);
    timer->destroy();
    // destroy takes the timer off the loop at once, before the loop runs again.
    EXPECT_EQ(loop.timerCount(), 0u);
    const int ticks = counter->ticks;
    runFor(100);
    EXPECT_LE(counter->ticks, ticks + 1); // at most a tick already handed to the bridge
}

} // namespace
