// A direct recursive layout of a plain tree, written from the placement formulas (docked children,
// inline rows, overlays and window overlays; fixed, percent, balanced and full sizes; borders and
// alignments), with nothing of the layout engine. The oracle test compares the engine's boxes with
// it, and bench_ui times it beside the engine. It also builds the same tree as view areas.
//
// Every intermediate value is a whole number or a half, so the direct sums equal the engine's
// programs exactly when the engine computes in the same order.
#pragma once

#include "UI/CViewArea.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace direct_layout {

using namespace qel;

// Nodes refer to each other by index into CDirectLayout::nodes, so the links survive when that
// vector grows. The box x, y, w, h leaves out the outer border and includes the inner one.
struct TNode {
    uint32_t placement = kPlaceInline;
    uint32_t widthKind = kSizeFixed; // fixed (pixels), percent (fraction), balanced or full
    double widthValue = 0;
    uint32_t heightKind = kSizeFixed;
    double heightValue = 0;
    double outerLeft = 0, outerTop = 0, outerRight = 0, outerBottom = 0; // pixels at scale 1
    double innerLeft = 0, innerTop = 0, innerRight = 0, innerBottom = 0; // units
    // A negative value aligns to the left or top, 0 centres, and a positive value aligns to the
    // right or bottom.
    int32_t alignH = 0, alignV = 0, inlineAlignH = 0, inlineAlignV = 0;
    bool inlineVertical = false;
    bool newRow = false;
    bool visible = true;
    bool startsRow = false; // set by the layout
    int32_t parent = -1;
    std::vector<int32_t> children;
    // Results, window pixels.
    double x = 0, y = 0, w = 0, h = 0;
    // Borders at the layout's scale.
    double oL = 0, oT = 0, oR = 0, oB = 0, iL = 0, iT = 0, iR = 0, iB = 0;
};

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(a + 0.5)
// alone would give -2.
inline double roundHalfAway(double a) {
    return a >= 0 ? std::floor(a + 0.5) : -std::floor(0.5 - a);
}

// The upper bound is applied last, so it wins if the bounds cross. A NaN fails both comparisons
// and comes out as hi.
inline double clampTo(double x, double lo, double hi) {
    const double lifted = lo > x ? lo : x;
    return lifted < hi ? lifted : hi;
}

class CDirectLayout {
public:
    std::vector<TNode> nodes; // node 0 is the root
    // Multiplies borders and fixed sizes. Percent, balanced and full sizes follow it only through
    // the lengths they are taken from.
    double totalScale = 1.0;

    // The parent must already be in the list, so its index is lower than the child's, which
    // CAreaTree relies on. The order of adding is also the order of docking and of inline
    // placement. Pass -1 for the root; growth of the vector invalidates references to nodes.
    int32_t add(int32_t parent, const TNode& node) {
        nodes.push_back(node);
        const int32_t i = int32_t(nodes.size()) - 1;
        nodes[i].parent = parent;
        if (parent >= 0) nodes[parent].children.push_back(i);
        return i;
    }

    // Climbs to the root, since a hidden ancestor hides the node too. layout() does not enter
    // hidden subtrees, so boxes there keep whatever values they had before.
    bool isVisible(int32_t i) const {
        for (; i >= 0; i = nodes[i].parent)
            if (!nodes[i].visible) return false;
        return true;
    }

    void layout() {
        const double t = totalScale;
        // Borders are rounded one by one before any size is taken, because size() subtracts them.
        // An outer border of 3 at scale 1.5 is 4.5 and becomes 5.
        for (TNode& n : nodes) {
            n.oL = roundHalfAway(n.outerLeft * t);
            n.oT = roundHalfAway(n.outerTop * t);
            n.oR = roundHalfAway(n.outerRight * t);
            n.oB = roundHalfAway(n.outerBottom * t);
            n.iL = roundHalfAway(n.innerLeft * t);
            n.iT = roundHalfAway(n.innerTop * t);
            n.iR = roundHalfAway(n.innerRight * t);
            n.iB = roundHalfAway(n.innerBottom * t);
        }
        TNode& root = nodes[0];
        root.x = root.y = 0;
        // The root has no available length, so it needs a fixed size: percent, balanced and full
        // all come out as 0. Its outer border does not shift it from 0, 0.
        root.w = size(root, true, 0, 0);
        root.h = size(root, false, 0, 0);
        layoutChildren(0);
    }

private:
    double maxLength() const { return roundHalfAway(999999 * totalScale); }

