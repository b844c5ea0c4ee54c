/*
 * Fills, lines, column strips, copies and blends on a bitmap of 32-bit pixels kept in one pool
 * buffer. A drawing call clips its area to the bitmap, then walks the visible rows and stores or
 * blends pixels there. Opacities become integer weights; whole spans go to a kernel pair chosen
 * once for the processor, while single pixels use the blendPixel functions. Until setSize gives
 * the bitmap a size it is 0 x 0 and clipping rejects all drawing. The segment clipper at the end
 * works on plain coordinates and touches no bitmap.
 */
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Core/CPool.h"
#include "Other/CColor.h"
#include "UI/CCoverageBuffer.h"

namespace qel {

namespace {

// --- Span kernels -------------------------------------------------------------------------------

void blendSolidScalar(uint32_t* dst, uint32_t colour, int32_t n, int32_t a) {
    for (int32_t i = 0; i < n; ++i) dst[i] = blendPixelRounding(dst[i], colour, a);
}

// Source spans may come from image data read in place at any byte offset: load their pixels bytewise.
inline uint32_t loadPixel(const uint32_t* p) {
    // Dereferencing p directly would be undefined at an address that is not a multiple of four; a
    // fixed-size memcpy has no such demand.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void blendSpanScalar(uint32_t* dst, const uint32_t* src, int32_t n, int32_t a) {
    for (int32_t i = 0; i < n; ++i) dst[i] = blendPixelRounding(dst[i], loadPixel(src + i), a);
}

#if defined(__x86_64__)
// Two pixels per 16-bit half: d + mulhrs(c - d, a), packed back with unsigned saturation (the clamp).
__attribute__((target("ssse3"))) inline __m128i blend4(__m128i d, __m128i c, __m128i weight) {
    // Interleaving with zero widens the bytes to 16 bits, so that c - d, which runs from -255 to
    // 255, fits with its sign. mulhrs then yields (difference * weight + 16384) >> 15: for d =
    // 100, c = 200 and weight 16384 it adds 50, giving 150.
    const __m128i zero = _mm_setzero_si128();
    const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
    const __m128i cLo = _mm_unpacklo_epi8(c, zero), cHi = _mm_unpackhi_epi8(c, zero);
    const __m128i lo = _mm_add_epi16(dLo, _mm_mulhrs_epi16(_mm_sub_epi16(cLo, dLo), weight));
    const __m128i hi = _mm_add_epi16(dHi, _mm_mulhrs_epi16(_mm_sub_epi16(cHi, dHi), weight));
    return _mm_packus_epi16(lo, hi);
}

// Blends four pixels at a time and leaves up to three to the scalar blend. Both must round alike,
// or the end of a span would show a different shade. Only the low 16 bits of a reach the vector
// loop; callers in this file take the fill or copy path once a reaches kAlphaOpaque.
__attribute__((target("ssse3"))) void blendSolidSSSE3(uint32_t* dst, uint32_t colour, int32_t n, int32_t a) {
    const __m128i weight = _mm_set1_epi16(int16_t(a));
    const __m128i c = _mm_set1_epi32(int32_t(colour));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(p, blend4(_mm_loadu_si128(p), c, weight));
    }
    for (; i < n; ++i) dst[i] = blendPixelRounding(dst[i], colour, a);
}

__attribute__((target("ssse3"))) void blendSpanSSSE3(uint32_t* dst, const uint32_t* src, int32_t n,
                                                     int32_t a) {
    const __m128i weight = _mm_set1_epi16(int16_t(a));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(dst + i);
        // The unaligned load is required here, as source pixels may start at any byte offset.
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(p, blend4(_mm_loadu_si128(p), c, weight));
    }
    for (; i < n; ++i) dst[i] = blendPixelRounding(dst[i], loadPixel(src + i), a);
}
#endif

const TBitmapKernels kScalarKernels{&blendSolidScalar, &blendSpanScalar};

// Picks the SSSE3 pair only when the running processor reports it, since executing those
// instructions elsewhere would stop the program. The target attributes let them be compiled
// without raising the requirement for the whole file.
TBitmapKernels chooseKernels() {
#if defined(__x86_64__)
    // Prepares the data that __builtin_cpu_supports reads; this function runs during static
    // initialisation, where that may not have happened yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return TBitmapKernels{&blendSolidSSSE3, &blendSpanSSSE3};
#endif
    return kScalarKernels;
}

