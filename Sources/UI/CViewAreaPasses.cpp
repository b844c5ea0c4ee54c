// View area: the placement passes of solveArea (inline rows and compact sizes, docked children, inline
// flow, overlays and scrollers). Every pass only installs programs; positions then follow sizes by
// propagation. Programs stay a few words long: each child's cell reads the previous child's cell
// variables instead of repeating their words.
#include "UI/CViewArea.h"

namespace qel {

namespace {

// Indexes into contentPrograms. Code below loops over 0 to 3 to clear or round the whole set, so a
// new entry here means changing those loops too.
enum EContent : int32_t { kContentX, kContentY, kContentWidth, kContentHeight };

// The single test for belonging to the inline flow. Row building, row measuring and row placement
// must all use it, because a row's index range can also span children that fail it.
bool isInlineVisible(const CViewArea* c) {
    return c->isEffectivelyVisible && c->placement == kPlaceInline;
}

// A range test, so it depends on the numeric order of the placement constants: a constant inserted
// between kPlaceFull and kPlaceRight becomes docked.
bool isDocked(uint32_t placement) {
    return placement >= kPlaceFull && placement <= kPlaceRight;
}

// PushVar size, PushVar lead, Add, PushVar trail, Add.
void pushExtent(CLayoutProgram& p, const CViewArea* c, int32_t size, int32_t lead, int32_t trail) {
    // Programs run on a stack, with operands before their operator. This sequence leaves exactly
    // one value, the size plus both borders, so a caller can push it in the middle of a longer
    // program and then combine it with what lies below.
    p.pushVar(c->var(size));
    p.pushVar(c->var(lead));
    p.op(kOpAdd);
    p.pushVar(c->var(trail));
    p.op(kOpAdd);
}

void pushHorizontalExtent(CLayoutProgram& p, const CViewArea* c) {
    pushExtent(p, c, kSlotWidth, kSlotOuterBorderLeft, kSlotOuterBorderRight);
}

void pushVerticalExtent(CLayoutProgram& p, const CViewArea* c) {
    pushExtent(p, c, kSlotHeight, kSlotOuterBorderTop, kSlotOuterBorderBottom);
}

// The slots one axis of a docked child reads for its position.
struct TDockAxis {
    int32_t placementPos, placementSize, size, outerLead, outerTrail;
};
// The values follow the field order of TDockAxis. All five are plain int32_t, so swapping two of
// them still compiles and only shows up as a wrong position.
constexpr TDockAxis kDockX = {kSlotPlacementX, kSlotPlacementWidth, kSlotWidth, kSlotOuterBorderLeft,
                              kSlotOuterBorderRight};
constexpr TDockAxis kDockY = {kSlotPlacementY, kSlotPlacementHeight, kSlotHeight, kSlotOuterBorderTop,
                              kSlotOuterBorderBottom};

// A docked child's position on one axis: the start of its cell plus its lead border, moved on by the
// free length of the cell when it docks at the far end, or by half or all of it when it is aligned
// (alignment 0 centres, above 0 ends, below 0 does not align).
void buildDockedPosition(CLayoutProgram& p, const CViewArea* c, const TDockAxis& a, int32_t alignment,
                         bool isFarEnd) {
    // Example: a cell starting at 10 and 100 long holds a child of size 40 with borders 2 and 3.
    // The base position is 12 and the free length 100 - 45 = 55. Far end gives 67, so the box ends
    // at 107 and its trailing border at 110, the end of the cell. Centred gives 12 + 27.5 before
    // rounding.
    p.clear();
    p.pushVar(c->var(a.placementPos));
    p.pushVar(c->var(a.outerLead));
    p.op(kOpAdd);
    const bool isAligned = alignment >= 0;
    if (isAligned || isFarEnd) {
        p.pushVar(c->var(a.placementSize));
        pushExtent(p, c, a.size, a.outerLead, a.outerTrail);
        // Only the far end rounds the extent before it is taken off the cell; an aligned child
        // subtracts it as it is and relies on the rounding of the final position.
        if (isFarEnd) p.op(kOpRound);
        p.op(kOpSub);
        if (isAligned && alignment == 0) p.op(kOpHalf);
        p.op(kOpAdd);
    }
    p.op(kOpRound);
}

} // namespace

void CViewArea::solveArea() {
    // The order matters. Compact sizes read the inline rows, so the rows come first. Docked
    // children then eat into contentPrograms, and inline children get what is left. The content
    // programs are rebuilt before the overlays, which must see the whole area again, this time
    // without inner borders.
    prepareInlineRows();
    if (isCompactWidthAuto) updateCompactWidth();
    if (isCompactHeightAuto) updateCompactHeight();
    updateBalancedCount();
    buildContentPrograms(true);
    // Must come before the placement passes, since it clears the very slots they fill.
    resetChildPrograms();
    placeDockedChildren();
    placeInlineChildren();
    buildContentPrograms(false);
    placeOverlayChildren();
}

// Counts visible children with a placement value from kPlaceInline to kPlaceRight, whatever their
// size kind. The result is stored as a plain value instead of a program, so it changes only when
// this method runs again.
void CViewArea::updateBalancedCount() {
    int32_t count = 0;
    for (const CViewArea* child : children)
        if (child->isEffectivelyVisible && child->placement >= kPlaceInline &&
            child->placement <= kPlaceRight)
            ++count;
    solver->setValue(vars[kSlotBalancedCount], double(count));
}

// Writes the start and length of the content area on both axes as four programs. With inside set,
// the inner borders are taken off: the start moves by the leading one and the length shrinks by
// both. The placement passes later overwrite these programs, hence the clearing at the top.
void CViewArea::buildContentPrograms(bool inside) {
    CLayoutProgram* c = contentPrograms;
    for (int32_t i = 0; i < 4; ++i) c[i].clear();
    if (isScrollable) {
        const bool axes[2] = {true, false};
        for (bool horizontal : axes) {
            const int32_t pos = horizontal ? kSlotX : kSlotY, size = horizontal ? kSlotWidth : kSlotHeight;
            const int32_t offset = horizontal ? kSlotOffsetX : kSlotOffsetY;
            const int32_t scroller = horizontal ? kSlotScrollerWidth : kSlotScrollerHeight;
            const int32_t ratio = horizontal ? kSlotRatioX : kSlotRatioY;
            const int32_t lead = horizontal ? kSlotInnerBorderLeft : kSlotInnerBorderTop;
            const int32_t trail = horizontal ? kSlotInnerBorderRight : kSlotInnerBorderBottom;
            CLayoutProgram& p = c[horizontal ? kContentX : kContentY];
            // Start = position - offset * (size - scroller) / ratio. Example: position 10, size
            // 220, scroller 20, ratio 0.5 and offset 0.25 give 10 - 0.25 * 200 / 0.5 = -90, so the
            // content begins 100 before the area does.
            p.pushVar(vars[pos]);
            p.pushVar(vars[offset]);
            p.pushVar(vars[size]);
            p.pushVar(vars[scroller]);
            p.op(kOpSub);
            p.op(kOpMul);
            p.pushVar(vars[ratio]);
            p.op(kOpDiv);
            p.op(kOpSub);
            if (inside) {
                // The border is added after the scroll shift, so it moves with the content. With a
                // leading border of 5 the start of -90 becomes -85.
                p.pushVar(vars[lead]);
                p.op(kOpAdd);
            }
            CLayoutProgram& q = c[horizontal ? kContentWidth : kContentHeight];
            // Length = (size - scroller) / ratio. With the same numbers it is 200 / 0.5 = 400,
            // twice the visible 200. Borders of 5 on each side then leave 390.
            q.pushVar(vars[size]);
            q.pushVar(vars[scroller]);
            q.op(kOpSub);
            q.pushVar(vars[ratio]);
            q.op(kOpDiv);
            if (inside) {
                q.pushVar(vars[lead]);
                q.op(kOpSub);
                q.pushVar(vars[trail]);
                q.op(kOpSub);
            }
        }
        // Leaves before the rounding at the end, so the programs of a scrollable area can yield
        // fractions.
        return;
    }
    c[kContentX].pushVar(vars[kSlotX]);
    c[kContentY].pushVar(vars[kSlotY]);
    c[kContentWidth].pushVar(vars[kSlotWidth]);
    c[kContentHeight].pushVar(vars[kSlotHeight]);
    if (inside) {
        c[kContentX].pushVar(vars[kSlotInnerBorderLeft]);
        c[kContentX].op(kOpAdd);
        c[kContentY].pushVar(vars[kSlotInnerBorderTop]);
        c[kContentY].op(kOpAdd);
        c[kContentWidth].pushVar(vars[kSlotInnerBorderLeft]);
        c[kContentWidth].op(kOpSub);
        c[kContentWidth].pushVar(vars[kSlotInnerBorderRight]);
        c[kContentWidth].op(kOpSub);
        c[kContentHeight].pushVar(vars[kSlotInnerBorderTop]);
        c[kContentHeight].op(kOpSub);
        c[kContentHeight].pushVar(vars[kSlotInnerBorderBottom]);
        c[kContentHeight].op(kOpSub);
    }
    for (int32_t i = 0; i < 4; ++i) c[i].op(kOpRound);
}

// Covers hidden children as well. The placement passes skip those, so without this step they would
// keep programs that read the cells of former neighbours or variables of freed rows.
void CViewArea::resetChildPrograms() {
    static constexpr int32_t kReset[] = {kSlotX,
                                         kSlotY,
                                         kSlotPlacementX,
                                         kSlotPlacementY,
                                         kSlotPlacementWidth,
                                         kSlotPlacementHeight,
                                         kSlotAvailableWidth,
                                         kSlotAvailableHeight};
    for (CViewArea* child : children) {
        for (int32_t slot : kReset) solver->clearProgram(child->vars[slot]);
        solver->addChangedArea(child);
    }
}

// --- Inline rows and compact sizes -------------------------------------------------------------------------

void CViewArea::freeInlineRows() {
    // Each row owns four solver variables. They must go back to the solver before the list is
    // emptied, because the list holds their only record.
    for (const TInlineRow& row : inlineRows) {
        solver->freeVariable(row.mainLength);
        solver->freeVariable(row.fixedMainLength);
        solver->freeVariable(row.crossExtent);
        solver->freeVariable(row.fixedCrossExtent);
    }
    inlineRows.clearCount();
}

// Splits the inline children into rows, each stored as a range of child indexes. All rows are
// rebuilt on every solve, so row variables must not be kept from one solve to the next.
void CViewArea::prepareInlineRows() {
    freeInlineRows();
    bool newRow = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < children.size(); ++i) {
        const CViewArea* child = children[i];
        // Tested before the visibility check, so a hidden child still breaks the row. With A, a
        // hidden B that starts a new row, and C, the rows are A and C. Several breaks in a run set
        // the same flag again and create no empty row.
        if (child->isNewInlineRow && child->placement == kPlaceInline) newRow = true;
        if (!isInlineVisible(child)) continue;
        if (newRow) {
            // A row can be closed only when the next one opens, since its last visible child is
            // not known earlier. The final row is closed after the loop.
            if (first >= 0) addInlineRow(first, last);
            newRow = false;
            first = last = i;
        } else {
            // The range can enclose docked, overlay or hidden children: inline, docked, inline
            // gives one row from 0 to 2. Whoever walks the range has to filter again.
            last = i;
        }
    }
    if (first >= 0) addInlineRow(first, last);
}

