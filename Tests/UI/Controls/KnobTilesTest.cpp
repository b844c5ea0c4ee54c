// A product knob (its art at half value, the hover glow part-way in) prepared once on the main thread,
// then drawn across four tiles by four workers at once: the tiles hold exactly the pixels of one bitmap
// drawn by one thread.
#include "ParamControllerSupport.h"
#include "UI/CLinearBitmap.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CKnob.h"

#include <atomic>
#include <memory>
#include <thread>

namespace qel::test {
namespace {

// The window's left 100 x 200 pixels in tiles of 50: the knob's box (88 x 88 at (0, 106)) meets four.
constexpr int32_t kWidth = 100, kHeight = 200, kTile = 50, kWorkers = 4;
constexpr uint32_t kBackground = 0xFF303030u;

// A tile with its own bitmap: `window` is its place in window pixels, `local` the same size from
// 0, 0. `target` points at the member `bitmap`, so an object must stay where it was built; the
// test therefore keeps its tiles behind unique_ptr.
struct TTile {
    TTile(int32_t x, int32_t y, int32_t w, int32_t h) {
        tile.window = {x, y, w, h};
        tile.local = {0, 0, w, h};
        tile.nominalWidth = w;
        tile.nominalHeight = h;
        (void)bitmap.setSize(uint32_t(w), uint32_t(h), false);
        // Every pixel starts as background, so pixels no drawing touches compare equal between a
        // tile and the whole bitmap.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) bitmap.row(r)[c] = kBackground;
        tile.target = &bitmap;
        tile.drawClip = tile.local;
    }
    CWindowTile tile;
    CLinearBitmap bitmap;
};

class KnobTiles : public GestureWorld {};

TEST_F(KnobTiles, FourWorkersDrawWhatOneBitmapHolds) {
    CParamBridge* steps = rangedBridge("Steps", "test.steps", 0, 10);
    ASSERT_EQ(
        loadEditor("<ui:knob name=\"knob-base\" width=\"88\" height=\"88\" placement=\"left\" "
                   "center-x=\"0.5\" center-y=\"0.4\" inner-radius=\"0.20\" outer-radius=\"0.38\" "
                   "zone-start=\"0.89\" zone-end=\"0.60\" color=\"Knob\" image-set=\"shared::is.knob2\">"
                   "<ui:ui-param name=\"ui-param\" bridge=\"Steps-bridge\" group-selector=\"0\"/>"
                   "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\"/>"
                   "</ui:knob>"),
        "");
    auto* knob = find<CKnob>("main.knob-base");
    ASSERT_NE(knob, nullptr);
    setReal(steps, 0, 5);
    knob->hoverLevel = 0.4;
    ASSERT_TRUE(knob->prepareFrame(false));
    ASSERT_GE(knob->layerList.size(), 5);
    const TRectI& box = knob->drawArea(0)->clippedRect;
    // With the box at (0, 106) and 88 x 88, x runs 0 to 88 across the edge at 50, and y runs 106
    // to 194 across the edge at 150.
    ASSERT_TRUE(box.x < kTile && box.x + box.w > kTile && box.y < 3 * kTile && box.y + box.h > 3 * kTile)
        << "the knob's box meets four tiles";
    shared->prepareScaledImages(0);

    // Replaces the full-tile clip with the part of the knob's box inside this tile. A tile the box
    // misses returns early and stays background.
    auto drawInto = [&](TTile& t) {
        TRectI clip;
        if (!clipRectToTile(knob->drawArea(0)->clippedRect, t.tile.window, t.tile.local, clip)) return;
        t.tile.drawClip = clip;
        knob->drawInTile(t.tile);
    };
    TTile whole(0, 0, kWidth, kHeight);
    drawInto(whole);
    // Without a drawn pixel, the comparison below would also pass on blank bitmaps.
    int32_t drawn = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) drawn += whole.bitmap.pixelAt(x, y) != kBackground;
    EXPECT_GT(drawn, 0) << "the knob covers pixels";

    std::vector<std::unique_ptr<TTile>> tiles;
    for (int32_t y = 0; y < kHeight; y += kTile)
        for (int32_t x = 0; x < kWidth; x += kTile)
            tiles.push_back(std::make_unique<TTile>(x, y, kTile, kTile));
    // fetch_add hands out each index once, so no two workers draw into the same tile. With 8 tiles
    // and 4 workers the counter ends at 12, as each worker takes one index past the end before it
    // stops.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int32_t w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (size_t i = next.fetch_add(1); i < tiles.size(); i = next.fetch_add(1)) drawInto(*tiles[i]);
        });
    // The bitmaps are read only after every worker has finished; destroying a thread that is still
    // joinable would end the program.
    for (std::thread& worker : workers) worker.join();
    // Tile pixels are offset by the tile's window position: pixel (3, 4) of the tile at (50, 100)
    // is compared with (53, 104) of the whole.
    for (const auto& t : tiles)
        for (int32_t y = 0; y < kTile; ++y)
            for (int32_t x = 0; x < kTile; ++x)
                ASSERT_EQ(t->bitmap.pixelAt(x, y),
                          whole.bitmap.pixelAt(t->tile.window.x + x, t->tile.window.y + y))
                    << "window pixel " << t->tile.window.x + x << ", " << t->tile.window.y + y;
}

} // namespace
} // namespace qel::test
