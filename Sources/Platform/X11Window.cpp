#include "Platform/X11Window.h"

#include "Platform/Files.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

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

// The character of a keysym when no input method is there: Latin-1 keysyms are their code points, and
// keysyms 0x01000000 + c stand for the Unicode character c. 0 for the others.
char32_t characterOfKeysym(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return char32_t(sym);
    if (sym >= 0x01000100 && sym <= 0x0110FFFF) return char32_t(sym - 0x01000000);
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::string> localPathsOfUriList(const std::string& list) {
    std::vector<std::string> paths;
    size_t begin = 0;
    while (begin < list.size()) {
        size_t end = list.find('\n', begin);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, kFileUriScheme.size(), kFileUriScheme) != 0) continue; // not a file
        std::string rest = line.substr(kFileUriScheme.size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue; // a file of another machine
        std::string path;
        bool ok = true;
        for (size_t i = slash; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            const int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
            const int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
            if (lo < 0) {
                ok = false;
                break;
            }
            path += char(hi * 16 + lo);
            i += 2;
        }
        if (ok && path.find('\0') == std::string::npos) paths.push_back(path);
    }
    return paths;
}

namespace {

class X11Window;

// The atoms the windows use, interned once per connection.
struct Atoms {
    Atom wmProtocols, wmDeleteWindow, wmState, motifHints, netWmWindowType, netWmTypeDialog, netWmTypeUtility,
        netWmState, netWmStateModal, netWmStateAbove, xdndAware, xdndEnter, xdndPosition, xdndStatus,
        xdndLeave, xdndDrop, xdndFinished, xdndSelection, xdndTypeList, xdndActionCopy, uriList, dropProperty;
    explicit Atoms(Display* d) {
        const char* names[] = {"WM_PROTOCOLS",
                               "WM_DELETE_WINDOW",
                               "WM_STATE",
                               "_MOTIF_WM_HINTS",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_DIALOG",
                               "_NET_WM_WINDOW_TYPE_UTILITY",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_MODAL",
                               "_NET_WM_STATE_ABOVE",
                               "XdndAware",
                               "XdndEnter",
                               "XdndPosition",
                               "XdndStatus",
                               "XdndLeave",
                               "XdndDrop",
                               "XdndFinished",
                               "XdndSelection",
                               "XdndTypeList",
                               "XdndActionCopy",
                               "text/uri-list",
                               "QEL_DROP"};
        Atom atoms[std::size(names)] = {};
        XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, atoms);
        Atom* fields[] = {&wmProtocols,     &wmDeleteWindow,  &wmState,          &motifHints,
                          &netWmWindowType, &netWmTypeDialog, &netWmTypeUtility, &netWmState,
                          &netWmStateModal, &netWmStateAbove, &xdndAware,        &xdndEnter,
                          &xdndPosition,    &xdndStatus,      &xdndLeave,        &xdndDrop,
                          &xdndFinished,    &xdndSelection,   &xdndTypeList,     &xdndActionCopy,
                          &uriList,         &dropProperty};
        for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = atoms[i];
    }
};

