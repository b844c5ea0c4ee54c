// View areas: variables of a new tree, the length and field setters, the size-kind programs, scale
// changes, the dump and the rectangle text.
#include "Core/CConsole.h"
#include "UI/CViewArea.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace qel;
using ::testing::ElementsAre;

// Checks how view areas keep their geometry as numbered variables in a solver that the whole tree
// shares. The area tests build a root and often a child on the stack, call setters and read the
// slots back through value(). Children are declared after their parent, so they are destroyed
// first. The tests run no layout pass, so the size-kind test writes the available space and the
// balanced count into the solver by hand. Setters that affect layout queue an area on the solver's
// relayout list, which tests empty to see what the next call adds.
double half(double a) {
    // Rounds to the nearest whole number with ties away from zero. 4.5 gives floor(5.0) = 5 and
    // -4.5 gives -floor(5.0) = -5, where floor(a + 0.5) alone would give -4.
    return a >= 0 ? std::floor(a + 0.5) : -std::floor(0.5 - a);
}

TEST(ViewArea, NewTreeHasScaleVariablesThenTheRootSlots) {
    for (bool scrollable : {false, true}) {
        SCOPED_TRACE(scrollable ? "scrollable root" : "plain root");
        CViewArea root(nullptr, nullptr, scrollable);
        EXPECT_EQ(root.totalScaleVar, 0);
        EXPECT_EQ(root.pixelScaleVar, 1);
        EXPECT_EQ(root.solver->value(0), 1.0);
        EXPECT_EQ(root.solver->value(1), 1.0);
        const int32_t slots = scrollable ? 31 : 25;
        // The two scale variables hold indices 0 and 1, so slot s of the root is variable 2 + s.
        for (int32_t s = 0; s < slots; ++s) EXPECT_EQ(root.var(s), 2 + s);
        EXPECT_EQ(root.placement, uint32_t(kPlaceFull));
        EXPECT_EQ(root.root, &root);
        EXPECT_EQ(root.value(kSlotMaxWidth), 999999);
        EXPECT_EQ(root.value(kSlotMaxHeight), 999999);
        if (scrollable) {
            EXPECT_EQ(root.value(kSlotRatioX), 1.0);
        }
        CViewArea child(nullptr, &root, false);
        EXPECT_EQ(child.solver, root.solver);
        // Variables are numbered in creation order, so the child's block starts right behind the
        // root's: at 27 after a plain root, at 33 after a scrollable one.
        EXPECT_EQ(child.var(kSlotX), 2 + slots);
        ASSERT_EQ(root.children.size(), 1);
        EXPECT_EQ(root.relayoutListRef, nullptr);
        // A new root already waits for layout before any setter is called. The list pointer is
        // tested first because a solver with nothing queued may have no list.
        EXPECT_TRUE(root.solver->relayoutList && root.solver->relayoutList->indexOf(&root) >= 0);
    }
}

TEST(ViewArea, LengthSetters) {
    CViewArea root(nullptr, nullptr, false);
    CViewArea a(nullptr, &root, false);
    // A negative compact width is stored as 0 but still counts as given: it ends automatic sizing
    // for the width and leaves the height automatic.
    a.setCompactWidth(-5);
    EXPECT_EQ(a.value(kSlotCompactWidth), 0);
    EXPECT_EQ(a.isCompactWidthAuto, 0);
    EXPECT_EQ(a.isCompactHeightAuto, 1);
    a.setOuterBorderLeft(-3);
    EXPECT_EQ(a.value(kSlotOuterBorderLeft), -3) << "margins may be negative";
    a.setMaxWidth(200);
    a.setMinWidth(-4);
    EXPECT_EQ(a.value(kSlotMinWidth), 0);
    a.setInnerBorderTop(7); // units
    // NaN is stored as 0. Kept as it is, it would turn every size computed from this margin into
    // NaN.
    a.setOuterBorderTop(NAN);
    EXPECT_EQ(a.value(kSlotOuterBorderTop), 0);
    a.setScrollerWidth(10); // ignored: not scrollable
    // Stored lengths are in units, so the slots follow a new total scale without another setter
    // call: 200 becomes 400, -3 becomes -6 and 7 becomes 14. The untouched default maximum height
    // doubles too.
    root.setScaleVariables(2, 1);
    EXPECT_EQ(a.value(kSlotMaxWidth), 400);
    EXPECT_EQ(a.value(kSlotMaxHeight), 2 * 999999);
    EXPECT_EQ(a.value(kSlotOuterBorderLeft), -6);
    EXPECT_EQ(a.value(kSlotInnerBorderTop), 14);
    // A length in pixels at scale 2 is divided by it first.
    a.setOuterBorderRight(9);
    EXPECT_EQ(a.value(kSlotOuterBorderRight), 9);
    // The 9 pixels were kept as 4.5 units. Back at scale 1 that is 4.5 pixels, which the slot
    // rounds to 5.
    root.setScaleVariables(1, 1);
    EXPECT_EQ(a.value(kSlotOuterBorderRight), half(4.5));
}

