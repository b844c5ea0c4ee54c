// Image blits: run-length rows of image layers drawn into the bitmap through a colour ramp, with one
// span kernel per pixel format, translucency and run kind.
#include "Other/CColor.h"
#include "Other/CImageLayerData.h"
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

// Stands in for the ramp of a colour that has none (1- and 2-byte images then draw white).
const uint32_t* whiteRamp() {
    alignas(16) static const auto table = [] {
        struct T {
            uint32_t v[256];
        } t{};
        for (uint32_t& v : t.v) v = 0xFFFFFFFFu;
        return t;
    }();
    return table.v;
}

inline uint32_t byteRGB(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// d + floor((c - d) x weight / 2^shift) on red, green and blue; byte 3 kept.
inline uint32_t blendTruncatingWide(uint32_t d, uint32_t c, int64_t weight, int shift) {
    uint32_t out = d & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
        const int64_t db = (d >> s) & 0xFF, cb = (c >> s) & 0xFF;
        out |= uint32_t(db + (((cb - db) * weight) >> shift)) << s;
    }
    return out;
}

void fill32(uint32_t* dst, uint32_t v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = v;
}

// --- Run kernels (data, destination, count, alpha, ramp) -----------------------------------------

void runNothing(const uint8_t*, uint32_t*, int32_t, int32_t, const uint32_t*) {}

// 1 byte per pixel: alpha only, drawn in ramp entry 255.
void a8Translucent1(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t* ramp) {
    const uint32_t c = ramp[255];
    for (int32_t i = 0; i < n; ++i) d[i] = blendTruncatingWide(d[i], c, int64_t(s[i]) * a, 23);
}
void a8Translucent2(const uint8_t*, uint32_t* d, int32_t n, int32_t a, const uint32_t* ramp) {
    const uint32_t c = ramp[255];
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelTruncating(d[i], c, a);
}
void a8Opaque1(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    const uint32_t c = ramp[255];
    for (int32_t i = 0; i < n; ++i) d[i] = blendTruncatingWide(d[i], c, s[i], 8);
}
void a8Opaque2(const uint8_t*, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    fill32(d, ramp[255], n);
}

// 2 bytes per pixel: {ramp index, alpha}; opaque runs store the index only.
void ia8Translucent1(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t* ramp) {
    const int32_t w = a >> 8;
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelRounding(d[i], ramp[s[2 * i]], s[2 * i + 1] * w);
}
void ia8Translucent2(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t* ramp) {
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelRounding(d[i], ramp[s[i]], a);
}
void ia8Translucent3(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t* ramp) {
    const uint32_t c = ramp[s[0]];
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelTruncating(d[i], c, a);
}
void ia8Opaque1(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    for (int32_t i = 0; i < n; ++i) d[i] = blendTruncatingWide(d[i], ramp[s[2 * i]], s[2 * i + 1], 8);
}
void ia8Opaque2(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    for (int32_t i = 0; i < n; ++i) d[i] = ramp[s[i]];
}
void ia8Opaque3(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    fill32(d, ramp[s[0]], n);
}

// 4 bytes per pixel: {red, green, blue, alpha}.
void rgbaTranslucent1(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t*) {
    const int32_t w = a >> 8;
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelRounding(d[i], load32(s + 4 * i), s[4 * i + 3] * w);
}
void rgbaTranslucent2(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t*) {
    bitmapKernels().blendSpan(d, reinterpret_cast<const uint32_t*>(s), n, a);
}
void rgbaTranslucent3(const uint8_t* s, uint32_t* d, int32_t n, int32_t a, const uint32_t*) {
    bitmapKernels().blendSolid(d, load32(s), n, a);
}
void rgbaOpaque1(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t*) {
    for (int32_t i = 0; i < n; ++i) d[i] = blendPixelRounding(d[i], load32(s + 4 * i), s[4 * i + 3] * 128);
}
void rgbaOpaque2(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t*) {
    std::memcpy(d, s, size_t(n) * 4);
}
void rgbaOpaque3(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t*) {
    fill32(d, byteRGB(s), n);
}

using TRunKernel = void (*)(const uint8_t*, uint32_t*, int32_t, int32_t, const uint32_t*);

