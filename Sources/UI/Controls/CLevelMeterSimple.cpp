/*
 * Turns channel levels into lamp intensities and draws them as layered pictures. init parses the
 * thresholds and derives labels and colour slots from them, and onViewAreaAttach computes the lamp
 * grid at each layout. A level change stores the new values and marks dirty the lamps that moved;
 * prepareDraw later recomputes the intensities and fills layerRecords, which draw copies to each
 * tile. lampIntensity serves both the marking and the drawing, so the two agree on what a level
 * looks like.
 */
#include "UI/Controls/CLevelMeterSimple.h"

#include "Core/Numeric.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CLinearBitmap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowTileCache.h"
#include "UI/RelativeEqual.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qel {

namespace {

// (x - lo) / (hi - lo) clamped to 0..1; 0 for bounds that are equal.
double share(double x, double lo, double hi) {
    const double d = hi - lo;
    // Two equal thresholds would otherwise divide by zero. Normally share(-9, -12, -6) is 3 / 6 =
    // 0.5.
    if (isRelativelyEqual(d, 0.0)) return 0.0;
    return std::clamp((x - lo) / d, 0.0, 1.0);
}

// An empty range falls back to image 0 of the set. The result is null when there is no image set,
// no such image or no layer in it, and callers then skip that picture.
CImageLayer* firstLayerOf(CView* view, const char* range) {
    if (!view->imageSet) return nullptr;
    TImageFrames frames = view->findImageRange(CString(range));
    const int32_t index = frames.last < frames.first ? 0 : frames.first;
    CImage* image = view->imageSet->getImage(index);
    return image && !image->layers.isEmpty() ? image->layers[0] : nullptr;
}

} // namespace

CLevelMeterSimple::~CLevelMeterSimple() = default;

void CLevelMeterSimple::initClassInfo(CClassInfo* info) {
    CLevelMeterBase::initClassInfo(info);
}

CError* CLevelMeterSimple::init() {
    QEL_TRY_IN(getFullName(), CLevelMeterBase::init());
    isGainReduction = getAttrBool(kAttrIsGainReduction);
    columnStep = lampStep = 0.0;
    level[0] = level[1] = peak[0] = peak[1] = kSilentDb;
    lampThresholds.clearCount();
    CArray<CString*> parts;
    getAttrString(kAttrThresholds).split(parts, kThresholdSeparator, false, true);
    for (const CString* part : parts) {
        bool ok = false;
        double v = part->toDouble(&ok);
        // Text that is not a number counts as 0 rather than being dropped, so the part keeps its
        // lamp and label.
        if (!ok) v = 0.0;
        // Gain reduction is compared as a positive depth: "-6" is stored as 6, and lampIntensity
        // negates the level to match. The label title below negates it back to -6.
        lampThresholds.add(isGainReduction ? -v : v);
    }
    const int32_t n = lampThresholds.size();
    for (int32_t i = 0; i < n; ++i) {
        CString title;
        // In a normal meter a row is titled with the threshold at which its lamp is fully lit,
        // which is the one before its own. Thresholds "0;-6;-12" give the titles OL, 0 and -6.
        if (isGainReduction)
            title = CString::fromInt(int32_t(roundHalfAway(-lampThresholds[i])));
        else
            title = i == 0 ? CString(kTextOverLevel)
                           : CString::fromInt(int32_t(roundHalfAway(lampThresholds[i - 1])));
        CAttrMap initial;
        initial.findOrInsert(CString(kAttrTitle))->value.setString(title);
        CView* label = nullptr;
        CError* error =
            createChild(label, getAttrString(kAttrLabelTag), CString(kNameLabel), false, &initial);
        // The label is recorded before the error is examined, so one that was created but failed
        // still has its entry.
        if (label) labels.add(label);
        if (error) return QEL_WRAP_IN(error, getFullName());
    }
    for (auto& source : haloSources) source[0] = source[1] = source[2] = 0.0;
    if (colorTable)
        for (int32_t k = 0; k < 7; ++k) colorTable->setSlotName(k, CString(kSlotNames[k]));
    lampSlots.clearCount();
    haloSlots.clearCount();
    for (int32_t j = 0; j < n; ++j) {
        // Slots are chosen by distance from the end that gets slot 1: lamp 0 in a normal meter,
        // the last lamp in a gain-reduction meter. With four gain-reduction lamps, lamp 3 takes
        // slots 1 and 2, lamp 2 takes 5 and 6, and lamps 0 and 1 take 3 and 4. A halo slot is its
        // lamp slot plus one.
        const int32_t fromTop = isGainReduction ? n - 1 - j : j;
        lampSlots.add(fromTop == 0 ? 1 : (fromTop == 1 ? 5 : 3));
        haloSlots.add(fromTop == 0 ? 2 : (fromTop == 1 ? 6 : 4));
    }
    for (CColor& ramp : haloRamps) ramp.opacity = 1.0;
    return nullptr;
}

