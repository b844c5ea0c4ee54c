#include "Audio/Processes/CModBankedConvolver.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CMemoryReader.h"
#include "Core/Numeric.h"
#include "Other/CWaveFile.h"
#include "UI/Resources/CFileSetObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace qel {

namespace {
std::atomic<uint32_t> builtInLoadsInBlocks{0};
std::atomic<uint32_t> handoversEnded{0};
} // namespace

CError* CModBankedConvolverDef::init() {
    QEL_TRY(CAudioProcessDefBase::init());
    if (CImpulseLoader* loader = CImpulseLoader::shared()) loader->start();
    plat::SpinLockGuard guard(builtIn.lock);
    builtIn.scratch.gainScratch();
    builtIn.scratch.array(1, int64_t(std::ceil(CModBankedConvolver::kBuiltInMaxFrames * kMaxFileRate /
                                               CModBankedConvolver::kBuiltInRate)) +
                                 1);
    CFileSetObject* object = nullptr;
    if (CError* error = findObjectByAttr(object, CString(kAttrFileSet), false))
        delete error;
    else if (const CFileSet* set = object ? object->getFileSet() : nullptr)
        for (const auto& node : set->entries) {
            const uint8_t* bytes = node.value.getData();
            CMemoryReaderStatic reader(bytes, bytes ? int32_t(node.value.size) : 0);
            if (CError* error = builtIn.wave.openFile(&reader)) delete error;
            builtIn.wave.stream = nullptr;
        }
    return nullptr;
}

CModBankedConvolver::~CModBankedConvolver() {
    deleteDelays();
    // Nothing here waits for the loader: a load in flight is dropped by the loader thread.
    if (loader) loader->detach(link);
    link = nullptr;
    // What plays, plays out, waits or was fetched ahead: engines on the process's pool are freed here, before
    // the pool; the loader's own go back to it.
    for (TImpulseBank** held : {&bank, &draining, &queued, &aheadBank}) {
        if (*held && (*held)->pools && loader)
            loader->retire(*held);
        else
            delete *held;
        *held = nullptr;
    }
    if (zeros) releasePooledBlock(zeros);
    if (fft && loader)
        loader->retireFFT(fft);
    else if (fft)
        releaseFFTObject(fft);
}

CError* CModBankedConvolver::init() {
    QEL_TRY(CAudioProcessBase::init());
    currentIndex = -1;
    lastRate = -1.0;
    lastChannels = 0;
    fileSet = nullptr;
    statusParam = nullptr;
    if (auto* def = const_cast<CAudioProcessDefBase*>(definition)) {
        CFileSetObject* object = nullptr;
        if (CError* error = def->findObjectByAttr(object, CString(kAttrFileSet), false))
            delete error; // no bank: every index above 0 fails to load
        else if (object)
            fileSet = object->getFileSet();

        const CString& statusName = def->getAttrString(kAttrStatusParam);
        if (!statusName.isEmpty() && environment && environment->paramCollector)
            statusParam = environment->paramCollector->findParamRemapped(
                CAudioProcessDefBase::resolveName(statusName, *fullName));
        latencySeconds = def->getAttrReal(kAttrLatency);
    }
    const auto* convolverDef = dynamic_cast<const CModBankedConvolverDef*>(definition);
    builtIn = convolverDef ? convolverDef->getBuiltInStore() : nullptr;
    // The first process of the definition notes the shipped impulses' lengths (the file set is ready now).
    if (builtIn && fileSet && !builtIn->framesKnown.load(std::memory_order_acquire) &&
        builtIn->lock.tryLock()) {
        for (const auto& node : fileSet->entries) {
            if (builtIn->framesKnown.load(std::memory_order_relaxed)) break; // another process was first
            CMemoryReaderStatic reader(node.value.getData(), int32_t(node.value.size));
            CWaveFile wave;
            if (CError* error = wave.openFile(&reader)) {
                delete error;
                continue;
            }
            wave.stream = nullptr; // the reader lives on this stack only
            const auto frames = int32_t(std::min<int64_t>(wave.frameCount, kBuiltInMaxFrames));
            if (frames > 0 && builtIn->frameCounts.indexOf(frames) < 0) builtIn->frameCounts.add(frames);
        }
        builtIn->framesKnown.store(true, std::memory_order_release);
        builtIn->lock.unlock();
    }
    // Made with the first convolver of the instance, when the graph is built.
    enginePool = poolSet ? poolSet->getPool(kConvolverPool) : pool;
    loader = CImpulseLoader::shared();
    if (loader) {
        if (link) loader->detach(link);
        link = loader->attach(statusParam);
    }
    // The first load request on the audio thread starts a timer: its node is made here.
    reserveTimerNodes();
    return nullptr;
}

