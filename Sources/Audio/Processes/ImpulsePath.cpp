#include "Audio/Processes/ImpulsePath.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel {

const char* CImpulsePath::nameOf(TPathSound sound) {
    switch (sound) {
    case TPathSound::delays:
        return "delays";
    case TPathSound::engines:
        return "engines";
    case TPathSound::fading:
        return "fading";
    case TPathSound::playingOut:
        return "playing out";
    }
    return "";
}

const char* CImpulsePath::nameOf(TPathLoad load) {
    switch (load) {
    case TPathLoad::none:
        return "no load";
    case TPathLoad::awaited:
        return "awaited";
    case TPathLoad::silent:
        return "silent load";
    }
    return "";
}

const char* CImpulsePath::nameOf(TPathAhead ahead) {
    switch (ahead) {
    case TPathAhead::none:
        return "nothing ahead";
    case TPathAhead::noted:
        return "ahead noted";
    case TPathAhead::asked:
        return "ahead asked";
    case TPathAhead::held:
        return "ahead held";
    }
    return "";
}

const char* CImpulsePath::check() const {
    const bool handover = st.sound == TPathSound::fading || st.sound == TPathSound::playingOut;
    switch (st.sound) {
    case TPathSound::delays:
        if (playing) return "engines play in the delays' state";
        break;
    case TPathSound::engines:
        if (!playing) return "nothing plays in the engines' state";
        break;
    case TPathSound::fading:
        if (fadeDone >= fadeLength) return "a fade made in the fading state";
        break;
    case TPathSound::playingOut:
        if (fadeDone < fadeLength) return "a fade under way in the playing-out state";
        break;
    }
    if ((left > 0) != (outgoing != nullptr || delaysOut))
        return "left > 0 not exactly when something plays out";
    if ((left > 0) != handover) return "left > 0 outside a handover's state, or none in it";
    if (outgoing && delaysOut) return "engines and the delays play out at once";
    if (nextSet && !handover) return "a queued next outside a play-out";
    if (next && !nextSet) return "a next bank not queued";
    if (playing && playing->engines.isEmpty()) return "a bank without engines plays";
    switch (st.load) {
    case TPathLoad::none:
        if (awaited != 0) return "a request awaited with no load";
        break;
    case TPathLoad::awaited:
    case TPathLoad::silent:
        if (awaited == 0) return "a load without its request";
        break;
    }
    switch (st.ahead) {
    case TPathAhead::none:
        if (aheadRate != 0.0 || aheadRequest != 0 || aheadBank) return "a rate ahead with nothing ahead";
        break;
    case TPathAhead::noted:
        if (aheadRate == 0.0 || aheadRequest != 0 || aheadBank) return "a noted rate ahead with a load";
        break;
    case TPathAhead::asked:
        if (aheadRequest == 0 || aheadBank) return "an ahead load asked without its request";
        break;
    case TPathAhead::held:
        if (aheadRequest != 0 || !aheadBank) return "an ahead load held without its bank";
        break;
    }
    return nullptr;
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

void CImpulsePath::await(uint32_t request, const TImpulseWant& w, TPathLoad load) {
    awaited = request;
    awaitedWant = w;
    st.load = load;
}

void CImpulsePath::forgetLoad() {
    awaited = 0;
    st.load = TPathLoad::none;
}

void CImpulsePath::dropAhead() {
    host.dispose(std::exchange(aheadBank, nullptr));
    aheadRate = 0.0;
    aheadRequest = 0;
    st.ahead = TPathAhead::none;
}

uint32_t CImpulsePath::request(const TImpulseWant& w, double atRate) {
    const uint32_t id = host.requestLoad(w, atRate);
    if (id != 0) {
        ++asked;
        answerDue = id;
    }
    return id;
}

void CImpulsePath::values(const TImpulseWant& w, TPathMoment moment, const TRateAsk& ask) {
    // While an oversampling change is on its way, the impulse its path will play is fetched for it; what
    // changed meanwhile comes with the change. A prepare that moved the format asks for the target there.
    const bool moved = std::exchange(formatMoved, false);
    if (!moved && ask.asked && ask.rate > 0.0 && ask.rate != rate)
        rateComing(ask.rate, w);
    else
        want(w, moment);
}

void CImpulsePath::want(const TImpulseWant& w, TPathMoment moment) {
    if (targetKnown && w == target) return;
    targetKnown = true;
    target = w;
    if (!w.plays()) {
        forgetLoad();
        toDelays(moment);
        host.status(CString(w.index == TImpulseWant::kOff ? kStatusBypass : kStatusLoadError));
        return;
    }
    if (playsAtFormat() && playingWant == w) {
        // Back to what plays (switched on again while a change to the delays waits, a tape asked for and
        // taken back before it landed, a user file that failed while it played): it stays, what was on its
        // way goes, and the status says again what plays.
        forgetLoad();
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
    forgetLoad();
    TPathLoad load = TPathLoad::awaited;
    if (w.builtIn()) {
        switch (moment) {
        case TPathMoment::outside: {
            dropHandover();
            ++asked;
            TImpulseBank* reuse = playing && !playing->pools ? playing : nullptr;
            TImpulseBank* made = host.loadHere(w, reuse);
            if (made == reuse) playing = nullptr; // loaded in place: not freed below
            install(made, w);
            host.status(made ? made->status : CString(kStatusLoadError));
            return;
        }
        case TPathMoment::silent:
            if (takeAhead(w)) return;
            // What plays was made for another rate or channel count, or is not heard: nothing plays until the
            // new impulse is there.
            dropHandover();
            install(nullptr, w);
            load = TPathLoad::silent;
            break;
        case TPathMoment::heard:
            break;
        }
    }
    const uint32_t id = request(w, rate);
    if (id == 0) {
        toDelays(moment);
        host.status(CString(kStatusLoadError));
        return;
    }
    await(id, w, load);
}

bool CImpulsePath::takeAhead(const TImpulseWant& w) {
    const TPathAhead was = st.ahead;
    TImpulseBank* ready = std::exchange(aheadBank, nullptr);
    const uint32_t inFlight = std::exchange(aheadRequest, 0);
    const double fetchedFor = std::exchange(aheadRate, 0.0);
    st.ahead = TPathAhead::none;
    if (fetchedFor != rate || aheadIndex != w.index) {
        host.dispose(ready);
        return false;
    }
    switch (was) {
    case TPathAhead::asked:
        // Not there yet (the old path played as long as it may): the change waits for that load, in silence,
        // instead of asking again.
        dropHandover();
        install(nullptr, w);
        await(inFlight, w, TPathLoad::silent);
        return true;
    case TPathAhead::held:
        if (ready->engines.size() != channels) break;
        dropHandover();
        install(ready, w);
        host.status(ready->status);
        return true;
    case TPathAhead::none:
    case TPathAhead::noted:
        break;
    }
    host.dispose(ready);
    return false;
}

void CImpulsePath::toDelays(TPathMoment moment) {
    if (moment != TPathMoment::heard) {
        dropHandover();
        install(nullptr, target);
        return;
    }
    switch (st.sound) {
    case TPathSound::engines:
        handOver(nullptr, target);
        break;
    case TPathSound::fading:
    case TPathSound::playingOut:
        // After the play-out, unless the input is on its way to the delays already.
        if (playing || (nextSet && next)) queue(nullptr, target);
        break;
    case TPathSound::delays:
        break; // the delays play already
    }
}

void CImpulsePath::install(TImpulseBank* bank, const TImpulseWant& w) {
    if (bank && bank->engines.isEmpty()) {
        host.dispose(bank);
        bank = nullptr;
    }
    if (bank != playing) host.dispose(std::exchange(playing, bank));
    playingWant = w;
    // Outside a handover only (every caller dropped it or had none).
    st.sound = playing ? TPathSound::engines : TPathSound::delays;
}

void CImpulsePath::queue(TImpulseBank* bank, const TImpulseWant& w) {
    // The change before plays out still: this one follows it (a newer one replaces one waiting).
    host.dispose(std::exchange(next, bank));
    nextWant = w;
    nextSet = true;
}

void CImpulsePath::handOver(TImpulseBank* bank, const TImpulseWant& w) {
    switch (st.sound) {
    case TPathSound::fading:
    case TPathSound::playingOut:
        queue(bank, w);
        return;
    case TPathSound::delays:
    case TPathSound::engines:
        break;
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
    st.sound = TPathSound::fading;
    if (left <= 0) finish(); // from delays of no length: nothing plays out
}

void CImpulsePath::finish() {
    host.dispose(std::exchange(outgoing, nullptr));
    if (delaysOut) {
        delaysOut = false;
        host.emptyDelays(); // their ring blocks go back while engines play
    }
    left = 0;
    ++ended;
    st.sound = playing ? TPathSound::engines : TPathSound::delays;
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
    st.sound = playing ? TPathSound::engines : TPathSound::delays;
}

void CImpulsePath::landed(TImpulseBank* bank, TPathMoment moment) {
    if (!bank) return;
    if (bank->requestId == answerDue) answerDue = 0;
    if (st.ahead == TPathAhead::asked && bank->requestId == aheadRequest) {
        // The impulse of a coming rate: held for the change (a failed one: nothing).
        aheadRequest = 0;
        if (bank->engines.isEmpty()) {
            host.dispose(bank);
            st.ahead = TPathAhead::noted;
        } else {
            aheadBank = bank;
            st.ahead = TPathAhead::held;
        }
        return;
    }
    switch (st.load) {
    case TPathLoad::none:
        host.dispose(bank); // it answers an older request
        return;
    case TPathLoad::awaited:
    case TPathLoad::silent:
        if (bank->requestId != awaited) {
            host.dispose(bank);
            return;
        }
        break;
    }
    // A silent load whose offline wait ran out is heard meanwhile (the render went on with what plays): it
    // is handed over like any other.
    const bool unheard = st.load == TPathLoad::silent && spent != awaited;
    forgetLoad();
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
    formatMoved = true;
    delaySamples = newDelaySamples;
    if (newRate == rate && newChannels == channels) return;
    rate = newRate;
    channels = newChannels;
    // What plays out, waits or was asked for was made for the old format; the target is asked for again.
    dropHandover();
    forgetLoad();
    targetKnown = false;
    // Engines for another channel count cannot run the new channels.
    if (playing && playing->engines.size() != channels) install(nullptr, playingWant);
}

void CImpulsePath::rateComing(double comingRate, const TImpulseWant& w) {
    if (comingRate == aheadRate && w.index == aheadIndex) return;
    // The silent load of a new format goes first (the link answers one request): asked again after it.
    if (st.load == TPathLoad::silent) return;
    dropAhead();
    aheadRate = comingRate;
    aheadIndex = w.index;
    st.ahead = TPathAhead::noted;
    // Nothing to fetch with the impulse off (or a user file, which loads with the change).
    if (!w.builtIn() || channels == 0) return;
    // A load for the current rate is not waited for any more: the new path brings the impulse asked for, and
    // the target is asked again after the change.
    forgetLoad();
    targetKnown = false;
    aheadRequest = request(w, comingRate);
    if (aheadRequest != 0) st.ahead = TPathAhead::asked;
}

void CImpulsePath::rateGone() {
    dropAhead();
}

TAheadNeed CImpulsePath::blockEnd(const TRateAsk& ask, bool gateOpen) {
    const double coming = ask.asked ? ask.rate : 0.0;
    if (coming > 0.0 && coming != rate && (coming != aheadRate || st.ahead == TPathAhead::asked))
        return TAheadNeed::fetch;
    // The change was made (its prepare, in a chunk the gate was open for, took what it could use) or is no
    // longer asked for: the next prepare asks for the impulse of the path that stays.
    if (ask.asked || gateOpen) return TAheadNeed::none;
    switch (st.ahead) {
    case TPathAhead::none:
        return TAheadNeed::none;
    case TPathAhead::noted:
    case TPathAhead::asked:
    case TPathAhead::held:
        rateGone();
        return TAheadNeed::again;
    }
    return TAheadNeed::none;
}

void CImpulsePath::samples(int32_t n) {
    switch (st.sound) {
    case TPathSound::delays:
    case TPathSound::engines:
        return;
    case TPathSound::fading:
    case TPathSound::playingOut:
        fadeDone += std::clamp(fadeLength - fadeDone, 0, n);
        left -= n;
        if (left <= 0)
            finish();
        else if (fadeDone >= fadeLength)
            st.sound = TPathSound::playingOut;
        return;
    }
}

void CImpulsePath::silence() {
    switch (st.sound) {
    case TPathSound::delays:
    case TPathSound::engines:
        return;
    case TPathSound::fading:
    case TPathSound::playingOut: {
        // From silence nothing is left to play out: a change under way, or waiting, is made here.
        const bool change = nextSet;
        TImpulseBank* bank = std::exchange(next, nullptr);
        dropHandover();
        if (change) install(bank, nextWant);
        ++ended;
        return;
    }
    }
}

void CImpulsePath::gone() {
    dropHandover();
    install(nullptr, playingWant);
    dropAhead();
    forgetLoad();
}

void CHandoverMix::begin(const CImpulsePath& path, int32_t count, double* const space[4]) {
    n = count;
    draining = path.handsOver();
    fadeDone = path.fadeMade();
    fadeLength = path.fadeSamples();
    fading = draining ? std::clamp(fadeLength - fadeDone, 0, n) : 0;
    weights = space[0];
    xNew = space[1];
    xOld = space[2];
    z = space[3];
    for (int32_t i = 0; i < fading; ++i)
        weights[i] = 0.5 - 0.5 * std::cos(kPi * double(fadeDone + i + 1) / double(fadeLength));
}

const double* CHandoverMix::split(const double* x) {
    if (fading == 0) return x;
    for (int32_t i = 0; i < fading; ++i) {
        xNew[i] = x[i] * weights[i];
        xOld[i] = x[i] - xNew[i];
    }
    std::memcpy(xNew + fading, x + fading, sizeof(double) * size_t(n - fading));
    std::memset(xOld + fading, 0, sizeof(double) * size_t(n - fading));
    return xNew;
}

void CHandoverMix::addPlayOut(IPlayOut& out, uint32_t channel, double* y) {
    // The handover's first chunk: engines playing out end their input with the fade (their long blocks keep
    // the products of their last input blocks for when they fall due instead of making them beside the new
    // side). Once the input is over, what they hold plays out, from the fade's last sample on.
    if (fadeDone == 0 && fading > 0) out.fadeOut(channel, fadeLength);
    if (fading > 0 && fading < n) {
        out.run(channel, xOld, z, fading);
        out.playOut(channel);
        out.run(channel, nullptr, z + fading, n - fading);
    } else {
        if (fading == 0) out.playOut(channel);
        out.run(channel, fading > 0 ? xOld : nullptr, z, n);
    }
    for (int32_t i = 0; i < n; ++i) y[i] += z[i];
}

} // namespace qel
