/*
 * Divides a window's pixels into a grid of tiles, each with its own device context, dirty
 * rectangle and lists of views by z-index, so that painting and hit testing can work tile by tile.
 * rebuild lays out the grid and fills the lists; addViewDirtyRect, updateViewArea and removeView
 * then follow changes of single views, mark the tiles concerned and drop saved backgrounds that no
 * longer hold. For a frame, queueDirtyTiles turns the marks into a queue that takeTile empties
 * from the front and takeLastTile from the back, both under queueLock. findViewAt reads the same
 * lists from the top down to find the view at a point.
 */
#include "UI/CWindowTileCache.h"

#include "Core/CConsole.h"
#include "Other/CColor.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Drawn and hit only while the view and all its ancestors are shown.
bool isShown(const CView* view) {
    return view->area && view->area->isEffectivelyVisible;
}

// Window coordinates become integers only after clamping, so that huge, infinite or NaN values
// cannot overflow the conversion; the bound lies far outside any grid.
constexpr double kCoordLimit = 1.0e9;

int64_t clampedInt(double v) {
    if (!(v == v)) return 0;
    return int64_t(std::clamp(v, -kCoordLimit, kCoordLimit));
}

// Range of cells [first, last] of size `cell` covering [start, start + length), clamped to count.
void cellRange(double start, double length, int32_t cell, int32_t count, int32_t* first, int32_t* last) {
    // Takes the cell of the first and of the last covered pixel: start 250 and length 20 with
    // cells of 256 give 250 / 256 = 0 and 269 / 256 = 1. A span beyond the grid is clamped to the
    // edge cell rather than dropped, and count must be at least 1.
    const int64_t lo = clampedInt(std::floor(start)) / cell;
    const int64_t hi = (clampedInt(std::ceil(start + length)) - 1) / cell;
    *first = int32_t(std::clamp<int64_t>(lo, 0, count - 1));
    *last = int32_t(std::clamp<int64_t>(hi, 0, count - 1));
}

// Both ends are inclusive, so the empty range 0 to -1 from getTileRange contains no cell.
bool inRange(int32_t c, int32_t r, int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    return c >= c0 && c <= c1 && r >= r0 && r <= r1;
}

} // namespace

bool isEmptyRect(const TRectD& rect) {
    // NaN sizes count as empty as well.
    return !(rect.w >= CWindowTileCache::kEmpty) || !(rect.h >= CWindowTileCache::kEmpty);
}

// Grows target to the bounding box of both: {0, 0, 10, 10} and {20, 5, 10, 10} become {0, 0, 30,
// 15}, including area that neither covers. An empty rectangle is ignored, so its position cannot
// stretch the result.
void unionDirtyRect(TRectD& target, const TRectD& rect) {
    if (isEmptyRect(rect)) return;
    if (isEmptyRect(target)) {
        target = rect;
        return;
    }
    const double x1 = std::min(target.x, rect.x), y1 = std::min(target.y, rect.y);
    const double x2 = std::max(target.x + target.w, rect.x + rect.w);
    const double y2 = std::max(target.y + target.h, rect.y + rect.h);
    target = TRectD{x1, y1, x2 - x1, y2 - y1};
}

// --- Tile ---------------------------------------------------------------------------------------

CWindowTile::~CWindowTile() {
    // The tile owns its lists and its device context, but not the views in the lists.
    for (auto& node : viewsByZ) delete node.value;
    delete dc;
}

bool CWindowTile::isCached(const CView* view) const {
    return cachedViews.indexOf(const_cast<CView*>(view)) >= 0;
}

// Null if the z-index has no list. A list may also be present but empty, since removing a view
// leaves its list in place.
TTileViewList* CWindowTile::viewsAt(int32_t zIndex) const {
    auto* node = viewsByZ.find(zIndex);
    return node ? node->value : nullptr;
}

// --- Cache --------------------------------------------------------------------------------------

CWindowTileCache::CWindowTileCache() = default;

CWindowTileCache::~CWindowTileCache() {
    destroy();
}