// [format: 1, 2, 4 bytes][translucent][kind]
const TRunKernel kKernels[3][2][4] = {
    {{runNothing, a8Opaque1, a8Opaque2, a8Opaque2},
     {runNothing, a8Translucent1, a8Translucent2, a8Translucent2}},
    {{runNothing, ia8Opaque1, ia8Opaque2, ia8Opaque3},
     {runNothing, ia8Translucent1, ia8Translucent2, ia8Translucent3}},
    {{runNothing, rgbaOpaque1, rgbaOpaque2, rgbaOpaque3},
     {runNothing, rgbaTranslucent1, rgbaTranslucent2, rgbaTranslucent3}},
};

} // namespace

void CLinearBitmap::prepareImage(TImageBlit& blit, const CImageLayerData* layer, const CColor* colour,
                                 bool ignoreRampOpacity, double opacity) {
    const double o = ignoreRampOpacity || !colour ? opacity : opacity * colour->opacity;
    blit.alpha = 0;
    blit.translucent = 0;
    if (!(o >= kImageMinOpacity) || !layer) return;
    blit.width = uint32_t(std::max(layer->width, 0));
    blit.height = uint32_t(std::max(layer->height, 0));
    blit.xOffset = layer->offsetX;
    blit.yOffset = layer->offsetY;
    if (blit.width == 0 || blit.height == 0) return;
    blit.bytesPerPixel = layer->bytesPerPixel;
    blit.ramp = colour && colour->table ? reinterpret_cast<const uint32_t*>(colour->table) : whiteRamp();
    blit.layer = layer;
    blit.alpha = alphaFromOpacity(o);
    blit.translucent = blit.alpha < kAlphaOpaque ? 1 : 0;
}

void CLinearBitmap::drawImage(CLinearBitmap& target, const TImageBlit& blit, int32_t x, int32_t y,
                              const TRectI& clipIn) {
    if (blit.alpha < 1 || !blit.layer || !target.pixels) return;
    // The clip is also held to the bitmap.
    const int64_t clipL = std::max<int64_t>(clipIn.x, 0), clipT = std::max<int64_t>(clipIn.y, 0);
    const int64_t clipR = std::min<int64_t>(int64_t(clipIn.x) + clipIn.w, target.width);
    const int64_t clipB = std::min<int64_t>(int64_t(clipIn.y) + clipIn.h, target.height);
    const int64_t left = int64_t(x) + blit.xOffset, top = int64_t(y) + blit.yOffset;
    const int64_t cl = std::max(clipL, left), cr = std::min(left + blit.width, clipR);
    const int64_t rt = std::max(clipT, top), rb = std::min(top + blit.height, clipB);
    if (cl >= cr || rt >= rb) return;

    const int32_t b = blit.bytesPerPixel == 2 ? 2 : (blit.bytesPerPixel == 1 ? 1 : 4);
    const int32_t o = b == 4 ? 4 : b - 1;
    const TRunKernel* kernels = kKernels[b == 1 ? 0 : (b == 2 ? 1 : 2)][blit.translucent ? 1 : 0];
    const int32_t perPixel[4] = {0, b, o, 0};
    const int32_t perRun[4] = {0, 0, 0, o};
    const uint8_t* block = blit.layer->getPixels();
    if (!block) return;

    for (int64_t r = rt - top; r < rb - top; ++r) {
        const uint32_t offset = loadLE32(block + 2 + 4 * r);
        if (offset == 0) continue;
        const uint8_t* data = block + offset;
        int64_t skip = cl - left, count = cr - cl;
        uint32_t* dst = target.row(int32_t(top + r)) + left;
        auto header = [&data](int32_t& length, int32_t& kind) {
            uint32_t h = *data++;
            if (h & 4) h |= uint32_t(*data++) << 8;
            length = int32_t(h >> 3);
            kind = int32_t(h & 3);
        };
        int32_t length = 0, kind = 0;
        header(length, kind);
        while (skip > 0) {
            if (skip >= length) {
                data += int64_t(length) * perPixel[kind] + perRun[kind];
                dst += length;
                skip -= length;
                header(length, kind);
            } else {
                data += skip * perPixel[kind];
                dst += skip;
                length -= int32_t(skip);
                skip = 0;
            }
        }
        for (;;) {
            if (count <= length) {
                kernels[kind](data, dst, int32_t(count), blit.alpha, blit.ramp);
                break;
            }
            kernels[kind](data, dst, length, blit.alpha, blit.ramp);
            data += int64_t(length) * perPixel[kind] + perRun[kind];
            dst += length;
            count -= length;
            header(length, kind);
        }
    }
}

} // namespace qel
