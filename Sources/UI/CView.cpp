/*
 * Ties a view to what its window shares: the colour table, the tile cache, the layout boxes and
 * the frame ticks. The root view owns the tile cache and follows the palette, and other views
 * reach the cache through rootCView, so the root has to be initialised before them. Layout results
 * arrive in handleViewAreaUpdate, which tells the cache, then adjusts the scroll ratios and posts
 * the events. Window commands go to the object named by the root view's window attribute. Colour
 * tables are reference counted and may be shared between views.
 */
#include "UI/CView.h"

#include "Core/Numeric.h"
#include "UI/CDynamicPalette.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/RelativeEqual.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// The gradient's phase speed, 20 / pi per second: p runs from 0 up to 1 in pi^2 / 20 s and back.
constexpr double kGradientPhasePerSecond = 20.0 / kPi;
// Above this visible part of the content a scroll ratio counts as the whole.
constexpr double kAutoRatioWhole = 0.99;

} // namespace

CView::~CView() {
    releaseColorTable(); // a view destroyed without leaving the tree
    if (ownCache) {
        ownCache->destroy();
        delete ownCache;
        ownCache = nullptr;
    }
}

// The base class registers first, then the names this class handles. onGradientTimer is reachable
// both as an event and by the direct call in onRenderTick.
void CView::initClassInfo(CClassInfo* info) {
    CViewBaseCtlEvents::initClassInfo(info);
    info->bindAttribute(kAttrColor, &attrColor_binding);
    info->bindAttribute(kAttrDebugArea, &attrDebugArea_binding);
    info->bindAttribute(kAttrImageSet, &attrImageSet_binding);
    info->bindAttribute(kAttrImageSetRange, &attrImageSetRange_binding);
    info->bindAttribute(kAttrIsGradientAnimated, &attrIsGradientAnimated_binding);
    info->bindEvent(kEventCloseWindow, &onCloseWindow_binding);
    info->bindEvent(kEventDropFiles, &onDropFiles_binding);
    info->bindEvent(CDynamicPalette::kEventDynamicPaletteUpdated, &onDynamicPaletteUpdated_binding);
    info->bindEvent(kEventGradientTimer, &onGradientTimer_binding);
    info->bindEvent(kEventMinimizeWindow, &onMinimizeWindow_binding);
    info->bindEvent(kEventPreCloseWindow, &onPreCloseWindow_binding);
    info->bindEvent(kEventPopupClosed, &onPopupClosed_binding);
    info->bindEvent(kEventPopupCreated, &onPopupCreated_binding);
    info->bindEvent(kEventPopupResult, &onPopupResult_binding);
    info->bindEvent(kEventPopupToggle, &onPopupToggle_binding);
    info->bindEvent(kEventRequestViewAreaUpdates, &onRequestViewAreaUpdates_binding);
}

CError* CView::init() {
    QEL_TRY_IN(getFullName(), CViewBase::init());
    if (isRootView()) {
        // A repeated init of the root view replaces the cache, so the earlier one is destroyed
        // first and does not leak.
        if (ownCache) {
            ownCache->destroy();
            delete ownCache;
        }
        ownCache = new CWindowTileCache();
    }
    QEL_TRY_IN(getFullName(), findObjectChecked(windowSharedData, CString(kWindowSharedDataPath)));
    isAutoRatioX = getAttrBool(kAttrIsAutoRatioX);
    isAutoRatioY = getAttrBool(kAttrIsAutoRatioY);
    isDebugArea = false;
    // Must come before the palette is set below. The root view never takes a shared table, so the
    // palette goes into a table of its own.
    QEL_TRY_IN(getFullName(), initColorTable());
    rootCView = dynamic_cast<CView*>(rootView);
    if (!rootCView) return QEL_RAISE_IN(getFullName(), kErrViewNoRootView);
    parentCView = nullptr;
    if (!isRootView()) {
        parentCView = dynamic_cast<CView*>(parent);
        if (!parentCView) return QEL_RAISE_IN(getFullName(), kErrViewNoSectorMap);
    } else {
        CDynamicPalette* palette = nullptr;
        QEL_TRY_IN(getFullName(), findObjectChecked(palette, CString(kPalettePath)));
        colorTable->setPalette(palette);
        const CString event(CDynamicPalette::kEventDynamicPaletteUpdated);
        listenObject(palette->getFullName(), event, event);
        isWindowDraggable = getAttrBool(kAttrIsWindowDraggable);
    }
    initDrawAreas();
    // With a shared table, the base colour, the state and the slots are the owner's. Going on
    // would overwrite them for every view that uses the table.
    if (sharesColorTable) return nullptr;
    // Takes the pointer as it is now, so the root view must already have made its table. For the
    // root view this is its own table.
    colorTable->rootColors = rootCView->colorTable;
    colorTable->setBaseColor(CString(kColorNamePanel));
    colorTable->selectState(stateData ? stateData->baseLook.colorState : CString());
    const CString& slots = getAttrString(kAttrColorSlots);
    if (!slots.isEmpty()) {
        CArray<CString*> items;
        slots.split(items, kColorSlotSeparator, true, true);
        const CString empty(kColorSlotEmptyName);
        // The position in the list is the slot number. An item with the placeholder name clears
        // its slot and still counts, so the items after it keep their numbers.
        for (int32_t k = 0; k < items.size(); ++k)
            colorTable->setSlotName(k, *items.data[k] == empty ? CString() : *items.data[k]);
    }
    return nullptr;
}