    // Width or height of n from its kind, the available length a and the parent's balanced count.
    double size(const TNode& n, bool isWidth, double a, double balancedCount) const {
        const uint32_t kind = isWidth ? n.widthKind : n.heightKind;
        const double v = isWidth ? n.widthValue : n.heightValue;
        const double lead = isWidth ? n.oL : n.oT, trail = isWidth ? n.oR : n.oB;
        const double hi = maxLength();
        switch (kind) {
        case kSizeFixed:
            // A fixed size ignores the available length and does not give up room for the outer
            // borders: 25 at scale 1.5 is 37.5, which becomes 38.
            return roundHalfAway(roundHalfAway(clampTo(v * totalScale, 0, hi)));
        case kSizePercent: {
            // Fractions of 1 or more mean the whole length. The outer borders come off after the
            // fraction is taken: 0.5 of 200 with borders of 5 and 5 gives 90.
            const double g = v >= 1 ? 1 : v;
            const double base = g == 1 ? a : a * g;
            return roundHalfAway(clampTo(base - lead - trail, 0, hi));
        }
        case kSizeBalanced: {
            // Each balanced child gets an equal part, less its own borders: 300 shared by 3 is 100
            // each. A count of 0, as for the root or a parent with overlays alone, takes the whole
            // length instead of dividing by zero.
            const double share = balancedCount != 0 ? a / balancedCount : a;
            return roundHalfAway(clampTo(share - lead - trail, 0, hi));
        }
        default:
            return roundHalfAway(clampTo(a - lead - trail, 0, hi)); // full
        }
    }

    void sizeChild(TNode& c, double aw, double ah, double balancedCount) {
        c.w = size(c, true, aw, balancedCount);
        c.h = size(c, false, ah, balancedCount);
    }

