// qelart: draws one image-set description with Cairo into an ".is" file, written with the framework's
// own image-set writer.
//
//     qelart <description> <palette> <output.is>
//
// Descriptions and the palette are text, one statement a line, "#" starting a comment. The palette
// names shades ("face 230") and colours ("accent #3a8ee6") that descriptions use in place of numbers.
// Coordinates are stored pixels (scale 2.0). Statements:
//
//     range <name|""> <first> [<last>]       a named frame range
//     image <key> <w> <h> [options]          a new image with one layer of a w x h box
//     layer [options]                        one more layer of the current image, same box
//         options: slot=N depth=2|4 base=N align=N trim=1 (crop to the drawn pixels)
//     rect x y w h C | round x y w h r C | outline x y w h r width C
//     circle cx cy r C | ring cx cy r width C | arc cx cy r width from to C  (degrees, 0 = up)
//     line x0 y0 x1 y1 width C | poly x0 y0 x1 y1 ... C | grad x y w h C0 C1 h|v | hue x y w h [v] [r]
//         hue: hue 0 to 1 across the box, left to right (v: top to bottom); r: from 1 at the start to 0
//     text x y size C word | rotate degrees cx cy (for the shapes after it in the layer)
//     frames <first> r=N line=C fill=C [items=a,b,..] [align=0] [soft=N] [width=N] [line-slot=N]
//         the eight pieces of a panel frame at first + item: 0 bottom, 1 left, 2 right, 3 top,
//         4-7 the corners bottom-left, bottom-right, top-left, top-right; the pieces that a frame
//         draws against its right or bottom side are aligned to that side (align=0: none), so that
//         their scaled copies keep the outline on the frame's edge at any scale; line-slot: the
//         outline in a second layer of its own, tinted by colour slot N, over the fill
//     dial <first> <count> <size> pointer|led r=N width=N C [cx=N cy=N inner=F]
//         count frames over 270 degrees holding only their changing pixels, about (cx, cy) (the
//         box's centre by default); a pointer runs from inner x r (0.45 by default) to r
//
// Colours C are a shade 0-255 (drawn in grey: the shade is the ramp index), a palette name or
// #rrggbb[aa] for 4-byte layers. 2-byte layers store {shade, coverage}; 4-byte layers {B, G, R, A},
// both un-premultiplied from Cairo's premultiplied ARGB.
#include "Other/CImageSet.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qel;

