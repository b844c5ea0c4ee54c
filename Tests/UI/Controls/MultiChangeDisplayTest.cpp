// The multi-change display against the channel tests' audio side: its registration, showing and hiding
// with the controller's multi-change flag, one item per active group with the group's name and value
// text, surplus items hidden and released, the place above its owner kept inside the root view, and
// "offset-y" in layout units.
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CMultiChangeDisplay.h"

namespace qel::test {
namespace {

class MultiChangeDisplay : public GestureWorld {
protected:
    // A host on "test.two" (two groups) at the root's left edge, with a display of the width (units)
    // whose active groups are its child list "groups" and whose items are plain views.
    CMultiChangeDisplay* loadDisplay(int32_t width) {
        two = bridge("two-bridge", "test.two");
        const std::string display =
            "<template name=\"test:item\"><ui:view placement=\"left\" width=\"10\" height=\"10\"/></template>"
            "<ui:multichange-display name=\"multichange-display\" owner-path=\"^\" "
            "ui-param-controller-path=\"^ui-param-controller\" active-audio-groups=\".groups\" "
            "multichange-item-tag=\"test:item\" offset-y=\"-50\" placement=\"overlay\" width=\"" +
            std::to_string(width) +
            "\" height=\"20\">"
            "<ui:view-state name=\"show\" state-name=\"show\" state-attrs=\"opacity\" opacity=\"1.0\"/>"
            "<ui:value-list-manual name=\"groups\"/><ui:view name=\"items\" placement=\"inline\"/>"
            "</ui:multichange-display>";
        std::string panel = host("h", "two-bridge", "");
        panel.insert(panel.rfind("</test:param-host>"), display);
        EXPECT_EQ(loadEditor(panel), "");
        return find<CMultiChangeDisplay>("main.h.multichange-display");
    }
    void setActive(CMultiChangeDisplay*, std::initializer_list<const char*> entries) {
        CArray<CString*> texts;
        for (const char* entry : entries) texts.addCString(entry);
        ASSERT_EQ(errorText(find<CValueList>("main.h.multichange-display.groups")->setValues(texts)), "");
    }
    // The value text of the host's parameter in a group.
    std::string valueText(int32_t group) {
        CString text;
        find<CUIParam>("main.h.ui-param")->getValueText(0, text, 0, group, 0);
        return toStd(text);
    }
    static std::string toStd(const CString& s) { return s.toStdString(); }
    CView* items() { return find<CView>("main.h.multichange-display.items"); }

