// FFT convolver of the linear-phase FIR filters: the kernel is split into uniform-partitioned blocks of
// growing size, chosen by an exhaustive search over rising block sizes that minimises tabulated per-sample
// costs. The latency is the first block's size B_first (a power of two, 16 .. 16,384); every later block
// starts at kernel position B_j - B_first so that all blocks line up with the first.
//
// After a reset the convolver behaves as if the input had always equalled its first sample: the output is the
// convolution of x' (x'[t] = x[0] for t < 0) delayed by B_first, so a constant input gives a constant output
// from the first sample on.
//
// Lifecycle and threads: build fills an empty convolver (allocating every node and buffer, and the FFT
// objects from the shared pool); destroyBlocks frees it. The owner runs every block in list order on the same
// x and y (the first block writes y, the others add) and sets resetPending of every block on reset.
// Processing allocates nothing and takes no lock. All on the thread that runs the audio graph.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/SpectrumNode.h"
#include "Core/CArray.h"

#include <cstdint>

namespace qel {

struct TFFTBlock {
    uint8_t resetPending;
    CAudioBufferPool* pool;
    int32_t order;     // k, 4..14
    int32_t blockSize; // B
    TFFTObject* fft;   // order k + 1
    double dcIn;       // DC bin of the constant input assumed at the last reset
    double dcOut;      // steady-state output for that input
    double dcSum;      // sum of bin 0 of all partition spectra
    double* history;   // pooled, B doubles: the previous input block
    double* fftBuffer; // pooled, 2·B doubles: the current input block, then the previous one
    TSpectrumNode* outputNode;
    int32_t remaining; // samples missing from the current input block
    uint8_t dcPending; // the DC pre-fill of the accumulators is still due
    TSpectrumList accumulators;
    TSpectrumList parts;
    TSpectrumList freeNodes;
    void (*outputRoutine)(const double* out, double* y, int32_t n);

    void setup(CAudioBufferPool* pool, int32_t order, int32_t partitions, bool first, const double** samples,
               int32_t* remainingSamples);
    void process(const double* x, double* y, int32_t n);
    void destroy();

    static void copyOut(const double* out, double* y, int32_t n);
    static void addOut(const double* out, double* y, int32_t n);

private:
    TSpectrumNode* newNode();
    void multiplyAccumulate();
};

struct TFFTConvolver {
    CArray<TFFTBlock*> blocks;

    // Fills an empty convolver for kernel h of length L with first block size 2^ceil(log2(minBlockSize))
    // (16 .. 16,384). L = 0 leaves it empty.
    void build(CAudioBufferPool* pool, int32_t minBlockSize, const double* h, int32_t length);
    void destroyBlocks();
    // Runs every block on n samples: y = x convolved with the kernel, B_first samples late.
    void process(const double* x, double* y, int32_t n);
    void reset();
    int32_t latency() const;
};

} // namespace qel