void CModBankedConvolver::bindParams() {
    for (int32_t i = 0; i < kParamCount; ++i) bindParamByIndex(i, &storages[i], &masks[i]);
    if (environment && environment->paramCollector) {
        bindParam(CAudioProcessDefBase::resolveName(CString(kParamHostOffline), *fullName), &offline,
                  &offlineMask, false, false);
        bindParam(CAudioProcessDefBase::resolveName(CString(kParamUserOversampling), *fullName),
                  &oversampling, &oversamplingMask, false, false);
        bindParam(CAudioProcessDefBase::resolveName(CString(kParamCoreOversamplingMode), *fullName),
                  &hostOversampling, &oversamplingMask, false, false);
    }
}

void CModBankedConvolver::reset() {
    CAudioProcessBase::reset();
    // From silence nothing is left to play out: a change under way, or waiting, is made here.
    if (drainLeft > 0 || queuedSet) {
        const bool change = queuedSet;
        TImpulseBank* next = std::exchange(queued, nullptr);
        dropHandover(); // clears queuedSet too
        if (change) dispose(std::exchange(bank, next));
        handoversEnded.fetch_add(1, std::memory_order_relaxed);
    }
    if (bank)
        for (TConvolutionEngine* engine : bank->engines) engine->reset();
    for (CSigModDelay* delay : delays) delay->reset();
}

void CModBankedConvolver::setStatus(const CString& text) {
    if (statusParam && link) loader->postStatus(link, text);
}

void CModBankedConvolver::dispose(TImpulseBank* old) {
    if (!old) return;
    // A shared impulse let go outside the activation is freed later, off the audio thread.
    CSharedArrayCache::process().release(std::exchange(old->shared, nullptr), activating());
    if (old->pools && loader)
        loader->retire(old);
    else
        delete old;
}

void CModBankedConvolver::install(TImpulseBank* next) {
    if (next == bank) {
        if (next && next->engines.isEmpty()) { // emptied in place: no impulse
            dispose(bank);
            bank = nullptr;
        }
        return;
    }
    if (next && next->engines.isEmpty()) {
        dispose(next);
        next = nullptr;
    }
    dispose(bank);
    bank = next;
}

bool CModBankedConvolver::playsAtCurrentFormat() const {
    return bank && !bank->engines.isEmpty() && bank->engines.size() == int32_t(channelCount) &&
           bank->sampleRate == portRate;
}

void CModBankedConvolver::deleteDelays() {
    for (CSigModDelay* delay : delays) delete delay;
    delays.clearCount();
}

void CModBankedConvolver::makeDelays() {
    if (!delays.isEmpty() || latencySamples == 0 || channelCount == 0) return;
    for (uint32_t k = 0; k < channelCount; ++k) {
        auto* delay = new CSigModDelay();
        delay->init(enginePool, kDelayBlockSize, kDelayFade, 0, 0);
        delay->setDelay(&delay->tap, uint32_t(latencySamples), 0.5);
        delays.add(delay);
    }
}

uint32_t CModBankedConvolver::changesMade() {
    return handoversEnded.load(std::memory_order_relaxed);
}

uint32_t CModBankedConvolver::loadsInBlocks() {
    return builtInLoadsInBlocks.load(std::memory_order_relaxed);
}