class X11System final : public X11WindowSystem {
public:
    X11System(Display* display, RunLoop* loop) : display_(display), loop_(loop) {
        XCallScope scope(this);
        XSetIOErrorExitHandler(display_, onIOErrorExit, this);
        root_ = DefaultRootWindow(display_);
        pointScale_ = readPointScale();
        int eventBase = 0, errorBase = 0;
        hasRandr_ = XRRQueryExtension(display_, &eventBase, &errorBase) != 0;
        atoms_ = std::make_unique<Atoms>(display_);
        // Text comes through an input method when the locale offers one (compose and dead keys work
        // then); without one, from the keysyms.
        XSetLocaleModifiers("");
        im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
        XVisualInfo info{};
        if (XMatchVisualInfo(display_, DefaultScreen(display_), 24, TrueColor, &info)) {
            visual_ = info.visual;
            depth_ = info.depth;
        } else {
            visual_ = DefaultVisual(display_, DefaultScreen(display_));
            depth_ = DefaultDepth(display_, DefaultScreen(display_));
        }
        if (visual_ != DefaultVisual(display_, DefaultScreen(display_)))
            colormap_ = XCreateColormap(display_, root_, visual_, AllocNone);
        loop_->watchDescriptor(
            ConnectionNumber(display_), EPOLLIN, [this](uint32_t) { readable_ = true; }, watchId_);
        hookId_ = loop_->addPassHook([this] {
            // A pass with nothing to read, nothing queued and no request since the last flush leaves
            // the connection alone: an idle editor makes no calls on it.
            const bool readable = std::exchange(readable_, false);
            if (!readable && !lost_ && QLength(display_) == 0 && NextRequest(display_) == flushedRequest_)
                return;
            pump();
        });
    }
    ~X11System() override {
        *alive_ = false;
        loop_->removePassHook(hookId_);
        loop_->unwatchDescriptor(watchId_);
        if (blankCursor_ && !lost_) {
            XCallScope scope(this);
            XFreeCursor(display_, blankCursor_);
        }
        if (!lost_) {
            XCallScope scope(this);
            if (colormap_) XFreeColormap(display_, colormap_);
            if (im_) XCloseIM(im_);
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
    // While a button is held every pointer event comes to us (the server's implicit grab), so the last
    // one read tells where the pointer was when the program chose global: the pointer moves by the
    // distance from there, motion the server has made since stays (the user's hand keeps moving while
    // the program warps), and the events it sent before the warp are carried by the same distance when
    // they are read (shiftPointer). Otherwise the pointer goes to global itself.
    void warpPointer(Point global) override {
        if (lost_) return;
        XCallScope scope(this);
        const int x = int(std::lround(global.x * pointScale_)), y = int(std::lround(global.y * pointScale_));
        if (!hasLastRoot_ || lastButtons_ == 0) {
            XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
        } else if (x != lastRootX_ || y != lastRootY_) {
            warps_.push_back({NextRequest(display_), x - lastRootX_, y - lastRootY_});
            XWarpPointer(display_, None, None, 0, 0, 0, 0, x - lastRootX_, y - lastRootY_);
        }
        hasLastRoot_ = true;
        lastRootX_ = x;
        lastRootY_ = y;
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
    uint64_t windowId(const NativeWindow* window) const override;

    // --- For the windows ------------------------------------------------------------------------
    void noteError(Display* display, const XErrorEvent* event) {
        // A request that may fail by design takes its own error quietly (QuietRequests).
        if (quietDepth_ > 0 && event->serial >= quietFrom_) return;
        lastErrorSerial_ = event->serial;
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        char line[400];
        std::snprintf(line, sizeof line, "X error: %s (request %d.%d, resource 0x%lx)", text,
                      int(event->request_code), int(event->minor_code), event->resourceid);
        lastError_ = line;
        ++errorCount_;
        std::fprintf(stderr, "%s\n", line);
    }
    // Whether a request from `serial` on (NextRequest before it) has earned an error that was read. Errors
    // arrive in the order of their requests, so the last one tells.
    bool errorSince(unsigned long serial) const { return errorCount_ > 0 && lastErrorSerial_ >= serial; }
    // Requests made while one lives, on the loop's thread inside an XCallScope, may fail without it being
    // an error of ours: a destroy of our window inside a host's window that the host has destroyed first
    // on its own connection (the server destroyed ours with it) earns BadWindow. Their errors are neither
    // counted nor logged; the scope must read them (XSync) before it ends, or they would be charged to a
    // later request.
    class QuietRequests {
    public:
        explicit QuietRequests(X11System& system) : system_(system), previousFrom_(system.quietFrom_) {
            if (system_.quietDepth_++ == 0) system_.quietFrom_ = NextRequest(system_.display_);
        }
        ~QuietRequests() {
            if (--system_.quietDepth_ == 0) system_.quietFrom_ = previousFrom_;
        }
        QuietRequests(const QuietRequests&) = delete;
        QuietRequests& operator=(const QuietRequests&) = delete;

    private:
        X11System& system_;
        unsigned long previousFrom_;
    };
    Display* dpy() const { return display_; }
    Window root() const { return root_; }
    RunLoop& loop() const { return *loop_; }
    bool lost() const { return lost_; }
    bool cursorHidden() const { return cursorHidden_; }
    Cursor blankCursor();
    void add(Window id, X11Window* window) { windows_[id] = window; }
    void remove(Window id) { windows_.erase(id); }
    const Atoms& atoms() const { return *atoms_; }
    XIM inputMethod() const { return im_; }
    Visual* visual() const { return visual_; }
    int depth() const { return depth_; }
    Colormap colormap() const { return colormap_; }
    bool isOurs(Window id) const { return windows_.count(id) != 0; }
    // After our windows lost the focus: when it went to none of ours, open popups are deactivated.
    void checkFocusLeft();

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
    void shiftPointer(XEvent& event);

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
    unsigned long lastErrorSerial_ = 0; // the request serial of the last counted error
    int32_t quietDepth_ = 0;            // QuietRequests alive
    unsigned long quietFrom_ = 0;       // the first request they cover
    RunLoop::WatchId watchId_ = 0;
    RunLoop::HookId hookId_ = 0;
    bool readable_ = false;            // the connection was readable in this pass
    unsigned long flushedRequest_ = 0; // NextRequest at the last flush of the pump
    // Pointer warps whose distance events sent before them still lack: the warp request's serial and
    // the distance in pixels. Dropped once an event sent after the warp has been read.
    struct PendingWarp {
        unsigned long serial;
        int dx, dy;
    };
    std::vector<PendingWarp> warps_;
    // The pointer's place on the root window by the last pointer event read (warps carried in), and
    // the buttons 1 to 3 held after it.
    bool hasLastRoot_ = false;
    int lastRootX_ = 0, lastRootY_ = 0;
    unsigned int lastButtons_ = 0;
    std::map<Window, X11Window*> windows_;
    std::unique_ptr<Atoms> atoms_;
    XIM im_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    Colormap colormap_ = 0;
    bool focusCheckPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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

// XDND: the protocol version we speak, and the time a drop's data may take to arrive.
constexpr long kXdndVersion = 5;

class X11Window final : public NativeWindow {
public:
    X11Window(X11System& system, const WindowOptions& options, NativeWindowClient* client)
        : system_(system), options_(options), client_(client), frame_(options.frame) {}
    ~X11Window() override {
        *token_ = false;
        system_.remove(id_);
        surface_.reset();
        if (!system_.lost()) {
            // An embedded window goes with its host's window: a host that destroys its own first, on its
            // own connection, leaves our destroy a BadWindow. That error is the destroy's, read here
            // (XSync) inside the scope that expects it, not by whatever request of ours comes next.
            XCallScope scope(&system_);
            const X11System::QuietRequests quiet(system_);
            if (ic_) XDestroyIC(ic_);
            if (!destroyed_) XDestroyWindow(system_.dpy(), id_);
            XSync(system_.dpy(), False);
        }
    }

    bool create(std::string* error) {
        XCallScope scope(&system_);
        Display* d = system_.dpy();
        // Only an error of the requests made here fails the window, told by its serial: the sync below
        // also reads errors that earlier requests of ours earned.
        const unsigned long firstRequest = NextRequest(d);
        const Atoms& atoms = system_.atoms();
        const double s = system_.pointScale();
        const bool embedded = options_.kind == WindowKind::Embedded;
        const Window parent = embedded ? Window(options_.hostWindow) : system_.root();
        XSetWindowAttributes attributes{};
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                KeyPressMask | KeyReleaseMask | StructureNotifyMask | LeaveWindowMask |
                                FocusChangeMask;
        attributes.override_redirect = options_.kind == WindowKind::PopupOrHelper ? True : False;
        // No background: every exposed pixel is painted by us, so nothing flashes before the paint.
        attributes.background_pixmap = None;
        attributes.border_pixel = 0;
        unsigned long mask = CWEventMask | CWOverrideRedirect | CWBackPixmap | CWBorderPixel;
        if (system_.colormap()) {
            attributes.colormap = system_.colormap();
            mask |= CWColormap;
        }
        id_ = XCreateWindow(d, parent, int(std::lround(frame_.x * s)), int(std::lround(frame_.y * s)),
                            unsigned(std::max(1L, std::lround(frame_.w * s))),
                            unsigned(std::max(1L, std::lround(frame_.h * s))), 0, system_.depth(),
                            InputOutput, system_.visual(), mask, &attributes);
        XSync(d, False);
        if (system_.errorSince(firstRequest) || !id_) {
            if (error) *error = "Cannot create the window: " + system_.lastError();
            if (id_) {
                // Whatever of it the server made goes; it may have made nothing (BadWindow then).
                const X11System::QuietRequests quiet(system_);
                XDestroyWindow(d, id_);
                XSync(d, False);
            }
            destroyed_ = true;
            return false;
        }
        if (!embedded) {
            // Borderless: the window draws its own frame (motif hints: decorations flag, none).
            const long motif[5] = {2, 0, 0, 0, 0};
            XChangeProperty(d, id_, atoms.motifHints, atoms.motifHints, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(motif), 5);
            const Window top = ownerTopLevel();
            if (top) XSetTransientForHint(d, id_, top);
            std::vector<Atom> states;
            Atom type = None;
            if (options_.kind == WindowKind::Modal) {
                type = atoms.netWmTypeDialog;
                states = {atoms.netWmStateModal, atoms.netWmStateAbove};
            } else if (options_.kind == WindowKind::Floating) {
                type = atoms.netWmTypeUtility;
                // Kept above its owner's top-level window by the window manager; only a window without
                // one stays above all others (above other editors' windows too it would hide them).
                if (!top) states = {atoms.netWmStateAbove};
            }
            if (type != None)
                XChangeProperty(d, id_, atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&type), 1);
            if (!states.empty())
                XChangeProperty(d, id_, atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
            if (options_.kind != WindowKind::PopupOrHelper) {
                Atom protocols[] = {atoms.wmDeleteWindow};
                XSetWMProtocols(d, id_, protocols, 1);
            }
            if (options_.acceptsDrops)
                XChangeProperty(d, id_, atoms.xdndAware, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&kXdndVersion), 1);
        }
        if (XIM im = system_.inputMethod())
            ic_ = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, id_,
                            XNFocusWindow, id_, nullptr);
        if (system_.cursorHidden()) XDefineCursor(d, id_, system_.blankCursor());
        if (embedded) {
            // Its place in the host's window stays; frame() tells where it is on the screen.
            placeInHost_ = {frame_.x, frame_.y};
            Window child = None;
            int x = 0, y = 0;
            if (XTranslateCoordinates(d, id_, system_.root(), 0, 0, &x, &y, &child)) {
                frame_.x = x / s;
                frame_.y = y / s;
            }
        }
        system_.add(id_, this);
        makeSurface();
        return true;
    }

    void setFrame(const Rect& frame) override {
        if (destroyed_ || system_.lost()) return;
        const bool resized = frame.w != frame_.w || frame.h != frame_.h;
        // An embedded window keeps its place in the host's window and its place on the screen; only its
        // size follows.
        const bool embedded = options_.kind == WindowKind::Embedded;
        const Point at = embedded ? placeInHost_ : Point{frame.x, frame.y};
        frame_ = embedded ? Rect{frame_.x, frame_.y, frame.w, frame.h} : frame;
        const double s = system_.pointScale();
        XCallScope scope(&system_);
        XMoveResizeWindow(system_.dpy(), id_, int(std::lround(at.x * s)), int(std::lround(at.y * s)),
                          unsigned(std::max(1L, std::lround(frame.w * s))),
                          unsigned(std::max(1L, std::lround(frame.h * s))));
        if (resized) {
            if (surface_) surface_->setViewHeight(frame_.h);
            invalidate(contentRect());
        }
    }
    // Global points. An embedded window asks the server where its top left lies on the screen, since
    // the host moves its window without telling us, and popups open relative to it.
    Rect frame() const override {
        if (options_.kind != WindowKind::Embedded || destroyed_ || system_.lost()) return frame_;
        XCallScope scope(&system_);
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(system_.dpy(), id_, system_.root(), 0, 0, &x, &y, &child)) return frame_;
        const double s = system_.pointScale();
        return {x / s, y / s, frame_.w, frame_.h};
    }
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
    // Gives the focus back to the host's window (embedded), the owner, or the pointer's window. The
    // windows of an embedded editor give it to the pointer's window: the host's window is not theirs to
    // focus, and a window opened meanwhile under the pointer takes the keys.
    void releaseKeyFocus() override {
        if (destroyed_ || system_.lost()) return;
        XCallScope scope(&system_);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(system_.dpy(), &focus, &revert);
        if (focus != id_) return;
        Window to = PointerRoot;
        if (options_.kind == WindowKind::Embedded)
            to = Window(options_.hostWindow);
        else if (auto* owner = dynamic_cast<X11Window*>(options_.owner);
                 owner && !owner->destroyed_ && !owner->inEmbeddedEditor())
            to = owner->id_;
        XSetInputFocus(system_.dpy(), to, RevertToPointerRoot, CurrentTime);
    }

    // Called by the system's pump for every event of this window.
    void handle(XEvent& event);
    // A move that motion compression skips: the pointer's travel, for the click count.
    void countTravel(const XMotionEvent& m) { clicks_.moved({double(m.x_root), double(m.y_root)}); }
    Window id() const { return id_; }
    // Whether the window or one of its owners is embedded in a host's window.
    bool inEmbeddedEditor() const {
        const X11Window* w = this;
        for (int depth = 0; w && depth < 64; ++depth) {
            if (w->options_.kind == WindowKind::Embedded) return true;
            w = dynamic_cast<const X11Window*>(w->options_.owner);
        }
        return false;
    }
    bool isPopup() const { return options_.kind == WindowKind::PopupOrHelper; }
    bool isShown() const { return shown_ && !destroyed_; }
    NativeWindowClient* client() const { return destroyed_ ? nullptr : client_; }

private:
    void makeSurface() {
        Display* d = system_.dpy();
        X11SurfaceOptions o;
        o.display = d;
        o.drawable = id_;
        o.visual = system_.visual();
        o.depth = system_.depth();
        o.heightPoints = frame_.h;
        o.scale = system_.pointScale();
        surface_ = makeX11Surface(o, nullptr);
    }
    // x, y: the point in the window; xRoot, yRoot: on the screen. The window learns its place on the
    // screen from the two before the client sees the event, so that the user interface, which takes a
    // point off frame(), finds the view under the pointer wherever the host (an embedded window) or the
    // window manager (a top-level one, placed or moved where it likes) has put it.
    void deliver(InputEvent event, int x, int y, int xRoot, int yRoot, unsigned int state) {
        if (!client_ || destroyed_) return;
        frame_.x = (xRoot - x) / system_.pointScale();
        frame_.y = (yRoot - y) / system_.pointScale();
        event.global = {xRoot / system_.pointScale(), yRoot / system_.pointScale()};
        event.modifiers = modifiersOf(state);
        if (event.kind != InputKind::Press && event.kind != InputKind::Release)
            event.buttonsHeld = buttonsOf(state);
        client_->onInput(event);
    }
    // The owner's top-level client window (for WM_TRANSIENT_FOR): the highest ancestor the window
    // manager manages (it has WM_STATE), else the child of the root; None without an owner.
    Window ownerTopLevel() {
        auto* owner = dynamic_cast<X11Window*>(options_.owner);
        if (!owner || owner->destroyed_) return None;
        Display* d = system_.dpy();
        Window current = owner->id_, managed = None, top = owner->id_;
        for (int depth = 0; depth < 64 && current != None && current != system_.root(); ++depth) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, current, system_.atoms().wmState, 0, 0, False, AnyPropertyType, &type,
                                   &format, &count, &after, &data) == Success &&
                type != None)
                managed = current;
            if (data) XFree(data);
            Window rootReturn = None, parent = None, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, current, &rootReturn, &parent, &children, &n)) break;
            if (children) XFree(children);
            top = current;
            current = parent;
        }
        return managed != None ? managed : top;
    }
    void closedByOthers() {
        if (destroyed_) return;
        destroyed_ = true;
        shown_ = false;
        surface_.reset();
        system_.remove(id_);
        if (client_) client_->onDestroyedByOthers();
    }
    void handleKey(XKeyEvent& k, bool down);
    void handleClientMessage(const XClientMessageEvent& m);
    void finishDrop(bool accepted);
    void readDrop();

    X11System& system_;
    WindowOptions options_;
    NativeWindowClient* client_;
    // The frame in points; an embedded window's x and y are its place on the screen (the host's window
    // moves it there without telling us: each pointer event brings it up to date).
    Rect frame_;
    Point placeInHost_; // an embedded window's place in the host's window
    Window id_ = 0;
    XIC ic_ = nullptr;
    bool shown_ = false;
    bool destroyed_ = false;
    Rect pending_;
    std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
    std::unique_ptr<X11Surface> surface_;
    // Click counting (in screen pixels and the server's milliseconds) and the last press's count.
    ClickCounter clicks_;
    int32_t clickCount_ = 0;
    // The drag over this window (XDND): its source, whether it offers a URI list, the last position.
    Window dragSource_ = None;
    bool dragAccepted_ = false;
    Point dragPoint_;
};

