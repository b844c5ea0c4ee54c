#include "Audio/Processes/ConvolverBlock.h"

#include "Audio/Processes/ConvolutionKernels.h"
#include "Core/CPool.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel {
namespace {

void clearDoubles(double* p, int32_t n) {
    if (n > 0) std::memset(p, 0, sizeof(double) * size_t(n));
}

} // namespace

TConvolverBlock* TConvolverBlock::create() {
    auto* block = static_cast<TConvolverBlock*>(poolAlloc(sizeof(TConvolverBlock)));
    std::memset(static_cast<void*>(block), 0, sizeof(TConvolverBlock));
    return block;
}

TSpectrumNode* TConvolverBlock::newNode() {
    return newSpectrumNode(pool, nodeDoubles());
}

int32_t TConvolverBlock::nodeDoubles() const {
    return nyquistIndex == 1 ? 2 * blockSize : 2 * blockSize + 2;
}

void TConvolverBlock::setup(CAudioBufferPool* pool_, int32_t order_, int32_t phase_, int32_t delayLength_,
                            int32_t keptNodes) {
    pool = pool_;
    order = order_;
    blockSize = 1 << order;
    binCount = blockSize + 1;
    // Nodes in the bins layout when they fit the buffer pool's small classes (blocks up to 2048); larger
    // blocks keep the packed layout of 2·B doubles, where the saved copies measured no gain.
    nyquistIndex = 2 * blockSize + 2 <= kBinsLayoutMaxDoubles ? 2 * blockSize : 1;
    if (!fft || fft->order != order + 1) {
        if (fft) releaseFFTObject(fft);
        fft = acquireFFTObject(order + 1);
    }
    phase = phase_;
    delayLength = delayLength_;
    if (delayLength > 0) ensurePooledBuffer(pool, delayLine, delayLength);
    ensurePooledBuffer(pool, history, blockSize);
    inputNode = newNode();
    spectrumNode = newNode();
    outputNode = newNode();
    // The node that the first reset clears as the ready node, made here so that processing never allocates.
    if (!readyNode && !spareNode) readyNode = newNode();
    // Cleared here, where loading runs: the audio thread's first play-out then maps no new page.
    while (keptSpare.length() + kept.length() < keptNodes) {
        TSpectrumNode* node = newNode();
        clearDoubles(node->data, nodeDoubles());
        keptSpare.append(node);
    }
    kernelPending = 0;
    resetPending = 1;
}

void TConvolverBlock::loadKernel(int32_t p, const double** samples, int32_t* remaining, double gain) {
    freeSpectrumList(pendingParts);
    const int32_t b = blockSize;
    const double k = fft->scale * gain;
    for (int32_t j = 0; j < p; ++j) {
        TSpectrumNode* node = newNode();
        const int32_t take = std::min(b, *remaining);
        for (int32_t i = 0; i < take; ++i) node->data[i] = (*samples)[i] * k;
        clearDoubles(node->data + take, 2 * b - take);
        *samples += take;
        *remaining -= take;
        // Packed spectrum to all B + 1 bins: the Nyquist real part moves to the end.
        fftForward(fft, node->data, node->data);
        if (nyquistIndex != 1) {
            node->data[2 * b] = node->data[1];
            node->data[1] = node->data[2 * b + 1] = 0.0;
        }
        pendingParts.append(node);
    }
    for (int32_t missing = p - accumulators.length() - spareAccumulators.length(); missing > 0; --missing)
        spareAccumulators.append(newNode());
    kernelPending = 1;
}

