// Image blits: run-length rows of image layers drawn into the bitmap through a colour ramp, with one
// span kernel per pixel format, translucency and run kind.
#include "Other/CColor.h"
#include "Other/CImageLayerData.h"
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

namespace {

#if defined(__SSE2__)
// Four pixels' channels floor((d (256 - w) + c w) / 256), with w the 16-bit lane weights of the low
// (wLo) and high (wHi) two pixels.
inline __m128i blendLanes(__m128i dv, __m128i c, __m128i wLo, __m128i wHi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i whole = _mm_set1_epi16(256);
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(whole, wLo)),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), wLo)),
                       8);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(whole, wHi)),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), wHi)),
                       8);
    return _mm_packus_epi16(lo, hi);
}
#endif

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

// The same for weights of 0 ... 255 over 2^8, as floor((d (256 - w) + c w) / 256) per channel (equal,
// d being whole): red and blue side by side in 16-bit lanes, green alone; no lane overflows.
inline uint32_t blendTruncating8(uint32_t d, uint32_t c, int32_t weight) {
    const uint32_t w = uint32_t(weight), v = 256 - w;
    const uint32_t rb = (((d & 0x00FF00FFu) * v + (c & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((d & 0x0000FF00u) * v + (c & 0x0000FF00u) * w) >> 8) & 0x0000FF00u;
    return (d & 0xFF000000u) | rb | g;
}

void fill32(uint32_t* dst, uint32_t v, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi32(int32_t(v));
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), value);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), value);
    }
#endif
    for (; i < n; ++i) dst[i] = v;
}

// --- Run kernels (data, destination, count, alpha, ramp) -----------------------------------------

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
    for (int32_t i = 0; i < n; ++i) d[i] = blendTruncating8(d[i], c, s[i]);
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
    int32_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each channel d + floor((c - d) a / 2^15) as the high half of the signed
    // 16-bit product 2 (c - d) x a (|2 (c - d)| <= 510 and a < 2^15 fit 16 bits; the high half of a
    // product is its floor over 2^16): the same pixels as blendPixelTruncating, byte 3 kept from d.
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i weight = _mm_set1_epi16(int16_t(a));
    const __m128i cv = _mm_set1_epi32(int32_t(c));
    const __m128i cLo = _mm_unpacklo_epi8(cv, zero), cHi = _mm_unpackhi_epi8(cv, zero);
    for (; i + 4 <= n; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(d + i);
        const __m128i dv = _mm_loadu_si128(at);
        const __m128i dLo = _mm_unpacklo_epi8(dv, zero), dHi = _mm_unpackhi_epi8(dv, zero);
        const __m128i diffLo = _mm_slli_epi16(_mm_sub_epi16(cLo, dLo), 1);
        const __m128i diffHi = _mm_slli_epi16(_mm_sub_epi16(cHi, dHi), 1);
        const __m128i lo = _mm_add_epi16(dLo, _mm_mulhi_epi16(diffLo, weight));
        const __m128i hi = _mm_add_epi16(dHi, _mm_mulhi_epi16(diffHi, weight));
        const __m128i blended = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(keep, blended), _mm_and_si128(keep, dv)));
    }
#endif
    for (; i < n; ++i) d[i] = blendPixelTruncating(d[i], c, a);
}
void ia8Opaque1(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time, each channel floor((d (256 - w) + c w) / 256) in a 16-bit lane (at most
    // 255 x 256, so no lane overflows): the same pixels as blendTruncating8, byte 3 kept from d.
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const uint8_t* p = s + 2 * i;
        const __m128i c = _mm_setr_epi32(int32_t(ramp[p[0]]), int32_t(ramp[p[2]]), int32_t(ramp[p[4]]),
                                         int32_t(ramp[p[6]]));
        __m128i* at = reinterpret_cast<__m128i*>(d + i);
        const __m128i dv = _mm_loadu_si128(at);
        // The coverages (odd bytes) as 16-bit lanes, then each spread over its pixel's four lanes.
        const __m128i cover = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 8);
        const __m128i pairs = _mm_unpacklo_epi16(cover, cover);
        const __m128i wLo = _mm_unpacklo_epi32(pairs, pairs), wHi = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i blended = blendLanes(dv, c, wLo, wHi);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(keep, blended), _mm_and_si128(keep, dv)));
    }
