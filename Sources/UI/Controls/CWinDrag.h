// qel::CWinDrag ("ui:window-drag"): the frame that drags its window, and qel::CWinErrorMessage
// ("ui:win-error-message"), the error-message window built on it.
//
// Both are frame views (CFrame) with the frame's attribute and event table; the error-message window
// adds the event "copy-to-clipboard". Their creators take the object from the pooled allocator (null when
// it has none), zero-filled, and construct it there; the drag state and the reference to the dragged
// object start zero and unbound. The dragging itself and the clipboard copy come with the window-level
// controls' behaviour; until then their handlers answer success.
//
// Threads: the main thread, like every view.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagWindowDrag = "ui:window-drag";
inline constexpr const char* kTagWinErrorMessage = "ui:win-error-message";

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

class CWinErrorMessage : public CWinDrag {
public:
    static constexpr const char* kEventCopyToClipboard = "copy-to-clipboard";

    CWinErrorMessage() = default;

    // "copy-to-clipboard": copies the message to the clipboard (success, nothing copied yet).
    [[nodiscard]] virtual CError* onCopyToClipboard();
    QEL_EVENT_BINDING(CWinErrorMessage, onCopyToClipboard)

    static void initClassInfo(CClassInfo* info);
    static CObject* create();
};

} // namespace qel
