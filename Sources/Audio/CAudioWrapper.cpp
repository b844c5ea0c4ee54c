#include "Audio/CAudioWrapper.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CWriteSeqBuffer.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

// Sets flush-to-zero and denormals-are-zero for its scope and restores the caller's mode.
class CFlushToZeroScope {
public:
    CFlushToZeroScope() : saved(_mm_getcsr()) {
        if ((saved & CAudioWrapper::kMxcsrFlushMask) != CAudioWrapper::kMxcsrFlushMask)
            _mm_setcsr(saved | CAudioWrapper::kMxcsrFlushMask);
    }
    ~CFlushToZeroScope() {
        if (_mm_getcsr() != saved) _mm_setcsr(saved);
    }
    CFlushToZeroScope(const CFlushToZeroScope&) = delete;
    CFlushToZeroScope& operator=(const CFlushToZeroScope&) = delete;

private:
    unsigned int saved;
};

inline double finiteOrZero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

// Adds n noise-floor samples to d in place.
void addNoiseFloor(CDenormNoise* state, double* d, int32_t n) {
    constexpr double kSliceScale = 0x1p-57;
    constexpr double kOffset = 0x1p-42;
    for (int32_t i = 0; i < n; i += 4) {
        const uint64_t word = state->next();
        const int32_t m = n - i < 4 ? n - i : 4;
        for (int32_t k = 0; k < m; ++k)
            d[i + k] += double((word >> (16 * k)) & 0xFFFF) * kSliceScale - kOffset;
    }
}

} // namespace

int compareHostEvents(const void* a, const void* b) {
    const auto* x = static_cast<const CHostEvent*>(a);
    const auto* y = static_cast<const CHostEvent*>(b);
    return int(int32_t(x->offset - y->offset));
}

void copyAddNoiseFloor(CDenormNoise* state, const double* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(source[i]);
    addNoiseFloor(state, destination, n);
}

void convertAddNoiseFloor(CDenormNoise* state, const float* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(double(source[i]));
    addNoiseFloor(state, destination, n);
}

CAudioWrapper::CAudioWrapper() {
    noise.seed();
}

CAudioWrapper::~CAudioWrapper() = default;

// --- Set-up ---------------------------------------------------------------------------------------------

void CAudioWrapper::attachGraph(CAudioEnv* audioEnv, CAudioBufferPool* pool0, CAudioProcessBase* main,
                                CAudioHostOutput* output, CAudioParamCollector* collector,
                                CAudioExtParamList* extList) {
    env = audioEnv;
    pool = pool0;
    mainProcess = main;
    outputStage = output;
    paramCollector = collector;
    extParamList = extList;
    hostInputLink = main ? main->createPortLink(0, 0) : nullptr;
    const int32_t params = extList ? extList->getCount() : 0;
    reserveEvents(params > 0 ? params * kEventPointsPerParam : kEventPointsPerParam);
}

void CAudioWrapper::reserveEvents(int32_t points) {
    events.reserve(points);
}

void CAudioWrapper::setHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain) {
    plat::SpinLockGuard guard(env->lock);
    if (in == hostInChannels && out == hostOutChannels && sidechain == sidechainChannels) return;
    hostInChannels = in;
    hostOutChannels = out;
    sidechainChannels = sidechain;
    channelConfigChanged = true;
}

void CAudioWrapper::applyChannelCounts() {
    uint32_t in;
    double rate;
    {
        plat::SpinLockGuard guard(env->lock);
        if (!channelConfigChanged) return;
        channelConfigChanged = false;
        in = hostInChannels;
        rate = env->sampleRate;
    }
    if (!hostInputLink) return;
    TChannelFormatEntry format[CAudioPortLink::kMaxKeys];
    if (in > uint32_t(CAudioPortLink::kMaxKeys)) in = CAudioPortLink::kMaxKeys;
    for (uint32_t c = 0; c < in; ++c) format[c].key = int32_t(c);
    hostInputLink->setFormat(format, in, rate);
}

