// qel::CView: the view object, the leaf of the view base chain (CViewBasePlacement -> CViewBaseState
// -> CViewBaseCtlEvents -> CViewBase -> CView), from which every control derives.
//
// Init binds the window shared data ("ui.window-shared-data"), whose frame time is the view's clock,
// and gives the root view (attribute "is-root-view") the window tile cache of its window, destroyed
// with it. The root view lays the tree out once its children are initialised. When the layout gives a
// view new boxes (handleViewAreaUpdate), the view moves in the tile cache from its last clip box (`box`)
// to the new one; a view leaving the tree leaves its clip box dirty there. invalidateRect on the root
// marks its whole total box dirty in the cache; requestRelayout runs the layout and, when the view is under
// the mouse, refreshes the hover.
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
// Library: qel_ui.
#pragma once

#include "UI/CViewBase.h"
#include "UI/CViewDrawArea.h"
#include "UI/CViewPopups.h"
#include "UI/SharedNames.h"

#include <optional>

namespace qel {

class CColor;
class CImage;
class CImageLayer;
class CImageSet;
class CViewColorTable;
class CViewLayerList;
class CWindowTile;
class CWindowTileCache;
class CWindowSharedData;
struct TDrawLayer;
struct TShapeItem;
struct TShapeStyle;

inline constexpr const char* kTagView = "ui:view";
inline constexpr const char* kTagMultichangeDisplayItem = "ui:multichange-display-item";
inline constexpr const char* kAttrHint = "hint";
inline constexpr const char* kEventViewReady = "view-ready";
inline constexpr const char* kEventContentReady = "content-ready";
inline constexpr const char* kEventUpdateWindowBounds = "update-window-bounds";
inline constexpr const char* kEventViewAreaUpdate = "view-area-update";
inline constexpr const char* kEventRequestViewAreaUpdates = "request-view-area-updates";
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
inline constexpr const char* kPalettePath = "ui.palette";
inline constexpr char kColorSlotSeparator = '|';
inline constexpr const char* kColorSlotEmptyName = ".";
inline constexpr char kErrViewNoSharedColor[] =
    "@qelstr_CView_init_NoSharedColor Unable to find shared color.";
inline constexpr char kErrViewNoRootView[] = "@qelstr_CView_init_NoRootView Unable to find root view.";
inline constexpr char kErrViewNoSectorMap[] = "@qelstr_CView_init_NoSectorMap Unable to find sector map.";

// Frames first .. last of a named range of an image set; last < first: no frames.
struct TImageFrames {
    int32_t first = 0;
    int32_t last = -1;
};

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
    // The view at a path from an object; null for an empty path, no object or one that is not a view.
    static CView* findAt(CObject* from, const CString& path) {
        return path.isEmpty() ? nullptr : dynamic_cast<CView*>(from->findObject(path));
    }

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
    // The tag of the separate window this view last asked for and when (the UI clock's seconds): a
    // toggle soon after, the rest of a double click, brings that window forward instead of closing it.
    CString popupRequestTag;
    double popupRequestSeconds = 0.0;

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

    // ==== Drawing (CViewDraw.cpp) ===================================================================
    // Two phases per frame. On the main thread the frame preparation calls prepareFrame: it selects
    // the colour states the passes will draw (the current look's and, during a visual morph, the
    // target look's, appended to the table when new), resolves the table, runs prepareDraw (layers,
    // colours, areas) and keeps its answer in hasDrawing. Then tile workers call drawInTile for every
    // dirty tile the view's clip box meets, several tiles at once: it applies the view's opacity and
    // cross-fade and calls draw once per pass. Drawing never writes the view or its colour table: each
    // pass carries its colour state index in the tile (CWindowTile::colorState) and its image-set range
    // name (CWindowTile::text); drawColor and drawSlotColor read the resolved colours of that state. A
    // table found dirty while drawing is a fault of the preparation: checked builds assert, others draw
    // the last resolved colours.
    //
    // Draw areas are indices into drawAreas (CViewDrawArea.h): 0 the clip box, 1 the total box clipped
    // by 0, further ones the control's (addDrawArea). An index the view lacks draws and changes nothing.
    // Positions are window pixels; tile drawing works in the tile's pixels (window minus tile origin).

    static constexpr const char* kTextAlignedCoordsClip0 = "getAlignedImageCoords CLIP 0";
    // Debug pattern XORed over the view's box: red 255, green 255, blue 64, alpha 255.
    static constexpr uint8_t kDebugXorRed = 255, kDebugXorGreen = 255, kDebugXorBlue = 64, kDebugXorTop = 255;
    // Below this total opacity the view is drawn into a scratch copy and blended back.
    static constexpr double kOpaqueDrawOpacity = 0.99;
    // A cross-fade pass whose weight is at most this is not drawn.
    static constexpr double kMorphPassMinWeight = 0.01;

    // --- Frame preparation (main thread) ---
    // isDrawnDisabled := drawnDisabled, prepareColorStates, hasDrawing := prepareDraw(), the table
    // resolved again; answers hasDrawing.
    bool prepareFrame(bool drawnDisabled);
    // Appends the colour states of this frame's passes, resolves the table and records their indices
    // in drawStateCurrent and drawStateTarget (a shared table: its current state for both).
    void prepareColorStates();
    // Prepares what draw paints; whether the view has anything to draw (true here).
    virtual bool prepareDraw();
    // Draws the view into one tile, inside the tile's clip (nothing here).
    virtual void draw(CWindowTile& tile);

