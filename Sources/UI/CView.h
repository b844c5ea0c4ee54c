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
// listens to the palette's "dynamic-palette-updated". A view leaving the tree destroys its own table.
//
// Threads: views are made, changed and hit-tested on the main thread; renderer threads read the
// fields of the views of the tiles they draw while the main thread waits.
#pragma once

#include "UI/CViewBase.h"

#include <optional>

namespace qel {

class CViewColorTable;
class CWindowTileCache;
class CWindowSharedData;

inline constexpr const char* kTagView = "ui:view";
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

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CView(); }

    // Makes the view's own colour table, or takes the one of the "shared-color" view; "disabled-color".
    [[nodiscard]] CError* initColorTable();
    // Destroys an own colour table; forgets a shared one.
    void releaseColorTable();

    // The root view's tile cache (none before init of the root).
    CWindowTileCache* tileCache() const;
    // The object the root view's "window" names (null when none).
    CObject* findWindow() const;

    // --- Popups and close answers (CViewPopups.cpp) -----------------------------------------------
    // Binds "pre-close-window", "popup-closed", "popup-created", "popup-toggle" and "popup-result".
    static void initPopupClassInfo(CClassInfo* info);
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
    TRectD box;                           // the last clip box, window pixels
    TRectD lastTotalBox;
    bool requestsViewAreaUpdates = false;
    CViewColorTable* colorTable = nullptr; // owned unless sharesColorTable
    bool sharesColorTable = false;
    CView* parentCView = nullptr; // none for the root view
    CView* rootCView = nullptr;
};

// Creator table: "ui:view", "ui:view-color-slot", "ui:view-command", "ui:view-state", "ui:param-data" (plain
// objects that hold a command's event parameters).
extern const CCreatorEntry viewCreatorTable[];

} // namespace qel
