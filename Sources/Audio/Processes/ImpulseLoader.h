// Impulse loading for the banked convolver: reading a sound file into one convolution engine per
// channel, and the persistent loader thread that does it off the audio thread for user files.
//
// loadImpulseEngines: reads at most 15 s of an opened file (channel c, or channel 0 when the file has
// fewer), brings it to the graph's rate with the resampler library (transition band 5 %, 136.45 dB,
// linear phase, in pieces of 512 samples, then zeros until the new length is reached), measures the
// loudness gain of the set and loads the engines, making missing ones on the given pool. Anything the
// file cannot give (rate 0, not finite or above kMaxFileRate, no channels or frames, fewer frames than
// it declares, samples that are not finite, a resampler that cannot be built) is a load error.
//
// TImpulseBank: a set of engines with the status text of its load. A bank built by the loader thread
// lives on its own pool set (the audio thread's pool is never touched from another thread) and goes
// back to the loader to be freed; a bank built in the audio thread's prepare uses the process's pool
// and is freed there.
//
// CImpulseLoader: one loader thread for every convolver of the process, a framework object made at
// library load and deleted at unload (its thread is started off the audio thread, by the first
// convolver definition that loads, and stopped and joined at unload). A convolver talks to it through
// its own link (TImpulseLoaderLink), taken from the framework pool and handed over with one atomic
// push, so that making a convolver on the audio thread (a container or stack restructuring in
// prepare) neither starts a thread nor takes a lock. The link holds four single-word slots, each
// changed by one atomic exchange, and the loader is woken with a semaphore (sem_post does not block):
// the latest load request (an older one not yet taken is dropped), the latest status text (written
// into the status parameter on the loader thread: setText takes locks) and the result of the last
// load; banks to free and FFT objects to give back go on two process-wide lists.
//
// Lifetime: a convolver going away marks its link detached and lets go of it, without waiting for a
// load in flight; the loader drops what the link still holds (the request, the text, a finished
// bank) and lets go too; the last of the two frees it. The only exception is a
// status text being written at that very moment into the parameter the convolver names: the
// destructor lets that one write end, since the parameter may go right after the convolver.
//
// Threads: loadImpulseEngines runs where its pool is used (the audio thread in prepare for built-in
// impulses, the loader thread for user files). Of CImpulseLoader, start runs off the audio thread
// (definition loading); attach, detach, post*, takeResult, retire* on the audio thread (any thread in
// fact: they are lock-free); run and everything it calls on the loader thread; the object itself is
// made and deleted by the library's load and unload steps.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CThread.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace zef {
class CSigResampler16;
}

namespace qel {

class CAudioParam;
class CWaveFile;

// Status texts of the convolver.
constexpr char kStatusBypass[] = "Bypass";
constexpr char kStatusLoadError[] = "[B]Load error[/B]";

// Longest part of a file that is used, in seconds, and the highest file rate accepted.
constexpr double kMaxImpulseSeconds = 15.0;
constexpr double kMaxFileRate = 768000.0;

struct TImpulseBank;

// Storage a convolver keeps for its loads in prepare, so that loading again at the same rates allocates
// nothing and takes no blocking lock: the resampler (building one takes the resampler library's cache
// locks and heap memory), the resampled channels and the loudness measurement's work space. Sized ahead
// of the loads (array, gainScratch); a load that needs more grows it once. Used on one thread at a time.
struct TImpulseScratch {
    TImpulseScratch() = default;
    ~TImpulseScratch();
    TImpulseScratch(const TImpulseScratch&) = delete;
    TImpulseScratch& operator=(const TImpulseScratch&) = delete;

    // The resampler from `from` to `to` Hz (built when the rates differ from the kept one's), or null.
    zef::CSigResampler16* resamplerFor(double from, double to);
    // Array `index` with room for `n` doubles.
    double* array(int32_t index, int64_t n);
    double* gainScratch() { return array(0, kImpulseGainScratch); }

