// Image layers: the run-length encoder's bytes, base values, the layer and image records and the
// checks that refuse damaged layer records.
#include "GraphicsTestSupport.h"
#include "Other/CImage.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using test::collect;
using test::errorMessage;
using test::errorText;

// Builds n pixels in a row. The depth follows from the number of bytes in pixel, so one helper
// serves coverage, shade-alpha and four-byte colour data.
std::vector<uint8_t> repeat(std::initializer_list<uint8_t> pixel, int32_t n) {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < n; ++i) out.insert(out.end(), pixel);
    return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Row table of a one-row layer whose runs start right after it.
const std::vector<uint8_t> kOneRowTable = {1, 0, 6, 0, 0, 0};

// One encoder run: raw holds width * height * bytesPerPixel bytes, expected the whole resulting
// block. That block starts with a little-endian 16-bit row count and one 32-bit offset per row,
// counted from the start of the block; the runs follow.
struct EncodeCase {
    const char* name;
    int32_t bytesPerPixel;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> expected;
};

// A run header keeps its kind in the two low bits: 0 transparent, 1 translucent, 2 opaque with
// differing pixels, 3 opaque with equal pixels. Bit 2 marks a two-byte header and the length sits
// above it. So 0x53 is (10 << 3) | 3, ten equal opaque pixels followed by one shade, and 0x46 0x01
// is 0x0146 = (40 << 3) | 4 | 2, followed by forty shades without their alpha.
TEST(ImageLayerEncode, RunBytes) {
    const uint8_t shade = 0x5A;
    std::vector<uint8_t> shades;
    for (int32_t i = 0; i < 40; ++i) shades.push_back(uint8_t(i + 1));
    std::vector<uint8_t> differing;
    for (uint8_t s : shades) differing.insert(differing.end(), {s, 255});
    // 8191 is the largest length that fits the 13 bits above the flags. The header is 0xFFFD,
    // stored low byte first as FD FF; a run of 8200 pixels therefore splits into 8191 and 9.
    const std::vector<uint8_t> long8191Header = {uint8_t(((8191 << 3) | 4 | 1) & 0xFF),
                                                 uint8_t(((8191 << 3) | 4 | 1) >> 8)};

    // Rows without a visible pixel get offset 0 and no runs, as the transparent 5 x 3 layer shows:
    // 2 + 3 * 4 = 14 bytes of table and nothing behind it. In a row that has visible pixels,
    // transparent stretches at either end are still written as runs.
    const EncodeCase cases[] = {
        {"transparent, equal opaque, transparent", 2, 40, 1,
         concat({repeat({0, 0}, 15), repeat({shade, 255}, 10), repeat({0, 0}, 15)}),
         concat({kOneRowTable, {0x78, 0x53, shade, 0x78}})},
        {"wholly transparent layer", 2, 5, 3, repeat({9, 2}, 15), {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"differing opaque shades", 2, 40, 1, differing, concat({kOneRowTable, {0x46, 0x01}, shades})},
        {"long translucent run splits", 1, 8200, 1, repeat({100}, 8200),
         concat({kOneRowTable, long8191Header, repeat({100}, 8191), {(9 << 3) | 1}, repeat({100}, 9)})},
        {"opaque coverage carries no bytes", 1, 12, 1, repeat({255}, 12), concat({kOneRowTable, {0x63}})},
        // The one-byte header holds lengths up to 31; 32 takes the two-byte form.
        {"longest one-byte header", 1, 31, 1, repeat({255}, 31), concat({kOneRowTable, {(31 << 3) | 3}})},
        {"shortest two-byte header", 1, 32, 1, repeat({255}, 32),
         concat({kOneRowTable, {((32 << 3) | 4 | 3) & 0xFF, (32 << 3) >> 8}})},
        {"alpha 3 transparent, 254 opaque", 2, 2, 1, {7, 3, 9, 254}, concat({kOneRowTable, {0x08, 0x0B, 9}})},
        {"colour translucent swaps red and blue",
         4,
         1,
         1,
         {10, 20, 30, 128},
         concat({kOneRowTable, {0x09, 30, 20, 10, 128}})},
        {"colour opaque swaps red and blue",
         4,
         1,
         1,
         {10, 20, 30, 255},
         concat({kOneRowTable, {0x0B, 30, 20, 10, 255}})},
        {"width 0", 1, 0, 2, {}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImageLayer layer;
        // The base value is given as 0, so setInfo needs no pixels here; they reach the layer
        // through encodeRuns.
        layer.setInfo(0, c.width, c.height, 0, 0, 0, 0, 0, c.bytesPerPixel, 0, nullptr, 0, 2.0, 0.0);
        layer.sharedPixels = c.raw.data(); // cleared by the encoder
        // The second argument is the source depth in bits, while setInfo took the layer's depth in
        // bytes.
        layer.encodeRuns(c.raw.data(), c.bytesPerPixel * 8);
        EXPECT_EQ(layer.isRunLength, 1);
        EXPECT_EQ(layer.sharedPixels, nullptr);
        EXPECT_EQ(test::toVector(layer.pixels), c.expected);
        EXPECT_EQ(errorText(layer.validate()), ""); // what the encoder makes passes the reader's check
    }
}

TEST(ImageLayerEncode, RowsOfSeveralLines) {
    // Row 0 empty, row 1 {opaque, transparent}: the table points past itself to row 1's runs.
    const std::vector<uint8_t> raw = {0, 0, 0, 0, 4, 255, 0, 0};
    CImageLayer layer;
    layer.setInfo(0, 2, 2, 0, 0, 0, 0, 0, 2, 0, nullptr, 0, 1.0, 0.0);
    layer.encodeRuns(raw.data(), 16);
    // The table takes 2 + 2 * 4 = 10 bytes, hence offset 10 for row 1. Its runs are (1 << 3) | 3
    // with shade 4, then 1 << 3 for the transparent pixel.
    EXPECT_EQ(test::toVector(layer.pixels),
              (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0x0B, 4, 0x08}));
}

// A given base value of -1 asks setInfo to derive one from the pixels; another value, such as 12,
// is stored unchanged. Where there is nothing to sample the result is 255.
TEST(ImageLayer, SetInfoBaseValues) {
    std::vector<uint8_t> rgba(3 * 3 * 4, 0);
    // Refers to the first byte of a pixel, for example byte (2 * 3 + 1) * 4 = 28 for x 1, y 2. The
    // other three bytes stay 0.
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return rgba[size_t((y * 3 + x) * 4)]; };
    // The inner block sums to 10 + 20 + 32 + 40 = 102, and 102 / 4 = 25.5 rounds to 26. The 250 in
    // the corner lies outside the block and would raise the mean if it were counted.
    at(1, 1) = 10, at(2, 1) = 20, at(1, 2) = 32, at(2, 2) = 40, at(0, 0) = 250;
    const std::vector<uint8_t> column(1 * 5 * 4, 9);
    const std::vector<uint8_t> grey = {77, 255, 3, 255};
    struct Case {
        const char* name;
        const uint8_t* pixels;
        int32_t width, height, bits, given, expected;
    } cases[] = {
        {"32-bit mean of the inner block, half away from zero", rgba.data(), 3, 3, 32, -1, 26},
        {"32-bit thinner than 2", column.data(), 1, 5, 32, -1, 255},
        {"16-bit first shade", grey.data(), 2, 1, 16, -1, 77},
        {"16-bit empty", grey.data(), 0, 1, 16, -1, 255},
        {"given value kept", grey.data(), 2, 1, 16, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImageLayer layer;
        // The return value and the stored baseValue must agree, so both are checked. The scale 2.0
        // is kept as its inverse, 0.5.
        EXPECT_EQ(layer.setInfo(3, c.width, c.height, 1, 2, 3, 4, 8, c.bits / 8, c.given, c.pixels, c.bits,
                                2.0, 5.5),
                  c.expected);
        EXPECT_EQ(layer.baseValue, c.expected);
        EXPECT_EQ(layer.colorSlot, 3);
        EXPECT_EQ(layer.inverseScale, 0.5);
        EXPECT_EQ(layer.isRunLength, 0);
    }
}

TEST(ImageRecord, RoundTripAndSignedFields) {
    CImage image;
    image.layers.add(test::makeLayer(2, 3, 2, 2, 1));
    image.layers.add(test::makeLayer(0, 2, 2, 4, 50));
    image.layers[1]->offsetX = -4;
    image.layers[1]->advance = 7.25;
    image.layers[1]->alignment = 10;
    CWriteSeqBuffer out;
    ASSERT_EQ(errorText(image.write(out)), "");
    const std::vector<uint8_t> bytes = collect(out);
    // Layer count, slot, then the record of the first layer: scale 2.0 and width 3 at offset 8.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[4 + 8], 3);

    // Both readers must give equal layers and differ just in ownership: with direct pointers the
    // pixels stay in the source bytes, otherwise the layer holds its own copy.
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "from memory" : "from a stream without direct pointers");
        CImage back;
        back.layers.add(test::makeLayer(0, 1, 1, 1, 0)); // replaced by the read
        if (direct) {
            // The reader ends with this branch while the layers are still used below. That works
            // because their shared pixels point into bytes, which outlives back.
            CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
            ASSERT_EQ(errorText(back.read(reader)), "");
        } else {
            CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
            ASSERT_EQ(errorText(back.read(reader)), "");
        }
        ASSERT_EQ(back.layers.count, 2);
        const CImageLayer& second = *back.layers[1];
        EXPECT_EQ(second.offsetX, -4);
        EXPECT_EQ(second.advance, 7.25);
        EXPECT_EQ(second.alignment, 10);
        EXPECT_EQ(second.bytesPerPixel, 4);
        EXPECT_EQ(second.sharedPixels != nullptr, direct);
        EXPECT_EQ(second.getPixelSize(), 16);
        // Shared bytes are written back like owned ones.
        CWriteSeqBuffer again;
        ASSERT_EQ(errorText(back.write(again)), "");
        EXPECT_EQ(collect(again), bytes);
    }

    // 65532 in the offset field reads as -4 and writes back as 65532.
    std::vector<uint8_t> patched = bytes;
    // The record starts at byte 4, after count and slot, and its horizontal offset lies 12 bytes
    // in. FC FF is 0xFFFC = 65532, which as a signed 16-bit value is 65532 - 65536 = -4.
    patched[4 + 12] = 0xFC, patched[4 + 13] = 0xFF;
    CImage back;
    CMemoryReaderStatic reader(patched.data(), int32_t(patched.size()));
    ASSERT_EQ(errorText(back.read(reader)), "");
    EXPECT_EQ(back.layers[0]->offsetX, -4);
    CWriteSeqBuffer again;
    ASSERT_EQ(errorText(back.write(again)), "");
    EXPECT_EQ(collect(again), patched);
}

