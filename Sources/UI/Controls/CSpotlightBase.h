// qel::CSpotlightBase ("ui:spotlight-base"): a decorative overlay that blends a palette colour into the
// pixels beneath it with a smooth radial falloff, so that panels look lit by one light source.
//
// The light's centre and radius are length texts: "center-x", "center-y", "offset-x", "offset-y" and
// "radius", each a number followed by "%" (a share of a reference length) or a plain number in user-
// interface units (times the window's total scale). References: "center-x"/"center-y" the width/height
// of the root view's box ("use-window-size-center") or of the own box; "offset-x"/"offset-y" the own
// box's x/y position; "radius" the larger side of the own box. Text that is not a number counts as 0.
// The centre is relative to the own box's origin. The geometry is recomputed at the first preparation
// and after every layout change of the box.
//
// Falloff: a table of 100 points of a rational curve in alpha units of 1/32768, scaled by the
// intensity I = colour opacity x 32768 x "brightness" and rebuilt only when I changes; the curve is 1
// at the centre and about 0.105 at the radius; beyond the table it stays at its tail value. A pixel at
// squared distance d2 reads the table at k = d2 x (1.5 / radius)^2 / 0.07, linearly interpolated, and
// blends each channel c toward the light colour C (entry 255 of the colour's ramp) by
// c + floor((C - c) x a / 32768), a the weight truncated and kept within 0 ... 32768. Alpha is kept.
// "draw-opacity" does not change this blend.
//
// Guards: a radius that is not positive and finite draws nothing; so does a spotlight without a colour
// (no palette). The table index is compared in double before it is truncated.
//
// Threads: init, layout updates and prepareDraw on the main thread; draw on tile workers, several
// tiles at once, reading only the fields that prepareDraw left and writing only its tile's pixels.
// Library: qel_controls.
#pragma once

#include "UI/CView.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

inline constexpr const char* kTagSpotlightBase = "ui:spotlight-base";

class CSpotlightBase : public CView {
public:
    static constexpr const char* kAttrUseWindowSizeCenter = "use-window-size-center";
    static constexpr const char* kAttrRadius = "radius";

    static constexpr int32_t kTableSize = 100;

    CSpotlightBase() = default;

    // A zero-filled pool block made into a spotlight; null when the pool has none.
    static CObject* create();

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    // Centre and radius from the five length texts.
    void updateGeometry();
    // The falloff curve at table point k (1 at k = 0), before the intensity is applied.
    static double falloff(double k);
    // The blend weight (alpha units) at table position k >= 0, from the current table.
    double weightAt(double k) const;
    // A length text against its reference length: "n%" is n x 0.01 x reference, else n x scale.
    static double readLength(const CString& text, double reference, double scale);

    double table[kTableSize] = {};
    double tail = 0.0; // the curve beyond the table, also its 101st point
    double brightness = 0.0;
    double centerX = 0.0, centerY = 0.0; // window pixels from the box's origin
    CColor* color = nullptr;             // the palette's ramp; none without a palette
    bool isGeometryDirty = false;
    double radius = 0.0; // window pixels
    bool isWindowCentered = false;
    double lastIntensity = 0.0;
};

} // namespace qel
