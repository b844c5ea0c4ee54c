// qel::CModBankedConvolver ("audio:modBankedConvolver"): convolves every channel with a tape impulse,
// taken from the shipped bank (a file set, "index" 1 and up) or from a sound file the user names
// ("index" 0 with "filename"). One zero-latency convolution engine per channel; the impulses carry
// their own onset, and the process reports the definition's "latency" (seconds, rounded to samples)
// in every state: while no impulse is active (bypassed with "enable" off, failed load, nothing loaded
// yet) each channel runs through a delay line of that many samples instead, so the timing never moves.
// With a latency of 0 and no impulse the input is handed on unchanged.
//
// Loading: outside the host's blocks (the plug-in core's activation and silent passes) built-in impulses are
// short and in memory; they are read, resampled to the graph's rate, measured and loaded in prepare, with a
// reader, resampler and work space the definition keeps (made ready in its init, so that switching impulses
// allocates nothing and takes no blocking lock). While the host's blocks run, nothing is loaded on the audio
// thread: every impulse (a new tape, the impulse switched on again, a user file, a new rate) is made by the
// library's loader (CImpulseLoader, shared by every convolver, one thread per pending load) onto engines of
// its own pools, and what plays goes on meanwhile; a timer of the block driver keeps prepare coming each
// block until the result is taken with one atomic exchange, and the replaced engines go back to the loader
// to be freed. Offline ("host-offline" on) prepare waits for the load, at most kOfflineLoadWaitMs, once per
// load and once per host block (a block that asks for a load at each of its parameter points, in each channel
// group's convolver, shares one such wait between them): a read that hangs (a stalled network mount) costs
// the render one wait; its blocks then go on with what played (or the impulse off) without waiting for it
// again, the status says so once (kStatusNotReadInTime), and the impulse is taken at the first block after it
// is there.
//
// What plays, what plays out and what is loaded when is decided by the impulse path (CImpulsePath,
// ImpulsePath.h: its states and the events that move them, in one table); this class turns the values into
// what they ask for, carries the path's requests to the loader and runs what the path says plays.
//
// A change while the blocks run (new engines, or the alignment delays when the impulse goes off) is handed
// over on the input: over kHandoverSeconds the input fades (raised cosine) from the old engines to the new
// ones, and the old ones, fed silence from then on, play out what they hold (their impulse's length; the
// delays, their delay). The output is the input through a weighted sum of the two impulses that moves
// smoothly from the old to the new: the new impulse is heard at once, with no gap and no step beyond the
// fade's own slope, and nothing is transformed on the audio thread for it; the old engines cost little once
// silent, and their long blocks keep the spectra of their last input blocks from the handover's start on
// (TConvolutionEngine::fadeOut), so that the fade does not run two engines' long products side by side. A
// change that comes while one plays out follows it, and a value that leaves the on/off state and the tape as
// they are (an automation ramp sends one a block) changes nothing. An impulse for a new
// rate (a change of the oversampling) is asked for as soon as the change is, for the index and the on/off
// state the change will have (from the oversampling and the core's mode, bound by name), and the old path
// plays on until it is there; with the impulse off after the change there is nothing to wait for. A failure
// writes the status "[B]Load error[/B]". A user file that fails (missing, unreadable, too large, not sound)
// while engines loaded for the current rate and channel count play leaves them playing, so a bad pick does
// not drop the sound's colour; any other failure leaves no engines, whatever played before: a user
// file with nothing of the kind to keep (first load, new rate or channel count), no file name, an
// "index" beyond the entries of the set (the shipped set has eight), and a graph rate outside what an
// impulse can be brought to (8X oversampling at 176.4 or 192 kHz lies above 768 kHz). An index beyond the
// set plays as the impulse switched off.
//
// A load is asked for when the values come to want another impulse than the path's target (CImpulsePath):
// another "index", another file name while the index is 0, the impulse enabled while no engines exist, or
// a new rate or channel count. A value back to the impulse that plays asks for nothing and drops a load
// still awaited. Status texts ("Loaded (44100, 24-bit, 2.500 s)",
// "Bypass", the load error) go to the parameter named by "status-param"; they are written on the
// loader thread, since writing a parameter takes locks.
//
// Threads: init and the destructor run where the process is made and destroyed, which is the audio
// thread when a container or stack restructures: neither starts or joins a thread nor takes a lock
// (the loader link is a pooled object handed over atomically; the FFT object is taken on the first
// built-in load and given back through the loader). The definition's init, on the thread that loads
// the document, starts the loader thread. Everything else runs on the audio thread. A steady block
// allocates nothing and takes no lock.
// Library: qel_audio_modules.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/ImpulseLoader.h"
#include "Audio/Processes/ImpulsePath.h"
#include "Other/CWaveFile.h"
#include "Platform/Atomics.h"

