// Shape painters: brush strokes through the coverage buffer, one-pixel polylines and curves, and
// graph fills.
#include "Core/CPool.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CCoverageBuffer.h"
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Scale for turning pixel positions into the fixed-point integers that stampBrushRun steps with.
// It has to match kStampFixedBits, because stampBrushRun shifts by that many bits to get whole
// pixels back.
constexpr double kFixedOne = 1048576.0; // 1 << 20
// Pulls the clip box in by a hair so that a clipped end point, once floored, still names a pixel
// inside it. With a clip from 0 to 100 the limit is 99.99999, which floors to 99 and not to 100.
constexpr double kClipInset = 0.00001;
constexpr double kStampsPerDiameter = 3.7;       // coverage strokes
constexpr double kDirectStampsPerDiameter = 3.0; // direct strokes
// The direct stroke clips to a box this much larger on each side, since a stamp's top-left corner
// may lie outside the clip while part of its mask reaches in. The stamp itself drops the pixels
// that fall outside.
constexpr double kDirectClipReach = 15.99999;
// Coverage bytes 0 to 2 are skipped by fillCoverage, so the faintest rim of a stroke leaves the
// bitmap untouched.
constexpr int32_t kCoverageMinByte = 3;

// The clip rectangle intersected with the bitmap; false when nothing is left.
bool clipInBitmap(const CLinearBitmap& bitmap, const TRectI& clip, TRectI& out) {
    // The edges are added in 64 bits so that x + w can't overflow. A clip with x = -5 and w = 20
    // on a wide bitmap gives columns 0 to 14, so w becomes 15. When the result is false, out is
    // left unwritten.
    const int64_t x0 = std::max<int64_t>(clip.x, 0), y0 = std::max<int64_t>(clip.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(clip.x) + clip.w, bitmap.width);
    const int64_t y1 = std::min<int64_t>(int64_t(clip.y) + clip.h, bitmap.height);
    if (x1 <= x0 || y1 <= y0 || !bitmap.pixels) return false;
    out = TRectI{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

uint32_t shapeColour(const TShapeItem& shape) {
    return shape.color ? shape.color->entryPixel(shape.index) : 0xFFFFFFFFu;
}

// Needed by the direct stroke only: fillCoverage multiplies the colour's opacity in by itself.
double rampOpacity(const CColor* colour) {
    return colour ? colour->opacity : 1.0;
}

} // namespace

// --- Set-up -------------------------------------------------------------------------------------

void setUpShapePainter(TShapeItem& shape, const TShapeStyle& style, double globalOpacity, double boxTop,
                       double boxHeight) {
    // A single point has no segment to draw. This exit comes before the opacity is changed.
    if (shape.count < 2 || !shape.points) {
        shape.painter = &CLinearBitmap::paintNothing;
        return;
    }
    // Scales the item in place, so a second call on the same item would apply globalOpacity twice.
    shape.opacity *= globalOpacity;
    if (style.thin) {
        if (!style.graph) {
            shape.painter = &CLinearBitmap::paintThinPolyline;
        } else if (!style.filled) {
            shape.painter = &CLinearBitmap::paintThinGraph;
        } else {
            shape.painter = &CLinearBitmap::paintGraphFill;
            // paintGraphFill reads these slots by position: box height, box top, value at the
            // box's edges, value at the peak, and the peak's place as a fraction of the height.
            shape.gradient[0] = boxHeight;
            shape.gradient[1] = boxTop;
            shape.gradient[2] = style.edgeValue;
            shape.gradient[3] = style.peakValue;
            shape.gradient[4] = style.peakPosition;
            shape.alphaMode = style.alphaMode ? 1 : 0;
        }
    } else if (!shape.brush) {
        shape.painter = &CLinearBitmap::paintNothing;
    } else {
        shape.painter = style.graph ? &CLinearBitmap::paintBrushGraph : &CLinearBitmap::paintBrushPolyline;
    }
}

// --- Coverage buffer ----------------------------------------------------------------------------

CCoverageBuffer::~CCoverageBuffer() {
    if (block) poolFree(block);
}

// Drops the old contents and leaves each row marked empty. With a zero width or height rows stays
// null, which strokeBrushPolyline and fillCoverage test before they touch the buffer.
void CCoverageBuffer::setSize(uint32_t newWidth, uint32_t newHeight) {
    if (block) poolFree(block);
    // Cleared before the early return so that neither the destructor nor a later setSize frees the
    // old block again.
    block = rows = nullptr;
    width = height = 0;
    rowStride = 0;
    if (newWidth == 0 || newHeight == 0) return;
    // Rows start on 4-byte boundaries: each begins with two uint32_t header words.
    rowStride = int32_t((newWidth + 8 + 2 * kCoverageMargin + 3) & ~3u);
    block = static_cast<uint8_t*>(poolAlloc(uint64_t(newHeight + 2 * kCoverageMargin) * uint64_t(rowStride)));
    rows = block;
    width = newWidth;
    height = newHeight;
    clearRows();
}

// Keeps a pointer into the brush's own mask table, so the brush must stay alive and unchanged
// while stamps are made. The masks for the horizontal sub-pixel phases lie side by side: with size
// 16 and 2 sub-pixel bits there are 4 phases, phaseMask is 3 and a table row is 64 bytes.
void CCoverageBuffer::useBrush(const CBrush& brush) {
    masks = brush.maskBytes();
    maskSize = brush.size;
    subPixelBits = brush.subPixelBits;
    phaseMask = (1u << subPixelBits) - 1;
    tableStride = int32_t(maskSize << subPixelBits);
    // Shifting a position by this leaves the top bits of its fraction, which are the phase, in the
    // lowest place.
    phaseShift = kStampFixedBits - int32_t(subPixelBits);
}

// Only the first header word is reset; the coverage bytes keep their old values. That makes
// clearing cheap, but stampBrushRun must then zero any byte it brings into a row's range without
// writing mask data there.
void CCoverageBuffer::clearRows() {
    for (int32_t r = 0; r < int32_t(height) + 2 * kCoverageMargin; ++r) rowHeader(r)[0] = kCoverageEmpty;
}

// Lays equally spaced stamps, each position being the mask's top-left corner in buffer coordinates
// with the margin included. Nothing is bounds-checked here: the caller must clip so that the whole
// mask fits. Overlapping stamps keep the larger byte, so 100 over 180 stays 180 and a stroke
// doesn't darken where its own stamps overlap.
void CCoverageBuffer::stampBrushRun(int64_t x, int64_t y, int64_t stepX, int64_t stepY, int32_t stamps) {
    const uint32_t n = maskSize;
    for (int32_t s = 0; s < stamps; ++s, x += stepX, y += stepY) {
        const uint32_t px = uint32_t(x >> kStampFixedBits), py = uint32_t(y >> kStampFixedBits);
        // The fraction picks one of the pre-shifted masks. With 2 sub-pixel bits a fraction of 0.6
        // gives phase 2, as 0.6 * 4 is 2.4.
        const uint32_t xf = uint32_t(x >> phaseShift) & phaseMask, yf = uint32_t(y >> phaseShift) & phaseMask;
        // Each vertical phase takes n table rows and each horizontal phase n bytes within a row.
        // For n = 16, a stride of 64, xf = 1 and yf = 2 the offset is (2 * 64 + 1) * 16 = 2064.
        const uint8_t* mask = masks + (int64_t(yf) * tableStride + xf) * n;
        for (uint32_t r = 0; r < n; ++r, mask += tableStride) {
            uint32_t* header = rowHeader(int32_t(py + r));
            uint8_t* bytes = rowBytes(int32_t(py + r));
            // Bytes in [first, end) are valid for this row; those outside may be left over from an
            // earlier shape. The cases below widen the range and keep that true.
            uint32_t& first = header[0];
            uint32_t& end = header[1];
            if (first == kCoverageEmpty) {
                first = px;
                end = px + n;
                std::memcpy(bytes + px, mask, n);
            } else if (px < first) {
                // Growing to the left: the bytes from px up to the old first are stale and must be
                // zero before the maximum is taken. The end stays as it is, because a used row is
                // at least n wide and px + n therefore falls short of it.
                if (px + 1 < first) std::memset(bytes + px + 1, 0, first - px - 1);
                bytes[px] = 0;
                first = px;
                for (uint32_t i = 0; i < n; ++i) bytes[px + i] = std::max(bytes[px + i], mask[i]);
            } else if (px + n <= end) {
                for (uint32_t i = 0; i < n; ++i) bytes[px + i] = std::max(bytes[px + i], mask[i]);
            } else if (px >= end) {
                // The stamp starts at or past the end, so the gap is zeroed first. With a range of
                // [10, 26), n = 16 and px = 30, bytes 26 to 29 are cleared and the end moves to
                // 46.
                std::memset(bytes + end, 0, px - end);
                std::memcpy(bytes + px, mask, n);
                end = px + n;
            } else {
                // The stamp straddles the end, and only the part inside the range may be compared
                // with old bytes. With [10, 26), n = 16 and px = 20, six bytes take the maximum,
                // ten are copied, and the end becomes 36.
                const uint32_t overlap = end - px;
                for (uint32_t i = 0; i < overlap; ++i) bytes[px + i] = std::max(bytes[px + i], mask[i]);
                std::memcpy(bytes + end, mask + overlap, n - overlap);
                end = px + n;
            }
        }
    }
}

void CCoverageBuffer::fillCoverage(CLinearBitmap& target, const TRectI& clipIn, const CColor& colour,
                                   uint32_t index, double opacity) const {
    TRectI clip;
    if (!rows || !clipInBitmap(target, clipIn, clip)) return;
    // The clip fits the target but the buffer may have another size; a clip reaching past it would
    // read rows that don't exist.
    if (clip.x + clip.w > int32_t(width) || clip.y + clip.h > int32_t(height)) return;
    const uint32_t c = colour.entryPixel(index);
    const double av = roundHalfAway(opacity * 128.0 * colour.opacity);
    // Opacity as 0 to 128, so 0.5 with a fully opaque colour gives 64. The negated test also sends
    // a NaN to 0. The product with a coverage byte is then at most 255 * 128 = 32640.
    const int32_t a = !(av > 0.0) ? 0 : (av > 128.0 ? 128 : int32_t(av));
    if (a == 0) return;
    for (int32_t y = clip.y; y < clip.y + clip.h; ++y) {
        const uint32_t* header = rowHeader(y + kCoverageMargin);
        if (header[0] == kCoverageEmpty) continue;
        // The row header counts columns from the buffer's left margin, while the clip counts them
        // from the bitmap's edge.
        const int32_t start = std::max(int32_t(header[0]) - kCoverageMargin, clip.x);
        const int32_t stop = std::min(int32_t(header[1]) - kCoverageMargin, clip.x + clip.w);
        const uint8_t* bytes = rowBytes(y + kCoverageMargin) + kCoverageMargin;
        uint32_t* dst = target.row(y);
        for (int32_t x = start; x < stop; ++x) {
            const int32_t v = bytes[x];
            if (v < kCoverageMinByte) continue;
            dst[x] = blendPixelRounding(dst[x], c, v * a);
        }
    }
}

// --- Brush painters -----------------------------------------------------------------------------

CCoverageBuffer& CLinearBitmap::coverageBuffer() {
    // Made on first use and kept for later shapes. A change in the bitmap's size reallocates it
    // and discards its contents, so a stroke must be filled before the bitmap is resized.
    if (!coverage) coverage = new CCoverageBuffer;
    if (coverage->width != width || coverage->height != height) coverage->setSize(width, height);
    return *coverage;
}

void CLinearBitmap::paintNothing(CLinearBitmap&, const TShapeItem&, int32_t, int32_t, const TRectI&) {}

// Replaces whatever the buffer held with the coverage of one polyline. Each segment is clipped,
// then stamped from its start up to but not including its end, because the next segment's first
// stamp lands there.
void CLinearBitmap::strokeBrushPolyline(CCoverageBuffer& buffer, const double* points, int32_t count,
                                        const CBrush& brush, double dx, double dy) {
    if (!buffer.rows) return;
    buffer.useBrush(brush);
    const double n = double(buffer.maskSize);
    const double xmin = kClipInset, ymin = kClipInset;
    // Limits the mask's top-left corner, not the stroke's centre, so that px + n stays within the
    // bitmap's width plus both margins. stampBrushRun relies on this.
    const double xmax = double(buffer.width) - n + 2 * kCoverageMargin - kClipInset;
    const double ymax = double(buffer.height) - n + 2 * kCoverageMargin - kClipInset;
    // Done before the point count is checked, so that a polyline too short to draw leaves an empty
    // buffer and not the previous shape's stroke.
    buffer.clearRows();
    if (count < 2) return;
    // Moves from shape coordinates to the mask's corner in the buffer: the drawing offset, plus
    // the margin, minus the distance from that corner to the brush's centre.
    const double ox = dx + kCoverageMargin - brush.centreOffset;
    const double oy = dy + kCoverageMargin - brush.centreOffset;
    bool lastAccepted = false;
    double endX = 0.0, endY = 0.0;
    for (int32_t k = 0; k + 1 < count; ++k) {
        double x1 = points[2 * k] + ox, y1 = points[2 * k + 1] + oy;
        double x2 = points[2 * k + 2] + ox, y2 = points[2 * k + 3] + oy;
        // clipSegmentToBox returns true when nothing of the segment is left; otherwise it shortens
        // the end points in place.
        lastAccepted = !clipSegmentToBox(xmin, ymin, xmax, ymax, &x1, &y1, &x2, &y2);
        if (!lastAccepted) continue;
        const double ddx = x2 - x1, ddy = y2 - y1;
        int32_t m =
            int32_t(std::floor(std::sqrt(ddx * ddx + ddy * ddy) * kStampsPerDiameter / brush.diameter));
        // A segment too short for two stamps, even one of zero length, still gets one, and q never
        // divides by zero. For comparison, 37 pixels with a diameter of 10 give floor(13.69) = 13
        // stamps.
        if (m < 2) m = 1;
        const double q = kFixedOne / m;
        buffer.stampBrushRun(int64_t(std::floor(x1 * kFixedOne)), int64_t(std::floor(y1 * kFixedOne)),
                             int64_t(roundHalfAway(ddx * q)), int64_t(roundHalfAway(ddy * q)), m);
        endX = x2;
        endY = y2;
    }
    // Closes the stroke with the end point that the runs leave out. It is skipped when the last
    // segment was clipped away entirely.
    if (lastAccepted)
        buffer.stampBrushRun(int64_t(std::floor(endX * kFixedOne)), int64_t(std::floor(endY * kFixedOne)), 0,
                             0, 1);
}

namespace {

// Gathers the whole stroke in the buffer and blends it once, so a translucent line that crosses
// itself isn't blended twice at the crossing.
void strokeAndFill(CLinearBitmap& target, const TShapeItem& shape, const double* points, int32_t count,
                   int32_t dx, int32_t dy, const TRectI& clip) {
    if (!shape.brush || !shape.brush->maskBytes() || !target.pixels) return;
    CCoverageBuffer& buffer = target.coverageBuffer();
    CLinearBitmap::strokeBrushPolyline(buffer, points, count, *shape.brush, dx, dy);
    if (shape.color) {
        buffer.fillCoverage(target, clip, *shape.color, shape.index, shape.opacity);
    } else {
        CColor white; // no table: entry white, ramp opacity 1
        white.opacity = 1.0;
        buffer.fillCoverage(target, clip, white, shape.index, shape.opacity);
    }
}

// Points [first, end) of a curve whose points lie one pixel apart in x, starting at floor(x0).
bool graphRange(const TShapeItem& shape, int64_t left, int64_t right, int32_t& first, int32_t& end) {
    // Point k sits in column floor(x0) + k, so the visible range follows from a subtraction
    // instead of a search. With x0 = 10.4, left = 25, right = 40 and 100 points the range is [15,
    // 30). The bounds are in the curve's own coordinates, so callers subtract dx first.
    const int64_t x0 = int64_t(std::floor(shape.points[0]));
    first = int32_t(std::clamp<int64_t>(left - x0, 0, shape.count));
    end = int32_t(std::clamp<int64_t>(right - x0, 0, shape.count));
    return end - first >= 2;
}

} // namespace

void CLinearBitmap::paintBrushPolyline(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                       const TRectI& clip) {
    if (shape.count < 2 || !shape.points) return;
    strokeAndFill(target, shape, shape.points, shape.count, dx, dy, clip);
}

void CLinearBitmap::paintBrushGraph(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                    const TRectI& clip) {
    if (shape.count < 2 || !shape.points || !shape.brush) return;
    const int64_t n = shape.brush->size;
    int32_t first = 0, end = 0;
    // Widened by one brush size on each side so that points just outside the clip still contribute
    // the part of their stamps that reaches in.
    if (!graphRange(shape, int64_t(clip.x) - n - dx, int64_t(clip.x) + clip.w + n - dx, first, end)) return;
    strokeAndFill(target, shape, shape.points + 2 * first, end - first, dx, dy, clip);
}

void CLinearBitmap::paintBrushPolylineDirect(CLinearBitmap& target, const TShapeItem& shape, int32_t dx,
                                             int32_t dy, const TRectI& clipIn) {
    TRectI clip;
    const CBrush* brush = shape.brush;
    if (shape.count < 2 || !shape.points || !brush || !brush->maskBytes() ||
        !clipInBitmap(target, clipIn, clip))
        return;
    const int32_t a = alphaFromOpacity(shape.opacity * rampOpacity(shape.color));
    const uint32_t c = shapeColour(shape);
    const int32_t n = int32_t(brush->size), phases = 1 << brush->subPixelBits;
    const int32_t tableStride = n << brush->subPixelBits;
    const uint8_t* masks = brush->maskBytes();
    // Blends one mask straight into the bitmap, with x and y as the mask's top-left corner. Unlike
    // in the coverage buffer, overlapping stamps add up, because each one blends over the result
    // of the last.
    auto stamp = [&](double x, double y) {
        const double fx = std::floor(x), fy = std::floor(y);
        const int32_t xf = int32_t((x - fx) * phases), yf = int32_t((y - fy) * phases);
        const int64_t px = int64_t(fx), py = int64_t(fy);
        const uint8_t* mask = masks + (int64_t(yf) * tableStride + xf) * n;
        for (int32_t r = 0; r < n; ++r) {
            const int64_t yy = py + r;
            if (yy < clip.y || yy >= clip.y + clip.h) continue;
            uint32_t* dst = target.row(int32_t(yy));
            for (int32_t i = 0; i < n; ++i) {
                const int64_t xx = px + i;
                if (xx < clip.x || xx >= clip.x + clip.w) continue;
                const int64_t v = mask[int64_t(r) * tableStride + i];
                uint32_t d = dst[xx];
                // The destination keeps its alpha byte; only the three colour channels move.
                uint32_t out = d & 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int64_t db = (d >> shift) & 0xFF, cb = (c >> shift) & 0xFF;
                    const int64_t num = a >= kAlphaOpaque ? (cb - db) * v : (cb - db) * v * a;
                    // Eight bits of the shift undo the mask byte and fifteen more undo the alpha.
                    // A full mask of 255 moves a channel from 0 to 254 (65025 >> 8), while a
                    // negative difference rounds downwards and so goes from 255 all the way to 0.
                    const int64_t moved = a >= kAlphaOpaque ? (num >> 8) : (num >> 23);
                    out |= uint32_t(db + moved) << shift;
                }
                dst[xx] = out;
            }
        }
    };
    const double ox = dx - brush->centreOffset, oy = dy - brush->centreOffset;
    bool lastAccepted = false;
    double endX = 0.0, endY = 0.0;
    for (int32_t k = 0; k + 1 < shape.count; ++k) {
        double x1 = shape.points[2 * k] + ox, y1 = shape.points[2 * k + 1] + oy;
        double x2 = shape.points[2 * k + 2] + ox, y2 = shape.points[2 * k + 3] + oy;
        lastAccepted = !clipSegmentToBox(clip.x - kDirectClipReach, clip.y - kDirectClipReach,
                                         clip.x + clip.w + kDirectClipReach,
                                         clip.y + clip.h + kDirectClipReach, &x1, &y1, &x2, &y2);
        if (!lastAccepted) continue;
        const double ddx = x2 - x1, ddy = y2 - y1;
        const int32_t m = std::max(1, int32_t(std::floor(std::sqrt(ddx * ddx + ddy * ddy) *
                                                         kDirectStampsPerDiameter / brush->diameter)));
        // Each position is worked out from the segment's start, so no rounding error builds up
        // along it.
        for (int32_t j = 0; j < m; ++j) stamp(x1 + j * ddx / m, y1 + j * ddy / m);
        endX = x2;
        endY = y2;
    }
    if (lastAccepted) stamp(endX, endY);
}

