// qel::CUpdateTimer ("ui:update-timer"): the frame-rate timer that paces periodic user-interface work
// (the channel's polling, the visualisation exchange's requests).
//
// An update timer owns no system timer. It joins the update-timer group of its interval: one
// qel::CUpdateTimerGroup per interval in milliseconds, a child of the tree's root named
// "update-timer-group-<ms>", which owns one "core:timer" (qel::CTimerQueued on the run loop of the
// thread that made it). On each tick of that system timer the group fires its update timers in
// ascending "order-asc", the earlier-added first among equal orders, each posting its event "tick". So
// timers of one interval tick together and in a fixed order: the visualisation exchange (order
// -1000) asks for data before the client connector (order 0) polls for the answers.
//
// Attributes: "fps" (ticks per second, held in [0.001, 1000]) gives an interval of round(1000 / fps)
// milliseconds, at least 1; "interval" gives it in seconds (at least 1 ms); setting either again
// moves the running timer to the group of the new interval. "order-asc" (integer, 0 when absent) is
// read once, before the timer first joins a group.
//
// A group whose last timer leaves stops its system timer and stays in the tree for the next timer of
// that interval; it goes with the tree. A group released before its timers detaches them.
//
// Threads: everything on the thread that drives the tree's run loop (the user-interface thread).
#pragma once

#include "Core/CObject.h"

#include <vector>

namespace qel {

inline constexpr const char* kTagUpdateTimer = "ui:update-timer";
inline constexpr const char* kTagUpdateTimerGroup = "ui:update-timer-group";
inline constexpr const char* kAttrUpdateFps = "fps";
inline constexpr const char* kAttrUpdateInterval = "interval";
inline constexpr const char* kAttrOrderAsc = "order-asc";
inline constexpr const char* kEventUpdateTick = "tick";
inline constexpr const char* kEventSystemTimerTick = "system-timer-tick";
inline constexpr const char* kUpdateTimerGroupPrefix = "update-timer-group-";
inline constexpr const char* kSystemTimerName = "system-timer";
inline constexpr const char* kTagSystemTimer = "core:timer";

class CUpdateTimerGroup;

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

    // Moves the timer to the group of intervalMs (reading "order-asc" before the first join).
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
    // Detaches the timers still registered, then drops the object's links.
    void releaseLinks() override;

    // Starts the system timer at intervalMs when it is not running at that interval yet.
    [[nodiscard]] CError* start(int32_t intervalMs);
    // Inserts before the first timer of an order not above its own (the list runs descending).
    void addTimer(CUpdateTimer* timer);
    // Removes; the system timer stops with the last timer.
    void removeTimer(CUpdateTimer* timer);
    // Fires the timers in ascending order; a timer removed during the round is skipped.
    [[nodiscard]] virtual CError* onSystemTimerTick();
    QEL_EVENT_BINDING(CUpdateTimerGroup, onSystemTimerTick)

    int32_t timerCount() const { return int32_t(timers.size()); }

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
