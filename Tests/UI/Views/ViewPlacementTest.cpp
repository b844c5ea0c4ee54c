// The placement layer of the view chain: the attribute readers (borders, sizes, opacities, hiding),
// init (z-index, unclip level, dynamic flag, parent checks), opacities down the tree, invalidation and
// enablement. Trees come from inline documents.
#include "Core/CConsole.h"
#include "ViewTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Tests that load a small tree with loadViews under the root view "root", then write attributes
// through set or call the views directly, and compare what lands in the view (opacity, zIndex,
// dirtyRects) and in its area (placement, unclipLevel, spread). Errors come back as text, so an
// empty string means success; message keeps the first line only, while errorText is used where the
// source path matters. The fixture builds and destroys everything around each test, but inside a
// test the steps build on each other's state, so their order counts.
class ViewPlacement : public ViewChainTest {};

TEST_F(ViewPlacement, BorderListsSetOverrideAndAdd) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"", "<ui:view name=\"v\"/>"), "");
    CView* v = view("root.v");
    ASSERT_NE(v, nullptr);
    // Naming a side sets it, so "LR5 LR4 LR0 LR4" ends at 4 and not at a sum, while "*" adds to
    // all four: "L10 *5" gives 10 + 5 = 15 on the left and 0 + 5 on the others. A bare number
    // fills every side, letters may be lower case, and letters without a number give 0.
    struct {
        const char* text;
        double l, t, r, b;
    } cases[] = {
        {"LR10 TB5", 10, 5, 10, 5}, {"T1 B-3 B0", 0, 1, 0, 0}, {"LR5 LR4 LR0 LR4", 4, 0, 4, 0},
        {"L10 *5", 15, 5, 5, 5},    {"7", 7, 7, 7, 7},         {"l2  t+3", 2, 3, 0, 0},
        {"LT", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 shows that parseBorder writes all four outputs: the sides a text leaves
        // out must come back as 0, not keep the caller's value.
        double l = -1, t = -1, r = -1, b = -1;
        v->parseBorder(S(c.text), l, t, r, b, false, false);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(b, c.b);
    }
    // Rounded half away from zero after scaling (outer border), unrounded (spread).
    double l, t, r, b;
    // -6.5 tells the rounding modes apart: away from zero gives -7, where rounding half up would
    // give -6.
    v->parseBorder(S("T-6.5"), l, t, r, b, true, true);
    EXPECT_EQ(t, -7.0);
    v->parseBorder(S("T-6.5"), l, t, r, b, false, true);
    EXPECT_EQ(t, -6.5);
    ASSERT_EQ(set(v, kAttrSpread, "T-6.5"), "");
    EXPECT_EQ(v->area->getSpreadTop(), -6.5);

    // A bad token is reported and ends the reading; the sides it names stay unset.
    CConsoleCapture capture;
    // The token before the bad one still counts (top 3). "L5x" is dropped whole, even though a 5
    // could be read from it, and "R4" is never reached, so left and right are 0.
    v->parseBorder(S("T3 L5x R4"), l, t, r, b, false, false);
    EXPECT_THAT(capture.lines(), Contains("Invalid border syntax: 'T3 L5x R4' (2) // root.v"));
    EXPECT_EQ(t, 3.0);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
}

