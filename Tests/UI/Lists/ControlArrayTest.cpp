// The control array: its children per count, their values and value titles from a user-interface
// parameter and a dynamic list, popup results with their undo entries, default toggles and values
// chosen by text. A small test view stands in for the product's button item.
#include "ListsTestSupport.h"
#include "UI/CControlArray.h"
#include "UI/CViewState.h"

namespace qel::test {
namespace {

inline constexpr const char* kTagItemView = "test:item-view";
inline constexpr const char* kTagItemList = "test:item-list";
inline constexpr const char* kTagArrayItem = "test:array-item";
// The item template's state path ".button" and the lookup in hasError both depend on this child
// name, so they have to change together.
inline constexpr const char* kNameButton = "button";

// Three item texts; with stored values, item i stores i.
class CItemList : public CDynListObject {
public:
    // The three texts cover a plain item, one with a part after the separator and one that can't
    // be selected. Position and stored value are equal, so a test has to use both lists to tell
    // which one was read.
    void fillList(int32_t listId, CArray<CString*>& items) override {
        const char* texts[] = {"Zero", "Text;extra", "[N/A]Off"};
        for (int32_t i = 0; i < 3; ++i) {
            items.addCString(texts[i]);
            if (withValues) itemState(listId, i).value = i;
        }
    }
    static CObject* create() { return new CItemList(); }
    // The flag is cleared before the object is handed out, so the list is without stored values
    // from its first fill.
    static CObject* createWithoutValues() {
        auto* list = new CItemList();
        list->withValues = false;
        return list;
    }
    bool withValues = true;
};
inline constexpr const char* kTagPlainItemList = "test:plain-item-list";

// SetUp builds the world once per test: the creators, the item template, the shared view objects,
// a root panel, two item lists and one parameter. makeArray then loads an array into the panel.
// The parameter's values outlive an array, so a later array in the same test sees what an earlier
// one left.
class ControlArrayTest : public ListsTest {
protected:
    void SetUp() override {
        ListsTest::SetUp();
        // The two item lists are one class under two tags, told apart by their create functions.
        // The entry with the empty tag ends the table.
        static const CCreatorEntry table[] = {
            {kTagItemView, CView::create, CView::initClassInfo},
            {kTagItemList, CItemList::create, CObject::initClassInfo},
            {kTagPlainItemList, CItemList::createWithoutValues, CObject::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(registerCreatorTablesOnce({viewCreatorTable, table}), "");
        // The item: a view whose ".button" has the state "error".
        auto* item = new CXMLTemplate(S(kTagItemView));
        // The array sets the error state on an item, and this path leads it to the child button.
        // That is why hasError asks the button and not the item.
        item->root.addAttribute(S(kAttrObjectStatePath), S(".button"));
        CTemplateNode* button = item->root.addChild(S(kTagItemView), S(kNameButton));
        CTemplateNode* error = button->addChild(S(kTagViewState), S("error-state"));
        error->addAttribute(S(kAttrStateName), S(kStateError));
        error->addAttribute(S(kAttrStateAttrs), S(kAttrHint));
        error->addAttribute(S(kAttrHint), S("unknown value"));
        ASSERT_EQ(errorText(ui->root->addTemplate(S(kTagArrayItem), item)), "");
        // The template has been handed to the tree, so the test gives up its own reference and
        // doesn't use the pointer again.
        item->release();
        // Views need the window shared data and (root views) the palette.
        add(uiObject, kTagWindowSharedData, "window-shared-data");
        // The palette below names this list as its colour list, so the list is made first.
        add(uiObject, kTagValueListManual, "colors");
        add(uiObject, CDynamicPalette::kTag, "palette", {{kAttrColorList, "ui.colors"}});
        panel = add(ui->root, kTagItemView, "panel", {{kAttrIsRootView, "true"}});
        add(ui->root, kTagItemList, "items");
        add(ui->root, kTagPlainItemList, "plain-items");
        // Values from -1 to 10, defaults 0.1.
        CAudioParamInfo* info = makeTestInfo("Values", 0, true);
        // The minimum is deliberately not 0. A child's value is the element value minus the
        // minimum, so element 1.0 means 1 - (-1) = 2, and a mix-up of the two shows in the tests.
        info->minValues[0] = -1.0;
        info->maxValues[0] = 10.0;
        addAudioParam("test.values", info);
        bridge("values-bridge", "test.values");
    }
    // An array "array" under the panel with the item template, "?" for unknown values and ";" as the
    // value separator; withValues adds its UI parameter "ui-param-values".
    CControlArray* makeArray(Attrs attrs, bool withValues = true, std::string* error = nullptr) {
        CTemplateNode node(S(kTagControlArray), S("array"));
        for (auto [k, v] : Attrs{{kAttrObjectTag, kTagArrayItem},
                                 {kAttrUnknownValueChar, "?"},
                                 {kAttrValueSeparatorChar, ";"},
                                 {kAttrInterfaceClient, "client"}}) {
            // A default is added when the caller gave no attribute of that name. An empty value
            // counts as given, which lets a test pass "" for the object tag and keep the default
            // out. Names are compared as strings, not as pointers.
            bool given = false;
            for (auto [name, value] : attrs) given = given || std::string(name) == k;
            if (!given) attrs.push_back({k, v});
        }
        for (auto [k, v] : attrs) node.addAttribute(S(k), S(v));
        // The parameter child has to be in the node before it is loaded, since the array is
        // created from the finished node.
        if (withValues) child(node, kTagUIParam, kNameUIParamValues, {{kAttrBridge, "values-bridge"}});
        const std::string e = load(panel, node);
        // A caller that passes error expects a failure and checks the text itself. Otherwise a
        // load error fails the test here.
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, "");
        }
        pump();
        // The array is found by its fixed name, so an earlier one has to be destroyed before the
        // next is made. The result is null if nothing of that type is found.
        return dynamic_cast<CControlArray*>(panel->findChild(S("array")));
    }
    // The value is in the parameter's own range, -1 to 10, not the child's offset from the
    // minimum. The pump carries the change to the array before the test looks at it.
    void setElement(int32_t element, double value) {
        auto* b = dynamic_cast<CParamBridge*>(ui->root->findChild(S("values-bridge")));
        b->setRealValues(0, element, &value);
        pump();
    }
    static double element(CControlArray* array, int32_t i) {
        return array->getValuesParam()->getValue(i, -1).v[0];
    }
    static std::string valueTitle(CControlArray* array, int32_t i) {
        return array->getObject(i)->getAttrString(kAttrObjectValueTitle).toStdString();
    }
    // A missing button gives false, the same as a button without the state.
    static bool hasError(CControlArray* array, int32_t i) {
        auto* button = dynamic_cast<CView*>(array->getObject(i)->findChild(S(kNameButton)));
        return button && button->isStateActive(S(kStateError));
    }
    // The parameters go in as text, so numbers are written as "2" and flags as "true". An empty
    // result means that the event ran without an error.
    std::string run(CControlArray* array, const char* event, const Attrs& params) {
        CEventParams p;
        for (auto [k, v] : params) p.findOrInsertC(k)->value.setFromString(S(v));
        return errorText(array->runEvent(S(event), &p));
    }

