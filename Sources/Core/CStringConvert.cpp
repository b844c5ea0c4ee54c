// Number-to-text and text-to-number conversions of CString, independent of the C library's locale.
#include "Core/CString.h"

#include <cmath>

namespace qel {

namespace {

constexpr int32_t kMaxNumberWidth = 129;
// Decimals beyond any double's precision; keeps fromFixed's text bounded.
constexpr uint32_t kMaxFixedDecimals = 340;

char digitChar(uint32_t d) {
    return char(d < 10 ? '0' + d : 'A' + (d - 10));
}

// Text of a magnitude in a radix, zero-padded to width (the sign counts), "-" in front when negative.
CString integerText(uint64_t magnitude, bool negative, int32_t width, int32_t radix) {
    char reversed[kMaxNumberWidth + 72];
    int32_t n = 0;
    if (magnitude == 0) {
        reversed[n++] = '0';
    } else {
        const auto r = uint64_t(radix);
        while (magnitude) {
            reversed[n++] = digitChar(uint32_t(magnitude % r));
            magnitude /= r;
        }
    }
    if (width > kMaxNumberWidth) width = kMaxNumberWidth;
    const int32_t digitWidth = negative ? width - 1 : width;
    while (n < digitWidth) reversed[n++] = '0';
    if (negative) reversed[n++] = '-';
    char text[sizeof reversed + 1];
    for (int32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    text[n] = 0;
    return CString(text);
}

uint64_t magnitudeOf(int64_t v) {
    return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
}

int32_t hexDigit(uint32_t c) {
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    return -1;
}

// Optional "-", then decimal digits, or hexadecimal digits after "0x"/"0X", "#" or "$". The value is
// the 32-bit pattern of the magnitude, negated after "-"; a magnitude above 0xFFFFFFFF fails rather
// than wrapping into a different number.
template <class C> bool parseInt(const C* p, int32_t& result) {
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    bool hex = false;
    if (p[0] == '0') {
        if (p[1] == 0) {
            result = 0;
            return true;
        }
        if (p[1] == 'x' || p[1] == 'X') {
            hex = true;
            p += 2;
        } else {
            p += 1;
        }
    } else if (p[0] == '#' || p[0] == '$') {
        hex = true;
        ++p;
    }
    if (*p == 0) return false;
    const uint64_t base = hex ? 16 : 10;
    uint64_t value = 0;
    for (; *p; ++p) {
        int32_t d = hex ? hexDigit(uint32_t(*p)) : (*p >= '0' && *p <= '9' ? int32_t(*p - '0') : -1);
        if (d < 0) return false;
        value = value * base + uint64_t(d);
        if (value > 0xFFFFFFFFu) return false;
    }
    const auto bits = uint32_t(negative ? 0u - uint32_t(value) : uint32_t(value));
    result = int32_t(bits);
    return true;
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

// Beyond this the accumulated fraction digits would overflow to infinity and the result turn NaN;
// further digits cannot change a double of that size anyway.
constexpr double kFractionLimit = 1e300;
// Exponents beyond this already give infinity or zero; the cap keeps the 32-bit count from wrapping.
constexpr int32_t kExponentLimit = 100000;

// Powers of ten up to 10^22 are exact doubles.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// value x 10^k. Within the exact powers the product or quotient is rounded once, so short decimals
// read as the double nearest to them ("0.5" is 0.5, "2e3" is 2000). The C library's exp10 is not
// correctly rounded everywhere (10^-1 and 10^3 come out one unit off), so it only serves the
// exponents beyond the table.
double scaleByPow10(double value, int32_t k) {
    if (k >= 0 && k <= 22) return value * kExactPow10[k];
    if (k < 0 && k >= -22) return value / kExactPow10[-k];
    return value * exp10(double(k));
}

} // namespace

CString CString::fromInt(int32_t value, int32_t width, int32_t radix) {
    return integerText(magnitudeOf(value), value < 0, width, radix);
}

CString CString::fromInt64(int64_t value, int32_t width, int32_t radix) {
    return integerText(magnitudeOf(value), value < 0, width, radix);
}

CString CString::fromInt16(int16_t value, int32_t width, int16_t radix) {
    return integerText(magnitudeOf(value), value < 0, width, radix);
}

CString CString::fromFixed(int64_t value, uint32_t decimals) {
    // Digits least significant first, the point after the decimals-th, then reversed.
    char reversed[kMaxFixedDecimals + 24];
    int32_t n = 0;
    uint64_t magnitude = magnitudeOf(value);
    if (decimals > kMaxFixedDecimals) decimals = kMaxFixedDecimals;
    for (uint32_t i = 0; i < decimals; ++i) {
        reversed[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    reversed[n++] = '.';
    if (magnitude == 0) reversed[n++] = '0';
    while (magnitude) {
        reversed[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (value < 0) reversed[n++] = '-';
    char text[sizeof reversed + 1];
    for (int32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
    text[n] = 0;
    return CString(text);
}

int32_t CString::toInt(int32_t defaultValue, bool* ok) const {
    int32_t value = 0;
    const bool parsed = isWide() ? parseInt(reinterpret_cast<const uint32_t*>(wideChars()), value)
                                 : parseInt(narrowChars(), value);
    if (ok) *ok = parsed;
    return parsed ? value : defaultValue;
}

bool CString::toBool(bool defaultValue, bool* ok) const {
    bool result = defaultValue;
    bool parsed = true;
    if (*this == "0" || *this == "false") {
        result = false;
    } else if (*this == "1" || *this == "true") {
        result = true;
    } else {
        double value = toDouble(&parsed);
        if (parsed) result = value <= -0.5 || value >= 0.5;
    }
    if (ok) *ok = parsed;
    return result;
}

double CString::toDouble(bool* ok) const {
    return isWide() ? parseDouble<uint32_t>(reinterpret_cast<const uint32_t*>(wideChars()), ok)
                    : parseDouble<uint8_t>(narrowChars(), ok);
}

template <class C> double parseDouble(const C* p, bool* ok) {
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    int32_t integerDigits = 0;
    for (; isDigit(uint32_t(*p)); ++p, ++integerDigits) value = value * 10.0 + double(*p - '0');

    bool hasSeparator = false;
    double fraction = 0.0;
    int32_t fractionDigits = 0; // digits seen
    int32_t fractionScale = 0;  // digits accumulated into fraction
    if (*p == '.' || *p == ',') {
        hasSeparator = true;
        for (++p; isDigit(uint32_t(*p)); ++p, ++fractionDigits) {
            if (fraction < kFractionLimit) {
                fraction = fraction * 10.0 + double(*p - '0');
                ++fractionScale;
            }
        }
    }

    bool hasExponent = false;
    int32_t exponentDigits = 0;
    int32_t exponent = 0;
    const bool digitsBefore = hasSeparator ? fractionDigits > 0 : integerDigits > 0;
    if ((*p == 'e' || *p == 'E') && digitsBefore) {
        hasExponent = true;
        bool negativeExponent = false;
        ++p;
        if (*p == '-' || *p == '+') {
            negativeExponent = *p == '-';
            ++p;
        }
        for (; isDigit(uint32_t(*p)); ++p, ++exponentDigits) {
            if (exponent < kExponentLimit) exponent = exponent * 10 + int32_t(*p - '0');
        }
        if (negativeExponent) exponent = -exponent;
    }

    bool success;
    if (*p != 0) {
        // A character that belongs to no part: what was read before it stands, except that a broken
        // fraction (no exponent started) is dropped whole.
        success = false;
        if (!hasExponent) fractionScale = 0;
    } else if (hasExponent) {
        success = exponentDigits > 0;
    } else if (hasSeparator) {
        success = fractionDigits > 0;
    } else {
        success = integerDigits > 0;
    }

    if (fractionScale > 0) value += scaleByPow10(fraction, -fractionScale);
    if (exponent != 0) value = scaleByPow10(value, exponent);
    if (negative) value = -value;
    if (ok) *ok = success;
    return value;
}

template double parseDouble<uint8_t>(const uint8_t* text, bool* ok);
template double parseDouble<uint32_t>(const uint32_t* text, bool* ok);

} // namespace qel
