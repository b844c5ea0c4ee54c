/*
 * Runs the host's audio blocks through the process graph. A block is cut into chunks at event
 * offsets, at a maximum length and where the path fader asks; for a chunk, due events are applied,
 * host samples are copied to pooled buffers on the input link, the main process runs, and the
 * output stage's samples go back to the host. A parameter write that finds the lock taken is kept
 * and tried again later instead of waiting. Channel counts, latency and play time are guarded by
 * the environment's lock. attachGraph must come first: it sets that environment and reserves the
 * event storage.
 */
#include "Audio/CAudioBlockProcessor.h"

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/Numeric.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

// A NaN or infinity from the host would stay in any process that feeds its output back, so such a
// sample becomes silence before it enters the graph.
inline double finiteOrZero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

} // namespace

// Orders by offset for qsort. The difference is read as signed, so 10 against 64 gives -54 and
// sorts first.
int compareHostEvents(const void* a, const void* b) {
    const auto* x = static_cast<const CHostEvent*>(a);
    const auto* y = static_cast<const CHostEvent*>(b);
    return int(int32_t(x->offset - y->offset));
}

// Cleaning comes before the noise, because a NaN plus noise is still a NaN.
void copyAddNoiseFloor(CDenormNoise* state, const double* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(source[i]);
    addNoiseFloor(state, destination, n);
}

void convertAddNoiseFloor(CDenormNoise* state, const float* source, double* destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i) destination[i] = finiteOrZero(double(source[i]));
    addNoiseFloor(state, destination, n);
}

// A port without a host channel has a negative key. It is returned as the largest uint32, which
// fails the channel range check in writeOutputs, so the port is skipped.
uint32_t CModOutputStage::getPortHostChannel(uint32_t port) const {
    const int32_t key = output->port0->channels[port].key;
    return key < 0 ? 0xFFFFFFFFu : uint32_t(key);
}

// Null means that nothing feeds the port; writeOutputs then counts no samples for it and leaves
// the channel to the silence pass.
const double* CModOutputStage::getPortBuffer(uint32_t port) const {
    const TChannelSource* source = output->port0->channelInputs[port];
    return source ? source->buffer : nullptr;
}

// The control register belongs to the thread, which is the host's, so the whole old value is kept
// for the destructor to restore. It is written just when a wanted bit is missing.
CFlushToZeroScope::CFlushToZeroScope() : saved(_mm_getcsr()) {
    if ((saved & CAudioBlockProcessor::kMxcsrFlushMask) != CAudioBlockProcessor::kMxcsrFlushMask)
        _mm_setcsr(saved | CAudioBlockProcessor::kMxcsrFlushMask);
}

CFlushToZeroScope::~CFlushToZeroScope() {
    if (_mm_getcsr() != saved) _mm_setcsr(saved);
}

CAudioBlockProcessor::CAudioBlockProcessor() {
    noise.seed();
}

// --- Set-up ---------------------------------------------------------------------------------------------

void CAudioBlockProcessor::attachGraph(CAudioEnv* audioEnv, CAudioBufferPool* pool0, CAudioProcessBase* main,
                                       CAudioHostOutput* output, CAudioParamCollector* collector,
                                       CAudioExtParamList* extList, CAudioVizCollector* viz) {
    env = audioEnv;
    vizCollector = viz;
    pool = pool0;
    mainProcess = main;
    outputStage = output;
    paramCollector = collector;
    extParamList = extList;
    // Port 0 of the main process takes the host's input. Without a main process the link stays
    // null, and routeInputs returns at once.
    hostInputLink = main ? main->createPortLink(0, 0) : nullptr;
    const int32_t params = extList ? extList->getCount() : 0;
    // Storage is sized here because addHostEvent does not grow it. With 10 parameters there is
    // room for 10 * kEventPointsPerParam events; with none, for one parameter's share.
    reserveEvents(params > 0 ? params * kEventPointsPerParam : kEventPointsPerParam);
    pendingExtValues.setCountZeroed(params);
    // The empty marker is a NaN, tested with isnan, since 0.0 is a real value that may be waiting.
    for (int32_t i = 0; i < params; ++i) pendingExtValues[i] = kNoPending;
    pendingExtCount = 0;
}

// With these pointers null, processBlock can still run: it skips the graph and fills the host's
// outputs with zeros.
void CAudioBlockProcessor::detachGraph() {
    outputStage = nullptr;
    mainProcess = nullptr;
    hostInputLink = nullptr;
}

void CAudioBlockProcessor::reserveEvents(int32_t points) {
    events.reserve(points);
}

