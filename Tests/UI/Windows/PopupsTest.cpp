// The popup side of views: toggles that open, close, forget and replace popups, where a popup goes and
// how wide it is, results forwarded to their target, and error popups.
#include "Support/TempDir.h"
#include "WindowLifeSupport.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Most tests send popup-toggle to the button and read the outcome from the window log, the
// opener's waiting requests, the popup counter and what the button remembers of its popup.
class Popups : public WindowLife {
protected:
    // "popup-toggle" on the button with the popup tag and switches given as name, value pairs.
    std::string toggle(const char* tag,
                       std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
        CEventParams params;
        params.findOrInsertC(kParamPopupTag)->value.setString(S(tag));
        for (const auto& [name, value] : extra) params.findOrInsertC(name)->value.setFromString(S(value));
        // Empty text means that the event ended without an error, whether or not a popup was
        // opened.
        return errorText(button->runEvent(S(kEventPopupToggle), &params));
    }
    CView* viewAt(const char* path) { return tree.at<CView>(path); }
    // Lets the bridged releases run and the opener's timer tick once.
    void settle() {
        // Releases come first, so that the tick after them finds the old window gone and can serve
        // a request that waited for it.
        tree.system.runPending();
        tree.system.advance(0.2);
    }
};

TEST_F(Popups, TheFirstToggleOpensPopupOneAndTheSecondClosesAndForgetsIt) {
    load();
    EXPECT_EQ(toggle("test:popup"), "");
    ASSERT_NE(viewAt("ui.main.button.popup-1"), nullptr);
    // The button remembers the window inside the popup, not the popup view itself, hence the
    // ending ".window".
    EXPECT_EQ(button->popupPath.value_or(CString()), S("ui.main.button.popup-1.window"));
    EXPECT_EQ(button->isPopupOpen, 1);
    EXPECT_EQ(data->getPopupCounter(), 1u);

    // Leaves only the second toggle's events in the log.
    gWindowLog.clear();
    EXPECT_EQ(toggle("test:popup"), "");
    EXPECT_THAT(gWindowLog, Contains("ui.main.button.popup-1.window close-window"));
    // The button forgets the popup within the toggle, while the popup view stays in the tree until
    // the pending release has run.
    EXPECT_FALSE(button->popupPath.has_value());
    EXPECT_EQ(button->isPopupOpen, 0);
    EXPECT_EQ(data->getPopupCounter(), 1u); // no request
    EXPECT_EQ(opener->requestCount(), 0);
    tree.system.runPending();
    EXPECT_EQ(viewAt("ui.main.button.popup-1"), nullptr);
}

TEST_F(Popups, AlwaysCreateReplacesThePopupOnceTheOldOneIsGone) {
    load();
    EXPECT_EQ(toggle("test:popup"), "");
    // Without the switch this second toggle would only close the popup, as in the test before.
    // With it, the toggle also asks for a new one.
    EXPECT_EQ(toggle("test:popup", {{kParamAlwaysCreate, "1"}}), "");
    // The old window's close is done but its release waits for the bridge: the request waits for it.
    ASSERT_EQ(opener->requestCount(), 1);
    EXPECT_EQ(opener->requestAt(0)->waitPath, S("ui.main.button.popup-1.window"));
    // The counter moves on for the new request, so the new popup does not share a name with the
    // one still being released.
    EXPECT_EQ(opener->requestAt(0)->windowName, S("popup-2"));
    settle();
    EXPECT_EQ(viewAt("ui.main.button.popup-1"), nullptr);
    ASSERT_NE(viewAt("ui.main.button.popup-2"), nullptr);
    EXPECT_EQ(button->popupPath.value_or(CString()), S("ui.main.button.popup-2.window"));
}

