/*
 * Checks a value that is stored in one primary form and converted to bool, real, integer or string
 * when read, with the result cached beside it. A table runs the setters and compares the success
 * flag and content of the four readers. The later tests look at the flag word: which form bits are
 * set after a store, a read or a copy, and how place bits such as queued survive a store. The last
 * one checks the values that a map hands out.
 */
#include "Core/CAttrValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace qel {
namespace {

// What each reader gives for one primary value: the form's existence and its content.
struct Reading {
    const char* what;
    std::function<void(CAttrValue&)> store;
    // The Ok fields hold what a reader writes through its flag pointer. When a conversion fails,
    // the value field holds the false, zero or empty result that is still returned.
    bool boolOk;
    bool boolValue;
    bool realOk;
    double realValue;
    bool intOk;
    int32_t intValue;
    bool stringOk;
    const char* stringValue;
};

int pointee = 0;

// In these rows integers round halves away from zero (2.5 gives 3, -0.5 gives -1) and clamp at the
// int32_t maximum, and a real is true when its rounded integer is not 0, so 0.49 is false. Reals
// print with four decimals, and 1e300 stops at 922337203685477.5807, the largest int64_t divided
// by 10000. Strings follow their own rules: "5.0" reads as a real but not as an integer, "0x10"
// the other way round.
const Reading kReadings[] = {
    {"bool true", [](CAttrValue& v) { v.setBool(true); }, true, true, false, 0.0, true, 1, true, "true"},
    {"bool false", [](CAttrValue& v) { v.setBool(false); }, true, false, false, 0.0, true, 0, true, "false"},
    {"real 2.5", [](CAttrValue& v) { v.setReal(2.5); }, true, true, true, 2.5, true, 3, true, "2.5000"},
    {"real -2.5", [](CAttrValue& v) { v.setReal(-2.5); }, true, true, true, -2.5, true, -3, true, "-2.5000"},
    {"real 0.49", [](CAttrValue& v) { v.setReal(0.49); }, true, false, true, 0.49, true, 0, true, "0.4900"},
    {"real -0.5", [](CAttrValue& v) { v.setReal(-0.5); }, true, true, true, -0.5, true, -1, true, "-0.5000"},
    {"real 0", [](CAttrValue& v) { v.setReal(0.0); }, true, false, true, 0.0, true, 0, true, "0.0000"},
    {"real -0.00005", [](CAttrValue& v) { v.setReal(-0.00005); }, true, false, true, -0.00005, true, 0, true,
     "-0.0001"},
    {"real 1234.5", [](CAttrValue& v) { v.setReal(1234.5); }, true, true, true, 1234.5, true, 1235, true,
     "1234.5000"},
    {"real NaN", [](CAttrValue& v) { v.setReal(std::nan("")); }, true, false, true, std::nan(""), true, 0,
     true, "0.0000"},
    {"real huge", [](CAttrValue& v) { v.setReal(1e300); }, true, true, true, 1e300, true,
     std::numeric_limits<int32_t>::max(), true, "922337203685477.5807"},
    {"int 0", [](CAttrValue& v) { v.setInt(0); }, true, false, true, 0.0, true, 0, true, "0"},
    {"int -7", [](CAttrValue& v) { v.setInt(-7); }, true, true, true, -7.0, true, -7, true, "-7"},
    {"string 5.0", [](CAttrValue& v) { v.setFromString(CString("5.0")); }, true, true, true, 5.0, false, 0,
     true, "5.0"},
    {"string 0x10", [](CAttrValue& v) { v.setFromString(CString("0x10")); }, false, false, false, 0.0, true,
     16, true, "0x10"},
    {"string 0.4", [](CAttrValue& v) { v.setFromString(CString("0.4")); }, true, false, true, 0.4, false, 0,
     true, "0.4"},
    {"string yes", [](CAttrValue& v) { v.setFromString(CString("yes")); }, false, false, false, 0.0, false, 0,
     true, "yes"},
    {"pointer", [](CAttrValue& v) { v.setPointer(&pointee); }, false, false, false, 0.0, false, 0, false, ""},
    {"none", [](CAttrValue& v) { v.setNone(); }, true, false, true, 0.0, true, 0, true, ""},
};

TEST(AttrValue, ConversionTable) {
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(r.what);
        // Read twice: the second read answers from the cache (or retries a failed conversion).
        CAttrValue v;
        r.store(v);
        for (int pass = 0; pass < 2; ++pass) {
            // Starts as the opposite of the expected flag, so a reader that leaves it unwritten
            // fails the check.
            bool ok = !r.boolOk;
            EXPECT_EQ(v.getBool(&ok), r.boolValue);
            EXPECT_EQ(ok, r.boolOk);
            ok = !r.realOk;
            const double real = v.getReal(&ok);
            // NaN compares unequal to itself, so it needs its own check.
            if (std::isnan(r.realValue)) {
                EXPECT_TRUE(std::isnan(real));
            } else {
                EXPECT_DOUBLE_EQ(real, r.realValue);
            }
            EXPECT_EQ(ok, r.realOk);
            ok = !r.intOk;
            EXPECT_EQ(v.getInt(&ok), r.intValue);
            EXPECT_EQ(ok, r.intOk);
            ok = !r.stringOk;
            EXPECT_EQ(v.getString(&ok).toStdString(), r.stringValue);
            EXPECT_EQ(ok, r.stringOk);
        }
    }
}

