/*
 * Turns a text file held whole in memory into characters and tokens. open picks one decoder and
 * keeps it in source; getChar takes characters given back first and decoded ones after, tracking
 * position and line starts, and readChar builds on it to drop comments and resolve escapes. The
 * token parsers read through readChar and clear the two line-feed flags while they work, so that a
 * line end is visible, then put the caller's mode back on success. A character that ends a token
 * is given back with pushBack, except for some line ends, so the next read starts with it.
 */
#include "Core/CTextReader.h"

namespace qel {

void appendCodePoint(CString& s, uint32_t c) {
    if (c < 256) {
        s.appendChar(uint8_t(c));
        return;
    }
    // A character above 255 does not fit the 8-bit append, so it goes through a one-character wide
    // string ended by 0.
    CString one;
    const int32_t units[2] = {int32_t(c), 0};
    one.assignWide(units);
    s += one;
}

namespace {

bool isLetter(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

int32_t hexDigit(uint32_t c) {
    if (isDigit(c)) return int32_t(c - '0');
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    return -1;
}

} // namespace

CError* CTextReader::open(CPosInputStream& file, const CString& fileName, bool noComments_,
                          int32_t encoding) {
    name = fileName;
    noComments = noComments_;
    switch (encoding) {
    case kTextUTF8:
        source = &CTextReader::decodeUTF8;
        break;
    case kTextUTF32:
        source = &CTextReader::decodeUTF32;
        break;
    case kText8Bit:
        source = &CTextReader::decode8Bit;
        break;
    default:
        source = &CTextReader::decodeUTF16;
        break;
    }
    int32_t size = 0;
    QEL_TRY(file.getSizeInt(&size));
    text.clearCount();
    text.setCountZeroed(size);
    // Until the read below succeeds the decoders must find nothing to decode, so a failed read
    // leaves the reader at its end.
    remaining = 0;
    if (size > 0) QEL_TRY(file.read(text.begin(), size));
    readPos = 0;
    remaining = uint32_t(size);
    skipBlanks = true;
    line = 1;
    column = 0;
    newLinePending = false;
    lineStart = true;
    inDirective = false;
    swallowNextLineFeed = true;
    ignoreLineFeeds = true;
    escaped = false;
    return nullptr;
}

// A character cut off by the end of the data gives 0 and stays unconsumed, so later calls give 0
// as well. Each continuation byte adds its low six bits: C3 A9 gives (3 << 6) | 0x29 = 233.
uint32_t CTextReader::decodeUTF8() {
    while (remaining > 0) {
        const uint8_t* p = text.begin() + readPos;
        const uint8_t b0 = p[0];
        uint32_t need;
        uint32_t c;
        if (b0 < 0x80) {
            need = 1;
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 2;
            if (remaining < need) return 0;
            c = (uint32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 3;
            if (remaining < need) return 0;
            c = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 4;
            if (remaining < need) return 0;
            c = (uint32_t(b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
                (p[3] & 0x3F);
        } else {
            ++readPos; // a byte that cannot start a character
            --remaining;
            continue;
        }
        readPos += need;
        remaining -= need;
        return c;
    }
    return 0;
}

// Each 16-bit unit comes out as a character of its own, so a surrogate pair gives two. A single
// byte left at the end is not delivered.
uint32_t CTextReader::decodeUTF16() {
    if (remaining < 2) return 0;
    const uint8_t* p = text.begin() + readPos;
    readPos += 2;
    remaining -= 2;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

uint32_t CTextReader::decodeUTF32() {
    if (remaining < 4) return 0;
    const uint32_t c = loadLE32(text.begin() + readPos);
    readPos += 4;
    remaining -= 4;
    return c;
}

uint32_t CTextReader::decode8Bit() {
    if (remaining < 1) return 0;
    --remaining;
    return text[int32_t(readPos++)];
}

// Works as a stack: the last character given back comes out first. Position and line-start state
// are stored with it, because getChar restores both when it delivers the character again.
void CTextReader::pushBack(uint32_t character) {
    pushed.add(TTextReaderChar{character, line, column, uint8_t(firstOfLine)});
}

uint32_t CTextReader::getChar() {
    for (;;) {
        uint32_t c;
        if (!pushed.isEmpty()) {
            const TTextReaderChar top = pushed.last();
            pushed.removeAt(pushed.size() - 1);
            c = top.character;
            line = top.line;
            column = top.column;
            lineStart = top.firstOfLine != 0;
        } else {
            c = (this->*source)();
            if (c == 0) return 0;
            // A carriage return is invisible: it takes no column.
            if (c == 13) continue;
            // The line advances with the character after a line feed, so the line feed itself is
            // still reported on the line it ends.
            if (newLinePending) {
                ++line;
                column = 1;
                newLinePending = false;
            } else {
                ++column;
            }
        }
        if (c == 13) continue;
        // Skipped blanks leave lineStart set, so the first visible character of an indented line
        // still counts as first.
        firstOfLine = lineStart;
        if (c == 9) {
            // Rounds up to a multiple of 4: column 5 becomes 8 and 8 stays 8, so a TAB given back
            // and read again keeps its column.
            column += (4 - column % 4) % 4;
            if (skipBlanks) continue;
        } else if (c == 10) {
            newLinePending = true;
            lineStart = true;
            skipBlanks = true;
            const bool drop = swallowNextLineFeed;
            swallowNextLineFeed = ignoreLineFeeds;
            if (drop) continue;
            return c;
        } else if (skipBlanks) {
            if (c == ' ') continue;
            skipBlanks = false;
        }
        lineStart = false;
        return c;
    }
}

CError* CTextReader::readChar(uint32_t* character) {
    for (;;) {
        uint32_t c = getChar();
        if (!noComments && !inDirective && c == '/') {
            const TTextReaderPos slash = getPosition();
            const bool slashFirst = firstOfLine;
            const bool mode = ignoreLineFeeds;
            // Line feeds must show while the next characters are examined. Otherwise a "/" ending
            // one line and a "/" starting the next would look like "//", and a line comment would
            // not find its end.
            setLineFeedFlags(false);
            const uint32_t c2 = getChar();
            if (c2 == '*') {
                QEL_TRY(skipCommentBlock(slash));
                setLineFeedFlags(mode);
                continue;
            }
            if (c2 == '/') {
                const uint32_t c3 = getChar();
                if (c3 == '$') {
                    // While this is set, readChar treats "/" as an ordinary character, so an
                    // override of skipLine can read the directive through it without starting a
                    // comment.
                    inDirective = true;
                    CError* error = skipLine();
                    inDirective = false;
                    if (error) return QEL_WRAP(error);
                } else if (c3 != 10 && c3 != 0) {
                    // The line feed is consumed with the comment and does not come out, even for a
                    // caller that sees line feeds.
                    for (uint32_t d = getChar(); d != 0 && d != 10; d = getChar()) {
                    }
                }
                setLineFeedFlags(mode);
                continue;
            }
            setLineFeedFlags(mode);
            // For a lone "/", the character after it is stored first, at its own position, and
            // only then is the slash's position put back. In the reverse order it would be stored
            // with the slash's column.
            pushBack(c2);
            line = slash.line;
            column = slash.column;
            firstOfLine = slashFirst;
            escaped = false;
            *character = '/';
            return nullptr;
        }
        if (c != '\\') {
            *character = c;
            escaped = false;
            return nullptr;
        }
        const TTextReaderPos at = getPosition();
        const bool mode = ignoreLineFeeds;
        // A line feed right after the backslash has to be visible here to be recognised as a line
        // join.
        setLineFeedFlags(false);
        const uint32_t c2 = getChar();
        setLineFeedFlags(mode);
        // Lets parseStr tell a quote or line feed written as an escape, which is text, from a raw
        // one, which is not.
        escaped = true;
        uint32_t value = c2;
        switch (c2) {
        case 'b':
            value = 8;
            break;
        case 'n':
            value = 10;
            break;
        case 'r':
            value = 13;
            break;
        case 't':
            value = 9;
            break;
        case 'x':
            QEL_TRY(readHex(-1, &value, at));
            break;
        case 'u':
            QEL_TRY(readHex(4, &value, at));
            break;
        case 'U':
            QEL_TRY(readHex(8, &value, at));
            break;
        case ' ':
        case 9:
        case 10:
            // After a backslash and a blank the line feed is still to come; the flag drops that
            // one, and later ones follow ignoreLineFeeds again.
            swallowNextLineFeed = true;
            continue;
        case 0:
            return QEL_RAISE(kErrTextPrematureEOF, name, at.line, at.column);
        default:
            break;
        }
        *character = value;
        return nullptr;
    }
}

CError* CTextReader::skipCommentBlock(const TTextReaderPos& start) {
    for (;;) {
        uint32_t c = getChar();
        while (c == '*') {
            c = getChar();
            if (c == '/') {
                skipBlanks = true;
                return nullptr;
            }
        }
        if (c == 0) return QEL_RAISE(kErrTextUnfinishedComment, *start.name, start.line, start.column);
    }
}

CError* CTextReader::readHex(int32_t digits, uint32_t* value, const TTextReaderPos& at) {
    uint32_t result = 0;
    int32_t count = 0;
    for (;;) {
        const uint32_t c = getChar();
        const int32_t digit = hexDigit(c);
        if (digit >= 0) {
            result = result * 16 + uint32_t(digit);
            ++count;
            if (digits != -1 && count == digits) {
                *value = result;
                return nullptr;
            }
            continue;
        }
        if (digits != -1) return QEL_RAISE(kErrTextInvalidHex, *at.name, at.line, at.column);
        if (count == 0) return QEL_RAISE(kErrTextEmptyHex, *at.name, at.line, at.column);
        pushBack(c);
        *value = result;
        return nullptr;
    }
}

CError* CTextReader::parseId(CString* id, TTextReaderPos* pos, uint32_t extra1, uint32_t extra2) {
    *id = emptyString;
    const bool mode = ignoreLineFeeds;
    setLineFeedFlags(false);
    // Skips blanks before the identifier; getChar clears the flag at the first visible character,
    // so a blank after that ends the identifier.
    skipBlanks = true;
    TTextReaderPos start;
    for (;;) {
        uint32_t c = 0;
        QEL_TRY(readChar(&c));
        if (id->isEmpty()) {
            start = getPosition();
            if (pos) *pos = start;
        }
        // An extra character of 0 means none. Without the test for 0 the end of the text would
        // match it and be appended over and over.
        const bool identChar = isLetter(c) || c == '_' || (c != 0 && (c == extra1 || c == extra2));
        if (identChar || (isDigit(c) && !id->isEmpty())) {
            appendCodePoint(*id, c);
            continue;
        }
        if (isDigit(c)) return QEL_RAISE(kErrTextInvalidChar, c, name, start.line, start.column);
        if (id->isEmpty()) return QEL_RAISE(kErrTextIdPrematureEOF, name, start.line, start.column);
        // A caller that ignores line feeds has no use for this one, so it is dropped; any other
        // ending character, or a line feed the caller wants to see, is given back.
        if (!(c == 10 && mode)) pushBack(c);
        setLineFeedFlags(mode);
        return nullptr;
    }
}

CError* CTextReader::parseStr(CString* text_, TTextReaderPos* pos, bool allowUnquoted) {
    CString& out = *text_;
    out = emptyString;
    const bool savedNoComments = noComments;
    const bool mode = ignoreLineFeeds;
    setLineFeedFlags(false);
    uint32_t quote = '"';
    int32_t pieces = 0;
    for (;;) {
        // Each pass takes one quoted piece and then looks for another in the same quote: "ab" "cd"
        // gives abcd, while "ab" 'cd' gives ab and leaves the single quote for the next read.
        skipBlanks = true;
        bool inside = false;
        for (;;) {
            uint32_t c = 0;
            QEL_TRY(readChar(&c));
            if (inside) {
                if (c == quote && !escaped) {
                    noComments = savedNoComments;
                    break;
                }
                if (c == 0) return QEL_RAISE(kErrTextStrPrematureEOF, name, line, column);
                // A line feed from the "\n" escape is text; only a raw one leaves the line unfinished.
                if (c == 10 && !escaped) return QEL_RAISE(kErrTextUnfinishedLine, name, line, column);
                appendCodePoint(out, c);
                continue;
            }
            if ((c == '"' || c == '\'') && (pieces == 0 || c == quote)) {
                quote = c;
                if (escaped) {
                    appendCodePoint(out, c);
                    continue;
                }
                if (pieces == 0 && pos) *pos = getPosition();
                noComments = true;
                ++pieces;
                inside = true;
                continue;
            }
            if (pieces == 0) {
                if (!allowUnquoted) return QEL_RAISE(kErrTextStringStart, name, line, column);
                pushBack(c);
                QEL_TRY(parseWord(&out, pos));
                // parseWord saved and restored the flags as cleared above, so the caller's mode
                // has to be put back here.
                setLineFeedFlags(mode);
                return nullptr;
            }
            if (mode && c == 10) continue;
            pushBack(c);
            setLineFeedFlags(mode);
            return nullptr;
        }
    }
}

CError* CTextReader::parseWord(CString* word, TTextReaderPos* pos) {
    *word = emptyString;
    const bool mode = ignoreLineFeeds;
    setLineFeedFlags(false);
    // When parseStr calls, the current position is that of the character it has just given back,
    // which is the first of the word.
    if (pos) *pos = getPosition();
    for (;;) {
        uint32_t c = 0;
        QEL_TRY(readChar(&c));
        if (c == 0 || c == 10) break;
        if (isLetter(c) || isDigit(c) || c == '-' || c == '_') {
            word->appendChar(uint8_t(c));
            continue;
        }
        pushBack(c);
        break;
    }
    setLineFeedFlags(mode);
    return nullptr;
}

// Relies on cleared line-feed flags, as readChar leaves them before the call; with line feeds
// swallowed the loop would run to the end of the text.
CError* CTextReader::skipLine() {
    for (uint32_t c = getChar(); c != 0 && c != 10; c = getChar()) {
    }
    return nullptr;
}

} // namespace qel
