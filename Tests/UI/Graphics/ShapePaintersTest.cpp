// Shape painters: brush strokes against a brute-force stamping of the same positions, the coverage
// fill's weights, the one-pixel painters' runs, the graph fill's gradient, and tiles against one
// whole bitmap.
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CCoverageBuffer.h"
#include "UI/CLinearBitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

void sized(CLinearBitmap& bm, uint32_t w, uint32_t h, uint32_t fill) {
    ASSERT_EQ(bm.setSize(w, h, true), nullptr);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) bm.row(int32_t(y))[x] = fill;
}

// Coverage of bitmap pixel (x, y), 0 outside the row's span.
int coverageAt(const CCoverageBuffer& b, int x, int y) {
    // Rows and columns of the buffer count from the margin, so bitmap pixel (0, 0) sits at
    // kCoverageMargin in both. The header holds the span's first column and the one after its
    // last; an empty row holds a marker there instead of a column, hence the order of the tests.
    const uint32_t* h = b.rowHeader(y + kCoverageMargin);
    const int c = x + kCoverageMargin;
    if (h[0] == kCoverageEmpty || c < int(h[0]) || c >= int(h[1])) return 0;
    return b.rowBytes(y + kCoverageMargin)[c];
}

// The stroke's stamps written out from the stamping rule: m = floor(length x 3.7 / diameter) (1
// below 2), positions in 20-bit fixed point stepping by round(delta x 2^20 / m), one final stamp;
// coverage = maximum of the stamps' mask bytes. Returns the stamp count.
int referenceStroke(std::vector<int>& cov, int w, int h, const std::vector<double>& pts, const CBrush& brush,
                    double dx, double dy) {
    cov.assign(size_t(w + 32) * size_t(h + 32), 0);
    // The mask bytes form one sheet of (1 << b) x (1 << b) masks, each n x n, so a row of the
    // sheet is n << b bytes.
    const int n = int(brush.size), b = int(brush.subPixelBits), stride = n << b;
    int stamps = 0;
    auto stamp = [&](int64_t x, int64_t y) {
        ++stamps;
        const int px = int(x >> 20), py = int(y >> 20);
        // The top b bits of the fraction choose the mask: with b = 2, a fraction of 0.6 gives
        // floor(2.4) = 2.
        const int xf = int((x >> (20 - b)) & ((1 << b) - 1)), yf = int((y >> (20 - b)) & ((1 << b) - 1));
        for (int r = 0; r < n; ++r)
            for (int i = 0; i < n; ++i) {
                int& v = cov[size_t(py + r) * size_t(w + 32) + size_t(px + i)];
                // Sheet row yf x n + r, column xf x n + i. For n = 5 and b = 2 the stride is 20,
                // and the mask at xf = 1, yf = 2 starts at (2 x 20 + 1) x 5 = 205, which is row
                // 10, column 5.
                v = std::max(v, int(brush.maskBytes()[(yf * stride + xf) * n + r * stride + i]));
            }
    };
    // Moves the path in by the 16-pixel margin and back by centreOffset, from the brush's centre
    // to the mask's corner, so that the integer part of a position is the corner pixel.
    const double o = 16 - brush.centreOffset;
    for (size_t k = 0; k + 3 < pts.size(); k += 2) {
        const double x1 = pts[k] + dx + o, y1 = pts[k + 1] + dy + o, x2 = pts[k + 2] + dx + o,
                     y2 = pts[k + 3] + dy + o;
        int m = int(std::floor(std::hypot(x2 - x1, y2 - y1) * 3.7 / brush.diameter));
        if (m < 2) m = 1;
        const double q = 1048576.0 / m;
        const int64_t sx = int64_t(std::lround((x2 - x1) * q)), sy = int64_t(std::lround((y2 - y1) * q));
        int64_t x = int64_t(std::floor(x1 * 1048576.0)), y = int64_t(std::floor(y1 * 1048576.0));
        for (int j = 0; j < m; ++j, x += sx, y += sy) stamp(x, y);
        // Each segment leaves out its end, which is the start of the next, so the last point is
        // stamped once here. It is taken from the point itself, free of the rounding gathered
        // through sx and sy.
        if (k + 4 >= pts.size())
            stamp(int64_t(std::floor(x2 * 1048576.0)), int64_t(std::floor(y2 * 1048576.0)));
    }
    return stamps;
}

