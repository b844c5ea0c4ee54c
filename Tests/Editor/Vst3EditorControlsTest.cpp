// The editor's controls as a user works them, in process and headless: a click on a drop-down opens
// its popup list as a window of its own, a click on a row chooses it and the host sees the edit of its
// parameter, the wheel steps the choice when the settings let it. The oversampling choice, which no
// host parameter carries, reaches the audio side and the latency the host is told, and the quality
// panel's latency lamp tells whether the host has taken it. The settings' meter-time knobs show their
// values. The framework is linked whole as in the bundle; a scripted headless window system stands in
// for the X display.
#include "Audio/CAudioParam.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Core/CWriteSeqBuffer.h"
#include "EditorBindings.h"
#include "EditorFixture.h"
#include "KeptBanks.h"
#include "Other/CColor.h"
#include "Platform/DrawSurface.h"
#include "Platform/FileChooser.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/CDynamicColor.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CCabSelector.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CScrollerBar.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace qel::editor_controls_test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The host's component handler: what the instance reports, per parameter.
class EditLog : public vst3test::RunLoopComponentHandler {
public:
    tresult beginEdit(ParamID id) override {
        ++begins[id];
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue value) override {
        ++edits[id];
        last[id] = value;
        return kResultOk;
    }
    tresult endEdit(ParamID id) override {
        ++ends[id];
        return kResultOk;
    }
    std::map<ParamID, int> begins, edits, ends;
    std::map<ParamID, double> last;
};

class Vst3EditorControls : public vst3test::EditorFixture<EditLog> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EditorFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(attachView());
        settle(1.0);
    }

    plat::NativeWindow* mainWindow() const {
        auto* renderer = object<CWindowRenderer>("ui.main-window.window-renderer");
        return renderer ? renderer->nativeWindow : nullptr;
    }
    // The centre of a view of the main window, in the pointer's coordinates.
    plat::Point centreOf(const std::string& path) const {
        auto* at = object<CView>(path);
        EXPECT_NE(at, nullptr) << path;
        if (!at) return {-100, -100};
        const TAreaRect& box = at->area->totalBox;
        return {box.x + box.width / 2, box.y + box.height / 2};
    }
    void clickAt(plat::Point at) {
        system.moveTo(at);
        settle(0.1);
        system.click();
        settle(0.6);
    }
    // Scheme number `scheme` of the settings' colour schemes, stepped to from the one before it (the first,
    // "Gray", is shown already), the editor settled in it; its number and title for the caller's trace.
    std::string showScheme(CQuickPresetSelector* schemes, int32_t scheme) {
        if (scheme > 0) {
            EXPECT_EQ(test::errorText(schemes->selectNextItem(1, false)), "");
        }
        settle(1.0);
        return "scheme " + std::to_string(scheme) + " " + schemes->getAttrString(kAttrTitle).toStdString();
    }
    double audio(const char* param) const {
        CAudioParam* p = effect->getCollector()->findParam(CString(param));
        EXPECT_TRUE(p && p->info) << param;
        if (!p || !p->info) return -999.0;
        CAudioParamLock lock(p);
        return p->getValue(0, 0);
    }
    // Opens the impulse selector's list with a click: the list window's frame, empty when none opened.
    plat::Rect openImpulseList() {
        clickAt(centreOf(kImpulseButton));
        auto* shared = object<CWindowSharedData>("ui.window-shared-data");
        CWindowRenderer* popup = shared ? shared->getPopupWindowRenderer() : nullptr;
        if (!popup || !popup->nativeWindow) return {};
        return popup->nativeWindow->frame();
    }
    // A user's impulse file (a stub: the loader is not what these tests look at), offered by a scripted
    // file chooser for as long as the test runs.
    struct TUserImpulse {
        TUserImpulse(plat::RunLoop& loop, const std::string& name) : file(dir.file(name)), chooser(loop) {
            std::ofstream(file) << "RIFF";
            previous = plat::setFileChooser(&chooser);
            chooser.queueAnswer({file});
        }
        ~TUserImpulse() { plat::setFileChooser(previous); }
        test::TempDir dir{"editor-impulse"};
        const std::string file;
        plat::ScriptedFileChooser chooser;
        plat::FileChooser* previous = nullptr;
    };
    static constexpr const char* kImpulseButton =
        "ui.main-window.panels.playback.row.cab-selector.dropdown-button";

    // The window opened last (the main window first).
    CWindowRenderer* newestWindow() const {
        auto* shared = object<CWindowSharedData>("ui.window-shared-data");
        return shared && !shared->getWindowPaths().empty()
                   ? object<CWindowRenderer>(shared->getWindowPaths().back().toStdString())
                   : nullptr;
    }
    size_t windowCount() const {
        auto* shared = object<CWindowSharedData>("ui.window-shared-data");
        return shared ? shared->getWindowPaths().size() : 0;
    }
    // A view of a window by its path below the window's root view.
    template <class T> T* inWindow(CWindowRenderer* window, const std::string& path) const {
        return window && window->rootView ? object<T>(window->rootView->getFullName().toStdString() + path)
                                          : nullptr;
    }
    // The point at the fractions fx, fy of a view's box in its window, in the pointer's coordinates (the
    // box is in the window's pixels, the frame in points).
    static plat::Point pointIn(CWindowRenderer* window, CView* view, double fx = 0.5, double fy = 0.5) {
        if (!window || !window->nativeWindow || !view || !view->area) return {-100, -100};
        const plat::Rect frame = window->nativeWindow->frame();
        const double pixels = window->nativeWindow->backingScale();
        const TAreaRect& box = view->area->totalBox;
        return {frame.x + (box.x + box.width * fx) / pixels, frame.y + (box.y + box.height * fy) / pixels};
    }
    // A click on a control of a window that opens another: the new window, or null.
    CWindowRenderer* openFrom(CWindowRenderer* window, const std::string& control) {
        const size_t before = windowCount();
        clickAt(pointIn(window, inWindow<CView>(window, control)));
        return windowCount() == before + 1 ? newestWindow() : nullptr;
    }
    // Keys typed into the window opened last, as a window manager gives a new window the key focus.
    void typeIntoNewest(const std::string& text) {
        if (CWindowRenderer* window = newestWindow(); window && window->nativeWindow)
            window->nativeWindow->takeKeyFocus();
        for (char c : text) {
            system.key(plat::Key::Character, std::u32string(1, char32_t(c)));
            settle(0.05);
        }
        system.key(plat::Key::Return);
        settle(0.6);
    }
    // The device pixel at a window point of a headless window's surface (red | green << 8 | blue << 16).
    static uint32_t drawnPixel(CWindowRenderer* window, double x, double y) {
        auto* surface = window && window->nativeWindow
                            ? dynamic_cast<plat::MemorySurface*>(window->nativeWindow->surface())
                            : nullptr;
        if (!surface) return 0xFF000000u;
        const auto px = int32_t(std::floor(x)), py = int32_t(std::floor(y));
        if (px < 0 || py < 0 || px >= surface->pixelWidth() || py >= surface->pixelHeight())
            return 0xFF000000u;
        return surface->pixel(px, py);
    }
};

