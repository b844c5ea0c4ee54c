// Impulse loading for the banked convolver: reading a sound file into one convolution engine per
// channel, and the persistent loader thread that gets impulses loaded off the audio thread (user files,
// and the shipped impulses while the host's blocks run).
//
// loadImpulseEngines: reads at most 15 s of an opened file (channel c, or channel 0 when the file has
// fewer), brings it to the graph's rate with the resampler library (transition band 5 %, 136.45 dB,
// linear phase, in pieces of 512 samples, then zeros until the new length is reached), measures the
// loudness gain of the set and loads the engines, making missing ones on the given pool. Anything the
// file cannot give (rate 0, not finite or above kMaxFileRate, no channels or frames, fewer frames than
// it declares, samples that are not finite, a resampler that cannot be built) is a load error, and so is
// a graph rate outside [kMinGraphRate, kMaxFileRate].
//
// User files: a user names any path, so it is opened without blocking (O_NONBLOCK, which a FIFO or a
// device would otherwise block on), must be a regular file, and is read whole into memory only up to
// kMaxImpulseFileBytes (a larger file is refused with its own message); the sound file is then decoded
// from memory. readImpulseFile does the system calls on the system heap and nothing of the framework,
// so that a read stuck in the kernel (a stalled network mount) holds nothing the framework frees.
//
// TImpulseBank: a set of engines with the status text of its load. A bank built on a load thread (a
// user file, or a shipped impulse while the host's blocks run) lives on its own pool set (the audio
// thread's pool is never touched from another thread) and goes back to the loader to be freed; a bank
// built in the audio thread's prepare uses the process's pool and is freed there.
//
// CImpulseLoader: one service thread for every convolver of the process, a framework object made at
// library load and deleted at unload (its thread is started off the audio thread, by the first
// convolver definition that loads, and stopped and joined at unload). A convolver talks to it through
// its own link (TImpulseLoaderLink), taken from the framework pool and handed over with one atomic
// push, so that making a convolver on the audio thread (a container or stack restructuring in
// prepare) neither starts a thread nor takes a lock. The link holds four single-word slots, each
// changed by one atomic exchange, and the loader is woken with a semaphore (sem_post does not block):
// the latest load request (an older one not yet taken is dropped), the latest status text (written
// into the status parameter on the service thread: setText takes locks) and the result of the last
// load; banks to free and FFT objects to give back go on two process-wide lists.
//
// Each load request runs on a thread of its own ("impulse-read", detached, at most
// kMaxImpulseLoadThreads at a time; further requests wait on their links), so a read that hangs holds
// up neither the other convolvers' loads nor the service thread's status texts and frees. The job of
// such a thread (TImpulseLoadJob) lives on the system heap and holds a reference to its link; it
// reads the file first (the only step that may block) and only then enters the framework to decode,
// resample and build the engines (bounded work on memory) and to hand the bank to the link.
//
// Memory while the host's blocks run: giving memory back to the system (munmap, madvise) makes the kernel
// flush the translations of every thread of the process, the audio threads included, whose next accesses
// then pay for them again (on virtual machines a block can take several times its budget), and a load on
// fresh pages takes several times as long as one on pages kept. So while any instance is active
// (instanceActive) nothing of a load or of a bank freed on the loader's side goes back to the system: the
// load threads run on stacks of the loader's own, kept and reused (a thread's own stack is given back by the
// C library when the thread ends), the pool set of a freed bank is kept with its buffers for the next load
// (at most two per attached convolver: those beyond, and those of convolvers gone, go back to the system),
// the shared impulses keep their blocks for the next ones (CSharedArrayCache), and the transforms stay in the
// FFT pool. That is what a live instance keeps for its next change: bounded by the convolvers attached, the
// load threads and the impulses shared, not by time. What is kept goes back (giveBack) once the loader has
// been quiet for a while (no load running, and nothing asked, handed over, freed, attached or detached for
// the time a change's window lasts at most: the quiet margin plus the longest impulse handed over, which the
// old engines play out after a change), and only where no block pays for it: when no instance is active any
// more (all removed, or the host switched their processing off), the service thread frees the kept pool sets
// and the shared impulses' kept blocks, unmaps the kept stacks and has the C library return the free pages of
// its heap (malloc_trim); when a convolver went while others still run (an instance removed), it only returns
// the free pages of the heap, which hold what the removed instance freed. The transforms are never freed
// while the library is loaded. Anything that comes meanwhile stops the give-back between its steps.
//
// Lifetime: a convolver going away marks its link detached and lets go of it, without waiting for a
// load in flight; the service thread and a load's job let go too, and the last holder drains what the
// link still holds (the request, the text, a finished bank) and frees it. The only exception is a
// status text being written at that very moment into the parameter the convolver names: the
// destructor lets that one write end, since the parameter may go right after the convolver. At
// unload the loader waits for jobs that are past their read (they end soon) and gives up jobs still
// reading: such a job frees its own file bytes when its read returns and touches nothing else. A read
// that has hung for a second keeps the library's code mapped (RTLD_NODELETE), so that a job given up at
// unload returns into code that is still there.
//
// Threads: loadImpulseEngines runs where its pool is used (the audio thread in a prepare outside the
// host's blocks for built-in impulses, a load thread for user files and for built-in impulses while the
// blocks run). Of CImpulseLoader, start runs off the audio thread
// (definition loading); attach, detach, post*, takeResult, retire* on the audio thread (any thread in
// fact: they are lock-free); run and everything it calls on the service thread, jobs on their own
// threads; the object itself is made and deleted by the library's load and unload steps.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/CSharedArrayCache.h"
#include "Audio/Processes/ConvolutionEngine.h"
#include "Audio/Processes/FFTOperations.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CArray.h"
#include "Core/CStock.h"
#include "Core/CString.h"
#include "Core/CThread.h"
#include "Platform/Atomics.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zef {
class CSigResampler16;
}

