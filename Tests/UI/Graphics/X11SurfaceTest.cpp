// The X11 surface under a private virtual X server (skipped when Xvfb is absent): pixels shown by a
// device context come back from the server exact in colour and place, with and without MIT-SHM, and the
// copies of one paint to different places go out without a round trip each.
#include "Platform/DrawSurface.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "UI/CLinearBitmapDC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel {
namespace {

// A 64 x 40 pixmap on a private X server, and surfaces drawing into it with or without shared memory.
class X11Surface : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        screen = DefaultScreen(display);
        visual = DefaultVisual(display, screen);
        depth = DefaultDepth(display, screen);
        pixmap = XCreatePixmap(display, RootWindow(display, screen), width, height, unsigned(depth));
    }
    void TearDown() override {
        if (!display) return;
        XFreePixmap(display, pixmap);
        XCloseDisplay(display);
    }
    std::unique_ptr<plat::X11Surface> makeSurface(bool shm, std::string& error) const {
        plat::X11SurfaceOptions options;
        options.display = display;
        options.drawable = pixmap;
        options.visual = visual;
        options.depth = depth;
        options.heightPoints = height;
        options.useShm = shm;
        return plat::makeX11Surface(options, &error);
    }

    qel::test::VirtualDisplay server{"320x200x24"};
    Display* display = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    static constexpr int width = 64, height = 40;
    Pixmap pixmap = 0;
};

TEST_F(X11Surface, PixelsComeBackExact) {

    // A tile of 32 x 20 at window position (16, 10) with a pattern that shows any swap of channels,
    // rows or columns.
    CLinearBitmapDC dc;
    ASSERT_EQ(dc.setSize(32, 20, false), nullptr);
    dc.x = 16;
    dc.y = 10;
    dc.w = 32;
    dc.h = 20;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x)
            dc.row(y)[x] = pixelRGB(uint8_t(8 * x), uint8_t(12 * y), uint8_t(255 - 5 * x));

    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "plain image");
        std::string error;
        auto surface = makeSurface(shm, error);
        ASSERT_NE(surface, nullptr) << error;
        XSetForeground(display, DefaultGC(display, screen), 0);
        XFillRectangle(display, pixmap, DefaultGC(display, screen), 0, 0, width, height);
        dc.drawToView(surface.get(), {0, 0, width, height});
        EXPECT_EQ(surface->usedShm(), shm);
        XImage* image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long v = XGetPixel(image, x, y);
                const unsigned r = unsigned((v & visual->red_mask) >> __builtin_ctzl(visual->red_mask));
                const unsigned g = unsigned((v & visual->green_mask) >> __builtin_ctzl(visual->green_mask));
                const unsigned b = unsigned((v & visual->blue_mask) >> __builtin_ctzl(visual->blue_mask));
                const bool inside = x >= 16 && x < 48 && y >= 10 && y < 30;
                const unsigned want = inside ? dc.pixelAt(x - 16, y - 10) & 0xFFFFFF : 0;
                ASSERT_EQ(r | g << 8 | b << 16, want) << x << "," << y;
            }
        XDestroyImage(image);
    }

    // A visual that is not TrueColor is refused at creation.
    Visual fake = *visual;
    fake.c_class = PseudoColor;
    plat::X11SurfaceOptions bad;
    bad.display = display;
    bad.drawable = pixmap;
    bad.visual = &fake;
    bad.depth = depth;
    std::string error;
    EXPECT_EQ(plat::makeX11Surface(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The copies of one paint go to different places and need no round trip each; a copy onto a place whose
// shared-memory put the server may not have read yet waits for it first. Pixels come back exact.
TEST_F(X11Surface, CopiesToOtherPlacesGoOutWithoutARoundTrip) {
    // Tiles of one colour: the whole pixmap, then 16 x 8 at (0, 0) and (32, 20).
    auto tileOf = [](CLinearBitmapDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
        ASSERT_EQ(dc.setSize(uint32_t(w), uint32_t(h), false), nullptr);
        dc.x = x;
        dc.y = y;
        dc.w = w;
        dc.h = h;
        for (int32_t row = 0; row < h; ++row) std::fill(dc.row(row), dc.row(row) + w, colour);
    };
    CLinearBitmapDC whole, first, second, again;
    tileOf(whole, 0, 0, width, height, pixelRGB(90, 90, 90));
    tileOf(first, 0, 0, 16, 8, pixelRGB(200, 10, 10));
    tileOf(second, 32, 20, 16, 8, pixelRGB(10, 200, 10));
    tileOf(again, 0, 0, 16, 8, pixelRGB(10, 10, 200));
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "plain image");
        std::string error;
        auto surface = makeSurface(shm, error);
        ASSERT_NE(surface, nullptr) << error;
        whole.drawToView(surface.get(), {0, 0, width, height}); // makes the staging image
        XSync(display, False);
        const unsigned long before = NextRequest(display);
        first.drawToView(surface.get(), {0, 0, width, height});
        second.drawToView(surface.get(), {0, 0, width, height});
        EXPECT_LT(LastKnownRequestProcessed(display), before) << "a round trip between copies";
        again.drawToView(surface.get(), {0, 0, width, height});
        if (shm) {
            EXPECT_GE(LastKnownRequestProcessed(display), before)
                << "the first place was written again unread";
        }
        XImage* image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        for (const auto& [x, y, want] :
             std::vector<std::tuple<int, int, uint32_t>>{{0, 0, again.pixelAt(0, 0)},
                                                         {15, 7, again.pixelAt(15, 7)},
                                                         {32, 20, second.pixelAt(0, 0)},
                                                         {47, 27, second.pixelAt(15, 7)}}) {
            const unsigned long v = XGetPixel(image, x, y);
            const unsigned r = unsigned((v & visual->red_mask) >> __builtin_ctzl(visual->red_mask));
            const unsigned g = unsigned((v & visual->green_mask) >> __builtin_ctzl(visual->green_mask));
            const unsigned b = unsigned((v & visual->blue_mask) >> __builtin_ctzl(visual->blue_mask));
            EXPECT_EQ(r | g << 8 | b << 16, want & 0xFFFFFF) << x << "," << y;
        }
        XDestroyImage(image);
    }
}

} // namespace
} // namespace qel
