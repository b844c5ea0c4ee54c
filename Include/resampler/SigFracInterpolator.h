// Fractional interpolator stage: changes the rate by a ratio that is not a power of two or three. It always
// follows a block convolver that has band-limited the signal, so short windowed-sinc fractional-delay
// filters (6 to 30 taps) suffice. Each output is one dot product of the buffered input with a filter of a
// shared bank.
//
// Whole-step mode (the two rates have a common period whose destination part is below 1501): the stage steps
// through outStep filter phases with integer arithmetic. Interpolating mode (any other ratio): the filter at
// the output's fractional position is a second-order polynomial between neighbouring rows of a finer bank;
// the position is re-based every 1001 outputs so that double arithmetic keeps its precision.
//
// Threads: one thread per object. Banks are built under the bank cache mutex and read-only afterwards.
#pragma once

#include "resampler/SigMemory.h"
#include "resampler/SigProcessor.h"

namespace zef {

struct CSigFracKernelBank {
    int32_t filterLen = 0;
    int32_t fracCount = 0;      // F, number of fractional positions
    int32_t requestedFracs = 0; // F as requested (-1: derived from the attenuation)
    int32_t elementSize = 1;    // 1 (value) or 3 (value and two polynomial coefficients)
    int32_t extraRows = 2;
    double atten = 0.0; // attenuation of the design level, dB
    bool isThird = false;
    int32_t filterSize = 0; // row stride in doubles
    CSigAlignedBlock storage;
    double* table = nullptr;
    CSigFracKernelBank* next = nullptr;
    int32_t refCount = 1;

    bool build(double requestedAtten);
};

class CSigFracKernelBankCache {
public:
    static constexpr int32_t kWholeStepLimit = 12;
    // The bank for the key with its refCount raised; null when a new bank could not be built.
    static CSigFracKernelBank* getBank(int32_t requestedFracs, int32_t elementSize, int32_t extraRows,
                                       bool isThird, bool interpolating, double atten);
    static void releaseBank(CSigFracKernelBank* bank);
};

// Design level of the interpolation filters for an attenuation: filter length, Kaiser beta, window power and
// the level's own attenuation.
struct CSigFracLevel {
    int32_t filterLen;
    double beta;
    double power;
    double atten;
};
CSigFracLevel selectFracLevel(double atten, bool isThird);

class CSigFracInterpolator : public CSigProcessor {
public:
    static constexpr int32_t kRingLen = 256;
    static constexpr int32_t kMaxHalfLen = 15;

    CSigFracInterpolator(bool isThird, double srcRate, double dstRate, double atten, double prevFracLatency);
    ~CSigFracInterpolator() override;

    int32_t getInputBeforeOutput(int32_t nextInLen) override;
    int32_t getLatency() override { return 0; }
    double getFracLatency() override { return fracLatency; }
    int32_t getMaxOutLen(int32_t maxInLen) override;
    void clear() override;
    int32_t process(double* ip, int32_t l, double*& op) override;

    bool isReady() const { return bank != nullptr; }
    bool isWholeStep() const { return isWhole; }
    int32_t getInStep() const { return inStep; }
    int32_t getOutStep() const { return outStep; }
    int32_t getFilterLen() const { return filterLen; }
    const CSigFracKernelBank* getBank() const { return bank; }

private:
    template <int FL2> void wholeStepKernel(double*& out);
    void interpolatingKernel(double*& out);

    double ring[kRingLen + 2 * kMaxHalfLen - 1];
    double srcRate;
    double dstRate;
    double initFrac;
    int32_t startPhase = 0;
    int32_t latencySkip;
    double fracLatency = 0.0;
    int32_t filterLen = 0;
    int32_t fl2Minus1 = 0;
    int32_t fl2 = 0;
    int32_t mirrorLen = 0;
    int32_t fillLimit = 0;
    int32_t inStep = 0;
    int32_t outStep = 0;
    int32_t inputSkipLeft = 0;
    int32_t bufLeft = 0;
    int32_t writePos = 0;
    int32_t readPos = 0;
    int32_t phase = 0;
    double inPosFrac = 0.0;
    int32_t outCounter = 0;
    int32_t lastIntPos = 0;
    double posShift = 0.0;
    CSigFracKernelBank* bank = nullptr;
    bool isWhole = false;
    void (CSigFracInterpolator::*kernel)(double*& out) = nullptr;
};

} // namespace zef
