// Scaled copies of image layers: their geometry, the copy list, and copies at the layer's own scale.
#include "Other/CImageLayer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qel {
namespace {

// The layer gets scale 2.0 here, so a copy at s resizes by r = s / 2. The pixels are copied into
// the layer itself, with sharedPixels cleared, which leaves raw as a separate reference.
void rawLayer(CImageLayer& layer, int w, int h, int bytesPerPixel, std::vector<uint8_t>& raw, uint32_t seed,
              int offsetX = 0, int offsetY = 0, int alignment = 0) {
    std::mt19937 rng(seed);
    raw.resize(size_t(w * h * bytesPerPixel));
    for (uint8_t& v : raw) v = uint8_t(rng() % 4 == 0 ? 255 : rng());
    layer.setInfo(0, w, h, offsetX, offsetY, 0, 0, alignment, bytesPerPixel, -1, raw.data(),
                  bytesPerPixel * 8, 2.0, 0.0);
    layer.sharedPixels = nullptr;
    layer.pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer.pixels.begin());
}

struct TGeometry {
    int w, h, x, y;
    double px, py, step;
};

TGeometry geometryOf(const CImageLayer& layer, double s) {
    TGeometry g{};
    layer.getScaledGeometry(s, &g.w, &g.h, &g.x, &g.y, &g.px, &g.py, &g.step);
    return g;
}

