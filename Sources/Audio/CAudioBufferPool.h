// Pooled audio buffers: 16-byte aligned arrays of doubles with a header in front (raw block, owner pool, size
// class, capacity, reference count). A holder keeps only the data pointer D; whoever drops the last reference
// puts the buffer back on its pool's free list, and nothing goes back to the framework allocator while the
// pool lives, so steady-state processing never allocates.
//
// Header, at fixed distances before D (the release routine depends on them):
//   D - 32 raw block (for freeing), D - 24 owner pool, D - 16 int32_t size class (0..127 small, 128 large),
//   D - 12 int32_t capacity in bytes, D - 8 uint32_t reference count (1 while on a free list), D - 4 spare
//   word.
//
// A pool set owns the pools of one plug-in instance (pool 0 serves the whole graph's block buffers, pool
// kConvolverPool the banked convolvers' engines and delays, pool kFilterSpectraPool the FIR filters'
// spectra and heads, each apart so that block buffers never take their storage) and, for the
// filter code, a list of raw framework blocks and a map of owned objects, all freed by release().
//
// Mapping ahead: the first write of a page makes the system map it (a fault of a few microseconds), and the
// audio thread must not take a run of those in its first blocks. The silent passes outside the host's
// blocks run the same processes as a block, one sample long: the pool counts the buffers a pass holds at
// once (beginPass), its users say how long a buffer their blocks will take (wantMapped: the host's longest
// chunk at their rate), and mapPass then maps, for each such length, the part of the buffers that a block
// of the host's will take: the first of the free buffers from that length's class on, in the order acquire
// hands them out, as many as the pass held at once. Nothing else is mapped: the buffers reserved for chains
// that do not play (other oversampling factors) or for fades stay unmapped until used.
//
// Checked builds (the sanitizer builds, where QEL_POOL_SYSTEM_HEAP is set): a buffer on a free list
// carries a mark in the spare header word, and releasing a marked buffer again stops the process with
// "qel: audio buffer released twice"; each pool counts the buffers it made, and a set released while
// some are still held writes a console line with their number.
//
// Threads: a pool has no lock; it is used by one thread at a time (the thread that runs the audio graph).
// A pool set is made and released by the plug-in core; getPool runs on the thread that runs the graph.
// Library: qel_audio_dsp.
#pragma once
#include "Core/CArray.h"
#include "Core/CTreeMap.h"

#include <cstddef>
#include <cstdint>

#if defined(QEL_POOL_SYSTEM_HEAP) && QEL_POOL_SYSTEM_HEAP
#define QEL_AUDIO_BUFFER_CHECKS 1
#else
#define QEL_AUDIO_BUFFER_CHECKS 0
#endif

namespace qel {

// Pools of a set beside pool 0 (see above).
constexpr int32_t kConvolverPool = 1;
constexpr int32_t kFilterSpectraPool = 2;

class CAudioBufferPool {
public:
    static constexpr int kLargeList = 128;
    static constexpr int kListCount = 129;

    // Returns a buffer of at least `bytes` bytes (up to 2^31 - 1) with reference count 1. Small requests
    // (up to 64 KiB) come from the free list of their 512-byte class (in a block pool, when it is empty,
    // from the nearest larger class that holds a free buffer), else a new buffer of their class; larger ones
    // take the smallest buffer of the large list whose capacity suffices (the list holds the few large
    // buffers of a graph), else a new one. A request below 1 byte (the empty block of a decimator that yields
    // no sample) is served from class 0.
    double* acquire(int32_t bytes);

    // Puts `count` new buffers for requests of `bytes` bytes (up to 64 KiB) on their class's free list:
    // headroom a user takes beyond what the steady blocks hold, made where allocating is allowed.
    void addFree(int32_t bytes, int32_t count);
    // Gives up to `count` free buffers of the class of `bytes` back to the framework allocator (the
    // headroom of addFree, once its user goes); returns how many it freed.
    int32_t dropFree(int32_t bytes, int32_t count);

