// Helpers of the window painting tests and benchmarks: a view that paints a pattern of its own over its
// box (and optionally an image layer) and counts its preparations and draws, a reference painter that
// draws every shown view in z-order by drawInTile into one window-sized tile, and the comparison of a
// renderer's tiles with it.
//
// The pattern depends on the view's seed, the window pixel and the drawn-disabled flag, so a view drawn
// in the wrong place, clip, order or state shows as a pixel difference.
//
// Threads: trees and preparation on the test's main thread; draw may run on tile workers (its counters
// are atomic).
#pragma once

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CViewLayerList.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace qel::test {

inline constexpr const char* kTagPaintView = "test:paint-view";

class CPaintView : public CView {
public:
    bool prepareDraw() override {
        prepares.fetch_add(1);
        layers.clear();
        if (layer) {
            layers.layers.setCountZeroed(1);
            addLayer(layers.layers[0], layer, nullptr, false, true, 1.0);
        }
        return drawsSomething;
    }
    void draw(CWindowTile& tile) override {
        draws.fetch_add(1);
        const CViewDrawArea* box = drawArea(1);
        TRectI r;
        if (!box || !clipRectToTile(box->clippedRect, tile.window, tile.drawClip, r)) return;
        drawnPixels.fetch_add(int64_t(r.w) * r.h);
        if (fillColour) {
            tile.target->fillRect(r, *fillColour, 128, 1.0);
        } else if (patterned) {
            for (int32_t y = r.y; y < r.y + r.h; ++y) {
                uint32_t* row = tile.target->row(y);
                for (int32_t x = r.x; x < r.x + r.w; ++x)
                    row[x] = pattern(tile.window.x + x, tile.window.y + y);
            }
        }
        if (!layers.isEmpty()) drawLayers(tile, layers, box->pixelRect.x, box->pixelRect.y, 1, false, false);
    }
    double getOpaqueCover() override { return opaqueCover; }
    static CObject* create() { return new CPaintView(); }

    uint32_t pattern(int64_t x, int64_t y) const {
        uint32_t v = uint32_t(seed) * 2654435761u ^ uint32_t(x * 31 + y * 17);
        if (isDrawnDisabled) v ^= 0x404040u;
        return (v & 0xFFFFFFu) | 0xFF000000u;
    }
    void resetCounts() {
        prepares = 0;
        draws = 0;
        drawnPixels = 0;
    }

    int32_t seed = 1;
    double opaqueCover = 0.0;
    bool drawsSomething = true;
    CImageLayer* layer = nullptr;       // not owned
    const CColor* fillColour = nullptr; // not owned: a flat fill instead of the pattern
    bool patterned = true;              // without a fill colour: the pattern under the layer
    CViewLayerList layers;
    std::atomic<int32_t> prepares{0};
    std::atomic<int32_t> draws{0};
    std::atomic<int64_t> drawnPixels{0};
};

inline const CCreatorEntry paintViewCreatorTable[] = {
    {kTagPaintView, CPaintView::create, CView::initClassInfo}, {"", nullptr, nullptr}};

// A layer of opaque 4-byte pixels stored at ownScale, a gradient that resampling changes visibly.
inline CImageLayer* makeArtLayer(int32_t width, int32_t height, double ownScale) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = raw.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(x * 5);
            p[1] = uint8_t(y * 7);
            p[2] = uint8_t((x + y) * 3);
            p[3] = 255;
        }
    auto* layer = new CImageLayer();
    layer->setInfo(0, width, height, 0, 0, 0, 0, 0, 4, -1, raw.data(), 32, ownScale, 0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

// Every view of the tree in drawing order: ascending z-index, tree order within one.
inline void collectViews(CView* view, std::vector<CView*>& out) {
    out.push_back(view);
    for (CObject* object : view->children)
        if (auto* child = dynamic_cast<CView*>(object); child && child->parentCView == view)
            collectViews(child, out);
}

// Draws the whole window into one bitmap: each shown view prepared and drawn once, in z-order, clipped
// to its clip box.
class ReferencePainter {
public:
    void paint(CView* root, CWindowSharedData* shared, int32_t width, int32_t height) {
        tile.window = {0, 0, width, height};
        tile.local = {0, 0, width, height};
        tile.nominalWidth = width;
        tile.nominalHeight = height;
        (void)bitmap.setSize(uint32_t(width), uint32_t(height), true);
        for (int32_t y = 0; y < height; ++y) std::fill(bitmap.row(y), bitmap.row(y) + width, 0u);
        tile.target = &bitmap;
        std::vector<CView*> views;
        collectViews(root, views);
        std::stable_sort(views.begin(), views.end(),
                         [](CView* a, CView* b) { return a->zIndex < b->zIndex; });
        std::vector<CView*> drawn;
        for (CView* view : views) {
            if (!view->area || !view->area->isEffectivelyVisible || view->totalOpacity < 0.005) continue;
            if (!(view->box.w > 0.1) || !(view->box.h > 0.1)) continue;
            bool disabled = false;
            for (CView* v = view; v; v = v->parentCView) disabled = disabled || v->isDisabled;
            if (view->prepareFrame(disabled)) drawn.push_back(view);
        }
        shared->prepareScaledImages(0);
        for (CView* view : drawn) {
            TRectI clip;
            if (!clipRectToTile(view->drawArea(0)->clippedRect, tile.window, tile.local, clip)) continue;
            tile.drawClip = clip;
            view->drawInTile(tile);
        }
    }
    uint32_t at(int32_t x, int32_t y) const { return bitmap.pixelAt(x, y); }

    CWindowTile tile;
    CLinearBitmap bitmap;
};

// Pixels of the renderer's tiles that differ from the reference (the first few are described).
inline int64_t countDifferences(const CWindowTileCache& cache, const ReferencePainter& reference,
                                std::string* firstDiffs = nullptr) {
    int64_t differences = 0;
    for (const CWindowTile* tile : cache.tiles) {
        if (!tile->dc || !tile->dc->hasImage()) {
            differences += int64_t(tile->local.w) * tile->local.h;
            continue;
        }
        for (int32_t y = 0; y < tile->local.h; ++y)
            for (int32_t x = 0; x < tile->local.w; ++x) {
                const int32_t wx = tile->window.x + x, wy = tile->window.y + y;
                const uint32_t got = tile->dc->pixelAt(x, y) | 0xFF000000u;
                const uint32_t want = reference.at(wx, wy) | 0xFF000000u;
                if (got == want) continue;
                if (firstDiffs && differences < 4)
                    *firstDiffs += "(" + std::to_string(wx) + ", " + std::to_string(wy) + ") ";
                ++differences;
            }
    }
    return differences;
}

} // namespace qel::test
