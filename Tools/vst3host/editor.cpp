// vst3host editor: opens the plug-in's editor in an X11 window of our own, as a Linux host does.
//
// Headless (--headless): no display is opened and DISPLAY is cleared before the plug-in loads, so the
// plug-in draws into its own memory windows; the parent is a made-up window id, and the loop runs the
// plug-in's descriptors and timers alone. Screenshots and the pointer and key commands need a display.
//
// Per instance: a top-level window (the parent), an IPlugFrame that answers Linux::IRunLoop, and the
// view: createView("editor") -> setFrame -> attached(parent XID, "X11EmbedWindowID") -> getSize (the
// parent takes that size). The run loop polls the display's descriptor and the descriptors the plug-in
// registers, and calls its timers at their intervals. Closing: removed -> setFrame(nullptr) -> release.
//
// Meanwhile an AudioStreamer (editor_audio.h) runs every instance's processor on an audio thread; the
// editor's performEdit and the script's automation reach it there, as in a host.
//
// Script lines (one command each; "#" starts a comment), coordinates in the window's pixels:
//   instance I          later commands address instance I (1-based; the first by default)
//   window top|editor   pointer commands and screenshots go to the topmost other window of the process
//                       (a dialog the editor opened; top waits for one as the checks do), or back to the
//                       instance's window
//   move X Y            the pointer to (X, Y) (XTest); a negative X or Y counts from the window's right
//                       or bottom edge (-1 its last column or row), as for every X Y below
//   click X Y [right|middle] [double [MS]]   double: a second click, MS milliseconds (0 by default)
//                       after the first by the server's clock (XTest's delay): both reach the server
//                       before the plug-in handles either, so they make one double click however long
//                       the plug-in takes over the first (a slow double click: MS up to the double-click
//                       time, 0.4 s)
//   drag X1 Y1 X2 Y2 [STEPS] [relative]   button 1 held from one point to the other in STEPS moves
//                       (10); relative: each move goes by its distance from where the pointer is, as a
//                       mouse moves it, so a warp by the plug-in carries the rest of the drag along
//   wheel X Y STEPS     wheel clicks, up positive
//   key KEYS            a key with modifiers, e.g. "a", "Return", "ctrl+a", "shift+Tab" (XTest)
//   param ID|NAME V     the host's automation: controller and processor take the normalised value (once
//                       the values handed to the audio thread before have reached the processors)
//   program INDEX       the host's program change, through the program-change parameter (the same)
//   wait MS             runs the loop for MS milliseconds: a pause the plug-in times itself (longer than
//                       its double-click time, say), never a wait for what a check expects
//   screenshot FILE [screen]   the window as a PNG; screen: the whole screen, every window on it
//   place X Y           the instance's window moves to (X, Y) on the screen, its top left corner
//   close / open        removes the editor and closes its window / opens a new window and editor
//   expect-edit ...     "none", or NAME and its edits (begin, perform, perform+, end) since the last one
//   expect-param ID|NAME [not] V   the controller's value
//   expect-windows N    the number of shown top-level windows of the process
//   expect-clipboard TEXT   the clipboard's text holds TEXT (the rest of the line); the whole text is
//                       printed ("clipboard: ..."), so a test may read what a window copied there
//   expect-on-screen    every shown top-level window of the process lies wholly on the screen; along
//                       a side longer than the screen's, it starts at the screen's edge
//   expect-uncovered X Y W H   no other shown top-level window of the process lies over any part of
//                       the rectangle of the window's pixels (what a popup must leave in sight)
//   expect-repaint FILE [X Y W H]   the window's pixels (those of the rectangle) differ from those of
//                       the screenshot FILE taken before: a button lit, meters moved
// Every pointer and key command returns once the server has stamped its input and the plug-in has
// taken it (see runUntilTaken), then runs the loop for a frame: the next command's input reaches the
// plug-in only after it has handled this one's, however busy the machine is.
// Each expect-... holds at once or within 30 s of running the loop (60 s under a sanitizer), else its
// line fails.
#include "commands.h"
#include "editor_audio.h"
#include "plugin.h"
#include <vst3/helpers/strings.h>
#include <vst3/iplugview.h>

#include <cairo.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vst3host {

namespace {

using Clock = std::chrono::steady_clock;

// One frame of --frames, in milliseconds.
constexpr int kFrameMs = 16;

// X errors of our own connection, and any the plug-in's connection does not take itself: each is named
// on standard error, and any at all makes the exit code 1.
int xErrors = 0;
// Set while the host walks windows of other clients (a window manager's frames), which may go away
// between two requests: an error about them is no fault of the plug-in's.
bool walkingOtherWindows = false;
int onXError(Display* display, XErrorEvent* event) {
    if (walkingOtherWindows) return 0;
    ++xErrors;
    char text[160] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "vst3host: X error: %s (request %d.%d, resource 0x%lx)\n", text, event->request_code,
                 event->minor_code, event->resourceid);
    return 0;
}

