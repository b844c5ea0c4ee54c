// The window renderer's painting. A render tick lays the tree out, turns the views' dirty marks into
// dirty tiles and asks the native window to paint their bounds; the paint that answers collects per
// dirty tile the views that meet its dirty part, prepares the scaled images, draws the tiles on the
// calling thread and, when the frame is big enough, on pool workers, and copies the tiles under the
// painted rectangle to the window's surface.
//
// In a tile, static views are drawn once into the tile's background copy; while none of them is
// invalidated later frames restore that copy in the dirty part and draw only the dynamic views above
// it. Parts of a static view hidden behind opaque static views drawn after it are not drawn.
//
// Threads: the handlers run on the user-interface thread; during a paint the workers take whole tiles
// from the cache's queue under its spin lock, draw only those and only read the views, which were
// prepared before; the calling thread draws too and returns only after the batch has ended.
#include "Core/CConsole.h"
#include "Core/CStartup.h"
#include "Core/Numeric.h"
#include "Platform/Clock.h"
#include "UI/CHIDInfo.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaSolver.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/FiniteNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace qel {

namespace {

// Share of the processors that paint, and the most threads of a paint, the calling one included.
constexpr double kPaintProcessorShare = 0.37;
constexpr double kMaxPaintThreads = 9.0;
// One thread per 600,000 cost units, rounded half up: a pixel counts 1 and a view 400.
constexpr double kThreadsPerCostUnit = 1.6666666666666667e-06;
constexpr uint64_t kViewCost = 400;
// Views fainter than this, or whose box is this thin (window pixels), are not drawn.
constexpr double kMinDrawnOpacity = 0.005;
constexpr double kMinDrawnExtent = 0.1;
// A view hides what lies under its opaque rectangle from this opacity and cover on.
constexpr double kOpaqueThreshold = 0.99;
constexpr char kMsgFirstRenderTime[] = "First render time: %.4f s @ %.4f s";
// The key-focus mark: two rings around the focused view, each this many user-interface units wide (at
// least a pixel), a black one outside a white one. Whatever a scheme's colours, one of the two stands at
// 4.5:1 or more against the panel around it (black and white span 21:1).
constexpr double kFocusRingUnits = 1.0;
constexpr uint8_t kFocusOuterGrey = 0x00;
constexpr uint8_t kFocusInnerGrey = 0xFF;
constexpr int32_t kAlphaOpaqueLine = 32768;

// Fills what of a rectangle (window pixels) lies in the tile's clip, opaquely.
void fillInTile(CWindowTile& tile, const TRectI& r, uint8_t grey) {
    const TRectI& clip = tile.drawClip;
    const int64_t x0 = std::max<int64_t>(int64_t(r.x) - tile.window.x, clip.x);
    const int64_t y0 = std::max<int64_t>(int64_t(r.y) - tile.window.y, clip.y);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.w - tile.window.x, int64_t(clip.x) + clip.w);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.h - tile.window.y, int64_t(clip.y) + clip.h);
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        tile.target->drawHLine(int32_t(x0), int32_t(x1 - 1), int32_t(y), grey, grey, grey, kAlphaOpaqueLine);
}

// The frame of width w just inside the rectangle: its four sides.
void fillFrameInTile(CWindowTile& tile, const TRectI& r, int32_t w, uint8_t grey) {
    fillInTile(tile, {r.x, r.y, r.w, w}, grey);
    fillInTile(tile, {r.x, r.y + r.h - w, r.w, w}, grey);
    fillInTile(tile, {r.x, r.y + w, w, r.h - 2 * w}, grey);
    fillInTile(tile, {r.x + r.w - w, r.y + w, w, r.h - 2 * w}, grey);
}

bool isEmptyPixels(const TRectI& r) {
    return r.w <= 0 || r.h <= 0;
}

// A window-pixel coordinate held far inside the 32-bit range before it becomes an integer.
int32_t toPixel(double v) {
    constexpr double kLimit = 1.0e9;
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -kLimit, kLimit));
}