namespace qel {

class CAudioParam;
class CWaveFile;

// Status texts of the convolver. A user file that cannot be used gives the load error followed by ": "
// and what is wrong with the file, in words for the user (impulseFileFailure).
constexpr char kStatusBypass[] = "Bypass";
constexpr char kStatusLoadError[] = "[B]Load error[/B]";
constexpr char kStatusReasonSeparator[] = ": ";
constexpr char kFailureNotUsable[] = "it is damaged, cut short or not a sound file that can be used";

// Longest part of a file that is used, in seconds, and the highest file rate accepted.
constexpr double kMaxImpulseSeconds = 15.0;
constexpr double kMaxFileRate = 768000.0;
// Lowest graph rate an impulse is brought to: the resampler's filter grows with the ratio of the
// rates (its transition band is 5 % of the lower one), so that a few hertz would mean a filter of
// millions of taps built on the audio thread; nothing worth convolving is left below 1 kHz.
constexpr double kMinGraphRate = 1000.0;
// Largest user file read, in bytes: 15 s of 8 channels of 32-bit samples at 192 kHz is 92 MB.
constexpr int64_t kMaxImpulseFileBytes = int64_t(128) << 20;
// Loads run at the same time, one thread each.
constexpr int32_t kMaxImpulseLoadThreads = 8;
// How long an offline prepare waits for a load before it goes on without (the load then lands
// at a later block, as it does in real time).
constexpr int32_t kOfflineLoadWaitMs = 10000;
// How long the loader is quiet before it gives the memory it keeps back, beyond the longest impulse it
// handed over: longer than the gaps between a change's steps (a request, its load, the handover, the old
// engines' end).
constexpr int32_t kGiveBackQuietMs = 1000;

// Messages of user-file loads (logged by the load; the status parameter says "[B]Load error[/B]").
constexpr char kErrImpulseFileOpen[] =
    "@qelstr_CImpulseLoader_readFile_OpenError Unable to open impulse file '%1' (%2).";
constexpr char kErrImpulseFileType[] =
    "@qelstr_CImpulseLoader_readFile_NotRegular Impulse file '%1' is not a regular file.";
constexpr char kErrImpulseFileTooLarge[] =
    "@qelstr_CImpulseLoader_readFile_TooLarge Impulse file '%1' is too large (more than %2 bytes).";
constexpr char kErrImpulseFileRead[] =
    "@qelstr_CImpulseLoader_readFile_ReadError Error reading impulse file '%1' (%2).";
constexpr char kErrImpulseFileUnusable[] =
    "@qelstr_CImpulseLoader_loadFile_Unusable Impulse file '%1' holds no usable impulse.";
constexpr char kErrImpulseLoadThread[] =
    "@qelstr_CImpulseLoader_startJob_ThreadError Unable to start a thread to load '%1' (%2).";

struct TImpulseBank;

// What an impulse's file is, for the process-wide cache of shared arrays: a shipped impulse by the address
// and size of its bytes (which stay unchanged while the library is loaded), a user file by the SHA-256
// digest of its content and its size. The impulse brought to a graph's rate is then found under this
// identity with the file's rate, the graph's rate, the frames used and the channels used, so that every
// convolver of the process loading the same impulse at the same rate shares one resampled copy and its
// loudness gain. `mayAllocate` off (a load on the audio thread, which must not allocate): an impulse the
// cache holds is taken, one it does not is computed as before and not put there, and an array let go
// there is freed later, off the audio thread.
struct TImpulseIdentity {
    static TImpulseIdentity ofBuiltIn(const uint8_t* bytes, uint32_t size);
    static TImpulseIdentity ofContent(const uint8_t* bytes, size_t size);

