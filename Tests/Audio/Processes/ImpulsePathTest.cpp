#include "Audio/Processes/ImpulsePath.h"

#include "Support/AudioThreadProbe.h"
#include "Support/Dsp.h"
#include "Support/Handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// The toy path: every impulse is one tap at kDelay samples whose gain tells which impulse it is, and the
// alignment delays are kDelay samples long, so every side plays the tone delayed alike and a change is only
// a change of level, which the handover bounds measure.
constexpr int32_t kDelay = 8;
constexpr int32_t kImpulseLength = kDelay + 1;
constexpr double kBaseRate = 48000.0;
constexpr double kToneHz = 1000.0;

// Each impulse's gain, all within the 1 % the bounds allow between the steady windows and the change (the
// tapes are near unity at the tone too); the alignment delays have unity gain.
double gainOf(const TImpulseWant& w) {
    return w.index > 0 ? 1.0 - 0.003 * double(w.index - 1) : 0.995;
}

// A bank of the toy path: its engine is a delay line of kDelay samples times the impulse's gain (the
// path asks only that a bank has an engine per channel; the engines' own sound is tested elsewhere).
struct ToyBank : TImpulseBank {
    ToyBank() { engines.add(reinterpret_cast<TConvolutionEngine*>(this)); }
    ~ToyBank() { engines.clearCount(); } // no real engine to destroy
    void run(const double* x, double* y, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            y[i] = gain * ring[at];
            ring[at] = x ? x[i] : 0.0;
            at = (at + 1) % kDelay;
        }
    }
    void clear() {
        std::fill(std::begin(ring), std::end(ring), 0.0);
        at = 0;
    }
    double ring[kDelay] = {};
    int32_t at = 0;
    bool live = false; // handed to the path and not disposed of yet
};

ToyBank& toy(TImpulseBank* bank) {
    return *static_cast<ToyBank*>(bank);
}

// A loader double: toy banks taken from a stock made before the blocks (so that nothing is allocated in
// them), and requests answered when the row says so. Like the loader's link it answers the latest request
// only; a stalled request is held for a number of prepares.
class LoaderDouble : public IImpulsePathHost {
public:
    LoaderDouble() {
        stock.reserve(64);
        stockUp(24);
    }
    ~LoaderDouble() {
        for (ToyBank* bank : stock) delete bank;
    }
    uint32_t requestLoad(const TImpulseWant& w, double rate) override {
        if (w.index == 0 && w.file == 0) return 0; // no file name
        latest = {++ids, w, rate};
        pending = true;
        return ids;
    }
    TImpulseBank* loadHere(const TImpulseWant& w, TImpulseBank* reuse) override {
        ToyBank* bank = reuse ? &toy(reuse) : take();
        fill(*bank, w, currentRate, 0);
        return bank;
    }
    void dispose(TImpulseBank* bank) override {
        if (!bank) return;
        EXPECT_TRUE(toy(bank).live) << "a bank disposed of twice";
        toy(bank).live = false;
        stock.push_back(&toy(bank));
        --alive;
    }
    void status(const CString& text) override {
        if (text == notReadInTime) ++toldNotRead;
        std::snprintf(lastStatus, sizeof(lastStatus), "%s",
                      text == notReadInTime ? "(not read)" : text.cStr());
    }
    void emptyDelays() override { delays.clear(); }

