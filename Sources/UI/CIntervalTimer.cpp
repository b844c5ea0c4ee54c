/*
 * Turns the rendered frames of a window into a slower periodic event. initChilds() walks up the
 * parent chain once, finds the window and subscribes to its frames; onUpdateTimer() then runs per
 * frame and compares the clock with lastTickNs, which the constructor sets first. An absent view
 * or window is not an error: the timer merely stays without a subscription.
 */
#include "UI/CIntervalTimer.h"

#include "Core/CConsole.h"
#include "Platform/Clock.h"
#include "UI/CView.h"
#include "UI/FiniteNumbers.h"

namespace qel {

CIntervalTimer::CIntervalTimer() : lastTickNs(plat::uiClock().nowNs()) {}

CError* CIntervalTimer::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    CView* view = nullptr;
    for (CObject* o = parent; o && !view; o = o->parent) view = dynamic_cast<CView*>(o);
    if (!view) return nullptr;
    // The window is named by the root view (the outermost view of the chain).
    CView* rootView = view;
    for (CObject* o = view->parent; o; o = o->parent)
        if (auto* v = dynamic_cast<CView*>(o)) rootView = v;
    const CString& windowName = rootView->getAttrString(kAttrWindow);
    CObject* found = windowName.isEmpty() ? nullptr : rootView->findObject(windowName);
    if (!found) {
        const CString& name = getFullName();
        CString line(kMsgIntervalTimerNoWindow);
        if (!name.isEmpty()) line = line + " // " + name;
        writeConsole(line.toStdString().c_str(), true);
        return nullptr;
    }
    window = found;
    listenObject(found->getFullName(), CString(kEventRender), CString(kEventUpdateTimer));
    return nullptr;
}

CError* CIntervalTimer::attrInterval(CAttrValue* value) {
    interval = finiteReal(value);
    return nullptr;
}

CError* CIntervalTimer::onUpdateTimer() {
    const int64_t now = plat::uiClock().nowNs();
    // Divided rather than scaled by 1e-9, so that whole fractions of a second compare exactly.
    const double elapsed = double(now - lastTickNs) / 1e9;
    if (elapsed < interval) return nullptr;
    // The next period counts from the frame that noticed the lapse, so lateness is not caught up:
    // with an interval of 1.0 and frames at 0.9 and 1.1 seconds, the tick comes at 1.1 and the
    // next one at 2.1 or later.
    lastTickNs = now;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventIntervalTick), false));
    return nullptr;
}

void CIntervalTimer::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrIntervalSeconds, attrInterval_binding);
    info->bindEvent(kEventUpdateTimer, onUpdateTimer_binding);
}

const CCreatorEntry intervalTimerCreatorTable[] = {
    {kTagIntervalTimer, CIntervalTimer::create, CIntervalTimer::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
