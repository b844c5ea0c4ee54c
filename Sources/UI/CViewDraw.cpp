// The drawing members of qel::CView: draw areas, image items, layer lists, fills and lines, and the
// tile drawing with opacity and cross-fade passes (the design note is in CView.h).
#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CCoverageBuffer.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewLayerList.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowTileCache.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

namespace qel {

namespace {

// Opaque areas narrower or lower than this are none.
constexpr double kOpaqueMinExtent = 1e-5;

// The image item's full size in stored pixels (its first layer's box with the pads).
double itemFullWidth(const CImageLayer& layer) {
    return double(layer.width) + layer.padWidth;
}
double itemFullHeight(const CImageLayer& layer) {
    return double(layer.height) + layer.padHeight;
}

// The item's extent in window pixels at the scale, truncated.
int32_t scaledExtent(double full, double inverseScale, double scale) {
    // Cutting, not rounding: inverse scale 0.5, scale 1.5 and 33 stored pixels give 24.75, hence
    // 24. Values that do not fit 32 bits become 0, which drawLayers refuses to repeat.
    const double v = std::trunc(inverseScale * scale * full);
    if (!(v > -2147483648.0 && v < 2147483647.0)) return 0; // NaN or beyond the range
    return int32_t(v);
}

// The largest start pos + k x size (k whole) that is not right of edge: floor division in 64 bits, so
// positions on either side of the edge give the same grid.
int64_t firstRepeat(int64_t pos, int64_t size, int64_t edge) {
    // Integer division cuts towards zero, so a negative distance with a remainder needs one more
    // step to the left. Position 10, size 4 and edge 3 give d = -7 and q = -1, lowered to -2: the
    // start is 2, not 6. The size must not be 0; drawLayers returns before that can happen.
    const int64_t d = edge - pos;
    int64_t q = d / size;
    if (d % size != 0 && d < 0) --q;
    return pos + q * size;
}

// One resolved colour of a table row, bounded by the row; out of it the console line and the fallback.
CColor* rowColor(const CViewColorTable* table, const CArray<CColor*>& colors, int32_t rowSize, int32_t state,
                 int32_t i, bool slot) {
    // The index is checked against the row as well as the array, because a bad index can still
    // land inside the array: with 3 colours per state, index 4 in state 1 gives 7, which is colour
    // 1 of state 2.
    const int64_t j = int64_t(rowSize) * state + i;
    if (i >= 0 && i < rowSize && state >= 0 && j < colors.size()) return colors.data[j];
    char text[96];
    if (slot)
        std::snprintf(text, sizeof text, kTextWrongSlotIndex, int(i), int(state),
                      static_cast<const void*>(table));
    else
        std::snprintf(text, sizeof text, kTextWrongColorIndex, int(i));
    writeConsole(text);
    return table->palette ? table->palette->getFallbackRamp() : nullptr;
}

// A table that a worker meets must be resolved; one without root colours cannot be and draws nothing
// it would resolve.
void checkTableResolved([[maybe_unused]] const CViewColorTable* table) {
    // This checks and does not resolve: resolving here would rewrite arrays that other drawing
    // threads may be reading. With NDEBUG defined the check disappears, so the table must already
    // have been resolved by prepareFrame.
    assert(!table || !table->isDirty || !table->rootColors);
}

} // namespace

TRectI CView::rectToPixels(const TRectD& rect) {
    return qel::rectToPixels(rect.x, rect.y, rect.w, rect.h);
}

// --- Frame preparation ---------------------------------------------------------------------------

bool CView::prepareFrame(bool drawnDisabled) {
    // addLayer and addImageLayer read this flag, so it must be set before an overriding
    // prepareDraw calls them; fillDrawArea reads it again during drawing.
    isDrawnDisabled = drawnDisabled;
    prepareColorStates();
    hasDrawing = prepareDraw();
    // The preparation may have renamed colours: the workers must find the table resolved.
    if (colorTable) colorTable->resolve();
    return hasDrawing;
}

// Fixes the row numbers that drawInTile later hands to the tiles, so drawing with the view's own
// table does not depend on the state selected by then. Both numbers are equal when no morph runs.
void CView::prepareColorStates() {
    if (!colorTable) return;
    if (sharesColorTable) {
        // The owner selects the states of a shared table.
        colorTable->resolve();
        drawStateCurrent = drawStateTarget = colorTable->stateIndex;
        return;
    }
    const CString empty;
    const bool morphing = stateData && stateData->visualMorphRunning;
    // Selecting appends an unknown state, so the target look is selected first just to obtain its
    // row, and the index is saved before the next selection replaces it. A morph from the empty
    // state to "Hover" may give target 1 and current 0, with row 0 left selected.
    if (morphing) colorTable->selectState(stateData->targetLook.colorState);
    const int32_t target = colorTable->stateIndex;
    // The current look's state stays selected for the preparation's own lookups.
    colorTable->selectState(stateData ? stateData->currentLook.colorState : empty);
    drawStateCurrent = colorTable->stateIndex;
    drawStateTarget = morphing ? target : drawStateCurrent;
    // A newly met state marks the table dirty, so resolving waits until both states are in and
    // fills both rows in one go.
    colorTable->resolve();
}

bool CView::prepareDraw() {
    return true;
}

void CView::draw(CWindowTile&) {}

// --- Tile drawing ----------------------------------------------------------------------------------

void CView::drawInTile(CWindowTile& tile) {
    checkTableResolved(colorTable);
    CLinearBitmap* target = tile.target;
    if (!target) return;
    const TRectI clip = tile.drawClip;
    const bool translucent = totalOpacity < kOpaqueDrawOpacity;
    // A translucent view is drawn on a copy of its background and blended back as one picture at
    // the end, so its overlapping pieces do not show through one another.
    if (translucent) {
        tile.scratch[0].copyRect(*target, clip);
        tile.target = &tile.scratch[0];
    }
    const bool sharedStates = sharesColorTable; // the owner's selection holds for both passes
    if (!stateData || !stateData->visualMorphRunning) {
        tile.text = stateData ? stateData->currentLook.imageSetRange : CString();
        tile.colorState = sharedStates && colorTable ? colorTable->stateIndex : drawStateCurrent;
        draw(tile);
    } else {
        const double p = stateData->progress;
        CLinearBitmap* current = tile.target;
        // 1 - p <= 0.01 and p <= 0.01 as intended: at progress 0.99 the current look is not drawn
        // (1 - 0.99 is a little above 0.01 in binary).
        if (p < 1.0 - kMorphPassMinWeight) {
            tile.scratch[1].copyRect(*current, clip);
            tile.target = &tile.scratch[1];
            tile.text = stateData->currentLook.imageSetRange;
            tile.colorState = sharedStates && colorTable ? colorTable->stateIndex : drawStateCurrent;
            draw(tile);
            current->blendRect(tile.scratch[1], clip, 1.0 - p);
        }
        if (p > kMorphPassMinWeight) {
            // Copied after the first blend, so the target look is drawn over a picture that
            // already holds the current look. At progress 0.25 the passes are blended with 0.75
            // and then 0.25.
            tile.scratch[2].copyRect(*current, clip);
            tile.target = &tile.scratch[2];
            tile.text = stateData->targetLook.imageSetRange;
            tile.colorState = sharedStates && colorTable ? colorTable->stateIndex : drawStateTarget;
            draw(tile);
            current->blendRect(tile.scratch[2], clip, p);
        }
    }
    // The passes may have left a scratch bitmap in the tile; the caller's bitmap goes back before
    // anything else uses the tile.
    tile.target = target;
    if (isDebugArea) {
        // Area 1 within the tile.
        if (const CViewDrawArea* a = drawArea(1)) {
            TRectI rect;
            if (clipRectToTile(a->clippedRect, tile.window, tile.local, rect))
                target->xorRect(rect, kDebugXorTop, kDebugXorRed, kDebugXorGreen, kDebugXorBlue);
        }
    }
    if (translucent) target->blendRect(tile.scratch[0], clip, totalOpacity);
}

void CView::drawDebugArea(CWindowTile& tile, int32_t n) {
    const CViewDrawArea* a = drawArea(n);
    if (!a || !tile.target) return;
    TRectI rect;
    if (clipRectToTile(a->clippedRect, tile.window, tile.drawClip, rect))
        tile.target->xorRect(rect, kDebugXorTop, kDebugXorRed, kDebugXorGreen, kDebugXorBlue);
}

// The row comes from the tile and not from the table's selected state, because the two passes of a
// morph need different rows of the same table. lookupViewColor, which follows the selected state,
// suits the preparation.
CColor* CView::drawColor(const CWindowTile& tile, int32_t i) const {
    if (!colorTable) return nullptr;
    checkTableResolved(colorTable);
    return rowColor(colorTable, colorTable->resolvedColors, colorTable->colorCount(), tile.colorState, i,
                    false);
}

CColor* CView::drawSlotColor(const CWindowTile& tile, int32_t i) const {
    if (!colorTable) return nullptr;
    checkTableResolved(colorTable);
    return rowColor(colorTable, colorTable->slotColors, colorTable->slotCount(), tile.colorState, i, true);
}

// --- Draw areas ------------------------------------------------------------------------------------

int32_t CView::addDrawArea() {
    auto* record = new CViewDrawArea();
    // The first record gets no clip parent; later ones are clipped by record 0, which must
    // therefore stay in place as long as they do.
    if (drawAreas.size() >= 1) record->clipBy = drawAreas.data[0];
    drawAreas.add(record);
    return drawAreas.size() - 1;
}

void CView::initDrawAreas() {
    drawAreas.deleteAll();
    addDrawArea();
    addDrawArea();
}

CViewDrawArea* CView::drawArea(int32_t n) const {
    return n >= 0 && n < drawAreas.size() ? drawAreas.data[n] : nullptr;
}

void CView::setDrawArea(int32_t n, const TRectD& rect) {
    if (n < 2) return;
    CViewDrawArea* a = drawArea(n);
    if (!a) return;
    TRectI r = rectToPixels(rect);
    // The rectangle is relative to the view's box. It is rounded before the box's origin is added,
    // so its pixel size is the same wherever the view lies: a width of 5.4 at x 0 is 5 pixels even
    // when the view starts at 10.3.
    if (area) {
        r.x = int32_t(int64_t(r.x) + edgeToPixel(area->totalBox.x));
        r.y = int32_t(int64_t(r.y) + edgeToPixel(area->totalBox.y));
    }
    a->setPixelRect(r);
}

void CView::clearDrawArea(int32_t n) {
    if (n < 2) return;
    if (CViewDrawArea* a = drawArea(n)) a->setPixelRect(TRectI());
}

void CView::updateDrawAreas(const TAreaRect& total, const TAreaRect& clip) {
    CViewDrawArea* a0 = drawArea(0);
    CViewDrawArea* a1 = drawArea(1);
    if (!a0 || !a1) return;
    // Area 0 goes first: setting area 1 clips it against the stored result of area 0, and an old
    // result would leave area 1 cut to the previous clip.
    a0->setPixelRect(qel::rectToPixels(clip.x, clip.y, clip.width, clip.height));
    a1->setPixelRect(qel::rectToPixels(total.x, total.y, total.width, total.height));
    a1->hasOpaqueRect = false;
    if (area && area->hasOpaqueBorder) {
        TAreaRect o = total;
        area->applyOpaqueBorder(o);
        if (o.width >= kOpaqueMinExtent && o.height >= kOpaqueMinExtent) {
            const double x0 = std::max(o.x, clip.x), y0 = std::max(o.y, clip.y);
            const double x1 = std::min(o.x + o.width, clip.x + clip.width);
            const double y1 = std::min(o.y + o.height, clip.y + clip.height);
            const double w = x1 - x0, h = y1 - y0;
            if (w > 0.0 && h > 0.0 && w >= kOpaqueMinExtent && h >= kOpaqueMinExtent) {
                a1->hasOpaqueRect = true;
                a1->opaqueRect = {roundToInt32(std::floor(x0)), roundToInt32(std::floor(y0)),
                                  roundToInt32(std::ceil(w)), roundToInt32(std::ceil(h))};
            }
        }
    }
    // Further areas keep the rectangle last set and are just cut anew to area 0. They do not
    // follow a moved view until setDrawArea is called again.
    for (int32_t n = 2; n < drawAreas.size(); ++n) drawAreas.data[n]->clip();
}

double CView::totalScale() const {
    // Every area of the tree shares the root area's scale record.
    return getTotalScale();
}

// --- Image items -----------------------------------------------------------------------------------

const CString& CView::currentRangeName() const {
    if (stateData && !stateData->currentLook.imageSetRange.isEmpty())
        return stateData->currentLook.imageSetRange;
    return getAttrString(kAttrImageSetRange);
}

TImageFrames CView::findImageRange(const CString& name) const {
    TImageFrames frames;
    if (!imageSet) return frames;
    const auto* node = imageSet->ranges.find(name.isEmpty() ? currentRangeName() : name);
    if (!node) return frames;
    frames.first = int32_t(node->value.first);
    frames.last = int32_t(node->value.last);
    return frames;
}

CImage* CView::findImageItem(int32_t index, bool useRange) const {
    if (!imageSet) return nullptr;
    // 64 bits keep the sum from overflowing before the bounds check. If the range starts at 12,
    // index 3 means image 15. The check covers the whole set, so an index past the range's end can
    // reach an image outside the range.
    int64_t i = index;
    if (useRange) i += imageSet->findRange(currentRangeName());
    if (i < 0 || i >= imageSet->getImageCount()) return nullptr;
    CImage* image = imageSet->getImage(int32_t(i));
    // An image without a first layer counts as missing, so callers can dereference firstLayer()
    // once they hold a result.
    return image && image->firstLayer() ? image : nullptr;
}

CColor* CView::getImageItem(int32_t index, bool useRange, uint32_t* rampIndex) {
    if (rampIndex) *rampIndex = 0;
    CImage* item = findImageItem(index, useRange);
    if (!item || !colorTable) return nullptr;
    const CImageLayer& l = *item->firstLayer();
    if (rampIndex) *rampIndex = uint32_t(l.baseValue);
    return lookupViewColor(colorTable, l.colorSlot);
}

void CView::getImageItemSize(int32_t index, bool useRange, bool scaled, double* width, double* height) const {
    *width = 0.0;
    *height = 0.0;
    CImage* item = findImageItem(index, useRange);
    if (!item) return;
    const CImageLayer& l = *item->firstLayer();
    const double s = scaled ? totalScale() : 1.0;
    *width = std::trunc(l.inverseScale * s * itemFullWidth(l));
    *height = std::trunc(s * l.inverseScale * itemFullHeight(l));
}

// Places an item in an area: 1 means the right or bottom edge, 0 the middle, other values the left
// or top. In an area at x 100 with width 50, an image 20 wide lands at 130, 115 or 100. If the
// item or area is missing, x and y stay untouched, so the caller must set them beforehand.
void CView::getAlignedImageCoords(int32_t index, bool useRange, int32_t alignH, int32_t alignV, int32_t area,
                                  int32_t* x, int32_t* y) {
    if (area == 0) logLine(kTextAlignedCoordsClip0);
    CImage* item = findImageItem(index, useRange);
    const CViewDrawArea* a = drawArea(area);
    if (!item || !a) return;
    const CImageLayer& l = *item->firstLayer();
    const double s = totalScale();
    const int32_t w = scaledExtent(itemFullWidth(l), l.inverseScale, s);
    const int32_t h = scaledExtent(itemFullHeight(l), l.inverseScale, s);
    // The full rectangle is used, not the clipped one, so the image does not shift when part of
    // the area is cut off.
    const TRectI& r = a->pixelRect;
    if (alignH == 1)
        *x = r.x + r.w - w;
    else if (alignH == 0)
        *x = r.x + roundToInt32(double(r.w - w) * 0.5);
    else
        *x = r.x;
    if (alignV == 1)
        *y = r.y + r.h - h;
    else if (alignV == 0)
        *y = r.y + roundToInt32(double(r.h - h) * 0.5);
    else
        *y = r.y;
}

// --- Layers ----------------------------------------------------------------------------------------

void CView::addImageLayer(CViewLayerList& list, int32_t index, bool useRange, bool ignoreColorOpacity,
                          const CColor* colour, double opacity) {
    list.clear();
    CImage* item = findImageItem(index, useRange);
    if (!item) return;
    const int32_t n = item->layers.size();
    list.layers.setCountZeroed(n);
    const CColor* disabled = nullptr;
    if (isDrawnDisabled && colorTable) {
        colorTable->resolve();
        disabled = colorTable->disabledColor;
    }
    for (int32_t k = 0; k < n; ++k) {
        CImageLayer* layer = item->layers.data[k];
        const CColor* c = nullptr;
        // A given colour tints the first layer alone; the others take their slot colours. If the
        // view is drawn disabled and has a disabled colour, addLayer replaces even the given one.
        if (k == 0 && colour)
            c = colour;
        else if (disabled)
            c = disabled;
        else if (layer && colorTable)
            c = lookupSlotColor(colorTable, layer->colorSlot);
        addLayer(list.layers.data[k], layer, c, false, ignoreColorOpacity, opacity);
    }
    const CImageLayer& l = *item->firstLayer();
    const double s = totalScale();
    list.width = scaledExtent(itemFullWidth(l), l.inverseScale, s);
    list.height = scaledExtent(itemFullHeight(l), l.inverseScale, s);
}

void CView::addLayer(TDrawLayer*& slot, CImageLayer* layer, const CColor* colour, bool textColor,
                     bool ignoreColorOpacity, double opacity) {
    // Without shared window data the slot stays null, and drawLayers skips it.
    slot = nullptr;
    if (!windowSharedData) return;
    TDrawLayer* record = windowSharedData->takeLayerRecord();
    slot = record;
    if (isDrawnDisabled && colorTable) {
        colorTable->resolve();
        if (const CColor* d = textColor ? colorTable->disabledTextColor : colorTable->disabledColor)
            colour = d;
    }
    windowSharedData->prepareScaledImage(record, layer, colour, ignoreColorOpacity,
                                         opacity * totalDrawOpacity, totalScale());
}

namespace {

// The clip of a drawing into area n of a view in the tile: the tile's clip for area 1, else the area
// clipped to it; false when empty or when the view has no such area.
bool areaClip(const CView& view, const CWindowTile& tile, int32_t n, TRectI& out) {
    const CViewDrawArea* a = view.drawArea(n);
    if (!a) return false;
    if (n == 1) {
        out = tile.drawClip;
        return out.w > 0 && out.h > 0;
    }
    return clipRectToTile(a->clippedRect, tile.window, tile.drawClip, out);
}

} // namespace

void CView::drawLayers(CWindowTile& tile, const CViewLayerList& list, int32_t x, int32_t y, int32_t area,
                       bool repeatX, bool repeatY) const {
    if (list.isEmpty() || !tile.target) return;
    TRectI clip;
    if (!areaClip(*this, tile, area, clip)) return;
    const int64_t ox = tile.window.x, oy = tile.window.y;
    // A zero extent would divide by zero in firstRepeat, and a loop step of zero would not end.
    if ((repeatX || repeatY) && (list.width <= 0 || list.height <= 0)) return;
    // Copies that start outside the clip draw nothing there: the grid is walked over the clip only.
    int64_t x0 = x, x1 = int64_t(x) + 1, y0 = y, y1 = int64_t(y) + 1;
    if (repeatX) {
        // The walk starts at the last copy that begins at or before the clip's left edge. With x
        // 10, width 32 and the edge at 100 it starts at 74. Without repeating, the range from x to
        // x + 1 gives a single turn.
        x0 = firstRepeat(x, list.width, ox + clip.x);
        x1 = ox + clip.x + clip.w;
    }
    if (repeatY) {
        y0 = firstRepeat(y, list.height, oy + clip.y);
        y1 = oy + clip.y + clip.h;
    }
    const int64_t stepX = repeatX ? list.width : 1, stepY = repeatY ? list.height : 1;
    // A repeated copy draws only its own cell of the grid: a copy scaled by a factor that is not whole
    // is a pixel longer than the grid's step (its size rounded up, the step cut down), and the overlap
    // drawn twice would show a translucent piece darker than its neighbours.
    for (int64_t py = y0; py < y1; py += stepY)
        for (int64_t px = x0; px < x1; px += stepX) {
            // With the tile at 0, the copy at 74 with step 32 reaches to 106, so a wide clip
            // starting at 100 leaves it a cell 6 pixels wide; the next copy takes over at 106.
            TRectI cell = clip;
            if (repeatX) {
                const int64_t left = std::max<int64_t>(clip.x, px - ox);
                const int64_t right = std::min<int64_t>(int64_t(clip.x) + clip.w, px - ox + stepX);
                cell.x = int32_t(left);
                cell.w = int32_t(std::max<int64_t>(0, right - left));
            }
            if (repeatY) {
                const int64_t top = std::max<int64_t>(clip.y, py - oy);
                const int64_t bottom = std::min<int64_t>(int64_t(clip.y) + clip.h, py - oy + stepY);
                cell.y = int32_t(top);
                cell.h = int32_t(std::max<int64_t>(0, bottom - top));
            }
            if (cell.w <= 0 || cell.h <= 0) continue;
            for (const TDrawLayer* record : list.layers)
                if (record && record->alpha > 0)
                    CLinearBitmap::drawImage(*tile.target, *record, int32_t(px - ox), int32_t(py - oy), cell);
        }
}

// --- Fills and lines -------------------------------------------------------------------------------

void CView::fillDrawArea(CWindowTile& tile, int32_t n, const CColor* colour, uint32_t rampIndex) const {
    if (!tile.target) return;
    TRectI rect;
    if (!areaClip(*this, tile, n, rect)) return;
    // The disabled colour replaces the given one before the null check, so a disabled view can
    // fill the area even when called without a colour. The table is checked and not resolved,
    // because this runs while drawing.
    if (isDrawnDisabled && colorTable) {
        checkTableResolved(colorTable);
        if (colorTable->disabledColor) colour = colorTable->disabledColor;
    }
    if (!colour) return;
    tile.target->fillRect(rect, *colour, rampIndex, totalDrawOpacity);
}

// Different x values give a horizontal line at ay, and by is ignored; equal ones give a vertical
// line. Both ends are included, so equal points draw one pixel. Coordinates are the window's.
void CView::drawLine(CWindowTile& tile, int32_t ax, int32_t ay, int32_t bx, int32_t by, const CColor* colour,
                     uint32_t rampIndex, double opacity) const {
    if (!tile.target || !colour) return;
    const int32_t alpha = alphaFromOpacity(opacity * colour->opacity);
    if (alpha < kAlphaMin) return;
    const uint32_t pixel = colour->entryPixel(rampIndex); // white past 255 or without a table
    const uint8_t red = uint8_t(pixel), green = uint8_t(pixel >> 8), blue = uint8_t(pixel >> 16);
    const TRectI& c = tile.drawClip;
    const int64_t cx1 = int64_t(c.x) + c.w - 1, cy1 = int64_t(c.y) + c.h - 1;
    if (ax != bx) {
        const int64_t row = int64_t(ay) - tile.window.y;
        if (row < c.y || row > cy1) return;
        // The ends may come in either order. From 50 to 20, with the tile at 30 and a clip of 16
        // columns from 0, the line spans -10 to 20 in the tile and is cut to 0 to 15.
        const int64_t from = std::max<int64_t>(int64_t(std::min(ax, bx)) - tile.window.x, c.x);
        const int64_t to = std::min<int64_t>(int64_t(std::max(ax, bx)) - tile.window.x, cx1);
        if (from > to) return;
        tile.target->drawHLine(int32_t(from), int32_t(to), int32_t(row), red, green, blue, alpha);
    } else {
        const int64_t column = int64_t(ax) - tile.window.x;
        if (column < c.x || column > cx1) return;
        const int64_t from = std::max<int64_t>(int64_t(std::min(ay, by)) - tile.window.y, c.y);
        const int64_t to = std::min<int64_t>(int64_t(std::max(ay, by)) - tile.window.y, cy1);
        if (from > to) return;
        tile.target->drawVLine(int32_t(column), int32_t(from), int32_t(to), red, green, blue, alpha);
    }
}

void CView::setupShapePainter(TShapeItem& shape, const TShapeStyle& style) const {
    const double top = area ? area->totalBox.y : 0.0;
    const double height = area ? area->totalBox.height : 0.0;
    setUpShapePainter(shape, style, totalDrawOpacity, top, height);
}

void CView::runShapePainter(CWindowTile& tile, const TShapeItem& shape) const {
    if (!tile.target || !shape.painter) return;
    // The negated tile origin moves the shape from window to tile coordinates: x 130 in a tile at
    // 100 becomes 30.
    shape.painter(*tile.target, shape, -tile.window.x, -tile.window.y, tile.drawClip);
}

} // namespace qel