// The host's Linux run loop: the plug-in's descriptor handlers and timers, run by poll on this thread.
class HostRunLoop : public FObject, public Linux::IRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, Linux::IRunLoop>(this, iid, obj) ||
            answerInterface<Linux::IRunLoop>(this, iid, obj))
            return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
        if (!handler || fd < 0) return kInvalidArgument;
        handlers_.push_back({IPtr<Linux::IEventHandler>::shared(handler), fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override {
        const auto before = handlers_.size();
        std::erase_if(handlers_, [&](const Handler& h) { return h.handler.get() == handler; });
        return handlers_.size() < before ? kResultOk : kInvalidArgument;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
        if (!handler || ms == 0) return kInvalidArgument;
        timers_.push_back(
            {IPtr<Linux::ITimerHandler>::shared(handler), ms, Clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override {
        const auto before = timers_.size();
        std::erase_if(timers_, [&](const Timer& t) { return t.handler.get() == handler; });
        return timers_.size() < before ? kResultOk : kInvalidArgument;
    }

    size_t registrations() const { return handlers_.size() + timers_.size(); }

    // Whether a descriptor the plug-in registered is ready now (without waiting).
    bool anyReady() const {
        std::vector<pollfd> fds;
        for (const Handler& h : handlers_) fds.push_back({h.fd, POLLIN, 0});
        return !fds.empty() && poll(fds.data(), fds.size(), 0) > 0;
    }

    // Waits at most until `until` (or the next timer) for the display or a handler's descriptor, then
    // runs what is ready: the display's events through onDisplay, handlers, due timers.
    template <class OnDisplay> void runOnce(int displayFd, Clock::time_point until, OnDisplay onDisplay) {
        Clock::time_point wake = until;
        for (const Timer& t : timers_) wake = std::min(wake, t.due);
        std::vector<pollfd> fds{{displayFd, POLLIN, 0}};
        for (const Handler& h : handlers_) fds.push_back({h.fd, POLLIN, 0});
        const auto waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        poll(fds.data(), fds.size(), int(std::clamp<long long>(waitMs, 0, 1000)));
        onDisplay();
        // Handlers may unregister while others run: each one is looked up again before its call.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            for (const Handler& h : std::vector<Handler>(handlers_))
                if (h.fd == fds[i].fd && isRegistered(h.handler.get())) h.handler->onFDIsSet(h.fd);
        }
        const auto now = Clock::now();
        for (const Timer& t : std::vector<Timer>(timers_)) {
            auto at = std::find_if(timers_.begin(), timers_.end(),
                                   [&](const Timer& x) { return x.handler.get() == t.handler.get(); });
            if (at == timers_.end() || at->due > now) continue;
            at->due = now + std::chrono::milliseconds(at->intervalMs);
            IPtr<Linux::ITimerHandler> keep = at->handler;
            keep->onTimer();
        }
    }

private:
    struct Handler {
        IPtr<Linux::IEventHandler> handler;
        int fd;
    };
    struct Timer {
        IPtr<Linux::ITimerHandler> handler;
        Linux::TimerInterval intervalMs;
        Clock::time_point due;
    };
    bool isRegistered(Linux::IEventHandler* handler) const {
        return std::any_of(handlers_.begin(), handlers_.end(),
                           [&](const Handler& h) { return h.handler.get() == handler; });
    }
    std::vector<Handler> handlers_;
    std::vector<Timer> timers_;
};

// The frame around one view: resizes its window and offers the shared run loop.
class PlugFrame : public FObject, public IPlugFrame {
public:
    PlugFrame(Display* display, Window window, HostRunLoop* loop)
        : display_(display), window_(window), loop_(loop) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (answerInterface<FUnknown, IPlugFrame>(this, iid, obj) ||
            answerInterface<IPlugFrame>(this, iid, obj))
            return kResultOk;
        if (uidEqual(iid, Linux::IRunLoop::iid)) return loop_->queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult resizeView(IPlugView* view, ViewRect* size) override {
        if (!view || !size || size->getWidth() < 1 || size->getHeight() < 1) return kInvalidArgument;
        if (display_)
            XResizeWindow(display_, window_, unsigned(size->getWidth()), unsigned(size->getHeight()));
        return view->onSize(size);
    }

private:
    Display* display_;
    Window window_;
    HostRunLoop* loop_;
};

// One edit the component handler received.
struct EditRecord {
    ComponentHandler::Edit kind;
    ParamID id;
    ParamValue value;
};

// One instance, its window and, while open, its editor.
struct EditorWindow {
    std::unique_ptr<PluginInstance> plugin;
    Window window = 0; // the parent; 0 while the editor is closed
    IPtr<PlugFrame> frame;
    IPtr<IPlugView> view;
    int32 width = 0, height = 0;
    std::vector<EditRecord> edits; // since the last expect-edit
};

class EditorHost {
public:
    EditorHost(Display* display, std::ostream& out, std::ostream& err, AudioStreamer* audio)
        : display_(display), out_(out), err_(err), audio_(audio) {
        if (display_) {
            deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
            pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
            // Every connection to a server gets the same mask; Xlib keeps it private, the set-up reply of a
            // short connection of our own tells it.
            int screen = 0;
            xcb_connection_t* probe = xcb_connect(DisplayString(display_), &screen);
            if (!xcb_connection_has_error(probe)) idMask_ = xcb_get_setup(probe)->resource_id_mask;
            xcb_disconnect(probe);
        }
        loop_ = IPtr<HostRunLoop>(new HostRunLoop);
    }

    // The instance's edits are recorded for expect-edit and, as a host does, their values go to its
    // processor on the audio thread.
    bool addInstance(std::unique_ptr<PluginInstance> plugin) {
        const size_t index = windows_.size();
        windows_.push_back(std::make_unique<EditorWindow>());
        EditorWindow* w = windows_.back().get();
        w->plugin = std::move(plugin);
        if (ComponentHandler* handler = w->plugin->handler()) {
            handler->setEditObserver([this, index, w](ComponentHandler::Edit kind, ParamID id, ParamValue v) {
                if (w->edits.size() < kMaxEditRecords) w->edits.push_back({kind, id, v});
                if (kind == ComponentHandler::Edit::Perform && audio_) audio_->queueParameter(index, id, v);
            });
            // As hosts do, a reported latency change is answered by asking for the new latency.
            handler->setRestartObserver([w](int32 flags) {
                if ((flags & kLatencyChanged) && w->plugin->processor())
                    w->plugin->processor()->getLatencySamples();
            });
        }
        return open(index);
    }

    // A parent window (a made-up id when headless), then createView -> setFrame -> attached -> getSize;
    // the window takes the size.
    bool open(size_t i) {
        EditorWindow& w = *windows_[i];
        if (w.view) return true;
        if (!w.window) makeParent(i);
        IEditController* controller = w.plugin->controller();
        IPtr<IPlugView> view(controller ? controller->createView(ViewType::kEditor) : nullptr);
        if (!view) {
            err_ << "vst3host: the plug-in has no editor\n";
            return false;
        }
        if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            err_ << "vst3host: the editor cannot embed in an X11 window\n";
            return false;
        }
        view->setFrame(w.frame.get());
        if (view->attached(reinterpret_cast<void*>(uintptr_t(w.window)), kPlatformTypeX11EmbedWindowID) !=
            kResultOk) {
            err_ << "vst3host: the editor refused to attach\n";
            view->setFrame(nullptr);
            return false;
        }
        ViewRect r{};
        if (view->getSize(&r) != kResultOk || r.getWidth() < 1 || r.getHeight() < 1) {
            err_ << "vst3host: the editor gives no size\n";
            view->removed();
            view->setFrame(nullptr);
            return false;
        }
        w.width = r.getWidth();
        w.height = r.getHeight();
        if (display_) {
            // One below the other, so that no window hides another's.
            XMoveResizeWindow(display_, w.window, 0, int(i) * (w.height + kWindowGap), unsigned(w.width),
                              unsigned(w.height));
            XFlush(display_);
        }
        w.view = std::move(view);
        out_ << format("editor %zu: %d x %d\n", i + 1, w.width, w.height);
        return true;
    }

    // removed -> setFrame(nullptr) -> release, then the parent window goes. The plug-in destroys its
    // windows in our window through a connection of its own: the loop runs until the server has done so
    // (at most a second), so that nothing of ours races its requests.
    void close(size_t i) {
        EditorWindow& w = *windows_[i];
        if (!w.view) return;
        w.view->removed();
        w.view->setFrame(nullptr);
        w.view.reset();
        const auto until = Clock::now() + std::chrono::seconds(1);
        while (display_ && hasChildren(w.window) && Clock::now() < until)
            loop_->runOnce(displayFd(), Clock::now() + std::chrono::milliseconds(5), [&] { readDisplay(); });
        if (display_) {
            XDestroyWindow(display_, w.window);
            XSync(display_, False);
        }
        w.window = 0;
        w.frame.reset();
    }

    void closeAll() {
        for (size_t i = 0; i < windows_.size(); ++i) close(i);
    }

    // Runs the loop for ms milliseconds (at least one pass).
    void run(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        do {
            loop_->runOnce(displayFd(), until, [&] { readDisplay(); });
        } while (Clock::now() < until && !quit_);
    }
    // Runs the loop until the server has handled every request sent so far (the script's XTest input
    // among them, which it then stamps and hands to the plug-in's connection) and the plug-in has taken
    // what that gave it: a pass after which none of its descriptors is ready, so that its reads, the
    // work they posted and the requests they made are done. A plug-in that stays busy (a timer always
    // due on a slow machine) is left at limitMs; its input is still taken in order.
    void runUntilTaken(int limitMs) {
        if (display_) XSync(display_, False);
        const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
        do {
            loop_->runOnce(displayFd(), Clock::now(), [&] { readDisplay(); });
        } while ((loop_->anyReady() || (display_ && XPending(display_))) && Clock::now() < until && !quit_);
    }
    // Until every window is closed.
    void runUntilClosed() {
        while (!quit_)
            loop_->runOnce(displayFd(), Clock::now() + std::chrono::seconds(1), [&] { readDisplay(); });
    }

    bool screenshot(Window window, const std::string& path) {
        cairo_surface_t* surface = capture(window);
        if (!surface) return false;
        const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!ok) err_ << "vst3host: cannot write " << path << "\n";
        return ok;
    }
    // A rectangle of a window, in its pixels.
    struct Area {
        int x = 0, y = 0, width = 0, height = 0; // width 0: the whole window
    };
    // Whether the window's pixels (those of area) now differ from those of the PNG file (an earlier
    // screenshot); false with why set when either cannot be read.
    bool differsFrom(Window window, const std::string& path, const Area& area, bool& differs,
                     std::string& why) {
        cairo_surface_t* earlier = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(earlier) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(earlier);
            why = "cannot read the screenshot " + path;
            return false;
        }
        cairo_surface_t* now = capture(window);
        if (!now) {
            cairo_surface_destroy(earlier);
            why = "no pixels of the window";
            return false;
        }
        const int width = cairo_image_surface_get_width(now), height = cairo_image_surface_get_height(now);
        differs = width != cairo_image_surface_get_width(earlier) ||
                  height != cairo_image_surface_get_height(earlier);
        const int x0 = std::clamp(area.x, 0, width), y0 = std::clamp(area.y, 0, height);
        const int x1 = area.width > 0 ? std::min(width, x0 + area.width) : width;
        const int y1 = area.width > 0 ? std::min(height, y0 + area.height) : height;
        for (int y = y0; y < y1 && !differs; ++y) {
            // RGB24 keeps an unused top byte: only the colours count.
            const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(now) +
                                                              y * cairo_image_surface_get_stride(now));
            const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(earlier) +
                                                              y * cairo_image_surface_get_stride(earlier));
            for (int x = x0; x < x1 && !differs; ++x) differs = (a[x] ^ b[x]) & 0xffffffu;
        }
        cairo_surface_destroy(now);
        cairo_surface_destroy(earlier);
        return true;
    }

    // The window's pixels on the screen as an RGB24 surface (the caller destroys it), or null.
    cairo_surface_t* capture(Window window) {
        if (!display_) {
            err_ << "vst3host: a screenshot needs a display (not --headless)\n";
            return nullptr;
        }
        XSync(display_, False);
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) {
            err_ << "vst3host: the window is not shown; no screenshot\n";
            return nullptr;
        }
        // Only the part on the screen can be read (the server refuses a rectangle beyond it).
        int sx = 0, sy = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, a.root, 0, 0, &sx, &sy, &child);
        const int x0 = std::max(0, -sx), y0 = std::max(0, -sy);
        a.width = std::min(a.width, WidthOfScreen(a.screen) - sx) - x0;
        a.height = std::min(a.height, HeightOfScreen(a.screen) - sy) - y0;
        if (a.width < 1 || a.height < 1) {
            err_ << "vst3host: the window is off the screen; no screenshot\n";
            return nullptr;
        }
        XImage* image =
            XGetImage(display_, window, x0, y0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) {
            err_ << "vst3host: the window's pixels cannot be read\n";
            return nullptr;
        }
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
            if (!mask) return 0;
            const int shift = __builtin_ctzl(mask);
            const unsigned long max = mask >> shift;
            return uint32_t(((pixel & mask) >> shift) * 255 / max);
        };
        cairo_surface_flush(surface);
        for (int y = 0; y < a.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                row[x] = channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                         channel(p, image->blue_mask);
            }
        }
        cairo_surface_mark_dirty(surface);
        XDestroyImage(image);
        return surface;
    }

    std::ostream& out() { return out_; }

    // The point (x, y) of a window on the screen; a negative x or y counts from the window's right or
    // bottom edge (-1 is its last column or row), for a window whose height follows its text.
    bool toScreen(Window window, int x, int y, int& sx, int& sy) {
        if (!display_ || !window) return false;
        if (x < 0 || y < 0) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, window, &a)) return false;
            if (x < 0) x += a.width;
            if (y < 0) y += a.height;
        }
        Window child = 0;
        return XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &sx, &sy, &child);
    }

    // The text on the clipboard (the CLIPBOARD selection as UTF-8), asked of its owner over a connection
    // of its own, so that the host's events stay where they are; the owner answers on its own thread or
    // on the loop, which runs meanwhile. False when no answer came in time; no owner gives empty text.
    bool clipboardText(std::string& text, int waitMs) {
        if (!display_) return false;
        Display* d = XOpenDisplay(DisplayString(display_));
        if (!d) return false;
        const Window asker = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom property = XInternAtom(d, "VST3HOST_CLIPBOARD", False);
        XConvertSelection(d, clipboard, utf8, property, asker, CurrentTime);
        XFlush(d);
        bool answered = false;
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        XEvent event{};
        while (!answered && Clock::now() < until) {
            if (!XCheckTypedWindowEvent(d, asker, SelectionNotify, &event)) {
                run(kFrameMs);
                continue;
            }
            answered = true;
            text.clear();
            if (event.xselection.property == None) break;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, asker, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &left, &data) == Success &&
                data && format == 8)
                text.assign(reinterpret_cast<const char*>(data), count);
            if (data) XFree(data);
        }
        XDestroyWindow(d, asker);
        XCloseDisplay(d);
        return answered;
    }

    // The shown top-level windows of this process, bottom to top: those made by our connection or by
    // a connection of the plug-in's (one that made a window inside one of our parents). The server
    // hands each connection its own range of ids: an id without the bits of resource_id_mask names its
    // connection. A window manager puts the windows it manages into frames of its own: such a window is
    // found inside its frame, a child of the root window.
    std::vector<Window> topLevels() {
        std::vector<Window> found;
        if (!display_ || !idMask_) return found;
        XSync(display_, False);
        for (const auto& w : windows_) {
            if (!w->window) continue;
            clients_.insert(w->window & ~idMask_);
            for (Window child : childrenOf(w->window)) clients_.insert(child & ~idMask_);
        }
        walkingOtherWindows = true;
        for (Window top : childrenOf(DefaultRootWindow(display_)))
            if (const Window ours = ownWindowIn(top, kFrameDepth)) found.push_back(ours);
        XSync(display_, False);
        walkingOtherWindows = false;
        return found;
    }
    // The first shown top-level window of the process that lies partly off the screen, described as
    // "W x H at X, Y"; empty when every one lies wholly on it. Along a side longer than the screen's, a
    // window that starts at the screen's edge shows what it can and counts as on it.
    std::string offScreen() {
        XWindowAttributes root{};
        if (!display_ || !XGetWindowAttributes(display_, DefaultRootWindow(display_), &root)) return {};
        const auto off = [](int start, int length, int screen) {
            return length > screen ? start != 0 : start < 0 || start + length > screen;
        };
        for (Window top : topLevels()) {
            XWindowAttributes a{};
            int x = 0, y = 0;
            if (!XGetWindowAttributes(display_, top, &a) || !toScreen(top, 0, 0, x, y)) continue;
            if (off(x, a.width, root.width) || off(y, a.height, root.height))
                return std::to_string(a.width) + " x " + std::to_string(a.height) + " at " +
                       std::to_string(x) + ", " + std::to_string(y);
        }
        return {};
    }
    // The first shown top-level window of the process, other than `window`, that lies over a part of
    // the rectangle (x, y, w, h) of `window`, described as "W x H at X, Y" (on the screen); empty when
    // none does.
    std::string covering(Window window, int x, int y, int w, int h) {
        int sx = 0, sy = 0;
        if (!display_ || !toScreen(window, x, y, sx, sy)) return {};
        for (Window top : topLevels()) {
            XWindowAttributes a{};
            int tx = 0, ty = 0;
            if (top == window || !XGetWindowAttributes(display_, top, &a) || !toScreen(top, 0, 0, tx, ty))
                continue;
            if (tx < sx + w && sx < tx + a.width && ty < sy + h && sy < ty + a.height)
                return std::to_string(a.width) + " x " + std::to_string(a.height) + " at " +
                       std::to_string(tx) + ", " + std::to_string(ty);
        }
        return {};
    }
    // Moves the instance's window so that its top left corner lies at (x, y) on the screen; a window
    // manager may keep its frame around it.
    bool place(size_t i, int x, int y) {
        Window window = i < windows_.size() ? windows_[i]->window : 0;
        if (!display_ || !window) return false;
        XMoveWindow(display_, window, x, y);
        XSync(display_, False);
        return true;
    }
    Window root() const { return display_ ? DefaultRootWindow(display_) : 0; }
    // The topmost shown window of this process that is none of our parents, or 0.
    Window topOther() {
        const std::vector<Window> all = topLevels();
        for (auto w = all.rbegin(); w != all.rend(); ++w)
            if (!isParent(*w)) return *w;
        return 0;
    }

    size_t count() const { return windows_.size(); }
    EditorWindow& at(size_t i) { return *windows_[i]; }
    bool anyOpen() const {
        return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return bool(w->view); });
    }
    size_t registrations() const { return loop_->registrations(); }
    Display* display() const { return display_; }

    // The window ids of headless parents start here (no X server hands out ids this high).
    static constexpr uint32_t kHeadlessParentBase = 0x7f000001;