// Must stay below kScalarKernels, which chooseKernels may copy.
const TBitmapKernels gKernels = chooseKernels();

// Plain stores, four pixels per 16-byte write (SSE2 is part of every x86-64 processor).
void fillSpan(uint32_t* dst, uint32_t colour, int32_t n) {
    // Eight pixels go out per pass as two writes, and the last loop stores the rest: 19 pixels
    // take two passes and three single stores. On other processors that loop does all the work.
    int32_t i = 0;
#if defined(__x86_64__)
    const __m128i c = _mm_set1_epi32(int32_t(colour));
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), c);
    }
#endif
    for (; i < n; ++i) dst[i] = colour;
}

// Clips the half-open range [lo, hi) to [0, size); false when empty.
bool clipRange(int32_t& lo, int32_t& hi, int32_t size) {
    lo = std::max(lo, 0);
    hi = std::min(hi, size);
    return lo < hi;
}

// Rows of a strip clipped to the bitmap; first is the strip row k of the first drawn row.
struct TStrip {
    int32_t y1, y2, first;
};

// A strip is one column x with rows y1 up to but not including y2. Its per-row data is indexed
// from the unclipped y1, so first records how many entries to skip: y1 = -3, y2 = 5 on a bitmap 10
// high gives rows 0 to 4 and first = 3. Without it, colours and ramps would slide when a strip
// leaves the top edge.
bool clipStrip(int32_t x, int32_t y1, int32_t y2, uint32_t width, uint32_t height, TStrip& out) {
    if (y2 <= y1 || x < 0 || x >= int32_t(width)) return false;
    out.first = y1 < 0 ? -y1 : 0;
    out.y1 = std::max(y1, 0);
    out.y2 = std::min(y2, int32_t(height));
    return out.y1 < out.y2;
}

// C++ division rounds toward zero, which is one too high for a negative inexact quotient: -1 / 2
// gives 0, corrected here to -1. walkLine relies on true floors, as its numerators can be
// negative.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounding up is rounding the negated value down: ceilDiv(3, 2) = -floorDiv(-3, 2) = 2.
int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}

} // namespace

const TBitmapKernels& bitmapKernels() {
    return gKernels;
}

const TBitmapKernels& bitmapKernelsScalar() {
    return kScalarKernels;
}

