// View area: construction, setters, the solve driver and the total and clip boxes. The placement
// passes are in CViewAreaPasses.cpp.
#include "UI/CViewArea.h"

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/RelativeEqual.h"

#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// The largest length an area may take by default, in pixels at the scale of construction.
constexpr double kDefaultMaxLength = 999999;
// Lowest ratio of the visible part of a scrolled content.
constexpr double kMinRatioFloor = 0.0001;
// Boxes thinner than this take no spread and limit nothing.
constexpr double kMinBoxExtent = 1e-5;

// Limits r to b (the intersection rule): only a box of some extent is limited; an empty
// intersection keeps r's position with zero size.
void limitRect(TAreaRect& r, const TAreaRect& b) {
    // A box that is too thin on either axis returns unchanged, even when it lies wholly outside b,
    // so a box emptied once stays empty through further calls.
    if (!(r.width >= kMinBoxExtent && r.height >= kMinBoxExtent)) return;
    // Plain comparisons (the values are finite): this runs for every ancestor of every changed area.
    const double x0 = r.x > b.x ? r.x : b.x;
    const double y0 = r.y > b.y ? r.y : b.y;
    const double rx1 = r.x + r.width, bx1 = b.x + b.width;
    const double ry1 = r.y + r.height, by1 = b.y + b.height;
    // With r = {10, 10, 100, 50} and b = {50, 0, 100, 40} the corner is (50, 10), w = 110 - 50 =
    // 60 and h = 40 - 10 = 30.
    const double w = (rx1 < bx1 ? rx1 : bx1) - x0;
    const double h = (ry1 < by1 ? ry1 : by1) - y0;
    if (w > 0 && h > 0) {
        r = {x0, y0, w, h};
    } else {
        r.width = 0;
        r.height = 0;
    }
}

// The comparison is relative, so tiny arithmetic differences do not count as a change;
// computeBoxes uses it to decide whether the owner hears of new boxes.
bool sameRect(const TAreaRect& a, const TAreaRect& b) {
    return isRelativelyEqual(a.x, b.x) && isRelativelyEqual(a.y, b.y) &&
           isRelativelyEqual(a.width, b.width) && isRelativelyEqual(a.height, b.height);
}

// Text of value * 100 rounded half away from zero, with two decimals.
CString fixedText(double value) {
    double scaled = roundHalfAway(value * 100);
    // The negated comparison also catches NaN and infinity. Converting such a value, or one beyond
    // the int64_t range, would be undefined, so it prints as zero.
    if (!(std::fabs(scaled) < 9e18)) scaled = 0;
    return CString::fromFixed(int64_t(scaled), 2);
}

// The slots of one axis of an area.
struct TAxisSlots {
    // Indices into vars, so one body can build the programs of both axes. The two tables below are
    // filled by position and must follow this field order.
    int32_t size, available, outerLead, outerTrail, innerLead, innerTrail, compact, scroller, min, max;
};
constexpr TAxisSlots kAxisWidth = {
    kSlotWidth,           kSlotAvailableWidth,   kSlotOuterBorderLeft, kSlotOuterBorderRight,
    kSlotInnerBorderLeft, kSlotInnerBorderRight, kSlotCompactWidth,    kSlotScrollerWidth,
    kSlotMinWidth,        kSlotMaxWidth};
constexpr TAxisSlots kAxisHeight = {
    kSlotHeight,         kSlotAvailableHeight,   kSlotOuterBorderTop, kSlotOuterBorderBottom,
    kSlotInnerBorderTop, kSlotInnerBorderBottom, kSlotCompactHeight,  kSlotScrollerHeight,
    kSlotMinHeight,      kSlotMaxHeight};

// Takes the outer borders of the axis off the value on top of the stack.
void pushLessOuter(CLayoutProgram& p, const int32_t* vars, const TAxisSlots& a) {
    // Programs are postfix: the caller must already have pushed the value, and the result takes
    // its place on the stack.
    p.pushVar(vars[a.outerLead]);
    p.op(kOpSub);
    p.pushVar(vars[a.outerTrail]);
    p.op(kOpSub);
}

// A balanced child's share: the available length split by the parent's count of balanced children (all
// of it when there are none), less the outer borders.
void pushBalancedShare(CLayoutProgram& p, const int32_t* vars, int32_t balancedCountVar,
                       const TAxisSlots& a) {
    // Pushes dividend, divisor and the fallback for a zero divisor. With 300 available, three
    // balanced children and outer borders of 5 and 5 the share is 100 - 10 = 90; with a count of 0
    // it is 300 - 10 = 290.
    p.pushVar(vars[a.available]);
    p.pushVar(balancedCountVar);
    p.pushVar(vars[a.available]);
    p.op(kOpDivOr);
    pushLessOuter(p, vars, a);
}

// The compact length with the inner borders and, when the area scrolls, the scroller.
void pushCompactContent(CLayoutProgram& p, const int32_t* vars, const TAxisSlots& a, bool isScrollable) {
    p.pushVar(vars[a.compact]);
    p.pushVar(vars[a.innerLead]);
    p.op(kOpAdd);
    p.pushVar(vars[a.innerTrail]);
    p.op(kOpAdd);
    if (isScrollable) {
        p.pushVar(vars[a.scroller]);
        p.op(kOpAdd);
    }
}

