// qel::CView: the view object, the leaf of the view base chain (CViewBasePlacement -> CViewBaseState
// -> CViewBaseCtlEvents -> CViewBase -> CView), from which every control derives.
//
// Init binds the window shared data ("ui.window-shared-data"), whose frame time is the view's clock,
// and gives the root view (attribute "is-root-view") the window tile cache of its window, destroyed
// with it. The root view lays the tree out once its children are initialised. When the layout gives a
// view new boxes (handleViewAreaUpdate), the view moves in the tile cache from its last clip box (`box`)
// to the new one; a view leaving the tree leaves its clip box dirty there. invalidateRect on the root
// marks its whole total box dirty in the cache; requestRelayout runs the layout.
//
// What the tile cache reads of a view: `box` (the last clip box), `zIndex`, `isDynamic`,
// `isDecorative`, `isClickThrough`, the attribute "hint", the area's effective visibility, the total
// opacity and the parent view. "window" on the root view names the window object whose "render" the
// states follow and whose "content-ready" and "update-window-bounds" the root runs when the window
// handles them.
//
// Colours: every view has a colour table (CViewColorTable), its own unless "shared-color" names another
// view whose table it then uses (the root view always has its own). Init sets the base colour "Panel"
// ("color" replaces it), "disabled-color" (both disabled names), the slot names of "color-slots"
// ("|"-separated, empty items dropped, "." for the empty name) and the colour state of the base look.
// The root view's table holds the palette "ui.palette" and is every table's root; the root view
// listens to the palette's "dynamic-palette-updated". A view leaving the tree lets go of its table,
// which goes with the last view that holds it (an owner may leave before the views sharing its table).
//
// Window: the object the root view's "window" names. "close-window" and "minimize-window" are run on
// it, and the root runs "content-ready" and "update-window-bounds" there; a view without a window (or
// whose window does not handle the event) skips them and succeeds.
//
// Layout updates of a scrollable view: with "is-auto-ratio-x" ("-y") the visible part of the content,
// clip width / compact width clamped to [0, 1] (1 for a compact width below 1, and above 0.99), becomes
// "ratio-x", and "offset-x" is pulled back to 1 - ratio when it lies beyond; then "update-scroller" is
// posted so that bound scroller bars follow.
//
// Gradient animation: "is-gradient-animated" (spread to every descendant view, and taken over by views
// made under an animated parent) moves the colour table's gradient position along
// p = sin((now - start) x 20 / pi - pi / 2) / 2 + 1 / 2 (0 at the start, 1 after pi^2 / 20 s) at each
// frame of the window ("render", shared with the state morphs: see CViewBaseState.h). Switched off, the
// position returns to 0 at the next frame, and the view stops following the frames.
//
// Threads: views are made, changed and hit-tested on the main thread; renderer threads read the
// fields of the views of the tiles they draw while the main thread waits.
#pragma once

#include "UI/CViewBase.h"
#include "UI/CViewPopups.h"

#include <optional>

namespace qel {

class CImageSet;
class CViewColorTable;
class CWindowTileCache;
class CWindowSharedData;

inline constexpr const char* kTagView = "ui:view";
inline constexpr const char* kTagMultichangeDisplayItem = "ui:multichange-display-item";
inline constexpr const char* kAttrHint = "hint";
inline constexpr const char* kEventViewReady = "view-ready";
inline constexpr const char* kEventContentReady = "content-ready";
inline constexpr const char* kEventUpdateWindowBounds = "update-window-bounds";
inline constexpr const char* kEventViewAreaUpdate = "view-area-update";
inline constexpr const char* kEventRequestViewAreaUpdates = "request-view-area-updates";
inline constexpr const char* kAttrColor = "color";
inline constexpr const char* kAttrSharedColor = "shared-color";
inline constexpr const char* kAttrDisabledColor = "disabled-color";
inline constexpr const char* kAttrColorSlots = "color-slots";
inline constexpr const char* kAttrDebugArea = "debug-area";
inline constexpr const char* kAttrImageSet = "image-set";
inline constexpr const char* kAttrIsGradientAnimated = "is-gradient-animated";
inline constexpr const char* kAttrIsAutoRatioX = "is-auto-ratio-x";
inline constexpr const char* kAttrIsAutoRatioY = "is-auto-ratio-y";
inline constexpr const char* kAttrIsWindowDraggable = "is-window-draggable";
inline constexpr const char* kEventCloseWindow = "close-window";
inline constexpr const char* kEventDropFiles = "drop-files";
inline constexpr const char* kEventGradientTimer = "gradient-timer";
inline constexpr const char* kEventMinimizeWindow = "minimize-window";
inline constexpr const char* kEventUpdateScroller = "update-scroller";
inline constexpr const char* kPalettePath = "ui.palette";
inline constexpr char kColorSlotSeparator = '|';
inline constexpr const char* kColorSlotEmptyName = ".";
inline constexpr char kErrViewNoSharedColor[] =
    "@qelstr_CView_init_NoSharedColor Unable to find shared color.";
inline constexpr char kErrViewNoRootView[] = "@qelstr_CView_init_NoRootView Unable to find root view.";
inline constexpr char kErrViewNoSectorMap[] = "@qelstr_CView_init_NoSectorMap Unable to find sector map.";

class CView : public CViewBase {
public:
    CView() = default;
    // A root view destroys its tile cache.
    ~CView() override;

