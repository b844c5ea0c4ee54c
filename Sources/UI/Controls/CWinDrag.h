// qel::CWinDrag ("ui:window-drag"): the frame that drags its window (the base of the error-message window,
// CWinErrorMessage.h).
//
// A frame view (CFrame) with the frame's attribute and event table. Its creator takes the object from the
// pooled allocator (null when it has none), zero-filled, and constructs it there; the drag state and the
// reference to the dragged object start zero and unbound.
//
// Dragging: init binds the window reference to the object the root view's "window" names (looked up at
// each use) and takes the root view's "is-window-draggable". A press on a draggable window whose window
// resolves starts a drag: the window's "actual-x", "actual-y" and the HID mouse position are kept. Each
// move of the drag sets the window's "x" (handler deferred) and then "y" (handler run, so the window moves
// once with both) to the start position plus the distance the mouse went, in global points. The release
// ends the drag and runs "constrain-window" on the window, which pulls it back on screen. The view's
// commands of "mouse-press" and "mouse-release" always run first; those of "mouse-move" only during a
// drag. Window roots are intercepting ("is-intercepting"), so a drag keeps its moves when the mouse leaves
// the window.
//
// Threads: the main thread, like every view.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagWindowDrag = "ui:window-drag";

class CWinDrag : public CFrame {
public:
    // Where a drag started, in global points: the mouse (start) and the window (window).
    struct TDragState {
        bool isDragging = false;
        double startX = 0.0;
        double startY = 0.0;
        double windowX = 0.0;
        double windowY = 0.0;
    };

    CWinDrag() = default;

    // The frame's init, then the window reference and the draggable flag.
    [[nodiscard]] CError* init() override;

    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;

    static CObject* create();

    TDragState dragState;
    bool isDraggable = false;     // the root view's "is-window-draggable", taken at init
    CTarget<CObject*> dragTarget; // the window (renderer) the root view's "window" names; unbound until init
};

} // namespace qel
