// The button on a headless window tree in fake time (the window-life tree: window shared data, opener,
// global settings, a main window with a test window): its list state and disabled state, its active
// state with the activity parameter in attribute mode, its pointer input and looks, stepping through
// item lists, the press and release checks with a real popup, the shared-attribute toggle, and its
// registrations.
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/CViewCommand.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/ControlsCreators.h"
#include "UI/EventParams.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// SetUp puts both tags into the creator table, and the tests spell them out again in their markup
// strings, so a renamed tag has to change in both places.
inline constexpr const char* kTagTestButton = "test:button";
inline constexpr const char* kTagRecorder = "test:recorder";
// This is the event a recorder runs on itself when its listener fires. initClassInfo binds it to
// onHeard and the activity test passes it to listenObject; the two have to agree or state changes
// go uncounted.
inline constexpr const char* kEventHeard = "heard";
// The attribute that holds the test's shared setting.
inline constexpr const char* kAttrFlagValue = "value";

// One event a recorder heard, with the parameters the tests look at.
struct THeard {
    // Holds the name that note was given, so a state change is filed as
    // CButton::kEventStateChanged and not as "heard".
    std::string event;
    // Stays -1 when the event came without a parameter object, which keeps such an entry apart
    // from item 0.
    int32_t index = -1;
    std::string text;
    int32_t combine = -1;
};

// One log for the whole process, because recorders are created from markup and have no link to the
// fixture. It outlives a test, so SetUp empties it; tests also clear it between steps through the
// returned reference.
std::vector<THeard>& heardLog() {
    static std::vector<THeard> log;
    return log;
}

// Hears "popup-result" (as a popup-result target) and "heard" (as a listener of "state-changed").
class CRecorder : public CObject {
public:
    virtual CError* onPopupResult(CEventParams* params) { return note(kEventPopupResult, params); }
    // Files the entry under the button's event name, which is what stateChanges() counts.
    virtual CError* onHeard(CEventParams* params) { return note(CButton::kEventStateChanged, params); }
    QEL_EVENT_BINDING_PARAMS(CRecorder, onPopupResult)
    QEL_EVENT_BINDING_PARAMS(CRecorder, onHeard)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        // The base rows go in first, then the two bindings that let runEvent reach the handlers by
        // name.
        info->bindEvent(kEventPopupResult, &onPopupResult_binding);
        info->bindEvent(kEventHeard, &onHeard_binding);
    }
    static CObject* create() { return new CRecorder(); }

private:
    // Copies what it needs into a plain value at once, since the parameter object may be a local
    // of the sender, as it is in runWith. The null return reports no error, so a recorder doesn't
    // disturb the event that reached it.
    CError* note(const char* event, CEventParams* params) {
        THeard heard;
        heard.event = event;
        if (params) {
            // A wheel step down from item 0 in the wheel test, for example, leaves index 2, text
            // "b" and combine 1 here.
            readEventInt(params, kParamIndex, heard.index);
            readEventInt(params, kParamCombineChanges, heard.combine);
            if (const auto* node = params->findC(kParamText))
                heard.text = node->value.getString().toStdString();
        }
        heardLog().push_back(heard);
        return nullptr;
    }
};

// A button that writes down the calls of its pushed-look hook.
class CTestButton : public CButton {
public:
    // Replaces the hook of CButton without calling it, so a test button records the request and
    // does nothing else here. The pushed view state is checked separately through isStateActive.
    CError* updatePushedLook(bool pushed) override {
        looks.push_back(pushed);
        return nullptr;
    }
    // SetUp pairs this creator with CButton::initClassInfo, so a test button answers to the same
    // attributes and events as a plain CButton.
    static CObject* create() { return new CTestButton(); }
    // One entry per call, in call order. Tests compare the whole sequence, so a repeated call with
    // an unchanged look would fail them too.
    std::vector<bool> looks;
};

// A view command of the button on event that runs run on target (with the parameter object params).
std::string command(const char* name, const char* event, const char* run, const char* target,
                    const std::string& params = "") {
    // The pieces are joined without any escaping, so names must be fit for an attribute value and
    // params must be well-formed markup.
    std::string text = std::string("<ui:view-command name=\"") + name + "\" on-event=\"" + event +
                       "\" run-event=\"" + run + "\" run-event-target=\"" + target + "\"";
    // Without parameters the element closes itself. Otherwise it gets a child object, which
    // ".params" names from the command; the name in the reference and that of the child have to
    // stay the same.
    if (params.empty()) return text + "/>";
    return text + " run-event-params=\".params\"><core:object name=\"params\">" + params +
           "</core:object></ui:view-command>";
}

// Global settings with the wheel on lists as given.
std::string settings(bool wheelOnLists) {
    return std::string("<ui:global-settings name=\"global-settings\" is-mouse-wheel-on-lists=\"") +
           (wheelOnLists ? "true" : "false") + "\"/>";
}