TEST(BrushStroke, CoverageEqualsTheStampsOfTheRule) {
    struct {
        const char* what;
        double diameter;
        std::vector<double> points;
        // -1 means the count is not compared. 10 x 3.7 / 1 gives 37 stamps plus the final one; a
        // zero-length stroke has one stamp for its segment and the final one.
        int stamps;
    } cases[] = {
        {"ten pixels at diameter 1", 1.0, {2.0, 5.0, 12.0, 5.0}, 38},
        {"zero length", 3.0, {7.3, 6.6, 7.3, 6.6}, 2},
        {"polyline", 2.5, {1.2, 1.7, 20.6, 9.1, 8.4, 17.9, 30.5, 18.25}, -1},
        {"steep, near the edges", 6.0, {0.0, 0.0, 1.5, 19.9, 31.9, 0.1}, -1},
    };
    // One bitmap, and so one coverage buffer, serves all the cases; coverage left by an earlier
    // stroke would count as a mismatch.
    CLinearBitmap bm;
    sized(bm, 32, 20, kBlack);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CBrush brush;
        brush.create(c.diameter, 4);
        CCoverageBuffer& buffer = bm.coverageBuffer();
        CLinearBitmap::strokeBrushPolyline(buffer, c.points.data(), int32_t(c.points.size() / 2), brush, 0,
                                           0);
        std::vector<int> expect;
        const int stamps = referenceStroke(expect, 32, 20, c.points, brush, 0, 0);
        if (c.stamps >= 0) {
            EXPECT_EQ(stamps, c.stamps);
        }
        int mismatches = 0;
        for (int y = -16; y < 36; ++y)
            for (int x = -16; x < 48; ++x)
                mismatches += coverageAt(buffer, x, y) != expect[size_t(y + 16) * 64 + size_t(x + 16)];
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(BrushStroke, SegmentOutsideTheBoxLeavesEveryRowEmpty) {
    CLinearBitmap bm;
    sized(bm, 16, 8, kBlack);
    CBrush brush;
    brush.create(3.0, 4);
    CCoverageBuffer& buffer = bm.coverageBuffer();
    // The first stroke fills some rows so that the second has something to clear. The second
    // passes over all columns but stays at y -30 to -25, above the buffer's top at -16.
    const double inside[] = {2, 2, 10, 5};
    CLinearBitmap::strokeBrushPolyline(buffer, inside, 2, brush, 0, 0);
    const double outside[] = {-40, -30, 80, -25};
    CLinearBitmap::strokeBrushPolyline(buffer, outside, 2, brush, 0, 0);
    for (int r = 0; r < 8 + 32; ++r) EXPECT_EQ(buffer.rowHeader(r)[0], kCoverageEmpty) << r;
    // The buffer follows the bitmap's size.
    ASSERT_EQ(bm.setSize(20, 9, true), nullptr);
    EXPECT_EQ(bm.coverageBuffer().width, 20u);
    // 20 pixels + 2 x 16 of margin + the 8 bytes of two header words = 60.
    EXPECT_EQ(bm.coverageBuffer().rowStride, 60);
}

// In the formula below v is the coverage and a the opacity on a scale of 128. Full coverage gives
// (255 x 255 x 128 + 16384) >> 15 = 254. Coverage 2 would come to 2 but is expected as 0, since
// values below 3 are not drawn; opacity 0.0039 is 0.4992 of 128 and drops to 0.
TEST(CoverageFill, WeightIsCoverageTimesAlpha) {
    CColor white;
    white.buildLinearRamp(255, 255, 255);
    struct {
        int coverage;
        double opacity;
        int expect; // from black: (255 x v x a + 16384) >> 15
    } cases[] = {{1, 1.0, 0},     {2, 1.0, 0},    {3, 1.0, 3},     {255, 1.0, 254},
                 {255, 0.5, 127}, {128, 0.5, 64}, {255, 0.0039, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coverage << " at " << c.opacity);
        CLinearBitmap bm;
        sized(bm, 6, 3, kBlack);
        CCoverageBuffer& buffer = bm.coverageBuffer();
        // The row is written by hand: all rows emptied, then a span of columns 2 and 3 in row 1,
        // so the fill is tested without a stroke.
        buffer.clearRows();
        uint32_t* h = buffer.rowHeader(1 + kCoverageMargin);
        h[0] = kCoverageMargin + 2;
        h[1] = kCoverageMargin + 4;
        buffer.rowBytes(1 + kCoverageMargin)[kCoverageMargin + 2] = uint8_t(c.coverage);
        buffer.rowBytes(1 + kCoverageMargin)[kCoverageMargin + 3] = uint8_t(c.coverage);
        buffer.fillCoverage(bm, {0, 0, 3, 3}, white, 255, c.opacity); // the clip cuts pixel 3
        EXPECT_EQ(bm.pixelAt(2, 1), uint32_t(c.expect) * 0x010101u | kBlack);
        EXPECT_EQ(bm.pixelAt(3, 1), kBlack);
        EXPECT_EQ(bm.pixelAt(1, 1), kBlack);
    }
}

// A brush polyline through every edge of a tile changes nothing outside the clip, and inside it
// blends exactly the stroke's coverage.
TEST(BrushStroke, PaintStaysInsideTheClip) {
    CBrush brush;
    brush.create(4.0, 4);
    CColor red;
    red.buildLinearRamp(255, 0, 0);
    const double pts[] = {-10, 3, 40, 12, 5, 30, 12, -8};
    TShapeItem shape;
    shape.points = pts;
    shape.count = 4;
    shape.brush = &brush;
    shape.color = &red;
    setUpShapePainter(shape, TShapeStyle{}, 1.0, 0, 0);
    ASSERT_EQ(shape.painter, &CLinearBitmap::paintBrushPolyline);
    CLinearBitmap bm;
    sized(bm, 24, 20, kBlack);
    const TRectI clip{3, 4, 15, 11};
    shape.painter(bm, shape, 2, 1, clip);
    // Strokes the same path at the same offset with no clip, as the reference; this writes the
    // coverage buffer and not the bitmap's pixels.
    CLinearBitmap::strokeBrushPolyline(bm.coverageBuffer(), pts, 4, brush, 2, 1);
    int drawn = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
            const int v = coverageAt(bm.coverageBuffer(), x, y);
            const uint32_t expect =
                inside && v >= 3 ? blendPixelRounding(kBlack, 0xFF0000FFu, v * 128) : kBlack;
            EXPECT_EQ(bm.pixelAt(x, y), expect) << x << "," << y;
            drawn += bm.pixelAt(x, y) != kBlack;
        }
    EXPECT_GT(drawn, 20);
}