private:
    static constexpr size_t kMaxEditRecords = 100000;
    // How deep a window manager's frame may hold the window it manages (a frame, its inner parent).
    static constexpr int kFrameDepth = 3;
    // Pixels between the windows of two instances.
    static constexpr int kWindowGap = 40;

    void makeParent(size_t i) {
        EditorWindow& w = *windows_[i];
        if (!display_) {
            // Headless: a window id of no display, which the plug-in's memory windows take as their host.
            w.window = Window(kHeadlessParentBase + uint32_t(i));
            w.frame = IPtr<PlugFrame>(new PlugFrame(nullptr, w.window, loop_.get()));
            return;
        }
        w.window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, int(i) * 60, 400, 300, 0, 0,
                                       BlackPixel(display_, DefaultScreen(display_)));
        const std::string title = "vst3host editor " + std::to_string(i + 1);
        XStoreName(display_, w.window, title.c_str());
        XSetWMProtocols(display_, w.window, &deleteAtom_, 1);
        const long pid = long(getpid());
        XChangeProperty(display_, w.window, pidAtom_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(display_, w.window, StructureNotifyMask);
        XMapWindow(display_, w.window);
        XSync(display_, False); // the plug-in's own connection must find the window
        w.frame = IPtr<PlugFrame>(new PlugFrame(display_, w.window, loop_.get()));
    }
    bool isParent(Window window) const {
        return std::any_of(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w->window && w->window == window; });
    }
    // The display's descriptor for the loop's poll; -1 (ignored by poll) when headless.
    int displayFd() const { return display_ ? ConnectionNumber(display_) : -1; }
    bool hasChildren(Window window) { return !childrenOf(window).empty(); }
    // The shown window of this process that is `window` or lies inside it, at most `depth` levels
    // down (a window manager's frame); 0 when there is none.
    Window ownWindowIn(Window window, int depth) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return 0;
        if (clients_.count(window & ~idMask_)) return window;
        if (depth == 0) return 0;
        for (Window child : childrenOf(window))
            if (const Window ours = ownWindowIn(child, depth - 1)) return ours;
        return 0;
    }
    // A window's children, bottom to top.
    std::vector<Window> childrenOf(Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> list;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return list;
        list.assign(children, children + count);
        if (children) XFree(children);
        return list;
    }
    void readDisplay() {
        while (display_ && XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == deleteAtom_) {
                for (size_t i = 0; i < windows_.size(); ++i)
                    if (windows_[i]->window == e.xclient.window) close(i);
                quit_ = !anyOpen();
            }
        }
    }

    Display* display_;
    std::ostream& out_;
    std::ostream& err_;
    AudioStreamer* audio_;
    Atom deleteAtom_ = 0, pidAtom_ = 0;
    XID idMask_ = 0;
    std::set<XID> clients_; // the id ranges of our connection and the plug-in's
    IPtr<HostRunLoop> loop_;
    std::vector<std::unique_ptr<EditorWindow>> windows_;
    bool quit_ = false;
};