// Makes the next applyChannelCounts send the format again even if the counts are equal, for
// instance because the sample rate it carries is another one.
void CAudioBlockProcessor::markChannelConfigChanged() {
    plat::SpinLockGuard guard(env->lock);
    channelConfigChanged = true;
}

// A null parameter is allowed: writes to it count as done.
void CAudioBlockProcessor::bindHostWrite(EHostWrite which, CAudioParam* parameter) {
    hostWriteParams[uint32_t(which)] = parameter;
}

// Takes the lock around storeHostChannelCounts, which is separate because processBlock calls it
// while already holding the lock.
void CAudioBlockProcessor::setHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain) {
    plat::SpinLockGuard guard(env->lock);
    storeHostChannelCounts(in, out, sidechain);
}

// The caller must hold env->lock. The input count includes the sidechain: a stereo input with a
// stereo sidechain is stored as in = 4, sidechain = 2. Equal counts leave the flag alone, so a
// steady stream of blocks does not set up the link again.
void CAudioBlockProcessor::storeHostChannelCounts(uint32_t in, uint32_t out, uint32_t sidechain) {
    if (in == hostInChannels && out == hostOutChannels && sidechain == sidechainChannels) return;
    hostInChannels = in;
    hostOutChannels = out;
    sidechainChannels = sidechain;
    channelConfigChanged = true;
}

void CAudioBlockProcessor::applyChannelCounts() {
    uint32_t in;
    double rate;
    {
        plat::SpinLockGuard guard(env->lock);
        if (!channelConfigChanged) return;
        // Cleared before the work and under the lock, so a change that arrives while the format is
        // being applied sets the flag anew and is taken next time.
        channelConfigChanged = false;
        in = hostInChannels;
        rate = env->sampleRate;
    }
    // The callback and setFormat run after the lock is released; they work on the copies taken
    // above.
    onChannelCountsApplied();
    if (!hostInputLink) return;
    TChannelFormatEntry format[CAudioPortLink::kMaxKeys];
    // The format array on the stack has kMaxKeys entries, so a larger count is cut before the loop
    // fills it.
    if (in > uint32_t(CAudioPortLink::kMaxKeys)) in = CAudioPortLink::kMaxKeys;
    for (uint32_t c = 0; c < in; ++c) format[c].key = int32_t(c);
    hostInputLink->setFormat(format, in, rate);
}

uint32_t CAudioBlockProcessor::getHostInChannels() const {
    plat::SpinLockGuard guard(env->lock);
    return hostInChannels;
}

uint32_t CAudioBlockProcessor::getHostOutChannels() const {
    plat::SpinLockGuard guard(env->lock);
    return hostOutChannels;
}

uint32_t CAudioBlockProcessor::getSidechainChannels() const {
    plat::SpinLockGuard guard(env->lock);
    return sidechainChannels;
}

bool CAudioBlockProcessor::isChannelConfigChanged() const {
    plat::SpinLockGuard guard(env->lock);
    return channelConfigChanged;
}

void CAudioBlockProcessor::resetGraph() {
    if (mainProcess) mainProcess->reset();
    if (outputStage) outputStage->reset();
    pathFader.quiet();
}

// --- Parameter writes without waiting ------------------------------------------------------------------

void CAudioBlockProcessor::writeHostParam(EHostWrite which, double value) {
    // A slot holds one value per parameter: a failed try replaces whatever waited there, and a
    // success empties it, so an older value cannot come back later.
    const uint32_t i = uint32_t(which);
    pendingHostValues[i] = tryWriteHostParam(hostWriteParams[i], value) ? kNoPending : value;
}

// True means that the value needs no further try, false that the parameter's lock was taken and
// the caller must keep the value.
bool CAudioBlockProcessor::tryWriteHostParam(CAudioParam* parameter, double value) {
    if (!parameter || !parameter->info) return true; // not in the document: nothing to write
    CAudioParamTryWrite write(parameter);
    if (!write.held()) return false;
    writeHostValue(parameter, write.lock, value);
    return true;
}

void CAudioBlockProcessor::writeHostValue(CAudioParam* parameter, CAudioParamLock& lock, double value) {
    CAudioParamUpdate update;
    update.group = 0;
    update.firstElement = 0;
    update.elementCount = 1;
    update.replaceWholeGroup = 1;
    update.source = getChangeSource();
    update.format = parameter->info->getFormat();
    update.values = &value;
    parameter->setValues(update, &lock, TValueCapture{});
}