// Leaves columns, rows and the queue as they were, so a caller must reset or refill them before a
// tile is looked up again.
void CWindowTileCache::destroyTiles() {
    for (CWindowTile* tile : tiles) delete tile;
    tiles.clearCount();
}

void CWindowTileCache::deleteSpares() {
    for (int32_t i = spareBitmaps.size() - 1; i >= 0; --i) delete spareBitmaps[i];
    spareBitmaps.clearCount();
}

void CWindowTileCache::destroy() {
    destroyTiles();
    deleteSpares();
    gridCells.clearCount();
    gridRows.clearCount();
    dirtyTiles.clear();
    queue.clearCount();
    queueNext = 0;
    // The queue and the taken chain point at the tiles just deleted, so they are emptied with
    // them.
    taken = nullptr;
    // With no columns, getTileRange returns an empty range and findViewAt returns null, so later
    // calls touch no tile until the next rebuild.
    columns = rows = 0;
    ownDC.releaseImage();
}

// Callers loop from first to last, so the preset 0 to -1 makes their loops run zero times for an
// empty rectangle or grid.
void CWindowTileCache::getTileRange(const TRectD& rect, int32_t* firstColumn, int32_t* lastColumn,
                                    int32_t* firstRow, int32_t* lastRow) const {
    *firstColumn = *firstRow = 0;
    *lastColumn = *lastRow = -1;
    if (isEmptyRect(rect) || columns < 1 || rows < 1) return;
    // An infinite or NaN position yields no tiles. An infinite size passes and is clamped to the
    // last column or row.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y)) return;
    int32_t c0, c1, r0, r1;
    cellRange(rect.x, rect.w, tileWidth, columns, &c0, &c1);
    cellRange(rect.y, rect.h, tileHeight, rows, &r0, &r1);
    *firstColumn = c0;
    *lastColumn = c1;
    *firstRow = r0;
    *lastRow = r1;
}

// A saved background has to go when a static view whose pixels it holds changes. A dynamic view
// leaves it alone, and so does a null view, which stands for no particular view.
void CWindowTileCache::dropViewCache(CWindowTile* tile, const CView* view) {
    if (view && !view->isDynamic && tile->isCached(view)) tile->dropCache();
}

bool CWindowTileCache::isViewCached(const CWindowTile* tile, const CView* view) const {
    return !view->isDynamic && tile->isCached(view);
}

