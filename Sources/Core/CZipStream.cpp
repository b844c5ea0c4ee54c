/*
 * Feeds zlib from a source stream and drains it into a target stream through one fixed buffer per
 * adapter, and builds checked data blocks on top. On input, read() and finish() pull inflated
 * bytes out of zlib and call fill() when its input runs dry; on output, write() passes on full
 * buffers and close() sends the rest. The z_stream keeps its position between calls, and between
 * calls a non-null source or target marks zlib state that close() still has to free. A block is
 * complete only after close() when writing, and after finish() and close() when reading.
 */
#include "Core/CZipStream.h"

#include <cstring>

namespace qel {

namespace {

// In the zlib messages %1 is zlib's return code and %2 the text from zipMessage().
constexpr char kErrInflateInit[] = "@qelstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).";
constexpr char kErrInputNoStream[] = "@qelstr_CInputZipStream_read_NoStream Input stream not specified.";
constexpr char kErrPrematureEOF[] = "@qelstr_CInputZipStream_read_EOF Premature end of file.";
constexpr char kErrInflate[] = "@qelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).";
constexpr char kErrDataBeyond[] =
    "@qelstr_CInputZipStream_finish_DataBeyond Compressed data holds more bytes than its header states.";
constexpr char kErrInflateEnd[] = "@qelstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).";
constexpr char kErrDeflateInit[] =
    "@qelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).";
constexpr char kErrOutputNoStream[] = "@qelstr_COutputZipStream_write_NoStream Output stream not specified.";
constexpr char kErrDeflate[] = "@qelstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).";
constexpr char kErrCloseDeflate[] = "@qelstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).";
constexpr char kErrDeflateEnd[] = "@qelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).";

constexpr char kErrInvalidId[] =
    "@qelstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when "
    "reading compressed data (expected %1, read %2).";
constexpr char kErrHeadCRC[] = "@qelstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when "
                               "reading compressed data (expected %1, read %2).";
constexpr char kErrCompressedTooLarge[] =
    "@qelstr_CInputStream_readCompressedData_TooLarge Compressed data too large (%1 "
    "bytes).";

// zlib's message text, empty when it gives none.
const char* zipMessage(const z_stream& zip) {
    return zip.msg ? zip.msg : "";
}

void takeBuffer(CArray<uint8_t>& buffer) {
    buffer.allocate(kZipBufferBytes);
    buffer.count = kZipBufferBytes;
}

} // namespace

void* zipAlloc(void*, unsigned items, unsigned size) {
    // Widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in 32 bits.
    return poolAlloc(uint64_t(items) * size);
}

void zipFree(void*, void* block) {
    if (block) poolFree(block);
}

CZipStream::CZipStream() {
    std::memset(&zip, 0, sizeof zip);
    zip.zalloc = zipAlloc;
    zip.zfree = zipFree;
    zip.opaque = nullptr;
}

// ---- input ----

CInputZipStream::CInputZipStream() {
    takeBuffer(buffer);
}

CInputZipStream::~CInputZipStream() {
    // Frees zlib's state when an early error return skipped close(). A destructor cannot return
    // the error, so it is printed; after a normal close() this does nothing.
    CError::printAndDelete(close());
}

// Call it only when avail_in is 0, because it overwrites the buffer from its start. Getting 0
// bytes is no error here; read() and finish() take it as the end of the source.
CError* CInputZipStream::fill() {
    int32_t got = kZipBufferBytes;
    QEL_TRY(source->readAvailable(buffer.data, &got));
    zip.next_in = buffer.data;
    zip.avail_in = uInt(got);
    return nullptr;
}

CError* CInputZipStream::open(CInputStream* from) {
    // Ends an earlier session first, since inflateInit_ would overwrite the pointer to its state
    // and leak it.
    QEL_TRY(close());
    source = from;
    zip.zalloc = zipAlloc;
    zip.zfree = zipFree;
    zip.opaque = nullptr;
    zip.next_in = nullptr;
    zip.avail_in = 0;
    // zlib has no state yet, so source goes back to null; otherwise close() would call inflateEnd
    // on a stream that was never initialised.
    if (CError* err = fill()) {
        source = nullptr;
        return QEL_WRAP(err);
    }
    // The function behind zlib's inflateInit macro; it compares the version and struct size passed
    // here with the library's own and refuses a mismatch.
    const int result = inflateInit_(&zip, ZLIB_VERSION, int(sizeof(z_stream)));
    if (result != Z_OK) {
        source = nullptr;
        return QEL_RAISE(kErrInflateInit, result, zipMessage(zip));
    }
    return nullptr;
}

CError* CInputZipStream::read(void* destination, int32_t count) {
    if (!source) return QEL_RAISE(kErrInputNoStream);
    if (count <= 0) return nullptr;
    zip.next_out = static_cast<Bytef*>(destination);
    zip.avail_out = uInt(count);
    // Input left over from one call stays in the buffer for the next. Each pass has both input and
    // output room, so zlib can always advance and any code but Z_OK or Z_STREAM_END is an error.
    while (zip.avail_out > 0) {
        if (zip.avail_in == 0) {
            QEL_TRY(fill());
            if (zip.avail_in == 0) return QEL_RAISE(kErrPrematureEOF);
        }
        const int result = inflate(&zip, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            // The compressed stream is complete: output still missing can never come.
            if (zip.avail_out > 0) return QEL_RAISE(kErrPrematureEOF);
        } else if (result != Z_OK) {
            return QEL_RAISE(kErrInflate, result, zipMessage(zip));
        }
    }
    return nullptr;
}

CError* CInputZipStream::finish() {
    if (!source) return QEL_RAISE(kErrInputNoStream);
    uint8_t beyond = 0;
    for (;;) {
        // Once the last data byte is out, zlib may not yet have read the end marker and checksum.
        // Offering room for one more byte makes it go on: a byte that arrives proves the data is
        // too long.
        zip.next_out = &beyond;
        zip.avail_out = 1;
        const int result = inflate(&zip, Z_SYNC_FLUSH);
        if (zip.avail_out == 0) return QEL_RAISE(kErrDataBeyond);
        if (result == Z_STREAM_END) return nullptr; // zlib has checked the stream's Adler-32
        // Z_BUF_ERROR only says that no progress was possible. With the input used up, for example
        // when the checksum straddles two buffer fills, the cure is fill() and another pass.
        if (result != Z_OK && result != Z_BUF_ERROR) return QEL_RAISE(kErrInflate, result, zipMessage(zip));
        if (zip.avail_in == 0) {
            QEL_TRY(fill());
            if (zip.avail_in == 0) return QEL_RAISE(kErrPrematureEOF);
        } else if (result == Z_BUF_ERROR) {
            return QEL_RAISE(kErrInflate, result, zipMessage(zip)); // input left, yet no progress
        }
    }
}

CError* CInputZipStream::close() {
    if (!source) return nullptr;
    // Cleared before inflateEnd, so that a second close(), such as the destructor's, does not free
    // the state twice, even after an error.
    source = nullptr;
    const int result = inflateEnd(&zip);
    if (result != Z_OK) return QEL_RAISE(kErrInflateEnd, result, zipMessage(zip));
    return nullptr;
}

// ---- output ----

COutputZipStream::COutputZipStream() {
    takeBuffer(buffer);
}

COutputZipStream::~COutputZipStream() {
    CError::printAndDelete(close());
}

CError* COutputZipStream::open(COutputStream* to, int level) {
    QEL_TRY(close());
    target = to;
    zip.zalloc = zipAlloc;
    zip.zfree = zipFree;
    zip.opaque = nullptr;
    const int result = deflateInit_(&zip, level, ZLIB_VERSION, int(sizeof(z_stream)));
    if (result != Z_OK) {
        target = nullptr;
        return QEL_RAISE(kErrDeflateInit, result, zipMessage(zip));
    }
    zip.next_out = buffer.data;
    zip.avail_out = uInt(kZipBufferBytes);
    return nullptr;
}

CError* COutputZipStream::write(const void* from, int32_t count) {
    if (!target) return QEL_RAISE(kErrOutputNoStream);
    if (count <= 0) return nullptr;
    // zlib declares next_in without const by default, but deflate only reads through it.
    zip.next_in = static_cast<Bytef*>(const_cast<void*>(from));
    zip.avail_in = uInt(count);
    while (zip.avail_in > 0) {
        const int result = deflate(&zip, Z_NO_FLUSH);
        if (result != Z_OK) return QEL_RAISE(kErrDeflate, result, zipMessage(zip));
        // Only full buffers go out here. A partly filled one stays for the next write() or
        // close(), so the target lags behind until close().
        if (zip.avail_out == 0) {
            QEL_TRY(target->write(buffer.data, kZipBufferBytes));
            zip.next_out = buffer.data;
            zip.avail_out = uInt(kZipBufferBytes);
        }
    }
    return nullptr;
}

CError* COutputZipStream::close() {
    if (!target) return nullptr;
    COutputStream* to = target;
    // Cleared first, so the destructor does not try to finish the stream again after a failure.
    target = nullptr;
    CError* err = nullptr;
    for (;;) {
        // Z_OK means that more output is waiting than the buffer could take, so the loop empties
        // the buffer and calls again until Z_STREAM_END.
        const int result = deflate(&zip, Z_FINISH);
        if (result == Z_STREAM_END) {
            // Sends only the used part: with avail_out at 32,700, that is 68 bytes.
            err = to->write(buffer.data, kZipBufferBytes - int32_t(zip.avail_out));
            if (err) err = QEL_WRAP(err);
            break;
        }
        if (result != Z_OK) {
            err = QEL_RAISE(kErrCloseDeflate, result, zipMessage(zip));
            break;
        }
        if (zip.avail_out == 0) {
            if ((err = to->write(buffer.data, kZipBufferBytes))) {
                err = QEL_WRAP(err);
                break;
            }
            zip.next_out = buffer.data;
            zip.avail_out = uInt(kZipBufferBytes);
        }
    }
    // zlib's state is released on every path.
    const int result = deflateEnd(&zip);
    // deflateEnd also reports an error when a stream is dropped unfinished, so its result counts
    // only if nothing failed before; the first error is the one returned.
    if (!err && result != Z_OK) return QEL_RAISE(kErrDeflateEnd, result, zipMessage(zip));
    return err;
}

// ---- blocks ----

CError* COutputStream::writeCompressedData(const CArray<uint8_t>& data, uint32_t id) {
    uint8_t head[12];
    storeLE32(head, id);
    storeLE32(head + 4, uint32_t(data.count));
    storeLE32(head + 8, blockHeaderCheck(head + 4, 4));
    QEL_TRY(write(head, 12));
    COutputZipStream zip;
    QEL_TRY(zip.open(this, kZipBlockLevel));
    QEL_TRY(zip.write(data.data, data.count));
    // Closed explicitly because the last bytes are written here; the destructor could only print a
    // failure, not return it.
    QEL_TRY(zip.close());
    return nullptr;
}

[[nodiscard]] CError* readBlockHeader(CInputStream& in, uint32_t expectedId, uint8_t* sizes,
                                      int32_t sizeCount, const char* invalidIdMessage,
                                      const char* crcMessage) {
    uint32_t id;
    QEL_TRY(in.readUInt32(&id));
    // Compared before anything else is read, so a foreign block is reported as a wrong id and not
    // as a bad checksum.
    if (id != expectedId) return QEL_RAISE(invalidIdMessage, int32_t(expectedId), int32_t(id));
    uint32_t check;
    QEL_TRY(in.read(sizes, sizeCount));
    QEL_TRY(in.readUInt32(&check));
    const uint32_t computed = blockHeaderCheck(sizes, uint32_t(sizeCount));
    if (computed != check) return QEL_RAISE(crcMessage, int32_t(check), int32_t(computed));
    return nullptr;
}

CError* CInputStream::readCompressedData(CArray<uint8_t>& data, uint32_t expectedId) {
    uint8_t sizeBytes[4];
    QEL_TRY(readBlockHeader(*this, expectedId, sizeBytes, 4, kErrInvalidId, kErrHeadCRC));
    const uint32_t rawSize = loadLE32(sizeBytes);
    // Counts are int32_t from here on; 0x80000000 would turn negative, and read() takes a negative
    // count as nothing to do.
    if (rawSize > 0x7FFFFFFFu) return QEL_RAISE(kErrCompressedTooLarge, rawSize);
    CInputZipStream zip;
    QEL_TRY(zip.open(this));
    // The array grows with the inflated bytes, so a damaged raw size costs no more memory than the
    // data really holds.
    QEL_TRY(zip.readGrowing(data, int32_t(rawSize)));
    // The stream must end right there with its checksum: a cut or damaged tail is refused, not
    // taken for the data it happened to yield.
    QEL_TRY(zip.finish());
    QEL_TRY(zip.close());
    return nullptr;
}

} // namespace qel