TEST(ThinPolyline, HorizontalSegmentDrawsItsPixelsAndTheEnd) {
    CLinearBitmap bm;
    sized(bm, 10, 6, kBlack);
    const double pts[] = {0.2, 3.4, 5.7, 3.4};
    TShapeItem shape;
    shape.points = pts;
    shape.count = 2;
    TShapeStyle style;
    style.thin = true;
    setUpShapePainter(shape, style, 1.0, 0, 0);
    ASSERT_EQ(shape.painter, &CLinearBitmap::paintThinPolyline);
    shape.painter(bm, shape, 0, 0, {0, 0, 10, 6});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(bm.pixelAt(x, y), y == 3 && x <= 5 ? 0xFFFFFFFFu : kBlack) << x << "," << y;
    // Translucent: the truncating blend, byte 3 kept.
    sized(bm, 10, 6, 0x00000000u);
    shape.opacity = 0.5;
    shape.painter(bm, shape, 0, 0, {0, 0, 10, 6});
    EXPECT_EQ(bm.pixelAt(0, 3), 0x007F7F7Fu);
    // The end pixel is blended once like the others: 255 x 0.5 is cut to 127 = 0x7F, and a second
    // blend would raise it to about 0xBF.
    EXPECT_EQ(bm.pixelAt(5, 3), 0x007F7F7Fu);
}

// A polyline crossing every edge of the clip draws only inside it.
TEST(ThinPolyline, ClippedAtEveryEdge) {
    // Moved by -10, the first segment runs from x -15.5 to 20.5 on row 2 and so crosses all 9 clip
    // columns, which alone satisfies the count at the end.
    const double pts[] = {-5.5, 2.5, 30.5, 2.5, 30.5, 20.5, 2.5, -3.5};
    TShapeItem shape;
    shape.points = pts;
    shape.count = 4;
    shape.painter = &CLinearBitmap::paintThinPolyline;
    CLinearBitmap bm;
    sized(bm, 20, 16, kBlack);
    const TRectI clip{4, 1, 9, 12};
    shape.painter(bm, shape, -10, 0, clip);
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
            if (!inside) {
                EXPECT_EQ(bm.pixelAt(x, y), kBlack) << x << "," << y;
            }
            drawn += bm.pixelAt(x, y) != kBlack;
        }
    EXPECT_GT(drawn, 8);
}

