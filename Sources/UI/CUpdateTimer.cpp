/*
 * Shares system timers between update timers: both rate attributes end in setIntervalMs, which
 * takes the timer out of its old group and joins the group of the new interval, found through a
 * keeper object or as a child of the root. A group starts its system timer before it accepts the
 * update timer, then answers each system tick by firing its members from a copy of its list. Timer
 * and group point at each other with plain pointers, so whichever is released first must clear the
 * other's side.
 */
#include "UI/CUpdateTimer.h"

#include "Other/CParamInterface.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {
// Milliseconds rounded half away from zero, held to the interval bounds.
int32_t roundMs(double ms) {
    // Clamps while still a double, because converting an out-of-range double to int32_t is
    // undefined: 1e12 becomes 1000000.
    return int32_t(std::clamp(std::round(ms), double(kMinUpdateIntervalMs), double(kMaxUpdateIntervalMs)));
}
} // namespace

// --- CUpdateTimer ---------------------------------------------------------------------------------------

CUpdateTimer::~CUpdateTimer() {
    leaveGroup();
}

CError* CUpdateTimer::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    return nullptr;
}

void CUpdateTimer::releaseLinks() {
    leaveGroup();
    CObject::releaseLinks();
}

CError* CUpdateTimer::attrFps(CAttrValue* value) {
    bool ok = false;
    double fps = value ? value->getReal(&ok) : 0.0;
    // A missing, unreadable or non-finite rate ends at the lower bound, 0.001, and so at the
    // longest period of 1000000 ms; 60 gives 16.67, rounded to 17 ms.
    if (!ok || !std::isfinite(fps)) fps = 0.0;
    fps = std::clamp(fps, 0.001, 1000.0);
    return setIntervalMs(roundMs(1000.0 / fps));
}

CError* CUpdateTimer::attrInterval(CAttrValue* value) {
    // Empty: no interval given (the entry's "fps" sets the period).
    if (!value || value->getString().isEmpty()) return nullptr;
    bool ok = false;
    double seconds = value ? value->getReal(&ok) : 0.0;
    // Bad input goes the other way than in attrFps: 0 seconds is raised to the shortest period, 1
    // ms. A valid 0.025 gives 25 ms.
    if (!ok || !std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    return setIntervalMs(roundMs(seconds * 1000.0));
}

CError* CUpdateTimer::setIntervalMs(int32_t newIntervalMs) {
    newIntervalMs = std::clamp(newIntervalMs, kMinUpdateIntervalMs, kMaxUpdateIntervalMs);
    if (newIntervalMs == intervalMs) return nullptr;
    // The order fixes the timer's place in a sorted list, so it is read once and stays the same
    // across moves.
    if (!orderRead) {
        bool ok = false;
        const CAttrValue* value = findAttr(CString(kAttrOrderAsc));
        order = value ? value->getInt(&ok) : 0;
        if (!ok) order = 0;
        orderRead = true;
    }
    // leaveGroup resets intervalMs to -1, so the new value can be stored only after it.
    leaveGroup();
    intervalMs = newIntervalMs;
    // The user interface's keeper, when the tree has one.
    if (auto* keeper =
            dynamic_cast<CUpdateTimerGroupKeeper*>(findObject(CString(kUpdateTimerGroupKeeperPath)))) {
        if (CError* error = keeper->getUpdateTimerGroup(this)) {
            leaveGroup();
            return QEL_WRAP_IN(error, getFullName());
        }
        return nullptr;
    }
    // Else the group of this interval under the tree's root, made on first use.
    CObject* top = root ? root : this;
    const CString groupName = CString(kUpdateTimerGroupPrefix) + CString::fromInt(intervalMs);
    CUpdateTimerGroup* found = dynamic_cast<CUpdateTimerGroup*>(top->findChild(groupName));
    if (!found) {
        CUpdateTimerGroup* made = nullptr;
        CError* error = top->createChild(made, CString(kTagUpdateTimerGroup), groupName, false, nullptr);
        if (error) {
            if (made) made->destroy();
            // Back to -1, or a retry with the same interval would return early as unchanged.
            intervalMs = -1;
            return QEL_WRAP_IN(error, getFullName());
        }
        found = made;
    }
    // Also revives a group that went idle and dropped its system timer.
    if (CError* error = found->start(intervalMs)) {
        intervalMs = -1;
        return QEL_WRAP_IN(error, getFullName());
    }
    found->addTimer(this);
    return nullptr;
}

CError* CUpdateTimer::fire() {
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventUpdateTick), false));
    return nullptr;
}

