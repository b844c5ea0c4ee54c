// qel::CPathChangeFader: the fade around a change of the graph's signal path (oversampling stages, filter
// kinds; the convolver hands a change of the tape impulse over on its input itself), the one place that
// decides it. The block processor asks it at every
// chunk of the host's blocks and before every silent pass; the processes of the graph see only its gate
// (TPathGate, CAudioProcessBase::mayChangePath).
//
// A process with a change keeps its old path while the gate is shut and raises `requested`. While a
// process makes its part of the new path ready ahead (raising `preparing` in each chunk), the old path
// plays on (a last resort for a loader that cannot keep up: at most kAheadSeconds of real time, whatever pace
// the blocks come at, so that a host rendering faster than real time waits as long as one that plays); the
// fader then fades the output out (raised cosine of kFadeSeconds, ending with the chunk that asked, or at
// once from the gain reached when it was fading in), keeps it silent while the change is made (the gate open
// for chunks that are silent whole, cut short so that the silence ends soon after), while a new path made
// ready on another thread raises `busy` (at most kBusySeconds of real time), and
// for twice the new path's latency plus kSettleSeconds (a linear-phase kernel rings in over twice its delay),
// then fades it in. Outside the host's blocks (activation, or a host that does not process) nothing is heard:
// the gate is open and changes are made at once. Host blocks and silent passes of either host style go
// through the same steps.
//
// Threads: the audio thread (or wherever the silent passes run, never at the same time as a block).
// Library: qel_plugin.
#pragma once

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessBase.h"

#include <atomic>
#include <cstdint>

namespace qel {

class CPathChangeFader {
public:
    static constexpr double kFadeSeconds = 0.004;
    static constexpr double kSettleSeconds = 0.001; // silent beyond the new path's latency
    static constexpr double kBusySeconds = 1.0;     // longest wait for a path made ready elsewhere
    // Longest the old path plays on while the new one is made ready ahead (an impulse brought to 8X on a
    // loaded machine takes a second or more); the change only comes later, nothing is silent meanwhile.
    static constexpr double kAheadSeconds = 4.0;
    static constexpr int32_t kMaxChunk = CAudioEnv::kMaxChunkFrames;
    // The clock the waits are counted on, in nanoseconds (the monotonic clock; tests pass their own).
    using TClock = int64_t (*)();
    static int64_t monotonicNs();
    void setClock(TClock c) { clock = c; }

    enum class EPhase : uint8_t { none, out, silent, in };

    // The host's blocks run at `rate` from now on.
    void setRate(double rate) {
        blockRate = rate;
        gate.baseRate = rate;
    }
    // A host block begins: the offline load waits in it have one whole budget between them.
    void beginBlock() { gate.waitDeadlineNs = 0; }
    // Start of a chunk of the host's blocks: the chunk's length out of `chunk` samples (it ends where the
    // fade out ends, and is short while the change is waited for); then the gate says whether the processes
    // may change their path in it (a chunk silent whole).
    int32_t limitChunk(int32_t chunk) const;
    void openFor(int32_t chunk);
    // After the graph ran a chunk of n samples: a request starts the fade out; the chunk that made the change
    // sets how long the silence lasts from the graph's `latency` (read only then).
    template <class Latency> void afterChunk(int32_t n, Latency&& latency) {
        if (startSilence(n)) settle(n, uint32_t(latency()));
    }
    // The output gain of each of the chunk's n samples (advancing the fade), or null at unity.
    const double* gains(int32_t n);
    // Before a silent pass: outside the host's blocks the gate is open; between them it opens only in the
    // silence of a fade. The pass's offline load waits have a budget of their own, as a block's do.
    void beforePass();
    // No host block runs now nor comes soon: changes are made at once, a fade in progress ends.
    void quiet();
    // A change asked for and not made yet (requested, fading out, or silent before the change).
    bool pending() const;

    EPhase phase() const { return fade; }
    TPathGate& getGate() { return gate; }
    // Changes whose wait for a path made ready ahead ended at kAheadSeconds, not when the path was ready
    // (tests and diagnostics; read on any thread).
    uint32_t changesAtCap() const { return atCap.load(std::memory_order_relaxed); }

    // The length of the next chunk while the path waits for its change in silence, out of `chunk` samples
    // left, for a settle time of `settle` samples: the block cut in equal parts of at least `settle`.
    static int32_t waitingChunk(int32_t chunk, int32_t settle);

private:
    // True when the chunk that made the change ran (the silence's length is to be set).
    bool startSilence(int32_t n);
    void settle(int32_t n, uint32_t latency);
    int32_t settleSamples() const;

    TPathGate gate;
    EPhase fade = EPhase::none;
    double blockRate = 44100.0;
    int32_t fadeLength = 1;
    int32_t fadeStep = 0;
    int32_t fadeDelay = 0;        // samples at full gain before the fade out starts
    int32_t silentRemaining = -1; // -1: the chunk that makes the change has not run yet
    TClock clock = &monotonicNs;
    int64_t busySince = -1; // when the silence began to wait for a path made ready elsewhere (-1: not yet)
    int64_t heldSince = -1; // when the old path began to play on while the new one is made ready ahead
    std::atomic<uint32_t> atCap{0};
    double fadeGains[kMaxChunk] = {};
};

} // namespace qel
