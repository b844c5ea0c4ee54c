// bench_ui, text view input rows: the 200-row hoverable list text view of TextViewBench.cpp (16 rows
// visible) at scales 1 and 2, in a view tree loaded from a document. Counters per iteration (thread CPU),
// each beside a frame of the same view measured in the same run (its preparation, the image preparation
// of the window shared data and its drawing into one tile of the 16 visible rows):
// - hover: a pointer move onto the next row (the view's "mouse-move" handler: the engine's hover, the
//   two rows' redraw requests): "ratio" = hover / frame (target at most 0.25), "hover_us".
// - scroll: one wheel step down (the offset moved by the step the view gives its scroller bar, the boxes
//   handed over as the layout does, then the frame): "ratio" = scroll / frame, "scroll_us", and the
//   step as a fraction of the visible height ("step").
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "DocCompiler.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Platform/RunLoop.h"
#include "Support/BenchClock.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CHIDInfo.h"
#include "UI/CTextView.h"
#include "UI/CUIEventBridge.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

constexpr int32_t kInputRows = 200, kInputShownRows = 16;
constexpr double kInputViewWidth = 240.0;
// Glyphs as in TextViewBench.cpp: 14 x 26 stored pixels at their own scale 2, advancing 15.
constexpr double kInputGlyphScale = 2.0, kInputGlyphAdvance = 15.0, kInputBlankAdvance = 8.0;
constexpr int32_t kInputGlyphWidth = 14, kInputGlyphHeight = 26;

CImage* inputBenchGlyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, kInputGlyphWidth, kInputGlyphHeight, 0, 0, 0, 0, 0, 1, 255, nullptr, 0,
                   kInputGlyphScale, advance);
    layer->pixels.setCountZeroed(kInputGlyphWidth * kInputGlyphHeight);
    for (int32_t y = 0; y < kInputGlyphHeight; ++y)
        for (int32_t x = 0; x < kInputGlyphWidth; ++x)
            layer->pixels[y * kInputGlyphWidth + x] = (x < 3 || (y > 12 && x > 8)) ? 255 : 0;
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

void runPhasesOf(CObject* object) {
    CError::printAndDelete(object->init());
    CError::printAndDelete(object->postInit());
    CError::printAndDelete(object->initChilds());
}

