// The window shared data's key focus, hover chain and hint, on a headless window whose views write down
// the focus and hover events they receive.
#include "Support/ErrorText.h"
#include "UI/CWindowContent.h"
#include "WindowTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a small window of logging views and checks, call by call, which focus and hover events
// the window's shared data sends and in what order. Each probe appends its events to one global
// log through a common helper, which can also make a chosen event fail. Tests load the tree, drive
// the shared data directly instead of simulating pointer input, then compare the whole log, so an
// extra, lost or reordered event fails them. The log outlives a single test, so it is emptied at
// set-up, after loading and between steps.
constexpr const char* kTagProbe = "test:probe";
// The event a probe fails (its name), and the view a probe's "mouse-enter" moves the hover to.
constexpr const char* kAttrFailOn = "fail-on";
constexpr const char* kAttrEnterMovesHoverTo = "enter-moves-hover-to";
// %1 receives the event name, so a probe failing "mouse-exit" reports "probe refuses mouse-exit";
// the tests search for that text.
constexpr char kErrProbe[] = "probe refuses %1";
constexpr const char* kRootPrefix = "ui.main-window.";

// Shared by all probes, because the order of events across different views is what the tests
// compare.
std::vector<std::string> gLog;

// A view that writes "<its own name> <event>" for each focus and hover event; "focus" adds "is-tab".
class CProbe : public CView {
public:
    CError* onMouseEnter() override {
        QEL_TRY(note(kEventMouseEnter));
        const CString& target = getAttrString(kAttrEnterMovesHoverTo);
        // This call is made while an outer updateHover is still sending events, which is how a
        // test produces a nested request. A path that finds no view gives null, which asks for no
        // hover at all.
        if (!target.isEmpty())
            QEL_TRY(windowSharedData->updateHover(dynamic_cast<CView*>(findObject(target))));
        return CView::onMouseEnter();
    }
    CError* onMouseExit() override {
        QEL_TRY(note(kEventMouseExit));
        return CView::onMouseExit();
    }
    CError* onMouseEnterTop() override { return note(kEventMouseEnterTop); }
    CError* onMouseExitTop() override { return note(kEventMouseExitTop); }
    CError* onMouseTopExit() override { return note(kEventMouseTopExit); }
    CError* onBlur() override { return note(kEventBlur); }
    CError* onFocus(CEventParams* params) override {
        // A missing parameter is written as "-", which keeps it apart from an explicit 0: "button
        // focus 0" proves that "is-tab" was sent.
        const auto* node = params ? params->findC(kParamIsTab) : nullptr;
        return note(kEventFocus, " " + (node ? std::to_string(node->value.getInt()) : std::string("-")));
    }

    // Writes the log entry before deciding whether to fail, so a refused event still appears in
    // the log and the order can be checked in failure tests too.
    CError* note(const char* event, const std::string& extra = "") {
        std::string name = getFullName().toStdString();
        // Keeps the last path part: "ui.main-window.outer.panel" becomes "panel". Without a dot,
        // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        name = name.substr(name.rfind('.') + 1);
        gLog.push_back(name + " " + event + extra);
        if (getAttrString(kAttrFailOn) == CString(event))
            return QEL_RAISE_IN(getFullName(), kErrProbe, event);
        return nullptr;
    }
    static CObject* create() { return new CProbe(); }
};

// The main window: root "main-window" > "outer" > "panel" (hint) > "button" (focusable, hint), "label",
// "off" (disabled); beside them the status view "window-status".
std::string probeWindow(const std::string& rootAttrs, const std::string& buttonAttrs = "",
                        const std::string& labelAttrs = "") {
    // The status view is a plain ui:view and not a probe, so it never adds entries to the log. The
    // attribute strings are pasted into the tags as they are, so callers must pass complete
    // name="value" pairs.
    return "<test:probe name=\"main-window\" is-root-view=\"true\" width=\"200\" height=\"100\" " +
           rootAttrs +
           "><test:window-renderer name=\"window-renderer\" is-main-window=\"true\"/>"
           "<test:probe name=\"outer\"><test:probe name=\"panel\" hint=\"Panel hint\">"
           "<test:probe name=\"button\" is-focusable=\"true\" hint=\"Button hint\" " +
           buttonAttrs + "/><test:probe name=\"label\" is-focusable=\"false\" " + labelAttrs +
           "/><test:probe name=\"off\" is-focusable=\"true\" is-disabled=\"true\"/>"
           "</test:probe></test:probe><ui:view name=\"window-status\"/></test:probe>";
}