    // A silent pass begins: the buffers it holds at once are counted from here until mapPass, and the
    // lengths wanted are forgotten. Outside a pass nothing is counted (the host's blocks pay nothing for it).
    void beginPass() {
        passOpen = 1;
        passHeld = passPeak = 0;
        wantedCount = 0;
    }
    // The blocks to come take buffers of up to `bytes` bytes here (the host's longest chunk at a user's
    // rate). Only inside a pass (passOpen); outside one it is not called.
    void wantMapped(int32_t bytes);
    // The pass has ended (its buffers back on the free lists): maps, for each length wanted in it, its
    // first bytes of the free buffers a block takes for it (see above; mapPages, the contents kept). Where
    // allocating is allowed, never in a block.
    void mapPass();

    // Frees every buffer on the free lists back to the framework allocator (the pool set does this when it is
    // released). Buffers still held are not touched. Returns how many buffers this pool made are still
    // held (checked builds; 0 otherwise).
    int32_t freeBuffers();

    double* lists[kListCount] = {};
    // 1 for the pool of the graph's block buffers: chunks that end at parameter events ask for every
    // length up to the block's, and take the block-length buffers instead of making new ones for each
    // length. Pools of storage reserved by exact sizes (spectra, kernels) keep to their classes.
    uint8_t takesLarger = 0;
    // 1 from beginPass to mapPass. Meanwhile: the buffers handed out since beginPass less those given back
    // (those held from before included, so it may go below 0: read as signed), and its most so far. A
    // release counts down in or out of a pass (one decrement, no test); beginPass starts from 0 again.
    uint8_t passOpen = 0;
    uint32_t passHeld = 0;
    int32_t passPeak = 0;
    // The lengths (bytes) the pass's users want mapped, each once.
    static constexpr int32_t kMaxWanted = 8;
    int32_t wanted[kMaxWanted] = {};
    int32_t wantedCount = 0;
#if QEL_AUDIO_BUFFER_CHECKS
    int32_t madeCount = 0; // buffers made and not yet freed
#endif
};

class CAudioBufferPoolSet {
public:
    CAudioBufferPoolSet() = default;
    ~CAudioBufferPoolSet() { release(); }
    CAudioBufferPoolSet(const CAudioBufferPoolSet&) = delete;
    CAudioBufferPoolSet& operator=(const CAudioBufferPoolSet&) = delete;

    // Every field empty (nothing is freed: a set is initialised before its first use or after release).
    void init();
    // Pool `index` (0 or more), made zero-filled on first use.
    CAudioBufferPool* getPool(int32_t index);
    // Deletes the owned objects (map order, post-order over the tree), frees the owned blocks, then frees
    // the pools from the last to the first with the buffers on their lists. Buffers still held are
    // not freed (and reported in checked builds). The set is empty afterwards and may be used again.
    void release();

    // Pools by index; null until requested.
    CArray<CAudioBufferPool*> pools;
    // Singly linked list of framework blocks; each block's first 8 bytes hold the next block.
    void* ownedBlocks = nullptr;
    // Owned objects by key (deleted through their virtual destructors).
    CTreeMap<int32_t, CCheckedObject*> ownedObjects;
};

// Header access of a pooled buffer.
inline int32_t pooledBlockCapacity(const double* d) {
    return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(d) - 12);
}
inline uint32_t& pooledBlockRefCount(double* d) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(d) - 8);
}

// Makes the system map every page of [p, p + bytes) that is not mapped yet, writable, off the thread that
// will write there, and changes no byte: the whole run at once where the system can (madvise
// MADV_POPULATE_WRITE), else each page read and written back (no other thread may write there meanwhile).
void mapPages(void* p, size_t bytes);
// The same for a pooled buffer's first `doubles` values (its capacity at most); nothing for null.
void mapPooledBlock(double* d, int32_t doubles);

// Drops one reference; the last one puts the buffer back on its owner's free list. `d` must not be null.
void releasePooledBlock(double* d);
// The same through the holder's pointer; nothing when it is null. The pointer is not cleared.
inline void releasePooledBlockRef(double** pd) {
    if (*pd) releasePooledBlock(*pd);
}

} // namespace qel
