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
// Script lines (one command each; "#" starts a comment), coordinates in the window's pixels:
//   instance I          later commands address instance I (1-based; the first by default)
//   move X Y            the pointer to (X, Y) of the instance's window (XTest)
//   click X Y [right|middle] [double]
//   key KEYS            a key with modifiers, e.g. "a", "Return", "ctrl+a", "shift+Tab" (XTest)
//   wait MS             runs the loop for MS milliseconds
//   screenshot FILE     the instance's window as a PNG
//   close / open        removes the editor / opens it again in the same window
#include "commands.h"
#include "plugin.h"
#include <vst3/iplugview.h>

#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

int xErrors = 0;
int onXError(Display*, XErrorEvent*) {
    ++xErrors;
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

// One instance, its window and, while open, its editor.
struct EditorWindow {
    std::unique_ptr<PluginInstance> plugin;
    Window window = 0;
    IPtr<PlugFrame> frame;
    IPtr<IPlugView> view;
    int32 width = 0, height = 0;
};

class EditorHost {
public:
    EditorHost(Display* display, std::ostream& out, std::ostream& err)
        : display_(display), out_(out), err_(err) {
        if (display_) deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        loop_ = IPtr<HostRunLoop>(new HostRunLoop);
    }

    bool addInstance(std::unique_ptr<PluginInstance> plugin, int index) {
        EditorWindow w;
        w.plugin = std::move(plugin);
        if (!display_) {
            // Headless: a window id of no display, which the plug-in's memory windows take as their host.
            w.window = Window(kHeadlessParentBase + uint32_t(index));
            w.frame = IPtr<PlugFrame>(new PlugFrame(nullptr, w.window, loop_.get()));
            windows_.push_back(std::move(w));
            return open(int(windows_.size()) - 1);
        }
        w.window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, index * 60, 400, 300, 0, 0,
                                       BlackPixel(display_, DefaultScreen(display_)));
        const std::string title = "vst3host editor " + std::to_string(index + 1);
        XStoreName(display_, w.window, title.c_str());
        XSetWMProtocols(display_, w.window, &deleteAtom_, 1);
        XSelectInput(display_, w.window, StructureNotifyMask);
        XMapWindow(display_, w.window);
        XSync(display_, False); // the plug-in's own connection must find the window
        w.frame = IPtr<PlugFrame>(new PlugFrame(display_, w.window, loop_.get()));
        windows_.push_back(std::move(w));
        return open(int(windows_.size()) - 1);
    }

    // createView -> setFrame -> attached -> getSize; the window takes the size.
    bool open(int i) {
        EditorWindow& w = windows_[size_t(i)];
        if (w.view) return true;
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
            XResizeWindow(display_, w.window, unsigned(w.width), unsigned(w.height));
            XFlush(display_);
        }
        w.view = std::move(view);
        out_ << format("editor %d: %d x %d\n", i + 1, w.width, w.height);
        return true;
    }

    // removed -> setFrame(nullptr) -> release. The plug-in destroys its windows in our window through a
    // connection of its own: the loop runs until the server has done so (at most a second), so that
    // nothing of ours races its requests.
    void close(int i) {
        EditorWindow& w = windows_[size_t(i)];
        if (!w.view) return;
        w.view->removed();
        w.view->setFrame(nullptr);
        w.view.reset();
        const auto until = Clock::now() + std::chrono::seconds(1);
        while (display_ && hasChildren(w.window) && Clock::now() < until)
            loop_->runOnce(displayFd(), Clock::now() + std::chrono::milliseconds(5), [&] { readDisplay(); });
    }

    void closeAll() {
        for (size_t i = 0; i < windows_.size(); ++i) close(int(i));
        if (!display_) return;
        for (EditorWindow& w : windows_) XDestroyWindow(display_, w.window);
        XSync(display_, False);
    }

    // Runs the loop for ms milliseconds (at least one pass).
    void run(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        do {
            loop_->runOnce(displayFd(), until, [&] { readDisplay(); });
        } while (Clock::now() < until && !quit_);
    }
    // Until every window is closed.
    void runUntilClosed() {
        while (!quit_)
            loop_->runOnce(displayFd(), Clock::now() + std::chrono::seconds(1), [&] { readDisplay(); });
    }

    bool screenshot(int i, const std::string& path) {
        if (!display_) {
            err_ << "vst3host: a screenshot needs a display (not --headless)\n";
            return false;
        }
        EditorWindow& w = windows_[size_t(i)];
        XSync(display_, False);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w.window, &a) || a.map_state != IsViewable) {
            err_ << "vst3host: the window is not shown; no screenshot\n";
            return false;
        }
        XImage* image =
            XGetImage(display_, w.window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) {
            err_ << "vst3host: the window's pixels cannot be read\n";
            return false;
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
        const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        if (!ok) err_ << "vst3host: cannot write " << path << "\n";
        return ok;
    }

    // The point (x, y) of window i on the screen.
    bool toScreen(int i, int x, int y, int& sx, int& sy) {
        if (!display_) return false;
        Window child = 0;
        return XTranslateCoordinates(display_, windows_[size_t(i)].window, DefaultRootWindow(display_), x, y,
                                     &sx, &sy, &child);
    }

    size_t count() const { return windows_.size(); }
    bool isOpen(int i) const { return bool(windows_[size_t(i)].view); }
    size_t registrations() const { return loop_->registrations(); }
    Display* display() const { return display_; }

    // The window ids of headless parents start here (no X server hands out ids this high).
    static constexpr uint32_t kHeadlessParentBase = 0x7f000001;

