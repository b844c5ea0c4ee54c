#include "Audio/Processes/ImpulseLoader.h"

#include "Audio/CAudioParam.h"
#include "Audio/Processes/ImpulseGain.h"
#include "Core/CMemoryReader.h"
#include "Core/CPool.h"
#include "Core/CStartup.h"
#include "Core/CSystem.h"
#include "Core/Numeric.h"
#include "Other/CWaveFile.h"
#include "resampler/SigCaches.h"
#include "resampler/SigResampler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <nettle/sha2.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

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

TImpulseIdentity TImpulseIdentity::ofBuiltIn(const uint8_t* bytes, uint32_t size) {
    TImpulseIdentity id;
    id.kind = TSharedArrayKind::impulseBuiltIn;
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(bytes)), length = size;
    std::memcpy(&id.words[0], &address, sizeof address);
    std::memcpy(&id.words[1], &length, sizeof length);
    id.count = 2;
    return id;
}

TImpulseIdentity TImpulseIdentity::ofContent(const uint8_t* bytes, size_t size) {
    TImpulseIdentity id;
    id.kind = TSharedArrayKind::impulseFile;
    sha256_ctx context;
    sha256_init(&context);
    if (size > 0) sha256_update(&context, size, bytes);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static_assert(SHA256_DIGEST_SIZE == 4 * sizeof(double));
    std::memcpy(id.words, digest, SHA256_DIGEST_SIZE);
    const uint64_t length = size;
    std::memcpy(&id.words[4], &length, sizeof length);
    id.count = 5;
    return id;
}