bool isEffectivelyDisabled(const CView* view) {
    for (const CView* v = view; v; v = v->parentCView)
        if (v->isDisabled) return true;
    return false;
}

double paramReal(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    bool ok = false;
    const double v = node ? finiteReal(&node->value, 0.0, &ok) : 0.0;
    return ok ? v : 0.0;
}

} // namespace

// --- Formulas -----------------------------------------------------------------------------------------

int32_t CWindowRenderer::paintWorkerCount(int32_t cpus) {
    const double share = std::ceil(double(std::max(cpus, 1)) * kPaintProcessorShare);
    return int32_t(std::min(share, kMaxPaintThreads)) - 1;
}

int32_t CWindowRenderer::paintThreadCount(int32_t workers, uint64_t cost) {
    const double byCost = roundHalfAway(double(cost) * kThreadsPerCostUnit);
    return int32_t(std::max(0.0, std::min(double(workers), byCost)));
}

void CWindowRenderer::subtractRect(const TRectI& a, const TRectI& b, CArray<TRectI>& out) {
    const int64_t ar = int64_t(a.x) + a.w, ab = int64_t(a.y) + a.h;
    const int64_t br = int64_t(b.x) + b.w, bb = int64_t(b.y) + b.h;
    if (!(ar > b.x && ab > b.y && br > a.x && bb > a.y)) {
        out.add(a);
        return;
    }
    const int32_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int32_t r = int32_t(std::min(ar, br)), u = int32_t(std::min(ab, bb));
    if (a.x < b.x) out.add({a.x, a.y, l - a.x, a.h});
    if (ar > br) out.add({r, a.y, int32_t(ar - r), a.h});
    if (t > a.y) out.add({l, a.y, r - l, t - a.y});
    if (ab > bb) out.add({l, u, r - l, int32_t(ab - u)});
}

TRectI CWindowRenderer::getDirtyBounds(const CWindowTileCache& cache, double pixelScale) {
    const TRectD& d = cache.dirty;
    const double s = std::isfinite(pixelScale) && pixelScale > 0.0 ? pixelScale : 1.0;
    if (isEmptyRect(d) || !std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.w) ||
        !std::isfinite(d.h))
        return {0, 0, 0, 0};
    // Whole points: the edges move outward to multiples of the pixel scale.
    const double left = roundHalfAway(std::floor(d.x / s) * s);
    const double top = roundHalfAway(std::floor(d.y / s) * s);
    const double right = roundHalfAway(std::ceil((d.x + d.w) / s) * s);
    const double bottom = roundHalfAway(std::ceil((d.y + d.h) / s) * s);
    const double l = std::max(left, 0.0), t = std::max(top, 0.0);
    const double r = std::min(right, double(cache.pixelWidth)),
                 b = std::min(bottom, double(cache.pixelHeight));
    if (!(r > l) || !(b > t)) return {toPixel(left), toPixel(top), 0, 0};
    return {toPixel(l), toPixel(t), toPixel(r - l), toPixel(b - t)};
}

// --- Render tick --------------------------------------------------------------------------------------

void CWindowRenderer::invalidateNativeRect(const TRectI& rect) {
    const CWindowScale* scale = getWindowScale();
    const double inv = scale ? scale->pixelScaleInv : 1.0;
    const double x = roundHalfAway(rect.x * inv), y = roundHalfAway(rect.y * inv);
    const double w = roundHalfAway(rect.w * inv), h = roundHalfAway(rect.h * inv);
    if (w < 1.0 || h < 1.0 || !nativeWindow) return;
    const TRectD points{x, y, w, h};
    if (isEmptyRect(requestedPaint)) {
        requestedPaint = points;
    } else {
        const double x0 = std::min(requestedPaint.x, x), y0 = std::min(requestedPaint.y, y);
        const double x1 = std::max(requestedPaint.x + requestedPaint.w, x + w);
        const double y1 = std::max(requestedPaint.y + requestedPaint.h, y + h);
        requestedPaint = {x0, y0, x1 - x0, y1 - y0};
    }
    nativeWindow->invalidate({x, y, w, h});
}

