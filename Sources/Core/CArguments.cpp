/*
 * Turns a command line into typed values in two phases. Declarations first build the records, and
 * a name map reaches an optional one by its short or long form. The check then walks the argument
 * list, matching texts to records and removing options as it goes, and converts the texts by type
 * only after the walk, so the typed getters depend on a check that succeeded. Value errors use the
 * name and position kept in the record. The usage text comes from the same records through a small
 * word-wrapping writer.
 */
#include "Core/CArguments.h"

#include "Core/CSystem.h"

#include <cstdio>

namespace qel {

namespace {

constexpr int32_t kUsageColumns = 80;

// Words printed with a running column, wrapped before column 80.
class CUsageWriter {
public:
    explicit CUsageWriter(std::string& out) : out(out) {}

    void word(const CString& text, bool indent) {
        const int32_t length = text.length();
        const int32_t separator = column == 0 ? 0 : afterSentence ? 2 : 1;
        // The separator counts too, so wrapping keeps a line to 79 columns: at column 70 a word of
        // 8 makes 79 and stays, one of 9 makes 80 and wraps. At column 0 a word is written
        // whatever its length, since a break there would only leave an empty line.
        if (column > 0 && separator + column + length >= kUsageColumns) {
            out += '\n';
            if (indent) out += "  ";
            column = ((indent ? 2 : 0) + length) % kUsageColumns;
        } else {
            out.append(size_t(separator), ' ');
            column += separator + length;
        }
        out += text.toStdString();
        // Gives the next word two spaces before it instead of one. The length test keeps charAt
        // off an empty word.
        afterSentence = length > 0 && text.charAt(length - 1) == '.';
    }

    void words(const CString& text, bool indent) {
        CArray<CString*> parts;
        text.split(parts, ' ', true, true);
        for (const CString* part : parts) word(*part, indent);
    }

    void lineFeeds(int32_t n) {
        out.append(size_t(n), '\n');
        column = 0;
        afterSentence = false;
    }

