// The editable readout against the channel tests' audio side, with a test font (codes 32 to 126, letters
// 16 stored pixels wide and blanks 10 at their own scale 2: 8 and 5 window pixels at scale 1; ascent
// 10, descent 3): its registration and font errors, key scripts, commits at the blur (one edit or none),
// the mends (typing kept while the parameter changes, the parameter's text after each commit, typing
// without a caret), the on-screen keys, tab groups, and the layout: overflow, missing glyphs, compact
// width and a scale change.
#include "Core/CClipboard.h"
#include "Core/Numeric.h"
#include "ParamControllerSupport.h"
#include "Platform/Clipboard.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/CReadOutAlt.h"

#include <cmath>

namespace qel::test {
namespace {

// SetUp gives the font object this name and loadFields writes it into each field's font-name, so
// the two must stay the same for a field to find its font.
constexpr const char* kFontName = "test-font";
constexpr double kLetterPx = 8.0; // 16 stored pixels at scale 2
constexpr double kBlankPx = 5.0;
// This must equal the event name the field sends when it asks for another view to get the key
// focus. CFocusWindow binds its recorder to it.
constexpr const char* kEventKeyFocusSeen = "change-key-focus";

// The window of these tests: it writes down the view that "change-key-focus" names and counts the
// "focus-lost" requests that end an edit.
class CFocusWindow : public CObject {
public:
    [[nodiscard]] virtual CError* onChangeKeyFocus(CEventParams* params) {
        // An event without parameters, or without the view node, is still recorded, as an empty
        // string. The length of the list is therefore the number of requests, and a wrong request
        // shows up in a comparison.
        const auto* node = params ? params->findC(kParamKeyFocusView) : nullptr;
        focused.push_back(node ? node->value.getString().toStdString() : std::string());
        return nullptr;
    }
    // The request is only counted and no blur is sent back, so a field stays in its edit after
    // asking for the end. OnScreenKeys relies on this when it presses OK after Cancel.
    [[nodiscard]] virtual CError* onFocusLost() {
        ++focusLost;
        return nullptr;
    }
    QEL_EVENT_BINDING_PARAMS(CFocusWindow, onChangeKeyFocus)
    QEL_EVENT_BINDING(CFocusWindow, onFocusLost)
    static void initClassInfo(CClassInfo* info) {
        CObject::initClassInfo(info);
        info->bindEvent(kEventKeyFocusSeen, &onChangeKeyFocus_binding);
        info->bindEvent(kEventFocusLost, &onFocusLost_binding);
    }
    static CObject* create() { return new CFocusWindow(); }
    std::vector<std::string> focused;
    int focusLost = 0;
};

const CCreatorEntry kFocusWindowTable[] = {
    {"test:focus-window", CFocusWindow::create, CFocusWindow::initClassInfo}, {"", nullptr, nullptr}};

// Builds one glyph image with a single layer at scale 2. The 80 zeroed pixels match the 8 by 10
// given to setInfo, and the advance is in stored pixels, so 16 becomes 8 window pixels. Since the
// pixels are zero, a letter leaves no mark of its own, and the drawing test can put a changed
// pixel down to inversion.
CImage* glyph(double advance) {
    auto* layer = new CImageLayer();
    layer->setInfo(0, 8, 10, 0, 0, 0, 0, 0, 1, 255, nullptr, 0, 2.0, advance);
    layer->pixels.setCountZeroed(80);
    auto* image = new CImage();
    image->layers.add(layer);
    return image;
}

class ReadOutAlt : public GestureWorld {
protected:
    void SetUp() override {
        GestureWorld::SetUp();
        // The tag test:focus-window has to be registered before loadFields loads an editor that
        // contains it.
        ASSERT_EQ(registerCreatorTablesOnce({kFocusWindowTable}), "");
        fontObject = dynamic_cast<CFontObject*>(add(ui->root, kTagFontObject, kFontName));
        ASSERT_NE(fontObject, nullptr);
        // The fonts already in the object are dropped, so the slots filled below hold nothing but
        // the test font and the expected widths are exact.
        fontObject->fonts.deleteAll();
        // Each style slot gets its own font with the same metrics, so the measured widths do not
        // depend on the style a field picks.
        for (int32_t slot = 0; slot < CFontObject::styleCount; ++slot) {
            auto* font = new CFont();
            for (int32_t code = 32; code < 127; ++code)
                font->setImage(code, glyph(code == ' ' ? 10.0 : 16.0));
            font->ascent = 10;
            font->descent = 3;
            font->height = 12;
            fontObject->fonts.add(font);
        }
        // A clipboard in memory keeps the paste scripts apart from the system clipboard.
        // CClipboard gets a raw pointer, while the fixture keeps the ownership.
        clipboard = plat::makeMemoryClipboard();
        CClipboard::useBackend(clipboard.get());
    }
    void TearDown() override {
        // The backend is unset here because the fixture's unique_ptr frees it afterwards. Without
        // this, CClipboard would keep a pointer to a deleted object after the test.
        CClipboard::useBackend(nullptr);
        GestureWorld::TearDown();
    }
    // Loads fields (name, attributes) under "main", each 20 high and 100 wide unless the attributes say
    // otherwise, with the test font; the window of the root view records the focus requests.
    void loadFields(std::initializer_list<std::pair<const char*, std::string>> fields) {
        std::string body;
        for (const auto& [name, attrs] : fields) {
            // The default width is left out when the attributes bring their own, since a tag must
            // not carry the same attribute twice: width="compact" contains "width=" and suppresses
            // width="100". This is a plain substring search, so a longer attribute name ending in
            // "width" would suppress it too. Height has no such check and must not be passed in.
            const bool sized = attrs.find("width=") != std::string::npos;
            body += std::string("<ui:readout-alt name=\"") + name + "\" " + (sized ? "" : "width=\"100\" ") +
                    "height=\"20\" placement=\"top\" font-name=\"" + kFontName +
                    "\" ui-param-tag=\"ui:ui-param\" value-list-manual-tag=\"ui:value-list-manual\" " +
                    attrs + "/>";
        }
        // The third argument adds the objects that the fields refer to by path: the recording
        // window and the caps button, which starts active. The fatal assertions in this helper
        // leave only the helper, so a test goes on after a failed load unless it checks its field
        // itself.
        ASSERT_EQ(loadEditor(body, "",
                             "<test:focus-window name=\"focus-window\"/><core:object name=\"caps\" "
                             "is-active=\"true\"/>"),
                  "");
        CView* root = find<CView>("main");
        // The window is attached to the root view before the layout and before a test sends any
        // event, so that every focus request of the fields reaches the recorder.
        ASSERT_EQ(errorText(root->setAttribute(S(kAttrWindow), S("ui.focus-window"), true)), "");
        ASSERT_EQ(errorText(root->updateLayout()), "");
        window = find<CFocusWindow>("ui.focus-window");
        ASSERT_NE(window, nullptr);
    }
    CReadOutAlt* field(const char* name = "f") { return find<CReadOutAlt>(std::string("main.") + name); }
    // Sends one key press and returns its error text, empty on success. Scripts can thus join the
    // results of several keys with += and compare the whole with an empty string.
    static std::string key(CReadOutAlt* f, int32_t code, bool ctrl = false, bool shift = false) {
        CEventParams params;
        params.findOrInsertC(kParamKeyCode)->value.setInt(code);
        params.findOrInsertC(kParamIsCtrl)->value.setInt(ctrl ? 1 : 0);
        params.findOrInsertC(kParamIsShift)->value.setInt(shift ? 1 : 0);
        return errorText(f->runEvent(S(kEventKeyPress), &params));
    }
    // Characters travel through the same key event as the special keys, with the character's code
    // as the key code. The loop stops at the first error, and an empty text sends no key at all.
    static std::string type(CReadOutAlt* f, const char* text) {
        std::string error;
        // The cast keeps bytes above 127 positive where char is signed.
        for (const char* c = text; *c && error.empty(); ++c) error = key(f, uint8_t(*c));
        return error;
    }
    // The tab flag decides what the focus leaves behind: with it the whole text is selected,
    // without it there is neither selection nor caret. Tests that need a known caret after a plain
    // focus call setCaret themselves.
    static std::string focus(CReadOutAlt* f, bool isTab = false) {
        CEventParams params;
        params.findOrInsertC(kParamIsTab)->value.setInt(isTab ? 1 : 0);
        return errorText(f->runEvent(S(kEventFocus), &params));
    }
    static std::string blur(CReadOutAlt* f) { return errorText(f->runEvent(S(kEventBlur))); }
    // A full click, press and release, at x in window pixels. The errors of both events are
    // joined, so either one makes the result non-empty.
    static std::string click(CReadOutAlt* f, double x, bool doubleClick = false) {
        CEventParams params;
        params.findOrInsertC(kParamX)->value.setReal(x);
        params.findOrInsertC(kParamIsDoubleClick)->value.setInt(doubleClick ? 1 : 0);
        std::string error = errorText(f->runEvent(S(kEventMousePress), &params));
        CEventParams release;
        return error + errorText(f->runEvent(S(kEventMouseRelease), &release));
    }
    void setClipboard(const char* text) { CClipboard::setText(S(text)); }
    static std::string text(CReadOutAlt* f) { return f->text.toStdString(); }

