// The oracle: random trees (docked children, inline rows with new rows and vertical flow, overlays and
// window overlays; fixed, percent, balanced and full sizes; borders; alignments) laid out by the engine
// and by the direct recursive layout of DirectLayout.h, at scale 1 and 2, then again after random
// changes that the engine handles incrementally; every visible box equal.
#include "UI/Views/DirectLayout.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace qel;
using namespace direct_layout;

// Both ends are included: the remainder is at most hi - lo, so pick(rng, 0, 4) gives 0 to 4. hi
// must not be below lo. The standard fixes the output of mt19937 but not that of its
// distributions, so taking the remainder gives the same trees with each standard library.
int32_t pick(std::mt19937& rng, int32_t lo, int32_t hi) {
    return lo + int32_t(rng() % uint32_t(hi - lo + 1));
}

// Of ten equally likely draws, 0 to 5 give a fixed size, 6 and 7 a percentage, 8 balanced and 9
// full. The last two leave value as the caller had it.
void randomSize(std::mt19937& rng, uint32_t& kind, double& value) {
    static const double kFractions[] = {0.2, 0.25, 0.5, 0.75, 1.0};
    const int32_t r = pick(rng, 0, 9);
    if (r < 6) {
        kind = kSizeFixed;
        // Zero is in the range, so empty boxes turn up in the trees too.
        value = pick(rng, 0, 80);
    } else if (r < 8) {
        kind = kSizePercent;
        value = kFractions[pick(rng, 0, 4)];
    } else if (r < 9) {
        kind = kSizeBalanced;
    } else {
        kind = kSizeFull;
    }
}

// Node 0 is the root. depth runs parallel to tree.nodes, so each add needs a matching push_back,
// or the depth limit would be read from the wrong node.
CDirectLayout randomTree(std::mt19937& rng) {
    CDirectLayout tree;
    TNode root;
    root.widthValue = pick(rng, 100, 600);
    root.heightValue = pick(rng, 50, 400);
    tree.add(-1, root);
    std::vector<int32_t> depth = {0};
    const int32_t count = pick(rng, 1, 40);
    // Inline stands four times among the eleven entries, so about 4 in 11 children flow in rows
    // and the other placements get 1 in 11 each.
    static const uint32_t kPlacements[] = {kPlaceInline, kPlaceInline,  kPlaceInline,       kPlaceInline,
                                           kPlaceFull,   kPlaceTop,     kPlaceBottom,       kPlaceLeft,
                                           kPlaceRight,  kPlaceOverlay, kPlaceWindowOverlay};
    for (int32_t i = 0; i < count; ++i) {
        int32_t parent;
        // Draws again until the parent lies above depth 4. The loop can end because the root, at
        // depth 0, stays a candidate, and no node gets deeper than 4.
        do parent = pick(rng, 0, int32_t(tree.nodes.size()) - 1);
        while (depth[size_t(parent)] >= 4);
        TNode n;
        n.placement = kPlacements[pick(rng, 0, 10)];
        randomSize(rng, n.widthKind, n.widthValue);
        randomSize(rng, n.heightKind, n.heightValue);
        if (pick(rng, 0, 2) == 0) {
            n.outerLeft = pick(rng, 0, 3);
            n.outerTop = pick(rng, 0, 3);
            n.outerRight = pick(rng, 0, 3);
            n.outerBottom = pick(rng, 0, 3);
        }
        if (pick(rng, 0, 2) == 0) {
            n.innerLeft = pick(rng, 0, 3);
            n.innerTop = pick(rng, 0, 3);
            n.innerRight = pick(rng, 0, 3);
            n.innerBottom = pick(rng, 0, 3);
        }
        n.alignH = pick(rng, -1, 1);
        n.alignV = pick(rng, -1, 1);
        n.inlineAlignH = pick(rng, -1, 1);
        n.inlineAlignV = pick(rng, -1, 1);
        n.inlineVertical = pick(rng, 0, 3) == 0;
        n.newRow = pick(rng, 0, 4) == 0;
        n.visible = pick(rng, 0, 9) != 0;
        tree.add(parent, n);
        depth.push_back(depth[size_t(parent)] + 1);
    }
    return tree;
}

// The ASSERT macros leave only this function, so callers must check HasFatalFailure after each
// call. Sizes and positions are compared exactly, without a tolerance.
void compare(CDirectLayout& tree, CAreaTree& areas, const char* stage) {
    tree.layout();
    ASSERT_EQ(areas.areas[0]->solve(), nullptr);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        // A hidden area keeps its last position in the engine, so its slots need not agree with a
        // new direct layout.
        if (!tree.isVisible(int32_t(i))) continue;
        const TNode& n = tree.nodes[i];
        const CViewArea* a = areas.areas[i].get();
        SCOPED_TRACE(::testing::Message() << stage << ", node " << i << " placement " << n.placement);
        ASSERT_EQ(a->value(kSlotWidth), n.w);
        ASSERT_EQ(a->value(kSlotHeight), n.h);
        // For the root only the size is compared, not the position.
        if (i == 0) continue;
        ASSERT_EQ(a->value(kSlotX), n.x);
        ASSERT_EQ(a->value(kSlotY), n.y);
    }
}

// The fixed seed makes a failure repeatable: the trace names the tree and the node. Each tree
// keeps one CAreaTree through all its changes, so later solves start from the state the earlier
// ones left.
TEST(LayoutOracle, RandomTreesMatchTheDirectLayout) {
    std::mt19937 rng(4401);
    for (int32_t t = 0; t < 300; ++t) {
        SCOPED_TRACE(::testing::Message() << "tree " << t);
        CDirectLayout tree = randomTree(rng);
        CAreaTree areas(tree);
        compare(tree, areas, "first solve");
        if (::testing::Test::HasFatalFailure()) return;
        for (int32_t change = 0; change < 6; ++change) {
            // Index 0 is left out so that the root keeps its size; randomTree adds at least one
            // child, so the range is not empty.
            const int32_t i = pick(rng, 1, int32_t(tree.nodes.size()) - 1);
            TNode& n = tree.nodes[size_t(i)];
            CViewArea* a = areas.areas[size_t(i)].get();
            // Each case makes the same change twice, in the node and in the engine's area. If one
            // side were missed, the two layouts would differ for a reason that has nothing to do
            // with the engine.
            switch (pick(rng, 0, 3)) {
            case 0:
                n.widthKind = kSizeFixed;
                n.widthValue = pick(rng, 0, 90);
                a->setWidth(n.widthValue);
                break;
            case 1:
                n.visible = !n.visible;
                a->setVisible(n.visible);
                break;
            case 2:
                n.alignH = pick(rng, -1, 1);
                a->setAlignmentH(n.alignH);
                n.inlineAlignV = pick(rng, -1, 1);
                a->setInlineAlignmentV(n.inlineAlignV);
                break;
            default:
                n.outerLeft = pick(rng, 0, 4);
                a->setOuterBorderLeft(n.outerLeft * tree.totalScale);
                break;
            }
            compare(tree, areas, "after a change");
            if (::testing::Test::HasFatalFailure()) return;
        }
        // Both sides must change scale before the comparison. The area tree is the one already
        // solved and changed, not a new one.
        tree.totalScale = 2;
        areas.areas[0]->setScaleVariables(2, 1);
        compare(tree, areas, "at scale 2");
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace
