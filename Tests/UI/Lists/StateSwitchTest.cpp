// The state switch: its condition parser, the evaluation against user-interface parameters, the order
// of states, the default state, and replacing its targets.
#include "ListsTestSupport.h"

#include <set>

namespace qel::test {
namespace {

// Loads a switch from a template node built in code and checks it from three sides: the error text
// of a refused load, the parsed groups and conditions, and the "mark" attribute that the states
// write on the object "marked". A condition reads a parameter that the switch makes for a bridge.
// set() writes that parameter, the switch updates itself before the call returns, and mark() reads
// the outcome. SetUp has to run first, because the conditions name its two bridges and the states
// write on its target.
inline constexpr const char* kAttrMark = "mark";

class StateSwitchTest : public ListsTest {
protected:
    void SetUp() override {
        // Has to come first: the bridges and the target below are added to what the base fixture
        // sets up.
        ListsTest::SetUp();
        // Two bridges "a" and "b" on parameters from -10 to 10.
        for (const char* name : {"a", "b"}) {
            CAudioParamInfo* info = makeTestInfo(name, 0, true);
            // The range reaches below zero because negative values are matched too. The values
            // that the tests set, from -1.5 to 7, all lie inside it.
            info->minValues[0] = -10.0;
            info->maxValues[0] = 10.0;
            // The parameter is "test.a" while its bridge is plain "a"; the conditions use the
            // bridge's name.
            const std::string param = std::string("test.") + name;
            addAudioParam(param.c_str(), info);
            bridge(name, param.c_str());
        }
        add(ui->root, "core:object", "marked");
    }
    struct TStateData {
        // Null leaves the "if" attribute out altogether, which gives a state that holds without a
        // condition.
        const char* ifText;
        const char* mark;
        // Null leaves the attribute out, so the state replaces no target.
        const char* stateTag = nullptr;
        const char* target = "marked";
    };
    // A switch "sw" with one state data per entry, each setting "mark" on its target.
    CStateSwitch* makeSwitch(const std::vector<TStateData>& states, const Attrs& attrs = {},
                             std::string* error = nullptr) {
        // The node is filled directly rather than parsed from markup, so a condition with '&' goes
        // in as it is written, without escaping.
        CTemplateNode node(S(kTagStateSwitch), S("sw"));
        for (auto [k, v] : attrs) node.addAttribute(S(k), S(v));
        for (const TStateData& s : states) {
            // The first attribute lists the names the state sets, and the second carries the value
            // under that very name: the entry {"a=2", "two"} becomes a state that writes
            // mark="two" on its target.
            Attrs data = {{kAttrStateAttrs, kAttrMark}, {kAttrMark, s.mark}, {kAttrStateTarget, s.target}};
            if (s.ifText) data.push_back({kAttrIf, s.ifText});
            if (s.stateTag) data.push_back({kAttrStateTag, s.stateTag});
            child(node, kTagStateData, "state", data);
        }
        const std::string e = load(ui->root, node);
        // A caller that passes an error string judges the load itself; for the others a load error
        // is a test failure.
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, "");
        }
        // Null when no child "sw" exists or when it has another class, hence the ASSERT_NE on the
        // result in the tests that go on to use it.
        return dynamic_cast<CStateSwitch*>(ui->root->findChild(S("sw")));
    }
    void set(CStateSwitch* sw, const char* name, double value) {
        CUIParam* param = sw->findConditionParam(S(name));
        // A failed ASSERT leaves this helper alone, and the calling test goes on with its next
        // line.
        ASSERT_NE(param, nullptr) << name;
        TValueRecord r;
        r.v[0] = value;
        param->setRealValue(0, -1, r);
    }
    std::string mark() { return ui->root->findChild(S("marked"))->getAttrString(kAttrMark).toStdString(); }
};

