// Value lists built from their paragraphs, dynamic lists with their item states, the value-list
// wrapper and its binding, and the texts lists make of numbers and channels.
#include "ListsTestSupport.h"

namespace qel::test {
namespace {

TEST_F(ListsTest, ManualItemsAreAssembledFromParagraphsBreaksAndLooseText) {
    CTemplateNode node(S(kTagValueListManual), S("manual"));
    // The separator takes no part in assembling the items. It only decides where a title ends,
    // which is why the entries below keep their full text.
    node.addAttribute(S(kAttrSeparatorChar), S(";"));
    // A paragraph whose text lies in its children: one item.
    CTemplateNode* first = child(node, kTagTextViewParagraph, "p");
    // The three children are joined in order, with the break written as "[BR]", which gives the
    // single item "one[BR]two".
    child(*first, kTagContent, "c", {{kAttrValue, "one"}});
    child(*first, kTagTextViewBreak, "br");
    child(*first, kTagContent, "c", {{kAttrValue, "two"}});
    // A paragraph with its own text and children: its text first, then its children's.
    CTemplateNode* second = child(node, kTagTextViewParagraph, "p", {{kAttrContent, "own"}});
    // The paragraph's own text and its children's text do not merge but become two items, "own"
    // and "[BR]tail". The leading break stays in the second one.
    child(*second, kTagTextViewBreak, "br");
    child(*second, kTagContent, "c", {{kAttrValue, "tail"}});
    // Loose text joins the next paragraph's text; other tags are skipped.
    child(node, kTagContent, "c", {{kAttrValue, "loose "}});
    // This node lies between the loose text and the paragraph it joins. Its content must not
    // appear, and it must not end the pending text: the next item is still "loose 80%;0.8", with
    // the blank kept.
    child(node, "core:object", "ignored", {{kAttrContent, "never"}});
    child(node, kTagTextViewParagraph, "p", {{kAttrContent, "80%;0.8"}});
    // With two separators the title is cut at the last one, so "a;b;c" gives "a;b" and not "a".
    child(node, kTagTextViewParagraph, "p", {{kAttrContent, "a;b;c"}});
    ASSERT_EQ(load(ui->root, node), "");
    auto* list = dynamic_cast<CValueList*>(ui->root->findChild(S("manual")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), (Texts{"one[BR]two", "own", "[BR]tail", "loose 80%;0.8", "a;b;c"}));
    EXPECT_EQ(titles(list), (Texts{"one[BR]two", "own", "[BR]tail", "loose 80%", "a;b"}))
        << "titles end before the last separator";

    // With "is-add-manual-items" the paragraphs come twice: as fixed items and as the list's own.
    CTemplateNode twice(S(kTagValueListManual), S("twice"));
    // Three titles come from one paragraph: the empty value "---", then "x" as a fixed item, then
    // "x" as the list's own. The first two count as fixed, hence the count of 2.
    twice.addAttribute(S(kAttrIsAddManualItems), S("true"));
    twice.addAttribute(S(kAttrAddEmptyValue), S("true"));
    child(twice, kTagTextViewParagraph, "p", {{kAttrContent, "x"}});
    ASSERT_EQ(load(ui->root, twice), "");
    auto* doubled = dynamic_cast<CValueList*>(ui->root->findChild(S("twice")));
    EXPECT_EQ(titles(doubled), (Texts{"---", "x", "x"}));
    EXPECT_EQ(doubled->getFixedItemCount(), 2);
}

TEST_F(ListsTest, SelectableTextsAndNotAvailableTitles) {
    const std::string separator = listTextSeparator().toStdString();
    // A text cannot be selected if it starts with the complete mark "[N/A]" or equals the
    // separator exactly. The near misses count as ordinary texts: a separator with a blank after
    // it, a mark without its closing bracket, and the empty text.
    for (auto [text, selectable] : {std::pair<std::string, bool>{"[N/A]Factory ROM", false},
                                    {separator, false},
                                    {separator + " ", true},
                                    {"[N/A", true},
                                    {"", true},
                                    {"Factory ROM", true}}) {
        SCOPED_TRACE("item text '" + text + "'");
        EXPECT_EQ(isSelectableItemText(S(text)), selectable);
    }
    // Marking a title as not available can be repeated: a title that already carries the mark is
    // returned unchanged instead of getting a second one. A separator is never marked, since it
    // would then no longer be equal to the separator text.
    EXPECT_EQ(CValueList::formatTitle(S("Factory ROM"), false).toStdString(), "[N/A]Factory ROM");
    EXPECT_EQ(CValueList::formatTitle(S("[N/A]Factory ROM"), false).toStdString(), "[N/A]Factory ROM");
    EXPECT_EQ(CValueList::formatTitle(S(separator), false).toStdString(), separator);
    EXPECT_EQ(CValueList::formatTitle(S("x"), true).toStdString(), "x");
}

TEST_F(ListsTest, DynamicListStatesFillOnDemand) {
    auto* list = dynamic_cast<CCountingList*>(add(ui->root, kTagCountingList, "counting"));
    ASSERT_NE(list, nullptr);
    // List id -1 stands above the root, so its sub-list is list 0 whatever the item. An ordinary
    // item without a sub-list gives -1, and so does the selection where there is none.
    EXPECT_EQ(list->getSubListId(-1, 5), 0);
    EXPECT_EQ(list->getSubListId(0, 3), -1);
    EXPECT_EQ(list->getSelectedItem(0), -1);
    CTreeMap<CString, CString> extra;
    // The map is given an old entry to show that the call empties it, so a caller reusing one map
    // does not pass on parameters of an earlier item.
    extra.findOrInsert(S("stale"))->value = S("x");
    ASSERT_EQ(errorText(list->getItemEventParams(0, 1, extra)), "");
    EXPECT_TRUE(extra.isEmpty());

    // Item 1 is the disabled "b". Nothing has filled the list so far, so the query itself has to
    // call fillList. The later queries, even those for the missing item 7, are answered from the
    // kept states and leave the count at 1.
    EXPECT_TRUE(list->isItemDisabled(0, 1)) << "a list never filled is filled first";
    EXPECT_EQ(list->fills, 1);
    EXPECT_FALSE(list->isItemDisabled(0, 7)) << "beyond the list";
    EXPECT_EQ(list->getItemValue(0, 7), -1);
    EXPECT_EQ(list->fills, 1) << "states are kept until dropped";
    // The values are 10, 11 and 12, so 12 is found at index 2, and 99 gives -1 as the sign for no
    // match.
    EXPECT_EQ(list->findItemByValue(0, 12), 2);
    EXPECT_EQ(list->findItemByValue(0, 99), -1);
    EXPECT_EQ(list->getItemText(0, 2).toStdString(), "c");
    // Index 3 is the first one past the three items; it and a negative index give an empty text.
    EXPECT_EQ(list->getItemText(0, 3).toStdString(), "");
    EXPECT_EQ(list->getItemText(0, -1).toStdString(), "");

    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->follow(list, kEventDynamicListUpdated);
    // The count is taken anew here, so the check further down measures only the fill after the
    // update and does not depend on whether the text lookups above filled the list.
    const int fills = list->fills;
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    EXPECT_EQ(counter->heard, 1);
    // The notification drops the states but does not fill the list. The fill happens only when the
    // next lookup needs it, which the count then confirms.
    EXPECT_FALSE(list->hasListStates(0));
    EXPECT_EQ(list->getItemValue(0, 0), 10) << "dropped states are renewed by a fill";
    EXPECT_EQ(list->fills, fills + 1);
    // Clearing differs from dropping: list 4 now counts as known and has no items. A fill would
    // have given item 0 the value 10, as the counting list treats all list ids alike, so -1 shows
    // that none took place.
    list->clearListStates(4);
    EXPECT_TRUE(list->hasListStates(4));
    EXPECT_EQ(list->getItemValue(4, 0), -1) << "an emptied list is not refilled by a lookup";
}

TEST_F(ListsTest, ValueListWrapperReadsValuesAfterTheWholeSeparator) {
    struct TCase {
        const char* separator;
        std::vector<const char*> items;
        Texts texts;
        std::vector<int32_t> values;
    };
    // The text is cut at the last separator and the rest is read as an integer: "80%;0.8" gives 0
    // and "b::c::9" gives 9. An item without the complete separator keeps its text and takes its
    // index as value, so "d:5" in third place gives 2. With an empty separator nothing is cut.
    for (const TCase& c : {TCase{";", {"80%;0.8", "x;2", "y"}, {"80%", "x", "y"}, {0, 2, 2}},
                           TCase{"::", {"a::7", "b::c::9", "d:5"}, {"a", "b::c", "d:5"}, {7, 9, 2}},
                           TCase{"", {"p;3", "q"}, {"p;3", "q"}, {0, 1}}}) {
        SCOPED_TRACE(std::string("separator '") + c.separator + "'");
        auto* values =
            dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, c.separator[0] ? "sep" : "plain",
                                          {{kAttrSeparatorChar, c.separator}}));
        CArray<CString*> items;
        for (const char* i : c.items) items.addCString(i);
        ASSERT_EQ(errorText(values->setValues(items)), "");
        auto* wrapper = dynamic_cast<CDynListValueList*>(
            add(ui->root, kTagDynListValueList, "wrapper", {{kAttrValueList, values->getFullName().cStr()}}));
        ASSERT_NE(wrapper, nullptr);
        CArray<CString*> shown;
        // The values are asked for under the same list id 3 that is filled here, because item
        // states are kept per list id.
        wrapper->fillList(3, shown);
        EXPECT_EQ(texts(shown), c.texts);
        for (int32_t i = 0; i < int32_t(c.values.size()); ++i)
            EXPECT_EQ(wrapper->getItemValue(3, i), c.values[size_t(i)]);
        // The wrapper goes before the list it refers to. Both have to go, since their names are
        // used again in later turns.
        wrapper->destroy();
        values->destroy();
    }

