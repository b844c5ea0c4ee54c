#!/usr/bin/env python3
"""Conventions check: the house rules of the README that a script can see.

    check-conventions.py <source root>

Reads the C and C++ files under Sources, Include, Product, Tools and Tests (each rule names the folders
it fits), and the travel maps of README.md, and reports each place that breaks one of these rules:

  attr-literal   an attribute name spelled as a string literal in a getAttr* call; the name is a
                 named constant beside the class that owns it (kAttrFullName)
  short-int      one of the short integer aliases (u8, u16, u32, u64, i8, i16, i32, i64); new code
                 writes the <cstdint> types (uint32_t, int64_t)
  try-fits       an error passed on by hand where QEL_TRY fits: "if (CError* e = call()) return
                 QEL_WRAP(e);", the same with QEL_WRAP_IN or QEL_WRAP_AT, or a declaration
                 "CError* e = call();" followed at once by "if (e) return QEL_WRAP(e);" when e is not
                 used again
  header-note    a header that does not open with a note: a comment saying what it holds, before
                 anything else
  trace-number   a SCOPED_TRACE that shows only a bare number or flag (a counter, a rate, a case's
                 numeric field): the trace says what the value is ("block size " << n)
  name-twice     a string constant (a const or constexpr name set to a string literal) defined again,
                 in the same file or another, under the same name with the same text: a name is
                 defined once, beside the class that owns it or, when several classes read it, in a
                 shared header (Sources/UI/SharedNames.h for the user interface), and every reader
                 includes that. It reads the shipped code (Sources, Include, Product, Tools): a test
                 spells the texts it expects itself, so that a constant changed by mistake fails it
  same-value     a tolerance of its own in the editor's files (Sources/UI): the double epsilon written as
                 a number (2.2204...e-16), DBL_EPSILON or numeric_limits<double>::epsilon(); "same
                 value" there is isRelativelyEqual of Sources/UI/RelativeEqual.h, the one file that
                 spells the tolerance
  name-one-text  a string constant name set to different texts in different places, one of them
                 outside a class: a name outside a class means one text wherever it is read, and a
                 class member of that name would give it another inside its class (as "fps" and
                 "update-fps" both under kAttrUpdateFps). Members of different classes may share a
                 name with different texts (CStyle::kTag, CDynamicColor::kTag): their readers write
                 the class. It reads the files name-twice reads
  map-name       a code name that a travel map of README.md (a section whose title begins "How ") gives
                 in backticks and the sources do not define. In a hop's opening parenthesis every word
                 of a name's form is a name, one word too (serve, gains, Drag), and a name is looked up
                 where it is defined, not where it is only called or used: a qualified name
                 (CImpulseLoader::work) as a member of its class; a lower-case name after one as a
                 member of that class too (serve, startJob after CImpulseLoader::run), or a function of
                 the hop's file; another name as declared at all. The names before a path belong to
                 that path: they are looked up in that file (with its header or source of the same
                 name) or folder, and the path itself must be there. The names after a hop's last path:
                 a member in its class wherever the class is, a capitalised name anywhere, any other
                 name in the files of the hop's paths. In the rest of a map a name is a class
                 (CamelCase: CKnob, IRunLoop), a function or constant (lowerCamel: runPending, kTimerMs),
                 declared anywhere in the sources, or a system's: named by a system header (<...>) that
                 a file writing it includes, or by the headers that one includes (MotionNotify); a
                 name left only in calls and uses is not declared. Either with its class
                 (CHostNotices::onTimer) is a member of that class; a one-word word there may be an
                 ordinary word of the text and is not read. Other backticked words (paths, parameter
                 names, commands) are not names

Comments and the contents of string literals are not code: a rule about code never looks inside them.
The type of a traced name is found by its declaration in the same file (or in a header of the same
folder); a name whose declaration is not found counts as text.

An exemption is a (rule, file) pair in ALLOWED with its reason. An exemption that no file needs any more
is reported as an error, so that the rule holds again for that file: delete its line.

Exit status 0 when every file keeps every rule, 1 when one does not, 2 on bad input.
"""

import os
import re
import sys

# Files that break a rule on purpose: (rule, path relative to the source root) -> why. Keep it short;
# each entry says why the rule cannot hold in that file.
ALLOWED = {
    ("attr-literal", "Tests/Core/CObjectTemplatesTest.cpp"): (
        "tests the attribute readers themselves, on made-up attribute names that belong to no class"
    ),
    ("plain-skip", "Tests/Editor/Vst3EditorScreenshotTest.cpp"): (
        "the X11 comparison skips while ZORVA_WRITE_SCREENSHOTS writes the references (headless): a mode "
        "of the run, not a missing program"
    ),
    ("name-twice", "Sources/UI/Controls/CCabSelector.h"): (
        "kStatusLoadError: the convolver's status text after a failed load, read back from the status "
        "parameter; the convolver's library (qel_audio_modules) lies above the controls' and they share "
        "no header the text belongs in, so it is spelled here again"
    ),
}

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inl")
HEADER_SUFFIXES = (".h", ".hpp", ".inl")
ALL_FOLDERS = ("Sources", "Include", "Product", "Tools", "Tests")
# The folders each rule reads. SCOPED_TRACE is a test macro; the rest hold everywhere.
RULE_FOLDERS = {
    "attr-literal": ALL_FOLDERS,
    "short-int": ALL_FOLDERS,
    "try-fits": ALL_FOLDERS,
    "header-note": ALL_FOLDERS,
    "trace-number": ("Tests",),
    "name-twice": ("Sources", "Include", "Product", "Tools"),
    "name-one-text": ("Sources", "Include", "Product", "Tools"),
    "same-value": ("Sources/UI",),
    "plain-skip": ("Tests",),
    "map-name": ALL_FOLDERS,
}
RULE_HINTS = {
    "attr-literal": "use the kAttr... constant beside the class that owns the attribute",
    "short-int": "write the <cstdint> type (uint8_t, uint16_t, uint32_t, uint64_t, int16_t, int32_t, ...)",
    "try-fits": "write QEL_TRY(call()) (QEL_TRY_IN, QEL_TRY_AT for the other wraps)",
    "header-note": "open the header with one or two comment lines saying what it holds",
    "trace-number": 'give the trace a text that says what the number is: testing::Message() << "rate " << hz',
    "name-twice": "define the name once and include its header (UI names: Sources/UI/SharedNames.h)",
    "name-one-text": "give each text its own name (or read the one definition of the name)",
    "plain-skip": 'skip with QEL_SKIP_WITHOUT_TOOL("what did not start") of Tests/Support/OutsideTool.h',
    "map-name": "name what the code holds now in the map, or the file the name lives in",
    "same-value": "compare with isRelativelyEqual (UI/RelativeEqual.h); a zero test is isRelativelyEqual(v, 0.0)",
}

