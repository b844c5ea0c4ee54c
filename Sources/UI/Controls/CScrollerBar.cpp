/*
 * Scrolls and zooms another view along one axis through a draggable thumb. The position is held
 * twice: offset and ratio are the visible range as shares of the content, thumbStart and thumbSize
 * describe the drawn thumb, which can be larger than that range. Drags, the wheel, timed steps and
 * events ask setOffset or setRatio for a new range; these clamp it, write it on to the view and
 * the bound parameters when asked, and redraw. Changes made elsewhere come in through
 * syncFromView, which reads the view without writing to it. A new ratio must be stored before the
 * offset that goes with it, since setOffset clamps to 1 - ratio.
 */
#include "UI/Controls/CScrollerBar.h"

#include "Core/CClassInfo.h"
#include "Platform/Clock.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/EventParams.h"
#include "UI/RelativeEqual.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// A repeat rate high enough that an arrow steps on every tick.
constexpr double kArrowRate = 9999.0;
// The grip zones cover this share of the grip items.
constexpr double kGripZoneShare = 0.6;
// The resizeable bar's wheel zoom per unit, and the share of the visible window one wheel unit
// scrolls.
constexpr double kWheelZoom = 0.1;
constexpr double kWheelScroll = 0.5;
// Above this the offset counts as beyond the end after a centred ratio change.
constexpr double kCentredSlack = 0.01;
// The real-range strip: across the bar from 40% for 20% of its thickness.
constexpr double kStripStart = 0.4, kStripThickness = 0.2;

// A value on the 1/128 pixel grid, then on whole pixels (halves away from zero).
double snap(double x) {
    // The two roundings differ from a single one just below a half: 2.498 becomes 320/128 = 2.5 on
    // the grid and then 3, where rounding once would give 2.
    return std::round(std::round(128.0 * x) / 128.0);
}

} // namespace

CScrollerBar::~CScrollerBar() = default;

CObject* CScrollerBar::create() {
    return createZeroFilled<CScrollerBar>();
}

void CScrollerBar::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindAttribute(kAttrScrollStepSize, &attrScrollStepSize_binding);
    info->bindEvent(kEventChangeRatioBy, &onChangeRatioBy_binding);
    info->bindEvent(kEventScrollStart, &onScrollStart_binding);
    info->bindEvent(kEventScrollStop, &onScrollStop_binding);
    info->bindEvent(kEventScrollTimer, &onScrollTimer_binding);
    info->bindEvent(kEventScrolledViewChanged, &onScrolledViewChanged_binding);
    info->bindEvent(kEventSwitchSnapshot, &onSwitchSnapshot_binding);
    info->bindEvent(kEventUpdateScroller, &onUpdateScroller_binding);
}

double CScrollerBar::now() {
    // Time base of the timed steps: nextStepTime is set and compared with this clock. initTime
    // comes from getCurrentTime() instead, so the two must not be mixed.
    return plat::uiClock().nowSeconds();
}

CError* CScrollerBar::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    // A bar without parameters stays enabled.
    disableWhenAbsent = false;
    // The slots are registered once; a further init() finds them set and keeps them.
    if (offsetParamSlot < 0) {
        offsetParamSlot = registerUIParam(CString(kPathParamOffset), true);
        ratioParamSlot = registerUIParam(CString(kPathParamRatio), true);
    }
    isResizeable = getAttrBool(kAttrIsResizeable);
    isShowRealRange = getAttrBool(kAttrIsShowRealRange);
    isSnapshotsEnabled = getAttrBool(kAttrIsSnapshotsEnabled);
    isVertical = getAttrBool(kAttrIsVertical);
    scrollFastFps = getAttrReal(kAttrScrollFastFps);
    scrollFrameSize = getAttrReal(kAttrScrollFrameSize);
    scrollHoldTime = getAttrReal(kAttrScrollHoldTime);
    scrollScreensPerSecond = getAttrReal(kAttrScrollScreensPerSecond);
    scrollStepSize = getAttrReal(kAttrScrollStepSize);
    // setRatio measures from here whether the parent's shown state is still to be switched with
    // the immediate flag.
    initTime = getCurrentTime();
    for (int32_t k = 0; k < kItems; ++k) itemAreas[k] = addDrawArea();
    if (isShowRealRange) realRangeArea = addDrawArea();
    if (colorTable) {
        colorTable->setSlotName(0, CString());
        colorTable->setSlotName(1, CString(kSlotEdge));
    }
    CView* parent = parentCView;
    // setRatio leaves the shown state of a resizeable bar's parent alone, so it is set here,
    // whatever the ratio.
    if (isResizeable && parent) QEL_TRY_IN(getFullName(), parent->setState(CString(kStateShown), true));
    if (parent) {
        scrolledView.init(parent, CString(), CString(kEventScrolledViewChanged), this,
                          CString(kAttrScrolledView));
        // The scrolled view is named by the parent's attribute, so its path is resolved from the
        // parent and not from the bar.
        const CString& name = parent->getAttrString(kAttrScrolledView);
        if (name.length() > 0)
            listenObject(parent->getAbsolutePath(name), CString(kEventUpdateScroller),
                         CString(kEventUpdateScroller));
    }
    return nullptr;
}

