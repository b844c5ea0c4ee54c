// Attribute setting: reference expansion, typing, deferred handlers, attribute links and schemes.
#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

// root
//   panel  (title=Main, color=red, n=7, p=ui.style, skin=dark)
//     style  (shadow=on, size=3)
//     item   (color=blue)
//       leaf
//   ui
//     style  (hover=0.5)
class ObjectAttributes : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        panel = add(root, "panel");
        set(panel, "title", "Main");
        set(panel, "color", "red");
        set(panel, "n", "7");
        set(panel, "p", "ui.style");
        style = add(panel, "style");
        set(style, "shadow", "on");
        set(style, "size", "3");
        item = add(panel, "item");
        set(item, "color", "blue");
        leaf = add(item, "leaf");
        ui = add(root, "ui");
        uiStyle = add(ui, "style");
        set(uiStyle, "hover", "0.5");
    }

    void set(CObject* object, const char* name, const char* text) {
        EXPECT_EQ(errorText(object->setAttribute(S(name), S(text), true)), "") << name << "=" << text;
    }

    CObject* panel = nullptr;
    CObject* style = nullptr;
    CObject* item = nullptr;
    CObject* leaf = nullptr;
    CObject* ui = nullptr;
    CObject* uiStyle = nullptr;
};

TEST_F(ObjectAttributes, ExpansionForms) {
    struct Case {
        const char* name; // attribute being set on leaf
        const char* text;
        const char* stored;
    } cases[] = {
        {"x", "{title}", "Main"}, // nearest ancestor having it
        {"x", "{color}", "blue"},
        {"x", "{m}", ""}, // nowhere: empty
        {"x", "{m?d}", "d"},
        {"x", "{m}tail", "tail"},
        {"x", "a{title}b{color}c", "aMainbbluec"},
        {"color", "{}", "blue"}, // the attribute being set, from the nearest ancestor
        {"y", "{?false}", "false"},
        {"title", "{?false}", "Main"},
        {"x", "{@title}", ""}, // own only
        {"x", "{@title?none}", "none"},
        {"x", "{/panel.style shadow}", "on"},      // by path
        {"x", "{/panel.style title}", "Main"},     // ... or the path object's nearest ancestor
        {"x", "{@/panel.style title?own}", "own"}, // ... or the path object only
        {"x", "{/panel.nothing shadow?dflt}", "dflt"},
        {"size", "{/panel.style}", "3"}, // same name as the one being set
        {"title", "{/^?Panel}", "Main"}, // from the parent (and up), else the default
        {"zz", "{/^?Panel}", "Panel"},
        {"x", "{/{p} hover}", "0.5"}, // the inner reference first
        {"x", "{full-name}", "panel.item.leaf"},
        {"x", "{title", "{title"}, // a lone "{" ends expansion
        {"x", "{title}{", "{title}{"},
        {"x", "{", "{"},
        {"x", "a}b", "a}b"},
        {"x", "{@}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        ASSERT_EQ(errorText(leaf->setAttribute(S(c.name), S(c.text), true)), "");
        EXPECT_EQ(attr(leaf, c.name), c.stored);
        // Forget the value again, so that the next case sees only the ancestors.
        leaf->attrs.remove(S(c.name));
    }
}

TEST_F(ObjectAttributes, ExpandedTextIsTyped) {
    set(leaf, "a", "{n}2");
    EXPECT_EQ(leaf->findAttr(S("a"))->kind(), CAttrValue::kindInt);
    EXPECT_EQ(leaf->findAttr(S("a"))->getInt(), 72);
    set(leaf, "b", "{?false}");
    EXPECT_EQ(leaf->findAttr(S("b"))->kind(), CAttrValue::kindBool);
    set(leaf, "c", "{nothing}");
    EXPECT_EQ(leaf->findAttr(S("c"))->kind(), CAttrValue::kindNone);

    // Typed values are stored unchanged; strings are expanded first.
    CAttrValue real;
    real.setReal(0.25);
    ASSERT_EQ(errorText(leaf->setTypedAttribute(S("r"), real, true)), "");
    EXPECT_EQ(leaf->findAttr(S("r"))->kind(), CAttrValue::kindReal);
    CAttrValue text;
    text.setString(S("007"));
    ASSERT_EQ(errorText(leaf->setTypedAttribute(S("s"), text, true)), "");
    EXPECT_EQ(leaf->findAttr(S("s"))->kind(), CAttrValue::kindString); // not typed again: no reference
    text.setString(S("{n}"));
    ASSERT_EQ(errorText(leaf->setTypedAttribute(S("s"), text, true)), "");
    EXPECT_EQ(leaf->findAttr(S("s"))->kind(), CAttrValue::kindInt);
}

TEST_F(ObjectAttributes, ValueExpandingToItselfEndsWithAnError) {
    // A name may carry braces; its full name then holds a reference to itself.
    CObject* odd = add(root, "{full-name}");
    const std::string error = errorMessage(odd->setAttribute(S("x"), S("{full-name}"), true));
    EXPECT_EQ(error, "Attribute 'x' keeps expanding after 1000 references.");
    EXPECT_EQ(odd->findAttr(S("x")), nullptr);
    CObject* growing = add(root, "a{full-name}");
    EXPECT_EQ(errorMessage(growing->setAttribute(S("x"), S("{full-name}"), true)),
              "Attribute 'x' keeps expanding after 1000 references.");
    // A long text that grows with every reference stops at the length limit first.
    CObject* big = add(root, (std::string(3000, 'x') + "{full-name}").c_str());
    const std::string bigError = errorMessage(big->setAttribute(S("x"), S("{full-name}"), true));
    EXPECT_EQ(bigError.rfind("Attribute 'x' keeps expanding after ", 0), 0u) << bigError;
    EXPECT_NE(bigError, "Attribute 'x' keeps expanding after 1000 references.");
}

TEST_F(ObjectAttributes, DeferredHandlersRunLastQueuedFirstWithTheLastValue) {
    CObject* rec = nullptr;
    ASSERT_EQ(errorText(root->addChild(&rec, S("test:recorder"), S("rec"), true)), "");
    for (auto [name, text] :
         {std::pair{"alpha", "1"}, {"beta", "2"}, {"alpha", "3"}, {"gamma", "4"}, {"other", "5"}})
        ASSERT_EQ(errorText(rec->setAttribute(S(name), S(text), false)), "");
    EXPECT_TRUE(CRecorder::calls().empty());
    runPhases(rec);
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"gamma=4", "beta=2", "alpha=3"}));
    EXPECT_EQ(rec->deferredHandlers, nullptr);

    // After an error, the values not reached can be queued again.
    CRecorder::calls().clear();
    for (const char* name : {"alpha", "fail", "beta"})
        ASSERT_EQ(errorText(rec->setAttribute(S(name), S("v"), false)), "");
    EXPECT_EQ(errorMessage(rec->runDeferredAttributeHandlers()), "Failing handler.");
    EXPECT_EQ(CRecorder::calls(), std::vector<std::string>{"beta=v"});
    ASSERT_EQ(errorText(rec->setAttribute(S("alpha"), S("w"), false)), "");
    EXPECT_EQ(errorText(rec->runDeferredAttributeHandlers()), "");
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"beta=v", "alpha=w"}));

    // applyAttributes sets in name order, deferred, and runs them when asked.
    CRecorder::calls().clear();
    CAttrMap map;
    map.findOrInsertC("gamma")->value.setFromString(S("g"));
    map.findOrInsertC("alpha")->value.setFromString(S("a"));
    EXPECT_EQ(errorText(rec->applyAttributes(map, true)), "");
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"gamma=g", "alpha=a"}));
}