void X11Window::handleKey(XKeyEvent& k, bool down) {
    // The key's symbol with every modifier, for the table keys.
    KeySym sym = XLookupKeysym(&k, (k.state & ShiftMask) ? 1 : 0);
    InputEvent e = inputEvent(down ? InputKind::Key : InputKind::KeyUp);
    e.key = keyOf(sym);
    if (e.key == Key::Character) {
        // The text without Control, so Ctrl+A gives "a" and not the control character 0x01.
        XKeyEvent plain = k;
        plain.state &= ~ControlMask;
        char text[64] = {};
        KeySym textSym = NoSymbol;
        if (ic_ && down) {
            Status status = 0;
            const int length = Xutf8LookupString(ic_, &plain, text, sizeof text - 1, &textSym, &status);
            if ((status == XLookupChars || status == XLookupBoth) && length > 0)
                e.text = utf32Of(text, length);
        } else {
            XLookupString(&plain, text, sizeof text - 1, &textSym, nullptr);
            if (const char32_t c = characterOfKeysym(textSym)) e.text = std::u32string(1, c);
        }
    }
    deliver(e, k.x, k.y, k.x_root, k.y_root, k.state);
}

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
                deliver(wheel, b.x, b.y, b.x_root, b.y_root, b.state);
            }
            return;
        }
        const int32_t button = buttonOf(b.button);
        if (button < 0) return; // 6 and 7 scroll sideways: dropped
        if (down)
            clickCount_ = clicks_.press(button, double(b.time) * 1e-3, {double(b.x_root), double(b.y_root)});
        else if (buttonsOf(b.state) == buttonMask(button))
            clicks_.release(); // the last held button goes up
        InputEvent e = inputEvent(down ? InputKind::Press : InputKind::Release);
        e.button = button;
        e.clickCount = clickCount_;
        // X gives the state before the event: the held buttons include its own change.
        const uint32_t before = buttonsOf(b.state);
        e.buttonsHeld = down ? before | buttonMask(button) : before & ~buttonMask(button);
        deliver(e, b.x, b.y, b.x_root, b.y_root, b.state);
        return;
    }
    case MotionNotify: {
        const XMotionEvent& m = event.xmotion;
        clicks_.moved({double(m.x_root), double(m.y_root)});
        const bool dragging = (m.state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
        deliver(inputEvent(dragging ? InputKind::Drag : InputKind::Move), m.x, m.y, m.x_root, m.y_root,
                m.state);
        return;
    }
    case KeyPress:
    case KeyRelease:
        handleKey(event.xkey, event.type == KeyPress);
        return;
    case LeaveNotify:
        // Leaves caused by grabs (a popup's, the window manager's) are no exits.
        if (event.xcrossing.mode != NotifyNormal) return;
        deliver(inputEvent(InputKind::Exit), event.xcrossing.x, event.xcrossing.y, event.xcrossing.x_root,
                event.xcrossing.y_root, event.xcrossing.state);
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
        // A window manager frames a top-level window and places it where it likes: its place on the
        // screen comes from the server (the event's own x and y are relative to the manager's frame).
        if (options_.kind != WindowKind::Embedded) {
            int x = 0, y = 0;
            Window child = None;
            if (XTranslateCoordinates(system_.dpy(), id_, system_.root(), 0, 0, &x, &y, &child)) {
                frame_.x = x / s;
                frame_.y = y / s;
            }
        }
        if (resized && surface_) surface_->setViewHeight(frame_.h);
        return;
    }
    case FocusIn:
    case FocusOut: {
        if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return;
        if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) return;
        const bool in = event.type == FocusIn;
        if (ic_) (in ? XSetICFocus : XUnsetICFocus)(ic_);
        if (client_ && !destroyed_) client_->onActivation(in);
        if (!in) system_.checkFocusLeft();
        return;
    }
    case DestroyNotify:
        if (event.xdestroywindow.window != id_) return;
        closedByOthers();
        return;
    case ClientMessage:
        handleClientMessage(event.xclient);
        return;
    case SelectionNotify:
        if (event.xselection.property == system_.atoms().dropProperty)
            readDrop();
        else if (event.xselection.selection == system_.atoms().xdndSelection)
            finishDrop(false);
        return;
    default:
        return;
    }
}

