// The expansion step of the document compiler on small in-memory sources: parts spliced in line for
// line, patterns written out with their arguments, and each fault refused with the file and line where
// it was written.
#include "DocCompiler.h"

#include <gtest/gtest.h>

#include <map>

using qeldoc::Expansion;

namespace {

// Files by path; the reader the expansion is given.
struct Files {
    std::map<std::string, std::string> bytes;
    qeldoc::FileReader reader() const {
        return [this](const std::string& path, std::string& out) {
            const auto it = bytes.find(path);
            if (it == bytes.end()) return false;
            out = it->second;
            return true;
        };
    }
    // The message of a failed expansion of "src/doc.xml" ("" when it succeeds).
    std::string error() const {
        Expansion e;
        const auto r = qeldoc::expandSource("src/doc.xml", e, reader());
        return r.ok ? "" : r.message;
    }
};

const char* kPart = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- A part's own header stays out of the document. -->
<part>
  <knobs name="k">
    <use pattern="knob" knob="gain" title="Gain &amp; level"/>
    <use pattern="knob" knob="drive" title="Drive {$knob}"/>
  </knobs>
</part>
)";

} // namespace

TEST(DocExpander, PartsAndPatternsExpandLineForLine) {
    Files files;
    files.bytes["src/doc.xml"] = R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <pattern name="readout" args="knob">
      <readout name="readout" bridge="{$knob}-bridge" style="{*/ui.style x} {other} {title}"/>
  </pattern>
  <pattern name="knob" args="knob title">
    <column name="{$knob}-column">
      <!-- {$title} -->
      <use pattern="readout" knob="{$knob}"/>
    </column>
  </pattern>
  <panel name="p">
      <include part="parts/knobs.xml"/>
  </panel>
</document>
)";
    files.bytes["src/parts/knobs.xml"] = kPart;
    Expansion e;
    const auto r = qeldoc::expandSource("src/doc.xml", e, files.reader());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(e.text, R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <panel name="p">
      <knobs name="k">
        <column name="gain-column">
          <!-- Gain &amp; level -->
          <readout name="readout" bridge="gain-bridge" style="{*/ui.style x} {other} {title}"/>
        </column>
        <column name="drive-column">
          <!-- Drive {$knob} -->
          <readout name="readout" bridge="drive-bridge" style="{*/ui.style x} {other} {title}"/>
        </column>
      </knobs>
  </panel>
</document>
)");
    EXPECT_EQ(e.files, (std::vector<std::string>{"src/doc.xml", "src/parts/knobs.xml"}));
    EXPECT_EQ(e.where(3), "src/doc.xml:12");
    EXPECT_EQ(e.where(4), "src/parts/knobs.xml:4");
    EXPECT_EQ(e.where(5), "src/doc.xml:7 (in pattern \"knob\" used at src/parts/knobs.xml:5)");
    EXPECT_EQ(e.where(7), "src/doc.xml:4 (in pattern \"readout\" used at src/doc.xml:9 (in pattern \"knob\" "
                          "used at src/parts/knobs.xml:5))");
    EXPECT_EQ(e.where(13), "src/parts/knobs.xml:7");
    EXPECT_EQ(e.where(14), "src/doc.xml:14");
}

TEST(DocExpander, ASourceWithoutPartsOrPatternsIsItsOwnExpansion) {
    Files files;
    const std::string source =
        "<?xml version=\"1.0\"?>\n<!-- x -->\n<doc a=\"{b}\">\n\t<c name=\"d\"/>\n\n</doc>\n";
    files.bytes["src/doc.xml"] = source;
    Expansion e;
    ASSERT_TRUE(qeldoc::expandSource("src/doc.xml", e, files.reader()).ok);
    EXPECT_EQ(e.text, source);
}

