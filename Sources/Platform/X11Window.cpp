#include "Platform/X11Window.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace plat {

namespace {

class X11System;

// The system whose Xlib call is under way on this thread; its handler takes the errors.
thread_local X11System* tCalling = nullptr;

int onXError(Display* display, XErrorEvent* event);
int onXIOError(Display* display);

// Installs our error handlers for the duration of our own Xlib calls and puts the previous ones back.
// Our I/O error handler returns, and the display's exit handler (ours) marks the system dead instead
// of ending the process.
class XCallScope {
public:
    explicit XCallScope(X11System* system) : previousSystem_(tCalling) {
        tCalling = system;
        previousHandler_ = XSetErrorHandler(onXError);
        previousIOHandler_ = XSetIOErrorHandler(onXIOError);
    }
    ~XCallScope() {
        XSetIOErrorHandler(previousIOHandler_);
        XSetErrorHandler(previousHandler_);
        tCalling = previousSystem_;
    }
    XCallScope(const XCallScope&) = delete;
    XCallScope& operator=(const XCallScope&) = delete;

private:
    X11System* previousSystem_;
    XErrorHandler previousHandler_;
    XIOErrorHandler previousIOHandler_;
};

Rect intersect(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

uint32_t modifiersOf(unsigned int state) {
    uint32_t m = 0;
    if (state & ShiftMask) m |= kModShift;
    if (state & Mod1Mask) m |= kModAlt;
    if (state & ControlMask) m |= kModCtrl;
    if (state & Mod4Mask) m |= kModSuper;
    return m;
}

uint32_t buttonsOf(unsigned int state) {
    uint32_t b = 0;
    if (state & Button1Mask) b |= buttonMask(kButtonLeft);
    if (state & Button3Mask) b |= buttonMask(kButtonRight);
    if (state & Button2Mask) b |= buttonMask(kButtonMiddle);
    return b;
}

// Our button number of an X button; -1 for the wheel buttons (4 to 7) and unknown ones.
int32_t buttonOf(unsigned int xButton) {
    switch (xButton) {
    case Button1:
        return kButtonLeft;
    case Button2:
        return kButtonMiddle;
    case Button3:
        return kButtonRight;
    case 8:
        return kButtonBack;
    case 9:
        return kButtonForward;
    default:
        return -1;
    }
}

Key keyOf(KeySym sym) {
    switch (sym) {
    case XK_BackSpace:
        return Key::Backspace;
    case XK_Tab:
    case XK_ISO_Left_Tab:
        return Key::Tab;
    case XK_Return:
        return Key::Return;
    case XK_KP_Enter:
        return Key::KeypadEnter;
    case XK_Escape:
        return Key::Escape;
    case XK_Delete:
    case XK_KP_Delete:
        return Key::ForwardDelete;
    case XK_Home:
    case XK_KP_Home:
        return Key::Home;
    case XK_End:
    case XK_KP_End:
        return Key::End;
    case XK_Page_Up:
    case XK_KP_Page_Up:
        return Key::PageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down:
        return Key::PageDown;
    case XK_Left:
    case XK_KP_Left:
        return Key::Left;
    case XK_Right:
    case XK_KP_Right:
        return Key::Right;
    case XK_Up:
    case XK_KP_Up:
        return Key::Up;
    case XK_Down:
    case XK_KP_Down:
        return Key::Down;
    default:
        return Key::Character;
    }
}

// UTF-8 to UTF-32; invalid bytes are skipped.
std::u32string utf32Of(const char* text, int length) {
    std::u32string out;
    for (int i = 0; i < length;) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= length) {
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

class X11Window;

class X11System final : public X11WindowSystem {
public:
    X11System(Display* display, RunLoop* loop) : display_(display), loop_(loop) {
        XCallScope scope(this);
        XSetIOErrorExitHandler(display_, onIOErrorExit, this);
        root_ = DefaultRootWindow(display_);
        pointScale_ = readPointScale();
        int eventBase = 0, errorBase = 0;
        hasRandr_ = XRRQueryExtension(display_, &eventBase, &errorBase) != 0;
        loop_->watchDescriptor(
            ConnectionNumber(display_), EPOLLIN, [](uint32_t) {}, watchId_);
        hookId_ = loop_->addPassHook([this] { pump(); });
    }
    ~X11System() override {
        loop_->removePassHook(hookId_);
        loop_->unwatchDescriptor(watchId_);
        if (blankCursor_ && !lost_) {
            XCallScope scope(this);
            XFreeCursor(display_, blankCursor_);
        }
        XCloseDisplay(display_);
    }

    // --- WindowSystem ---------------------------------------------------------------------------
    std::vector<Screen> screens() override;
    PointerState pointer() override {
        PointerState state;
        if (lost_) return state;
        XCallScope scope(this);
        Window rootReturn = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return state;
        state.position = {rx / pointScale_, ry / pointScale_};
        state.left = (mask & Button1Mask) != 0;
        state.right = (mask & Button3Mask) != 0;
        state.modifiers = modifiersOf(mask);
        return state;
    }
    void warpPointer(Point global) override {
        if (lost_) return;
        XCallScope scope(this);
        XWarpPointer(display_, None, root_, 0, 0, 0, 0, int(std::lround(global.x * pointScale_)),
                     int(std::lround(global.y * pointScale_)));
        XFlush(display_);
    }
    void setCursorHidden(bool hidden) override;
    std::unique_ptr<NativeWindow> createWindow(const WindowOptions& options, NativeWindowClient* client,
                                               std::string* error) override;
    // The process-wide clipboard (its own connection to the user's display).
    ClipboardBackend& clipboard() override { return systemClipboard(); }

    // --- X11WindowSystem ------------------------------------------------------------------------
    double pointScale() const override { return pointScale_; }
    void* display() const override { return display_; }
    int32_t errorCount() const override { return errorCount_; }
    std::string lastError() const override { return lastError_; }
    bool connectionLost() const override { return lost_; }
    void pump() override;

    // --- For the windows ------------------------------------------------------------------------
    void noteError(Display* display, const XErrorEvent* event) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        char line[400];
        std::snprintf(line, sizeof line, "X error: %s (request %d.%d, resource 0x%lx)", text,
                      int(event->request_code), int(event->minor_code), event->resourceid);
        lastError_ = line;
        ++errorCount_;
        std::fprintf(stderr, "%s\n", line);
    }
    Display* dpy() const { return display_; }
    Window root() const { return root_; }
    RunLoop& loop() const { return *loop_; }
    bool lost() const { return lost_; }
    bool cursorHidden() const { return cursorHidden_; }
    Cursor blankCursor();
    void add(Window id, X11Window* window) { windows_[id] = window; }
    void remove(Window id) { windows_.erase(id); }

private:
    static void onIOErrorExit(Display*, void* self) {
        auto* system = static_cast<X11System*>(self);
        system->lost_ = true;
        system->lastError_ = "X connection lost";
        ++system->errorCount_;
    }
    double readPointScale();
    bool readWorkArea(Rect& area);
    void dispatch(XEvent& event);

    Display* display_;
    RunLoop* loop_;
    Window root_ = 0;
    double pointScale_ = 1.0;
    bool hasRandr_ = false;
    bool lost_ = false;
    bool cursorHidden_ = false;
    Cursor blankCursor_ = 0;
    int32_t errorCount_ = 0;
    std::string lastError_;
    RunLoop::WatchId watchId_ = 0;
    RunLoop::HookId hookId_ = 0;
    std::map<Window, X11Window*> windows_;
};

int onXError(Display* display, XErrorEvent* event) {
    if (tCalling) tCalling->noteError(display, event);
    return 0;
}

int onXIOError(Display*) {
    std::fprintf(stderr, "X connection lost\n");
    return 0; // the display's exit handler decides what follows
}

double X11System::readPointScale() {
    const char* resources = XResourceManagerString(display_);
    if (!resources) return 1.0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return 1.0;
    char* type = nullptr;
    XrmValue value{};
    double scale = 1.0;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        char* end = nullptr;
        const double dpi = std::strtod(value.addr, &end);
        if (end != value.addr && std::isfinite(dpi) && dpi > 0) scale = std::max(1.0, std::round(dpi / 96.0));
    }
    XrmDestroyDatabase(db);
    return scale;
}

bool X11System::readWorkArea(Rect& area) {
    auto readCardinals = [&](const char* name, long*& data, unsigned long& count) {
        const Atom atom = XInternAtom(display_, name, True);
        if (atom == None) return false;
        Atom type = None;
        int format = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(display_, root_, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                               &after, &bytes) != Success ||
            type != XA_CARDINAL || format != 32 || !bytes) {
            if (bytes) XFree(bytes);
            return false;
        }
        data = reinterpret_cast<long*>(bytes);
        return true;
    };
    unsigned long desktop = 0;
    long* current = nullptr;
    unsigned long count = 0;
    if (readCardinals("_NET_CURRENT_DESKTOP", current, count)) {
        if (count >= 1) desktop = static_cast<unsigned long>(current[0]);
        XFree(current);
    }
    long* areas = nullptr;
    if (!readCardinals("_NET_WORKAREA", areas, count)) return false;
    if (count < 4) {
        XFree(areas);
        return false;
    }
    if ((desktop + 1) * 4 > count) desktop = 0;
    const long* a = areas + desktop * 4;
    area = {a[0] / pointScale_, a[1] / pointScale_, a[2] / pointScale_, a[3] / pointScale_};
    XFree(areas);
    return true;
}

