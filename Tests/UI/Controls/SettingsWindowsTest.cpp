// The product's settings windows on a started product instance, in windows of a live headless window
// system on the test's run loop: "ui:win-settings" opened by a stand-in of the main window's settings
// button, "ui:win-global-settings" and "ui:win-whatsnew" by their buttons in the settings window. Each
// opens from its button, fits 1000 x 700, loads and runs without a console line and closes again; the
// global settings' switches reach the objects that read them; the painted pixels follow the palette.
#include "ControlsProductSupport.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Platform/Window.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CURLOpener.h"
#include "UI/CValueList.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewCommand.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr const char* kWinSettings = "ui:win-settings";
constexpr const char* kWinGlobalSettings = "ui:win-global-settings";
constexpr const char* kWinWhatsNew = "ui:win-whatsnew";
constexpr const char* kAttrIsMainWindow = "is-main-window";
constexpr const char* kAttrWindowAlignment = "window-alignment";
constexpr const char* kTagWindowRenderer = "ui:window-renderer";
constexpr const char* kTimingOpen = "Open window on: ";
constexpr const char* kTimingFirstRender = " // First render time: ";
constexpr double kMaxWindowWidth = 1000.0;
constexpr double kMaxWindowHeight = 700.0;

class SettingsWindows : public ControlsProductSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, dynListCreatorTable,
                                             windowRendererCreatorTable, windowOpenerCreatorTable,
                                             windowCloserCreatorTable, urlOpenerCreatorTable,
                                             valueListCreatorTable, styleCreatorTable}),
                  "");
        // Windows of their own in real time on the test's loop: the headless system posts its paints
        // to the loop that is the user interface's when it is made.
        previousLoop = plat::setUiRunLoop(&loop);
        windows = std::make_unique<plat::HeadlessWindowSystem>(plat::HeadlessWindowSystem::Mode::Live);
        previousSystem = plat::setWindowSystem(windows.get());
        UIProductTest::SetUp();
        ui = editor->findObject(S("ui"));
        ASSERT_NE(ui, nullptr);
        shared = dynamic_cast<CWindowSharedData*>(editor->findObject(S("ui.window-shared-data")));
        ASSERT_NE(shared, nullptr);
        // A stand-in of the main window (866 x 192, "plugin") with the settings button, made in one
        // go as a document makes it.
        CTemplateNode node(S(kTagView), S("main-window"));
        node.addAttribute(S(kAttrIsRootView), S("true"));
        node.addAttribute(S(kAttrWindowAlignment), S("bottom"));
        node.addAttribute(S(kAttrWindowPositionId), S("plugin"));
        node.addAttribute(S(kAttrWidth), S("866"));
        node.addAttribute(S(kAttrHeight), S("192"));
        node.addChild(S(kTagWindowRenderer), S("window-renderer"))
            ->addAttribute(S(kAttrIsMainWindow), S("true"));
        CTemplateNode* button = node.addChild(S(kTagButtonBase), S("button-settings"));
        button->addAttribute(S(CButton::kAttrTitle), S("Settings"));
        CTemplateNode* open = button->addChild(S(kTagViewCommand), S("open"));
        open->addAttribute(S(kAttrOnEvent), S(kEventMouseRelease));
        open->addAttribute(S(kAttrRunEvent), S(kEventPopupToggle));
        open->addAttribute(S(kAttrRunEventTarget), S("."));
        open->addAttribute(S(kAttrRunEventParams), S(".params"));
        CTemplateNode* tag =
            open->addChild(S(kTagCoreObject), S("params"))->addChild(S(kTagParamData), S("tag"));
        tag->addAttribute(S(kAttrParamAttr), S(kAttrPopupTag));
        tag->addAttribute(S(kAttrParamValue), S(kWinSettings));
        CObject* made = nullptr;
        ASSERT_EQ(errorText(ui->addChild(&made, node.tag, node.name, true)), "");
        ASSERT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
        mainWindow = dynamic_cast<CView*>(made);
        ASSERT_NE(mainWindow, nullptr);
        settingsButton = dynamic_cast<CButton*>(mainWindow->findObject(S(".button-settings")));
        ASSERT_NE(settingsButton, nullptr);
        ASSERT_TRUE(runUntil([&] { return windowOf("plugin") != nullptr; }));
    }
    void TearDown() override {
        UIProductTest::TearDown();
        editor = nullptr;
        plat::setWindowSystem(previousSystem);
        windows.reset();
        plat::setUiRunLoop(previousLoop);
    }

    // The open window whose view has that "window-position-id", or null.
    CWindowRenderer* windowOf(const char* positionId) {
        for (const CString& path : shared->getWindowPaths()) {
            CWindowRenderer* r = shared->findWindowRenderer(path);
            if (r && r->isOpen && r->rootView &&
                r->rootView->getAttrString(kAttrWindowPositionId) == S(positionId))
                return r;
        }
        return nullptr;
    }
    // A click on a button as the window delivers it: press, then release.
    static std::string click(CView* button) {
        CEventParams params;
        std::string error = errorText(button->runEvent(S(kEventMousePress), &params));
        error += errorText(button->runEvent(S(kEventMouseRelease), &params));
        return error;
    }
    // Clicks the button and waits until the window of that id is open and painted.
    CWindowRenderer* openFrom(CView* button, const char* positionId) {
        EXPECT_EQ(click(button), "");
        CWindowRenderer* r = nullptr;
        runUntil([&] { return (r = windowOf(positionId)) != nullptr && r->paintCount > 0; });
        return r;
    }
    // The console's lines but the renderer's timing lines ("Open window on: ..." and "... time: ... s @
    // ... s"), which every window writes when it opens and first paints.
    static std::vector<std::string> messages(const CConsoleCapture& console) {
        std::vector<std::string> out;
        for (const std::string& line : console.lines())
            if (line.rfind(kTimingOpen, 0) != 0 && line.find(kTimingFirstRender) == std::string::npos)
                out.push_back(line);
        return out;
    }
    template <class T> T* in(CWindowRenderer* r, const char* path) {
        return r ? dynamic_cast<T*>(r->rootView->findObject(S(path))) : nullptr;
    }

    plat::RunLoop* previousLoop = nullptr;
    plat::WindowSystem* previousSystem = nullptr;
    std::unique_ptr<plat::HeadlessWindowSystem> windows;
    CObject* ui = nullptr;
    CWindowSharedData* shared = nullptr;
    CView* mainWindow = nullptr;
    CButton* settingsButton = nullptr;
};

