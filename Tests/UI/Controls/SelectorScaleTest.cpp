// The scale selector on the headless window-life tree, its scales kept in the local store: the
// drop-down button shows the stored scale as a percentage with its row selected, a chosen row is stored
// with four decimals, and while the root gives no "VisualScale" every open window stores its position
// before the store and applies the scale after it; refused rows and scales store nothing.
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CDynList.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/ControlsCreators.h"
#include "UI/EventParams.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kItemScale = "test-selector-scale";
constexpr const char* kItemScale2 = "test-selector-scale2";
constexpr const char* kItemUsesr = "test-selector-scale-usesr";
constexpr const char* kAttrFailMode = "fail-mode";
constexpr char kErrTestScaleRefused[] = "@qelstr_Test_ScaleRefused The window refuses the scale.";

// "<window> <mode> <stored scale at that moment>" for every "update-window-scale" of a scale window.
std::vector<std::string>& scaleLog() {
    static std::vector<std::string> log;
    return log;
}

std::string storedScale() {
    return appDataLocal()->readString(S(kItemScale), S("")).toStdString();
}

// A test window that writes down its scale updates and fails the mode named by "fail-mode".
class CScaleWindow : public CTestWindow {
public:
    CError* onUpdateWindowScale(CEventParams* params) override {
        int32_t mode = 0;
        readEventInt(params, kParamScaleMode, mode);
        scaleLog().push_back(getFullName().toStdString() + " " + std::to_string(mode) + " " + storedScale());
        if (mode == getAttrInt(kAttrFailMode)) return QEL_RAISE_IN(getFullName(), kErrTestScaleRefused);
        return nullptr;
    }
    static CObject* create() { return new CScaleWindow(); }
};

constexpr const char* kTagScaleWindow = "test:scale-window";

// The shared attributes, the selector "ui.main.sel" with the product's rows and a drop-down button whose
// popup result runs "select-scale", and two more windows "ui.main.one" and "ui.main.two".
std::string scaleDocument() {
    std::string rows;
    for (const char* row :
         {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"})
        rows += std::string("<ui:textview-p name=\"p\" content=\"") + row + "\"/>";
    return std::string("<core:shared-attribute name=\"scale\" storage-type=\"local\" attribute=\"scale\" "
                       "data-name=\"") +
           kItemScale + "\" def-value=\"1.0\"/>" +
           "<core:shared-attribute name=\"scale2\" storage-type=\"local\" attribute=\"scale2\" data-name=\"" +
           kItemScale2 + "\" def-value=\"1.0\"/>" +
           "<core:shared-attribute name=\"usesr\" storage-type=\"local\" attribute=\"scale-usesr\" "
           "data-name=\"" +
           kItemUsesr +
           "\" def-value=\"true\"/>"
           "<ui:selector-scale name=\"sel\" dropdown-button-path=\".button\" scale=\"{*/ui.main.scale "
           "scale}\" "
           "scale2=\"{*/ui.main.scale2 scale2}\" scale-usesr=\"{*/ui.main.usesr scale-usesr}\" "
           "shared-attribute=\"ui.main.scale\" shared-attribute2=\"ui.main.scale2\">"
           "<ui:value-list-manual name=\"ui-scale-titles\" separator-char=\";\">" +
           rows +
           "</ui:value-list-manual>"
           "<ui:button-base name=\"button\" has-view-states=\"true\" item-list=\"^ui-scale-titles\" "
           "selected-item=\"6\"><ui:view-command name=\"select\" on-event=\"popup-result\" "
           "run-event=\"select-scale\" run-event-target=\"^\" run-event-forward-params=\"index text\"/>"
           "</ui:button-base></ui:selector-scale>"
           "<test:view name=\"one\" is-root-view=\"true\"><test:scale-window name=\"window\"/></test:view>"
           "<test:view name=\"two\" is-root-view=\"true\"><test:scale-window name=\"window\"/></test:view>";
}

class SelectorScale : public WindowLife {
protected:
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagScaleWindow, CScaleWindow::create, CWindowRenderer::initClassInfo}, {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce(
                      {controlsCreatorTable, uiParamCreatorTable, dynListCreatorTable, table}),
                  "");
        WindowLife::SetUp();
        // The stores take this test's preferences folder (they keep the folder of their first use).
        destroyAppDataStores();
        for (const char* item : {kItemScale, kItemScale2})
            appDataLocal()->writeString(S(item), S("1.0"), nullptr);
        appDataLocal()->writeString(S(kItemUsesr), S("true"), nullptr);
        load(kDefaultSettings, scaleDocument());
        sel = tree.at<CSelectorScale>("ui.main.sel");
        dropdown = tree.at<CButton>("ui.main.sel.button");
        ASSERT_NE(sel, nullptr);
        ASSERT_NE(dropdown, nullptr);
        scaleLog().clear();
    }
    std::string select(const char* text) {
        CEventParams params;
        params.findOrInsertC(CSelectorScale::kParamText)->value.setString(S(text));
        std::string error = errorText(sel->runEvent(S(CSelectorScale::kEventSelectScale), &params));
        tree.system.runPending();
        return error;
    }
    void storeFromElsewhere(const char* text) {
        appDataLocal()->writeString(S(kItemScale), S(text), nullptr);
        tree.system.runPending();
    }
    std::string title() const { return dropdown->getAttrString(kAttrTitle).toStdString(); }

    CSelectorScale* sel = nullptr;
    CButton* dropdown = nullptr;
};