class FocusHover : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        // Static, so the table is built once and every later set-up passes the same one.
        static const CCreatorEntry table[] = {{kTagProbe, CProbe::create, CView::initClassInfo},
                                              {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({table}), "");
        gLog.clear();
    }
    // The arguments are positional: a test that sets button or label attributes must repeat the
    // status path as the first one, or the window has none.
    void load(const std::string& rootAttrs = "window-status-path=\"window-status\"",
              const std::string& buttonAttrs = "", const std::string& labelAttrs = "") {
        ASSERT_EQ(loadWindows(probeWindow(rootAttrs, buttonAttrs, labelAttrs)), "");
        // Drops whatever the probes wrote while the tree was loading, so a test sees only the
        // events it causes.
        gLog.clear();
    }
    // Takes a path below the root: "outer.panel" becomes "ui.main-window.outer.panel".
    CView* at(const char* name) { return view((std::string(kRootPrefix) + name).c_str()); }
    // Reads the status view at its fixed place, whatever "window-status-path" says, so a test can
    // also show that the view was left untouched.
    std::string title() {
        return view("ui.main-window.window-status")
            ->getAttrString(CWindowSharedData::kAttrStatusTitle)
            .toStdString();
    }
};

TEST_F(FocusHover, MovingFromAButtonToItsPanel) {
    load();
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel.button"))), "");
    // Enter events run from the innermost view outwards. The ancestors are then told that they are
    // not the innermost place, and the button hears last that it is.
    EXPECT_THAT(gLog, ElementsAre("button mouse-enter", "panel mouse-enter", "outer mouse-enter",
                                  "main-window mouse-enter", "panel mouse-top-exit", "outer mouse-top-exit",
                                  "main-window mouse-top-exit", "button mouse-enter-top"));
    gLog.clear();
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel"))), "");
    // The panel was hovered already: no "mouse-enter", only the innermost place.
    EXPECT_THAT(gLog, ElementsAre("button mouse-exit", "outer mouse-top-exit", "main-window mouse-top-exit",
                                  "button mouse-exit-top", "panel mouse-enter-top"));
    // The hovered paths are listed innermost first, which is why other tests look at front() for
    // the current view.
    EXPECT_THAT(shared->getHoveredPaths(),
                ElementsAre(CString("ui.main-window.outer.panel"), CString("ui.main-window.outer"),
                            CString("ui.main-window")));
    gLog.clear();
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel"))), "");
    EXPECT_THAT(gLog, IsEmpty()) << "nothing changed";
    ASSERT_EQ(errorText(shared->updateHover(nullptr)), "");
    // With no new target the whole chain leaves, innermost first, and only the panel, which was
    // the innermost place, gets "mouse-exit-top".
    EXPECT_THAT(gLog, ElementsAre("panel mouse-exit", "outer mouse-exit", "main-window mouse-exit",
                                  "panel mouse-exit-top"));
    EXPECT_THAT(shared->getHoveredPaths(), IsEmpty());
}

TEST_F(FocusHover, ADisabledViewIsHoveredWithoutMouseEnter) {
    load();
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel"))), "");
    gLog.clear();
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel.off"))), "");
    // "off" gets no "mouse-enter" but still becomes the innermost place, so the panel loses that
    // role and "off" heads the hovered paths.
    EXPECT_THAT(gLog,
                ElementsAre("panel mouse-top-exit", "outer mouse-top-exit", "main-window mouse-top-exit",
                            "panel mouse-exit-top", "off mouse-enter-top"));
    EXPECT_EQ(shared->getHoveredPaths().front(), CString("ui.main-window.outer.panel.off"));
}

TEST_F(FocusHover, AHoverMovedByAMouseEnterHandlerIsAppliedAfterTheUpdate) {
    load("window-status-path=\"window-status\"", "enter-moves-hover-to=\"ui.main-window.outer.panel.label\"");
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel.button"))), "");
    // The first eight entries equal those of a plain move onto the button. The label's move then
    // sends "mouse-exit" to the button alone, since the two views share their ancestors. The label
    // has no target of its own, so the chain of requests ends there.
    EXPECT_THAT(gLog, ElementsAre("button mouse-enter", "panel mouse-enter", "outer mouse-enter",
                                  "main-window mouse-enter", "panel mouse-top-exit", "outer mouse-top-exit",
                                  "main-window mouse-top-exit", "button mouse-enter-top",
                                  // the nested request, once the first update has finished
                                  "button mouse-exit", "label mouse-enter", "panel mouse-top-exit",
                                  "outer mouse-top-exit", "main-window mouse-top-exit",
                                  "button mouse-exit-top", "label mouse-enter-top"));
    EXPECT_EQ(shared->getHoveredPaths().front(), CString("ui.main-window.outer.panel.label"));
}

