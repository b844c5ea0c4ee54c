// Commands and control events of the view chain: conditions during fades, targets, parameters
// (given, forwarded, bridged), state and attribute actions, commands that add, remove or destroy
// commands or the view in the middle of a walk, the default mouse handlers, click-through at run time,
// and a laid-out tree hit by the window tile cache.
#include "Core/CConsole.h"
#include "UI/CViewCommand.h"
#include "ViewTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs view commands by sending events to views loaded from inline documents. An event makes the
// view walk its commands, and a matching command typically runs "ping" on a hook object such as
// ui.target, which logs the hook's name and the parameters it received. The log grows over
// successive presses until a test clears it, so later expectations include earlier pings. An
// action installed in CHook runs inside a ping and can therefore change the view in the middle of
// the walk. Fades move only with setTime and frame, and bridged runs wait for loop.runPending().
class ViewCommands : public ViewChainTest {
protected:
    // Gives each ping as "hook:id" in the order of arrival. A ping sent without an id yields an
    // empty part after the colon.
    std::vector<std::string> pingIds() {
        std::vector<std::string> ids;
        for (TPing& p : CHook::pings()) ids.push_back(p.hook + ":" + p.text[kParamId]);
        return ids;
    }
    // Sends the event with an integer x and a real y, so tests can check that forwarding keeps the
    // kind of a value. The result is the error text, empty on success.
    static std::string press(CView* v, const char* event = kEventMousePress) {
        CEventParams params;
        params.findOrInsertC("x")->value.setInt(3);
        params.findOrInsertC("y")->value.setReal(2.5);
        return errorText(v->runEvent(S(event), &params));
    }
};

// A command under the view that pings ui.target with "id" = id.
std::string pingCommand(const char* name, const char* event, const char* id, const std::string& extra = "") {
    // The parameters sit in a child object that ".params" names relative to the command. Extra
    // attributes go in before the tag is closed, which lets callers add conditions or bridging.
    return std::string("<ui:view-command name=\"") + name + "\" on-event=\"" + event +
           "\" run-event=\"ping\" run-event-target=\"ui.target\" run-event-params=\".params\" " + extra +
           "><core:object name=\"params\"><ui:param-data name=\"p\" attr=\"id\" value=\"" + id +
           "\"/></core:object></ui:view-command>";
}

constexpr char kHoverState[] =
    "<ui:view-state name=\"hover\" state-name=\"hover\" state-attrs=\"color-state\" "
    "color-state=\".h\" morph-duration=\"0.2\"/>";

TEST_F(ViewCommands, ConditionsWaitForTheFade) {
    ASSERT_EQ(loadViews("", std::string("<ui:view name=\"v\" color-state=\"c\">") + kHoverState +
                                pingCommand("cmd", "mouse-press", "1", "condition-state-set=\"hover\"") +
                                pingCommand("off", "mouse-press", "2", "condition-state-unset=\"hover\"") +
                                "</ui:view>"),
              "");
    CView* v = view("root.v");
    // Hover has never been entered, so only the command with the unset condition runs.
    ASSERT_EQ(press(v), "");
    EXPECT_THAT(pingIds(), ElementsAre("target:2"));
    setTime(0.0);
    ASSERT_EQ(errorText(v->runEvent(S(kEventMouseEnter))), "");
    // Halfway through the 0.2 second fade the state counts as neither set nor unset, so the press
    // below must add nothing to the log.
    frame(0.1);
    ASSERT_EQ(press(v), "");
    EXPECT_THAT(pingIds(), ElementsAre("target:2")) << "hover is fading in: neither runs";
    frame(0.18);
    frame(0.2);
    // The fade has to be over before the last press, or the missing or present ping would say
    // nothing about the settled state.
    ASSERT_FALSE(v->isMorphing());
    ASSERT_EQ(press(v), "");
    EXPECT_THAT(pingIds(), ElementsAre("target:2", "target:1"));
}

