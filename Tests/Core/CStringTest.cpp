/*
 * Checks the string class in its two forms, one byte or 32 bits per character, and in its two
 * places, the inline buffer and a heap block. The helpers build a string in a chosen form and read
 * results back as code points, UTF-8 bytes or lists of pieces, so one table of cases can run
 * through each form or pair of forms with the same expected answers. The last tests cover the
 * array of string pointers, which owns the strings it points to.
 */
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qel::CArray;
using qel::CString;

namespace {

// Reads through the index operator, so the result is the same for both forms and shows characters
// above 255 unchanged.
std::vector<int32_t> codes(const CString& s) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(s[i]);
    return out;
}

// The text's bytes as code points, in the 32-bit form when wide.
CString make(const std::string& text, bool wide) {
    // Bytes are taken one to one, not decoded as UTF-8: "\xE9" is a single character with the code
    // 0xE9.
    CString s(text.c_str());
    if (wide) s.toWide(s.length());
    return s;
}

// Builds a string in the 32-bit form even when the units would all fit into 8 bits. assignWide
// gets no length, hence the added 0; a 0 among the units would end the text early.
CString wideOf(const std::vector<int32_t>& units) {
    std::vector<int32_t> z(units);
    z.push_back(0);
    CString s;
    s.assignWide(z.data());
    return s;
}

std::vector<std::string> pieces(const CArray<CString*>& a) {
    std::vector<std::string> out;
    for (const CString* s : a) out.push_back(s->toStdString());
    return out;
}

// Takes the length from the buffer's capacity, which toUTF8 leaves at the exact number of bytes
// including the terminator. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<uint8_t> utf8(const CString& s) {
    CArray<uint8_t> buffer;
    s.toUTF8(buffer);
    EXPECT_GE(buffer.capacity, 1);
    EXPECT_EQ(buffer.data[buffer.capacity - 1], 0) << "terminator";
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.capacity - 1);
}

constexpr const char* k26 = "abcdefghijklmnopqrstuvwxyz"; // the most that stays inline
// One character more: with its terminator it needs 28 bytes and so a heap block.
constexpr const char* k27 = "abcdefghijklmnopqrstuvwxyz!";

// The first flag widens the string under test, the second the other operand.
const bool kForms[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};

} // namespace

TEST(CString, EmptyStringIsInlineNarrowAndEmpty) {
    EXPECT_TRUE(qel::emptyString.isEmpty());
    EXPECT_TRUE(qel::emptyString.isInline());
    EXPECT_FALSE(qel::emptyString.isWide());
    EXPECT_STREQ(qel::emptyString.cStr(), "");
    EXPECT_TRUE(qel::emptyString == "");
}

