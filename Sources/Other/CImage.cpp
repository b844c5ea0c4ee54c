#include "Other/CImage.h"

namespace qel {

void CImage::deleteLayers() {
    for (CImageLayer* layer : layers) delete layer;
    layers.clearCount();
}

CError* CImage::read(CInputStream& stream) {
    deleteLayers();
    int16_t count = 0;
    QEL_TRY(stream.readInt16(&count));
    // Layers are added as they arrive: a damaged count costs nothing ahead of the data.
    for (int32_t i = 0; i < count; ++i) {
        auto* layer = new CImageLayer();
        if (CError* error = layer->read(stream)) {
            delete layer;
            return QEL_WRAP(error);
        }
        layers.add(layer);
    }
    return nullptr;
}

CError* CImage::write(COutputStream& stream) const {
    QEL_TRY(stream.writeInt16(int16_t(layers.count)));
    for (const CImageLayer* layer : layers) QEL_TRY(layer->write(stream));
    return nullptr;
}

} // namespace qel