bool CModBankedConvolver::loadBuiltIn() {
    if (streaming()) builtInLoadsInBlocks.fetch_add(1, std::memory_order_relaxed);
    uint32_t size = 0;
    const uint8_t* bytes = fileSet ? fileSet->getFile(currentIndex, &size) : nullptr;
    CMemoryReaderStatic reader(bytes, bytes ? int32_t(size) : 0);
    // The definition's reader and work space when free, else (another thread loading) our own.
    const bool shared = builtIn && builtIn->lock.tryLock();
    CWaveFile ownWave;
    CWaveFile& wave = shared ? builtIn->wave : ownWave;
    bool loaded = false;
    TImpulseBank* target = nullptr;
    if (CError* error = wave.openFile(&reader)) {
        delete error;
    } else {
        if (!fft) fft = acquireFFTObject(kFFTOrder);
        // Built-in loads reuse engines made here before (they keep the blocks that fit).
        target = bank && !bank->pools ? bank : new TImpulseBank();
        // The impulse at this rate as another convolver of the process loaded it, when there is one; a
        // load that finds none allocates to share its own only at the plug-in core's activation (a load
        // here may run on the audio thread otherwise).
        TImpulseIdentity identity = TImpulseIdentity::ofBuiltIn(bytes, size);
        identity.mayAllocate = activating();
        loaded = loadImpulseEngines(wave, portRate, int32_t(channelCount), fft, enginePool, *target,
                                    shared ? &builtIn->scratch : nullptr, 0, &identity);
    }
    wave.stream = nullptr; // the reader lives on this stack only
    if (shared) builtIn->lock.unlock();
    if (!loaded) {
        // Whatever played before, a failed load leaves no impulse: an index the set lacks (beyond its
        // eight entries) or a rate no impulse can be brought to sounds the same whatever the history.
        // The bank loaded into, when it was not the current one, goes first; the current one (the
        // target itself when engines were reused) goes once, with install.
        if (target && target != bank) dispose(target);
        install(nullptr);
        return false;
    }
    install(target);
    setStatus(target->status);
    return true;
}

bool CModBankedConvolver::streaming() const {
    return environment && environment->pathGate && environment->pathGate->streaming;
}

bool CModBankedConvolver::activating() const {
    return environment && environment->pathGate && !environment->pathGate->streaming;
}

uint32_t CModBankedConvolver::requestBuiltIn(double rate, int32_t index) {
    uint32_t size = 0;
    const uint8_t* bytes = fileSet && index > 0 ? fileSet->getFile(index, &size) : nullptr;
    if (!bytes || !link) return 0;
    auto* request = new TImpulseRequest();
    if (++requestCounter == 0) ++requestCounter;
    request->id = requestCounter;
    request->memory = bytes;
    request->memorySize = size;
    request->sampleRate = rate;
    request->channelCount = int32_t(channelCount);
    // The loader owns the request once it is posted (and may have freed it by the next line).
    loader->postRequest(link, request);
    return requestCounter;
}

void CModBankedConvolver::postBuiltIn() {
    // What plays was made for another rate or channel count: it goes now, the new engines come from the
    // loader thread on pools of their own.
    install(nullptr);
    wantedRequest = requestBuiltIn(portRate, currentIndex);
    silentLoad = wantedRequest != 0;
    if (wantedRequest == 0) setStatus(CString(kStatusLoadError));
}

bool CModBankedConvolver::rateChangeComing() const {
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    if (!gate || !gate->streaming || gate->open || !gate->requested) return false;
    const double rate = comingRate();
    return rate > 0.0 && rate != portRate;
}