    // The chain's init, the window shared data and (root view) the tile cache.
    [[nodiscard]] CError* init() override;
    // The object's postInit, then the content hook.
    [[nodiscard]] CError* postInit() override;
    // The states apply; the root view lays the tree out and tells its window; "view-ready" is posted.
    [[nodiscard]] CError* initChilds() override;
    // Leaves the last clip box dirty in the tile cache.
    void detachFromParent() override;

    // Root view: the whole total box becomes dirty in the tile cache, for view.
    void invalidateRect(const TRectD& rect, CViewBasePlacement* view) override;
    // Runs the layout.
    [[nodiscard]] CError* requestRelayout() override;
    // The frame time of the window shared data (0.0 without one).
    double getCurrentTime() override;
    // New boxes from the layout: the tile cache entry follows the clip box.
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;

    [[nodiscard]] virtual CError* onRequestViewAreaUpdates();
    QEL_EVENT_BINDING(CView, onRequestViewAreaUpdates)
    // The palette changed: the colour table (also a shared one) resolves again; the view is invalidated.
    [[nodiscard]] virtual CError* onDynamicPaletteUpdated();
    QEL_EVENT_BINDING(CView, onDynamicPaletteUpdated)
    // "color": the base colour name of an own table (a shared table keeps its name); invalidates.
    [[nodiscard]] virtual CError* attrColor(CAttrValue* value);
    QEL_ATTR_BINDING(CView, attrColor)

    // --- Attributes and events of the view object ---------------------------------------------------
    // "debug-area": a change is stored and invalidates the view.
    [[nodiscard]] virtual CError* attrDebugArea(CAttrValue* value);
    // "image-set": the image set of the qel::CImageSetObject the value names (none when it names
    // nothing); a failed lookup keeps the set. Invalidates.
    [[nodiscard]] virtual CError* attrImageSet(CAttrValue* value);
    // "image-set-range": the content is measured again (onViewAreaAttach), then the view invalidated.
    [[nodiscard]] virtual CError* attrImageSetRange(CAttrValue* value);
    // "is-gradient-animated": a change starts (or ends, at the next frame) the gradient animation and
    // is set on every child view.
    [[nodiscard]] virtual CError* attrIsGradientAnimated(CAttrValue* value);
    QEL_ATTR_BINDING(CView, attrDebugArea)
    QEL_ATTR_BINDING(CView, attrImageSet)
    QEL_ATTR_BINDING(CView, attrImageSetRange)
    QEL_ATTR_BINDING(CView, attrIsGradientAnimated)
    // Runs "close-window" on the view's window (nothing without one).
    [[nodiscard]] virtual CError* onCloseWindow();
    // Nothing here; views that accept dropped files override it.
    [[nodiscard]] virtual CError* onDropFiles(CEventParams* params);
    // One step of the gradient animation (see the note at the top).
    [[nodiscard]] virtual CError* onGradientTimer();
    // Runs "minimize-window" on the view's window (nothing without one).
    [[nodiscard]] virtual CError* onMinimizeWindow();
    QEL_EVENT_BINDING(CView, onCloseWindow)
    QEL_EVENT_BINDING_PARAMS(CView, onDropFiles)
    QEL_EVENT_BINDING(CView, onGradientTimer)
    QEL_EVENT_BINDING(CView, onMinimizeWindow)

    // The "timer" of the window's frames: steps the gradient, then runs the view's own frame event.
    [[nodiscard]] CError* onRenderTick() override;
    // Posts "update-scroller" on the view, so that scroller bars bound to it follow.
    [[nodiscard]] CError* postUpdateScroller();
    // Runs an event without parameters on the view's window; success when there is no window or it
    // does not handle the event.
    [[nodiscard]] CError* runOnWindow(const char* eventName);
    // "ratio-x" (isX) or "ratio-y" from the visible part of the content, and the offset pulled back.
    [[nodiscard]] CError* applyAutoRatio(bool isX);
    // Every view below object that wants its window's frames registers (the window may be new).
    static void refreshRenderListeningBelow(CObject* object);

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CView(); }

    // Makes the view's own colour table, or takes the one of the "shared-color" view; "disabled-color".
    [[nodiscard]] CError* initColorTable();
    // Lets go of the colour table (deleted with its last holder: the owner and the views sharing it).
    void releaseColorTable();

    // The root view's tile cache (none before init of the root).
    CWindowTileCache* tileCache() const;
    // The object the root view's "window" names (null when none).
    CObject* findWindow() const;

