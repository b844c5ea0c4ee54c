#include "Core/CTextReader.h"

#include "Core/CMemoryReader.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::test::errorMessage;

using qel::CError;
using qel::CString;
using qel::CTextReader;

// A reader over bytes in memory, named "t.txt".
struct Reader {
    explicit Reader(std::string bytes, int32_t encoding = qel::kTextUTF8, bool noComments = false,
                    bool lineFeeds = false)
        : bytes(std::move(bytes)), memory(this->bytes.data(), int32_t(this->bytes.size())) {
        EXPECT_EQ(reader.open(memory, "t.txt", noComments, encoding), nullptr);
        if (lineFeeds) reader.swallowNextLineFeed = reader.ignoreLineFeeds = false;
    }

    // Every raw character as "c@line:column" (a line feed as "LF").
    std::string raw() {
        std::string out;
        while (uint32_t c = reader.getChar()) out += show(c);
        return out;
    }

    // Every character after comments and escapes, or the first error line.
    std::string chars() {
        std::string out;
        for (;;) {
            uint32_t c = 0;
            if (CError* error = reader.readChar(&c)) return out + "!" + errorMessage(error);
            if (c == 0) return out;
            out += show(c);
        }
    }

    std::string show(uint32_t c) {
        const qel::TTextReaderPos p = reader.getPosition();
        std::string s = c == 10 ? "LF" : c < 128 ? std::string(1, char(c)) : "U+" + std::to_string(c);
        return s + "@" + std::to_string(p.line) + ":" + std::to_string(p.column) + " ";
    }

    std::string bytes;
    qel::CMemoryReader memory;
    CTextReader reader;
};

std::string utf16(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) out += {char(c & 0xFF), char((c >> 8) & 0xFF)};
    return out;
}

std::string utf32(const std::u32string& text) {
    std::string out;
    for (char32_t c : text)
        out += {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
    return out;
}

TEST(CTextReader, RawCharactersAndPositions) {
    struct Case {
        std::string bytes;
        int32_t encoding;
        bool lineFeeds;
        const char* expected;
    };
    const Case cases[] = {
        // CR LF is one line end; a CR elsewhere takes no column.
        {"ab\r\ncd", qel::kTextUTF8, true, "a@1:1 b@1:2 LF@1:3 c@2:1 d@2:2 "},
        {"a\rb", qel::kTextUTF8, false, "a@1:1 b@1:2 "},
        // TAB to the next multiple of 4; blanks at the start of a line never come out but move the column.
        {"a\tb", qel::kTextUTF8, false, "a@1:1 \t@1:4 b@1:5 "},
        {"\t x\n  y", qel::kTextUTF8, true, "x@1:6 LF@1:7 y@2:3 "},
        // Line feeds are swallowed unless both flags are cleared.
        {"a\n\nb", qel::kTextUTF8, false, "a@1:1 b@3:1 "},
        {"a\n\nb", qel::kTextUTF8, true, "a@1:1 LF@1:2 LF@2:1 b@3:1 "},
        // UTF-8 of 2, 3 and 4 bytes; stray continuation bytes are skipped; a cut-off sequence ends the text.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80z\xE2\x82", qel::kTextUTF8, false,
         "U+233@1:1 U+8364@1:2 U+128512@1:3 z@1:4 "},
        {"a\0b", qel::kTextUTF8, false, "a@1:1 "},
        {utf16(U"a\x8000\n b"), qel::kTextUTF16, true, "a@1:1 U+32768@1:2 LF@1:3 b@2:2 "},
        {utf16(U"ab") + "x", 7, false, "a@1:1 b@1:2 "}, // unknown encodings read 16-bit units
        {utf32(U"a\x1F600"), qel::kTextUTF32, false, "a@1:1 U+128512@1:2 "},
        {"\xE9z", qel::kText8Bit, false, "U+233@1:1 z@1:2 "},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes, c.encoding, false, c.lineFeeds);
        EXPECT_EQ(r.raw(), c.expected) << c.expected;
        EXPECT_EQ(r.reader.getChar(), 0u); // stays at the end
    }
}

TEST(CTextReader, CommentsAndEscapes) {
    struct Case {
        std::string bytes;
        bool lineFeeds;
        const char* expected;
    };
    const Case cases[] = {
        {"a/*x\n*/b", false, "a@1:1 b@2:3 "},
        {"a/**/b", false, "a@1:1 b@1:6 "},
        {"a/ b", false, "a@1:1 /@1:2  @1:3 b@1:4 "},
        {"a/b", false, "a@1:1 /@1:2 b@1:3 "},
        // A line comment takes its line feed with it, also when line feeds are seen.
        {"a// note\nb\nc", true, "a@1:1 b@2:1 LF@2:2 c@3:1 "},
        {"a//\nb", true, "a@1:1 b@2:1 "},
        {"//$ directive\nb", true, "b@2:1 "},
        {"a\\qb", false, "a@1:1 q@1:3 b@1:4 "},
        {"\\x41z", false, "A@1:5 z@1:5 "},
        {"\\x41:", false, "A@1:5 :@1:5 "},
        {"\\u00e9\\U0001F600", false, "U+233@1:6 U+128512@1:16 "},
        {"\\n\\t\\\\\\\"", false, "LF@1:2 \t@1:4 \\@1:6 \"@1:8 "},
        // A backslash before a line end joins the lines and drops the next line feed.
        {"a\\\nb\nc\nd", true, "a@1:1 b@2:1 c@3:1 LF@3:2 d@4:1 "},
        {"a\\x", false, "a@1:1 !Empty hexadecimal value (file 't.txt', line 1, pos 2)."},
        {"a\\xz", false, "a@1:1 !Empty hexadecimal value (file 't.txt', line 1, pos 2)."},
        {"\\u12G4", false, "!Invalid hexadecimal value (file 't.txt', line 1, pos 1)."},
        {"ab\\", false, "a@1:1 b@1:2 !Premature end of file (file 't.txt', line 1, pos 3)."},
        {"x\n  /* open", false, "x@1:1 !Unfinished comment (file 't.txt', line 2, pos 3)."},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes, qel::kTextUTF8, false, c.lineFeeds);
        EXPECT_EQ(r.chars(), c.expected) << c.bytes;
    }
    // Without comments "/" is ordinary.
    Reader plain("a//b", qel::kTextUTF8, true);
    EXPECT_EQ(plain.chars(), "a@1:1 /@1:2 /@1:3 b@1:4 ");
}

