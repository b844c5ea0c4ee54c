// qel::CUpdateTimer ("ui:update-timer"): the frame-rate timer that paces periodic user-interface work
// (the channel's polling, the visualisation exchange's requests).
//
// An update timer owns no system timer. It joins the update-timer group of its interval: one
// qel::CUpdateTimerGroup per interval in milliseconds, which owns one system timer made from its
// "timer-tag" ("core:timer": qel::CTimerQueued on the run loop of the thread that made it). On each
// tick of that system timer the group fires its update timers in ascending "order-asc", the
// earlier-added first among equal orders, each posting its event "tick". So timers of one interval
// tick together and in a fixed order: the visualisation exchange (order -1000) asks for data before the
// client connector (order 0) polls for the answers, and a window's render timer (1000) comes last.
//
// Where the groups live: a user interface with "ui.window-shared-data" keeps them there (that object is
// a CUpdateTimerGroupKeeper: one group per interval, made on first use, destroyed with its last timer).
// A tree without it keeps them as children of its root named "update-timer-group-<ms>"; such a group
// stops its system timer with its last timer and stays for the next timer of that interval.
//
// Attributes: "fps" (ticks per second, held in [0.001, 1000]) gives an interval of round(1000 / fps)
// milliseconds; "interval" gives it in seconds, and an empty "interval" leaves the period alone (window
// entries give it empty beside "fps"). Intervals are held to [1, 1,000,000] ms. Setting either again
// moves the running timer to the group of the new interval; the same interval changes nothing.
// "order-asc" (integer, 0 when absent) is read once, before the timer first joins a group. A group
// released before its timers detaches them.
//
// Threads: everything on the thread that drives the tree's run loop (the user-interface thread).
// Library: qel_channel_client.
#pragma once

#include "Core/CObject.h"

#include <vector>

namespace qel {

inline constexpr const char* kTagUpdateTimer = "ui:update-timer";
inline constexpr const char* kTagUpdateTimerGroup = "ui:update-timer-group";
inline constexpr const char* kAttrFps = "fps";
inline constexpr const char* kAttrUpdateInterval = "interval";
inline constexpr const char* kAttrOrderAsc = "order-asc";
inline constexpr const char* kEventUpdateTick = "tick";
inline constexpr const char* kEventSystemTimerTick = "system-timer-tick";
inline constexpr const char* kUpdateTimerGroupPrefix = "update-timer-group-";
inline constexpr const char* kSystemTimerName = "system-timer";
inline constexpr const char* kTagSystemTimer = "core:timer";
// The path of the object that keeps a user interface's groups.
inline constexpr const char* kUpdateTimerGroupKeeperPath = "ui.window-shared-data";
// Bounds of an update timer's interval, in milliseconds.
inline constexpr int32_t kMinUpdateIntervalMs = 1;
inline constexpr int32_t kMaxUpdateIntervalMs = 1000000;

class CUpdateTimer;
class CUpdateTimerGroup;

// Keeps the update-timer groups of a user interface (the window shared data, in the user-interface
// library above this one).
class CUpdateTimerGroupKeeper {
public:
    virtual ~CUpdateTimerGroupKeeper() = default;
    // Adds timer to the group of its interval, making the group on first use.
    [[nodiscard]] virtual CError* getUpdateTimerGroup(CUpdateTimer* timer) = 0;
    // Removes timer from its group; a group left without timers is destroyed.
    virtual void removeUpdateTimer(CUpdateTimer* timer) = 0;
};

class CUpdateTimer : public CObject {
public:
    // Leaves its group.
    ~CUpdateTimer() override;
    // Applies the attributes (which join the group of the interval); errors wrapped with the name.
    [[nodiscard]] CError* init() override;
    // Leaves its group, then drops the object's links.
    void releaseLinks() override;

    [[nodiscard]] virtual CError* attrFps(CAttrValue* value);
    [[nodiscard]] virtual CError* attrInterval(CAttrValue* value);
    QEL_ATTR_BINDING(CUpdateTimer, attrFps)
    QEL_ATTR_BINDING(CUpdateTimer, attrInterval)

    // Moves the timer to the group of intervalMs, held to [1, 1,000,000] (reading "order-asc" before the
    // first join).
    [[nodiscard]] CError* setIntervalMs(int32_t newIntervalMs);
    // Posts "tick" on the timer.
    [[nodiscard]] virtual CError* fire();

    int32_t getIntervalMs() const { return intervalMs; }
    int32_t getOrder() const { return order; }
    CUpdateTimerGroup* getGroup() const { return group; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CUpdateTimer(); }

private:
    friend class CUpdateTimerGroup;
    void leaveGroup();

    int32_t intervalMs = -1; // -1: in no group
    int32_t order = 0;
    bool orderRead = false;
    CUpdateTimerGroup* group = nullptr;
};

class CUpdateTimerGroup : public CObject {
public:
    // Starts the system timer when "interval" (milliseconds) is given.
    [[nodiscard]] CError* init() override;
    // Detaches the timers still registered, then drops the object's links.
    void releaseLinks() override;

    // Starts the system timer at intervalMs when it is not running at that interval yet.
    [[nodiscard]] CError* start(int32_t intervalMs);
    // Inserts before the first timer of an order not above its own (the list runs descending); the
    // timer then belongs to this group.
    void addTimer(CUpdateTimer* timer);
    // Removes (also from a running tick). A group without keeper stops its system timer with the last
    // timer; a kept one leaves that to its keeper, which destroys the whole group.
    void removeTimer(CUpdateTimer* timer);
    // Fires the timers in ascending order; a timer removed during the round is skipped.
    [[nodiscard]] virtual CError* onSystemTimerTick();
    QEL_EVENT_BINDING(CUpdateTimerGroup, onSystemTimerTick)

    int32_t timerCount() const { return int32_t(timers.size()); }
    bool isFiring() const { return firingList != nullptr; }
    CObject* getSystemTimer() const { return systemTimer; }

    // The keeper that made the group, or null (a group under the tree's root).
    CUpdateTimerGroupKeeper* keeper = nullptr;

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CUpdateTimerGroup(); }

private:
    std::vector<CUpdateTimer*> timers;                // descending order; among equals the later-added first
    std::vector<CUpdateTimer*>* firingList = nullptr; // timers still to fire in a running tick
    CObject* systemTimer = nullptr;                   // child "system-timer"
};

// Creator table: "ui:update-timer", "ui:update-timer-group".
extern const CCreatorEntry updateTimerCreatorTable[];

} // namespace qel
