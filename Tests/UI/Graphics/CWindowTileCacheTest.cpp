// The window tile cache: grid layout, tile ranges, invalidation, view lists and hit tests.
#include "UI/CWindowTileCache.h"

#include "Core/CMemoryReader.h"
#include "DocCompiler.h"
#include "Support/ErrorText.h"
#include "Support/Registration.h"
#include "Support/TempPreferencesFolder.h"
#include "UI/CDynamicPalette.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qel {
namespace {

// A small view tree loaded from inline documents: a root with the window shared data and an empty
// palette (the root view's colours; application data in a temporary folder), the root view,
// and each further view loaded into its parent view; boxes and z-indexes are then written as the
// layout and the view's init would. State goes through the view chain ("is-hidden" without relayout,
// the opacity, "hint", "is-click-through"). A shared object is published while the tree lives (without
// one, objects stay read-only).
class CViewTree {
public:
    // Prepares all that the views need before the first add. Registration goes through a once-only
    // helper because many trees are built in one run.
    CViewTree() {
        EXPECT_EQ(
            test::registerCreatorTablesOnce({coreCreatorTable, windowSharedDataCreatorTable,
                                             valueListCreatorTable, paletteCreatorTable, viewCreatorTable}),
            "");
        // Another shared object may already be published; it is then used as it is, and ownShared_
        // stays null so that the destructor leaves it alone.
        if (!CObject::getSharedObject()) {
            ownShared_ = new CObject();
            // Published before its own phases run, so that it is already in place during them.
            CObject::setSharedObject(ownShared_);
            ownShared_->initRoot(nullptr);
            runPhases(ownShared_);
        }
        top_ = new CObject();
        top_->initRoot(new CNotifyServer());
        runPhases(top_);
        // These objects stand beside the root view under top_. The palette names its colour list
        // by path, and the list is declared ahead of it.
        load(top_, "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                   "<ui:value-list-manual name=\"colors\"/>"
                   "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\"/></core:object></doc>");
    }
    ~CViewTree() {
        // The tree goes first, while the shared object is still published. Views returned by add
        // belong to it and must not be used afterwards.
        top_->destroy();
        if (ownShared_) {
            ownShared_->destroy();
            CObject::setSharedObject(nullptr);
        }
    }
    CViewTree(const CViewTree&) = delete;
    CViewTree& operator=(const CViewTree&) = delete;

    CView* root() { return root_; }
    // Loads one view and sets its box and z-index directly. A null parent makes it the root view
    // under top_. The cache is not told, so views must be added before rebuild to appear in the
    // tiles' lists.
    CView* add(CView* parent, TRectD box, int32_t z = 0) {
        // The counter makes each name unique in the tree, so the lookup after loading finds the
        // new view and not an earlier one.
        const std::string name = "v" + std::to_string(count_++);
        CObject* into = parent ? static_cast<CObject*>(parent) : top_;
        load(into, "<doc><ui:view name=\"" + name + "\" is-weak-hide=\"true\"" +
                       (parent ? "" : " is-root-view=\"true\"") + "/></doc>");
        auto* v = dynamic_cast<CView*>(into->findChild(CString(name.c_str())));
        EXPECT_NE(v, nullptr);
        if (!v) return nullptr;
        // Written after loading, when init has already run, so init cannot have used this box.
        v->box = box;
        v->zIndex = z;
        if (!parent) root_ = v;
        return v;
    }
    void hide(CView* v) { set(v, kAttrIsHidden, "true"); }
    void setHint(CView* v, const char* hint) { set(v, kAttrHint, hint); }
    void setClickThrough(CView* v) { set(v, kAttrIsClickThrough, "true"); }

private:
    // For the objects created by hand, which do not come from a document; the phases must run in
    // this order.
    static void runPhases(CObject* object) {
        EXPECT_EQ(test::errorText(object->init()), "");
        EXPECT_EQ(test::errorText(object->postInit()), "");
        EXPECT_EQ(test::errorText(object->initChilds()), "");
    }
    static void set(CView* v, const char* name, const char* text) {
        EXPECT_EQ(test::errorText(v->setAttribute(CString(name), CString(text), true)), "");
    }
    // Compiles the text to the binary form and loads it below the given object. A failed compile
    // leaves only this helper; add then finds no child and returns null.
    static void load(CObject* into, const std::string& xml) {
        std::vector<uint8_t> bytes;
        const auto compiled = qeldoc::compileDocument(xml, "tree.xml", bytes);
        ASSERT_TRUE(compiled.ok) << compiled.message;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(test::errorText(into->loadXMLStream(&in, CString("tree"), false)), "");
    }

