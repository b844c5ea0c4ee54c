// qel::CColorFill ("ui:color-fill"): a view that paints its own area in one colour, entry 255 of its
// fill colour's ramp (the base colour itself) at the view's opacity; a fill colour that was never
// built paints white. The colour editor recolours it with the pure hue of its spectrum point.
//
// Its class-info record is the view's (no rows of its own); its creator takes a zero-filled block of
// the pooled allocator (null when there is none).
//
// Threads: the main thread; tile workers only read the fill colour while drawing.
// Library: qel_controls.
#pragma once

#include "Other/CColor.h"
#include "UI/CView.h"

namespace qel {

inline constexpr const char* kTagColorFill = "ui:color-fill";

class CColorFill : public CView {
public:
    // The ramp entry that holds the base colour.
    static constexpr uint32_t kFillEntry = 255;

    CColorFill() { fillColor.opacity = 1.0; }

    void draw(CWindowTile& tile) override;

    static CObject* create();

    CColor fillColor; // its ramp block is returned to the pool with the view
};

} // namespace qel