    CObject* panel = nullptr;
};

TEST_F(ControlArrayTest, WithoutTagInitFails) {
    std::string error;
    // The empty tag keeps makeArray from adding its default, and the error pointer keeps the
    // expected load failure from failing the test.
    makeArray({{kAttrObjectTag, ""}}, false, &error);
    EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;
}

TEST_F(ControlArrayTest, CountsHideReleaseAndRemakeChildren) {
    CControlArray* array = makeArray({{kAttrObjectCount, "3"}}, false);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->getObjectCount(), 3);
    CView* second = array->getObject(1);
    CView* third = array->getObject(2);
    // Child names count from 0 and "object-index-incr" from 1, so the second child is "object1"
    // with 2.
    EXPECT_EQ(second->getShortName().toStdString(), "object1");
    EXPECT_EQ(second->getAttrInt(kAttrObjectIndexIncr), 2);
    EXPECT_EQ(second->getAttrString(kAttrObjectTitle).toStdString(), "?") << "no title list";

    // No pump follows, so the two dropped children still exist and can be read through the old
    // pointers. After a pump these could be dangling.
    ASSERT_EQ(errorText(array->setObjectCount(1)), "");
    EXPECT_EQ(array->getObjectCount(), 1);
    EXPECT_TRUE(second->getAttrBool(kAttrIsHidden)) << "hidden at once, destroyed later";
    EXPECT_TRUE(third->getAttrBool(kAttrIsHidden));
    ASSERT_EQ(errorText(array->setObjectCount(3)), "");
    ASSERT_EQ(array->getObjectCount(), 3);
    // The old child may still be in the tree, hidden, when the count grows again. A new pointer
    // shows that it wasn't simply made visible.
    EXPECT_NE(array->getObject(1), second) << "released children are never reused";
    // Until the released ones are gone, the tree tells the new names apart with a suffix.
    EXPECT_EQ(array->getObject(2)->getShortName().toStdString().rfind("object2", 0), 0u);
    EXPECT_FALSE(array->getObject(2)->getAttrBool(kAttrIsHidden));

