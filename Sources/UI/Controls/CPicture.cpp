/*
 * Positions and draws a single image with optional cropping and tiling. init turns the attributes
 * into numbers and picks the draw area, handleViewAreaUpdate recomputes the crop rectangle and
 * then the image position, prepareDraw builds the layer list, and draw combines that list with the
 * stored position.
 */
#include "UI/Controls/CPicture.h"

#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"
#include "UI/CViewColorTable.h"

namespace qel {

CPicture::~CPicture() = default;

CError* CPicture::init() {
    QEL_TRY_IN(getFullName(), CView::init());
    const CString h = getAttrString(kAttrPicAlignmentH);
    // -1 is left or top, 0 centre, 1 right or bottom; an unrecognised word counts as left or top.
    alignH = h == CString(kAlignCenter) ? 0 : (h == CString(kAlignRight) ? 1 : -1);
    const CString v = getAttrString(kAttrPicAlignmentV);
    alignV = v == CString(kAlignCenter) ? 0 : (v == CString(kAlignBottom) ? 1 : -1);
    alignmentTarget.init(this, CString(), CString(), nullptr, CString(kAttrPicAlignmentTarget));
    cropLeft = cropTop = cropRight = cropBottom = 0.0;
    const CString crop = getAttrString(kAttrCrop);
    cropEnabled = crop != CString(kCropOff);
    tilingX = getAttrBool(kAttrIsTilingX);
    tilingY = getAttrBool(kAttrIsTilingY);
    if (cropEnabled) {
        parseBorder(crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
        // Reserves the index only; its rectangle is set in handleViewAreaUpdate, once the view's
        // size is known.
        pictureArea = uint32_t(addDrawArea());
    } else {
        pictureArea = kClipBoxArea;
    }
    return nullptr;
}

CError* CPicture::onViewAreaAttach() {
    double width = 0.0, height = 0.0;
    // Starts from zero sizes, and both results are published as attributes for the layout to use.
    getImageItemSize(0, true, false, &width, &height);
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactWidth), width, true));
    QEL_TRY_IN(getFullName(), setAttributeDouble(CString(kAttrCompactHeight), height, true));
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CView::handleViewAreaUpdate(total, clip));
    // Must precede the alignment below, which may use this area. A total width of 100 with crops
    // of 10 left and 20 right gives an area at x 10, 70 wide.
    if (cropEnabled)
        setDrawArea(int32_t(pictureArea), TRectD{cropLeft, cropTop, total.width - cropLeft - cropRight,
                                                 total.height - cropTop - cropBottom});
    CView* aligning = alignmentTarget.resolve();
    if (!aligning) aligning = this;
    // A target without our draw area aligns in its clip box.
    int32_t areaIndex = int32_t(pictureArea);
    // The index belongs to this view, so another view may have no area under it.
    if (aligning != this && !aligning->drawArea(areaIndex)) areaIndex = int32_t(kClipBoxArea);
    aligning->getAlignedImageCoords(0, true, alignH, alignV, areaIndex, &imageX, &imageY);
    return nullptr;
}

bool CPicture::prepareDraw() {
    addImageLayer(layers, 0, true, false, nullptr, 1.0);
    return true;
}

void CPicture::draw(CWindowTile& tile) {
    // Tiling repeats by the layer size, so an empty size gives no step to repeat by and nothing is
    // drawn.
    if ((tilingX || tilingY) && (layers.width <= 0 || layers.height <= 0)) return;
    drawLayers(tile, layers, imageX, imageY, int32_t(pictureArea), tilingX, tilingY);
}

} // namespace qel
