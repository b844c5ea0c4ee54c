// The frame-rate and shared-attribute selectors on the headless window-life tree, bound to items of the
// local store through shared attributes: the stored setting chooses the active button, a click on
// another button stores its title (frame rate) or its index plus the increment, and neither clicking
// the active button, nor setting "active-button" or "value", nor a click without a shared attribute
// writes the setting.
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/ControlsCreators.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kItemRate = "test-selector-rate";
constexpr const char* kItemLevel = "test-selector-level";

// Counts the successful writes of one item of the local store (told on the writing thread: here the
// test's own).
class CWriteCounter {
public:
    explicit CWriteCounter(const char* item) : name(item), listener(this) {
        listener.setStore(appDataLocal(), name);
    }
    void onUpdate(const void*) { ++writes; }

    CString name;
    CAppDataListener<CWriteCounter> listener;
    int writes = 0;
};

// A selector "ui.main.sel" of the tag with its attributes, titled by a value list of the entries, bound
// to the shared attribute "ui.main.setting" over the store item (unless bound says otherwise).
std::string selectorDocument(const char* tag, const char* item, const std::vector<const char*>& entries,
                             const std::string& attrs, const char* bound = "ui.main.setting") {
    std::string list = "<ui:value-list-manual name=\"titles\">";
    for (const char* e : entries) list += std::string("<ui:textview-p name=\"p\" content=\"") + e + "\"/>";
    list += "</ui:value-list-manual>";
    return std::string(
               "<template name=\"test:sel-button\"><ui:button-base has-view-states=\"true\"/></template>"
               "<template name=\"test:params\"><core:object/></template>"
               "<template name=\"test:param\"><ui:param-data attr=\"\" value=\"\"/></template>"
               "<core:shared-attribute name=\"setting\" storage-type=\"local\" attribute=\"value\" "
               "data-name=\"") +
           item + "\" def-value=\"1\"/><" + tag +
           " name=\"sel\" button-tag=\"test:sel-button\" run-event-params-tag=\"test:params\" "
           "param-data-tag=\"test:param\" view-command-tag=\"ui:view-command\" button-width=\"compact\" "
           "button-count=\"0\" active-button=\"-1\" separator-char=\"\" button-title-list=\".titles\" "
           "shared-attribute=\"" +
           bound + "\" value=\"{*/ui.main.setting value}\" " + attrs + ">" + list + "</" + tag + ">";
}

class SelectorKinds : public WindowLife {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, uiParamCreatorTable, dynListCreatorTable}),
                  "");
        WindowLife::SetUp();
        // The stores take this test's preferences folder (they keep the folder of their first use).
        destroyAppDataStores();
    }
    // Stores text in the item, then loads the selector.
    CSelector* loadSelector(const char* item, const char* stored, const std::string& document) {
        appDataLocal()->writeString(S(item), S(stored), nullptr);
        load(kDefaultSettings, document);
        return tree.at<CSelector>("ui.main.sel");
    }
    // A click on button i: its release command tells the selector.
    static std::string click(CSelector* sel, int32_t i) {
        CButton* button = sel->getButtons()[i];
        CEventParams params;
        std::string error = errorText(button->runEvent(S(kEventMousePress), &params));
        error += errorText(button->runEvent(S(kEventMouseRelease), &params));
        return error;
    }
    // A write from elsewhere, heard through the shared attribute's bridge.
    void storeFromElsewhere(const char* item, const char* text) {
        appDataLocal()->writeString(S(item), S(text), nullptr);
        tree.system.runPending();
    }
    static std::vector<int32_t> actives(CSelector* sel) {
        std::vector<int32_t> out;
        for (CButton* b : sel->getButtons()) out.push_back(b->getAttrInt(kAttrIsActive));
        return out;
    }
    static std::vector<int32_t> onlyActive(int32_t count, int32_t index) {
        std::vector<int32_t> out(size_t(count), 0);
        if (index >= 0) out[size_t(index)] = 1;
        return out;
    }
    static std::string stored(const char* item) {
        return appDataLocal()->readString(S(item), S("")).toStdString();
    }
};