CError* CView::initColorTable() {
    // Gives back the reference held from an earlier init before the pointer is set anew.
    releaseColorTable();
    const CString& sharedPath = getAttrString(kAttrSharedColor);
    if (!isRootView() && !sharedPath.isEmpty()) {
        auto* owner = dynamic_cast<CView*>(findObject(sharedPath));
        // The owner must have run its own init first, as its table is made there. On this error
        // the view is left without a table.
        if (!owner || !owner->colorTable) return QEL_RAISE_IN(getFullName(), kErrViewNoSharedColor);
        colorTable = owner->colorTable;
        // Pairs with the release in releaseColorTable, which gives back one reference whether the
        // table is shared or not. The owner may therefore go away before this view does.
        colorTable->retain();
        sharesColorTable = true;
    } else {
        colorTable = new CViewColorTable();
    }
    const CString& disabled = getAttrString(kAttrDisabledColor);
    if (!disabled.isEmpty()) {
        colorTable->disabledColorName = disabled;
        colorTable->disabledTextColorName = disabled;
    }
    return nullptr;
}

// Runs from initColorTable, detachFromParent and the destructor. Clearing the pointer makes a
// second call do nothing, so a reference is not given back twice.
void CView::releaseColorTable() {
    if (colorTable) colorTable->release();
    colorTable = nullptr;
    sharesColorTable = false;
}

CError* CView::attrColor(CAttrValue* value) {
    // A view on a shared table leaves the owner's base colour alone and is only redrawn. A value
    // that cannot be read as text sets an empty colour name.
    if (colorTable && !sharesColorTable) {
        bool ok = false;
        const CString& text = value->getString(&ok);
        colorTable->setBaseColor(ok ? text : CString());
    }
    invalidate();
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated() {
    if (colorTable) colorTable->markDirty();
    invalidate();
    return nullptr;
}

CError* CView::postInit() {
    QEL_TRY_IN(getFullName(), CObject::postInit());
    // A view made under an animated parent joins the animation, as the parent's switch would have
    // made it (unless its own document set the attribute).
    if (parentCView && parentCView->isGradientAnimated && !isGradientAnimated &&
        !findAttr(kAttrIsGradientAnimated))
        QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrIsGradientAnimated), 1, true));
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    return nullptr;
}

CError* CView::initChilds() {
    QEL_TRY_IN(getFullName(), CViewBase::initChilds());
    if (isRootView()) {
        // A window made inside the tree exists only now: views that wanted its frames listen.
        refreshRenderListeningBelow(this);
        // The root view lays out the tree before it tells the window that the content is ready, so
        // that handlers of that event find the layout done.
        QEL_TRY_IN(getFullName(), updateLayout());
        QEL_TRY_IN(getFullName(), runOnWindow(kEventContentReady));
    }
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventViewReady), false));
    return nullptr;
}

void CView::detachFromParent() {
    releaseColorTable();
    // Without a cache or an area there are no tiles to leave, and only the colour table is given
    // back before the base class detaches.
    if (CWindowTileCache* cache = tileCache(); cache && area) {
        // Leaves the tiles it was listed in (under the last clip box) and dirties them; a clip box the
        // layout computed since is dirtied too.
        cache->removeView(this, box);
        const TAreaRect& c = area->clipBox;
        cache->addViewDirtyRect({c.x, c.y, c.width, c.height}, this);
    }
    CObject::detachFromParent();
}

// Null for a root view whose init has not made the cache yet, and for a view that does not know
// its root yet, so callers have to check the result.
CWindowTileCache* CView::tileCache() const {
    if (ownCache) return ownCache;
    return rootCView && rootCView != this ? rootCView->ownCache : nullptr;
}

// The path is read from the root view, so one attribute serves the whole tree. Null without a root
// view or with an empty path.
CObject* CView::findWindow() const {
    if (!rootView) return nullptr;
    const CString& path = rootView->getAttrString(kAttrWindow);
    return path.isEmpty() ? nullptr : const_cast<CView*>(this)->findObject(path);
}

