// qel::CModInterpolator ("audio:modInterpolator") and qel::CModDecimator ("audio:modDecimator"): the x2 rate
// steps of the oversampling chain. Neither filters; the filter members of the chain around them do.
//
// Interpolator: out[2i] = 2 x[i], out[2i + 1] = 0 (zero stuffing with the gain of 2 that keeps the pass
// band at unity after the low-pass); rate, block length and latency double. A sample beyond +-kInputLimit
// reads as 0 (as in the tape stages): the doubling and the filters of the raised rate stay finite for any
// finite input, so one absurd sample cannot leave a filter's state at infinity.
// Decimator: keeps every other sample; rate and block length halve (an odd last sample is dropped) and the
// latency L becomes ceil(L / 2). An odd L would leave half a sample: one-sample delays (CSigModDelay) then
// make it L + 1 and the decimator keeps the odd samples, out[i] = x[2i - 1] with x[-1] the last sample of
// the previous block (0 after a reset).
//
// Both are leaves without modules or parameters: they derive their output format from input port 0 in
// prepare and hand one pooled buffer per channel to their consumers by reference (no copy).
//
// Threads: prepare and process run on the audio thread; prepare makes the delays (framework pool), a
// steady block takes one pooled buffer per channel.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

inline constexpr const char* kTagModInterpolator = "audio:modInterpolator";
inline constexpr const char* kTagModDecimator = "audio:modDecimator";

// The common part: output entries and the hand-over of a block's buffers.
class CModRateStep : public CAudioProcessBase {
public:
    void prepare() override;

    TChannelSource** inputSources = nullptr;
    int32_t inputChannelCount = 0;
    TChannelFormatEntry outEntries[TAudioPort::kMaxChannels];

protected:
    virtual double outputRate(double inputRate) const = 0;
    virtual int32_t outputLatency(int32_t inputLatency) const = 0;
    virtual void formatPrepared() {}
    // Hands one buffer of `length` samples of channel c to every consumer (released without one).
    void handOver(int32_t c, double* buffer, uint32_t length);
    // The block's samples of input channel c, or null.
    const double* input(int32_t c) const;
};

class CModInterpolator : public CModRateStep {
public:
    static constexpr double kInputLimit = 1e30;

    void process() override;

protected:
    double outputRate(double inputRate) const override { return inputRate + inputRate; }
    int32_t outputLatency(int32_t inputLatency) const override { return 2 * inputLatency; }
};

class CModDecimator : public CModRateStep {
public:
    static constexpr int32_t kDelayBlockSize = 512;
    static constexpr double kDelayFadeSeconds = 0.015;

    void reset() override;
    void process() override;

    COwnedArray<CSigModDelay> stepDelays; // one per channel while the input latency is odd

protected:
    double outputRate(double inputRate) const override { return inputRate * 0.5; }
    int32_t outputLatency(int32_t inputLatency) const override {
        return (inputLatency + (inputLatency & 1)) >> 1;
    }
    void formatPrepared() override;
};

class CModInterpolatorDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModInterpolator(); }
    static CObject* create() { return new CModInterpolatorDef(); }
};

class CModDecimatorDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createProcess() const override { return new CModDecimator(); }
    static CObject* create() { return new CModDecimatorDef(); }
};

} // namespace qel