// The contrast of two drawn pixels (red | green << 8 | blue << 16), relative luminance as for web colours.
double contrastOf(uint32_t a, uint32_t b) {
    auto luminance = [](uint32_t p) {
        auto channel = [](uint32_t byte) {
            const double c = double(byte & 0xFF) / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(p) + 0.7152 * channel(p >> 8) + 0.0722 * channel(p >> 16);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr const char* kPanels = "ui.main-window.panels.";

// Runs step (a block and the test's own settling clock) until done holds, for at most 30 s of real time:
// the impulse loader's threads work in real time, slowly on a loaded machine.
template <class Done, class Step> void playUntil(Done done, Step step) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct TDropDown {
    const char* what;
    std::string button; // the view a user clicks
    const char* param;  // the audio side's parameter the choice sets
    const char* ext;    // the host parameter that carries it, or null
    bool isSwitch;      // one of two values: a click switches to the other, no list opens
    double pickY;       // where the row to choose lies, from the list's bottom edge
};

const TDropDown kDropDowns[] = {
    {"emphasis curve", std::string(kPanels) + "record.row.mode.object0.button",
     "plugin.modMain.modDarAruva.mode", "RecMode", false, 6},
    {"flutter character", std::string(kPanels) + "flutter.row.fluttermode.object0.button",
     "plugin.modMain.modDarAruva.fluttermode", "FlMode", true, 0},
    {"impulse", std::string(kPanels) + "playback.row.cab-selector.dropdown-button",
     "plugin.modMain.modDarAruva.cab-index", "CabIndx", false, 28},
    {"oversampling", std::string(kPanels) + "quality.quality-selector.object0.button",
     "plugin.modMain.oversampling", nullptr, false, 6},
    {"channel group", "ui.main-window.title-bar.group.object0.button", "plugin.modMain.groupsel", nullptr,
     false, 6},
};

// A click on each drop-down opens its list as a window of its own; a click on the list's last value
// (the impulse list ends with its file row) closes it and sets the parameter to that row's value (none
// of them starts there). A selector of two
// values switches on each click instead. A host parameter reaches the host as one edit a choice.
TEST_F(Vst3EditorControls, AClickOpensTheListAndARowChoosesTheValue) {
    auto* shared = object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    for (const TDropDown& d : kDropDowns) {
        SCOPED_TRACE(d.what);
        const double before = audio(d.param);
        const ParamID id = d.ext ? hostId(d.ext) : kNoParamId;
        auto shown = [&] {
            auto* button = object<CView>(d.button);
            return button ? button->getAttrString(kAttrTitle).toStdString() : std::string("(missing)");
        };
        const std::string title = shown();
        const plat::Point at = centreOf(d.button);
        clickAt(at);
        CWindowRenderer* popup = shared->getPopupWindowRenderer();
        if (d.isSwitch) {
            EXPECT_EQ(popup, nullptr) << "a list opened for two values";
            EXPECT_NE(audio(d.param), before);
            EXPECT_NE(shown(), title);
            clickAt(at);
            EXPECT_EQ(audio(d.param), before) << "the second click switches back";
        } else {
            if (!popup || !popup->nativeWindow) {
                ADD_FAILURE() << "no list opened";
                continue;
            }
            const plat::Rect list = popup->nativeWindow->frame();
            EXPECT_GT(list.h, 30.0) << "a list of at least two rows";
            const plat::Point row{list.x + list.w / 2, list.y + list.h - d.pickY};
            EXPECT_EQ(system.windowAt(row), popup->nativeWindow);
            clickAt(row);
            EXPECT_EQ(shared->getPopupWindowRenderer(), nullptr) << "the list stays open";
            EXPECT_NE(audio(d.param), before);
            EXPECT_NE(shown(), title) << "the button shows the choice";
        }
        if (!d.ext) continue;
        // The host sees each choice as one edit, bracketed, ending at the new value.
        const int choices = d.isSwitch ? 2 : 1;
        EXPECT_EQ(handler->begins[id], choices);
        EXPECT_GE(handler->edits[id], choices);
        EXPECT_EQ(handler->ends[id], choices);
        EXPECT_EQ(handler->last[id], effect->getParamNormalized(id));
    }
}

// A right click on a one-button selector swaps its value between the default and the value before:
// the emphasis curve chosen in its list goes back to "F0" and then to the choice again, each swap one
// edit the host sees bracketed.
TEST_F(Vst3EditorControls, ARightClickSwapsASelectorWithItsDefault) {
    auto* shared = object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    const TDropDown& d = kDropDowns[0];
    const double initial = audio(d.param);
    const plat::Point at = centreOf(d.button);
    clickAt(at);
    CWindowRenderer* popup = shared->getPopupWindowRenderer();
    ASSERT_TRUE(popup && popup->nativeWindow) << "no list opened";
    const plat::Rect list = popup->nativeWindow->frame();
    clickAt({list.x + list.w / 2, list.y + list.h - d.pickY});
    const double chosen = audio(d.param);
    ASSERT_NE(chosen, initial);
    const ParamID id = hostId(d.ext);
    for (const double expected : {initial, chosen}) {
        const int begins = handler->begins[id], ends = handler->ends[id];
        system.moveTo(at);
        settle(0.1);
        system.click(plat::kButtonRight);
        settle(0.6);
        EXPECT_EQ(shared->getPopupWindowRenderer(), nullptr);
        EXPECT_EQ(audio(d.param), expected);
        // The host sees the swap as one bracketed edit.
        EXPECT_EQ(handler->begins[id], begins + 1);
        EXPECT_EQ(handler->ends[id], ends + 1);
    }
}

// The wheel steps a drop-down through its values while the global setting "Mouse wheel steps through
// lists" is on: a notch down to the next value, a notch up back. With the setting off (the default) it
// leaves the value alone.
TEST_F(Vst3EditorControls, TheWheelStepsTheValueWhileTheSettingIsOn) {
    auto* setting = object<CSharedAttribute>("ui.global-data.is-mouse-wheel-on-lists");
    ASSERT_NE(setting, nullptr);
    for (const char* on : {"false", "true"}) {
        ASSERT_EQ(test::errorText(setting->setValue(CString(on))), "");
        settle(0.2);
        for (const TDropDown& d : kDropDowns) {
            SCOPED_TRACE(std::string(d.what) + ", setting " + on);
            const double before = audio(d.param);
            system.moveTo(centreOf(d.button));
            settle(0.1);
            system.wheel(-1.0);
            settle(0.5);
            if (on == std::string("false")) {
                EXPECT_EQ(audio(d.param), before);
                continue;
            }
            EXPECT_NE(audio(d.param), before);
            system.wheel(1.0);
            settle(0.5);
            EXPECT_EQ(audio(d.param), before);
        }
    }
    ASSERT_EQ(test::errorText(setting->setValue(CString("false"))), "");
}

// Oversampling is no host parameter: chosen in the editor, it reaches the audio side through the
// parameter channel, and the latency the instance reports grows with the oversampling filters. The
// quality panel's "Latency" lamp is dark from the start, before the host has asked for the latency
// once (its first question takes the latency as it is), lights when the choice moves the latency
// away from what the host took, and goes out when the host asks again.
TEST_F(Vst3EditorControls, TheOversamplingChosenInTheEditorReachesTheLatencyAndItsLamp) {
    auto* lamp = object<CView>(std::string(kPanels) + "quality.latency-frame");
    ASSERT_NE(lamp, nullptr);
    ASSERT_EQ(vst3test::startStereoProcessing(effect), kResultOk);
    vst3test::TStereoBuffers io(512);
    auto play = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            ASSERT_EQ(vst3test::processStereoBlock(effect, io.in, io.out, 512), kResultOk);
            settle(0.05);
        }
    };
    ASSERT_NO_FATAL_FAILURE(play(4));
    settle(0.5);
    EXPECT_TRUE(lamp->getAttrBool(kAttrIsHidden)) << "lit at the default state, nothing changed";
    const uint32 before = effect->getLatencySamples();
    settle(0.5);
    EXPECT_TRUE(lamp->getAttrBool(kAttrIsHidden));

    auto* shared = object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    clickAt(centreOf(std::string(kPanels) + "quality.quality-selector.object0.button"));
    CWindowRenderer* popup = shared->getPopupWindowRenderer();
    ASSERT_TRUE(popup && popup->nativeWindow) << "no list opened";
    const plat::Rect list = popup->nativeWindow->frame();
    clickAt({list.x + list.w / 2, list.y + list.h - 6}); // "8X"
    ASSERT_NO_FATAL_FAILURE(play(8));
    // The change waits, the old path playing, for the impulse at the new rate from the loader thread: the
    // lamp lights once the new latency is there for the host. Reading the latency here would take it.
    playUntil([&] { return !lamp->getAttrBool(kAttrIsHidden) || HasFatalFailure(); }, [&] { play(1); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(play(4));
    settle(0.5);
    EXPECT_EQ(audio("plugin.modMain.oversampling"), 4.0);
    EXPECT_FALSE(lamp->getAttrBool(kAttrIsHidden)) << "the host has not taken the new latency";
    EXPECT_GT(effect->getLatencySamples(), before);
    settle(0.5);
    EXPECT_TRUE(lamp->getAttrBool(kAttrIsHidden)) << "the host took it";
    effect->setProcessing(false);
    effect->setActive(false);
}

// The settings window's meter-time knobs show their values under them; a wheel notch up on a knob
// raises the audio side's meter time and the value its readout shows, a double click resets both.
TEST_F(Vst3EditorControls, TheSettingsMeterKnobsShowTheirValues) {
    auto* shared = object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    clickAt(centreOf("ui.main-window.title-bar.settings"));
    ASSERT_EQ(shared->getWindowPaths().size(), 2u);
    auto* settings = object<CWindowRenderer>(shared->getWindowPaths().back().toStdString());
    ASSERT_TRUE(settings && settings->rootView && settings->nativeWindow);
    const std::string knobs = settings->rootView->getFullName().toStdString() + ".meter-knobs.";
    const struct {
        const char* knob;
        const char* param;
        const char* shown; // at the default value
    } rows[] = {{"rmstime", "plugin.modMain.meter-rmstime", "2.00"},
                {"releasetime", "plugin.modMain.meter-releasetime", "750"},
                {"peaktime", "plugin.modMain.meter-peaktime", "1000"}};
    const plat::Rect window = settings->nativeWindow->frame();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knob);
        const std::string column = knobs + row.knob + "-column.";
        auto* readout = object<CView>(column + "readout");
        auto* knob = object<CView>(column + row.knob);
        ASSERT_TRUE(readout && knob);
        EXPECT_EQ(readout->getAttrString(kAttrTitle).toStdString(), row.shown);
        const double before = audio(row.param);
        const TAreaRect& box = knob->area->totalBox;
        system.moveTo({window.x + box.x + box.width / 2, window.y + box.y + box.height * 0.4});
        settle(0.1);
        system.wheel(1.0);
        settle(0.5);
        EXPECT_GT(audio(row.param), before);
        EXPECT_NE(readout->getAttrString(kAttrTitle).toStdString(), row.shown);
        // A double click resets the knob (the meter times are shared by every instance: the test
        // leaves them as it found them).
        system.click(plat::kButtonLeft, 1);
        system.click(plat::kButtonLeft, 2);
        settle(0.5);
        EXPECT_EQ(audio(row.param), before);
        EXPECT_EQ(readout->getAttrString(kAttrTitle).toStdString(), row.shown);
    }
}

// The impulse list ends with "Load impulse file...": choosing it opens the file dialog, and the file
// chosen there becomes the impulse (index 0 and its path on the audio side, its name on the button).
// In file mode the list offers the built-in impulses again after the files beside it.
TEST_F(Vst3EditorControls, TheImpulseListLoadsAUserFileAndLeadsBack) {
    TUserImpulse user(system.loop(), "room.wav");
    const std::string& file = user.file;
    auto& chooser = user.chooser;
    const std::string button = kImpulseButton;
    plat::Rect list = openImpulseList();
    ASSERT_GT(list.h, 0.0) << "no list opened";
    clickAt({list.x + list.w / 2, list.y + list.h - 6}); // "Load impulse file..."
    settle(0.5);
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].mode, plat::FileChooserRequest::Mode::Open);
    EXPECT_EQ(audio("plugin.modMain.modDarAruva.cab-index"), 0.0);
    CAudioParam* name = effect->getCollector()->findParam(CString("plugin.modMain.modDarAruva.cab-filename"));
    ASSERT_TRUE(name && name->info);
    {
        CAudioParamLock lock(name);
        EXPECT_EQ(name->getText(0, 0).toStdString(), file);
    }
    auto* shown = object<CView>(button);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getAttrString(kAttrTitle).toStdString(), "room.wav");

    // Rows of 18 units, separators of 1: the last built-in impulse lies above the separator above the
    // last row.
    list = openImpulseList();
    ASSERT_GT(list.h, 0.0) << "no list opened";
    clickAt({list.x + list.w / 2, list.y + list.h - 28}); // "Tape 4"
    EXPECT_EQ(audio("plugin.modMain.modDarAruva.cab-index"), 8.0);
    EXPECT_EQ(shown->getAttrString(kAttrTitle).toStdString(), "Tape 4");
    EXPECT_EQ(chooser.requests().size(), 1u);
    // A wheel step from the last impulse onto the file row opens no dialog.
    auto* setting = object<CSharedAttribute>("ui.global-data.is-mouse-wheel-on-lists");
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(test::errorText(setting->setValue(CString("true"))), "");
    system.moveTo(centreOf(button));
    settle(0.1);
    system.wheel(-1.0);
    settle(0.5);
    ASSERT_EQ(test::errorText(setting->setValue(CString("false"))), "");
    EXPECT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(audio("plugin.modMain.modDarAruva.cab-index"), 8.0);
}

