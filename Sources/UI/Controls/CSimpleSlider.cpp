/*
 * Shows one normalised parameter value as a thumb on a three-part track, horizontal or vertical,
 * and lets the mouse change it. The value comes in through onUIParamChange and is kept in
 * position; handleViewAreaUpdate works out what depends on the view's size, prepareDraw places the
 * thumb from position and fills the layer lists, and draw paints them. The mouse handlers test
 * against the thumb's last computed centre and pass presses, moves and wheel steps to the
 * controller found in initChilds. Release and cancel both end in finishGesture.
 */
#include "UI/Controls/CSimpleSlider.h"

#include "Core/Numeric.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/EventParams.h"
#include "UI/RelativeEqual.h"
#include "UI/UIParamElement.h"

#include <cmath>

namespace qel {

namespace {

// Halves go away from zero: 10.5 gives 11 and -10.5 gives -11.
int32_t roundPixel(double v) {
    return int32_t(roundHalfAway(v));
}

} // namespace

CSimpleSlider::~CSimpleSlider() {
    multiChangeDisplay.unlink();
    globalSettings.unlink();
}

void CSimpleSlider::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrUiStyleShadowHidden, &attrUiStyleShadowHidden_binding);
}

CError* CSimpleSlider::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    globalSettings.init(this, CString(kGlobalSettingsPath), CString(), nullptr, CString());
    globalSettings.required = true;
    vertical = getAttrBool(kAttrIsVertical);
    hovered = false;
    shadowHidden = false;
    position = 0.0;
    // The areas are created once and only their numbers are kept; handleViewAreaUpdate gives them
    // new rectangles whenever the layout changes.
    for (uint32_t& a : trackAreas) a = uint32_t(addDrawArea());
    return nullptr;
}

CError* CSimpleSlider::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    QEL_TRY_IN(getFullName(), findObjectChecked(controller, CString(kPathController)));
    multiChangeDisplay.init(this, CString(), CString(), nullptr, CString(kAttrMultichangeDisplay));
    return nullptr;
}

void CSimpleSlider::onUIParamActive(CUIParam*) {
    // Returns to what the attribute says instead of simply enabling, so a slider disabled by its
    // own attribute stays so when its parameter becomes active. The callback returns nothing, so
    // an error is printed and deleted here.
    CError::printAndDelete(setDisabled(getAttrBool(kAttrIsDisabled)));
}

void CSimpleSlider::onUIParamInactive(CUIParam*) {
    CError::printAndDelete(setDisabled(true));
}

CError* CSimpleSlider::onUIParamChange(CUIParam* param, int32_t, int32_t) {
    if (!param) return nullptr;
    const double p = elementNormValue(*param, 0);
    // A value that is equal within the relative tolerance causes no redraw, and position then
    // keeps its earlier number.
    if (!isRelativelyEqual(p, position)) {
        position = p;
        invalidate();
    }
    return nullptr;
}

CError* CSimpleSlider::attrUiStyleShadowHidden(CAttrValue* value) {
    shadowHidden = value && value->getBool();
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onViewAreaAttach() {
    double w = 0.0, h = 0.0;
    getImageItemSize(kThumb, true, true, &w, &h);
    const double s = totalScale();
    // The image size is divided by the total scale, so the attribute holds an unscaled length: 30
    // pixels at scale 1.5 give 20. A scale of zero or less gives 0 instead of a division.
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactWidth), s > 0.0 ? w / s : 0.0, true));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactHeight), s > 0.0 ? h / s : 0.0, true));
    return nullptr;
}

// --- Geometry and drawing --------------------------------------------------------------------------

