// qel::CImageLayer: one layer of an image: the pixel description (qel::CImageLayerData) with the
// number of the view colour slot whose ramp tints it and the list of its copies at other scales.
//
// A layer read from a resource is raw and is never drawn directly: the renderer draws run-length
// copies at the window's scale, which the layer owns in `scaledCopies` until it is deleted (copies
// have no copies of their own). Deleting a layer deletes its copies, last first, and its owned bytes;
// shared bytes belong to the stream's memory.
//
// Threads: read and built on the main thread; renderer threads read it while drawing (the list of
// copies is guarded by the process-wide copy lock of the scaler).
// Library: qel_graphics.
#pragma once

#include "Other/CImageLayerData.h"

namespace qel {

class CImageResampler;

class CImageLayer : public CImageLayerData, public CPoolAllocated {
public:
    CImageLayer() = default;
    ~CImageLayer() = default;

    // Reads the colour slot (int16_t) and the layer data record.
    [[nodiscard]] CError* read(CInputStream& stream);
    // Writes the colour slot (low 16 bits) and the layer data record.
    [[nodiscard]] CError* write(COutputStream& stream) const;

    // Sets every described field (raw, scale and inverse scale included) without attaching pixels.
    // A negative base value is computed from the pixels (see computeBaseValue). Returns the base
    // value.
    int32_t setInfo(int32_t slot, int32_t newWidth, int32_t newHeight, int32_t newOffsetX, int32_t newOffsetY,
                    int32_t newPadWidth, int32_t newPadHeight, int32_t newAlignment, int32_t newBytesPerPixel,
                    int32_t newBaseValue, const uint8_t* pixelData, int32_t bitsPerPixel, double newScale,
                    double newAdvance);
    // Representative byte value of width x height pixels: at 32 bits the rounded mean of byte 0 over
    // the block of up to 6 x 6 pixels starting at (1, 1) (255 for images thinner than 2); otherwise
    // byte 0 of the first pixel (255 for an empty image).
    static int32_t computeBaseValue(const uint8_t* pixelData, int32_t bitsPerPixel, int32_t width,
                                    int32_t height);

    // The layer ready for the image blitter at scale s: the layer itself when it holds run-length
    // rows, else its copy at exactly that scale, made (resampled and encoded) on first request and
    // kept until the layer is deleted. Null when memory for the copy runs out (nothing is stored;
    // callers skip the layer that frame). Any thread.
    CImageLayer* getScaledCopy(double s);
    // Geometry of the copy at scale s: its size and offsets, the source phases of its first pixel
    // centre and the step in stored pixels per output pixel.
    void getScaledGeometry(double s, int32_t* outWidth, int32_t* outHeight, int32_t* outOffsetX,
                           int32_t* outOffsetY, double* phaseX, double* phaseY, double* step) const;

    COwnedArray<CImageLayer> scaledCopies; // guarded by the copy lock (CImageResampler::copyLock)
    int32_t colorSlot = 0;

private:
    // Resamples (or, at the layer's own scale, only encodes) a new copy; null when out of memory.
    CImageLayer* makeScaledCopy(double s, CImageResampler& workspace) const;
};

} // namespace qel
