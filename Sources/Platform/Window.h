// plat::WindowSystem: screens, the mouse pointer, the cursor, native windows and the clipboard, as the
// user interface sees them; and the UI loop that windows, timers and cross-thread events share.
//
// Coordinates are points (pixels / the display's point scale), global ones with the origin at the top
// left of the primary screen, y downward; a window's local points start at its content's top left.
// Modifiers: Command of the original platform is Ctrl here, Option is Alt, and its Control is Super.
//
// Back ends: X11WindowSystem (a display connection on the UI loop; see X11Window.h) and
// HeadlessWindowSystem (no display: windows on memory surfaces; scripted input and a fake clock for
// tests). windowSystem() picks X11 when a display opens, else a live headless system.
//
// Threads: the UI thread only (the thread that drives uiRunLoop()), except uiRunLoop() and uiClock()
// themselves, which any thread may read.
// Library: platform.
#pragma once

#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/DrawSurface.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class HeadlessWindow;

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
    // The smallest rectangle holding both.
    Rect united(const Rect& o) const {
        const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return {x0, y0, std::max(x + w, o.x + o.w) - x0, std::max(y + h, o.y + o.h) - y0};
    }
    bool operator==(const Rect&) const = default;
};

// Modifier bits of pointer states and input events.
enum Modifier : uint32_t {
    kModShift = 1u << 0,
    kModAlt = 1u << 1,
    kModCtrl = 1u << 2,
    kModSuper = 1u << 3,
};

// Mouse button numbers; held buttons are masks (1 << number).
enum MouseButton : int32_t {
    kButtonLeft = 0,
    kButtonRight = 1,
    kButtonMiddle = 2,
    kButtonBack = 3,
    kButtonForward = 4,
};
constexpr uint32_t buttonMask(int32_t button) {
    return button >= 0 && button < 32 ? 1u << button : 0u;
}

struct Screen {
    Rect frame;   // the whole screen
    Rect visible; // the part that panels and docks leave free
    double backingScale = 1.0;
};

struct PointerState {
    Point position; // global points
    bool left = false, right = false;
    uint32_t modifiers = 0; // Modifier bits
};

// The keys that carry a code of their own; every other key is Character with its text.
enum class Key : uint8_t {
    Character,
    Backspace,
    Tab,
    Return,
    KeypadEnter,
    Escape,
    ForwardDelete,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
};

enum class InputKind : uint8_t { Press, Release, Move, Drag, Wheel, Key, KeyUp, Exit };

struct InputEvent {
    InputKind kind = InputKind::Move;
    int32_t button = kButtonLeft; // Press and Release
    int32_t clickCount = 0;       // Press and Release: 1 single, 2 double, ...
    uint32_t modifiers = 0;       // Modifier bits
    uint32_t buttonsHeld = 0;     // buttonMask bits held after the event
    double wheelDelta = 0;        // Wheel: vertical steps, positive away from the user
    Key key = Key::Character;     // Key and KeyUp
    std::u32string text;          // Key and KeyUp: the key's characters
    Point global;                 // global points
};

// An event of that kind with everything else at its default.
inline InputEvent inputEvent(InputKind kind) {
    InputEvent event;
    event.kind = kind;
    return event;
}

// The click count of presses, as desktops count them: a press of the same button within
// kIntervalSeconds and kSlopPoints of the previous press counts on (a double click, a triple ...), unless
// the pointer travelled more than kSlopPoints while the previous press was held: a press after a drag
// starts a new count, even when the pointer came back to the same spot (a knob drag puts it back).
class ClickCounter {
public:
    static constexpr double kIntervalSeconds = 0.4;
    static constexpr double kSlopPoints = 4.0;