int32_t alphaFromOpacity(double opacity) {
    const double v = roundHalfAway(opacity * double(kAlphaOne));
    // Only NaN differs from itself; it becomes weight 0. This test and the two range limits come
    // before the cast, because converting an out-of-range double to int32_t is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// --- Bitmap -------------------------------------------------------------------------------------

CLinearBitmap::~CLinearBitmap() {
    // The bitmap owns coverage. The pixels come from the pool, so they go back through poolFree
    // rather than delete.
    delete coverage;
    freePixels();
}

// Size and stride are zeroed together with the pointer: clipping against 0 x 0 is what keeps later
// drawing calls away from the freed buffer.
void CLinearBitmap::freePixels() {
    if (pixels) poolFree(pixels);
    pixels = nullptr;
    width = height = 0;
    stride = 0;
}

// An unchanged size returns at once and keeps the old pixels, even with clear set. Otherwise the
// old buffer is released before the new one is requested, so contents never survive a resize and
// row pointers taken earlier are invalid. If either side is 0 the bitmap ends up 0 x 0.
CError* CLinearBitmap::setSize(uint32_t newWidth, uint32_t newHeight, bool clear) {
    if (newWidth == width && newHeight == height) return nullptr;
    freePixels();
    if (newWidth == 0 || newHeight == 0) return nullptr;
    // Multiplied in 64 bits so that large sizes do not wrap; 640 x 480 needs 1228800 bytes.
    const uint64_t bytes = uint64_t(newWidth) * 4 * newHeight;
    pixels = static_cast<uint8_t*>(poolAlloc(bytes));
    if (clear) std::memset(pixels, 0, bytes);
    width = newWidth;
    height = newHeight;
    stride = int32_t(newWidth * 4);
    return nullptr;
}

// Shrinks rect to its visible part, or returns false and leaves it unchanged. On a bitmap 10 wide,
// x = -5 with w = 20 becomes x = 0 with w = 10.
bool CLinearBitmap::clipToBitmap(TRectI& rect) const {
    if (rect.w < 1 || rect.h < 1) return false;
    int32_t x1 = rect.x, y1 = rect.y;
    // The far edge is added in 64 bits and capped, since x + w may exceed the int32_t range.
    int32_t x2 = int32_t(std::min<int64_t>(int64_t(rect.x) + rect.w, INT32_MAX));
    int32_t y2 = int32_t(std::min<int64_t>(int64_t(rect.y) + rect.h, INT32_MAX));
    if (!clipRange(x1, x2, int32_t(width)) || !clipRange(y1, y2, int32_t(height))) return false;
    rect = TRectI{x1, y1, x2 - x1, y2 - y1};
    return true;
}

void CLinearBitmap::fillRect(const TRectI& rectIn, const CColor& color, uint32_t index, double opacity) {
    // The caller's opacity and the colour's own are multiplied before rounding to a weight, and a
    // product below kAlphaMin draws nothing.
    const int32_t a = alphaFromOpacity(opacity * color.opacity);
    if (a < kAlphaMin) return;
    const uint32_t c = color.entryPixel(index);
    TRectI rect = rectIn;
    if (!clipToBitmap(rect)) return;
    for (int32_t y = rect.y; y < rect.y + rect.h; ++y) {
        uint32_t* p = row(y) + rect.x;
        if (a >= kAlphaOpaque)
            fillSpan(p, c, rect.w);
        else
            gKernels.blendSolid(p, c, rect.w, a);
    }
}

// Flips the given bits in each pixel, so the same call repeated restores the picture. Red sits in
// the lowest byte, top in the highest.
void CLinearBitmap::xorRect(const TRectI& rectIn, uint8_t top, uint8_t red, uint8_t green, uint8_t blue) {
    TRectI rect = rectIn;
    if (!clipToBitmap(rect)) return;
    const uint32_t value = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(top) << 24;
    for (int32_t y = rect.y; y < rect.y + rect.h; ++y) {
        uint32_t* p = row(y) + rect.x;
        for (int32_t i = 0; i < rect.w; ++i) p[i] ^= value;
    }
}

void CLinearBitmap::drawHLine(int32_t x1, int32_t x2, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                              int32_t alpha) {
    if (x2 < x1 || y < 0 || y >= int32_t(height)) return;
    // Both ends of the line are included, while clipRange and the span functions want an exclusive
    // end. The + 1 is done in 64 bits so that x2 = INT32_MAX does not overflow.
    int32_t lo = x1, hi = int32_t(std::min<int64_t>(int64_t(x2) + 1, INT32_MAX));
    if (!clipRange(lo, hi, int32_t(width))) return;
    const uint32_t c = pixelRGB(red, green, blue);
    if (alpha >= kAlphaOpaque)
        fillSpan(row(y) + lo, c, hi - lo);
    else
        gKernels.blendSolid(row(y) + lo, c, hi - lo, alpha);
}

// The vertical twin of drawHLine, with y2 included. Its pixels lie one stride apart, so they are
// handled singly instead of by a span kernel.
void CLinearBitmap::drawVLine(int32_t x, int32_t y1, int32_t y2, uint8_t red, uint8_t green, uint8_t blue,
                              int32_t alpha) {
    if (y2 < y1 || x < 0 || x >= int32_t(width)) return;
    int32_t lo = y1, hi = int32_t(std::min<int64_t>(int64_t(y2) + 1, INT32_MAX));
    if (!clipRange(lo, hi, int32_t(height))) return;
    const uint32_t c = pixelRGB(red, green, blue);
    for (int32_t y = lo; y < hi; ++y) {
        uint32_t* p = row(y) + x;
        *p = alpha >= kAlphaOpaque ? c : blendPixelRounding(*p, c, alpha);
    }
}

namespace {

// Walks the Bresenham line of the bitmap's drawing rules, restricted to the steps whose pixels lie
// in the bitmap, and calls plot(pixel pointer) for each. After t steps along the main axis the
// other coordinate has moved n(t) = floor((2 dm t + dM) / (2 dM)) times and the error is
// 2 dm (t + 1) - dM - 2 dM n(t), so the walk can start at the first visible step directly.
template <class Plot>
void walkLine(CLinearBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Plot plot) {
    // M names the main axis and m the other. Equal distances count as steep, so an exact diagonal
    // walks along y. Differences are taken in 64 bits because two int32_t coordinates can lie
    // further apart than int32_t holds.
    const int64_t dx = std::abs(int64_t(x2) - x1), dy = std::abs(int64_t(y2) - y1);
    const int64_t sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    const bool steep = dx <= dy;
    const int64_t dM = steep ? dy : dx, dm = steep ? dx : dy;
    const int64_t sM = steep ? sy : sx, sm = steep ? sx : sy;
    const int64_t M0 = steep ? y1 : x1, m0 = steep ? x1 : y1;
    const int64_t M2 = steep ? y2 : x2;
    const int64_t sizeM = steep ? bitmap.height : bitmap.width, sizem = steep ? bitmap.width : bitmap.height;

    // Steps 0 ... last: the end pixel only when it lies on row/column 0 or the far edge.
    int64_t last = dM - 1;
    // Elsewhere the end pixel is left out, so of two joined segments only the second plots the
    // shared point. A line from x = 0 to 6 ends at 5 on a bitmap 20 wide, but at 6 on one 7 wide.
    if (dM > 0 && (M2 == 0 || M2 == sizeM - 1)) last = dM;
    // A line of zero length still plots its single point.
    if (dM == 0) last = 0;

    // Steps whose main coordinate M0 + sM t lies in [0, sizeM).
    int64_t t0 = 0, t1 = last;
    if (sM > 0) {
        t0 = std::max(t0, -M0);
        t1 = std::min(t1, sizeM - 1 - M0);
    } else {
        t0 = std::max(t0, M0 - (sizeM - 1));
        t1 = std::min(t1, M0);
    }
    // Steps whose other coordinate m0 + sm n(t) lies in [0, sizem): n(t) in [nLo, nHi].
    const int64_t nLo = sm > 0 ? -m0 : m0 - (sizem - 1);
    // n(t) starts at 0 and never falls, so a negative nHi means the line begins past the far side
    // and only moves further away.
    const int64_t nHi = sm > 0 ? sizem - 1 - m0 : m0;
    if (nHi < 0 || nLo > nHi) return;
    // With no sideways movement n(t) stays 0, so the line is visible only if 0 is allowed. This
    // case also keeps the divisions below from dividing by zero.
    if (dm == 0) {
        if (nLo > 0) return;
    } else {
        // Solves n(t) >= nLo for the first step and n(t) <= nHi for the last. With dM = 6 and dm =
        // 2, nLo = 1 gives ceil(6 / 4) = 2 and nHi = 1 gives floor(17 / 4) = 4; n(t) is indeed 1
        // for steps 2 to 4.
        if (nLo > 0) t0 = std::max(t0, ceilDiv(2 * dM * nLo - dM, 2 * dm));
        t1 = std::min(t1, floorDiv(2 * dM * (nHi + 1) - dM - 1, 2 * dm));
    }
    if (t0 > t1) return;

    // Recreates the state an unclipped walk would have at t0, so clipping does not shift the
    // remaining pixels. In the same example t0 = 2 gives n = 1 and e = -6.
    int64_t n = dM > 0 ? floorDiv(2 * dm * t0 + dM, 2 * dM) : 0;
    int64_t e = 2 * dm * (t0 + 1) - dM - 2 * dM * n;
    int64_t M = M0 + sM * t0, m = m0 + sm * n;
    auto at = [&](int64_t major, int64_t minor) {
        return steep ? bitmap.row(int32_t(major)) + minor : bitmap.row(int32_t(minor)) + major;
    };
    // The first pixel is plotted before the loop, because the loop moves first and plots
    // afterwards.
    plot(at(M, m));
    for (int64_t t = t0 + 1; t <= t1; ++t) {
        // e holds the decision for the coming step, so it is tested before 2 dm is added for the
        // one after.
        if (e >= 0) {
            m += sm;
            e -= 2 * dM;
        }
        e += 2 * dm;
        M += sM;
        plot(at(M, m));
    }
}

} // namespace

void CLinearBitmap::drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t red, uint8_t green,
                             uint8_t blue) {
    if (!pixels) return;
    const uint32_t c = pixelRGB(red, green, blue);
    walkLine(*this, x1, y1, x2, y2, [c](uint32_t* p) { *p = c; });
}

void CLinearBitmap::drawLineBlended(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t red,
                                    uint8_t green, uint8_t blue, int32_t alpha) {
    if (!pixels) return;
    const uint32_t c = pixelRGB(red, green, blue);
    // Lines blend with blendPixelTruncating while the other blends in this file use the rounding
    // one; swapping them can change the drawn values.
    walkLine(*this, x1, y1, x2, y2, [c, alpha](uint32_t* p) { *p = blendPixelTruncating(*p, c, alpha); });
}

// Adds 16 to all four bytes of a pixel, the top one included. Bytes of 240 and more are skipped
// because the sum would wrap past 255: 239 becomes 255, 240 stays.
void CLinearBitmap::brighten() {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + int64_t(y) * stride;
        for (int32_t i = 0; i < int32_t(width) * 4; ++i)
            if (p[i] < 240) p[i] = uint8_t(p[i] + 16);
    }
}

// --- Strips -------------------------------------------------------------------------------------

void CLinearBitmap::blendColumnMasked(const uint32_t* alphas, int32_t a0, int32_t step, uint8_t red,
                                      uint8_t green, uint8_t blue, int32_t x, int32_t y1, int32_t y2) {
    TStrip s;
    if (!clipStrip(x, y1, y2, width, height, s)) return;
    const uint32_t c = pixelRGB(red, green, blue);
    for (int32_t y = s.y1, k = s.first; y < s.y2; ++y, ++k) {
        // The row's weight is its mask entry times a linear ramp, scaled back by 32768: entry
        // 16384 and ramp 16384 give 8192. Both steps use 64 bits, as the product can exceed 32. k
        // counts from the unclipped top, so clipping does not restart the ramp.
        const int64_t ramp = int64_t(a0) + int64_t(k) * step;
        const int32_t weight = int32_t((int64_t(alphas[k]) * ramp) >> 15);
        uint32_t* p = row(y) + x;
        *p = blendPixelRounding(*p, c, weight);
    }
}

