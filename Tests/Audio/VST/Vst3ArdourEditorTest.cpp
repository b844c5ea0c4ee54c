// The editor as Ardour opens it: only Ardour's window opens plug-in editors, so the test runs `ardour`
// itself on a private Xvfb, unattended (a temporary home with the first-run marker and a configuration
// whose saved engine, the Dummy backend, starts by itself), on a session with the product on a stereo
// track. It shows the mixer, double-clicks the plug-in's processor in the mixer strip through XTest,
// finds our 866 x 192 window inside Ardour's plug-in window and compares its pixels with the editor's
// reference picture, but for the few places where a running host rightly shows more (kHostDifferences).
// Then it drags a knob far up and down (twice each: the second drag finds the end of the range already
// reached) and double-clicks the gear (the settings open and stay). Every wait is bounded; Ardour is
// stopped when the test ends, whatever happened.
#include "ScreenshotTolerance.h"
#include "Support/VirtualDisplay.h"
#include "ardour.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ardour_gui {

const std::string kBundle = ZORVA_BUNDLE;
const std::string kReference = std::string(EDITOR_SCREENSHOTS) + "/main-window-1x.png";
const std::string kFailures = ARDOUR_SCREENSHOT_FAILURES;
// The plug-in's name as Ardour titles its window: "<track>: <name> (by <vendor>) [VST3]".
const std::string kPluginTitle = "ZORVA Mag Stage (by Faldrin)";
// The editor's size at scale 1 (no Xft.dpi on the display, UI scale 1).
constexpr int kEditorWidth = 866, kEditorHeight = 192;
// The fill of a processor before the fader in Ardour's default theme (dark-ardour.colors,
// "widget:ruddy" = 7c3a3a, alias "processor prefader: fill"); its buttons are shaded a little, hence the
// tolerance, and nothing else in the mixer has this colour.
constexpr uint32_t kPrefaderFill = 0x7C3A3A;
constexpr int kPrefaderTolerance = 8;

using Clock = std::chrono::steady_clock;

// An RGB picture: 0xRRGGBB per pixel, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Picture&) const = default;
};

// Writes the picture as a PNG; false when it could not.
bool writePng(const Picture& picture, const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            reinterpret_cast<uint32_t*>(data + y * stride)[x] = picture.at(x, y);
    cairo_surface_mark_dirty(image);
    const bool written = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    return written;
}

std::optional<Picture> readPng(const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    std::optional<Picture> picture;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(image);
        picture.emplace();
        picture->width = cairo_image_surface_get_width(image);
        picture->height = cairo_image_surface_get_height(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                picture->pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(image);
    return picture;
}

// The largest difference of one channel between two pixels.
int channelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

// Where Ardour's editor rightly differs from the reference picture, which a fresh instance in a headless
// host draws with no audio running (editor pixels at scale 1, edges included; measured on the pictures).
struct HostDifference {
    const char* why;
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};
constexpr HostDifference kHostDifferences[] = {
    // Ardour gives the instance the session's saved state; loading a state is a step in the history.
    {"the undo button is active", 618, 2, 645, 27},
    // The engine runs (silence): the meters are active and light their lowest lamps.
    {"the output meter's lamps", 728, 85, 747, 110},
    {"the difference meter's lamps", 760, 85, 773, 110},
    // The instance has no name of its own: the status line shows the host's track name.
    {"the track's name in the status line", 648, 175, 758, 191},
};

// Compares the picture with the reference as the editor's screenshot tests do, outside the host
// differences; "" when they match, else what differs, with the actual picture and a difference picture
// (channel differences scaled up) left in kFailures.
std::string compareWithReference(const Picture& actual, const std::string& reference,
                                 const std::string& name) {
    const std::optional<Picture> expected = readPng(reference);
    if (!expected) return "cannot read the reference " + reference;
    std::string result;
    Picture diff{actual.width, actual.height, std::vector<uint32_t>(actual.pixels.size(), 0)};
    if (expected->width != actual.width || expected->height != actual.height) {
        result = "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) +
                 ", reference " + std::to_string(expected->width) + " x " + std::to_string(expected->height);
    } else {
        // Ardour's process has no view tree to split the window by: the whole window is one region, held
        // to the tolerance of each region of the editor's own screenshots.
        int64_t outliers = 0;
        int worst = 0;
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width; ++x) {
                if (std::any_of(std::begin(kHostDifferences), std::end(kHostDifferences),
                                [&](const HostDifference& d) { return d.contains(x, y); }))
                    continue;
                const uint32_t a = actual.at(x, y), e = expected->at(x, y);
                const int distance = channelDistance(a, e);
                if (distance > qel::test::kChannelTolerance) {
                    ++outliers;
                    worst = std::max(worst, distance);
                }
                uint32_t shown = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int d = std::abs(int(a >> shift & 0xFF) - int(e >> shift & 0xFF));
                    shown |= uint32_t(std::min(255, d * 8)) << shift;
                }
                diff.pixels[size_t(y) * size_t(actual.width) + size_t(x)] = shown;
            }
        if (outliers > qel::test::kRegionOutliers || worst > qel::test::kGlyphContrast)
            result = std::to_string(outliers) + " pixels differ by more than " +
                     std::to_string(qel::test::kChannelTolerance) + ", the most by " + std::to_string(worst);
    }
    if (!result.empty()) {
        std::filesystem::create_directories(kFailures);
        const std::string actualPath = kFailures + "/" + name + ".actual.png";
        const std::string diffPath = kFailures + "/" + name + ".diff.png";
        writePng(actual, actualPath);
        writePng(diff, diffPath);
        result += "; actual picture " + actualPath + ", difference " + diffPath;
    }
    return result;
}