// A column's run reaches half way to each neighbour's row so that steep parts leave no gap: from
// row 10 to 14, the left column takes 10-11 and the right 12-14. Rows are rounded, 13.6 to 14,
// while columns are cut, 1.5 to 1.
TEST(ThinGraph, ColumnsJoinTheirNeighbours) {
    CLinearBitmap bm;
    sized(bm, 6, 20, kBlack);
    const double pts[] = {1.5, 10.2, 2.5, 13.6, 3.5, 13.6, 4.5, 9.0};
    TShapeItem shape;
    shape.points = pts;
    shape.count = 4;
    TShapeStyle style;
    style.thin = true;
    style.graph = true;
    setUpShapePainter(shape, style, 1.0, 0, 0);
    ASSERT_EQ(shape.painter, &CLinearBitmap::paintThinGraph);
    shape.painter(bm, shape, 0, 0, {0, 0, 6, 20});
    // Rows 10, 14, 14, 9: column 1 draws 10-11, column 2 12-14, column 3 12-14 (carry of 14 -> 9:
    // own 12..14, carry 9..11), column 4 9-11.
    const int runs[6][2] = {{0, 0}, {10, 12}, {12, 15}, {12, 15}, {9, 12}, {0, 0}};
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 20; ++y)
            EXPECT_EQ(bm.pixelAt(x, y), y >= runs[x][0] && y < runs[x][1] ? 0xFFFFFFFFu : kBlack)
                << x << "," << y;
}

// Values along the filled graph's gradient, row by row: d2 at the box top and bottom, d3 at the peak.
TEST(GraphFill, ColourModeStoresTheGradientToTheClipBottom) {
    CLinearBitmap bm;
    sized(bm, 5, 12, kBlack);
    // Rows -1, -1, -1, 2, -1: column 0 has nothing of the curve on the bitmap; column 3's run,
    // joined to its neighbours, is rows 1 ... 2.
    const double pts[] = {0.0, -2.0, 1.0, -2.0, 2.0, -2.0, 3.0, 2.0, 4.0, -2.0};
    TShapeItem shape;
    shape.points = pts;
    shape.count = 5;
    TShapeStyle style;
    style.thin = style.graph = style.filled = true;
    style.edgeValue = 0.0;
    style.peakValue = 1.0;
    style.peakPosition = 0.5;
    setUpShapePainter(shape, style, 1.0, 0.0, 10.0);
    ASSERT_EQ(shape.painter, &CLinearBitmap::paintGraphFill);
    shape.painter(bm, shape, 0, 0, {0, 0, 5, 12});
    // The box runs from 0 to 10 with its peak at 0.5, which is row 5, so row 2 is 0.4. Rows 10 and
    // 11 lie at or under the box's bottom and keep the edge value.
    const double v[12] = {0, 0.2, 0.4, 0.6, 0.8, 1.0, 0.8, 0.6, 0.4, 0.2, 0, 0};
    for (int y = 0; y < 12; ++y) {
        const uint32_t g = uint32_t(std::lround(v[y] * 255));
        const uint32_t fill = g | g << 8 | g << 16 | kBlack;
        // The curve is above the bitmap in column 0, so the fill starts at row 0. In column 3 it
        // starts under the run, at row 3, and the run itself is left black here.
        EXPECT_EQ(bm.pixelAt(0, y), fill) << y;
        EXPECT_EQ(bm.pixelAt(3, y), y < 3 ? kBlack : fill) << y;
    }
}

