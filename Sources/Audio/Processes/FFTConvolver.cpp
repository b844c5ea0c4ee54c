/*
 * Convolves a signal with a kernel by cutting the kernel into runs of equal partitions whose block
 * sizes grow along it, so that only the start of the kernel needs short blocks. Building searches
 * for the cheapest split, then sets up one block per run, in kernel order, because each takes its
 * samples where the previous one stopped. In processing all blocks hear the same input; the first
 * overwrites the output and the others add to it, so with several blocks input and output must not
 * overlap. After a reset the first input sample counts as the constant past input, so the output
 * starts settled, not from silence.
 */
#include "Audio/Processes/FFTConvolver.h"

#include <algorithm>
#include <cstring>

namespace qel {
namespace {

constexpr int32_t kMinBlockOrder = 4;
constexpr int32_t kLastOrderIndex = 10; // block orders 4 .. 14

// Measured cost per sample of a block size (index = order - 4): fixed per block, and per partition.
constexpr double kPartitionFixedCost[kLastOrderIndex + 1] = {
    0.00024855,  0.000220029, 0.000214842, 0.000269852, 0.000291851, 0.000307456,
    0.000388251, 0.000484103, 0.000509724, 0.000617706, 0.000698987};
constexpr double kPartitionCost[kLastOrderIndex + 1] = {7.8898e-05, 6.8457e-05, 6.4779e-05, 6.684e-05,
                                                        6.5163e-05, 6.3092e-05, 4.6687e-05, 5.0455e-05,
                                                        5.2838e-05, 5.5967e-05, 7.1091e-05};

// Exhaustive search over rising order sequences; a path is a list of (order index, partition count).
struct TPlanSearch {
    double best = 1e10;
    // Orders strictly rise along a path, so it holds at most one entry per order index.
    int32_t bestPath[kLastOrderIndex + 1][2] = {};
    int32_t bestLength = 0;
    int32_t path[kLastOrderIndex + 1][2] = {};
    int32_t length = 0;

    void finish(int32_t i, int64_t partitions, double total) {
        if (!(total < best)) return; // ties keep the plan found first
        best = total;
        std::copy(&path[0][0], &path[0][0] + 2 * length, &bestPath[0][0]);
        bestPath[length][0] = i;
        bestPath[length][1] = int32_t(partitions);
        bestLength = length + 1;
    }

    // Plans the last `rest` kernel samples with blocks of order index i first; `cost` is the total
    // of the runs already on the path. Each call either ends the plan with index i or hands the
    // remainder to a larger block.
    void search(int64_t rest, int32_t i, double cost) {
        cost += kPartitionFixedCost[i];
        const int64_t b = int64_t(16) << i;
        const int64_t endCount = (rest + b - 1) / b;
        if (i == kLastOrderIndex) {
            finish(i, endCount, cost + endCount * kPartitionCost[i]);
            return;
        }
        for (int32_t j = i + 1; j <= kLastOrderIndex; ++j) {
            // A block of size S delivers S samples late, so it must start at kernel sample S minus
            // the first block size. With b = 16 and j two orders up, c = 3 partitions cover 48
            // samples; the 64-sample block then starts at 48, and 64 = 48 + 16 keeps both outputs
            // aligned without a delay line.
            const int64_t c = (int64_t(1) << (j - i)) - 1;
            if (c * b < rest) {
                path[length][0] = i;
                path[length][1] = int32_t(c);
                ++length;
                search(rest - c * b, j, cost + c * kPartitionCost[i]);
                --length;
            } else {
                // Index i reaches the kernel's end before block j could take over: for rest = 40
                // and b = 16, three partitions suffice. Larger j give the same total again, which
                // finish rejects as a tie.
                finish(i, endCount, cost + endCount * kPartitionCost[i]);
            }
        }
    }
};

} // namespace

void TFFTBlock::copyOut(const double* out, double* y, int32_t n) {
    std::memcpy(y, out, sizeof(double) * size_t(n));
}

void TFFTBlock::addOut(const double* out, double* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) y[i] += out[i];
}

// A recycled node keeps its old data; the zero mark makes the first product overwrite it instead
// of adding.
TSpectrumNode* TFFTBlock::newNode() {
    TSpectrumNode* node = freeNodes.takeHead();
    if (!node) node = newSpectrumNode(pool, 2 * blockSize);
    node->mark = 0;
    return node;
}

void TFFTBlock::setup(CAudioBufferPool* pool_, int32_t order_, int32_t partitions, bool first,
                      const double** samples, int32_t* remainingSamples) {
    pool = pool_;
    order = order_;
    blockSize = 1 << order;
    const int32_t b = blockSize;
    if (!fft || fft->order != order + 1) {
        if (fft) releaseFFTObject(fft);
        fft = acquireFFTObject(order + 1);
    }
    ensurePooledBuffer(pool, history, b);
    ensurePooledBuffer(pool, fftBuffer, 2 * b);
    outputNode = newNode();
    outputRoutine = first ? &TFFTBlock::copyOut : &TFFTBlock::addOut;
    dcSum = 0.0;
    for (int32_t j = 0; j < partitions; ++j) {
        TSpectrumNode* node = newNode();
        const int32_t take = std::max(0, std::min(b, *remainingSamples));
        for (int32_t i = 0; i < take; ++i) node->data[i] = (*samples)[i] * fft->scale;
        // At least the second half stays zero, so that in the circular convolution of 2·B points
        // the first B output samples are free of wrap-around.
        std::memset(node->data + take, 0, sizeof(double) * size_t(2 * b - take));
        *samples += take;
        *remainingSamples -= take;
        fftForward(fft, node->data, node->data);
        dcSum += node->data[0];
        parts.append(node);
        accumulators.append(newNode());
    }
    resetPending = 1;
}