// Polls `done` every 100 ms until it holds or `seconds` have passed; whether it held.
bool waitUntil(double seconds, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// `ardour` on a session, started by argument vector under `timeout` (which ends it after `limitSeconds`
// should this test die first), in a process group of its own, with its output in a log file. Stopped
// with SIGTERM when the object goes, SIGKILL to the group after 10 s.
class ArdourProcess {
public:
    ArdourProcess(const std::string& session, const std::vector<std::string>& extraEnv,
                  const std::string& logPath, int limitSeconds)
        : logPath_(logPath) {
        const std::vector<std::string> env = vst3test::environmentWith(extraEnv);
        // -n: no splash screen, -a: no announcements fetched from the network.
        const std::vector<std::string> args = {"/usr/bin/timeout",
                                               "--kill-after=5",
                                               std::to_string(limitSeconds),
                                               vst3test::kArdourInstall.gui,
                                               "-n",
                                               "-a",
                                               session};
        std::vector<char*> argv = vst3test::cStringArray(args), envp = vst3test::cStringArray(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ArdourProcess() { stop(); }
    ArdourProcess(const ArdourProcess&) = delete;
    ArdourProcess& operator=(const ArdourProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it still runs (reaps it when it has ended).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Stops it; whether it ended by itself within 10 s of SIGTERM (else it is killed).
    bool stop() {
        if (!running()) return true;
        kill(pid_, SIGTERM);
        if (waitUntil(10, [&] { return !running(); })) return true;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }
    std::string log() const { return vst3test::readAll(logPath_); }
    // The last lines of Ardour's output, for failure messages.
    std::string logTail() const {
        const std::string text = log();
        return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    }

private:
    pid_t pid_ = -1;
    std::string logPath_;
};

// A window found on the display: its id, name, size and position on the screen.
struct FoundWindow {
    Window id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// Our own connection to the display: finds windows, reads their pixels, and drives the pointer and keys
// through XTest.
class Desktop {
public:
    // Ardour's windows come and go while we look at them: an X error (a window gone between listing and
    // reading it) is ignored rather than ending the program, as Xlib's own handler would; the call that
    // met it answers nothing.
    explicit Desktop(const std::string& name)
        : display_(XOpenDisplay(name.c_str())), previousHandler_(XSetErrorHandler(ignoreError)) {}
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
        XSetErrorHandler(previousHandler_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    bool hasXTest() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(display_, &event, &error, &major, &minor);
    }

    // The viewable top-level windows, top of the stacking order last.
    std::vector<FoundWindow> topLevels() const {
        std::vector<FoundWindow> found;
        for (Window w : children(DefaultRootWindow(display_))) {
            FoundWindow f = describe(w);
            if (f.id) found.push_back(f);
        }
        return found;
    }
    // The first viewable top-level whose name contains `part`.
    std::optional<FoundWindow> topLevelNamed(const std::string& part) const {
        for (const FoundWindow& w : topLevels())
            if (w.name.find(part) != std::string::npos) return w;
        return std::nullopt;
    }
    // The deepest viewable window of the given size inside `parent`: the embedded editor's own window
    // lies in Ardour's socket window of the same size.
    std::optional<FoundWindow> deepestOfSize(Window parent, int width, int height) const {
        std::optional<FoundWindow> found;
        for (Window w : children(parent)) {
            const FoundWindow f = describe(w);
            if (!f.id) continue;
            if (auto inner = deepestOfSize(w, width, height)) return inner;
            if (f.width == width && f.height == height) found = f;
        }
        return found;
    }
    // The window's parent, described (empty when it is not viewable).
    FoundWindow parentOf(Window w) const {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &kids, &count)) return {};
        if (kids) XFree(kids);
        return describe(parent);
    }
    std::string names() const {
        std::string text;
        for (const FoundWindow& w : topLevels())
            text += "\"" + w.name + "\" " + std::to_string(w.width) + " x " + std::to_string(w.height) + "; ";
        return text;
    }

    std::optional<Picture> capture(Window w) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
        XImage* image =
            XGetImage(display_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        Picture picture{a.width, a.height, {}};
        picture.pixels.reserve(size_t(a.width) * size_t(a.height));
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                picture.pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return picture;
    }

    // Where the pointer is on the screen.
    std::pair<int, int> pointer() const {
        Window root = 0, child = 0;
        int x = -1, y = -1, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    // The two clicks go to the server at once, spaced by its own clock (XTest's delay holds each event
    // that long and stamps it then): 80 ms from press to press, a double click however busy the machine.
    void doubleClick(int x, int y) {
        move(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(display_, 1, True, i == 0 ? CurrentTime : 60);
            XTestFakeButtonEvent(display_, 1, False, 20);
        }
        XSync(display_, False);
    }
    // A drag with button 1 from (x, y): the pointer moves by (dx, dy) in `steps` relative moves, as a
    // mouse moves it, 20 ms apart.
    void drag(int x, int y, int dx, int dy, int steps) {
        move(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int s = 1; s <= steps; ++s) {
            XTestFakeRelativeMotionEvent(display_, dx * s / steps - dx * (s - 1) / steps,
                                         dy * s / steps - dy * (s - 1) / steps, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    // A key with Alt held ("Secondary" in Ardour's key bindings).
    void altKey(KeySym key) {
        const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L), code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, alt, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, 20);
        XTestFakeKeyEvent(display_, code, False, 20);
        XTestFakeKeyEvent(display_, alt, False, 20);
        XSync(display_, False);
    }

private:
    std::vector<Window> children(Window parent) const {
        Window root = 0, up = 0, *kids = nullptr;
        unsigned count = 0;
        std::vector<Window> list;
        if (XQueryTree(display_, parent, &root, &up, &kids, &count) && kids) {
            list.assign(kids, kids + count);
            XFree(kids);
        }
        return list;
    }
    // The window's description, or an empty one when it is not viewable (or already gone).
    FoundWindow describe(Window w) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable) return {};
        FoundWindow f{w, {}, 0, 0, a.width, a.height};
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &f.x, &f.y, &child);
        char* name = nullptr;
        if (XFetchName(display_, w, &name) && name) {
            f.name = name;
            XFree(name);
        }
        return f;
    }

    static int ignoreError(Display*, XErrorEvent*) { return 0; }

    Display* display_;
    XErrorHandler previousHandler_;
};

// The bounding box of the pixels near `colour`, when there are at least `minimum` of them.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool operator==(const Box&) const = default;
};
std::optional<Box> colourBox(const Picture& picture, uint32_t colour, int tolerance, int minimum) {
    Box box{picture.width, picture.height, -1, -1};
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (channelDistance(picture.at(x, y), colour) <= tolerance) {
                ++count;
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    if (count < minimum) return std::nullopt;
    return box;
}

TEST(ProductArdourEditor, OpensFromTheMixerStripLikeTheReference) {
    VST3TEST_SKIP_WITHOUT_ARDOUR();
    if (!std::filesystem::exists(vst3test::kArdourInstall.gui))
        QEL_SKIP_WITHOUT_TOOL("Ardour's program " + vst3test::kArdourInstall.gui + " is missing");
    qel::test::VirtualDisplay display("1600x1000x24");
    if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    Desktop desktop(display.name());
    ASSERT_TRUE(desktop.isOpen()) << "cannot open the display " << display.name();
    if (!desktop.hasXTest()) QEL_SKIP_WITHOUT_TOOL("the display has no XTest");

    // A home of its own: the bundle scanned, the session made headless, the configuration that starts
    // Ardour without a dialog.
    vst3test::ArdourHome home;
    ASSERT_EQ(home.scan(home.installBundle(kBundle)).exitCode, 0);
    const auto session =
        vst3test::runArdourScript(home, ARDOUR_EDITOR_SESSION_SCRIPT, home.dir.file("session"));
    const vst3test::RunResult& made = session.run;
    ASSERT_TRUE(session.finished()) << session.failure();
    ASSERT_NE(made.out.find("inserted 0"), std::string::npos) << made.out << made.err;
    const std::string& sessionDir = session.sessionDir;
    const std::filesystem::path config = home.dir.file(".config/" + vst3test::kArdourInstall.configFolder());
    std::filesystem::create_directories(config);
    std::filesystem::copy_file(ARDOUR_GUI_CONFIG, config / "config");
    { std::ofstream(config / vst3test::kArdourInstall.firstRunMarker()); }

    std::vector<std::string> env = home.env();
    env.push_back("DISPLAY=" + display.name());
    ArdourProcess ardour(sessionDir + "/editor.ardour", env, home.dir.file("ardour.log"), 150);
    ASSERT_TRUE(ardour.started());
    const auto failure = [&](const std::string& what) {
        return what + "\nwindows: " + desktop.names() + "\nArdour's output (end):\n" + ardour.logTail();
    };

    // The session's window ("editor - Ardour"), with the engine started: no setup dialog stays open.
    std::optional<FoundWindow> main;
    ASSERT_TRUE(waitUntil(60,
                          [&] {
                              main = desktop.topLevelNamed("editor - Ardour");
                              return main.has_value() || !ardour.running();
                          }) &&
                main)
        << failure("Ardour did not open the session's window within 60 s");

    // The mixer (Alt+M, with the pointer in the window: no window manager, the focus follows the pointer),
    // then the plug-in's processor in the track's strip. The key again only when 10 s brought nothing
    // (a key the window missed while it was still busy), three times at most.
    std::optional<Box> processor;
    const auto findProcessor = [&] {
        if (auto picture = desktop.capture(main->id))
            processor = colourBox(*picture, kPrefaderFill, kPrefaderTolerance, 100);
        return processor.has_value() || !ardour.running();
    };
    for (int attempt = 0; attempt < 3 && !processor && ardour.running(); ++attempt) {
        desktop.move(main->x + main->width / 2, main->y + main->height / 2);
        desktop.altKey(XK_m);
        waitUntil(10, findProcessor);
    }
    ASSERT_TRUE(processor) << failure("no plug-in processor showed in the mixer within 30 s");
    // Where it stays: the same box twice, 300 ms apart (the mixer's layout settled).
    std::optional<Box> settled;
    waitUntil(5, [&] {
        settled = processor;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        findProcessor();
        return processor && settled && *processor == *settled;
    });
    ASSERT_TRUE(processor) << failure("the plug-in's processor left the mixer");
    EXPECT_GT(processor->width(), 30) << failure("the processor's box is too narrow");
    EXPECT_LT(processor->height(), 30) << failure("more than one processor box matched");

    // A double click on it opens Ardour's plug-in window, our editor inside.
    desktop.doubleClick(main->x + processor->left + processor->width() / 2,
                        main->y + processor->top + processor->height() / 2);
    std::optional<FoundWindow> editor;
    ASSERT_TRUE(waitUntil(30,
                          [&] {
                              if (auto window = desktop.topLevelNamed(kPluginTitle))
                                  editor = desktop.deepestOfSize(window->id, kEditorWidth, kEditorHeight);
                              return editor.has_value() || !ardour.running();
                          }) &&
                editor)
        << failure("no 866 x 192 editor window in Ardour's plug-in window within 30 s");
    // Ardour's socket takes the size the view answered (on a busy machine GTK may still be sizing it),
    // and our own window fills it. The window of that size found first may be the socket itself, when
    // ours is not mapped yet: the deepest one is looked for again until its parent has the size too.
    FoundWindow socket = desktop.parentOf(editor->id);
    waitUntil(10, [&] {
        if (auto window = desktop.topLevelNamed(kPluginTitle))
            if (auto deepest = desktop.deepestOfSize(window->id, kEditorWidth, kEditorHeight))
                editor = deepest;
        socket = desktop.parentOf(editor->id);
        return (socket.width == kEditorWidth && socket.height == kEditorHeight) || !ardour.running();
    });
    EXPECT_EQ(socket.width, kEditorWidth);
    EXPECT_EQ(socket.height, kEditorHeight);

    // The pointer away from every window, then the picture once it holds still (hover and morphs
    // settled): the same over 1 s.
    desktop.move(1590, 990);
    std::optional<Picture> picture, previous;
    int steady = 0;
    EXPECT_TRUE(waitUntil(20, [&] {
        previous = picture;
        picture = desktop.capture(editor->id);
        steady = picture && previous && *picture == *previous ? steady + 1 : 0;
        return steady >= 10;
    })) << "the editor's picture did not hold still for 1 s within 20 s";
    ASSERT_TRUE(picture) << failure("cannot read the editor's window");
    EXPECT_EQ(compareWithReference(*picture, kReference, "ardour-main-window-1x"), "");

    // Rec Gain's knob (46, 82) dragged far up, then as far again: the second drag changes nothing when
    // the first took the value to the end of its range (a drag that stops at the knob's edge leaves
    // room). The same down. The pointer is hidden and wrapped at the screen's edges meanwhile.
    const auto steadyPicture = [&] {
        std::optional<Picture> now, before;
        int same = 0;
        waitUntil(20, [&] {
            before = now;
            now = desktop.capture(editor->id);
            same = now && before && *now == *before ? same + 1 : 0;
            return same >= 5;
        });
        return now;
    };
    std::optional<Picture> ends[4];
    const int knobX = editor->x + 46, knobY = editor->y + 82;
    for (int i = 0; i < 4; ++i) {
        desktop.drag(knobX, knobY, 0, i < 2 ? -400 : 400, 10);
        // The drag is over once Ardour has read the release: the editor then puts the hidden pointer back
        // where the drag began. Only then does the pointer go away: a busy Ardour reads the release later,
        // and its put-back would bring the pointer back onto the knob and leave it lit under the pointer.
        EXPECT_TRUE(waitUntil(10,
                              [&] {
                                  return desktop.pointer() == std::pair{knobX, knobY};
                              }))
            << "drag " << i << ": the pointer was not put back onto the knob within 10 s; it is at "
            << desktop.pointer().first << ", " << desktop.pointer().second;
        desktop.move(1590, 990);
        ends[i] = steadyPicture();
        ASSERT_TRUE(ends[i]) << failure("cannot read the editor's window");
        EXPECT_EQ(desktop.pointer(), (std::pair{1590, 990})) << "drag " << i << ": the pointer moved back";
    }
    EXPECT_TRUE(*ends[0] == *ends[1]) << "a second long drag up moved the knob on";
    EXPECT_TRUE(*ends[2] == *ends[3]) << "a second long drag down moved the knob on";
    EXPECT_FALSE(*ends[0] == *ends[2]);

    // A double click on the gear (853, 15) opens the settings (500 x 470) and leaves them open.
    const auto settingsShown = [&] {
        const std::vector<FoundWindow> all = desktop.topLevels();
        return std::count_if(all.begin(), all.end(),
                             [](const FoundWindow& w) { return w.width == 500 && w.height == 470; });
    };
    ASSERT_EQ(settingsShown(), 0);
    desktop.doubleClick(editor->x + 853, editor->y + 15);
    EXPECT_TRUE(waitUntil(10, [&] { return settingsShown() == 1; })) << failure("the settings did not open");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(settingsShown(), 1) << failure("the double click closed the settings again");

    // Nothing went wrong on the way as Ardour saw it: no error of its own, of GTK or of the X server.
    const std::string log = ardour.log();
    for (const char* trouble : {"[ERROR]", "X Error", "Gdk-CRITICAL", "Gtk-CRITICAL", "Gdk-WARNING"})
        EXPECT_EQ(log.find(trouble), std::string::npos) << trouble << "\n" << log;
    EXPECT_TRUE(ardour.stop()) << "Ardour did not end within 10 s of SIGTERM";
}

} // namespace ardour_gui
