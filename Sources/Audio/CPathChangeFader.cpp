#include "Audio/CPathChangeFader.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qel {

int64_t CPathChangeFader::monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
constexpr int64_t nanoseconds(double seconds) {
    return int64_t(seconds * 1e9);
}
} // namespace

int32_t CPathChangeFader::settleSamples() const {
    return std::max(int32_t(std::lround(kSettleSeconds * blockRate)), 1);
}

int32_t CPathChangeFader::waitingChunk(int32_t chunk, int32_t settle) {
    // The chunks that make the change (or wait for it) are short, so that the silence ends soon after; the
    // block is cut in equal parts of at least `settle` samples, so that no short remainder runs the whole
    // graph once more (a block of less than two parts runs whole).
    const int32_t parts = std::max(chunk / std::max(settle, 1), 1);
    return (chunk + parts - 1) / parts;
}

int32_t CPathChangeFader::limitChunk(int32_t chunk) const {
    int32_t left = chunk;
    if (fade == EPhase::out) left = fadeDelay + fadeLength - fadeStep;
    // The silence that ends within the chunk is not cut off: the fade in starts in the chunk, whose gate
    // stays shut (it is not silent whole).
    if (fade == EPhase::silent && silentRemaining < 0) left = waitingChunk(chunk, settleSamples());
    return left > 0 && left < chunk ? left : chunk;
}

void CPathChangeFader::openFor(int32_t chunk) {
    gate.streaming = 1;
    gate.preparing = 0; // raised again in the chunk by what is still made ready ahead
    gate.open = fade == EPhase::silent && (silentRemaining < 0 || silentRemaining >= chunk) ? 1 : 0;
    if (gate.open) gate.requested = gate.busy = 0;
}

bool CPathChangeFader::startSilence(int32_t n) {
    if (gate.open) {
        gate.requested = 0;
        if (silentRemaining < 0 && gate.busy) {
            // A new path made ready elsewhere: silent until it is there.
            const int64_t now = clock();
            if (busySince < 0) busySince = now;
            if (now - busySince < nanoseconds(kBusySeconds)) return false;
        }
        return silentRemaining < 0;
    }
    if (!gate.requested) heldSince = -1;
    if (!gate.requested || fade == EPhase::out || fade == EPhase::silent) return false;
    // The old path plays on while the new one is made ready ahead (at most kAheadSeconds).
    if (gate.preparing && fade == EPhase::none) {
        const int64_t now = clock();
        if (heldSince < 0) heldSince = now;
        if (now - heldSince < nanoseconds(kAheadSeconds)) return false;
        atCap.fetch_add(1, std::memory_order_relaxed);
    }
    heldSince = -1;
    const int32_t length = std::max(int32_t(std::lround(kFadeSeconds * blockRate)), 1);
    // Fading in, the fade out starts at once from the gain reached; at full gain it ends with this chunk
    // (or, shorter than a fade, goes on into the next).
    const bool fadingIn = fade == EPhase::in;
    fadeStep = fadingIn ? length - std::min(fadeStep, length) : 0;
    fadeDelay = fadingIn ? 0 : std::max(n - length, 0);
    fadeLength = length;
    fade = EPhase::out;
    return false;
}

void CPathChangeFader::settle(int32_t n, uint32_t latency) {
    // Counted from the start of this chunk, which is silent whole: twice the latency, as a linear-phase
    // kernel rings in over its whole length, twice its delay.
    silentRemaining = std::max(2 * int32_t(latency) + int32_t(std::lround(kSettleSeconds * blockRate)), n);
}

const double* CPathChangeFader::gains(int32_t n) {
    if (fade == EPhase::none) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        double g = 1.0;
        switch (fade) {
        case EPhase::out:
            if (fadeDelay > 0) {
                --fadeDelay;
                break;
            }
            ++fadeStep;
            g = 0.5 + 0.5 * std::cos(kPi * double(fadeStep) / double(fadeLength));
            if (fadeStep >= fadeLength) {
                fade = EPhase::silent;
                silentRemaining = -1;
                busySince = -1;
                g = 0.0;
            }
            break;
        case EPhase::silent:
            g = 0.0;
            if (silentRemaining > 0 && --silentRemaining == 0) {
                fade = EPhase::in;
                fadeStep = 0;
            }
            break;
        case EPhase::in:
            ++fadeStep;
            g = 0.5 - 0.5 * std::cos(kPi * double(fadeStep) / double(fadeLength));
            if (fadeStep >= fadeLength) {
                fade = EPhase::none;
                g = 1.0;
            }
            break;
        case EPhase::none:
            break;
        }
        fadeGains[i] = g;
    }
    return fadeGains;
}

void CPathChangeFader::beforePass() {
    gate.open = !gate.streaming || fade == EPhase::silent ? 1 : 0;
    gate.busy = 0;
    gate.waitDeadlineNs = 0;
}

void CPathChangeFader::quiet() {
    fade = EPhase::none;
    gate.requested = gate.streaming = gate.preparing = 0;
    heldSince = busySince = -1;
}

bool CPathChangeFader::pending() const {
    return gate.requested || fade == EPhase::out || (fade == EPhase::silent && silentRemaining < 0);
}

} // namespace qel
