// The lists and the state switch on the product's documents and a started product instance: the
// enumeration lists of the product's parameters, its inputs and groups, the version history of the
// shared document, and the conditions the product's editor writes on its bridges.
#include "UI/CDynList.h"
#include "UI/CStateSwitch.h"
#include "UI/CValueListAudio.h"
#include "UI/ControlsCreators.h"
#include "UIProductSupport.h"

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

inline constexpr const char* kAttrIsHidden = "is-hidden";

// The titles are copied into std::string so that a whole list can be compared, and printed on
// failure, by one EXPECT_EQ. The copies do not depend on the list, which may change or be
// destroyed afterwards.
Texts titlesOf(CValueList* list) {
    Texts out;
    for (const CString* t : list->getTitles()) out.push_back(t->toStdString());
    return out;
}

// The fixture starts the product through its base class and adds a shortcut for audio value lists.
// Each test then creates its lists on the running instance and waits with runUntil where the texts
// arrive later.
class ListsProductTest : public UIProductTest {
protected:
    void SetUp() override {
        // The creator tables are registered before the base SetUp starts the product, so the
        // dynamic lists and controls are known by tag when objects are made. A failed assertion
        // here leaves SetUp before the instance is started, and the test body is then not run.
        ASSERT_EQ(registerCreatorTablesOnce({dynListCreatorTable, controlsCreatorTable}), "");
        UIProductTest::SetUp();
    }
    // The group selector is appended to the caller's attributes, so a test names only what sets
    // its list apart. The cast yields nullptr when no object was made or it has another type, so
    // callers assert the result before using it.
    CValueListAudio* list(const char* name, std::vector<std::pair<const char*, const char*>> attrs) {
        attrs.push_back({kAttrGroupSelector, "ui.groupsel"});
        return dynamic_cast<CValueListAudio*>(add(kTagValueListAudio, name, attrs));
    }
};

TEST_F(ListsProductTest, EnumerationListsOfTheProductsParameters) {
    struct TCase {
        const char* bridge;
        Texts titles;
    };
    // Each row names a bridge and the complete, ordered titles expected of its parameter. A
    // missing, additional or reordered value fails the comparison, so a change to one of these
    // enumerations in the product needs a change here too.
    for (const TCase& c : {TCase{"ui.quality-bridge", {"Auto", "1X", "2X", "4X", "8X"}},
                           TCase{"ui.mode-bridge", {"F0", "F25", "F50", "F100", "F150"}},
                           TCase{"ui.fluttermode-bridge", {"CNS", "PRO"}}}) {
        SCOPED_TRACE(c.bridge);
        CValueListAudio* values = list("values", {{kAttrMode, "audio-enum-value"},
                                                  {kAttrBridge, c.bridge},
                                                  {kAttrSeparatorChar, ";"},
                                                  {kAttrIsHideReserve, "true"},
                                                  {kAttrEnumMinIndex, "-1"},
                                                  {kAttrEnumMaxIndex, "-1"}});
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(titlesOf(values), c.titles);
        // The next turn creates a list under the same name "values", so this one is removed first.
        values->destroy();
    }
}

TEST_F(ListsProductTest, InputsGroupsAndRoutingOfTheStereoInstance) {
    CValueListAudio* ins = list("ins", {{kAttrMode, "audio-ins"}});
    CValueListAudio* current = list("current", {{kAttrMode, "audio-curgroup"}});
    CValueListAudio* labels =
        list("labels", {{kAttrMode, "audio-routing-labels"}, {kAttrRoutingLabelMode, "full"}});
    ASSERT_NE(ins, nullptr);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(labels, nullptr);
    // The input names are not expected right after creation; the run loop has to turn until both
    // have arrived. The current group is then compared without a wait of its own.
    ASSERT_TRUE(runUntil([&] { return titlesOf(ins).size() == 2; }));
    EXPECT_EQ(titlesOf(ins), (Texts{"L", "R"}));
    EXPECT_EQ(titlesOf(current), (Texts{"STEREO"}));
    // The labels get their own wait, since the inputs being present does not show that the routing
    // texts are. In "full" mode a label is the channel's name with its one-based number as
    // superscript: the first input "L" becomes "L[SUP]1[/SUP]".
    ASSERT_TRUE(runUntil([&] { return titlesOf(labels).size() == 2; }));
    EXPECT_EQ(titlesOf(labels), (Texts{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}));
}

