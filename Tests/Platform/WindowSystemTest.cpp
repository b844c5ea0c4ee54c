// The window systems: the headless one with its fake clock and script, the run loop's watched
// descriptors and pass hooks, and the X11 services under a private virtual X server (skipped when Xvfb
// is absent).
#include "Platform/Window.h"
#include "Platform/X11Window.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using plat::HeadlessWindowSystem;
using plat::InputKind;
using plat::Point;
using plat::Rect;

plat::WindowOptions options(Rect frame, plat::WindowKind kind = plat::WindowKind::Main, bool drops = false,
                            uint64_t host = 0) {
    plat::WindowOptions o;
    o.kind = kind;
    o.frame = frame;
    o.acceptsDrops = drops;
    o.hostWindow = host;
    return o;
}

// A client that records what its window tells it.
struct RecordingClient : plat::NativeWindowClient {
    void onInput(const plat::InputEvent& event) override { inputs.push_back(event); }
    void onPaint(const Rect& rect) override { paints.push_back(rect); }
    void onBackingScaleChanged(double scale) override { scales.push_back(scale); }
    void onFilesDropped(const std::vector<std::string>& paths, Point) override { drops.push_back(paths); }
    void onDestroyedByOthers() override { ++destroyed; }
    std::vector<plat::InputEvent> inputs;
    std::vector<Rect> paints;
    std::vector<double> scales;
    std::vector<std::vector<std::string>> drops;
    int destroyed = 0;
};

TEST(HeadlessWindowSystem, FortyFramesPerSecondTickFortyTimesInOneSecond) {
    HeadlessWindowSystem system;
    EXPECT_EQ(&plat::uiRunLoop(), &system.loop());
    EXPECT_EQ(&plat::uiClock(), &system.clock());
    EXPECT_EQ(&plat::windowSystem(), &system);
    int ticks = 0;
    std::vector<int64_t> times;
    plat::RunLoop::TimerId id = 0;
    ASSERT_EQ(system.loop().addTimer(
                  1.0 / 40.0,
                  [&] {
                      ++ticks;
                      times.push_back(system.clock().nowNs());
                  },
                  id),
              0);
    system.advance(1.0);
    EXPECT_EQ(ticks, 40);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 25000000); // each tick at its own deadline, in fake time
    EXPECT_EQ(times.back(), 1000000000);
    system.advance(0.024);
    EXPECT_EQ(ticks, 40);
    system.advance(0.001);
    EXPECT_EQ(ticks, 41);
}

TEST(HeadlessWindowSystem, InstallsItselfOnlyWhileItLives) {
    plat::RunLoop* before = &plat::uiRunLoop();
    {
        HeadlessWindowSystem system;
        EXPECT_NE(&plat::uiRunLoop(), before);
    }
    EXPECT_EQ(&plat::uiRunLoop(), before);
    EXPECT_TRUE(plat::uiClock().isSystemMonotonic());
}

