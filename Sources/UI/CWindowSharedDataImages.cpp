// Scaled-image preparation and the draw-layer pool of the window shared data: the requests of one
// paint pass are collected per total scale, the missing copies are made on the calling thread and,
// when the estimate justifies it, on pool worker threads, and each waiting record is filled with its
// copy by the thread that made it.
#include "Core/CError.h"
#include "Other/CImageLayer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// Takes the scale cache lock by spinning on try-lock: its sections are a few map steps long.
class CScaleCacheHold {
public:
    explicit CScaleCacheHold(plat::SpinLock& held) : lock(held) {
        while (!lock.tryLock()) {
        }
    }
    ~CScaleCacheHold() { lock.unlock(); }
    CScaleCacheHold(const CScaleCacheHold&) = delete;
    CScaleCacheHold& operator=(const CScaleCacheHold&) = delete;

private:
    plat::SpinLock& lock;
};

// Fills the record from a layer with the request's arguments (an empty record without a layer).
void fillRecord(TDrawLayer& record, const CImageLayer* layer, const CColor* colour, bool asGiven,
                double opacity) {
    if (!layer) {
        static_cast<TImageBlit&>(record) = TImageBlit();
        return;
    }
    CLinearBitmap::prepareImage(record, layer, colour, asGiven, opacity);
}

} // namespace

CError* CWindowSharedData::CPrepareThread::run() {
    while (data->prepareNextScaledImage(cache)) {
    }
    return nullptr;
}

CImageLayer* CWindowSharedData::makeScaledCopy(CImageLayer* layer, double scale) {
    if (scaledCopyMaker) return scaledCopyMaker(layer, scale, scaledCopyContext);
    return layer->getScaledCopy(scale);
}

void CWindowSharedData::prepareScaledImage(TDrawLayer* record, CImageLayer* layer, const CColor* colour,
                                           bool asGiven, double opacity, double scale) {
    if (!record) return;
    if (!layer || layer->isRunLength) {
        // Run-length layers are drawn as they are stored.
        fillRecord(*record, layer, colour, asGiven, opacity);
        return;
    }
    TScaleCache* cache = nullptr;
    for (TScaleCache* candidate : scaleCaches)
        if (candidate->scale == scale) {
            cache = candidate;
            break;
        }
    if (!cache) {
        cache = new TScaleCache(scale);
        scaleCaches.add(cache);
    }
    if (auto* node = cache->prepared.find(layer)) {
        fillRecord(*record, node->value, colour, asGiven, opacity);
        return;
    }
    // The record waits for the copy; until then it draws nothing.
    static_cast<TImageBlit&>(*record) = TImageBlit();
    record->opacity = opacity;
    record->colour = colour;
    record->flag = asGiven ? 1 : 0;
    cache->pending.findOrInsert(layer)->value.add(record);
    cache->addCost(*layer);
}

void CWindowSharedData::prepareScaledImages(int32_t threadLimit) {
    for (TScaleCache* cache : scaleCaches) {
        if (cache->pending.isEmpty()) continue;
        const int32_t threads = cache->prepareThreads(threadLimit);
        cache->outputCost = 0;
        cache->byteCost = 0;
        if (threads < 1) {
            while (prepareNextScaledImage(cache)) {
            }
            continue;
        }
        CWorkerThreadPool batch;
        for (int32_t i = 0; i < threads; ++i) {
            auto* job = new CPrepareThread(this, cache);
            if (CError* error = batch.addJob(job)) {
                // The jobs added so far and this thread share the work.
                delete job;
                CError::printAndDelete(error);
                break;
            }
        }
        batch.startJobs();
        while (prepareNextScaledImage(cache)) {
        }
        CError::printAndDelete(batch.wait(false));
    }
    layerPool.recycle();
}

bool CWindowSharedData::prepareNextScaledImage(TScaleCache* cache) {
    CImageLayer* layer = nullptr;
    CArray<TDrawLayer*> waiting;
    bool more = false;
    {
        CScaleCacheHold hold(scaleCacheLock);
        auto* node = cache->pending.first();
        if (!node) return false;
        layer = node->key;
        waiting.reserve(node->value.size());
        for (TDrawLayer* record : node->value) waiting.add(record);
        more = cache->pending.size() >= 2;
        cache->pending.erase(node);
    }
    CImageLayer* copy = makeScaledCopy(layer, cache->scale);
    if (copy) {
        // Without a copy (out of memory) nothing is stored: the next pass asks again.
        CScaleCacheHold hold(scaleCacheLock);
        cache->prepared.findOrInsert(layer)->value = copy;
    }
    for (TDrawLayer* record : waiting)
        fillRecord(*record, copy, record->colour, record->flag != 0, record->opacity);
    return more;
}

} // namespace qel
