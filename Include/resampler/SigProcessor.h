// Stream-processor interface of the resampler library (namespace zef).
//
// Design note. The library converts a block-wise stream of doubles from one sample rate to another.
// Every stage (block convolver, half-band upsampler and downsampler, fractional interpolator) and the
// resampler that chains them are CSigProcessor objects. Each stage consumes its own integer latency
// (it drops its first outputs after construction and after every clear) and hands the fraction that is
// left, in its own output samples, to the constructor of the next stage.
//
// Threads: a processor is used by one thread at a time. Processors share only read-only cached kernels,
// filter banks and FFT objects, whose caches lock themselves (SigCaches.h).
#pragma once

#include "Core/CPool.h"

#include <cstdint>

namespace zef {

class CSigProcessor : public qel::CCheckedObject {
public:
    ~CSigProcessor() override = default;

    // Input samples that must be fed before the first output sample appears, when the next processor of
    // the chain needs nextInLen samples before its own output starts.
    virtual int32_t getInputBeforeOutput(int32_t nextInLen) = 0;
    // Integer latency in output samples left in the output (0 for processors that consume it).
    virtual int32_t getLatency() = 0;
    // Fractional latency in output samples, in [0, 1).
    virtual double getFracLatency() = 0;
    // Largest number of outputs one process call can return for maxInLen inputs.
    virtual int32_t getMaxOutLen(int32_t maxInLen) = 0;
    // Back to the freshly constructed state: history zeroed, latency counters re-armed.
    virtual void clear() = 0;
    // Consumes l samples from ip and writes outputs from op on (op must hold getMaxOutLen(l) samples).
    // Returns the output count; on return op points at the first output (a processor may move op past
    // samples it discards).
    virtual int32_t process(double* ip, int32_t l, double*& op) = 0;
};

} // namespace zef
