// Block convolver stage: applies a cached low-pass kernel by FFT block convolution, with optional integer
// upsampling (zero insertion) and downsampling. Factors that are powers of two are folded into the
// transforms: zero insertion by 2^s becomes spectrum replication after a forward transform of N/2^s points,
// and decimation by 2^s an inverse transform of N/2^s points.
//
// Each block is [new samples | kept history] in circular order, so the zero-phase kernel's negative taps see
// the history. Output is read from the previous block's result, so the stage delays by one block plus the
// kernel's latency; with consumeLatency that delay is dropped after construction and after every clear.
//
// Threads: one thread per object. Construction and destruction take the cache locks.
#pragma once

#include "resampler/SigFFT.h"
#include "resampler/SigLowPassKernel.h"
#include "resampler/SigProcessor.h"

namespace zef {

class CSigBlockConvolver : public CSigProcessor {
public:
    // kernel: a record from CSigLowPassKernelCache whose reference this stage takes over.
    // prevFracLatency: fractional latency left by the stages before, in input samples.
    CSigBlockConvolver(CSigLowPassKernel* kernel, int32_t upFactor, int32_t downFactor, bool consumeLatency,
                       double prevFracLatency);
    ~CSigBlockConvolver() override;

    int32_t getInputBeforeOutput(int32_t nextInLen) override;
    int32_t getLatency() override { return consumeLatency ? 0 : latencySkip; }
    double getFracLatency() override { return fracLatency; }
    int32_t getMaxOutLen(int32_t maxInLen) override {
        return (downFactor + maxInLen * upFactor - 1) / downFactor;
    }
    void clear() override;
    int32_t process(double* ip, int32_t l, double*& op) override;

    // False when the FFT objects or buffers could not be had; such a stage must not be used.
    bool isReady() const { return buffer.data != nullptr && fftIn != nullptr; }
    int32_t getUpFactor() const { return upFactor; }
    int32_t getDownFactor() const { return downFactor; }
    const CSigLowPassKernel* getKernel() const { return kernel; }
    int32_t getLatencySkip() const { return latencySkip; }
    int32_t getBlockLen() const { return blockLen; }
    int32_t getPrevLen() const { return prevLen; }

private:
    void fill(const double*& ip, int32_t b, int32_t c);
    void insertZeros(const double*& ip, double* dst, int32_t c);
    void emit(int32_t p, int32_t c, double*& out);
    void emitFrom(int32_t p, int32_t c, double*& out);

    CSigLowPassKernel* kernel;
    CSigFFTObject* fftIn = nullptr;
    CSigFFTObject* fftOut = nullptr;
    CSigFFTObject* fftInverse = nullptr;
    int32_t upFactor;
    int32_t downFactor;
    int32_t fftLen = 0;
    int32_t zpLatency = 0;
    int32_t prevLen = 0;
    int32_t blockLen = 0;
    double fracLatency = 0.0;
    int32_t latencySkip = 0;
    int32_t upShift = -1;
    int32_t downShift = -1;
    int32_t downSkipInit = 0;
    double* prevInput = nullptr;
    double* curBuf = nullptr;
    double* outBuf = nullptr;
    int32_t inputLeft = 0;
    int32_t latencyLeft = 0;
    int32_t upSkip = 0;
    int32_t downPos = 0;
    int32_t downPosInit = 0;
    CSigAlignedBlock buffer;
    bool consumeLatency;
};

} // namespace zef
