#include "Audio/Processes/ImpulsePath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel {

TPathState CImpulsePath::state() const {
    if (left > 0) return fadeDone < fadeLength ? TPathState::handingOver : TPathState::playingOut;
    if (awaited != 0) return silent ? TPathState::silentLoad : TPathState::awaiting;
    return playing ? TPathState::engines : TPathState::delays;
}

const char* CImpulsePath::stateName(TPathState state) {
    switch (state) {
    case TPathState::delays:
        return "delays";
    case TPathState::engines:
        return "engines";
    case TPathState::awaiting:
        return "awaiting";
    case TPathState::silentLoad:
        return "silent load";
    case TPathState::handingOver:
        return "handing over";
    case TPathState::playingOut:
        return "playing out";
    }
    return "";
}

uint32_t CImpulsePath::waitsFor() const {
    // The load of the path in use first; the one fetched ahead only while none is awaited (the link answers
    // one request at a time).
    const uint32_t request = awaited != 0 ? awaited : aheadRequest;
    return request != spent ? request : 0;
}

bool CImpulsePath::playsAtFormat() const {
    return playing && !playing->engines.isEmpty() && playing->engines.size() == channels &&
           playing->sampleRate == rate;
}

void CImpulsePath::forget(uint32_t& request) {
    request = 0;
    if (&request == &awaited) silent = false;
}

void CImpulsePath::want(const TImpulseWant& w, TPathMoment moment) {
    if (targetKnown && w == target) return;
    targetKnown = true;
    target = w;
    if (!w.plays()) {
        forget(awaited);
        toDelays(moment);
        host.status(CString(w.index == TImpulseWant::kOff ? kStatusBypass : kStatusLoadError));
        return;
    }
    if (playsAtFormat() && playingWant == w) {
        // Back to what plays (switched on again while a change to the delays waits, a tape asked for and
        // taken back before it landed, a user file that failed while it played): it stays, what was on its
        // way goes, and the status says again what plays.
        forget(awaited);
        if (nextSet) {
            host.dispose(std::exchange(next, nullptr));
            nextSet = false;
        }
        host.status(playing->status);
        return;
    }
    ask(w, moment);
}

void CImpulsePath::ask(const TImpulseWant& w, TPathMoment moment) {
    forget(awaited);
    if (moment == TPathMoment::outside && w.builtIn()) {
        dropHandover();
        ++asked;
        TImpulseBank* reuse = playing && !playing->pools ? playing : nullptr;
        TImpulseBank* made = host.loadHere(w, reuse);
        if (made == reuse) playing = nullptr; // loaded in place: not freed below
        install(made, w);
        host.status(made ? made->status : CString(kStatusLoadError));
        return;
    }
    if (moment == TPathMoment::silent && w.builtIn()) {
        if (takeAhead(w)) return;
        // What plays was made for another rate or channel count, or is not heard: nothing plays until the
        // new impulse is there.
        dropHandover();
        install(nullptr, w);
        silent = true;
    }
    const uint32_t request = host.requestLoad(w, rate);
    if (request == 0) {
        silent = false;
        toDelays(moment);
        host.status(CString(kStatusLoadError));
        return;
    }
    ++asked;
    awaited = request;
    awaitedWant = w;
}

bool CImpulsePath::takeAhead(const TImpulseWant& w) {
    TImpulseBank* ready = std::exchange(aheadBank, nullptr);
    const uint32_t inFlight = std::exchange(aheadRequest, 0);
    const double fetchedFor = std::exchange(aheadRate, 0.0);
    if (fetchedFor != rate || aheadIndex != w.index) {
        host.dispose(ready);
        return false;
    }
    if (!ready && inFlight != 0) {
        // Not there yet (the old path played as long as it may): the change waits for that load, in silence,
        // instead of asking again.
        dropHandover();
        install(nullptr, w);
        awaited = inFlight;
        awaitedWant = w;
        silent = true;
        return true;
    }
    if (!ready || ready->engines.size() != channels) {
        host.dispose(ready);
        return false;
    }
    dropHandover();
    install(ready, w);
    host.status(ready->status);
    return true;
}

void CImpulsePath::toDelays(TPathMoment moment) {
    if (moment != TPathMoment::heard) {
        dropHandover();
        install(nullptr, target);
    } else if (playing || (nextSet && next)) {
        handOver(nullptr, target);
    }
    // Else the delays play already, or the input is on its way to them.
}

void CImpulsePath::install(TImpulseBank* bank, const TImpulseWant& w) {
    if (bank && bank->engines.isEmpty()) {
        host.dispose(bank);
        bank = nullptr;
    }
    if (bank != playing) host.dispose(std::exchange(playing, bank));
    playingWant = w;
}

