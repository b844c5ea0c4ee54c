#include "Audio/CSigModDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qel {

// --- Taps ---------------------------------------------------------------------------------------------

void TDelayTap::startFade() {
    const int32_t n = owner->fadeLength > 0 ? owner->fadeLength : 1;
    const double x = std::numbers::pi / n;
    fadeRemaining = n;
    osc = 0.5;
    oscPrevious = 0.5 * std::sin(std::numbers::pi / 2 - x);
    oscCoefficient = 2.0 * std::cos(x);
}

void TDelayTap::fadeStep(int32_t m) {
    if (fadeRemaining != m) {
        fadeRemaining -= m;
        return;
    }
    if (pendingDelay == -1 && pendingLevel < 0) {
        fading = 0;
        owner->chooseRoutine();
    } else {
        oldDelay = delay;
        if (pendingDelay != -1) {
            delay = pendingDelay;
            pendingDelay = -1;
        }
        oldLevel = level;
        if (pendingLevel >= 0) {
            level = pendingLevel;
            pendingLevel = -1.0;
        }
        startFade();
    }
    owner->fitCapacity();
}

// --- Ring ---------------------------------------------------------------------------------------------

CSigModDelayBase::~CSigModDelayBase() {
    releaseBlocks();
}

void CSigModDelayBase::releaseBlocks() {
    for (double*& b : blocks) {
        releasePooledBlockRef(&b);
        b = nullptr;
    }
}

void CSigModDelayBase::reset() {
    releaseBlocks();
    writeBlock = 0;
    writeOffset = 0;
    writePosition = ringLength;
    awaitingFirstBlock = 1;
    bool refit = false;
    for (TDelayTap* t : {&tap, &tap2}) {
        if (t == &tap2 && !hasSecondTap) break;
        if (!t->fading) continue;
        t->fading = 0;
        if (t->pendingDelay != -1) {
            t->delay = t->pendingDelay;
            t->pendingDelay = -1;
        }
        if (t->pendingLevel >= 0) {
            t->level = t->pendingLevel;
            t->pendingLevel = -1.0;
        }
        refit = true;
    }
    chooseRoutine();
    if (refit) fitCapacity();
}

void CSigModDelayBase::fitCapacity() {
    int32_t need = tap.delay;
    if (tap.fading) need = std::max(need, tap.oldDelay);
    if (hasSecondTap) {
        need = std::max(need, tap2.delay);
        if (tap2.fading) need = std::max(need, tap2.oldDelay);
    }
    resizeBlocks(need);
}

void CSigModDelayBase::resizeBlocks(int32_t need) {
    const int32_t count = (std::max(need, minCapacity) + blockSize + kRingMargin) / blockSize;
    const int32_t old = blocks.size();
    if (count == old) return;
    // The write block becomes block 0 and the block t places behind it stays t places behind it, so
    // every sample keeps its distance from the write position. Only the write block's part after the
    // write offset (the oldest samples of the ring, a whole ring behind) changes distance: growing
    // moves it into a new block as far behind as the old ring was long; shrinking takes it from the
    // block that falls away at that distance.
    CArray<double*> ring;
    ring.setCountZeroed(count);
    double* const writing = old > 0 ? blocks[int32_t(writeBlock)] : nullptr;
    const size_t tail = size_t(blockSize) - writeOffset;
    for (int32_t t = 0; t < old; ++t) {
        double*& b = blocks[(int32_t(writeBlock) - t + old) % old];
        if (t < count) {
            ring[(count - t) % count] = b;
        } else {
            if (t == count && writing) {
                if (b)
                    std::memcpy(writing + writeOffset, b + writeOffset, sizeof(double) * tail);
                else
                    std::fill(writing + writeOffset, writing + blockSize, fillValue);
            }
            releasePooledBlockRef(&b);
        }
        b = nullptr;
    }
    if (count > old && writing) {
        double* moved = pool->acquire(blockSize * int32_t(sizeof(double)));
        std::fill(moved, moved + writeOffset, fillValue);
        std::memcpy(moved + writeOffset, writing + writeOffset, sizeof(double) * tail);
        ring[count - old] = moved;
        std::fill(writing + writeOffset, writing + blockSize, fillValue);
    }
    blocks.clearCount();
    blocks.setCountZeroed(count);
    std::memcpy(static_cast<void*>(blocks.data), ring.data, sizeof(double*) * size_t(count));
    ringLength = uint32_t(blockSize) * uint32_t(count);
    writeBlock = 0;
    writePosition = ringLength + writeOffset;
}

