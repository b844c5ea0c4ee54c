// The placement passes on small trees (docked, inline rows, compact sizes, overlays, match and
// scrollers) and the total and clip boxes; expected values worked out from the placement formulas.
#include "UI/CViewArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace qel;

// Rounds halves away from zero on both sides: 74.5 gives 75 and -0.5 gives -1, where floor(a +
// 0.5) alone would give 0 for -0.5.
double half(double a) {
    return a >= 0 ? std::floor(a + 0.5) : -std::floor(0.5 - a);
}

// Keeps the last boxes it was told and how often.
class CBoxRecorder : public CViewAreaUpdateHandler {
public:
    // Returns no error, so a failing solve() in these tests does not come from the recorder. The
    // counter shows notices that repeat the same boxes, which the stored boxes alone could not.
    CError* handleViewAreaUpdate(const TAreaRect& t, const TAreaRect& c) override {
        total = t;
        clip = c;
        ++notices;
        return nullptr;
    }
    TAreaRect total, clip;
    int32_t notices = 0;
};

// Takes x, y, width and height, not the right and bottom edges.
void expectRect(const TAreaRect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x, x);
    EXPECT_DOUBLE_EQ(r.y, y);
    EXPECT_DOUBLE_EQ(r.width, w);
    EXPECT_DOUBLE_EQ(r.height, h);
}

// A root of 200 x 100 (scrollable on request) and children made on it.
class Tree : public ::testing::Test {
protected:
    // A test may call this again to replace the root from SetUp, but only before it adds children,
    // as they would still point to the old root. The old recorder stays in the vector, so it
    // outlives the root that refers to it.
    void makeRoot(bool scrollable = false) {
        recorders.emplace_back(new CBoxRecorder);
        root.reset(new CViewArea(recorders.back().get(), nullptr, scrollable));
        root->setWidth(200);
        root->setHeight(100);
    }
    void SetUp() override { makeRoot(); }
    // Goes from the last area to the first, so a child is destroyed before the parent it was added
    // to, and the root goes last. Destroying the vector as a whole would not promise that order.
    void TearDown() override {
        while (!areas.empty()) areas.pop_back();
        root.reset();
    }
    // A child with a placement and fixed sizes (a negative size: full).
    CViewArea* add(CViewArea* parent, uint32_t placement, double w, double h, bool scrollable = false) {
        recorders.emplace_back(new CBoxRecorder);
        areas.emplace_back(new CViewArea(recorders.back().get(), parent, scrollable));
        CViewArea* a = areas.back().get();
        a->setPlacement(placement);
        // Zero is a fixed size of nothing; only a negative number means full.
        w < 0 ? a->setWidthFull() : a->setWidth(w);
        h < 0 ? a->setHeightFull() : a->setHeight(h);
        return a;
    }
    // Valid only for areas from makeRoot or add. Areas that a test builds itself with a null owner
    // have no recorder to read.
    CBoxRecorder* recorderOf(const CViewArea* a) { return static_cast<CBoxRecorder*>(a->owner); }
    // A failed ASSERT here ends only this helper; the test goes on to its next expectation.
    void solve() { ASSERT_EQ(root->solve(), nullptr); }
    double v(const CViewArea* a, int32_t slot) { return a->value(slot); }

    // Declared before the areas so that it is destroyed after them: they hold plain pointers to
    // the recorders.
    std::vector<std::unique_ptr<CBoxRecorder>> recorders;
    std::unique_ptr<CViewArea> root;
    std::vector<std::unique_ptr<CViewArea>> areas;
};

TEST_F(Tree, DockedTopChildrenStack) {
    CViewArea* first = add(root.get(), kPlaceTop, -1, 20);
    first->setOuterBorderTop(2);
    first->setOuterBorderBottom(3);
    CViewArea* second = add(root.get(), kPlaceTop, 50, 30);
    solve();
    EXPECT_EQ(v(first, kSlotX), 0);
    EXPECT_EQ(v(first, kSlotY), 2);
    EXPECT_EQ(v(first, kSlotWidth), 200);
    // The first child uses up its height and both its borders, 20 + 2 + 3 = 25, which leaves the
    // second a strip 75 high.
    EXPECT_EQ(v(second, kSlotPlacementY), 0 + 20 + 2 + 3);
    EXPECT_EQ(v(second, kSlotPlacementHeight), 100 - 25);
    EXPECT_EQ(v(second, kSlotY), 25);
    // Without an alignment the child is centred in its strip: 150 / 2 = 75.
    EXPECT_EQ(v(second, kSlotX), half((200 - 50) * 0.5));
    expectRect(recorderOf(second)->total, 75, 25, 50, 30);
    // A growing first child pushes the second without a new pass.
    first->setHeight(40);
    // The new height plus the same borders: 40 + 2 + 3.
    EXPECT_EQ(v(second, kSlotY), 45);
}

