// Compiled documents: sources compiled with the document compiler, then loaded into object trees in
// place (direct pointer), from copies (plain stream), by resource name and by file name; damaged
// compiled documents fail with an error and never read outside their bytes.
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "DocCompiler.h"
#include "ObjectTestSupport.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <deque>
#include <fstream>
#include <random>

namespace qel::test {
namespace {

std::vector<uint8_t> compile(const std::string& xml) {
    std::vector<uint8_t> out;
    const auto result = qeldoc::compileDocument(xml, "doc.xml", out);
    EXPECT_TRUE(result.ok) << result.message;
    return out;
}

std::vector<int32_t> codes(const CString& s) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(s.charAt(i));
    return out;
}

const char* const kDocument = R"(<doc top="yes" off="false" blank="">
  <test:recorder name="rec" alpha="a" beta="false" gamma="" text="x"/>
  <core:object name="item" n="1"/>
  <core:object name="item" n="2"/>
  <core:object name="item" n="3"/>
  <core:object name="texts" wide="&#937;&#8364;" latin="caf&#233;"/>
  <template name="panel">
    <test:recorder alpha="{title?untitled}">
      <core:object name="label" text="{title?untitled}"/>
      <template name="inner"><core:object marker="inner"/></template>
    </test:recorder>
  </template>
  <template name="panel"><core:object second="yes"/></template>
</doc>)";

// Little-endian builder of compiled documents the compiler would never write.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& putU8(uint32_t x) {
        v.push_back(uint8_t(x));
        return *this;
    }
    Bytes& putU16(uint32_t x) { return putU8(x).putU8(x >> 8); }
    Bytes& putU32(uint32_t x) { return putU16(x).putU16(x >> 16); }
    Bytes& text(const char* s) {
        do v.push_back(uint8_t(*s));
        while (*s++);
        return *this;
    }
};

// How a document reaches the loader.
enum class Path { InPlace, Copied };

class XMLLoader : public TreeTest {
protected:
    // Loads compiled bytes into target through a memory stream: with a direct pointer (in place) or
    // without (strings and node data read into buffers). In-place bytes are kept by the fixture.
    std::string load(CObject* target, const std::vector<uint8_t>& bytes, Path path, bool runPhases) {
        if (path == Path::InPlace) {
            const auto& kept = keep.emplace_back(bytes);
            CMemoryReaderStatic in(kept.data(), int32_t(kept.size()));
            return errorText(target->loadXMLStream(&in, S("doc"), runPhases));
        }
        // A copy that is freed right after loading: template records must not point into it.
        std::vector<uint8_t> transient(bytes);
        CMemoryReader in(transient.data(), int32_t(transient.size()));
        return errorText(target->loadXMLStream(&in, S("doc"), runPhases));
    }

    CObject* make(CObject* parent, const char* tag, const char* name) {
        CObject* out = nullptr;
        EXPECT_EQ(errorText(parent->createChild(out, S(tag), S(name), true, nullptr)), "");
        return out;
    }

    std::deque<std::vector<uint8_t>> keep;
};

