// The value readout against the channel tests' audio side: its registration, the shown text and its
// fallbacks, commits of typed text (one edit and one undo entry, or none), titles kept literally, a
// readout without a source, and the drag, wheel and cancel gestures through its controller.
#include "Core/CConsole.h"
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CReadOut.h"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::HasSubstr;

// The controller template of the readouts: the test world's interface client, timers and groups.
constexpr const char* kControllerTemplate =
    R"(<template name="test:controller"><ui:ui-param-controller interface-client="client"
         timer-tag="ui:update-timer" active-audio-groups="ui.groups"/></template>
       <template name="test:not-a-controller"><ui:view/></template>)";

// Tests set up their bridges and start values first, because the readouts name the bridges in
// their attributes. They then load the readouts and drive them with events.
class ReadOut : public GestureWorld {
protected:
    // Loads readouts (their attributes in each entry) under "main" beside the controller templates.
    void loadReadOuts(std::initializer_list<std::pair<const char*, std::string>> readouts) {
        // The templates open every document, so a readout's ui-param-controller-tag can name
        // test:controller or test:not-a-controller. Tests that need neither carry them too.
        std::string body = kControllerTemplate;
        // The attributes go into the tag as they are, without escaping, so each entry must already
        // be a run of name="value" pairs.
        for (const auto& [name, attrs] : readouts)
            body += std::string("<ui:readout name=\"") + name +
                    "\" width=\"40\" height=\"16\" placement=\"left\" ui-param-tag=\"ui:ui-param\" " + attrs +
                    "/>";
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(loadEditor(body), "");
    }
    CReadOut* readout(const char* name) { return find<CReadOut>(std::string("main.") + name); }
    static std::string title(CReadOut* r) { return r->getAttrString(kAttrTitle).toStdString(); }
    // The answer of a closed edit box with the typed text, as the text view receives it.
    static std::string commit(CReadOut* r, const char* typed) {
        CEventParams params;
        // The typed text goes in as a literal, since BracesInTextsStayText sends texts such as {a}
        // that must arrive unchanged.
        params.findOrInsertC(kParamText)->value.setLiteralString(S(typed));
        params.findOrInsertC(kParamIsCancelled)->value.setInt(0);
        // An empty result only says that the event ran without an error. A text the converter
        // refuses gives "" as well, so callers must also look at the value and the undo history.
        return errorText(r->runEvent(S(kEventEditboxTextChanged), &params));
    }
    // The parameter's own text of element 0 in group 0, as its converter writes it.
    static std::string paramText(CParamBridge* b, int32_t group = 0) {
        CString out;
        // Tests compare titles with this text instead of a written-out number, so they don't
        // depend on how the converter formats a value.
        b->getValueText(group, 0, 0, out, 0);
        return out.toStdString();
    }
    // A one-group string parameter (the text converter) and its bridge.
    CParamBridge* stringBridge(const char* name, const char* param) {
        CAudioParamInfo* info = makeTestInfo(name, 1, true);
        // The text converter has to be the only one, so the names that came with the info are
        // dropped first. The new list is parsed before the parameter is added.
        info->converterNames.clear();
        info->converterNames.addCString("shared::audio.paramcvt.text");
        EXPECT_EQ(errorText(info->parseConverterNames()), "");
        addAudioParam(param, info);
        // The bridge's name is derived from the parameter's: "Empty" gives "Empty-bridge", which
        // is what the readouts' bridge and bridge-def attributes must say.
        return bridge((std::string(name) + "-bridge").c_str(), param);
    }
    void setText(CParamBridge* b, const char* text) {
        // The pump belongs to the write, so a test can load readouts straight after this call.
        b->setTextValue(0, 0, 0, S(text));
        pump();
    }

    // Set by the tests that use the two-group parameter and null in the others. The test framework
    // builds a new fixture for each test, so no pointer carries over.
    CParamBridge* two = nullptr;
};