namespace {

constexpr double kScale = 2.0;
constexpr double kPi = 3.14159265358979323846;
// The dial frames sweep 270 degrees starting 135 degrees left of up.
constexpr double kDialStart = -135.0;
constexpr double kDialSweep = 270.0;

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

std::map<std::string, std::string> palette;

Colour parseColour(std::string token) {
    if (palette.count(token)) token = palette[token];
    Colour c;
    if (!token.empty() && token[0] == '#') {
        const unsigned long v = std::stoul(token.substr(1), nullptr, 16);
        if (token.size() == 9) {
            c.r = ((v >> 24) & 255) / 255.0, c.g = ((v >> 16) & 255) / 255.0, c.b = ((v >> 8) & 255) / 255.0;
            c.a = (v & 255) / 255.0;
        } else {
            c.r = ((v >> 16) & 255) / 255.0, c.g = ((v >> 8) & 255) / 255.0, c.b = (v & 255) / 255.0;
        }
        return c;
    }
    c.r = c.g = c.b = std::stoi(token) / 255.0;
    return c;
}

void setColour(cairo_t* cr, const Colour& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

double deg(double d) {
    return (d - 90.0) * kPi / 180.0; // 0 degrees points up
}

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min(r, std::min(w, h) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// One layer being drawn.
struct Layer {
    int32_t slot = 0, depth = 2, base = -1, align = 0;
    bool trim = false;
    int32_t w = 0, h = 0;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

struct Image {
    int32_t key = 0;
    std::vector<Layer> layers;
};

using Words = std::vector<std::string>;

double num(const Words& w, size_t i) {
    if (i >= w.size()) throw std::runtime_error("missing value in '" + w[0] + "'");
    return std::stod(w[i]);
}

std::map<std::string, std::string> options(const Words& w, size_t from) {
    std::map<std::string, std::string> out;
    for (size_t i = from; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        if (eq == std::string::npos) throw std::runtime_error("expected key=value, got '" + w[i] + "'");
        out[w[i].substr(0, eq)] = w[i].substr(eq + 1);
    }
    return out;
}

Layer newLayer(int32_t w, int32_t h, const std::map<std::string, std::string>& opt) {
    Layer l;
    l.w = w, l.h = h;
    if (opt.count("slot")) l.slot = std::stoi(opt.at("slot"));
    if (opt.count("depth")) l.depth = std::stoi(opt.at("depth"));
    if (opt.count("base")) l.base = std::stoi(opt.at("base"));
    if (opt.count("align")) l.align = std::stoi(opt.at("align"));
    if (opt.count("trim")) l.trim = opt.at("trim") == "1";
    l.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    l.cr = cairo_create(l.surface);
    return l;
}

void drawShape(cairo_t* cr, const Words& w) {
    const std::string& op = w[0];
    cairo_new_path(cr);
    if (op == "rect") {
        setColour(cr, parseColour(w.at(5)));
        cairo_rectangle(cr, num(w, 1), num(w, 2), num(w, 3), num(w, 4));
        cairo_fill(cr);
    } else if (op == "round") {
        setColour(cr, parseColour(w.at(6)));
        roundedPath(cr, num(w, 1), num(w, 2), num(w, 3), num(w, 4), num(w, 5));
        cairo_fill(cr);
    } else if (op == "outline") {
        const double lw = num(w, 6);
        setColour(cr, parseColour(w.at(7)));
        roundedPath(cr, num(w, 1) + lw / 2, num(w, 2) + lw / 2, num(w, 3) - lw, num(w, 4) - lw,
                    num(w, 5) - lw / 2);
        cairo_set_line_width(cr, lw);
        cairo_stroke(cr);
    } else if (op == "circle") {
        setColour(cr, parseColour(w.at(4)));
        cairo_arc(cr, num(w, 1), num(w, 2), num(w, 3), 0, 2 * kPi);
        cairo_fill(cr);
    } else if (op == "ring") {
        setColour(cr, parseColour(w.at(5)));
        cairo_set_line_width(cr, num(w, 4));
        cairo_arc(cr, num(w, 1), num(w, 2), num(w, 3), 0, 2 * kPi);
        cairo_stroke(cr);
    } else if (op == "arc") {
        setColour(cr, parseColour(w.at(7)));
        cairo_set_line_width(cr, num(w, 4));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_arc(cr, num(w, 1), num(w, 2), num(w, 3), deg(num(w, 5)), deg(num(w, 6)));
        cairo_stroke(cr);
    } else if (op == "line") {
        setColour(cr, parseColour(w.at(6)));
        cairo_set_line_width(cr, num(w, 5));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, num(w, 1), num(w, 2));
        cairo_line_to(cr, num(w, 3), num(w, 4));
        cairo_stroke(cr);
    } else if (op == "poly") {
        setColour(cr, parseColour(w.back()));
        for (size_t i = 1; i + 1 < w.size() - 1; i += 2)
            (i == 1 ? cairo_move_to : cairo_line_to)(cr, num(w, i), num(w, i + 1));
        cairo_close_path(cr);
        cairo_fill(cr);
    } else if (op == "grad") {
        const double x = num(w, 1), y = num(w, 2), gw = num(w, 3), gh = num(w, 4);
        const Colour a = parseColour(w.at(5)), b = parseColour(w.at(6));
        cairo_pattern_t* p = w.at(7) == "h" ? cairo_pattern_create_linear(x, 0, x + gw, 0)
                                            : cairo_pattern_create_linear(0, y, 0, y + gh);
        cairo_pattern_add_color_stop_rgba(p, 0, a.r, a.g, a.b, a.a);
        cairo_pattern_add_color_stop_rgba(p, 1, b.r, b.g, b.b, b.a);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, x, y, gw, gh);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    } else if (op == "hue") {
        const double x = num(w, 1), y = num(w, 2), gw = num(w, 3), gh = num(w, 4);
        bool vertical = false, reversed = false;
        for (size_t i = 5; i < w.size(); ++i) {
            vertical = vertical || w[i] == "v";
            reversed = reversed || w[i] == "r";
        }
        cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, y, 0, y + gh)
                                      : cairo_pattern_create_linear(x, 0, x + gw, 0);
        // Hue 0 to 1 (red, yellow, green, cyan, blue, magenta, red) from the start; reversed from the end.
        const double stops[7][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                    {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
        for (int i = 0; i < 7; ++i)
            cairo_pattern_add_color_stop_rgb(p, reversed ? 1.0 - i / 6.0 : i / 6.0, stops[i][0], stops[i][1],
                                             stops[i][2]);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, x, y, gw, gh);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    } else if (op == "text") {
        setColour(cr, parseColour(w.at(4)));
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, num(w, 3));
        cairo_move_to(cr, num(w, 1), num(w, 2));
        cairo_show_text(cr, w.at(5).c_str());
    } else if (op == "rotate") {
        const double cx = num(w, 2), cy = num(w, 3);
        cairo_translate(cr, cx, cy);
        cairo_rotate(cr, num(w, 1) * kPi / 180.0);
        cairo_translate(cr, -cx, -cy);
    } else {
        throw std::runtime_error("unknown statement '" + op + "'");
    }
}

// Turns a drawn layer into a framework layer: un-premultiplied pixels, cropped when asked.
CImageLayer* finishLayer(Layer& l) {
    cairo_surface_flush(l.surface);
    const uint8_t* data = cairo_image_surface_get_data(l.surface);
    const int32_t stride = cairo_image_surface_get_stride(l.surface);
    int32_t x0 = 0, y0 = 0, x1 = l.w, y1 = l.h;
    if (l.trim) {
        x0 = l.w, y0 = l.h, x1 = 0, y1 = 0;
        for (int32_t y = 0; y < l.h; ++y)
            for (int32_t x = 0; x < l.w; ++x)
                if (data[y * stride + x * 4 + 3]) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
                    y1 = std::max(y1, y + 1);
                }
        if (x1 <= x0 || y1 <= y0) x0 = y0 = x1 = y1 = 0;
    }
    const int32_t w = x1 - x0, h = y1 - y0, b = l.depth;
    auto* layer = new CImageLayer();
    layer->pixels.setCountZeroed(w * h * b);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = data + (y + y0) * stride + (x + x0) * 4; // B, G, R, A premultiplied
            const int32_t a = p[3];
            auto un = [a](int32_t v) {
                return a ? uint8_t(std::min(255, (v * 255 + a / 2) / a)) : uint8_t(0);
            };
            uint8_t* out = layer->pixels.data + (y * w + x) * b;
            if (b == 4) {
                out[0] = un(p[0]), out[1] = un(p[1]), out[2] = un(p[2]), out[3] = uint8_t(a);
            } else {
                out[0] = un(p[1]), out[1] = uint8_t(a);
            }
        }
    }
    layer->setInfo(l.slot, w, h, x0, y0, l.w - w, l.h - h, l.align, b, l.base, layer->pixels.data, b * 8,
                   kScale, 0.0);
    cairo_destroy(l.cr);
    cairo_surface_destroy(l.surface);
    return layer;
}