    // A change of the value list drops the states and tells the wrapper's listeners.
    auto* values =
        dynamic_cast<CValueList*>(add(ui->root, kTagValueListManual, "values", {{kAttrSeparatorChar, ";"}}));
    auto* wrapper = dynamic_cast<CDynListValueList*>(
        add(ui->root, kTagDynListValueList, "wrapper", {{kAttrValueList, "values"}}));
    // The lookup on the still empty list gives -1 and leaves states behind. If the change below
    // did not drop them, the last check would still see -1 instead of the 4 from "z;4".
    EXPECT_EQ(wrapper->getItemValue(0, 0), -1);
    auto* counter = dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "counter"));
    counter->follow(wrapper, kEventDynamicListUpdated);
    CArray<CString*> items;
    items.addCString("z;4");
    ASSERT_EQ(errorText(values->setValues(items)), "");
    EXPECT_EQ(counter->heard, 1);
    EXPECT_EQ(wrapper->getItemValue(0, 0), 4);
}

TEST_F(ListsTest, BindTargetWrapsValueListsOnce) {
    add(ui->root, kTagValueListManual, "values");
    add(ui->root, kTagCountingList, "dynamic");
    // The owner carries the names to bind as attributes: bindTarget is given an attribute's name
    // and looks up the object that its value refers to. "none" has a value, but no object called
    // "missing" exists.
    auto* owner =
        dynamic_cast<CEventCounter*>(add(ui->root, kTagEventCounter, "owner",
                                         {{"items", "values"}, {"other", "dynamic"}, {"none", "missing"}}));
    CTarget<CDynListObject*> first, second, third;
    // A value list is not a dynamic list itself, so each call puts a wrapper of its own among the
    // owner's children. Two calls on the same attribute therefore give two children and two
    // different targets.
    ASSERT_EQ(errorText(CDynListValueList::bindTarget(owner, first, S("items"), S(kEventHeard), true)), "");
    ASSERT_EQ(errorText(CDynListValueList::bindTarget(owner, second, S("items"), S(kEventHeard), true)), "");
    EXPECT_EQ(owner->children.size(), 2) << "one wrapper per call";
    EXPECT_NE(first.resolve(), second.resolve());
    EXPECT_NE(dynamic_cast<CDynListValueList*>(first.resolve()), nullptr);
    ASSERT_EQ(errorText(CDynListValueList::bindTarget(owner, third, S("other"), S(kEventHeard), true)), "");
    EXPECT_EQ(owner->children.size(), 2) << "a dynamic list is bound as it stands";
    EXPECT_EQ(third.resolve(), owner->findObject(S("dynamic")));
    // The counter is compared with its earlier state, so events heard during the binding do not
    // matter.
    const int heard = owner->heard;
    ASSERT_EQ(errorText(dynamic_cast<CCountingList*>(third.resolve())->notifyListUpdated()), "");
    EXPECT_EQ(owner->heard, heard + 1) << "the list's updates run the owner's event";

    // The last argument decides how an unresolved name is treated: with true the call returns an
    // error naming the attribute, its value and the owner; with false it succeeds and the target
    // resolves to nullptr.
    CTarget<CDynListObject*> missing, optional;
    {
        CConsoleCapture quiet;
        EXPECT_EQ(
            errorMessage(CDynListValueList::bindTarget(owner, missing, S("none"), S(kEventHeard), true)),
            "Name attribute 'none' refers to invalid dynamic/value list 'missing' (in 'owner').");
    }
    EXPECT_EQ(errorText(CDynListValueList::bindTarget(owner, optional, S("none"), S(kEventHeard), false)),
              "");
    EXPECT_EQ(optional.resolve(), nullptr);
}

