// The global settings' working values and the HID state record.
#include "Core/CRuntimeObjects.h"
#include "Support/Registration.h"
#include "Support/UiTree.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIEventBridge.h"

#include <cmath>

namespace qel::test {
namespace {

// Feeds attributes, event parameters and a headless window system into the global settings and the
// HID state record, then reads the resulting fields. The settings live in a small UI tree loaded
// from XML and turn attribute texts into scaled working values. The HID record needs no tree: it
// is filled from events or from the system, and flags on each call decide which parts change.
// Within a test the steps share one object, so later checks rely on the state left by earlier
// ones.
CString S(const char* text) {
    return CString(text);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // The creator tables are registered before the load, which needs them to make objects from
        // the tags in the XML.
        ASSERT_EQ(registerCreatorTablesOnce({coreCreatorTable, runtimeCreatorTable, uiEventBridgeCreatorTable,
                                             globalSettingsCreatorTable}),
                  "");
        ASSERT_EQ(tree.load(R"(<doc><ui:ui-event-bridge name="ui">
            <ui:global-settings name="global-settings"/></ui:ui-event-bridge></doc>)"),
                  "");
        settings = tree.at<CGlobalSettings>("ui.global-settings");
        ASSERT_NE(settings, nullptr);
    }
    // A failed ASSERT returns from this helper only; the calling test continues with its next
    // line.
    void set(const char* name, const char* value) {
        ASSERT_EQ(errorText(settings->setAttribute(S(name), S(value), true)), "");
    }