// The eight pieces of a frame drawn around a panel of radius r.
void frames(CImageSet& set, const Words& w) {
    const int32_t first = std::stoi(w.at(1));
    auto opt = options(w, 2);
    const int32_t r = std::stoi(opt.at("r"));
    const Colour line = parseColour(opt.at("line")), fill = parseColour(opt.at("fill"));
    const double lineWidth = opt.count("width") ? std::stod(opt.at("width")) : 2.0;
    const int32_t soft = opt.count("soft") ? std::stoi(opt.at("soft")) : 0;
    const int32_t lineSlot = opt.count("line-slot") ? std::stoi(opt.at("line-slot")) : -1;
    const bool aligned = !opt.count("align") || opt.at("align") != "0";
    std::vector<int32_t> items = {0, 1, 2, 3, 4, 5, 6, 7};
    if (opt.count("items")) {
        items.clear();
        std::stringstream list(opt.at("items"));
        for (std::string item; std::getline(list, item, ',');) items.push_back(std::stoi(item));
    }
    const int32_t edge = 2;            // length of an edge tile along its edge
    const int32_t side = 2 * r + edge; // the whole panel the pieces are cut from
    // Piece rectangles inside the panel: {x, y, w, h}.
    const int32_t rects[8][4] = {{r, r + edge, edge, r}, {0, r, r, edge},     {r + edge, r, r, edge},
                                 {r, 0, edge, r},        {0, r + edge, r, r}, {r + edge, r + edge, r, r},
                                 {0, 0, r, r},           {r + edge, 0, r, r}};
    // Alignment of each piece's content in its scaled copies (2 right, 8 bottom): the side the frame
    // draws it against.
    const int32_t corner[8] = {8, 0, 2, 0, 8, 10, 0, 2};
    for (int32_t item : items) {
        const int32_t* rc = rects[item];
        std::map<std::string, std::string> lo;
        Layer l = newLayer(rc[2], rc[3], lo);
        // With the outline in a layer of its own, the first layer (whose base value the centre takes)
        // is the fill alone.
        l.base = item == 5 || lineSlot >= 0 ? int32_t(std::lround(fill.r * 255))
                                            : int32_t(std::lround(line.r * 255));
        if (aligned) l.align = corner[item];
        cairo_translate(l.cr, -rc[0], -rc[1]);
        for (int32_t s = soft; s >= 1; --s) {
            cairo_set_source_rgba(l.cr, line.r, line.g, line.b, line.a * 0.5 / s);
            roundedPath(l.cr, -s, -s, side + 2 * s, side + 2 * s, r + s);
            cairo_fill(l.cr);
        }
        setColour(l.cr, fill);
        roundedPath(l.cr, 0, 0, side, side, r);
        cairo_fill(l.cr);
        Layer outline;
        if (lineSlot >= 0) {
            outline = newLayer(rc[2], rc[3], lo);
            outline.slot = lineSlot;
            outline.base = int32_t(std::lround(line.r * 255));
            outline.align = l.align;
            cairo_translate(outline.cr, -rc[0], -rc[1]);
        }
        cairo_t* lineCr = lineSlot >= 0 ? outline.cr : l.cr;
        setColour(lineCr, line);
        cairo_set_line_width(lineCr, lineWidth);
        roundedPath(lineCr, lineWidth / 2, lineWidth / 2, side - lineWidth, side - lineWidth,
                    r - lineWidth / 2);
        cairo_stroke(lineCr);
        auto* image = new CImage();
        image->layers.add(finishLayer(l));
        if (lineSlot >= 0) image->layers.add(finishLayer(outline));
        set.setImage(first + item, image);
    }
}