void CAudioWrapper::setSampleRate(double rate) {
    plat::SpinLockGuard guard(env->lock);
    if (env->sampleRate == rate) return;
    env->sampleRate = rate;
    channelConfigChanged = true;
}

// --- Activation -----------------------------------------------------------------------------------------

void CAudioWrapper::activate() {
    CFlushToZeroScope ftz;
    {
        plat::SpinLockGuard guard(env->lock);
        if (env->active) return;
        env->active = true;
    }
    processSilentSample();
}

void CAudioWrapper::deactivate() {
    CFlushToZeroScope ftz;
    {
        plat::SpinLockGuard guard(env->lock);
        if (!env->active) return;
        env->active = false;
    }
    processSilentSample();
    if (mainProcess) mainProcess->reset();
    if (outputStage) outputStage->reset();
}

void CAudioWrapper::processSilentSample() {
    applyChannelCounts();
    sortEvents();
    (void)dispatchDueEvents(nullptr);
    beginChunk(true, 1);
    uint32_t inCount, latencyBefore;
    {
        plat::SpinLockGuard guard(env->lock);
        inCount = hostInChannels;
        latencyBefore = env->latency;
    }
    if (hostInputLink && pool) {
        for (uint32_t c = 0; c < inCount && c < uint32_t(CAudioPortLink::kMaxKeys); ++c) {
            double* d = pool->acquire(int32_t(sizeof(double)));
            d[0] = 0.0;
            TLinkChannel& entry = hostInputLink->entries[c];
            releasePooledBlockRef(&entry.buffer); // a block the graph never took
            entry.buffer = d;
        }
        hostInputLink->blockLength = 1;
    }
    if (mainProcess) mainProcess->process();
    if (outputStage) {
        outputStage->runOutputBlock();
        outputStage->releaseOutputs();
    }
    uint32_t latencyAfter;
    {
        plat::SpinLockGuard guard(env->lock);
        env->playTime += 1.0 / env->sampleRate;
        latencyAfter = env->latency;
    }
    if (latencyAfter != latencyBefore) onLatencyChange();
    events.clearCount();
    eventIndex = 0;
}

// --- State and host settings ---------------------------------------------------------------------------

CError* CAudioWrapper::savePresetState(COutputStream& stream) {
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CWriteSeqBuffer record;
    QEL_TRY(registry->acquirePreset(false, -1, -1, record));
    CArray<u8> bytes;
    record.getData(bytes);
    QEL_TRY(stream.writeCompressedData(bytes, kStateIdPreset));
    return nullptr;
}

CError* CAudioWrapper::loadPresetState(CInputStream& stream) {
    CArray<u8> bytes;
    QEL_TRY(stream.readCompressedData(bytes, kStateIdPreset));
    if (!registry) return QEL_RAISE(kErrAudioWrapperNoRegistry);
    CMemoryReader reader(bytes.begin(), bytes.size());
    QEL_TRY(registry->activatePreset(reader, 1, -1));
    return nullptr;
}

int32_t CAudioWrapper::hostOversamplingMode(bool offline, double sampleRate, int32_t rtSetting, int32_t level,
                                            bool force) {
    if (!offline) return rtSetting - 1;
    if (sampleRate < 72000.0)
        ++level;
    else if (sampleRate >= 144000.0)
        --level;
    level = level < 0 ? 0 : level > 3 ? 3 : level;
    return force ? -level : level;
}

// --- Events ---------------------------------------------------------------------------------------------

void CAudioWrapper::addHostEvent(const CHostEvent& event) {
    if (events.size() < events.capacity) {
        events.add(event);
        return;
    }
    if (event.type != CHostEvent::typeExtParam) return;
    for (int32_t i = events.size() - 1; i >= 0; --i) {
        CHostEvent& e = events[i];
        if (e.type == CHostEvent::typeExtParam && e.index == event.index) {
            e = event;
            return;
        }
    }
}

void CAudioWrapper::sortEvents() {
    if (events.size() > 1)
        std::qsort(events.begin(), size_t(events.size()), sizeof(CHostEvent), compareHostEvents);
    eventIndex = 0;
    position = 0;
}

