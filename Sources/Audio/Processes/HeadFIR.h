#pragma once
// Block FIR of the convolution engine's direct head: a run of output samples from a linear line of inputs,
// the taps in the outer loop and the output samples in the inner one, so that the inner loop vectorises
// (one broadcast tap against four consecutive samples) instead of one horizontal dot product per sample.
//
// Contract: `line` holds count - 1 earlier inputs (oldest first) followed by the n new ones;
// y[t] = sum over j < count of taps[j]·line[count - 1 + t - j], for t < n. Each y[t] is summed in rising j
// from 0, so its value does not depend on n or on where a run starts (the engine's output must not depend
// on how the input is split into calls). count >= 1, n >= 0; y may not overlap line or taps.
//
// Two kernels: a portable loop, and an AVX2/FMA kernel (four samples per vector, fused multiply-adds in the
// same order) used when the processor has those instructions; the two differ in rounding only.
// headFIR() answers the kernel chosen once at load. Pure functions, callable from any thread; the audio
// thread calls them from TConvolutionEngine::process.
#include <cstdint>

namespace qel {

using THeadFIR = void (*)(const double* taps, int32_t count, const double* line, double* y, int32_t n);

void headFIRPortable(const double* taps, int32_t count, const double* line, double* y, int32_t n);
// The AVX2/FMA kernel, or null when the processor lacks AVX2 or FMA (or the build is not x86_64).
THeadFIR headFIRVector();
// The fastest kernel for this processor.
THeadFIR headFIR();

} // namespace qel