// The rectangle passed in is not used: the view's whole total box is marked, even for a small
// change.
void CView::invalidateRect(const TRectD&, CViewBasePlacement* view) {
    CWindowTileCache* cache = tileCache();
    if (!cache || !area) return;
    const TAreaRect& b = area->totalBox;
    cache->invalidateRect({b.x, b.y, b.width, b.height}, dynamic_cast<CView*>(view));
}

CError* CView::requestRelayout() {
    QEL_TRY_IN(getFullName(), updateLayout());
    // The view under the mouse laid out anew: the hover chain follows it.
    if (!windowSharedData) return nullptr;
    // Looked up after updateLayout, because the new boxes may have put another view under the
    // mouse.
    CView* under = windowSharedData->findViewAt(getWindowRenderer(), false, false);
    if (under == this) QEL_TRY_IN(getFullName(), windowSharedData->updateHover(under));
    return nullptr;
}

// The frame time kept by the window's shared data, or 0.0 while init has not found that data.
double CView::getCurrentTime() {
    return windowSharedData ? windowSharedData->getFrameTime() : 0.0;
}

// Sets the flag without which handleViewAreaUpdate does not post kEventViewAreaUpdate.
CError* CView::onRequestViewAreaUpdates() {
    requestsViewAreaUpdates = true;
    return nullptr;
}

CError* CView::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip));
    const TRectD newClip{clip.x, clip.y, clip.width, clip.height};
    const TRectD newTotal{total.x, total.y, total.width, total.height};
    updateDrawAreas(total, clip);
    // The cache needs the old clip box together with the new one, so this call and the comparison
    // below must come before box is overwritten.
    if (CWindowTileCache* cache = tileCache()) cache->updateViewArea(this, box, newClip);
    const bool changed =
        !isRelativelyEqual(box.x, newClip.x) || !isRelativelyEqual(box.y, newClip.y) ||
        !isRelativelyEqual(box.w, newClip.w) || !isRelativelyEqual(box.h, newClip.h) ||
        !isRelativelyEqual(lastTotalBox.x, newTotal.x) || !isRelativelyEqual(lastTotalBox.y, newTotal.y) ||
        !isRelativelyEqual(lastTotalBox.w, newTotal.w) || !isRelativelyEqual(lastTotalBox.h, newTotal.h);
    box = newClip;
    lastTotalBox = newTotal;
    // Runs on each update of the root view, whether or not a box changed. Only the view area event
    // below depends on the comparison.
    if (isRootView()) QEL_TRY_IN(getFullName(), runOnWindow(kEventUpdateWindowBounds));
    if (changed && requestsViewAreaUpdates)
        QEL_TRY_IN(getFullName(), postEvent(CString(kEventViewAreaUpdate), false));
    if (!isScrollable) return nullptr;
    // The ratios are set before the scroller event is posted, so that its handler reads values
    // that match the new boxes.
    if (isAutoRatioX) QEL_TRY_IN(getFullName(), applyAutoRatio(true));
    if (isAutoRatioY) QEL_TRY_IN(getFullName(), applyAutoRatio(false));
    QEL_TRY_IN(getFullName(), postUpdateScroller());
    return nullptr;
}

// Sets the scroll ratio of one axis to the visible share of the content and pulls the offset back
// into range. With 100 visible of 400, the ratio is 0.25 and the largest offset 0.75, so an offset
// of 0.9 becomes 0.75.
CError* CView::applyAutoRatio(bool isX) {
    const double compact = area->value(isX ? kSlotCompactWidth : kSlotCompactHeight);
    const double visible = isX ? area->clipBox.width : area->clipBox.height;
    // Content smaller than 1 counts as fully visible, which also avoids a division by zero. The
    // clamp covers a visible part larger than the content: 500 of 400 gives 1.0, not 1.25.
    const double ratio = compact < 1.0 ? 1.0 : std::clamp(visible / compact, 0.0, 1.0);
    const CString ratioName(isX ? kAttrRatioX : kAttrRatioY);
    const CString offsetName(isX ? kAttrOffsetX : kAttrOffsetY);
    const double offset = getAttrReal(isX ? kAttrOffsetX : kAttrOffsetY);
    QEL_TRY_IN(getFullName(), setAttributeDouble(ratioName, ratio > kAutoRatioWhole ? 1.0 : ratio, true));
    if (offset > 1.0 - ratio) QEL_TRY_IN(getFullName(), setAttributeDouble(offsetName, 1.0 - ratio, true));
    return nullptr;
}

CError* CView::postUpdateScroller() {
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventUpdateScroller), false));
    return nullptr;
}

// Having no window object, or one without a handler for the event, is not an error: the call then
// does nothing. Only a failure of the handler itself is passed on.
CError* CView::runOnWindow(const char* eventName) {
    CObject* window = findWindow();
    if (!window || !window->eventTable || !window->eventTable->findC(eventName)) return nullptr;
    QEL_TRY_IN(getFullName(), window->runEvent(CString(eventName)));
    return nullptr;
}

