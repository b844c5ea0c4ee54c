// The text view's temporary edit box (its attributes, its opening at the next layout, a template that
// cannot be made) and its on-screen keyboard (opening one per window, keys turned into key codes), on a
// test document: the edit box template's readout is a plain text view, the keyboard's caps button a
// plain object.

#include "TextViewInputSupport.h"

#include <cmath>

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;

inline constexpr const char* kTagKeyTextView = "test:key-textview";
inline constexpr const char* kTagTestEditBox = "test:editbox-popup";

// A text view that records the key codes it is handed and fakes the keyboard popup: each
// "popup-toggle" makes a recorder "ui.keyboard-<n>" and takes it as its local popup.
class CKeyTextView : public CTextView {
public:
    CError* onKeyPress(CEventParams* params) override {
        const auto* node = params ? params->findC(kParamKeyCode) : nullptr;
        keyCodes().push_back(node ? node->value.getInt() : 0);
        return nullptr;
    }
    CError* onPopupToggle(CEventParams* params) override {
        received().push_back(describe(this, kEventPopupToggle, params));
        CObject* ui = findObject(CString("ui"));
        CObject* keyboard = nullptr;
        const CString name = CString("keyboard-") + CString::fromInt(int32_t(++made()));
        if (CError* error = ui->addChild(&keyboard, CString(kTagRecorder), name, true)) return error;
        popupPath = keyboard->getFullName();
        return nullptr;
    }
    static std::vector<int32_t>& keyCodes() {
        static std::vector<int32_t> list;
        return list;
    }
    static int& made() {
        static int count = 0;
        return count;
    }
    static CObject* create() { return createZeroFilled<CKeyTextView>(); }
};

const CCreatorEntry editBoxCreatorTable[] = {
    {kTagKeyTextView, CKeyTextView::create, CTextView::initClassInfo}, {"", nullptr, nullptr}};

// The edit box template of the tests: a plain view whose readout is a plain text view.
std::string editBoxTemplate() {
    return std::string("<template name=\"") + kTagTestEditBox +
           "\"><ui:view><ui:textview name=\"readout\" font-name=\"" + kTestFontPath +
           "\"/></ui:view></template>";
}

class TextViewEditBox : public TextViewInputTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({editBoxCreatorTable}), "");
        TextViewInputTest::SetUp();
        CKeyTextView::keyCodes().clear();
    }
    static std::string text(const CAttrMap& map, const char* name) {
        const auto* node = map.findC(name);
        return node ? node->value.getString().toStdString() : "<absent>";
    }
    // Runs a keyboard key on the view; an empty caps path leaves the parameter out.
    static std::string press(CTextView* tv, const char* key, const char* capsPath) {
        CEventParams params;
        params.findOrInsertC(kParamKey)->value.setString(S(key));
        if (*capsPath) params.findOrInsertC(kParamCapsButton)->value.setString(S(capsPath));
        return errorText(tv->runEvent(S(kEventVirtualKeyboardPress), &params));
    }
};