// A reader that keeps its "//$" lines.
class CDirectiveReader : public CTextReader {
public:
    CError* skipLine() override {
        for (uint32_t c = getChar(); c != 0 && c != 10; c = getChar()) appendCodePointTo(directive, c);
        return nullptr;
    }
    static void appendCodePointTo(std::string& s, uint32_t c) { s += char(c); }
    std::string directive;
};

TEST(CTextReader, DirectiveLinesGoToSkipLine) {
    const std::string bytes = "a\n//$ include x/y.txt\nb";
    qel::CMemoryReader memory(bytes.data(), int32_t(bytes.size()));
    CDirectiveReader reader;
    ASSERT_EQ(reader.open(memory, "d.txt", false, qel::kTextUTF8), nullptr);
    std::string out;
    for (uint32_t c = 1; c;) {
        ASSERT_EQ(reader.readChar(&c), nullptr);
        if (c) out += char(c);
    }
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(reader.directive, " include x/y.txt"); // "/" inside the directive is not a comment
}

TEST(CTextReader, Tokens) {
    struct Case {
        std::string bytes;
        char kind;           // i: parseId, s: parseStr, u: parseStr allowing unquoted, w: parseWord
        const char* token;   // the token, or "!" and the error's first line
        const char* nextRaw; // what getChar gives next
        const char* at;      // where the token starts
    };
    const Case cases[] = {
        {"  ab_9+", 'i', "ab_9", "+", "1:3"},
        {"9abc", 'i', "!Invalid character '57' encountered (file 't.txt', line 1, pos 1).", "a", "1:1"},
        {";", 'i', "!Premature end of file (file 't.txt', line 1, pos 1).", "", "1:1"},
        {"", 'i', "!Premature end of file (file 't.txt', line 1, pos 0).", "", "1:0"},
        {"x\xC3\xA9y z", 'i', "x", "\xC3\xA9", "1:1"}, // é is no identifier character
        {"\"ab\" \"cd\";", 's', "abcd", ";", "1:1"},
        {"\"ab\" /* c */ \"cd\"\n\"ef\"", 's', "abcdef", "", "1:1"},
        {"\"ab\" 'cd'", 's', "ab", "'", "1:1"},
        {"'a\"b'", 's', "a\"b", "", "1:1"},
        {"\"a\\\"b\\n\\u20AC//\"", 's', "a\"b\n\xE2\x82\xAC//", "", "1:1"},
        {"\"ab\ncd\"", 's', "!Unfinished line when reading string (file 't.txt', line 1, pos 4).", "c", ""},
        {"\"ab", 's', "!Premature end of file when reading string (file 't.txt', line 1, pos 3).", "", ""},
        {"abc", 's', "!String's starting quote expected (file 't.txt', line 1, pos 1).", "b", ""},
        {"abc-12_x;", 'u', "abc-12_x", ";", "1:1"},
        {"  abc-12_x;", 'w', "abc-12_x", ";", "1:0"},
        {"", 'w', "", "", "1:0"},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        CString token;
        qel::TTextReaderPos at;
        CError* error = c.kind == 'i'   ? r.reader.parseId(&token, &at, 0, 0)
                        : c.kind == 'w' ? r.reader.parseWord(&token, &at)
                                        : r.reader.parseStr(&token, &at, c.kind == 'u');
        const std::string got = error ? "!" + errorMessage(error) : token.toStdString();
        EXPECT_EQ(got, c.token) << c.bytes;
        if (!error || c.at[0]) {
            EXPECT_EQ(std::to_string(at.line) + ":" + std::to_string(at.column), c.at) << c.bytes;
        }
        CString next;
        if (uint32_t ch = r.reader.getChar()) {
            const int32_t units[2] = {int32_t(ch), 0};
            next.assignWide(units);
        }
        EXPECT_EQ(next.toStdString(), c.nextRaw) << c.bytes;
    }
}

TEST(CTextReader, IdentifierExtrasAndLineFeeds) {
    Reader r("a.b-c\nnext");
    CString id;
    ASSERT_EQ(r.reader.parseId(&id, nullptr, '.', '-'), nullptr);
    EXPECT_EQ(id, "a.b-c");
    // In the mode that ignores line feeds the line feed ending an identifier is dropped.
    ASSERT_EQ(r.reader.parseId(&id, nullptr, 0, 0), nullptr);
    EXPECT_EQ(id, "next");

    Reader seen("ab\ncd", qel::kTextUTF8, false, true);
    ASSERT_EQ(seen.reader.parseId(&id, nullptr, 0, 0), nullptr);
    EXPECT_EQ(seen.reader.getChar(), 10u); // given back when line feeds are seen
}

} // namespace
