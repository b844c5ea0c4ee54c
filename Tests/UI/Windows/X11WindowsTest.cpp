// Native windows on a private X server (skipped without Xvfb): a window embedded in another client's
// window takes clicks and keys sent through XTest, shows drawn pixels, and closes its framework window
// when the host's window goes; own windows carry the properties of their kind and know their place on
// the screen wherever a window manager puts them; files dropped by a second
// client through XDND arrive as local paths, and drags of other types are refused.
#include "Platform/X11Window.h"
#include "RecordingRenderer.h"
#include "Support/OutsideTool.h"
#include "Support/Registration.h"
#include "Support/UiTree.h"
#include "Support/VirtualDisplay.h"
#include "UI/CWindowContent.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qel::test {
namespace {

// Tests the X11 window layer from two sides: the window system under test on its own connection,
// and a second Xlib client that plays host, window manager, input source and drag source. Windows
// made through open() report to a recording renderer, a or b. A test usually clears the recorded
// events, sends a stimulus, syncs the connection it used and pumps the shared loop until the
// expected event is there; other checks read properties and geometry back through the second
// client. That client sees only what the server holds, so requests made by the system need an
// XSync on its own connection first.
class X11Windows : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, kRecordingRendererTable}), "");
        ASSERT_EQ(tree.load("<doc><test:renderer name=\"a\"/><test:renderer name=\"b\"/></doc>"), "");
        a = tree.at<CRecordingRenderer>("a");
        b = tree.at<CRecordingRenderer>("b");
        std::string error;
        // The system gets the tree's loop, so the runPending() call in pumpUntil is what brings
        // its X events to the windows.
        system = plat::X11WindowSystem::open(display.name().c_str(), &tree.system.loop(), &error);
        ASSERT_TRUE(system) << error;
        other = XOpenDisplay(display.name().c_str());
        ASSERT_NE(other, nullptr);
    }
    // Runs even when SetUp stopped early, so system and other may still be null here.
    void TearDown() override {
        clearKeyFocusWindow(a);
        for (auto& content : contents) content->setDontNeedDestroy();
        // Each window was created with a raw pointer to its content as client, so windows go
        // before contents, and both go before the system that made them.
        windows.clear();
        contents.clear();
        system.reset();
        if (other) XCloseDisplay(other);
    }

    // Runs our loop (and, through step, the other client) until done holds, for at most 30 s (a slow machine
    // takes its time, a sanitized build more).
    bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before the deadline, so one that already holds returns true
        // without running the loop at all.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Sends the second client's requests and waits until the server has handled them;
            // False keeps its queued events for step to read.
            XSync(other, False);
            tree.system.runPending();
            // Runs after our own loop, so that the other client can answer what our side has just
            // asked, such as a request for the dragged data.
            if (step) step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static bool has(CRecordingRenderer* r, const char* name) {
        for (const Received& e : r->events)
            if (e.name == name) return true;
        return false;
    }
    // Returns copies in order of arrival, so the result stays usable after the renderer's events
    // are cleared.
    static std::vector<Received> named(CRecordingRenderer* r, const char* name) {
        std::vector<Received> out;
        for (const Received& e : r->events)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // The returned pointer is borrowed: the window stays in windows until TearDown. A failed
    // creation records a test failure and returns null, so callers check the result before using
    // it.
    plat::NativeWindow* open(CRecordingRenderer* renderer, plat::WindowOptions options) {
        // The content must exist before the window, which takes it as its client. Holding it by
        // unique_ptr keeps its address fixed when the vector grows with later calls.
        contents.push_back(std::make_unique<CWindowContent>(renderer));
        std::string error;
        auto window = system->createWindow(options, contents.back().get(), &error);
        EXPECT_TRUE(window) << error;
        if (!window) return nullptr;
        // Attached before show(), so that the content knows its window by the time showing it
        // brings events.
        contents.back()->attachWindow(window.get());
        window->show();
        windows.push_back(std::move(window));
        return windows.back().get();
    }
    Window xid(const plat::NativeWindow* window) const { return Window(system->windowId(window)); }
    // A mapped top-level window of the other client.
    Window hostWindow(int width, int height) {
        // At the root's origin and without a border, so a child at (0, 0) has the same coordinates
        // in the host as on the screen. The click test counts on this.
        const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, width, height, 0, 0, 0);
        XMapWindow(other, w);
        XSync(other, False);
        return w;
    }
    // XTest works on keycodes, so each keysym is first mapped through the server's keyboard.
    // Modifiers go down before the key and come up after it; the server sends the result to
    // whichever window holds the focus.
    void key(KeySym sym, std::initializer_list<KeySym> modifiers = {}) {
        for (KeySym m : modifiers) XTestFakeKeyEvent(other, XKeysymToKeycode(other, m), True, 0);
        XTestFakeKeyEvent(other, XKeysymToKeycode(other, sym), True, 0);
        XTestFakeKeyEvent(other, XKeysymToKeycode(other, sym), False, 0);
        for (KeySym m : modifiers) XTestFakeKeyEvent(other, XKeysymToKeycode(other, m), False, 0);
        XSync(other, False);
    }
    // Reads up to 64 items. Xlib hands over format 32 data as an array of long, even where long
    // has 64 bits, hence the element type. A property that is absent or has another type or format
    // gives an empty vector.
    std::vector<long> property(Window w, const char* name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(other, w, XInternAtom(other, name, False), 0, 64, False, type, &actual,
                               &format, &count, &after, &data) == Success &&
            data && format == 32)
            out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data) XFree(data);
        return out;
    }

    // Declared first and so destroyed last: the server outlives the members that talk to it. The
    // tree likewise comes before the system, which uses its loop.
    VirtualDisplay display{"320x200x24"};
    UiTree tree;
    CRecordingRenderer* a = nullptr;
    CRecordingRenderer* b = nullptr;
    std::unique_ptr<plat::X11WindowSystem> system;
    Display* other = nullptr;
    std::vector<std::unique_ptr<CWindowContent>> contents;
    std::vector<std::unique_ptr<plat::NativeWindow>> windows;
};

