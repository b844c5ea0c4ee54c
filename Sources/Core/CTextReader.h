// qel::CTextReader: a whole text file in memory, handed out character by character with the line and
// column of every character for messages.
//
// Raw characters (getChar): 32-bit code points decoded from UTF-8, 16-bit or 32-bit little-endian
// units or 8-bit characters; 0 is the end. Carriage returns are dropped, a TAB moves the column to the
// next multiple of 4, blanks at the start of a line never come out, and line feeds come out only
// when the two line-feed flags are cleared (a fresh reader swallows them all).
// Characters (readChar): raw characters with "//" and "/* */" comments removed, "//$" lines handed to
// the virtual skipLine, and backslash escapes (\b \n \r \t, \xH..., \uHHHH, \UHHHHHHHH, a backslash
// before a blank or line end joins lines, any other character stands for itself).
// Tokens: identifiers (parseId), quoted strings with adjacent pieces joined (parseStr) and unquoted
// words (parseWord). Every failure names the file, the line and the position.
//
// Lifecycle: construct, open once over a file positioned at its start, read to the end (every reader
// then returns 0 and success), destroy. After a failed token the reader is not used further.
// Threads: one thread.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CString.h"

#include <cstdint>

namespace qel {

constexpr char kErrTextPrematureEOF[] =
    "@qelstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', line %2, pos %3).";
constexpr char kErrTextInvalidChar[] =
    "@qelstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered "
    "(file '%2', line %3, pos %4).";
constexpr char kErrTextIdPrematureEOF[] =
    "@qelstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line %2, pos %3).";
constexpr char kErrTextStringStart[] =
    "@qelstr_CTextReader_parseStr_StringStartExpected String's starting quote "
    "expected (file '%1', line %2, pos %3).";
constexpr char kErrTextUnfinishedLine[] =
    "@qelstr_CTextReader_parseStr_UnfinishedLine Unfinished line when reading "
    "string (file '%1', line %2, pos %3).";
constexpr char kErrTextStrPrematureEOF[] =
    "@qelstr_CTextReader_parseStr_PrematureEOF Premature end of file when "
    "reading string (file '%1', line %2, pos %3).";
constexpr char kErrTextUnfinishedComment[] =
    "@qelstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file '%1', line %2, pos %3).";
constexpr char kErrTextEmptyHex[] =
    "@qelstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line %2, pos %3).";
constexpr char kErrTextInvalidHex[] =
    "@qelstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file '%1', line %2, pos %3).";

// Appends one code point, widening the string for characters above 255.
void appendCodePoint(CString& s, uint32_t c);

// Text encodings of open.
enum : int32_t { kTextUTF8 = 0, kTextUTF16 = 1, kTextUTF32 = 2, kText8Bit = 3 };

struct TTextReaderChar {
    uint32_t character;
    uint32_t line;
    uint32_t column;
    uint8_t firstOfLine;
};

// Where a token starts, for messages.
struct TTextReaderPos {
    uint32_t line = 0;
    uint32_t column = 0;
    const CString* name = nullptr;
};

class CTextReader : public CCheckedObject {
public:
    CTextReader() = default;
    ~CTextReader() override = default;

    // Reads the whole file from its current position and resets the reader. noComments: "/" is an
    // ordinary character. encoding: kTextUTF8 .. kText8Bit; any other number is taken as kTextUTF16.
    [[nodiscard]] CError* open(CPosInputStream& file, const CString& fileName, bool noComments,
                               int32_t encoding);
    [[nodiscard]] CError* open(CFileReader& file, bool noComments, int32_t encoding) {
        return open(file, file.getName(), noComments, encoding);
    }

    // The next raw character (no comments, no escapes); 0 at the end.
    uint32_t getChar();
    // The next character after comments and escapes; 0 at the end (success).
    [[nodiscard]] CError* readChar(uint32_t* character);
    // Skips to the end of a "/*" comment opened at start.
    [[nodiscard]] CError* skipCommentBlock(const TTextReaderPos& start);
    // Exactly digits hexadecimal digits, or one or more with -1 (the next character is given back).
    [[nodiscard]] CError* readHex(int32_t digits, uint32_t* value, const TTextReaderPos& at);
    // An identifier: letters, "_", extra1 and extra2 (when not 0), and digits after the first character.
    [[nodiscard]] CError* parseId(CString* id, TTextReaderPos* pos, uint32_t extra1, uint32_t extra2);
    // A string in double or single quotes; pieces in the same quote separated by blanks, comments or
    // (when line feeds are ignored) line ends are joined. With allowUnquoted an unquoted word is taken.
    [[nodiscard]] CError* parseStr(CString* text, TTextReaderPos* pos, bool allowUnquoted);
    // Letters, digits, "-" and "_" up to any other character (given back) or a line end (consumed).
    [[nodiscard]] CError* parseWord(CString* word, TTextReaderPos* pos);
    // The rest of a "//$" line; the base drops it with its line feed.
    [[nodiscard]] virtual CError* skipLine();

    // Gives a character back; it comes out again at the current line and column.
    void pushBack(uint32_t character);

    // The position of the character last delivered.
    TTextReaderPos getPosition() const { return {line, column, &name}; }
    const CString& getName() const { return name; }
    bool isEscaped() const { return escaped; }
    bool isFirstOfLine() const { return firstOfLine; }

    // Line feeds: the next one met is dropped while swallowNextLineFeed is set; after every line feed
    // swallowNextLineFeed takes the value of ignoreLineFeeds. Clear both to see line feeds.
    bool swallowNextLineFeed = true;
    bool ignoreLineFeeds = true;

private:
    uint32_t decodeUTF8();
    uint32_t decodeUTF16();
    uint32_t decodeUTF32();
    uint32_t decode8Bit();
    void setLineFeedFlags(bool value) { swallowNextLineFeed = ignoreLineFeeds = value; }

    bool skipBlanks = true;
    bool noComments = false;
    bool firstOfLine = false;
    CString name;
    uint32_t (CTextReader::*source)() = &CTextReader::decodeUTF8;
    CArray<uint8_t> text;
    uint32_t readPos = 0;
    uint32_t remaining = 0;
    uint32_t line = 1;
    uint32_t column = 0;
    bool newLinePending = false;
    bool lineStart = true;
    bool inDirective = false;
    bool escaped = false;
    CArray<TTextReaderChar> pushed;
};

} // namespace qel
