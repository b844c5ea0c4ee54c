// Dirty tiles drawn on the worker pool: every queued tile is taken exactly once, each by one
// thread, and the tiles shown together give the same window as drawing them one after another.
#include "Core/CThread.h"
#include "Other/CColor.h"
#include "Platform/DrawSurface.h"
#include "UI/CWindowTileCache.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qel {
namespace {

// Paints a tile the way a view tree would: a background ramp by column and a diagonal line
// that crosses tile edges, in window coordinates moved into the tile.
void drawTile(CWindowTile* tile, const CColor& ramp) {
    CLinearBitmapDC& dc = *tile->dc;
    for (int32_t x = 0; x < tile->local.w; ++x)
        dc.fillRect({x, 0, 1, tile->local.h}, ramp, uint32_t((tile->window.x + x) & 0xFF), 1.0);
    dc.drawLine(-tile->window.x, -tile->window.y, 700 - tile->window.x, 400 - tile->window.y, 255, 255, 0);
}

class CTileJob : public CWorkerThread {
public:
    CTileJob(CWindowTileCache* cache, const CColor* ramp, std::atomic<int>* drawn)
        : cache_(cache), ramp_(ramp), drawn_(drawn) {}
    CError* run() override {
        while (CWindowTile* tile = cache_->takeTile()) {
            drawTile(tile, *ramp_);
            drawn_->fetch_add(1);
        }
        return nullptr;
    }

private:
    CWindowTileCache* cache_;
    const CColor* ramp_;
    std::atomic<int>* drawn_;
};

TEST(TileWorkers, EveryDirtyTileDrawnOnceAndShownInPlace) {
    CColor ramp;
    ramp.buildRamp(40, 120, 220, 0.5, 1.0, 0.0);
    CWindowTileCache cache;
    cache.rebuild(nullptr, 700, 400, 1.0);
    ASSERT_EQ(cache.columns * cache.rows, 9);

    cache.queueDirtyTiles();
    std::atomic<int> drawn{0};
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.addJob(new CTileJob(&cache, &ramp, &drawn)), nullptr);
        pool.startJobs();
        CTileJob self(&cache, &ramp, &drawn);
        ASSERT_EQ(self.run(), nullptr);
        ASSERT_EQ(pool.wait(true), nullptr);
    }
    EXPECT_EQ(drawn.load(), 9);
    int linked = 0;
    for (CWindowTile* t = cache.taken; t; t = t->nextTaken) ++linked;
    EXPECT_EQ(linked, 9);
    EXPECT_EQ(cache.takeTile(), nullptr);

    // The window drawn as one bitmap is the reference.
    CWindowTile whole;
    whole.dc = new CLinearBitmapDC();
    ASSERT_EQ(whole.dc->setSize(700, 400, false), nullptr);
    whole.local = {0, 0, 700, 400};
    drawTile(&whole, ramp);
    plat::MemorySurface threaded(700, 400, 1.0);
    for (CWindowTile* tile : cache.tiles) tile->dc->drawToView(&threaded, {0, 0, 700, 400});
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 700; ++x)
            ASSERT_EQ(threaded.pixel(x, y), whole.dc->pixelAt(x, y) & 0xFFFFFFu) << x << "," << y;
    // The line crosses the window; spot-check a pixel on it.
    EXPECT_EQ(threaded.pixel(350, 200), 0x00FFFFu);
}

} // namespace
} // namespace qel
