// The editor as its users meet it, in process and headless: the host switching programs while the
// editor is open, and two instances' editors side by side in one process, each edit reaching only the
// instance whose editor made it. The framework is linked whole as in the bundle; a scripted headless
// window system stands in for the X display and each host frame offers the recording run loop.
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Core/CAppData.h"
#include "EditorBindings.h"
#include "KeptBanks.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "Support/ErrorText.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CInstancePresetSelector.h"
#include "host_objects.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qel::editor_users_test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using HostFrame = vst3test::RecordingFrame;

// The host's component handler: counts the gestures and edits the instance reports, per parameter.
class EditCounter : public vst3test::RunLoopComponentHandler {
public:
    tresult beginEdit(ParamID id) override {
        ++begins[id];
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue) override {
        ++edits[id];
        return kResultOk;
    }
    tresult endEdit(ParamID id) override {
        ++ends[id];
        return kResultOk;
    }
    std::map<ParamID, int> begins, edits, ends;
};

// One insert with its editor: the adapter, the host's handler, frame and view.
struct TInsert {
    CAudioWrapperVST3* effect = nullptr;
    IPtr<EditCounter> handler;
    IPtr<HostFrame> frame;
    IPtr<IPlugView> view;
    void* hostWindow = nullptr;

    CAudioWrapperVST3Editor* editor() const { return static_cast<CAudioWrapperVST3Editor*>(view.get()); }
    template <class T> T* object(const std::string& path) const {
        CObject* root = editor() ? editor()->getUIRoot() : nullptr;
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
    }
};

class Vst3EditorUsers : public ::testing::Test {
protected:
    void TearDown() override {
        for (TInsert& insert : inserts) close(insert);
        for (TInsert& insert : inserts) {
            if (!insert.effect) continue;
            insert.effect->setComponentHandler(nullptr);
            insert.effect->terminate();
            insert.effect->release();
        }
    }

