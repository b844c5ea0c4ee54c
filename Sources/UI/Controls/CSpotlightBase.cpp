/*
 * Blends one light colour into the pixels of a tile, weighted by a radial falloff. init picks the
 * colour from the palette; prepareDraw then does the work that depends on layout and intensity,
 * refreshing centre and radius when the geometry is dirty and the falloff table when the intensity
 * has changed. draw only reads those fields and turns each pixel's squared distance into a table
 * position, so it needs no square root per pixel. prepareDraw has to run before draw, or the tile
 * would be lit from an old centre or table.
 */
#include "UI/Controls/CSpotlightBase.h"

#include "Other/CColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowTileCache.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/RelativeEqual.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// The falloff curve: f(k) = (A - x) / (A + B k + (x^2 + C) x^2) with x = 0.07 k, a rational fit of a
// smooth bell; f(0) = 1, f(10) ~ 0.496, f(32.14) ~ 0.105 (the radius), f(100) the tail below.
constexpr double kCurveA = 11.768513091756;
constexpr double kCurveB = 0.7445819484211781;
constexpr double kCurveC = 5.82967906616499;
constexpr double kCurveStep = 0.07;
// f(100), the value the curve keeps beyond the table.
constexpr double kCurveTail = 0.0017196962734455372;
// Index scale: k = (1.5 x distance / radius)^2 / 0.07, so that the radius lies at k = 32.142857.
constexpr double kRadiusSpread = 1.5;
constexpr double kInverseStep = 14.285714285714285; // 1 / 0.07
constexpr double kPercent = 0.01;
constexpr int32_t kLightEntry = 255;

} // namespace

CObject* CSpotlightBase::create() {
    return createZeroFilled<CSpotlightBase>();
}

CError* CSpotlightBase::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    isGeometryDirty = true;
    // No non-negative intensity equals -1, so the first prepareDraw fills the table.
    lastIntensity = -1.0;
    brightness = getAttrReal(kAttrBrightness);
    CDynamicPalette* palette = nullptr;
    // The root's colours win over the table's own. When no palette results, color stays null and
    // draw leaves the tile untouched.
    if (colorTable) palette = colorTable->rootColors ? colorTable->rootColors->palette : colorTable->palette;
    color = palette ? palette->getColor(getAttrString(kAttrColor), 0.0) : nullptr;
    isWindowCentered = getAttrBool(kAttrUseWindowSizeCenter);
    return nullptr;
}

CError* CSpotlightBase::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    isGeometryDirty = true;
    return nullptr;
}

double CSpotlightBase::readLength(const CString& text, double reference, double scale) {
    const int32_t n = text.length();
    // A percentage ignores the scale: "50%" of a reference of 400 gives 50 x 0.01 x 400 = 200,
    // while "12" at scale 2 gives 24.
    if (n > 0 && text.charAt(n - 1) == '%') return text.mid(0, n - 1).toDouble() * kPercent * reference;
    return text.toDouble() * scale;
}

void CSpotlightBase::updateGeometry() {
    const double scale = totalScale();
    const TRectD& own = lastTotalBox;
    const CView* rootOfTree = rootCView ? rootCView : this;
    // This changes only what percentages refer to; draw still adds the result to the own box's
    // origin.
    const TRectD& centreBox = isWindowCentered ? rootOfTree->lastTotalBox : own;
    const double cx = readLength(getAttrString(kAttrCenterX), centreBox.w, scale);
    const double cy = readLength(getAttrString(kAttrCenterY), centreBox.h, scale);
    const double ox = readLength(getAttrString(kAttrOffsetX), own.x, scale);
    const double oy = readLength(getAttrString(kAttrOffsetY), own.y, scale);
    centerX = cx + ox;
    centerY = cy + oy;
    radius = readLength(getAttrString(kAttrRadius), std::max(own.w, own.h), scale);
}

double CSpotlightBase::falloff(double k) {
    // At k = 10, x is 0.7 and the quotient is about 11.0685 / 22.3109 = 0.496.
    const double x = kCurveStep * k;
    return (kCurveA - x) / (kCurveA + kCurveB * k + (x * x + kCurveC) * x * x);
}

bool CSpotlightBase::prepareDraw() {
    if (isGeometryDirty) {
        isGeometryDirty = false;
        updateGeometry();
    }
    const double intensity = color ? color->opacity * double(kAlphaOne) * brightness : 0.0;
    if (!isRelativelyEqual(intensity, lastIntensity)) {
        lastIntensity = intensity;
        for (int32_t k = 0; k < kTableSize; ++k) table[k] = intensity * falloff(double(k));
        tail = intensity * kCurveTail;
    }
    return true;
}

double CSpotlightBase::weightAt(double k) const {
    if (!(k < double(kTableSize))) return tail; // beyond the table, or not a number
    const int32_t i = int32_t(k);
    // The last interval ends at the tail, so the weight meets the constant part without a jump. At
    // k = 2.25 the result is table[2] plus a quarter of the step to table[3].
    const double next = i + 1 < kTableSize ? table[i + 1] : tail;
    return table[i] + (next - table[i]) * (k - double(i));
}

void CSpotlightBase::draw(CWindowTile& tile) {
    CLinearBitmap* target = tile.target;
    if (!target || !color || !(radius > 0.0) || !std::isfinite(radius)) return;
    int32_t light[3] = {255, 255, 255};
    if (color->hasTable())
        for (int32_t k = 0; k < 3; ++k) light[k] = color->table[4 * kLightEntry + k];
    const double spread = kRadiusSpread / radius;
    // Squared distance times s is the table position. With radius 150, spread is 0.01 and s about
    // 0.00142857, so a pixel at the radius reads 22500 x s = 32.14.
    const double s = spread * spread * kInverseStep;
    const double originX = lastTotalBox.x + centerX;
    const double originY = lastTotalBox.y + centerY;
    const TRectI clip = tile.drawClip;
    for (int32_t r = clip.y; r < clip.y + clip.h; ++r) {
        const double dy = double(tile.window.y + r) - originY;
        const double dy2 = dy * dy;
        uint32_t* row = target->row(r);
        for (int32_t c = clip.x; c < clip.x + clip.w; ++c) {
            const double dx = double(tile.window.x + c) - originX;
            const double v = weightAt((dx * dx + dy2) * s);
            // A brightness above 1 can push the weight past 32768; the cap keeps the blend from
            // overshooting the light colour.
            const int32_t a = v > 0.0 ? int32_t(std::min(v, double(kAlphaOne))) : 0;
            if (a == 0) continue;
            const uint32_t p = row[c];
            uint32_t out = p & 0xFF000000u;
            for (int32_t k = 0; k < 3; ++k) {
                // With light values of 0 to 255 each result lies between the old channel and the
                // light, so it cannot spill into a neighbour's bits. Channel 10 toward 255 at
                // weight 16384 gains floor(122.5) = 122 and becomes 132.
                const int32_t channel = int32_t((p >> (8 * k)) & 0xFFu);
                // Arithmetic shift: floor division by 32768, also for a negative difference.
                const int32_t blended = channel + (((light[k] - channel) * a) >> 15);
                out |= uint32_t(blended) << (8 * k);
            }
            row[c] = out;
        }
    }
}

} // namespace qel
