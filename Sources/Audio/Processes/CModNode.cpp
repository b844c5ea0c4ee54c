/*
 * Passes a block's buffers on by reference, and writes the latency that reaches the end of the
 * graph into the audio environment.
 */
#include "Audio/Processes/CModNode.h"

#include "Audio/CAudioEnv.h"

namespace qel {

void CModNode::prepare() {
    if (!formatChanged) return;
    setFormat(port0->channels, port0->channelCount, portRate);
}

void CModNode::process() {
    processBlock();
    const uint32_t links = uint32_t(outLinks.size());
    if (links > 0) {
        for (uint32_t k = 0; k < port0->channelCount; ++k) {
            double* buffer = port0->channelInputs[k] ? port0->channelInputs[k]->buffer : nullptr;
            if (!buffer) continue;
            for (CAudioPortLink* link : outLinks) {
                TLinkChannel* entry = link->byKey[port0->channels[k].key & (CAudioPortLink::kMaxKeys - 1)];
                if (!entry) continue;
                // The new reference is counted before the old one is dropped: if both were the
                // same block, the reverse order could free it.
                ++pooledBlockRefCount(buffer);
                releasePooledBlockRef(&entry->buffer); // a block the consumer never took
                entry->buffer = buffer;
            }
        }
        for (CAudioPortLink* link : outLinks) link->blockLength = blockLength;
    }
    releaseOutputBuffers();
}

void CModOutput::prepare() {
    if (!formatChanged || !environment || !environment->audioEnv) return;
    plat::SpinLockGuard guard(environment->audioEnv->lock);
    // A negative latency would wrap to a huge unsigned number, so it is written as 0.
    environment->audioEnv->latency = uint32_t(inputLatency > 0 ? inputLatency : 0);
}

} // namespace qel