TEST(HeadlessWindowSystem, ScriptedInputReachesTheWindowUnderThePointer) {
    HeadlessWindowSystem system;
    RecordingClient backClient, frontClient;
    auto back = system.createWindow(options({0, 0, 400, 300}), &backClient, nullptr);
    auto front = system.createWindow(options({100, 100, 100, 100}, plat::WindowKind::PopupOrHelper, true),
                                     &frontClient, nullptr);
    back->show();
    front->show();

    system.moveTo({150, 150});
    system.setModifiers(plat::kModShift);
    system.press(plat::kButtonLeft);
    system.moveTo({250, 150}); // outside the popup, but the press captured it
    system.release(plat::kButtonLeft);
    system.wheel(-1.0);
    ASSERT_EQ(frontClient.inputs.size(), 4u);
    EXPECT_EQ(frontClient.inputs[0].kind, InputKind::Move);
    EXPECT_EQ(frontClient.inputs[1].kind, InputKind::Press);
    EXPECT_EQ(frontClient.inputs[1].buttonsHeld, plat::buttonMask(plat::kButtonLeft));
    EXPECT_EQ(frontClient.inputs[1].modifiers, plat::kModShift);
    EXPECT_EQ(frontClient.inputs[2].kind, InputKind::Drag);
    EXPECT_EQ(frontClient.inputs[2].global, (Point{250, 150}));
    EXPECT_EQ(frontClient.inputs[3].kind, InputKind::Release);
    EXPECT_EQ(frontClient.inputs[3].buttonsHeld, 0u);
    ASSERT_EQ(backClient.inputs.size(), 1u); // the wheel, under the pointer again
    EXPECT_EQ(backClient.inputs[0].kind, InputKind::Wheel);
    EXPECT_EQ(backClient.inputs[0].wheelDelta, -1.0);

    // Keys go to the key-focus window only; drops to a window that takes them.
    system.key(plat::Key::Return);
    EXPECT_EQ(backClient.inputs.size(), 1u);
    front->takeKeyFocus();
    system.key(plat::Key::Character, U"a");
    ASSERT_EQ(frontClient.inputs.size(), 6u);
    EXPECT_EQ(frontClient.inputs[4].kind, InputKind::Key);
    EXPECT_EQ(frontClient.inputs[4].text, U"a");
    EXPECT_EQ(frontClient.inputs[5].kind, InputKind::KeyUp);
    system.drop({"/tmp/a.wav"});
    EXPECT_TRUE(backClient.drops.empty());
    system.pointerTo({150, 150});
    system.drop({"/tmp/a.wav"});
    ASSERT_EQ(frontClient.drops.size(), 1u);
}

// Click counting, as a user's second press after a first press (at 150, 130) and its release: a quick
// second press on the same spot is a double click, but not after a drag, even when the pointer was put
// back where the drag began (as a knob drag does), nor after a pause or away from the first press.
struct ClickRow {
    const char* what;
    std::vector<Point> heldMoves; // pointer places while the first press is held
    Point secondPress;
    int pauseMs; // between the first release and the second press
    int32_t count;
};
const ClickRow kClickRows[] = {
    {"a quick second click on the same spot", {}, {150, 130}, 0, 2},
    {"a second press after a drag that came back", {{150, 140}, {150, 150}, {150, 130}}, {150, 130}, 0, 1},
    {"a second press back at the start after a drag", {{150, 140}, {150, 150}}, {150, 130}, 0, 1},
    {"a wiggle within the slop", {{151, 131}, {150, 130}}, {150, 130}, 0, 2},
    {"a second click after a pause", {}, {150, 130}, 450, 1},
    {"a second click away from the first", {}, {160, 130}, 0, 1},
};

TEST(HeadlessWindowSystem, CountsClicksAsTheX11BackEndWhenAskedTo) {
    HeadlessWindowSystem system;
    RecordingClient client;
    auto window = system.createWindow(options({100, 100, 200, 150}), &client, nullptr);
    window->show();
    for (const ClickRow& row : kClickRows) {
        SCOPED_TRACE(row.what);
        system.advance(0.5);
        client.inputs.clear();
        system.moveTo({150, 130});
        system.press(plat::kButtonLeft, 0);
        for (Point p : row.heldMoves) system.moveTo(p);
        system.release(plat::kButtonLeft, 0);
        system.advance(row.pauseMs * 1e-3);
        system.moveTo(row.secondPress);
        system.click(plat::kButtonLeft, 0);
        std::vector<int32_t> counts;
        for (const auto& e : client.inputs)
            if (e.kind == InputKind::Press) counts.push_back(e.clickCount);
        EXPECT_EQ(counts, (std::vector<int32_t>{1, row.count}));
    }
}

TEST(HeadlessWindowSystem, PaintsComeOnALaterPassAndDestroyedWindowsStaySilent) {
    HeadlessWindowSystem system;
    RecordingClient client;
    auto window = system.createWindow(options({10, 20, 200, 100}), &client, nullptr);
    window->show();
    EXPECT_TRUE(client.paints.empty()); // never inside show or invalidate
    window->invalidate({5, 5, 10, 10});
    system.runPending();
    ASSERT_EQ(client.paints.size(), 1u);
    EXPECT_EQ(client.paints[0], (Rect{0, 0, 200, 100}));
    ASSERT_NE(window->surface(), nullptr);
    EXPECT_EQ(window->surface()->viewHeight(), 100.0);

    system.setBackingScale(2.0);
    EXPECT_EQ(client.scales, std::vector<double>{2.0});
    EXPECT_EQ(window->surface()->deviceScale(), 2.0);

    system.warpPointer({3, 4});
    EXPECT_EQ(system.pointer().position, (Point{3, 4}));
    ASSERT_EQ(system.warps().size(), 1u);
    system.setCursorHidden(true);
    EXPECT_TRUE(system.cursorHidden());

    window->invalidate({0, 0, 10, 10});
    system.destroyByHost(window.get());
    EXPECT_EQ(client.destroyed, 1);
    system.runPending();
    EXPECT_EQ(client.paints.size(), 1u); // the pending paint is dropped
    EXPECT_EQ(window->surface(), nullptr);
    window->show();
    window.reset();
    system.runPending();
}

