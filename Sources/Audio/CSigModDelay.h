// qel::CSigModDelay: the delay line of the audio graph, a ring of fixed-size blocks from a buffer pool
// with one read tap (and optionally a second, feedback tap) whose delay may change while it runs.
//
// Ring: `blockSize` x count samples, count = (max(need, minCapacity) + blockSize + 255) / blockSize for
// the largest delay in use, so every read lies at least 256 samples behind the write position.
// Positions count samples; `writePosition` stays in [ringLength, 2 ringLength) so that a read position
// writePosition - d is never negative. Blocks are taken from the pool when first touched and filled with
// `fillValue`; reset, shrinking and destruction give them back. A resize keeps the newest history right
// behind the write position, so reads of delays up to the old ring's span see the same samples.
//
// Delay changes: a fresh line (after init or reset, before its first block) takes a new delay at once.
// Afterwards setDelay starts a raised-cosine cross-fade of `fadeLength` samples from the old read
// position to the new one (weights (1 + cos(pi k / N)) / 2, made by the two-multiply cosine recurrence);
// a change during a fade is kept as pending and starts a further fade when the current one ends, and
// a change back to the fade's target cancels the pending value.
//
// Block routines, chosen by the taps' states: plain (tap 0 steady), fading (tap 0 fading), two taps
// (both steady) and two taps fading (either fading). A routine works in chunks of at most 256 samples
// that never cross a block end of the write position or of any read position in use (with two taps,
// a chunk is limited by both taps before either part runs). The input is written into the ring before
// anything is read, so a delay of 0 passes the input through. Tap 1 feeds the ring: ring = input +
// level(tap 1) x the ring read at tap 1's delay.
//
// Threads: a delay line is used by the thread that runs the audio graph. After its ring blocks have been
// taken it allocates nothing; resizes use the framework pool only.
// Library: qel_audio_dsp.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Core/CArray.h"
#include "Core/CPool.h"

#include <cstdint>

namespace qel {

class CSigModDelayBase;

// One read tap.
struct TDelayTap {
    CSigModDelayBase* owner = nullptr;
    int32_t delay = 0;         // samples
    int32_t oldDelay = 0;      // the delay faded from
    int32_t pendingDelay = -1; // -1: none
    double level = 0.5;
    double oldLevel = 0.5;
    double pendingLevel = -1.0; // negative: none
    uint8_t fading = 0;
    double osc = 0.0; // cosine recurrence of the cross-fade
    double oscPrevious = 0.0;
    double oscCoefficient = 0.0;
    int32_t fadeRemaining = 0;

    // Starts a fade of the owner's fade length (the generator at 0.5 cos(0)).
    void startFade();
    // Counts m faded samples off; at the end of the fade starts the next one from the pending values or
    // stops fading, then fits the owner's ring to the delays in use.
    void fadeStep(int32_t m);
};

class CSigModDelayBase : public CCheckedObject {
public:
    using TBlockRoutine = void (CSigModDelayBase::*)(const double* x, double* y, int32_t n);
    static constexpr int32_t kMaxChunk = 256;
    static constexpr int32_t kRingMargin = 255;

    ~CSigModDelayBase() override;

    // Releases every ring block; the write position restarts; the line awaits its first block again.
    // A fading tap stops fading and takes its pending values.
    void reset();
    // Sizes the ring for the largest delay in use (both delays of a fading tap).
    void fitCapacity();
    // Makes the ring (max(need, minCapacity) + blockSize + 255) / blockSize blocks long (nothing when
    // unchanged).
    void resizeBlocks(int32_t need);
    // Chooses the block routine from the taps' states.
    void chooseRoutine();

    // Runs the line over one block (x and y may be the same array): the first block after a reset
    // first takes its fill value from the first input sample when `fillFromFirstSample` is set.
    void run(const double* x, double* y, int32_t n);

    void runPlain(const double* x, double* y, int32_t n);
    void runFading(const double* x, double* y, int32_t n);
    void runTwoTaps(const double* x, double* y, int32_t n);
    void runTwoTapsFading(const double* x, double* y, int32_t n);

    // out[i] = a[i] + g b[i] (the feedback write of the two-tap routines).
    virtual void mixScaled(const double* a, const double* b, double* out, int32_t n, double g) = 0;
    // b[i] += a[i].
    virtual void accumulate(const double* a, double* b, int32_t n) = 0;

    int32_t blockCount() const { return blocks.size(); }

    CAudioBufferPool* pool = nullptr;
    int32_t blockSize = 0;
    int32_t fadeLength = 0;
    double fillValue = 0.0;
    uint8_t fillFromFirstSample = 0;
    int32_t minCapacity = 0;
    uint8_t awaitingFirstBlock = 1;
    CArray<double*> blocks; // ring order; null: not used yet
    uint32_t ringLength = 0;
    uint32_t writeBlock = 0;
    uint32_t writeOffset = 0;
    uint32_t writePosition = 0;
    uint8_t hasSecondTap = 0;
    TBlockRoutine blockRoutine = &CSigModDelayBase::runPlain;
    TDelayTap tap;
    TDelayTap tap2;

protected:
    void releaseBlocks();
    // The ring block holding position p (taken and filled on first touch) and p's offset in it.
    double* blockAt(uint32_t p);
    uint32_t offsetOf(uint32_t p) const { return p % uint32_t(blockSize); }
    // Samples from p to the end of its block.
    int32_t toBlockEnd(uint32_t p) const { return blockSize - int32_t(offsetOf(p)); }
    // Moves the write position on by m samples.
    void advance(int32_t m);
    // The cross-fade of one tap over m samples: out = (c + 0.5) a + (0.5 - c) b with the tap's generator.
    static void crossFade(TDelayTap& t, const double* oldSide, const double* newSide, double* out, int32_t m);
};

class CSigModDelay : public CSigModDelayBase {
public:
    CSigModDelay() = default;

    // Sets the line up empty: no second tap, fill value 0, tap 0 at delay 0 and level 0.5, then reset and
    // fitCapacity. Any ring of an earlier set-up is released first.
    void init(CAudioBufferPool* bufferPool, int32_t blockSamples, int32_t fadeSamples, uint8_t fillFromFirst,
              int32_t minCapacitySamples);
    // Sets a tap's delay and level (see the design note for fresh lines, fades and pending values).
    void setDelay(TDelayTap* t, uint32_t samples, double newLevel);

    void mixScaled(const double* a, const double* b, double* out, int32_t n, double g) override;
    void accumulate(const double* a, double* b, int32_t n) override;
};

} // namespace qel
