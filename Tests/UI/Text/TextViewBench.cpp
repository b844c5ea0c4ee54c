// bench_ui, text view rows: a 200-row list text view ("ui:textview" over a value list) with 16 rows
// visible, at scales 1 and 2, in a view tree loaded from a document. Counters per iteration (thread
// CPU):
// - frame: the view's frame preparation (prepareFrame and the image preparation of the window shared
//   data) and its drawing into one tile covering the 16 visible rows, beside a plain loop blitting the
//   same glyphs of the same 16 rows with blit records prepared in advance: "ratio" = frame / plain loop
//   (target at most 1.3), "frame_us".
// - refresh: after one row's text changed in the value list, the view's handler of the source's change
//   (the refresh) and the engine's layout, beside a full rebuild of the same view (paragraphs cleared,
//   refreshed from the source and laid out): "ratio" = refresh / rebuild (target at most 0.1). The
//   list's own rebuild of its items is in neither.
#include "Support/BenchClock.h"
#include "TextViewBenchTree.h"
#include "UI/CWindowTileCache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

using namespace qel::textbench;

// The third colour of the palette, and the rest of the text view: rows selectable, row 3 selected.
constexpr const char* kSelectColor =
    "<ui:dynamic-color name=\"PanelSelect\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" "
    "tone=\"aa2222\"/>";
constexpr const char* kSelectableList = "paragraph-select-color=\"Select\" selected-paragraph=\"3\"/>";

// Args: scale. The frame (preparation and one tile of the 16 rows) beside the plain loop.
void BM_TextViewFrame(benchmark::State& state) {
    const double s = double(state.range(0));
    TBenchTree tree(kSelectColor, kSelectableList);
    if (!tree.view || !tree.values || !tree.data) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows(-1, 0);
    tree.place(s);
    const TRectI clip = tree.view->drawArea(0)->clippedRect;
    CLinearBitmap bitmap;
    if (CError* error = bitmap.setSize(uint32_t(clip.w), uint32_t(clip.h), true)) {
        CError::printAndDelete(error);
        state.SkipWithError("no memory for the tile");
        return;
    }
    CWindowTile tile;
    tile.window = clip;
    tile.local = {0, 0, clip.w, clip.h};
    tile.nominalWidth = clip.w;
    tile.nominalHeight = clip.h;
    tile.target = &bitmap;
    tile.drawClip = tile.local;

    // The plain loop's glyphs: blit records and advances per code, prepared once.
    const CFont* font = tree.view->wrapper->fonts[CFontObject::styleRegular];
    std::vector<TImageBlit> blits(256);
    std::vector<double> advances(256, 0.0);
    for (int32_t code = 32; code < 256; ++code) {
        CImageLayer* layer = font->getImage(code) ? font->getImage(code)->firstLayer() : nullptr;
        if (!layer) continue;
        CLinearBitmap::prepareImage(blits[size_t(code)], layer->getScaledCopy(s), nullptr, false, 1.0);
        advances[size_t(code)] = std::floor(layer->advance * s * layer->inverseScale);
    }
    std::vector<std::string> shownTexts;
    for (int32_t i = 0; i < kShownRows; ++i) shownTexts.push_back(rowText(i, 0));
    const double lineHeight = tree.view->wrapper->firstLine()->height;

    double frame = 0.0, plain = 0.0;
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        tree.view->prepareFrame(false);
        tree.data->prepareScaledImages(0);
        tree.view->drawInTile(tile);
        const double t1 = threadCpuSeconds();
        double y = 0.0;
        for (const std::string& text : shownTexts) {
            double x = 0.0;
            for (char c : text) {
                CLinearBitmap::drawImage(bitmap, blits[uint8_t(c)], int32_t(x), int32_t(y + 10.0 * s),
                                         tile.local);
                x += advances[uint8_t(c)];
            }
            y += lineHeight;
        }
        const double t2 = threadCpuSeconds();
        frame += t1 - t0;
        plain += t2 - t1;
    }
    benchmark::DoNotOptimize(bitmap.row(0));
    state.counters["ratio"] = plain > 0.0 ? frame / plain : 0.0;
    state.counters["frame_us"] = 1e6 * frame / double(std::max<int64_t>(1, state.iterations()));
}

// Args: scale. One row changed in the source beside a full rebuild of the same view. The value list's
// own rebuild is left out of both: the view stops hearing "values-changed", and the iteration runs the
// view's handler of that event itself after the list changed.
void BM_TextViewRefresh(benchmark::State& state) {
    const double s = double(state.range(0));
    TBenchTree tree(kSelectColor, kSelectableList);
    if (!tree.view || !tree.values) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows(-1, 0);
    tree.place(s);
    tree.view->unlistenObject(tree.values->getFullName(), CString(kEventValuesChanged));
    CTextWrapper& wrapper = *tree.view->wrapper;
    wrapper.layout();
    double refresh = 0.0, rebuild = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        tree.setRows(kRows / 2, int32_t(++n & 1));
        const double t0 = threadCpuSeconds();
        CError::printAndDelete(tree.view->runEvent(CString(CTextView::kEventTextSourceUpdate)));
        wrapper.layout();
        const double t1 = threadCpuSeconds();
        wrapper.clearParagraphs();
        CError::printAndDelete(tree.view->refreshTextSource());
        wrapper.layout();
        const double t2 = threadCpuSeconds();
        refresh += t1 - t0;
        rebuild += t2 - t1;
    }
    benchmark::DoNotOptimize(wrapper.textHeight);
    state.counters["ratio"] = rebuild > 0.0 ? refresh / rebuild : 0.0;
    state.counters["refresh_us"] = 1e6 * refresh / double(std::max<int64_t>(1, state.iterations()));
}

} // namespace

BENCHMARK(BM_TextViewFrame)->Arg(1)->Arg(2)->ArgNames({"scale"});
BENCHMARK(BM_TextViewRefresh)->Arg(1)->Arg(2)->ArgNames({"scale"});