void TFFTBlock::multiplyAccumulate() {
    const double* x = fftBuffer;
    const int32_t n = 2 * blockSize;
    // Partition j adds to the accumulator due j blocks later. The packed layout holds two real
    // values in front (zero frequency and Nyquist), which are multiplied separately from the
    // complex bins.
    for (TSpectrumNode *h = parts.head, *a = accumulators.head; h && a; h = h->next, a = a->next) {
        if (a->mark) {
            a->data[0] += h->data[0] * x[0];
            a->data[1] += h->data[1] * x[1];
            fftMulAddComplex(x + 2, h->data + 2, a->data + 2, n / 2 - 1);
        } else {
            a->mark = 1;
            fftMulPacked(x, h->data, a->data, n);
        }
    }
    // This must follow the products, which overwrite the fresh accumulators. With zero-frequency
    // bins 5, 3 and 2 in three partitions, the accumulators get dcIn times 5, 2 and 0: what
    // earlier blocks of constant input would have left there.
    if (dcPending) {
        // The constant past input reaches accumulator i - 1 through partitions i .. P - 1.
        dcPending = 0;
        double tailSum = 0.0;
        for (const TSpectrumNode* h = parts.head; h; h = h->next) tailSum += h->data[0];
        TSpectrumNode* a = accumulators.head;
        for (const TSpectrumNode* h = parts.head; h && a; h = h->next, a = a->next) {
            tailSum -= h->data[0]; // now the sum over the partitions after h
            a->data[0] += dcIn * tailSum;
        }
    }
}

void TFFTBlock::process(const double* x, double* y, int32_t n) {
    if (n <= 0) return;
    const int32_t b = blockSize;
    if (resetPending) {
        const double x0 = x[0];
        // The partitions carry fft->scale, so dividing by it makes dcOut the plain product of x0
        // and the kernel sum: x0 = 2 and a sum of 0.5 play 1 for the first block.
        dcIn = x0 / fft->scale;
        dcOut = dcIn * dcSum;
        dcPending = 1;
        remaining = b;
        std::fill(history, history + b, x0);
        std::fill(outputNode->data, outputNode->data + b, dcOut);
        for (TSpectrumNode* a = accumulators.head; a; a = a->next) a->mark = 0;
        resetPending = 0;
    }
    while (n > 0) {
        const int32_t m = std::min(n, remaining);
        const int32_t off = b - remaining;
        for (int32_t i = 0; i < m; ++i) {
            // The old history sample has to be read before the new one replaces it. The buffer
            // thus holds the current block in front and the previous one behind, and both halves
            // are rewritten before the next transform.
            fftBuffer[b + off + i] = history[off + i];
            history[off + i] = x[i];
            fftBuffer[off + i] = x[i];
        }
        outputRoutine(outputNode->data + off, y, m);
        if (m == remaining) {
            fftForward(fft, fftBuffer, fftBuffer);
            multiplyAccumulate();
            // The played node is returned before newNode asks for one below, so a block end reuses
            // it and allocates nothing.
            freeNodes.append(outputNode);
            outputNode = accumulators.takeHead();
            fftInverse(fft, outputNode->data, outputNode->data);
            accumulators.append(newNode());
            remaining = b;
        } else {
            remaining -= m;
        }
        x += m;
        y += m;
        n -= m;
    }
}

void TFFTBlock::destroy() {
    freeSpectrumNode(outputNode);
    freeSpectrumList(accumulators);
    freeSpectrumList(parts);
    freeSpectrumList(freeNodes);
    releasePooledBlockRef(&history);
    releasePooledBlockRef(&fftBuffer);
    if (fft) releaseFFTObject(fft);
    poolFree(this);
}

void TFFTConvolver::build(CAudioBufferPool* pool, int32_t minBlockSize, const double* h, int32_t length) {
    if (length <= 0) return;
    // Picks the smallest block not below minBlockSize, within orders 4 to 14: 100 gives order 7
    // (128 samples), and anything above 16384 stays at order 14.
    int32_t firstOrder = kMinBlockOrder;
    while ((1 << firstOrder) < minBlockSize && firstOrder < kMinBlockOrder + kLastOrderIndex) ++firstOrder;
    TPlanSearch plan;
    plan.search(length, firstOrder - kMinBlockOrder, 0.0);
    const double* samples = h;
    int32_t remaining = length;
    for (int32_t p = 0; p < plan.bestLength; ++p) {
        auto* block = static_cast<TFFTBlock*>(poolAlloc(sizeof(TFFTBlock)));
        // No constructor runs, and setup relies on a null fft and empty lists.
        std::memset(static_cast<void*>(block), 0, sizeof(TFFTBlock));
        blocks.add(block);
        block->setup(pool, plan.bestPath[p][0] + kMinBlockOrder, plan.bestPath[p][1], p == 0, &samples,
                     &remaining);
    }
}

void TFFTConvolver::destroyBlocks() {
    for (int32_t i = blocks.size() - 1; i >= 0; --i) blocks[i]->destroy();
    blocks.clearCount();
}

void TFFTConvolver::process(const double* x, double* y, int32_t n) {
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->process(x, y, n);
}

void TFFTConvolver::reset() {
    // Only a flag is set; each block refills its history and output at its next call with n above
    // zero.
    for (int32_t i = 0; i < blocks.size(); ++i) blocks[i]->resetPending = 1;
}

// The later blocks are placed to match the first one's delay, so its size is the delay of the
// whole; an empty kernel has no blocks and reports 0.
int32_t TFFTConvolver::latency() const {
    return blocks.size() > 0 ? blocks[0]->blockSize : 0;
}

} // namespace qel