// A user impulse whose name is wider than the selector shows its start ended by "...", and the hint of
// the selector names the whole file while the pointer rests on it; back on a built-in impulse the hint is
// the selector's own again.
TEST_F(Vst3EditorControls, ALongImpulseNameIsCutWithAnEllipsisAndTheHintNamesTheFile) {
    TUserImpulse user(system.loop(), "My Room Impulse.wav");
    const std::string button = kImpulseButton;
    auto* label = object<CCaption>(button + ".label");
    auto* hint = object<CView>("ui.main-window.status-layer.window-status.hint");
    ASSERT_TRUE(label && hint);
    const plat::Rect list = openImpulseList();
    ASSERT_GT(list.h, 0.0) << "no list opened";
    clickAt({list.x + list.w / 2, list.y + list.h - 6}); // "Load impulse file..."
    system.moveTo(centreOf(button));
    settle(0.6);
    EXPECT_EQ(object<CView>(button)->getAttrString(kAttrTitle).toStdString(), "My Room Impulse.wav");
    EXPECT_EQ(label->caption.shownText().toStdString(), "My Roo...");
    EXPECT_EQ(hint->getAttrString(kAttrTitle).toStdString(),
              "Tape impulse selector. File: My Room Impulse.wav");

    // A built-in impulse fits whole, and the hint no longer names a file.
    EXPECT_EQ(test::errorText(object<CCabSelector>(std::string(kPanels) + "playback.row.cab-selector")
                                  ->runEvent(CString(CCabSelector::kEventResetFile), nullptr)),
              "");
    system.moveTo({-10, -10});
    settle(0.3);
    system.moveTo(centreOf(button));
    settle(0.6);
    EXPECT_EQ(label->caption.shownText().toStdString(), "Tape 1");
    EXPECT_EQ(hint->getAttrString(kAttrTitle).toStdString(), "Tape impulse selector.");
}

