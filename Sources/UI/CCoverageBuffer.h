// Shapes: polylines and sampled curves that views draw with an anti-aliased round brush or a
// one-pixel pen, and the coverage buffer that brush strokes are stamped into.
//
// A view fills one qel::TShapeItem per shape at paint set-up (setUpShapePainter chooses the
// painter); per tile, the painter runs on the tile's bitmap with dx, dy moving window pixels into
// bitmap pixels and the tile's clip rectangle in bitmap pixels.
//
// Brush strokes: each segment is stamped every few tenths of a pixel (positions in 20-bit fixed
// point, the mask of the nearest sub-pixel phase) into an 8-bit coverage buffer by maximum, then
// the coverage is blended into the pixels in the ramp colour. Buffer rows keep one span of valid
// bytes {first, end}, so clearing costs one word per row. The buffer has a 16-pixel margin on every
// side (buffer column c is bitmap column c - 16, likewise rows), so stamps need no clipping.
//
// Threads: one thread draws into one bitmap at a time, and the coverage buffer belongs to the
// bitmap; brushes and ramps are only read.
// Library: qel_graphics.
#pragma once

#include <cstdint>

namespace qel {

class CBrush;
class CColor;
class CLinearBitmap;
struct TRectI;
struct TShapeItem;

// Margin of the coverage buffer on every side, in pixels.
constexpr int32_t kCoverageMargin = 16;
// Header word of a coverage row that holds nothing.
constexpr uint32_t kCoverageEmpty = 0xFFFFFFFFu;
// Fixed-point bits of stamp positions.
constexpr int32_t kStampFixedBits = 20;

using TShapePainter = void (*)(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                               const TRectI& clip);

struct TShapeItem {
    TShapePainter painter = nullptr;
    const double* points = nullptr;       // x, y pairs in window pixels
    const double* secondPoints = nullptr; // second curve of a filled graph (between-curves flag)
    int32_t count = 0;
    const CColor* color = nullptr;
    double opacity = 1.0;
    // Filled graph: d0 box height, d1 box top, d2 edge value, d3 peak value, d4 peak position (0 ... 1).
    double gradient[5] = {};
    uint8_t alphaMode = 0;
    const CBrush* brush = nullptr; // none: one-pixel shape
    uint32_t index = 255;
    uint8_t edge = 0;
    uint8_t betweenCurves = 0;
};

// Style flags of a view's shape.
struct TShapeStyle {
    bool thin = false;
    bool graph = false;
    bool filled = false;
    bool alphaMode = false;  // filled graph only
    double edgeValue = 0.0;  // d2
    double peakValue = 1.0;  // d3
    double peakPosition = 0; // d4
};

// The view's paint set-up: chooses the painter, multiplies the opacity by the view's global opacity
// and, for a filled graph, stores the box height and top (window pixels) and the gradient values.
void setUpShapePainter(TShapeItem& shape, const TShapeStyle& style, double globalOpacity, double boxTop,
                       double boxHeight);

class CCoverageBuffer {
public:
    CCoverageBuffer() = default;
    ~CCoverageBuffer();
    CCoverageBuffer(const CCoverageBuffer&) = delete;
    CCoverageBuffer& operator=(const CCoverageBuffer&) = delete;

    // Makes the block for a bitmap of that size ((height + 32) x (width + 40) bytes); 0 x 0: none.
    void setSize(uint32_t newWidth, uint32_t newHeight);
    // Takes the masks of a brush for the next stamps.
    void useBrush(const CBrush& brush);
    // Sets every row to empty.
    void clearRows();
    // Stamps count masks at (x, y) (buffer pixels, 20-bit fixed point), advancing by the steps.
    void stampBrushRun(int64_t x, int64_t y, int64_t stepX, int64_t stepY, int32_t stamps);
    // Blends ramp entry index (white without a table or for index >= 256) through the coverage into
    // the clip rectangle at a = round(opacity x 128 x ramp opacity); bytes below 3 are skipped.
    void fillCoverage(CLinearBitmap& target, const TRectI& clip, const CColor& colour, uint32_t index,
                      double opacity) const;

    // Buffer row r: {uint32_t first, uint32_t end, width + 32 coverage bytes}.
    uint32_t* rowHeader(int32_t r) const {
        return reinterpret_cast<uint32_t*>(rows + int64_t(r) * rowStride);
    }
    uint8_t* rowBytes(int32_t r) const { return rows + int64_t(r) * rowStride + 8; }

    const uint8_t* masks = nullptr;
    int32_t tableStride = 0; // n << b
    uint32_t maskSize = 0;   // n
    uint32_t subPixelBits = 0;
    uint32_t phaseMask = 0;
    int32_t phaseShift = 0; // 20 - b
    uint32_t width = 0, height = 0;
    uint8_t* block = nullptr; // owned, pooled
    uint8_t* rows = nullptr;
    int32_t rowStride = 0; // width + 40
};

} // namespace qel
