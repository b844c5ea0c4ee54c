// Input streams: qel::CInputStream (a source of bytes) and qel::CPosInputStream (with a position).
//
// Every format of the system is read through these: presets, banks, plug-in state, application
// data, compiled documents, data sets, sound files and channel messages. Values are little-endian
// unless the reader's name ends in BE. A string is a uint32_t byte count and that many UTF-8 bytes.
// Every operation but getDirectPointer returns an error (null on success); a typed read leaves its
// destination unchanged when it fails. No operation rewinds after a failure.
//
// Streams hand their data to outside readers (files, host state): counts read from a stream are
// checked before they size anything, so a damaged count fails instead of allocating.
//
// Threads: a stream is used by one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace qel {

constexpr char kErrInputStreamTooLarge[] =
    "@qelstr_CInputStream_readBuffer_TooLarge Buffer size %1 too large in readBuffer().";
constexpr char kErrInputStreamStringDataTooLong[] =
    "@qelstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().";
constexpr char kErrPosStreamPositionAbove2GB[] =
    "@qelstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed 2 GB.";
constexpr char kErrPosStreamSizeAbove2GB[] =
    "@qelstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.";

// Longest string readString accepts, in UTF-8 bytes.
constexpr uint32_t kMaxStreamStringBytes = 61440;
// Largest piece the base skip reads at a time.
constexpr int32_t kSkipChunkBytes = 32768;

class CInputStream {
public:
    virtual ~CInputStream() = default;

    // Read-only pointer to the next unread byte when the data lies in memory that outlives the
    // stream, else null.
    virtual const uint8_t* getDirectPointer();
    // Advances past count bytes (count <= 0 does nothing). Base: reads and drops them in pieces of
    // at most 32,768 bytes.
    [[nodiscard]] virtual CError* skip(int32_t count);
    // Reads exactly count bytes or fails.
    [[nodiscard]] virtual CError* read(void* destination, int32_t count) = 0;
    // Reads up to *count bytes and sets *count to the number read. Base: read of the full count.
    [[nodiscard]] virtual CError* readAvailable(void* destination, int32_t* count);

    [[nodiscard]] CError* readUInt8(uint8_t* value);
    [[nodiscard]] CError* readInt16(int16_t* value);
    [[nodiscard]] CError* readUInt16(uint16_t* value);
    [[nodiscard]] CError* readUInt16BE(uint16_t* value);
    [[nodiscard]] CError* readUInt32(uint32_t* value);
    [[nodiscard]] CError* readUInt32BE(uint32_t* value);
    [[nodiscard]] CError* readDouble(double* value);
    // IEEE 754 80-bit extended, big-endian (AIFF sample rates), as a double.
    [[nodiscard]] CError* readExtendedBE(double* value);
    // uint32_t count n, then n bytes into the array (its previous content is dropped).
    [[nodiscard]] CError* readBuffer(CArray<uint8_t>& data);
    // Reads exactly count bytes into data (its previous content dropped). The array grows with the
    // bytes that really arrive, so a damaged count fails at the end of the stream without first
    // sizing the array from it.
    [[nodiscard]] CError* readGrowing(CArray<uint8_t>& data, int32_t count);
    // uint32_t count n, then skips n bytes.
    [[nodiscard]] CError* skipBuffer();
    // uint32_t byte count (at most 61,440) and UTF-8 bytes into the string.
    [[nodiscard]] CError* readString(CString& text);
    // A fixed field of count bytes, each one 8-bit character, cut at the first zero byte.
    [[nodiscard]] CError* readFixedString(int32_t count, CString& text);
    // One zlib compressed data block whose id must be expectedId (CZipStream.h).
    [[nodiscard]] CError* readCompressedData(CArray<uint8_t>& data, uint32_t expectedId);
    // One NRPK compressed data block whose id must be expectedId (CNrpk.h).
    [[nodiscard]] CError* readCompressedDataNRPK(CArray<uint8_t>& data, uint32_t expectedId);
};

class CPosInputStream : public CInputStream, public virtual CPosStream {};

inline uint32_t loadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Converts the ten big-endian bytes of an 80-bit extended float to a double.
double extendedToDouble(const uint8_t bytes[10]);
// Converts a double to ten big-endian bytes of an 80-bit extended float.
void doubleToExtended(double value, uint8_t bytes[10]);

} // namespace qel