// A run of dial frames: a pointer or a lit ring at evenly spaced angles.
void dial(CImageSet& set, const Words& w) {
    const int32_t first = std::stoi(w.at(1)), count = std::stoi(w.at(2)), size = std::stoi(w.at(3));
    const bool led = w.at(4) == "led";
    auto opt = options(w, 5);
    const double r = std::stod(opt.at("r")), width = std::stod(opt.at("width"));
    const Colour c = parseColour(opt.at("shade"));
    const double cx = opt.count("cx") ? std::stod(opt.at("cx")) : size / 2.0;
    const double cy = opt.count("cy") ? std::stod(opt.at("cy")) : size / 2.0;
    const double inner = opt.count("inner") ? std::stod(opt.at("inner")) : 0.45;
    for (int32_t i = 0; i < count; ++i) {
        const double angle = kDialStart + kDialSweep * i / (count - 1);
        Layer l = newLayer(size, size, {{"trim", "1"}, {"slot", opt.count("slot") ? opt.at("slot") : "0"}});
        setColour(l.cr, c);
        cairo_set_line_width(l.cr, width);
        cairo_set_line_cap(l.cr, CAIRO_LINE_CAP_ROUND);
        if (led) {
            cairo_arc(l.cr, cx, cy, r, deg(kDialStart), deg(angle) + 1e-6);
        } else {
            const double a = deg(angle);
            cairo_move_to(l.cr, cx + std::cos(a) * r * inner, cy + std::sin(a) * r * inner);
            cairo_line_to(l.cr, cx + std::cos(a) * r, cy + std::sin(a) * r);
        }
        cairo_stroke(l.cr);
        auto* image = new CImage();
        image->layers.add(finishLayer(l));
        set.setImage(first + i, image);
    }
}

