/*
 * Runs tables of values through the number conversions of CString, from integers and fixed-point
 * values to text and from text to integers, bools and doubles. The parsers report success through
 * a flag, which the table tests set to the opposite of the expected result first, so a call that
 * leaves it untouched fails. Integer and double parsing is repeated on the 32-bit form of the same
 * text and must give the same answer as the 8-bit form.
 */
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace qel {
namespace {

// The width is a minimum that counts the sign and is filled with zeros after it: -5 at width 3 is
// "-05". A zero or negative width adds nothing, and a very large one is cut so that the text has
// 129 characters, sign included. In other radixes a negative number is a minus and its magnitude,
// not a bit pattern.
TEST(CStringFromInt, Table) {
    struct Case {
        int64_t value;
        int32_t width, radix;
        std::string text;
    } cases[] = {
        {-5, 3, 10, "-05"},
        {255, 4, 16, "00FF"},
        {0, 3, 10, "000"},
        {0, 0, 10, "0"},
        {7, 0, 10, "7"},
        {7, -4, 10, "7"},
        {-7, 1, 10, "-7"},
        {35, 0, 36, "Z"},
        {-10, 0, 2, "-1010"},
        {INT32_MIN, 0, 10, "-2147483648"},
        {INT32_MAX, 0, 16, "7FFFFFFF"},
        {1, 200, 10, std::string(128, '0') + "1"},
        {-1, 200, 10, "-" + std::string(127, '0') + "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString::fromInt(int32_t(c.value), c.width, c.radix).toStdString(), c.text) << c.value;
        EXPECT_EQ(CString::fromInt64(c.value, c.width, c.radix).toStdString(), c.text) << c.value;
        // Only values that fit go to the 16-bit variant, since the cast would change the others.
        if (c.value >= INT16_MIN && c.value <= INT16_MAX) {
            EXPECT_EQ(CString::fromInt16(int16_t(c.value), c.width, int16_t(c.radix)).toStdString(), c.text);
        }
    }
    // The magnitude of INT64_MIN is 2^63, one more than int64_t can hold, so plain negation would
    // overflow. In radix 2 it is a 1 followed by 63 zeros.
    EXPECT_EQ(CString::fromInt64(INT64_MIN, 0, 10).toStdString(), "-9223372036854775808");
    EXPECT_EQ(CString::fromInt64(INT64_MIN, 0, 2).toStdString(), "-1" + std::string(63, '0'));
    EXPECT_EQ(CString::fromInt16(INT16_MIN, 0, 16).toStdString(), "-8000");
}

TEST(CStringFromInt, ResultsLeaveTheInlineBufferAt27Characters) {
    CString inlineText = CString::fromInt(1, 26, 10);
    EXPECT_EQ(inlineText.length(), 26);
    EXPECT_TRUE(inlineText.isInline());
    CString blockText = CString::fromInt(1, 27, 10);
    EXPECT_FALSE(blockText.isInline());
    // The block holds the 27 characters and their terminator, with no spare room.
    EXPECT_EQ(blockText.capacity(), 28);
    EXPECT_FALSE(blockText.isWide());
}

// The value is divided by ten to the power of decimals, with zeros added so that a digit stands
// before the point: 5 with 2 decimals is "0.05". The sign must survive a whole part of zero, as in
// -5 with 1 decimal, "-0.5". More decimals than the value has digits are filled with zeros too.
TEST(CStringFromFixed, Table) {
    struct Case {
        int64_t value;
        uint32_t decimals;
        const char* text;
    } cases[] = {
        {5, 2, "0.05"},
        {-5, 1, "-0.5"},
        {123, 1, "12.3"},
        {0, 2, "0.00"},
        {100, 2, "1.00"},
        {-100, 2, "-1.00"},
        {123456, 3, "123.456"},
        {9, 1, "0.9"},
        {INT64_MIN, 4, "-922337203685477.5808"},
        {INT64_MAX, 19, "0.9223372036854775807"},
        {1, 25, "0.0000000000000000000000001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CString::fromFixed(c.value, c.decimals).toStdString(), c.text)
            << c.value << "/" << c.decimals;
}

// The prefixes 0x, 0X, # and $ select hexadecimal and may follow a minus; a leading zero does not
// mean octal, so "012" is 12. The whole text must be a number: spaces, a plus sign or trailing
// letters fail, and the result is then the caller's fallback, here -99.
TEST(CStringToInt, Table) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"42", true, 42},
        {"-0x1F", true, -31},
        {"0X1f", true, 31},
        {"#ff", true, 255},
        {"$10", true, 16},
        {"012", true, 12},
        {"0", true, 0},
        {"-0", true, 0},
        {"00", true, 0},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        // The 32-bit pattern of magnitudes up to 0xFFFFFFFF.
        {"4294967295", true, -1},
        {"0xFFFFFFFF", true, -1},
        {"#80000000", true, INT32_MIN},
        {"0x000000000001", true, 1},
        // Magnitudes beyond 32 bits fail instead of wrapping.
        {"4294967297", false, -99},
        {"0x100000000", false, -99},
        {"99999999999999999999", false, -99},
        {"", false, -99},
        {"-", false, -99},
        {"0x", false, -99},
        {"#", false, -99},
        {"1.5", false, -99},
        {" 7", false, -99},
        {"7 ", false, -99},
        {"0x1g", false, -99},
        {"--1", false, -99},
        {"+1", false, -99},
        {"12a", false, -99},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toInt(-99, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        CString wide;
        wide.fromUTF8Z(c.text);
        // The text is ASCII and would stay in the 8-bit form, so the 32-bit parser is reached only
        // by widening it. The call below also shows that the flag may be left out.
        wide.toWide(wide.length());
        EXPECT_EQ(wide.toInt(-99), c.value) << "wide " << c.text;
    }
}

// The words "true" and "false" count only in lower case. Other text is read as a number and is
// true from a magnitude of 0.5 on: 0.49 is false, 0.5 and -0.6 are true. Text that is neither
// gives the fallback, which is true here.
TEST(CStringToBool, Table) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"0", true, false},   {"false", true, false}, {"1", true, true},      {"true", true, true},
        {"0.4", true, false}, {"-0.6", true, true},   {"0,6", true, true},    {"-0.4", true, false},
        {"2e0", true, true},  {"True", false, true},  {"FALSE", false, true}, {"yes", false, true},
        {"", false, true},    {" 1", false, true},    {"0.5", true, true},    {"0.49", true, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toBool(true, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

// On failure the result is what was read up to the broken part: "12.e5" gives 12, "1.5e2x" gives
// 150, but "1.5x" only 1. Either a point or a comma separates the fraction, and digits must follow
// it. Values too large or too small for a double succeed as infinity or 0.
TEST(ParseDouble, Table) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},
        {"1,5", true, 1.5},
        {"-.5", true, -0.5},
        {"+2e3", true, 2000.0},
        {".5e3", true, 500.0},
        {"1e-2", true, 0.01},
        {"5", true, 5.0},
        {"0.125", true, 0.125},
        {"1E+2", true, 100.0},
        {"", false, 0.0},
        {"-", false, -0.0},
        {"+", false, 0.0},
        {"0x1", false, 0.0},
        {"12.", false, 12.0},
        {"12.e5", false, 12.0},
        {"e5", false, 0.0},
        {"1e", false, 1.0},
        {"1e-", false, 1.0},
        {"1e5x", false, 100000.0},
        {"1.5x", false, 1.0}, // a broken fraction is dropped
        {"1.5e2x", false, 150.0},
        {"12x3", false, 12.0},
        {" 1", false, 0.0},
        {"1 ", false, 1.0},
        {"1e400", true, INFINITY},
        {"1e-400", true, 0.0},
        {"1e99999999999", true, INFINITY}, // the exponent does not wrap around
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        const double value = parseDouble(reinterpret_cast<const uint8_t*>(c.text), &ok);
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        // Each ASCII byte becomes one 32-bit unit, and c_str supplies the closing zero that the
        // parser stops at.
        std::u32string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        bool wideOk = !c.ok;
        // Compared exactly, since both variants must compute the same double, while the table
        // value above is allowed a few units in the last place.
        EXPECT_EQ(parseDouble(reinterpret_cast<const uint32_t*>(wide.c_str()), &wideOk), value) << c.text;
        EXPECT_EQ(wideOk, c.ok) << c.text;
    }
}

TEST(ParseDouble, ShortDecimalsReadAsTheNearestDouble) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"0.1", 0.1},     {"0.5", 0.5},   {"2.5", 2.5},      {"+2e3", 2000.0}, {"1e22", 1e22},
                 {"1e-5", 1e-5},   {"0,25", 0.25}, {"12.75", 12.75},  {"1e3", 1000.0},  {"44100", 44100.0},
                 {"0.001", 0.001}, {"-0.3", -0.3}, {"1.5e-3", 1.5e-3}};
    for (const Case& c : cases) {
        bool ok = false;
        // Exact comparison with the compiler's own reading of the literal: an error in the last
        // bit fails here.
        EXPECT_EQ(parseDouble(reinterpret_cast<const uint8_t*>(c.text), &ok), c.value) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
    bool ok = false;
    // A fraction of more digits than a double can count stays finite.
    std::string many = "0." + std::string(400, '3');
    // Collecting 400 digits as one whole number would pass the largest double, about 1.8e308, and
    // turn to infinity before any scaling.
    const double third = parseDouble(reinterpret_cast<const uint8_t*>(many.c_str()), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(third, 1.0 / 3.0, 1e-15);
}

TEST(CStringToDouble, PicksTheVariantOfTheForm) {
    CString wide;
    // These three bytes are the euro sign, 0x20AC, which does not fit into 8 bits, so the string
    // takes the 32-bit form without a call to toWide.
    wide.fromUTF8Z("\xE2\x82\xAC");
    EXPECT_TRUE(wide.isWide());
    bool ok = true;
    EXPECT_EQ(wide.toDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    CString narrow("-2,25");
    EXPECT_EQ(narrow.toDouble(&ok), -2.25);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace qel
