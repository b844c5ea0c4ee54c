// qel::CView's window operations and the view dump (declared in the last block of CView.h).
#include "Core/CConsole.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// The window when it exists and is open, else null.
CWindowRenderer* openWindow(const CView* view) {
    CWindowRenderer* window = view->getWindowRenderer();
    return window && window->isOpen ? window : nullptr;
}

// One console line in the 8-bit form.
void writeLine(const CString& text) {
    CString narrow;
    narrow.copyNarrow(text);
    writeConsole(narrow.cStr());
}

CString angle(const char* open, const CString& tag, const char* close) {
    return CString(open) + tag + CString(close);
}

} // namespace

// Null when there is no window or when what findWindow returns is not a renderer, so callers test
// the result.
CWindowRenderer* CView::getWindowRenderer() const {
    return dynamic_cast<CWindowRenderer*>(findWindow());
}

CHIDInfo* CView::getHIDInfo() const {
    return windowSharedData ? windowSharedData->getHIDInfo() : nullptr;
}

bool CView::isMouseInWindow() const {
    CWindowRenderer* window = getWindowRenderer();
    return window && window->isMouseInside;
}

// Turns the pointer's screen position into window pixels, or into pixels from the view's box with
// viewRelative. Without an open window, its scale or the input device, both outputs are -1 and the
// result is false. Without an area, the outputs stay window pixels and the result is false.
bool CView::getMousePos(double& x, double& y, bool useClipBox, bool viewRelative) {
    CWindowRenderer* window = openWindow(this);
    CWindowScale* scale = window ? window->getWindowScale() : nullptr;
    CHIDInfo* hid = getHIDInfo();
    if (!window || !scale || !hid) {
        x = -1.0;
        y = -1.0;
        return false;
    }
    // The window may have moved, so its position is refreshed before the subtraction. With hid->x
    // 500, actualX 400 and pixelScale 2, x is 200; a box starting at 150 makes that 50.
    CError::printAndDelete(window->updateActualPosition(true));
    x = scale->pixelScale * (hid->x - window->actualX);
    y = scale->pixelScale * (hid->y - window->actualY);
    if (!viewRelative) return window->isMouseInside;
    if (!area) return false;
    const TAreaRect& b = useClipBox ? area->clipBox : area->totalBox;
    x -= b.x;
    y -= b.y;
    // Both ends are widened by the tolerance and exclusive, so a pointer exactly on the right or
    // bottom edge still counts as inside.
    return x > -kMouseInsideTolerance && y > -kMouseInsideTolerance && x < b.width + kMouseInsideTolerance &&
           y < b.height + kMouseInsideTolerance;
}

double CView::getMouseScale() const {
    CWindowRenderer* window = openWindow(this);
    return window ? window->getMouseScale() : 1.0;
}

// The outputs are set to 0 first, so a caller without an open window reads 0, 0.
void CView::getWindowActualPos(double& x, double& y) {
    x = 0.0;
    y = 0.0;
    CWindowRenderer* window = openWindow(this);
    if (!window) return;
    CError::printAndDelete(window->updateActualPosition(true));
    x = window->actualX;
    y = window->actualY;
}

CView* CView::getTopRootView() const {
    CWindowRenderer* window = getWindowRenderer();
    return window ? window->getTopWindowRenderer()->rootView : nullptr;
}

// The reverse of getMousePos: window pixels become screen units. x 200 at pixelScaleInv 0.5 with
// an actual-x of 400 gives 500. The window need not be open here, just present with a scale.
void CView::moveMouseCursor(double x, double y) {
    CWindowRenderer* window = getWindowRenderer();
    CWindowScale* scale = window ? window->getWindowScale() : nullptr;
    if (!window || !scale) return;
    // Must come before the two reads below, so that they see the position after the origin update.
    CError::printAndDelete(window->runEvent(CString(kEventUpdateWindowOrigin)));
    const double ax = window->getAttrReal(kAttrActualX);
    const double ay = window->getAttrReal(kAttrActualY);
    moveMouseCursorScreen(x * scale->pixelScaleInv + ax, y * scale->pixelScaleInv + ay);
}

// Adds the origin of the total box, not of the clip box, so a view that is partly clipped still
// measures from its full rectangle.
void CView::moveMouseCursorLocal(double x, double y) {
    if (!area) return;
    moveMouseCursor(x + area->totalBox.x, y + area->totalBox.y);
}

void CView::moveMouseCursorScreen(double x, double y) {
    CWindowRenderer* window = getWindowRenderer();
    if (!window) return;
    CEventParams params;
    params.findOrInsertC(kParamX)->value.setReal(x);
    params.findOrInsertC(kParamY)->value.setReal(y);
    CError::printAndDelete(window->runEvent(CString(kEventMoveMouseCursor), &params));
}

void CView::setCursorVisible(uint32_t visible) {
    if (windowSharedData) windowSharedData->setCursorVisible(visible);
}

// An empty name ends the listening, so one call serves to start, rename and stop.
void CView::listenWindowRender(const CString& eventName) {
    renderEventName = eventName;
    listenToRender(kRenderForView, !eventName.isEmpty());
}

// A view without a scroll bar at that path ignores the wheel and reports no error.
CError* CView::forwardMouseWheel(CEventParams* params) {
    CObject* bar = findObject(CString(kScrollerBarPath));
    if (!bar) return nullptr;
    QEL_TRY_IN(getFullName(), bar->runEvent(CString(kEventMouseWheel), params));
    return nullptr;
}

// Prints a tree in which the parent writes each child's opening and closing tag; a call with depth
// above 0 writes just the content. A null object means this view. The extra lines belong to the
// top call and are not handed down.
CError* CView::dump(CObject* object, uint32_t depth, const CArray<CString*>* lines) {
    CObject* target = object ? object : this;
    if (depth == 0) writeLine(angle("<", target->tag, "> // ") + target->getFullName());
    CString indent;
    // Four blanks per level, starting at four, so content at depth 1 is indented by eight.
    for (uint32_t k = 0; k < 4 * (depth + 1); ++k) indent += " ";
    if (lines)
        for (int32_t k = 0; k < lines->size(); ++k) writeLine(indent + *lines->data[k]);
    if (auto* view = dynamic_cast<CView*>(target); view && view->area) view->area->dump(indent);
    for (auto& node : target->attrs)
        writeLine(indent + node.key + CString("=\"") + node.value.getString() + CString("\""));
    for (int32_t k = 0; k < target->children.size(); ++k) {
        CObject* child = target->children.data[k];
        writeLine(indent + angle("<", child->tag, ">    "));
        // A child view dumps itself, so errors below it carry its own name; another object is
        // dumped through this view.
        if (auto* childView = dynamic_cast<CView*>(child))
            QEL_TRY_IN(getFullName(), childView->dump(nullptr, depth + 1, nullptr));
        else
            QEL_TRY_IN(getFullName(), dump(child, depth + 1, nullptr));
        writeLine(indent + angle("</", child->tag, ">    "));
    }
    if (depth == 0) writeLine(angle("</", target->tag, ">"));
    return nullptr;
}

} // namespace qel
