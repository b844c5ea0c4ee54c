// bench_ui, the output meter's and the texture picture's rows, each beside pixman in the same loop.
//
// BM_MeterSimpleFrame/1 and /2: the product's output meter (its template's settings, the art
// "levelmetersimple.is", opaque colours) at total scale 1 and 2 in the editor's window (866 x 192 and
// 1,732 x 384 pixels, tiles of 256 x 128), placed across a tile corner. In every frame both channels'
// levels and peaks move (a slow sweep from -60 to +3 dB); the meter is prepared (its layer records
// rebuilt, the scaled copies looked up, as the renderer's frame preparation does) and drawn into each
// tile its clip box meets. Beside it pixman composites the same layers with OVER: each (layer, colour)
// pre-tinted at full opacity once before the loop, a record's opacity given as a solid mask, at the
// same places, clipped to the same tiles and box.
//
// BM_TexturePicture/1 and /2: a picture of the product's texture ("texture.is", one 64 x 64 stored
// tile) repeated over the whole editor window, drawn into every tile; beside it pixman composites the
// same pre-tinted layer with OVER and PIXMAN_REPEAT_NORMAL over the same tiles.
//
// Counters (thread processor time per frame): "draw_us", "pixman_us", "ratio" = draw / pixman (aim: at
// most 1.2), "prepare_us" apart and "prepare_ratio" = prepare / pixman; "differing_px" counts the
// pixels where the two results differ by more than 2 in a channel at the end (0: the same work).
#include "Core/CMemoryReader.h"
#include "DocCompiler.h"
#include "PixmanBenchSupport.h"
#include "Support/BenchClock.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/Controls/CPicture.h"
#include "UI/ControlsCreators.h"

#include <benchmark/benchmark.h>

#include <pixman.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qel;
using benchsupport::TPixLayer;
using benchsupport::TTile;

constexpr int32_t kFrames = 240;
constexpr int32_t kWindowWidth = 866, kWindowHeight = 192;
constexpr int32_t kTileWidth = 256, kTileHeight = 128;
constexpr char kMeterArtFile[] = QEL_GFX_DIR "/Imagesets/levelmetersimple.is";
constexpr char kTextureArtFile[] = QEL_GFX_DIR "/Imagesets/texture.is";

void registerTables() {
    static const bool registered = [] {
        benchsupport::registerTablesOnce({coreCreatorTable, windowSharedDataCreatorTable, viewCreatorTable,
                                          valueListCreatorTable, paletteCreatorTable, controlsCreatorTable});
        return true;
    }();
    (void)registered;
}

// An opaque palette colour of one gradient step.
std::string colourDecl(const char* name, const char* tone) {
    return std::string("<ui:dynamic-color name=\"") + name +
           "\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" tone=\"" + tone + "\"/>";
}

// The editor's window holding body at the scale, loaded and laid out; null (with the failure) when the
// document does not load.
class CBenchWindow {
public:
    CBenchWindow(const std::string& colours, const std::string& body, int32_t scale) {
        registerTables();
        const std::string xml =
            "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:value-list-manual name=\"colors\"/><ui:dynamic-palette name=\"palette\" "
            "color-list=\"ui.colors\">" +
            colours +
            "</ui:dynamic-palette></core:object><ui:view name=\"root\" is-root-view=\"true\" width=\"" +
            std::to_string(kWindowWidth) + "\" height=\"" + std::to_string(kWindowHeight) + "\">" + body +
            "</ui:view></doc>";
        if (!qeldoc::compileDocument(xml, "bench.xml", bytes).ok) {
            failure = "the document does not compile";
            return;
        }
        top = new CObject();
        top->initRoot(new CNotifyServer());
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        if (CError* e = top->loadXMLStream(&in, CString("bench"), false)) {
            CError::printAndDelete(e);
            failure = "the document does not load";
            return;
        }
        root = dynamic_cast<CView*>(top->findObject(CString("root")));
        shared = dynamic_cast<CWindowSharedData*>(top->findObject(CString("ui.window-shared-data")));
        auto* palette = dynamic_cast<CDynamicPalette*>(top->findObject(CString("ui.palette")));
        if (!root || !shared || !palette) {
            failure = "the window is incomplete";
            return;
        }
        // The ramps from the colours' own inputs (no stored palette data applies them here).
        for (auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            CError::printAndDelete(node.value->recompute());
        }
        root->area->windowScale->totalScale = scale;
        root->area->windowScale->totalScaleInv = 1.0 / scale;
        root->area->setScaleVariables(double(scale), 1.0);
        layout();
        tiles = benchsupport::makeTiles(kWindowWidth * scale, kWindowHeight * scale, kTileWidth, kTileHeight);
    }
    ~CBenchWindow() {
        tiles.clear();
        if (top) top->destroy();
    }
    CBenchWindow(const CBenchWindow&) = delete;
    CBenchWindow& operator=(const CBenchWindow&) = delete;

