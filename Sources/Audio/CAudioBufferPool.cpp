#include "Audio/CAudioBufferPool.h"

#include "Core/CConsole.h"
#include "Core/CPool.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel {
namespace {

struct THeader {
    void* rawBlock;
    CAudioBufferPool* ownerPool;
    int32_t sizeClass;
    int32_t capacity;
    uint32_t refCount;
    uint32_t spare; // checked builds: kFreeMark while the buffer is on a free list
};
constexpr uint32_t kFreeMark = 0x46524545u;
static_assert(sizeof(THeader) == 32);

THeader* headerOf(double* d) {
    return reinterpret_cast<THeader*>(reinterpret_cast<char*>(d) - 32);
}

double*& nextFree(double* d) {
    return *reinterpret_cast<double**>(d);
}

double* newBuffer(CAudioBufferPool* pool, int32_t sizeClass, int32_t capacity) {
    char* raw = static_cast<char*>(poolAlloc(uint64_t(capacity) + 48));
    auto* d = reinterpret_cast<double*>(((reinterpret_cast<uintptr_t>(raw) + 32) & ~uintptr_t(15)) + 16);
    THeader* h = headerOf(d);
    h->rawBlock = raw;
    h->ownerPool = pool;
    h->sizeClass = sizeClass;
    h->capacity = capacity;
    h->refCount = 1;
    h->spare = 0;
#if QEL_AUDIO_BUFFER_CHECKS
    ++pool->madeCount;
#endif
    return d;
}

double* popFree(double*& head) {
    double* d = head;
    head = nextFree(d);
    headerOf(d)->spare = 0;
    return d;
}

void freeRaw(CAudioBufferPool* pool, double* d) {
#if QEL_AUDIO_BUFFER_CHECKS
    --pool->madeCount;
#else
    (void)pool;
#endif
    poolFree(headerOf(d)->rawBlock);
}

} // namespace

double* CAudioBufferPool::acquire(int32_t bytes) {
    if (bytes < 1) bytes = 1;
    if (bytes < 65537) {
        const int32_t k = (bytes - 1) >> 9;
        if (lists[k]) return popFree(lists[k]);
        // A block pool's request whose class is empty takes the nearest larger free buffer (which goes
        // back to its own class).
        if (takesLarger)
            for (int32_t j = k + 1; j < kLargeList; ++j)
                if (lists[j]) return popFree(lists[j]);
        return newBuffer(this, k, ((bytes - 1) & ~int32_t(511)) + 512);
    }
    // The smallest free large buffer that fits. Buffers that do not fit stay listed: graphs whose
    // large buffers differ in size (impulse spectra, loader blocks) then reuse all of them instead of
    // freeing and allocating again on every switch.
    double** best = nullptr;
    for (double** link = &lists[kLargeList]; *link; link = &nextFree(*link)) {
        const int32_t capacity = headerOf(*link)->capacity;
        if (capacity >= bytes && (!best || capacity < headerOf(*best)->capacity)) best = link;
    }
    if (best) return popFree(*best);
    return newBuffer(this, kLargeList, bytes);
}

void CAudioBufferPool::addFree(int32_t bytes, int32_t count) {
    if (bytes < 1) bytes = 1;
    if (bytes > 65536) return;
    const int32_t k = (bytes - 1) >> 9;
    for (int32_t i = 0; i < count; ++i) releasePooledBlock(newBuffer(this, k, (k + 1) * 512));
}

int32_t CAudioBufferPool::dropFree(int32_t bytes, int32_t count) {
    if (bytes < 1) bytes = 1;
    if (bytes > 65536) return 0;
    const int32_t k = (bytes - 1) >> 9;
    int32_t dropped = 0;
    for (; dropped < count && lists[k]; ++dropped) freeRaw(this, popFree(lists[k]));
    return dropped;
}

int32_t CAudioBufferPool::freeBuffers() {
    for (double*& head : lists) {
        while (double* d = head) {
            head = nextFree(d);
            freeRaw(this, d);
        }
    }
#if QEL_AUDIO_BUFFER_CHECKS
    return madeCount;
#else
    return 0;
#endif
}

void releasePooledBlock(double* d) {
    THeader* h = headerOf(d);
    if (h->refCount != 1) {
        --h->refCount;
        return;
    }
#if QEL_AUDIO_BUFFER_CHECKS
    if (h->spare == kFreeMark) {
        std::fputs("qel: audio buffer released twice\n", stderr);
        std::abort();
    }
    h->spare = kFreeMark;
#endif
    double*& head = h->ownerPool->lists[h->sizeClass];
    nextFree(d) = head;
    head = d;
}

// --- Pool set --------------------------------------------------------------------------------------

void CAudioBufferPoolSet::init() {
    pools.clearCount();
    ownedBlocks = nullptr;
    ownedObjects.clear();
}

CAudioBufferPool* CAudioBufferPoolSet::getPool(int32_t index) {
    if (pools.size() <= index) pools.setCountZeroed(index + 1);
    CAudioBufferPool*& pool = pools[index];
    if (!pool) {
        // A plain zero-filled block of the 129 list heads (and the checked builds' count).
        void* block = poolAlloc(sizeof(CAudioBufferPool));
        std::memset(block, 0, sizeof(CAudioBufferPool));
        pool = new (block) CAudioBufferPool();
    }
    return pool;
}

namespace {
void deleteOwned(CTreeNode<int32_t, CCheckedObject*>* node) {
    if (!node) return;
    deleteOwned(static_cast<CTreeNode<int32_t, CCheckedObject*>*>(node->left));
    deleteOwned(static_cast<CTreeNode<int32_t, CCheckedObject*>*>(node->right));
    delete node->value;
    node->value = nullptr;
}
} // namespace

void CAudioBufferPoolSet::release() {
    if (auto* top = ownedObjects.first()) {
        while (top->parent) top = static_cast<decltype(top)>(top->parent);
        deleteOwned(top);
    }
    ownedObjects.clear();
    while (void* block = ownedBlocks) {
        ownedBlocks = *static_cast<void**>(block);
        poolFree(block);
    }
    int32_t held = 0;
    for (int32_t i = pools.size() - 1; i >= 0; --i) {
        if (CAudioBufferPool* pool = pools[i]) {
            held += pool->freeBuffers();
            pool->~CAudioBufferPool();
            poolFree(pool);
        }
    }
    pools.clearCount();
    pools.allocate(0); // frees a storage block outside the inline part
    if (held > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Audio buffer pool set released with %d buffers still held.",
                      int(held));
        writeConsole(line, true);
    }
}

} // namespace qel
