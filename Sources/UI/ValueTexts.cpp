#include "UI/ValueTexts.h"

#include <cstdio>

namespace qel {

namespace {

bool isDigit(int32_t c) {
    return c >= '0' && c <= '9';
}

// Skips at most three digits at i; false when a fourth follows.
bool skipDigits(const CString& text, int32_t& i) {
    int32_t n = 0;
    while (i < text.length() && isDigit(text[i])) {
        ++i;
        if (++n > 3) return false;
    }
    return true;
}

bool isDoubleConversion(int32_t c) {
    return c == 'f' || c == 'e' || c == 'g' || c == 'F' || c == 'E' || c == 'G' || c == 'a';
}

bool isFlag(int32_t c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Checks the 8-bit form, which is the one printf reads.
bool isValidNarrowFormat(const CString& format) {
    int32_t conversions = 0;
    const int32_t n = format.length();
    for (int32_t i = 0; i < n; ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < n && format[i] == '%') continue;
        while (i < n && isFlag(format[i])) ++i;
        if (!skipDigits(format, i)) return false;
        if (i < n && format[i] == '.') {
            ++i;
            if (!skipDigits(format, i)) return false;
        }
        if (i < n && format[i] == 'l') ++i;
        if (i >= n || !isDoubleConversion(format[i])) return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

bool isValidNumberFormat(const CString& format) {
    CString narrow;
    narrow.copyNarrow(format);
    return isValidNarrowFormat(narrow);
}

CError* checkNumberFormat(const CString& format) {
    if (isValidNumberFormat(format)) return nullptr;
    return QEL_RAISE(kErrInvalidNumberFormat, format);
}

CString formatNumber(const CString& format, double value) {
    // A 32-bit text is narrowed first: its 8-bit form is what is checked and used.
    CString narrow;
    narrow.copyNarrow(format);
    if (!isValidNarrowFormat(narrow)) return CString();
    char buffer[kMaxFormattedNumberLength + 1];
    // The format was checked above: one double conversion, nothing else to read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, narrow.cStr(), value);
#pragma GCC diagnostic pop
    return CString(buffer);
}

CString channelText(int32_t channel) {
    return CString::fromInt(channel + 1);
}

} // namespace qel
