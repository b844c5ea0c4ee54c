// qel::CWindowTileCache: the window's pixel area cut into tiles, each with its own bitmap.
//
// A rebuild lays out a grid of tiles (240 x 144, or 144 x 240 for a window taller than wide,
// rounded up to a multiple of the pixel unit u derived from the scale: round(100 x scale) reduced
// by 100 or 10 where it divides), each with a device context for its part of the window, a
// background copy, three scratch bitmaps, the views whose boxes meet it grouped by z-index, and a
// dirty rectangle. Between paints the cache gathers the union of all dirty rectangles and the set
// of dirty tiles; the renderer draws the dirty tiles (worker threads take whole tiles from the
// work queue under its spin lock), shows them and clears both.
//
// Tile ranges: first column = floor(x) / tile width, last = (ceil(x + w) - 1) / tile width with
// truncating division, each clamped into the grid; rectangles narrower or lower than 0.00001 are
// empty. Window rectangles are clamped before they become integers, so huge or NaN boxes map to
// the grid's edge tiles or to nothing.
//
// The views tell the cache when their boxes move (updateViewArea), when they need redrawing
// (invalidateRect) and when they leave (removeView); the renderer calls rebuild,
// addViewDirtyRect and getTileRange; the window's hit test calls findViewAt.
//
// Threads: every operation runs on the main thread. During a paint the renderer's threads touch
// only the tiles they took from the work queue (under queueLock) while the main thread waits.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/Atomics.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CView.h"

#include <atomic>

namespace qel {

// Views of one z-index meeting a tile, in tree order.
using TTileViewList = CArray<CView*>;

// The console line of a tile bitmap that cannot be made (written once per cache).
inline constexpr char kMsgTileBitmapFailed[] = "Unable to allocate a tile bitmap: the tile is not drawn.";

class CWindowTile {
public:
    CWindowTile() = default;
    ~CWindowTile();
    CWindowTile(const CWindowTile&) = delete;
    CWindowTile& operator=(const CWindowTile&) = delete;

    bool isCached(const CView* view) const;
    // Empties the cached views (the background copy no longer holds them all).
    void dropCache() { cachedViews.clearCount(); }
    // The view's array of its z-index, or null.
    TTileViewList* viewsAt(int32_t zIndex) const;

    int32_t nominalWidth = 0, nominalHeight = 0;
    int32_t column = 0, row = 0;
    TRectI local;  // (0, 0, actual width, actual height)
    TRectI window; // (column x tile width, row x tile height, tile width, tile height)
    TRectI drawClip;
    CLinearBitmapDC* dc = nullptr;              // owned
    CLinearBitmap* target = nullptr;            // the bitmap views draw into now
    CString text;                               // image-set range name of the look being drawn
    int32_t colorState = 0;                     // colour-table state index of the pass being drawn
    CLinearBitmap scratch[3];                   // one per nesting level of translucent views
    CTreeMap<int32_t, TTileViewList*> viewsByZ; // arrays owned
    CLinearBitmap background;
    CArray<CView*> cachedViews;
    TRectD dirty;
    // Renderer lists, filled per frame: the views to draw in z-order, each with its clip and its opaque
    // rectangle (empty when it covers nothing), tile coordinates; the part of the tile drawn this frame;
    // two scratch lists for the visible parts of a view.
    CArray<CView*> drawList;
    CArray<TRectI> clipBoxes;
    CArray<TRectI> opaqueBoxes;
    TRectI frameClip;
    CArray<TRectI> visibleParts, remainingParts;
    bool drawFailed = false; // the last draw found no bitmap: the tile stays dirty
    CWindowTile* nextTaken = nullptr;
};

class CWindowTileCache {
public:
    static constexpr int32_t kBaseLong = 240;
    static constexpr int32_t kBaseShort = 144;
    static constexpr double kEmpty = 0.00001;

    CWindowTileCache();
    ~CWindowTileCache();
    CWindowTileCache(const CWindowTileCache&) = delete;
    CWindowTileCache& operator=(const CWindowTileCache&) = delete;

