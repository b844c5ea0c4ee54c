#include "Audio/Processes/CModBankedConvolver.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/ImpulsePath.h"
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
std::atomic<uint32_t> loadsAskedInAll{0};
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
    tearingDown = true;
    path.gone();
    if (zeros) releasePooledBlock(zeros);
    for (double* run : handoverSpace)
        if (run) releasePooledBlock(run);
    if (fft && loader)
        loader->retireFFT(fft);
    else if (fft)
        releaseFFTObject(fft);
}

CError* CModBankedConvolver::init() {
    QEL_TRY(CAudioProcessBase::init());
    currentIndex = -1;
    fileNames = 0;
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
    const uint32_t before = path.handoversEnded();
    path.silence();
    countEnded(before, path.handoversEnded());
    if (TImpulseBank* playing = path.plays())
        for (TConvolutionEngine* engine : playing->engines) engine->reset();
    for (CSigModDelay* delay : delays) delay->reset();
}

void CModBankedConvolver::setStatus(const CString& text) {
    if (statusParam && link) loader->postStatus(link, text);
}

void CModBankedConvolver::dispose(TImpulseBank* old) {
    if (!old) return;
    if (tearingDown) {
        if (old->pools && loader)
            loader->retire(old);
        else
            delete old;
        return;
    }
    // A shared impulse let go outside the activation is freed later, off the audio thread.
    CSharedArrayCache::process().release(std::exchange(old->shared, nullptr), activating());
    if (old->pools && loader)
        loader->retire(old);
    else
        delete old;
}

void CModBankedConvolver::emptyDelays() {
    for (CSigModDelay* delay : delays) delay->reset();
}

