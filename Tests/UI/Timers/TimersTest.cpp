// The user interface's timers in fake time: update timers grouped by interval under the window shared
// data (order of firing, membership, removal during a tick, the group's end with its last timer, the
// interval's bounds and an empty "interval"), and the interval timer riding on its window's frames.
#include "Core/CRuntimeObjects.h"
#include "Support/Registration.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/UiTree.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qel::test {
namespace {

CString S(const char* text) {
    return CString(text);
}

constexpr char kAttrDestroyOnFire[] = "destroy-on-fire";
constexpr char kAttrSource[] = "source";

// One list serves the whole process and outlives each test's tree, so SetUp() clears it; otherwise
// names from the previous test would stand at its front.
std::vector<std::string> gFired; // names of fired timers and seen ticks, in order

// An update timer that records its firing; "destroy-on-fire" names a timer it destroys first.
class CRecordingUpdateTimer : public CUpdateTimer {
public:
    // The name is recorded before anything is destroyed, so gFired lists the destroyer even when
    // its victim stands later in the same group. The base class fires last and its error is passed
    // on.
    CError* fire() override {
        gFired.push_back(getShortName().toStdString());
        const CString& doomed = getAttrString(kAttrDestroyOnFire);
        if (!doomed.isEmpty())
            if (CObject* other = findObject(doomed)) other->destroy();
        return CUpdateTimer::fire();
    }
    static CObject* create() { return new CRecordingUpdateTimer(); }
};

// A window stand-in: its child "render-timer" paces it, and every tick it posts "render".
class CFakeRenderer : public CObject {
public:
    CError* initChilds() override {
        QEL_TRY(CObject::initChilds());
        // The child is found by its full path, so it must be called "render-timer". The third
        // argument is this object's own event, which initClassInfo() binds to onRenderTimer(); if
        // the two strings differ, the tick reaches no handler.
        listenObject(getFullName() + ".render-timer", S(kEventUpdateTick), S("render-timer"));
        return nullptr;
    }
    virtual CError* onRenderTimer() { return postEvent(S(kEventRender), false); }
    QEL_EVENT_BINDING(CFakeRenderer, onRenderTimer)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("render-timer", &onRenderTimer_binding);
    }
    static CObject* create() { return new CFakeRenderer(); }
};

// Records, with the user interface's clock, every "tick" of the object named by its "source".
class CTickWatcher : public CObject {
public:
    CError* initChilds() override {
        QEL_TRY(CObject::initChilds());
        // "source" holds a full path from the root, such as "win.main.panel.blink". The tick
        // arrives here as "seen", the event that initClassInfo() ties to onSeen().
        listenObject(getAttrString(kAttrSource), S(kEventIntervalTick), S("seen"));
        return nullptr;
    }
    virtual CError* onSeen() {
        // The clock is read when the tick is delivered and counts nanoseconds, so 0.3 s is stored
        // as 300000000.
        times.push_back(plat::uiClock().nowNs());
        return nullptr;
    }
    QEL_EVENT_BINDING(CTickWatcher, onSeen)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent("seen", &onSeen_binding);
    }
    static CObject* create() { return new CTickWatcher(); }
    std::vector<int64_t> times;
};

// SetUp() places this text inside the bridge named "ui", which gives the shared data the path
// "ui.window-shared-data" used by the tests. The group tag is spelled like the name of the group
// template; change the two together.
constexpr char kTimerTemplates[] = R"(
    <template name="ui:update-timer"><ui:update-timer order-asc="0"/></template>
    <template name="ui:update-timer-group"><ui:update-timer-group timer-tag="core:timer"/></template>
    <template name="ui:interval-timer"><ui:interval-timer interval="1.0"/></template>
    <ui:window-shared-data name="window-shared-data" update-timer-group-tag="ui:update-timer-group"/>)";

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the rows outlive this call. The recording timer reuses
        // CUpdateTimer::initClassInfo because it binds no events of its own. The row with an empty
        // name and null functions closes the table.
        static const CCreatorEntry table[] = {
            {"test:recording-update-timer", CRecordingUpdateTimer::create, CUpdateTimer::initClassInfo},
            {"test:renderer", CFakeRenderer::create, CFakeRenderer::initClassInfo},
            {"test:tick-watcher", CTickWatcher::create, CTickWatcher::initClassInfo},
            {"", nullptr, nullptr},
        };
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, runtimeCreatorTable, uiEventBridgeCreatorTable,
                                             windowSharedDataCreatorTable, updateTimerCreatorTable,
                                             intervalTimerCreatorTable, viewCreatorTable,
                                             valueListCreatorTable, paletteCreatorTable, table}),
                  "");
        gFired.clear();
        // Root views colour themselves from "ui.palette": an empty one will do here.
        ASSERT_EQ(tree.load(std::string("<doc><ui:ui-event-bridge name=\"ui\">") + kTimerTemplates +
                            "<ui:value-list-manual name=\"colors\"/>"
                            "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\"/>" +
                            "</ui:ui-event-bridge></doc>"),
                  "");
        data = tree.at<CWindowSharedData>("ui.window-shared-data");
        // A fatal failure in SetUp() keeps the test body from running, so the tests use data
        // without checking it again.
        ASSERT_NE(data, nullptr);
    }

    // A recording update timer under "ui" with one attribute set.
    CUpdateTimer* add(const char* name, const char* attr, const char* value, const char* order = "0") {
        // Order and attribute go in with the creation, so the timer has both from the start and
        // needs no later setAttribute() to join its group.
        CAttrMap attrs;
        attrs.findOrInsert(S(kAttrOrderAsc))->value.setFromString(S(order));
        attrs.findOrInsert(S(attr))->value.setFromString(S(value));
        CUpdateTimer* timer = nullptr;
        // The ASSERT macros need a void function and this one returns a pointer, so a failed
        // creation is recorded with EXPECT and execution goes on to the return.
        EXPECT_EQ(errorText(tree.root->findObject(S("ui"))->createChild(
                      timer, S("test:recording-update-timer"), S(name), false, &attrs)),
                  "");
        return timer;
    }

    // Members are destroyed in reverse order of declaration. Standing before tree, the folder
    // still exists while the tree is torn down.
    CTempPreferencesFolder prefs{"ui-timers"}; // the palette writes its cache on teardown
    UiTree tree;
    // Points into tree, which owns the object.
    CWindowSharedData* data = nullptr;
};

