// qel::CLinearBitmapDC: a software bitmap that can be shown on a surface of the platform.
//
// The pixels keep the bitmap's layout (red, green, blue, ignored byte; top row first; stride
// width x 4) and come from the pooled allocator; showing hands them, unconverted, to a
// plat::DrawSurface, so nothing is copied between drawing and showing on our side. A device
// context stands for the window rectangle (x, y, w, h) in window pixels; scale is window pixels
// per view point and unit the pixel granularity of what is shown (the tile cache computes both).
//
// drawToView shows the part of the bitmap inside a dirty rectangle: the intersection is widened
// to the unit grid of the window, so that at fractional scales the scaled destination falls on
// whole points and neighbouring tiles meet without seams; the source rectangle counts y upward
// from the bottom of the bitmap and the destination y upward from the bottom of the view.
//
// Threads: setSize, releaseImage and drawToView run on the main thread; renderer threads draw
// into the pixels while no drawToView runs for this bitmap (the renderer orders the two).
// Library: qel_graphics.
#pragma once

#include "UI/CLinearBitmap.h"

namespace plat {
class DrawSurface;
}

namespace qel {

class CLinearBitmapDC : public CLinearBitmap {
public:
    CLinearBitmapDC() = default;
    ~CLinearBitmapDC() override;

    // Re-creates the image for the size (its content undefined until drawn: zero here); the same
    // size keeps it; clear is not used. Never fails.
    [[nodiscard]] CError* setSize(uint32_t width, uint32_t height, bool clear) override;
    // Size 0 x 0 and no image.
    void releaseImage();
    // Shows the part of the bitmap inside rect (window pixels) on the surface; nothing without a
    // surface, an image or an overlap with columns and rows.
    void drawToView(plat::DrawSurface* surface, const TRectI& rect);

    bool hasImage() const { return pixels != nullptr; }

    double scale = 1.0;
    int32_t unit = 1;
    int32_t x = 0, y = 0, w = 0, h = 0; // the window rectangle the bitmap stands for
};

} // namespace qel