    void layout() { CError::printAndDelete(root->updateLayout()); }
    template <class T> T* find(const char* path) { return dynamic_cast<T*>(top->findObject(CString(path))); }
    // Draws the view into every tile its clip box meets.
    void drawView(CView* view) {
        for (auto& t : tiles) {
            TRectI clip;
            if (!clipRectToTile(view->drawArea(0)->clippedRect, t->tile.window, t->tile.local, clip))
                continue;
            t->tile.drawClip = clip;
            view->drawInTile(t->tile);
        }
    }

    std::string failure;
    std::vector<uint8_t> bytes;
    CObject* top = nullptr;
    CView* root = nullptr;
    CWindowSharedData* shared = nullptr;
    std::vector<std::unique_ptr<TTile>> tiles;
};

// Composites a pre-tinted layer drawn at (x, y) (window pixels) into a tile, cut to the clip (tile
// pixels), with the opacity as a solid mask when it is below 1.
void compositeInTile(TTile& t, const TPixLayer& p, int32_t x, int32_t y, const TRectI& clip, int32_t alpha) {
    const int32_t x0 = x + p.x - t.tile.window.x, y0 = y + p.y - t.tile.window.y;
    const int32_t cx0 = std::max(x0, clip.x), cy0 = std::max(y0, clip.y);
    const int32_t cx1 = std::min(x0 + p.w, clip.x + clip.w), cy1 = std::min(y0 + p.h, clip.y + clip.h);
    if (cx1 <= cx0 || cy1 <= cy0) return;
    pixman_image_t* mask = nullptr;
    if (alpha < 32640) {
        const pixman_color_t solid{0, 0, 0, uint16_t(std::min(65535, alpha * 2))};
        mask = pixman_image_create_solid_fill(&solid);
    }
    pixman_image_composite32(PIXMAN_OP_OVER, p.image, mask, t.pixman, cx0 - x0, cy0 - y0, 0, 0, cx0, cy0,
                             cx1 - cx0, cy1 - cy0);
    if (mask) pixman_image_unref(mask);
}

void reportCounters(benchmark::State& state, double prepare, double draw, double pixman, int64_t frames) {
    const double n = double(std::max<int64_t>(frames, 1));
    state.counters["prepare_us"] = 1e6 * prepare / n;
    state.counters["draw_us"] = 1e6 * draw / n;
    state.counters["pixman_us"] = 1e6 * pixman / n;
    state.counters["ratio"] = pixman > 0 ? draw / pixman : 0.0;
    state.counters["prepare_ratio"] = pixman > 0 ? prepare / pixman : 0.0;
}