TEST_F(Popups, AGoneLocalPopupWithAlwaysCloseIsOnlyForgotten) {
    load();
    // Set by hand to a path that names nothing, as if the popup had gone without the button being
    // told.
    button->popupPath = S("ui.main.button.gone.window");
    button->isPopupOpen = 1;
    EXPECT_EQ(toggle("test:popup", {{kParamAlwaysClose, "true"}}), "");
    EXPECT_FALSE(button->popupPath.has_value());
    EXPECT_EQ(button->isPopupOpen, 0);
    // A counter still at zero shows that the toggle did not go on to request a popup.
    EXPECT_EQ(data->getPopupCounter(), 0u);
    EXPECT_TRUE(gWindowLog.empty());
}

TEST_F(Popups, ASeparateWindowIsKeptByTheTopRootViewAndClosedByTheNextToggle) {
    load();
    EXPECT_EQ(toggle("test:separate"), "");
    // A separate window is filed in the root view under its tag, while a local popup is remembered
    // by the button in popupPath.
    const auto* entry = main->popupWindows.find(S("test:separate"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, S("ui.main.button.popup-1.window"));
    EXPECT_FALSE(button->popupPath.has_value());
    gWindowLog.clear();
    tree.system.advance(0.5); // the next click, later than the double-click time
    EXPECT_EQ(toggle("test:separate"), "");
    EXPECT_THAT(gWindowLog, Contains("ui.main.button.popup-1.window close-window"));
    EXPECT_EQ(opener->requestCount(), 0);
}

// The rest of a double click on the button that opened a separate window (a toggle within the
// double-click time of the request) leaves the window open; a toggle after that time closes it.
TEST_F(Popups, ASeparateWindowStaysAtAToggleWithinTheDoubleClickTime) {
    load();
    EXPECT_EQ(toggle("test:separate"), "");
    ASSERT_NE(viewAt("ui.main.button.popup-1"), nullptr);
    gWindowLog.clear();
    // Within the double-click time, so the toggle is swallowed: it neither closes the window nor
    // asks for another.
    tree.system.advance(0.3);
    EXPECT_EQ(toggle("test:separate"), "");
    EXPECT_THAT(gWindowLog, Not(Contains("ui.main.button.popup-1.window close-window")));
    EXPECT_NE(viewAt("ui.main.button.popup-1"), nullptr);
    EXPECT_EQ(opener->requestCount(), 0);
    // Now 0.5 seconds after the request, but only 0.2 after the swallowed toggle. Since 0.3
    // already counted as a double click, closing here shows that the time runs from the request
    // and that a swallowed toggle does not restart it.
    tree.system.advance(0.2);
    EXPECT_EQ(toggle("test:separate"), "");
    EXPECT_THAT(gWindowLog, Contains("ui.main.button.popup-1.window close-window"));
}

TEST_F(Popups, ThePopupGoesBelowTheViewOrAtManualCoordinatesWithItsWidth) {
    load();
    // In the sums below T multiplies the shifts and width changes, P turns box units into window
    // coordinates, and the window's actual position is added last. The box is already in scaled
    // units and is not multiplied by T.
    CWindowScale* scale = window->getWindowScale();
    ASSERT_NE(scale, nullptr);
    scale->totalScale = 2.0;    // T
    scale->pixelScaleInv = 0.5; // P
    ASSERT_EQ(errorText(window->setAttributeDouble(S(kAttrActualX), 100.0, false)), "");
    ASSERT_EQ(errorText(window->setAttributeDouble(S(kAttrActualY), 50.0, false)), "");
    // Left 40, top 20, width 200, height 30: the popup's place below the button starts from the
    // corner (40, 50).
    button->area->totalBox = TAreaRect{40.0, 20.0, 200.0, 30.0};

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> extra;
        double x, y;
        double width; // 0: "compact"
        int32_t manual;
    };
    // Manual coordinates leave the button's box out of the sum. The last two cases give no shift,
    // which counts as zero, so x is 100 + 40 x 0.5 = 120.
    const Case cases[] = {
        // x = 100 + (40 + 5 x 2) x 0.5, y = 50 + (20 + 30) x 0.5
        {"below", {{kParamShiftX, "5"}}, 125.0, 75.0, 0.0, 0},
        // x = 100 + 10 x 2 x 0.5, y = 50 + 4 x 2 x 0.5
        {"manual",
         {{kParamIsManualCoords, "1"}, {kParamShiftX, "10"}, {kParamShiftY, "4"}},
         110.0,
         54.0,
         0.0,
         1},
        // width (0 x 2 + 200) / 2
        {"same width", {{kParamIsSameWidth, "1"}, {kParamWidthModif, "0"}}, 120.0, 75.0, 100.0, 0},
        // width (10 x 2 + 200) / 2
        {"wider", {{kParamIsSameWidth, "1"}, {kParamWidthModif, "10"}}, 120.0, 75.0, 110.0, 0},
    };
    // Follows the popup counter: each case opens one more popup, popup-1 to popup-4.
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventParams params;
        params.findOrInsertC(kParamPopupTag)->value.setString(S("test:plain"));
        for (const auto& [name, value] : c.extra) params.findOrInsertC(name)->value.setFromString(S(value));
        ASSERT_EQ(errorText(button->runEvent(S(kEventPopupToggle), &params)), "");
        const std::string path = "ui.main.button.popup-" + std::to_string(++n);
        CView* popup = tree.at<CView>(path.c_str());
        ASSERT_NE(popup, nullptr);
        EXPECT_DOUBLE_EQ(popup->getAttrReal(kAttrWindowX), c.x);
        EXPECT_DOUBLE_EQ(popup->getAttrReal(kAttrWindowY), c.y);
        // A compact width is passed as a text and a computed one as a number, so the same
        // attribute is read in two ways.
        if (c.width == 0.0)
            EXPECT_EQ(popup->getAttrString(kParamPopupWidth), S(kPopupWidthCompact));
        else
            EXPECT_DOUBLE_EQ(popup->getAttrReal(kParamPopupWidth), c.width);
        EXPECT_EQ(popup->getAttrInt(kParamIsManualCoords), c.manual);
        EXPECT_EQ(popup->getAttrString(kAttrOpener), S("ui.main.button"));
        EXPECT_EQ(popup->getAttrString(kParamWindowTag), S("test:plain"));
        // These only steer the toggle and must not reach the popup as attributes. The manual
        // coordinates flag, checked above, does reach it.
        for (const char* dropped :
             {kParamShiftX, kParamShiftY, kParamIsSameWidth, kParamWidthModif, kParamDoShowError})
            EXPECT_EQ(popup->findAttr(S(dropped)), nullptr) << dropped;
    }
}

