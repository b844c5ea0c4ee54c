// The content view of a framework window, played headless: mouse buttons (Super as the simulated right
// button, click counts, extra and middle buttons), wheels, keys (table keys, characters, modifiers, the
// keys that send nothing), the key-focus window, drops, paint, scale, activation and "close-window" on a
// destruction by others.
#include "Core/CObject.h"
#include "RecordingRenderer.h"
#include "Support/Registration.h"
#include "Support/UiTree.h"
#include "UI/CUIEventBridge.h"
#include "UI/CWindowContent.h"

#include <map>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using plat::InputKind;
using plat::Key;

class WindowContent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            registerCreatorTablesOnce({coreCreatorTable, uiEventBridgeCreatorTable, kRecordingRendererTable}),
            "");
        ASSERT_EQ(tree.load("<doc><ui:ui-event-bridge name=\"ui\"><test:renderer name=\"a\"/>"
                            "<test:renderer name=\"b\"/></ui:ui-event-bridge></doc>"),
                  "");
        a = tree.at<CRecordingRenderer>("ui.a");
        b = tree.at<CRecordingRenderer>("ui.b");
        ASSERT_TRUE(a && b);
        contentA = std::make_unique<CWindowContent>(a);
        contentB = std::make_unique<CWindowContent>(b);
        windowA = makeWindow(contentA.get(), {0, 0, 200, 100});
        windowB = makeWindow(contentB.get(), {300, 0, 100, 100});
        tree.system.runPending();
        a->events.clear();
        b->events.clear();
    }
    void TearDown() override {
        clearKeyFocusWindow(a);
        clearKeyFocusWindow(b);
        for (CWindowContent* c : {contentA.get(), contentB.get()})
            if (c) c->setDontNeedDestroy();
    }
    std::unique_ptr<plat::NativeWindow> makeWindow(CWindowContent* content, plat::Rect frame) {
        plat::WindowOptions options;
        options.frame = frame;
        options.acceptsDrops = true;
        std::string error;
        auto window = tree.system.createWindow(options, content, &error);
        EXPECT_TRUE(window) << error;
        content->attachWindow(window.get());
        window->show();
        return window;
    }
    // The last event a renderer received, or an empty one.
    static Received last(CRecordingRenderer* r) { return r->events.empty() ? Received{} : r->events.back(); }

    UiTree tree;
    CRecordingRenderer* a = nullptr;
    CRecordingRenderer* b = nullptr;
    std::unique_ptr<CWindowContent> contentA, contentB;
    std::unique_ptr<plat::NativeWindow> windowA, windowB;
};

TEST_F(WindowContent, SuperLeftPressIsASimulatedRightPressAndItsReleaseStaysLeft) {
    tree.system.pointerTo({10, 20});
    tree.system.setModifiers(plat::kModSuper);
    tree.system.press(plat::kButtonLeft);
    Received press = last(a);
    EXPECT_EQ(press.name, kEventMouseButton);
    EXPECT_EQ(press[kParamButton], "82");
    EXPECT_EQ(press[kParamIsButtonDown], "1");
    EXPECT_EQ(press[kParamIsRightClickSimulated], "1");
    EXPECT_EQ(press[kParamIsButtonL], "1");
    EXPECT_EQ(press[kParamIsCtrl], "0");
    EXPECT_EQ(std::stod(press[kParamX]), 10.0);
    EXPECT_EQ(std::stod(press[kParamY]), 20.0);
    tree.system.moveTo({12, 20});
    EXPECT_EQ(last(a).name, kEventMouseMove);
    EXPECT_EQ(last(a)[kParamIsRightClickSimulated], "1");
    EXPECT_EQ(last(a)[kParamButton], "<absent>");
    tree.system.release(plat::kButtonLeft);
    Received release = last(a);
    EXPECT_EQ(release[kParamButton], "76");
    EXPECT_EQ(release[kParamIsButtonDown], "0");
    EXPECT_EQ(release[kParamIsRightClickSimulated], "<absent>");
    EXPECT_EQ(release[kParamIsButtonL], "0");
}