// Takes one ready pixel value per row and a weight that starts at a0 and changes by step; both
// follow k, the row's place in the unclipped strip.
void CLinearBitmap::blendColumnColours(const uint32_t* colours, int32_t a0, int32_t step, int32_t x,
                                       int32_t y1, int32_t y2) {
    TStrip s;
    if (!clipStrip(x, y1, y2, width, height, s)) return;
    for (int32_t y = s.y1, k = s.first; y < s.y2; ++y, ++k) {
        uint32_t* p = row(y) + x;
        *p = blendPixelRounding(*p, colours[k], a0 + k * step);
    }
}

void CLinearBitmap::blendColumnLinear(int32_t a0, int32_t a1, uint8_t red, uint8_t green, uint8_t blue,
                                      int32_t x, int32_t y1, int32_t y2) {
    if (y2 <= y1) return;
    const int32_t n = y2 - y1;
    // The slope comes from the full strip, not the visible part, so scrolling a strip over the
    // edge does not alter its shading. Division drops the remainder, so the last row may stop
    // short of a1: 0 to 100 over four rows steps by 33 and ends at 99. A single row would divide
    // by zero, and it uses only a0.
    const int32_t step = n == 1 ? a1 - a0 : (a1 - a0) / (n - 1);
    TStrip s;
    if (!clipStrip(x, y1, y2, width, height, s)) return;
    const uint32_t c = pixelRGB(red, green, blue);
    for (int32_t y = s.y1, k = s.first; y < s.y2; ++y, ++k) {
        uint32_t* p = row(y) + x;
        *p = blendPixelRounding(*p, c, a0 + k * step);
    }
}

