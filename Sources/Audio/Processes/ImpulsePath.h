// qel::CImpulsePath: the life of the banked convolver's impulse path as one state machine. It decides what
// plays (engines, or the alignment delays), what plays out beside it, what is loaded and when, from the
// events that reach the convolver; the convolver keeps the audio work (the engines, the delays) and asks the
// path, block by block, what to run. CHandoverMix is the handover's sound, run by the convolver and the tests
// alike.
//
// The state, three regions kept side by side (state()):
//   sound  delays      the alignment delays play (or, without latency, the input itself): `playing` null
//          engines     `playing` plays
//          fading      a handover: the input fades over fadeLength samples from what played (`outgoing`,
//                      or the delays: `delaysOut`) to `playing`, which plays out beside it
//          playingOut  the fade is made: what played plays on, fed silence, until `left` runs out
//          (fading and playingOut may hold `next`, a change that waits for the play-out: engines, or none)
//   load   none | awaited (the load asked for the current rate; what plays goes on) | silent (nothing is
//          heard until it lands: a new format's impulse in the path gate's silence); `spent` notes the
//          request an offline wait ran out for, which is heard meanwhile and not waited for again
//   ahead  none | noted (a coming rate, nothing to fetch) | asked (its impulse on its way) | held (there)
// Invariants (check()): left > 0 exactly in fading and playingOut, and exactly when something plays out;
// the fade under way exactly in fading; a queued next only in a play-out; `playing` has engines; an
// awaited request exactly outside load none; the ahead request and bank exactly in asked and held.
//
// The transitions, one line each: state, event, next state, what is done. "*" is any state of a region;
// a region not named stays; of an event's lines the first that fits applies. Three states in a column are
// sound, load, ahead. outside, silent and heard are the event's moment (TPathMoment); a tape is a shipped
// tape, user the user's file; "here" a bank fetched ahead for this rate and tape; "fetch due" another rate
// asked whose impulse is not held (or still on its way); "none long" delays of no length.
// state                    event                 next state           what is done
// *                        values, another rate  as rateComing        the format did not move
// *                        values, else          as want
// *                        want w, w the target  -                    nothing (a ramp sends one a block)
// *, outside|silent        want off|nothing      delays, load none    what plays out or waits goes; status
// engines, heard           want off|nothing      fading, load none    handed over to the delays; status
// delays, heard            want off|nothing      load none            status
// fading|playingOut, heard want off|nothing      load none            delays queued if engines come; status
// *, `playing` is w here   want w                load none            next dropped; its status told again
// *, outside               want tape             engines|delays, none loaded here, reusing engines; status
// *, silent, held here     want tape             engines, none, none  it plays (channels fit); status
// *, silent, asked here    want tape             delays, silent, none its request awaited
// *, silent                want tape             delays, silent, none asked of the loader
// *                        want tape|user        load awaited         asked of the loader; what plays goes on
// *                        (the loader refuses)  as want nothing      the load error told
// ahead asked              landed its request    held|noted           held (a failed one freed: noted)
// load none                landed                -                    freed (an older request)
// load awaited|silent      landed another        -                    freed (an older request)
// engines at this format   landed its, failed    load none            freed: a bad user file keeps what plays
// load silent, not spent   landed its request    engines|delays, none what plays out goes; it plays at once
// *, not heard             landed its request    engines|delays, none what plays out goes; it plays at once
// delays                   landed its, failed    load none            the delays play on
// delays, none long        landed its request    engines, load none   at once: nothing plays out
// engines|delays           landed its request    fading, load none    handed over (failed: to the delays)
// fading|playingOut        landed its request    load none            it follows the play-out as next
// load|ahead not spent     waitSpent             -                    `spent`; told once, not waited again
// *                        format, nothing moved -                    the delays' length noted
// engines, other channels  format, channels      delays, load none    play-out and engines go; target anew
// *                        format, rate|channels engines|delays, none what plays out goes; target asked again
// ahead *, same rate, tape rateComing            -                    nothing
// load silent              rateComing            -                    nothing (asked after the load)
// ahead *                  rateComing, no tape   ahead noted          what was held goes (or no channels)
// ahead *                  rateComing, a tape    asked|noted, none    held goes; awaited and target forgotten
// ahead *                  rateGone              ahead none           what was held goes
// *                        blockEnd, fetch due   -                    prepare in every chunk till it is held
// ahead noted|asked|held   blockEnd, none asked  ahead none           as rateGone (gate shut); prepare again
// delays|engines           samples, silence      -                    nothing
// fading|playingOut        samples, left ends    engines|delays       what played goes; next handed over
// fading                   samples, fade made    playingOut           -
// fading|playingOut        silence               engines|delays       what played goes; next plays at once
// *                        gone                  delays, none, none   everything held goes
//
// A value at a sample offset inside a block comes as a prepare between two chunks: the same events, and
// the handover's counters run on the chunks' sample counts.
//
// values() and blockEnd() are what the convolver calls: values() takes the values of a prepare (as want, or,
// while an oversampling change is asked for and the format did not move, as rateComing); blockEnd() ends the
// fetch ahead once the change is made or no longer asked, and says when prepare must come again.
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