#endif
    for (; i < n; ++i) d[i] = blendTruncating8(d[i], ramp[s[2 * i]], s[2 * i + 1]);
}
void ia8Opaque2(const uint8_t* s, uint32_t* d, int32_t n, int32_t, const uint32_t* ramp) {
    // Four independent look-ups per step: the loop is bound by loads, not by its count.
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t p0 = ramp[s[i]], p1 = ramp[s[i + 1]], p2 = ramp[s[i + 2]], p3 = ramp[s[i + 3]];
        d[i] = p0;
        d[i + 1] = p1;
        d[i + 2] = p2;
        d[i + 3] = p3;
    }
    for (; i < n; ++i) d[i] = ramp[s[i]];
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

// Runs one run of a kind with the kernel of the format (B bytes per pixel) and translucency T; a
// switch rather than a table of pointers, so that each row loop below inlines its kernels.
template <int B, bool T>
inline void runKernel(int32_t kind, const uint8_t* s, uint32_t* d, int32_t n, int32_t a,
                      const uint32_t* ramp) {
    switch (kind) {
    case 1:
        if constexpr (B == 1)
            T ? a8Translucent1(s, d, n, a, ramp) : a8Opaque1(s, d, n, a, ramp);
        else if constexpr (B == 2)
            T ? ia8Translucent1(s, d, n, a, ramp) : ia8Opaque1(s, d, n, a, ramp);
        else
            T ? rgbaTranslucent1(s, d, n, a, ramp) : rgbaOpaque1(s, d, n, a, ramp);
        break;
    case 2:
        if constexpr (B == 1)
            T ? a8Translucent2(s, d, n, a, ramp) : a8Opaque2(s, d, n, a, ramp);
        else if constexpr (B == 2)
            T ? ia8Translucent2(s, d, n, a, ramp) : ia8Opaque2(s, d, n, a, ramp);
        else
            T ? rgbaTranslucent2(s, d, n, a, ramp) : rgbaOpaque2(s, d, n, a, ramp);
        break;
    case 3:
        if constexpr (B == 1)
            T ? a8Translucent2(s, d, n, a, ramp) : a8Opaque2(s, d, n, a, ramp);
        else if constexpr (B == 2)
            T ? ia8Translucent3(s, d, n, a, ramp) : ia8Opaque3(s, d, n, a, ramp);
        else
            T ? rgbaTranslucent3(s, d, n, a, ramp) : rgbaOpaque3(s, d, n, a, ramp);
        break;
    default: // transparent
        break;
    }
}

// The visible rows of a blit: rows rt ... rb - 1 of the layer (relative to top), columns cl ... cr - 1
// of the bitmap, the layer's left edge at left.
template <int B, bool T>
void drawRows(CLinearBitmap& target, const TImageBlit& blit, const uint8_t* block, int64_t top, int64_t left,
              int64_t rt, int64_t rb, int64_t cl, int64_t cr) {
    constexpr int32_t o = B == 4 ? 4 : B - 1;
    constexpr int32_t perPixel[4] = {0, B, o, 0};
    constexpr int32_t perRun[4] = {0, 0, 0, o};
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
                runKernel<B, T>(kind, data, dst, int32_t(count), blit.alpha, blit.ramp);
                break;
            }
            runKernel<B, T>(kind, data, dst, length, blit.alpha, blit.ramp);
            data += int64_t(length) * perPixel[kind] + perRun[kind];
            dst += length;
            count -= length;
            header(length, kind);
        }
    }
}

