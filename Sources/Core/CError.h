// qel::CError: the result of every fallible operation of the framework.
//
// A fallible operation returns a CError pointer: null on success, otherwise an error that the caller
// now owns. An error is an ordered list of text lines: the innermost failure's message line and its
// location line first, then one location line per caller that passes the error on. Raising on an
// existing error extends that same object, so nothing is copied on the way up. Every receiver of a
// non-null error does exactly one of: return it (wrapped) to its own caller; print it with
// CError::printAndDelete (or print() and delete); consume it with CError::toString.
//
// Message literals are an identifier ("@qelstr_" + class + "_" + method + "_" + error name), one blank
// and an English text with the placeholders %1 to %5 ("%%" gives "%"). Only the text after the first
// blank reaches the error line. Name each message once, next to the class that raises it.
//
// Location lines read "<source path>( <line> )", or "<source path>( <line> ) // <full name>" for
// operations of objects. The source path is the raising file's path relative to the project root,
// without its extension ("Sources/Core/CObject"); a header and its .cpp therefore give the same path.
//
// Usage (copy this pattern):
//
//     // In the class's header: the message named once, next to the class, and [[nodiscard]] on
//     // every declaration that returns an error.
//     constexpr char kErrReadEOF[] = "@qelstr_CMemoryReader_read_EOF Premature end of memory resource "
//                                    "while reading (pos %1, count %2, size %3).";
//     class CMemoryReader {
//     public:
//         [[nodiscard]] CError* read(void* to, int32_t count);
//     };
//
//     // In the .cpp:
//     CError* CMemoryReader::read(void* to, int32_t count) {
//         if (pos + count > size)
//             return QEL_RAISE(kErrReadEOF, pos, count, size); // integers become decimal text
//         ...
//         return nullptr;
//     }
//
//     CError* CWaveFile::openFile(CPosInputStream* in) {
//         QEL_TRY(readHeader(in));                  // on failure: add this location, return it
//         if (CError* error = readChunks(in))       // the same, spelled out
//             return QEL_WRAP(error);
//         return nullptr;
//     }
//
//     // Operations of objects add the object's full name to their location lines:
//     //     return QEL_RAISE_IN(getFullName(), kErrNoTemplate, tag);
//     //     QEL_TRY_IN(getFullName(), child->init());
//
//     // A further source file of a class split over several files reports as the class's main file:
//     //     return QEL_RAISE_AT(QEL_HERE_AS(kWaveFileSourcePath), kErrWaveWriteFormat, channels);
//     //     QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), fileWriter.close());
//
//     // Where no caller is left (event handler, destructor, timer, worker):
//     //     CError::printAndDelete(doWork());
//
//     // Tests compare lines exactly: error->line(i), error->joinLines(), or CConsoleCapture for
//     // printed errors (Core/CConsole.h).
//
// Threads: an error belongs to one holder and is used by one thread at a time; it has no lock.
// Printing goes through the console log (Core/CConsole.h), which serialises its file writes.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CPool.h"
#include "Core/CString.h"

#include <cstdint>
#include <type_traits>

namespace qel {

class CError {
public:
    CError() = default;
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;

    static void* operator new(std::size_t n) { return poolAlloc(n); }
    static void operator delete(void* p) {
        if (p) poolFree(p);
    }

    int32_t lineCount() const { return lines.size(); }
    const CString& line(int32_t i) const { return *lines[i]; }

    // Writes every line to the console log, one console line per error line (as 8-bit text, at
    // most 1,023 characters each). The error is not changed.
    void print() const;
    // Writes a line end, then every line as UTF-8 followed by a line end, to standard output.
    void dump() const;
    // All lines, each followed by "\n".
    CString joinLines() const;

    // Consumes error (deleted afterwards): text receives every line (allLines) or only the first,
    // each followed by "\n". Returns false, with text empty, for a null error.
    static bool toString(CError* error, CString& text, bool allLines);
    // Prints a non-null error to the console log and deletes it; null does nothing.
    static void printAndDelete(CError* error);

