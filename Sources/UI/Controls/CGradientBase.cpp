/*
 * Paints a vertical gradient with stops at the top, middle and bottom of the view's box. In RGB
 * mode it overwrites the pixels with interpolated colours; otherwise it multiplies the pixels
 * already in the tile, so what lies below must be drawn first. init reads the stops, and draw
 * evaluates them once per row, since nothing varies across a row.
 */
#include "UI/Controls/CGradientBase.h"

#include "Core/Numeric.h"
#include "UI/CLinearBitmap.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/RelativeEqual.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Fixed-point unit of the multiplier factor (16.16).
constexpr double kFactorOne = 65536.0;
// Factors at or above this saturate every channel (255 x 2^24 >> 16 > 255), so larger ones change
// nothing further and stay far from integer overflow.
constexpr double kFactorMax = 16777216.0;

void splitColor(int32_t value, uint8_t* rgb) {
    rgb[0] = uint8_t(uint32_t(value) >> 16);
    rgb[1] = uint8_t(uint32_t(value) >> 8);
    rgb[2] = uint8_t(value);
}

int32_t channelByte(double value) {
    return std::clamp(roundToInt32(value), 0, 255);
}

} // namespace

CObject* CGradientBase::create() {
    return createZeroFilled<CGradientBase>();
}

CError* CGradientBase::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    isRgbMode = getAttrBool(kAttrIsRgbMode);
    multTop = getAttrReal(kAttrMultTop);
    multCenter = getAttrReal(kAttrMultCenter);
    multBottom = getAttrReal(kAttrMultBottom);
    splitColor(getAttrInt(kAttrColorTop), topColor);
    splitColor(getAttrInt(kAttrColorCenter), centerColor);
    splitColor(getAttrInt(kAttrColorBottom), bottomColor);
    return nullptr;
}

// Opacity scales the distance from 1, not the multiplier itself: m 0.5 at opacity 0.5 gives 0.75,
// or 49152. The finite test comes before the clamp because converting a NaN to an integer is
// undefined.
int64_t CGradientBase::fixedFactor(double m, double op) {
    const double f = (m - 1.0) * op * kFactorOne + kFactorOne;
    if (!std::isfinite(f)) return int64_t(kFactorOne);
    return int64_t(std::clamp(f, 0.0, kFactorMax)); // truncation toward zero
}

double CGradientBase::multiplierAt(double t) const {
    if (t < 0.5) return multTop * (1.0 - 2.0 * t) + multCenter * 2.0 * t;
    return multCenter * (2.0 - 2.0 * t) + multBottom * (2.0 * t - 1.0);
}

// Channel 0, red, goes into the lowest byte, so a top colour of 0x102030 gives the pixel
// 0xFF302010 at t = 0.
uint32_t CGradientBase::colorAt(double t) const {
    uint32_t pixel = 0xFF000000u;
    for (int32_t k = 0; k < 3; ++k) {
        const double v = t < 0.5 ? centerColor[k] * 2.0 * t + topColor[k] * (1.0 - 2.0 * t)
                                 : bottomColor[k] * (2.0 * t - 1.0) + centerColor[k] * (2.0 - 2.0 * t);
        pixel |= uint32_t(channelByte(v)) << (8 * k);
    }
    return pixel;
}

void CGradientBase::draw(CWindowTile& tile) {
    const double op = totalDrawOpacity;
    if (isRelativelyEqual(op, 0.0)) return;
    CLinearBitmap* target = tile.target;
    const TRectD& total = lastTotalBox;
    if (!target || !(total.h > 0.0)) return;
    const TRectI clip = tile.drawClip;
    for (int32_t r = clip.y; r < clip.y + clip.h; ++r) {
        // Uses the window row, not the tile row, so the gradient runs on across tiles: window row
        // 150 in a box at 100 with height 200 gives t = 0.25.
        const double t = (double(tile.window.y + r) - total.y) / total.h;
        uint32_t* row = target->row(r) + clip.x;
        if (isRgbMode) {
            std::fill(row, row + clip.w, colorAt(t));
            continue;
        }
        const int64_t f = fixedFactor(multiplierAt(t), op);
        // A factor of exactly one would leave the row unchanged.
        if (f == int64_t(kFactorOne)) continue;
        for (int32_t c = 0; c < clip.w; ++c) {
            const uint32_t p = row[c];
            uint32_t out = p & 0xFF000000u;
            for (int32_t shift = 0; shift < 24; shift += 8) {
                // The product needs 64 bits, as 255 times the largest factor overflows 32. A
                // channel of 200 with factor 49152 becomes 150; alpha is kept.
                const int64_t v = (int64_t((p >> shift) & 0xFFu) * f) >> 16;
                out |= uint32_t(std::min<int64_t>(v, 255)) << shift;
            }
            row[c] = out;
        }
    }
}

} // namespace qel