// Each row brings its own final weight, with no ramp applied; alphas must cover the whole
// unclipped strip.
void CLinearBitmap::blendColumnAlphas(const uint32_t* alphas, uint8_t red, uint8_t green, uint8_t blue,
                                      int32_t x, int32_t y1, int32_t y2) {
    TStrip s;
    if (!clipStrip(x, y1, y2, width, height, s)) return;
    const uint32_t c = pixelRGB(red, green, blue);
    for (int32_t y = s.y1, k = s.first; y < s.y2; ++y, ++k) {
        uint32_t* p = row(y) + x;
        *p = blendPixelRounding(*p, c, int32_t(alphas[k]));
    }
}

void CLinearBitmap::putColumnColours(const uint32_t* colours, int32_t alpha, int32_t x, int32_t y1,
                                     int32_t y2) {
    TStrip s;
    if (!clipStrip(x, y1, y2, width, height, s)) return;
    for (int32_t y = s.y1, k = s.first; y < s.y2; ++y, ++k) {
        // An opaque weight stores the colour unchanged, top byte included; a lower one blends it.
        uint32_t* p = row(y) + x;
        *p = alpha >= kAlphaOpaque ? colours[k] : blendPixelRounding(*p, colours[k], alpha);
    }
}

// --- Copies and blends --------------------------------------------------------------------------

