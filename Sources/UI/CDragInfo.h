// qel::CDragInfo: the drag tracker that knobs, sliders, readouts and scroller bars embed to turn mouse
// motion during a press into offsets.
//
// While a drag runs (beginDrag .. endDrag) the tracker listens to the HID state of the dragged view's
// window shared data. Each updateDrag measures the motion since the last update in window pixels (the
// HID reference position minus the window's screen position, times the window's pixel scale), scales it
// (the Shift-key precision of "ui.global-settings" when asked) and applies it to every anchor
// (qel::CDragAnchor): the step (deltaX, deltaY), the position kept inside the limits (posX, posY) and
// the raw sums. Limits either clamp the position (limitAtCurrent, setLimitsFromRects) or, in axis-limit
// mode (setAxisLimits), hold the anchor at a limit while the raw position lies beyond it; the step on
// which the raw position first passes a limit is cut to the room left.
//
// The cursor: hidden once per drag on the first update (hide cursor), shown again at the end, pinned to
// the start point, jumped to the opposite screen edge (wrapCursor) or put back where the drag began
// (restore cursor) - none of that in tablet mode. A pointer move made by the program reaches the tracker
// through handleHIDInfoUpdate and is never taken as motion.
//
// A drag begun while a mouse button is held (and not following another tracker) holds the pointer: the
// dragged view becomes the window shared data's intercepting view, so that every move until the release
// reaches it wherever the pointer is (past the view's edge, outside the window, after a jump to the
// opposite screen edge). The release, or the end of the drag, lets go.
//
// Without "ui.global-settings" the reference logs its line on every use and the tracker works with the
// settings' values at creation of their attributes' zero: Shift-key precision 2/3, no tablet mode.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

class CView;

// Shift-key precision of "shift-key-precision" 0: 1 / 1.5 (the settings' map at v = 0).
inline constexpr double kDragDefaultShiftPrecision = 1.0 / 1.5;

// One anchor of a drag. A new anchor has every value 0 except the two scales.
struct CDragAnchor : CPoolAllocated {
    double deltaX = 0.0, deltaY = 0.0; // the step of the last update, after limits
    double scaleX = 1.0, scaleY = 1.0;
    double posX = 0.0, posY = 0.0; // accumulated, inside the limits
    double rawX = 0.0, rawY = 0.0; // accumulated without limits
    double sumX = 0.0, sumY = 0.0; // advances as rawX, rawY
    double extra[4] = {};          // kept for the controls
};

// Limit indices: minimum x, minimum y, maximum x, maximum y.
enum TDragLimit : int32_t { kDragMinX = 0, kDragMinY = 1, kDragMaxX = 2, kDragMaxY = 3 };

class CDragInfo : public CHIDInfoUpdateHandler {
public:
    // Idle, with one anchor.
    CDragInfo();
    // Ends a running drag.
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    // Starts a drag of view (a running one starts afresh); never fails.
    [[nodiscard]] CError* beginDrag(CView* view, CDragInfo* linkedDrag, bool isVertical, bool doHideCursor,
                                    bool doRestoreCursor);
    // One step from the mouse position now (or, linked, the leader's step).
    void updateDrag(bool useShiftPrecision, bool useMouseScale);
    void endDrag();
    // The program moved the pointer: the new position is the current one.
    void handleHIDInfoUpdate(CHIDInfo* info) override;

    // Axis-limit mode on the drag axis.
    void setAxisLimits(double minimum, double maximum);
    // A clamp at anchor 0's position on the drag axis: a maximum when it is above 0, else a minimum.
    void limitAtCurrent();
    // Clamps that keep rectangle b, moved by the anchor position, overlapping rectangle a.
    void setLimitsFromRects(const TRectD& a, const TRectD& b);

    // Moves the cursor back to the start point (hiding it first when asked).
    void pinCursor();
    // Moves the cursor to the centre of r (view coordinates) and makes that the start point.
    void moveCursorToCentre(const TRectD& r);
    // Lets the cursor jump to the opposite screen edge near an edge.
    void wrapCursor();

    // The mouse position now, window pixels (0, 0 without a view).
    void getMousePos(double& x, double& y) const;
    // Window pixels between the start point and the current position; 0.0 without a view.
    double getDistanceFromStart() const;

    void addAnchor();
    void destroyAnchors();
    CDragAnchor& anchor(int32_t i) { return *anchors[i]; }
    int32_t anchorCount() const { return anchors.size(); }

    double scale = 0.0;
    bool hasLimit[4] = {};
    double limits[4] = {};
    COwnedArray<CDragAnchor> anchors; // never empty
    CTarget<CGlobalSettings*> globalSettings;
    bool axisLimitMode = false;
    bool cursorHidden = false;
    bool restoreCursor = false;
    bool running = false;
    bool vertical = false;
    double currentX = 0.0, currentY = 0.0;
    CDragInfo* linked = nullptr; // not owned
    bool hideCursor = false;
    double startX = 0.0, startY = 0.0;
    CView* view = nullptr;
    bool holdsPointer = false; // the view was made the intercepting view by this drag

private:
    void holdPointer();
    void releasePointer();
    void applyStep(CDragAnchor& a) const;
    void clearLimits();
    bool isTabletMode();
    double shiftPrecision();
    CHIDInfo* hidInfo() const;
    void setCursorVisible(bool visible);
    // Moves the cursor to a point in window pixels.
    void moveCursorTo(double x, double y);
};

} // namespace qel