TEST_F(WindowContent, ClickCountsExtraButtonsAndWheels) {
    tree.system.moveTo({10, 10});
    for (int32_t count = 1; count <= 4; ++count) {
        SCOPED_TRACE("click count " + std::to_string(count));
        tree.system.press(plat::kButtonLeft, count);
        EXPECT_EQ(last(a)[kParamIsDoubleClick], count % 2 == 0 ? "1" : "0");
        tree.system.release(plat::kButtonLeft, count);
        EXPECT_EQ(last(a)[kParamIsDoubleClick], count % 2 == 0 ? "1" : "0");
    }
    const struct {
        int32_t button;
        const char* event;
        const char* xbutton;
        const char* code;
    } buttons[] = {{plat::kButtonBack, kEventMouseXButton, "2", "3"},
                   {plat::kButtonForward, kEventMouseXButton, "1", "4"},
                   {plat::kButtonMiddle, kEventMouseButton, "<absent>", "2"},
                   {plat::kButtonRight, kEventMouseButton, "<absent>", "82"}};
    for (const auto& c : buttons) {
        SCOPED_TRACE(std::string("button number ") + c.code);
        tree.system.press(c.button);
        EXPECT_EQ(last(a).name, c.event);
        EXPECT_EQ(last(a)[kParamXButton], c.xbutton);
        EXPECT_EQ(last(a)[kParamButton], c.code);
        tree.system.release(c.button);
    }
    a->events.clear();
    tree.system.wheel(0.005);
    tree.system.wheel(0.0); // a purely horizontal scroll carries no vertical steps
    EXPECT_TRUE(a->events.empty());
    tree.system.wheel(-3.7);
    ASSERT_EQ(a->events.size(), 1u);
    EXPECT_EQ(last(a).name, kEventMouseWheel);
    EXPECT_EQ(last(a)[kParamDelta], "-1");
    EXPECT_EQ(last(a)[kParamButton], "<absent>");
    tree.system.wheel(0.5);
    EXPECT_EQ(last(a)[kParamDelta], "1");
    tree.system.moveTo({250, 10}); // between the windows
    EXPECT_EQ(last(a).name, kEventMouseExit);
}

TEST_F(WindowContent, KeysGoToTheKeyFocusWindowWithTheirCodes) {
    setKeyFocusWindow(a);
    EXPECT_EQ(keyFocusWindow(), a);
    const struct {
        Key key;
        std::u32string text;
        uint32_t modifiers;
        const char* code; // nullptr: nothing sent
        const char* flag;
    } cases[] = {
        {Key::Return, U"\r", 0, "57350", nullptr},
        {Key::KeypadEnter, U"\r", 0, "57350", nullptr},
        {Key::Tab, U"\t", plat::kModShift, "57349", kParamIsShift},
        {Key::Escape, U"", 0, "57345", nullptr},
        {Key::Down, U"", 0, "57358", nullptr},
        {Key::Character, U"a", 0, "97", nullptr},
        {Key::Character, U"A", plat::kModShift, "65", kParamIsShift},
        {Key::Character, U"a", plat::kModCtrl, "97", kParamIsCtrl},
        {Key::Character, U"\u00e9", plat::kModAlt, "233", kParamIsAlt},
        {Key::Character, U"", 0, nullptr, nullptr},           // dead key, lone modifier, F1
        {Key::Character, U"\U0001F600", 0, nullptr, nullptr}, // beyond 16 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key with code " + std::string(c.code ? c.code : "none"));
        a->events.clear();
        tree.system.setModifiers(c.modifiers);
        plat::InputEvent event = plat::inputEvent(InputKind::Key);
        event.key = c.key;
        event.text = c.text;
        event.modifiers = c.modifiers;
        EXPECT_EQ(contentA->keyDown(event), c.code != nullptr);
        tree.system.key(c.key, c.text); // the same through the window system
        if (!c.code) {
            EXPECT_TRUE(a->events.empty());
            continue;
        }
        ASSERT_EQ(a->events.size(), 2u);
        for (const Received& r : a->events) {
            EXPECT_EQ(r.name, kEventKeyPress);
            EXPECT_EQ(r[kParamKeyCode], c.code);
            for (const char* flag : {kParamIsAlt, kParamIsCtrl, kParamIsShift})
                EXPECT_EQ(r[flag], c.flag && std::string(flag) == c.flag ? "1" : "0") << flag;
        }
    }
}