void BM_MeterSimpleFrame(benchmark::State& state) {
    const auto scale = int32_t(state.range(0));
    CImageSet art;
    if (!benchsupport::readImageSet(kMeterArtFile, art)) {
        state.SkipWithError("the meter art is missing or does not read");
        return;
    }
    // The product template's settings (Product/UserInterface.xml, "ui:level-meter-simple"), the labels
    // plain views; across the tile corner at (768, 128) at scale 1 and (256, 128) at scale 2.
    const std::string at = scale == 1 ? "L750 T100" : "L120 T50";
    CBenchWindow window(
        colourDecl("Action", "3a6ea5") + colourDecl("LevelMeterPeakRed", "d03030") +
            colourDecl("LevelMeterZone1", "30c050") + colourDecl("LevelMeterZone2", "c0c030") +
            colourDecl("LevelMeterZone3", "e08020"),
        "<template name=\"bench:label\"><ui:view placement=\"overlay\"/></template>"
        "<ui:level-meter-simple name=\"meter\" placement=\"overlay\" alignment-h=\"left\" "
        "alignment-v=\"top\" "
        "width=\"compact\" height=\"compact\" thresholds=\"0;-6;-12;-24;-48;-96\" "
        "is-gain-reduction=\"false\" "
        "label-tag=\"bench:label\" label-width=\"16\" lamp-distance-y=\"0.87\" color=\"LevelMeter\" "
        "spread=\"2\" outer-border=\"" +
            at +
            "\" combo-mode=\"rms\" combo-mode-peak=\"max\"><ui:level-meter-listener name=\"listener\" "
            "viz-name=\"meter\"/></ui:level-meter-simple>",
        scale);
    auto* meter = window.failure.empty() ? window.find<CLevelMeterSimple>("root.meter") : nullptr;
    if (!meter) {
        state.SkipWithError(window.failure.empty() ? "no meter" : window.failure.c_str());
        return;
    }
    meter->imageSet = &art;
    CError::printAndDelete(meter->onViewAreaAttach());
    window.layout(); // the compact size the meter asked for

    auto setLevels = [&](int64_t frame) {
        for (int32_t c = 0; c < 2; ++c) {
            const double sweep = 0.5 + 0.5 * std::sin(double(frame) * 0.05 + c);
            meter->level[c] = -60.0 + 63.0 * sweep;
            meter->peak[c] = meter->level[c] + 2.0;
        }
    };
    auto prepare = [&] {
        meter->prepareFrame(false);
        window.shared->prepareScaledImages(0);
    };
    // Every (layer, colour) the sweep shows, pre-tinted once at full opacity.
    std::map<std::pair<const void*, const void*>, std::unique_ptr<TPixLayer>> pix;
    for (int64_t f = 0; f < 200; ++f) {
        setLevels(f);
        prepare();
        for (const TMeterLayerRecord& r : meter->layerRecords) {
            if (!r.layer || !r.layer->layer) continue;
            const auto key = std::make_pair<const void*, const void*>(r.layer->layer, r.layer->ramp);
            if (pix.count(key)) continue;
            TImageBlit full;
            CLinearBitmap::prepareImage(full, r.layer->layer, r.layer->colour, r.layer->flag != 0, 1.0);
            pix[key] = benchsupport::pretint(full);
        }
    }

    double prepareSeconds = 0.0, drawSeconds = 0.0, pixmanSeconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t f = 0; f < kFrames; ++f) {
            setLevels(frames);
            const double t0 = test::threadCpuSeconds();
            prepare();
            const double t1 = test::threadCpuSeconds();
            window.drawView(meter);
            const double t2 = test::threadCpuSeconds();
            for (auto& t : window.tiles) {
                TRectI clip;
                if (!clipRectToTile(meter->drawArea(0)->clippedRect, t->tile.window, t->tile.local, clip))
                    continue;
                for (const TMeterLayerRecord& r : meter->layerRecords) {
                    if (!r.layer || r.layer->alpha <= 0) continue;
                    const auto found =
                        pix.find(std::make_pair<const void*, const void*>(r.layer->layer, r.layer->ramp));
                    if (found == pix.end() || !found->second->image) continue;
                    compositeInTile(*t, *found->second, r.x, r.y, clip, r.layer->alpha);
                }
            }
            const double t3 = test::threadCpuSeconds();
            prepareSeconds += t1 - t0;
            drawSeconds += t2 - t1;
            pixmanSeconds += t3 - t2;
            ++frames;
        }
        benchmark::DoNotOptimize(window.tiles.front()->bitmap.pixels);
        benchmark::DoNotOptimize(window.tiles.front()->reference.pixels);
    }
    reportCounters(state, prepareSeconds, drawSeconds, pixmanSeconds, frames);
    state.counters["layers"] = double(meter->layerRecords.size());
    state.counters["differing_px"] = double(benchsupport::differingPixels(window.tiles, 2));
}