// --- One-pixel painters -------------------------------------------------------------------------

void CLinearBitmap::paintThinPolyline(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                      const TRectI& clipIn) {
    TRectI clip;
    if (shape.count < 2 || !shape.points || !clipInBitmap(target, clipIn, clip)) return;
    const int32_t a = alphaFromOpacity(shape.opacity);
    const uint32_t c = shapeColour(shape);
    const uint8_t red = uint8_t(c), green = uint8_t(c >> 8), blue = uint8_t(c >> 16);
    const double xmin = clip.x + kClipInset, xmax = clip.x + clip.w - kClipInset;
    const double ymin = clip.y + kClipInset, ymax = clip.y + clip.h - kClipInset;
    bool lastAccepted = false;
    int32_t endX = 0, endY = 0;
    for (int32_t k = 0; k + 1 < shape.count; ++k) {
        double x1 = shape.points[2 * k] + dx, y1 = shape.points[2 * k + 1] + dy;
        double x2 = shape.points[2 * k + 2] + dx, y2 = shape.points[2 * k + 3] + dy;
        lastAccepted = !clipSegmentToBox(xmin, ymin, xmax, ymax, &x1, &y1, &x2, &y2);
        if (!lastAccepted) continue;
        const int32_t ix1 = int32_t(std::floor(x1)), iy1 = int32_t(std::floor(y1));
        endX = int32_t(std::floor(x2));
        endY = int32_t(std::floor(y2));
        if (a >= kAlphaOpaque)
            target.drawLine(ix1, iy1, endX, endY, red, green, blue);
        else
            target.drawLineBlended(ix1, iy1, endX, endY, red, green, blue, a);
    }
    // Adds the end point of the last segment once, after the joints between segments are done.
    // Clipping has kept it inside the clip, so the row and column exist. The opaque case keeps the
    // pixel's alpha byte.
    if (lastAccepted) {
        uint32_t* p = target.row(endY) + endX;
        *p = a >= kAlphaOpaque ? (*p & 0xFF000000u) | (c & 0x00FFFFFFu) : blendPixelTruncating(*p, c, a);
    }
}