CError* CLevelMeterSimple::initChilds() {
    QEL_TRY_IN(getFullName(), CLevelMeterBase::initChilds());
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    return nullptr;
}

CError* CLevelMeterSimple::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    QEL_TRY_IN(getFullName(), onViewAreaAttach());
    return nullptr;
}

CError* CLevelMeterSimple::onViewAreaAttach() {
    if (!area) return nullptr;
    const double s = totalScale();
    double bw = 0.0, bh = 0.0;
    if (firstLayerOf(this, kRangeBack)) {
        const TImageFrames frames = findImageRange(CString(kRangeBack));
        getImageItemSize(frames.last < frames.first ? 0 : frames.first, false, true, &bw, &bh);
    }
    // Back alone sets the grid spacing, but the dirty cell must cover the largest of the three
    // pictures, so the sizes are kept apart.
    lampWidth = bw;
    lampHeight = bh;
    for (const char* range : {kRangeHalo, kRangeLamp}) {
        if (!firstLayerOf(this, range)) continue;
        const TImageFrames frames = findImageRange(CString(range));
        double w = 0.0, h = 0.0;
        getImageItemSize(frames.last < frames.first ? 0 : frames.first, false, true, &w, &h);
        lampWidth = std::max(lampWidth, w);
        lampHeight = std::max(lampHeight, h);
    }
    const double labelWidth = getAttrReal(kAttrLabelWidth) * s;
    columnStep = bw + labelWidth;
    lampStep = getAttrReal(kAttrLampDistanceY) * bh;
    const TAreaRect& box = area->totalBox;
    originX = box.x + area->getSpreadLeft();
    // Half of the gap between rows goes above the first lamp, which centres each lamp in its row.
    // A Back height of 10 and a step of 14 shift the lamps down by 2.
    originY = box.y + area->getSpreadTop() + (lampStep - bh) * 0.5;
    const int32_t n = lampThresholds.size();
    // The attributes set here are unscaled, so pixel sizes are divided by the scale; a zero scale
    // skips them.
    if (s > 0.0) {
        QEL_TRY_IN(getFullName(),
                   setAttributeDouble(CString(kAttrCompactWidth), (2.0 * bw + labelWidth) / s, true));
        QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactHeight), lampStep * n / s, true));
        const double innerWidth = box.width - (area->getSpreadLeft() + area->getSpreadRight());
        for (int32_t i = 0; i < labels.size(); ++i) {
            // The row offset is passed as an integer count of ten-thousandths: row 3 with a step
            // of 14 at scale 2 is 21, hence 210000.
            const int64_t fixed = int64_t(roundHalfAway(i * lampStep / s * 10000.0));
            // A label that refuses a size keeps its old one; the meter goes on.
            delete labels[i]->setAttribute(CString(kAttrOuterBorder),
                                           CString(kBorderTop) + CString::fromFixed(fixed, 4), true);
            delete labels[i]->setAttributeDouble(CString(kAttrHeight), lampStep / s, true);
            delete labels[i]->setAttributeDouble(CString(kAttrWidth), innerWidth / s, true);
        }
    }
    return nullptr;
}