std::vector<Screen> X11System::screens() {
    std::vector<Screen> list;
    if (lost_) return list;
    XCallScope scope(this);
    if (hasRandr_) {
        if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_)) {
            const RROutput primary = XRRGetOutputPrimary(display_, root_);
            for (int i = 0; i < resources->ncrtc; ++i) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, resources->crtcs[i]);
                if (!crtc) continue;
                if (crtc->mode != None && crtc->noutput > 0 && crtc->width > 0 && crtc->height > 0) {
                    Screen screen;
                    screen.frame = {crtc->x / pointScale_, crtc->y / pointScale_, crtc->width / pointScale_,
                                    crtc->height / pointScale_};
                    screen.visible = screen.frame;
                    screen.backingScale = pointScale_;
                    const bool isPrimary = std::find(crtc->outputs, crtc->outputs + crtc->noutput, primary) !=
                                           crtc->outputs + crtc->noutput;
                    list.insert(isPrimary ? list.begin() : list.end(), screen);
                }
                XRRFreeCrtcInfo(crtc);
            }
            XRRFreeScreenResources(resources);
        }
    }
    if (list.empty()) {
        const int number = DefaultScreen(display_);
        Screen screen;
        screen.frame = {0, 0, DisplayWidth(display_, number) / pointScale_,
                        DisplayHeight(display_, number) / pointScale_};
        screen.visible = screen.frame;
        screen.backingScale = pointScale_;
        list.push_back(screen);
    }
    Rect work;
    if (readWorkArea(work))
        for (Screen& screen : list) screen.visible = intersect(screen.frame, work);
    return list;
}