// Measures one row along its main axis (sum of extents) and across it (largest extent), each in
// two versions. The fixed versions leave out balanced and percent sizes and feed the compact size.
// Percentages are taken from space that derives from this area's own size, so counting them there
// would be circular.
void CViewArea::addInlineRow(int32_t first, int32_t last) {
    const bool vertical = isInlineVertical;
    const int32_t mainSize = vertical ? kSlotHeight : kSlotWidth;
    const int32_t mainLead = vertical ? kSlotOuterBorderTop : kSlotOuterBorderLeft;
    const int32_t mainTrail = vertical ? kSlotOuterBorderBottom : kSlotOuterBorderRight;
    const int32_t crossSize = vertical ? kSlotWidth : kSlotHeight;
    const int32_t crossLead = vertical ? kSlotOuterBorderLeft : kSlotOuterBorderTop;
    const int32_t crossTrail = vertical ? kSlotOuterBorderRight : kSlotOuterBorderBottom;

    // Uses all four scratch programs, so no caller may hold anything in scratch across this call.
    CLayoutProgram& mainP = scratch[0];
    CLayoutProgram& fixedMainP = scratch[1];
    CLayoutProgram& crossP = scratch[2];
    CLayoutProgram& fixedCrossP = scratch[3];
    for (CLayoutProgram* p : {&mainP, &fixedMainP, &crossP, &fixedCrossP}) p->clear();
    CMaxNBuilder crossMax(solver, &crossP), fixedCrossMax(solver, &fixedCrossP);
    bool anyMain = false, anyFixedMain = false;
    for (int32_t i = first; i <= last; ++i) {
        const CViewArea* c = children[i];
        if (!isInlineVisible(c)) continue;
        const uint32_t mainKind = vertical ? c->heightKind : c->widthKind;
        const uint32_t crossKind = vertical ? c->widthKind : c->heightKind;
        // The two axes are judged separately: a child with a percent width and a fixed height is
        // missing from the fixed length of a horizontal row but still counts in its fixed cross
        // extent.
        const bool fixedMain = mainKind != kSizeBalanced && mainKind != kSizePercent;
        const bool fixedCross = crossKind != kSizeBalanced && crossKind != kSizePercent;
        for (int32_t pass = 0; pass < 2; ++pass) {
            if (pass == 1 && !fixedMain) break;
            CLayoutProgram& p = pass == 0 ? mainP : fixedMainP;
            bool& any = pass == 0 ? anyMain : anyFixedMain;
            p.pushVar(c->var(mainSize));
            // The first size has no sum below it to be added to, so the operator is left out once.
            // Example: children of 50 and a percent size that comes to 60, all borders 1, give a
            // length of 52 + 62 = 114 and a fixed length of 52.
            if (any) p.op(kOpAdd);
            any = true;
            p.pushVar(c->var(mainLead));
            p.op(kOpAdd);
            p.pushVar(c->var(mainTrail));
            p.op(kOpAdd);
        }
        crossMax.beginValue();
        pushExtent(crossP, c, crossSize, crossLead, crossTrail);
        if (fixedCross) {
            fixedCrossMax.beginValue();
            pushExtent(fixedCrossP, c, crossSize, crossLead, crossTrail);
        }
    }
    crossMax.finish();
    fixedCrossMax.finish();

    TInlineRow row;
    row.first = first;
    row.last = last;
    row.mainLength = solver->allocVariable(this, nullptr);
    row.crossExtent = solver->allocVariable(this, nullptr);
    row.fixedMainLength = solver->allocVariable(this, nullptr);
    row.fixedCrossExtent = solver->allocVariable(this, nullptr);
    inlineRows.add(row);
    solver->setProgram(row.mainLength, mainP);
    solver->setProgram(row.fixedMainLength, fixedMainP);
    solver->setProgram(row.crossExtent, crossP);
    solver->setProgram(row.fixedCrossExtent, fixedCrossP);
}

