// qel::CBrush: a round anti-aliased dot, pre-rendered as byte coverage masks for every sub-pixel
// position of its centre, so that a stroke can stamp it at fractional positions by picking the mask
// of the nearest phase. qel::CBrushCache hands out one brush per diameter.
//
// Mask layout: one image of (size << bits) x (size << bits) bytes, row stride size << bits; the mask
// of phase (xs, ys) / 2^bits is the tile in tile column xs and tile row ys. A byte is the disc's
// coverage of that pixel, 0 ... 255.
//
// Coverage of a pixel: 40 horizontal sample lines through it, each adding the length of its overlap
// with the disc's chord; the byte is the sum times 6.375 (40 x 6.375 = 255), rounded half away.
//
// Record (little-endian): f64 centre offset, f64 diameter, uint32_t size, uint32_t sub-pixel bits, uint32_t
// byte count n, n mask bytes. A brush read from a stream that lies in memory keeps pointing at the bytes
// there (directMasks); the owner of that memory keeps it alive as long as the brush.
//
// Threads: a brush is made on one thread and only read afterwards, by any thread. The cache's mutex
// guards each look-up together with the creation of a missing brush.
// Library: qel_graphics.
#pragma once

#include "Core/CError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qel {

class CInputStream;
class COutputStream;

constexpr char kErrBrushBadRecord[] =
    "@qelstr_CBrush_read_BadRecord Brush record is damaged (size, sub-pixel bits or mask byte count).";

// Largest mask side in pixels; larger discs are capped to a radius of 7.5.
constexpr uint32_t kBrushMaxSize = 16;
// Sub-pixel bits of the brushes the cache makes (16 x 16 phases).
constexpr uint32_t kBrushCacheSubPixelBits = 4;
// Largest sub-pixel bit count a record may carry.
constexpr uint32_t kBrushMaxSubPixelBits = 6;

// Renders a disc of the diameter centred at (cx, cy) (pixel corners at whole numbers) into an
// n x n byte mask with the given row stride.
void renderDiscMask(uint8_t* mask, int32_t n, int32_t rowStride, double diameter, double cx, double cy);

class CBrush {
public:
    CBrush() = default;
    ~CBrush();
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    // Renders the masks of a disc of the diameter for 2^subPixelBits phases per axis.
    void create(double newDiameter, uint32_t newSubPixelBits);
    // Releases the owned masks and sets every field to zero or null.
    void clear();
    // Reads a record; the brush is unchanged when it fails.
    [[nodiscard]] CError* read(CInputStream* in);
    [[nodiscard]] CError* write(COutputStream* out) const;

    // The masks in use: the ones in a stream's memory after a read from memory, else the owned ones.
    const uint8_t* maskBytes() const { return directMasks ? directMasks : masks; }
    uint32_t maskByteCount() const { return maskCount; }

    double centreOffset = 0.0; // from a mask's top-left corner to the centre at phase 0, minus 0.5
    const uint8_t* directMasks = nullptr;
    double diameter = 0.0;
    uint32_t size = 0;
    uint32_t subPixelBits = 0;

private:
    void releaseMasks();
    uint8_t* allocateMasks(uint32_t bytes);

    uint32_t maskCount = 0;
    uint8_t* masks = nullptr; // owned; points at inlineMasks for up to 64 bytes
    alignas(16) uint8_t inlineMasks[64] = {};
};

class CBrushCache {
public:
    // The brush of the diameter (compared exactly), made with 4 sub-pixel bits on first request.
    // Any thread; the brush lives as long as the cache.
    const CBrush* get(double diameter);

private:
    std::mutex mutex;
    std::map<double, std::unique_ptr<CBrush>> brushes;
};

} // namespace qel