// The tree: the window shared data, the palette and a root view holding the value list and the view,
// with a vertical scroller bar.
struct TInputBenchTree {
    TInputBenchTree() {
        static const bool registered = [] {
            for (const CCreatorEntry* table :
                 {coreCreatorTable, uiEventBridgeCreatorTable, windowSharedDataCreatorTable,
                  valueListCreatorTable, paletteCreatorTable, viewCreatorTable, controlsCreatorTable,
                  resourceObjectCreatorTable})
                CError::printAndDelete(registerCreatorTable(table));
            return true;
        }();
        (void)registered;
        loop.bindToCurrentThread();
        shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        runPhasesOf(shared);
        CObject* child = nullptr;
        CError::printAndDelete(
            shared->addChild(&child, CString(kTagFontObject), CString("bench-font"), true));
        runPhasesOf(child);
        if (auto* fonts = dynamic_cast<CFontObject*>(child)) {
            fonts->fonts.deleteAll();
            for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
                auto* font = new CFont();
                for (int32_t code = 32; code < 256; ++code)
                    font->setImage(code,
                                   inputBenchGlyph(code == 32 ? kInputBlankAdvance : kInputGlyphAdvance));
                font->ascent = 10.0;
                font->descent = 3.0;
                font->height = 13.0;
                fonts->fonts.add(font);
            }
        }
        root = new CStdEventBridge();
        root->initRoot(new CNotifyServer());
        runPhasesOf(root);
        const std::string xml =
            "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:value-list-manual name=\"colors\"/><ui:dynamic-palette name=\"palette\" "
            "color-list=\"ui.colors\">"
            "<ui:dynamic-color name=\"Panel\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" "
            "tone=\"6688aa\"/><ui:dynamic-color name=\"PanelText\" palette=\"ui.palette\" "
            "gradient-size=\"1\" "
            "opacity=\"1\" tone=\"eeeeee\"/><ui:dynamic-color name=\"PanelHover\" palette=\"ui.palette\" "
            "gradient-size=\"1\" opacity=\"1\" tone=\"334455\"/></ui:dynamic-palette><core:object "
            "name=\"window\"/></core:object><ui:view name=\"root\" is-root-view=\"true\" "
            "window=\"ui.window\" "
            "width=\"240\" height=\"400\"><ui:value-list-manual name=\"values\"/><ui:textview name=\"tv\" "
            "placement=\"top\" width=\"100%\" height=\"300\" font-name=\"shared::bench-font\" "
            "text-alignment=\"left\" text-alignment-v=\"top\" text-source=\"^.values\" "
            "text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" "
            "is-paragraph-hoverable=\"true\" "
            "is-read-only=\"true\" is-scrollable=\"true\" text-color=\"Text\" "
            "paragraph-hover-color=\"Hover\">"
            "<ui:view name=\"scroller-v\"><ui:view name=\"bar\"/></ui:view></ui:textview></ui:view></doc>";
        std::vector<uint8_t> bytes;
        if (!qeldoc::compileDocument(xml, "bench.xml", bytes).ok) return;
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        CError::printAndDelete(root->loadXMLStream(&in, CString("bench"), false));
        if (auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette"))))
            for (auto& node : palette->getColorMap()) {
                node.value->isReady = true;
                CError::printAndDelete(node.value->recompute());
            }
        data = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        values = dynamic_cast<CValueList*>(root->findObject(CString("root.values")));
        view = dynamic_cast<CTextView*>(root->findObject(CString("root.tv")));
    }
    ~TInputBenchTree() {
        root->destroy();
        loop.runPending();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    void setRows() {
        CArray<CString*> list;
        char text[64];
        for (int32_t i = 0; i < kInputRows; ++i) {
            std::snprintf(text, sizeof text, "Preset %03d Warm tape drive", int(i));
            list.add(CString(text));
        }
        CError::printAndDelete(values->setValues(list));
    }
    // Window scale s; the content holds every row, moved up by offset (a fraction of it), and the clip
    // shows 16 rows.
    void place(double s, double offset) {
        CView* rootView = dynamic_cast<CView*>(root->findObject(CString("root")));
        if (rootView->area->windowScale->totalScale != s) {
            rootView->area->windowScale->totalScale = s;
            rootView->area->setScaleVariables(s, 1.0);
            CError::printAndDelete(rootView->updateLayout());
        }
        double width = 0.0, height = 0.0;
        view->wrapper->getTextSize(&width, &height);
        const auto& index = view->wrapper->lineIndex;
        const double shown =
            index.size() > size_t(kInputShownRows) ? index[size_t(kInputShownRows)].first : height;
        const TAreaRect total{0, -offset * height, kInputViewWidth * s, height},
            clip{0, 0, kInputViewWidth * s, shown};
        view->area->totalBox = total;
        view->area->clipBox = clip;
        CError::printAndDelete(view->handleViewAreaUpdate(total, clip));
    }
    // The frame: the preparation and one tile of the clip.
    void frame(CWindowTile& tile) {
        view->prepareFrame(false);
        data->prepareScaledImages(0);
        view->drawInTile(tile);
    }

    plat::RunLoop loop;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    CWindowSharedData* data = nullptr;
    CValueList* values = nullptr;
    CTextView* view = nullptr;
};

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
    TInputBenchTree tree;
    if (!tree.view || !tree.values || !tree.data) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows();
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
        params.findOrInsertC(kParamY)->value.setReal((double(n++ % kInputShownRows) + 0.5) * rowHeight);
        const double t0 = threadCpuSeconds();
        CError::printAndDelete(tree.view->runEvent(CString(kEventMouseMove), &params));
        const double t1 = threadCpuSeconds();
        tree.frame(tile);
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
    TInputBenchTree tree;
    if (!tree.view || !tree.values || !tree.data) {
        state.SkipWithError("the text view tree did not load");
        return;
    }
    tree.setRows();
    tree.place(s, 0.0);
    CLinearBitmap bitmap;
    CWindowTile tile;
    if (!makeTile(tree.view, bitmap, tile)) {
        state.SkipWithError("no memory for the tile");
        return;
    }
    auto* bar = dynamic_cast<CView*>(tree.view->findScrollerBar());
    const double step = bar ? bar->getAttrReal(CTextView::kAttrScrollStepSize) : 0.0;
    const double ratio = tree.view->getAttrReal(kAttrRatioY);
    double scroll = 0.0, frame = 0.0, offset = 0.0;
    for (auto _ : state) {
        offset += step * ratio;
        if (offset > 1.0 - ratio) offset = 0.0;
        const double t0 = threadCpuSeconds();
        CError::printAndDelete(tree.view->setAttributeDouble(CString(kAttrOffsetY), offset, true));
        tree.place(s, offset);
        tree.frame(tile);
        const double t1 = threadCpuSeconds();
        tree.frame(tile);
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