// Total cross extent of the rows. Without rows it pushes a constant 0, so the program leaves one
// value either way; updateCompactSize adds its terms on top of that value. The return tells
// whether there were any rows.
bool CViewArea::buildRowsSumProgram(CLayoutProgram& p, bool fixedOnly) {
    p.clear();
    if (inlineRows.isEmpty()) {
        pushConst(solver, p, 0);
        return false;
    }
    for (int32_t i = 0; i < inlineRows.size(); ++i) {
        p.pushVar(fixedOnly ? inlineRows[i].fixedCrossExtent : inlineRows[i].crossExtent);
        if (i > 0) p.op(kOpAdd);
    }
    return true;
}

// Longest row along the main axis, with the same constant 0 when there are no rows.
bool CViewArea::buildRowsMaxProgram(CLayoutProgram& p, bool fixedOnly) {
    p.clear();
    if (inlineRows.isEmpty()) {
        pushConst(solver, p, 0);
        return false;
    }
    CMaxNBuilder max(solver, &p);
    for (const TInlineRow& row : inlineRows) {
        max.beginValue();
        p.pushVar(fixedOnly ? row.fixedMainLength : row.mainLength);
    }
    max.finish();
    return true;
}

void CViewArea::updateCompactWidth() {
    updateCompactSize(true);
}