// Lays out the grid for a new size or scale. If tile size and grid stay the same, the tiles are
// kept and the edge tiles whose extent changed are refreshed; otherwise the grid is built anew,
// reusing tiles at the same column and row when their size still fits.
void CWindowTileCache::rebuild(CView* root, double width, double height, double newScale) {
    scale = newScale;
    // 1. Pixel unit from the scale.
    const int64_t s = clampedInt(roundHalfAway(100.0 * newScale));
    // The unit is the scale in hundredths with one or two trailing zeros removed: 2.0 gives 200
    // and then 2, 1.5 gives 150 and then 15, 1.25 stays 125.
    int64_t u = s % 100 == 0 ? s / 100 : (s % 10 == 0 ? s / 10 : s);
    // A scale of 0 would give unit 0 and a division by zero in the roundings below.
    u = std::clamp<int64_t>(u, 1, 1000);
    unit = int32_t(u);
    // 2. Tile size.
    const bool tall = height > width;
    // The long side of the tile follows the long side of the window; a square window counts as
    // wide.
    const int32_t baseW = tall ? kBaseShort : kBaseLong, baseH = tall ? kBaseLong : kBaseShort;
    // Rounds up to a multiple of the unit: a base of 250 and a unit of 15 would give 264 - 264 %
    // 15 = 255.
    const int32_t newTileW = int32_t((baseW + u - 1) - (baseW + u - 1) % u);
    const int32_t newTileH = int32_t((baseH + u - 1) - (baseH + u - 1) % u);
    // 3. Grid.
    const int64_t W = std::max<int64_t>(0, clampedInt(roundHalfAway(width)));
    const int64_t H = std::max<int64_t>(0, clampedInt(roundHalfAway(height)));
    pixelWidth = int32_t(W);
    pixelHeight = int32_t(H);
    // Rounds up so that a partial tile covers the rest: 1000 pixels in tiles of 256 need 1255 /
    // 256 = 4 columns. A width of 0 gives no columns.
    const int32_t newColumns = int32_t((newTileW + W - 1) / newTileW);
    const int32_t newRows = int32_t((newTileH + H - 1) / newTileH);
    // The size rounded up to whole units: 1000 with a unit of 15 gives 1014 / 15 * 15 = 1005.
    alignedWidth = int32_t((W + u - 1) / u * u);
    alignedHeight = int32_t((H + u - 1) / u * u);
    ownDC.scale = scale;
    ownDC.unit = unit;
    ownDC.x = ownDC.y = 0;
    ownDC.w = alignedWidth;
    ownDC.h = alignedHeight;

    const bool sameTiles = newTileW == tileWidth && newTileH == tileHeight;
    // 4. Same tile size and grid: only the edge tiles and the device contexts.
    if (sameTiles && newColumns == columns && newRows == rows && !tiles.isEmpty()) {
        if (columns == 0 || rows == 0) return;
        // What remains for the last column: 1000 pixels in 4 columns of 256 leave 1000 - 768 =
        // 232.
        const int32_t lastW = int32_t(W - int64_t(tileWidth) * (columns - 1));
        for (int32_t r = 0; r < rows; ++r) {
            CWindowTile* tile = tileAt(columns - 1, r);
            if (tile->local.w == lastW) continue;
            // Only local, the part of the tile inside the window, changes; tile->window keeps the
            // full cell size.
            tile->local.w = lastW;
            tile->dropCache();
            if (lastW >= 1 && tile->local.h >= 1)
                unionDirtyRect(dirty, TRectD{double(tile->window.x), double(tile->window.y), double(lastW),
                                             double(tile->window.h)});
            markDirty(columns - 1, r);
        }
        const int32_t lastH = int32_t(H - int64_t(tileHeight) * (rows - 1));
        for (int32_t c = 0; c < columns; ++c) {
            CWindowTile* tile = tileAt(c, rows - 1);
            if (tile->local.h == lastH) continue;
            tile->local.h = lastH;
            tile->dropCache();
            if (tile->local.w >= 1 && lastH >= 1)
                unionDirtyRect(dirty, TRectD{double(tile->window.x), double(tile->window.y),
                                             double(tile->window.w), double(lastH)});
            markDirty(c, rows - 1);
        }
        CWindowTile* first = tiles[0];
        // The first tile can speak for the rest, because scale and unit are written to all tiles
        // together, here and in step 8.
        if (first->dc && (first->dc->scale != scale || first->dc->unit != unit)) {
            for (CWindowTile* tile : tiles) {
                tile->dc->scale = scale;
                tile->dc->unit = unit;
            }
        }
        return;
    }

    // 5./6. Old tiles: destroyed when the tile size changes, else kept for reuse by place.
    CArray<CWindowTile*> old;
    // Zero old columns and rows keep step 8 from reusing a tile of another size.
    int32_t oldColumns = 0, oldRows = 0;
    if (!sameTiles) {
        destroyTiles();
        deleteSpares();
    } else {
        for (CWindowTile* tile : tiles) old.add(tile);
        oldColumns = columns;
        oldRows = rows;
        // Forgets the pointers without deleting the tiles: from here on, old is responsible for
        // them.
        tiles.clearCount();
    }
    tileWidth = newTileW;
    tileHeight = newTileH;
    columns = newColumns;
    rows = newRows;

    // 7. Everything is dirty.
    dirty = TRectD{0, 0, width, height};
    // The marks carry cell positions of the old grid; step 8 marks each new cell again.
    dirtyTiles.clear();
    tiles.setCountZeroed(columns * rows);

    // 8. Tiles.
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            // The old array is read with the old row length: in a grid that was 3 wide, column 1
            // of row 2 is old[3 * 2 + 1] = old[7].
            CWindowTile* tile = (c < oldColumns && r < oldRows) ? old[oldColumns * r + c] : nullptr;
            if (tile) {
                // Taken out of old, so that step 9 does not delete a tile that is in use again.
                old[oldColumns * r + c] = nullptr;
            } else {
                tile = new CWindowTile();
                tile->dc = new CLinearBitmapDC();
                // A failure is printed and the tile still enters the grid; ensureTileBitmap calls
                // setSize again while the context has no image.
                CError::printAndDelete(tile->dc->setSize(uint32_t(tileWidth), uint32_t(tileHeight), false));
            }
            tile->nominalWidth = tileWidth;
            tile->nominalHeight = tileHeight;
            tile->column = c;
            tile->row = r;
            const int32_t w = c == columns - 1 ? int32_t(W - int64_t(tileWidth) * c) : tileWidth;
            const int32_t h = r == rows - 1 ? int32_t(H - int64_t(tileHeight) * r) : tileHeight;
            tile->local = TRectI{0, 0, w, h};
            tile->window = TRectI{tileWidth * c, tileHeight * r, tileWidth, tileHeight};
            tile->dc->scale = scale;
            tile->dc->unit = unit;
            tile->dc->x = tile->window.x;
            tile->dc->y = tile->window.y;
            tile->dc->w = tile->window.w;
            tile->dc->h = tile->window.h;
            tile->cachedViews.clearCount();
            // A reused tile still has its old lists. collectTileViews appends without looking for
            // duplicates, so they must be emptied first.
            for (auto& node : tile->viewsByZ) delete node.value;
            tile->viewsByZ.clear();
            // Relies on the tile size and grid size assigned above, since getTileRange computes
            // with them. Without a root the tile has no views.
            if (root) collectTileViews(tile, root);
            tiles[columns * r + c] = tile;
            markDirty(c, r);
        }
    }
    // 9. Old tiles outside the new grid.
    for (CWindowTile* tile : old) delete tile;
    // 10. Grid storage.
    gridCells.setCountZeroed(columns * rows);
    gridRows.clearCount();
    // The row pointers point into the storage of gridCells, so they are taken after it has been
    // resized.
    for (int32_t r = 0; r < rows; ++r) gridRows.add(gridCells.begin() + columns * r);
}

