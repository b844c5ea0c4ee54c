// qel::CPosStream: the position interface of streams that have one (memory, resources, files).
//
// Positions and sizes are unsigned 64-bit byte counts from the start of the stream. A class that is
// both a positioned stream and a file (CFileReader, CFileWriter) holds one CPosStream, shared as a
// virtual base by its stream side and its file side.
// Library: qel_core.
#pragma once

#include "Core/CError.h"

namespace qel {

class CPosStream {
public:
    virtual ~CPosStream() = default;

    [[nodiscard]] virtual CError* getPosition(uint64_t* position) = 0;
    [[nodiscard]] virtual CError* setPosition(uint64_t position) = 0;
    [[nodiscard]] virtual CError* getSize(uint64_t* size) = 0;

    // 32-bit forms for readers that keep sizes in 32 bits: fail from 2 GB (2^31 bytes) on.
    [[nodiscard]] CError* getPositionInt(int32_t* position);
    [[nodiscard]] CError* getSizeInt(int32_t* size);
};

} // namespace qel
