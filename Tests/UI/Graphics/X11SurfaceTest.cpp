// The X11 surface under a private virtual X server (skipped when Xvfb is absent): pixels shown by a
// device context come back from the server exact in colour and place, with and without MIT-SHM.
#include "Platform/DrawSurface.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "UI/CLinearBitmapDC.h"

#include <gtest/gtest.h>

#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel {
namespace {

TEST(X11Surface, PixelsComeBackExact) {
    qel::test::VirtualDisplay server("320x200x24");
    if (server.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    const int width = 64, height = 40;
    const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), width, height, unsigned(depth));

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
        plat::X11SurfaceOptions options;
        options.display = display;
        options.drawable = pixmap;
        options.visual = visual;
        options.depth = depth;
        options.heightPoints = height;
        options.useShm = shm;
        auto surface = plat::makeX11Surface(options, &error);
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

    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

} // namespace
} // namespace qel
