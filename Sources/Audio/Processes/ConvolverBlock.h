// Uniform-partitioned FFT block of the convolution engine: convolves one channel with a run of kernel
// partitions of B = 2^order samples and delivers its output exactly 2.5·B + delayLength samples after its
// input.
//
// - The input block (current samples in the first half, the previous block in the second half of a 2·B
//   buffer) is transformed at its end; its products with the partitions are spread over the following block,
//   a share of the B + 1 bins at every call in proportion to the samples that have arrived; the completed
//   accumulator is inverse-transformed half a block later. The cost per sample is therefore even.
// - Blocks up to 2048 keep their spectra (input, partitions, accumulators) as all B + 1 complex bins in
//   2·B + 2 doubles, the transform's own layout, so that both transforms run straight between the block's
//   buffers without copies; larger blocks use the packed layout of 2·B doubles and in-place transforms.
// - `phase` (below B/2) shifts the whole block grid so that blocks of different engines do not hit their
//   boundaries on the same sample; it does not change the delay.
// - A kernel loaded with loadKernel becomes active at the next input-block end (or the next reset); the
//   accumulators keep what the old kernel put in them, so a change is heard without a gap.
// - A null input is silence: once a whole input block and the one before it were silent, the block's
//   spectrum is zero and neither transformed nor multiplied, so that playing out what the accumulators hold
//   costs only the inverse transforms.
// - Playing out (playOut: the input is silence for good, as for engines replaced while the audio plays): the
//   spectra of the input's last blocks are kept (at most two, in nodes made at setup) instead of being
//   multiplied with every partition at once; each block multiplies only the partitions that the accumulator
//   due next needs, so that the play-out costs a few partitions a block instead of all of them.
// - Fading out (fadeOut: the input ends a known number of samples from now, as for engines handed over):
//   when the block has nodes for every spectrum the input still makes, it keeps them all from the call on,
//   the one whose products are under way included (from the bin they have reached), so that a long block
//   does not multiply its partitions for its last input blocks beside the engines that replace it. Each
//   accumulator receives the same products in the same order as before (oldest spectrum first), so the
//   output is the same to the bit.
// - Moving the grid (moveGrid): a block that holds nothing but zeros (a run of zeros since its reset, told
//   with markZeros, and no input since) takes another phase at once, without clearing anything: its counters
//   are set as a reset to that phase would set them. The output is the convolution of the input from then
//   on, as before, the sums only rounded along the other grid.
//
// Lifecycle and threads: setup once, loadKernel any number of times, process; destroy frees everything. All
// on the thread that runs the audio graph. setup and loadKernel allocate (nodes, pooled buffers, the FFT
// object from the shared pool under its mutex); process and reset allocate nothing and take no lock.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/SpectrumNode.h"

#include <cstdint>

namespace qel {

struct TConvolverBlock {
    uint8_t resetPending; // the block resets at its next process
    CAudioBufferPool* pool;
    int32_t order;     // k
    int32_t blockSize; // B = 1 << k
    int32_t binCount;  // B + 1
    // Index of the Nyquist real part in the block's spectra: 2·B in the bins layout (nodes of 2·B + 2
    // doubles), 1 in the packed layout (nodes of 2·B doubles).
    int32_t nyquistIndex;
    TFFTObject* fft; // order k + 1
    int32_t phase;   // stagger phase in samples, below B/2
    uint8_t kernelPending;
    TSpectrumList pendingParts; // kernel loaded but not yet active
    int32_t delayLength;        // output alignment delay (0 = none)
    int32_t delayPos;
    double* delayLine;           // pooled, delayLength doubles
    double* history;             // pooled, B doubles: the previous input block at the same positions
    TSpectrumNode* inputNode;    // time samples of the current and the previous input block
    TSpectrumNode* spectrumNode; // spectrum of the last complete input block
    TSpectrumNode* outputNode;   // time samples being played (first half)
    TSpectrumNode* readyNode;    // completed accumulator waiting for its inverse transform
    TSpectrumNode* spareNode; // the next fresh accumulator (last ready node, or last output node when packed)
    int32_t inCount;          // samples missing from the current input block
    int32_t outCount;         // samples still to play from outputNode
    int32_t binsDone;         // bins of the products done in this input block
    int32_t silentRun;        // null-input samples in a row (counted up to 2·B)
    uint8_t spectrumSilent;   // the spectrum of the last complete input block is zero
    TSpectrumList accumulators; // one per partition, head due next
    TSpectrumList parts;        // active kernel partition spectra, partition 0 first
    int32_t activeParts;        // their number
    uint64_t productBins; // bins of partition products made (a partition's bins for a spectrum), for tests
    // Fresh accumulators made by loadKernel for a kernel with more partitions than the active one, so that
    // the swap at the input-block end allocates nothing.
    TSpectrumList spareAccumulators;
    uint8_t playingOut; // the input is silence from here on (playOut)
    // Playing out: spectra of the input's last blocks, oldest first, each with the partition it multiplies
    // next in `mark`; and the nodes for them, made at setup.
    TSpectrumList kept;
    TSpectrumList keptSpare;
    // The kept spectrum whose products were under way when the block began to play out (null: none), and
    // the bin they had reached: its products below that bin are in every accumulator already.
    TSpectrumNode* partlyDone;
    int32_t partlyDoneFrom;
    uint8_t zerosOnly;   // everything the block holds is zero (markZeros; the first input clears it)
    uint64_t transforms; // forward and inverse transforms made by process, for tests

