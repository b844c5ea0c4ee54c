// The text view's input side: selection repair, clicks and their results (popup lists, sub-lists),
// disabled rows, removable rows, focus and keys, tab groups, edit requests and edit-box answers,
// clipboard.
#include "Core/CClipboard.h"
#include "Platform/Clipboard.h"
#include "TextViewInputSupport.h"

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

// A selectable, hoverable list of the value list "root.values" that delivers to the opener of
// "root.popup" (the recorder "root.opener"), as a popup list does.
constexpr const char* kValuesSource = "text-source=\"^.values\" text-source-single-value=\"-1\" ";
// No row is selected at the start, so a test's first click changes the selection. The result
// target is the popup, but its "opener" attribute redirects the delivery, so results show up under
// "opener" in the record.
constexpr const char* kListAttrs =
    "width=\"150\" is-paragraph-selectable=\"true\" is-paragraph-hoverable=\"true\" "
    "is-read-only=\"true\" selected-paragraph=\"-1\" result-target=\"^.popup\" "
    "result-target-redirect-attr=\"opener\" ";
// These siblings are declared ahead of the view, so the "^." paths of the list attributes find
// them under "root". Both popup and opener are recorders, which makes a delivery to either one
// visible.
constexpr const char* kListBefore = "<ui:value-list-manual name=\"values\"/>"
                                    "<test:recorder name=\"popup\" opener=\"root.opener\"/>"
                                    "<test:recorder name=\"opener\"/>";

// The attribute of the result target that takes the chosen index.
constexpr const char* kAttrChosen = "chosen";

// A command of the view that pings ui.target on event, forwarding the parameters named.
std::string pingOn(const char* event, const char* forward = "") {
    // The event is part of the command's name, so commands for different events can sit side by
    // side in one view; two calls for the same event would make two children of one name.
    return std::string("<ui:view-command name=\"c-") + event + "\" on-event=\"" + event +
           "\" run-event=\"ping\" run-event-target=\"ui.target\" run-event-forward-params=\"" + forward +
           "\"/>";
}

class TextViewInput : public TextViewInputTest {
protected:
    // How many times the window was asked to close.
    static int32_t closes() {
        // Counts since the last clearing of received(). The window recorder also takes focus
        // events, so the event name has to be checked and not just the number of entries.
        int32_t n = 0;
        for (const TReceived& r : receivedBy("window")) n += r.event == kEventCloseWindow ? 1 : 0;
        return n;
    }
    // The values are set after loading, and setValues lays the window out, so the returned view
    // already shows its rows. The extra attributes follow the common ones. A failed load gives
    // null, which the callers assert on.
    CTextView* loadList(const std::string& attrs, const Texts& values, const std::string& children = "") {
        CTextView* tv = loadView(std::string(kValuesSource) + kListAttrs + attrs, children, kListBefore);
        if (tv) setValues("root.values", values);
        return tv;
    }
};

TEST_F(TextViewInput, SelectionRepairPostsTheOldSelectionFirst) {
    CTextView* tv = loadList("allow-no-paragraphs=\"true\"", {"a", "b", "c"});
    ASSERT_NE(tv, nullptr);
    hear(tv, CTextView::kEventSelectedParagraphChanged);
    // Starts at -2, which is no value the check expects, so an event that does not arrive cannot
    // pass for one that saw the old selection of -1.
    int32_t seen = -2;
    // The action runs while the ping is being delivered, so it reads the selection as a listener
    // of the event would find it. Reading it after the call would only show the new value.
    CHook::action() = [&](CEventParams*) {
        seen = tv->wrapper->selectedParagraph;
        return nullptr;
    };
    // None selected: the first, announced while the old selection holds.
    ASSERT_EQ(errorText(tv->fixSelectedParagraph(true)), "");
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(tv->wrapper->selectedParagraph, 0);

    // A valid, enabled selection: nothing.
    CHook::pings().clear();
    ASSERT_EQ(errorText(tv->fixSelectedParagraph(true)), "");
    EXPECT_TRUE(CHook::pings().empty());

    // No paragraphs and a selection of 2: none.
    tv->wrapper->selectedParagraph = 2;
    // The selection was written straight into the field and the rows are dropped here, so it
    // points past the end of an empty list when the repair runs.
    tv->wrapper->clearParagraphs();
    ASSERT_EQ(errorText(tv->fixSelectedParagraph(false)), "");
    EXPECT_EQ(tv->wrapper->selectedParagraph, -1);
}

