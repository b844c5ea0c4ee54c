/*
 * Checks errors that carry their text as a list of lines. Raising formats a message, drops its
 * leading identifier and adds a location line; raising again with an existing error as the cause
 * extends that same object and returns it. One delete therefore releases the whole chain, unless
 * printAndDelete or toString has taken the error over. The tests follow that path through raising,
 * placeholder formatting, the output routes, and the macros that fill in path and line.
 */
#include "Core/CError.h"

#include "Core/CConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> linesOf(const CError* error) {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < error->lineCount(); ++i) lines.push_back(error->line(i).toStdString());
    return lines;
}

CError* raise(const char* message, const char* a1 = "", const char* a2 = "", const char* a3 = "",
              const char* a4 = "", const char* a5 = "", CError* cause = nullptr, const char* context = "",
              int32_t line = 53) {
    return raiseError(cause, CString("Sources/Core/CThing"), line, CString(context), CString(message),
                      CString(a1), CString(a2), CString(a3), CString(a4), CString(a5));
}

TEST(CErrorRaise, MessageWithArgumentsGivesMessageAndLocationLines) {
    CError* error = raise("@qelstr_CMemoryReader_read_EOF Premature end of memory resource while reading "
                          "(pos %1, count %2, size %3).",
                          "12", "8", "16");
    EXPECT_THAT(linesOf(error),
                ElementsAre("Premature end of memory resource while reading (pos 12, count 8, size 16).",
                            "Sources/Core/CThing( 53 )"));
    delete error;
}

TEST(CErrorRaise, IdentifierRuleAndPlaceholders) {
    // The messages are raised with the arguments a to e. A percent sign is consumed with the
    // character after it: %1 to %5 insert an argument, %% leaves one percent sign, and %x or %6 to
    // %9 leave nothing. A message that comes out empty, as "@Id " does, still takes its line.
    struct Case {
        const char* message;
        const char* line;
    } cases[] = {
        {"@Nothing", "@Nothing"},           // no blank: the whole message stays
        {"@Id ", ""},                       // nothing after the blank
        {"@Id two  blanks", "two  blanks"}, // only the first blank ends the identifier
        {"Plain %1", "Plain a"},            // no "@": the whole text
        {"50%%", "50%"},
        {"%x vanishes", " vanishes"},
        {"trailing %", "trailing "},
        {"%1%2%3%4%5|%6%7%8%9", "abcde|"}, // only five arguments reach a raised message
    };
    for (const Case& c : cases) {
        CError* error = raise(c.message, "a", "b", "c", "d", "e");
        ASSERT_EQ(error->lineCount(), 2) << c.message;
        EXPECT_EQ(error->line(0).toStdString(), c.line) << c.message;
        delete error;
    }
}

TEST(CErrorRaise, LocationLines) {
    struct Case {
        int32_t line;
        const char* context;
        const char* location;
    } cases[] = {
        {0, "", "Sources/Core/CThing( 0 )"},
        {-5, "", "Sources/Core/CThing( -5 )"},
        {193, "plugin.modMain", "Sources/Core/CThing( 193 ) // plugin.modMain"},
    };
    for (const Case& c : cases) {
        CError* error = raise("Failed.", "", "", "", "", "", nullptr, c.context, c.line);
        EXPECT_THAT(linesOf(error), ElementsAre("Failed.", c.location));
        delete error;
    }
}

TEST(CErrorRaise, EmptyMessageAndWrapping) {
    // Without a cause, even an empty message gets a line. With one, an empty message adds just the
    // location, so the count goes from 2 to 3, and the outer message with its location brings it
    // to 5.
    CError* error = raise("");
    EXPECT_THAT(linesOf(error), ElementsAre("", "Sources/Core/CThing( 53 )"));

    // Wrapping extends the same object by one location line.
    CError* wrapped = raise("", "", "", "", "", "", error, "root.child", 7);
    EXPECT_EQ(wrapped, error);
    // A cause with a message of the caller's own adds both lines.
    CError* again = raise("@qelstr_X_y_Z Outer %1.", "failure", "", "", "", "", wrapped, "", 9);
    EXPECT_EQ(again, error);
    EXPECT_THAT(linesOf(error),
                ElementsAre("", "Sources/Core/CThing( 53 )", "Sources/Core/CThing( 7 ) // root.child",
                            "Outer failure.", "Sources/Core/CThing( 9 )"));
    delete error;
}

TEST(CErrorFormat, ArgumentsAreInsertedUnchangedAndMissingOnesVanish) {
    // The array holds pointers, so both strings have to outlive it. The %1 inside the first
    // argument is copied as text and not expanded again.
    CString one("x%1y"), two("B");
    CArray<const CString*> args;
    args.add(&one);
    args.add(&two);
    EXPECT_EQ(formatMessage(CString("[%1][%2][%3]"), args).toStdString(), "[x%1y][B][]");
    EXPECT_EQ(formatMessage(CString("no args %1"), CArray<const CString*>()).toStdString(), "no args ");
}

TEST(CErrorFormat, WideCharactersWidenTheResult) {
    CString text;
    text.fromUTF8Z("\xE2\x82\xAC %1"); // euro sign, then a placeholder
    // The constructor takes bytes as characters, while fromUTF8Z decodes them. In the wide result
    // this 0xE9 is still one character, and toStdString writes it as the two bytes C3 A9.
    CString narrowArg("\xE9");         // 0xE9 as one 8-bit character
    CString wideArg;
    wideArg.fromUTF8Z("\xCE\xA9"); // omega, 32-bit form
    CArray<const CString*> args;
    args.add(&narrowArg);
    CString result = formatMessage(text, args);
    EXPECT_TRUE(result.isWide());
    EXPECT_EQ(result.toStdString(), "\xE2\x82\xAC \xC3\xA9");

    CArray<const CString*> wideArgs;
    wideArgs.add(&wideArg);
    CString fromWideArg = formatMessage(CString("a%1"), wideArgs);
    EXPECT_TRUE(fromWideArg.isWide());
    EXPECT_EQ(fromWideArg.toStdString(), "a\xCE\xA9");
}