    // The node's own box must be final on entry. Docked children cut their room from the content
    // box, inline rows get what is left, and overlays use the whole box without taking room.
    void layoutChildren(int32_t index) {
        TNode& n = nodes[index];
        double balanced = 0;
        for (int32_t ci : n.children) {
            const TNode& c = nodes[ci];
            // Counts visible inline and docked children of whatever size kind, so a fixed-size
            // sibling also lowers the balanced share. The range test depends on the numeric order
            // of the placement constants.
            if (c.visible && c.placement >= kPlaceInline && c.placement <= kPlaceRight) ++balanced;
        }
        double cx = roundHalfAway(n.x + n.iL), cy = roundHalfAway(n.y + n.iT);
        // Can go below zero when the inner borders exceed the box; size() then clamps the sizes
        // taken from it to 0.
        double cw = roundHalfAway(n.w - n.iL - n.iR), ch = roundHalfAway(n.h - n.iT - n.iB);

        // Docked children.
        double aw = cw, ah = ch;
        // No class has the value -1, so the first child docked to a side always starts a new run.
        int32_t stateClass = -1;
        uint32_t stateWk = 0, stateHk = 0;
        for (int32_t ci : n.children) {
            TNode& c = nodes[ci];
            const uint32_t k = c.placement;
            if (!c.visible || k < kPlaceFull || k > kPlaceRight) continue;
            // A full child is measured against the room left at this point but takes none of it,
            // so later siblings may share its area.
            if (k == kPlaceFull) {
                aw = cw;
                ah = ch;
            } else {
                const int32_t cls = (k == kPlaceTop || k == kPlaceBottom) ? 0 : 1;
                // Neighbours docked along the same axis with the same size kinds form a run and
                // are measured against the room at its start. Two left children of 50 percent in
                // 200 pixels get 100 each; measured against the shrinking room, the second would
                // get 50.
                if (cls != stateClass || c.widthKind != stateWk || c.heightKind != stateHk) {
                    aw = cw;
                    ah = ch;
                    stateClass = cls;
                    stateWk = c.widthKind;
                    stateHk = c.heightKind;
                }
            }
            sizeChild(c, aw, ah, balanced);
            // The child is placed in the room as it was before its own share is cut off below, so
            // these copies must be taken first.
            const double px = cx, py = cy, pw = cw, ph = ch;
            const double hExt = c.w + c.oL + c.oR, vExt = c.h + c.oT + c.oB;
            // Docking left or top moves the start of the remaining room and shortens it; docking
            // right or bottom only shortens it.
            if (k == kPlaceLeft) cx = px + hExt;
            if (k == kPlaceTop) cy = py + vExt;
            if (k == kPlaceLeft || k == kPlaceRight) cw = pw - hExt;
            if (k == kPlaceTop || k == kPlaceBottom) ch = ph - vExt;
            double x = px + c.oL;
            // Alignment applies only across the docking direction, or both ways for a full child.
            // With 200 pixels of room and an extent of 50, centring adds 75 and aligning to the
            // end adds 150.
            const bool alignH = (k == kPlaceFull || k == kPlaceTop || k == kPlaceBottom) && c.alignH >= 0;
            if (alignH || k == kPlaceRight) {
                double d = pw - (k == kPlaceRight ? roundHalfAway(hExt) : hExt);
                if (alignH && c.alignH == 0) d *= 0.5;
                x += d;
            }
            c.x = roundHalfAway(x);
            double y = py + c.oT;
            const bool alignV = (k == kPlaceFull || k == kPlaceLeft || k == kPlaceRight) && c.alignV >= 0;
            if (alignV || k == kPlaceBottom) {
                double d = ph - (k == kPlaceBottom ? roundHalfAway(vExt) : vExt);
                if (alignV && c.alignV == 0) d *= 0.5;
                y += d;
            }
            c.y = roundHalfAway(y);
        }

        // Inline rows.
        placeInline(n, cx, cy, cw, ch, balanced);

        // Overlays on the unrounded-free box (rounded, without the inner border).
        const double ox = roundHalfAway(n.x), oy = roundHalfAway(n.y);
        const double ow = roundHalfAway(n.w), oh = roundHalfAway(n.h);
        const TNode& root = nodes[0];
        for (int32_t ci : n.children) {
            TNode& c = nodes[ci];
            if (!c.visible || (c.placement != kPlaceOverlay && c.placement != kPlaceWindowOverlay)) continue;
            const bool window = c.placement == kPlaceWindowOverlay;
            // A window overlay is measured and placed from the root's box however deep its parent
            // lies; a plain overlay uses its parent's box. Alignment plays no part in either.
            const double px = window ? root.x : ox, py = window ? root.y : oy;
            sizeChild(c, window ? root.w : ow, window ? root.h : oh, balanced);
            c.x = px + c.oL;
            c.y = py + c.oT;
        }

        // Goes down only after every child has its box, because each call reads the final box of
        // its own node.
        for (int32_t ci : n.children)
            if (nodes[ci].visible) layoutChildren(ci);
    }

    // Along-row and across-row values of a child.
    struct TAxes {
        double mainSize, mainLead, mainTrail, crossSize, crossLead, crossTrail;
    };
    // Lets the row code work in one direction: in a vertical flow the main axis is height with the
    // top and bottom borders, and the cross axis is width.
    static TAxes axes(const TNode& c, bool vertical) {
        if (vertical) return {c.h, c.oT, c.oB, c.w, c.oL, c.oR};
        return {c.w, c.oL, c.oR, c.h, c.oT, c.oB};
    }