// Each test first calls loadButtons, which builds the window and fills list, and may then call
// setItems, which uses list without checking it. Results come back through the recorder
// "ui.main.rec" and the shared log.
class Button : public WindowLife {
protected:
    void SetUp() override {
        // Static, so the entries outlive this call: SetUp runs for each test, while the tables are
        // registered once.
        static const CCreatorEntry table[] = {{kTagTestButton, CTestButton::create, CButton::initClassInfo},
                                              {kTagRecorder, CRecorder::create, CRecorder::initClassInfo},
                                              {"", nullptr, nullptr}};
        // The tags have to be known before a document that uses them is loaded. If registration
        // fails, ASSERT leaves SetUp here and the base set-up doesn't run.
        ASSERT_EQ(registerCreatorTablesOnce(
                      {controlsCreatorTable, uiParamCreatorTable, dynListCreatorTable, table}),
                  "");
        WindowLife::SetUp();
        // Drops the entries of the previous test and whatever the base set-up may have caused.
        heardLog().clear();
    }

    // The main window with a value list "ui.main.list", a recorder "ui.main.rec" and the given content.
    void loadButtons(const std::string& content, bool wheelOnLists = true) {
        // The list and the recorder stand before the content, so they are already declared when
        // the buttons name them as "ui.main.list" and "ui.main.rec".
        load(settings(wheelOnLists),
             "<ui:value-list-manual name=\"list\"/><test:recorder name=\"rec\"/>" + content);
        // A failed ASSERT leaves this helper but not the test that called it, so list may be null
        // afterwards.
        list = tree.at<CValueList>("ui.main.list");
        ASSERT_NE(list, nullptr);
    }
    // The list's items as given; the buttons hear it through their adapters.
    void setItems(const std::vector<const char*>& items) {
        CArray<CString*> values;
        for (const char* item : items) values.add(CString(item));
        EXPECT_EQ(errorText(list->setValues(values)), "");
        // Runs the work that the change has posted, so the buttons have caught up with the new
        // items before a test looks at them.
        tree.system.runPending();
    }
    // Gives the error as text, "" for none, so a failed comparison prints the message itself. run
    // and runWith do the same.
    static std::string set(CObject* object, const char* name, const char* text) {
        return errorText(object->setAttribute(S(name), S(text), true));
    }
    static std::string run(CObject* object, const char* event) {
        return errorText(object->runEvent(S(event)));
    }
    // Sends exactly one parameter. The parameter object lives on the stack until runEvent returns,
    // so a handler must copy what it wants to keep.
    static std::string runWith(CObject* object, const char* event, const char* name, const char* text) {
        CEventParams params;
        params.findOrInsertC(name)->value.setFromString(S(text));
        return errorText(object->runEvent(S(event), &params));
    }
    // The indices of the popup results in the order they arrived; state changes in the same log
    // are left out. An empty result means that no choice was sent.
    static std::vector<int32_t> resultIndices() {
        std::vector<int32_t> out;
        for (const THeard& h : heardLog())
            if (h.event == kEventPopupResult) out.push_back(h.index);
        return out;
    }
    // The comparison adds 1 for a state change and 0 for anything else, so popup results don't
    // count.
    static int32_t stateChanges() {
        int32_t n = 0;
        for (const THeard& h : heardLog()) n += h.event == CButton::kEventStateChanged;
        return n;
    }

    // Found in the tree by loadButtons and not deleted here; it is null until then.
    CValueList* list = nullptr;
};

// --- List state -----------------------------------------------------------------------------------