SHORT_ALIASES = ("u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64")
SHORT_INT_RE = re.compile(r"\b(" + "|".join(SHORT_ALIASES) + r")\b")
ATTR_LITERAL_RE = re.compile(r"\bgetAttr\w*\s*(?:<[^<>()]*>\s*)?\(\s*(?:(?:qel::)?CString\s*[({]\s*)?\"")
ERROR_DECL = r"(?:::)?(?:qel::)?CError\s*\*\s*(\w+)\s*="
IF_DECL_RE = re.compile(r"\bif\s*\(\s*" + ERROR_DECL)
STATEMENT_DECL_RE = re.compile(r"(?:^|(?<=[;{}]))\s*" + ERROR_DECL)
WRAP_RE = re.compile(r"\s*(\{)?\s*return\s+(QEL_WRAP|QEL_WRAP_IN|QEL_WRAP_AT)\s*\(")
TRACE_RE = re.compile(r"\bSCOPED_TRACE\s*\(")
# A const or constexpr name set to a string literal: "constexpr const char* kA = \"a\";", "constexpr char
# kA[] = \"a\";", "static const std::string kA = \"a\";", "kA{\"a\"}". Runs on code whose literals are
# emptied, so the opening quote of the value ends the match.
STRING_CONST_RE = re.compile(
    r"\b(?:constexpr|const)\b[^;{}()=]*?\b([A-Za-z_]\w*)\s*(?:\[\s*\w*\s*\]\s*)?(?:=\s*|\{\s*)\""
)
LITERAL_RE = re.compile(r'"([^"\n]*)"\s*')
IDENT_RE = re.compile(r"[A-Za-z_]\w*")

# Types that print as a bare number or flag.
NUMBER_TYPES = {
    "bool", "char16_t", "char32_t", "double", "float", "int", "long", "short", "signed", "unsigned",
    "size_t", "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t",
    "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
    # The integer names of our VST3 interface layer.
    "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
}
NUMBER_TYPES.update(SHORT_ALIASES)
DECL_QUALIFIERS = {"const", "constexpr", "static", "inline", "volatile", "mutable", "std", "qel", "struct"}


def fail_input(message):
    print(f"conventions: {message}", file=sys.stderr)
    sys.exit(2)


