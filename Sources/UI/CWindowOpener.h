// qel::CWindowOpener ("ui:window-opener"): turns requests for popups and child windows into windows.
//
// A request names the view that asks (the new window becomes its child), the tag or run-time template
// of the window, the new child's name, its attributes and optionally a wait path: the full name of an
// object (typically the previous popup of the same kind, still in its close handshake) that must be gone
// before the window is made. addRequest queues the request (a request of the same opener and tag
// replaces the queued one in place) and runs one pass at once, so a request with nothing to wait for
// makes its window before addRequest returns. Waiting requests are looked at again on every tick of a
// child timer ("update-timer", made from "interval-timer-tag" with "interval" = "update-interval"
// seconds) that exists exactly while requests wait; a request whose wait path still names an object
// "wait-timeout" seconds (read when it was added) after it was added is dropped without an error.
//
// Making a window: the opener view's child from the tag with the request's attributes (its phases open
// its window). A window with "is-popup-window" runs "popup-changed" {"opener", "popup"} on the opener
// view's window and counts as a local popup; then "popup-created" {"is-local-popup", "window",
// "window-tag"} runs on the opener view. A creation error is shown in an error popup of the opener view
// when the request asked for it (and the request counts as served); otherwise the pass stops and returns
// it; the requests it made and the failed one leave the queue, the others stay.
//
// Objects are named by full name only; an opener path that no longer names a view serves its request
// without making anything. The user interface's clock (plat::uiClock()) times the requests.
//
// Threads: the user-interface thread only; no lock.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/CViewBaseState.h"
#include "UI/CWindowRenderer.h"

namespace qel {

inline constexpr const char* kTagWindowOpener = "ui:window-opener";
inline constexpr const char* kAttrWaitTimeout = "wait-timeout";
inline constexpr const char* kAttrOpenerUpdateInterval = "update-interval";
inline constexpr const char* kAttrIntervalTimerTag = "interval-timer-tag";
inline constexpr const char* kParamPopup = "popup";
inline constexpr const char* kParamWindowTag = "window-tag";
// The name of the child timer and the attribute it gets.
inline constexpr const char* kOpenerTimerName = "update-timer";
inline constexpr const char* kOpenerTimerInterval = "interval";
inline constexpr const char* kOpenerTimerTick = "tick";
// The path its bindings report.
inline constexpr char kWindowOpenerSourcePath[] = "Sources/UI/Controls/../CWindowOpener";

// One queued request.
struct TWindowRequest : CPoolAllocated {
    TWindowRequest() = default;
    TWindowRequest(const TWindowRequest& other) { *this = other; }
    TWindowRequest& operator=(const TWindowRequest& other);
    ~TWindowRequest() { delete params; }

    CString openerPath;             // the asking view; the window becomes its child
    CString windowTag;              // tag or run-time template (the popup tag)
    CString windowName;             // the new child's name
    CEventParams* params = nullptr; // owned copy: the window's attributes
    bool showError = false;         // a creation error goes to an error popup
    CString waitPath;               // must name nothing before the window is made; may be empty
    double requestTime = 0.0;       // seconds of the user interface's clock when last added
    double waitTimeout = 0.0;       // "wait-timeout" when last added
    bool served = false;            // made or dropped by the running pass
};

class CWindowOpener : public CObject {
public:
    CWindowOpener() = default;

    // Queues (or refreshes) a request and runs a pass; errors wrapped with the full name.
    [[nodiscard]] CError* addRequest(const CString& openerPath, const CString& windowTag,
                                     const CString& windowName, const CEventParams* params,
                                     const CString& waitPath, bool showError);
    // One pass over the queue: makes the windows whose wait path names nothing, drops the requests that
    // waited too long, then makes or removes the timer.
    [[nodiscard]] virtual CError* onUpdateTimer();
    QEL_VIEW_EVENT_BINDING_AT(CWindowOpener, onUpdateTimer, kWindowOpenerSourcePath)

    // Makes one window.
    [[nodiscard]] CError* createWindow(const TWindowRequest& request);
    // The timer exists exactly while requests wait.
    [[nodiscard]] CError* updateTimerState();

    // Deletes the requests the pass made or dropped.
    void removeServedRequests();

    int32_t requestCount() const { return requests.size(); }
    const TWindowRequest* requestAt(int32_t i) const { return requests[i]; }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CWindowOpener(); }

    COwnedArray<TWindowRequest> requests; // in arrival order
    CObject* intervalTimer = nullptr;     // a child while requests wait
    bool passRunning = false;             // onUpdateTimer is running
};

// Creator table: "ui:window-opener".
extern const CCreatorEntry windowOpenerCreatorTable[];

} // namespace qel