    // A zeroed block object from the framework allocator (not set up); freed by destroy.
    static TConvolverBlock* create();

    // keptNodes: the nodes made for spectra kept while playing out (kKeptSpectra, or kKeptSpectraFading for
    // a block that keeps them from a fade-out on).
    void setup(CAudioBufferPool* pool, int32_t order, int32_t phase, int32_t delayLength,
               int32_t keptNodes = kKeptSpectra);
    // Takes p partitions of B samples from *samples (times fft->scale·gain), advancing *samples and
    // *remaining by what was taken; zero-pads past the end.
    void loadKernel(int32_t p, const double** samples, int32_t* remaining, double gain);
    // Adds the block's output for n input samples into y (x null: n samples of silence).
    void process(const double* x, double* y, int32_t n);
    // The input is silence from here on (process gets null until the next reset): the products of the input's
    // last spectra are made as the accumulators fall due. The output stays the convolution of what was heard
    // (with the kernel active at the call; a kernel loaded after it would apply to the kept spectra too).
    void playOut() { playingOut = 1; }
    // The input ends `inputLeft` samples from now (process gets null from then on until the next reset):
    // when the kept nodes hold every spectrum not yet multiplied that is not zero, the block plays out from
    // here (as playOut), the products of the spectrum under way kept from the bin they have reached. Else
    // nothing changes (playOut follows when the input ends). Returns whether the block plays out from here.
    bool fadeOut(int32_t inputLeft);
    // Makes a pending reset now (clearing and touching the block's buffers), where a process would.
    void settle() {
        if (resetPending) resetNow();
    }
    // The block has been reset and has heard only zeros since, for at least one input block after its
    // kernel became active: every buffer and accumulator it holds is zero. Its last spectrum is then zero
    // too, so the products still due from it are skipped (a run of zeros given as samples does not count
    // as silence): a moved grid starts its products afresh, and would otherwise make up to half a block's
    // worth of them for every partition in its first call.
    void markZeros() {
        zerosOnly = 1;
        spectrumSilent = 1;
    }
    // Samples from now to the block's next transform, 1 to B/2 (its transforms come every B/2 samples,
    // the forward at an input-block end and the inverse half a block later); 0 while a reset is pending.
    int32_t nextTransformIn() const;
    // A block holding only zeros (markZeros) moves its grid so that its next transform comes in `samples`
    // samples (1 to B/2), as a reset with that phase would place it; returns false (nothing moved) for a
    // block that holds anything else.
    bool moveGrid(int32_t samples);
    // Maps every page of the buffers process writes (contents kept: CAudioBufferPool's mapPages), so that it
    // writes none of them first: at 8X a block's accumulators are hundreds of pages, which loading leaves
    // unwritten (it writes the kernel partitions only).
    void mapPages();
    // Frees every node and buffer, gives the FFT object back and frees the block object itself.
    void destroy();

    // Largest node of the bins layout: the buffer pool's largest small class (64 KiB).
    static constexpr int32_t kBinsLayoutMaxDoubles = 65536 / int32_t(sizeof(double));
    // Spectra kept while playing out: the input's last two blocks (the block in which it fell silent and the
    // one after, whose overlapping half still holds input) are the only ones that are not zero.
    static constexpr int32_t kKeptSpectra = 2;
    // Spectra kept from a fade-out on, when the fade is no longer than the block: the one under way and
    // those of the three block ends that still hold input.
    static constexpr int32_t kKeptSpectraFading = 4;

private:
    TSpectrumNode* newNode();
    int32_t nodeDoubles() const;
    void resetNow();
    void swapKernel();
    void accumulateBins(int32_t received);
    // Clears the bins binsDone up to `target` of the accumulators not written yet in this input block.
    void clearFresh(int32_t target);
    // Playing out: the kept spectra's products for the accumulator due next, bins binsDone up to `target`.
    void accumulateKept(int32_t target);
    // At an input-block end while playing out: the kept spectra age by one partition (those past the last go
    // back to keptSpare), and a spectrum that is not zero is kept.
    void keepSpectrum();
};

} // namespace qel
