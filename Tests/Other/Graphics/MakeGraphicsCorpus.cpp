// Writes the hand-made seeds of the graphics-data fuzz corpus into the folder given: a small image
// set with ranges and 1-, 2- and 4-byte layers (one run-length), a font and a file set. Not part of
// the build; run it when the formats change.
#include "Core/CWriteSeqBuffer.h"
#include "Other/CFileSet.h"
#include "Other/CFont.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace qel;

namespace {

// The buffer holds w * h * b bytes, so a 3 by 2 layer of 2-byte pixels gets 12. Each byte is its
// index times 37, cut to 8 bits: byte 6 is 222 and byte 7 wraps from 259 to 3.
CImageLayer* layer(int32_t slot, int32_t w, int32_t h, int32_t b) {
    auto* l = new CImageLayer();
    l->setInfo(slot, w, h, -1, 0, 2, 1, 0, b, 0, nullptr, 0, 2.0, w * 1.5);
    l->pixels.setCountZeroed(w * h * b);
    for (int32_t i = 0; i < l->pixels.count; ++i) l->pixels[i] = uint8_t(i * 37);
    return l;
}

CImage* image(std::initializer_list<CImageLayer*> layers) {
    auto* im = new CImage();
    for (CImageLayer* l : layers) im->layers.add(l);
    return im;
}

// Turns an error into an exit status of 1 after printing it, so that main can combine the results
// of several saves.
int save(CDataSet& set, const std::string& path) {
    if (CError* error = set.save(CString(path.c_str()))) {
        CError::printAndDelete(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_graphics_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    CImageSet set;
    set.setImage(1, image({layer(0, 3, 2, 2), layer(1, 2, 2, 4)}));
    CImageLayer* runs = layer(2, 4, 3, 2);
    CArray<uint8_t> raw;
    raw.setCountZeroed(runs->pixels.count);
    // encodeRuns gets a copy of the 24 bytes, so its input never overlaps the layer's own pixel
    // buffer.
    std::memcpy(raw.data, runs->pixels.data, size_t(raw.count));
    runs->encodeRuns(raw.data, 16);
    set.setImage(4, image({runs}));
    set.ranges.findOrInsert(CString(""))->value = {1, 4};
    set.ranges.findOrInsert(CString("Arrow"))->value = {4, 4};
    CFont font;
    for (int32_t code : {32, 65, 164}) font.setImage(code, image({layer(0, 2, 3, 1)}));
    font.ascent = 14.5, font.descent = 3.25, font.lineGap = 3.0, font.height = 10.5;
    CFileSet files;
    CWriteSeqBuffer fs;
    const char text[] = "RIFF....WAVE";
    CError::printAndDelete(fs.writeUInt32(1));
    CError::printAndDelete(fs.writeUInt32(2));
    // Each record is id, name, byte count and bytes. Id 2 goes first, so the records are not in
    // ascending order. The count is sizeof text - 1, which drops the literal's terminator and
    // gives 12.
    for (uint32_t id : {2u, 1u}) {
        CError::printAndDelete(fs.writeUInt32(id));
        CError::printAndDelete(fs.writeString(CString(id == 1 ? "Tape 1" : "Tape 1 B")));
        CError::printAndDelete(fs.writeUInt32(sizeof text - 1));
        CError::printAndDelete(fs.write(text, sizeof text - 1));
    }
    CArray<uint8_t> fsBytes;
    fs.getData(fsBytes);
    if (CError* error = files.loadFromData(fsBytes)) {
        CError::printAndDelete(error);
        return 1;
    }
    // The single | does not short-circuit: a failed save still lets the others run, and the exit
    // status is 1 if one of them failed.
    return save(set, folder + "/seed.is") | save(font, folder + "/seed.fnt") |
           save(files, folder + "/seed.fs");
}
