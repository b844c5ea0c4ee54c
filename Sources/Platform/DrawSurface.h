// plat::DrawSurface: where a rendered bitmap is shown (the editor's view in a window, or memory).
//
// The renderer hands a surface an image (8-bit red, green, blue and one ignored byte per pixel, top
// row first in memory) with a rectangle of it and a destination rectangle in view points. Both
// rectangles count y upward, from the bottom of the image and of the view, as the window system
// of the original platform does; the surface turns them into its own rows. A destination that
// has as many device pixels as the source has pixels is a 1:1 copy; other sizes are scaled by
// nearest neighbour. Parts outside the image or the surface are left out.
//
// Back ends: an off-screen memory surface (tests, headless use) and an X11 window or pixmap,
// shown by XShmPutImage when the display has MIT-SHM and attaching the shared segment succeeds,
// else by XPutImage, through a staging image in the visual's channel order.
//
// Threads: a surface is used by one thread at a time, the thread that shows the window (main).
// Library: platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct DrawRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// An image as the renderer holds it; the surface only reads it during drawImage.
struct DrawImage {
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, stride = 0;
};

class DrawSurface {
public:
    virtual ~DrawSurface() = default;
    // Height of the view in points.
    virtual double viewHeight() const = 0;
    // Device pixels per view point.
    virtual double deviceScale() const = 0;
    // Copies the source rectangle of the image (pixels, y upward) into the destination rectangle
    // (view points, y upward).
    virtual void drawImage(const DrawImage& image, const DrawRect& source, const DrawRect& destination) = 0;
};

// An off-screen surface of width x height points at the given device scale; its pixels are kept
// in the renderer's layout (red, green, blue, ignored byte), top row first.
class MemorySurface : public DrawSurface {
public:
    MemorySurface(int32_t widthPoints, int32_t heightPoints, double scale);
    double viewHeight() const override { return heightPoints_; }
    double deviceScale() const override { return scale_; }
    void drawImage(const DrawImage& image, const DrawRect& source, const DrawRect& destination) override;

    int32_t pixelWidth() const { return pixelWidth_; }
    int32_t pixelHeight() const { return pixelHeight_; }
    // Pixel (x, y) of the device grid, y downward from the top row, as red | green << 8 | blue << 16.
    uint32_t pixel(int32_t x, int32_t y) const {
        return pixels_[size_t(y) * size_t(pixelWidth_) + size_t(x)] & 0xFFFFFFu;
    }

private:
    int32_t heightPoints_;
    double scale_;
    int32_t pixelWidth_, pixelHeight_;
    std::vector<uint32_t> pixels_;
};

// Destination pixel layout of a copy: one 32-bit word per pixel, each channel at its shift.
struct PixelFormat {
    int32_t redShift = 0, greenShift = 8, blueShift = 16;
};

// The device-pixel rectangle {x, y (downward), w, h} that a destination rectangle in view points
// covers on a device of heightPixels rows at the scale; halves round away from zero.
struct DeviceRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
DeviceRect deviceRectOf(const DrawRect& destination, double viewHeightPoints, double scale);

// Copies the source rectangle of the image into the device rectangle of a 32-bit target
// (target rows of targetStride bytes, targetWidth x targetHeight pixels, origin of the target at
// device (originX, originY)), nearest neighbour, clipped to the target and the image. The device
// rectangle comes by value: no pointer to the caller's copy escapes, which GCC 12 at -O3 took for one
// that dangles in the X11 calls after the copy.
void copyImageToDevice(const DrawImage& image, const DrawRect& source, DeviceRect device, uint8_t* target,
                       int32_t targetStride, int32_t targetWidth, int32_t targetHeight, int32_t originX,
                       int32_t originY, const PixelFormat& format);

// X11 surface on a drawable of the display (a window, or a pixmap in tests). Null with *error set
// when the visual is not 24- or 32-bit TrueColor. useShm false forces XPutImage.
struct X11SurfaceOptions {
    void* display = nullptr; // Display*
    unsigned long drawable = 0;
    void* visual = nullptr; // Visual*
    int32_t depth = 24;
    double heightPoints = 0;
    double scale = 1.0;
    bool useShm = true;
};
class X11Surface : public DrawSurface {
public:
    // Whether the last drawImage went through the shared-memory path.
    virtual bool usedShm() const = 0;
    virtual void setViewHeight(double heightPoints) = 0;
};
std::unique_ptr<X11Surface> makeX11Surface(const X11SurfaceOptions& options, std::string* error);

} // namespace plat
