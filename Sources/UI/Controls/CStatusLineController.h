// qel::CStatusLineController ("ui:status-line-controller"): the frame view that shows the status line of
// a window. A frame view of its own class with the frame's attribute and event table and no fields of its
// own. When the mouse enters it, it jumps to the other end of its window: after the view's own
// "mouse-enter" handling, "placement" "bottom" becomes "top" and anything else "bottom" (the attribute's
// handler places it anew), so the status line never stays under the mouse. While a mouse button is held
// (a drag in progress) it stays where it is. A document lays it over other views, in a layer of its own,
// when its jump must move nothing else.
//
// Threads: the main thread, like every view.
// Library: qel_controls.
#pragma once

#include "UI/Controls/CFrame.h"

namespace qel {

inline constexpr const char* kTagStatusLineController = "ui:status-line-controller";

class CStatusLineController : public CFrame {
public:
    // The "placement" it starts from at the bottom (the top is the view's kPlacementTop).
    static constexpr const char* kPlacementBottom = "bottom";

    CStatusLineController() = default;

    // The view's "mouse-enter" handling, then, unless a mouse button is held, "placement" flips between
    // "bottom" and "top".
    [[nodiscard]] CError* onMouseEnter() override;

    // A zero-filled pool block made into a frame view of this class; null when the pool has none.
    static CObject* create();
};

} // namespace qel
