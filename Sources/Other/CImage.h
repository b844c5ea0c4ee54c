// qel::CImage: a picture of an image set or a font glyph: a stack of layers drawn first to last, each
// in the colour of its slot. Its size in user-interface units is the first layer's box (width + pad
// width, height + pad height) times that layer's inverse scale.
//
// Image record (little-endian): int16_t layer count (a count below 1 gives an image without layers),
// then per layer an int16_t colour slot and the layer data record (CImageLayerData.h).
//
// Threads: read on the main thread while its set loads; renderer threads only read it afterwards.
// Library: qel_graphics.
#pragma once

#include "Other/CImageLayer.h"

namespace qel {

class CImage : public CCheckedObject {
public:
    CImage() = default;
    ~CImage() override { deleteLayers(); }

    // Replaces the layers by those of an image record. On a failure the layers read before the
    // failing one stay (the failing one is dropped).
    [[nodiscard]] CError* read(CInputStream& stream);
    // Writes the image record; every layer must be non-null.
    [[nodiscard]] CError* write(COutputStream& stream) const;
    // Deletes every layer, first to last (null entries skipped).
    void deleteLayers();

    // The first layer, or null for an image without layers.
    CImageLayer* firstLayer() const { return layers.count > 0 ? layers[0] : nullptr; }

    CArray<CImageLayer*> layers; // owned, drawing order
};

} // namespace qel
