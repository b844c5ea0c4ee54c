// The device context's geometry through a recording surface, and the memory surface's pixels.
#include "UI/CLinearBitmapDC.h"

#include "Platform/DrawSurface.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

class CRecordingSurface : public plat::DrawSurface {
public:
    CRecordingSurface(double height, double factor) : height_(height), factor_(factor) {}
    double viewHeight() const override { return height_; }
    double deviceScale() const override { return factor_; }
    void drawImage(const plat::DrawImage& image, const plat::DrawRect& source,
                   const plat::DrawRect& destination) override {
        calls.push_back({image.width, image.height, source, destination});
    }
    struct TCall {
        int32_t width, height;
        plat::DrawRect source, destination;
    };
    std::vector<TCall> calls;

private:
    double height_, factor_;
};

void place(CLinearBitmapDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, double scale, int32_t unit) {
    ASSERT_EQ(dc.setSize(uint32_t(w), uint32_t(h), false), nullptr);
    dc.x = x;
    dc.y = y;
    dc.w = w;
    dc.h = h;
    dc.scale = scale;
    dc.unit = unit;
}

void expectRect(const plat::DrawRect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x, x);
    EXPECT_DOUBLE_EQ(r.y, y);
    EXPECT_DOUBLE_EQ(r.w, w);
    EXPECT_DOUBLE_EQ(r.h, h);
}

TEST(CLinearBitmapDC, GeometryOfDrawToView) {
    // Unit 1, scale 1: dirty (10, 20, 5, 5) of a 240 x 144 tile at (0, 0) in a view 144 high.
    CLinearBitmapDC dc;
    place(dc, 0, 0, 240, 144, 1.0, 1);
    CRecordingSurface view(144, 1.0);
    dc.drawToView(&view, {10, 20, 5, 5});
    ASSERT_EQ(view.calls.size(), 1u);
    expectRect(view.calls[0].source, 10, 119, 5, 5);
    expectRect(view.calls[0].destination, 10, 119, 5, 5);

    // Unit 2, scale 2: x 11 widens to 10, the destination starts at x 5 (points).
    CLinearBitmapDC dc2;
    place(dc2, 0, 0, 240, 144, 2.0, 2);
    CRecordingSurface view2(72, 2.0);
    dc2.drawToView(&view2, {11, 21, 5, 5});
    ASSERT_EQ(view2.calls.size(), 1u);
    expectRect(view2.calls[0].source, 10, 144 - 26, 6, 6);
    expectRect(view2.calls[0].destination, 5, 72 - (10 + 3), 3, 3);

    // Unit 15 at scale 1.5 on a tile placed at (240, 150): the grid is the window's.
    CLinearBitmapDC dc3;
    place(dc3, 240, 150, 240, 150, 1.5, 15);
    CRecordingSurface view3(200, 1.5);
    dc3.drawToView(&view3, {250, 160, 10, 10});
    ASSERT_EQ(view3.calls.size(), 1u);
    expectRect(view3.calls[0].source, 0, 150 - 30, 30, 30);
    expectRect(view3.calls[0].destination, 160, 200 - (100 + 20), 20, 20);
}

TEST(CLinearBitmapDC, NothingToDraw) {
    CLinearBitmapDC dc;
    place(dc, 0, 0, 240, 144, 1.0, 1);
    CRecordingSurface view(144, 1.0);
    dc.drawToView(&view, {240, 0, 0, 144});  // touches the right edge only
    dc.drawToView(&view, {240, 10, 10, 10}); // beside the tile
    dc.drawToView(&view, {0, 144, 10, 0});
    dc.drawToView(nullptr, {0, 0, 10, 10});
    ASSERT_EQ(dc.setSize(0, 144, false), nullptr);
    EXPECT_FALSE(dc.hasImage());
    dc.drawToView(&view, {0, 0, 10, 10});
    EXPECT_TRUE(view.calls.empty());
}

TEST(CLinearBitmapDC, MemorySurfaceShowsPixelsInPlace) {
    // Two tiles side by side; each shows its own colours into a shared memory view, 1:1 at scale 1
    // and scaled when the surface has twice the device pixels.
    for (double factor : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale factor " << factor);
        plat::MemorySurface surface(8, 4, factor);
        CLinearBitmapDC left, right;
        place(left, 0, 0, 4, 4, 1.0, 1);
        place(right, 4, 0, 4, 4, 1.0, 1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                left.row(y)[x] = uint32_t(x) | uint32_t(y) << 8 | 0xFF000000u;
                right.row(y)[x] = uint32_t(x + 4) | uint32_t(y) << 8 | 0x200000u;
            }
        left.drawToView(&surface, {0, 0, 8, 4});
        right.drawToView(&surface, {0, 0, 8, 4});
        for (int y = 0; y < surface.pixelHeight(); ++y)
            for (int x = 0; x < surface.pixelWidth(); ++x) {
                const int vx = int(x / factor), vy = int(y / factor);
                const uint32_t want = uint32_t(vx) | uint32_t(vy) << 8 | (vx >= 4 ? 0x200000u : 0u);
                ASSERT_EQ(surface.pixel(x, y), want) << x << "," << y;
            }
    }
}

TEST(CLinearBitmapDC, SurfaceAtTheScaleCopiesOneToOne) {
    // Scale 2 with a device of 2 pixels per point: every window pixel lands on one device pixel,
    // also for a dirty rectangle off the unit grid.
    CLinearBitmapDC dc;
    place(dc, 0, 0, 8, 6, 2.0, 2);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) dc.row(y)[x] = pixelRGB(uint8_t(30 * x), uint8_t(40 * y), 7);
    plat::MemorySurface surface(4, 3, 2.0);
    dc.drawToView(&surface, {1, 1, 5, 3});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool drawn = x < 6 && y < 4; // widened to (0, 0)-(6, 4)
            ASSERT_EQ(surface.pixel(x, y), drawn ? dc.pixelAt(x, y) & 0xFFFFFFu : 0u) << x << "," << y;
        }
}

} // namespace
} // namespace qel
