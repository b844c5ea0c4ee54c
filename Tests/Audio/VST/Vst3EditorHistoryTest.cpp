// Whole-state changes as a user and a host meet them, in process and headless: the A/B switch and its
// copy button, undo and redo after a host loaded a session, and what the host's component handler hears
// of changes that no control's gesture makes (undo, redo, A/B, preset loads, the host's own program
// change). Hosts write automation in Touch and Latch modes from the edit brackets, so every change the
// instance reports comes inside one, on the main thread. The framework is linked whole as in the bundle;
// a scripted headless window system stands in for the X display.
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "EditorBindings.h"
#include "Platform/Window.h"
#include "RecordingRunLoop.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButtonAB.h"
#include "host_objects.h"

#include <gtest/gtest.h>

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
    tresult performEdit(ParamID id, ParamValue) override { return add("perform", id); }
    tresult endEdit(ParamID id) override { return add("end", id); }
    tresult restartComponent(int32 flags) override {
        restarts.push_back(flags);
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
    }

    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<TReport> reports;
    std::vector<int32> restarts;
};

class Vst3EditorHistory : public ::testing::Test {
protected:
    void SetUp() override {
        effect = new CAudioWrapperVST3();
        ASSERT_EQ(effect->initialize(static_cast<IHostApplication*>(host.get())), kResultOk);
        ASSERT_EQ(effect->setComponentHandler(handler.get()), kResultOk);
    }
    void TearDown() override {
        if (view) {
            EXPECT_EQ(view->removed(), kResultOk);
            EXPECT_EQ(view->setFrame(nullptr), kResultOk);
            view.reset();
        }
        effect->setComponentHandler(nullptr);
        effect->terminate();
        effect->release();
    }
    void open() {
        view = IPtr<IPlugView>(effect->createView(kEditorViewName));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
        ASSERT_EQ(
            view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00007)), kPlatformTypeX11EmbedWindowID),
            kResultOk);
        settle();
    }
    // The host pumps the editor's loop while fake time passes.
    void settle(double seconds = 0.5) {
        for (double t = 0; t < seconds; t += 0.05) {
            frame->fireEventHandlers();
            system.advance(0.05);
        }
        frame->fireEventHandlers();
    }
    CObject* uiRoot() const {
        return view ? static_cast<CAudioWrapperVST3Editor*>(view.get())->getUIRoot() : nullptr;
    }
    template <class T> T* object(const std::string& path) const {
        CObject* root = uiRoot();
        return root ? dynamic_cast<T*>(root->findObject(CString(path.c_str()))) : nullptr;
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
    ParamID hostId(const char* name) const {
        CAudioExtParamList* list = effect->getExtParamList();
        for (int32_t i = 0; list && i < list->getCount(); ++i)
            if (list->getEntry(i)->extName.toStdString() == name) return ParamID(i);
        return kNoParamId;
    }
    double value(const char* name) const {
        return vst3test::audioValue(vst3test::findExtParam(effect->getExtParamList(), name));
    }
    // A value from the host, as its generic controls or automation set it.
    void hostSets(const char* name, double normalized) {
        ASSERT_EQ(effect->setParamNormalized(hostId(name), normalized), kResultOk);
        settle(0.2);
    }

    plat::HeadlessWindowSystem system; // first: the user interface's loop and windows
    IPtr<vst3host::HostApplication> host{new vst3host::HostApplication};
    IPtr<ReportLog> handler{new ReportLog};
    IPtr<vst3test::RecordingFrame> frame{new vst3test::RecordingFrame};
    CAudioWrapperVST3* effect = nullptr;
    IPtr<IPlugView> view;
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
        EXPECT_EQ(ab->labelA->getAttrString("color").toStdString(), a ? "Selection" : "ButtonAB");
        EXPECT_EQ(ab->labelB->getAttrString("color").toStdString(), a ? "ButtonAB" : "Selection");
        EXPECT_EQ(copy->isStateActive(CString("b-state")), !a) << "the copy button reads B to A in B";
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

} // namespace
} // namespace qel::editor_history_test