TEST_F(ViewPlacement, WidthAndHeightTexts) {
    ASSERT_EQ(loadViews("width=\"1000\" height=\"100\"",
                        "<ui:view name=\"share\" placement=\"left\" width=\"23.9%\"/>"
                        "<ui:view name=\"fixed\" placement=\"left\" width=\"10\"/>"
                        "<ui:view name=\"row\" placement=\"inline\" width=\"10\" height=\"10\"/>"
                        "<ui:view name=\"row2\" placement=\"inline\" width=\"10\" height=\"10\"/>"
                        "<ui:view name=\"other\" placement=\"top\" height=\"5\"/>"),
              "");
    CView* rootView = view("root");
    // 23.9% of the root's 1000 is 239; the tolerance absorbs the floating-point product.
    EXPECT_NEAR(view("root.share")->box.w, 239.0, 1e-9);

    // A length at total scale 2 is handed over in window pixels.
    rootView->area->windowScale->totalScale = 2.0;
    rootView->area->setScaleVariables(2.0, 1.0);
    CView* fixed = view("root.fixed");
    ASSERT_EQ(set(fixed, kAttrWidth, "120"), "");
    // The layout is run by hand so that the box reflects both the new scale and the new width
    // before it is read: 120 x 2 = 240.
    ASSERT_EQ(errorText(rootView->updateLayout()), "");
    EXPECT_NEAR(fixed->box.w, 240.0, 1e-9);

    // Size words must match exactly: "fuller" is not taken as "full" plus a rest. The "compact"
    // form accepts a single space only, and a percentage written with two gets its own message,
    // whereas "compact 5" without a percent sign falls through to the general one.
    struct {
        const char* attr;
        const char* text;
        const char* error;
    } refused[] = {
        {kAttrWidth, "", "Width cannot be empty."},
        {kAttrWidth, "full", "Invalid width syntax 'full'."},
        {kAttrWidth, "compact  50%", "Invalid compact width syntax 'compact  50%'."},
        {kAttrWidth, "balance", "Invalid width syntax 'balance'."},
        {kAttrHeight, "", "Height cannot be empty."},
        {kAttrHeight, "fuller", "Invalid height syntax 'fuller'."},
        {kAttrHeight, "compact 5", "Invalid height syntax 'compact 5'."},
        {kAttrHeight, "compact  50%", "Invalid compact height syntax 'compact  50%'."},
    };
    CView* other = view("root.other");
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.attr) + " '" + c.text + "'");
        EXPECT_EQ(message(other->setAttribute(S(c.attr), S(c.text), true)), c.error);
    }
    CView* row = view("root.row");

    // "compact 100%" takes an inline view out of its row: "top" for a width, "left" for a height.
    ASSERT_EQ(set(row, kAttrWidth, "compact 100%"), "");
    // The placement attribute itself is rewritten, not just the area's value, so a later read of
    // the attribute agrees with the layout.
    EXPECT_EQ(row->getAttrString(kAttrPlacement).toStdString(), "top");
    EXPECT_EQ(row->area->placement, uint32_t(kPlaceTop));
    EXPECT_EQ(row->area->widthKind, uint32_t(kSizeCompactPercent));
    // A second inline view is needed because the width test has already moved the first one out of
    // its row.
    CView* row2 = view("root.row2");
    ASSERT_EQ(set(row2, kAttrHeight, "full-simple"), "");
    EXPECT_EQ(row2->getAttrString(kAttrPlacement).toStdString(), "left");
    EXPECT_EQ(row2->area->heightKind, uint32_t(kSizeFull));
}

TEST_F(ViewPlacement, PlacementWordsAndMatchTargets) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\" placement=\"nonsense\"",
                        "<ui:view name=\"v\" placement=\"top\" height=\"10\"/>"
                        "<ui:view name=\"m\" placement=\"left\" width=\"10\"/>"),
              "")
        << "the root view ignores its placement";
    CView* m = view("root.m");
    // Placement words are case-sensitive: "top" was accepted from the document, "Top" is not.
    EXPECT_EQ(message(m->setAttribute(S(kAttrPlacement), S("Top"), true)), "Invalid placement 'Top'.");
    // A match target that names nothing is accepted here; it is looked up only when the placement
    // becomes "match".
    ASSERT_EQ(set(m, kAttrPlacementMatch, "root.none"), "");
    EXPECT_EQ(message(m->setAttribute(S(kAttrPlacement), S("match"), true)), "Invalid match 'root.none'.");
    // A refused placement leaves the former one in force.
    EXPECT_EQ(m->area->placement, uint32_t(kPlaceLeft));
    // The target has to be corrected before the placement is set again, since that is the step
    // that resolves it into matchArea.
    ASSERT_EQ(set(m, kAttrPlacementMatch, "root.v"), "");
    ASSERT_EQ(set(m, kAttrPlacement, "match"), "");
    EXPECT_EQ(m->area->matchArea, view("root.v")->area);
    ASSERT_EQ(set(m, kAttrWidth, "no width at all"), "") << "a matching view ignores its width";
    // Horizontal words are not vertical ones, and each alignment names itself in its refusal.
    struct {
        const char* attr;
        const char* text;
        const char* error;
    } alignments[] = {
        {kAttrAlignmentH, "middle", "Invalid alignment-h 'middle'."},
        {kAttrAlignmentV, "right", "Invalid alignment-v 'right'."},
        {kAttrInlineAlignmentH, "top", "Invalid inline-alignment-h 'top'."},
        {kAttrInlineAlignmentV, "left", "Invalid inline-alignment-v 'left'."},
    };
    for (const auto& c : alignments) {
        SCOPED_TRACE(std::string(c.attr) + " '" + c.text + "'");
        EXPECT_EQ(message(m->setAttribute(S(c.attr), S(c.text), true)), c.error);
    }
    // A handler's error carries the placement header's path.
    EXPECT_THAT(errorText(m->setAttribute(S(kAttrAlignmentV), S("middle"), true)),
                HasSubstr("Sources/UI/CViewBasePlacement("));
}