def strip_code(text):
    """The text with comments blanked and string and character literals emptied (their quotes kept,
    their prefixes and contents turned to blanks). Lengths and line breaks stay, so offsets and line
    numbers of the result are those of the text."""
    out = []
    i, n = 0, len(text)

    def blank(s):
        return re.sub(r"[^\n]", " ", s)

    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            # A comment continued by a backslash at the end of its line goes on.
            while end < n and text[end - 1] == "\\":
                nxt = text.find("\n", end + 1)
                end = n if nxt < 0 else nxt
            out.append(blank(text[i:end]))
            i = end
        elif c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text[i:end]))
            i = end
        elif c.isalpha() or c == "_":
            m = IDENT_RE.match(text, i)
            word = m.group(0)
            j = m.end()
            if j < n and text[j] == '"' and word in ("R", "LR", "uR", "UR", "u8R"):
                m2 = re.compile(r'"([^()\\\s]{0,16})\(').match(text, j)
                if not m2:
                    fail_input("unreadable raw string literal")
                close = ")" + m2.group(1) + '"'
                end = text.find(close, m2.end())
                end = n if end < 0 else end + len(close)
                out.append(" " * len(word) + '"' + blank(text[j + 1 : end - 1]) + '"')
                i = end
            elif j < n and text[j] in "\"'" and word in ("L", "u", "U", "u8"):
                out.append(" " * len(word))
                i = j
            else:
                out.append(word)
                i = j
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            # A number, with digit separators (1'000) and exponents (1e-3, 0x1p-2).
            j = i + 1
            while j < n:
                if text[j].isalnum() or text[j] in "._":
                    j += 1
                elif text[j] == "'" and j + 1 < n and text[j + 1].isalnum():
                    j += 1
                elif text[j] in "+-" and text[j - 1] in "eEpP" and not text[i:j].lower().startswith("0x"):
                    j += 1
                elif text[j] in "+-" and text[j - 1] in "pP":
                    j += 1
                else:
                    break
            out.append(text[i:j])
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j, n - 1)
            out.append(c + blank(text[i + 1 : j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def close_of(code, start, opening="(", closing=")"):
    """Offset just past the bracket that closes the one open before start; -1 if none."""
    depth = 1
    i = start
    n = len(code)
    while i < n:
        c = code[i]
        if c == opening:
            depth += 1
        elif c == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return -1


def split_args(text):
    """Top-level comma-separated pieces of an argument list."""
    args, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    args.append(text[start:].strip())
    return args


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def check_attr_literal(code):
    for m in ATTR_LITERAL_RE.finditer(code):
        yield line_of(code, m.start()), "attribute name as a string literal in a getAttr call"


def check_short_int(code):
    for m in SHORT_INT_RE.finditer(code):
        yield line_of(code, m.start()), f"short integer alias {m.group(1)}"


def wrap_after(code, pos, name):
    """When code at pos is "[{] return QEL_WRAP...(...) naming name as its error; [}]", the offset past
    it; else -1."""
    m = WRAP_RE.match(code, pos)
    if not m:
        return -1
    end = close_of(code, m.end())
    if end < 0:
        return -1
    args = split_args(code[m.end() : end - 1])
    which = m.group(2)
    wrapped = args[-1] if which == "QEL_WRAP_AT" else args[0]
    expected = {"QEL_WRAP": 1, "QEL_WRAP_IN": 2, "QEL_WRAP_AT": 2}[which]
    if wrapped != name or len(args) != expected:
        return -1
    if any(re.search(r"\b" + re.escape(name) + r"\b", a) for a in args if a is not wrapped):
        return -1
    semi = re.compile(r"\s*;").match(code, end)
    if not semi:
        return -1
    end = semi.end()
    if m.group(1):
        brace = re.compile(r"\s*\}").match(code, end)
        if not brace:
            return -1
        end = brace.end()
    if re.compile(r"\s*else\b").match(code, end):
        return -1
    return end


def without_directives(code):
    """code with its preprocessor directives (and their continuation lines) blanked."""
    return re.sub(r"(?m)^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: re.sub(r"[^\n]", " ", m.group(0)), code)


def check_try_fits(code):
    code = without_directives(code)  # the definitions of the wraps themselves
    # if (CError* e = call()) return QEL_WRAP(e);
    for m in IF_DECL_RE.finditer(code):
        cond_end = close_of(code, m.start() + code[m.start() :].index("(") + 1)
        if cond_end < 0:
            continue
        if ";" in code[m.end() : cond_end]:
            continue  # an if with an initialiser and a separate condition
        if wrap_after(code, cond_end, m.group(1)) >= 0:
            yield line_of(code, m.start()), "error passed on by hand where QEL_TRY fits"
    # CError* e = call(); if (e) return QEL_WRAP(e);   (e not used again in its block)
    for m in STATEMENT_DECL_RE.finditer(code):
        name = m.group(1)
        semi = m.end()
        depth = 0
        while semi < len(code) and not (code[semi] == ";" and depth == 0):
            depth += code[semi] in "([{"
            depth -= code[semi] in ")]}"
            semi += 1
        test = re.compile(r"\s*if\s*\(\s*" + re.escape(name) + r"(?:\s*!=\s*nullptr)?\s*\)").match(code, semi + 1)
        if not test:
            continue
        end = wrap_after(code, test.end(), name)
        if end < 0:
            continue
        block_end = close_of(code, end, "{", "}")
        rest = code[end : block_end if block_end > 0 else len(code)]
        if re.search(r"\b" + re.escape(name) + r"\b", rest):
            continue
        yield line_of(code, m.start() + len(m.group(0)) - len(m.group(0).lstrip())), (
            "error passed on by hand where QEL_TRY fits"
        )


def check_header_note(text):
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if not stripped:
            continue
        words = re.sub(r"^(//+|/\*+)", "", stripped).strip(" */")
        if stripped.startswith(("//", "/*")) and re.search(r"[A-Za-z]{2,}", words):
            return
        yield number, "header without an opening note"
        return
    yield 1, "header without an opening note"


class Declarations:
    """Finds the declared type of a name: in the file, else in the headers of its folder."""

    def __init__(self, path, code, read_code):
        self.codes = [code]
        folder = os.path.dirname(path)
        for name in sorted(os.listdir(folder)):
            other = os.path.join(folder, name)
            if other != path and name.endswith(HEADER_SUFFIXES):
                self.codes.append(read_code(other))
        self.cache = {}

    def is_number(self, name, before):
        """True when the declaration of name nearest before offset before in the file (else the first
        after it, else one in a header of the folder) has a numeric or enumerated type."""
        key = (name, before)
        if key not in self.cache:
            found = None
            for index, code in enumerate(self.codes):
                decls = list(self.declarations(code, name))
                if index == 0:
                    earlier = [d for d in decls if d[0] < before]
                    decls = earlier[-1:] or decls[:1]
                if decls:
                    found = decls[-1][1]
                    break
            self.cache[key] = bool(found) and (
                found[-1] in NUMBER_TYPES or "unsigned" in found or self.is_enum(found[-1])
            )
        return self.cache[key]

    @staticmethod
    def declarations(code, name):
        """(offset, type words) of each declaration of name in code: "int a", "double w, h, scale",
        "for (int k = 0", "(const char* name, int32_t count)", "auto k = 3" (a literal's type)."""
        for m in re.finditer(r"\b" + re.escape(name) + r"\b(?=\s*(?:\[[^\]]*\]\s*)*[;=,):{])", code):
            head = code[max(0, m.start() - 400) : m.start()]
            # for (auto [a, b] : {std::pair{1u, 2}, ...}): the type of the literal in its place.
            binding = re.search(r"\[([\w\s,]*)$", head)
            if binding:
                place = len(binding.group(1).split(",")) - 1
                pair = re.match(r"([\w\s,]*)\]\s*:\s*\{\s*(?:std::)?pair\s*\{([^{}]*)\}", code[m.end() :])
                count = place + len(pair.group(1).split(",")) if pair else 0
                values = split_args(pair.group(2)) if pair else []
                if pair and len(values) == count and place < count:
                    value = values[place]
                    literal = re.fullmatch(r"[-+]?[\d.][\w.']*|true|false", value)
                    yield m.start(), ["int"] if literal else ["auto"]
                continue
            cut = max(head.rfind(c) for c in ";{}()")
            pieces = head[cut + 1 :].split(",")
            piece = pieces[-1].strip()
            if not piece and len(pieces) > 1:
                # A further declarator of a list: the type is that of the first.
                first = re.sub(r"=.*", "", pieces[0]).strip()
                piece = re.sub(r"[&*\s]*[A-Za-z_]\w*\s*(\[[^\]]*\]\s*)*$", "", first)
            piece = piece.replace("&", " ").replace("*", " ")
            if not re.fullmatch(r"[\w:<>\s]+", piece or "-"):
                continue
            words = [w for w in re.split(r"\s+|::", piece) if w and w not in DECL_QUALIFIERS]
            if not words or words[-1] in ("return", "case", "else", "goto", "throw", "new", "delete", "using"):
                continue
            if words[-1] == "auto":
                init = re.match(r"\s*(?:=\s*|:\s*\{\s*)([^;,)}]*)", code[m.end() :])
                literal = bool(init) and re.fullmatch(r"[-+]?[\d.][\w.']*|true|false", init.group(1).strip())
                words = ["int"] if literal else ["auto"]
            yield m.start(), words

    def is_enum(self, kind):
        return any(re.search(r"\benum\s+(class\s+|struct\s+)?" + re.escape(kind) + r"\b", code) for code in self.codes)


def trace_value_is_number(arg, raw, offset, decls):
    """Whether a SCOPED_TRACE argument shows only numbers or flags: arg is its code (literals
    emptied), raw its text."""
    literals = [raw[m.start() + 1 : m.end() - 1] for m in re.finditer(r'"\s*"', arg)]
    if any(re.search(r"[A-Za-z]{2,}", text) for text in literals):
        return False  # a text says what the value is
    # Literals without words (" ", " -> ") only separate numbers.
    arg = re.sub(r'"\s*"', "", arg).strip()
    if arg.startswith(("testing::Message()", "::testing::Message()")):
        parts = [p.strip() for p in arg.split("<<")[1:]]
    else:
        parts = [p.strip() for p in re.split(r"\+(?!\+)", arg)]
    parts = [p for p in parts if p and not re.fullmatch(r"(?:std::)?string\s*\(\s*\)", p)]
    if not parts:
        return False
    for part in parts:
        if re.fullmatch(r"(?:std::)?to_string\s*\((.*)\)", part, re.S):
            continue  # a number turned into text is still a number
        if re.fullmatch(r"[-+]?[\d.][\w.']*", part):
            continue
        # name, a.b, a[i].b, a->b, n++ : the type of the last member.
        m = re.fullmatch(
            r"([A-Za-z_]\w*(?:\s*\[[^\]]*\])?(?:\s*(?:\.|->)\s*[A-Za-z_]\w*(?:\s*\[[^\]]*\])?)*)\s*(\+\+|--)?",
            part,
        )
        if not m:
            return False
        path = re.sub(r"\[[^\]]*\]", "", m.group(1))
        last = re.split(r"\.|->", path)[-1].strip()
        if not decls.is_number(last, offset):
            return False
    return True


def check_trace_number(code, text, decls):
    for m in TRACE_RE.finditer(code):
        end = close_of(code, m.end())
        if end < 0:
            continue
        if trace_value_is_number(code[m.end() : end - 1], text[m.end() : end - 1], m.start(), decls):
            yield line_of(code, m.start()), "SCOPED_TRACE with a bare number"


CLASS_HEAD_RE = re.compile(r"\b(?:class|struct|union)\b")


def class_scopes(code):
    """The spans (start, end) of the class, struct and union bodies of code: a brace whose head (the code
    since the last ";", "{" or "}") names one of those keywords and no namespace."""
    spans, stack, head_start = [], [], 0
    for i, c in enumerate(code):
        if c == "{":
            head = code[head_start:i]
            is_class = bool(CLASS_HEAD_RE.search(head)) and "namespace" not in head and "=" not in head
            stack.append((i, is_class))
            head_start = i + 1
        elif c == "}":
            if stack:
                start, is_class = stack.pop()
                if is_class:
                    spans.append((start, i))
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return spans


def string_constants(code, text):
    """(line, name, value, in a class) of each string constant defined in code (text is the file as
    written, for the values). A value made of adjacent literals is their joined text; a name set to
    anything more than literals is not a string constant."""
    spans = class_scopes(code)
    for m in STRING_CONST_RE.finditer(code):
        i, value = m.end() - 1, []
        while True:
            literal = LITERAL_RE.match(code, i)
            if not literal:
                break
            value.append(text[literal.start(1) : literal.end(1)])
            i = literal.end()
        if i < len(code) and code[i] in ";}":
            member = any(start < m.start() < end for start, end in spans)
            yield line_of(code, m.start()), m.group(1), "".join(value), member


def check_name_twice(definitions, exempt):
    """Findings (path, line, message) for every definition of definitions ((path, line, name, value))
    whose name and value another definition repeats. A definition in a file of exempt counts for no
    other file; its own findings are still made, for the exemption to be marked as needed."""
    places = {}
    for path, line, name, value, _ in definitions:
        places.setdefault((name, value), []).append((path, line))
    for (name, value), where in sorted(places.items()):
        counted = [(p, n) for p, n in where if p not in exempt]
        for path, line in where:
            others = [f"{p}:{n}" for p, n in (where if path in exempt else counted) if (p, n) != (path, line)]
            if others:
                yield path, line, f'string constant {name} = "{value}" defined again at {", ".join(others)}'


def check_name_one_text(definitions):
    """Findings (path, line, message) for every definition of definitions ((path, line, name, value,
    in a class)) whose name another definition sets to another text, when one of the two lies outside
    a class."""
    by_name = {}
    for path, line, name, value, member in definitions:
        by_name.setdefault(name, []).append((path, line, value, member))
    for name, where in sorted(by_name.items()):
        for path, line, value, member in where:
            others = [
                f'"{v}" at {p}:{n}' for p, n, v, m in where if v != value and not (member and m)
            ]
            if others:
                yield path, line, f'string constant {name} = "{value}" is set to {", ".join(others)}'


SAME_VALUE_HOME = "Sources/UI/RelativeEqual.h"
OWN_TOLERANCE_RE = re.compile(
    r"(?<![\w.])2\.220446\d*e-16\b|\bDBL_EPSILON\b|\bnumeric_limits\s*<\s*double\s*>\s*::\s*epsilon\b"
)


def check_same_value(code):
    for m in OWN_TOLERANCE_RE.finditer(code):
        yield line_of(code, m.start()), f"a tolerance of its own ({m.group(0)})"


# The macro's own home, which spells the plain skip it stands for.
PLAIN_SKIP_HOME = "Tests/Support/OutsideTool.h"
PLAIN_SKIP_RE = re.compile(r"\bGTEST_SKIP\s*\(")
OUTSIDE_PROGRAM_RE = re.compile(r"\b(?:VirtualDisplay|runProgram)\b")
# Read in the text: the include's path is a string literal, which the code has emptied.
OUTSIDE_TOOL_INCLUDE_RE = re.compile(r'^\s*#\s*include\s*["<](?:[^">]*/)?Support/OutsideTool\.h[">]', re.M)
DIRECTIVE_RE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)$")
SANITIZER_RE = re.compile(r"\bQEL_SANITIZE_\w+")


def sanitizer_branch_lines(code):
    """The line numbers inside the first branch of an #if, #ifdef or #if defined(...) on a sanitizer
    (QEL_SANITIZE_...), not negated: code that runs only under that sanitizer."""
    inside = set()
    branches = []  # per open #if: whether its current branch runs only under a sanitizer
    for number, line in enumerate(code.split("\n"), 1):
        m = DIRECTIVE_RE.match(line)
        if not m:
            if any(branches):
                inside.add(number)
            continue
        kind, condition = m.groups()
        if kind in ("if", "ifdef"):
            branches.append(bool(SANITIZER_RE.search(condition)) and "!" not in condition)
        elif kind == "ifndef":
            branches.append(False)
        elif kind in ("elif", "else") and branches:
            branches[-1] = False
        elif kind == "endif" and branches:
            branches.pop()
    return inside


def check_plain_skip(code, text):
    if not (OUTSIDE_PROGRAM_RE.search(code) or OUTSIDE_TOOL_INCLUDE_RE.search(text)):
        return
    sanitizer = None
    for m in PLAIN_SKIP_RE.finditer(code):
        line = line_of(code, m.start())
        if sanitizer is None:
            sanitizer = sanitizer_branch_lines(code)
        if line not in sanitizer:
            yield line, "a plain GTEST_SKIP in a test that starts an outside program"


# Where names are defined: a name is declared where it stands outside every function body, bracket and
# initialiser (in a namespace, a class, struct or union body or an enum) with what declares it next: a
# class keyword before it, or after it "(", ";", "=", ",", "{", "[", "}" or a ":" of its own. A name
# written after "Owner::" belongs to Owner; one declared in a class body to that class (an enumerator
# also to the class around its enum); one in a namespace to none. A call, a use as a type, a member
# initialiser and a default argument declare nothing.
DECL_TOKEN_RE = re.compile(r"[A-Za-z_]\w*|::|->|\d[\w.']*|\S")
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)", re.M)
CLASS_KEYWORDS = ("class", "struct", "union")
LABEL_KEYWORDS = ("public", "private", "protected")
DECLARED_BEFORE = set("(;=,{[}:")
NOT_DECLARED = {
    "alignas", "auto", "bool", "char", "const", "constexpr", "decltype", "default", "delete", "double",
    "explicit", "extern", "final", "float", "friend", "inline", "int", "long", "mutable", "noexcept",
    "operator", "override", "return", "short", "signed", "static", "template", "typedef", "typename",
    "unsigned", "using", "virtual", "void", "volatile",
}


def _tokens(code):
    """The tokens of code without its preprocessor lines and template parameter lists."""
    lines = code.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].lstrip().startswith("#"):
            while lines[i].endswith("\\") and i + 1 < len(lines):
                lines[i] = ""
                i += 1
            lines[i] = ""
        i += 1
    tokens = DECL_TOKEN_RE.findall("\n".join(lines))
    out, i = [], 0
    while i < len(tokens):
        if tokens[i] == "template" and i + 1 < len(tokens) and tokens[i + 1] == "<":
            depth, i = 1, i + 2
            while i < len(tokens) and depth:
                depth += {"<": 1, ">": -1}.get(tokens[i], 0)
                i += 1
            continue
        out.append(tokens[i])
        i += 1
    return out


def _owner_before(tokens, at):
    """The class a name at index at is written under ("Owner::name", "Owner<T>::name"), or None."""
    if at < 2 or tokens[at - 1] != "::":
        return None
    j = at - 2
    if tokens[j] == ">":
        depth = 1
        while j > 0 and depth:
            j -= 1
            depth += {">": 1, "<": -1}.get(tokens[j], 0)
        j -= 1
    return tokens[j] if j >= 0 and IDENTIFIER_RE.match(tokens[j]) else None


def _scope_of_brace(head):
    """What a "{" opens after the head (the tokens of its statement): ("namespace", None), ("class",
    name), ("enum", name) or ("block", None), a function body or an initialiser."""
    while len(head) >= 2 and head[0] in LABEL_KEYWORDS and head[1] == ":":
        head = head[2:]
    if head and head[0] == "typedef":
        head = head[1:]
    if "namespace" in head or (head[:1] == ["extern"] and "(" not in head):
        return "namespace", None
    if head and head[0] in CLASS_KEYWORDS + ("enum",) and "(" not in head[:2] and "=" not in head:
        names = []
        for token in head[1:]:
            if token in (":", "<", "{"):
                break
            if IDENTIFIER_RE.match(token) and token not in NOT_DECLARED and token not in CLASS_KEYWORDS:
                names.append(token)
        return ("enum" if head[0] == "enum" else "class"), (names[-1] if names else None)
    return "block", None


def declarations(code):
    """The set of (name, owner) that code declares (owner None for a namespace's names, a macro's too)."""
    found = {(m.group(1), None) for m in DEFINE_RE.finditer(code)}
    tokens = _tokens(code)
    scopes = [("namespace", None)]  # the open braces, innermost last
    head = []  # the tokens of the statement so far, in a declaring scope
    depth = 0  # open brackets of that statement
    initialiser = False  # after its "=": the rest until "," or ";" declares nothing
    member_inits = False  # a constructor's member initialisers, until its body
    blocks = 0  # open braces inside a function body or an initialiser
    for at, token in enumerate(tokens):
        if blocks:
            blocks += {"{": 1, "}": -1}.get(token, 0)
            continue
        kind, name = scopes[-1]
        if token in "([":
            depth += 1
        elif token in ")]":
            depth = max(0, depth - 1)
        elif depth:
            pass
        elif token == "{":
            before = tokens[at - 1] if at else ""
            if member_inits and (IDENTIFIER_RE.match(before) or before == ">"):
                blocks = 1  # a member's braced initialiser
                continue
            opened = ("block", None) if initialiser or member_inits else _scope_of_brace(head)
            if opened[0] == "block":
                blocks = 1
            else:
                scopes.append(opened)
            head, initialiser, member_inits = [], False, False
            continue
        elif token == "}":
            if len(scopes) > 1:
                scopes.pop()
            head, initialiser, member_inits = [], False, False
            continue
        elif token == ";":
            head, initialiser, member_inits = [], False, False
            continue
        elif token == ",":
            initialiser = False
        elif token == "=":
            initialiser = True
        elif token == ":" and at and tokens[at - 1] == ")":
            member_inits = True
        elif token == ":" and at and tokens[at - 1] in LABEL_KEYWORDS:
            head = []
            continue
        head.append(token)
        if depth or initialiser or member_inits or not IDENTIFIER_RE.match(token) or token in NOT_DECLARED:
            continue
        before = tokens[at - 1] if at else ""
        after = tokens[at + 1] if at + 1 < len(tokens) else ";"
        if before in (".", "->") or token in CLASS_KEYWORDS + ("enum", "namespace"):
            continue
        starts = [t for t in head if t not in LABEL_KEYWORDS and t not in (":", "typedef")][:1]
        if before in CLASS_KEYWORDS + ("enum", "namespace"):
            if after == ";":
                continue  # a forward declaration
        elif starts and starts[0] in CLASS_KEYWORDS + ("enum",):
            continue  # a class's bases, an enum's type
        elif after not in DECLARED_BEFORE or (after == ":" and kind == "class" and token in LABEL_KEYWORDS):
            continue
        owner = _owner_before(tokens, at)
        if owner is not None:
            found.add((token, owner))
            continue
        found.add((token, name if kind in ("class", "enum") else None))
        if kind == "enum" and len(scopes) > 1:
            found.add((token, scopes[-2][1] if scopes[-2][0] == "class" else None))
    return found


# README.md's travel maps: the sections whose title begins "How ", their hops (numbered or bulleted
# items), a hop's opening parenthesis after its bold title, and the backticked words.
MAP_SECTION_RE = re.compile(r"^## How ")
HOP_RE = re.compile(r"^\s*(?:\d+\.|-)\s+")
HOP_HEAD_RE = re.compile(r"^\s*(?:\d+\.|-)\s+\*\*[^*]+\*\*\s*\(")
TICKED_RE = re.compile(r"`([^`\n]+)`")
QUALIFIED_NAME_RE = re.compile(r"^(?:[a-z]\w*::)*(?:[A-Z]\w*::)+[A-Za-z_]\w*$")
CLASS_NAME_RE = re.compile(r"^[A-Z][A-Za-z0-9]*$")
LOWER_CAMEL_RE = re.compile(r"^[a-z][a-z0-9]*[A-Z]\w*$")
IDENTIFIER_RE = re.compile(r"^[A-Za-z_]\w*$")


def map_name(word, in_head=False):
    """True for a backticked word that is a code name: in a hop's opening parenthesis every word of a
    name's form (one word too: `serve`, `gains`); elsewhere one that looks like a code name."""
    if in_head and IDENTIFIER_RE.match(word):
        return True
    if QUALIFIED_NAME_RE.match(word) or LOWER_CAMEL_RE.match(word):
        return True
    return bool(CLASS_NAME_RE.match(word)) and sum(c.isupper() for c in word) >= 2 and word != word.upper()


def map_path(word):
    return "/" in word or word.endswith(SOURCE_SUFFIXES)


def map_hops(readme):
    """The travel maps' backticked words, as (line, word, head): head tells the hop (the index of its
    first line) for a word in a hop's opening parenthesis, else None."""
    words = []
    in_map = False
    lines = readme.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            in_map = bool(MAP_SECTION_RE.match(line))
        if not in_map or not HOP_HEAD_RE.match(line):
            if in_map:
                words += [(i + 1, m.group(1), None) for m in TICKED_RE.finditer(line)]
            i += 1
            continue
        # The hop's lines up to the next hop or a blank line, and its head up to the closing parenthesis.
        end = i + 1
        while end < len(lines) and lines[end].strip() and not HOP_RE.match(lines[end]):
            end += 1
        text = "\n".join(lines[i:end])
        open_at = HOP_HEAD_RE.match(text).end()
        head_end = close_of(text, open_at)
        for m in TICKED_RE.finditer(text):
            head = i if open_at <= m.start() < head_end else None
            words.append((i + 1 + text.count("\n", 0, m.start()), m.group(1), head))
        i = end
    return words


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def system_include_folders():
    """The folders a system header is looked for in, in the compiler's order."""
    multiarch = sorted(d for d in (os.listdir("/usr/include") if os.path.isdir("/usr/include") else [])
                       if d.endswith("-linux-gnu"))
    return ["/usr/local/include"] + [os.path.join("/usr/include", d) for d in multiarch] + ["/usr/include"]


def system_header_names(code, cache):
    """The words of the system headers that code includes (<...>), and of the headers those include,
    found in the system's include folders; cache keeps each header's words and includes."""
    folders = system_include_folders()
    words, seen = set(), set()
    todo = [m.group(2) for m in INCLUDE_RE.finditer(code) if m.group(1) == "<"]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        if name not in cache:
            cache[name] = (set(), [])
            path = next((p for p in (os.path.join(f, name) for f in folders) if os.path.isfile(p)), None)
            if path:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                included = [m.group(2) if m.group(1) == "<" else
                            os.path.normpath(os.path.join(os.path.dirname(name), m.group(2)))
                            for m in INCLUDE_RE.finditer(text)]
                cache[name] = (set(re.findall(r"\w+", text)), included)
        found, included = cache[name]
        words |= found
        todo.extend(included)
    return words


def check_map_names(readme, files, read_code):
    """Findings (line, message) of README.md's travel maps against the sources: files maps each path
    relative to the root to its full path."""
    everything = sorted(files)
    declared = {}  # path -> {name: set of owners}
    texts = {}

    def scope_of(path):
        """The files a hop's path names: the file with its header or source of the same name (a path
        may leave out the folders above it), or every file of a folder."""
        ends = [os.path.splitext(rel)[0] for rel in everything if rel == path or rel.endswith("/" + path)]
        folder = path.rstrip("/") + "/"
        return [rel for rel in everything if os.path.splitext(rel)[0] in ends or rel.startswith(folder)]

    def owners(rel, name):
        if rel not in declared:
            table = {}
            for n, owner in declarations(read_code(files[rel])):
                table.setdefault(n, set()).add(owner)
            declared[rel] = table
        return declared[rel].get(name, ())

    def defined(name, owner, scope):
        """name is declared in a file of scope as a member of owner, or, for owner None, anyhow."""
        return any(owner is None or owner in owners(rel, name) for rel in scope if owners(rel, name))

    headers = {}

    def declared_anywhere(name):
        """name is declared in the sources, or is a system's: a file that writes it includes a system
        header that names it."""
        if defined(name, None, everything):
            return True
        if name not in texts:
            text = re.compile(r"(?<![\w:.>])" + re.escape(name) + r"\b")
            texts[name] = any(name in system_header_names(read_code(files[rel]), headers)
                              for rel in everything if text.search(read_code(files[rel])))
        return texts[name]

    def held(name, hop_class, scope, free_scope):
        """A qualified name is a member of its class in scope; a lower-case name of a hop that names a
        class, a member of that class in scope or a name of a namespace in free_scope; any other name
        declared in scope."""
        parts = name.split("::")
        if len(parts) > 1:
            return defined(parts[-1], parts[-2], scope)
        if hop_class is not None and name[0].islower():
            return defined(name, hop_class, scope) or any(None in owners(rel, name) for rel in free_scope)
        return defined(name, None, scope)

    def member_of(name, hop_class):
        """The class name is looked up in, or None."""
        if "::" in name:
            return name.split("::")[-2]
        return hop_class if hop_class is not None and name[0].islower() else None

    def missing(name, hop_class, where):
        cls = member_of(name, hop_class)
        return f"`{name}` is not defined in {where}" + (f" as a member of `{cls}`" if cls else "")

    found = []
    pending, hop_files, hop_class, pending_head = [], [], None, None

    def end_head():
        # Names after the hop's last path: a member of a class wherever the class is, a class (or another
        # capitalised name) wherever it is declared, any other name in the hop's files; a hop without a
        # path is looked up everywhere.
        for line, name, owner in pending:
            anywhere = not hop_files or "::" in name or owner is not None or not name[0].islower()
            scope = everything if anywhere else hop_files
            if not held(name, owner, scope, hop_files or everything):
                found.append((line, missing(name, owner, "the sources" if anywhere else "the hop's files")))
        pending.clear()
        hop_files.clear()

    for line, word, head in map_hops(readme):
        if head != pending_head:
            end_head()
            pending_head, hop_class = head, None
        if head is None:
            # The rest of a map: a member with its class is defined in that class; a name without one
            # only needs to be in the sources (it may be a system's, or a word of the text).
            if not map_name(word):
                continue
            if "::" in word and not held(word, None, everything, everything):
                found.append((line, missing(word, None, "the sources")))
            elif "::" not in word and not declared_anywhere(word):
                found.append((line, f"`{word}` is not defined in the sources"))
        elif map_path(word):
            scope = scope_of(word)
            if not scope and (word.endswith(SOURCE_SUFFIXES) or not os.path.splitext(word)[1]):
                found.append((line, f"`{word}` names no file of the sources"))
            found.extend((at, missing(name, owner, f"`{word}`")) for at, name, owner in pending
                         if scope and not held(name, owner, scope, scope))
            hop_files.extend(rel for rel in scope if rel not in hop_files)
            pending.clear()
        elif map_name(word, True):
            if "::" in word:
                hop_class = word.split("::")[-2]
            pending.append((line, word, hop_class))
    end_head()
    return found


def check_tree(root, allowed):
    """Checks every file of root against the rules. Returns (errors, counts per rule, files read):
    each error is "<path>:<line>: [<rule>] <what>" or names an exemption of allowed that nothing
    needs."""
    codes = {}

    def read_text(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError as e:
            fail_input(f"cannot read {path}: {e.strerror}")

    def read_code(path):
        if path not in codes:
            codes[path] = strip_code(read_text(path))
        return codes[path]

    def in_folder(rel, folder):
        return rel == folder or rel.startswith(folder + "/")

    files = []
    for folder in ALL_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            # A build folder inside the tree holds generated files.
            dirnames[:] = sorted(d for d in dirnames if not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
            files.extend(os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(SOURCE_SUFFIXES))

    errors = []
    used = set()
    counts = {rule: 0 for rule in RULE_FOLDERS}
    found_in = {}  # path relative to root -> its findings, as (rule, line, message)
    definitions = []  # string constants of the files the rule name-twice reads
    for path in files:
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        top = rel.split("/", 1)[0]
        text = read_text(path)
        code = read_code(path)
        found = []
        for rule in (r for r, folders in RULE_FOLDERS.items() if any(in_folder(rel, f) for f in folders)):
            if rule == "attr-literal":
                found += [(rule, *f) for f in check_attr_literal(code)]
            elif rule == "short-int":
                found += [(rule, *f) for f in check_short_int(code)]
            elif rule == "try-fits":
                found += [(rule, *f) for f in check_try_fits(code)]
            elif rule == "header-note" and path.endswith(HEADER_SUFFIXES):
                found += [(rule, *f) for f in check_header_note(text)]
            elif rule == "plain-skip" and rel != PLAIN_SKIP_HOME and "GTEST_SKIP" in code:
                found += [(rule, *f) for f in check_plain_skip(code, text)]
            elif rule == "same-value" and rel != SAME_VALUE_HOME:
                found += [(rule, *f) for f in check_same_value(code)]
            elif rule == "trace-number" and "SCOPED_TRACE" in code:
                decls = Declarations(path, code, read_code)
                found += [(rule, *f) for f in check_trace_number(code, text, decls)]
        if top in RULE_FOLDERS["name-twice"]:
            definitions += [(rel, *d) for d in string_constants(code, text)]
        found_in[rel] = found
    exempt = {rel for rule, rel in allowed if rule == "name-twice"}
    for rel, line, message in check_name_twice(definitions, exempt):
        found_in[rel].append(("name-twice", line, message))
    for rel, line, message in check_name_one_text(definitions):
        found_in[rel].append(("name-one-text", line, message))
    readme = os.path.join(root, "README.md")
    if os.path.exists(readme):
        sources = {os.path.relpath(p, root).replace(os.sep, "/"): p for p in files}
        found_in["README.md"] = [("map-name", *f) for f in check_map_names(read_text(readme), sources, read_code)]
    for rel, found in found_in.items():
        for rule, line, message in sorted(found, key=lambda f: (f[1], f[0])):
            if (rule, rel) in allowed:
                used.add((rule, rel))
                continue
            counts[rule] += 1
            errors.append(f"{rel}:{line}: [{rule}] {message}")
    for rule, rel in sorted(allowed.keys() - used):
        errors.append(f"exemption ({rule}, {rel}) is no longer needed: delete it from ALLOWED")
    return errors, counts, len(files)


def main():
    if len(sys.argv) != 2:
        fail_input("usage: check-conventions.py <source root>")
    root = os.path.abspath(sys.argv[1])
    if not os.path.isdir(os.path.join(root, "Sources")):
        fail_input(f"{root} is not the source root (no Sources folder)")
    errors, counts, file_count = check_tree(root, ALLOWED)
    if errors:
        for error in errors:
            print(f"error: {error}")
        for rule, count in counts.items():
            if count:
                print(f"{rule}: {count} place(s): {RULE_HINTS[rule]}")
        print(f"conventions: {len(errors)} problem(s); exemptions are ALLOWED in Tools/check-conventions.py")
        return 1
    print(
        f"conventions: {file_count} files keep the rules {', '.join(RULE_FOLDERS)} "
        f"({len(ALLOWED)} exemption(s))"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