// The index must be in range: onExtParamChange checks it, and retryPendingWrites counts through an
// array sized to the list.
bool CAudioBlockProcessor::tryWriteExtParam(int32_t index, double value) {
    CAudioExtParam* ext = extParamList->getEntry(index);
    CAudioParamTryWrite write(ext->param);
    if (!write.held()) return false;
    // A host that repeats the value it was told (a flat automation lane, a point every block) changes
    // nothing: the element keeps its exact value, and no process hears of a change.
    if (!ext->holdsNormValue(value)) ext->setNormValue(value, &write.lock);
    return true;
}

void CAudioBlockProcessor::retryPendingWrites() {
    // The counter equals the number of waiting entries, so the usual case with none skips the scan
    // over the parameters.
    if (pendingExtCount > 0) {
        for (int32_t i = 0; i < pendingExtValues.size(); ++i) {
            if (std::isnan(pendingExtValues[i]) || !tryWriteExtParam(i, pendingExtValues[i])) continue;
            pendingExtValues[i] = kNoPending;
            --pendingExtCount;
        }
    }
    for (uint32_t i = 0; i < kHostWriteCount; ++i)
        if (!std::isnan(pendingHostValues[i]) && tryWriteHostParam(hostWriteParams[i], pendingHostValues[i]))
            pendingHostValues[i] = kNoPending;
}

// --- Events ---------------------------------------------------------------------------------------------

void CAudioBlockProcessor::addHostEvent(const CHostEvent& event) {
    // Room is left for events up to the capacity set by reserveEvents.
    if (events.size() < events.capacity) {
        events.add(event);
        return;
    }
    if (event.type != CHostEvent::typeExtParam) return;
    // When full, the last stored event of the same parameter gives way, so its final value
    // survives. With points for parameter 3 at offsets 0 and 128, a new one at 256 leaves 0 and
    // 256. If the parameter has no stored event, the new one is dropped.
    for (int32_t i = events.size() - 1; i >= 0; --i) {
        CHostEvent& e = events[i];
        if (e.type == CHostEvent::typeExtParam && e.index == event.index) {
            e = event;
            return;
        }
    }
}

// Must run before dispatchDueEvents, which stops at the first event that lies ahead and starts
// from the index and position reset here.
void CAudioBlockProcessor::sortEvents() {
    if (events.size() > 1)
        std::qsort(events.begin(), size_t(events.size()), sizeof(CHostEvent), compareHostEvents);
    eventIndex = 0;
    position = 0;
}

