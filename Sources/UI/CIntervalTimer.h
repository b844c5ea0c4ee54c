// qel::CIntervalTimer ("ui:interval-timer"): a slow timer that rides on the frames of its window.
//
// "interval" is in seconds (not a finite number: 0.0, which ticks on every frame). At initChilds the
// timer finds the nearest view above it and that view's window (the object named by the "window"
// attribute of the view's root view) and listens to the window's "render" event as its own
// "update-timer": on every rendered frame it checks the time elapsed since its last tick (or its
// creation) on the user interface's clock (plat::uiClock()), and when at least the interval has passed
// it posts "tick". With no view above it, it stays idle; with a view but no window it writes the
// console line "No parent CView for the interval timer!" once and never ticks.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/CViewBaseState.h"
#include "UI/SharedNames.h"

namespace qel {

inline constexpr const char* kTagIntervalTimer = "ui:interval-timer";
inline constexpr const char* kAttrIntervalSeconds = "interval";
inline constexpr const char* kEventIntervalTick = "tick";
inline constexpr char kMsgIntervalTimerNoWindow[] = "No parent CView for the interval timer!";

class CIntervalTimer : public CObject {
public:
    CIntervalTimer();

    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] virtual CError* attrInterval(CAttrValue* value);
    [[nodiscard]] virtual CError* onUpdateTimer();
    QEL_ATTR_BINDING(CIntervalTimer, attrInterval)
    QEL_EVENT_BINDING(CIntervalTimer, onUpdateTimer)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CIntervalTimer(); }

    double interval = 0.0;     // seconds
    int64_t lastTickNs = 0;    // the user interface's clock at creation and at every tick
    CObject* window = nullptr; // the window whose frames it rides on, while listening
};

// Creator table: "ui:interval-timer".
extern const CCreatorEntry intervalTimerCreatorTable[];

} // namespace qel