TEST_F(TextViewInput, AClickDeliversToTheOpenerAndAClickOnTheSelectedRowCloses) {
    struct Case {
        const char* attrs;
        // A running total that includes the first click's result: 1 means the second click
        // delivered nothing, 2 means it delivered the same row again.
        size_t resultsAfterSecondClick;
    };
    for (const Case& c :
         {Case{"is-selected-paragraph-click-cancels=\"true\"", 1},
          Case{"is-selected-paragraph-click-cancels=\"true\" do-send-same-result=\"true\"", 2}}) {
        SCOPED_TRACE(c.attrs);
        // The record is static and outlives the views, so each case has to start from an empty one
        // or it would count the results of the case before.
        received().clear();
        CTextView* tv = loadList(c.attrs, {"a", "b", "c"});
        ASSERT_NE(tv, nullptr);
        click(tv, 1);
        std::vector<TReceived> results = receivedBy("opener");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].event, kEventPopupResult);
        EXPECT_EQ(results[0][kParamItemIndex], "1");
        EXPECT_EQ(closes(), 0);

        // The row is now the selected one, so this click asks the window to close in both cases.
        // "do-send-same-result" changes only whether a result goes out as well.
        click(tv, 1);
        EXPECT_EQ(receivedBy("opener").size(), c.resultsAfterSecondClick);
        EXPECT_EQ(closes(), 1);
        dropViews();
    }
}

TEST_F(TextViewInput, TheResultCarriesTheRawItemTextAndTheWindow) {
    CTextView* tv =
        loadList(std::string("separator-char=\"|\" result-target-index-attr=\"") + kAttrChosen + "\"",
                 {"a|x", "b|y", "c|z", "d|w"});
    ASSERT_NE(tv, nullptr);
    // The row shows only the part before the separator: "d|w" is displayed as "d", while the
    // result checked below carries the whole item.
    EXPECT_EQ(tv->wrapper->getParagraph(3).text.toStdString(), "d");
    click(tv, 3);
    const std::vector<TReceived> results = receivedBy("opener");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0][kParamText], "d|w");
    EXPECT_EQ(results[0][kParamItemIndex], "3");
    EXPECT_EQ(results[0][kParamListId], "-1");
    EXPECT_EQ(results[0][CTextView::kParamSourcePopup], "root");
    // The index attribute is written on the result target itself, the popup, although the result
    // event went to the opener it redirects to.
    EXPECT_EQ(at<CObject>("root.popup")->getAttrInt(kAttrChosen), 3);
}

TEST_F(TextViewInput, ADisabledRowTakesNoReleaseAndNoDoubleClick) {
    // Row 1, "[N/A]b", is the disabled one. The press command forwards the double-click flag so
    // that the test can see what the view made of it.
    CTextView* tv = loadList("", {"a", "[N/A]b", "c"},
                             pingOn(kEventMouseRelease) + pingOn(kEventMousePress, kParamIsDoubleClick));
    ASSERT_NE(tv, nullptr);
    hear(tv, CTextView::kEventSelectedParagraphChanged);
    const double y = rowY(tv, 1);
    ASSERT_EQ(pointer(tv, kEventMousePress, kRowX, y, {{kParamIsDoubleClick, 1}}), "");
    ASSERT_EQ(CHook::pings().size(), 1u);
    // The press was sent with the flag at 1 and reaches the commands with 0: a disabled row still
    // reports a press, but not as a double click.
    EXPECT_EQ(CHook::pings()[0].text[kParamIsDoubleClick], "0");

    CHook::pings().clear();
    ASSERT_EQ(pointer(tv, kEventMouseRelease, kRowX, y), "");
    EXPECT_TRUE(CHook::pings().empty()); // neither the commands nor "selected-paragraph-changed"
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(tv->wrapper->selectedParagraph, -1);
}

