#include "Audio/Processes/ConvolutionEngine.h"

#include "Audio/Processes/ConvolutionKernels.h"
#include "Core/CPool.h"
#include "Platform/Atomics.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qel {
namespace {

// Stagger phases in sixteenths of the block size, by block (rows 0..3) and slot (columns); the tail block
// (index 4) has its own row.
constexpr int32_t kBlockStagger[4][8] = {
    {0, 4, 2, 6, 3, 7, 1, 5},
    {6, 2, 0, 4, 1, 5, 7, 3},
    {4, 0, 6, 2, 7, 3, 5, 1},
    {2, 6, 4, 0, 5, 1, 3, 7},
};
constexpr int32_t kTailStagger[8] = {0, 4, 2, 6, 3, 7, 1, 5};

// Impulses longer than this use 32-sample first blocks and an 80-tap head. From the product's impulses on
// (8,192 and 16,384 samples at 44.1 kHz, longer at higher rates, so all of them in one class) a 16-sample
// first block costs more than the 40 taps it saves the head: its per-call work and 32-point transforms every
// 16 samples (about a fifth of the engine's time at 17,833 taps, measured; even at 8,192).
constexpr int32_t kSmallImpulseMax = 4096;

plat::SpinLock gEngineSlotLock;
int32_t gEngineSlotUse[TConvolutionEngine::kSlotCount] = {};

} // namespace

int32_t TConvolutionEngine::slotUse(int32_t slot) {
    gEngineSlotLock.lock();
    const int32_t use = gEngineSlotUse[slot];
    gEngineSlotLock.unlock();
    return use;
}

TConvolutionEngine* TConvolutionEngine::create(CAudioBufferPool* pool) {
    auto* engine = new (poolAlloc(sizeof(TConvolutionEngine))) TConvolutionEngine();
    engine->pool = pool;
    engine->head = static_cast<TConvolverHead*>(poolAlloc(sizeof(TConvolverHead)));
    *engine->head = TConvolverHead{pool, nullptr, 0, nullptr, 0};
    gEngineSlotLock.lock();
    int32_t best = 0;
    for (int32_t s = 1; s < kSlotCount; ++s)
        if (gEngineSlotUse[s] < gEngineSlotUse[best]) best = s;
    ++gEngineSlotUse[best];
    gEngineSlotLock.unlock();
    engine->slot = best;
    return engine;
}

void TConvolutionEngine::destroy() {
    gEngineSlotLock.lock();
    --gEngineSlotUse[slot];
    gEngineSlotLock.unlock();
    resizeBlocks(0);
    releasePooledBlockRef(&head->taps);
    releasePooledBlockRef(&head->history);
    poolFree(head);
    this->~TConvolutionEngine();
    poolFree(this);
}

void TConvolutionEngine::setHead(const double* samples, int32_t n, double gain) {
    TConvolverHead& h = *head;
    const int32_t old = h.count;
    h.count = n;
    if (n > 0 && !(h.taps && pooledBlockCapacity(h.taps) >= n * int32_t(sizeof(double)))) {
        releasePooledBlockRef(&h.taps);
        h.taps = pool->acquire(n * int32_t(sizeof(double)));
    }
    for (int32_t j = 0; j < n; ++j) h.taps[j] = samples[j] * gain;

    // The input history survives the change: the new line ends with the newest old inputs.
    const int32_t past = std::max(n - 1, 0), oldPast = std::max(old - 1, 0);
    double* history =
        n > 0 ? pool->acquire((past + TConvolverHead::kRun) * int32_t(sizeof(double))) : nullptr;
    const int32_t kept = std::min(past, oldPast);
    if (past > kept) std::memset(history, 0, sizeof(double) * size_t(past - kept));
    if (kept > 0)
        std::memcpy(history + past - kept, h.history + oldPast - kept, sizeof(double) * size_t(kept));
    releasePooledBlockRef(&h.history);
    h.history = history;
    h.silentRun = 0;
}

void TConvolutionEngine::resizeBlocks(int32_t n) {
    while (blocks.size() > n) {
        const int32_t last = blocks.size() - 1;
        if (blocks[last]) blocks[last]->destroy();
        blocks.removeAt(last);
    }
    while (blocks.size() < n) blocks.add(TConvolverBlock::create());
}