CError* CScrollerBar::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    scrollTimer.init(this, CString(), CString(), nullptr, CString(kAttrScrollTimer));
    scrollTimer.required = true;
    const CString& timerName = getAttrString(kAttrScrollTimer);
    // Without a timer name nothing calls onScrollTimer through this listener, so a held scroll
    // would make its first step and no repeats.
    if (timerName.length() > 0)
        listenObject(getAbsolutePath(timerName), CString(kEventUpdateTick), CString(kEventScrollTimer));
    return nullptr;
}

CError* CScrollerBar::attrScrollStepSize(CAttrValue* value) {
    // A missing or non-numeric value gives a step of 0, which startScroll refuses, so timed
    // scrolling is then off.
    bool ok = false;
    const double step = value ? value->getReal(&ok) : 0.0;
    scrollStepSize = ok ? step : 0.0;
    return nullptr;
}

double CScrollerBar::barLength() const {
    // Without an area the length is 0. Callers that divide by the length compare it with
    // kMinLength first.
    if (!area) return 0.0;
    return isVertical ? area->totalBox.height : area->totalBox.width;
}

// The smallest thumb as a share of the bar. A minimum of 20 pixels gives 0.1 on a bar of 200
// pixels, and a bar of 15 pixels is filled completely (1.0). The length must not be 0.
double CScrollerBar::minThumb(double length) const {
    return std::min(length, kMinThumbUnits * totalScale()) / length;
}

void CScrollerBar::viewPosition(const CView* view, bool vertical, double& viewOffset, double& viewRatio) {
    // A view that is absent, has no area or does not scroll counts as fully visible: offset 0,
    // ratio 1.
    viewOffset = 0.0;
    viewRatio = 1.0;
    if (!view || !view->area || !view->area->isScrollable) return;
    viewOffset = view->area->value(vertical ? kSlotOffsetY : kSlotOffsetX);
    viewRatio = view->area->value(vertical ? kSlotRatioY : kSlotRatioX);
}

double CScrollerBar::visibleFraction(const CView* view) const {
    if (!view || !view->area) return 0.0;
    const double clip = isVertical ? view->area->clipBox.height : view->area->clipBox.width;
    const double total = isVertical ? view->area->totalBox.height : view->area->totalBox.width;
    // A view of no length shows nothing to scroll by.
    return total > 0.0 && std::isfinite(total) ? clip / total : 0.0;
}

// Writes one value to the scrolled view's attribute for the bar's axis. The bar's own offset and
// ratio are not touched here; without a view the call does nothing and reports no error.
CError* CScrollerBar::setViewValue(bool isRatio, double value) {
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    const char* name =
        isRatio ? (isVertical ? kAttrRatioY : kAttrRatioX) : (isVertical ? kAttrOffsetY : kAttrOffsetX);
    QEL_TRY_IN(getFullName(), view->setAttributeDouble(CString(name), value, true));
    return nullptr;
}

CError* CScrollerBar::redrawBoth() {
    updateGeometry();
    invalidate();
    if (CView* view = scrolledView.resolve()) view->invalidate();
    return nullptr;
}

