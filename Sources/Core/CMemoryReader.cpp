/*
 * Serves bytes from a fixed block of memory by moving one position between 0 and size. The
 * constructor turns a negative size into 0, and each method that moves the position keeps it
 * within that range, so the pointer sums and subtractions here stay inside the block. A refused
 * request changes neither the position nor the destination.
 */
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

CMemoryReader::CMemoryReader(const void* bytes, int32_t byteCount)
    : data(static_cast<const uint8_t*>(bytes)), size(byteCount < 0 ? 0 : byteCount) {}

CError* CMemoryReader::skip(int32_t count) {
    if (count <= 0) return nullptr;
    // The sum is taken in 64 bits, since 5 + 2147483647 would overflow in 32.
    if (int64_t(position) + count > size) return QEL_RAISE(kErrSkipEOF, position, count, size);
    position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* destination, int32_t count) {
    if (count <= 0) return nullptr;
    if (int64_t(position) + count > size) return QEL_RAISE(kErrReadEOF, position, count, size);
    std::memcpy(destination, data + position, size_t(count));
    position += count;
    return nullptr;
}

CError* CMemoryReader::readAvailable(void* destination, int32_t* count) {
    int32_t n = *count < 0 ? 0 : *count;
    // With size 10, position 7 and a request for 8, n becomes 3, which *count then reports.
    if (n > size - position) n = size - position;
    if (n > 0) std::memcpy(destination, data + position, size_t(n));
    position += n;
    *count = n;
    return nullptr;
}

CError* CMemoryReader::getPosition(uint64_t* value) {
    *value = uint64_t(position);
    return nullptr;
}

CError* CMemoryReader::setPosition(uint64_t value) {
    // Compared before narrowing, so a value beyond 32 bits cannot wrap into range.
    if (value > uint64_t(size)) return QEL_RAISE(kErrSeek, int64_t(value), size);
    position = int32_t(value);
    return nullptr;
}

CError* CMemoryReader::getSize(uint64_t* value) {
    *value = uint64_t(size);
    return nullptr;
}

const uint8_t* CMemoryReaderStatic::getDirectPointer() {
    return position < size ? data + position : nullptr;
}

} // namespace qel
