// qel::CString: the framework's one text type.
//
// A string holds Unicode code points in one of two forms: the 8-bit form (one byte per character,
// code points 0..255) and the 32-bit form (one signed 32-bit unit per code point). A string starts
// 8-bit and turns 32-bit only when it receives 32-bit text or decodes a character above 255; it
// narrows only on request (copyNarrow) or when a whole new 8-bit value is assigned. Characters are
// followed by a terminator of the form's width.
//
// Storage: up to 27 bytes inside the object (26 8-bit or 5 32-bit characters plus terminator),
// longer texts in a pool block. Leaving the inline buffer takes exactly the needed size; later
// growth adds about a quarter plus a small constant. A string never returns to the inline buffer
// and its buffer never shrinks.
//
// UTF-8 exists only at the edges (fromUTF8, fromUTF8Z, toUTF8). C strings given to the
// constructors and C-string operations are taken byte by byte as code points 0..255.
//
// Threads: no operation locks; a string is changed by one thread at a time. Distinct strings may
// live on any thread (their blocks come from the thread-safe pool).
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CPool.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// Strings made on their own (the elements of owned string arrays) come from the pool.
class CString : public CPoolAllocated {
public:
    // Bytes inside the object; a text whose needed size is below this plus one stays inline.
    static constexpr int32_t kInlineBytes = 27;

    constexpr CString() : data_(inline_) {}
    CString(const char* text);
    CString(const CString& other);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(const char* text);

    // --- Size, form and characters -------------------------------------------------------------
    int32_t length() const { return length_; }
    bool isEmpty() const { return length_ == 0; }
    bool isWide() const { return wide_ != 0; }
    bool isInline() const { return data_ == inline_; }
    // Bytes requested for the pool block; meaningful only while the string is not inline.
    int32_t capacity() const { return capacity_; }

    // Code point at index i (0 <= i < length).
    int32_t charAt(int32_t i) const { return wide_ ? wideChars()[i] : narrowChars()[i]; }
    int32_t operator[](int32_t i) const { return charAt(i); }

    // The characters of the 8-bit form (NUL-terminated); only meaningful while !isWide().
    const char* cStr() const { return reinterpret_cast<const char*>(data_); }
    const uint8_t* narrowChars() const { return data_; }
    // The characters of the 32-bit form (terminated by a 32-bit 0); only meaningful while isWide().
    const int32_t* wideChars() const { return reinterpret_cast<const int32_t*>(data_); }

    // Makes room for n characters in the current form, sets the length to n and writes the
    // terminator at n. With keep the existing characters stay (as far as they fit); without it
    // their content is unspecified after growth. Returns the data pointer for writing.
    void* setLength(int32_t n, bool keep);

    // Converts the first n characters in place to the 32-bit form and sets the wide flag.
    // Callers pass the current length; the length is not changed.
    void toWide(int32_t n);

    // Replaces the content by a copy of source in the 8-bit form: each character keeps its low
    // 8 bits. source may be this string.
    void copyNarrow(const CString& source);
    // A copy in the 8-bit form (copyNarrow), for log lines.
    CString narrowed() const {
        CString n;
        n.copyNarrow(*this);
        return n;
    }

    // Replaces the content by the 32-bit units before the first 0, in the 32-bit form.
    void assignWide(const int32_t* units);
    void assignWide(const wchar_t* units) {
        static_assert(sizeof(wchar_t) == sizeof(int32_t), "wide characters are 32-bit here");
        assignWide(reinterpret_cast<const int32_t*>(units));
    }

    // --- Appending ----------------------------------------------------------------------------
    // Appends other; an 8-bit string receiving 32-bit text is widened first.
    CString& operator+=(const CString& other);
    // Appends the bytes of a C string as code points 0..255.
    CString& operator+=(const char* text);
    // Appends one character (code point 0..255) in either form.
    void appendChar(uint8_t c);

    // --- Extracting and searching -------------------------------------------------------------
    // Characters start .. start + count - 1; count -1 (or one running past the end) takes the rest.
    CString mid(int32_t start, int32_t count = -1) const;
    // First occurrence of needle at or after from, or -1 (also for an empty needle).
    int32_t find(const CString& needle, int32_t from = 0) const;
    // Last occurrence starting at or before from (-1: from the end), or -1.
    int32_t findLast(const CString& needle, int32_t from = -1) const;

    // Below, equal to or above 0 as a orders before, equal to or after b, in code-point order
    // whatever the forms. The key order of string-keyed maps.
    static int32_t compare(const CString& a, const CString& b);

    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator==(const CString& other) const { return compare(*this, other) == 0; }
    bool operator!=(const CString& other) const { return compare(*this, other) != 0; }

    // --- Editing ------------------------------------------------------------------------------
    // Replaces the characters start .. start + count - 1 by other; a start at or past the end
    // appends. other may be this string.
    void replace(int32_t start, int32_t count, const CString& other);
    void replaceC(int32_t start, int32_t count, const char* text);
    // Replaces every occurrence of from by to, left to right; inserted text is not searched again.
    void replaceAll(const char* from, const char* to);

    // Copy without leading and trailing blanks (space, tab, line feed, carriage return).
    CString trimmed() const;
    // Copy with A-Z lowered (the C library's tolower without a locale), in the same form.
    CString toLower() const;