TEST_F(WindowContent, KeysAreRedirectedToTheFocusWindowAndNotConsumedWithoutOne) {
    plat::InputEvent press = plat::inputEvent(InputKind::Key);
    press.text = U"x";
    plat::InputEvent up = press;
    up.kind = InputKind::KeyUp;
    EXPECT_EQ(keyFocusWindow(), nullptr);
    EXPECT_FALSE(contentA->keyDown(press)); // the host gets it
    EXPECT_FALSE(contentA->keyUp(up));
    EXPECT_TRUE(a->events.empty());
    // Escape alone reaches the window without a key focus (a window of our own may close on it), and the
    // host still gets it.
    plat::InputEvent escape = plat::inputEvent(InputKind::Key);
    escape.key = Key::Escape;
    EXPECT_FALSE(contentA->keyDown(escape));
    ASSERT_EQ(a->events.size(), 1u);
    EXPECT_EQ(a->events[0][kParamKeyCode], "57345");
    a->events.clear();
    // So do the other keys of the window itself: Tab (which brings the focus in), Return (a dialog's
    // default button), and undo and redo; a plain "z" does not.
    const struct {
        Key key;
        std::u32string text;
        uint32_t modifiers;
        const char* code; // nullptr: the window does not get it
    } windowKeys[] = {
        {Key::Tab, U"\t", 0, "57349"},
        {Key::Tab, U"\t", plat::kModShift, "57349"},
        {Key::Return, U"\r", 0, "57350"},
        {Key::KeypadEnter, U"\r", 0, "57350"},
        {Key::Character, U"z", plat::kModCtrl, "122"},
        {Key::Character, U"Z", plat::kModCtrl | plat::kModShift, "90"},
        {Key::Character, U"y", plat::kModCtrl, "121"},
        {Key::Character, U"z", 0, nullptr},
        {Key::Character, U"s", plat::kModCtrl, nullptr},
    };
    for (const auto& k : windowKeys) {
        SCOPED_TRACE("window key with code " + std::string(k.code ? k.code : "none"));
        plat::InputEvent event = plat::inputEvent(InputKind::Key);
        event.key = k.key;
        event.text = k.text;
        event.modifiers = k.modifiers;
        EXPECT_FALSE(contentA->keyDown(event)); // nothing took the focus: the host sees it too
        if (!k.code) {
            EXPECT_TRUE(a->events.empty());
            continue;
        }
        ASSERT_EQ(a->events.size(), 1u);
        EXPECT_EQ(a->events[0][kParamKeyCode], k.code);
        a->events.clear();
    }

    setKeyFocusWindow(b);
    EXPECT_EQ(tree.system.keyFocusWindow(), windowB.get()); // the native focus follows
    EXPECT_TRUE(contentA->keyDown(press));
    EXPECT_TRUE(contentA->keyUp(up));
    EXPECT_TRUE(a->events.empty());
    ASSERT_EQ(b->events.size(), 1u);
    EXPECT_EQ(b->events[0][kParamKeyCode], "120");

    clearKeyFocusWindow(a); // not the focus window: nothing changes
    EXPECT_EQ(keyFocusWindow(), b);
    clearKeyFocusWindow(b);
    EXPECT_EQ(keyFocusWindow(), nullptr);
    EXPECT_EQ(tree.system.keyFocusWindow(), nullptr);
    EXPECT_FALSE(contentB->keyDown(press));
}