TEST_F(XMLLoader, DocumentBuildsTheTreeInPlaceAndFromCopies) {
    const auto bytes = compile(kDocument);
    for (Path path : {Path::InPlace, Path::Copied}) {
        SCOPED_TRACE(path == Path::InPlace ? "in place" : "copied");
        CRecorder::calls().clear();
        CObject* target = add(root, "target");
        ASSERT_EQ(load(target, bytes, path, false), "");

        // Empty and "false" values are not set; the handler of a set value ran once, in postInit.
        EXPECT_EQ(attr(target, "top"), "yes");
        EXPECT_EQ(attr(target, "off"), "<absent>");
        EXPECT_EQ(attr(target, "blank"), "<absent>");
        CObject* rec = target->findChild(S("rec"));
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->tag.toStdString(), "test:recorder");
        EXPECT_EQ(attr(rec, "beta"), "<absent>");
        EXPECT_EQ(attr(rec, "gamma"), "<absent>");
        EXPECT_EQ(attr(rec, "text"), "x");
        EXPECT_EQ(CRecorder::calls(), std::vector<std::string>{"alpha=a"});

        // Numbered siblings, two templates of one name, every child fully initialised.
        EXPECT_EQ(childNames(target),
                  (std::vector<std::string>{"rec", "item", "item#1", "item#2", "texts", "panel", "panel#1"}));
        EXPECT_EQ(attr(target->findChild(S("item#2")), "n"), "3");
        for (CObject* c : target->children) EXPECT_EQ(c->state, uint32_t(CObject::stateLoaded));
        ASSERT_TRUE(target->templates.find(S("panel")));
        ASSERT_TRUE(target->templates.find(S("panel#1")));
        CObject* panel = target->findChild(S("panel"));
        EXPECT_EQ(panel->tag.toStdString(), "template");
        EXPECT_EQ(panel->templateRecord->rootTag.toStdString(), "test:recorder");
        EXPECT_EQ(panel->templateRecord->inPlace, path == Path::InPlace ? 1 : 0);
        EXPECT_TRUE(panel->children.isEmpty()); // the body stays raw until an instance is made

        // Code points above 255 give the 32-bit form; at most 255 stay 8-bit.
        CObject* texts = target->findChild(S("texts"));
        const CString& wide = texts->findAttr(S("wide"))->getString();
        EXPECT_TRUE(wide.isWide());
        EXPECT_EQ(codes(wide), (std::vector<int32_t>{0x3A9, 0x20AC}));
        const CString& latin = texts->findAttr(S("latin"))->getString();
        EXPECT_FALSE(latin.isWide());
        EXPECT_EQ(codes(latin), (std::vector<int32_t>{'c', 'a', 'f', 0xE9}));

        // Two instances of one template: each rereads the body, so they share no objects.
        CRecorder::calls().clear();
        CAttrMap titled;
        titled.findOrInsertC("title")->value.setFromString(S("Hello"));
        CObject* first = nullptr;
        ASSERT_EQ(errorText(target->createChild(first, S("panel"), S("p"), true, &titled)), "");
        CObject* second = make(target, "panel", "p");
        EXPECT_EQ(first->tag.toStdString(), "test:recorder");
        EXPECT_EQ(childNames(first), (std::vector<std::string>{"label", "inner"}));
        EXPECT_EQ(childNames(second), (std::vector<std::string>{"label", "inner"}));
        EXPECT_NE(first->findChild(S("label")), second->findChild(S("label")));
        EXPECT_EQ(attr(first->findChild(S("label")), "text"), "Hello");
        EXPECT_EQ(attr(second->findChild(S("label")), "text"), "untitled");
        EXPECT_EQ(CRecorder::calls(), (std::vector<std::string>{"alpha=untitled", "alpha=untitled"}));
        ASSERT_EQ(errorText(first->findChild(S("label"))->setAttribute(S("text"), S("changed"), true)), "");
        EXPECT_EQ(attr(second->findChild(S("label")), "text"), "untitled");
        // The second template of the name, and a template nested in a body.
        EXPECT_EQ(attr(make(target, "panel#1", "q"), "second"), "yes");
        EXPECT_TRUE(first->templates.find(S("inner")));
        EXPECT_EQ(first->findChild(S("inner"))->templateRecord->inPlace, path == Path::InPlace ? 1 : 0);
        EXPECT_EQ(attr(make(first, "inner", "i"), "marker"), "inner");
        EXPECT_FALSE(target->hasTemplate(S("inner")));

        target->destroy();
    }
}

TEST_F(XMLLoader, RunPhasesDecideTheTargetsOwnPhasesOnly) {
    const auto bytes = compile(R"(<doc alpha="top"><core:object name="c"/></doc>)");
    for (bool runPhases : {false, true}) {
        CRecorder::calls().clear();
        CObject* target = nullptr;
        ASSERT_EQ(errorText(root->addChild(&target, S("test:recorder"), S("t"), false)), "");
        ASSERT_EQ(load(target, bytes, Path::InPlace, runPhases), "");
        EXPECT_EQ(target->state,
                  runPhases ? uint32_t(CObject::stateLoaded) : uint32_t(CObject::stateCreated));
        EXPECT_EQ(target->findChild(S("c"))->state, uint32_t(CObject::stateLoaded));
        // Without phases the target's handler waits for its own postInit.
        EXPECT_EQ(CRecorder::calls(),
                  runPhases ? std::vector<std::string>{"alpha=top"} : std::vector<std::string>{});
        target->destroy();
    }
}