CError* CWindowRenderer::flushViewAreaUpdates() {
    if (!rootView || !rootView->area) return nullptr;
    QEL_TRY_IN(getFullName(), rootView->updateLayout());
    CViewAreaSolver* solver = rootView->area->solver;
    CAreaList* list = solver ? solver->takeDirtyList() : nullptr;
    if (!list) return nullptr;
    CWindowTileCache* cache = rootView->tileCache();
    for (CViewArea* area : *list) {
        auto* view = dynamic_cast<CView*>(area->owner);
        if (!view) continue;
        if (cache) {
            if (view->isWhollyDirty || view->dirtyRects.isEmpty())
                cache->addViewDirtyRect(view->box, view);
            else
                for (const TRectD& rect : view->dirtyRects) cache->addViewDirtyRect(rect, view);
        }
        view->isWhollyDirty = false;
        view->dirtyRects.clearCount();
    }
    delete list;
    return nullptr;
}

CError* CWindowRenderer::onRenderTimer() {
    if (sharedDataObject) sharedDataObject->setFrameTime(double(plat::uiClock().nowNs()) * 1e-9);
    // Until the native window's first paint the ticks wait: that paint comes by itself.
    if (paintCount == 0) return nullptr;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventRender), false));
    QEL_TRY_IN(getFullName(), flushViewAreaUpdates());
    updateFocusMark();
    if (sizeChangePending) {
        // The resized window is painted whole by the platform; grown past the screen's edge, it comes
        // back.
        applyWindowRect();
        QEL_TRY_IN(getFullName(), constrainWindow());
        return nullptr;
    }
    CWindowTileCache* cache = rootView ? rootView->tileCache() : nullptr;
    const CWindowScale* scale = getWindowScale();
    if (cache && !cache->dirtyTiles.isEmpty())
        invalidateNativeRect(getDirtyBounds(*cache, scale ? scale->pixelScale : 1.0));
    return nullptr;
}

// --- Paint --------------------------------------------------------------------------------------------

bool CWindowRenderer::collectDirtyTiles(CWindowTile* tile) {
    CWindowTileCache* cache = rootView->tileCache();
    // 1. With a saved background only the dirty part is drawn, else the whole tile.
    if (!tile->cachedViews.isEmpty()) {
        const TRectD& d = tile->dirty;
        const double x0 = std::floor(d.x) - tile->window.x, y0 = std::floor(d.y) - tile->window.y;
        const double x1 = std::ceil(d.x + d.w) - tile->window.x, y1 = std::ceil(d.y + d.h) - tile->window.y;
        const double l = std::max(x0, double(tile->local.x)), t = std::max(y0, double(tile->local.y));
        const double r = std::min(x1, double(tile->local.x + tile->local.w));
        const double b = std::min(y1, double(tile->local.y + tile->local.h));
        if (isEmptyRect(d) || !(r > l) || !(b > t))
            tile->frameClip = {toPixel(l), toPixel(t), 0, 0};
        else
            tile->frameClip = {toPixel(l), toPixel(t), toPixel(r - l), toPixel(b - t)};
    } else {
        tile->frameClip = tile->local;
    }
    tile->drawList.clearCount();
    tile->clipBoxes.clearCount();
    tile->opaqueBoxes.clearCount();
    if (isEmptyPixels(tile->frameClip)) return false;
    // When drawTile will restore the saved background, the static views it holds up to the first
    // dynamic view drawn are skipped there: they are neither prepared nor listed.
    auto* bitmap = tile->dc;
    bool skipCached = !tile->cachedViews.isEmpty() && bitmap && bitmap->hasImage() &&
                      tile->background.width == bitmap->width && tile->background.height == bitmap->height;
    bool restores = false;

    for (auto& node : tile->viewsByZ) {
        for (CView* view : *node.value) {
            if (!view->area || !view->area->isEffectivelyVisible) continue;
            if (view->totalOpacity < kMinDrawnOpacity) continue;
            if (!(view->box.w > kMinDrawnExtent) || !(view->box.h > kMinDrawnExtent)) continue;
            const CViewDrawArea* clipArea = view->drawArea(0);
            TRectI clip;
            if (!clipArea || !clipRectToTile(clipArea->clippedRect, tile->window, tile->frameClip, clip))
                continue;
            if (skipCached && !view->isDynamic && tile->isCached(view)) {
                restores = true; // the restore alone draws it
                continue;
            }
            // Once per paint, on this thread: colour states, layers and images of the view.
            if (view->drawGeneration != paintPass) {
                view->drawGeneration = -1; // invalidations during the preparation are dropped
                view->prepareFrame(isEffectivelyDisabled(view));
                view->drawGeneration = paintPass;
            }
            if (!view->hasDrawing) continue;
            TRectI opaque{0, 0, 0, 0};
            const CViewDrawArea* box = view->drawArea(1);
            if (view->totalOpacity >= kOpaqueThreshold && view->totalDrawOpacity >= kOpaqueThreshold && box &&
                box->hasOpaqueRect && view->getOpaqueCover() >= kOpaqueThreshold)
                opaque = {box->opaqueRect.x - tile->window.x, box->opaqueRect.y - tile->window.y,
                          box->opaqueRect.w, box->opaqueRect.h};
            cache->frameCost += uint64_t(clip.w) * uint64_t(clip.h);
            tile->drawList.add(view);
            tile->clipBoxes.add(clip);
            tile->opaqueBoxes.add(opaque);
            if (view->isDynamic) skipCached = false;
        }
    }
    return restores || !tile->drawList.isEmpty();
}