    // The latest request's bank is there (not held by a stall).
    bool ready() const { return pending && !(latest.id == heldId && clock < heldUntil); }
    // The latest request is held for `prepares` more prepares.
    void hold(int32_t prepares) {
        heldId = latest.id;
        heldUntil = clock + prepares;
    }
    // The latest request's bank, or null when none waits.
    TImpulseBank* land() {
        if (!pending) return nullptr;
        pending = false;
        ToyBank* bank = take();
        fill(*bank, latest.want, latest.rate, latest.id);
        return bank;
    }
    ToyBank delays; // the alignment delays: the toy engine at unity gain
    int32_t alive = 0;
    const CString notReadInTime{CString(kStatusNotReadInTime)};
    int32_t toldNotRead = 0; // the status of a wait that ran out
    char lastStatus[32] = {};
    double currentRate = kBaseRate;
    bool pending = false;
    int32_t clock = 0; // prepares so far

private:
    struct TRequest {
        uint32_t id = 0;
        TImpulseWant want;
        double rate = 0.0;
    };
    void stockUp(int32_t count) {
        while (int32_t(stock.size()) < count) stock.push_back(new ToyBank());
    }
    ToyBank* take() {
        if (stock.empty()) stockUp(1); // never in a row's blocks: a row holds a few banks at most
        ToyBank* bank = stock.back();
        stock.pop_back();
        bank->live = true;
        ++alive;
        return bank;
    }
    static void fill(ToyBank& bank, const TImpulseWant& w, double rate, uint32_t id) {
        bank.clear();
        bank.gain = gainOf(w);
        bank.sampleRate = rate;
        bank.length = kImpulseLength;
        bank.requestId = id;
        char text[24];
        std::snprintf(text, sizeof(text), w.index > 0 ? "tape %d" : "file %u",
                      w.index > 0 ? w.index : int(w.file));
        bank.status = text; // short: kept inside the string, nothing allocated
    }

    std::vector<ToyBank*> stock;
    uint32_t ids = 0;
    TRequest latest;
    uint32_t heldId = 0;
    int32_t heldUntil = 0;
};

// What plays out in the toy path: the bank handed over, or the alignment delays.
class ToyPlayOut : public IPlayOut {
public:
    ToyPlayOut(const CImpulsePath& path, LoaderDouble& loader) : path(path), loader(loader) {}
    void fadeOut(uint32_t, int32_t) override {}
    void playOut(uint32_t) override {}
    void run(uint32_t, const double* x, double* y, int32_t n) override {
        if (TImpulseBank* old = path.playsOut())
            toy(old).run(x, y, n);
        else
            loader.delays.run(x, y, n);
    }

private:
    const CImpulsePath& path;
    LoaderDouble& loader;
};

// The events a row sends, each at an offset inside a block.
enum TEvent : char {
    kOn = 'n',         // "enable" on
    kOff = 'f',        // "enable" off
    kTape = 't',       // the other shipped tape
    kFile = 'u',       // a user file of another name
    kLand = 'l',       // the loader delivers the latest request
    kRateComing = 'r', // an oversampling change is asked for
    kRateMade = 'm',   // ... and made, in the path gate's silence
    kSilence = 's',    // a reset: the host starts over from silence
    kSame = '=',       // a value that changes nothing (the next point of a ramp)
    kStall = 'x',      // the next offline wait runs out before its load lands
    kRateBack = 'b',   // the oversampling change is no longer asked for (the row's end only)
};
constexpr TEvent kEvents[] = {kOn,         kOff,      kTape,    kFile, kLand,
                              kRateComing, kRateMade, kSilence, kSame, kStall};

struct TRowSetup {
    int32_t block = 128;
    int32_t offset = 0;
    bool offline = false;
    double factor = 1.0; // the graph's rate over the host's
    // The shapes around the events: chunks cut where a play-out ends, an oversampling change still asked
    // at the row's end taken back instead of made, and the prepares a stalled load is held for.
    bool cutAtPlayOutEnd = false;
    bool takeBack = false;
    int32_t stallPrepares = 1;
    // Once the row has played out and its loads are counted, one more heard change to a tape (the other
    // one, or the impulse on again where the row left it off), played out too.
    bool changeAfter = false;
};

struct TRowResult {
    std::vector<double> out;
    std::vector<test::SampleSpan> gated; // where the core's gate keeps the output silent
    std::size_t from = 0, end = 0;
    double fade = 0.0;
    uint32_t loads = 0;
    uint32_t loadsAfter = 0; // asked by the change after the row
    test::ProbeCounts counts;
    std::string trouble; // what the row found wrong outside the sound
};

