// Aligned sample buffers of the resampler library: every buffer is allocated with 64 bytes of slack and
// its first sample placed on a 64-byte boundary. The raw block is kept beside the aligned pointer.
//
// The blocks come from the system heap: the library's caches hold theirs until the library is unloaded,
// after the framework allocator has been taken down, so they must not depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zef {

struct CSigAlignedBlock {
    void* raw = nullptr;
    double* data = nullptr;
};

// Allocates count doubles (zeroed) aligned to 64 bytes; on failure both pointers stay null.
CSigAlignedBlock allocAligned(size_t count);
void freeAligned(CSigAlignedBlock& block);

// Number of base-2 digits of v (v >= 0); 1 for v = 0.
inline int32_t bitLength(uint32_t v) {
    int32_t n = 1;
    while (v >> n) ++n;
    return n;
}

// Common divisor of two rates sought by subtraction: at most 149 steps of (a, b) = (b, |a - b|) until
// a = b. Returns 0 when none was found within the steps.
double rateDivisor(double a, double b);

} // namespace zef
