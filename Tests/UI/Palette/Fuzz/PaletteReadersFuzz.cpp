// libFuzzer target: the palette's readers of stored data on arbitrary bytes: the palette cache (every
// record with its ramps, then written back and read again) and the palette data records. Seeded with
// the payloads the palette tool writes for the test palette.
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColorData.h"
#include "UI/CDynamicPalette.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > (1u << 20)) return 0;
    {
        qel::CColorDataMap map;
        bool ignored = false;
        qel::CMemoryReader in(bytes, int32_t(size));
        if (qel::CError* error = qel::CDynamicPalette::readCacheRecords(&in, map, &ignored)) {
            delete error;
        } else if (!ignored) {
            // What was read whole writes and reads back.
            qel::CWriteSeqBuffer out;
            if (qel::CError* writeError = qel::CDynamicPalette::writeCacheRecords(&out, map)) {
                delete writeError; // a record read with unbuilt ramps cannot exist; ramps read are built
                std::abort();
            }
            qel::CArray<uint8_t> again;
            out.getData(again);
            qel::CColorDataMap back;
            qel::CMemoryReader in2(again.data, again.size());
            if (qel::CError* readError = qel::CDynamicPalette::readCacheRecords(&in2, back, &ignored)) {
                delete readError;
                std::abort();
            }
            // Names that are not valid UTF-8 may come back equal to one another, so there may be fewer.
            if (back.size() > map.size()) std::abort();
        }
    }
    {
        qel::CMemoryReader in(bytes, int32_t(size));
        uint32_t version = 0;
        if (qel::CError* error = in.readUInt32(&version)) {
            delete error;
            return 0;
        }
        for (int32_t i = 0; i < 100000; ++i) {
            qel::TPaletteRecord record;
            if (qel::CError* error = qel::CDynamicPalette::readPaletteRecord(&in, record)) {
                delete error;
                break;
            }
            if (record.name.isEmpty()) break;
        }
    }
    return 0;
}
