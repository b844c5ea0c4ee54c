// The text view's data side: registration and attributes, the text sources (title, value lists, dynamic
// lists, child paragraphs) with their least-change refresh, tab groups, "max-item-count" and the font.
#include "TextViewTestSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

// Loads a text view, feeds it through a value list, a dynamic list, child paragraphs or its own
// attributes, and compares the paragraphs its wrapper then holds with the expected ones. The
// helpers that load a view also place its source list under "root", so they must run before
// values(), setValues() or dynList() look that list up. Value list tests change the source with
// setValues(), while dynamic list tests write the list's maps directly and then announce the
// change with notifyListUpdated(). The remaining tests cover tab groups, the height limit,
// alignment, the font and the removal glyph, and need no source.
class TextViewData : public TextViewTest {
protected:
    // A value list "root.values" before the view, and the view showing it.
    CTextView* loadWithValues(const std::string& attrs) {
        return loadTextView("text-source=\"^.values\" " + attrs, "",
                            "<ui:value-list-manual name=\"values\"/>");
    }
    CValueList* values() { return at<CValueList>("root.values"); }
    void setValues(const Texts& texts) {
        // An ASSERT in a helper only leaves the helper: after a failed setValues() the calling
        // test is marked as failed but still runs on.
        CArray<CString*> list;
        for (const std::string& text : texts) list.add(S(text.c_str()));
        ASSERT_EQ(errorText(values()->setValues(list)), "");
    }
    CTestDynList* dynList() { return at<CTestDynList>("root.dyn"); }
    // The view shows the root list (parent -1).
    CTextView* loadWithDynList(const std::string& attrs) {
        // Parent -1 leads to the list with id 0, which is why the tests put the root items into
        // lists[0].
        return loadTextView("text-source=\"^.dyn\" dynamic-list-parent-id=\"-1\" " + attrs, "",
                            "<test:dynlist name=\"dyn\"/>");
    }
    // The hook "ui.target" hears the view's event as "ping".
    void hear(CTextView* tv, const char* event) {
        // The number of pings equals the number of events heard, so this has to run before the
        // change whose events are counted.
        at<CObject>("ui.target")->listenObject(tv->getFullName(), S(event), S(kEventPing));
    }
};

TEST_F(TextViewData, ATitleIsTheOneParagraphAndBindsNoSource) {
    // Both "title" and "text-source" are given here, and the title wins: the values set below
    // never reach the view.
    CTextView* tv = loadWithValues("title=\"Hello\"");
    ASSERT_NE(tv, nullptr);
    setValues({"a", "b"});
    EXPECT_EQ(shownTexts(tv), Texts{"Hello"});
    EXPECT_EQ(tv->valueListSource.resolve(), nullptr);
    EXPECT_EQ(tv->dynListSource.resolve(), nullptr);

    // Setting the shown text again posts nothing; a new one replaces it and posts "title-changed".
    hear(tv, kEventTitleChanged);
    ASSERT_EQ(set(tv, kAttrTitle, "Hello"), "");
    EXPECT_TRUE(CHook::pings().empty());
    ASSERT_EQ(set(tv, kAttrTitle, "World"), "");
    EXPECT_EQ(shownTexts(tv), Texts{"World"});
    // The pings are not cleared between the two sets, so the one ping belongs to "World" alone.
    EXPECT_EQ(CHook::pings().size(), 1u);
}

TEST_F(TextViewData, ValueListItemsAreCutAtTheLastSeparator) {
    struct Case {
        const char* attrs;
        Texts shown;
    };
    // With "|" as separator, "A|1" shows "A", "a|b|c" shows "a|b" because only the last part is
    // cut, and "plain" stays whole. The single value -1 shows every item, no attribute shows item
    // 0, and 1 shows the second item. Index 7 lies beyond the three items and gives one empty
    // paragraph.
    for (const Case& c : {Case{"separator-char=\"|\" text-source-single-value=\"-1\"", {"A", "a|b", "plain"}},
                          Case{"text-source-single-value=\"-1\"", {"A|1", "a|b|c", "plain"}},
                          Case{"separator-char=\"|\"", {"A"}},
                          Case{"separator-char=\"|\" text-source-single-value=\"1\"", {"a|b"}},
                          Case{"text-source-single-value=\"7\"", {""}}}) {
        SCOPED_TRACE(c.attrs);
        CTextView* tv = loadWithValues(c.attrs);
        ASSERT_NE(tv, nullptr);
        setValues({"A|1", "a|b|c", "plain"});
        EXPECT_EQ(shownTexts(tv), c.shown);
        // The raw texts are kept for the results.
        ASSERT_EQ(tv->items.size(), 3);
        // Item 1 still has its "|c" although the display cuts it, and all three items are kept
        // even where a single one is shown.
        EXPECT_EQ(tv->items[1]->toStdString(), "a|b|c");
        dropViews();
    }
}