TEST(CErrorOutput, PrintWritesOneConsoleLinePerErrorLine) {
    CError* error = raise("@qelstr_A_b_C Bad %1.", "thing", "", "", "", "", nullptr, "root");
    // Longer than a printed line may be: print cuts it to 1023 characters, while joinLines returns
    // all 2000.
    std::string longLine(2000, 'x');
    error = raise(longLine.c_str(), "", "", "", "", "", error);
    {
        CConsoleCapture capture;
        error->print();
        std::vector<std::string> lines = capture.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Bad thing.");
        EXPECT_EQ(lines[1], "Sources/Core/CThing( 53 ) // root");
        EXPECT_EQ(lines[2], std::string(1023, 'x'));
        EXPECT_EQ(lines[3], "Sources/Core/CThing( 53 )");
    }
    // joinLines keeps every line whole; the error is unchanged.
    EXPECT_EQ(error->joinLines().toStdString(),
              "Bad thing.\nSources/Core/CThing( 53 ) // root\n" + longLine + "\nSources/Core/CThing( 53 )\n");
    EXPECT_EQ(error->lineCount(), 4);
    delete error;
}

TEST(CErrorOutput, PrintReducesWideCharactersToTheirLowByte) {
    CString wide;
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \x81 escape.
    wide.fromUTF8Z("A\xC5\x81"
                   "B"); // 'A', U+0141, 'B'; U+0141 prints as its low byte 0x41
    CError* error = raiseError(nullptr, CString("p"), 1, emptyString, wide, emptyString, emptyString,
                               emptyString, emptyString, emptyString);
    CConsoleCapture capture;
    CError::printAndDelete(error);
    EXPECT_THAT(capture.lines(), ElementsAre("AAB", "p( 1 )"));
}

TEST(CErrorOutput, DumpWritesUTF8LinesToStandardOutput) {
    CString wide;
    wide.fromUTF8Z("caf\xC3\xA9 \xE2\x82\xAC");
    CError* error = raiseError(nullptr, CString("p"), 2, emptyString, wide, emptyString, emptyString,
                               emptyString, emptyString, emptyString);
    ::testing::internal::CaptureStdout();
    error->dump();
    // The output starts with an empty line, and wide text is written as UTF-8 instead of being
    // reduced to low bytes as print does.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\ncaf\xC3\xA9 \xE2\x82\xAC\np( 2 )\n");
    delete error;
}

TEST(CErrorOutput, ToStringConsumesTheError) {
    CString text("stale");
    EXPECT_FALSE(CError::toString(nullptr, text, true));
    EXPECT_TRUE(text.isEmpty());

    // The last argument decides whether the location line is included. The error is taken over
    // either way, so nothing is deleted here.
    EXPECT_TRUE(CError::toString(raise("@Id First."), text, false));
    EXPECT_EQ(text.toStdString(), "First.\n");
    EXPECT_TRUE(CError::toString(raise("@Id First."), text, true));
    EXPECT_EQ(text.toStdString(), "First.\nSources/Core/CThing( 53 )\n");
}

// The helpers take this file's project-relative path without extension and the raising line.
constexpr char kErrTest[] = "@qelstr_CErrorTest_helper_Failed Failed at %1 of %2 (%3).";

int32_t raiseLine = 0, tryLine = 0;

CError* failingStep(int32_t position) {
    // Takes the number of the line right below, so nothing may be put between the two; the test
    // compares it with the line recorded in the error.
    raiseLine = __LINE__ + 1;
    return QEL_RAISE(kErrTest, position, "items", CString("wide"));
}

CError* callerOfFailingStep(const CString& context) {
    // The same rule about the line below holds here. When the inner call gives an error, the macro
    // adds this location and the context to it and returns it, so the final return is reached just
    // when there is none.
    tryLine = __LINE__ + 1;
    QEL_TRY_IN(context, failingStep(-3));
    return nullptr;
}

TEST(CErrorHelpers, RecordThePathAndLineOfTheCaller) {
    CError* error = callerOfFailingStep(CString("root.object"));
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(linesOf(error),
                ElementsAre("Failed at -3 of items (wide).",
                            "Tests/Core/CErrorTest( " + std::to_string(raiseLine) + " )",
                            "Tests/Core/CErrorTest( " + std::to_string(tryLine) + " ) // root.object"));
    // The error holds three lines by now, so the location added by the wrap is at index 3.
    const int32_t wrapLine = __LINE__ + 1;
    CError* wrapped = QEL_WRAP(error);
    EXPECT_EQ(wrapped->line(3).toStdString(), "Tests/Core/CErrorTest( " + std::to_string(wrapLine) + " )");
    delete wrapped;
}

TEST(CErrorHelpers, SourcePathLengthDropsOnlyTheExtension) {
    // Sources/Core/CObject has 7 + 1 + 4 + 1 + 7 = 20 characters. The third path shows that a dot
    // in a folder name does not start an extension.
    static_assert(detail::sourcePathLength("Sources/Core/CObject.cpp") == 20);
    static_assert(detail::sourcePathLength("Sources/Core/CObject.h") == 20);
    static_assert(detail::sourcePathLength("Sources/v1.2/CObject") == 20);
    static_assert(detail::sourcePathLength("noext") == 5);
}

} // namespace
} // namespace qel
