/*
 * Draws a panel either as one flat fill or as image pieces around an optional centre fill. Box and
 * caption changes only set areasDirty; the next prepareDraw does the layout, areas first and image
 * positions second, then prepares the colour and layer lists that draw reads. The flags are read
 * in init, which also allocates the piece areas, so framed drawing depends on init having seen a
 * framing flag. frameReady joins the stages: while it is false, a framed panel prepares no layers
 * and draws nothing.
 */
#include "UI/Controls/CFrame.h"

#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"

#include <algorithm>

namespace qel {

void CFrame::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventCaptionChanged, &onCaptionChanged_binding);
}

CError* CFrame::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    caption.init(this, CString(), CString(), nullptr, CString(kAttrPathCaption));
    caption.listen(CString(kEventTitleChanged), CString(kEventCaptionChanged));
    hasBorders = getAttrBool(kAttrHasBorders);
    hasCenter = getAttrBool(kAttrHasCenter);
    hasCornersOnly = getAttrBool(kAttrHasCornersOnly);
    isFixedFrame = getAttrBool(kAttrIsFixedFrame);
    isIgnoreColorOpacity = getAttrBool(kAttrIsIgnoreColorOpacity);
    isTexturedBackground = getAttrBool(kAttrIsTexturedBackground);
    texturedBackgroundOffsetX = getAttrInt(kAttrTexturedBackgroundOffsetX);
    if (isFramed()) {
        for (int32_t c = 0; c < kColumns; ++c)
            for (int32_t r = 0; r < kRows; ++r) pieceAreas[c][r] = addDrawArea();
    }
    const CString& second = getAttrString(kAttrSecondLayerColor);
    if (!second.isEmpty() && colorTable) {
        CString absolute;
        absolute.appendChar(uint8_t(kColorAbsolutePrefix));
        absolute += second;
        colorTable->setSlotName(0, CString());
        colorTable->setSlotName(1, absolute);
    }
    return nullptr;
}

double CFrame::getOpaqueCover() {
    return centerOpaque ? 1.0 : 0.0;
}

CError* CFrame::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    areasDirty = true;
    return nullptr;
}

// Marks the layout dirty itself, because a new title need not change the frame's own box and so
// need not pass through handleViewAreaUpdate.
CError* CFrame::onCaptionChanged() {
    areasDirty = true;
    invalidate();
    return nullptr;
}

// The second test keeps out the cells of column 3 whose item is -1, so they must never reach the
// image calls.
bool CFrame::isPieceUsed(int32_t column, int32_t row) const {
    if (hasCornersOnly && !((column == 0 || column == 2) && (row == 0 || row == 2))) return false;
    if (column == 3 && row != 0) return false;
    if (column == 1 && row == 1 && !isTexturedBackground) return false;
    return true;
}

bool CFrame::prepareDraw() {
    // Cleared before the early returns, so a panel that cannot be drawn does not report that it
    // covers what lies below.
    centerOpaque = false;
    if (!isFramed()) {
        centerColor = getImageItem(kItemCenterColor, true, &centerRampIndex);
        if (!centerColor) return false;
        centerOpaque = centerColor->opacity > kOpaqueColorOpacity;
        return true;
    }
    // The positions are computed from the areas, so this order matters. The flag is cleared even
    // if the layout gives up; another try waits for the next box or caption change.
    if (areasDirty) {
        areasDirty = false;
        updateFrameAreas();
        updateFrameMetrics();
    }
    if (!frameReady) return true;
    centerColor = nullptr;
    centerRampIndex = 0;
    // A textured background replaces the flat fill, so the colour stays null and the panel counts
    // as not opaque.
    if (hasCenter && !isTexturedBackground)
        centerColor = getImageItem(kItemCenterColor, true, &centerRampIndex);
    centerOpaque = centerColor && centerColor->opacity > kOpaqueColorOpacity;
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r) {
            if (c == 3 && r != 0) continue;
            if (c == 1 && r == 1 && !isTexturedBackground) continue;
            addImageLayer(pieceLayers[c + kColumns * r], kPieceItems[c][r], true, isIgnoreColorOpacity,
                          nullptr, 1.0);
        }
    return true;
}