// The tone at the host's rate times `factor` (its samples do not move when the path's rate does), 2 s of
// it: a row and the change after it at 1X whose rate goes to 8X at its end take up to a second.
const std::vector<double>& toneAt(double factor) {
    static std::vector<double> tones[2];
    std::vector<double>& tone = tones[factor == 1.0 ? 0 : 1];
    if (tone.empty())
        tone = test::sineWave(std::size_t(2.0 * kBaseRate * factor),
                              2.0 * test::kPi * kToneHz / (kBaseRate * factor), 0.25);
    return tone;
}

// Plays `events` through a path as the convolver drives it, one event a block at the row's offset, after a
// steady few periods with tape 1 on: each chunk runs the handover's mix, ends the block (the fetch ahead) and
// is prepared again where the convolver would be (a load awaited or owed, the fetch ahead). Then a coming
// rate is made (or taken back) and blocks follow with no event, the loader answering at each prepare: every
// state ends by itself, with nothing alive but what plays. The invariants are checked after every event and
// chunk. `r` keeps its buffers from row to row.
void playRow(const std::string& events, const TRowSetup& setup, TRowResult& r) {
    r.out.clear();
    r.gated.clear();
    r.trouble.clear();
    r.counts = {};
    r.loadsAfter = 0;
    const std::vector<double>& tone = toneAt(setup.factor);
    LoaderDouble loader;
    CImpulsePath path(loader);
    ToyPlayOut playOut(path, loader);
    CHandoverMix mix;
    const int32_t n = setup.block;
    double rate = kBaseRate * setup.factor;
    double coming = 0.0;
    const auto fadeAt = [](double fs) { return std::max(std::lround(kImpulseHandoverSeconds * fs), 1L); };
    r.fade = double(fadeAt(rate));
    bool enabled = true;
    TImpulseWant tape{1, 0};
    uint32_t files = 0;
    bool stall = false;
    int32_t waitsSpent = 0;
    bool gateOpen = false;  // the core keeps the output silent while the path waits in its gate's silence
    bool changeNow = false; // the gate is open for this chunk: the oversampling change's own prepare
    bool quiet = false;     // the events are over: the loader answers at every prepare
    bool due = false;       // the convolver prepares again at the next chunk
    const auto want = [&] {
        TImpulseWant v = tape;
        if (!enabled) v.index = TImpulseWant::kOff;
        return v;
    };
    const auto ask = [&] { return TRateAsk{coming != 0.0, coming}; };
    const auto check = [&](const char* where) {
        if (const char* broken = path.check(); broken && r.trouble.empty())
            r.trouble = std::string("after ") + where + ": " + broken + " (" +
                        CImpulsePath::nameOf(path.state().sound) + ", " +
                        CImpulsePath::nameOf(path.state().load) + ", " +
                        CImpulsePath::nameOf(path.state().ahead) + "); ";
    };
    loader.currentRate = rate;
    path.format(rate, 1, kDelay);
    path.values(want(), TPathMoment::outside, ask());
    check("the start");
    // The loader's answers taken as they come; offline the prepare waits for the load the path waits for,
    // which comes at once unless it stalls (then the wait runs out, once, and the load comes some prepares
    // later).
    const auto collect = [&](TPathMoment moment) {
        ++loader.clock;
        if (!setup.offline && !quiet) return;
        for (int guard = 0; guard < 4; ++guard) {
            if (loader.ready()) path.landed(loader.land(), moment);
            check("a load landed");
            if (!setup.offline || path.waitsFor() == 0) return;
            if (stall || !loader.ready()) {
                if (!stall && r.trouble.empty()) r.trouble = "a wait for a load never answered; ";
                stall = false;
                path.waitSpent();
                ++waitsSpent;
                loader.hold(setup.stallPrepares);
                return;
            }
        }
    };
    const auto prepare = [&](TPathMoment moment) {
        path.values(want(), moment, ask());
        check("values");
        collect(moment);
    };
    std::size_t t = 0;
    const auto apply = [&](char e) {
        switch (e) {
        case kOn:
            enabled = true;
            break;
        case kOff:
            enabled = false;
            break;
        case kTape:
            tape = TImpulseWant{tape.index == 1 ? 2 : 1, 0};
            break;
        case kFile:
            tape = TImpulseWant{0, ++files};
            break;
        case kLand:
            path.landed(loader.land(), TPathMoment::heard);
            check("a load landed");
            return;
        case kStall:
            stall = true;
            return;
        case kSilence:
            path.silence();
            check("silence");
            if (TImpulseBank* playing = path.plays()) toy(playing).clear();
            loader.emptyDelays();
            r.gated.push_back({t, t + std::size_t(fadeAt(rate))});
            return;
        case kRateComing:
            coming = rate == kBaseRate ? kBaseRate * 8.0 : kBaseRate;
            break;
        case kRateMade:
            // The toy tone keeps its samples; only the rate the path knows moves (its fade, its banks).
            rate = coming != 0.0 ? coming : (rate == kBaseRate ? kBaseRate * 8.0 : kBaseRate);
            coming = 0.0;
            loader.currentRate = rate;
            path.format(rate, 1, kDelay);
            check("format");
            prepare(TPathMoment::silent);
            changeNow = true;
            // The bounds take the shorter fade of the two rates.
            r.fade = std::min(r.fade, double(fadeAt(rate)));
            r.gated.push_back({t, t + std::size_t(fadeAt(rate))});
            gateOpen = true;
            return;
        case kRateBack:
            coming = 0.0;
            return;
        default:
            break; // kSame: the values as they were
        }
        prepare(TPathMoment::heard);
    };
    double space[4][1024];
    double* const runs[4] = {space[0], space[1], space[2], space[3]};
    double y[1024];
    // One chunk as the convolver runs it: prepared when due, the handover's mix, the path's samples and the
    // block's end.
    const auto chunk = [&](int32_t count) {
        if (count <= 0) return;
        if (due) {
            due = false;
            prepare(gateOpen ? TPathMoment::silent : TPathMoment::heard);
        }
        if (t + std::size_t(count) > tone.size()) {
            // (A row longer than its tone: silence, and the row fails.)
            if (r.trouble.empty()) r.trouble = "the row outran its tone; ";
            r.out.insert(r.out.end(), std::size_t(count), 0.0);
            t += std::size_t(count);
            return;
        }
        const double* x = tone.data() + t;
        mix.begin(path, count, runs);
        const double* xNew = mix.split(x);
        if (TImpulseBank* playing = path.plays())
            toy(playing).run(xNew, y, count);
        else
            loader.delays.run(xNew, y, count);
        if (path.playsOut() || path.delaysPlayOut()) mix.addPlayOut(playOut, 0, y);
        r.out.insert(r.out.end(), y, y + count);
        t += std::size_t(count);
        path.samples(count);
        check("samples");
        const TAheadNeed need = path.blockEnd(ask(), changeNow);
        check("the block's end");
        changeNow = false;
        due = need != TAheadNeed::none || path.awaits() || path.answerOwed();
        if (gateOpen) {
            r.gated.back().second = std::max(r.gated.back().second, t + std::size_t(fadeAt(rate)));
            gateOpen = path.silentUntilLanded();
        }
    };
    // A chunk, cut where a play-out ends when the row says so.
    const auto run = [&](int32_t count) {
        const int32_t left = path.playOutLeft();
        if (setup.cutAtPlayOutEnd && left > 0 && left < count) {
            chunk(left);
            chunk(count - left);
        } else {
            chunk(count);
        }
    };
    const auto block = [&](char e) {
        if (e) {
            run(setup.offset);
            apply(e);
            run(n - setup.offset);
        } else {
            run(n);
        }
    };
    while (t < std::size_t(std::lround(rate * 0.002))) block(0);
    r.from = t;
    r.out.reserve(r.out.size() + std::size_t(n) * (events.size() + 1));
    r.gated.reserve(16);
    {
        std::unique_ptr<test::AudioThreadProbe> probe;
        if (test::audioThreadProbeAvailable() && !setup.offline)
            probe = std::make_unique<test::AudioThreadProbe>();
        for (char e : events) block(e);
        if (probe) r.counts = probe->stop();
    }
    // No event any more: a coming rate is made or taken back, the loads land and everything plays out by
    // itself within a few play-outs.
    quiet = true;
    const auto settleAll = [&](const char* what) {
        if (coming != 0.0) block(setup.takeBack ? kRateBack : kRateMade);
        const int32_t longest = int32_t(fadeAt(rate)) + kImpulseLength;
        for (int32_t i = 0; i < 3 * longest / n + 8; ++i) block(0);
        if (path.handsOver() || path.awaits() || due)
            r.trouble += std::string("still changing after ") + what;
        std::size_t quietFrom = t; // past the last silence of the gate
        for (const test::SampleSpan& span : r.gated) quietFrom = std::max(quietFrom, span.second);
        const std::size_t settle =
            quietFrom + std::size_t(2 * fadeAt(rate) + 2 * n + std::lround(rate * 0.002));
        while (t < settle) block(0);
    };
    // What the path plays once everything has played out: what the values ask for, told, nothing else alive.
    const auto checkEnd = [&](const std::string& after) {
        const TImpulseWant last = want();
        TImpulseBank* playing = path.plays();
        std::string found;
        if (path.state().ahead != TPathAhead::none) found += "a rate fetched ahead kept; ";
        if (last.plays() != (playing != nullptr)) found += "the impulse on or off against the values; ";
        if (playing && (playing->gain != gainOf(last) || playing->sampleRate != rate))
            found += "another impulse than asked for; ";
        const char* told = playing                            ? playing->status.cStr()
                           : last.index == TImpulseWant::kOff ? kStatusBypass
                                                              : kStatusLoadError;
        if (std::string(loader.lastStatus) != told)
            found += std::string("the status \"") + loader.lastStatus + "\" for \"" + told + "\"; ";
        if (loader.toldNotRead != waitsSpent)
            found += "a wait that ran out told " + std::to_string(loader.toldNotRead) + " times; ";
        if (loader.alive != (playing ? 1 : 0))
            found += std::to_string(loader.alive) + " banks alive after the play-out; ";
        if (!found.empty()) r.trouble += after + found;
    };
    settleAll("the row; ");
    r.end = t;
    r.loads = path.loadsAsked();
    checkEnd("");
    if (setup.changeAfter) {
        block(enabled ? kTape : kOn);
        settleAll("the change after the row; ");
        r.loadsAfter = path.loadsAsked() - r.loads;
        checkEnd("after the change after the row: ");
    }
    path.gone();
    if (loader.alive != 0) r.trouble += "banks left when the instance went; ";
}

