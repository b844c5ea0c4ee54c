#include "UI/CView.h"

#include "UI/CWindowTileCache.h"

namespace qel {

CView::~CView() {
    if (ownCache) {
        ownCache->destroy();
        delete ownCache;
    }
}

void CView::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrIsDecorative, &attrIsDecorative_binding);
    info->bindAttribute(kAttrIsClickThrough, &attrIsClickThrough_binding);
    info->bindAttribute(kAttrIsDynamic, &attrIsDynamic_binding);
    info->bindAttribute(kAttrIsDisabled, &attrIsDisabled_binding);
    info->bindAttribute(kAttrHint, &attrHint_binding);
    info->bindAttribute(kAttrZIndex, &attrZIndex_binding);
}

CError* CView::init() {
    QEL_TRY(CObject::init());
    if (!parentView && !ownCache) ownCache = new CWindowTileCache();
    return nullptr;
}

void CView::addChildView(CView* child) {
    childViews.add(child);
    child->parentView = this;
}

bool CView::isShownEffective() const {
    for (const CView* v = this; v; v = v->parentView)
        if (!v->shown) return false;
    return true;
}

double CView::effectiveOpacity() const {
    double result = 1.0;
    for (const CView* v = this; v; v = v->parentView) result *= v->opacity;
    return result;
}

CWindowTileCache* CView::tileCache() const {
    const CView* v = this;
    while (v->parentView) v = v->parentView;
    return v->ownCache;
}

CError* CView::attrIsDecorative(CAttrValue* value) {
    decorative = value && value->getBool();
    return nullptr;
}
CError* CView::attrIsClickThrough(CAttrValue* value) {
    clickThrough = value && value->getBool();
    return nullptr;
}
CError* CView::attrIsDynamic(CAttrValue* value) {
    dynamic = value && value->getBool();
    return nullptr;
}
CError* CView::attrIsDisabled(CAttrValue* value) {
    disabled = value && value->getBool();
    return nullptr;
}
CError* CView::setDisabled(bool value) {
    disabled = value;
    return nullptr;
}
CError* CView::attrHint(CAttrValue* value) {
    hint = value ? value->getString() : CString();
    return nullptr;
}
CError* CView::attrZIndex(CAttrValue* value) {
    zIndex = value ? value->getInt() : 0;
    return nullptr;
}

} // namespace qel