    bool isInlineChild(int32_t ci) const { return nodes[ci].visible && nodes[ci].placement == kPlaceInline; }

    // The end (exclusive, in n.children) of the row starting at position from, and its lengths.
    int32_t scanRow(const TNode& n, int32_t from, bool vertical, double& mainLength,
                    double& crossExtent) const {
        mainLength = 0;
        // Lower than any real extent, so the first child of the row sets the value.
        crossExtent = -1e20;
        int32_t i = from;
        for (; i < int32_t(n.children.size()); ++i) {
            const int32_t ci = n.children[i];
            if (!isInlineChild(ci)) continue;
            // The row's own first child has startsRow set as well, so the test begins after
            // position from; otherwise the scan would stop at once.
            if (i > from && nodes[ci].startsRow) break;
            const TAxes a = axes(nodes[ci], vertical);
            mainLength = mainLength + a.mainSize + a.mainLead + a.mainTrail;
            const double e = a.crossSize + a.crossLead + a.crossTrail;
            if (e > crossExtent) crossExtent = e;
        }
        return i;
    }

    // First marks the row starts and sizes the children, then finds the room left across all rows,
    // then places row by row. scanRow() needs the marks and sizes of the first step.
    void placeInline(const TNode& n, double cx, double cy, double cw, double ch, double balanced) {
        const bool vertical = n.inlineVertical;
        bool any = false, flag = true;
        for (int32_t ci : n.children) {
            TNode& c = nodes[ci];
            // Checked before visibility, so a hidden child with newRow still makes the next
            // visible inline child start a row.
            if (c.newRow && c.placement == kPlaceInline) flag = true;
            if (!isInlineChild(ci)) continue;
            c.startsRow = flag;
            flag = false;
            // Measured against the whole room left by docking, not the rest of the row. Rows break
            // only at the marks, so a row that is too long overflows.
            sizeChild(c, cw, ch, balanced);
            any = true;
        }
        if (!any) return;
        // Index 0 is horizontal and 1 vertical; m picks the main axis and x the cross axis.
        double c[2] = {cx, cy}, cs[2] = {cw, ch};
        const int32_t m = vertical ? 1 : 0, x = 1 - m;
        const int32_t crossAlign = vertical ? n.inlineAlignH : n.inlineAlignV;
        const int32_t mainAlign = vertical ? n.inlineAlignV : n.inlineAlignH;
        const int32_t count = int32_t(n.children.size());
        auto firstInline = [&](int32_t from) {
            while (from < count && !isInlineChild(n.children[from])) ++from;
            return from;
        };
        if (crossAlign >= 0) {
            // Starts as the full cross length and loses the extent of each row. With 100 pixels
            // and rows of 20 and 30, 50 remain: centring shifts the rows by 25, end alignment by
            // 50. Rows that need more room give a negative shift.
            double t = cs[x];
            for (int32_t i = firstInline(0); i < count; i = firstInline(i)) {
                double ml, ce;
                i = scanRow(n, i, vertical, ml, ce);
                t = t - ce;
            }
            if (crossAlign == 0) t = roundHalfAway(t * 0.5);
            c[x] = c[x] + t;
        }
        for (int32_t i = firstInline(0); i < count;) {
            double ml, ce;
            const int32_t end = scanRow(n, i, vertical, ml, ce);
            double p = c[m];
            if (mainAlign >= 0) {
                double d = cs[m] - ml;
                if (mainAlign == 0) d *= 0.5;
                p = p + d;
            }
            for (int32_t j = i; j < end; ++j) {
                if (!isInlineChild(n.children[j])) continue;
                TNode& ch2 = nodes[n.children[j]];
                const TAxes a = axes(ch2, vertical);
                // The rounded position is carried on to the next child. A centred row with 15
                // pixels free starts at 7.5, its first borderless child lands on 8, and the second
                // follows from 8 plus the first one's size, so no gap opens between them.
                const double mainPos = roundHalfAway(p + a.mainLead);
                double crossPos = c[x] + a.crossLead;
                const int32_t align = vertical ? ch2.alignH : ch2.alignV;
                if (align >= 0) {
                    // Aligns within this row's extent, which its largest child sets, and not
                    // within the whole content box.
                    double d = ce - (a.crossSize + a.crossLead + a.crossTrail);
                    if (align == 0) d *= 0.5;
                    crossPos += d;
                }
                crossPos = roundHalfAway(crossPos);
                (vertical ? ch2.y : ch2.x) = mainPos;
                (vertical ? ch2.x : ch2.y) = crossPos;
                p = mainPos + a.mainSize + a.mainTrail;
            }
            c[x] = c[x] + ce;
            cs[x] = cs[x] - ce;
            i = firstInline(end);
        }
    }
};

