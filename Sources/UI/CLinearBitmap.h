// qel::CLinearBitmap: the 32-bit pixel buffer that the whole user interface is drawn into.
//
// Pixels are uint32_t little-endian: byte 0 red, 1 green, 2 blue, 3 alpha (255 in every written colour);
// rows top to bottom, stride = width x 4. A bitmap is opaque: byte 3 is never used as
// transparency, and a shown bitmap ignores it.
//
// Integer alpha: an opacity becomes A = round(opacity x 32768) (halves away from zero). Fills, the
// views' lines and the bitmap blends draw nothing when A < 129, store the colour when A >= 32640
// (= 255 x 128) and blend otherwise. Two blends:
//   rounding   d' = clamp(d + (((c - d) x A + 16384) >> 15)), on all four bytes (fills, lines, copies);
//   truncating d' = d + floor((c - d) x A / 32768), on red, green and blue; byte 3 kept (one-pixel
//              blended lines).
// The rounding blend is what SSSE3's rounding 16-bit multiply computes per lane; the span kernels
// choose that form when the library loads on a processor that has it, and the scalar form
// otherwise (bitmapKernels below exposes both for tests).
//
// Bounds: every operation clips its rectangle, row, column, line or copy to this bitmap (copies
// also to the source) once per call; a caller inside the bitmap gets exactly the pixels of the
// unclipped operation, a caller outside it draws less instead of writing beyond the pixels.
//
// Ownership: the pixels are one pooled block owned by the bitmap, kept until the size changes.
//
// Threads: no lock. One thread draws into a bitmap at a time (a tile belongs to the renderer thread
// drawing it); colour ramps are only read.
// Library: qel_graphics.
#pragma once

#include "Core/CArray.h"
#include "Core/CError.h"

#include <cstdint>

namespace qel {

class CBrush;
class CColor;
class CCoverageBuffer;
class CImageLayerData;
struct TShapeItem;

// A rectangle of whole pixels.
struct TRectI {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Integer alpha thresholds shared by every drawing routine.
constexpr int32_t kAlphaMin = 129;      // below: nothing is drawn
constexpr int32_t kAlphaOpaque = 32640; // at or above: the colour is stored
constexpr int32_t kAlphaOne = 32768;

// A = round(opacity x 32768), halves away from zero, truncated to an int32_t (NaN gives 0).
int32_t alphaFromOpacity(double opacity);

// Pixel value of three channels with byte 3 = 255.
constexpr uint32_t pixelRGB(uint8_t red, uint8_t green, uint8_t blue) {
    return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | 0xFF000000u;
}

// Cohen-Sutherland clip of the segment (x1, y1)-(x2, y2) to the box. False when the segment lies
// (partly) inside, with its ends moved onto the box; true when it lies wholly outside, ends unchanged.
bool clipSegmentToBox(double xmin, double ymin, double xmax, double ymax, double* x1, double* y1, double* x2,
                      double* y2);

// Lowest opacity that an image blit draws (alpha about 164).
constexpr double kImageMinOpacity = 0.005;

// A prepared image blit: a layer of run-length rows, its ramp and its integer alpha.
struct TImageBlit {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t xOffset = 0; // the layer's stored pixels relative to the image's origin
    int32_t yOffset = 0;
    const uint32_t* ramp = nullptr; // 256 entries; white when the colour has no table
    const CImageLayerData* layer = nullptr;
    int32_t bytesPerPixel = 4;
    int32_t alpha = 0; // 0: draws nothing
    // Kept for a deferred prepareImage by the window's scaled-image preparation.
    double opacity = 0.0;
    const CColor* colour = nullptr;
    uint8_t flag = 0;
    uint8_t translucent = 0; // alpha < 32640
};

class CLinearBitmap {
public:
    CLinearBitmap() = default;
    virtual ~CLinearBitmap();
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;

    // (Re)allocates the pixels; the same size keeps them (even with clear), a width or height of 0
    // leaves a 0 x 0 bitmap without pixels; a new block is zeroed when clear is set. Never fails
    // here; a derived bitmap may.
    [[nodiscard]] virtual CError* setSize(uint32_t width, uint32_t height, bool clear);

