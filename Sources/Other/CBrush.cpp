/*
 * Computes how much of each pixel a disc covers and keeps the results as tiles, one per sub-pixel
 * position. create() renders the tiles and read() loads them; both have the new masks ready before
 * they release the old ones. Small mask sets live inside the object, larger ones in a pool block,
 * and read() may point into the stream's memory instead. The cache runs create() under its lock.
 */
#include "Other/CBrush.h"

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CPool.h"
#include "Other/CColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {
// The lines lie at 0.0125, 0.0375 and so on to 0.9875 of the pixel's height, the middles of 40
// equal strips.
constexpr int32_t kSampleLines = 40;
constexpr double kSampleSpacing = 0.025;
constexpr double kFirstSample = 0.0125;
constexpr double kCoverageScale = 6.375; // 255 / 40 sample lines
} // namespace

void renderDiscMask(uint8_t* mask, int32_t n, int32_t rowStride, double diameter, double cx, double cy) {
    const double r = diameter * 0.5;
    const double r2 = r * r;
    for (int32_t j = 0; j < n; ++j) {
        uint8_t* out = mask + int64_t(j) * rowStride;
        for (int32_t c = 0; c < n; ++c) {
            double sum = 0.0;
            for (int32_t i = 0; i < kSampleLines; ++i) {
                const double y = j - cy + kFirstSample + kSampleSpacing * i;
                // Lines that miss the disc add nothing, and the square root below never gets a
                // negative value. A diameter of 0 leaves the whole mask at 0.
                if (!(y * y < r2)) continue;
                const double w = std::sqrt(r2 - y * y);
                // Clips the pixel's span to the chord, both measured from the centre. A pixel
                // covered on 20 full lines sums to 20, and 20 x 6.375 = 127.5 is stored as 128.
                const double lo = std::max(c - cx, -w), hi = std::min(c - cx + 1.0, w);
                if (hi > lo) sum += hi - lo;
            }
            out[c] = uint8_t(roundHalfAway(sum * kCoverageScale));
        }
    }
}

CBrush::~CBrush() {
    releaseMasks();
}

void CBrush::releaseMasks() {
    // The inline array is part of the object and must not reach poolFree. directMasks is left
    // alone, so callers set it themselves.
    if (masks && masks != inlineMasks) poolFree(masks);
    masks = nullptr;
    maskCount = 0;
}

uint8_t* CBrush::allocateMasks(uint32_t bytes) {
    return bytes <= sizeof(inlineMasks) ? inlineMasks : static_cast<uint8_t*>(poolAlloc(bytes));
}

void CBrush::create(double newDiameter, uint32_t newSubPixelBits) {
    // The extra pixel leaves room for the phase shift, which stays below 1. Diameter 5 gives n = 6
    // and, with 4 bits, a row stride of 96 and 9,216 bytes; diameter 30 is capped to n = 16 and r
    // = 7.5.
    const double full = std::ceil(1.0 + newDiameter);
    const uint32_t n = full > double(kBrushMaxSize) ? kBrushMaxSize : uint32_t(std::max(full, 1.0));
    const double r = full > double(kBrushMaxSize) ? (kBrushMaxSize - 1) * 0.5 : newDiameter * 0.5;
    const uint32_t phases = 1u << newSubPixelBits;
    const uint32_t rowStride = n * phases;
    const uint32_t bytes = rowStride * rowStride;

    // Rendered into a fresh block first, so a brush being remade keeps its masks until the end.
    uint8_t* fresh = bytes <= sizeof(inlineMasks) ? nullptr : static_cast<uint8_t*>(poolAlloc(bytes));
    uint8_t scratch[sizeof(inlineMasks)];
    uint8_t* target = fresh ? fresh : scratch;
    // Each phase moves the centre right and down by a fraction of a pixel. With n = 6 and 16
    // phases, phase (3, 2) starts at byte 2 x 6 x 96 + 3 x 6 = 1,170.
    for (uint32_t ys = 0; ys < phases; ++ys)
        for (uint32_t xs = 0; xs < phases; ++xs)
            renderDiscMask(target + (ys * n) * rowStride + xs * n, int32_t(n), int32_t(rowStride), r * 2.0,
                           r + double(xs) / phases, r + double(ys) / phases);
    releaseMasks();
    if (fresh) {
        masks = fresh;
    } else {
        std::memcpy(inlineMasks, scratch, bytes);
        masks = inlineMasks;
    }
    maskCount = bytes;
    // maskBytes() prefers directMasks, so a pointer left from an earlier read() would hide the new
    // masks.
    directMasks = nullptr;
    // Keeps the requested diameter even when the disc was capped; size and centreOffset describe
    // what was drawn.
    diameter = newDiameter;
    subPixelBits = newSubPixelBits;
    size = n;
    centreOffset = r - 0.5;
}

