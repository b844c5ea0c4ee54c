// qel::CWindowSharedData ("ui:window-shared-data"): the record that every window and view of one user
// interface shares, the object "ui.window-shared-data".
//
// Every view requires it at init (the view base finds it by that path), so the editor's document places
// one under its "ui" root before any view. It keeps:
// - the frame time: seconds since the process started, written once per rendered frame by the window
//   renderer and read by the views' state morphs and animations (CView::getCurrentTime); 0.0 until the
//   first frame writes it;
// - the HID state (qel::CHIDInfo): the last known mouse position, buttons and modifiers, with the
//   listeners of running drags;
// - the update-timer groups of the user interface (as qel::CUpdateTimerGroupKeeper): one group per
//   interval in milliseconds, made on first use as a child named "update-timer-group-<ms>" from the tag
//   in "update-timer-group-tag" (default "ui:update-timer-group") with "interval" = the milliseconds,
//   and destroyed when its last timer leaves (later, on the bridge's thread, when that happens during
//   the group's own tick).
//
// - the windows: the full names of the registered window renderers (registration order), the main
//   window's, and the pending popup (its opener's and its renderer's full names); "is-blocked" on every
//   window view follows the open modal windows; the popup counter numbers popup windows "popup-<n>";
// - the cursor: a counter of hides and shows (the system cursor is hidden while it is above 0), the
//   warp of the pointer and the wrap-around of a drag that hides the cursor;
// - the held mouse button (63 "?" = none) and whether the last press was a simulated right click.
// Windows are kept by name, never by pointer: a window destroyed meanwhile no longer resolves.
//
// It also keeps the per-scale caches of resampled image layers and the pool of draw-layer records that
// views fill in a paint pass (CDrawLayerPool.h; CWindowSharedDataImages.cpp).
//
// Threads: main thread only, like the views; the scaled-image preparation's jobs reach the scale caches
// under the scale cache lock and fill the records of the layers they took.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CThread.h"
#include "Platform/Atomics.h"
#include "Platform/Window.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CHIDInfo.h"
#include "UI/CUpdateTimer.h"
#include "UI/SharedNames.h"

#include <map>
#include <vector>

namespace qel {

inline constexpr const char* kTagWindowSharedData = "ui:window-shared-data";
// The path views resolve it by.
inline constexpr const char* kWindowSharedDataPath = "ui.window-shared-data";
inline constexpr const char* kAttrUpdateTimerGroupTag = "update-timer-group-tag";
inline constexpr const char* kAttrIsBlocked = "is-blocked";
inline constexpr const char* kAttrIsModalWindow = "is-modal-window";
// The held-button code while no mouse button is held ('?').
inline constexpr int32_t kHeldButtonNone = 63;
// Wrap-around: a pointer this close to a screen edge (points) jumps towards the opposite edge by the
// screen's extent less twice the margin.
inline constexpr double kWrapAroundMargin = 70.0;
// Between a console line and the full name of the object it concerns.
inline constexpr const char* kLogNameSeparator = " // ";
inline constexpr char kErrCursorMismatch[] = "ERROR: Number of cursor hide/show calls mismatch";
inline constexpr char kErrCursorForced[] = "Cursor is hidden in showCursorForced()";
// A registered window name that no longer resolves: left out of the blocking with this line.
inline constexpr char kMsgStaleWindowDropped[] = "Window no longer exists, dropped from the window list: ";

class CView;
class CWindowRenderer;

class CWindowSharedData : public CObject, public CUpdateTimerGroupKeeper {
public:
    CWindowSharedData() = default;

    // Forgets the groups (they are children, destroyed with the object).
    void releaseLinks() override;

    // Seconds since the process started at the current frame (0.0 before the first frame).
    double getFrameTime() const { return frameTime; }
    void setFrameTime(double seconds) { frameTime = seconds; }

    CHIDInfo* getHIDInfo() { return &hidInfo; }

    // --- Windows ----------------------------------------------------------------------------------
    // Appends the renderer's full name to the window list, then updateBlockedWindows.
    [[nodiscard]] CError* addWindow(CWindowRenderer* renderer);
    // Removes the first entry of the renderer's full name (and its pending close), then
    // updateBlockedWindows; forgets the main window when it was this one, and then, unless the window
    // is embedded in the host's, ends the application (terminateApplication).
    [[nodiscard]] CError* removeWindow(CWindowRenderer* renderer);
    // "is-blocked" (integer, handler run) on every window view: 0 without an open modal window; with
    // one (the last registered whose view has "is-modal-window"), 1 on every window but that one and
    // the windows whose views lie below its view, and then the hint and the hover are cleared. A name
    // that no longer resolves (a window gone without leaving the list) is dropped with the console line
    // kMsgStaleWindowDropped.
    [[nodiscard]] CError* updateBlockedWindows();
    // The registered renderer of that full name, or null (gone or another class).
    CWindowRenderer* findWindowRenderer(const CString& path);
    const std::vector<CString>& getWindowPaths() const { return windowPaths; }

