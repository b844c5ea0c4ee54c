/*
 * Settles at prepare which signal a channel hands on, then passes that buffer along in each block.
 * prepare turns the two parameters into the flags pass and silence, and process reads only these
 * and the dry slot. Wherever this yields no buffer, process fills a fresh block with the noise
 * floor instead.
 */
#include "Audio/Processes/CModBypass.h"

#include "Audio/CAudioParamStorage.h"

namespace qel {

void CModBypassModule::init() {
    noise.seed();
}

void CModBypassModule::bindParams() {
    CAudioModule::bindParams();
    bindModuleParam(kParamEnable, &enable, &enableChanged);
    bindModuleParam(kParamGroupSolo, &groupSolo, &groupSoloChanged);
}

void CModBypassModule::prepare() {
    if (fullPrepare) {
        const uint32_t pair[2] = {uint32_t(outputs[0].key), outputs[0].group};
        const uint32_t* keys[1] = {pair};
        TChannelSource** found[1] = {};
        owner->findPortChannels(found, keys, 1, 1);
        dry = found[0];
    }
    silence = 0;
    if (!enable || !enable->hasFormat) {
        pass = 1;
    } else {
        const bool bypassed = paramValue(enable, 0.0) >= 0.5;
        pass = bypassed ? 0 : 1;
        if (bypassed && !dry) {
            silence = 1;
            return;
        }
    }
    bool soloActive = false, soloed = false;
    if (groupSolo && groupSolo->hasFormat) {
        for (int32_t g = 0; g < groupSolo->getGroupCount(); ++g) {
            // With first values 0, 1, 0 only group 1 counts as soloed: its channels keep their
            // signal, while those of groups 0 and 2 are silenced.
            if (groupSolo->getElementCount(g) <= 0 || groupSolo->getValues(g)[0] < 0.5) continue;
            soloActive = true;
            if (g == group) soloed = true;
        }
    }
    if (soloActive && !soloed) {
        silence = 1;
        pass = 0;
    }
}

void CModBypassModule::process() {
    double* x = pass ? inputBuffer(0) : silence ? nullptr : (dry && *dry ? (*dry)->buffer : nullptr);
    if (x) {
        // The output needs a reference of its own to the shared block, so the count rises before
        // the pointer is stored.
        ++pooledBlockRefCount(x);
        outputs[0].buffer = x;
        return;
    }
    double* y = acquireBlock();
    fillNoiseFloor(&noise, y, int32_t(blockLength));
    outputs[0].buffer = y;
}

} // namespace qel