    TSharedArrayKind kind = TSharedArrayKind::impulseFile;
    double words[5] = {}; // bit patterns, compared bit for bit
    int32_t count = 0;
    bool mayAllocate = true;
};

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
// `leadSamples` zeros go before the impulse (a user file, whose direct sound is at its first sample,
// then plays at the latency the convolver reports, as the built-in impulses carry that onset themselves);
// the bank's length includes them. With `identity` the impulse at the graph's rate and its gain come from
// the process-wide cache when it holds them (nothing is read, resampled or measured then), and a computed
// one is put there when the identity allows it; the bank then holds the shared array while it keeps the
// engines (see TImpulseIdentity).
// Returns false on a load error, with the engines in an unspecified state (the caller destroys them).
bool loadImpulseEngines(CWaveFile& wave, double fs, int32_t channelCount, const TFFTObject* fft13,
                        CAudioBufferPool* pool, TImpulseBank& bank, TImpulseScratch* scratch = nullptr,
                        int32_t leadSamples = 0, const TImpulseIdentity* identity = nullptr);

// Outcome of readImpulseFile.
enum class TImpulseFileRead : int32_t { ok, openFailed, notRegular, tooLarge, readFailed };

// Reads the file at `path` whole into `bytes`: opened without blocking, only a regular file, at most
// `maxBytes` bytes. On failure `errorNumber` holds the system's error number where one applies. Uses
// system calls and the system heap only (no framework state), on any thread.
TImpulseFileRead readImpulseFile(const std::string& path, int64_t maxBytes, std::vector<uint8_t>& bytes,
                                 int& errorNumber);
// What is wrong with a user file, for the status: the system's words for a failed open or read, the kind of
// what is there instead of a file (a folder, a FIFO, ...), its size over the cap, or kFailureNotUsable
// when it was read but cannot be decoded into an impulse. Looks at the path (lstat): a load thread only.
CString impulseFileFailure(TImpulseFileRead result, const std::string& path, int64_t maxBytes,
                           int errorNumber);
// The message of a failed read (null for ok).
[[nodiscard]] CError* impulseFileReadError(TImpulseFileRead result, const CString& path, int64_t maxBytes,
                                           int errorNumber);
// Reads the user file at `path` and loads it as loadImpulseEngines does, the file identified by its content.
[[nodiscard]] CError* loadImpulseFile(const CString& path, double fs, int32_t channelCount,
                                      const TFFTObject* fft13, CAudioBufferPool* pool, TImpulseBank& bank,
                                      int64_t maxBytes = kMaxImpulseFileBytes, int32_t leadSamples = 0);

struct TImpulseBank : CPoolAllocated {
    ~TImpulseBank();
    void destroyEngines();

