// The window renderer's input routing on a headless window whose views write down every mouse and key
// event they receive: the held button, the simulated right button, cancels, interception, popups and
// drop-downs, the screenshot on a double click, wheels over disabled views, view-local coordinates,
// key translation and where the errors of a view's handler say they passed.
#include "Support/ErrorText.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowTileCache.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kTagRecordingView = "test:recording-view";
constexpr const char* kTagRecordingControl = "test:recording-control";
// The event a recording view fails (its name).
constexpr const char* kAttrFailOn = "fail-on";
constexpr char kErrRefused[] = "view refuses %1";
constexpr const char* kMainRoot = "ui.main-window";
constexpr const char* kPopupRenderer = "ui.main-window.right.popup.window-renderer";
constexpr const char* kInnerRenderer = "ui.main-window.right.popup.item.inner.window-renderer";

// The main window's frame on screen (global points) and the popup's.
constexpr plat::Rect kMainFrame{100, 50, 200, 100};
constexpr plat::Rect kPopupFrame{400, 300, 80, 60};
constexpr plat::Rect kInnerFrame{600, 300, 40, 30};

std::vector<std::string> gLog;
std::map<std::string, std::string> gLastParams;

// A view that writes "<short name> <event>" for each mouse and key event, "take-screenshot" and
// "close-window", and keeps the parameters of the last one.
class CRecordingView : public CView {
public:
    CError* onMousePress(CEventParams* p) override { return note(kEventMousePress, p); }
    CError* onMousePressR(CEventParams* p) override { return note(kEventMousePressR, p); }
    CError* onMouseRelease(CEventParams* p) override { return note(kEventMouseRelease, p); }
    CError* onMouseReleaseR(CEventParams* p) override { return note(kEventMouseReleaseR, p); }
    CError* onMouseCancel() override { return note(kEventMouseCancel, nullptr); }
    CError* onMouseCancelR() override { return note(kEventMouseCancelR, nullptr); }
    CError* onMouseMove(CEventParams* p) override { return note(kEventMouseMove, p); }
    CError* onMouseWheel(CEventParams* p) override { return note(kEventMouseWheel, p); }
    CError* onMouseXbuttonPress(CEventParams* p) override { return note(kEventMouseXbuttonPress, p); }
    CError* onMouseXbuttonRelease(CEventParams* p) override { return note(kEventMouseXbuttonRelease, p); }
    CError* onKeyPress(CEventParams* p) override { return note(kEventKeyPress, p); }

    CError* note(const char* event, CEventParams* params) {
        std::string name = getFullName().toStdString();
        gLog.push_back(name.substr(name.rfind('.') + 1) + " " + event);
        gLastParams.clear();
        if (params)
            for (auto* node = params->first(); node; node = params->next(node))
                gLastParams[node->key.toStdString()] = node->value.getString().toStdString();
        if (getAttrString(kAttrFailOn) == CString(event))
            return QEL_RAISE_IN(getFullName(), kErrRefused, event);
        return nullptr;
    }
    static CError* onTakeScreenshot(CObject* object) {
        return static_cast<CRecordingView*>(object)->note(CWindowRenderer::kEventTakeScreenshot, nullptr);
    }
    static CError* onCloseWindow(CObject* object) {
        return static_cast<CRecordingView*>(object)->note(kEventCloseWindow, nullptr);
    }
    static CError* onAutoClick(CObject* object, CEventParams* params) {
        return static_cast<CRecordingView*>(object)->note(kEventAutoClick, params);
    }
    static void initClassInfo(CClassInfo* info) {
        CView::initClassInfo(info);
        info->bindEvent(CWindowRenderer::kEventTakeScreenshot, &onTakeScreenshot);
        info->bindEvent(kEventCloseWindow, &onCloseWindow);
        info->bindEvent(kEventAutoClick, &onAutoClick);
    }
    static CObject* create() { return new CRecordingView(); }
};

// A recording view that keys drive as a whole, as they drive a knob or a button: Tab moves the key focus
// on from it.
class CRecordingControl : public CRecordingView {
public:
    CRecordingControl() { isKeyboardControl = true; }
    static CObject* create() { return new CRecordingControl(); }
};

