// The product's panel overlays, a gradient in multiplier mode and a window-centred spotlight over a
// patterned 866 x 192 window in tiles of 240 x 144, drawn by four workers taking tiles from a shared
// counter, give the same pixels as one thread drawing tile after tile (the preparation runs once on the
// main thread first, as the renderer's frame preparation does).
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewDrawSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qel::test {
namespace {

constexpr int32_t kWindowWidth = 866, kWindowHeight = 192;
constexpr int32_t kTileWidth = 240, kTileHeight = 144;
constexpr int32_t kWorkers = 4;

class FillThreads : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
    }
    // Every tile of the window, with a pattern that differs from pixel to pixel.
    static std::vector<std::unique_ptr<TTestTile>> makeTiles() {
        std::vector<std::unique_ptr<TTestTile>> tiles;
        for (int32_t y = 0; y < kWindowHeight; y += kTileHeight)
            for (int32_t x = 0; x < kWindowWidth; x += kTileWidth) {
                auto t = std::make_unique<TTestTile>(x, y, std::min(kTileWidth, kWindowWidth - x),
                                                     std::min(kTileHeight, kWindowHeight - y), 0);
                for (uint32_t r = 0; r < t->bitmap.height; ++r)
                    for (uint32_t c = 0; c < t->bitmap.width; ++c)
                        t->bitmap.row(int32_t(r))[c] = 0xFF000000u | ((uint32_t(x) + c) * 37u % 251u) |
                                                       ((uint32_t(y) + r) * 13u % 241u) << 8 | 90u << 16;
                tiles.push_back(std::move(t));
            }
        return tiles;
    }
    void drawTile(TTestTile& t) const {
        for (CView* v : order) drawViewInTile(v, t.tile);
    }
    std::vector<CView*> order;
};

TEST_F(FillThreads, FourWorkersDrawWhatOneThreadDraws) {
    ASSERT_EQ(loadViews("width=\"866\" height=\"192\"",
                        "<ui:gradient-base name=\"g\" placement=\"overlay\" width=\"100%\" height=\"100%\" "
                        "mult-top=\"1\" mult-center=\"1.2\" "
                        "mult-bottom=\"1\" draw-opacity=\"0.66\"/>"
                        "<ui:spotlight-base name=\"s\" placement=\"overlay\" width=\"100%\" height=\"100%\" "
                        "brightness=\"1\" color=\"Light\" "
                        "use-window-size-center=\"true\" center-x=\"30%\" center-y=\"20%\" offset-x=\"-75%\" "
                        "offset-y=\"-75%\" radius=\"320\"/>",
                        toneDecl("Panel", "808080") + toneDecl("Light", "fff8d8")),
              "");
    auto* g = at<CGradientBase>("root.g");
    auto* s = at<CSpotlightBase>("root.s");
    ASSERT_TRUE(g && s);
    order = {g, s};
    for (CView* v : order) v->prepareFrame(false);

    auto serial = makeTiles();
    const uint32_t before = serial[0]->at(100, 50);
    for (auto& t : serial) drawTile(*t);
    EXPECT_NE(serial[0]->at(100, 50), before);

    auto parallel = makeTiles();
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int32_t w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (size_t i = next.fetch_add(1); i < parallel.size(); i = next.fetch_add(1))
                drawTile(*parallel[i]);
        });
    for (std::thread& worker : workers) worker.join();
    for (size_t i = 0; i < serial.size(); ++i)
        for (uint32_t y = 0; y < serial[i]->bitmap.height; ++y)
            for (uint32_t x = 0; x < serial[i]->bitmap.width; ++x)
                ASSERT_EQ(serial[i]->bitmap.pixelAt(int32_t(x), int32_t(y)),
                          parallel[i]->bitmap.pixelAt(int32_t(x), int32_t(y)))
                    << "tile " << i << " pixel " << x << ", " << y;
}

} // namespace
} // namespace qel::test
