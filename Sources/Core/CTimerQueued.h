// qel::CTimerQueued ("core:timer"): an object that posts the event "tick" at a fixed interval.
//
// The interval comes from "fps" (frames per second, 1 / min(1000, fps); below 0.001 fps 1000 s) or
// "interval" (seconds, at least 0.001). A change installs a repeating timer on the run loop of the
// thread that sets the attribute (plat::RunLoop::current()), the first tick one full interval later;
// setting the same interval again keeps the running timer and its phase. Every tick posts "tick" with
// the forced bridge, so listeners run later on their bridge's thread, never during the tick.
// "is-high-precision" is accepted and changes nothing. releaseLinks removes the timer for good.
//
// Threads: attributes are set, and the timer ticks, on the thread that drives the run loop.
// Library: qel_core.
#pragma once

#include "Core/CObject.h"
#include "Platform/RunLoop.h"

namespace qel {

inline constexpr const char* kAttrIsHighPrecision = "is-high-precision";

constexpr char kErrTimerCreate[] = "@qelstr_CTimerQueued_initTimer_createTimer Timer creation error %1.";

class CTimerQueued : public CObject {
public:
    CTimerQueued() = default;
    // Also removes a timer still installed, so that no tick reaches a freed object.
    ~CTimerQueued() override;

    // Removes the timer, then drops the object's links.
    void releaseLinks() override;
    [[nodiscard]] virtual CError* attrFps(CAttrValue* value);
    [[nodiscard]] virtual CError* attrInterval(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsHighPrecision(CAttrValue* value);
    QEL_ATTR_BINDING(CTimerQueued, attrFps)
    QEL_ATTR_BINDING(CTimerQueued, attrInterval)
    QEL_ATTR_BINDING(CTimerQueued, attrIsHighPrecision)

    // (Re)installs the timer for the current interval; none for an interval of 0. Without a run loop
    // on this thread, or when the loop refuses the timer, fails with "Timer creation error %1." (%1 the
    // negated system error code) and leaves no timer.
    [[nodiscard]] CError* initTimer();
    void removeTimer();

    static void initClassInfo(CClassInfo* info);

    double interval = 0.0; // seconds
    uint8_t installed = 0;
    plat::RunLoop* loop = nullptr;
    plat::RunLoop::TimerId timerId = 0;

private:
    [[nodiscard]] CError* setInterval(double newInterval);
};

CObject* createTimerQueued();

} // namespace qel
