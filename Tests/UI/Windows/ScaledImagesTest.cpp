// Scaled-image preparation of the window shared data and its draw-layer pool: the cost estimate and
// thread count against their formulas, one resampling per layer and scale, records recycled between
// passes, a copy that cannot be made asked for again, and preparation on pool threads.
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CWindowSharedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace qel {
namespace {

// A raw layer of random pixels at its own scale (the pixels are owned by the layer).
std::unique_ptr<CImageLayer> makeLayer(int32_t width, int32_t height, int32_t offsetX, int32_t offsetY,
                                       int32_t bytesPerPixel, double ownScale, uint32_t seed) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    std::mt19937 rng(seed);
    for (uint8_t& v : raw) v = uint8_t(rng());
    auto layer = std::make_unique<CImageLayer>();
    layer->setInfo(0, width, height, offsetX, offsetY, 0, 0, 0, bytesPerPixel, -1, raw.data(),
                   bytesPerPixel * 8, ownScale, 0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

// The shared data as a plain object, destroyed as the object model does.
struct TSharedData {
    TSharedData() : data(new CWindowSharedData()) {}
    ~TSharedData() { data->destroy(); }
    CWindowSharedData* operator->() const { return data; }
    CWindowSharedData* data;
};

// Forwards to the layer's own copy cache and counts the calls; fails the calls listed in failFirst.
struct TCopyCounter {
    std::atomic<int32_t> calls{0};
    int32_t failFirst = 0;

    static CImageLayer* make(CImageLayer* layer, double scale, void* context) {
        auto* self = static_cast<TCopyCounter*>(context);
        if (self->calls.fetch_add(1) < self->failFirst) return nullptr;
        return layer->getScaledCopy(scale);
    }
    void attach(CWindowSharedData* data) {
        data->scaledCopyMaker = &TCopyCounter::make;
        data->scaledCopyContext = this;
    }
};

TEST(ScaledImages, CostOfARequestFollowsTheCopySize) {
    struct TCase {
        const char* what;
        int32_t width, height, offsetX, bytesPerPixel;
        double ownScale, totalScale;
        int64_t outputCost, byteCost;
    };
    const TCase cases[] = {
        // s = 1.25 / 2 = 0.625: 25 x 25 = 625 output pixels; max(1,600, 625) x 2 bytes.
        {"40 x 40 at own scale 2, total 1.25", 40, 40, 0, 2, 2.0, 1.25, 625, 3200},
        // Same scale: w x h output pixels, nothing resampled.
        {"own scale equals total", 40, 40, 0, 2, 2.0, 2.0, 1600, 0},
        // s = 0.5, offset 3: ceil(trunc(64 x (40 + 3 - floor(1.5) / 0.5)) / 128) = 21 wide, 20 high.
        {"x offset 3 at s 0.5", 40, 40, 3, 4, 2.0, 1.0, 21 * 20, 1600 * 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSharedData data;
        auto layer = makeLayer(c.width, c.height, c.offsetX, 0, c.bytesPerPixel, c.ownScale, 1);
        data->prepareScaledImage(data->takeLayerRecord(), layer.get(), nullptr, true, 1.0, c.totalScale);
        ASSERT_EQ(data->scaleCaches.size(), 1);
        EXPECT_EQ(data->scaleCaches[0]->outputCost, c.outputCost);
        EXPECT_EQ(data->scaleCaches[0]->byteCost, c.byteCost);
        // The copy really has the estimated size, and the estimate is spent by the pass.
        data->prepareScaledImages(0);
        CImageLayer* copy = layer->getScaledCopy(c.totalScale);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(int64_t(copy->width) * copy->height, c.outputCost);
        EXPECT_EQ(data->scaleCaches[0]->outputCost, 0);
        EXPECT_EQ(data->scaleCaches[0]->byteCost, 0);
    }
}

TEST(ScaledImages, ThreadsFollowTheCostAndTheLimits) {
    struct TCase {
        const char* what;
        int32_t layers;
        int64_t outputCost, byteCost;
        int32_t limit, threads;
    };
    const TCase cases[] = {
        {"one layer uses no thread, whatever its cost", 1, 1000000000, 1000000000, 8, 0},
        // 14 x 28,571 = 399,994 units: 0.4999925 threads.
        {"just under half a thread", 2, 0, 28571, 8, 0},
        // 35 + 14 x 28,569 = 400,001 units: rounds up to one.
        {"just over half a thread", 2, 1, 28569, 8, 1},
        // 35 x 34,286 = 1,200,010 units: 1.5000125 threads.
        {"one and a half threads round up", 8, 34286, 0, 8, 2},
        {"at most the limit", 20, 1000000000, 0, 3, 3},
        {"limit 0", 20, 1000000000, 0, 0, 0},
        {"at most one fewer than the layers", 3, 1000000000, 0, 8, 2},
    };
    std::vector<std::unique_ptr<CImageLayer>> keys;
    for (int i = 0; i < 20; ++i) keys.push_back(std::make_unique<CImageLayer>());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TScaleCache cache(1.0);
        for (int32_t i = 0; i < c.layers; ++i) cache.pending.findOrInsert(keys[size_t(i)].get());
        cache.outputCost = c.outputCost;
        cache.byteCost = c.byteCost;
        EXPECT_EQ(cache.prepareThreads(c.limit), c.threads);
    }
}

TEST(ScaledImages, PoolGrowsByChunksAndRecyclesEveryRecord) {
    CDrawLayerPool pool;
    std::set<TDrawLayer*> first;
    for (int32_t i = 0; i < kDrawLayerChunk + 1; ++i) {
        TDrawLayer* record = pool.take();
        record->alpha = 99; // a filled record
        first.insert(record);
    }
    EXPECT_EQ(first.size(), size_t(kDrawLayerChunk + 1));
    EXPECT_EQ(pool.chunkCount(), 2);
    pool.recycle();
    EXPECT_EQ(pool.usedCount(), 0);
    std::set<TDrawLayer*> second;
    for (int32_t i = 0; i < kDrawLayerChunk + 1; ++i) {
        TDrawLayer* record = pool.take();
        EXPECT_EQ(record->alpha, 0);
        EXPECT_EQ(record->layer, nullptr);
        second.insert(record);
    }
    EXPECT_EQ(pool.chunkCount(), 2);
    EXPECT_EQ(second, first);
}

// One layer drawn by 20 views: one resampling per scale, every record filled with the same copy and
// its own colour, opacity and as-given flag; an old scale again takes no resampling, and no pass after
// the first allocates a record.
TEST(ScaledImages, OneLayerInTwentyViewsIsResampledOncePerScale) {
    TSharedData data;
    TCopyCounter counter;
    counter.attach(data.data);
    auto layer = makeLayer(40, 40, 0, 0, 2, 2.0, 7);
    CColor halfOpaque;
    halfOpaque.buildRamp(200, 100, 50, 0.5, 0.5, 0.0);
    constexpr int kViews = 20;

    auto pass = [&](double scale, bool expectReady) {
        std::vector<TDrawLayer*> records;
        for (int i = 0; i < kViews; ++i) {
            TDrawLayer* record = data->takeLayerRecord();
            // Even views take the colour's opacity, odd ones give the opacity as it is.
            data->prepareScaledImage(record, layer.get(), &halfOpaque, i % 2 == 1, 0.8, scale);
            EXPECT_EQ(record->alpha != 0, expectReady);
            records.push_back(record);
        }
        data->prepareScaledImages(4);
        CImageLayer* copy = layer->getScaledCopy(scale);
        for (int i = 0; i < kViews; ++i) {
            SCOPED_TRACE(testing::Message() << "view " << i << " at scale " << scale);
            EXPECT_EQ(records[size_t(i)]->layer, copy);
            EXPECT_EQ(records[size_t(i)]->width, uint32_t(copy->width));
            // round(0.8 x 0.5 x 32768) = 13,107; round(0.8 x 32768) = 26,214.
            EXPECT_EQ(records[size_t(i)]->alpha, i % 2 == 1 ? 26214 : 13107);
        }
        return std::set<TDrawLayer*>(records.begin(), records.end());
    };

    const auto firstRecords = pass(1.25, false);
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(layer->getScaledCopy(1.25)->width, 25);
    // The window moves to a display of another pixel scale: a second cache, one more resampling.
    EXPECT_EQ(pass(2.5, false), firstRecords);
    EXPECT_EQ(counter.calls.load(), 2);
    EXPECT_EQ(data->scaleCaches.size(), 2);
    // Back at the first scale: every record is filled at the request, nothing is resampled.
    EXPECT_EQ(pass(1.25, true), firstRecords);
    EXPECT_EQ(counter.calls.load(), 2);
    EXPECT_EQ(data->scaleCaches.size(), 2);
    EXPECT_EQ(data->layerPool.chunkCount(), 1);
}

TEST(ScaledImages, RunLengthLayersAreUsedAsTheyAre) {
    TSharedData data;
    TCopyCounter counter;
    counter.attach(data.data);
    auto raw = makeLayer(12, 10, 0, 0, 4, 1.0, 3);
    CImageLayer* runLength = raw->getScaledCopy(1.0); // a run-length layer of its own
    ASSERT_NE(runLength, nullptr);
    ASSERT_TRUE(runLength->isRunLength);
    TDrawLayer* record = data->takeLayerRecord();
    data->prepareScaledImage(record, runLength, nullptr, true, 1.0, 2.0);
    EXPECT_EQ(record->layer, runLength);
    EXPECT_EQ(record->alpha, 32768);
    EXPECT_EQ(data->scaleCaches.size(), 0);
    data->prepareScaledImages(2);
    EXPECT_EQ(counter.calls.load(), 0);
}

// A copy that cannot be made (out of memory) leaves its records empty and stores nothing; the next
// pass asks for it again and fills the records then.
TEST(ScaledImages, AFailedCopyIsAskedForAgainNextPass) {
    TSharedData data;
    TCopyCounter counter;
    counter.failFirst = 1;
    counter.attach(data.data);
    auto layer = makeLayer(30, 20, 0, 0, 1, 2.0, 5);
    TDrawLayer* a = data->takeLayerRecord();
    TDrawLayer* b = data->takeLayerRecord();
    data->prepareScaledImage(a, layer.get(), nullptr, true, 1.0, 1.5);
    data->prepareScaledImage(b, layer.get(), nullptr, true, 0.5, 1.5);
    data->prepareScaledImages(0);
    EXPECT_EQ(counter.calls.load(), 1);
    for (TDrawLayer* record : {a, b}) {
        EXPECT_EQ(record->alpha, 0);
        EXPECT_EQ(record->layer, nullptr);
        EXPECT_EQ(record->width, 0u);
    }
    EXPECT_TRUE(data->scaleCaches[0]->prepared.isEmpty());

    TDrawLayer* again = data->takeLayerRecord();
    data->prepareScaledImage(again, layer.get(), nullptr, true, 1.0, 1.5);
    EXPECT_EQ(again->alpha, 0); // waits for the copy
    EXPECT_EQ(data->scaleCaches[0]->pending.size(), 1);
    data->prepareScaledImages(0);
    EXPECT_EQ(counter.calls.load(), 2);
    EXPECT_EQ(again->layer, layer->getScaledCopy(1.5));
    EXPECT_EQ(again->alpha, 32768);
}

// Many costly layers, each drawn by several views, prepared by the calling thread and pool threads
// (also under ThreadSanitizer): the first copy that the calling thread makes waits until a pool thread
// has made one, so the work is shared; every record gets its layer's copy.
TEST(ScaledImages, PoolThreadsShareThePreparation) {
    struct TShared {
        std::thread::id mainThread;
        std::mutex mutex;
        std::condition_variable madeElsewhere;
        bool workerCopied = false;
        bool mainWaited = false;
        std::atomic<int32_t> calls{0};
    } shared;
    shared.mainThread = std::this_thread::get_id();
    TSharedData data;
    data->scaledCopyContext = &shared;
    data->scaledCopyMaker = [](CImageLayer* layer, double scale, void* context) -> CImageLayer* {
        auto* s = static_cast<TShared*>(context);
        s->calls.fetch_add(1);
        CImageLayer* copy = layer->getScaledCopy(scale);
        std::unique_lock<std::mutex> hold(s->mutex);
        if (std::this_thread::get_id() != s->mainThread) {
            s->workerCopied = true;
            s->madeElsewhere.notify_all();
        } else if (!s->mainWaited) {
            s->mainWaited = true;
            s->madeElsewhere.wait_for(hold, std::chrono::seconds(20), [s] { return s->workerCopied; });
        }
        return copy;
    };

    constexpr int kLayers = 24, kViews = 5;
    std::vector<std::unique_ptr<CImageLayer>> layers;
    for (int i = 0; i < kLayers; ++i)
        layers.push_back(
            makeLayer(100, 100, i % 5 - 2, i % 3 - 1, i % 2 == 0 ? 4 : 2, 2.0, uint32_t(11 + i)));
    const double scales[] = {1.0, 1.5};
    for (double scale : scales) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        std::vector<std::pair<TDrawLayer*, CImageLayer*>> records;
        for (int view = 0; view < kViews; ++view)
            for (const auto& layer : layers) {
                TDrawLayer* record = data->takeLayerRecord();
                data->prepareScaledImage(record, layer.get(), nullptr, true, 1.0, scale);
                records.emplace_back(record, layer.get());
            }
        // 100 x 100 stored pixels at s 0.5 and up: hundreds of thousands of units per layer.
        TScaleCache* cache = data->scaleCaches.last();
        ASSERT_EQ(cache->prepareThreads(3), 3);
        data->prepareScaledImages(3);
        EXPECT_TRUE(cache->pending.isEmpty());
        EXPECT_EQ(cache->prepared.size(), kLayers);
        for (const auto& [record, layer] : records) {
            ASSERT_EQ(record->layer, layer->getScaledCopy(scale));
            EXPECT_EQ(record->alpha, 32768);
        }
    }
    EXPECT_EQ(shared.calls.load(), kLayers * 2);
    std::lock_guard<std::mutex> hold(shared.mutex);
    EXPECT_TRUE(shared.workerCopied);
}

} // namespace
} // namespace qel