std::string rec(const char* name, const std::string& attrs, const std::string& body = "") {
    return std::string("<test:recording-view name=\"") + name + "\" " + attrs + ">" + body +
           "</test:recording-view>";
}

// The main window (200 x 100 points at (100, 50)): "left" (the left half) holding "button" (focusable,
// its top 20 points) and "off" (disabled, the next 20), and "right" (the right half), which opens the
// popup: 80 x 60 points at (400, 300) with "item" (its top 20 points), which may have opened a window of
// its own, "inner" (40 x 30 points).
std::string recordingTree(const std::string& leftAttrs, const std::string& rightAttrs, bool withPopup,
                          bool withInner = false) {
    const std::string column = "width=\"100\" height=\"full-simple\" placement=\"left\" ";
    const std::string strip = "width=\"full-simple\" height=\"20\" placement=\"top\" ";
    const std::string inner = withInner ? rec("inner",
                                              "is-root-view=\"true\" width=\"40\" height=\"30\" "
                                              "opener=\"ui.main-window.right.popup.item\"",
                                              "<test:window-renderer name=\"window-renderer\"/>")
                                        : "";
    const std::string popup =
        withPopup ? rec("popup",
                        "is-root-view=\"true\" is-popup-window=\"true\" width=\"80\" height=\"60\" "
                        "opener=\"ui.main-window.right\"",
                        "<test:window-renderer name=\"window-renderer\"/>" + rec("item", strip, inner))
                  : "";
    return rec(
        "main-window", "is-root-view=\"true\" width=\"200\" height=\"100\"",
        "<test:window-renderer name=\"window-renderer\" is-main-window=\"true\"/>" +
            rec("left", column + leftAttrs,
                rec("button", strip + "is-focusable=\"true\"") + rec("off", strip + "is-disabled=\"true\"")) +
            rec("right", column + rightAttrs, popup));
}

class InputRouting : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        static const CCreatorEntry table[] = {
            {kTagRecordingView, CRecordingView::create, CRecordingView::initClassInfo},
            {kTagRecordingControl, CRecordingControl::create, CRecordingView::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
        gLog.clear();
    }
    void TearDown() override {
        CWindowRenderer::textViewTest = nullptr;
        if (main) clearKeyFocusWindow(main);
        WindowTree::TearDown();
    }
    // Loads the tree, opens its windows and lays out their tiles; the popup stays registered.
    void load(const std::string& leftAttrs = "", const std::string& rightAttrs = "", bool withPopup = false,
              bool withInner = false) {
        ASSERT_EQ(loadWindows(recordingTree(leftAttrs, rightAttrs, withPopup, withInner)), "");
        main = renderer();
        ASSERT_NE(main, nullptr);
        openAndTile(main, kMainFrame);
        if (withPopup) {
            popup = renderer(kPopupRenderer);
            ASSERT_NE(popup, nullptr);
            openAndTile(popup, kPopupFrame);
        }
        if (withInner) {
            inner = renderer(kInnerRenderer);
            ASSERT_NE(inner, nullptr);
            openAndTile(inner, kInnerFrame);
        }
        gLog.clear();
    }
    void openAndTile(CWindowRenderer* r, plat::Rect frame) {
        open(r, frame);
        const double scale = r->getWindowScale()->pixelScale;
        r->rootView->tileCache()->rebuild(r->rootView, frame.w * scale, frame.h * scale, scale);
    }