void CLevelMeterSimple::onChannelValuesChanged(int32_t listenerIndex, int32_t channel, double time) {
    CLevelMeterBase::onChannelValuesChanged(listenerIndex, channel, time);
    // A negative channel resets both columns to silence, and channels above 1 are ignored. A
    // missing listener or a failed reading also counts as silence, so no stale level stays lit.
    if (channel < 0) {
        level[0] = level[1] = peak[0] = peak[1] = kSilentDb;
    } else if (channel < 2) {
        CLevelMeterListener* listener =
            listenerIndex >= 0 && listenerIndex < listeners.size() ? listeners[listenerIndex] : nullptr;
        double v = kSilentDb, p = kSilentDb;
        if (listener) {
            if (!listener->getChannelLevel(channel, false, v)) v = kSilentDb;
            if (!listener->getChannelLevel(channel, true, p)) p = kSilentDb;
        }
        level[channel] = v;
        peak[channel] = p;
    } else {
        return;
    }
    invalidateChangedLamps();
}

void CLevelMeterSimple::invalidateChangedLamps() {
    const int32_t n = lampThresholds.size();
    // Without one shown value per lamp there is nothing to compare with, so the whole view is
    // repainted.
    if (shownIntensities.size() != 2 * n || !area) {
        invalidate();
        return;
    }
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t j = 0; j < n; ++j) {
            const double v = lampIntensity(j, c);
            double& shown = shownIntensities[c * n + j];
            // The shown value is left alone when the change is too small, so slow drift adds up
            // against it: steps of 0.0004 are skipped twice and repaint on the third, at 0.0012.
            if (std::fabs(v - shown) < kIntensityStep) continue;
            shown = v;
            // The cell where prepareDraw places the lamp's pictures, in the view's own coordinates.
            const double x = roundHalfAway(originX + c * columnStep) - area->totalBox.x - kLampCellMargin;
            const double y = roundHalfAway(originY + j * lampStep) - area->totalBox.y - kLampCellMargin;
            invalidateLocalRect(
                {x, y, lampWidth + 2.0 * kLampCellMargin, lampHeight + 2.0 * kLampCellMargin});
        }
}

// Requires j to index a threshold and c to be 0 or 1. With thresholds 0, -6 and -12 and a level of
// -3, lamp 1 gets share(-3, -6, 0) = 0.5 and lamp 2 is full because -3 is above -6. Lamp 0 has no
// upper bound to fade towards, so it is either on or off.
double CLevelMeterSimple::lampIntensity(int32_t j, int32_t c) {
    const CArray<double>& t = lampThresholds;
    if (!isGainReduction) {
        if (j == 0) return t[0] < peak[c] ? 1.0 : 0.0;
        const double x = level[c];
        if (x > t[j - 1]) return 1.0;
        return share(x, t[j], t[j - 1]);
    }
    // The first gain-reduction lamp is lit at any level; it has no earlier threshold to fade from.
    if (j == 0) return 1.0;
    double x = 0.0;
    CLevelMeterListener* first = firstListener();
    // A channel that is absent or inactive counts as no reduction. Using its silent level of -300
    // would read as 300 dB of reduction. With stored thresholds 0, 3 and 6, a level of -4.5 fills
    // lamp 1 and sets lamp 2 to 0.5.
    if (first && c < first->getChannelCount() && first->isChannelActive(c)) x = -level[c];
    if (x >= t[j]) return 1.0;
    return share(x, t[j - 1], t[j]);
}