    // As a member it is created before the constructor body and removed after the destructor body,
    // so the folder outlasts all objects of the tree.
    test::CTempPreferencesFolder prefs_{"ui-tile-cache"};
    CObject* ownShared_ = nullptr;
    CObject* top_ = nullptr;
    CView* root_ = nullptr;
    int32_t count_ = 0;
};

// A key holds the row in the upper bits and the column in the lower 16: row 1, column 2 is 1 << 16
// | 2.
std::vector<int32_t> dirtyKeys(const CWindowTileCache& cache) {
    std::vector<int32_t> keys;
    for (auto& node : cache.dirtyTiles) keys.push_back(node.key);
    return keys;
}

TEST(CWindowTileCache, GridLayout) {
    // Tiles start from 240 x 144, turned to 144 x 240 for a tall window, and each side is rounded
    // up to a multiple of the unit: with unit 15, 144 becomes 150. The last tile gets what is
    // left, such as 500 - 2 x 240 = 20. The window size is already in pixels and is not multiplied
    // by the scale.
    struct {
        double w, h, scale;
        int32_t unit, tileW, tileH, columns, rows, lastW, lastH;
    } cases[] = {
        {500, 300, 1.0, 1, 240, 144, 3, 3, 20, 12},     {300, 500, 1.0, 1, 144, 240, 3, 3, 12, 20},
        {500, 300, 1.25, 125, 250, 250, 2, 2, 250, 50}, {500, 300, 1.5, 15, 240, 150, 3, 2, 20, 150},
        {500, 300, 2.0, 2, 240, 144, 3, 3, 20, 12},     {480, 288, 0.5, 5, 240, 145, 2, 2, 240, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        CWindowTileCache cache;
        CViewTree tree;
        tree.add(nullptr, {0, 0, c.w, c.h});
        cache.rebuild(tree.root(), c.w, c.h, c.scale);
        EXPECT_EQ(cache.unit, c.unit);
        EXPECT_EQ(cache.tileWidth, c.tileW);
        EXPECT_EQ(cache.tileHeight, c.tileH);
        ASSERT_EQ(cache.columns, c.columns);
        ASSERT_EQ(cache.rows, c.rows);
        const CWindowTile* last = cache.tileAt(c.columns - 1, c.rows - 1);
        EXPECT_EQ(last->local.w, c.lastW);
        EXPECT_EQ(last->local.h, c.lastH);
        EXPECT_EQ(last->window.x, c.tileW * (c.columns - 1));
        // The bitmap keeps the full tile size even where the window covers only part of the tile.
        EXPECT_EQ(last->dc->width, uint32_t(c.tileW));
        EXPECT_EQ(last->dc->unit, c.unit);
        // New tiles all start dirty.
        EXPECT_EQ(int32_t(dirtyKeys(cache).size()), c.columns * c.rows);
        // The root view meets every tile.
        for (const CWindowTile* tile : cache.tiles) EXPECT_NE(tile->viewsAt(0), nullptr);
    }
}

TEST(CWindowTileCache, TileRanges) {
    CWindowTileCache cache;
    // A grid can be built without a root view. Its column edges lie at 240 and 480, its row edges
    // at 144 and 288.
    cache.rebuild(nullptr, 500, 300, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An empty range is returned as 0 to -1, so loops over it do not run. Too narrow, NaN and
    // infinite rectangles give it. Finite ones beyond the grid are limited to its edge tiles: -100
    // to -50 gives column 0, and 1e300 ends at column 2.
    struct {
        TRectD rect;
        int32_t c0, c1, r0, r1;
    } cases[] = {
        {{239.5, 0, 1, 1}, 0, 1, 0, 0},       {{-100, 10, 50, 5}, 0, 0, 0, 0},
        {{0, 0, 0.000001, 50}, 0, -1, 0, -1}, {{10, 10, 1e300, 1e300}, 0, 2, 0, 2},
        {{nan, 0, 10, 10}, 0, -1, 0, -1},     {{0, 0, nan, 10}, 0, -1, 0, -1},
        {{-inf, 0, inf, 10}, 0, -1, 0, -1},   {{480, 288, 100, 100}, 2, 2, 2, 2},
    };
    for (const auto& c : cases) {
        // Left unset on purpose: the call must write all four, also for an empty range.
        int32_t c0, c1, r0, r1;
        cache.getTileRange(c.rect, &c0, &c1, &r0, &r1);
        EXPECT_EQ(c0, c.c0) << c.rect.x;
        EXPECT_EQ(c1, c.c1) << c.rect.x;
        EXPECT_EQ(r0, c.r0) << c.rect.x;
        EXPECT_EQ(r1, c.r1) << c.rect.x;
    }
    // A rectangle too narrow marks nothing and leaves the dirty rectangle alone.
    cache.dirtyTiles.clear();
    cache.dirty = {};
    cache.addViewDirtyRect({5, 5, 0.000001, 10}, nullptr);
    cache.invalidateRect({5, 5, 0.000001, 10}, nullptr);
    EXPECT_TRUE(cache.dirtyTiles.isEmpty());
    EXPECT_EQ(cache.dirty.w, 0.0);
}

TEST(CWindowTileCache, RebuildKeepsTilesAndTouchesOnlyTheEdge) {
    CViewTree tree;
    CView* root = tree.add(nullptr, {0, 0, 500, 300});
    CWindowTileCache cache;
    cache.rebuild(root, 500, 300, 1.0);
    // Pointers are compared later, so a tile that was replaced by an equal one would be noticed.
    std::vector<CWindowTile*> before(cache.tiles.begin(), cache.tiles.end());
    cache.dirtyTiles.clear();
    cache.dirty = {};
    // Serves as a marker: a tile that still has the entry after a rebuild kept its cached
    // background.
    for (CWindowTile* tile : cache.tiles) tile->cachedViews.add(root);

    cache.rebuild(root, 500, 300, 1.0); // equal: nothing changes
    EXPECT_TRUE(cache.dirtyTiles.isEmpty());
    EXPECT_EQ(std::vector<CWindowTile*>(cache.tiles.begin(), cache.tiles.end()), before);
    EXPECT_EQ(cache.tileAt(1, 1)->cachedViews.size(), 1);

    // 490 still needs three columns, so the grid stays and the last column shrinks from 20 to 490
    // - 480 = 10. Only its tiles lose their cached views.
    cache.rebuild(root, 490, 300, 1.0); // narrower: only the last column
    EXPECT_EQ(std::vector<CWindowTile*>(cache.tiles.begin(), cache.tiles.end()), before);
    EXPECT_EQ(dirtyKeys(cache), (std::vector<int32_t>{2, 1 << 16 | 2, 2 << 16 | 2}));
    EXPECT_EQ(cache.tileAt(2, 0)->local.w, 10);
    EXPECT_EQ(cache.tileAt(2, 0)->cachedViews.size(), 0);
    EXPECT_EQ(cache.tileAt(1, 0)->cachedViews.size(), 1);
    EXPECT_DOUBLE_EQ(cache.dirty.x, 480);
    EXPECT_DOUBLE_EQ(cache.dirty.w, 10);

    cache.rebuild(root, 1000, 300, 1.0); // other grid, same tiles: old tiles reused by place
    EXPECT_EQ(cache.columns, 5);
    // Tiles are matched by column and row, not by index: row 2, column 1 was index 7 in the old
    // grid of three columns and is 2 x 5 + 1 = 11 in the new one.
    EXPECT_EQ(cache.tileAt(1, 2), before[3 * 2 + 1]);
    cache.rebuild(root, 1000, 300, 2.5); // unit 25: tile 250 x 150, all new
    EXPECT_EQ(cache.tileWidth, 250);
    EXPECT_EQ(cache.tileHeight, 150);
}

TEST(CWindowTileCache, ViewListsFollowMovesAndRemovals) {
    CViewTree tree;
    CView* root = tree.add(nullptr, {0, 0, 500, 300});
    CView* knob = tree.add(root, {10, 10, 20, 20}, 5);
    CView* hidden = tree.add(root, {0, 0, 500, 300});
    tree.hide(hidden);
    // Its box lies in tile (1, 0), so a list for z-index 7 there would show that the hidden parent
    // was ignored.
    tree.add(hidden, {250, 10, 10, 10}, 7); // its child is visited but not shown either
    CWindowTileCache cache;
    cache.rebuild(root, 500, 300, 1.0);
    CWindowTile* t00 = cache.tileAt(0, 0);
    CWindowTile* t10 = cache.tileAt(1, 0);
    ASSERT_NE(t00->viewsAt(5), nullptr);
    EXPECT_EQ(t00->viewsAt(5)->size(), 1);
    // A tile has no list at all for a z-index that no view there has used.
    EXPECT_EQ(t10->viewsAt(5), nullptr);
    EXPECT_EQ(t10->viewsAt(7), nullptr);
    EXPECT_EQ(t00->viewsAt(0)->size(), 1); // root only

    // Equal rectangles: tiles dirty, lists unchanged.
    cache.dirtyTiles.clear();
    t00->cachedViews.add(knob);
    // Old and new rectangle are equal, as for a repaint in place: the tile turns dirty but keeps
    // its list and its cached background.
    cache.updateViewArea(knob, knob->box, knob->box);
    EXPECT_EQ(dirtyKeys(cache), std::vector<int32_t>{0});
    EXPECT_EQ(t00->viewsAt(5)->size(), 1);
    EXPECT_EQ(t00->cachedViews.size(), 1);

    // Moving into the next tile: added there, removed from the old one, cache dropped.
    const TRectD moved{250, 10, 20, 20};
    // The call needs both rectangles, since the old one tells which lists to leave. The box itself
    // is not written by the cache, so the test sets it afterwards.
    cache.updateViewArea(knob, knob->box, moved);
    knob->box = moved;
    // The emptied list stays in the tile, so this is a size of 0 and not a null pointer.
    EXPECT_EQ(t00->viewsAt(5)->size(), 0);
    EXPECT_EQ(t10->viewsAt(5)->size(), 1);
    EXPECT_EQ(t00->cachedViews.size(), 0);
    EXPECT_TRUE(cache.isTileDirty(1, 0));
    // The dirty rectangle is in window coordinates; relative to the tile it would start at 10.
    EXPECT_DOUBLE_EQ(t10->dirty.x, 250);

    // Invalidation drops a cached background only for a cached, non-dynamic view.
    t10->cachedViews.add(knob);
    // Without a view the tile is only marked dirty; the cached background is dropped when the call
    // names a view that is part of it.
    cache.invalidateRect(knob->box, nullptr);
    EXPECT_EQ(t10->cachedViews.size(), 1);
    cache.invalidateRect(knob->box, knob);
    EXPECT_EQ(t10->cachedViews.size(), 0);

    cache.removeView(knob, knob->box);
    EXPECT_EQ(t10->viewsAt(5)->size(), 0);
    // The knob is still in the tree with its box over this point. The hit test goes by the tiles'
    // lists, so it now finds the root.
    EXPECT_EQ(cache.findViewAt(0, false, 255, 15), root);
}

TEST(CWindowTileCache, HitTest) {
    CViewTree tree;
    CView* root = tree.add(nullptr, {0, 0, 500, 300});
    CView* panel = tree.add(root, {0, 0, 200, 100}, 1);
    tree.setHint(panel, "Panel");
    CView* button = tree.add(panel, {10, 10, 50, 50}, 2);
    CView* glow = tree.add(panel, {10, 10, 50, 50}, 3);
    glow->isDecorative = true;
    CView* overlay = tree.add(root, {0, 0, 100, 100}, 4);
    tree.setClickThrough(overlay);
    CView* faded = tree.add(root, {0, 0, 100, 100}, 5);
    // The topmost view at the tested point, yet it is never hit because its opacity is 0.
    faded->setOpacity(0.0);
    CWindowTileCache cache;
    cache.rebuild(root, 500, 300, 1.0);

    // With false, a click-through view counts like any other; with true, the search goes on below
    // it.
    EXPECT_EQ(cache.findViewAt(0, false, 20, 20), overlay);
    // Passes the overlay, then the decorative glow, and ends at the button.
    EXPECT_EQ(cache.findViewAt(0, true, 20, 20), button);
    // With 1 as the first argument the search wants a view with a hint and climbs to the parents
    // if the view itself has none.
    EXPECT_EQ(cache.findViewAt(1, true, 20, 20), panel); // the button's ancestor with a hint
    tree.setHint(glow, "Glow");
    // A decorative view can supply a hint, although the plain search on the next line still
    // ignores it.
    EXPECT_EQ(cache.findViewAt(1, true, 20, 20), glow);
    EXPECT_EQ(cache.findViewAt(0, true, 20, 20), button);
    EXPECT_EQ(cache.findViewAt(0, true, 150, 50), panel);
    EXPECT_EQ(cache.findViewAt(0, true, 400, 250), root);
    // (-0.6, 10) rounds to -1, which truncating division keeps in column 0 (the point itself is
    // left of every box); (-240, 10) is outside the grid.
    EXPECT_EQ(cache.findViewAt(0, true, -0.6, 10), nullptr);
    // Changed behind the cache's back: the tile still lists the root, and the hit test compares
    // the point with the current box, which now starts left of -0.6.
    root->box.x = -1;
    EXPECT_EQ(cache.findViewAt(0, true, -0.6, 10), root);
    EXPECT_EQ(cache.findViewAt(0, true, -240, 10), nullptr);
    // A coordinate that cannot be turned into a column must give no view instead of a wild index.
    EXPECT_EQ(cache.findViewAt(0, true, std::nan(""), 10), nullptr);
    EXPECT_EQ(cache.findViewAt(0, true, 1e300, 10), nullptr);
}

TEST(CWindowTileCache, RootViewOwnsItsCache) {
    CViewTree tree;
    CView* root = tree.add(nullptr, {0, 0, 100, 100});
    CView* child = tree.add(root, {0, 0, 10, 10});
    // Loading ran both views' init.
    ASSERT_EQ(root->state, CObject::stateLoaded);
    ASSERT_EQ(child->state, CObject::stateLoaded);
    ASSERT_NE(root->tileCache(), nullptr);
    // A child has no cache of its own and reaches the root view's.
    EXPECT_EQ(child->tileCache(), root->tileCache());
    EXPECT_EQ(child->ownCache, nullptr);
    EXPECT_EQ(root->tileCache()->tileWidth, 256);
    // Nothing has called rebuild yet, so the cache exists without a grid.
    EXPECT_EQ(root->tileCache()->columns, 0);
}

} // namespace
} // namespace qel
