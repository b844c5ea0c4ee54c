// qel::CArguments: checks a tool's command line against declared arguments.
//
// Required arguments are positional, in their declared order. Optional arguments are given anywhere
// by a one-character name after one dash ("-o file", "-ofile", "-v") or a long name after two dashes
// ("--output=file", "--verbose", "--verbose=false"). Every value is checked by its type (file name,
// optional file name, folder name, C identifier, boolean, integer, floating point; any other type
// takes the text unchanged). The built-in help option ("-h", "--help") prints the detailed usage.
// The usage text goes to standard output, wrapped to 80 columns.
//
// Usage:
//     qel::CArguments args(argc, argv);
//     args.setDescription("Compiles a document.");
//     args.addRequired("source", qel::kArgFile, "<source>: the document to read.");
//     args.addOptional('o', "output", qel::kArgOptionalFile, "-o, --output <file>: where to write.", "");
//     if (qel::CError* error = args.check()) { qel::CError::toString(error, text, false); ... }
//     args.getRequiredText(0); args.getText("output");
//
// `check` removes the options it consumes from the argument list, so afterwards only the positional
// arguments remain (getArguments). An optional argument that is never given is still checked with its
// default text, under its declared name and position -1.
//
// Threads: one thread; an argument set is made, checked and read by its owner.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

#include <cstdint>
#include <string>

namespace qel {

constexpr char kErrArgsTooMany[] = "@qelstr_CArguments_check_TooManyArguments Too many arguments specified "
                                   "in the command line at position %1.";
constexpr char kErrArgsInvalid[] =
    "@qelstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at command line position %2.";
constexpr char kErrArgsInvalidName[] =
    "@qelstr_CArguments_check_InvalidArgumentName Invalid argument name in "
    "\"%1\" specified at command line position %2.";
constexpr char kErrArgsNoValue[] = "@qelstr_CArguments_check_NoArgumentValue No argument value specified in "
                                   "\"%1\" at command line position %2.";
constexpr char kErrArgsUnexpectedValue[] =
    "@qelstr_CArguments_check_UnexpectedArgValue Unexpected argument value "
    "specified in \"%1\" at command line position %2.";
constexpr char kErrArgsRedefined[] =
    "@qelstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s "
    "value at command line position %2 is not allowed.";
constexpr char kErrArgsNotEnough[] =
    "@qelstr_CArguments_check_NotEnoughArguments Not enough required arguments "
    "specified in the command line.";
constexpr char kErrArgsFileChar[] =
    "@qelstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at "
    "the command line position %2 contains unallowed characters.";
constexpr char kErrArgsEmptyFile[] =
    "@qelstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" "
    "specified at the command line position %2 cannot be empty.";
constexpr char kErrArgsSlashFile[] =
    "@qelstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" "
    "specified at the command line position %2 cannot end with a slash.";
constexpr char kErrArgsEmptyIdent[] =
    "@qelstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the "
    "command line position %2 contains an empty C identifier.";
constexpr char kErrArgsIdentNonAlpha[] = "@qelstr_CArguments_parseArgValue_CIdentNonAlpha C identifier "
                                         "\"%1\" specified in the \"%2\" argument at the "
                                         "command line position %3 cannot begin with a non-alpha character.";
constexpr char kErrArgsIdentChar[] = "@qelstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" "
                                     "specified in the \"%2\" argument at the "
                                     "command line position %3 contains unallowed character(s).";
constexpr char kErrArgsInvalidBool[] =
    "@qelstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s "
    "boolean value \"%2\" specified at the command line position %3.";
constexpr char kErrArgsInvalidInt[] = "@qelstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s "
                                      "integer value \"%2\" specified at the command line position %3.";
constexpr char kErrArgsInvalidDouble[] =
    "@qelstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s "
    "floating point value \"%2\" specified at the command line position %3.";

// Value types of arguments. Any other number takes the text unchanged.
enum : int32_t {
    kArgText = 0,
    kArgFile = 1,         // no control characters, "\" becomes "/", not empty, no final "/"
    kArgOptionalFile = 2, // as kArgFile, but may be empty
    kArgFolder = 3,       // no control characters, "\" becomes "/", a non-empty value ends in "/"
    kArgCIdent = 4,       // letters, digits and "_", not starting with a digit
    kArgBool = 5,
    kArgInt = 6,
    kArgDouble = 7,
};

// The typed value of an argument, by its type.
union CArgValue {
    bool boolean;
    int32_t integer;
    double real;
    uint64_t bits;
};

struct CRequiredArg : CPoolAllocated {
    int32_t index = 0; // its place among the positional arguments
    CString name;
    int32_t type = kArgText;
    CString help;
    int32_t position = -1; // command-line position it was found at
    CArgValue value{};
};

struct COptionalArg : CPoolAllocated {
    int32_t shortName = 0; // 0: none
    CString longName;      // empty: none
    int32_t type = kArgText;
    CString help;
    CString text;     // the default until given, then the given text (checked and changed by its type)
    CString usedName; // the name it was given under
    int32_t position = -1;
    CArgValue value{};
};

class CArguments : public CCheckedObject {
public:
    // argv[0] is the program path (its last component names the program in the usage text; without
    // it the bundle path's is used); argv[1..argc-1] are the arguments.
    CArguments(int argc, const char* const* argv);
    ~CArguments() override;

    // --- Declaration ------------------------------------------------------------------------------
    void setDescription(const CString& text) { description = text; }
    // A date written as a three-letter month, the day and the year ("Dec 14 2026", as __DATE__); the
    // year (from the eighth character on) goes into the notice line.
    void setDate(const CString& text) { date = text; }
    void addRequired(const CString& name, int32_t type, const CString& help);
    // shortName 0 or longName empty declares an option without that form. The help option "h", "help"
    // is declared by the constructor.
    void addOptional(int32_t shortName, const CString& longName, int32_t type, const CString& help,
                     const CString& defaultText);
    // A name the long form refuses.
    void addReserved(const CString& name) { reserved.findOrInsert(name); }

    // --- Checking ---------------------------------------------------------------------------------
    // Parses the arguments: options are consumed, positionals counted, every value checked. Help
    // prints the detailed usage and returns an error with an empty message; so does an empty command
    // line when arguments are required (after the short usage).
    [[nodiscard]] CError* check();
    // The check of one value: text is changed in place for the file and folder types.
    [[nodiscard]] static CError* parseArgValue(CArgValue* value, CString& text, int32_t type,
                                               const CString& name, int32_t position);

    // --- Usage ------------------------------------------------------------------------------------
    void printUsage(bool detailed) const;
    // The usage text as UTF-8 (what printUsage prints).
    std::string usageText(bool detailed) const;

    // --- Results ----------------------------------------------------------------------------------
    const CArray<CString*>& getArguments() const { return arguments; }
    const CString& getRequiredText(int32_t i) const { return *arguments[i]; }
    const CRequiredArg& getRequired(int32_t i) const { return *required[i]; }
    // The option of a short or long name, or null.
    const COptionalArg* findOption(const CString& name) const;
    bool isGiven(const CString& name) const;
    const CString& getText(const CString& name) const;
    bool getBool(const CString& name) const;
    int32_t getInt(const CString& name) const;
    double getDouble(const CString& name) const;

private:
    COptionalArg* option(const CString& name) const;

    CArray<CString*> arguments;
    CString programName;
    CString description;
    CString date;
    COwnedArray<CRequiredArg> required;
    CTreeMap<CString> reserved;
    COwnedArray<COptionalArg> optional;
    CTreeMap<CString, COptionalArg*> names;
};

} // namespace qel
