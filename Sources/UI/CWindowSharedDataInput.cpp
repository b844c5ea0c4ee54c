// The window shared data's routing state: the pressed and intercepting views, the last press window and
// the popup's window view and owner, all resolved from full names at each use.
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

void CWindowSharedData::setPressedView(CView* view) {
    pressedViewPath = view ? view->getFullName() : CString();
}

void CWindowSharedData::setInterceptingView(CView* view) {
    interceptingViewPath = view ? view->getFullName() : CString();
}

void CWindowSharedData::setLastPressWindow(CWindowRenderer* renderer) {
    lastPressWindowPath = renderer ? renderer->getFullName() : CString();
}

CView* CWindowSharedData::getPressedView() {
    return CView::findAt(this, pressedViewPath);
}

CView* CWindowSharedData::getInterceptingView() {
    return CView::findAt(this, interceptingViewPath);
}

CWindowRenderer* CWindowSharedData::getLastPressWindow() {
    return findWindowRenderer(lastPressWindowPath);
}

CView* CWindowSharedData::getPopupWindowView() {
    CWindowRenderer* popup = getPopupWindowRenderer();
    return popup ? popup->rootView : nullptr;
}

CObject* CWindowSharedData::getPopupOwner() {
    const CString& path = getPopupOpenerPath();
    return path.isEmpty() ? nullptr : findObject(path);
}

} // namespace qel
