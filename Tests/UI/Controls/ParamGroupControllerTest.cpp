// The parameter group controller against the channel tests' audio side (two channel groups): a copy
// from another group and a reset of the selected one, each one undo entry with its title, over every
// bridge its children name; texts that name nothing, the entries it builds from "bridge" and "object"
// children, and no selected group.
#include "Audio/CAudioInterfaceClient.h"
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/Controls/CParamGroupController.h"

namespace qel::test {
namespace {

// Sends the group controller its commands as events and checks both the values on two bridges and
// the undo history. The load helper makes the bridges, puts a group selector and the controller
// under "ui", and then writes four different start values, so a value read back tells which bridge
// and group it came from. The run helper sends one event and pumps before returning, so its
// effects can be read at once. Controllers collect their commands while the tree loads, which
// makes the order of the objects in the markup matter.
class ParamGroupController : public GestureWorld {
protected:
    // Bridges "A" and "B" (two groups each) and a controller "ui.gc" over both, with "title" and the
    // selector's group.
    CParamGroupController* load(const char* title, int32_t selectedGroup, const std::string& more = "") {
        // The bridges come before the markup, whose item children refer to them by name.
        a = rangedBridge("A", "test.a", 0, 10);
        b = rangedBridge("B", "test.b", 0, 10);
        // The extra markup goes in after "gc", so controllers added by a test can refer to "gc" as
        // one that is already set up.
        const std::string extra = "<ui:param-group-selector name=\"groupsel\" group-index=\"" +
                                  std::to_string(selectedGroup) +
                                  "\" interface-client=\"client\"/>"
                                  "<ui:param-group-controller name=\"gc\" group-selector=\"ui.groupsel\" "
                                  "interface-client=\"client\" "
                                  "title=\"" +
                                  title +
                                  "\"><core:object name=\"item\" bridge=\"A-bridge\"/><core:object "
                                  "name=\"item\" bridge=\"B-bridge\"/>"
                                  "</ui:param-group-controller>" +
                                  more;
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a function that returns a pointer.
        EXPECT_EQ(loadEditor("", "", extra), "");
        setReal(a, 0, 1.0);
        setReal(a, 1, 7.0);
        setReal(b, 0, 2.0);
        setReal(b, 1, 9.0);
        return find<CParamGroupController>("ui.gc");
    }
    std::string run(CParamGroupController* c, const char* event, const char* text) {
        CEventParams params;
        // A null text leaves the parameter out altogether, which is a different case from an empty
        // string.
        if (text) params.findOrInsertC(kParamText)->value.setString(S(text));
        const std::string error = errorText(c->runEvent(S(event), &params));
        pump();
        return error;
    }
    // Titles are compared through the same formatter, so the tests do not depend on how a group's
    // name is spelled.
    std::string name(int32_t group) { return formatGroupName(client, group).toStdString(); }

