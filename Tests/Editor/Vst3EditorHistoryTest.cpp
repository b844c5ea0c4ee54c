// Whole-state changes as a user and a host meet them, in process and headless: the A/B switch and its
// copy button, undo and redo after a host loaded a session, and what the host's component handler hears
// of changes that no control's gesture makes (undo, redo, A/B, preset loads, the host's own program
// change). Hosts write automation in Touch and Latch modes from the edit brackets, so every change the
// instance reports comes inside one, on the main thread. The framework is linked whole as in the bundle;
// a scripted headless window system stands in for the X display.
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "EditorBindings.h"
#include "EditorFixture.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "UI/CPluginControl.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButtonAB.h"
#include "host_objects.h"
#include <vst3/helpers/streams.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qel::editor_history_test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The host's component handler: every report in order ("begin", "perform", "end", per parameter id),
// and whether each came on the thread that created the handler (the host's main thread).
class ReportLog : public vst3test::RunLoopComponentHandler {
public:
    struct TReport {
        std::string what;
        ParamID id;
        bool onMainThread;
    };
    tresult beginEdit(ParamID id) override { return add("begin", id); }
    tresult performEdit(ParamID id, ParamValue v) override {
        performedValues.emplace_back(id, v);
        add("perform", id);
        // A host that follows the edit writes the value back in single precision, as Ardour's controls do.
        if (echoTo) echoTo->setParamNormalized(id, float(v));
        return kResultOk;
    }
    tresult endEdit(ParamID id) override { return add("end", id); }
    tresult restartComponent(int32 flags) override {
        restarts.push_back(flags);
        // Told that values changed, such a host reads each one and writes it back.
        if (echoTo && (flags & kParamValuesChanged))
            for (int32 i = 0; i < echoTo->getParameterCount(); ++i) {
                ParameterInfo info{};
                echoTo->getParameterInfo(i, &info);
                if (info.id != kHostProgramParamId)
                    echoTo->setParamNormalized(info.id, float(echoTo->getParamNormalized(info.id)));
            }
        return kResultOk;
    }
    tresult add(const char* what, ParamID id) {
        reports.push_back({what, id, std::this_thread::get_id() == mainThread});
        return kResultOk;
    }
    // The parameters that got a performEdit, and a fault found in the brackets (empty when none): a
    // performEdit outside a begin/end pair, an end without a begin, a bracket left open, a report off
    // the main thread.
    std::map<ParamID, int> performed() const {
        std::map<ParamID, int> result;
        for (const TReport& r : reports)
            if (r.what == "perform") ++result[r.id];
        return result;
    }
    std::string bracketFault() const {
        std::map<ParamID, int> open;
        for (const TReport& r : reports) {
            const std::string id = std::to_string(r.id);
            if (!r.onMainThread) return r.what + " of " + id + " off the main thread";
            if (r.what == "begin") ++open[r.id];
            if (r.what == "perform" && open[r.id] == 0) return "performEdit of " + id + " outside a bracket";
            if (r.what == "end" && open[r.id]-- == 0) return "endEdit of " + id + " without beginEdit";
        }
        for (const auto& [id, count] : open)
            if (count != 0) return "the bracket of " + std::to_string(id) + " left open";
        return {};
    }
    void clear() {
        reports.clear();
        restarts.clear();
        performedValues.clear();
    }

    std::thread::id mainThread = std::this_thread::get_id();
    IEditController* echoTo = nullptr; // borrowed
    std::vector<TReport> reports;
    std::vector<int32> restarts;
    std::vector<std::pair<ParamID, ParamValue>> performedValues;
};

class Vst3EditorHistory : public vst3test::EditorFixture<ReportLog> {
protected:
    void open() {
        ASSERT_NO_FATAL_FAILURE(attachView());
        settle(0.5);
    }
    // A click in the middle of a control of the main window's title bar.
    void click(const std::string& name) {
        auto* control = object<CView>("ui.main-window.title-bar." + name);
        ASSERT_NE(control, nullptr) << name;
        const TAreaRect& box = control->area->totalBox;
        system.moveTo({box.x + box.width / 2, box.y + box.height / 2});
        settle(0.1);
        system.press(plat::kButtonLeft);
        settle(0.05);
        system.release(plat::kButtonLeft);
        settle(0.5);
    }
    double value(const char* name) const {
        return vst3test::audioValue(vst3test::findExtParam(effect->getExtParamList(), name));
    }
    // A value from the host, as its generic controls or automation set it.
    void hostSets(const char* name, double normalized) {
        ASSERT_EQ(effect->setParamNormalized(hostId(name), normalized), kResultOk);
        settle(0.2);
    }
};

