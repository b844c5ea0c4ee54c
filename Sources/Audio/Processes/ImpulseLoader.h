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
// CImpulseLoader: one thread per convolver, living as long as it. The audio side talks to it through
// four single-word slots, each changed by one atomic exchange, and wakes it with a semaphore (no lock
// on the audio side): the latest load request (an older one not yet taken is dropped), the latest
// status text (written into the status parameter on the loader thread: setText takes locks), the
// result of the last load, and a list of banks to free.
//
// Threads: loadImpulseEngines runs where its pool is used (the audio thread in prepare for built-in
// impulses, the loader thread for user files). Of CImpulseLoader, start and the destructor run where
// the process is made and destroyed; post*, takeResult and retire on the audio thread; the rest on
// the loader thread.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CArray.h"
#include "Core/CString.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <thread>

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
// locks and heap memory), the resampled channels and the loudness measurement's work space. `reserve`
// makes it ready ahead of the loads; a load that needs more grows it once. Used on one thread at a time.
struct TImpulseScratch {
    TImpulseScratch() = default;
    ~TImpulseScratch();
    TImpulseScratch(const TImpulseScratch&) = delete;
    TImpulseScratch& operator=(const TImpulseScratch&) = delete;

    // Ready for impulses of up to `frames` frames and `channels` channels at `from` Hz brought to `to` Hz.
    void reserve(double from, double to, int64_t frames, int32_t channels);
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

class CImpulseLoader {
public:
    CImpulseLoader() = default;
    // Stops the thread and frees whatever the slots still hold.
    ~CImpulseLoader();
    CImpulseLoader(const CImpulseLoader&) = delete;
    CImpulseLoader& operator=(const CImpulseLoader&) = delete;

    // Starts the thread (once); status texts go to `statusParam` (may be null).
    void start(CAudioParam* statusParam);

    // Audio side. The request and text are handed over (owned by the loader from here on).
    void postRequest(TImpulseRequest* request);
    void postStatus(CString* text);
    // The newest finished bank, or null; the caller owns it.
    TImpulseBank* takeResult() { return result.exchange(nullptr); }
    // Hands a loader-built bank back to be freed on the loader thread.
    void retire(TImpulseBank* bank);

    // Tests: holds the thread before it starts its next load until released.
    void holdLoads(bool hold);

private:
    void run();
    void wake() { sem_post(&semaphore); }
    TImpulseBank* load(const TImpulseRequest& request);
    void freeRetired();

    std::thread thread;
    sem_t semaphore{};
    bool started = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> held{false};
    CAudioParam* statusParam = nullptr;
    TFFTObject* fft = nullptr; // order 13, the loader thread's own
    std::atomic<TImpulseRequest*> request{nullptr};
    std::atomic<CString*> status{nullptr};
    std::atomic<TImpulseBank*> result{nullptr};
    std::atomic<TImpulseBank*> retired{nullptr};
};

} // namespace qel