// The global settings' check boxes as they are drawn in every shipped colour scheme: in each box that is
// on, the tick stands out from the box's face by 4.5:1; each box's edge, at the middle of each side,
// stands out from the window's panel around it by 3:1 (both as for web graphics).
TEST_F(Vst3EditorControls, TheCheckMarksOfTheGlobalSettingsStandOutInEveryScheme) {
    constexpr int32_t kSchemes = 15; // "Gray" to "Femme Pink"
    constexpr double kTickContrast = 4.5, kEdgeContrast = 3.0;
    CWindowRenderer* main = object<CWindowRenderer>("ui.main-window.window-renderer");
    CWindowRenderer* settings = openFrom(main, ".title-bar.settings");
    ASSERT_NE(settings, nullptr);
    auto* schemes = inWindow<CQuickPresetSelector>(settings, ".colors-row.quick-colors");
    ASSERT_NE(schemes, nullptr);
    CWindowRenderer* window = openFrom(settings, ".windows-row.button-global-settings");
    ASSERT_NE(window, nullptr) << "the global settings did not open";
    // The check boxes: the buttons whose picture "box" holds the picture "tick".
    std::vector<CView*> buttons;
    for (CObject* child : window->rootView->children)
        if (auto* button = dynamic_cast<CView*>(child); button && button->findObject(CString(".box.tick")))
            buttons.push_back(button);
    ASSERT_GE(buttons.size(), 5u);
    for (int32_t scheme = 0; scheme < kSchemes; ++scheme) {
        SCOPED_TRACE(showScheme(schemes, scheme));
        int checked = 0;
        for (CView* button : buttons) {
            SCOPED_TRACE(button->getAttrString(kAttrTitle).toStdString());
            auto* box = dynamic_cast<CPicture*>(button->findObject(CString(".box")));
            auto* tick = dynamic_cast<CView*>(button->findObject(CString(".box.tick")));
            ASSERT_TRUE(box && tick);
            // The image, square, stands centred in the box's height.
            const int32_t x0 = box->imageX, y0 = box->imageY;
            const int32_t n =
                int32_t(std::lround(box->area->totalBox.height - 2 * (y0 - box->area->totalBox.y)));
            ASSERT_GE(n, 8);
            auto at = [&](int32_t x, int32_t y) { return drawnPixel(window, x0 + x, y0 + y); };
            const uint32_t panel = at(-3, n / 2);
            // The edge at the middle of each side: the stronger of its outer two pixels.
            auto edge = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
                return std::max(contrastOf(at(x, y), panel), contrastOf(at(x + dx, y + dy), panel));
            };
            const double edges[] = {edge(0, n / 2, 1, 0), edge(n - 1, n / 2, -1, 0), edge(n / 2, 0, 0, 1),
                                    edge(n / 2, n - 1, 0, -1)};
            for (double e : edges) EXPECT_GE(e, kEdgeContrast) << "the box against its panel";
            // The face: the commonest colour inside the edge; the tick: the inner pixel farthest from it.
            std::map<uint32_t, int> count;
            for (int32_t y = 2; y < n - 2; ++y)
                for (int32_t x = 2; x < n - 2; ++x) ++count[at(x, y)];
            const uint32_t face = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                                      return a.second < b.second;
                                  })->first;
            if (!button->getAttrBool(kAttrIsActive)) continue;
            ++checked;
            double mark = 0;
            for (const auto& [pixel, n] : count) mark = std::max(mark, contrastOf(pixel, face));
            EXPECT_GE(mark, kTickContrast) << "the tick on its box";
        }
        EXPECT_GT(checked, 0) << "no box is on";
    }
    // Back to "Gray", as the other tests expect.
    ASSERT_EQ(test::errorText(schemes->selectNextItem(-(kSchemes - 1), false)), "");
    settle(1.0);
}