    // Runs a renderer event at a global point with the given integer parameters; the error text.
    std::string send(CWindowRenderer* r, const char* event, plat::Point at,
                     std::initializer_list<std::pair<const char*, int32_t>> ints) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(at.x);
        params.findOrInsertC(kParamY)->value.setReal(at.y);
        for (const auto& [name, value] : ints) params.findOrInsertC(name)->value.setInt(value);
        return run(r, event, &params);
    }
    std::string press(plat::Point at, int32_t button = kButtonCodeLeft,
                      std::initializer_list<std::pair<const char*, int32_t>> extra = {}) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(at.x);
        params.findOrInsertC(kParamY)->value.setReal(at.y);
        params.findOrInsertC(kParamButton)->value.setInt(button);
        params.findOrInsertC(kParamIsButtonDown)->value.setInt(1);
        for (const auto& [name, value] : extra) params.findOrInsertC(name)->value.setInt(value);
        return run(main, kEventMouseButton, &params);
    }
    std::string release(plat::Point at, int32_t button = kButtonCodeLeft) {
        return send(main, kEventMouseButton, at, {{kParamButton, button}, {kParamIsButtonDown, 0}});
    }
    std::string move(plat::Point at, int32_t delta = 0) {
        return send(main, delta ? kEventMouseWheel : kEventMouseMove, at, {{kParamDelta, delta}});
    }

    // Global points over the views (window at (100, 50)).
    static constexpr plat::Point kOverButton{110, 60};
    static constexpr plat::Point kOverOff{110, 80};
    static constexpr plat::Point kOverLeft{110, 130};
    static constexpr plat::Point kOverRight{250, 100};
    static constexpr plat::Point kOverItem{410, 310};
    static constexpr plat::Point kOverNothing{50, 20};

    CTestRenderer* main = nullptr;
    CTestRenderer* popup = nullptr;
    CTestRenderer* inner = nullptr;
};

TEST_F(InputRouting, SuperLeftArrivesAsARightClickThroughTheNativeWindow) {
    load();
    // The renderer's own content on a headless window, as the native side would have it.
    std::shared_ptr<plat::NativeWindowClient> content = makeWindowContent(main);
    plat::WindowOptions options;
    options.frame = kMainFrame;
    std::string error;
    std::unique_ptr<plat::NativeWindow> window = tree.system.createWindow(options, content.get(), &error);
    ASSERT_NE(window, nullptr) << error;
    attachWindowContent(content.get(), window.get());
    window->show();
    main->nativeWindow = window.get();
    tree.system.runPending();
    gLog.clear();

    // The first paint applies the renderer's own window rectangle: aim at the button where the window
    // is now.
    const plat::Rect frame = window->frame();
    tree.system.pointerTo({frame.x + kOverButton.x - kMainFrame.x, frame.y + kOverButton.y - kMainFrame.y});
    tree.system.setModifiers(plat::kModSuper);
    tree.system.press(plat::kButtonLeft);
    EXPECT_THAT(gLog, ElementsAre("button mouse-press-r"));
    EXPECT_EQ(gLastParams.count(kParamIsRightClickSimulated), 0u) << "the simulation stays in the renderer";
    // The release comes as a left one (76), with or without Super still held.
    tree.system.setModifiers(0);
    tree.system.release(plat::kButtonLeft);
    EXPECT_THAT(gLog, ElementsAre("button mouse-press-r", "button mouse-release-r"));
    EXPECT_EQ(shared->heldButton, kHeldButtonNone);

    main->nativeWindow = nullptr;
    detachWindowContent(content.get(), true);
    window.reset();
}

TEST_F(InputRouting, OneButtonIsHeldAtATime) {
    load();
    ASSERT_EQ(press(kOverButton), "");
    ASSERT_EQ(press(kOverButton, kButtonCodeRight), "");
    ASSERT_EQ(release(kOverButton, kButtonCodeRight), "");
    ASSERT_EQ(release(kOverButton), "");
    EXPECT_THAT(gLog, ElementsAre("button mouse-press", "button mouse-release"));
    // A release of a button that is not held reaches nothing.
    gLog.clear();
    ASSERT_EQ(release(kOverButton), "");
    EXPECT_THAT(gLog, IsEmpty());
}

TEST_F(InputRouting, DraggingOffAPressedViewCancelsItAlone) {
    load();
    ASSERT_EQ(press(kOverButton), "");
    ASSERT_EQ(move(kOverRight), "");
    ASSERT_EQ(release(kOverRight), "");
    EXPECT_THAT(gLog, ElementsAre("button mouse-press", "right mouse-move", "button mouse-cancel"));
    // A release ends the press, also one over the pressed view: a later click that starts on no view
    // cancels nothing.
    gLog.clear();
    ASSERT_EQ(press(kOverButton), "");
    ASSERT_EQ(release(kOverButton), "");
    ASSERT_EQ(press(kOverNothing), "");
    ASSERT_EQ(release(kOverNothing), "");
    EXPECT_THAT(gLog, ElementsAre("button mouse-press", "button mouse-release"));
}

