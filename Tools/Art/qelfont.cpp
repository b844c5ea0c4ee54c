// qelfont: renders one font description into a ".fnt" file with the framework's own font writer.
//
//     qelfont <description> <font folder> <output.fnt>
//
// A description is a text file of "key value" lines ("#" starts a comment):
//     face      file name of the typeface inside the font folder
//     pixels    em size in stored pixels (the glyphs are stored at scale 2.0)
//     ascent, descent, linegap, height   the line metrics in user-interface units
//     glyph     "glyph <code> <source code>" (any number): the character <code> is drawn with the
//               typeface's glyph for <source code>, so that a character the texts never use as
//               itself (the grave accent) carries a picture, e.g. the delete buttons' cross
// Every glyph of the product's character list is rendered with FreeType as 8-bit coverage: one
// layer, colour slot 0, origin at the pen on the baseline, advance in stored pixels. A character that
// the typeface lacks fails the build.
#include <ft2build.h>
#include FT_FREETYPE_H

#include "Other/CFont.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qel;

namespace {

constexpr double kScale = 2.0;

// The product's character list: printable ASCII, Latin-1 letters and signs, and the few Latin
// Extended, Greek and mathematical characters the editor shows (190 codes).
std::vector<int32_t> productCodes() {
    std::vector<int32_t> codes;
    for (int32_t c = 32; c <= 126; ++c) codes.push_back(c);
    for (int32_t c : {161, 164, 170, 181, 183, 186}) codes.push_back(c);
    for (int32_t c = 191; c <= 214; ++c) codes.push_back(c);
    for (int32_t c = 216; c <= 246; ++c) codes.push_back(c);
    for (int32_t c = 248; c <= 255; ++c) codes.push_back(c);
    for (int32_t c : {305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402, 731, 915,
                      920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710})
        codes.push_back(c);
    return codes;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "qelfont: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: qelfont <description> <font folder> <output.fnt>");
    std::ifstream in(argv[1]);
    if (!in) return fail(std::string("cannot open ") + argv[1]);
    std::map<std::string, std::string> keys;
    std::map<int32_t, int32_t> pictures;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value)) continue;
        if (key == "glyph") {
            int32_t source = 0;
            if (!(words >> source))
                return fail(std::string(argv[1]) + ": 'glyph' needs a code and a source code");
            pictures[std::stoi(value)] = source;
        } else {
            keys[key] = value;
        }
    }
    for (const char* key : {"face", "pixels", "ascent", "descent", "linegap", "height"})
        if (!keys.count(key)) return fail(std::string(argv[1]) + ": missing '" + key + "'");

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library)) return fail("cannot start FreeType");
    const std::string facePath = std::string(argv[2]) + "/" + keys["face"];
    if (FT_New_Face(library, facePath.c_str(), 0, &face)) return fail("cannot open typeface " + facePath);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::stoi(keys["pixels"]))))
        return fail("cannot size typeface " + facePath);

    CFont font;
    for (int32_t code : productCodes()) {
        const auto picture = pictures.find(code);
        const int32_t source = picture == pictures.end() ? code : picture->second;
        const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(source));
        if (index == 0) return fail(facePath + " has no glyph for code " + std::to_string(source));
        if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            return fail("cannot render code " + std::to_string(code));
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const int32_t w = int32_t(bitmap.width), h = int32_t(bitmap.rows);
        const double advance = slot->advance.x / 64.0;
        auto* layer = new CImageLayer();
        layer->pixels.setCountZeroed(w * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) layer->pixels[y * w + x] = bitmap.buffer[y * bitmap.pitch + x];
        const int32_t box = int32_t(std::lround(advance));
        layer->setInfo(0, w, h, slot->bitmap_left, -slot->bitmap_top, box > w ? box - w : 0, 0, 0, 1, -1,
                       layer->pixels.data, 8, kScale, advance);
        auto* image = new CImage();
        image->layers.add(layer);
        font.setImage(code, image);
    }
    font.ascent = std::stod(keys["ascent"]);
    font.descent = std::stod(keys["descent"]);
    font.lineGap = std::stod(keys["linegap"]);
    font.height = std::stod(keys["height"]);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    if (CError* error = font.save(CString(argv[3]))) {
        CError::printAndDelete(error);
        return fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