// Moves the visible range to newOffset, clamped to 0..1 - ratio. An offset that ends up relatively
// equal to the present one returns early, with no write and no redraw. followThumb is false when
// the caller places the thumb itself, as setRatio does; updateView is false when the value came
// from the view.
CError* CScrollerBar::setOffset(bool updateView, bool followThumb, double newOffset) {
    if (!scrolledView.resolve()) return nullptr;
    const double x = newOffset < 0.0 ? 0.0 : std::min(1.0 - ratio, newOffset);
    if (isRelativelyEqual(x, offset)) return nullptr;
    const double d = x - offset;
    offset = x;
    if (followThumb) {
        thumbStart += d;
        // A thumb larger than the range moves by half the distance, but the range may not leave
        // it. With ratio 0.02, offset 0.54 and a thumb of 0.1 at 0.5, a move of 0.1 gives offset
        // 0.64 and thumb 0.55; the range ends at 0.66, past the thumb's end at 0.65, so the thumb
        // goes on to 0.56.
        if (thumbSize > ratio) {
            thumbStart -= 0.5 * d;
            if (d < 0.0 && thumbStart > offset)
                thumbStart = offset;
            else if (d > 0.0 && offset + ratio > thumbStart + thumbSize)
                thumbStart = offset + ratio - thumbSize;
        }
        // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
        thumbStart = std::clamp(std::max(thumbStart, 0.0), 0.0, std::max(0.0, 1.0 - thumbSize));
    }
    if (updateView) {
        QEL_TRY_IN(getFullName(), setViewValue(false, offset));
        writeParam(false, false, offset);
    }
    return redrawBoth();
}

// Changes the visible share, limited to the view's minimum ratio and 1. The mode chooses what
// stays in place: 1 the end of the range, 0 its centre, -1 its start. Each mode also places the
// thumb, which is never made smaller than minThumb(). Nothing happens without a view or on a bar
// shorter than kMinLength.
CError* CScrollerBar::setRatio(int32_t mode, bool updateView, double newRatio) {
    CView* view = scrolledView.resolve();
    const double length = barLength();
    if (!view || !(length >= kMinLength)) return nullptr;
    const double minimum = view->area ? (isVertical ? view->area->minRatioY : view->area->minRatioX) : 0.0;
    const double r = newRatio < minimum ? minimum : (newRatio > 1.0 ? 1.0 : newRatio);
    if (isRelativelyEqual(r, ratio)) return nullptr;
    const double mt = minThumb(length);
    const double d = r - ratio;
    const double oldRatio = ratio, oldOffset = offset, s = thumbStart, z = thumbSize;
    if (mode == 1) {
        // The start can move back only as far as 0, and the ratio grows by that much at most. From
        // offset 0.2 and ratio 0.3, a request for 0.6 has d = 0.3, so e becomes 0.2: offset 0,
        // ratio 0.5, and the end stays at 0.5.
        const double e = oldOffset - d < 0.0 ? oldOffset : d;
        const double o = oldOffset - e;
        ratio = oldRatio + e;
        if (ratio > mt) {
            thumbStart = o < 0.0 ? 0.0 : std::min(o, 1.0 - ratio);
            thumbSize = ratio;
        } else {
            // A thumb at its minimum size normally keeps its old end: start 0.5 and size 0.2 with
            // a minimum of 0.1 give start 0.6. It jumps back to the old offset when the growing
            // range began before the thumb and the thumb still reached past it.
            thumbSize = mt;
            thumbStart =
                ratio > oldRatio && s > oldOffset && s + z > ratio + oldOffset ? oldOffset : s + z - mt;
        }
        QEL_TRY_IN(getFullName(), setOffset(updateView, false, o));
    } else if (mode == 0) {
        // The ratio is stored before setOffset is called, because the clamp there uses it. Growing
        // from 0.2 to 0.4 at offset 0.4 moves the offset to 0.3, so the centre stays at 0.5.
        ratio = r;
        if (offset > 1.0 - r + kCentredSlack)
            QEL_TRY_IN(getFullName(), setOffset(updateView, false, 1.0 - r));
        else
            QEL_TRY_IN(getFullName(), setOffset(updateView, false, offset - 0.5 * d));
        if (ratio < mt) {
            thumbSize = mt;
            // Centres the minimum-size thumb on the range: offset 0.5, ratio 0.02 and a minimum of
            // 0.1 put it at 0.46, so both have their centre at 0.51. Near the ends the clamp keeps
            // it on the bar.
            thumbStart = std::clamp(offset + 0.5 * (ratio - mt), 0.0, std::max(0.0, 1.0 - mt));
        } else {
            thumbStart = offset;
            thumbSize = ratio;
        }
    } else if (mode == -1) {
        ratio = r;
        // The start is fixed, so the range is cut at the end of the content: offset 0.7 with a
        // request for 0.5 leaves 0.3.
        if (offset > 1.0 - r) ratio = 1.0 - offset;
        if (ratio > mt) {
            thumbStart = offset;
            thumbSize = ratio;
        } else {
            thumbSize = mt;
            // The thumb stays put until the growing range would pass its end, then both ends move
            // together. With offset 0.5, ratio 0.08, minimum 0.1 and the thumb at 0.45, end is
            // 0.48 and the thumb moves there; both then end at 0.58.
            const double end = offset + ratio - mt;
            thumbStart = ratio > oldRatio && end > s ? end : s;
        }
    }
    if (updateView) {
        QEL_TRY_IN(getFullName(), setViewValue(true, ratio));
        writeParam(true, true, ratio);
    }
    // A bar that cannot resize shows its parent only while there is something to scroll: a ratio
    // of 1 takes the shown state away.
    if (!isResizeable && parentCView) {
        const bool immediate = getCurrentTime() - initTime < kImmediateStateSeconds;
        if (isRelativelyEqual(ratio, 1.0))
            QEL_TRY_IN(getFullName(), parentCView->unsetState(CString(kStateShown), immediate));
        else
            QEL_TRY_IN(getFullName(), parentCView->setState(CString(kStateShown), immediate));
    }
    return redrawBoth();
}