TEST_F(Button, ListsAndTitlesGiveTheListStateAndTheDisabledState) {
    // Two buttons are needed because "no list" and "a list without items" differ: the first leaves
    // a button usable, the second disables it.
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"listed\" item-list=\"ui.main.list\"/>"
                "<ui:button-base has-view-states=\"true\" name=\"plain\"/>");
    auto* listed = tree.at<CButton>("ui.main.listed");
    auto* plain = tree.at<CButton>("ui.main.plain");
    ASSERT_TRUE(listed && plain);

    struct Case {
        const char* what;
        bool withList;
        std::vector<const char*> items;
        // The expected "is-item-list-empty", and with it the expected disabled state.
        bool empty;
    };
    // A single "---" stands for an empty list, but two of them count as items, so the rule looks
    // at the number of items as well as the text.
    const Case lists[] = {
        {"no list", false, {}, false},
        {"no items", true, {}, true},
        {"one placeholder", true, {"---"}, true},
        {"two placeholders", true, {"---", "---"}, false},
        {"one item", true, {"a"}, false},
    };
    for (const Case& c : lists) {
        // Also runs for the case without a list. The shared list is then empty, which must not
        // affect the plain button.
        setItems(c.items);
        for (const char* title : {"x", "?", "---"}) {
            SCOPED_TRACE(std::string(c.what) + ", title " + title);
            CButton* button = c.withList ? listed : plain;
            ASSERT_EQ(set(button, kAttrTitle, title), "");
            // "?" and "---" both mean an undefined title. The std::string makes this a comparison
            // of text, where two char pointers would compare addresses.
            const bool undefinedTitle = std::string(title) != "x";
            EXPECT_EQ(button->getAttrBool(CButton::kAttrIsItemListEmpty), c.empty);
            // Either reason is enough: with the one item "a" and the title "?" the value is
            // undefined although the list isn't empty.
            EXPECT_EQ(button->getAttrBool(CButton::kAttrIsValueUndefined), c.empty || undefinedTitle);
            // An undefined title alone doesn't disable: in that same case the button stays
            // enabled.
            EXPECT_EQ(button->isDisabled, c.empty);
        }
    }
    // "is-disabled" still counts beside a usable list; clearing it enables the button again.
    setItems({"a", "b"});
    ASSERT_EQ(set(listed, kAttrIsDisabled, "true"), "");
    EXPECT_TRUE(listed->isDisabled);
    ASSERT_EQ(set(listed, kAttrIsDisabled, "false"), "");
    EXPECT_FALSE(listed->isDisabled);
}

TEST_F(Button, AnUnusableActivityParameterDisablesTheButton) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"b\"><ui:ui-param "
                "name=\"ui-param-activity\"/></ui:button-base>"
                "<ui:button-base has-view-states=\"true\" name=\"absent\"/>");
    auto* button = tree.at<CButton>("ui.main.b");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->activityParam(), nullptr);
    // The parameter in this document has a name and nothing that it could control, which is enough
    // to disable the button without any "is-disabled".
    EXPECT_TRUE(button->isDisabled);
    // Clearing the attribute takes away one reason for being disabled; the state of the parameter
    // is another and still holds.
    ASSERT_EQ(set(button, kAttrIsDisabled, "false"), "");
    EXPECT_TRUE(button->isDisabled) << "the parameter is still unusable";
    EXPECT_FALSE(tree.at<CButton>("ui.main.absent")->isDisabled) << "an absent parameter is no reason";
}

// --- Active state --------------------------------------------------------------------------------------