    CArray<TConvolutionEngine*> engines;
    CAudioBufferPoolSet* pools = nullptr; // own pools (loader-built), or null (the process's pool)
    CString status;
    // The graph's rate the engines were loaded for (0: no engines loaded).
    double sampleRate = 0.0;
    int32_t length = 0; // impulse samples at the graph's rate
    double gain = 1.0;  // loudness gain the engines apply
    // The shared impulse the engines were loaded from (one reference, let go with the bank), or null.
    const TSharedArray* shared = nullptr;
    uint32_t requestId = 0; // the load request it answers (0: built in prepare)
    // The engines' pages are mapped (TConvolutionEngine::mapPages) since their last load.
    bool pagesMapped = false;
    TImpulseBank* next = nullptr;
};

struct TImpulseRequest : CPoolAllocated {
    uint32_t id = 0;
    CString path;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
    int32_t leadSamples = 0; // zeros before the impulse (the convolver's latency)
    // A built-in impulse: the bytes of its file-set entry (kept while the library is loaded), read
    // instead of the file at `path`, which then only names it.
    const uint8_t* memory = nullptr;
    uint32_t memorySize = 0;
};

// One convolver's slots on the loader. Made by attach; the convolver and the loader each hold a
// reference, and whichever lets go last frees it.
struct TImpulseLoaderLink : CPoolAllocated {
    std::atomic<int32_t> refs{2};
    std::atomic<TImpulseRequest*> request{nullptr};
    std::atomic<CString*> status{nullptr};
    // A status text block to write the next status into: the loader gives each written text back
    // here, so posting a status on the audio thread reuses its memory instead of allocating.
    std::atomic<CString*> statusSpare{nullptr};
    // Request blocks to fill: the loader gives each request it served back here, so asking for a load
    // on the audio thread reuses one instead of allocating (kRequestBlocks made with the link: one may be
    // in the loader's hands while the other waits in `request`, which a newer request takes over).
    static constexpr int32_t kRequestBlocks = 2;
    CStock<TImpulseRequest> requestSpares;
    std::atomic<TImpulseBank*> result{nullptr};
    std::atomic<uint32_t> latestRequest{0}; // the request of the newest load job
    std::atomic<bool> detached{false};
    std::atomic<bool> writing{false}; // the loader is writing the status parameter
    CAudioParam* statusParam = nullptr;
    TImpulseLoaderLink* next = nullptr; // the hand-over stack, then the loader's own list

    TImpulseLoaderLink();
    ~TImpulseLoaderLink();
};

constexpr char kImpulseLoaderThreadName[] = "impulse-loader";
constexpr char kImpulseReadThreadName[] = "impulse-read";

class CImpulseLoader;

// One load on its own thread. On the system heap: a job given up at unload outlives the
// framework until its read returns.
struct TImpulseLoadJob {
    std::mutex mutex;         // guards the two flags
    bool abandoned = false;   // given up at unload: the job frees itself and touches nothing else
    bool inFramework = false; // past the read: unload waits for it
    CImpulseLoader* loader = nullptr;
    TImpulseLoaderLink* link = nullptr; // one reference held by the job
    uint32_t requestId = 0;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
    int32_t leadSamples = 0;
    int64_t maxBytes = kMaxImpulseFileBytes;
    std::string path;
    const uint8_t* memory = nullptr; // a built-in impulse's bytes, read instead of the file
    uint32_t memorySize = 0;
    int64_t startMs = 0;   // when the job started, on the monotonic clock
    void* stack = nullptr; // the thread's stack (the loader's, reused once the thread is joined)
};

// Frees a kept pool set: its buffers go back to the system.
struct TPoolSetFree {
    void operator()(CAudioBufferPoolSet* set) const {
        set->release();
        delete set;
    }
};

// Unmaps a kept load-thread stack with its guard.
struct TStackUnmap {
    void operator()(void* stack) const;
};

class CImpulseLoader : public CThread {
public:
    CImpulseLoader();
    // Stops the thread and frees every link, bank and FFT object it still holds.
    ~CImpulseLoader() override;

    // The process's loader (null outside the library's load).
    static CImpulseLoader* shared();

    // Off the audio thread: starts the thread once; later calls do nothing. An error is logged, and
    // loads asked of the loader then fail (offline prepare does not wait for a thread that is not there).
    void start();

