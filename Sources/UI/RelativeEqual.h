// qel::isRelativelyEqual: the one test of "same value" for doubles in the editor's libraries (the
// layout engine, qel_ui and qel_controls): no file of theirs writes a tolerance of its own.
//
// Two values count as equal when |a - b| <= (|a| + |b|) * 2.2204461e-16. The constant is this decimal,
// not the exact double epsilon, so that stored layouts, palette data and opacities compare as they
// always have. A NaN or infinite operand never counts as different: the layout engine's change test
// (the negation of this one) therefore never stores such a value. A value is zero when it is equal to
// 0.0 (true only for 0, and for a NaN or infinity).
//
// Outside these libraries the same test is written where its library cannot reach this header: the
// colour conversion (Other/CColor.cpp, qel_graphics, which lies beside the layout engine, not above
// it), the timer queue of qel_core, the gain module and the parameter converters of the audio side.
//
// Threads: a pure function, any thread.
// Library: qel_layout.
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