void CModBankedConvolver::countEnded(uint32_t before, uint32_t now) {
    if (now != before) handoversEnded.fetch_add(now - before, std::memory_order_relaxed);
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

uint32_t CModBankedConvolver::loadsAsked() {
    return loadsAskedInAll.load(std::memory_order_relaxed);
}

uint32_t CModBankedConvolver::loadsInBlocks() {
    return builtInLoadsInBlocks.load(std::memory_order_relaxed);
}

TImpulseBank* CModBankedConvolver::loadHere(const TImpulseWant& want, TImpulseBank* reuse) {
    if (streaming()) builtInLoadsInBlocks.fetch_add(1, std::memory_order_relaxed);
    loadsAskedInAll.fetch_add(1, std::memory_order_relaxed);
    uint32_t size = 0;
    const uint8_t* bytes = fileSet ? fileSet->getFile(want.index, &size) : nullptr;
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
        target = reuse ? reuse : new TImpulseBank();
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
    if (loaded) {
        target->pagesMapped = false; // new kernels and nodes (process maps them outside the host's blocks)
        return target;
    }
    // The bank loaded into goes when it was made here; the one reused goes with the path's install.
    if (target != reuse) dispose(target);
    return nullptr;
}

bool CModBankedConvolver::streaming() const {
    return environment && environment->pathGate && environment->pathGate->streaming;
}

bool CModBankedConvolver::activating() const {
    return environment && environment->pathGate && !environment->pathGate->streaming;
}

bool CModBankedConvolver::blocksToCome() const {
    if (!activating() || !environment->audioEnv) return false;
    plat::SpinLockGuard guard(environment->audioEnv->lock);
    return environment->audioEnv->hostBlockFrames > 0;
}

void CModBankedConvolver::mapPlayingPages() {
    TImpulseBank* playing = path.plays();
    if (!playing || playing->pagesMapped || !blocksToCome()) return;
    for (TConvolutionEngine* engine : playing->engines) engine->mapPages();
    playing->pagesMapped = true;
}

uint32_t CModBankedConvolver::requestLoad(const TImpulseWant& want, double rate) {
    if (!link || channelCount == 0) return 0;
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
    if (want.builtIn()) {
        bytes = fileSet ? fileSet->getFile(want.index, &size) : nullptr;
        if (!bytes) return 0;
    } else if (currentFile.isEmpty()) {
        return 0;
    }
    TImpulseRequest* request = CImpulseLoader::requestBlock(link);
    if (++requestCounter == 0) ++requestCounter;
    request->id = requestCounter;
    request->sampleRate = rate;
    request->channelCount = int32_t(channelCount);
    if (bytes) {
        request->memory = bytes;
        request->memorySize = size;
    } else {
        request->path = currentFile;
        // A user file's direct sound is at its first sample: it goes in at the latency this process reports
        // (the built-in impulses carry that onset themselves).
        request->leadSamples = latencySamples;
    }
    // The loader owns the request once it is posted (and may have freed it by the next line).
    loader->postRequest(link, request);
    loadsAskedInAll.fetch_add(1, std::memory_order_relaxed);
    return requestCounter;
}

TImpulseWant CModBankedConvolver::wanted() {
    const auto group = int32_t(groupIndex);
    const bool switchedOn = CAudioModule::paramValue(storages[kParamEnable], group, elementIndex, 1.0) >= 0.5;
    currentIndex = roundToInt32(CAudioModule::paramValue(storages[kParamIndex], group, elementIndex, 1.0));
    if (currentIndex > 0) {
        currentFile = emptyString;
    } else {
        const CAudioParamStorage* names = storages[kParamFilename];
        const double item = CAudioModule::paramValue(names, group, elementIndex, 0.0);
        const CString& name =
            names && names->hasFormat ? names->dataItems.getString(int32_t(itemIndexOf(item))) : emptyString;
        if (name != currentFile) {
            currentFile = name;
            ++fileNames;
        }
    }
    TImpulseWant want;
    uint32_t size = 0;
    if (!switchedOn)
        want.index = TImpulseWant::kOff;
    else if (currentIndex > 0 && !(fileSet && fileSet->getFile(currentIndex, &size)))
        want.index = TImpulseWant::kNothing; // past the bank's tapes: plays as the impulse off
    else
        want.index = std::max(currentIndex, 0);
    want.file = fileNames;
    return want;
}

TPathMoment CModBankedConvolver::moment() const {
    if (!streaming()) return TPathMoment::outside;
    const TPathGate* gate = environment->pathGate;
    return gate->open ? TPathMoment::silent : TPathMoment::heard;
}

void CModBankedConvolver::collect(bool offline) {
    if (!link) return;
    // Offline the prepare waits for the load, but not for ever and only once: a read that hangs (a stalled
    // network mount) costs the render one wait, after which its blocks go on without waiting for it; the
    // result then lands at a later block.
    using TClock = std::chrono::steady_clock;
    const uint32_t waitsFor = offline && loader->isRunning() ? path.waitsFor() : 0;
    TClock::time_point until{};
    if (waitsFor != 0) {
        until = TClock::now() + std::chrono::milliseconds(loader->offlineWaitMs());
        // The host's block holds one wait at most, however many loads it asks for (a tape at each of its
        // parameter points, in each channel group's convolver): they share the deadline its first wait set.
        // A load asked for once that deadline has passed is not waited for: it is told as not read in time.
        if (TPathGate* gate = environment ? environment->pathGate : nullptr) {
            const TClock::time_point blockUntil{std::chrono::nanoseconds(gate->waitDeadlineNs)};
            if (gate->waitDeadlineNs == 0)
                gate->waitDeadlineNs = std::chrono::nanoseconds(until.time_since_epoch()).count();
            else
                until = std::min(until, blockUntil);
        }
    }
    for (;;) {
        while (TImpulseBank* result = CImpulseLoader::takeResult(link)) {
            path.landed(result, moment());
        }
        if (waitsFor == 0 || path.waitsFor() != waitsFor || !loader->isRunning()) return;
        if (TClock::now() >= until) {
            path.waitSpent();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TRateAsk CModBankedConvolver::rateAsk() const {
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    TRateAsk ask;
    ask.asked = gate && gate->streaming && !gate->open && gate->requested;
    if (ask.asked) ask.rate = comingRate();
    return ask;
}

double CModBankedConvolver::comingRate() const {
    const TPathGate* gate = environment ? environment->pathGate : nullptr;
    if (!gate || !(gate->baseRate > 0.0) || !oversampling) return 0.0;
    const int32_t mode = roundToInt32(CAudioModule::paramValue(oversampling, 0, 0, 1.0));
    const int32_t hostMode = roundToInt32(CAudioModule::paramValue(hostOversampling, 0, 0, 0.0));
    return gate->baseRate * double(1 << CModResampler::stageCount(mode, hostMode));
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
        for (int32_t b = 0; b < ringBlocks; ++b) reservation.take(kDelayBlockSize, true);
}

void CModBankedConvolver::ensureHandoverSpace(int32_t n) {
    if (handoverChunk >= n) return;
    for (double*& run : handoverSpace) {
        if (run) releasePooledBlock(run);
        run = pool->acquire(n * int32_t(sizeof(double)));
        // Written here, so that the pages of a block the pool had not handed out before are mapped now (with
        // the format, where this is made ready) and not in a handover's first block.
        std::memset(run, 0, size_t(pooledBlockCapacity(run)));
    }
    handoverChunk = n;
}

void CModBankedConvolver::ensureZeros(int32_t n) {
    if (zeros && pooledBlockCapacity(zeros) >= n * int32_t(sizeof(double))) return;
    if (zeros) releasePooledBlock(zeros);
    zeros = pool->acquire(n * int32_t(sizeof(double)));
    // The whole block, not only the n samples asked for: a later, longer chunk that fits it reads it as is
    // (a handover begun in a short chunk at a block's end once fed the delays stale samples from there).
    std::memset(zeros, 0, size_t(pooledBlockCapacity(zeros)));
}

void CModBankedConvolver::loadImpulse() {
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
            // Outside the host's blocks the built-in impulses of this rate load here, from storage put
            // aside now; in them, every load goes to the loader thread.
            if (!streaming()) reserveBuiltInStorage(int32_t(inputs));
        }
        path.format(fs, int32_t(inputs), inputs > 0 ? latencySamples : 0);
        deleteDelays();
        makeDelays();
        // The longest chunk at this rate: the host's longest times the oversampling.
        const double hostRate = environment && environment->audioEnv ? environment->audioEnv->sampleRate : fs;
        const int32_t longest = CAudioEnv::kMaxChunkFrames * std::max(1, int32_t(std::ceil(fs / hostRate)));
        ensureHandoverSpace(longest);
        ensureZeros(longest);
        reset();
    }
    const bool isOffline = CAudioModule::paramValue(offline, int32_t(groupIndex), elementIndex, 0.0) >= 0.5;
    path.values(wanted(), moment(), rateAsk());
    collect(isOffline);
    // Look again at the next block while a load is awaited, or while the loader still owes the answer to the
    // last request (one the path no longer waits for is freed as soon as it comes, not held on the link).
    if (path.awaits() || (path.answerOwed() && loader->isRunning())) addTimer(0.0, &loadTimer);
    if (path.awaits()) {
        // A path changed in a silent moment stays silent until its impulse is there; a load already waited
        // for in vain offline keeps nothing silent: the render goes on without it.
        TPathGate* gate = environment ? environment->pathGate : nullptr;
        if (path.silentUntilLanded() && gate && gate->open) gate->busy = 1;
    }
    loadTimer = 0;
    // Delays only while no engines run. Made with the format, they wait empty while engines run (a reset
    // gives their blocks back), so that switching the impulse off allocates nothing.
    if (path.plays() && !path.delaysPlayOut()) {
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

void CModBankedConvolver::fadeOut(uint32_t channel, int32_t samples) {
    if (TImpulseBank* old = path.playsOut()) old->engines[int32_t(channel)]->fadeOut(samples);
}

void CModBankedConvolver::playOut(uint32_t channel) {
    if (TImpulseBank* old = path.playsOut()) old->engines[int32_t(channel)]->playOut();
}

void CModBankedConvolver::run(uint32_t channel, const double* x, double* y, int32_t n) {
    if (TImpulseBank* old = path.playsOut()) {
        old->engines[int32_t(channel)]->process(x, y, n);
        return;
    }
    CSigModDelay* delay = delays[int32_t(channel)];
    delay->awaitingFirstBlock = 0;
    delay->run(x ? x : zeros, y, n);
}

void CModBankedConvolver::process() {
    processBlock();
    if (TPathGate* gate = environment ? environment->pathGate : nullptr) {
        if (!gate->streaming) mapPlayingPages(); // outside the host's blocks only
        // An oversampling change asked for: prepare comes in every chunk until the impulse for its rate is
        // fetched, and the old path plays on meanwhile; once it is made or taken back, prepare asks again.
        switch (path.blockEnd(rateAsk(), gate->open)) {
        case TAheadNeed::fetch:
            paramsDirty = 1;
            gate->preparing = 1;
            break;
        case TAheadNeed::again:
            paramsDirty = 1;
            break;
        case TAheadNeed::none:
            break;
        }
    }
    const int32_t n = int32_t(blockLength);
    const int32_t links = outLinks.size();
    // A handover under way: the input fades from what played to the new side over its first samples, and what
    // played plays out beside the new side, fed silence after that.
    TImpulseBank* const playing = path.plays();
    const bool drains = path.handsOver();
    if (drains) ensureHandoverSpace(n);
    if (path.delaysPlayOut()) ensureZeros(n);
    mix.begin(path, n, handoverSpace);
    // The handover's first block: the new engines' long transforms go between the old engines' ones.
    if (playing && path.playsOut() && drains && path.fadeMade() == 0 && path.fadeSamples() > 0)
        TConvolutionEngine::staggerLongBlocks(playing->engines, path.playsOut()->engines);
    for (uint32_t k = 0; k < channelCount; ++k) {
        TChannelSource* source = k < (port0 ? port0->channelCount : 0) ? port0->channelInputs[k] : nullptr;
        double* x = source ? source->buffer : nullptr;
        if ((playing || drains || !delays.isEmpty()) && !x) {
            ensureZeros(n);
            x = zeros;
        }
        double* y = nullptr;
        if (!playing && delays.isEmpty() && x && !drains) {
            y = x; // no latency and no impulse: the input unchanged
            ++pooledBlockRefCount(y);
        } else {
            y = render(playing, k, mix.split(x), n);
        }
        if (path.playsOut() || path.delaysPlayOut()) mix.addPlayOut(*this, k, y);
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
    if (drains) {
        const uint32_t before = path.handoversEnded();
        path.samples(n);
        countEnded(before, path.handoversEnded());
    }
    for (CAudioPortLink* link : outLinks) link->blockLength = blockLength;
    releaseOutputBuffers();
}

} // namespace qel