void CViewArea::updateCompactHeight() {
    updateCompactSize(false);
}

void CViewArea::updateCompactSize(bool isWidth) {
    const int32_t target = isWidth ? kSlotCompactWidth : kSlotCompactHeight;
    // Without children there is nothing to measure, so a plain 0 is stored instead of a program.
    if (children.isEmpty()) {
        solver->setValue(vars[target], 0);
        return;
    }
    CLayoutProgram& p = scratch[0];
    // Rows along this axis are measured by their longest, rows across it add up.
    if (isWidth != bool(isInlineVertical))
        buildRowsMaxProgram(p, true);
    else
        buildRowsSumProgram(p, true);

    // With no inline rows, the last docked child stands in for the content left over between the
    // others, so its size adds to those beside it. Example: left children of 50 and 60 followed by
    // a top child of 200 need a width of 310 without borders. With inline rows, the rows take that
    // role.
    const CViewArea* lastDocked = nullptr;
    if (inlineRows.isEmpty()) {
        for (const CViewArea* child : children)
            if (child->isEffectivelyVisible && isDocked(child->placement)) lastDocked = child;
    }
    // For a width, left and right children use up the measured axis and add together, while top
    // and bottom children each span it and only compete for the maximum. For a height the roles
    // swap.
    const uint32_t sideA = isWidth ? kPlaceLeft : kPlaceTop;
    const uint32_t sideB = isWidth ? kPlaceRight : kPlaceBottom;
    const uint32_t stackA = isWidth ? kPlaceTop : kPlaceLeft;
    const uint32_t stackB = isWidth ? kPlaceBottom : kPlaceRight;
    const int32_t lead = isWidth ? kSlotOuterBorderLeft : kSlotOuterBorderTop;
    const int32_t trail = isWidth ? kSlotOuterBorderRight : kSlotOuterBorderBottom;

    // The size term of a child; false when the child is left out (balanced or percent size).
    auto pushTerm = [&](const CViewArea* c) {
        const uint32_t kind = isWidth ? c->widthKind : c->heightKind;
        if (kind == kSizeBalanced || kind == kSizePercent) return false;
        // These kinds contribute what their own content needs, compact size plus inner borders,
        // instead of their current size.
        if (kind == kSizeCompactPercent || kind == kSizeFull) {
            p.pushVar(c->var(isWidth ? kSlotCompactWidth : kSlotCompactHeight));
            p.pushVar(c->var(isWidth ? kSlotInnerBorderLeft : kSlotInnerBorderTop));
            p.op(kOpAdd);
            p.pushVar(c->var(isWidth ? kSlotInnerBorderRight : kSlotInnerBorderBottom));
            p.op(kOpAdd);
        } else {
            p.pushVar(c->var(isWidth ? kSlotWidth : kSlotHeight));
        }
        return true;
    };

    // The rows with the side-by-side children and the last docked child: the first value.
    CMaxNBuilder max(solver, &p);
    // Example: rows of 120 and a left child of 50 with borders of 1 make a first value of 172. A
    // top child with an extent of 200 is a second value, and the compact width becomes 200.
    max.beginValue();
    for (const CViewArea* child : children) {
        if (!child->isEffectivelyVisible) continue;
        const uint32_t k = child->placement;
        if (!(k == kPlaceFull || k == sideA || k == sideB || child == lastDocked)) continue;
        // A left-out child has pushed nothing, so the additions below must be skipped as well or
        // they would consume the running sum.
        if (!pushTerm(child)) continue;
        p.op(kOpAdd);
        p.pushVar(child->var(lead));
        p.op(kOpAdd);
        p.pushVar(child->var(trail));
        p.op(kOpAdd);
    }
    // Every stacked child: a value of its own.
    for (const CViewArea* child : children) {
        if (!child->isEffectivelyVisible) continue;
        if (child->placement != stackA && child->placement != stackB) continue;
        const uint32_t kind = isWidth ? child->widthKind : child->heightKind;
        // The kind is checked here as well as in pushTerm, because the value must not be begun
        // unless a term follows.
        if (kind == kSizeBalanced || kind == kSizePercent) continue;
        max.beginValue();
        pushTerm(child);
        p.pushVar(child->var(lead));
        p.op(kOpAdd);
        p.pushVar(child->var(trail));
        p.op(kOpAdd);
    }
    max.finish();
    solver->setProgram(vars[target], p);
}

