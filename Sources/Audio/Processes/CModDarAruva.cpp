#include "Audio/Processes/CModDarAruva.h"

#include <cmath>

namespace qel {

namespace {

int32_t roundToInt(double v) {
    if (!(std::fabs(v) < 2147483647.0)) return 0;
    return int32_t(v < 0 ? -std::floor(0.5 - v) : std::floor(v + 0.5));
}

// The stage's output latency: its own delay on top of the input's; tells the owner when it moved.
void publishLatency(CAudioModule* m, int32_t stageLatency) {
    const uint32_t latency = m->latency + uint32_t(stageLatency);
    for (uint32_t k = 0; k < m->outputCount; ++k) m->outputs[k].latency = latency;
    m->owner->outputFormatDirty = 1;
}

// out = stage(in) over one block; a missing input reads as silence.
template <class Stage> void runStage(CAudioModule* m, Stage& stage) {
    double* y = m->acquireBlock();
    const int32_t n = int32_t(m->blockLength);
    const double* x = m->inputBuffer(0);
    if (!x) {
        for (int32_t i = 0; i < n; ++i) y[i] = 0.0;
        x = y;
    }
    stage.process(x, y, n);
    m->outputs[0].buffer = y;
}

} // namespace

double* TTapeLine::ensure(CAudioBufferPool* pool, int32_t doubles) {
    const int32_t bytes = doubles * int32_t(sizeof(double));
    if (buffer && pooledBlockCapacity(buffer) >= bytes) return buffer;
    release();
    buffer = pool->acquire(bytes);
    return buffer;
}

void TTapeLine::release() {
    if (buffer) releasePooledBlock(buffer);
    buffer = nullptr;
}

// ---- recording stage ----

void CModDarAruvaModule::bindParams() {
    CAudioModule::bindParams();
    for (int32_t i = 0; i < kParamCount; ++i) bindModuleParam(i, &storages[i], &changed[i]);
}

void CModDarAruvaModule::prepare() {
    stage.gain = paramValue(storages[kParamRecGain], 1.0);
    stage.saturation = paramValue(storages[kParamSaturation], 1.0);
    stage.flutter = paramValue(storages[kParamFlutter], 0.5);
    stage.hardness = paramValue(storages[kParamHardness], 0.5);
    stage.emphasisDb = paramValue(storages[kParamEmphasis], 0.0);
    highGainDb = paramValue(storages[kParamHighGain], 0.0);
    stage.mode = roundToInt(paramValue(storages[kParamMode], 0.0));
    stage.flutterMode = roundToInt(paramValue(storages[kParamFlutterMode], 0.0));
    for (uint8_t& c : changed) c = 0;
    const double fs = sampleRate;
    stage.setUp(line.ensure(pool, TTapeRecordStage::lineDoubles(fs)), fs);
    publishLatency(this, stage.latency());
}

void CModDarAruvaModule::process() {
    runStage(this, stage);
}

// ---- playback stage ----

void CModDarAruvaPostModule::bindParams() {
    CAudioModule::bindParams();
    for (int32_t i = 0; i < kParamCount; ++i) bindModuleParam(i, &storages[i], &changed[i]);
}

void CModDarAruvaPostModule::prepare() {
    stage.flutter = paramValue(storages[kParamFlutter], 0.5);
    stage.emphasisDb = paramValue(storages[kParamEmphasis], 0.0);
    stage.highGainDb = paramValue(storages[kParamHighGain], 0.0);
    stage.flutterMode = roundToInt(paramValue(storages[kParamFlutterMode], 0.0));
    for (uint8_t& c : changed) c = 0;
    const double fs = sampleRate;
    stage.setUp(line.ensure(pool, TTapePlaybackStage::lineDoubles(fs)), fs);
    publishLatency(this, stage.latency());
}

void CModDarAruvaPostModule::process() {
    runStage(this, stage);
}

} // namespace qel
