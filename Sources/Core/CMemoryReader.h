// qel::CMemoryReader: a positioned input stream over a block of memory it does not own (byte arrays
// of presets, banks, plug-in state, channel messages, data sets). qel::CMemoryReaderStatic: the same
// over memory that outlives every reader (embedded resources); it also hands out direct pointers so
// that readers can parse in place.
//
// Positions and counts are 32-bit; a request that would pass the end (or 2^31 - 1) fails and leaves
// the position unchanged.
//
// Threads: one thread at a time per reader; any number of readers may share the same bytes.
// Library: qel_core.
#pragma once

#include "Core/CInputStream.h"

namespace qel {

class CMemoryReader : public CPosInputStream {
public:
    CMemoryReader(const void* data, int32_t size);

    [[nodiscard]] CError* skip(int32_t count) override;
    [[nodiscard]] CError* read(void* destination, int32_t count) override;
    // Reads what is left, up to *count bytes; always succeeds.
    [[nodiscard]] CError* readAvailable(void* destination, int32_t* count) override;
    [[nodiscard]] CError* getPosition(uint64_t* position) override;
    // Positions up to the size are allowed.
    [[nodiscard]] CError* setPosition(uint64_t position) override;
    [[nodiscard]] CError* getSize(uint64_t* size) override;

protected:
    const uint8_t* data;
    int32_t size;
    int32_t position = 0;
};

class CMemoryReaderStatic : public CMemoryReader {
public:
    using CMemoryReader::CMemoryReader;
    // The next unread byte, null at the end.
    const uint8_t* getDirectPointer() override;
};

} // namespace qel
