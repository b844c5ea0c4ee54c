// qel::CWindowRenderer ("ui:window-renderer"): the object that drives one window of the user interface,
// the editor in the host's window as well as each popup, helper or modal window. It is a child of the
// window's root view (the main window's is "ui.main-window.window-renderer"); the root view's "window"
// names it, which is how every view finds its window.
//
// Here: its attribute and event table, its initialisation (init, postInit), the window scale
// (updateScale), the first show ("content-ready"), placement and stored positions, popups and closing,
// focus loss, dropped files, the screen position ("actual-x", "actual-y"), the outermost window, the
// pointer warp and wrap-around. Painting and input routing have files of their own.
//
// Scale: user-interface units x totalScale = window pixels; window pixels x pixelScaleInv = points. The
// user-interface scale is the tree root's "VisualScale" (set by the plug-in editor), or the stored
// "ui-scale" (getUIScale) when that is 0 or absent; the pixel scale is the native window's backing
// scale (1.0 at init, before there is one, and when it is 0.01 or below), and 2.0 whenever the main
// window has "is-retina-mode". The record (CWindowScale) belongs to the root view's area; only the
// renderer writes it.
//
// Threads: the thread of the window's event bridge (the user-interface thread) only.
// Library: qel_ui.
#pragma once

#include "Core/CTarget.h"
#include "Core/CThread.h"
#include "Platform/Window.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace qel {

class CPaintGate;
class CIntervalTimer;
class CObjectEventBridge;
class CUpdateTimer;
class CWindowSharedData;
class CWindowTile;
class CWindowTileCache;

inline constexpr const char* kTagWindowRenderer = "ui:window-renderer";
inline constexpr const char* kWindowRendererSourcePath = "Sources/UI/CWindowRenderer";
inline constexpr const char* kGlobalSettingsPath = "ui.global-settings";
inline constexpr const char* kInterfaceClientPath = "ui.interface-client";

// Attributes.
inline constexpr const char* kAttrIsRetinaMode = "is-retina-mode";
inline constexpr const char* kAttrIsMainWindow = "is-main-window";
inline constexpr const char* kAttrWindowX = "window-x";
inline constexpr const char* kAttrWindowY = "window-y";
inline constexpr const char* kAttrActualX = "actual-x";
inline constexpr const char* kAttrActualY = "actual-y";
inline constexpr const char* kAttrIsHelperWindow = "is-helper-window";
inline constexpr const char* kAttrIsPopupWindow = "is-popup-window";
inline constexpr const char* kAttrIsLocalPopup = "is-local-popup";
inline constexpr const char* kAttrOpener = "opener";
inline constexpr const char* kAttrIsWindowPositionStored = "is-window-position-stored";
inline constexpr const char* kAttrIsWindowPositionStoredGlobally = "is-window-position-stored-globally";
inline constexpr const char* kAttrVisualScale = "VisualScale";
inline constexpr const char* kAttrPopupDeactivated = "popup-deactivated";
inline constexpr const char* kAttrAutoClickTimeout = "auto-click-timeout";
inline constexpr const char* kAttrIsDropFilesEnabled = "is-drop-files-enabled";
// The timers of a window's entry, children of its renderer.
inline constexpr const char* kAutoClickTimerPath = ".auto-click-timer";
inline constexpr const char* kDeactivateTimerPath = ".deactivate-timer";
inline constexpr const char* kRenderTimerPath = ".render-timer";
inline constexpr const char* kUpdateActualPosTimerPath = ".update-actual-pos-timer";

// Events (the view events "key-press", "key-release", "mouse-move", "mouse-wheel", "mouse-exit",
// "focus-lost", "content-ready" and "update-window-bounds" keep their constants beside the views).
inline constexpr const char* kEventActivateWindow = "activate-window";
inline constexpr const char* kEventAutoClickTimer = "auto-click-timer";
inline constexpr const char* kEventChangeKeyFocus = "change-key-focus";
inline constexpr const char* kEventCloseApp = "close-app";
inline constexpr const char* kEventConstrainWindow = "constrain-window";
inline constexpr const char* kEventDeactivateTimer = "deactivate-timer";
inline constexpr const char* kEventDeactivateWindow = "deactivate-window";
inline constexpr const char* kEventMouseButton = "mouse-button";
inline constexpr const char* kEventMouseXbutton = "mouse-xbutton";
inline constexpr const char* kEventMoveMouseCursor = "move-mouse-cursor";
inline constexpr const char* kEventPaint = "paint";
inline constexpr const char* kEventPerformCloseWindow = "perform-close-window";
inline constexpr const char* kEventPopupChanged = "popup-changed";
inline constexpr const char* kEventPopupClose = "popup-close";
inline constexpr const char* kEventPopupPositionTimer = "popup-position-timer";
inline constexpr const char* kEventRenderTimer = "render-timer";
inline constexpr const char* kEventResetAutoClick = "reset-auto-click";
inline constexpr const char* kEventUpdateActualPosTimer = "update-actual-pos-timer";
inline constexpr const char* kEventUpdatePixelSize = "update-pixel-size";
inline constexpr const char* kEventUpdateWindowOrigin = "update-window-origin";
inline constexpr const char* kEventUpdateWindowScale = "update-window-scale";
inline constexpr const char* kEventWrapAroundMouseCursor = "wrap-around-mouse-cursor";
// View commands of the window view that keys of the window run.
inline constexpr const char* kEventKeyReturn = "key-return";
inline constexpr const char* kEventKeyUndo = "key-undo";
inline constexpr const char* kEventKeyRedo = "key-redo";