bool loadImpulseEngines(CWaveFile& wave, double fs, int32_t channelCount, const TFFTObject* fft13,
                        CAudioBufferPool* pool, TImpulseBank& bank, TImpulseScratch* scratch,
                        int32_t leadSamples, const TImpulseIdentity* identity) {
    CArray<TConvolutionEngine*>& engines = bank.engines;
    CString& status = bank.status;
    const double rate = wave.sampleRate;
    if (!(rate > 0.0 && rate <= kMaxFileRate) || !(fs >= kMinGraphRate && fs <= kMaxFileRate)) return false;
    if (wave.channelCount <= 0 || wave.frameCount <= 0 || channelCount <= 0 || !fft13) return false;

    const int64_t frames = std::min<int64_t>(wave.frameCount, roundToInt64(rate * kMaxImpulseSeconds));
    const int32_t used = std::min(wave.channelCount, channelCount);
    int64_t length = frames;
    if (rate != fs) {
        length = roundToInt64(double(frames) * fs / rate);
        if (length <= 0 || length > int64_t(kMaxImpulseSeconds * kMaxFileRate) + 1) return false;
    }

    // The impulse at the graph's rate as another load of the process made it, when there is one.
    CSharedArrayCache& cache = CSharedArrayCache::process();
    double key[9] = {};
    int32_t keyCount = 0;
    TSharedArray* shared = nullptr;
    if (identity) {
        for (int32_t i = 0; i < identity->count; ++i) key[keyCount++] = identity->words[i];
        for (double v : {rate, fs, double(frames), double(used)}) key[keyCount++] = v;
        shared = cache.find(identity->kind, key, keyCount);
    }
    const bool mayFree = !identity || identity->mayAllocate;
    struct TReleaser {
        CSharedArrayCache& cache;
        TSharedArray*& array;
        bool mayFree;
        ~TReleaser() { cache.release(array, mayFree); }
    } releaser{cache, shared, mayFree};

    TChannelArrays samples(pool);
    TChannelArrays resampled(pool);
    CArray<double*> impulse; // per used channel, at the graph's rate
    double gain = 1.0;
    if (shared) {
        for (int32_t c = 0; c < used; ++c) impulse.add(shared->data + int64_t(c) * length);
        gain = shared->value;
    } else {
        if (!readChannels(wave, frames, used, samples)) return false;
        for (int32_t c = 0; c < used; ++c) impulse.add(samples.data[c]);
        if (rate != fs) {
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
        gain =
            estimateImpulseGain(fft13, measured.data, used, fs, scratch ? scratch->gainScratch() : nullptr);
        if (identity && identity->mayAllocate) {
            if (TSharedArray* made = cache.make(identity->kind, key, keyCount, used * length)) {
                for (int32_t c = 0; c < used; ++c)
                    std::memcpy(made->data + int64_t(c) * length, impulse[c],
                                size_t(length) * sizeof(double));
                made->value = gain;
                shared = cache.publish(made);
            }
        }
    }

    // The lead: zeros before the impulse's first sample (the loudness is measured without them).
    TChannelArrays led(pool);
    if (leadSamples > 0) {
        for (int32_t c = 0; c < used; ++c) {
            double* d = led.add(length + leadSamples);
            std::memset(d, 0, size_t(leadSamples) * sizeof(double));
            std::memcpy(d + leadSamples, impulse[c], size_t(length) * sizeof(double));
            impulse[c] = d;
        }
        length += leadSamples;
    }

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
    bank.sampleRate = fs;
    bank.gain = gain;
    cache.release(bank.shared, mayFree);
    bank.shared = std::exchange(shared, nullptr);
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

// ---- user files ----

TImpulseFileRead readImpulseFile(const std::string& path, int64_t maxBytes, std::vector<uint8_t>& bytes,
                                 int& errorNumber) {
    bytes.clear();
    errorNumber = 0;
    // A path that names no regular file is not opened at all (opening a device runs its driver).
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return TImpulseFileRead::notRegular;
    // The type is checked again on what was opened (the path may change meanwhile); without O_NONBLOCK
    // opening a FIFO waits for a writer and a device may wait for its hardware.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) {
        errorNumber = errno;
        return TImpulseFileRead::openFailed;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        errorNumber = errno;
        return TImpulseFileRead::readFailed;
    }
    if (!S_ISREG(info.st_mode)) return TImpulseFileRead::notRegular;
    // A regular file: reads block as usual from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        errorNumber = errno;
        return TImpulseFileRead::readFailed;
    }
    if (info.st_size > maxBytes) return TImpulseFileRead::tooLarge;
    bytes.resize(size_t(info.st_size) + 1); // one byte more tells a file that grew meanwhile
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            bytes.clear();
            return TImpulseFileRead::tooLarge;
        }
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got == -1 && errno == EINTR) continue;
        if (got == -1) {
            errorNumber = errno;
            bytes.clear();
            return TImpulseFileRead::readFailed;
        }
        if (got == 0) break;
        done += size_t(got);
        if (int64_t(done) > maxBytes) {
            bytes.clear();
            return TImpulseFileRead::tooLarge;
        }
        if (done == bytes.size() && int64_t(done) < maxBytes)
            bytes.resize(std::min<size_t>(bytes.size() * 2, size_t(maxBytes) + 1));
    }
    bytes.resize(done);
    return TImpulseFileRead::ok;
}

CError* impulseFileReadError(TImpulseFileRead result, const CString& path, int64_t maxBytes,
                             int errorNumber) {
    switch (result) {
    case TImpulseFileRead::ok:
        return nullptr;
    case TImpulseFileRead::openFailed:
        return QEL_RAISE(kErrImpulseFileOpen, path, CSystem::errorWords(errorNumber));
    case TImpulseFileRead::notRegular:
        return QEL_RAISE(kErrImpulseFileType, path);
    case TImpulseFileRead::tooLarge:
        return QEL_RAISE(kErrImpulseFileTooLarge, path, CString::fromInt64(maxBytes));
    case TImpulseFileRead::readFailed:
        break;
    }
    return QEL_RAISE(kErrImpulseFileRead, path, CSystem::errorWords(errorNumber));
}

