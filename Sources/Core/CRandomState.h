// qel::CRandomState: the process-wide pseudo-random state.
//
// A 64-bit counter under a spin lock. A user takes the counter's value (which increments it) and
// derives its own random numbers from the taken value by its own hashing; two takes never see the
// same value. The counter is seeded once at library load from the time of day and a few addresses,
// so that two loads differ.
//
// Threads: take() may be called from any thread (it spins on the lock for a few instructions);
// seed() runs at load time only.
// Library: qel_core.
#pragma once

#include "Platform/Atomics.h"

#include <cstdint>

namespace qel {

class CRandomState {
public:
    constexpr CRandomState() = default;
    ~CRandomState();
    CRandomState(const CRandomState&) = delete;
    CRandomState& operator=(const CRandomState&) = delete;

    // Seeds the counter from the time of day, a one-byte heap block's address, this object's
    // address and an address on the caller's stack.
    void seed();
    // Frees the one-byte block taken by seed() (unload).
    void release();

    // Returns the counter's value and increments it, under the spin lock.
    uint64_t take() {
        lock_.lock();
        const uint64_t value = counter_++;
        lock_.unlock();
        return value;
    }

private:
    plat::SpinLock lock_;
    uint64_t counter_ = 0;
    unsigned char* block_ = nullptr;
};

// The process-wide random state, seeded by the load-time initialiser before any user code runs.
CRandomState& randomState();

} // namespace qel
