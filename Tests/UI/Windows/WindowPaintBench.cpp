// bench_ui row of the window content view: an 866 x 192 bitmap painted through CWindowContent (the
// "paint" event with its rectangle, run on a renderer object that draws the tiles under it) beside the
// reference, the bare X11Surface drawing the same 64 x 64 tiles, on a window of a private X server
// (skipped without Xvfb). Each iteration paints both ways and waits for the server (XSync); wall-clock
// time, since the server's work is part of a paint. Counter "ratio" = content view / bare (aim: 1.1).
#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Platform/X11Window.h"
#include "Support/VirtualDisplay.h"
#include "UI/CWindowContent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <X11/Xlib.h>

namespace {

using namespace qel;

constexpr int32_t kWidth = 866, kHeight = 192, kTile = 64;

// The bitmap and its tiles, drawn onto a surface: what a renderer's paint does once its tiles are
// rendered.
struct TiledBitmap {
    TiledBitmap() : pixels(size_t(kWidth) * kHeight * 4) {
        std::mt19937 rng(49);
        for (uint8_t& p : pixels) p = uint8_t(rng());
    }
    void draw(plat::DrawSurface& surface, const plat::Rect& dirty) const {
        const plat::DrawImage image{pixels.data(), kWidth, kHeight, kWidth * 4};
        for (int32_t ty = 0; ty < kHeight; ty += kTile)
            for (int32_t tx = 0; tx < kWidth; tx += kTile) {
                const double w = std::min(kTile, kWidth - tx), h = std::min(kTile, kHeight - ty);
                if (tx >= dirty.x + dirty.w || ty >= dirty.y + dirty.h || tx + w <= dirty.x ||
                    ty + h <= dirty.y)
                    continue;
                // Both rectangles count y upward from the bottom.
                const plat::DrawRect rect{double(tx), kHeight - ty - h, w, h};
                surface.drawImage(image, rect, rect);
            }
    }
    std::vector<uint8_t> pixels;
};

// A renderer stand-in: "paint" draws the tiles under the rectangle onto its window's surface.
class CBenchPaintRenderer : public CObject {
public:
    virtual CError* onPaint(CEventParams* params) {
        auto real = [&](const char* name) {
            const auto* node = params->findC(name);
            return node ? node->value.getReal() : 0.0;
        };
        if (window && window->surface())
            bitmap->draw(*window->surface(),
                         {real(kParamX), real(kParamY), real(kParamWidth), real(kParamHeight)});
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CBenchPaintRenderer, onPaint)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventPaint, &onPaint_binding);
    }
    static CObject* create() { return new CBenchPaintRenderer(); }
    plat::NativeWindow* window = nullptr;
    const TiledBitmap* bitmap = nullptr;
};

void BM_WindowContent_Paint866x192(benchmark::State& state) {
    test::VirtualDisplay display("1024x768x24");
    if (display.name().empty()) {
        state.SkipWithError("Xvfb is not available");
        return;
    }
    static bool registered = [] {
        static const CCreatorEntry table[] = {
            {"bench:paint-renderer", CBenchPaintRenderer::create, CBenchPaintRenderer::initClassInfo},
            {"", nullptr, nullptr},
        };
        CError::printAndDelete(registerCreatorTable(table));
        return true;
    }();
    (void)registered;
    plat::RunLoop loop;
    loop.bindToCurrentThread();
    std::string error;
    auto system = plat::X11WindowSystem::open(display.name().c_str(), &loop, &error);
    if (!system) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto* shared = new CObject();
    CObject::setSharedObject(shared);
    shared->initRoot(nullptr);
    auto* root = new CObject();
    root->initRoot(new CNotifyServer());
    CObject* object = nullptr;
    CError::printAndDelete(
        root->addChild(&object, CString("bench:paint-renderer"), CString("renderer"), true));
    auto* renderer = dynamic_cast<CBenchPaintRenderer*>(object);
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    TiledBitmap bitmap;
    CWindowContent content(renderer);
    plat::WindowOptions options;
    options.frame = {0, 0, kWidth, kHeight};
    auto window = system->createWindow(options, &content, &error);
    content.attachWindow(window.get());
    renderer->window = window.get();
    renderer->bitmap = &bitmap;
    window->show();
    loop.runPending();
    auto* d = static_cast<Display*>(system->display());
    XSync(d, False);
    const plat::Rect all{0, 0, kWidth, kHeight};

    double bare = 0.0, viaContent = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bitmap.draw(*window->surface(), all);
        XSync(d, False);
        const double a = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        content.onPaint(all);
        XSync(d, False);
        const double b = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bare += a;
        viaContent += b;
        state.SetIterationTime(b);
    }
    state.counters["ratio"] = viaContent / std::max(bare, 1e-12);
    state.counters["bare_us"] = 1e6 * bare / double(std::max<int64_t>(1, state.iterations()));

    content.setDontNeedDestroy();
    window.reset();
    system.reset();
    root->destroy();
    shared->destroy();
    CObject::setSharedObject(nullptr);
}

} // namespace

BENCHMARK(BM_WindowContent_Paint866x192)->UseManualTime()->Unit(benchmark::kMicrosecond);