    // --- Fills and lines ------------------------------------------------------------------------
    // Fills with ramp entry index (white without a table or for index >= 256) at
    // A = round(opacity x 32768 x ramp opacity).
    void fillRect(const TRectI& rect, const CColor& color, uint32_t index, double opacity);
    // XORs every pixel with red + (green << 8) + (blue << 16) + (top << 24).
    void xorRect(const TRectI& rect, uint8_t top, uint8_t red, uint8_t green, uint8_t blue);
    // Pixels x1 ... x2 (inclusive) of row y; alpha >= 32640 stores, else the rounding blend. The
    // caller has skipped alphas below 129.
    void drawHLine(int32_t x1, int32_t x2, int32_t y, uint8_t red, uint8_t green, uint8_t blue,
                   int32_t alpha);
    void drawVLine(int32_t x, int32_t y1, int32_t y2, uint8_t red, uint8_t green, uint8_t blue,
                   int32_t alpha);
    // One-pixel Bresenham lines; the last pixel is left for the next segment of a polyline unless it
    // lies on the bitmap's far edge of the line's main direction (or on row/column 0).
    void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t red, uint8_t green, uint8_t blue);
    void drawLineBlended(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t red, uint8_t green,
                         uint8_t blue, int32_t alpha);
    // Adds 16 to every byte below 240.
    void brighten();

    // --- Gradient column strips: column x, rows y1 ... y2 - 1, row k of the strip uses entry k ---
    // Weight (alphas[k] x (a0 + k step)) >> 15 with the colour.
    void blendColumnMasked(const uint32_t* alphas, int32_t a0, int32_t step, uint8_t red, uint8_t green,
                           uint8_t blue, int32_t x, int32_t y1, int32_t y2);
    // colours[k] with weight a0 + k step (kept within 0 ... 32767 by the caller).
    void blendColumnColours(const uint32_t* colours, int32_t a0, int32_t step, int32_t x, int32_t y1,
                            int32_t y2);
    // The colour with weight a0 + k s, s = (a1 - a0) / (n - 1) in integers (a1 - a0 when n = 1).
    void blendColumnLinear(int32_t a0, int32_t a1, uint8_t red, uint8_t green, uint8_t blue, int32_t x,
                           int32_t y1, int32_t y2);
    // The colour with weight alphas[k].
    void blendColumnAlphas(const uint32_t* alphas, uint8_t red, uint8_t green, uint8_t blue, int32_t x,
                           int32_t y1, int32_t y2);
    // alpha >= 32640 stores colours[k], else blends it with alpha.
    void putColumnColours(const uint32_t* colours, int32_t alpha, int32_t x, int32_t y1, int32_t y2);

    // --- Copies and blends between bitmaps ----------------------------------------------------------
    // Takes the source's size (through the virtual setSize, clear false; nothing is copied when that
    // fails) and copies all its pixels.
    void copyFrom(const CLinearBitmap& source);
    // Takes the source's size as copyFrom does and copies the rectangle to the same place.
    void copyRect(const CLinearBitmap& source, const TRectI& rect);
    // Copies the source rectangle to (x + dx, y + dy) here.
    void blitClipped(const CLinearBitmap& source, int32_t dx, int32_t dy, const TRectI& rect);
    // Blends the whole source over this bitmap at round(opacity x 32768); nothing when sizes differ.
    void blendFrom(const CLinearBitmap& source, double opacity);
    // Blends the source's rectangle over the same rectangle here; nothing when sizes differ.
    void blendRect(const CLinearBitmap& source, const TRectI& rect, double opacity);

    // --- Image blits ------------------------------------------------------------------------------
    // Fills the record: alpha = round(o x 32768) with o = opacity (x the ramp's opacity unless
    // ignored); alpha 0 when o is below 0.005 (or not a number) or the layer is empty. A colour
    // without a table draws 1- and 2-byte images white.
    static void prepareImage(TImageBlit& blit, const CImageLayerData* layer, const CColor* colour,
                             bool ignoreRampOpacity, double opacity);
    // Draws the record's run-length rows with the image's origin at (x, y), clipped to the clip
    // rectangle and the bitmap. The layer must hold run-length rows (a scaled copy or a stored
    // run-length layer); rows are trusted to cover the layer's width.
    static void drawImage(CLinearBitmap& target, const TImageBlit& blit, int32_t x, int32_t y,
                          const TRectI& clip);

