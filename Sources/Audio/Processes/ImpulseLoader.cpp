#include "Audio/Processes/ImpulseLoader.h"

#include "Audio/CAudioParam.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CPool.h"
#include "Core/CStartup.h"
#include "Core/Numeric.h"
#include "Other/CWaveFile.h"
#include "resampler/SigResampler.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace qel {

namespace {

// Frames read per call, and the resampler's largest input piece.
constexpr int32_t kReadFrames = 4096;
constexpr int32_t kScratchDoubles = 1 << 18;
constexpr int32_t kResamplerPiece = 512;

// One pooled array per channel, given back on destruction.
struct TChannelArrays {
    explicit TChannelArrays(CAudioBufferPool* p) : pool(p) {}
    ~TChannelArrays() {
        for (double* d : data)
            if (d) releasePooledBlock(d);
    }
    double* add(int64_t n) {
        double* d = pool->acquire(int32_t(std::max<int64_t>(n, 1) * int64_t(sizeof(double))));
        data.add(d);
        return d;
    }
    CAudioBufferPool* pool;
    CArray<double*> data;
};

// Reads `frames` frames of the first `used` channels of the file (the others go to scratch).
bool readChannels(CWaveFile& wave, int64_t frames, int32_t used, TChannelArrays& out) {
    for (int32_t c = 0; c < used; ++c) out.add(frames);
    // Frames per read, fewer for files of many channels so that the scratch of the unused ones stays small.
    const int32_t chunk = std::max(1, std::min(kReadFrames, kScratchDoubles / wave.channelCount));
    TChannelArrays scratch(out.pool);
    CArray<double*> targets;
    for (int32_t c = 0; c < wave.channelCount; ++c) targets.add(c < used ? nullptr : scratch.add(chunk));
    for (int64_t done = 0; done < frames;) {
        const uint32_t n = uint32_t(std::min<int64_t>(chunk, frames - done));
        for (int32_t c = 0; c < used; ++c) targets[c] = out.data[c] + done;
        uint32_t read = 0;
        if (CError* error = wave.readSamples(targets.data, n, &read)) {
            delete error;
            return false;
        }
        if (read == CWaveFile::kEndOfData || read == 0) return false; // fewer frames than declared
        done += read;
    }
    for (int32_t c = 0; c < used; ++c)
        for (int64_t i = 0; i < frames; ++i)
            if (!std::isfinite(out.data[c][i])) return false;
    return true;
}

// Brings `frames` samples at `from` Hz to `length` samples at `to` Hz, one channel after another with one
// resampler, into outputs[c].
bool resampleChannels(TChannelArrays& channels, int64_t frames, int64_t length,
                      zef::CSigResampler16& resampler, double* const* outputs) {
    if (!resampler.isReady()) return false;
    double* zeros = channels.pool->acquire(kResamplerPiece * int32_t(sizeof(double)));
    std::memset(zeros, 0, kResamplerPiece * sizeof(double));
    // Zeros fed after the input before giving up: far more than any filter of the resampler holds.
    const int64_t zeroLimit = frames + (int64_t(1) << 20);
    bool ok = true;
    resampler.clear();
    for (int32_t c = 0; ok && c < channels.data.size(); ++c) {
        double* y = outputs[c];
        int64_t produced = 0, fed = 0, zerosFed = 0;
        while (produced < length) {
            double* piece = zeros;
            int32_t n = kResamplerPiece;
            if (fed < frames) {
                n = int32_t(std::min<int64_t>(kResamplerPiece, frames - fed));
                piece = channels.data[c] + fed;
                fed += n;
            } else if ((zerosFed += n) > zeroLimit) {
                ok = false;
                break;
            }
            double* op = nullptr;
            const int32_t m = resampler.process(piece, n, op);
            const int64_t take = std::min<int64_t>(m, length - produced);
            if (take > 0) std::memcpy(y + produced, op, size_t(take) * sizeof(double));
            produced += take;
        }
        resampler.clear();
    }
    releasePooledBlock(zeros);
    return ok;
}

} // namespace

