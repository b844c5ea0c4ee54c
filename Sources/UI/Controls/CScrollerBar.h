// qel::CScrollerBar ("ui:scroller-bar"): the scroll bar of one axis of a scrollable view.
//
// Model: two fractions of the view's whole content, the offset (where the visible window starts, 0 to
// 1 - ratio) and the ratio (how much is visible, up to 1). They are mirrored into the scrolled view's
// "offset-x"/"offset-y" and "ratio-x"/"ratio-y" and read back whenever the view is laid out (its
// "update-scroller"). The scrolled view is named by the attribute "scrolled-view" of the bar's parent
// (the track), resolved from the parent. The track's view state "shown" follows whether the content
// overflows (set once at init on resizeable bars); without morph during the first second after init.
//
// Thumb: [thumb start, thumb start + thumb size] of the track; it equals the visible window except
// while that is shorter than the smallest thumb, 40 user-interface units (the whole track when that is
// shorter), when the thumb keeps that length and moves so that its edge meets the window's edge in the
// direction of movement. Five image items of the "image-set-range" draw it: 0 the body (repeated along
// the axis), 1 the end cap, 2 the start cap, 3 the end grip, 4 the start grip (grips on resizeable bars
// only). Colour slot 0 is the view's colour, slot 1 its "Edge" twin; the body and caps take the state
// "Hilite" while the body is hovered or dragged, a grip "Hover" while it is.
//
// Input: a press on the thumb's body (or a grip) drags it; a press on the track pages by
// "scroll-frame-size" of the window towards the pointer at once and, after "scroll-hold-time", at
// "scroll-fast-fps" pages per second until the window covers the pointer; "scroll-start" (the arrow
// buttons) steps by "scroll-step-size" of the window at once and then on every tick of the scroll timer
// to cover "scroll-screens-per-second"; "scroll-stop" and the release stop. The wheel scrolls half a
// visible window per unit (a resizeable bar zooms instead); nothing while a drag runs. With
// "is-snapshots-enabled" a double press swaps the position with a second stored one. A step size that
// is not positive and finite makes arrows and track presses scroll nothing (the continuous steps
// divide by it).
//
// Parameters: two optional user-interface parameters, children ".ui-param-offset" and ".ui-param-ratio",
// mirror the position while both are present and active: every change of the bar writes the offset's
// normalised and the ratio's real value, and a change of either parameter (a whole update) moves the
// scrolled view to them. A bar without them stays enabled.
//
// Times: the user-interface clock (plat::uiClock). Threads: the main thread only.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CViewLayerList.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CUpdateTimer;