// Capacities are in bytes in both forms and include the terminator. Leaving the inline buffer
// allocates just what is needed, 28 bytes for 27 characters; growing a block adds spare room, so
// 28 characters end in 44 bytes although 29 would do.
TEST(CString, InlineLimitAndGrowth) {
    struct Case {
        const char* name;
        CString (*build)();
        bool isInline;
        int32_t capacity; // checked when not inline
        int32_t length;
    };
    const Case cases[] = {
        {"26 bytes", [] { return CString(k26); }, true, 0, 26},
        {"27 bytes", [] { return CString(k27); }, false, 28, 27},
        {"26 + 1 char",
         [] {
             CString s(k26);
             s.appendChar('z');
             return s;
         },
         false, 28, 27},
        {"26 + 2 chars",
         [] {
             CString s(k26);
             s.appendChar('z');
             s.appendChar('z');
             return s;
         },
         false, 44, 28},
        {"wide 5",
         [] {
             // Five units and the terminator take 24 bytes, which still fit inline; a sixth unit
             // makes it 28 and needs a block.
             return wideOf({1, 2, 3, 4, 0x1000});
         },
         true, 0, 5},
        {"wide 6",
         [] {
             return wideOf({1, 2, 3, 4, 5, 0x1000});
         },
         false, 28, 6},
        {"wide 6 + 1 char",
         [] {
             // Seven units and a terminator need 32 bytes. The block of 28 is full, so it grows,
             // with spare room, to 68.
             CString s = wideOf({1, 2, 3, 4, 5, 0x1000});
             s.appendChar('z');
             return s;
         },
         false, 28 + 4 + 4 + 32, 7},
        {"widening 5 chars stays inline", [] { return make("abcde", true); }, true, 0, 5},
        {"widening 6 chars leaves exactly",
         [] {
             // Six characters fit inline as bytes but need 28 bytes as 32-bit units, so the change
             // of form also moves the text to a block.
             CString s("abcdef");
             s.toWide(6);
             return s;
         },
         false, 28, 6},
        {"copy of 27 bytes",
         [] {
             const CString src(k27);
             CString copy(src);
             return copy;
         },
         false, 28, 27},
        {"copy of wide 6",
         [] {
             const CString src = wideOf({1, 2, 3, 4, 5, 6});
             CString copy(src);
             return copy;
         },
         false, 28, 6},
        {"short text into a block keeps the block",
         [] {
             // Assigning a shorter text does not return to the inline buffer: the length drops to
             // 2 and the capacity stays at 28.
             CString s(k27);
             s = "ab";
             return s;
         },
         false, 28, 2},
        {"wide text into a narrow block reuses it",
         [] {
             // Six units and their terminator take 28 bytes, exactly what the block for 27 narrow
             // characters holds.
             CString s(k27);
             s = wideOf({1, 2, 3, 4, 5, 6});
             return s;
         },
         false, 28, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CString s = c.build();
        EXPECT_EQ(s.isInline(), c.isInline);
        EXPECT_EQ(s.length(), c.length);
        if (!c.isInline) {
            EXPECT_EQ(s.capacity(), c.capacity);
        }
    }
}

TEST(CString, SetLengthKeepsContentAcrossGrowthInBothForms) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        CString s = make("hello", wide);
        // Appending one at a time crosses the inline limit and then several block sizes, at
        // different lengths for the two forms.
        for (int step = 0; step < 40; ++step) s.appendChar(uint8_t('a' + step % 26));
        ASSERT_EQ(s.length(), 45);
        EXPECT_EQ(s.isWide(), wide);
        EXPECT_EQ(s.toStdString().substr(0, 7), "helloab");
        // The last step is 39, and 39 % 26 is 13, so the last character is 'n'.
        EXPECT_EQ(s[44], 'a' + 39 % 26);
        // The terminator must follow the text in the unit size of the form, and each form has its
        // own accessor.
        if (wide)
            EXPECT_EQ(s.wideChars()[45], 0);
        else
            EXPECT_EQ(s.cStr()[45], 0);
    }
}

// Broken input never fails, it is skipped or ends the text. Only a character above 255 leads to
// the 32-bit form, so C3 A9, which is 0xE9, stays narrow. Continuation bytes give their low six
// bits unchecked: E2 41 42 becomes 0x2000 | 1 << 6 | 2, which is 0x2042.
TEST(CString, DecodesUtf8Leniently) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<int32_t> chars;
        bool wide;
    };
    const Case cases[] = {
        {{0xC3, 0xA9}, {0xE9}, false},
        {{0x61, 0xE2, 0x82, 0xAC}, {0x61, 0x20AC}, true},
        {{0xF0, 0x9F, 0x8E, 0xB5}, {0x1F3B5}, true},
        {{0x80, 0x41}, {0x41}, false},             // lone continuation byte skipped
        {{0xFF, 0xF8, 0x42}, {0x42}, false},       // 11111xxx skipped
        {{0xE2, 0x82}, {}, false},                 // cut off at the end
        {{0x61, 0xC3}, {0x61}, false},             // cut off after a character
        {{0x61, 0xF0, 0x9F, 0x8E}, {0x61}, false}, // four-byte sequence cut off
        {{0x61, 0x00, 0x62}, {0x61}, false},       // a 0 ends the text
        {{0x61, 0xC0, 0x80, 0x62}, {0x61}, false}, // so does an overlong 0
        {{0xC1, 0x81}, {0x41}, false},             // overlong forms stay as decoded
        {{0xED, 0xA0, 0x80}, {0xD800}, true},      // surrogates too
        {{0xE2, 0x41, 0x42},
         {0x2000 | (0x41 & 0x3F) << 6 | (0x42 & 0x3F)},
         true}, // continuation top bits ignored
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        CString counted = wideOf({0x3000, 0x3001}); // previous content and form are replaced
        // The row without bytes passes a count of 0, possibly with a null pointer, and must give
        // an empty string.
        counted.fromUTF8(c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(codes(counted), c.chars);
        EXPECT_EQ(counted.isWide(), c.wide);

        std::vector<uint8_t> z(c.bytes);
        // The variant without a count needs a closing 0. The row with a 0 in the middle gives the
        // same result both ways, since the counted variant stops there too.
        z.push_back(0);
        CString terminated = wideOf({0x3000});
        terminated.fromUTF8Z(reinterpret_cast<const char*>(z.data()));
        EXPECT_EQ(codes(terminated), c.chars);
        EXPECT_EQ(terminated.isWide(), c.wide);
    }
}

