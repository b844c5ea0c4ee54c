#include "UI/CDrawLayerPool.h"

#include "Core/Numeric.h"
#include "Other/CImageLayerData.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Copy extents are cut to a multiple of 1/128 pixel before they are rounded up, as the scaler does.
constexpr double kExtentGrid = 128.0;
// Larger extents than any image can have; keeps a wild scale from overflowing the estimate.
constexpr double kMaxExtent = 1.0e6;

// Expected copy extent of size stored pixels at offset, at the ratio s of total to own scale.
int64_t copyExtent(int32_t size, int32_t offset, double s) {
    const double extent =
        std::ceil(std::trunc(kExtentGrid * s * (size + offset - std::floor(s * offset) / s)) / kExtentGrid);
    if (!(extent > 0.0)) return 0; // also NaN
    return int64_t(std::min(extent, kMaxExtent));
}

} // namespace

TDrawLayer* CDrawLayerPool::take() {
    if (!freeHead) {
        auto* chunk = new TChunk();
        chunks.add(chunk);
        for (int32_t i = kDrawLayerChunk - 1; i >= 0; --i) {
            chunk->records[i].poolNext = freeHead;
            freeHead = &chunk->records[i];
        }
    }
    TDrawLayer* record = freeHead;
    freeHead = record->poolNext;
    // A recycled record may still hold the blit of an earlier pass.
    static_cast<TImageBlit&>(*record) = TImageBlit();
    record->poolNext = usedHead;
    if (!usedHead) usedTail = record;
    usedHead = record;
    ++used;
    return record;
}

void CDrawLayerPool::recycle() {
    if (!usedHead) return;
    usedTail->poolNext = freeHead;
    freeHead = usedHead;
    usedHead = usedTail = nullptr;
    used = 0;
}

void TScaleCache::addCost(const CImageLayerData& layer) {
    const int64_t stored = int64_t(std::max(layer.width, 0)) * std::max(layer.height, 0);
    if (scale == layer.scale) {
        outputCost += stored;
        return;
    }
    const double s = scale * layer.inverseScale;
    const int64_t copied =
        copyExtent(layer.width, layer.offsetX, s) * copyExtent(layer.height, layer.offsetY, s);
    outputCost += copied;
    byteCost += std::max(stored, copied) * layer.bytesPerPixel;
}

int32_t TScaleCache::prepareThreads(int32_t limit) const {
    const double units = double(kPrepareCostPerPixel * outputCost + kPrepareCostPerByte * byteCost);
    const int64_t byCost = roundToInt64(units / kPrepareCostPerThread);
    const int64_t threads = std::min({int64_t(pending.size()) - 1, byCost, int64_t(limit)});
    return threads < 1 ? 0 : int32_t(threads);
}

} // namespace qel