namespace {

// Walks the visible points of a one-pixel curve column by column. For each column inside the clip's
// columns it calls draw(column, run top, run end) with the curve's run (own run united with the run
// carried over from the previous column), before clipping to the rows.
class CGraphWalk {
public:
    // The first point has no left neighbour in the walk, so its carried run is just its own pixel.
    // Callers start one column before the clip to keep this out of sight wherever an earlier point
    // exists.
    CGraphWalk(const double* points, int32_t first, int32_t dy) : points(points), dy(dy) {
        carryStart = rowOf(first);
        carryEnd = carryStart + 1;
    }
    // Rounds before adding dy, so moving the drawing by whole pixels moves the curve without
    // changing its shape. A value of 3.5 gives row 4.
    int32_t rowOf(int32_t k) const { return int32_t(std::trunc(points[2 * k + 1] + 0.5)) + dy; }
    // The run of column k (next is k + 1, or k itself for the last point).
    void step(int32_t k, int32_t next, int32_t& top, int32_t& end) {
        // Shares the vertical distance to the next point between the two columns, so that a steep
        // curve has no gaps. It relies on the carry from the call before, so it must be called
        // once per column, in order.
        const int32_t yk = rowOf(k), yn = rowOf(next);
        int32_t ownStart = yk, ownEnd = yk + 1, newStart = yk, newEnd = yk + 1;
        const int32_t d = std::abs(yn - yk);
        if (yn > yk) {
            // For yk = 10 and yn = 15, d is 5 and h is 3: this column takes rows 10 to 12 and the
            // next inherits 13 to 15.
            const int32_t h = (d + 1) >> 1;
            ownEnd = yk + h;
            newStart = yk + h;
            newEnd = yn + 1;
        } else if (yn < yk) {
            const int32_t h = (d + 1) >> 1;
            // The mirrored case: for yk = 15 and yn = 10 this column takes rows 13 to 15 and the
            // next inherits 10 to 12.
            ownStart = yk - h + 1;
            newStart = yn;
            newEnd = yn + d + 1 - h;
        }
        top = std::min(ownStart, carryStart);
        end = std::max(ownEnd, carryEnd);
        carryStart = newStart;
        carryEnd = newEnd;
    }

private:
    const double* points;
    int32_t dy;
    int32_t carryStart, carryEnd;
};

} // namespace

