/*
 * Converts text between std::string and fixed-size fields. The UTF-16 functions work in code
 * points: utf8ToField takes them from decodeUtf8, and fieldToUtf8 joins surrogate pairs before
 * handing them to appendUtf8, with U+FFFD standing in for malformed input. The 8-bit pair copies
 * bytes without decoding them, so a cut there can fall inside a multi-byte character.
 */
#include "vst3/helpers/strings.h"

#include <algorithm>
#include <cstring>

namespace Steinberg {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at text[pos]; advances pos by at least one byte.
char32_t decodeUtf8(const std::string& text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // The high bits of the lead byte give the number of continuation bytes; a stray continuation
    // byte such as 0x80 matches no pattern and gives -1.
    int extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    // pos + extra is the index of the sequence's last byte. A truncated sequence skips one byte,
    // so the bytes after it are decoded afresh.
    if (extra < 0 || pos + static_cast<size_t>(extra) >= text.size()) {
        ++pos;
        return kReplacement;
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += extra + 1;
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80. The sequence is
    // already consumed, so it yields one replacement.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

void utf8ToField(const std::string& utf8, char16* field, int32 capacity) {
    if (capacity <= 0) return;
    int32 used = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = decodeUtf8(utf8, pos);
        int32 units = cp >= 0x10000 ? 2 : 1;
        // One unit stays reserved for the terminator: with capacity 4 and used 2, a single unit
        // fits but a pair does not.
        if (used + units > capacity - 1) break;
        if (units == 2) {
            // U+1F600 becomes 0xF600 here, then the units 0xD83D and 0xDE00.
            cp -= 0x10000;
            field[used++] = static_cast<char16>(0xD800 + (cp >> 10));
            field[used++] = static_cast<char16>(0xDC00 + (cp & 0x3FF));
        } else {
            field[used++] = static_cast<char16>(cp);
        }
    }
    for (int32 i = used; i < capacity; ++i) field[i] = 0;
}

std::string fieldToUtf8(const char16* field, int32 capacity) {
    std::string out;
    for (int32 i = 0; i < capacity && field[i] != 0; ++i) {
        char32_t unit = field[i];
        // The bounds test must come before field[i + 1] is read.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && field[i + 1] >= 0xDC00 &&
            field[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (field[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = kReplacement;
        }
        appendUtf8(out, unit);
    }
    return out;
}

void copyField8(const std::string& text, char8* field, int32 capacity) {
    if (capacity <= 0) return;
    std::memset(field, 0, static_cast<size_t>(capacity));
    std::memcpy(field, text.data(), std::min(text.size(), static_cast<size_t>(capacity - 1)));
}

std::string field8ToString(const char8* field, int32 capacity) {
    return std::string(field, strnlen(field, static_cast<size_t>(capacity)));
}

} // namespace Steinberg
