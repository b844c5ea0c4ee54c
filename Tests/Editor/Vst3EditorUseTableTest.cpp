// The use table (UseTable.txt): every interactive control of the editor's windows with the gesture a
// user makes on it and what the user then expects. The same rows run twice: in process on the headless
// window system (the UI tree read directly: host values, open windows, texts shown) and as one
// `vst3host editor` script per row on a private Xvfb (the host's values and the open windows). A third
// test walks the loaded windows and fails for an interactive control that has no row.
//
// Drags run with the global setting "tablet-mode" on in both runs, unless a row begins with
// "hidden-pointer" (the default setting: the pointer hidden, wrapped at the screen's edges and put back).
// The pointer moves by distances, as a mouse moves it, so a warp carries the rest of a drag along.
// "Mouse wheel steps through lists" is on too, so that the wheel rows of the selectors step them.
//
// A row marked `known` shows a fault not mended yet: it is listed with what it found and does not fail
// the run; a marked row that answers fails it, so that a mark is dropped as soon as its fault is mended.
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "Core/CMemoryReader.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "StereoBlock.h"
#include "Support/OutsideTool.h"
#include "Support/TempPreferencesFolder.h"
#include "Support/VirtualDisplay.h"
#include "UI/CControlArray.h"
#include "UI/CGlobalSettings.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewBasePlacement.h"
#include "UI/CViewBaseState.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSimpleSlider.h"
#include "host_objects.h"
#include "subprocess.h"
#include <vst3/helpers/strings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel::use_table_test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

void* const kHostWindow = reinterpret_cast<void*>(uintptr_t(0x2a00007));

// ---- The table ---------------------------------------------------------------------------------------

struct TStep {
    std::string verb;
    std::vector<std::string> words; // after the verb; `type` keeps its text whole in words[0]
};

struct TTarget {
    std::string path; // below the window's root view
    double fx = 0.5, fy = 0.5;
    bool xPixels = false, yPixels = false; // fx, fy are units from the box's left or top edge
};

struct TRow {
    int line = 0;
    std::string window; // main, settings, global-settings, preset-manager, colour-editor
    TTarget target;
    std::string gestureText, expectText;
    std::vector<TStep> gesture, expect;
    std::string known;       // the fault it shows, empty when the row must answer
    std::string knownRunner; // "headless" or "x11" when the fault shows in one run only
};

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, by);) parts.push_back(trim(part));
    return parts;
}
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

// "path" or "path @fx,fy" (the point as fractions of the control's box).
TTarget parseTarget(const std::string& text) {
    TTarget t;
    const size_t at = text.find('@');
    t.path = trim(text.substr(0, at));
    if (at != std::string::npos) {
        const std::vector<std::string> xy = split(text.substr(at + 1), ',');
        t.fx = std::atof(xy.at(0).c_str());
        t.fy = std::atof(xy.at(1).c_str());
        t.xPixels = xy[0].find("px") != std::string::npos;
        t.yPixels = xy[1].find("px") != std::string::npos;
    }
    return t;
}

std::vector<TStep> parseSteps(const std::string& text) {
    std::vector<TStep> steps;
    for (const std::string& part : split(text, ';')) {
        if (part.empty()) continue;
        std::vector<std::string> w = words(part);
        TStep step{w[0], {}};
        if (step.verb == "type" || step.verb == "text" || step.verb == "attr" || step.verb == "y" ||
            step.verb == "items") {
            // The rest of the step as written: `type Tape room`, `text PATH the shown text`.
            std::string rest = trim(part.substr(part.find(w[0]) + w[0].size()));
            if (step.verb != "type") {
                const size_t blank = rest.find(' ');
                step.words = {rest.substr(0, blank),
                              blank == std::string::npos ? "" : trim(rest.substr(blank))};
            } else {
                step.words = {rest};
            }
        } else {
            step.words.assign(w.begin() + 1, w.end());
        }
        steps.push_back(step);
    }
    return steps;
}

std::vector<TRow> loadTable() {
    std::vector<TRow> rows;
    std::ifstream in(USE_TABLE);
    EXPECT_TRUE(in) << "cannot read " << USE_TABLE;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        const std::vector<std::string> cols = split(line, '|');
        if (cols.size() < 4) {
            ADD_FAILURE() << "UseTable.txt:" << number
                          << ": needs window | control | gesture | expect [| known]";
            continue;
        }
        TRow row;
        row.line = number;
        row.window = cols[0];
        row.target = parseTarget(cols[1]);
        row.gestureText = cols[2];
        row.expectText = cols[3];
        row.gesture = parseSteps(cols[2]);
        row.expect = parseSteps(cols[3]);
        if (cols.size() > 4) {
            row.known = cols[4];
            for (const char* runner : {"headless", "x11"})
                if (row.known.rfind(std::string(runner) + ":", 0) == 0) {
                    row.knownRunner = runner;
                    row.known = trim(row.known.substr(row.knownRunner.size() + 1));
                }
        }
        rows.push_back(row);
    }
    return rows;
}

// The outcome of each row of one run; the test fails for rows that should answer and do not and for
// marked rows that answer, and lists every row that failed with what it found.
class TReport {
public:
    explicit TReport(const char* runner) : runner_(runner) {}
    void add(const TRow& row, const std::string& found) {
        const bool isKnown = !row.known.empty() && (row.knownRunner.empty() || row.knownRunner == runner_);
        const std::string where = "UseTable.txt:" + std::to_string(row.line) + " [" + row.window + "] " +
                                  row.target.path + ": " + row.gestureText + " -> " + row.expectText;
        if (found.empty()) {
            if (isKnown) {
                knownAnswering_.push_back(where + " (marked " + row.known + ")");
                ADD_FAILURE() << where << ": answers, but is marked as the fault " << row.known
                              << " (drop the mark)";
            }
            return;
        }
        (isKnown ? known_ : failed_)
            .push_back(where + "\n    found: " + found + (isKnown ? "\n    known: " + row.known : ""));
        if (!isKnown) ADD_FAILURE() << where << "\n    found: " << found;
    }
    ~TReport() {
        std::ostringstream out;
        out << "use table, " << runner_ << ": " << failed_.size() << " unmarked rows failed, "
            << known_.size() << " marked rows failed, " << knownAnswering_.size() << " marked rows answer\n";
        for (const auto& line : failed_) out << "  FAILED " << line << "\n";
        for (const auto& line : known_) out << "  KNOWN  " << line << "\n";
        for (const auto& line : knownAnswering_) out << "  ANSWERS (drop its mark) " << line << "\n";
        std::printf("%s", out.str().c_str());
    }

private:
    const char* runner_;
    std::vector<std::string> failed_, known_, knownAnswering_;
};