    CParamBridge* two = nullptr;
};

TEST_F(MultiChangeDisplay, RegisteredWithItsAttributes) {
    EXPECT_EQ(registrationProblems<CMultiChangeDisplay>(kTagMultiChangeDisplay, CFrame::initClassInfo,
                                                        {{kAttrElement, RowKind::attribute}}),
              "");
}

TEST_F(MultiChangeDisplay, ShowingSwitchesTheControllerOnceAndHidingBack) {
    CMultiChangeDisplay* d = loadDisplay(40);
    ASSERT_NE(d, nullptr);
    auto* controller = find<CUIParamController>("main.h.ui-param-controller");
    ASSERT_NE(controller, nullptr);
    setActive(d, {"L;1", "R;2"});
    ASSERT_EQ(errorText(d->updateItems()), "");
    EXPECT_EQ(items()->children.size(), 0) << "hidden: nothing is built";

    ASSERT_EQ(errorText(d->setShown(true)), "");
    EXPECT_TRUE(d->isStateActive(S(kStateShow)));
    EXPECT_TRUE(controller->multiChange);
    // Shown again: the state is not set a second time.
    ASSERT_EQ(errorText(d->unsetState(S(kStateShow), true)), "");
    ASSERT_EQ(errorText(d->setShown(true)), "");
    EXPECT_FALSE(d->isStateActive(S(kStateShow)));

    ASSERT_EQ(errorText(d->setShown(false)), "");
    EXPECT_FALSE(controller->multiChange);
    ASSERT_EQ(errorText(d->setState(S(kStateShow), true)), "");
    ASSERT_EQ(errorText(d->setShown(false)), "");
    EXPECT_TRUE(d->isStateActive(S(kStateShow))) << "hiding a hidden display does nothing";
}

TEST_F(MultiChangeDisplay, OneItemPerActiveGroupWithItsValueText) {
    CMultiChangeDisplay* d = loadDisplay(40);
    ASSERT_NE(d, nullptr);
    setReal(two, 0, 0.25);
    setReal(two, 1, 0.75);
    // Entries without exactly two non-empty parts are skipped.
    setActive(d, {"L;1", "R;2", "bad", "Mid;1"});
    ASSERT_EQ(errorText(d->setShown(true)), "");
    ASSERT_EQ(errorText(d->updateItems()), "");
    struct Item {
        const char* name;
        int32_t group;
    };
    const Item three[] = {{"L", 0}, {"R", 1}, {"Mid", 0}};
    ASSERT_EQ(d->items.size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(three[i].name);
        EXPECT_EQ(d->items[i]->parent, items());
        EXPECT_EQ(toStd(d->items[i]->getAttrString(CMultiChangeDisplay::kAttrGroupName)), three[i].name);
        EXPECT_EQ(toStd(d->items[i]->getAttrString(kAttrValue)), valueText(three[i].group));
    }
    EXPECT_NE(valueText(0), valueText(1));

    CView* first = d->items[0];
    CView* third = d->items[2];
    setActive(d, {"L;1", "R;2"});
    ASSERT_EQ(errorText(d->updateItems()), "");
    ASSERT_EQ(d->items.size(), 2);
    EXPECT_EQ(d->items[0], first);
    EXPECT_EQ(d->items[1]->getAttrString(CMultiChangeDisplay::kAttrGroupName), S("R"));
    // Its release is deferred to the tree's event bridge (this tree has none): hidden meanwhile.
    EXPECT_TRUE(third->getAttrBool(kAttrIsHidden));
}

TEST_F(MultiChangeDisplay, SitsCentredAboveItsOwnerInsideTheRoot) {
    struct Case {
        const char* what;
        int32_t width; // units, scale 1: the owner is 88 wide at x 0, the root 400
        double left;
    };
    const Case cases[] = {
        {"centred", 40, 44 - 20},
        {"clamped at the root's left edge", 120, 0},
        {"the right edge wins over the left", 500, 400 - 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (CObject* old = ui->root->findObject(S("main"))) old->destroy();
        if (CObject* old = ui->root->findObject(S("ui"))) old->destroy();
        CMultiChangeDisplay* d = loadDisplay(c.width);
        ASSERT_NE(d, nullptr);
        setActive(d, {"L;1"});
        ASSERT_EQ(errorText(d->setShown(true)), "");
        ASSERT_EQ(errorText(d->updateItems()), "");
        ASSERT_EQ(errorText(find<CView>("main")->updateLayout()), "");
        const TAreaRect& owner = find<CView>("main.h")->area->totalBox;
        EXPECT_EQ(d->area->totalBox.x - owner.x, c.left);
        EXPECT_EQ(d->area->totalBox.y - owner.y, -50.0);
    }
}

TEST_F(MultiChangeDisplay, OffsetYIsInLayoutUnits) {
    CMultiChangeDisplay* d = loadDisplay(40);
    ASSERT_NE(d, nullptr);
    CView* root = find<CView>("main");
    root->area->windowScale->totalScale = 2.0;
    root->area->windowScale->totalScaleInv = 0.5;
    root->area->setScaleVariables(2.0, 1.0);
    ASSERT_EQ(errorText(d->setAttribute(S(kAttrOffsetY), S("-50"), true)), "");
    EXPECT_EQ(d->offsetY, -50.0);
    setActive(d, {"L;1"});
    ASSERT_EQ(errorText(d->setShown(true)), "");
    ASSERT_EQ(errorText(d->updateItems()), "");
    ASSERT_EQ(errorText(root->updateLayout()), "");
    EXPECT_EQ(d->area->totalBox.y - find<CView>("main.h")->area->totalBox.y, -100.0);
}

} // namespace
} // namespace qel::test