TEST(CString, DecodingWidensLateAndGrowsPastThirtyTwo) {
    // 40 ASCII characters, then a euro sign: the first 40 are widened when the euro arrives.
    std::string text(40, 'q');
    // The euro sign is three bytes but one character, so the text has 44 bytes and 42 characters.
    text += "\xE2\x82\xAC!";
    for (bool terminated : {false, true}) {
        CString s;
        if (terminated)
            s.fromUTF8Z(text.c_str());
        else
            s.fromUTF8(text.data(), int32_t(text.size()));
        ASSERT_EQ(s.length(), 42);
        EXPECT_TRUE(s.isWide());
        EXPECT_EQ(s[0], 'q');
        EXPECT_EQ(s[39], 'q');
        EXPECT_EQ(s[40], 0x20AC);
        EXPECT_EQ(s[41], '!');
        // Encoding the widened text again must give back the original bytes.
        EXPECT_EQ(s.toStdString(), text);
    }
}

// The rows sit on both sides of each change in sequence length: 0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000. Surrogates, values above 0x10FFFF and negative units are dropped without a
// substitute, so the output may be shorter than the text suggests.
TEST(CString, EncodesUtf8) {
    struct Case {
        CString text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {CString("\xE9"), {0xC3, 0xA9}},
        {CString(""), {}},
        {wideOf({0x61, 0x20AC}), {0x61, 0xE2, 0x82, 0xAC}},
        {wideOf({0xD800, 0x41, 0x110000, 0xDFFF, -5}), {0x41}}, // no UTF-8 form: left out
        {wideOf({0x7F, 0x80, 0x7FF, 0x800}), {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
        {wideOf({0xD7FF, 0xE000, 0xFFFF}), {0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}},
        {wideOf({0x10000, 0x10FFFF}), {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8(c.text), c.bytes);
    }
}

TEST(CString, Utf8BufferSizeIsExactAfterGrowth) {
    // 100 two-byte characters: the buffer starts at 100 bytes and grows; it ends as 201 bytes.
    CString s(std::string(100, '\xE9').c_str());
    CArray<uint8_t> buffer;
    s.toUTF8(buffer);
    EXPECT_EQ(buffer.capacity, 201);
    EXPECT_EQ(buffer.data[200], 0);
    CString back;
    back.fromUTF8Z(reinterpret_cast<const char*>(buffer.data));
    EXPECT_TRUE(back == s);

    // Exactly full when the terminator comes: reallocated to one more byte.
    CString ascii(std::string(70, 'a').c_str());
    // The buffer still has 201 bytes from the first text. It must end at 71 all the same, because
    // callers read the length from the capacity.
    ascii.toUTF8(buffer);
    EXPECT_EQ(buffer.capacity, 71);
    EXPECT_EQ(buffer.data[70], 0);
}

// Characters compare as unsigned codes: "\xE9" is 233 and comes after "z", 122, where a signed
// char would put it first. A text that is the beginning of another comes before it.
TEST(CString, CompareIsCodePointOrderInEveryCombinationOfForms) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0},
        {"", "", 0},        {"", "a", -1},     {"\xE9", "z", 1}, {"a\xFF", "a\x01", 1},
    };
    for (const Case& c : cases) {
        for (const auto& forms : kForms) {
            SCOPED_TRACE(std::string(c.a) + " vs " + c.b + (forms[0] ? " wide" : " narrow") +
                         (forms[1] ? "/wide" : "/narrow"));
            const CString a = make(c.a, forms[0]), b = make(c.b, forms[1]);
            const int32_t r = CString::compare(a, b);
            // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
            // check.
            EXPECT_EQ((r > 0) - (r < 0), c.sign);
            EXPECT_EQ(a == b, c.sign == 0);
            EXPECT_EQ(a != b, c.sign != 0);
            // These two use the operators that take a C string directly, and must agree with the
            // comparison of two strings.
            EXPECT_EQ(a == c.b, c.sign == 0);
            EXPECT_EQ(a != c.b, c.sign != 0);
        }
    }
    // Above 255 only the 32-bit form can hold; it orders after every 8-bit character.
    EXPECT_GT(CString::compare(wideOf({0x100}), CString("\xFF")), 0);
}