TEST_F(ObjectAttributes, LinksCopyLaterChanges) {
    set(leaf, "shade", "{*/panel.style shadow}");
    set(leaf, "later", "{*/panel.style notyet}");
    set(leaf, "hover", "{*style hover}"); // a child name: first found up the ancestors (panel.style)
    EXPECT_EQ(attr(leaf, "shade"), "on");
    EXPECT_EQ(attr(leaf, "later"), "");
    EXPECT_EQ(attr(leaf, "hover"), "");

    set(style, "shadow", "off");
    set(style, "notyet", "12");
    EXPECT_EQ(attr(leaf, "shade"), "off");
    EXPECT_EQ(leaf->findAttr(S("later"))->getInt(), 12);
    set(style, "hover", "1");
    EXPECT_EQ(attr(leaf, "hover"), "1");
    set(leaf, "hv", "{*/{p} hover}"); // the inner reference names the object to link to
    EXPECT_EQ(attr(leaf, "hv"), "0.5");
    set(uiStyle, "hover", "0.75");
    EXPECT_EQ(attr(leaf, "hv"), "0.75");

    // Expanding the same link again adds nothing; destroying either side drops the link.
    set(leaf, "shade", "{*/panel.style shadow}");
    EXPECT_EQ(style->attrLinks.find(leaf)->value.size(), 3);
    EXPECT_EQ(uiStyle->attrLinks.find(leaf)->value.size(), 1);
    leaf->destroy();
    EXPECT_EQ(style->attrLinks.find(leaf), nullptr);
    EXPECT_EQ(uiStyle->attrLinks.find(leaf), nullptr);
    set(style, "shadow", "again"); // no delivery to a destroyed object
}