// Event parameters.
inline constexpr const char* kParamScaleMode = "mode";
inline constexpr const char* kParamIsWinsize = "is-winsize";

inline constexpr const char* kParamIsSkipUpdate = "is-skip-update";
inline constexpr const char* kParamIsWrapAround = "is-wrap-around";
// "update-window-scale" modes.
inline constexpr int32_t kScaleModeStorePosition = 1;
inline constexpr int32_t kScaleModeUpdate = 2;

// Messages.
inline constexpr char kErrWindowNoRootView[] = "@qelstr_CWindow_init_NoRootView Unable to find root view.";
inline constexpr char kErrWindowNoSectorMap[] = "@qelstr_CWindow_init_NoSectorMap Unable to find sector map.";
inline constexpr char kErrWindowNoEventBridge[] =
    "@qelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.";
inline constexpr char kErrWindowInvalidScaleMode[] =
    "@qelstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.";
inline constexpr char kMsgOpenWindow[] = "Open window on: %.4f s";
// A backing scale at or below this is no scale: 1.0.
inline constexpr double kMinBackingScale = 0.01;
inline constexpr double kRetinaPixelScale = 2.0;

// Placement and stored positions (CWindowRendererPlacement.cpp).
inline constexpr const char* kAttrWindowAlignment = "window-alignment";
inline constexpr const char* kAttrWindowPositionId = "window-position-id";
inline constexpr const char* kAppDataWindowPositionPrefix = "winpos-";
inline constexpr const char* kAttrIsWindowPositionStoringEnabled = "is-window-position-storing-enabled";
// The user-interface root's pointer to the host's window (an X11 window id) in a plug-in editor.
inline constexpr const char* kAttrParentWindow = "ParentWindow";
// "window-alignment" values.
inline constexpr const char* kAlignBottomCenter = "bottom-center";
inline constexpr const char* kAlignBottomLocalCenter = "bottom-local-center";
inline constexpr const char* kAlignCenterOverlay = "center-overlay";
inline constexpr const char* kAlignLeft = "left";
inline constexpr const char* kAlignCursor = "cursor";
inline constexpr char kErrWindowInvalidAlignment[] =
    "@qelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'";
inline constexpr char kErrWindowNoPositionId[] =
    "@qelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.";
inline constexpr char kErrWindowNativeCreate[] =
    "@qelstr_CWindowRenderer_createNativeWindow_Failed Unable to create the native window: %1";
inline constexpr char kMsgNoParentPositionId[] = "Parent window position ID is empty.";
// The popup position timer, a child made at the first show of a popup or helper window.
inline constexpr const char* kPopupPositionTimerName = "popup-position-timer";
inline constexpr const char* kFpsOfRenderer = "{*/^ fps}";
inline constexpr const char* kAttrIsWindowAlignmentAuto = "is-window-alignment-auto";
inline constexpr const char* kAttrIsWindowCenteredAtParent = "is-window-centered-at-parent";
inline constexpr const char* kParamKeyFocusView = "key-focus-view";

class CWindowRenderer : public CObject {
public:
    CWindowRenderer() = default;

    // Reads the window's kind and position, binds the root view and the shared data, writes the scale
    // record and registers the window (see the .cpp for the steps); the first failure ends it.
    [[nodiscard]] CError* init() override;
    // The object's postInit (the deferred attribute handlers); the main window registers as such.
    [[nodiscard]] CError* postInit() override;
    // Finds the window's timers among the children: ".render-timer" and ".update-actual-pos-timer"
    // always, ".auto-click-timer" when the root view's "auto-click-timeout" is above 0,
    // ".deactivate-timer" for a popup. A missing or mistyped one fails: the window does not open.
    [[nodiscard]] CError* initChilds() override;
    // Stores the window position, leaves the shared data's window list and drops the native side.
    void detachFromParent() override;