std::string withoutSame(const std::string& events) {
    std::string plain;
    for (char e : events)
        if (e != kSame) plain += e;
    return plain;
}

// Every pair and every triple of events, each event at offsets 0, 1, n/2, n-8 and n-1 of blocks of 64, 128,
// 512 and 1024 samples, offline and in real time, at the host's rate and at 8X: the handover's bounds hold,
// the path ends on what the values ask for with nothing else alive and its status told, a value that changes
// nothing asks for no load, an offline wait that runs out (for the path's load or one fetched ahead) is told
// once, and in real time nothing is allocated and no blocking lock taken. Once the row has played out, one
// more heard change to a tape asks one load and ends on that tape, told, with nothing else alive: what the
// row left behind (a queued change made at a reset with the want of what played out) meets a later change.
// The offsets carry the shapes: at n/2 every play-out ends on a chunk's end, at n-8 a coming rate is taken
// back at the row's end, and at 1 a stalled load comes three prepares later.
class ImpulsePath : public ::testing::TestWithParam<int32_t> {};

TRowSetup setupAt(int32_t block, int32_t offset, bool offline, double factor) {
    TRowSetup setup{block, offset, offline, factor};
    setup.cutAtPlayOutEnd = offset == block / 2;
    setup.takeBack = offset == block - 8;
    setup.stallPrepares = offset == 1 ? 3 : 1;
    return setup;
}