TEST_F(Timers, FortyAndFortyOneFramesMakeTwoGroupsEachWithItsSystemTimer) {
    CUpdateTimer* a = add("a", kAttrFps, "40");
    CUpdateTimer* b = add("b", kAttrFps, "41");
    EXPECT_EQ(a->getIntervalMs(), 25);
    EXPECT_EQ(b->getIntervalMs(), 24); // 1000 / 41 = 24.39
    EXPECT_EQ(data->updateTimerGroupCount(), 2);
    CUpdateTimerGroup* g25 = data->findUpdateTimerGroup(25);
    ASSERT_NE(g25, nullptr);
    EXPECT_EQ(g25->parent, data);
    EXPECT_EQ(g25->getFullName(), S("ui.window-shared-data.update-timer-group-25"));
    ASSERT_NE(g25->getSystemTimer(), nullptr);
    // The system timer's interval is in seconds, while groups are looked up by whole milliseconds:
    // 25 ms is 0.025.
    EXPECT_EQ(g25->getSystemTimer()->getAttrReal(kAttrUpdateInterval), 0.025);
    ASSERT_NE(data->findUpdateTimerGroup(24), nullptr);

    // In one fake second the 40-per-second timer fires 40 times, the 41 one 41 times (24 ms apart).
    tree.system.advance(1.0);
    // 40 periods of 25 ms end exactly at 1000 ms, so a firing due at the very end of the advance
    // counts. For "b", 41 periods of 24 ms end at 984 ms and a 42nd firing would come at 1008 ms.
    EXPECT_EQ(std::count(gFired.begin(), gFired.end(), "a"), 40);
    EXPECT_EQ(std::count(gFired.begin(), gFired.end(), "b"), 41);
}

TEST_F(Timers, OneGroupFiresInAscendingOrderTheEarlierAddedFirst) {
    // Added first but with the highest order, so firing in plain order of adding would put it in
    // front and fail the test. The two zeros then check the tie.
    add("late", kAttrFps, "40", "1000");
    add("zero1", kAttrFps, "40", "0");
    add("zero2", kAttrFps, "40", "0");
    tree.system.advance(0.025);
    EXPECT_EQ(gFired, (std::vector<std::string>{"zero1", "zero2", "late"}));
}

TEST_F(Timers, TheSameIntervalAgainKeepsTheTimersPlace) {
    CUpdateTimer* first = add("first", kAttrFps, "40");
    add("second", kAttrFps, "40");
    CUpdateTimerGroup* group = first->getGroup();
    // Setting the value it already has must not take the timer out and add it again: with equal
    // orders, that would put it behind "second".
    ASSERT_EQ(errorText(first->setAttribute(S(kAttrFps), S("40"), true)), "");
    EXPECT_EQ(first->getGroup(), group);
    EXPECT_EQ(group->timerCount(), 2);
    tree.system.advance(0.025);
    EXPECT_EQ(gFired, (std::vector<std::string>{"first", "second"})); // not moved to the end
}

TEST_F(Timers, ATimerDestroyedByAnEarlierOneInTheSameTickDoesNotFire) {
    CUpdateTimer* killer = add("killer", kAttrFps, "40", "0");
    add("victim", kAttrFps, "40", "5");
    // add() takes one attribute besides the order, so the victim's full path is set afterwards.
    // Order 0 against 5 makes the killer's turn come first.
    ASSERT_EQ(errorText(killer->setAttribute(S(kAttrDestroyOnFire), S("ui.victim"), true)), "");
    tree.system.advance(0.025);
    EXPECT_EQ(gFired, std::vector<std::string>{"killer"});
    EXPECT_EQ(data->findUpdateTimerGroup(25)->timerCount(), 1);
}