TEST_F(Button, TheActivityParameterSetsTheActiveStateWithoutWritingBack) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"b\"><ui:ui-param name=\"ui-param-activity\" "
                "is-simple-attr=\"true\" "
                "simple-min-value=\"0\" simple-max-value=\"1\"/></ui:button-base>");
    auto* button = tree.at<CButton>("ui.main.b");
    ASSERT_NE(button, nullptr);
    CUIParam* param = button->activityParam();
    ASSERT_NE(param, nullptr);
    // Listening starts after the load, so changes made while the document was built aren't
    // counted.
    tree.at<CRecorder>("ui.main.rec")
        ->listenObject(button->getFullName(), S(CButton::kEventStateChanged), S(kEventHeard));
    struct Case {
        // The order of the values matters, as each is judged against the state left by the one
        // before: 0.4 keeps off, 0.5 turns on, -0.5 keeps on, 0 turns off. That makes the two
        // state changes expected after the loop.
        const char* value;
        bool active;
    };
    // Rounded half away from zero: 0.4 is 0, 0.5 and -0.5 are not.
    for (const Case& c : {Case{"0.4", false}, Case{"0.5", true}, Case{"-0.5", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(set(param, kAttrSharedAttributeValue, c.value), "");
        tree.system.runPending();
        EXPECT_EQ(button->isActive(), c.active);
        EXPECT_EQ(button->isStateActive(S(CButton::kStateActive)), c.active);
        // A write-back would show in the raw text, because the button writes four decimals: "0.5"
        // would have become "1.0000".
        EXPECT_EQ(param->getValueTextRaw(), S(c.value)) << "a value from the parameter is not written back";
    }
    EXPECT_EQ(stateChanges(), 2) << "0.4 and -0.5 left the flag as it was";
    // The deferred handler of "is-active" finds the flag already set: nothing more is posted.
    ASSERT_EQ(errorText(button->runDeferredAttributeHandlers()), "");
    tree.system.runPending();
    EXPECT_EQ(stateChanges(), 2);

    // A change of "is-active" writes the parameter (one edit): 1.0 for on, 0.0 for off.
    ASSERT_EQ(set(button, kAttrIsActive, "true"), "");
    // Checked without runPending: the write to the parameter happens within the setAttribute call.
    EXPECT_EQ(param->getValueTextRaw(), S("1.0000"));
    // Follows "true", so this is a real change from on to off and has to write the parameter.
    ASSERT_EQ(set(button, kAttrIsActive, "abc"), "") << "not a boolean: off";
    EXPECT_EQ(param->getValueTextRaw(), S("0.0000"));
    // Delivers the state changes of the two writes above first. Otherwise they would arrive after
    // the count was taken and look like the result of the equal value.
    tree.system.runPending();
    const int32_t before = stateChanges();
    ASSERT_EQ(set(button, kAttrIsActive, "false"), "");
    tree.system.runPending();
    EXPECT_EQ(stateChanges(), before) << "an equal value posts nothing";
}

TEST_F(Button, InverseButtonsShowActiveWhileOffAndCheckboxesKeepTheirHardShadowWhileOn) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"plain\"/><ui:button-base "
                "has-view-states=\"true\" name=\"inverse\" is-inverse=\"true\"/>"
                "<ui:button-base has-view-states=\"true\" name=\"check\" is-checkbox=\"true\"/>");
    auto* plain = tree.at<CButton>("ui.main.plain");
    auto* inverse = tree.at<CButton>("ui.main.inverse");
    auto* check = tree.at<CButton>("ui.main.check");
    ASSERT_TRUE(plain && inverse && check);
    EXPECT_FALSE(plain->isStateActive(S(CButton::kStateActive)));
    // All three get the same value, so the differences below come from "is-inverse" and
    // "is-checkbox" alone.
    for (CButton* b : {plain, inverse, check}) ASSERT_EQ(set(b, kAttrIsActive, "true"), "");
    EXPECT_TRUE(plain->isStateActive(S(CButton::kStateActive)));
    EXPECT_FALSE(inverse->isStateActive(S(CButton::kStateActive)));
    EXPECT_TRUE(plain->getAttrBool(kAttrIsShadowHidden)) << "an active button loses its shadow";
    EXPECT_FALSE(check->getAttrBool(kAttrIsShadowHidden)) << "an active checkbox keeps it";
    ASSERT_EQ(runWith(check, kEventMousePress, "x", "1"), "");
    EXPECT_TRUE(check->getAttrBool(kAttrIsShadowHidden)) << "until it is pressed";
    ASSERT_EQ(runWith(check, kEventMouseRelease, "x", "1"), "");
    EXPECT_FALSE(check->getAttrBool(kAttrIsShadowHidden));
    // The style's switch hides every shadow.
    ASSERT_EQ(set(check, kAttrUiStyleShadowHidden, "true"), "");
    EXPECT_TRUE(check->getAttrBool(kAttrIsShadowHidden));
    // "is-temp-pushed" alone drives "temp-pushed".
    ASSERT_EQ(set(plain, CButton::kAttrIsTempPushed, "true"), "");
    EXPECT_TRUE(plain->isStateActive(S(CButton::kStateTempPushed)));
    // Text that isn't a boolean reads as false and ends the state, as "abc" does for "is-active".
    ASSERT_EQ(set(plain, CButton::kAttrIsTempPushed, "nope"), "");
    EXPECT_FALSE(plain->isStateActive(S(CButton::kStateTempPushed)));
}

// A button the document makes active (the on-screen keyboard's Caps key) shows it from the start,
// although its "is-active" is handled before its view states are declared; so does an inverse button
// left inactive.
TEST_F(Button, TheDocumentsActiveStateShowsFromTheStart) {
    loadButtons("<ui:button-base name=\"lit\" is-active=\"true\"/>"
                "<ui:button-base name=\"inverse\" is-inverse=\"true\"/>"
                "<ui:button-base name=\"off\"/>");
    auto* lit = tree.at<CButton>("ui.main.lit");
    auto* inverse = tree.at<CButton>("ui.main.inverse");
    auto* off = tree.at<CButton>("ui.main.off");
    ASSERT_TRUE(lit && inverse && off);
    // Nothing is set and no pending work is run between the load and these checks, so they see the
    // state that loading itself left behind.
    EXPECT_TRUE(lit->isStateActive(S(CButton::kStateActive)));
    EXPECT_TRUE(inverse->isStateActive(S(CButton::kStateActive)));
    EXPECT_FALSE(off->isStateActive(S(CButton::kStateActive)));
    // Shows that the initial state isn't stuck: a later change still takes it away.
    ASSERT_EQ(set(lit, kAttrIsActive, "false"), "");
    EXPECT_FALSE(lit->isStateActive(S(CButton::kStateActive)));
}

// --- Pointer input ------------------------------------------------------------------------------------