bool loadImpulseEngines(CWaveFile& wave, double fs, int32_t channelCount, const TFFTObject* fft13,
                        CAudioBufferPool* pool, TImpulseBank& bank, TImpulseScratch* scratch) {
    CArray<TConvolutionEngine*>& engines = bank.engines;
    CString& status = bank.status;
    const double rate = wave.sampleRate;
    if (!(rate > 0.0 && rate <= kMaxFileRate) || !(fs > 0.0 && fs <= kMaxFileRate)) return false;
    if (wave.channelCount <= 0 || wave.frameCount <= 0 || channelCount <= 0 || !fft13) return false;

    const int64_t frames = std::min<int64_t>(wave.frameCount, roundToInt64(rate * kMaxImpulseSeconds));
    const int32_t used = std::min(wave.channelCount, channelCount);
    TChannelArrays samples(pool);
    if (!readChannels(wave, frames, used, samples)) return false;

    TChannelArrays resampled(pool);
    CArray<double*> impulse; // per used channel, at the graph's rate
    for (int32_t c = 0; c < used; ++c) impulse.add(samples.data[c]);
    int64_t length = frames;
    if (rate != fs) {
        length = roundToInt64(double(frames) * fs / rate);
        if (length <= 0 || length > int64_t(kMaxImpulseSeconds * kMaxFileRate) + 1) return false;
        for (int32_t c = 0; c < used; ++c)
            impulse[c] = scratch ? scratch->array(c + 1, length) : resampled.add(length);
        if (scratch) {
            zef::CSigResampler16* resampler = scratch->resamplerFor(rate, fs);
            if (!resampler || !resampleChannels(samples, frames, length, *resampler, impulse.data))
                return false;
        } else {
            zef::CSigResampler16 resampler(rate, fs, kResamplerPiece);
            if (!resampleChannels(samples, frames, length, resampler, impulse.data)) return false;
        }
    }

    CArray<TImpulseChannel> measured;
    for (int32_t c = 0; c < used; ++c) measured.add(TImpulseChannel{int32_t(length), impulse[c]});
    const double gain =
        estimateImpulseGain(fft13, measured.data, used, fs, scratch ? scratch->gainScratch() : nullptr);

    while (engines.size() > channelCount) {
        engines[engines.size() - 1]->destroy();
        engines.removeAt(engines.size() - 1);
    }
    while (engines.size() < channelCount) engines.add(nullptr);
    for (int32_t c = 0; c < channelCount; ++c) {
        if (!engines[c]) engines[c] = TConvolutionEngine::create(pool);
        engines[c]->load(impulse[c < used ? c : 0], int32_t(length), gain);
    }

    bank.length = int32_t(length);
    bank.gain = gain;
    const int64_t millis = roundToInt64(double(wave.frameCount) * 1000.0 / rate);
    status = "Loaded (";
    status += CString::fromInt64(roundToInt64(rate));
    status += ", ";
    status += CString::fromInt(wave.realBits > 0 ? wave.realBits : wave.physicalBits);
    status += "-bit, ";
    status += CString::fromFixed(millis, 3);
    status += " s)";
    return true;
}

// ---- scratch ----

TImpulseScratch::~TImpulseScratch() {
    delete resampler;
    for (double* a : arrays)
        if (a) poolFree(a);
}

zef::CSigResampler16* TImpulseScratch::resamplerFor(double from, double to) {
    if (!resampler || from != fromRate || to != toRate) {
        delete resampler;
        resampler = new zef::CSigResampler16(from, to, kResamplerPiece);
        fromRate = from;
        toRate = to;
    }
    return resampler->isReady() ? resampler : nullptr;
}

double* TImpulseScratch::array(int32_t index, int64_t n) {
    while (arrays.size() <= index) {
        arrays.add(nullptr);
        capacities.add(0);
    }
    if (capacities[index] < n) {
        if (arrays[index]) poolFree(arrays[index]);
        arrays[index] = static_cast<double*>(poolAlloc(uint64_t(n) * sizeof(double)));
        capacities[index] = n;
    }
    return arrays[index];
}

// ---- banks ----

void TImpulseBank::destroyEngines() {
    for (TConvolutionEngine* engine : engines)
        if (engine) engine->destroy();
    engines.clearCount();
}

TImpulseBank::~TImpulseBank() {
    destroyEngines();
    if (pools) {
        pools->release();
        delete pools;
    }
}

// ---- loader thread ----

