// The software bitmap: alpha thresholds, both blends, fills, lines, clipping, strips and copies.
#include "UI/CLinearBitmap.h"

#include "Other/CColor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qel {
namespace {

// Checks the software bitmap by exact 32-bit pixel values, which px packs with red in the lowest
// byte and alpha in the highest. Most tests give a bitmap a known content through sized, draw on
// it and compare single pixels or the whole image from pixelsOf. The expected values are worked
// out by hand, taken from the scalar blend functions, or drawn by a simpler route such as a second
// bitmap or a reference line. Blend weights are integers in which 32768 is full and 16384 one
// half. Random cases use fixed seeds, so a failure repeats.
constexpr uint32_t px(int r, int g, int b, int a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Writes each pixel itself because setSize keeps the old content when the size is unchanged; this
// lets tests call it again as a reset. A failed assertion here leaves only this helper, not the
// calling test.
void sized(CLinearBitmap& bm, uint32_t w, uint32_t h, uint32_t fill) {
    ASSERT_EQ(bm.setSize(w, h, true), nullptr);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) bm.row(int32_t(y))[x] = fill;
}

// Row by row from the top, so pixel (x, y) is element y * width + x; the copy tests index the
// result that way.
std::vector<uint32_t> pixelsOf(const CLinearBitmap& bm) {
    std::vector<uint32_t> v;
    for (uint32_t y = 0; y < bm.height; ++y)
        for (uint32_t x = 0; x < bm.width; ++x) v.push_back(bm.pixelAt(int32_t(x), int32_t(y)));
    return v;
}

// The alpha byte is random too, so the copies and blends are tested on all four bytes.
void randomFill(CLinearBitmap& bm, std::mt19937& rng) {
    for (uint32_t y = 0; y < bm.height; ++y)
        for (uint32_t x = 0; x < bm.width; ++x) bm.row(int32_t(y))[x] = rng();
}

TEST(CLinearBitmap, FillAlphaThresholdsAndBlends) {
    CColor red;
    red.buildLinearRamp(255, 0, 0);
    // A is the opacity times 32768, rounded: 0.0039 x 32768 = 127.8 gives 128, which still draws
    // nothing, and 0.9961 x 32768 = 32640.2 gives 32640, which stores the colour unblended.
    struct {
        double opacity;
        uint32_t expect;
    } cases[] = {
        {0.0039, px(0, 0, 0, 0)},       // A = 128: nothing
        {0.004, px(1, 0, 0, 1)},        // A = 131: (255 x 131 + 16384) >> 15 = 1
        {0.5, px(128, 0, 0, 128)},      // A = 16384
        {0.9961, px(255, 0, 0, 255)},   // A = 32640: stored
        {std::nan(""), px(0, 0, 0, 0)}, // no alpha at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity);
        CLinearBitmap bm;
        sized(bm, 7, 3, 0);
        bm.fillRect({0, 0, 7, 3}, red, 255, c.opacity);
        for (uint32_t v : pixelsOf(bm)) EXPECT_EQ(v, c.expect);
    }
    // The ramp's opacity multiplies in: 0.5 x 0.5 = A 8192 over black gives 64.
    CColor half;
    // Contrast 1.0 makes the whole ramp white, so only the two opacities decide the result: (255 x
    // 8192 + 16384) >> 15 = 64.
    half.buildRamp(255, 255, 255, 1.0, 0.5, 0.0);
    CLinearBitmap bm;
    sized(bm, 2, 2, px(0, 0, 0, 255));
    bm.fillRect({0, 0, 2, 2}, half, 255, 0.5);
    EXPECT_EQ(bm.pixelAt(1, 1), px(64, 64, 64, 255));
}

TEST(CLinearBitmap, RoundingAndTruncatingBlendsDiffer) {
    // White toward black at A = 16384: rounding 127.5 -> 128 on all bytes, truncating 127 with byte 3 kept.
    const uint32_t white = px(255, 255, 255, 200), black = px(0, 0, 0, 255);
    // Alpha is blended like a colour here: halfway from 200 to 255 is 227.5, rounded to 228.
    EXPECT_EQ(blendPixelRounding(white, black, 16384), px(128, 128, 128, 228));
    EXPECT_EQ(blendPixelTruncating(white, black, 16384), px(127, 127, 127, 200));
    CLinearBitmap bm;
    sized(bm, 10, 1, white);
    // The horizontal span uses the rounding blend and the general line the truncating one, so the
    // two are not interchangeable. They cover columns 0 to 4 and 5 to 9 and never blend the same
    // pixel twice.
    bm.drawHLine(0, 4, 0, 0, 0, 0, 16384);
    bm.drawLineBlended(5, 0, 9, 0, 0, 0, 0, 16384);
    EXPECT_EQ(bm.pixelAt(0, 0), px(128, 128, 128, 228));
    EXPECT_EQ(bm.pixelAt(5, 0), px(127, 127, 127, 200));
}

TEST(CLinearBitmap, WhiteWithoutTableOrForIndexBeyondRamp) {
    CColor noTable;
    // Only the opacity is set, so the fill is visible although there is no table to take a colour
    // from.
    noTable.opacity = 1.0;
    CColor red;
    red.buildLinearRamp(255, 0, 0);
    for (const CColor* c : {&noTable, &red}) {
        CLinearBitmap bm;
        sized(bm, 3, 3, 0);
        // 256 is one past the last entry. A missing table and an index beyond the ramp both fall
        // back to opaque white, and the neighbouring pixel must stay 0.
        bm.fillRect({1, 1, 1, 1}, *c, c == &red ? 256 : 0, 1.0);
        EXPECT_EQ(bm.pixelAt(1, 1), px(255, 255, 255, 255));
        EXPECT_EQ(bm.pixelAt(0, 0), 0u);
    }
}

TEST(CLinearBitmap, VectorBlendsMatchScalar) {
    std::mt19937 rng(7);
    const TBitmapKernels& fast = bitmapKernels();
    const TBitmapKernels& slow = bitmapKernelsScalar();
    // 129 and 32639 sit just inside the weights 128 and 32640 that the fill test treats as nothing
    // and as a plain store; 32767 is the largest weight below full.
    for (int32_t a : {129, 1000, 16384, 30000, 32639, 32767}) {
        // Lengths that are not multiples of four make sure that pixels left over after whole
        // vector groups are blended the same way.
        for (int32_t n : {1, 3, 4, 17, 64}) {
            std::vector<uint32_t> d1(n), d2(n), src(n);
            // Both destinations start from the same random pixel; the source gets its own.
            for (int i = 0; i < n; ++i) d1[i] = d2[i] = rng(), src[i] = rng();
            fast.blendSpan(d1.data(), src.data(), n, a);
            slow.blendSpan(d2.data(), src.data(), n, a);
            EXPECT_EQ(d1, d2) << "span a=" << a << " n=" << n;
            const uint32_t c = rng();
            // Continues on the output of the span blend, so a mismatch reported for the span may
            // show up again here.
            fast.blendSolid(d1.data(), c, n, a);
            slow.blendSolid(d2.data(), c, n, a);
            EXPECT_EQ(d1, d2) << "solid a=" << a << " n=" << n;
        }
    }
}

TEST(CLinearBitmap, SizeChanges) {
    CLinearBitmap bm;
    sized(bm, 4, 4, px(1, 2, 3, 4));
    uint8_t* before = bm.pixels;
    // An unchanged size keeps both the block and its pixels.
    ASSERT_EQ(bm.setSize(4, 4, true), nullptr);
    EXPECT_EQ(bm.pixels, before);
    EXPECT_EQ(bm.pixelAt(3, 3), px(1, 2, 3, 4));
    // One zero dimension empties the bitmap completely: the height becomes 0 as well, although 5
    // was asked for.
    ASSERT_EQ(bm.setSize(0, 5, true), nullptr);
    EXPECT_EQ(bm.pixels, nullptr);
    EXPECT_EQ(bm.width, 0u);
    EXPECT_EQ(bm.height, 0u);
    EXPECT_EQ(bm.stride, 0);
    ASSERT_EQ(bm.setSize(3, 2, true), nullptr);
    // Three pixels of four bytes, with no padding at the end of the row.
    EXPECT_EQ(bm.stride, 12);
    EXPECT_EQ(bm.pixelAt(2, 1), 0u);
}

TEST(CLinearBitmap, RectanglesAndRowsOutsideAreClipped) {
    CColor red;
    red.buildLinearRamp(255, 0, 0);
    CLinearBitmap bm;
    sized(bm, 8, 6, 0);
    // Guard words around the pixel block would show writes outside; the clipped result must equal
    // the fill of the visible part.
    bm.fillRect({-3, -2, 6, 4}, red, 255, 1.0);
    // Only columns 6 to 7 and rows 4 to 5 remain, hence the 2 x 2 fill on the reference.
    bm.fillRect({6, 4, 100, 100}, red, 255, 1.0);
    // x + w is larger than a 32-bit integer can hold, so a right edge computed without care would
    // wrap and let the rectangle in.
    bm.fillRect({INT32_MAX - 1, 0, 10, 1}, red, 255, 1.0);
    // Row 5 is the only visible one. It crosses the red block in columns 6 and 7, so the reference
    // must fill and xor in the same order.
    bm.xorRect({-10, 5, 100, 100}, 0, 0, 255, 0);
    bm.drawHLine(-50, 50, 3, 0, 0, 255, 32768);
    bm.drawHLine(0, 3, 6, 0, 0, 255, 32768);  // row below the bitmap
    bm.drawVLine(-1, 0, 5, 0, 0, 255, 32768); // column left of it
    bm.drawVLine(7, -100, 1, 9, 9, 9, 32768);
    CLinearBitmap ref;
    sized(ref, 8, 6, 0);
    ref.fillRect({0, 0, 3, 2}, red, 255, 1.0);
    ref.fillRect({6, 4, 2, 2}, red, 255, 1.0);
    ref.xorRect({0, 5, 8, 1}, 0, 0, 255, 0);
    ref.drawHLine(0, 7, 3, 0, 0, 255, 32768);
    ref.drawVLine(7, 0, 1, 9, 9, 9, 32768);
    EXPECT_EQ(pixelsOf(bm), pixelsOf(ref));
    // Reversed ends and single pixels.
    CLinearBitmap one;
    sized(one, 4, 1, 0);
    // The ends are inclusive and not swapped: 3 to 2 is empty, while 2 to 2 is one pixel.
    one.drawHLine(3, 2, 0, 255, 255, 255, 32768);
    EXPECT_EQ(pixelsOf(one), std::vector<uint32_t>(4, 0u));
    one.drawHLine(2, 2, 0, 255, 255, 255, 32768);
    EXPECT_EQ(one.pixelAt(2, 0), px(255, 255, 255, 255));
    EXPECT_EQ(one.pixelAt(1, 0) | one.pixelAt(3, 0), 0u);
}

// The one-pixel line as the drawing rules state it, with a bounds check per pixel.
void referenceLine(std::vector<uint32_t>& pixels, int w, int h, int x1, int y1, int x2, int y2, uint32_t c) {
    // Drops pixels outside but lets the walk go on, so clipping cannot shift the path of the
    // visible part.
    auto plot = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h) pixels[size_t(y) * w + x] = c;
    };
    int x = x1, y = y1;
    plot(x, y);
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    // Equal distances, including a line of a single point, take this branch and step by rows.
    if (dx <= dy) {
        // The end pixel is left out unless it lies on the first or last row. For a single point
        // the count is 0 or -1, so the loop does not run and just the start pixel remains.
        const int steps = (y2 == 0 || y2 == h - 1) ? dy : dy - 1;
        // The error term decides when to step sideways, and a tie steps at once. For (0,0) to
        // (1,2) it starts at 2 x 1 - 2 = 0, so the first step already moves to (1,1).
        int e = 2 * dx - dy;
        for (int i = 0; i < steps; ++i) {
            if (e >= 0) x += sx, e -= 2 * dy;
            e += 2 * dx;
            y += sy;
            plot(x, y);
        }
    } else {
        // The same end rule by columns: (0,0) to (3,0) in a width of 10 has dx 3 and 2 steps,
        // which draws columns 0, 1 and 2.
        const int steps = (x2 == 0 || x2 == w - 1) ? dx : dx - 1;
        int e = 2 * dy - dx;
        for (int i = 0; i < steps; ++i) {
            if (e >= 0) y += sy, e -= 2 * dx;
            e += 2 * dy;
            x += sx;
            plot(x, y);
        }
    }
}