bool pressKeys(Display* display, const std::string& spec, std::string& error) {
    std::vector<std::string> parts;
    std::stringstream in(spec);
    for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
    if (parts.empty() || parts.back().empty()) {
        error = "key needs a key name";
        return false;
    }
    std::vector<KeyCode> codes;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name = parts[i];
        if (i + 1 < parts.size()) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (name == "ctrl")
                name = "Control_L";
            else if (name == "shift")
                name = "Shift_L";
            else if (name == "alt")
                name = "Alt_L";
            else if (name == "super")
                name = "Super_L";
            else {
                error = "unknown modifier " + parts[i];
                return false;
            }
        }
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code) {
            error = "unknown key " + parts[i];
            return false;
        }
        codes.push_back(code);
    }
    for (KeyCode c : codes) XTestFakeKeyEvent(display, c, True, CurrentTime);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(display, *c, False, CurrentTime);
    XFlush(display);
    return true;
}

// A parameter's name as scripts write it: its title's letters and digits, in lower case ("Rec Gain" and
// "RecGain" are both "recgain").
std::string scriptName(const std::string& title) {
    std::string name;
    for (unsigned char c : title)
        if (std::isalnum(c)) name += char(std::tolower(c));
    return name;
}

// The parameters of an instance's controller, found by id or by name.
class ParameterTable {
public:
    explicit ParameterTable(IEditController* controller) {
        for (int32 i = 0, n = controller ? controller->getParameterCount() : 0; i < n; ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, &info) == kResultOk) params_.push_back(info);
        }
    }
    // "ID" or a name (title or short title, as scriptName makes them).
    const ParameterInfo* find(const std::string& word) const {
        const std::string name = scriptName(word);
        for (const ParameterInfo& p : params_)
            if (std::to_string(p.id) == word ||
                (!name.empty() && (scriptName(fieldToUtf8(p.title, 128)) == name ||
                                   scriptName(fieldToUtf8(p.shortTitle, 128)) == name)))
                return &p;
        return nullptr;
    }
    const ParameterInfo* programChange() const {
        for (const ParameterInfo& p : params_)
            if (p.flags & ParameterInfo::kIsProgramChange) return &p;
        return nullptr;
    }
    std::string nameOf(ParamID id) const {
        for (const ParameterInfo& p : params_)
            if (p.id == id) return scriptName(fieldToUtf8(p.title, 128));
        return std::to_string(id);
    }