TEST_F(SelectorScale, TheButtonShowsTheStoredScaleAndSelectsItsRow) {
    EXPECT_EQ(title(), "100%") << "the first title at init";
    EXPECT_EQ(dropdown->getAttrInt(CButton::kAttrSelectedItem), 2);
    struct Case {
        const char* stored;
        const char* title;
        int32_t selected;
    };
    const Case cases[] = {
        {"1.25", "125%", 4},
        {"1.3", "130%", 4}, // no row: the selection stays
        {"0.999", "100%", 2},
        {"1.75", "175%", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        storeFromElsewhere(c.stored);
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(dropdown->getAttrInt(CButton::kAttrSelectedItem), c.selected);
    }
    EXPECT_THAT(scaleLog(), IsEmpty()) << "showing a scale tells no window";
}

TEST_F(SelectorScale, AChosenRowIsStoredBetweenTheWindowsTwoPasses) {
    // The closing window is left out; the others store their positions at the old scale, then apply
    // the new one.
    data->setModalLoopDispatching(true);
    ASSERT_TRUE(data->deferCloseWhileDispatching(tree.at<CWindowRenderer>("ui.main.two.window")));
    data->setModalLoopDispatching(false);
    CEventParams chosen;
    chosen.findOrInsertC(kParamIndex)->value.setInt(5);
    chosen.findOrInsertC(kParamText)->value.setString(S("150%;1.5"));
    ASSERT_EQ(errorText(dropdown->runEvent(S(kEventPopupResult), &chosen)), "") << "the popup's choice";
    EXPECT_THAT(scaleLog(), ElementsAre("ui.main.one.window 1 1.0", "ui.main.one.window 2 1.5000"));
    tree.system.runPending();
    EXPECT_EQ(storedScale(), "1.5000");
    EXPECT_EQ(title(), "150%");
    EXPECT_EQ(dropdown->getAttrInt(CButton::kAttrSelectedItem), 5);
}

TEST_F(SelectorScale, WithAVisualScaleOnlyTheStoreChanges) {
    ASSERT_EQ(errorText(tree.root->setAttributeDouble(S(kAttrVisualScale), 2.0, true)), "");
    ASSERT_EQ(select("125%;1,25"), "") << "a comma reads as the decimal point";
    EXPECT_EQ(storedScale(), "1.2500");
    EXPECT_THAT(scaleLog(), IsEmpty());
}

TEST_F(SelectorScale, AWindowFailingToStoreItsPositionLeavesTheStoreAlone) {
    ASSERT_EQ(errorText(tree.at<CObject>("ui.main.two.window")->setAttributeInt(S(kAttrFailMode), 1, true)),
              "");
    EXPECT_THAT(select("80%;0.8"), HasSubstr("The window refuses the scale."));
    EXPECT_EQ(storedScale(), "1.0");
    EXPECT_THAT(scaleLog(), ElementsAre("ui.main.one.window 1 1.0", "ui.main.two.window 1 1.0"));
}

TEST_F(SelectorScale, RefusedRowsAndScalesStoreNothing) {
    struct Case {
        const char* text;
        bool logged; // a scale that is no positive number says so once
    };
    const Case cases[] = {
        {"150%", false},  {"a;b;c", false}, {"x;abc", true},     {"y;0", true},
        {"z;-1.5", true}, {"w;", true},     {"v;0.00001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CConsoleCapture console;
        ASSERT_EQ(select(c.text), "");
        EXPECT_EQ(storedScale(), "1.0");
        EXPECT_EQ(console.lines().size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_THAT(console.lines().front(), HasSubstr(kMsgScaleNotPositive));
        }
    }
    // Without the second shared attribute nothing is stored and nothing said.
    ASSERT_EQ(
        errorText(sel->setAttribute(S(CSelectorScale::kAttrSharedAttribute2), S("ui.main.nothing"), true)),
        "");
    CConsoleCapture console;
    ASSERT_EQ(select("150%;1.5"), "");
    EXPECT_EQ(storedScale(), "1.0");
    EXPECT_THAT(console.lines(), IsEmpty());
    EXPECT_THAT(scaleLog(), IsEmpty());
}

TEST_F(SelectorScale, ScaleUsesrAppliesTheCurrentScaleAgain) {
    storeFromElsewhere("1.25");
    ASSERT_EQ(errorText(sel->setAttribute(S(CSelectorScale::kAttrScaleUsesr), S("anything"), true)), "");
    EXPECT_EQ(storedScale(), "1.2500");
    EXPECT_THAT(scaleLog(), ElementsAre("ui.main.one.window 1 1.25", "ui.main.two.window 1 1.25",
                                        "ui.main.one.window 2 1.2500", "ui.main.two.window 2 1.2500"));

    // Without "scale" it would apply 0: refused with one line.
    scaleLog().clear();
    ASSERT_EQ(errorText(sel->setAttribute(S(CSelectorScale::kAttrScale), S(""), true)), "");
    CConsoleCapture console;
    ASSERT_EQ(errorText(sel->setAttribute(S(CSelectorScale::kAttrScaleUsesr), S("true"), true)), "");
    EXPECT_EQ(storedScale(), "1.2500");
    EXPECT_EQ(console.lines().size(), 1u);
    EXPECT_THAT(scaleLog(), IsEmpty());
}

TEST_F(SelectorScale, TheTagMakesTheSelectorWithItsRows) {
    EXPECT_EQ(
        (registrationProblems<CSelectorScale>(kTagSelectorScale, CView::initClassInfo,
                                              {{CSelectorScale::kAttrScale, RowKind::attribute},
                                               {CSelectorScale::kAttrScale2, RowKind::attribute},
                                               {CSelectorScale::kAttrScaleUsesr, RowKind::attribute},
                                               {CSelectorScale::kEventSelectScale, RowKind::eventParams}})),
        "");
}

} // namespace
} // namespace qel::test
