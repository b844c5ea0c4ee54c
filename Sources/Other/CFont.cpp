#include "Other/CFont.h"

namespace qel {

CError* CFont::read(CInputStream& stream) {
    u32 version = 0;
    QEL_TRY(stream.readUInt32(&version));
    if (version != kVersion) return nullptr;
    QEL_TRY(CImageSet::read(stream));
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