    // Audio side, lock-free. A link for a convolver whose status texts go to `statusParam` (may be
    // null); owned by the loader.
    TImpulseLoaderLink* attach(CAudioParam* statusParam);
    // The convolver is gone: the loader drops what the link holds and frees it.
    void detach(TImpulseLoaderLink* link);
    // A request block to fill and post, with every field at its default: one the loader gave back,
    // else the link's request not served yet (the one about to be posted replaces it). Allocates only
    // when neither is there, which the link's two blocks rule out while one thread asks.
    static TImpulseRequest* requestBlock(TImpulseLoaderLink* link);
    // The request is handed over (owned by the loader from here on); one it replaces goes back to
    // the link's spare blocks.
    void postRequest(TImpulseLoaderLink* link, TImpulseRequest* request);
    // The text is copied into the link's unread or spare text block (no allocation while the loader
    // is not writing both at that moment); an unread older text is overwritten.
    void postStatus(TImpulseLoaderLink* link, const CString& text);
    // The newest finished bank of the link, or null; the caller owns it.
    static TImpulseBank* takeResult(TImpulseLoaderLink* link) { return link->result.exchange(nullptr); }
    // Hands a loader-built bank back to be freed on the loader thread.
    void retire(TImpulseBank* bank);
    // Hands an FFT object back to be returned to the FFT pool (whose lock the audio thread avoids).
    void retireFFT(TFFTObject* fft);

    // How long an offline prepare waits for a load, in milliseconds.
    int32_t offlineWaitMs() const { return offlineWait.load(); }

    // An instance of the plug-in is activated (true) or deactivated (false), on the host's thread: while
    // any is active, what the loader keeps for the next loads stays (see above).
    void instanceActive(bool active) {
        activeInstances.fetch_add(active ? 1 : -1);
        wake();
    }

    // Tests: holds new loads back until released; links not yet freed; load jobs running; the wait of
    // offline prepares; a function every load thread calls with its path before it reads (null: none).
    void holdLoads(bool hold);
    // Tests: holds the freeing of retired banks back until released; banks retired and not freed yet.
    void holdFrees(bool hold);
    int32_t retiredCount() const { return retiredLeft.load(); }
    // Tests: the pool sets of freed banks kept for the next loads; the stacks kept for load threads.
    int32_t spareSetCount();
    int32_t stackCount();
    int32_t linkCount() const { return links.load(); }
    int32_t jobCount();
    void setOfflineWaitMs(int32_t ms) { offlineWait.store(ms); }
    // Tests: the quiet time before the give-back, beside the longest impulse handed over (a large value
    // keeps everything); give-backs made.
    void setGiveBackQuietMs(int32_t ms) {
        giveBackQuiet.store(ms);
        wake();
    }
    int32_t giveBackCount() const { return giveBacks.load(); }
    // Tests: the longest impulse handed over so far is forgotten, so that a test's quiet time does not
    // include what earlier tests of the process played.
    void forgetLongestImpulse() {
        longestImpulseMs.store(0);
        wake();
    }
    using TReadHook = void (*)(const char* path);
    static void setReadHook(TReadHook hook);

    // The load thread's body (a job of startJob).
    static void* work(void* job);

private:
    [[nodiscard]] CError* run() override;
    void wake() {
        activity.fetch_add(1, std::memory_order_relaxed);
        sem_post(&semaphore);
    }
    void serve(TImpulseLoaderLink& link);
    void startJob(TImpulseLoaderLink& link, const TImpulseRequest& request);
    // The framework part of a job, after its read.
    void finishJob(TImpulseLoadJob& job, TImpulseFileRead read, std::vector<uint8_t>& bytes, int errorNumber);
    void deliver(TImpulseLoaderLink& link, TImpulseBank* bank);
    // Frees a bank built by a load, keeping its pool set (with the buffers its engines held) for the next
    // load while fewer than kSpareSetsPerLink per attached convolver are kept.
    void recycle(TImpulseBank* bank);
    // A pool set for a load: a kept one, else a new one.
    CAudioBufferPoolSet* takePoolSet();
    // Frees the kept pool sets beyond kSpareSetsPerLink per attached convolver (service thread).
    void trimSpareSets();
    // A stack for a load thread: a kept one, else a new mapping (null when none can be had).
    void* takeStack();
    // The service thread's wait for its next turn: until woken, or for its next look at running reads or
    // at a give-back that falls due.
    void waitForTurn();
    // When the loader will have been quiet long enough for a give-back: the quiet margin plus the longest
    // impulse handed over after its last activity (monotonic milliseconds; service thread).
    int64_t quietUntilMs() const;
    // Whether a give-back is due (service thread): a convolver went, or something was kept and no
    // instance is active.
    bool giveBackDue() const { return goneSince || (keptSince && activeInstances.load() == 0); }
    // Whether the loader has been quiet long enough for a give-back that is due.
    bool quietForGiveBack(int64_t now);
    // Gives the kept memory back to the system (see above); stops when anything comes meanwhile.
    void giveBack();
    // Keeps the library mapped once a read has hung (checked by the service thread).
    void pinWhenAReadHangs();
    // Whether a load job has been reading for less than ms.
    bool aReadIsYoungerThan(int64_t ms);
    void joinEndedThreads();
    static void drain(TImpulseLoaderLink& link);
    void release(TImpulseLoaderLink* link);
    void freeRetired();
    // Makes links ahead until kSpareLinks wait (start and the service thread: never the audio thread).
    void topUpSpareLinks();

