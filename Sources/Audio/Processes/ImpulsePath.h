// qel::CImpulsePath: the life of the banked convolver's impulse path as one state machine. It decides what
// plays (engines, or the alignment delays), what plays out beside it, what is loaded and when, from the
// events that reach the convolver; the convolver keeps the audio work (the fade, the engines, the delays)
// and asks the path, block by block, what to run.
//
// What the path holds (each bank with the want it was made for):
//   playing    the engines heard, or none: the alignment delays (or, without latency, the input itself)
//   outgoing   a handover under way: what played (engines, or the delays) plays out beside `playing`, fed
//              the input's fading part over fadeLength samples, then silence, for its impulse's length
//   next       a change that waits for that play-out (engines, or none: to the delays)
//   awaited    the load asked for the current rate; `silent` when nothing is heard meanwhile (a new
//              format's impulse, in the path gate's silence), else what plays goes on until it lands
//   ahead      the impulse of a rate that an oversampling change brings, asked for and then held
// Named states (state()): delays, engines, awaiting (a load, while what plays goes on), silentLoad,
// handingOver (the input still fades), playingOut (what played sounds on, fed silence); `ahead` and a
// queued `next` stand beside any of them.
//
// Events and what each does (want, landed, ... below):
//   want w, w the target already          nothing: a value that changes nothing (a ramp sends one a
//                                          block) asks for nothing and restarts nothing
//   want off                               the awaited load is forgotten; outside the blocks or in the
//                                          gate's silence the delays play at once; heard: a handover to
//                                          the delays, after the one under way (never cutting it)
//   want w, `playing` made for w           the awaited load and a queued change are dropped: it stays, and
//                                          its status is told again
//   want w, else                           outside the blocks a shipped tape loads here and plays at
//                                          once; else it is asked of the loader (awaited; in the gate's
//                                          silence a shipped tape first takes what was fetched ahead,
//                                          else nothing plays until it lands); nothing can be asked: the
//                                          delays, with the load error
//   landed, the awaited load               its status; a failed one keeps engines made for this format
//                                          (a bad user file does not drop the sound's colour), else
//                                          leaves the delays; heard: handed over, else in place at once
//   landed, the ahead load                 held for the rate change
//   landed, anything else                  freed (it answers an older request)
//   waitSpent                              an offline wait ran out: told once, never waited for again
//   format (rate or channels moved)        what plays out or waits goes; the target is asked again
//   rateComing r                           the impulse of rate r (for the tape the change will have) is
//                                          asked for, once per rate and tape; the awaited load goes
//   rateGone                               what was fetched ahead goes
//   samples n                              the handover moves on; at its end what played goes and `next`
//                                          follows
//   silence (a reset)                      a handover under way or waiting is made at once
//   gone                                   everything held goes
// A value at a sample offset inside a block comes as a prepare between two chunks: the same events, and
// the handover's counters run on the chunks' sample counts.
//
// Threads: every call on the audio thread (or where the convolver is prepared outside the host's blocks).
// The path allocates nothing; banks it lets go go to the host's dispose, which frees them off the audio
// thread where they were made elsewhere.
// Library: qel_audio_modules.
#pragma once

#include "Audio/Processes/ImpulseLoader.h"

#include <cstdint>

