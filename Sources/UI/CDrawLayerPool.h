// The records of a window's image drawing: draw-layer records, their pool, and the per-scale cache of
// resampled image layers that the window shared data keeps (qel::CWindowSharedData, scaled-image
// preparation).
//
// A draw-layer record (qel::TDrawLayer) is a prepared image blit that a view holds in its layer list
// and draws into tiles. Views take records from the pool during a paint pass; when the record's layer
// still has to be resampled for the window's scale, the record keeps the opacity, colour and
// as-given flag of the request and is filled once the copy exists.
//
// qel::CDrawLayerPool hands records out from a free list, links every record handed out on a used list,
// and grows by chunks of kDrawLayerChunk records, which it keeps until it is destroyed (last chunk
// first). recycle() puts the whole used list back in front of the free list: a record of the pass
// just prepared stays valid until a later take() hands it out again, so a steady paint pass takes
// records without allocating.
//
// qel::TScaleCache serves one total scale (window pixel scale times user-interface scale): the copies
// made for it so far, by layer, and the records still waiting for a copy, by layer, with the cost
// estimate of the copies still to make.
//
// Ownership: the pool owns its chunks and the records in them; a scale cache owns its maps but not
// the copies (each image layer owns its scaled copies) nor the waiting records (the pool's).
//
// Threads: the pool is used on the user-interface thread only. A scale cache is written on that
// thread while no preparation job runs, and under the window shared data's scale cache lock while
// its jobs run.
// Library: qel_ui.
#pragma once

#include "Core/CArray.h"
#include "Core/CTreeMap.h"
#include "UI/CLinearBitmap.h"

#include <cstdint>

namespace qel {

class CImageLayer;
class CImageLayerData;

// Records per pool chunk.
constexpr int32_t kDrawLayerChunk = 2048;

// A prepared image blit with the pool's link. The deferred arguments of a fill still to come are
// the blit's opacity, colour and flag (the as-given flag: the colour's own opacity is not applied).
struct TDrawLayer : TImageBlit {
    TDrawLayer* poolNext = nullptr; // free list or used list
};

class CDrawLayerPool {
public:
    CDrawLayerPool() = default;
    ~CDrawLayerPool() = default;
    CDrawLayerPool(const CDrawLayerPool&) = delete;
    CDrawLayerPool& operator=(const CDrawLayerPool&) = delete;

    // A record from the free list (the pool grows by one chunk when it is empty), emptied and put on
    // the used list.
    TDrawLayer* take();
    // Puts every record handed out since the last recycle back in front of the free list.
    void recycle();

    int32_t chunkCount() const { return chunks.size(); }
    // Records handed out since the last recycle.
    int32_t usedCount() const { return used; }

private:
    struct TChunk : CPoolAllocated {
        TDrawLayer records[kDrawLayerChunk];
    };

    COwnedArray<TChunk> chunks;
    TDrawLayer* freeHead = nullptr;
    TDrawLayer* usedHead = nullptr;
    TDrawLayer* usedTail = nullptr;
    int32_t used = 0;
};

// The per-scale cache of resampled layers.
struct TScaleCache : CPoolAllocated {
    explicit TScaleCache(double totalScale) : scale(totalScale) {}
    TScaleCache(const TScaleCache&) = delete;
    TScaleCache& operator=(const TScaleCache&) = delete;

    double scale;
    // Every copy made for this scale, by layer (pointer identity); the copies are the layers'.
    CTreeMap<CImageLayer*, CImageLayer*> prepared;
    // The records waiting for a layer's copy; the entry count is the number of layers to prepare.
    CTreeMap<CImageLayer*, CArray<TDrawLayer*>> pending;
    // Cost estimate of the pending copies (reset by each preparation): output pixels and bytes
    // touched by the resampling.
    int64_t outputCost = 0;
    int64_t byteCost = 0;

    // Adds the cost of resampling the layer to this scale: at the layer's own scale its pixel count
    // as output; otherwise the expected size of the copy as output and, as touched bytes, the larger
    // of source and copy pixel counts times the bytes per pixel.
    void addCost(const CImageLayerData& layer);
    // Worker threads for the pending copies besides the calling thread: one per kPrepareCostPerThread
    // units of the estimate (rounded half away from zero), at most the limit and at most one fewer than
    // the pending layers (the calling thread prepares too); never negative.
    int32_t prepareThreads(int32_t limit) const;
};

// Cost model of the copies: units per output pixel and per touched byte, and units that justify one
// more thread (the resampler's time per output pixel and per byte, relative to the start-up and
// hand-over of a pool thread).
constexpr int64_t kPrepareCostPerPixel = 35;
constexpr int64_t kPrepareCostPerByte = 14;
constexpr double kPrepareCostPerThread = 800000.0;

} // namespace qel