    // The count of a press of button at a time (seconds, any monotonic clock) and a place (any points).
    int32_t press(int32_t button, double seconds, Point at);
    // The pointer is at a new place; counted as travel while a button is held.
    void moved(Point at);
    // A button went up; travel is counted again from the next press on.
    void release() { held_ = false; }
    // The count of the last press.
    int32_t count() const { return count_; }

private:
    int32_t button_ = -1;
    double seconds_ = 0;
    Point pressAt_, last_;
    double travel_ = 0; // points the pointer travelled since the last press while held
    bool held_ = false;
    int32_t count_ = 0;
};

enum class WindowKind : uint8_t { Embedded, Main, Modal, PopupOrHelper, Floating };

struct WindowOptions {
    WindowKind kind = WindowKind::Main;
    uint64_t hostWindow = 0;             // Embedded: the host's window (an X11 XID)
    class NativeWindow* owner = nullptr; // the window this one belongs to (popups, helpers), or null
    Rect frame;                          // global points; Embedded: x, y inside the host's window
    bool acceptsDrops = false;           // files may be dropped on it
};

// What a native window tells the user interface. Called on the UI thread, from the UI loop's passes.
class NativeWindowClient {
public:
    virtual ~NativeWindowClient() = default;
    virtual void onInput(const InputEvent& event) = 0;
    // rect: local points to draw again; the window's surface is ready to take the drawing.
    virtual void onPaint(const Rect& rect) = 0;
    virtual void onBackingScaleChanged(double scale) { (void)scale; }
    virtual void onFilesDropped(const std::vector<std::string>& paths, Point global) {
        (void)paths;
        (void)global;
    }
    virtual void onActivation(bool active) { (void)active; }
    // The window was destroyed by someone else (its host, the window manager); it stays an empty
    // shell whose calls do nothing until it is released.
    virtual void onDestroyedByOthers() {}
};

// A window of the system; releasing it destroys the window.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Global points. An embedded window takes only the size: it stays where it is in the host's window,
    // and its frame() is its place on the screen.
    virtual void setFrame(const Rect& frame) = 0;
    virtual Rect frame() const = 0;
    virtual Rect contentRect() const = 0; // local points: {0, 0, width, height}
    // Shows the window; a paint of the whole content follows on a later pass.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual double backingScale() const = 0;
    // Asks for rect (local points) to be painted on a later pass, never inside this call.
    virtual void invalidate(const Rect& rect) = 0;
    virtual DrawSurface* surface() = 0;
    virtual void takeKeyFocus() = 0;
    virtual void releaseKeyFocus() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Every screen, the primary first.
    virtual std::vector<Screen> screens() = 0;
    virtual PointerState pointer() = 0;
    virtual void warpPointer(Point global) = 0;
    virtual void setCursorHidden(bool hidden) = 0;
    // A new hidden window; null with *error set when it cannot be made.
    virtual std::unique_ptr<NativeWindow> createWindow(const WindowOptions& options,
                                                       NativeWindowClient* client, std::string* error) = 0;
    virtual ClipboardBackend& clipboard() = 0;
};

// The process-wide window system: the installed one, else (made on first use) X11 when a display
// opens, else a live headless system.
WindowSystem& windowSystem();
// Installs system (null: back to the default) and returns the one it replaces.
WindowSystem* setWindowSystem(WindowSystem* system);

// The user interface's loop: the installed one (a scripted headless system's), else one process-wide
// loop on the system clock. Stand-alone programs run() it; inside a host CHostRunLoopVST3 pumps it
// from the host's UI thread.
RunLoop& uiRunLoop();
// Installs loop (null: back to the process-wide loop) and returns the one it replaces.
RunLoop* setUiRunLoop(RunLoop* loop);

// The window system without a display. Windows draw into memory surfaces and get their input from the
// script; the pointer, screens, cursor, warps and clipboard live in the object.
//
// Scripted (tests): the system owns a fake clock and a loop on it, bound to the creating thread, and
// while it lives they are uiClock(), uiRunLoop() and the installed windowSystem(). advance(seconds)
// moves the fake clock timer by timer, running the loop at each deadline. Live (no display in a real
// session): real time on uiRunLoop(), nothing installed.
class HeadlessWindowSystem : public WindowSystem {
public:
    enum class Mode { Scripted, Live };
    explicit HeadlessWindowSystem(Mode mode = Mode::Scripted);
    ~HeadlessWindowSystem() override;
    HeadlessWindowSystem(const HeadlessWindowSystem&) = delete;
    HeadlessWindowSystem& operator=(const HeadlessWindowSystem&) = delete;