TEST_F(Popups, AResultFromTheViewItselfIsALoopAndGoesNowhere) {
    load();
    CEventParams params;
    // The source is the receiving button itself, which is how a result that came back to its
    // sender is recognised.
    params.findOrInsertC(kParamSource)->value.setString(S("ui.main.button"));
    CConsoleCapture capture;
    EXPECT_EQ(errorText(button->runEvent(S(kEventPopupResult), &params)), "");
    EXPECT_THAT(capture.lines(),
                ElementsAre("Infinite loop caused by popup-result-target // ui.main.button"));
    // One entry only: the event was not sent on. The loop is reported on the console, and the
    // caller gets no error.
    EXPECT_THAT(gWindowLog, ElementsAre("ui.main.button popup-result ui.main.button"));
}

TEST_F(Popups, AResultGoesToItsTargetWithItsSourceThenThePopupCloses) {
    load();
    EXPECT_EQ(toggle("test:popup"), "");
    auto* list = tree.at<CView>("ui.main.button.popup-1.list");
    ASSERT_NE(list, nullptr);
    // The events of opening the popup would otherwise break the exact list below.
    gWindowLog.clear();
    CEventParams params;
    // No source is given, so the list logs "-". The source that the button then sees was added
    // when the result was forwarded.
    params.findOrInsertC("value")->value.setInt(3);
    EXPECT_EQ(errorText(list->runEvent(S(kEventPopupResult), &params)), "");
    EXPECT_THAT(gWindowLog,
                ElementsAre("ui.main.button.popup-1.list popup-result -",
                            "ui.main.button popup-result ui.main.button.popup-1.list",
                            "ui.main.window popup-close", "ui.main.button.popup-1.window popup-close"));
}

