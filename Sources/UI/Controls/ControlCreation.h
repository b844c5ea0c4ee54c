// Creation of controls from the pooled allocator: the block is taken without throwing, zero-filled and
// the object constructed in it, so a creator answers null when the pool has no memory left.
// Library: qel_controls.
#pragma once

#include "Core/CPool.h"

#include <cstring>
#include <new>

namespace qel {

// A new T in a zero-filled pool block, or null when the pool has none. T's class-level operator delete
// (the pool's) frees it.
template <class T> T* createZeroFilled() {
    void* block = poolAlloc(sizeof(T));
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(T));
    return ::new (block) T();
}

} // namespace qel