    ASSERT_EQ(errorText(array->setObjectCount(-4)), "");
    EXPECT_EQ(array->getObjectCount(), 0) << "a negative count is 0";

    // "object-count" -1 or absent: no children.
    for (const char* count : {"-1", ""}) {
        SCOPED_TRACE(std::string("object-count '") + count + "'");
        // The first pass removes the array used above, the second the one made by the first pass,
        // so that the lookup by name finds the new array.
        panel->findChild(S("array"))->destroy();
        EXPECT_EQ(makeArray({{kAttrObjectCount, count}}, false)->getObjectCount(), 0);
    }
}

TEST_F(ControlArrayTest, TitleListGivesCountAndTitles) {
    auto* titles = dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, "titles"));
    ASSERT_NE(titles, nullptr);
    CArray<CString*> two;
    two.addCString("A");
    two.addCString("B");
    ASSERT_EQ(errorText(titles->setValues(two)), "");
    CControlArray* array = makeArray({{kAttrObjectTitleList, "titles"}, {kAttrObjectCount, "5"}}, false);
    ASSERT_EQ(array->getObjectCount(), 2) << "the title list's count wins";
    // The title list sets the count when it is attached, but a direct call can still go past it.
    // Child 2 then has no title and gets the placeholder.
    ASSERT_EQ(errorText(array->setObjectCount(3)), "");
    EXPECT_EQ(array->getObject(1)->getAttrString(kAttrObjectTitle).toStdString(), "B");
    EXPECT_EQ(array->getObject(2)->getAttrString(kAttrObjectTitle).toStdString(), "?")
        << "past the titles: the placeholder";
    // The array still holds A and B, so the list now has four titles. That replaces the count of 3
    // set by hand, and child 2 changes from "?" to "C".
    two.addCString("C");
    two.addCString("D");
    ASSERT_EQ(errorText(titles->setValues(two)), "");
    ASSERT_EQ(array->getObjectCount(), 4) << "a change of the titles follows";
    EXPECT_EQ(array->getObject(2)->getAttrString(kAttrObjectTitle).toStdString(), "C");
}

