#include "Other/CFont.h"

namespace qel {

CError* CFont::read(CInputStream& stream) {
    uint32_t version = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != kVersion) return nullptr;
    // The glyphs' own version is checked before anything changes: a font of another glyph format is
    // left as it was, like one of another version, instead of taking its metrics from bytes of that
    // format.
    QEL_TRY(stream.readUInt32(&version));
    if (version != CImageSet::kVersion) return nullptr;
    QEL_TRY(readBody(stream));
    QEL_TRY(stream.readDouble(&ascent));
    QEL_TRY(stream.readDouble(&descent));
    QEL_TRY(stream.readDouble(&lineGap));
    QEL_TRY(stream.readDouble(&height));
    return nullptr;
}

CError* CFont::write(COutputStream& stream) {
    QEL_TRY(stream.writeUInt32(kVersion));
    QEL_TRY(CImageSet::write(stream));
    QEL_TRY(stream.writeDouble(ascent));
    QEL_TRY(stream.writeDouble(descent));
    QEL_TRY(stream.writeDouble(lineGap));
    QEL_TRY(stream.writeDouble(height));
    return nullptr;
}

} // namespace qel