    bool isDebugArea = false;
    // --- Popups and close answers (CViewPopups.cpp) -----------------------------------------------
    [[nodiscard]] virtual CError* onPreCloseWindow(CEventParams* params);
    [[nodiscard]] virtual CError* onPopupClosed();
    [[nodiscard]] virtual CError* onPopupCreated(CEventParams* params);
    [[nodiscard]] virtual CError* onPopupToggle(CEventParams* params);
    [[nodiscard]] virtual CError* onPopupResult(CEventParams* params);
    QEL_EVENT_BINDING_PARAMS(CView, onPreCloseWindow)
    QEL_EVENT_BINDING(CView, onPopupClosed)
    QEL_EVENT_BINDING_PARAMS(CView, onPopupCreated)
    QEL_EVENT_BINDING_PARAMS(CView, onPopupToggle)
    QEL_EVENT_BINDING_PARAMS(CView, onPopupResult)
    // Answers a close question of the closer named by "window-closer" (at once, or through the bridge).
    [[nodiscard]] CError* answerCloseRequest(CEventParams* params, bool confirm, bool post);
    // Shows the error (consumed) in an error popup; false when there was none.
    bool showErrorMessage(CError* error, const CString& title, bool allowCopy);
    void showErrorPopup(const CString& text, const CString& title, bool allowCopy);

    CTreeMap<CString, CString> popupWindows; // root view of the outermost window: tag -> renderer name
    std::optional<CString> popupPath;        // the renderer of this view's local popup
    uint8_t isPopupOpen = 0;                 // the local popup was created and not forgotten

    CWindowSharedData* windowSharedData = nullptr;
    CWindowTileCache* ownCache = nullptr; // owned by a root view
    double gradientStartTime = 0.0;       // frame time at which the gradient animation started
    CImageSet* imageSet = nullptr;        // not owned: the set of the "image-set" object
    bool isAutoRatioX = false;
    bool isAutoRatioY = false;
    bool isGradientAnimated = false;
    bool isWindowDraggable = false; // root view: "is-window-draggable"
    TRectD box;                     // the last clip box, window pixels
    TRectD lastTotalBox;
    bool requestsViewAreaUpdates = false;
    CViewColorTable* colorTable = nullptr; // one reference held (shared with the "shared-color" views)
    bool sharesColorTable = false;
    CView* parentCView = nullptr; // none for the root view
    CView* rootCView = nullptr;

    // --- Window operations and the view dump (CViewWindow.cpp) -----------------------------------------
    // The window is the CWindowRenderer that the root view's "window" names. Without one every operation
    // is a no-op with a neutral result; a window that is not open counts as none for the mouse and the
    // position. Screen points start at the top left of the primary screen; window pixels are points x
    // pixelScale; view coordinates are window pixels from a box of the view.
    static constexpr const char* kScrollerBarPath = ".scroller-v.bar";
    // Mouse positions this close outside a box (window pixels) still count as inside.
    static constexpr double kMouseInsideTolerance = 0.01;
    class CWindowRenderer* getWindowRenderer() const;
    // The window shared data's HID state (null without the shared data).
    struct CHIDInfo* getHIDInfo() const;
    bool isMouseInWindow() const;
    // The mouse in window pixels (viewRelative: from the clip box when useClipBox, else the total box);
    // the result: the window's mouse-inside flag, or (view relative) whether the point lies within the
    // box give or take 0.01 pixel. No open window: (-1, -1) and false.
    bool getMousePos(double& x, double& y, bool useClipBox, bool viewRelative);
    // The window's mouse scale when it is open, else 1.0.
    double getMouseScale() const;
    // The window's screen position (points, refreshed) when it is open, else (0, 0).
    void getWindowActualPos(double& x, double& y);
    // The root view of the outermost window above the view's window.
    CView* getTopRootView() const;
    // Warps the pointer to a point in window pixels, relative to the total box, or in screen points.
    void moveMouseCursor(double x, double y);
    void moveMouseCursorLocal(double x, double y);
    void moveMouseCursorScreen(double x, double y);
    // The shared cursor counter: 0 hides, 1 shows.
    void setCursorVisible(uint32_t visible);
    // The view's event eventName runs on every "render" of its window (empty: stops). It shares the
    // view's one render listener with the morphs and the gradient.
    void listenWindowRender(const CString& eventName);
    CString renderEventName;
    // Runs "mouse-wheel" with params on the view's vertical scroller bar (".scroller-v.bar"), if any.
    [[nodiscard]] CError* forwardMouseWheel(CEventParams* params);
    // Writes object's subtree (null: this view's) to the console log in an XML-like form, indented by
    // depth; lines go first under the header (text views pass their text this way).
    [[nodiscard]] virtual CError* dump(CObject* object, uint32_t depth, const CArray<CString*>* lines);
};

// Creator table: "ui:view" and "ui:multichange-display-item" (both a plain view), "ui:view-color-slot",
// "ui:view-command", "ui:view-state", "ui:param-data" (plain objects that hold a command's event parameters).
extern const CCreatorEntry viewCreatorTable[];

} // namespace qel