// --- Docked children
// -----------------------------------------------------------------------------------------

void CViewArea::placeDockedChildren() {
    // contentPrograms describes the area still free. Each docked child takes all of it as its cell
    // and then cuts its own extent off, so the order of the children decides the layout. What
    // remains at the end goes to the inline children.
    CLayoutProgram* content = contentPrograms;
    CLayoutProgram& availW = scratch[0];
    CLayoutProgram& availH = scratch[1];
    CLayoutProgram& p = scratch[2];
    availW.copyFrom(content[kContentWidth]);
    availH.copyFrom(content[kContentHeight]);
    int32_t stateClass = -1; // 0 stacked, 1 side by side, -1 none yet
    uint32_t stateWidthKind = 0, stateHeightKind = 0;

    for (CViewArea* c : children) {
        const uint32_t k = c->placement;
        if (!c->isEffectivelyVisible || !isDocked(k)) continue;
        // 1. The base of percentage sizes: the free space at the start of a run of one class and kinds.
        if (k == kPlaceFull) {
            availW.copyFrom(content[kContentWidth]);
            availH.copyFrom(content[kContentHeight]);
        } else {
            const int32_t cls = (k == kPlaceTop || k == kPlaceBottom) ? 0 : 1;
            // Within a run the base stays put while the cells shrink. Two left children of 50
            // percent in a width of 300 each get 150; with a fresh base for each child the second
            // would get only 75.
            if (cls != stateClass || c->widthKind != stateWidthKind || c->heightKind != stateHeightKind) {
                availW.copyFrom(content[kContentWidth]);
                availH.copyFrom(content[kContentHeight]);
                stateClass = cls;
                stateWidthKind = c->widthKind;
                stateHeightKind = c->heightKind;
            }
        }
        // 2. The cell.
        solver->setProgram(c->vars[kSlotPlacementX], content[kContentX]);
        solver->setProgram(c->vars[kSlotPlacementY], content[kContentY]);
        solver->setProgram(c->vars[kSlotPlacementWidth], content[kContentWidth]);
        solver->setProgram(c->vars[kSlotPlacementHeight], content[kContentHeight]);
        solver->setProgram(c->vars[kSlotAvailableWidth], availW);
        solver->setProgram(c->vars[kSlotAvailableHeight], availH);
        // 3. The remaining area, read from this child's cell.
        content[kContentX].clear();
        // The cell programs must be installed before this point, because content is now rewritten
        // in terms of them. A full child cuts nothing off, so the next child gets an area of the
        // same size.
        content[kContentX].pushVar(c->vars[kSlotPlacementX]);
        if (k == kPlaceLeft) {
            pushHorizontalExtent(content[kContentX], c);
            content[kContentX].op(kOpAdd);
        }
        content[kContentY].clear();
        content[kContentY].pushVar(c->vars[kSlotPlacementY]);
        if (k == kPlaceTop) {
            pushVerticalExtent(content[kContentY], c);
            content[kContentY].op(kOpAdd);
        }
        content[kContentWidth].clear();
        content[kContentWidth].pushVar(c->vars[kSlotPlacementWidth]);
        // Left and right both shorten the free width, but only left moves its start. Example: from
        // 0 to 300, a left extent of 80 leaves start 80 and width 220; a right extent of 50 then
        // leaves start 80 and width 170.
        if (k == kPlaceLeft || k == kPlaceRight) {
            pushHorizontalExtent(content[kContentWidth], c);
            content[kContentWidth].op(kOpSub);
        }
        content[kContentHeight].clear();
        content[kContentHeight].pushVar(c->vars[kSlotPlacementHeight]);
        if (k == kPlaceTop || k == kPlaceBottom) {
            pushVerticalExtent(content[kContentHeight], c);
            content[kContentHeight].op(kOpSub);
        }
        // 4. Horizontal position: children that span the width align within it.
        const bool alignsH = k == kPlaceFull || k == kPlaceTop || k == kPlaceBottom;
        // Passing -1 switches alignment off on the axis the child docks along, where the side
        // alone decides the position.
        buildDockedPosition(p, c, kDockX, alignsH ? c->alignmentH : -1, k == kPlaceRight);
        solver->setProgram(c->vars[kSlotX], p);
        // 5. Vertical position: children that span the height align within it.
        const bool alignsV = k == kPlaceFull || k == kPlaceLeft || k == kPlaceRight;
        buildDockedPosition(p, c, kDockY, alignsV ? c->alignmentV : -1, k == kPlaceBottom);
        solver->setProgram(c->vars[kSlotY], p);
    }
}

