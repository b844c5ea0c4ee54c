/*
 * Places a rectangle of an image on a grid of device pixels and copies it there. drawImage has
 * deviceRectOf turn the destination from view points, y upward, into device pixels, y downward,
 * and hands the result to copyImageToDevice, which clips, picks source pixels and writes 32-bit
 * words into the buffer it is given. MemorySurface passes its own pixel vector as that buffer,
 * with origin (0, 0) and the default channel order.
 */
#include "Platform/DrawSurface.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {
// NaN gives 0, and the clamp keeps the cast defined for huge values; a fraction is cut toward
// zero.
int32_t toInt(double v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -1.0e9, 1.0e9));
}
} // namespace

// Edges and sizes round half away from zero (std::round: the rule of Core/Numeric.h, which this layer
// below Core does not include).
DeviceRect deviceRectOf(const DrawRect& destination, double viewHeightPoints, double scale) {
    // Edges are rounded, not sizes, so rectangles that touch in points also touch in pixels: at
    // scale 1.5, x 1 to 2 becomes 2 to 3, and x 2 to 3 becomes 3 to 5.
    const double left = std::round(destination.x * scale);
    const double right = std::round((destination.x + destination.w) * scale);
    const double top = std::round((viewHeightPoints - destination.y - destination.h) * scale);
    const double bottom = std::round((viewHeightPoints - destination.y) * scale);
    return DeviceRect{toInt(left), toInt(top), toInt(right - left), toInt(bottom - top)};
}

void copyImageToDevice(const DrawImage& image, const DrawRect& source, DeviceRect device, uint8_t* target,
                       int32_t targetStride, int32_t targetWidth, int32_t targetHeight, int32_t originX,
                       int32_t originY, const PixelFormat& format) {
    if (!image.pixels || device.w < 1 || device.h < 1) return;
    const int64_t sx = toInt(source.x), sw = toInt(source.w), sh = toInt(source.h);
    // An image 100 rows high with source y 10 and height 20 starts at row 70.
    const int64_t sTop = int64_t(image.height) - (toInt(source.y) + sh); // first source row, downward
    if (sw < 1 || sh < 1) return;
    // Device columns and rows inside the target.
    const int64_t i0 = std::max<int64_t>(0, int64_t(originX) - device.x);
    const int64_t i1 = std::min<int64_t>(device.w, int64_t(originX) + targetWidth - device.x);
    const int64_t j0 = std::max<int64_t>(0, int64_t(originY) - device.y);
    const int64_t j1 = std::min<int64_t>(device.h, int64_t(originY) + targetHeight - device.y);
    if (i0 >= i1) return;
    // Source column of every device column: 1:1 when the sizes match, else nearest neighbour.
    std::vector<int32_t> columns(size_t(i1 - i0));
    // Scaling takes the source pixel under the centre of each device pixel: 4 columns onto 2 pick
    // 1 and 3; 2 onto 4 pick 0, 0, 1, 1.
    for (int64_t i = i0; i < i1; ++i)
        columns[size_t(i - i0)] =
            int32_t(device.w == sw ? sx + i : sx + (2 * i + 1) * sw / (2 * int64_t(device.w)));
    const bool sameLayout = format.redShift == 0 && format.greenShift == 8 && format.blueShift == 16;
    for (int64_t j = j0; j < j1; ++j) {
        const int64_t srcRow = device.h == sh ? sTop + j : sTop + (2 * j + 1) * sh / (2 * int64_t(device.h));
        // Rows outside the image leave the target as it was; they are not cleared.
        if (srcRow < 0 || srcRow >= image.height) continue;
        const uint32_t* from = reinterpret_cast<const uint32_t*>(image.pixels + srcRow * image.stride);
        uint32_t* to =
            reinterpret_cast<uint32_t*>(target + (device.y + j - originY) * int64_t(targetStride)) +
            (device.x - originX);
        for (int64_t i = i0; i < i1; ++i) {
            const int32_t srcCol = columns[size_t(i - i0)];
            if (srcCol < 0 || srcCol >= image.width) continue;
            const uint32_t p = from[srcCol];
            to[i] = sameLayout ? (p & 0xFFFFFFu)
                               : (p & 0xFF) << format.redShift | ((p >> 8) & 0xFF) << format.greenShift |
                                     ((p >> 16) & 0xFF) << format.blueShift;
        }
    }
}

// pixels_ is sized from pixelWidth_ and pixelHeight_, so it must stay declared after them.
MemorySurface::MemorySurface(int32_t widthPoints, int32_t heightPoints, double scale)
    : heightPoints_(heightPoints), scale_(scale),
      pixelWidth_(std::max(0, toInt(std::round(widthPoints * scale)))),
      pixelHeight_(std::max(0, toInt(std::round(heightPoints * scale)))),
      pixels_(size_t(pixelWidth_) * size_t(pixelHeight_), 0) {}

void MemorySurface::drawImage(const DrawImage& image, const DrawRect& source, const DrawRect& destination) {
    const DeviceRect device = deviceRectOf(destination, heightPoints_, scale_);
    copyImageToDevice(image, source, device, reinterpret_cast<uint8_t*>(pixels_.data()), pixelWidth_ * 4,
                      pixelWidth_, pixelHeight_, 0, 0, PixelFormat{});
}

} // namespace plat
