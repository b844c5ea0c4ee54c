// Views drawn by several tile workers at once: a window of 866 x 192 pixels in tiles of 240 x 144, with
// views of repeated 2-byte and 4-byte layers and a translucent, cross-fading view (and a child sharing
// its colour table) that spans every tile, drawn by four workers taking tiles from a shared counter,
// gives the same pixels as one thread drawing tile after tile. The preparation runs once on the main
// thread before the workers start, as the renderer's frame preparation does.
#include "UI/CViewBaseState.h"
#include "ViewDrawSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

constexpr int32_t kWindowWidth = 866, kWindowHeight = 192;
constexpr int32_t kTileWidth = 240, kTileHeight = 144;
constexpr int32_t kWorkers = 4;
constexpr int32_t kRounds = 6;
constexpr uint32_t kBackground = 0xFF303030u;

class ViewDrawThreads : public ViewDrawTest {
protected:
    // Every tile of the window, new and filled with the background.
    static std::vector<std::unique_ptr<TTestTile>> makeTiles() {
        std::vector<std::unique_ptr<TTestTile>> tiles;
        for (int32_t y = 0; y < kWindowHeight; y += kTileHeight)
            for (int32_t x = 0; x < kWindowWidth; x += kTileWidth)
                tiles.push_back(std::make_unique<TTestTile>(x, y, std::min(kTileWidth, kWindowWidth - x),
                                                            std::min(kTileHeight, kWindowHeight - y),
                                                            kBackground));
        return tiles;
    }
    // Draws the views in order into one tile.
    void drawTile(TTestTile& t) const {
        for (CView* v : order) drawViewInTile(v, t.tile);
    }

    std::vector<CView*> order;
};

TEST_F(ViewDrawThreads, FourWorkersDrawWhatOneThreadDraws) {
    ASSERT_EQ(loadViews("width=\"866\" height=\"192\"",
                        "<test:draw-view name=\"strip\" placement=\"top\" width=\"100%\" height=\"60\" "
                        "color-slots=\"Edge\"/>"
                        "<test:draw-view name=\"knobs\" placement=\"top\" width=\"100%\" height=\"132\"/>"
                        "<test:draw-view name=\"fade\" placement=\"overlay\" has-view-states=\"true\" "
                        "opacity=\"0.6\">"
                        "<test:draw-view name=\"inner\" placement=\"top\" width=\"50%\" height=\"50%\" "
                        "shared-color=\"root.fade\"/></test:draw-view>",
                        toneDecl("Panel", "707070") + toneDecl("PanelEdge", "4080c0") +
                            toneDecl("Panel_Hot", "e0a020") + toneDecl("Panel_Cool", "20a0e0")),
              "");
    auto shade = [](int32_t x, int32_t y) { return uint32_t(40 + (x * 7 + y * 3) % 200); };
    auto rgb = [](int32_t x, int32_t y) { return uint32_t(x * 5) | uint32_t(y * 5) << 8 | 90u << 16; };
    images.setImage(0, makeImage({makeLayer(0, 48, 20, 2, opaquePixels(48, 20, 2, shade))}));
    images.setImage(1, makeImage({makeLayer(0, 40, 40, 4, opaquePixels(40, 40, 4, rgb))}));

    CTestDrawView* strip = drawView("root.strip");
    CTestDrawView* knobs = drawView("root.knobs");
    CTestDrawView* fade = drawView("root.fade");
    CTestDrawView* inner = drawView("root.fade.inner");
    ASSERT_TRUE(strip && knobs && fade && inner);
    // The overlay spans the window from (100, 30) to its right edge.
    ASSERT_EQ(errorText(fade->handleViewAreaUpdate({100, 30, 766, 162}, {100, 30, 766, 162})), "");
    ASSERT_EQ(errorText(inner->handleViewAreaUpdate({100, 30, 383, 81}, {100, 30, 383, 81})), "");
    for (CTestDrawView* v : {strip, knobs, fade, inner}) v->imageSet = &images;

    strip->onPrepare = [](CTestDrawView& self) {
        self.addImageLayer(self.list, 0, false, false, nullptr, 1.0);
        return true;
    };
    strip->onDraw = [](CTestDrawView& self, CWindowTile& tile) {
        self.drawLayers(tile, self.list, 3, 5, 1, true, true);
    };
    knobs->onPrepare = [](CTestDrawView& self) {
        self.addImageLayer(self.list, 1, false, false, nullptr, 0.8);
        return true;
    };
    knobs->onDraw = [](CTestDrawView& self, CWindowTile& tile) {
        for (int32_t k = 0; k < 12; ++k)
            self.drawLayers(tile, self.list, 10 + 70 * k, 70 + (k % 3) * 20, 1, false, false);
    };
    // The fading view: its colour of the pass's state, and a line in its slot colour.
    auto fadeDraw = [](CTestDrawView& self, CWindowTile& tile) {
        self.fillDrawArea(tile, 1, self.drawColor(tile, 0), 200);
        self.drawLine(tile, 100, 100, 865, 100, self.drawSlotColor(tile, 0), 255, 0.7);
    };
    fade->onDraw = fadeDraw;
    inner->onDraw = fadeDraw;
    CViewStateData* data = fade->stateData;
    ASSERT_NE(data, nullptr);
    data->visualMorphRunning = 1;
    data->progress = 0.4;
    data->currentLook.colorState = S("Hot");
    data->targetLook.colorState = S("Cool");

    order = {strip, knobs, fade, inner};
    for (CView* v : order) v->prepareFrame(false);
    prepareImages();

    auto serial = makeTiles();
    for (auto& t : serial) drawTile(*t);
    // The fade is drawn: its pixels differ from the background inside its box.
    EXPECT_NE(serial[1]->at(300, 120), kBackground);

    for (int32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto parallel = makeTiles();
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int32_t w = 0; w < kWorkers; ++w)
            workers.emplace_back([&] {
                for (size_t i = next.fetch_add(1); i < parallel.size(); i = next.fetch_add(1))
                    drawTile(*parallel[i]);
            });
        for (std::thread& worker : workers) worker.join();
        for (size_t i = 0; i < serial.size(); ++i) {
            const CLinearBitmap& a = serial[i]->bitmap;
            const CLinearBitmap& b = parallel[i]->bitmap;
            for (uint32_t y = 0; y < a.height; ++y)
                for (uint32_t x = 0; x < a.width; ++x)
                    ASSERT_EQ(a.pixelAt(int32_t(x), int32_t(y)), b.pixelAt(int32_t(x), int32_t(y)))
                        << "tile " << i << " pixel " << x << ", " << y;
        }
    }
    EXPECT_FALSE(fade->colorTable->isDirty);
    EXPECT_EQ(fade->colorTable->stateCount(), 3);
}

} // namespace
} // namespace qel::test