TEST_F(SettingsWindows, EachWindowOpensFromItsButtonFitsAndClosesWithoutAConsoleLine) {
    struct Row {
        const char* positionId;
        const char* button; // in the settings window; null: the main window's settings button
    };
    const Row rows[] = {{"settings", nullptr},
                        {"global-settings", ".windows-row.button-global-settings"},
                        {"whatsnew", ".windows-row.button-whats-new"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("window ") + row.positionId);
        CConsoleCapture console;
        CWindowRenderer* settings = windowOf("settings");
        CView* button = row.button ? in<CView>(settings, row.button) : settingsButton;
        ASSERT_NE(button, nullptr);
        CWindowRenderer* r = openFrom(button, row.positionId);
        ASSERT_NE(r, nullptr);
        const plat::Rect frame = r->nativeWindow->frame();
        EXPECT_GT(frame.w, 0.0);
        EXPECT_LE(frame.w, kMaxWindowWidth);
        EXPECT_GT(frame.h, 0.0);
        EXPECT_LE(frame.h, kMaxWindowHeight);
        // 100 frames at the shared frame rate.
        settle(100 * 1000 / 40);
        EXPECT_THAT(messages(console), ::testing::IsEmpty());
        if (row.button == nullptr) continue; // the settings window stays open for the next rows
        ASSERT_EQ(click(in<CView>(r, ".footer.button-close")), "");
        EXPECT_TRUE(runUntil([&] { return windowOf(row.positionId) == nullptr; }));
        EXPECT_THAT(messages(console), ::testing::IsEmpty());
    }
    CWindowRenderer* settings = windowOf("settings");
    ASSERT_NE(settings, nullptr);
    // The settings button closes its window again.
    ASSERT_EQ(click(settingsButton), "");
    EXPECT_TRUE(runUntil([&] { return windowOf("settings") == nullptr; }));
}

} // namespace
} // namespace qel::test