    void setMainWindowRenderer(CWindowRenderer* renderer);
    // The renderer the main window name resolves to, or null.
    CWindowRenderer* getMainWindowRenderer();

    // Records the popup being opened: the opener's and the renderer's full names (empty for null).
    void setPendingPopup(CObject* opener, CWindowRenderer* renderer);
    CWindowRenderer* getPopupWindowRenderer();
    const CString& getPopupOpenerPath() const { return popupOpenerPath; }
    const CString& getPopupWindowPath() const { return popupWindowPath; }
    // The next popup number (1, 2, ...): popup windows are named "popup-<n>".
    uint32_t nextPopupNumber() { return ++popupCounter; }
    uint32_t getPopupCounter() const { return popupCounter; }

    // --- Cursor and pointer -----------------------------------------------------------------------
    // visible 0 hides, anything else shows. The system cursor is hidden while more hides than shows
    // are counted. A show without a hide to match logs kErrCursorMismatch (with this object's full
    // name) and leaves the count at 0, so the next hide hides.
    void setCursorVisible(uint32_t visible);
    // With the cursor hidden by the count: logs kErrCursorForced, shows it and resets the count.
    void showCursorForced();
    int32_t getCursorHideCount() const { return cursorHideCount; }
    bool isCursorHidden() const { return cursorHidden; }
    // Moves the pointer to a global point: the HID position and its reference become the point, the
    // HID listeners (running drags) follow, then the system pointer is warped there.
    void warpPointer(double x, double y);
    // Where the wrap-around of a drag takes the pointer at p (global points): on the screen whose frame
    // holds p, within kWrapAroundMargin of an edge of its visible rectangle the coordinate jumps by the
    // rectangle's extent less twice the margin towards the opposite edge. False when p is on no screen
    // or nothing moves (then *target is p).
    static bool wrapAroundTarget(const std::vector<plat::Screen>& screens, plat::Point p,
                                 plat::Point* target);

    // --- Popups and closing (CWindowSharedDataPopups.cpp) -----------------------------------------
    // Hands a window request to the opener ".window-opener" (CWindowOpener::addRequest); its error
    // wrapped.
    [[nodiscard]] CError* openPopup(const CString& openerPath, const CString& windowTag,
                                    const CString& windowName, const CEventParams* params,
                                    const CString& waitPath, bool showError);
    // Starts the close handshake of a window on the closer ".window-closer": the root views of every
    // registered window at or below the renderer's root view are asked, the modal ones first, then the
    // others, each newest first; the renderer performs the close. A registered name that no longer
    // resolves is left out with a console line.
    [[nodiscard]] CError* queueCloseWindow(CWindowRenderer* renderer);

    // --- Modal state, closing, hit test and live windows (CWindowSharedDataWindows.cpp) ------------
    // Set while a modal event loop hands one event to the application; a window asked to perform its
    // close then defers it (deferCloseWhileDispatching). Tests set it directly.
    void setModalLoopDispatching(bool dispatching) { modalLoopDispatching = dispatching; }
    bool isModalLoopDispatching() const { return modalLoopDispatching; }
    // While the modal loop dispatches: marks the renderer close-pending and posts "perform-close-window"
    // (empty parameters) to its event bridge under its full name, so that the close runs after the
    // dispatch returns; true. Otherwise false and nothing happens.
    bool deferCloseWhileDispatching(CWindowRenderer* renderer);
    bool isClosePending(const CWindowRenderer* renderer) const;
    // True while some registered window resolves and has no close pending.
    bool hasOpenWindow();
    // Whether activating the window keeps the popup open: true when the popup window resolves and the
    // window is it or one opened from it (its root view at or below the popup's root view).
    bool isPopupKeptBy(CWindowRenderer* activated);
    // The window's rectangle on screen (global points): its actual position, refreshed quietly, and its
    // root view's extent (outer borders included) in points. False without a root view or its area.
    bool getWindowScreenRect(CWindowRenderer* renderer, plat::Rect* rect);
    // The view under the HID mouse position: over the popup window (tried first, never blocked) or
    // else over the given window unless it is null or blocked; null on a window's outer border or
    // outside it. hintMode answers the first of the view and its ancestors with a "hint".
    CView* findViewAt(CWindowRenderer* renderer, bool hintMode, bool skipClickThrough);