Cursor X11System::blankCursor() {
    if (blankCursor_ || lost_) return blankCursor_;
    static const char none[1] = {0};
    const Pixmap pixmap = XCreateBitmapFromData(display_, root_, none, 1, 1);
    XColor black{};
    blankCursor_ = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display_, pixmap);
    return blankCursor_;
}

// --- Windows ------------------------------------------------------------------------------------------

class X11Window final : public NativeWindow {
public:
    X11Window(X11System& system, const WindowOptions& options, NativeWindowClient* client)
        : system_(system), options_(options), client_(client), frame_(options.frame) {}
    ~X11Window() override {
        *token_ = false;
        system_.remove(id_);
        surface_.reset();
        if (!destroyed_ && !system_.lost()) {
            XCallScope scope(&system_);
            XDestroyWindow(system_.dpy(), id_);
            XFlush(system_.dpy());
        }
    }

    bool create(std::string* error) {
        XCallScope scope(&system_);
        const int32_t errorsBefore = system_.errorCount();
        Display* d = system_.dpy();
        const double s = system_.pointScale();
        const Window parent =
            options_.kind == WindowKind::Embedded ? Window(options_.hostWindow) : system_.root();
        XSetWindowAttributes attributes{};
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                KeyPressMask | KeyReleaseMask | StructureNotifyMask | LeaveWindowMask |
                                FocusChangeMask;
        attributes.override_redirect = options_.kind == WindowKind::PopupOrHelper ? True : False;
        attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
        id_ = XCreateWindow(d, parent, int(std::lround(frame_.x * s)), int(std::lround(frame_.y * s)),
                            unsigned(std::max(1L, std::lround(frame_.w * s))),
                            unsigned(std::max(1L, std::lround(frame_.h * s))), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask | CWOverrideRedirect | CWBackPixel, &attributes);
        XSync(d, False);
        if (system_.errorCount() != errorsBefore || !id_) {
            if (error) *error = "Cannot create the window: " + system_.lastError();
            if (id_ && system_.errorCount() == errorsBefore) XDestroyWindow(d, id_);
            destroyed_ = true;
            return false;
        }
        if (options_.owner) {
            if (auto* owner = dynamic_cast<X11Window*>(options_.owner))
                XSetTransientForHint(d, id_, owner->id_);
        }
        if (system_.cursorHidden()) XDefineCursor(d, id_, system_.blankCursor());
        system_.add(id_, this);
        makeSurface();
        return true;
    }

