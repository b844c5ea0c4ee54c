#pragma once
// Pooled audio buffers: 16-byte aligned arrays of doubles with a header in front (raw block, owner pool, size
// class, capacity, reference count). A holder keeps only the data pointer D; whoever drops the last reference
// puts the buffer back on its pool's free list, and nothing goes back to the framework allocator while the
// pool lives, so steady-state processing never allocates.
//
// Header, at fixed distances before D (the release routine depends on them):
//   D - 32 raw block (for freeing), D - 24 owner pool, D - 16 i32 size class (0..127 small, 128 large),
//   D - 12 i32 capacity in bytes, D - 8 u32 reference count (1 while on a free list).
//
// Threads: a pool has no lock; it is used by one thread at a time (the thread that runs the audio graph).
#include <cstdint>

namespace qel {

class CAudioBufferPool {
public:
    static constexpr int kLargeList = 128;
    static constexpr int kListCount = 129;

    // Returns a buffer of at least `bytes` bytes (1 .. 2^31 - 1) with reference count 1. Small requests
    // (up to 64 KiB) come from the free list of their 512-byte class; larger ones look only at the head of
    // the large list and reuse it when its capacity suffices.
    double* acquire(int32_t bytes);

    // Frees every buffer on the free lists back to the framework allocator (the pool set does this when it is
    // released). Buffers still held are not touched.
    void freeBuffers();

    double* lists[kListCount] = {};
};

// Header access of a pooled buffer.
inline int32_t pooledBlockCapacity(const double* d) {
    return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(d) - 12);
}
inline uint32_t& pooledBlockRefCount(double* d) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(d) - 8);
}

// Drops one reference; the last one puts the buffer back on its owner's free list. `d` must not be null.
void releasePooledBlock(double* d);
// The same through the holder's pointer; nothing when it is null. The pointer is not cleared.
inline void releasePooledBlockRef(double** pd) {
    if (*pd) releasePooledBlock(*pd);
}

} // namespace qel