TEST_F(X11Windows, EmbeddedWindowTakesClicksAndKeysShowsPixelsAndClosesWithItsHost) {
    const Window host = hostWindow(200, 100);
    plat::WindowOptions options;
    options.kind = plat::WindowKind::Embedded;
    options.hostWindow = host;
    options.frame = {0, 0, 120, 60};
    plat::NativeWindow* window = open(a, options);
    ASSERT_NE(window, nullptr);
    // The first paint shows that the window is up and its events arrive, so the input sent below
    // is not lost.
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventPaint); })) << "no paint after show";
    {
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        ASSERT_TRUE(XQueryTree(other, xid(window), &root, &parent, &children, &n));
        if (children) XFree(children);
        EXPECT_EQ(parent, host);
    }

    // A click at (10, 20) of the screen, inside the embedded window.
    a->events.clear();
    // Screen -1 means the one the pointer is already on. The pointer has to move first, because
    // button events go to the window beneath it.
    XTestFakeMotionEvent(other, -1, 10, 20, 0);
    XTestFakeButtonEvent(other, 1, True, 0);
    XTestFakeButtonEvent(other, 1, False, 0);
    XSync(other, False);
    ASSERT_TRUE(pumpUntil([&] { return named(a, kEventMouseButton).size() == 2; }));
    const auto buttons = named(a, kEventMouseButton);
    EXPECT_EQ(buttons[0][kParamButton], "76");
    EXPECT_EQ(buttons[0][kParamIsButtonDown], "1");
    EXPECT_EQ(buttons[0][kParamIsButtonL], "1");
    EXPECT_EQ(std::stod(buttons[0][kParamX]), 10.0);
    EXPECT_EQ(std::stod(buttons[0][kParamY]), 20.0);
    EXPECT_EQ(buttons[1][kParamIsButtonDown], "0");
    EXPECT_EQ(buttons[1][kParamIsButtonL], "0");

    // Keys, once the window holds the key focus.
    setKeyFocusWindow(a);
    // The focus request travels on the system's connection and the keys on the other one, and the
    // server keeps no order between connections. Without this wait the keys could arrive before
    // the focus does.
    XSync(system->display() ? static_cast<Display*>(system->display()) : other, False);
    a->events.clear();
    key(XK_a, {XK_Shift_L});
    key(XK_Tab, {XK_Shift_L});
    key(XK_a, {XK_Control_L});
    key(XK_KP_Enter);
    // Four taps give four records: pressing Shift or Control is not counted. Shift+a gives 65, the
    // code of "A", while Control+a keeps 97, the code of "a", and sets the control flag; the
    // keypad's Enter counts as Return.
    ASSERT_TRUE(pumpUntil([&] { return named(a, kEventKeyPress).size() == 4; }))
        << named(a, kEventKeyPress).size() << " key presses";
    const auto keys = named(a, kEventKeyPress);
    EXPECT_EQ(keys[0][kParamKeyCode], "65");
    EXPECT_EQ(keys[0][kParamIsShift], "1");
    EXPECT_EQ(keys[1][kParamKeyCode], std::to_string(kKeyCodeTab));
    EXPECT_EQ(keys[2][kParamKeyCode], "97");
    EXPECT_EQ(keys[2][kParamIsCtrl], "1");
    EXPECT_EQ(keys[3][kParamKeyCode], std::to_string(kKeyCodeReturn));
    clearKeyFocusWindow(a); // the focus goes back to the host
    // Again the system's connection: the focus change must have reached the server before the
    // other client asks for the focus.
    XSync(static_cast<Display*>(system->display()), False);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(other, &focus, &revert);
    EXPECT_EQ(focus, host);

    // Pixels drawn through the window's surface reach the screen.
    {
        std::vector<uint8_t> pixels(4 * 4 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 0x20;     // red
            pixels[i + 1] = 0x80; // green
            pixels[i + 2] = 0xE0; // blue
        }
        // 16 is the length of a row in bytes: 4 pixels of 4 bytes.
        plat::DrawImage image{pixels.data(), 4, 4, 16};
        ASSERT_NE(window->surface(), nullptr);
        // y counts upward: the top-left 4 x 4 points of a 60-point-high view.
        window->surface()->drawImage(image, {0, 0, 4, 4}, {0, 56, 4, 4});
        XSync(static_cast<Display*>(system->display()), False);
        // Reads the single pixel at (1, 1) from the top left, inside the 4 x 4 image just drawn
        // there.
        XImage* shot = XGetImage(other, xid(window), 1, 1, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(shot, nullptr);
        const unsigned long pixel = XGetPixel(shot, 0, 0);
        XDestroyImage(shot);
        // Red 0x20, green 0x80 and blue 0xE0 pack into 0x2080E0; the mask drops whatever lies
        // above the 24 colour bits.
        EXPECT_EQ(pixel & 0xFFFFFF, 0x2080E0u);
    }

    // The host's window goes: the framework window is asked to close, once; the system lives on.
    a->events.clear();
    // Destroying a window destroys its children too, so the embedded window disappears on the
    // server although our side never closed it.
    XDestroyWindow(other, host);
    XSync(other, False);
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventCloseWindow); }));
    EXPECT_EQ(named(a, kEventCloseWindow).size(), 1u);
    EXPECT_EQ(window->surface(), nullptr);
    window->invalidate({0, 0, 10, 10}); // an empty shell: nothing happens
    EXPECT_FALSE(system->connectionLost());
    plat::WindowOptions again;
    again.frame = {0, 0, 50, 50};
    // Opening another window shows that the connection still works after one of its windows was
    // destroyed from outside.
    EXPECT_NE(open(b, again), nullptr);
}

