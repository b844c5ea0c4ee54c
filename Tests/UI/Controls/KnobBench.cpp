// bench_ui, knob rows.
//
// BM_KnobFrames/1 and /2: twelve knobs with the product's art ("knob3.is") side by side in the editor's
// window, 866 x 192 pixels at total scale 1 and 1,732 x 384 at scale 2, in tiles of 256 x 128. In every
// frame one knob turns (its value steps, so its pointer and LED frames change); every knob is then
// prepared (its layer list built and the layers' scaled copies made, as the renderer's frame preparation
// does) and drawn into each tile its box meets. Beside it, in the same loop, pixman composites the same
// layers with OVER: each layer pre-tinted and premultiplied once before the loop (read back from our own
// blit onto black and onto white), at the same places, clipped to the same tiles and boxes. Counters:
// "draw_us" and "pixman_us" per frame, "ratio" = draw / pixman (the target is at most 1.2), "prepare_us"
// per frame and "prepare_ratio" = prepare / pixman (the aim is 0.2).
#include "Core/CMemoryReader.h"
#include "DocCompiler.h"
#include "Other/CImageSet.h"
#include "PixmanBenchSupport.h"
#include "Support/BenchClock.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CKnob.h"
#include "UI/ControlsCreators.h"

#include <benchmark/benchmark.h>

#include <pixman.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel;
using benchsupport::pretint;
using benchsupport::TPixLayer;

constexpr int32_t kKnobs = 12;
constexpr int32_t kFrames = 240;
constexpr int32_t kWindowWidth = 866, kWindowHeight = 192;
constexpr int32_t kTileWidth = 256, kTileHeight = 128;
constexpr char kKnobArtFile[] = QEL_GFX_DIR "/Imagesets/knob3.is";

void registerKnobTablesOnce() {
    static const bool registered = [] {
        benchsupport::registerTablesOnce({coreCreatorTable, windowSharedDataCreatorTable, viewCreatorTable,
                                          valueListCreatorTable, paletteCreatorTable, controlsCreatorTable});
        return true;
    }();
    (void)registered;
}

