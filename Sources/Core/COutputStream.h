// Output streams: qel::COutputStream (a sink of bytes) and qel::CPosOutputStream (with a position).
//
// Writers put values as little-endian bytes through write (BE forms big-endian). A string is written
// as a uint32_t UTF-8 byte count and the bytes, with no length limit (readers refuse more than 61,440).
// Every operation returns an error, null on success.
//
// Threads: a stream is used by one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace qel {

class COutputStream {
public:
    virtual ~COutputStream() = default;

    // Writes all count bytes or fails.
    [[nodiscard]] virtual CError* write(const void* source, int32_t count) = 0;
    // Writes 8-bit characters (code points 0-255, up to the first zero) as UTF-8, then a zero byte
    // when terminator is set. Base: staged in 512 bytes, one write per full stage.
    [[nodiscard]] virtual CError* writeUTF8(const uint8_t* characters, bool terminator);
    // The same for 32-bit code points; surrogates and values above 0x10FFFF are dropped.
    [[nodiscard]] virtual CError* writeWideUTF8(const int32_t* characters, bool terminator);

    [[nodiscard]] CError* writeUInt8(uint8_t value);
    [[nodiscard]] CError* writeInt16(int16_t value);
    [[nodiscard]] CError* writeUInt16(uint16_t value);
    [[nodiscard]] CError* writeUInt16BE(uint16_t value);
    [[nodiscard]] CError* writeUInt32(uint32_t value);
    [[nodiscard]] CError* writeUInt32BE(uint32_t value);
    [[nodiscard]] CError* writeDouble(double value);
    [[nodiscard]] CError* writeExtendedBE(double value);
    // uint32_t count, then the array's bytes.
    [[nodiscard]] CError* writeBuffer(const CArray<uint8_t>& data);
    [[nodiscard]] CError* writeBuffer(const void* data, int32_t count);
    // uint32_t UTF-8 byte count, then the UTF-8 bytes, no terminator.
    [[nodiscard]] CError* writeString(const CString& text);
    // One zlib compressed data block (CZipStream.h), compression level 5.
    [[nodiscard]] CError* writeCompressedData(const CArray<uint8_t>& data, uint32_t id);
    // One NRPK compressed data block (CNrpk.h).
    [[nodiscard]] CError* writeCompressedDataNRPK(const CArray<uint8_t>& data, uint32_t id);
};

class CPosOutputStream : public COutputStream, public virtual CPosStream {};

// Encodes one code point as UTF-8 into out (room for 4 bytes); returns the byte count, 0 for
// surrogates and values above 0x10FFFF.
inline int encodeUTF8(uint32_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFF)) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    if (c >= 0x10000 && c <= 0x10FFFF) {
        out[0] = uint8_t(0xF0 | (c >> 18));
        out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[3] = uint8_t(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

} // namespace qel