// Every pointer event of the button runs its commands, which ping the recorder as a popup result with
// an index per event; the looks follow the table of the pressed state.
TEST_F(Button, PressExitEnterReleaseAndCancelKeepTheLooksAndRunTheirCommands) {
    std::string commands;
    // The position in this array is the index that the recorder reports: 0 press, 1 release, 2
    // cancel, 3 enter, 4 exit, then 5 to 7 for press, release and cancel of the right button. A
    // new event belongs at the end, or the expected sequences below shift.
    const char* events[] = {kEventMousePress, kEventMouseRelease, kEventMouseCancel,   kEventMouseEnter,
                            kEventMouseExit,  kEventMousePressR,  kEventMouseReleaseR, kEventMouseCancelR};
    for (int32_t i = 0; i < int32_t(std::size(events)); ++i) {
        const std::string name = "c" + std::to_string(i);
        commands += command(name.c_str(), events[i], kEventPopupResult, "ui.main.rec",
                            "<ui:param-data name=\"p\" attr=\"index\" value=\"" + std::to_string(i) + "\"/>");
    }
    // Both buttons carry the same commands and share one recorder, so an index doesn't tell which
    // button sent it. The test therefore works on them in turn and clears the log in between.
    loadButtons("<test:button has-view-states=\"true\" name=\"b\">" + commands +
                "</test:button><test:button has-view-states=\"true\" name=\"right\" "
                "is-right-click-allowed=\"true\">" +
                commands + "</test:button>");
    auto* b = tree.at<CTestButton>("ui.main.b");
    auto* right = tree.at<CTestButton>("ui.main.right");
    ASSERT_TRUE(b && right);
    auto pushed = [](CButton* x) { return x->isStateActive(S(CButton::kStatePushed)); };
    auto hover = [](CButton* x) { return x->isStateActive(S(kStateHover)); };

    // The test sends the "top" variants of enter and exit, while the commands hang on
    // kEventMouseEnter and kEventMouseExit. The indices 3 and 4 in the log show that the button
    // passes one on to the other.
    ASSERT_EQ(run(b, kEventMouseEnterTop), "");
    EXPECT_TRUE(hover(b));
    EXPECT_THAT(b->looks, IsEmpty()) << "entering unpressed shows hover only";
    ASSERT_EQ(runWith(b, kEventMousePress, "x", "1"), "");
    EXPECT_TRUE(b->isPressed());
    EXPECT_TRUE(pushed(b));
    EXPECT_TRUE(b->getAttrBool(kAttrIsShadowHidden));
    ASSERT_EQ(run(b, kEventMouseExitTop), "");
    // Leaving keeps the press and drops only its look, so coming back with the button still held
    // shows it pushed again.
    EXPECT_TRUE(b->isPressed());
    EXPECT_FALSE(pushed(b));
    EXPECT_FALSE(hover(b));
    EXPECT_FALSE(b->getAttrBool(kAttrIsShadowHidden));
    ASSERT_EQ(run(b, kEventMouseEnterTop), "");
    EXPECT_TRUE(pushed(b));
    EXPECT_TRUE(hover(b));
    ASSERT_EQ(runWith(b, kEventMouseRelease, "x", "1"), "");
    EXPECT_FALSE(b->isPressed());
    EXPECT_FALSE(pushed(b));
    // Releasing ends the press, but the pointer is still over the button, so hover remains.
    EXPECT_TRUE(hover(b));
    ASSERT_EQ(runWith(b, kEventMousePress, "x", "1"), "");
    ASSERT_EQ(run(b, kEventMouseCancel), "");
    EXPECT_FALSE(b->isPressed());
    EXPECT_FALSE(pushed(b));
    // In order: press, exit, re-enter, release, second press, cancel. The very first enter adds
    // nothing, as the button wasn't pressed then.
    EXPECT_THAT(b->looks, ElementsAre(true, false, true, false, true, false));
    // enter, press, exit, enter, release, press, cancel.
    EXPECT_THAT(resultIndices(), ElementsAre(3, 0, 4, 3, 1, 0, 2));

    // The right button: nothing without "is-right-click-allowed" (Super+left arrives as this press).
    heardLog().clear();
    b->looks.clear();
    for (const char* event : {kEventMousePressR, kEventMouseReleaseR})
        ASSERT_EQ(runWith(b, event, "x", "1"), "");
    ASSERT_EQ(run(b, kEventMouseCancelR), "");
    EXPECT_FALSE(b->isPressed());
    EXPECT_THAT(b->looks, IsEmpty());
    // The right-button commands are declared on this button as well, so an empty log means the
    // events were stopped before any command ran.
    EXPECT_THAT(resultIndices(), IsEmpty());
    ASSERT_EQ(runWith(right, kEventMousePressR, "x", "1"), "");
    EXPECT_TRUE(right->isPressed());
    EXPECT_TRUE(pushed(right));
    ASSERT_EQ(runWith(right, kEventMouseReleaseR, "x", "1"), "");
    ASSERT_EQ(runWith(right, kEventMousePressR, "x", "1"), "");
    ASSERT_EQ(run(right, kEventMouseCancelR), "");
    EXPECT_FALSE(pushed(right));
    EXPECT_THAT(right->looks, ElementsAre(true, false, true, false));
    // Press and release, then press and cancel, each run their own command once.
    EXPECT_THAT(resultIndices(), ElementsAre(5, 6, 5, 7));

    // Entering and leaving a disabled button (or one below a disabled view) does nothing at all.
    heardLog().clear();
    // Takes the pointer off while the button is still enabled, so hover is off before the check
    // below. This exit logs an entry of its own, which is why the log is cleared again after the
    // attributes are set.
    ASSERT_EQ(run(b, kEventMouseExitTop), "");
    ASSERT_EQ(set(b, kAttrIsDisabled, "true"), "");
    // This button's own flag is explicitly off, which leaves the disabled main view as its reason
    // for ignoring the pointer.
    ASSERT_EQ(set(right, kAttrIsDisabled, "false"), "");
    ASSERT_EQ(set(tree.at<CView>("ui.main"), kAttrIsDisabled, "true"), "");
    heardLog().clear();
    for (CButton* x : {static_cast<CButton*>(b), static_cast<CButton*>(right)}) {
        ASSERT_EQ(run(x, kEventMouseEnterTop), "");
        EXPECT_FALSE(hover(x));
    }
    EXPECT_THAT(resultIndices(), IsEmpty());
}

