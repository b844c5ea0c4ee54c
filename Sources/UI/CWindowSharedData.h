// qel::CWindowSharedData ("ui:window-shared-data"): the record that every window and view of one user
// interface shares, the object "ui.window-shared-data".
//
// Every view requires it at init (the view base finds it by that path), so the editor's document places
// one under its "ui" root before any view. It keeps:
// - the frame time: seconds since the process started, written once per rendered frame by the window
//   renderer and read by the views' state morphs and animations (CView::getCurrentTime); 0.0 until the
//   first frame writes it;
// - the HID state (qel::CHIDInfo): the last known mouse position, buttons and modifiers, with the
//   listeners of running drags;
// - the update-timer groups of the user interface (as qel::CUpdateTimerGroupKeeper): one group per
//   interval in milliseconds, made on first use as a child named "update-timer-group-<ms>" from the tag
//   in "update-timer-group-tag" (default "ui:update-timer-group") with "interval" = the milliseconds,
//   and destroyed when its last timer leaves (later, on the bridge's thread, when that happens during
//   the group's own tick).
//
// Threads: main thread only, like the views.
#pragma once

#include "Core/CObject.h"
#include "UI/CHIDInfo.h"
#include "UI/CUpdateTimer.h"

#include <map>

namespace qel {

inline constexpr const char* kTagWindowSharedData = "ui:window-shared-data";
// The path views resolve it by.
inline constexpr const char* kWindowSharedDataPath = "ui.window-shared-data";
inline constexpr const char* kAttrUpdateTimerGroupTag = "update-timer-group-tag";

class CWindowSharedData : public CObject, public CUpdateTimerGroupKeeper {
public:
    CWindowSharedData() = default;

    // Forgets the groups (they are children, destroyed with the object).
    void releaseLinks() override;

    // Seconds since the process started at the current frame (0.0 before the first frame).
    double getFrameTime() const { return frameTime; }
    void setFrameTime(double seconds) { frameTime = seconds; }

    CHIDInfo* getHIDInfo() { return &hidInfo; }

    // --- CUpdateTimerGroupKeeper ------------------------------------------------------------------
    [[nodiscard]] CError* getUpdateTimerGroup(CUpdateTimer* timer) override;
    void removeUpdateTimer(CUpdateTimer* timer) override;
    // The group of an interval, or null.
    CUpdateTimerGroup* findUpdateTimerGroup(int32_t intervalMs) const;
    int32_t updateTimerGroupCount() const { return int32_t(timerGroups.size()); }

    static CObject* create() { return new CWindowSharedData(); }

    double frameTime = 0.0;
    CHIDInfo hidInfo;

private:
    std::map<int32_t, CUpdateTimerGroup*> timerGroups; // interval in milliseconds -> group (a child)
};

// Creator table: "ui:window-shared-data" (the plain object's class info: "release-child-bridged").
extern const CCreatorEntry windowSharedDataCreatorTable[];

} // namespace qel
