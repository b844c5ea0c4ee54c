/*
 * Hands out zero-filled buffers of doubles on 64-byte boundaries and finds a common divisor of two
 * rates.
 */
#include "resampler/SigMemory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zef {

CSigAlignedBlock allocAligned(size_t count) {
    CSigAlignedBlock block;
    const size_t bytes = count * sizeof(double) + 64;
    block.raw = std::malloc(bytes);
    if (!block.raw) return block;
    std::memset(block.raw, 0, bytes);
    const uintptr_t p = (reinterpret_cast<uintptr_t>(block.raw) + 63) & ~uintptr_t(63);
    block.data = reinterpret_cast<double*>(p);
    return block;
}

void freeAligned(CSigAlignedBlock& block) {
    std::free(block.raw);
    block.raw = nullptr;
    block.data = nullptr;
}

// Subtracts until both values match: 6 and 4 become 4 and 2, then 2 and 2, giving 2. Returns 0
// after 149 rounds.
double rateDivisor(double a, double b) {
    for (int i = 0; i < 149; ++i) {
        const double d = a - b;
        if (d == 0.0) return b;
        a = b;
        b = std::fabs(d);
    }
    return 0.0;
}

} // namespace zef
