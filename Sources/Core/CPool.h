// The pooled allocator: every dynamic block of the framework comes from here.
//
// Blocks of up to 4,080 bytes come from 255 size classes of 16-byte granularity (class k serves
// 16k+1 .. 16k+16 bytes), each with a lock-free free list refilled in growing chunks from the system
// heap. Larger blocks come from the system heap one by one. A one-byte class tag sits right before
// every block (255 for large blocks), so release and reallocation need no size. Memory given to a
// size class returns to the system only when the library is unloaded.
//
// Threads: every operation may be called from any thread, the audio thread included; the common
// paths take no lock (only a refill takes the class's spin lock). A released block goes straight back
// to its class's shared free list, whichever thread releases it, so a block the audio thread took and
// another thread released is there for the audio thread's next take; no thread keeps blocks aside.
//
// With QEL_POOL_SYSTEM_HEAP (sanitizer builds) every block is a separate system-heap area, so
// sanitizers see each allocation; the class tables still exist and can be exercised directly.
// Library: qel_core.
#pragma once

#include "Platform/Atomics.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace qel {

constexpr int kPoolClassCount = 255;
constexpr uint64_t kPoolMaxClassBytes = 4080;
constexpr uint8_t kPoolLargeTag = 255;

struct CPoolSizeClass {
    plat::SpinLock lock;
    uint64_t chunkLimit = 0;
    uint64_t stride = 0;
    uint64_t chunkBlockCount = 0;
    void* chunkList = nullptr;
    plat::LifoHead freeList;
    uint8_t classIndex = 0;

    // Sets the record up for blocks of s bytes with class index k.
    void init(uint64_t s, int k);
    // Gives every chunk of the class back to the system heap, newest first.
    void freeChunks();
    // No destructor: the global table's chunks are released by poolFreeSizeClasses at unload,
    // after every other static object of the library is gone.
};

extern CPoolSizeClass poolSizeClasses[kPoolClassCount];

// Size class of a request of n bytes (0 for n == 0); above 254 means a large block.
constexpr uint64_t poolClassOf(uint64_t n) {
    return n == 0 ? 0 : ((n + 15) >> 4) - 1;
}

void* poolAllocRefill(CPoolSizeClass* sizeClass);
void* poolAllocLarge(uint64_t n);
void poolFree(void* block);
void* poolRealloc(void* block, uint64_t n);
// Usable size of a block: 16(tag + 1) for a class block, the requested size for a large block.
uint64_t poolBlockSize(const void* block);

// Sets up the 255 size classes. Runs once at library load (the framework's load-time initialiser),
// before the first pooled object exists; later calls do nothing.
void poolInitSizeClasses();
// Gives the chunks of every size class back to the system heap, class 254 down to 0. Runs at unload
// after everything that returns memory to the classes.
void poolFreeSizeClasses();

#if QEL_POOL_SYSTEM_HEAP
inline void* poolAlloc(uint64_t n) {
    return poolAllocLarge(n);
}
#else
// A block of class k: from the class's free list, else a refill.
inline void* poolAllocClass(uint64_t k) {
    CPoolSizeClass* sizeClass = &poolSizeClasses[k];
    if (void* block = plat::lifoPop(&sizeClass->freeList)) return block;
    return poolAllocRefill(sizeClass);
}

inline void* poolAlloc(uint64_t n) {
    uint64_t k = poolClassOf(n);
    if (k >= kPoolClassCount) return poolAllocLarge(n);
    return poolAllocClass(k);
}
#endif

// Mix-in whose class-level operators take objects from the pool (an empty base: adds no storage).
struct CPoolAllocated {
    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
};

// Root base of the framework's classes: objects of derived classes come from the pool.
class CCheckedObject : public CPoolAllocated {
public:
    CCheckedObject() = default;
    virtual ~CCheckedObject() = default;
};

// Base of stream classes whose objects come from the pool although their other bases do not.
class CQelMemAllocator : public CCheckedObject {};

} // namespace qel
