/*
 * Checks command line parsing by comparing stored values, error texts and usage output with exact
 * expected strings. A Tool holds a parser with its arguments already registered; a test gives it
 * the words that follow the program name, runs check(), then reads values back by name or by
 * index. Values are read only after check() has succeeded, because errors in the words are
 * reported there. Since check() can also print, each call to it sits between the start and end of
 * a standard output capture. The usage text can be read without check().
 */
#include "Core/CArguments.h"

#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::CArguments;
using qel::CError;
using qel::CString;

// A tool's arguments: <input> and <mode>, options -o/--output (file), -v/--verbose (boolean),
// -n/--count (integer), -g/--gain (real), -d/--dir (folder), -i/--ident (C identifier); "secret" is
// reserved.
struct Tool {
    // The words are taken by value so that the program path can go in front as element 0, which
    // makes the first real word position 1. The vector dies when the constructor returns, so the
    // array behind words.data() is valid only until then; the string literals it points to live
    // on.
    explicit Tool(std::vector<const char*> words) {
        words.insert(words.begin(), "/usr/bin/tool");
        args = new CArguments(int(words.size()), words.data());
        args->setDate("Dec 14 2026");
        args->setDescription("Converts one file.");
        args->addRequired("input", qel::kArgFile, "<input>: the file to read.");
        args->addRequired("mode", qel::kArgCIdent, "<mode>: how to convert.");
        // The last argument is the default, given as text whatever the type is.
        args->addOptional('o', "output", qel::kArgOptionalFile, "-o, --output <file>: the file to write.",
                          "");
        args->addOptional('v', "verbose", qel::kArgBool, "-v, --verbose: tells more.", "false");
        args->addOptional('n', "count", qel::kArgInt, "-n, --count <n>: how many.", "1");
        args->addOptional('g', "gain", qel::kArgDouble, "-g, --gain <x>: the gain.", "0.5");
        args->addOptional('d', "dir", qel::kArgFolder, "-d, --dir <folder>: where.", "");
        args->addOptional('i', "ident", qel::kArgCIdent, "-i, --ident <name>: a name.", "x");
        args->addOptional('s', "secret", qel::kArgText, "-s: hidden.", "");
        // The name must stay registered above as well: the Errors test expects --secret=x to be
        // refused like an unknown name, while the UsageText test still expects its help line.
        args->addReserved("secret");
    }
    // Tool owns args. A copied Tool would delete the same pointer twice, so the tests build each
    // one in place.
    ~Tool() { delete args; }

    // The first message line of check's error, or "" on success.
    std::string check() {
        // Captures cannot be nested, so a test that calls this helper must not have its own
        // capture open.
        testing::internal::CaptureStdout();
        CError* error = args->check();
        printed = testing::internal::GetCapturedStdout();
        return qel::test::errorMessage(error);
    }

    CArguments* args;
    // What the last check() wrote to standard output; each call replaces it.
    std::string printed;
};

TEST(CArguments, OptionForms) {
    struct Case {
        std::vector<const char*> words;
        const char* output;
        bool verbose;
    };
    // A short option takes its value attached or as the next word, a long one only after "=".
    // Blanks around values are cut, so "--output= file " gives "file" and " in " gives "in". A
    // boolean without a value becomes true, and an explicitly empty --output= is accepted.
    const Case cases[] = {
        {{"in", "m", "-ofile"}, "file", false},        {{"in", "-o", "file", "m"}, "file", false},
        {{"--output=file", "in", "m"}, "file", false}, {{"in", "m", "--output= file ", "-v"}, "file", true},
        {{"in", "m", "--verbose"}, "", true},          {{"in", "m", "--verbose=false"}, "", false},
        {{"in", "m", "--verbose=TRUE"}, "", true},     {{" in ", "m", "--output="}, "", false},
    };
    for (const Case& c : cases) {
        Tool tool(c.words);
        // A failed check() ends the test here, before any value is read from a parser that
        // reported an error.
        ASSERT_EQ(tool.check(), "") << c.words[0];
        EXPECT_EQ(tool.args->getText("output"), c.output);
        // The short and long names must reach the same value.
        EXPECT_EQ(tool.args->getText("o"), c.output);
        EXPECT_EQ(tool.args->getBool("verbose"), c.verbose);
        // In "in -o file m" the word file belongs to -o, so two required arguments remain and m
        // has index 1.
        ASSERT_EQ(tool.args->getArguments().size(), 2);
        EXPECT_EQ(tool.args->getRequiredText(0), "in");
        EXPECT_EQ(tool.args->getRequiredText(1), "m");
    }
}