// --- Lists --------------------------------------------------------------------------------------------

TEST_F(Button, TheWheelStepsThroughSelectableItemsAndWraps) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"b\" item-list=\"ui.main.list\" "
                "popup-result-target=\"ui.main.rec\" "
                "is-x-button-allowed=\"true\"/>"
                "<ui:button-base has-view-states=\"true\" name=\"still\" item-list=\"ui.main.list\" "
                "popup-result-target=\"ui.main.rec\" "
                "is-x-button-allowed=\"true\" is-mouse-wheel-disabled=\"true\"/>");
    auto* b = tree.at<CButton>("ui.main.b");
    ASSERT_NE(b, nullptr);
    const char* separator = "[IMG=is.button#HR:Action]";
    // Items 0, 2 and 4 can be selected; the separator at 1 and the "[N/A]" item at 3 have to be
    // stepped over.
    setItems({"a", separator, "b", "[N/A] c", "d"});
    struct Case {
        const char* selected;
        const char* delta;
        // A position in the full list, with the skipped items counted: the step from "a" to "b"
        // gives 2, not 1.
        int32_t index;
        const char* text;
    };
    const Case cases[] = {
        {"0", "-1", 2, "b"},                     // down: the next, past the separator
        {"2", "-1", 4, "d"},                     // past the unavailable item
        {"4", "-1", 0, "a"},                     // wraps to the first
        {"0", "1", 4, "d"},                      // up from the first wraps to the last
        {"4", "1", 2, "b"},  {"2", "x", 0, "a"}, // a delta that is no number counts as upward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " by " + c.delta);
        heardLog().clear();
        // The button reports a choice but doesn't take it over itself, so each case sets its own
        // starting item.
        ASSERT_EQ(set(b, CButton::kAttrSelectedItem, c.selected), "");
        ASSERT_EQ(runWith(b, kEventMouseWheel, kParamDelta, c.delta), "");
        // One wheel event sends one result, even when the step passes over items that can't be
        // selected.
        ASSERT_EQ(heardLog().size(), 1u);
        EXPECT_EQ(heardLog()[0].index, c.index);
        EXPECT_EQ(heardLog()[0].text, c.text);
        EXPECT_EQ(heardLog()[0].combine, 1);
    }
    // Nothing to step to: all unselectable, a list of one (the current item), an empty list; the
    // button that ignores the wheel.
    heardLog().clear();
    ASSERT_EQ(set(b, CButton::kAttrSelectedItem, "0"), "");
    for (const std::vector<const char*>& items :
         {std::vector<const char*>{separator, "[N/A] x", "[N/A] y"}, std::vector<const char*>{"only"},
          std::vector<const char*>{}}) {
        setItems(items);
        ASSERT_EQ(runWith(b, kEventMouseWheel, kParamDelta, "-1"), "");
        ASSERT_EQ(runWith(b, kEventMouseXbuttonRelease, kParamXButton, "2"), "");
    }
    setItems({"a", "b", "c"});
    ASSERT_EQ(runWith(tree.at<CButton>("ui.main.still"), kEventMouseWheel, kParamDelta, "-1"), "");
    // "is-mouse-wheel-disabled" stops the extra buttons too, although this button allows them.
    ASSERT_EQ(runWith(tree.at<CButton>("ui.main.still"), kEventMouseXbuttonRelease, kParamXButton, "1"), "");
    // This button allows extra buttons and has items to step to, so the number 7 itself is what
    // makes it do nothing.
    ASSERT_EQ(runWith(b, kEventMouseXbuttonRelease, kParamXButton, "7"), "");
    // One check covers all the calls since the log was cleared, so a failure here doesn't tell
    // which of them sent a result.
    EXPECT_THAT(resultIndices(), IsEmpty());
    // An extra button steps too.
    ASSERT_EQ(runWith(b, kEventMouseXbuttonRelease, kParamXButton, "1"), "");
    EXPECT_THAT(resultIndices(), ElementsAre(1));
}