TEST_F(TextViewData, AnEmptySourceShowsTheNoItemsTitleAndDisablesTheView) {
    CTextView* tv = loadWithValues("no-items-title=\"(none)\" text-source-single-value=\"-1\"");
    ASSERT_NE(tv, nullptr);
    // This state holds straight after loading, before any value has been set; setting an empty
    // list further down leads back to it.
    EXPECT_EQ(shownTexts(tv), Texts{"(none)"});
    EXPECT_TRUE(tv->showingNoItems);
    EXPECT_TRUE(tv->isDisabled);
    setValues({"x", "y"});
    EXPECT_EQ(shownTexts(tv), (Texts{"x", "y"}));
    EXPECT_FALSE(tv->showingNoItems);
    EXPECT_FALSE(tv->isDisabled);
    setValues({});
    EXPECT_EQ(shownTexts(tv), Texts{"(none)"});
    EXPECT_TRUE(tv->isDisabled);
}

TEST_F(TextViewData, ARefreshChangesOnlyWhatChanged) {
    CTextView* tv = loadWithValues("text-source-single-value=\"-1\"");
    ASSERT_NE(tv, nullptr);
    setValues({"one", "two", "three", "four"});
    // The layout settles the work left by the first fill, so that whatever is queued or dirty
    // afterwards can only come from the next refresh.
    tv->wrapper->layout();
    std::vector<const TParagraph*> before;
    // Addresses are kept, not texts, because only they tell a paragraph that was reused from one
    // that was built anew.
    for (int32_t i = 0; i < 4; ++i) before.push_back(tv->wrapper->paragraphs[size_t(i)].get());

    // The same texts: no paragraph is parsed or stacked again.
    setValues({"one", "two", "three", "four"});
    EXPECT_TRUE(tv->wrapper->rewrapQueue.empty());
    EXPECT_FALSE(tv->wrapper->layoutDirty);

    // The first item removed: the last paragraph goes, the first three take the new texts in place.
    setValues({"two", "three", "four"});
    ASSERT_EQ(tv->wrapper->getParagraphCount(), 3);
    // Paragraphs are matched by position, not by content: paragraph 0 changes from "one" to "two"
    // and stays the same object. The fourth address belongs to the removed paragraph and is not
    // compared.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(tv->wrapper->paragraphs[size_t(i)].get(), before[size_t(i)]);
    EXPECT_EQ(shownTexts(tv), (Texts{"two", "three", "four"}));
}

TEST_F(TextViewData, DynamicListItemsShowTheirStatesAndTheSelectedItemIsActive) {
    CTextView* tv = loadWithDynList("");
    ASSERT_NE(tv, nullptr);
    CTestDynList* list = dynList();
    const std::string separatorRow = listTextSeparator().toStdString();
    list->lists[0] = {"Plain", "Off", "[N/A]Already", separatorRow};
    // Each pair is a list id and an item index, so items 1, 2 and 3 of list 0 are disabled.
    list->disabled = {{0, 1}, {0, 2}, {0, 3}};
    list->selected[0] = 0;
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    ASSERT_EQ(tv->wrapper->getParagraphCount(), 4);
    // A disabled item gets the "[N/A]" prefix at display time. A text that already starts with it
    // is not prefixed twice, and a separator row stays as it is although it is disabled too.
    EXPECT_EQ(tv->wrapper->getParagraph(1).sourceText.toStdString(), "[N/A]Off");
    EXPECT_EQ(tv->wrapper->getParagraph(2).sourceText.toStdString(), "[N/A]Already");
    EXPECT_EQ(tv->wrapper->getParagraph(3).sourceText.toStdString(), separatorRow);
    EXPECT_TRUE(tv->wrapper->getParagraph(1).isDisabled);
    EXPECT_EQ(tv->wrapper->activeParagraph, 0);
    EXPECT_EQ(tv->listId, 0);

    // An item enabled again shows the same text, and is selectable again.
    list->disabled.clear();
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    // The prefix was never written into the list's own text, so it disappears together with the
    // disabled state.
    EXPECT_EQ(tv->wrapper->getParagraph(1).sourceText.toStdString(), "Off");
    EXPECT_FALSE(tv->wrapper->getParagraph(1).isDisabled);
}

