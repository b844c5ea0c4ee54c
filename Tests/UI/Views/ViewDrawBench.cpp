// bench_ui, view drawing rows: a frame-like view (nine pieces: four corners drawn once, four edges
// repeated along their length, a filled centre; tinted 2-byte layers) and an image-layer view (28
// knob-like images of a tinted 2-byte layer under a 4-byte layer), each prepared and drawn through
// the view's drawing members into every tile (240 x 144) of an 866 x 192 window at scale 1 and of a
// 1732 x 384 window at scale 2 (art stored at the window's scale, as the product's double-resolution
// art is drawn at scale 2). Beside it, in the same loop, pixman composes the same layers into the same
// tiles: pre-tinted premultiplied ABGR images with OVER, the edges with PIXMAN_REPEAT_NORMAL over
// their areas and the centre as a solid fill.
//
// Each iteration times (thread CPU): the frame's preparation (prepareFrame and the image preparation
// of the window shared data), the plain draw of every tile, the draw at opacity 0.5, the draw of a
// cross-fade at progress 0.4, and pixman's composition. Counters: "ratio" = plain draw / pixman (the
// target is at most 1.2), "prepare_us" and "draw_us" per frame, "prepare_ratio", "opacity_ratio" and
// "crossfade_ratio" = the preparation and those draws / the plain draw.
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Support/BenchClock.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewLayerList.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"

#include <benchmark/benchmark.h>

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace qel;

constexpr int32_t kTileWidth = 240, kTileHeight = 144;
constexpr int32_t kCorner = 12, kEdgeRepeat = 24, kKnob = 48;
constexpr int32_t kKnobsPerRow = 14, kKnobRows = 2;
constexpr uint32_t kBackground = 0xFF262626u;
constexpr double kMorphProgress = 0.4;

// Frame pieces, in the order of their items: corners top-left, top-right, bottom-left, bottom-right,
// edges top, bottom, left, right.
enum { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kTop, kBottom, kLeft, kRight, kPieces };

struct TArt {
    // One raw layer: its size, depth and pixels (2-byte {shade, alpha} or 4-byte {blue, green, red,
    // alpha}).
    struct TLayer {
        int32_t width, height, bytesPerPixel;
        std::vector<uint8_t> raw;
    };
    // The nine-piece frame's eight images and the knob's two layers, at scale s.
    explicit TArt(int32_t s) {
        const int32_t c = kCorner * s, r = kEdgeRepeat * s, k = kKnob * s;
        auto frameLayer = [&](int32_t w, int32_t h, int32_t piece) {
            TLayer l{w, h, 2, std::vector<uint8_t>(size_t(w) * size_t(h) * 2)};
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Distance into the frame from its outer edge (corners: the nearer of both).
                    const int32_t inX =
                        piece == kTopRight || piece == kBottomRight || piece == kRight ? w - 1 - x : x;
                    const int32_t inY =
                        piece == kBottomLeft || piece == kBottomRight || piece == kBottom ? h - 1 - y : y;
                    int32_t d = piece == kTop || piece == kBottom
                                    ? inY
                                    : (piece == kLeft || piece == kRight ? inX : std::min(inX, inY));
                    if (piece < kTop && inX < c / 2 && inY < c / 2) {
                        // Rounded outer corner: transparent outside a quarter circle.
                        const double dx = c / 2.0 - inX - 0.5, dy = c / 2.0 - inY - 0.5;
                        if (dx * dx + dy * dy > (c / 2.0) * (c / 2.0)) d = -1;
                    }
                    uint8_t* p = l.raw.data() + (size_t(y) * size_t(w) + size_t(x)) * 2;
                    p[0] = uint8_t(std::clamp(120 + d * 10 / s + (x + y) % 7, 0, 255));
                    p[1] = d < 0 ? 0 : (d < c - s ? 255 : 128);
                }
            return l;
        };
        pieces[kTopLeft] = frameLayer(c, c, kTopLeft);
        pieces[kTopRight] = frameLayer(c, c, kTopRight);
        pieces[kBottomLeft] = frameLayer(c, c, kBottomLeft);
        pieces[kBottomRight] = frameLayer(c, c, kBottomRight);
        pieces[kTop] = frameLayer(r, c, kTop);
        pieces[kBottom] = frameLayer(r, c, kBottom);
        pieces[kLeft] = frameLayer(c, r, kLeft);
        pieces[kRight] = frameLayer(c, r, kRight);
        knobShade = {k, k, 2, std::vector<uint8_t>(size_t(k) * size_t(k) * 2)};
        knobTop = {k, k, 4, std::vector<uint8_t>(size_t(k) * size_t(k) * 4)};
        for (int32_t y = 0; y < k; ++y)
            for (int32_t x = 0; x < k; ++x) {
                const double dx = x - k / 2.0 + 0.5, dy = y - k / 2.0 + 0.5;
                const double d = std::hypot(dx, dy);
                uint8_t* p = knobShade.raw.data() + (size_t(y) * size_t(k) + size_t(x)) * 2;
                p[0] = uint8_t(std::clamp(230.0 - d * 3.0 / s + dy, 0.0, 255.0));
                p[1] = uint8_t(std::lround(std::clamp(k / 2.0 - d, 0.0, 1.0) * 255));
                // The pointer: a bar from the centre upwards, with a soft rim.
                uint8_t* q = knobTop.raw.data() + (size_t(y) * size_t(k) + size_t(x)) * 4;
                const double bar = std::clamp(2.5 * s - std::fabs(dx), 0.0, 1.0) *
                                   (dy < 0 && d < k / 2.0 - 3 * s ? 1.0 : 0.0);
                q[0] = 240;
                q[1] = 240;
                q[2] = 250;
                q[3] = uint8_t(std::lround(bar * 255));
            }
    }
    TLayer pieces[kPieces];
    TLayer knobShade, knobTop;
};