CError* CScrollerBar::syncFromView() {
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    double viewOffset = 0.0, viewRatio = 1.0;
    viewPosition(view, isVertical, viewOffset, viewRatio);
    QEL_TRY_IN(getFullName(), setOffset(false, true, viewOffset));
    QEL_TRY_IN(getFullName(), setRatio(0, false, viewRatio));
    QEL_TRY_IN(getFullName(), setOffset(false, true, viewOffset));
    // The setters return early when their value is unchanged, yet the bar's length may be new, so
    // the areas are recomputed in any case.
    updateGeometry();
    return nullptr;
}

CError* CScrollerBar::onUpdateScroller() {
    // During a drag the bar leads: taking over the view's position here would change the offset
    // and ratio to which onMouseMove adds its deltas.
    if (activeZone >= 0) return nullptr;
    QEL_TRY_IN(getFullName(), syncFromView());
    return nullptr;
}

// Gives both parameters or neither: unless both are active and usable, the result is false and
// both pointers are null.
bool CScrollerBar::paramsUsable(CUIParam*& offsetParam, CUIParam*& ratioParam) const {
    offsetParam = nullptr;
    ratioParam = nullptr;
    if (!isUIParamRegistered() || !isUIParamActive()) return false;
    CUIParam* o = getSlotParam(offsetParamSlot);
    CUIParam* r = getSlotParam(ratioParamSlot);
    if (!o || !r || !o->isUsable() || !r->isUsable()) return false;
    offsetParam = o;
    ratioParam = r;
    return true;
}

void CScrollerBar::writeParam(bool isRatio, bool asReal, double value) {
    CUIParam *offsetParam = nullptr, *ratioParam = nullptr;
    if (!paramsUsable(offsetParam, ratioParam)) return;
    TValueRecord record;
    record.v[0] = value;
    // While the flag is set onUIParamEntryChange ignores changes, so the bar does not follow its
    // own write. The previous value is restored rather than false, which keeps an enclosing write
    // protected.
    const bool wasWriting = isWritingParams;
    isWritingParams = true;
    CUIParam* param = isRatio ? ratioParam : offsetParam;
    if (asReal)
        param->setRealValue(0, -1, record);
    else
        param->setNormValue(0, -1, record);
    isWritingParams = wasWriting;
}

CError* CScrollerBar::followParams() {
    CUIParam *offsetParam = nullptr, *ratioParam = nullptr;
    // Without usable parameters the view keeps its position and the bar is not synchronized here.
    if (!scrolledView.resolve() || !paramsUsable(offsetParam, ratioParam)) return nullptr;
    const double newRatio = ratioParam->getNormValue(0, -1).v[0];
    const double newOffset = offsetParam->getNormValue(0, -1).v[0];
    QEL_TRY_IN(getFullName(), setViewValue(true, newRatio));
    QEL_TRY_IN(getFullName(), setViewValue(false, newOffset));
    QEL_TRY_IN(getFullName(), syncFromView());
    return nullptr;
}

