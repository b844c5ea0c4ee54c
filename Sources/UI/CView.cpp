#include "UI/CView.h"

#include "UI/CDynamicPalette.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/RelativeEqual.h"

namespace qel {

CView::~CView() {
    releaseColorTable(); // a view destroyed without leaving the tree
    if (ownCache) {
        ownCache->destroy();
        delete ownCache;
        ownCache = nullptr;
    }
}

void CView::initClassInfo(CClassInfo* info) {
    CViewBaseCtlEvents::initClassInfo(info);
    info->bindAttribute(kAttrColor, &attrColor_binding);
    info->bindEvent(CDynamicPalette::kEventDynamicPaletteUpdated, &onDynamicPaletteUpdated_binding);
    info->bindEvent(kEventRequestViewAreaUpdates, &onRequestViewAreaUpdates_binding);
}

CError* CView::init() {
    QEL_TRY_IN(getFullName(), CViewBase::init());
    if (isRootView()) {
        if (ownCache) {
            ownCache->destroy();
            delete ownCache;
        }
        ownCache = new CWindowTileCache();
    }
    QEL_TRY_IN(getFullName(), findObjectChecked(windowSharedData, CString(kWindowSharedDataPath)));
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
    }
    initDrawAreas();
    if (sharesColorTable) return nullptr;
    colorTable->rootColors = rootCView->colorTable;
    colorTable->setBaseColor(CString(kColorNamePanel));
    colorTable->selectState(stateData ? stateData->baseLook.colorState : CString());
    const CString& slots = getAttrString(kAttrColorSlots);
    if (!slots.isEmpty()) {
        CArray<CString*> items;
        slots.split(items, kColorSlotSeparator, true, true);
        const CString empty(kColorSlotEmptyName);
        for (int32_t k = 0; k < items.size(); ++k)
            colorTable->setSlotName(k, *items.data[k] == empty ? CString() : *items.data[k]);
    }
    return nullptr;
}

CError* CView::initColorTable() {
    releaseColorTable();
    const CString& sharedPath = getAttrString(kAttrSharedColor);
    if (!isRootView() && !sharedPath.isEmpty()) {
        auto* owner = dynamic_cast<CView*>(findObject(sharedPath));
        if (!owner || !owner->colorTable) return QEL_RAISE_IN(getFullName(), kErrViewNoSharedColor);
        colorTable = owner->colorTable;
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

void CView::releaseColorTable() {
    if (!sharesColorTable) delete colorTable;
    colorTable = nullptr;
    sharesColorTable = false;
}

CError* CView::attrColor(CAttrValue* value) {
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
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    return nullptr;
}

CError* CView::initChilds() {
    QEL_TRY_IN(getFullName(), CViewBase::initChilds());
    if (isRootView()) {
        QEL_TRY_IN(getFullName(), updateLayout());
        CObject* window = findWindow();
        if (window && window->eventTable && window->eventTable->findC(kEventContentReady))
            QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventContentReady)));
    }
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventViewReady), false));
    return nullptr;
}

void CView::detachFromParent() {
    releaseColorTable();
    if (CWindowTileCache* cache = tileCache(); cache && area) cache->removeView(this, box);
    CObject::detachFromParent();
}

CWindowTileCache* CView::tileCache() const {
    if (ownCache) return ownCache;
    return rootCView && rootCView != this ? rootCView->ownCache : nullptr;
}

CObject* CView::findWindow() const {
    if (!rootView) return nullptr;
    const CString& path = rootView->getAttrString(kAttrWindow);
    return path.isEmpty() ? nullptr : const_cast<CView*>(this)->findObject(path);
}

void CView::invalidateRect(const TRectD&, CViewBasePlacement* view) {
    CWindowTileCache* cache = tileCache();
    if (!cache || !area) return;
    const TAreaRect& b = area->totalBox;
    cache->invalidateRect({b.x, b.y, b.width, b.height}, dynamic_cast<CView*>(view));
}

CError* CView::requestRelayout() {
    QEL_TRY_IN(getFullName(), updateLayout());
    return nullptr;
}

double CView::getCurrentTime() {
    return windowSharedData ? windowSharedData->getFrameTime() : 0.0;
}

CError* CView::onRequestViewAreaUpdates() {
    requestsViewAreaUpdates = true;
    return nullptr;
}

CError* CView::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip));
    const TRectD newClip{clip.x, clip.y, clip.width, clip.height};
    const TRectD newTotal{total.x, total.y, total.width, total.height};
    updateDrawAreas(total, clip);
    if (CWindowTileCache* cache = tileCache()) cache->updateViewArea(this, box, newClip);
    const bool changed =
        !isRelativelyEqual(box.x, newClip.x) || !isRelativelyEqual(box.y, newClip.y) ||
        !isRelativelyEqual(box.w, newClip.w) || !isRelativelyEqual(box.h, newClip.h) ||
        !isRelativelyEqual(lastTotalBox.x, newTotal.x) || !isRelativelyEqual(lastTotalBox.y, newTotal.y) ||
        !isRelativelyEqual(lastTotalBox.w, newTotal.w) || !isRelativelyEqual(lastTotalBox.h, newTotal.h);
    box = newClip;
    lastTotalBox = newTotal;
    if (isRootView()) {
        CObject* window = findWindow();
        if (window && window->eventTable && window->eventTable->findC(kEventUpdateWindowBounds))
            QEL_TRY_IN(getFullName(), window->runEvent(CString(kEventUpdateWindowBounds)));
    }
    if (changed && requestsViewAreaUpdates)
        QEL_TRY_IN(getFullName(), postEvent(CString(kEventViewAreaUpdate), false));
    return nullptr;
}

const CCreatorEntry viewCreatorTable[] = {
    {kTagView, CView::create, CView::initClassInfo},
    {kTagViewColorSlot, CViewColorSlot::create, CObject::initClassInfo},
    {kTagViewCommand, CViewCommand::create, CObject::initClassInfo},
    {kTagViewState, CViewState::create, CObject::initClassInfo},
    {kTagParamData, createPlainObject, CObject::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