void TConvolverBlock::swapKernel() {
    if (!kernelPending) return;
    freeSpectrumList(parts);
    parts = pendingParts;
    pendingParts = TSpectrumList();
    const int32_t partCount = parts.length();
    activeParts = partCount;
    int32_t accCount = accumulators.length();
    for (; accCount < partCount; ++accCount) {
        TSpectrumNode* node = spareAccumulators.takeHead();
        if (!node) node = newNode();
        node->mark = 0;
        accumulators.append(node);
    }
    if (accCount > partCount) {
        // Keep the first partCount accumulators, free the rest up to the tail.
        TSpectrumList rest;
        if (partCount == 0) {
            rest = accumulators;
            accumulators = TSpectrumList();
        } else {
            TSpectrumNode* last = accumulators.head;
            for (int32_t i = 1; i < partCount; ++i) last = last->next;
            rest.head = last->next;
            rest.tail = accumulators.tail;
            last->next = nullptr;
            accumulators.tail = last;
        }
        freeSpectrumList(rest);
    }
    kernelPending = 0;
}

void TConvolverBlock::resetNow() {
    const int32_t b = blockSize;
    inCount = b - phase;
    outCount = b / 2 - phase;
    binsDone = 0;
    silentRun = 0;
    spectrumSilent = 0;
    if (delayLength > 0) clearDoubles(delayLine, delayLength);
    delayPos = 0;
    clearDoubles(history, b);
    clearDoubles(inputNode->data, phase);
    clearDoubles(inputNode->data + b, phase);
    clearDoubles(spectrumNode->data, nodeDoubles());
    clearDoubles(outputNode->data + b / 2 + phase, b / 2 - phase);
    if (!readyNode) {
        if (spareNode) {
            readyNode = spareNode;
            spareNode = nullptr;
        } else {
            readyNode = newNode();
        }
    }
    clearDoubles(readyNode->data, nodeDoubles());
    swapKernel();
    for (TSpectrumNode* node = accumulators.head; node; node = node->next) node->mark = 0;
    while (TSpectrumNode* node = kept.takeHead()) keptSpare.append(node);
    partlyDone = nullptr;
    playingOut = 0;
    resetPending = 0;
}

void TConvolverBlock::accumulateKept(int32_t target) {
    TSpectrumNode* due = accumulators.head;
    if (!due) return;
    // One pair at a time through the kernel: the accumulator due next, cut from the list meanwhile, and the
    // kept spectrum's partition.
    TSpectrumNode* afterDue = std::exchange(due->next, nullptr);
    for (TSpectrumNode* spectrum = kept.head; spectrum; spectrum = spectrum->next) {
        TSpectrumNode* part = parts.head;
        for (int32_t j = 0; j < spectrum->mark && part; ++j) part = part->next;
        const int32_t first = spectrum == partlyDone ? std::max(binsDone, partlyDoneFrom) : binsDone;
        if (!part || first >= target) continue;
        TSpectrumNode* afterPart = std::exchange(part->next, nullptr);
        convolutionKernels().accumulateBins(spectrum->data, part, due, first, target, blockSize,
                                            nyquistIndex);
        productBins += uint64_t(target - first);
        part->next = afterPart;
    }
    due->next = afterDue;
}

void TConvolverBlock::keepSpectrum() {
    const int32_t partCount = parts.length();
    TSpectrumList older = std::exchange(kept, TSpectrumList());
    while (TSpectrumNode* spectrum = older.takeHead()) {
        if (++spectrum->mark < partCount) {
            kept.append(spectrum);
        } else {
            if (spectrum == partlyDone) partlyDone = nullptr;
            keptSpare.append(spectrum);
        }
    }
    if (spectrumSilent || !keptSpare.head) return; // (no spare: multiplied at once, as before play-out)
    TSpectrumNode* spectrum = std::exchange(spectrumNode, keptSpare.takeHead());
    spectrum->mark = 0;
    kept.append(spectrum);
    spectrumSilent = 1; // its products come as the accumulators fall due
}

