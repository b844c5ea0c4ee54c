// qel::CStock: objects of one kind made ahead for a thread that must not allocate (the audio thread),
// and given back to be used again.
//
// A stock has room for a number of objects. Room is added and objects are made off the audio thread
// (reserve, addRoom); a take on any thread hands out a kept object or, when none is kept, returns null
// and counts a miss, so that a caller on the audio thread never reaches an allocator through the stock.
// An object given back is kept while the kept ones fill less than the room, else freed on the giving
// thread. Room taken away (removeRoom) leaves the objects beyond it until a trim frees them, off the
// audio thread.
//
// Usage:
//
//     CStock<TRecord> records;
//     records.reserve(64);                      // registration, user-interface thread
//     TRecord* r = records.take();              // audio thread
//     if (!r) r = fallback();                   // a miss, counted in records.misses()
//     records.giveBack(r);                      // once done with it, any thread
//     records.removeRoom(64); records.trim();   // unregistration
//
// Freeing: the Free policy's call operator frees one object (default: delete).
//
// Threads: take, giveBack, removeRoom and the counts on any thread, the audio thread included; they hold
// the stock's spin lock only to move one pointer (giveBack past the room frees after the lock, on the
// calling thread). reserve, addRoom, setRoom (which may grow the stock's storage) and trim: never the
// audio thread. The destructor frees every kept object; nobody else may use the stock then.
// Library: qel_core.
#pragma once

#include "Core/CPool.h"
#include "Platform/Atomics.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qel {

template <class T> struct CStockDelete {
    void operator()(T* object) const { delete object; }
};

template <class T, class Free = CStockDelete<T>> class CStock {
public:
    CStock() = default;
    CStock(const CStock&) = delete;
    CStock& operator=(const CStock&) = delete;
    ~CStock() {
        for (int32_t i = 0; i < count; ++i) Free()(kept[i]);
        if (kept) poolFree(kept);
    }

    // Room for n more, filled with objects made by make() (a callable returning T*).
    template <class Make> void reserve(int32_t n, Make make) {
        addRoom(n);
        for (int32_t i = 0; i < n; ++i) giveBack(make());
    }
    void reserve(int32_t n) {
        reserve(n, [] { return new T(); });
    }

    // Room for n more, with no object made: objects given back are kept up to it.
    void addRoom(int32_t n) {
        int32_t needed = 0;
        {
            plat::SpinLockGuard guard(lock);
            room += n;
            needed = room;
        }
        growTo(needed);
    }

    // Room for n in all (not below 0); the kept objects beyond it stay until trim.
    void setRoom(int32_t n) {
        {
            plat::SpinLockGuard guard(lock);
            room = n > 0 ? n : 0;
        }
        growTo(n);
    }

    // Room for n fewer (never below 0); the kept objects beyond it stay until trim.
    void removeRoom(int32_t n) {
        plat::SpinLockGuard guard(lock);
        room = room > n ? room - n : 0;
    }

    // Frees the kept objects beyond the room.
    void trim() {
        for (;;) {
            T* object = nullptr;
            {
                plat::SpinLockGuard guard(lock);
                if (count <= room) return;
                object = kept[--count];
            }
            Free()(object);
        }
    }

    // A kept object, or null (a miss, counted) when none is kept.
    T* take() {
        {
            plat::SpinLockGuard guard(lock);
            if (count > 0) return kept[--count];
        }
        missCount.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

    // Keeps the object while there is room, else frees it; returns whether it was kept. Null is ignored.
    bool giveBack(T* object) {
        if (!object) return false;
        {
            plat::SpinLockGuard guard(lock);
            if (count < room && count < slots) {
                kept[count++] = object;
                return true;
            }
        }
        Free()(object);
        return false;
    }

    int32_t keptCount() {
        plat::SpinLockGuard guard(lock);
        return count;
    }
    int32_t roomCount() {
        plat::SpinLockGuard guard(lock);
        return room;
    }
    // Takes that found the stock empty, since it was made.
    uint64_t misses() const { return missCount.load(std::memory_order_relaxed); }

private:
    // Storage for at least n pointers. It grows outside the lock; a take or give back meanwhile works
    // on the old storage.
    void growTo(int32_t n) {
        {
            plat::SpinLockGuard guard(lock);
            if (n <= slots) return;
        }
        auto* grown = static_cast<T**>(poolAlloc(uint64_t(n) * sizeof(T*)));
        T** old = nullptr;
        {
            plat::SpinLockGuard guard(lock);
            if (slots < n) {
                if (count > 0) std::memcpy(static_cast<void*>(grown), kept, size_t(count) * sizeof(T*));
                old = std::exchange(kept, grown);
                slots = n;
                grown = nullptr;
            }
        }
        if (old) poolFree(old);
        if (grown) poolFree(grown); // grown by another thread meanwhile
    }

    plat::SpinLock lock;
    T** kept = nullptr; // the kept objects, count of them, in storage for `slots`
    int32_t count = 0;
    int32_t slots = 0;
    int32_t room = 0;
    std::atomic<uint64_t> missCount{0};
};

} // namespace qel