// Goes down through every child, including those that are not views, since a view may sit below a
// plain object. The object passed in is not refreshed itself.
void CView::refreshRenderListeningBelow(CObject* object) {
    for (CObject* child : object->children) {
        if (auto* v = dynamic_cast<CViewBaseState*>(child)) v->refreshRenderListening();
        refreshRenderListeningBelow(child);
    }
}

// --- Attributes ----------------------------------------------------------------------------------

CError* CView::attrDebugArea(CAttrValue* value) {
    bool ok = false;
    bool on = value->getBool(&ok);
    // A value that cannot be read as a boolean switches the display off. An unchanged state
    // returns before the redraw.
    if (!ok) on = false;
    if (on == isDebugArea) return nullptr;
    isDebugArea = on;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue*) {
    CImageSetObject* setObject = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(setObject, CString(kAttrImageSet), false));
    // When the lookup gives no object, the earlier image set is dropped and the view is redrawn
    // without one.
    imageSet = setObject ? setObject->getImageSet() : nullptr;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue*) {
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue* value) {
    bool ok = false;
    bool on = value->getBool(&ok);
    if (!ok) on = false;
    // Also ends the way down the tree: a view already in the wanted state does not pass the value
    // on to its children.
    if (on == isGradientAnimated) return nullptr;
    isGradientAnimated = on;
    if (on) {
        // Starting the clock here lets the gradient begin at position 0, wherever the window's
        // frame time stands.
        gradientStartTime = getCurrentTime();
        listenToRender(kRenderForGradient, true);
    }
    // Switched off, the view keeps following the frames until the next one resets the position.
    const CString name(kAttrIsGradientAnimated);
    // The views are collected first, because setting an attribute can run handlers that change the
    // list of children during the loop.
    CArray<CObject*> childViews;
    for (CObject* child : children)
        if (dynamic_cast<CView*>(child)) childViews.add(child);
    // The switch reaches direct child views even if their own document set the attribute.
    // postInit, in contrast, respects such a setting.
    for (CObject* child : childViews)
        QEL_TRY_IN(getFullName(), child->setAttributeInt(name, on ? 1 : 0, true));
    return nullptr;
}

// --- Events --------------------------------------------------------------------------------------

CError* CView::onCloseWindow() {
    QEL_TRY_IN(getFullName(), runOnWindow(kEventCloseWindow));
    return nullptr;
}

CError* CView::onMinimizeWindow() {
    QEL_TRY_IN(getFullName(), runOnWindow(kEventMinimizeWindow));
    return nullptr;
}

// A plain view accepts the event and does nothing with the files.
CError* CView::onDropFiles(CEventParams*) {
    return nullptr;
}

// The reasons are separate bits, so one tick can serve both: the gradient moves first, then the
// view's own render event runs if it has a name.
CError* CView::onRenderTick() {
    if (renderReasons & kRenderForGradient) QEL_TRY_IN(getFullName(), onGradientTimer());
    if ((renderReasons & kRenderForView) && !renderEventName.isEmpty())
        QEL_TRY_IN(getFullName(), runEvent(renderEventName));
    return nullptr;
}

CError* CView::onGradientTimer() {
    if (isGradientAnimated) {
        const double elapsed = getCurrentTime() - gradientStartTime;
        // The shift by a quarter turn puts the lowest point at the start: elapsed 0 gives
        // sin(-pi/2) = -1 and p = 0. After 0.25 s the angle is about 0.02 and p about 0.51, and at
        // about 0.49 s p reaches 1.
        const double p = std::sin(elapsed * kGradientPhasePerSecond - kPi / 2) * 0.5 + 0.5;
        if (colorTable && !isRelativelyEqual(p, colorTable->gradientPosition))
            colorTable->setGradientPosition(p);
    } else {
        // First tick after switching off: the position returns to 0 and only the gradient reason
        // is withdrawn, so a view that also listens for its own render event keeps its ticks.
        if (colorTable && colorTable->gradientPosition != 0.0) colorTable->setGradientPosition(0.0);
        listenToRender(kRenderForGradient, false);
    }
    invalidate();
    return nullptr;
}

// Two tags create the same class. The helper elements register only the attributes and events of
// CObject. The row with the empty tag closes the table, so new rows go before it.
const CCreatorEntry viewCreatorTable[] = {
    {kTagView, CView::create, CView::initClassInfo},
    {kTagMultichangeDisplayItem, CView::create, CView::initClassInfo},
    {kTagViewColorSlot, CViewColorSlot::create, CObject::initClassInfo},
    {kTagViewCommand, CViewCommand::create, CObject::initClassInfo},
    {kTagViewState, CViewState::create, CObject::initClassInfo},
    {kTagParamData, createPlainObject, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