// Column painters cut into tiles give the pixels of one whole bitmap.
TEST(GraphPainters, TilesMatchOneBitmap) {
    std::vector<double> pts, second;
    // The curves reach from x = -3 to 66, past both sides of the 60-pixel bitmap, so the outer
    // columns have neighbours to join as well.
    for (int i = 0; i < 70; ++i) {
        pts.push_back(i - 3.0);
        pts.push_back(20 + 14 * std::sin(i * 0.21) + 4 * std::sin(i * 1.3));
        second.push_back(i - 3.0);
        second.push_back(30 + 10 * std::cos(i * 0.17));
    }
    CColor blue;
    blue.buildRamp(40, 90, 230, 0.5, 1.0, 0.0);
    struct {
        const char* what;
        bool filled, alpha, edge, between;
        double opacity;
    } cases[] = {
        {"thin graph", false, false, false, false, 1.0},
        {"thin graph translucent", false, false, false, false, 0.4},
        {"colour fill", true, false, false, false, 1.0},
        {"colour fill, edge, translucent", true, false, true, false, 0.7},
        {"alpha fill with edge", true, true, true, false, 0.9},
        {"colour between curves", true, false, false, true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TShapeItem shape;
        shape.points = pts.data();
        shape.secondPoints = second.data();
        shape.count = 70;
        shape.color = &blue;
        shape.index = 200;
        shape.opacity = c.opacity;
        shape.edge = c.edge;
        shape.betweenCurves = c.between;
        TShapeStyle style;
        style.thin = style.graph = true;
        style.filled = c.filled;
        style.alphaMode = c.alpha;
        style.edgeValue = 0.2;
        style.peakValue = 0.9;
        style.peakPosition = 0.3;
        setUpShapePainter(shape, style, 1.0, 2.1, 37.3);
        CLinearBitmap whole;
        sized(whole, 60, 48, 0xFF203040u);
        shape.painter(whole, shape, 0, 0, {0, 0, 60, 48});
        int changed = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 60; ++x) changed += whole.pixelAt(x, y) != 0xFF203040u;
        EXPECT_GT(changed, 50);
        // 16 and 13 do not divide 60 and 48, so the last tiles are cut to 12 columns and 9 rows.
        const int tw = 16, th = 13;
        for (int ty = 0; ty < 48; ty += th)
            for (int tx = 0; tx < 60; tx += tw) {
                CLinearBitmap tile;
                sized(tile, tw, th, 0xFF203040u);
                const int cw = std::min(tw, 60 - tx), ch = std::min(th, 48 - ty);
                // The shape is shifted by the tile's origin. A column at a tile's edge must still
                // join a neighbour outside the tile, and the gradient must follow the shape's box,
                // or the tiles would show seams.
                shape.painter(tile, shape, -tx, -ty, {0, 0, cw, ch});
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x)
                        ASSERT_EQ(tile.pixelAt(x, y), whole.pixelAt(tx + x, ty + y))
                            << tx + x << "," << ty + y;
            }
    }
}

// thin outranks a brush, and filled matters just where thin and graph are both set. Without thin
// and without a brush there is nothing to draw with, and fewer than two points make no line.
TEST(ShapeSetUp, PainterChoice) {
    CBrush brush;
    brush.create(2.0, 4);
    const double pts[] = {0, 0, 1, 1};
    struct {
        bool thin, graph, filled, hasBrush;
        int count;
        TShapePainter expect;
    } cases[] = {
        {true, false, true, false, 2, &CLinearBitmap::paintThinPolyline},
        {true, true, false, true, 2, &CLinearBitmap::paintThinGraph},
        {true, true, true, false, 2, &CLinearBitmap::paintGraphFill},
        {false, false, false, true, 2, &CLinearBitmap::paintBrushPolyline},
        {false, true, true, true, 2, &CLinearBitmap::paintBrushGraph},
        {false, false, false, false, 2, &CLinearBitmap::paintNothing},
        {true, false, false, true, 1, &CLinearBitmap::paintNothing},
    };
    for (const auto& c : cases) {
        TShapeItem shape;
        shape.points = pts;
        shape.count = c.count;
        shape.brush = c.hasBrush ? &brush : nullptr;
        shape.opacity = 0.5;
        TShapeStyle style;
        style.thin = c.thin;
        style.graph = c.graph;
        style.filled = c.filled;
        setUpShapePainter(shape, style, 0.5, 0, 0);
        EXPECT_EQ(shape.painter, c.expect);
        // The factor 0.5 is multiplied into the shape's opacity, 0.5 x 0.5 = 0.25, even when
        // paintNothing is chosen for want of a brush; with a single point the set-up leaves the
        // opacity as it was.
        EXPECT_EQ(shape.opacity, c.count < 2 ? 0.5 : 0.25);
    }
}

} // namespace
} // namespace qel
