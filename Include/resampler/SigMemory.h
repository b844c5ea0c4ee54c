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

// Appends n samples to a ring of ringLen doubles (a power of two) at writePos, copying those that land
// in the first mirrorLen entries also behind the ring, so that a filter read never wraps. Returns the new
// write position.
inline int32_t writeRing(double* ring, int32_t ringLen, int32_t mirrorLen, int32_t writePos, const double* in,
                         int32_t n) {
    for (int32_t i = 0; i < n; ++i) ring[writePos + i] = in[i];
    for (int32_t i = writePos; i < mirrorLen && i < writePos + n; ++i) ring[ringLen + i] = ring[i];
    return (writePos + n) & (ringLen - 1);
}

// Drops the first latencyLeft of the m outputs just written at op (moving op past them); returns the
// number of outputs kept.
inline int32_t skipLatency(int32_t& latencyLeft, int32_t m, double*& op) {
    if (latencyLeft <= 0) return m;
    if (latencyLeft >= m) {
        latencyLeft -= m;
        return 0;
    }
    op += latencyLeft;
    const int32_t kept = m - latencyLeft;
    latencyLeft = 0;
    return kept;
}

// Common divisor of two rates sought by subtraction: at most 149 steps of (a, b) = (b, |a - b|) until
// a = b. Returns 0 when none was found within the steps.
double rateDivisor(double a, double b);

} // namespace zef
