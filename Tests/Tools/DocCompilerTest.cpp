#include "DocCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using qeldoc::compileDocument;
using qeldoc::dumpDocument;

namespace {

std::vector<uint8_t> compileOk(const std::string& xml) {
    std::vector<uint8_t> out;
    const auto r = compileDocument(xml, "doc.xml", out);
    EXPECT_TRUE(r.ok) << r.message;
    return out;
}

std::vector<uint8_t> le(std::initializer_list<uint32_t> u16s) {
    std::vector<uint8_t> v;
    for (uint32_t x : u16s) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    return v;
}

} // namespace

TEST(DocCompiler, SmallDocumentHasTheExactLayout) {
    const auto out = compileOk(R"(<doc a="1"><core:object name="x" v="false"/></doc>)");
    // First use: "" a 1 core:object x v false; laid out sorted: "" 1 a core:object false v x.
    const char* byIndex[] = {"", "a", "1", "core:object", "x", "v", "false"};
    const uint32_t n = 7;
    ASSERT_GE(out.size(), 8u);
    auto u32At = [&](size_t p) {
        return uint32_t(out[p] | out[p + 1] << 8 | out[p + 2] << 16 | out[p + 3] << 24);
    };
    EXPECT_EQ(u32At(0), n);
    const uint32_t poolSize = u32At(4);
    EXPECT_EQ(poolSize, 4 * n + (1 + 2 + 2 + 12 + 6 + 2 + 2));
    uint32_t previous = 0;
    const char* sorted[] = {"", "1", "a", "core:object", "false", "v", "x"};
    for (const char* s : sorted) { // sorted order means increasing offsets
        uint32_t off = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(byIndex[i]) == s) off = u32At(8 + 4 * i);
        EXPECT_GE(off, previous);
        EXPECT_STREQ(reinterpret_cast<const char*>(&out[8 + off]), s);
        previous = off;
    }
    std::vector<uint8_t> nodes(out.begin() + 8 + poolSize, out.end());
    std::vector<uint8_t> expected = le({0, 0});
    expected.push_back(0);                                          // root: element
    for (uint8_t b : le({1, 1, 2, 1, 3, 4})) expected.push_back(b); // 1 attr a=1; 1 child core:object x
    expected.push_back(0);
    for (uint8_t b : le({1, 5, 6, 0})) expected.push_back(b); // v=false kept; no children
    EXPECT_EQ(nodes, expected);
}

TEST(DocCompiler, TemplatesBecomeKindOneNodesWithTheirBodySize) {
    const auto out = compileOk(R"(<doc><template name="plugin"><core:object x="1"/></template></doc>)");
    const uint32_t poolSize = out[4] | out[5] << 8;
    const uint8_t* p = out.data() + 8 + poolSize;
    // root header, kind 0, 0 attrs, 1 child: tag "template", name "plugin"
    EXPECT_EQ(p[4], 0);
    EXPECT_EQ(p[7], 1);            // one child
    const uint8_t* child = p + 13; // after the child's tag and name indexes
    EXPECT_EQ(child[0], 1);        // run-time template
    const uint32_t bodySize = child[3] | child[4] << 8 | child[5] << 16 | child[6] << 24;
    EXPECT_EQ(bodySize, 4u + 1 + 2 + 4 + 2); // tag, name, kind, attr count, one pair, child count
    EXPECT_EQ(size_t(child + 7 + bodySize - out.data()), out.size());
}

TEST(DocCompiler, DumpCompilesBackToTheSameBytes) {
    const std::string xml = R"(<doc top="yes">
  <core:object name="a" text="caf&#233; &#8364; &lt;&amp;&quot;" empty="" flag="false">
    <core:object name="b"/>
    <core:object name="b"/>
  </core:object>
  <template name="outer">
    <ui:view w="10">
      <template name="inner"><ui:knob/></template>
    </ui:view>
  </template>
  <template name="outer"><core:object/></template>
</doc>)";
    const auto first = compileOk(xml);
    std::string dumped;
    const auto r = dumpDocument(first, dumped);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(compileOk(dumped), first) << dumped;
}

TEST(DocCompiler, RejectsWhatTheFormCannotHoldWithFileAndLine) {
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<doc>\n<a name=\"x.y\"/></doc>", "doc.xml:2: name \"x.y\" must not contain"},
        {"<doc>\n\n<a name=\"x#1\"/></doc>", "doc.xml:3: name \"x#1\" must not contain"},
        {"<doc><a name=\"\"/></doc>", "doc.xml:1: element <a> needs a non-empty \"name\""},
        {"<doc><a/></doc>", "needs a non-empty \"name\""},
        {"<doc><template name=\"t\"><a/><b/></template></doc>", "exactly one root element"},
        {"<doc><template name=\"t\"/></doc>", "exactly one root element"},
        {"<doc><template name=\"t\" x=\"1\"><a/></template></doc>", "takes only a \"name\""},
        {"<doc><a name=\"q\">text</a></doc>", "text content"},
        {"<doc><a name=\"q\"></doc>", "doc.xml:1: mismatched tag"},
        {"<doc>\n<a name=\"q\" hint=\"{$title}. Drag\"/></doc>",
         "doc.xml:2: \"{$title}\" in \"hint\" is a pattern's argument outside any pattern"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        const auto r = compileDocument(c.xml, "doc.xml", out);
        EXPECT_FALSE(r.ok) << c.xml;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
}