    void setFrame(const Rect& frame) override {
        if (destroyed_ || system_.lost()) return;
        const bool resized = frame.w != frame_.w || frame.h != frame_.h;
        frame_ = frame;
        const double s = system_.pointScale();
        XCallScope scope(&system_);
        XMoveResizeWindow(system_.dpy(), id_, int(std::lround(frame.x * s)), int(std::lround(frame.y * s)),
                          unsigned(std::max(1L, std::lround(frame.w * s))),
                          unsigned(std::max(1L, std::lround(frame.h * s))));
        if (resized) {
            if (surface_) surface_->setViewHeight(frame.h);
            invalidate(contentRect());
        }
    }
    Rect frame() const override { return frame_; }
    Rect contentRect() const override { return {0, 0, frame_.w, frame_.h}; }
    void show() override {
        if (destroyed_ || system_.lost()) return;
        shown_ = true;
        XCallScope scope(&system_);
        XMapRaised(system_.dpy(), id_);
        invalidate(contentRect());
    }
    void hide() override {
        if (destroyed_ || system_.lost()) return;
        shown_ = false;
        XCallScope scope(&system_);
        XUnmapWindow(system_.dpy(), id_);
    }
    void minimize() override {
        if (destroyed_ || system_.lost()) return;
        XCallScope scope(&system_);
        XIconifyWindow(system_.dpy(), id_, DefaultScreen(system_.dpy()));
    }
    double backingScale() const override { return system_.pointScale(); }
    void invalidate(const Rect& rect) override {
        if (destroyed_ || !shown_ || rect.w <= 0 || rect.h <= 0) return;
        if (pending_.w > 0) {
            pending_ = pending_.united(rect);
            return;
        }
        pending_ = rect;
        std::shared_ptr<bool> token = token_;
        system_.loop().post([this, token] {
            if (!*token) return;
            const Rect dirty = pending_;
            pending_ = {};
            if (!destroyed_ && shown_ && client_) {
                XCallScope scope(&system_);
                client_->onPaint(dirty);
            }
        });
    }
    DrawSurface* surface() override { return destroyed_ ? nullptr : surface_.get(); }
    void takeKeyFocus() override {
        if (destroyed_ || system_.lost() || !shown_) return;
        XCallScope scope(&system_);
        XSetInputFocus(system_.dpy(), id_, RevertToParent, CurrentTime);
    }
    void releaseKeyFocus() override {}

    // Called by the system's pump for every event of this window.
    void handle(XEvent& event);
    Window id() const { return id_; }

private:
    void makeSurface() {
        Display* d = system_.dpy();
        X11SurfaceOptions o;
        o.display = d;
        o.drawable = id_;
        o.visual = DefaultVisual(d, DefaultScreen(d));
        o.depth = DefaultDepth(d, DefaultScreen(d));
        o.heightPoints = frame_.h;
        o.scale = system_.pointScale();
        surface_ = makeX11Surface(o, nullptr);
    }
    void deliver(InputEvent event, int xRoot, int yRoot, unsigned int state) {
        if (!client_ || destroyed_) return;
        event.global = {xRoot / system_.pointScale(), yRoot / system_.pointScale()};
        event.modifiers = modifiersOf(state);
        if (event.kind != InputKind::Press && event.kind != InputKind::Release)
            event.buttonsHeld = buttonsOf(state);
        client_->onInput(event);
    }

    X11System& system_;
    WindowOptions options_;
    NativeWindowClient* client_;
    Rect frame_;
    Window id_ = 0;
    bool shown_ = false;
    bool destroyed_ = false;
    Rect pending_;
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
    std::unique_ptr<X11Surface> surface_;
    // Click counting: the last press's button, time and place.
    int32_t lastButton_ = -1;
    Time lastPressTime_ = 0;
    int lastX_ = 0, lastY_ = 0;
    int32_t clickCount_ = 0;
};

