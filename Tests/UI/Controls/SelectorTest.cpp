// The selector on the headless window-life tree: buttons made from a title list or a count, their
// titles cut at the separator, the active button set by "active-button" and by clicks, and rebuilds
// that keep, move or drop the selection while the old buttons wait for the event bridge.
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"
#include "UI/ControlsCreators.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;

inline constexpr const char* kTagTestSelector = "test:selector";

// The run-time templates the selector names, and a selector "ui.main.sel" with the given attributes
// and children.
std::string selectorDocument(const std::string& attrs, const std::string& children = "") {
    return "<template name=\"test:sel-button\"><ui:button-base has-view-states=\"true\"/></template>"
           "<template name=\"test:params\"><core:object/></template>"
           "<template name=\"test:param\"><ui:param-data attr=\"\" value=\"\"/></template>"
           "<test:selector name=\"sel\" button-tag=\"test:sel-button\" run-event-params-tag=\"test:params\" "
           "param-data-tag=\"test:param\" view-command-tag=\"ui:view-command\" button-width=\"compact\" " +
           attrs + ">" + children + "</test:selector>";
}

class Selector : public WindowLife {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {{kTagTestSelector, CSelector::create, CSelector::initClassInfo},
                                              {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce(
                      {controlsCreatorTable, uiParamCreatorTable, dynListCreatorTable, table}),
                  "");
        WindowLife::SetUp();
    }
    CSelector* loadSelector(const std::string& attrs, const std::string& children = "") {
        load(kDefaultSettings, selectorDocument(attrs, children));
        return tree.at<CSelector>("ui.main.sel");
    }
    // The titles, the "real-title"s and the "is-active" flags of the buttons, in order.
    static std::vector<std::string> titles(CSelector* sel, const char* attr = kAttrTitle) {
        std::vector<std::string> out;
        for (CButton* b : sel->getButtons()) out.push_back(b->getAttrString(attr).toStdString());
        return out;
    }
    static std::vector<int32_t> actives(CSelector* sel) {
        std::vector<int32_t> out;
        for (CButton* b : sel->getButtons()) out.push_back(b->getAttrInt(kAttrIsActive));
        return out;
    }
    void setEntries(const std::vector<const char*>& entries) {
        auto* list = tree.at<CValueList>("ui.main.sel.titles");
        ASSERT_NE(list, nullptr);
        CArray<CString*> values;
        for (const char* e : entries) values.add(CString(e));
        ASSERT_EQ(errorText(list->setValues(values)), "");
        tree.system.runPending();
    }
};

constexpr const char* kTitleList = "<ui:value-list-manual name=\"titles\" separator-char=\";\"/>";

TEST_F(Selector, ATitleListGivesOneButtonPerEntryCutAtTheLastSeparator) {
    CSelector* sel = loadSelector("button-title-list=\".titles\" separator-char=\";\"", kTitleList);
    ASSERT_NE(sel, nullptr);
    setEntries({"one", "a;b;c", "x;", "four"});
    ASSERT_EQ(errorText(sel->setAttributeInt(S(CSelector::kAttrActiveButton), 2, true)), "");
    ASSERT_EQ(sel->getButtons().size(), 4);
    EXPECT_THAT(titles(sel), ElementsAre("one", "a;b", "x", "four"));
    EXPECT_THAT(titles(sel, CSelector::kAttrRealTitle), ElementsAre("one", "a;b;c", "x;", "four"));
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 1, 0));
    EXPECT_EQ(sel->getActiveIndex(), 2);
    for (CButton* b : sel->getButtons()) EXPECT_EQ(b->getAttrString(kAttrPlacement), S(kPlacementLeft));
}

TEST_F(Selector, WithoutAListTheCountGivesButtonsTitledUnknown) {
    CSelector* sel = loadSelector("button-count=\"3\"");
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(titles(sel), ElementsAre("?", "?", "?"));
    ASSERT_NE(tree.at<CButton>("ui.main.sel.button0"), nullptr);
    ASSERT_NE(tree.at<CButton>("ui.main.sel.button2"), nullptr);
    EXPECT_THAT(actives(sel), ElementsAre(1, 0, 0)) << "without \"active-button\" the first";
}