void X11Window::handleClientMessage(const XClientMessageEvent& m) {
    const Atoms& atoms = system_.atoms();
    Display* d = system_.dpy();
    if (m.message_type == atoms.wmProtocols && Atom(m.data.l[0]) == atoms.wmDeleteWindow) {
        // The window manager's close button: the window goes, and its content closes the framework
        // window through the usual handshake.
        if (destroyed_) return;
        XDestroyWindow(d, id_);
        closedByOthers();
        return;
    }
    if (!options_.acceptsDrops || options_.kind == WindowKind::Embedded || destroyed_) return;
    if (m.message_type == atoms.xdndEnter) {
        dragSource_ = Window(m.data.l[0]);
        dragAccepted_ = false;
        std::vector<Atom> types;
        if (m.data.l[1] & 1) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, dragSource_, atoms.xdndTypeList, 0, 1024, False, XA_ATOM, &type,
                                   &format, &count, &after, &data) == Success &&
                type == XA_ATOM && format == 32 && data) {
                const auto* list = reinterpret_cast<const long*>(data);
                for (unsigned long i = 0; i < count; ++i) types.push_back(Atom(list[i]));
            }
            if (data) XFree(data);
        } else {
            for (int i = 2; i <= 4; ++i)
                if (m.data.l[i]) types.push_back(Atom(m.data.l[i]));
        }
        // Only file lists are taken; any other drag is refused from its entry on.
        dragAccepted_ = std::find(types.begin(), types.end(), atoms.uriList) != types.end();
        return;
    }
    if (Window(m.data.l[0]) != dragSource_ || dragSource_ == None) return;
    if (m.message_type == atoms.xdndPosition) {
        const long packed = m.data.l[2];
        const double s = system_.pointScale();
        dragPoint_ = {double((packed >> 16) & 0xFFFF) / s, double(packed & 0xFFFF) / s};
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.display = d;
        reply.xclient.window = dragSource_;
        reply.xclient.message_type = atoms.xdndStatus;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = long(id_);
        reply.xclient.data.l[1] = dragAccepted_ ? 1 : 0;
        reply.xclient.data.l[4] = dragAccepted_ ? long(atoms.xdndActionCopy) : 0;
        XSendEvent(d, dragSource_, False, NoEventMask, &reply);
        return;
    }
    if (m.message_type == atoms.xdndLeave) {
        dragSource_ = None;
        dragAccepted_ = false;
        return;
    }
    if (m.message_type == atoms.xdndDrop) {
        if (!dragAccepted_) {
            finishDrop(false);
            return;
        }
        XConvertSelection(d, atoms.xdndSelection, atoms.uriList, atoms.dropProperty, id_, Time(m.data.l[2]));
    }
}

