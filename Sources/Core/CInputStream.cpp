/*
 * Builds the typed reads on the one virtual read, which delivers the full count or fails. Numbers
 * are put together byte by byte, so the result does not depend on the machine's byte order.
 * Counted data first reads a uint32_t length, checks it, and only then reads or skips that many
 * bytes. The CPosStream helpers at the end narrow 64-bit positions and sizes to int32_t.
 */
#include "Core/CInputStream.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// A scratch buffer: up to 64 bytes inside the operation, larger ones from the pool.
class CScratch {
public:
    // 64 bytes still fit inside the object; 65 come from the pool. The destructor tells the two
    // apart by comparing data with local, so data must not be changed.
    explicit CScratch(int32_t n) : data(n <= 64 ? local : static_cast<uint8_t*>(poolAlloc(uint64_t(n)))) {}
    ~CScratch() {
        if (data != local) poolFree(data);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    uint8_t local[64];
    uint8_t* data;
};

// First piece of readGrowing; later pieces double what has arrived, so a damaged count costs at most
// about twice the bytes the stream really holds.
constexpr int32_t kBufferPieceBytes = 1 << 20;

} // namespace

const uint8_t* CInputStream::getDirectPointer() {
    return nullptr;
}

CError* CInputStream::skip(int32_t count) {
    if (count <= 0) return nullptr;
    // One scratch buffer serves all pieces: skipping 70,000 bytes reads 32,768, 32,768 and 4,464.
    const int32_t chunk = count < kSkipChunkBytes ? count : kSkipChunkBytes;
    CScratch scratch(chunk);
    while (count > 0) {
        const int32_t n = count < chunk ? count : chunk;
        QEL_TRY(read(scratch.data, n));
        count -= n;
    }
    return nullptr;
}

CError* CInputStream::readAvailable(void* destination, int32_t* count) {
    // read delivers everything or fails, so *count is already right on success.
    QEL_TRY(read(destination, *count));
    return nullptr;
}

CError* CInputStream::readUInt8(uint8_t* value) {
    uint8_t b;
    QEL_TRY(read(&b, 1));
    *value = b;
    return nullptr;
}

CError* CInputStream::readInt16(int16_t* value) {
    uint8_t b[2];
    QEL_TRY(read(b, 2));
    *value = int16_t(uint16_t(b[0] | (b[1] << 8)));
    return nullptr;
}

CError* CInputStream::readUInt16(uint16_t* value) {
    uint8_t b[2];
    QEL_TRY(read(b, 2));
    *value = uint16_t(b[0] | (b[1] << 8));
    return nullptr;
}

CError* CInputStream::readUInt16BE(uint16_t* value) {
    uint8_t b[2];
    QEL_TRY(read(b, 2));
    *value = uint16_t((b[0] << 8) | b[1]);
    return nullptr;
}

CError* CInputStream::readUInt32(uint32_t* value) {
    uint8_t b[4];
    // Each byte is widened before the shift; a top byte of 0x80 or more shifted as an int would
    // reach the sign bit.
    QEL_TRY(read(b, 4));
    *value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return nullptr;
}

CError* CInputStream::readUInt32BE(uint32_t* value) {
    uint8_t b[4];
    QEL_TRY(read(b, 4));
    *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return nullptr;
}

CError* CInputStream::readDouble(double* value) {
    uint8_t b[8];
    QEL_TRY(read(b, 8));
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    std::memcpy(value, &bits, 8);
    return nullptr;
}

