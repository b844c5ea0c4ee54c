#include "Audio/CAudioBufferPool.h"

#include "Core/CPool.h"

#include <cstddef>

namespace qel {
namespace {

struct THeader {
    void* rawBlock;
    CAudioBufferPool* ownerPool;
    int32_t sizeClass;
    int32_t capacity;
    uint32_t refCount;
    uint32_t unused;
};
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
    return d;
}

} // namespace

double* CAudioBufferPool::acquire(int32_t bytes) {
    if (bytes < 65537) {
        const int32_t k = (bytes - 1) >> 9;
        if (double* d = lists[k]) {
            lists[k] = nextFree(d);
            return d;
        }
        return newBuffer(this, k, ((bytes - 1) & ~int32_t(511)) + 512);
    }
    if (double* d = lists[kLargeList]) {
        lists[kLargeList] = nextFree(d);
        if (headerOf(d)->capacity >= bytes) return d;
        poolFree(headerOf(d)->rawBlock);
    }
    return newBuffer(this, kLargeList, bytes);
}

void CAudioBufferPool::freeBuffers() {
    for (double*& head : lists) {
        while (double* d = head) {
            head = nextFree(d);
            poolFree(headerOf(d)->rawBlock);
        }
    }
}

void releasePooledBlock(double* d) {
    THeader* h = headerOf(d);
    if (h->refCount != 1) {
        --h->refCount;
        return;
    }
    double*& head = h->ownerPool->lists[h->sizeClass];
    nextFree(d) = head;
    head = d;
}

} // namespace qel