private:
    std::vector<ParameterInfo> params_;
};

// What arrived, for a failed expect-edit: "begin recgain, perform recgain x12 (last 0.61), end recgain".
std::string describeEdits(const std::vector<EditRecord>& edits, const ParameterTable& params) {
    if (edits.empty()) return "nothing";
    std::string text;
    for (size_t i = 0; i < edits.size();) {
        size_t run = 1;
        while (i + run < edits.size() && edits[i + run].kind == edits[i].kind &&
               edits[i + run].id == edits[i].id)
            ++run;
        const EditRecord& last = edits[i + run - 1];
        const char* kind = last.kind == ComponentHandler::Edit::Begin     ? "begin"
                           : last.kind == ComponentHandler::Edit::Perform ? "perform"
                                                                          : "end";
        if (!text.empty()) text += ", ";
        text += std::string(kind) + " " + params.nameOf(last.id);
        if (run > 1) text += format(" x%zu", run);
        if (last.kind == ComponentHandler::Edit::Perform)
            text += format(" (%s%g)", run > 1 ? "last " : "", last.value);
        i += run;
    }
    return text;
}

// expect-edit's words: "none", or a parameter followed by its edits in order (begin, perform, perform+
// for one or more, end), another parameter's name starting its own edits. True when the edits are
// exactly these; error tells what is wrong with the words themselves.
bool editsMatch(const std::vector<std::string>& words, const std::vector<EditRecord>& edits,
                const ParameterTable& params, std::string& error) {
    if (words.size() == 1 && words[0] == "none") return edits.empty();
    const ParameterInfo* param = nullptr;
    size_t at = 0;
    for (const std::string& word : words) {
        ComponentHandler::Edit kind{};
        bool several = false;
        if (word == "begin")
            kind = ComponentHandler::Edit::Begin;
        else if (word == "perform" || word == "perform+") {
            kind = ComponentHandler::Edit::Perform;
            several = word == "perform+";
        } else if (word == "end")
            kind = ComponentHandler::Edit::End;
        else if ((param = params.find(word))) {
            continue;
        } else {
            error = "expect-edit: no parameter or edit " + word;
            return false;
        }
        if (!param) {
            error = "expect-edit needs a parameter before " + word;
            return false;
        }
        auto matches = [&](size_t i) {
            return i < edits.size() && edits[i].kind == kind && edits[i].id == param->id;
        };
        if (!matches(at)) return false;
        ++at;
        while (several && matches(at)) ++at;
    }
    if (!param) {
        error = "expect-edit needs \"none\" or a parameter and its edits";
        return false;
    }
    return at == edits.size();
}