void CBrush::clear() {
    releaseMasks();
    directMasks = nullptr;
    centreOffset = 0.0;
    diameter = 0.0;
    size = 0;
    subPixelBits = 0;
}

CError* CBrush::read(CInputStream* in) {
    double offset = 0.0, newDiameter = 0.0;
    uint32_t n = 0, bits = 0;
    QEL_TRY(in->readDouble(&offset));
    QEL_TRY(in->readDouble(&newDiameter));
    QEL_TRY(in->readUInt32(&n));
    QEL_TRY(in->readUInt32(&bits));
    // Counts from outside are checked before they size anything: the masks must be whole tiles.
    if (n == 0 || n > kBrushMaxSize || bits > kBrushMaxSubPixelBits) return QEL_RAISE(kErrBrushBadRecord);
    // Cannot overflow after the check above: at most (16 << 6) squared, or 1,048,576 bytes.
    const uint32_t expected = (n << bits) * (n << bits);

    if (const uint8_t* direct = in->getDirectPointer()) {
        uint32_t count = 0;
        QEL_TRY(in->readUInt32(&count));
        if (count != expected) return QEL_RAISE(kErrBrushBadRecord);
        QEL_TRY(in->skip(int32_t(count)));
        releaseMasks();
        // The pointer was taken before the byte count was read, so the masks start 4 bytes further
        // on.
        directMasks = direct + 4;
        maskCount = count;
    } else {
        uint32_t count = 0;
        QEL_TRY(in->readUInt32(&count));
        if (count != expected) return QEL_RAISE(kErrBrushBadRecord);
        uint8_t* fresh = count <= sizeof(inlineMasks) ? nullptr : static_cast<uint8_t*>(poolAlloc(count));
        uint8_t scratch[sizeof(inlineMasks)];
        // Read into separate memory, so a short stream costs only the new block and the old masks
        // stay usable.
        if (CError* error = in->read(fresh ? fresh : scratch, int32_t(count))) {
            if (fresh) poolFree(fresh);
            return QEL_WRAP(error);
        }
        releaseMasks();
        if (fresh) {
            masks = fresh;
        } else {
            std::memcpy(inlineMasks, scratch, count);
            masks = inlineMasks;
        }
        maskCount = count;
        directMasks = nullptr;
    }
    centreOffset = offset;
    diameter = newDiameter;
    size = n;
    subPixelBits = bits;
    return nullptr;
}

CError* CBrush::write(COutputStream* out) const {
    QEL_TRY(out->writeDouble(centreOffset));
    QEL_TRY(out->writeDouble(diameter));
    QEL_TRY(out->writeUInt32(size));
    QEL_TRY(out->writeUInt32(subPixelBits));
    QEL_TRY(out->writeUInt32(maskCount));
    if (maskCount) QEL_TRY(out->write(maskBytes(), int32_t(maskCount)));
    return nullptr;
}

const CBrush* CBrushCache::get(double diameter) {
    // Held while rendering too, so two threads asking for the same new diameter cannot both create
    // it.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = brushes.find(diameter);
    if (found != brushes.end()) return found->second.get();
    auto brush = std::make_unique<CBrush>();
    brush->create(diameter, kBrushCacheSubPixelBits);
    // Taken before the move empties brush. The address stays valid as the map grows, because the
    // map owns the brush through a pointer.
    const CBrush* result = brush.get();
    brushes.emplace(diameter, std::move(brush));
    return result;
}

} // namespace qel