    // Computes the scale (see the note at the top) and writes the record. Unless isInit, an unchanged
    // pixel and total scale does nothing; a change restores the stored position, lays the root view out,
    // resizes the native window and redraws the root view. At init the record is written regardless
    // and nothing more happens.
    [[nodiscard]] CError* updateScale(bool isInit);
    // Refreshes the screen position from the native window (the stored values stay without one); unless
    // quiet, writes "actual-x", "actual-y" and the wanted position "x", "y" (handlers deferred).
    [[nodiscard]] CError* updateActualPosition(bool quiet);
    // The screen position after a quiet refresh (its failure printed).
    plat::Point getActualPosition();
    // The renderer of the outermost window: from this one, up through the window of the view that owns
    // each window's root view.
    CWindowRenderer* getTopWindowRenderer();
    // Mouse coordinates to window coordinates: always 1.0 here.
    double getMouseScale() const { return 1.0; }
    // The record of the root view's area (null before init found the root view).
    CWindowScale* getWindowScale() const;

    // Stored positions, keeping on screen and the native side: CWindowRendererPlacement.cpp.
    // resizeWindow lays the tiles out for the root view's size, places the window (centred on its
    // owner, flipped above its opener, or by "window-alignment" when that is automatic) and gives the
    // native window the new rectangle (a new size waits for the next render tick once painted).
    [[nodiscard]] virtual CError* restoreWindowPosition();
    [[nodiscard]] virtual CError* resizeWindow();
    [[nodiscard]] virtual CError* storeWindowPosition();
    [[nodiscard]] virtual CError* constrainWindow();
    // A popup or helper window opened below its view ("bottom", "bottom-center", "bottom-local-center")
    // that the screen's edge pushed over that view moves beside it (besideOpener): the on-screen
    // keyboard never hides the text it types into. Run once, when the window is first shown.
    [[nodiscard]] CError* uncoverOpener();
    // The visible rectangle of the screen a window frame (points) belongs to: the one holding its middle,
    // else the nearest one; none without screens.
    static std::optional<plat::Rect> screenOfFrame(const plat::Rect& frame);
    // Moves the window's top left corner to a point on the screen ("x" deferred, "y" run, then applied).
    [[nodiscard]] CError* moveWindowTo(plat::Point to);
    // The view named by the window view's "opener" and its window renderer (null when missing).
    CView* findOpener(CWindowRenderer*& openerWindow);
    // Drops the native side: releases the native window made by createNativeWindow (no "close-window"
    // follows) or forgets one given from outside; with disconnecting, also stops listening to the
    // frame-rate timers (unlistenTimers).
    virtual void destroyNativeWindow(bool disconnecting);

    // Listens to "tick" of each timer initChilds found, as "auto-click-timer", "deactivate-timer",
    // "render-timer" and "update-actual-pos-timer"; done once, when the window is first shown.
    void listenTimers();
    // Stops listening to the auto-click, deactivate and render timers and forgets them; the position
    // timer stays connected until the renderer goes.
    void unlistenTimers();

