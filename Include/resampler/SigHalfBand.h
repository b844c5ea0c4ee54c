// Half-band upsampler and downsampler stages: double or halve the rate with a short half-band FIR. They sit
// after (upsampling) or before (downsampling) a block convolver that has already restricted the band, so a
// few coefficient pairs suffice. Stage index 0 is the stage next to the block convolver; later stages see
// more headroom and use fewer coefficients. The isThird family serves signals that occupy at most a third
// of the band (after a x3 block convolver).
//
// The upsampler's even outputs are its input samples and its odd outputs the half-band interpolation
// between neighbours. The downsampler splits its input into even and odd phases as it arrives and filters at
// the output rate; its DC gain is 2 (the block convolver after it carries the compensating 0.5).
//
// Threads: one thread per object; no shared state (the coefficients are copied in).
#pragma once

#include "resampler/SigProcessor.h"

namespace zef {

struct CSigHalfBandSet {
    const double* coeffs = nullptr; // h[0 .. count - 1], each set sums to 0.5
    int32_t count = 0;
    double atten = 0.0; // attenuation of the set's design level, dB
};

CSigHalfBandSet selectHalfBandSet(int32_t stageIndex, double atten);
CSigHalfBandSet selectHalfBandSetThird(int32_t stageIndex, double atten);

class CSigHBUpsampler : public CSigProcessor {
public:
    static constexpr int32_t kMaxCoeffs = 14;
    static constexpr int32_t kRingLen = 512;

    CSigHBUpsampler(int32_t stageIndex, bool isThird, bool consumeLatency, double atten,
                    double prevFracLatency);

    int32_t getInputBeforeOutput(int32_t nextInLen) override;
    int32_t getLatency() override { return consumeLatency ? 0 : latency; }
    double getFracLatency() override { return fracLatency; }
    int32_t getMaxOutLen(int32_t maxInLen) override { return 2 * maxInLen; }
    void clear() override;
    int32_t process(double* ip, int32_t l, double*& op) override;

    int32_t getCoeffCount() const { return count; }

    using Routine = void (*)(const double* x, const double* h, int32_t p, int32_t pairs, double* out);

private:
    double ring[kRingLen + 2 * kMaxCoeffs - 1];
    alignas(16) double coeffs[kMaxCoeffs];
    const double* origin;
    int32_t countMinus1;
    int32_t count;
    int32_t mirrorLen;
    int32_t fillLimit;
    double fracLatency;
    int32_t latency;
    int32_t latencyLeft = 0;
    int32_t bufLeft = 0;
    int32_t writePos = 0;
    int32_t readPos = 0;
    bool consumeLatency;
    Routine routine;
};

class CSigHBDownsampler : public CSigProcessor {
public:
    static constexpr int32_t kMaxCoeffs = 14;
    static constexpr int32_t kRingLen = 1024;

    CSigHBDownsampler(int32_t stageIndex, bool isThird, double atten, double prevFracLatency);

    int32_t getInputBeforeOutput(int32_t nextInLen) override;
    int32_t getLatency() override { return 0; }
    double getFracLatency() override { return fracLatency; }
    int32_t getMaxOutLen(int32_t maxInLen) override { return (maxInLen + 1) >> 1; }
    void clear() override;
    int32_t process(double* ip, int32_t l, double*& op) override;

    int32_t getCoeffCount() const { return count; }

    using Routine = void (*)(const double* e, const double* o, const double* h, int32_t p, int32_t n,
                             double* out);

private:
    double evenRing[kRingLen + 2 * kMaxCoeffs - 1];
    double oddRing[kRingLen + 2 * kMaxCoeffs - 1];
    alignas(16) double coeffs[kMaxCoeffs];
    const double* evenOrigin;
    const double* oddOrigin;
    double fracLatency;
    int32_t latency;
    int32_t count;
    int32_t countMinus1;
    int32_t mirrorLen;
    int32_t fillLimit;
    int32_t latencyLeft = 0;
    int32_t bufLeft = 0;
    int32_t evenWritePos = 0;
    int32_t oddWritePos = 0;
    int32_t readPos = 0;
    Routine routine;
};

} // namespace zef
