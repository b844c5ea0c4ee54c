// Builders of sound-file bytes for the sound-file tests: chunks and containers of RIFF/WAVE, RF64,
// Wave64 and AIFF/AIFC, assembled by hand so that every field can be set to a hostile value.
#pragma once

#include "Core/CMemoryReader.h"
#include "Other/CWaveFile.h"
#include "Support/ErrorText.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace wavetest {

using qel::test::errorMessage;

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
}
inline void le16(Bytes& b, uint32_t v) {
    put8(b, v);
    put8(b, v >> 8);
}
inline void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
inline void le64(Bytes& b, uint64_t v) {
    le32(b, uint32_t(v));
    le32(b, uint32_t(v >> 32));
}
inline void be16(Bytes& b, uint32_t v) {
    put8(b, v >> 8);
    put8(b, v);
}
inline void be32(Bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
inline void id4(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}
inline void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
inline void text(Bytes& b, const std::string& s, bool terminator = true) {
    for (char c : s) b.push_back(uint8_t(c));
    if (terminator) b.push_back(0);
}

// A RIFF-style chunk: id, uint32_t little-endian size (the body's unless given), body, pad after odd.
inline Bytes chunk(const char* id, const Bytes& body, int64_t sizeField = -1, bool pad = true) {
    Bytes b;
    id4(b, id);
    le32(b, sizeField >= 0 ? uint32_t(sizeField) : uint32_t(body.size()));
    append(b, body);
    if (pad && (body.size() & 1)) b.push_back(0);
    return b;
}

// An AIFF chunk: id, uint32_t big-endian size, body, pad after odd.
inline Bytes chunkBE(const char* id, const Bytes& body, int64_t sizeField = -1) {
    Bytes b;
    id4(b, id);
    be32(b, sizeField >= 0 ? uint32_t(sizeField) : uint32_t(body.size()));
    append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

// "RIFF" (or "RF64"), size, "WAVE", chunks. The size field counts what follows unless given.
inline Bytes riff(std::initializer_list<Bytes> chunks, int64_t sizeField = -1, const char* id = "RIFF") {
    Bytes body;
    id4(body, "WAVE");
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    id4(b, id);
    le32(b, sizeField >= 0 ? uint32_t(sizeField) : uint32_t(body.size()));
    append(b, body);
    return b;
}

inline Bytes fmtBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits) {
    Bytes b;
    le16(b, tag);
    le16(b, channels);
    le32(b, rate);
    le32(b, rate * blockAlign);
    le16(b, blockAlign);
    le16(b, bits);
    return b;
}

inline void guid(Bytes& b, const qel::TWaveGUID& g) {
    le32(b, g.data1);
    le16(b, g.data2);
    le16(b, g.data3);
    b.insert(b.end(), g.data4, g.data4 + 8);
}

constexpr qel::TWaveGUID kPCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr qel::TWaveGUID kFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr qel::TWaveGUID kW64Riff = {
    0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr qel::TWaveGUID kW64Wave = {
    0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr qel::TWaveGUID kW64Fmt = {
    0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr qel::TWaveGUID kW64Data = {
    0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr qel::TWaveGUID kW64Marker = {
    0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
constexpr qel::TWaveGUID kW64Summary = {
    0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};

// Extensible "fmt " body.
inline Bytes fmtExtBody(uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits,
                        uint32_t validBits, uint32_t mask, const qel::TWaveGUID& sub,
                        uint32_t extensionSize = 22) {
    Bytes b = fmtBody(0xFFFE, channels, rate, blockAlign, bits);
    le16(b, extensionSize);
    le16(b, validBits);
    le32(b, mask);
    guid(b, sub);
    return b;
}

// A Wave64 chunk: GUID, uint64_t size including the 24-byte header (unless given), body, pad to 8.
constexpr uint64_t kBodySize = ~0ull;
inline Bytes w64Chunk(const qel::TWaveGUID& g, const Bytes& body, uint64_t sizeField = kBodySize) {
    Bytes b;
    guid(b, g);
    le64(b, sizeField != kBodySize ? sizeField : uint64_t(body.size() + 24));
    append(b, body);
    while (b.size() % 8) b.push_back(0);
    return b;
}

inline Bytes wave64(std::initializer_list<Bytes> chunks) {
    Bytes body;
    guid(body, kW64Wave);
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    guid(b, kW64Riff);
    le64(b, body.size() + 24);
    append(b, body);
    return b;
}

// 80-bit extended big-endian of a positive integer rate.
inline void extended(Bytes& b, uint32_t rate) {
    int exponent = 31;
    uint32_t m = rate;
    while (!(m & 0x80000000u)) {
        m <<= 1;
        --exponent;
    }
    be16(b, uint32_t(16383 + exponent));
    be32(b, m);
    be32(b, 0);
}

inline Bytes commBody(uint32_t channels, uint32_t frames, uint32_t bits, uint32_t rate,
                      const char* compression) {
    Bytes b;
    be16(b, channels);
    be32(b, frames);
    be16(b, bits);
    extended(b, rate);
    if (compression) {
        id4(b, compression);
        b.push_back(0); // empty pascal name
        b.push_back(0);
    }
    return b;
}

inline Bytes ssndBody(const Bytes& samples, uint32_t offset = 0) {
    Bytes b;
    be32(b, offset);
    be32(b, 0);
    b.insert(b.end(), offset, 0);
    append(b, samples);
    return b;
}

inline Bytes form(const char* type, std::initializer_list<Bytes> chunks, int64_t sizeField = -1) {
    Bytes body;
    id4(body, type);
    for (const Bytes& c : chunks) append(body, c);
    Bytes b;
    id4(b, "FORM");
    be32(b, sizeField >= 0 ? uint32_t(sizeField) : uint32_t(body.size()));
    append(b, body);
    return b;
}

inline Bytes cuePoint(uint32_t id, uint32_t position, const char* chunkId, uint32_t blockStart,
                      uint32_t sampleOffset) {
    Bytes b;
    le32(b, id);
    le32(b, position);
    id4(b, chunkId);
    le32(b, 0);
    le32(b, blockStart);
    le32(b, sampleOffset);
    return b;
}

// "LIST" of a type ("INFO", "adtl", ...) with its sub-chunks.
inline Bytes list(const char* type, std::initializer_list<Bytes> subChunks) {
    Bytes b;
    id4(b, type);
    for (const Bytes& c : subChunks) append(b, c);
    return chunk("LIST", b);
}

// "labl": the cue id, then the text bytes as given.
inline Bytes labl(uint32_t id, const Bytes& textBytes) {
    Bytes b;
    le32(b, id);
    append(b, textBytes);
    return chunk("labl", b);
}

// "smpl" body: header with the given loop count and data size, then `loopsPresent` loops (loop i
// from 10 i to 10 i + 5) and, when `withData`, the sampler data bytes.
inline Bytes smplBody(uint32_t loops, uint32_t dataBytes, uint32_t loopsPresent, bool withData = false) {
    Bytes b;
    for (uint32_t v : {1u, 2u, 3u, 60u, 0u, 0u, 0u}) le32(b, v);
    le32(b, loops);
    le32(b, dataBytes);
    for (uint32_t i = 0; i < loopsPresent; ++i)
        for (uint32_t v : {i, 0u, 10u * i, 10u * i + 5, 0u, 1u}) le32(b, v);
    if (withData) b.insert(b.end(), dataBytes, 0x5A);
    return b;
}

// A sound file opened from bytes in memory.
struct MemoryWave {
    explicit MemoryWave(const Bytes& bytes) : data(bytes), reader(data.data(), int32_t(data.size())) {}
    std::string open() { return errorMessage(wave.openFile(&reader)); }

    Bytes data;
    qel::CMemoryReader reader;
    qel::CWaveFile wave;
};

} // namespace wavetest