TEST_F(ControlArrayTest, ValueTitlesErrorStateAndDisabling) {
    CControlArray* array = makeArray({{kAttrObjectCount, "3"}, {kAttrObjectValueList, "items"}});
    ASSERT_NE(array, nullptr);
    // Element values are offsets from the minimum -1: -1, 0, 1 are the items 0, 1, 2.
    setElement(0, -1.0);
    setElement(1, 0.0);
    setElement(2, 1.0);
    EXPECT_EQ(valueTitle(array, 0), "Zero");
    EXPECT_EQ(valueTitle(array, 1), "Text") << "cut before the separator";
    EXPECT_EQ(valueTitle(array, 2), "Off") << "a non-selectable item shows without its marker";
    EXPECT_EQ(array->getObject(2)->getAttrInt(kAttrObjectValue), 2);
    EXPECT_FALSE(hasError(array, 0));

    // A value between or past the items' own (a host may send any) shows the nearest item, the lower of
    // two as near: the value the audio side rounds it to.
    setElement(0, 7.0);
    EXPECT_EQ(valueTitle(array, 0), "Off") << "8 lies past every item: the nearest stores 2";
    EXPECT_EQ(array->getObject(0)->getAttrInt(kAttrObjectValue), 2);
    EXPECT_FALSE(hasError(array, 0));
    // Without item values no item is near: the placeholder, in the error state.
    ASSERT_EQ(errorText(array->setAttribute(S(kAttrObjectValueList), S("plain-items"), true)), "");
    setElement(0, 7.0);
    EXPECT_EQ(valueTitle(array, 0), "?");
    EXPECT_EQ(array->getObject(0)->getAttrInt(kAttrObjectValue), -1);
    EXPECT_TRUE(hasError(array, 0));

    // Disabling blanks the titles without working out the values again, so child 0 keeps the error
    // state from the step before.
    ASSERT_EQ(errorText(array->setAttribute(S(kAttrIsDisabled), S("true"), true)), "");
    EXPECT_TRUE(array->isDisabled);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(valueTitle(array, i), "") << "disabled: no value titles";
    EXPECT_TRUE(hasError(array, 0)) << "the error state is kept";
    // The list is put back while the array is still disabled. Enabling then has to read the new
    // list: element 1 is still 0.0, offset 1, which is "Text".
    ASSERT_EQ(errorText(array->setAttribute(S(kAttrObjectValueList), S("items"), true)), "");
    ASSERT_EQ(errorText(array->setAttribute(S(kAttrIsDisabled), S("false"), true)), "");
    EXPECT_EQ(valueTitle(array, 1), "Text");

    // A child made while disabled starts in the error state.
    ASSERT_EQ(errorText(array->setAttribute(S(kAttrIsDisabled), S("true"), true)), "");
    // The fourth child is made with no earlier state to keep, so its error state comes from being
    // created in a disabled array.
    ASSERT_EQ(errorText(array->setObjectCount(4)), "");
    EXPECT_EQ(valueTitle(array, 3), "");
    EXPECT_TRUE(hasError(array, 3));
}

TEST_F(ControlArrayTest, PopupResultsSetElementsWithOneUndoEntry) {
    struct TCase {
        const char* what;
        const char* list;
        const char* combine;
        const char* item;
        double expected;
    };
    // Item 2 of a list without stored values: element value 2 + minimum (-1). With stored values the
    // item's value (here the same position) is used.
    // The cases run on one parameter, each moving the element (a change to the same value is no step).
    for (const TCase& c : {TCase{"item without stored value", "plain-items", "false", "2", 1.0},
                           TCase{"item with a stored value", "items", "false", "1", 0.0},
                           TCase{"combined in the edit group", "plain-items", "true", "2", 1.0}}) {
        SCOPED_TRACE(c.what);
        CControlArray* array = makeArray({{kAttrObjectCount, "3"}, {kAttrObjectValueList, c.list}});
        ASSERT_NE(array, nullptr);
        // The history also holds the entries of earlier cases, so the test compares the growth and
        // not the total.
        const size_t entries = history().size();
        // The source picks the child to change and the index picks the item from the popup. Both
        // combine settings have to end in a single undo entry.
        ASSERT_EQ(run(array, kEventPopupResult,
                      {{kParamSource, ".object1"}, {kParamIndex, c.item}, {kParamCombineChanges, c.combine}}),
                  "");
        pump();
        EXPECT_DOUBLE_EQ(element(array, 1), c.expected);
        EXPECT_EQ(history().size(), entries + 1) << "one undo entry";
        // This frees the name "array" for the next case. The element value stays in the parameter,
        // and the order of the cases relies on that.
        array->destroy();
    }
}

TEST_F(ControlArrayTest, UniqueValuesZeroTheOtherHolder) {
    // No value list is set, so the popup index itself serves as the child value, to which the
    // minimum is added.
    CControlArray* array = makeArray({{kAttrObjectCount, "3"}, {kAttrIsUniqueValuesOnly, "true"}});
    setElement(1, 4.0);
    setElement(2, 5.0);
    // Item 5 for child 0: 5 + (-1) = 4, which child 1 holds.
    ASSERT_EQ(run(array, kEventPopupResult, {{kParamSource, ".object0"}, {kParamIndex, "5"}}), "");
    pump();
    EXPECT_DOUBLE_EQ(element(array, 0), 4.0);
    // The former holder gets the parameter value 0.0, not the minimum -1. Child 2 holds 5 and
    // keeps it, as it doesn't clash.
    EXPECT_DOUBLE_EQ(element(array, 1), 0.0) << "taken away";
    EXPECT_DOUBLE_EQ(element(array, 2), 5.0);

    // A source without "object-index" counts as child 0: item 9 gives 9 - 1.
    ASSERT_EQ(run(array, kEventPopupResult, {{kParamSource, "panel"}, {kParamIndex, "9"}}), "");
    pump();
    EXPECT_DOUBLE_EQ(element(array, 0), 8.0);
}

