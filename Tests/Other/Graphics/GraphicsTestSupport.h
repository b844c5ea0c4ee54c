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

inline std::vector<uint8_t> collect(CWriteSeqBuffer& out) {
    CArray<uint8_t> bytes;
    out.getData(bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> toVector(const CArray<uint8_t>& a) {
    return std::vector<uint8_t>(a.begin(), a.end());
}

// An ".is" stream around payload bytes: version 1 and the NRPK block with id 0.
inline std::vector<uint8_t> wrapPayload(const std::vector<uint8_t>& payload, uint32_t version = 1) {
    CArray<uint8_t> raw;
    raw.setCountZeroed(int32_t(payload.size()));
    if (!payload.empty()) std::memcpy(raw.data, payload.data(), payload.size());
    CWriteSeqBuffer out;
    EXPECT_EQ(out.writeUInt32(version), nullptr);
    EXPECT_EQ(out.writeCompressedDataNRPK(raw, 0), nullptr);
    return collect(out);
}

// A raw layer of w x h pixels of depth b, each byte set from fill(index).
inline CImageLayer* makeLayer(int32_t slot, int32_t w, int32_t h, int32_t b, uint8_t fill) {
    auto* layer = new CImageLayer();
    layer->setInfo(slot, w, h, -2, -1, 4, 2, 0, b, 0, nullptr, 0, 2.0, 0.0);
    layer->pixels.setCountZeroed(w * h * b);
    for (int32_t i = 0; i < w * h * b; ++i) layer->pixels[i] = uint8_t(fill + i * 7);
    layer->baseValue = layer->pixels.count ? layer->pixels[0] : 255;
    return layer;
}

inline CImage* makeImage(std::initializer_list<CImageLayer*> layers) {
    auto* image = new CImage();
    for (CImageLayer* layer : layers) image->layers.add(layer);
    return image;
}

// Bytes a data set writes.
template <class Set> std::vector<uint8_t> written(Set& set) {
    CWriteSeqBuffer out;
    EXPECT_EQ(errorText(set.write(out)), "");
    return collect(out);
}

// Reads a data set from bytes through a memory reader that gives direct pointers.
template <class Set> CError* readFrom(Set& set, const std::vector<uint8_t>& bytes) {
    CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
    return set.read(reader);
}

} // namespace qel::test