TEST(ViewArea, ScrollingSettersAndRatios) {
    CViewArea root(nullptr, nullptr, true);
    CViewArea plain(nullptr, &root, false);
    // Minimum ratios are clamped to 0.0001 through 1, so a ratio can never reach zero by way of
    // its minimum.
    root.setMinRatioX(5);
    EXPECT_EQ(root.minRatioX, 1.0);
    root.setMinRatioX(0);
    EXPECT_EQ(root.minRatioX, 0.0001);
    root.setMinRatioY(0.75);
    // The minimum has to be set first for this check: 0.5 lies below 0.75, so the slot receives
    // 0.75.
    root.setRatioY(0.5);
    EXPECT_EQ(root.value(kSlotRatioY), 0.75);
    root.setOffsetX(0.25);
    EXPECT_EQ(root.value(kSlotOffsetX), 0.25);
    root.setScrollerWidth(12);
    EXPECT_EQ(root.value(kSlotScrollerWidth), 12);
    plain.setRatioX(0.5); // ignored, and no slot to write
    plain.setOffsetX(0.5);
    // The slot count shows that the ignored calls did not give the plain area any scroll slots.
    EXPECT_EQ(plain.slotCount(), 25);
}

TEST(ViewArea, PlacementAndVisibilitySetters) {
    CViewArea root(nullptr, nullptr, false);
    CViewArea a(nullptr, &root, false);
    CViewArea b(nullptr, &a, false);
    {
        CConsoleCapture capture;
        // The root was built without scrolling, so the scroller placement is refused with a
        // console line and the area keeps its inline placement.
        a.setPlacement(kPlaceScrollerV);
        EXPECT_THAT(capture.lines(),
                    ElementsAre("Invalid placement 11, parent view does not support scrolling"));
    }
    EXPECT_EQ(a.placement, uint32_t(kPlaceInline));
    root.setPlacement(kPlaceTop); // a root ignores it
    EXPECT_EQ(root.placement, uint32_t(kPlaceFull));
    a.setPlacement(kPlaceFull);
    EXPECT_EQ(a.isCompactWidthAuto, 0);

    // Taking the list passes ownership to the caller and leaves the solver without one. From here
    // on, a non-null list can only come from the calls that follow.
    delete root.solver->takeRelayoutList();
    // Hiding an area queues its parent, which has to arrange its children again. It also makes b
    // effectively invisible, although b's own flag has not changed.
    a.setVisible(false);
    EXPECT_EQ(a.isEffectivelyVisible, 0);
    EXPECT_EQ(b.isEffectivelyVisible, 0);
    ASSERT_TRUE(root.solver->relayoutList);
    EXPECT_GE(root.solver->relayoutList->indexOf(&root), 0);
    delete root.solver->takeRelayoutList();
    b.setVisible(false); // under a hidden parent: nothing queued
    EXPECT_EQ(b.isVisible, 0);
    EXPECT_EQ(root.solver->relayoutList, nullptr);
    // Showing the parent does not bring b back, because b was hidden by its own flag in the
    // meantime.
    a.setVisible(true);
    EXPECT_EQ(b.isEffectivelyVisible, 0);
    delete root.solver->takeRelayoutList();
    a.setAlignmentH(0); // unchanged: nothing queued
    EXPECT_EQ(root.solver->relayoutList, nullptr);
}