TEST(DocExpander, RefusesEachFaultWithItsFileAndLine) {
    const std::string part = "<part>\n  <a name=\"x\"/>\n</part>\n";
    struct Case {
        const char* what;
        std::string doc;
        std::map<std::string, std::string> parts;
        const char* message;
    } cases[] = {
        {"unknown pattern",
         "<doc>\n  <use pattern=\"nope\"/>\n</doc>\n",
         {},
         "src/doc.xml:2: unknown pattern \"nope\" (a pattern is defined before its use)"},
        {"used before its definition",
         "<doc>\n  <use pattern=\"p\"/>\n  <pattern name=\"p\">\n    <a name=\"x\"/>\n  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:2: unknown pattern \"p\" (a pattern is defined before its use)"},
        {"missing argument",
         "<doc>\n  <pattern name=\"p\" args=\"n t\">\n    <a name=\"{$n}\" t=\"{$t}\"/>\n  </pattern>\n"
         "  <use pattern=\"p\" n=\"x\"/>\n</doc>\n",
         {},
         "src/doc.xml:5: pattern \"p\" needs the argument \"t\""},
        {"argument the pattern does not take",
         "<doc>\n  <pattern name=\"p\" args=\"n\">\n    <a name=\"{$n}\"/>\n  </pattern>\n"
         "  <use pattern=\"p\" n=\"x\"\n      extra=\"1\"/>\n</doc>\n",
         {},
         "src/doc.xml:5: argument \"extra\" is unused: pattern \"p\" takes no such argument"},
        {"declared argument the pattern never uses",
         "<doc>\n\n  <pattern name=\"p\" args=\"n hint\">\n    <a name=\"{$n}\"/>\n  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:3: argument \"hint\" of pattern \"p\" is unused"},
        {"misspelt argument",
         "<doc>\n  <pattern name=\"p\" args=\"title\">\n    <a name=\"x\"\n"
         "       hint=\"{$titel}. Drag\"/>\n  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:4: pattern \"p\" has no argument \"titel\" (\"args\" declares \"title\")"},
        {"argument written without its \"$\"",
         "<doc>\n  <pattern name=\"p\" args=\"n title\">\n    <a name=\"{$n}\" title=\"{$title}\"\n"
         "       hint=\"{title}. Drag\"/>\n  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:4: \"{title}\" is no argument: pattern \"p\" writes it \"{$title}\""},
        {"argument of a pattern that declares none, in a part",
         "<doc>\n  <include part=\"p.xml\"/>\n</doc>\n",
         {{"src/p.xml", "<part>\n  <pattern name=\"p\">\n    <a name=\"{$n}\"/>\n  </pattern>\n</part>\n"}},
         "src/p.xml:3: pattern \"p\" has no argument \"n\" (\"args\" declares none)"},
        {"argument without its closing brace",
         "<doc>\n  <pattern name=\"p\" args=\"n\">\n    <a name=\"{$n}\"/>\n    <b name=\"{$n\"/>\n"
         "  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:4: \"{$\" opens no argument: write \"{$name}\""},
        {"include not found",
         "<doc>\n  <include part=\"parts/none.xml\"/>\n</doc>\n",
         {},
         "src/doc.xml:2: included part \"parts/none.xml\" is not found (src/parts/none.xml)"},
        {"include loop",
         "<doc>\n  <include part=\"parts/a.xml\"/>\n</doc>\n",
         {{"src/parts/a.xml", "<part>\n  <include part=\"b.xml\"/>\n</part>\n"},
          {"src/parts/b.xml", "<part>\n\n  <include part=\"../parts/a.xml\"/>\n</part>\n"}},
         "src/parts/b.xml:3: the include of \"../parts/a.xml\" loops: src/parts/a.xml -> src/parts/b.xml -> "
         "src/parts/a.xml"},
        {"include of the source itself",
         "<doc>\n  <include part=\"doc.xml\"/>\n</doc>\n",
         {},
         "src/doc.xml:2: the include of \"doc.xml\" loops: src/doc.xml -> src/doc.xml"},
        {"empty part",
         "<doc>\n  <include part=\"p.xml\"/>\n</doc>\n",
         {{"src/p.xml", ""}},
         "src/doc.xml:2: included part \"p.xml\" is empty"},
        {"part without <part>",
         "<doc>\n  <include part=\"p.xml\"/>\n</doc>\n",
         {{"src/p.xml", "<!-- c -->\n<a name=\"x\"/>\n"}},
         "src/p.xml:2: an included file holds one <part> element, not <a>"},
        {"a directive sharing its line",
         "<doc>\n  <a name=\"x\"/><include part=\"p.xml\"/>\n</doc>\n",
         {{"src/p.xml", part}},
         "src/doc.xml:2: <include> stands on lines of its own"},
        {"pattern defined twice",
         "<doc>\n  <pattern name=\"p\">\n    <a name=\"x\"/>\n  </pattern>\n  <pattern name=\"p\">\n    <a "
         "name=\"y\"/>\n  </pattern>\n</doc>\n",
         {},
         "src/doc.xml:5: pattern \"p\" is defined twice (first at src/doc.xml:2)"},
        {"pattern using itself",
         "<doc>\n  <pattern name=\"p\">\n    <use pattern=\"p\"/>\n  </pattern>\n  <use "
         "pattern=\"p\"/>\n</doc>\n",
         {},
         "src/doc.xml:3 (in pattern \"p\" used at src/doc.xml:5): pattern \"p\" uses itself"},
        {"include in a part, malformed",
         "<doc>\n  <include part=\"p.xml\"/>\n</doc>\n",
         {{"src/p.xml", "<part>\n  <a name=\"x\">\n</part>\n"}},
         "src/p.xml:3: mismatched tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files files;
        files.bytes["src/doc.xml"] = c.doc;
        for (const auto& [path, text] : c.parts) files.bytes[path] = text;
        EXPECT_EQ(files.error(), c.message);
    }
}

TEST(DocExpander, CompileErrorsNameTheLineOfThePartOrPattern) {
    Files files;
    files.bytes["src/doc.xml"] =
        "<doc>\n  <pattern name=\"p\" args=\"n\">\n    <a name=\"{$n}\"/>\n  </pattern>\n"
        "  <include part=\"p.xml\"/>\n</doc>\n";
    files.bytes["src/p.xml"] =
        "<part>\n  <b name=\"ok\"/>\n  <c name=\"bad.name\"/>\n  <use pattern=\"p\" n=\"x#1\"/>\n</part>\n";
    std::vector<uint8_t> out;
    Expansion e;
    auto r = qeldoc::compileSource("src/doc.xml", out, e, files.reader());
    EXPECT_EQ(r.message, "src/p.xml:3: name \"bad.name\" must not contain \".\" or \"#\"");
    files.bytes["src/p.xml"] = "<part>\n  <b name=\"ok\"/>\n  <use pattern=\"p\" n=\"x#1\"/>\n</part>\n";
    r = qeldoc::compileSource("src/doc.xml", out, e, files.reader());
    EXPECT_EQ(
        r.message,
        "src/doc.xml:3 (in pattern \"p\" used at src/p.xml:3): name \"x#1\" must not contain \".\" or \"#\"");
}

TEST(DocExpander, CompiledExpansionIsTheCompiledFlatDocument) {
    Files files;
    files.bytes["src/doc.xml"] =
        "<doc v=\"1\">\n  <pattern name=\"p\" args=\"n\">\n    <a name=\"{$n}\" k=\"{$n}-k\">\n"
        "      <t name=\"t\"/>\n    </a>\n  </pattern>\n  <include part=\"p.xml\"/>\n</doc>\n";
    files.bytes["src/p.xml"] =
        "<part>\n<use pattern=\"p\" n=\"x\"/>\n<use pattern=\"p\" n=\"y\"/>\n</part>\n";
    std::vector<uint8_t> split, flat;
    Expansion e;
    const auto r = qeldoc::compileSource("src/doc.xml", split, e, files.reader());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(qeldoc::compileDocument("<doc v=\"1\"><a name=\"x\" k=\"x-k\"><t name=\"t\"/></a>"
                                        "<a name=\"y\" k=\"y-k\"><t name=\"t\"/></a></doc>",
                                        "flat.xml", flat)
                    .ok);
    EXPECT_EQ(split, flat);
}