// For find, from is the first position tried. For findLast it bounds the search from above, with
// -1 meaning the end: "b" in "abab" from 2 gives 1, because the one at 3 lies beyond. Matches may
// overlap, so the last "aa" in "aaa" is at 1. An empty needle is not found in either direction.
TEST(CString, FindAndFindLastInEveryCombinationOfForms) {
    struct Case {
        bool last; // findLast instead of find
        const char* hay;
        const char* needle;
        int32_t from;
        int32_t expected;
    };
    const Case cases[] = {
        {false, "abc", "", 0, -1},         {false, "abc", "c", 3, -1},   {false, "abc", "c", 0, 2},
        {false, "abab", "b", 2, 3},        {false, "abab", "ab", 3, -1}, {false, "ab", "abc", 0, -1},
        {false, "xa\xE9z", "\xE9z", 0, 2}, {false, "abc", "abc", 0, 0},  {false, "abc", "x", 0, -1},
        {false, "abc", "a", -7, 0}, // a negative start searches from 0
        {true, "abab", "b", -1, 3},        {true, "abab", "b", 2, 1},    {true, "abab", "b", 0, -1},
        {true, "abab", "ab", 3, 2},        {true, "abab", "ab", 1, 0},   {true, "abc", "", -1, -1},
        {true, "ab", "abc", -1, -1},       {true, "aaa", "aa", -1, 1},   {true, "x\xE9z", "\xE9", -1, 1},
    };
    for (const Case& c : cases) {
        for (const auto& forms : kForms) {
            SCOPED_TRACE(std::string(c.last ? "findLast " : "find ") + c.hay + " / " + c.needle + " from " +
                         std::to_string(c.from) + (forms[0] ? " wide" : " narrow") +
                         (forms[1] ? "/wide" : "/narrow"));
            const CString hay = make(c.hay, forms[0]), needle = make(c.needle, forms[1]);
            EXPECT_EQ(c.last ? hay.findLast(needle, c.from) : hay.find(needle, c.from), c.expected);
        }
    }
}

// For mid, a count of -1 means the rest of the text, a count past the end is cut, and a start at
// the end gives an empty string.
TEST(CString, MidTrimmedAndToLower) {
    struct MidCase {
        const char* text;
        int32_t start, count;
        const char* expected;
    };
    const MidCase mids[] = {
        {"abcdef", 1, 3, "bcd"}, {"abcdef", 2, -1, "cdef"}, {"abcdef", 4, 10, "ef"},
        {"abcdef", 6, -1, ""},   {"abcdef", 2, 0, ""},      {"abcdef", 0, 6, "abcdef"},
    };
    for (const MidCase& c : mids) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + "," + std::to_string(c.count));
            const CString m = make(c.text, wide).mid(c.start, c.count);
            EXPECT_TRUE(m == c.expected);
            // A piece of a 32-bit text keeps that form, except that an empty result is always
            // narrow.
            EXPECT_EQ(m.isWide(), wide && m.length() > 0);
        }
    }

    struct TrimCase {
        const char* text;
        const char* expected;
    };
    const TrimCase trims[] = {
        {" \tx \r\n", "x"}, {"   ", ""},         {"", ""}, {"\va\f", "\va\f"}, // vertical tab, form feed stay
        {"a b", "a b"},     {"\n a b\t", "a b"},
    };
    for (const TrimCase& c : trims) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
            EXPECT_TRUE(make(c.text, wide).trimmed() == c.expected);
        }
    }

    // Only A to Z are lowered; 0xC9, a capital letter with an accent, stays as it is.
    const CString lowered = make("AbZ\xC9", false).toLower();
    EXPECT_TRUE(lowered == "abz\xC9");
    // The third unit has the low bits of 'A' but is another character. It must not change, which a
    // test on the low byte alone would get wrong.
    const CString wideLowered = wideOf({'Q', 0x100, 0x41 + 0x10000, 'x'}).toLower();
    EXPECT_TRUE(wideLowered.isWide());
    EXPECT_EQ(codes(wideLowered), (std::vector<int32_t>{'q', 0x100, 0x41 + 0x10000, 'x'}));
}