TEST(CLinearBitmap, LinesFollowBresenhamAndClip) {
    const uint32_t c = px(9, 8, 7, 255);
    // Ends on column 9 or column 0 are drawn because they touch the bitmap's edge; an end in
    // between is left to the next line of a chain.
    struct {
        int x1, y1, x2, y2;
        std::vector<int> columns; // drawn pixels of row 0
    } flat[] = {{0, 0, 3, 0, {0, 1, 2}},
                {0, 0, 9, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                {4, 0, 4, 0, {4}},
                {4, 0, 5, 0, {4}},
                {5, 0, 0, 0, {5, 4, 3, 2, 1, 0}}};
    for (const auto& l : flat) {
        CLinearBitmap bm;
        sized(bm, 10, 1, 0);
        bm.drawLine(l.x1, l.y1, l.x2, l.y2, 9, 8, 7);
        std::vector<uint32_t> want(10, 0);
        for (int x : l.columns) want[x] = c;
        EXPECT_EQ(pixelsOf(bm), want) << l.x1 << "," << l.x2;
    }
    // Random lines, many partly or wholly outside: the clipped walk equals the checked reference.
    std::mt19937 rng(3);
    // Bitmaps are at most 40 x 30, so this range puts ends on all sides of them.
    std::uniform_int_distribution<int> coord(-25, 60);
    for (int i = 0; i < 3000; ++i) {
        const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 30);
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        CLinearBitmap bm;
        sized(bm, uint32_t(w), uint32_t(h), 0);
        bm.drawLine(x1, y1, x2, y2, 9, 8, 7);
        std::vector<uint32_t> want(size_t(w) * h, 0);
        referenceLine(want, w, h, x1, y1, x2, y2, c);
        ASSERT_EQ(pixelsOf(bm), want)
            << w << "x" << h << " (" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ")";
    }
    // Far-away ends do not overflow.
    CLinearBitmap bm;
    sized(bm, 5, 5, 0);
    // The distance between these ends does not fit a signed 32-bit integer, nor does twice the
    // distance of the vertical line below.
    bm.drawLine(INT32_MIN, 2, INT32_MAX, 2, 1, 1, 1);
    bm.drawLineBlended(2, INT32_MIN / 2, 2, INT32_MAX / 2, 1, 1, 1, 16384);
    // Column 0 is checked because the blended line crosses row 2 only at column 2.
    EXPECT_EQ(bm.pixelAt(0, 2), px(1, 1, 1, 255));
}

