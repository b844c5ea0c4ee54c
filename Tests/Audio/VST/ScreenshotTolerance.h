// How far a screenshot of the editor may stray from its reference picture. The window is compared region
// by region (each visible view, and the window around them), each region on its own: a pixel differs when
// one of its channels is more than kChannelTolerance from the reference (rounding); a region fails when
// more than kRegionOutliers of its pixels differ (an anti-aliased edge that moves a little between
// machines), or when one pixel differs by more than kGlyphContrast (an edge that moves only shades its
// pixels a little; ink where there was none, or none where there was, is a glyph or a stroke changed).
// One changed glyph of a caption at scale 1 ("1X" drawn as "2X") changes some twenty pixels, several of
// them by more than half the contrast of the text.
#pragma once

#include <cstdint>

namespace qel::test {

inline constexpr int32_t kChannelTolerance = 2;
inline constexpr int32_t kRegionOutliers = 6;
inline constexpr int32_t kGlyphContrast = 96;

} // namespace qel::test