    // --- Attribute and event handlers -------------------------------------------------------------
    [[nodiscard]] virtual CError* attrIsRetinaMode(CAttrValue* value);
    [[nodiscard]] virtual CError* attrPosition(CAttrValue* value);
    [[nodiscard]] virtual CError* onActivateWindow();
    [[nodiscard]] virtual CError* onAutoClickTimer();
    [[nodiscard]] virtual CError* onChangeKeyFocus(CEventParams* params);
    [[nodiscard]] virtual CError* onCloseApp();
    [[nodiscard]] virtual CError* onCloseWindow();
    [[nodiscard]] virtual CError* onConstrainWindow();
    [[nodiscard]] virtual CError* onContentReady();
    [[nodiscard]] virtual CError* onDeactivateTimer();
    [[nodiscard]] virtual CError* onDeactivateWindow();
    // The HID position from "x", "y".
    [[nodiscard]] virtual CError* onDropFiles(CEventParams* params);
    [[nodiscard]] virtual CError* onFocusLost();
    // Input: CWindowRendererInput.cpp.
    [[nodiscard]] virtual CError* onKeyPress(CEventParams* params);
    [[nodiscard]] virtual CError* onKeyRelease(CEventParams* params);
    [[nodiscard]] virtual CError* onMinimizeWindow();
    [[nodiscard]] virtual CError* onMouseButton(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseExit();
    [[nodiscard]] virtual CError* onMouseMove(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseWheel(CEventParams* params);
    [[nodiscard]] virtual CError* onMouseXbutton(CEventParams* params);
    // "x", "y" (global points): the shared data's warpPointer.
    [[nodiscard]] virtual CError* onMoveMouseCursor(CEventParams* params);
    [[nodiscard]] virtual CError* onPaint(CEventParams* params);
    [[nodiscard]] virtual CError* onPerformCloseWindow();
    [[nodiscard]] virtual CError* onPopupChanged(CEventParams* params);
    [[nodiscard]] virtual CError* onPopupClose();
    [[nodiscard]] virtual CError* onPopupPositionTimer();
    [[nodiscard]] virtual CError* onRenderTimer();
    [[nodiscard]] virtual CError* onResetAutoClick();
    // A quiet position refresh.
    [[nodiscard]] virtual CError* onUpdateActualPosTimer();
    // Sets the first-paint-pending flag and updates the scale.
    [[nodiscard]] virtual CError* onUpdatePixelSize();
    [[nodiscard]] virtual CError* onUpdateWindowBounds(CEventParams* params);
    // A position refresh that writes the attributes.
    [[nodiscard]] virtual CError* onUpdateWindowOrigin();
    // "mode" 1 stores the window position, 2 updates the scale; anything else fails.
    [[nodiscard]] virtual CError* onUpdateWindowScale(CEventParams* params);
    // Near a screen edge the pointer jumps towards the opposite edge ("move-mouse-cursor" with
    // "is-skip-update" and "is-wrap-around" 1); elsewhere nothing.
    [[nodiscard]] virtual CError* onWrapAroundMouseCursor();
    QEL_ATTR_BINDING(CWindowRenderer, attrIsRetinaMode)
    QEL_ATTR_BINDING(CWindowRenderer, attrPosition)
    QEL_EVENT_BINDING(CWindowRenderer, onActivateWindow)
    QEL_EVENT_BINDING(CWindowRenderer, onAutoClickTimer)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onChangeKeyFocus)
    QEL_EVENT_BINDING(CWindowRenderer, onCloseApp)
    QEL_EVENT_BINDING(CWindowRenderer, onCloseWindow)
    QEL_EVENT_BINDING(CWindowRenderer, onConstrainWindow)
    QEL_EVENT_BINDING(CWindowRenderer, onContentReady)
    QEL_EVENT_BINDING(CWindowRenderer, onDeactivateTimer)
    QEL_EVENT_BINDING(CWindowRenderer, onDeactivateWindow)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onDropFiles)
    QEL_EVENT_BINDING(CWindowRenderer, onFocusLost)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onKeyPress)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onKeyRelease)
    QEL_EVENT_BINDING(CWindowRenderer, onMinimizeWindow)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onMouseButton)
    QEL_EVENT_BINDING(CWindowRenderer, onMouseExit)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onMouseMove)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onMouseWheel)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onMouseXbutton)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onMoveMouseCursor)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onPaint)
    QEL_EVENT_BINDING(CWindowRenderer, onPerformCloseWindow)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onPopupChanged)
    QEL_EVENT_BINDING(CWindowRenderer, onPopupClose)
    QEL_EVENT_BINDING(CWindowRenderer, onPopupPositionTimer)
    QEL_EVENT_BINDING(CWindowRenderer, onRenderTimer)
    QEL_EVENT_BINDING(CWindowRenderer, onResetAutoClick)
    QEL_EVENT_BINDING(CWindowRenderer, onUpdateActualPosTimer)
    QEL_EVENT_BINDING(CWindowRenderer, onUpdatePixelSize)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onUpdateWindowBounds)
    QEL_EVENT_BINDING(CWindowRenderer, onUpdateWindowOrigin)
    QEL_EVENT_BINDING_PARAMS(CWindowRenderer, onUpdateWindowScale)
    QEL_EVENT_BINDING(CWindowRenderer, onWrapAroundMouseCursor)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CWindowRenderer(); }

    // The native window (not owned: its opener keeps it), null before the window opens; its frame gives
    // the screen position and its backing scale the pixel scale.
    plat::NativeWindow* nativeWindow = nullptr;
    CObjectEventBridge* eventBridge = nullptr; // the bridge of the owner found at init
    double creationTime = 0.0;                 // the shared data's frame time at init
    bool firstPaintPending = true;
    CTarget<CGlobalSettings*> globalSettings;
    CTarget<CWindowSharedData*> sharedData;
    CWindowSharedData* sharedDataObject = nullptr; // resolved at init
    bool isMainWindow = false;
    bool isHelperWindow = false;
    bool isPopupWindow = false;
    bool isLocalPopup = false;
    bool isEmbedded = false;
    bool isPositionStored = false;
    bool isPositionStoredGlobally = false;
    bool isOpen = false;            // the native window exists (set at the end of "content-ready" handling)
    bool isMouseInside = false;     // set by "mouse-move", cleared by "mouse-exit"
    bool isRegistered = false;      // in the shared data's window list
    bool scaleApplyPending = false; // a new scale is in the record but its relayout or resize failed
    CView* rootView = nullptr;      // the parent
    double windowX = 0.0, windowY = 0.0; // the wanted position, points
    // The timers initChilds found (children, not owned); null when the window has none of that kind.
    CUpdateTimer* autoClickTimer = nullptr;
    CUpdateTimer* deactivateTimer = nullptr;
    CUpdateTimer* renderTimer = nullptr;
    CIntervalTimer* positionTimer = nullptr;
    bool timersListened = false;
    bool childsInitialised = false;      // initChilds found the timers: the window is complete
    double autoClickDeadline = 0.0;      // frame time at which the next automatic click is due
    double actualX = 0.0, actualY = 0.0; // the content's top left on screen, points

    // --- Placement, keeping on screen and stored positions (CWindowRendererPlacement.cpp) ----------
    // Pure rules of where a window goes; global points, top-down.
    struct PlacementInput {
        CString alignment;                           // "window-alignment"
        plat::Point document;                        // "window-x", "window-y"
        plat::Point mouse;                           // the HID info's mouse position ("cursor")
        bool hasOpener = false;                      // the view named by "opener" exists
        plat::Rect openerBox;                        // its total box, opener window pixels
        double openerWindowW = 0, openerWindowH = 0; // its window view's box, opener window pixels
        double openerTotalScale = 1.0;
        double windowW = 0, windowH = 0; // this window view's box, this window's pixels
        double totalScale = 1.0, pixelScale = 1.0;
    };
    // The wanted position by "window-alignment"; an unknown or empty alignment is
    // kErrWindowInvalidAlignment.
    [[nodiscard]] static CError* computeAlignedPosition(const PlacementInput& in, plat::Point* wanted);
    struct FlipInput {
        bool isManualCoords = false; // "is-manual-coords": the document y is the top
        double documentY = 0, wantedY = 0;
        double heightPt = 0;     // this window's height, points
        plat::Rect screen;       // the visible rectangle of the opener window's screen
        plat::Rect openerWindow; // the opener window's content on screen
        double openerY = 0, openerH = 0, openerWindowH = 0; // opener window pixels
        double uiScale = 1.0, openerTotalScale = 1.0;
    };
    // The new top of a popup that does not fit below its opener (or lies in its window's lower half),
    // flipped above the opener; none when it fits below or fits neither way.
    static std::optional<double> flipPopupY(const FlipInput& in);
    // Where a window sticking out of the screen by any amount is pulled back to, whole on the screen
    // along each side that fits, from the screen's edge along a side longer than the screen's; none
    // when it lies inside.
    static std::optional<plat::Point> constrainToScreen(const plat::Rect& screen, const plat::Rect& window);
    // Where a window lying over its opener (both rectangles on the screen, points) goes so that the
    // opener stays in sight: below it, else above it, else right of it, else left of it, the first place
    // wholly inside the screen, kept as near to where the window was as the screen allows; none when it
    // leaves the opener free or fits nowhere.
    static std::optional<plat::Point> besideOpener(const plat::Rect& screen, const plat::Rect& window,
                                                   const plat::Rect& opener);
    // The visible rectangle of the first screen holding the point.
    static std::optional<plat::Rect> monitorRectAt(const std::vector<plat::Screen>& screens, plat::Point at);
    // The visible rectangle of the screen whose frame lies nearest to the point (the first of equals);
    // none without screens.
    static std::optional<plat::Rect> nearestMonitorRect(const std::vector<plat::Screen>& screens,
                                                        plat::Point at);
    // "winpos-" [owner id "-"] own id.
    static CString windowPositionKey(const CString* ownerId, const CString& ownId);
    // The stored text: the position, or its offset from the owner divided by the owner's UI scale,
    // rounded half away from zero, "x y".
    static CString formatWindowPosition(plat::Point actual, const plat::Point* ownerActual,
                                        double ownerUiScale);
    // The position a stored text gives, clamped into its screen for a window of sizePt; none for a
    // text that is not two integers or a point on no screen.
    static std::optional<plat::Point> parseWindowPosition(const CString& text, const plat::Point* ownerActual,
                                                          double ownerUiScale,
                                                          const std::vector<plat::Screen>& screens,
                                                          plat::Point sizePt);

    // The window whose view holds this window's root view (null for the outermost window).
    CWindowRenderer* getOwnerWindowRenderer() const;
    // The record's total scale / pixel scale (1.0 without a record).
    double getWindowUIScale() const;
    // The window view's box in points.
    plat::Point getWindowSizePt() const;
    // storeWindowPosition writes the actual position (as an offset from the owner window's, with one)
    // to the store, when the position is stored and the window has had a mouse move; a missing id
    // stores nothing.
    bool hasMouseMoved = false; // a "mouse-move" reached the window

    // The rectangle the native window should have: the rounded wanted position ((0, 0) when embedded)
    // and the rounded size in points.
    plat::Rect computeWindowRect() const;
    // Places the window by "window-alignment" and flips a popup above its opener when it does not fit
    // below; an unknown alignment is kErrWindowInvalidAlignment.
    [[nodiscard]] CError* createWindow();
    // constrainWindow pulls a window that sticks out of its screen back ("x" deferred, "y" run).
    // Makes the native window: inside the host's window for the main window under a host
    // ("ParentWindow"), else a window of its own of the kind the window view asks for, owned by the
    // owner window unless the outermost window is embedded.
    [[nodiscard]] CError* createNativeWindow();
    // Gives the native window the computed rectangle (only its size when embedded).
    void applyWindowRect();
    plat::Rect appliedRect;                            // the rectangle last given to the native window
    std::shared_ptr<plat::NativeWindowClient> content; // the native window's client (a CWindowContent)
    std::shared_ptr<plat::NativeWindow> ownedWindow;   // the native window made here (nativeWindow)

    // --- First show, sizes, the popup position timer, focus and the window entry ------------------
    // First show ("content-ready"): once the window is complete and at least 1 x 1 pixel, places it
    // ("window-alignment", unless embedded), restores its stored position, lays the tiles out, makes
    // the native window and listens to the timers; a popup first takes the key focus away. Once the
    // native window exists this is resizeWindow.
    [[nodiscard]] CError* connectTimers();
    // Flips a popup ("bottom" or "bottom-local-center") above its opener when it does not fit below.
    [[nodiscard]] CError* placePopup();
    // Whether this is the main window under a host's window ("ParentWindow" of the user-interface
    // root), that is embedded.
    bool isHostedMainWindow() const;
    // A "focus-lost" before now + kFocusLostGuardSeconds (plat::uiClock()) is ignored: a view that takes
    // the key focus and opens the on-screen keyboard calls it; clearFocusLostGuard when its edit ends.
    void guardFocusLost();
    void clearFocusLostGuard() { focusLostGuard = 0.0; }
    // The window's entry: a renderer written into a document without one takes the run-time template
    // "ui:window-renderer" visible from it (the attributes it does not give itself at init, the timers
    // when it has none of its own at initChilds).
    [[nodiscard]] CError* applyEntryAttributes();
    [[nodiscard]] CError* makeEntryTimers();

    static constexpr double kFocusLostGuardSeconds = 0.2;
    int32_t windowId = 0;           // the process-wide live window id (CWindowSharedData::registerLiveWindow)
    bool isLiveWindow = false;      // in the map of live windows
    double focusLostGuard = 0.0;    // plat::uiClock() seconds before which "focus-lost" is ignored
    int32_t paintCount = 0;         // paints since the native window was made (0: never painted)
    bool sizeChangePending = false; // a size change waits for the next render tick (applyWindowRect)
    CObject* entryTemplate = nullptr; // the adopted "ui:window-renderer" template (not owned), or null
    bool madeEntryTimers = false;     // the timers came from that template
    // The popup position timer ("popup-position-timer", a child made at the first show of a popup or
    // helper window) and the owner window's top-left it last saw; the flag marks the first tick.
    CUpdateTimer* popupPositionTimer = nullptr;
    plat::Point ownerTopLeft;
    bool hasOwnerTopLeft = false;
    // --- Input translation and routing (CWindowRendererInput.cpp) ----------------------------------
    // The native input events ("mouse-button", "mouse-xbutton", "mouse-move", "mouse-wheel",
    // "mouse-exit", "key-press", "key-release") keep the shared routing state of the window shared data
    // (held button, pressed and intercepting views, HID info) and reach the one view they concern with
    // view-local coordinates: window pixels from the top left of the view's total box. Exactly one
    // button is held at a time; a press of another button, and a release of a button not held, reach no
    // view. A press on a view with "is-intercepting" sends every move and the release to it until the
    // release ("is-intercepting-allow-childs": its descendants still get theirs). A left press with
    // the simulated right button arrives as 82 and its left release (76) is paired with it. A click
    // outside an open popup closes the popup and still reaches its target. Errors are wrapped with
    // kWindowRendererSourcePath and the renderer's full name.

    static constexpr const char* kAttrIsScreenshotOnDoubleClick = "is-screenshot-on-double-click";
    static constexpr const char* kAttrIsDropDownBehaviorDisabled = "is-drop-down-behavior-disabled";
    static constexpr const char* kEventTakeScreenshot = "take-screenshot";
    static constexpr const char* kParamIsXbutton1 = "is-xbutton1";
    static constexpr const char* kParamIsXbutton2 = "is-xbutton2";
    // Key codes beside the table keys: insert (sent by no key here), two codes that are never sent, and
    // the editing codes the translation makes.
    static constexpr int32_t kKeyCodeInsert = 0xE002;
    static constexpr int32_t kKeyCodeUnsentE00F = 0xE00F;
    static constexpr int32_t kKeyCodeUnsentE010 = 0xE010;
    static constexpr int32_t kKeyCodeSelectAll = 0xE014;
    static constexpr int32_t kKeyCodeCut = 0xE015;
    static constexpr int32_t kKeyCodeCopy = 0xE016;
    static constexpr int32_t kKeyCodePaste = 0xE017;
    static constexpr int32_t kKeyCodeUndo = 0xE018;
    static constexpr int32_t kKeyCodeRedo = 0xE019;

    // The key path of "key-press" (press) and "key-release": the code sent (translateKeyCode) goes to
    // the key-focus view unless that view or a parent is disabled. Without one, or when it is a keyboard
    // control (isKeyboardControl), a press is also a key of the window (windowKey).
    [[nodiscard]] CError* translateKeyEvent(CEventParams* params, bool press);
    // A key of the window itself: Tab and Shift+Tab move the key focus through the window's keyboard
    // controls (moveKeyFocus); Escape closes the newest window that is neither the main window nor
    // embedded (newestOwnWindow), whichever window the key came to: one window a key;
    // Return (which reaches it only without a key-focus view), undo and redo run the window view's view
    // commands of "key-return", "key-undo" and "key-redo" (a dialog's default button, the history's
    // steps).
    [[nodiscard]] CError* windowKey(int32_t code, bool shift);
    // The window view of the newest registered window that is neither a main window nor embedded (a
    // list, a dialog, a question: a window the user opened); null when there is none.
    CView* newestOwnWindow();
    // Moves the key focus to the next (previous) keyboard control of this window that is focusable,
    // shown and enabled, wrapping at the ends; from none to the first (last). The order: a view's
    // children in reading order (above before below, then left before right), each followed by the
    // controls inside it. The new control gets "focus" with "is-tab" 1.
    [[nodiscard]] CError* moveKeyFocus(bool backward);
    // The code sent for a key with Ctrl (the original platform's Command) and Shift: Ctrl+A, X, C, V,
    // Z select all, cut, copy, paste, undo (0xE014 to 0xE018), Ctrl+Shift+Z and Ctrl+Y redo (0xE019);
    // Ctrl+0xE002 copy, Shift+0xE002 paste, Shift+0xE018 redo; Ctrl with forward delete, backspace,
    // home, end, left or right unchanged; 0 (nothing sent) for any other key with Ctrl, for 0xE00F,
    // 0xE010 and 0.
    static int32_t translateKeyCode(int32_t keyCode, bool ctrl, bool shift);
    // Wheel input handed over by the host instead of the native window: buttons and modifiers from the
    // system, then "mouse-wheel" at the HID position with "delta" -1 (negative) or +1. Errors are
    // printed; always true.
    bool injectMouseWheel(bool negative);
    // The HID mouse position in view-local coordinates of a view of this window: (mouse - the window's
    // quietly refreshed position) x pixel scale - the origin of the view's total box.
    plat::Point viewLocalMouse(const CView* view);
    // "is-blocked" of the window: the renderer's own, or the one the shared data wrote on its window
    // view.
    bool isInputBlocked() const;
    // Whether a view counts as a text view for the routing (a right press on one leaves the key focus
    // where it is; only text views get "auto-click"). The text views install their test; null: no view
    // is one.
    using TTextViewTest = bool (*)(const CView* view);
    static TTextViewTest textViewTest;
    bool gotMouseMove = false; // set by every mouse move

    // --- Painting (CWindowRendererPaint.cpp) ------------------------------------------------------
    // A render tick lays the tree out, turns the views' dirty marks into dirty tiles and asks the native
    // window to paint their bounds; the paint collects per dirty tile the views to draw, prepares the
    // scaled images, draws the tiles on this thread and pool workers and copies them to the surface.
    // Pool threads besides the calling one for cpus processors: min(ceil(cpus x 0.37), 9) - 1.
    static int32_t paintWorkerCount(int32_t cpus);
    // Threads a frame of cost units uses: min(workers, round(cost / 600,000)).
    static int32_t paintThreadCount(int32_t workers, uint64_t cost);
    // a minus b appended to out as up to four rectangles (left, right, top, bottom), or a itself when
    // they do not overlap.
    static void subtractRect(const TRectI& a, const TRectI& b, CArray<TRectI>& out);
    // The cache's accumulated dirty rectangle widened to whole points at pixelScale and clipped to the
    // window's pixels; width and height 0 when nothing is left.
    static TRectI getDirtyBounds(const CWindowTileCache& cache, double pixelScale);
    // Lays the window out and marks the views' dirty rectangles in the tile cache.
    [[nodiscard]] CError* flushViewAreaUpdates();
    // Fills the tile's draw list for this frame (preparing each listed view once per paint); true when
    // the tile is to be drawn (a listed view, or only views its restored background holds).
    bool collectDirtyTiles(CWindowTile* tile);
    // Opens the paint gate and starts that many pool workers on the draw queue (the batch of the last
    // threaded paint again when it has as many).
    [[nodiscard]] CError* startPaintWorkers(int32_t threads);
    // Draws one tile of the draw queue (any thread); true when more tiles were queued.
    bool drawQueuedTiles();
    // Draws a tile taken from the draw queue (any thread).
    void drawTakenTile(CWindowTile* tile);
    // Draws one tile (any thread).
    void drawTile(CWindowTile* tile);
    // The key-focus mark: where it goes now (window pixels), the old and the new place made dirty when
    // it moves. Drawn into each tile after its views (any thread).
    void updateFocusMark();
    void drawFocusMark(CWindowTile& tile) const;
    // Asks the native window to paint the rectangle (window pixels).
    void invalidateNativeRect(const TRectI& rect);

    int32_t paintPass = 0; // paints over the renderer's life: the views' preparation mark
    // The key-focus mark around the focused view: its outer rectangle (window pixels, empty: none) and
    // the width of each of its two rings, a dark one outside a light one.
    TRectI focusMark{0, 0, 0, 0};
    int32_t focusMarkRing = 0;
    // What the render ticks asked the native window to paint since the last paint (view points; empty
    // when nothing): a paint within it is the renderer's own, which copies to the surface only the
    // parts of the tiles it drew; any other paint (an exposure, the first) copies its whole rectangle.
    TRectD requestedPaint;
    // The window-pixel rectangles drawn by the current paint, one per tile (reused from paint to paint).
    CArray<TRectI> drawnRects;
    // Tests: forced pool-thread counts (negative: the formulas'), for the tiles and the images.
    int32_t forcedPaintWorkers = -1;
    int32_t forcedPaintThreads = -1;
    int32_t lastPaintThreads = 0; // threads that drew the last paint's tiles besides the calling one
    int32_t lastWorkerTiles = 0;  // tiles of the last paint that those threads drew
    // Where the last paint's time went (monotonic nanoseconds; benchmarks read them): the layout
    // brought up to date (with the scale and the render event at the first paint), the scaled images
    // prepared, the tiles drawn and shown; and how many tiles it drew.
    struct TPaintPhases {
        uint64_t layoutNs = 0, imagesNs = 0, tilesNs = 0;
        int32_t tilesDrawn = 0;
    } lastPaintPhases;
    // The workers of the threaded paints and their gate: kept from one paint to the next (or the
    // renderer's end), so that the paint never waits for a worker that woke too late to find a tile, and
    // a paint with as many threads as the last one starts them again without binding new ones.
    std::unique_ptr<CWorkerThreadPool> paintBatch;
    std::shared_ptr<CPaintGate> paintGate;
};