// Holds the value on top of the stack between the axis minimum and maximum.
void pushClampToLimits(CLayoutProgram& p, const int32_t* vars, const TAxisSlots& a) {
    // kOpClamp expects the value, the minimum and the maximum pushed in this order.
    p.pushVar(vars[a.min]);
    p.pushVar(vars[a.max]);
    p.op(kOpClamp);
}

// Rounds the value on top of the stack to whole device pixels.
void pushSnapToPixels(CLayoutProgram& p, int32_t pixelScaleVar) {
    // Divides into device pixels, rounds there and scales back. A fractional scale can leave a
    // fraction: 100 at scale 1.5 gives 66.67, then 67, then 100.5, so the callers round once more.
    p.pushVar(pixelScaleVar);
    p.op(kOpDiv);
    p.op(kOpRound);
    p.pushVar(pixelScaleVar);
    p.op(kOpMul);
}

} // namespace

// --- Handler ----------------------------------------------------------------------------------------

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    if (!isDebugView) return nullptr;
    CString name;
    name.copyNarrow(fullName);
    CString totalText, clipText;
    totalText.copyNarrow(rectToString(total));
    clipText.copyNarrow(rectToString(clip));
    // The sizeof counts the terminating zero and the three %s marks that the texts replace, so the
    // line always fits.
    const int32_t size =
        name.length() + totalText.length() + clipText.length() + int32_t(sizeof kMsgViewAreaUpdate);
    CArray<char> line;
    line.setCountZeroed(size);
    std::snprintf(line.data, size_t(size), kMsgViewAreaUpdate, name.cStr(), totalText.cStr(),
                  clipText.cStr());
    writeConsole(line.data);
    return nullptr;
}

CError* CViewAreaUpdateHandler::onViewAreaAttach() {
    return nullptr;
}

// For example {1, 2.5, 100, 40} becomes "(1.00 2.50; 100.00 x 40.00)".
CString rectToString(const TAreaRect& rect) {
    CString text("(");
    text += fixedText(rect.x);
    text += " ";
    text += fixedText(rect.y);
    text += "; ";
    text += fixedText(rect.width);
    text += " x ";
    text += fixedText(rect.height);
    text += ")";
    return text;
}

// --- Life cycle ----------------------------------------------------------------------------------------

CViewArea::CViewArea(CViewAreaUpdateHandler* owner_, CViewArea* parent_, bool isScrollable_)
    : owner(owner_), parent(parent_), isScrollable(isScrollable_ ? 1 : 0) {
    // A child borrows the engine, the scale record and the scale variables of its parent, so a
    // whole tree shares one set and variable indices mean the same in all its areas.
    if (parent) {
        root = parent->root;
        windowScale = parent->windowScale;
        solver = parent->solver;
        totalScaleVar = parent->totalScaleVar;
        pixelScaleVar = parent->pixelScaleVar;
        totalScaleRecord = parent->totalScaleRecord;
        pixelScaleRecord = parent->pixelScaleRecord;
        parent->children.add(this);
        queueRelayout(parent);
        // Areas created below a scroller count as scrollers too, which decides in limitByParent
        // whether the parent's clip box is widened for them.
        isScroller = parent->isScroller;
        isEffectivelyVisible = parent->isEffectivelyVisible;
    } else {
        // setPlacement and setVisible return early without a parent, so they leave the root full
        // and visible.
        placement = kPlaceFull;
        root = this;
        windowScale = new CWindowScale;
        solver = new CViewAreaSolver;
        totalScaleVar = solver->allocVariable(this, &totalScaleRecord);
        pixelScaleVar = solver->allocVariable(this, &pixelScaleRecord);
        // The scale must hold a usable value before the first setScaledLength below, which divides
        // pixel lengths by it.
        solver->setValue(totalScaleVar, 1.0);
        solver->setValue(pixelScaleVar, 1.0);
    }
    // A plain area allocates only the slots before kSlotOffsetX. Its scrolling slots keep index 0
    // and a null record, so value() must not be called for them.
    for (int32_t slot = 0; slot < slotCount(); ++slot)
        vars[slot] = solver->allocVariable(this, &varRecords[slot]);
    // The size programs clamp to the maximum slots, so these need a large length from the start.
    // The kind is set by hand because setScaledLength does not touch it.
    setScaledLength(kSlotMaxWidth, true, true, kDefaultMaxLength);
    maxWidthKind = kSizeFixed;
    setScaledLength(kSlotMaxHeight, true, true, kDefaultMaxLength);
    maxHeightKind = kSizeFixed;
    if (isScrollable) {
        // A ratio of 1 means the content is as long as the visible part. It must not be zero, as
        // computeBoxes divides by it.
        solver->setValue(vars[kSlotRatioX], std::fmax(minRatioX, 1.0));
        solver->setValue(vars[kSlotRatioY], std::fmax(minRatioY, 1.0));
    }
}

