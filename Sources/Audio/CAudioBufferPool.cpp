#include "Audio/CAudioBufferPool.h"

#include "Core/CConsole.h"
#include "Core/CPool.h"

#include <sys/mman.h>

#include <algorithm>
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

// A buffer handed out by acquire: counted inside a silent pass only.
double* handOut(CAudioBufferPool* pool, double* d) {
    if (pool->passOpen && int32_t(++pool->passHeld) > pool->passPeak)
        pool->passPeak = int32_t(pool->passHeld);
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
        if (lists[k]) return handOut(this, popFree(lists[k]));
        // A block pool's request whose class is empty takes the nearest larger free buffer (which goes
        // back to its own class).
        if (takesLarger)
            for (int32_t j = k + 1; j < kLargeList; ++j)
                if (lists[j]) return handOut(this, popFree(lists[j]));
        return handOut(this, newBuffer(this, k, ((bytes - 1) & ~int32_t(511)) + 512));
    }
    // The smallest free large buffer that fits. Buffers that do not fit stay listed: graphs whose
    // large buffers differ in size (impulse spectra, loader blocks) then reuse all of them instead of
    // freeing and allocating again on every switch.
    double** best = nullptr;
    for (double** link = &lists[kLargeList]; *link; link = &nextFree(*link)) {
        const int32_t capacity = headerOf(*link)->capacity;
        if (capacity >= bytes && (!best || capacity < headerOf(*best)->capacity)) best = link;
    }
    if (best) return handOut(this, popFree(*best));
    return handOut(this, newBuffer(this, kLargeList, bytes));
}

void CAudioBufferPool::addFree(int32_t bytes, int32_t count) {
    if (bytes < 1) bytes = 1;
    if (bytes > 65536) return;
    const int32_t k = (bytes - 1) >> 9;
    for (int32_t i = 0; i < count; ++i) {
        ++passHeld; // as if handed out, so that the release counts it back
        releasePooledBlock(newBuffer(this, k, (k + 1) * 512));
    }
}

int32_t CAudioBufferPool::dropFree(int32_t bytes, int32_t count) {
    if (bytes < 1) bytes = 1;
    if (bytes > 65536) return 0;
    const int32_t k = (bytes - 1) >> 9;
    int32_t dropped = 0;
    for (; dropped < count && lists[k]; ++dropped) freeRaw(this, popFree(lists[k]));
    return dropped;
}

void CAudioBufferPool::wantMapped(int32_t bytes) {
    if (bytes < 1) return;
    for (int32_t i = 0; i < wantedCount; ++i)
        if (wanted[i] == bytes) return;
    if (wantedCount < kMaxWanted) wanted[wantedCount++] = bytes;
}

void CAudioBufferPool::mapPass() {
    passOpen = 0;
    const int32_t held = passPeak;
    for (int32_t w = 0; w < wantedCount && held > 0; ++w) {
        const int32_t bytes = wanted[w];
        // The lists acquire looks at for this length, in its order: its class, then (in a pool that takes
        // larger buffers) the larger ones; the large list alone above 64 KiB.
        const int32_t first = bytes < 65537 ? (bytes - 1) >> 9 : kLargeList;
        const int32_t last = bytes < 65537 ? (takesLarger ? kLargeList - 1 : first) : kLargeList;
        int32_t left = held;
        for (int32_t k = first; k <= last && left > 0; ++k)
            for (double* d = lists[k]; d && left > 0; d = nextFree(d)) {
                const int32_t capacity = headerOf(d)->capacity;
                if (capacity < bytes) continue; // (the large list's smaller buffers)
                mapPages(d, size_t(bytes));
                --left;
            }
    }
    wantedCount = 0;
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

void mapPages(void* p, size_t bytes) {
    if (bytes == 0) return;
    constexpr uintptr_t kPage = 4096; // the smallest page there is
#ifdef MADV_POPULATE_WRITE
    // The system maps the whole run at once, writable, without changing a byte (half the time of a write
    // per page, a third of a read and a write back, which first maps the shared zero page).
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
#endif
    // Else every 4 KiB and the last byte read and written back.
    auto* first = static_cast<volatile unsigned char*>(p);
    volatile unsigned char* last = first + (bytes - 1);
    for (volatile unsigned char* b = first; b < last;
         b = reinterpret_cast<volatile unsigned char*>((reinterpret_cast<uintptr_t>(b) | (kPage - 1)) + 1))
        *b = *b;
    *last = *last;
}

void mapPooledBlock(double* d, int32_t doubles) {
    if (!d || doubles <= 0) return;
    const int32_t bytes = std::min(doubles * int32_t(sizeof(double)), headerOf(d)->capacity);
    mapPages(d, size_t(bytes));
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
    CAudioBufferPool* owner = h->ownerPool;
    --owner->passHeld;
    double*& head = owner->lists[h->sizeClass];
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
