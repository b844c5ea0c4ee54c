// qel::CViewArea: a view's layout record; qel::CViewAreaUpdateHandler: the view's face to the layout.
//
// Every view owns one area. The area owns its variables in the tree's layout engine
// (CViewAreaSolver.h): its box (x, y, width, height), borders, sizes and the cell its parent offers.
// Setters install constants or programs and queue areas; they never lay anything out. The driver
// (solve, solvePending) drains the engine's queues: areas whose children must be placed again run
// the placement passes (solveArea: inline rows and compact sizes, docked children, inline flow,
// overlays), areas whose variables changed get new total and clip boxes that reach the view through
// handleViewAreaUpdate, and areas whose content must be measured again call onViewAreaAttach. The
// passes only install programs, so later size changes follow by propagation without a new pass.
//
// Units: variables and boxes are window pixels. A length in user-interface units is installed as a
// constant times the tree's total-scale variable, so lengths follow every later scale change; a
// length given in pixels is first divided by the current total scale.
//
// Ownership: the root area (no parent) owns the engine and the CWindowScale record; every other area
// shares them. Child areas are destroyed before their parent, and every area before the root. A
// destroyed area leaves every queue, and every area matching it ("match" placement) loses its target.
//
// Threads: the user-interface (main) thread only; nothing is locked. Tile workers read the stored
// boxes only while the main thread waits.
// Library: qel_layout.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CViewAreaSolver.h"

#include <cstdint>

namespace qel {

// A rectangle in window pixels.
struct TAreaRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The scales of one view tree: user-interface units times totalScale are window pixels, window pixels
// times pixelScaleInv are points of the native view. Written only by the window renderer.
struct CWindowScale : CPoolAllocated {
    double pixelScale = 1.0;
    double pixelScaleInv = 1.0;
    double totalScale = 1.0;
    double totalScaleInv = 1.0;
};

// "(x y; width x height)", each number with two decimals, rounded half away from zero.
CString rectToString(const TAreaRect& rect);

inline constexpr char kMsgViewAreaUpdate[] = "handleViewAreaUpdate \"%s\" Total=%s Clip=%s";
inline constexpr char kMsgInvalidPlacement[] = "Invalid placement %i, parent view does not support scrolling";
inline constexpr char kMsgLayoutNotSettled[] = "Layout did not settle after %i rounds";
inline constexpr char kMsgDumpCompactSize[] = "%s* COMPACT-SIZE: %.1f %.1f (AUTO %i %i)";
inline constexpr char kMsgDumpClipArea[] = "%s* CLIP-AREA: %.1f %.1f %.1f %.1f";
inline constexpr char kMsgDumpInnerBorder[] = "%s* INNER-BORDER: %.1f %.1f %.1f %.1f";
inline constexpr char kMsgDumpOuterBorder[] = "%s* OUTER-BORDER: %.1f %.1f %.1f %.1f";
inline constexpr char kMsgDumpPlacement[] = "%s* PLACEMENT: %.1f %.1f %.1f %.1f | %.1f %.1f";

// Rounds of the driver after which it gives up (a content hook that queues itself on every call).
inline constexpr int32_t kLayoutMaxRounds = 10000;

// What a view shows to the layout. Views override both operations. (No pooled base: views already
// have one through their object base.)
class CViewAreaUpdateHandler {
public:
    CViewAreaUpdateHandler() = default;
    virtual ~CViewAreaUpdateHandler() = default;

    // The area's boxes changed (or the area is hidden: two empty boxes). The default writes the line
    // kMsgViewAreaUpdate when isDebugView is set.
    [[nodiscard]] virtual CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip);
    // Measure the content again (and set the compact size). The default does nothing.
    [[nodiscard]] virtual CError* onViewAreaAttach();

    uint8_t isDebugView = 0;
    CString fullName;
};

// Placement kinds.
enum EAreaPlacement : uint32_t {
    kPlaceNone = 0,
    kPlaceInline = 1,
    kPlaceFull = 2,
    kPlaceTop = 3,
    kPlaceBottom = 4,
    kPlaceLeft = 5,
    kPlaceRight = 6,
    kPlaceOverlay = 7,
    kPlaceWindowOverlay = 8,
    kPlaceMatch = 9,
    kPlaceScrollerH = 10,
    kPlaceScrollerV = 11,
    kPlaceScrollerP = 12,
};