// The path's state, region by region (see the table above).
enum class TPathSound : uint8_t { delays, engines, fading, playingOut };
enum class TPathLoad : uint8_t { none, awaited, silent };
enum class TPathAhead : uint8_t { none, noted, asked, held };
struct TPathState {
    TPathSound sound = TPathSound::delays;
    TPathLoad load = TPathLoad::none;
    TPathAhead ahead = TPathAhead::none;
};

// An oversampling change the host's values ask for (the path gate requested while the blocks run, before
// its silence): `rate` the graph's rate it brings (0: not known).
struct TRateAsk {
    bool asked = false;
    double rate = 0.0;
};

// What the fetch ahead needs of the convolver after a block.
enum class TAheadNeed : uint8_t {
    none,
    fetch, // the coming rate's impulse is not there yet: prepare again in every chunk
    again, // the fetch ended (the change made or taken back): the next prepare asks for the path that stays
};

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
    // A prepare's values: as rateComing while `ask` brings another rate and the format did not move since
    // the last values, else as want.
    void values(const TImpulseWant& w, TPathMoment moment, const TRateAsk& ask);
    void want(const TImpulseWant& w, TPathMoment moment);
    void landed(TImpulseBank* bank, TPathMoment moment);
    void waitSpent();
    // The graph's rate and channel count, and the alignment delays' length (0: none).
    void format(double rate, int32_t channels, int32_t delaySamples);
    void rateComing(double rate, const TImpulseWant& w);
    void rateGone();
    // After a block: ends the fetch ahead (rateGone) when the change is neither asked nor under way (the
    // gate's silence, `gateOpen`, is the change's own prepare), and says what the convolver must do.
    TAheadNeed blockEnd(const TRateAsk& ask, bool gateOpen);
    void samples(int32_t n);
    void silence();
    void gone();

    // What the convolver runs.
    TImpulseBank* plays() const { return playing; }
    TImpulseBank* playsOut() const { return outgoing; }
    bool delaysPlayOut() const { return delaysOut; }
    bool handsOver() const { return left > 0; }
    // Samples until what plays out is silent (0: nothing plays out).
    int32_t playOutLeft() const { return left; }
    // The input's fade: samples made of fadeLength.
    int32_t fadeMade() const { return fadeDone; }
    int32_t fadeSamples() const { return fadeLength; }
    // The load an offline prepare waits for (0: none, or one waited for in vain before).
    uint32_t waitsFor() const;
    // A load is awaited (the convolver looks again at the next block).
    bool awaits() const { return st.load != TPathLoad::none; }
    // The loader owes the answer to the last request asked (one the path no longer waits for is freed when it
    // comes, not left on the link).
    bool answerOwed() const { return answerDue != 0; }
    // A path gate open now stays silent until that load lands (not one whose offline wait ran out: the render
    // went on without it).
    bool silentUntilLanded() const { return awaited != 0 && awaited != spent; }

    TPathState state() const { return st; }
    // Tests: what breaks the invariants (null: nothing), the state's words, loads asked, handovers ended.
    const char* check() const;
    static const char* nameOf(TPathSound sound);
    static const char* nameOf(TPathLoad load);
    static const char* nameOf(TPathAhead ahead);
    uint32_t loadsAsked() const { return asked; }
    uint32_t handoversEnded() const { return ended; }

