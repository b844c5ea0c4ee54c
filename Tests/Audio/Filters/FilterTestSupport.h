// Helpers of the filter tests: a half-band filter run through the kernels on pooled buffers, the exact DTFT
// of a finite response, and the analytic response of a half-band filter from its coefficients.
#pragma once

#include "Audio/CAudioBufferPool.h"
#include "Audio/Filters/KLVMRKernels.h"
#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace qel::test {

// Sum of h[n] e^{-j omega n} (Horner's rule in e^{-j omega}).
inline std::complex<double> dtft(const std::vector<double>& h, double omega) {
    const std::complex<double> w = std::polar(1.0, -omega);
    std::complex<double> sum = 0.0;
    for (size_t n = h.size(); n-- > 0;) sum = sum * w + h[n];
    return sum;
}

// 1/2 (A(z^2) + z^-1 B(z^2)) at z = e^{j omega}, A and B products of (c + z^-2) / (1 + c z^-2).
inline std::complex<double> halfBandResponse(const std::vector<double>& a, const std::vector<double>& b,
                                             double omega) {
    const std::complex<double> z2 = std::polar(1.0, -2.0 * omega); // z^-2
    auto branch = [&](const std::vector<double>& c) {
        std::complex<double> p = 1.0;
        for (double cj : c) p *= (cj + z2) / (1.0 + cj * z2);
        return p;
    };
    return 0.5 * (branch(a) + std::polar(1.0, -omega) * branch(b));
}

// One half-band filter on pooled buffers: state initialised by the init kernel of its kernel set.
class HalfBandRunner {
public:
    HalfBandRunner(CKLVMRFilterWorkspace& ws, const std::vector<double>& a, const std::vector<double>& b)
        : workspace(ws), spec(ws.getSpec(int32_t(a.size()))) {
        state = pool.acquire(int32_t(spec->stateBytes));
        double* coeffs = pool.acquire(int32_t(8 * (a.size() + b.size())));
        std::memcpy(coeffs, a.data(), 8 * a.size());
        std::memcpy(coeffs + a.size(), b.data(), 8 * b.size());
        runKLVMRKernel2(&workspace, spec->initKernel, int32_t(a.size() + b.size()), state, coeffs, 44100.0);
        releasePooledBlock(coeffs);
    }
    ~HalfBandRunner() {
        releasePooledBlock(state);
        pool.freeBuffers();
    }

    // Filters x in blocks of blockSize samples (the last one shorter).
    std::vector<double> run(const std::vector<double>& x, int32_t blockSize) {
        std::vector<double> y(x.size());
        for (size_t pos = 0; pos < x.size(); pos += size_t(blockSize)) {
            const auto n = int32_t(std::min(size_t(blockSize), x.size() - pos));
            double* in = pool.acquire(8 * n);
            double* out = pool.acquire(8 * n);
            std::memcpy(in, x.data() + pos, 8 * size_t(n));
            runKLVMRKernel3(&workspace, spec->processKernel, n, out, state, in);
            std::memcpy(y.data() + pos, out, 8 * size_t(n));
            releasePooledBlock(in);
            releasePooledBlock(out);
        }
        return y;
    }

    std::vector<double> impulseResponse(size_t n) {
        std::vector<double> x(n, 0.0);
        x[0] = 1.0;
        return run(x, 512);
    }

    CKLVMRFilterWorkspace& workspace;
    const TKLVMRFilterSpec* spec;
    CAudioBufferPool pool;
    double* state = nullptr;
};

} // namespace qel::test
