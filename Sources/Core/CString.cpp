/*
 * Holds text as one byte per character, for codes 0 to 255, or as four bytes per character, with
 * short texts in an inline buffer and longer ones in a pool block. Changes of length go through
 * setLength, which finds the space for the current form and writes the terminator, so the form
 * must be settled first with resetTo or toWide. Searches and comparisons pick a routine for the
 * two forms involved and go by code points, so equal texts match across forms. The array at the
 * end owns the strings it points to.
 */
#include "Core/CString.h"

#include <cctype>
#include <cstring>

namespace qel {

constinit const CString emptyString;

namespace {

// Needed size of n characters in a form: characters plus terminator.
inline int64_t neededBytes(int32_t n, bool wide) {
    return wide ? 4 * int64_t(n) + 4 : int64_t(n) + 1;
}

// Code point of a character of either form.
inline int32_t codeOf(uint8_t c) {
    return c;
}
inline int32_t codeOf(int32_t c) {
    return c;
}

// Whether needle (nlen characters) occurs in hay at p, comparing code points.
template <class H, class N> bool matchesAt(const H* hay, int32_t p, const N* needle, int32_t nlen) {
    for (int32_t k = 0; k < nlen; ++k)
        if (codeOf(hay[p + k]) != codeOf(needle[k])) return false;
    return true;
}

// Position of the first occurrence of needle (nlen > 0) in hay at or after from, or -1;
// every start position is tried in turn.
template <class H, class N>
int32_t findIn(const H* hay, int32_t hlen, const N* needle, int32_t nlen, int32_t from) {
    for (int32_t p = from; p <= hlen - nlen; ++p)
        if (matchesAt(hay, p, needle, nlen)) return p;
    return -1;
}

// Two 8-bit texts: the C library's byte functions.
int32_t findIn(const uint8_t* hay, int32_t hlen, const uint8_t* needle, int32_t nlen, int32_t from) {
    const uint8_t* last = hay + (hlen - nlen); // last start that leaves room for the needle
    for (const uint8_t* p = hay + from; p <= last;) {
        // memchr jumps to the next possible first byte and looks only at starts up to last, so the
        // memcmp of the other bytes stays inside hay. For "abd" in "abcabd", last is position 3:
        // position 0 fails on the rest, then the jump lands on 3 and matches.
        p = static_cast<const uint8_t*>(std::memchr(p, needle[0], size_t(last - p) + 1));
        if (!p) return -1;
        if (std::memcmp(p + 1, needle + 1, size_t(nlen) - 1) == 0) return int32_t(p - hay);
        ++p;
    }
    return -1;
}

// Last occurrence of needle starting at or before start, trying positions downwards.
template <class H, class N> int32_t findLastIn(const H* hay, const N* needle, int32_t nlen, int32_t start) {
    for (int32_t p = start; p >= 0; --p)
        if (matchesAt(hay, p, needle, nlen)) return p;
    return -1;
}

// Code-point order over the common length; a text that ends first orders first.
template <class A, class B> int32_t compareIn(const A* a, int32_t alen, const B* b, int32_t blen) {
    const int32_t n = alen < blen ? alen : blen;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ca = codeOf(a[i]), cb = codeOf(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

int32_t compareIn(const uint8_t* a, int32_t alen, const uint8_t* b, int32_t blen) {
    const int32_t n = alen < blen ? alen : blen;
    // memcmp compares bytes as unsigned, which is code-point order here. Its value is passed on
    // unchanged, so callers may rely on the sign but not on -1 or 1.
    if (int r = std::memcmp(a, b, size_t(n))) return r;
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

bool isBlank(int32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Dispatches f(chars) on the form of s.
template <class F> decltype(auto) withChars(const CString& s, F&& f) {
    return s.isWide() ? f(s.wideChars()) : f(s.narrowChars());
}

} // namespace

CString::CString(const char* text) : CString() {
    *this = text;
}

CString::CString(const CString& other) : CString() {
    *this = other;
}

CString::~CString() {
    if (data_ && data_ != inline_) poolFree(data_);
}

// Empties the string and sets its form but keeps the buffer and its capacity, so no characters
// about to be replaced are converted.
void CString::resetTo(bool wide) {
    length_ = 0;
    wide_ = wide ? 1 : 0;
    // Every buffer holds at least 4 bytes (the inline one 27, a block 28 or more).
    std::memset(data_, 0, wide ? 4 : 1);
}

CString& CString::operator=(const CString& other) {
    if (this == &other) return *this;
    // setLength sizes by this string's own form, so the form is taken over first; the copy below
    // includes the source's terminator.
    if (wide_ != other.wide_) resetTo(other.wide_);
    const int32_t n = other.length_;
    setLength(n, false);
    std::memcpy(data_, other.data_, size_t(neededBytes(n, wide_)));
    return *this;
}

CString& CString::operator=(const char* text) {
    if (holds(text)) {
        const CString copy(text); // the buffer is about to be rewritten
        return *this = copy;
    }
    if (wide_) resetTo(false);
    const int32_t n = int32_t(std::strlen(text));
    setLength(n, false);
    std::memcpy(data_, text, size_t(n) + 1);
    return *this;
}

// Tells whether p points into the current text or its terminator, in which case rewriting or
// growing the buffer would destroy the source.
bool CString::holds(const void* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p), begin = reinterpret_cast<uintptr_t>(data_);
    return at >= begin && at < begin + uintptr_t(neededBytes(length_, wide_));
}

// Makes room for n characters in the current form, sets the length and writes the terminator. With
// keep the old characters survive; without it the caller must fill all n. The first block is sized
// exactly, while a later one gets slack: with capacity 100 and 101 bytes needed, the narrow form
// asks for 101 + 25 + 8 = 134. Shrinking leaves the block as it is.
void* CString::setLength(int32_t n, bool keep) {
    const int64_t needed = neededBytes(n, wide_);
    if (data_ != inline_) {
        if (needed > capacity_) {
            const int64_t cap = capacity_;
            // The wide slack is rounded down to a multiple of 4, so the block holds whole
            // characters: capacity 100 and 104 bytes needed give 104 + 24 + 32 = 160.
            const int64_t grown = wide_ ? needed + ((cap / 4) & ~int64_t(3)) + 32 : needed + cap / 4 + 8;
            if (keep) {
                data_ = static_cast<uint8_t*>(poolRealloc(data_, uint64_t(grown)));
            } else {
                poolFree(data_);
                data_ = static_cast<uint8_t*>(poolAlloc(uint64_t(grown)));
            }
            capacity_ = int32_t(grown);
        }
    } else if (needed > kInlineBytes) {
        auto* block = static_cast<uint8_t*>(poolAlloc(uint64_t(needed)));
        if (keep) std::memcpy(block, inline_, size_t(neededBytes(length_, wide_)));
        data_ = block;
        capacity_ = int32_t(needed);
    }
    length_ = n;
    if (wide_)
        wideData()[n] = 0;
    else
        data_[n] = 0;
    return data_;
}

// Widens the first n characters in place. Space is taken for length_, not n, because decodeUTF8
// calls this with n characters decoded and then goes on writing up to length_.
void CString::toWide(int32_t n) {
    if (wide_) return;
    const int64_t needed = neededBytes(length_, true);
    if (data_ != inline_) {
        if (needed > capacity_) {
            data_ = static_cast<uint8_t*>(poolRealloc(data_, uint64_t(needed)));
            capacity_ = int32_t(needed);
        }
    } else if (needed > kInlineBytes) {
        auto* block = static_cast<uint8_t*>(poolAlloc(uint64_t(needed)));
        std::memcpy(block, inline_, size_t(length_) + 1);
        data_ = block;
        capacity_ = int32_t(needed);
    }
    // Last to first, so that every byte is read before its slot is overwritten.
    int32_t* w = wideData();
    w[n] = 0;
    for (int32_t i = n - 1; i >= 0; --i) w[i] = data_[i];
    wide_ = 1;
}

void CString::narrowInPlace() {
    if (!wide_) return;
    const int32_t* w = wideData();
    // Going upwards works here, since byte i lies before the next unread unit at byte 4i + 4. Only
    // the low byte of a code is kept, so 321 becomes 65; the loop includes the terminator.
    for (int32_t i = 0; i <= length_; ++i) data_[i] = uint8_t(w[i]);
    wide_ = 0;
}

void CString::copyNarrow(const CString& source) {
    *this = source;
    narrowInPlace();
}

void CString::assignWide(const int32_t* units) {
    int32_t n = 0;
    while (units[n]) ++n;
    if (!wide_) resetTo(true);
    setLength(n, false);
    std::memcpy(data_, units, size_t(n) * 4);
}

// Appends each byte as a character of its own, with no UTF-8 decoding, so 0xC3 0xA9 adds two
// characters. The bytes must lie outside this string's buffer, which setLength may move; the +=
// operators copy first for that reason.
void CString::appendBytes(const uint8_t* bytes, int32_t n) {
    const int32_t old = length_;
    setLength(old + n, true);
    if (wide_) {
        int32_t* w = wideData() + old;
        for (int32_t i = 0; i < n; ++i) w[i] = bytes[i];
    } else {
        std::memcpy(data_ + old, bytes, size_t(n));
    }
}

CString& CString::operator+=(const CString& other) {
    if (this == &other) {
        // Growing would move the very buffer being read.
        const CString copy(other);
        return *this += copy;
    }
    if (other.wide_) {
        // A narrow string is converted before wide text is added, while narrow text added to a
        // wide string is widened by appendBytes.
        if (!wide_) toWide(length_);
        const int32_t old = length_;
        setLength(old + other.length_, true);
        std::memcpy(wideData() + old, other.data_, size_t(other.length_) * 4);
    } else {
        appendBytes(other.data_, other.length_);
    }
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (holds(text)) {
        const CString copy(text); // growing would move the very buffer being read
        return *this += copy;
    }
    appendBytes(reinterpret_cast<const uint8_t*>(text), int32_t(std::strlen(text)));
    return *this;
}

void CString::appendChar(uint8_t c) {
    appendBytes(&c, 1);
}

CString operator+(const CString& a, const char* b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const char* a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

// Both ends are clamped: from "hello", mid(3, 10) gives "lo" and mid(-2, 3) gives "hel", as
// raising the start does not shorten the count. A count of -1 means up to the end; other counts
// below 1 give an empty string. A piece with characters keeps its source's form.
CString CString::mid(int32_t start, int32_t count) const {
    if (start < 0) start = 0;
    if (start > length_) start = length_;
    if (count == -1 || int64_t(start) + count > length_) count = length_ - start;
    CString result;
    if (count < 1) return result;
    if (wide_) result.resetTo(true);
    result.setLength(count, false);
    const int width = wide_ ? 4 : 1;
    std::memcpy(result.data_, data_ + size_t(start) * width, size_t(count) * width);
    return result;
}

int32_t CString::find(const CString& needle, int32_t from) const {
    const int32_t nlen = needle.length_;
    if (nlen == 0 || from >= length_) return -1;
    if (from < 0) from = 0;
    return withChars(*this, [&](auto hay) {
        return withChars(needle, [&](auto nd) { return findIn(hay, length_, nd, nlen, from); });
    });
}

// from is the highest start position to try; -1, or a position too near the end for the needle,
// means the last one that fits. In "abcabc", "abc" from 2 is found at 0.
int32_t CString::findLast(const CString& needle, int32_t from) const {
    const int32_t nlen = needle.length_;
    if (nlen == 0 || nlen > length_) return -1;
    const int32_t start = (from == -1 || from > length_ - nlen) ? length_ - nlen : from;
    return withChars(*this, [&](auto hay) {
        return withChars(needle, [&](auto nd) { return findLastIn(hay, nd, nlen, start); });
    });
}

int32_t CString::compare(const CString& a, const CString& b) {
    return withChars(a, [&](auto ca) {
        return withChars(b, [&](auto cb) { return compareIn(ca, a.length_, cb, b.length_); });
    });
}

bool CString::operator==(const char* text) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const int32_t n = int32_t(std::strlen(text));
    if (n != length_) return false;
    return withChars(*this, [&](auto chars) { return compareIn(chars, n, bytes, n) == 0; });
}

// Saves the tail, cuts the string at start, then appends other and the tail. With "abcdef", start
// 1, count 2 and "X", the tail is "def", the cut leaves "a" and the result is "aXdef". A count of
// 0 inserts.
void CString::replace(int32_t start, int32_t count, const CString& other) {
    if (start < 0) start = 0;
    if (start > length_) start = length_; // at or past the end: append
    if (count < 0) count = 0;
    const CString tail = int64_t(start) + count < length_ ? mid(start + count) : CString();
    if (this == &other) {
        const CString copy(other); // cutting this string would change the text to insert
        setLength(start, true);
        *this += copy;
    } else {
        setLength(start, true);
        *this += other;
    }
    *this += tail;
}

void CString::replaceC(int32_t start, int32_t count, const char* text) {
    replace(start, count, CString(text));
}

void CString::replaceAll(const char* from, const char* to) {
    if (!*from) return;
    // Both texts are copied first, since they may point into the buffer that replace rewrites.
    const CString needle(from);
    const CString replacement(to);
    for (int32_t position = 0;;) {
        const int32_t found = find(needle, position);
        if (found < 0) return;
        replace(found, needle.length_, replacement);
        // Going on behind the inserted text keeps a replacement that contains the needle from
        // being matched again: "a" to "aa" turns "aba" into "aabaa" and ends.
        position = found + replacement.length_;
    }
}

CString CString::trimmed() const {
    int32_t first = 0, last = length_ - 1;
    while (first <= last && isBlank(charAt(first))) ++first;
    while (last >= first && isBlank(charAt(last))) --last;
    // For blank text the loops stop with last one below first, so the count is 0 and never the -1
    // that means up to the end.
    return mid(first, last - first + 1);
}

// Codes above 255 stay as they are, and the result for 128 to 255 depends on the C locale.
CString CString::toLower() const {
    CString result(*this);
    // Only 0..255 go through tolower, the range it is defined for.
    if (wide_) {
        int32_t* w = result.wideData();
        for (int32_t i = 0; i < length_; ++i)
            if (w[i] >= 0 && w[i] <= 255) w[i] = std::tolower(w[i]);
    } else {
        for (int32_t i = 0; i < length_; ++i) result.data_[i] = uint8_t(std::tolower(result.data_[i]));
    }
    return result;
}

// Adds copies of the pieces, which the array owns. "a;b;" split at ";" gives "a", "b" and an empty
// piece for the text after the last separator, which skipEmpty drops; an empty string gives no
// piece at all.
void CString::split(CArray<CString*>& pieces, int32_t separator, bool skipEmpty, bool clear) const {
    if (clear) pieces.clear();
    int32_t position = 0;
    for (;;) {
        int32_t p = position;
        if (wide_ || (separator >= 0 && separator <= 255))
            while (p < length_ && charAt(p) != separator) ++p;
        else
            p = length_;
        if (p < length_) {
            if (p > position)
                pieces.add(mid(position, p - position));
            else if (!skipEmpty)
                pieces.addNew();
            position = p + 1;
            continue;
        }
        if (position < length_)
            pieces.add(mid(position));
        else if (position > 0 && !skipEmpty)
            pieces.addNew();
        return;
    }
}

// Decodes up to a zero code point, the end, or a sequence cut off by the end. While it runs,
// length_ is the room set aside and pos the characters written. fromUTF8 starts with the byte
// count, which is never too small; fromUTF8Z starts with 0 and grows by 32 at a time.
void CString::decodeUTF8(const uint8_t* p, const uint8_t* end, int32_t initialLength) {
    resetTo(false);
    setLength(initialLength, false);
    int32_t pos = 0;
    while (p < end) {
        const uint8_t b0 = p[0];
        const ptrdiff_t left = end - p;
        int32_t c;
        if (b0 < 0x80) {
            c = b0;
            p += 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            if (left < 2) break;
            c = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
            p += 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            if (left < 3) break;
            // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC, which is above 255 and so makes the
            // string wide.
            c = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            p += 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            if (left < 4) break;
            c = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            p += 4;
        } else {
            ++p; // a continuation byte or 11111xxx cannot start a sequence
            continue;
        }
        if (c == 0) break;
        if (pos == length_) setLength(length_ + 32, true);
        if (c > 255 && !wide_) toWide(pos);
        if (wide_)
            wideData()[pos] = c;
        else
            data_[pos] = uint8_t(c);
        ++pos;
    }
    setLength(pos, true);
}

void CString::fromUTF8(const void* bytes, int32_t count) {
    if (count < 0) count = 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    decodeUTF8(p, p + count, count);
}

void CString::fromUTF8Z(const char* bytes) {
    // The input ends at its first 0 byte, so a sequence cut off by the terminator ends the text
    // instead of reading past it.
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    decodeUTF8(p, p + std::strlen(bytes), 0);
}

// On return the buffer's capacity tells the size of the result, the bytes plus one terminator;
// toStdString subtracts that one again.
void CString::toUTF8(CArray<uint8_t>& buffer) const {
    buffer.allocate(length_);
    int32_t pos = 0;
    auto room = [&](int32_t n) {
        if (pos + n <= buffer.capacity) return;
        int32_t c = buffer.capacity;
        while (c < pos + n) c = arrayGrowOnce(c);
        buffer.setCapacity(c);
    };
    for (int32_t i = 0; i < length_; ++i) {
        // Unsigned, so that negative units count as values above 0x10FFFF.
        const uint32_t c = uint32_t(charAt(i));
        if (c < 0x80) {
            room(1);
            buffer.data[pos++] = uint8_t(c);
        } else if (c <= 0x7FF) {
            room(2);
            buffer.data[pos++] = uint8_t(0xC0 | c >> 6);
            buffer.data[pos++] = uint8_t(0x80 | (c & 0x3F));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            room(4);
            buffer.data[pos++] = uint8_t(0xF0 | c >> 18);
            buffer.data[pos++] = uint8_t(0x80 | (c >> 12 & 0x3F));
            buffer.data[pos++] = uint8_t(0x80 | (c >> 6 & 0x3F));
            buffer.data[pos++] = uint8_t(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFF)) {
            room(3);
            buffer.data[pos++] = uint8_t(0xE0 | c >> 12);
            buffer.data[pos++] = uint8_t(0x80 | (c >> 6 & 0x3F));
            buffer.data[pos++] = uint8_t(0x80 | (c & 0x3F));
        }
        // Surrogates and values above 0x10FFFF have no UTF-8 form and are left out.
    }
    // A buffer that is exactly full needs one more byte for the terminator; otherwise only the
    // recorded capacity is lowered.
    if (pos == buffer.capacity)
        buffer.setCapacity(pos + 1);
    else
        buffer.capacity = pos + 1;
    buffer.data[pos] = 0;
}

std::string CString::toStdString() const {
    CArray<uint8_t> buffer;
    toUTF8(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.data), size_t(buffer.capacity) - 1);
}

// --- Owned string array ---------------------------------------------------------------------------

CArray<CString*>::CArray(const CArray& other) : CArrayBase<CString*>() {
    // Each string is copied, because with shared pointers both arrays would delete the same
    // strings.
    setCapacity(other.count);
    for (int32_t i = 0; i < other.count; ++i) append(new CString(*other.data[i]));
}

CArray<CString*>& CArray<CString*>::operator=(const CArray& other) {
    if (this == &other) return *this;
    clear();
    reserve(other.count);
    for (int32_t i = 0; i < other.count; ++i) append(new CString(*other.data[i]));
    return *this;
}

CString* CArray<CString*>::append(CString* s) {
    CArrayBase<CString*>::add(s);
    return s;
}

CString* CArray<CString*>::add(const CString& text) {
    return append(new CString(text));
}

CString* CArray<CString*>::addNew() {
    return append(new CString());
}

CString* CArray<CString*>::addCString(const char* text) {
    return append(new CString(text));
}

void CArray<CString*>::removeAt(int32_t i) {
    delete data[i];
    CArrayBase<CString*>::removeAt(i);
}

// New slots get empty strings rather than null, so they can be used at once; shrinking deletes the
// surplus from the back.
void CArray<CString*>::setCount(int32_t n) {
    if (n > count) {
        reserve(n);
        while (count < n) data[count++] = new CString();
    } else {
        deleteRange(data, count, n);
        count = n;
    }
}

// from is one past the first index deleted and to is the last: 5 and 3 delete entries 4 and 3. The
// caller has to set count afterwards.
void CArray<CString*>::deleteRange(CString** storage, int32_t from, int32_t to) {
    for (int32_t i = from - 1; i >= to; --i) delete storage[i];
}

void CArray<CString*>::clear() {
    deleteRange(data, count, 0);
    count = 0;
}

} // namespace qel