private:
    // Takes the held tape of `w` fetched ahead for this rate: true when it plays, or is waited for.
    bool takeAhead(const TImpulseWant& w);
    void ask(const TImpulseWant& w, TPathMoment moment);
    uint32_t request(const TImpulseWant& w, double atRate);
    void toDelays(TPathMoment moment);
    void install(TImpulseBank* bank, const TImpulseWant& w);
    void handOver(TImpulseBank* bank, const TImpulseWant& w);
    void queue(TImpulseBank* bank, const TImpulseWant& w);
    void finish();
    void dropHandover();
    void await(uint32_t request, const TImpulseWant& w, TPathLoad load);
    void forgetLoad();
    void dropAhead();
    bool playsAtFormat() const;

    IImpulsePathHost& host;
    TPathState st;
    double rate = 0.0;
    int32_t channels = 0;
    int32_t delaySamples = 0;
    bool formatMoved = false; // since the last values
    TImpulseWant target;
    bool targetKnown = false;
    // sound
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
    // load
    uint32_t awaited = 0;
    TImpulseWant awaitedWant;
    uint32_t spent = 0; // the load an offline wait ran out for
    // ahead
    double aheadRate = 0.0;
    int32_t aheadIndex = 0;
    uint32_t aheadRequest = 0;
    TImpulseBank* aheadBank = nullptr;

    uint32_t answerDue = 0; // the last request asked, until its answer lands
    uint32_t asked = 0;
    uint32_t ended = 0;
};

// What plays out beside the new side in a handover (engines, or the alignment delays), channel by channel.
class IPlayOut {
public:
    // The handover's first chunk: the input of `channel` ends after `samples` more samples.
    virtual void fadeOut(uint32_t channel, int32_t samples) = 0;
    // The input of `channel` is over: from here on it plays out what it holds.
    virtual void playOut(uint32_t channel) = 0;
    // n samples of `channel` into y, from x (null: silence).
    virtual void run(uint32_t channel, const double* x, double* y, int32_t n) = 0;

protected:
    ~IPlayOut() = default;
};

// A handover's sound in one chunk: the input fades (raised cosine) from what played to what plays over the
// path's fade, and what played plays out beside the new side, fed the input's old part, then silence. The
// convolver's process and the path's tests run it alike.
class CHandoverMix {
public:
    // A chunk of n samples as the path has it; `space` holds four runs of at least n samples (the fade's
    // weights, the input's new and old parts, the old side's output).
    void begin(const CImpulsePath& path, int32_t n, double* const space[4]);
    bool drains() const { return draining; }
    // The new side's input for the channel input x: x itself, or its fading part (the old part is kept for
    // addPlayOut).
    const double* split(const double* x);
    // Adds what plays out on `channel` to y, the new side's output of that channel (after its split).
    void addPlayOut(IPlayOut& out, uint32_t channel, double* y);

private:
    double* weights = nullptr;
    double* xNew = nullptr;
    double* xOld = nullptr;
    double* z = nullptr;
    int32_t n = 0;
    int32_t fading = 0;
    int32_t fadeDone = 0;
    int32_t fadeLength = 1;
    bool draining = false;
};

} // namespace qel