// The A/B switch as a user tries it: a click makes B current (its letter lit, the copy button reading
// B to A) with the same values at first; an edit in B; a click back to A brings A's values back, and the
// host hears that change as an edit; a click on B again brings the edit back. The copy button then copies
// the shown state into the other one, so switching shows the same values.
TEST_F(Vst3EditorHistory, TheABSwitchShowsTheOtherStateAndTheCopyButtonCopies) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto* ab = object<CButtonAB>("ui.main-window.title-bar.ab");
    ASSERT_NE(ab, nullptr);
    ASSERT_TRUE(ab->isStateA());
    const double first = value("RecGain");

    // The lit letter and the copy button's direction, as the user sees them.
    auto expectLooks = [&](bool a) {
        auto* copy = object<CView>("ui.main-window.title-bar.ab-copy");
        ASSERT_TRUE(copy && ab->labelA && ab->labelB);
        EXPECT_EQ(ab->isStateA(), a);
        EXPECT_EQ(ab->labelA->getAttrString(kAttrColor).toStdString(),
                  a ? CButtonAB::kColorCurrent : CButtonAB::kColorOther);
        EXPECT_EQ(ab->labelB->getAttrString(kAttrColor).toStdString(),
                  a ? CButtonAB::kColorOther : CButtonAB::kColorCurrent);
        EXPECT_EQ(copy->isStateActive(CString(CButtonAB::kStateB)), !a)
            << "the copy button reads B to A in B";
    };
    ASSERT_NO_FATAL_FAILURE(click("ab"));
    expectLooks(false);
    EXPECT_EQ(value("RecGain"), first) << "B starts as a copy of A";
    ASSERT_NO_FATAL_FAILURE(hostSets("RecGain", 0.8));
    const double edited = value("RecGain");
    ASSERT_NE(edited, first);

    handler->clear();
    ASSERT_NO_FATAL_FAILURE(click("ab"));
    expectLooks(true);
    EXPECT_EQ(value("RecGain"), first) << "back in A, A's value";
    EXPECT_GE(handler->performed()[hostId("RecGain")], 1) << "the host hears the change";
    vst3test::expectEditorAgreesWithAudio(uiRoot(), effect->getExtParamList());

    ASSERT_NO_FATAL_FAILURE(click("ab"));
    EXPECT_FALSE(ab->isStateA());
    EXPECT_EQ(value("RecGain"), edited) << "in B again, B's value";

    ASSERT_NO_FATAL_FAILURE(click("ab-copy"));
    ASSERT_NO_FATAL_FAILURE(click("ab"));
    EXPECT_TRUE(ab->isStateA());
    EXPECT_EQ(value("RecGain"), edited) << "A took B's state from the copy button";
}