// --- Inline flow
// -------------------------------------------------------------------------------------------------

void CViewArea::addInlineCrossOffset() {
    // Shifts the rows as one block across the flow. Example: a content height of 300 with rows of
    // 40 and 60 leaves 200 free, so centred rows start 100 lower and end-aligned ones 200 lower.
    // Only the start moves; the content length keeps its value.
    const bool vertical = isInlineVertical;
    const int32_t alignment = vertical ? inlineAlignmentH : inlineAlignmentV;
    if (alignment < 0) return;
    CLayoutProgram& t = scratch[0];
    t.copyFrom(contentPrograms[vertical ? kContentWidth : kContentHeight]);
    for (const TInlineRow& row : inlineRows) {
        t.pushVar(row.crossExtent);
        t.op(kOpSub);
    }
    if (alignment == 0) {
        t.op(kOpHalf);
        t.op(kOpRound);
    }
    CLayoutProgram& target = contentPrograms[vertical ? kContentX : kContentY];
    // The offset program leaves a single value, so it can be appended whole and added to the start
    // with one operator.
    target.append(t);
    target.op(kOpAdd);
}

void CViewArea::placeInlineChildren() {
    if (inlineRows.isEmpty()) return;
    // Has to run before the scratch programs are filled below, since it uses scratch[0] for its
    // own work.
    addInlineCrossOffset();
    const bool vertical = isInlineVertical;
    CLayoutProgram* content = contentPrograms;
    CLayoutProgram& availW = scratch[0];
    CLayoutProgram& availH = scratch[1];
    CLayoutProgram& runP = scratch[2];
    CLayoutProgram& p = scratch[3];
    // Taken once for all rows, so the available size stays the same for every inline child even
    // though the cells shrink from row to row.
    availW.copyFrom(content[kContentWidth]);
    availH.copyFrom(content[kContentHeight]);
    const int32_t mainAlignment = vertical ? inlineAlignmentV : inlineAlignmentH;

    for (const TInlineRow& row : inlineRows) {
        // The content start along the row is never changed by the loop, so each row begins at the
        // same edge. With a content width of 300 and a row length of 200, centring moves the start
        // by 50 and end alignment by 100.
        runP.copyFrom(content[vertical ? kContentY : kContentX]);
        if (mainAlignment >= 0) {
            runP.append(content[vertical ? kContentHeight : kContentWidth]);
            runP.pushVar(row.mainLength);
            runP.op(kOpSub);
            if (mainAlignment == 0) runP.op(kOpHalf);
            runP.op(kOpAdd);
        }
        const CViewArea* lastPlaced = nullptr;
        for (int32_t i = row.first; i <= row.last; ++i) {
            CViewArea* c = children[i];
            if (!isInlineVisible(c)) continue;
            solver->setProgram(c->vars[kSlotPlacementX], content[kContentX]);
            solver->setProgram(c->vars[kSlotPlacementY], content[kContentY]);
            solver->setProgram(c->vars[kSlotPlacementWidth], content[kContentWidth]);
            solver->setProgram(c->vars[kSlotPlacementHeight], content[kContentHeight]);
            solver->setProgram(c->vars[kSlotAvailableWidth], availW);
            solver->setProgram(c->vars[kSlotAvailableHeight], availH);
            // Along the row: the running position plus the leading border.
            const int32_t mainPos = vertical ? kSlotY : kSlotX;
            const int32_t mainLead = vertical ? kSlotOuterBorderTop : kSlotOuterBorderLeft;
            // Example: the first child has lead 2, width 50 and trail 3 and starts at 2. The
            // running position becomes 55, and a second child with lead 2 lands on 57.
            runP.pushVar(c->vars[mainLead]);
            runP.op(kOpAdd);
            runP.op(kOpRound);
            solver->setProgram(c->vars[mainPos], runP);
            // Across the row: aligned within the row's cross extent.
            const int32_t crossPos = vertical ? kSlotX : kSlotY;
            const int32_t crossLead = vertical ? kSlotOuterBorderLeft : kSlotOuterBorderTop;
            const int32_t alignment = vertical ? c->alignmentH : c->alignmentV;
            p.copyFrom(content[vertical ? kContentX : kContentY]);
            p.pushVar(c->vars[crossLead]);
            p.op(kOpAdd);
            if (alignment >= 0) {
                // The free space is measured against the row, not the content area. In a row with
                // a cross extent of 40, a child with an extent of 30 moves by 5 when centred and
                // by 10 when aligned to the end.
                p.pushVar(row.crossExtent);
                if (vertical)
                    pushHorizontalExtent(p, c);
                else
                    pushVerticalExtent(p, c);
                p.op(kOpSub);
                if (alignment == 0) p.op(kOpHalf);
                p.op(kOpAdd);
            }
            p.op(kOpRound);
            solver->setProgram(c->vars[crossPos], p);
            // The next child starts after this one's box and trailing border.
            runP.clear();
            // Starts again from the child's own position variable, so the start and alignment
            // terms are not carried along the row.
            runP.pushVar(c->vars[mainPos]);
            runP.pushVar(c->vars[vertical ? kSlotHeight : kSlotWidth]);
            runP.op(kOpAdd);
            runP.pushVar(c->vars[vertical ? kSlotOuterBorderBottom : kSlotOuterBorderRight]);
            runP.op(kOpAdd);
            lastPlaced = c;
        }
        // prepareInlineRows makes rows only around visible inline children, but the code below
        // dereferences lastPlaced, so the guard has to stay.
        if (!lastPlaced) continue;
        // The remaining area moves past the row.
        CLayoutProgram& pos = content[vertical ? kContentX : kContentY];
        pos.clear();
        // All children of a row share one cell, so the last one can stand for it. Example: a cell
        // starting at 0 with length 300 and a row extent of 40 give the next row a start of 40 and
        // a length of 260.
        pos.pushVar(lastPlaced->vars[vertical ? kSlotPlacementX : kSlotPlacementY]);
        pos.pushVar(row.crossExtent);
        pos.op(kOpAdd);
        CLayoutProgram& size = content[vertical ? kContentWidth : kContentHeight];
        size.clear();
        size.pushVar(lastPlaced->vars[vertical ? kSlotPlacementWidth : kSlotPlacementHeight]);
        size.pushVar(row.crossExtent);
        size.op(kOpSub);
    }
}

