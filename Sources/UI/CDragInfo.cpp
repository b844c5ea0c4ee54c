/*
 * Turns pointer positions into offsets for a set of anchors. beginDrag fixes the start point and
 * registers the tracker with the view's HID state; each updateDrag takes the difference between
 * the pointer now and currentX, currentY, scales it and passes it to applyStep, which adds it up
 * under the limits. Whatever moves the pointer without meaning motion has to renew currentX,
 * currentY before the next update. endDrag undoes the registration, the pointer hold and the
 * hidden cursor, so each of these has a flag or lookup that keeps it from being done twice.
 */
#include "UI/CDragInfo.h"

#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

double pixelScaleOf(const CView* view) {
    const CWindowScale* scale = view && view->area ? view->area->windowScale : nullptr;
    return scale ? scale->pixelScale : 1.0;
}

} // namespace

// Anchor 0 has to exist even when idle, because updateDrag and limitAtCurrent read it unchecked.
CDragInfo::CDragInfo() {
    addAnchor();
}

// endDrag leaves one new anchor behind, so the anchors are destroyed after it.
CDragInfo::~CDragInfo() {
    endDrag();
    destroyAnchors();
}

void CDragInfo::addAnchor() {
    anchors.add(new CDragAnchor());
}

void CDragInfo::destroyAnchors() {
    anchors.deleteAll();
}

void CDragInfo::clearLimits() {
    for (int32_t i = 0; i < 4; ++i) {
        hasLimit[i] = false;
        limits[i] = 0.0;
    }
}

CHIDInfo* CDragInfo::hidInfo() const {
    return view ? view->getHIDInfo() : nullptr;
}

bool CDragInfo::isTabletMode() {
    CGlobalSettings* settings = globalSettings.get();
    return settings && settings->tabletMode;
}

double CDragInfo::shiftPrecision() {
    CGlobalSettings* settings = globalSettings.get();
    return settings ? settings->shiftKeyPrecision : kDragDefaultShiftPrecision;
}

void CDragInfo::setCursorVisible(bool visible) {
    if (view) view->setCursorVisible(visible ? 1 : 0);
}

void CDragInfo::moveCursorTo(double x, double y) {
    if (view) view->moveMouseCursor(x, y);
}

// With reference x 500, window x 300 and pixel scale 2, x is 400. Without HID state the result
// stays 0, 0.
void CDragInfo::getMousePos(double& x, double& y) const {
    x = y = 0.0;
    const CHIDInfo* hid = hidInfo();
    if (!hid) return;
    double actualX = 0.0, actualY = 0.0;
    view->getWindowActualPos(actualX, actualY);
    const double pixelScale = pixelScaleOf(view);
    x = (hid->refX - actualX) * pixelScale;
    y = (hid->refY - actualY) * pixelScale;
}

// Reads the pointer afresh, so it includes motion that no updateDrag has taken yet.
double CDragInfo::getDistanceFromStart() const {
    if (!view) return 0.0;
    double x = 0.0, y = 0.0;
    getMousePos(x, y);
    return std::hypot(x - startX, y - startY);
}