CViewArea::~CViewArea() {
    // The mark points to the list the driver is draining at the moment. Taking the entry out keeps
    // the driver from popping a destroyed area.
    if (relayoutListRef) relayoutListRef->removeAt(relayoutListRef->indexOf(this));
    if (pendingListRef) pendingListRef->removeAt(pendingListRef->indexOf(this));
    if (changedListRef) { // the driver skips the entry
        // The driver walks this list by index, so the entry is set to null instead of removed; a
        // removal would shift the entries after it and one would be passed over.
        const int32_t i = changedListRef->indexOf(this);
        if (i >= 0) (*changedListRef)[i] = nullptr;
    }
    relayoutListRef = pendingListRef = changedListRef = nullptr;
    // The marks above cover only lists the driver has detached; this call is for the lists the
    // solver still holds.
    solver->removeArea(this);
    // No area keeps a destroyed target: a matching child keeps its place, as without one.
    for (CViewArea* matcher : matchedBy) matcher->matchArea = nullptr;
    // setMatchArea keeps both sides in step: an area with a matchArea is listed in that target's
    // matchedBy, so the index is expected to be found.
    if (matchArea) matchArea->matchedBy.removeAt(matchArea->matchedBy.indexOf(this));
    if (parent) {
        const int32_t i = parent->children.indexOf(this);
        if (i >= 0) parent->children.removeAt(i);
        queueRelayout(parent);
    }
    // Rows and slots give their variables back while the solver still exists; for the root it is
    // deleted just below.
    freeInlineRows();
    for (int32_t slot = 0; slot < slotCount(); ++slot) solver->freeVariable(vars[slot]);
    // A child's destructor still uses its parent and the solver, which is why children have to be
    // destroyed before the root gets here.
    if (root == this) {
        solver->freeVariable(totalScaleVar);
        solver->freeVariable(pixelScaleVar);
        delete solver;
        delete windowScale;
    }
}

void CViewArea::queueRelayout(CViewArea* area) {
    // An area that carries the mark is still waiting in the list being drained and will be placed
    // in this round anyway. The driver clears the mark before solveArea, so a request made during
    // the area's own pass is queued for the next round.
    if (area && !area->relayoutListRef) area->solver->addRelayoutArea(area);
}

// --- Setters -------------------------------------------------------------------------------------------

void CViewArea::setScaleVariables(double total, double pixel) {
    // Lengths are stored as programs that multiply by these variables, so setting them rescales
    // every such length without calling its setter again.
    solver->setValue(totalScaleVar, total);
    solver->setValue(pixelScaleVar, pixel);
}

void CViewArea::setScaledLength(int32_t slot, bool isRounded, bool isInPixels, double length) {
    // Zero, NaN and infinity all fail the comparison and are stored as a plain 0, which needs no
    // program because it is the same at every scale.
    if (!(std::fabs(length) > std::fabs(length) * kRelativeEqualEpsilon)) {
        solver->setValue(vars[slot], 0);
        return;
    }
    // At a total scale of 2, 30 pixels become the constant 15. The program 15 * scale gives 30 now
    // and 45 once the scale is 3.
    if (isInPixels) length /= totalScaleRecord->value;
    // scratch[0] is a shared work buffer that each setter clears before use, so a program built in
    // it must not be expected to outlast the next setter call.
    CLayoutProgram& p = scratch[0];
    p.clear();
    pushConst(solver, p, length);
    p.pushVar(totalScaleVar);
    p.op(kOpMul);
    if (isRounded) p.op(kOpRound);
    solver->setProgram(vars[slot], p);
}