void CSigModDelayBase::chooseRoutine() {
    if (!hasSecondTap)
        blockRoutine = tap.fading ? &CSigModDelayBase::runFading : &CSigModDelayBase::runPlain;
    else
        blockRoutine =
            (tap.fading || tap2.fading) ? &CSigModDelayBase::runTwoTapsFading : &CSigModDelayBase::runTwoTaps;
}

double* CSigModDelayBase::blockAt(uint32_t p) {
    double*& b = blocks[int32_t((p / uint32_t(blockSize)) % uint32_t(blocks.size()))];
    if (!b) {
        // Every block starts at the fill value, the write block too: with few blocks a read far behind
        // the write position can fall into the write block's part not written yet.
        b = pool->acquire(blockSize * int32_t(sizeof(double)));
        std::fill(b, b + blockSize, fillValue);
    }
    return b + offsetOf(p);
}

void CSigModDelayBase::advance(int32_t m) {
    writePosition += uint32_t(m);
    writeOffset += uint32_t(m);
    if (writeOffset == uint32_t(blockSize)) {
        writeOffset = 0;
        if (++writeBlock == uint32_t(blocks.size())) {
            writeBlock = 0;
            writePosition = ringLength;
        }
    }
}

void CSigModDelayBase::crossFade(TDelayTap& t, const double* oldSide, const double* newSide, double* out,
                                 int32_t m) {
    double c = t.osc, previous = t.oscPrevious;
    const double k = t.oscCoefficient;
    for (int32_t i = 0; i < m; ++i) {
        out[i] = (c + 0.5) * oldSide[i] + (0.5 - c) * newSide[i];
        const double next = k * c - previous;
        previous = c;
        c = next;
    }
    t.osc = c;
    t.oscPrevious = previous;
}

void CSigModDelayBase::run(const double* x, double* y, int32_t n) {
    if (awaitingFirstBlock) {
        if (!fillFromFirstSample) {
            awaitingFirstBlock = 0;
        } else if (n > 0) {
            fillValue = x[0];
            awaitingFirstBlock = 0;
        }
    }
    (this->*blockRoutine)(x, y, n);
}

// --- Block routines -----------------------------------------------------------------------------------

void CSigModDelayBase::runPlain(const double* x, double* y, int32_t n) {
    while (n > 0) {
        const uint32_t r = writePosition - uint32_t(tap.delay);
        const int32_t m = std::min({n, blockSize - int32_t(writeOffset), toBlockEnd(r), kMaxChunk});
        std::memmove(blockAt(writePosition), x, sizeof(double) * size_t(m));
        std::memmove(y, blockAt(r), sizeof(double) * size_t(m));
        advance(m);
        x += m;
        y += m;
        n -= m;
    }
}

void CSigModDelayBase::runFading(const double* x, double* y, int32_t n) {
    while (n > 0) {
        const uint32_t r = writePosition - uint32_t(tap.delay);
        int32_t m = std::min({n, blockSize - int32_t(writeOffset), toBlockEnd(r), kMaxChunk});
        const bool fading = tap.fading;
        const uint32_t rOld = writePosition - uint32_t(tap.oldDelay);
        // The chunk is cut at the fade's end and the old position's block end before anything is
        // written, so the ring never holds input beyond the write position.
        if (fading) m = std::min({m, tap.fadeRemaining, toBlockEnd(rOld)});
        std::memmove(blockAt(writePosition), x, sizeof(double) * size_t(m));
        if (fading)
            crossFade(tap, blockAt(rOld), blockAt(r), y, m);
        else
            std::memmove(y, blockAt(r), sizeof(double) * size_t(m));
        advance(m);
        // The end of a fade may refit the ring: after the write position has moved on, so that a
        // resize sees every sample written so far.
        if (fading) tap.fadeStep(m);
        x += m;
        y += m;
        n -= m;
    }
}

void CSigModDelayBase::runTwoTaps(const double* x, double* y, int32_t n) {
    while (n > 0) {
        const uint32_t r0 = writePosition - uint32_t(tap.delay);
        const uint32_t r1 = writePosition - uint32_t(tap2.delay);
        const int32_t m =
            std::min({n, blockSize - int32_t(writeOffset), toBlockEnd(r0), toBlockEnd(r1), kMaxChunk});
        double* w = blockAt(writePosition);
        mixScaled(x, blockAt(r1), w, m, tap2.level);
        std::memmove(y, blockAt(r0), sizeof(double) * size_t(m));
        advance(m);
        x += m;
        y += m;
        n -= m;
    }
}

