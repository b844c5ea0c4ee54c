// qel::isRelativelyEqual: the one test of "same value" for doubles in the editor.
//
// Two values count as equal when |a - b| <= (|a| + |b|) * 2.2204461e-16. The constant is this decimal,
// not the exact double epsilon, so that stored layouts, palette data and opacities compare as they
// always have. A NaN or infinite operand never counts as different: the layout engine's change test
// (the negation of this one) therefore never stores such a value. The layout engine, the view boxes,
// view opacities and colour data use it.
//
// Threads: a pure function, any thread.
#pragma once

#include <cmath>

namespace qel {

// The relative tolerance of isRelativelyEqual (a decimal close to, but not equal to, 2^-52).
inline constexpr double kRelativeEqualEpsilon = 2.2204461e-16;

// True unless |a - b| > (|a| + |b|) * kRelativeEqualEpsilon (so a NaN or infinity compares equal).
inline bool isRelativelyEqual(double a, double b) {
    return !(std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * kRelativeEqualEpsilon);
}

} // namespace qel
