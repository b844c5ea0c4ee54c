// qel::CViewBaseCtlEvents: the third class of the view base chain. The input events every view
// accepts, with default handlers, and the flags the window's input routing reads.
//
// A plain view runs its view commands of the mouse events ("mouse-press", "mouse-press-r", ...) and
// enters the state "hover" while the mouse is over it ("mouse-enter" runs its commands, then sets
// "hover"; "mouse-exit" runs its commands first, so they still see "hover", then unsets it). Controls
// override the handlers they need. Flags read at init: "is-click-through" (also bound, so it follows
// later changes), "is-focusable", "is-intercepting", "is-intercepting-allow-childs",
// "is-intercepting-hover-other".
//
// Threads: the user-interface (main) thread only.
// Library: qel_ui.
#pragma once

#include "UI/CViewBaseState.h"

namespace qel {

inline constexpr const char* kAttrIsClickThrough = "is-click-through";
inline constexpr const char* kAttrIsFocusable = "is-focusable";
inline constexpr const char* kAttrIsIntercepting = "is-intercepting";
inline constexpr const char* kAttrIsInterceptingAllowChilds = "is-intercepting-allow-childs";
inline constexpr const char* kAttrIsInterceptingHoverOther = "is-intercepting-hover-other";

inline constexpr const char* kEventBlur = "blur";
inline constexpr const char* kEventFocus = "focus";
inline constexpr const char* kEventKeyPress = "key-press";
inline constexpr const char* kEventKeyRelease = "key-release";
inline constexpr const char* kEventMouseCancel = "mouse-cancel";
inline constexpr const char* kEventMouseCancelR = "mouse-cancel-r";
inline constexpr const char* kEventMouseEnter = "mouse-enter";
inline constexpr const char* kEventMouseEnterTop = "mouse-enter-top";
inline constexpr const char* kEventMouseExitTop = "mouse-exit-top";
inline constexpr const char* kEventMouseTopExit = "mouse-top-exit";
inline constexpr const char* kEventMouseMove = "mouse-move";
inline constexpr const char* kEventMousePress = "mouse-press";
inline constexpr const char* kEventMousePressR = "mouse-press-r";
inline constexpr const char* kEventMouseRelease = "mouse-release";
inline constexpr const char* kEventMouseReleaseR = "mouse-release-r";
inline constexpr const char* kEventMouseWheel = "mouse-wheel";
inline constexpr const char* kEventMouseXbuttonPress = "mouse-xbutton-press";
inline constexpr const char* kEventMouseXbuttonRelease = "mouse-xbutton-release";
inline constexpr const char* kEventFocusLost = "focus-lost";
inline constexpr const char* kStateHover = "hover";

inline constexpr char kViewBaseCtlEventsBindingPath[] = "Sources/UI/Controls/../CViewBaseCtlEvents";

class CViewBaseCtlEvents : public CViewBaseState {
public:
    // Runs the state layer's init, then reads the five flags.
    [[nodiscard]] CError* init() override;

    [[nodiscard]] virtual CError* attrIsClickThrough(CAttrValue* value);
    [[nodiscard]] virtual CError* onBlur();
    [[nodiscard]] virtual CError* onFocus(CEventParams* params);
    [[nodiscard]] virtual CError* onKeyPress(CEventParams* params);
    [[nodiscard]] virtual CError* onKeyRelease(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseCancel();
    [[nodiscard]] virtual CError* onMouseCancelR();
    [[nodiscard]] virtual CError* onMouseEnter();
    [[nodiscard]] virtual CError* onMouseEnterTop();
    [[nodiscard]] virtual CError* onMouseExit();
    [[nodiscard]] virtual CError* onMouseExitTop();
    [[nodiscard]] virtual CError* onMouseTopExit();
    [[nodiscard]] virtual CError* onMouseMove(CEventParams* params);
    [[nodiscard]] virtual CError* onMousePress(CEventParams* params);
    [[nodiscard]] virtual CError* onMousePressR(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseRelease(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseReleaseR(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseWheel(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseXbuttonPress(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseXbuttonRelease(CEventParams* params);
    QEL_VIEW_ATTR_BINDING_AT(CViewBaseCtlEvents, attrIsClickThrough, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onBlur, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onFocus, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onKeyPress, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onKeyRelease, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseCancel, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseCancelR, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseEnter, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseEnterTop, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseExit, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseExitTop, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_AT(CViewBaseCtlEvents, onMouseTopExit, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseMove, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMousePress, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMousePressR, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseRelease, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseReleaseR, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseWheel, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseXbuttonPress, kViewBaseCtlEventsBindingPath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CViewBaseCtlEvents, onMouseXbuttonRelease, kViewBaseCtlEventsBindingPath)

    // Gives up the key focus: runs "focus-lost" on the window the root view's "window" names.
    [[nodiscard]] CError* releaseKeyFocus();

    static void initClassInfo(CClassInfo* info);

    bool isClickThrough = false;
    bool isFocusable = false;
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;
    bool isInterceptingHoverOther = false;
    // A control that keys drive as a whole (a knob, a button), not a text field: its window moves the
    // key focus on with Tab from it and takes the window's keys (undo, Escape) while it has the focus.
    // Such controls set it in their init.
    bool isKeyboardControl = false;
};

} // namespace qel