TEST_F(TextViewInput, ARowWithASubListOpensItsPopupInsteadOfDelivering) {
    CTextView* tv = loadView(std::string(kListAttrs) + "text-source=\"^.dyn\" dynamic-list-parent-id=\"-1\" "
                                                       "is-selected-paragraph-click-cancels=\"true\"",
                             "", std::string(kListBefore) + "<test:dynlist name=\"dyn\"/>");
    ASSERT_NE(tv, nullptr);
    auto* list = at<CTestDynList>("root.dyn");
    list->lists[0] = {"a", "b", "c"};
    // Item 1 of list 0 leads to list 7. The popup request checked below names the parent pair 0
    // and 1, not the 7, so the opened list has to be looked up through its parent.
    list->subLists[{0, 1}] = 7;
    // The lists were filled after the view was loaded, so the source has to announce the change
    // before the view has rows to click.
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    setScale(2.0);

    click(tv, 1);
    const std::vector<TReceived> toggles = receivedBy("tv");
    ASSERT_EQ(toggles.size(), 2u); // the open one closed, then the sub-list's
    EXPECT_TRUE(toggles[0].params.empty());
    const TReceived& open = toggles[1];
    EXPECT_EQ(open[kParamPopupTag], CTextView::kTagPopupList);
    EXPECT_EQ(open[CTextView::kAttrOriginalOpener], "{original-opener}");
    // The braces arrive as written: the view passes the expression on without expanding it, and
    // the redirect attribute names the same attribute without braces.
    EXPECT_EQ(open[CTextView::kParamPopupRedirectAttr], "original-opener");
    EXPECT_EQ(open[CTextView::kParamPopupListParentId], "0");
    EXPECT_EQ(open[CTextView::kParamPopupListParentItem], "1");
    EXPECT_EQ(open[kAttrWindowAlignment], "right");
    EXPECT_DOUBLE_EQ(std::stod(open[kParamShiftX]), -5.0);
    // Row positions are in scaled pixels while the shift is in unscaled units. At scale 2 a row
    // that starts at 30 gives a shift of 15.
    EXPECT_DOUBLE_EQ(std::stod(open[kParamShiftY]), tv->wrapper->getParagraph(1).startY / 2.0);
    EXPECT_TRUE(receivedBy("opener").empty());

    // The selected row again: the popup stays, since the row has a sub-list.
    received().clear();
    click(tv, 1);
    // "is-selected-paragraph-click-cancels" is set, so a second click on a plain row would have
    // closed the window here.
    EXPECT_EQ(closes(), 0);

    // Resting on a row selects it and opens its sub-list; a row without one only closes the open one.
    received().clear();
    ASSERT_EQ(pointer(tv, kEventAutoClick, kRowX, rowY(tv, 2)), "");
    // Row 2 has no sub-list, so there is one request, the closing one. Row 1 then adds a closing
    // and an opening request, which makes three, with the opening one at index 2.
    ASSERT_EQ(receivedBy("tv").size(), 1u);
    ASSERT_EQ(pointer(tv, kEventAutoClick, kRowX, rowY(tv, 1)), "");
    ASSERT_EQ(receivedBy("tv").size(), 3u);
    EXPECT_EQ(receivedBy("tv")[2][kParamPopupTag], CTextView::kTagPopupList);
}