bool parseNumber(const std::string& word, double& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return !*end && std::isfinite(value);
}
bool parseInt(const std::string& word, int& value) {
    double v = 0;
    if (!parseNumber(word, v) || v != std::floor(v) || std::fabs(v) > 1e6) return false;
    value = int(v);
    return true;
}

// The script's state: the instance commands address, and whether pointer and screenshot commands go to
// its window or to the window that "window top" found (the topmost other window of the process then).
class ScriptRunner {
public:
    ScriptRunner(EditorHost& host, AudioStreamer* audio, std::ostream& err)
        : host_(host), audio_(audio), err_(err) {
        int event = 0, error = 0, major = 0, minor = 0;
        xtest_ = host.display() && XTestQueryExtension(host.display(), &event, &error, &major, &minor);
        for (size_t i = 0; i < host.count(); ++i) params_.emplace_back(host.at(i).plugin->controller());
    }

    bool run(const std::string& path) {
        std::ifstream in(path);
        if (!in) {
            err_ << "vst3host: cannot read the script " << path << "\n";
            return false;
        }
        int lineNumber = 0;
        for (std::string line; std::getline(in, line);) {
            ++lineNumber;
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            std::istringstream stream(line);
            std::vector<std::string> words;
            for (std::string w; stream >> w;) words.push_back(w);
            if (words.empty()) continue;
            std::string why;
            if (!runLine(words, why)) {
                err_ << "vst3host: " << path << ":" << lineNumber << ": " << why << "\n";
                return false;
            }
        }
        return true;
    }

private:
    // Runs one command; false with why set when it fails.
    bool runLine(const std::vector<std::string>& words, std::string& why) {
        const std::string& command = words[0];
        const size_t argc = words.size() - 1;
        auto fail = [&](const std::string& text) {
            why = text;
            return false;
        };
        auto ints = [&](size_t from, size_t n, std::vector<int>& out) {
            out.assign(n, 0);
            for (size_t k = 0; k < n; ++k)
                if (from + k >= words.size() || !parseInt(words[from + k], out[k])) return false;
            return true;
        };
        std::vector<int> v;
        EditorWindow& w = host_.at(current_);
        if (command == "instance") {
            if (argc != 1 || !ints(1, 1, v) || v[0] < 1 || size_t(v[0]) > host_.count())
                return fail("instance needs a number from 1 to " + std::to_string(host_.count()));
            current_ = size_t(v[0] - 1);
            top_ = 0;
        } else if (command == "window") {
            if (argc != 1 || (words[1] != "top" && words[1] != "editor"))
                return fail("window needs top or editor");
            if (!host_.display()) return fail("window needs a display (not --headless)");
            top_ = 0;
            if (words[1] == "top" && !settles([&] { return (top_ = host_.topOther()) != 0; }))
                return fail("no window of the process besides the editors' is shown");
        } else if (command == "move" || command == "click") {
            if (argc < 2 || !ints(1, 2, v)) return fail(command + " needs X Y");
            unsigned button = 1;
            int clicks = 1, gapMs = 0;
            for (size_t k = 3; k < words.size(); ++k) {
                if (command == "click" && words[k] == "right")
                    button = 3;
                else if (command == "click" && words[k] == "middle")
                    button = 2;
                else if (command == "click" && words[k] == "double") {
                    clicks = 2;
                    if (k + 1 < words.size() && std::isdigit(static_cast<unsigned char>(words[k + 1][0]))) {
                        if (!parseInt(words[k + 1], gapMs) || gapMs < 0 || gapMs > kMaxDoubleGapMs)
                            return fail(
                                format("click's double takes milliseconds from 0 to %d", kMaxDoubleGapMs));
                        ++k;
                    }
                } else
                    return fail("unknown option " + words[k]);
            }
            if (!pointerReady(command, why)) return false;
            if (!movePointer(v[0], v[1], why)) return false;
            // XTest's delay: the server holds the second press for gapMs and stamps it as it lets it through.
            for (int c = 0; command == "click" && c < clicks; ++c) {
                XTestFakeButtonEvent(host_.display(), button, True, c == 0 ? CurrentTime : Time(gapMs));
                XTestFakeButtonEvent(host_.display(), button, False, CurrentTime);
            }
            taken();
        } else if (command == "drag") {
            const bool relative = argc >= 5 && words.back() == "relative";
            const size_t numbers = relative ? argc - 1 : argc;
            if ((numbers != 4 && numbers != 5) || !ints(1, numbers, v) ||
                (numbers == 5 && (v[4] < 1 || v[4] > 1000)))
                return fail("drag needs X1 Y1 X2 Y2 [STEPS from 1 to 1000] [relative]");
            const int steps = numbers == 5 ? v[4] : kDragSteps;
            if (!pointerReady(command, why) || !movePointer(v[0], v[1], why)) return false;
            XTestFakeButtonEvent(host_.display(), 1, True, CurrentTime);
            taken();
            for (int s = 1, lastX = v[0], lastY = v[1]; s <= steps; ++s) {
                const int x = v[0] + (v[2] - v[0]) * s / steps, y = v[1] + (v[3] - v[1]) * s / steps;
                if (relative) {
                    XTestFakeRelativeMotionEvent(host_.display(), x - lastX, y - lastY, CurrentTime);
                    lastX = x, lastY = y;
                } else if (!movePointer(x, y, why)) {
                    XTestFakeButtonEvent(host_.display(), 1, False, CurrentTime);
                    XFlush(host_.display());
                    return false;
                }
                taken();
            }
            XTestFakeButtonEvent(host_.display(), 1, False, CurrentTime);
            taken();
        } else if (command == "wheel") {
            if (argc != 3 || !ints(1, 3, v) || v[2] == 0 || std::abs(v[2]) > 1000)
                return fail("wheel needs X Y STEPS (up positive, down negative, not 0)");
            if (!pointerReady(command, why) || !movePointer(v[0], v[1], why)) return false;
            const unsigned button = v[2] > 0 ? 4 : 5;
            for (int s = 0; s < std::abs(v[2]); ++s) {
                XTestFakeButtonEvent(host_.display(), button, True, CurrentTime);
                XTestFakeButtonEvent(host_.display(), button, False, CurrentTime);
                taken();
            }
        } else if (command == "key") {
            std::string error;
            if (argc != 1) return fail("key needs a key");
            if (!pointerReady(command, why)) return false;
            if (!pressKeys(host_.display(), words[1], error)) return fail(error);
            taken();
        } else if (command == "param") {
            double value = 0;
            if (argc != 2 || !parseNumber(words[2], value) || value < 0 || value > 1)
                return fail("param needs a parameter (id or name) and a value from 0 to 1");
            const ParameterInfo* p = params_[current_].find(words[1]);
            if (!p) return fail("no parameter " + words[1]);
            if (!automate(p->id, value)) return fail("the audio thread takes no parameter changes");
        } else if (command == "program") {
            const ParameterInfo* p = params_[current_].programChange();
            if (!p || p->stepCount < 1) return fail("the plug-in has no program-change parameter");
            if (argc != 1 || !ints(1, 1, v) || v[0] < 0 || v[0] > p->stepCount)
                return fail(format("program needs an index from 0 to %d", p->stepCount));
            if (!automate(p->id, double(v[0]) / double(p->stepCount)))
                return fail("the audio thread takes no parameter changes");
        } else if (command == "expect-param") {
            // expect-param NAME [not] VALUE: the controller's normalised value (within 0.0005).
            const bool negate = argc == 3 && words[2] == "not";
            double value = 0;
            if ((argc != 2 && !negate) || !parseNumber(words.back(), value))
                return fail("expect-param needs a parameter, optionally not, and a value");
            const ParameterInfo* p = params_[current_].find(words[1]);
            if (!p) return fail("no parameter " + words[1]);
            double now = 0;
            if (!settles([&] {
                    now = w.plugin->controller()->getParamNormalized(p->id);
                    return (std::fabs(now - value) <= kParamTolerance) != negate;
                }))
                return fail(
                    format("%s is %g, expected %s%g", words[1].c_str(), now, negate ? "not " : "", value));
        } else if (command == "expect-edit") {
            std::string error;
            const std::vector<std::string> pattern(words.begin() + 1, words.end());
            bool ok = false;
            settles([&] {
                ok = editsMatch(pattern, w.edits, params_[current_], error);
                return ok || !error.empty();
            });
            if (!error.empty()) return fail(error);
            const std::string arrived = describeEdits(w.edits, params_[current_]);
            w.edits.clear();
            if (!ok) return fail("expected " + join(pattern) + ", the host received " + arrived);
        } else if (command == "expect-windows") {
            if (argc != 1 || !ints(1, 1, v) || v[0] < 0) return fail("expect-windows needs a count");
            if (!host_.display()) return fail("expect-windows needs a display (not --headless)");
            size_t shown = 0;
            if (!settles([&] { return (shown = host_.topLevels().size()) == size_t(v[0]); }))
                return fail(
                    format("%zu top-level windows of the process are shown, expected %d", shown, v[0]));
        } else if (command == "expect-clipboard") {
            // expect-clipboard TEXT: the clipboard's text holds TEXT (the rest of the line).
            if (argc < 1) return fail("expect-clipboard needs a text");
            if (!host_.display()) return fail("expect-clipboard needs a display (not --headless)");
            const std::string wanted = join(std::vector<std::string>(words.begin() + 1, words.end()));
            std::string text;
            if (!host_.clipboardText(text, kSettleMs)) return fail("no answer from the clipboard's owner");
            host_.out() << "clipboard: " << text << "\n";
            if (text.find(wanted) == std::string::npos)
                return fail("the clipboard holds \"" + text + "\", not \"" + wanted + "\"");
        } else if (command == "expect-on-screen") {
            if (argc != 0) return fail("expect-on-screen takes no arguments");
            if (!host_.display()) return fail("expect-on-screen needs a display (not --headless)");
            std::string off;
            if (!settles([&] { return (off = host_.offScreen()).empty(); }))
                return fail("a window of the process lies partly off the screen: " + off);
        } else if (command == "wait") {
            if (argc != 1 || !ints(1, 1, v) || v[0] < 0) return fail("wait needs milliseconds");
            host_.run(v[0]);
        } else if (command == "expect-repaint") {
            EditorHost::Area area;
            if ((argc != 1 && argc != 5) || (argc == 5 && (!ints(2, 4, v) || v[2] < 1 || v[3] < 1)))
                return fail("expect-repaint needs the file of an earlier screenshot [and X Y W H]");
            if (argc == 5) area = {v[0], v[1], v[2], v[3]};
            if (!host_.display()) return fail("expect-repaint needs a display (not --headless)");
            bool differs = false;
            std::string error;
            if (!settles(
                    [&] { return !host_.differsFrom(target(), words[1], area, differs, error) || differs; }))
                return fail("the window still shows the pixels of " + words[1]);
            if (!error.empty()) return fail(error);
        } else if (command == "screenshot") {
            if (argc != 1 && !(argc == 2 && words[2] == "screen"))
                return fail("screenshot needs a file, optionally followed by screen");
            host_.run(kFrameMs);
            if (!host_.screenshot(argc == 2 ? host_.root() : target(), words[1]))
                return fail("no screenshot");
        } else if (command == "place") {
            if (argc != 2 || !ints(1, 2, v)) return fail("place needs X Y");
            if (!host_.display()) return fail("place needs a display (not --headless)");
            if (!host_.place(current_, v[0], v[1])) return fail("the window is gone");
            host_.run(kFrameMs);
        } else if (command == "expect-uncovered") {
            if (argc != 4 || !ints(1, 4, v) || v[2] < 1 || v[3] < 1)
                return fail("expect-uncovered needs X Y W H (W and H at least 1)");
            if (!host_.display()) return fail("expect-uncovered needs a display (not --headless)");
            std::string over;
            const Window window = target();
            if (!settles([&] { return (over = host_.covering(window, v[0], v[1], v[2], v[3])).empty(); }))
                return fail(
                    format("a window of the process lies over %d x %d at %d, %d: ", v[2], v[3], v[0], v[1]) +
                    over);
        } else if (command == "close") {
            if (argc != 0) return fail("close takes no arguments");
            host_.close(current_);
            top_ = 0;
            host_.run(kFrameMs);
            if (!host_.anyOpen() && host_.registrations() != 0)
                return fail(format("the plug-in left %zu run-loop registrations after its editors closed",
                                   host_.registrations()));
        } else if (command == "open") {
            if (argc != 0) return fail("open takes no arguments");
            if (!host_.open(current_)) return fail("the editor does not open");
            host_.run(kFrameMs);
        } else {
            return fail("unknown command " + command);
        }
        return true;
    }