void CSigModDelayBase::runTwoTapsFading(const double* x, double* y, int32_t n) {
    while (n > 0) {
        const uint32_t r0 = writePosition - uint32_t(tap.delay);
        const uint32_t r1 = writePosition - uint32_t(tap2.delay);
        int32_t m =
            std::min({n, blockSize - int32_t(writeOffset), toBlockEnd(r0), toBlockEnd(r1), kMaxChunk});
        // Both taps limit the chunk before either part runs, so both fade generators stay in step with
        // the ring.
        const uint32_t r1Old = writePosition - uint32_t(tap2.oldDelay);
        const uint32_t r0Old = writePosition - uint32_t(tap.oldDelay);
        if (tap2.fading) m = std::min({m, tap2.fadeRemaining, toBlockEnd(r1Old)});
        if (tap.fading) m = std::min({m, tap.fadeRemaining, toBlockEnd(r0Old)});
        double* w = blockAt(writePosition);
        if (!tap2.fading) {
            mixScaled(x, blockAt(r1), w, m, tap2.level);
        } else {
            // Sample by sample, so that a feedback delay shorter than the chunk reads what this chunk
            // has just written.
            const double* newSide = blockAt(r1);
            const double* oldSide = blockAt(r1Old);
            double c = tap2.osc, previous = tap2.oscPrevious;
            for (int32_t i = 0; i < m; ++i) {
                w[i] =
                    (c + 0.5) * (tap2.oldLevel * oldSide[i]) + (0.5 - c) * (tap2.level * newSide[i]) + x[i];
                const double next = tap2.oscCoefficient * c - previous;
                previous = c;
                c = next;
            }
            tap2.osc = c;
            tap2.oscPrevious = previous;
        }
        if (tap.fading)
            crossFade(tap, blockAt(r0Old), blockAt(r0), y, m);
        else
            std::memmove(y, blockAt(r0), sizeof(double) * size_t(m));
        // Fade ends may refit the ring: every read of this chunk is done and the write position has
        // moved past what was written.
        const bool fading0 = tap.fading, fading1 = tap2.fading;
        advance(m);
        if (fading1) tap2.fadeStep(m);
        if (fading0) tap.fadeStep(m);
        x += m;
        y += m;
        n -= m;
    }
}

// --- The line -----------------------------------------------------------------------------------------

void CSigModDelay::init(CAudioBufferPool* bufferPool, int32_t blockSamples, int32_t fadeSamples,
                        uint8_t fillFromFirst, int32_t minCapacitySamples) {
    hasSecondTap = 0;
    pool = bufferPool;
    blockSize = blockSamples;
    fadeLength = fadeSamples;
    fillFromFirstSample = fillFromFirst;
    minCapacity = minCapacitySamples;
    fillValue = 0.0;
    releaseBlocks();
    blocks.clearCount();
    blocks.allocate(0);
    ringLength = 0;
    writeOffset = 0;
    tap = TDelayTap{};
    tap.owner = this;
    tap2 = TDelayTap{};
    tap2.owner = this;
    chooseRoutine();
    reset();
    fitCapacity();
}

void CSigModDelay::setDelay(TDelayTap* t, uint32_t samples, double newLevel) {
    const int32_t d = int32_t(samples);
    if (t->fading) {
        t->pendingDelay = d != t->delay ? d : -1;
        t->pendingLevel = newLevel != t->level ? newLevel : -1.0;
        return;
    }
    if (t->delay == d && t->level == newLevel) return;
    if (awaitingFirstBlock) {
        t->delay = d;
        t->level = newLevel;
    } else {
        t->fading = 1;
        t->oldDelay = t->delay;
        t->delay = d;
        t->pendingDelay = -1;
        t->oldLevel = t->level;
        t->level = newLevel;
        t->pendingLevel = -1.0;
        t->startFade();
        chooseRoutine();
    }
    fitCapacity();
}

void CSigModDelay::mixScaled(const double* a, const double* b, double* out, int32_t n, double g) {
    for (int32_t i = 0; i < n; ++i) out[i] = a[i] + g * b[i];
}

void CSigModDelay::accumulate(const double* a, double* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) b[i] += a[i];
}

} // namespace qel
