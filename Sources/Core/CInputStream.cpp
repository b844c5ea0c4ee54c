#include "Core/CInputStream.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// A scratch buffer: up to 64 bytes inside the operation, larger ones from the pool.
class CScratch {
public:
    explicit CScratch(i32 n) : data(n <= 64 ? local : static_cast<u8*>(poolAlloc(u64(n)))) {}
    ~CScratch() {
        if (data != local) poolFree(data);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    u8 local[64];
    u8* data;
};

// First piece of readGrowing; later pieces double what has arrived, so a damaged count costs at most
// about twice the bytes the stream really holds.
constexpr i32 kBufferPieceBytes = 1 << 20;

} // namespace

const u8* CInputStream::getDirectPointer() {
    return nullptr;
}

CError* CInputStream::skip(i32 count) {
    if (count <= 0) return nullptr;
    const i32 chunk = count < kSkipChunkBytes ? count : kSkipChunkBytes;
    CScratch scratch(chunk);
    while (count > 0) {
        const i32 n = count < chunk ? count : chunk;
        QEL_TRY(read(scratch.data, n));
        count -= n;
    }
    return nullptr;
}

CError* CInputStream::readAvailable(void* destination, i32* count) {
    QEL_TRY(read(destination, *count));
    return nullptr;
}

CError* CInputStream::readUInt8(u8* value) {
    u8 b;
    QEL_TRY(read(&b, 1));
    *value = b;
    return nullptr;
}

CError* CInputStream::readInt16(i16* value) {
    u8 b[2];
    QEL_TRY(read(b, 2));
    *value = i16(u16(b[0] | (b[1] << 8)));
    return nullptr;
}

CError* CInputStream::readUInt16(u16* value) {
    u8 b[2];
    QEL_TRY(read(b, 2));
    *value = u16(b[0] | (b[1] << 8));
    return nullptr;
}

CError* CInputStream::readUInt16BE(u16* value) {
    u8 b[2];
    QEL_TRY(read(b, 2));
    *value = u16((b[0] << 8) | b[1]);
    return nullptr;
}

CError* CInputStream::readUInt32(u32* value) {
    u8 b[4];
    QEL_TRY(read(b, 4));
    *value = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
    return nullptr;
}

CError* CInputStream::readUInt32BE(u32* value) {
    u8 b[4];
    QEL_TRY(read(b, 4));
    *value = (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | u32(b[3]);
    return nullptr;
}

CError* CInputStream::readDouble(double* value) {
    u8 b[8];
    QEL_TRY(read(b, 8));
    u64 bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    std::memcpy(value, &bits, 8);
    return nullptr;
}

double extendedToDouble(const u8 b[10]) {
    const bool negative = (b[0] & 0x80) != 0;
    const int e = ((b[0] & 0x7F) << 8) | b[1];
    const u32 hi = (u32(b[2]) << 24) | (u32(b[3]) << 16) | (u32(b[4]) << 8) | u32(b[5]);
    const u32 lo = (u32(b[6]) << 24) | (u32(b[7]) << 16) | (u32(b[8]) << 8) | u32(b[9]);
    double v;
    if (e == 0 && hi == 0 && lo == 0) {
        v = 0.0;
    } else if (e == 0x7FFF) {
        v = HUGE_VAL;
    } else {
        v = std::ldexp(double(hi), e - 16383 - 31) + std::ldexp(double(lo), e - 16383 - 63);
    }
    return negative ? -v : v;
}

void doubleToExtended(double value, u8 b[10]) {
    std::memset(b, 0, 10);
    const bool negative = std::signbit(value);
    int e = 0;
    u64 mantissa = 0;
    if (std::isinf(value) || std::isnan(value)) {
        e = 0x7FFF;
        mantissa = std::isnan(value) ? 0xC000000000000000ull : 0x8000000000000000ull;
    } else if (value != 0.0) {
        int exp2 = 0;
        const double m = std::frexp(std::fabs(value), &exp2); // m in [0.5, 1)
        e = exp2 - 1 + 16383;
        mantissa = u64(std::ldexp(m, 64));
    }
    b[0] = u8((negative ? 0x80 : 0) | ((e >> 8) & 0x7F));
    b[1] = u8(e);
    for (int i = 0; i < 8; ++i) b[2 + i] = u8(mantissa >> (56 - 8 * i));
}

CError* CInputStream::readExtendedBE(double* value) {
    u8 b[10];
    QEL_TRY(read(b, 10));
    *value = extendedToDouble(b);
    return nullptr;
}

CError* CInputStream::readBuffer(CArray<u8>& data) {
    u32 count;
    QEL_TRY(readUInt32(&count));
    if (count > 0x7FFFFFFFu) {
        return QEL_RAISE(kErrInputStreamTooLarge, count);
    }
    if (CError* err = readGrowing(data, i32(count))) return err;
    return nullptr;
}

CError* CInputStream::readGrowing(CArray<u8>& data, i32 n) {
    if (n < 0) n = 0;
    i32 done = 0;
    data.allocate(n < kBufferPieceBytes ? n : kBufferPieceBytes);
    data.count = 0;
    while (done < n) {
        if (data.capacity == done) data.setCapacity(done <= n / 2 ? done * 2 : n);
        const i32 piece = data.capacity - done;
        if (CError* err = read(data.data + done, piece)) return err;
        done += piece;
    }
    data.count = n;
    return nullptr;
}

CError* CInputStream::skipBuffer() {
    u32 count;
    QEL_TRY(readUInt32(&count));
    if (count > 0x7FFFFFFFu) {
        return QEL_RAISE(kErrInputStreamTooLarge, count);
    }
    QEL_TRY(skip(i32(count)));
    return nullptr;
}

CError* CInputStream::readString(CString& text) {
    text = "";
    u32 length;
    QEL_TRY(readUInt32(&length));
    // The count is unsigned on the stream: anything above the limit, 0x80000000 and up included,
    // is refused (a damaged count must not read as an empty string and succeed).
    if (length > kMaxStreamStringBytes) {
        return QEL_RAISE(kErrInputStreamStringDataTooLong, length);
    }
    if (length == 0) return nullptr;
    CScratch scratch{i32(length)};
    QEL_TRY(read(scratch.data, i32(length)));
    text.fromUTF8(scratch.data, i32(length));
    return nullptr;
}

CError* CInputStream::readFixedString(i32 count, CString& text) {
    text = "";
    if (count <= 0) return nullptr;
    u8* chars = reinterpret_cast<u8*>(text.setLength(count, false));
    if (CError* err = read(chars, count)) {
        text = "";
        return QEL_WRAP(err);
    }
    const void* zero = std::memchr(chars, 0, size_t(count));
    if (zero) text.setLength(i32(static_cast<const u8*>(zero) - chars), true);
    return nullptr;
}

CError* CPosStream::getPositionInt(i32* position) {
    u64 value;
    QEL_TRY(getPosition(&value));
    if (value >= 0x80000000ull) return QEL_RAISE(kErrPosStreamPositionAbove2GB);
    *position = i32(value);
    return nullptr;
}

CError* CPosStream::getSizeInt(i32* size) {
    u64 value;
    QEL_TRY(getSize(&value));
    if (value >= 0x80000000ull) return QEL_RAISE(kErrPosStreamSizeAbove2GB);
    *size = i32(value);
    return nullptr;
}

} // namespace qel
