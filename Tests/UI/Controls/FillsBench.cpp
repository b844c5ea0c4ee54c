// bench_ui, fill rows: the panel gradient (multiplier mode, the product's 1.0 / 1.2 / 1.0 at draw
// opacity 0.66) and the window light (the product's spotlight: radius 320 units, light colour fff8d8 at
// opacity 0.33) drawn into every tile (240 x 144) of an 866 x 192 window at scale 1 and of a 1732 x 384
// window at scale 2. References, timed in the same loop over the same tiles: for the gradient, a
// per-pixel loop of the same maths (the factor worked out again at every pixel; the aim is 0.5x, the
// factor being computed once per row); for the spotlight, pixman compositing a radial gradient of the
// same falloff (32 stops of the light colour with the curve's weight as alpha, padded beyond its end)
// with OVER (the aim is within 1.5x).
//
// Counters: "draw_us" and "ref_us" per frame, "ratio" = draw / reference.
#include "Other/CColor.h"
#include "Support/BenchClock.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CSpotlightBase.h"

#include <benchmark/benchmark.h>

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace qel;

constexpr int32_t kTileWidth = 240, kTileHeight = 144;
constexpr int32_t kBaseWidth = 866, kBaseHeight = 192;
constexpr uint32_t kBackground = 0xFF5A5A58u;
constexpr int32_t kStops = 32;
// The table's end: k = 100 lies at distance radius x sqrt(100 x 0.07) / 1.5.
const double kTableEndPerRadius = std::sqrt(100.0 * 0.07) / 1.5;

struct TTile {
    TTile(int32_t x, int32_t y, int32_t w, int32_t h) {
        tile.window = {x, y, w, h};
        tile.local = {0, 0, w, h};
        tile.drawClip = tile.local;
        (void)bitmap.setSize(uint32_t(w), uint32_t(h), false);
        tile.target = &bitmap;
        image = pixman_image_create_bits(PIXMAN_x8b8g8r8, w, h, reinterpret_cast<uint32_t*>(bitmap.pixels),
                                         bitmap.stride);
    }
    ~TTile() { pixman_image_unref(image); }
    TTile(const TTile&) = delete;
    TTile& operator=(const TTile&) = delete;
    void clear() {
        for (uint32_t r = 0; r < bitmap.height; ++r)
            std::fill_n(bitmap.row(int32_t(r)), bitmap.width, kBackground);
    }
    CWindowTile tile;
    CLinearBitmap bitmap;
    pixman_image_t* image = nullptr;
};

struct TWindow {
    explicit TWindow(int32_t scale) : width(kBaseWidth * scale), height(kBaseHeight * scale) {
        for (int32_t y = 0; y < height; y += kTileHeight)
            for (int32_t x = 0; x < width; x += kTileWidth)
                tiles.push_back(std::make_unique<TTile>(x, y, std::min(kTileWidth, width - x),
                                                        std::min(kTileHeight, height - y)));
        gradient = new CGradientBase();
        gradient->lastTotalBox = {0, 0, double(width), double(height)};
        gradient->totalDrawOpacity = 0.66;
        gradient->multTop = 1.0;
        gradient->multCenter = 1.2;
        gradient->multBottom = 1.0;

        light.buildRamp(0xff, 0xf8, 0xd8, 0.5, 0.33, 0.0);
        spot = new CSpotlightBase();
        spot->lastTotalBox = {0, 0, double(width), double(height)};
        spot->color = &light;
        spot->brightness = 1.0;
        spot->lastIntensity = -1.0;
        spot->radius = 320.0 * scale;
        spot->centerX = 0.3 * width;
        spot->centerY = 0.2 * height;
        spot->prepareDraw();

        // The reference light: the same curve as 32 stops out to the table's end, padded beyond.
        const uint8_t* c = light.table + 4 * 255;
        const double end = spot->radius * kTableEndPerRadius;
        std::vector<pixman_gradient_stop_t> stops(kStops);
        for (int32_t j = 0; j < kStops; ++j) {
            const double p = double(j) / (kStops - 1);
            const double k = std::pow(1.5 * p * end / spot->radius, 2) / 0.07;
            const double a = std::clamp(spot->weightAt(k) / 32768.0, 0.0, 1.0);
            stops[size_t(j)] = {pixman_double_to_fixed(p),
                                {uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257),
                                 uint16_t(std::lround(a * 65535.0))}};
        }
        const pixman_point_fixed_t centre{pixman_double_to_fixed(spot->centerX),
                                          pixman_double_to_fixed(spot->centerY)};
        radial = pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_double_to_fixed(end),
                                                     stops.data(), kStops);
        pixman_image_set_repeat(radial, PIXMAN_REPEAT_PAD);
    }
    ~TWindow() {
        pixman_image_unref(radial);
        gradient->destroy();
        spot->destroy();
    }
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    void clear() {
        for (auto& t : tiles) t->clear();
    }
    void draw(CView* v) {
        for (auto& t : tiles) v->draw(t->tile);
    }
    // The gradient's maths with the factor computed at every pixel.
    void perPixelGradient() {
        const CGradientBase& g = *gradient;
        for (auto& t : tiles)
            for (int32_t r = 0; r < t->tile.local.h; ++r) {
                uint32_t* row = t->bitmap.row(r);
                for (int32_t c = 0; c < t->tile.local.w; ++c) {
                    const double tt = double(t->tile.window.y + r) / g.lastTotalBox.h;
                    const int64_t f = CGradientBase::fixedFactor(g.multiplierAt(tt), g.totalDrawOpacity);
                    const uint32_t p = row[c];
                    uint32_t out = p & 0xFF000000u;
                    for (int32_t shift = 0; shift < 24; shift += 8)
                        out |= uint32_t(std::min<int64_t>((int64_t((p >> shift) & 0xFFu) * f) >> 16, 255))
                               << shift;
                    row[c] = out;
                }
            }
    }
    void pixmanLight() {
        for (auto& t : tiles)
            pixman_image_composite32(PIXMAN_OP_OVER, radial, nullptr, t->image, t->tile.window.x,
                                     t->tile.window.y, 0, 0, 0, 0, t->tile.local.w, t->tile.local.h);
    }

    int32_t width, height;
    std::vector<std::unique_ptr<TTile>> tiles;
    CGradientBase* gradient = nullptr;
    CSpotlightBase* spot = nullptr;
    CColor light;
    pixman_image_t* radial = nullptr;
};

// Args: scale (1 or 2), fill (0 the gradient, 1 the spotlight).
void BM_Fills(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    const bool spotRow = state.range(1) == 1;
    TWindow window(scale);
    double drawn = 0, reference = 0;
    for (auto _ : state) {
        window.clear();
        double t = test::threadCpuSeconds();
        window.draw(spotRow ? static_cast<CView*>(window.spot) : static_cast<CView*>(window.gradient));
        drawn += test::threadCpuSeconds() - t;
        window.clear();
        t = test::threadCpuSeconds();
        if (spotRow)
            window.pixmanLight();
        else
            window.perPixelGradient();
        reference += test::threadCpuSeconds() - t;
        benchmark::ClobberMemory();
    }
    const double n = double(state.iterations());
    state.counters["draw_us"] = 1e6 * drawn / n;
    state.counters["ref_us"] = 1e6 * reference / n;
    state.counters["ratio"] = reference > 0 ? drawn / reference : 0;
}

BENCHMARK(BM_Fills)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"scale", "spot"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