    // Asks the application to end: the installed terminate function, else the user interface's loop
    // quits. Called when a stand-alone main window closes.
    using TTerminate = void (*)(void* context);
    void terminateApplication();
    TTerminate terminate = nullptr; // null: plat::uiRunLoop().quit()
    void* terminateContext = nullptr;

    // The process-wide map of live windows (every thread, under its spin lock): a renderer takes the
    // next window id (1, 2, ...) when it initialises and gives it back at its teardown.
    static int32_t registerLiveWindow(CWindowRenderer* renderer);
    static void unregisterLiveWindow(int32_t windowId);
    static int32_t liveWindowCount();
    // The renderer of a live window id, or null.
    static CWindowRenderer* findLiveWindow(int32_t windowId);
    // --- Key focus, hover and hint (CWindowSharedDataFocus.cpp) ------------------------------------
    // "focus" parameter; the window view's path of its status object; the status object's text.
    static constexpr const char* kAttrWindowStatusPath = "window-status-path";
    // A root view's note that its status object shows in place of every hint while it is set (a state
    // of the window the user must see wherever the pointer rests).
    static constexpr const char* kAttrWindowStatusNote = "window-status-note";
    static constexpr const char* kAttrStatusTitle = "title";
    static constexpr char kErrNoWinStatus[] =
        "@qelstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.";
    // Moves the key focus to view (null: none). The old view gets "blur" only while the key-focus
    // window is still registered and the old view is enabled, and the process-wide key-focus window is
    // then released when it was the old view's. A focusable, enabled view becomes the key-focus view
    // ("focus" with kParamIsTab 0/1) and its window the key-focus window; any other view (or null)
    // clears the key-focus view, so a click on a view that cannot take focus removes it.
    [[nodiscard]] CError* setKeyFocus(CView* view, bool isTab);
    // Makes view (null: none) the source of the hint, shown by window (null: view's window, else the
    // current hint window); then setHintView. Nothing when the view is the current source.
    [[nodiscard]] CError* setHintSource(CView* view, CWindowRenderer* window);
    // Writes the hint (the first non-empty "hint" from the hint view up through its parents) as the
    // "title" of the hint window's status object (kAttrWindowStatusPath of its root view, relative to
    // it; empty: the root view), or the root view's kAttrWindowStatusNote when it has one. A window
    // without one logs kErrNoWinStatus once and shows no hint.
    [[nodiscard]] CError* setHintView();
    // The hover chain becomes view and its parents up to the root (null: empty). Views leaving it get
    // "mouse-exit", views entering it (enabled ones) "mouse-enter", its views other than view
    // "mouse-top-exit"; a change of the innermost view sends "mouse-exit-top" to the old one and
    // "mouse-enter-top" to view. An update asked for by a handler of these events runs after this one.
    // A failing event does not stop the others: the first error is returned, later ones printed.
    [[nodiscard]] CError* updateHover(CView* view);
    const CString& getKeyFocusViewPath() const { return keyFocusViewPath; }
    // The view holding the key focus while the window's Tab put it there, which its window marks; null
    // after any other move of the focus (a press, an edit box opening), or when nothing holds it.
    CView* markedKeyFocusView();
    // The focus was moved by the window's Tab: it is marked until it moves otherwise.
    void markKeyFocus();
    const CString& getKeyFocusWindowPath() const { return keyFocusWindowPath; }
    const std::vector<CString>& getHoveredPaths() const { return hoveredPaths; }

    // --- Input routing (CWindowSharedDataInput.cpp) ------------------------------------------------
    // The pressed view (the target of the accepted press until the next accepted release), the
    // intercepting view (a pressed view with "is-intercepting", until a release) and the window of the
    // last press that moved the key focus, kept as full names (empty: none); a name that no longer
    // resolves counts as none.
    void setPressedView(CView* view);
    void setInterceptingView(CView* view);
    void setLastPressWindow(CWindowRenderer* renderer);
    CView* getPressedView();
    CView* getInterceptingView();
    CWindowRenderer* getLastPressWindow();
    // The popup window's root view, or null.
    CView* getPopupWindowView();
    // The object that opened the popup (any object), or null.
    CObject* getPopupOwner();
    CString pressedViewPath;
    CString interceptingViewPath;
    CString lastPressWindowPath;

    // --- CUpdateTimerGroupKeeper ------------------------------------------------------------------
    [[nodiscard]] CError* getUpdateTimerGroup(CUpdateTimer* timer) override;
    void removeUpdateTimer(CUpdateTimer* timer) override;
    // The group of an interval, or null.
    CUpdateTimerGroup* findUpdateTimerGroup(int32_t intervalMs) const;
    int32_t updateTimerGroupCount() const { return int32_t(timerGroups.size()); }