TEST_F(ViewCommands, TargetsParametersAndActions) {
    ASSERT_EQ(
        loadViews(
            "", "<ui:view name=\"v\" has-view-states=\"true\">"
                "<ui:view-command name=\"c1\" on-event=\"mouse-press\" run-event=\"ping\" "
                "run-event-target=\"ui.nothing ui.target2\" run-event-forward-params=\"x y z\"/>"
                "<ui:view-command name=\"c2\" on-event=\"mouse-press\" set-state=\"x\" state-target=\".\"/>"
                "<ui:view-command name=\"c3\" on-event=\"mouse-press\" set-state=\"y\"/>"
                "<ui:view-command name=\"c4\" on-event=\"mouse-press\" toggle-attr=\"flag\"/>"
                "<ui:view-command name=\"c5\" on-event=\"mouse-press\" set-attr=\"caption\" "
                "set-attr-value=\"set\" set-attr-target=\"ui.target\"/>"
                "</ui:view>"
                "<ui:view name=\"bad\">"
                "<ui:view-command name=\"c\" on-event=\"mouse-press\" run-event=\"ping\" "
                "run-event-target=\"ui.target\" run-event-params=\".params\">"
                "<core:object name=\"params\"><core:object name=\"p\" attr=\"id\" value=\"1\"/></core:object>"
                "</ui:view-command></ui:view>"),
        "");
    CView* v = view("root.v");
    CConsoleCapture capture;
    ASSERT_EQ(press(v), "");
    // A target that cannot be found is reported and skipped; the next one in the space-separated
    // list still gets its ping.
    EXPECT_THAT(capture.lines(), Contains("Target not found: 'ui.nothing' (command mouse-press) // root.v"));
    ASSERT_EQ(CHook::pings().size(), 1u);
    TPing ping = CHook::pings()[0];
    EXPECT_EQ(ping.hook, "target2");
    EXPECT_EQ(ping.text["x"], "3");
    EXPECT_EQ(ping.kind["x"], int(CAttrValue::kindInt));
    EXPECT_EQ(ping.kind["y"], int(CAttrValue::kindReal));
    // A name listed for forwarding that the event does not carry is left out, not sent as an empty
    // value.
    EXPECT_EQ(ping.text.count("z"), 0u);
    EXPECT_TRUE(v->isStateActive(S("x"))) << "\".\" names the view itself";
    EXPECT_FALSE(v->isStateActive(S("y"))) << "no state target: nothing";
    EXPECT_EQ(v->getAttrInt(kAttrFlag), 1);
    EXPECT_EQ(root->findObject(S("ui.target"))->getAttrString(kAttrCaption).toStdString(), "set");
    // The second press runs every command again, so the toggled flag goes from 1 back to 0.
    ASSERT_EQ(press(v), "");
    EXPECT_EQ(v->getAttrInt(kAttrFlag), 0);

    // The wrong child under "params" does not stop the document from loading. The error appears
    // only when the event makes the command read its parameters.
    EXPECT_EQ(errorMessage(view("root.bad")->runEvent(S(kEventMousePress))),
              "Unexpected tag 'core:object', expected <param>.");
}

TEST_F(ViewCommands, GivenParametersAndBridgedRuns) {
    ASSERT_EQ(loadViews("", "<ui:view name=\"v\">" + pingCommand("c", "mouse-press", "7") +
                                pingCommand("b", "mouse-release", "8", "is-run-event-bridged=\"true\"") +
                                "</ui:view>"),
              "");
    CView* v = view("root.v");
    ASSERT_EQ(press(v), "");
    ASSERT_EQ(CHook::pings().size(), 1u);
    // The value was written as text in the document but arrives as an integer.
    EXPECT_EQ(CHook::pings()[0].kind[kParamId], int(CAttrValue::kindInt));
    EXPECT_EQ(CHook::pings()[0].text[kParamId], "7");
    ASSERT_EQ(press(v, kEventMouseRelease), "");
    EXPECT_EQ(CHook::pings().size(), 1u) << "bridged: delivered on a later turn of the loop";
    // One turn of the loop delivers the waiting ping. It carries its own id and also names the
    // sending view and the procedure to run, which the checks below read.
    loop.runPending();
    ASSERT_EQ(CHook::pings().size(), 2u);
    EXPECT_EQ(CHook::pings()[1].text[kParamId], "8");
    EXPECT_EQ(CHook::pings()[1].text[kParamSender], "root.v");
    EXPECT_EQ(CHook::pings()[1].text[kParamListenerProc], "ping");
}