TEST_F(TextViewEditBox, AttributesFollowTheViewAndTheParagraph) {
    struct Case {
        const char* label;
        const char* attrs;
        int32_t paragraph;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"full box: whole view, no border",
         "is-editbox-full=\"true\"",
         0,
         {{"width", "100%"}, {"height", "100%"}, {"outer-border", "<absent>"}}},
        {"compact box with its border in units",
         "",
         1,
         {{"width", "compact"}, {"height", "compact"}, {"outer-border", "L4.0000 T12.5000"}}},
        {"inherited alignments, default keyboard",
         "editbox-text-alignment=\"inherit\" editbox-text-alignment-v=\"inherit\"",
         0,
         {{"text-alignment", "left"},
          {"text-alignment-v", "top"},
          {"virtual-keyboard-tag", "ui:virtual-keyboard"}}},
        {"own alignments and keyboard passed on",
         "editbox-text-alignment=\"right\" editbox-text-alignment-v=\"bottom\" virtual-keyboard-tag=\"kb\"",
         0,
         {{"text-alignment", "right"}, {"text-alignment-v", "bottom"}, {"virtual-keyboard-tag", "kb"}}},
        {"braces in the paragraph stay text", "", 2, {{"title", "{a}"}}},
        {"empty paragraph, empty title", "", 3, {{"title", ""}}},
        {"owner, placement and limits",
         "editbox-placement=\"top\" editbox-readout-placement=\"full\" tab-group=\"g\" "
         "max-paragraph-length=\"6\" "
         "accept-chars=\"abc\"",
         1,
         {{"placement", "top"},
          {"placement-match", "root.tv"},
          {"readout-placement", "full"},
          {"readout-placement-match", "root.tv"},
          {"temp-editbox-owner", "root.tv"},
          {"tab-group", "g"},
          {"max-paragraph-length", "6"},
          {"accept-chars", "abc"},
          {"paragraph-index", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dropViews();
        CTextView* tv = loadView(c.attrs, "");
        ASSERT_NE(tv, nullptr);
        tv->wrapper->setParagraphText(0, S("x"));
        tv->wrapper->insertParagraph(1, S("second"));
        tv->wrapper->insertParagraph(2, S("{a}"));
        tv->wrapper->insertParagraph(3, S(""));
        setScale(2.0);
        tv->wrapper->layout();
        // An inner border of 8 window pixels and a paragraph 25 pixels down, at total scale 2.
        tv->wrapper->padLeft = 8.0;
        tv->wrapper->paragraphs[1]->startY = 25.0;
        CAttrMap map;
        tv->editBoxAttributes(c.paragraph, map);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(text(map, name.c_str()), value) << name;
        // The box stacks above the view; the title never expands.
        EXPECT_EQ(map.findC(kAttrZIndex)->value.getInt(), tv->zIndex + 10000);
        EXPECT_TRUE(map.findC(kAttrTitle)->value.isLiteral());
    }
}

TEST_F(TextViewEditBox, ARequestOpensTheBoxAtTheNextLayoutWithTheReadoutFocused) {
    CTextView* tv =
        loadView(std::string("editbox-popup-tag=\"") + kTagTestEditBox + "\"", "", editBoxTemplate());
    ASSERT_NE(tv, nullptr);
    // Text a user typed: braces and all.
    ASSERT_EQ(errorText(tv->setAttributeLiteral(S(kAttrTitle), S("{a}"), true)), "");
    hear(tv, CTextView::kEventEditboxShown);
    ASSERT_EQ(errorText(tv->startParagraphEdit(0, false)), "");
    EXPECT_EQ(tv->findChild(S(CTextView::kEditBoxName)), nullptr);
    layOut();
    loop.runPending();

    EXPECT_FALSE(tv->editBoxRequested);
    CObject* box = tv->findChild(S(CTextView::kEditBoxName));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(tv->editBoxName.toStdString(), "root.tv.temp-editbox");
    EXPECT_EQ(tv->editedParagraph, 0);
    // The user's text reaches box and readout as written.
    auto* readout = at<CTextView>("root.tv.temp-editbox.readout");
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(box->getAttrString(kAttrTitle).toStdString(), "{a}");
    EXPECT_EQ(shownTexts(readout), Texts{"{a}"});
    // The readout is asked to take the focus as by Tab, and the view announces the box.
    const std::vector<TReceived> window = receivedBy("window");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].event, kEventChangeKeyFocus);
    EXPECT_EQ(window[0][kParamKeyFocusView], "root.tv.temp-editbox.readout");
    EXPECT_EQ(window[0][kParamIsTab], "1");
    EXPECT_EQ(CHook::pings().size(), 1u);

    // The readout's answer reaches the view, which closes the box and writes the text.
    CEventParams answer;
    answer.findOrInsertC(kParamText)->value.setString(S("b"));
    answer.findOrInsertC(kParamParagraphIndex)->value.setInt(0);
    answer.findOrInsertC(kParamIsCancelled)->value.setInt(0);
    ASSERT_EQ(errorText(readout->postEvent(S(kEventEditboxTextChanged), &answer, false)), "");
    loop.runPending();
    EXPECT_EQ(shownTexts(tv), Texts{"b"});
    EXPECT_EQ(tv->editedParagraph, -1);
}

TEST_F(TextViewEditBox, AMissingTemplateIsAnErrorAndLeavesNoBox) {
    CTextView* tv = loadView("editbox-popup-tag=\"test:no-such-template\" title=\"t\"");
    ASSERT_NE(tv, nullptr);
    tv->editParagraph = 0;
    EXPECT_NE(errorText(tv->openEditBox()), "");
    EXPECT_EQ(tv->findChild(S(CTextView::kEditBoxName)), nullptr);
    EXPECT_TRUE(tv->editBoxName.isEmpty());
    EXPECT_EQ(tv->editedParagraph, 0);
}