TEST_F(ListsTest, NumberFormatsAndChannelTexts) {
    // A valid format has exactly one conversion, and it must take a double. "%s", "%d" and "%Lf"
    // expect another type, "%*f" and "%.*f" would read a further argument, and "%n" writes through
    // a pointer. "%%" is plain text, and a width of four digits is refused.
    for (auto [format, valid] : {std::pair{"%1.0f", true},
                                 {"%1.0f%%", true},
                                 {"%+08.3e dB", true},
                                 {"%lf", true},
                                 {"%a", true},
                                 {"%s", false},
                                 {"%d", false},
                                 {"%f %f", false},
                                 {"%*f", false},
                                 {"%.*f", false},
                                 {"%", false},
                                 {"", false},
                                 {"text", false},
                                 {"%1234f", false},
                                 {"%Lf", false},
                                 {"%n%f", false}}) {
        SCOPED_TRACE(std::string("format '") + format + "'");
        EXPECT_EQ(isValidNumberFormat(S(format)), valid);
        // Both functions must agree on each format; checkNumberFormat only adds the error text.
        EXPECT_EQ(errorText(checkNumberFormat(S(format))).empty(), valid);
    }
    EXPECT_EQ(errorMessage(checkNumberFormat(S("%s"))), "Invalid format '%s'.");
    EXPECT_EQ(formatNumber(S("%1.0f%%"), -24.0).toStdString(), "-24%");
    // An invalid format is not passed on to printf; the result is an empty text.
    EXPECT_EQ(formatNumber(S("%s"), 1.0).toStdString(), "");
    // Printed in full this would be 21 digits, the point and 120 decimals, 142 characters in all.
    // The result must be exactly as long as the limit.
    EXPECT_EQ(formatNumber(S("%.120f"), 1e20).length(), kMaxFormattedNumberLength);
    CString wide;
    // The first character is U+0125, whose low byte is 0x25, the percent sign. Cut to 8 bits the
    // text would read "%s", so a check must not take the wide character for harmless plain text.
    wide.assignWide(L"\x0125s");
    EXPECT_FALSE(isValidNumberFormat(wide)) << "a 32-bit text is checked as printf will read it";

    // Channels count from zero and their texts from one. Channels 8 and 9 cover the step from one
    // digit to two.
    for (auto [channel, text] : {std::pair{0, "1"}, {8, "9"}, {9, "10"}, {10, "11"}}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        EXPECT_EQ(channelText(channel).toStdString(), text);
    }
}

} // namespace
} // namespace qel::test
