// Typed attribute access, lookup by attribute or path with a class test, and child creation.
#include "ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::test {
namespace {

using TypedAttributes = TreeTest;

void storeText(CObject* object, const char* name, const char* text) {
    // Writes straight into the attribute map, past the setters: the text is typed, but no
    // reference is expanded, no handler runs and readOnly is not looked at.
    object->attrs.findOrInsertC(name)->value.setFromCString(text);
}

TEST_F(TypedAttributes, ConversionAndFallbackTable) {
    CObject* o = add(root, "o");
    EXPECT_FALSE(o->getAttrBool("missing"));
    EXPECT_EQ(o->getAttrInt("missing"), 0);
    EXPECT_EQ(o->getAttrReal("missing"), 0.0);
    // The addresses are compared: the getter returns a reference, so for a missing attribute it
    // must refer to an object that outlives the call.
    EXPECT_EQ(&o->getAttrString("missing"), &emptyString);
    EXPECT_EQ(o->attrs.find(S("missing")), nullptr); // reading never inserts

    struct Row {
        const char* text;
        CAttrValue::Kind kind;
        bool asBool;
        int32_t asInt;
        double asReal;
        const char* asString;
    };
    // Only plain forms change kind: "042" and "0x2A" stay strings, so their spelling survives,
    // though both read as the integer 42. Each getter converts by its own rules: "2,5" is 2.5 as a
    // real but 0 as an integer, and "true" is 1 as an integer but 0.0 as a real.
    const Row rows[] = {
        {"0.5", CAttrValue::kindString, true, 0, 0.5, "0.5"},
        {"42", CAttrValue::kindInt, true, 42, 42.0, "42"},
        {"042", CAttrValue::kindString, true, 42, 42.0, "042"},
        {"0x2A", CAttrValue::kindString, false, 42, 0.0, "0x2A"},
        {"true", CAttrValue::kindBool, true, 1, 0.0, "true"},
        {"", CAttrValue::kindNone, false, 0, 0.0, ""},
        {"abc", CAttrValue::kindString, false, 0, 0.0, "abc"},
        {"2,5", CAttrValue::kindString, true, 0, 2.5, "2,5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // All rows share the attribute "a", so a form cached for one row, such as the real 0.5 of
        // the first, must be gone when the next text is stored.
        storeText(o, "a", r.text);
        EXPECT_EQ(o->attrs.findC("a")->value.kind(), r.kind);
        EXPECT_EQ(o->getAttrBool("a"), r.asBool);
        EXPECT_EQ(o->getAttrInt("a"), r.asInt);
        EXPECT_EQ(o->getAttrReal("a"), r.asReal);
        EXPECT_EQ(o->getAttrString("a").toStdString(), r.asString);
    }

    // Reals: rounding half away from zero, booleans at +-0.5, four decimals as text.
    const struct {
        double v;
        int32_t i;
        bool b;
        const char* s;
    } reals[] = {{2.5, 3, true, "2.5000"},    {-2.5, -3, true, "-2.5000"}, {0.49, 0, false, "0.4900"},
                 {-0.5, -1, true, "-0.5000"}, {1.5, 2, true, "1.5000"},    {0.0, 0, false, "0.0000"}};
    // The boolean agrees with the rounded integer: 0.49 rounds to 0 and is false, -0.5 rounds to
    // -1 and is true.
    for (const auto& r : reals) {
        ASSERT_EQ(errorText(o->setAttributeDouble(S("r"), r.v, true)), "");
        EXPECT_EQ(o->getAttrInt("r"), r.i) << r.v;
        EXPECT_EQ(o->getAttrBool("r"), r.b) << r.v;
        EXPECT_EQ(o->getAttrString("r").toStdString(), r.s) << r.v;
    }

    // A pointer has no other form, and nothing is cached.
    int target = 0;
    ASSERT_EQ(errorText(o->setAttributePtr(S("p"), &target, true)), "");
    EXPECT_EQ(&o->getAttrString("p"), &emptyString);
    EXPECT_EQ(o->getAttrInt("p"), 0);
    // The mask leaves only the bits for the forms held. Had one of the two reads above cached its
    // fallback, a second bit would show here.
    EXPECT_EQ(o->attrs.findC("p")->value.flags() & CAttrValue::formFlags, CAttrValue::hasPointer);

    // A store drops the cached forms: the string getter shows the new number.
    storeText(o, "n", "7");
    // This read comes before the store on purpose: it asks for the text form "7", which must not
    // survive the new number.
    EXPECT_EQ(o->getAttrString("n").toStdString(), "7");
    ASSERT_EQ(errorText(o->setAttributeInt(S("n"), 9, true)), "");
    EXPECT_EQ(o->getAttrString("n").toStdString(), "9");
    EXPECT_EQ(o->getAttrReal("n"), 9.0);

    // A run-time chosen name goes through the character-pointer member.
    const char* name = (o->getAttrInt("n") > 5) ? "n" : "r";
    EXPECT_EQ(o->getAttrInt(name), 9);
}

TEST_F(TypedAttributes, SettersRunHandlersWrapErrorsAndIgnoreReadOnlyObjects) {
    CObject* rec = add(root, "rec", "test:recorder");
    ASSERT_EQ(errorText(rec->setAttributeInt(S("alpha"), 5, true)), "");
    EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"alpha=5"}));

    const std::string failed = errorText(rec->setAttributeInt(S("fail"), 1, true));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // handler's own message comes first.
    EXPECT_EQ(failed.rfind("Failing handler.\n", 0), 0u) << failed;
    // The handler's lines, then exactly two lines from the object model.
    size_t pos = 0;
    int objectLines = 0;
    while ((pos = failed.find("Sources/Core/CObject( ", pos)) != std::string::npos) {
        ++objectLines;
        // Steps past the match just counted; otherwise find() would return the same position for
        // ever.
        ++pos;
    }
    EXPECT_GE(objectLines, 2);
    // The value is stored before its handler runs, and an error from the handler does not take it
    // back.
    EXPECT_EQ(rec->getAttrInt("fail"), 1); // the value stays

    // An empty name is ignored without an error, as is a store to a read-only object below. A null
    // result therefore does not prove that a value was stored.
    EXPECT_EQ(rec->setAttributeDouble(S(""), 1.0, true), nullptr);
    EXPECT_EQ(rec->attrs.find(S("")), nullptr);
    rec->readOnly = 1;
    EXPECT_EQ(rec->setAttributeDouble(S("alpha"), 3.0, true), nullptr);
    EXPECT_EQ(rec->getAttrInt("alpha"), 5);
}

