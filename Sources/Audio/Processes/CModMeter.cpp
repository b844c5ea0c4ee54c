/*
 * Measures a channel and sends its readings to the visualisation collector at display-frame
 * intervals. The definition reads its attributes at load and the process looks up the collector's
 * entry; modules copy what they need in init. A restart in prepare picks the reference channel,
 * then goes through reset and restartFrames to setupStats, which configures the statistics and
 * their pooled rings. From then on, process lets the frame clock drive callbacks that measure,
 * emit a payload or fetch the frame rate.
 */
#include "Audio/Processes/CModMeter.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"

#include <cmath>

namespace qel {

// --- Definition and process -----------------------------------------------------------------------------

CError* CModMeterDef::init() {
    QEL_TRY(CAudioProcessDefBase::init());
    const CString& text = getAttrString(kAttrMeterFps);
    hasFps = text.isEmpty() ? 0 : 1;
    if (hasFps) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        // Unreadable, zero, negative or non-finite values use the fallback rate, yet hasFps stays
        // 1, so the rate remains fixed instead of following the environment.
        fps = ok && std::isfinite(v) && v > 0.0 ? v : CMeterFrameClock::kFallbackRate;
    }
    isDiff = getAttrBool(kAttrMeterIsDiff) ? 1 : 0;
    isCompression = getAttrBool(kAttrMeterIsCompression) ? 1 : 0;
    isInverted = getAttrBool(kAttrMeterIsInverted) ? 1 : 0;
    return nullptr;
}

CError* CModMeter::init() {
    QEL_TRY(CAudioProcessTerminal<CModMeterModule>::init());
    if (environment && environment->vizCollector && fullName && !fullName->isEmpty())
        vizEntry = environment->vizCollector->getVizEntry(*fullName);
    return nullptr;
}

// --- Frame logic ----------------------------------------------------------------------------------------

void CModStatsModule::initStats() {
    const auto* def = owner ? dynamic_cast<const CModMeterDef*>(owner->definition) : nullptr;
    fixedRate = def && def->hasFps ? 1 : 0;
    frameRate = fixedRate ? def->fps : environmentRate();
    const auto* process = dynamic_cast<const CModMeter*>(owner);
    vizEntry = process ? process->vizEntry : nullptr;
    active = 0;
}

double CModStatsModule::environmentRate() const {
    CAudioEnv* env = owner && owner->environment ? owner->environment->audioEnv : nullptr;
    if (!env) return CMeterFrameClock::kFallbackRate;
    plat::SpinLockGuard guard(env->lock);
    return env->vizRate;
}

void CModStatsModule::restartFrames() {
    double now = 0.0;
    if (CAudioEnv* env = owner && owner->environment ? owner->environment->audioEnv : nullptr) {
        plat::SpinLockGuard guard(env->lock);
        now = env->playTime;
    }
    clock.restart(sampleRate, frameRate, now);
    setupStats();
}

void CModStatsModule::processFrames() {
    CAudioVizCollector* viz = owner && owner->environment ? owner->environment->vizCollector : nullptr;
    auto measure = [this](int32_t offset, int32_t count) {
        // measureSegment takes no arguments, so the range travels through these two fields: offset
        // 200 and count 312 mean samples 200 to 511 of the block.
        measured = offset;
        segmentLength = count;
        measureSegment();
    };
    // The payload is handed to the collector on submission; without a collector, createVizData
    // allocated it and it is deleted here.
    auto emit = [&](double stamp) {
        CAudioVizData* payload = createVizData(viz);
        if (!payload) return;
        payload->channel = uint32_t(channel < 0 ? 0 : channel);
        payload->stackIndex = elementIndex;
        payload->time = stamp;
        payload->group = uint32_t(group);
        if (viz)
            viz->submitVizData(vizEntry, payload);
        else
            delete payload;
    };
    auto rate = [this] {
        frameRate = environmentRate();
        return frameRate;
    };
    clock.run(int32_t(blockLength), fixedRate != 0, measure, emit, rate);
    measured = int32_t(blockLength);
}

// --- Meter module ---------------------------------------------------------------------------------------

CModMeterModule::~CModMeterModule() {
    releasePooledBlockRef(&holdRing);
    releasePooledBlockRef(&loudnessRing);
}

