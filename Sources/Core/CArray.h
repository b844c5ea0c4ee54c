// qel::CArray<T>: the framework's growable array.
//
// The first 64 bytes of elements live inside the array object; more go to a pool block. Elements are
// plain values moved with byte copies (pointers, integers, small records). Growth while full is
// n + n*10/16 + 1. Arrays of owned strings (CArray<CString*>, in CString.h), of owned objects
// (COwnedArray<T>) and of owned byte arrays (CArray<CArray<uint8_t>*> via COwnedArray) delete their elements.
// No operation locks or reports a failure; an array is used by one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CPool.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qel {

constexpr int kArrayInlineBytes = 64;

// Capacity after growing from `capacity` by the array's growth rule once.
constexpr int32_t arrayGrowOnce(int32_t capacity) {
    return capacity + capacity * 10 / 16 + 1;
}

// Arrays created on their own (owned byte arrays, for one) come from the pool too.
template <class T> class CArrayBase : public CPoolAllocated {
    static_assert(std::is_trivially_copyable_v<T>, "array elements are moved bytewise");

public:
    static constexpr int32_t kInlineCount = kArrayInlineBytes / int32_t(sizeof(T));

    CArrayBase() = default;
    ~CArrayBase() { releaseStorage(); }
    CArrayBase(const CArrayBase&) = delete;
    CArrayBase& operator=(const CArrayBase&) = delete;

    int32_t size() const { return count; }
    bool isEmpty() const { return count == 0; }
    T& operator[](int32_t i) { return data[i]; }
    const T& operator[](int32_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }
    T& last() { return data[count - 1]; }

    bool isInline() const { return reinterpret_cast<const void*>(data) == inlineStorage; }

    // Makes the storage hold exactly n elements, content kept up to the smaller capacity.
    // The count is not changed: the caller keeps count <= n.
    void setCapacity(int32_t n) {
        if (!data) {
            data = n <= kInlineCount ? inlineData() : static_cast<T*>(poolAlloc(uint64_t(n) * sizeof(T)));
        } else if (isInline()) {
            if (n > kInlineCount) {
                T* block = static_cast<T*>(poolAlloc(uint64_t(n) * sizeof(T)));
                std::memcpy(static_cast<void*>(block), inlineStorage, size_t(capacity) * sizeof(T));
                data = block;
            }
        } else {
            data = static_cast<T*>(poolRealloc(data, uint64_t(n) * sizeof(T)));
        }
        capacity = n;
    }

    // Grows by the growth rule until the capacity reaches n.
    void reserve(int32_t n) {
        if (capacity >= n) return;
        int32_t c = capacity;
        while (c < n) c = arrayGrowOnce(c);
        setCapacity(c);
    }

    // Appends one element, growing by the rule when full.
    void add(const T& value) {
        if (count == capacity) {
            int32_t c = capacity;
            do c = arrayGrowOnce(c);
            while (c <= count);
            T copy = value; // value may live in the storage that moves
            setCapacity(c);
            data[count++] = copy;
            return;
        }
        data[count++] = value;
    }

    // Inserts at index i (0..count), moving the later elements up.
    void insertAt(int32_t i, const T& value) {
        T copy = value;
        if (count == capacity) {
            int32_t c = capacity;
            do c = arrayGrowOnce(c);
            while (c <= count);
            setCapacity(c);
        }
        std::memmove(static_cast<void*>(data + i + 1), data + i, size_t(count - i) * sizeof(T));
        data[i] = copy;
        ++count;
    }

    // Removes the element at index i, moving the later elements down.
    void removeAt(int32_t i) {
        std::memmove(static_cast<void*>(data + i), data + i + 1, size_t(count - i - 1) * sizeof(T));
        --count;
    }

    // Index of the first element equal to value, or -1.
    int32_t indexOf(const T& value) const {
        for (int32_t i = 0; i < count; ++i)
            if (data[i] == value) return i;
        return -1;
    }

    // Sets the count to n; new slots are zeroed.
    void setCountZeroed(int32_t n) {
        reserve(n);
        if (n > count) std::memset(static_cast<void*>(data + count), 0, size_t(n - count) * sizeof(T));
        count = n;
    }

    // Drops the elements, keeps the storage.
    void clearCount() { count = 0; }

    // Byte buffers: sets the capacity without keeping the content; back to inline storage for n <= 64.
    void allocate(int32_t n) {
        releaseStorage();
        data = n <= kInlineCount ? inlineData() : static_cast<T*>(poolAlloc(uint64_t(n) * sizeof(T)));
        capacity = n;
    }

    int32_t capacity = 0;
    T* data = nullptr;
    alignas(16) unsigned char inlineStorage[kArrayInlineBytes];
    int32_t count = 0;

protected:
    T* inlineData() { return reinterpret_cast<T*>(inlineStorage); }
    void releaseStorage() {
        if (data && !isInline()) poolFree(data);
        data = nullptr;
        capacity = 0;
    }
};

class CString;
// Owned string array: defined in CString.h.
template <class T> class CArray;
template <> class CArray<CString*>;

// Plain array: elements are not owned.
template <class T> class CArray : public CArrayBase<T> {};

// Array of owned objects: every non-null element is deleted (last to first) with the array.
template <class T> class COwnedArray : public CArrayBase<T*> {
public:
    ~COwnedArray() { deleteAll(); }
    // Deletes every element, last to first; the storage stays.
    void deleteAll() {
        for (int32_t i = this->count - 1; i >= 0; --i) delete this->data[i];
        this->count = 0;
    }
    // Deletes the element at i and closes the gap.
    void deleteAt(int32_t i) {
        delete this->data[i];
        this->removeAt(i);
    }
};

} // namespace qel
