/*
 * Collects small writes in a fixed-size buffer and passes them to a target stream in larger
 * blocks, either as raw bytes or as characters encoded to UTF-8. A target must be set with open
 * before anything is written, and pending bytes must be flushed before open is called again. Bytes
 * therefore reach the target they were written for, in order.
 */
#include "Core/COutputBufStream.h"

#include <cstring>

namespace qel {

namespace {
constexpr char kNoStream[] = "@qelstr_COutputBufStream_write_NoStream Output stream not specified.";
} // namespace

// The target must still exist here if bytes are pending. A destructor cannot return the error, so
// it is printed.
COutputBufStream::~COutputBufStream() {
    if (CError* err = flush()) {
        err->print();
        delete err;
    }
}

CError* COutputBufStream::open(COutputStream* newTarget) {
    if (fill > 0) {
        return QEL_RAISE(kErrOutputBufStreamNoPriorFlushCall);
    }
    target = newTarget;
    if (buffer.count < kBufferBytes) {
        buffer.setCapacity(kBufferBytes);
        buffer.count = kBufferBytes;
    }
    return nullptr;
}

CError* COutputBufStream::flush() {
    if (fill <= 0) return nullptr;
    const int32_t n = fill;
    // Cleared before the write, so a failed block is not sent again by a later flush or the
    // destructor.
    fill = 0;
    QEL_TRY(target->write(buffer.data, n));
    return nullptr;
}

CError* COutputBufStream::spill() {
    const int32_t n = fill;
    fill = 0;
    QEL_TRY(target->write(buffer.data, n));
    return nullptr;
}

CError* COutputBufStream::write(const void* source, int32_t count) {
    if (count <= 0) return nullptr;
    if (!target) return QEL_RAISE(kNoStream);
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    const int32_t capacity = buffer.count;
    const int32_t room = capacity - fill;
    if (count <= room) {
        std::memcpy(buffer.data + fill, bytes, size_t(count));
        fill += count;
        return nullptr;
    }
    std::memcpy(buffer.data + fill, bytes, size_t(room));
    fill = 0;
    QEL_TRY(target->write(buffer.data, capacity));
    const int32_t rest = count - room;
    // With capacity 100, fill 90 and count 250, 10 bytes complete the block and the other 240 go
    // straight to the target; with count 30, the last 20 start the emptied buffer.
    if (rest >= capacity) {
        QEL_TRY(target->write(bytes + room, rest));
        return nullptr;
    }
    std::memcpy(buffer.data, bytes + room, size_t(rest));
    fill = rest;
    return nullptr;
}

template <class C, uint32_t room>
CError* COutputBufStream::encodeUTF8Chars(const C* characters, bool terminator) {
    if (!target) return QEL_RAISE(kNoStream);
    for (const C* c = characters; *c; ++c) {
        // Room for the longest encoding is ensured first, because encodeUTF8 writes directly into
        // the buffer: 2 bytes for 8-bit characters, 4 for wide ones.
        if (uint32_t(buffer.count - fill) < room) QEL_TRY(spill());
        fill += encodeUTF8(uint32_t(*c), buffer.data + fill);
    }
    if (terminator) {
        if (buffer.count - fill < 1) QEL_TRY(spill());
        buffer.data[fill++] = 0;
    }
    return nullptr;
}

CError* COutputBufStream::writeUTF8(const uint8_t* characters, bool terminator) {
    QEL_TRY((encodeUTF8Chars<uint8_t, 2>(characters, terminator)));
    return nullptr;
}

CError* COutputBufStream::writeWideUTF8(const int32_t* characters, bool terminator) {
    QEL_TRY((encodeUTF8Chars<int32_t, 4>(characters, terminator)));
    return nullptr;
}

} // namespace qel