void CLinearBitmap::paintThinGraph(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                   const TRectI& clipIn) {
    TRectI clip;
    if (shape.count < 2 || !shape.points || !clipInBitmap(target, clipIn, clip)) return;
    int32_t first = 0, end = 0;
    // One extra point on each side gives the first visible column its true carry and the last one
    // its true neighbour, so neighbouring tiles join up.
    if (!graphRange(shape, int64_t(clip.x) - dx - 1, int64_t(clip.x) + clip.w - dx + 1, first, end)) return;
    int32_t a = alphaFromOpacity(shape.opacity);
    if (a < 0) a = 0;
    const uint32_t c = shapeColour(shape) | 0xFF000000u;
    const int64_t column0 = int64_t(std::floor(shape.points[2 * first])) + dx;
    CGraphWalk walk(shape.points, first, dy);
    for (int32_t k = first; k < end; ++k) {
        const int64_t x = column0 + (k - first);
        if (x >= clip.x + clip.w) break;
        int32_t top = 0, runEnd = 0;
        walk.step(k, k + 1 < end ? k + 1 : k, top, runEnd);
        // Tested only after step, because a column left of the clip must still pass its carry on.
        if (x < clip.x) continue;
        top = std::max(top, clip.y);
        runEnd = std::min(runEnd, clip.y + clip.h);
        for (int32_t y = top; y < runEnd; ++y) {
            uint32_t* p = target.row(y) + x;
            *p = a >= kAlphaOpaque ? c : blendPixelRounding(*p, c, a);
        }
    }
}