// A parameter's name as vst3host scripts write it: its title's letters and digits in lower case.
std::string scriptName(const std::string& title) {
    std::string name;
    for (unsigned char c : title)
        if (std::isalnum(c)) name += char(std::tolower(c));
    return name;
}

// ---- One editor, in process and headless ------------------------------------------------------------

// How each window other than the main window opens: the window it opens from and the control clicked.
struct TOpener {
    const char* window;
    const char* from;
    const char* control;
};
constexpr TOpener kOpeners[] = {
    {"settings", "main", "title-bar.settings"},
    {"preset-manager", "main", "title-bar.button-popup-presets-main"},
    {"global-settings", "settings", "windows-row.button-global-settings"},
    {"colour-editor", "settings", "colors-row.button-edit-colors"},
};

// One instance with its editor open in process: the adapter, the host's frame, the view; windows by
// their table name.
class TEditor {
public:
    explicit TEditor(plat::HeadlessWindowSystem& system, bool tabletMode = true) : system_(system) {
        appDataGlobal()->writeString(CString("tablet-mode"), CString(tabletMode ? "true" : "false"), nullptr);
        appDataGlobal()->writeString(CString("is-mouse-wheel-on-lists"), CString("true"), nullptr);
        // The on-screen keyboard shows, as it does by default, whatever a row before switched.
        appDataGlobal()->writeString(CString(kAttrShowVirtualKeyboard), CString("true"), nullptr);
        effect = new CAudioWrapperVST3();
        EXPECT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        handler = IPtr<vst3test::RunLoopComponentHandler>(new vst3test::RunLoopComponentHandler);
        EXPECT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
        view = IPtr<IPlugView>(effect->createView(ViewType::kEditor));
        EXPECT_TRUE(view);
        EXPECT_EQ(view->setFrame(frame.get()), kResultOk);
        EXPECT_EQ(view->attached(kHostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
        settle();
        windows_["main"] = rootView("ui.main-window.window-renderer");
    }
    ~TEditor() {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view.reset();
        }
        if (processing) {
            effect->setProcessing(false);
            effect->setActive(false);
        }
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }
    TEditor(const TEditor&) = delete;
    TEditor& operator=(const TEditor&) = delete;

    void settle(double seconds = 0.5) {
        for (double t = 0; t < seconds; t += 0.05) {
            frame->fireEventHandlers();
            system_.advance(0.05);
        }
        frame->fireEventHandlers();
    }
    CObject* uiRoot() const { return static_cast<CAudioWrapperVST3Editor*>(view.get())->getUIRoot(); }
    CWindowSharedData* shared() const {
        return dynamic_cast<CWindowSharedData*>(uiRoot()->findObject(CString("ui.window-shared-data")));
    }
    int windowCount() const { return int(shared()->getWindowPaths().size()); }
    CView* rootView(const std::string& rendererPath) const {
        auto* renderer = dynamic_cast<CWindowRenderer*>(uiRoot()->findObject(CString(rendererPath.c_str())));
        return renderer ? renderer->rootView : nullptr;
    }
    // The window's root view, opening it (and the window it opens from) first; null when it does not open.
    CView* window(const std::string& name, std::string& why) {
        if (windows_.count(name)) return windows_[name];
        for (const TOpener& o : kOpeners) {
            if (name != o.window) continue;
            CView* from = window(o.from, why);
            if (!from) return nullptr;
            const int before = windowCount();
            if (!pointAt(from, {o.control}, why)) return nullptr;
            system_.click();
            settle();
            if (windowCount() != before + 1) {
                why = "the " + name + " window does not open";
                return nullptr;
            }
            return windows_[name] = rootView(shared()->getWindowPaths().back().toStdString());
        }
        why = "no window " + name;
        return nullptr;
    }
    static CView* control(CView* root, const std::string& path) {
        if (path.empty()) return root;
        return dynamic_cast<CView*>(
            root->findObject(CString((root->getFullName().toStdString() + "." + path).c_str())));
    }
    // The target's point in the window's coordinates.
    static bool localPoint(CView* root, const TTarget& t, plat::Point& at, std::string& why) {
        CView* v = control(root, t.path);
        if (!v || !v->area) {
            why = "no control " + t.path;
            return false;
        }
        const TAreaRect& b = v->area->totalBox;
        at = {b.x + (t.xPixels ? t.fx : b.width * t.fx), b.y + (t.yPixels ? t.fy : b.height * t.fy)};
        return true;
    }
    // The pointer moved onto the target (a move of its own, as a user's pointer arrives).
    bool pointAt(CView* root, const TTarget& t, std::string& why) {
        plat::Point local;
        if (!localPoint(root, t, local, why)) return false;
        auto* renderer = dynamic_cast<CWindowRenderer*>(
            root->findObject(CString((root->getFullName().toStdString() + ".window-renderer").c_str())));
        plat::NativeWindow* native = renderer ? renderer->nativeWindow : nullptr;
        if (!native) {
            why = "no window shows " + t.path;
            return false;
        }
        const plat::Rect frame = native->frame();
        at_ = {frame.x + local.x, frame.y + local.y};
        system_.moveTo({at_.x + 1, at_.y + 1});
        settle(0.05);
        system_.moveTo(at_);
        settle(0.1);
        return true;
    }
    plat::Point at() const { return at_; }
    // A left click where the pointer is.
    void click() {
        if (plat::NativeWindow* under = system_.windowAt(system_.pointer().position)) under->takeKeyFocus();
        system_.click(plat::kButtonLeft, 1);
        settle(0.1);
    }
    // The pointer moved onto the middle of a view of any open window.
    bool pointAtView(CView* v, std::string& why) {
        CView* root = v ? dynamic_cast<CView*>(v->rootView) : nullptr;
        if (!root || !v->area) {
            why = "no view to point at";
            return false;
        }
        const std::string path =
            v->getFullName().toStdString().substr(root->getFullName().toStdString().size() + 1);
        return pointAt(root, {path}, why);
    }
    // The pointer moved into the window opened last, 10 units from its top left corner.
    bool pointAtNewestWindow(std::string& why) {
        auto* renderer = dynamic_cast<CWindowRenderer*>(
            uiRoot()->findObject(CString(shared()->getWindowPaths().back().toStdString().c_str())));
        if (!renderer || !renderer->nativeWindow) {
            why = "no window is open";
            return false;
        }
        const plat::Rect frame = renderer->nativeWindow->frame();
        at_ = {frame.x + 10, frame.y + 10};
        system_.moveTo(at_);
        settle(0.1);
        return true;
    }
    // The host's automation: the parameter of that script name set to a normalised value, as the
    // controller and the processor's next block take it.
    bool hostSets(const std::string& name, double value, std::string& why) {
        for (int32 i = 0; i < effect->getParameterCount(); ++i) {
            ParameterInfo info{};
            effect->getParameterInfo(i, &info);
            std::string title;
            for (char16 c : info.title) {
                if (!c) break;
                title += char(c);
            }
            if (scriptName(title) != name) continue;
            effect->setParamNormalized(info.id, value);
            vst3host::ParameterChanges changes;
            changes.add(info.id, 0, value);
            vst3test::TStereoBuffers buffers(kHostBlockFrames);
            if (!processing && vst3test::startStereoProcessing(effect, kHostBlockFrames) == kResultOk)
                processing = true;
            vst3test::processStereoBlock(effect, buffers.in, buffers.out, kHostBlockFrames, &changes);
            settle(0.1);
            return true;
        }
        why = "no parameter " + name;
        return false;
    }
    // The editor's window moved, with its screen, so that it stands in the screen's bottom right corner
    // (a screen of kScreenWidth x kScreenHeight, as the Xvfb run's).
    void standAtBottomRight() {
        const plat::Rect f = mainFrame();
        const plat::Rect screen{f.x + f.w - kScreenWidth, f.y + f.h - kScreenHeight, kScreenWidth,
                                kScreenHeight};
        system_.setScreens({{screen, screen, 1.0}});
        settle(0.1);
    }
    plat::Rect mainFrame() const {
        auto* renderer =
            dynamic_cast<CWindowRenderer*>(uiRoot()->findObject(CString("ui.main-window.window-renderer")));
        return renderer && renderer->nativeWindow ? renderer->nativeWindow->frame() : plat::Rect{};
    }
    // The window opened last: its root view, or null.
    CView* newestWindow() const {
        if (shared()->getWindowPaths().empty()) return nullptr;
        return rootView(shared()->getWindowPaths().back().toStdString());
    }
    // Runs the loop until the editor has n windows open, at most kUntilSeconds of its clock.
    bool settleUntilWindows(int n) {
        for (double t = 0; t < kUntilSeconds && windowCount() != n; t += 0.05) settle(0.05);
        return windowCount() == n;
    }
    // The on-screen keyboard's key of a name ("x", "ok", "caps") in the window opened last: the
    // view "key-NAME", or "caps".
    CView* keyboardKey(const std::string& name) const {
        CView* keyboard = newestWindow();
        if (!keyboard) return nullptr;
        const std::string wanted = name == "caps" ? name : "key-" + name;
        const std::function<CView*(CObject*)> find = [&](CObject* object) -> CView* {
            for (CObject* child : object->children) {
                if (auto* v = dynamic_cast<CView*>(child); v && child->getShortName().toStdString() == wanted)
                    return v;
                if (CView* found = find(child)) return found;
            }
            return nullptr;
        };
        return find(keyboard);
    }
    // The control's box on the screen, in the window system's points.
    static bool screenRect(CView* root, const std::string& path, plat::Rect& out, std::string& why) {
        CView* v = control(root, path);
        auto* renderer = dynamic_cast<CWindowRenderer*>(
            root->findObject(CString((root->getFullName().toStdString() + ".window-renderer").c_str())));
        if (!v || !v->area || !renderer || !renderer->nativeWindow) {
            why = "no control " + path + " on the screen";
            return false;
        }
        const plat::Rect f = renderer->nativeWindow->frame();
        const TAreaRect& b = v->area->totalBox;
        out = {f.x + b.x, f.y + b.y, b.width, b.height};
        return true;
    }

    static constexpr double kScreenWidth = 1920, kScreenHeight = 1200;
    static constexpr double kUntilSeconds = 30.0;

    void focusNewestWindow() {
        auto* renderer = dynamic_cast<CWindowRenderer*>(
            uiRoot()->findObject(CString(shared()->getWindowPaths().back().toStdString().c_str())));
        if (renderer && renderer->nativeWindow) renderer->nativeWindow->takeKeyFocus();
    }

    CAudioWrapperVST3* effect = nullptr;
    IPtr<vst3host::HostApplication> host{new vst3host::HostApplication};
    IPtr<vst3test::RunLoopComponentHandler> handler;
    IPtr<vst3test::RecordingFrame> frame{new vst3test::RecordingFrame};
    IPtr<IPlugView> view;

private:
    static constexpr int32 kHostBlockFrames = 512;
    bool processing = false;
    plat::HeadlessWindowSystem& system_;
    std::map<std::string, CView*> windows_;
    plat::Point at_;
};

plat::Key keyOf(const std::string& name, std::u32string& text, uint32_t& modifiers) {
    modifiers = 0;
    std::string key = name;
    for (size_t plus; (plus = key.find('+')) != std::string::npos; key = key.substr(plus + 1)) {
        const std::string mod = key.substr(0, plus);
        if (mod == "ctrl") modifiers |= plat::kModCtrl;
        if (mod == "shift") modifiers |= plat::kModShift;
    }
    static const std::map<std::string, plat::Key> named = {
        {"Return", plat::Key::Return},  {"Escape", plat::Key::Escape},
        {"Tab", plat::Key::Tab},        {"Up", plat::Key::Up},
        {"Down", plat::Key::Down},      {"Left", plat::Key::Left},
        {"Right", plat::Key::Right},    {"BackSpace", plat::Key::Backspace},
        {"Page_Up", plat::Key::PageUp}, {"Delete", plat::Key::ForwardDelete}};
    if (named.count(key)) return named.at(key);
    text = std::u32string(key.begin(), key.end());
    return plat::Key::Character;
}

// A click gives its window the key focus, as a window manager does (and a window that opens takes it).
void focusUnderPointer(plat::HeadlessWindowSystem& system) {
    if (plat::NativeWindow* under = system.windowAt(system.pointer().position)) under->takeKeyFocus();
}

// Each test starts from a configuration folder of its own: the global settings that the headless rows
// switch (the drag, the wheel, the radial knob mode) never reach the configuration the X11 rows start
// from when both runs share a process.
class Vst3EditorUseTable : public ::testing::Test {
protected:
    void SetUp() override { destroyAppDataStores(); }
    void TearDown() override { destroyAppDataStores(); }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    test::CTempPreferencesFolder preferences{"qel-use-table"};
};

// The preset manager's store item of the user banks ("store-name").
constexpr const char* kStoredBanks = "shared-banks";

// What is wrong with the stored user banks (a bank list item's bytes) for "stored-preset NAME": "" when
// one of their presets is named NAME.
std::string storedPresetFound(const CArray<uint8_t>& bytes, const std::string& name) {
    COwnedArray<CAudioPresetBank> banks;
    if (!bytes.isEmpty()) {
        CMemoryReader reader(bytes.data, bytes.size());
        if (CError* error = CAudioPresetBank::loadList(reader, banks)) {
            const std::string text = error->lineCount() > 0 ? error->line(0).toStdString() : "";
            delete error;
            return "the stored banks cannot be read: " + text;
        }
    }
    std::string seen;
    for (const CAudioPresetBank* bank : banks)
        for (const CAudioPreset* preset : bank->presets) {
            // A stored name begins with the id of the registry that made it: "dove:Default".
            const std::string stored = preset->name.toStdString();
            const std::string shown = stored.substr(stored.find(':') + 1);
            if (shown == name) return "";
            seen += " '" + shown + "'";
        }
    return "no stored preset '" + name + "'; the user banks hold" + (seen.empty() ? " none" : seen);
}

// What a row's expectation finds wrong in the editor now, or "".
std::string checkHeadless(TEditor& editor, CView* root, const TStep& e) {
    std::ostringstream found;
    if (e.verb == "param") {
        const bool negated = e.words.size() == 3 && e.words[1] == "not";
        const double want = std::atof(e.words.back().c_str());
        for (int32 i = 0; i < editor.effect->getParameterCount(); ++i) {
            ParameterInfo info{};
            editor.effect->getParameterInfo(i, &info);
            std::string title;
            for (char16 c : info.title) {
                if (!c) break;
                title += char(c);
            }
            if (scriptName(title) != e.words[0]) continue;
            const double value = editor.effect->getParamNormalized(info.id);
            if ((std::fabs(value - want) <= 0.0005) == negated) found << e.words[0] << " is " << value;
            return found.str();
        }
        return "no parameter " + e.words[0];
    }
    if (e.verb == "windows") {
        const int want = std::atoi(e.words[0].c_str());
        if (editor.windowCount() != want) found << editor.windowCount() << " windows";
        return found.str();
    }
    if (e.verb == "on-screen") {
        // Every open window lies wholly inside the visible part of a screen.
        const std::vector<plat::Screen> screens = plat::windowSystem().screens();
        for (const CString& path : editor.shared()->getWindowPaths()) {
            auto* renderer = dynamic_cast<CWindowRenderer*>(editor.uiRoot()->findObject(path));
            if (!renderer || !renderer->nativeWindow) continue;
            const plat::Rect f = renderer->nativeWindow->frame();
            const bool inside = std::any_of(screens.begin(), screens.end(), [&](const plat::Screen& s) {
                const plat::Rect& v = s.visible;
                return f.x >= v.x && f.y >= v.y && f.x + f.w <= v.x + v.w && f.y + f.h <= v.y + v.h;
            });
            if (!inside)
                found << (found.str().empty() ? "" : ", ") << path.toStdString() << " " << f.w << " x " << f.h
                      << " at " << f.x << ", " << f.y;
        }
        return found.str();
    }
    if (e.verb == "stored-preset") {
        CArray<uint8_t> bytes;
        appDataLocal()->readData(CString(kStoredBanks), bytes, kAppDataTypeList, true);
        return storedPresetFound(bytes, e.words.at(0));
    }
    if (e.verb == "uncovered") {
        // No other window of the editor lies over any part of the control.
        plat::Rect box;
        std::string why;
        if (!TEditor::screenRect(root, e.words.at(0), box, why)) return why;
        for (const CString& windowPath : editor.shared()->getWindowPaths()) {
            auto* renderer = dynamic_cast<CWindowRenderer*>(editor.uiRoot()->findObject(windowPath));
            if (!renderer || !renderer->nativeWindow || renderer->rootView == root) continue;
            const plat::Rect f = renderer->nativeWindow->frame();
            if (f.x < box.x + box.w && box.x < f.x + f.w && f.y < box.y + box.h && box.y < f.y + f.h)
                found << (found.str().empty() ? "" : ", ") << windowPath.toStdString() << " " << f.w << " x "
                      << f.h << " at " << f.x << ", " << f.y << " lies over it";
        }
        return found.str();
    }
    const std::string path = e.words.empty() ? "" : e.words[0];
    // A path from "ui." is the tree's own (a control of another window); others start at the row's window.
    CObject* object =
        path.empty() ? root
        : path.rfind("ui.", 0) == 0
            ? editor.uiRoot()->findObject(CString(path.c_str()))
            : root->findObject(CString((root->getFullName().toStdString() + "." + path).c_str()));
    if (!object) return "no object " + path;
    if (e.verb == "items") {
        // The number of items of a value list (a list view's rows).
        auto* list = dynamic_cast<CValueList*>(object);
        if (!list) return path + " is no value list";
        if (list->getItemCount() != std::atoi(e.words.at(1).c_str())) {
            found << list->getItemCount() << " items:";
            for (int32_t i = 0; i < list->getItemCount(); ++i)
                found << " '" << list->getTitle(i).toStdString() << "'";
        }
        return found.str();
    }
    if (e.verb == "item") {
        // An item of a value list reads TEXT.
        auto* list = dynamic_cast<CValueList*>(object);
        if (!list) return path + " is no value list";
        const std::string want = e.words.size() > 1 ? e.words[1] : "";
        for (int32_t i = 0; i < list->getItemCount(); ++i)
            if (list->getTitle(i).toStdString() == want) return "";
        found << "no item '" << want << "' of";
        for (int32_t i = 0; i < list->getItemCount(); ++i)
            found << " '" << list->getTitle(i).toStdString() << "'";
        return found.str();
    }
    if (e.verb == "attr") {
        std::vector<std::string> w = words(e.words.size() > 1 ? e.words[1] : "");
        const bool negated = w.size() == 3 && w[1] == "not";
        if (negated) w.erase(w.begin() + 1);
        if (w.size() != 2) return "attr needs an object, a name, optionally not, and a value";
        const std::string value = object->getAttrString(w[0].c_str()).toStdString();
        auto isSwitchText = [](const std::string& t) {
            return t == "true" || t == "false" || t == "1" || t == "0";
        };
        const bool isSwitch = isSwitchText(w[1]) && isSwitchText(value);
        const bool same = isSwitch ? object->getAttrBool(w[0].c_str()) == (w[1] == "true" || w[1] == "1")
                                   : value == w[1] || (!value.empty() &&
                                                       std::atof(value.c_str()) == std::atof(w[1].c_str()) &&
                                                       std::isdigit(static_cast<unsigned char>(w[1].back())));
        if (same == negated) found << w[0] << " is '" << value << "'";
        if (std::getenv("QEL_USE_TABLE_DEBUG"))
            for (auto* a = object->attrs.first(); a; a = CAttrMap::next(a))
                found << "\n      " << a->key.toStdString() << "=" << a->value.getString().toStdString();
        return found.str();
    }
    auto* v = dynamic_cast<CView*>(object);
    if (!v) return path + " is no view";
    if (e.verb == "text" || e.verb == "nonempty") {
        const std::string shown = v->getAttrString(kAttrTitle).toStdString();
        // "text CONTROL not TEXT": the text has changed from TEXT.
        const bool negated = e.verb == "text" && e.words[1].rfind("not ", 0) == 0;
        const std::string want = negated ? e.words[1].substr(4) : e.verb == "text" ? e.words[1] : "";
        if (e.verb == "text" ? (shown == want) == negated : shown.empty()) found << "'" << shown << "'";
        return found.str();
    }
    if (e.verb == "digits") {
        // A number shown by the control or a view inside it.
        std::string seen;
        const std::function<bool(CObject*)> shows = [&](CObject* object) {
            const std::string title = object->getAttrString(kAttrTitle).toStdString();
            if (!title.empty()) seen += (seen.empty() ? "'" : ", '") + title + "'";
            if (dynamic_cast<CView*>(object) && std::any_of(title.begin(), title.end(), ::isdigit))
                return true;
            return std::any_of(object->children.begin(), object->children.end(), shows);
        };
        if (!shows(v)) found << "no number shown" << (seen.empty() ? "" : " (only " + seen + ")");
        return found.str();
    }
    if (e.verb == "y") {
        const double want = std::atof(e.words.size() > 1 ? e.words[1].c_str() : "0");
        if (!v->area || std::fabs(v->area->totalBox.y - want) > 0.5)
            found << "at y " << (v->area ? v->area->totalBox.y : -1);
        return found.str();
    }
    if (e.verb == "shown" || e.verb == "hidden") {
        const bool hidden = v->getAttrBool(kAttrIsHidden);
        if (hidden != (e.verb == "hidden")) found << (hidden ? "hidden" : "shown");
        return found.str();
    }
    return "unknown expectation " + e.verb;
}

// A gesture's "until EXPECTATION" as the expectation it waits for.
TStep untilStep(const TStep& until) {
    TStep want{until.words.empty() ? "" : until.words[0], {}};
    if (!until.words.empty()) want.words.assign(until.words.begin() + 1, until.words.end());
    return want;
}
// How long an "until" waits for its expectation.
constexpr double kUntilSeconds = 30;

// Runs a row in a fresh editor; what it found wrong, or "".
// The row runs in the default pointer mode (hidden and wrapped during a drag), not in tablet mode.
bool isHiddenPointer(const TRow& row) {
    return !row.gesture.empty() && row.gesture.front().verb == "hidden-pointer";
}

std::string runHeadless(plat::HeadlessWindowSystem& system, const TRow& row) {
    // A row that moves the editor's screen (editor-at) leaves the next row the screens it found.
    struct TScreensKept {
        plat::HeadlessWindowSystem& system;
        std::vector<plat::Screen> screens = system.screens();
        ~TScreensKept() { system.setScreens(screens); }
    } screensKept{system};
    TEditor editor(system, !isHiddenPointer(row));
    std::string why;
    CView* root = editor.window(row.window, why);
    if (!root) return why;
    if (!editor.pointAt(root, row.target, why)) return why;
    int windows = editor.windowCount();
    for (const TStep& s : row.gesture) {
        if (s.verb == "click") {
            const bool twice = !s.words.empty() && s.words[0] == "double";
            const int button =
                !s.words.empty() && s.words[0] == "right" ? plat::kButtonRight : plat::kButtonLeft;
            focusUnderPointer(system);
            system.click(button, 1);
            if (twice) {
                // A user's double click: the second click soon after the first, or MS later.
                editor.settle(s.words.size() > 1 ? std::atof(s.words[1].c_str()) / 1000 : 0.05);
                system.click(button, 2);
            }
            editor.settle(0.1);
        } else if (s.verb == "press") {
            focusUnderPointer(system);
            system.press(plat::kButtonLeft);
            editor.settle(std::atof(s.words.at(0).c_str()) / 1000);
            system.release(plat::kButtonLeft);
            editor.settle(0.1);
        } else if (s.verb == "drag") {
            const double dx = std::atof(s.words.at(0).c_str()), dy = std::atof(s.words.at(1).c_str());
            const plat::Point from = editor.at();
            focusUnderPointer(system);
            system.press(plat::kButtonLeft);
            editor.settle(0.05);
            for (int step = 1; step <= 10; ++step) {
                system.moveBy({dx / 10, dy / 10});
                editor.settle(0.02);
            }
            system.release(plat::kButtonLeft);
            editor.settle(0.1);
            system.moveTo(from);
        } else if (s.verb == "wheel") {
            const int steps = std::atoi(s.words.at(0).c_str());
            for (int i = 0; i < std::abs(steps); ++i) {
                system.wheel(steps > 0 ? 1.0 : -1.0);
                editor.settle(0.02);
            }
        } else if (s.verb == "type") {
            for (char c : s.words.at(0)) {
                system.key(plat::Key::Character, std::u32string(1, char32_t(c)));
                editor.settle(0.02);
            }
        } else if (s.verb == "key") {
            std::u32string text;
            uint32_t modifiers = 0;
            const plat::Key key = keyOf(s.words.at(0), text, modifiers);
            // Under Xvfb, with no window manager, a key that no window holds the focus for goes to the
            // window under the pointer.
            if (!system.keyFocusWindow()) focusUnderPointer(system);
            system.setModifiers(modifiers);
            system.key(key, text);
            system.setModifiers(0);
        } else if (s.verb == "wait") {
            editor.settle(std::atof(s.words.at(0).c_str()) / 1000);
        } else if (s.verb == "at") {
            if (!editor.pointAt(root, parseTarget(s.words.at(0)), why)) return why;
        } else if (s.verb == "onto-newest") {
            if (!editor.pointAtNewestWindow(why)) return why;
        } else if (s.verb == "host") {
            if (!editor.hostSets(s.words.at(0), std::atof(s.words.at(1).c_str()), why)) return why;
        } else if (s.verb == "until") {
            // The editor runs on until the expectation holds (in its fake time: no machine is slow).
            const TStep want = untilStep(s);
            std::string wrong = checkHeadless(editor, root, want);
            for (double t = 0; !wrong.empty() && t < kUntilSeconds; t += 0.05) {
                editor.settle(0.05);
                wrong = checkHeadless(editor, root, want);
            }
            if (!wrong.empty()) return "until " + want.verb + ": " + wrong;
        } else if (s.verb == "hidden-pointer") {
            if (&s != &row.gesture.front()) return "hidden-pointer comes first";
        } else if (s.verb == "editor-at") {
            if (s.words.empty() || s.words[0] != "bottom-right") return "editor-at takes bottom-right";
            editor.standAtBottomRight();
        } else if (s.verb == "until") {
            if (s.words.size() != 2 || s.words[0] != "windows") return "until takes windows N";
            if (!editor.settleUntilWindows(std::atoi(s.words[1].c_str())))
                return "still " + std::to_string(editor.windowCount()) + " windows, waited for " + s.words[1];
        } else if (s.verb == "keys") {
            for (const std::string& name : s.words) {
                CView* key = editor.keyboardKey(name);
                if (!key || !editor.pointAtView(key, why))
                    return why.empty() ? "no key " + name + " on the on-screen keyboard" : why;
                focusUnderPointer(system);
                system.click(plat::kButtonLeft, 1);
                editor.settle(0.1);
            }
        } else {
            return "unknown gesture " + s.verb;
        }
        // A window that opens takes the key focus, as a window manager gives it.
        if (editor.windowCount() > windows) editor.focusNewestWindow();
        windows = editor.windowCount();
    }
    editor.settle(0.6);
    std::string found;
    for (const TStep& e : row.expect) {
        const std::string wrong = checkHeadless(editor, root, e);
        if (!wrong.empty())
            found += (found.empty() ? "" : "; ") + e.verb + " " + (e.words.empty() ? "" : e.words[0]) + ": " +
                     wrong;
    }
    return found;
}

// What the rows change in the process's stores and the next row must not see: the preset manager's
// banks and its selection, kept as the first row found them and put back before each row (a row of
// the Xvfb run is a process of its own with a fresh copy of the configuration).
class TStoredBanks {
public:
    TStoredBanks() {
        appDataLocal()->readData(CString(kBanks), banks_, kAppDataTypeList, true);
        selection_ = appDataLocal()->readString(CString(CPresetManager::kSelectionItem), CString());
    }
    void restore() {
        appDataLocal()->writeData(CString(kBanks), banks_, nullptr, kAppDataTypeList);
        appDataLocal()->writeString(CString(CPresetManager::kSelectionItem), selection_, nullptr);
    }

private:
    static constexpr const char* kBanks = kStoredBanks;
    CArray<uint8_t> banks_;
    CString selection_;
};

// Every row, in process on the headless window system.
TEST_F(Vst3EditorUseTable, EveryControlAnswersItsGestureHeadless) {
    const std::vector<TRow> rows = loadTable();
    ASSERT_FALSE(rows.empty());
    TStoredBanks stored;
    TReport report("headless");
    for (const TRow& row : rows) {
        stored.restore();
        report.add(row, runHeadless(system, row));
    }
}

// ---- The same rows as vst3host editor scripts under Xvfb ---------------------------------------------

// The keysym names of a typed text's characters.
std::string keyName(char c) {
    switch (c) {
    case ' ':
        return "space";
    case '.':
        return "period";
    case ',':
        return "comma";
    case '-':
        return "minus";
    default:
        return std::string(1, c);
    }
}

// The middles of the on-screen keyboard's keys ("x", "ok", "caps"), in its window's pixels: read once
// from the keyboard that a new bank's rename opens in the headless editor, whose stored banks are put
// back afterwards.
const std::map<std::string, plat::Point>& keyboardKeyPoints(TEditor& editor, std::string& why) {
    static std::map<std::string, plat::Point> keys;
    if (!keys.empty()) return keys;
    TStoredBanks stored;
    CView* manager = editor.window("preset-manager", why);
    const int before = editor.windowCount();
    if (!manager || !editor.pointAt(manager, {"c.banks.buttons.add"}, why)) return keys;
    editor.click();
    if (!editor.settleUntilWindows(before + 1)) {
        why = "no on-screen keyboard opens";
        return keys;
    }
    CView* keyboard = editor.newestWindow();
    const std::function<void(CObject*)> walk = [&](CObject* object) {
        auto* v = dynamic_cast<CView*>(object);
        const std::string name = object->getShortName().toStdString();
        if (v && v->area && (name == "caps" || name.rfind("key-", 0) == 0)) {
            const TAreaRect& b = v->area->totalBox;
            keys[name == "caps" ? name : name.substr(4)] = {b.x + b.width / 2, b.y + b.height / 2};
        }
        for (CObject* child : object->children) walk(child);
    };
    if (keyboard) walk(keyboard);
    if (keyboard) CError::printAndDelete(keyboard->runEvent(CString(kEventCloseWindow)));
    editor.settleUntilWindows(before);
    stored.restore();
    return keys;
}

// The row as a script: the windows opened first, the gesture at the control's point in its window,
// then the checks a host can make (a control's text is for the headless run).
std::string scriptOf(TEditor& editor, const TRow& row, std::string& why) {
    std::ostringstream script;
    int windows = 1; // the main window
    std::function<bool(const std::string&)> open = [&](const std::string& name) {
        if (name == "main") return true;
        for (const TOpener& o : kOpeners) {
            if (name != o.window) continue;
            if (!open(o.from)) return false;
            plat::Point at;
            if (!TEditor::localPoint(editor.window(o.from, why), {o.control}, at, why)) return false;
            script << "click " << int(at.x) << " " << int(at.y) << "\nexpect-windows " << ++windows
                   << "\nwindow top\n";
            return true;
        }
        why = "no window " + name;
        return false;
    };
    CView* root = editor.window(row.window, why);
    if (!root || !open(row.window)) return "";
    plat::Point at;
    if (!TEditor::localPoint(root, row.target, at, why)) return "";
    int x = int(at.x), y = int(at.y);
    for (const TStep& s : row.gesture) {
        if (s.verb == "click") {
            script << "click " << x << " " << y;
            for (const std::string& w : s.words) script << " " << w;
            script << "\n";
        } else if (s.verb == "press") {
            // a press held as long as a click-and-wait: a drag of no distance over that time
            script << "drag " << x << " " << y << " " << x << " " << y << " "
                   << std::max(1, std::atoi(s.words.at(0).c_str()) / 16) << "\n";
        } else if (s.verb == "drag") {
            script << "drag " << x << " " << y << " " << x + std::atoi(s.words.at(0).c_str()) << " "
                   << y + std::atoi(s.words.at(1).c_str()) << " 10 relative\n";
        } else if (s.verb == "wheel") {
            script << "wheel " << x << " " << y << " " << s.words.at(0) << "\n";
        } else if (s.verb == "type") {
            for (char c : s.words.at(0)) script << "key " << keyName(c) << "\n";
        } else if (s.verb == "key") {
            script << "key " << s.words.at(0) << "\n";
        } else if (s.verb == "wait") {
            script << "wait " << s.words.at(0) << "\n";
        } else if (s.verb == "until") {
            // The host's check of the same name waits until it holds.
            const TStep want = untilStep(s);
            if (want.verb != "param" && want.verb != "windows") {
                why = "until " + want.verb + ": the host cannot see it (until param or until windows)";
                return "";
            }
            script << (want.verb == "param" ? "expect-param" : "expect-windows");
            for (const std::string& w : want.words) script << " " << w;
            script << "\n";
        } else if (s.verb == "onto-newest") {
            script << "window top\nmove 10 10\n";
        } else if (s.verb == "host") {
            script << "param " << s.words.at(0) << " " << s.words.at(1) << "\n";
        } else if (s.verb == "at") {
            if (!TEditor::localPoint(root, parseTarget(s.words.at(0)), at, why)) return "";
            x = int(at.x), y = int(at.y);
            script << "move " << x << " " << y << "\n";
        } else if (s.verb == "editor-at") {
            const plat::Rect f = editor.mainFrame();
            script << "place " << int(TEditor::kScreenWidth - f.w) << " " << int(TEditor::kScreenHeight - f.h)
                   << "\n";
        } else if (s.verb == "keys") {
            const std::map<std::string, plat::Point>& keys = keyboardKeyPoints(editor, why);
            script << "window top\n";
            for (const std::string& name : s.words) {
                if (!keys.count(name)) {
                    why = why.empty() ? "no key " + name + " on the on-screen keyboard" : why;
                    return "";
                }
                script << "click " << int(keys.at(name).x) << " " << int(keys.at(name).y) << "\n";
            }
        }
    }
    for (const TStep& e : row.expect) {
        if (e.verb == "param") {
            script << "expect-param";
            for (const std::string& w : e.words) script << " " << w;
            script << "\n";
        } else if (e.verb == "windows") {
            script << "expect-windows " << e.words.at(0) << "\n";
        } else if (e.verb == "on-screen") {
            script << "expect-on-screen\n";
        } else if (e.verb == "uncovered") {
            // The control's box in its window's pixels, which the host sees as the editor's window.
            CView* v = TEditor::control(root, e.words.at(0));
            if (row.window != "main" || !v || !v->area) {
                why = "uncovered: no control " + e.words.at(0) + " of the editor's main window";
                return "";
            }
            const TAreaRect& b = v->area->totalBox;
            script << "window editor\nexpect-uncovered " << int(std::floor(b.x)) << " "
                   << int(std::floor(b.y)) << " " << int(std::ceil(b.width)) << " "
                   << int(std::ceil(b.height)) << "\n";
        }
    }
    return script.str();
}

// "stored-preset NAME" for the Xvfb run: the user banks a row's vst3host stored in its own configuration,
// read through a store of that folder (a path below this process's configuration folder).
std::string storedPresetIn(const std::string& rowConfig, const std::string& name) {
    const std::filesystem::path own = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path folder =
        std::filesystem::path(rowConfig) / kAppDataMaker / kAppDataGroup / kAppDataProduct;
    const std::string relative = std::filesystem::relative(folder, own).string() + "/";
    CAppData store(CString(relative.c_str()), CString(), CString());
    CArray<uint8_t> bytes;
    store.readData(CString(kStoredBanks), bytes, kAppDataTypeList, true);
    return storedPresetFound(bytes, name);
}

// The rows run on a few private X servers side by side (each row a vst3host process of its own, one
// at a time per server), which keeps the run short; each row starts from the same configuration.
TEST_F(Vst3EditorUseTable, EveryControlAnswersItsGestureUnderXvfb) {
    constexpr int kServers = 3;
    std::vector<std::unique_ptr<test::VirtualDisplay>> displays;
    // A full HD screen: the colour editor, opened below the settings' "Edit..." button, ends 1,791
    // pixels from the left edge, where the editor's window stands at the screen's top left corner.
    for (int i = 0; i < kServers; ++i) {
        displays.push_back(std::make_unique<test::VirtualDisplay>("1920x1200x24"));
        if (displays.back()->name().empty()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
    }
    const std::vector<TRow> rows = loadTable();
    ASSERT_FALSE(rows.empty());
    // The configuration every row starts from: the test's own (tablet mode on), copied afresh for each.
    TEditor editor(system);
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    // The global store keeps each item in a file of its name.
    bool tablet = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config))
        tablet = tablet || entry.path().filename() == "tablet-mode";
    ASSERT_TRUE(tablet) << "the configuration the rows start from (" << config << ") has no tablet mode";
    vst3test::TempDir dir;
    struct TJob {
        const TRow* row;
        std::string script, found, config;
    };
    std::vector<TJob> jobs;
    TReport report("x11");
    for (const TRow& row : rows) {
        // What only the editor's own tree shows (a text, a lamp) is for the headless run.
        if (std::none_of(row.expect.begin(), row.expect.end(), [](const TStep& e) {
                return e.verb == "param" || e.verb == "windows" || e.verb == "on-screen" ||
                       e.verb == "uncovered" || e.verb == "stored-preset";
            }))
            continue;
        std::string why;
        const std::string script = scriptOf(editor, row, why);
        if (script.empty())
            report.add(row, why);
        else
            jobs.push_back({&row, script, "", ""});
    }
    std::atomic<size_t> next{0};
    auto work = [&](const std::string& display) {
        for (size_t i; (i = next++) < jobs.size();) {
            TJob& job = jobs[i];
            const std::string line = std::to_string(job.row->line);
            const std::string rowConfig = dir.file("config-" + line);
            std::filesystem::copy(config, rowConfig, std::filesystem::copy_options::recursive);
            // Without the item the setting is its default: off.
            if (isHiddenPointer(*job.row))
                for (const auto& entry : std::filesystem::recursive_directory_iterator(rowConfig))
                    if (entry.path().filename() == "tablet-mode") {
                        std::filesystem::remove(entry.path());
                        break;
                    }
            const std::string file = dir.file("row-" + line + ".txt");
            std::ofstream(file) << job.script;
            const vst3test::RunResult r =
                vst3test::runProgram({VST3HOST_EXE, "editor", ZORVA_BUNDLE, "--script", file},
                                     {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + rowConfig});
            if (r.exitCode != 0) {
                job.found = r.err.empty() ? "exit code " + std::to_string(r.exitCode) : r.err;
                while (!job.found.empty() && job.found.back() == '\n') job.found.pop_back();
            }
            // What the editor stored: read once the process has ended (checked below, one row at a time).
            job.config = rowConfig;
        }
    };
    std::vector<std::thread> workers;
    for (const auto& display : displays) workers.emplace_back(work, display->name());
    for (std::thread& worker : workers) worker.join();
    for (TJob& job : jobs) {
        for (const TStep& e : job.row->expect)
            if (e.verb == "stored-preset" && job.found.empty())
                job.found = storedPresetIn(job.config, e.words.at(0));
        report.add(*job.row, job.found);
    }
}

