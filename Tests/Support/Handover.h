// The bounds a change of what plays (a tape handed over, the impulse switched on or off) keeps on a steady
// sine: no step beyond the tone's own and the fade's slope, the tone's own recurrence unbroken, and no gap.
//
// Threads: any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace qel::test {

// A span of samples left out of the bounds: a silence the plug-in core makes on purpose (its path gate).
using SampleSpan = std::pair<std::size_t, std::size_t>;

// A sine of `w` radians a sample (samples of `y`) through changes from `from` to `end`, against its steady
// windows, the `window` samples before `from` and before `end`, for a fade of `fade` samples:
//  - no step from one sample to the next beyond the tone's own and what the fade allows: the input's raised
//    cosine moves at most pi / (2 F) a sample over F samples, which adds at most that times the level to a
//    step through each of the two sides (both near unity gain at the tone);
//  - the tone's own recurrence, y[n+1] - 2 cos(w) y[n] + y[n-1], which is zero for a steady sine of that
//    frequency whatever its level and phase, within twice what the steady windows leave and what the fade
//    moves it: the two sides' sum changes by at most twice the level times pi / (2 F) a sample, against a
//    sine's central difference of 2 sin(w). A cut leaves the impulses' own taps there, several times that;
//  - no gap: every `gapWindow` samples hold a peak of at least a third of the quieter steady level.
// Samples inside `skip` (and one either side) are not measured.
template <typename T>
void expectSmoothHandover(const std::vector<T>& y, std::size_t from, std::size_t end, std::size_t window,
                          double w, double fade, std::size_t gapWindow,
                          const std::vector<SampleSpan>& skip = {}) {
    const double pi = 3.14159265358979323846;
    const double twoCos = 2.0 * std::cos(w);
    const std::size_t size = std::min(end, y.size());
    // Plain loops over the samples: the tables that use this measure tens of thousands of changes.
    std::vector<char> skippedSamples(size + 1, 0);
    char* const skipped = skippedSamples.data();
    const T* const v = y.data();
    for (const SampleSpan& span : skip)
        for (std::size_t i = span.first > 0 ? span.first - 1 : 0; i <= span.second + 1 && i < size; ++i)
            skipped[i] = 1;
    struct TFigures {
        double peak = 0.0, step = 0.0, residual = 0.0;
    };
    const auto measure = [&](std::size_t a, std::size_t b) {
        TFigures f;
        for (std::size_t i = a < 1 ? 1 : a; i + 1 < b && i + 1 < size; ++i) {
            if (skipped[i]) continue;
            const double here = double(v[i]);
            const double peak = here < 0 ? -here : here;
            double step = here - double(v[i - 1]);
            step = step < 0 ? -step : step;
            double residual = double(v[i + 1]) - twoCos * here + double(v[i - 1]);
            residual = residual < 0 ? -residual : residual;
            if (peak > f.peak) f.peak = peak;
            if (step > f.step) f.step = step;
            if (residual > f.residual) f.residual = residual;
        }
        return f;
    };
    const TFigures before = measure(from - window, from);
    const TFigures after = measure(end - window, end);
    const double level = std::max(before.peak, after.peak);
    ASSERT_GT(std::min(before.peak, after.peak), 0.0) << "no tone in a steady window";
    const TFigures change = measure(from - 1, end);
    const double ownStep = std::max(before.step, after.step);
    EXPECT_LE(change.step, 1.01 * ownStep + level * pi / fade) << "a step in the change";
    const double ownResidual = std::max(before.residual, after.residual);
    const double moved = 2.0 * level * pi / (2.0 * fade) * 2.0 * std::sin(w);
    EXPECT_LE(change.residual, 2.0 * ownResidual + moved)
        << "the tone broken in the change (a fade cut short)";
    double lowest = level;
    for (std::size_t i = from; i + gapWindow <= end; i += gapWindow) {
        bool clear = true;
        for (std::size_t j = i; j < i + gapWindow && clear; ++j) clear = !skipped[j];
        if (clear) lowest = std::min(lowest, measure(i, i + gapWindow + 1).peak);
    }
    EXPECT_GE(lowest, std::min(before.peak, after.peak) / 3.0) << "a gap in the change";
}

} // namespace qel::test