void CUpdateTimer::leaveGroup() {
    if (group) {
        // A keeper may destroy the group on removal, so the group is not used after this call.
        if (group->keeper)
            group->keeper->removeUpdateTimer(this);
        else
            group->removeTimer(this);
    }
    group = nullptr;
    intervalMs = -1;
}

void CUpdateTimer::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrFps, attrFps_binding);
    info->bindAttribute(kAttrUpdateInterval, attrInterval_binding);
}

// --- CUpdateTimerGroup ----------------------------------------------------------------------------------

CError* CUpdateTimerGroup::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    bool ok = false;
    // On a group this attribute counts milliseconds; on an update timer and on the system timer it
    // is in seconds.
    const CAttrValue* interval = findAttr(CString(kAttrUpdateInterval));
    const int32_t ms = interval ? interval->getInt(&ok) : 0;
    if (ok && ms > 0) QEL_TRY_IN(getFullName(), start(ms));
    return nullptr;
}

void CUpdateTimerGroup::releaseLinks() {
    for (CUpdateTimer* timer : timers) {
        timer->group = nullptr;
        timer->intervalMs = -1;
    }
    timers.clear();
    // Emptying the list of a running tick ends its loop after the timer now firing.
    if (firingList) firingList->clear();
    firingList = nullptr;
    CObject::releaseLinks();
}

CError* CUpdateTimerGroup::start(int32_t intervalMs) {
    if (systemTimer) return nullptr;
    CAttrMap initial;
    initial.findOrInsert(CString(kAttrUpdateInterval))->value.setReal(intervalMs * 0.001);
    const CString& tagText = getAttrString(kAttrTimerTag);
    const CString timerTag = tagText.isEmpty() ? CString(kTagSystemTimer) : tagText;
    CObject* made = nullptr;
    CError* error = createChild(made, timerTag, CString(kSystemTimerName), false, &initial);
    if (error) {
        if (made) made->destroy();
        return QEL_WRAP_IN(error, getFullName());
    }
    systemTimer = made;
    listenObject(systemTimer->getFullName(), CString(kEventUpdateTick), CString(kEventSystemTimerTick));
    return nullptr;
}

void CUpdateTimerGroup::addTimer(CUpdateTimer* timer) {
    // With orders 1000, 0, -1000 a new 0 goes before the old 0; ticks take from the back, so the
    // old one fires first.
    auto at = std::find_if(timers.begin(), timers.end(),
                           [timer](const CUpdateTimer* t) { return t->order <= timer->order; });
    timers.insert(at, timer);
    timer->group = this;
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer) {
    if (timer->group == this) timer->group = nullptr;
    if (auto at = std::find(timers.begin(), timers.end(), timer); at != timers.end()) timers.erase(at);
    if (firingList) {
        if (auto at = std::find(firingList->begin(), firingList->end(), timer); at != firingList->end())
            firingList->erase(at);
    }
    if (timers.empty() && systemTimer && !keeper) {
        // An idle group keeps no system timer running; the next timer of its interval starts one.
        unlistenObject(systemTimer->getFullName(), CString(kEventUpdateTick));
        CObject* doomed = systemTimer;
        systemTimer = nullptr;
        doomed->destroy();
    }
}

CError* CUpdateTimerGroup::onSystemTimerTick() {
    if (timers.empty()) return nullptr;
    // A timer that joins during the round is only in timers and waits for the next tick; one that
    // leaves is erased from pending through firingList.
    std::vector<CUpdateTimer*> pending = timers;
    firingList = &pending;
    while (!pending.empty()) {
        CUpdateTimer* next = pending.back();
        pending.pop_back();
        // An error ends the round: timers still pending miss this tick.
        if (CError* error = next->fire()) {
            firingList = nullptr;
            return QEL_WRAP_IN(error, getFullName());
        }
    }
    firingList = nullptr;
    return nullptr;
}

void CUpdateTimerGroup::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindEvent(kEventSystemTimerTick, onSystemTimerTick_binding);
}

const CCreatorEntry updateTimerCreatorTable[] = {
    {kTagUpdateTimer, CUpdateTimer::create, CUpdateTimer::initClassInfo},
    {kTagUpdateTimerGroup, CUpdateTimerGroup::create, CUpdateTimerGroup::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
