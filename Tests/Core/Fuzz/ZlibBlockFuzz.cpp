// libFuzzer target: the zlib compressed block reader on arbitrary bytes. The expected id is taken
// from the input so that the fuzzer reaches the inflating part.
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > (1u << 20)) return 0;
    const qel::u32 id = size >= 4 ? qel::u32(bytes[0]) | (qel::u32(bytes[1]) << 8) |
                                        (qel::u32(bytes[2]) << 16) | (qel::u32(bytes[3]) << 24)
                                  : 0;
    qel::CMemoryReader in(bytes, qel::i32(size));
    qel::CArray<qel::u8> data;
    delete in.readCompressedData(data, id);

    // The zip stream on its own, from offset 12, in odd piece sizes.
    if (size > 12) {
        qel::CMemoryReader raw(bytes + 12, qel::i32(size - 12));
        qel::CInputZipStream zip;
        if (qel::CError* err = zip.open(&raw)) {
            delete err;
        } else {
            qel::u8 out[777];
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