TEST_P(ImpulsePath, EverySequenceOfChangesHandsOverCleanly) {
    std::vector<std::string> sequences;
    for (char a : kEvents)
        for (char b : kEvents) {
            sequences.push_back({a, b});
            for (char c : kEvents) sequences.push_back({a, b, c});
        }
    TRowResult r, plainRow;
    int32_t rows = 0;
    const int32_t block = GetParam();
    for (const int32_t offset : {0, 1, block / 2, block - 8, block - 1})
        for (const bool offline : {false, true})
            for (const double factor : {1.0, 8.0})
                for (const std::string& events : sequences) {
                    TRowSetup setup = setupAt(block, offset, offline, factor);
                    setup.changeAfter = true;
                    playRow(events, setup, r);
                    ++rows;
                    const std::string plain = withoutSame(events);
                    uint32_t plainLoads = r.loads;
                    if (plain.size() != events.size()) {
                        playRow(plain, setup, plainRow);
                        plainLoads = plainRow.loads;
                    }
                    if (r.trouble.empty() && r.loads == plainLoads && r.loadsAfter == 1 &&
                        r.counts.allocations == 0 && r.counts.blockingLocks == 0) {
                        // The sound, measured only where nothing else is wrong; the first failing row
                        // ends the test, so that one fault gives one report.
                        test::expectSmoothHandover(r.out, r.from, r.end, r.from / 2,
                                                   2.0 * test::kPi * kToneHz / (kBaseRate * factor), r.fade,
                                                   std::size_t(std::lround(0.002 * kBaseRate * factor)),
                                                   r.gated);
                        if (!::testing::Test::HasFailure()) continue;
                    }
                    ADD_FAILURE() << "events \"" << events << "\", block " << block << ", offset " << offset
                                  << (offline ? ", offline" : ", real time") << ", " << factor
                                  << "X: " << r.trouble << "loads " << r.loads
                                  << " (without the values that change "
                                  << "nothing " << plainLoads << "), the change after the row "
                                  << r.loadsAfter << ", allocations " << r.counts.allocations
                                  << ", blocking locks " << r.counts.blockingLocks;
                    return;
                }
    RecordProperty("rows", rows);
}

