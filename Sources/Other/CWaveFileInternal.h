// Shared pieces of the sound-file reader and writer: chunk ids, GUIDs, message arguments.
#pragma once

#include "Other/CWaveFile.h"

#include <cstdint>
#include <cstdio>

namespace qel::wave {

// A four-character id as the four stored bytes read as a little-endian uint32_t.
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

// Value rounded half away from zero.
inline double roundHalfAway(double y) {
    return y >= 0.0 ? __builtin_floor(y + 0.5) : -__builtin_floor(0.5 - y);
}

} // namespace qel::wave
