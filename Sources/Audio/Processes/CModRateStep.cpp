/*
 * Changes the sample rate by a factor of two, up by inserting zeros or down by dropping samples.
 * On a format change prepare works out the output channels and remembers where the input buffers
 * are found. Each process call runs the block driver first, because blockLength and the input are
 * read after it, then fills one pooled buffer per channel and gives it away through handOver.
 */
#include "Audio/Processes/CModRateStep.h"

#include "Core/Numeric.h"

#include <algorithm>
#include <cmath>

namespace qel {

void CModRateStep::prepare() {
    if (!formatChanged || !port0) return;
    const double rate = outputRate(portRate);
    const auto latencyOut = uint32_t(outputLatency(inputLatency));
    // outEntries has room for kMaxChannels, so channels beyond that are left out.
    const auto count = uint32_t(std::min<uint32_t>(port0->channelCount, TAudioPort::kMaxChannels));
    for (uint32_t c = 0; c < count; ++c) {
        TChannelFormatEntry& e = outEntries[c];
        e = TChannelFormatEntry{};
        e.key = port0->channels[c].key;
        e.group = port0->channels[c].group;
        e.latency = latencyOut;
    }
    setFormat(outEntries, count, rate);
    inputSources = port0->channelInputs;
    inputChannelCount = int32_t(count);
    // Comes last because the decimator's override reads inputChannelCount.
    formatPrepared();
}

const double* CModRateStep::input(int32_t c) const {
    if (!inputSources || !inputSources[c]) return nullptr;
    return inputSources[c]->buffer;
}

void CModRateStep::handOver(int32_t c, double* buffer, uint32_t length) {
    const int32_t k = outConnectionCount > 0 ? int32_t(outLinks.size()) : 0;
    if (k == 0) {
        releasePooledBlock(buffer);
        return;
    }
    // The buffer arrives with one reference and each link uses up one: for three links, two are
    // added. They are added before the loop so that a release for a link without an entry cannot
    // free the block early.
    pooledBlockRefCount(buffer) += uint32_t(k - 1);
    for (CAudioPortLink* link : outLinks) {
        TLinkChannel* entry = link->byKey[outEntries[c].key & (CAudioPortLink::kMaxKeys - 1)];
        if (!entry) {
            releasePooledBlock(buffer);
            continue;
        }
        releasePooledBlockRef(&entry->buffer); // a block the consumer never took
        entry->buffer = buffer;
        link->blockLength = length;
    }
}

void CModInterpolator::process() {
    processBlock();
    const uint32_t n = blockLength;
    for (int32_t c = 0; c < inputChannelCount; ++c) {
        double* out = pool->acquire(int32_t(2 * n * sizeof(double)));
        const double* x = input(c);
        if (x) {
            for (uint32_t i = 0; i < n; ++i) {
                // A NaN fails the comparison too and becomes 0.
                const double v = std::fabs(x[i]) <= kInputLimit ? x[i] : 0.0;
                out[2 * i] = v + v;
                out[2 * i + 1] = 0.0;
            }
        } else {
            for (uint32_t i = 0; i < 2 * n; ++i) out[i] = 0.0;
        }
        handOver(c, out, 2 * n);
    }
    releaseOutputBuffers();
}

void CModDecimator::formatPrepared() {
    stepDelays.deleteAll();
    // An input latency of 5 needs the delay: 6 samples halve to 3, as outputLatency reports. An
    // even latency needs none.
    if ((inputLatency & 1) == 0 || inputChannelCount < 1) return;
    for (int32_t c = 0; c < inputChannelCount; ++c) {
        auto* d = new CSigModDelay();
        // The fade length depends on the rate, hence new delays on each format change; at 48000 it
        // is 720 samples.
        d->init(pool, kDelayBlockSize, roundToInt32(portRate * kDelayFadeSeconds), 0, 0);
        d->setDelay(&d->tap, 1, 0.5);
        stepDelays.add(d);
    }
}

void CModDecimator::reset() {
    CAudioProcessBase::reset();
    for (CSigModDelay* d : stepDelays) d->reset();
}

void CModDecimator::process() {
    processBlock();
    const uint32_t n = blockLength;
    const uint32_t m = n >> 1;
    for (int32_t c = 0; c < inputChannelCount; ++c) {
        const double* x = input(c);
        double* out;
        if (!stepDelays.isEmpty() && c < stepDelays.size()) {
            out = pool->acquire(int32_t(n * sizeof(double)));
            CSigModDelay* d = stepDelays[c];
            if (x) {
                d->awaitingFirstBlock = 0;
                d->run(x, out, int32_t(n));
            } else {
                for (uint32_t i = 0; i < n; ++i) out[i] = 0.0;
            }
            if (n > 1)
                for (uint32_t i = 0; i < m; ++i) out[i] = out[2 * i];
        } else {
            out = pool->acquire(int32_t(m * sizeof(double)));
            if (x && n > 1)
                for (uint32_t i = 0; i < m; ++i) out[i] = x[2 * i];
            else
                for (uint32_t i = 0; i < m; ++i) out[i] = 0.0;
        }
        handOver(c, out, m);
    }
    // Dropped only now, since input returned pointers into these blocks.
    releaseOutputBuffers();
}

} // namespace qel
