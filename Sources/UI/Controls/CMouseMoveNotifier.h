// qel::CMouseMoveNotifier ("ui:mouse-move-notifier"): a view that forwards the mouse events it receives
// under names of the document's choosing, to a target view or to its parent ("is-send-to-parent").
//
// It has one forwarded-event name per mouse event, each read from an attribute of its own
// (kAttrEventNames, in the order of eventNames); an empty name forwards nothing. A new notifier holds
// fifteen empty names and an unbound view reference: it forwards nothing until the names are read. The
// forwarding comes with the window-level controls' behaviour.
//
// Threads: the main thread, like every view.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagMouseMoveNotifier = "ui:mouse-move-notifier";

class CMouseMoveNotifier : public CView {
public:
    static constexpr int32_t kEventNameCount = 15;
    // The attributes naming the forwarded events, in the order of eventNames.
    static constexpr const char* kAttrEventNames[kEventNameCount] = {
        "mouse-cancel-event",    "mouse-cancel-r-event",      "mouse-enter-event",
        "mouse-enter-top-event", "mouse-exit-event",          "mouse-exit-top-event",
        "mouse-move-event",      "mouse-press-event",         "mouse-press-r-event",
        "mouse-release-event",   "mouse-release-r-event",     "mouse-top-exit-event",
        "mouse-wheel-event",     "mouse-xbutton-press-event", "mouse-xbutton-release-event",
    };
    static constexpr const char* kAttrIsSendToParent = "is-send-to-parent";

    CMouseMoveNotifier() = default;

    // A zero-filled pool block made into a notifier; null when the pool has none.
    static CObject* create();

    CString eventNames[kEventNameCount]; // the forwarded names, empty until read
    CTarget<CView*> targetView;          // unbound until the names are read
};

} // namespace qel
