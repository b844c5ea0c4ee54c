// The window renderer's native window on the headless system: the kind and owner of each window, the
// embedded editor window at (0, 0) in the host's window, pulling a window back onto its screen, and the
// release.
#include "Support/ErrorText.h"
#include "WindowTestSupport.h"

namespace qel::test {
namespace {

// The headless system, recording the options of every window made.
class CRecordingSystem : public plat::WindowSystem {
public:
    // The wrapped system is held by reference, so it has to outlive this object.
    explicit CRecordingSystem(plat::WindowSystem& inner) : inner_(inner) {}
    std::vector<plat::Screen> screens() override { return inner_.screens(); }
    plat::PointerState pointer() override { return inner_.pointer(); }
    void warpPointer(plat::Point global) override { inner_.warpPointer(global); }
    void setCursorHidden(bool hidden) override { inner_.setCursorHidden(hidden); }
    std::unique_ptr<plat::NativeWindow> createWindow(const plat::WindowOptions& options,
                                                     plat::NativeWindowClient* client,
                                                     std::string* error) override {
        // Recorded before the call is passed on, so an attempt that fails inside the headless
        // system still leaves its options here.
        made.push_back(options);
        return inner_.createWindow(options, client, error);
    }
    plat::ClipboardBackend& clipboard() override { return inner_.clipboard(); }
    std::vector<plat::WindowOptions> made;

private:
    plat::WindowSystem& inner_;
};

constexpr const char* kPopupRenderer = "ui.main-window.opener.popup.window-renderer";
constexpr const char* kModalRenderer = "ui.main-window.opener.modal.window-renderer";
constexpr const char* kPlainRenderer = "ui.main-window.opener.plain.window-renderer";

// Puts the recorder in front of the headless system, so a test can check both what the renderer
// asked for (recorder.made) and what came of it (nativeWindow, windowAt).
class WindowNative : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        previous = plat::setWindowSystem(&recorder);
        // One screen with its top edge at y = 0; the constrain test measures against this edge.
        tree.system.setScreens({{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0}});
    }
    void TearDown() override {
        // Owned windows go first and the main window, their owner, last. The lookup comes before
        // renderer(path), so a path that was not loaded is skipped and the cleanup also works
        // after a failed load().
        for (const char* path : {kPopupRenderer, kModalRenderer, kPlainRenderer, kMainRendererPath})
            if (CWindowRenderer* r = tree.root->findObject(CString(path)) ? renderer(path) : nullptr)
                r->destroyNativeWindow(false);
        // The recorder is a member of this fixture, so it must not stay installed once the fixture
        // is gone. The native windows made through it are destroyed above, before the switch back.
        plat::setWindowSystem(previous);
        WindowTree::TearDown();
    }
    std::string load() {
        // The three windows differ in attrs alone, which is what decides their kind. Their 300 x
        // 200 size returns in the expected frames.
        auto window = [](const char* name, const char* attrs) {
            return std::string("<ui:view name=\"") + name +
                   "\" is-root-view=\"true\" width=\"300\" height=\"200\" " + attrs +
                   "><test:window-renderer name=\"window-renderer\"/></ui:view>";
        };
        return loadWindows(
            mainWindow("", "",
                       "<ui:view name=\"opener\">" + window("popup", "is-popup-window=\"true\"") +
                           window("modal", "is-modal-window=\"true\"") + window("plain", "") + "</ui:view>"));
    }

    CRecordingSystem recorder{tree.system};
    plat::WindowSystem* previous = nullptr;
};

TEST_F(WindowNative, KindsAndOwnersOfAStandAloneApplication) {
    ASSERT_EQ(load(), "");
    CTestRenderer* main = renderer();
    // The main window has to exist first: the loop below expects its native window as the owner of
    // the others.
    ASSERT_EQ(errorText(main->createNativeWindow()), "");
    ASSERT_EQ(recorder.made.size(), 1u);
    EXPECT_EQ(recorder.made[0].kind, plat::WindowKind::Main);
    EXPECT_FALSE(main->isEmbedded);

    struct Case {
        const char* path;
        plat::WindowKind kind;
    };
    const Case cases[] = {{kPopupRenderer, plat::WindowKind::PopupOrHelper},
                          {kModalRenderer, plat::WindowKind::Modal},
                          {kPlainRenderer, plat::WindowKind::Floating}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("window ") + c.path);
        CTestRenderer* r = renderer(c.path);
        // 120.4 becomes 120 and 80.5 becomes 81; rounding halves to even would give 80, so the
        // second value tells the two rules apart.
        r->windowX = 120.4;
        r->windowY = 80.5;
        ASSERT_EQ(errorText(r->createNativeWindow()), "");
        EXPECT_EQ(recorder.made.back().kind, c.kind);
        EXPECT_EQ(recorder.made.back().owner, main->nativeWindow); // owned by the main window
        // Rounded half away from zero; the size in points.
        EXPECT_EQ(recorder.made.back().frame, (plat::Rect{120, 81, 300, 200}));
        ASSERT_NE(r->nativeWindow, nullptr);
        EXPECT_EQ(r->nativeWindow->frame(), (plat::Rect{120, 81, 300, 200}));
    }
}