// Size kinds of width, height, min and max.
enum EAreaSizeKind : uint32_t {
    kSizeNone = 0,
    kSizeBalanced = 1,
    kSizeCompact = 2,
    kSizeCompactPercent = 3,
    kSizeFull = 4,
    kSizeFixed = 5,
    kSizePercent = 6,
};

// Variable slots of an area (25 slots, 31 for a scrollable area).
enum EAreaSlot : int32_t {
    kSlotX,
    kSlotY,
    kSlotWidth,
    kSlotHeight,
    kSlotInnerBorderBottom,
    kSlotInnerBorderLeft,
    kSlotInnerBorderRight,
    kSlotInnerBorderTop,
    kSlotOuterBorderBottom,
    kSlotOuterBorderLeft,
    kSlotOuterBorderRight,
    kSlotOuterBorderTop,
    kSlotBalancedCount,
    kSlotCompactWidth,
    kSlotCompactHeight,
    kSlotMinWidth,
    kSlotMinHeight,
    kSlotMaxWidth,
    kSlotMaxHeight,
    kSlotPlacementX,
    kSlotPlacementY,
    kSlotPlacementWidth,
    kSlotPlacementHeight,
    kSlotAvailableWidth,
    kSlotAvailableHeight,
    kSlotOffsetX,
    kSlotOffsetY,
    kSlotRatioX,
    kSlotRatioY,
    kSlotScrollerWidth,
    kSlotScrollerHeight,
    kSlotCount,
};
inline constexpr int32_t kSlotCountPlain = kSlotOffsetX;

// One inline row of an area: its children (indices among the area's children) and four variables.
struct TInlineRow {
    int32_t first;
    int32_t last;
    int32_t mainLength;
    int32_t crossExtent;
    int32_t fixedMainLength;
    int32_t fixedCrossExtent;
};

class CViewArea : public CCheckedObject {
public:
    // owner: the view's handler; parent: the parent view's area or none (root); isScrollable: fixed.
    CViewArea(CViewAreaUpdateHandler* owner, CViewArea* parent, bool isScrollable);
    ~CViewArea() override;
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // --- Scale ---------------------------------------------------------------------------------
    // Root: the tree's total and pixel scale variables become these constants.
    void setScaleVariables(double total, double pixel);

    // --- Lengths (all rounded) -------------------------------------------------------------------
    void setScaledLength(int32_t slot, bool isRounded, bool isInPixels, double length);
    void setCompactWidth(double pixels);
    void setCompactHeight(double pixels);
    void setInnerBorderBottom(double units) { setScaledLength(kSlotInnerBorderBottom, true, false, units); }
    void setInnerBorderLeft(double units) { setScaledLength(kSlotInnerBorderLeft, true, false, units); }
    void setInnerBorderRight(double units) { setScaledLength(kSlotInnerBorderRight, true, false, units); }
    void setInnerBorderTop(double units) { setScaledLength(kSlotInnerBorderTop, true, false, units); }
    void setOuterBorderBottom(double pixels) { setScaledLength(kSlotOuterBorderBottom, true, true, pixels); }
    void setOuterBorderLeft(double pixels) { setScaledLength(kSlotOuterBorderLeft, true, true, pixels); }
    void setOuterBorderRight(double pixels) { setScaledLength(kSlotOuterBorderRight, true, true, pixels); }
    void setOuterBorderTop(double pixels) { setScaledLength(kSlotOuterBorderTop, true, true, pixels); }
    void setMinWidth(double pixels);
    void setMinHeight(double pixels);
    void setMaxWidth(double pixels);
    void setMaxHeight(double pixels);
    void setScrollerWidth(double pixels);
    void setScrollerHeight(double pixels);

    // --- Scrolling constants (scrollable areas only) --------------------------------------------
    void setRatioX(double ratio);
    void setRatioY(double ratio);
    void setOffsetX(double offset);
    void setOffsetY(double offset);
    void setMinRatioX(double ratio);
    void setMinRatioY(double ratio);