void TConvolverBlock::clearFresh(int32_t target) {
    const int32_t c0 = std::max(binsDone, 1), c1 = std::min(target, blockSize);
    for (TSpectrumNode* acc = accumulators.head; acc; acc = acc->next) {
        if (acc->mark >= target) continue;
        acc->mark = target;
        double* a = acc->data;
        if (binsDone == 0) a[0] = 0.0;
        if (target > blockSize) a[nyquistIndex] = 0.0;
        if (c1 > c0) clearDoubles(a + 2 * c0, 2 * (c1 - c0));
    }
}

void TConvolverBlock::accumulateBins(int32_t received) {
    const int32_t target = int32_t((int64_t(received) * binCount) >> order);
    if (target == binsDone) return;
    if (spectrumSilent) {
        // The products are zero: an accumulator that this cycle's products would write first (the fresh one)
        // is cleared over the bins instead; the others keep what they hold.
        clearFresh(target);
    } else {
        convolutionKernels().accumulateBins(spectrumNode->data, parts.head, accumulators.head, binsDone,
                                            target, blockSize, nyquistIndex);
        productBins += uint64_t(target - binsDone) * uint64_t(activeParts);
    }
    // Playing out: the kept spectra add to the accumulator due next (written or cleared above).
    if (kept.head) accumulateKept(target);
    binsDone = target;
}

bool TConvolverBlock::fadeOut(int32_t inputLeft) {
    if (resetPending || playingOut || !accumulators.head || kept.head) return playingOut != 0;
    // The spectra still to multiply that are not zero: the one under way, and those of the block ends to come
    // while the input window of 2·B samples still reaches a sample of input (a spectrum is zero once the
    // null samples in a row reach 2·B, as process counts them).
    const int32_t b = blockSize;
    int32_t needed = spectrumSilent ? 0 : 1;
    for (int64_t end = inCount;; end += b) {
        const int64_t nullRun = inputLeft > 0 ? std::max<int64_t>(end - inputLeft, 0) : silentRun + end;
        if (nullRun >= 2 * int64_t(b)) break;
        ++needed;
    }
    if (needed > keptSpare.length()) return false;
    playingOut = 1;
    if (!spectrumSilent) {
        // Its products below binsDone are made; the rest come as the accumulators fall due.
        TSpectrumNode* spectrum = std::exchange(spectrumNode, keptSpare.takeHead());
        spectrum->mark = 0;
        kept.append(spectrum);
        partlyDone = spectrum;
        partlyDoneFrom = binsDone;
        spectrumSilent = 1;
    }
    return true;
}

int32_t TConvolverBlock::nextTransformIn() const {
    if (resetPending) return 0;
    const int32_t half = blockSize / 2;
    return (outCount - 1) % half + 1;
}

bool TConvolverBlock::moveGrid(int32_t samples) {
    const int32_t half = blockSize / 2;
    if (!zerosOnly || resetPending || kernelPending || playingOut || kept.head || samples < 1 ||
        samples > half)
        return false;
    // As after a reset: the completed accumulator (zero) waits for the inverse transform, which comes first.
    if (!readyNode) readyNode = std::exchange(spareNode, nullptr);
    phase = half - samples;
    inCount = blockSize - phase;
    outCount = half - phase;
    binsDone = 0;
    return true;
}