// ---- Every interactive control has a row ------------------------------------------------------------

// A control a user can act on: knobs, sliders, buttons, selectors, scroller bars, control arrays, text
// that opens an edit box, and any view with a command on a mouse event; views the pointer passes
// through are not.
bool isInteractive(CView* v) {
    if (v->getAttrBool(kAttrIsClickThrough)) return false;
    if (dynamic_cast<CKnob*>(v) || dynamic_cast<CSimpleSlider*>(v) || dynamic_cast<CButton*>(v) ||
        dynamic_cast<CSelector*>(v) || dynamic_cast<CSelectorScale*>(v) || dynamic_cast<CScrollerBar*>(v) ||
        dynamic_cast<CControlArray*>(v))
        return true;
    if (dynamic_cast<CTextView*>(v) && (!v->getAttrBool(CTextView::kAttrIsReadOnly) ||
                                        v->getAttrBool(CTextView::kAttrIsEditboxOnSingleclick)))
        return true;
    for (CObject* child : v->children) {
        const std::string event = child->getAttrString(kAttrOnEvent).toStdString();
        if (event.rfind("mouse", 0) == 0) return true;
    }
    return false;
}

TEST_F(Vst3EditorUseTable, EveryInteractiveControlOfAWindowHasARow) {
    const std::vector<TRow> rows = loadTable();
    TEditor editor(system);
    std::vector<std::string> windows{"main"};
    for (const TOpener& o : kOpeners) windows.push_back(o.window);
    for (const std::string& name : windows) {
        SCOPED_TRACE("window " + name);
        std::string why;
        CView* root = editor.window(name, why);
        ASSERT_NE(root, nullptr) << why;
        const std::string base = root->getFullName().toStdString() + ".";
        std::vector<std::string> covered;
        for (const TRow& row : rows)
            if (row.window == name) covered.push_back(row.target.path);
        const std::function<void(CObject*)> walk = [&](CObject* object) {
            // What is hidden is out of the user's reach, and so is everything inside it.
            if (auto* v = dynamic_cast<CView*>(object); v && v->getAttrBool(kAttrIsHidden)) return;
            if (auto* v = dynamic_cast<CView*>(object); v && v != root && isInteractive(v)) {
                const std::string path = v->getFullName().toStdString().substr(base.size());
                const bool hasRow = std::any_of(covered.begin(), covered.end(), [&](const std::string& c) {
                    return path == c || path.rfind(c + ".", 0) == 0;
                });
                EXPECT_TRUE(hasRow) << "no row in UseTable.txt for the " << name << " window's " << path;
            }
            for (CObject* child : object->children)
                if (!dynamic_cast<CWindowRenderer*>(child)) walk(child);
        };
        walk(root);
    }
}

} // namespace
} // namespace qel::use_table_test