// A block length a case: the cases run side by side.
INSTANTIATE_TEST_SUITE_P(Blocks, ImpulsePath, ::testing::Values(64, 128, 512, 1024),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::to_string(info.param);
                         });

// The loads a row asks for, the first load of tape 1 outside the blocks counted: a tape asked for and taken
// back before it lands asks nothing more; a change made while its impulse fetched ahead is still on its way
// waits for it; a coming rate asked while a new format's silent load waits is asked after it, and taken back
// leaves that load to play (the impulse of the rate that stays is fetched ahead once that load is there).
// Whatever a row left behind, the next heard tape change asks one load and plays that tape.
TEST(ImpulsePathLoads, EachRowAsksForWhatItExpects) {
    struct TCase {
        const char* events;
        bool offline;
        bool takeBack;
        uint32_t loads;
    };
    const TCase cases[] = {
        {"tt", false, false, 2}, {"tt", true, false, 3},  {"t=t", false, false, 2}, {"tlt", false, false, 3},
        {"fn", false, false, 2}, {"tfn", true, false, 2}, {"r", false, false, 2},   {"r", false, true, 2},
        {"rt", false, false, 3}, {"rl", false, false, 2}, {"rtl", false, false, 3}, {"mr", false, true, 2},
        {"mrl", false, true, 3}, {"xm", true, false, 2},  {"xmr", true, true, 3},   {"rm", false, false, 2},
    };
    TRowResult r;
    for (const TCase& c : cases)
        for (const int32_t offset : {0, 64}) {
            TRowSetup setup = setupAt(128, offset, c.offline, 1.0);
            setup.takeBack = c.takeBack;
            setup.changeAfter = true;
            playRow(c.events, setup, r);
            EXPECT_EQ(r.loads, c.loads)
                << "events \"" << c.events << "\", offset " << offset
                << (c.offline ? ", offline" : ", real time") << (c.takeBack ? ", the rate taken back" : "");
            EXPECT_EQ(r.loadsAfter, 1u) << "events \"" << c.events << "\", offset " << offset;
            EXPECT_EQ(r.trouble, "") << "events \"" << c.events << "\", offset " << offset;
        }
}

} // namespace
} // namespace qel
