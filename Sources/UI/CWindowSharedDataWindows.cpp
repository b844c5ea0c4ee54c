// The window shared data's modal state, deferred closes, popup activation, hit test and the process-wide
// map of live windows.
#include "Core/CConsole.h"
#include "Platform/RunLoop.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"

#include <algorithm>
#include <map>

namespace qel {

namespace {

// The live windows of the process: window id -> renderer (not owned).
struct TLiveWindows {
    plat::SpinLock lock;
    std::map<int32_t, CWindowRenderer*> windows;
    // Raised before use, so the first id handed out is 1.
    int32_t lastId = 0;
};

TLiveWindows& liveWindows() {
    // Built at the first call, so it is ready even for a window registered during static
    // initialization; C++ makes this first construction thread-safe.
    static TLiveWindows live;
    return live;
}

} // namespace

// --- Modal state and deferred closes -----------------------------------------------------------------

bool CWindowSharedData::deferCloseWhileDispatching(CWindowRenderer* renderer) {
    // False means that nothing was deferred. On true the path is noted in closePendingPaths and
    // the bridge handler has been sent the perform-close event.
    if (!modalLoopDispatching || !renderer) return false;
    const CString& path = renderer->getFullName();
    // A repeated request adds no second entry but does send the event again.
    if (!isClosePending(renderer)) closePendingPaths.push_back(path);
    CEventParams empty;
    renderer->notifyBridgeHandler(path, CString(kEventPerformCloseWindow), &empty);
    return true;
}

bool CWindowSharedData::isClosePending(const CWindowRenderer* renderer) const {
    if (!renderer) return false;
    const CString& path = renderer->getFullName();
    return std::find(closePendingPaths.begin(), closePendingPaths.end(), path) != closePendingPaths.end();
}

// A window with a deferred close may still be listed in windowPaths but no longer counts as open;
// nor does a path that resolves to no renderer.
bool CWindowSharedData::hasOpenWindow() {
    for (const CString& path : windowPaths) {
        CWindowRenderer* renderer = findWindowRenderer(path);
        if (renderer && !isClosePending(renderer)) return true;
    }
    return false;
}

// A terminate callback, when set, replaces quitting the run loop, so ending the program is then up
// to the callback.
void CWindowSharedData::terminateApplication() {
    if (terminate)
        terminate(terminateContext);
    else
        plat::uiRunLoop().quit();
}

// --- Popup activation --------------------------------------------------------------------------------

bool CWindowSharedData::isPopupKeptBy(CWindowRenderer* activated) {
    // The names can be compared only if both windows have a root view; if one is lacking, the
    // popup is not kept.
    CWindowRenderer* popup = getPopupWindowRenderer();
    if (!popup || !popup->rootView || !activated || !activated->rootView) return false;
    return activated->rootView->isPathOrDescendant(popup->rootView->getFullName());
}

// --- Hit test ----------------------------------------------------------------------------------------

bool CWindowSharedData::getWindowScreenRect(CWindowRenderer* renderer, plat::Rect* rect) {
    // The null scale covers a null renderer as well; on false, rect is left untouched.
    const CWindowScale* scale = renderer ? renderer->getWindowScale() : nullptr;
    if (!scale) return false;
    const CViewArea* area = renderer->rootView->area;
    const plat::Point at = renderer->getActualPosition();
    // The area holds pixels while the position is in screen units, so content plus borders is
    // scaled by pixelScaleInv: a width of 400 with borders of 1 and 1 at 0.5 gives 402 * 0.5 =
    // 201.
    const double widthPx =
        area->value(kSlotWidth) + area->value(kSlotOuterBorderLeft) + area->value(kSlotOuterBorderRight);
    const double heightPx =
        area->value(kSlotHeight) + area->value(kSlotOuterBorderTop) + area->value(kSlotOuterBorderBottom);
    *rect = {at.x, at.y, widthPx * scale->pixelScaleInv, heightPx * scale->pixelScaleInv};
    return true;
}

// Chooses the window under the pointer, the popup or else the given one, rejects points on its
// outer border, then converts the point to window pixels and lets the window's tile cache find the
// view. Null means that no view was hit.
CView* CWindowSharedData::findViewAt(CWindowRenderer* renderer, bool hintMode, bool skipClickThrough) {
    const double x = hidInfo.x;
    const double y = hidInfo.y;
    plat::Rect rect;
    CWindowRenderer* window = nullptr;
    // The popup first, and without the blocked test: while a popup is open the mouse over it reaches it.
    if (CWindowRenderer* popup = getPopupWindowRenderer(); popup && getWindowScreenRect(popup, &rect) &&
                                                           x >= rect.x && y >= rect.y &&
                                                           x < rect.x + rect.w && y < rect.y + rect.h)
        window = popup;
    if (!window) {
        // The blocked state updateBlockedWindows writes on the window view (the renderer mirrors it).
        if (!renderer || !renderer->rootView || renderer->rootView->getAttrBool(kAttrIsBlocked))
            return nullptr;
        if (!getWindowScreenRect(renderer, &rect)) return nullptr;
        window = renderer;
    }
    const CViewArea* area = window->rootView->area;
    const CWindowScale* scale = window->getWindowScale();
    const double inv = scale->pixelScaleInv;
    // The borders are stored in pixels; the test below compares in screen units, like hidInfo and
    // rect.
    const double left = area->value(kSlotOuterBorderLeft) * inv;
    const double top = area->value(kSlotOuterBorderTop) * inv;
    const double right = area->value(kSlotOuterBorderRight) * inv;
    const double bottom = area->value(kSlotOuterBorderBottom) * inv;
    // The comparisons are strict: with rect.x = 100 and a scaled left border of 2, x = 102 still
    // misses and 102.5 passes.
    if (!(x > rect.x + left && y > rect.y + top && x < rect.x + rect.w - right &&
          y < rect.y + rect.h - bottom))
        return nullptr;
    CWindowTileCache* cache = window->rootView->tileCache();
    if (!cache) return nullptr;
    // The point is measured from the window's outer corner, border included, and turned into
    // pixels: 10.5 units at a pixelScale of 2 is pixel 21.
    return cache->findViewAt(hintMode ? 1 : 0, skipClickThrough, (x - rect.x) * scale->pixelScale,
                             (y - rect.y) * scale->pixelScale);
}

// --- Live windows ------------------------------------------------------------------------------------

int32_t CWindowSharedData::registerLiveWindow(CWindowRenderer* renderer) {
    TLiveWindows& live = liveWindows();
    plat::SpinLockGuard guard(live.lock);
    // Counting and inserting under one lock gives concurrent callers different ids.
    const int32_t id = ++live.lastId;
    live.windows[id] = renderer;
    return id;
}

// Has to run before the renderer is destroyed, as the map keeps a bare pointer that findLiveWindow
// would go on returning. An unknown id is ignored.
void CWindowSharedData::unregisterLiveWindow(int32_t windowId) {
    TLiveWindows& live = liveWindows();
    plat::SpinLockGuard guard(live.lock);
    live.windows.erase(windowId);
}

int32_t CWindowSharedData::liveWindowCount() {
    TLiveWindows& live = liveWindows();
    plat::SpinLockGuard guard(live.lock);
    return int32_t(live.windows.size());
}

// Tells a holder of an id whether the window is still registered: the result is null after
// unregisterLiveWindow. The lock covers the lookup, not the later use of the pointer.
CWindowRenderer* CWindowSharedData::findLiveWindow(int32_t windowId) {
    TLiveWindows& live = liveWindows();
    plat::SpinLockGuard guard(live.lock);
    auto it = live.windows.find(windowId);
    return it == live.windows.end() ? nullptr : it->second;
}

} // namespace qel