TEST_F(ReadOut, TheTagMakesTheReadOutWithItsRow) {
    // The result lists what differs from the expected table, so "" means that the text view's rows
    // plus the element attribute are all there.
    EXPECT_EQ(registrationProblems<CReadOut>(kTagReadOut, CTextView::initClassInfo,
                                             {{kAttrElement, RowKind::attribute}}),
              "");
    // loadReadOuts gives this readout a ui-param-tag like any other, but no bridge. The checks
    // below show that the tag alone does not make a parameter child.
    loadReadOuts({{"plain", ""}});
    CReadOut* r = readout("plain");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->element, -1) << "no parameter: the element is never stored";
    EXPECT_EQ(r->uiParam, nullptr);
    EXPECT_TRUE(r->children.isEmpty()) << "without a source the readout makes no children";
}

TEST_F(ReadOut, TheShownTextAndItsFallbacks) {
    two = bridge("two-bridge", "test.two");
    // Nothing is ever written to this parameter, so its own text stays empty and the readout has
    // to fall back.
    CParamBridge* empty = stringBridge("Empty", "test.empty");
    CParamBridge* named = stringBridge("Named", "test.named");
    setText(named, "from the default");
    setReal(two, 0, 0.25);
    struct TCase {
        const char* what;
        std::string attrs;
        bool disabled;
        std::string shown; // "=two": the two-group parameter's own text
    };
    // Being disabled comes from element -2, not from a missing text: the rows on Empty-bridge show
    // a substitute and stay enabled.
    const TCase cases[] = {
        {"element 0: the parameter's text", "bridge=\"two-bridge\" group-selector=\"0\" element=\"0\"", false,
         "=two"},
        {"element -2: disabled, the default value",
         "bridge=\"two-bridge\" group-selector=\"0\" element=\"-2\" default-value=\"n/a\"", true, "n/a"},
        {"element -2 without a default value: empty",
         "bridge=\"two-bridge\" group-selector=\"0\" element=\"-2\"", true, ""},
        {"no text: the default value", "bridge=\"Empty-bridge\" element=\"0\" default-value=\"0\"", false,
         "0"},
        {"no text: the default parameter's text",
         "bridge=\"Empty-bridge\" bridge-def=\"Named-bridge\" element=\"0\"", false, "from the default"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "r" + std::to_string(n++);
        loadReadOuts({{name.c_str(), c.attrs}});
        CReadOut* r = readout(name.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->isDisabled != 0, c.disabled);
        // "=two" is resolved here, at run time, because the expected text is whatever the
        // converter writes for 0.25.
        EXPECT_EQ(title(r), c.shown == "=two" ? paramText(two) : c.shown);
        // Only the tree under "main" goes away before the next case loads its own; the bridges are
        // used again by the following rows.
        find<CObject>("main")->destroy();
    }
    (void)empty;
}

TEST_F(ReadOut, BracesInTextsStayText) {
    CParamBridge* named = stringBridge("Named", "test.named");
    setText(named, "{a}");
    loadReadOuts({{"bound", "bridge=\"Named-bridge\" element=\"0\""}, {"plain", ""}});
    EXPECT_EQ(title(readout("bound")), "{a}") << "the parameter's text shown as is";
    // Without a parameter the title itself takes the typed text, while the bound readout below
    // sends it through the parameter and shows what comes back. Both ways have to keep the braces.
    ASSERT_EQ(commit(readout("plain"), "{a}"), "");
    EXPECT_EQ(title(readout("plain")), "{a}") << "typed braces stay text";
    // No pump follows: the parameter and the title must hold the new text as soon as the event
    // returns.
    ASSERT_EQ(commit(readout("bound"), "{b}"), "");
    EXPECT_EQ(paramText(named), "{b}") << "a string parameter stores the typed text unchanged";
    EXPECT_EQ(title(readout("bound")), "{b}");
}

TEST_F(ReadOut, TypedTextIsOneEditOrNone) {
    two = bridge("two-bridge", "test.two");
    struct TCase {
        const char* what;
        const char* defaultValue;
        const char* typed;
        double expected;
        size_t entries;
    };
    // From 0.25 each time.
    const TCase cases[] = {
        {"a new value: one edit", "", "0.4", 0.4, 1},
        {"an empty text: the default value", "0.1", "", 0.1, 1},
        {"an empty text without a default: refused", "", "", 0.25, 0},
        {"a text the converter refuses", "", "abc", 0.25, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        loadReadOuts(
            {{"r", std::string("bridge=\"two-bridge\" group-selector=\"0\" element=\"0\" default-value=\"") +
                       c.defaultValue + "\""}});
        CReadOut* r = readout("r");
        // Done after the load and in every round, since the first two rows leave 0.4 and 0.1
        // behind.
        setReal(two, 0, 0.25);
        // Counted after the reset, so only entries made by the commit can show up in the
        // difference.
        const size_t start = history().size();
        ASSERT_EQ(commit(r, c.typed), "");
        pump();
        // Row two as an example: "" is replaced by the default value "0.1", so the parameter reads
        // 0.1 and the history grows by one. In row three there is no default, so 0.25 stays and
        // the history keeps its size.
        EXPECT_NEAR(realValue(two, 0), c.expected, 1e-9);
        EXPECT_EQ(history().size(), start + c.entries);
        // Whatever was typed, the parameter's own text shows afterwards.
        EXPECT_EQ(title(r), paramText(two));
        find<CObject>("main")->destroy();
    }
    // Typing exactly the shown text sends nothing.
    loadReadOuts({{"r", "bridge=\"two-bridge\" group-selector=\"0\" element=\"0\""}});
    // The last row was refused, so the parameter still holds 0.25 and the title is its text.
    // Committing that same text must not add an undo entry.
    const size_t start = history().size();
    ASSERT_EQ(commit(readout("r"), paramText(two).c_str()), "");
    pump();
    EXPECT_EQ(history().size(), start);
}

TEST_F(ReadOut, TheDefaultParameterStandsInAlsoAfterAnEdit) {
    CParamBridge* empty = stringBridge("Empty", "test.empty");
    CParamBridge* named = stringBridge("Named", "test.named");
    setText(named, "fallback");
    loadReadOuts({{"r", "bridge=\"Empty-bridge\" bridge-def=\"Named-bridge\" element=\"0\""}});
    CReadOut* r = readout("r");
    // Once the parameter has a text of its own, that text wins over the one from Named-bridge.
    ASSERT_EQ(commit(r, "typed"), "");
    pump();
    EXPECT_EQ(paramText(empty), "typed");
    EXPECT_EQ(title(r), "typed");
    // A string parameter accepts the empty text and stores it, unlike the numeric one above, which
    // refuses it without a default value. The fallback is then only shown: the parameter itself
    // stays empty.
    ASSERT_EQ(commit(r, ""), "");
    pump();
    EXPECT_EQ(paramText(empty), "");
    EXPECT_EQ(title(r), "fallback");
}

TEST_F(ReadOut, WithoutASourceTheTypedTextIsTheTitle) {
    loadReadOuts({{"plain", ""}});
    // There is no parameter to wait for, so the title can be read without a pump.
    ASSERT_EQ(commit(readout("plain"), "abc"), "");
    EXPECT_EQ(title(readout("plain")), "abc");
}

TEST_F(ReadOut, DragsWheelAndCancel) {
    two = bridge("two-bridge", "test.two");
    const std::string common =
        "bridge=\"two-bridge\" group-selector=\"0\" element=\"0\" needs-ui-param-controller=\"true\" "
        "ui-param-controller-tag=\"test:controller\" is-vertical-controller=\"true\" update-fps=\"0\" ";
    // Both readouts sit on the same parameter, so the value runs on through the steps below: 0.25,
    // 0.35 after the wheel, 0.45 after the drag, 0.55 after the cancelled drag.
    loadReadOuts({{"fixed", common + "is-ui-param-controller-drag-disabled=\"true\""}, {"free", common}});
    CReadOut* fixed = readout("fixed");
    CReadOut* free = readout("free");
    ASSERT_NE(fixed->controller, nullptr);
    ASSERT_NE(free->controller, nullptr);
    auto drag = [&](CReadOut* r, double dy, bool cancel) {
        CEventParams press;
        // The press and move events carry no position, so the pointer has to be placed before each
        // of them is sent.
        mouseTo(20, 8);
        ASSERT_EQ(errorText(r->runEvent(S(kEventMousePress), &press)), "");
        mouseBy(0, dy);
        CEventParams move;
        // The move must report the left button as held, as it would be during a drag.
        move.findOrInsertC(kParamIsButtonL)->value.setBool(true);
        ASSERT_EQ(errorText(r->runEvent(S(kEventMouseMove), &move)), "");
        if (cancel) {
            ASSERT_EQ(errorText(r->runEvent(S(kEventMouseCancel))), "");
        } else {
            CEventParams release;
            ASSERT_EQ(errorText(r->runEvent(S(kEventMouseRelease), &release)), "");
        }
    };
    setReal(two, 0, 0.25);
    size_t start = history().size();
    // The same drag moves the value by 0.1 on the other readout. Here neither the value nor the
    // history may change, yet the wheel must still work, since the attribute turns off drags only.
    drag(fixed, -10, false);
    EXPECT_NEAR(realValue(two, 0), 0.25, 1e-9) << "drags disabled";
    EXPECT_EQ(history().size(), start);
    CEventParams wheel;
    wheel.findOrInsertC(kParamDelta)->value.setReal(1.0);
    ASSERT_EQ(errorText(fixed->runEvent(S(kEventMouseWheel), &wheel)), "");
    EXPECT_NEAR(realValue(two, 0), 0.35, 1e-9) << "one wheel step of 0.1";
    EXPECT_EQ(history().size(), start + 1);

    // 10 pixels up at 0.01 a pixel.
    start = history().size();
    // Up is negative y and raises the value: 10 x 0.01 added to 0.35 gives 0.45.
    drag(free, -10, false);
    EXPECT_NEAR(realValue(two, 0), 0.45, 1e-9);
    EXPECT_EQ(history().size(), start + 1);

    // A cancelled press ends the gesture like a release: the edit is closed, the cursor shown again.
    start = history().size();
    // Cancelling does not take the value back: 0.45 + 0.1 = 0.55 stays and counts as one undo
    // entry.
    drag(free, -10, true);
    EXPECT_FALSE(free->controller->gestureRunning);
    EXPECT_FALSE(free->controller->editOpen);
    // Zero means that no hide of the cursor is left without its matching show.
    EXPECT_EQ(shared->getCursorHideCount(), 0);
    EXPECT_NEAR(realValue(two, 0), 0.55, 1e-9);
    EXPECT_EQ(history().size(), start + 1);
}

TEST_F(ReadOut, AControllerOfAnotherClassIsLogged) {
    two = bridge("two-bridge", "test.two");
    // The capture has to exist before the load, because the message is logged while the tree is
    // built.
    CConsoleCapture console;
    loadReadOuts(
        {{"r", "bridge=\"two-bridge\" group-selector=\"0\" element=\"0\" "
               "needs-ui-param-controller=\"true\" ui-param-controller-tag=\"test:not-a-controller\""}});
    CReadOut* r = readout("r");
    ASSERT_NE(r, nullptr);
    // The wrong class costs the readout its controller only; the readout itself is still made.
    EXPECT_EQ(r->controller, nullptr);
    std::string all;
    for (const std::string& line : console.lines()) all += line + "\n";
    EXPECT_THAT(all, HasSubstr(CReadOut::kLogControllerClass));
    setReal(two, 0, 0.25);
    CEventParams wheel;
    wheel.findOrInsertC(kParamDelta)->value.setReal(1.0);
    // The event still succeeds. With a controller this step would have given 0.35, as in the test
    // above.
    ASSERT_EQ(errorText(r->runEvent(S(kEventMouseWheel), &wheel)), "");
    EXPECT_NEAR(realValue(two, 0), 0.25, 1e-9) << "the wheel does nothing";
}

} // namespace
} // namespace qel::test
