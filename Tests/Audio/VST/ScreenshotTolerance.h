// How far a screenshot of the editor may stray from its reference picture: every channel of every pixel
// within kChannelTolerance, but for at most kOutlierFraction of the pixels (text edges and rounding may
// move a little between machines and hosts).
#pragma once

#include <cstdint>

namespace qel::test {

inline constexpr int32_t kChannelTolerance = 2;
inline constexpr double kOutlierFraction = 0.001;

} // namespace qel::test