TEST(CArguments, PositionsAndTypedValues) {
    // An option and its separate value share one position: "-n 0x10" is 1, "dir\name" 2, "-gin" 3
    // and "--gain=2.5e1" 4. The message thus gives the position of the second use with the name of
    // the first. The value "in" is no number either, yet the repeated option is what gets
    // reported.
    Tool tool({"-n", "0x10", "dir\\name", "-gin", "--gain=2.5e1", "mode_2"});
    // Giving -g twice is refused; the first form is named.
    EXPECT_EQ(tool.check(), "Redefining argument \"g\"'s value at command line position 4 is not allowed.");

    // By the same counting "dir\name" is at 2, "mode_2" at 4 and "-d a\b" at 5. Backslashes become
    // slashes, and a folder also gets a closing slash, so "a\b" is read back as "a/b/".
    Tool ok({"-n", "0x10", "dir\\name", "--gain=2.5e1", "mode_2", "-d", "a\\b", "--ident=_x9"});
    ASSERT_EQ(ok.check(), "");
    EXPECT_EQ(ok.args->getRequiredText(0), "dir/name");
    EXPECT_EQ(ok.args->getRequired(0).position, 2);
    EXPECT_EQ(ok.args->getRequired(1).position, 4);
    EXPECT_EQ(ok.args->getInt("count"), 16);
    EXPECT_DOUBLE_EQ(ok.args->getDouble("gain"), 25.0);
    EXPECT_EQ(ok.args->getText("dir"), "a/b/");
    EXPECT_EQ(ok.args->findOption("dir")->position, 5);
    // The lookup uses the long name, but usedName keeps the form typed on the command line.
    EXPECT_EQ(ok.args->findOption("dir")->usedName, "d");
    EXPECT_TRUE(ok.args->isGiven("n"));
    // A default does not count as given.
    EXPECT_FALSE(ok.args->isGiven("verbose"));
    // Defaults are parsed too.
    Tool defaults({"in", "m"});
    ASSERT_EQ(defaults.check(), "");
    EXPECT_EQ(defaults.args->getInt("count"), 1);
    EXPECT_DOUBLE_EQ(defaults.args->getDouble("gain"), 0.5);
    // Position -1 marks an option whose value comes from its default.
    EXPECT_EQ(defaults.args->findOption("count")->position, -1);
}

TEST(CArguments, Errors) {
    struct Case {
        std::vector<const char*> words;
        const char* message;
    };
    // Rows run from malformed words to bad values. "--output file" fails at 3 because a long
    // option does not take the next word. "-v in --verbose" reports the repeat although the mode
    // is missing too, so that comes before the count of required arguments. Messages about bad
    // values name the option as typed, such as "n" for "-n12a", where the leading digits alone are
    // not enough.
    const Case cases[] = {
        {{"in", "m", "extra"}, "Too many arguments specified in the command line at position 3."},
        {{"in", "-", "m"}, "Invalid argument \"-\" specified at command line position 2."},
        {{"in", "m", "--o=x"}, "Invalid argument name in \"--o=x\" specified at command line position 3."},
        {{"in", "m", "--secret=x"},
         "Invalid argument name in \"--secret=x\" specified at command line position 3."},
        {{"in", "m", "--nothing"},
         "Invalid argument name in \"--nothing\" specified at command line position 3."},
        {{"in", "m", "--"}, "Invalid argument name in \"--\" specified at command line position 3."},
        {{"in", "m", "-x"}, "Invalid argument name in \"-x\" specified at command line position 3."},
        {{"in", "m", "--output", "file"},
         "No argument value specified in \"--output\" at command line position 3."},
        {{"in", "m", "--output=a=b"},
         "No argument value specified in \"--output=a=b\" at command line position 3."},
        {{"in", "m", "-o"}, "No argument value specified in \"-o\" at command line position 3."},
        {{"in", "m", "-vx"}, "Unexpected argument value specified in \"-vx\" at command line position 3."},
        {{"-v", "in", "--verbose"},
         "Redefining argument \"v\"'s value at command line position 3 is not allowed."},
        {{"--output=a", "-ob", "in", "m"},
         "Redefining argument \"output\"'s value at command line position 2 is not allowed."},
        {{"in", "-v"}, "Not enough required arguments specified in the command line."},
        {{"dir/", "m"},
         "File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
        {{"", "m"}, "File name argument \"input\" specified at the command line position 1 cannot be empty."},
        {{"a\x01", "m"},
         "Argument \"input\" specified at the command line position 1 contains unallowed characters."},
        {{"in", "9m"},
         "C identifier \"9m\" specified in the \"mode\" argument at the command line position 2 cannot begin "
         "with a "
         "non-alpha character."},
        {{"in", "m-1"},
         "C identifier \"m-1\" specified in the \"mode\" argument at the command line position 2 contains "
         "unallowed "
         "character(s)."},
        {{"in", "m", "--ident="},
         "Argument \"ident\" specified at the command line position 3 contains an empty C identifier."},
        {{"in", "m", "--verbose=maybe"},
         "Invalid argument \"verbose\"'s boolean value \"maybe\" specified at the command line position 3."},
        {{"in", "m", "-n12a"},
         "Invalid argument \"n\"'s integer value \"12a\" specified at the command line position 3."},
        {{"in", "m", "-g", "x"},
         "Invalid argument \"g\"'s floating point value \"x\" specified at the command line position 3."},
    };
    for (const Case& c : cases) {
        Tool tool(c.words);
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(tool.check(), c.message) << c.message;
    }
}

TEST(CArguments, ValueErrorsCarryLocations) {
    Tool tool({"in", "9m"});
    // The capture is done by hand because the test needs the error object, while Tool::check()
    // returns only its first line.
    testing::internal::CaptureStdout();
    CError* error = tool.args->check();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->lineCount(), 3); // message, where parseArgValue raised it, where check passed it on
    // The 24 characters end with the opening parenthesis, so the line number after it is not
    // compared and edits to that source do not break the test.
    EXPECT_EQ(error->line(1).mid(0, 24), "Sources/Core/CArguments(");
    EXPECT_EQ(error->line(2).mid(0, 24), "Sources/Core/CArguments(");
    // The caller of check() owns the error it gets.
    delete error;
}

