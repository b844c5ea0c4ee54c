/*
 * Keeps reference-counted arrays of doubles in one process-wide linked list, so equal requests
 * share one block. A caller tries find, and on a miss calls make, fills the data and hands the
 * entry to publish, which settles races between threads. Each reference ends in release. An entry
 * whose last reference goes is unlinked, then either retired at once or parked on the waiting
 * list, which make and a freeing release empty. Retired large blocks pass to a spare list that
 * make draws on. One spin lock guards all three lists, and pool calls that allocate or free run
 * outside it.
 */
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
    // Counts are compared before the bytes, so memcmp never reads past the shorter key. Being
    // bytewise, it treats 0.0 and -0.0 as different keys.
    return a->kind == kind && a->keyCount == keyCount &&
           (keyCount == 0 || std::memcmp(a->key, key, sizeof(double) * size_t(keyCount)) == 0);
}

constinit CSharedArrayCache gTable;

} // namespace

CSharedArrayCache& CSharedArrayCache::process() {
    return gTable;
}

// The caller must hold the lock and take its reference before letting go, since this adds none.
TSharedArray* CSharedArrayCache::findLocked(TSharedArrayKind kind, const double* key,
                                            int32_t keyCount) const {
    for (TSharedArray* a = head; a; a = a->next)
        if (sameKey(a, kind, key, keyCount)) return a;
    return nullptr;
}

TSharedArray* CSharedArrayCache::find(TSharedArrayKind kind, const double* key, int32_t keyCount) {
    plat::SpinLockGuard guard(lock);
    TSharedArray* a = findLocked(kind, key, keyCount);
    // Counted under the same lock hold as the search; otherwise a release in between could drop
    // the last reference and free the entry.
    if (a) ++a->refs;
    return a;
}

void CSharedArrayCache::freeWaiting() {
    TSharedArray* list = nullptr;
    {
        plat::SpinLockGuard guard(lock);
        // Detaching the whole list gives this thread sole ownership of it, so retire can take the
        // lock itself for each entry.
        list = std::exchange(waiting, nullptr);
    }
    while (TSharedArray* a = list) {
        // Read before retire, which ends the entry's life and may reuse its first word.
        list = a->next;
        retire(a);
    }
}

void CSharedArrayCache::retire(TSharedArray* a) {
    a->~TSharedArray();
    void* block = a;
    // Judged by the block's real size, not the size once asked for, so a reused larger block still
    // counts as large.
    if (poolBlockSize(block) < kSpareMinBytes) {
        poolFree(block);
        return;
    }
    void* oldest = nullptr;
    {
        plat::SpinLockGuard guard(lock);
        *static_cast<void**>(block) = spares;
        spares = block;
        // Beyond the kept number the oldest goes back.
        void** link = &spares;
        // With kSpareBlocks at 4, a fifth block is reached at n = 4 and cut off. Each call adds
        // one block, so at most one is ever in excess.
        for (int32_t n = 0; *link; ++n, link = static_cast<void**>(*link)) {
            if (n == kSpareBlocks) {
                oldest = *link;
                *link = nullptr;
                break;
            }
        }
    }
    if (oldest) poolFree(oldest);
}

void* CSharedArrayCache::takeSpare(uint64_t bytes) {
    plat::SpinLockGuard guard(lock);
    void** best = nullptr;
    for (void** link = &spares; *link; link = static_cast<void**>(*link)) {
        const uint64_t size = poolBlockSize(*link);
        // Remembers the link that points to the block, not the block, so it can be unlinked
        // without a second walk.
        if (size >= bytes && (!best || size < poolBlockSize(*best))) best = link;
    }
    if (!best) return nullptr;
    void* block = *best;
    *best = *static_cast<void**>(block);
    return block;
}

void CSharedArrayCache::dropSpares() {
    void* list = nullptr;
    {
        plat::SpinLockGuard guard(lock);
        list = std::exchange(spares, nullptr);
    }
    while (void* block = list) {
        list = *static_cast<void**>(block);
        poolFree(block);
    }
}

TSharedArray* CSharedArrayCache::make(TSharedArrayKind kind, const double* key, int32_t keyCount,
                                      int64_t count) {
    // Comes before takeSpare, so a large block that was waiting can serve this very request.
    freeWaiting();
    if (keyCount < 0 || count < 0 || (keyCount > 0 && !key)) return nullptr;
    const uint64_t bytes = kHeaderBytes + sizeof(double) * (uint64_t(keyCount) + uint64_t(count));
    // The threshold is 262144 bytes, so 32768 doubles of data always look for a spare, while small
    // requests skip that search and its lock.
    void* block = bytes >= kSpareMinBytes ? takeSpare(bytes) : nullptr;
    if (!block) block = poolAlloc(bytes);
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
        // Searched again because another thread may have published the same key since the caller's
        // find missed.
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
    // The caller's only reference moves to the other entry, so its own pointer is dead after this.
    retire(made);
    return other;
}

void CSharedArrayCache::release(const TSharedArray* array, bool mayFree) {
    if (!array) return;
    auto* a = const_cast<TSharedArray*>(array);
    {
        plat::SpinLockGuard guard(lock);
        if (--a->refs > 0) return;
        // An entry never published is in no list, so it skips the unlinking.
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
            // The next field is free for this list because the entry has just left the table,
            // where find can no longer reach it.
            a->next = waiting;
            waiting = a;
            return;
        }
    }
    retire(a);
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

int32_t CSharedArrayCache::spareCount() {
    plat::SpinLockGuard guard(lock);
    int32_t n = 0;
    for (const void* b = spares; b; b = *static_cast<void* const*>(b)) ++n;
    return n;
}

int32_t CSharedArrayCache::referenceCount(TSharedArrayKind kind) {
    plat::SpinLockGuard guard(lock);
    int32_t n = 0;
    // Counts published entries only; references on unpublished ones are left out.
    for (const TSharedArray* a = head; a; a = a->next)
        if (a->kind == kind) n += a->refs;
    return n;
}

} // namespace qel