CError* CScrollerBar::onUIParamEntryChange(const TEntryChange& change) {
    if (change.elementCount != 0 || isWritingParams) return nullptr;
    QEL_TRY_IN(getFullName(), followParams());
    return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged() {
    QEL_TRY_IN(getFullName(), followParams());
    // The layout runs the bar's area update again, which follows the view.
    if (area && area->solver) area->solver->addChangedArea(area);
    return nullptr;
}

CError* CScrollerBar::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    updateGeometry();
    return nullptr;
}

// Turns the thumb's shares into pixel areas for drawing and zones for hit tests. Along the bar,
// item 2 is the leading cap, 0 the middle, 1 the trailing cap, 4 the leading grip and 3 the
// trailing grip; zone 0 is the body, 1 the trailing grip and 2 the leading one. It must run after
// each change of thumb or bar size; a bar that is too short keeps its old areas.
void CScrollerBar::updateGeometry() {
    const double length = barLength();
    if (!(length >= kMinLength) || !area) return;
    auto itemLength = [&](int32_t index) {
        double w = 0.0, h = 0.0;
        getImageItemSize(index, true, true, &w, &h);
        return isVertical ? h : w;
    };
    const double c2 = itemLength(2), c1 = itemLength(1);
    // Without resizing the grips have length 0, so zones 1 and 2 can never be hit and the body
    // covers the whole thumb.
    const double g4 = isResizeable ? itemLength(4) : 0.0, g3 = isResizeable ? itemLength(3) : 0.0;
    const double gz4 = std::round(kGripZoneShare * g4), gz3 = std::round(kGripZoneShare * g3);
    const double s = thumbStart * length, z = thumbSize * length, e = s + z;
    const double thickness = isVertical ? area->totalBox.width : area->totalBox.height;
    auto along = [&](double p, double l) {
        return isVertical ? TRectD{0.0, p, thickness, l} : TRectD{p, 0.0, l, thickness};
    };
    if (isShowRealRange) {
        const TRectD strip = isVertical ? TRectD{kStripStart * thickness, offset * length,
                                                 kStripThickness * thickness, ratio * length}
                                        : TRectD{offset * length, kStripStart * thickness, ratio * length,
                                                 kStripThickness * thickness};
        setDrawArea(realRangeArea, strip);
    }
    // The caps are snapped first and the middle fills what is left, so rounding opens no gap. Caps
    // of 4 pixels on a thumb from 10.3 to 54.6 start at 10 and 51; the middle starts at 14 and is
    // 37 long.
    const double p0 = snap(s), p1 = snap(e - c1);
    setDrawArea(itemAreas[2], along(p0, c2));
    setDrawArea(itemAreas[1], along(p1, c1));
    setDrawArea(itemAreas[0], along(std::round(128.0 * (p0 + c2)) / 128.0, std::round(p1 - (p0 + c2))));
    setDrawArea(itemAreas[4], along(s, g4));
    setDrawArea(itemAreas[3], along(e - g3, g3));
    zones[2] = along(s, gz4);
    zones[0] = along(s + gz4, z - gz3 - gz4);
    zones[1] = along(e - gz3, gz3);
    for (int32_t k = 0; k < kItems; ++k) {
        // Item 3 is aligned to the far end of its area, the others to the near end; across the bar
        // the value is 0.
        const int32_t alongAxis = k == 3 ? 1 : -1;
        getAlignedImageCoords(k, true, isVertical ? 0 : alongAxis, isVertical ? alongAxis : 0, itemAreas[k],
                              &itemX[k], &itemY[k]);
    }
}

bool CScrollerBar::prepareDraw() {
    if (!colorTable) return true;
    const CString plain;
    auto addItem = [&](int32_t k, const char* state) {
        // The colour table holds one selected state at a time, so each item selects and resolves
        // its own before its layers are added. The plain state is put back after the last item.
        colorTable->selectState(state ? CString(state) : plain);
        colorTable->resolve();
        addImageLayer(itemLayers[k], k, true, false, nullptr, 1.0);
    };
    // The three body items light up together; each grip follows its own zone.
    for (int32_t k = 0; k < 3; ++k) addItem(k, hoverPart == 0 ? kStateHilite : nullptr);
    if (isResizeable) {
        addItem(3, hoverPart == 1 ? kColorStateHover : nullptr);
        addItem(4, hoverPart == 2 ? kColorStateHover : nullptr);
    }
    colorTable->selectState(plain);
    colorTable->resolve();
    return true;
}