// A recording update handler: counts the box notices it receives.
class CCountingHandler : public CViewAreaUpdateHandler {
public:
    // counter is used without a check, so it must be set before an area can call the handler;
    // CAreaTree does this before it creates each area.
    CError* handleViewAreaUpdate(const TAreaRect&, const TAreaRect&) override {
        ++*counter;
        return nullptr;
    }
    int64_t* counter = nullptr;
};

// The same tree as view areas (node i -> areas[i]); the root at scale 1.
struct CAreaTree {
    std::vector<std::unique_ptr<CViewArea>> areas;
    std::vector<CCountingHandler> handlers;
    int64_t updates = 0;

    explicit CAreaTree(const CDirectLayout& tree) {
        // Sized once up front, because the areas are given addresses of elements that a growing
        // vector would move.
        handlers.resize(tree.nodes.size());
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const TNode& n = tree.nodes[i];
            handlers[i].counter = &updates;
            // Works because add() gives a parent a lower index than its children, so the parent's
            // area already exists.
            CViewArea* parent = n.parent >= 0 ? areas[size_t(n.parent)].get() : nullptr;
            areas.emplace_back(new CViewArea(&handlers[i], parent, false));
            CViewArea* a = areas.back().get();
            a->setOuterBorderLeft(n.outerLeft);
            a->setOuterBorderTop(n.outerTop);
            a->setOuterBorderRight(n.outerRight);
            a->setOuterBorderBottom(n.outerBottom);
            a->setInnerBorderLeft(n.innerLeft);
            a->setInnerBorderTop(n.innerTop);
            a->setInnerBorderRight(n.innerRight);
            a->setInnerBorderBottom(n.innerBottom);
            setSize(a, true, n.widthKind, n.widthValue);
            setSize(a, false, n.heightKind, n.heightValue);
            a->setAlignmentH(n.alignH);
            a->setAlignmentV(n.alignV);
            a->setInlineAlignmentH(n.inlineAlignH);
            a->setInlineAlignmentV(n.inlineAlignV);
            a->setInlineVertical(n.inlineVertical);
            a->setNewInlineRow(n.newRow);
            // The root keeps the area's own placement and visibility; the values in node 0 are not
            // passed on.
            if (parent) {
                a->setPlacement(n.placement);
                a->setVisible(n.visible);
            }
        }
    }
    // Taking areas from the back works because children have the higher indexes. It also finishes
    // while the handlers and the counter still exist.
    ~CAreaTree() {
        while (!areas.empty()) areas.pop_back(); // children before parents
    }

    static void setSize(CViewArea* a, bool isWidth, uint32_t kind, double value) {
        switch (kind) {
        case kSizeFixed:
            isWidth ? a->setWidth(value) : a->setHeight(value);
            break;
        case kSizePercent:
            isWidth ? a->setWidthPercent(value) : a->setHeightPercent(value);
            break;
        case kSizeBalanced:
            isWidth ? a->setWidthBalanced() : a->setHeightBalanced();
            break;
        // Unknown kinds count as full, just as in CDirectLayout::size(), so both trees treat them
        // alike.
        default:
            isWidth ? a->setWidthFull() : a->setHeightFull();
            break;
        }
    }
};

} // namespace direct_layout
