// qel::CImageLayerData: the pixel description of one image layer, and its serialised form.
//
// A layer is a rectangle of stored pixels at its own scale (2.0 = two stored pixels per user-interface
// unit), placed inside the image's box by its offsets and pads. Pixels are 1 byte {alpha}, 2 bytes
// {shade, alpha} (shade indexes the colour ramp of the layer's colour slot) or 4 bytes {blue, green,
// red, alpha}, rows top to bottom without padding. The bytes are either raw pixels or run-length rows
// (the form the image blitter draws), made by encodeRuns:
//
//     u16 row count, row count x i32 offsets of each row's first run (0: the row is empty), runs.
//     A run header is one byte when bit 2 is clear, else a little-endian u16; kind = header & 3,
//     length = header >> 3 (1 to 8,191 pixels). Kinds: 0 transparent (no bytes), 1 translucent
//     (length stored pixels), 2 opaque (length opaque pixels), 3 opaque and all equal (one pixel).
//     Opaque pixels carry no bytes at depth 1, {shade} at depth 2 and {red, green, blue, 255} at depth
//     4; translucent 4-byte pixels are {red, green, blue, alpha} (the software bitmap's order).
//
// Layer data record (little-endian): f64 scale; i16 width, height, offset x, offset y, pad width, pad
// height, alignment, base value; f64 advance; i16 bytes per pixel; u8 run-length flag; u32 size and
// the pixel bytes. The 16-bit fields are signed (65532 reads as -4).
//
// Layers read from memory that outlives them (a decompressed image-set payload) keep a pointer into
// it (`sharedPixels`) instead of copying. A record read from outside data is checked before it is
// kept: sizes not negative, depth 1, 2 or 4, raw pixels at least width x height x depth bytes, and
// run-length rows whose table and runs lie inside their block and cover exactly the width, so that a
// blitter may trust any layer it is given.
//
// Threads: a layer is built and read on one thread (the main thread while its set loads); readers on
// renderer threads only look at it afterwards.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qel {

constexpr char kErrLayerBadSize[] = "@qelstr_CImageLayerData_read_BadSize Invalid image layer size %1 x %2.";
constexpr char kErrLayerBadDepth[] =
    "@qelstr_CImageLayerData_read_BadDepth Invalid image layer depth of %1 bytes per pixel.";
constexpr char kErrLayerShortPixels[] =
    "@qelstr_CImageLayerData_read_ShortPixels Image layer pixel block of %1 bytes is shorter than "
    "the %2 bytes of its size.";
constexpr char kErrLayerBadRuns[] =
    "@qelstr_CImageLayerData_read_BadRuns Damaged run-length rows in image layer (row %1).";

// Longest run of one run-length row, in pixels.
constexpr i32 kMaxRunPixels = 8191;

class CImageLayerData {
public:
    CImageLayerData() { clear(); }
    ~CImageLayerData() = default;
    CImageLayerData(const CImageLayerData&) = delete;
    CImageLayerData& operator=(const CImageLayerData&) = delete;

    // Back to the defaults: scale 1, empty, base value 128, 1 byte per pixel, raw, no pixels.
    void clear();
    // Reads the layer data record. Fields read before a failure keep their new values.
    [[nodiscard]] CError* read(CInputStream& stream);
    // Writes the layer data record with the layer's pixel bytes (owned or shared).
    [[nodiscard]] CError* write(COutputStream& stream) const;
    // Replaces the pixel bytes by run-length rows made from width x height raw pixels of
    // bitsPerPixel (8, 16 or 32) bits; the layer becomes run-length and owns its bytes.
    void encodeRuns(const u8* raw, i32 bitsPerPixel);

    void setScale(double value) {
        scale = value;
        inverseScale = 1.0 / value;
    }
    // The pixel bytes: the shared ones when set, else the owned buffer.
    const u8* getPixels() const { return sharedPixels ? sharedPixels : pixels.data; }
    // Their count (for shared bytes, the size stored in front of them).
    i32 getPixelSize() const { return sharedPixels ? i32(loadLE32(sharedPixels - 4)) : pixels.count; }

    // Checks that the pixel bytes fit the layer's size and depth (see the design note).
    [[nodiscard]] CError* validate() const;

    double scale;
    double inverseScale;
    i32 width;
    i32 height;
    i32 offsetX;
    i32 offsetY;
    i32 padWidth;
    i32 padHeight;
    i32 alignment;  // bits 0-1 horizontal, 2-3 vertical phase of scaled copies: 0 none, 1 half, 2 whole
    i32 baseValue;  // representative byte value; a shade index at depth 2
    double advance; // pen advance of a glyph in stored pixels, 0 for images
    i32 bytesPerPixel;
    u8 isRunLength;
    CArray<u8> pixels;
    const u8* sharedPixels; // not owned; null when the layer owns its bytes
};

} // namespace qel
