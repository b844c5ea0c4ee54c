// Small processes that stand in for modules in the graph tests: a source that emits given signals, a
// leaf gain with an added latency that counts its prepares, a sink that records what reaches it, and a
// container that only drives its inputs.
#pragma once

#include "Audio/CAudioProcessBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace qel::test {

// The pool set and process environment of one test instance.
struct TGraphInstance {
    TGraphInstance() {
        poolSet.init();
        env.poolSet = &poolSet;
        env.pool = poolSet.getPool(0);
    }
    ~TGraphInstance() { poolSet.release(); }
    // Sets the fields instantiation sets.
    template <class P> P* make(P* process) {
        process->environment = &env;
        process->poolSet = &poolSet;
        process->pool = env.pool;
        return process;
    }
    CAudioBufferPoolSet poolSet;
    TAudioProcessEnv env;
};

// Hands one buffer per channel to every outgoing link (extra references for several consumers).
inline void emitToLinks(CAudioProcessBase* p, const std::vector<double*>& buffers, uint32_t length) {
    for (uint32_t k = 0; k < p->channelCount; ++k) {
        double* b = buffers[k];
        if (p->outLinks.isEmpty()) {
            releasePooledBlock(b);
            continue;
        }
        pooledBlockRefCount(b) += uint32_t(p->lastOutConnection);
        for (CAudioPortLink* link : p->outLinks) link->byKey[p->format[k].key & 31]->buffer = b;
    }
    for (CAudioPortLink* link : p->outLinks) link->blockLength = length;
}

class CTestSource : public CAudioProcessBase {
public:
    // Output channels with keys `keys`, all of one group and latency.
    void configure(std::vector<int32_t> keys, double rate, uint32_t latency = 0, uint32_t group = 0) {
        std::vector<TChannelFormatEntry> f(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            f[i].key = keys[i];
            f[i].group = group;
            f[i].latency = latency;
        }
        setFormat(f.data(), uint32_t(f.size()), rate);
    }
    // One block: sample i of channel k is value(k, position + i). Returns the buffers handed on (kept
    // in a member, so that a steady block allocates nothing).
    const std::vector<double*>& emit(uint32_t length) {
        sent.clear();
        for (uint32_t k = 0; k < channelCount; ++k) {
            double* b = pool->acquire(int32_t(length * sizeof(double)));
            for (uint32_t i = 0; i < length; ++i) b[i] = value(int32_t(k), position + int64_t(i));
            sent.push_back(b);
        }
        emitToLinks(this, sent, length);
        position += length;
        return sent;
    }
    std::function<double(int32_t, int64_t)> value = [](int32_t k, int64_t i) {
        return 1.0 + k + 1e-3 * double(i % 1000);
    };
    int64_t position = 0;
    std::vector<double*> sent;
};

// y = gain x per input channel of port 0; the output carries the input latency plus `addedLatency`.
class CTestGain : public CAudioProcessBase {
public:
    void prepare() override {
        ++prepares;
        if (formatChanged || !formatSet) {
            formatSet = true;
            TChannelFormatEntry f[TAudioPort::kMaxChannels];
            for (uint32_t k = 0; k < port0->channelCount; ++k) {
                f[k].key = port0->channels[k].key;
                f[k].group = port0->channels[k].group;
                f[k].latency = port0->channels[k].latency + addedLatency;
            }
            setFormat(f, port0->channelCount, portRate);
        }
    }
    void process() override {
        processBlock();
        out.clear();
        for (uint32_t k = 0; k < channelCount; ++k) {
            const double* x = port0->channelInputs[k]->buffer;
            double* y = pool->acquire(int32_t(blockLength * sizeof(double)));
            for (uint32_t i = 0; i < blockLength; ++i) y[i] = gain * x[i];
            out.push_back(y);
        }
        emitToLinks(this, out, blockLength);
        releaseOutputBuffers();
    }
    double gain = 1.0;
    uint32_t addedLatency = 0;
    std::vector<double*> out;
    int prepares = 0;
    bool formatSet = false;
};

// Records the samples of every channel of port 0 (by key) and the reference counts seen.
class CTestSink : public CAudioProcessBase {
public:
    void prepare() override { ++prepares; }
    void process() override {
        processBlock();
        for (TAudioPort* port : ports) {
            for (uint32_t k = 0; k < port->channelCount; ++k) {
                const double* x = port->channelInputs[k] ? port->channelInputs[k]->buffer : nullptr;
                if (!x) continue;
                auto& seen = samples[int32_t(port->id) * 100 + port->channels[k].key];
                seen.insert(seen.end(), x, x + blockLength);
            }
        }
        if (hook) hook(this);
        releaseOutputBuffers();
    }
    std::map<int32_t, std::vector<double>> samples; // port * 100 + key
    std::function<void(CTestSink*)> hook;
    int prepares = 0;
};

// A container: drives its inputs (pass-through) and runs nothing itself.
class CTestContainer : public CAudioProcessBase {
public:
    CTestContainer() { isLeaf = 0; }
    void process() override {
        processBlock();
        releaseOutputBuffers();
    }
};

} // namespace qel::test