TEST_F(ViewCommands, WalkSurvivesChangesOfItsListAndTheViewGoing) {
    const std::string body = "<ui:view name=\"v\">" + pingCommand("c1", "mouse-press", "1") +
                             pingCommand("c2", "mouse-press", "2") + pingCommand("c3", "mouse-press", "3") +
                             "</ui:view>";
    // Each case changes the view during the first ping, while the command walk is still under way.
    // The table holds the pings of that same walk and the number of pings from a second press.
    struct {
        const char* what;
        std::function<void(CView*)> action;
        std::vector<std::string> pings;
        size_t nextPress; // pings of the press after it
    } cases[] = {
        {"adds a command",
         [](CView* v) {
             CObject* added = nullptr;
             CAttrMap attrs;
             attrs.findOrInsertC(kAttrOnEvent)->value.setString(S(kEventMousePress));
             attrs.findOrInsertC(kAttrRunEvent)->value.setString(S(kEventPing));
             attrs.findOrInsertC(kAttrRunEventTarget)->value.setString(S("ui.target2"));
             // The new command listens to the event being handled, yet it must not join the
             // current walk: three pings come now and the fourth only with the next press.
             EXPECT_EQ(errorText(v->createChild(added, S(kTagViewCommand), S("c4"), false, &attrs)), "");
         },
         {"target:1", "target:2", "target:3"},
         4},
        {"removes the next", [](CView* v) { v->findChild(S("c2"))->destroy(); }, {"target:1", "target:3"}, 2},
        {"removes itself",
         [](CView* v) { v->findChild(S("c1"))->destroy(); },
         {"target:1", "target:2", "target:3"},
         2},
        {"destroys the view", [](CView* v) { v->destroy(); }, {"target:1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(loadViews("", body), "");
        CView* v = view("root.v");
        bool once = true;
        CHook::pings().clear();
        // The action is called for every ping, so the flag limits the change to the first one. The
        // lambda refers to locals of this iteration.
        CHook::action() = [&](CEventParams*) -> CError* {
            if (once) c.action(v);
            once = false;
            return nullptr;
        };
        // The press must return without an error even when the view was destroyed by its own
        // command.
        EXPECT_EQ(press(v), "");
        EXPECT_EQ(pingIds(), c.pings);
        // Removed before the second press, so that press runs undisturbed and no lambda with
        // references to ended locals stays behind.
        CHook::action() = nullptr;
        CHook::pings().clear();
        // Looked up again by path because v dangles once the view is destroyed. In that case
        // nothing is pressed and the count stays 0.
        if (CView* left = view("root.v")) {
            EXPECT_EQ(press(left), "");
        }
        EXPECT_EQ(CHook::pings().size(), c.nextPress);
        dropViews();
    }
}

TEST_F(ViewCommands, DefaultMouseHandlers) {
    ASSERT_EQ(loadViews("", "<ui:view name=\"v\" color-state=\"c\">"
                            "<ui:view-state name=\"hover\" state-name=\"hover\" state-attrs=\"color-state\" "
                            "color-state=\".h\"/>" +
                                pingCommand("l", "mouse-press", "left") +
                                pingCommand("r", "mouse-press-r", "right") +
                                pingCommand("x", "mouse-exit", "exit", "condition-state-set=\"hover\"") +
                                "</ui:view><ui:view name=\"plain\"/>"),
              "");
    CView* v = view("root.v");
    ASSERT_EQ(press(v, kEventMousePressR), "");
    EXPECT_THAT(pingIds(), ElementsAre("target:right"));
    setTime(0.0);
    ASSERT_EQ(errorText(v->runEvent(S(kEventMouseEnter))), "");
    // This hover state has no morph duration and is active right after the enter event, without a
    // frame in between.
    EXPECT_TRUE(v->isStateActive(S(kStateHover)));
    frame(0.01);
    // The exit commands must run before hover is cleared; in the opposite order the condition on
    // hover would fail and "exit" would never be logged.
    ASSERT_EQ(errorText(v->runEvent(S(kEventMouseExit))), "");
    EXPECT_THAT(pingIds(), ElementsAre("target:right", "target:exit")) << "exit commands still see hover";
    EXPECT_FALSE(v->isStateActive(S(kStateHover)));

    // A view without states or commands: every default handler succeeds and changes nothing.
    CView* plain = view("root.plain");
    for (const char* event : {kEventMouseEnter, kEventMouseExit, kEventMouseCancel, kEventMouseCancelR,
                              kEventBlur, kEventMouseEnterTop, kEventMouseExitTop, kEventMouseTopExit})
        EXPECT_EQ(errorText(plain->runEvent(S(event))), "") << event;
    for (const char* event :
         {kEventMousePress, kEventMouseRelease, kEventMouseMove, kEventMouseWheel, kEventFocus,
          kEventKeyPress, kEventKeyRelease, kEventMouseXbuttonPress, kEventMouseXbuttonRelease})
        EXPECT_EQ(press(plain, event), "") << event;
    // Not even the enter event, which activates hover on the other view, creates state data on a
    // view that has no states.
    EXPECT_EQ(plain->getStateData(), nullptr);
    // Still the two pings from the first view, so the plain one sent none.
    EXPECT_EQ(CHook::pings().size(), 2u);
}

TEST_F(ViewCommands, CommandAndStateOutsideAViewFail) {
    EXPECT_THAT(
        loadViews("",
                  "<core:object name=\"plain\"><ui:view-command name=\"c\" on-event=\"x\"/></core:object>"),
        HasSubstr("Parent object is not a view."));
}

// A laid-out editor-sized tree: docked bars around a row of inline children; each box as the formulas
// give it, and the tile cache finds each view at its centre.
TEST_F(ViewCommands, LaidOutTreeIsHitAtEachCentre) {
    // The bars at top and bottom span the full 866. Between them 192 - 32 - 20 = 140 remains for
    // the side bars, and the inline row starts at x 120, y 32.
    ASSERT_EQ(loadViews("width=\"866\" height=\"192\" inline-alignment-h=\"left\" inline-alignment-v=\"top\"",
                        "<ui:view name=\"head\" placement=\"top\" width=\"full-simple\" height=\"32\"/>"
                        "<ui:view name=\"foot\" placement=\"bottom\" width=\"full-simple\" height=\"20\"/>"
                        "<ui:view name=\"side\" placement=\"left\" width=\"120\" height=\"full-simple\"/>"
                        "<ui:view name=\"meter\" placement=\"right\" width=\"46\" height=\"full-simple\"/>"
                        "<ui:view name=\"a\" placement=\"inline\" width=\"200\" height=\"50\"/>"
                        "<ui:view name=\"b\" placement=\"inline\" width=\"300\" height=\"60\"/>"),
              "");
    CView* rootView = view("root");
    struct {
        const char* path;
        TRectD box;
    } cases[] = {
        {"root", {0, 0, 866, 192}},
        {"root.head", {0, 0, 866, 32}},
        {"root.foot", {0, 192 - 20, 866, 20}},
        {"root.side", {0, 32, 120, 192 - 32 - 20}},
        {"root.meter", {866 - 46, 32, 46, 192 - 32 - 20}},
        // Centred across its row (no "alignment-v"): the row is as tall as b.
        {"root.a", {120, 32 + (60 - 50) / 2, 200, 50}},
        {"root.b", {120 + 200, 32, 300, 60}},
    };
    CWindowTileCache* cache = rootView->tileCache();
    ASSERT_NE(cache, nullptr);
    // The cache is built once, from the finished layout. The later checks change the tree without
    // another rebuild, so they depend on the cache following those changes.
    cache->rebuild(rootView, 866, 192, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CView* v = view(c.path);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->box.x, c.box.x);
        EXPECT_EQ(v->box.y, c.box.y);
        EXPECT_EQ(v->box.w, c.box.w);
        EXPECT_EQ(v->box.h, c.box.h);
        if (v != rootView) {
            // For "root.a" this is the point 120 + 100 = 220, 37 + 25 = 62.
            EXPECT_EQ(cache->findViewAt(0, true, c.box.x + c.box.w / 2, c.box.y + c.box.h / 2), v);
        }
    }
    // The row ends at 120 + 200 + 300 = 620 and the meter starts at 820, so x 700 belongs to no
    // child.
    EXPECT_EQ(cache->findViewAt(0, true, 700, 100), rootView) << "between the row and the meter";

    // Click-through set at run time: the hit test answers the parent.
    CView* a = view("root.a");
    ASSERT_EQ(set(a, kAttrIsClickThrough, "true"), "");
    EXPECT_EQ(cache->findViewAt(0, true, 220, 57), rootView);
    // With false as the second argument the search disregards click-through and still finds the
    // view.
    EXPECT_EQ(cache->findViewAt(0, false, 220, 57), a);

    // A view that leaves takes its entry out of the cache.
    view("root.b")->destroy();
    // The point is the centre of the destroyed view, 320 + 150 and 32 + 30. A stale entry would
    // return a dangling pointer here.
    EXPECT_EQ(cache->findViewAt(0, true, 470, 62), rootView);
}

} // namespace
} // namespace qel::test