// The draw queue of one threaded paint as its workers see it. The paint opens it before starting them
// and closes it when its own loop has found the queue empty; a worker takes tiles only while it is open
// and counts each until drawn, so the paint waits for the tiles in flight only, and a worker that wakes
// after the close touches nothing of the window.
class CPaintGate {
public:
    // A tile taken for drawing while the gate is open (counted in flight) with its renderer in *owner,
    // else null; *more: tiles are left in the queue.
    CWindowTile* take(bool* more, CWindowRenderer** owner);
    // A tile taken through the gate is drawn.
    void finished() { inFlight.fetch_sub(1, std::memory_order_release); }
    // Opens the gate for a paint of owner, its count of taken tiles at 0.
    void open(CWindowRenderer* owner);
    // Closes the gate and waits until the tiles in flight are drawn; the tiles the workers took.
    int32_t closeAndWait();

private:
    plat::SpinLock lock;
    CWindowRenderer* renderer = nullptr; // under lock; null while closed
    int32_t taken = 0;                   // under lock
    std::atomic<int32_t> inFlight{0};
};

// A tile job of the worker pool (pooled, freed by the batch): starts the next worker of its batch,
// then draws queued tiles through its paint's gate until none is left or the gate closes. The paint
// wakes only the first worker and each wakes the next, so the calling thread pays one wake-up before
// it draws its own share.
class CWindowRendererThread : public CWorkerThread {
public:
    explicit CWindowRendererThread(std::shared_ptr<CPaintGate> paintGate) : gate(std::move(paintGate)) {}
    [[nodiscard]] CError* run() override;

    std::shared_ptr<CPaintGate> gate;
    CPersistentThread* next = nullptr; // the batch's worker this job starts, or null for the last
};

// The content (qel::CWindowContent) of a renderer's native window, in CWindowRendererContent.cpp (its
// header includes this one): made, bound to its window, and told that the
// renderer tears the window down itself (no "close-window" from then on, nor when it is released), and
// with leaveKeyFocus the renderer stops being the key-focus window when it is.
std::shared_ptr<plat::NativeWindowClient> makeWindowContent(CObject* renderer);
void attachWindowContent(plat::NativeWindowClient* content, plat::NativeWindow* window);
void detachWindowContent(plat::NativeWindowClient* content, bool leaveKeyFocus);

// Creator table: "ui:window-renderer".
extern const CCreatorEntry windowRendererCreatorTable[];

} // namespace qel
