#!/usr/bin/env python3
"""Tests of Tools/check-conventions.py: each rule finds what breaks it and leaves alone what keeps it
(comments, string contents, the forms that only look alike), and an exemption that nothing needs is an
error. Each case writes a small tree into a temporary folder and checks it."""

import os
import runpy
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "Tools", "check-conventions.py")
# The script's functions and tables, loaded without running its main.
checker = runpy.run_path(SCRIPT)

NOTE = "// A header of the test tree.\n#pragma once\n"


class ConventionsCheck(unittest.TestCase):
    def check(self, files, allowed=None):
        """The errors for a tree made of files ({relative path: text}), as (path, line, rule)
        triples, and the other error lines."""
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "Sources"))
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(textwrap.dedent(text))
            errors, _, _ = checker["check_tree"](root, allowed or {})
        found, other = [], []
        for error in errors:
            where, _, rest = error.partition(": [")
            if rest:
                path, line = where.rsplit(":", 1)
                found.append((path, int(line), rest.split("]")[0]))
            else:
                other.append(error)
        return found, other

    def test_attribute_literals(self):
        found, _ = self.check(
            {
                "Sources/A.cpp": """\
                    int a = getAttrInt("size");
                    int b = object->getAttrString(
                        "name");
                    int c = getAttrBool(CString("flag"));
                    int d = getAttrInt(kAttrSize); // getAttrInt("size") in a comment
                    const char* e = "getAttrInt(\\"size\\")";
                    int f = setAttr("size", 1);
                    """
            }
        )
        self.assertEqual(found, [("Sources/A.cpp", 1, "attr-literal"), ("Sources/A.cpp", 2, "attr-literal"),
                                 ("Sources/A.cpp", 4, "attr-literal")])

    def test_short_integer_aliases(self):
        found, _ = self.check(
            {
                "Tests/A.cpp": """\
                    u32 a; i64 b = i64(a);
                    uint32_t c; int32 d; // u32 in a comment
                    auto e = u8"text"; const char* f = "u16";
                    CError* readU32(uint32_t* value);
                    std::vector<u8> g; int h = 1'000 + 0x1p-2;
                    """
            }
        )
        self.assertEqual(
            found,
            [("Tests/A.cpp", 1, "short-int"), ("Tests/A.cpp", 1, "short-int"), ("Tests/A.cpp", 1, "short-int"),
             ("Tests/A.cpp", 5, "short-int")],
        )

    def test_hand_written_wraps_where_qel_try_fits(self):
        found, _ = self.check(
            {
                "Sources/A.cpp": """\
                    CError* A::a() {
                        if (CError* error = open()) return QEL_WRAP(error);
                        if (CError* e = child->init()) {
                            return QEL_WRAP_IN(e, getFullName());
                        }
                        if (CError* error = stream->readUInt32(&count))
                            return QEL_WRAP_AT(QEL_HERE_AS(kPath), error);
                        CError* error = close();
                        if (error) return QEL_WRAP(error);
                        return nullptr;
                    }
                    CError* A::b() {
                        if (CError* error = open()) {
                            cleanUp();
                            return QEL_WRAP(error);
                        }
                        if (CError* error = open()) return QEL_WRAP(other);
                        if (CError* error = open()) return QEL_WRAP(error); else done();
                        CError* error = close();
                        if (error) return QEL_WRAP(error);
                        error = flush();
                        return error;
                    }
                    CError* A::c() {
                        CError* error = close();
                        cleanUp();
                        if (error) return QEL_WRAP(error);
                        return nullptr;
                    }
                    #define TRY(expr) \\
                        if (CError* e = (expr)) return QEL_WRAP(e)
                    // if (CError* error = open()) return QEL_WRAP(error);
                    """
            }
        )
        self.assertEqual(
            found,
            [("Sources/A.cpp", 2, "try-fits"), ("Sources/A.cpp", 3, "try-fits"), ("Sources/A.cpp", 6, "try-fits"),
             ("Sources/A.cpp", 8, "try-fits")],
        )

    def test_headers_open_with_a_note(self):
        found, _ = self.check(
            {
                "Sources/Good.h": NOTE,
                "Include/lib/Blank.h": "\n\n/* The blocks of the library. */\n#pragma once\n",
                "Tools/Bare.h": "#pragma once\n// A note too late.\n",
                "Tests/Empty.h": "//\n#pragma once\n",
                "Sources/Other.cpp": "#include <cstdint>\n",
            }
        )
        self.assertEqual(sorted(found), [("Tests/Empty.h", 1, "header-note"), ("Tools/Bare.h", 1, "header-note")])

    def test_traces_that_show_only_a_number(self):
        found, _ = self.check(
            {
                "Tests/Area/Cases.h": "// Cases shared by the tests of the folder.\n#pragma once\n"
                "struct Shared { double gainDb; };\n",
                "Tests/Area/ATest.cpp": """\
                    enum class Mode { a, b };
                    struct Case {
                        const char* name;
                        double w, h, scale;
                        Mode mode;
                    };
                    void f(int32_t count, const char* label, const Case& c, const Shared& s) {
                        for (int k = 0; k < 3; ++k) SCOPED_TRACE(k);
                        SCOPED_TRACE(count);
                        SCOPED_TRACE(label);
                        SCOPED_TRACE(c.name);
                        SCOPED_TRACE(c.scale);
                        SCOPED_TRACE(c.mode);
                        SCOPED_TRACE(s.gainDb);
                        SCOPED_TRACE(testing::Message() << "block " << count);
                        SCOPED_TRACE(testing::Message() << count << " " << c.w);
                        SCOPED_TRACE(std::to_string(count) + " -> " + std::to_string(k));
                        for (auto [rate, text] : {std::pair{44100, "a"}, std::pair{48000, "b"}}) {
                            SCOPED_TRACE(rate);
                            SCOPED_TRACE(text);
                        }
                        for (bool on : {false, true}) SCOPED_TRACE(on);
                        auto n = 3;
                        SCOPED_TRACE(n);
                        SCOPED_TRACE(unknown);
                    }
                    """,
                "Sources/A.cpp": "void f(int k) { SCOPED_TRACE(k); }\n",
            }
        )
        lines = [line for path, line, rule in found if path == "Tests/Area/ATest.cpp" and rule == "trace-number"]
        self.assertEqual(lines, [8, 9, 12, 13, 14, 16, 17, 19, 22, 24])
        self.assertEqual(len(found), len(lines))

    def test_string_constants_defined_twice_with_the_same_text(self):
        found, _ = self.check(
            {
                "Sources/UI/A.h": NOTE + """\
                    class A {
                        static constexpr const char* kAttrTitle = "title";
                        static constexpr const char* kAttrSize = "size";
                        static constexpr const char* kAttrMode = "mode";
                    };
                    inline constexpr char kEventTick[] = "tick";
                    """,
                "Sources/UI/B.cpp": """\
                    constexpr const char* kAttrTitle = "title";
                    constexpr const char* kAttrSize = "width"; // another text: the rule name-one-text
                    const char* kAttrMode = pick("mode");
                    static const std::string kEventTick{"tick"};
                    // constexpr const char* kAttrMode = "mode";
                    const char* text = "constexpr const char* kAttrMode = \\"mode\\";";
                    constexpr const char* kJoined = "a" "b";
                    """,
                "Product/C.cpp": 'constexpr const char* kJoined = "ab";\n',
                "Tests/D.cpp": 'constexpr const char* kAttrTitle = "title";\n',
            }
        )
        self.assertEqual(
            sorted(found),
            [("Product/C.cpp", 1, "name-twice"), ("Sources/UI/A.h", 4, "name-twice"),
             ("Sources/UI/A.h", 5, "name-one-text"), ("Sources/UI/A.h", 8, "name-twice"),
             ("Sources/UI/B.cpp", 1, "name-twice"), ("Sources/UI/B.cpp", 2, "name-one-text"),
             ("Sources/UI/B.cpp", 4, "name-twice"), ("Sources/UI/B.cpp", 7, "name-twice")],
        )

    def test_a_name_outside_a_class_has_one_text(self):
        found, _ = self.check(
            {
                # The timer's "fps" and a control's "update-fps", both under kAttrUpdateFps.
                "Sources/UI/Timer.h": NOTE + 'inline constexpr const char* kAttrUpdateFps = "fps";\n',
                "Sources/UI/ReadOut.h": NOTE + """\
                    namespace qel {
                    class CReadOut : public CView {
                    public:
                        struct TPart { int x; };
                        static constexpr const char* kAttrUpdateFps = "update-fps";
                        static constexpr const char* kTag = "ui:read-out";
                    };
                    } // namespace qel
                    """,
                # Members of two classes with a name of their own each: read with their class.
                "Sources/UI/Style.h": NOTE + """\
                    struct CStyle {
                        static constexpr const char* kTag = "ui:style";
                    };
                    """,
                # Two file-local messages of one name.
                "Sources/Core/Zip.cpp": 'namespace {\nconstexpr char kErrTooLarge[] = "zip too large";\n}\n',
                "Sources/Audio/Store.cpp": 'constexpr char kErrTooLarge[] = "record too large";\n',
                "Tools/T.cpp": 'constexpr const char* kOnlyHere = "x";\n',
                "Tests/T.cpp": 'constexpr const char* kOnlyHere = "y";\n',
            }
        )
        self.assertEqual(
            sorted(found),
            [("Sources/Audio/Store.cpp", 1, "name-one-text"), ("Sources/Core/Zip.cpp", 2, "name-one-text"),
             ("Sources/UI/ReadOut.h", 7, "name-one-text"), ("Sources/UI/Timer.h", 3, "name-one-text")],
        )

    def test_the_editor_compares_values_with_its_one_test(self):
        found, _ = self.check(
            {
                "Sources/UI/RelativeEqual.h": NOTE + "inline constexpr double kRelativeEqualEpsilon = 2.2204461e-16;\n",
                "Sources/UI/Knob.cpp": """\
                    constexpr double kTolerance = 2.2204461e-16;
                    bool same(double a, double b) { return isRelativelyEqual(a, b); }
                    bool zero(double v) { return !(std::fabs(v) > std::fabs(v) * DBL_EPSILON); }
                    const double e = std::numeric_limits<double>::epsilon();
                    // 2.2204460492503131e-16 in a comment, "DBL_EPSILON" in a text
                    const char* t = "2.2204461e-16";
                    double tiny = 12.2204461e-16 + 2.22e-16;
                    """,
                "Sources/UI/Controls/Slider.cpp": "constexpr double kTolerance = 2.2204460492503131e-16;\n",
                "Sources/Other/Color.cpp": "constexpr double kTolerance = 2.2204461e-16;\n",
            }
        )
        self.assertEqual(
            sorted(found),
            [("Sources/UI/Controls/Slider.cpp", 1, "same-value"), ("Sources/UI/Knob.cpp", 1, "same-value"),
             ("Sources/UI/Knob.cpp", 3, "same-value"), ("Sources/UI/Knob.cpp", 4, "same-value")],
        )

    def test_a_test_that_starts_an_outside_program_skips_through_the_tool_rule(self):
        found, _ = self.check(
            {
                "Tests/Xvfb.cpp": """\
                    #include "Support/OutsideTool.h"
                    TEST(A, B) {
                        if (noXvfb()) GTEST_SKIP() << "Xvfb is not available";
                        if (noXvfb()) QEL_SKIP_WITHOUT_TOOL("Xvfb did not start");
                        // GTEST_SKIP() in a comment
                    }
                    """,
                "Tests/Host.cpp": """\
                    #if defined(QEL_SANITIZE_ADDRESS)
                    #define SKIP_UNDER_ASAN() GTEST_SKIP() << "the host cannot load it"
                    #else
                    #define SKIP_UNDER_ASAN() GTEST_SKIP() << "always"
                    #endif
                    #if !defined(QEL_SANITIZE_THREAD)
                    void a() { GTEST_SKIP(); }
                    #endif
                    auto r = runProgram({"Xvfb"});
                    """,
                "Tests/Display.cpp": "VirtualDisplay d;\nvoid a() { GTEST_SKIP(); }\n",
                "Tests/Plain.cpp": "void a() { GTEST_SKIP() << \"a mode of the run\"; }\n",
                "Tests/Support/OutsideTool.h": NOTE + "#define SKIP() GTEST_SKIP()\n",
            }
        )
        self.assertEqual(
            sorted(found),
            [("Tests/Display.cpp", 2, "plain-skip"), ("Tests/Host.cpp", 4, "plain-skip"),
             ("Tests/Host.cpp", 7, "plain-skip"), ("Tests/Xvfb.cpp", 3, "plain-skip")],
        )

    def test_an_exempt_file_of_name_twice_counts_for_no_other(self):
        files = {
            "Sources/A.h": NOTE + 'constexpr const char* kStatus = "error";\n',
            "Sources/B.cpp": 'constexpr const char* kStatus = "error";\n',
        }
        found, other = self.check(files, {("name-twice", "Sources/A.h"): "a reason"})
        self.assertEqual((found, other), ([], []))
        files["Sources/B.cpp"] = 'constexpr const char* kStatusFailed = "fail";\n'
        found, other = self.check(files, {("name-twice", "Sources/A.h"): "a reason"})
        self.assertEqual(found, [])
        self.assertEqual(len(other), 1)
        self.assertIn("(name-twice, Sources/A.h) is no longer needed", other[0])

    def test_exemptions_hide_a_file_and_one_that_nothing_needs_is_an_error(self):
        files = {"Sources/Old.cpp": "u32 a;\n", "Sources/New.cpp": "uint32_t a;\n"}
        found, other = self.check(files, {("short-int", "Sources/Old.cpp"): "a reason"})
        self.assertEqual((found, other), ([], []))
        found, other = self.check(
            files, {("short-int", "Sources/Old.cpp"): "a reason", ("short-int", "Sources/New.cpp"): "a reason"}
        )
        self.assertEqual(found, [])
        self.assertEqual(len(other), 1)
        self.assertIn("(short-int, Sources/New.cpp) is no longer needed", other[0])

    def test_every_code_name_of_a_travel_map_is_in_the_sources(self):
        sources = {
            "Sources/UI/CKnob.h": NOTE + "class CKnob {\n    void press() { release(); }\n    void grab() {}\n    int kTurn = 1;\n    double depth = 0;\n};\n",
            "Sources/UI/CKnob.cpp": "void CKnob::onMouseMove() { applyDrag(); } // oldDrag in a comment\n",
            "Sources/Audio/Host.cpp": "void notifyHost() { const char* t = \"staleName\"; }\n"
                                      "struct CHost { void deliver(); };\nvoid CHost::deliver() { notifyHost(); }\n",
            "Sources/Audio/Pack.cpp": "#include <zlib.h>\n"
                                      "unsigned long packedSize() { CDial* dial = nullptr; return compressBound(1); }\n",
        }
        # Each map's one hop, and the findings on its line 3 (empty: it holds).
        rows = [
            ("the names in their files", "`CKnob::onMouseMove`, `press`, `Sources/UI/CKnob.cpp`; UI thread", "`kTurn`",
             []),
            ("a member declared in its class's header", "`CKnob::press`, `Sources/UI/CKnob.cpp`", "", []),
            ("a path that leaves out its folders", "`onMouseMove`, `UI/CKnob.cpp`", "", []),
            ("names after the head anywhere", "`CKnob::press`, `Sources/UI`", "`notifyHost`", []),
            ("words that are no code names", "`CKnob`, `Sources/UI`; \"ui.knob\"", "`Drag`, `vst3host editor`, `gain`", []),
            ("a function gone", "`CKnob::onMouseMove`, `reportEdit`, `Sources/UI/CKnob.cpp`", "", ["reportEdit"]),
            ("a name only in a comment", "`oldDrag`, `Sources/UI/CKnob.cpp`", "", ["oldDrag"]),
            ("a name only in a string", "`CKnob`, `Sources/UI`", "`staleName`", ["staleName"]),
            ("a name in another file", "`notifyHost`, `Sources/UI/CKnob.cpp`", "", ["notifyHost"]),
            ("a member its class lacks", "`CKnob::release`, `Sources/UI`", "", ["CKnob::release"]),
            ("a file gone", "`CKnob`, `Sources/UI/CDial.cpp`", "", ["CDial.cpp"]),
            ("a folder gone", "`CKnob`, `Sources/Dials`", "", ["Dials"]),
            ("one-word names in their file", "`grab`, `depth`, `Sources/UI/CKnob.cpp`", "", []),
            ("a one-word function renamed", "`CKnob`, `grip`, `Sources/UI/CKnob.cpp`", "", ["grip"]),
            ("a one-word member renamed", "`CKnob::press`, `span`, `Sources/UI/CKnob.h`", "", ["span"]),
            ("a one-word name in another file", "`notifyHost`, `grab`, `Sources/Audio/Host.cpp`", "", ["grab"]),
            ("a capitalised one-word name renamed", "`Dial`, `Sources/UI`", "", ["Dial"]),
            ("an ordinary word of the hop's text", "`CKnob`, `Sources/UI`", "the knob's `span` and `grip`", []),
            ("a member only called, in its class's file", "`CKnob::onMouseMove`, `applyDrag`, `Sources/UI/CKnob.cpp`",
             "", ["applyDrag"]),
            ("a member only called in its class's body", "`CKnob::release`, `Sources/UI/CKnob.h`", "", ["CKnob::release"]),
            ("members after the hop's last path in their class",
             "`CKnob::onMouseMove`, `Sources/UI/CKnob.cpp`, with `CHost::deliver` and `CKnob::press`, `grab`",
             "", []),
            ("a member after the hop's last path that another class has",
             "`CKnob::press`, `Sources/UI/CKnob.cpp`, with `CKnob::onMouseMove` and `deliver`", "", ["deliver"]),
            ("a name after the hop's last path in another file", "`CKnob`, `Sources/UI/CKnob.cpp`, with `notifyHost`",
             "", ["notifyHost"]),
            ("a class after the hop's last path, where it is", "`CKnob::press`, `Sources/UI/CKnob.cpp`, with `CHost`",
             "", []),
            ("a member with its class in the text, only called", "`CKnob`, `Sources/UI`", "`CKnob::applyDrag`",
             ["CKnob::applyDrag"]),
            ("a function in the text, renamed where it is defined and left in its calls", "`CKnob`, `Sources/UI`",
             "`applyDrag`", ["applyDrag"]),
            ("a class in the text, only used", "`CKnob`, `Sources/UI`", "`CDial`", ["CDial"]),
            ("a system's name in the text, from a header its file includes", "`CKnob`, `Sources/UI`",
             "`compressBound`", []),
        ]
        for title in ("## How a drag travels", "## Which class is which"):
            for name, head, text, missing in rows:
                with self.subTest(section=title, row=name):
                    readme = f"{title}\n\n1. **Knob** ({head}): then {text or 'nothing'}.\n"
                    found, _ = self.check({**sources, "README.md": readme})
                    expected = missing if title.startswith("## How ") else []
                    self.assertEqual(found, [("README.md", 3, "map-name")] * len(expected))
                    messages = checker["check_map_names"](
                        readme, {rel: rel for rel in sources}, lambda rel: checker["strip_code"](sources[rel]))
                    self.assertEqual([m.split("`")[1].rsplit("/", 1)[-1] for _, m in messages], expected)


    def test_what_declares_a_name(self):
        # (what, code, the (name, class) pairs it must declare, those it must not)
        rows = [
            ("a member function, a data member, a constant",
             "class CA : public CBase, private CMix {\npublic:\n    void run() override;\n    int count = start();\n"
             "    static constexpr int kMax{4};\n};\n",
             [("CA", None), ("run", "CA"), ("count", "CA"), ("kMax", "CA")],
             [("CBase", None), ("CMix", None), ("start", "CA"), ("start", None)]),
            ("a definition outside its class, and the calls in its body",
             "template <typename T> void CA<T>::run(int n) {\n    other.run(n);\n    helper(n);\n}\n"
             "CA::CA(int n) : count(n), items{n} { run(); }\n",
             [("run", "CA"), ("CA", "CA")], [("helper", None), ("count", None), ("items", None), ("n", None)]),
            ("a free function, a namespace, a macro, a forward declaration",
             "namespace qel {\nclass CLater;\nstatic void helper(int n);\n#define QEL_STEP(x) x\n}\n",
             [("helper", None), ("qel", None), ("QEL_STEP", None)], [("CLater", None), ("n", None)]),
            ("an enum's names belong to it and to its class",
             "struct CS {\n    enum class EMode : uint8_t { kOff = 0, kOn };\n    EMode mode = EMode::kOn;\n};\n",
             [("EMode", "CS"), ("kOff", "EMode"), ("kOn", "CS"), ("mode", "CS")], [("uint8_t", "CS")]),
        ]
        for what, code, declared, not_declared in rows:
            with self.subTest(what):
                found = checker["declarations"](checker["strip_code"](code))
                for pair in declared:
                    self.assertIn(pair, found)
                for pair in not_declared:
                    self.assertNotIn(pair, found)


if __name__ == "__main__":
    unittest.main()