    zef::CSigResampler16* resampler = nullptr;
    double fromRate = 0.0;
    double toRate = 0.0;
    CArray<double*> arrays; // 0: the measurement's work space, 1 and up: resampled channels
    CArray<int64_t> capacities;
};

// Loads the impulse of `wave` for `channelCount` channels at rate fs into the bank's engines (sized to
// the channel count, missing engines made on `pool`), with the bank's status text and impulse length.
// With `scratch` the resampler, resampled channels and measurement work space come from it.
// Returns false on a load error, with the engines in an unspecified state (the caller destroys them).
bool loadImpulseEngines(CWaveFile& wave, double fs, int32_t channelCount, const TFFTObject* fft13,
                        CAudioBufferPool* pool, TImpulseBank& bank, TImpulseScratch* scratch = nullptr);

struct TImpulseBank : CPoolAllocated {
    ~TImpulseBank();
    void destroyEngines();

    CArray<TConvolutionEngine*> engines;
    CAudioBufferPoolSet* pools = nullptr; // own pools (loader-built), or null (the process's pool)
    CString status;
    int32_t length = 0;     // impulse samples at the graph's rate
    double gain = 1.0;      // loudness gain the engines apply
    uint32_t requestId = 0; // the load request it answers (0: built in prepare)
    TImpulseBank* next = nullptr;
};

struct TImpulseRequest : CPoolAllocated {
    uint32_t id = 0;
    CString path;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
};

// One convolver's slots on the loader. Made by attach; the convolver and the loader each hold a
// reference, and whichever lets go last frees it.
struct TImpulseLoaderLink : CPoolAllocated {
    std::atomic<int32_t> refs{2};
    std::atomic<TImpulseRequest*> request{nullptr};
    std::atomic<CString*> status{nullptr};
    std::atomic<TImpulseBank*> result{nullptr};
    std::atomic<bool> detached{false};
    std::atomic<bool> writing{false}; // the loader is writing the status parameter
    CAudioParam* statusParam = nullptr;
    TImpulseLoaderLink* next = nullptr; // the hand-over stack, then the loader's own list
};

constexpr char kImpulseLoaderThreadName[] = "impulse-loader";

class CImpulseLoader : public CThread {
public:
    CImpulseLoader();
    // Stops the thread and frees every link, bank and FFT object it still holds.
    ~CImpulseLoader() override;

    // The process's loader (null outside the library's load).
    static CImpulseLoader* shared();

    // Off the audio thread: starts the thread once; later calls do nothing. An error is logged, and
    // user files then fail to load (offline prepare does not wait for a thread that is not there).
    void start();

    // Audio side, lock-free. A link for a convolver whose status texts go to `statusParam` (may be
    // null); owned by the loader.
    TImpulseLoaderLink* attach(CAudioParam* statusParam);
    // The convolver is gone: the loader drops what the link holds and frees it.
    void detach(TImpulseLoaderLink* link);
    // The request and text are handed over (owned by the loader from here on).
    void postRequest(TImpulseLoaderLink* link, TImpulseRequest* request);
    void postStatus(TImpulseLoaderLink* link, CString* text);
    // The newest finished bank of the link, or null; the caller owns it.
    static TImpulseBank* takeResult(TImpulseLoaderLink* link) { return link->result.exchange(nullptr); }
    // Hands a loader-built bank back to be freed on the loader thread.
    void retire(TImpulseBank* bank);
    // Hands an FFT object back to be returned to the FFT pool (whose lock the audio thread avoids).
    void retireFFT(TFFTObject* fft);

    // Tests: holds the thread before it starts its next load until released; links not yet freed.
    void holdLoads(bool hold);
    int32_t linkCount() const { return links.load(); }

private:
    [[nodiscard]] CError* run() override;
    void wake() { sem_post(&semaphore); }
    TImpulseBank* load(const TImpulseRequest& request);
    void serve(TImpulseLoaderLink& link);
    static void drain(TImpulseLoaderLink& link);
    void release(TImpulseLoaderLink* link);
    void freeRetired();

    sem_t semaphore{};
    std::atomic<bool> held{false};
    std::atomic<int32_t> links{0};
    TFFTObject* fft = nullptr; // order 13, the loader thread's own
    std::atomic<TImpulseLoaderLink*> incoming{nullptr};
    TImpulseLoaderLink* served = nullptr; // loader thread only
    std::atomic<TImpulseBank*> retired{nullptr};
    std::atomic<TFFTObject*> retiredFFTs{nullptr};
    pthread_mutex_t startMutex = PTHREAD_MUTEX_INITIALIZER;
};

} // namespace qel
