#include "Core/CRandomState.h"

#include <sys/time.h>

namespace qel {

namespace {

using U128 = unsigned __int128;

// One multiply-and-fold round: the 128-bit product's halves exclusive-or'ed together.
uint64_t mixRound(uint64_t a, uint64_t b) {
    const U128 product = U128(a) * U128(b);
    return uint64_t(product) ^ uint64_t(product >> 64);
}

} // namespace

CRandomState::~CRandomState() {
    release();
}

void CRandomState::release() {
    delete[] block_;
    block_ = nullptr;
}

void CRandomState::seed() {
    lock_.unlock();
    timeval now{};
    gettimeofday(&now, nullptr);
    if (!block_) block_ = new unsigned char[1];
    const unsigned char onStack = 0;
    uint64_t h = 0x9E3779B97F4A7C15ull;
    const uint64_t parts[] = {uint64_t(now.tv_sec), uint64_t(now.tv_usec), uint64_t(uintptr_t(block_)),
                              uint64_t(uintptr_t(this)), uint64_t(uintptr_t(&onStack))};
    for (uint64_t part : parts) h = mixRound(h ^ part, 0xA0761D6478BD642Full) ^ part;
    counter_ = mixRound(h, 0xE7037ED1A0B428DBull);
}

// Constant-initialised, so the load-time initialiser can seed it before any dynamic initialiser.
constinit CRandomState processRandomState;

CRandomState& randomState() {
    return processRandomState;
}

} // namespace qel
