// Screenshots of the editor of one adapter instance on the product's framework (linked whole, as in the
// bundle), in process, against the reference images of Screenshots/: the main window at UI scales 1,
// 1.5 and 2, the settings window its button opens and the colour editor that the settings' "Edit..."
// button opens; headless also the preset manager, every drop-down list of the main window and the settings
// opened at scale 1 (one with the pointer on a row), and the main window, the colour-scheme list and a list
// with the pointer on a row in the dark scheme "Black". Headless, the
// windows are memory surfaces of the scripted window system; under a private Xvfb (skipped without one) they
// are real X11 windows, the main one embedded in a host window of another client, read back with XGetImage,
// at Xft.dpi 96 and 192 (pixel scale 2). Both run on the scripted system's fake clock, so animations and
// morphs end at the same picture, with fresh settings and the pointer outside every window. Each picture is
// compared region by region, one region per view that draws; a caption or a knob changed in the window fails
// the region that shows it.
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "EditorScreenshot.h"
#include "Platform/Window.h"
#include "Platform/X11Window.h"
#include "RecordingRunLoop.h"
#include "Support/ErrorText.h"
#include "Support/OutsideTool.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/VirtualDisplay.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "host_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace qel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using ShotFrame = vst3test::RecordingFrame;

// The buttons that open the settings window (below the main window's root view) and the colour editor
// (below the settings window's), and the pictures' names.
constexpr const char* kSettingsButton = ".title-bar.settings";
constexpr const char* kEditColorsButton = ".colors-row.button-edit-colors";
constexpr const char* kShotSettings = "settings-1x";
constexpr const char* kShotColorEditor = "color-editor-1x";
// The main window at UI scale 1 on a display of pixel scale 2. It has the size of main-window-2x, but
// the window lays out in points there: what sits at a quarter point (the rows under the 16.25-point
// readouts) rounds to a whole point, one device pixel away from where UI scale 2 puts it.
constexpr const char* kShotPixelScale2 = "main-window-pixel-scale-2";
// The colour editor's list and the palette's list of colours it shows.
constexpr const char* kColorList = ".color-picker.color-selector.list";
constexpr const char* kPaletteColorList = "ui.palette.color-list";
// A device pixel of the settings window and of the colour editor that lies on the window's panel,
// left of every control.
constexpr struct { int32_t x, y; } kPanelSpot{6, 200};
// The preset manager's button in the main window and the settings' colour-scheme selector, whose list
// holds the factory schemes from "Gray" (row 0) to "Black" (row 10) and on.
constexpr const char* kPresetsButton = ".title-bar.button-popup-presets-main";
constexpr const char* kSchemeSelector = ".colors-row.quick-colors";
constexpr int32_t kGrayToBlack = 10;
constexpr const char* kShotPresetManager = "preset-manager-1x";
constexpr const char* kShotDarkScheme = "main-window-black-1x";
constexpr const char* kShotSchemeList = "color-scheme-list-black-1x";
// The drop-down lists at UI scale 1, each opened by a click on its button (below the main window's or the
// settings window's root view), pictured and closed without a choice. The flutter character has two
// values and switches instead of opening a list; the colour-scheme list is pictured in "Black".
struct TListShot {
    const char* name;
    const char* button;
    bool inSettings;
};
constexpr TListShot kListShots[] = {
    {"list-quick-presets-1x", ".title-bar.button-popup-presets-quick", false},
    {"list-channel-group-1x", ".title-bar.group.object0.button", false},
    {"list-emphasis-curve-1x", ".panels.record.row.mode.object0.button", false},
    {"list-impulse-1x", ".panels.playback.row.cab-selector.dropdown-button", false},
    {"list-oversampling-1x", ".panels.quality.quality-selector.object0.button", false},
    {"list-ui-scale-1x", ".scale-row.selector-scale.button", true},
};
// Lists with the pointer resting on a row that is not the chosen one: the oversampling list on "4X" in the
// factory scheme, the UI scale list on "90%" in "Black". The hovered row keeps its text readable on its
// bar.
struct THoveredShot {
    const char* name;
    const char* button; // below the root view of the window that holds it
    int32_t row;
};
constexpr THoveredShot kHoveredRowShot{"list-oversampling-hover-1x",
                                       ".panels.quality.quality-selector.object0.button", 3};
constexpr THoveredShot kHoveredRowShotDark{"list-ui-scale-hover-black-1x", ".scale-row.selector-scale.button",
                                           1};
