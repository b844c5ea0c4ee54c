// Screenshots of the editor's windows: a picture (device pixels, read from a headless window's memory
// surface or from an X11 window) written as a PNG and compared with a reference PNG through Cairo's PNG
// reader and writer.
//
// A comparison passes when both images have the same size and every channel of every pixel lies within
// kChannelTolerance of the reference, but for at most kOutlierFraction of the pixels (text edges and
// rounding may move a little between machines). A failed comparison leaves the actual image and a
// difference image (black where equal, the channel differences scaled up elsewhere) beside each other
// in the folder given, and says where they are.
#pragma once

#include "Platform/DrawSurface.h"
#include "ScreenshotTolerance.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::test {

// Device pixels, top row first, each red | green << 8 | blue << 16.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t pixel(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Picture pictureOf(const plat::MemorySurface& surface) {
    Picture picture{surface.pixelWidth(), surface.pixelHeight(), {}};
    picture.pixels.reserve(size_t(picture.width) * size_t(picture.height));
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) picture.pixels.push_back(surface.pixel(x, y));
    return picture;
}

// Writes the picture as an opaque RGB PNG; "" or the reason it failed.
inline std::string writePicturePng(const Picture& picture, const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixel(x, y);
            row[x] = (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        }
    }
    cairo_surface_mark_dirty(image);
    const cairo_status_t status = cairo_surface_write_to_png(image, path.c_str());
    cairo_surface_destroy(image);
    return status == CAIRO_STATUS_SUCCESS ? ""
                                          : "cannot write " + path + ": " + cairo_status_to_string(status);
}

// Compares the picture with the reference PNG; "" when they match, else what differs. On a mismatch
// the actual image goes to failDir/<name>.actual.png and the difference to failDir/<name>.diff.png.
inline std::string comparePictureWithPng(const Picture& picture, const std::string& reference,
                                         const std::string& failDir, const std::string& name) {
    cairo_surface_t* expected = cairo_image_surface_create_from_png(reference.c_str());
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(expected);
        return "cannot read the reference " + reference;
    }
    const int32_t width = picture.width, height = picture.height;
    std::string result;
    const int32_t refWidth = cairo_image_surface_get_width(expected);
    const int32_t refHeight = cairo_image_surface_get_height(expected);
    if (refWidth != width || refHeight != height) {
        result = "size " + std::to_string(width) + " x " + std::to_string(height) + ", reference " +
                 std::to_string(refWidth) + " x " + std::to_string(refHeight);
    }
    cairo_surface_t* diff =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1));
    cairo_surface_flush(diff);
    cairo_surface_flush(expected);
    int64_t outliers = 0;
    if (result.empty()) {
        const unsigned char* ref = cairo_image_surface_get_data(expected);
        const int refStride = cairo_image_surface_get_stride(expected);
        unsigned char* out = cairo_image_surface_get_data(diff);
        const int outStride = cairo_image_surface_get_stride(diff);
        for (int32_t y = 0; y < height; ++y) {
            const auto* refRow = reinterpret_cast<const uint32_t*>(ref + y * refStride);
            auto* outRow = reinterpret_cast<uint32_t*>(out + y * outStride);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = picture.pixel(x, y);
                const int32_t actual[3] = {int32_t(p & 0xFF), int32_t(p >> 8 & 0xFF),
                                           int32_t(p >> 16 & 0xFF)};
                const uint32_t r = refRow[x];
                const int32_t wanted[3] = {int32_t(r >> 16 & 0xFF), int32_t(r >> 8 & 0xFF),
                                           int32_t(r & 0xFF)};
                int32_t worst = 0;
                uint32_t shown = 0;
                for (int c = 0; c < 3; ++c) {
                    const int32_t d = std::abs(actual[c] - wanted[c]);
                    worst = std::max(worst, d);
                    shown |= uint32_t(std::min(255, d * 8)) << (16 - 8 * c);
                }
                if (worst > kChannelTolerance) ++outliers;
                outRow[x] = shown;
            }
        }
        cairo_surface_mark_dirty(diff);
        const int64_t allowed = int64_t(double(width) * double(height) * kOutlierFraction);
        if (outliers > allowed)
            result = std::to_string(outliers) + " pixels differ by more than " +
                     std::to_string(kChannelTolerance) + " (allowed " + std::to_string(allowed) + ")";
    }
    if (!result.empty()) {
        const std::string actualPath = failDir + "/" + name + ".actual.png";
        const std::string diffPath = failDir + "/" + name + ".diff.png";
        writePicturePng(picture, actualPath);
        if (outliers > 0) cairo_surface_write_to_png(diff, diffPath.c_str());
        result += "; actual image " + actualPath + (outliers > 0 ? ", difference " + diffPath : "");
    }
    cairo_surface_destroy(diff);
    cairo_surface_destroy(expected);
    return result;
}

} // namespace qel::test