    // Appends the pieces between separators to an owned string array; with clear the array is
    // emptied first, with skipEmpty empty pieces are left out.
    void split(CArray<CString*>& pieces, int32_t separator, bool skipEmpty, bool clear) const;

    // --- UTF-8 at the edges -------------------------------------------------------------------
    // Replaces the content by the decoded bytes. Lenient: bytes that cannot start a sequence are
    // skipped, a sequence cut off by the end (or a decoded 0) ends the text.
    void fromUTF8(const void* bytes, int32_t count);
    // The same for a NUL-terminated byte string.
    void fromUTF8Z(const char* bytes);
    // Fills buffer with the UTF-8 bytes and a terminating 0; the buffer's capacity field ends as
    // the byte count including the terminator, and its data is a C string. Surrogates and values
    // above 0x10FFFF are left out. The buffer's count field is not used.
    void toUTF8(CArray<uint8_t>& buffer) const;
    // UTF-8 form as a standard string (diagnostics and tests).
    std::string toStdString() const;

    // --- Numbers ------------------------------------------------------------------------------
    // Text of value in radix 2..36 (digits 0-9 then A-Z), zero-padded to width characters, the
    // sign included (width capped at 129; 0 or less pads nothing): fromInt(-5, 3) is "-05",
    // fromInt(255, 4, 16) is "00FF".
    static CString fromInt(int32_t value, int32_t width = 0, int32_t radix = 10);
    static CString fromInt64(int64_t value, int32_t width = 0, int32_t radix = 10);
    static CString fromInt16(int16_t value, int32_t width = 0, int16_t radix = 10);
    // Decimal text of value / 10^decimals with exactly that many decimals (at least 1) and at least
    // one digit before the point: fromFixed(5, 2) is "0.05", fromFixed(-5, 1) is "-0.5". Callers
    // scale and round first; for no decimals use fromInt64.
    static CString fromFixed(int64_t value, uint32_t decimals);

    // The whole text as an integer: an optional "-", then decimal digits, or hexadecimal digits of
    // either case after "0x", "0X", "#" or "$". The 32-bit pattern of the magnitude is taken, so
    // "4294967295" and "0xFFFFFFFF" read as -1; a magnitude above 0xFFFFFFFF, any other character
    // (blanks included) or no digits return defaultValue with *ok false.
    int32_t toInt(int32_t defaultValue, bool* ok = nullptr) const;
    // "0" and "false" read false, "1" and "true" true (case-sensitive); any other text that is a
    // whole number (toDouble) reads true when at most -0.5 or at least 0.5. Else defaultValue and
    // *ok false.
    bool toBool(bool defaultValue, bool* ok = nullptr) const;
    // The text as a decimal number (parseDouble of the string's form).
    double toDouble(bool* ok = nullptr) const;
    // The text as a decimal number, or fallback when the whole text is not one.
    double toDoubleOr(double fallback) const {
        bool ok = false;
        const double value = toDouble(&ok);
        return ok ? value : fallback;
    }

private:
    int32_t* wideData() { return reinterpret_cast<int32_t*>(data_); }
    // Whether p points into the characters of this string.
    bool holds(const void* p) const;
    // Length 0 in the given form, buffer kept.
    void resetTo(bool wide);
    // Narrows in place, first to last up to the terminator; the buffer is not shrunk.
    void narrowInPlace();
    void appendBytes(const uint8_t* bytes, int32_t n);
    void decodeUTF8(const uint8_t* p, const uint8_t* end, int32_t initialLength);

    uint8_t* data_;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
    alignas(4) uint8_t inline_[kInlineBytes] = {};
    uint8_t wide_ = 0;
};

// New strings; the C string's bytes are taken as code points 0..255.
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
CString operator+(const CString& a, const CString& b);

// The process-wide constant empty string.
extern const CString emptyString;

// Reads a decimal number from NUL-terminated text of 8-bit (uint8_t) or 32-bit (uint32_t) characters,
// independent of the locale: optional "-" or "+", digits, optionally "." or "," and fraction digits,
// optionally "e" or "E", an optional sign and exponent digits. *ok tells whether the whole text was
// such a number; on failure the value read up to the fault is returned (a broken fraction dropped).
template <class C> double parseDouble(const C* text, bool* ok = nullptr);
extern template double parseDouble<uint8_t>(const uint8_t* text, bool* ok);
extern template double parseDouble<uint32_t>(const uint32_t* text, bool* ok);

// Owned string array: every element is a string the array created in a pool block and deletes.
// Strings are deleted from the highest index down.
template <> class CArray<CString*> : public CArrayBase<CString*> {
public:
    CArray() = default;
    // Capacity exactly the source's count, then a copy of each string in order.
    CArray(const CArray& other);
    CArray& operator=(const CArray& other);
    ~CArray() { deleteRange(data, count, 0); }

    // Appends a new string copied from text and returns it.
    CString* add(const CString& text);
    // Appends a new empty string and returns it.
    CString* addNew();
    // Appends a new string made from the bytes of a C string and returns it.
    CString* addCString(const char* text);

    // Deletes the string at i and moves the following elements down.
    void removeAt(int32_t i);
    // Grows to n entries with new empty strings, or deletes the strings from the last down to n.
    void setCount(int32_t n);
    // Deletes the strings of storage at indexes from - 1 down to to.
    static void deleteRange(CString** storage, int32_t from, int32_t to);
    // Deletes every string (last to first); the storage stays.
    void clear();

private:
    CString* append(CString* s);
};

} // namespace qel
