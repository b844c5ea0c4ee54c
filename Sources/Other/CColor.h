// qel::CColor: a colour ramp, the form in which the software renderer receives every colour.
//
// A ramp is a table of 256 opaque entries {red, green, blue, 255} running from a dark shade
// (entry 0) to the full colour (entry 255), plus one opacity for the whole ramp. Image pixels of
// two bytes pick an entry by index; coverage pixels use entry 255; the opacity becomes the integer
// alpha of the blend. Two builds fill the table: a perceptual one that scales the CIE L*a*b*
// lightness of the colour (chroma kept), and a linear one from black to the colour.
//
// Stored record (little-endian, 776 bytes): f64 opacity, then the red, green and blue channels of
// the 256 entries as three planes of 256 bytes (alpha is not stored; 255 on reading).
//
// Ownership: the table is one 1,024-byte pooled block, made by the first build or successful read
// and reused by later ones; the ramp frees it.
//
// Threads: built and read on the main thread (the palette's owner); renderer threads only read the
// table and the opacity while drawing. No lock.
// Library: qel_graphics.
#pragma once

#include "Core/CError.h"
#include "Core/Numeric.h" // every rounding of the renderer is roundHalfAway

#include <cstdint>

namespace qel {

class CInputStream;
class COutputStream;

constexpr char kErrColorWriteNoTable[] =
    "@qelstr_CColor_write_NoTable Colour ramp has not been built or read and cannot be written.";

// Colour-ramp record size in bytes: the opacity and three planes of 256 bytes.
constexpr int32_t kColorRecordBytes = 8 + 3 * 256;

class CColor {
public:
    static constexpr int32_t kEntries = 256;

    CColor() = default;
    ~CColor();
    CColor(const CColor&) = delete;
    CColor& operator=(const CColor&) = delete;

    // Perceptual ramp of the colour (channels 0 to 255): entry k has the colour's L*a*b* lightness
    // (plus brightness) scaled by (max(k, 8) / 255) ^ ((2 - 2 contrast)^2). Stores the opacity.
    void buildRamp(int32_t red, int32_t green, int32_t blue, double contrast, double opacity,
                   double brightness);
    // Entry k = round(k / 255 x channel); opacity 1.0.
    void buildLinearRamp(int32_t red, int32_t green, int32_t blue);

    // Reads one record. The whole record is read first, so a failing stream leaves the ramp as it
    // was (opacity, table and whether there is one).
    [[nodiscard]] CError* read(CInputStream* in);
    // Writes the ramp as one record; a ramp without a table is an error.
    [[nodiscard]] CError* write(COutputStream* out) const;

    bool hasTable() const { return table != nullptr; }
    // Entry index as a pixel value red | green << 8 | blue << 16 | 0xFF << 24; white when the
    // index is 256 or more or there is no table.
    uint32_t entryPixel(uint32_t index) const;

    double opacity = 0.0;
    uint8_t* table = nullptr; // 256 x {red, green, blue, 255}; owned; null before the first build
    uint32_t changeCount = 0; // incremented at the start of every build

private:
    void ensureTable();
};

// Fully saturated, full-value colour of a hue (clamped to 0 ... 1); channels 0.0 to 1.0.
void convertHueToRGB(double* red, double* green, double* blue, double hue);
// Hue, saturation and value (each 0.0 to 1.0) of a colour with channels 0.0 to 1.0; a grey (no chroma)
// has hue and saturation 0.
void convertRGBToHSV(double red, double green, double blue, double* hue, double* saturation, double* value);
// sRGB (channels 0 to 255) to CIE L*a*b* with the D65 white point.
void convertRGBToLab(double red, double green, double blue, double* l, double* a, double* b);
// CIE L*a*b* (D65) to sRGB on the 0 to 255 scale, not clamped.
void convertLabToRGB(double l, double a, double b, double* red, double* green, double* blue);

} // namespace qel
