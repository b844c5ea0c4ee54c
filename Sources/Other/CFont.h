// qel::CFont ("font"): pre-rendered glyphs and four line metrics. A font is an image set whose keys
// are character codes; each glyph image has one layer (colour slot 0, one byte of coverage per
// pixel) whose advance is the pen step in stored pixels. There is no rasteriser at run time.
//
// ".fnt" stream (little-endian): uint32_t version 1, the glyphs as an ".is" stream (CImageSet.h), then
// f64 ascent, descent, line gap and height in user-interface units. A version other than 1, of the
// font or of its glyphs, leaves the font as it was, without error. A stream that fails part-way keeps the
// glyphs read so far and the old values of the metrics not yet read.
//
// Threads: read on the main thread while its resource object loads; text code reads it afterwards.
// Library: qel_graphics.
#pragma once

#include "Other/CImageSet.h"

namespace qel {

class CFont : public CImageSet {
public:
    static constexpr uint32_t kVersion = 1;
    // Code whose glyph stands in for a missing one (the currency sign).
    static constexpr int32_t kFallbackCode = 164;

    uint32_t getTypeId() const override { return kTypeFont; }
    [[nodiscard]] CError* read(CInputStream& stream) override;
    [[nodiscard]] CError* write(COutputStream& stream) override;

    // The glyph layer of a character code: its own, else the fallback code's, else null.
    const CImageLayer* getGlyph(int32_t code) const {
        if (const CImage* image = getImage(code); image && image->layers.count > 0) return image->layers[0];
        if (const CImage* image = getImage(kFallbackCode); image && image->layers.count > 0)
            return image->layers[0];
        return nullptr;
    }

    double ascent = 0.0;  // baseline to the top of a line
    double descent = 0.0; // baseline to the bottom of a line
    double lineGap = 0.0; // extra space between lines; kept and written back, not used by the layout
    double height = 0.0;  // text height used by the layout
};

} // namespace qel