bool CWindowRenderer::drawQueuedTiles() {
    CWindowTileCache* cache = rootView ? rootView->tileCache() : nullptr;
    if (!cache) return false;
    bool more = false;
    CWindowTile* tile = cache->takeLastTile(&more);
    if (!tile) return false;
    drawTakenTile(tile);
    return more;
}

void CWindowRenderer::drawTakenTile(CWindowTile* tile) {
    CWindowTileCache* cache = rootView ? rootView->tileCache() : nullptr;
    if (cache && cache->ensureTileBitmap(tile))
        drawTile(tile);
    else
        tile->drawFailed = true; // drawn into nothing: the paint marks it dirty again
}

void CWindowRenderer::drawTile(CWindowTile* tile) {
    CLinearBitmap* bitmap = tile->dc;
    if (!bitmap || !tile->dc->hasImage()) {
        tile->drawFailed = true;
        return;
    }
    tile->target = bitmap;
    bool saved = false;
    if (!tile->cachedViews.isEmpty()) {
        if (tile->background.width == bitmap->width && tile->background.height == bitmap->height) {
            bitmap->copyRect(tile->background, tile->frameClip);
            saved = true;
        } else {
            tile->dropCache();
        }
    }
    bool skipKnown = saved;
    const int32_t count = tile->drawList.size();
    for (int32_t i = 0; i < count; ++i) {
        CView* view = tile->drawList[i];
        if (view->isDynamic) {
            if (!saved) {
                tile->background.copyFrom(*bitmap);
                saved = true;
            }
            tile->drawClip = tile->clipBoxes[i];
            view->drawInTile(*tile);
            skipKnown = false;
            continue;
        }
        if (skipKnown && tile->isCached(view)) continue; // its pixels came with the background
        if (!saved) tile->cachedViews.add(view);
        // What the opaque static views drawn after it (up to the first dynamic one) leave visible.
        CArray<TRectI>& parts = tile->visibleParts;
        CArray<TRectI>& rest = tile->remainingParts;
        parts.clearCount();
        parts.add(tile->clipBoxes[i]);
        for (int32_t j = i + 1; j < count && !tile->drawList[j]->isDynamic && !parts.isEmpty(); ++j) {
            const TRectI& cover = tile->opaqueBoxes[j];
            if (isEmptyPixels(cover)) continue;
            rest.clearCount();
            for (const TRectI& part : parts) subtractRect(part, cover, rest);
            parts.clearCount();
            for (const TRectI& part : rest) parts.add(part);
        }
        for (const TRectI& part : parts) {
            tile->drawClip = part;
            view->drawInTile(*tile);
        }
    }
    // A tile of static views only: its background is what was just drawn.
    if (!saved && !tile->cachedViews.isEmpty()) tile->background.copyFrom(*bitmap);
    // Over the views, and out of the saved background, which keeps what lies under it.
    drawFocusMark(*tile);
    tile->dirty = TRectD{};
}

