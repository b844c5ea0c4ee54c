// qel::CWindowSharedData ("ui:window-shared-data"): the record that every window and view of one user
// interface shares, the object "ui.window-shared-data".
//
// Every view requires it at init (the view base finds it by that path), so the editor's document places
// one under its "ui" root before any view. This form keeps the frame time: seconds since the process
// started, written once per rendered frame by the window renderer and read by the views' state morphs
// and animations (CView::getCurrentTime). It is 0.0 until the first frame writes it.
//
// Threads: main thread only, like the views.
#pragma once

#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kTagWindowSharedData = "ui:window-shared-data";
// The path views resolve it by.
inline constexpr const char* kWindowSharedDataPath = "ui.window-shared-data";

class CWindowSharedData : public CObject {
public:
    CWindowSharedData() = default;

    // Seconds since the process started at the current frame (0.0 before the first frame).
    double getFrameTime() const { return frameTime; }
    void setFrameTime(double seconds) { frameTime = seconds; }

    static CObject* create() { return new CWindowSharedData(); }

    double frameTime = 0.0;
};

// Creator table: "ui:window-shared-data" (the plain object's class info: "release-child-bridged").
extern const CCreatorEntry windowSharedDataCreatorTable[];

} // namespace qel