TEST_F(ViewPlacement, OpacityTextsClampAndHidingMayKeepTheLayout) {
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:view name=\"v\" placement=\"top\" height=\"20\"/>"
                        "<ui:view name=\"weak\" placement=\"top\" height=\"20\" is-weak-hide=\"true\"/>"),
              "");
    CView* v = view("root.v");
    for (const char* text : {"100%", "1", "150%"}) {
        SCOPED_TRACE(text);
        // Resetting to 0.5 before each text makes sure the 1.0 comes from that text and not from
        // the pass before. "1" means fully opaque, not one percent, and "150%" is held at 1.
        v->setOpacity(0.5);
        ASSERT_EQ(set(v, kAttrOpacity, text), "");
        EXPECT_EQ(v->opacity, 1.0);
    }
    // Negative values are held at 0, and the total follows in the same call, without a frame in
    // between.
    ASSERT_EQ(set(v, kAttrDrawOpacity, "-1"), "");
    EXPECT_EQ(v->drawOpacity, 0.0);
    EXPECT_EQ(v->totalDrawOpacity, 0.0);

    // A weak hide changes the visibility without a relayout: the box stays until the next layout.
    CView* weak = view("root.weak");
    ASSERT_EQ(weak->box.h, 20.0);
    ASSERT_EQ(set(weak, kAttrIsHidden, "true"), "");
    // Visibility is already off while the box still holds its 20 units, so the two must not be
    // taken as equivalent after a weak hide.
    EXPECT_FALSE(weak->area->isEffectivelyVisible);
    EXPECT_EQ(weak->box.h, 20.0);
    ASSERT_EQ(set(v, kAttrIsVisible, "false"), "");
    // is-visible is the inverse spelling of is-hidden: writing "false" to it is stored as
    // is-hidden 1.
    EXPECT_EQ(v->getAttrInt(kAttrIsHidden), 1);
    EXPECT_EQ(v->box.h, 0.0) << "a plain hide lays the tree out again";
    // The layout caused by hiding the other view also collapses the weakly hidden one, whose own
    // hide had left it at 20.
    EXPECT_EQ(weak->box.h, 0.0);
}

