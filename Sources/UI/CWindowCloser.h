// qel::CWindowCloser ("ui:window-closer"): runs the close handshakes of the user interface's windows.
//
// A handshake is a close queue: the full names of the views to ask (the root views of every window that
// closes with the one asked to close), one answer flag and one confirmation flag per view, and the full
// name of the object that closes once everybody agreed. Calling order: createQueue, addQueueWindow per
// view, startQueue. startQueue runs "pre-close-window" ({"queue-id", "window-closer"}) on each view in
// order; views answer with "confirm-close-window" or "deny-close-window" ({"queue-id", "window"}) on the
// closer, at once or later through their event bridge. Once every view confirmed, the queue is removed
// and "perform-close-window" runs on its perform object. A denial removes the queue as soon as it is
// certain (every entry before it answered, or every entry answered), and nothing closes.
//
// Objects are named by full name only, so a queue outlives the views it names; answers for a queue that
// is gone, or from views that are not in it, change nothing. Queue ids start at 1 and are never reused.
//
// Failures: a view path that no longer resolves while the queue starts, or a perform path that no
// longer resolves at completion, is returned wrapped with the closer's full name and the queue stays. A
// failing "pre-close-window" handler cancels the handshake: its error is printed to the console and the
// queue removed; startQueue then succeeds.
//
// Threads: the user-interface thread only; no lock.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/CViewBaseState.h"
#include "UI/CWindowRenderer.h"

namespace qel {

inline constexpr const char* kTagWindowCloser = "ui:window-closer";
inline constexpr const char* kEventConfirmCloseWindow = "confirm-close-window";
inline constexpr const char* kEventDenyCloseWindow = "deny-close-window";
inline constexpr const char* kParamQueueId = "queue-id";
inline constexpr const char* kParamWindowCloser = "window-closer";
inline constexpr const char* kParamWindow = kAttrWindow;
// The path its bindings report.
inline constexpr char kWindowCloserSourcePath[] = "Sources/UI/Controls/../CWindowCloser";

// One handshake. The three arrays always have the same length.
struct TCloseQueue : CPoolAllocated {
    CArray<CString*> windows;  // full names of the views to ask, in asking order
    CArray<uint8_t> answered;  // per entry: an answer arrived
    CArray<uint8_t> confirmed; // per entry: the answer was a confirmation
    CString performPath;       // receives "perform-close-window"
};

class CWindowCloser : public CObject {
public:
    CWindowCloser() = default;
    // Frees the queues that are left.
    ~CWindowCloser() override;

    // A new queue whose perform object is performPath; its id.
    int32_t createQueue(const CString& performPath);
    // Appends a view to ask (nothing for an unknown id).
    void addQueueWindow(int32_t id, const CString& viewName);
    // Asks the views in order; performs an empty queue at once.
    [[nodiscard]] CError* startQueue(int32_t id);
    // Performs the queue when every entry confirmed; removes it when every entry answered and one
    // denied; otherwise nothing.
    [[nodiscard]] CError* completeQueue(int32_t id);

    [[nodiscard]] virtual CError* onConfirmCloseWindow(CEventParams* params);
    [[nodiscard]] virtual CError* onDenyCloseWindow(CEventParams* params);
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CWindowCloser, onConfirmCloseWindow, kWindowCloserSourcePath)
    QEL_VIEW_EVENT_BINDING_PARAMS_AT(CWindowCloser, onDenyCloseWindow, kWindowCloserSourcePath)

    // Records an answer of the first entry equal to viewName (a second answer overwrites the first).
    void setAnswer(int32_t id, const CString& viewName, bool isConfirmed);
    // True when the first entry that is not a confirmation answered with a denial.
    bool isQueueDenied(int32_t id) const;
    void removeQueue(int32_t id);
    TCloseQueue* findQueue(int32_t id) const;
    int32_t queueCount() const { return closeQueues.size(); }

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CWindowCloser(); }

    int32_t nextQueueId = 1;
    CTreeMap<int32_t, TCloseQueue*> closeQueues; // owned records
};

// Creator table: "ui:window-closer".
extern const CCreatorEntry windowCloserCreatorTable[];

} // namespace qel