void X11Window::handle(XEvent& event) {
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event.xbutton;
        const bool down = event.type == ButtonPress;
        if (b.button >= 4 && b.button <= 5) {
            if (down) {
                InputEvent wheel = inputEvent(InputKind::Wheel);
                wheel.wheelDelta = b.button == 4 ? 1.0 : -1.0;
                wheel.buttonsHeld = buttonsOf(b.state);
                deliver(wheel, b.x_root, b.y_root, b.state);
            }
            return;
        }
        const int32_t button = buttonOf(b.button);
        if (button < 0) return;
        if (down) {
            // A press within 400 ms and 4 pixels of the last one of the same button counts on.
            const bool again = button == lastButton_ && b.time - lastPressTime_ <= 400 &&
                               std::abs(b.x_root - lastX_) <= 4 && std::abs(b.y_root - lastY_) <= 4;
            clickCount_ = again ? clickCount_ + 1 : 1;
            lastButton_ = button;
            lastPressTime_ = b.time;
            lastX_ = b.x_root;
            lastY_ = b.y_root;
        }
        InputEvent e = inputEvent(down ? InputKind::Press : InputKind::Release);
        e.button = button;
        e.clickCount = clickCount_;
        const uint32_t before = buttonsOf(b.state);
        e.buttonsHeld = down ? before | buttonMask(button) : before & ~buttonMask(button);
        deliver(e, b.x_root, b.y_root, b.state);
        return;
    }
    case MotionNotify: {
        const XMotionEvent& m = event.xmotion;
        const bool dragging = (m.state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
        deliver(inputEvent(dragging ? InputKind::Drag : InputKind::Move), m.x_root, m.y_root, m.state);
        return;
    }
    case KeyPress:
    case KeyRelease: {
        XKeyEvent& k = event.xkey;
        char text[32] = {};
        KeySym sym = NoSymbol;
        const int length = XLookupString(&k, text, sizeof text, &sym, nullptr);
        InputEvent e = inputEvent(event.type == KeyPress ? InputKind::Key : InputKind::KeyUp);
        e.key = keyOf(sym);
        if (e.key == Key::Character) e.text = utf32Of(text, length);
        deliver(e, k.x_root, k.y_root, k.state);
        return;
    }
    case LeaveNotify:
        deliver(inputEvent(InputKind::Exit), event.xcrossing.x_root, event.xcrossing.y_root,
                event.xcrossing.state);
        return;
    case Expose: {
        const XExposeEvent& x = event.xexpose;
        const double s = system_.pointScale();
        invalidate({x.x / s, x.y / s, x.width / s, x.height / s});
        return;
    }
    case ConfigureNotify: {
        const XConfigureEvent& c = event.xconfigure;
        const double s = system_.pointScale();
        const bool resized = c.width / s != frame_.w || c.height / s != frame_.h;
        frame_.w = c.width / s;
        frame_.h = c.height / s;
        if (resized && surface_) surface_->setViewHeight(frame_.h);
        return;
    }
    case FocusIn:
    case FocusOut:
        if (client_ && !destroyed_) client_->onActivation(event.type == FocusIn);
        return;
    case DestroyNotify:
        if (event.xdestroywindow.window != id_ || destroyed_) return;
        destroyed_ = true;
        shown_ = false;
        surface_.reset();
        system_.remove(id_);
        if (client_) client_->onDestroyedByOthers();
        return;
    default:
        return;
    }
}

void X11System::pump() {
    if (lost_) return;
    XCallScope scope(this);
    while (!lost_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
    if (lost_) {
        loop_->unwatchDescriptor(watchId_);
        return;
    }
    XFlush(display_);
}

void X11System::dispatch(XEvent& event) {
    auto it = windows_.find(event.xany.window);
    if (it != windows_.end()) it->second->handle(event);
}

void X11System::setCursorHidden(bool hidden) {
    cursorHidden_ = hidden;
    if (lost_) return;
    XCallScope scope(this);
    for (auto& [id, window] : windows_) {
        if (hidden)
            XDefineCursor(display_, id, blankCursor());
        else
            XUndefineCursor(display_, id);
    }
    XFlush(display_);
}

std::unique_ptr<NativeWindow> X11System::createWindow(const WindowOptions& options,
                                                      NativeWindowClient* client, std::string* error) {
    if (lost_) {
        if (error) *error = "The X connection is lost.";
        return nullptr;
    }
    auto window = std::make_unique<X11Window>(*this, options, client);
    if (!window->create(error)) return nullptr;
    return window;
}

} // namespace

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(const char* displayName, RunLoop* loop,
                                                       std::string* error) {
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        if (error) *error = "Cannot open the X display.";
        return nullptr;
    }
    return std::make_unique<X11System>(display, loop ? loop : &uiRunLoop());
}

} // namespace plat
