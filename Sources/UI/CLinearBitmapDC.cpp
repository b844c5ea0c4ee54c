/*
 * Ties a pixel block's lifetime to its size and shows the dirty part of it. Resizing frees the old
 * block before the base class makes a zeroed one; showing only reads the pixels, window rectangle,
 * scale and unit, which must be set beforehand.
 */
#include "UI/CLinearBitmapDC.h"

#include "Other/CColor.h"
#include "Platform/DrawSurface.h"

#include <algorithm>

namespace qel {

CLinearBitmapDC::~CLinearBitmapDC() {
    releaseImage();
}

CError* CLinearBitmapDC::setSize(uint32_t newWidth, uint32_t newHeight, bool) {
    if (newWidth == width && newHeight == height) return nullptr;
    releaseImage();
    // The release has already left the bitmap at 0 x 0.
    if (newWidth == 0 || newHeight == 0) return nullptr;
    return CLinearBitmap::setSize(newWidth, newHeight, true);
}

void CLinearBitmapDC::releaseImage() {
    freePixels();
}

void CLinearBitmapDC::drawToView(plat::DrawSurface* surface, const TRectI& rect) {
    if (!surface || !pixels) return;
    // 1. Intersection of the window rectangle and the dirty rectangle.
    const int64_t l = std::max<int64_t>(x, rect.x), t = std::max<int64_t>(y, rect.y);
    // The sums are 64-bit so that a far-off rectangle cannot overflow.
    const int64_t r = std::min<int64_t>(int64_t(x) + w, int64_t(rect.x) + rect.w);
    const int64_t b = std::min<int64_t>(int64_t(y) + h, int64_t(rect.y) + rect.h);
    if (r <= l || b <= t) return;
    // 2. Widened to the unit grid (truncating division on the sums).
    const int64_t u = std::max(unit, 1);
    // With unit 4, columns 5 up to 10 widen to 4 up to 12.
    const int64_t left = l - l % u, top = t - t % u;
    const int64_t right = (r + u - 1) / u * u, bottom = (b + u - 1) / u * u;
    // 3. Source rectangle, y upward in the image.
    const double sx = double(left - x), sy = double(int64_t(y) - bottom + int64_t(height));
    // With y 0, height 100 and bottom 40, sy is 60.
    const double sw = double(right - left), sh = double(bottom - top);
    // 4. to 6. Destination in view points, y upward.
    const double viewH = surface->viewHeight();
    plat::DrawRect destination;
    if (scale == 1.0) {
        destination = {double(left), viewH - double(bottom), sw, sh};
    } else {
        // At scale 1.5, rows 3 up to 9 give height 4 and top 2, so the destination starts at viewH
        // - 6.
        const double dh = roundHalfAway(sh / scale);
        destination = {roundHalfAway(double(left) / scale), viewH - (roundHalfAway(double(top) / scale) + dh),
                       roundHalfAway(sw / scale), dh};
    }
    const plat::DrawImage image{pixels, int32_t(width), int32_t(height), stride};
    surface->drawImage(image, plat::DrawRect{sx, sy, sw, sh}, destination);
}

} // namespace qel
