#include "Core/CMemoryReader.h"

#include <cstring>

namespace qel {

namespace {

constexpr char kErrSkipEOF[] =
    "@qelstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping "
    "(pos %1, count %2, size %3).";
constexpr char kErrReadEOF[] =
    "@qelstr_CMemoryReader_read_EOF Premature end of memory resource while reading "
    "(pos %1, count %2, size %3).";
constexpr char kErrSeek[] = "@qelstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end "
                            "(newpos %1, size %2).";

} // namespace

CMemoryReader::CMemoryReader(const void* bytes, i32 byteCount)
    : data(static_cast<const u8*>(bytes)), size(byteCount < 0 ? 0 : byteCount) {}

CError* CMemoryReader::skip(i32 count) {
    if (count <= 0) return nullptr;
    if (i64(position) + count > size) return QEL_RAISE(kErrSkipEOF, position, count, size);
    position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* destination, i32 count) {
    if (count <= 0) return nullptr;
    if (i64(position) + count > size) return QEL_RAISE(kErrReadEOF, position, count, size);
    std::memcpy(destination, data + position, size_t(count));
    position += count;
    return nullptr;
}

CError* CMemoryReader::readAvailable(void* destination, i32* count) {
    i32 n = *count < 0 ? 0 : *count;
    if (n > size - position) n = size - position;
    if (n > 0) std::memcpy(destination, data + position, size_t(n));
    position += n;
    *count = n;
    return nullptr;
}

CError* CMemoryReader::getPosition(u64* value) {
    *value = u64(position);
    return nullptr;
}

CError* CMemoryReader::setPosition(u64 value) {
    if (value > u64(size)) return QEL_RAISE(kErrSeek, i64(value), size);
    position = i32(value);
    return nullptr;
}

CError* CMemoryReader::getSize(u64* value) {
    *value = u64(size);
    return nullptr;
}

const u8* CMemoryReaderStatic::getDirectPointer() {
    return position < size ? data + position : nullptr;
}

} // namespace qel