CError* CSimpleSlider::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    const double w = total.width, h = total.height;
    getImageItemSize(kThumb, true, true, &thumbWidth, &thumbHeight);
    // The distance the thumb's centre can cover: a view 200 wide with a thumb 20 wide leaves 180.
    travel = vertical ? h - thumbHeight : w - thumbWidth;
    getAlignedImageCoords(kThumb, true, -1, -1, 1, &originX, &originY);
    thumbX = originX;
    thumbY = originY;
    // Only the centre across the track is settled here. The one along it depends on position and
    // is left to prepareDraw, so the anchors copied below still start at the origin on that axis.
    if (vertical)
        thumbX += roundPixel(w * 0.5);
    else
        thumbY += roundPixel(h * 0.5);
    double w2 = 0.0, h2 = 0.0, w4 = 0.0, h4 = 0.0;
    getImageItemSize(kTrackStart, true, true, &w2, &h2);
    getImageItemSize(kTrackEnd, true, true, &w4, &h4);
    for (int32_t i = 0; i < 3; ++i) {
        anchorX[i] = thumbX;
        anchorY[i] = thumbY;
    }
    // The ends keep their images' lengths and the middle takes the rest. With w 200, w2 8 and w4
    // 12 the areas run from 0 to 8, 8 to 188 and 188 to 200, and the end anchors lie 4 and 194
    // past the origin. Anchor 1 is left at the start on purpose, as draw expects.
    if (vertical) {
        setDrawArea(int32_t(trackAreas[0]), TRectD{0, 0, w, h2});
        setDrawArea(int32_t(trackAreas[1]), TRectD{0, h2, w, h - h2 - h4});
        setDrawArea(int32_t(trackAreas[2]), TRectD{0, h - h4, w, h4});
        anchorY[0] += roundPixel(h2 * 0.5);
        anchorY[2] += roundPixel(h - h4 * 0.5);
    } else {
        setDrawArea(int32_t(trackAreas[0]), TRectD{0, 0, w2, h});
        setDrawArea(int32_t(trackAreas[1]), TRectD{w2, 0, w - w2 - w4, h});
        setDrawArea(int32_t(trackAreas[2]), TRectD{w - w4, 0, w4, h});
        anchorX[0] += roundPixel(w2 * 0.5);
        anchorX[2] += roundPixel(w - w4 * 0.5);
    }
    return nullptr;
}

// Needs the origin, thumb size and travel from handleViewAreaUpdate. With a thumb of 20 and a
// travel of 180, position 0 puts the centre 10 past the origin, 0.5 puts it at 100 and 1 at 190,
// so the thumb stays within the track. finishGesture also calls this, outside drawing, to get the
// new centre.
bool CSimpleSlider::prepareDraw() {
    if (vertical)
        thumbY = originY + roundPixel(thumbHeight * 0.5 + position * travel);
    else
        thumbX = originX + roundPixel(thumbWidth * 0.5 + position * travel);
    CDynamicPalette* palette = nullptr;
    if (colorTable) {
        colorTable->resolve();
        palette = colorTable->palette;
    }
    auto colour = [palette](const char* name) {
        return palette ? palette->getColor(CString(name), 0.0) : nullptr;
    };
    const CColor* pit = colour(kColorBarPit);
    for (int32_t i = 0; i < 3; ++i) addImageLayer(trackLayers[i], kTrackStart + i, true, false, pit, 1.0);
    if (shadowHidden)
        shadowLayers.clear();
    else
        addImageLayer(shadowLayers, kThumbShadow, true, false, colour(kColorShadow), 1.0);
    const CColor* bar = colour(hovered ? kColorBarHover : kColorBar);
    addImageLayer(thumbLayers, kThumb, true, false, bar, 1.0);
    // Both thumb images are prepared each time, because draw picks one by the drag state at the
    // moment it paints.
    addImageLayer(pressedLayers, kThumbPressed, true, false, bar, 1.0);
    return true;
}

// The art's items carry their own origins: the thumb's and the track ends' images are drawn at their
// centres' anchors.
void CSimpleSlider::draw(CWindowTile& tile) {
    // The anchors are the images' centres: each image is drawn from its centre less half its size. The
    // middle of the track is the exception along the axis, where its anchor is the view's start.
    const auto centred = [&](const CViewLayerList& list, int32_t x, int32_t y, int32_t area,
                             bool alongFromStart) {
        const int32_t dx = vertical || !alongFromStart ? list.width / 2 : 0;
        const int32_t dy = !vertical || !alongFromStart ? list.height / 2 : 0;
        drawLayers(tile, list, x - dx, y - dy, area, false, false);
    };
    for (int32_t i = 0; i < 3; ++i)
        centred(trackLayers[i], anchorX[i], anchorY[i], int32_t(trackAreas[i]), i == 1);
    const bool dragging = isDragging();
    // Painted before the thumb so that it lies beneath it, and left out during a drag.
    if (!shadowHidden && !dragging) centred(shadowLayers, thumbX, thumbY, 1, false);
    centred(dragging ? pressedLayers : thumbLayers, thumbX, thumbY, 1, false);
}

// --- Input -----------------------------------------------------------------------------------------

bool CSimpleSlider::isDragging() const {
    return controller && controller->drag.running;
}

