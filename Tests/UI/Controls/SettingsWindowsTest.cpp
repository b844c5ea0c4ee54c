// The product's settings windows on a started product instance, in windows of a live headless window
// system on the test's run loop: "ui:win-settings" opened by a stand-in of the main window's settings
// button, "ui:win-global-settings" and "ui:win-whatsnew" by their buttons in the settings window. Each
// opens from its button, fits 1000 x 700, loads and runs without a console line and closes again; the
// global settings' switches and precisions reach the objects that read them, and the precision
// sliders paint their tracks from end to end; the settings window takes the stored scale in points and
// pixels; the version history lists the shared document's versions, with no sub-list arrow on a row;
// the popup list opened from the main window scrolls rows past its 16 beside an opened track.
#include "Audio/CAudioWrapper.h"
#include "ControlsProductSupport.h"
#include "Core/CAppData.h"
#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Platform/DrawSurface.h"
#include "Platform/Window.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CDynList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CStyle.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CURLOpener.h"
#include "UI/CValueList.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewCommand.h"
#include "UI/CViewDrawArea.h"
#include "UI/CViewPopups.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CSimpleSlider.h"

#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr const char* kWinSettings = "ui:win-settings";
constexpr const char* kWinColorEditor = "ui:uicolor-editor";
constexpr const char* kIdColorEditor = "uicolor-editor";
// The windows' "window-position-id"s and the buttons that open and close them.
constexpr const char* kIdMain = "plugin";
constexpr const char* kIdSettings = "settings";
constexpr const char* kIdGlobalSettings = "global-settings";
constexpr const char* kIdWhatsNew = "whatsnew";
constexpr const char* kButtonGlobalSettings = ".windows-row.button-global-settings";
constexpr const char* kButtonWhatsNew = ".windows-row.button-whats-new";
constexpr const char* kButtonClose = ".footer.button-close";
constexpr const char* kAttrIsMainWindow = "is-main-window";
constexpr const char* kAttrWindowAlignment = "window-alignment";
constexpr const char* kTagWindowRenderer = "ui:window-renderer";
constexpr const char* kTimingOpen = "Open window on: ";
constexpr const char* kTimingFirstRender = " // First render time: ";
constexpr const char* kItemWinposStore = "winpos-store";
constexpr const char* kAttrPluginTech = "plugin-tech";
constexpr const char* kCredit = "VST3 PlugIn Technology by Steinberg";
// The popup list's opener parameters and what its scroll track keeps open beside the rows (units).
constexpr const char* kParamPopupTextSource = "popup-text-source";
constexpr const char* kParamPopupMaxItemCount = "popup-max-item-count";
constexpr int32_t kPopupMaxRows = 16;
constexpr double kScrollTrackWidth = 22.0;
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
        // The windows at the scale of their units, whatever an earlier test of the program stored.
        appDataLocal()->writeString(S(kAppDataUIScale), S("1.0"), nullptr);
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
        node.addAttribute(S(kAttrWindowPositionId), S(kIdMain));
        node.addAttribute(S(kAttrWidth), S("866"));
        node.addAttribute(S(kAttrHeight), S("192"));
        node.addChild(S(kTagWindowRenderer), S("window-renderer"))
            ->addAttribute(S(kAttrIsMainWindow), S("true"));
        CTemplateNode* button = node.addChild(S(kTagButtonBase), S("button-settings"));
        button->addAttribute(S(kAttrTitle), S("Settings"));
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
        ASSERT_TRUE(runUntil([&] { return windowOf(kIdMain) != nullptr; }));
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
    // Opens the settings window and from it the global settings window.
    CWindowRenderer* openGlobalSettings() {
        CWindowRenderer* settings = openFrom(settingsButton, kIdSettings);
        if (!settings) return nullptr;
        return openFrom(in<CView>(settings, kButtonGlobalSettings), kIdGlobalSettings);
    }
    static std::string stored(const char* item) {
        return appDataGlobal()->readString(S(item), S("")).toStdString();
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
        const char* button;  // in the settings window; null: the main window's settings button
        const char* close;   // the window's close button; null: the window's own close request
        const char* heading; // the caption naming the window as its title does; null: none checked
    };
    const Row rows[] = {
        {kIdSettings, nullptr, nullptr, ".heading"},
        {kIdGlobalSettings, kButtonGlobalSettings, kButtonClose, nullptr},
        {kIdWhatsNew, kButtonWhatsNew, kButtonClose, nullptr},
        {kIdColorEditor, ".colors-row.button-edit-colors", ".header.button-close", ".header.heading"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("window ") + row.positionId);
        // The colour-scheme editor's window comes with its own template, when the document has it.
        if (std::string(row.positionId) == kIdColorEditor && !ui->hasTemplate(S(kWinColorEditor))) continue;
        CConsoleCapture console;
        CWindowRenderer* settings = windowOf(kIdSettings);
        CView* button = row.button ? in<CView>(settings, row.button) : settingsButton;
        ASSERT_NE(button, nullptr);
        CWindowRenderer* r = openFrom(button, row.positionId);
        ASSERT_NE(r, nullptr);
        const plat::Rect frame = r->nativeWindow->frame();
        EXPECT_GT(frame.w, 0.0);
        EXPECT_LE(frame.w, kMaxWindowWidth);
        EXPECT_GT(frame.h, 0.0);
        EXPECT_LE(frame.h, kMaxWindowHeight);
        if (row.heading) {
            auto* heading = in<CView>(r, row.heading);
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->getAttrString(kAttrTitle), r->rootView->getAttrString(kAttrTitle));
        }
        // 100 frames at the shared frame rate.
        settle(100 * 1000 / 40);
        EXPECT_THAT(messages(console), ::testing::IsEmpty());
        if (row.button == nullptr) continue; // the settings window stays open for the next rows
        if (row.close)
            ASSERT_EQ(click(in<CView>(r, row.close)), "");
        else
            ASSERT_EQ(errorText(r->runEvent(S(kEventCloseWindow), nullptr)), "");
        EXPECT_TRUE(runUntil([&] { return windowOf(row.positionId) == nullptr; }));
        EXPECT_THAT(messages(console), ::testing::IsEmpty());
    }
    CWindowRenderer* settings = windowOf(kIdSettings);
    ASSERT_NE(settings, nullptr);
    // The settings button closes its window again.
    ASSERT_EQ(click(settingsButton), "");
    EXPECT_TRUE(runUntil([&] { return windowOf(kIdSettings) == nullptr; }));
}