TEST_F(ListsProductTest, WhatsNewListsTheVersionsNewestFirst) {
    auto* whatsNew = dynamic_cast<CDynListWhatsNew*>(add(kTagDynListWhatsNew, "whats-new"));
    ASSERT_NE(whatsNew, nullptr);
    CArray<CString*> items;
    // The array starts with a foreign item to show that fillList replaces the contents instead of
    // appending: the first item afterwards must be the newest version's heading.
    items.addCString("stale");
    whatsNew->fillList(0, items);
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items[0]->toStdString(), "[B]Version 1.8, 23-jul-2025[/B]");
    const CString& separator = listTextSeparator();
    const std::string marker = kTextListItemMarker;
    Texts headings;
    int separators = 0;
    // The loop sorts each row into one of three kinds: separator, version heading or marked text.
    // A row that is neither of the first two must start with the marker and have text after it.
    for (int32_t i = 0; i < items.size(); ++i) {
        const std::string text = items[i]->toStdString();
        SCOPED_TRACE("item " + text);
        if (*items[i] == separator) {
            ++separators;
            // This has to be an ASSERT, because the next line reads the item after the separator;
            // a separator in the last row would lead past the end of the array.
            ASSERT_LT(i + 1, items.size()) << "no separator at the end";
            EXPECT_EQ(items[i + 1]->toStdString().rfind("[B]Version ", 0), 0u)
                << "a heading follows each separator";
        } else if (text.rfind("[B]Version ", 0) == 0) {
            // The prefix "[B]Version " is 11 characters long, so three characters from there give
            // "1.8" out of "[B]Version 1.8, 23-jul-2025[/B]". A longer number such as "1.10" would
            // be cut to "1.1".
            headings.push_back(text.substr(11, 3));
        } else {
            EXPECT_EQ(text.rfind(marker, 0), 0u) << "every other row is a marked text piece";
            EXPECT_GT(text.size(), marker.size());
        }
    }
    EXPECT_EQ(headings, (Texts{"1.8", "1.7", "1.6", "1.5", "1.4", "1.3", "1.2", "1.1", "1.0"}));
    // Separators stand only between versions, so the nine headings above need eight of them.
    EXPECT_EQ(separators, 8);
}

TEST_F(ListsProductTest, TheEditorsConditionsOnTheProductBridges) {
    // These three plain objects stand in for the editor's controls. They are made before the
    // switch is loaded because its states name them as targets, and the checks look them up by the
    // same names.
    add("core:object", "offline-frame");
    add("core:object", "latency-frame");
    add("core:object", "impulse-selector");
    CTemplateNode node(S(kTagStateSwitch), S("switch"));
    struct TState {
        const char* ifText;
        const char* attr;
        const char* target;
    };
    // One row becomes one state: when the condition on the bridge holds, the attribute is set on
    // the target. The order matters, since the checks below address the states by index 0 to 2.
    for (const TState& s : {TState{"ui.host-offline-bridge=0", kAttrIsHidden, "offline-frame"},
                            TState{"ui.host-latency-change-bridge=0", kAttrIsHidden, "latency-frame"},
                            TState{"ui.cab-enable-bridge == 0", kAttrIsDisabled, "impulse-selector"}}) {
        CTemplateNode* data = node.addChild(S(kTagStateData), S("state"));
        data->addAttribute(S(kAttrIf), S(s.ifText));
        // The state-attributes entry only names the attribute to be set; its value "true" is
        // carried by a second attribute of that name on the same node.
        data->addAttribute(S(kAttrStateAttrs), S(s.attr));
        data->addAttribute(S(s.attr), S("true"));
        data->addAttribute(S(kAttrStateTarget), S(s.target));
    }
    CObject* made = nullptr;
    // Creation and loading are two steps: addChild makes the object from the node's tag, then
    // loadTemplateNode reads the states from the node's children. Each step is checked before the
    // next one uses its result.
    ASSERT_EQ(errorText(editor->addChild(&made, node.tag, node.name, true)), "");
    ASSERT_EQ(errorText(made->loadTemplateNode(node, true, false, false)), "");
    auto* sw = dynamic_cast<CStateSwitch*>(made);
    ASSERT_NE(sw, nullptr);
    // The count is asserted because getState is called with 0, 1 and 2 from here on.
    ASSERT_EQ(sw->getStateCount(), 3);
    // The attribute is read anew from the target at each call, so the lambda also serves as a
    // condition for runUntil. The object must exist, as the result of findObject is used
    // unchecked.
    const auto attr = [&](const char* object, const char* name) {
        return editor->findObject(S(object))->getAttrBool(name);
    };
    EXPECT_TRUE(sw->evaluateExpression(sw->getState(0))) << "the instance is not offline";
    // The starting value of this parameter is not assumed but read from the audio side, and the
    // expectation follows from it: at 0.0 the condition "=0" holds and the frame is hidden, at
    // another value it is shown.
    const bool latencyChanged = audioValue("plugin.modMain.host-latency-change", 0) != 0.0;
    EXPECT_EQ(sw->evaluateExpression(sw->getState(1)), !latencyChanged);
    EXPECT_FALSE(sw->evaluateExpression(sw->getState(2))) << "impulses are on by default";
    EXPECT_TRUE(attr("offline-frame", kAttrIsHidden));
    EXPECT_EQ(attr("latency-frame", kAttrIsHidden), !latencyChanged);
    EXPECT_FALSE(attr("impulse-selector", kAttrIsDisabled));
    // Zero makes both remaining conditions hold. The writes enter on the host's side and reach the
    // bridges later, so the effects are awaited. If the latency value was already 0, its frame is
    // hidden from the start and the last wait ends at once.
    hostWrite("plugin.modMain.modDarAruva.cab-enable", 0, 0.0);
    hostWrite("plugin.modMain.host-latency-change", 0, 0.0);
    ASSERT_TRUE(runUntil([&] { return attr("impulse-selector", kAttrIsDisabled); }));
    EXPECT_TRUE(sw->evaluateExpression(sw->getState(2)));
    ASSERT_TRUE(runUntil([&] { return attr("latency-frame", kAttrIsHidden); }));
}

} // namespace
} // namespace qel::test
