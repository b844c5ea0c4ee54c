/*
 * Collects bytes in a chain of blocks and hands them on in the order written. New bytes go to
 * writePosition in the last block, and free counts the room left there; openBlock closes that
 * block and moves both to a new one. A block's count is final only once it is closed, so the
 * methods that read the chain take capacity - free for the last block.
 */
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
    // Starts at 1 because block 0 is the array inside the object, not pool memory. The write
    // position may still point into a freed block afterwards, so clear resets it.
    for (int32_t i = 1; i < blocks.size(); ++i) poolFree(blocks[i].data);
    blocks.count = 1;
}

void CWriteSeqBuffer::openBlock(uint32_t minBytes) {
    // Must run while capacity and free still describe the old block; bytes left unused at its end
    // stay out of the count.
    blocks.last().count = capacity - free;
    uint32_t size = blocks.size() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes;
    if (minBytes > size) size = minBytes;
    uint8_t* data = static_cast<uint8_t*>(poolAlloc(size));
    blocks.add(CBlock{data, 0});
    capacity = size;
    free = size;
    writePosition = data;
}

CError* CWriteSeqBuffer::write(const void* source, int32_t count) {
    if (count <= 0) return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    uint32_t n = uint32_t(count);
    if (n <= free) {
        std::memcpy(writePosition, bytes, n);
        writePosition += n;
        free -= n;
        return nullptr;
    }
    // Fills the current block first: with 24 bytes free, a write of 100 puts 24 here and 76 in one
    // new block.
    const uint32_t head = free;
    std::memcpy(writePosition, bytes, head);
    free = 0;
    n -= head;
    openBlock(n);
    std::memcpy(writePosition, bytes + head, n);
    writePosition += n;
    free -= n;
    return nullptr;
}

template <class C, uint32_t room> void CWriteSeqBuffer::appendUTF8(const C* characters, bool terminator) {
    for (const C* c = characters; *c; ++c) {
        // Keeps each character whole within one block: room is the longest encoding, 2 bytes for
        // codes up to 255, so a closed block may end with a few unused bytes.
        if (free < room) openBlock(0);
        const int n = encodeUTF8(uint32_t(*c), writePosition);
        writePosition += n;
        free -= uint32_t(n);
    }
    if (terminator) {
        if (free < 1) openBlock(0);
        *writePosition++ = 0;
        --free;
    }
}

CError* CWriteSeqBuffer::writeUTF8(const uint8_t* characters, bool terminator) {
    appendUTF8<uint8_t, 2>(characters, terminator);
    return nullptr;
}

CError* CWriteSeqBuffer::writeWideUTF8(const int32_t* characters, bool terminator) {
    appendUTF8<int32_t, 4>(characters, terminator);
    return nullptr;
}

int32_t CWriteSeqBuffer::getSize() const {
    uint64_t total = capacity - free;
    for (int32_t i = 0; i + 1 < blocks.size(); ++i) total += blocks[i].count;
    return int32_t(total);
}

void CWriteSeqBuffer::clear() {
    freeBlocks();
    blocks[0].count = 0;
    capacity = kFirstBlockBytes;
    free = kFirstBlockBytes;
    writePosition = firstBlock;
}

void CWriteSeqBuffer::getData(CArray<uint8_t>& bytes) {
    const int32_t size = getSize();
    bytes.allocate(size);
    copyTo(bytes.data);
    bytes.count = size;
    // Comes last, since it frees the blocks just copied.
    clear();
}

CError* CWriteSeqBuffer::writeTo(COutputStream& stream) const {
    const int32_t last = blocks.size() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const uint32_t n = i == last ? capacity - free : blocks[i].count;
        QEL_TRY(stream.write(blocks[i].data, int32_t(n)));
    }
    return nullptr;
}

void CWriteSeqBuffer::copyTo(void* destination) const {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const int32_t last = blocks.size() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const uint32_t n = i == last ? capacity - free : blocks[i].count;
        if (n) std::memcpy(out, blocks[i].data, n);
        out += n;
    }
}

void CWriteSeqBuffer::dump() const {
    const int32_t last = blocks.size() - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const uint32_t n = i == last ? capacity - free : blocks[i].count;
        std::fwrite(blocks[i].data, 1, n, stdout);
    }
    std::fflush(stdout);
}

} // namespace qel