TEST(CLinearBitmap, SegmentClipper) {
    // The result is true when the segment misses the box. Otherwise both ends are moved onto the
    // box and the direction is kept: (5,15) to (5,-5) becomes (5,10) to (5,0).
    struct {
        double x1, y1, x2, y2;
        bool outside;
        double cx1, cy1, cx2, cy2;
    } cases[] = {
        {-5, 5, 15, 5, false, 0, 5, 10, 5},      // crossing left to right
        {-10, -10, 20, 20, false, 0, 0, 10, 10}, // diagonal through both corners
        {5, 15, 5, -5, false, 5, 10, 5, 0},      // bottom to top
        {-5, 0, -1, 10, true, -5, 0, -1, 10},    // wholly left: unchanged
        {2, 2, 8, 3, false, 2, 2, 8, 3},         // inside
        {-4, 12, 14, 12, true, -4, 12, 14, 12},  // wholly below
    };
    for (const auto& c : cases) {
        // The clipper rewrites the ends in place, so it works on copies.
        double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        EXPECT_EQ(clipSegmentToBox(0, 0, 10, 10, &x1, &y1, &x2, &y2), c.outside);
        EXPECT_DOUBLE_EQ(x1, c.cx1);
        EXPECT_DOUBLE_EQ(y1, c.cy1);
        EXPECT_DOUBLE_EQ(x2, c.cx2);
        EXPECT_DOUBLE_EQ(y2, c.cy2);
    }
}

