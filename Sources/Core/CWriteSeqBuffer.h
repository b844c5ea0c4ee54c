// qel::CWriteSeqBuffer: an output stream into a chain of memory blocks that never moves what it has
// written. Every channel message is composed in one, and so is the UTF-8 form of every string on its
// way into a stream.
//
// The first 1,024 bytes live inside the object (a small message allocates nothing); then five blocks
// of 2,048 bytes; then blocks of 32,768 bytes, or more for one large write. The bytes are taken as
// one array (getData), written to another stream (writeTo) or copied out (copyTo).
//
// Threads: one thread at a time; a composed message crosses threads only as the array taken from it.
// Library: qel_core.
#pragma once

#include "Core/COutputStream.h"

namespace qel {

class CWriteSeqBuffer : public CQelMemAllocator, public COutputStream {
public:
    static constexpr uint32_t kFirstBlockBytes = 1024;
    static constexpr uint32_t kSmallBlockBytes = 2048;
    static constexpr uint32_t kLargeBlockBytes = 32768;
    // Blocks (the first included) held before new blocks become large.
    static constexpr int32_t kSmallBlockLimit = 6;

    struct CBlock {
        uint8_t* data;
        uint32_t count; // bytes written; set when the block is closed
    };

    CWriteSeqBuffer();
    ~CWriteSeqBuffer() override;
    CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
    CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;

    // Appends bytes; always succeeds.
    [[nodiscard]] CError* write(const void* source, int32_t count) override;
    [[nodiscard]] CError* writeUTF8(const uint8_t* characters, bool terminator) override;
    [[nodiscard]] CError* writeWideUTF8(const int32_t* characters, bool terminator) override;

    // Total number of bytes written.
    int32_t getSize() const;
    // Drops everything written; the writer is empty and reusable.
    void clear();
    // Moves everything written into bytes and leaves the writer empty.
    void getData(CArray<uint8_t>& bytes);
    // Writes everything to another stream, one write per block; the content stays.
    [[nodiscard]] CError* writeTo(COutputStream& stream) const;
    // Copies everything to destination (at least getSize() bytes); the content stays.
    void copyTo(void* destination) const;
    // Writes everything to standard output; the content stays.
    void dump() const;

    // Number of blocks in the chain (the first included).
    int32_t getBlockCount() const { return blocks.size(); }
    // Size of the current (last) block.
    uint32_t getCapacity() const { return capacity; }

private:
    // Closes the current block at its count and opens a new one of at least minBytes.
    void openBlock(uint32_t minBytes);
    void freeBlocks();
    // Encodes characters into the current block, opening a new one when fewer than room bytes are free.
    template <class C, uint32_t room> void appendUTF8(const C* characters, bool terminator);

    uint32_t capacity;
    uint32_t free;
    uint8_t* writePosition;
    CArray<CBlock> blocks;
    alignas(16) uint8_t firstBlock[kFirstBlockBytes];
};

} // namespace qel