TEST_F(XMLLoader, TemplatesOutliveTheLoadAndItsBuffers) {
    // Copied: the table owns its pool and each record its body; the stream's bytes are gone.
    CObject* holder = add(root, "holder");
    ASSERT_EQ(load(holder, compile(kDocument), Path::Copied, true), "");
    // The template records keep the strings after the loader released them: panel, panel#1.
    const CXMLStringTable* table = holder->findChild(S("panel"))->templateRecord->table;
    EXPECT_EQ(table->references, 2u);
    CObject* instance = make(holder, "panel", "p");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(table->references, 3u); // and the instance's nested template "inner"
    EXPECT_EQ(attr(instance->findChild(S("label")), "text"), "untitled");
    CObject* nested = make(instance, "inner", "again");
    EXPECT_EQ(attr(nested, "marker"), "inner");
}

TEST_F(XMLLoader, LoadsByResourceNameAndByFileNameWithATimingLine) {
    const auto bytes = compile(R"(<doc a="1"><core:object name="c"/></doc>)");
    // An embedded resource: uint32_t count, then the bytes.
    static std::vector<uint8_t> blob;
    blob.assign(4, 0);
    storeLE32(blob.data(), uint32_t(bytes.size()));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    static const CEmbeddedResource directory[] = {{blob.data(), "LoaderTest.xml"}, {nullptr, ""}};
    registerEmbeddedResources(directory);
    const qel::test::TempDir dir("qel-loader");
    const std::string path = dir.file("compiled.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    for (const char* name : {"LoaderTest.xml", path.c_str()}) {
        SCOPED_TRACE(name);
        CObject* target = add(root, "target");
        CConsoleCapture capture;
        ASSERT_EQ(errorText(target->loadXMLData(S(name), true)), "");
        EXPECT_EQ(attr(target->findChild(S("c")), "full-name"), "target.c");
        EXPECT_EQ(attr(target, "a"), "1");
        EXPECT_THAT(capture.lines(),
                    testing::ElementsAre(testing::MatchesRegex(
                        "loadXMLData \"" + std::string(name) +
                        "\" init time: [0-9]+\\.[0-9]{4} s @ [0-9]+\\.[0-9]{4} s // target")));
        target->destroy();
    }

    // A name that is neither: the reader's error, wrapped with the object; no timing line.
    CObject* target = add(root, "target");
    CConsoleCapture capture;
    const std::string error = errorText(target->loadXMLData(S("/nonexistent/Missing.xml"), true));
    EXPECT_THAT(error, testing::HasSubstr("Missing.xml"));
    EXPECT_THAT(error, testing::HasSubstr("// target"));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(XMLLoader, DamagedDocumentsFailWithTheLoadersError) {
    // Built by hand: the loader checks what the compiler would never write.
    // Strings "", "a", "b": pool of 3 offsets and 5 text bytes.
    auto table = [] {
        return Bytes().putU32(3).putU32(17).putU32(12).putU32(13).putU32(15).text("").text("a").text("b");
    };
    auto header = [&](Bytes b) { return b.putU16(0).putU16(0); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
        bool inPlaceOnly = false; // the message of the in-place path only
    } cases[] = {
        {"attribute value index", header(table()).putU8(0).putU16(1).putU16(1).putU16(3).v,
         "String index 3 is outside the document's 3 strings."},
        {"child tag index", header(table()).putU8(0).putU16(0).putU16(1).putU16(9).putU16(1).v,
         "String index 9 is outside the document's 3 strings."},
        {"template root tag",
         header(table()).putU8(0).putU16(0).putU16(1).putU16(1).putU16(2).putU8(1).putU16(7).putU32(0).v,
         "String index 7 is outside the document's 3 strings."},
        {"template body size",
         header(table())
             .putU8(0)
             .putU16(0)
             .putU16(1)
             .putU16(1)
             .putU16(2)
             .putU8(1)
             .putU16(1)
             .putU32(5)
             .putU16(1)
             .v,
         "The compiled document ends inside a node."},
        {"child count",
         header(table()).putU8(0).putU16(0).putU16(2).putU16(1).putU16(1).putU8(0).putU16(0).putU16(0).v,
         "The compiled document ends inside a node."},
        {"offset before the text",
         header(Bytes().putU32(2).putU32(10).putU32(8).putU32(4).text("").text("")).putU8(0).v,
         "String 1 lies outside the string pool, is not terminated or overlaps others."},
        {"offset past the pool", header(Bytes().putU32(1).putU32(6).putU32(6).text("x")).v,
         "String 0 lies outside the string pool, is not terminated or overlaps others."},
        {"string without terminator", header(Bytes().putU32(1).putU32(6).putU32(4).putU8('x').putU8('y')).v,
         "String 0 lies outside the string pool, is not terminated or overlaps others."},
        {"strings decoded twice", Bytes().putU32(3).putU32(16).putU32(12).putU32(12).putU32(12).text("abc").v,
         "String 1 lies outside the string pool, is not terminated or overlaps others."},
        {"offset table larger than the pool", Bytes().putU32(5).putU32(8).putU32(0).putU32(0).v,
         "The string pool of 8 bytes cannot hold 5 string offsets."},
        // The plain stream fails these in its own reads.
        {"pool larger than the document", Bytes().putU32(1).putU32(99).putU32(4).putU8(0).v,
         "The string pool of 99 bytes does not fit the 13 bytes of the document.", true},
        {"header cut short", Bytes().putU32(1).putU8(4).v,
         "The document of 5 bytes is too short for its string count and pool size.", true},
        {"empty document", {}, "", false},
    };
    for (const Case& c : cases) {
        for (Path path : {Path::InPlace, Path::Copied}) {
            SCOPED_TRACE(std::string(c.what) + (path == Path::InPlace ? " in place" : " copied"));
            CObject* target = add(root, "target");
            const std::string error = load(target, c.bytes, path, true);
            EXPECT_NE(error, "");
            if (path == Path::InPlace || !c.inPlaceOnly) {
                EXPECT_THAT(error, testing::HasSubstr(c.message));
            }
            target->destroy();
        }
    }
}

TEST_F(XMLLoader, AFailedChildGoesAndEarlierObjectsStay) {
    auto bytes = compile(R"(<doc><core:object name="a"/><core:object name="b" x="1"/></doc>)");
    // The value index of b's attribute is the document's last two bytes before b's child count.
    bytes[bytes.size() - 4] = 0xFF;
    bytes[bytes.size() - 3] = 0x7F;
    CObject* target = add(root, "target");
    EXPECT_THAT(load(target, bytes, Path::InPlace, true), testing::HasSubstr("String index 32767"));
    EXPECT_EQ(childNames(target), std::vector<std::string>{"a"});
}

TEST_F(XMLLoader, NestingDeeperThanTheLimitFails) {
    std::string open, close;
    for (int i = 0; i < 300; ++i) {
        open += "<core:object name=\"n\">";
        close += "</core:object>";
    }
    CObject* target = add(root, "target");
    EXPECT_THAT(load(target, compile("<doc>" + open + close + "</doc>"), Path::InPlace, true),
                testing::HasSubstr("Nodes are nested deeper than 256 levels."));

    // A template whose body's root is a template node: each instance phase rereads the body, which
    // runs the phases again; the same limit ends it with an error.
    Bytes selfish;
    selfish.putU32(4).putU32(40).putU32(16).putU32(17).putU32(26).putU32(28);
    selfish.text("").text("template").text("t").text("core:object");
    selfish.putU16(0).putU16(0).putU8(0).putU16(0).putU16(1);  // root: one child
    selfish.putU16(1).putU16(2).putU8(1).putU16(3).putU32(11); // template "t", body of 11 bytes
    selfish.putU16(3).putU16(0).putU8(1).putU16(3).putU32(0);  // body: its root is a template
    CObject* holder = add(root, "holder");
    ASSERT_EQ(load(holder, selfish.v, Path::InPlace, true), "");
    CObject* made = nullptr;
    EXPECT_THAT(errorText(holder->createChild(made, S("t"), S("m"), true, nullptr)),
                testing::HasSubstr("Nodes are nested deeper than 256 levels."));
}

TEST_F(XMLLoader, EveryTruncationAndRandomDamageIsSafe) {
    const auto good = compile(kDocument);
    for (Path path : {Path::InPlace, Path::Copied}) {
        for (size_t cut = 0; cut < good.size(); ++cut) {
            CObject* target = add(root, "target");
            EXPECT_NE(load(target, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), path, true),
                      "")
                << cut;
            target->destroy();
        }
    }
    // Random damage: any result, but no read outside the bytes (the sanitizer build watches), and
    // every template that loaded can still make its objects or fail with an error.
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; ++i) {
        auto bad = good;
        for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = uint8_t(rng());
        CObject* target = add(root, "target");
        (void)load(target, bad, i % 2 ? Path::InPlace : Path::Copied, true);
        CArray<CString*> names;
        for (auto& t : target->templates) names.add(t.key);
        for (CString* name : names) {
            CObject* made = nullptr;
            delete target->createChild(made, *name, S("m"), true, nullptr);
        }
        target->destroy();
        keep.clear();
    }
}

} // namespace
} // namespace qel::test
