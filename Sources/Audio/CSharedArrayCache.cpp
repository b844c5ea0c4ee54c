#include "Audio/CSharedArrayCache.h"

#include "Core/CPool.h"

#include <cstring>
#include <new>
#include <utility>

namespace qel {

namespace {

// The header, then the key, then the data, in one block.
constexpr uint64_t kHeaderBytes = (sizeof(TSharedArray) + 15) & ~uint64_t(15);

bool sameKey(const TSharedArray* a, TSharedArrayKind kind, const double* key, int32_t keyCount) {
    return a->kind == kind && a->keyCount == keyCount &&
           (keyCount == 0 || std::memcmp(a->key, key, sizeof(double) * size_t(keyCount)) == 0);
}

void freeEntry(TSharedArray* a) {
    a->~TSharedArray();
    poolFree(a);
}

constinit CSharedArrayCache gTable;

} // namespace

CSharedArrayCache& CSharedArrayCache::process() {
    return gTable;
}

TSharedArray* CSharedArrayCache::findLocked(TSharedArrayKind kind, const double* key,
                                            int32_t keyCount) const {
    for (TSharedArray* a = head; a; a = a->next)
        if (sameKey(a, kind, key, keyCount)) return a;
    return nullptr;
}

TSharedArray* CSharedArrayCache::find(TSharedArrayKind kind, const double* key, int32_t keyCount) {
    plat::SpinLockGuard guard(lock);
    TSharedArray* a = findLocked(kind, key, keyCount);
    if (a) ++a->refs;
    return a;
}

void CSharedArrayCache::freeWaiting() {
    TSharedArray* list = nullptr;
    {
        plat::SpinLockGuard guard(lock);
        list = std::exchange(waiting, nullptr);
    }
    while (TSharedArray* a = list) {
        list = a->next;
        freeEntry(a);
    }
}

TSharedArray* CSharedArrayCache::make(TSharedArrayKind kind, const double* key, int32_t keyCount,
                                      int64_t count) {
    freeWaiting();
    if (keyCount < 0 || count < 0 || (keyCount > 0 && !key)) return nullptr;
    const uint64_t bytes = kHeaderBytes + sizeof(double) * (uint64_t(keyCount) + uint64_t(count));
    void* block = poolAlloc(bytes);
    if (!block) return nullptr;
    auto* a = new (block) TSharedArray();
    auto* keyCopy = reinterpret_cast<double*>(static_cast<char*>(block) + kHeaderBytes);
    if (keyCount > 0) std::memcpy(keyCopy, key, sizeof(double) * size_t(keyCount));
    a->key = keyCopy;
    a->keyCount = keyCount;
    a->data = keyCopy + keyCount;
    a->count = count;
    a->value = 0.0;
    a->kind = kind;
    a->refs = 1;
    a->published = 0;
    a->next = nullptr;
    return a;
}

TSharedArray* CSharedArrayCache::publish(TSharedArray* made) {
    if (!made || made->published) return made;
    TSharedArray* other = nullptr;
    {
        plat::SpinLockGuard guard(lock);
        other = findLocked(made->kind, made->key, made->keyCount);
        if (other) {
            ++other->refs;
        } else {
            made->published = 1;
            made->next = head;
            head = made;
        }
    }
    if (!other) return made;
    freeEntry(made);
    return other;
}

void CSharedArrayCache::release(const TSharedArray* array, bool mayFree) {
    if (!array) return;
    auto* a = const_cast<TSharedArray*>(array);
    {
        plat::SpinLockGuard guard(lock);
        if (--a->refs > 0) return;
        if (a->published) {
            for (TSharedArray** link = &head; *link; link = &(*link)->next) {
                if (*link == a) {
                    *link = a->next;
                    break;
                }
            }
            a->published = 0;
        }
        if (!mayFree) {
            a->next = waiting;
            waiting = a;
            return;
        }
    }
    freeEntry(a);
    freeWaiting();
}

int32_t CSharedArrayCache::entryCount() {
    plat::SpinLockGuard guard(lock);
    int32_t n = 0;
    for (const TSharedArray* a = head; a; a = a->next) ++n;
    return n;
}

int32_t CSharedArrayCache::waitingCount() {
    plat::SpinLockGuard guard(lock);
    int32_t n = 0;
    for (const TSharedArray* a = waiting; a; a = a->next) ++n;
    return n;
}

int32_t CSharedArrayCache::referenceCount(TSharedArrayKind kind) {
    plat::SpinLockGuard guard(lock);
    int32_t n = 0;
    for (const TSharedArray* a = head; a; a = a->next)
        if (a->kind == kind) n += a->refs;
    return n;
}

} // namespace qel
