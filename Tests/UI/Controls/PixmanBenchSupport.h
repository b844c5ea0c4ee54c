// Helpers of bench_ui's control rows that compare our drawing with pixman's: a tile with its own bitmap
// and a pixman image over a second bitmap, layers pre-tinted once for pixman (our blit read back as
// premultiplied pixels), the creator tables registered once, and an image set read from a file.
//
// Threads: the benchmark's thread.
#pragma once

#include "Core/CFileReader.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CWindowTileCache.h"

#include <pixman.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

namespace qel::benchsupport {

inline constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// A tile of the window with our bitmap and, for pixman, a reference bitmap of the same size.
struct TTile {
    TTile(int32_t x, int32_t y, int32_t w, int32_t h) {
        tile.window = {x, y, w, h};
        tile.local = {0, 0, w, h};
        tile.nominalWidth = w;
        tile.nominalHeight = h;
        (void)bitmap.setSize(uint32_t(w), uint32_t(h), true);
        (void)reference.setSize(uint32_t(w), uint32_t(h), true);
        tile.target = &bitmap;
        pixman = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h,
                                          reinterpret_cast<uint32_t*>(reference.pixels), reference.stride);
    }
    ~TTile() { pixman_image_unref(pixman); }
    TTile(const TTile&) = delete;
    TTile& operator=(const TTile&) = delete;
    CWindowTile tile;
    CLinearBitmap bitmap;
    CLinearBitmap reference;
    pixman_image_t* pixman = nullptr;
};

// The tiles (tileWidth x tileHeight, the last ones cut) of a window of width x height pixels.
inline std::vector<std::unique_ptr<TTile>> makeTiles(int32_t width, int32_t height, int32_t tileWidth,
                                                     int32_t tileHeight) {
    std::vector<std::unique_ptr<TTile>> tiles;
    for (int32_t y = 0; y < height; y += tileHeight)
        for (int32_t x = 0; x < width; x += tileWidth)
            tiles.push_back(std::make_unique<TTile>(x, y, std::min(tileWidth, width - x),
                                                    std::min(tileHeight, height - y)));
    return tiles;
}

// Pixels of the tiles where our bitmap and pixman's differ by more than tolerance in a channel (the
// rows check that both sides did the same work).
inline int64_t differingPixels(const std::vector<std::unique_ptr<TTile>>& tiles, int32_t tolerance) {
    int64_t count = 0;
    for (const auto& t : tiles)
        for (int32_t y = 0; y < t->tile.local.h; ++y)
            for (int32_t x = 0; x < t->tile.local.w; ++x) {
                const uint32_t a = t->bitmap.pixelAt(x, y), b = t->reference.pixelAt(x, y);
                for (int32_t shift = 0; shift < 24; shift += 8) {
                    const int32_t d = int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255);
                    if (d > tolerance || d < -tolerance) {
                        ++count;
                        break;
                    }
                }
            }
    return count;
}

// One pre-tinted, premultiplied layer for pixman and the box it covers relative to its draw position.
struct TPixLayer {
    std::vector<uint32_t> pixels;
    pixman_image_t* image = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
    TPixLayer() = default;
    TPixLayer(const TPixLayer&) = delete;
    TPixLayer& operator=(const TPixLayer&) = delete;
    ~TPixLayer() {
        if (image) pixman_image_unref(image);
    }
};

// Our blit of a record read back as premultiplied pixels: drawn onto black (a x c) and onto white
// (a x c + (1 - a) x 255), alpha = 255 - (white - black).
inline std::unique_ptr<TPixLayer> pretint(const TImageBlit& record) {
    auto out = std::make_unique<TPixLayer>();
    out->x = record.xOffset;
    out->y = record.yOffset;
    out->w = int32_t(record.width);
    out->h = int32_t(record.height);
    if (out->w <= 0 || out->h <= 0) return out;
    CLinearBitmap black, white;
    (void)black.setSize(uint32_t(out->w), uint32_t(out->h), false);
    (void)white.setSize(uint32_t(out->w), uint32_t(out->h), false);
    for (int32_t r = 0; r < out->h; ++r) {
        std::fill_n(black.row(r), out->w, kBlack);
        std::fill_n(white.row(r), out->w, kWhite);
    }
    const TRectI clip{0, 0, out->w, out->h};
    CLinearBitmap::drawImage(black, record, -out->x, -out->y, clip);
    CLinearBitmap::drawImage(white, record, -out->x, -out->y, clip);
    out->pixels.resize(size_t(out->w) * size_t(out->h));
    for (int32_t r = 0; r < out->h; ++r)
        for (int32_t c = 0; c < out->w; ++c) {
            const uint32_t b = black.row(r)[c], w = white.row(r)[c];
            const uint32_t cover = 255 - std::min<uint32_t>(255, ((w >> 8) & 255) - ((b >> 8) & 255));
            out->pixels[size_t(r) * size_t(out->w) + size_t(c)] = (b & 0x00FFFFFFu) | cover << 24;
        }
    out->image = pixman_image_create_bits(PIXMAN_a8b8g8r8, out->w, out->h, out->pixels.data(), out->w * 4);
    return out;
}

// Registers each table whose first tag is not known yet (other rows of the program register some of
// the same), and makes the shared object that writable objects need.
inline void registerTablesOnce(std::initializer_list<const CCreatorEntry*> tables) {
    for (const CCreatorEntry* table : tables)
        if (!findCreator(CString(table[0].tag))) CError::printAndDelete(registerCreatorTable(table));
    if (!CObject::getSharedObject()) {
        auto* shared = new CObject();
        CObject::setSharedObject(shared);
        shared->initRoot(nullptr);
        CError::printAndDelete(shared->init());
        CError::printAndDelete(shared->postInit());
        CError::printAndDelete(shared->initChilds());
    }
}

// Reads an image set file; false (the error printed) when it is missing or does not read.
inline bool readImageSet(const char* path, CImageSet& set) {
    CFileReader file;
    if (CError* e = file.open(CString(path), false)) {
        CError::printAndDelete(e);
        return false;
    }
    if (CError* e = set.read(file)) {
        CError::printAndDelete(e);
        return false;
    }
    return true;
}

} // namespace qel::benchsupport