void CLinearBitmap::paintGraphFill(CLinearBitmap& target, const TShapeItem& shape, int32_t dx, int32_t dy,
                                   const TRectI& clipIn) {
    TRectI clip;
    if (shape.count < 2 || !shape.points || !clipInBitmap(target, clipIn, clip)) return;
    const bool between = shape.betweenCurves && shape.secondPoints;
    int32_t first = 0, end = 0;
    if (!graphRange(shape, int64_t(clip.x) - dx - 1, int64_t(clip.x) + clip.w - dx + 1, first, end)) return;

    const uint32_t c = shapeColour(shape) | 0xFF000000u;
    const uint8_t red = uint8_t(c), green = uint8_t(c >> 8), blue = uint8_t(c >> 16);
    const int32_t a = std::clamp(alphaFromOpacity(shape.opacity), 0, 32767);
    const bool alphaMode = shape.alphaMode != 0;
    // In alpha mode the row table already includes the opacity, so the edge ramp runs to full
    // weight; otherwise the ramp has to carry the opacity itself.
    const int32_t edgeWeight = alphaMode ? 32767 : a;

    // Vertical gradient: d2 at the box's top and bottom, d3 at the peak row.
    const double d0 = shape.gradient[0], d1 = shape.gradient[1], d2 = shape.gradient[2],
                 d3 = shape.gradient[3], s = shape.gradient[4];
    // Change per row on either side of the peak, with guards against dividing by zero when the
    // peak lies on the box's top or bottom. For a height of 100, s = 0.25, an edge value of 0.2
    // and a peak of 1, up is 0.8 / 25 = 0.032 and down is -0.8 / 75.
    const double up = s > 0.0 ? (d3 - d2) / (d0 * s) : 0.0;
    const double down = s < 1.0 ? (d2 - d3) / ((1.0 - s) * d0) : 0.0;
    // The peak's row counted from the clip's top. With dy = 0, a clip at 20, a box top of 10, a
    // height of 100 and s = 0.25 it is 15. The clamp that follows keeps the integer conversion in
    // range.
    const double peak = roundHalfAway(double(dy) - clip.y + d1 + d0 * s);
    const int64_t P = int64_t(std::clamp(peak, -1.0e9, 1.0e9));
    // Number of clip rows above the peak: 0 when the peak lies above the clip, and the full height
    // when it lies below.
    const int32_t S = P >= 0 ? int32_t(std::min<int64_t>(clip.h, P)) : 0;
    // Each row's value from the rule directly (no running sum), so tiles agree with one bitmap.
    const double g0 = d3 - (P >= 0 ? up : down) * double(P);
    // The value where the slope changes. With the numbers above, g0 is 1 - 0.032 * 15 = 0.52, and
    // 15 rows later this is back at the peak value of 1.
    const double atSplit = g0 + double(S) * up;

    // One colour or alpha per clip row.
    CArray<uint32_t>& table = target.rowScratch;
    // The scratch table belongs to the bitmap and is reused between fills; only growth reallocates
    // it. Each pass adds about five eighths plus one, so 100 becomes 163, and the plus one keeps
    // even a capacity of 1 growing.
    if (table.capacity < clip.h) {
        int32_t n = std::max(table.capacity, 1);
        while (n < clip.h) n = n + n * 10 / 16 + 1;
        table.setCapacity(n);
    }
    uint32_t* rowTable = table.data;
    for (int32_t r = 0; r < clip.h; ++r) {
        const double v = r < S ? g0 + double(r) * up : atSplit + double(r - S) * down;
        if (alphaMode) {
            rowTable[r] = uint32_t(std::clamp(roundHalfAway(v * shape.opacity * 32768.0), 0.0, 32767.0));
        } else {
            // The gradient value scales the colour itself: 0.5 turns a channel of 200 into 100,
            // and values above 1 saturate at 255.
            auto channel = [v](uint8_t x) { return uint32_t(std::clamp(roundHalfAway(v * x), 0.0, 255.0)); };
            rowTable[r] = channel(red) | channel(green) << 8 | channel(blue) << 16 | 0xFF000000u;
        }
    }
    // Valid only for rows inside the clip, which is why y1 is raised to clipTop before each use.
    auto tableAt = [&](int32_t y) { return rowTable + (y - clip.y); };

    const int32_t clipTop = clip.y, clipBottom = clip.y + clip.h;
    // The base row is the peak row itself, not cut to the clip: with the cut one, a run that crosses
    // a tile's edge would turn its soft edge and its alpha fill differently in the two tiles.
    const int64_t base = std::clamp<int64_t>(P + clip.y, -(int64_t(1) << 31), INT32_MAX);
    const int64_t column0 = int64_t(std::floor(shape.points[2 * first])) + dx;
    CGraphWalk walk(shape.points, first, dy);
    CGraphWalk walk2(between ? shape.secondPoints : shape.points, first, dy);
    for (int32_t k = first; k < end; ++k) {
        const int64_t xl = column0 + (k - first);
        if (xl >= clip.x + clip.w) break;
        const int32_t next = k + 1 < end ? k + 1 : k;
        int32_t top = 0, runEnd = 0, top2 = 0, runEnd2 = 0;
        // Both curves advance before the column test, since each walk must hand on its own carry.
        walk.step(k, next, top, runEnd);
        if (between) walk2.step(k, next, top2, runEnd2);
        if (xl < clip.x) continue;
        const int32_t x = int32_t(xl);
        const int32_t yk = walk.rowOf(k);
        int32_t len = runEnd - top;

        if (shape.edge) {
            // The soft edge needs one more row on the side away from the fill: above the run when
            // the curve is above the base row, below it otherwise.
            if (yk < base) --top;
            ++len;
            // The weight climbs from 0 towards the filled side. A run of 3 rows becomes 4, and
            // with a weight of 32767 the step is 8191, giving 0, 8191, 16382 and 24573 from the
            // top when the curve is above the base.
            const int32_t step = edgeWeight / len;
            const bool rising = top < base;
            const int32_t y1 = std::max(top, clipTop), y2 = std::min(top + len, clipBottom);
            if (y1 < y2) {
                // Counted from the unclipped top, so a run cut by the clip continues its ramp:
                // with two rows cut off, it starts at 16382.
                const int32_t w0 = rising ? (y1 - top) * step : edgeWeight - (y1 - top) * step;
                const int32_t dir = rising ? step : -step;
                if (alphaMode)
                    target.blendColumnMasked(tableAt(y1), w0, dir, red, green, blue, x, y1, y2);
                else
                    target.blendColumnColours(tableAt(y1), w0, dir, x, y1, y2);
            }
        }

        if (!alphaMode) {
            // A single curve is filled from below its run to the bottom of the clip. With two
            // curves the span runs from just below the upper one's top to the end of the lower
            // one's run, whichever curve that is.
            int32_t y1 = top + len, y2 = clipBottom;
            if (between) {
                const int32_t len2 = runEnd2 - top2;
                if (top <= top2) {
                    y1 = top + 1;
                    y2 = top2 + len2;
                } else {
                    y1 = top2 + 1;
                    y2 = top + len;
                }
            }
            y1 = std::max(y1, clipTop);
            y2 = std::min(y2, clipBottom);
            if (y1 < y2) target.putColumnColours(tableAt(y1), a, x, y1, y2);
        } else if (!between) {
            // The alpha fill lies between the curve and the base row. With the base at 50, a curve
            // point at 70 fills from 50 down to the run's top row, while a point at 30 fills from
            // the end of its run to row 49.
            if (yk >= base) {
                const int32_t y1 = int32_t(std::max<int64_t>(base, clipTop)),
                              y2 = std::min(top + 1, clipBottom);
                if (y1 < y2) target.blendColumnAlphas(tableAt(y1), red, green, blue, x, y1, y2);
            } else {
                const int32_t y1 = std::max(top + len, clipTop);
                const int32_t y2 = int32_t(std::min<int64_t>(base, clipBottom));
                if (y1 < y2) target.blendColumnAlphas(tableAt(y1), red, green, blue, x, y1, y2);
            }
        } else {
            const bool firstOnTop = top <= top2;
            const int32_t spanStart = (firstOnTop ? top : top2) + 1;
            const int32_t spanEnd = firstOnTop ? runEnd2 : runEnd;
            const int32_t rows = spanEnd - spanStart;
            if (rows <= 0) continue;
            // The fade follows the curves and not the screen: the first curve gets the peak value
            // and the second the edge value, even where they cross over.
            const double from = firstOnTop ? d3 : d2, to = firstOnTop ? d2 : d3;
            // Dividing by rows - 1 lets the last row reach the end value exactly; the lower limit
            // of 1 covers a span of a single row.
            const double slope = (to - from) / std::max(1, rows - 1);
            const int32_t y1 = std::max(spanStart, clipTop), y2 = std::min(spanEnd, clipBottom);
            if (y1 >= y2) continue;
            // Measured from the unclipped span, so a tile's edge doesn't shift the fade. From 1 to
            // 0 over 5 rows the slope is -0.25, and a clip that starts at the third row begins at
            // half of a. The clamp holds the row past the end, weight(y2), at 0 or above.
            auto weight = [&](int32_t y) {
                return int32_t(std::clamp(roundHalfAway((from + (y - spanStart) * slope) * a), 0.0, 32767.0));
            };
            target.blendColumnLinear(weight(y1), weight(y2), red, green, blue, x, y1, y2);
        }
    }
}

} // namespace qel
