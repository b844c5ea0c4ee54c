// The resampler: a stream processor that owns a chain of stages chosen at construction from the two rates.
//
//   equal rates              no stage: process hands its input back
//   S = 2D, 3D; 2S = 3D;     one block convolver with integer up/down factors
//   3S = 2D, 3S = 4D
//   D = 2^(n+1) S, 3*2^n S   block convolver x2 or x3, then n half-band upsamplers
//   other ratios, 2D > S     block convolver x2, then a fractional interpolator (and for large ratios a
//                            second x2 block convolver and half-band upsamplers)
//   2D <= S                  half-band downsamplers, a block convolver /1, /2 or /3 and, when needed, a
//                            fractional interpolator
//
// Every stage consumes its own latency, so the first output sample corresponds to the first input sample up
// to getFracLatency. The chain alternates between two scratch buffers sized at construction, so process
// allocates nothing.
//
// Threads: one thread at a time per object; construction and destruction may run on any thread (the caches
// lock themselves).
#pragma once

#include "resampler/SigMemory.h"
#include "resampler/SigProcessor.h"

namespace zef {

class CSigResampler : public CSigProcessor {
public:
    // transBand: transition band in percent of the output band; stopAtten: stop-band attenuation in dB;
    // phaseMode: 0 linear phase, anything else minimum phase. maxInLen: the largest l that process accepts.
    CSigResampler(double srcRate, double dstRate, int32_t maxInLen, double transBand, double stopAtten,
                  int32_t phaseMode);
    ~CSigResampler() override;
    CSigResampler(const CSigResampler&) = delete;
    CSigResampler& operator=(const CSigResampler&) = delete;

    int32_t getInputBeforeOutput(int32_t nextInLen) override;
    int32_t getLatency() override { return 0; }
    double getFracLatency() override { return fracLatency; }
    // The maximum output length for maxInLen given at construction; the argument is not used.
    int32_t getMaxOutLen(int32_t) override { return curMaxOutLen; }
    void clear() override;
    // l must not exceed maxInLen (larger requests return 0 and leave op unchanged).
    int32_t process(double* ip, int32_t l, double*& op) override;

    // False when the rates or maxInLen are unusable or a stage or buffer could not be created; such a
    // resampler returns no output.
    bool isReady() const { return ready; }
    int32_t getStepCount() const { return stepCount; }
    CSigProcessor* getStep(int32_t i) const { return steps[i]; }

private:
    void build(double srcRate, double dstRate, double transBandPercent, double stopAttenDb,
               int32_t phaseMode);
    bool addProcessor(CSigProcessor* processor);
    bool addBlockConvolver(double normFreq, double transBand, double atten, int32_t phase, double gain,
                           int32_t up, int32_t down);
    bool addInterpolator(bool isThird, double srcRate, double dstRate, double atten);
    bool addHalfBandUp(int32_t stageIndex, bool isThird, double atten);
    bool addHalfBandDown(int32_t stageIndex, bool isThird, double atten);

    CSigProcessor** steps = nullptr;
    void* stepsRaw = nullptr;
    int32_t stepCapacity = 0;
    int32_t stepCount = 0;
    int32_t maxInLen;
    CSigAlignedBlock tmpBlock;
    double* tmpBufs[2] = {nullptr, nullptr};
    int32_t tmpBufCaps[2] = {0, 0};
    int32_t curBufIdx = 0;
    int32_t curMaxOutLen;
    double fracLatency = 0.0;
    bool ready = true;
};

// The product's preset: transition band 5.0 %, attenuation 136.45 dB, linear phase.
class CSigResampler16 : public CSigResampler {
public:
    CSigResampler16(double srcRate, double dstRate, int32_t maxInLen)
        : CSigResampler(srcRate, dstRate, maxInLen, 5.0, 136.45, 0) {}
    ~CSigResampler16() override = default;
};

} // namespace zef