    // Pool sets of freed banks kept per attached convolver: as many as a handover holds (the new bank and
    // the one playing out), so that switching the impulse off after a change frees nothing either.
    static constexpr int32_t kSpareSetsPerLink = 2;
    // Links made ahead, so that attach on an audio thread takes one without making the pool refill a
    // size class from the system heap (links are freed on whichever thread lets go of them last).
    static constexpr int32_t kSpareLinks = 4;
    plat::SpinLock spareLock;
    TImpulseLoaderLink* spareLinks[kSpareLinks] = {};
    int32_t spareCount = 0; // under spareLock

    sem_t semaphore{};
    std::atomic<bool> held{false};
    std::atomic<bool> freesHeld{false};
    std::atomic<int32_t> retiredLeft{0};
    std::atomic<int32_t> links{0};
    std::atomic<int32_t> offlineWait{kOfflineLoadWaitMs};
    // Every wake-up counts (requests, texts, banks and FFT objects handed back, links, jobs ended).
    std::atomic<uint32_t> activity{0};
    std::atomic<int32_t> giveBackQuiet{kGiveBackQuietMs};
    std::atomic<int32_t> longestImpulseMs{0}; // the longest impulse handed over (a load thread's max)
    std::atomic<int32_t> giveBacks{0};
    uint32_t activitySeen = 0;  // service thread only
    int64_t lastActivityMs = 0; // service thread only
    // Something was kept since the last give-back (a bank's pool set, a stack): a give-back is due after the
    // next quiet time once no instance is active. A convolver gone: one is due after the next quiet time (the
    // heap alone while instances are active). Loads asked for and texts alone make none due.
    std::atomic<bool> kept{false};
    std::atomic<bool> gone{false};
    std::atomic<int32_t> activeInstances{0};
    bool keptSince = false; // service thread only
    bool goneSince = false; // service thread only
    std::mutex jobsMutex;   // guards jobs (service thread, load threads, unload)
    std::vector<TImpulseLoadJob*> jobs;
    std::atomic<int32_t> jobsInFramework{0};
    // Load threads past their last touch of the loader, still running this library's code on their way
    // out, with their stacks: joined by the service thread or at unload, so that unload never unmaps code a
    // thread is in; the stack is then free for the next thread.
    std::vector<std::pair<pthread_t, void*>> endedThreads; // under jobsMutex
    int32_t stacksMade = 0;                                // under jobsMutex
    CStock<void, TStackUnmap> freeStacks;                  // room for every stack made
    // Room for kSpareSetsPerLink per attached convolver, set by the service thread.
    CStock<CAudioBufferPoolSet, TPoolSetFree> spareSets;
    bool pinned = false; // service thread only
    std::atomic<TImpulseLoaderLink*> incoming{nullptr};
    TImpulseLoaderLink* served = nullptr; // loader thread only
    std::atomic<TImpulseBank*> retired{nullptr};
    std::atomic<TFFTObject*> retiredFFTs{nullptr};
    pthread_mutex_t startMutex = PTHREAD_MUTEX_INITIALIZER;
};

} // namespace qel
