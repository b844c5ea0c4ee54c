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
#include "UI/CTextView.h"
#include "UI/CUIEventBridge.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace qel;
using qel::test::threadCpuSeconds;

constexpr int32_t kRows = 200, kShownRows = 16;
constexpr double kViewWidth = 240.0;
// Glyphs: 14 x 26 stored pixels at their own scale 2 (a 13-pixel face), opaque, advancing 15.
constexpr double kGlyphScale = 2.0, kGlyphAdvance = 15.0, kBlankAdvance = 8.0;
constexpr int32_t kGlyphWidth = 14, kGlyphHeight = 26;

CImage* benchGlyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, kGlyphWidth, kGlyphHeight, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, kGlyphScale, advance);
    layer->pixels.setCountZeroed(kGlyphWidth * kGlyphHeight);
    // A glyph-like coverage: an opaque stem and bowl, transparent elsewhere.
    for (int32_t y = 0; y < kGlyphHeight; ++y)
        for (int32_t x = 0; x < kGlyphWidth; ++x)
            layer->pixels[y * kGlyphWidth + x] = (x < 3 || (y > 12 && x > 8)) ? 255 : 0;
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

std::string rowText(int32_t i, int32_t variant) {
    char text[64];
    std::snprintf(text, sizeof text, "Preset %03d Warm tape %s", int(i), variant ? "saturation" : "drive");
    return text;
}

// The tree: the window shared data, the palette and a root view holding the value list and the view.
struct TBenchTree {
    TBenchTree() {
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
        runPhases(shared);
        CObject* child = nullptr;
        CError::printAndDelete(
            shared->addChild(&child, CString(kTagFontObject), CString("bench-font"), true));
        runPhases(child);
        if (auto* fonts = dynamic_cast<CFontObject*>(child)) {
            fonts->fonts.deleteAll();
            for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
                auto* font = new CFont();
                for (int32_t code = 32; code < 256; ++code)
                    font->setImage(code, benchGlyph(code == 32 ? kBlankAdvance : kGlyphAdvance));
                font->ascent = 10.0;
                font->descent = 3.0;
                font->height = 13.0;
                fonts->fonts.add(font);
            }
        }
        root = new CStdEventBridge();
        root->initRoot(new CNotifyServer());
        runPhases(root);
        const std::string xml =
            "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<ui:value-list-manual name=\"colors\"/><ui:dynamic-palette name=\"palette\" "
            "color-list=\"ui.colors\">"
            "<ui:dynamic-color name=\"Panel\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" "
            "tone=\"6688aa\"/><ui:dynamic-color name=\"PanelText\" palette=\"ui.palette\" "
            "gradient-size=\"1\" "
            "opacity=\"1\" tone=\"eeeeee\"/><ui:dynamic-color name=\"PanelSelect\" palette=\"ui.palette\" "
            "gradient-size=\"1\" opacity=\"1\" tone=\"aa2222\"/></ui:dynamic-palette><core:object "
            "name=\"window\"/></core:object><ui:view name=\"root\" is-root-view=\"true\" "
            "window=\"ui.window\" "
            "width=\"240\" height=\"400\"><ui:value-list-manual name=\"values\"/><ui:textview name=\"tv\" "
            "placement=\"top\" width=\"100%\" height=\"300\" font-name=\"shared::bench-font\" "
            "text-alignment=\"left\" text-alignment-v=\"top\" text-source=\"^.values\" "
            "text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" text-color=\"Text\" "
            "paragraph-select-color=\"Select\" selected-paragraph=\"3\"/></ui:view></doc>";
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
    ~TBenchTree() {
        root->destroy();
        loop.runPending();
        shared->destroy();
        CObject::setSharedObject(nullptr);
    }
    static void runPhases(CObject* object) {
        CError::printAndDelete(object->init());
        CError::printAndDelete(object->postInit());
        CError::printAndDelete(object->initChilds());
    }
    void setRows(int32_t changedRow, int32_t variant) {
        CArray<CString*> list;
        for (int32_t i = 0; i < kRows; ++i)
            list.add(CString(rowText(i, i == changedRow ? variant : 0).c_str()));
        CError::printAndDelete(values->setValues(list));
    }
    // Window scale s; the view holds every row, its clip the first 16.
    void place(double s) {
        CView* rootView = dynamic_cast<CView*>(root->findObject(CString("root")));
        rootView->area->windowScale->totalScale = s;
        rootView->area->setScaleVariables(s, 1.0);
        CError::printAndDelete(rootView->updateLayout());
        double width = 0.0, height = 0.0;
        view->wrapper->getTextSize(&width, &height);
        const auto& index = view->wrapper->lineIndex;
        const double shown = index.size() > size_t(kShownRows) ? index[size_t(kShownRows)].first : height;
        const TAreaRect total{0, 0, kViewWidth * s, height}, clip{0, 0, kViewWidth * s, shown};
        view->area->totalBox = total;
        view->area->clipBox = clip;
        CError::printAndDelete(view->handleViewAreaUpdate(total, clip));
    }

    plat::RunLoop loop;
    CObject* shared = nullptr;
    CObject* root = nullptr;
    CWindowSharedData* data = nullptr;
    CValueList* values = nullptr;
    CTextView* view = nullptr;
};

// Args: scale. The frame (preparation and one tile of the 16 rows) beside the plain loop.
void BM_TextViewFrame(benchmark::State& state) {
    const double s = double(state.range(0));
    TBenchTree tree;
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
    TBenchTree tree;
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