void TConvolverBlock::process(const double* x, double* y, int32_t n) {
    if (resetPending) resetNow();
    if (x) zerosOnly = 0;
    const int32_t b = blockSize;
    while (n > 0) {
        const int32_t toBlockEnd = std::min(n, inCount);
        const int32_t m = std::min(toBlockEnd, outCount);
        const int32_t off = b - inCount;
        const bool blockEnd = n >= inCount && toBlockEnd <= outCount;
        const bool switchOutput = toBlockEnd >= outCount;

        double* in = inputNode->data;
        const size_t bytes = sizeof(double) * size_t(m);
        std::memcpy(in + b + off, history + off, bytes);
        if (x) {
            std::memcpy(history + off, x, bytes);
            std::memcpy(in + off, x, bytes);
            silentRun = 0;
        } else {
            std::memset(history + off, 0, bytes);
            std::memset(in + off, 0, bytes);
            silentRun = std::min(silentRun + m, 2 * b);
        }
        const double* c = outputNode->data + (b - outCount);
        if (delayLength == 0) {
            for (int32_t i = 0; i < m; ++i) y[i] += c[i];
        } else {
            // The delay line in at most two contiguous runs (up to its end, then from its start).
            for (int32_t i = 0; i < m;) {
                const int32_t run = std::min(m - i, delayLength - delayPos);
                double* __restrict line = delayLine + delayPos;
                double* __restrict out = y + i;
                const double* __restrict src = c + i;
                for (int32_t k = 0; k < run; ++k) {
                    out[k] += line[k];
                    line[k] = src[k];
                }
                i += run;
                delayPos += run;
                if (delayPos == delayLength) delayPos = 0;
            }
        }
        accumulateBins(off + m);

        if (blockEnd) {
            // Both halves of the input silent: the spectrum is zero, and the products add nothing.
            spectrumSilent = silentRun >= 2 * b ? 1 : 0;
            transforms += spectrumSilent ? 0 : 1;
            if (!spectrumSilent && nyquistIndex == 1) {
                fftForward(fft, inputNode->data, inputNode->data);
                std::swap(inputNode, spectrumNode);
            } else if (!spectrumSilent) {
                // Every bin of the previous spectrum is used by now.
                fftForwardBins(fft, inputNode->data, spectrumNode->data);
            }
            readyNode = accumulators.takeHead();
            if (playingOut) keepSpectrum();
            if (readyNode) {
                spareNode->mark = 0;
                accumulators.append(spareNode);
            } else {
                // No partitions: the block plays silence.
                readyNode = spareNode;
                clearDoubles(readyNode->data, nodeDoubles());
            }
            spareNode = nullptr;
            swapKernel();
            inCount = b;
            binsDone = 0;
        } else {
            inCount -= m;
        }
        if (switchOutput) {
            ++transforms;
            if (nyquistIndex == 1) {
                fftInverse(fft, readyNode->data, readyNode->data);
                spareNode = outputNode;
                outputNode = readyNode;
            } else {
                // The output node has been played to its end: the new output goes straight into it.
                fftInverseBins(fft, readyNode->data, outputNode->data);
                spareNode = readyNode;
            }
            readyNode = nullptr;
            outCount = b;
        } else {
            outCount -= m;
        }
        if (x) x += m;
        y += m;
        n -= m;
    }
}

void TConvolverBlock::mapPages() {
    const int32_t doubles = nodeDoubles();
    for (TSpectrumNode* node : {inputNode, spectrumNode, outputNode, readyNode, spareNode})
        if (node) mapPooledBlock(node->data, doubles);
    // (The kernel partitions are written whole by loadKernel.)
    for (const TSpectrumList* list : {&accumulators, &spareAccumulators, &kept, &keptSpare})
        for (TSpectrumNode* node = list->head; node; node = node->next) mapPooledBlock(node->data, doubles);
    mapPooledBlock(history, blockSize);
    if (delayLength > 0) mapPooledBlock(delayLine, delayLength);
}

void TConvolverBlock::destroy() {
    freeSpectrumNode(inputNode);
    freeSpectrumNode(spectrumNode);
    freeSpectrumNode(outputNode);
    freeSpectrumNode(readyNode);
    freeSpectrumNode(spareNode);
    freeSpectrumList(parts);
    freeSpectrumList(accumulators);
    freeSpectrumList(pendingParts);
    freeSpectrumList(spareAccumulators);
    freeSpectrumList(kept);
    freeSpectrumList(keptSpare);
    releasePooledBlockRef(&history);
    releasePooledBlockRef(&delayLine);
    if (fft) releaseFFTObject(fft);
    poolFree(this);
}

} // namespace qel