TEST(RunLoop, WatchedDescriptorsAndPassHooksRunInThePasses) {
    plat::RunLoop loop;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    int ready = 0, hooks = 0;
    plat::RunLoop::WatchId watch = 0;
    ASSERT_EQ(loop.watchDescriptor(
                  fd, EPOLLIN,
                  [&](uint32_t) {
                      uint64_t v = 0;
                      [[maybe_unused]] ssize_t n = read(fd, &v, sizeof v);
                      ++ready;
                  },
                  watch),
              0);
    const auto hook = loop.addPassHook([&] { ++hooks; });
    loop.runPending();
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(hooks, 1);
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    loop.runPending();
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(loop.unwatchDescriptor(watch));
    EXPECT_TRUE(loop.removePassHook(hook));
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    loop.runPending();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(hooks, 2);
    close(fd);
}

// --- X11 ---------------------------------------------------------------------------------------------

struct X11Fixture : ::testing::Test {
    void SetUp() override {
        if (server.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        other = XOpenDisplay(server.name().c_str());
        ASSERT_NE(other, nullptr);
        system = plat::X11WindowSystem::open(server.name().c_str(), &loop, nullptr);
        ASSERT_NE(system, nullptr);
    }
    void TearDown() override {
        system.reset();
        if (other) XCloseDisplay(other);
    }
    // Runs passes until done() or 30 s have gone by (a slow machine takes its time, a sanitized build
    // more).
    template <class F> bool pumpUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            XSync(static_cast<Display*>(system->display()), False);
            loop.runPending();
            usleep(5000);
        }
        return done();
    }
    // XTest's delays of the click rows: between two rows, longer than the double-click time; between the
    // moves of a held button.
    static constexpr Time kRowGapMs = 500;
    static constexpr Time kMoveGapMs = 20;
    // Clicks the button at a screen point through the other connection and pumps until the window's
    // client has the release.
    bool clickAndWait(RecordingClient& client, int x, int y, unsigned button) {
        XTestFakeMotionEvent(other, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(other, button, True, CurrentTime);
        XTestFakeButtonEvent(other, button, False, CurrentTime);
        XSync(other, False);
        return pumpUntil([&] {
            for (const auto& e : client.inputs)
                if (e.kind == InputKind::Release) return true;
            return false;
        });
    }

    qel::test::VirtualDisplay server{"1000x700x24"};
    plat::RunLoop loop;
    Display* other = nullptr;
    std::unique_ptr<plat::X11WindowSystem> system;
};

TEST_F(X11Fixture, ScreensAreCutByTheWorkAreaAndFollowXftDpi) {
    const auto screens = system->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1000, 700}));
    EXPECT_EQ(screens[0].visible, (Rect{0, 0, 1000, 700}));

    const Window root = DefaultRootWindow(other);
    const long area[4] = {0, 30, 1000, 640};
    XChangeProperty(other, root, XInternAtom(other, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    const char resources[] = "Xft.dpi:\t192\n";
    XChangeProperty(other, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), int(sizeof resources - 1));
    XSync(other, False);
    EXPECT_EQ(system->screens()[0].visible, (Rect{0, 30, 1000, 640}));

    // Resources are read when a connection opens: a new one sees 192 dpi as two pixels per point.
    plat::RunLoop otherLoop;
    auto scaled = plat::X11WindowSystem::open(server.name().c_str(), &otherLoop, nullptr);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->pointScale(), 2.0);
    const auto halved = scaled->screens();
    EXPECT_EQ(halved[0].frame, (Rect{0, 0, 500, 350}));
    EXPECT_EQ(halved[0].visible, (Rect{0, 15, 500, 320}));
}

