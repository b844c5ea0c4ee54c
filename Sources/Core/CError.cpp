/*
 * Builds, extends and prints errors as lists of text lines. raiseAt and wrapAt turn a source
 * location and arguments into strings for raiseError, which adds a formatted message line, if
 * there is a message, and then a location line. Passing an error up thus adds to one object, whose
 * ownership travels with the pointer. print and dump leave the error alive, while toString and
 * printAndDelete end its life.
 */
#include "Core/CError.h"

#include "Core/CConsole.h"

#include <cstdio>

namespace qel {

namespace {

constexpr int32_t kMaxPrintedChars = 1023;

// Appends one code point in either form, widening the string for a character above 255.
void appendCodePoint(CString& s, int32_t c) {
    if (c >= 0 && c <= 255) {
        s.appendChar(uint8_t(c));
        return;
    }
    // assignWide gets no length, so the single character is followed by a 0 that ends it.
    const int32_t units[2] = {c, 0};
    CString wide;
    wide.assignWide(units);
    s += wide;
}

// The text of a message: after the first blank when it begins with "@", else the whole message.
CString messageText(const CString& message) {
    if (message.charAt(0) != '@') return message;
    // "@id Bad thing." gives "Bad thing."; without a blank the whole text stays, "@" included.
    for (int32_t i = 1; i < message.length(); ++i)
        if (message.charAt(i) == ' ') return message.mid(i + 1);
    return message;
}

} // namespace

// Works in one pass over text, so a "%1" inside an argument is not expanded again. With "disk" as
// the first argument, "100%% of %1" gives "100% of disk".
CString formatMessage(const CString& text, const CArray<const CString*>& args) {
    CString result;
    const int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = text.charAt(i);
        if (c == 0) break;
        if (c != '%') {
            appendCodePoint(result, c);
            continue;
        }
        if (i + 1 >= n) break; // a "%" at the end is dropped
        const int32_t next = text.charAt(++i);
        if (next == 0) break;
        if (next == '%') {
            result.appendChar('%');
        } else if (next >= '1' && next <= '9') {
            const int32_t index = next - '1';
            // "%3" is index 2. raiseError passes five arguments, so "%6" to "%9" vanish in its
            // messages.
            if (index < args.size()) result += *args[index];
        }
        // "%" with any other character: both vanish.
    }
    return result;
}

CError* raiseError(CError* cause, const CString& path, int32_t line, const CString& context,
                   const CString& message, const CString& arg1, const CString& arg2, const CString& arg3,
                   const CString& arg4, const CString& arg5) {
    CError* error = cause ? cause : new CError;
    if (!message.isEmpty()) {
        CArray<const CString*> args;
        for (const CString* arg : {&arg1, &arg2, &arg3, &arg4, &arg5}) args.add(arg);
        *error->lines.addNew() = formatMessage(messageText(message), args);
    } else if (error->lines.isEmpty()) {
        error->lines.addNew();
    }
    CString& location = *error->lines.add(path);
    location += "( ";
    location += CString::fromInt(line, 0, 10);
    if (context.isEmpty()) {
        location += " )";
    } else {
        location += " ) // ";
        location += context;
    }
    return error;
}

CError* raiseAt(CError* cause, const CSourceLine& at, const CString& context, const char* message,
                const CErrorArg& arg1, const CErrorArg& arg2, const CErrorArg& arg3, const CErrorArg& arg4,
                const CErrorArg& arg5) {
    // For "Sources/Core/CFoo.cpp" pathLength is 17, which cuts off ".cpp".
    return raiseError(cause, CString(at.path).mid(0, at.pathLength), at.line, context, CString(message),
                      arg1.get(), arg2.get(), arg3.get(), arg4.get(), arg5.get());
}

CError* wrapAt(CError* cause, const CSourceLine& at, const CString& context) {
    // The empty message adds no line to an error that already has one, so just the location is
    // appended.
    return raiseError(cause, CString(at.path).mid(0, at.pathLength), at.line, context, emptyString,
                      emptyString, emptyString, emptyString, emptyString, emptyString);
}

void CError::print() const {
    char text[kMaxPrintedChars + 1];
    for (const CString* line : lines) {
        int32_t n = line->length() < kMaxPrintedChars ? line->length() : kMaxPrintedChars;
        // Only the low byte is kept: character 0x20AC comes out as 0xAC.
        for (int32_t i = 0; i < n; ++i) text[i] = char(uint8_t(line->charAt(i)));
        text[n] = 0;
        writeConsole(text, true);
    }
}

void CError::dump() const {
    std::fputc('\n', stdout);
    CArray<uint8_t> utf8;
    for (const CString* line : lines) {
        line->toUTF8(utf8);
        std::fwrite(utf8.data, 1, size_t(utf8.capacity - 1), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

CString CError::joinLines() const {
    CString text;
    for (const CString* line : lines) {
        text += *line;
        text += "\n";
    }
    return text;
}

bool CError::toString(CError* error, CString& text, bool allLines) {
    text = "";
    if (!error) return false;
    if (allLines) {
        text = error->joinLines();
    } else if (!error->lines.isEmpty()) {
        text = *error->lines[0];
        text += "\n";
    }
    // The text is already copied, so the lines can go; the caller must not use error afterwards.
    delete error;
    return true;
}

void CError::printAndDelete(CError* error) {
    if (!error) return;
    error->print();
    delete error;
}

} // namespace qel
