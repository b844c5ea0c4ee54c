// libFuzzer target: the zlib compressed block reader on arbitrary bytes. The expected id is taken
// from the input so that the fuzzer reaches the inflating part.
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > (1u << 20)) return 0;
    const uint32_t id = size >= 4 ? uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) |
                                        (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24)
                                  : 0;
    qel::CMemoryReader in(bytes, int32_t(size));
    qel::CArray<uint8_t> data;
    delete in.readCompressedData(data, id);

    // The zip stream on its own, from offset 12, in odd piece sizes.
    if (size > 12) {
        qel::CMemoryReader raw(bytes + 12, int32_t(size - 12));
        qel::CInputZipStream zip;
        if (qel::CError* err = zip.open(&raw)) {
            delete err;
        } else {
            uint8_t out[777];
            for (int i = 0; i < 64; ++i) {
                if (qel::CError* readErr = zip.read(out, 1 + (i * 131) % 777)) {
                    delete readErr;
                    break;
                }
            }
        }
    }
    return 0;
}