    CParamBridge* a = nullptr;
    CParamBridge* b = nullptr;
};

TEST_F(ParamGroupController, RegisteredWithItsCommands) {
    EXPECT_EQ(registrationProblems<CParamGroupController>(
                  kTagParamGroupController, CObject::initClassInfo,
                  {{CParamGroupController::kEventCopyGroupFrom, RowKind::eventParams},
                   {kEventGroupChange, RowKind::eventParams},
                   {CParamGroupController::kEventResetGroup, RowKind::event}}),
              "");
}

TEST_F(ParamGroupController, CopiesAnotherGroupIntoTheSelectedOneInOneEntry) {
    struct Case {
        const char* what;
        const char* title;
        std::string suffix;
    };
    const Case cases[] = {{"untitled", "", ""}, {"titled", "UI color", " (UI color)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CParamGroupController* gc = load(c.title, 0);
        ASSERT_NE(gc, nullptr);
        // One command for each item child, that is one for each bridge.
        ASSERT_EQ(gc->commands.size(), 2);
        const size_t start = history().size();
        // The source is the number after the semicolon, counted from one: "Right;2" copies group 1
        // into the selected group 0.
        ASSERT_EQ(run(gc, CParamGroupController::kEventCopyGroupFrom, "Right;2"), "");
        EXPECT_NEAR(realValue(a, 0), 7.0, 1e-9);
        EXPECT_NEAR(realValue(b, 0), 9.0, 1e-9);
        EXPECT_NEAR(realValue(a, 1), 7.0, 1e-9) << "the source stays";
        const std::vector<std::string> titles = history();
        // Both bridges changed, yet the history grew by one: the two copies share an entry.
        ASSERT_EQ(titles.size(), start + 1);
        EXPECT_EQ(titles.back(), "Group " + name(1) + " to " + name(0) + " copy" + c.suffix);
        // The next round loads objects with the same names, so the tree has to go first, the root
        // view before the objects it refers to.
        find<CObject>("main")->destroy();
        find<CObject>("ui")->destroy();
    }
}

TEST_F(ParamGroupController, TextsThatNameNoOtherGroupDoNothing) {
    CParamGroupController* gc = load("", 0);
    ASSERT_NE(gc, nullptr);
    const size_t start = history().size();
    // "1" and "x;1" name group 0, which is the selected group itself; "0" counted from one falls
    // below the first group; the rest hold no number or no text at all.
    for (const char* text : std::initializer_list<const char*>{"1", "x;1", "0", "", "none", nullptr}) {
        SCOPED_TRACE(text ? std::string("text \"") + text + "\"" : std::string("no text"));
        ASSERT_EQ(run(gc, CParamGroupController::kEventCopyGroupFrom, text), "");
        EXPECT_NEAR(realValue(a, 0), 1.0, 1e-9);
        EXPECT_EQ(history().size(), start);
    }
    // The text "2" would be a valid source for a copy, but a group change must not edit anything.
    ASSERT_EQ(run(gc, kEventGroupChange, "2"), "");
    EXPECT_EQ(history().size(), start);
}

TEST_F(ParamGroupController, ResetsTheSelectedGroupInOneEntry) {
    for (const bool titled : {false, true}) {
        SCOPED_TRACE(titled ? "titled" : "untitled");
        CParamGroupController* gc = load(titled ? "UI color" : "", 0);
        ASSERT_NE(gc, nullptr);
        const size_t start = history().size();
        // The reset takes its group from the selector, so no text is passed.
        ASSERT_EQ(run(gc, CParamGroupController::kEventResetGroup, nullptr), "");
        // The test parameters' stored default is 0.1.
        EXPECT_NEAR(realValue(a, 0), 0.1, 1e-9);
        EXPECT_NEAR(realValue(b, 0), 0.1, 1e-9);
        EXPECT_NEAR(realValue(b, 1), 9.0, 1e-9) << "the other group stays";
        const std::vector<std::string> titles = history();
        ASSERT_EQ(titles.size(), start + 1);
        // The two forms differ in order: a title comes first with the group in brackets, and
        // without one the entry begins with the word "Group".
        EXPECT_EQ(titles.back(), titled ? "UI color (" + name(0) + ") reset" : "Group " + name(0) + " reset");
        find<CObject>("main")->destroy();
        find<CObject>("ui")->destroy();
    }
}

TEST_F(ParamGroupController, EntriesFromBridgesAndEarlierControllers) {
    // "first" imports gc's two (gc comes before it); "early" names "late", which has none yet; a child
    // with both attributes adds its bridge only.
    CParamGroupController* gc = load(
        "", 0,
        "<ui:param-group-controller name=\"first\" group-selector=\"ui.groupsel\" "
        "interface-client=\"client\">"
        "<core:object name=\"item\" object=\"ui.gc\"/>"
        "<core:object name=\"item\" bridge=\"A-bridge\" object=\"ui.gc\"/></ui:param-group-controller>"
        "<ui:param-group-controller name=\"early\" group-selector=\"ui.groupsel\" "
        "interface-client=\"client\">"
        "<core:object name=\"item\" object=\"ui.late\"/></ui:param-group-controller>"
        "<ui:param-group-controller name=\"late\" group-selector=\"ui.groupsel\" interface-client=\"client\">"
        "<core:object name=\"item\" bridge=\"B-bridge\"/></ui:param-group-controller>");
    ASSERT_NE(gc, nullptr);
    // Two entries imported from "gc" and one for "A-bridge". If the child with both attributes
    // also imported, there would be five.
    EXPECT_EQ(find<CParamGroupController>("ui.first")->commands.size(), 3);
    // "late" stands further down and had no commands when "early" read it, and the list is not
    // filled in afterwards.
    EXPECT_EQ(find<CParamGroupController>("ui.early")->commands.size(), 0);
    EXPECT_EQ(find<CParamGroupController>("ui.late")->commands.size(), 1);
}

TEST_F(ParamGroupController, WithoutASelectedGroupNothingHappens) {
    // With -1 the selector points at no group. The copy below names a valid source, so the absent
    // target alone must stop it.
    CParamGroupController* gc = load("", -1);
    ASSERT_NE(gc, nullptr);
    const size_t start = history().size();
    ASSERT_EQ(run(gc, CParamGroupController::kEventCopyGroupFrom, "2"), "");
    ASSERT_EQ(run(gc, CParamGroupController::kEventResetGroup, nullptr), "");
    EXPECT_NEAR(realValue(a, 0), 1.0, 1e-9);
    EXPECT_NEAR(realValue(a, 1), 7.0, 1e-9);
    EXPECT_EQ(history().size(), start);
}

} // namespace
} // namespace qel::test
