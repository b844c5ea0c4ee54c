// The window renderer's first show on a private X server (skipped without Xvfb): an own popup lands at
// the root position its placement computed, and the editor's window embedded in another client's window
// sits at (0, 0) in it with the size the renderer applied.
#include "Platform/X11Window.h"
#include "Support/ErrorText.h"
#include "Support/OutsideTool.h"
#include "Support/VirtualDisplay.h"
#include "WindowTestSupport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qel::test {
namespace {

constexpr const char* kPopupRenderer = "ui.main-window.button.popup.window-renderer";

// A root view named name with a renderer and the timers a window entry gives.
std::string window(const char* name, const std::string& attrs, const std::string& body = "",
                   const char* rendererAttrs = "") {
    return std::string("<ui:view name=\"") + name + "\" is-root-view=\"true\" " + attrs +
           "><ui:window-renderer name=\"window-renderer\" timer-tag=\"ui:update-timer\" fps=\"40\" " +
           rendererAttrs +
           "><ui:update-timer name=\"render-timer\" fps=\"{*/^ fps}\" order-asc=\"1000\"/>"
           "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/>"
           "<ui:update-timer name=\"deactivate-timer\" fps=\"{*/^ fps}\"/></ui:window-renderer>" +
           body + "</ui:view>";
}

class X11Renderer : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        std::string error;
        system = plat::X11WindowSystem::open(display.name().c_str(), &tree.system.loop(), &error);
        ASSERT_TRUE(system) << error;
        previous = plat::setWindowSystem(system.get());
        other = XOpenDisplay(display.name().c_str());
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override {
        // The renderers' windows go before the connection that made them.
        WindowTree::TearDown();
        if (system) plat::setWindowSystem(previous);
        system.reset();
        if (other) XCloseDisplay(other);
    }
    // The main window (200 x 100) holding a button at its top left that opened a popup (60 x 40) at
    // (40, 30).
    std::string load() {
        return loadWindows(window(
            "main-window", "window-alignment=\"bottom\" width=\"200\" height=\"100\"",
            "<ui:view name=\"button\" width=\"50\" height=\"20\" placement=\"full\" alignment-h=\"left\" "
            "alignment-v=\"top\">" +
                window("popup",
                       "is-popup-window=\"true\" window-alignment=\"bottom\" window-x=\"40\" window-y=\"30\" "
                       "opener=\"ui.main-window.button\" width=\"60\" height=\"40\"") +
                "</ui:view>",
            "is-main-window=\"true\""));
    }
    // Runs our loop until done holds, for at most 30 s (a slow machine takes its time, a sanitized build
    // more).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            XSync(other, False);
            tree.system.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    Window xid(CWindowRenderer* r) const { return Window(system->windowId(r->nativeWindow)); }
    // The window's top left on the root window and its size, in pixels; false while it is not mapped.
    bool rootGeometry(Window w, int* x, int* y, unsigned* width, unsigned* height) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(other, w, &attributes) || attributes.map_state != IsViewable) return false;
        Window child = None;
        XTranslateCoordinates(other, w, DefaultRootWindow(other), 0, 0, x, y, &child);
        *width = unsigned(attributes.width);
        *height = unsigned(attributes.height);
        return true;
    }

    VirtualDisplay display{"640x480x24"};
    std::unique_ptr<plat::X11WindowSystem> system;
    plat::WindowSystem* previous = nullptr;
    Display* other = nullptr;
};

TEST_F(X11Renderer, AnOwnPopupOpensAtItsComputedRootPosition) {
    ASSERT_EQ(load(), "");
    auto* popup = tree.at<CWindowRenderer>(kPopupRenderer);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isOpen);
    EXPECT_EQ(popup->appliedRect, (plat::Rect{40, 30, 60, 40}));
    const double s = system->pointScale();
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    ASSERT_TRUE(pumpUntil([&] { return rootGeometry(xid(popup), &x, &y, &width, &height); }));
    EXPECT_EQ(x, int(40 * s));
    EXPECT_EQ(y, int(30 * s));
    EXPECT_EQ(width, unsigned(60 * s));
    EXPECT_EQ(height, unsigned(40 * s));
}