int32_t CAudioWrapper::dispatchDueEvents(int32_t* chunk) {
    int32_t dispatched = 0;
    while (eventIndex < events.size()) {
        const CHostEvent& e = events[eventIndex];
        const int32_t until = int32_t(e.offset) - position;
        if (until > 0) {
            if (chunk && until < *chunk) *chunk = until;
            break;
        }
        if (e.type == CHostEvent::typeExtParam)
            onExtParamChange(e);
        else if (e.type == CHostEvent::typeHost)
            onHostParamChange(e);
        ++dispatched;
        ++eventIndex;
    }
    return dispatched;
}

void CAudioWrapper::onExtParamChange(const CHostEvent& event) {
    if (!extParamList || event.index < 0 || event.index >= extParamList->getCount()) return;
    extParamList->getEntry(event.index)->setNormValue(event.value);
}

// --- Block process --------------------------------------------------------------------------------------

void CAudioWrapper::processBlock(void* const* inputs, void* const* outputs, int32_t n) {
    CFlushToZeroScope ftz;
    uint32_t latencyBefore;
    uint32_t inCount, scCount;
    {
        plat::SpinLockGuard guard(env->lock);
        latencyBefore = env->latency;
        inCount = hostInChannels;
        scCount = sidechainChannels;
    }
    if (outputStage) {
        outputStage->output64 = output64;
        outputStage->outputInterleaved = outputInterleaved;
        outputStage->outputChannelCount = hostOutChannels;
    }
    sortEvents();
    bool first = true;
    int32_t offset = 0;
    int32_t remaining = n;
    while (remaining > 0) {
        int32_t chunk = remaining < kMaxChunk ? remaining : kMaxChunk;
        const int32_t dispatched = dispatchDueEvents(&chunk);
        if (first || dispatched > 0) {
            beginChunk(first, chunk);
            first = false;
        }
        const uint32_t mainCount = inCount > scCount ? inCount - scCount : 0;
        routeInputs(inputs, chunk, offset, inputInterleaved, input64, 0, mainCount);
        if (scCount > 0)
            routeInputs(sidechainInputs, chunk, offset, sidechainInterleaved, sidechain64, mainCount,
                        scCount);
        if (mainProcess) mainProcess->process();
        writeOutputs(outputs, chunk, offset);
        position += chunk;
        offset += chunk;
        remaining -= chunk;
        plat::SpinLockGuard guard(env->lock);
        env->playTime += double(chunk) / env->sampleRate;
    }
    // Events at or beyond the block's end still take effect: their values reach the graph with the next
    // chunk's hand-over instead of being lost.
    position = n > 0 ? n : 0;
    while (eventIndex < events.size()) {
        const CHostEvent& e = events[eventIndex++];
        if (e.type == CHostEvent::typeExtParam)
            onExtParamChange(e);
        else if (e.type == CHostEvent::typeHost)
            onHostParamChange(e);
    }
    uint32_t latencyAfter;
    {
        plat::SpinLockGuard guard(env->lock);
        latencyAfter = env->latency;
    }
    if (latencyAfter != latencyBefore) onLatencyChange();
    events.clearCount();
    eventIndex = 0;
}

void CAudioWrapper::beginChunk(bool first, int32_t n) {
    if (first) {
        plat::SpinLockGuard guard(env->lock);
        env->blockEndTime = env->playTime + double(n) / env->sampleRate;
        env->vizRate = env->requestedVizRate;
    }
    // The collector swaps its pending list out under its own spin lock; the updates are applied after.
    if (paramCollector) paramCollector->processUpdates();
}