TEST_F(InputRouting, AnInterceptingViewTakesMovesAndTheRelease) {
    struct Case {
        const char* name;
        const char* leftAttrs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"intercepting",
         "is-intercepting=\"true\"",
         {"left mouse-press", "left mouse-move", "left mouse-move", "left mouse-release"}},
        // Its descendants still get their own moves; elsewhere the moves go to it.
        {"intercepting, children allowed",
         "is-intercepting=\"true\" is-intercepting-allow-childs=\"true\"",
         {"left mouse-press", "button mouse-move", "left mouse-move", "left mouse-release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.leftAttrs);
        ASSERT_EQ(press(kOverLeft), "");
        EXPECT_EQ(shared->interceptingViewPath, CString("ui.main-window.left"));
        ASSERT_EQ(move(kOverButton), "");
        ASSERT_EQ(move(kOverRight), "");
        ASSERT_EQ(release(kOverRight), "");
        EXPECT_EQ(gLog, c.expected);
        EXPECT_TRUE(shared->interceptingViewPath.isEmpty());
        dropWindows();
    }
}

TEST_F(InputRouting, TheReleaseAfterOpeningADropDownStaysAwayFromItsOwner) {
    struct Case {
        const char* name;
        const char* rightAttrs;
        plat::Point releaseAt;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"over the owner", "", kOverRight, {"right mouse-press"}},
        {"over the owner, drop-down behaviour off",
         "is-drop-down-behavior-disabled=\"true\"",
         kOverRight,
         {"right mouse-press", "right mouse-release"}},
        {"over an item of the popup", "", kOverItem, {"right mouse-press", "item mouse-release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load("", c.rightAttrs, true);
        shared->setPendingPopup(nullptr, nullptr);
        ASSERT_EQ(press(kOverRight), "");
        // The owner's press opened the popup.
        shared->setPendingPopup(view("ui.main-window.right"), popup);
        ASSERT_EQ(release(c.releaseAt), "");
        EXPECT_EQ(gLog, c.expected);
        dropWindows();
    }
}

TEST_F(InputRouting, AClickOutsideAnOpenPopupClosesIt) {
    load("", "", true);
    ASSERT_EQ(press(kOverButton), "");
    ASSERT_EQ(release(kOverButton), "");
    EXPECT_THAT(gLog, ElementsAre("popup close-window", "button mouse-press", "button mouse-release"));
    // On no view: the popup closes and nothing else happens.
    gLog.clear();
    ASSERT_EQ(press(kOverNothing), "");
    ASSERT_EQ(release(kOverNothing), "");
    EXPECT_THAT(gLog, ElementsAre("popup close-window"));
    // Inside the popup it stays.
    gLog.clear();
    ASSERT_EQ(press(kOverItem), "");
    EXPECT_THAT(gLog, ElementsAre("item mouse-press"));
}

TEST_F(InputRouting, ADoubleClickTakesTheScreenshotFirst) {
    load("is-screenshot-on-double-click=\"ui.main-window.right\"");
    ASSERT_EQ(press(kOverLeft, kButtonCodeLeft, {{kParamIsDoubleClick, 1}}), "");
    EXPECT_THAT(gLog, ElementsAre("right take-screenshot", "left mouse-press"));
    EXPECT_EQ(gLastParams[kParamIsDoubleClick], "1");
}

TEST_F(InputRouting, WheelStepsSkipDisabledViewsButMoveTheHover) {
    load();
    ASSERT_EQ(move(kOverButton, -1), "");
    EXPECT_THAT(gLog, ElementsAre("button mouse-wheel"));
    EXPECT_EQ(gLastParams[kParamDelta], "-1");
    gLog.clear();
    ASSERT_EQ(move(kOverOff, 1), "");
    EXPECT_THAT(gLog, IsEmpty());
    ASSERT_FALSE(shared->getHoveredPaths().empty());
    EXPECT_EQ(shared->getHoveredPaths().front(), CString("ui.main-window.left.off"));

    // A step the host hands over goes where the mouse was last seen, with the system's modifiers.
    ASSERT_EQ(move(kOverButton), "");
    gLog.clear();
    tree.system.setModifiers(plat::kModShift);
    EXPECT_TRUE(main->injectMouseWheel(false));
    EXPECT_THAT(gLog, ElementsAre("button mouse-wheel"));
    EXPECT_EQ(gLastParams[kParamDelta], "1");
    EXPECT_EQ(gLastParams[kParamIsShift], "1");
}

TEST_F(InputRouting, ViewLocalCoordinatesAreWindowPixelsFromTheTotalBox) {
    // At pixel scale 2 the view "pad" lies at (4, 6) window pixels: 2 and 3 points in.
    ASSERT_EQ(loadWindows(rec("main-window", "is-root-view=\"true\" width=\"200\" height=\"100\"",
                              "<test:window-renderer name=\"window-renderer\" is-main-window=\"true\" "
                              "is-retina-mode=\"true\"/>" +
                                  rec("top", "placement=\"top\" width=\"full-simple\" height=\"3\"") +
                                  rec("side", "placement=\"left\" width=\"2\" height=\"full-simple\"") +
                                  rec("pad", "placement=\"left\" width=\"40\" height=\"full-simple\""))),
              "");
    main = renderer();
    openAndTile(main, kMainFrame);
    ASSERT_EQ(main->getWindowScale()->pixelScale, 2.0);
    const TAreaRect& box = view("ui.main-window.pad")->area->totalBox;
    ASSERT_EQ(box.x, 4.0);
    ASSERT_EQ(box.y, 6.0);
    gLog.clear();
    ASSERT_EQ(press({110, 60}), "");
    ASSERT_THAT(gLog, ElementsAre("pad mouse-press"));
    // (110 - 100) x 2 - 4, (60 - 50) x 2 - 6.
    EXPECT_EQ(std::stod(gLastParams[kParamX]), 16.0);
    EXPECT_EQ(std::stod(gLastParams[kParamY]), 14.0);
}

TEST_F(InputRouting, ARightPressMovesTheKeyFocusExceptOnATextView) {
    load("is-focusable=\"true\"");
    CWindowRenderer::textViewTest = [](const CView* v) { return v->getShortName() == CString("left"); };
    ASSERT_EQ(press(kOverButton, kButtonCodeRight), "");
    ASSERT_EQ(release(kOverButton, kButtonCodeRight), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString("ui.main-window.left.button"));
    ASSERT_EQ(press(kOverLeft, kButtonCodeRight), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString("ui.main-window.left.button"));
    ASSERT_EQ(release(kOverLeft, kButtonCodeRight), "");
    ASSERT_EQ(press(kOverLeft), "");
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString("ui.main-window.left"));
}

TEST_F(InputRouting, AKeyFocusRequestNamesItsView) {
    load();
    const std::string path = "ui.main-window.left.button";
    CEventParams params;
    params.findOrInsertC(kParamKeyFocusView)->value.setString(CString(path.c_str()));
    params.findOrInsertC(kParamIsTab)->value.setInt(1);
    ASSERT_EQ(run(main, kEventChangeKeyFocus, &params), "");
    EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), path);
    // A name that resolves to nothing takes the focus away.
    params.findOrInsertC(kParamKeyFocusView)->value.setString(CString("ui.main-window.gone"));
    ASSERT_EQ(run(main, kEventChangeKeyFocus, &params), "");
    EXPECT_TRUE(shared->getKeyFocusViewPath().isEmpty());
}