TEST_F(FocusHover, FailingHoverEventsDoNotStopTheOthers) {
    // The button fails its "mouse-exit" and the label its "mouse-enter-top": the first error is returned,
    // the second printed, and every other view still hears its events.
    load("window-status-path=\"window-status\"", "fail-on=\"mouse-exit\"", "fail-on=\"mouse-enter-top\"");
    // Succeeds although the button has a failing event: entering it does not send the "mouse-exit"
    // it refuses.
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel.button"))), "");
    gLog.clear();
    CConsoleCapture console;
    const std::string error = errorText(shared->updateHover(at("outer.panel.label")));
    EXPECT_THAT(error, HasSubstr("probe refuses mouse-exit"));
    EXPECT_THAT(error, ::testing::Not(HasSubstr("mouse-enter-top")));
    EXPECT_THAT(gLog, ElementsAre("button mouse-exit", "label mouse-enter", "panel mouse-top-exit",
                                  "outer mouse-top-exit", "main-window mouse-top-exit",
                                  "button mouse-exit-top", "label mouse-enter-top"));
    const auto lines = console.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("probe refuses mouse-enter-top") != std::string::npos;
    }));
    // The hover has moved to the label even though both the old and the new view reported errors.
    EXPECT_EQ(shared->getHoveredPaths().front(), CString("ui.main-window.outer.panel.label"));
    // The update is over: the next one runs.
    gLog.clear();
    // Leaves the label, which fails only "mouse-enter-top", and does not involve the button, so
    // neither failure repeats and the error text must be empty.
    ASSERT_EQ(errorText(shared->updateHover(at("outer.panel"))), "");
    EXPECT_THAT(gLog, ::testing::Contains("panel mouse-enter-top"));
}

TEST_F(FocusHover, KeyFocusMovesBetweenViews) {
    load();
    CWindowRenderer* window = renderer();
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.button"), false)), "");
    EXPECT_THAT(gLog, ElementsAre("button focus 0"));
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString("ui.main-window.outer.panel.button"));
    EXPECT_EQ(shared->getKeyFocusWindowPath(), window->getFullName());
    EXPECT_EQ(keyFocusWindow(), window);
    gLog.clear();

    // A click on a view that cannot take focus takes it from the button.
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.label"), false)), "");
    EXPECT_THAT(gLog, ElementsAre("button blur"));
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString());
    // The window path stays when the view path is emptied: the click still landed in this window,
    // but no view in it holds the focus, so keyFocusWindow() gives null.
    EXPECT_EQ(shared->getKeyFocusWindowPath(), window->getFullName());
    EXPECT_EQ(keyFocusWindow(), nullptr);
    gLog.clear();

    // A disabled view takes no focus either; tab navigation says so in "is-tab".
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.off"), true)), "");
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.button"), true)), "");
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.button"), true)), "");
    // Three calls leave one entry: the disabled view is refused silently, with nothing focused to
    // blur, and focusing the button again while it has the focus sends nothing.
    EXPECT_THAT(gLog, ElementsAre("button focus 1"));
    ASSERT_EQ(errorText(shared->setKeyFocus(nullptr, false)), "");
    EXPECT_EQ(keyFocusWindow(), nullptr);
}

TEST_F(FocusHover, NoBlurOnceTheFocusWindowIsGone) {
    load();
    ASSERT_EQ(errorText(shared->setKeyFocus(at("outer.panel.button"), false)), "");
    // Takes the window out of the shared data while the button is still recorded as the focus
    // view, so the next focus change starts from a window that is no longer registered.
    ASSERT_EQ(errorText(shared->removeWindow(renderer())), "");
    gLog.clear();
    ASSERT_EQ(errorText(shared->setKeyFocus(nullptr, false)), "");
    EXPECT_THAT(gLog, IsEmpty());
    // The recorded view path is emptied even though no blur could be sent.
    EXPECT_EQ(shared->getKeyFocusViewPath(), CString());
    // Registers the renderer again, so the test ends with the window set that load() left.
    ASSERT_EQ(errorText(shared->addWindow(renderer())), "");
}

TEST_F(FocusHover, TheHintComesFromTheNearestViewThatHasOne) {
    load();
    struct Case {
        const char* view; // below the root; null for none
        const char* title;
    };
    // The order matters: the cases expecting an empty title each follow one that set a hint, so
    // they also show that the old text is cleared and not left standing. The button's own hint
    // wins over the panel's, while the label has none and takes the panel's.
    for (const Case c : {Case{"outer.panel.label", "Panel hint"}, Case{"outer.panel.button", "Button hint"},
                         Case{"outer", ""}, Case{"outer.panel", "Panel hint"}, Case{nullptr, ""}}) {
        SCOPED_TRACE(std::string("hint source ") + (c.view ? c.view : "none"));
        ASSERT_EQ(errorText(shared->setHintSource(c.view ? at(c.view) : nullptr, nullptr)), "");
        EXPECT_EQ(title(), c.title);
    }
}

TEST_F(FocusHover, AWindowWithoutStatusObjectShowsNoHintAndLogsItOnce) {
    load("window-status-path=\"missing\"");
    CConsoleCapture console;
    ASSERT_EQ(errorText(shared->setHintSource(at("outer.panel.label"), nullptr)), "");
    ASSERT_EQ(errorText(shared->setHintSource(at("outer.panel.button"), nullptr)), "");
    ASSERT_EQ(errorText(shared->setHintView()), "");
    const auto lines = console.lines();
    // Three calls need the status object, yet the message may appear only once; count compares
    // whole lines, so the text must match exactly.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unable to find window status object."), 1);
    EXPECT_EQ(title(), "");
}

} // namespace
} // namespace qel::test