CImageLayer* newLayer(const TArt::TLayer& l, double scale) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, l.width, l.height, 0, 0, 0, 0, 0, l.bytesPerPixel, 128, l.raw.data(),
                   l.bytesPerPixel * 8, scale, 0.0);
    layer->pixels.setCountZeroed(int32_t(l.raw.size()));
    std::copy(l.raw.begin(), l.raw.end(), layer->pixels.begin());
    return layer;
}

// A colour table filled by hand: one colour and one slot, in the states "" and "Hot", clean (no
// palette: the bench times drawing, not resolving).
CViewColorTable* benchTable(CColor* base, CColor* hot) {
    auto* table = new CViewColorTable();
    table->rootColors = table;
    table->stateNames.add(CString("Hot"));
    table->resolvedColors.add(base);
    table->resolvedColors.add(hot);
    table->slotColors.add(base);
    table->slotColors.add(hot);
    table->isDirty = false;
    return table;
}

// The frame: eight piece areas set and their layers prepared at every preparation, the centre filled.
class CBenchFrame : public CView {
public:
    bool prepareDraw() override {
        const double w = area->totalBox.width, h = area->totalBox.height;
        const double c = kCorner * s;
        const TRectD rects[kPieces] = {
            {0, 0, c, c},         {w - c, 0, c, c},         {0, h - c, c, c},     {w - c, h - c, c, c},
            {c, 0, w - 2 * c, c}, {c, h - c, w - 2 * c, c}, {0, c, c, h - 2 * c}, {w - c, c, c, h - 2 * c}};
        for (int32_t p = 0; p < kPieces; ++p) {
            setDrawArea(areas[p], rects[p]);
            addImageLayer(lists[p], p, false, false, nullptr, 1.0);
            getAlignedImageCoords(p, false, p == kTopRight || p == kBottomRight || p == kRight ? 1 : -1,
                                  p == kBottomLeft || p == kBottomRight || p == kBottom ? 1 : -1, areas[p],
                                  &x[p], &y[p]);
        }
        setDrawArea(centreArea, {c, c, w - 2 * c, h - 2 * c});
        return true;
    }
    void draw(CWindowTile& tile) override {
        fillDrawArea(tile, centreArea, drawColor(tile, 0), 60);
        for (int32_t p = 0; p < kPieces; ++p)
            drawLayers(tile, lists[p], x[p], y[p], areas[p], p == kTop || p == kBottom,
                       p == kLeft || p == kRight);
    }
    int32_t s = 1;
    int32_t areas[kPieces] = {};
    int32_t centreArea = 0;
    int32_t x[kPieces] = {}, y[kPieces] = {};
    CViewLayerList lists[kPieces];
};