// The least contrast of a row's text on its bar, the palette check's own figure for text.
constexpr double kRowTextContrast = 4.5;
// Views of the main window that the comparison's own test changes: the caption of what Auto gives, the
// output meter's caption and the first knob, the record gain.
constexpr const char* kHostQualityCaption = ".panels.quality.host-quality";
constexpr const char* kMeterOutCaption = ".panels.output.knobs.meter-out-column.caption";
constexpr const char* kRecordGainKnob = ".panels.record.knobs.recgain-column.recgain";
constexpr const char* kWriteVariable = "ZORVA_WRITE_SCREENSHOTS";

// The regions a picture of the window is compared by: every view of its layout that draws, each the
// visible part of its box rounded out to whole pixels (window pixels are the picture's device pixels) and
// named by its path below the root, and each row of a list (a text of several paragraphs) on its own.
// Views that draw nothing (layers, pointer notifiers) own no pixel; a popup below a view lays out in its
// own window and is left out.
std::vector<test::Region> regionsOf(CWindowRenderer* window) {
    std::vector<test::Region> regions;
    if (!window || !window->rootView || !window->rootView->area) return regions;
    auto layoutOf = [](const CViewArea* area) { return area->root ? area->root : area; };
    const CViewArea* layout = layoutOf(window->rootView->area);
    const std::string root = window->rootView->getFullName().toStdString();
    auto add = [&](const std::string& name, const TAreaRect& box, double top, double height) {
        const double bottom = std::min(box.y + box.height, top + height);
        top = std::max(box.y, top);
        if (box.width <= 0 || bottom <= top) return;
        const auto left = int32_t(std::floor(box.x)), y = int32_t(std::floor(top));
        regions.push_back(
            {name, left, y, int32_t(std::ceil(box.x + box.width)) - left, int32_t(std::ceil(bottom)) - y});
    };
    std::function<void(CObject*)> visit = [&](CObject* object) {
        for (CObject* child : object->children) {
            auto* view = dynamic_cast<CView*>(child);
            if (!view || !view->area || layoutOf(view->area) != layout) continue;
            const TAreaRect& box = view->area->clipBox;
            if (view->hasDrawing && view->totalDrawOpacity > 0) {
                const std::string fullName = view->getFullName().toStdString();
                const std::string name = fullName.substr(std::min(fullName.size(), root.size()));
                add(name, box, box.y, box.height);
                // A row's place in the text is local to the view's total box.
                auto* text = dynamic_cast<CTextView*>(view);
                const int32_t rows = text && text->wrapper ? text->wrapper->getParagraphCount() : 0;
                for (int32_t k = 0; rows > 1 && k < rows; ++k) {
                    const TParagraph& row = text->wrapper->getParagraph(k);
                    add(name + " row " + std::to_string(k) + " \"" + row.text.toStdString() + "\"", box,
                        view->area->totalBox.y + row.startY, row.height);
                }
            }
            visit(view);
        }
    };
    visit(window->rootView);
    return regions;
}