// A start past the end is moved to the end, so replacing at 7 in "abc" appends, and a count that
// is too large stops at the end. A count of 0 inserts without removing anything.
TEST(CString, ReplaceAndReplaceAll) {
    struct Case {
        const char* text;
        int32_t start, count;
        const char* with;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 1, 2, "XYZ", "aXYZdef"}, {"abcdef", 0, 6, "", ""},  {"abc", 3, 0, "d", "abcd"},
        {"abc", 7, 2, "d", "abcd"},         {"abc", 1, 99, "Z", "aZ"}, {"abc", 0, 0, "_", "_abc"},
    };
    for (const Case& c : cases) {
        for (const auto& forms : kForms) {
            SCOPED_TRACE(std::string(c.text) + " -> " + c.expected);
            CString s = make(c.text, forms[0]);
            s.replace(c.start, c.count, make(c.with, forms[1]));
            EXPECT_TRUE(s == c.expected);
            CString t = make(c.text, forms[0]);
            t.replaceC(c.start, c.count, c.with);
            EXPECT_TRUE(t == c.expected);
        }
    }
    CString self("abc");
    // The replacement is the string being changed, so it must be read before it is overwritten:
    // "a", then the old "abc", then "c" gives "aabcc".
    self.replace(1, 1, self);
    EXPECT_TRUE(self == "aabcc");

    struct AllCase {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    // The search runs from the left and goes on after the inserted text: "aaa" with "aa" to "b"
    // gives "ba", and "a" to "aa" does not find its own output again. An empty search text changes
    // nothing.
    const AllCase all[] = {
        {"aXa", "a", "aa", "aaXaa"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"},
        {"a.b.c", ".", "", "abc"},   {"xyz", "q", "r", "xyz"}, {"\xE9t\xE9", "\xE9", "e", "ete"},
    };
    for (const AllCase& c : all) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " -> " + c.expected);
            CString s = make(c.text, wide);
            s.replaceAll(c.from, c.to);
            EXPECT_TRUE(s == c.expected);
        }
    }
}

// An empty text gives no pieces at all, while a lone separator gives two empty ones. With
// skipEmpty set, empty pieces are left out wherever they occur.
TEST(CString, Split) {
    struct Case {
        const char* text;
        char separator;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", ',', false, {}},
        {"a,,b", ',', false, {"a", "", "b"}},
        {"a,,b", ',', true, {"a", "b"}},
        {"a,", ',', false, {"a", ""}},
        {"a,", ',', true, {"a"}},
        {",a", ',', false, {"", "a"}},
        {",", ',', false, {"", ""}},
        {"a b  c", ' ', true, {"a", "b", "c"}},
        {"abc", ',', false, {"abc"}},
    };
    for (const Case& c : cases) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::string("'") + c.text + "'" + (c.skipEmpty ? " skip" : ""));
            CArray<CString*> out;
            // This entry shows what the last argument of split does: with false the pieces are
            // added after it, with true the array is emptied first.
            out.addCString("kept");
            make(c.text, wide).split(out, c.separator, c.skipEmpty, false);
            std::vector<std::string> expected{"kept"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            EXPECT_EQ(pieces(out), expected);
            make(c.text, wide).split(out, c.separator, c.skipEmpty, true);
            EXPECT_EQ(pieces(out), c.expected);
        }
    }
    // A separator above 255 is never found in 8-bit text, but is in 32-bit text.
    CArray<CString*> out;
    // Cut to 8 bits, 0x101 would be 1, the very character in this text, and split it wrongly. The
    // literal is in two parts because 'b' is a hex digit and would otherwise belong to the escape.
    CString("a\x01"
            "b")
        .split(out, 0x101, false, true);
    EXPECT_EQ(pieces(out), (std::vector<std::string>{"a\x01"
                                                     "b"}));
    wideOf({'a', 0x101, 'b'}).split(out, 0x101, false, true);
    EXPECT_EQ(pieces(out), (std::vector<std::string>{"a", "b"}));
}