TEST_F(InputRouting, TheAutomaticClickReachesATextViewWhenItsTimeoutHasPassed) {
    load();
    ASSERT_EQ(errorText(view(kMainRoot)->setAttributeDouble(CString(kAttrAutoClickTimeout), 0.5, true)), "");
    ASSERT_EQ(move(kOverButton), "");
    gLog.clear();
    struct Step {
        double now;
        bool textView;
        bool clicks;
    };
    // The first tick arms the deadline (now + 0.5); each click arms the next.
    const Step steps[] = {{10.0, true, false}, {10.4, true, false},  {10.6, true, true},
                          {10.9, true, false}, {11.2, false, false}, {11.8, true, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.now) + " s");
        CWindowRenderer::textViewTest =
            step.textView ? CWindowRenderer::TTextViewTest([](const CView*) { return true; }) : nullptr;
        shared->setFrameTime(step.now);
        gLog.clear();
        ASSERT_EQ(run(main, kEventAutoClickTimer), "");
        if (!step.clicks) {
            EXPECT_THAT(gLog, IsEmpty());
            continue;
        }
        EXPECT_THAT(gLog, ElementsAre("button auto-click"));
        // (110 - 100, 60 - 50) from the button's box at the window's top left.
        EXPECT_EQ(std::stod(gLastParams[kParamX]), 10.0);
        EXPECT_EQ(std::stod(gLastParams[kParamY]), 10.0);
    }
}