namespace {

// Made at load without a thread; deleting it at unload stops the thread. The step follows the FFT
// objects' (the loader gives its FFT objects back before their pool goes) and precedes the
// application's (whose instances detach their convolvers first).
CImpulseLoader* gLoader = nullptr;

template <class T> void push(std::atomic<T*>& head, T* item) {
    item->next = head.load(std::memory_order_relaxed);
    while (
        !head.compare_exchange_weak(item->next, item, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

} // namespace

QEL_LOAD_OBJECT(impulseLoaderAction, kStepImpulseLoader, gLoader);

CImpulseLoader* CImpulseLoader::shared() {
    return gLoader;
}

CImpulseLoader::CImpulseLoader() : CThread(CString(kImpulseLoaderThreadName)) {
    sem_init(&semaphore, 0, 0);
}

CImpulseLoader::~CImpulseLoader() {
    if (isRunning()) {
        stop.store(true);
        held.store(false);
        wake();
        stopThread();
    }
    // Whatever the thread did not get to: links (detached or not, their convolvers are gone by now),
    // banks and FFT objects.
    for (TImpulseLoaderLink* list : {incoming.exchange(nullptr), served}) {
        while (TImpulseLoaderLink* link = list) {
            list = link->next;
            drain(*link);
            release(link);
        }
    }
    served = nullptr;
    freeRetired();
    if (fft) releaseFFTObject(fft);
    sem_destroy(&semaphore);
    pthread_mutex_destroy(&startMutex);
}

void CImpulseLoader::start() {
    pthread_mutex_lock(&startMutex);
    if (!isRunning()) {
        CError::printAndDelete(runThread(false)); // without the thread user files fail to load
    }
    pthread_mutex_unlock(&startMutex);
}

TImpulseLoaderLink* CImpulseLoader::attach(CAudioParam* param) {
    auto* link = new TImpulseLoaderLink();
    link->statusParam = param;
    links.fetch_add(1);
    push(incoming, link);
    return link;
}

void CImpulseLoader::detach(TImpulseLoaderLink* link) {
    if (!link) return;
    link->detached.store(true);
    // A status write under way ends before the parameter may go (a write that has not begun sees
    // the mark and skips the parameter).
    while (link->writing.load()) sched_yield();
    release(link);
    wake();
}

void CImpulseLoader::release(TImpulseLoaderLink* link) {
    if (link->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete link;
    links.fetch_sub(1);
}

void CImpulseLoader::postRequest(TImpulseLoaderLink* link, TImpulseRequest* r) {
    delete link->request.exchange(r);
    wake();
}

void CImpulseLoader::postStatus(TImpulseLoaderLink* link, CString* text) {
    delete link->status.exchange(text);
    wake();
}

void CImpulseLoader::retire(TImpulseBank* bank) {
    push(retired, bank);
    wake();
}

void CImpulseLoader::retireFFT(TFFTObject* object) {
    push(retiredFFTs, object);
    wake();
}

void CImpulseLoader::holdLoads(bool hold) {
    held.store(hold);
    if (!hold) wake();
}

void CImpulseLoader::freeRetired() {
    TImpulseBank* bank = retired.exchange(nullptr, std::memory_order_acquire);
    while (bank) {
        TImpulseBank* next = bank->next;
        delete bank;
        bank = next;
    }
    TFFTObject* object = retiredFFTs.exchange(nullptr, std::memory_order_acquire);
    while (object) {
        TFFTObject* next = object->next;
        releaseFFTObject(object);
        object = next;
    }
}

void CImpulseLoader::drain(TImpulseLoaderLink& link) {
    delete link.request.exchange(nullptr);
    delete link.status.exchange(nullptr);
    delete link.result.exchange(nullptr);
}

TImpulseBank* CImpulseLoader::load(const TImpulseRequest& r) {
    auto* bank = new TImpulseBank();
    bank->requestId = r.id;
    bank->pools = new CAudioBufferPoolSet();
    bank->pools->init();
    if (!fft) fft = acquireFFTObject(13);
    CWaveFile wave;
    bool ok = false;
    if (!r.path.isEmpty()) {
        if (CError* error = wave.open(r.path))
            delete error;
        else
            ok = loadImpulseEngines(wave, r.sampleRate, r.channelCount, fft, bank->pools->getPool(0), *bank);
    }
    if (!ok) {
        bank->destroyEngines();
        bank->status = kStatusLoadError;
    }
    return bank;
}

void CImpulseLoader::serve(TImpulseLoaderLink& link) {
    if (CString* text = link.status.exchange(nullptr)) {
        link.writing.store(true);
        if (link.statusParam && !link.detached.load())
            link.statusParam->setText(0, 0, *text, nullptr, nullptr, TValueCapture{});
        link.writing.store(false);
        delete text;
    }
    while (held.load() && !isStopping() && !link.detached.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (link.detached.load()) return;
    if (TImpulseRequest* r = link.request.exchange(nullptr)) {
        // A convolver that goes meanwhile only marks the link: the bank is dropped with it.
        TImpulseBank* bank = load(*r);
        delete r;
        delete link.result.exchange(bank); // a result nobody took is stale
    }
}

CError* CImpulseLoader::run() {
    while (!isStopping()) {
        sem_wait(&semaphore);
        if (isStopping()) break;
        freeRetired();
        // New links join the served list (newest first, which does not matter: every link is served
        // on each wake-up).
        for (TImpulseLoaderLink* link = incoming.exchange(nullptr, std::memory_order_acquire); link;) {
            TImpulseLoaderLink* next = link->next;
            link->next = served;
            served = link;
            link = next;
        }
        for (TImpulseLoaderLink** at = &served; *at;) {
            TImpulseLoaderLink* link = *at;
            if (!link->detached.load()) serve(*link);
            if (link->detached.load()) {
                *at = link->next;
                drain(*link);
                release(link);
                continue;
            }
            at = &link->next;
        }
    }
    return nullptr;
}

} // namespace qel