void CScrollerBar::draw(CWindowTile& tile) {
    drawLayers(tile, itemLayers[0], itemX[0], itemY[0], itemAreas[0], !isVertical, isVertical);
    // The grips come last because their areas overlap the caps.
    for (int32_t k = 1; k < (isResizeable ? kItems : 3); ++k)
        drawLayers(tile, itemLayers[k], itemX[k], itemY[k], itemAreas[k], false, false);
    if (isShowRealRange) drawDebugArea(tile, realRangeArea);
}

// --- Input --------------------------------------------------------------------------------------------

bool CScrollerBar::hitsZone(int32_t k, double x, double y) const {
    const TRectD& r = zones[k];
    // The far edges are excluded, so a point on the border between body and grip belongs to one
    // zone only.
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// Starts a drag on the zone under the point, or on the body wherever the point is when bodyOnly is
// set, as for pans. If no zone is active afterwards, a left press with allowPaging starts
// page-wise scrolling towards the point.
CError* CScrollerBar::beginDragAt(bool rightButton, bool bodyOnly, bool allowPaging, double x, double y) {
    const double length = barLength();
    for (int32_t k = 0; k < kZones; ++k) {
        const bool hit = bodyOnly ? k == 0 : hitsZone(k, x, y);
        if (!hit || k == activeZone) continue;
        activeZone = k;
        // The cursor stays visible only for a plain left drag of a body that is no larger than the
        // range. A larger thumb moves by half the distance, so it would drift away from a visible
        // cursor.
        const bool hide = k != 0 || rightButton || bodyOnly || thumbSize > ratio;
        isCursorHiddenByDrag = isAdoptedDrag ? false : hide;
        QEL_TRY_IN(getFullName(), drag.beginDrag(this, nullptr, isVertical, hide && !isAdoptedDrag, false));
        // The limits are pixel distances from the present position: offset 0.25 and ratio 0.5 on
        // 200 pixels allow -50 to 50.
        if (!isResizeable) drag.setAxisLimits(-offset * length, (1.0 - ratio) * length - offset * length);
    }
    if (allowPaging && activeZone < 0 && !rightButton && length >= kMinLength) {
        const double bodyPos = isVertical ? zones[0].y : zones[0].x;
        const double press = axisOf(x, y);
        QEL_TRY_IN(getFullName(), startScroll(true, bodyPos > press ? -1.0 : 1.0, press / length));
    }
    return nullptr;
}

CError* CScrollerBar::onMousePress(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePress), params));
    // A press that the bar receives itself replaces a drag adopted from a button held earlier.
    if (isAdoptedDrag) {
        drag.endDrag();
        activeZone = -1;
        if (CView* view = scrolledView.resolve()) view->invalidate();
        isAdoptedDrag = false;
    }
    isPressed = true;
    if (!scrolledView.resolve()) return nullptr;
    const bool pan = eventBool(params, kParamIsPan);
    // A double click switches the snapshot and returns before a drag or paging can begin.
    if (eventBool(params, kParamIsDoubleClick) && !pan && isSnapshotsEnabled) {
        QEL_TRY_IN(getFullName(), switchSnapshot());
        return nullptr;
    }
    QEL_TRY_IN(getFullName(),
               beginDragAt(false, pan, true, eventReal(params, kParamX), eventReal(params, kParamY)));
    if (pan) {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMousePressR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMousePressR), params));
    const bool pan = eventBool(params, kParamIsPan);
    QEL_TRY_IN(getFullName(),
               beginDragAt(true, pan, true, eventReal(params, kParamX), eventReal(params, kParamY)));
    if (pan) {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseMove), params));
    const double length = barLength();
    if (!(length >= kMinLength)) return nullptr;
    const double x = eventReal(params, kParamX), y = eventReal(params, kParamY);
    const bool pan = eventBool(params, kParamIsPan);
    // In a popup window the button may already be down when the pointer arrives, with no press
    // seen by this bar. The movement then starts the drag, without paging.
    if (eventInt(params, kParamButton) == kButtonLeft && !isPressed) {
        CWindowRenderer* window = getWindowRenderer();
        if (window && window->getAttrBool(kAttrIsPopupWindow)) {
            isAdoptedDrag = true;
            QEL_TRY_IN(getFullName(), beginDragAt(false, pan, false, x, y));
        }
    }
    bool redraw = false;
    bool hovering = false;
    for (int32_t k = 0; k < kZones; ++k) {
        if (activeZone < 0 && !pan && hitsZone(k, x, y)) {
            hovering = true;
            if (hoverPart != k) {
                hoverPart = k;
                redraw = true;
            }
        }
        // Everything below runs only for the dragged zone. The pixel movement becomes a share of
        // the bar: 20 pixels on a bar of 200 are 0.1.
        if (k != activeZone) continue;
        drag.updateDrag(eventBool(params, kParamIsShift), false);
        if (isCursorHiddenByDrag) {
            if (pan) {
                // During a pan the cursor is pinned on every tenth movement; otherwise only when
                // it has left the bar's length.
                if (++panPinCounter % 10 == 0) drag.pinCursor();
            } else {
                const double a = axisOf(x, y);
                if (a < 0.0 || a > length) drag.pinCursor();
            }
        }
        const double d = (isVertical ? drag.anchor(0).deltaY : drag.anchor(0).deltaX) / length;
        // Moving the leading grip forward shrinks the range and keeps its end; moving the trailing
        // grip forward extends it and keeps its start. The right button on the body zooms about
        // the centre, and on a vertical bar moving down shrinks the range.
        if (k == 2)
            QEL_TRY_IN(getFullName(), setRatio(1, true, ratio - d));
        else if (k == 1)
            QEL_TRY_IN(getFullName(), setRatio(-1, true, ratio + d));
        else if (isResizeable && eventInt(params, kParamButton) == kButtonRight)
            QEL_TRY_IN(getFullName(), setRatio(0, true, isVertical ? ratio - d : ratio + d));
        else
            QEL_TRY_IN(getFullName(), setOffset(true, true, offset + d));
    }
    if (!hovering && activeZone < 0 && hoverPart != -1) {
        hoverPart = -1;
        redraw = true;
    }
    // While scrolling is held, the pointer keeps steering it: the side of the thumb it is on gives
    // the sign of the step, and its position becomes the new target.
    if (isScrolling) {
        const double a = axisOf(x, y);
        const double bodyPos = isVertical ? zones[0].y : zones[0].x;
        scrollStep = a < bodyPos ? -std::fabs(scrollStep) : std::fabs(scrollStep);
        scrollTarget = a / length;
    }
    if (redraw) invalidate();
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseRelease), params));
    isPressed = false;
    // This has to come before activeZone is reset, which is the index of the zone where the cursor
    // reappears.
    if (windowSharedData && windowSharedData->isCursorHidden() && activeZone >= 0)
        drag.moveCursorToCentre(zones[activeZone]);
    activeZone = -1;
    if (eventBool(params, kParamIsPan)) {
        hoverPart = -1;
        invalidate();
    }
    drag.endDrag();
    isScrolling = false;
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CEventParams* params) {
    QEL_TRY_IN(getFullName(), runCommand(CString(kEventMouseReleaseR), params));
    if (activeZone >= 0) {
        if (eventBool(params, kParamIsPan)) {
            hoverPart = -1;
            invalidate();
        } else {
            drag.moveCursorToCentre(zones[activeZone]);
        }
    }
    activeZone = -1;
    drag.endDrag();
    return nullptr;
}

