#include "Core/CWriteSeqBuffer.h"

#include <cstdio>
#include <cstring>

namespace qel {

CWriteSeqBuffer::CWriteSeqBuffer()
    : capacity(kFirstBlockBytes), free(kFirstBlockBytes), writePosition(firstBlock) {
    blocks.setCapacity(1);
    blocks.add(CBlock{firstBlock, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer() {
    freeBlocks();
}

void CWriteSeqBuffer::freeBlocks() {
    for (i32 i = 1; i < blocks.size(); ++i) poolFree(blocks[i].data);
    blocks.count = 1;
}

void CWriteSeqBuffer::openBlock(u32 minBytes) {
    blocks.last().count = capacity - free;
    u32 size = blocks.size() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes;
    if (minBytes > size) size = minBytes;
    u8* data = static_cast<u8*>(poolAlloc(size));
    blocks.add(CBlock{data, 0});
    capacity = size;
    free = size;
    writePosition = data;
}

CError* CWriteSeqBuffer::write(const void* source, i32 count) {
    if (count <= 0) return nullptr;
    const u8* bytes = static_cast<const u8*>(source);
    u32 n = u32(count);
    if (n <= free) {
        std::memcpy(writePosition, bytes, n);
        writePosition += n;
        free -= n;
        return nullptr;
    }
    const u32 head = free;
    std::memcpy(writePosition, bytes, head);
    free = 0;
    n -= head;
    openBlock(n);
    std::memcpy(writePosition, bytes + head, n);
    writePosition += n;
    free -= n;
    return nullptr;
}

template <class C, u32 room> void CWriteSeqBuffer::appendUTF8(const C* characters, bool terminator) {
    for (const C* c = characters; *c; ++c) {
        if (free < room) openBlock(0);
        const int n = encodeUTF8(u32(*c), writePosition);
        writePosition += n;
        free -= u32(n);
    }
    if (terminator) {
        if (free < 1) openBlock(0);
        *writePosition++ = 0;
        --free;
    }
}

CError* CWriteSeqBuffer::writeUTF8(const u8* characters, bool terminator) {
    appendUTF8<u8, 2>(characters, terminator);
    return nullptr;
}

CError* CWriteSeqBuffer::writeWideUTF8(const int32_t* characters, bool terminator) {
    appendUTF8<int32_t, 4>(characters, terminator);
    return nullptr;
}

i32 CWriteSeqBuffer::getSize() const {
    u64 total = capacity - free;
    for (i32 i = 0; i + 1 < blocks.size(); ++i) total += blocks[i].count;
    return i32(total);
}

void CWriteSeqBuffer::clear() {
    freeBlocks();
    blocks[0].count = 0;
    capacity = kFirstBlockBytes;
    free = kFirstBlockBytes;
    writePosition = firstBlock;
}

void CWriteSeqBuffer::getData(CArray<u8>& bytes) {
    const i32 size = getSize();
    bytes.allocate(size);
    copyTo(bytes.data);
    bytes.count = size;
    clear();
}

CError* CWriteSeqBuffer::writeTo(COutputStream& stream) const {
    const i32 last = blocks.size() - 1;
    for (i32 i = 0; i <= last; ++i) {
        const u32 n = i == last ? capacity - free : blocks[i].count;
        QEL_TRY(stream.write(blocks[i].data, i32(n)));
    }
    return nullptr;
}

void CWriteSeqBuffer::copyTo(void* destination) const {
    u8* out = static_cast<u8*>(destination);
    const i32 last = blocks.size() - 1;
    for (i32 i = 0; i <= last; ++i) {
        const u32 n = i == last ? capacity - free : blocks[i].count;
        if (n) std::memcpy(out, blocks[i].data, n);
        out += n;
    }
}

void CWriteSeqBuffer::dump() const {
    const i32 last = blocks.size() - 1;
    for (i32 i = 0; i <= last; ++i) {
        const u32 n = i == last ? capacity - free : blocks[i].count;
        std::fwrite(blocks[i].data, 1, n, stdout);
    }
    std::fflush(stdout);
}

} // namespace qel