TEST_F(StateSwitchTest, ParserRefusals) {
    struct TCase {
        const char* ifText;
        const char* bridge;
        const char* message;
    };
    // The last three rows show how an empty right side is read. "a=" has nothing after the sign,
    // so "a" itself is taken as a value list without a name: it needs a default bridge, and once
    // that is set, "a" fails as an integer. "a= " has a blank after the sign, so "a" stays the
    // name and the list is what is empty.
    const TCase cases[] = {
        {"a=1 !2", nullptr, "The '!' sign is only allowed before the list of values: '1 !2'"},
        {"a=x", nullptr, "Invalid integer value 'x'"},
        {"a=1=2", nullptr, "Invalid 'if' attribute syntax."},
        {"=", nullptr, "Invalid 'if' attribute syntax."},
        {"|", nullptr, "Condition group list cannot be empty: '|'"},
        {"a=1|&", nullptr, "Condition list cannot be empty: '&'"},
        {"a=!", nullptr, "Value list cannot be empty: 'a=!'"},
        {"a= ", nullptr, "Value list cannot be empty: 'a= '"},
        {"1 2", nullptr, "Default bridge name is not set."},
        {"a=", nullptr, "Default bridge name is not set."},
        {"a=", "a", "Invalid integer value 'a'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("if '") + c.ifText + "'");
        std::string error;
        Attrs attrs;
        if (c.bridge) attrs.push_back({kAttrBridge, c.bridge});
        makeSwitch({{c.ifText, "x"}}, attrs, &error);
        // Compares the first line of the error. Without a line break find() gives npos, and
        // substr() then keeps the whole text.
        EXPECT_EQ(error.substr(0, error.find('\n')), c.message);
        // A refused load can leave the switch in the tree. It has to go, or the next round would
        // find the old "sw" by name.
        if (CObject* sw = ui->root->findChild(S("sw"))) sw->destroy();
    }
    // These two faults lie in the state's attribute list, which makeSwitch fixes to "mark", so the
    // node is put together here by hand.
    for (auto [attrs, message] :
         {std::pair<const char*, const char*>{"", "Both state-attrs and state-tag are empty in sw.bad"},
          {"mark if", "Reserved attribute name specified in state-attrs in sw.bad"}}) {
        SCOPED_TRACE(message);
        CTemplateNode node(S(kTagStateSwitch), S("sw"));
        // The condition is valid, so the error comes from the attribute names and not from the
        // parser.
        child(node, kTagStateData, "bad", {{kAttrStateAttrs, attrs}, {kAttrIf, "a=1"}});
        const std::string error = load(ui->root, node);
        EXPECT_EQ(error.substr(0, error.find('\n')), message);
        ui->root->findChild(S("sw"))->destroy();
    }
}

TEST_F(StateSwitchTest, ParsedConditions) {
    // '|' separates groups and '&' separates the conditions within one. The five texts cover
    // blanks around the sign, a doubled negation, an element index with hexadecimal values, an
    // index that is no number, and a value list without a name.
    CStateSwitch* sw = makeSwitch({{"a == 0", "eq"},
                                   {"a!=!1 2", "not"},
                                   {"a[3]=1 | b=0x10 $11", "element"},
                                   {"a[x]=1 & b!=-1", "bad-element"},
                                   {"-4", "default-bridge"}},
                                  {{kAttrBridge, "b"}});
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->getStateCount(), 5);
    const auto& eq = *sw->getState(0).groups[0]->conditions[0];
    EXPECT_EQ(eq.name.toStdString(), "a");
    EXPECT_FALSE(eq.negated);
    EXPECT_EQ(eq.values.size(), 1);
    const auto& notted = *sw->getState(1).groups[0]->conditions[0];
    // "!=" and the '!' before the list both negate; together they still mean "not", they do not
    // cancel out.
    EXPECT_TRUE(notted.negated) << "negated once";
    EXPECT_EQ(notted.values.size(), 2);
    const CStateSwitch::TState& element = sw->getState(2);
    ASSERT_EQ(element.groups.size(), 2);
    EXPECT_EQ(element.groups[0]->conditions[0]->element, 3);
    // Both hexadecimal spellings are read: 0x10 is 16 and $11 is 17.
    EXPECT_EQ(element.groups[1]->conditions[0]->values[0], 16);
    EXPECT_EQ(element.groups[1]->conditions[0]->values[1], 17);
    const CStateSwitch::TState& badElement = sw->getState(3);
    // The index "x" is not refused but read as element 0.
    EXPECT_EQ(badElement.groups[0]->conditions[0]->element, 0);
    EXPECT_EQ(badElement.groups[0]->conditions.size(), 2);
    // "-4" names no bridge, so the condition takes the default one.
    EXPECT_EQ(sw->getState(4).groups[0]->conditions[0]->name.toStdString(), "b");
    EXPECT_EQ(sw->getDefaultBridgeName().toStdString(), "b");
    // Five states and two parameters: "a" stands in four conditions and "b" in three, yet each
    // bridge gets a single parameter, also where an element index is given.
    EXPECT_EQ(sw->children.size(), 5 + 2) << "one parameter per bridge";

    CStateSwitch* simple = nullptr;
    sw->destroy();
    // With simple values a fixed name stands in as the default bridge, though no bridge attribute
    // is given.
    simple = makeSwitch({}, {{kAttrIsSimpleValue, "true"}});
    EXPECT_EQ(simple->getDefaultBridgeName().toStdString(), "*simple-value*");
}

TEST_F(StateSwitchTest, ValuesAreRoundedAndStatesApplyInOrder) {
    // The state without a condition comes first on purpose: it holds at each update, and as a
    // later holding state overrides an earlier one, placed last it would hide the rest.
    CStateSwitch* sw = makeSwitch({{nullptr, "default"},
                                   {"a=2", "two"},
                                   {"a=-2", "minus-two"},
                                   {"a=0", "zero"},
                                   {"b=1", "b-one"},
                                   {"a=3 & b=1", "both"},
                                   {"a=4 | b=2", "either"}});
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(mark(), "zero") << "both parameters start at 0";
    struct TCase {
        double a, b;
        const char* mark;
    };
    // Halves round away from zero: 1.5 matches 2 and -1.5 matches -2, while 0.49 matches 0. At
    // a=3, b=1 both "b-one" and "both" hold and the later one wins; at a=5, b=1 "b-one" is left.
    // "either" needs one of its groups, so b=2 or a=4 is enough.
    for (const TCase& c :
         {TCase{1.5, 0, "two"}, TCase{-1.5, 0, "minus-two"}, TCase{0.49, 0, "zero"}, TCase{3, 1, "both"},
          TCase{5, 1, "b-one"}, TCase{5, 2, "either"}, TCase{4, 0, "either"}, TCase{7, 0, "default"}}) {
        SCOPED_TRACE("value of a " + std::to_string(c.a) + ", value of b " + std::to_string(c.b));
        set(sw, "a", c.a);
        set(sw, "b", c.b);
        EXPECT_EQ(mark(), c.mark) << "the last holding state wins";
    }
}