TEST_F(X11Renderer, TheEditorWindowSitsAtTheOriginOfItsHostWithTheAppliedSize) {
    const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 100, 80, 300, 200, 0, 0, 0);
    XMapWindow(other, host);
    XSync(other, False);
    ASSERT_EQ(errorText(tree.root->setAttributePtr(CString(kAttrParentWindow),
                                                   reinterpret_cast<void*>(uintptr_t(host)), true)),
              "");
    ASSERT_EQ(load(), "");
    auto* main = tree.at<CWindowRenderer>(kMainRendererPath);
    ASSERT_TRUE(main->isOpen);
    EXPECT_TRUE(main->isEmbedded);
    EXPECT_EQ(main->appliedRect, (plat::Rect{0, 0, 200, 100}));
    const Window ours = xid(main);
    ASSERT_NE(ours, Window(0));
    const double s = system->pointScale();
    // Placed in the host's window, at its origin, with the applied size.
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(other, ours, &rootReturn, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, host);
    int x = -1, y = -1;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(other, ours, &rootReturn, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, unsigned(200 * s));
    EXPECT_EQ(height, unsigned(100 * s));
}

// A window opened from an embedded editor (its settings, say) belongs to the host's window of that
// editor: transient for it, and not above every window, so that another instance's editor, brought
// forward, is not covered by it.
TEST_F(X11Renderer, AnEmbeddedEditorsOwnWindowStaysAboveItsOwnHostWindowOnly) {
    const Window host = XCreateSimpleWindow(other, DefaultRootWindow(other), 100, 80, 300, 200, 0, 0, 0);
    XMapWindow(other, host);
    XSync(other, False);
    ASSERT_EQ(errorText(tree.root->setAttributePtr(CString(kAttrParentWindow),
                                                   reinterpret_cast<void*>(uintptr_t(host)), true)),
              "");
    ASSERT_EQ(loadWindows(window("main-window", "window-alignment=\"bottom\" width=\"200\" height=\"100\"",
                                 "<ui:view name=\"button\" width=\"50\" height=\"20\" placement=\"full\" "
                                 "alignment-h=\"left\" alignment-v=\"top\"/>",
                                 "is-main-window=\"true\"")),
              "");
    ASSERT_TRUE(tree.at<CWindowRenderer>(kMainRendererPath)->isOpen);
    // Opened from the editor's button once the editor is shown, as the gear opens the settings.
    std::vector<uint8_t> bytes;
    const auto compiled = qeldoc::compileDocument(
        "<doc>" + window("settings", "window-alignment=\"bottom\" width=\"60\" height=\"40\"") + "</doc>",
        "settings.xml", bytes);
    ASSERT_TRUE(compiled.ok) << compiled.message;
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(
        errorText(tree.at<CView>("ui.main-window.button")->loadXMLStream(&in, CString("settings"), true)),
        "");
    auto* settings = tree.at<CWindowRenderer>("ui.main-window.button.settings.window-renderer");
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->isOpen);
    ASSERT_FALSE(settings->isPopupWindow);
    Window transientFor = None;
    EXPECT_TRUE(XGetTransientForHint(other, xid(settings), &transientFor));
    EXPECT_EQ(transientFor, host);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> states;
    if (XGetWindowProperty(other, xid(settings), XInternAtom(other, "_NET_WM_STATE", False), 0, 16, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        states.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    if (data) XFree(data);
    EXPECT_EQ(std::count(states.begin(), states.end(), XInternAtom(other, "_NET_WM_STATE_ABOVE", False)), 0);
}

} // namespace
} // namespace qel::test