TEST_F(SelectorKinds, TheFrameRateSelectorMatchesTheStoredNumberAndStoresTheClickedTitle) {
    CWriteCounter counter(kItemRate);
    CSelector* sel = loadSelector(
        kItemRate, "40", selectorDocument("ui:selector-fps", kItemRate, {"20", "40", "60", "off"}, ""));
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(actives(sel), ElementsAre(0, 1, 0, 0));
    counter.writes = 0;

    // A click on "60" stores the title as written; the value that comes back keeps "60" active.
    ASSERT_EQ(click(sel, 2), "");
    tree.system.runPending();
    EXPECT_EQ(stored(kItemRate), "60");
    EXPECT_EQ(counter.writes, 1);
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 1, 0));
    // The active button again: nothing is written.
    ASSERT_EQ(click(sel, 2), "");
    tree.system.runPending();
    EXPECT_EQ(counter.writes, 1);

    // Settings from elsewhere move the row without writing: no title matches 45, "off" reads as 0.
    struct Case {
        const char* stored;
        int32_t active;
    };
    for (const Case& c : {Case{"45", -1}, Case{"0", 3}, Case{"20", 0}}) {
        SCOPED_TRACE(std::string("stored ") + c.stored);
        storeFromElsewhere(kItemRate, c.stored);
        EXPECT_THAT(actives(sel), ElementsAreArray(onlyActive(4, c.active)));
        EXPECT_EQ(sel->getActiveIndex(), c.active);
    }
    EXPECT_EQ(counter.writes, 4) << "the three writes from elsewhere";

    // "active-button" set directly never writes.
    ASSERT_EQ(errorText(sel->setAttributeInt(S(CSelector::kAttrActiveButton), 1, true)), "");
    tree.system.runPending();
    EXPECT_EQ(counter.writes, 4);
    EXPECT_EQ(stored(kItemRate), "20");

    // With no button matching, any click stores its title.
    storeFromElsewhere(kItemRate, "45");
    ASSERT_EQ(click(sel, 1), "");
    tree.system.runPending();
    EXPECT_EQ(stored(kItemRate), "40");
    EXPECT_THAT(actives(sel), ElementsAre(0, 1, 0, 0));
}

TEST_F(SelectorKinds, TheSharedAttributeSelectorStoresTheIndexPlusTheIncrement) {
    CWriteCounter counter(kItemLevel);
    CSelector* sel = loadSelector(kItemLevel, "1",
                                  selectorDocument("ui:selector-shared-attr", kItemLevel,
                                                   {"1X", "2X", "4X", "8X"}, "value-incr=\"-1\""));
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 1, 0)) << "stored 1 is 4X";
    counter.writes = 0;

    struct Case {
        int32_t button;
        const char* stored;
    };
    for (const Case& c : {Case{0, "-1"}, Case{3, "2"}}) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(click(sel, c.button), "");
        tree.system.runPending();
        EXPECT_EQ(stored(kItemLevel), c.stored);
        EXPECT_THAT(actives(sel), ElementsAreArray(onlyActive(4, c.button)));
    }
    EXPECT_EQ(counter.writes, 2);
    ASSERT_EQ(click(sel, 3), "");
    ASSERT_EQ(errorText(sel->setAttributeInt(S(CSelector::kAttrActiveButton), 1, true)), "");
    tree.system.runPending();
    EXPECT_EQ(counter.writes, 2) << "the active button clicked, then \"active-button\" set directly";
    EXPECT_EQ(stored(kItemLevel), "2");

    // A value outside the buttons leaves none active; a release without an index clears the row and
    // stores nothing, since no button stands for it.
    storeFromElsewhere(kItemLevel, "7");
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 0, 0));
    storeFromElsewhere(kItemLevel, "0");
    EXPECT_THAT(actives(sel), ElementsAre(0, 1, 0, 0));
    CEventParams noIndex;
    ASSERT_EQ(errorText(sel->runEvent(S(CSelector::kEventButtonReleased), &noIndex)), "");
    tree.system.runPending();
    EXPECT_THAT(actives(sel), ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(stored(kItemLevel), "0");
}

// Both kinds with a "shared-attribute" that names nothing.
class SelectorWithoutSharedAttribute : public SelectorKinds,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(SelectorWithoutSharedAttribute, AClickMovesOnlyTheButtonsAndLogsTheMiss) {
    CWriteCounter counter(kItemLevel);
    CSelector* sel = loadSelector(
        kItemLevel, "0", selectorDocument(GetParam(), kItemLevel, {"0", "1"}, "", "ui.main.nothing"));
    ASSERT_NE(sel, nullptr);
    EXPECT_THAT(actives(sel), ElementsAre(1, 0));
    counter.writes = 0;
    CConsoleCapture console;
    ASSERT_EQ(click(sel, 1), "");
    tree.system.runPending();
    EXPECT_THAT(actives(sel), ElementsAre(0, 1));
    EXPECT_EQ(counter.writes, 0);
    EXPECT_EQ(stored(kItemLevel), "0");
    const std::vector<std::string> lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "NULL pointer usage detected!");
    EXPECT_THAT(lines, Contains(HasSubstr("ui.main.nothing")));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, SelectorWithoutSharedAttribute,
                         ::testing::Values(kTagSelectorFPS, kTagSelectorSharedAttr));

TEST_F(SelectorKinds, TagsMakeTheSelectorsWithTheValueRow) {
    EXPECT_EQ((registrationProblems<CSelectorFPS>(kTagSelectorFPS, CSelector::initClassInfo,
                                                  {{CSelectorFPS::kAttrValue, RowKind::attribute}})),
              "");
    EXPECT_EQ(
        (registrationProblems<CSelectorSharedAttr>(kTagSelectorSharedAttr, CSelector::initClassInfo,
                                                   {{CSelectorSharedAttr::kAttrValue, RowKind::attribute}})),
        "");
}

} // namespace
} // namespace qel::test