TEST_F(TextViewInput, TheRemoveGlyphRemovesTheHoveredRowAndKeepsTheSelection) {
    struct Case {
        int32_t selected, removed, selectedAfter;
    };
    // Removing the selected row leaves none selected. Removing row 0 above a selection of 2 moves
    // it to 1, so it stays on the same item. Removing a row below the selection changes nothing.
    for (const Case& c : {Case{2, 2, -1}, Case{2, 0, 1}, Case{0, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << ", removed " << c.removed);
        CTextView* tv =
            loadList("is-paragraph-removable=\"true\" remove-paragraph-image-set=\"shared::is.button\" "
                     "remove-paragraph-glyph=\"DynListArrow\"",
                     {"a", "b", "c", "d"});
        ASSERT_NE(tv, nullptr);
        // Set on the wrapper and not by a click, because a click would deliver a result and the
        // check that a removal sends nothing to the opener would fail.
        ASSERT_TRUE(tv->wrapper->setSelectedParagraph(c.selected));
        const double y = rowY(tv, c.removed);
        // The glyph belongs to the hovered row, so its rectangle has a width only after the
        // pointer has moved onto that row. The glyph's position can be worked out only after this
        // step.
        ASSERT_EQ(pointer(tv, kEventMouseMove, kRowX, y), "");
        ASSERT_GT(tv->removeGlyphRect[2], 0);
        // The rectangle holds x, y, width and height in the coordinates of the total box, while
        // pointer events take view coordinates. With x 140, width 10 and a box at 20, the glyph's
        // centre is at 140 + 5 - 20 = 125.
        const double gx = tv->removeGlyphRect[0] + tv->removeGlyphRect[2] * 0.5 - tv->area->totalBox.x;
        const double gy = tv->removeGlyphRect[1] + tv->removeGlyphRect[3] * 0.5 - tv->area->totalBox.y;
        ASSERT_EQ(pointer(tv, kEventMouseMove, gx, gy), "");
        ASSERT_TRUE(tv->removeGlyphHover);
        // The press is flagged as a double click, as happens when glyphs are clicked in quick
        // succession; the row must be removed all the same.
        ASSERT_EQ(pointer(tv, kEventMousePress, gx, gy, {{kParamIsDoubleClick, 1}}), "");
        ASSERT_EQ(pointer(tv, kEventMouseRelease, gx, gy), "");

        Texts expected{"a", "b", "c", "d"};
        expected.erase(expected.begin() + c.removed);
        EXPECT_EQ(shownTexts(tv), expected);
        const CValueList* values = at<CValueList>("root.values");
        // The row has to be gone from the value list too. If only the view dropped it, the next
        // update from the source would bring it back.
        ASSERT_EQ(values->getItemCount(), 3);
        EXPECT_EQ(values->getEntry(0).toStdString(), expected[0]);
        EXPECT_EQ(tv->wrapper->selectedParagraph, c.selectedAfter);
        EXPECT_EQ(tv->wrapper->hoverParagraph, -1);
        // The hovered row is found again at the next drawing preparation, at the release point.
        EXPECT_DOUBLE_EQ(tv->pendingHoverX, gx + tv->area->totalBox.x);
        EXPECT_DOUBLE_EQ(tv->pendingHoverY, gy + tv->area->totalBox.y);
        EXPECT_TRUE(receivedBy("opener").empty()); // a removal is no choice
        dropViews();
    }
}

TEST_F(TextViewInput, RemovingARowKeepsTheScrolledContentInPlace) {
    CTextView* tv =
        loadList("is-scrollable=\"true\" height=\"30\" is-paragraph-removable=\"true\" "
                 "remove-paragraph-image-set=\"shared::is.button\" remove-paragraph-glyph=\"DynListArrow\"",
                 {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(errorText(tv->updateLayout()), "");
    ASSERT_EQ(set(tv, kAttrOffsetY, "0.4"), "");
    // The second layout carries the new offset into the area's slots, which is where the starting
    // offset is read from below.
    ASSERT_EQ(errorText(tv->updateLayout()), "");
    double w = 0.0, before = 0.0, after = 0.0;
    tv->wrapper->getTextSize(&w, &before);
    const double offset = tv->area->value(kSlotOffsetY);
    // With an offset of 0 the expected value would be 0 whatever the removal did, so the test
    // needs a view that is really scrolled.
    ASSERT_GT(offset, 0.0);

    const int32_t row = 5;
    ASSERT_EQ(pointer(tv, kEventMouseMove, kRowX, rowY(tv, row)), "");
    const double gx = tv->removeGlyphRect[0] + tv->removeGlyphRect[2] * 0.5 - tv->area->totalBox.x;
    const double gy = tv->removeGlyphRect[1] + tv->removeGlyphRect[3] * 0.5 - tv->area->totalBox.y;
    ASSERT_EQ(pointer(tv, kEventMouseMove, gx, gy), "");
    ASSERT_EQ(pointer(tv, kEventMousePress, gx, gy), "");
    ASSERT_EQ(pointer(tv, kEventMouseRelease, gx, gy), "");
    ASSERT_EQ(tv->wrapper->getParagraphCount(), 9);
    tv->wrapper->getTextSize(&w, &after);
    const double ratio = tv->area->value(kSlotRatioY);
    // The offset is a fraction of the text height, so keeping the same pixels on top means
    // rescaling it. With heights 100 before and 90 after, 0.4 becomes 0.4 * 100 / 90, about 0.444.
    // The upper limit, 1 - ratio, keeps the view from scrolling past the end.
    EXPECT_NEAR(tv->getAttrReal(kAttrOffsetY), std::max(0.0, std::min(offset * before / after, 1.0 - ratio)),
                1e-9);
}

TEST_F(TextViewInput, EscapeRestoresTheTitleAsWrittenAndReportsTheCancel) {
    // The second title looks like an attribute expression. It must come back with its braces,
    // which is why it is set as a literal and compared as raw text.
    for (const char* title : {"old", "{x}"}) {
        SCOPED_TRACE(title);
        received().clear();
        CTextView* tv = loadView("");
        ASSERT_NE(tv, nullptr);
        ASSERT_EQ(errorText(tv->setAttributeLiteral(S(kAttrTitle), S(title), true)), "");
        hear(tv, kEventEditboxTextChanged);
        ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
        EXPECT_TRUE(tv->focused);
        EXPECT_EQ(tv->savedTitle.toStdString(), title);
        // With everything selected, the "n" typed next replaces the title, so the text differs
        // clearly from the saved one before Escape.
        ASSERT_EQ(key(tv, kKeySelectAll, true), "");
        ASSERT_EQ(key(tv, 'n'), "");
        EXPECT_EQ(shownTexts(tv), Texts{"n"});
        ASSERT_EQ(key(tv, kKeyEscape), "");
        // Escape only asks the window to drop the focus. The window here is a recorder that does
        // nothing about it, so the test has to send the blur itself.
        EXPECT_EQ(receivedNames(), Texts{"window:focus-lost"});
        // The window's focus change then blurs the view.
        ASSERT_EQ(errorText(tv->runEvent(S(kEventBlur))), "");
        EXPECT_FALSE(tv->focused);
        EXPECT_EQ(shownTexts(tv), Texts{title});
        EXPECT_EQ(tv->getAttrString(kAttrTitle).toStdString(), title);
        // One report for the whole edit: it is marked as cancelled and carries the restored title,
        // not the typed "n".
        ASSERT_EQ(CHook::pings().size(), 1u);
        EXPECT_EQ(CHook::pings()[0].text[kParamIsCancelled], "1");
        EXPECT_EQ(CHook::pings()[0].text[kParamText], title);
        CHook::pings().clear();
        dropViews();
    }
}

// A rename box takes the focus with its whole text selected; the user's click on the item, which lands
// in the box, keeps it selected, so typing replaces the name. The next click places the caret, and the
// selection it drops is no longer drawn.
TEST_F(TextViewInput, ATextSelectedWholeOnFocusKeepsItThroughTheFirstClick) {
    struct Case {
        const char* what;
        int clicks;
        Texts typed; // the text after typing "xy"
        bool drawnAfterClicks;
    } cases[] = {
        {"no click", 0, {"xy"}, true},
        {"one click", 1, {"xy"}, true},
        {"two clicks", 2, {"Defaultxy"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTextView* tv = loadView("title=\"Default\"");
        ASSERT_NE(tv, nullptr);
        CEventParams focus;
        // Focus taken by Tab is what selects the whole text, the state this test starts from.
        focus.findOrInsertC(kParamIsTab)->value.setInt(1);
        ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus), &focus)), "");
        // Reads the width of the second decoration area as last prepared; 0 means that no
        // selection is drawn. This checks the drawing, which could lag behind the engine's own
        // selection.
        auto drawnSelection = [&] { return tv->drawArea(tv->decorationDrawAreas[1])->pixelRect.w; };
        EXPECT_GT(drawnSelection(), 0);
        // Clicks right of the text, where a click places the caret at its end.
        const double y = rowY(tv, 0);
        for (int k = 0; k < c.clicks; ++k) {
            ASSERT_EQ(pointer(tv, kEventMousePress, 140.0, y, {{kParamIsButtonL, 1}}), "");
            ASSERT_EQ(pointer(tv, kEventMouseRelease, 140.0, y), "");
        }
        EXPECT_EQ(drawnSelection() > 0, c.drawnAfterClicks);
        ASSERT_EQ(key(tv, 'x'), "");
        ASSERT_EQ(key(tv, 'y'), "");
        EXPECT_EQ(shownTexts(tv), c.typed);
        EXPECT_EQ(drawnSelection(), 0) << "typing leaves no selection drawn";
        dropViews();
    }
}

TEST_F(TextViewInput, ReturnWithAcceptEnterOnlyDropsTheFocus) {
    CTextView* tv = loadView("is-accept-enter=\"true\" title=\"one\"");
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
    ASSERT_EQ(key(tv, kKeyReturn), "");
    EXPECT_EQ(shownTexts(tv), Texts{"one"});
    const std::vector<TReceived> window = receivedBy("window");
    ASSERT_EQ(window.size(), 1u);
    // A focus change that names no view: the focus is given up and not handed to another field.
    EXPECT_EQ(window[0].event, kEventChangeKeyFocus);
    EXPECT_EQ(window[0][kParamKeyFocusView], "");
    EXPECT_EQ(window[0][kParamIsTab], "0");

    // Without it, Return goes to the engine: a new paragraph.
    dropViews();
    tv = loadView("title=\"one\"");
    ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
    // Control with End puts the caret behind "one", so Return starts a second paragraph after the
    // text.
    ASSERT_EQ(key(tv, kKeyEnd, true), "");
    ASSERT_EQ(key(tv, kKeyReturn), "");
    EXPECT_EQ(tv->wrapper->getParagraphCount(), 2);
}

TEST_F(TextViewInput, TheOnScreenKeyboardGuardsTheFocusUntilTheEditEnds) {
    ASSERT_EQ(registerCreatorTablesOnce({windowRendererCreatorTable, globalSettingsCreatorTable}), "");
    // The clock stands still unless advanced, so the guard's end time can be compared with the
    // current time plus the guard's length without any tolerance.
    TFakeUiClock fake;
    CTextView* tv = loadView("title=\"t\" is-virtual-keyboard-allowed=\"true\"");
    ASSERT_NE(tv, nullptr);
    // The settings (the keyboard shown), and a bare renderer as the window: only its guard is used.
    CObject* ui = root->findObject(S("ui"));
    CObject* settings = nullptr;
    ASSERT_EQ(errorText(ui->addChild(&settings, S(kTagGlobalSettings), S("global-settings"), true)), "");
    runPhasesOf(settings);
    // The recorder that loadView installed has to go first, because the renderer takes over its
    // name and the view finds its window by that name.
    ui->findChild(S("window"))->destroy();
    CObject* window = nullptr;
    ASSERT_EQ(errorText(ui->addChild(&window, S(kTagWindowRenderer), S("window"), true)), "");
    auto* renderer = dynamic_cast<CWindowRenderer*>(window);
    ASSERT_NE(renderer, nullptr);

    ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
    EXPECT_TRUE(tv->keyboardRequested);
    EXPECT_DOUBLE_EQ(renderer->focusLostGuard,
                     plat::uiClock().nowSeconds() + CWindowRenderer::kFocusLostGuardSeconds);
    // Escape ends the edit: the guard goes, so the focus can go too.
    ASSERT_EQ(key(tv, kKeyEscape), "");
    EXPECT_DOUBLE_EQ(renderer->focusLostGuard, 0.0);

    // A second focus arms the guard again, so that the wheel can be shown to clear it on its own,
    // independently of Escape.
    ASSERT_EQ(errorText(tv->runEvent(S(kEventFocus))), "");
    EXPECT_GT(renderer->focusLostGuard, 0.0);
    ASSERT_EQ(pointer(tv, kEventMouseWheel, 1.0, 1.0), "");
    EXPECT_DOUBLE_EQ(renderer->focusLostGuard, 0.0);
}

TEST_F(TextViewInput, TabMovesThroughTheShownEnabledMembersAndWraps) {
    const std::string member = " value-list-manual-tag=\"ui:value-list-manual\" tab-group=\"mix.main#1\" ";
    const std::string font = std::string(" font-name=\"") + kTestFontPath + "\" ";
    // The group's order is a, b, c, d, tv, as loadView puts these before the view. Here b is
    // hidden and c sits in a disabled parent, so Tab passes only through a, d and tv. "solo" has a
    // group to itself.
    const std::string before =
        "<ui:textview name=\"a\" title=\"a\"" + font + member + "/>" +
        "<ui:textview name=\"b\" title=\"b\" is-hidden=\"true\"" + font + member + "/>" +
        "<ui:view name=\"off\" is-disabled=\"true\"><ui:textview name=\"c\" title=\"c\"" + font + member +
        "/></ui:view>" + "<ui:textview name=\"d\" title=\"d\" is-editbox-on-dblclick=\"true\"" + font +
        member + "/>" + "<ui:textview name=\"solo\" title=\"s\"" + font +
        "value-list-manual-tag=\"ui:value-list-manual\" tab-group=\"solo\"/>";
    CTextView* tv = loadView("title=\"tv\"" + member, "", before);
    ASSERT_NE(tv, nullptr);
    auto* a = at<CTextView>("root.a");
    auto* d = at<CTextView>("root.d");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(d, nullptr);

    struct Case {
        CTextView* from;
        bool backward;
        const char* focused; // the view asked to take the focus; "" when the edit of d was requested
    };
    // From tv, Tab wraps to a; from a it skips b and c and reaches d. Backwards, a wraps to tv and
    // tv goes to d. Since d edits on a double click, it gets an edit request in place of the
    // focus.
    for (const Case& c : {Case{tv, false, "root.a"}, Case{a, false, ""}, Case{a, true, "root.tv"},
                          Case{d, false, "root.tv"}, Case{tv, true, ""}}) {
        SCOPED_TRACE(c.from->getFullName().toStdString() + (c.backward ? " shift+tab" : " tab"));
        received().clear();
        // No layout runs between the cases to use up the request, so a flag left from an earlier
        // case would be taken for a new one.
        d->editBoxRequested = false;
        ASSERT_EQ(key(c.from, kKeyTab, false, c.backward), "");
        const std::vector<TReceived> window = receivedBy("window");
        if (*c.focused) {
            ASSERT_EQ(window.size(), 1u);
            EXPECT_EQ(window[0][kParamKeyFocusView], c.focused);
            EXPECT_EQ(window[0][kParamIsTab], "1");
            EXPECT_FALSE(d->editBoxRequested);
        } else {
            EXPECT_TRUE(window.empty());
            EXPECT_TRUE(d->editBoxRequested);
            EXPECT_EQ(d->editParagraph, 0);
        }
    }

    // A group of one: nothing.
    received().clear();
    ASSERT_EQ(key(at<CTextView>("root.solo"), kKeyTab), "");
    EXPECT_TRUE(received().empty());
}

TEST_F(TextViewInput, EditBoxAnswersWriteTheirParagraph) {
    // A double-click edit box edits its one line, whatever index the answer names.
    CTextView* tv = loadView("is-editbox-on-dblclick=\"true\" is-read-only=\"true\" title=\"old\"");
    ASSERT_NE(tv, nullptr);
    hear(tv, CTextView::kEventParagraphTextChanged);
    // A hand-made temporary edit box, as the view opens one.
    CObject* box = nullptr;
    ASSERT_EQ(errorText(tv->addChild(&box, S("core:object"), S("temp-editbox"), true)), "");
    runPhasesOf(box);
    // These two fields are the view's record of an open box: its path and the row being edited.
    // They are set by hand to match the child just added.
    tv->editBoxName = box->getFullName();
    tv->editedParagraph = 0;
    auto answer = [](CTextView* view, const char* text, int32_t index, bool cancelled = false) {
        CEventParams params;
        params.findOrInsertC(kParamText)->value.setString(S(text));
        params.findOrInsertC(kParamParagraphIndex)->value.setInt(index);
        params.findOrInsertC(kParamIsCancelled)->value.setInt(cancelled ? 1 : 0);
        return errorText(view->runEvent(S(kEventEditboxTextChanged), &params));
    };
    // The answer names row 3, but the view has a single line. The text goes to row 0, and the
    // event checked below reports 0 as well.
    ASSERT_EQ(answer(tv, "new", 3), "");
    EXPECT_EQ(shownTexts(tv), Texts{"new"});
    ASSERT_EQ(CHook::pings().size(), 1u);
    EXPECT_EQ(CHook::pings()[0].text[kParamParagraphIndex], "0");
    EXPECT_TRUE(tv->editBoxName.isEmpty());
    EXPECT_EQ(tv->editedParagraph, -1);
    // The view forgets the box at once, but the child itself is removed only when the loop runs
    // its pending work.
    loop.runPending();
    EXPECT_EQ(tv->findChild(S("temp-editbox")), nullptr);
    dropViews();

    // A list: the answer names the row; an empty text writes "editbox-empty-value"; a row the list no
    // longer has, and a cancelled answer, write nothing.
    CHook::pings().clear();
    tv = loadList("editbox-empty-value=\"(unnamed)\"", {"a", "b", "c"});
    hear(tv, CTextView::kEventParagraphTextChanged);
    ASSERT_EQ(answer(tv, "", 1), "");
    EXPECT_EQ(shownTexts(tv), (Texts{"a", "(unnamed)", "c"}));
    // The list shrinks to two rows, so the answer for row 2 comes too late, as when the source
    // changes while a box is open.
    setValues("root.values", {"a", "b"});
    CHook::pings().clear();
    ASSERT_EQ(answer(tv, "renamed", 2), "");
    ASSERT_EQ(answer(tv, "renamed", 0, true), "");
    EXPECT_EQ(shownTexts(tv), (Texts{"a", "b"}));
    EXPECT_TRUE(CHook::pings().empty());
}

TEST_F(TextViewInput, AClickOnTheSelectedRowEditsItAfterTheDelay) {
    TFakeUiClock fake;
    plat::FakeClock& clock = fake.clock;
    CTextView* tv = loadList("is-editbox-on-click=\"true\" paragraph-click-edit-delay=\"0.5\" "
                             "interval-timer-tag=\"ui:interval-timer\"",
                             {"a", "b", "c"});
    ASSERT_NE(tv, nullptr);
    // The selection goes from -1 to 1 here, and a click that changes the selection starts no edit.
    // Only the second click, on a row already selected, starts the delay.
    click(tv, 1);
    EXPECT_EQ(tv->editDelayTimer, nullptr); // the click changed the selection
    click(tv, 1);
    ASSERT_NE(tv->editDelayTimer, nullptr);
    EXPECT_DOUBLE_EQ(tv->editDelayTimer->getAttrReal(kAttrIntervalSeconds), 0.5);

    clock.advance(0.4);
    // Advancing the clock alone does not fire the timer; it is driven by the window's render
    // event, so each step of time is followed by one. At 0.4 of 0.5 seconds nothing may happen
    // yet.
    ASSERT_EQ(errorText(window_->postEvent(S(kEventRender), false)), "");
    EXPECT_FALSE(tv->editBoxRequested);
    clock.advance(0.1);
    // The total is now exactly the delay of 0.5, so the edit has to start on reaching it, not only
    // after passing it.
    ASSERT_EQ(errorText(window_->postEvent(S(kEventRender), false)), "");
    EXPECT_TRUE(tv->editBoxRequested);
    EXPECT_EQ(tv->editParagraph, -1); // the selected row
    EXPECT_EQ(tv->editDelayTimer, nullptr);
    loop.runPending();
    EXPECT_EQ(tv->findChild(S(CTextView::kEditboxTimerName)), nullptr);
}

// After an edit one click on the selected row edits it again, as the first time; only the press that
// ends an open edit starts no new one.
TEST_F(TextViewInput, OneClickEditsTheSelectedRowAgainAfterAnEdit) {
    CTextView* tv = loadList("is-editbox-on-click=\"true\" paragraph-click-edit-delay=\"0.5\" "
                             "interval-timer-tag=\"ui:interval-timer\"",
                             {"a", "b", "c"});
    ASSERT_NE(tv, nullptr);
    click(tv, 1);
    auto answer = [&] {
        CEventParams params;
        params.findOrInsertC(kParamText)->value.setString(S("renamed"));
        params.findOrInsertC(kParamParagraphIndex)->value.setInt(1);
        EXPECT_EQ(errorText(tv->runEvent(S(kEventEditboxTextChanged), &params)), "");
    };
    const double y = rowY(tv, 1);
    struct Case {
        const char* what;
        bool boxOpen;      // an edit box is open when the press comes
        bool answerFirst;  // the edit is answered (by a key) before the press, else during it
        bool editsAfterIt; // the release starts the delayed edit
    };
    // The cases run on one view, in this order, and each begins in the state the last one left.
    // The third shows that the press which ended an edit in the second does not hold back the
    // click after it.
    for (const Case& c : {Case{"an edit answered by a key", false, true, true},
                          Case{"a press that ends the open edit", true, false, false},
                          Case{"the next click", false, false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.boxOpen) {
            CObject* box = nullptr;
            ASSERT_EQ(errorText(tv->addChild(&box, S("core:object"), S("temp-editbox"), true)), "");
            runPhasesOf(box);
            tv->editBoxName = box->getFullName();
            tv->editedParagraph = 1;
        }
        if (c.answerFirst) answer();
        ASSERT_EQ(pointer(tv, kEventMouseMove, kRowX, y), "");
        ASSERT_EQ(pointer(tv, kEventMousePress, kRowX, y, {{kParamIsButtonL, 1}}), "");
        // The open box answers between the press and the release, as it does when the press takes
        // the focus away from it. By the release the box is gone, yet no new edit may start.
        if (c.boxOpen) answer();
        ASSERT_EQ(pointer(tv, kEventMouseRelease, kRowX, y), "");
        // The first case leaves a timer set, so an empty pointer in the second also means that the
        // earlier delay was dropped.
        EXPECT_EQ(tv->editDelayTimer != nullptr, c.editsAfterIt);
        loop.runPending();
    }
}

TEST_F(TextViewInput, ARenameEventDecidesAboutTheEdit) {
    CTextView* tv = loadView(
        "title=\"t\" editbox-can-rename-event=\"can-rename\" editbox-can-rename-target=\"ui.window\"");
    ASSERT_NE(tv, nullptr);
    // With true the decision is left to the rename event: the window receives it and no box is
    // requested. With false, below, the event is skipped and the request is made directly.
    ASSERT_EQ(errorText(tv->startParagraphEdit(2, true)), "");
    EXPECT_EQ(receivedNames(), Texts{"window:can-rename"});
    EXPECT_FALSE(tv->editBoxRequested);
    ASSERT_EQ(errorText(tv->startParagraphEdit(2, false)), "");
    EXPECT_TRUE(tv->editBoxRequested);
    EXPECT_EQ(tv->editParagraph, 2);
}

TEST_F(TextViewInput, PasteReplacesTheWholeTextAndCommits) {
    // A clipboard in memory keeps the test apart from the system's. The test owns it while
    // CClipboard gets only a pointer, so the pointer is reset at the end, before the backend goes
    // away.
    std::unique_ptr<plat::ClipboardBackend> backend = plat::makeMemoryClipboard();
    CClipboard::useBackend(backend.get());
    CTextView* tv = loadView("title=\"old text\"");
    ASSERT_NE(tv, nullptr);
    hear(tv, kEventTextChanged);
    CClipboard::setText(S("pasted"));
    ASSERT_EQ(errorText(tv->runEvent(S(kEventPaste))), "");
    EXPECT_EQ(shownTexts(tv), Texts{"pasted"});
    EXPECT_EQ(CHook::pings().size(), 1u);

    // "copy" takes the whole text whatever is selected.
    CClipboard::setText(S(""));
    // The clipboard was emptied just before, so the text read back can only come from this copy
    // and not from the paste above.
    ASSERT_EQ(errorText(tv->runEvent(S(kEventCopy))), "");
    CString copied;
    CClipboard::getText(copied);
    EXPECT_EQ(copied.toStdString(), "pasted");
    CClipboard::useBackend(nullptr);
}

} // namespace
} // namespace qel::test