// The quick preset lists scroll by the arrows of their tracks, at every UI scale the settings offer, at
// UI scale 2 and on a display of pixel scale 2. With twenty user banks the list of banks scrolls past its
// sixteen rows, and the first user bank's twenty presets scroll in its sub-list. In every shipped colour
// scheme each arrow stands out from its track by 3:1 (the strongest pixel of the arrow's box, where the
// bar does not reach into it, against the box's commonest one, the track). Each click on a track's bottom
// arrow scrolls its list down by one row (the bar's step, a line of the list's visible height), each on its
// top arrow back up as far.
TEST_F(Vst3EditorControls, TheQuickPresetListsScrollByTheirTrackArrowsInEverySchemeAndScale) {
    constexpr int32_t kSchemes = 15; // "Gray" to "Femme Pink"
    constexpr int32_t kBanks = 20, kPresets = 20;
    constexpr double kArrowContrast = 3.0;
    constexpr int32_t kClicks = 3;
    const struct {
        const char* uiScale;
        double pixelScale;
    } scales[] = {{"0.8", 1}, {"0.9", 1},  {"1.0", 1}, {"1.1", 1}, {"1.25", 1},
                  {"1.5", 1}, {"1.75", 1}, {"2.0", 1}, {"1.0", 2}};
    const test::TKeptBanks keptBanks;
    // The stored scale goes back to 1 for the tests after this one in the same program, whatever happens
    // here (the window system is this test's own).
    struct TKeptScale {
        ~TKeptScale() { appDataLocal()->writeString(CString(kAppDataUIScale), CString("1.0"), nullptr); }
    } keptScale;
    // A screen large enough for the editor and its settings window side by side at UI scale 2.
    system.setScreens({{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 1.0}});
    COwnedArray<CAudioPresetBank> stored;
    for (int32_t b = 0; b < kBanks; ++b) {
        auto* bank = new CAudioPresetBank();
        bank->name = CString(("Bank " + std::to_string(b + 1)).c_str());
        for (int32_t p = 0; b == 0 && p < kPresets; ++p)
            bank->addPreset()->name = CString(("ZORVA:Preset " + std::to_string(p + 1)).c_str());
        stored.add(bank);
    }
    CWriteSeqBuffer record;
    ASSERT_EQ(test::errorText(CAudioPresetBank::saveList(record, stored)), "");
    CArray<uint8_t> bytes;
    record.getData(bytes);
    ASSERT_TRUE(appDataLocal()->writeData(keptBanks.name, bytes, nullptr, kAppDataTypeList));
    settle(1.0);

    struct TList {
        const char* name;
        int32_t rows;
        CWindowRenderer* window;
        CView* prev;
        CView* next;
        CScrollerBar* bar;
    };
    // Opens the list of banks and the first user bank's sub-list (a click on its row): both lists, each
    // with its arrows and bar.
    std::vector<TList> lists;
    auto openLists = [&](CWindowRenderer* main) {
        lists.clear();
        CWindowRenderer* bankWindow = openFrom(main, ".title-bar.button-popup-presets-quick");
        ASSERT_NE(bankWindow, nullptr) << "the list of banks did not open";
        auto* bankList = inWindow<CTextView>(bankWindow, ".list");
        ASSERT_TRUE(bankList && bankList->wrapper);
        ASSERT_EQ(bankList->wrapper->getParagraphCount(), kBanks + 2)
            << "the Session Bank, the Factory ROM and the user banks";
        const TParagraph& row = bankList->wrapper->getParagraph(2);
        const TAreaRect& box = bankList->area->totalBox;
        CWindowRenderer* presetWindow = nullptr;
        const size_t before = windowCount();
        clickAt(pointIn(bankWindow, bankList, 20 / box.width, (row.startY + row.height / 2) / box.height));
        if (windowCount() == before + 1) presetWindow = newestWindow();
        ASSERT_NE(presetWindow, nullptr) << "the sub-list did not open";
        auto* presetList = inWindow<CTextView>(presetWindow, ".list");
        ASSERT_TRUE(presetList && presetList->wrapper);
        ASSERT_EQ(presetList->wrapper->getParagraphCount(), kPresets);
        for (auto [name, rows, window] :
             {std::tuple<const char*, int32_t, CWindowRenderer*>{"banks", kBanks + 2, bankWindow},
              std::tuple<const char*, int32_t, CWindowRenderer*>{"sub-list", kPresets, presetWindow}}) {
            lists.push_back({name, rows, window, inWindow<CView>(window, ".list.scroller-v.button-prev"),
                             inWindow<CView>(window, ".list.scroller-v.button-next"),
                             inWindow<CScrollerBar>(window, ".list.scroller-v.bar")});
            ASSERT_TRUE(lists.back().prev && lists.back().next && lists.back().bar) << name;
            ASSERT_LT(lists.back().bar->ratio, 1.0) << name << ": its rows scroll";
        }
    };
    // The strongest contrast of the arrow's box on the box's commonest pixel, the track.
    // The rows the bar covers at the box's inner end are left out: the thumb may lie there.
    auto arrowContrast = [&](const TList& list, CView* arrow) {
        const TAreaRect& b = arrow->area->totalBox;
        const TAreaRect& bar = list.bar->area->totalBox;
        std::map<uint32_t, int> count;
        for (double y = std::ceil(b.y); y < b.y + b.height; ++y) {
            if (y + 1 > bar.y && y < bar.y + bar.height) continue;
            for (double x = std::ceil(b.x); x < b.x + b.width; ++x) ++count[drawnPixel(list.window, x, y)];
        }
        if (count.empty()) return 0.0;
        const uint32_t track = std::max_element(count.begin(), count.end(), [](auto& a, auto& c) {
                                   return a.second < c.second;
                               })->first;
        double best = 1.0;
        for (const auto& [pixel, n] : count) best = std::max(best, contrastOf(pixel, track));
        return best;
    };
    for (const auto& scale : scales) {
        SCOPED_TRACE(std::string("UI scale ") + scale.uiScale + ", pixel scale " +
                     std::to_string(int(scale.pixelScale)));
        // The editor opens anew at the scale.
        ASSERT_EQ(view->removed(), kResultOk);
        ASSERT_EQ(view->setFrame(nullptr), kResultOk);
        view.reset();
        appDataLocal()->writeString(CString(kAppDataUIScale), CString(scale.uiScale), nullptr);
        system.setBackingScale(scale.pixelScale);
        ASSERT_NO_FATAL_FAILURE(attachView());
        settle(1.0);
        CWindowRenderer* main = object<CWindowRenderer>("ui.main-window.window-renderer");
        ASSERT_NE(main, nullptr);
        CWindowRenderer* settings = openFrom(main, ".title-bar.settings");
        ASSERT_NE(settings, nullptr);
        auto* schemes = inWindow<CQuickPresetSelector>(settings, ".colors-row.quick-colors");
        ASSERT_NE(schemes, nullptr);
        // A new scheme closes the lists: they open again in each.
        for (int32_t scheme = 0; scheme < kSchemes; ++scheme) {
            SCOPED_TRACE(showScheme(schemes, scheme));
            ASSERT_NO_FATAL_FAILURE(openLists(main));
            for (const TList& list : lists) {
                EXPECT_GE(arrowContrast(list, list.prev), kArrowContrast) << list.name << ": top arrow";
                EXPECT_GE(arrowContrast(list, list.next), kArrowContrast) << list.name << ": bottom arrow";
            }
        }
        // Back to "Gray", as the other tests expect.
        ASSERT_EQ(test::errorText(schemes->selectNextItem(-(kSchemes - 1), false)), "");
        settle(1.0);
        ASSERT_NO_FATAL_FAILURE(openLists(main));
        // The sub-list first: a click in the list of banks closes it.
        for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
            SCOPED_TRACE(it->name);
            const double step = it->bar->scrollStepSize * it->bar->ratio;
            EXPECT_NEAR(step, 1.0 / it->rows, 1e-9) << "a step is one row";
            ASSERT_DOUBLE_EQ(it->bar->offset, 0.0);
            for (int32_t k = 1; k <= kClicks; ++k) {
                clickAt(pointIn(it->window, it->next));
                EXPECT_NEAR(it->bar->offset, k * step, 1e-9) << "the bottom arrow, click " << k;
            }
            for (int32_t k = kClicks - 1; k >= 0; --k) {
                clickAt(pointIn(it->window, it->prev));
                EXPECT_NEAR(it->bar->offset, k * step, 1e-9) << "the top arrow, click " << kClicks - k;
            }
        }
    }
}