    TInsert& addInsert() {
        TInsert& insert = inserts.emplace_back();
        insert.effect = new CAudioWrapperVST3();
        EXPECT_EQ(insert.effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        insert.handler = IPtr<EditCounter>(new EditCounter);
        EXPECT_EQ(insert.effect->setComponentHandler(insert.handler.get()), kResultOk);
        insert.frame = IPtr<HostFrame>(new HostFrame);
        // Each insert's window of the host, as an X11 XID handed over as a pointer.
        insert.hostWindow = reinterpret_cast<void*>(uintptr_t(0x2a00007 + inserts.size()));
        return insert;
    }
    // createView, setFrame and attached as a host opens an editor; the host then pumps its loop.
    void open(TInsert& insert) {
        insert.view = IPtr<IPlugView>(insert.effect->createView(kEditorViewName));
        ASSERT_TRUE(insert.view);
        ASSERT_EQ(insert.view->setFrame(insert.frame.get()), kResultOk);
        ASSERT_EQ(insert.view->attached(insert.hostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    }
    void close(TInsert& insert) {
        if (!insert.view) return;
        EXPECT_EQ(insert.view->removed(), kResultOk);
        EXPECT_EQ(insert.view->setFrame(nullptr), kResultOk);
        insert.view.reset();
    }
    // The host pumps the loops of every open editor while fake time passes.
    void settle(double seconds = 1.0) {
        for (double t = 0; t < seconds; t += 0.05) {
            for (TInsert& insert : inserts) insert.frame->fireEventHandlers();
            system.advance(0.05);
        }
        for (TInsert& insert : inserts) insert.frame->fireEventHandlers();
    }
    static CAudioExtParam* extParam(const TInsert& insert, const char* name) {
        return vst3test::findExtParam(insert.effect->getExtParamList(), name);
    }
    static ParamID hostId(const TInsert& insert, const char* name) {
        CAudioExtParamList* list = insert.effect->getExtParamList();
        for (int32_t i = 0; list && i < list->getCount(); ++i)
            if (list->getEntry(i)->extName.toStdString() == name) return ParamID(i);
        return kNoParamId;
    }
    static void expectUIAgreesWithAudio(const TInsert& insert) {
        vst3test::expectEditorAgreesWithAudio(insert.editor()->getUIRoot(), insert.effect->getExtParamList());
    }

    // A left click in the middle of a view (of any window of the editor), then the loops run a while.
    // Each click counts as a single one, as clicks a second apart do.
    void clickOn(const CView* view, double wait = 0.3) {
        ASSERT_TRUE(view && view->area);
        CWindowRenderer* renderer = view->getWindowRenderer();
        ASSERT_TRUE(renderer && renderer->nativeWindow);
        const plat::Rect frame = renderer->nativeWindow->frame();
        const TAreaRect& box = view->area->totalBox;
        const plat::Point at{frame.x + box.x + box.width / 2, frame.y + box.y + box.height / 2};
        ASSERT_EQ(system.windowAt(at), renderer->nativeWindow) << view->getFullName().toStdString();
        system.moveTo(at);
        settle(0.05);
        system.click();
        settle(wait);
    }
    // Typing on the keyboard: each character a key of its own.
    void type(const std::u32string& text) {
        for (char32_t c : text) {
            system.key(plat::Key::Character, std::u32string(1, c));
            settle(0.02);
        }
    }
    void press(plat::Key key) {
        system.key(key);
        settle(0.3);
    }
    // The first object below from whose short name is name (depth first), as a T.
    template <class T> static T* findNamed(CObject* from, const char* name) {
        if (!from) return nullptr;
        if (auto* hit = dynamic_cast<T*>(from); hit && from->getShortName() == CString(name)) return hit;
        for (CObject* child : from->children)
            if (T* hit = findNamed<T>(child, name)) return hit;
        return nullptr;
    }
    // The readout of the edit box a text view has open over its text; null when none is open.
    static CTextView* editBoxOf(CObject* owner) {
        CObject* box = owner ? owner->findObject(CString(".temp-editbox")) : nullptr;
        return box ? dynamic_cast<CTextView*>(box->findObject(CString(".readout"))) : nullptr;
    }
    static std::string textOf(CTextView* view, int32_t paragraph = 0) {
        if (!view || !view->wrapper || paragraph >= view->wrapper->getParagraphCount()) return "<none>";
        return view->wrapper->getParagraph(paragraph).text.toStdString();
    }
    // The shown text of an edit box is drawn: its font gives it a size.
    static double textHeightOf(CTextView* view) {
        double width = 0.0, height = 0.0;
        if (view && view->wrapper) view->wrapper->getTextSize(&width, &height);
        return height;
    }
    static std::string programName(const TInsert& insert, int32_t index) {
        CString prefix, shown;
        CAudioParamRegistry::splitPresetName(insert.effect->getRegistry()->getProgramName(index), prefix,
                                             shown);
        return shown.toStdString();
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    IPtr<vst3host::HostApplication> host{new vst3host::HostApplication};
    std::deque<TInsert> inserts;
};

// The host selects program 5 through the program list's parameter, as hosts do, while the editor is
// open: once the user interface's loop has run, every bridge holds the audio side's new value and
// every knob, toggle and selector shows it.
TEST_F(Vst3EditorUsers, AProgramTheHostSelectsReachesEveryControl) {
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    expectUIAgreesWithAudio(insert);
    CAudioExtParamList* params = insert.effect->getExtParamList();
    ASSERT_NE(params, nullptr);
    std::vector<double> before;
    for (int32_t i = 0; i < params->getCount(); ++i)
        before.push_back(vst3test::audioValue(params->getEntry(i)));

    ProgramListInfo list{};
    ASSERT_EQ(insert.effect->getProgramListInfo(0, &list), kResultOk);
    ASSERT_GT(list.programCount, 5);
    ASSERT_EQ(insert.effect->setParamNormalized(kHostProgramParamId, 5.0 / double(list.programCount - 1)),
              kResultOk);
    ASSERT_EQ(insert.effect->getRegistry()->getCurrentProgram(), 5);
    int moved = 0;
    for (int32_t i = 0; i < params->getCount(); ++i)
        moved += vst3test::audioValue(params->getEntry(i)) != before[size_t(i)] ? 1 : 0;
    ASSERT_GE(moved, 3) << "program 5 sets other values than the default program";
    settle();
    expectUIAgreesWithAudio(insert);
}

// Two instances' editors open at once in one process. A drag on the record gain knob of the editor on
// top moves that instance's parameter only: the other instance, its host and its editor hear nothing.
// The other editor brought to the top (closed and opened again, as its window comes forward), the same
// holds the other way round.
TEST_F(Vst3EditorUsers, AnEditInOneOfTwoEditorsMovesOnlyItsOwnInstance) {
    TInsert& first = addInsert();
    TInsert& second = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(first));
    ASSERT_NO_FATAL_FAILURE(open(second));
    settle();
    ASSERT_NE(first.editor()->getUIRoot(), second.editor()->getUIRoot());

    // The editor opened last lies on top, where the pointer reaches it.
    auto dragRecGain = [&](TInsert& on) {
        auto* knob = on.object<CView>("ui.main-window.panels.record.knobs.recgain-column.recgain");
        auto* renderer = on.object<CWindowRenderer>("ui.main-window.window-renderer");
        ASSERT_TRUE(knob && renderer && renderer->nativeWindow);
        const TAreaRect& box = knob->area->totalBox;
        const plat::Point at{box.x + box.width / 2, box.y + box.height * 0.4};
        ASSERT_EQ(system.windowAt(at), renderer->nativeWindow);
        system.moveTo(at);
        settle(0.1);
        system.press(plat::kButtonLeft);
        settle(0.1);
        for (int step = 1; step <= 4; ++step) {
            system.moveTo({at.x, at.y - 10.0 * step});
            settle(0.05);
        }
        system.release(plat::kButtonLeft);
        system.moveTo({-10, -10});
        settle(0.5);
    };
    struct TSeen {
        double audio, bridge;
        int hostEdits;
    };
    auto seen = [&](const TInsert& insert) {
        CAudioExtParam* ext = extParam(insert, "RecGain");
        double real[kRecordValues] = {};
        if (auto* bridge = insert.object<CParamBridge>("ui.recgain-bridge"))
            bridge->getRealValues(ext->group, ext->element, real);
        return TSeen{vst3test::audioValue(ext), real[0], insert.handler->edits[hostId(insert, "RecGain")]};
    };

    struct Round {
        const char* what;
        TInsert& edited;
        TInsert& other;
    } rounds[] = {{"drag in the second editor", second, first}, {"drag in the first editor", first, second}};
    for (Round& round : rounds) {
        SCOPED_TRACE(round.what);
        if (&round.edited == &first) {
            close(first);
            ASSERT_NO_FATAL_FAILURE(open(first));
            settle();
        }
        const TSeen editedBefore = seen(round.edited), otherBefore = seen(round.other);
        ASSERT_NO_FATAL_FAILURE(dragRecGain(round.edited));
        const TSeen edited = seen(round.edited), other = seen(round.other);
        EXPECT_GT(edited.audio, editedBefore.audio);
        EXPECT_EQ(edited.bridge, edited.audio);
        EXPECT_GT(edited.hostEdits, editedBefore.hostEdits);
        EXPECT_EQ(other.audio, otherBefore.audio);
        EXPECT_EQ(other.bridge, otherBefore.bridge);
        EXPECT_EQ(other.hostEdits, otherBefore.hostEdits);
        expectUIAgreesWithAudio(first);
        expectUIAgreesWithAudio(second);
    }
}

// The user closes the editor in the middle of a drag (the host closes its window while the button is
// held): the host's gesture on the parameter still ends, and the audio side keeps no record of it.
TEST_F(Vst3EditorUsers, AnEditorClosedInTheMiddleOfADragEndsTheHostsGesture) {
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    auto* knob = insert.object<CView>("ui.main-window.panels.record.knobs.recgain-column.recgain");
    ASSERT_NE(knob, nullptr);
    const TAreaRect& box = knob->area->totalBox;
    const plat::Point at{box.x + box.width / 2, box.y + box.height * 0.4};
    system.moveTo(at);
    settle(0.1);
    system.press(plat::kButtonLeft);
    settle(0.1);
    system.moveTo({at.x, at.y - 20.0});
    settle(0.1);
    const ParamID recGain = hostId(insert, "RecGain");
    ASSERT_EQ(insert.handler->begins[recGain], 1);
    ASSERT_GE(insert.handler->edits[recGain], 1);
    EXPECT_EQ(insert.handler->ends[recGain], 0) << "the button is still held";

    close(insert);
    system.release(plat::kButtonLeft);
    system.runPending();
    EXPECT_EQ(insert.handler->ends[recGain], 1);
    EXPECT_EQ(insert.effect->getInterfaceBase()->getOpenUndoRecordCount(), 0);
}

// The editor in the bottom right corner of its screen, whose lowest 30 points a panel takes: every
// window a click opens from it (a keypad, the on-screen keyboard, lists, the settings, the preset
// manager) lies wholly inside the screen's visible part, however little it would stick out.
TEST_F(Vst3EditorUsers, WindowsOpenedNearTheScreensEdgesStayInsideIt) {
    const plat::Rect visible{-1054, -808, 1920, 1000};
    system.setScreens({{{-1054, -808, 1920, 1030}, visible, 1.0}});
    for (const char* control :
         {"panels.output.knobs.outgain-column.readout", "instance-name-layer.row.instance-name.readout",
          "panels.quality.quality-selector", "title-bar.button-popup-presets-quick", "title-bar.settings",
          "title-bar.button-popup-presets-main"}) {
        SCOPED_TRACE(control);
        TInsert& insert = addInsert();
        ASSERT_NO_FATAL_FAILURE(open(insert));
        settle();
        auto* main = insert.object<CWindowRenderer>("ui.main-window.window-renderer");
        ASSERT_TRUE(main && main->nativeWindow);
        const plat::Rect editor = main->nativeWindow->frame();
        ASSERT_EQ(editor.x + editor.w, visible.x + visible.w);
        ASSERT_EQ(editor.y + editor.h, visible.y + visible.h);
        ASSERT_NO_FATAL_FAILURE(clickOn(insert.object<CView>(std::string("ui.main-window.") + control), 0.5));
        CWindowSharedData* shared = insert.object<CWindowSharedData>("ui.window-shared-data");
        ASSERT_NE(shared, nullptr);
        ASSERT_EQ(shared->getWindowPaths().size(), 2u);
        for (const CString& path : shared->getWindowPaths()) {
            auto* renderer = insert.object<CWindowRenderer>(path.toStdString());
            ASSERT_TRUE(renderer && renderer->nativeWindow) << path.toStdString();
            const plat::Rect f = renderer->nativeWindow->frame();
            EXPECT_TRUE(f.x >= visible.x && f.y >= visible.y && f.x + f.w <= visible.x + visible.w &&
                        f.y + f.h <= visible.y + visible.h)
                << path.toStdString() << ": " << f.w << " x " << f.h << " at " << f.x << ", " << f.y;
        }
        close(insert);
        settle(0.1);
    }
}

// The value under a knob takes a typed number, as its hint promises: a click opens an edit box over it
// that shows the value all selected, the typed text replaces it, Return hands it to the host as one
// gesture and the readout shows the value the parameter took. Numbers beyond the range end at the
// range's end; a text that is no number, an empty text and Escape change nothing and tell the host
// nothing. The on-screen keyboard that opens below the box types as the keyboard does.
TEST_F(Vst3EditorUsers, AKnobsReadoutTakesATypedValue) {
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    auto* readout = insert.object<CTextView>("ui.main-window.panels.record.knobs.recgain-column.readout");
    ASSERT_NE(readout, nullptr);
    const ParamID recGain = hostId(insert, "RecGain");
    ASSERT_NE(recGain, kNoParamId);
    ASSERT_EQ(textOf(readout), "0.0");

    // Rec Gain spans -30 to +30 dB over the host's 0 to 1.
    struct Case {
        const char* what;
        std::u32string typed;
        plat::Key end;     // Return or Escape; Character: the on-screen keyboard's keys instead
        const char* shown; // the readout afterwards
        double normalized; // the host's value afterwards
        bool toldHost;     // one begin, at least one perform and one end reached the host
    } cases[] = {
        {"a number", U"12", plat::Key::Return, "12.0", 0.7, true},
        {"the text shown", U"12.0", plat::Key::Return, "12.0", 0.7, false},
        {"a decimal with a comma", U"-7,5", plat::Key::Return, "-7.5", 22.5 / 60.0, true},
        {"above the range", U"99", plat::Key::Return, "30.0", 1.0, true},
        {"below the range", U"-99", plat::Key::Return, "-30.0", 0.0, true},
        {"no number", U"--1", plat::Key::Return, "-30.0", 0.0, false},
        {"an empty text", U"", plat::Key::Return, "-30.0", 0.0, false},
        {"Escape", U"5", plat::Key::Escape, "-30.0", 0.0, false},
        {"the on-screen keys", U"6", plat::Key::Character, "6.0", 0.6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int begins = insert.handler->begins[recGain], edits = insert.handler->edits[recGain],
                  ends = insert.handler->ends[recGain];
        const std::string before = textOf(readout);
        ASSERT_NO_FATAL_FAILURE(clickOn(readout));
        CTextView* box = editBoxOf(readout);
        ASSERT_NE(box, nullptr) << "a click on the readout opens its edit box";
        EXPECT_EQ(textOf(box), before);
        EXPECT_GT(textHeightOf(box), 0.0) << "the edit box shows its text";
        if (c.end == plat::Key::Character) {
            // The keyboard is the box's popup window; its keys are clicked as buttons are.
            ASSERT_TRUE(box->popupPath.has_value()) << "the on-screen keyboard opens with the box";
            CObject* keyboard = box->findObject(*box->popupPath);
            ASSERT_NE(keyboard, nullptr);
            for (char32_t k : c.typed) {
                const std::string key = std::string("key-") + char(k);
                ASSERT_NO_FATAL_FAILURE(clickOn(findNamed<CView>(keyboard->parent, key.c_str()), 0.1));
            }
            auto* ok = findNamed<CView>(keyboard->parent, "key-ok");
            auto* label = ok ? dynamic_cast<CView*>(ok->findObject(CString(".label"))) : nullptr;
            ASSERT_TRUE(label && label->area);
            EXPECT_GT(label->area->totalBox.width, 0.0) << "the keys show their labels";
            ASSERT_NO_FATAL_FAILURE(clickOn(ok));
        } else {
            if (c.typed.empty()) press(plat::Key::Backspace);
            type(c.typed);
            press(c.end);
        }
        settle(0.5);
        EXPECT_EQ(editBoxOf(readout), nullptr) << "the edit box closes";
        EXPECT_EQ(textOf(readout), c.shown);
        EXPECT_NEAR(insert.effect->getParamNormalized(recGain), c.normalized, 1e-6);
        EXPECT_EQ(insert.handler->begins[recGain] - begins, c.toldHost ? 1 : 0);
        EXPECT_EQ(insert.handler->ends[recGain] - ends, c.toldHost ? 1 : 0);
        if (c.toldHost)
            EXPECT_GE(insert.handler->edits[recGain] - edits, 1);
        else
            EXPECT_EQ(insert.handler->edits[recGain], edits);
        expectUIAgreesWithAudio(insert);
    }
}

// The preset name in the title bar is renamed in place: a click opens an edit box with the name, the
// typed name and Return rename the host's current program; Escape keeps the name.
TEST_F(Vst3EditorUsers, ThePresetNameInTheTitleBarIsRenamedInPlace) {
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    CObject* selector =
        findNamed<CInstancePresetSelector>(insert.editor()->getUIRoot(), "instance-preset-selector");
    ASSERT_NE(selector, nullptr);
    auto* name = dynamic_cast<CTextView*>(selector->findObject(CString(".preset-name.readout")));
    ASSERT_NE(name, nullptr);
    const int32_t current = insert.effect->getRegistry()->getCurrentProgram();
    ASSERT_GE(current, 0);
    const std::string original = programName(insert, current);
    ASSERT_EQ(textOf(name), original);

    struct Case {
        const char* what;
        std::u32string typed;
        plat::Key end;
        std::string expected;
    } cases[] = {
        {"Escape", U"Lost", plat::Key::Escape, original},
        {"Return", U"My Tape 2", plat::Key::Return, "My Tape 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(clickOn(name));
        CTextView* box = editBoxOf(name);
        ASSERT_NE(box, nullptr) << "a click on the name opens its edit box";
        EXPECT_EQ(textOf(box), textOf(name));
        EXPECT_GT(textHeightOf(box), 0.0);
        type(c.typed);
        press(c.end);
        settle(0.5);
        EXPECT_EQ(editBoxOf(name), nullptr);
        EXPECT_EQ(programName(insert, current), c.expected);
        EXPECT_EQ(textOf(name), c.expected);
    }
}

// In the preset manager a click on the selected row, and a wait, opens an edit box over it: a typed
// name and Return rename a program of the Session Bank or a user bank (a new bank's name editor opens
// by itself), Escape keeps the name, and the Factory ROM's presets and the two fixed banks' names
// open no edit box.
TEST_F(Vst3EditorUsers, ThePresetManagerRenamesWhatMayBeRenamed) {
    const test::TKeptBanks keptBanks;
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    auto* shared = insert.object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_NE(shared, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        clickOn(findNamed<CView>(insert.editor()->getUIRoot(), "button-popup-presets-main"), 0.5));
    ASSERT_EQ(shared->getWindowPaths().size(), 2u) << "the preset manager opens";
    CWindowRenderer* window = shared->findWindowRenderer(shared->getWindowPaths().back());
    auto* manager = window ? dynamic_cast<CPresetManager*>(window->parent) : nullptr;
    ASSERT_NE(manager, nullptr);
    auto* banks = dynamic_cast<CTextView*>(manager->findObject(CString(".c.banks.frame.list")));
    auto* presets = dynamic_cast<CTextView*>(manager->findObject(CString(".c.presets.frame.list")));
    ASSERT_TRUE(banks && presets);

    // A row of a list: a view over it is clicked (the list's own rows are no views).
    auto rowCenter = [&](CTextView* list, int32_t row) {
        const TParagraph& p = list->wrapper->getParagraph(row);
        const plat::Rect frame = window->nativeWindow->frame();
        const TAreaRect& box = list->area->totalBox;
        return plat::Point{frame.x + box.x + box.width / 2, frame.y + box.y + p.startY + p.height / 2};
    };
    auto clickRow = [&](CTextView* list, int32_t row, double wait) {
        system.moveTo(rowCenter(list, row));
        settle(0.05);
        system.click();
        settle(wait);
    };
    // Selects the row, then clicks it again and waits as a user who renames does.
    auto clickAndWait = [&](CTextView* list, int32_t row) {
        clickRow(list, row, 1.0);
        clickRow(list, row, 1.0);
    };
    auto rename = [&](CTextView* list, int32_t row, const std::u32string& typed, plat::Key end) {
        CTextView* box = editBoxOf(list);
        ASSERT_NE(box, nullptr) << "an edit box opens over row " << row;
        EXPECT_EQ(textOf(box), textOf(list, row));
        EXPECT_GT(textHeightOf(box), 0.0);
        // The box lies on the row it renames, not over the whole list.
        const plat::Rect frame = window->nativeWindow->frame();
        const plat::Point center = rowCenter(list, row);
        const TAreaRect& b = dynamic_cast<CView*>(box->parent)->area->totalBox;
        EXPECT_LE(frame.y + b.y, center.y);
        EXPECT_GE(frame.y + b.y + b.height, center.y);
        EXPECT_GT(b.width, 0.0);
        EXPECT_LT(b.height, 2.0 * list->wrapper->getParagraph(row).height);
        type(typed);
        press(end);
        settle(0.5);
        EXPECT_EQ(editBoxOf(list), nullptr);
    };

    // The Session Bank: its programs are the host's.
    ASSERT_EQ(textOf(banks, 0), "Session Bank");
    clickRow(banks, 0, 0.5);
    const std::string second = programName(insert, 1);
    ASSERT_EQ(textOf(presets, 1), second);
    clickAndWait(presets, 1);
    ASSERT_NO_FATAL_FAILURE(rename(presets, 1, U"Kept", plat::Key::Escape));
    EXPECT_EQ(programName(insert, 1), second);
    EXPECT_EQ(textOf(presets, 1), second);
    clickAndWait(presets, 1);
    ASSERT_NO_FATAL_FAILURE(rename(presets, 1, U"Warm Drums", plat::Key::Return));
    EXPECT_EQ(programName(insert, 1), "Warm Drums");
    EXPECT_EQ(textOf(presets, 1), "Warm Drums");

    // The fixed banks keep their names; the Factory ROM keeps its presets' names.
    for (int32_t fixed : {0, 1}) {
        SCOPED_TRACE(textOf(banks, fixed));
        clickAndWait(banks, fixed);
        EXPECT_EQ(editBoxOf(banks), nullptr);
    }
    ASSERT_EQ(textOf(banks, 1), "Factory ROM");
    const std::string factory = textOf(presets, 0);
    clickAndWait(presets, 0);
    EXPECT_EQ(editBoxOf(presets), nullptr) << "the Factory ROM is read-only";
    EXPECT_EQ(textOf(presets, 0), factory);

    // A new user bank: its name editor opens at once; later a click and a wait rename it again.
    const int32_t bankRows = banks->wrapper->getParagraphCount();
    auto* add = dynamic_cast<CView*>(manager->findObject(CString(".c.banks.buttons.add")));
    ASSERT_NO_FATAL_FAILURE(clickOn(add, 1.0));
    ASSERT_EQ(banks->wrapper->getParagraphCount(), bankRows + 1);
    ASSERT_NO_FATAL_FAILURE(rename(banks, bankRows, U"Drums", plat::Key::Return));
    EXPECT_EQ(textOf(banks, bankRows), "Drums");
    clickAndWait(banks, bankRows);
    ASSERT_NO_FATAL_FAILURE(rename(banks, bankRows, U"Keys", plat::Key::Return));
    EXPECT_EQ(textOf(banks, bankRows), "Keys");
    clickAndWait(banks, bankRows);
    ASSERT_NO_FATAL_FAILURE(rename(banks, bankRows, U"Lost", plat::Key::Escape));
    EXPECT_EQ(textOf(banks, bankRows), "Keys");
}

// The keyboard, with the pointer resting over the editor and the host's window holding the keyboard (as
// an X server then hands the editor its keys): Tab moves the key focus through the controls in reading
// order and Shift+Tab back; the arrows step the focused knob as the wheel does (Shift finely), page keys
// by ten, Delete resets it; Ctrl+Z and Ctrl+Shift+Z undo and redo; Return or Space clicks the focused
// button; Return confirms a confirmation dialog and Escape cancels it.
TEST_F(Vst3EditorUsers, TheKeyboardMovesTheFocusAndDrivesTheFocusedControl) {
    TInsert& insert = addInsert();
    ASSERT_NO_FATAL_FAILURE(open(insert));
    settle();
    auto* renderer = insert.object<CWindowRenderer>("ui.main-window.window-renderer");
    auto* shared = insert.object<CWindowSharedData>("ui.window-shared-data");
    ASSERT_TRUE(renderer && renderer->nativeWindow && shared);
    system.moveTo({400, 100});
    renderer->nativeWindow->takeKeyFocus();
    settle(0.1);
    auto key = [&](plat::Key k, uint32_t modifiers = 0, std::u32string text = {}) {
        system.setModifiers(modifiers);
        system.key(k, std::move(text));
        system.setModifiers(0);
        settle(0.2);
    };
    auto focused = [&] { return shared->getKeyFocusViewPath().toStdString(); };
    auto tabTo = [&](const std::string& path) {
        for (int tabs = 0; tabs < 100 && focused() != path; ++tabs) key(plat::Key::Tab);
        return focused() == path;
    };
    const std::string knob = "ui.main-window.panels.record.knobs.recgain-column.recgain";
    const std::string bypass = "ui.main-window.title-bar.bypass";

    EXPECT_EQ(focused(), "");
    key(plat::Key::Tab);
    const std::string first = focused();
    // Reading order: the title bar from its left end, then the panels.
    EXPECT_EQ(first, "ui.main-window.title-bar.instance-preset-selector.button-prev")
        << "Tab brings the key focus into the editor";
    key(plat::Key::Tab, plat::kModShift);
    key(plat::Key::Tab);
    EXPECT_EQ(focused(), first) << "Shift+Tab goes back";
    ASSERT_TRUE(tabTo(knob));
    key(plat::Key::Tab, plat::kModShift);
    EXPECT_EQ(focused(), "ui.main-window.title-bar.settings") << "the title bar's right end";
    key(plat::Key::Tab);
    ASSERT_EQ(focused(), knob);
    // The focused control shows it as when the pointer is over it; the one left behind no longer does.
    auto* knobView = insert.object<CView>(knob);
    auto* settings = insert.object<CView>("ui.main-window.title-bar.settings");
    ASSERT_TRUE(knobView && settings);
    EXPECT_TRUE(knobView->isStateActive(CString(kStateHover)));
    EXPECT_FALSE(settings->isStateActive(CString(kStateHover)));

    const ParamID recGain = hostId(insert, "RecGain");
    auto value = [&] { return insert.effect->getParamNormalized(recGain); };
    const double start = value();
    key(plat::Key::Up);
    const double up = value();
    EXPECT_GT(up, start);
    EXPECT_GT(insert.handler->edits[recGain], 0);
    key(plat::Key::Right, plat::kModShift);
    EXPECT_GT(value(), up);
    EXPECT_LT(value() - up, up - start) << "Shift steps finely";
    key(plat::Key::Left, plat::kModShift);
    key(plat::Key::Down);
    EXPECT_NEAR(value(), start, 1e-9);
    key(plat::Key::PageUp);
    const double paged = value();
    EXPECT_NEAR(paged - start, 10 * (up - start), 1e-6);
    key(plat::Key::ForwardDelete);
    EXPECT_NEAR(value(), start, 1e-9) << "Delete resets to the default";
    key(plat::Key::Character, plat::kModCtrl, U"z");
    EXPECT_NEAR(value(), paged, 1e-9) << "Ctrl+Z undoes the reset";
    key(plat::Key::Character, plat::kModCtrl | plat::kModShift, U"Z");
    EXPECT_NEAR(value(), start, 1e-9) << "Ctrl+Shift+Z redoes it";

    // A confirmation dialog (the preset manager's question before a delete) whose confirming step
    // here is the history's redo: Escape cancels it, Return confirms it.
    key(plat::Key::Character, plat::kModCtrl, U"z");
    ASSERT_NEAR(value(), paged, 1e-9);
    auto ask = [&] {
        CEventParams params;
        auto set = [&](const char* name, const char* text) {
            params.findOrInsertC(name)->value.setString(CString(text));
        };
        set("popup-tag", "ui:win-confirmation");
        set("title", "Redo?");
        set("title-confirm", "Redo");
        set("confirm-event", "redo-clicked");
        set("owner-window", "ui.main-window.title-bar.history");
        auto* history = insert.object<CView>("ui.main-window.title-bar.history");
        ASSERT_NE(history, nullptr);
        ASSERT_EQ(test::errorText(history->runEvent(CString("popup-toggle"), &params)), "");
        settle(0.5);
        ASSERT_EQ(shared->getWindowPaths().size(), 2u);
        auto* dialog = insert.object<CWindowRenderer>(shared->getWindowPaths().back().toStdString());
        ASSERT_TRUE(dialog && dialog->nativeWindow);
        dialog->nativeWindow->takeKeyFocus();
    };
    ASSERT_NO_FATAL_FAILURE(ask());
    key(plat::Key::Escape);
    EXPECT_EQ(shared->getWindowPaths().size(), 1u);
    EXPECT_NEAR(value(), paged, 1e-9);
    ASSERT_NO_FATAL_FAILURE(ask());
    key(plat::Key::Return);
    EXPECT_EQ(shared->getWindowPaths().size(), 1u);
    EXPECT_NEAR(value(), start, 1e-9) << "Return confirmed the redo";

    // Return clicks the focused button: Bypass toggles.
    renderer->nativeWindow->takeKeyFocus();
    const ParamID bypassId = hostId(insert, "Bypass");
    const double bypassBefore = insert.effect->getParamNormalized(bypassId);
    key(plat::Key::Tab, plat::kModShift);
    for (int tabs = 0; tabs < 100 && focused() != bypass; ++tabs) key(plat::Key::Tab, plat::kModShift);
    ASSERT_EQ(focused(), bypass);
    key(plat::Key::Return);
    EXPECT_EQ(insert.effect->getParamNormalized(bypassId), 1.0 - bypassBefore);
    key(plat::Key::Return);
    EXPECT_EQ(insert.effect->getParamNormalized(bypassId), bypassBefore);
    // Space clicks it as well.
    key(plat::Key::Character, 0, U" ");
    EXPECT_EQ(insert.effect->getParamNormalized(bypassId), 1.0 - bypassBefore) << "Space clicks Bypass";
    key(plat::Key::Character, 0, U" ");
    EXPECT_EQ(insert.effect->getParamNormalized(bypassId), bypassBefore);
}

} // namespace
} // namespace qel::editor_users_test