TEST_F(Timers, TheLastTimerTakesItsGroupAndSystemTimer) {
    CUpdateTimer* one = add("one", kAttrFps, "40");
    CUpdateTimer* two = add("two", kAttrFps, "40");
    one->destroy();
    ASSERT_NE(data->findUpdateTimerGroup(25), nullptr);
    // Counted after "one" has gone but while "two" still keeps the group alive, so the drop of
    // exactly one below is the group's system timer.
    const size_t timersBefore = tree.system.loop().timerCount();
    two->destroy();
    EXPECT_EQ(data->findUpdateTimerGroup(25), nullptr);
    EXPECT_EQ(tree.root->findObject(S("ui.window-shared-data.update-timer-group-25")), nullptr);
    EXPECT_EQ(tree.system.loop().timerCount(), timersBefore - 1);

    // Moving the last timer of an interval to another takes the old group too.
    CUpdateTimer* mover = add("mover", kAttrFps, "40");
    // 1000 / 50 = 20 ms, so the timer leaves the 25 ms group empty and a 20 ms group takes its
    // place; the count of 1 shows that no empty group remains.
    ASSERT_EQ(errorText(mover->setAttribute(S(kAttrFps), S("50"), true)), "");
    EXPECT_EQ(data->findUpdateTimerGroup(25), nullptr);
    ASSERT_NE(data->findUpdateTimerGroup(20), nullptr);
    EXPECT_EQ(data->updateTimerGroupCount(), 1);
}

TEST_F(Timers, IntervalsAreHeldToTheirBoundsAndAnEmptyIntervalChangesNothing) {
    struct Case {
        const char* attr;
        const char* value;
        int32_t ms;
    };
    // The bounds are 1 and 1000000 ms. 5000 frames a second would be 0.2 ms and is raised to 1; an
    // "interval" of 5000 s would be 5000000 ms and is cut to 1000000. Text that gives no usable
    // rate ends at the upper bound.
    const Case cases[] = {
        {kAttrFps, "abc", 1000000},
        {kAttrFps, "nan", 1000000},
        {kAttrFps, "5000", 1},
        {kAttrFps, "1000", 1},
        {kAttrUpdateInterval, "0.3", 300},
        {kAttrUpdateInterval, "0", 1},
        {kAttrUpdateInterval, "5000", 1000000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " = " + c.value);
        // The timers of earlier rows stay in the tree, so each row needs a name of its own: t0, t1
        // and so on.
        CUpdateTimer* timer = add(("t" + std::to_string(n++)).c_str(), c.attr, c.value);
        EXPECT_EQ(timer->getIntervalMs(), c.ms);
    }
    // A window entry gives "fps" and an empty "interval": the frame rate's period stays.
    CUpdateTimer* window = add("window", kAttrFps, "40");
    // Read as a number, an empty text could end at one of the bounds, as "0" does above; the 25 ms
    // from "fps" must survive instead.
    ASSERT_EQ(errorText(window->setAttribute(S(kAttrUpdateInterval), S(""), true)), "");
    EXPECT_EQ(window->getIntervalMs(), 25);
}

TEST_F(Timers, AnIntervalTimerTicksOnTheFramesOfItsWindow) {
    // The render timer's tick makes the renderer post "render", and those frames drive "blink".
    // The view's "window" attribute gives the renderer's full path, so renaming any object on that
    // path means changing it too.
    ASSERT_EQ(tree.load(R"(<doc><ui:ui-event-bridge name="win">
        <ui:view name="main" is-root-view="true" window="win.main.renderer">
          <test:renderer name="renderer">
            <ui:update-timer name="render-timer" fps="40" order-asc="1000"/>
          </test:renderer>
          <ui:view name="panel"><ui:interval-timer name="blink" interval="0.3"/></ui:view>
        </ui:view>
        <test:tick-watcher name="watcher" source="win.main.panel.blink"/>
      </ui:ui-event-bridge></doc>)"),
              "");
    auto* watcher = tree.at<CTickWatcher>("win.watcher");
    ASSERT_NE(watcher, nullptr);
    // Frames come every 25 ms, so 0.3 s falls on the 12th frame and 0.6 s on the 24th. The next
    // tick would be due at 0.9 s, well past the end at 0.65 s.
    tree.system.advance(0.65);
    EXPECT_EQ(watcher->times, (std::vector<int64_t>{300000000, 600000000}));
}

TEST_F(Timers, AnIntervalTimerWithoutAWindowSaysSoOnce) {
    // Must exist before the load, because the message is expected during it: no time is advanced
    // before the lines are read.
    CConsoleCapture capture;
    ASSERT_EQ(tree.load(R"(<doc><ui:ui-event-bridge name="lone">
        <ui:view name="main" is-root-view="true"><ui:interval-timer name="blink" interval="0.3"/></ui:view>
        <ui:interval-timer name="outside" interval="0.3"/>
      </ui:ui-event-bridge></doc>)"),
              "");
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "No parent CView for the interval timer! // lone.main.blink"),
        1);
    // Matches the start of the line whatever object it names, so a message from "outside" would
    // raise the count to 2.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(kMsgIntervalTimerNoWindow) == 0; }),
              1); // the timer outside any view stays quiet
}

} // namespace
} // namespace qel::test
