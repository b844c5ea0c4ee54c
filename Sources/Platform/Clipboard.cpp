/*
 * Keeps plain UTF-8 text on a clipboard, either in process memory or as the owner of X11's
 * CLIPBOARD selection. In X11 a selection's data stays with its owner, so writeText only stores
 * the text and claims ownership, and a service thread hands it over whenever another client asks.
 * Reading goes the other way: the owner is asked to put its text in a property on our window, and
 * that property is then read. One mutex covers the connection and the owned text, so the thread
 * and callers take turns, and a caller waiting for an answer handles incoming requests itself. X
 * errors of these connections are swallowed by a process-wide handler that passes other
 * connections' errors on.
 */
#include "Platform/Clipboard.h"

#include "Platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace plat {

namespace {

class MemoryClipboard final : public ClipboardBackend {
public:
    bool readText(ClipboardText& out) override {
        std::lock_guard lock(mutex_);
        if (!hasText_) return false;
        out.kind = ClipboardTextKind::Utf8;
        out.bytes = text_;
        return true;
    }
    bool writeText(const std::string& utf8) override {
        std::lock_guard lock(mutex_);
        text_ = utf8;
        hasText_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    std::string text_;
    // Tells "never written" from "written as empty": after writeText("") a read succeeds with no
    // bytes.
    bool hasText_ = false;
};

// X errors on our connection (for example a requestor window that went away) must not end the
// host process; errors of other connections go to the handler that was installed before ours.
std::mutex gErrorHandlerMutex;
XErrorHandler gPreviousErrorHandler = nullptr;
std::atomic<int> gOurDisplays{0};
// Connections whose errors are swallowed; a null entry is a free slot.
Display* gDisplaysOfOurs[8] = {};

// Xlib has one error handler per process, so the display decides whose error it is. Returning
// normally lets the program carry on, whereas Xlib's default handler exits.
int onXError(Display* display, XErrorEvent* event) {
    for (Display* d : gDisplaysOfOurs)
        if (d == display) return 0;
    return gPreviousErrorHandler ? gPreviousErrorHandler(display, event) : 0;
}

void registerDisplay(Display* display, bool add) {
    std::lock_guard lock(gErrorHandlerMutex);
    for (Display*& d : gDisplaysOfOurs) {
        if (add && !d) {
            d = display;
            break;
        }
        if (!add && d == display) {
            d = nullptr;
            break;
        }
    }
    // fetch_add and fetch_sub return the count before the change, so only the first display
    // installs the handler and only the last one restores the previous. With two displays the adds
    // see 0 and 1, the removals 2 and 1.
    if (add && gOurDisplays.fetch_add(1) == 0) gPreviousErrorHandler = XSetErrorHandler(onXError);
    if (!add && gOurDisplays.fetch_sub(1) == 1) XSetErrorHandler(gPreviousErrorHandler);
}

class X11Clipboard final : public ClipboardBackend {
public:
    static std::unique_ptr<ClipboardBackend> open(const char* displayName) {
        Display* display = XOpenDisplay(displayName);
        if (!display) return nullptr;
        return std::unique_ptr<ClipboardBackend>(new X11Clipboard(display));
    }

    ~X11Clipboard() override {
        // stop_ is set before the write so that the thread, once woken from poll, finds it true.
        // The join must come before the descriptor, window and display go, since the thread uses
        // them.
        stop_.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
        if (service_.joinable()) service_.join();
        close(stopFd_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        // Unregistered only after closing, because XCloseDisplay still flushes requests and can
        // report their errors.
        registerDisplay(display_, false);
    }

    bool readText(ClipboardText& out) override {
        std::lock_guard lock(mutex_);
        // Asking the server settles ownership even while its SelectionClear is still unread.
        const Window owner = XGetSelectionOwner(display_, clipboard_);
        // Our own text is returned directly; no request goes through the server.
        if (owner == window_ && owning_) {
            out.kind = ClipboardTextKind::Utf8;
            out.bytes = owned_;
            return true;
        }
        if (owner != window_) {
            owning_ = false;
            owned_.clear();
        }
        if (owner == None) return false;
        // Each request has its own one-second limit, so an owner that answers neither target can
        // hold the caller, and the mutex, for about two seconds.
        if (request(utf8String_, out.bytes)) {
            out.kind = ClipboardTextKind::Utf8;
            return true;
        }
        if (request(XA_STRING, out.bytes)) {
            out.kind = ClipboardTextKind::Latin1;
            return true;
        }
        return false;
    }

    bool writeText(const std::string& utf8) override {
        std::lock_guard lock(mutex_);
        owned_ = utf8;
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
        owning_ = XGetSelectionOwner(display_, clipboard_) == window_;
        XFlush(display_);
        if (!owning_) owned_.clear();
        return owning_;
    }

private:
    explicit X11Clipboard(Display* display) : display_(display) {
        registerDisplay(display_, true);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        text_ = XInternAtom(display_, "TEXT", False);
        incr_ = XInternAtom(display_, "INCR", False);
        property_ = XInternAtom(display_, "QEL_CLIPBOARD", False);
        XFlush(display_);
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started last, because serve() needs the display, the atoms and stopFd_ from its first
        // pass.
        service_ = std::thread([this] { serve(); });
    }

    // Service thread: answers requests while nobody else holds the connection.
    void serve() {
        const int xfd = ConnectionNumber(display_);
        while (!stop_.load()) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // Polled without the mutex so that readers and writers can get in. The 500 ms limit
            // also matters for events that another thread's Xlib call has already moved into the
            // queue: the socket no longer shows them, but XPending does.
            poll(fds, 2, 500);
            std::lock_guard lock(mutex_);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
        }
    }

