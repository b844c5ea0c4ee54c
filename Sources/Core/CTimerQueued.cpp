/*
 * Turns a rate or a period into one repeating run-loop timer. Both setters convert to seconds and
 * meet in setInterval, which stores the value and has initTimer replace the installed timer. The
 * loop and id are kept only after a successful start; removeTimer uses them and clears installed,
 * so releaseLinks followed by the destructor removes the timer once.
 */
#include "Core/CTimerQueued.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace qel {

CObject* createTimerQueued() {
    return new CTimerQueued();
}

void CTimerQueued::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute("fps", &attrFps_binding);
    info->bindAttribute("interval", &attrInterval_binding);
    info->bindAttribute(kAttrIsHighPrecision, &attrIsHighPrecision_binding);
}

CTimerQueued::~CTimerQueued() {
    removeTimer();
}

void CTimerQueued::releaseLinks() {
    removeTimer();
    CObject::releaseLinks();
}

CError* CTimerQueued::attrFps(CAttrValue* value) {
    const double fps = value ? value->getReal() : 0.0;
    // The low test comes first, so the division never sees zero: null or 0 gives 1000 s, 60 gives
    // about 0.0167 s, and 5000 is capped at 1000, giving 0.001 s.
    return setInterval(fps < 0.001 ? 1000.0 : 1.0 / std::min(1000.0, fps));
}

CError* CTimerQueued::attrInterval(CAttrValue* value) {
    return setInterval(std::max(0.001, value ? value->getReal() : 0.0));
}

CError* CTimerQueued::attrIsHighPrecision(CAttrValue*) {
    return nullptr;
}

CError* CTimerQueued::setInterval(double newInterval) {
    // Within a relative hair of the current interval nothing changes, so the tick phase stays.
    if (std::fabs(newInterval - interval) <= (std::fabs(interval) + std::fabs(newInterval)) * 2.2204461e-16)
        return nullptr;
    interval = newInterval;
    QEL_TRY_IN(getFullName(), initTimer());
    return nullptr;
}

CError* CTimerQueued::initTimer() {
    removeTimer();
    if (interval <= 0.0) return nullptr;
    plat::RunLoop* target = plat::RunLoop::current();
    // Keeps this value when the thread has no run loop, so that case shares the error path of a
    // refused timer.
    int status = ENXIO;
    plat::RunLoop::TimerId newId = 0;
    if (target) {
        status = target->addTimer(
            interval, [this] { CError::printAndDelete(postEvent(CString("tick"), true)); }, newId);
    }
    if (status != 0)
        return QEL_RAISE_IN(getFullName(), kErrTimerCreate, CString::fromInt16(int16_t(-status)));
    loop = target;
    timerId = newId;
    installed = 1;
    return nullptr;
}

void CTimerQueued::removeTimer() {
    if (!installed) return;
    loop->removeTimer(timerId);
    installed = 0;
    loop = nullptr;
    timerId = 0;
}

} // namespace qel