void CModMeterModule::init() {
    initStats();
    const auto* def = owner ? dynamic_cast<const CModMeterDef*>(owner->definition) : nullptr;
    stats.difference = def ? def->isDiff : 0;
    stats.compression = def ? def->isCompression : 0;
    stats.inverted = def ? def->isInverted : 0;
}

void CModMeterModule::bindParams() {
    CAudioModule::bindParams();
    for (int32_t i = 0; i < kParamCount; ++i) bindModuleParam(i, &params[i], &changed[i]);
}

void CModMeterModule::prepare() {
    bool restart = fullPrepare != 0;
    // Gain and peak gain are left out of this list because they are applied below without a
    // restart. A new parameter read by setupStats has to be added here, or its changes wait for
    // the next restart.
    for (int32_t i : {kParamPeakTime, kParamRmsTime, kParamBiasTime, kParamUseBias, kParamRelease,
                      kParamRmsTime2, kParamRelease2, kParamUseTime2, kParamUseEbu128})
        if (changed[i]) restart = true;
    if (restart) {
        // The reference: the channel of the same key and group on port 1, else the measured input.
        const uint32_t pair[2] = {uint32_t(outputs[0].key), outputs[0].group};
        const uint32_t* keys[1] = {pair};
        TChannelSource** found[1] = {};
        if (owner) owner->findPortChannels(found, keys, 1, 1);
        // Keeps the address of the channel's source pointer rather than its buffer, so
        // measureSegment looks up the current buffer for each segment.
        reference = found[0] ? found[0] : inputs[inputCount >= 2 ? 1 : 0];
        // Must precede reset, which skips restartFrames while the module is inactive.
        active = 1;
        outputCount = 0;
        reset();
    }
    if (fullPrepare || changed[kParamGain]) stats.gain = paramValue(params[kParamGain], 1.0);
    if (fullPrepare || changed[kParamPeakGain]) stats.peakGain = paramValue(params[kParamPeakGain], 1.0);
}

void CModMeterModule::reset() {
    if (active) restartFrames();
}

// Reuses a large enough block; otherwise the old one is released before a new one is acquired, and
// its contents are not copied. A count of 1000 needs 8000 bytes.
void CModMeterModule::ensureRing(double** ring, int32_t count) const {
    const int32_t bytes = count * int32_t(sizeof(double));
    if (*ring && pooledBlockCapacity(*ring) >= bytes) return;
    releasePooledBlockRef(ring);
    *ring = pool->acquire(bytes);
}

void CModMeterModule::setupStats() {
    const double fs = sampleRate;
    TMeterSettings s;
    s.peakTime = paramValue(params[kParamPeakTime], 1.0);
    const bool time2 = paramValue(params[kParamUseTime2], 0.0) >= 0.5;
    // A "use-time2" value of 0.5 or more swaps both the average and the release time, so the two
    // come from the same set.
    s.averageTime = paramValue(params[time2 ? kParamRmsTime2 : kParamRmsTime], 0.15);
    s.releaseTime = paramValue(params[time2 ? kParamRelease2 : kParamRelease], 0.0);
    s.biasTime = paramValue(params[kParamBiasTime], 1.0);
    s.useBias = paramValue(params[kParamUseBias], 0.0) >= 0.5;
    s.useLoudness = paramValue(params[kParamUseEbu128], 0.0) >= 0.5;
    const int32_t window = CMeterStats::windowLength(s, fs);
    if (window > 0) ensureRing(&loudnessRing, window);
    ensureRing(&holdRing, CMeterStats::holdSlots(s.peakTime, fs));
    // With no window, null is passed even if loudnessRing still holds a block from an earlier
    // setup; that block is kept for reuse.
    stats.setup(s, fs, holdRing, window > 0 ? loudnessRing : nullptr);
}

void CModMeterModule::measureSegment() {
    const double* x = inputBuffer(0);
    // Without an input buffer the segment is skipped and the statistics stay as they were, while
    // the frame clock still runs.
    if (!x || segmentLength <= 0) return;
    const double* r = reference && *reference && (*reference)->buffer ? (*reference)->buffer : x;
    stats.measure(x + measured, r + measured, segmentLength);
}

CAudioVizData* CModMeterModule::createVizData(CAudioVizCollector* viz) {
    CAudioVizDataMeter* payload = viz ? viz->takeMeterPayload() : new CAudioVizDataMeter();
    stats.readLevels(&payload->level, &payload->peakLevel);
    return payload;
}

void CModMeterModule::process() {
    if (active) processFrames();
}

} // namespace qel