TEST_F(X11Fixture, PointerButtonsModifiersAndWarp) {
    XTestFakeMotionEvent(other, 0, 321, 123, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_Shift_L), True, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_Super_L), True, CurrentTime);
    XTestFakeButtonEvent(other, 1, True, CurrentTime);
    XSync(other, False);
    plat::PointerState state = system->pointer();
    EXPECT_EQ(state.position, (Point{321, 123}));
    EXPECT_TRUE(state.left);
    EXPECT_FALSE(state.right);
    EXPECT_EQ(state.modifiers & (plat::kModShift | plat::kModAlt | plat::kModCtrl), plat::kModShift);
    XTestFakeButtonEvent(other, 1, False, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_Super_L), False, CurrentTime);
    XTestFakeKeyEvent(other, XKeysymToKeycode(other, XK_Shift_L), False, CurrentTime);
    XSync(other, False);
    state = system->pointer();
    EXPECT_FALSE(state.left);
    EXPECT_EQ(state.modifiers & (plat::kModShift | plat::kModAlt | plat::kModCtrl), 0u);

    system->warpPointer({40, 50});
    EXPECT_EQ(system->pointer().position, (Point{40, 50}));
}

// Calls on a window another client destroyed are logged and counted, never fatal, and the error is the
// failed request's: a window opened after it opens.
TEST_F(X11Fixture, AWindowDestroyedUnderUsIsLoggedNotFatal) {
    RecordingClient client;
    std::string error;
    auto window = system->createWindow(options({10, 10, 120, 80}), &client, &error);
    ASSERT_NE(window, nullptr) << error;
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));

    // Another client destroys the window; our next calls reach a window the server no longer has.
    Window id = 0;
    {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(other, DefaultRootWindow(other), &rootReturn, &parent, &children, &count);
        ASSERT_GE(count, 1u);
        id = children[count - 1];
        XFree(children);
    }
    XDestroyWindow(other, id);
    XSync(other, False);
    const int32_t errorsBefore = system->errorCount();
    XSync(static_cast<Display*>(system->display()), False); // outside our calls: no handler of ours
    ASSERT_TRUE(pumpUntil([&] { return client.destroyed == 1; }));
    window->setFrame({20, 20, 100, 60}); // a shell now: nothing reaches the server
    EXPECT_EQ(system->errorCount(), errorsBefore);

    // A call that does reach the server for a gone window is logged and counted, not fatal.
    EXPECT_EQ(
        system->createWindow(options({0, 0, 10, 10}, plat::WindowKind::Embedded, false, id), &client, &error),
        nullptr);
    EXPECT_GT(system->errorCount(), errorsBefore);
    EXPECT_NE(system->lastError().find("BadWindow"), std::string::npos) << system->lastError();
    EXPECT_FALSE(system->connectionLost());

    // That error was the failed window's alone: the next editor's window, in a host's window that lives,
    // opens and paints.
    const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 100, 80, 400, 300, 0, 0, 0);
    XMapWindow(other, host);
    XSync(other, False);
    RecordingClient next;
    auto reopened = system->createWindow(options({0, 0, 120, 80}, plat::WindowKind::Embedded, false, host),
                                         &next, &error);
    ASSERT_NE(reopened, nullptr) << error;
    reopened->show();
    EXPECT_TRUE(pumpUntil([&] { return !next.paints.empty(); }));
    reopened.reset();
    XDestroyWindow(other, host);
    XSync(other, False);
}

