/*
 * Runs a tape stage as a module: settings and line memory are put in place at prepare, and each
 * block then goes through the stage into a fresh buffer. The shared template does all of this and
 * leaves only readParams to the two concrete modules. The same readParams serves prepare, which
 * writes into the live stage, and paramsDiffer, which writes into a copy.
 */
#include "Audio/Processes/CModDarAruva.h"

#include "Core/Numeric.h"

#include <cmath>

namespace qel {

double* TTapeLine::ensure(CAudioBufferPool* pool, int32_t doubles) {
    const int32_t bytes = doubles * int32_t(sizeof(double));
    if (buffer && pooledBlockCapacity(buffer) >= bytes) return buffer;
    // The old contents are not carried over to the larger block, so pointers from an earlier
    // ensure are invalid after this.
    release();
    buffer = pool->acquire(bytes);
    return buffer;
}

void TTapeLine::release() {
    if (buffer) releasePooledBlock(buffer);
    buffer = nullptr;
}

template <class Stage, int32_t kCount> void CTapeStageModule<Stage, kCount>::bindParams() {
    CAudioModule::bindParams();
    for (int32_t i = 0; i < kCount; ++i) bindModuleParam(i, &storages[i], &changed[i]);
}

// Reads the parameters, sets the stage up at the graph's rate and publishes its latency.
template <class Stage, int32_t kCount> void CTapeStageModule<Stage, kCount>::prepare() {
    readParams(stage);
    for (uint8_t& c : changed) c = 0;
    const double fs = sampleRate;
    stage.setUp(line.ensure(pool, Stage::lineDoubles(fs)), fs);
    // An input latency of 100 samples and a stage latency of 30 are published as 130 on each
    // output.
    const uint32_t outLatency = latency + uint32_t(stage.latency());
    for (uint32_t k = 0; k < outputCount; ++k) outputs[k].latency = outLatency;
    owner->outputFormatDirty = 1;
}

template <class Stage, int32_t kCount> bool CTapeStageModule<Stage, kCount>::paramsDiffer() const {
    // Starting from a copy means that a setting readParams does not write compares equal, so only
    // parameter changes count.
    Stage wanted = stage;
    readParams(wanted);

    return !wanted.sameSettings(stage);
}

// Acts on the stage alone: the previous module is const, and each instance keeps the buffer in its
// own line member.
template <class Stage, int32_t kCount>
void CTapeStageModule<Stage, kCount>::continueFrom(const CAudioModule& previous) {
    // The terminal fades only between instances it made itself, all of this class.
    stage.continueFrom(static_cast<const CTapeStageModule&>(previous).stage);
}

template <class Stage, int32_t kCount> void CTapeStageModule<Stage, kCount>::process() {
    double* y = acquireBlock();
    const int32_t n = int32_t(blockLength);
    const double* x = inputOrSilence(0, y);
    stage.process(x, y, n);
    outputs[0].buffer = y;
}

// The template bodies live in this source file, so both uses are instantiated here for other files
// to link against.
template class CTapeStageModule<TTapeRecordStage, CModDarAruvaModule::kParamCount>;
template class CTapeStageModule<TTapePlaybackStage, CModDarAruvaPostModule::kParamCount>;

// ---- recording stage ----

void CModDarAruvaModule::readParams(TTapeRecordStage& into) const {
    into.gain = paramValue(storages[kParamRecGain], 1.0);
    into.saturation = paramValue(storages[kParamSaturation], 1.0);
    into.flutter = paramValue(storages[kParamFlutter], 0.5);
    into.hardness = paramValue(storages[kParamHardness], 0.5);
    into.emphasisDb = paramValue(storages[kParamEmphasis], 0.0);
    into.mode = roundToInt32(paramValue(storages[kParamMode], 0.0));
    into.flutterMode = roundToInt32(paramValue(storages[kParamFlutterMode], 0.0));
}

// ---- playback stage ----

void CModDarAruvaPostModule::readParams(TTapePlaybackStage& into) const {
    into.flutter = paramValue(storages[kParamFlutter], 0.5);
    into.emphasisDb = paramValue(storages[kParamEmphasis], 0.0);
    into.highGainDb = paramValue(storages[kParamHighGain], 0.0);
    into.flutterMode = roundToInt32(paramValue(storages[kParamFlutterMode], 0.0));
}

} // namespace qel