// A state condition finds its parameter only by its bridge's full name, and a condition that finds none
// is skipped, so that its group holds: the compiler refuses one that names no declared bridge so.
TEST(DocCompiler, StateConditionsNameADeclaredBridgeByItsFullName) {
    const std::string head =
        "<doc>\n<core:object name=\"ui\">\n"
        "  <ui:param-bridge name=\"a-bridge\"/>\n"
        "  <core:object name=\"inner\"><ui:param-bridge name=\"b-bridge\"/></core:object>\n"
        "  <template name=\"t\"><core:object><ui:param-bridge name=\"c-bridge\"/></core:object></template>\n"
        "</core:object>\n";
    struct Case {
        const char* what;
        const char* body;    // from line 7 of the document
        const char* message; // "" when it compiles
    } cases[] = {
        {"full names",
         "<ui:state-switch name=\"s\"><ui:state-data name=\"d\" if=\"ui.a-bridge == 0\"/></ui:state-switch>",
         ""},
        {"negated, an element, groups",
         "<ui:state-switch name=\"s\"><ui:state-data name=\"d\" if=\"ui.a-bridge!=!1 2 | "
         "ui.inner.b-bridge[3]=1 &amp; ui.a-bridge=0x10\"/></ui:state-switch>",
         ""},
        {"the switch's default bridge",
         "<ui:state-switch name=\"s\" bridge=\"ui.inner.b-bridge\"><ui:state-data name=\"d\" if=\"1 "
         "2\"/></ui:state-switch>",
         ""},
        {"the parameter without a bridge",
         "<ui:state-switch name=\"s\" is-simple-value=\"true\"><ui:state-data name=\"d\" "
         "if=\"1\"/></ui:state-switch>",
         ""},
        {"a switch in a template",
         "<template name=\"w\"><ui:state-switch><ui:state-data name=\"d\" "
         "if=\"ui.a-bridge=1\"/></ui:state-switch></template>",
         ""},
        {"a misspelt name",
         "<ui:state-switch name=\"s\">\n  <ui:state-data name=\"d\" if=\"ui.a-bridge=1 &amp; "
         "ui.a-brige=0\"/></ui:state-switch>",
         "doc.xml:8: the condition on \"ui.a-brige\" names no parameter bridge of the document by its full "
         "name"},
        {"another path to a declared bridge",
         "<ui:state-switch name=\"s\"><ui:state-data name=\"d\" if=\"/ui.a-bridge=1\"/></ui:state-switch>",
         "doc.xml:7: the condition on \"/ui.a-bridge\" names no parameter bridge"},
        {"a default bridge by another path",
         "<ui:state-switch name=\"s\" bridge=\"^ui.a-bridge\"><ui:state-data name=\"d\" "
         "if=\"1\"/></ui:state-switch>",
         "doc.xml:7: the condition on \"^ui.a-bridge\" names no parameter bridge"},
        {"a bridge made by a template", "<ui:state-data name=\"d\" if=\"c-bridge=1\"/>",
         "doc.xml:7: the condition on \"c-bridge\" names no parameter bridge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        const auto r = compileDocument(head + c.body + "\n</doc>\n", "doc.xml", out);
        EXPECT_EQ(r.ok, *c.message == 0);
        EXPECT_EQ(r.message.substr(0, std::strlen(c.message)), c.message);
    }
}

TEST(DocCompiler, RejectsMoreThan65535Strings) {
    std::string xml = "<doc>";
    for (int i = 0; i < 33000; ++i)
        xml += "<a name=\"n" + std::to_string(i) + "\" v=\"w" + std::to_string(i) + "\"/>";
    xml += "</doc>";
    std::vector<uint8_t> out;
    const auto r = compileDocument(xml, "big.xml", out);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("more than 65,535 distinct strings"), std::string::npos) << r.message;
}

TEST(DocCompiler, HoldsExactly65535Strings) {
    // Strings: "", "a" and one name per child.
    auto document = [](int children) {
        std::string xml = "<doc>";
        for (int i = 0; i < children; ++i) xml += "<a name=\"n" + std::to_string(i) + "\"/>";
        return xml + "</doc>";
    };
    std::vector<uint8_t> out;
    const auto full = compileDocument(document(65533), "full.xml", out);
    ASSERT_TRUE(full.ok) << full.message;
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24, 65535);
    const auto over = compileDocument(document(65534), "over.xml", out);
    EXPECT_FALSE(over.ok);
    EXPECT_NE(over.message.find("more than 65,535 distinct strings"), std::string::npos) << over.message;
}

TEST(DocCompiler, DumpRefusesDamagedDataWithoutReadingOutOfBounds) {
    const auto good =
        compileOk(R"(<doc a="1"><x name="y"><template name="t"><z q="2"/></template></x></doc>)");
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::string xml;
        EXPECT_FALSE(dumpDocument(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), xml).ok)
            << cut;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) { // random corruption: any result, but no crash or overread
        auto bad = good;
        bad[rng() % bad.size()] = uint8_t(rng());
        std::string xml;
        (void)dumpDocument(bad, xml);
    }
}
