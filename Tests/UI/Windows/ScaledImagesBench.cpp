// bench_ui, scaled-image rows: the window shared data preparing the first paint's image layers at
// scale 1.5 (48 layers stored at scale 2: 32 knob-sized 4-byte discs of 112 x 112 and 16 frame-like
// 2-byte strips of 240 x 48, each drawn by two views), on the calling thread alone (arg 0) and with
// up to 2 and 4 pool threads beside it (args 2, 4). Every iteration prepares the set twice from
// empty copy caches, on the calling thread alone and with the row's thread limit, and times both in
// wall-clock time (threads are what is measured). The row's time is that of the thread limit;
// counter "ratio" = its time / the single-thread time of the same iterations (below 1: faster).
#include "Other/CImageLayer.h"
#include "UI/CWindowSharedData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace qel;

constexpr double kPaintScale = 1.5;
constexpr int kViewsPerLayer = 2;

std::unique_ptr<CImageLayer> benchLayer(int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t seed) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            const bool inside = bytesPerPixel == 4 ? dx * dx + dy * dy < (width / 2.0 - 6) * (width / 2.0 - 6)
                                                   : (x < 6 || y < 6 || x >= width - 6 || y >= height - 6);
            uint8_t* p = raw.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel);
            for (int32_t e = 0; e + 1 < bytesPerPixel; ++e) p[e] = inside ? uint8_t(120 + rng() % 60) : 0;
            p[bytesPerPixel - 1] = inside ? 255 : 0;
        }
    auto layer = std::make_unique<CImageLayer>();
    layer->setInfo(0, width, height, 0, 0, 0, 0, 0, bytesPerPixel, -1, raw.data(), bytesPerPixel * 8, 2.0,
                   0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

// Seconds of one preparation of every layer from empty copy caches, with the thread limit.
double preparePass(std::vector<std::unique_ptr<CImageLayer>>& layers, int32_t threadLimit) {
    for (auto& layer : layers) layer->scaledCopies.deleteAll();
    auto* data = new CWindowSharedData();
    for (int view = 0; view < kViewsPerLayer; ++view)
        for (auto& layer : layers)
            data->prepareScaledImage(data->takeLayerRecord(), layer.get(), nullptr, true, 1.0, kPaintScale);
    const auto start = std::chrono::steady_clock::now();
    data->prepareScaledImages(threadLimit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    data->destroy();
    return seconds;
}

void BM_ScaledImages_FirstPaint(benchmark::State& state) {
    std::vector<std::unique_ptr<CImageLayer>> layers;
    for (uint32_t i = 0; i < 32; ++i) layers.push_back(benchLayer(112, 112, 4, 40 + i));
    for (uint32_t i = 0; i < 16; ++i) layers.push_back(benchLayer(240, 48, 2, 80 + i));
    const auto threadLimit = int32_t(state.range(0));
    double single = 0.0, limited = 0.0;
    for (auto _ : state) {
        const double alone = preparePass(layers, 0);
        const double shared = preparePass(layers, threadLimit);
        single += alone;
        limited += shared;
        state.SetIterationTime(shared);
    }
    state.counters["ratio"] = limited / single;
    state.counters["layers"] = double(layers.size());
}

} // namespace

BENCHMARK(BM_ScaledImages_FirstPaint)->Arg(0)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