// An editor's window inside a host's window reports where it lies on the screen, since popups open
// relative to it; a new size keeps it at its place in the host's window.
TEST_F(X11Fixture, AnEmbeddedWindowReportsItsPlaceOnTheScreen) {
    const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 200, 150, 400, 300, 0, 0, 0);
    XMapWindow(other, host);
    XSync(other, False);
    RecordingClient client;
    std::string error;
    auto window = system->createWindow(options({0, 0, 120, 80}, plat::WindowKind::Embedded, false, host),
                                       &client, &error);
    ASSERT_NE(window, nullptr) << error;
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));
    EXPECT_EQ(window->frame(), (Rect{200, 150, 120, 80}));
    EXPECT_EQ(window->contentRect(), (Rect{0, 0, 120, 80}));

    window->setFrame({200, 150, 160, 90});
    XSync(static_cast<Display*>(system->display()), False);
    EXPECT_EQ(window->frame(), (Rect{200, 150, 160, 90}));

    // The host's window moves: so does the editor's, on the screen.
    XMoveWindow(other, host, 50, 60);
    XSync(other, False);
    EXPECT_EQ(window->frame(), (Rect{50, 60, 160, 90}));
    window.reset();
    XDestroyWindow(other, host);
    XSync(other, False);
}

// A host closes an editor by destroying its own window, which holds the editor's, on its own connection,
// and the editor then destroys its window, which the server may no longer have: that BadWindow belongs to
// the destroy, which takes it, and the next editor, opened at once, gets its window every time. In the
// order a host's destroy is served first (its connection synced before ours destroys: every destroy earns
// the error), and racing it while other threads keep the cores busy. No error is charged to anyone.
TEST_F(X11Fixture, AnEditorClosedAfterItsHostsWindowOpensAgainEveryTime) {
    struct TRow {
        const char* name;
        bool hostServedFirst;
        int busyThreads, opens;
    };
    const TRow rows[] = {{"the host's destroy served first", true, 0, 40},
                         {"racing the host's destroy, the cores busy", false, 2, 200}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> busy{true};
        std::vector<std::thread> spinners;
        for (int i = 0; i < row.busyThreads; ++i)
            spinners.emplace_back([&] {
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
        const int32_t errorsBefore = system->errorCount();
        std::vector<std::string> failed;
        for (int open = 0; open < row.opens; ++open) {
            const Window host =
                XCreateSimpleWindow(other, DefaultRootWindow(other), 100, 80, 400, 300, 0, 0, 0);
            XMapWindow(other, host);
            XSync(other, False);
            RecordingClient client;
            std::string error;
            auto window = system->createWindow(
                options({0, 0, 120, 80}, plat::WindowKind::Embedded, false, host), &client, &error);
            if (!window) {
                failed.push_back(error);
            } else {
                // Shown and painted, its requests served: what follows is the destroys alone.
                window->show();
                ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));
                XSync(static_cast<Display*>(system->display()), False);
            }
            XDestroyWindow(other, host);
            if (row.hostServedFirst)
                XSync(other, False);
            else
                XFlush(other);
            window.reset();
            loop.runPending();
        }
        busy = false;
        for (std::thread& spinner : spinners) spinner.join();
        EXPECT_EQ(failed, std::vector<std::string>{})
            << failed.size() << " of " << row.opens << " opens failed";
        EXPECT_EQ(system->errorCount(), errorsBefore) << system->lastError();
        EXPECT_FALSE(system->connectionLost());
    }
}

TEST_F(X11Fixture, InputOfTheServerReachesTheWindowsClient) {
    RecordingClient client;
    auto window = system->createWindow(options({100, 100, 200, 100}), &client, nullptr);
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));
    ASSERT_TRUE(clickAndWait(client, 150, 130, 3));
    bool pressed = false;
    for (const auto& e : client.inputs) {
        if (e.kind != InputKind::Press) continue;
        pressed = true;
        EXPECT_EQ(e.button, plat::kButtonRight);
        EXPECT_EQ(e.clickCount, 1);
        EXPECT_EQ(e.global, (Point{150, 130}));
        EXPECT_EQ(e.buttonsHeld, plat::buttonMask(plat::kButtonRight));
    }
    EXPECT_TRUE(pressed);
}