TEST(CArguments, HelpAndEmptyCommandLine) {
    // Help is recognised between required arguments too.
    for (const char* help : {"-h", "--help"}) {
        Tool tool({"in", help, "m"});
        EXPECT_EQ(tool.check(), ""); // an error with an empty message line
        EXPECT_NE(tool.printed.find("* Optional arguments (can be defined anywhere in the command line):"),
                  std::string::npos);
    }
    // The error of help has an empty message line and a location.
    Tool tool({"--help"});
    // Tool::check() returns "" both for success and for help, so only the raw pointer shows that
    // help stops the program with an error. No required argument is given here, and that is not
    // reported.
    testing::internal::CaptureStdout();
    CError* error = tool.args->check();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line(0), "");
    delete error;

    // With no words at all, the short usage and a hint are printed instead of a message about
    // missing arguments.
    Tool empty({});
    EXPECT_EQ(empty.check(), "");
    EXPECT_EQ(empty.printed, empty.args->usageText(false) +
                                 "Please specify --help or -h to get the command line information.\n");
}

TEST(CArguments, UsageText) {
    Tool tool({});
    EXPECT_EQ(tool.args->usageText(false),
              "tool (Dec 14 2026) Copyright (c) 2026 Faldrin.  All rights reserved.\n\n"
              "Usage: tool <input> <mode> [options]\n\n"
              "Converts one file.\n\n");
    const std::string detailed = tool.args->usageText(true);
    // The detailed text starts with the short one, so substr() skips that length and compares the
    // rest. The help option comes first although Tool never registers it.
    EXPECT_EQ(detailed.substr(tool.args->usageText(false).size()),
              "* Required arguments (should be defined in a strict left-to-right order):\n"
              "<input>: the file to read.\n"
              "<mode>: how to convert.\n"
              "\n"
              "* Optional arguments (can be defined anywhere in the command line):\n"
              "-h, --help: prints this information.\n"
              "-o, --output <file>: the file to write.\n"
              "-v, --verbose: tells more.\n"
              "-n, --count <n>: how many.\n"
              "-g, --gain <x>: the gain.\n"
              "-d, --dir <folder>: where.\n"
              "-i, --ident <name>: a name.\n"
              "-s: hidden.\n");

    // Wrapping: no line reaches column 80, wrapped help lines are indented, sentences end with two blanks.
    const char* words[] = {"/x/one"};
    CArguments one(1, words);
    one.setDate("Jan  1 2027");
    // The single blank after "sentence." must come out as two. mid(0, 5) takes all five characters
    // of "word ", including the blank before alpha.
    one.setDescription(
        "First sentence. " + CString("word ").mid(0, 5) +
        "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma");
    one.addRequired(
        "only", qel::kArgText,
        "<only>: aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg hhhhhhhhh iiiiiiiii");
    // The first description line ends at 78 characters, as " lambda" would make it 85; the help
    // line ends at 77, as the next word would make it 87. Only wrapped help is indented, by two
    // blanks. With one required argument the heading is singular, and with no registered options
    // "[options]" is left out.
    EXPECT_EQ(one.usageText(true),
              "one (Jan  1 2027) Copyright (c) 2027 Faldrin.  All rights reserved.\n\n"
              "Usage: one <only>\n\n"
              "First sentence.  word alpha beta gamma delta epsilon zeta eta theta iota kappa\n"
              "lambda mu nu xi omicron pi rho sigma\n\n"
              "* Required argument:\n"
              "<only>: aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg\n"
              "  hhhhhhhhh iiiiiiiii\n"
              "\n"
              "* Optional arguments (can be defined anywhere in the command line):\n"
              "-h, --help: prints this information.\n");
}

} // namespace
