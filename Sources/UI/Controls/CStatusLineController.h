// qel::CStatusLineController ("ui:status-line-controller"): the frame view that shows the status line of
// a window. A frame view of its own class with the frame's attribute and event table and no fields of its
// own; what it shows comes with the window-level controls' behaviour.
//
// Threads: the main thread, like every view.
#pragma once

#include "UI/Controls/CFrame.h"

namespace qel {

inline constexpr const char* kTagStatusLineController = "ui:status-line-controller";

class CStatusLineController : public CFrame {
public:
    CStatusLineController() = default;

    // A zero-filled pool block made into a frame view of this class; null when the pool has none.
    static CObject* create();
};

} // namespace qel