// A wait for a free keyboard (a message that must not take the keys being typed): posted at once when no
// text field holds the keyboard; while one does (its window took the native focus) or an edit box is
// about to open, posted once the field lets it go, once however often it was asked for. A control's focus (no
// native focus) holds nothing, and a wait forgotten is never posted.
TEST_F(WindowContent, AWaitForAFreeKeyboardIsPostedOnceTheTextFieldLetsItGo) {
    const std::vector<std::string> posted = {kEventDropFiles};
    whenKeyboardFree(b, kEventDropFiles);
    tree.system.advance(0.1);
    EXPECT_EQ(b->names(), posted) << "no text field: at once";
    b->events.clear();

    setKeyFocusWindow(a);
    EXPECT_TRUE(keyboardHeld());
    whenKeyboardFree(b, kEventDropFiles);
    tree.system.advance(0.1);
    EXPECT_TRUE(b->events.empty()) << "the text field holds the keyboard";
    clearKeyFocusWindow(a);
    EXPECT_FALSE(keyboardHeld());
    tree.system.advance(0.1);
    EXPECT_EQ(b->names(), posted) << "once the field let it go, once";
    b->events.clear();

    // An edit box asked for holds the keyboard until it opens (its field then holds it) or is given up.
    noteEditBoxAsked(a, true);
    EXPECT_TRUE(keyboardHeld());
    whenKeyboardFree(b, kEventDropFiles);
    tree.system.advance(0.1);
    EXPECT_TRUE(b->events.empty()) << "the box is about to open";
    setKeyFocusWindow(a);
    noteEditBoxAsked(a, false);
    tree.system.advance(0.1);
    EXPECT_TRUE(b->events.empty()) << "the box that opened holds it";
    clearKeyFocusWindow(a);
    tree.system.advance(0.1);
    EXPECT_EQ(b->names(), posted);
    b->events.clear();

    setKeyFocusWindow(a, false);
    EXPECT_FALSE(keyboardHeld()) << "a knob's or a button's focus";
    clearKeyFocusWindow(a);

    setKeyFocusWindow(a);
    whenKeyboardFree(b, kEventDropFiles);
    forgetKeyboardWait(b);
    clearKeyFocusWindow(a);
    tree.system.advance(0.1);
    EXPECT_TRUE(b->events.empty()) << "forgotten";
}

TEST_F(WindowContent, DropsPaintScaleAndActivation) {
    tree.system.pointerTo({30, 40});
    tree.system.drop({"/data/a b.wav", "/data/\xc3\xa9.cbf"});
    Received drop = last(a);
    EXPECT_EQ(drop.name, kEventDropFiles);
    EXPECT_EQ(drop["0"], "/data/a b.wav");
    EXPECT_EQ(drop["1"], "/data/\xc3\xa9.cbf");
    EXPECT_EQ(drop[kParamCount], "2");
    EXPECT_EQ(std::stod(drop[kParamX]), 30.0);

    windowA->invalidate({5, 6, 7, 8});
    EXPECT_TRUE(a->events.size() == 1u); // later, never inside invalidate
    tree.system.runPending();
    Received paint = last(a);
    EXPECT_EQ(paint.name, kEventPaint);
    EXPECT_EQ(std::stod(paint[kParamX]), 5.0);
    EXPECT_EQ(std::stod(paint[kParamY]), 6.0);
    EXPECT_EQ(std::stod(paint[kParamWidth]), 7.0);
    EXPECT_EQ(std::stod(paint[kParamHeight]), 8.0);

    a->events.clear();
    tree.system.setBackingScale(2.0);
    contentA->onActivation(true);
    contentA->onActivation(false);
    EXPECT_EQ(a->names(), (std::vector<std::string>{kEventUpdatePixelSize, kEventActivateWindow,
                                                    kEventDeactivateWindow}));
}

TEST_F(WindowContent, DestructionByOthersClosesTheWindowOnceUnlessTheRendererTearsDown) {
    tree.system.destroyByHost(windowA.get());
    tree.system.destroyByHost(windowA.get());
    EXPECT_EQ(a->names(), std::vector<std::string>{kEventCloseWindow});
    contentA.reset();
    EXPECT_EQ(a->names(), std::vector<std::string>{kEventCloseWindow});

    contentB->setDontNeedDestroy();
    tree.system.destroyByHost(windowB.get());
    contentB.reset();
    EXPECT_TRUE(b->events.empty());

    // A content released while still needed (the host dropped its view) closes its window.
    auto content = std::make_unique<CWindowContent>(b);
    content.reset();
    EXPECT_EQ(b->names(), std::vector<std::string>{kEventCloseWindow});
}

} // namespace
} // namespace qel::test