TEST_F(Popups, TwoErrorsInARowLeaveTheSecondPopup) {
    load();
    EXPECT_TRUE(button->showErrorMessage(
        QEL_RAISE_IN(S("ui.main.button"), "@qelstr_T_t_First First trouble."), S(""), true));
    ASSERT_NE(viewAt("ui.main.button.popup-1"), nullptr);
    EXPECT_TRUE(button->showErrorMessage(
        QEL_RAISE_IN(S("ui.main.button"), "@qelstr_T_t_Second Second trouble."), S(""), true));
    // The second popup waits for the first to be released, so it appears only after the releases
    // and a tick.
    settle();
    EXPECT_EQ(viewAt("ui.main.button.popup-1"), nullptr);
    CView* second = viewAt("ui.main.button.popup-2");
    ASSERT_NE(second, nullptr);
    // The word beginning with @ in the raised text is not part of the message shown.
    EXPECT_EQ(second->getAttrString(kParamTitleMessage), S("Second trouble."));
    EXPECT_EQ(second->getAttrString(kParamOwnerWindow), S("ui.main"));
    // The reverse of the last argument of showErrorMessage: true gives 0 here, and false gives 1
    // in the next test.
    EXPECT_EQ(second->getAttrInt(kParamIsCopyHidden), 0);
    // Without an error there is nothing to show, and the result says so.
    EXPECT_FALSE(button->showErrorMessage(nullptr, S(""), true));
}

TEST_F(Popups, TheErrorTextIsItsFirstLineUnlessALogFileIsKept) {
    load();
    ASSERT_EQ(errorText(button->setAttribute(S(kAttrWinErrorMessageTag), S("test:plain"), true)), "");
    // Builds a new error for each call: a cause wrapped once, so that its full text has more than
    // the one line shown by default.
    auto twoLines = [] {
        return QEL_WRAP_IN(QEL_RAISE_IN(S("ui.inner"), "@qelstr_T_t_Inner Inner cause."), S("ui.outer"));
    };
    EXPECT_TRUE(button->showErrorMessage(twoLines(), S("  Oops \r\n"), false));
    CView* first = viewAt("ui.main.button.popup-1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getAttrString(kParamTitleMessage), S("Inner cause."));
    // Blanks and line ends around the given title are trimmed.
    EXPECT_EQ(first->getAttrString(kParamTitle), S("Oops"));
    EXPECT_EQ(first->getAttrInt(kParamIsCopyHidden), 1);

    TempDir dir("ui-window-life-log");
    // Keeping a log file is what switches the popup from the first line to the full text.
    setConsoleLogPath((dir.path() + "/log.txt").c_str());
    EXPECT_TRUE(button->showErrorMessage(twoLines(), S(""), true));
    // The path is a global setting and must be reset, or later tests would get the long text too.
    // The message was already built in the call above, so the reset does not shorten it.
    setConsoleLogPath(nullptr);
    settle();
    CView* second = viewAt("ui.main.button.popup-2");
    ASSERT_NE(second, nullptr);
    const std::string text = second->getAttrString(kParamTitleMessage).toStdString();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text; // three lines, the last end trimmed
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the cause.
    EXPECT_EQ(text.rfind("Inner cause.\n", 0), 0u) << text;
    // An empty title leaves the attribute out altogether instead of setting it to an empty text.
    EXPECT_EQ(second->findAttr(S(kParamTitle)), nullptr);
}

} // namespace
} // namespace qel::test
