// Inner loops of the convolution engine, each as a portable loop and an AVX2/FMA kernel chosen once at load
// when the processor has those instructions (the two differ in rounding only). The engine's output must not
// depend on how its input is split into calls, so every kernel computes a given output value with the same
// operations in the same order wherever a run or a range starts.
//
// - Head FIR: a run of output samples of the direct head from a linear line of inputs, the taps in the
//   outer loop and the output samples in the inner one, so that the inner loop vectorises (one broadcast
//   tap against four consecutive samples) instead of one horizontal dot product per sample.
//   `line` holds count - 1 earlier inputs (oldest first) followed by the n new ones;
//   y[t] = sum over j < count of taps[j]·line[count - 1 + t - j] for t < n, summed in rising j from 0.
//   count >= 1, n >= 0; y may not overlap line or taps.
// - Spectral products of an FFT block for one bin range [first, target) of a 2·B-point spectrum, over every
//   partition in one pass: for each partition H_j and the accumulator A_j at the same place in its list,
//   A_j = H_j·X on the range when A_j is fresh in this input block (mark < target; its mark then moves to
//   target), else A_j += H_j·X. Bin 0 (index 0) and bin B (index `nyquist`) are real products, bins
//   1 .. B-1 complex pairs from index 2. `nyquist` is 1 in the packed layout and 2·B in the bins layout
//   of FFTOperations.h (whose imaginary parts of bins 0 and B, at 1 and 2·B + 1, are left alone).
//   0 <= first < target <= B + 1.
//
// Pure functions of their arguments (apart from the accumulators they write), callable from any thread;
// the audio thread calls them from TConvolutionEngine::process and TConvolverBlock::process.
// Library: qel_audio_dsp.
#pragma once
#include "Audio/Processes/SpectrumNode.h"

#include <cstdint>

namespace qel {

using THeadFIR = void (*)(const double* taps, int32_t count, const double* line, double* y, int32_t n);
using TAccumulateBins = void (*)(const double* x, TSpectrumNode* parts, TSpectrumNode* accumulators,
                                 int32_t first, int32_t target, int32_t blockSize, int32_t nyquist);

struct TConvolutionKernels {
    THeadFIR headFIR;
    TAccumulateBins accumulateBins;
};

// The portable loops.
const TConvolutionKernels& portableConvolutionKernels();
// The AVX2/FMA kernels, or null when the processor lacks AVX2 or FMA (or the build is not x86_64).
const TConvolutionKernels* vectorConvolutionKernels();
// The fastest kernels for this processor.
const TConvolutionKernels& convolutionKernels();

} // namespace qel