    // --- Shape painters (see CCoverageBuffer.h): target, shape, window-to-bitmap offset, clip ----------
    static void paintNothing(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                             const TRectI& clip);
    // Anti-aliased polyline stamped with the shape's brush into the coverage buffer, then filled.
    static void paintBrushPolyline(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                   const TRectI& clip);
    // The same for points one pixel apart in x; only the points near the clip are stroked.
    static void paintBrushGraph(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                const TRectI& clip);
    // Brush polyline stamped straight into the pixels, overlapping stamps blending again.
    static void paintBrushPolylineDirect(CLinearBitmap& target, const TShapeItem& shape, int32_t dx,
                                         int32_t dy, const TRectI& clip);
    // One-pixel aliased polyline.
    static void paintThinPolyline(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                  const TRectI& clip);
    // One-pixel connected curve of points one pixel apart, one vertical run per column.
    static void paintThinGraph(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                               const TRectI& clip);
    // Area below a curve (or between two) with a vertical two-piece gradient of colours or alphas.
    static void paintGraphFill(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                               const TRectI& clip);
    // Clears the buffer's rows and stamps the polyline (window pixels moved by dx, dy).
    static void strokeBrushPolyline(CCoverageBuffer& buffer, const double* points, int32_t count,
                                    const CBrush& brush, double dx, double dy);
    // The coverage buffer, made for this bitmap's size (remade when the size changed).
    CCoverageBuffer& coverageBuffer();

    uint32_t pixelAt(int32_t x, int32_t y) const {
        return reinterpret_cast<const uint32_t*>(pixels + int64_t(y) * stride)[x];
    }
    uint32_t* row(int32_t y) { return reinterpret_cast<uint32_t*>(pixels + int64_t(y) * stride); }
    const uint32_t* row(int32_t y) const {
        return reinterpret_cast<const uint32_t*>(pixels + int64_t(y) * stride);
    }

    uint8_t* pixels = nullptr; // owned; null at 0 x 0
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t stride = 0;                  // width x 4
    CArray<uint32_t> rowScratch;         // per-row table of the graph fill
    CCoverageBuffer* coverage = nullptr; // owned; made by the first brush stroke

protected:
    // Frees the pixel block and sets the size to 0 x 0.
    void freePixels();
    // Clips rect to this bitmap; false when nothing is left.
    bool clipToBitmap(TRectI& rect) const;
};

// Span kernels of the blends, chosen once at load (SSSE3 when present). Tests compare both forms.
struct TBitmapKernels {
    // Rounding blend of n pixels toward one colour with weight a (0 ... 32767).
    void (*blendSolid)(uint32_t* dst, uint32_t colour, int32_t n, int32_t a);
    // Rounding blend of n pixels toward the source pixels with weight a.
    void (*blendSpan)(uint32_t* dst, const uint32_t* src, int32_t n, int32_t a);
};
const TBitmapKernels& bitmapKernels();
const TBitmapKernels& bitmapKernelsScalar();

// One pixel of the rounding blend (all four bytes).
inline uint32_t blendPixelRounding(uint32_t d, uint32_t c, int32_t a) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t db = int32_t((d >> shift) & 0xFF), cb = int32_t((c >> shift) & 0xFF);
        int32_t v = db + (((cb - db) * a + 16384) >> 15);
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        out |= uint32_t(v) << shift;
    }
    return out;
}

// One pixel of the truncating blend (red, green and blue; byte 3 kept).
inline uint32_t blendPixelTruncating(uint32_t d, uint32_t c, int32_t a) {
    uint32_t out = d & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t db = int32_t((d >> shift) & 0xFF), cb = int32_t((c >> shift) & 0xFF);
        out |= uint32_t(db + (((cb - db) * a) >> 15)) << shift;
    }
    return out;
}

} // namespace qel