void CModBankedConvolver::fetchAhead(bool enabled, int32_t index, bool offlineNow) {
    if (!rateChangeComing()) return;
    const double rate = comingRate();
    if (rate != aheadRate || index != aheadIndex) {
        // The silent load of a new format goes first (the link answers one request): asked again after it.
        if (wantedRequest != 0 && silentLoad) return;
        // A rate or an index not asked for yet: what was fetched for another goes.
        dispose(std::exchange(aheadBank, nullptr));
        aheadRate = rate;
        aheadIndex = index;
        aheadRequest = 0;
        // Nothing to fetch with the impulse off (or a user file, which loads with the change).
        if (!enabled || index <= 0 || channelCount == 0) return;
        // A load for the current rate is not waited for any more: the new path brings the impulse asked for.
        wantedRequest = 0;
        aheadRequest = requestBuiltIn(aheadRate, index);
    }
    // While a load of the path in use is waited for, its prepare takes the link's results (and keeps the
    // one fetched ahead among them): taken here, the waited-for one would be lost.
    if (aheadRequest == 0 || wantedRequest != 0) return;
    // Offline the block waits for it, so that the change comes at once; once per request (a read held up
    // beyond the wait is not waited for again: the old path plays on meanwhile).
    const bool waits = offlineNow && aheadRequest != waitSpent;
    std::chrono::steady_clock::time_point until{};
    if (waits) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(loader->offlineWaitMs());
    for (;;) {
        while (TImpulseBank* result = CImpulseLoader::takeResult(link)) {
            if (result->requestId != aheadRequest) {
                dispose(result); // answers an older request
                continue;
            }
            aheadRequest = 0;
            if (result->engines.isEmpty())
                dispose(result);
            else
                aheadBank = result;
            return;
        }
        if (!waits || !loader->isRunning()) return;
        if (std::chrono::steady_clock::now() >= until) {
            waitSpent = aheadRequest;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double CModBankedConvolver::comingRate() const {
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    if (!gate || !(gate->baseRate > 0.0) || !oversampling) return 0.0;
    const int32_t mode = roundToInt32(CAudioModule::paramValue(oversampling, 0, 0, 1.0));
    const int32_t hostMode = roundToInt32(CAudioModule::paramValue(hostOversampling, 0, 0, 0.0));
    return gate->baseRate * double(1 << CModResampler::stageCount(mode, hostMode));
}

bool CModBankedConvolver::installAhead() {
    TImpulseBank* ready = std::exchange(aheadBank, nullptr);
    const uint32_t inFlight = std::exchange(aheadRequest, 0);
    const double rate = std::exchange(aheadRate, 0.0);
    if (!ready && inFlight != 0 && rate == portRate && aheadIndex == currentIndex) {
        // Not there yet (the old path played as long as it may): the change waits for that load, in
        // silence, instead of starting it again.
        install(nullptr);
        wantedRequest = inFlight;
        silentLoad = true;
        return true;
    }
    if (!ready) return false;
    if (ready->sampleRate != portRate || aheadIndex != currentIndex ||
        ready->engines.size() != int32_t(channelCount)) {
        dispose(ready);
        return false;
    }
    wantedRequest = 0;
    silentLoad = false;
    install(ready);
    setStatus(ready->status);
    return true;
}

void CModBankedConvolver::reserveBuiltInStorage(int32_t channels) {
    if (!fileSet || channels <= 0 || !enginePool || !(portRate > 0.0)) return;
    // The longest shipped impulse brought to this rate, and what a load reads it into: one array per
    // channel, the read chunk of a channel not used and the resampler's block of zeros.
    const int32_t maxLength = int32_t(std::ceil(kBuiltInMaxFrames * portRate / kBuiltInRate)) + 1;
    TConvolutionEngine::reserve(enginePool, maxLength, channels);
    TPoolReservation reservation(enginePool);
    // The pool keeps buffers by size: each shipped impulse's own length gets its arrays (a short one's
    // may fall in a size class that the engines' blocks use as well).
    if (builtIn && builtIn->framesKnown.load(std::memory_order_acquire))
        for (int32_t frames : builtIn->frameCounts)
            for (int32_t c = 0; c < channels; ++c) reservation.take(frames);
    else
        for (int32_t c = 0; c < channels; ++c) reservation.take(kBuiltInMaxFrames);
    reservation.take(kBuiltInReadChunk);
    reservation.take(kBuiltInResamplerPiece);
    // The alignment delays' ring blocks, held while a load switches the impulse on (the delays give them
    // back only after it).
    const int32_t ringBlocks =
        (latencySamples + kDelayBlockSize + CSigModDelay::kRingMargin) / kDelayBlockSize;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t b = 0; b < ringBlocks; ++b) reservation.take(kDelayBlockSize);
}

void CModBankedConvolver::takeLoaderResult(bool wait) {
    // Offline the prepare waits for the load, but not for ever and only once: a read that hangs (a stalled
    // network mount) costs the render one wait, after which its blocks go on without waiting for it; the
    // result then lands at a later block.
    if (wantedRequest == waitSpent) wait = false;
    std::chrono::steady_clock::time_point until{};
    if (wait) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(loader->offlineWaitMs());
    while (wantedRequest != 0) {
        if (TImpulseBank* result = CImpulseLoader::takeResult(link)) {
            if (result->requestId == wantedRequest) {
                wantedRequest = 0;
                setStatus(result->status);
                takeResult(result);
                return;
            }
            if (aheadRequest != 0 && result->requestId == aheadRequest) {
                // The impulse fetched ahead for a coming rate: kept for the change.
                aheadRequest = 0;
                if (result->engines.isEmpty())
                    dispose(result);
                else
                    dispose(std::exchange(aheadBank, result));
                continue;
            }
            dispose(result); // answers an older request
            continue;
        }
        if (!wait || !loader->isRunning()) break;
        if (std::chrono::steady_clock::now() >= until) {
            // Told once, as a failed load is; the status of the load replaces it when it lands.
            waitSpent = wantedRequest;
            setStatus(CString(kStatusNotReadInTime));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CModBankedConvolver::takeResult(TImpulseBank* result) {
    // A user file that failed leaves the impulse that plays, when it was made for the graph's current rate
    // and channel count (no alignment delays come in, the sound goes on); with nothing of the kind to keep,
    // the failure leaves no impulse.
    if (result->engines.isEmpty() && playsAtCurrentFormat()) {
        dispose(result);
        return;
    }
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    const bool atOnce = silentLoad || !streaming() || (gate && gate->open);
    silentLoad = false;
    if (atOnce) {
        dropHandover();
        install(result);
        return;
    }
    if (result->engines.isEmpty()) {
        dispose(result);
        result = nullptr;
    }
    handOver(result);
}

void CModBankedConvolver::handOver(TImpulseBank* next) {
    if (drainLeft > 0) {
        // The change before plays out still: this one follows it (a newer one replaces one waiting).
        dispose(std::exchange(queued, next));
        queuedSet = true;
        return;
    }
    fadeDone = 0;
    fadeLength = std::max(int32_t(std::lround(kHandoverSeconds * portRate)), 1);
    if (next) {
        if (bank) {
            draining = bank;
            drainLeft = fadeLength + bank->length;
        } else if (!delays.isEmpty()) {
            delaysDraining = true;
            drainLeft = fadeLength + latencySamples;
        }
        bank = next;
    } else {
        if (!bank) return; // the delays play already
        draining = std::exchange(bank, nullptr);
        drainLeft = fadeLength + draining->length;
        // The delays start empty and take the input from here.
        for (CSigModDelay* delay : delays) delay->reset();
    }
    if (drainLeft <= 0) finishHandover();
}

void CModBankedConvolver::toDelays(bool handsOver) {
    if (!handsOver) {
        dropHandover();
        install(nullptr);
    } else if (bank || queued) {
        handOver(nullptr);
    }
    // Else the delays play already, or the input is on its way to them: a value that still means "off" (an
    // automation ramp sends one a block) leaves that handover alone.
}

void CModBankedConvolver::finishHandover() {
    dispose(std::exchange(draining, nullptr));
    if (delaysDraining) {
        delaysDraining = false;
        for (CSigModDelay* delay : delays) delay->reset(); // their ring blocks go back while engines play
    }
    drainLeft = 0;
    handoversEnded.fetch_add(1, std::memory_order_relaxed);
    if (queuedSet) {
        queuedSet = false;
        handOver(std::exchange(queued, nullptr));
    }
}

void CModBankedConvolver::dropHandover() {
    dispose(std::exchange(draining, nullptr));
    dispose(std::exchange(queued, nullptr));
    if (delaysDraining)
        for (CSigModDelay* delay : delays) delay->reset();
    delaysDraining = queuedSet = false;
    drainLeft = 0;
}

void CModBankedConvolver::ensureZeros(int32_t n) {
    if (zeros && pooledBlockCapacity(zeros) >= n * int32_t(sizeof(double))) return;
    if (zeros) releasePooledBlock(zeros);
    zeros = pool->acquire(n * int32_t(sizeof(double)));
    for (int32_t i = 0; i < n; ++i) zeros[i] = 0.0;
}

void CModBankedConvolver::loadImpulse() {
    bool reload = false;
    bool newFormat = false; // the rate or the channel count moved since the last load
    const double fs = portRate;
    // 1. Format: the output is the input format delayed by the latency.
    if (formatChanged) {
        latencySamples = roundToInt32(latencySeconds * fs);
        if (latencySamples < 0) latencySamples = 0;
        const uint32_t inputs = port0 ? port0->channelCount : 0;
        TChannelFormatEntry entries[CAudioPortLink::kMaxKeys];
        for (uint32_t k = 0; k < inputs; ++k) {
            entries[k].key = port0->channels[k].key;
            entries[k].group = port0->channels[k].group;
            entries[k].latency = uint32_t(latencySamples) + uint32_t(inputLatency);
        }
        setFormat(entries, inputs, fs);
        // The chains made ahead ask nothing of this process: what plays stays, for the rate it was made for.
        if (environment && environment->makingAhead()) return;
        if (fs != lastRate || int32_t(inputs) != lastChannels) {
            lastRate = fs;
            lastChannels = int32_t(inputs);
            reload = true;
            newFormat = true;
            // What plays out or waits was made for the old rate.
            dropHandover();
            // Outside the host's blocks the built-in impulses of this rate load here, from storage put
            // aside now; in them, every load goes to the loader thread.
            if (!streaming()) reserveBuiltInStorage(int32_t(inputs));
        }
        deleteDelays();
        makeDelays();
        reset();
    }
    for (int32_t i = 0; i < kParamCount; ++i) {
        masks[i] |= heldMasks[i];
        heldMasks[i] = 0;
    }
    const bool switchedOn =
        CAudioModule::paramValue(storages[kParamEnable], int32_t(groupIndex), elementIndex, 1.0) >= 0.5;
    // An index the bank holds no impulse for (past its eight tapes) plays as the impulse off, and comes and
    // goes the same way.
    int32_t wantedIndex = currentIndex;
    if (masks[kParamIndex])
        wantedIndex = roundToInt32(
            CAudioModule::paramValue(storages[kParamIndex], int32_t(groupIndex), elementIndex, 1.0));
    uint32_t impulseBytes = 0;
    const bool enabled =
        switchedOn && (wantedIndex <= 0 || (fileSet && fileSet->getFile(wantedIndex, &impulseBytes)));
    const bool isOffline = CAudioModule::paramValue(offline, int32_t(groupIndex), elementIndex, 0.0) >= 0.5;
    // While an oversampling change is on its way, the impulse its path will play is fetched for it, and what
    // changed meanwhile is kept for the change, which brings it.
    if (!formatChanged && rateChangeComing()) {
        fetchAhead(enabled, wantedIndex, isOffline);
        for (int32_t i = 0; i < kParamCount; ++i) heldMasks[i] = masks[i];
        return;
    }
    // While the host's blocks are heard, a change is handed over; in the path gate's silence, or outside the
    // blocks, it is made at once.
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    const bool handsOver = streaming() && !(gate && gate->open);
    // 2. and 3. Impulse index and, for index 0, the file name.
    if (wantedIndex != currentIndex) {
        currentIndex = wantedIndex;
        reload = true;
    }
    if (currentIndex > 0) {
        currentFile = emptyString;
    } else {
        const CAudioParamStorage* names = storages[kParamFilename];
        const double item = CAudioModule::paramValue(names, int32_t(groupIndex), elementIndex, 0.0);
        const CString& name =
            names && names->hasFormat ? names->dataItems.getString(int32_t(itemIndexOf(item))) : emptyString;
        if (name != currentFile) {
            currentFile = name;
            reload = true;
        }
    }
    // Switched on again while a change to the delays waits: the engines that play stay.
    if (enabled && queuedSet && !queued) queuedSet = false;

    if (!enabled) {
        // 4. Off: no engines, the delays keep the timing; a pending load is forgotten.
        if (bank || queued || wantedRequest || reload || masks[kParamEnable] || formatChanged) {
            wantedRequest = 0;
            silentLoad = false;
            toDelays(handsOver);
            setStatus(CString(switchedOn ? kStatusLoadError : kStatusBypass));
        }
    } else if (reload || (!bank && !queued && wantedRequest == 0 && masks[kParamEnable])) {
        // 6. to 8. Load: in the host's blocks on the loader thread, outside them here.
        if (currentIndex > 0 && streaming()) {
            if (handsOver) {
                // What plays goes on until the new engines are there; then they fade in.
                silentLoad = false;
                wantedRequest = requestBuiltIn(fs, currentIndex);
                if (wantedRequest == 0) setStatus(CString(kStatusLoadError));
            } else if (!(newFormat && installAhead())) {
                postBuiltIn();
            }
        } else if (currentIndex > 0) {
            wantedRequest = 0;
            if (!loadBuiltIn()) setStatus(CString(kStatusLoadError));
        } else if (currentFile.isEmpty() || channelCount == 0 || !link) {
            wantedRequest = 0;
            toDelays(handsOver);
            setStatus(CString(kStatusLoadError));
        } else {
            auto* request = new TImpulseRequest();
            if (++requestCounter == 0) ++requestCounter;
            request->id = wantedRequest = requestCounter;
            silentLoad = false;
            request->path = currentFile;
            request->sampleRate = fs;
            request->channelCount = int32_t(channelCount);
            // A user file's direct sound is at its first sample: it goes in at the latency this
            // process reports (the built-in impulses carry that onset themselves).
            request->leadSamples = latencySamples;
            loader->postRequest(link, request);
        }
    }
    if (wantedRequest != 0) {
        takeLoaderResult(isOffline);
        if (wantedRequest != 0) addTimer(0.0, &loadTimer); // look again at the next block
        // A path changed in a silent moment stays silent until its impulse is there.
        // A load already waited for in vain offline keeps nothing silent: the render goes on without it.
        if (wantedRequest != 0 && wantedRequest != waitSpent && gate && gate->open)
            environment->pathGate->busy = 1;
    }
    loadTimer = 0;
    // Never short of engines.
    if ((draining && draining->engines.size() != int32_t(channelCount)) ||
        (queued && queued->engines.size() != int32_t(channelCount)))
        dropHandover();
    if (bank && bank->engines.size() != int32_t(channelCount)) install(nullptr);

    // 10. Delays only while no engines run. Made with the format, they wait empty while engines run (a
    // reset gives their blocks back), so that switching the impulse off allocates nothing.
    if (bank && !delaysDraining) {
        for (CSigModDelay* delay : delays) delay->reset();
    } else if (delays.isEmpty()) {
        makeDelays();
    }
}

double* CModBankedConvolver::render(TImpulseBank* source, uint32_t k, const double* x, int32_t n) {
    if (source) {
        double* y = pool->acquire(n * int32_t(sizeof(double)));
        source->engines[int32_t(k)]->process(x, y, n);
        return y;
    }
    if (!delays.isEmpty()) {
        double* y = pool->acquire(n * int32_t(sizeof(double)));
        CSigModDelay* delay = delays[int32_t(k)];
        delay->awaitingFirstBlock = 0;
        delay->run(x, y, n);
        return y;
    }
    double* y = pool->acquire(n * int32_t(sizeof(double)));
    if (x)
        std::memcpy(y, x, sizeof(double) * size_t(n)); // no latency and no impulse: the input unchanged
    else
        std::memset(y, 0, sizeof(double) * size_t(n));
    return y;
}

void CModBankedConvolver::process() {
    processBlock();
    // An oversampling change asked for: prepare comes in every chunk until the impulse for its rate is
    // fetched, and the old path plays on meanwhile.
    if (TPathGate* gate = environment ? environment->pathGate : nullptr) {
        const bool asked = gate->streaming && !gate->open && gate->requested;
        const double rate = asked ? comingRate() : 0.0;
        if (rate > 0.0 && rate != portRate && (rate != aheadRate || aheadRequest != 0)) {
            paramsDirty = 1;
            gate->preparing = 1;
        } else if (!asked && !gate->open && (aheadRate != 0.0 || aheadBank)) {
            // The change was made (its prepare, in a chunk the gate was open for, took what it could use) or
            // is no longer asked for.
            dispose(std::exchange(aheadBank, nullptr));
            aheadRate = 0.0;
            aheadRequest = 0;
        }
    }
    const int32_t n = int32_t(blockLength);
    const int32_t links = outLinks.size();
    // A handover under way: the input fades from what played to the new side over its first samples, and what
    // played plays out beside the new side, fed silence after that.
    const bool drains = drainLeft > 0;
    const int32_t fading = drains ? std::clamp(fadeLength - fadeDone, 0, n) : 0;
    double* weights = fading > 0 ? pool->acquire(fading * int32_t(sizeof(double))) : nullptr;
    for (int32_t i = 0; i < fading; ++i)
        weights[i] = 0.5 - 0.5 * std::cos(kPi * double(fadeDone + i + 1) / double(fadeLength));
    if (delaysDraining) ensureZeros(n);
    for (uint32_t k = 0; k < channelCount; ++k) {
        TChannelSource* source = k < (port0 ? port0->channelCount : 0) ? port0->channelInputs[k] : nullptr;
        double* x = source ? source->buffer : nullptr;
        if ((bank || drains || !delays.isEmpty()) && !x) {
            ensureZeros(n);
            x = zeros;
        }
        // The new side's and the old side's input while the input fades.
        double* xNew = nullptr;
        double* xOld = nullptr;
        if (fading > 0) {
            xNew = pool->acquire(n * int32_t(sizeof(double)));
            xOld = pool->acquire(n * int32_t(sizeof(double)));
            for (int32_t i = 0; i < fading; ++i) {
                xNew[i] = x[i] * weights[i];
                xOld[i] = x[i] - xNew[i];
            }
            std::memcpy(xNew + fading, x + fading, sizeof(double) * size_t(n - fading));
            std::memset(xOld + fading, 0, sizeof(double) * size_t(n - fading));
        }
        double* y = nullptr;
        if (!bank && delays.isEmpty() && x && !drains) {
            y = x; // no latency and no impulse: the input unchanged
            ++pooledBlockRefCount(y);
        } else {
            y = render(bank, k, xNew ? xNew : x, n);
        }
        if (draining || delaysDraining) {
            double* z = pool->acquire(n * int32_t(sizeof(double)));
            if (draining) {
                TConvolutionEngine* old = draining->engines[int32_t(k)];
                // Its input is over: what it holds plays out at a fraction of a steady block's cost.
                if (!xOld) old->playOut();
                old->process(xOld, z, n);
            } else {
                CSigModDelay* delay = delays[int32_t(k)];
                delay->awaitingFirstBlock = 0;
                delay->run(xOld ? xOld : zeros, z, n);
            }
            for (int32_t i = 0; i < n; ++i) y[i] += z[i];
            releasePooledBlock(z);
        }
        if (xNew) releasePooledBlock(xNew);
        if (xOld) releasePooledBlock(xOld);
        if (links == 0) {
            releasePooledBlock(y);
            continue;
        }
        pooledBlockRefCount(y) += uint32_t(links - 1);
        for (CAudioPortLink* link : outLinks) {
            TLinkChannel* entry = link->byKey[format[k].key & (CAudioPortLink::kMaxKeys - 1)];
            if (!entry) {
                releasePooledBlock(y);
                continue;
            }
            releasePooledBlockRef(&entry->buffer); // a block the consumer never took
            entry->buffer = y;
        }
    }
    if (weights) releasePooledBlock(weights);
    if (drains) {
        fadeDone += fading;
        drainLeft -= n;
        if (drainLeft <= 0) finishHandover();
    }
    for (CAudioPortLink* link : outLinks) link->blockLength = blockLength;
    releaseOutputBuffers();
}

} // namespace qel