TEST_F(X11Windows, OwnWindowsCarryThePropertiesOfTheirKind) {
    plat::WindowOptions main;
    main.frame = {10, 10, 100, 80};
    plat::NativeWindow* owner = open(a, main);
    plat::WindowOptions modal;
    modal.kind = plat::WindowKind::Modal;
    modal.owner = owner;
    modal.frame = {20, 20, 60, 40};
    plat::NativeWindow* dialog = open(b, modal);
    plat::WindowOptions popupOptions;
    popupOptions.kind = plat::WindowKind::PopupOrHelper;
    popupOptions.owner = owner;
    popupOptions.frame = {30, 30, 40, 30};
    plat::NativeWindow* popup = open(b, popupOptions);
    plat::WindowOptions floatingOptions;
    floatingOptions.kind = plat::WindowKind::Floating;
    floatingOptions.frame = {40, 40, 40, 30};
    plat::NativeWindow* floating = open(b, floatingOptions);
    ASSERT_TRUE(owner && dialog && popup && floating);
    // The properties were set on the system's connection, so they must have reached the server
    // before the other client reads them.
    XSync(static_cast<Display*>(system->display()), False);

    auto atom = [&](const char* name) { return long(XInternAtom(other, name, False)); };
    EXPECT_EQ(property(xid(dialog), "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<long>{atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    // Vectors compare in order, so this fixes the sequence of the states as well as their
    // presence.
    EXPECT_EQ(property(xid(dialog), "_NET_WM_STATE", XA_ATOM),
              (std::vector<long>{atom("_NET_WM_STATE_MODAL"), atom("_NET_WM_STATE_ABOVE")}));
    EXPECT_EQ(property(xid(floating), "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<long>{atom("_NET_WM_WINDOW_TYPE_UTILITY")});
    EXPECT_EQ(property(xid(floating), "_NET_WM_STATE", XA_ATOM),
              std::vector<long>{atom("_NET_WM_STATE_ABOVE")});
    // Read with any type, since this property's type is not one of the predefined atoms such as
    // XA_ATOM.
    const auto motif = property(xid(dialog), "_MOTIF_WM_HINTS", AnyPropertyType);
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ(motif[0], 2); // decorations given
    EXPECT_EQ(motif[2], 0); // none
    Window transientFor = None;
    EXPECT_TRUE(XGetTransientForHint(other, xid(dialog), &transientFor));
    EXPECT_EQ(transientFor, xid(owner));
    const auto protocols = property(xid(dialog), "WM_PROTOCOLS", XA_ATOM);
    EXPECT_EQ(protocols, std::vector<long>{atom("WM_DELETE_WINDOW")});

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(other, xid(popup), &attributes));
    // Override-redirect keeps a window manager from framing or moving the popup; the dialog,
    // checked next, stays under its control.
    EXPECT_TRUE(attributes.override_redirect);
    ASSERT_TRUE(XGetWindowAttributes(other, xid(dialog), &attributes));
    EXPECT_FALSE(attributes.override_redirect);
    EXPECT_EQ(attributes.visual->c_class, TrueColor);

    // The window manager's close button: the framework window is asked to close.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = xid(dialog);
    close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = atom("WM_DELETE_WINDOW");
    b->events.clear();
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is our system.
    XSendEvent(other, xid(dialog), False, NoEventMask, &close);
    XSync(other, False);
    ASSERT_TRUE(pumpUntil([&] { return has(b, kEventCloseWindow); }));
    EXPECT_EQ(dialog->surface(), nullptr);
}

TEST_F(X11Windows, FocusLeavingAllOurWindowsDeactivatesAnOpenPopup) {
    plat::WindowOptions main;
    main.frame = {0, 0, 100, 80};
    plat::NativeWindow* owner = open(a, main);
    plat::WindowOptions popupOptions;
    popupOptions.kind = plat::WindowKind::PopupOrHelper;
    popupOptions.owner = owner;
    popupOptions.frame = {10, 10, 40, 30};
    ASSERT_NE(open(b, popupOptions), nullptr);
    // Both windows must be on the screen first, as X refuses the input focus to a window that is
    // not viewable.
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventPaint) && has(b, kEventPaint); }));
    owner->takeKeyFocus();
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventActivateWindow); }));
    EXPECT_FALSE(has(b, kEventDeactivateWindow)); // the focus is still ours

    const Window elsewhere = hostWindow(50, 50);
    XSetInputFocus(other, elsewhere, RevertToParent, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(pumpUntil([&] { return has(b, kEventDeactivateWindow); }));
    EXPECT_TRUE(has(a, kEventDeactivateWindow));
    // The popup must hear of the loss just once, even though the focus left a whole group of
    // windows.
    EXPECT_EQ(named(b, kEventDeactivateWindow).size(), 1u);
}