#include <atomic>

namespace qel {

class CAudioParam;
class CFileSet;

inline constexpr const char* kTagModBankedConvolver = "audio:modBankedConvolver";
inline constexpr const char* kAttrStatusParam = "status-param";
inline constexpr const char* kAttrLatency = "latency";
// The main process's parameter that says the host renders offline (an absolute full name).
inline constexpr const char* kParamHostOffline = "/plugin.modMain.host-offline";
// The main process's oversampling choice and the core's mode, which give the rate a change brings.
inline constexpr const char* kParamUserOversampling = "/plugin.modMain.oversampling";
inline constexpr const char* kParamCoreOversamplingMode = "/plugin.modMain.host-oversampling-mode";

struct TBuiltInLoadStore;

class CModBankedConvolver : public CAudioProcessBase, private IImpulsePathHost, private IPlayOut {
public:
    enum : int32_t { kParamIndex = 0, kParamFilename = 1, kParamEnable = 2, kParamCount = 3 };
    static constexpr int32_t kFFTOrder = 13;
    // The alignment delays: ring blocks and cross-fade length in samples.
    static constexpr int32_t kDelayBlockSize = 2048;
    static constexpr int32_t kDelayFade = 100;
    // The shipped impulses: their rate and longest length, for the storage made ready beforehand.
    static constexpr double kBuiltInRate = 44100.0;
    static constexpr int32_t kBuiltInMaxFrames = 16384;
    // Frames a load reads per call, and the resampler's input piece (as the impulse loader uses them).
    static constexpr int32_t kBuiltInReadChunk = 4096;
    static constexpr int32_t kBuiltInResamplerPiece = 512;
    // The input's fade from the old impulse to the new one when it changes while the blocks run.
    static constexpr double kHandoverSeconds = kImpulseHandoverSeconds;

    ~CModBankedConvolver() override;

    [[nodiscard]] CError* init() override;
    void reset() override;
    void prepare() override { loadImpulse(); }
    void process() override;
    void bindParams() override;

    void loadImpulse();

    // Tests and diagnostics.
    int32_t engineCount() const { return path.plays() ? path.plays()->engines.size() : 0; }
    int32_t delayCount() const { return delays.size(); }
    bool isLoading() const { return path.awaits(); }
    const CImpulsePath& getPath() const { return path; }
    CImpulseLoader& getLoader() { return *loader; }
    // Built-in impulses loaded on the audio thread while the host's blocks ran, by every convolver of the
    // process (every load goes to the loader thread then: this counts one that does not).
    static uint32_t loadsInBlocks();
    // Changes to a new impulse (or to the alignment delays) made while the blocks ran and played out to their
    // end, by every convolver of the process.
    static uint32_t changesMade();
    // Impulse loads asked for (of the loader, or made in prepare), by every convolver of the process.
    static uint32_t loadsAsked();

    const CAudioParamStorage* storages[kParamCount] = {};
    uint32_t masks[kParamCount] = {};
    const CAudioParamStorage* offline = nullptr;
    uint32_t offlineMask = 0;
    const CAudioParamStorage* oversampling = nullptr;
    const CAudioParamStorage* hostOversampling = nullptr;
    uint32_t oversamplingMask = 0;
    const CFileSet* fileSet = nullptr;
    CAudioParam* statusParam = nullptr;
    int32_t currentIndex = -1;
    CString currentFile;
    double lastRate = -1.0;
    int32_t lastChannels = 0;
    TFFTObject* fft = nullptr;
    double latencySeconds = 0.0;
    int32_t latencySamples = 0;
    CArray<CSigModDelay*> delays;

private:
    // The path's requests of its convolver.
    uint32_t requestLoad(const TImpulseWant& want, double rate) override;
    TImpulseBank* loadHere(const TImpulseWant& want, TImpulseBank* reuse) override;
    void dispose(TImpulseBank* old) override;
    void status(const CString& text) override { setStatus(text); }
    void emptyDelays() override;
    // What plays out in a handover: the path's old engines, or the alignment delays (fed zeros for silence).
    void fadeOut(uint32_t channel, int32_t samples) override;
    void playOut(uint32_t channel) override;
    void run(uint32_t channel, const double* x, double* y, int32_t n) override;