// A text the user typed (a preset name, an edited field) is stored as written: no reference is expanded,
// nothing is linked, and mirrors receive it unchanged; handlers still run.
TEST_F(ObjectAttributes, LiteralStringsAreNotExpanded) {
    struct Case {
        const char* text;
    } cases[] = {{"{a}"}, {"{*/panel.style shadow}"}, {"{title} and {color}"}, {"12"}, {"true"}, {"{"}};
    set(leaf, "shade", "{*/panel.style shadow}");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("literal text ") + c.text);
        ASSERT_EQ(errorText(item->setAttributeLiteral(S("title"), S(c.text), true)), "");
        const CAttrValue* value = item->findAttr(S("title"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->kind(), CAttrValue::kindString);
        EXPECT_EQ(attr(item, "title"), c.text);
        EXPECT_EQ(style->attrLinks.find(item), nullptr);

        // A mirror stores the text as written too.
        ASSERT_EQ(errorText(style->setAttributeLiteral(S("shadow"), S(c.text), true)), "");
        EXPECT_EQ(attr(leaf, "shade"), c.text);
    }
    // An ordinary store afterwards expands again.
    set(style, "shadow", "{size}");
    EXPECT_EQ(attr(leaf, "shade"), "3");

    CObject* recorder = add(root, "recorder", "test:recorder");
    ASSERT_EQ(errorText(recorder->setAttributeLiteral(S("alpha"), S("{beta}"), true)), "");
    EXPECT_EQ(CRecorder::calls(), std::vector<std::string>{"alpha={beta}"});
}

TEST_F(ObjectAttributes, LinksChainAndRefuseReadOnlyOrSelf) {
    set(item, "c", "{*/panel.style size}");
    set(leaf, "d", "{*/panel.item c}");
    set(style, "size", "9");
    EXPECT_EQ(attr(leaf, "d"), "9");

    set(leaf, "self", "{*/panel.item.leaf d}");
    EXPECT_EQ(attr(leaf, "self"), "");
    EXPECT_EQ(leaf->attrLinks.find(leaf), nullptr);

    uiStyle->readOnly = 1;
    set(leaf, "ro", "{*/ui.style hover}");
    EXPECT_EQ(attr(leaf, "ro"), "");
    EXPECT_EQ(uiStyle->attrLinks.find(leaf), nullptr);
    set(leaf, "plain", "{/ui.style hover}");
    EXPECT_EQ(attr(leaf, "plain"), "0.5");
    uiStyle->readOnly = 0;
}

TEST_F(ObjectAttributes, CircularLinksEndWithAnError) {
    // Each mirrors the other: the value goes round until the depth limit ends it.
    set(item, "v", "{*/panel.style v}");
    EXPECT_EQ(errorMessage(style->setAttribute(S("v"), S("{*/panel.item v}"), true)),
              "Attribute 'v' passes through too many links (circular link?).");
    EXPECT_EQ(errorMessage(item->setAttribute(S("v"), S("x"), true)),
              "Attribute 'v' passes through too many links (circular link?).");
}

TEST_F(ObjectAttributes, SchemesMirrorAttributes) {
    // Without pairs: every attribute of the scheme except its scheme and full name, now and later.
    set(style, "scheme", "ignored");
    ASSERT_EQ(errorText(leaf->processSchemeAttribute(S("/panel.style"), true)), "");
    EXPECT_EQ(attr(leaf, "shadow"), "on");
    EXPECT_EQ(attr(leaf, "size"), "3");
    EXPECT_EQ(attr(leaf, "scheme"), "<absent>");
    EXPECT_EQ(leaf->getFullName().toStdString(), "panel.item.leaf");
    set(style, "fresh", "new");
    EXPECT_EQ(attr(leaf, "fresh"), "new");

    // With pairs: only the named ones, under their local names; a child name is looked up the tree.
    ASSERT_EQ(errorText(item->processSchemeAttribute(S("style  shadow=look size"), true)), "");
    EXPECT_EQ(attr(item, "look"), "on");
    EXPECT_EQ(attr(item, "size"), "3");
    EXPECT_EQ(attr(item, "shadow"), "<absent>");
    set(style, "shadow", "dim");
    EXPECT_EQ(attr(item, "look"), "dim");
    EXPECT_EQ(attr(leaf, "shadow"), "dim");

    // No scheme found, or no text: nothing happens.
    EXPECT_EQ(errorText(leaf->processSchemeAttribute(S("nowhere"), true)), "");
    EXPECT_EQ(errorText(leaf->processSchemeAttribute(S("   "), true)), "");
}

TEST_F(ObjectAttributes, SchemeErrors) {
    EXPECT_EQ(errorMessage(style->processSchemeAttribute(S("/panel.style"), true)),
              "Circular scheme '/panel.style' reference.");
    uiStyle->readOnly = 1;
    const std::string error = errorText(leaf->processSchemeAttribute(S("/ui.style"), true));
    EXPECT_EQ(error.substr(0, error.find('\n')), "Attaching to read-only scheme '/ui.style' is an error.");
    EXPECT_NE(error.find(" ) // panel.item.leaf"), std::string::npos);
    uiStyle->readOnly = 0;
}

} // namespace
} // namespace qel::test