CError* CScrollerBar::onMouseExit() {
    if (hoverPart != -1) {
        hoverPart = -1;
        invalidate();
    }
    // Only an adopted drag ends when the pointer leaves; one begun by a press on the bar continues
    // until its release.
    if (isAdoptedDrag) {
        drag.endDrag();
        activeZone = -1;
        if (CView* view = scrolledView.resolve()) view->invalidate();
        isAdoptedDrag = false;
    }
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CEventParams* params) {
    if (activeZone >= 0) return nullptr;
    if (hoverPart != -1) {
        hoverPart = -1;
        invalidate();
    }
    const double delta = eventReal(params, kParamDelta);
    if (isResizeable) {
        QEL_TRY_IN(getFullName(), setRatio(0, true, ratio + kWheelZoom * delta));
    } else if (CView* view = scrolledView.resolve()) {
        // A positive delta scrolls towards the start. With a quarter of the content visible, one
        // unit moves the offset by 0.5 * 0.25 = 0.125.
        QEL_TRY_IN(getFullName(),
                   setOffset(true, true, offset - kWheelScroll * visibleFraction(view) * delta));
    }
    // The thumb may have moved under a resting pointer, so the hover state cleared above is worked
    // out again.
    QEL_TRY_IN(getFullName(), onMouseMove(params));
    return nullptr;
}

