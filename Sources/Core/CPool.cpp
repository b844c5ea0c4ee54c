/*
 * Carves malloc areas into tagged blocks, many to a chunk for the size classes and one to an area
 * for large requests. The tag decides what happens later: poolFree uses it to choose between a
 * class's free list and the system heap, and poolBlockSize to find the size. Each chunk begins
 * with a link to the previous one, which freeChunks follows. poolInitSizeClasses must run before
 * the first class allocation, since strides and block counts are zero until then.
 */
#include "Core/CPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel {

CPoolSizeClass poolSizeClasses[kPoolClassCount];

namespace {

// The offset is 10 to 25 bytes, 16 for an aligned area. That leaves room for a chunk's 8-byte link
// and the first tag, or for a large block's offset byte, size and tag.
uint8_t* firstBlockIn(uint8_t* area) {
    // First 16-byte-aligned address at least 10 bytes into the area.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 25) & ~uintptr_t(15));
}

void* systemAlloc(uint64_t bytes) {
    void* area = std::malloc(bytes);
    if (!area) {
        // The framework has no failure path for memory; stop loudly rather than corrupt memory.
        std::fputs("qel: out of memory\n", stderr);
        std::abort();
    }
    return area;
}

bool classesReady = false;

void freeAllClasses() {
    for (int k = kPoolClassCount - 1; k >= 0; --k) poolSizeClasses[k].freeChunks();
}

} // namespace

void CPoolSizeClass::init(uint64_t s, int k) {
    classIndex = static_cast<uint8_t>(k);
    chunkBlockCount = 4;
    // The extra 16 bytes hold the next block's tag and keep the alignment: s = 32 gives a stride
    // of 48.
    stride = (s < 17 ? 16 : (s & ~uint64_t(15))) + 16;
    chunkLimit = stride >= 1024 ? 48 : stride >= 512 ? 64 : stride >= 256 ? 256 : 512;
}

void CPoolSizeClass::freeChunks() {
    while (chunkList) {
        void* previous = *static_cast<void**>(chunkList);
        std::free(chunkList);
        chunkList = previous;
    }
    // The list's nodes lay inside the chunks just freed.
    freeList = plat::LifoHead{};
}

void poolInitSizeClasses() {
    if (classesReady) return;
    classesReady = true;
    for (int k = 0; k < kPoolClassCount; ++k) poolSizeClasses[k].init(16 * (k + 1), k);
}

void poolFreeSizeClasses() {
    if (!classesReady) return;
    classesReady = false;
    freeAllClasses();
}

void* poolAllocRefill(CPoolSizeClass* sizeClass) {
    // Wait for the refill lock, but take any block that another thread frees (or the refilling
    // thread pushes) meanwhile.
    while (!sizeClass->lock.tryLock()) {
        if (void* block = plat::lifoPop(&sizeClass->freeList)) return block;
    }
    const uint64_t count = sizeClass->chunkBlockCount;
    const uint64_t stride = sizeClass->stride;
    auto* area = static_cast<uint8_t*>(systemAlloc(stride * count + 24));
    *reinterpret_cast<void**>(area) = sizeClass->chunkList;
    sizeClass->chunkList = area;

    uint8_t* first = firstBlockIn(area);
    first[-1] = sizeClass->classIndex;
    uint8_t* block = first;
    for (uint64_t i = 1; i < count; ++i) {
        block += stride;
        // The tag must be in place before the push, as another thread may pop and free the block
        // at once.
        block[-1] = sizeClass->classIndex;
        plat::lifoPush(&sizeClass->freeList, block);
    }
    // Counts run 4, 6, 9, 14, 22, 35, 56: the limit is tested before growing, so a limit of 48
    // ends at 56.
    if (count < sizeClass->chunkLimit) sizeClass->chunkBlockCount = count + ((count * 10) >> 4);
    sizeClass->lock.unlock();
    return first;
}

void* poolAllocLarge(uint64_t n) {
    auto* area = static_cast<uint8_t*>(systemAlloc(n + 25));
    // Each leading byte holds its own offset, and the one at block - 10 survives the size and tag
    // written below. For a block at offset 16 poolFree reads 6 there, and 16 - 10 - 6 = 0 leads
    // back to area.
    for (int i = 0; i < 16; ++i) area[i] = static_cast<uint8_t>(i);
    uint8_t* block = firstBlockIn(area);
    std::memcpy(block - 9, &n, sizeof n);
    block[-1] = kPoolLargeTag;
    return block;
}

void poolFree(void* p) {
    auto* block = static_cast<uint8_t*>(p);
    const uint8_t tag = block[-1];
    if (tag == kPoolLargeTag) {
        std::free(block - 10 - block[-10]);
        return;
    }
    plat::lifoPush(&poolSizeClasses[tag].freeList, block);
}

uint64_t poolBlockSize(const void* p) {
    auto* block = static_cast<const uint8_t*>(p);
    const uint8_t tag = block[-1];
    if (tag != kPoolLargeTag) return 16 * (uint64_t(tag) + 1);
    uint64_t n;
    std::memcpy(&n, block - 9, sizeof n);
    return n;
}

void* poolRealloc(void* block, uint64_t n) {
    if (!block) return poolAlloc(n);
    const uint64_t oldSize = poolBlockSize(block);
    // A class block counts with its full capacity, so asking for 20 bytes of a 32-byte block still
    // moves it.
    if (oldSize == n) return block;
    void* fresh = poolAlloc(n);
    std::memcpy(fresh, block, oldSize < n ? oldSize : n);
    poolFree(block);
    return fresh;
}

} // namespace qel
