// The window renderer's painting: the thread formulas, rectangle subtraction and dirty bounds; frames
// of a view tree compared pixel by pixel with a reference painter (one window-sized tile, every view
// drawn) at several scales and thread counts and through random changes; what a frame draws (restored
// backgrounds, opaque covers), a tile whose bitmap cannot be made, the copy to the surface (whole for an
// outside paint, the drawn parts for a requested one) and the first-paint line.
#include "Core/CConsole.h"
#include "PaintTestSupport.h"
#include "Platform/DrawSurface.h"
#include "UI/CWindowContent.h"
#include "WindowTestSupport.h"

#include <random>

namespace qel::test {
namespace {

std::string consoleText(const CConsoleCapture& console) {
    std::string text;
    for (const std::string& line : console.lines()) text += line + "\n";
    return text;
}

// --- Formulas -----------------------------------------------------------------------------------------

TEST(WindowPaintFormulas, PoolThreadsFollowTheProcessorsAndTheFrameCost) {
    // min(ceil(cpus x 0.37), 9) - 1.
    const struct {
        // The pairs sit on both sides of a step: 5 x 0.37 = 1.85 rounds up to 2 and leaves 1
        // worker, 6 x 0.37 = 2.22 rounds up to 3 and leaves 2. At 64 the product 23.68 is cut to
        // 9, leaving 8. The one taken off explains why 1 and 2 processors give no worker.
        int32_t cpus, workers;
    } workerCases[] = {{1, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 2}, {8, 2}, {9, 3}, {21, 7}, {22, 8}, {64, 8}};
    for (const auto& c : workerCases) {
        SCOPED_TRACE(testing::Message() << c.cpus << " processors");
        EXPECT_EQ(CWindowRenderer::paintWorkerCount(c.cpus), c.workers);
    }
    // With 8 processors (2 workers): round(cost / 600,000), half up.
    const struct {
        // 299,999 is just under half a step and gives 0, 300,000 is exactly half and gives 1;
        // 900,000 is 1.5 steps and gives 2. The last cost would ask for 83 threads and is held to
        // the 2 workers.
        uint64_t cost;
        int32_t threads;
    } costCases[] = {{0, 0}, {299999, 0}, {300000, 1}, {899999, 1}, {900000, 2}, {50000000, 2}};
    for (const auto& c : costCases) {
        SCOPED_TRACE(testing::Message() << "frame cost " << c.cost);
        EXPECT_EQ(CWindowRenderer::paintThreadCount(CWindowRenderer::paintWorkerCount(8), c.cost), c.threads);
    }
    // Two processors give ceil(0.74) - 1 = 0 workers, so even a costly frame gets no pool thread.
    EXPECT_EQ(CWindowRenderer::paintThreadCount(CWindowRenderer::paintWorkerCount(2), 50000000), 0);
}

TEST(WindowPaintFormulas, SubtractingLeavesLeftRightTopBottomInOrder) {
    const TRectI a{10, 10, 20, 20};
    // The left and right parts take the full height of a, the top and bottom ones just the width
    // between them, so no pixel is in two parts. In the first case the areas are 100 + 200 + 25 +
    // 50 = 375, which is 400 less the 25 of b. Parts without area are left out, as the second case
    // shows. Rectangles end before x + w: a ends at 30, so a b starting at 30 takes nothing away.
    const struct {
        const char* what;
        TRectI b;
        std::vector<TRectI> parts;
    } cases[] = {
        {"b inside a", {15, 15, 5, 5}, {{10, 10, 5, 20}, {20, 10, 10, 20}, {15, 10, 5, 5}, {15, 20, 5, 10}}},
        {"b over the right half", {20, 0, 50, 50}, {{10, 10, 10, 20}}},
        {"b over the top left corner", {0, 0, 15, 15}, {{15, 10, 15, 20}, {10, 15, 5, 15}}},
        {"no overlap", {40, 40, 5, 5}, {a}},
        {"edges touch", {30, 10, 5, 20}, {a}},
        {"a inside b", {0, 0, 100, 100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CArray<TRectI> out;
        CWindowRenderer::subtractRect(a, c.b, out);
        // Checked with ASSERT because the loop indexes out by the expected count.
        ASSERT_EQ(size_t(out.size()), c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(out[int32_t(i)].x, c.parts[i].x);
            EXPECT_EQ(out[int32_t(i)].y, c.parts[i].y);
            EXPECT_EQ(out[int32_t(i)].w, c.parts[i].w);
            EXPECT_EQ(out[int32_t(i)].h, c.parts[i].h);
        }
    }
}

TEST(WindowPaintFormulas, DirtyRectanglesJoinIntoTheBoxAroundBoth) {
    // A rectangle with no width or no height counts as nothing, wherever it lies. Taken as a point
    // set, {9, 9, 0, 7} would stretch {3, 4, 5, 6} to {3, 4, 6, 12}, and an empty target at (0, 0)
    // would drag the box to the origin. For "apart" the far edges are 20 + 5 = 25 and 30 + 5 = 35.
    const struct {
        const char* what;
        TRectD target, rect, joined;
    } cases[] = {
        {"into nothing", {0, 0, 0, 0}, {3, 4, 5, 6}, {3, 4, 5, 6}},
        {"nothing into one", {3, 4, 5, 6}, {9, 9, 0, 7}, {3, 4, 5, 6}},
        {"a tall narrow one under a wide one", {0, 0, 100, 10}, {50, 0, 2, 80}, {0, 0, 100, 80}},
        {"a wide low one beside a tall one", {0, 0, 2, 80}, {0, 50, 100, 3}, {0, 0, 100, 80}},
        {"apart", {0, 0, 10, 10}, {20, 30, 5, 5}, {0, 0, 25, 35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRectD target = c.target;
        unionDirtyRect(target, c.rect);
        EXPECT_EQ(target.x, c.joined.x);
        EXPECT_EQ(target.y, c.joined.y);
        EXPECT_EQ(target.w, c.joined.w);
        EXPECT_EQ(target.h, c.joined.h);
    }
}

TEST(WindowPaintFormulas, DirtyBoundsCoverWholePointsInsideTheWindow) {
    CWindowTileCache cache;
    // No view tree is needed here: the bounds come from the window size of 100 x 60 pixels, the
    // dirty rectangle and the scale.
    cache.rebuild(nullptr, 100, 60, 2.0);
    // At scale 2 a point is 2 pixels wide, so edges move outward to even pixels and are then cut
    // at the window. {95, 55, 20, 20} starts at (94, 54) and would end at (116, 76); cut at (100,
    // 60) it is 6 x 6. A rectangle outside keeps its origin and gets zero for both sizes, not a
    // negative width, even though its rows lie inside the window.
    const struct {
        const char* what;
        TRectD dirty;
        TRectI bounds;
    } cases[] = {
        // floor(3 / 2) x 2 = 2, ceil(4 / 2) x 2 = 4; floor(5 / 2) x 2 = 4, ceil(6 / 2) x 2 = 6.
        {"one pixel", {3, 5, 1, 1}, {2, 4, 2, 2}},
        {"past the right and bottom edges", {95, 55, 20, 20}, {94, 54, 6, 6}},
        {"outside the window", {150, 10, 5, 5}, {150, 10, 0, 0}},
        {"nothing dirty", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cache.dirty = c.dirty;
        const TRectI got = CWindowRenderer::getDirtyBounds(cache, 2.0);
        EXPECT_EQ(got.x, c.bounds.x);
        EXPECT_EQ(got.y, c.bounds.y);
        EXPECT_EQ(got.w, c.bounds.w);
        EXPECT_EQ(got.h, c.bounds.h);
    }
}

// --- Frames of a tree -------------------------------------------------------------------------------

// A view of the tree at (x, y) in user-interface units, width x height.
std::string paintView(const char* name, int x, int y, int width, int height, const std::string& extra = "",
                      const std::string& body = "") {
    // Overlay placement with left and top alignment turns the outer border into a position: "L230
    // T10" puts the view 230 units from the left and 10 from the top. The extra text lands inside
    // the opening tag, the body between the tags.
    return "<test:paint-view name=\"" + std::string(name) +
           "\" placement=\"overlay\" alignment-h=\"left\" alignment-v=\"top\" outer-border=\"L" +
           std::to_string(x) + " T" + std::to_string(y) + "\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" " + extra + ">" + body + "</test:paint-view>";
}

// Drives the renderer by hand: load() builds the window and its tiles, a test changes views,
// frame() or paint() runs the painting, and differences() compares the tile pixels with a fresh
// reference. Saved backgrounds carry over from frame to frame, so a mistake in them shows up as a
// difference in a later frame.
class WindowPaint : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        // The layout text in load() uses test:paint-view, so the type must be registered before a
        // tree is loaded.
        ASSERT_EQ(registerCreatorTablesOnce({paintViewCreatorTable}), "");
    }
    void TearDown() override {
        WindowTree::TearDown();
        // Views refer to these layers by plain pointer, so the layers go after the base class has
        // taken the tree down.
        for (CImageLayer* layer : art) delete layer;
    }

    // Loads the main window (width x height units) with body, opens it at the pixel scale, applies the
    // scale and lays the tiles out.
    void load(const std::string& body, int width, int height, double uiScale, double pixelScale) {
        // The stored scale is text; %g writes 1.5 as "1.5" and 1.0 as "1". It is stored before
        // loading and takes effect through updateScale() further down.
        char scaleText[32];
        std::snprintf(scaleText, sizeof scaleText, "%g", uiScale);
        setStoredScale(scaleText);
        ASSERT_EQ(loadWindows("<ui:view name=\"main-window\" is-root-view=\"true\" width=\"" +
                              std::to_string(width) + "\" height=\"" + std::to_string(height) +
                              "\"><test:window-renderer name=\"window-renderer\" is-main-window=\"true\"/>" +
                              body + "</ui:view>"),
                  "");
        r = renderer();
        root = view(kMainWindowPath);
        // Set before the window opens; the check of getWindowScale() below confirms that the
        // renderer took it over.
        tree.system.setBackingScale(pixelScale);
        // The frame is in points: 320 x 180 units at interface scale 1.5 open as 480 x 270.
        open(r, {100, 50, width * uiScale, height * uiScale});
        ASSERT_EQ(errorText(r->updateScale(false)), "");
        ASSERT_DOUBLE_EQ(r->getWindowScale()->pixelScale, pixelScale);
        rebuild();
    }
    void rebuild() {
        // Reads the root's laid-out size and the pixel scale, so it gives the right tiles only
        // after the scale has been applied.
        cache()->rebuild(root, root->area->totalBox.width, root->area->totalBox.height,
                         r->getWindowScale()->pixelScale);
    }
    CWindowTileCache* cache() { return root->tileCache(); }
    // The paint view of that name anywhere in the window.
    CPaintView* pv(const char* name) {
        std::vector<CView*> views;
        collectViews(root, views);
        // The leading dot makes the whole last part of the name match, so "art-1" does not find a
        // view called "part-1". The first hit is returned, so names have to be unique within a
        // test's tree.
        const std::string suffix = std::string(".") + name;
        for (CView* v : views) {
            const std::string full = v->getFullName().cStr();
            if (full.size() > suffix.size() &&
                full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0)
                if (auto* p = dynamic_cast<CPaintView*>(v)) return p;
        }
        // The failure is recorded and an unconnected view returned, so that the chained uses such
        // as pv(name)->seed do not run into a null pointer.
        ADD_FAILURE() << "no view " << name;
        static CPaintView none;
        return &none;
    }

    // A "paint" of the rectangle (points).
    std::string paint(double x = 0, double y = 0, double width = 0, double height = 0) {
        // The rectangle decides what is copied to the surface, not what is drawn: drawing follows
        // the dirty areas of the tiles. With the default of all zeros a paint therefore still
        // redraws whatever is dirty.
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamY)->value.setReal(y);
        params.findOrInsertC(kParamWidth)->value.setReal(width);
        params.findOrInsertC(kParamHeight)->value.setReal(height);
        return errorText(r->onPaint(&params));
    }
    // A render tick and the paint that answers it.
    std::string frame() {
        // An error from the tick is returned at once and the paint left out, so a test sees the
        // first thing that went wrong.
        const std::string tick = errorText(r->onRenderTimer());
        return tick.empty() ? paint() : tick;
    }
    int64_t differences(std::string* where) {
        // A new reference painter each time keeps nothing from earlier frames, so it cannot share
        // a stale pixel with the tile cache. It paints at the cache's pixel size, which lets the
        // two be compared pixel for pixel.
        ReferencePainter reference;
        reference.paint(root, shared, cache()->pixelWidth, cache()->pixelHeight);
        return countDifferences(*cache(), reference, where);
    }
    void resetCounts() {
        std::vector<CView*> views;
        collectViews(root, views);
        for (CView* v : views)
            if (auto* p = dynamic_cast<CPaintView*>(v)) p->resetCounts();
    }

    // An editor-like tree over tile edges (tiles of 240 x 144 pixels); the opaque cover lies above the
    // meters, a static view drawn after dynamic ones.
    std::string editorBody() {
        // The backdrop paints every pixel: what no view paints keeps its last pixels on screen.
        return paintView("backdrop", 0, 0, 320, 180, "opaque-border=\"0\"") +
               paintView("panel", 0, 0, 300, 160, "opaque-border=\"0\"",
                         paintView("inner", 20, 20, 60, 40) +
                             paintView("disabled", 100, 100, 50, 30, "is-disabled=\"true\"")) +
               paintView("glass", 150, 80, 120, 90, "opacity=\"0.5\"") +
               paintView("meter-l", 230, 10, 12, 150, "is-dynamic=\"true\"") +
               paintView("meter-r", 246, 10, 12, 150, "is-dynamic=\"true\"") +
               paintView("art-1", 30, 120, 40, 40) + paintView("art-2", 200, 20, 40, 40) +
               paintView("cover", 180, 60, 120, 50, "opaque-border=\"0\" z-index=\"topmost 1\"");
    }
    // Needs a tree from editorBody() and must run again after each load, since the views are new
    // then. Seeds 1 to 10 give each view a pattern of its own, so two views in the wrong order
    // change pixels. Each call adds a layer, but art[0] stays in use until TearDown.
    void dressEditor() {
        art.push_back(makeArtLayer(80, 80, 2.0));
        const char* names[] = {"backdrop", "panel",   "inner", "disabled", "glass",
                               "meter-l",  "meter-r", "art-1", "art-2",    "cover"};
        int32_t seed = 1;
        for (const char* name : names) pv(name)->seed = seed++;
        // The three views with an opaque-border attribute get a full cover as well; the tests on
        // covers show that it must reach 0.99 before anything beneath is skipped.
        pv("backdrop")->opaqueCover = 1.0;
        pv("panel")->opaqueCover = 1.0;
        pv("cover")->opaqueCover = 1.0;
        pv("art-1")->layer = art[0];
        pv("art-2")->layer = art[0];
    }

    CTestRenderer* r = nullptr;
    CView* root = nullptr;
    // Owned by the fixture; views hold plain pointers to the entries.
    std::vector<CImageLayer*> art;
};

TEST_F(WindowPaint, FramesEqualTheReferenceAtEveryScaleAndThreadCount) {
    // The tree spans 320 x 180 units: 2 x 2 tiles at scales 1 and 1.5 (480 x 270 pixels), 3 x 3 at
    // scale 2 (640 x 360). At scale 1 the left meter runs from x = 230 to 242, across the tile
    // edge at 240, and the glass view crosses both edges, so neighbouring tiles must agree on
    // shared views.
    for (const double scale : {1.0, 1.5, 2.0})
        for (const int32_t threads : {0, 1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "pixel scale " << scale << ", " << threads << " pool threads");
            dropWindows();
            ASSERT_NO_FATAL_FAILURE(load(editorBody(), 320, 180, 1.0, scale));
            dressEditor();
            // Both values are forced so that the thread count depends neither on the processors of
            // the machine nor on the cost of the frame; lastPaintThreads then proves that the
            // forced count was used.
            r->forcedPaintWorkers = threads;
            r->forcedPaintThreads = threads;
            ASSERT_EQ(paint(0, 0, 320, 180), "");
            EXPECT_EQ(r->lastPaintThreads, threads);
            std::string where;
            EXPECT_EQ(differences(&where), 0) << where;
            // A second frame after a change restores backgrounds and still matches.
            pv("meter-l")->invalidate();
            // Only part of the half-transparent view becomes dirty, so the views beneath it have
            // to be mixed in again for exactly that part.
            pv("glass")->invalidateLocalRect({5, 5, 30, 20});
            ASSERT_EQ(frame(), "");
            EXPECT_EQ(differences(&where), 0) << where;
        }
}

TEST_F(WindowPaint, RandomChangesKeepEveryFrameEqualToAFreshRepaint) {
    ASSERT_NO_FATAL_FAILURE(load(editorBody(), 320, 180, 1.5, 1.0));
    dressEditor();
    // Two workers stay in place for the whole test, while each step below picks how many of them
    // take part.
    r->forcedPaintWorkers = 2;
    ASSERT_EQ(paint(0, 0, 480, 270), "");
    // The backdrop is left out on purpose: if it were moved or hidden, uncovered places would keep
    // their old pixels on screen and differ from the reference.
    const char* names[] = {"panel",   "inner", "disabled", "glass", "meter-l",
                           "meter-r", "art-1", "art-2",    "cover"};
    // The fixed seed lets a failing step be run again, and the trace text built below names the
    // step, the view and the change.
    std::mt19937 rng(52);
    for (int step = 0; step < 200; ++step) {
        CPaintView* v = pv(names[rng() % std::size(names)]);
        const uint32_t op = rng() % 6;
        std::string what = std::to_string(step) + ": " + v->getFullName().cStr() + " ";
        if (op == 0) {
            what += "invalidated";
            v->invalidate();
        } else if (op == 1) {
            what += "part invalidated";
            v->invalidateLocalRect({double(rng() % 20), double(rng() % 20), 15, 10});
        } else if (op == 2) {
            // Up to 259 units across and 139 down, so large views hang over the window's edge: the
            // 300-unit panel at L259 would end at 559 of 320. Clipping is tested along with the
            // move.
            const std::string border = "L" + std::to_string(rng() % 260) + " T" + std::to_string(rng() % 140);
            what += "moved " + border;
            ASSERT_EQ(errorText(v->setAttribute(CString(kAttrOuterBorder), CString(border.c_str()), true)),
                      "");
        } else if (op == 3) {
            // Taken from the current state, so this change has an effect each time it is drawn.
            const bool hidden = !v->getAttrBool(kAttrIsHidden);
            what += hidden ? "hidden" : "shown";
            ASSERT_EQ(errorText(v->setAttributeInt(CString(kAttrIsHidden), hidden ? 1 : 0, true)), "");
        } else if (op == 4) {
            // Covers full, two partial and no visibility. The value may equal the current one, and
            // a step without a change must keep the frame right too.
            const double opacities[] = {1.0, 0.6, 0.3, 0.0};
            const double o = opacities[rng() % 4];
            what += "opacity " + std::to_string(o);
            ASSERT_EQ(errorText(v->setAttributeDouble(CString(kAttrOpacity), o, true)), "");
        } else {
            what += "disabled toggled";
            ASSERT_EQ(errorText(v->setDisabled(!v->isDisabled)), "");
        }
        SCOPED_TRACE(what);
        // 0, 1 or 2 threads, so frames drawn with and without the pool build on each other's saved
        // tiles.
        r->forcedPaintThreads = int32_t(rng() % 3);
        ASSERT_EQ(frame(), "");
        std::string where;
        // Stops at the first wrong frame: later frames reuse these tiles, so their differences
        // would say little about the cause.
        ASSERT_EQ(differences(&where), 0) << where;
    }
    // Every pass took its draw-layer records from the first chunk again.
    EXPECT_EQ(shared->layerPool.chunkCount(), 1);
}

// --- What a frame draws -----------------------------------------------------------------------------

TEST_F(WindowPaint, AMeterOverAStaticPanelRedrawsOnlyTheMeter) {
    // 200 x 100 pixels fit into one 240 x 144 tile, so the counts below concern a single
    // background.
    ASSERT_NO_FATAL_FAILURE(load(
        paintView("panel", 0, 0, 200, 100, "", paintView("meter", 50, 10, 10, 80, "is-dynamic=\"true\"")),
        200, 100, 1.0, 1.0));
    ASSERT_EQ(paint(0, 0, 200, 100), "");
    // The panel's tile saved its background: the next frames restore it under the meter.
    for (int frameIndex = 0; frameIndex < 3; ++frameIndex) {
        SCOPED_TRACE(testing::Message() << "frame " << frameIndex);
        // The counters add up, so they are cleared before each frame to make the figures below
        // those of one frame.
        resetCounts();
        pv("meter")->invalidate();
        ASSERT_EQ(frame(), "");
        EXPECT_EQ(pv("panel")->draws.load(), 0);
        EXPECT_EQ(pv("panel")->prepares.load(), 0) << "its pixels come with the restored background";
        EXPECT_EQ(pv("meter")->draws.load(), 1);
        // 800 pixels is the meter's own rectangle at scale 1, drawn once.
        EXPECT_EQ(pv("meter")->drawnPixels.load(), 10 * 80);
        std::string where;
        EXPECT_EQ(differences(&where), 0) << where;
    }
    // Invalidating the panel empties the saved background: its tile is drawn whole again.
    resetCounts();
    pv("panel")->invalidate();
    ASSERT_EQ(frame(), "");
    // All 20,000 pixels, not just the strip beside the meter: the background is saved without the
    // dynamic view, so the panel is needed under it as well.
    EXPECT_EQ(pv("panel")->drawnPixels.load(), 200 * 100);
}

TEST_F(WindowPaint, AStaticViewMovedUnderAnotherIntoASavedTileStaysBelowIt) {
    // The window is two tiles side by side, x 0 to 240 and 240 to 480. The low view starts in the
    // first, the high view lies wholly in the second.
    ASSERT_NO_FATAL_FAILURE(load(paintView("backdrop", 0, 0, 480, 144) + paintView("low", 10, 10, 60, 40) +
                                     paintView("high", 280, 20, 120, 80),
                                 480, 144, 1.0, 1.0));
    pv("low")->seed = 2;
    pv("high")->seed = 3;
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    // Both tiles hold only static views: their backgrounds are saved.
    ASSERT_FALSE(cache()->tileAt(1, 0)->cachedViews.isEmpty());
    // The low view moves to x 300 to 360, y 30 to 70, fully inside the high one (280 to 400, 20 to
    // 100), so none of it may be seen. Drawn simply on top of the second tile's saved background
    // it would cover the high view; the different seeds make that visible.
    ASSERT_EQ(errorText(pv("low")->setAttribute(CString(kAttrOuterBorder), CString("L300 T30"), true)), "");
    ASSERT_EQ(frame(), "");
    std::string where;
    EXPECT_EQ(differences(&where), 0) << where;
}

TEST_F(WindowPaint, AStaticViewShownUnderAnotherInASavedTileStaysBelowIt) {
    ASSERT_NO_FATAL_FAILURE(load(paintView("backdrop", 0, 0, 480, 144) +
                                     paintView("low", 300, 30, 60, 40, "is-hidden=\"true\"") +
                                     paintView("high", 280, 20, 120, 80),
                                 480, 144, 1.0, 1.0));
    pv("low")->seed = 2;
    pv("high")->seed = 3;
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    ASSERT_FALSE(cache()->tileAt(1, 0)->cachedViews.isEmpty());
    // The low view is laid out under the high one from the start, so showing it changes no
    // position. The saved tile must still be brought up to date in drawing order.
    ASSERT_EQ(errorText(pv("low")->setAttributeInt(CString(kAttrIsHidden), 0, true)), "");
    ASSERT_EQ(frame(), "");
    std::string where;
    EXPECT_EQ(differences(&where), 0) << where;
}

TEST_F(WindowPaint, AStaticViewUnderAnOpaqueStaticViewIsNotDrawn) {
    ASSERT_NO_FATAL_FAILURE(
        load(paintView("under", 10, 10, 40, 40) + paintView("over", 0, 0, 100, 60, "opaque-border=\"0\"") +
                 paintView("under-dynamic", 110, 10, 40, 40) +
                 paintView("over-dynamic", 100, 0, 100, 60, "opaque-border=\"0\" is-dynamic=\"true\""),
             200, 100, 1.0, 1.0));
    // Both covers are complete; the pairs differ only in that the second cover is dynamic.
    pv("over")->opaqueCover = 1.0;
    pv("over-dynamic")->opaqueCover = 1.0;
    ASSERT_EQ(paint(0, 0, 200, 100), "");
    EXPECT_EQ(pv("under")->draws.load(), 0);
    // A static view under a dynamic cover is still drawn, because the saved background it belongs
    // to does not contain the cover.
    EXPECT_EQ(pv("under-dynamic")->draws.load(), 1);
    std::string where;
    EXPECT_EQ(differences(&where), 0) << where;
    // A cover below 0.99 hides nothing.
    dropWindows();
    ASSERT_NO_FATAL_FAILURE(
        load(paintView("under", 10, 10, 40, 40) + paintView("over", 0, 0, 100, 60, "opaque-border=\"0\""),
             200, 100, 1.0, 1.0));
    pv("over")->opaqueCover = 0.98;
    ASSERT_EQ(paint(0, 0, 200, 100), "");
    EXPECT_EQ(pv("under")->draws.load(), 1);
    // Nor does a full cover drawn translucent ("opacity" or "draw-opacity" below 0.99): what lies
    // beneath shows through it.
    for (const char* attr : {"opacity", "draw-opacity"}) {
        SCOPED_TRACE(attr);
        dropWindows();
        ASSERT_NO_FATAL_FAILURE(load(
            paintView("under", 10, 10, 40, 40) +
                paintView("over", 0, 0, 100, 60, "opaque-border=\"0\" " + std::string(attr) + "=\"0.5\""),
            200, 100, 1.0, 1.0));
        pv("over")->opaqueCover = 1.0;
        ASSERT_EQ(paint(0, 0, 200, 100), "");
        EXPECT_EQ(pv("under")->draws.load(), 1);
        std::string where;
        EXPECT_EQ(differences(&where), 0) << where;
    }
}

TEST_F(WindowPaint, ATileWhoseBitmapCannotBeMadeIsDrawnNextFrame) {
    // 300 pixels need two tiles, 240 and 60 wide, so one can fail while the other is drawn
    // normally.
    ASSERT_NO_FATAL_FAILURE(load(paintView("panel", 0, 0, 300, 100), 300, 100, 1.0, 1.0));
    CWindowTile* lost = cache()->tileAt(1, 0);
    // The existing bitmap has to go first, or the paint would have no reason to make one. The
    // count of 1 on the next line lets a single attempt fail, so the following frame succeeds.
    lost->dc->releaseImage();
    cache()->failBitmapAllocations = 1;
    CConsoleCapture console;
    // A missing bitmap is not an error of the paint: it goes on with the other tile, writes a
    // message and leaves this tile dirty, which is what brings it back in the next frame.
    ASSERT_EQ(paint(0, 0, 300, 100), "");
    EXPECT_FALSE(lost->dc->hasImage());
    EXPECT_TRUE(cache()->isTileDirty(1, 0));
    EXPECT_FALSE(cache()->isTileDirty(0, 0));
    EXPECT_NE(consoleText(console).find(kMsgTileBitmapFailed), std::string::npos);
    // The next frame makes the bitmap and draws the whole tile.
    ASSERT_EQ(frame(), "");
    ASSERT_TRUE(lost->dc->hasImage());
    std::string where;
    EXPECT_EQ(differences(&where), 0) << where;
}

TEST_F(WindowPaint, AnImageWithoutAScaledCopyDrawsNothingUntilACopyIsMade) {
    // At interface scale 1.5 the layer, made for scale 2, cannot be used as it is and needs a
    // scaled copy.
    ASSERT_NO_FATAL_FAILURE(
        load(paintView("backdrop", 0, 0, 100, 60) + paintView("art", 10, 10, 40, 40), 100, 60, 1.5, 1.0));
    art.push_back(makeArtLayer(80, 80, 2.0));
    pv("art")->layer = art[0];
    // The first copy cannot be made (out of memory), later ones can.
    struct TFailFirst {
        // The count travels through the context pointer, since the function given to
        // scaledCopyMaker captures nothing.
        int32_t calls = 0;
    } maker;
    shared->scaledCopyContext = &maker;
    shared->scaledCopyMaker = [](CImageLayer* layer, double scale, void* context) -> CImageLayer* {
        return ++static_cast<TFailFirst*>(context)->calls == 1 ? nullptr : layer->getScaledCopy(scale);
    };
    ASSERT_EQ(paint(0, 0, 150, 90), "");
    // One call means that the failed copy was not tried again within the same frame.
    EXPECT_EQ(maker.calls, 1);
    // Drawn without its image: only the pattern under it.
    const TRectI box = pv("art")->drawArea(1)->clippedRect;
    // The alpha bits are set before comparing, so just the colour counts. The pixel lies 5 in from
    // the corner of the view's clipped box, within the area the image covers once it can be drawn.
    EXPECT_EQ(cache()->tileAt(0, 0)->dc->pixelAt(box.x + 5, box.y + 5) | 0xFF000000u,
              pv("art")->pattern(box.x + 5, box.y + 5));
    // Makes the view draw again. The second call to the maker shows that the failure was not
    // remembered as the result for this scale.
    pv("art")->invalidate();
    ASSERT_EQ(frame(), "");
    EXPECT_EQ(maker.calls, 2);
    std::string where;
    EXPECT_EQ(differences(&where), 0) << where;
    EXPECT_NE(cache()->tileAt(0, 0)->dc->pixelAt(box.x + 5, box.y + 5) | 0xFF000000u,
              pv("art")->pattern(box.x + 5, box.y + 5));
    // The context points at a local variable of this test, so the maker must not be called after
    // it.
    shared->scaledCopyMaker = nullptr;
}

TEST_F(WindowPaint, ThePaintedRectangleIsCopiedInWindowPixels) {
    ASSERT_NO_FATAL_FAILURE(load(paintView("panel", 0, 0, 100, 50), 100, 50, 1.0, 2.0));
    ASSERT_EQ(paint(0, 0, 100, 50), "");
    auto* surface = dynamic_cast<plat::MemorySurface*>(r->nativeWindow->surface());
    ASSERT_NE(surface, nullptr);
    // New tile pixels, then paint (0, 0, 10, 10) points at pixel scale 2 with nothing dirty: the
    // 20 x 20 pixels under it reach the surface, the rest of it stays as it was.
    constexpr uint32_t kMarker = 0x123456u;
    // Written straight into the tile bitmaps without marking anything dirty, so the next paint
    // copies these pixels and does not draw over them.
    for (CWindowTile* tile : cache()->tiles)
        for (int32_t y = 0; y < int32_t(tile->dc->height); ++y)
            std::fill(tile->dc->row(y), tile->dc->row(y) + tile->dc->width, kMarker | 0xFF000000u);
    ASSERT_EQ(paint(0, 0, 10, 10), "");
    const CPaintView* panel = pv("panel");
    // Pixel 19 is the last one inside the 20 x 20 square and 20 the first outside, tried on both
    // axes. Outside, the surface must still show the panel's pattern from the first paint.
    for (const auto& [x, y, copied] : std::vector<std::tuple<int, int, bool>>{
             {0, 0, true}, {19, 19, true}, {19, 0, true}, {20, 5, false}, {5, 20, false}, {150, 80, false}}) {
        SCOPED_TRACE(testing::Message() << "surface pixel (" << x << ", " << y << ")");
        EXPECT_EQ(surface->pixel(x, y), copied ? kMarker : panel->pattern(x, y) & 0xFFFFFFu);
    }
}

// A paint that the render tick asked for copies to the surface the parts its tiles drew, each on its
// own, not the box around them: two small dynamic views in two tiles, far apart.
TEST_F(WindowPaint, ARequestedPaintCopiesOnlyWhatItsTilesDrew) {
    ASSERT_NO_FATAL_FAILURE(load(paintView("backdrop", 0, 0, 480, 144) +
                                     paintView("left", 20, 20, 10, 10, "is-dynamic=\"true\"") +
                                     paintView("right", 400, 100, 10, 10, "is-dynamic=\"true\""),
                                 480, 144, 1.0, 1.0));
    ASSERT_EQ(paint(0, 0, 480, 144), "");
    auto* surface = dynamic_cast<plat::MemorySurface*>(r->nativeWindow->surface());
    ASSERT_NE(surface, nullptr);
    // New pixels in every tile: only what is copied reaches the surface.
    constexpr uint32_t kMarker = 0x123456u;
    // The marker goes into the tiles but not into their saved backgrounds, so it disappears
    // exactly where a tile restores and draws again.
    for (CWindowTile* tile : cache()->tiles)
        for (int32_t y = 0; y < int32_t(tile->dc->height); ++y)
            std::fill(tile->dc->row(y), tile->dc->row(y) + tile->dc->width, kMarker | 0xFF000000u);
    pv("left")->invalidate();
    pv("right")->invalidate();
    ASSERT_EQ(errorText(r->onRenderTimer()), "");
    // The tick asks for the box around both views: x from 20 to 410, hence a width of 390.
    // Painting this same rectangle next is what marks the paint as the requested one and not one
    // from outside.
    const TRectD asked = r->requestedPaint;
    EXPECT_EQ(asked.x, 20.0);
    EXPECT_EQ(asked.w, 390.0);
    ASSERT_EQ(paint(asked.x, asked.y, asked.w, asked.h), "");
    const CPaintView* backdrop = pv("backdrop");
    // (200, 60) lies inside the requested box but in neither view; (35, 25) and (395, 105) are 5
    // pixels beside them. These would be copied if the whole box were.
    for (const auto& [x, y, drawn] : std::vector<std::tuple<int, int, bool>>{{20, 20, true},
                                                                             {29, 29, true},
                                                                             {405, 105, true},
                                                                             {409, 109, true},
                                                                             {200, 60, false},
                                                                             {35, 25, false},
                                                                             {395, 105, false}}) {
        SCOPED_TRACE(testing::Message() << "surface pixel (" << x << ", " << y << ")");
        // Surface pixels are turned into tile pixels: x = 405 is in column 405 / 240 = 1, at 405 -
        // 240 = 165 within that tile.
        const CWindowTile* tile = cache()->tileAt(x / 240, y / 144);
        const uint32_t now = tile->dc->pixelAt(x - tile->window.x, y - tile->window.y) & 0xFFFFFFu;
        if (drawn) {
            EXPECT_NE(now, kMarker);
            EXPECT_EQ(surface->pixel(x, y), now);
        } else {
            // The tile keeps the marker because nothing was drawn there, while the surface still
            // has the backdrop from the first paint. A copy of too large an area would bring the
            // marker across.
            EXPECT_EQ(now, kMarker);
            EXPECT_EQ(surface->pixel(x, y), backdrop->pattern(x, y) & 0xFFFFFFu) << "not copied";
        }
    }
}

TEST_F(WindowPaint, TheFirstPaintOfEachNativeWindowWritesItsTime) {
    ASSERT_NO_FATAL_FAILURE(load(paintView("panel", 0, 0, 100, 50), 100, 50, 1.0, 1.0));
    auto countLines = [](const std::string& text) {
        int32_t n = 0;
        for (size_t at = text.find("First render time: "); at != std::string::npos;
             at = text.find("First render time: ", at + 1))
            ++n;
        return n;
    };
    // One capture spans the whole test, so the counts add up: 1 after two paints of the first
    // window, 2 after the second window's first paint.
    CConsoleCapture console;
    ASSERT_EQ(paint(0, 0, 100, 50), "");
    ASSERT_EQ(paint(0, 0, 100, 50), "");
    EXPECT_EQ(countLines(consoleText(console)), 1);
    EXPECT_NE(consoleText(console).find(std::string(kMainRendererPath) + " // First render time: "),
              std::string::npos);
    // Render ticks before the first paint do nothing; a new native side is painted for the first time.
    r->destroyNativeWindow(false);
    // Releasing the native side sets the count back, so the next window's paint is a first one
    // again.
    EXPECT_EQ(r->paintCount, 0);
    pv("panel")->invalidate();
    ASSERT_EQ(errorText(r->onRenderTimer()), "");
    // The tick left the dirty mark in place, so the change is not lost and the new window's first
    // paint can still draw it.
    EXPECT_TRUE(pv("panel")->isWhollyDirty);
    open(r, {100, 50, 100, 50});
    ASSERT_EQ(paint(0, 0, 100, 50), "");
    EXPECT_EQ(countLines(consoleText(console)), 2);
}

} // namespace
} // namespace qel::test