// Each docked child cuts its part off the box that is left for the next, so the order of the add
// calls matters. Alignment -1 means left or top, 1 means right or bottom.
TEST_F(Tree, DockedLeftRightAndAlignment) {
    CViewArea* left = add(root.get(), kPlaceLeft, 40, 10);
    CViewArea* right = add(root.get(), kPlaceRight, 30, 10);
    CViewArea* centred = add(root.get(), kPlaceTop, 51, 10);
    solve();
    EXPECT_EQ(v(left, kSlotX), 0);
    EXPECT_EQ(v(left, kSlotY), half((100 - 10) * 0.5)) << "no alignment-v: centred";
    // After the left child the remaining box starts at 40 and is 160 wide; the right child ends at
    // its far edge, so it starts at 170.
    EXPECT_EQ(v(right, kSlotX), 40 + (160 - 30));
    EXPECT_EQ(v(centred, kSlotPlacementX), 40);
    EXPECT_EQ(v(centred, kSlotPlacementWidth), 200 - 40 - 30);
    // 40 + 39.5 = 79.5, rounded to 80. The offset of the strip is added before rounding, not
    // after.
    EXPECT_EQ(v(centred, kSlotX), half(40 + (130 - 51) * 0.5));
    left->setAlignmentV(1);
    right->setAlignmentV(-1);
    centred->setAlignmentH(1);
    solve();
    EXPECT_EQ(v(left, kSlotY), 90);
    EXPECT_EQ(v(right, kSlotY), 0);
    EXPECT_EQ(v(centred, kSlotX), 40 + 130 - 51);
}

TEST_F(Tree, CentredTopInTheWholeWidth) {
    CViewArea* top = add(root.get(), kPlaceTop, 51, 10);
    solve();
    EXPECT_EQ(v(top, kSlotX), 75) << "round(149 / 2), half away from zero";
}

TEST_F(Tree, PercentSizesShareTheBaseOfTheirRun) {
    CViewArea* a = add(root.get(), kPlaceTop, -1, 10);
    CViewArea* b = add(root.get(), kPlaceTop, -1, 10);
    // Replaces the fixed height of 10 that add has set.
    a->setHeightPercent(0.5);
    b->setHeightPercent(0.5);
    solve();
    EXPECT_EQ(v(a, kSlotHeight), 50);
    // Half of the 100 that a started from, not half of the 50 that a left over.
    EXPECT_EQ(v(b, kSlotHeight), 50);
    EXPECT_EQ(v(b, kSlotY), 50);
    // A left child between them starts a new run: b's base is the height left at that point.
    areas.emplace_back(new CViewArea(nullptr, root.get(), false));
    CViewArea* mid = areas.back().get();
    mid->setPlacement(kPlaceLeft);
    mid->setWidth(10);
    mid->setHeight(10);
    // Put it between a and b.
    root->children.removeAt(root->children.indexOf(mid));
    // The order in children decides how docked children follow each other, so mid has to stand at
    // index 1 to break the run of a and b.
    root->children.insertAt(1, mid);
    solve();
    EXPECT_EQ(v(a, kSlotHeight), 50);
    EXPECT_EQ(v(b, kSlotAvailableHeight), 50);
    // The left child takes width but no height, so the new base is the 50 below a, and half of it
    // is 25.
    EXPECT_EQ(v(b, kSlotHeight), 25);
}