// Two rows of knobs from one layer list.
class CBenchKnobs : public CView {
public:
    bool prepareDraw() override {
        addImageLayer(list, kPieces, false, false, nullptr, 1.0);
        return true;
    }
    void draw(CWindowTile& tile) override {
        for (int32_t row = 0; row < kKnobRows; ++row)
            for (int32_t k = 0; k < kKnobsPerRow; ++k)
                drawLayers(tile, list, knobX(k), knobY(row), 1, false, false);
    }
    int32_t knobX(int32_t k) const { return (10 + 61 * k) * s; }
    int32_t knobY(int32_t row) const { return (30 + 90 * row) * s; }
    int32_t s = 1;
    CViewLayerList list;
};

// A whole window of views at scale s with its tiles and pixman's sources.
struct TWindow {
    explicit TWindow(int32_t scale) : s(scale), width(866 * scale), height(192 * scale), art(scale) {
        base.buildRamp(90, 140, 200, 0.5, 1.0, 0.0);
        hot.buildRamp(220, 150, 60, 0.5, 1.0, 0.0);
        shared = new CWindowSharedData();
        for (int32_t p = 0; p < kPieces; ++p) images.setImage(p, makeImageOf({&art.pieces[p]}));
        images.setImage(kPieces, makeImageOf({&art.knobShade, &art.knobTop}));
        frame = setUp(new CBenchFrame());
        knobs = setUp(new CBenchKnobs());
        frame->s = s;
        knobs->s = s;
        for (int32_t& a : frame->areas) a = frame->addDrawArea();
        frame->centreArea = frame->addDrawArea();
        for (int32_t y = 0; y < height; y += kTileHeight)
            for (int32_t x = 0; x < width; x += kTileWidth) {
                auto tile = std::make_unique<CWindowTile>();
                const int32_t w = std::min(kTileWidth, width - x), h = std::min(kTileHeight, height - y);
                tile->window = {x, y, w, h};
                tile->local = {0, 0, w, h};
                auto bitmap = std::make_unique<CLinearBitmap>();
                (void)bitmap->setSize(uint32_t(w), uint32_t(h), false);
                for (int32_t r = 0; r < h; ++r) std::fill_n(bitmap->row(r), w, kBackground);
                tile->target = bitmap.get();
                bitmaps.push_back(std::move(bitmap));
                tiles.push_back(std::move(tile));
            }
        prepare();
        makePixmanSources();
    }
    ~TWindow() {
        for (pixman_image_t* image : pixmanSources) pixman_image_unref(image);
        frame->destroy();
        knobs->destroy();
        shared->destroy();
    }
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    CImage* makeImageOf(std::initializer_list<const TArt::TLayer*> layers) {
        auto* image = new CImage();
        for (const TArt::TLayer* l : layers) image->layers.add(newLayer(*l, double(s)));
        return image;
    }
    template <class V> V* setUp(V* v) {
        v->rootView = v;
        v->area = new CViewArea(v, nullptr, false);
        v->area->windowScale->totalScale = double(s);
        v->area->totalBox = {0, 0, double(width), double(height)};
        v->area->clipBox = v->area->totalBox;
        v->windowSharedData = shared;
        v->imageSet = &images;
        v->colorTable = benchTable(&base, &hot);
        v->initDrawAreas();
        v->updateDrawAreas(v->area->totalBox, v->area->clipBox);
        v->createStateData();
        return v;
    }
    // One frame's preparation: both views, then the window's image preparation.
    void prepare() {
        frame->prepareFrame(false);
        knobs->prepareFrame(false);
        shared->prepareScaledImages(0);
    }
    void setLook(double opacity, bool morph) {
        for (CView* v : {static_cast<CView*>(frame), static_cast<CView*>(knobs)}) {
            v->totalOpacity = opacity;
            v->stateData->visualMorphRunning = morph ? 1 : 0;
            v->stateData->progress = kMorphProgress;
            v->stateData->targetLook.colorState = CString("Hot");
        }
        prepare();
    }
    // Draws one view into every tile, the clip being the part of its box inside the tile.
    void draw(CView* v) {
        for (auto& tile : tiles) {
            tile->drawClip = tile->local;
            v->drawInTile(*tile);
        }
    }

