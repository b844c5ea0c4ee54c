// libFuzzer target: the NRPK decoders and block reader on arbitrary bytes, and the encoder's round
// trip on the same bytes.
#include "Core/CMemoryReader.h"
#include "Core/CNrpk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > (1u << 20)) return 0;
    const int32_t n = int32_t(size);

    // Raw decoders: the first two bytes choose the output size (up to 64 KiB).
    if (size >= 2) {
        const int32_t rawSize = int32_t(bytes[0] | (bytes[1] << 8));
        std::vector<uint8_t> out(static_cast<size_t>(rawSize));
        qel::nrpkDecodeFormat1(bytes + 2, out.data(), n - 2, rawSize);
        int32_t position = -1;
        qel::nrpkDecodeFormat2(bytes + 2, out.data(), n - 2, rawSize, &position);
        if (position < 0 || position > rawSize) std::abort();
    }

    // Block reader, with and without a direct pointer.
    qel::CArray<uint8_t> data;
    qel::CMemoryReader plain(bytes, n);
    delete plain.readCompressedDataNRPK(data, 0);
    qel::CMemoryReaderStatic direct(bytes, n);
    delete direct.readCompressedDataNRPK(data, 0);

    // Whatever the encoder packs decodes to the same bytes.
    std::vector<uint8_t> packed(size_t(qel::nrpkEncodeBound(n)));
    const int32_t packedSize = qel::nrpkEncode(bytes, packed.data(), n, int32_t(packed.size()));
    if (n > 0) {
        std::vector<uint8_t> back(size);
        if (packedSize <= 0 || qel::nrpkDecodeFormat2(packed.data(), back.data(), packedSize, n) != n ||
            std::memcmp(back.data(), bytes, size) != 0)
            std::abort();
    }
    return 0;
}