TEST_F(Tree, InlineRowCentredAndBottomRows) {
    CViewArea* a = add(root.get(), kPlaceInline, 30, 10);
    CViewArea* b = add(root.get(), kPlaceInline, 31, 10);
    solve();
    // The row is 30 + 31 = 61 wide, so 139 is free; half of it, 69.5, rounds to 70. Then b follows
    // at 70 + 30 = 100.
    EXPECT_EQ(v(a, kSlotX), half((200 - 61) * 0.5));
    EXPECT_EQ(v(a, kSlotX), 70);
    EXPECT_EQ(v(b, kSlotX), 100);
    EXPECT_EQ(v(a, kSlotY), half((100 - 10) * 0.5));
    // Rows at the bottom: the second row directly below the first.
    CViewArea* c = add(root.get(), kPlaceInline, 40, 20);
    c->setNewInlineRow(true);
    root->setInlineAlignmentV(1);
    solve();
    // The two rows are 10 and 20 high and move to the bottom as one block of 30, so the first
    // starts at 70 and the second at 80.
    EXPECT_EQ(v(a, kSlotY), 100 - 30);
    EXPECT_EQ(v(c, kSlotY), 100 - 30 + 10);
    // Each row is centred by its own width: (200 - 40) / 2 = 80, whatever the first row holds.
    EXPECT_EQ(v(c, kSlotX), 80);
    // Children lower than the row: centred (rounded), or at the top with alignment-v top.
    b->setHeight(15);
    solve();
    // The taller b makes the first row 15 high, so the block is 35 high and starts at 65. The
    // child a hangs 2.5, rounded to 3, below that, at 68.
    EXPECT_EQ(v(a, kSlotY), 100 - 35 + half((15 - 10) * 0.5));
    a->setAlignmentV(-1);
    solve();
    EXPECT_EQ(v(a, kSlotY), 100 - 35);
}

TEST_F(Tree, HiddenInlineChildIsSkippedAndToldZeros) {
    root->setInlineAlignmentH(-1);
    CViewArea* a = add(root.get(), kPlaceInline, 30, 10);
    CViewArea* b = add(root.get(), kPlaceInline, 20, 10);
    CViewArea* c = add(root.get(), kPlaceInline, 31, 10);
    solve();
    EXPECT_EQ(v(c, kSlotX), 50);
    // The count covers the visible inline children only, so it drops to 2 once b is hidden.
    EXPECT_EQ(v(root.get(), kSlotBalancedCount), 3);
    b->setVisible(false);
    solve();
    EXPECT_EQ(v(a, kSlotX), 0);
    // The row closes the gap: c moves from 50 to 30, directly after a.
    EXPECT_EQ(v(c, kSlotX), 30);
    EXPECT_EQ(v(b, kSlotX), 30) << "keeps its last position";
    EXPECT_EQ(v(root.get(), kSlotBalancedCount), 2);
    expectRect(recorderOf(b)->total, 0, 0, 0, 0);
    expectRect(recorderOf(b)->clip, 0, 0, 0, 0);
    const int32_t notices = recorderOf(b)->notices;
    b->setWidth(25); // a hidden area hears of every change, with zeros
    solve();
    // Exactly one more notice for one change and one solve.
    EXPECT_EQ(recorderOf(b)->notices, notices + 1);
    expectRect(recorderOf(b)->total, 0, 0, 0, 0);
}

// With vertical flow the axes swap: children go downwards, and a new row starts a new column to
// the right.
TEST_F(Tree, VerticalColumns) {
    root->setInlineVertical(true);
    root->setInlineAlignmentH(-1);
    root->setInlineAlignmentV(-1);
    CViewArea* a = add(root.get(), kPlaceInline, 40, 10);
    CViewArea* b = add(root.get(), kPlaceInline, 30, 20);
    CViewArea* c = add(root.get(), kPlaceInline, 50, 15);
    c->setNewInlineRow(true);
    solve();
    EXPECT_EQ(v(a, kSlotX), 0);
    EXPECT_EQ(v(a, kSlotY), 0);
    EXPECT_EQ(v(b, kSlotY), 10);
    // The column is as wide as its widest child, 40, and b is centred in it: 10 / 2 = 5.
    EXPECT_EQ(v(b, kSlotX), half((40 - 30) * 0.5));
    EXPECT_EQ(v(c, kSlotX), 40);
    EXPECT_EQ(v(c, kSlotY), 0);
    // Column widths add up to 90, while the height is that of the tallest column: 10 + 20 = 30
    // against 15.
    EXPECT_EQ(v(root.get(), kSlotCompactWidth), 40 + 50);
    EXPECT_EQ(v(root.get(), kSlotCompactHeight), 30);
}

