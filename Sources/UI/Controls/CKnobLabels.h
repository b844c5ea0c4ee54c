// qel::CKnobLabels ("ui:knob-labels"): the ring of value labels a knob pops over itself. A picture (the
// label backdrop, usually aligned on the knob's art with "pic-alignment-target" "^") with one caption
// child per value of its value list ".scale", placed on an arc about the knob's centre: the first value
// at the lower left, the middle at the top, the last at the lower right, clockwise over 0.7 of a turn.
//
// With "use-small-circles" only every third value gets a caption (the others stay empty entries) and
// the backdrop is not drawn. Captions are rebuilt when the list raises "values-changed" (our event
// "scale-values-change") and placed again at every layout.
//
// Threads: the user-interface thread; draw (tile workers) only blits the picture's layers.
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"
#include "UI/SharedNames.h"

namespace qel {

class CCaption;
class CValueList;

inline constexpr const char* kTagKnobLabels = "ui:knob-labels";

class CKnobLabels : public CPicture {
public:
    static constexpr const char* kEventScaleValuesChange = "scale-values-change";
    static constexpr const char* kAttrLabelRadius = "label-radius";
    static constexpr const char* kAttrUseSmallCircles = "use-small-circles";
    static constexpr const char* kPathScale = ".scale";
    // Small circles: captions only at indexes that are multiples of this.
    static constexpr int32_t kSmallCircleStep = 3;
    // The arc: the first value 0.15 of a turn past the bottom, the values spread over 0.7 of a turn.
    static constexpr double kArcStartTurns = 0.15;
    static constexpr double kArcSpanTurns = 0.7;

    CKnobLabels() = default;
    ~CKnobLabels() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    void draw(CWindowTile& tile) override;
    [[nodiscard]] virtual CError* onScaleValuesChange();
    QEL_EVENT_BINDING(CKnobLabels, onScaleValuesChange)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CKnobLabels(); }

    // Rebuilds the captions when dirty, then places them about the knob's centre.
    [[nodiscard]] CError* updateLabels();
    // The arc angle (radians, y down) of entry i of count entries.
    static double labelAngle(int32_t i, int32_t count);

    bool labelsDirty = false;
    double centerX = 0.0;
    double centerY = 0.0;
    CArray<CCaption*> labels; // the captions are our children; empty entries in small-circle mode
    double labelRadius = 0.0;
    CTarget<CValueList*> scale;
    bool useSmallCircles = false;
};

} // namespace qel