    CFontObject* fontObject = nullptr;
    // Null until loadFields has run; each load sets it again.
    CFocusWindow* window = nullptr;
    std::unique_ptr<plat::ClipboardBackend> clipboard;
};

TEST_F(ReadOutAlt, TheTagMakesTheFieldWithItsRowsAndFontErrors) {
    EXPECT_EQ(registrationProblems<CReadOutAlt>(kTagReadOutAlt, CView::initClassInfo,
                                                {{kAttrElement, RowKind::attribute},
                                                 {kAttrFontName, RowKind::attribute},
                                                 {kAttrTextAlignment, RowKind::attribute},
                                                 {kAttrTextAlignmentV, RowKind::attribute},
                                                 {kAttrTextColor, RowKind::attribute},
                                                 {kAttrTitle, RowKind::attribute},
                                                 {kEventCursorTimer, RowKind::event},
                                                 {kEventCopy, RowKind::event},
                                                 {kEventPaste, RowKind::event},
                                                 {kEventVirtualKeyboardPress, RowKind::eventParams}}),
              "");
    loadFields({{"f", ""}});
    CReadOutAlt* f = field();
    ASSERT_NE(f, nullptr);
    struct TCase {
        const char* path;
        const char* message;
    };
    // Both paths must fail with their message and change nothing. The second pass also shows that
    // the field still works normally after the first refusal.
    for (const TCase& c :
         {TCase{"", "Attribute 'font-name' is empty"}, TCase{"nowhere", "Font 'nowhere' not found."}}) {
        SCOPED_TRACE(std::string("font-name \"") + c.path + "\"");
        const std::string error = errorText(f->setAttribute(S(kAttrFontName), S(c.path), true));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(f->font, fontObject) << "the previous font stays";
    }
}

// The key scripts: each from an empty, focused field (word breaks: the blank).
TEST_F(ReadOutAlt, KeyScripts) {
    struct TCase {
        const char* what;
        std::string attrs;
        std::function<std::string(CReadOutAlt*)> script;
        std::string text;
        // Expected state after the script. A pair of -1 means no selection, while two equal
        // positions are an empty selection at that place, as a click leaves it.
        int32_t caret;
        int32_t selStart, selEnd;
    };
    const TCase cases[] = {
        {"a seventh character beyond 6 is ignored, also over a selection", "max-paragraph-length=\"6\"",
         [&](CReadOutAlt* f) {
             // The g is dropped at length 6. With all six characters selected, x is refused as
             // well, though replacing them would leave one character: the limit is held against
             // the text as it stands, and the selection survives.
             std::string e = type(f, "abcdefg");
             e += key(f, kKeySelectAll);
             e += type(f, "x");
             return e;
         },
         "abcdef", 6, 0, 6},
        {"pasting eight letters keeps six", "max-paragraph-length=\"6\"",
         [&](CReadOutAlt* f) {
             // In contrast to a typed character at the limit, a paste that is too long is cut to
             // fit instead of being refused whole.
             setClipboard("abcdefgh");
             return key(f, kKeyPaste);
         },
         "abcdef", 6, -1, -1},
        {"g is not a hex digit", "accept-chars=\"0123456789ABCDEFabcdef\"",
         [&](CReadOutAlt* f) { return type(f, "1g2"); }, "12", 2, -1, -1},
        {"a paste keeps only the accepted characters", "accept-chars=\"0123456789ABCDEFabcdef\"",
         [&](CReadOutAlt* f) {
             // The blank and the g are both outside the accepted set. They are filtered out one by
             // one, so the digits on either side close up to 1234.
             setClipboard("12 g34");
             return key(f, kKeyPaste);
         },
         "1234", 4, -1, -1},
        {"undo: the word, then the start", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             // Five key presses make two undo steps, split at the word break. One undo takes back
             // "cd" and leaves "ab " with the caret at 3, so the blank belongs to the first step.
             std::string e = type(f, "ab cd");
             e += key(f, kKeyUndo);
             return e;
         },
         "ab ", 3, -1, -1},
        {"undo twice: empty", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "ab cd");
             e += key(f, kKeyUndo);
             e += key(f, kKeyUndo);
             return e;
         },
         "", 0, -1, -1},
        {"undo twice, redo twice", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             // Redo walks the same two steps forward, from empty to "ab " and on to "ab cd", and
             // the caret returns to the end at 5.
             std::string e = type(f, "ab cd");
             e += key(f, kKeyUndo);
             e += key(f, kKeyUndo);
             e += key(f, kKeyRedo);
             e += key(f, kKeyRedo);
             return e;
         },
         "ab cd", 5, -1, -1},
        {"shift-left from a selection's middle extends from its start", "",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abcdef");
             // The arguments are caret, selection start and selection end. The caret stands at the
             // right end, so the start at 1 is the fixed side: shift-left moves the caret from 3
             // to 2 and the selection shrinks to 1 to 2.
             f->setCaret(3, 1, 3, false);
             return e + key(f, kKeyLeft, false, true);
         },
         "abcdef", 2, 1, 2},
        {"left without shift collapses to the selection's left end", "",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abcdef");
             // Left does not step from the caret at 4 to 3; with a selection it only goes to the
             // left end, 1, and drops the selection.
             f->setCaret(4, 1, 4, false);
             return e + key(f, kKeyLeft);
         },
         "abcdef", 1, -1, -1},
        {"ctrl-backspace at the end removes the last word", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abc def");
             // The caret moves from 7 to 4: the word goes and the blank before it stays. Ctrl with
             // forward delete differs, as it takes the blank after the word along.
             e += key(f, kKeyBackspace, true);
             return e;
         },
         "abc ", 4, -1, -1},
        {"ctrl-delete at 0 removes the first word and the blank", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abc def");
             e += key(f, kKeyHome);
             e += key(f, kKeyForwardDelete, true);
             return e;
         },
         "def", 0, -1, -1},
        {"ctrl-right from leading blanks: the first word's start", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "  abc");
             e += key(f, kKeyHome);
             // This step puts the caret at 1, between the two blanks, so the word jump starts
             // inside a run of breaks. It stops at 2, where the word begins, not at the word's
             // end.
             e += key(f, kKeyRight);
             e += key(f, kKeyRight, true);
             return e;
         },
         "  abc", 2, -1, -1},
        {"then ctrl-left: 0", "word-break-chars=\" \"",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "  abc");
             e += key(f, kKeyHome);
             e += key(f, kKeyRight);
             e += key(f, kKeyRight, true);
             // From 2 there are only blanks to the left, so the jump runs through to 0 instead of
             // stopping at one of them.
             e += key(f, kKeyLeft, true);
             return e;
         },
         "  abc", 0, -1, -1},
        {"a double click selects the whole text", "",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abc");
             e += click(f, 1.0, true);
             return e;
         },
         "abc", 3, 0, 3},
        // Character 1 spans 8 to 16: 59 % of it (12.72) lies before it, 61 % (12.88) after.
        {"a click at 59 % of a character: before it", "",
         [&](CReadOutAlt* f) {
             // With the next case this fixes the switch point between 59 % and 61 % of a
             // character's width, so a click just past the middle still lands before the
             // character.
             std::string e = type(f, "abc");
             e += click(f, kLetterPx * 1.59);
             return e;
         },
         "abc", 1, 1, 1},
        {"a click at 61 %: after it", "",
         [&](CReadOutAlt* f) {
             std::string e = type(f, "abc");
             e += click(f, kLetterPx * 1.61);
             return e;
         },
         "abc", 2, 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        loadFields({{"f", c.attrs}});
        CReadOutAlt* f = field();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(focus(f), "");
        // A plain focus leaves the caret at -1. Setting it to 0 gives each script the same defined
        // start.
        f->setCaret(0, -1, -1, false);
        ASSERT_EQ(c.script(f), "");
        EXPECT_EQ(text(f), c.text);
        EXPECT_EQ(f->caret, c.caret);
        EXPECT_EQ(f->selStart, c.selStart);
        EXPECT_EQ(f->selEnd, c.selEnd);
        // The tree is removed so that the next pass can load a new one under the same name, with
        // no text or undo steps carried over.
        find<CObject>("main")->destroy();
    }
}

