/*
 * Scales one channel by a factor that prepare derives from the parameters and process applies to
 * each block, handing the input buffer on or writing the noise floor where no multiplication is
 * needed.
 */
#include "Audio/Processes/CModGain.h"

#include <cmath>

namespace qel {

void CModGainModule::init() {
    noise.seed();
}

void CModGainModule::bindParams() {
    CAudioModule::bindParams();
    bindModuleParam(kParamGain, &gain, &gainChanged);
    bindModuleParam(kParamMute, &mute, &muteChanged);
    bindModuleParam(kParamPhaseInvert, &phaseInvert, &phaseInvertChanged);
}

void CModGainModule::prepare() {
    muted = paramValue(mute, 0.0) >= 0.5 ? 1 : 0;
    if (muted) {
        factor = 0.0;
    } else {
        factor = paramValue(gain, 1.0);
        if (paramValue(phaseInvert, 0.0) >= 0.5) factor = -factor;
    }
    // Muting gives factor 0, and |0 - 1| = 1 exceeds the tolerance, so a muted module stays active
    // and process cannot pass its input through.
    active = std::fabs(factor - 1.0) > std::fabs(factor) * kUnityTolerance + kUnityTolerance ? 1 : 0;
}

void CModGainModule::process() {
    double* x = inputBuffer(0);
    if (!active && x) {
        ++pooledBlockRefCount(x);
        outputs[0].buffer = x;
        return;
    }
    double* y = acquireBlock();
    const int32_t n = int32_t(blockLength);
    if (muted || !x) {
        fillNoiseFloor(&noise, y, n);
    } else {
        const double g = factor;
        for (int32_t i = 0; i < n; ++i) y[i] = x[i] * g;
    }
    outputs[0].buffer = y;
}

} // namespace qel