TEST_F(ViewPlacement, ZIndexRules) {
    // The capture must exist before the load, because the missing z-index target is reported while
    // the tree is being built.
    CConsoleCapture capture;
    ASSERT_EQ(
        loadViews(
            "width=\"100\" height=\"100\"",
            "<ui:view name=\"s1\"/><ui:view name=\"s2\"/><ui:view name=\"s3\"/><ui:view name=\"s4\"/>"
            "<ui:view name=\"c\" z-index=\"3\"/>"
            "<ui:view name=\"top\" z-index=\"topmost 20\"/>"
            "<ui:view name=\"huge\" z-index=\"topmost 30000\"/>"
            "<ui:view name=\"p\" z-index=\"7000 root\">"
            "  <ui:view name=\"a\"/><ui:view name=\"b\"/><ui:view name=\"c\"/><ui:view name=\"d\"/>"
            "  <ui:view name=\"e\" z-index=\"3\"/></ui:view>"
            "<ui:view name=\"q\" z-index=\"7000 root\">"
            "  <ui:view name=\"a\"/><ui:view name=\"b\"/><ui:view name=\"c\"/><ui:view name=\"d\"/>"
            "  <ui:view name=\"e\" z-index=\"3\" is-dynamic=\"true\"><ui:view name=\"inner\"/></ui:view>"
            "  <ui:view name=\"f\" is-dynamic=\"true\" is-force-non-dynamic=\"true\"/></ui:view>"
            "<ui:view name=\"rel\" z-index=\"2 root.p\"/>"
            "<ui:view name=\"lost\" z-index=\"2 root.nothing\"/>"),
        "");
    // For a plain number the sum is: place among the siblings counted from 1, the parent's z, 1000
    // (1500 when dynamic), the number itself, and for children of the root the place x 100000 on
    // top. So root.c, the fifth child, gets 5 + 0 + 1000 + 3 + 500000 = 501008, and root.q.e gets
    // 5 + 7000 + 1500 + 3 = 8508. With a target the result is just the number plus the target's z:
    // root.rel is 2 + 7000.
    struct {
        const char* path;
        int64_t z;
    } cases[] = {
        {"root.c", 5 + 0 + 1000 + 3 + 5 * 100000},
        {"root.top", 20 * 100000 + 900000000},
        {"root.huge", 2147483647}, // 30000 x 100000 + 900000000 held in the 32-bit range
        {"root.p", 7000},
        {"root.p.e", 5 + 7000 + 1000 + 3},
        {"root.q.e", 5 + 7000 + 1500 + 3},
        {"root.rel", 2 + 7000},
        {"root.lost", 11 + 0 + 1000 + 0 + 11 * 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NE(view(c.path), nullptr);
        EXPECT_EQ(view(c.path)->zIndex, c.z);
    }
    // A missing target does not fail the load: the view falls back to the plain sum with 0 as its
    // number, which for the eleventh child is 1101011.
    EXPECT_THAT(capture.lines(), Contains("Z-index target not found: root.nothing // root.lost"));
    EXPECT_TRUE(view("root.q.e.inner")->isDynamic) << "inherited";
    // is-force-non-dynamic wins over is-dynamic on the same view.
    EXPECT_FALSE(view("root.q.f")->isDynamic);
}

TEST_F(ViewPlacement, UnclipLevelsAndOpacitiesDownTheTree) {
    ASSERT_EQ(
        loadViews("width=\"100\" height=\"100\"",
                  "<ui:view name=\"u2\" unclip-level=\"2\"><ui:view name=\"k\"/>"
                  "  <ui:view name=\"own\" unclip-level=\"-2\"/></ui:view>"
                  "<ui:view name=\"um\" unclip-level=\"-1\"><ui:view name=\"k\"/></ui:view>"
                  "<ui:view name=\"u0\"><ui:view name=\"k\"/></ui:view>"
                  "<ui:view name=\"o\" opacity=\"0.5\"><ui:view name=\"k\" opacity=\"0.5\"/></ui:view>"),
        "");
    // A positive level grows by one on the way down (2 becomes 3), while -1 and 0 are handed on
    // unchanged. A level set on the child itself replaces the inherited one.
    EXPECT_EQ(view("root.u2.k")->area->unclipLevel, 3);
    EXPECT_EQ(view("root.u2.own")->area->unclipLevel, -2);
    EXPECT_EQ(view("root.um.k")->area->unclipLevel, -1);
    EXPECT_EQ(view("root.u0.k")->area->unclipLevel, 0);
    CView* k = view("root.o.k");
    EXPECT_EQ(k->totalOpacity, 0.25);
    // Changing the parent refreshes the child's total at once, from 0.5 x 0.5 = 0.25 to 1 x 0.5,
    // and leaves the child's own opacity alone. Exact comparison works because these values are
    // exact in binary.
    view("root.o")->setOpacity(1.0);
    EXPECT_EQ(k->totalOpacity, 0.5);
    EXPECT_EQ(k->opacity, 0.5);
}

TEST_F(ViewPlacement, InvalidationQueuesOnlyWhatCanBeDrawn) {
    ASSERT_EQ(
        loadViews(
            "width=\"100\" height=\"100\"",
            "<ui:view name=\"v\" placement=\"top\" height=\"20\"><ui:view name=\"kid\" placement=\"top\" "
            "height=\"5\"/></ui:view><ui:view name=\"hidden\" is-hidden=\"true\"/>"),
        "");
    CView* v = view("root.v");
    CView* kid = view("root.v.kid");
    CViewAreaSolver* solver = v->area->solver;
    // Empties the queue and resets the views, returning the areas that were waiting. Both halves
    // are needed: a view still marked wholly dirty would swallow later rectangles.
    auto drain = [&] {
        std::vector<CViewArea*> areas;
        // The solver hands the list over to the caller, who deletes it; it may be null.
        if (CAreaList* list = solver->takeDirtyList()) {
            areas.assign(list->begin(), list->end());
            delete list;
        }
        for (CView* each : {view("root"), v, kid, view("root.hidden")}) {
            each->isWhollyDirty = false;
            each->dirtyRects.clearCount();
        }
        return areas;
    };
    // Discards what loading has queued, so that the checks below see only their own calls.
    drain();
    view("root.hidden")->invalidate();
    v->drawGeneration = -1; // the renderer prepares it
    v->invalidate();
    v->invalidateLocalRect({1, 1, 5, 5});
    // Back to a drawable generation, so that the next rectangle can be turned down only for its
    // zero width.
    v->drawGeneration = 7;
    v->invalidateLocalRect({1, 1, 0, 5});
    EXPECT_TRUE(drain().empty());

    v->invalidateLocalRect({1, 2, 5, 5});
    ASSERT_EQ(v->dirtyRects.size(), 1);
    // Local coordinates are shifted by the area's total box before they are stored.
    EXPECT_EQ(v->dirtyRects[0].x, 1.0 + v->area->totalBox.x);
    EXPECT_EQ(v->dirtyRects[0].y, 2.0 + v->area->totalBox.y);
    // Accepting a rectangle also resets the generation, here from 7 to 0.
    EXPECT_EQ(v->drawGeneration, 0);
    v->invalidate();
    v->invalidate();
    EXPECT_EQ(drain(), std::vector<CViewArea*>{v->area}) << "queued once";
    v->invalidate();
    v->invalidateLocalRect({1, 2, 5, 5});
    EXPECT_EQ(v->dirtyRects.size(), 0) << "the whole view is dirty already";
    drain();
    // A non-zero generation makes the reset by invalidateDescendants visible.
    kid->drawGeneration = 3;
    v->invalidateDescendants();
    EXPECT_TRUE(kid->isWhollyDirty);
    EXPECT_EQ(kid->drawGeneration, 0);
}

TEST_F(ViewPlacement, EnablementRunsMouseExitOnlyOnChange) {
    // The command turns each mouse-exit of the view into a "ping" on ui.target, so the number of
    // pings counts the exits.
    ASSERT_EQ(loadViews("width=\"100\" height=\"100\"",
                        "<ui:view name=\"v\"><ui:view-command name=\"exit\" on-event=\"mouse-exit\" "
                        "run-event=\"ping\" run-event-target=\"ui.target\"/></ui:view>"),
              "");
    CView* v = view("root.v");
    ASSERT_EQ(set(v, kAttrIsDisabled, "false"), "");
    // Both ways in, the attribute and setDisabled, are tried with the value the view already has;
    // neither may run the event.
    EXPECT_EQ(errorText(v->setDisabled(false)), "");
    EXPECT_TRUE(CHook::pings().empty());
    ASSERT_EQ(set(v, kAttrIsDisabled, "true"), "");
    EXPECT_TRUE(v->isDisabled);
    EXPECT_EQ(CHook::pings().size(), 1u);
    EXPECT_EQ(errorText(v->setDisabled(true)), "");
    EXPECT_EQ(CHook::pings().size(), 1u);
}

TEST_F(ViewPlacement, InitRefusesAViewOutsideTheViewTree) {
    // The direct parent has to be a view; having the root view further up, as here, is not enough.
    EXPECT_THAT(loadViews("", "<core:object name=\"plain\"><ui:view name=\"v\"/></core:object>"),
                HasSubstr("Unable to locate parent view."));
    // A parent view that has lost its root view (torn down around the child) leaves the child none.
    ASSERT_EQ(loadViews("width=\"10\" height=\"10\"", "<ui:view name=\"p\"><ui:view name=\"c\"/></ui:view>"),
              "");
    CView* parentView = view("root.p");
    CViewBasePlacement* keptRoot = parentView->rootView;
    parentView->rootView = nullptr;
    // init looks the root view up through the parent again, so calling it on an already loaded
    // child is enough to reach the refusal.
    EXPECT_EQ(message(view("root.p.c")->init()), "Unable to locate root view.");
    // Restored so that the tree is whole again before it is destroyed.
    parentView->rootView = keptRoot;
    // Without the window shared data no view starts.
    root->findObject(S("ui.window-shared-data"))->destroy();
    // Loaded without loadViews, which would bring a new ui.window-shared-data along with its tree.
    std::vector<uint8_t> bytes = compileInline("<doc><ui:view name=\"r2\" is-root-view=\"true\"/></doc>");
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    EXPECT_THAT(errorText(root->loadXMLStream(&in, S("inline"), false)), HasSubstr("ui.window-shared-data"));
}

} // namespace
} // namespace qel::test
