// bench_ui, window painting rows: an editor-sized tree (866 x 192 units: a backdrop, four section
// panels, 12 knobs with frames and labels, 20 buttons, 96 glyphs and 2 meters, 159 views; product-like
// art stored at scale 2: 4-byte knobs, buttons and glyphs, solid panel fills) painted by a window
// renderer through "paint" (its tiles drawn, nothing copied: no native window), at scale 1 (866 x 192
// pixels) and 2 (1732 x 384).
//
// FullRepaint/<scale>/<threads> (threads -1: the formula's count for this machine): every view
// invalidated, then one paint; in the same iterations, the same paint with 0 pool threads, the
// reference painter (every view prepared and drawn in z-order into one window-sized bitmap on one
// thread) and pixman composing the same layers (solid fills with SRC, the art with OVER) into one
// window-sized image. Wall-clock time (threads are what is measured). Counters: "ratio_ref" = 0 threads
// / reference painter (aim: at most 1.25), "speedup" = 0 threads / the row's threads (aim at scale 2
// with 2 threads: at least 1.6), "ratio_pixman" = the row's threads / pixman, "worker_share" = the
// share of the tiles the pool threads drew.
//
// FirstPaint/<threads>: the first paint at scale 1.5 (no scaled copies yet: the images are prepared
// with the row's thread limit) beside the same with 0 threads; "ratio" = the row's / 0 threads.
//
// MeterFrame/<scale>: the two meters invalidated, one paint restoring the saved backgrounds, beside
// the same frame with the backgrounds dropped (every view of the meters' tiles redrawn); "ratio" =
// restored / redrawn (aim: at most 0.5).
//
// InputToScreen/<scale>/<x11>: the same tree in a real window of the tree (its renderer inside the root
// view, a native window with a memory surface, or with x11 an X11 window on a private Xvfb copied
// through MIT-SHM; skipped without Xvfb), 0 pool threads. One scripted drag step on the first knob,
// which invalidates itself on each move: from the input event (handed to the window's content as the
// native window would) through the render tick (called directly) to the last tile copied to the
// surface, beside a full repaint and show of the same window (every view invalidated, the tick, every
// tile drawn and copied). Wall-clock. "ratio" = step / full (aim at scale 2: at most 0.2), "step_us"
// and "full_us" the absolute times (at 40 frames a second a frame has 25,000 us).
#include "Core/CMemoryReader.h"
#include "Core/CRuntimeObjects.h"
#include "DocCompiler.h"
#include "Platform/X11Window.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/VirtualDisplay.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/Windows/PaintTestSupport.h"

#include <benchmark/benchmark.h>

#include <pixman.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace qel;
using test::CPaintView;

