// The X11 surface under a private virtual X server (skipped when Xvfb is absent): pixels shown by a
// device context come back from the server exact in colour and place, with and without MIT-SHM.
#include "Platform/DrawSurface.h"
#include "UI/CLinearBitmapDC.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qel {
namespace {

// Starts "Xvfb -displayfd <fd>" (it picks a free display and writes its number) and stops it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",    "-displayfd", "9",          "-nolisten", "tcp",
                              "-screen", "0",          "320x200x24", nullptr};
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11Surface, PixelsComeBackExact) {
    VirtualDisplay server;
    if (server.name().empty()) GTEST_SKIP() << "Xvfb is not available";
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
        SCOPED_TRACE(shm);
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