TEST_F(InputRouting, AFailingViewHandlerNamesTheRenderer) {
    load("fail-on=\"mouse-press\"");
    const std::string text = press(kOverLeft);
    EXPECT_THAT(text, HasSubstr("view refuses mouse-press"));
    EXPECT_THAT(text, HasSubstr("Sources/UI/CWindowRenderer"));
    EXPECT_THAT(text, HasSubstr(kMainRendererPath));
}

// --- Keys ---------------------------------------------------------------------------------------------

TEST_F(InputRouting, KeysAreTranslatedForTheKeyFocusView) {
    load();
    ASSERT_EQ(errorText(shared->setKeyFocus(view("ui.main-window.left.button"), false)), "");
    struct Case {
        const char* name;
        int32_t keyCode;
        bool ctrl, shift;
        int32_t sent; // 0: nothing reaches the view
    };
    const Case cases[] = {
        {"Ctrl+S", 'S', true, false, 0},
        {"Ctrl+Shift+Z", 'Z', true, true, CWindowRenderer::kKeyCodeRedo},
        {"Ctrl+Y", 'y', true, false, CWindowRenderer::kKeyCodeRedo},
        {"Ctrl+Z", 'z', true, false, CWindowRenderer::kKeyCodeUndo},
        {"Ctrl+A", 'a', true, false, CWindowRenderer::kKeyCodeSelectAll},
        {"Shift+undo", CWindowRenderer::kKeyCodeUndo, false, true, CWindowRenderer::kKeyCodeRedo},
        {"Shift+insert", CWindowRenderer::kKeyCodeInsert, false, true, CWindowRenderer::kKeyCodePaste},
        {"Ctrl+insert", CWindowRenderer::kKeyCodeInsert, true, false, CWindowRenderer::kKeyCodeCopy},
        {"Ctrl+backspace", kKeyCodeBackspace, true, false, kKeyCodeBackspace},
        {"Ctrl+up", kKeyCodeUp, true, false, 0},
        {"0xE00F", CWindowRenderer::kKeyCodeUnsentE00F, false, false, 0},
        {"code 0", 0, false, false, 0},
        {"plain character", 'q', false, true, 'q'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLog.clear();
        ASSERT_EQ(send(main, kEventKeyPress, {0, 0},
                       {{kParamKeyCode, c.keyCode}, {kParamIsCtrl, c.ctrl}, {kParamIsShift, c.shift}}),
                  "");
        if (c.sent == 0) {
            EXPECT_THAT(gLog, IsEmpty());
            continue;
        }
        EXPECT_THAT(gLog, ElementsAre("button key-press"));
        EXPECT_EQ(gLastParams[kParamKeyCode], std::to_string(c.sent));
        EXPECT_EQ(gLastParams[kParamIsShift], c.shift ? "1" : "0");
    }
    // A key-focus view below a disabled view gets nothing.
    ASSERT_EQ(errorText(view("ui.main-window.left")->setAttributeInt(CString(kAttrIsDisabled), 1, true)), "");
    gLog.clear();
    ASSERT_EQ(send(main, kEventKeyPress, {0, 0}, {{kParamKeyCode, 'q'}}), "");
    EXPECT_THAT(gLog, IsEmpty());
}

// Tab moves the key focus through the window's keyboard controls in reading order, Shift+Tab back, round
// at either end; a hidden control, a control below a hidden view and a disabled one are passed over.
TEST_F(InputRouting, TabPassesOverControlsThatAreNotShown) {
    const std::string strip = "width=\"full-simple\" height=\"20\" placement=\"top\" ";
    auto control = [&](const char* name, const std::string& attrs = "") {
        return std::string("<test:recording-control name=\"") + name + "\" " + strip +
               "is-focusable=\"true\" " + attrs + "/>";
    };
    ASSERT_EQ(loadWindows(rec("main-window", "is-root-view=\"true\" width=\"200\" height=\"100\"",
                              "<test:window-renderer name=\"window-renderer\" is-main-window=\"true\"/>" +
                                  control("first") + control("hidden", "is-hidden=\"true\"") +
                                  rec("box", strip + "is-hidden=\"true\"", control("inside")) +
                                  control("off", "is-disabled=\"true\"") + control("last"))),
              "");
    main = renderer();
    ASSERT_NE(main, nullptr);
    openAndTile(main, kMainFrame);
    auto tab = [&](bool shift) {
        EXPECT_EQ(send(main, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeTab}, {kParamIsShift, shift}}),
                  "");
        const std::string path = shared->getKeyFocusViewPath().toStdString();
        return path.substr(path.rfind('.') + 1);
    };
    std::vector<std::string> forward, backward;
    for (int i = 0; i < 3; ++i) forward.push_back(tab(false));
    for (int i = 0; i < 3; ++i) backward.push_back(tab(true));
    EXPECT_THAT(forward, ElementsAre("first", "last", "first"));
    EXPECT_THAT(backward, ElementsAre("last", "first", "last"));
}