// A window manager frames a top-level window and places it where it likes, without our setFrame: the
// window learns its place on the screen from the pointer's events and from the manager's (synthetic)
// configure events, so that the user interface finds the view under the pointer.
TEST_F(X11Windows, ATopLevelWindowTheWindowManagerPlacesKnowsItsPlaceOnTheScreen) {
    plat::WindowOptions options;
    options.kind = plat::WindowKind::Floating;
    options.frame = {10, 10, 100, 80};
    plat::NativeWindow* window = open(a, options);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventPaint); }));
    const double s = system->pointScale();
    // The expected frame in points: the position is given in pixels and divided by the scale,
    // while the size stays 100 x 80 throughout.
    auto at = [&](double x, double y) { return plat::Rect{x / s, y / s, 100, 80}; };

    // The manager's frame at (150, 90), the window at (5, 20) in it: a click there is the window's.
    const Window frame = XCreateSimpleWindow(other, DefaultRootWindow(other), 150, 90, 140, 100, 0, 0, 0);
    XReparentWindow(other, xid(window), frame, 5, 20);
    XMapWindow(other, frame);
    XSync(other, False);
    a->events.clear();
    // Screen (160, 115) lies at (5, 5) in the window, which now starts at (150 + 5, 90 + 20) =
    // (155, 110). The difference between the two positions of the pointer gives the window its
    // place.
    XTestFakeMotionEvent(other, -1, 160, 115, 0);
    XTestFakeButtonEvent(other, 1, True, 0);
    XTestFakeButtonEvent(other, 1, False, 0);
    XSync(other, False);
    ASSERT_TRUE(pumpUntil([&] { return named(a, kEventMouseButton).size() == 2; }));
    EXPECT_EQ(window->frame(), at(155, 110));

    // The manager moves its frame to (40, 30) and tells the window where it now lies on the screen.
    XMoveWindow(other, frame, 40, 30);
    XEvent moved{};
    moved.xconfigure.type = ConfigureNotify;
    moved.xconfigure.event = xid(window);
    moved.xconfigure.window = xid(window);
    // Root coordinates: 40 + 5 = 45 and 30 + 20 = 50. The size below is in pixels, hence the
    // scale.
    moved.xconfigure.x = 45;
    moved.xconfigure.y = 50;
    moved.xconfigure.width = int(100 * s);
    moved.xconfigure.height = int(80 * s);
    XSendEvent(other, xid(window), False, StructureNotifyMask, &moved);
    XSync(other, False);
    EXPECT_TRUE(pumpUntil([&] { return window->frame() == at(45, 50); }))
        << window->frame().x << ", " << window->frame().y;
}

