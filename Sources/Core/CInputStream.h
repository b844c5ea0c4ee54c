// Input streams: qel::CInputStream (a source of bytes) and qel::CPosInputStream (with a position).
//
// Every format of the system is read through these: presets, banks, plug-in state, application
// data, compiled documents, data sets, sound files and channel messages. Values are little-endian
// unless the reader's name ends in BE. A string is a u32 byte count and that many UTF-8 bytes.
// Every operation but getDirectPointer returns an error (null on success); a typed read leaves its
// destination unchanged when it fails. No operation rewinds after a failure.
//
// Streams hand their data to outside readers (files, host state): counts read from a stream are
// checked before they size anything, so a damaged count fails instead of allocating.
//
// Threads: a stream is used by one thread at a time.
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

using i16 = int16_t;
using u16 = uint16_t;

// Longest string readString accepts, in UTF-8 bytes.
constexpr u32 kMaxStreamStringBytes = 61440;
// Largest piece the base skip reads at a time.
constexpr i32 kSkipChunkBytes = 32768;

class CInputStream {
public:
    virtual ~CInputStream() = default;

    // Read-only pointer to the next unread byte when the data lies in memory that outlives the
    // stream, else null.
    virtual const u8* getDirectPointer();
    // Advances past count bytes (count <= 0 does nothing). Base: reads and drops them in pieces of
    // at most 32,768 bytes.
    [[nodiscard]] virtual CError* skip(i32 count);
    // Reads exactly count bytes or fails.
    [[nodiscard]] virtual CError* read(void* destination, i32 count) = 0;
    // Reads up to *count bytes and sets *count to the number read. Base: read of the full count.
    [[nodiscard]] virtual CError* readAvailable(void* destination, i32* count);

    [[nodiscard]] CError* readUInt8(u8* value);
    [[nodiscard]] CError* readInt16(i16* value);
    [[nodiscard]] CError* readUInt16(u16* value);
    [[nodiscard]] CError* readUInt16BE(u16* value);
    [[nodiscard]] CError* readUInt32(u32* value);
    [[nodiscard]] CError* readUInt32BE(u32* value);
    [[nodiscard]] CError* readDouble(double* value);
    // IEEE 754 80-bit extended, big-endian (AIFF sample rates), as a double.
    [[nodiscard]] CError* readExtendedBE(double* value);
    // u32 count n, then n bytes into the array (its previous content is dropped).
    [[nodiscard]] CError* readBuffer(CArray<u8>& data);
    // Reads exactly count bytes into data (its previous content dropped). The array grows with the
    // bytes that really arrive, so a damaged count fails at the end of the stream without first
    // sizing the array from it.
    [[nodiscard]] CError* readGrowing(CArray<u8>& data, i32 count);
    // u32 count n, then skips n bytes.
    [[nodiscard]] CError* skipBuffer();
    // u32 byte count (at most 61,440) and UTF-8 bytes into the string.
    [[nodiscard]] CError* readString(CString& text);
    // A fixed field of count bytes, each one 8-bit character, cut at the first zero byte.
    [[nodiscard]] CError* readFixedString(i32 count, CString& text);
    // One zlib compressed data block whose id must be expectedId (CZipStream.h).
    [[nodiscard]] CError* readCompressedData(CArray<u8>& data, u32 expectedId);
    // One NRPK compressed data block whose id must be expectedId (CNrpk.h).
    [[nodiscard]] CError* readCompressedDataNRPK(CArray<u8>& data, u32 expectedId);
};

class CPosInputStream : public CInputStream, public virtual CPosStream {};

inline u32 loadLE32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

inline void storeLE32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

// Converts the ten big-endian bytes of an 80-bit extended float to a double.
double extendedToDouble(const u8 bytes[10]);
// Converts a double to ten big-endian bytes of an 80-bit extended float.
void doubleToExtended(double value, u8 bytes[10]);

} // namespace qel