    // The tree holds the loaded objects, and the settings pointer below refers into it, so it must
    // not be used after the tree is gone.
    UiTree tree;
    CGlobalSettings* settings = nullptr;
};

TEST_F(Settings, PrecisionsFollowTheirExponentialScales) {
    // Before any attribute, every precision is 0.0; the switches hold their values at creation.
    EXPECT_EQ(settings->dragPrecision, 0.0);
    EXPECT_EQ(settings->mouseWheelPrecision, 0.0);
    EXPECT_EQ(settings->shiftKeyPrecision, 0.0);
    EXPECT_TRUE(settings->isCurveDragAddsPoints);
    EXPECT_TRUE(settings->showKnobLabels);
    EXPECT_TRUE(settings->showVirtualKeyboard);
    EXPECT_FALSE(settings->tabletMode);

    struct Case {
        const char* attr;
        const char* value;
        // Points to the field that the attribute feeds, so that one loop can check three different
        // fields through settings->*c.kept.
        double CGlobalSettings::*kept;
        double expected; // from the scale's formula
    };
    // Each scale falls exponentially as v goes from 0 to 1: drag from 0.05 to 0.001, shift key
    // from 2/3 to 0.1, mouse wheel from 0.2 to 0.005. Halfway, the result is the geometric mean of
    // the ends, for example 0.2 * sqrt(0.025), about 0.0316, for the wheel. "1e999" is too large
    // for a double and is treated like text that is no number.
    const Case cases[] = {
        {kAttrDragPrecision, "0.5", &CGlobalSettings::dragPrecision, 0.05 * std::pow(0.02, 0.5)},
        {kAttrDragPrecision, "1", &CGlobalSettings::dragPrecision, 0.001},
        {kAttrShiftKeyPrecision, "0", &CGlobalSettings::shiftKeyPrecision, 2.0 / 3.0},
        {kAttrShiftKeyPrecision, "1", &CGlobalSettings::shiftKeyPrecision, 0.1},
        {kAttrMouseWheelPrecision, "1", &CGlobalSettings::mouseWheelPrecision, 0.005},
        {kAttrMouseWheelPrecision, "0.5", &CGlobalSettings::mouseWheelPrecision, 0.2 * std::sqrt(0.025)},
        // Not numbers: the value of v = 0.
        {kAttrDragPrecision, "abc", &CGlobalSettings::dragPrecision, 0.05},
        {kAttrDragPrecision, "nan", &CGlobalSettings::dragPrecision, 0.05},
        {kAttrMouseWheelPrecision, "inf", &CGlobalSettings::mouseWheelPrecision, 0.2},
        {kAttrShiftKeyPrecision, "1e999", &CGlobalSettings::shiftKeyPrecision, 2.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " = " + c.value);
        set(c.attr, c.value);
        EXPECT_NEAR(settings->*c.kept, c.expected, 1e-15);
    }
    // The last drag row was "nan", which gave 0.05. The wheel and shift key rows after it must not
    // have touched this field.
    EXPECT_NEAR(settings->dragPrecision, 0.05, 1e-15);
    set(kAttrDragPrecision, "0.5");
    // The literal is 0.05 * sqrt(0.02) worked out apart from the formula in the table. It is
    // written to ten decimals, hence the wider tolerance.
    EXPECT_NEAR(settings->dragPrecision, 0.0070710678, 1e-10);

    set(kAttrTabletMode, "true");
    EXPECT_TRUE(settings->tabletMode);
    set(kAttrShowKnobLabels, "abc");
    // This switch was true at creation, so the check shows that text which is no boolean sets it
    // to false and does not leave it alone.
    EXPECT_FALSE(settings->showKnobLabels);
    set(kAttrFramesPerSecond, "60");
    EXPECT_EQ(settings->framesPerSecond, 60);
}

// --- HID state ---------------------------------------------------------------------------------------

CEventParams eventParams(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CEventParams params;
    // The values go in as text, so the record is tested on parameters such as "12.5" and "true"
    // and not on ready numbers.
    for (const auto& [key, value] : entries) params.findOrInsertC(key)->value.setFromString(S(value));
    return params;
}

TEST(HIDInfo, EventsSetPositionButtonsAndModifiers) {
    CHIDInfo hid;
    CEventParams press = eventParams({{kParamX, "12.5"},
                                      {kParamY, "40"},
                                      {kParamIsButtonL, "true"},
                                      {kParamIsShift, "true"},
                                      {kParamIsCtrl, "1"}});
    // With false as the second argument the event sets position, reference, buttons and modifiers
    // together. Both "true" and "1" count as pressed, and the missing alt parameter reads as not
    // pressed.
    hid.updateFromEvent(&press, false);
    EXPECT_EQ(hid.x, 12.5);
    EXPECT_EQ(hid.y, 40.0);
    EXPECT_EQ(hid.refX, 12.5);
    EXPECT_TRUE(hid.left);
    EXPECT_TRUE(hid.shift);
    EXPECT_TRUE(hid.ctrl);
    EXPECT_FALSE(hid.alt);

    // A mouse event without "is-button-l" clears left; coordinates that are not numbers read 0.
    CEventParams move = eventParams({{kParamX, "nan"}, {kParamY, "7"}});
    hid.updateFromEvent(&move, false);
    EXPECT_FALSE(hid.left);
    EXPECT_FALSE(hid.shift);
    EXPECT_EQ(hid.x, 0.0);
    EXPECT_EQ(hid.y, 7.0);

    // A drop changes only the position (and the reference).
    hid.left = hid.alt = true;
    CEventParams drop = eventParams({{kParamX, "3"}, {kParamY, "4"}});
    // With true, the left button and alt keep the values set by hand just before, although the
    // event has no parameter for either.
    hid.updateFromEvent(&drop, true);
    EXPECT_EQ(hid.x, 3.0);
    EXPECT_EQ(hid.refY, 4.0);
    EXPECT_TRUE(hid.left);
    EXPECT_TRUE(hid.alt);

    CEventParams key = eventParams({{kParamIsAlt, "true"}});
    // This call takes the modifiers alone: alt comes from the event, absent ctrl reads false, and
    // x keeps the 3.0 of the drop.
    hid.updateModifiers(&key);
    EXPECT_TRUE(hid.alt);
    EXPECT_FALSE(hid.ctrl);
    EXPECT_EQ(hid.x, 3.0);
}

TEST(HIDInfo, TheSystemGivesButtonsModifiersAndOnRequestThePosition) {
    // The record is never handed this object, yet updateFromSystem reads its state, so it must be
    // alive during those calls.
    plat::HeadlessWindowSystem system;
    CHIDInfo hid;
    // The start value 1.0 differs from the pointer's 300, so a coordinate that was not updated can
    // be told from one that was.
    hid.x = hid.refX = 1.0;
    system.pointerTo({300, 200});
    system.setModifiers(plat::kModSuper); // the original platform's Control alone
    system.press(plat::kButtonRight);
    hid.updateFromSystem(false, false);
    EXPECT_FALSE(hid.alt || hid.ctrl || hid.shift);
    EXPECT_TRUE(hid.right);
    EXPECT_FALSE(hid.left);
    EXPECT_EQ(hid.x, 1.0); // the position only when asked

    system.setModifiers(plat::kModCtrl | plat::kModAlt);
    // The first flag asks for the position, the second for the reference as well. Here x moves to
    // 300 while refX stays at 1; with both flags true refX follows to 300 too. Buttons and
    // modifiers are read in either case.
    hid.updateFromSystem(true, false);
    EXPECT_TRUE(hid.ctrl && hid.alt);
    EXPECT_FALSE(hid.shift);
    EXPECT_EQ(hid.x, 300.0);
    EXPECT_EQ(hid.refX, 1.0);
    hid.updateFromSystem(true, true);
    EXPECT_EQ(hid.refX, 300.0);
    EXPECT_EQ(hid.refY, 200.0);
}

} // namespace
} // namespace qel::test