// An edit box keeps its frame in every shipped colour scheme: a knob's value box opens with its value
// marked, and its outline, at the middle of its top and of its sides (the marking lies across the
// middle), stands out from what is around the box by 3:1 (the bottom one mirrors the top, on the knob
// panel's edge line); so does the outline of a preset's name box in its list once a letter is typed into
// it, over the selected row. Each box is then left with Escape, nothing renamed.
TEST_F(Vst3EditorControls, AMarkedFieldKeepsItsFrameInEveryScheme) {
    constexpr int32_t kSchemes = 15; // "Gray" to "Femme Pink"
    constexpr double kOutlineContrast = 3.0;
    CWindowRenderer* main = object<CWindowRenderer>("ui.main-window.window-renderer");
    CWindowRenderer* manager = openFrom(main, ".title-bar.button-popup-presets-main");
    ASSERT_NE(manager, nullptr) << "the preset manager did not open";
    CWindowRenderer* settings = openFrom(main, ".title-bar.settings");
    ASSERT_NE(settings, nullptr);
    auto* schemes = inWindow<CQuickPresetSelector>(settings, ".colors-row.quick-colors");
    ASSERT_NE(schemes, nullptr);
    auto* knobValue = object<CTextView>(std::string(kPanels) + "record.knobs.recgain-column.readout");
    auto* presets = inWindow<CTextView>(manager, ".c.presets.frame.list");
    ASSERT_TRUE(knobValue && presets);
    // The least contrast of the box's outline, at the middle of each side, against the pixel outside it.
    auto outlineContrast = [&](CWindowRenderer* window, CView* box) {
        const TAreaRect& b = box->area->totalBox;
        const double x0 = std::ceil(b.x), y0 = std::ceil(b.y);
        const double x1 = std::floor(b.x + b.width) - 1;
        const double mx = std::floor(b.x + b.width / 2), my = std::floor(b.y + b.height / 2);
        auto side = [&](double x, double y, double dx, double dy) {
            return contrastOf(drawnPixel(window, x, y), drawnPixel(window, x + dx, y + dy));
        };
        return std::min({side(mx, y0, 0, -1), side(x0, my, -1, 0), side(x1, my, 1, 0)});
    };
    auto escape = [&](CWindowRenderer* window) {
        window->nativeWindow->takeKeyFocus();
        system.key(plat::Key::Escape);
        settle(0.6);
    };
    for (int32_t scheme = 0; scheme < kSchemes; ++scheme) {
        SCOPED_TRACE(showScheme(schemes, scheme));

        clickAt(pointIn(main, knobValue));
        auto* valueBox = dynamic_cast<CView*>(knobValue->findObject(CString(".") + CTextView::kEditBoxName));
        ASSERT_NE(valueBox, nullptr) << "the knob's value box did not open";
        EXPECT_GE(outlineContrast(main, valueBox), kOutlineContrast) << "the value box, its value marked";
        escape(main);

        // The first preset, selected: a click on it opens its name box after the list's delay.
        const plat::Point top = pointIn(manager, presets, 0.5, 0.0);
        clickAt({top.x, top.y + 8});
        settle(1.0);
        auto* nameBox = dynamic_cast<CView*>(presets->findObject(CString(".") + CTextView::kEditBoxName));
        ASSERT_NE(nameBox, nullptr) << "the preset's name box did not open";
        system.key(plat::Key::Character, U"x");
        settle(0.3);
        EXPECT_GE(outlineContrast(manager, nameBox), kOutlineContrast) << "the name box, typed into";
        escape(manager);
    }
    // Back to "Gray", as the other tests expect.
    ASSERT_EQ(test::errorText(schemes->selectNextItem(-(kSchemes - 1), false)), "");
    settle(1.0);
}