// The source side of an XDND drag, on the other client's connection.
class DragSource {
public:
    // The window is never mapped: it only serves as the drag's identity, owning the selection and
    // receiving the target's messages. The data stays here until the target requests it.
    DragSource(Display* d, std::string data, const char* type) : d_(d), data_(std::move(data)) {
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        type_ = XInternAtom(d, type, False);
        XSetSelectionOwner(d, atom("XdndSelection"), window_, CurrentTime);
    }
    // The server drops a selection whose owner window is destroyed, so the next source starts
    // afresh. The connection belongs to the fixture and stays open.
    ~DragSource() { XDestroyWindow(d_, window_); }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }
    void send(Window target, const char* message, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(message);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(window_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d_, target, False, NoEventMask, &e);
        XFlush(d_);
    }
    // The top byte carries protocol version 5. The lowest bit is left clear, which says that the
    // types offered are all in this message.
    void enter(Window target) { send(target, "XdndEnter", 5L << 24, long(type_), 0, 0); }
    void position(Window target, int x, int y) {
        // Root coordinates packed into one value, x in the upper 16 bits: (30, 40) becomes 30 *
        // 65536 + 40 = 1966120.
        send(target, "XdndPosition", 0, (long(x) << 16) | y, CurrentTime, long(atom("XdndActionCopy")));
    }
    void drop(Window target) { send(target, "XdndDrop", 0, CurrentTime, 0, 0); }
    // Answers selection requests and records the status and finish messages.
    void step() {
        // XPending makes sure an event is there, since XNextEvent would otherwise block and stall
        // the pump that also runs our side.
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // A reply without a property means refusal. It stays so unless the requested type
                // is the one offered, and then the data is written to the requestor's property
                // before the reply announces it.
                reply.xselection.property = None;
                if (r.target == type_) {
                    XChangeProperty(d_, r.requestor, r.property, type_, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data_.data()), int(data_.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
                XFlush(d_);
            } else if (e.type == ClientMessage) {
                if (e.xclient.message_type == atom("XdndStatus")) status = int(e.xclient.data.l[1] & 1);
                if (e.xclient.message_type == atom("XdndFinished")) finished = int(e.xclient.data.l[1] & 1);
            }
        }
    }
    // -1 stands for no answer yet, which is why the tests wait for a value of at least 0.
    int status = -1;   // the last XdndStatus's accept bit
    int finished = -1; // the XdndFinished's success bit