TEST(CLinearBitmap, Brighten) {
    CLinearBitmap bm;
    sized(bm, 2, 1, px(239, 240, 255, 0));
    bm.brighten();
    // Each byte, alpha included, gains 16 only if the sum fits: 239 becomes 255, while 240 stays
    // as it is and is not raised to 255.
    EXPECT_EQ(bm.pixelAt(0, 0), px(255, 240, 255, 16));
    CLinearBitmap empty;
    empty.brighten();
}

TEST(CLinearBitmap, ColumnStrips) {
    CLinearBitmap bm;
    sized(bm, 3, 5, px(0, 0, 0, 255));
    // The weight runs evenly from the first row to the last, so five rows have four steps of 32000
    // / 4 = 8000. The end row is exclusive.
    bm.blendColumnLinear(0, 32000, 255, 255, 255, 1, 0, 5);
    const int weights[] = {0, 8000, 16000, 24000, 32000};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(bm.pixelAt(1, k), blendPixelRounding(px(0, 0, 0, 255), px(255, 255, 255, 255), weights[k]))
            << k;
    EXPECT_EQ(bm.pixelAt(0, 2), px(0, 0, 0, 255));

    // A strip starting above the bitmap keeps row k's entry on row k.
    const uint32_t colours[] = {px(1, 1, 1, 255), px(2, 2, 2, 255), px(3, 3, 3, 255), px(4, 4, 4, 255)};
    // Rows -2 to 1 are asked for, so entries 0 and 1 fall above the bitmap and row 0 takes entry
    // 2.
    bm.putColumnColours(colours, 32768, 2, -2, 2);
    EXPECT_EQ(bm.pixelAt(2, 0), colours[2]);
    EXPECT_EQ(bm.pixelAt(2, 1), colours[3]);
    EXPECT_EQ(bm.pixelAt(2, 2), px(0, 0, 0, 255));
    bm.putColumnColours(colours, 32768, 3, 0, 4); // column outside: nothing

    const uint32_t alphas[] = {32768, 16384};
    sized(bm, 1, 2, px(0, 0, 0, 255));
    // The table gives one weight per row, scaled by the common weight: row 1 gets (16384 x 16384)
    // >> 15 = 8192, a quarter, which turns 255 into 64.
    bm.blendColumnMasked(alphas, 16384, 0, 255, 0, 0, 0, 0, 2);
    EXPECT_EQ(bm.pixelAt(0, 0), px(128, 0, 0, 255)); // (32768 x 16384) >> 15 = 16384
    EXPECT_EQ(bm.pixelAt(0, 1), px(64, 0, 0, 255));
    sized(bm, 1, 2, px(0, 0, 0, 255));
    // The weight grows by 8000 per row from 16384, so row 1 uses 24384.
    bm.blendColumnColours(colours, 16384, 8000, 0, 0, 2);
    EXPECT_EQ(bm.pixelAt(0, 0), blendPixelRounding(px(0, 0, 0, 255), colours[0], 16384));
    EXPECT_EQ(bm.pixelAt(0, 1), blendPixelRounding(px(0, 0, 0, 255), colours[1], 24384));
    const uint32_t weights2[] = {16384, 0};
    const uint32_t row1 = bm.pixelAt(0, 1);
    bm.blendColumnAlphas(weights2, 0, 0, 200, 0, 0, 2);
    // Row 0 already holds the result of the previous strip, so the expected value nests both
    // blends. Row 1 has weight 0 and must not change.
    EXPECT_EQ(bm.pixelAt(0, 0), blendPixelRounding(blendPixelRounding(px(0, 0, 0, 255), colours[0], 16384),
                                                   px(0, 0, 200, 255), 16384));
    EXPECT_EQ(bm.pixelAt(0, 1), row1);
}