namespace qel {

// What the values ask the path to play: the impulse off, on with nothing that can play (an index past the
// bank, no file name), a shipped tape, or the user's file (by the convolver's count of file names).
struct TImpulseWant {
    static constexpr int32_t kOff = -1;
    static constexpr int32_t kNothing = -2;
    int32_t index = kOff; // 1 and up: a shipped tape; 0: the user file; kOff, kNothing
    uint32_t file = 0;    // index 0: which file name
    bool plays() const { return index >= 0; }
    bool builtIn() const { return index > 0; }
    bool operator==(const TImpulseWant& other) const {
        return index == other.index && (index != 0 || file == other.file);
    }
};

// The status of a load that an offline prepare waited for in vain (short enough for the status block that
// the loader keeps, so that posting it allocates nothing).
inline constexpr char kStatusNotReadInTime[] =
    "[B]Load error[/B]: it was not read in time; it is used once it is read";

// The input's fade from the old impulse to the new one when it changes while the blocks are heard.
inline constexpr double kImpulseHandoverSeconds = 0.01;

// Where in the host's life a change comes.
enum class TPathMoment : uint8_t {
    outside, // outside the host's blocks (activation, silent passes): everything at once, loads here
    silent,  // the path gate is open (its silence): changes at once, loads on the loader thread
    heard,   // the host's blocks are heard: changes are handed over, loads on the loader thread
};

enum class TPathState : uint8_t { delays, engines, awaiting, silentLoad, handingOver, playingOut };

// What the path asks of its convolver (and, in tests, of a double).
class IImpulsePathHost {
public:
    // Asks the loader for `want` at `rate` for the current channel count: the request's id, or 0 when
    // nothing can be asked.
    virtual uint32_t requestLoad(const TImpulseWant& want, double rate) = 0;
    // Outside the host's blocks: loads the shipped tape of `want` here, into `reuse` when given (engines made
    // here before), and returns the bank, or null on a failure (having freed what it made, `reuse` aside).
    virtual TImpulseBank* loadHere(const TImpulseWant& want, TImpulseBank* reuse) = 0;
    // Frees a bank the path lets go (null: nothing).
    virtual void dispose(TImpulseBank* bank) = 0;
    virtual void status(const CString& text) = 0;
    // The alignment delays start empty: they take the input from here (or give their blocks back).
    virtual void emptyDelays() = 0;

protected:
    ~IImpulsePathHost() = default;
};

class CImpulsePath {
public:
    explicit CImpulsePath(IImpulsePathHost& host) : host(host) {}
    CImpulsePath(const CImpulsePath&) = delete;
    CImpulsePath& operator=(const CImpulsePath&) = delete;
    // The owner calls gone() first, while it can still dispose of what the path holds.
    ~CImpulsePath() = default;

    // Events.
    void want(const TImpulseWant& w, TPathMoment moment);
    void landed(TImpulseBank* bank, TPathMoment moment);
    void waitSpent();
    // The graph's rate and channel count, and the alignment delays' length (0: none).
    void format(double rate, int32_t channels, int32_t delaySamples);
    void rateComing(double rate, const TImpulseWant& w);
    void rateGone();
    void samples(int32_t n);
    void silence();
    void gone();

    // What the convolver runs.
    TImpulseBank* plays() const { return playing; }
    TImpulseBank* playsOut() const { return outgoing; }
    bool delaysPlayOut() const { return delaysOut; }
    bool handsOver() const { return left > 0; }
    // The input's fade: samples made of fadeLength.
    int32_t fadeMade() const { return fadeDone; }
    int32_t fadeSamples() const { return fadeLength; }
    // The load an offline prepare waits for (0: none, or one waited for in vain before).
    uint32_t waitsFor() const;
    // A load is awaited (the convolver looks again at the next block).
    bool awaits() const { return awaited != 0; }
    // A path gate open now stays silent until that load lands (not one whose offline wait ran out: the render
    // went on without it).
    bool silentUntilLanded() const { return awaited != 0 && awaited != spent; }
    // An oversampling change's impulse: the rate it was asked for (0: none) and whether it is still on its
    // way.
    double aheadFor() const { return aheadRate; }
    bool aheadOnItsWay() const { return aheadRequest != 0; }

    TPathState state() const;
    static const char* stateName(TPathState state);
    // Tests: loads asked, handovers ended.
    uint32_t loadsAsked() const { return asked; }
    uint32_t handoversEnded() const { return ended; }

private:
    // Takes the held tape of `w` fetched ahead for this rate: true when it plays, or is waited for.
    bool takeAhead(const TImpulseWant& w);
    void ask(const TImpulseWant& w, TPathMoment moment);
    void toDelays(TPathMoment moment);
    void install(TImpulseBank* bank, const TImpulseWant& w);
    void handOver(TImpulseBank* bank, const TImpulseWant& w);
    void finish();
    void dropHandover();
    bool playsAtFormat() const;
    void forget(uint32_t& request);

    IImpulsePathHost& host;
    double rate = 0.0;
    int32_t channels = 0;
    int32_t delaySamples = 0;
    TImpulseWant target;
    bool targetKnown = false;
    TImpulseBank* playing = nullptr;
    TImpulseWant playingWant;
    TImpulseBank* outgoing = nullptr;
    bool delaysOut = false;
    int32_t left = 0; // samples until what plays out is silent
    int32_t fadeDone = 0;
    int32_t fadeLength = 1;
    TImpulseBank* next = nullptr;
    TImpulseWant nextWant;
    bool nextSet = false;
    uint32_t awaited = 0;
    TImpulseWant awaitedWant;
    bool silent = false;
    uint32_t spent = 0; // the load an offline wait ran out for
    double aheadRate = 0.0;
    int32_t aheadIndex = 0;
    uint32_t aheadRequest = 0;
    TImpulseBank* aheadBank = nullptr;
    uint32_t asked = 0;
    uint32_t ended = 0;
};

} // namespace qel