// --- Continuous scrolling and snapshots --------------------------------------------------------------

CError* CScrollerBar::startScroll(bool page, double direction, double target) {
    // Makes the first step at once and sets up the repeats for onScrollTimer. Distances are in
    // visible ranges, rounded to whole multiples of the step size: a frame size of 0.9 with steps
    // of 0.25 gives 4 steps, so one full range, or 0.2 of the content at ratio 0.2.
    CUpdateTimer* timer = scrollTimer.resolve();
    const double step = scrollStepSize;
    // The steps are counted in units of the step size: without a usable one nothing scrolls.
    if (!timer || !(step > 0.0) || !std::isfinite(step)) return nullptr;
    const double a = page ? scrollFrameSize : step;
    const double first = std::round(a / step) * step;
    // The repeat distance of an arrow comes from the speed: a 20 ms timer at 5 screens per second
    // covers 0.1 of the visible range per tick.
    const double reach =
        page ? scrollFrameSize : double(timer->getIntervalMs()) * 0.001 * scrollScreensPerSecond;
    const double count = std::round(reach / step);
    QEL_TRY_IN(getFullName(), setOffset(true, true, offset + first * ratio * direction));
    scrollStep = step * count * direction * ratio;
    scrollRate = page ? scrollFastFps : kArrowRate;
    nextStepTime = now() + scrollHoldTime;
    scrollTarget = target;
    isScrolling = true;
    return nullptr;
}

CError* CScrollerBar::onScrollStart(CEventParams* params) {
    const double delta = eventReal(params, kParamDelta);
    // The target of -1 lies before any possible offset, so onScrollTimer does not find it in view
    // and scrolling goes on until it is stopped.
    QEL_TRY_IN(getFullName(), startScroll(false, delta > 0.0 ? 1.0 : -1.0, -1.0));
    return nullptr;
}

CError* CScrollerBar::onScrollStop() {
    isScrolling = false;
    return nullptr;
}

CError* CScrollerBar::onScrollTimer() {
    const double t = now();
    if (!isScrolling || !(t > nextStepTime)) return nullptr;
    // Stepping pauses once the target is in view, but isScrolling stays set, so a target moved by
    // onMouseMove starts it again.
    if (offset <= scrollTarget && scrollTarget <= offset + ratio) return nullptr;
    QEL_TRY_IN(getFullName(), setOffset(true, true, offset + scrollStep));
    // The next step is timed from this tick, so late ticks are not made up for.
    nextStepTime = t + 1.0 / scrollRate;
    return nullptr;
}

CError* CScrollerBar::switchSnapshot() {
    CView* view = scrolledView.resolve();
    if (!isSnapshotsEnabled || !view) return nullptr;
    double viewOffset = 0.0, viewRatio = 1.0;
    viewPosition(view, isVertical, viewOffset, viewRatio);
    // The present position is stored in the current slot before the index flips between 0 and 1,
    // so switching twice returns to it.
    snapshotOffset[snapshotIndex] = viewOffset;
    snapshotRatio[snapshotIndex] = viewRatio;
    snapshotIndex = 1 - snapshotIndex;
    // The view is written directly, past setOffset and setRatio, so these lines do not themselves
    // clamp the values or move the thumb.
    QEL_TRY_IN(getFullName(), setViewValue(false, snapshotOffset[snapshotIndex]));
    QEL_TRY_IN(getFullName(), setViewValue(true, snapshotRatio[snapshotIndex]));
    QEL_TRY_IN(getFullName(), view->postUpdateScroller());
    writeParam(false, true, snapshotOffset[snapshotIndex]);
    writeParam(true, true, snapshotRatio[snapshotIndex]);
    hoverPart = -1;
    invalidate();
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot() {
    QEL_TRY_IN(getFullName(), switchSnapshot());
    return nullptr;
}

CError* CScrollerBar::onChangeRatioBy(CEventParams* params) {
    // Only a resizeable bar accepts a zoom by event; the change keeps the centre of the range.
    if (!isResizeable) return nullptr;
    QEL_TRY_IN(getFullName(), setRatio(0, true, ratio + eventReal(params, kParamDelta)));
    return nullptr;
}

} // namespace qel
