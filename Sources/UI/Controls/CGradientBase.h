// qel::CGradientBase ("ui:gradient-base"): a decorative overlay that shades or fills its box with a
// vertical three-stop gradient over the pixels already drawn beneath it.
//
// Multiplier mode (the default) multiplies the red, green and blue bytes of every pixel by a factor
// that runs linearly from "mult-top" at the top edge through "mult-center" at the middle row to
// "mult-bottom" at the bottom edge; the view's effective draw opacity op scales the change:
// f = trunc((m - 1) x op x 65536 + 65536) in 16.16 fixed point, c' = (c x f) >> 16, kept within
// 0 ... 255 (a negative multiplier gives black). RGB mode ("is-rgb-mode") paints an opaque ramp from
// "color-top" through "color-center" to "color-bottom" (0xRRGGBB) instead; there op only decides
// whether anything is drawn. The middle row belongs to the lower half. Alpha is never changed.
//
// The attributes are read once, by init. The factor or colour is computed once per row.
//
// Threads: init on the main thread; draw on tile workers, several tiles at once, reading only the
// fields and writing only its tile's pixels.
// Library: qel_controls.
#pragma once

#include "UI/CView.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagGradientBase = "ui:gradient-base";

class CGradientBase : public CView {
public:
    static constexpr const char* kAttrIsRgbMode = "is-rgb-mode";
    static constexpr const char* kAttrMultTop = "mult-top";
    static constexpr const char* kAttrMultCenter = "mult-center";
    static constexpr const char* kAttrMultBottom = "mult-bottom";
    static constexpr const char* kAttrColorTop = "color-top";
    static constexpr const char* kAttrColorCenter = "color-center";
    static constexpr const char* kAttrColorBottom = "color-bottom";

    CGradientBase() = default;

    // A zero-filled pool block made into a gradient; null when the pool has none.
    static CObject* create();

    [[nodiscard]] CError* init() override;
    void draw(CWindowTile& tile) override;

    // The 16.16 factor of multiplier m at draw opacity op, kept within 0 ... 2^24 (above that every
    // channel saturates anyway); 65536 (no change) when not finite.
    static int64_t fixedFactor(double m, double op);
    // The multiplier at t (0 top edge, 1 bottom edge).
    double multiplierAt(double t) const;
    // The RGB-mode pixel at t, opaque.
    uint32_t colorAt(double t) const;

    uint8_t topColor[3] = {};
    uint8_t centerColor[3] = {};
    uint8_t bottomColor[3] = {};
    bool isRgbMode = false;
    double multTop = 0.0;
    double multCenter = 0.0;
    double multBottom = 0.0;
};

} // namespace qel