double extendedToDouble(const uint8_t b[10]) {
    const bool negative = (b[0] & 0x80) != 0;
    const int e = ((b[0] & 0x7F) << 8) | b[1];
    const uint32_t hi =
        (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | uint32_t(b[5]);
    const uint32_t lo =
        (uint32_t(b[6]) << 24) | (uint32_t(b[7]) << 16) | (uint32_t(b[8]) << 8) | uint32_t(b[9]);
    double v;
    if (e == 0 && hi == 0 && lo == 0) {
        v = 0.0;
    } else if (e == 0x7FFF) {
        v = HUGE_VAL;
    } else {
        // The 64-bit mantissa has its leading 1 stored, so the value is mantissa * 2^(e - 16383 -
        // 63); the high half weighs 2^32 more, hence 31. For 44100, e is 16398 and hi is
        // 0xAC440000, and hi * 2^-16 gives 44100.
        v = std::ldexp(double(hi), e - 16383 - 31) + std::ldexp(double(lo), e - 16383 - 63);
    }
    return negative ? -v : v;
}

void doubleToExtended(double value, uint8_t b[10]) {
    std::memset(b, 0, 10);
    const bool negative = std::signbit(value);
    int e = 0;
    uint64_t mantissa = 0;
    if (std::isinf(value) || std::isnan(value)) {
        e = 0x7FFF;
        mantissa = std::isnan(value) ? 0xC000000000000000ull : 0x8000000000000000ull;
    } else if (value != 0.0) {
        int exp2 = 0;
        const double m = std::frexp(std::fabs(value), &exp2); // m in [0.5, 1)
        // frexp gives a fraction below 1, so scaling by 2^64 fits a uint64_t and sets its top bit.
        // For 1.0, m is 0.5 and exp2 is 1, so e is 16383 and the mantissa 0x8000000000000000.
        e = exp2 - 1 + 16383;
        mantissa = uint64_t(std::ldexp(m, 64));
    }
    b[0] = uint8_t((negative ? 0x80 : 0) | ((e >> 8) & 0x7F));
    b[1] = uint8_t(e);
    for (int i = 0; i < 8; ++i) b[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
}

CError* CInputStream::readExtendedBE(double* value) {
    uint8_t b[10];
    QEL_TRY(read(b, 10));
    *value = extendedToDouble(b);
    return nullptr;
}

CError* CInputStream::readBuffer(CArray<uint8_t>& data) {
    uint32_t count;
    QEL_TRY(readUInt32(&count));
    // A larger count would turn negative as int32_t, and readGrowing would take it for 0.
    if (count > 0x7FFFFFFFu) {
        return QEL_RAISE(kErrInputStreamTooLarge, count);
    }
    if (CError* err = readGrowing(data, int32_t(count))) return err;
    return nullptr;
}

CError* CInputStream::readGrowing(CArray<uint8_t>& data, int32_t n) {
    if (n < 0) n = 0;
    int32_t done = 0;
    data.allocate(n < kBufferPieceBytes ? n : kBufferPieceBytes);
    data.count = 0;
    while (done < n) {
        // The test against n / 2 keeps done * 2 from overflowing and the capacity from passing n.
        // For 5 MB the pieces are 1, 1, 2 and 1 MB. The capacity must be exactly what was asked
        // for, since it sets the size of the next piece.
        if (data.capacity == done) data.setCapacity(done <= n / 2 ? done * 2 : n);
        const int32_t piece = data.capacity - done;
        if (CError* err = read(data.data + done, piece)) return err;
        done += piece;
    }
    data.count = n;
    return nullptr;
}

CError* CInputStream::skipBuffer() {
    uint32_t count;
    QEL_TRY(readUInt32(&count));
    if (count > 0x7FFFFFFFu) {
        return QEL_RAISE(kErrInputStreamTooLarge, count);
    }
    // skip is virtual, so a CFileReader seeks here instead of reading the bytes.
    QEL_TRY(skip(int32_t(count)));
    return nullptr;
}

CError* CInputStream::readString(CString& text) {
    // Emptied first, so a failed read leaves an empty string, not the old text.
    text = "";
    uint32_t length;
    QEL_TRY(readUInt32(&length));
    // The count is unsigned on the stream: anything above the limit, 0x80000000 and up included,
    // is refused (a damaged count must not read as an empty string and succeed).
    if (length > kMaxStreamStringBytes) {
        return QEL_RAISE(kErrInputStreamStringDataTooLong, length);
    }
    if (length == 0) return nullptr;
    CScratch scratch{int32_t(length)};
    QEL_TRY(read(scratch.data, int32_t(length)));
    text.fromUTF8(scratch.data, int32_t(length));
    return nullptr;
}

CError* CInputStream::readFixedString(int32_t count, CString& text) {
    text = "";
    if (count <= 0) return nullptr;
    // Reads straight into the string's own storage, without a scratch buffer.
    uint8_t* chars = reinterpret_cast<uint8_t*>(text.setLength(count, false));
    if (CError* err = read(chars, count)) {
        text = "";
        return QEL_WRAP(err);
    }
    const void* zero = std::memchr(chars, 0, size_t(count));
    // The whole field is consumed even when the text is shorter: 8 bytes with a zero at index 2
    // give length 2. Without a zero the length stays count.
    if (zero) text.setLength(int32_t(static_cast<const uint8_t*>(zero) - chars), true);
    return nullptr;
}

CError* CPosStream::getPositionInt(int32_t* position) {
    uint64_t value;
    QEL_TRY(getPosition(&value));
    // The largest value let through is 0x7FFFFFFF, the int32_t maximum.
    if (value >= 0x80000000ull) return QEL_RAISE(kErrPosStreamPositionAbove2GB);
    *position = int32_t(value);
    return nullptr;
}

CError* CPosStream::getSizeInt(int32_t* size) {
    uint64_t value;
    QEL_TRY(getSize(&value));
    if (value >= 0x80000000ull) return QEL_RAISE(kErrPosStreamSizeAbove2GB);
    *size = int32_t(value);
    return nullptr;
}

} // namespace qel