// Without alignment, with step = 1 / r, an axis starts at floor(offset x r) and its phase is
// (start + 0.5) x step - 0.5 - offset. Offset 3 at r = 0.5 starts at 1 with phase 1.5 x 2 - 0.5 -
// 3 = -0.5; from there 11 source pixels remain, 5.5 scaled, so 6 columns. An excess of 0.004 pixel
// adds no column, while 1/128 does.
TEST(ScaledCopy, Geometry) {
    struct {
        const char* what;
        int w, h, x, y, alignment;
        double s;
        TGeometry expect;
    } cases[] = {
        {"40 x 40 at 1.25", 40, 40, 0, 0, 0, 1.25, {25, 25, 0, 0, 0.3, 0.3, 1.6}},
        {"offset x 3 at r 0.5", 10, 4, 3, 0, 0, 1.0, {6, 2, 1, 0, -0.5, 0.5, 2.0}},
        {"extent 6.004", 19, 1, 0, 0, 0, 2 * 6.004 / 19, {6, 1, 0, 0, -1, -1, 19 / 6.004}},
        {"extent 6 + 1/128", 1, 1, 0, 0, 0, 12.015625, {7, 7, 0, 0, -1, -1, 1 / 6.0078125}},
        {"own scale", 9, 7, -2, 5, 10, 2.0, {9, 7, -2, 5, 0, 0, 1.0}},
        // 41 x 0.625 = 25.625 pixels in 26, placed by views by its 25 whole pixels: the fraction
        // 0.625 x 1.6 = 1.0 moves the phase, so the content ends on the aligned side of those 25.
        {"alignment 1", 41, 41, 0, 0, 1, 1.25, {26, 26, 0, 0, 0.8, 0.3, 1.6}},
        {"alignment 2", 41, 41, 0, 0, 2, 1.25, {26, 26, 0, 0, 1.3, 0.3, 1.6}},
        {"alignment 8", 41, 41, 0, 0, 8, 1.25, {26, 26, 0, 0, 0.3, 1.3, 1.6}},
        // 6 x 0.875 = 5.25 pixels (a frame corner at 1.75): the fraction 0.25 x 8 / 7.
        {"alignment 2, quarter", 6, 6, 0, 0, 2, 1.75, {6, 6, 0, 0, 1 / 14.0 + 2 / 7.0, 1 / 14.0, 8 / 7.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        std::vector<uint8_t> raw;
        rawLayer(layer, c.w, c.h, 4, raw, 1, c.x, c.y, c.alignment);
        const TGeometry g = geometryOf(layer, c.s);
        EXPECT_EQ(g.w, c.expect.w);
        EXPECT_EQ(g.h, c.expect.h);
        EXPECT_EQ(g.x, c.expect.x);
        EXPECT_EQ(g.y, c.expect.y);
        EXPECT_NEAR(g.step, c.expect.step, 1e-12);
        // -1 marks a phase left unchecked, as in the two extent cases.
        if (c.expect.px != -1) {
            EXPECT_NEAR(g.px, c.expect.px, 1e-12);
        }
        if (c.expect.py != -1) {
            EXPECT_NEAR(g.py, c.expect.py, 1e-12);
        }
    }
}

TEST(ScaledCopy, OneCopyPerScale) {
    CImageLayer layer;
    std::vector<uint8_t> raw;
    rawLayer(layer, 30, 20, 2, raw, 2, 1, 3);
    CImageLayer* a = layer.getScaledCopy(1.5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(layer.getScaledCopy(1.5), a);
    // Scales are compared exactly: a difference of 1e-10 makes a second copy instead of reusing
    // the first.
    CImageLayer* b = layer.getScaledCopy(1.5000000001);
    EXPECT_NE(b, a);
    EXPECT_EQ(layer.scaledCopies.size(), 2);
    EXPECT_EQ(a->isRunLength, 1);
    EXPECT_EQ(a->scale, 1.5);
    // x' = floor(0.75) = 0 leaves phase -1: (30 + 1) x 0.75 = 23.25 -> 24 columns; y' = floor(2.25) = 2
    // leaves phase -1/3: (20 + 1/3) x 0.75 = 15.25 -> 16 rows.
    EXPECT_EQ(a->width, 24);
    EXPECT_EQ(a->height, 16);
    EXPECT_EQ(a->offsetX, 0);
    EXPECT_EQ(a->offsetY, 2);
    // A run-length layer is its own copy.
    EXPECT_EQ(a->getScaledCopy(1.0), a);
    // The request for 1.0 returned the 1.5 copy itself, so copies do not gather copies of their
    // own.
    EXPECT_EQ(a->scaledCopies.size(), 0);
}

// 2.0 is the layer's own scale, so the copy has to hold the raw bytes run-length encoded,
// unchanged by any resampling, at the same size and offsets.
TEST(ScaledCopy, OwnScaleIsTheStoredPixelsEncoded) {
    for (int b : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << b << " bytes per pixel");
        CImageLayer layer;
        std::vector<uint8_t> raw;
        rawLayer(layer, 17, 9, b, raw, 3, -4, 6, 2);
        // Set to values other than 0 to show that the copy drops them, while alignment and
        // baseValue carry over.
        layer.padWidth = 3;
        layer.advance = 5.0;
        CImageLayer* copy = layer.getScaledCopy(2.0);
        ASSERT_NE(copy, nullptr);
        CImageLayer expect;
        expect.width = 17;
        expect.height = 9;
        expect.bytesPerPixel = b;
        expect.encodeRuns(raw.data(), b * 8);
        EXPECT_EQ(copy->width, 17);
        EXPECT_EQ(copy->height, 9);
        EXPECT_EQ(copy->offsetX, -4);
        EXPECT_EQ(copy->offsetY, 6);
        EXPECT_EQ(copy->padWidth, 0);
        EXPECT_EQ(copy->advance, 0.0);
        EXPECT_EQ(copy->alignment, 2);
        EXPECT_EQ(copy->baseValue, layer.baseValue);
        // The sizes must agree before the comparison, since std::equal walks the copy's length
        // through both buffers.
        ASSERT_EQ(copy->getPixelSize(), expect.getPixelSize());
        EXPECT_TRUE(
            std::equal(copy->getPixels(), copy->getPixels() + copy->getPixelSize(), expect.getPixels()));
    }
}

} // namespace
} // namespace qel
