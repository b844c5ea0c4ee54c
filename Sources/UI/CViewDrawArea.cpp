/*
 * Turns fractional edges into whole pixels and cuts an area to the one it is clipped by. Clipping
 * reads the parent's stored result, so the parent must be updated first.
 */
#include "UI/CViewDrawArea.h"

#include "Core/Numeric.h"

#include <algorithm>

namespace qel {

namespace {

// Sub-pixel grid of the pixel rule.
constexpr double kEdgeGrid = 128.0;

} // namespace

int32_t edgeToPixel(double edge) {
    return roundToInt32(double(roundToInt64(edge * kEdgeGrid)) / kEdgeGrid);
}

TRectI rectToPixels(double x, double y, double width, double height) {
    const int32_t left = edgeToPixel(x), top = edgeToPixel(y);
    // Edges are rounded, not sizes, so boxes that share an edge meet without a gap: x 10.3 with
    // width 5.4 runs from 10 to 16, 6 pixels, though 5.4 alone rounds to 5.
    const int32_t right = edgeToPixel(x + width), bottom = edgeToPixel(y + height);
    return {left, top, int32_t(int64_t(right) - left), int32_t(int64_t(bottom) - top)};
}

void CViewDrawArea::clip() {
    clippedRect = pixelRect;
    if (!clipBy) return;
    const TRectI& a = pixelRect;
    const TRectI& b = clipBy->clippedRect;
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    if (x1 > x0 && y1 > y0) {
        clippedRect = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    } else {
        clippedRect.w = 0;
        clippedRect.h = 0;
    }
}

void CViewDrawArea::setPixelRect(const TRectI& rect) {
    pixelRect = rect;
    clip();
}

} // namespace qel