void CWindowTileCache::queueDirtyTiles() {
    plat::SpinLockGuard guard(queueLock);
    queue.clearCount();
    queueNext = 0;
    taken = nullptr;
    for (auto& node : dirtyTiles) {
        // A key holds the row in the high and the column in the low 16 bits: 0x00020005 is column
        // 5, row 2. Marks outside the present grid are passed over.
        const int32_t column = node.key & 0xFFFF, row = node.key >> 16;
        if (column < columns && row < rows) queue.add(tileAt(column, row));
    }
}

CWindowTile* CWindowTileCache::takeTile() {
    plat::SpinLockGuard guard(queueLock);
    if (queueNext >= queue.size()) return nullptr;
    CWindowTile* tile = queue[queueNext++];
    // Links the tile in front of those taken before: after A and then B, the chain reads B, A.
    tile->nextTaken = taken;
    taken = tile;
    return tile;
}

void CWindowTileCache::resetFrame() {
    plat::SpinLockGuard guard(queueLock);
    queue.clearCount();
    queueNext = 0;
    taken = nullptr;
    frameCost = 0;
    frameViewCount = 0;
}

// Takes from the end that takeTile reaches last; the shared lock keeps both from handing out the
// same tile. The tile does not join the taken chain. With 3 queued and queueNext at 1, the third
// is returned and more is true, as 2 > 1.
CWindowTile* CWindowTileCache::takeLastTile(bool* more) {
    plat::SpinLockGuard guard(queueLock);
    *more = false;
    if (queue.size() <= queueNext) return nullptr;
    CWindowTile* tile = queue[queue.size() - 1];
    queue.removeAt(queue.size() - 1);
    *more = queue.size() > queueNext;
    return tile;
}

