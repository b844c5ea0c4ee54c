// Helpers of the view drawing tests: a view whose preparation and drawing the test supplies, image
// layers and sets made in memory, tiles with their own bitmaps, drawn as the window renderer does (the
// preparation on the main thread, then each tile filled and drawn view by view), and the expected
// pixels of the blends from their formulas.
//
// Threads: trees and preparation on the test's main thread; tiles may be drawn on other threads.
#pragma once

#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Other/Graphics/GraphicsTestSupport.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewLayerList.h"
#include "ViewTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::test {

inline constexpr const char* kTagDrawView = "test:draw-view";

// A view whose prepareDraw and draw run the test's functions (nothing when unset).
class CTestDrawView : public CView {
public:
    bool prepareDraw() override { return onPrepare ? onPrepare(*this) : true; }
    void draw(CWindowTile& tile) override {
        if (onDraw) onDraw(*this, tile);
    }
    static CObject* create() { return new CTestDrawView(); }

    std::function<bool(CTestDrawView&)> onPrepare;
    std::function<void(CTestDrawView&, CWindowTile&)> onDraw;
    CViewLayerList list;
    CViewLayerList list2;
};

inline const CCreatorEntry drawViewCreatorTable[] = {
    {kTagDrawView, CTestDrawView::create, CView::initClassInfo}, {"", nullptr, nullptr}};

// A palette colour of one gradient step with its tone (six hexadecimal digits).
inline std::string toneDecl(const char* name, const char* tone) {
    return std::string("<ui:dynamic-color name=\"") + name +
           "\" palette=\"ui.palette\" gradient-size=\"1\" tone=\"" + tone + "\"/>";
}

// A raw image layer (pixels owned by the layer), stored at ownScale.
inline CImageLayer* makeLayer(int32_t slot, int32_t width, int32_t height, int32_t bytesPerPixel,
                              const std::vector<uint8_t>& raw, double ownScale = 1.0, int32_t padWidth = 0,
                              int32_t padHeight = 0, int32_t baseValue = 0) {
    auto* layer = new CImageLayer();
    layer->setInfo(slot, width, height, 0, 0, padWidth, padHeight, 0, bytesPerPixel, baseValue, raw.data(),
                   bytesPerPixel * 8, ownScale, 0.0);
    layer->pixels.setCountZeroed(int32_t(raw.size()));
    std::copy(raw.begin(), raw.end(), layer->pixels.begin());
    return layer;
}

// Raw opaque pixels from the function of (x, y): 2-byte {shade, 255} with the value's low byte as the
// shade, or 4-byte pixels of the value red | green << 8 | blue << 16.
inline std::vector<uint8_t> opaquePixels(int32_t width, int32_t height, int32_t bytesPerPixel,
                                         const std::function<uint32_t(int32_t, int32_t)>& value) {
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = raw.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel);
            const uint32_t v = value(x, y);
            if (bytesPerPixel == 2) {
                p[0] = uint8_t(v);
                p[1] = 255;
            } else {
                // Raw 4-byte pixels are {blue, green, red, alpha}.
                p[0] = uint8_t(v >> 16);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v);
                p[3] = 255;
            }
        }
    return raw;
}

// A tile of the window at (x, y) with its own bitmap, filled with the background pixel.
struct TTestTile {
    TTestTile(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t background) {
        tile.window = {x, y, width, height};
        tile.local = {0, 0, width, height};
        tile.nominalWidth = width;
        tile.nominalHeight = height;
        (void)bitmap.setSize(uint32_t(width), uint32_t(height), false);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) bitmap.row(r)[c] = background;
        tile.target = &bitmap;
        tile.drawClip = tile.local;
    }
    TTestTile(const TTestTile&) = delete;
    TTestTile& operator=(const TTestTile&) = delete;

    // The pixel at window coordinates.
    uint32_t at(int32_t windowX, int32_t windowY) const {
        return bitmap.pixelAt(windowX - tile.window.x, windowY - tile.window.y);
    }

    CWindowTile tile;
    CLinearBitmap bitmap;
};

// Draws the view into the tile as a renderer's tile job does: the clip is the part of the view's clip
// box (draw area 0) inside the tile; nothing when they do not meet.
inline void drawViewInTile(CView* view, CWindowTile& tile) {
    const CViewDrawArea* a = view->drawArea(0);
    if (!a) return;
    TRectI clip;
    if (!clipRectToTile(a->clippedRect, tile.window, tile.local, clip)) return;
    tile.drawClip = clip;
    view->drawInTile(tile);
}

// The rounding blend of one pixel from its formula: d + (((c - d) x A + 16384) >> 15) per byte, with
// the integer alpha A of the opacity (nothing below 129, c itself from 32640).
inline uint32_t expectedBlend(uint32_t d, uint32_t c, double opacity) {
    const double scaled = opacity * 32768.0;
    const int32_t a = int32_t(scaled + 0.5); // opacities here are positive
    if (a < 129) return d;
    if (a >= 32640) return c;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t db = int32_t((d >> shift) & 0xFF), cb = int32_t((c >> shift) & 0xFF);
        const int32_t v = db + (((cb - db) * a + 16384) >> 15);
        out |= uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)) << shift;
    }
    return out;
}

// Entry k of a ramp as a pixel {red, green, blue, 255}, read from its table.
inline uint32_t rampPixel(const CColor* colour, int32_t k) {
    const uint8_t* e = colour->table + 4 * k;
    return uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | 0xFF000000u;
}

// A tree of drawing views: ViewChainTest with the drawing view's tag and an image set for the views.
class ViewDrawTest : public ViewChainTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({drawViewCreatorTable}), "");
        ViewChainTest::SetUp();
    }
    void TearDown() override {
        ViewChainTest::TearDown();
        images.clear();
    }
    CTestDrawView* drawView(const char* path) { return at<CTestDrawView>(path); }
    // The renderer's image preparation after the views' preparation.
    void prepareImages() { shared_->prepareScaledImages(0); }
    // The palette colour of a name (its ramp at gradient position 0).
    CColor* paletteColor(const char* name) {
        return at<CDynamicPalette>("ui.palette")->getColor(S(name), 0.0);
    }

    CImageSet images;
};

} // namespace qel::test