    std::vector<Screen> screens() override { return screens_; }
    PointerState pointer() override { return pointer_; }
    void warpPointer(Point global) override;
    void setCursorHidden(bool hidden) override { cursorHidden_ = hidden; }
    std::unique_ptr<NativeWindow> createWindow(const WindowOptions& options, NativeWindowClient* client,
                                               std::string* error) override;
    ClipboardBackend& clipboard() override { return *clipboard_; }

    // --- Script -----------------------------------------------------------------------------------
    RunLoop& loop() { return *loop_; }
    FakeClock& clock() { return clock_; }
    // Moves the fake clock by seconds, one timer deadline at a time, running the loop's passes at each
    // (and at the end) until no posted work is left. Nothing in Live mode but the passes.
    void advance(double seconds);
    // Runs the loop's passes until no posted work is left.
    void runPending();

    void setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }
    // Gives every screen and window the backing scale; windows whose scale changes are told.
    void setBackingScale(double scale);
    // Places the pointer without any event.
    void pointerTo(Point global) { pointer_.position = global; }
    void setModifiers(uint32_t modifiers) { pointer_.modifiers = modifiers; }
    // Moves the pointer with a move (or, while a button is held, a drag) to the window under it, and
    // an exit to the window it leaves.
    void moveTo(Point global);
    // Moves the pointer by a distance from where it is, as a mouse moves it (a warp carries the rest of
    // a motion along), kept on the screens' bounding box; then as moveTo.
    void moveBy(Point distance);
    // A clickCount of 0 counts the click as the X11 back end does (ClickCounter on the fake clock).
    void press(int32_t button, int32_t clickCount = 1);
    void release(int32_t button, int32_t clickCount = 1);
    void click(int32_t button = kButtonLeft, int32_t clickCount = 1) {
        press(button, clickCount);
        release(button, clickCount);
    }
    void wheel(double delta);
    // A key press and release on the window with the key focus (none: the keys go nowhere).
    void key(Key key, std::u32string text = {});
    // Drops files on the window under the pointer.
    void drop(const std::vector<std::string>& paths);
    // Destroys a window as its host would: its client hears onDestroyedByOthers.
    void destroyByHost(NativeWindow* window);

    const std::vector<Point>& warps() const { return warps_; }
    bool cursorHidden() const { return cursorHidden_; }
    // The window under a global point (topmost shown first), or null.
    NativeWindow* windowAt(Point global) const;
    NativeWindow* keyFocusWindow() const;

private:
    friend class HeadlessWindow;
    HeadlessWindow* windowUnderPointer() const;
    void deliver(HeadlessWindow* window, InputEvent event);
    uint32_t buttonsHeld() const;

    Mode mode_;
    FakeClock clock_;
    std::unique_ptr<RunLoop> ownLoop_;
    RunLoop* loop_ = nullptr;
    Clock* previousClock_ = nullptr;
    RunLoop* previousLoop_ = nullptr;
    WindowSystem* previousSystem_ = nullptr;
    std::vector<Screen> screens_;
    PointerState pointer_;
    uint32_t held_ = 0;
    ClickCounter clicks_;
    bool cursorHidden_ = false;
    std::vector<Point> warps_;
    std::unique_ptr<ClipboardBackend> clipboard_;
    std::vector<HeadlessWindow*> windows_; // creation order; shown ones on top of earlier ones
    HeadlessWindow* captured_ = nullptr;   // the window that got the press of a held button
    HeadlessWindow* hovered_ = nullptr;
    HeadlessWindow* keyFocus_ = nullptr;
};

} // namespace plat