TEST_F(TextViewData, ADynamicSubListIsShownForItsParentItem) {
    CTextView* tv =
        loadTextView("text-source=\"^.dyn\" dynamic-list-parent-id=\"0\" dynamic-list-parent-item=\"2\"", "",
                     "<test:dynlist name=\"dyn\"/>");
    ASSERT_NE(tv, nullptr);
    CTestDynList* list = dynList();
    list->lists[0] = {"a", "b", "c"};
    list->lists[5] = {"sub 1", "sub 2"};
    // The key is the parent list and the item in it: parent id 0 and parent item 2 from the
    // attributes lead to list 5, whose items are shown in place of "a", "b", "c".
    list->subLists[{0, 2}] = 5;
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    EXPECT_EQ(tv->listId, 5);
    EXPECT_EQ(shownTexts(tv), (Texts{"sub 1", "sub 2"}));
}

TEST_F(TextViewData, WithoutASourceTheChildParagraphsAreShown) {
    // A source path that resolves to nothing does not make loading fail; the view falls back to
    // its children.
    CTextView* tv = loadTextView(
        "text-source=\"^.nothing\"",
        "<ui:textview-p name=\"p\" content=\"first\"/><ui:textview-p name=\"p\" content=\"second\"/>");
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(shownTexts(tv), (Texts{"first", "second"}));
}

TEST_F(TextViewData, TabGroupMembersJoinOneListInInitOrder) {
    const std::string error = loadViews(
        "width=\"200\" height=\"100\"",
        "<ui:textview name=\"a\" tab-group=\"mix.main#1\"/><ui:view name=\"box\"><ui:textview name=\"b\" "
        "tab-group=\"mix.main#1\"/></ui:view><ui:textview name=\"c\" tab-group=\"other\"/>");
    ASSERT_EQ(error, "");
    // In the list's name the "." and the "#" of the group each become "--", so "mix.main#1" ends
    // as "mix--main--1". The list sits under the root even though one member is nested in "box".
    auto* list = at<CValueList>("root.tab-group-value-list-mix--main--1");
    ASSERT_NE(list, nullptr);
    Texts names;
    for (int32_t i = 0; i < list->getItemCount(); ++i) names.push_back(list->getEntry(i).toStdString());
    // The entries are the full names of the members, so views at different depths can share one
    // list.
    EXPECT_EQ(names, (Texts{"root.a", "root.box.b"}));
    EXPECT_EQ(at<CTextView>("root.a")->tabGroupListName.toStdString(), ".tab-group-value-list-mix--main--1");
    EXPECT_NE(at<CValueList>("root.tab-group-value-list-other"), nullptr);
}

TEST_F(TextViewData, MaxItemCountSetsTheTextHeightLimit) {
    // Ascent 10 and descent 3 pixels, spacing 2 pixels at total scale 2.
    setFontMetrics(5.0, 1.5, 6.0);
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"", ""), "");
    // The scale is set before the view is created, so its limit is worked out from metrics that
    // are already doubled.
    setScale(2.0);
    CAttrMap attrs;
    for (auto [name, value] : {std::pair{"font-name", kTestFontPath}, std::pair{"max-item-count", "5"},
                               std::pair{"paragraph-spacing", "1"}})
        attrs.findOrInsertC(name)->value.setFromString(S(value));
    CTextView* tv = nullptr;
    ASSERT_EQ(errorText(view("root")->createChild(tv, S(kTagTextView), S("tv"), false, &attrs)), "");
    ASSERT_NE(tv, nullptr);
    // The engine's ascent is shortened by its factor.
    const double ascent = 10.0 * CTextWrapper::kAscentFactor;
    // Five items give room for six lines and five gaps: (6 x (9.998 + 3) + 5 x 2) / 2 = 43.994.
    // The division by the total scale turns pixels back into units.
    EXPECT_DOUBLE_EQ(tv->maxTextHeight, (6 * (ascent + 3.0) + 5 * 2.0) / 2.0);
    EXPECT_NEAR(tv->maxTextHeight, 44.0, 0.01);
}