constexpr int32_t kEditorWidth = 866, kEditorHeight = 192;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A layer of width x height pixels stored at scale 2: a disc (knobs) or a rounded box with soft
// edges, opaque inside, translucent at the rim, transparent outside.
CImageLayer* benchArt(int32_t width, int32_t height, bool disc, uint32_t tone) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double inside;
            if (disc) {
                const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
                inside = width / 2.0 - std::sqrt(dx * dx + dy * dy);
            } else {
                inside = std::min(std::min(x + 0.5, width - x - 0.5), std::min(y + 0.5, height - y - 0.5));
            }
            const double a = std::clamp(inside / 2.0, 0.0, 1.0);
            uint8_t* p = raw.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(tone + x * 3);
            p[1] = uint8_t(tone >> 8) + uint8_t(y * 2);
            p[2] = uint8_t(tone >> 16);
            p[3] = uint8_t(255 * a);
        }
    auto* layer = new CImageLayer();
    layer->setInfo(0, width, height, 0, 0, 0, 0, 0, 4, -1, raw.data(), 32, 2.0, 0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

struct TBenchView {
    const char* kind; // "fill", "art", "meter"
    int32_t x, y, w, h;
    int32_t art; // index into the art layers (art views)
};

std::vector<TBenchView> editorViews() {
    std::vector<TBenchView> v;
    v.push_back({"fill", 0, 0, kEditorWidth, kEditorHeight, 0});
    for (int32_t s = 0; s < 4; ++s) v.push_back({"fill", 8 + s * 212, 8, 204, 176, 0});
    for (int32_t k = 0; k < 12; ++k) {
        const int32_t x = 20 + (k % 6) * 140 + (k / 6) * 30, y = k < 6 ? 24 : 104;
        v.push_back({"art", x - 4, y - 4, 64, 64, 1});  // frame
        v.push_back({"art", x, y, 56, 56, 0});          // knob
        v.push_back({"art", x + 4, y + 62, 48, 10, 2}); // label strip
    }
    for (int32_t b = 0; b < 20; ++b) v.push_back({"art", 16 + (b % 10) * 84, b < 10 ? 88 : 168, 36, 14, 3});
    for (int32_t g = 0; g < 96; ++g) v.push_back({"art", 20 + (g % 48) * 17, g < 48 ? 4 : 180, 8, 10, 4});
    v.push_back({"meter", 846, 16, 6, 160, 0});
    v.push_back({"meter", 856, 16, 6, 160, 0});
    return v;
}

std::string benchDocument(const std::vector<TBenchView>& views) {
    std::string xml = "<doc><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                      "<ui:value-list-manual name=\"colors\"/>"
                      "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\"/></core:object><ui:view "
                      "name=\"editor\" is-root-view=\"true\" width=\"" +
                      std::to_string(kEditorWidth) + "\" height=\"" + std::to_string(kEditorHeight) + "\">";
    for (size_t i = 0; i < views.size(); ++i) {
        const TBenchView& v = views[i];
        xml += "<test:paint-view name=\"v" + std::to_string(i) +
               "\" placement=\"overlay\" alignment-h=\"left\" alignment-v=\"top\" outer-border=\"L" +
               std::to_string(v.x) + " T" + std::to_string(v.y) + "\" width=\"" + std::to_string(v.w) +
               "\" height=\"" + std::to_string(v.h) + "\"";
        if (std::string(v.kind) == "meter") xml += " is-dynamic=\"true\"";
        if (std::string(v.kind) == "fill") xml += " opaque-border=\"0\"";
        xml += "/>";
    }
    return xml + "</ui:view></doc>";
}

void registerBenchClasses() {
    static const bool registered = [] {
        for (const CCreatorEntry* table :
             {coreCreatorTable, windowSharedDataCreatorTable, valueListCreatorTable, paletteCreatorTable,
              viewCreatorTable, test::paintViewCreatorTable})
            CError::printAndDelete(registerCreatorTable(table));
        // Objects are writable only while a shared object exists (made once for every bench row).
        if (!CObject::getSharedObject()) {
            auto* shared = new CObject();
            CObject::setSharedObject(shared);
            shared->initRoot(nullptr);
            CError::printAndDelete(shared->init());
            CError::printAndDelete(shared->postInit());
            CError::printAndDelete(shared->initChilds());
        }
        return true;
    }();
    (void)registered;
}

// The editor tree with a renderer bound to its root view (outside the tree: no native window, no
// timers), laid out at the scale.
class CBenchEditor {
public:
    explicit CBenchEditor(double scale) : views(editorViews()) {
        registerBenchClasses();
        art = {benchArt(112, 112, true, 0x303030), benchArt(128, 128, false, 0x505060),
               benchArt(96, 20, false, 0x707070), benchArt(72, 28, false, 0x4080A0),
               benchArt(16, 20, false, 0xC0C0C0)};
        fill.buildRamp(60, 64, 72, 0.5, 1.0, 0.0);
        meter.buildRamp(40, 200, 80, 0.5, 1.0, 0.0);
        std::vector<uint8_t> bytes;
        const qeldoc::Result compiled =
            qeldoc::compileDocument(benchDocument(views), "paint-bench.xml", bytes);
        if (!compiled.ok) {
            failure = "the document does not compile: " + compiled.message;
            return;
        }
        top = new CObject();
        top->initRoot(new CNotifyServer());
        CMemoryReaderStatic in(bytes.data(), int32_t(bytes.size()));
        if (CError* error = top->loadXMLStream(&in, CString("paint-bench"), false)) {
            failure = std::string("the tree does not load: ") + error->joinLines().cStr();
            delete error;
            return;
        }
        root = dynamic_cast<CView*>(top->findChild(CString("editor")));
        shared = dynamic_cast<CWindowSharedData*>(top->findObject(CString(kWindowSharedDataPath)));
        if (!root || !shared) {
            failure = "no root view or shared data";
            return;
        }
        for (size_t i = 0; i < views.size(); ++i) {
            auto* v = dynamic_cast<CPaintView*>(root->findChild(CString(("v" + std::to_string(i)).c_str())));
            if (!v) {
                failure = "a view is missing";
                return;
            }
            const std::string kind = views[i].kind;
            v->fillColour = kind == "fill" ? &fill : (kind == "meter" ? &meter : nullptr);
            v->opaqueCover = kind == "fill" ? 1.0 : 0.0;
            v->layer = kind == "art" ? art[size_t(views[i].art)] : nullptr;
            v->patterned = false;
            paintViews.push_back(v);
        }
        renderer = new CWindowRenderer();
        renderer->rootView = root;
        renderer->sharedDataObject = shared;
        renderer->paintCount = 1; // the first-paint steps need a native window
        setScale(scale);
        ok = true;
    }
    ~CBenchEditor() {
        if (renderer) renderer->destroy();
        if (top) top->destroy();
        for (CImageLayer* layer : art) delete layer;
    }
    CBenchEditor(const CBenchEditor&) = delete;
    CBenchEditor& operator=(const CBenchEditor&) = delete;

    void setScale(double scale) {
        CWindowScale* record = root->area->windowScale;
        record->pixelScale = scale;
        record->pixelScaleInv = 1.0 / scale;
        record->totalScale = scale;
        record->totalScaleInv = 1.0 / scale;
        root->area->setScaleVariables(scale, scale);
        CError::printAndDelete(root->updateLayout());
        root->tileCache()->rebuild(root, root->area->totalBox.width, root->area->totalBox.height, scale);
        width = int32_t(root->area->totalBox.width + 0.5);
        height = int32_t(root->area->totalBox.height + 0.5);
    }
    void invalidateAll() {
        root->invalidate();
        root->invalidateDescendants();
    }
    // One paint with that many pool threads (negative: the formulas').
    double paint(int32_t threads) {
        renderer->forcedPaintWorkers = threads;
        renderer->forcedPaintThreads = threads;
        const double start = nowSeconds();
        CError::printAndDelete(renderer->onPaint(nullptr));
        return nowSeconds() - start;
    }
    // Forgets every scaled copy: the next paint prepares all images.
    void dropCopies() {
        shared->scaleCaches.deleteAll();
        for (CImageLayer* layer : art) layer->scaledCopies.deleteAll();
    }

    bool ok = false;
    std::string failure;
    std::vector<TBenchView> views;
    std::vector<CImageLayer*> art;
    CColor fill, meter;
    CObject* top = nullptr;
    CView* root = nullptr;
    CWindowSharedData* shared = nullptr;
    CWindowRenderer* renderer = nullptr;
    std::vector<CPaintView*> paintViews;
    int32_t width = 0, height = 0;
};

// pixman composing the same picture: solid fills and the art at the scale, into one window image.
class CPixmanEditor {
public:
    CPixmanEditor(const CBenchEditor& editor, double scale) {
        const int32_t w = editor.width, h = editor.height;
        pixels.assign(size_t(w) * size_t(h), 0);
        target = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, pixels.data(), w * 4);
        for (const TBenchView& v : editor.views) {
            TItem item{};
            item.x = int32_t(v.x * scale);
            item.y = int32_t(v.y * scale);
            item.w = int32_t(v.w * scale);
            item.h = int32_t(v.h * scale);
            const std::string kind = v.kind;
            if (kind != "art") {
                item.colour = kind == "fill" ? pixman_color_t{0x3C3C, 0x4040, 0x4848, 0xFFFF}
                                             : pixman_color_t{0x2828, 0xC8C8, 0x5050, 0xFFFF};
            } else {
                // The art at the window's scale: premultiplied ARGB of the layer's size x scale / 2.
                const CImageLayer* layer = editor.art[size_t(v.art)];
                const int32_t aw = std::max(1, int32_t(layer->width * scale / 2)),
                              ah = std::max(1, int32_t(layer->height * scale / 2));
                auto& bits = artBits.emplace_back(size_t(aw) * size_t(ah));
                for (int32_t y = 0; y < ah; ++y)
                    for (int32_t x = 0; x < aw; ++x) {
                        const uint32_t a = uint32_t((x + y) % 3 == 0 ? 200 : 255);
                        bits[size_t(y) * size_t(aw) + size_t(x)] = a << 24 |
                                                                   (uint32_t(x * 3) & 0xFF) * a / 255 << 16 |
                                                                   (uint32_t(y * 2) & 0xFF) * a / 255 << 8;
                    }
                item.image = pixman_image_create_bits(PIXMAN_a8r8g8b8, aw, ah, bits.data(), aw * 4);
            }
            items.push_back(item);
        }
    }
    ~CPixmanEditor() {
        for (TItem& item : items)
            if (item.image) pixman_image_unref(item.image);
        pixman_image_unref(target);
    }
    CPixmanEditor(const CPixmanEditor&) = delete;
    CPixmanEditor& operator=(const CPixmanEditor&) = delete;

    double compose() {
        const double start = nowSeconds();
        for (const TItem& item : items) {
            if (item.image) {
                pixman_image_composite32(PIXMAN_OP_OVER, item.image, nullptr, target, 0, 0, 0, 0, item.x,
                                         item.y, item.w, item.h);
            } else {
                const pixman_rectangle16_t rect{int16_t(item.x), int16_t(item.y), uint16_t(item.w),
                                                uint16_t(item.h)};
                pixman_image_fill_rectangles(PIXMAN_OP_SRC, target, &item.colour, 1, &rect);
            }
        }
        return nowSeconds() - start;
    }

private:
    struct TItem {
        int32_t x, y, w, h;
        pixman_color_t colour;
        pixman_image_t* image;
    };
    std::vector<uint32_t> pixels;
    std::vector<std::vector<uint32_t>> artBits;
    std::vector<TItem> items;
    pixman_image_t* target = nullptr;
};