void BM_TexturePicture(benchmark::State& state) {
    const auto scale = int32_t(state.range(0));
    CImageSet art;
    if (!benchsupport::readImageSet(kTextureArtFile, art)) {
        state.SkipWithError("the texture art is missing or does not read");
        return;
    }
    CBenchWindow window(
        colourDecl("Panel", "6b7078"),
        "<ui:picture name=\"texture\" placement=\"overlay\" alignment-h=\"left\" alignment-v=\"top\" "
        "width=\"" +
            std::to_string(kWindowWidth) + "\" height=\"" + std::to_string(kWindowHeight) +
            "\" crop=\"0\" pic-alignment-h=\"left\" pic-alignment-v=\"top\" is-tiling-x=\"true\" "
            "is-tiling-y=\"true\"/>",
        scale);
    auto* picture = window.failure.empty() ? window.find<CPicture>("root.texture") : nullptr;
    if (!picture) {
        state.SkipWithError(window.failure.empty() ? "no picture" : window.failure.c_str());
        return;
    }
    picture->imageSet = &art;
    CError::printAndDelete(picture->onViewAreaAttach());
    window.layout();
    auto prepare = [&] {
        picture->prepareFrame(false);
        window.shared->prepareScaledImages(0);
    };
    prepare();
    if (picture->layers.isEmpty() || !picture->layers.layers[0] || !picture->layers.layers[0]->layer) {
        state.SkipWithError("the picture has no layer");
        return;
    }
    const TDrawLayer& record = *picture->layers.layers[0];
    TImageBlit full;
    CLinearBitmap::prepareImage(full, record.layer, record.colour, record.flag != 0, 1.0);
    const std::unique_ptr<TPixLayer> texture = benchsupport::pretint(full);
    pixman_image_set_repeat(texture->image, PIXMAN_REPEAT_NORMAL);

    double prepareSeconds = 0.0, drawSeconds = 0.0, pixmanSeconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t f = 0; f < kFrames / 8; ++f) {
            const double t0 = test::threadCpuSeconds();
            prepare();
            const double t1 = test::threadCpuSeconds();
            window.drawView(picture);
            const double t2 = test::threadCpuSeconds();
            const int32_t originX = picture->imageX + texture->x, originY = picture->imageY + texture->y;
            for (auto& t : window.tiles) {
                TRectI clip;
                if (!clipRectToTile(picture->drawArea(0)->clippedRect, t->tile.window, t->tile.local, clip))
                    continue;
                // The repeat's phase: the source pixel under the clip's corner.
                const int32_t sx = t->tile.window.x + clip.x - originX,
                              sy = t->tile.window.y + clip.y - originY;
                pixman_image_composite32(PIXMAN_OP_OVER, texture->image, nullptr, t->pixman, sx, sy, 0, 0,
                                         clip.x, clip.y, clip.w, clip.h);
            }
            const double t3 = test::threadCpuSeconds();
            prepareSeconds += t1 - t0;
            drawSeconds += t2 - t1;
            pixmanSeconds += t3 - t2;
            ++frames;
        }
        benchmark::DoNotOptimize(window.tiles.front()->bitmap.pixels);
        benchmark::DoNotOptimize(window.tiles.front()->reference.pixels);
    }
    reportCounters(state, prepareSeconds, drawSeconds, pixmanSeconds, frames);
    state.counters["tile_px"] = double(texture->w);
    state.counters["differing_px"] = double(benchsupport::differingPixels(window.tiles, 2));
}

} // namespace

BENCHMARK(BM_MeterSimpleFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TexturePicture)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);
