// qelsheet: the contact sheet of the product's art. Reads every embedded image set and font through
// the framework's own readers and draws them into PNG files (Cairo) in the folder given:
//
//     qelsheet <output folder>
//
// One sheet per set ("<name>.is.png"): every image at its stored size with its key and the names of the
// ranges that start there; 2-byte layers are tinted through a demonstration ramp per colour slot.
// One sheet per font ("<name>.fnt.png"): every glyph with its code, and a sample line set with the
// glyphs' advances. Fails when a resource does not read.
#include "Core/CResourceReader.h"
#include "Other/CFont.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern const qel::CEmbeddedResource productResources[];

using namespace qel;

namespace {

constexpr int32_t kSheetWidth = 1600;
constexpr int32_t kMargin = 12;
constexpr int32_t kLabelHeight = 26;
constexpr int32_t kMinCell = 72;

struct Rgb {
    double r, g, b;
};

// A demonstration ramp per colour slot: from near black through the slot's hue to white.
Rgb rampEntry(int32_t slot, int32_t index) {
    static const Rgb hues[4] = {
        {0.55, 0.57, 0.60}, {0.90, 0.54, 0.17}, {0.23, 0.56, 0.90}, {0.35, 0.75, 0.40}};
    const Rgb h = hues[slot & 3];
    const double t = index / 255.0;
    if (t < 0.5) {
        const double u = t * 2;
        return {0.08 + (h.r - 0.08) * u, 0.08 + (h.g - 0.08) * u, 0.08 + (h.b - 0.08) * u};
    }
    const double u = (t - 0.5) * 2;
    return {h.r + (1 - h.r) * u, h.g + (1 - h.g) * u, h.b + (1 - h.b) * u};
}

// Draws one raw layer with its top-left corner at (x, y) of the surface.
void drawLayer(cairo_surface_t* surface, const CImageLayer& layer, int32_t x, int32_t y) {
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int32_t stride = cairo_image_surface_get_stride(surface);
    const int32_t sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
    const uint8_t* pixels = layer.getPixels();
    const int32_t b = layer.bytesPerPixel;
    for (int32_t py = 0; py < layer.height; ++py) {
        for (int32_t px = 0; px < layer.width; ++px) {
            const int32_t tx = x + px, ty = y + py;
            if (tx < 0 || ty < 0 || tx >= sw || ty >= sh) continue;
            const uint8_t* p = pixels + (int64_t(py) * layer.width + px) * b;
            double r, g, bl, a;
            if (b == 4) {
                bl = p[0] / 255.0, g = p[1] / 255.0, r = p[2] / 255.0, a = p[3] / 255.0;
            } else if (b == 1) {
                // Coverage is drawn in the ramp's last entry; the sheet uses dark ink to show it on paper.
                r = g = bl = 0.1, a = p[0] / 255.0;
            } else {
                const Rgb c = rampEntry(layer.colorSlot, p[0]);
                r = c.r, g = c.g, bl = c.b, a = p[b - 1] / 255.0;
            }
            uint8_t* d = data + ty * stride + tx * 4; // premultiplied B, G, R, A
            const double keep = 1 - a;
            d[0] = uint8_t(bl * a * 255 + d[0] * keep + 0.5);
            d[1] = uint8_t(g * a * 255 + d[1] * keep + 0.5);
            d[2] = uint8_t(r * a * 255 + d[2] * keep + 0.5);
            d[3] = uint8_t(a * 255 + d[3] * keep + 0.5);
        }
    }
    cairo_surface_mark_dirty(surface);
}

// The box of an image in stored pixels: its first layer's size plus pads.
void boxOf(const CImage& image, int32_t* w, int32_t* h) {
    const CImageLayer* first = image.firstLayer();
    *w = first ? first->width + first->padWidth : 0;
    *h = first ? first->height + first->padHeight : 0;
}

struct Cell {
    int32_t key, x, y, w, h;
};

// Places the images in rows; returns the sheet height.
int32_t layout(const CImageSet& set, const CFont* font, std::vector<Cell>& cells) {
    int32_t x = kMargin, y = kMargin + 24, rowHeight = 0;
    for (int32_t key = 0; key < set.getImageCount(); ++key) {
        const CImage* image = set.getImage(key);
        if (!image) continue;
        int32_t w, h;
        boxOf(*image, &w, &h);
        if (font)
            h = int32_t(std::lround((font->ascent + font->descent) * 2)); // a line, glyphs on the baseline
        const int32_t cw = std::max(w, kMinCell) + kMargin, ch = std::max(h, 8) + kLabelHeight + kMargin;
        if (x + cw > kSheetWidth - kMargin && x > kMargin) x = kMargin, y += rowHeight, rowHeight = 0;
        cells.push_back({key, x, y, w, h});
        x += cw;
        rowHeight = std::max(rowHeight, ch);
    }
    return y + rowHeight + kMargin;
}

bool writeSheet(const std::string& path, const std::string& title, const CImageSet& set, const CFont* font) {
    std::vector<Cell> cells;
    int32_t height = layout(set, font, cells);
    const int32_t baseline = font ? int32_t(std::lround(font->ascent * 2)) : 0;
    const int32_t sampleTop = height;
    if (font) height += 80;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSheetWidth, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, kMargin, kMargin + 12);
    cairo_show_text(cr, title.c_str());
    std::map<int32_t, std::string> rangeNames;
    for (const auto& node : set.ranges) {
        std::string& text = rangeNames[int32_t(node.value.first)];
        // Appended, not " " + name: GCC 12 at -O3 takes the inserting operator+ for an overlapping copy.
        if (!text.empty()) text += ' ';
        text += node.key.isEmpty() ? std::string("\"\"") : node.key.toStdString();
    }
    cairo_set_font_size(cr, 9);
    for (const Cell& c : cells) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.84);
        cairo_rectangle(cr, c.x - 0.5, c.y - 0.5, c.w + 1, c.h + 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        for (const CImageLayer* layer : set.getImage(c.key)->layers)
            drawLayer(surface, *layer, c.x + layer->offsetX, c.y + baseline + layer->offsetY);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_move_to(cr, c.x, c.y + std::max(c.h, 8) + 11);
        const std::string label =
            std::to_string(c.key) + (rangeNames.count(c.key) ? " " + rangeNames[c.key] : "");
        cairo_show_text(cr, label.c_str());
    }
    if (font) {
        // A sample line set glyph by glyph from the pen on the baseline.
        const char* sample = "The quick brown fox jumps over the lazy dog 0123456789 -12.5 dB \xc2\xb5s";
        CString wide;
        wide.fromUTF8Z(sample);
        double pen = kMargin;
        const int32_t sampleBaseline = sampleTop + 50;
        for (int32_t i = 0; i < wide.length(); ++i) {
            const CImageLayer* glyph = font->getGlyph(wide[i]);
            if (!glyph) continue;
            drawLayer(surface, *glyph, int32_t(pen) + glyph->offsetX, sampleBaseline + glyph->offsetY);
            pen += glyph->advance;
        }
    }
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qelsheet <output folder>\n");
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(argv[1], made);
    registerEmbeddedResources(productResources);
    int failures = 0, sheets = 0;
    int64_t rawBytes = 0, packedBytes = 0;
    double loadSeconds = 0;
    for (const CEmbeddedResource* r = productResources; r->blob; ++r) {
        const std::string name = r->name;
        const bool isFont = name.size() > 4 && name.compare(name.size() - 4, 4, ".fnt") == 0;
        const bool isSet = name.size() > 3 && name.compare(name.size() - 3, 3, ".is") == 0;
        if (!isFont && !isSet) continue;
        const std::string file = name.substr(name.rfind('/') + 1);
        CFont font;
        CImageSet set;
        CImageSet& loaded = isFont ? static_cast<CImageSet&>(font) : set;
        const auto start = std::chrono::steady_clock::now();
        CError* error = loaded.load(CString(name.c_str()));
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (error) {
            CError::printAndDelete(error);
            std::fprintf(stderr, "qelsheet: cannot read %s\n", name.c_str());
            ++failures;
            continue;
        }
        rawBytes += loaded.payload.count;
        packedBytes += int64_t(loadLE32(r->blob));
        const std::string out = std::string(argv[1]) + "/" + file + ".png";
        if (!writeSheet(out, file, loaded, isFont ? &font : nullptr)) {
            std::fprintf(stderr, "qelsheet: cannot write %s\n", out.c_str());
            ++failures;
        }
        ++sheets;
    }
    std::printf("qelsheet: %d sheets in %s; art %lld bytes decompressed, %lld embedded, read in %.1f ms\n",
                sheets, argv[1], (long long)rawBytes, (long long)packedBytes, loadSeconds * 1000);
    // Cairo's font caches (text goes through fontconfig) are released so that leak checkers see none.
    cairo_debug_reset_static_data();
    FcFini();
    return failures || sheets == 0 ? 1 : 0;
}