void BM_KnobFrames(benchmark::State& state) {
    registerKnobTablesOnce();
    const int32_t scale = int32_t(state.range(0));
    const int32_t width = kWindowWidth * scale, height = kWindowHeight * scale;
    CImageSet art;
    if (!benchsupport::readImageSet(kKnobArtFile, art)) {
        state.SkipWithError("the knob art is missing or does not read");
        return;
    }
    std::string knobs;
    for (int32_t k = 0; k < kKnobs; ++k)
        knobs += "<ui:knob name=\"k" + std::to_string(k) +
                 "\" placement=\"left\" width=\"72\" height=\"88\" center-x=\"0.5\" center-y=\"0.4\" "
                 "inner-radius=\"0.20\" outer-radius=\"0.38\" zone-start=\"0.89\" zone-end=\"0.60\" "
                 "color=\"Knob\">"
                 "<ui:ui-param-controller name=\"ui-param-controller\"/></ui:knob>";
    const std::string xml =
        "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
        "<ui:value-list-manual name=\"colors\"/>"
        "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\">"
        "<ui:dynamic-color name=\"Knob\" palette=\"ui.palette\" gradient-size=\"1\" "
        "tone=\"b0b0b0\"/></ui:dynamic-palette></core:object>"
        "<ui:view name=\"root\" is-root-view=\"true\" width=\"" +
        std::to_string(kWindowWidth) + "\" height=\"" + std::to_string(kWindowHeight) + "\">" + knobs +
        "</ui:view></doc>";
    std::vector<uint8_t> bytes;
    if (!qeldoc::compileDocument(xml, "knobs.xml", bytes).ok) {
        state.SkipWithError("the document does not compile");
        return;
    }
    auto* top = new CObject();
    top->initRoot(new CNotifyServer());
    CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
    if (CError* e = top->loadXMLStream(&in, CString("bench"), false)) {
        CError::printAndDelete(e);
        top->destroy();
        state.SkipWithError("the document does not load");
        return;
    }
    auto* root = dynamic_cast<CView*>(top->findObject(CString("root")));
    auto* shared = dynamic_cast<CWindowSharedData*>(top->findObject(CString("ui.window-shared-data")));
    root->area->windowScale->totalScale = scale;
    root->area->windowScale->totalScaleInv = 1.0 / scale;
    root->area->setScaleVariables(double(scale), 1.0);
    CError::printAndDelete(root->updateLayout());
    std::vector<CKnob*> views;
    for (int32_t k = 0; k < kKnobs; ++k) {
        auto* knob = dynamic_cast<CKnob*>(top->findObject(CString(("root.k" + std::to_string(k)).c_str())));
        knob->imageSet = &art;
        const TAreaRect& box = knob->area->totalBox;
        CError::printAndDelete(knob->handleViewAreaUpdate(box, knob->area->clipBox));
        knob->value = (k + 0.5) / kKnobs;
        views.push_back(knob);
    }
    auto tiles = benchsupport::makeTiles(width, height, kTileWidth, kTileHeight);

    auto prepareAll = [&] {
        for (CKnob* knob : views) knob->prepareFrame(false);
        shared->prepareScaledImages(0);
    };
    // Every image the turning knob shows, pre-tinted once for pixman.
    std::map<int32_t, std::unique_ptr<TPixLayer>> pix;
    for (int32_t step = 0; step <= 120; ++step) {
        views[0]->value = step / 120.0;
        prepareAll();
        for (CKnob* knob : views)
            for (const TKnobLayerItem& item : knob->layerList)
                if (item.record && !pix.count(item.image)) pix[item.image] = pretint(*item.record);
    }
    views[0]->value = 0.5 / kKnobs;

    double prepareSeconds = 0.0, drawSeconds = 0.0, pixmanSeconds = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t f = 0; f < kFrames; ++f) {
            CKnob* turning = views[size_t(f % kKnobs)];
            turning->value = std::fmod(turning->value + 0.013, 1.0);
            double t0 = test::threadCpuSeconds();
            prepareAll();
            double t1 = test::threadCpuSeconds();
            for (CKnob* knob : views)
                for (auto& t : tiles) {
                    TRectI clip;
                    if (!clipRectToTile(knob->drawArea(0)->clippedRect, t->tile.window, t->tile.local, clip))
                        continue;
                    t->tile.drawClip = clip;
                    knob->drawInTile(t->tile);
                }
            double t2 = test::threadCpuSeconds();
            for (CKnob* knob : views)
                for (auto& t : tiles) {
                    TRectI clip;
                    if (!clipRectToTile(knob->drawArea(0)->clippedRect, t->tile.window, t->tile.local, clip))
                        continue;
                    for (const TKnobLayerItem& item : knob->layerList) {
                        const auto found = pix.find(item.image);
                        if (found == pix.end() || !found->second->image) continue;
                        const TPixLayer& p = *found->second;
                        // The layer's box in the tile, cut to the clip.
                        const int32_t x0 = item.x + p.x - t->tile.window.x,
                                      y0 = item.y + p.y - t->tile.window.y;
                        const int32_t cx0 = std::max(x0, clip.x), cy0 = std::max(y0, clip.y);
                        const int32_t cx1 = std::min(x0 + p.w, clip.x + clip.w);
                        const int32_t cy1 = std::min(y0 + p.h, clip.y + clip.h);
                        if (cx1 <= cx0 || cy1 <= cy0) continue;
                        pixman_image_composite32(PIXMAN_OP_OVER, p.image, nullptr, t->pixman, cx0 - x0,
                                                 cy0 - y0, 0, 0, cx0, cy0, cx1 - cx0, cy1 - cy0);
                    }
                }
            double t3 = test::threadCpuSeconds();
            prepareSeconds += t1 - t0;
            drawSeconds += t2 - t1;
            pixmanSeconds += t3 - t2;
            ++frames;
        }
        benchmark::DoNotOptimize(tiles.front()->bitmap.pixels);
        benchmark::DoNotOptimize(tiles.front()->reference.pixels);
    }
    const double n = double(std::max<int64_t>(frames, 1));
    state.counters["prepare_us"] = 1e6 * prepareSeconds / n;
    state.counters["draw_us"] = 1e6 * drawSeconds / n;
    state.counters["pixman_us"] = 1e6 * pixmanSeconds / n;
    state.counters["ratio"] = pixmanSeconds > 0 ? drawSeconds / pixmanSeconds : 0.0;
    state.counters["prepare_ratio"] = pixmanSeconds > 0 ? prepareSeconds / pixmanSeconds : 0.0;
    tiles.clear();
    pix.clear();
    top->destroy();
}

} // namespace

BENCHMARK(BM_KnobFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