void CImpulsePath::handOver(TImpulseBank* bank, const TImpulseWant& w) {
    if (left > 0) {
        // The change before plays out still: this one follows it (a newer one replaces one waiting).
        host.dispose(std::exchange(next, bank));
        nextWant = w;
        nextSet = true;
        return;
    }
    fadeDone = 0;
    fadeLength = std::max(int32_t(std::lround(kImpulseHandoverSeconds * rate)), 1);
    if (bank) {
        if (playing) {
            outgoing = playing;
            left = fadeLength + playing->length;
        } else if (delaySamples > 0) {
            delaysOut = true;
            left = fadeLength + delaySamples;
        }
        playing = bank;
        playingWant = w;
    } else {
        if (!playing) return; // the delays play already
        outgoing = std::exchange(playing, nullptr);
        playingWant = w;
        left = fadeLength + outgoing->length;
        host.emptyDelays(); // they take the input from here
    }
    if (left <= 0) finish();
}

void CImpulsePath::finish() {
    host.dispose(std::exchange(outgoing, nullptr));
    if (delaysOut) {
        delaysOut = false;
        host.emptyDelays(); // their ring blocks go back while engines play
    }
    left = 0;
    ++ended;
    if (nextSet) {
        nextSet = false;
        handOver(std::exchange(next, nullptr), nextWant);
    }
}

void CImpulsePath::dropHandover() {
    host.dispose(std::exchange(outgoing, nullptr));
    host.dispose(std::exchange(next, nullptr));
    if (delaysOut) host.emptyDelays();
    delaysOut = nextSet = false;
    left = 0;
}

void CImpulsePath::landed(TImpulseBank* bank, TPathMoment moment) {
    if (!bank) return;
    if (aheadRequest != 0 && bank->requestId == aheadRequest) {
        // The impulse of a coming rate: held for the change.
        aheadRequest = 0;
        if (bank->engines.isEmpty())
            host.dispose(bank);
        else
            host.dispose(std::exchange(aheadBank, bank));
        return;
    }
    if (awaited == 0 || bank->requestId != awaited) {
        host.dispose(bank); // it answers an older request
        return;
    }
    // A silent load whose offline wait ran out is heard meanwhile (the render went on with what plays): it
    // is handed over like any other.
    const bool unheard = silent && spent != awaited;
    forget(awaited);
    host.status(bank->status);
    if (bank->engines.isEmpty() && playsAtFormat()) {
        // A user file that failed leaves the engines made for this format playing.
        host.dispose(bank);
        return;
    }
    if (unheard || moment != TPathMoment::heard) {
        dropHandover();
        install(bank, awaitedWant);
        return;
    }
    if (bank->engines.isEmpty()) {
        host.dispose(bank);
        handOver(nullptr, awaitedWant);
    } else {
        handOver(bank, awaitedWant);
    }
}

void CImpulsePath::waitSpent() {
    const uint32_t request = waitsFor();
    if (request == 0) return;
    spent = request;
    // Told once, as a failed load is; the status of the load replaces it when it lands.
    host.status(CString(kStatusNotReadInTime));
}

void CImpulsePath::format(double newRate, int32_t newChannels, int32_t newDelaySamples) {
    delaySamples = newDelaySamples;
    if (newRate == rate && newChannels == channels) return;
    rate = newRate;
    channels = newChannels;
    // What plays out, waits or was asked for was made for the old format; the target is asked for again.
    dropHandover();
    forget(awaited);
    targetKnown = false;
    // Engines for another channel count cannot run the new channels.
    if (playing && playing->engines.size() != channels) install(nullptr, playingWant);
}

void CImpulsePath::rateComing(double comingRate, const TImpulseWant& w) {
    if (comingRate == aheadRate && w.index == aheadIndex) return;
    // The silent load of a new format goes first (the link answers one request): asked again after it.
    if (awaited != 0 && silent) return;
    host.dispose(std::exchange(aheadBank, nullptr));
    aheadRate = comingRate;
    aheadIndex = w.index;
    aheadRequest = 0;
    // Nothing to fetch with the impulse off (or a user file, which loads with the change).
    if (!w.builtIn() || channels == 0) return;
    // A load for the current rate is not waited for any more: the new path brings the impulse asked for, and
    // the target is asked again after the change.
    forget(awaited);
    targetKnown = false;
    aheadRequest = host.requestLoad(w, comingRate);
    if (aheadRequest != 0) ++asked;
}

void CImpulsePath::rateGone() {
    host.dispose(std::exchange(aheadBank, nullptr));
    aheadRate = 0.0;
    aheadRequest = 0;
}

void CImpulsePath::samples(int32_t n) {
    if (left <= 0) return;
    fadeDone += std::clamp(fadeLength - fadeDone, 0, n);
    left -= n;
    if (left <= 0) finish();
}

void CImpulsePath::silence() {
    // From silence nothing is left to play out: a change under way, or waiting, is made here.
    if (left <= 0 && !nextSet) return;
    const bool change = nextSet;
    TImpulseBank* bank = std::exchange(next, nullptr);
    dropHandover();
    if (change) install(bank, nextWant);
    ++ended;
}

void CImpulsePath::gone() {
    dropHandover();
    host.dispose(std::exchange(playing, nullptr));
    host.dispose(std::exchange(aheadBank, nullptr));
    awaited = aheadRequest = 0;
}

} // namespace qel