inline constexpr const char* kTagScrollerBar = "ui:scroller-bar";

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kAttrIsResizeable = "is-resizeable";
    static constexpr const char* kAttrIsShowRealRange = "is-show-real-range";
    static constexpr const char* kAttrIsSnapshotsEnabled = "is-snapshots-enabled";
    static constexpr const char* kAttrScrollFastFps = "scroll-fast-fps";
    static constexpr const char* kAttrScrollFrameSize = "scroll-frame-size";
    static constexpr const char* kAttrScrollHoldTime = "scroll-hold-time";
    static constexpr const char* kAttrScrollScreensPerSecond = "scroll-screens-per-second";
    static constexpr const char* kAttrScrollTimer = "scroll-timer";
    static constexpr const char* kAttrScrolledView = "scrolled-view";
    static constexpr const char* kEventChangeRatioBy = "change-ratio-by";
    static constexpr const char* kEventScrollStart = "scroll-start";
    static constexpr const char* kEventScrollStop = "scroll-stop";
    static constexpr const char* kEventScrollTimer = "scroll-timer";
    static constexpr const char* kEventScrolledViewChanged = "scrolled-view-changed";
    static constexpr const char* kEventSwitchSnapshot = "switch-snapshot";
    static constexpr const char* kStateShown = "shown";
    static constexpr const char* kStateHilite = "Hilite";
    static constexpr const char* kSlotEdge = "Edge";
    static constexpr const char* kParamIsPan = "is-pan";
    static constexpr const char* kPathParamOffset = ".ui-param-offset";
    static constexpr const char* kPathParamRatio = ".ui-param-ratio";

    static constexpr int32_t kItems = 5;
    static constexpr int32_t kZones = 3;
    static constexpr int32_t kButtonLeft = 76;
    static constexpr int32_t kButtonRight = 82;
    // The smallest thumb, user-interface units.
    static constexpr double kMinThumbUnits = 40.0;
    // Bars shorter than this (window pixels) ignore ratio changes, geometry and moves.
    static constexpr double kMinLength = 0.1;
    // Seconds after init during which the track opens and closes without its morph.
    static constexpr double kImmediateStateSeconds = 1.0;

    CScrollerBar() = default;
    ~CScrollerBar() override;

    static CObject* create();
    static void initClassInfo(CClassInfo* info);

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMousePressR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseReleaseR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;

    [[nodiscard]] virtual CError* attrScrollStepSize(CAttrValue* value);
    [[nodiscard]] virtual CError* onChangeRatioBy(CEventParams* params);
    [[nodiscard]] virtual CError* onScrollStart(CEventParams* params);
    [[nodiscard]] virtual CError* onScrollStop();
    [[nodiscard]] virtual CError* onScrollTimer();
    [[nodiscard]] virtual CError* onScrolledViewChanged();
    [[nodiscard]] virtual CError* onSwitchSnapshot();
    [[nodiscard]] virtual CError* onUpdateScroller();
    QEL_ATTR_BINDING(CScrollerBar, attrScrollStepSize)
    QEL_EVENT_BINDING_PARAMS(CScrollerBar, onChangeRatioBy)
    QEL_EVENT_BINDING_PARAMS(CScrollerBar, onScrollStart)
    QEL_EVENT_BINDING(CScrollerBar, onScrollStop)
    QEL_EVENT_BINDING(CScrollerBar, onScrollTimer)
    QEL_EVENT_BINDING(CScrollerBar, onScrolledViewChanged)
    QEL_EVENT_BINDING(CScrollerBar, onSwitchSnapshot)
    QEL_EVENT_BINDING(CScrollerBar, onUpdateScroller)

    // A whole update (element count 0) of either parameter moves the scrolled view to both.
    [[nodiscard]] CError* onUIParamEntryChange(const TEntryChange& change) override;

    // Stores the offset, clamped to [0, 1 - ratio]; updateView writes it into the scrolled view,
    // followThumb moves the drawn thumb with it. Nothing without a scrolled view or without a change.
    [[nodiscard]] CError* setOffset(bool updateView, bool followThumb, double newOffset);
    // Stores the ratio, clamped to [the view's minimum, 1]: mode 1 moves the start edge, 0 grows or
    // shrinks about the centre, -1 moves the end edge.
    [[nodiscard]] CError* setRatio(int32_t mode, bool updateView, double newRatio);
    // Reads offset and ratio back from the scrolled view.
    [[nodiscard]] CError* syncFromView();
    // Draw areas, zones and item positions from the thumb.
    void updateGeometry();
    // A zone drag (or, on the track, a page scroll) from a press at (x, y).
    [[nodiscard]] CError* beginDragAt(bool rightButton, bool bodyOnly, bool allowPaging, double x, double y);
    // One step now, then continuous scrolling (page: by the frame size towards target).
    [[nodiscard]] CError* startScroll(bool page, double direction, double target);
    // Swaps the position with the other snapshot.
    [[nodiscard]] CError* switchSnapshot();

    // The bar's length along its axis, window pixels.
    double barLength() const;
    // The scrolled view's offset and ratio on the bar's axis (0 and 1 when it is not scrollable).
    static void viewPosition(const CView* view, bool vertical, double& offset, double& ratio);
    // The current time of the user-interface clock, seconds.
    static double now();

    int32_t itemAreas[kItems] = {};
    double scrollRate = 0.0;
    double scrollStep = 0.0;
    double scrollTarget = 0.0;
    double nextStepTime = 0.0;
    int32_t itemX[kItems] = {}, itemY[kItems] = {};
    int32_t snapshotIndex = 0;
    CViewLayerList itemLayers[kItems];
    uint32_t panPinCounter = 0;
    int32_t hoverPart = -1;
    CDragInfo drag;
    bool isScrolling = false;
    bool isCursorHiddenByDrag = false;
    bool isAdoptedDrag = false;
    bool isPressed = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t activeZone = -1;
    TRectD zones[kZones] = {};
    int32_t realRangeArea = 0;
    CTarget<CView*> scrolledView;
    double scrollFastFps = 0.0, scrollFrameSize = 0.0, scrollHoldTime = 0.0;
    double offset = 0.0;
    double ratio = 1.0;
    double scrollScreensPerSecond = 0.0, scrollStepSize = 0.0;
    CTarget<CUpdateTimer*> scrollTimer;
    double snapshotOffset[2] = {0.0, 0.0};
    double snapshotRatio[2] = {1.0, 1.0};
    double initTime = 0.0;
    double thumbStart = 0.0;
    double thumbSize = 1.0;
    int32_t offsetParamSlot = -1;
    int32_t ratioParamSlot = -1;
    // The bar writes its own parameters: their echo is not followed.
    bool isWritingParams = false;

private:
    // Both parameters when they are present and active, else false.
    bool paramsUsable(CUIParam*& offsetParam, CUIParam*& ratioParam) const;
    // The scrolled view takes the parameters' ratio and offset, then the bar follows it.
    [[nodiscard]] CError* followParams();
    // Writes a value into the offset or ratio parameter while both are usable, as a real or a
    // normalised value.
    void writeParam(bool isRatio, bool asReal, double value);
    [[nodiscard]] CError* setViewValue(bool isRatio, double value);
    [[nodiscard]] CError* redrawBoth();
    bool hitsZone(int32_t k, double x, double y) const;
    double axisOf(double x, double y) const { return isVertical ? y : x; }
    double minThumb(double length) const;
    // The scrolled view's visible fraction along the axis (clip over total; 0 for an empty total).
    double visibleFraction(const CView* view) const;
};

} // namespace qel
