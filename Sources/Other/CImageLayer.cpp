#include "Other/CImageLayer.h"

namespace qel {

namespace {

// Side of the block that the 32-bit base value averages.
constexpr i32 kBaseBlock = 6;

} // namespace

CError* CImageLayer::read(CInputStream& stream) {
    i16 slot = 0;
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

i32 CImageLayer::setInfo(i32 slot, i32 newWidth, i32 newHeight, i32 newOffsetX, i32 newOffsetY,
                         i32 newPadWidth, i32 newPadHeight, i32 newAlignment, i32 newBytesPerPixel,
                         i32 newBaseValue, const u8* pixelData, i32 bitsPerPixel, double newScale,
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
    isRunLength = 0;
    baseValue = newBaseValue < 0 ? computeBaseValue(pixelData, bitsPerPixel, width, height) : newBaseValue;
    return baseValue;
}

i32 CImageLayer::computeBaseValue(const u8* pixelData, i32 bitsPerPixel, i32 width, i32 height) {
    if (bitsPerPixel == 32) {
        if (width < 2 || height < 2) return 255;
        const i32 cx = width - 1 < kBaseBlock ? width - 1 : kBaseBlock;
        const i32 cy = height - 1 < kBaseBlock ? height - 1 : kBaseBlock;
        i64 sum = 0;
        for (i32 y = 1; y <= cy; ++y)
            for (i32 x = 1; x <= cx; ++x) sum += pixelData[(i64(y) * width + x) * 4];
        const i64 n = i64(cx) * cy;
        return i32((2 * sum + n) / (2 * n)); // halves away from zero (the sum is never negative)
    }
    return i64(width) * height != 0 ? pixelData[0] : 255;
}

} // namespace qel