// --- Overlays, match and scrollers
// --------------------------------------------------------------------------

void CViewArea::placeOverlayChildren() {
    CLayoutProgram* content = contentPrograms;
    CLayoutProgram& p = scratch[0];
    auto install = [&](CViewArea* c, int32_t slot, std::initializer_list<int32_t> pushes, ELayoutOp tail) {
        p.clear();
        for (int32_t v : pushes) p.pushVar(v);
        // One operator is enough because no call passes more than two variables. With a single
        // variable the tail is ignored, and the kOpAdd in those calls is only a filler.
        if (pushes.size() > 1) p.op(tail);
        solver->setProgram(c->vars[slot], p);
    };
    for (CViewArea* c : children) {
        const uint32_t k = c->placement;
        if (!c->isEffectivelyVisible || k < kPlaceOverlay || k > kPlaceScrollerP) continue;
        // 1. Cell and available size.
        if (k == kPlaceOverlay) {
            // Overlays take the content programs as rebuilt without inner borders. They cover the
            // same space as docked and inline children, and in a scrollable area they move with
            // the content.
            solver->setProgram(c->vars[kSlotPlacementX], content[kContentX]);
            solver->setProgram(c->vars[kSlotPlacementY], content[kContentY]);
            solver->setProgram(c->vars[kSlotPlacementWidth], content[kContentWidth]);
            solver->setProgram(c->vars[kSlotAvailableWidth], content[kContentWidth]);
            solver->setProgram(c->vars[kSlotPlacementHeight], content[kContentHeight]);
            solver->setProgram(c->vars[kSlotAvailableHeight], content[kContentHeight]);
        } else {
            // Window overlays and match children are laid out against the root; the scrollers use
            // this area's own box, not its content, so they stay in place while the content
            // scrolls.
            const CViewArea* base = (k == kPlaceWindowOverlay || k == kPlaceMatch) ? root : this;
            install(c, kSlotPlacementX, {base->vars[kSlotX]}, kOpAdd);
            install(c, kSlotPlacementY, {base->vars[kSlotY]}, kOpAdd);
            for (int32_t slot : {kSlotPlacementWidth, kSlotAvailableWidth}) {
                if (k == kPlaceScrollerH)
                    install(c, slot, {vars[kSlotWidth], vars[kSlotScrollerWidth]}, kOpSub);
                else
                    install(c, slot, {base->vars[kSlotWidth]}, kOpAdd);
            }
            for (int32_t slot : {kSlotPlacementHeight, kSlotAvailableHeight}) {
                if (k == kPlaceScrollerV)
                    install(c, slot, {vars[kSlotHeight], vars[kSlotScrollerHeight]}, kOpSub);
                else
                    install(c, slot, {base->vars[kSlotHeight]}, kOpAdd);
            }
        }
        // 2. Position.
        const int32_t px = c->vars[kSlotPlacementX], py = c->vars[kSlotPlacementY];
        const int32_t pw = c->vars[kSlotPlacementWidth], ph = c->vars[kSlotPlacementHeight];
        switch (k) {
        case kPlaceOverlay:
        case kPlaceWindowOverlay:
            install(c, kSlotX, {px, c->vars[kSlotOuterBorderLeft]}, kOpAdd);
            install(c, kSlotY, {py, c->vars[kSlotOuterBorderTop]}, kOpAdd);
            break;
        case kPlaceMatch:
            // The target's variables are read by program, so the child follows it when it moves or
            // resizes. Without a target nothing is installed here, and the position slots stay as
            // resetChildPrograms left them.
            if (const CViewArea* t = c->matchArea) {
                install(c, kSlotX, {t->vars[kSlotX]}, kOpAdd);
                install(c, kSlotY, {t->vars[kSlotY]}, kOpAdd);
                install(c, kSlotWidth, {t->vars[kSlotWidth]}, kOpAdd);
                install(c, kSlotHeight, {t->vars[kSlotHeight]}, kOpAdd);
            }
            break;
        default: {
            // Scrollers sit flush with the area's right and bottom edges.
            p.clear();
            p.pushVar(px);
            // The horizontal scroller starts at the left edge, and its shortened cell already
            // keeps it off the right strip. The others are pushed to the far edge: a cell of 200
            // and a bar 16 wide give an offset of 184.
            if (k != kPlaceScrollerH) {
                p.pushVar(pw);
                p.op(kOpAdd);
                p.pushVar(c->vars[kSlotWidth]);
                p.op(kOpSub);
            }
            solver->setProgram(c->vars[kSlotX], p);
            p.clear();
            p.pushVar(py);
            // The mirror case: the vertical scroller starts at the top and the rest go to the
            // bottom. kPlaceScrollerP passes both tests and so ends up in the bottom right corner.
            if (k != kPlaceScrollerV) {
                p.pushVar(ph);
                p.op(kOpAdd);
                p.pushVar(c->vars[kSlotHeight]);
                p.op(kOpSub);
            }
            solver->setProgram(c->vars[kSlotY], p);
            break;
        }
        }
    }
}

} // namespace qel