    // The input sent so far is stamped by the server and taken by the plug-in; then a frame runs.
    void taken() {
        host_.runUntilTaken(kSettleMs);
        host_.run(kFrameMs);
    }

    // A check holds now or within kSettleMs of running the loop (the plug-in answers input in its own
    // time: an edit's end, a window, a value from the audio side).
    template <class Check> bool settles(Check check) {
        const auto until = Clock::now() + std::chrono::milliseconds(kSettleMs);
        while (!check()) {
            if (Clock::now() >= until) return false;
            host_.run(kFrameMs);
        }
        return true;
    }

    // The host's automation: the controller's value and the processor's parameter change. As a host
    // plays automation after the edits before it, the values queued so far reach their processors first
    // (a newer value would otherwise go in the same block, where the plug-in orders them its own way).
    bool automate(ParamID id, double value) {
        if (audio_ && !settles([&] { return audio_->delivered(); })) return false;
        host_.at(current_).plugin->controller()->setParamNormalized(id, value);
        if (audio_) audio_->queueParameter(current_, id, value);
        host_.run(kFrameMs);
        return true;
    }

    bool pointerReady(const std::string& command, std::string& why) {
        if (!host_.display())
            why = command + " needs a display (not --headless)";
        else if (!xtest_)
            why = "the display has no XTest extension";
        return why.empty();
    }
    Window target() { return top_ ? top_ : host_.at(current_).window; }
    bool movePointer(int x, int y, std::string& why) {
        int sx = 0, sy = 0;
        if (!host_.toScreen(target(), x, y, sx, sy)) {
            why = "the window is gone";
            return false;
        }
        XTestFakeMotionEvent(host_.display(), -1, sx, sy, CurrentTime);
        XFlush(host_.display());
        return true;
    }
    static std::string join(const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
        return text;
    }