// Fault: one MaxN over more than 255 values overran the evaluation stack. Builders now fold groups.
TEST_F(Tree, RowOf300ChildrenIsAsTallAsItsTallest) {
    root->setInlineAlignmentH(-1);
    std::vector<CViewArea*> kids;
    double tallest = 0, sum = 0;
    for (int32_t i = 0; i < 300; ++i) {
        // The heights run through 1 to 23. Child 211 would be 6 high and gets 40 more, so it is
        // the tallest at 46, and it stands far from both ends of the row.
        const double h = double((i * 7) % 23 + 1) + (i == 211 ? 40 : 0);
        kids.push_back(add(root.get(), kPlaceInline, 5, h));
        tallest = std::max(tallest, h);
        sum += 5;
    }
    solve();
    EXPECT_EQ(v(root.get(), kSlotCompactHeight), tallest);
    // The sum is 1500, far wider than the root, so the compact width is not cut to the space there
    // is.
    EXPECT_EQ(v(root.get(), kSlotCompactWidth), sum);
    // The row is centred in the root: 54 / 2 = 27.
    const double rowY = half((100 - tallest) * 0.5);
    for (int32_t i : {0, 211, 299}) {
        SCOPED_TRACE(::testing::Message() << "child " << i);
        EXPECT_EQ(v(kids[size_t(i)], kSlotX), 5 * i);
        // Children 0 and 299 are 1 high, so they lie at 27 + 22.5 = 49.5, rounded to 50; child 211
        // fills the row and stays at 27.
        EXPECT_EQ(v(kids[size_t(i)], kSlotY), half(rowY + (tallest - v(kids[size_t(i)], kSlotHeight)) * 0.5));
    }
    // Stacked children beyond a group of MaxN as well.
    std::unique_ptr<CViewArea> box(new CViewArea(nullptr, root.get(), false));
    std::vector<std::unique_ptr<CViewArea>> tops;
    for (int32_t i = 0; i < 300; ++i) {
        tops.emplace_back(new CViewArea(nullptr, box.get(), false));
        tops.back()->setPlacement(kPlaceTop);
        // The widest child stands at index 260, past the first 255 values, so a maximum over the
        // first group alone would give 3.
        tops.back()->setWidth(i == 260 ? 77 : 3);
        tops.back()->setHeight(1);
    }
    solve();
    EXPECT_EQ(v(box.get(), kSlotCompactWidth), 77);
    EXPECT_EQ(v(box.get(), kSlotCompactHeight), 300) << "stacked heights add up";
    while (!tops.empty()) tops.pop_back();
}