// The settings' buttons say what they do: the update check names the product, the colour-scheme
// editor's opener names its window.
TEST_F(SettingsWindows, TheUpdateButtonNamesTheProductAndTheEditorsOpenerItsWindow) {
    CWindowRenderer* settings = openFrom(settingsButton, kIdSettings);
    ASSERT_NE(settings, nullptr);
    auto* check = in<CButton>(settings, ".update-row.button-check");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->getAttrString(kAttrTitle).toStdString(), "Check for ZORVA Mag Stage update");
    auto* edit = in<CView>(settings, ".colors-row.button-edit-colors");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->getAttrString(kAttrHint).toStdString(), "Open [B]UI Color Editor[/B] window.");
}

// The global settings window's check boxes: each is ticked by its stored switch, and a click flips the
// stored value, which the global settings or the style read; a second click flips it back.
TEST_F(SettingsWindows, TheCheckBoxesFlipTheStoredSwitchesThatTheSettingsAndTheStyleRead) {
    CWindowRenderer* r = openGlobalSettings();
    ASSERT_NE(r, nullptr);
    auto* settings = dynamic_cast<CGlobalSettings*>(editor->findObject(S("ui.global-settings")));
    auto* style = dynamic_cast<CStyle*>(editor->findObject(S("ui.style")));
    CObject* winpos = editor->findObject(S("ui.global-data.winpos-store"));
    ASSERT_TRUE(settings && style && winpos);
    struct Row {
        const char* checkbox;
        const char* item; // in the global store
        std::function<bool()> reader;
    };
    const Row rows[] = {
        {"show-knob-labels", kAttrShowKnobLabels, [&] { return settings->showKnobLabels; }},
        {"radial-knob-mode", kAttrRadialKnobMode, [&] { return settings->radialKnobMode; }},
        {"mouse-wheel-on-lists", kAttrIsMouseWheelOnLists, [&] { return settings->isMouseWheelOnLists; }},
        {"show-virtual-keyboard", kAttrShowVirtualKeyboard, [&] { return settings->showVirtualKeyboard; }},
        {"tablet-mode", kAttrTabletMode, [&] { return settings->tabletMode; }},
        {"ui-shadows", CStyle::kAttrUiShadows, [&] { return !style->getAttrBool(kAttrIsShadowHidden); }},
        {"winpos-store", kItemWinposStore, [&] { return winpos->getAttrBool(kItemWinposStore); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("check box ") + row.checkbox);
        auto* box = in<CButton>(r, (std::string(".") + row.checkbox).c_str());
        ASSERT_NE(box, nullptr);
        const bool before = row.reader();
        EXPECT_EQ(box->isActive(), before);
        for (const bool expected : {!before, before}) {
            ASSERT_EQ(click(box), "");
            EXPECT_EQ(stored(row.item), expected ? "true" : "false");
            EXPECT_TRUE(runUntil([&] { return row.reader() == expected && box->isActive() == expected; }));
        }
    }
}

// The precision sliders show the stored settings within their ranges (the drag precision from 0.4) and
// paint their thumbs there, and the global settings map the same stored value onto their working
// precision.
TEST_F(SettingsWindows, TheSlidersShowAndPaintTheStoredPrecisions) {
    appDataGlobal()->writeString(S(kAttrDragPrecision), S("0.7"), nullptr);
    appDataGlobal()->writeString(S(kAttrMouseWheelPrecision), S("0.25"), nullptr);
    CWindowRenderer* r = openGlobalSettings();
    ASSERT_NE(r, nullptr);
    auto* settings = dynamic_cast<CGlobalSettings*>(editor->findObject(S("ui.global-settings")));
    ASSERT_NE(settings, nullptr);
    auto* drag = in<CSimpleSlider>(r, ".drag-row.slider-drag");
    auto* wheel = in<CSimpleSlider>(r, ".wheel-row.slider-wheel");
    ASSERT_TRUE(drag && wheel);
    // (0.7 - 0.4) / (1 - 0.4) of the drag slider's range, a quarter of the wheel slider's.
    EXPECT_TRUE(runUntil([&] { return std::abs(drag->position - 0.5) < 1e-9; })) << drag->position;
    EXPECT_NEAR(wheel->position, 0.25, 1e-9);
    // Drag precision 0.05 x 0.02^v, wheel precision 0.2 x 0.025^v.
    EXPECT_NEAR(settings->dragPrecision, 0.05 * std::pow(0.02, 0.7), 1e-12);
    EXPECT_NEAR(settings->mouseWheelPrecision, 0.2 * std::pow(0.025, 0.25), 1e-12);
    // The thumb's centre: the clip box's left edge, half the thumb and the position's share of the
    // travel (the view's width less the thumb's).
    const double travel = drag->area->totalBox.width - drag->thumbWidth;
    EXPECT_DOUBLE_EQ(drag->travel, travel);
    EXPECT_EQ(drag->thumbX, drag->originX + roundToInt32(drag->thumbWidth * 0.5 + 0.5 * travel));

    // Painted: the thumb (and its shadow) centred on that point along the slider's middle row.
    const auto* surface = dynamic_cast<const plat::MemorySurface*>(r->nativeWindow->surface());
    ASSERT_NE(surface, nullptr);
    const int32_t left = int32_t(drag->area->clipBox.x), right = left + int32_t(drag->area->clipBox.width);
    const uint32_t background = surface->pixel(left - 2, drag->thumbY);
    int32_t first = -1, last = -1;
    for (int32_t x = drag->thumbX - int32_t(drag->thumbWidth); x <= drag->thumbX + int32_t(drag->thumbWidth);
         ++x)
        if (x >= left && x < right && surface->pixel(x, drag->thumbY) != background) {
            if (first < 0) first = x;
            last = x;
        }
    ASSERT_GE(first, 0) << "no thumb painted about x " << drag->thumbX;
    EXPECT_LE(std::abs((first + last) - 2 * drag->thumbX), 1) << "painted from " << first << " to " << last;
    EXPECT_GE(last - first + 1, int32_t(drag->thumbWidth) - 1); // the thumb, within its wider shadow
    appDataGlobal()->writeString(S(kAttrDragPrecision), S("0.5"), nullptr);
    appDataGlobal()->writeString(S(kAttrMouseWheelPrecision), S("0.5"), nullptr);
}

// Each precision slider paints its track along its whole middle: on the track's centre row every pixel
// between the track's ends, but those under the thumb's shadow, has the colour of the middle's first
// pixel, and that is not the panel's.
TEST_F(SettingsWindows, TheSliderTracksRunBetweenTheirEnds) {
    CWindowRenderer* r = openGlobalSettings();
    ASSERT_NE(r, nullptr);
    settle(100);
    const auto* surface = dynamic_cast<const plat::MemorySurface*>(r->nativeWindow->surface());
    ASSERT_NE(surface, nullptr);
    for (const char* path : {".wheel-row.slider-wheel", ".shift-row.slider-shift", ".drag-row.slider-drag"}) {
        SCOPED_TRACE(std::string("slider ") + path);
        auto* slider = in<CSimpleSlider>(r, path);
        ASSERT_NE(slider, nullptr);
        const TRectI middle = slider->drawArea(int32_t(slider->trackAreas[1]))->pixelRect;
        ASSERT_GT(middle.w, slider->thumbWidth);
        const int32_t y = slider->thumbY;
        const int32_t shadowHalf = slider->shadowLayers.width / 2 + 1;
        const uint32_t panel = surface->pixel(int32_t(slider->area->clipBox.x) - 2, y);
        const uint32_t track = surface->pixel(middle.x, y);
        EXPECT_NE(track, panel);
        int32_t off = 0;
        for (int32_t x = middle.x; x < middle.x + middle.w; ++x)
            if (std::abs(x - slider->thumbX) > shadowHalf && surface->pixel(x, y) != track) ++off;
        EXPECT_EQ(off, 0) << "of " << middle.w << " pixels from x " << middle.x;
    }
}

// The settings window follows the stored user-interface scale (the root's "VisualScale" is 0): its
// window is its size in units times the scale, in points and in the pixels of its surface; the footer
// shows the version and the host adapter's credit.
TEST_F(SettingsWindows, TheSettingsWindowTakesTheStoredScaleAndShowsTheVersionAndTheCredit) {
    ASSERT_EQ(errorText(editor->setAttribute(S(kAttrPluginTech), S(kCredit), true)), "");
    appDataLocal()->writeString(S(kAppDataUIScale), S("1.5"), nullptr);
    settle(20);
    CWindowRenderer* r = openFrom(settingsButton, kIdSettings);
    ASSERT_NE(r, nullptr);
    const double width = r->rootView->getAttrReal(kAttrWidth), height = r->rootView->getAttrReal(kAttrHeight);
    const plat::Rect frame = r->nativeWindow->frame();
    EXPECT_DOUBLE_EQ(frame.w, std::round(width * 1.5));
    EXPECT_DOUBLE_EQ(frame.h, std::round(height * 1.5));
    const auto* surface = dynamic_cast<const plat::MemorySurface*>(r->nativeWindow->surface());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->pixelWidth(), int32_t(std::round(width * 1.5)));
    EXPECT_EQ(surface->pixelHeight(), int32_t(std::round(height * 1.5)));
    auto* credit = in<CView>(r, ".footer.credit");
    auto* version = in<CView>(r, ".footer.version");
    ASSERT_TRUE(credit && version);
    EXPECT_EQ(credit->getAttrString(kAttrTitle), S(kCredit));
    const CString appVersion =
        CObject::getSharedObject()->findObject(S("project"))->getAttrString(kAttrAppVersion);
    EXPECT_EQ(version->getAttrString(kAttrTitle), S("Version ") + appVersion);
    appDataLocal()->writeString(S(kAppDataUIScale), S("1.0"), nullptr);
}