void TConvolutionEngine::load(const double* impulse, int32_t length, double gain) {
    const int32_t k0 = length <= kSmallImpulseMax ? 4 : 5;
    const int32_t b0 = 1 << k0;
    const int32_t headLength = b0 * 5 / 2;
    if (blocks.size() > 0 && blocks[0]->order != k0) resizeBlocks(0);
    if (length <= headLength) {
        setHead(impulse, std::max(length, 0), gain);
        resizeBlocks(0);
        return;
    }
    setHead(impulse, headLength, gain);
    const double* rest = impulse + headLength;
    int32_t remaining = length - headLength;
    int32_t start = headLength; // impulse position where the next block begins
    int32_t previousOvershoot = 0;
    int32_t k = k0;
    int32_t b = b0;
    for (int32_t i = 0; i < kMaxBlocks - 1; ++i) {
        const int32_t nextB = 4 * b;
        const int32_t nextStart = nextB * 5 / 2;
        const int32_t span = nextStart - start;
        int32_t p = (span + b - 1) / b;
        const int32_t overshoot = p * b - span;
        if (int64_t(p) * b >= remaining) p = (remaining + b - 1) / b;
        if (i >= blocks.size()) {
            TConvolverBlock* block = TConvolverBlock::create();
            blocks.add(block);
            block->setup(pool, k, b * kBlockStagger[i][slot] / 16, previousOvershoot);
        }
        blocks[i]->loadKernel(p, &rest, &remaining, gain);
        if (remaining == 0) {
            resizeBlocks(i + 1);
            return;
        }
        k += 2;
        start = nextStart + overshoot;
        previousOvershoot = overshoot;
        b = nextB;
    }
    if (blocks.size() < kMaxBlocks) {
        TConvolverBlock* block = TConvolverBlock::create();
        blocks.add(block);
        block->setup(pool, k0 + 8, b * kTailStagger[slot] / 16, previousOvershoot,
                     TConvolverBlock::kKeptSpectraFading);
    }
    blocks[kMaxBlocks - 1]->loadKernel((remaining + b - 1) / b, &rest, &remaining, gain);
    resizeBlocks(kMaxBlocks);
}

void TConvolutionEngine::reserve(CAudioBufferPool* pool, int32_t maxLength, int32_t engineCount) {
    if (maxLength <= 0 || engineCount <= 0) return;
    // The block plan of load for the longest impulse: block i has order orders[i] and parts[i] partitions
    // (shorter impulses need no more of any size).
    const int32_t k0 = maxLength <= kSmallImpulseMax ? 4 : 5;
    const int32_t b0 = 1 << k0;
    const int32_t headLength = b0 * 5 / 2;
    int32_t orders[kMaxBlocks] = {}, parts[kMaxBlocks] = {}, keptNodes[kMaxBlocks] = {};
    int32_t blockCount = 0;
    int32_t remaining = std::max(maxLength - headLength, 0);
    int32_t start = headLength;
    int32_t k = k0, b = b0;
    for (int32_t i = 0; i < kMaxBlocks - 1 && remaining > 0; ++i) {
        const int32_t nextStart = 4 * b * 5 / 2;
        int32_t p = (nextStart - start + b - 1) / b;
        const int32_t overshoot = p * b - (nextStart - start);
        if (int64_t(p) * b >= remaining) p = (remaining + b - 1) / b;
        orders[blockCount] = k;
        keptNodes[blockCount] = TConvolverBlock::kKeptSpectra;
        parts[blockCount++] = p;
        remaining -= std::min(remaining, p * b);
        k += 2;
        start = nextStart + overshoot;
        b *= 4;
    }
    if (remaining > 0) {
        orders[blockCount] = k0 + 8;
        keptNodes[blockCount] = TConvolverBlock::kKeptSpectraFading;
        parts[blockCount++] = (remaining + b - 1) / b;
    }
    // Per engine and block: the active kernel, the pending one and the accumulators (three times the
    // partitions), the five working nodes, the nodes of a play-out's kept spectra, the input history and the
    // alignment line (at most one block);
    // the head's taps and input line twice (old and new).
    TPoolReservation reservation(pool);
    auto take = [&](int32_t doubles) { reservation.take(doubles); };
    for (int32_t e = 0; e < engineCount; ++e) {
        for (int32_t i = 0; i < blockCount; ++i) {
            const int32_t size = 1 << orders[i];
            const int32_t nodeDoubles =
                2 * size + 2 <= TConvolverBlock::kBinsLayoutMaxDoubles ? 2 * size + 2 : 2 * size;
            for (int32_t j = 0; j < 3 * parts[i] + 5 + keptNodes[i]; ++j) {
                take(nodeDoubles);
                reservation.takeBlock(sizeof(TSpectrumNode)); // the node record itself
            }
            take(size);
            take(size);
        }
        for (int32_t j = 0; j < 2; ++j) {
            take(headLength);
            take(headLength - 1 + TConvolverHead::kRun);
        }
    }
}