    // --- pixman ---
    // A pre-tinted premultiplied a8b8g8r8 copy of a raw layer (a 2-byte layer through the ramp).
    pixman_image_t* pixmanImage(const TArt::TLayer& l) {
        auto& pixels = pixmanPixels.emplace_back(size_t(l.width) * size_t(l.height));
        for (size_t i = 0; i < pixels.size(); ++i) {
            uint32_t rgb = 0, a = 0;
            if (l.bytesPerPixel == 2) {
                rgb = base.entryPixel(l.raw[2 * i]);
                a = l.raw[2 * i + 1];
            } else {
                const uint8_t* p = &l.raw[4 * i];
                rgb = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
                a = p[3];
            }
            uint32_t pm = a << 24;
            for (int e = 0; e < 3; ++e) pm |= (((rgb >> (8 * e)) & 0xFF) * a + 127) / 255 << (8 * e);
            pixels[i] = pm;
        }
        pixman_image_t* image =
            pixman_image_create_bits(PIXMAN_a8b8g8r8, l.width, l.height, pixels.data(), l.width * 4);
        pixmanSources.push_back(image);
        return image;
    }
    void makePixmanSources() {
        for (int32_t p = 0; p < kPieces; ++p) {
            pieceImages[p] = pixmanImage(art.pieces[p]);
            if (p >= kTop) pixman_image_set_repeat(pieceImages[p], PIXMAN_REPEAT_NORMAL);
        }
        knobShadeImage = pixmanImage(art.knobShade);
        knobTopImage = pixmanImage(art.knobTop);
        const uint32_t c = base.entryPixel(60);
        centreColour = {uint16_t((c & 0xFF) * 257), uint16_t(((c >> 8) & 0xFF) * 257),
                        uint16_t(((c >> 16) & 0xFF) * 257), 0xFFFF};
    }
    // Composes one rectangle (window pixels) of a source whose origin is at (ox, oy), within the tile.
    static void compose(pixman_image_t* dst, const CWindowTile& tile, pixman_image_t* src, int32_t ox,
                        int32_t oy, int32_t x, int32_t y, int32_t w, int32_t h) {
        const int32_t x0 = std::max(x, tile.window.x), y0 = std::max(y, tile.window.y);
        const int32_t x1 = std::min(x + w, tile.window.x + tile.window.w);
        const int32_t y1 = std::min(y + h, tile.window.y + tile.window.h);
        if (x1 <= x0 || y1 <= y0) return;
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x0 - ox, y0 - oy, 0, 0,
                                 x0 - tile.window.x, y0 - tile.window.y, x1 - x0, y1 - y0);
    }
    void pixmanFrame() {
        const int32_t c = kCorner * s, w = width, h = height;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const CWindowTile& tile = *tiles[i];
            pixman_image_t* dst = pixmanTile(i);
            const int32_t cx = std::max(c, tile.window.x), cy = std::max(c, tile.window.y);
            const int32_t cr = std::min(w - c, tile.window.x + tile.window.w);
            const int32_t cb = std::min(h - c, tile.window.y + tile.window.h);
            if (cr > cx && cb > cy) {
                const pixman_rectangle16_t rect{int16_t(cx - tile.window.x), int16_t(cy - tile.window.y),
                                                uint16_t(cr - cx), uint16_t(cb - cy)};
                pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst, &centreColour, 1, &rect);
            }
            compose(dst, tile, pieceImages[kTopLeft], 0, 0, 0, 0, c, c);
            compose(dst, tile, pieceImages[kTopRight], w - c, 0, w - c, 0, c, c);
            compose(dst, tile, pieceImages[kBottomLeft], 0, h - c, 0, h - c, c, c);
            compose(dst, tile, pieceImages[kBottomRight], w - c, h - c, w - c, h - c, c, c);
            compose(dst, tile, pieceImages[kTop], c, 0, c, 0, w - 2 * c, c);
            compose(dst, tile, pieceImages[kBottom], c, h - c, c, h - c, w - 2 * c, c);
            compose(dst, tile, pieceImages[kLeft], 0, c, 0, c, c, h - 2 * c);
            compose(dst, tile, pieceImages[kRight], w - c, c, w - c, c, c, h - 2 * c);
        }
    }
    void pixmanKnobs() {
        const int32_t k = kKnob * s;
        for (size_t i = 0; i < tiles.size(); ++i) {
            pixman_image_t* dst = pixmanTile(i);
            for (int32_t row = 0; row < kKnobRows; ++row)
                for (int32_t n = 0; n < kKnobsPerRow; ++n) {
                    const int32_t x = knobs->knobX(n), y = knobs->knobY(row);
                    compose(dst, *tiles[i], knobShadeImage, x, y, x, y, k, k);
                    compose(dst, *tiles[i], knobTopImage, x, y, x, y, k, k);
                }
        }
    }
    pixman_image_t* pixmanTile(size_t i) {
        if (pixmanTiles.empty())
            for (auto& b : bitmaps)
                pixmanTiles.push_back(pixman_image_create_bits(PIXMAN_x8b8g8r8, int(b->width), int(b->height),
                                                               reinterpret_cast<uint32_t*>(b->pixels),
                                                               b->stride));
        return pixmanTiles[i];
    }
    void releasePixmanTiles() {
        for (pixman_image_t* image : pixmanTiles) pixman_image_unref(image);
        pixmanTiles.clear();
    }

    int32_t s, width, height;
    TArt art;
    CColor base, hot;
    CWindowSharedData* shared = nullptr;
    CImageSet images;
    CBenchFrame* frame = nullptr;
    CBenchKnobs* knobs = nullptr;
    std::vector<std::unique_ptr<CWindowTile>> tiles;
    std::vector<std::unique_ptr<CLinearBitmap>> bitmaps;
    std::vector<std::vector<uint32_t>> pixmanPixels;
    std::vector<pixman_image_t*> pixmanSources;
    std::vector<pixman_image_t*> pixmanTiles;
    pixman_image_t* pieceImages[kPieces] = {};
    pixman_image_t* knobShadeImage = nullptr;
    pixman_image_t* knobTopImage = nullptr;
    pixman_color_t centreColour{};
};