// The layer count is a signed 16-bit value: 00 80 is 0x8000, or -32768, and is treated like 0
// rather than as 32768 layers. The three layers added beforehand must be gone after the read.
TEST(ImageRecord, CountsBelowOneGiveNoLayers) {
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{0x00, 0x80}}) {
        CImage image;
        image.layers.add(test::makeLayer(0, 1, 1, 1, 0));
        image.layers.add(test::makeLayer(0, 1, 1, 1, 0));
        image.layers.add(test::makeLayer(0, 1, 1, 1, 0));
        CMemoryReaderStatic reader(bytes.data(), 2);
        EXPECT_EQ(errorText(image.read(reader)), "");
        EXPECT_EQ(image.layers.count, 0);
    }
}

// The bytes of a one-layer image record after a change to its first layer.
template <class Change> std::vector<uint8_t> recordWith(Change change) {
    CImage image;
    // The starting layer is raw, 4 x 3 pixels of 2 bytes, so its block has 24 bytes; the messages
    // expected below quote these numbers.
    image.layers.add(test::makeLayer(0, 4, 3, 2, 9));
    change(*image.layers[0]);
    CWriteSeqBuffer out;
    // The writer has to accept inconsistent layers without an error, since the damaged records are
    // made by it and the refusal is expected from the reader.
    EXPECT_EQ(errorText(image.write(out)), "");
    return collect(out);
}

