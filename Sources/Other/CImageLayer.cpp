/*
 * Reads and writes a layer as its colour slot followed by the layer data record, and fills in the
 * description of a layer made from raw pixels. For that description, setInfo falls back on
 * computeBaseValue when it is given a negative base value.
 */
#include "Other/CImageLayer.h"

namespace qel {

namespace {

// Side of the block that the 32-bit base value averages.
constexpr int32_t kBaseBlock = 6;

} // namespace

CError* CImageLayer::read(CInputStream& stream) {
    int16_t slot = 0;
    QEL_TRY(stream.readInt16(&slot));
    colorSlot = slot;
    QEL_TRY(CImageLayerData::read(stream));
    return nullptr;
}

CError* CImageLayer::write(COutputStream& stream) const {
    QEL_TRY(stream.writeInt16(int16_t(colorSlot)));
    QEL_TRY(CImageLayerData::write(stream));
    return nullptr;
}

int32_t CImageLayer::setInfo(int32_t slot, int32_t newWidth, int32_t newHeight, int32_t newOffsetX,
                             int32_t newOffsetY, int32_t newPadWidth, int32_t newPadHeight,
                             int32_t newAlignment, int32_t newBytesPerPixel, int32_t newBaseValue,
                             const uint8_t* pixelData, int32_t bitsPerPixel, double newScale,
                             double newAdvance) {
    colorSlot = slot;
    width = newWidth;
    height = newHeight;
    offsetX = newOffsetX;
    offsetY = newOffsetY;
    padWidth = newPadWidth;
    padHeight = newPadHeight;
    alignment = newAlignment;
    bytesPerPixel = newBytesPerPixel;
    setScale(newScale);
    advance = newAdvance;
    // The description is of raw pixels, so the layer must not be taken for run-length rows until
    // it has been encoded.
    isRunLength = 0;
    spans.reset(); // made again from the new run-length rows
    // pixelData is looked at only for a negative base value; width and height must already hold
    // the new size by then.
    baseValue = newBaseValue < 0 ? computeBaseValue(pixelData, bitsPerPixel, width, height) : newBaseValue;
    return baseValue;
}

int32_t CImageLayer::computeBaseValue(const uint8_t* pixelData, int32_t bitsPerPixel, int32_t width,
                                      int32_t height) {
    if (bitsPerPixel == 32) {
        if (width < 2 || height < 2) return 255;
        // Row 0 and column 0 are left out, so a 4 x 10 image averages 3 x 6 = 18 pixels.
        const int32_t cx = width - 1 < kBaseBlock ? width - 1 : kBaseBlock;
        const int32_t cy = height - 1 < kBaseBlock ? height - 1 : kBaseBlock;
        int64_t sum = 0;
        for (int32_t y = 1; y <= cy; ++y)
            for (int32_t x = 1; x <= cx; ++x) sum += pixelData[(int64_t(y) * width + x) * 4];
        const int64_t n = int64_t(cx) * cy;
        // A sum of 45 over 18 pixels, a mean of 2.5, gives (90 + 18) / 36 = 3.
        return int32_t((2 * sum + n) / (2 * n)); // halves away from zero (the sum is never negative)
    }
    return int64_t(width) * height != 0 ? pixelData[0] : 255;
}

} // namespace qel