// Every size-kind setter on a child whose inputs are fixed: A, borders, C, N, the parent's C, T and P.
TEST(ViewArea, SizeKindPrograms) {
    const double T = 2, P = 2, A = 200, N = 3, OL = 3, OR = 5, IL = 2, IR = 3, C = 52, PC = 301, S = 10;
    for (bool scrollable : {false, true}) {
        for (bool isWidth : {true, false}) {
            CViewArea root(nullptr, nullptr, false);
            CViewArea a(nullptr, &root, scrollable);
            // The scale must be set before the pixel setters, which divide by it. A margin of 3 is
            // then kept as 1.5 units and reads 3 again; set at scale 1, it would read 6
            // afterwards.
            root.setScaleVariables(T, P);
            CViewAreaSolver* s = root.solver;
            s->setValue(a.var(isWidth ? kSlotAvailableWidth : kSlotAvailableHeight), A);
            // The balanced count is read from the parent, so it goes into the root's slot and not
            // into the child's.
            s->setValue(root.var(kSlotBalancedCount), N);
            if (isWidth) {
                a.setOuterBorderLeft(OL);
                a.setOuterBorderRight(OR);
                a.setInnerBorderLeft(IL / T); // units
                a.setInnerBorderRight(IR / T);
                a.setCompactWidth(C);
                a.setScrollerWidth(S);
                root.setCompactWidth(PC);
            } else {
                a.setOuterBorderTop(OL);
                a.setOuterBorderBottom(OR);
                a.setInnerBorderTop(IL / T);
                a.setInnerBorderBottom(IR / T);
                a.setCompactHeight(C);
                a.setScrollerHeight(S);
                root.setCompactHeight(PC);
            }
            // A plain area ignores the scroller setters above, so its formulas must see a scroller
            // size of 0.
            const double s_ = scrollable ? S : 0;
            struct TCase {
                const char* name;
                std::function<void()> set;
                int32_t slot;
                double expected;
            };
            const int32_t size = isWidth ? kSlotWidth : kSlotHeight;
            const int32_t mn = isWidth ? kSlotMinWidth : kSlotMinHeight;
            const int32_t mx = isWidth ? kSlotMaxWidth : kSlotMaxHeight;
            // Takes the setters of both axes and picks one when called, so a single table serves
            // width and height. The area is captured by reference and outlives the table.
            auto w = [&](auto wf, auto hf) {
                return [&a, isWidth, wf, hf] { isWidth ? (a.*wf)() : (a.*hf)(); };
            };
            auto wv = [&](auto wf, auto hf, double v) {
                return [&a, isWidth, wf, hf, v] { isWidth ? (a.*wf)(v) : (a.*hf)(v); };
            };
            // Size slots are rounded, minimum and maximum slots are not: balanced gives 200 / 3 -
            // 3 - 5 = 58.67, so the size is 59 and the minimum stays 58.67. Compact sizes are
            // rounded in steps of the pixel scale: (52 + 2 + 3) / 2 = 28.5 becomes 29, times 2 is
            // 58. A scroller of 10 makes that 68.
            const TCase cases[] = {
                {"balanced", w(&CViewArea::setWidthBalanced, &CViewArea::setHeightBalanced), size,
                 half(A / N - OL - OR)},
                {"compact", w(&CViewArea::setWidthCompact, &CViewArea::setHeightCompact), size,
                 half(half((C + IL + IR + s_) / P) * P)},
                {"compact 50%",
                 wv(&CViewArea::setWidthCompactPercent, &CViewArea::setHeightCompactPercent, 0.5), size,
                 half(std::max(PC, A - OL - OR) * 0.5)},
                {"compact 100%",
                 wv(&CViewArea::setWidthCompactPercent, &CViewArea::setHeightCompactPercent, 1.0), size,
                 half(std::max(PC, A - OL - OR))},
                {"full", w(&CViewArea::setWidthFull, &CViewArea::setHeightFull), size,
                 half(A - OL - OR + s_)},
                {"fixed 101", wv(&CViewArea::setWidth, &CViewArea::setHeight, 101), size,
                 half(half(101 / P) * P)},
                {"fixed -4", wv(&CViewArea::setWidth, &CViewArea::setHeight, -4), size, 0},
                {"25%", wv(&CViewArea::setWidthPercent, &CViewArea::setHeightPercent, 0.25), size,
                 half(A * 0.25 - OL - OR)},
                {"150% counts as 100%", wv(&CViewArea::setWidthPercent, &CViewArea::setHeightPercent, 1.5),
                 size, half(A - OL - OR)},
                {"min balanced", w(&CViewArea::setMinWidthBalanced, &CViewArea::setMinHeightBalanced), mn,
                 A / N - OL - OR},
                {"min compact", w(&CViewArea::setMinWidthCompact, &CViewArea::setMinHeightCompact), mn,
                 C + IL + IR + s_},
                {"min 33", wv(&CViewArea::setMinWidth, &CViewArea::setMinHeight, 33), mn, 33},
                {"min 50%", wv(&CViewArea::setMinWidthPercent, &CViewArea::setMinHeightPercent, 0.5), mn,
                 A * 0.5 - OL - OR},
                {"max 77", wv(&CViewArea::setMaxWidth, &CViewArea::setMaxHeight, 77), mx, 77},
                {"max 10%", wv(&CViewArea::setMaxWidthPercent, &CViewArea::setMaxHeightPercent, 0.1), mx,
                 A * 0.1 - OL - OR},
                // Min 50% (92) above max 10% (12): the clamp gives the max.
                {"fixed 101 clamped", wv(&CViewArea::setWidth, &CViewArea::setHeight, 101), size,
                 half(half((A * 0.1 - OL - OR) / P) * P)},
            };
            // The order of the cases matters because they share one area and limits persist. The
            // plain size cases run under the default limits; the last case relies on the 92 and 12
            // left by the percent limits before it.
            for (const TCase& c : cases) {
                SCOPED_TRACE(::testing::Message() << (isWidth ? "width " : "height ") << c.name
                                                  << (scrollable ? " (scrollable)" : ""));
                c.set();
                EXPECT_DOUBLE_EQ(a.value(c.slot), c.expected);
            }
            EXPECT_EQ(isWidth ? a.maxWidthKind : a.maxHeightKind, uint32_t(kSizePercent));
            EXPECT_EQ(isWidth ? a.widthKind : a.heightKind, uint32_t(kSizeFixed));
        }
    }
}

