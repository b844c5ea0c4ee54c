// qel::CPosStream: the position interface of streams that have one (memory, resources, files).
//
// Positions and sizes are unsigned 64-bit byte counts from the start of the stream. A class that is
// both a positioned stream and a file (CFileReader, CFileWriter) holds one CPosStream, shared as a
// virtual base by its stream side and its file side.
#pragma once

#include "Core/CError.h"

namespace qel {

class CPosStream {
public:
    virtual ~CPosStream() = default;

    [[nodiscard]] virtual CError* getPosition(u64* position) = 0;
    [[nodiscard]] virtual CError* setPosition(u64 position) = 0;
    [[nodiscard]] virtual CError* getSize(u64* size) = 0;

    // 32-bit forms for readers that keep sizes in 32 bits: fail from 2 GB (2^31 bytes) on.
    [[nodiscard]] CError* getPositionInt(i32* position);
    [[nodiscard]] CError* getSizeInt(i32* size);
};

} // namespace qel