    // Lays out the grid for a window of width x height pixels at the scale and re-collects every
    // tile's views from root; an unchanged tile size and grid only brings the edge tiles and the
    // device contexts up to date.
    void rebuild(CView* root, double width, double height, double scale);
    // Tiles under the rectangle; 0, -1, 0, -1 for an empty rectangle or no tiles.
    void getTileRange(const TRectD& rect, int32_t* firstColumn, int32_t* lastColumn, int32_t* firstRow,
                      int32_t* lastRow) const;
    // Marks the tiles under rect dirty and drops view's cached background there (view may be null).
    void invalidateRect(const TRectD& rect, CView* view);
    // Adds a dirty rectangle of a view to the cache and to every tile under it.
    void addViewDirtyRect(const TRectD& rect, CView* view);
    // Takes a view that is going away out of the tiles under rect.
    void removeView(CView* view, const TRectD& rect);
    // Moves a view between tiles after its box changed from oldRect to newRect.
    void updateViewArea(CView* view, const TRectD& oldRect, const TRectD& newRect);
    // Topmost view under (x, y) in window pixels; mode 1 answers the first of it and its ancestors
    // with a "hint".
    CView* findViewAt(int32_t mode, bool skipClickThrough, double x, double y) const;
    // Adds view and its descendants (shown ones whose box meets the tile) to the tile's lists.
    void collectTileViews(CWindowTile* tile, CView* view);
    bool isViewCached(const CWindowTile* tile, const CView* view) const;

    // Work queue of a paint. queueDirtyTiles (main thread, before the renderer's threads start)
    // queues every dirty tile in key order and empties the taken list; takeTile (any thread)
    // hands out each queued tile once, under the queue's spin lock, and links it into the taken
    // list; null when none is left.
    void queueDirtyTiles();
    CWindowTile* takeTile();
    // The renderer's draw queue: resetFrame empties it with the frame's cost and view count (main
    // thread); takeLastTile (any thread, under the queue's spin lock) hands out the last queued tile
    // and tells whether more remain.
    void resetFrame();
    CWindowTile* takeLastTile(bool* more);
    // Makes the tile's bitmap when it has none (any thread, the tile's own); false when it cannot be
    // made: reported once on the console log, and nothing may be drawn into the tile.
    bool ensureTileBitmap(CWindowTile* tile);
    // Destroys tiles, spare bitmaps, maps and the own device context.
    void destroy();

    CWindowTile* tileAt(int32_t column, int32_t row) const { return tiles[columns * row + column]; }
    bool isTileDirty(int32_t column, int32_t row) const { return dirtyTiles.contains(tileKey(column, row)); }
    static int32_t tileKey(int32_t column, int32_t row) { return row << 16 | column; }

    double scale = 1.0;
    int32_t unit = 1;
    int32_t tileWidth = 256, tileHeight = 128;
    int32_t columns = 0, rows = 0;
    int32_t alignedWidth = 0, alignedHeight = 0;
    CLinearBitmapDC ownDC;
    CArray<CWindowTile*> tiles; // columns x rows, owned
    TRectD dirty;
    CTreeMap<int32_t, uint8_t> dirtyTiles;
    // Work queue of the renderer: tiles waiting and tiles taken (linked through nextTaken).
    plat::SpinLock queueLock;
    CArray<CWindowTile*> queue;
    int32_t queueNext = 0; // next entry of queue to hand out
    CWindowTile* taken = nullptr;
    // Sized storage for the renderer: columns x rows cells and a pointer per row.
    CArray<uint8_t> gridCells;
    CArray<uint8_t*> gridRows;
    CArray<CLinearBitmap*> spareBitmaps; // owned
    // The window's pixel size of the last rebuild; the frame's cost (clip pixels, 400 a view) and views.
    int32_t pixelWidth = 0, pixelHeight = 0;
    uint64_t frameCost = 0;
    int32_t frameViewCount = 0;
    // Tests: this many tile bitmaps that ensureTileBitmap has to make fail as if out of memory.
    std::atomic<int32_t> failBitmapAllocations{0};
    std::atomic<bool> bitmapFailureReported{false};

private:
    void markDirty(int32_t column, int32_t row) { dirtyTiles.findOrInsert(tileKey(column, row))->value = 1; }
    void dropViewCache(CWindowTile* tile, const CView* view);
    void destroyTiles();
    void deleteSpares();
};

// Union into a dirty rectangle: empty rectangles are never added; an empty target is replaced.
void unionDirtyRect(TRectD& target, const TRectD& rect);
bool isEmptyRect(const TRectD& rect);

} // namespace qel