// A mixed span of a layer's drawing form: {shade, code} per pixel, code 0 leaving the pixel, 255
// storing the shade's colour whole and any other blending it by that coverage (blendTruncating8).
void mixedSpan(const uint8_t* s, uint32_t* d, int32_t n, const uint32_t* ramp) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the codes decide each pixel's weights, 0 ... 254 for red, green and blue
    // with byte 3 kept (weight 0 there), or 256 for all four channels when opaque; then every channel is
    // floor((d (256 - w) + c w) / 256) in a 16-bit lane (at most 255 x 256: no lane overflows), which
    // is d for weight 0, c for 256 and blendTruncating8 between.
    constexpr uint64_t kCodes = 0xFF00FF00FF00FF00ull;
    const __m128i whole = _mm_set1_epi16(256);
    const __m128i opaque = _mm_set1_epi16(255);
    for (; i + 4 <= n; i += 4) {
        const uint8_t* p = s + 2 * i;
        uint64_t pairs;
        std::memcpy(&pairs, p, 8);
        const uint64_t codes = pairs & kCodes;
        if (codes == 0) continue;
        const __m128i c = _mm_setr_epi32(int32_t(ramp[p[0]]), int32_t(ramp[p[2]]), int32_t(ramp[p[4]]),
                                         int32_t(ramp[p[6]]));
        __m128i* at = reinterpret_cast<__m128i*>(d + i);
        if (codes == kCodes) {
            _mm_storeu_si128(at, c);
            continue;
        }
        const __m128i cover = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 8);
        const __m128i full = _mm_cmpeq_epi16(cover, opaque);
        const __m128i w = _mm_sub_epi16(cover, full); // 255 + 1 where opaque
        const __m128i wAlpha = _mm_and_si128(full, whole);
        const __m128i ww = _mm_unpacklo_epi16(w, w), wwa = _mm_unpacklo_epi16(w, wAlpha);
        // Each pixel's four lanes: {w, w, w, weight of byte 3}.
        const __m128i wLo = _mm_unpacklo_epi32(ww, wwa), wHi = _mm_unpackhi_epi32(ww, wwa);
        const __m128i dv = _mm_loadu_si128(at);
        _mm_storeu_si128(at, blendLanes(dv, c, wLo, wHi));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t code = s[2 * i + 1];
        if (code == 0) continue;
        const uint32_t c = ramp[s[2 * i]];
        d[i] = code == 255 ? c : blendTruncating8(d[i], c, code);
    }
}

// The visible rows of an opaque blit of a 2-byte layer from its drawing form: the same arguments as
// drawRows, the same pixels as its runs.
void drawSpanRows(CLinearBitmap& target, const TImageBlit& blit, const TLayerSpans& form, int64_t top,
                  int64_t left, int64_t rt, int64_t rb, int64_t cl, int64_t cr) {
    const TLayerSpan* spans = form.spans.data;
    const uint8_t* bytes = form.bytes.data;
    const uint32_t* ramp = blit.ramp;
    for (int64_t r = rt - top; r < rb - top; ++r) {
        int32_t i = form.rowStart[int32_t(r)];
        const int32_t end = form.rowStart[int32_t(r) + 1];
        if (i == end) continue;
        // The spans wholly left of the clip are passed over.
        int64_t x = left;
        while (i < end && x + spans[i].length <= cl) x += spans[i++].length;
        uint32_t* dst = target.row(int32_t(top + r)) + cl;
        int64_t into = cl - x, remaining = cr - cl;
        for (; i < end && remaining > 0; ++i) {
            const TLayerSpan& span = spans[i];
            const int32_t n = int32_t(std::min<int64_t>(span.length - into, remaining));
            const uint8_t* data = bytes + span.offset;
            switch (span.kind) {
            case 1:
                mixedSpan(data + 2 * into, dst, n, ramp);
                break;
            case 2:
                ia8Opaque2(data + into, dst, n, 0, ramp);
                break;
            case 3:
                fill32(dst, ramp[data[0]], n);
                break;
            default: // transparent
                break;
            }
            dst += n;
            remaining -= n;
            into = 0;
        }
    }
}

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

    const uint8_t* block = blit.layer->getPixels();
    if (!block) return;
    const bool t = blit.translucent != 0;
    switch (blit.bytesPerPixel) {
    case 1:
        if (!t && blit.layer->spans)
            drawSpanRows(target, blit, *blit.layer->spans, top, left, rt, rb, cl, cr);
        else
            (t ? drawRows<1, true> : drawRows<1, false>)(target, blit, block, top, left, rt, rb, cl, cr);
        break;
    case 2:
        if (!t && blit.layer->spans)
            drawSpanRows(target, blit, *blit.layer->spans, top, left, rt, rb, cl, cr);
        else
            (t ? drawRows<2, true> : drawRows<2, false>)(target, blit, block, top, left, rt, rb, cl, cr);
        break;
    default:
        (t ? drawRows<4, true> : drawRows<4, false>)(target, blit, block, top, left, rt, rb, cl, cr);
        break;
    }
}

} // namespace qel
