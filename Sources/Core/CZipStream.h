// zlib compressed data blocks and the zip stream adapters.
//
// Block (little-endian): id uint32_t (first character in the lowest byte), raw size uint32_t, Adler-32 of the
// four raw-size bytes as stored, then a zlib stream (RFC 1950) of the data, written at level 5. There
// is no compressed-length field: the reader inflates exactly raw-size bytes and reads its source
// ahead in pieces of up to 32,768 bytes, so a block is the last item read from its source.
// Presets, banks, the plug-in state and the application data are such blocks
// (CInputStream::readCompressedData / COutputStream::writeCompressedData).
//
// The adapters are locals of one block operation: construct, open, one read or write of the whole
// payload, close, destroy. zlib's allocations come from the pooled allocator. Damaged input (a cut
// stream, a stream that ends early or late, corrupt data, a wrong checksum) fails with an error; it
// never loops.
//
// Threads: one thread at a time.
// Library: qel_core.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/Numeric.h"

#include <zlib.h>

namespace qel {

// Check value of block headers: zlib's Adler-32 of the stored size bytes, from the empty checksum.
inline uint32_t blockHeaderCheck(const uint8_t* bytes, uint32_t count) {
    return uint32_t(adler32(adler32(0, nullptr, 0), bytes, uInt(count)));
}

// Reads the head of a compressed block: the uint32_t id, which must be expectedId (else invalidIdMessage
// with the expected and the read id), then sizeCount size bytes and their uint32_t check value (else
// crcMessage with the stored and the computed check).
[[nodiscard]] CError* readBlockHeader(CInputStream& in, uint32_t expectedId, uint8_t* sizes,
                                      int32_t sizeCount, const char* invalidIdMessage,
                                      const char* crcMessage);

// Compression level of every block the framework writes.
constexpr int kZipBlockLevel = 5;
// Size of each adapter's buffer.
constexpr int32_t kZipBufferBytes = 32768;

// zlib's allocation callbacks: pool blocks of items x size bytes.
void* zipAlloc(void* opaque, unsigned items, unsigned size);
void zipFree(void* opaque, void* block);

class CZipStream : public CQelMemAllocator {
public:
    CZipStream();
    ~CZipStream() override = default;
    CZipStream(const CZipStream&) = delete;
    CZipStream& operator=(const CZipStream&) = delete;

protected:
    z_stream zip;
};

class CInputZipStream : public virtual CInputStream, public virtual CZipStream {
public:
    CInputZipStream();
    ~CInputZipStream() override;

    // Starts inflating the bytes of source (not owned; must outlive the reads).
    [[nodiscard]] CError* open(CInputStream* source);
    // Inflates exactly count bytes; fails when the compressed stream ends or is damaged first.
    [[nodiscard]] CError* read(void* destination, int32_t count) override;
    // After the last read: the compressed stream must end there (zlib's end with a matching Adler-32
    // of the data); fails when it holds more data, is cut short or its checksum differs.
    [[nodiscard]] CError* finish();
    [[nodiscard]] CError* close();

private:
    [[nodiscard]] CError* fill();

    CArray<uint8_t> buffer;
    CInputStream* source = nullptr;
};

class COutputZipStream : public virtual COutputStream, public virtual CZipStream {
public:
    COutputZipStream();
    ~COutputZipStream() override;

    // Starts deflating into target (not owned) at the given level.
    [[nodiscard]] CError* open(COutputStream* target, int level);
    [[nodiscard]] CError* write(const void* source, int32_t count) override;
    // Finishes the zlib stream and writes what is left to the target.
    [[nodiscard]] CError* close();

private:
    CArray<uint8_t> buffer;
    COutputStream* target = nullptr;
};

} // namespace qel