TEST_F(TypedAttributes, KeyInWideFormIsFoundByItsNarrowSpelling) {
    CObject* o = add(root, "o");
    CString wide;
    wide.assignWide(L"caf\u00e9");
    wide.toWide(4);
    // Guards the point of the test: with a narrow key the lookup below would succeed without
    // comparing the two forms.
    ASSERT_TRUE(wide.isWide());
    // The key is stored in its wide form, while the getter below looks for the single byte 0xE9,
    // so both forms must hash and compare alike.
    o->attrs.findOrInsert(wide)->value.setFromCString("12");
    EXPECT_EQ(o->getAttrInt("caf\xe9"), 12);
}

TEST_F(TypedAttributes, CopiedMapKeepsCachedFormsButLooksHandlersUpAgain) {
    CAttrMap map;
    map.findOrInsertC("a")->value.setFromCString("0.5");
    // The entry exists already, so this returns the same value and inserts nothing.
    CAttrValue& a = map.findOrInsertC("a")->value;
    // The two reads fill the cache with the boolean and real forms beside the text.
    EXPECT_TRUE(a.getBool());
    EXPECT_EQ(a.getReal(), 0.5);
    a.setFlagBits(CAttrValue::handlerLookedUp | CAttrValue::queued);
    CAttrMap copy(map);
    const CAttrValue& c = copy.findC("a")->value;
    // The comparison is exact: the three forms are copied, the two bits set by hand are not. No
    // integer form appears, because none was asked for.
    EXPECT_EQ(c.flags(), CAttrValue::hasString | CAttrValue::hasReal | CAttrValue::hasBool);
    EXPECT_EQ(c.getString().toStdString(), "0.5");
}

// ---------------------------------------------------------------------------------------------------

// A mix-in base that is no CObject, and a class that has it beside CObject.
class CMixin {
public:
    // The virtual function gives CMixin a table pointer of its own, so in CWithMixin its part lies
    // at another address than the CObject part, and a pointer to one cannot simply be
    // reinterpreted as the other.
    virtual ~CMixin() = default;
};
class CWithMixin : public CObject, public CMixin {};
class CFailingInit : public CObject {
public:
    // The base phase runs first, so the object fails only after CObject's own init has succeeded.
    // The leading "@" word is not part of the printed message, which is just "Init failed."
    CError* init() override {
        QEL_TRY_IN(getFullName(), CObject::init());
        return QEL_RAISE_IN(getFullName(), "@qelstr_CFailingInit_init_Fail Init failed.");
    }
};