TEST_F(WindowNative, TheEditorWindowIsEmbeddedAndOwnsItsWindows) {
    ASSERT_EQ(load(), "");
    // Only the address of this variable counts: it plays the host's window handle and comes back
    // as a number in hostWindow. It must be set before the native window is created, since that
    // step picks the embedded kind.
    int hostWindow = 0;
    ASSERT_EQ(errorText(tree.root->setAttributePtr(CString(kAttrParentWindow), &hostWindow, true)), "");
    CTestRenderer* main = renderer();
    // A position other than zero, so that the frame at (0, 0) below shows that an embedded window
    // leaves windowX and windowY out.
    main->windowX = 500;
    main->windowY = 400;
    ASSERT_EQ(errorText(main->createNativeWindow()), "");
    EXPECT_TRUE(main->isEmbedded);
    EXPECT_EQ(recorder.made[0].kind, plat::WindowKind::Embedded);
    EXPECT_EQ(recorder.made[0].hostWindow, uint64_t(reinterpret_cast<uintptr_t>(&hostWindow)));
    EXPECT_EQ(recorder.made[0].frame, (plat::Rect{0, 0, 200, 100})); // at (0, 0), the applied size

    ASSERT_EQ(errorText(renderer(kPopupRenderer)->createNativeWindow()), "");
    EXPECT_EQ(recorder.made.back().kind, plat::WindowKind::PopupOrHelper);
    // Owned by the embedded window: the window system keeps it with that host window's top level.
    EXPECT_EQ(recorder.made.back().owner, main->nativeWindow);
}

TEST_F(WindowNative, ConstrainPullsTheWindowBackAndReleaseDestroysIt) {
    ASSERT_EQ(load(), "");
    CTestRenderer* plain = renderer(kPlainRenderer);
    // Across, the window fits (100 + 300 = 400 of 1000), so x must stay; its top lies 10 points
    // above the screen, so y must become 0.
    plain->windowX = 100;
    plain->windowY = -10;
    ASSERT_EQ(errorText(plain->createNativeWindow()), "");
    ASSERT_EQ(errorText(plain->constrainWindow()), "");
    EXPECT_EQ(plain->windowX, 100);
    EXPECT_EQ(plain->windowY, 0);
    EXPECT_EQ(plain->nativeWindow->frame(), (plat::Rect{100, 0, 300, 200}));
    plain->nativeWindow->show();
    // The point lies inside the pulled-back frame, x 100 to 400 and y 0 to 200, so the same query
    // can show the window's presence here and its absence after the release.
    EXPECT_NE(tree.system.windowAt({150, 50}), nullptr);

    plain->destroyNativeWindow(false);
    EXPECT_EQ(plain->nativeWindow, nullptr);
    EXPECT_EQ(tree.system.windowAt({150, 50}), nullptr);
}

TEST_F(WindowNative, PlacementByAlignmentAndItsError) {
    ASSERT_EQ(load(), "");
    CTestRenderer* popup = renderer(kPopupRenderer);
    CView* popupView = view("ui.main-window.opener.popup");
    // Setting the attribute succeeds even with a value that names no alignment; the error comes
    // out when createWindow() works out the position.
    ASSERT_EQ(errorText(popupView->setAttribute(CString(kAttrWindowAlignment), CString(""), true)), "");
    EXPECT_NE(errorText(popup->createWindow()).find("Invalid window alignment ''"), std::string::npos);

    // "cursor": the mouse + (5, 3).
    tree.system.pointerTo({40, 60});
    // With the pointer at (40, 60) this gives (45, 63). The same renderer is used again, so the
    // failed attempt above must not block a later one.
    ASSERT_EQ(errorText(popupView->setAttribute(CString(kAttrWindowAlignment), CString(kAlignCursor), true)),
              "");
    ASSERT_EQ(errorText(popup->createWindow()), "");
    EXPECT_EQ(popup->windowX, 45);
    EXPECT_EQ(popup->windowY, 63);
}

} // namespace
} // namespace qel::test
