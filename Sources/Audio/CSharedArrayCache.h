// qel::CSharedArrayCache: one process-wide table of read-only arrays of doubles that every plug-in
// instance of the process would otherwise compute alike (the taps of a designed oversampling filter, a
// built-in or user impulse brought to the graph's rate), so that a second instance takes the first one's
// array instead of computing it again.
//
// An entry is found by its kind and its key, a list of doubles compared bit for bit: the key holds
// everything the array is computed from, so that a found array is exactly what computing it afresh would
// give. Entries are counted references: each user holds one and lets go with release; the last release
// unlinks the entry and frees it, so the table holds only what some instance uses (no growth over cycles
// of making and deleting instances).
//
// Usage:
//     CSharedArrayCache& cache = CSharedArrayCache::process();
//     TSharedArray* a = cache.find(kind, key, keyCount);      // a reference, or null
//     if (!a) {
//         a = cache.make(kind, key, keyCount, n); // unpublished, one reference
//         fill(a->data, n);
//         a = cache.publish(a);  // the entry another thread published meanwhile wins; ours is freed
//     }
//     use(a->data, a->count);
//     cache.release(a);
//
// Memory: an entry is one block of the framework pool (header, key and data), allocated by make only;
// find, publish and release allocate nothing (release and a losing publish free an entry's block, a release
// on the audio thread leaves that to a later call). A large block (kSpareMinBytes and up: an impulse at the
// graph's rate) is not given back to the system but kept, up to kSpareBlocks of them, for the next make that
// it holds: giving memory back makes the kernel flush the translations of every thread of the process, the
// audio threads in the middle of their blocks included, and a tape change would do it at every change.
//
// Threads: any thread, the audio thread included. The table is guarded by a spin lock held only to walk
// and link its short list (no allocation, no freeing, no waiting under it). An entry's data is written only
// before publish and is read-only afterwards.
// Library: qel_audio_dsp.
#pragma once

#include "Platform/Atomics.h"

#include <cstdint>

namespace qel {

// Kinds of shared arrays.
enum class TSharedArrayKind : uint32_t {
    firLowPass = 1,     // the taps of a Kaiser-windowed low-pass
    impulseBuiltIn = 2, // a shipped impulse at the graph's rate: its channels one after another
    impulseFile = 3,    // a user file's impulse at the graph's rate: its channels one after another
};

struct TSharedArray {
    double* data; // count doubles, read-only once published
    int64_t count;
    double value; // one number computed with the array (an impulse's loudness gain), else 0
    const double* key;
    int32_t keyCount;
    TSharedArrayKind kind;
    int32_t refs;       // under the table's lock
    uint8_t published;  // linked into the table
    TSharedArray* next; // the table's list
};

class CSharedArrayCache {
public:
    // The process's table (constant-initialised: no first-use guard on any thread).
    static CSharedArrayCache& process();

    // The published array of `kind` under `key`, with one more reference taken; null when there is none.
    TSharedArray* find(TSharedArrayKind kind, const double* key, int32_t keyCount);

    // A new unpublished entry with room for `count` doubles (not cleared), holding one reference; null
    // when the framework pool cannot give the block or a size is negative. The entries waiting to be
    // freed go first.
    TSharedArray* make(TSharedArrayKind kind, const double* key, int32_t keyCount, int64_t count);

    // Links a filled entry made by make into the table and returns it; when an equal entry was published
    // meanwhile, that one is returned with a reference taken and `made` is freed.
    TSharedArray* publish(TSharedArray* made);

    // Lets go of one reference (null is ignored): the last one unlinks the entry and frees it. With
    // `mayFree` off (the audio thread, where a large block must not go back to the system heap) the
    // unlinked entry waits on the table's list of entries to free, emptied by the next make or release
    // that may free.
    void release(const TSharedArray* array, bool mayFree = true);

    // Blocks of this size and up are kept for reuse when their entry goes, at most kSpareBlocks of them.
    static constexpr uint64_t kSpareMinBytes = uint64_t(256) << 10;
    static constexpr int32_t kSpareBlocks = 4;

    // Frees the blocks kept for reuse (at unload).
    void dropSpares();

    // Published entries, entries waiting to be freed, blocks kept for reuse, and the references held on
    // those of `kind`.
    int32_t entryCount();
    int32_t waitingCount();
    int32_t spareCount();
    int32_t referenceCount(TSharedArrayKind kind);
    // Calls visit(entry, references) for every published entry, under the table's lock (visit must not
    // call the table).
    template <class F> void forEach(F visit) {
        plat::SpinLockGuard guard(lock);
        for (const TSharedArray* a = head; a; a = a->next) visit(a, a->refs);
    }

private:
    TSharedArray* findLocked(TSharedArrayKind kind, const double* key, int32_t keyCount) const;
    void freeWaiting();
    // Frees an entry's block, or keeps a large one for a later make.
    void retire(TSharedArray* a);
    // A kept block of at least `bytes` bytes (the smallest), or null.
    void* takeSpare(uint64_t bytes);

    plat::SpinLock lock;
    TSharedArray* head = nullptr;
    TSharedArray* waiting = nullptr; // unlinked on a thread that may not free
    void* spares = nullptr;          // kept blocks, newest first, linked through their first word
};

} // namespace qel