// A state naming a user impulse cut short: the editor says what is wrong in the error-message window;
// once that is closed the impulse selector keeps saying it, for as long as the impulse does not play: it
// is drawn in its error look (a colour of its own, 3:1 against its usual face) and its hint ends with the
// load error and its reason. The editor opened again in the same session does not bring the message back.
// A built-in impulse chosen then gives the usual look and hint again.
TEST_F(Vst3EditorControls, AnImpulseThatCannotBeUsedKeepsItsErrorLookAndHintAfterItsMessage) {
    test::TempDir dir{"cut-impulse"};
    const std::string impulse = dir.file("cut.wav");
    {
        // A mono 16-bit WAVE header announcing 43,236 bytes of samples, of which 1,000 are there.
        std::string wave = "RIFF";
        auto le32 = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) wave += char(v >> (8 * k) & 0xFF);
        };
        le32(43280 - 8);
        wave += "WAVEfmt ";
        le32(16);
        wave += std::string("\x01\x00\x01\x00", 4);
        le32(44100);
        le32(88200);
        wave += std::string("\x02\x00\x10\x00", 4);
        wave += "data";
        le32(43280 - 44);
        wave += std::string(1000, '\x11');
        std::ofstream(impulse, std::ios::binary) << wave;
    }
    // The state, as a host keeps it: an instance playing that file.
    std::vector<uint8> state;
    {
        auto* saved = new CAudioWrapperVST3();
        ASSERT_EQ(saved->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        CAudioParam* filename =
            saved->getCollector()->findParam(CString("plugin.modMain.modDarAruva.cab-filename"));
        ASSERT_TRUE(filename);
        filename->setText(0, 0, CString(impulse.c_str()), nullptr, nullptr, TValueCapture{});
        ASSERT_EQ(saved->setParamNormalized(hostId("CabIndx"), 0.0), kResultOk);
        IPtr<MemoryStream> out(new MemoryStream);
        ASSERT_EQ(saved->getState(out.get()), kResultOk);
        state = out->data();
        saved->terminate();
        saved->release();
    }
    auto* button = object<CView>(kImpulseButton);
    auto* hint = object<CView>("ui.main-window.status-layer.window-status.hint");
    ASSERT_TRUE(button && hint);
    CWindowRenderer* main = object<CWindowRenderer>("ui.main-window.window-renderer");
    // The button's face, beside its caption, as drawn with the pointer away.
    auto face = [&] {
        system.moveTo({-10, -10});
        settle(0.3);
        const TAreaRect& b = object<CView>(kImpulseButton)->area->totalBox;
        return drawnPixel(object<CWindowRenderer>("ui.main-window.window-renderer"), b.x + 5,
                          b.y + b.height / 2);
    };
    const uint32_t usual = face();
    auto hintOver = [&] {
        system.moveTo({-10, -10});
        settle(0.3);
        system.moveTo(centreOf(kImpulseButton));
        settle(0.6);
        return object<CView>("ui.main-window.status-layer.window-status.hint")
            ->getAttrString(kAttrTitle)
            .toStdString();
    };

    IPtr<MemoryStream> in(new MemoryStream(state));
    ASSERT_EQ(effect->setState(in.get()), kResultOk);
    ASSERT_EQ(vst3test::startStereoProcessing(effect), kResultOk);
    vst3test::TStereoBuffers io(512);
    const std::string reason = "it is damaged, cut short or not a sound file that can be used";
    auto status = [&] {
        CAudioParam* p = effect->getCollector()->findParam(CString("plugin.modMain.modDarAruva.cab-status"));
        if (!p) return std::string();
        // The loader's thread writes the status under the parameter's lock: read it under it too.
        CAudioParamLock lock(p);
        return p->getText(0, 0).toStdString();
    };
    playUntil([&] { return status().find("Load error") != std::string::npos || HasFatalFailure(); },
              [&] {
                  ASSERT_EQ(vst3test::processStereoBlock(effect, io.in, io.out, 512), kResultOk);
                  settle(0.05);
              });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(status(), std::string(CCabSelector::kStatusLoadError) + ": " + reason);
    for (int k = 0; k < 100 && windowCount() < 2; ++k) settle(0.05);
    ASSERT_EQ(windowCount(), 2u) << "the message window";
    CWindowRenderer* message = newestWindow();
    clickAt(pointIn(message, inWindow<CView>(message, ".buttons.close")));
    ASSERT_EQ(windowCount(), 1u) << "the message window closed";

    EXPECT_EQ(object<CView>(kImpulseButton)->getAttrString(kAttrTitle).toStdString(), "cut.wav");
    EXPECT_GE(contrastOf(face(), usual), 3.0) << "the error look against the usual face";
    EXPECT_EQ(hintOver(), "Tape impulse selector. File: cut.wav. Load error: " + reason + ".");

    // The editor closed and opened again: no message, the same look.
    ASSERT_EQ(view->removed(), kResultOk);
    settle(0.3);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00007)), kPlatformTypeX11EmbedWindowID),
              kResultOk);
    settle(1.5);
    EXPECT_EQ(windowCount(), 1u) << "the closed message came back";
    EXPECT_GE(contrastOf(face(), usual), 3.0);
    EXPECT_EQ(hintOver(), "Tape impulse selector. File: cut.wav. Load error: " + reason + ".");

    // Back on a built-in impulse: the usual look and hint.
    ASSERT_EQ(test::errorText(object<CCabSelector>(std::string(kPanels) + "playback.row.cab-selector")
                                  ->runEvent(CString(CCabSelector::kEventResetFile), nullptr)),
              "");
    playUntil([&] { return status().rfind("Loaded (", 0) == 0 || HasFatalFailure(); },
              [&] {
                  ASSERT_EQ(vst3test::processStereoBlock(effect, io.in, io.out, 512), kResultOk);
                  settle(0.05);
              });
    ASSERT_FALSE(HasFatalFailure());
    settle(0.5);
    EXPECT_EQ(face(), usual);
    EXPECT_EQ(hintOver(), "Tape impulse selector.");
    (void)main;
    effect->setProcessing(false);
    effect->setActive(false);
}