bool CWindowTileCache::ensureTileBitmap(CWindowTile* tile) {
    if (!tile->dc) return false;
    if (tile->dc->hasImage()) return true;
    bool failed = false;
    int32_t forced = failBitmapAllocations.load();
    // Uses up one forced failure atomically. A failed exchange reloads forced, so threads that
    // compete cannot push the counter below zero.
    while (forced > 0 && !failBitmapAllocations.compare_exchange_weak(forced, forced - 1)) {
    }
    if (forced > 0) {
        failed = true;
    } else if (CError* error = tile->dc->setSize(uint32_t(tileWidth), uint32_t(tileHeight), true)) {
        // The error is dropped because the single console line below reports the failure.
        delete error;
        failed = true;
    }
    if (!failed && tile->dc->hasImage()) return true;
    // The exchange returns the earlier value, so of several threads failing at once just one
    // writes the line.
    if (!bitmapFailureReported.exchange(true)) writeConsole(kMsgTileBitmapFailed);
    return false;
}

// Adds a view before its children, so that within one z-index later entries lie on top, which is
// the order findViewAt relies on. A hidden view is not listed, but its children are still visited
// and tested by their own state and box.
void CWindowTileCache::collectTileViews(CWindowTile* tile, CView* view) {
    if (isShown(view)) {
        int32_t c0, c1, r0, r1;
        getTileRange(view->box, &c0, &c1, &r0, &r1);
        if (inRange(tile->column, tile->row, c0, c1, r0, r1)) {
            auto* node = tile->viewsByZ.findOrInsert(view->zIndex);
            if (!node->value) node->value = new TTileViewList();
            node->value->add(view);
        }
    }
    for (CObject* object : view->children)
        if (auto* child = dynamic_cast<CView*>(object); child && child->parentCView == view)
            collectTileViews(tile, child);
}

// Marks the tiles without growing a dirty rectangle, unlike addViewDirtyRect. The view may be
// null.
void CWindowTileCache::invalidateRect(const TRectD& rect, CView* view) {
    int32_t c0, c1, r0, r1;
    getTileRange(rect, &c0, &c1, &r0, &r1);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            dropViewCache(tileAt(c, r), view);
            markDirty(c, r);
        }
}

void CWindowTileCache::addViewDirtyRect(const TRectD& rect, CView* view) {
    unionDirtyRect(dirty, rect);
    int32_t c0, c1, r0, r1;
    getTileRange(rect, &c0, &c1, &r0, &r1);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            CWindowTile* tile = tileAt(c, r);
            dropViewCache(tile, view);
            // The tile receives the whole rectangle in window coordinates, not cut to its own
            // cell.
            unionDirtyRect(tile->dirty, rect);
            markDirty(c, r);
        }
}

// The rectangle and the view's z-index must be those under which the view was listed; otherwise a
// tile would keep a pointer to a view that may soon be gone.
void CWindowTileCache::removeView(CView* view, const TRectD& rect) {
    unionDirtyRect(dirty, rect);
    int32_t c0, c1, r0, r1;
    getTileRange(rect, &c0, &c1, &r0, &r1);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            CWindowTile* tile = tileAt(c, r);
            TTileViewList* list = tile->viewsAt(view->zIndex);
            if (!list) continue;
            // A background that holds the view's pixels is useless without the view; if it does
            // not hold them, dirtying the rectangle is enough.
            if (isViewCached(tile, view))
                tile->dropCache();
            else
                unionDirtyRect(tile->dirty, rect);
            markDirty(c, r);
            const int32_t at = list->indexOf(view);
            if (at >= 0) list->removeAt(at);
        }
}