TEST_F(StateSwitchTest, ConditionsFindTheirParameterOnlyByFullName) {
    // "/a" and "^b" name the bridges "a" and "b" by other paths than their full names: each makes a
    // parameter of its bridge, registered under the full name, which the condition as written never finds.
    // Such a condition is skipped: a group of skipped conditions alone holds, and beside others the group
    // depends on them alone.
    CStateSwitch* sw = makeSwitch(
        {{nullptr, "default"}, {"^b=5", "all-skipped"}, {"/a=7 & b=1", "b-one"}, {"b=2", "b-two"}});
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->findConditionParam(S("/a")), nullptr);
    EXPECT_EQ(sw->findConditionParam(S("^b")), nullptr);
    ASSERT_NE(sw->findConditionParam(S("a")), nullptr);
    EXPECT_EQ(mark(), "all-skipped") << "a group whose conditions are all skipped holds";
    {
        CConsoleCapture skipped;
        set(sw, "a", 1);
        EXPECT_EQ(mark(), "all-skipped");
        const std::vector<std::string> lines = skipped.lines();
        // Collected into a set because the number of updates behind one change is not what is
        // checked; repeated lines fall together.
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
                  (std::set<std::string>{"No UIParam for /a // sw", "No UIParam for ^b // sw"}))
            << "each update logs the two conditions it skips";
    }
    set(sw, "b", 1);
    // The parameter of "a" is 1 here, not 7, so the group could not hold if its first condition
    // counted.
    EXPECT_EQ(mark(), "b-one") << "\"/a=7 & b=1\" depends on b alone";
    set(sw, "b", 2);
    EXPECT_EQ(mark(), "b-two") << "the full name finds its parameter";

    // A group none of whose conditions finds a parameter holds.
    CStateSwitch::TState orphan;
    // Put together by hand and never loaded into the switch, so no parameter was made for
    // "nobody".
    auto* group = new CStateSwitch::TConditionGroup();
    orphan.groups.add(group);
    auto* condition = new CStateSwitch::TCondition();
    condition->name = S("nobody");
    condition->values.add(0);
    group->conditions.add(condition);
    CConsoleCapture log;
    EXPECT_TRUE(sw->evaluateExpression(orphan));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"No UIParam for nobody // sw"}));
}

TEST_F(StateSwitchTest, StateTagsReplaceTargetsOnce) {
    add(ui->root, "core:object", "victim");
    // Both 1 and 2 satisfy the second state, so moving between them starts an update that ends in
    // the same state and the same tag.
    CStateSwitch* sw = makeSwitch({{nullptr, "default"}, {"a=1 2", "counter", kTagEventCounter}},
                                  {{kAttrTarget, "victim  missing"}});
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->getCurrentStateTag().isEmpty());
    {
        CConsoleCapture quiet; // "missing" is reported and skipped
        set(sw, "a", 1);
    }
    // Looked up again by name, since the object added above is no longer the one in the tree.
    CObject* replaced = ui->root->findChild(S("victim"));
    ASSERT_NE(dynamic_cast<CEventCounter*>(replaced), nullptr)
        << "made from the state's tag, under the same name";
    EXPECT_EQ(sw->getCurrentStateTag().toStdString(), kTagEventCounter);
    {
        CConsoleCapture quiet;
        set(sw, "a", 2);
    }
    EXPECT_EQ(ui->root->findChild(S("victim")), replaced) << "the same tag replaces nothing again";
    EXPECT_EQ(mark(), "counter");
}

TEST_F(StateSwitchTest, AMissingTemplateKeepsTheTarget) {
    // The pointer is kept so that the check at the end compares identity and not just the name.
    CObject* victim = add(ui->root, "core:object", "victim");
    CStateSwitch* sw = makeSwitch({{nullptr, "default"}, {"a=1", "nowhere", "test:no-such-template"}},
                                  {{kAttrTarget, "victim"}});
    ASSERT_NE(sw, nullptr);
    {
        CConsoleCapture quiet; // the update that the change starts fails
        set(sw, "a", 1);
    }
    // Called directly to get the error back as a result; set() hands none to its caller.
    EXPECT_EQ(errorMessage(sw->updateStates(true)),
              "No run-time template or class 'test:no-such-template' for the state targets.");
    EXPECT_EQ(ui->root->findChild(S("victim")), victim) << "the target stays";
    EXPECT_TRUE(sw->getCurrentStateTag().isEmpty()) << "and the state is tried again at the next update";
}

} // namespace
} // namespace qel::test
