// Screenshots of the editor's windows: a picture (device pixels, read from a headless window's memory
// surface or from an X11 window) written as a PNG and compared with a reference PNG through Cairo's PNG
// reader and writer.
//
// A comparison passes when both images have the same size and every region of the window (each visible
// view's box, and the window around them) holds the tolerance of ScreenshotTolerance.h on its own. A
// pixel belongs to the smallest region that holds it (a caption's box over the control around it). A failed
// comparison names each region that differs and by how many pixels, and leaves the actual image and a
// difference image (black where equal, the channel differences scaled up elsewhere) beside each other in
// the folder given.
#pragma once

#include "Platform/DrawSurface.h"
#include "ScreenshotTolerance.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// A part of the window compared on its own, in device pixels; name says which view it is.
struct Region {
    std::string name;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The name of the pixels outside every region.
inline constexpr const char* kWindowRegion = "the window";

// Reads an RGB PNG; nothing when it cannot be read.
inline std::optional<Picture> readPicturePng(const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    std::optional<Picture> picture;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(image);
        picture = Picture{cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), {}};
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        picture->pixels.reserve(size_t(picture->width) * size_t(picture->height));
        for (int32_t y = 0; y < picture->height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            for (int32_t x = 0; x < picture->width; ++x)
                picture->pixels.push_back((row[x] >> 16 & 0xFF) | (row[x] & 0xFF00) | (row[x] & 0xFF) << 16);
        }
    }
    cairo_surface_destroy(image);
    return picture;
}

// Compares two pictures of the same size region by region; "" when every region holds the tolerance,
// else each region that does not, with the count of its differing pixels and its largest channel
// difference. diff (when given) receives the channel differences, scaled up.
inline std::string comparePictures(const Picture& actual, const Picture& expected,
                                   const std::vector<Region>& regions, Picture* diff = nullptr) {
    if (actual.width != expected.width || actual.height != expected.height)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) +
               ", reference " + std::to_string(expected.width) + " x " + std::to_string(expected.height);
    const int32_t width = actual.width, height = actual.height;
    // Each pixel's region: the smallest that holds it (a caption over the control around it), the later
    // of two the same size, else the window (index regions.size()).
    std::vector<size_t> order(regions.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return int64_t(regions[a].width) * regions[a].height > int64_t(regions[b].width) * regions[b].height;
    });
    std::vector<uint32_t> owner(size_t(width) * size_t(height), uint32_t(regions.size()));
    for (const size_t k : order) {
        const Region& r = regions[k];
        for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y)
            for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x)
                owner[size_t(y) * size_t(width) + size_t(x)] = uint32_t(k);
    }
    struct Count {
        int64_t outliers = 0;
        int32_t worst = 0;
    };
    std::vector<Count> counts(regions.size() + 1);
    if (diff) *diff = Picture{width, height, std::vector<uint32_t>(actual.pixels.size(), 0)};
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        const uint32_t a = actual.pixels[i], e = expected.pixels[i];
        int32_t worst = 0;
        uint32_t shown = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t d = std::abs(int32_t(a >> shift & 0xFF) - int32_t(e >> shift & 0xFF));
            worst = std::max(worst, d);
            shown |= uint32_t(std::min(255, d * 8)) << shift;
        }
        if (diff) diff->pixels[i] = shown;
        if (worst <= kChannelTolerance) continue;
        Count& count = counts[owner[i]];
        ++count.outliers;
        count.worst = std::max(count.worst, worst);
    }
    std::string result;
    for (size_t k = 0; k < counts.size(); ++k) {
        const Count& c = counts[k];
        if (c.outliers <= kRegionOutliers && c.worst <= kGlyphContrast) continue;
        result += std::string(result.empty() ? "" : "; ") + "region " +
                  (k < regions.size() ? regions[k].name : kWindowRegion) + ": " + std::to_string(c.outliers) +
                  " pixels differ by more than " + std::to_string(kChannelTolerance) + ", the most by " +
                  std::to_string(c.worst);
    }
    return result;
}

// Compares the picture with the reference PNG region by region; "" when they match, else what differs.
// On a mismatch the actual image goes to failDir/<name>.actual.png and the difference to
// failDir/<name>.diff.png.
inline std::string comparePictureWithPng(const Picture& picture, const std::string& reference,
                                         const std::vector<Region>& regions, const std::string& failDir,
                                         const std::string& name) {
    const std::optional<Picture> expected = readPicturePng(reference);
    if (!expected) return "cannot read the reference " + reference;
    Picture diff;
    std::string result = comparePictures(picture, *expected, regions, &diff);
    if (!result.empty()) {
        const std::string actualPath = failDir + "/" + name + ".actual.png";
        writePicturePng(picture, actualPath);
        result += "; actual image " + actualPath;
        if (!diff.pixels.empty()) {
            const std::string diffPath = failDir + "/" + name + ".diff.png";
            writePicturePng(diff, diffPath);
            result += ", difference " + diffPath;
        }
    }
    return result;
}

} // namespace qel::test