    // The text's words from column 0, a line feed and, with emptyLine, a second one.
    void paragraph(const CString& text, bool indent, bool emptyLine) {
        // Only the count is reset and nothing is written, so the output must already stand at the
        // start of a line.
        column = 0;
        afterSentence = false;
        words(text, indent);
        lineFeeds(emptyLine ? 2 : 1);
    }

private:
    std::string& out;
    int32_t column = 0;
    bool afterSentence = false;
};

bool isIdentStart(int32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

} // namespace

CArguments::CArguments(int argc, const char* const* argv) {
    if (argc > 0 && argv[0]) {
        programName.fromUTF8Z(argv[0]);
    } else {
        programName = CSystem::getBundlePath();
    }
    const int32_t slash = programName.findLast("/");
    if (slash >= 0) programName = programName.mid(slash + 1);
    for (int i = 1; i < argc; ++i) arguments.addNew()->fromUTF8Z(argv[i]);
    // Declared first, so it heads the option list in the usage text. Its default has to be a valid
    // boolean because check parses defaults too.
    addOptional('h', "help", kArgBool, "-h, --help: prints this information.", "false");
}

CArguments::~CArguments() = default;

void CArguments::addRequired(const CString& name, int32_t type, const CString& help) {
    auto* record = new CRequiredArg;
    // Read before the add, this is the slot the record is about to take; check uses it to pick the
    // matching text from arguments.
    record->index = required.size();
    record->name = name;
    record->type = type;
    record->help = help;
    required.add(record);
}

// Files one record under both names, so a value given by either form is found through the other.
// The long name is handled last, so usedName starts as the long name when there is one, and an
// error about a bad default shows that name.
void CArguments::addOptional(int32_t shortName, const CString& longName, int32_t type, const CString& help,
                             const CString& defaultText) {
    auto* record = new COptionalArg;
    record->shortName = shortName;
    record->longName = longName;
    record->type = type;
    record->help = help;
    record->text = defaultText;
    optional.add(record);
    if (shortName != 0) {
        CString key;
        if (shortName > 255) {
            const int32_t units[2] = {shortName, 0};
            key.assignWide(units);
        } else {
            key.appendChar(uint8_t(shortName));
        }
        record->usedName = key;
        names.findOrInsert(key)->value = record;
    }
    if (!longName.isEmpty()) {
        record->usedName = longName;
        names.findOrInsert(longName)->value = record;
    }
}

COptionalArg* CArguments::option(const CString& name) const {
    auto* node = names.find(name);
    return node ? node->value : nullptr;
}

const COptionalArg* CArguments::findOption(const CString& name) const {
    return option(name);
}

bool CArguments::isGiven(const CString& name) const {
    const COptionalArg* record = option(name);
    // The position leaves -1 only when check accepts the option from the command line, so a
    // default does not count as given.
    return record && record->position != -1;
}

const CString& CArguments::getText(const CString& name) const {
    const COptionalArg* record = option(name);
    return record ? record->text : emptyString;
}

// Reads the union without looking at the declared type, so the name must belong to a kArgBool
// option; the integer and floating point getters have the same rule for their types.
bool CArguments::getBool(const CString& name) const {
    const COptionalArg* record = option(name);
    return record && record->value.boolean;
}

int32_t CArguments::getInt(const CString& name) const {
    const COptionalArg* record = option(name);
    return record ? record->value.integer : 0;
}

double CArguments::getDouble(const CString& name) const {
    const COptionalArg* record = option(name);
    return record ? record->value.real : 0.0;
}

CError* CArguments::check() {
    if (required.size() > 0 && arguments.isEmpty()) {
        printUsage(false);
        std::string text;
        CUsageWriter(text).paragraph("Please specify --help or -h to get the command line information.",
                                     false, false);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return QEL_RAISE("");
    }

    // Also the number of positionals accepted so far, because options are removed rather than
    // stepped over. With "a.txt -v b.txt", a.txt takes slot 0 at position 1, -v is removed at
    // position 2, and b.txt slides into slot 1 at position 3.
    int32_t i = 0;
    int32_t position = 1;
    while (i < arguments.size()) {
        CString& argument = *arguments[i];
        argument = argument.trimmed();
        // An argument left empty by trimming counts as positional, while "-5" is read as an
        // option.
        if (argument.isEmpty() || argument.charAt(0) != '-') {
            // Every declared slot is filled. The test also keeps required[i] below in range.
            if (i == required.size()) return QEL_RAISE(kErrArgsTooMany, position);
            required[i]->position = position;
            ++position;
            ++i;
            continue;
        }
        if (argument.length() == 1) return QEL_RAISE(kErrArgsInvalid, argument, position);

        COptionalArg* record = nullptr;
        CString usedName;
        CString value;
        if (argument.charAt(1) == '-') {
            CArray<CString*> parts;
            argument.mid(2).split(parts, '=', false, true);
            if (parts.size() > 0) usedName = parts[0]->trimmed();
            record = option(usedName);
            // The map holds short names too, so comparing with longName refuses "--o" for an
            // option whose long name is "output".
            if (!record || record->longName != usedName || reserved.contains(usedName))
                return QEL_RAISE(kErrArgsInvalidName, argument, position);
            if (parts.size() == 2) {
                value = parts[1]->trimmed();
            } else if (parts.size() <= 1 && record->type == kArgBool) {
                value = "true";
            } else {
                return QEL_RAISE(kErrArgsNoValue, argument, position);
            }
        } else {
            usedName = argument.mid(1, 1);
            record = option(usedName);
            if (!record) return QEL_RAISE(kErrArgsInvalidName, argument, position);
            const CString rest = argument.mid(2).trimmed();
            // Nothing may follow a boolean's letter, so "-vx" is refused and short flags cannot be
            // joined.
            if (record->type == kArgBool) {
                if (!rest.isEmpty()) return QEL_RAISE(kErrArgsUnexpectedValue, argument, position);
                value = "true";
            } else if (!rest.isEmpty()) {
                value = rest;
            } else {
                // The next argument is the value even when it starts with a dash: "-o -v" gives
                // "-v". It is removed here, while i still points at the option itself, which goes
                // further down.
                if (i + 1 >= arguments.size()) return QEL_RAISE(kErrArgsNoValue, argument, position);
                value = arguments[i + 1]->trimmed();
                arguments.removeAt(i + 1);
            }
        }

        record->text = value;
        // Both forms share one record, so "-o a --output=b" is caught here.
        if (record->position != -1) return QEL_RAISE(kErrArgsRedefined, record->usedName, position);
        // Help ends the walk at once: later arguments are not looked at and missing positionals
        // are not reported.
        if (usedName == "h" || usedName == "help") {
            printUsage(true);
            return QEL_RAISE("");
        }
        record->usedName = usedName;
        record->position = position;
        arguments.removeAt(i);
        ++position;
    }

    // The walk has already refused a surplus, so past this line the counts are equal and each
    // record's index is valid in arguments.
    if (arguments.size() < required.size()) return QEL_RAISE(kErrArgsNotEnough);
    for (CRequiredArg* record : required) {
        // Cleared first because parseArgValue writes no value for the text, file, folder and
        // identifier types.
        record->value.bits = 0;
        QEL_TRY(parseArgValue(&record->value, *arguments[record->index], record->type, record->name,
                              record->position));
    }
    // Defaults pass the same check as given texts, so one that does not fit its type fails
    // whenever the option is left out. A kArgFile option with an empty default must therefore be
    // given.
    for (COptionalArg* record : optional) {
        QEL_TRY(
            parseArgValue(&record->value, record->text, record->type, record->usedName, record->position));
    }
    return nullptr;
}

CError* CArguments::parseArgValue(CArgValue* value, CString& text, int32_t type, const CString& name,
                                  int32_t position) {
    switch (type) {
    case kArgFile:
    case kArgOptionalFile:
    case kArgFolder: {
        for (int32_t k = 0; k < text.length(); ++k)
            if (text.charAt(k) < 31) return QEL_RAISE(kErrArgsFileChar, name, position);
        text.replaceAll("\\", "/");
        if (type == kArgFolder) {
            // An empty folder stays empty, since a lone "/" would mean the root. "out" becomes
            // "out/", and "out\" already ends in a slash after the replacement above.
            if (!text.isEmpty() && text.charAt(text.length() - 1) != '/') text += "/";
            return nullptr;
        }
        if (text.isEmpty()) {
            if (type == kArgFile) return QEL_RAISE(kErrArgsEmptyFile, name, position);
            return nullptr;
        }
        // Tested after the replacement, so "dir\" is refused just like "dir/".
        if (text.charAt(text.length() - 1) == '/') return QEL_RAISE(kErrArgsSlashFile, name, position);
        return nullptr;
    }
    case kArgCIdent: {
        if (text.isEmpty()) return QEL_RAISE(kErrArgsEmptyIdent, name, position);
        if (!isIdentStart(text.charAt(0))) return QEL_RAISE(kErrArgsIdentNonAlpha, text, name, position);
        for (int32_t k = 1; k < text.length(); ++k) {
            const int32_t c = text.charAt(k);
            if (!isIdentStart(c) && !(c >= '0' && c <= '9'))
                return QEL_RAISE(kErrArgsIdentChar, text, name, position);
        }
        return nullptr;
    }
    case kArgBool: {
        bool ok = false;
        value->boolean = text.toLower().toBool(false, &ok);
        if (!ok) return QEL_RAISE(kErrArgsInvalidBool, name, text, position);
        return nullptr;
    }
    case kArgInt: {
        bool ok = false;
        value->integer = text.toInt(0, &ok);
        if (!ok) return QEL_RAISE(kErrArgsInvalidInt, name, text, position);
        return nullptr;
    }
    case kArgDouble: {
        bool ok = false;
        const double d = text.toDouble(&ok);
        value->real = ok ? d : 0.0;
        if (!ok) return QEL_RAISE(kErrArgsInvalidDouble, name, text, position);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

std::string CArguments::usageText(bool detailed) const {
    std::string out;
    CUsageWriter writer(out);
    writer.word(programName, false);
    // Goes through word, not words, so the spaces inside the date cannot become line breaks.
    writer.word("(" + date + ")", false);
    writer.words("Copyright (c) " + date.mid(7) + " Faldrin. All rights reserved.", false);
    writer.lineFeeds(2);

    writer.word("Usage:", true);
    writer.word(programName, true);
    for (const CRequiredArg* record : required) writer.word("<" + record->name + ">", true);
    // The constructor always declares the help option, so a count of 2 means the tool has one of
    // its own.
    if (optional.size() >= 2) writer.word("[options]", true);
    writer.lineFeeds(2);

    writer.paragraph(description, false, true);

    if (detailed) {
        if (required.size() > 0) {
            writer.paragraph(
                required.size() == 1
                    ? "* Required argument:"
                    : "* Required arguments (should be defined in a strict left-to-right order):",
                false, false);
            for (const CRequiredArg* record : required) writer.paragraph(record->help, true, false);
            // Each help paragraph ends its own line, so this adds the blank line between the two
            // lists.
            writer.lineFeeds(1);
        }
        writer.paragraph("* Optional arguments (can be defined anywhere in the command line):", false, false);
        for (const COptionalArg* record : optional) writer.paragraph(record->help, true, false);
    }
    return out;
}

void CArguments::printUsage(bool detailed) const {
    const std::string text = usageText(detailed);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace qel
