// qel::CMouseMoveNotifier ("ui:mouse-move-notifier"): a view that forwards the mouse events it receives
// under names of the document's choosing, to a target view or to its parent ("is-send-to-parent").
//
// It has one forwarded-event name per mouse event, each read from an attribute of its own
// (kAttrEventNames, in the order of eventNames); an empty name forwards nothing. A new notifier holds
// fifteen empty names and an unbound view reference: it forwards nothing until init reads them.
//
// Each mouse event it receives goes first, under its own name and with its parameters unchanged ("x"
// and "y" stay relative to the notifier), to the parent view when "is-send-to-parent" is true, then
// under the configured name to the view "target-view" names, when that resolves (looked up at each
// event; a missing one is no error). A failure on the parent skips the target. The notifier's own view
// commands and states do not run for these events, and it draws nothing.
//
// Threads: the main thread, like every view.
// Library: qel_controls.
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
    static constexpr const char* kAttrTargetView = "target-view";

    CMouseMoveNotifier() = default;

    // The view's init, then the names, the parent to notify and the target reference.
    [[nodiscard]] CError* init() override;

    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseEnterTop() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseExitTop() override;
    [[nodiscard]] CError* onMouseTopExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMousePressR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseReleaseR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    [[nodiscard]] CError* onMouseXbuttonPress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseXbuttonRelease(CEventParams* params) override;

    // Sends event (params: null for the events without any) to the parent to notify, then the name of
    // slot (an index of eventNames) to the target.
    [[nodiscard]] CError* forward(int32_t slot, const char* event, CEventParams* params);

    // A zero-filled pool block made into a notifier; null when the pool has none.
    static CObject* create();

    CString eventNames[kEventNameCount]; // the forwarded names, empty until read
    CView* parentToNotify = nullptr;     // the parent view with "is-send-to-parent", else null; not owned
    CTarget<CView*> targetView;          // unbound until init
};

} // namespace qel