void CLinearBitmap::copyFrom(const CLinearBitmap& source) {
    if (width != source.width || height != source.height) {
        // The new buffer is not cleared, since the copy below overwrites it. The returned error
        // belongs to this method, which deletes it and gives up the copy without telling the
        // caller.
        if (CError* error = setSize(source.width, source.height, false)) {
            delete error;
            return;
        }
        if (width != source.width || height != source.height) return;
    }
    if (!pixels || !source.pixels) return;
    // Equal strides let the whole buffer go in one copy; otherwise rows start at different
    // distances and must be copied one by one.
    if (stride == source.stride) {
        std::memcpy(pixels, source.pixels, size_t(height) * size_t(stride));
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(row(int32_t(y)), source.row(int32_t(y)), size_t(width) * 4);
}

void CLinearBitmap::copyRect(const CLinearBitmap& source, const TRectI& rectIn) {
    if (width != source.width || height != source.height) {
        if (CError* error = setSize(source.width, source.height, false)) {
            delete error;
            return;
        }
        if (width != source.width || height != source.height) return;
    }
    // Both bitmaps have the same size by now, so clipping against this one also keeps the reads
    // inside the source.
    TRectI rect = rectIn;
    if (!pixels || !clipToBitmap(rect)) return;
    // After clipping, full width and height imply that the rectangle starts at 0, 0, so one copy
    // covers it.
    if (stride == source.stride && rect.w == int32_t(width) && rect.h == int32_t(height)) {
        std::memcpy(pixels, source.pixels, size_t(rect.h) * size_t(stride));
        return;
    }
    for (int32_t k = 0; k < rect.h; ++k)
        std::memcpy(row(rect.y + k) + rect.x, source.row(rect.y + k) + rect.x, size_t(rect.w) * 4);
}

void CLinearBitmap::blitClipped(const CLinearBitmap& source, int32_t dx, int32_t dy, const TRectI& rectIn) {
    // The source rectangle is clipped to the source first, then its destination to this bitmap.
    TRectI rect = rectIn;
    if (!pixels || !source.clipToBitmap(rect)) return;
    // dx and dy are offsets added to the source position, not a destination point. Unlike copyRect
    // this never resizes the bitmap; what falls outside is cut off.
    int64_t ox = int64_t(rect.x) + dx, oy = int64_t(rect.y) + dy;
    int64_t skipX = ox < 0 ? -ox : 0, skipY = oy < 0 ? -oy : 0;
    // skipX and skipY count the columns and rows lost before the bitmap's left and top edges. With
    // rect.x = 0, rect.w = 10, dx = -3 and a bitmap 5 wide, ox is -3, skipX is 3 and w is min(10,
    // 8) - 3 = 5: source columns 3 to 7 land on 0 to 4.
    int64_t w = std::min<int64_t>(rect.w, int64_t(width) - ox) - skipX;
    int64_t h = std::min<int64_t>(rect.h, int64_t(height) - oy) - skipY;
    if (w <= 0 || h <= 0) return;
    for (int64_t k = 0; k < h; ++k) {
        const uint32_t* from = source.row(int32_t(rect.y + skipY + k)) + rect.x + skipX;
        std::memcpy(row(int32_t(oy + skipY + k)) + ox + skipX, from, size_t(w) * 4);
    }
}

void CLinearBitmap::blendFrom(const CLinearBitmap& source, double opacity) {
    // Bitmaps of different size are ignored, and the test comes first so that the opaque path
    // through copyFrom cannot resize this one.
    if (width < 1 || width != source.width || height != source.height) return;
    const int32_t a = alphaFromOpacity(opacity);
    if (a < kAlphaMin) return;
    if (a >= kAlphaOpaque) {
        copyFrom(source);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        gKernels.blendSpan(row(int32_t(y)), source.row(int32_t(y)), int32_t(width), a);
}

void CLinearBitmap::blendRect(const CLinearBitmap& source, const TRectI& rectIn, double opacity) {
    // Requires equal sizes as blendFrom does, so one clipped rectangle is valid for both bitmaps,
    // also when copyRect takes over.
    if (rectIn.w < 1 || width != source.width || height != source.height) return;
    const int32_t a = alphaFromOpacity(opacity);
    if (a < kAlphaMin) return;
    if (a >= kAlphaOpaque) {
        copyRect(source, rectIn);
        return;
    }
    TRectI rect = rectIn;
    if (!clipToBitmap(rect)) return;
    for (int32_t k = 0; k < rect.h; ++k)
        gKernels.blendSpan(row(rect.y + k) + rect.x, source.row(rect.y + k) + rect.x, rect.w, a);
}

// --- Segment clipping ---------------------------------------------------------------------------

namespace {
constexpr int32_t kOutBelow = 1, kOutAbove = 2, kOutRight = 4, kOutLeft = 8;

// One bit per side the point lies beyond, with y growing downward. The comparisons are strict, so
// a point on the border counts as inside.
int32_t outcode(double x, double y, double xmin, double ymin, double xmax, double ymax) {
    int32_t code = 0;
    if (y > ymax) code |= kOutBelow;
    if (y < ymin) code |= kOutAbove;
    if (x > xmax) code |= kOutRight;
    if (x < xmin) code |= kOutLeft;
    return code;
}
} // namespace

// Cohen-Sutherland clipping: an outside endpoint is moved to one box edge at a time until both are
// inside or share an outside side. True means nothing is visible and the coordinates are left as
// they were; false means the clipped ends were written back.
bool clipSegmentToBox(double xmin, double ymin, double xmax, double ymax, double* x1, double* y1, double* x2,
                      double* y2) {
    double ax = *x1, ay = *y1, bx = *x2, by = *y2;
    int32_t ca = outcode(ax, ay, xmin, ymin, xmax, ymax);
    int32_t cb = outcode(bx, by, xmin, ymin, xmax, ymax);
    for (;;) {
        if ((ca | cb) == 0) break;
        // A common bit puts both ends beyond the same side, so the segment cannot reach the box.
        // Past this test the ends lie on different sides of the edge being cut, which keeps the
        // divisors below from being zero.
        if (ca & cb) return true;
        const bool first = ca != 0;
        const int32_t code = first ? ca : cb;
        double& px = first ? ax : bx;
        double& py = first ? ay : by;
        const double qx = first ? bx : ax, qy = first ? by : ay;
        int32_t newCode;
        if (code & (kOutLeft | kOutRight)) {
            const double edge = (code & kOutLeft) ? xmin : xmax;
            // py must be computed while px still holds the old value. For a box from 0 to 10, the
            // segment (-5, 0) to (5, 10) is cut at x = 0 with y = 0 + 10 * 5 / 10 = 5.
            py = py + (qy - py) * (edge - px) / (qx - px);
            px = edge;
            // Only the other axis is tested again. px now equals the edge exactly, so its own bits
            // are clear.
            newCode = (py > ymax ? kOutBelow : 0) | (py < ymin ? kOutAbove : 0);
        } else {
            const double edge = (code & kOutAbove) ? ymin : ymax;
            px = px + (qx - px) * (edge - py) / (qy - py);
            py = edge;
            newCode = (px > xmax ? kOutRight : 0) | (px < xmin ? kOutLeft : 0);
        }
        (first ? ca : cb) = newCode;
    }
    *x1 = ax;
    *y1 = ay;
    *x2 = bx;
    *y2 = by;
    return false;
}

} // namespace qel