TPoolReservation::~TPoolReservation() {
    while (double* d = chain) {
        chain = *reinterpret_cast<double**>(d);
        releasePooledBlock(d); // writes the pool's own link over the first 8 bytes
    }
    while (void* b = blockChain) {
        blockChain = *static_cast<void**>(b);
        poolFree(b);
    }
}

void TPoolReservation::takeBlock(uint64_t bytes) {
    void* b = poolAlloc(std::max<uint64_t>(bytes, sizeof(void*)));
    *static_cast<void**>(b) = blockChain;
    blockChain = b;
}

void TPoolReservation::take(int32_t doubles, bool written) {
    double* d = pool->acquire(std::max(doubles, 1) * int32_t(sizeof(double)));
    if (written) std::memset(d, 0, size_t(pooledBlockCapacity(d)));
    *reinterpret_cast<double**>(d) = chain;
    chain = d;
}

void TConvolutionEngine::reset() {
    TConvolverHead& h = *head;
    if (h.count > 1) std::memset(h.history, 0, sizeof(double) * size_t(h.count - 1));
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->resetPending = 1;
}

void TConvolutionEngine::playOut() {
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->playOut();
}

void TConvolutionEngine::fadeOut(int32_t inputLeft) {
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->fadeOut(inputLeft);
}

void TConvolutionEngine::mapPages() {
    mapPooledBlock(head->taps, head->count);
    if (head->count > 0) mapPooledBlock(head->history, head->count - 1 + TConvolverHead::kRun);
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->mapPages();
}

void TConvolutionEngine::settle() {
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->settle();
}

void TConvolutionEngine::markZeros() {
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->markZeros();
}

void TConvolutionEngine::staggerLongBlocks(const CArray<TConvolutionEngine*>& fresh,
                                           const CArray<TConvolutionEngine*>& playing) {
    constexpr int32_t kMostPoints = 2 * 8; // channels of a convolver: at most 8 on each side
    auto longest = [](const TConvolutionEngine* e) -> TConvolverBlock* {
        return e && e->blocks.size() > 0 ? e->blocks[e->blocks.size() - 1] : nullptr;
    };
    // The transforms to come, as points on a circle of B/2 samples (every block transforms each B/2).
    int32_t points[kMostPoints];
    int32_t count = 0;
    int32_t size = 0;
    for (int32_t i = 0; i < playing.size() && count < kMostPoints; ++i) {
        const TConvolverBlock* block = longest(playing[i]);
        const int32_t at = block ? block->nextTransformIn() : 0;
        if (at == 0 || (size != 0 && block->blockSize != size)) continue;
        size = block->blockSize;
        points[count++] = at;
    }
    if (count == 0) return;
    const int32_t half = size / 2;
    for (int32_t i = 0; i < fresh.size() && count < kMostPoints; ++i) {
        TConvolverBlock* block = longest(fresh[i]);
        if (!block || block->blockSize != size) continue;
        // The middle of the widest gap between the points (sorted, the last gap wrapping round).
        std::sort(points, points + count);
        int32_t widest = -1, from = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t gap = (k + 1 < count ? points[k + 1] : points[0] + half) - points[k];
            if (gap > widest) {
                widest = gap;
                from = points[k];
            }
        }
        const int32_t at = (from + widest / 2 - 1) % half + 1;
        if (block->moveGrid(at)) points[count++] = at;
    }
}

void TConvolutionEngine::process(const double* x, double* y, int32_t n) {
    TConvolverHead& h = *head;
    const int32_t count = h.count;
    const bool lineSilent = h.silentRun >= count - 1; // the line holds only zeros
    h.silentRun = x ? 0 : std::min(h.silentRun + std::max(n, 0), count);
    if (count == 0 || (!x && lineSilent)) {
        // No taps, or silence after a line of zeros: the head's output is 0.
        std::memset(y, 0, sizeof(double) * size_t(std::max(n, 0)));
    } else {
        // Each run: the new inputs after the count - 1 before them, the block FIR, then the newest count - 1
        // inputs move to the front for the next run.
        const THeadFIR fir = convolutionKernels().headFIR;
        double* line = h.history;
        const int32_t past = count - 1;
        for (int32_t done = 0; done < n;) {
            const int32_t m = std::min(n - done, TConvolverHead::kRun);
            if (x)
                std::memcpy(line + past, x + done, sizeof(double) * size_t(m));
            else
                std::memset(line + past, 0, sizeof(double) * size_t(m));
            fir(h.taps, count, line, y + done, m);
            if (past > 0) std::memmove(line, line + m, sizeof(double) * size_t(past));
            done += m;
        }
    }
    if (n <= 0) return;
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->process(x, y, n);
}

} // namespace qel