    // Pointer steps of a drag without STEPS.
    static constexpr int kDragSteps = 10;
    // How long the checks wait for what they expect, in milliseconds: a check ends as soon as it holds,
    // and a window that opens through a helper (the file chooser's search) may take seconds on a busy
    // machine, many more in a sanitized build.
#if defined(QEL_SANITIZE_ADDRESS) || defined(QEL_SANITIZE_THREAD)
    static constexpr int kSettleMs = 60000;
#else
    static constexpr int kSettleMs = 30000;
#endif
    // The longest gap of a double click's two clicks: the double-click time of desktops.
    static constexpr int kMaxDoubleGapMs = 400;
    // expect-param's tolerance: well below any step a script would check.
    static constexpr double kParamTolerance = 0.0005;

    EditorHost& host_;
    AudioStreamer* audio_;
    std::ostream& err_;
    bool xtest_ = false;
    std::vector<ParameterTable> params_;
    size_t current_ = 0;
    Window top_ = 0; // set by "window top": the window it found
};

} // namespace

int runEditor(const EditorOptions& o, std::ostream& out, std::ostream& err) {
    if (o.headless && o.frames == 0 && o.script.empty()) {
        err << "vst3host: editor --headless needs --frames or --script (there is no window to close)\n";
        return 2;
    }
    if (o.headless && !o.screenshot.empty()) {
        err << "vst3host: --screenshot needs a display (not --headless)\n";
        return 2;
    }
    std::string error;
    LoopedSound sound;
    if (!o.audio.empty() && !readSound(o.audio, sound, error)) {
        err << "vst3host: " << error << "\n";
        return 2;
    }
    std::vector<uint8> state;
    if (!o.stateFile.empty()) {
        std::ifstream in(o.stateFile, std::ios::binary);
        if (!in) {
            err << "vst3host: cannot read " << o.stateFile << "\n";
            return 2;
        }
        state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Headless: the plug-in must not find a display either.
    if (o.headless) unsetenv("DISPLAY");
    errno = 0;
    Display* display = o.headless ? nullptr : XOpenDisplay(nullptr);
    if (!display && !o.headless) {
        // What the connection met, for a display that is set but would not open.
        const int why = errno;
        const char* name = std::getenv("DISPLAY");
        err << "vst3host: editor needs an X display (DISPLAY is not set or cannot be opened; --headless runs "
               "without one)";
        if (name && *name) err << ": DISPLAY=" << name << (why ? std::string(", ") + std::strerror(why) : "");
        err << "\n";
        return 2;
    }
    if (display) XSetErrorHandler(onXError);
    int result = 0;
    {
        auto module = Module::load(o.bundle, error);
        if (!module) {
            err << "vst3host: " << error << "\n";
            if (display) XCloseDisplay(display);
            return 2;
        }
        const auto classes = listClasses(module->factory());
        const ClassDescription* cls = firstAudioClass(classes);
        if (!cls) {
            err << "vst3host: the module has no audio effect\n";
            if (display) XCloseDisplay(display);
            return 1;
        }
        // Declared before the host: the audio thread stops (at the end of this block) after the editors
        // have closed and before the instances go.
        std::vector<std::unique_ptr<PluginInstance>> made;
        AudioStreamer audio(o.audio.empty() ? nullptr : &sound);
        for (int32_t i = 0; i < o.instances && result == 0; ++i) {
            auto plugin = PluginInstance::create(module->factory(), cls->cid, error);
            if (!plugin) {
                err << "vst3host: " << error << "\n";
                result = 1;
            } else if (!state.empty() && !plugin->loadState(state, error)) {
                err << "vst3host: the state is refused: " << error << "\n";
                result = 1;
            } else if (!audio.add(*plugin, error)) {
                err << "vst3host: " << error << "\n";
                result = 1;
            } else {
                made.push_back(std::move(plugin));
            }
        }
        if (result == 0) {
            audio.start();
            EditorHost host(display, out, err, &audio);
            for (auto& plugin : made)
                if (result == 0 && !host.addInstance(std::move(plugin))) result = 1;
            if (result == 0) {
                host.run(kFrameMs);
                if (!o.script.empty() && !ScriptRunner(host, &audio, err).run(o.script)) result = 1;
                if (result == 0 && o.frames > 0) host.run(o.frames * kFrameMs);
                if (result == 0 && !o.screenshot.empty() && !host.screenshot(host.at(0).window, o.screenshot))
                    result = 1;
                if (result == 0 && o.script.empty() && o.frames == 0 && o.screenshot.empty())
                    host.runUntilClosed();
            }
            host.closeAll();
            if (host.registrations() != 0) {
                err << format(
                    "vst3host: the plug-in left %zu run-loop registrations after its editors closed\n",
                    host.registrations());
                result = 1;
            }
            audio.stop();
        }
    }
    if (xErrors) {
        err << format("vst3host: %d X errors\n", xErrors);
        result = result ? result : 1;
    }
    if (display) XCloseDisplay(display);
    return result;
}

} // namespace vst3host