TEST_F(Selector, ActiveButtonAndClicksChooseAtMostOneButton) {
    CSelector* sel = loadSelector("button-count=\"4\" active-button=\"2\"");
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 1, 0));
    ASSERT_EQ(errorText(sel->setAttribute(S(CSelector::kAttrActiveButton), S("7"), true)), "");
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(sel->getActiveIndex(), CSelector::kNoButton);

    // A click on button 1: its release command sends "button-released" with "index" 1.
    CButton* one = sel->getButtons()[1];
    CEventParams press;
    ASSERT_EQ(errorText(one->runEvent(S(kEventMousePress), &press)), "");
    ASSERT_EQ(errorText(one->runEvent(S(kEventMouseRelease), &press)), "");
    EXPECT_EQ(sel->getActiveIndex(), 1);
    EXPECT_THAT(actives(sel), ElementsAre(0, 1, 0, 0));
    EXPECT_TRUE(one->isActive());

    // The same index again touches no button: a flag set by hand stays.
    ASSERT_EQ(errorText(sel->getButtons()[3]->setAttribute(S(kAttrIsActive), S("1"), true)), "");
    ASSERT_EQ(errorText(sel->setAttribute(S(CSelector::kAttrActiveButton), S("1"), true)), "");
    EXPECT_THAT(actives(sel), ElementsAre(0, 1, 0, 1));

    // The other commands reach the selector and change nothing; a release without an index clears.
    for (const char* event :
         {kEventMouseEnter, kEventMouseExit, kEventMousePressR, kEventMouseReleaseR, kEventMouseCancelR}) {
        SCOPED_TRACE(event);
        ASSERT_EQ(errorText(one->runCommand(S(event), nullptr)), "");
        EXPECT_EQ(sel->getActiveIndex(), 1);
    }
    CEventParams noIndex;
    ASSERT_EQ(errorText(sel->runEvent(S(CSelector::kEventButtonReleased), &noIndex)), "");
    EXPECT_EQ(sel->getActiveIndex(), CSelector::kNoButton);
}

TEST_F(Selector, RebuildsKeepAnUnchangedEntryAndMoveOtherwise) {
    CSelector* sel = loadSelector("button-title-list=\".titles\" separator-char=\";\"", kTitleList);
    ASSERT_NE(sel, nullptr);
    struct Step {
        const char* what;
        std::vector<const char*> entries;
        int32_t setActive; // -9: leave as it is
        int32_t activeAfter;
    };
    const Step steps[] = {
        {"first build", {"a;1", "b;2", "c;3"}, 2, 2},
        {"same ending at the active index", {"x;1", "y;2", "z;3"}, -9, 2},
        {"another ending there", {"x;1", "y;2", "z;4"}, -9, 0},
        {"back at 2, then a shorter list", {"x;1", "y;2", "z;3"}, 2, 2},
        {"shrunk below the active index", {"x;1", "y;2"}, -9, 0},
        {"empty", {}, -9, CSelector::kNoButton},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        setEntries(s.entries);
        if (s.setActive != -9) {
            ASSERT_EQ(errorText(sel->setAttributeInt(S(CSelector::kAttrActiveButton), s.setActive, true)),
                      "");
        }
        EXPECT_EQ(sel->getButtons().size(), int32_t(s.entries.size()));
        EXPECT_EQ(sel->getActiveIndex(), s.activeAfter);
        for (int32_t i = 0; i < sel->getButtons().size(); ++i)
            EXPECT_EQ(sel->getButtons()[i]->getAttrInt(kAttrIsActive), i == s.activeAfter ? 1 : 0);
        // The buttons of the build before went with the bridge: only the new ones are left.
        int32_t buttonChildren = 0;
        for (CObject* child : sel->children) buttonChildren += dynamic_cast<CButton*>(child) != nullptr;
        EXPECT_EQ(buttonChildren, sel->getButtons().size());
    }
}

} // namespace
} // namespace qel::test
