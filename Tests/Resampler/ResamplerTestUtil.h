// Helpers shared by the resampler tests and the benchmark: run a processor over a whole signal.
#pragma once

#include "resampler/SigProcessor.h"

#include <cstdint>
#include <vector>

namespace zef::test {

// Feeds the signal in blocks of the given sizes (cycled), then zeros until `wanted` outputs are collected.
inline std::vector<double> runProcessor(CSigProcessor& p, const std::vector<double>& input, size_t wanted,
                                        const std::vector<int32_t>& blockSizes = {512}) {
    std::vector<double> out;
    out.reserve(wanted);
    std::vector<double> block;
    size_t pos = 0;
    size_t b = 0;
    int32_t guard = 0;
    while (out.size() < wanted && guard < 1000000) {
        const int32_t len = blockSizes[b++ % blockSizes.size()];
        block.assign(size_t(len), 0.0);
        for (int32_t i = 0; i < len && pos < input.size(); ++i) block[size_t(i)] = input[pos++];
        double* op = nullptr;
        std::vector<double> outBuf(size_t(p.getMaxOutLen(len)) + 1);
        op = outBuf.data();
        const int32_t n = p.process(block.data(), len, op);
        for (int32_t i = 0; i < n && out.size() < wanted; ++i) out.push_back(op[i]);
        ++guard;
    }
    return out;
}

} // namespace zef::test