void CWindowRenderer::updateFocusMark() {
    CWindowTileCache* cache = rootView ? rootView->tileCache() : nullptr;
    if (!cache) return;
    TRectI wanted{0, 0, 0, 0};
    int32_t ring = 0;
    CView* view = sharedDataObject ? sharedDataObject->markedKeyFocusView() : nullptr;
    if (view && view->getWindowRenderer() == this && view->area && view->area->isEffectivelyVisible &&
        view->box.w > kMinDrawnExtent && view->box.h > kMinDrawnExtent) {
        const CWindowScale* scale = getWindowScale();
        ring = std::max(1, roundToInt32(kFocusRingUnits * (scale ? scale->totalScale : 1.0)));
        const int32_t x0 = toPixel(std::floor(view->box.x)) - 2 * ring;
        const int32_t y0 = toPixel(std::floor(view->box.y)) - 2 * ring;
        const int32_t x1 = toPixel(std::ceil(view->box.x + view->box.w)) + 2 * ring;
        const int32_t y1 = toPixel(std::ceil(view->box.y + view->box.h)) + 2 * ring;
        wanted = {x0, y0, x1 - x0, y1 - y0};
    }
    if (wanted.x == focusMark.x && wanted.y == focusMark.y && wanted.w == focusMark.w &&
        wanted.h == focusMark.h && ring == focusMarkRing)
        return;
    for (const TRectI& r : {focusMark, wanted})
        if (!isEmptyPixels(r))
            cache->addViewDirtyRect(TRectD{double(r.x), double(r.y), double(r.w), double(r.h)}, nullptr);
    focusMark = wanted;
    focusMarkRing = ring;
}

void CWindowRenderer::drawFocusMark(CWindowTile& tile) const {
    if (isEmptyPixels(focusMark) || focusMarkRing <= 0 || !tile.target) return;
    tile.drawClip = tile.frameClip;
    const int32_t w = focusMarkRing;
    fillFrameInTile(tile, focusMark, w, kFocusOuterGrey);
    fillFrameInTile(tile, {focusMark.x + w, focusMark.y + w, focusMark.w - 2 * w, focusMark.h - 2 * w}, w,
                    kFocusInnerGrey);
}

CWindowTile* CPaintGate::take(bool* more, CWindowRenderer** owner) {
    plat::SpinLockGuard guard(lock);
    *more = false;
    *owner = renderer;
    CWindowTileCache* cache = renderer && renderer->rootView ? renderer->rootView->tileCache() : nullptr;
    CWindowTile* tile = cache ? cache->takeLastTile(more) : nullptr;
    if (tile) {
        ++taken;
        inFlight.fetch_add(1, std::memory_order_relaxed);
    }
    return tile;
}

void CPaintGate::open(CWindowRenderer* owner) {
    plat::SpinLockGuard guard(lock);
    renderer = owner;
    taken = 0;
}