    // The lines, oldest first; owned.
    CArray<CString*> lines;
};

// Raises or extends an error. The result is cause (a new error when cause is null), never null.
// A non-empty message adds its formatted text as a line ("@identifier " stripped, %1 to %5 filled
// from the arguments); an empty message on an error without lines adds an empty line, so the first
// line is always a message line. Then the location line "path( line )" or "path( line ) // context"
// is added. Pass emptyString for unused texts.
[[nodiscard]] CError* raiseError(CError* cause, const CString& path, int32_t line, const CString& context,
                                 const CString& message, const CString& arg1, const CString& arg2,
                                 const CString& arg3, const CString& arg4, const CString& arg5);

// Fills the placeholders of text: "%1" to "%9" with the arguments (one beyond their count vanishes),
// "%%" with "%"; "%" with any other character vanishes with it, a "%" at the end is dropped.
// Arguments are inserted unchanged.
CString formatMessage(const CString& text, const CArray<const CString*>& args);

// --- Raising with the caller's location -----------------------------------------------------------

// A place in the sources: project-relative path without extension (pathLength characters of path)
// and line number.
struct CSourceLine {
    const char* path;
    int32_t pathLength;
    int32_t line;
};

namespace detail {
// Length of a source path without its extension (the last "." after the last "/").
consteval int32_t sourcePathLength(const char* file) {
    int32_t n = 0, dot = -1;
    for (; file[n]; ++n) {
        if (file[n] == '/')
            dot = -1;
        else if (file[n] == '.')
            dot = n;
    }
    return dot >= 0 ? dot : n;
}
} // namespace detail

// The source location of the code that names it. The build maps the project root out of __FILE__.
#define QEL_HERE (::qel::CSourceLine{__FILE__, ::qel::detail::sourcePathLength(__FILE__), __LINE__})
// The same line reported under the path of the class it belongs to: the further source files of a
// class split over several files report as its main file (QEL_HERE_AS("Sources/Other/CWaveFile")).
// path is a string literal or a constexpr character array; an extension is dropped as above.
#define QEL_HERE_AS(path) (::qel::CSourceLine{path, ::qel::detail::sourcePathLength(path), __LINE__})

// One text argument of a message: a string, a C string, or an integer written in decimal.
class CErrorArg {
public:
    CErrorArg() : text(&emptyString) {}
    CErrorArg(const CString& s) : text(&s) {}
    CErrorArg(const char* s) : owned(s), text(&owned) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
             (std::is_signed_v<I> || sizeof(I) <= 4)) CErrorArg(I value)
        : owned(CString::fromInt64(int64_t(value), 0, 10)), text(&owned) {}
    CErrorArg(const CErrorArg&) = delete;
    CErrorArg& operator=(const CErrorArg&) = delete;

    const CString& get() const { return *text; }

private:
    CString owned;
    const CString* text;
};

// raiseError with a source location from QEL_HERE and a message literal; at most five arguments.
[[nodiscard]] CError* raiseAt(CError* cause, const CSourceLine& at, const CString& context,
                              const char* message, const CErrorArg& arg1 = {}, const CErrorArg& arg2 = {},
                              const CErrorArg& arg3 = {}, const CErrorArg& arg4 = {},
                              const CErrorArg& arg5 = {});
// Adds the location line of at (and context) to cause.
[[nodiscard]] CError* wrapAt(CError* cause, const CSourceLine& at, const CString& context = emptyString);

// New failure here: QEL_RAISE(kErrSomething, arg1, ...).
#define QEL_RAISE(...) QEL_RAISE_AT(QEL_HERE, __VA_ARGS__)
// New failure in an operation of an object: QEL_RAISE_IN(getFullName(), kErrSomething, arg1, ...).
#define QEL_RAISE_IN(context, ...) ::qel::raiseAt(nullptr, QEL_HERE, context, __VA_ARGS__)
// A further message on a callee's error: QEL_RAISE_ON(error, kErrSomething, arg1, ...).
#define QEL_RAISE_ON(cause, ...) ::qel::raiseAt(cause, QEL_HERE, ::qel::emptyString, __VA_ARGS__)
// Passes a callee's error on with this location.
#define QEL_WRAP(cause) QEL_WRAP_AT(QEL_HERE, cause)
#define QEL_WRAP_IN(cause, context) ::qel::wrapAt(cause, QEL_HERE, context)
// Runs a fallible expression; on failure returns its error wrapped with this location.
#define QEL_TRY(expr) QEL_TRY_AT(QEL_HERE, expr)
#define QEL_TRY_IN(context, expr)                                                                            \
    do {                                                                                                     \
        if (::qel::CError* qelTryError_ = (expr)) return QEL_WRAP_IN(qelTryError_, context);                 \
    } while (0)

// The three forms above at a given location, for QEL_HERE_AS:
//     return QEL_RAISE_AT(QEL_HERE_AS(kWaveFileSourcePath), kErrWaveWriteFormat, channels);
//     QEL_TRY_AT(QEL_HERE_AS(kWaveFileSourcePath), writer.close());
#define QEL_RAISE_AT(at, ...) ::qel::raiseAt(nullptr, at, ::qel::emptyString, __VA_ARGS__)
#define QEL_WRAP_AT(at, cause) ::qel::wrapAt(cause, at)
#define QEL_TRY_AT(at, expr)                                                                                 \
    do {                                                                                                     \
        if (::qel::CError* qelTryError_ = (expr)) return QEL_WRAP_AT(at, qelTryError_);                      \
    } while (0)

// An operation of an object whose class is split over several source files: reported under the path
// of the class's main file (as QEL_HERE_AS) with context, usually the object's full name:
//     return QEL_RAISE_AS(kTextViewSourcePath, getFullName(), kErrTextViewSomething, index);
//     QEL_TRY_AS(kTextViewSourcePath, getFullName(), layoutParagraphs());
#define QEL_RAISE_AS(path, context, ...) ::qel::raiseAt(nullptr, QEL_HERE_AS(path), context, __VA_ARGS__)
#define QEL_TRY_AS(path, context, expr)                                                                      \
    do {                                                                                                     \
        if (::qel::CError* qelTryError_ = (expr))                                                            \
            return ::qel::wrapAt(qelTryError_, QEL_HERE_AS(path), context);                                  \
    } while (0)

} // namespace qel