TEST(ImageRecord, DamagedLayersAreRefused) {
    // One row of four shade-alpha pixels: transparent, two opaque with differing shades,
    // translucent. It gives three runs of lengths 1, 2 and 1.
    const std::vector<uint8_t> runs = {0, 0, 0, 255, 1, 255, 2, 128};
    // Turns the layer into this one-row run-length form. Cases call it before doing their damage,
    // because it sets width and height and replaces the pixel block.
    auto encoded = [&](CImageLayer& l) {
        l.width = 4, l.height = 1;
        l.encodeRuns(runs.data(), 16);
    };
    // Row -1 in a message means that the row table itself was refused; 0 names the row whose runs
    // are wrong. pixels[0] is the low byte of the row count and pixels[2] that of row 0's offset.
    // With width 2 the second run covers pixels 1 and 2 and so crosses the end; with width 5 the
    // runs stop after 4 pixels.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"block shorter than the size", recordWith([](CImageLayer& l) { l.pixels.count -= 1; }),
         "Image layer pixel block of 23 bytes is shorter than the 24 bytes of its size."},
        {"negative width", recordWith([](CImageLayer& l) { l.width = -3; }),
         "Invalid image layer size -3 x 3."},
        {"zero scale", recordWith([](CImageLayer& l) { l.setScale(0.0); }),
         "Invalid image layer size 4 x 3."},
        {"depth 3", recordWith([](CImageLayer& l) { l.bytesPerPixel = 3; }),
         "Invalid image layer depth of 3 bytes per pixel."},
        {"row count differs from the height",
         recordWith([&](CImageLayer& l) { encoded(l), l.pixels[0] = 2; }),
         "Damaged run-length rows in image layer (row -1)."},
        {"row table longer than the block", recordWith([&](CImageLayer& l) { encoded(l), l.height = 9; }),
         "Damaged run-length rows in image layer (row -1)."},
        {"row offset past the block", recordWith([&](CImageLayer& l) { encoded(l), l.pixels[2] = 200; }),
         "Damaged run-length rows in image layer (row 0)."},
        {"run crossing the row end", recordWith([&](CImageLayer& l) { encoded(l), l.width = 2; }),
         "Damaged run-length rows in image layer (row 0)."},
        {"runs shorter than the row", recordWith([&](CImageLayer& l) { encoded(l), l.width = 5; }),
         "Damaged run-length rows in image layer (row 0)."},
        {"run bytes past the block", recordWith([&](CImageLayer& l) { encoded(l), l.pixels.count -= 1; }),
         "Damaged run-length rows in image layer (row 0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image;
        CMemoryReaderStatic reader(c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(errorMessage(image.read(reader)), c.message);
        // A refused layer must not remain in the image, not even partly filled.
        EXPECT_EQ(image.layers.count, 0);
    }
    // The undamaged run-length record reads.
    const std::vector<uint8_t> good = recordWith(encoded);
    // Serves as the control for the cases above: it shows that the changes cause the refusals, not
    // the encoded form.
    CImage image;
    CMemoryReaderStatic reader(good.data(), int32_t(good.size()));
    EXPECT_EQ(errorText(image.read(reader)), "");
}

TEST(ImageRecord, EveryTruncationFails) {
    const std::vector<uint8_t> bytes = recordWith([](CImageLayer&) {});
    // n stops one short of the full size, so even a record lacking just its last byte must fail; n
    // = 0 already fails at the layer count.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "record cut at byte " << n);
        CImage image;
        CMemoryReaderStatic reader(bytes.data(), int32_t(n));
        CError* error = image.read(reader);
        EXPECT_NE(errorMessage(error), "");
        EXPECT_EQ(image.layers.count, 0);
    }
}

} // namespace
} // namespace qel