private:
    // The display's descriptor for the loop's poll; -1 (ignored by poll) when headless.
    int displayFd() const { return display_ ? ConnectionNumber(display_) : -1; }
    bool hasChildren(Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return count > 0;
    }
    void readDisplay() {
        while (display_ && XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == deleteAtom_) {
                for (size_t i = 0; i < windows_.size(); ++i)
                    if (windows_[i].window == e.xclient.window) close(int(i));
                quit_ = std::none_of(windows_.begin(), windows_.end(),
                                     [](const EditorWindow& w) { return bool(w.view); });
            }
        }
    }

    Display* display_;
    std::ostream& out_;
    std::ostream& err_;
    Atom deleteAtom_ = 0;
    IPtr<HostRunLoop> loop_;
    std::vector<EditorWindow> windows_;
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

// Runs the script's lines; false (with the line's number in the message) at the first failure.
bool runScript(EditorHost& host, const std::string& path, std::ostream& err) {
    std::ifstream in(path);
    if (!in) {
        err << "vst3host: cannot read the script " << path << "\n";
        return false;
    }
    int current = 0, lineNumber = 0;
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    const bool xtest =
        host.display() && XTestQueryExtension(host.display(), &xtestEvent, &xtestError, &major, &minor);
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        auto fail = [&](const std::string& why) {
            err << "vst3host: " << path << ":" << lineNumber << ": " << why << "\n";
            return false;
        };
        if (command == "instance") {
            int i = 0;
            if (!(words >> i) || i < 1 || size_t(i) > host.count())
                return fail("instance needs a number from 1 to " + std::to_string(host.count()));
            current = i - 1;
        } else if (command == "move" || command == "click") {
            int x = 0, y = 0, sx = 0, sy = 0;
            if (!(words >> x >> y)) return fail(command + " needs X Y");
            unsigned button = 1;
            int clicks = 1;
            for (std::string option; words >> option;) {
                if (command == "click" && option == "right")
                    button = 3;
                else if (command == "click" && option == "middle")
                    button = 2;
                else if (command == "click" && option == "double")
                    clicks = 2;
                else
                    return fail("unknown option " + option);
            }
            if (!host.display()) return fail(command + " needs a display (not --headless)");
            if (!xtest) return fail("the display has no XTest extension");
            if (!host.toScreen(current, x, y, sx, sy)) return fail("the window is gone");
            XTestFakeMotionEvent(host.display(), -1, sx, sy, CurrentTime);
            for (int c = 0; command == "click" && c < clicks; ++c) {
                XTestFakeButtonEvent(host.display(), button, True, CurrentTime);
                XTestFakeButtonEvent(host.display(), button, False, CurrentTime);
            }
            XFlush(host.display());
            host.run(kFrameMs);
        } else if (command == "key") {
            std::string keys, error;
            if (!(words >> keys)) return fail("key needs a key");
            if (!host.display()) return fail("key needs a display (not --headless)");
            if (!xtest) return fail("the display has no XTest extension");
            if (!pressKeys(host.display(), keys, error)) return fail(error);
            host.run(kFrameMs);
        } else if (command == "wait") {
            int ms = -1;
            if (!(words >> ms) || ms < 0) return fail("wait needs milliseconds");
            host.run(ms);
        } else if (command == "screenshot") {
            std::string file;
            if (!(words >> file)) return fail("screenshot needs a file");
            host.run(kFrameMs);
            if (!host.screenshot(current, file)) return fail("no screenshot");
        } else if (command == "close") {
            host.close(current);
            host.run(kFrameMs);
        } else if (command == "open") {
            if (!host.open(current)) return fail("the editor does not open");
            host.run(kFrameMs);
        } else {
            return fail("unknown command " + command);
        }
    }
    return true;
}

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
    // Headless: the plug-in must not find a display either.
    if (o.headless) unsetenv("DISPLAY");
    Display* display = o.headless ? nullptr : XOpenDisplay(nullptr);
    if (!display && !o.headless) {
        err << "vst3host: editor needs an X display (DISPLAY is not set or cannot be opened; --headless runs "
               "without one)\n";
        return 2;
    }
    if (display) XSetErrorHandler(onXError);
    int result = 0;
    {
        std::string error;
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
        std::vector<uint8> state;
        if (!o.stateFile.empty()) {
            std::ifstream in(o.stateFile, std::ios::binary);
            if (!in) {
                err << "vst3host: cannot read " << o.stateFile << "\n";
                XCloseDisplay(display);
                return 2;
            }
            state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EditorHost host(display, out, err);
        for (int32_t i = 0; i < o.instances && result == 0; ++i) {
            auto plugin = PluginInstance::create(module->factory(), cls->cid, error);
            if (!plugin) {
                err << "vst3host: " << error << "\n";
                result = 1;
                break;
            }
            if (!state.empty() && !plugin->loadState(state, error)) {
                err << "vst3host: the state is refused: " << error << "\n";
                result = 1;
                break;
            }
            if (!host.addInstance(std::move(plugin), int(i))) result = 1;
        }
        if (result == 0) {
            host.run(kFrameMs);
            if (!o.script.empty() && !runScript(host, o.script, err)) result = 1;
            if (result == 0 && o.frames > 0) host.run(o.frames * kFrameMs);
            if (result == 0 && !o.screenshot.empty() && !host.screenshot(0, o.screenshot)) result = 1;
            if (result == 0 && o.script.empty() && o.frames == 0 && o.screenshot.empty())
                host.runUntilClosed();
        }
        host.closeAll();
        if (host.registrations() != 0) {
            err << format("vst3host: the plug-in left %zu run-loop registrations after its editors closed\n",
                          host.registrations());
            result = 1;
        }
    }
    if (xErrors) err << format("vst3host: %d X errors\n", xErrors);
    if (display) XCloseDisplay(display);
    return result;
}

} // namespace vst3host