// Escape that no view takes closes a window of our own (here the popup), also when it comes to the main
// window (the pointer back on it); the main window stays, and with none of our own open nothing closes.
// With a key-focus view that is no keyboard control it goes to that view instead.
TEST_F(InputRouting, EscapeWithoutAKeyFocusViewClosesAWindowOfOurOwnOnly) {
    load();
    ASSERT_EQ(send(main, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeEscape}}), "");
    EXPECT_THAT(gLog, IsEmpty());
    EXPECT_TRUE(main->isOpen);
    dropWindows();

    load("", "", true);
    for (CTestRenderer* to : {main, popup}) {
        gLog.clear();
        ASSERT_EQ(send(to, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeEscape}}), "");
        EXPECT_THAT(gLog, ElementsAre("popup close-window"));
        EXPECT_TRUE(main->isOpen);
    }

    gLog.clear();
    ASSERT_EQ(press(kOverButton), ""); // the button takes the key focus
    ASSERT_EQ(release(kOverButton), "");
    gLog.clear();
    ASSERT_EQ(send(main, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeEscape}}), "");
    EXPECT_THAT(gLog, ElementsAre("button key-press"));
}

// One Escape closes one window, the newest of our own, whichever window the key came to: with a window
// opened from the popup ("inner"), Escape in the popup, the main window or "inner" itself closes "inner".
// When "inner" is modal, the windows it blocks take no other key, but Escape still closes it.
TEST_F(InputRouting, EscapeClosesTheNewestWindowWhereverItComes) {
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "modal" : "not modal");
        load("", "", true, true);
        if (modal) {
            ASSERT_EQ(errorText(inner->rootView->setAttributeInt(CString(kAttrIsModalWindow), 1, true)), "");
            ASSERT_EQ(errorText(shared->updateBlockedWindows()), "");
            ASSERT_TRUE(popup->isInputBlocked());
            ASSERT_TRUE(main->isInputBlocked());
        }
        for (CTestRenderer* to : {popup, main, inner}) {
            gLog.clear();
            ASSERT_EQ(send(to, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeEscape}}), "");
            EXPECT_THAT(gLog, ElementsAre("inner close-window")) << to->getFullName().toStdString();
        }
        if (modal) {
            gLog.clear();
            ASSERT_EQ(send(main, kEventKeyPress, {0, 0}, {{kParamKeyCode, kKeyCodeTab}}), "");
            ASSERT_EQ(send(popup, kEventKeyPress, {0, 0}, {{kParamKeyCode, 'q'}}), "");
            EXPECT_THAT(gLog, IsEmpty());
            EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), "");
        }
        dropWindows();
    }
}

} // namespace
} // namespace qel::test
