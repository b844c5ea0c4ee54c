// bench_ui, text view input rows: the 200-row hoverable list text view of TextViewBench.cpp (16 rows
// visible) at scales 1 and 2, in a view tree loaded from a document. Counters per iteration (thread CPU),
// each beside a frame of the same view measured in the same run (its preparation, the image preparation
// of the window shared data and its drawing into one tile of the 16 visible rows):
// - hover: a pointer move onto the next row (the view's "mouse-move" handler: the engine's hover, the
//   two rows' redraw requests): "ratio" = hover / frame (target at most 0.25), "hover_us".
// - scroll: one wheel step down (the offset moved by the step the view gives its scroller bar, the boxes
//   handed over as the layout does, then the frame): "ratio" = scroll / frame, "scroll_us", and the
//   step as a fraction of the visible height ("step").
#include "Support/BenchClock.h"
#include "TextViewBenchTree.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowTileCache.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

using namespace qel::textbench;

// The third colour of the palette, and the rest of the text view: rows hoverable, read-only and
// scrollable, with a vertical scroller bar.
constexpr const char* kHoverColor =
    "<ui:dynamic-color name=\"PanelHover\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" "
    "tone=\"334455\"/>";
constexpr const char* kScrollableList =
    "is-paragraph-hoverable=\"true\" is-read-only=\"true\" is-scrollable=\"true\" "
    "paragraph-hover-color=\"Hover\"><ui:view name=\"scroller-v\"><ui:view name=\"bar\"/></ui:view>"
    "</ui:textview>";

// The frame: the preparation and one tile of the clip.
void drawFrame(TBenchTree& tree, CWindowTile& tile) {
    tree.view->prepareFrame(false);
    tree.data->prepareScaledImages(0);
    tree.view->drawInTile(tile);
}

// A tile of the view's clip with its own bitmap; false when there is no memory for it.
bool makeTile(CTextView* view, CLinearBitmap& bitmap, CWindowTile& tile) {
    const TRectI clip = view->drawArea(0)->clippedRect;
    if (CError* error = bitmap.setSize(uint32_t(clip.w), uint32_t(clip.h), true)) {
        CError::printAndDelete(error);
        return false;
    }
    tile.window = clip;
    tile.local = {0, 0, clip.w, clip.h};
    tile.nominalWidth = clip.w;
    tile.nominalHeight = clip.h;
    tile.target = &bitmap;
    tile.drawClip = tile.local;
    return true;
}

// Args: scale. A pointer move onto the next row beside a frame.
void BM_TextViewHoverMove(benchmark::State& state) {
    const double s = double(state.range(0));
    TBenchTree tree(kHoverColor, kScrollableList);
    if (!tree.view || !tree.values || !tree.data) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows(-1, 0);
    tree.place(s, 0.0);
    CLinearBitmap bitmap;
    CWindowTile tile;
    if (!makeTile(tree.view, bitmap, tile)) {
        state.SkipWithError("no memory for the tile");
        return;
    }
    const TTextLine* line = tree.view->wrapper->firstLine();
    const double rowHeight = line ? line->height : 1.0;
    double hover = 0.0, frame = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(10.0);
        params.findOrInsertC(kParamY)->value.setReal((double(n++ % kShownRows) + 0.5) * rowHeight);
        const double t0 = threadCpuSeconds();
        CError::printAndDelete(tree.view->runEvent(CString(kEventMouseMove), &params));
        const double t1 = threadCpuSeconds();
        drawFrame(tree, tile);
        const double t2 = threadCpuSeconds();
        hover += t1 - t0;
        frame += t2 - t1;
    }
    benchmark::DoNotOptimize(bitmap.row(0));
    state.counters["ratio"] = frame > 0.0 ? hover / frame : 0.0;
    state.counters["hover_us"] = 1e6 * hover / double(std::max<int64_t>(1, state.iterations()));
}

// Args: scale. One wheel step down (and back up at the end) beside a frame of the unmoved view.
void BM_TextViewScrollStep(benchmark::State& state) {
    const double s = double(state.range(0));
    TBenchTree tree(kHoverColor, kScrollableList);
    if (!tree.view || !tree.values || !tree.data) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows(-1, 0);
    tree.place(s, 0.0);
    CLinearBitmap bitmap;
    CWindowTile tile;
    if (!makeTile(tree.view, bitmap, tile)) {
        state.SkipWithError("no memory for the tile");
        return;
    }
    auto* bar = dynamic_cast<CView*>(tree.view->findScrollerBar());
    const double step = bar ? bar->getAttrReal(kAttrScrollStepSize) : 0.0;
    const double ratio = tree.view->getAttrReal(kAttrRatioY);
    double scroll = 0.0, frame = 0.0, offset = 0.0;
    for (auto _ : state) {
        offset += step * ratio;
        if (offset > 1.0 - ratio) offset = 0.0;
        const double t0 = threadCpuSeconds();
        CError::printAndDelete(tree.view->setAttributeDouble(CString(kAttrOffsetY), offset, true));
        tree.place(s, offset);
        drawFrame(tree, tile);
        const double t1 = threadCpuSeconds();
        drawFrame(tree, tile);
        const double t2 = threadCpuSeconds();
        scroll += t1 - t0;
        frame += t2 - t1;
    }
    benchmark::DoNotOptimize(bitmap.row(0));
    state.counters["ratio"] = frame > 0.0 ? scroll / frame : 0.0;
    state.counters["scroll_us"] = 1e6 * scroll / double(std::max<int64_t>(1, state.iterations()));
    state.counters["step"] = step; // of the visible height
}

} // namespace

BENCHMARK(BM_TextViewHoverMove)->Arg(1)->Arg(2)->ArgNames({"scale"});
BENCHMARK(BM_TextViewScrollStep)->Arg(1)->Arg(2)->ArgNames({"scale"});