TEST(CLinearBitmap, CopiesAndBlends) {
    std::mt19937 rng(11);
    CLinearBitmap src, dst, copy;
    sized(src, 12, 7, 0);
    randomFill(src, rng);
    sized(dst, 12, 7, 0);
    randomFill(dst, rng);
    const std::vector<uint32_t> dstBefore = pixelsOf(dst);

    // The copy had no size before and takes the source's.
    copy.copyFrom(src);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(src));
    dst.blendFrom(src, 1.0);
    EXPECT_EQ(pixelsOf(dst), pixelsOf(src));

    sized(dst, 12, 7, 0);
    randomFill(dst, rng);
    const std::vector<uint32_t> before = pixelsOf(dst);
    // This opacity gives the weight 128, which counts as nothing here just as it does in a fill.
    dst.blendFrom(src, 0.0039);
    EXPECT_EQ(pixelsOf(dst), before);
    CLinearBitmap other;
    sized(other, 11, 7, 0);
    // The source is one column narrower; a size mismatch leaves the destination alone instead of
    // blending the common part.
    dst.blendFrom(other, 0.5);
    dst.blendRect(other, {0, 0, 5, 5}, 0.5);
    EXPECT_EQ(pixelsOf(dst), before);

    // blendRect at 0.5 blends exactly the rectangle (clipped), nothing else.
    dst.blendRect(src, {8, 5, 10, 10}, 0.5);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) {
            const uint32_t was = before[size_t(y) * 12 + x];
            const uint32_t want =
                (x >= 8 && y >= 5) ? blendPixelRounding(was, src.pixelAt(x, y), 16384) : was;
            ASSERT_EQ(dst.pixelAt(x, y), want) << x << "," << y;
        }

    // blitClipped with offset (-5, 0) of a 10-wide rectangle at x = 0: its last five columns land at 0 ... 4.
    CLinearBitmap target;
    sized(target, 12, 7, 0);
    // The offset is added to source positions, so column x lands on x - 5. Columns 0 to 4 would
    // land left of the target and are dropped.
    target.blitClipped(src, -5, 0, {0, 0, 10, 7});
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(target.pixelAt(x, y), x < 5 ? src.pixelAt(x + 5, y) : 0u);
    // A source rectangle beyond the source is cut to it.
    sized(target, 12, 7, 0);
    // Only columns 10 to 11 and rows 5 to 6 exist in the source.
    target.blitClipped(src, 0, 0, {10, 5, 20, 20});
    EXPECT_EQ(target.pixelAt(11, 6), src.pixelAt(11, 6));
    EXPECT_EQ(target.pixelAt(9, 6), 0u);

    // copyRect into a smaller bitmap first takes the source's size.
    CLinearBitmap small;
    sized(small, 3, 3, 0);
    // The rectangle has the same position in both bitmaps, so a 3 x 3 target could not hold it.
    // The checks below read its first and last corners, (2,1) and (2 + 4 - 1, 1 + 3 - 1) = (5,3).
    small.copyRect(src, {2, 1, 4, 3});
    ASSERT_EQ(small.width, 12u);
    ASSERT_EQ(small.height, 7u);
    EXPECT_EQ(small.pixelAt(2, 1), src.pixelAt(2, 1));
    EXPECT_EQ(small.pixelAt(5, 3), src.pixelAt(5, 3));
}

} // namespace
} // namespace qel