void CFrame::updateFrameAreas() {
    frameReady = false;
    if (!area) return;
    const TAreaRect& total = area->totalBox;
    const TAreaRect& clip = area->clipBox;
    const TAreaRect& box = isFixedFrame ? clip : total;
    const double W = box.width, H = box.height;
    if (W < kMinPieceSize || H < kMinPieceSize) return;

    // Corner sizes in window pixels (0 x 0 for a missing item).
    double w6 = 0, h6 = 0, w7 = 0, h7 = 0, w4 = 0, h4 = 0, w5 = 0, h5 = 0;
    getImageItemSize(kItemTopLeft, true, true, &w6, &h6);
    getImageItemSize(kItemTopRight, true, true, &w7, &h7);
    getImageItemSize(kItemBottomLeft, true, true, &w4, &h4);
    getImageItemSize(kItemBottomRight, true, true, &w5, &h5);
    double L = std::max(w6, w4), R = std::max(w5, w7);
    double T = std::max(h6, h7), B = std::max(h5, h4);
    // Takes half the excess from each side, so the corners meet exactly: L 30, R 20 and W 40 have
    // an excess of 10 and become 25 and 15, which leaves the middle column 0 wide and its pieces
    // empty.
    if (L + R > W) {
        const double half = (L + R - W) / 2;
        L -= half;
        R -= half;
    }
    if (T + B > H) {
        const double half = (T + B - H) / 2;
        T -= half;
        B -= half;
    }

    // Piece areas are measured from the total box's corner, so a layout made for the clip box has
    // to be moved by the distance between the two.
    const double shiftX = isFixedFrame ? clip.x - total.x : 0.0;
    const double shiftY = isFixedFrame ? clip.y - total.y : 0.0;
    const double gap = kCaptionGap * totalScale();
    const double widths[3] = {L, W - L - R, R}, xs[3] = {0, L, W - R};
    const double heights[3] = {T, H - T - B, B}, ys[3] = {0, T, H - B};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 3; ++r) {
            TRectD rect;
            if (widths[c] > kMinPieceSize && heights[r] > kMinPieceSize) {
                rect = {xs[c], ys[r], widths[c], heights[r]};
                // Only the top-left corner decides readiness; other pieces may be empty without
                // stopping the frame from being drawn.
                if (c == 0 && r == 0) frameReady = true;
            }
            rect.x += shiftX;
            rect.y += shiftY;
            if (c == 1 && r == 0) {
                double captionWidth = 0.0;
                bool hasCaption = false;
                if (CView* view = caption.resolve()) {
                    if (!view->getAttrString(kAttrCaptionTitle).isEmpty()) {
                        hasCaption = true;
                        captionWidth = view->area ? view->area->totalBox.width : 0.0;
                        // At scale 1, a top edge 200 wide with a caption 60 wide gives 100 - 30 -
                        // 5 = 65 for the left part. The right part starts 65 + 10 + 60 = 135
                        // further on and ends at 200 again.
                        rect.w = rect.w / 2 - captionWidth / 2 - gap;
                    }
                }
                setDrawArea(pieceAreas[c][r], rect);
                const TRectD right =
                    hasCaption ? TRectD{rect.x + rect.w + 2 * gap + captionWidth, rect.y, rect.w, rect.h}
                               : TRectD{};
                // Set even without a caption, to an empty rectangle, so that a right part left
                // from an earlier title disappears.
                setDrawArea(pieceAreas[3][0], right);
                continue;
            }
            setDrawArea(pieceAreas[c][r], rect);
        }
}

void CFrame::updateFrameMetrics() {
    const double scale = totalScale();
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r) {
            if (!isPieceUsed(c, r)) continue;
            TPosition& position = piecePositions[c][r];
            getAlignedImageCoords(kPieceItems[c][r], true, c == 2 ? 1 : -1, r == 2 ? 1 : -1, pieceAreas[c][r],
                                  &position.x, &position.y);
            // The offset moves the top and bottom edges along with the centre texture, and both
            // halves of a split top edge equally.
            if (c == 1 || c == 3) position.x += roundToInt32(texturedBackgroundOffsetX * scale);
        }
}

void CFrame::draw(CWindowTile& tile) {
    if (!isFramed()) {
        if (centerColor) fillDrawArea(tile, 1, centerColor, centerRampIndex);
        return;
    }
    if (!frameReady) return;
    // Filled first so that the pieces lie over it. This does not ask isPieceUsed, so a
    // corners-only frame with has-center still gets its fill.
    if (centerColor) fillDrawArea(tile, pieceAreas[1][1], centerColor, centerRampIndex);
    for (int32_t c = 0; c < kColumns; ++c)
        for (int32_t r = 0; r < kRows; ++r) {
            if (!isPieceUsed(c, r)) continue;
            const TPosition& position = piecePositions[c][r];
            drawLayers(tile, pieceLayers[c + kColumns * r], position.x, position.y, pieceAreas[c][r],
                       c == 1 || c == 3, r == 1);
        }
}

} // namespace qel
