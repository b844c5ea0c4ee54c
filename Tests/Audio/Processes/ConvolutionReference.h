// Helpers shared by the convolver tests (the brute-force reference itself is in Support/Dsp.h).
#pragma once
#include "Support/Dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qel::test {

// An impulse that decays like a room or tape response, so that late samples matter but do not dominate.
inline std::vector<double> randomImpulse(size_t n, uint32_t seed) {
    std::vector<double> h = randomSignal(n, seed);
    for (size_t i = 0; i < n; ++i) h[i] *= std::exp(-3.0 * double(i) / double(n));
    return h;
}

// Output positions to check: every one for short cases, else all of the first ones, the neighbourhood of
// every block start and a random sample of the rest.
inline std::vector<size_t> checkPositions(size_t total, size_t impulseLength, uint32_t seed) {
    std::vector<size_t> pos;
    if (total * std::max<size_t>(impulseLength, 1) <= 20'000'000) {
        for (size_t t = 0; t < total; ++t) pos.push_back(t);
        return pos;
    }
    for (size_t t = 0; t < std::min<size_t>(total, 600); ++t) pos.push_back(t);
    for (size_t start : {40, 80, 168, 336, 680, 1360, 2728, 5456, 10920, 21840, 65536, 100000})
        for (size_t t = start; t < start + 24 && t < total; ++t) pos.push_back(t);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> dist(0, total - 1);
    const size_t budget = 100'000'000 / impulseLength;
    for (size_t i = 0; i < budget; ++i) pos.push_back(dist(rng));
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
    return pos;
}

// Feeds `total` samples through `process(x, y, n)` in calls of random lengths (1 .. maxCall, with single
// samples and longer runs mixed in).
inline std::vector<double>
runInRandomCalls(const std::vector<double>& x, uint32_t seed, int32_t maxCall,
                 const std::function<void(const double*, double*, int32_t)>& process) {
    std::vector<double> y(x.size(), 0.0);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> len(1, maxCall);
    std::uniform_int_distribution<int32_t> kind(0, 9);
    size_t t = 0;
    while (t < x.size()) {
        const int32_t k = kind(rng);
        int32_t n = k == 0 ? 1 : k == 1 ? 17 : len(rng);
        n = int32_t(std::min<size_t>(size_t(n), x.size() - t));
        process(x.data() + t, y.data() + t, n);
        t += size_t(n);
    }
    return y;
}

// Checks y against the reference at the given positions: the largest error relative to the reference's RMS
// over those positions (the signal energy) stays within `tolerance`.
inline void expectMatches(const std::vector<double>& y, const std::vector<size_t>& positions,
                          const std::function<double(size_t)>& reference, double tolerance) {
    double errMax = 0.0, energy = 0.0;
    size_t worst = 0;
    for (size_t t : positions) {
        const double r = reference(t);
        energy += r * r;
        const double e = std::abs(y[t] - r);
        if (e > errMax) {
            errMax = e;
            worst = t;
        }
    }
    const double rms = std::sqrt(energy / double(std::max<size_t>(positions.size(), 1)));
    EXPECT_LE(errMax, tolerance * std::max(rms, 1e-300))
        << "worst at " << worst << " (" << y[worst] << " vs " << reference(worst) << "), rms " << rms;
}

} // namespace qel::test