// The version history lists every entry of the shared document's "whatsnew" children, one paragraph
// per row of its dynamic list, the newest version first.
TEST_F(SettingsWindows, TheVersionHistoryListsTheVersionsNewestFirst) {
    CWindowRenderer* settings = openFrom(settingsButton, kIdSettings);
    ASSERT_NE(settings, nullptr);
    CWindowRenderer* r = openFrom(in<CView>(settings, kButtonWhatsNew), kIdWhatsNew);
    ASSERT_NE(r, nullptr);
    auto* list = in<CTextView>(r, ".list");
    auto* history = r->rootView->findObject(S(".whats-new"));
    auto* rows = dynamic_cast<CDynListWhatsNew*>(history);
    ASSERT_TRUE(list && rows);
    CArray<CString*> items;
    rows->fillList(0, items);
    ASSERT_GT(items.size(), 0);
    EXPECT_EQ(list->wrapper->getParagraphCount(), items.size());
    EXPECT_EQ(items[0]->toStdString().rfind("[B]Version 1.8, ", 0), 0u) << items[0]->toStdString();
    // The settings' footer names the same version as the history's newest heading.
    const std::string newest = items[0]->toStdString();
    auto* version = in<CView>(settings, ".footer.version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getAttrString(kAttrTitle).toStdString(), newest.substr(3, newest.find(',') - 3));
    // The rows are the history's root list, whose rows open no sub-list: no row shows the arrow.
    EXPECT_EQ(list->listId, rows->getSubListId(-1, 0));
    ASSERT_TRUE(runUntil([&] { return list->drawRowCount > 0; }));
    for (int32_t i = 0; i < list->drawRowCount; ++i)
        EXPECT_FALSE(list->drawList[size_t(i)].showArrow) << "drawn row " << i;
    // The rule between two versions runs across the list, not as a short stub at its left.
    bool ruled = false;
    for (int32_t i = 0; i < list->drawRowCount; ++i) {
        const TTextDrawRow& row = list->drawList[size_t(i)];
        if (!row.hasSeparator) continue;
        ruled = true;
        ASSERT_GT(row.runCount, 0);
        ASSERT_NE(row.runs[0].blits[0], nullptr);
        EXPECT_GE(double(row.runs[0].blits[0]->width), list->area->clipBox.width) << "drawn row " << i;
    }
    EXPECT_TRUE(ruled);
    // Taller than the window: the list shows part of it and its bar stands along its right edge.
    EXPECT_LT(list->getAttrReal(kAttrRatioY), 1.0);
    auto* bar = in<CView>(r, ".list.scroller-v.bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->area->clipBox.height, 0.0);
}

// The popup list shows at most 16 rows. Five rows fit: the list does not scroll and its track stays
// closed. Forty rows of the same width overflow: the track opens along the right edge, 22 units wide,
// with the bar painted in it, and the window is wider by the track, so the rows stay uncovered.
// The settings' drop-down lists open as wide as their buttons (the scale list under its 90-unit button).
TEST_F(SettingsWindows, TheSettingsDropDownListsAreAsWideAsTheirButtons) {
    CWindowRenderer* settings = openFrom(settingsButton, kIdSettings);
    ASSERT_NE(settings, nullptr);
    for (const char* path : {".scale-row.selector-scale.button", ".colors-row.quick-colors"}) {
        SCOPED_TRACE(path);
        auto* button = in<CView>(settings, path);
        ASSERT_NE(button, nullptr);
        CEventParams params;
        ASSERT_EQ(errorText(button->runEvent(S(kEventMousePress), &params)), "");
        CWindowRenderer* r = nullptr;
        ASSERT_TRUE(runUntil([&] {
            for (const CString& windowPath : shared->getWindowPaths())
                if (CWindowRenderer* w = shared->findWindowRenderer(windowPath);
                    w && w->isOpen && w->paintCount > 0 && w->rootView->getAttrBool(kAttrIsPopupWindow))
                    r = w;
            return r != nullptr;
        }));
        EXPECT_GE(r->rootView->area->totalBox.width, button->area->totalBox.width);
        ASSERT_EQ(errorText(button->runEvent(S(kEventMouseRelease), &params)), "");
        ASSERT_EQ(errorText(r->runEvent(S(kEventCloseWindow), nullptr)), "");
        settle(300);
    }
}

// A popup list marks its current row in the palette's selected-item colour with the item text colour
// on it, as the palette names them, not in a dark fallback that hides the text.
TEST_F(SettingsWindows, APopupListDrawsItsCurrentRowInThePalettesSelectionColours) {
    CObject* values = nullptr;
    ASSERT_EQ(errorText(mainWindow->addChild(&values, S(kTagValueListManual), S("current-rows"), true)), "");
    auto* list = dynamic_cast<CValueList*>(values);
    ASSERT_NE(list, nullptr);
    CArray<CString*> rows;
    for (const char* row : {"80%", "90%", "100%"}) rows.add(S(row));
    ASSERT_EQ(errorText(list->setValues(rows)), "");
    CEventParams params;
    params.findOrInsertC(kParamPopupTag)->value.setString(S(CTextView::kTagPopupList));
    params.findOrInsertC(kParamPopupTextSource)->value.setString(values->getFullName());
    params.findOrInsertC("selected-item")->value.setInt(2);
    ASSERT_EQ(errorText(settingsButton->runEvent(S(kEventPopupToggle), &params)), "");
    CWindowRenderer* r = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (const CString& path : shared->getWindowPaths())
            if (CWindowRenderer* w = shared->findWindowRenderer(path);
                w && w->isOpen && w->paintCount > 0 && w->rootView->getAttrBool(kAttrIsPopupWindow))
                r = w;
        return r != nullptr;
    }));
    auto* rowsView = in<CTextView>(r, ".list");
    ASSERT_NE(rowsView, nullptr);
    EXPECT_EQ(rowsView->wrapper->selectedParagraph, 2);
    auto* palette = dynamic_cast<CDynamicPalette*>(mainWindow->findObject(S("/ui.palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(rowsView->selectRamp && rowsView->selectTextRamp);
    EXPECT_EQ(rowsView->selectRamp->entryPixel(255),
              palette->getColor(S("PopupItemSelected"), 0.0)->entryPixel(255));
    EXPECT_EQ(rowsView->selectTextRamp->entryPixel(255),
              palette->getColor(S("PopupItemText"), 0.0)->entryPixel(255));
    ASSERT_EQ(errorText(settingsButton->runEvent(S(kEventPopupToggle), &params)), "");
}

TEST_F(SettingsWindows, APopupListScrollsItsRowsWhenTheyOverflow) {
    struct Popup {
        double width = 0.0;
        double ratio = 0.0;
        double trackWidth = -1.0;
    };
    auto open = [&](int32_t count) {
        Popup out;
        const std::string name = "rows-" + std::to_string(count);
        CObject* values = nullptr;
        EXPECT_EQ(errorText(mainWindow->addChild(&values, S(kTagValueListManual), S(name.c_str()), true)),
                  "");
        auto* list = dynamic_cast<CValueList*>(values);
        if (!list) return out;
        CArray<CString*> rows;
        for (int32_t i = 1; i <= count; ++i)
            rows.add(S((std::string(i < 10 ? "Row 0" : "Row ") + std::to_string(i)).c_str()));
        EXPECT_EQ(errorText(list->setValues(rows)), "");
        CEventParams params;
        params.findOrInsertC(kParamPopupTag)->value.setString(S(CTextView::kTagPopupList));
        params.findOrInsertC(kParamPopupTextSource)->value.setString(values->getFullName());
        params.findOrInsertC(kParamPopupMaxItemCount)->value.setInt(kPopupMaxRows);
        EXPECT_EQ(errorText(settingsButton->runEvent(S(kEventPopupToggle), &params)), "");
        CWindowRenderer* r = nullptr;
        runUntil([&] {
            for (const CString& path : shared->getWindowPaths())
                if (CWindowRenderer* w = shared->findWindowRenderer(path);
                    w && w->isOpen && w->paintCount > 0 && w->rootView->getAttrBool(kAttrIsPopupWindow))
                    r = w;
            return r != nullptr;
        });
        if (!r) return out;
        settle(500); // the track's morph and the window's new width
        auto* rowsView = in<CTextView>(r, ".list");
        auto* track = in<CView>(r, ".list.scroller-v");
        auto* bar = in<CView>(r, ".list.scroller-v.bar");
        EXPECT_TRUE(rowsView && track && bar);
        if (!rowsView || !track || !bar) return out;
        const TAreaRect& window = r->rootView->area->totalBox;
        out.width = window.width;
        out.ratio = rowsView->getAttrReal(kAttrRatioY);
        out.trackWidth = track->area->totalBox.width;
        if (out.ratio < 1.0) {
            // Along the window's right edge, and the bar's thumb at the top of the track is painted.
            EXPECT_EQ(track->area->totalBox.x + out.trackWidth, window.x + window.width);
            const auto* surface = dynamic_cast<const plat::MemorySurface*>(r->nativeWindow->surface());
            EXPECT_NE(surface, nullptr);
            if (surface) {
                const TAreaRect& b = bar->area->totalBox;
                const int32_t x = int32_t(b.x + b.width / 2), y = int32_t(b.y) + 4;
                EXPECT_NE(surface->pixel(x, y), surface->pixel(x - int32_t(out.trackWidth), y));
            }
        }
        // The same request closes it; the renderer goes with its window, so it is looked for by name.
        const CString path = r->getFullName();
        EXPECT_EQ(errorText(settingsButton->runEvent(S(kEventPopupToggle), &params)), "");
        EXPECT_TRUE(runUntil([&] { return shared->findWindowRenderer(path) == nullptr; }));
        return out;
    };
    const Popup fits = open(5);
    EXPECT_DOUBLE_EQ(fits.ratio, 1.0);
    EXPECT_DOUBLE_EQ(fits.trackWidth, 0.0);
    const Popup overflows = open(40);
    EXPECT_LT(overflows.ratio, 1.0);
    EXPECT_DOUBLE_EQ(overflows.trackWidth, kScrollTrackWidth);
    EXPECT_DOUBLE_EQ(overflows.width, fits.width + kScrollTrackWidth);
}

} // namespace
} // namespace qel::test

// The editor's own hints speak to the user in one voice: an instruction ("Close this window.", "Save
// the color scheme to a file.") rather than a description of the control, and in the spelling of the
// window names they sit beside ("UI Color Editor").
TEST(SettingsTexts, TheHintsInstructInOneSpelling) {
    std::ifstream in(QEL_USER_INTERFACE_XML);
    ASSERT_TRUE(in);
    const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex hint("hint=\"([^\"]*)\"");
    const std::regex describing("^(Closes|Opens|Loads|Saves|Copies|Deletes|Adds|Renames) ");
    int32_t hints = 0;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), hint); it != std::sregex_iterator();
         ++it) {
        const std::string text = (*it)[1].str();
        ++hints;
        EXPECT_EQ(text.find("olour"), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, describing)) << text;
    }
    EXPECT_GT(hints, 0);
}