// Args: scale (1 or 2), view (0 the frame, 1 the knobs).
void BM_ViewDraw(benchmark::State& state) {
    const int32_t scale = int32_t(state.range(0));
    const bool knobsRow = state.range(1) == 1;
    TWindow window(scale);
    CView* v = knobsRow ? static_cast<CView*>(window.knobs) : static_cast<CView*>(window.frame);
    double prepare = 0, plain = 0, translucent = 0, crossFade = 0, pixman = 0;
    for (auto _ : state) {
        double t = test::threadCpuSeconds();
        window.prepare();
        prepare += test::threadCpuSeconds() - t;

        t = test::threadCpuSeconds();
        window.draw(v);
        plain += test::threadCpuSeconds() - t;

        window.setLook(0.5, false);
        t = test::threadCpuSeconds();
        window.draw(v);
        translucent += test::threadCpuSeconds() - t;

        window.setLook(1.0, true);
        t = test::threadCpuSeconds();
        window.draw(v);
        crossFade += test::threadCpuSeconds() - t;
        window.setLook(1.0, false);

        t = test::threadCpuSeconds();
        if (knobsRow)
            window.pixmanKnobs();
        else
            window.pixmanFrame();
        pixman += test::threadCpuSeconds() - t;
        benchmark::ClobberMemory();
    }
    window.releasePixmanTiles();
    const double n = double(state.iterations());
    state.counters["prepare_us"] = 1e6 * prepare / n;
    state.counters["prepare_ratio"] = plain > 0 ? prepare / plain : 0;
    state.counters["draw_us"] = 1e6 * plain / n;
    state.counters["pixman_us"] = 1e6 * pixman / n;
    state.counters["ratio"] = pixman > 0 ? plain / pixman : 0;
    state.counters["opacity_ratio"] = plain > 0 ? translucent / plain : 0;
    state.counters["crossfade_ratio"] = plain > 0 ? crossFade / plain : 0;
    state.counters["tiles"] = double(window.tiles.size());
}

BENCHMARK(BM_ViewDraw)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"scale", "knobs"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