// The colour-scheme editor in its own window, opened from the settings and worked with the pointer and
// the keys: a click on the list's second colour and then, scrolled down, on its last loads each one (the
// web colour shows its tone, the marks stand on its saturation, value and hue); the web colour, a click
// and a drag in the square and in the hue strip edit the colour chosen, and no other; the square's fill
// is drawn in the strip's hue; "Save" writes the scheme shown, which "Load" brings back.
TEST_F(Vst3EditorControls, TheColourEditorEditsTheColourChosenInItsList) {
    CWindowRenderer* main = object<CWindowRenderer>("ui.main-window.window-renderer");
    CWindowRenderer* settings = openFrom(main, ".title-bar.settings");
    ASSERT_NE(settings, nullptr) << "the settings window did not open";
    CWindowRenderer* window = openFrom(settings, ".colors-row.button-edit-colors");
    ASSERT_NE(window, nullptr) << "the colour editor did not open";
    auto* picker = inWindow<CColorPicker>(window, ".color-picker");
    ASSERT_NE(picker, nullptr);
    CTextView* list = picker->colorListObject.resolve();
    CValueList* rows = picker->colorList.resolve();
    CReadOut* readout = picker->colorReadout.resolve();
    CPicture* grad = picker->grad.resolve();
    CPicture* spec = picker->spec.resolve();
    ASSERT_TRUE(list && list->wrapper && rows && readout && grad && spec);
    auto shown = [&] { return readout->getAttrString(kAttrTitle).toStdString(); };
    auto colour = [&](const std::string& name) {
        return object<CDynamicColor>(std::string(CColorPicker::kColorPathPrefix) + name);
    };
    auto toneOf = [&](const std::string& name) {
        CDynamicColor* c = colour(name);
        return c ? c->getAttrString(CDynamicColor::kAttrTone).toStdString() : std::string("(none)");
    };
    // The colour rows ("<shown>;<name>"), by their list index.
    std::vector<std::pair<int32_t, std::string>> colours;
    for (int32_t i = 0; i < rows->getItemCount(); ++i) {
        const std::string entry = rows->getEntry(i).toStdString();
        if (const size_t at = entry.find(';'); at != std::string::npos)
            colours.emplace_back(i, entry.substr(at + 1));
    }
    ASSERT_GE(colours.size(), 3u);
    const std::string first = colours[0].second;
    const std::string firstTone = toneOf(first);
    ASSERT_EQ(shown(), firstTone) << "the list's first colour is loaded";

    // Hue, saturation and value of a tone in six hexadecimal digits.
    struct THsv {
        double h = -1, s = -1, v = -1;
    };
    auto hsvOf = [](const std::string& tone) {
        THsv out;
        const int32_t rgb = parseHexColor(CString(tone.c_str()));
        if (rgb < 0) return out;
        convertRGBToHSV(double(rgb >> 16 & 0xFF) / 255, double(rgb >> 8 & 0xFF) / 255,
                        double(rgb & 0xFF) / 255, &out.h, &out.s, &out.v);
        return out;
    };
    // The marks stand where a tone puts them: the square's 15 units before its point, the strip's
    // (a picture 512 tall, its mark drawn at the middle) 256 units above its point.
    auto expectMarksOn = [&](const std::string& tone) {
        const THsv hsv = hsvOf(tone);
        const TAreaRect& g = grad->area->totalBox;
        const TAreaRect& gm = picker->gradSelector.resolve()->area->totalBox;
        const TAreaRect& sp = spec->area->totalBox;
        const TAreaRect& sm = picker->specSelector.resolve()->area->totalBox;
        EXPECT_NEAR(gm.x - g.x, hsv.s * 256 - 15, 1.0) << tone;
        EXPECT_NEAR(gm.y - g.y, (1 - hsv.v) * 256 - 15, 1.0) << tone;
        if (hsv.s > 0) {
            EXPECT_NEAR(sm.y + 256 - sp.y, (1 - hsv.h) * 256, 1.0) << tone;
        }
    };
    // A click on a colour's row, scrolling the list with the wheel until the row is in sight.
    auto choose = [&](int32_t row) {
        const TParagraph& p = list->wrapper->getParagraph(row);
        auto rowY = [&] { return list->area->totalBox.y + p.startY + p.height / 2; };
        const TAreaRect& clip = list->area->clipBox;
        const plat::Rect frame = window->nativeWindow->frame();
        system.moveTo({frame.x + clip.x + 60, frame.y + clip.y + clip.height / 2});
        settle(0.1);
        for (int k = 0; k < 200 && rowY() > clip.y + clip.height - p.height; ++k) {
            system.wheel(-1.0);
            settle(0.05);
        }
        clickAt({frame.x + list->area->totalBox.x + 60, frame.y + rowY()});
    };

    // Choosing: the second colour, then the last, a look switch: its "Enable" box switches it.
    for (const auto& [row, name] : {colours[1], colours.back()}) {
        SCOPED_TRACE("choosing " + name);
        choose(row);
        EXPECT_EQ(list->wrapper->selectedParagraph, row);
        EXPECT_EQ(shown(), toneOf(name)) << "the web colour shows the chosen colour";
        if (colour(name)->isEditableIn(CDynamicColor::featureT)) expectMarksOn(toneOf(name));
    }
    CDynamicColor* last = colour(colours.back().second);
    CButton* enable = picker->enabledCheckbox.resolve();
    ASSERT_TRUE(last && enable);
    ASSERT_TRUE(last->isEditableIn(CDynamicColor::featureE));
    const bool wasOn = last->getAttrReal(kAttrBrightness) > 0;
    EXPECT_EQ(enable->isActive(), wasOn);
    clickAt(pointIn(window, enable));
    EXPECT_EQ(last->getAttrReal(kAttrBrightness) > 0, !wasOn) << "the box switches the last colour";
    clickAt(pointIn(window, enable));
    EXPECT_EQ(last->getAttrReal(kAttrBrightness) > 0, wasOn);

    // The last colour that has a tone is edited from here on.
    auto toned = std::find_if(colours.rbegin(), colours.rend(), [&](const auto& c) {
        return colour(c.second)->isEditableIn(CDynamicColor::featureT);
    });
    ASSERT_NE(toned, colours.rend());
    const std::string chosen = toned->second;
    choose(toned->first);
    EXPECT_EQ(shown(), toneOf(chosen));
    expectMarksOn(toneOf(chosen));

    // The web colour: typed into its edit box, it becomes the chosen colour's tone.
    clickAt(pointIn(window, readout));
    typeIntoNewest("3366cc");
    EXPECT_EQ(toneOf(chosen), "3366cc");
    EXPECT_EQ(toneOf(first), firstTone) << "the first colour keeps its tone";
    expectMarksOn("3366cc");

    // The square: a click, then a drag, sets saturation and value at the pointer; the strip keeps the hue.
    const THsv typed = hsvOf("3366cc");
    clickAt(pointIn(window, grad, 0.25, 0.5));
    THsv now = hsvOf(toneOf(chosen));
    EXPECT_EQ(shown(), toneOf(chosen));
    EXPECT_NEAR(now.s, 0.25, 0.01);
    EXPECT_NEAR(now.v, 0.5, 0.01);
    EXPECT_NEAR(now.h, typed.h, 0.01);
    system.moveTo(pointIn(window, grad, 0.5, 0.5));
    settle(0.1);
    system.press(plat::kButtonLeft);
    settle(0.1);
    for (int step = 1; step <= 10; ++step) {
        system.moveTo(pointIn(window, grad, 0.5 + 0.04 * step, 0.5 - 0.03 * step));
        settle(0.05);
    }
    system.release(plat::kButtonLeft);
    settle(0.6);
    now = hsvOf(toneOf(chosen));
    EXPECT_EQ(shown(), toneOf(chosen));
    EXPECT_NEAR(now.s, 0.9, 0.01);
    EXPECT_NEAR(now.v, 0.8, 0.01);
    expectMarksOn(shown());

    // The strip: a click, then a drag, sets the hue at the pointer (the top is hue 1); the square keeps
    // saturation and value, and its fill is drawn in the pure hue.
    clickAt(pointIn(window, spec, 0.5, 0.75));
    now = hsvOf(toneOf(chosen));
    EXPECT_NEAR(now.h, 0.25, 0.01);
    EXPECT_NEAR(now.s, 0.9, 0.01);
    EXPECT_NEAR(now.v, 0.8, 0.01);
    system.moveTo(pointIn(window, spec, 0.5, 0.75));
    settle(0.1);
    system.press(plat::kButtonLeft);
    settle(0.1);
    for (int step = 1; step <= 10; ++step) {
        system.moveTo(pointIn(window, spec, 0.5, 0.75 - 0.025 * step));
        settle(0.05);
    }
    system.release(plat::kButtonLeft);
    settle(0.6);
    now = hsvOf(toneOf(chosen));
    EXPECT_NEAR(now.h, 0.5, 0.01) << "cyan halfway up the strip";
    EXPECT_EQ(shown(), toneOf(chosen));
    expectMarksOn(shown());
    const TAreaRect& g = grad->area->totalBox;
    EXPECT_EQ(drawnPixel(window, g.x + g.width - 3, g.y + 2) & 0xF0F0F0u, 0xF0F000u & 0xF0F0F0u)
        << "the square's top right corner is the pure cyan";
    EXPECT_EQ(toneOf(first), firstTone) << "the first colour keeps its tone";

    // Save writes the scheme shown; after another tone, Load brings the saved one back, in the colour and
    // in the editor.
    const std::string saved = toneOf(chosen);
    test::TempDir dir{"colour-scheme"};
    const std::string file = dir.file("mine.ccf");
    plat::ScriptedFileChooser chooser(system.loop());
    plat::FileChooser* previous = plat::setFileChooser(&chooser);
    chooser.queueAnswer({file});
    clickAt(pointIn(settings, inWindow<CView>(settings, ".colors-row.button-save-colors")));
    for (int k = 0; k < 200 && !(std::filesystem::exists(file) && std::filesystem::file_size(file) > 0); ++k)
        settle(0.05);
    EXPECT_TRUE(std::filesystem::exists(file) && std::filesystem::file_size(file) > 0) << "nothing saved";
    clickAt(pointIn(window, readout));
    typeIntoNewest("ffffff");
    EXPECT_EQ(toneOf(chosen), "ffffff");
    chooser.queueAnswer({file});
    clickAt(pointIn(settings, inWindow<CView>(settings, ".colors-row.button-load-colors")));
    for (int k = 0; k < 200 && toneOf(chosen) != saved; ++k) settle(0.05);
    EXPECT_EQ(toneOf(chosen), saved) << "the saved scheme holds the tone shown";
    EXPECT_EQ(shown(), saved);
    plat::setFileChooser(previous);
}

} // namespace
} // namespace qel::editor_controls_test