// Takes view coordinates, whereas thumbX and thumbY include the view's place in the window, so the
// box origin is taken off first. The hit box reaches kHitShare of the thumb's size to either side
// of its centre, edges included.
bool CSimpleSlider::hitsThumb(double x, double y) const {
    const double bx = area ? area->totalBox.x : 0.0, by = area ? area->totalBox.y : 0.0;
    const double cx = thumbX - bx, cy = thumbY - by;
    return cx - kHitShare * thumbWidth <= x && x <= cx + kHitShare * thumbWidth &&
           cy - kHitShare * thumbHeight <= y && y <= cy + kHitShare * thumbHeight;
}

CError* CSimpleSlider::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMousePress(params));
    if (!controller) return nullptr;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    bool multi = eventBool(params, kParamIsAlt);
    // The targets are looked up before uiParam is read, so the test below sees the current
    // parameter. Alt asks for a multiple change, which is dropped when the active parameter's
    // bridge has a single group.
    controller->findTargets();
    CUIParam* param = controller->uiParam;
    if (multi && param && param->getBridge() && param->updateActive() && param->getBridge()->isSingleGroup())
        multi = false;
    // A press on the bare track stops here: the thumb does not jump to the pointer.
    if (!hitsThumb(x, y)) return nullptr;
    // A double-click on the thumb resets the value and returns before beginGesture, so it starts
    // no drag.
    if (eventBool(params, kParamIsDoubleClick)) {
        controller->resetToDefault(0, 1);
        return nullptr;
    }
    const double bx = area ? area->totalBox.x : 0.0, by = area ? area->totalBox.y : 0.0;
    // Remembers where on the thumb the press landed, for finishGesture to put the cursor back on
    // the same spot.
    pressOffsetX = x - (thumbX - bx);
    pressOffsetY = y - (thumbY - by);
    controller->beginGesture(kGestureRelative, 0, 1, nullptr, false, false);
    CGlobalSettings* settings = globalSettings.resolve();
    const CWindowScale* scale = area ? area->windowScale : nullptr;
    controller->drag.scale =
        kDragFactor * (settings ? settings->dragPrecision : 0.0) * (scale ? scale->pixelScaleInv : 1.0);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        QEL_TRY_IN(getFullName(), display->setShown(multi));
        QEL_TRY_IN(getFullName(), display->updateItems());
    }
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseMove(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseMove(params));
    const bool over = hitsThumb(eventReal(params, kParamX), eventReal(params, kParamY));
    if (over != hovered) {
        hovered = over;
        invalidate();
    }
    if (!controller) return nullptr;
    // Called on moves without a drag too, as nothing here tests isDragging first.
    controller->applyDrag(eventBool(params, kParamIsShift), false, true);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve())
        QEL_TRY_IN(getFullName(), display->updateItems());
    return nullptr;
}

CError* CSimpleSlider::finishGesture() {
    // A release after a press that missed the thumb, or after a double-click, has no gesture to
    // end and must not move the cursor.
    if (!isDragging()) return nullptr;
    controller->endGesture();
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve())
        QEL_TRY_IN(getFullName(), display->setShown(false));
    // The thumb's centre follows the value the gesture left.
    prepareDraw();
    const double bx = area ? area->totalBox.x : 0.0, by = area ? area->totalBox.y : 0.0;
    // If the press was 5 right of the centre and the centre is now at 160, the cursor goes to 165.
    // The hover state is then computed for that point, without waiting for a mouse move.
    const double x = thumbX - bx + pressOffsetX, y = thumbY - by + pressOffsetY;
    moveMouseCursorLocal(x, y);
    hovered = hitsThumb(x, y);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseRelease(params));
    QEL_TRY_IN(getFullName(), finishGesture());
    return nullptr;
}

CError* CSimpleSlider::onMouseCancel() {
    QEL_TRY_IN(getFullName(), CView::onMouseCancel());
    QEL_TRY_IN(getFullName(), finishGesture());
    return nullptr;
}

CError* CSimpleSlider::onMouseExit() {
    QEL_TRY_IN(getFullName(), CView::onMouseExit());
    // The pointer has left the view, so the hover colour is cleared here without a hit test.
    if (hovered) {
        hovered = false;
        invalidate();
    }
    return nullptr;
}

CError* CSimpleSlider::onMouseWheel(CEventParams* params) {
    QEL_TRY_IN(getFullName(), CView::onMouseWheel(params));
    // There is no hit test, so the wheel works over the whole view and not just on the thumb.
    if (controller)
        controller->applyWheel(0, 1, eventBool(params, kParamIsShift), eventReal(params, kParamDelta));
    return nullptr;
}

} // namespace qel
