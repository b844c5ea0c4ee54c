// Shared pieces of the sound-file reader and writer: chunk ids, GUIDs, error helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Other/CWaveFile.h"

namespace qel::wave {

// Location of every failure raised by the sound-file object.
inline const CString& sourcePath() {
    static const CString path("Sources/Other/CWaveFile");
    return path;
}

// A four-character id as the four stored bytes read as a little-endian u32.
constexpr uint64_t fourCC(const char (&s)[5]) {
    return uint64_t(uint8_t(s[0])) | uint64_t(uint8_t(s[1])) << 8 | uint64_t(uint8_t(s[2])) << 16 |
           uint64_t(uint8_t(s[3])) << 24;
}

constexpr TWaveGUID kGuidRiff = {
    0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr TWaveGUID kGuidWave = {
    0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidFmt = {0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidData = {
    0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidBext = {
    0x74786562, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidMarker = {
    0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidSummaryList = {
    0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr TWaveGUID kGuidSubtypePCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr TWaveGUID kGuidSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Decimal text of a number, for message arguments.
inline CString decimal(int64_t v) {
    return CString::fromInt64(v);
}
inline CString udecimal(uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v));
    return CString(buffer);
}

// A new failure raised at `line` with up to four arguments.
inline CError* fail(int32_t line, const char* message, const CString& a1 = emptyString,
                    const CString& a2 = emptyString, const CString& a3 = emptyString,
                    const CString& a4 = emptyString) {
    return raiseError(nullptr, sourcePath(), line, emptyString, CString(message), a1, a2, a3, a4,
                      emptyString);
}

// Passes a callee's failure on with this location added.
inline CError* wrap(CError* cause, int32_t line) {
    return raiseError(cause, sourcePath(), line, emptyString, emptyString, emptyString, emptyString,
                      emptyString, emptyString, emptyString);
}

// Value rounded half away from zero.
inline double roundHalfAway(double y) {
    return y >= 0.0 ? __builtin_floor(y + 0.5) : -__builtin_floor(0.5 - y);
}

} // namespace qel::wave

// Returns the failure of `expr`, wrapped with the current line.
#define QEL_WAVE_TRY(expr)                                                                                   \
    do {                                                                                                     \
        if (::qel::CError* waveError_ = (expr)) return ::qel::wave::wrap(waveError_, __LINE__);              \
    } while (0)