    void setStatus(const CString& text);
    void deleteDelays();
    // The alignment delays of the current format, one per channel (none without latency).
    void makeDelays();
    // Puts in the engine pool's free lists what loading any shipped impulse at the current rate, and
    // switching between two of them or from the alignment delays to one, takes, so that a later index
    // change reuses pool buffers only. Runs with a format change, which the adapter's silent passes make
    // on the main thread.
    void reserveBuiltInStorage(int32_t channels);
    // What the values ask for now (the file name's changes counted).
    TImpulseWant wanted();
    // Where the host's life is: outside its blocks, in the path gate's silence, or heard.
    TPathMoment moment() const;
    // Hands the loader's results to the path; offline, waits for the load the path waits for: at most the
    // loader's offline wait in all per host block, a budget shared by every load asked for in the block.
    void collect(bool offline);
    // The host's blocks run (the path gate says so).
    bool streaming() const;
    // The plug-in core prepares outside the host's blocks (a path gate that is not streaming): off the
    // audio thread, where the cache of shared arrays may allocate and free.
    bool activating() const;
    // Outside the host's blocks, with blocks to come: the host has set processing up (the core's own start,
    // before any set-up, is followed by none).
    bool blocksToCome() const;
    // There: maps the pages of the engines that play, once after each load (TConvolutionEngine::mapPages),
    // so that the host's first blocks write none first (an 8X impulse's spectra are thousands of pages: its
    // first blocks took two or three times a steady one's time). An impulse the core's start loaded stays
    // unmapped until blocks are to come; one that never plays, for good.
    void mapPlayingPages();
    // The oversampling change the values ask for while the blocks run (the path fetches its impulse ahead,
    // and changes of the impulse wait for it).
    TRateAsk rateAsk() const;
    // The graph's rate that the oversampling asked for now gives (0: not known).
    double comingRate() const;
    // A silent block of at least n samples in `zeros`.
    void ensureZeros(int32_t n);
    // Room for a handover's work in chunks of up to n samples.
    void ensureHandoverSpace(int32_t n);
    // Channel k of the current block through `source` (engines) or, without, the alignment delays (or the
    // input itself, or zeros) into a new pooled buffer.
    double* render(TImpulseBank* source, uint32_t k, const double* x, int32_t n);
    // Counts the handovers the path ended since `before` in the process-wide figure.
    static void countEnded(uint32_t before, uint32_t now);

    CImpulsePath path{*this};
    CHandoverMix mix;
    CImpulseLoader* loader = nullptr;     // the library's loader
    TImpulseLoaderLink* link = nullptr;   // owned by the loader from attach on
    TBuiltInLoadStore* builtIn = nullptr; // the definition's, or none
    uint32_t requestCounter = 0;
    uint32_t fileNames = 0; // the file names seen, so that the path tells a new name from the last
    uint8_t loadTimer = 0;
    bool tearingDown = false; // the destructor frees what the path holds without the audio side's care
    double* zeros = nullptr;  // a silent block for channels without input
    // A handover's work space, four runs of handoverChunk samples: the fade's weights, the input's new and
    // old parts, the old side's output.
    double* handoverSpace[4] = {};
    int32_t handoverChunk = 0;
    // The engines' storage (kernels, spectra, heads, read arrays) and the alignment delays' ring blocks,
    // and what is reserved for them: a pool of the set apart from the graph's block buffers, so that those
    // never take the reserved storage.
    CAudioBufferPool* enginePool = nullptr;
};

// What the processes of one definition share for their built-in loads, made ready in the definition's init
// (documents load off the audio thread): a reader opened once on every entry of the bank (its buffer then
// fits them all), the work space sized for the longest shipped impulse at the highest rate, and the
// resampler, built by the first load at a rate and kept. A load takes it with a try-lock; one that finds
// it busy (another thread loading) reads and resamples with storage of its own.
struct TBuiltInLoadStore {
    plat::SpinLock lock;
    CWaveFile wave;
    TImpulseScratch scratch;
    // The shipped impulses' lengths (at most kBuiltInMaxFrames), once each, noted by the first process.
    CArray<int32_t> frameCounts;
    std::atomic<bool> framesKnown{false};
};

class CModBankedConvolverDef : public CAudioProcessDefBase {
public:
    // Starts the loader thread and makes the built-in load store ready (documents load off the audio
    // thread) after the base attributes.
    [[nodiscard]] CError* init() override;
    TBuiltInLoadStore* getBuiltInStore() const { return &builtIn; }
    CAudioProcessBase* createProcess() const override { return new CModBankedConvolver(); }
    static CObject* create() { return new CModBankedConvolverDef(); }

private:
    mutable TBuiltInLoadStore builtIn;
};

} // namespace qel
