// qel::CWinDrag ("ui:window-drag"): the frame that drags its window (the base of the error-message window,
// CWinErrorMessage.h).
//
// A frame view (CFrame) with the frame's attribute and event table. Its creator takes the object from the
// pooled allocator (null when it has none), zero-filled, and constructs it there; the drag state and the
// reference to the dragged object start zero and unbound. The dragging itself comes with the window-level
// controls' behaviour.
//
// Threads: the main thread, like every view.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagWindowDrag = "ui:window-drag";

class CWinDrag : public CFrame {
public:
    // Where a drag started and how far it went, in global points.
    struct TDragState {
        bool isDragging = false;
        double startX = 0.0;
        double startY = 0.0;
        double windowX = 0.0;
        double windowY = 0.0;
    };

    CWinDrag() = default;

    // The frame's init.
    [[nodiscard]] CError* init() override;

    static CObject* create();

    TDragState dragState;
    CTarget<CObject*> dragTarget; // unbound until the window-level controls bind it
};

} // namespace qel