CString impulseFileFailure(TImpulseFileRead result, const std::string& path, int64_t maxBytes,
                           int errorNumber) {
    switch (result) {
    case TImpulseFileRead::ok:
        return CString(kFailureNotUsable);
    case TImpulseFileRead::openFailed:
    case TImpulseFileRead::readFailed:
        return CSystem::errorWords(errorNumber);
    case TImpulseFileRead::tooLarge:
        return CString("it is larger than the ") + CString::fromInt64(maxBytes >> 20) +
               " MiB an impulse file may have";
    case TImpulseFileRead::notRegular:
        break;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return CString("it is a folder");
        if (S_ISFIFO(info.st_mode)) return CString("it is a FIFO, not a file");
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return CString("it is a device, not a file");
        if (S_ISSOCK(info.st_mode)) return CString("it is a socket, not a file");
    }
    return CString("it is not a regular file");
}

namespace {

// Decodes a user file read into memory and loads it.
CError* loadImpulseBytes(const CString& path, const std::vector<uint8_t>& bytes, double fs,
                         int32_t channelCount, const TFFTObject* fft13, CAudioBufferPool* pool,
                         TImpulseBank& bank, int32_t leadSamples, const TImpulseIdentity& identity) {
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    CWaveFile wave;
    CError* error = wave.openFile(&reader);
    if (!error &&
        !loadImpulseEngines(wave, fs, channelCount, fft13, pool, bank, nullptr, leadSamples, &identity))
        error = QEL_RAISE(kErrImpulseFileUnusable, path);
    wave.stream = nullptr; // the reader lives on this stack only
    return error;
}

} // namespace