void CAudioWrapper::routeInputs(void* const* channels, int32_t n, int32_t offset, bool interleaved, bool is64,
                                uint32_t first, uint32_t count) {
    if (!hostInputLink || !pool) return;
    for (uint32_t c = 0; c < count && first + c < uint32_t(CAudioPortLink::kMaxKeys); ++c) {
        double* d = pool->acquire(int32_t(n * int32_t(sizeof(double))));
        const void* base = nullptr;
        if (channels) base = interleaved && count > 1 ? channels[0] : channels[c];
        if (!base) {
            if (useDenorm)
                fillNoiseFloor(&noise, d, n);
            else
                std::memset(d, 0, size_t(n) * sizeof(double));
        } else if (interleaved && count > 1) {
            if (is64) {
                const double* s = static_cast<const double*>(base);
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(s[size_t(offset + k) * count + c]);
            } else {
                const float* s = static_cast<const float*>(base);
                for (int32_t k = 0; k < n; ++k)
                    d[k] = finiteOrZero(double(s[size_t(offset + k) * count + c]));
            }
            if (useDenorm) addNoiseFloor(&noise, d, n);
        } else if (is64) {
            const double* s = static_cast<const double*>(base) + offset;
            if (useDenorm)
                copyAddNoiseFloor(&noise, s, d, n);
            else
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(s[k]);
        } else {
            const float* s = static_cast<const float*>(base) + offset;
            if (useDenorm)
                convertAddNoiseFloor(&noise, s, d, n);
            else
                for (int32_t k = 0; k < n; ++k) d[k] = finiteOrZero(double(s[k]));
        }
        TLinkChannel& entry = hostInputLink->entries[first + c];
        releasePooledBlockRef(&entry.buffer); // a block the graph never took
        entry.buffer = d;
    }
    hostInputLink->blockLength = uint32_t(n);
}

void CAudioWrapper::writeOutputs(void* const* outputs, int32_t n, int32_t offset) {
    uint32_t written[kMaxWrittenChannels] = {};
    const uint32_t outCount = hostOutChannels;
    if (outputStage) {
        outputStage->runOutputBlock();
        const uint32_t produced = outputStage->getProducedSamples();
        const uint32_t ports = outputStage->getPortCount();
        for (uint32_t p = 0; p < ports && outputs; ++p) {
            const uint32_t ch = outputStage->getPortHostChannel(p);
            if (ch >= outCount || ch >= kMaxWrittenChannels) continue;
            const double* data = outputStage->getPortBuffer(p);
            uint32_t count = uint32_t(n) - written[ch];
            if (produced < count) count = produced;
            if (!data) count = 0;
            if (outputInterleaved) {
                if (outputs[0]) {
                    for (uint32_t k = 0; k < count; ++k) {
                        const size_t at = size_t(uint32_t(offset) + written[ch] + k) * outCount + ch;
                        if (output64)
                            static_cast<double*>(outputs[0])[at] = data[k];
                        else
                            static_cast<float*>(outputs[0])[at] = float(data[k]);
                    }
                }
            } else if (outputs[ch]) {
                const size_t at = size_t(uint32_t(offset) + written[ch]);
                if (output64) {
                    std::memcpy(static_cast<double*>(outputs[ch]) + at, data, count * sizeof(double));
                } else {
                    float* o = static_cast<float*>(outputs[ch]) + at;
                    for (uint32_t k = 0; k < count; ++k) o[k] = float(data[k]);
                }
            }
            written[ch] += count;
        }
        outputStage->releaseOutputs();
    }
    if (!outputs) return;
    // Silence after what was written; channels beyond the table were never written.
    for (uint32_t ch = 0; ch < outCount; ++ch) {
        const uint32_t from = ch < kMaxWrittenChannels ? written[ch] : 0;
        if (from >= uint32_t(n)) continue;
        if (outputInterleaved) {
            if (!outputs[0]) break;
            for (uint32_t k = from; k < uint32_t(n); ++k) {
                const size_t at = size_t(uint32_t(offset) + k) * outCount + ch;
                if (output64)
                    static_cast<double*>(outputs[0])[at] = 0.0;
                else
                    static_cast<float*>(outputs[0])[at] = 0.0f;
            }
        } else if (outputs[ch]) {
            const size_t at = size_t(uint32_t(offset) + from);
            const size_t len = size_t(uint32_t(n) - from);
            if (output64)
                std::memset(static_cast<double*>(outputs[ch]) + at, 0, len * sizeof(double));
            else
                std::memset(static_cast<float*>(outputs[ch]) + at, 0, len * sizeof(float));
        }
    }
}

} // namespace qel