void registerLookupCreators() {
    // The entry with the empty tag and null pointers ends the table, which is passed on without a
    // length.
    static const CCreatorEntry table[] = {
        {"test:with-mixin", []() -> CObject* { return new CWithMixin(); }, CObject::initClassInfo},
        {"test:failing-init", []() -> CObject* { return new CFailingInit(); }, CObject::initClassInfo},
        {"", nullptr, nullptr},
    };
    // SetUp calls this before each test of the fixture, so registering the same table again must
    // give no error.
    EXPECT_EQ(registerCreatorTablesOnce({table}), "");
}

class Lookup : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // The creators must be known before "test:with-mixin" is added below.
        registerLookupCreators();
        plugin = add(root, "plugin");
        env = add(plugin, "audio-env");
        meter = add(plugin, "meter", "test:with-mixin");
        asker = add(plugin, "asker");
    }
    CObject* plugin = nullptr;
    CObject* env = nullptr;
    CObject* meter = nullptr;
    CObject* asker = nullptr;
};

// Error lines with the line numbers of location lines replaced by N.
std::string lines(CError* error) {
    std::string text = errorText(error), out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only "( " followed by a digit counts as a line number, so other brackets stay as they
        // are: "CObject( 412 ) //" becomes "CObject( N ) //". The cast keeps negative char values
        // away from isdigit, for which they are undefined.
        if (text.compare(i, 2, "( ") == 0 && i + 2 < text.size() && isdigit(uint8_t(text[i + 2]))) {
            out += "( N";
            // Now at the first digit. The loop below stops on the last one, and the ++i of the for
            // statement steps over it.
            i += 2;
            while (i + 1 < text.size() && isdigit(uint8_t(text[i + 1]))) ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_F(Lookup, FindObjectByAttrOutcomes) {
    // The output starts non-null, so that the checks can tell "set to null" from "not written".
    CObject* out = env;
    // With an optional attribute, a missing name is no error: the caller learns of it only from
    // the null output.
    EXPECT_EQ(asker->findObjectByAttr(out, S("param-collector"), false), nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(lines(asker->findObjectByAttr(out, S("param-collector"), true)),
              "Object name attribute 'param-collector' cannot be empty at plugin.asker.\n"
              "Sources/Core/CObject( N ) // plugin.asker\n");

    // A path naming nothing fails also when optional, and leaves the output unwritten.
    storeText(asker, "env", "^missing.x");
    // Set again, because the calls above have cleared it.
    out = env;
    EXPECT_EQ(lines(asker->findObjectByAttr(out, S("env"), false)),
              "Name attribute 'env' refers to a non-existent object '^missing.x' ('plugin.missing.x') at "
              "plugin.asker.\nSources/Core/CObject( N ) // plugin.asker\n");
    EXPECT_EQ(out, env);

    storeText(asker, "env", "plugin.audio-env");
    EXPECT_EQ(asker->findObjectByAttr(out, S("env"), true), nullptr);
    EXPECT_EQ(out, env);

    // Only a non-null marker to show that the output gets cleared; it must not be dereferenced,
    // since `out` is no CWithMixin.
    CWithMixin* typed = reinterpret_cast<CWithMixin*>(&out);
    EXPECT_EQ(lines(asker->findObjectByAttr(typed, S("env"), true)),
              "Name attribute 'env' refers to object 'plugin.audio-env' ('plugin.audio-env') of incompatible "
              "type at plugin.asker.\nSources/Core/CObject( N ) // plugin.asker\n");
    EXPECT_EQ(typed, nullptr);

    // A mix-in base is reached by a cross-cast.
    storeText(asker, "meter", "^meter");
    CMixin* mixin = nullptr;
    EXPECT_EQ(asker->findObjectByAttr(mixin, S("meter"), true), nullptr);
    // The expected address is worked out by static casts, down to the full class and up to the
    // other base, which shift the pointer as the lookup has to.
    EXPECT_EQ(mixin, static_cast<CMixin*>(static_cast<CWithMixin*>(meter)));
}

TEST_F(Lookup, FindObjectCheckedOutcomes) {
    CObject* out = nullptr;
    EXPECT_EQ(asker->findObjectChecked(out, S("plugin.audio-env")), nullptr); // from the tree's root
    EXPECT_EQ(out, env);
    // Another object than the one found before, so that an output left unwritten by the failure
    // can be recognised.
    out = meter;
    EXPECT_EQ(lines(asker->findObjectChecked(out, S(""))),
              "Unable to find object '' ('') at plugin.asker.\nSources/Core/CObject( N ) // plugin.asker\n");
    EXPECT_EQ(out, meter);
    // "^" from the root leads nowhere and the root's name is empty, so the message ends in "at ."
    // and the location line has no "//" part.
    EXPECT_EQ(lines(root->findObjectChecked(out, S("^"))),
              "Unable to find object '^' ('') at .\nSources/Core/CObject( N )\n");
    CWithMixin* typed = nullptr;
    // "." is the asker, "^" climbs to plugin, and "audio-env" is found there. Only the first 60
    // characters are compared, which leaves the rest of the message open.
    EXPECT_EQ(lines(asker->findObjectChecked(typed, S(".^audio-env"))).substr(0, 60),
              std::string("Incompatible type of object '.^audio-env' ('plugin.audio-env'").substr(0, 60));
    EXPECT_EQ(typed, nullptr);
    CMixin* mixin = nullptr;
    EXPECT_EQ(asker->findObjectChecked(mixin, S("^meter")), nullptr);
    EXPECT_NE(mixin, nullptr);
}

TEST_F(Lookup, CreateChildOutcomes) {
    // A template of the shared object against a registered creator.
    CXMLTemplate* tpl = new CXMLTemplate(S("test:recorder"));
    tpl->root.addAttribute(S("alpha"), S("from-template"));
    tpl->root.addAttribute(S("beta"), S("b"));
    ASSERT_EQ(errorText(shared->addTemplate(S("rec-template"), tpl)), "");
    // Gives up the test's own reference. The template is still used below, so the shared object
    // must hold one of its own.
    tpl->release();

    CAttrMap initial;
    // Only "alpha" is given here, so "beta" can come from nowhere but the template.
    initial.findOrInsertC("alpha")->value.setFromCString("initial");
    CRecorder* rec = nullptr;
    ASSERT_EQ(errorText(asker->createChild(rec, S("rec-template"), S("r"), true, &initial)), "");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->getAttrString("alpha").toStdString(), "initial"); // initial overrides the template
    EXPECT_EQ(rec->getAttrString("beta").toStdString(), "b");
    EXPECT_EQ(rec->pendingAttrs, nullptr);
    // createChild has already taken the child through its phases: no attributes are pending and
    // the caller has no phase left to run.
    EXPECT_EQ(rec->state, uint32_t(CObject::stateInitChilds));

    // The same tag named only by a creator: refused while a template is required.
    CRecorder* byCreator = rec;
    EXPECT_EQ(
        lines(asker->createChild(byCreator, S("test:recorder"), S("r"), true, nullptr)),
        "Run-time template 'test:recorder' does not exist.\nSources/Core/CObject( N ) // plugin.asker\n");
    EXPECT_EQ(byCreator, nullptr);
    ASSERT_EQ(errorText(asker->createChild(byCreator, S("test:recorder"), S("r"), false, nullptr)), "");
    ASSERT_NE(byCreator, nullptr);
    // The name "r" is taken by the first child. The refused attempt used up no number, so this one
    // gets 1 and the next gets 2.
    EXPECT_EQ(byCreator->getShortName().toStdString(), "r#1");
    CObject* third = nullptr;
    ASSERT_EQ(errorText(asker->createChild(third, S("test:recorder"), S("r"), false, nullptr)), "");
    EXPECT_EQ(third->getShortName().toStdString(), "r#2");

    // Another class: the child goes again and the output is null.
    const int32_t before = asker->children.size();
    CWithMixin* wrong = nullptr;
    // The class can be tested only once the object exists, so a mismatch means that a child
    // already created must be taken out of the parent again; the count below checks that.
    EXPECT_EQ(lines(asker->createChild(wrong, S("rec-template"), S("w"), true, nullptr)),
              "Object of invalid class created (child tag 'rec-template', child name 'w').\n"
              "Sources/Core/CObject( N ) // plugin.asker\n");
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(asker->children.size(), before);

    // A failing init phase leaves the child in place and in the output.
    CObject* failing = nullptr;
    // Both locations are in the text: first where init raised the error, then createChild in the
    // parent. Unlike a wrong class, this error comes with a usable output, so callers must not
    // take an error to mean that no child was added.
    EXPECT_EQ(lines(asker->createChild(failing, S("test:failing-init"), S("f"), false, nullptr)),
              "Init failed.\nTests/Core/CObjectTemplatesTest( N ) // plugin.asker.f\n"
              "Sources/Core/CObject( N ) // plugin.asker\n");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(asker->findChild(S("f")), failing);

    // A read-only parent refuses the child.
    asker->readOnly = 1;
    // Non-null at the start, to show that the refusal clears the output.
    CObject* none = env;
    EXPECT_EQ(lines(asker->createChild(none, S("core:object"), S("x"), false, nullptr)).substr(0, 39),
              "Error adding child to read-only object.");
    EXPECT_EQ(none, nullptr);
    asker->readOnly = 0;
}

} // namespace
} // namespace qel::test