// Applies the events at or before the current position and shortens the chunk to end at the next
// one. With position 0, a chunk of 256 and an event at 100, the chunk becomes 100; the next call
// has position 100 and applies it. A null chunk just applies what is due.
int32_t CAudioBlockProcessor::dispatchDueEvents(int32_t* chunk) {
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

void CAudioBlockProcessor::onExtParamChange(const CHostEvent& event) {
    if (!extParamList || event.index < 0 || event.index >= extParamList->getCount()) return;
    // At most one value waits per parameter. pendingExtCount changes just when the slot turns from
    // empty to waiting or back, which keeps it equal to the number of filled slots.
    double& pending = pendingExtValues[event.index];
    const bool wasPending = !std::isnan(pending);
    if (tryWriteExtParam(event.index, event.value)) {
        // A later value landed: the older pending one is void.
        if (wasPending) --pendingExtCount;
        pending = kNoPending;
        return;
    }
    if (!wasPending) ++pendingExtCount;
    pending = event.value;
}

// --- Block process --------------------------------------------------------------------------------------

void CAudioBlockProcessor::processBlock(const THostBlock& block) {
    // One turn of the environment's lock per block: the block's counts and the latency before it.
    uint32_t latencyBefore;
    bool configChanged;
    {
        plat::SpinLockGuard guard(env->lock);
        storeHostChannelCounts(block.inputCount + block.sidechainCount, block.outputCount,
                               block.sidechainCount);
        // Copied while the lock is held, so the usual block does not take it again in
        // applyChannelCounts.
        configChanged = channelConfigChanged;
        latencyBefore = env->latency;
        pathFader.setRate(env->sampleRate);
    }
    if (configChanged) applyChannelCounts();
    pathFader.beginBlock();
    // Covers everything up to the return, so the graph and the sample conversions run with the
    // flush bits set.
    CFlushToZeroScope ftz;
    sortEvents();
    bool first = true;
    int32_t offset = 0;
    const int32_t n = block.frames;
    int32_t remaining = n;
    while (remaining > 0) {
        // The length can be cut twice more, by the next event and by the path fader, so a block of
        // any size goes through buffers of at most kMaxChunk samples.
        int32_t chunk = remaining < kMaxChunk ? remaining : kMaxChunk;
        retryPendingWrites();
        const int32_t dispatched = dispatchDueEvents(&chunk);
        chunk = pathFader.limitChunk(chunk);
        // Parameter updates are handed over at the block's start and wherever an event was
        // applied; other chunks skip that work.
        if (first || dispatched > 0) {
            beginChunk(first, chunk);
            first = false;
        }
        pathFader.openFor(chunk);
        routeInputs(block.inputs, chunk, offset, block.interleaved, block.sample64, 0, block.inputCount);
        if (block.sidechainCount > 0)
            routeInputs(block.sidechain, chunk, offset, block.interleaved, block.sample64, block.inputCount,
                        block.sidechainCount);
        if (mainProcess) mainProcess->process();
        writeOutputs(block, chunk, offset);
        position += chunk;
        offset += chunk;
        remaining -= chunk;
        // The guard lasts to the end of the loop body, so the lock covers just this addition and
        // not the processing.
        plat::SpinLockGuard guard(env->lock);
        env->playTime += double(chunk) / env->sampleRate;
    }
    // Events at or beyond the block's end still take effect: their values reach the graph with the next
    // chunk's hand-over instead of being lost.
    position = n > 0 ? n : 0;
    // With zero frames the loop above does not run, so all of the block's events are applied here.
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
    // Compared once per block and outside the lock: several changes within the chunks give one
    // call, and a latency that returns to its old value gives none.
    if (latencyAfter != latencyBefore) onLatencyChange();
    events.clearCount();
    eventIndex = 0;
    pathPending.store(pathFader.pending(), std::memory_order_release);
    // Raised last, so a thread that sees the new count through an acquire load also sees the
    // pathPending value stored above.
    blockCount.fetch_add(1, std::memory_order_acq_rel);
}

void CAudioBlockProcessor::quietGraph() {
    pathFader.quiet();
    pathPending.store(false, std::memory_order_release);
}

// Runs the graph for one sample of silence without any host buffers. It follows the order of a
// block, with a pool pass around it so that the buffers the processes asked for can be mapped
// ahead of the host's blocks.
void CAudioBlockProcessor::processSilentSample() {
    if (pool) pool->beginPass();
    pathFader.beforePass();
    applyChannelCounts();
    retryPendingWrites();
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
        // The length must match the one-sample buffers just placed in the link.
        hostInputLink->blockLength = 1;
    }
    if (mainProcess) mainProcess->process();
    if (outputStage) {
        outputStage->runOutputBlock();
        // Gives the output buffers back before mapPass, which expects them on the free lists.
        outputStage->releaseOutputs();
    }
    // What the host's blocks will write of the buffers they take, as the pass's processes said, is mapped
    // now, with the pass's buffers back on the free lists.
    if (pool) pool->mapPass();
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

void CAudioBlockProcessor::beginChunk(bool first, int32_t n) {
    if (first) {
        plat::SpinLockGuard guard(env->lock);
        // n is the chunk about to run: a play time of 2.0 with 48 samples at 48000 gives 2.001.
        env->blockEndTime = env->playTime + double(n) / env->sampleRate;
        env->vizRate = env->requestedVizRate;
    }
    // The visualisation step once per block: listening changes taken under the environment's lock and
    // applied after it (the "-enable" writes only try their parameter's lock).
    if (first && vizCollector) {
        CArray<TVizListenerRef>* changes = vizCollector->takeListenerChanges();
        vizCollector->processBlock(changes, vizCollector->takeExportSlotsChanged());
        vizCollector->retireListenerChanges(changes);
    }
    // The collector swaps its pending list out under its own spin lock; the updates are applied after.
    if (paramCollector) paramCollector->processUpdates();
}

// Called for the main input with first = 0 and for the sidechain with first set to the input
// count, so the two buses sit one behind the other in the link. Channels beyond kMaxKeys are
// ignored.
void CAudioBlockProcessor::routeInputs(void* const* channels, int32_t n, int32_t offset, bool interleaved,
                                       bool is64, uint32_t first, uint32_t count) {
    if (!hostInputLink || !pool) return;
    for (uint32_t c = 0; c < count && first + c < uint32_t(CAudioPortLink::kMaxKeys); ++c) {
        double* d = pool->acquire(int32_t(n * int32_t(sizeof(double))));
        const void* base = nullptr;
        // Interleaved channels share the first pointer. A single channel has the same layout
        // either way and takes the plain path below.
        if (channels) base = interleaved && count > 1 ? channels[0] : channels[c];
        if (!base) {
            if (useDenorm)
                fillNoiseFloor(&noise, d, n);
            else
                std::memset(d, 0, size_t(n) * sizeof(double));
        } else if (interleaved && count > 1) {
            if (is64) {
                const double* s = static_cast<const double*>(base);
                // Frames lie count samples apart: with offset 64, two channels, c = 1 and k = 0
                // the index is 64 * 2 + 1 = 129.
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
        // The link entry now holds the buffer reference, so it is not released here.
        entry.buffer = d;
    }
    // Set even when count is 0, so the graph learns the chunk's length without any input channel.
    hostInputLink->blockLength = uint32_t(n);
}

void CAudioBlockProcessor::writeOutputs(const THostBlock& block, int32_t n, int32_t offset) {
    // Samples written so far per host channel in this chunk; the silence pass at the end starts
    // from these.
    uint32_t written[kMaxWrittenChannels] = {};
    void* const* outputs = block.outputs;
    const uint32_t outCount = block.outputCount;
    const bool outputInterleaved = block.interleaved;
    const bool output64 = block.sample64;
    // The output process runs first: it reports the latency of a path changed in this chunk.
    if (outputStage) outputStage->runOutputBlock();
    // Comes after the output process and before the gains are fetched, so the fader has seen this
    // chunk's latency when it gives them. Null gains mean no fade.
    pathFader.afterChunk(n, [this] {
        plat::SpinLockGuard guard(env->lock);
        return env->latency;
    });
    const double* gains = pathFader.gains(n);
    if (outputStage) {
        const uint32_t produced = outputStage->getProducedSamples();
        const uint32_t ports = outputStage->getPortCount();
        for (uint32_t p = 0; p < ports && outputs; ++p) {
            const uint32_t ch = outputStage->getPortHostChannel(p);
            if (ch >= outCount || ch >= kMaxWrittenChannels) continue;
            const double* data = outputStage->getPortBuffer(p);
            // A port gets just the room left in its channel. If n is 256 and the first port wrote
            // 256, a second port on that channel gets 0: ports are not mixed.
            uint32_t count = uint32_t(n) - written[ch];
            if (produced < count) count = produced;
            if (!data) count = 0;
            // The path fade's gains index the chunk's samples (a port writes from its start).
            const double* g = gains ? gains + written[ch] : nullptr;
            if (outputInterleaved) {
                if (outputs[0]) {
                    for (uint32_t k = 0; k < count; ++k) {
                        // With two outputs, offset 128, nothing written, k = 3 and ch = 1 the
                        // index is 131 * 2 + 1 = 263.
                        const size_t at = size_t(uint32_t(offset) + written[ch] + k) * outCount + ch;
                        const double x = g ? data[k] * g[k] : data[k];
                        if (output64)
                            static_cast<double*>(outputs[0])[at] = x;
                        else
                            static_cast<float*>(outputs[0])[at] = float(x);
                    }
                }
            } else if (outputs[ch]) {
                const size_t at = size_t(uint32_t(offset) + written[ch]);
                if (g) {
                    for (uint32_t k = 0; k < count; ++k) {
                        if (output64)
                            static_cast<double*>(outputs[ch])[at + k] = data[k] * g[k];
                        else
                            static_cast<float*>(outputs[ch])[at + k] = float(data[k] * g[k]);
                    }
                } else if (output64) {
                    // Plain copying fits just this case: same sample type, no gain and adjacent
                    // samples.
                    std::memcpy(static_cast<double*>(outputs[ch]) + at, data, count * sizeof(double));
                } else {
                    float* o = static_cast<float*>(outputs[ch]) + at;
                    for (uint32_t k = 0; k < count; ++k) o[k] = float(data[k]);
                }
            }
            written[ch] += count;
        }
        // Runs after the last read of the port buffers, and also when the host gave no outputs, so
        // the graph's blocks are returned either way.
        outputStage->releaseOutputs();
    }
    if (!outputs) return;
    // Silence after what was written; channels beyond the table were never written.
    for (uint32_t ch = 0; ch < outCount; ++ch) {
        // If 100 of 256 samples were written, the remaining 156 are zeroed, so the host does not
        // hear what its buffer held before.
        const uint32_t from = ch < kMaxWrittenChannels ? written[ch] : 0;
        if (from >= uint32_t(n)) continue;
        if (outputInterleaved) {
            // Interleaved channels share this one buffer, so without it there is nothing left to
            // fill for the others.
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