// Ardour opening a session, as its trace shows it: the host saved the state twice (as the component's
// and as the controller's, one object here) and gives both back, and it keeps parameter values in
// single precision: every value it is told, by performEdit or by kParamValuesChanged, comes back
// rounded through setParamNormalized. The user then presses undo until nothing is left: every step
// changes a value the editor shows (the session's Hardness goes back to the first program's), none is
// a click that changes nothing.
TEST_F(Vst3EditorHistory, AfterAHostLoadedASessionEveryUndoStepChangesAShownValue) {
    std::vector<uint8> session;
    {
        auto* saved = new CAudioWrapperVST3();
        ASSERT_EQ(saved->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        ASSERT_EQ(saved->setParamNormalized(hostId("Hardnes"), 0.75), kResultOk);
        IPtr<MemoryStream> out(new MemoryStream);
        ASSERT_EQ(saved->getState(out.get()), kResultOk);
        session = out->data();
        saved->terminate();
        saved->release();
    }
    auto stream = [&] { return IPtr<MemoryStream>(new MemoryStream(session)); };
    const double hardness = value("Hardnes");
    handler->echoTo = effect;
    ASSERT_EQ(effect->setState(stream().get()), kResultOk);
    ASSERT_EQ(effect->setComponentState(stream().get()), kResultOk);
    ASSERT_EQ(effect->setState(stream().get()), kResultOk);
    handler->echoTo = nullptr;
    ASSERT_NE(value("Hardnes"), hardness);
    ASSERT_NO_FATAL_FAILURE(open());

    // What the editor shows of the host parameters: each one's text.
    auto shown = [&] {
        std::vector<std::string> texts;
        CAudioExtParamList* list = effect->getExtParamList();
        for (int32_t i = 0; i < list->getCount(); ++i) {
            CAudioExtParam* ext = list->getEntry(i);
            double norm = 0.0;
            {
                CAudioParamLock lock(ext->param);
                norm = ext->normValue;
            }
            texts.push_back(ext->formatNormValue(norm).toStdString());
        }
        return texts;
    };
    CAudioParamUndo* undo = effect->getInterfaceBase();
    ASSERT_GE(undo->getPosition(), 1) << "the session's values can be undone";
    while (undo->getPosition() > 0) {
        CArray<CString*> rows;
        uint32_t position = 0;
        undo->getHistory(rows, position);
        const std::string row = rows[int32_t(position)]->toStdString();
        const std::vector<std::string> before = shown();
        ASSERT_NO_FATAL_FAILURE(click("history.button-undo"));
        ASSERT_EQ(uint32_t(undo->getPosition()), position - 1);
        EXPECT_NE(shown(), before) << "undoing \"" << row << "\" (row " << position
                                   << ") changes nothing shown";
    }
    EXPECT_EQ(value("Hardnes"), hardness);
}

// Changes no control's gesture makes, each reaching the host as a user would have it: a preset loaded
// in the editor, undo, redo and the A/B switch move parameters, and the host hears every moved one
// inside a beginEdit/endEdit bracket, on its main thread (Touch and Latch automation is written from
// the brackets). The host's own program change and state load are no user edits: the host hears no
// performEdit of them, only kParamValuesChanged, and reads the new values.
TEST_F(Vst3EditorHistory, ChangesWithoutAGestureReachTheHostInsideABracketAndTheHostsOwnAreNotEchoed) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto* control = object<CPluginControl>("ui.plugin-control");
    auto* client = object<CAudioInterfaceClient>("ui.interface-client");
    ASSERT_TRUE(control && client);
    IPtr<MemoryStream> saved(new MemoryStream);
    ASSERT_EQ(effect->getState(saved.get()), kResultOk);
    struct TRow {
        const char* what;
        std::function<void()> act;
        bool userEdit; // else the host's own change
    };
    const TRow rows[] = {
        {"a factory preset loaded in the editor",
         [&] { client->activateFactoryPreset(control->getRegistryListenerId(), 5); }, true},
        {"undo", [&] { click("history.button-undo"); }, true},
        {"redo", [&] { click("history.button-redo"); }, true},
        {"A/B to B (a copy of A at first), a factory preset loaded there",
         [&] {
             click("ab");
             client->activateFactoryPreset(control->getRegistryListenerId(), 3);
         },
         true},
        {"A/B back to A", [&] { click("ab"); }, true},
        {"the host's program change", [&] { effect->setParamNormalized(kHostProgramParamId, 7.0 / 9.0); },
         false},
        {"the host's state load",
         [&] {
             IPtr<MemoryStream> again(new MemoryStream(saved->data()));
             effect->setState(again.get());
         },
         false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<double> before;
        for (int32 i = 0; i < 12; ++i) before.push_back(effect->getParamNormalized(ParamID(i)));
        handler->clear();
        row.act();
        settle(0.3);
        handler->fireTimers();
        std::vector<ParamID> moved;
        for (int32 i = 0; i < 12; ++i)
            if (effect->getParamNormalized(ParamID(i)) != before[size_t(i)]) moved.push_back(ParamID(i));
        ASSERT_FALSE(moved.empty()) << "the change moves host parameters";
        const std::map<ParamID, int> performed = handler->performed();
        if (row.userEdit) {
            EXPECT_EQ(handler->bracketFault(), "");
            for (ParamID id : moved) EXPECT_EQ(performed.count(id), 1u) << "parameter " << id;
        } else {
            EXPECT_TRUE(performed.empty()) << performed.size() << " parameters echoed as edits";
            int32 flags = 0;
            for (int32 f : handler->restarts) flags |= f;
            EXPECT_NE(flags & kParamValuesChanged, 0);
        }
    }
}

} // namespace
} // namespace qel::editor_history_test