TEST(AttrValue, TextIsTypedWhenStored) {
    // The number texts typed as integers here are those that printing the integer gives back
    // unchanged, which matters because getString rebuilds the text from the number: "012" or "-0"
    // would come back different, so they stay strings. 4294967297 is 2^32 + 1, beyond int32_t, and
    // stays a string too.
    struct Case {
        const char* text;
        CAttrValue::Kind kind;
    } cases[] = {
        {"12", CAttrValue::kindInt},
        {"-3", CAttrValue::kindInt},
        {"0", CAttrValue::kindInt},
        {"-2147483648", CAttrValue::kindInt},
        {"012", CAttrValue::kindString},
        {"+3", CAttrValue::kindString},
        {"0x10", CAttrValue::kindString},
        {"1.5", CAttrValue::kindString},
        {" 7", CAttrValue::kindString},
        {"-0", CAttrValue::kindString},
        {"4294967297", CAttrValue::kindString},
        {"true", CAttrValue::kindBool},
        {"false", CAttrValue::kindBool},
        {"True", CAttrValue::kindString},
        {"", CAttrValue::kindNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAttrValue v;
        v.setFromString(CString(c.text));
        EXPECT_EQ(v.kind(), c.kind);
        // Only the primary form is valid right after storing.
        const uint8_t forms = v.flags() & CAttrValue::formFlags;
        // A kind's number is also the bit position of its form, so the expected mask is 1 << kind;
        // kind none has no form bit.
        EXPECT_EQ(forms, c.kind == CAttrValue::kindNone ? 0 : 1 << c.kind);
    }
    CAttrValue v;
    v.setFromString(CString("5"));
    EXPECT_EQ(v.getString().toStdString(), "5"); // rebuilt from the integer
    EXPECT_EQ(v.flags() & CAttrValue::formFlags, CAttrValue::hasInt | CAttrValue::hasString);
}

TEST(AttrValue, StoringKeepsPlaceBitsAndDropsCachedForms) {
    CAttrValue v;
    v.setInt(4);
    // Reading caches the string form, which the next store has to drop along with the integer.
    EXPECT_EQ(v.getString().toStdString(), "4");
    v.setFlagBits(CAttrValue::queued | CAttrValue::handlerLookedUp);
    v.setFromString(CString("x"));
    EXPECT_EQ(v.flags(), CAttrValue::queued | CAttrValue::handlerLookedUp | CAttrValue::hasString);
    EXPECT_FALSE(v.getBool());

    // A typed copy takes kind and valid forms of the source, and keeps its own place bits.
    CAttrValue source;
    source.setReal(1.25);
    EXPECT_EQ(source.getString().toStdString(), "1.2500");
    v.assign(source);
    EXPECT_EQ(v.kind(), CAttrValue::kindReal);
    EXPECT_EQ(v.flags(),
              CAttrValue::queued | CAttrValue::handlerLookedUp | CAttrValue::hasReal | CAttrValue::hasString);
    EXPECT_EQ(v.getString().toStdString(), "1.2500");

    // A copy-constructed value is fresh: not queued, handler not looked up.
    CAttrValue copy(v);
    EXPECT_EQ(copy.flags() & (CAttrValue::queued | CAttrValue::handlerLookedUp), 0);
    EXPECT_DOUBLE_EQ(copy.getReal(), 1.25);
}

TEST(AttrValue, MapsInsertValuesOfKindNone) {
    CEventParams params;
    EXPECT_EQ(params.findC("x"), nullptr);
    EXPECT_TRUE(params.isEmpty()); // looking up does not insert
    // The pointer is kept to show that a second findOrInsertC with the same key returns the same
    // entry. The CString lookup at the end reaches it as well.
    CAttrValue* inserted = &params.findOrInsertC("x")->value;
    EXPECT_TRUE(inserted->isNone());
    EXPECT_EQ(inserted->flags(), 0);
    inserted->setInt(3);
    EXPECT_EQ(&params.findOrInsertC("x")->value, inserted);
    EXPECT_EQ(params.find(CString("x"))->value.getInt(), 3);
}

} // namespace
} // namespace qel