void CLevelMeterSimple::refreshHalo(int32_t k, const CColor* source) {
    double r = 255.0, g = 255.0, b = 255.0;
    if (source && source->hasTable()) {
        // Entry 255, at four bytes an entry, supplies the source colour; a source without a table
        // counts as white.
        const uint8_t* e = source->table + 4 * 255;
        r = e[0];
        g = e[1];
        b = e[2];
    }
    // Dividing the sum of two bytes by 510 averages them and scales to 0..1. Pure red gives 1, 240
    // / 510 and 0, which become the bytes 255, 120 and 0.
    const double target[3] = {std::min(1.0, (r + kAmberRed) / 510.0),
                              std::min(1.0, (g + kAmberGreen) / 510.0), std::min(1.0, b / 510.0)};
    double* stored = haloSources[k];
    // Source slots 1, 3 and 5 map to ramps 0, 1 and 2, the same ramps slotColor returns for slots
    // 2, 4 and 6.
    CColor& ramp = haloRamps[k / 2];
    if (ramp.hasTable() && isRelativelyEqual(target[0], stored[0]) &&
        isRelativelyEqual(target[1], stored[1]) && isRelativelyEqual(target[2], stored[2]))
        return;
    for (int32_t i = 0; i < 3; ++i) stored[i] = target[i];
    ramp.buildLinearRamp(int32_t(roundHalfAway(255.0 * target[0])), int32_t(roundHalfAway(255.0 * target[1])),
                         int32_t(roundHalfAway(255.0 * target[2])));
}

const CColor* CLevelMeterSimple::slotColor(int32_t slot) {
    if (slot == 2 || slot == 4 || slot == 6) return &haloRamps[slot / 2 - 1];
    return colorTable ? lookupSlotColor(colorTable, slot) : nullptr;
}

bool CLevelMeterSimple::prepareDraw() {
    layerRecords.clearCount();
    // The shown intensities are filled here once, in the column-by-column order that
    // invalidateChangedLamps indexes. Later drawings leave them alone, since that method then
    // keeps them up to date.
    const bool firstDrawing = shownIntensities.size() != 2 * lampThresholds.size();
    if (firstDrawing) shownIntensities.clearCount();
    if (colorTable) colorTable->resolve();
    // The ramps are brought up to date before the loop below, because slotColor hands out pointers
    // to them.
    for (int32_t k : {1, 3, 5}) refreshHalo(k, colorTable ? lookupSlotColor(colorTable, k) : nullptr);
    CImageLayer* back = firstLayerOf(this, kRangeBack);
    CImageLayer* halo = firstLayerOf(this, kRangeHalo);
    CImageLayer* lamp = firstLayerOf(this, kRangeLamp);
    const int32_t n = lampThresholds.size();
    auto add = [this](CImageLayer* layer, int32_t x, int32_t y, const CColor* colour, double opacity) {
        if (!layer) return;
        TMeterLayerRecord record;
        record.x = x;
        record.y = y;
        addLayer(record.layer, layer, colour, false, false, opacity);
        if (record.layer) layerRecords.add(record);
    };
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t j = 0; j < n; ++j) {
            const int32_t x = int32_t(roundHalfAway(originX + c * columnStep));
            const int32_t y = int32_t(roundHalfAway(originY + j * lampStep));
            add(back, x, y, slotColor(0), 1.0);
            const double v = lampIntensity(j, c);
            if (firstDrawing) shownIntensities.add(v);
            if (isRelativelyEqual(v, 0.0)) continue;
            // The two halves meet without a jump: 0.25 draws the lamp at opacity 0.5, 0.5 gives a
            // full lamp with a halo of 0, and 0.75 adds the halo at 0.5. Records are drawn in the
            // order added, so the halo lies over Back and under the lamp.
            if (v < 0.5) {
                add(lamp, x, y, slotColor(lampSlots[j]), 2.0 * v);
            } else {
                add(halo, x, y, slotColor(haloSlots[j]), 2.0 * v - 1.0);
                add(lamp, x, y, slotColor(lampSlots[j]), 1.0);
            }
        }
    return true;
}

void CLevelMeterSimple::draw(CWindowTile& tile) {
    if (!tile.target) return;
    // Record positions are window pixels, so the tile's origin is subtracted. The records are only
    // read here, and fully transparent layers are skipped.
    for (const TMeterLayerRecord& r : layerRecords)
        if (r.layer && r.layer->alpha > 0)
            CLinearBitmap::drawImage(*tile.target, *r.layer, r.x - tile.window.x, r.y - tile.window.y,
                                     tile.drawClip);
}

} // namespace qel