void CViewArea::setCompactWidth(double pixels) {
    isCompactWidthAuto = 0;
    // Negative lengths become 0; the other fixed size and limit setters do the same.
    setScaledLength(kSlotCompactWidth, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setCompactHeight(double pixels) {
    isCompactHeightAuto = 0;
    setScaledLength(kSlotCompactHeight, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setMinWidth(double pixels) {
    // The kind is stored directly, so no relayout is queued. The size programs read the minimum as
    // a variable and follow a new value by propagation.
    minWidthKind = kSizeFixed;
    setScaledLength(kSlotMinWidth, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setMinHeight(double pixels) {
    minHeightKind = kSizeFixed;
    setScaledLength(kSlotMinHeight, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setMaxWidth(double pixels) {
    maxWidthKind = kSizeFixed;
    setScaledLength(kSlotMaxWidth, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setMaxHeight(double pixels) {
    maxHeightKind = kSizeFixed;
    setScaledLength(kSlotMaxHeight, true, true, pixels < 0 ? 0 : pixels);
}

void CViewArea::setScrollerWidth(double pixels) {
    // A plain area has no scroller slot: its index entry is still 0, so without this test the call
    // would write to an unrelated variable. The ratio and offset setters are guarded for the same
    // reason.
    if (isScrollable) setScaledLength(kSlotScrollerWidth, true, true, pixels);
}

void CViewArea::setScrollerHeight(double pixels) {
    if (isScrollable) setScaledLength(kSlotScrollerHeight, true, true, pixels);
}

void CViewArea::setRatioX(double ratio) {
    // The lower bound keeps the later division in computeBoxes away from zero; fmax also turns NaN
    // into the minimum.
    if (isScrollable) solver->setValue(vars[kSlotRatioX], std::fmax(ratio, minRatioX));
}

void CViewArea::setRatioY(double ratio) {
    if (isScrollable) solver->setValue(vars[kSlotRatioY], std::fmax(ratio, minRatioY));
}

void CViewArea::setOffsetX(double offset) {
    // The offset is a fraction of the content length, not pixels: 0.25 with content 400 wide moves
    // the total box 100 to the left.
    if (isScrollable) solver->setValue(vars[kSlotOffsetX], offset);
}

void CViewArea::setOffsetY(double offset) {
    if (isScrollable) solver->setValue(vars[kSlotOffsetY], offset);
}

void CViewArea::setMinRatioX(double ratio) {
    // Holds the minimum between kMinRatioFloor and 1, with NaN ending at the floor. A ratio
    // already stored is not adjusted; the new bound applies from the next setRatioX.
    minRatioX = std::fmax(std::fmin(std::fmax(ratio, 0.0), 1.0), kMinRatioFloor);
}

void CViewArea::setMinRatioY(double ratio) {
    minRatioY = std::fmax(std::fmin(std::fmax(ratio, 0.0), 1.0), kMinRatioFloor);
}

void CViewArea::setAlignmentH(int32_t alignment) {
    // An area is positioned by its parent's passes, so the parent is queued, and an unchanged
    // value costs no pass. The inline alignments below govern the area's own children and queue
    // the area itself.
    if (alignment == alignmentH) return;
    alignmentH = alignment;
    queueRelayout(parent);
}

void CViewArea::setAlignmentV(int32_t alignment) {
    if (alignment == alignmentV) return;
    alignmentV = alignment;
    queueRelayout(parent);
}

void CViewArea::setInlineAlignmentH(int32_t alignment) {
    inlineAlignmentH = alignment;
    queueRelayout(this);
}

void CViewArea::setInlineAlignmentV(int32_t alignment) {
    inlineAlignmentV = alignment;
    queueRelayout(this);
}

void CViewArea::setInlineVertical(bool vertical) {
    isInlineVertical = vertical ? 1 : 0;
    queueRelayout(this);
}

void CViewArea::setNewInlineRow(bool newRow) {
    isNewInlineRow = newRow ? 1 : 0;
    queueRelayout(parent);
}

void CViewArea::setOpaqueBorder(bool has, double left, double top, double right, double bottom) {
    // These widths stay in user-interface units outside the solver. applyOpaqueBorder scales them
    // when it is called, so nothing has to be queued here.
    hasOpaqueBorder = has ? 1 : 0;
    opaqueLeft = left;
    opaqueTop = top;
    opaqueRight = right;
    opaqueBottom = bottom;
}

void CViewArea::setSpread(double& side, double pixels) {
    // Dividing by the scale keeps the spread valid after a scale change, since computeBoxes
    // multiplies it back. Only the boxes depend on it, so the area is queued for new boxes and not
    // for placement.
    side = pixels / totalScaleRecord->value;
    solver->addChangedArea(this);
}

void CViewArea::setUnclipLevel(int32_t level) {
    unclipLevel = level;
    // The boxes may come out the same under the new level. The flag makes computeBoxes report them
    // to the owner all the same.
    isForceBoxUpdate = 1;
    solver->addChangedArea(this);
}

void CViewArea::setPlacement(uint32_t kind) {
    if (!parent) return;
    placement = kind;
    if (kind == kPlaceScrollerH || kind == kPlaceScrollerV || kind == kPlaceScrollerP) {
        isScroller = 1;
        // Scroller placements rely on the scroller slots that only a scrollable parent has. Under
        // any other parent the area is placed inline and a console line tells of it.
        if (!parent->isScrollable) {
            char line[96];
            std::snprintf(line, sizeof line, kMsgInvalidPlacement, int(kind));
            writeConsole(line);
            placement = kPlaceInline;
            queueRelayout(parent);
            return;
        }
    }
    if (kind == kPlaceFull) isCompactWidthAuto = 0;
    queueRelayout(parent);
}

void CViewArea::setVisible(bool visible) {
    if (!parent) return;
    // isVisible is the area's own setting and survives while an ancestor is hidden;
    // isEffectivelyVisible combines it with the parent's state.
    isVisible = visible ? 1 : 0;
    updateEffectiveVisibility();
}

void CViewArea::updateEffectiveVisibility() {
    if (!parent) return;
    const uint8_t effective = parent->isEffectivelyVisible ? isVisible : 0;
    // Descendants depend on this area only through its effective value, so when that is unchanged
    // the whole subtree can be skipped.
    if (effective == isEffectivelyVisible) return;
    // Must be stored before the loop, because each child reads it through its parent pointer.
    isEffectivelyVisible = effective;
    for (CViewArea* child : children) child->updateEffectiveVisibility();
    queueRelayout(parent);
}

void CViewArea::setMatchArea(CViewArea* target) {
    // Variable indices are meaningful within one solver only, so a target from another tree counts
    // as no target.
    if (target && target->solver != solver) target = nullptr;
    if (target == matchArea) return;
    // The old target has to forget this area before matchArea is overwritten; otherwise its
    // matchedBy would keep a stale pointer that its destructor later follows.
    if (matchArea) matchArea->matchedBy.removeAt(matchArea->matchedBy.indexOf(this));
    matchArea = target;
    if (target) target->matchedBy.add(this);
    queueRelayout(parent);
}

void CViewArea::applyOpaqueBorder(TAreaRect& rect) const {
    // At scale 2, with left 3 and right 5, a rectangle at x 10 and 100 wide becomes x 16 and 84
    // wide.
    const double s = totalScaleRecord->value;
    rect.x += opaqueLeft * s;
    rect.y += opaqueTop * s;
    rect.width -= (opaqueLeft + opaqueRight) * s;
    rect.height -= (opaqueTop + opaqueBottom) * s;
}

// --- Size kinds ------------------------------------------------------------------------------------------

void CViewArea::setSizeKind(bool isWidth, uint32_t kind) {
    uint32_t& stored = isWidth ? widthKind : heightKind;
    if (stored == kind) return;
    stored = kind;
    // The parent's passes read the kinds (runs of docked children, fixed row lengths, compact sizes).
    queueRelayout(parent);
}

void CViewArea::setSizeBalanced(bool isWidth) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizeBalanced);
    CLayoutProgram& p = scratch[0];
    p.clear();
    // The count is a variable of the parent, so the share follows when the number of balanced
    // siblings changes. The root has no siblings and starts from 0, which the clamp can raise to
    // its minimum.
    if (parent) {
        pushBalancedShare(p, vars, parent->vars[kSlotBalancedCount], a);
    } else {
        pushConst(solver, p, 0);
    }
    pushClampToLimits(p, vars, a);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setSizeCompact(bool isWidth) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizeCompact);
    CLayoutProgram& p = scratch[0];
    p.clear();
    // A compact length of 80 with inner borders 4 and 4 and a scroller of 10 gives 98; a maximum
    // of 90 then holds it at 90. Clamping comes before snapping, so the snapped size can differ
    // slightly from the limit.
    pushCompactContent(p, vars, a, isScrollable);
    pushClampToLimits(p, vars, a);
    pushSnapToPixels(p, pixelScaleVar);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setSizeCompactPercent(bool isWidth, double fraction) {
    if (!parent) return; // no parent compact size to take a share of
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizeCompactPercent);
    CLayoutProgram& p = scratch[0];
    p.clear();
    p.pushVar(parent->vars[a.compact]);
    p.pushVar(vars[a.available]);
    pushLessOuter(p, vars, a);
    // Takes the larger of the parent's compact length and the own cell less the outer borders.
    // With 200, a cell of 150, borders 5 and 5 and a fraction of 0.5 this is max(200, 140) * 0.5 =
    // 100.
    p.op(kOpMax);
    if (!isRelativelyEqual(fraction, 1.0)) {
        pushConst(solver, p, fraction);
        p.op(kOpMul);
    }
    pushClampToLimits(p, vars, a);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setSizeFull(bool isWidth) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizeFull);
    CLayoutProgram& p = scratch[0];
    p.clear();
    p.pushVar(vars[a.available]);
    pushLessOuter(p, vars, a);
    // computeBoxes takes the scroller off the clip box again, so adding it here lets the visible
    // part fill the cell: 300 available and a scroller of 12 give a size of 312 and a clip length
    // of 300.
    if (isScrollable) {
        p.pushVar(vars[a.scroller]);
        p.op(kOpAdd);
    }
    pushClampToLimits(p, vars, a);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setSizeFixed(bool isWidth, double pixels) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizeFixed);
    // Window overlays and unclip level -2 are limited by the root's clip box, so its size is
    // written at once and does not wait for the next solve. It is the length as passed, before
    // clamping and rounding.
    if (!parent) (isWidth ? clipBox.width : clipBox.height) = pixels;
    CLayoutProgram& p = scratch[0];
    p.clear();
    pushConst(solver, p, std::fmax(pixels, 0.0) / totalScaleRecord->value);
    p.pushVar(totalScaleVar);
    p.op(kOpMul);
    pushClampToLimits(p, vars, a);
    pushSnapToPixels(p, pixelScaleVar);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setSizePercent(bool isWidth, double fraction) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    setSizeKind(isWidth, kSizePercent);
    // fmax replaces NaN by 0, so the fraction lies between 0 and 1 for any input.
    const double g = std::fmin(std::fmax(fraction, 0.0), 1.0);
    CLayoutProgram& p = scratch[0];
    p.clear();
    p.pushVar(vars[a.available]);
    if (!isRelativelyEqual(g, 1.0)) {
        pushConst(solver, p, g);
        p.op(kOpMul);
    }
    // The borders come off after the fraction is applied: half of 400 with borders 10 and 10 is
    // 200 - 20 = 180, not half of 380.
    pushLessOuter(p, vars, a);
    pushClampToLimits(p, vars, a);
    p.op(kOpRound);
    solver->setProgram(vars[a.size], p);
}

void CViewArea::setMinBalanced(bool isWidth) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    (isWidth ? minWidthKind : minHeightKind) = kSizeBalanced;
    // Without a parent there is no count of balanced children to share by, so the minimum loses
    // its program.
    if (!parent) {
        solver->clearProgram(vars[a.min]);
        return;
    }
    CLayoutProgram& p = scratch[0];
    p.clear();
    pushBalancedShare(p, vars, parent->vars[kSlotBalancedCount], a);
    solver->setProgram(vars[a.min], p);
}

void CViewArea::setMinCompact(bool isWidth) {
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    (isWidth ? minWidthKind : minHeightKind) = kSizeCompact;
    CLayoutProgram& p = scratch[0];
    p.clear();
    // The minimum reads the area's own compact slot, so it grows and shrinks with the content. It
    // needs no clamp, being a limit itself.
    pushCompactContent(p, vars, a, isScrollable);
    solver->setProgram(vars[a.min], p);
}

void CViewArea::setLimitPercent(int32_t slot, double fraction) {
    // The slot must be one of the four minimum and maximum slots; any other would be handled as
    // the maximum height.
    const bool isWidth = slot == kSlotMinWidth || slot == kSlotMaxWidth;
    const TAxisSlots& a = isWidth ? kAxisWidth : kAxisHeight;
    uint32_t& kind = slot == kSlotMinWidth    ? minWidthKind
                     : slot == kSlotMinHeight ? minHeightKind
                     : slot == kSlotMaxWidth  ? maxWidthKind
                                              : maxHeightKind;
    kind = kSizePercent;
    CLayoutProgram& p = scratch[0];
    p.clear();
    p.pushVar(vars[a.available]);
    pushConst(solver, p, std::fmin(std::fmax(fraction, 0.0), 1.0));
    p.op(kOpMul);
    pushLessOuter(p, vars, a);
    solver->setProgram(vars[slot], p);
}

// --- Dump --------------------------------------------------------------------------------------------------

void CViewArea::dump(const CString& prefix) const {
    CString narrow;
    narrow.copyNarrow(prefix);
    // The extra 512 characters are for the fixed text and the numbers. snprintf is given the size,
    // so a longer line is cut off instead of overrunning the buffer.
    const int32_t size = narrow.length() + 512;
    CArray<char> line;
    line.setCountZeroed(size);
    auto v = [this](int32_t slot) { return value(slot); };
    std::snprintf(line.data, size_t(size), kMsgDumpCompactSize, narrow.cStr(), v(kSlotCompactWidth),
                  v(kSlotCompactHeight), int(isCompactWidthAuto), int(isCompactHeightAuto));
    writeConsole(line.data);
    std::snprintf(line.data, size_t(size), kMsgDumpClipArea, narrow.cStr(), v(kSlotX), v(kSlotY),
                  v(kSlotWidth), v(kSlotHeight));
    writeConsole(line.data);
    std::snprintf(line.data, size_t(size), kMsgDumpInnerBorder, narrow.cStr(), v(kSlotInnerBorderTop),
                  v(kSlotInnerBorderRight), v(kSlotInnerBorderBottom), v(kSlotInnerBorderLeft));
    writeConsole(line.data);
    std::snprintf(line.data, size_t(size), kMsgDumpOuterBorder, narrow.cStr(), v(kSlotOuterBorderTop),
                  v(kSlotOuterBorderRight), v(kSlotOuterBorderBottom), v(kSlotOuterBorderLeft));
    writeConsole(line.data);
    std::snprintf(line.data, size_t(size), kMsgDumpPlacement, narrow.cStr(), v(kSlotPlacementX),
                  v(kSlotPlacementY), v(kSlotPlacementWidth), v(kSlotPlacementHeight), v(kSlotAvailableWidth),
                  v(kSlotAvailableHeight));
    writeConsole(line.data);
}

// --- Driver ---------------------------------------------------------------------------------------------

CError* CViewArea::solve() {
    QEL_TRY(solvePending());
    return nullptr;
}

void CViewArea::requeue(CAreaList* list, CAreaList* CViewArea::*mark,
                        void (CViewAreaSolver::*add)(CViewArea*), CViewAreaSolver* solver) {
    // The marks must be cleared here because the caller deletes the list they point to.
    for (CViewArea* area : *list) {
        area->*mark = nullptr;
        (solver->*add)(area);
    }
    list->clearCount();
}

CError* CViewArea::solvePending() {
    CViewAreaSolver* s = solver;
    // Each step can queue work for the others, such as a content hook that changes the compact
    // size, so the rounds go on until all three lists are empty.
    for (int32_t round = 0;; ++round) {
        if (!CViewAreaSolver::hasAreas(s->relayoutList) && !CViewAreaSolver::hasAreas(s->changedList) &&
            !CViewAreaSolver::hasAreas(s->pendingList))
            return nullptr;
        // Reaching the limit is reported on the console but is not an error; areas still queued
        // stay there for the next solve.
        if (round == kLayoutMaxRounds) {
            char line[64];
            std::snprintf(line, sizeof line, kMsgLayoutNotSettled, int(kLayoutMaxRounds));
            writeConsole(line);
            return nullptr;
        }

        // 1. Relayout, last queued first.
        if (CViewAreaSolver::hasAreas(s->relayoutList)) {
            // The list is detached first, so requests made during the passes land in the solver's
            // own list and are handled in a later round.
            CAreaList* list = s->takeRelayoutList();
            for (CViewArea* area : *list) area->relayoutListRef = list;
            while (list->size() > 0) {
                CViewArea* area = list->last();
                list->removeAt(list->size() - 1);
                // Cleared before the pass, so that the area can be queued again by its own
                // solveArea.
                area->relayoutListRef = nullptr;
                area->solveArea();
            }
            delete list;
        }

        // 2. Boxes of the changed areas, first queued first. computeBoxes clears an area's mark (also
        // for ancestors computed on the way); entries without the mark are done or destroyed.
        if (CViewAreaSolver::hasAreas(s->changedList)) {
            CAreaList* list = s->takeChangedList();
            for (CViewArea* area : *list) area->changedListRef = list;
            for (int32_t i = 0; i < list->size(); ++i) {
                CViewArea* area = (*list)[i];
                // The identity test matters as well as the null test: a mark that no longer points
                // to this list means the boxes were already computed for a descendant.
                if (!area || area->changedListRef != list) continue;
                if (CError* error = computeBoxes(area)) {
                    // A failure loses no work: entries not yet computed leave the list that is
                    // about to be deleted and go back to the solver, followed by the failed area.
                    for (int32_t j = i + 1; j < list->size(); ++j) {
                        CViewArea* rest = (*list)[j];
                        if (!rest || rest->changedListRef != list) continue;
                        rest->changedListRef = nullptr;
                        s->addChangedArea(rest);
                    }
                    s->addChangedArea(area);
                    delete list;
                    return QEL_WRAP(error);
                }
            }
            delete list;
            // Boxes that queued further changes: start over before any content hook runs.
            if (CViewAreaSolver::hasAreas(s->changedList)) continue;
        }

        // 3. Content hooks, last queued first.
        if (CViewAreaSolver::hasAreas(s->pendingList)) {
            CAreaList* list = s->takePendingList();
            for (CViewArea* area : *list) area->pendingListRef = list;
            while (list->size() > 0) {
                CViewArea* area = list->last();
                list->removeAt(list->size() - 1);
                // Cleared before the hook runs, so that no mark is left on an area that is no
                // longer in the list.
                area->pendingListRef = nullptr;
                CError* error = area->owner ? area->owner->onViewAreaAttach() : nullptr;
                if (error) {
                    // The remaining areas go back first and the failed one last, so it is the
                    // first to be tried again.
                    requeue(list, &CViewArea::pendingListRef, &CViewAreaSolver::addPendingArea, s);
                    s->addPendingArea(area);
                    delete list;
                    return QEL_WRAP(error);
                }
            }
            delete list;
        }
    }
}

// --- Boxes ------------------------------------------------------------------------------------------------

namespace {

// Limits r by parent p of a: p's total box (inside its inner border unless a is an overlay), then p's
// clip box; a scroller of a scrollable parent is limited by the clip box widened by the scrollers.
void limitByParent(const CViewArea* a, const CViewArea* p, TAreaRect& r) {
    TAreaRect clip = p->clipBox;
    // Scrollers lie outside the clip box, which computeBoxes has already narrowed by their size.
    // With a scroller of 12 a clip width of 288 is widened back to 300; the scrolled total box
    // does not limit them.
    if (a->isScroller && p->isScrollable) {
        clip.width += p->value(kSlotScrollerWidth);
        clip.height += p->value(kSlotScrollerHeight);
    } else {
        TAreaRect total = p->totalBox;
        // Ordinary children may not draw over the parent's inner border, while an overlay may
        // cover it up to the edge of the total box.
        if (a->placement != kPlaceOverlay) {
            const double left = p->value(kSlotInnerBorderLeft), top = p->value(kSlotInnerBorderTop);
            total.x += left;
            total.y += top;
            total.width -= left + p->value(kSlotInnerBorderRight);
            total.height -= top + p->value(kSlotInnerBorderBottom);
        }
        limitRect(r, total);
    }
    limitRect(r, clip);
}

} // namespace

CError* CViewArea::computeBoxes(CViewArea* a) {
    ++solver->boxComputationCount;
    a->changedListRef = nullptr; // taken out of the driver's list (its entry is skipped)
    // A hidden area reports two empty boxes without comparing them to the old ones and without
    // walking its ancestors.
    if (!a->isEffectivelyVisible) {
        a->totalBox = {};
        const TAreaRect zero;
        if (CError* error = a->owner ? a->owner->handleViewAreaUpdate(zero, zero) : nullptr) {
            solver->addChangedArea(a);
            return QEL_WRAP(error);
        }
        return nullptr;
    }
    TAreaRect clip, total;
    // Clipping may first have to compute ancestors that are still queued, and their owners'
    // handlers can change variables. The second pass then reads everything again; there is no
    // third.
    for (int32_t pass = 0; pass < 2; ++pass) {
        const double x = a->value(kSlotX), y = a->value(kSlotY);
        const double w = a->value(kSlotWidth), h = a->value(kSlotHeight);
        if (a->isScrollable) {
            clip = {x, y, w - a->value(kSlotScrollerWidth), h - a->value(kSlotScrollerHeight)};
            // The ratio is the visible share of the content. A size of 312 less a scroller of 12
            // gives a clip width of 300; at ratio 0.25 the content is 1200 wide, and an offset of
            // 0.1 puts its left edge at x - 120.
            const double cw = clip.width / a->value(kSlotRatioX), ch = clip.height / a->value(kSlotRatioY);
            total = {x - a->value(kSlotOffsetX) * cw, y - a->value(kSlotOffsetY) * ch, cw, ch};
        } else {
            clip = total = {x, y, w, h};
        }
        const double s = totalScaleRecord->value;
        // Spreads are rounded one by one, so they move the box edges by whole pixels.
        const double l = roundHalfAway(a->spreadLeft * s), t = roundHalfAway(a->spreadTop * s);
        const double r = roundHalfAway(a->spreadRight * s), b = roundHalfAway(a->spreadBottom * s);
        for (TAreaRect* box : {&clip, &total}) {
            if (box->width >= kMinBoxExtent && box->height >= kMinBoxExtent)
                *box = {box->x - l, box->y - t, box->width + l + r, box->height + t + b};
        }
        bool ancestorComputed = false;
        // Level -1 clips to scrollable ancestors only and -2 to the root's clip box only; from 0
        // upwards it is the number of nearest ancestors that do not limit the box.
        if (a->unclipLevel == -1)
            QEL_TRY(clipToAncestors(a, clip, ancestorComputed));
        else if (a->unclipLevel == -2)
            limitRect(clip, root->clipBox);
        else
            QEL_TRY(clipToLevel(a, clip, ancestorComputed, a->unclipLevel));
        if (!ancestorComputed) break;
    }
    if (sameRect(clip, a->clipBox) && sameRect(total, a->totalBox) && !a->isForceBoxUpdate) return nullptr;
    // Stored before the handler is called, so an owner that reads the area's boxes there sees the
    // new ones.
    a->clipBox = clip;
    a->totalBox = total;
    a->isForceBoxUpdate = 0;
    if (CError* error = a->owner ? a->owner->handleViewAreaUpdate(total, clip) : nullptr) {
        solver->addChangedArea(a); // the view has not heard of these boxes: the next solve tells it again
        a->isForceBoxUpdate = 1;
        return QEL_WRAP(error);
    }
    // Reached only when the boxes changed or were forced and the owner took them without an error.
    solver->addDirtyArea(a);
    return nullptr;
}

CError* CViewArea::clipToAncestors(CViewArea* a, TAreaRect& r, bool& ancestorComputed) {
    // The test also applies to each ancestor on the way up, so the walk ends at the nearest window
    // overlay and uses the root's clip box from there.
    if (a->placement == kPlaceWindowOverlay) {
        limitRect(r, a->root->clipBox);
        return nullptr;
    }
    CViewArea* p = a->parent;
    if (!p) return nullptr;
    // A marked parent still has old boxes, so they are brought up to date before use; the flag
    // tells computeBoxes to run its second pass.
    if (p->changedListRef) {
        QEL_TRY(computeBoxes(p));
        ancestorComputed = true;
    }
    if (!p->isEffectivelyVisible) return nullptr;
    if (p->isScrollable) limitByParent(a, p, r);
    // The parent becomes the area of the next step, so its own placement and scroller mark decide
    // how the grandparent limits the box.
    QEL_TRY(clipToAncestors(p, r, ancestorComputed));
    return nullptr;
}

CError* CViewArea::clipToLevel(CViewArea* a, TAreaRect& r, bool& ancestorComputed, int32_t level) {
    if (a->placement == kPlaceWindowOverlay) {
        limitRect(r, a->root->clipBox);
        return nullptr;
    }
    CViewArea* p = a->parent;
    if (!p) return nullptr;
    if (p->changedListRef) {
        QEL_TRY(computeBoxes(p));
        ancestorComputed = true;
    }
    if (!p->isEffectivelyVisible) {
        // Below a hidden parent nothing is visible, so the box is emptied, unless the level still
        // skips this ancestor.
        if (level <= 0) r = {};
        return nullptr;
    }
    // With level 1 the parent is skipped and the grandparent is the first to limit the box. The
    // level counts down to 0 and stays there, so every later ancestor limits it too.
    if (level <= 0) limitByParent(a, p, r);
    QEL_TRY(clipToLevel(p, r, ancestorComputed, level > 0 ? level - 1 : level));
    return nullptr;
}

} // namespace qel