TEST(ViewArea, SizeKindsOnARoot) {
    CViewArea root(nullptr, nullptr, false);
    root.setWidth(300);
    EXPECT_EQ(root.value(kSlotWidth), 300);
    EXPECT_EQ(root.clipBox.width, 300) << "the raw length is kept as the clip width";
    // A root has no parent to share space with, so balanced yields 0.
    root.setWidthBalanced();
    EXPECT_EQ(root.value(kSlotWidth), 0);
    // Restores a known width, so that a call which wrongly took effect would show in the slot or
    // in the kind.
    root.setWidth(300);
    root.setWidthCompactPercent(0.5); // ignored on a root
    EXPECT_EQ(root.value(kSlotWidth), 300);
    EXPECT_EQ(root.widthKind, uint32_t(kSizeFixed));
}

TEST(ViewArea, DumpWritesFiveLines) {
    CViewArea root(nullptr, nullptr, false);
    root.setWidth(120.5);
    root.setOuterBorderTop(2);
    root.setInnerBorderLeft(4);
    CConsoleCapture capture;
    root.dump("  root ");
    // The width 120.5 appears as 121.0 in the clip line. Borders are printed with top first and
    // left last, and the compact size stays automatic because it was never given.
    EXPECT_THAT(capture.lines(),
                ElementsAre("  root * COMPACT-SIZE: 0.0 0.0 (AUTO 1 1)",
                            "  root * CLIP-AREA: 0.0 0.0 121.0 0.0", "  root * INNER-BORDER: 0.0 0.0 0.0 4.0",
                            "  root * OUTER-BORDER: 2.0 0.0 0.0 0.0",
                            "  root * PLACEMENT: 0.0 0.0 0.0 0.0 | 0.0 0.0"));
}

TEST(ViewArea, RectangleText) {
    EXPECT_EQ(rectToString({10, 20.5, 300, 40.25}).toStdString(), "(10.00 20.50; 300.00 x 40.25)");
    // Ties round away from zero on both sides, so 0.125 prints as 0.13; rounding ties to even
    // would print 0.12. Negative sizes are printed as they are.
    EXPECT_EQ(rectToString({0.125, -0.125, 0, -3}).toStdString(), "(0.13 -0.13; 0.00 x -3.00)");
}

TEST(ViewArea, DefaultBoxNoticeWritesOnlyForDebugViews) {
    CViewAreaUpdateHandler handler;
    handler.fullName = "ui.main.knob";
    CConsoleCapture capture;
    EXPECT_EQ(handler.handleViewAreaUpdate({1, 2, 3, 4}, {1, 2, 3, 4}), nullptr);
    EXPECT_TRUE(capture.lines().empty());
    handler.isDebugView = 1;
    EXPECT_EQ(handler.handleViewAreaUpdate({}, {}), nullptr);
    EXPECT_EQ(handler.onViewAreaAttach(), nullptr);
    // One captured line for two calls shows that the attach notice stays silent even on a debug
    // view.
    EXPECT_THAT(capture.lines(),
                ElementsAre("handleViewAreaUpdate \"ui.main.knob\" Total=(0.00 0.00; 0.00 x 0.00) "
                            "Clip=(0.00 0.00; 0.00 x 0.00)"));
}

} // namespace
