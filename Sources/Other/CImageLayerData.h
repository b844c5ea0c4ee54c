// qel::CImageLayerData: the pixel description of one image layer, and its serialised form.
//
// A layer is a rectangle of stored pixels at its own scale (2.0 = two stored pixels per user-interface
// unit), placed inside the image's box by its offsets and pads. Pixels are 1 byte {alpha}, 2 bytes
// {shade, alpha} (shade indexes the colour ramp of the layer's colour slot) or 4 bytes {blue, green,
// red, alpha}, rows top to bottom without padding. The bytes are either raw pixels or run-length rows
// (the form the image blitter draws), made by encodeRuns:
//
//     uint16_t row count, row count x int32_t offsets of each row's first run (0: the row is empty), runs.
//     A run header is one byte when bit 2 is clear, else a little-endian uint16_t; kind = header & 3,
//     length = header >> 3 (1 to 8,191 pixels). Kinds: 0 transparent (no bytes), 1 translucent
//     (length stored pixels), 2 opaque (length opaque pixels), 3 opaque and all equal (one pixel).
//     Opaque pixels carry no bytes at depth 1, {shade} at depth 2 and {red, green, blue, 255} at depth
//     4; translucent 4-byte pixels are {red, green, blue, alpha} (the software bitmap's order).
//
// Layer data record (little-endian): f64 scale; int16_t width, height, offset x, offset y, pad width, pad
// height, alignment, base value; f64 advance; int16_t bytes per pixel; uint8_t run-length flag; uint32_t size
// and the pixel bytes. The 16-bit fields are signed (65532 reads as -4).
//
// Layers read from memory that outlives them (a decompressed image-set payload) keep a pointer into
// it (`sharedPixels`) instead of copying. A record read from outside data is checked before it is
// kept: sizes not negative, depth 1, 2 or 4, raw pixels at least width x height x depth bytes, and
// run-length rows whose table and runs lie inside their block and cover exactly the width, so that a
// blitter may trust any layer it is given.
//
// Threads: a layer is built and read on one thread (the main thread while its set loads); readers on
// renderer threads only look at it afterwards.
// Library: qel_graphics.
#pragma once

#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

#include <memory>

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
constexpr int32_t kMaxRunPixels = 8191;

// One span of a layer's drawing form (TLayerSpans), offset = its first byte in the form's bytes.
// Kinds: 0 transparent (no bytes), 1 mixed ({shade, code} per pixel: code 0 leaves the pixel, 255
// draws the shade, any other is the coverage of a translucent pixel), 2 opaque ({shade} per pixel),
// 3 opaque and all equal (one {shade}).
struct TLayerSpan {
    int32_t kind;
    int32_t length;
    int32_t offset;
};

// The drawing form of 1- and 2-byte run-length rows (a 1-byte pixel as shade 255 with its coverage):
// the same pixels as the runs, but runs shorter than kMinLayerSpan pixels (and all translucent ones)
// joined into mixed spans, so that a blit of a finely cut image (the anti-aliased rims of a scaled copy,
// a glyph) walks a few spans per row instead of many runs.
struct TLayerSpans {
    CArray<int32_t> rowStart; // height + 1 entries: row r's spans are rowStart[r] ... rowStart[r + 1] - 1
    CArray<TLayerSpan> spans;
    CArray<uint8_t> bytes;
};
constexpr int32_t kMinLayerSpan = 8;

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
    void encodeRuns(const uint8_t* raw, int32_t bitsPerPixel);
    // Makes the drawing form of 2-byte run-length rows (spans); nothing for other layers, or when a
    // translucent run holds a coverage of 255 (such a layer draws from its runs). The form is made
    // once the bytes are final (a scaled copy) and dropped by clear, read, encodeRuns and
    // CImageLayer::setInfo.
    void buildSpans();

    void setScale(double value) {
        scale = value;
        inverseScale = 1.0 / value;
    }
    // The pixel bytes: the shared ones when set, else the owned buffer.
    const uint8_t* getPixels() const { return sharedPixels ? sharedPixels : pixels.data; }
    // Their count (for shared bytes, the size stored in front of them).
    int32_t getPixelSize() const { return sharedPixels ? int32_t(loadLE32(sharedPixels - 4)) : pixels.count; }

    // Checks that the pixel bytes fit the layer's size and depth (see the design note).
    [[nodiscard]] CError* validate() const;

    double scale;
    double inverseScale;
    int32_t width;
    int32_t height;
    int32_t offsetX;
    int32_t offsetY;
    int32_t padWidth;
    int32_t padHeight;
    int32_t alignment; // bits 0-1 horizontal, 2-3 vertical phase of scaled copies: 0 none, 1 half, 2 whole
    int32_t baseValue; // representative byte value; a shade index at depth 2
    double advance;    // pen advance of a glyph in stored pixels, 0 for images
    int32_t bytesPerPixel;
    uint8_t isRunLength;
    CArray<uint8_t> pixels;
    const uint8_t* sharedPixels;        // not owned; null when the layer owns its bytes
    std::unique_ptr<TLayerSpans> spans; // the drawing form, or null
};

} // namespace qel
