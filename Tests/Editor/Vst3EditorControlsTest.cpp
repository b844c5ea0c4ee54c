// The editor's controls as a user works them, in process and headless: a click on a drop-down opens
// its popup list as a window of its own, a click on a row chooses it and the host sees the edit of its
// parameter, the wheel steps the choice when the settings let it. The oversampling choice, which no
// host parameter carries, reaches the audio side and the latency the host is told, and the quality
// panel's latency lamp tells whether the host has taken it. The settings' meter-time knobs show their
// values. The framework is linked whole as in the bundle; a scripted headless window system stands in
// for the X display.
#include "Audio/CAudioParam.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CSharedAttribute.h"
#include "EditorBindings.h"
#include "EditorFixture.h"
#include "Platform/FileChooser.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CCabSelector.h"
#include "UI/Controls/CCaption.h"
#include "host_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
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
};

constexpr const char* kPanels = "ui.main-window.panels.";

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

} // namespace
} // namespace qel::editor_controls_test