TEST(CString, FormChangesOnAssignAppendAndNarrow) {
    const CString wide = wideOf({'a', 0x20AC, 0x141});

    CString s("plain");
    // Assignment takes over the form of the source as well as its text, in both directions,
    // whatever the target held before.
    s = wide;
    EXPECT_TRUE(s.isWide());
    EXPECT_EQ(codes(s), codes(wide));
    s = CString("back");
    EXPECT_FALSE(s.isWide());
    EXPECT_TRUE(s == "back");
    s = wide;
    s = "c-string";
    EXPECT_FALSE(s.isWide());
    EXPECT_STREQ(s.cStr(), "c-string");

    CString narrowed;
    // Keeps only the low 8 bits of each character, so 0x20AC becomes 0xAC and 0x141 becomes 0x41.
    narrowed.copyNarrow(wide);
    EXPECT_FALSE(narrowed.isWide());
    EXPECT_EQ(codes(narrowed), (std::vector<int32_t>{'a', 0xAC, 0x41}));

    // 8-bit text appended to 32-bit text is widened; 32-bit text widens an 8-bit target.
    CString joined("x\xE9");
    // The 0xE9 already in the narrow target must keep its value when the target is widened for the
    // append.
    joined += wide;
    EXPECT_TRUE(joined.isWide());
    EXPECT_EQ(codes(joined), (std::vector<int32_t>{'x', 0xE9, 'a', 0x20AC, 0x141}));
    // Bytes from 0x80 up must be widened as unsigned; with the sign carried over, 0xE9 would
    // become a negative unit. The "\xFF" appended below checks the same for C strings.
    joined.appendChar(0xE9);
    EXPECT_EQ(joined[5], 0xE9);
    joined += "\xFF";
    EXPECT_EQ(joined[6], 0xFF);

    const CString left = wide + "\xE9!";
    EXPECT_EQ(codes(left), (std::vector<int32_t>{'a', 0x20AC, 0x141, 0xE9, '!'}));
    const CString right = "\xE9!" + wide;
    EXPECT_EQ(codes(right), (std::vector<int32_t>{0xE9, '!', 'a', 0x20AC, 0x141}));
    EXPECT_TRUE(CString("ab") + "cd" == "abcd");

    CString twice(std::string(20, 'r').c_str());
    // 20 characters become 40, past the inline limit of 26, so the text being read also moves
    // during the append.
    twice += twice; // appending itself reads a copy
    EXPECT_TRUE(twice == std::string(40, 'r').c_str());

    CString widened("abc");
    widened.toWide(3);
    EXPECT_TRUE(widened.isWide());
    // Equality goes by characters, so a widened string still equals the narrow text.
    EXPECT_TRUE(widened == "abc");
}

TEST(CStringArray, OwnsItsStrings) {
    CArray<CString*> a;
    // Growing fills the new places with empty strings, not null pointers, so the loop below may
    // use each of them.
    a.setCount(3);
    ASSERT_EQ(a.size(), 3);
    for (const CString* s : a) EXPECT_TRUE(s->isEmpty());
    a.setCount(1);
    EXPECT_EQ(a.size(), 1);

    a.add(CString("one"));
    a.addCString("two");
    // addNew returns the new empty string for filling in; the array still owns it.
    a.addNew()->appendChar('3');
    // Removes the empty string left over from setCount(1).
    a.removeAt(0);
    EXPECT_EQ(pieces(a), (std::vector<std::string>{"one", "two", "3"}));

    CArray<CString*> b;
    b.addCString("old");
    b = a;
    EXPECT_EQ(pieces(b), pieces(a));
    EXPECT_NE(b[0], a[0]); // copies, not shared
    // Each array frees its own strings, so clearing the copy must leave the source alone.
    b.clear();
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(a.size(), 3);
}

// Here the capacity counts elements, not bytes. Up to eight pointers stay inline; the copy of nine
// gets a block of exactly nine, whatever spare room the source had from being filled one by one.
TEST(CStringArray, CopyTakesExactlyTheSourceCount) {
    struct Case {
        int32_t count;
        bool isInline;
    };
    for (const Case c : {Case{3, true}, Case{8, true}, Case{9, false}, Case{0, true}}) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        CArray<CString*> source;
        // The numbers make each string different, so a missing or misplaced element shows in the
        // comparison.
        for (int32_t i = 0; i < c.count; ++i) source.addCString(std::to_string(i).c_str());
        const CArray<CString*> copy(source);
        EXPECT_EQ(copy.capacity, c.count);
        EXPECT_EQ(copy.isInline(), c.isInline);
        EXPECT_EQ(pieces(copy), pieces(source));
    }
}