void BM_WindowPaint_FullRepaint(benchmark::State& state) {
    const double scale = double(state.range(0));
    const auto threads = int32_t(state.range(1));
    CBenchEditor editor(scale);
    if (!editor.ok) {
        state.SkipWithError(editor.failure.c_str());
        return;
    }
    CPixmanEditor pixman(editor, scale);
    test::ReferencePainter reference;
    // Warm: the scaled copies exist and the tile bitmaps are made.
    editor.invalidateAll();
    editor.paint(0);
    double ours = 0, single = 0, painter = 0, composed = 0;
    int32_t used = 0;
    int64_t workerTiles = 0, tiles = 0;
    for (auto _ : state) {
        editor.invalidateAll();
        const double t = editor.paint(threads);
        used = editor.renderer->lastPaintThreads;
        workerTiles += editor.renderer->lastWorkerTiles;
        tiles += editor.root->tileCache()->tiles.size();
        editor.invalidateAll();
        single += editor.paint(0);
        double start = nowSeconds();
        reference.paint(editor.root, editor.shared, editor.width, editor.height);
        painter += nowSeconds() - start;
        composed += pixman.compose();
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["ratio_ref"] = single / painter;
    state.counters["speedup"] = single / ours;
    state.counters["ratio_pixman"] = ours / composed;
    state.counters["threads"] = double(used);
    state.counters["views"] = double(editor.views.size());
    // The share of the tiles that the pool threads drew (the calling thread drew the rest).
    state.counters["worker_share"] = tiles > 0 ? double(workerTiles) / double(tiles) : 0.0;
}

void BM_WindowPaint_FirstPaint(benchmark::State& state) {
    const auto threads = int32_t(state.range(0));
    CBenchEditor editor(1.5);
    if (!editor.ok) {
        state.SkipWithError(editor.failure.c_str());
        return;
    }
    double ours = 0, single = 0;
    int32_t used = 0;
    for (auto _ : state) {
        editor.dropCopies();
        editor.invalidateAll();
        const double t = editor.paint(threads);
        used = editor.renderer->lastPaintThreads;
        editor.dropCopies();
        editor.invalidateAll();
        single += editor.paint(0);
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["ratio"] = ours / single;
    state.counters["threads"] = double(used);
}

void BM_WindowPaint_MeterFrame(benchmark::State& state) {
    const double scale = double(state.range(0));
    CBenchEditor editor(scale);
    if (!editor.ok) {
        state.SkipWithError(editor.failure.c_str());
        return;
    }
    CPaintView* meters[] = {editor.paintViews[editor.paintViews.size() - 2], editor.paintViews.back()};
    editor.invalidateAll();
    editor.paint(0);
    double restored = 0, redrawn = 0;
    for (auto _ : state) {
        for (CPaintView* m : meters) m->invalidate();
        const double t = editor.paint(0);
        for (CPaintView* m : meters) m->invalidate();
        for (CWindowTile* tile : editor.root->tileCache()->tiles) tile->dropCache();
        redrawn += editor.paint(0);
        restored += t;
        state.SetIterationTime(t);
    }
    state.counters["ratio"] = restored / redrawn;
}

} // namespace

BENCHMARK(BM_WindowPaint_FullRepaint)
    ->Args({1, 0})
    ->Args({1, -1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({2, 0})
    ->Args({2, -1})
    ->Args({2, 2})
    ->Args({2, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowPaint_FirstPaint)->Arg(0)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPaint_MeterFrame)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- Input to screen ------------------------------------------------------------------------------------

namespace {

constexpr const char* kTagBenchRenderer = "bench:window-renderer";
constexpr const char* kTagDragView = "bench:drag-view";
constexpr const char* kWindowedRenderer = "ui.editor.window-renderer";
constexpr const char* kWindowedRoot = "ui.editor";
// The view the drag moves: the first knob.
constexpr size_t kDraggedView = 6;

// A renderer whose window the bench makes and shows by hand: no timers (the bench calls the render
// tick), no opening on "content-ready", no resizes of the native window.
class CBenchRenderer : public CWindowRenderer {
public:
    CError* initChilds() override {
        if (CError* error = CObject::initChilds()) return error;
        childsInitialised = true;
        return nullptr;
    }
    CError* onContentReady() override { return nullptr; }
    CError* onUpdateWindowBounds(CEventParams*) override { return nullptr; }
    CError* resizeWindow() override { return nullptr; }
    static CObject* create() { return new CBenchRenderer(); }
};

// A knob-like paint view that turns with the drag: each move changes its pattern and invalidates it.
class CDragView : public CPaintView {
public:
    CError* onMousePress(CEventParams*) override { return nullptr; }
    CError* onMouseMove(CEventParams*) override {
        ++seed;
        invalidate();
        return nullptr;
    }
    static CObject* create() { return new CDragView(); }
};

// Registers a table unless its first tag is known (other rows of this program may have registered it).
void registerTableOnce(const CCreatorEntry* table) {
    if (!findCreator(CString(table[0].tag))) CError::printAndDelete(registerCreatorTable(table));
}

void registerWindowedClasses() {
    static const bool registered = [] {
        registerBenchClasses();
        static const CCreatorEntry table[] = {
            {kTagBenchRenderer, CBenchRenderer::create, CWindowRenderer::initClassInfo},
            {kTagDragView, CDragView::create, CView::initClassInfo},
            {"", nullptr, nullptr}};
        for (const CCreatorEntry* t :
             {runtimeCreatorTable, uiEventBridgeCreatorTable, windowRendererCreatorTable,
              updateTimerCreatorTable, intervalTimerCreatorTable, table})
            registerTableOnce(t);
        return true;
    }();
    (void)registered;
}

// The editor tree of the painting rows with its renderer inside the root view (a real window of the
// tree: registered with the shared data, so the input routing finds its views) and a native window:
// headless (a memory surface) or on a private X server (an X11 surface through MIT-SHM). Both at the
// backing scale of the row; the renderer's scale follows it on the first paint.
class CWindowedEditor {
public:
    CWindowedEditor(double scale, bool x11) : views(editorViews()) {
        registerWindowedClasses();
        art = {benchArt(112, 112, true, 0x303030), benchArt(128, 128, false, 0x505060),
               benchArt(96, 20, false, 0x707070), benchArt(72, 28, false, 0x4080A0),
               benchArt(16, 20, false, 0xC0C0C0)};
        fill.buildRamp(60, 64, 72, 0.5, 1.0, 0.0);
        meter.buildRamp(40, 200, 80, 0.5, 1.0, 0.0);
        plat::WindowSystem* system = &headless;
        if (x11) {
            display = std::make_unique<test::VirtualDisplay>("1920x1080x24");
            if (display->name().empty()) {
                failure = "Xvfb is not available";
                return;
            }
            setPointScale(display->name(), scale);
            std::string error;
            x11System = plat::X11WindowSystem::open(display->name().c_str(), &headless.loop(), &error);
            if (!x11System) {
                failure = "the private X display does not open: " + error;
                return;
            }
            system = x11System.get();
            previousSystem = plat::setWindowSystem(system);
        } else {
            headless.setBackingScale(scale);
        }
        if (!load()) return;
        content = makeWindowContent(renderer);
        plat::WindowOptions options;
        options.frame = {0, 0, double(kEditorWidth), double(kEditorHeight)};
        std::string error;
        window = system->createWindow(options, content.get(), &error);
        if (!window) {
            failure = "no native window: " + error;
            return;
        }
        attachWindowContent(content.get(), window.get());
        renderer->nativeWindow = window.get();
        renderer->isOpen = true;
        window->show();
        // The first paint (and, on X11, the map's exposures) before any measured step.
        for (int32_t i = 0; i < 20; ++i) {
            headless.runPending();
            if (x11System) usleep(5000);
        }
        if (renderer->paintCount == 0) {
            failure = "the window was never painted";
            return;
        }
        // The tiles at the scale the first paint gave (the bench's renderer leaves the window's size
        // alone, and with it the tile layout of a resize).
        const double pixelScale = renderer->getWindowScale()->pixelScale;
        root->tileCache()->rebuild(root, root->area->totalBox.width, root->area->totalBox.height, pixelScale);
        width = int32_t(root->area->totalBox.width + 0.5);
        height = int32_t(root->area->totalBox.height + 0.5);
        ok = true;
    }
    ~CWindowedEditor() {
        if (renderer) renderer->nativeWindow = nullptr;
        window.reset();
        content.reset();
        if (top) top->destroy();
        headless.runPending();
        if (x11System) plat::setWindowSystem(previousSystem);
        x11System.reset();
        if (keeper) XCloseDisplay(keeper);
        for (CImageLayer* layer : art) delete layer;
    }
    CWindowedEditor(const CWindowedEditor&) = delete;
    CWindowedEditor& operator=(const CWindowedEditor&) = delete;

    // A left press at the dragged view's centre (global points): it intercepts the later moves.
    void press() {
        const TBenchView& v = views[kDraggedView];
        dragAt = {v.x + v.w / 2.0, v.y + v.h / 2.0};
        plat::InputEvent event = plat::inputEvent(plat::InputKind::Press);
        event.button = plat::kButtonLeft;
        event.clickCount = 1;
        event.buttonsHeld = plat::buttonMask(plat::kButtonLeft);
        event.global = dragAt;
        content->onInput(event);
    }
    // One drag step of a point, the render tick, and the paint it brings (drawn and copied).
    void dragStep() {
        dragAt.y += (++steps % 2) ? 1.0 : -1.0;
        plat::InputEvent event = plat::inputEvent(plat::InputKind::Drag);
        event.buttonsHeld = plat::buttonMask(plat::kButtonLeft);
        event.global = dragAt;
        content->onInput(event);
        tickAndPaint();
    }
    // Every view invalidated, the render tick and the paint: the whole window drawn and copied.
    void fullRepaint() {
        root->invalidate();
        root->invalidateDescendants();
        tickAndPaint();
    }
    bool draggedRedraws() const { return paintViews[kDraggedView]->draws.load() > 0; }
    bool usedShm() const {
        const auto* surface = window ? dynamic_cast<plat::X11Surface*>(window->surface()) : nullptr;
        return surface && surface->usedShm();
    }

    bool ok = false;
    std::string failure;
    CWindowRenderer* renderer = nullptr;
    std::vector<CPaintView*> paintViews;
    int32_t width = 0, height = 0;

private:
    // Xft.dpi on the root window: the X11 system reads its point scale from it (96 dpi a point).
    // A server just started may need a moment before it takes connections. The connection stays open:
    // the server resets (and forgets the property) when its last client goes.
    void setPointScale(const std::string& name, double scale) {
        Display*& d = keeper;
        for (int32_t attempt = 0; attempt < 20 && !d; ++attempt) {
            d = XOpenDisplay(name.c_str());
            if (!d) usleep(100000);
        }
        if (!d) return;
        const std::string resources = "Xft.dpi:\t" + std::to_string(int32_t(96 * scale)) + "\n";
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
        XSync(d, False);
    }
    bool load() {
        std::string xml = benchDocument(views);
        // The shared data under an event bridge, the renderer inside the root view, the knob dragged.
        const std::string fromTop = "<core:object name=\"ui\">";
        xml.replace(xml.find(fromTop), fromTop.size(), "<ui:ui-event-bridge name=\"ui\">");
        const std::string closeTop = "</core:object>";
        xml.erase(xml.find(closeTop), closeTop.size());
        const std::string rootOpen = "is-root-view=\"true\"";
        const size_t rootAt = xml.find(rootOpen);
        const size_t rootEnd = xml.find('>', rootAt);
        xml.insert(rootEnd + 1, std::string("<") + kTagBenchRenderer +
                                    " name=\"window-renderer\" is-main-window=\"true\"/>");
        const std::string dragged = "<test:paint-view name=\"v" + std::to_string(kDraggedView) + "\"";
        xml.replace(xml.find(dragged), dragged.size(),
                    std::string("<") + kTagDragView + " name=\"v" + std::to_string(kDraggedView) +
                        "\" is-intercepting=\"true\"");
        const std::string closeDoc = "</ui:view></doc>";
        xml.replace(xml.find(closeDoc), closeDoc.size(), "</ui:view></ui:ui-event-bridge></doc>");
        const qeldoc::Result compiled = qeldoc::compileDocument(xml, "input-bench.xml", document);
        if (!compiled.ok) {
            failure = "the document does not compile: " + compiled.message;
            return false;
        }
        top = new CObject();
        top->initRoot(new CNotifyServer());
        for (CError* error : {top->init(), top->postInit(), top->initChilds()}) CError::printAndDelete(error);
        // The editor gives its scale: the stored user scale is not read.
        CError::printAndDelete(top->setAttributeDouble(CString(kAttrVisualScale), 1.0, true));
        CMemoryReaderStatic in(document.data(), int32_t(document.size()));
        if (CError* error = top->loadXMLStream(&in, CString("input-bench"), false)) {
            failure = std::string("the tree does not load: ") + error->joinLines().cStr();
            delete error;
            return false;
        }
        root = dynamic_cast<CView*>(top->findObject(CString(kWindowedRoot)));
        renderer = dynamic_cast<CWindowRenderer*>(top->findObject(CString(kWindowedRenderer)));
        if (!root || !renderer) {
            failure = "no root view or renderer";
            return false;
        }
        for (size_t i = 0; i < views.size(); ++i) {
            auto* v = dynamic_cast<CPaintView*>(root->findChild(CString(("v" + std::to_string(i)).c_str())));
            if (!v) {
                failure = "a view is missing";
                return false;
            }
            const std::string kind = views[i].kind;
            v->fillColour = kind == "fill" ? &fill : (kind == "meter" ? &meter : nullptr);
            v->opaqueCover = kind == "fill" ? 1.0 : 0.0;
            v->layer = kind == "art" ? art[size_t(views[i].art)] : nullptr;
            v->patterned = i == kDraggedView;
            paintViews.push_back(v);
        }
        return true;
    }
    void tickAndPaint() {
        CError::printAndDelete(renderer->onRenderTimer());
        headless.runPending();
    }

    test::CTempPreferencesFolder prefs{"bench-input"};
    plat::HeadlessWindowSystem headless; // the loop, clock and (without X11) window system
    std::unique_ptr<test::VirtualDisplay> display;
    std::unique_ptr<plat::X11WindowSystem> x11System;
    Display* keeper = nullptr; // holds the private server's resources
    plat::WindowSystem* previousSystem = nullptr;
    std::vector<TBenchView> views;
    std::vector<CImageLayer*> art;
    CColor fill, meter;
    std::vector<uint8_t> document;
    CObject* top = nullptr;
    CView* root = nullptr;
    std::shared_ptr<plat::NativeWindowClient> content;
    std::unique_ptr<plat::NativeWindow> window;
    plat::Point dragAt;
    int64_t steps = 0;
};

// Args: scale, surface (0 memory, 1 X11 with MIT-SHM). One drag step (the event routed to the pressed
// knob, which invalidates itself; the render tick; the paint: its tiles drawn and copied) beside a full
// repaint and show of the same window, wall-clock.
void BM_WindowPaint_InputToScreen(benchmark::State& state) {
    const double scale = double(state.range(0));
    CWindowedEditor editor(scale, state.range(1) != 0);
    if (!editor.ok) {
        state.SkipWithError(editor.failure.c_str());
        for (auto _ : state) {
        }
        return;
    }
    editor.renderer->forcedPaintWorkers = 0;
    editor.renderer->forcedPaintThreads = 0;
    editor.press();
    editor.fullRepaint();
    double step = 0, full = 0;
    for (auto _ : state) {
        double start = nowSeconds();
        editor.dragStep();
        const double t = nowSeconds() - start;
        start = nowSeconds();
        editor.fullRepaint();
        full += nowSeconds() - start;
        step += t;
        state.SetIterationTime(t);
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["ratio"] = step / full;
    state.counters["step_us"] = 1e6 * step / n;
    state.counters["full_us"] = 1e6 * full / n;
    state.counters["redrawn"] = editor.draggedRedraws() ? 1 : 0;
    state.counters["pixels"] = double(editor.width) * editor.height;
    state.counters["shm"] = editor.usedShm() ? 1 : 0;
}

} // namespace

BENCHMARK(BM_WindowPaint_InputToScreen)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->ArgNames({"scale", "x11"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