int32_t CPaintGate::closeAndWait() {
    int32_t count = 0;
    {
        plat::SpinLockGuard guard(lock);
        renderer = nullptr;
        count = taken;
    }
    // A tile in flight is a few tens of microseconds of drawing.
    while (inFlight.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    return count;
}

CError* CWindowRendererThread::run() {
    if (next) next->startJob();
    for (;;) {
        bool more = false;
        CWindowRenderer* owner = nullptr;
        CWindowTile* tile = gate->take(&more, &owner);
        if (!tile) return nullptr;
        // The paint waits for this tile, so its renderer lives until finished().
        owner->drawTakenTile(tile);
        gate->finished();
        if (!more) return nullptr;
    }
}

CError* CWindowRenderer::startPaintWorkers(int32_t threads) {
    // The last threaded paint's workers have long ended (a frame apart); a batch of the same size
    // runs again, another size gives its threads back to the idle list for a new batch.
    if (paintBatch && paintBatch->workerCount() == threads) {
        CError::printAndDelete(paintBatch->wait(false));
    } else {
        paintBatch.reset();
        paintGate = std::make_shared<CPaintGate>();
        auto batch = std::make_unique<CWorkerThreadPool>();
        CArray<CWindowRendererThread*> jobs;
        for (int32_t i = 0; i < threads; ++i) {
            auto* job = new CWindowRendererThread(paintGate);
            if (CError* error = batch->addJob(job)) {
                delete job;
                return error;
            }
            jobs.add(job);
        }
        for (int32_t i = 0; i + 1 < threads; ++i) jobs[i]->next = batch->worker(i + 1);
        paintBatch = std::move(batch);
    }
    paintGate->open(this);
    paintBatch->worker(0)->startJob();
    return nullptr;
}

CError* CWindowRenderer::onPaint(CEventParams* params) {
    const uint64_t start = plat::monotonicRawNs();
    if (sharedDataObject) {
        sharedDataObject->setFrameTime(double(plat::uiClock().nowNs()) * 1e-9);
        CHIDInfo* hid = sharedDataObject->getHIDInfo();
        hid->refX = hid->x;
        hid->refY = hid->y;
    }
    const bool first = paintCount == 0;
    ++paintCount;
    ++paintPass;
    if (first) {
        QEL_TRY_IN(getFullName(), updateScale(false));
        QEL_TRY_IN(getFullName(), postEvent(CString(kEventRender), false));
    }
    QEL_TRY_IN(getFullName(), flushViewAreaUpdates());
    updateFocusMark();
    if (first) {
        // The first paint's scale may change the size the window was placed with (text measured at the
        // screen's pixel scale): one grown past the screen's edge comes back.
        applyWindowRect();
        QEL_TRY_IN(getFullName(), constrainWindow());
    }
    uint64_t mark = plat::monotonicRawNs();
    lastPaintPhases = {mark - start, 0, 0, 0};

    CWindowTileCache* cache = rootView ? rootView->tileCache() : nullptr;
    if (!cache) return nullptr;
    cache->resetFrame();
    for (auto& node : cache->dirtyTiles) {
        const int32_t column = node.key & 0xFFFF, row = node.key >> 16;
        if (column >= cache->columns || row >= cache->rows) continue;
        CWindowTile* tile = cache->tileAt(column, row);
        if (!collectDirtyTiles(tile)) continue;
        cache->queue.add(tile);
        cache->frameViewCount += tile->drawList.size();
    }
    cache->dirtyTiles.clear();
    drawnRects.clearCount();
    for (CWindowTile* tile : cache->queue)
        drawnRects.add({tile->window.x + tile->frameClip.x, tile->window.y + tile->frameClip.y,
                        tile->frameClip.w, tile->frameClip.h});

    lastPaintThreads = 0;
    lastWorkerTiles = 0;
    if (!cache->queue.isEmpty()) {
        const int32_t workers =
            forcedPaintWorkers >= 0 ? forcedPaintWorkers : paintWorkerCount(processorCount());
        // The images every tile may draw exist before the first tile is drawn.
        if (sharedDataObject) sharedDataObject->prepareScaledImages(workers);
        const uint64_t imagesDone = plat::monotonicRawNs();
        lastPaintPhases.imagesNs = imagesDone - mark;
        lastPaintPhases.tilesDrawn = cache->queue.size();
        mark = imagesDone;
        cache->frameCost += uint64_t(cache->frameViewCount) * kViewCost;
        const int32_t threads =
            forcedPaintThreads >= 0 ? forcedPaintThreads : paintThreadCount(workers, cache->frameCost);
        lastPaintThreads = threads;
        if (threads > 0) {
            QEL_TRY_IN(getFullName(), startPaintWorkers(threads));
            while (drawQueuedTiles()) {
            }
            // Only the tiles the workers took are waited for: a worker still asleep finds the gate
            // closed when it wakes, and the next threaded paint waits for it before starting it again.
            lastWorkerTiles = paintGate->closeAndWait();
        } else {
            while (drawQueuedTiles()) {
            }
        }
        // A tile drawn into nothing is drawn whole in a later frame.
        for (CWindowTile* tile : cache->tiles) {
            if (!tile->drawFailed) continue;
            drawnRects.clearCount(); // a rare frame: shown whole below
            requestedPaint = TRectD{};
            tile->drawFailed = false;
            tile->dropCache();
            cache->addViewDirtyRect(TRectD{double(tile->window.x), double(tile->window.y),
                                           double(tile->local.w), double(tile->local.h)},
                                    nullptr);
        }
    }

    // Copy to the screen: the painted rectangle and the dirty bounds, in window pixels.
    const CWindowScale* scale = getWindowScale();
    const double pixelScale = scale ? scale->pixelScale : 1.0;
    const TRectD asked{paramReal(params, kParamX), paramReal(params, kParamY), paramReal(params, kParamWidth),
                       paramReal(params, kParamHeight)};
    TRectI r{toPixel(roundHalfAway(asked.x * pixelScale)), toPixel(roundHalfAway(asked.y * pixelScale)),
             toPixel(roundHalfAway(asked.w * pixelScale)), toPixel(roundHalfAway(asked.h * pixelScale))};
    const TRectI d = getDirtyBounds(*cache, pixelScale);
    if (!isEmptyPixels(d)) {
        if (isEmptyPixels(r)) {
            r = d;
        } else {
            const int64_t x0 = std::min(r.x, d.x), y0 = std::min(r.y, d.y);
            const int64_t x1 = std::max(int64_t(r.x) + r.w, int64_t(d.x) + d.w);
            const int64_t y1 = std::max(int64_t(r.y) + r.h, int64_t(d.y) + d.h);
            r = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
        }
    }
    cache->dirty = TRectD{};
    // A paint that the render ticks asked for (within what they asked) shows, of that rectangle, only
    // the parts its tiles drew, each tile's on its own: the window system receives the changed
    // rectangles, not their bounds. Any other paint (the first, an exposure) shows the whole rectangle.
    const TRectD requested = requestedPaint;
    requestedPaint = TRectD{};
    const bool own = !first && !isEmptyRect(requested) && asked.x >= requested.x && asked.y >= requested.y &&
                     asked.x + asked.w <= requested.x + requested.w &&
                     asked.y + asked.h <= requested.y + requested.h;
    if (!own) {
        drawnRects.clearCount();
        drawnRects.add(r);
    }
    plat::DrawSurface* surface = nativeWindow ? nativeWindow->surface() : nullptr;
    for (const TRectI& drawn : drawnRects) {
        const int32_t x0 = std::max(drawn.x, r.x), y0 = std::max(drawn.y, r.y);
        const int64_t x1 = std::min(int64_t(drawn.x) + drawn.w, int64_t(r.x) + r.w);
        const int64_t y1 = std::min(int64_t(drawn.y) + drawn.h, int64_t(r.y) + r.h);
        if (!surface || x1 <= x0 || y1 <= y0) continue;
        const TRectI part{x0, y0, int32_t(x1 - x0), int32_t(y1 - y0)};
        int32_t c0, c1, r0, r1;
        cache->getTileRange(TRectD{double(part.x), double(part.y), double(part.w), double(part.h)}, &c0, &c1,
                            &r0, &r1);
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t column = c0; column <= c1; ++column)
                cache->tileAt(column, row)->dc->drawToView(surface, part);
    }
    lastPaintPhases.tilesNs = plat::monotonicRawNs() - mark;

    if (first) {
        const uint64_t now = plat::monotonicRawNs();
        char line[96];
        std::snprintf(line, sizeof line, kMsgFirstRenderTime, double(now - start) * 1e-9,
                      double(now - processStartTime()) * 1e-9);
        if (getFullName().isEmpty()) {
            writeConsole(line);
        } else {
            CString text;
            text.copyNarrow(getFullName() + CString(kLogNameSeparator) + CString(line));
            writeConsole(text.cStr());
        }
    }
    return nullptr;
}

} // namespace qel