    // Under mutex_.
    void handle(XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
            owning_ = false;
            owned_.clear();
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        }
    }

    // Always sends a SelectionNotify, since the requestor is waiting for one; property stays None
    // when the request is refused.
    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Old clients name no property: the target's name serves.
        const Atom property = request.property == None ? request.target : request.property;
        // Request sizes come in 4-byte units, and 64 bytes are kept back for the request's own
        // fields. A limit of 65535 units gives 65535 * 4 - 64 = 262076 bytes. The extended size is
        // 0 when the server lacks big requests.
        const size_t maxBytes =
            size_t(XExtendedMaxRequestSize(display_) > 0 ? XExtendedMaxRequestSize(display_)
                                                         : XMaxRequestSize(display_)) *
                4 -
            64;
        if (owning_ && request.selection == clipboard_) {
            if (request.target == targets_) {
                // Xlib takes format 32 data as an array of longs, which matches Atom, rather than
                // as 32-bit integers.
                const Atom list[] = {targets_, utf8String_, text_, XA_STRING};
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list), 4);
                reply.property = property;
            } else if ((request.target == utf8String_ || request.target == text_) &&
                       owned_.size() <= maxBytes) {
                XChangeProperty(display_, request.requestor, property, utf8String_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(owned_.data()), int(owned_.size()));
                reply.property = property;
            } else if (request.target == XA_STRING && owned_.size() <= maxBytes) {
                const std::string latin1 = utf8ToLatin1(owned_);
                XChangeProperty(display_, request.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(latin1.data()), int(latin1.size()));
                reply.property = property;
            }
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(display_, request.requestor, False, NoEventMask, &out);
        XFlush(display_);
    }

    // Characters above 255 become "?"; broken sequences are skipped.
    static std::string utf8ToLatin1(const std::string& utf8) {
        std::string out;
        for (size_t i = 0; i < utf8.size();) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            // The lead byte gives the number of continuation bytes; -1 marks a byte that cannot
            // start a character. For C3 A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 hex gives
            // E9, "é".
            int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
            if (extra < 0 || i + size_t(extra) >= utf8.size()) {
                ++i;
                continue;
            }
            uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3F);
            out += cp < 256 ? char(cp) : '?';
            i += size_t(extra) + 1;
        }
        return out;
    }

    // Under mutex_: asks the owner for target and waits up to one second for the answer, serving
    // requests that arrive meanwhile.
    bool request(Atom target, std::string& bytes) {
        // Removes any earlier answer, so what is read later was stored after this point.
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
        const int64_t deadline = monotonicNs() + 1000000000;
        const int xfd = ConnectionNumber(display_);
        for (;;) {
            // The queue is drained before polling, because events already read from the socket
            // would not wake poll.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == window_ &&
                    event.xselection.selection == clipboard_) {
                    if (event.xselection.property == None) return false;
                    return readProperty(bytes);
                }
                handle(event);
            }
            const int64_t left = deadline - monotonicNs();
            if (left <= 0) return false;
            pollfd fds[1] = {{xfd, POLLIN, 0}};
            // The added millisecond keeps a remainder below 1 ms from becoming a zero timeout and
            // a busy loop.
            poll(fds, 1, int(left / 1000000) + 1);
        }
    }

    bool readProperty(std::string& bytes) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True,
                                              AnyPropertyType, &type, &format, &count, &after, &data);
        // An INCR answer carries no text, only the announcement of a piecewise transfer, so it is
        // refused. With format 8, count is a number of bytes.
        bool ok = status == Success && type != incr_ && format == 8 && data;
        if (ok) bytes.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return ok;
    }

    Display* display_;
    Window window_ = 0;
    Atom clipboard_ = 0, utf8String_ = 0, targets_ = 0, text_ = 0, incr_ = 0, property_ = 0;
    // Guards every use of display_ after construction as well as the owned text; held during the
    // whole of a read.
    std::mutex mutex_;
    std::string owned_; // under mutex_
    bool owning_ = false;
    int stopFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread service_;
};

} // namespace

std::unique_ptr<ClipboardBackend> makeMemoryClipboard() {
    return std::make_unique<MemoryClipboard>();
}

std::unique_ptr<ClipboardBackend> makeX11Clipboard(const char* displayName) {
    return X11Clipboard::open(displayName);
}

ClipboardBackend& systemClipboard() {
    // Chosen once, on the first call, with thread-safe initialisation; later changes to DISPLAY
    // have no effect. An unset or empty DISPLAY, or a display that fails to open, leads to the
    // memory store.
    static const std::unique_ptr<ClipboardBackend> backend = [] {
        const char* display = std::getenv("DISPLAY");
        std::unique_ptr<ClipboardBackend> x11 = display && display[0] ? makeX11Clipboard(nullptr) : nullptr;
        return x11 ? std::move(x11) : makeMemoryClipboard();
    }();
    return *backend;
}

} // namespace plat