    // --- Fields ------------------------------------------------------------------------------------
    void setAlignmentH(int32_t alignment);
    void setAlignmentV(int32_t alignment);
    void setInlineAlignmentH(int32_t alignment);
    void setInlineAlignmentV(int32_t alignment);
    void setInlineVertical(bool vertical);
    void setNewInlineRow(bool newRow);
    void setOpaqueBorder(bool has, double left, double top, double right, double bottom);
    void setSpreadBottom(double pixels) { setSpread(spreadBottom, pixels); }
    void setSpreadLeft(double pixels) { setSpread(spreadLeft, pixels); }
    void setSpreadRight(double pixels) { setSpread(spreadRight, pixels); }
    void setSpreadTop(double pixels) { setSpread(spreadTop, pixels); }
    double getSpreadBottom() const { return spreadBottom * totalScaleRecord->value; }
    double getSpreadLeft() const { return spreadLeft * totalScaleRecord->value; }
    double getSpreadRight() const { return spreadRight * totalScaleRecord->value; }
    double getSpreadTop() const { return spreadTop * totalScaleRecord->value; }
    void setUnclipLevel(int32_t level);
    void setPlacement(uint32_t kind);
    void setVisible(bool visible);
    void updateEffectiveVisibility();
    // The area a "match" placement copies (none: no target). Areas of another tree are refused.
    void setMatchArea(CViewArea* target);

    // --- Size kinds ----------------------------------------------------------------------------------
    void setWidthBalanced() { setSizeBalanced(true); }
    void setHeightBalanced() { setSizeBalanced(false); }
    void setWidthCompact() { setSizeCompact(true); }
    void setHeightCompact() { setSizeCompact(false); }
    void setWidthCompactPercent(double fraction) { setSizeCompactPercent(true, fraction); }
    void setHeightCompactPercent(double fraction) { setSizeCompactPercent(false, fraction); }
    void setWidthFull() { setSizeFull(true); }
    void setHeightFull() { setSizeFull(false); }
    void setWidth(double pixels) { setSizeFixed(true, pixels); }
    void setHeight(double pixels) { setSizeFixed(false, pixels); }
    void setWidthPercent(double fraction) { setSizePercent(true, fraction); }
    void setHeightPercent(double fraction) { setSizePercent(false, fraction); }
    void setMinWidthBalanced() { setMinBalanced(true); }
    void setMinHeightBalanced() { setMinBalanced(false); }
    void setMinWidthCompact() { setMinCompact(true); }
    void setMinHeightCompact() { setMinCompact(false); }
    void setMinWidthPercent(double fraction) { setLimitPercent(kSlotMinWidth, fraction); }
    void setMinHeightPercent(double fraction) { setLimitPercent(kSlotMinHeight, fraction); }
    void setMaxWidthPercent(double fraction) { setLimitPercent(kSlotMaxWidth, fraction); }
    void setMaxHeightPercent(double fraction) { setLimitPercent(kSlotMaxHeight, fraction); }

    // --- Readers -------------------------------------------------------------------------------------
    double value(int32_t slot) const { return varRecords[slot]->value; }
    int32_t var(int32_t slot) const { return vars[slot]; }
    // Insets rect by the opaque border times the current total scale.
    void applyOpaqueBorder(TAreaRect& rect) const;
    // Five console lines with the sizes, box, borders and cell.
    void dump(const CString& prefix) const;

    // --- Driver and passes -------------------------------------------------------------------------
    // solvePending, its failure wrapped.
    [[nodiscard]] CError* solve();
    // Drains the relayout, changed and pending lists until none holds an area (at most
    // kLayoutMaxRounds rounds).
    [[nodiscard]] CError* solvePending();
    // Places the children again.
    void solveArea();
    void updateBalancedCount();
    void buildContentPrograms(bool insideInnerBorder);
    void resetChildPrograms();
    // Gives the variables of every inline row back to the solver and forgets the rows.
    void freeInlineRows();
    void prepareInlineRows();
    void addInlineRow(int32_t first, int32_t last);
    bool buildRowsSumProgram(CLayoutProgram& program, bool fixedOnly);
    bool buildRowsMaxProgram(CLayoutProgram& program, bool fixedOnly);
    void updateCompactWidth();
    void updateCompactHeight();
    void placeDockedChildren();
    void addInlineCrossOffset();
    void placeInlineChildren();
    void placeOverlayChildren();
    // Computes the total and clip boxes of area (of this tree) and tells its owner when they changed.
    [[nodiscard]] CError* computeBoxes(CViewArea* area);
    [[nodiscard]] CError* clipToAncestors(CViewArea* area, TAreaRect& rect, bool& ancestorComputed);
    [[nodiscard]] CError* clipToLevel(CViewArea* area, TAreaRect& rect, bool& ancestorComputed,
                                      int32_t level);

