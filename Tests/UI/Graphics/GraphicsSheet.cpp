// ui_graphics_sheet <file.png>: draws a contact sheet of the renderer's primitives (ramps, fills at
// several opacities, one-pixel lines partly outside the bitmap, column strips, a translucent copy)
// and writes it as a PNG, to look at by eye. Not a test.
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CCoverageBuffer.h"
#include "UI/CLinearBitmap.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Appends v with its highest byte first, the order PNG uses for lengths, sizes and checksums; 512
// becomes 0, 0, 2, 0.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data together, which is why both are joined in body first. Exactly four
// characters of type are read.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    put32(out, uint32_t(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// Builds the whole PNG in memory before opening the file, so a failed compression leaves an
// existing file at path untouched.
bool writePng(const qel::CLinearBitmap& bm, const char* path) {
    std::vector<unsigned char> raw;
    for (uint32_t y = 0; y < bm.height; ++y) {
        // Each PNG row starts with a filter byte; 0 means the bytes that follow are stored
        // unfiltered.
        raw.push_back(0);
        for (uint32_t x = 0; x < bm.width; ++x) {
            const uint32_t p = bm.pixelAt(int32_t(x), int32_t(y));
            // Red is the lowest byte of a pixel, so 0xFF070809 is written as 9, 8, 7. The top byte
            // is dropped because the image is written without alpha.
            raw.push_back(p & 0xFF);
            raw.push_back((p >> 8) & 0xFF);
            raw.push_back((p >> 16) & 0xFF);
        }
    }
    // size goes in as the room available and comes back as the bytes used, hence the resize before
    // the data becomes a chunk.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<unsigned char> packed(size);
    if (compress(packed.data(), &size, raw.data(), uLong(raw.size())) != Z_OK) return false;
    packed.resize(size);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, bm.width);
    put32(header, bm.height);
    // Eight bits per channel, colour type 2 (RGB without alpha), then the standard compression and
    // filter methods and no interlacing. This must agree with the three bytes per pixel pushed
    // above.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // counts, since buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace

// Later drawings land on earlier ones, and some steps read the sheet back as a source, so the
// order of the blocks shapes the picture. Returns 2 for a wrong argument count, 1 if the PNG can't
// be written, otherwise 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui_graphics_sheet <file.png>\n");
        return 2;
    }
    using namespace qel;
    CLinearBitmap sheet;
    (void)sheet.setSize(512, 480, true);
    CColor grey;
    grey.buildRamp(69, 69, 69, 0.5, 1.0, 0.0);
    // Covers the whole sheet, so it has to come before every other drawing.
    sheet.fillRect({0, 0, 512, 480}, grey, 60, 1.0);

    // Rows of ramps: the grey fallback, hues at contrast 0.5, 0.2 and 0.8, and linear ramps.
    for (int k = 0; k < 256; ++k) sheet.fillRect({2 * k, 0, 2, 16}, grey, uint32_t(k), 1.0);
    for (int h = 0; h < 8; ++h) {
        double r, g, b;
        // Dividing by 8 stops at 0.875, so the hue circle doesn't repeat its start at 1.0.
        convertHueToRGB(&r, &g, &b, h / 8.0);
        const double contrasts[] = {0.5, 0.2, 0.8};
        for (int c = 0; c < 3; ++c) {
            CColor ramp;
            ramp.buildRamp(int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)),
                           contrasts[c], 1.0, 0.0);
            // Every fourth entry gets one column, making 64 columns per hue; hue 7 starts at x 448
            // and ends at 511, the sheet's last column.
            for (int k = 0; k < 256; k += 4)
                sheet.fillRect({2 * h * 32 + k / 4, 20 + 12 * c, 1, 10}, ramp, uint32_t(k), 1.0);
        }
        CColor linear;
        linear.buildLinearRamp(int(r * 255), int(g * 255), int(b * 255));
        for (int k = 0; k < 256; k += 4)
            sheet.fillRect({2 * h * 32 + k / 4, 58, 1, 10}, linear, uint32_t(k), 1.0);
    }

    // Red squares over white at opacities 0.0039 ... 1.0, and a translucent overlapping bar.
    CColor white, red;
    white.buildLinearRamp(255, 255, 255);
    red.buildLinearRamp(255, 0, 0);
    sheet.fillRect({0, 72, 512, 40}, white, 255, 1.0);
    const double opacities[] = {0.0039, 0.004, 0.1, 0.25, 0.5, 0.75, 0.9961, 1.0};
    // The last square spans x 442 to 495, and all lie inside the white band of rows 72 to 111.
    for (int i = 0; i < 8; ++i) sheet.fillRect({8 + 62 * i, 76, 54, 32}, red, 255, opacities[i]);

    // A star of one-pixel lines from the centre of a box, reaching outside the sheet on the right.
    for (int a = 0; a < 64; ++a) {
        const double t = a * 2 * M_PI / 64;
        // At a = 0 the end point is x 560, well past the last column.
        sheet.drawLine(400, 220, int(400 + 160 * std::cos(t)), int(220 + 90 * std::sin(t)), 255, 255, 0);
    }
    for (int a = 0; a < 16; ++a)
        sheet.drawLineBlended(10, 120 + 10 * a, 300, 130 + 12 * a, 0, 255, 255, 8192 + 1500 * a);

    // Column strips: linear fades and a masked fade.
    for (int x = 0; x < 120; ++x) sheet.blendColumnLinear(0, 32000, 0, 128, 255, 20 + x, 130, 230);
    std::vector<uint32_t> mask(100);
    // The sine is moved into 0 to 1, so entries stay within 0 to 32768; k = 0 gives 16384.
    for (int k = 0; k < 100; ++k) mask[k] = uint32_t(32768 * (0.5 + 0.5 * std::sin(k / 8.0)));
    for (int x = 0; x < 60; ++x)
        sheet.blendColumnMasked(mask.data(), 32768, 0, 255, 128, 0, 160 + x, 130, 230);

    // A translucent copy of the top-left region over itself, shifted.
    CLinearBitmap copy;
    // The blocks are moved from this snapshot into a second bitmap, so the sheet is not read and
    // written at once when the result is blended back.
    copy.copyFrom(sheet);
    CLinearBitmap shifted;
    (void)shifted.setSize(512, 320, true);
    shifted.copyFrom(sheet);
    shifted.blitClipped(copy, 40, 180, {0, 0, 200, 120});
    sheet.blendRect(shifted, {40, 240, 200, 80}, 0.5);

    // Shapes: brush strokes of four diameters, a thin curve, and graph fills drawn in 64 x 40 tiles.
    CBrushCache brushes;
    CColor teal, amber;
    teal.buildRamp(40, 200, 180, 0.5, 1.0, 0.0);
    amber.buildRamp(240, 170, 40, 0.5, 1.0, 0.0);
    const double diameters[] = {1.0, 2.5, 5.0, 11.0};
    for (int i = 0; i < 4; ++i) {
        std::vector<double> pts;
        for (int k = 0; k <= 12; ++k) {
            pts.push_back(12 + 9.7 * k);
            pts.push_back(340 + 30 * i + 9 * std::sin(k * 0.9 + i));
        }
        TShapeItem shape;
        // The shape holds a bare pointer into pts, so it is taken after the last push_back, which
        // could move the storage, and pts must live until the painter has run.
        shape.points = pts.data();
        // Counts points, not doubles: 13 points are 26 values in x, y order.
        shape.count = 13;
        shape.color = &teal;
        shape.brush = brushes.get(diameters[i]);
        setUpShapePainter(shape, TShapeStyle{}, 1.0, 0, 0);
        shape.painter(sheet, shape, 0, 0, {0, 320, 512, 160});
    }
    std::vector<double> curve, lower;
    // Both curves get the same x at the same index, 150 to 489, so their points pair up for the
    // fill between them.
    for (int k = 0; k < 340; ++k) {
        curve.push_back(150 + k);
        curve.push_back(390 + 40 * std::sin(k * 0.05) * std::cos(k * 0.013));
        lower.push_back(150 + k);
        lower.push_back(440 + 10 * std::sin(k * 0.11));
    }
    struct {
        bool filled, alpha, edge, between;
        const CColor* colour;
    } graphs[] = {{true, true, true, false, &amber},
                  {true, false, false, true, &teal},
                  {false, false, false, false, &white}};
    // The plain white curve comes last and so lies over both fills.
    for (const auto& g : graphs) {
        TShapeItem shape;
        shape.points = curve.data();
        shape.secondPoints = lower.data();
        shape.count = 340;
        shape.color = g.colour;
        shape.opacity = g.between ? 0.5 : 1.0;
        shape.edge = g.edge;
        shape.betweenCurves = g.between;
        TShapeStyle style;
        style.thin = style.graph = true;
        style.filled = g.filled;
        style.alphaMode = g.alpha;
        style.edgeValue = 0.1;
        style.peakValue = 1.0;
        style.peakPosition = 0.8;
        // Called once the shape and style are filled in, and before shape.painter is used; one
        // setup then serves all 32 tiles.
        setUpShapePainter(shape, style, 1.0, 330, 140);
        for (int ty = 320; ty < 480; ty += 40)
            for (int tx = 0; tx < 512; tx += 64) {
                CLinearBitmap tile;
                (void)tile.setSize(64, 40, true);
                // The tile starts with what the sheet already shows, so the painter draws over the
                // background and the earlier graphs.
                tile.blitClipped(sheet, -tx, -ty, {tx, ty, 64, 40});
                // The negative origin turns sheet positions into tile positions: with tx 128, a
                // point at sheet x 150 falls at tile x 22. Neighbouring tiles must meet without a
                // visible seam.
                shape.painter(tile, shape, -tx, -ty, {0, 0, 64, 40});
                sheet.blitClipped(tile, tx, ty, {0, 0, 64, 40});
            }
    }

    // Runs after all other drawing, so it inverts finished pixels in the top row of the grey ramp.
    sheet.xorRect({0, 0, 512, 1}, 255, 255, 255, 64);
    return writePng(sheet, argv[1]) ? 0 : 1;
}
