// Stored items as the product writes them, for tests that prepare a configuration folder by hand: type,
// raw size, Adler-32 of the raw-size bytes, then the raw bytes as one zlib stream.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vst3test {

using Bytes = std::vector<uint8_t>;

inline void putLE32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

inline Bytes storedBlock(const char type[4], const Bytes& raw) {
    Bytes out(type, type + 4);
    putLE32(out, uint32_t(raw.size()));
    const uint32_t check = uint32_t(adler32(adler32(0, nullptr, 0), out.data() + 4, 4));
    putLE32(out, check);
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6), Z_OK);
    out.insert(out.end(), packed.begin(), packed.begin() + long(packedSize));
    return out;
}

// A "dstr" item holding text.
inline Bytes storedText(const std::string& text) {
    Bytes raw;
    putLE32(raw, uint32_t(text.size()));
    raw.insert(raw.end(), text.begin(), text.end());
    return storedBlock("dstr", raw);
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace vst3test