TEST_F(TextViewEditBox, KeyboardKeysBecomeKeyCodes) {
    const std::string before = std::string("<") + kTagRecorder + " name=\"caps\" is-active=\"true\"/>";
    dropViews();
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"", before + "<" + kTagKeyTextView +
                                                            " name=\"tv\" font-name=\"" + kTestFontPath +
                                                            "\" title=\"t\"/>"),
              "");
    auto* tv = at<CTextView>("root.tv");
    ASSERT_NE(tv, nullptr);
    CObject* caps = root->findObject(S("root.caps"));
    ASSERT_NE(caps, nullptr);

    struct Case {
        const char* key;
        const char* capsPath; // "" leaves the parameter out
        bool capsOn;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {"A", "root.caps", true, {65}},
        {"A", "root.caps", false, {97}},
        {"7", "root.caps", false, {55}},
        {" ", "root.caps", true, {32}},
        {"OK", "root.caps", true, {0xE006}},
        {"Cancel", "root.caps", true, {0xE001}},
        {"Bkspace", "root.caps", true, {0xE004}},
        {"Tab", "root.caps", false, {0xE005}},
        {"A", "", true, {97}},
        {"A", "root.no-such-button", true, {97}},
        {"CAPS", "", true, {-1}},
        {"", "root.caps", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "' caps " + (c.capsOn ? "on" : "off") + " at '" +
                     c.capsPath + "'");
        ASSERT_EQ(errorText(caps->setAttributeInt(S(kAttrIsActive), c.capsOn ? 1 : 0, true)), "");
        CKeyTextView::keyCodes().clear();
        ASSERT_EQ(press(tv, c.key, c.capsPath), "");
        EXPECT_EQ(CKeyTextView::keyCodes(), c.codes);
    }

    // "CAPS" switches the caps button and sends nothing.
    CKeyTextView::keyCodes().clear();
    ASSERT_EQ(press(tv, "CAPS", "root.caps"), "");
    EXPECT_FALSE(caps->getAttrBool(kAttrIsActive));
    ASSERT_EQ(press(tv, "CAPS", "root.caps"), "");
    EXPECT_TRUE(caps->getAttrBool(kAttrIsActive));
    EXPECT_TRUE(CKeyTextView::keyCodes().empty());
}

TEST_F(TextViewEditBox, EachWindowShowsOneKeyboard) {
    dropViews();
    ASSERT_EQ(loadViews("width=\"200\" height=\"100\"",
                        std::string("<") + kTagKeyTextView + " name=\"tv\" font-name=\"" + kTestFontPath +
                            "\" title=\"t\"/><" + kTagKeyTextView + " name=\"tv2\" font-name=\"" +
                            kTestFontPath + "\" title=\"u\" virtual-keyboard-tag=\"kb-digital\"/>"),
              "");
    useRecordingWindow();
    CKeyTextView::made() = 0;
    auto* tv = at<CTextView>("root.tv");
    auto* tv2 = at<CTextView>("root.tv2");
    ASSERT_NE(tv2, nullptr);
    CObject* window = root->findObject(S("ui.window"));
    ASSERT_EQ(errorText(window->setAttribute(S(kAttrLastVirtualKeyboard), S(""), true)), "");

    // The first keyboard: a popup of the view below it, remembered by the window.
    tv->keyboardRequested = true;
    tv->editBoxRequested = false;
    ASSERT_EQ(errorText(tv->handleViewAreaUpdate(tv->area->totalBox, tv->area->clipBox)), "");
    EXPECT_FALSE(tv->keyboardRequested);
    std::vector<TReceived> toggles = receivedBy("tv");
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0][kParamPopupTag], "");
    EXPECT_EQ(toggles[0][kParamAlwaysCreate], "1");
    EXPECT_EQ(toggles[0][kAttrWindowAlignment], "bottom-local-center");
    EXPECT_EQ(window->getAttrString(kAttrLastVirtualKeyboard).toStdString(), "ui.keyboard-1");

    // A second field of the window closes the first keyboard before opening its own.
    received().clear();
    ASSERT_EQ(errorText(tv2->openVirtualKeyboard()), "");
    EXPECT_EQ(receivedNames(), (std::vector<std::string>{"keyboard-1:close-window", "tv2:popup-toggle"}));
    EXPECT_EQ(receivedBy("tv2")[0][kParamPopupTag], "kb-digital");
    EXPECT_EQ(window->getAttrString(kAttrLastVirtualKeyboard).toStdString(), "ui.keyboard-2");

    // Without a window object the keyboard still opens; nothing is remembered.
    window->destroy();
    received().clear();
    ASSERT_EQ(errorText(tv->openVirtualKeyboard()), "");
    EXPECT_EQ(receivedNames(), std::vector<std::string>{"tv:popup-toggle"});
}

} // namespace
} // namespace qel::test