TEST_F(TextViewData, AlignmentTextsMapToTheEngine) {
    CTextView* tv = loadTextView("title=\"x\"");
    ASSERT_NE(tv, nullptr);
    struct Case {
        const char* text;
        uint32_t h, v;
    };
    // Every text is set on both axes, and one that belongs to the other axis gives 0 there, as do
    // "centre" and the empty text. "top" follows "justify", so the horizontal value must really
    // fall from 3 back to 0.
    for (const Case& c : {Case{"left", 1, 0}, Case{"right", 2, 0}, Case{"justify", 3, 0}, Case{"top", 0, 1},
                          Case{"centre", 0, 0}, Case{"", 0, 0}}) {
        SCOPED_TRACE(std::string("alignment '") + c.text + "'");
        ASSERT_EQ(set(tv, kAttrTextAlignment, c.text), "");
        ASSERT_EQ(set(tv, kAttrTextAlignmentV, c.text), "");
        EXPECT_EQ(tv->wrapper->alignH, c.h);
        EXPECT_EQ(tv->wrapper->alignV, c.v);
    }
}

TEST_F(TextViewData, AFontPathThatFailedIsTriedAgain) {
    CTextView* tv = loadTextView("title=\"x\"");
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->fontName.toStdString(), kTestFontPath);
    EXPECT_THAT(message(tv->setAttribute(S(kAttrFontName), S(""), true)),
                testing::HasSubstr("Attribute 'font-name' is empty"));

    // A path naming no font fails and keeps the font the engine has.
    const CFont* before = tv->wrapper->fonts[CFontObject::styleRegular];
    EXPECT_THAT(message(tv->setAttribute(S(kAttrFontName), S("shared::late-font"), true)),
                testing::HasSubstr("Font 'shared::late-font' not found."));
    // The attribute still names the last path that loaded, in step with the font the engine keeps.
    EXPECT_EQ(tv->fontName.toStdString(), kTestFontPath);
    EXPECT_EQ(tv->wrapper->fonts[CFontObject::styleRegular], before);

    // Once the font exists the same path is taken.
    CObject* late = nullptr;
    ASSERT_EQ(errorText(shared->addChild(&late, S(kTagFontObject), S("late-font"), true)), "");
    runPhasesOf(late);
    auto* font = dynamic_cast<CFontObject*>(late);
    ASSERT_NE(font, nullptr);
    // The test fonts must be in place before the path is set, with one for each style slot, since
    // the engine takes its fonts by style.
    font->fonts.deleteAll();
    for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot)
        font->fonts.add(makeTestFont(kFontAscent, kFontDescent, kFontHeight));
    ASSERT_EQ(set(tv, kAttrFontName, "shared::late-font"), "");
    EXPECT_EQ(tv->fontName.toStdString(), "shared::late-font");
    // The engine holds the very font of the font object, so the pointers can be compared.
    EXPECT_EQ(tv->wrapper->fonts[CFontObject::styleRegular], font->getFont(CFontObject::styleRegular));
}

TEST_F(TextViewData, ARemovableViewNeedsItsGlyph) {
    struct Case {
        const char* attrs;
        const char* error; // empty: loads
    };
    // The cases get one step further each time: no image set, a path to a missing object, a set
    // without the named glyph, and finally a complete pair that loads.
    for (const Case& c :
         {Case{"", "Image set not found"},
          Case{"remove-paragraph-image-set=\"shared::is.nothing\"",
               "non-existent object 'shared::is.nothing'"},
          Case{"remove-paragraph-image-set=\"shared::is.button\" remove-paragraph-glyph=\"Nope\"",
               "Glyph not found"},
          Case{"remove-paragraph-image-set=\"shared::is.button\" remove-paragraph-glyph=\"Remove\"", ""}}) {
        SCOPED_TRACE(c.attrs);
        const std::string error = loadViews(
            "width=\"200\" height=\"100\"",
            std::string("<ui:textview name=\"tv\" is-paragraph-removable=\"true\" ") + c.attrs + "/>");
        if (*c.error) {
            EXPECT_THAT(error, testing::HasSubstr(c.error));
            // The message also has to name the view, so that the faulty element can be found in a
            // larger layout.
            EXPECT_THAT(error, testing::HasSubstr("root.tv"));
        } else {
            EXPECT_EQ(error, "");
            auto* tv = at<CTextView>("root.tv");
            ASSERT_NE(tv, nullptr);
            EXPECT_EQ(tv->removeGlyph, buttonSet->imageSet->getImage(3));
        }
        // The next case loads a view under the same name, so this one's views are dropped first.
        dropViews();
    }
}

} // namespace
} // namespace qel::test