// The order of docking decides the compact width. A top child after a left one lies beside it, so
// the widths add up: 50 + 100. A left child after a top one lies below it, so the larger width
// counts: 100.
TEST_F(Tree, CompactWidthOfDockedChildren) {
    struct TCase {
        const char* name;
        std::vector<uint32_t> placements;
        double expected;
    };
    const TCase cases[] = {
        {"left 50 then top 100", {kPlaceLeft, kPlaceTop}, 150},
        {"top 100 then left 50", {kPlaceTop, kPlaceLeft}, 100},
        {"only overlays", {kPlaceOverlay, kPlaceOverlay}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new box for each case, gone at the end of the turn, so the children of one case do not
        // affect the next.
        std::unique_ptr<CViewArea> box(new CViewArea(nullptr, root.get(), false));
        std::vector<std::unique_ptr<CViewArea>> kids;
        for (uint32_t p : c.placements) {
            kids.emplace_back(new CViewArea(nullptr, box.get(), false));
            kids.back()->setPlacement(p);
            // Overlays get a width of 100 as well, so the expected 0 shows that they are left out,
            // not that they are empty.
            kids.back()->setWidth(p == kPlaceLeft ? 50 : 100);
            kids.back()->setHeight(10);
        }
        solve();
        EXPECT_EQ(v(box.get(), kSlotCompactWidth), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(v(box.get(), kSlotCompactHeight), 0);
        }
        while (!kids.empty()) kids.pop_back();
    }
}

TEST_F(Tree, ScrollersSitAtTheEdges) {
    // Replaces the root from SetUp, before children are added to it.
    makeRoot(true);
    root->setScrollerWidth(10);
    root->setScrollerHeight(8);
    // The content is scrolled sideways, yet the expected positions below have no scroll term:
    // scrollers stay at the edges of the root.
    root->setRatioX(0.5);
    root->setOffsetX(0.3);
    CViewArea* vbar = add(root.get(), kPlaceScrollerV, 10, -1);
    CViewArea* hbar = add(root.get(), kPlaceScrollerH, -1, 8);
    CViewArea* corner = add(root.get(), kPlaceScrollerP, 10, 8);
    solve();
    EXPECT_EQ(v(vbar, kSlotX), 190);
    EXPECT_EQ(v(vbar, kSlotY), 0);
    // Each scroller is full size along its own direction, less the thickness of the other, which
    // leaves the corner free for the third child.
    EXPECT_EQ(v(vbar, kSlotHeight), 100 - 8);
    EXPECT_EQ(v(hbar, kSlotWidth), 200 - 10);
    EXPECT_EQ(v(hbar, kSlotY), 92);
    EXPECT_EQ(v(corner, kSlotX), 190);
    EXPECT_EQ(v(corner, kSlotY), 92);
    // The vertical scroller is cut at the clip box widened by the scroller thickness.
    expectRect(recorderOf(root.get())->clip, 0, 0, 190, 92);
    // The root's clip box ends at x = 190, just where this scroller starts. Without the extra 10
    // its clip box would be empty.
    expectRect(recorderOf(vbar)->clip, 190, 0, 10, 92);
}

TEST_F(Tree, OverlayScrollsWithTheContent) {
    makeRoot(true);
    root->setRatioY(0.5);
    root->setOffsetY(0.5);
    CViewArea* overlay = add(root.get(), kPlaceOverlay, 20, 20);
    overlay->setOuterBorderTop(3);
    solve();
    // Ratio 0.5 makes the content 100 / 0.5 = 200 high, and offset 0.5 moves it up by half of
    // that. With the border of 3 the overlay lies at -97.
    EXPECT_EQ(v(overlay, kSlotY), 0 - 0.5 * (100 - 0) / 0.5 + 3);
    EXPECT_EQ(v(overlay, kSlotAvailableHeight), 200);
    // A scrollable area with ratio-y 0.5 has a total box twice its clip box.
    expectRect(recorderOf(root.get())->total, 0, -100, 200, 200);
}

TEST_F(Tree, MatchFollowsItsTarget) {
    CViewArea* target = add(root.get(), kPlaceTop, 40, 30);
    target->setAlignmentH(1);
    CViewArea* matcher = add(root.get(), kPlaceMatch, 5, 5);
    matcher->setMatchArea(target);
    solve();
    EXPECT_EQ(v(matcher, kSlotX), 160);
    // The matcher's own size of 5 x 5 gives way to that of its target.
    EXPECT_EQ(v(matcher, kSlotWidth), 40);
    EXPECT_EQ(v(matcher, kSlotHeight), 30);
    target->setWidth(60); // follows without a new pass
    EXPECT_EQ(v(matcher, kSlotWidth), 60);
    solve();
    // The slot changed at once, but the recorder is read only after a solve. The target is aligned
    // right, so at width 60 its x is 200 - 60 = 140.
    expectRect(recorderOf(matcher)->total, 140, 0, 60, 30);
}

TEST_F(Tree, WindowOverlayLiesOnTheRoot) {
    CViewArea* panel = add(root.get(), kPlaceTop, 100, 50);
    panel->setAlignmentH(1);
    CViewArea* inner = add(panel, kPlaceInline, 20, 20);
    CViewArea* popup = add(inner, kPlaceWindowOverlay, 150, 80);
    popup->setOuterBorderLeft(7);
    solve();
    // Measured from the root: the panel starts at x = 100, two levels above the popup, and has no
    // part in the position. Only the popup's left border counts.
    EXPECT_EQ(v(popup, kSlotX), 7);
    EXPECT_EQ(v(popup, kSlotY), 0);
    EXPECT_EQ(v(popup, kSlotAvailableWidth), 200);
    expectRect(recorderOf(popup)->clip, 7, 0, 150, 80); // limited only by the root's clip box
}

TEST_F(Tree, SpreadAtScaleOneAndAHalf) {
    root->setScaleVariables(1.5, 1);
    root->setWidth(100);
    root->setHeight(50);
    // The root has no parent to place it, so the test writes its position into the solver itself.
    root->solver->setValue(root->var(kSlotX), 10);
    root->solver->setValue(root->var(kSlotY), 20);
    // Runs the four setters through member pointers, so that all sides get the same spread of 3.
    for (auto set : {&CViewArea::setSpreadLeft, &CViewArea::setSpreadTop, &CViewArea::setSpreadRight,
                     &CViewArea::setSpreadBottom})
        (root.get()->*set)(2 * 1.5); // 2 units
    EXPECT_DOUBLE_EQ(root->getSpreadLeft(), 3);
    solve();
    // The spread goes outwards on each side: 10 - 3 = 7, 20 - 3 = 17, 100 + 6 = 106 and 50 + 6 =
    // 56.
    expectRect(recorderOf(root.get())->total, 7, 17, 106, 56);
    expectRect(recorderOf(root.get())->clip, 7, 17, 106, 56);
    // A zero-width area gets no spread.
    root->setWidth(0);
    solve();
    // The spread is dropped on all four sides, not only left and right: y is 20 again and the
    // height 50.
    expectRect(recorderOf(root.get())->total, 10, 20, 0, 50);
}

// The child is larger than the panel in both directions, so each level shows which ancestors still
// cut it. The panel lies at the top left and its border of 5 puts the child at 5, 5.
TEST_F(Tree, ClipPerUnclipLevel) {
    CViewArea* panel = add(root.get(), kPlaceTop, 100, 50);
    panel->setAlignmentH(-1);
    for (auto set : {&CViewArea::setInnerBorderLeft, &CViewArea::setInnerBorderTop,
                     &CViewArea::setInnerBorderRight, &CViewArea::setInnerBorderBottom})
        (panel->*set)(5);
    panel->setInlineAlignmentH(-1);
    panel->setInlineAlignmentV(-1);
    CViewArea* big = add(panel, kPlaceInline, 250, 80);
    struct TCase {
        int32_t level;
        double x, y, w, h;
    };
    // Where the root clips, the child is cut at x = 200, which leaves 195; its bottom edge at 85
    // is inside the root, so the height stays 80.
    const TCase cases[] = {
        {0, 5, 5, 90, 40},   // the panel's total box less its inner border
        {-1, 5, 5, 250, 80}, // only scrollable ancestors clip: none here
        {1, 5, 5, 195, 80},  // the panel skipped, the root clips
        {-2, 5, 5, 195, 80}, // the root's clip box only
        {5, 5, 5, 250, 80},  // every ancestor skipped
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "unclip level " << c.level);
        // Taken before the change, so the last check counts one notice for this level alone.
        // Levels 1 and -2 follow each other with the same boxes, and the second still has to be
        // told.
        const int32_t notices = recorderOf(big)->notices;
        big->setUnclipLevel(c.level);
        solve();
        expectRect(recorderOf(big)->total, 5, 5, 250, 80);
        expectRect(recorderOf(big)->clip, c.x, c.y, c.w, c.h);
        EXPECT_EQ(recorderOf(big)->notices, notices + 1) << "told even when nothing changed";
    }
    // Under a hidden parent the area is hidden too: its view is told zeros.
    panel->setVisible(false);
    big->setUnclipLevel(0);
    solve();
    // The child's own visible flag was not touched; hiding the panel is enough.
    expectRect(recorderOf(big)->total, 0, 0, 0, 0);
}

// Both children are larger than the root. The overlay is cut at the total box of 200 x 100 and may
// cover the inner border, while the inline child is cut inside it, at 190 x 90 from 5, 5.
TEST_F(Tree, ScrollableParentClipsOverlaysAtItsTotalBox) {
    makeRoot(true);
    for (auto set : {&CViewArea::setInnerBorderLeft, &CViewArea::setInnerBorderTop,
                     &CViewArea::setInnerBorderRight, &CViewArea::setInnerBorderBottom})
        (root.get()->*set)(5);
    root->setInlineAlignmentH(-1);
    root->setInlineAlignmentV(-1);
    CViewArea* overlay = add(root.get(), kPlaceOverlay, 300, 300);
    CViewArea* inlined = add(root.get(), kPlaceInline, 300, 300);
    solve();
    expectRect(recorderOf(overlay)->clip, 0, 0, 200, 100);
    expectRect(recorderOf(inlined)->clip, 5, 5, 190, 90);
}

} // namespace