void X11Window::readDrop() {
    Display* d = system_.dpy();
    const Atoms& atoms = system_.atoms();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string list;
    if (XGetWindowProperty(d, id_, atoms.dropProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        list.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    const std::vector<std::string> paths = localPathsOfUriList(list);
    const Point at = dragPoint_;
    finishDrop(!paths.empty());
    if (!paths.empty() && client_ && !destroyed_) client_->onFilesDropped(paths, at);
}

void X11Window::finishDrop(bool accepted) {
    if (dragSource_ == None) return;
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = system_.dpy();
    reply.xclient.window = dragSource_;
    reply.xclient.message_type = system_.atoms().xdndFinished;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = long(id_);
    reply.xclient.data.l[1] = accepted ? 1 : 0;
    reply.xclient.data.l[2] = accepted ? long(system_.atoms().xdndActionCopy) : 0;
    XSendEvent(system_.dpy(), dragSource_, False, NoEventMask, &reply);
    dragSource_ = None;
    dragAccepted_ = false;
}

void X11System::checkFocusLeft() {
    // The focus moves in two steps (out, then in): look once the events of this pass are handled.
    if (focusCheckPending_) return;
    focusCheckPending_ = true;
    std::shared_ptr<bool> alive = alive_;
    loop_->post([this, alive] {
        if (!*alive) return;
        focusCheckPending_ = false;
        if (lost_) return;
        Window focus = None;
        int revert = 0;
        {
            XCallScope scope(this);
            XGetInputFocus(display_, &focus, &revert);
        }
        if (isOurs(focus)) return;
        std::vector<X11Window*> popups;
        for (auto& [id, window] : windows_)
            if (window->isPopup() && window->isShown()) popups.push_back(window);
        for (X11Window* popup : popups)
            if (isOurs(popup->id()) && popup->client()) popup->client()->onActivation(false);
    });
}

void X11System::pump() {
    if (lost_) return;
    XCallScope scope(this);
    while (!lost_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (XFilterEvent(&event, None)) continue; // taken by the input method (compose, dead keys)
        // Motion compressed: a run of moves of one window delivers its last.
        if (event.type == MotionNotify) {
            while (XEventsQueued(display_, QueuedAlready) > 0) {
                XEvent next;
                XPeekEvent(display_, &next);
                if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
                // The skipped move still counts as travel for the click count.
                if (auto it = windows_.find(event.xmotion.window); it != windows_.end())
                    it->second->countTravel(event.xmotion);
                XNextEvent(display_, &event);
            }
        }
        dispatch(event);
    }
    if (lost_) {
        loop_->unwatchDescriptor(watchId_);
        return;
    }
    XFlush(display_);
    flushedRequest_ = NextRequest(display_);
}

uint64_t X11System::windowId(const NativeWindow* window) const {
    for (const auto& [id, w] : windows_)
        if (w == window) return id;
    return 0;
}

// An event sent before a warp of ours was read after it: its points move by the warp's distance, so that
// the pointer's path stays whole (a jump back and forth across the screen would be read as motion).
void X11System::shiftPointer(XEvent& event) {
    int *x = nullptr, *y = nullptr, *xRoot = nullptr, *yRoot = nullptr;
    unsigned int held = 0;
    if (event.type == ButtonPress || event.type == ButtonRelease) {
        XButtonEvent& b = event.xbutton;
        x = &b.x, y = &b.y, xRoot = &b.x_root, yRoot = &b.y_root;
        // The state is the one before the event: the button's own change is added.
        const unsigned int own = b.button >= 1 && b.button <= 3 ? Button1Mask << (b.button - 1) : 0;
        held = event.type == ButtonPress ? b.state | own : b.state & ~own;
    } else if (event.type == MotionNotify) {
        XMotionEvent& m = event.xmotion;
        x = &m.x, y = &m.y, xRoot = &m.x_root, yRoot = &m.y_root;
        held = m.state;
    } else if (event.type == EnterNotify || event.type == LeaveNotify) {
        XCrossingEvent& c = event.xcrossing;
        x = &c.x, y = &c.y, xRoot = &c.x_root, yRoot = &c.y_root;
        held = c.state;
    } else {
        return;
    }
    lastButtons_ = held & (Button1Mask | Button2Mask | Button3Mask);
    const unsigned long serial = event.xany.serial;
    for (const PendingWarp& warp : warps_) {
        if (serial >= warp.serial) continue;
        *x += warp.dx, *xRoot += warp.dx;
        *y += warp.dy, *yRoot += warp.dy;
    }
    std::erase_if(warps_, [&](const PendingWarp& warp) { return serial >= warp.serial; });
    hasLastRoot_ = true;
    lastRootX_ = *xRoot;
    lastRootY_ = *yRoot;
}

void X11System::dispatch(XEvent& event) {
    shiftPointer(event);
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