private:
    Display* d_;
    std::string data_;
    Window window_ = None;
    Atom type_ = None;
};

TEST_F(X11Windows, FilesDroppedThroughXdndArriveAsLocalPathsAndOtherTypesAreRefused) {
    plat::WindowOptions options;
    options.frame = {0, 0, 100, 100};
    options.acceptsDrops = true;
    plat::NativeWindow* target = open(a, options);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return has(a, kEventPaint); }));
    EXPECT_EQ(property(xid(target), "XdndAware", XA_ATOM), std::vector<long>{5});
    {
        SCOPED_TRACE("a file list");
        DragSource source(other,
                          "# comment\r\nfile:///data/a%20b.wav\r\nhttps://e.com/x\r\nfile://localhost/c\r\n",
                          "text/uri-list");
        source.enter(xid(target));
        source.position(xid(target), 30, 40);
        ASSERT_TRUE(pumpUntil([&] { return source.status >= 0; }, [&] { source.step(); }));
        EXPECT_EQ(source.status, 1);
        source.drop(xid(target));
        // Between drop and finish the target fetches the data through the selection, so step has
        // to keep answering while the loop runs.
        ASSERT_TRUE(pumpUntil([&] { return source.finished >= 0; }, [&] { source.step(); }));
        EXPECT_EQ(source.finished, 1);
        const auto drops = named(a, kEventDropFiles);
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0]["0"], "/data/a b.wav");
        EXPECT_EQ(drops[0]["1"], "/c");
        EXPECT_EQ(drops[0][kParamCount], "2");
        // The drop message carries no coordinates; the recorded point is that of the last position
        // message.
        EXPECT_EQ(std::stod(drops[0][kParamX]), 30.0);
        EXPECT_EQ(std::stod(drops[0][kParamY]), 40.0);
    }
    {
        SCOPED_TRACE("plain text");
        a->events.clear();
        DragSource source(other, "hello", "text/plain");
        source.enter(xid(target));
        source.position(xid(target), 30, 40);
        ASSERT_TRUE(pumpUntil([&] { return source.status >= 0; }, [&] { source.step(); }));
        EXPECT_EQ(source.status, 0);
        // Drops in spite of the refusal: the target must still answer, with the success bit at 0,
        // and record no files.
        source.drop(xid(target));
        ASSERT_TRUE(pumpUntil([&] { return source.finished >= 0; }, [&] { source.step(); }));
        EXPECT_EQ(source.finished, 0);
        EXPECT_TRUE(named(a, kEventDropFiles).empty());
    }
}

// Needs no display. "%C3%A9" decodes to the two UTF-8 bytes of one letter; a foreign host, a
// cut-off escape ("%2") and an encoded null byte each drop their own line only, so "/ok" still
// comes through. Lines may end in a bare newline, and the last needs none.
TEST(UriList, LocalFilesArePercentDecodedAndTheRestLeftOut) {
    EXPECT_EQ(plat::localPathsOfUriList("file:///data/x%20y/%C3%A9.cbf\nfile://other/z\nfile:///bad%2\n"
                                        "file:///nul%00\nfile:///ok"),
              (std::vector<std::string>{"/data/x y/\xc3\xa9.cbf", "/ok"}));
}

} // namespace
} // namespace qel::test