TEST_F(ControlArrayTest, ToggleDefaultAndBack) {
    CControlArray* array = makeArray({{kAttrObjectCount, "3"}});
    setElement(1, 3.0);
    const double def = array->getValuesParam()->getDefaultValue(1, 0);
    // If the default were 3.0, toggling would change nothing and the steps below would pass
    // without testing anything.
    ASSERT_NE(def, 3.0);
    struct TStep {
        const char* index;
        int32_t element;
        double expected;
    };
    // The first toggle stores the default and the second brings back the 3.0 it replaced;
    // repeating the pair shows that the value is remembered anew. Child 2 hasn't been moved from
    // its default, so it has no other value to return to.
    for (const TStep& s : {TStep{"1", 1, def}, TStep{"1", 1, 3.0}, TStep{"1", 1, def}, TStep{"1", 1, 3.0},
                           TStep{"2", 2, array->getValuesParam()->getDefaultValue(2, 0)}}) {
        SCOPED_TRACE(std::string("toggle of object-index ") + s.index);
        ASSERT_EQ(run(array, kEventToggleDefaultValue, {{kAttrObjectIndex, s.index}}), "");
        pump();
        EXPECT_DOUBLE_EQ(element(array, s.element), s.expected);
    }
    // Outside the children: nothing, and no element is made.
    const int32_t elements = array->getValuesParam()->getElementCount(-1);
    for (const char* index : {"3", "-1", "99"}) {
        SCOPED_TRACE(std::string("bad object-index ") + index);
        ASSERT_EQ(run(array, kEventToggleDefaultValue, {{kAttrObjectIndex, index}}), "");
        pump();
        EXPECT_EQ(array->getValuesParam()->getElementCount(-1), elements);
        EXPECT_DOUBLE_EQ(element(array, 1), 3.0);
    }
}

TEST_F(ControlArrayTest, AttributeModeValuesByStringAndPopup) {
    // In attribute mode one "object-value" on the array serves all the children, and no parameter
    // child is added. A change therefore shows in both titles, whichever child it came from.
    CControlArray* array = makeArray(
        {{kAttrObjectCount, "2"}, {kAttrObjectValueList, "items"}, {kAttrIsAttrMode, "true"}}, false);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(valueTitle(array, 1), "Zero") << "\"object-value\" absent reads 0";
    // The string is matched against the whole item text, including the part after the separator.
    // "Text;extra" finds item 1, whose title is then shown as "Text".
    ASSERT_EQ(run(array, kEventSetObjectValueByString, {{kParamString, "Text;extra"}}), "");
    EXPECT_EQ(array->getAttrInt(kAttrObjectValue), 1);
    EXPECT_EQ(valueTitle(array, 0), "Text");
    EXPECT_EQ(valueTitle(array, 1), "Text");

    // A wrong title is planted on purpose. The value doesn't change in the next step, so without
    // this the refresh of the children couldn't be seen.
    ASSERT_EQ(errorText(array->getObject(0)->setAttribute(S(kAttrObjectValueTitle), S("stale"), true)), "");
    ASSERT_EQ(run(array, kEventSetObjectValueByString, {{kParamString, "Text"}}), "");
    EXPECT_EQ(array->getAttrInt(kAttrObjectValue), 1) << "no item has that exact text";
    EXPECT_EQ(valueTitle(array, 0), "Text") << "the children are refreshed";

    // No parameter minimum comes into play in this mode: item 2 stores 2, and 2 is what the
    // attribute gets. Child 0 changes too, although the popup belonged to child 1.
    ASSERT_EQ(run(array, kEventPopupResult, {{kParamSource, ".object1"}, {kParamIndex, "2"}}), "");
    EXPECT_EQ(array->getAttrInt(kAttrObjectValue), 2);
    EXPECT_EQ(valueTitle(array, 0), "Off");
}

} // namespace
} // namespace qel::test