class ReadOutAltParam : public ReadOutAlt {
protected:
    // The bridge must exist and hold its value before the field is loaded, because the field's
    // attributes name it. The text for 0.25 is kept in shown for later comparison.
    void loadBound(const std::string& attrs = "") {
        two = bridge("two-bridge", "test.two");
        setReal(two, 0, 0.25);
        loadFields({{"f", "bridge=\"two-bridge\" group-selector=\"0\" element=\"0\" " + attrs}});
        shown = paramText();
    }
    std::string paramText() {
        CString out;
        two->getValueText(0, 0, 0, out, 0);
        return out.toStdString();
    }
    CParamBridge* two = nullptr;
    std::string shown;
};

TEST_F(ReadOutAltParam, TheBlurCommitsOnceAndEscapeNothing) {
    loadBound("default-value=\"0.1\"");
    CReadOutAlt* f = field();
    EXPECT_EQ(text(f), shown);
    struct TCase {
        const char* what;
        // Null and the empty string are different cases: null leaves the field untouched, while ""
        // still sends the backspace and so empties it.
        const char* typed; // after selecting everything; null: no key at all
        bool escape;
        double expected;
        size_t entries;
    };
    const TCase cases[] = {
        {"return sends the edited text once", "0.5", false, 0.5, 1},
        {"escape restores the text and sends nothing", "0.7", true, 0.25, 0},
        {"an unchanged text sends nothing", nullptr, false, 0.25, 0},
        {"an empty text sends the default value", "", false, 0.1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        setReal(two, 0, 0.25);
        // Taken after the parameter is set back to 0.25, so the reset itself is not counted among
        // the edits of this case.
        const size_t start = history().size();
        ASSERT_EQ(focus(f, true), "") << "a tab focus selects the whole text";
        if (c.typed) {
            // The tab focus has selected the whole text, so a single backspace clears it.
            ASSERT_EQ(key(f, kKeyBackspace), "");
            ASSERT_EQ(type(f, c.typed), "");
        }
        if (c.escape) {
            ASSERT_EQ(key(f, kKeyEscape), "");
            EXPECT_EQ(text(f), paramText()) << "the text at focus is back";
        }
        // Each case ends with a blur, the escape case too. There the text is already the one from
        // the focus, so the blur finds nothing changed and sends no edit.
        ASSERT_EQ(blur(f), "");
        pump();
        EXPECT_NEAR(realValue(two, 0), c.expected, 1e-9);
        EXPECT_EQ(history().size(), start + c.entries);
        EXPECT_EQ(text(f), paramText());
    }
}

TEST_F(ReadOutAltParam, TypedTextStaysWhileTheParameterChanges) {
    loadBound();
    CReadOutAlt* f = field();
    ASSERT_EQ(focus(f, true), "");
    // No backspace is needed: the tab focus has selected everything, and the first character typed
    // replaces it.
    ASSERT_EQ(type(f, "0.9"), "");
    setReal(two, 0, 0.6); // the host moves the parameter during the edit
    EXPECT_EQ(text(f), "0.9") << "the text being typed stays";
    // The typed text wins over the value that arrived meanwhile: the parameter goes from 0.6 to
    // 0.9, not back to 0.25.
    ASSERT_EQ(blur(f), "");
    pump();
    EXPECT_NEAR(realValue(two, 0), 0.9, 1e-9);
    EXPECT_EQ(text(f), paramText());
}

TEST_F(ReadOutAltParam, ARefusedTextGivesWayToTheParametersText) {
    loadBound();
    CReadOutAlt* f = field();
    const size_t start = history().size();
    ASSERT_EQ(focus(f, true), "");
    // Without accept-chars the letters do enter the field. They are turned down only at the blur,
    // when they cannot be read as a value, and no edit is recorded.
    ASSERT_EQ(type(f, "abc"), "");
    ASSERT_EQ(blur(f), "");
    pump();
    EXPECT_NEAR(realValue(two, 0), 0.25, 1e-9);
    EXPECT_EQ(history().size(), start);
    EXPECT_EQ(text(f), shown) << "the field shows the parameter's text, not what was refused";
}

TEST_F(ReadOutAlt, WithoutACaretTypingDeletingAndPastingStartAtTheEnd) {
    struct TCase {
        const char* what;
        std::function<std::string(CReadOutAlt*)> script;
        std::string text;
        int32_t caret;
    };
    // With no caret, each key acts as if it stood at the end, 3. Typing gives 4, pasting two
    // letters gives 5, forward delete finds nothing but still sets the caret to 3, and backspace
    // takes the c and gives 2.
    const TCase cases[] = {
        {"typing", [&](CReadOutAlt* f) { return type(f, "x"); }, "abcx", 4},
        {"pasting",
         [&](CReadOutAlt* f) {
             setClipboard("yz");
             return key(f, kKeyPaste);
         },
         "abcyz", 5},
        {"forward delete: nothing after the end", [&](CReadOutAlt* f) { return key(f, kKeyForwardDelete); },
         "abc", 3},
        {"backspace: the last character", [&](CReadOutAlt* f) { return key(f, kKeyBackspace); }, "ab", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        loadFields({{"f", "title=\"abc\""}});
        CReadOutAlt* f = field();
        ASSERT_EQ(focus(f), "");
        ASSERT_EQ(f->caret, -1) << "a focus that selects nothing leaves no caret";
        ASSERT_EQ(c.script(f), "");
        EXPECT_EQ(text(f), c.text);
        // The positions, origin and scroll offset go into the trace, so that a failure of the
        // caret check below also shows the layout it came from.
        std::string dbg;
        for (double p : f->positions) dbg += std::to_string(p) + " ";
        dbg += " font=" + std::to_string(f->font != nullptr) + " origin=" + std::to_string(f->textOrigin) +
               " scroll=" + std::to_string(f->scrollOffset);
        SCOPED_TRACE(dbg);
        EXPECT_EQ(f->caret, c.caret);
        find<CObject>("main")->destroy();
    }
}

TEST_F(ReadOutAlt, OnScreenKeys) {
    loadFields({{"f", ""}});
    CReadOutAlt* f = field();
    CObject* capsButton = find<CObject>("ui.caps");
    // Each press passes the label as printed on the key and the path of the caps button, whose
    // state the field reads and, for CAPS, toggles.
    auto press = [&](const char* label) {
        CEventParams params;
        params.findOrInsertC(kParamKey)->value.setString(S(label));
        params.findOrInsertC(kParamCapsButton)->value.setString(S("ui.caps"));
        return errorText(f->runEvent(S(kEventVirtualKeyboardPress), &params));
    };
    ASSERT_EQ(focus(f), "");
    f->setCaret(0, -1, -1, false);
    ASSERT_EQ(press("Q"), "");
    EXPECT_EQ(text(f), "Q") << "caps on: upper case";
    ASSERT_EQ(press("CAPS"), "");
    EXPECT_FALSE(capsButton->getAttrBool(kAttrIsActive));
    EXPECT_EQ(text(f), "Q") << "CAPS types nothing";
    // The label is still the upper case Q. With caps off the field itself lowers it to q, while
    // the 7 is not affected.
    ASSERT_EQ(press("Q"), "");
    ASSERT_EQ(press("7"), "");
    EXPECT_EQ(text(f), "Qq7");
    ASSERT_EQ(press("Bkspace"), "");
    EXPECT_EQ(text(f), "Qq");
    ASSERT_EQ(press("Cancel"), "");
    EXPECT_EQ(text(f), "") << "Cancel restores the text at focus, as escape does";
    EXPECT_EQ(window->focusLost, 1) << "and ends the edit";
    // The recorder sent no blur after Cancel, so the field can ask a second time and the count
    // goes to 2.
    ASSERT_EQ(press("OK"), "");
    EXPECT_EQ(window->focusLost, 2) << "OK ends the edit like Return";
}

TEST_F(ReadOutAlt, TabMovesToTheNextShownMemberAndWraps) {
    loadFields(
        {{"a", "tab-group=\"g\""}, {"b", "tab-group=\"g\" is-hidden=\"true\""}, {"c", "tab-group=\"g\""}});
    // The recorder does not move the focus, so both keys start from a. Forward skips the hidden b
    // and reaches c; backward has nothing before a and wraps to c.
    ASSERT_EQ(key(field("a"), kKeyTab), "");
    ASSERT_EQ(key(field("a"), kKeyTab, false, true), "");
    EXPECT_EQ(window->focused, (std::vector<std::string>{"main.c", "main.c"}))
        << "b is hidden; backward wraps";
}

// The field drawn into a tile over its box on a grey background: the caret (2 pixels at the caret's x - 1)
// and the selection are inverted only while the field has the focus.
TEST_F(ReadOutAlt, CaretAndSelectionAreInvertedOnlyWhileFocused) {
    constexpr uint32_t kBackground = 0xFF303030u;
    loadFields({{"f", ""}});
    CReadOutAlt* f = field();
    ASSERT_EQ(focus(f), "");
    f->setCaret(0, -1, -1, false);
    ASSERT_EQ(type(f, "ab"), "");
    auto draw = [&](CLinearBitmap& bitmap) {
        (void)bitmap.setSize(100, 20, false);
        // Every pixel starts as the background, so one that still has this colour was left alone
        // by the drawing.
        for (int32_t r = 0; r < 20; ++r)
            for (int32_t c = 0; c < 100; ++c) bitmap.row(r)[c] = kBackground;
        CWindowTile tile;
        // The tile covers the field's box, wherever the root view placed it.
        tile.window = {roundToInt32(f->area->totalBox.x), roundToInt32(f->area->totalBox.y), 100, 20};
        tile.local = {0, 0, 100, 20};
        tile.nominalWidth = 100;
        tile.nominalHeight = 20;
        tile.target = &bitmap;
        tile.drawClip = tile.local;
        EXPECT_TRUE(f->prepareFrame(false));
        shared->prepareScaledImages(0);
        f->drawInTile(tile);
    };
    // Caret at 2: x 16, so the inverted columns are 15 and 16, rows 0 to 12 (the line is 13 high).
    CLinearBitmap focused;
    draw(focused);
    for (int32_t y : {0, 5, 9})
        for (int32_t x : {15, 16})
            EXPECT_NE(focused.pixelAt(x, y), kBackground) << "caret at " << x << ", " << y;
    // The neighbours on both sides, 14 and 17, pin the caret to exactly two columns.
    EXPECT_EQ(focused.pixelAt(17, 5), kBackground);
    EXPECT_EQ(focused.pixelAt(14, 5), kBackground);
    EXPECT_EQ(focused.pixelAt(50, 5), kBackground);

    ASSERT_EQ(key(f, kKeySelectAll), "");
    CLinearBitmap selected;
    draw(selected);
    for (int32_t x : {0, 7, 14}) EXPECT_NE(selected.pixelAt(x, 5), kBackground) << "selection at " << x;
    EXPECT_EQ(selected.pixelAt(16, 5), kBackground)
        << "the selection ends at the text's end; no caret beside it";

    ASSERT_EQ(blur(f), "");
    CLinearBitmap idle;
    draw(idle);
    for (int32_t x : {0, 7, 15, 16})
        EXPECT_EQ(idle.pixelAt(x, 5), kBackground) << "nothing inverted at " << x;
}

TEST_F(ReadOutAlt, LayoutOverflowMissingGlyphsCompactWidthAndScale) {
    loadFields({{"f", "text-alignment=\"center\" title=\"abcdefghijklmnop\""},
                {"g", "title=\"a\" width=\"compact\""}});
    CReadOutAlt* f = field();
    // 16 letters: 15 x 8 + 8 = 128 pixels in a field of 100: right-aligned, the end 2 units in.
    EXPECT_DOUBLE_EQ(f->textWidth, 128.0);
    EXPECT_TRUE(f->textOverflows);
    // The origin is 98 - 128 = -30, so the start of the text lies outside the field on the left.
    // Overflow thus overrides the centre alignment asked for.
    EXPECT_DOUBLE_EQ(f->textOrigin + f->textWidth, 100.0 - 2.0);
    ASSERT_TRUE(f->prepareDraw());
    // Not focused: the characters left of 3 dots (3 x 8) are skipped, and three dots stand before the
    // first one drawn.
    int32_t drawn = 0;
    // The limit of 24 holds because the test font gives the dot the same advance as a letter;
    // another font would need another number.
    for (int32_t i = 0; i < f->length(); ++i)
        if (f->caretX(i, true) >= 24.0) ++drawn;
    EXPECT_EQ(f->glyphRunCount, drawn + 3);
    ASSERT_EQ(focus(f), "");
    ASSERT_TRUE(f->prepareDraw());
    EXPECT_EQ(f->glyphRunCount, 16) << "focused: no dots, every character";

    // A character the font lacks is measured as "?".
    ASSERT_EQ(errorText(f->setAttributeLiteral(S(kAttrTitle), S("a\xC8"), true)), "");
    // Code 200 lies outside the font's 32 to 126, and "?" is inside it: 8 for the a and 8 for the
    // substitute make 16. If the character were skipped, the width would be 8.
    EXPECT_DOUBLE_EQ(f->textWidth, 16.0);

    // Compact width: each character's advance over the total scale.
    CReadOutAlt* g = field("g");
    EXPECT_DOUBLE_EQ(g->getAttrReal(kAttrCompactWidth), kLetterPx);
    ASSERT_EQ(focus(g), "");
    g->setCaret(1, -1, -1, false);
    // The text becomes "a b", 8 + 5 + 8 = 21 wide, and the compact width has to follow while the
    // edit is still going on.
    ASSERT_EQ(type(g, " b"), "");
    EXPECT_DOUBLE_EQ(g->getAttrReal(kAttrCompactWidth), kLetterPx + kBlankPx + kLetterPx);

    // Scale 2: the text is laid out again; caret and selection are kept.
    g->setCaret(2, 0, 2, false);
    CView* root = find<CView>("main");
    root->area->windowScale->totalScale = 2.0;
    // The inverse is stored beside the scale and must be changed with it, so that their product
    // stays 1.
    root->area->windowScale->totalScaleInv = 0.5;
    root->area->setScaleVariables(2.0, 1.0);
    ASSERT_EQ(errorText(root->updateLayout()), "");
    // The text width is in window pixels and doubles with the scale, from 21 to 42.
    EXPECT_DOUBLE_EQ(g->textWidth, 2 * (2 * kLetterPx + kBlankPx));
    EXPECT_EQ(g->caret, 2);
    EXPECT_EQ(g->selStart, 0);
    EXPECT_EQ(g->selEnd, 2);
}

} // namespace
} // namespace qel::test