// The relative luminance of a picture's pixel and the contrast of two of them (sRGB, as the palette check
// computes it).
double luminanceOf(uint32_t pixel) {
    auto channel = [](uint32_t value) {
        const double c = double(value & 0xFF) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(pixel) + 0.7152 * channel(pixel >> 8) + 0.0722 * channel(pixel >> 16);
}
double contrastOf(uint32_t a, uint32_t b) {
    const double la = luminanceOf(a), lb = luminanceOf(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast that a pixel of the row's band (window pixels top to bottom, inside the list's
// box) has with the band's most frequent colour, its bar: what its text shows against it.
double rowTextContrast(const test::Picture& picture, const TAreaRect& box, double top, double height) {
    std::map<uint32_t, int32_t> counts;
    const int32_t x0 = int32_t(std::ceil(box.x)), x1 = int32_t(std::floor(box.x + box.width));
    const int32_t y0 = int32_t(std::ceil(top)), y1 = int32_t(std::floor(top + height));
    for (int32_t y = y0; y < y1 && y < picture.height; ++y)
        for (int32_t x = x0; x < x1 && x < picture.width; ++x) ++counts[picture.pixel(x, y)];
    if (counts.empty()) return 0.0;
    const uint32_t bar = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;
    double best = 1.0;
    for (const auto& [pixel, count] : counts) best = std::max(best, contrastOf(pixel, bar));
    return best;
}

// Where the pictures are shown and how the pointer reaches them: the scripted headless system, or an
// X11 system on the same loop.
struct ShotDriver {
    std::function<void(plat::Point global)> click;  // a left click at a global point
    std::function<void()> pointerAway;              // the pointer leaves every window
    std::function<void(plat::Point global)> moveTo; // the pointer rests at a global point
    std::function<test::Picture(CWindowRenderer*)> capture;
    std::function<void()> sync = [] {}; // before each pass: what the server has to say is in
    void* parentWindow = nullptr;
};

class Vst3EditorScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        // A new user's settings: what tests before stored in the program's folder (a colour scheme
        // saved, a quick colour) does not show in the pictures.
        destroyAppDataStores();
        effect = new CAudioWrapperVST3();
        host = IPtr<vst3host::HostApplication>(new vst3host::HostApplication);
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        frame = IPtr<ShotFrame>(new ShotFrame);
        std::filesystem::create_directories(failures);
    }
    void TearDown() override {
        setUIScale("1.0");
        system.setBackingScale(1.0);
        if (effect) {
            effect->terminate();
            effect->release();
        }
        destroyAppDataStores();
    }

    static void setUIScale(const char* scale) {
        appDataLocal()->writeString(CString(kAppDataUIScale), CString(scale), nullptr);
    }
    static CAudioWrapperVST3Editor* editorOf(const IPtr<IPlugView>& view) {
        return static_cast<CAudioWrapperVST3Editor*>(view.get());
    }
    static CWindowRenderer* mainRendererOf(const IPtr<IPlugView>& view) {
        auto* content = dynamic_cast<CAudioWrapperVST3EditorRenderer*>(editorOf(view)->getContent());
        return content ? content->renderer() : nullptr;
    }
    template <class T> static T* objectOf(const IPtr<IPlugView>& view, const std::string& path) {
        CObject* root = editorOf(view)->getUIRoot();
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
    }
    // The host pumps the loop while fake time passes: timers, the channel's replies, frames painted.
    void settle(const ShotDriver& driver, double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            driver.sync();
            frame->fireEventHandlers();
            system.advance(0.05);
        }
        driver.sync();
        frame->fireEventHandlers();
        system.runPending();
    }
    // The renderer of the window opened last.
    CWindowRenderer* newestWindow(const IPtr<IPlugView>& view, size_t expectedCount) {
        auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
        if (!shared || shared->getWindowPaths().size() != expectedCount) return nullptr;
        return objectOf<CWindowRenderer>(view, shared->getWindowPaths().back().toStdString());
    }
    // Clicks the middle of the view at path (below the window's root view) and lets the pointer go.
    void clickView(const ShotDriver& driver, CWindowRenderer* window, const std::string& path) {
        ASSERT_TRUE(window && window->rootView && window->nativeWindow);
        auto* target = dynamic_cast<CView*>(window->rootView->findObject(CString(path.c_str())));
        ASSERT_NE(target, nullptr) << path;
        const TAreaRect& box = target->area->totalBox;
        const plat::Rect at = window->nativeWindow->frame();
        driver.click({at.x + box.x + box.width / 2, at.y + box.y + box.height / 2});
        settle(driver, 0.1);
        driver.pointerAway();
        settle(driver, 2.0);
    }
    // Writes the picture (under ZORVA_WRITE_SCREENSHOTS when `writes`) or compares it with its reference;
    // a failure leaves its images under the name with the prefix.
    void check(const test::Picture& picture, const std::vector<test::Region>& regions,
               const std::string& name, bool writes, const std::string& prefix) {
        SCOPED_TRACE("picture " + prefix + name);
        if (const char* writeTo = std::getenv(kWriteVariable)) {
            if (writes) {
                EXPECT_EQ(test::writePicturePng(picture, std::string(writeTo) + "/" + name + ".png"), "");
            }
            return;
        }
        const std::string reference = std::string(EDITOR_SCREENSHOTS) + "/" + name + ".png";
        EXPECT_EQ(test::comparePictureWithPng(picture, reference, regions, failures, prefix + name), "");
    }

    struct Shot {
        const char* name;    // the main window's reference
        const char* uiScale; // the stored UI scale
        bool withWindows;    // also the settings window and the colour editor
        bool writes;         // Tools/screenshots.sh takes its pictures from this case
    };
    // Opens the editor, pictures the main window, then (withWindows) opens the settings window from its
    // button and the colour editor from the settings' "Edit..." and pictures each.
    // Opens the editor at the stored UI scale and lets it settle.
    void openEditor(const ShotDriver& driver, const char* uiScale, IPtr<IPlugView>& view) {
        setUIScale(uiScale);
        view = IPtr<IPlugView>(effect->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(view->attached(driver.parentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
        driver.pointerAway();
        settle(driver, 1.0);
        // This host has no component handler to be told of the latency the first block settles: it reads
        // the latency as a host does when told, which clears the editor's notice.
        effect->getLatencySamples();
        settle(driver, 1.0);
    }
    void closeEditor(const IPtr<IPlugView>& view) {
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    }
    void shoot(const ShotDriver& driver, const Shot& shot, const std::string& prefix = "") {
        SCOPED_TRACE(prefix + shot.name + " at ui-scale " + shot.uiScale);
        IPtr<IPlugView> view;
        openEditor(driver, shot.uiScale, view);
        if (HasFatalFailure()) return;
        CWindowRenderer* main = mainRendererOf(view);
        ASSERT_TRUE(main && main->nativeWindow);
        check(driver.capture(main), regionsOf(main), shot.name, shot.writes, prefix);
        if (shot.withWindows) {
            clickView(driver, main, kSettingsButton);
            CWindowRenderer* settings = newestWindow(view, 2);
            ASSERT_TRUE(settings && settings->nativeWindow) << "the settings window did not open";
            const test::Picture settingsPicture = driver.capture(settings);
            check(settingsPicture, regionsOf(settings), kShotSettings, shot.writes, prefix);
            clickView(driver, settings, kEditColorsButton);
            CWindowRenderer* colors = newestWindow(view, 3);
            ASSERT_TRUE(colors && colors->nativeWindow) << "the colour editor did not open";
            const test::Picture colorsPicture = driver.capture(colors);
            check(colorsPicture, regionsOf(colors), kShotColorEditor, shot.writes, prefix);
            // The colour editor lists every row of the palette's colour list, on the panel colour that
            // the settings window shows beside its controls.
            auto* list = dynamic_cast<CTextView*>(colors->rootView->findObject(CString(kColorList)));
            auto* rows = objectOf<CValueList>(view, kPaletteColorList);
            ASSERT_TRUE(list && list->wrapper && rows);
            EXPECT_EQ(list->wrapper->getParagraphCount(), rows->getItemCount());
            ASSERT_GT(colorsPicture.height, kPanelSpot.y);
            ASSERT_GT(settingsPicture.height, kPanelSpot.y);
            EXPECT_EQ(colorsPicture.pixel(kPanelSpot.x, kPanelSpot.y),
                      settingsPicture.pixel(kPanelSpot.x, kPanelSpot.y));
        }
        closeEditor(view);
    }
    // At UI scale 1: the preset manager that its button opens (the same button closes it), then the dark
    // scheme "Black", chosen with the settings' scheme selector: the main window in it and the selector's
    // list opened. The scheme goes back to "Gray" after, as the other pictures expect.
    void shootPresetsAndDarkScheme(const ShotDriver& driver) {
        IPtr<IPlugView> view;
        openEditor(driver, "1.0", view);
        if (HasFatalFailure()) return;
        CWindowRenderer* main = mainRendererOf(view);
        ASSERT_TRUE(main && main->nativeWindow);
        clickView(driver, main, kPresetsButton);
        CWindowRenderer* presets = newestWindow(view, 2);
        ASSERT_TRUE(presets && presets->nativeWindow) << "the preset manager did not open";
        check(driver.capture(presets), regionsOf(presets), kShotPresetManager, true, "");
        clickView(driver, main, kPresetsButton);
        clickView(driver, main, kSettingsButton);
        CWindowRenderer* settings = newestWindow(view, 2);
        ASSERT_TRUE(settings && settings->nativeWindow) << "the settings window did not open";
        auto* schemes =
            dynamic_cast<CQuickPresetSelector*>(settings->rootView->findObject(CString(kSchemeSelector)));
        ASSERT_NE(schemes, nullptr);
        EXPECT_EQ(test::errorText(schemes->selectNextItem(kGrayToBlack, false)), "");
        settle(driver, 2.0);
        check(driver.capture(main), regionsOf(main), kShotDarkScheme, true, "");
        clickView(driver, settings, kSchemeSelector);
        CWindowRenderer* list = newestWindow(view, 3);
        ASSERT_TRUE(list && list->nativeWindow) << "the colour-scheme list did not open";
        check(driver.capture(list), regionsOf(list), kShotSchemeList, true, "");
        EXPECT_EQ(test::errorText(list->runEvent(CString(kEventCloseWindow), nullptr)), "");
        settle(driver, 1.0);
        shootHoveredRow(driver, view, settings, kHoveredRowShotDark);
        EXPECT_EQ(test::errorText(schemes->selectNextItem(-kGrayToBlack, false)), "");
        settle(driver, 2.0);
        closeEditor(view);
    }

    // Opens the shot's list from its button in window, rests the pointer on the shot's row, pictures it,
    // checks that the row's text stands out from its bar and closes the list again.
    void shootHoveredRow(const ShotDriver& driver, const IPtr<IPlugView>& view, CWindowRenderer* window,
                         const THoveredShot& shot) {
        SCOPED_TRACE(shot.name);
        auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        const size_t windows = shared->getWindowPaths().size();
        clickView(driver, window, shot.button);
        CWindowRenderer* list = shared->getPopupWindowRenderer();
        if (!list) list = newestWindow(view, windows + 1);
        ASSERT_TRUE(list && list->nativeWindow && list->rootView) << "the list did not open";
        auto* text = dynamic_cast<CTextView*>(list->rootView->findObject(CString(".list")));
        ASSERT_TRUE(text && text->wrapper && text->area);
        ASSERT_GT(text->wrapper->getParagraphCount(), shot.row);
        ASSERT_NE(text->wrapper->selectedParagraph, shot.row);
        const TParagraph& row = text->wrapper->getParagraph(shot.row);
        const TAreaRect& box = text->area->totalBox;
        const double rowTop = box.y + row.startY;
        const plat::Rect at = list->nativeWindow->frame();
        driver.moveTo({at.x + box.x + box.width / 2, at.y + rowTop + row.height / 2});
        settle(driver, 1.0);
        EXPECT_EQ(text->wrapper->hoverParagraph, shot.row);
        const test::Picture picture = driver.capture(list);
        check(picture, regionsOf(list), shot.name, true, "");
        EXPECT_GE(rowTextContrast(picture, box, rowTop, row.height), kRowTextContrast)
            << "the hovered row's text on its bar";
        EXPECT_EQ(test::errorText(list->runEvent(CString(kEventCloseWindow), nullptr)), "");
        driver.pointerAway();
        settle(driver, 1.0);
        EXPECT_EQ(shared->getWindowPaths().size(), windows) << "the list stayed open";
    }

    // Opens each drop-down list of kListShots in turn, pictures it and closes it again.
    void shootLists(const ShotDriver& driver) {
        IPtr<IPlugView> view;
        openEditor(driver, "1.0", view);
        if (HasFatalFailure()) return;
        CWindowRenderer* main = mainRendererOf(view);
        ASSERT_TRUE(main && main->nativeWindow);
        shootHoveredRow(driver, view, main, kHoveredRowShot);
        auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        CWindowRenderer* settings = nullptr;
        for (const TListShot& shot : kListShots) {
            SCOPED_TRACE(shot.name);
            if (shot.inSettings && !settings) {
                clickView(driver, main, kSettingsButton);
                settings = newestWindow(view, 2);
                ASSERT_TRUE(settings && settings->nativeWindow) << "the settings window did not open";
            }
            const size_t windows = shared->getWindowPaths().size();
            clickView(driver, shot.inSettings ? settings : main, shot.button);
            // A list opens as the popup, or as a window of its own.
            CWindowRenderer* list = shared->getPopupWindowRenderer();
            if (!list) list = newestWindow(view, windows + 1);
            ASSERT_TRUE(list && list->nativeWindow) << "the list did not open";
            check(driver.capture(list), regionsOf(list), shot.name, true, "");
            EXPECT_EQ(test::errorText(list->runEvent(CString(kEventCloseWindow), nullptr)), "");
            settle(driver, 1.0);
            EXPECT_EQ(shared->getWindowPaths().size(), windows) << "the list stayed open";
        }
        closeEditor(view);
    }

    // The scripted headless system's driver: its pointer, and the windows' memory surfaces.
    ShotDriver headless() {
        ShotDriver driver;
        driver.parentWindow = reinterpret_cast<void*>(uintptr_t(0x2a00007));
        driver.click = [this, driver](plat::Point at) {
            system.moveTo(at);
            settle(driver, 0.1);
            system.click();
        };
        driver.pointerAway = [this] { system.moveTo({-10, -10}); };
        driver.moveTo = [this](plat::Point at) { system.moveTo(at); };
        driver.capture = [](CWindowRenderer* renderer) {
            auto* surface = dynamic_cast<plat::MemorySurface*>(renderer->nativeWindow->surface());
            return surface ? test::pictureOf(*surface) : test::Picture{};
        };
        return driver;
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop, windows and fake clock
    test::CTempPreferencesFolder preferences{"qel-screenshots"};
    CAudioWrapperVST3* effect = nullptr;
    IPtr<vst3host::HostApplication> host;
    IPtr<ShotFrame> frame;
    // Failed comparisons leave their images in the build folder.
    const std::string failures = EDITOR_SCREENSHOT_FAILURES;
};

// Headless: the memory surfaces of the scripted window system, at UI scales 1, 1.5 and 2 and at pixel
// scale 2.
TEST_F(Vst3EditorScreenshots, TheWindowsLookAsTheirScreenshotsHeadless) {
    const ShotDriver driver = headless();
    shoot(driver, {"main-window-1x", "1.0", true, true});
    shoot(driver, {"main-window-1.5x", "1.5", false, true});
    shoot(driver, {"main-window-2x", "2.0", false, true});
    system.setBackingScale(2.0);
    shoot(driver, {kShotPixelScale2, "1.0", false, true});
    system.setBackingScale(1.0);
    shootLists(driver);
    // Last: the scheme changes are undo steps of this instance, which the undo button would show.
    shootPresetsAndDarkScheme(driver);
}

// The key-focus mark: Tab from the Rec Gain knob (focused by a click, which shows no mark) moves the focus
// to the Emphasis knob, which gets the mark: a black ring outside a white one, each as wide as the UI scale
// in pixels (rounded), just outside its box, at UI scales 1, 1.5 and 2 and in the dark scheme "Black". A
// click on the marked knob keeps the focus there and takes the mark away.
TEST_F(Vst3EditorScreenshots, AKeyMovedFocusIsMarkedAtEveryScaleAndScheme) {
    const ShotDriver driver = headless();
    constexpr const char* kFirstKnob = ".panels.record.knobs.recgain-column.recgain";
    constexpr const char* kSecondKnob = ".panels.record.knobs.emphasis-column.emphasis";
    constexpr uint32_t kBlack = 0x000000u, kWhite = 0xFFFFFFu;
    struct {
        const char* uiScale;
        int32_t ring; // pixels
        bool dark;
    } cases[] = {{"1.0", 1, false}, {"1.5", 2, false}, {"2.0", 2, false}, {"1.0", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ui-scale ") + c.uiScale + (c.dark ? " in Black" : ""));
        IPtr<IPlugView> view;
        openEditor(driver, c.uiScale, view);
        if (HasFatalFailure()) return;
        CWindowRenderer* main = mainRendererOf(view);
        ASSERT_TRUE(main && main->nativeWindow && main->rootView);
        auto* shared = objectOf<CWindowSharedData>(view, "ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        CQuickPresetSelector* schemes = nullptr;
        if (c.dark) {
            clickView(driver, main, kSettingsButton);
            CWindowRenderer* settings = newestWindow(view, 2);
            ASSERT_TRUE(settings && settings->rootView);
            schemes =
                dynamic_cast<CQuickPresetSelector*>(settings->rootView->findObject(CString(kSchemeSelector)));
            ASSERT_NE(schemes, nullptr);
            EXPECT_EQ(test::errorText(schemes->selectNextItem(kGrayToBlack, false)), "");
            settle(driver, 2.0);
        }
        auto* first = dynamic_cast<CView*>(main->rootView->findObject(CString(kFirstKnob)));
        auto* second = dynamic_cast<CView*>(main->rootView->findObject(CString(kSecondKnob)));
        ASSERT_TRUE(first && second);
        const plat::Rect at = main->nativeWindow->frame();
        auto centre = [&](CView* v) {
            const TAreaRect& b = v->area->totalBox;
            return plat::Point{at.x + b.x + b.width / 2, at.y + b.y + b.height * 0.4};
        };
        system.moveTo(centre(first));
        settle(driver, 0.1);
        system.click();
        settle(driver, 0.5);
        EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), first->getFullName().toStdString());
        EXPECT_EQ(main->focusMark.w, 0) << "a click marks nothing";
        const test::Picture clicked = driver.capture(main);

        main->nativeWindow->takeKeyFocus();
        system.key(plat::Key::Tab);
        settle(driver, 0.5);
        EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), second->getFullName().toStdString());
        const test::Picture marked = driver.capture(main);
        // The rings around the box (window pixels are the picture's), read at the middle of each side.
        const int32_t x0 = int32_t(std::floor(second->box.x)), y0 = int32_t(std::floor(second->box.y));
        const int32_t x1 = int32_t(std::ceil(second->box.x + second->box.w));
        const int32_t y1 = int32_t(std::ceil(second->box.y + second->box.h));
        const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
        for (int32_t k = 0; k < c.ring; ++k) {
            SCOPED_TRACE("pixel " + std::to_string(k) + " of the rings");
            EXPECT_EQ(marked.pixel(x0 - 2 * c.ring + k, my), kBlack);
            EXPECT_EQ(marked.pixel(x0 - c.ring + k, my), kWhite);
            EXPECT_EQ(marked.pixel(x1 + 2 * c.ring - 1 - k, my), kBlack);
            EXPECT_EQ(marked.pixel(x1 + c.ring - 1 - k, my), kWhite);
            EXPECT_EQ(marked.pixel(mx, y0 - 2 * c.ring + k), kBlack);
            EXPECT_EQ(marked.pixel(mx, y0 - c.ring + k), kWhite);
            EXPECT_EQ(marked.pixel(mx, y1 + 2 * c.ring - 1 - k), kBlack);
            EXPECT_EQ(marked.pixel(mx, y1 + c.ring - 1 - k), kWhite);
        }
        // Beyond the rings the panel is as it was.
        EXPECT_EQ(marked.pixel(x0 - 2 * c.ring - 1, my), clicked.pixel(x0 - 2 * c.ring - 1, my));

        system.moveTo(centre(second));
        settle(driver, 0.1);
        system.click();
        settle(driver, 0.5);
        EXPECT_EQ(shared->getKeyFocusViewPath().toStdString(), second->getFullName().toStdString());
        EXPECT_EQ(main->focusMark.w, 0) << "a click takes the mark away";
        const test::Picture unmarked = driver.capture(main);
        EXPECT_EQ(unmarked.pixel(x0 - 2 * c.ring, my), clicked.pixel(x0 - 2 * c.ring, my));
        EXPECT_EQ(unmarked.pixel(mx, y0 - c.ring), clicked.pixel(mx, y0 - c.ring));
        if (schemes) {
            EXPECT_EQ(test::errorText(schemes->selectNextItem(-kGrayToBlack, false)), "");
            settle(driver, 2.0);
        }
        driver.pointerAway();
        closeEditor(view);
    }
}

// The comparison finds a fault of one caption or one control in the region that shows it, and lets the
// same window drawn anew pass: the main window at UI scale 1, pictured, then with one fault planted at a
// time through the views' attributes (each undone after), then opened again.
TEST_F(Vst3EditorScreenshots, TheComparisonFindsOneChangedCaptionOrControl) {
    const ShotDriver driver = headless();
    IPtr<IPlugView> view;
    openEditor(driver, "1.0", view);
    if (HasFatalFailure()) return;
    CWindowRenderer* main = mainRendererOf(view);
    ASSERT_TRUE(main && main->nativeWindow);
    const test::Picture clean = driver.capture(main);
    const std::vector<test::Region> regions = regionsOf(main);
    struct Fault {
        const char* what;
        const char* path; // below the window's root view
        const char* attribute;
        const char* was; // as a fresh instance shows it
        const char* value;
    } faults[] = {
        {"\"Auto: 1X\" shown as \"Auto: 2X\"", kHostQualityCaption, "title", "Auto: 1X", "Auto: 2X"},
        {"the output meter's \"Out\" caption empty", kMeterOutCaption, "title", "Out", ""},
        {"one knob in a near shade (the knob labels' colour)", kRecordGainKnob, "color", "Knob",
         "KnobLabels"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        auto* target = dynamic_cast<CView*>(main->rootView->findObject(CString(fault.path)));
        ASSERT_NE(target, nullptr) << fault.path;
        ASSERT_EQ(target->getAttrString(fault.attribute).toStdString(), fault.was);
        EXPECT_EQ(test::errorText(target->setAttribute(CString(fault.attribute), CString(fault.value), true)),
                  "");
        settle(driver, 0.5);
        const std::string found = test::comparePictures(driver.capture(main), clean, regions);
        EXPECT_NE(found.find("region " + std::string(fault.path) + ":"), std::string::npos) << found;
        EXPECT_EQ(test::errorText(target->setAttribute(CString(fault.attribute), CString(fault.was), true)),
                  "");
        settle(driver, 0.5);
        EXPECT_EQ(test::comparePictures(driver.capture(main), clean, regions), "");
    }
    closeEditor(view);
    openEditor(driver, "1.0", view);
    if (HasFatalFailure()) return;
    main = mainRendererOf(view);
    ASSERT_TRUE(main && main->nativeWindow);
    EXPECT_EQ(test::comparePictures(driver.capture(main), clean, regionsOf(main)), "");
    closeEditor(view);
}

// The window's pixels as the server shows them; empty when it cannot be read.
test::Picture pictureOfWindow(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    auto channel = [](unsigned long pixel, unsigned long mask) {
        return mask ? uint32_t((pixel & mask) >> std::countr_zero(mask)) & 0xFF : 0u;
    };
    test::Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(size_t(picture.width) * size_t(picture.height));
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back(channel(p, image->red_mask) | channel(p, image->green_mask) << 8 |
                                     channel(p, image->blue_mask) << 16);
        }
    XDestroyImage(image);
    return picture;
}

// Under a private Xvfb: real X11 windows, the main one embedded in a host window of another client at the
// root's top left, clicked through XTest. At Xft.dpi 96 the pictures equal the headless ones at scale 1;
// at Xft.dpi 192 (pixel scale 2) the main window equals the headless one at pixel scale 2.
TEST_F(Vst3EditorScreenshots, TheWindowsLookAsTheirScreenshotsInX11Windows) {
    if (std::getenv(kWriteVariable)) GTEST_SKIP() << "the references are written headless";
    struct Display96Or192 {
        int dpi;
        Shot shot;
    } cases[] = {{96, {"main-window-1x", "1.0", true, false}},
                 {192, {kShotPixelScale2, "1.0", false, false}}};
    constexpr int kScreenWidth = 2000, kScreenHeight = 1200;
    for (const auto& c : cases) {
        SCOPED_TRACE("Xft.dpi " + std::to_string(c.dpi));
        test::VirtualDisplay display(
            (std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24").c_str());
        if (display.name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
        // The host's connection: the resource database the desktop would set, the host window and the
        // pointer. It stays open while the display is used (the server resets its properties when its
        // last client leaves).
        const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(display.name().c_str()),
                                                                     XCloseDisplay);
        Display* other = connection.get();
        ASSERT_NE(other, nullptr);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(other, &eventBase, &errorBase, &major, &minor))
            QEL_SKIP_WITHOUT_TOOL("the X server has no XTest");
        const std::string resources = "Xft.dpi:\t" + std::to_string(c.dpi) + "\n";
        XChangeProperty(other, DefaultRootWindow(other), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.c_str()), int(resources.size()));
        const Window hostWindow =
            XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 866 * 2, 192 * 2, 0, 0, 0);
        XMapWindow(other, hostWindow);
        XSync(other, False);

        std::string error;
        std::unique_ptr<plat::X11WindowSystem> x11 =
            plat::X11WindowSystem::open(display.name().c_str(), &system.loop(), &error);
        ASSERT_TRUE(x11) << error;
        EXPECT_EQ(x11->pointScale(), c.dpi / 96.0);
        plat::WindowSystem* previous = plat::setWindowSystem(x11.get());
        auto* ours = static_cast<Display*>(x11->display());
        const double scale = x11->pointScale();

        ShotDriver driver;
        driver.parentWindow = reinterpret_cast<void*>(uintptr_t(hostWindow));
        driver.sync = [&] {
            XSync(other, False);
            XSync(ours, False);
            x11->pump();
        };
        driver.click = [&](plat::Point at) {
            XTestFakeMotionEvent(other, -1, int(at.x * scale) + 1, int(at.y * scale) + 1, 0);
            XSync(other, False);
            settle(driver, 0.1);
            XTestFakeButtonEvent(other, 1, True, 0);
            XTestFakeButtonEvent(other, 1, False, 0);
            XSync(other, False);
        };
        driver.pointerAway = [&] {
            XTestFakeMotionEvent(other, -1, kScreenWidth - 1, kScreenHeight - 1, 0);
            XSync(other, False);
        };
        driver.capture = [&](CWindowRenderer* renderer) {
            driver.sync();
            return pictureOfWindow(other, Window(x11->windowId(renderer->nativeWindow)));
        };
        shoot(driver, c.shot, "x11-");
        settle(driver, 0.1);
        EXPECT_EQ(x11->errorCount(), 0) << x11->lastError();
        plat::setWindowSystem(previous);
    }
}

} // namespace
} // namespace qel