CError* loadImpulseFile(const CString& path, double fs, int32_t channelCount, const TFFTObject* fft13,
                        CAudioBufferPool* pool, TImpulseBank& bank, int64_t maxBytes, int32_t leadSamples) {
    std::vector<uint8_t> bytes;
    int errorNumber = 0;
    const TImpulseFileRead read = readImpulseFile(path.toStdString(), maxBytes, bytes, errorNumber);
    QEL_TRY(impulseFileReadError(read, path, maxBytes, errorNumber));
    const TImpulseIdentity identity = TImpulseIdentity::ofContent(bytes.data(), bytes.size());
    QEL_TRY(loadImpulseBytes(path, bytes, fs, channelCount, fft13, pool, bank, leadSamples, identity));
    return nullptr;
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
    CSharedArrayCache::process().release(shared);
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

// The tests' hook, called by each load thread before it reads.
std::atomic<CImpulseLoader::TReadHook> gReadHook{nullptr};

// A read running this long counts as hung.
constexpr int64_t kHungReadMs = 1000;
// How often the service thread looks at running reads while there are any.
constexpr int64_t kJobCheckMs = 250;
// A load thread's stack (the C library's default size), and the inaccessible guard below it.
constexpr size_t kLoadStackBytes = size_t(8) << 20;
constexpr size_t kLoadStackGuard = size_t(64) << 10;

template <class T> void push(std::atomic<T*>& head, T* item) {
    item->next = head.load(std::memory_order_relaxed);
    while (
        !head.compare_exchange_weak(item->next, item, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The load thread's entry: a plain function of this library, so that its address names the library.
void* loadThreadMain(void* job) {
    return CImpulseLoader::work(job);
}

void createLoader() {
    gLoader = new CImpulseLoader();
}

// Unload: the loader goes, then the resampler library's cached kernels and banks and its free FFT objects.
// The resamplers that held them are gone by now (the convolvers with the application, the definitions'
// with the shared tree, whose exits run before this one); what they leave lies on the framework's
// allocator and FFT state and is freed here, while both still exist. The library's own unload runs after
// the framework's and would free it into an allocator already torn down (its caches are empty then).
void destroyLoaderAndResamplerCaches() {
    delete gLoader;
    gLoader = nullptr;
    CSharedArrayCache::process().dropSpares();
    zef::freeKernelCache();
    zef::freeBankCache();
    zef::freeFFTPool();
}

} // namespace

QEL_LOAD_ACTION(impulseLoaderAction, kStepImpulseLoader, createLoader, destroyLoaderAndResamplerCaches);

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
    // Load jobs: a read gets until it counts as hung to end, since a thread given up returns into this
    // library's code. One still reading then is given up (its read may never return; the library stays
    // mapped if the service thread saw it hang). One past its read is waited for (decoding and building
    // engines end), then joined.
    while (aReadIsYoungerThan(kHungReadMs)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<TImpulseLoaderLink*> givenUp;
    {
        std::lock_guard<std::mutex> guard(jobsMutex);
        for (auto at = jobs.begin(); at != jobs.end();) {
            TImpulseLoadJob* job = *at;
            std::lock_guard<std::mutex> jobGuard(job->mutex);
            if (job->inFramework) {
                ++at;
                continue;
            }
            job->abandoned = true;
            givenUp.push_back(job->link);
            job->link = nullptr;
            at = jobs.erase(at);
        }
    }
    for (TImpulseLoaderLink* link : givenUp) release(link);
    while (jobsInFramework.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    joinEndedThreads();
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
    freesHeld.store(false);
    freeRetired();
    spareSets.setRoom(0);
    spareSets.trim();
    freeStacks.setRoom(0);
    freeStacks.trim();
    while (spareCount > 0) delete spareLinks[--spareCount];
    sem_destroy(&semaphore);
    pthread_mutex_destroy(&startMutex);
}

void CImpulseLoader::start() {
    pthread_mutex_lock(&startMutex);
    if (!isRunning()) {
        topUpSpareLinks();
        CError::printAndDelete(runThread(false)); // without the thread user files fail to load
    }
    pthread_mutex_unlock(&startMutex);
}

TImpulseLoaderLink* CImpulseLoader::attach(CAudioParam* param) {
    TImpulseLoaderLink* link = nullptr;
    {
        plat::SpinLockGuard guard(spareLock);
        if (spareCount > 0) link = spareLinks[--spareCount];
    }
    if (!link) link = new TImpulseLoaderLink(); // no spare left: from the pool
    link->statusParam = param;
    links.fetch_add(1);
    push(incoming, link);
    wake(); // the service thread makes a new spare
    return link;
}

void CImpulseLoader::topUpSpareLinks() {
    for (;;) {
        {
            plat::SpinLockGuard guard(spareLock);
            if (spareCount >= kSpareLinks) return;
        }
        auto* link = new TImpulseLoaderLink();
        {
            plat::SpinLockGuard guard(spareLock);
            if (spareCount < kSpareLinks) {
                spareLinks[spareCount++] = link;
                continue;
            }
        }
        delete link; // another thread filled the last place meanwhile
        return;
    }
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
    drain(*link); // a result a job handed over after the others let go
    delete link;
    links.fetch_sub(1);
    gone.store(true); // a convolver gone: its instance's memory is freed about now
}

TImpulseRequest* CImpulseLoader::requestBlock(TImpulseLoaderLink* link) {
    // The loader holds one block at a time and gives it back before it takes the next from `request`:
    // when the spare ones and then `request` were empty, the block it held is back by now.
    TImpulseRequest* block = link->requestSpares.take();
    if (!block) block = link->request.exchange(nullptr); // replaced by the one about to be posted
    if (!block) block = link->requestSpares.take();
    if (!block) return new TImpulseRequest();
    *block = TImpulseRequest{}; // the path keeps its buffer for the next text that fits
    return block;
}

void CImpulseLoader::postRequest(TImpulseLoaderLink* link, TImpulseRequest* r) {
    link->requestSpares.giveBack(link->request.exchange(r));
    wake();
}

void CImpulseLoader::postStatus(TImpulseLoaderLink* link, const CString& text) {
    CString* block = link->status.exchange(nullptr); // an unread text is overwritten
    if (!block) block = link->statusSpare.exchange(nullptr);
    if (block)
        *block = text;
    else
        block = new CString(text); // both blocks in the loader's hands (a write under way)
    delete link->status.exchange(block);
    wake();
}

// Status texts are short ("Loaded (44100, 24-bit, 2.500 s)"); the spare block holds them without growing.
constexpr int32_t kStatusTextReserve = 96;

TImpulseLoaderLink::TImpulseLoaderLink() {
    auto* spare = new CString();
    spare->setLength(kStatusTextReserve, false);
    *spare = "";
    statusSpare.store(spare);
    requestSpares.reserve(kRequestBlocks);
}

TImpulseLoaderLink::~TImpulseLoaderLink() {
    delete status.exchange(nullptr);
    delete statusSpare.exchange(nullptr);
}

void CImpulseLoader::retire(TImpulseBank* bank) {
    retiredLeft.fetch_add(1, std::memory_order_relaxed);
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

void CImpulseLoader::holdFrees(bool hold) {
    freesHeld.store(hold);
    if (!hold) wake();
}

int32_t CImpulseLoader::jobCount() {
    std::lock_guard<std::mutex> guard(jobsMutex);
    return int32_t(jobs.size());
}

void CImpulseLoader::setReadHook(TReadHook hook) {
    gReadHook.store(hook);
}

int32_t CImpulseLoader::spareSetCount() {
    return spareSets.keptCount();
}

int32_t CImpulseLoader::stackCount() {
    std::lock_guard<std::mutex> guard(jobsMutex);
    return stacksMade;
}

CAudioBufferPoolSet* CImpulseLoader::takePoolSet() {
    if (CAudioBufferPoolSet* set = spareSets.take()) return set;
    auto* set = new CAudioBufferPoolSet();
    set->init();
    return set;
}

void CImpulseLoader::recycle(TImpulseBank* bank) {
    kept.store(true);
    CAudioBufferPoolSet* set = std::exchange(bank->pools, nullptr);
    delete bank; // its engines give their buffers back to the set's pools
    spareSets.giveBack(set);
}

void CImpulseLoader::trimSpareSets() {
    spareSets.setRoom(kSpareSetsPerLink * links.load());
    spareSets.trim();
}

void TStackUnmap::operator()(void* stack) const {
    munmap(static_cast<char*>(stack) - kLoadStackGuard, kLoadStackBytes + kLoadStackGuard);
}

void* CImpulseLoader::takeStack() {
    if (void* stack = freeStacks.take()) return stack;
    // Reserved only: pages come as the thread touches them.
    void* area = mmap(nullptr, kLoadStackBytes + kLoadStackGuard, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    if (mprotect(area, kLoadStackGuard, PROT_NONE) != 0) {
        munmap(area, kLoadStackBytes + kLoadStackGuard);
        return nullptr;
    }
    freeStacks.addRoom(1); // every stack made is kept once its thread is joined
    std::lock_guard<std::mutex> guard(jobsMutex);
    ++stacksMade;
    endedThreads.reserve(size_t(stacksMade));
    return static_cast<char*>(area) + kLoadStackGuard;
}

void CImpulseLoader::freeRetired() {
    TImpulseBank* bank = freesHeld.load() ? nullptr : retired.exchange(nullptr, std::memory_order_acquire);
    while (bank) {
        TImpulseBank* next = bank->next;
        recycle(bank);
        retiredLeft.fetch_sub(1, std::memory_order_relaxed);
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

void CImpulseLoader::deliver(TImpulseLoaderLink& link, TImpulseBank* bank) {
    // Two jobs of one link may run (a new request while an older read hangs): only the answer to the
    // latest request is handed over, and it is never displaced by an older one.
    // Read before the handover: once on the link, the bank is the convolver's, and may be retired and
    // freed on the loader's thread at any moment.
    const int32_t ms =
        bank->sampleRate > 0.0 ? int32_t(std::ceil(1000.0 * bank->length / bank->sampleRate)) : 0;
    TImpulseBank* current = link.result.load();
    for (;;) {
        if (link.detached.load() || bank->requestId != link.latestRequest.load()) {
            recycle(bank);
            return;
        }
        if (link.result.compare_exchange_weak(current, bank)) {
            if (current) recycle(current); // a result nobody took is stale
            // The old engines play this one out after the next change: the quiet before a give-back
            // outlasts it.
            int32_t longest = longestImpulseMs.load();
            while (ms > longest && !longestImpulseMs.compare_exchange_weak(longest, ms)) {
            }
            return;
        }
    }
}

void CImpulseLoader::startJob(TImpulseLoaderLink& link, const TImpulseRequest& request) {
    auto* job = new TImpulseLoadJob();
    job->loader = this;
    job->link = &link;
    job->requestId = request.id;
    job->sampleRate = request.sampleRate;
    job->channelCount = request.channelCount;
    job->leadSamples = request.leadSamples;
    job->path = request.path.toStdString();
    job->memory = request.memory;
    job->memorySize = request.memorySize;
    job->startMs = monotonicMs();
    job->stack = takeStack();
    link.latestRequest.store(request.id);
    link.refs.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(jobsMutex);
        jobs.push_back(job);
    }
    pthread_t thread; // joinable: see endedThreads
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        // The loader's stack, which the C library leaves mapped when the thread ends (it would give the
        // unused part of its own back to the system then).
        if (job->stack) result = pthread_attr_setstack(&attributes, job->stack, kLoadStackBytes);
        if (result == 0) result = pthread_create(&thread, &attributes, loadThreadMain, job);
        pthread_attr_destroy(&attributes);
    }
    if (result == 0) return;
    {
        std::lock_guard<std::mutex> guard(jobsMutex);
        jobs.erase(std::find(jobs.begin(), jobs.end(), job));
        freeStacks.giveBack(job->stack);
    }
    CError::printAndDelete(QEL_RAISE(kErrImpulseLoadThread, request.path, CSystem::errorWords(result)));
    auto* bank = new TImpulseBank();
    bank->requestId = request.id;
    bank->status = kStatusLoadError;
    deliver(link, bank);
    release(&link);
    delete job;
}

void* CImpulseLoader::work(void* arg) {
    auto* job = static_cast<TImpulseLoadJob*>(arg);
    pthread_setname_np(pthread_self(), kImpulseReadThreadName);
    // Only system calls and the system heap until the read is over: the loader may give the job up
    // meanwhile, and the framework may be gone by the time a hung read returns.
    std::vector<uint8_t> bytes;
    int errorNumber = 0;
    TImpulseFileRead read = TImpulseFileRead::ok;
    if (job->memory) {
        bytes.assign(job->memory, job->memory + job->memorySize);
    } else {
        if (TReadHook hook = gReadHook.load()) hook(job->path.c_str());
        read = readImpulseFile(job->path, job->maxBytes, bytes, errorNumber);
    }
    bool abandoned;
    {
        std::lock_guard<std::mutex> guard(job->mutex);
        abandoned = job->abandoned;
        if (!abandoned) {
            job->inFramework = true;
            job->loader->jobsInFramework.fetch_add(1);
        }
    }
    if (abandoned)
        pthread_detach(pthread_self()); // nobody joins a job given up
    else
        job->loader->finishJob(*job, read, bytes, errorNumber);
    delete job;
    return nullptr;
}

void CImpulseLoader::finishJob(TImpulseLoadJob& job, TImpulseFileRead read, std::vector<uint8_t>& bytes,
                               int errorNumber) {
    auto* bank = new TImpulseBank();
    bank->requestId = job.requestId;
    bank->pools = takePoolSet();
    const CString path(job.path.c_str());
    CError* error = impulseFileReadError(read, path, job.maxBytes, errorNumber);
    if (!error) {
        TFFTObject* fft = acquireFFTObject(13);
        const TImpulseIdentity identity = job.memory
                                              ? TImpulseIdentity::ofBuiltIn(job.memory, job.memorySize)
                                              : TImpulseIdentity::ofContent(bytes.data(), bytes.size());
        error = loadImpulseBytes(path, bytes, job.sampleRate, job.channelCount, fft, bank->pools->getPool(0),
                                 *bank, job.leadSamples, identity);
        releaseFFTObject(fft);
    }
    std::vector<uint8_t>().swap(bytes);
    // The engines' first resets here, and a run of silence through them until every block has taken its
    // kernel at its first block end (the output of silence is silence, as after a reset): the audio
    // thread's first blocks with them clear, touch and move nothing that a steady block would not.
    if (!error) {
        std::vector<double> silence(size_t(TConvolverHead::kRun), 0.0), out(silence.size());
        for (TConvolutionEngine* engine : bank->engines) {
            engine->settle();
            int32_t longest = 0;
            for (const TConvolverBlock* block : engine->blocks)
                longest = std::max(longest, block->blockSize + block->delayLength);
            for (int32_t done = 0; done < 2 * longest; done += TConvolverHead::kRun)
                engine->process(silence.data(), out.data(), TConvolverHead::kRun);
            engine->markZeros(); // its grid may still move where it is handed over
        }
    }
    if (error) {
        CError::printAndDelete(error);
        bank->destroyEngines();
        bank->status = CString(kStatusLoadError) + kStatusReasonSeparator +
                       impulseFileFailure(read, job.path, job.maxBytes, errorNumber);
    }
    deliver(*job.link, bank);
    {
        std::lock_guard<std::mutex> guard(jobsMutex);
        jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
        endedThreads.push_back({pthread_self(), job.stack});
    }
    release(job.link);
    job.link = nullptr;
    wake();                       // a request waiting for a free thread may start now
    jobsInFramework.fetch_sub(1); // the last touch of the loader: unload may go on from here
}

bool CImpulseLoader::aReadIsYoungerThan(int64_t ms) {
    const int64_t now = monotonicMs();
    std::lock_guard<std::mutex> guard(jobsMutex);
    for (TImpulseLoadJob* job : jobs) {
        std::lock_guard<std::mutex> jobGuard(job->mutex);
        if (!job->inFramework && now - job->startMs < ms) return true;
    }
    return false;
}

void CImpulseLoader::joinEndedThreads() {
    std::vector<std::pair<pthread_t, void*>> ended;
    {
        std::lock_guard<std::mutex> guard(jobsMutex);
        if (endedThreads.empty()) return;
        ended.swap(endedThreads);
        endedThreads.reserve(ended.capacity());
    }
    for (const auto& [thread, stack] : ended) {
        pthread_join(thread, nullptr);
        freeStacks.giveBack(stack); // the thread is gone: its stack serves the next one
        kept.store(true);
    }
}

void CImpulseLoader::pinWhenAReadHangs() {
    if (pinned) return;
    bool hung = false;
    {
        const int64_t now = monotonicMs();
        std::lock_guard<std::mutex> guard(jobsMutex);
        for (TImpulseLoadJob* job : jobs) hung = hung || now - job->startMs >= kHungReadMs;
    }
    if (!hung) return;
    pinned = true;
    // The library stays mapped until the process ends, so that a load thread given up at unload
    // returns from its read into code that is still there (an executable is mapped anyway).
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadThreadMain), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void CImpulseLoader::serve(TImpulseLoaderLink& link) {
    if (CString* text = link.status.exchange(nullptr)) {
        link.writing.store(true);
        if (link.statusParam && !link.detached.load())
            link.statusParam->setText(0, 0, *text, nullptr, nullptr, TValueCapture{});
        link.writing.store(false);
        delete link.statusSpare.exchange(text); // kept for the next status
    }
    if (held.load() || link.detached.load() || !link.request.load()) return;
    if (jobCount() >= kMaxImpulseLoadThreads) return; // served again when a job ends
    if (TImpulseRequest* r = link.request.exchange(nullptr)) {
        startJob(link, *r);
        link.requestSpares.giveBack(r); // for the convolver's next request
    }
}

int64_t CImpulseLoader::quietUntilMs() const {
    // The old engines play the longest impulse out after a change: a give-back waits for its end.
    return lastActivityMs + int64_t(giveBackQuiet.load()) + longestImpulseMs.load();
}

bool CImpulseLoader::quietForGiveBack(int64_t now) {
    const uint32_t seen = activity.load(std::memory_order_relaxed);
    if (seen != activitySeen) {
        activitySeen = seen;
        lastActivityMs = now;
    }
    keptSince = kept.exchange(false) || keptSince;
    goneSince = gone.exchange(false) || goneSince;
    return giveBackDue() && now >= quietUntilMs() && jobCount() == 0 && retiredLeft.load() == 0;
}

void CImpulseLoader::waitForTurn() {
    int64_t waitMs = -1;
    const bool reading = jobCount() > 0;
    if (reading) waitMs = kJobCheckMs; // reads are running: look at them now and then
    if (giveBackDue()) {
        // Past the quiet time a load or a held free put it off: looked at again now and then.
        int64_t due = quietUntilMs() - monotonicMs();
        if (due <= 0) due = kJobCheckMs;
        waitMs = waitMs < 0 ? due : std::min(waitMs, due);
    }
    if (waitMs < 0) {
        while (sem_wait(&semaphore) == -1 && errno == EINTR) {
        }
    } else {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += time_t(waitMs / 1000);
        until.tv_nsec += long(waitMs % 1000) * 1000000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        while (sem_timedwait(&semaphore, &until) == -1 && errno == EINTR) {
        }
    }
    if (reading) pinWhenAReadHangs();
}

void CImpulseLoader::giveBack() {
    const uint32_t seen = activity.load(std::memory_order_relaxed);
    // Where instances run, only the heap's free pages go (what a convolver gone freed); what they keep
    // for their next loads stays.
    const bool idle = activeInstances.load() == 0;
    const auto calm = [&] {
        return activity.load(std::memory_order_relaxed) == seen && !isStopping() &&
               (!idle || activeInstances.load() == 0);
    };
    if (!calm()) return;
    if (idle) {
        // Every kept pool set, then room again for the next ones of the convolvers attached.
        spareSets.setRoom(0);
        spareSets.trim();
        spareSets.setRoom(kSpareSetsPerLink * links.load());
        if (!calm()) return; // due again after the next quiet time
        CSharedArrayCache::process().dropSpares();
        std::lock_guard<std::mutex> guard(jobsMutex);
        if (jobs.empty() && endedThreads.empty() && calm()) {
            // No thread runs on a stack of the loader's: every one is kept, and goes.
            const int32_t unmapped = freeStacks.keptCount();
            freeStacks.removeRoom(unmapped);
            freeStacks.trim();
            stacksMade -= unmapped;
        }
    }
    if (!calm()) return;
    malloc_trim(0);
    // Memory freed while the trim ran (an instance removed meanwhile) waits for the next give-back.
    if (!calm()) return;
    goneSince = false;
    if (idle) keptSince = false;
    giveBacks.fetch_add(1);
}

CError* CImpulseLoader::run() {
    while (!isStopping()) {
        waitForTurn();
        if (isStopping()) break;
        joinEndedThreads();
        spareSets.setRoom(kSpareSetsPerLink * links.load()); // room for the sets of convolvers come
        freeRetired();
        topUpSpareLinks();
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
        trimSpareSets(); // convolvers gone: the sets kept for them go too
        if (quietForGiveBack(monotonicMs())) giveBack();
    }
    return nullptr;
}

} // namespace qel