// Moves the view's entries from the tiles of the old rectangle to those of the new one. Going from
// columns 0-1 to 1-2 in one row, column 2 gains the view, column 0 loses it and column 1 keeps its
// entry. The z-index must be the same for both rectangles.
void CWindowTileCache::updateViewArea(CView* view, const TRectD& oldRect, const TRectD& newRect) {
    unionDirtyRect(dirty, oldRect);
    unionDirtyRect(dirty, newRect);
    int32_t oc0, oc1, or0, or1, nc0, nc1, nr0, nr1;
    getTileRange(oldRect, &oc0, &oc1, &or0, &or1);
    getTileRange(newRect, &nc0, &nc1, &nr0, &nr1);
    const bool oldEmpty = oc0 > oc1 || or0 > or1;
    const bool newWithinOld = !oldEmpty && nc0 >= oc0 && nc1 <= oc1 && nr0 >= or0 && nr1 <= or1;
    if (!newWithinOld) {
        for (int32_t r = nr0; r <= nr1; ++r)
            for (int32_t c = nc0; c <= nc1; ++c) {
                if (inRange(c, r, oc0, oc1, or0, or1)) continue;
                CWindowTile* tile = tileAt(c, r);
                unionDirtyRect(tile->dirty, newRect);
                // The saved background lacks a static view that arrives: it may lie under views whose
                // pixels the background holds, so the tile is drawn whole again.
                if (!view->isDynamic) tile->dropCache();
                auto* node = tile->viewsByZ.findOrInsert(view->zIndex);
                if (!node->value) node->value = new TTileViewList();
                // A second entry would outlive the view, because removal takes out one entry per
                // list.
                if (node->value->indexOf(view) < 0) node->value->add(view);
                markDirty(c, r);
            }
    }
    for (int32_t r = or0; r <= or1; ++r)
        for (int32_t c = oc0; c <= oc1; ++c) {
            CWindowTile* tile = tileAt(c, r);
            unionDirtyRect(tile->dirty, oldRect);
            markDirty(c, r);
            if (!inRange(c, r, nc0, nc1, nr0, nr1)) {
                // The background may still show the view, which has now left this tile.
                dropViewCache(tile, view);
                if (TTileViewList* list = tile->viewsAt(view->zIndex)) {
                    const int32_t at = list->indexOf(view);
                    if (at >= 0) list->removeAt(at);
                }
            }
        }
}

CView* CWindowTileCache::findViewAt(int32_t mode, bool skipClickThrough, double x, double y) const {
    if (columns < 1 || rows < 1 || !(x == x) || !(y == y)) return nullptr;
    // The division truncates towards zero, so a slightly negative x such as -3 also lands in
    // column 0; the box test below then decides.
    const int64_t column = clampedInt(roundHalfAway(x)) / tileWidth;
    const int64_t row = clampedInt(roundHalfAway(y)) / tileHeight;
    if (column < 0 || row < 0 || column >= columns || row >= rows) return nullptr;
    const CWindowTile* tile = tileAt(int32_t(column), int32_t(row));
    // Goes from the highest z-index down and through each list from its end, so the topmost match
    // is found first.
    for (auto* node = tile->viewsByZ.last(); node;
         node = static_cast<decltype(node)>(CTreeMapBase::predecessor(node))) {
        const TTileViewList* list = node->value;
        for (int32_t i = list->size() - 1; i >= 0; --i) {
            CView* view = (*list)[i];
            if (!isShown(view) || view->totalOpacity == 0.0) continue;
            // A decorative view lets the point through to what lies below, except in mode 1 when
            // it carries a hint of its own.
            if (view->isDecorative && !(mode == 1 && !view->getAttrString(kAttrHint).isEmpty())) continue;
            if (skipClickThrough && view->isClickThrough) continue;
            const TRectD& b = view->box;
            // Left and top edges belong to the box, right and bottom do not: of two views meeting
            // at x = 10, the right one gets 10.
            if (!(x >= b.x && y >= b.y && x < b.x + b.w && y < b.y + b.h)) continue;
            if (mode != 1) return view;
            // Mode 1 returns the nearest view with a hint, from the hit view up through its
            // parents. If none has one, the search goes on below, so a view without a hint does
            // not cover the hint of a view beneath it.
            for (CView* v = view; v; v = v->parentCView)
                if (!v->getAttrString(kAttrHint).isEmpty()) return v;
        }
    }
    return nullptr;
}

} // namespace qel