TEST_F(Button, WithoutTheWheelOnListsTheWheelDoesNothing) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"b\" item-list=\"ui.main.list\" "
                "popup-result-target=\"ui.main.rec\" "
                "is-x-button-allowed=\"true\"/>",
                false);
    // There is a selectable next item, so with the setting on this wheel event would have sent
    // index 1.
    setItems({"a", "b", "c"});
    ASSERT_EQ(runWith(tree.at<CButton>("ui.main.b"), kEventMouseWheel, kParamDelta, "-1"), "");
    EXPECT_THAT(resultIndices(), IsEmpty());
}

// The document's click: the press check with a popup tag, the release check.
std::string clickCommands(const char* self) {
    // self is the button's own path: the commands turn its press and release into the two popup
    // checks on the same button. The press check gets the tag of the popup to open, the release
    // check needs no parameters.
    return command("press", kEventMousePress, CButton::kEventPopupToggleCheckPress, self,
                   "<ui:param-data name=\"tag\" attr=\"popup-tag\" value=\"test:popup\"/>") +
           command("release", kEventMouseRelease, CButton::kEventPopupToggleCheckRelease, self);
}

TEST_F(Button, ClicksCycleShortListsAndOpenThePopupForLongerOnes) {
    loadButtons("<ui:button-base has-view-states=\"true\" name=\"b\" item-list=\"ui.main.list\" "
                "popup-result-target=\"ui.main.rec\">" +
                clickCommands("ui.main.b") + "</ui:button-base>");
    auto* b = tree.at<CButton>("ui.main.b");
    ASSERT_NE(b, nullptr);
    auto click = [&] {
        EXPECT_EQ(runWith(b, kEventMousePress, "x", "1"), "");
        EXPECT_EQ(runWith(b, kEventMouseRelease, "x", "1"), "");
        // The receiver of the result sets the selection, as a document binding would.
        if (!heardLog().empty()) {
            // Without this feedback each click would start from item 0 again. With two items the
            // selection goes 0, 1, 0, 1, which gives the results 1, 0, 1. When nothing was sent,
            // the selection stays as it is.
            EXPECT_EQ(set(b, CButton::kAttrSelectedItem, std::to_string(heardLog().back().index).c_str()),
                      "");
        }
    };

    struct Case {
        const char* what;
        std::vector<const char*> items;
        std::vector<int32_t> results; // of three clicks from item 0
    };
    // A click looks at the next item alone: if that can't be selected, nothing is sent, not even
    // the current item again. Sending the current item again is kept for a list of one.
    const Case cases[] = {
        {"two items", {"a", "b"}, {1, 0, 1}},
        {"one item: re-selected", {"a"}, {0, 0, 0}},
        {"no items: nothing to choose", {}, {}},
        {"an unselectable next item", {"a", "[N/A] b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setItems(c.items);
        ASSERT_EQ(set(b, CButton::kAttrSelectedItem, "0"), "");
        // Emptied before the clicks, as click would otherwise feed the last result of the previous
        // case back as the selection.
        heardLog().clear();
        for (int32_t i = 0; i < 3; ++i) click();
        EXPECT_EQ(resultIndices(), c.results);
        // Short lists open no popup. The names are numbered, so the first popup opened below can
        // still be expected as "popup-1".
        EXPECT_EQ(tree.at<CView>("ui.main.b.popup-1"), nullptr);
    }

    // Three items: the press opens the popup (the button shows active, not pushed), the release sends
    // nothing, a second press while it is open opens no other.
    setItems({"a", "b", "c"});
    heardLog().clear();
    ASSERT_EQ(runWith(b, kEventMousePress, "x", "1"), "");
    ASSERT_NE(tree.at<CView>("ui.main.b.popup-1"), nullptr);
    // The press sets "is-active" while the popup is open. The press itself is given up, so the
    // release that follows finds no pressed button and makes no choice.
    EXPECT_TRUE(b->getAttrBool(kAttrIsActive));
    EXPECT_TRUE(b->isActive());
    EXPECT_FALSE(b->isPressed());
    EXPECT_FALSE(b->isStateActive(S(CButton::kStatePushed)));
    ASSERT_EQ(runWith(b, kEventMouseRelease, "x", "1"), "");
    ASSERT_EQ(runWith(b, kEventMousePress, "x", "1"), "");
    // A second popup would have taken the next number.
    EXPECT_EQ(tree.at<CView>("ui.main.b.popup-2"), nullptr);
    EXPECT_NE(tree.at<CView>("ui.main.b.popup-1"), nullptr);
    EXPECT_THAT(resultIndices(), IsEmpty());
    // The closing event is sent to the button by hand, and it is what takes the active state back.
    ASSERT_EQ(run(b, kEventPopupClosed), "");
    EXPECT_FALSE(b->getAttrBool(kAttrIsActive));
    EXPECT_FALSE(b->isActive());
}

TEST_F(Button, TheSharedAttributeToggleWritesTheOppositeOfATrueValueElseTrue) {
    // Three situations: a setting with a default, one with neither a value nor a default, and a
    // button whose reference leads to no object.
    loadButtons(
        "<core:shared-attribute name=\"flag\" storage-type=\"local\" attribute=\"value\" "
        "data-name=\"test-button-flag\" def-value=\"true\"/>"
        "<core:shared-attribute name=\"unset\" storage-type=\"local\" attribute=\"value\" "
        "data-name=\"test-button-unset\"/>"
        "<ui:button-base has-view-states=\"true\" name=\"b\" shared-attribute=\"ui.main.flag\"/>"
        "<ui:button-base has-view-states=\"true\" name=\"u\" shared-attribute=\"ui.main.unset\"/>"
        "<ui:button-base has-view-states=\"true\" name=\"none\" shared-attribute=\"ui.main.nothing\"/>");
    auto* flag = tree.at<CSharedAttribute>("ui.main.flag");
    ASSERT_NE(flag, nullptr);
    auto* b = tree.at<CButton>("ui.main.b");
    struct Case {
        const char* before;
        const char* after;
    };
    // Anything but a true value turns into "true", so "abc" is treated like "false" and isn't an
    // error.
    for (const Case& c : {Case{"true", "false"}, Case{"false", "true"}, Case{"abc", "true"}}) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(errorText(flag->setValue(S(c.before))), "");
        tree.system.runPending(); // the shared attribute hears its store through the bridge
        // Makes sure the value has come back from the store before the toggle reads it; otherwise
        // the toggle would start from the previous case's value.
        ASSERT_EQ(flag->getAttrString(kAttrFlagValue), S(c.before));
        ASSERT_EQ(run(b, CButton::kEventSharedAttrToggle), "");
        tree.system.runPending();
        EXPECT_EQ(flag->getAttrString(kAttrFlagValue), S(c.after));
    }
    // Nothing stored and no default: "true" is stored.
    ASSERT_EQ(run(tree.at<CButton>("ui.main.u"), CButton::kEventSharedAttrToggle), "");
    // Reads the store itself under the data name, so this shows that the value was saved and not
    // just held by the attribute object.
    EXPECT_EQ(appDataLocal()->readString(S("test-button-unset"), S("")), S("true"));
    // A reference to a missing object makes the toggle do nothing and report no error.
    ASSERT_EQ(run(tree.at<CButton>("ui.main.none"), CButton::kEventSharedAttrToggle), "");
}

// --- Registrations ------------------------------------------------------------------------------------

TEST_F(Button, TagsMakeTheButtonsWithTheirOwnRows) {
    // Lists the rows that CButton adds to those of CFrame, so a row added or removed in its class
    // info has to be followed here. The press check is the one event with parameters, as it takes
    // the popup tag.
    EXPECT_EQ((registrationProblems<CButton>(kTagButtonBase, CFrame::initClassInfo,
                                             {{CButton::kAttrImageSetIndex, RowKind::attribute},
                                              {kAttrIsActive, RowKind::attribute},
                                              {CButton::kAttrIsItemListEmpty, RowKind::attribute},
                                              {CButton::kAttrIsTempPushed, RowKind::attribute},
                                              {CButton::kAttrSelectedItem, RowKind::attribute},
                                              {kAttrTitle, RowKind::attribute},
                                              {kAttrUiStyleShadowHidden, RowKind::attribute},
                                              {CButton::kEventItemListUpdated, RowKind::event},
                                              {CButton::kEventPopupToggleCheckPress, RowKind::eventParams},
                                              {CButton::kEventPopupToggleCheckRelease, RowKind::event},
                                              {CButton::kEventSharedAttrToggle, RowKind::event}})),
              "");
    // Compared against CButton as the base, so the single event that CButtonAB adds is all that is
    // listed.
    EXPECT_EQ((registrationProblems<CButtonAB>(kTagButtonAB, CButton::initClassInfo,
                                               {{CButtonAB::kEventCopyButtonReady, RowKind::event}})),
              "");
}

} // namespace
} // namespace qel::test