    // --- Fields ------------------------------------------------------------------------------------------
    CArray<CViewArea*> children;
    CLayoutProgram contentPrograms[4]; // content x, y, width, height
    CViewAreaSolver* solver = nullptr;
    TAreaRect clipBox;
    CArray<TInlineRow> inlineRows;
    CViewArea* matchArea = nullptr;
    CArray<CViewArea*> matchedBy; // areas whose matchArea is this one
    uint32_t maxWidthKind = kSizeNone;
    uint32_t maxHeightKind = kSizeNone;
    double minRatioX = 0.0001;
    double minRatioY = 0.0001;
    uint32_t minWidthKind = kSizeNone;
    uint32_t minHeightKind = kSizeNone;
    CViewAreaUpdateHandler* owner = nullptr;
    double opaqueBottom = 0, opaqueLeft = 0, opaqueRight = 0, opaqueTop = 0;
    CViewArea* parent = nullptr;
    uint32_t placement = kPlaceNone;
    CViewArea* root = nullptr;
    uint32_t widthKind = kSizeNone;
    uint32_t heightKind = kSizeNone;
    double spreadBottom = 0, spreadLeft = 0, spreadRight = 0, spreadTop = 0;
    TAreaRect totalBox;
    int32_t unclipLevel = 0;
    int32_t vars[kSlotCount] = {};
    CLayoutVariable* varRecords[kSlotCount] = {};
    int32_t totalScaleVar = -1;
    int32_t pixelScaleVar = -1;
    CLayoutVariable* totalScaleRecord = nullptr;
    CLayoutVariable* pixelScaleRecord = nullptr;
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    uint8_t isScrollable = 0;
    uint8_t isCompactWidthAuto = 1;
    uint8_t isCompactHeightAuto = 1;
    uint8_t isInlineVertical = 0;
    uint8_t isNewInlineRow = 0;
    uint8_t hasOpaqueBorder = 0;
    uint8_t isScroller = 0;
    uint8_t isForceBoxUpdate = 0;
    uint8_t isVisible = 1;
    uint8_t isEffectivelyVisible = 1;
    uint8_t queuedLists = 0; // the solver's lists that hold the area (bits kept by the solver)
    CAreaList* relayoutListRef = nullptr;
    CAreaList* pendingListRef = nullptr;
    CAreaList* changedListRef = nullptr;
    CWindowScale* windowScale = nullptr;

    // Slots this area owns (25 or 31).
    int32_t slotCount() const { return isScrollable ? kSlotCount : kSlotCountPlain; }

private:
    // Queues the area for relayout unless it carries the relayout mark.
    static void queueRelayout(CViewArea* area);
    void setSpread(double& side, double pixels);
    // Stores a width or height kind; a new kind queues the parent, whose passes read it.
    void setSizeKind(bool isWidth, uint32_t kind);
    void setSizeBalanced(bool isWidth);
    void setSizeCompact(bool isWidth);
    void setSizeCompactPercent(bool isWidth, double fraction);
    void setSizeFull(bool isWidth);
    void setSizeFixed(bool isWidth, double pixels);
    void setSizePercent(bool isWidth, double fraction);
    void setMinBalanced(bool isWidth);
    void setMinCompact(bool isWidth);
    void setLimitPercent(int32_t slot, double fraction);
    void updateCompactSize(bool isWidth);
    // Takes the remaining areas of a detached list off it, clears their marks and queues them again.
    static void requeue(CAreaList* list, CAreaList* CViewArea::*mark,
                        void (CViewAreaSolver::*add)(CViewArea*), CViewAreaSolver* solver);

    CLayoutProgram scratch[4];
};

} // namespace qel