    // --- Tile drawing (tile workers) ---
    // Opacity, cross-fade and debug pattern around draw, in the tile's target bitmap and clip.
    void drawInTile(CWindowTile& tile);
    // XORs the debug pattern over draw area n inside the tile.
    void drawDebugArea(CWindowTile& tile, int32_t n);
    // The colour of index i (slot i) in the tile's pass state; out of the row: one console line and the
    // palette's fallback ramp. Never resolves.
    CColor* drawColor(const CWindowTile& tile, int32_t i) const;
    CColor* drawSlotColor(const CWindowTile& tile, int32_t i) const;

    // --- Draw areas ---
    static TRectI rectToPixels(const TRectD& rect);
    // Appends a zero area (clipped by area 0 from the second on); its index.
    int32_t addDrawArea();
    // Areas 0 and 1, made anew (init).
    void initDrawAreas();
    // Area n >= 2 := rect (view-local, window pixels) by the pixel rule, moved by the total box origin.
    void setDrawArea(int32_t n, const TRectD& rect);
    // Area n >= 2 emptied.
    void clearDrawArea(int32_t n);
    // Area n, or null when the view has none of that index.
    CViewDrawArea* drawArea(int32_t n) const;
    // Layout update: areas 0 and 1 from the boxes, area 1's opaque rectangle, later areas re-clipped.
    void updateDrawAreas(const TAreaRect& total, const TAreaRect& clip);
    // The window's total scale (1.0 without an area).
    double totalScale() const;

    // --- Image items of imageSet (index, optionally within the current look's range) ---
    // The item, or null (no set, index outside it, missing image, no layers).
    CImage* findImageItem(int32_t index, bool useRange) const;
    // The name of the current look's range: the current view state's, else "image-set-range".
    const CString& currentRangeName() const;
    // The first and last frames of a named range of imageSet (empty name: the current range); {0, -1}
    // without an image set or such a range.
    TImageFrames findImageRange(const CString& name) const;
    // The flat colour the item stands for (its first layer's colour index) and its ramp index; null
    // and 0 without an item.
    CColor* getImageItem(int32_t index, bool useRange, uint32_t* rampIndex);
    // The item's size, in window pixels when scaled, else user-interface units; 0 x 0 without an item.
    void getImageItemSize(int32_t index, bool useRange, bool scaled, double* width, double* height) const;
    // Where the item starts when aligned in area (alignH, alignV: -1 start, 0 centre, 1 end); *x, *y
    // unchanged without an item.
    void getAlignedImageCoords(int32_t index, bool useRange, int32_t alignH, int32_t alignV, int32_t area,
                               int32_t* x, int32_t* y);

    // --- Layers ---
    // Fills the list with one record per layer of the item, tinted by the layers' slot colours
    // (layer 0 by colour when given); empty without an item.
    void addImageLayer(CViewLayerList& list, int32_t index, bool useRange, bool ignoreColorOpacity,
                       const CColor* colour, double opacity);
    // Takes a pool record into slot and prepares layer with the colour (the disabled colours when
    // drawn disabled) at opacity x totalDrawOpacity and the window's scale.
    void addLayer(TDrawLayer*& slot, CImageLayer* layer, const CColor* colour, bool textColor,
                  bool ignoreColorOpacity, double opacity);
    // Blits the list with its origin at (x, y), clipped to area (1: the tile's clip), repeating it
    // along the chosen axes over the whole tile.
    void drawLayers(CWindowTile& tile, const CViewLayerList& list, int32_t x, int32_t y, int32_t area,
                    bool repeatX, bool repeatY) const;

    // --- Fills and lines ---
    // Fills area n (1: the tile's clip) with ramp entry rampIndex at totalDrawOpacity (the disabled
    // colour when drawn disabled).
    void fillDrawArea(CWindowTile& tile, int32_t n, const CColor* colour, uint32_t rampIndex) const;
    // A horizontal (a.x != b.x, row a.y) or vertical (column a.x) line, ends included, window pixels.
    void drawLine(CWindowTile& tile, int32_t ax, int32_t ay, int32_t bx, int32_t by, const CColor* colour,
                  uint32_t rampIndex, double opacity) const;
    // Chooses the shape's painter with totalDrawOpacity and the total box; runs it in the tile.
    void setupShapePainter(TShapeItem& shape, const TShapeStyle& style) const;
    void runShapePainter(CWindowTile& tile, const TShapeItem& shape) const;

    bool isDrawnDisabled = false; // set by the frame preparation: the view or an ancestor is disabled
    bool hasDrawing = false;      // the last prepareDraw's answer
    int32_t drawStateCurrent = 0; // colour state index of the current look's pass
    int32_t drawStateTarget = 0;  // ... of the target look's pass (a visual morph)
    // imageSet ("image-set") and isDebugArea ("debug-area") are the attribute fields above.
    COwnedArray<CViewDrawArea> drawAreas; // owned records; 0 and 1 made by init
};

// Creator table: "ui:view" and "ui:multichange-display-item" (both a plain view), "ui:view-color-slot",
// "ui:view-command", "ui:view-state", "ui:param-data" (plain objects that hold a command's event parameters).
extern const CCreatorEntry viewCreatorTable[];

} // namespace qel