    static CObject* create() { return new CWindowSharedData(); }

    double frameTime = 0.0;
    CHIDInfo hidInfo;
    int32_t heldButton = kHeldButtonNone; // the held mouse button's code, kHeldButtonNone when none
    bool rightClickSimulated = false;     // the last press was a simulated right click
    bool lastPressDoubleClick = false;    // the last accepted press was the second of a double click

    // --- Scaled images and the draw-layer pool (CWindowSharedDataImages.cpp) -----------------------
    // A paint pass: views take records (takeLayerRecord) and ask for their layers at the window's total
    // scale (prepareScaledImage); the renderer then calls prepareScaledImages before any tile is drawn.
    // Requests run on the main thread while no preparation job runs; the jobs reach the scale caches
    // under scaleCacheLock and fill only the records of the layers they took.

    // A preparation job of the process-wide worker pool: prepares layers of one scale cache until none
    // is left. Freed by the batch.
    class CPrepareThread : public CWorkerThread {
    public:
        CPrepareThread(CWindowSharedData* owner, TScaleCache* scaleCache) : data(owner), cache(scaleCache) {}
        // Calls prepareNextScaledImage until it answers false; never fails.
        [[nodiscard]] CError* run() override;

        CWindowSharedData* data; // not owned
        TScaleCache* cache;      // not owned
    };

    // A record of the draw-layer pool, empty, on the pool's used list until the next prepareScaledImages.
    TDrawLayer* takeLayerRecord() { return layerPool.take(); }
    // Prepares the record for the layer at the total scale: at once from a run-length layer or from a
    // copy made for that scale earlier; otherwise the record keeps colour, as-given flag and opacity
    // and waits for the copy, whose cost is added to the scale's estimate.
    void prepareScaledImage(TDrawLayer* record, CImageLayer* layer, const CColor* colour, bool asGiven,
                            double opacity, double scale);
    // Makes every pending copy, scale by scale in creation order, with up to threadLimit pool threads
    // beside the calling one as the estimate justifies, fills the waiting records, resets the estimates
    // and recycles the pass's records. Errors of the worker pool go to the console log; the calling
    // thread then does the work that no job took.
    void prepareScaledImages(int32_t threadLimit);
    // Takes the first pending layer of the cache, makes its copy and fills its waiting records; false
    // when nothing was pending, else whether another layer was pending when this one was taken. A copy
    // that cannot be made (out of memory) leaves the records empty and is asked for again next pass.
    // Any thread.
    bool prepareNextScaledImage(TScaleCache* cache);

    // Makes a layer's copy for a scale; null when it cannot. Tests replace it to count or fail copies.
    using TScaledCopyMaker = CImageLayer* (*)(CImageLayer* layer, double scale, void* context);
    CImageLayer* makeScaledCopy(CImageLayer* layer, double scale);

    plat::SpinLock scaleCacheLock;        // guards the scale caches' maps while jobs run
    COwnedArray<TScaleCache> scaleCaches; // one per total scale met, in creation order
    CDrawLayerPool layerPool;
    TScaledCopyMaker scaledCopyMaker = nullptr; // null: CImageLayer::getScaledCopy
    void* scaledCopyContext = nullptr;

private:
    std::vector<CString> windowPaths; // full names of the registered renderers, registration order
    CString mainWindowPath;
    CString popupOpenerPath;
    CString popupWindowPath;
    uint32_t popupCounter = 0;
    bool modalLoopDispatching = false;
    std::vector<CString> closePendingPaths; // renderers whose close waits for the dispatch to return
    int32_t cursorHideCount = 0;            // hides less shows, never below 0
    bool cursorHidden = false;              // this object hid the system cursor
    std::map<int32_t, CUpdateTimerGroup*> timerGroups; // interval in milliseconds -> group (a child)
    // Key focus, hover and hint: full names, empty for none.
    CString keyFocusViewPath;
    bool keyFocusMarked = false; // a key moved the focus last
    CString keyFocusWindowPath;
    CString hintViewPath;
    CString hintWindowPath;
    std::vector<CString> hoveredPaths; // the hover chain, innermost first
    bool hoverRunning = false;
    bool hoverPending = false;
    CString pendingHoverPath;
    std::vector<CString> noStatusLogged; // windows whose missing status object was logged
};

// Creator table: "ui:window-shared-data" (the plain object's class info: "release-child-bridged").
extern const CCreatorEntry windowSharedDataCreatorTable[];

} // namespace qel
