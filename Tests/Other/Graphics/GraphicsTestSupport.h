// Helpers of the graphics resource tests: byte vectors, hand-built ".is" streams and small
// layers.
#pragma once

#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CImageSet.h"
#include "Support/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {

inline std::vector<u8> collect(CWriteSeqBuffer& out) {
    CArray<u8> bytes;
    out.getData(bytes);
    return std::vector<u8>(bytes.begin(), bytes.end());
}

inline std::vector<u8> toVector(const CArray<u8>& a) {
    return std::vector<u8>(a.begin(), a.end());
}

// An ".is" stream around payload bytes: version 1 and the NRPK block with id 0.
inline std::vector<u8> wrapPayload(const std::vector<u8>& payload, u32 version = 1) {
    CArray<u8> raw;
    raw.setCountZeroed(i32(payload.size()));
    if (!payload.empty()) std::memcpy(raw.data, payload.data(), payload.size());
    CWriteSeqBuffer out;
    EXPECT_EQ(out.writeUInt32(version), nullptr);
    EXPECT_EQ(out.writeCompressedDataNRPK(raw, 0), nullptr);
    return collect(out);
}

// A raw layer of w x h pixels of depth b, each byte set from fill(index).
inline CImageLayer* makeLayer(i32 slot, i32 w, i32 h, i32 b, u8 fill) {
    auto* layer = new CImageLayer();
    layer->setInfo(slot, w, h, -2, -1, 4, 2, 0, b, 0, nullptr, 0, 2.0, 0.0);
    layer->pixels.setCountZeroed(w * h * b);
    for (i32 i = 0; i < w * h * b; ++i) layer->pixels[i] = u8(fill + i * 7);
    layer->baseValue = layer->pixels.count ? layer->pixels[0] : 255;
    return layer;
}

inline CImage* makeImage(std::initializer_list<CImageLayer*> layers) {
    auto* image = new CImage();
    for (CImageLayer* layer : layers) image->layers.add(layer);
    return image;
}

// Bytes a data set writes.
template <class Set> std::vector<u8> written(Set& set) {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(set.write(out)), "");
    return collect(out);
}

// Reads a data set from bytes through a memory reader that gives direct pointers.
template <class Set> CError* readFrom(Set& set, const std::vector<u8>& bytes) {
    CMemoryReaderStatic reader(bytes.data(), i32(bytes.size()));
    return set.read(reader);
}

} // namespace qel::test