CError* CDragInfo::beginDrag(CView* dragged, CDragInfo* linkedDrag, bool isVertical, bool doHideCursor,
                             bool doRestoreCursor) {
    // A drag begun again keeps the cursor count even and lets the pointer go before it holds it again.
    if (cursorHidden) setCursorVisible(true);
    // Has to run while view still names the old view, since the hold is given up only if that view
    // is the intercepting one.
    releasePointer();
    // Limits and extra anchors of an earlier drag are dropped here, so callers set theirs after
    // beginDrag.
    clearLimits();
    scale = 1.0;
    view = dragged;
    linked = linkedDrag;
    vertical = isVertical;
    hideCursor = doHideCursor;
    restoreCursor = doRestoreCursor;
    axisLimitMode = false;
    cursorHidden = false;
    destroyAnchors();
    addAnchor();
    globalSettings.init(view, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    // A follower copies the leader's start point, so the leader has to begin first.
    if (linked) {
        startX = linked->startX;
        startY = linked->startY;
    } else {
        getMousePos(startX, startY);
    }
    // endDrag removes a single entry, so a drag begun again must not add a second one.
    if (CHIDInfo* hid = hidInfo(); hid && hid->listeners.indexOf(this) < 0) hid->listeners.add(this);
    currentX = startX;
    currentY = startY;
    running = true;
    holdPointer();
    return nullptr;
}

void CDragInfo::holdPointer() {
    CWindowSharedData* shared = view ? view->windowSharedData : nullptr;
    // A drag that follows another one, or begun without a button held, leaves the routing alone.
    if (linked || !shared || shared->heldButton == kHeldButtonNone || shared->getInterceptingView()) return;
    shared->setInterceptingView(view);
    holdsPointer = true;
}

void CDragInfo::releasePointer() {
    CWindowSharedData* shared = view ? view->windowSharedData : nullptr;
    // Another view may have taken over the interception since; then it is left in place.
    if (holdsPointer && shared && shared->getInterceptingView() == view) shared->setInterceptingView(nullptr);
    holdsPointer = false;
}

// The raw sums take the full step before any limit. In axis-limit mode with maximum 10 and
// position 8, a step of 5 makes raw 13 and is cut to 2; a following step of -1 makes raw 12, still
// beyond, so the anchor stays at 10.
void CDragInfo::applyStep(CDragAnchor& a) const {
    a.rawX += a.deltaX;
    a.rawY += a.deltaY;
    a.sumX += a.deltaX;
    a.sumY += a.deltaY;
    if (axisLimitMode) {
        if (hasLimit[kDragMaxX] && a.rawX > limits[kDragMaxX])
            a.deltaX = std::max(0.0, limits[kDragMaxX] - a.posX);
        if (hasLimit[kDragMaxY] && a.rawY > limits[kDragMaxY])
            a.deltaY = std::max(0.0, limits[kDragMaxY] - a.posY);
        if (hasLimit[kDragMinX] && limits[kDragMinX] > a.rawX)
            a.deltaX = std::min(0.0, limits[kDragMinX] - a.posX);
        if (hasLimit[kDragMinY] && limits[kDragMinY] > a.rawY)
            a.deltaY = std::min(0.0, limits[kDragMinY] - a.posY);
        a.posX += a.deltaX;
        a.posY += a.deltaY;
        return;
    }
    // Here only the position is clamped and the delta keeps the whole step. Overshoot is
    // forgotten: with maximum 10, 8 plus 5 becomes 10, and a step of -1 then gives 9. The maximum
    // is applied last and wins if the limits cross.
    a.posX += a.deltaX;
    a.posY += a.deltaY;
    if (hasLimit[kDragMinX] && a.posX < limits[kDragMinX]) a.posX = limits[kDragMinX];
    if (hasLimit[kDragMinY] && a.posY < limits[kDragMinY]) a.posY = limits[kDragMinY];
    if (hasLimit[kDragMaxX] && a.posX > limits[kDragMaxX]) a.posX = limits[kDragMaxX];
    if (hasLimit[kDragMaxY] && a.posY > limits[kDragMaxY]) a.posY = limits[kDragMaxY];
}

void CDragInfo::updateDrag(bool useShiftPrecision, bool useMouseScale) {
    if (!running) return;
    if (linked) {
        // Only anchor 0 follows, and the leader has to be updated first or its previous step is
        // applied again. Both arguments are ignored here.
        anchors[0]->deltaX = linked->anchors[0]->deltaX;
        anchors[0]->deltaY = linked->anchors[0]->deltaY;
        currentX = linked->currentX;
        currentY = linked->currentY;
    } else {
        double precision = useShiftPrecision ? shiftPrecision() : 1.0;
        if (useMouseScale && view) precision *= view->getMouseScale();
        double x = 0.0, y = 0.0;
        getMousePos(x, y);
        for (CDragAnchor* a : anchors) {
            a->deltaX = a->scaleX * (x - currentX) * precision;
            a->deltaY = a->scaleY * (y - currentY) * precision;
        }
        // Stored after the loop, because all anchors measure from the same previous position.
        currentX = x;
        currentY = y;
    }
    for (CDragAnchor* a : anchors) applyStep(*a);
    // Hiding waits for the first update, so a press without one leaves the cursor shown.
    if (hideCursor && !cursorHidden && !isTabletMode()) {
        setCursorVisible(false);
        cursorHidden = true;
    }
}

void CDragInfo::endDrag() {
    if (!running) return;
    // The tracker stops listening before the cursor is moved back below, so that move no longer
    // reaches it.
    if (CHIDInfo* hid = hidInfo()) {
        const int32_t at = hid->listeners.indexOf(this);
        if (at >= 0) hid->listeners.removeAt(at);
    }
    linked = nullptr;
    releasePointer();
    destroyAnchors();
    addAnchor();
    if (restoreCursor && !isTabletMode()) {
        // A drag that ended before its first update hides the cursor now, so that the jump back is
        // not seen.
        if (hideCursor && !cursorHidden) {
            setCursorVisible(false);
            cursorHidden = true;
        }
        moveCursorTo(startX, startY);
    }
    if (cursorHidden) {
        setCursorVisible(true);
        cursorHidden = false;
    }
    running = false;
}

// Without this, a jump from x 1900 to 0 would count as a step of -1900 in the next update.
void CDragInfo::handleHIDInfoUpdate(CHIDInfo*) {
    getMousePos(currentX, currentY);
}

void CDragInfo::setAxisLimits(double minimum, double maximum) {
    axisLimitMode = true;
    clearLimits();
    const int32_t lo = vertical ? kDragMinY : kDragMinX;
    const int32_t hi = vertical ? kDragMaxY : kDragMaxX;
    hasLimit[lo] = hasLimit[hi] = true;
    limits[lo] = minimum;
    limits[hi] = maximum;
}

// Position 5 becomes a maximum of 5, and -5 a minimum of -5; exactly 0 becomes a minimum. The
// other three limits are removed.
void CDragInfo::limitAtCurrent() {
    axisLimitMode = false;
    clearLimits();
    const double v = vertical ? anchors[0]->posY : anchors[0]->posX;
    const int32_t which = v > 0.0 ? (vertical ? kDragMaxY : kDragMaxX) : (vertical ? kDragMinY : kDragMinX);
    hasLimit[which] = true;
    limits[which] = v;
}

// With a from 0 to 100 and b from 20 to 50, x may run from -50 to 80; at either end the rectangles
// just touch.
void CDragInfo::setLimitsFromRects(const TRectD& a, const TRectD& b) {
    axisLimitMode = false;
    for (bool& flag : hasLimit) flag = true;
    limits[kDragMinX] = a.x - b.x - b.w;
    limits[kDragMinY] = a.y - b.y - b.h;
    limits[kDragMaxX] = a.x + a.w - b.x;
    limits[kDragMaxY] = a.y + a.h - b.y;
}

void CDragInfo::pinCursor() {
    if (!running || isTabletMode()) return;
    if (hideCursor && !cursorHidden) {
        setCursorVisible(false);
        cursorHidden = true;
    }
    moveCursorTo(startX, startY);
}

void CDragInfo::moveCursorToCentre(const TRectD& r) {
    if (!view || isTabletMode()) return;
    view->moveMouseCursorLocal(r.x + 0.5 * r.w, r.y + 0.5 * r.h);
    // Read back instead of computed, because r is in view coordinates and the start point in
    // window pixels.
    getMousePos(startX, startY);
}

void CDragInfo::wrapCursor() {
    if (!running || isTabletMode()) return;
    if (CWindowRenderer* window = view->getWindowRenderer())
        CError::printAndDelete(window->runEvent(CString(kEventWrapAroundMouseCursor)));
    // Makes the place after the jump the new base. Call this after updateDrag, since motion not
    // yet applied is swallowed here.
    getMousePos(currentX, currentY);
}

} // namespace qel