// The rows of kClickRows through the X server.
TEST_F(X11Fixture, APressAfterADragStartsANewClickCount) {
    RecordingClient client;
    auto window = system->createWindow(options({100, 100, 200, 150}), &client, nullptr);
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));

    // A row's events go to the server at once, spaced by the server's own clock (XTest's delay, which
    // holds an event that long and stamps it as it lets it through): the times the click count reads
    // are the row's, however late this process or the loop runs.
    for (const ClickRow& row : kClickRows) {
        SCOPED_TRACE(row.what);
        loop.runPending();
        client.inputs.clear();
        XTestFakeMotionEvent(other, 0, 150, 130, kRowGapMs); // the previous row's clicks are over
        XTestFakeButtonEvent(other, 1, True, CurrentTime);
        // The held moves 20 ms apart, as a drag's moves come.
        for (Point p : row.heldMoves) XTestFakeMotionEvent(other, 0, int(p.x), int(p.y), kMoveGapMs);
        XTestFakeButtonEvent(other, 1, False, CurrentTime);
        XTestFakeMotionEvent(other, 0, int(row.secondPress.x), int(row.secondPress.y), CurrentTime);
        XTestFakeButtonEvent(other, 1, True, Time(row.pauseMs));
        XTestFakeButtonEvent(other, 1, False, CurrentTime);
        XSync(other, False);
        if (!row.heldMoves.empty()) {
            const Point last = row.heldMoves.back();
            ASSERT_TRUE(pumpUntil([&] {
                return std::any_of(client.inputs.begin(), client.inputs.end(),
                                   [&](const plat::InputEvent& e) { return e.global == last; });
            }));
        }
        std::vector<int32_t> counts;
        ASSERT_TRUE(pumpUntil([&] {
            counts.clear();
            for (const auto& e : client.inputs)
                if (e.kind == InputKind::Press) counts.push_back(e.clickCount);
            return counts.size() == 2;
        }));
        EXPECT_EQ(counts[0], 1);
        EXPECT_EQ(counts[1], row.count);
    }
}

// A window embedded in a host's window away from the screen's origin: its frame is its place on the
// screen (which the user interface takes off the pointer's position), from the start and again after the
// host's window moves, and a new size leaves it where it is in the host's window.
TEST_F(X11Fixture, AnEmbeddedWindowsFrameIsItsPlaceOnTheScreen) {
    const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 200, 300, 200, 0, 0, 0);
    XMapWindow(other, host);
    XSync(other, False);
    RecordingClient client;
    auto window = system->createWindow(options({0, 0, 200, 100}, plat::WindowKind::Embedded, false, host),
                                       &client, nullptr);
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return !client.paints.empty(); }));
    EXPECT_EQ(window->frame(), (Rect{300, 200, 200, 100}));

    XMoveWindow(other, host, 100, 150);
    ASSERT_TRUE(clickAndWait(client, 150, 180, 1));
    bool pressed = false;
    for (const auto& e : client.inputs)
        if (e.kind == InputKind::Press) {
            pressed = true;
            EXPECT_EQ(e.global, (Point{150, 180}));
        }
    EXPECT_TRUE(pressed);
    EXPECT_EQ(window->frame(), (Rect{100, 150, 200, 100}));

    window->setFrame({window->frame().x, window->frame().y, 150, 80});
    XSync(static_cast<Display*>(system->display()), False);
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(other, host, &rootReturn, &parent, &children, &count));
    ASSERT_EQ(count, 1u);
    XWindowAttributes a{};
    const Status read = XGetWindowAttributes(other, children[0], &a);
    XFree(children);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::make_pair(a.x, a.y), std::make_pair(0, 0)); // still at the host window's corner
    EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(150, 80));
    EXPECT_EQ(window->frame(), (Rect{100, 150, 150, 80}));
    window.reset();
    XDestroyWindow(other, host);
}

} // namespace

namespace {

TEST(X11WindowSystem, ALostServerMarksTheSystemDeadWithoutEndingTheProcess) {
    auto server = std::make_unique<qel::test::VirtualDisplay>("320x200x24");
    if (server->name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    plat::RunLoop loop;
    auto system = plat::X11WindowSystem::open(server->name().c_str(), &loop, nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->connectionLost());
    server.reset(); // the server goes away
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!system->connectionLost() && std::chrono::steady_clock::now() < end) {
        system->pointer();
        loop.runPending();
        usleep(10000);
    }
    EXPECT_TRUE(system->connectionLost());
    EXPECT_TRUE(system->screens().empty());
    system->warpPointer({1, 1});
    std::string error;
    EXPECT_EQ(system->createWindow(options({0, 0, 10, 10}), nullptr, &error), nullptr);
    EXPECT_FALSE(error.empty());
    loop.runPending();
}

} // namespace