std::vector<Words> readStatements(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    std::vector<Words> out;
    for (std::string line; std::getline(in, line);) {
        // A comment is a line starting with "#" or the rest of a line after " # ".
        const auto trimmed = line.find_first_not_of(" \t");
        if (trimmed != std::string::npos && line[trimmed] == '#') continue;
        line = line.substr(0, line.find(" # "));
        Words words;
        std::istringstream s(line);
        for (std::string word; s >> word;) words.push_back(word == "\"\"" ? std::string() : word);
        if (!words.empty()) out.push_back(words);
    }
    return out;
}

void build(CImageSet& set, const std::vector<Words>& statements) {
    Image* current = nullptr;
    std::vector<Image> pending;
    auto flush = [&]() {
        for (Image& im : pending) {
            auto* image = new CImage();
            for (Layer& l : im.layers) image->layers.add(finishLayer(l));
            set.setImage(im.key, image);
        }
        pending.clear();
        current = nullptr;
    };
    for (const Words& w : statements) {
        if (w[0] == "range") {
            TImageRange range;
            range.first = uint32_t(std::stoul(w.at(2)));
            range.last = w.size() > 3 ? uint32_t(std::stoul(w[3])) : range.first;
            set.ranges.findOrInsert(CString(w.at(1).c_str()))->value = range;
        } else if (w[0] == "image") {
            flush();
            pending.push_back({std::stoi(w.at(1)), {}});
            current = &pending.back();
            current->layers.push_back(newLayer(std::stoi(w.at(2)), std::stoi(w.at(3)), options(w, 4)));
        } else if (w[0] == "layer") {
            if (!current) throw std::runtime_error("'layer' before 'image'");
            const Layer& first = current->layers.front();
            current->layers.push_back(newLayer(first.w, first.h, options(w, 1)));
        } else if (w[0] == "frames") {
            flush();
            frames(set, w);
        } else if (w[0] == "dial") {
            flush();
            dial(set, w);
        } else {
            if (!current) throw std::runtime_error("'" + w[0] + "' before 'image'");
            drawShape(current->layers.back().cr, w);
        }
    }
    flush();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qelart <description> <palette> <output.is>\n");
        return 2;
    }
    CImageSet set;
    try {
        for (const Words& w : readStatements(argv[2])) palette[w.at(0)] = w.at(1);
        build(set, readStatements(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelart: %s: %s\n", argv[1], e.what());
        return 1;
    }
    // Cairo's font caches (text goes through fontconfig) are released so that leak checkers see none.
    cairo_debug_reset_static_data();
    FcFini();
    if (CError* error = set.save(CString(argv[3]))) {
        CError::printAndDelete(error);
        return 1;
    }
    return 0;
}
