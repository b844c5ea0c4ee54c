// qel::CSimpleSlider ("ui:simple-slider"): a linear slider showing the normalised value of element 0 of
// its user-interface parameter. Its art (items of the current range): 0 thumb, 1 pressed thumb, 2 track
// start, 3 track middle, 4 track end, 5 thumb shadow. The track is drawn in three draw areas of our own;
// the thumb travels the view's length less its own size.
//
// Input drives the child gesture controller ".ui-param-controller": a press on the inner 80 % of the
// thumb begins a relative drag at twice the drag precision (the controller's sensitivity is ignored), a
// double click there resets, the wheel steps. An Option-press on a per-group parameter shows the
// multi-change display ("multichange-display"). A release or a cancelled press ends the gesture and puts
// the cursor back on the thumb where it was grabbed.
//
// Threads: the user-interface thread; draw (tile workers) only blits the prepared layer lists.
// Library: qel_controls.
#pragma once

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/CViewLayerList.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CGlobalSettings;
class CMultiChangeDisplay;
class CUIParamController;

inline constexpr const char* kTagSimpleSlider = "ui:simple-slider";

class CSimpleSlider : public CView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kColorBarPit = "CSSliderBarPit";
    static constexpr const char* kColorShadow = "Shadow";
    static constexpr const char* kColorBar = "CSSliderBar";
    static constexpr const char* kColorBarHover = "CSSliderBar_Hover";
    // Image items of the current range.
    enum TItem : int32_t { kThumb = 0, kThumbPressed, kTrackStart, kTrackMiddle, kTrackEnd, kThumbShadow };
    // The thumb's inner share that takes a press, each way from its centre.
    static constexpr double kHitShare = 0.4;
    // The slider drags at this multiple of the drag precision.
    static constexpr double kDragFactor = 2.0;

    CSimpleSlider() = default;
    ~CSimpleSlider() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;
    [[nodiscard]] CError* onViewAreaAttach() override;

    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t first, int32_t count) override;
    [[nodiscard]] virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    QEL_ATTR_BINDING(CSimpleSlider, attrUiStyleShadowHidden)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CSimpleSlider(); }

    // The view-local point lies on the inner 80 % of the thumb.
    bool hitsThumb(double x, double y) const;
    // Ends a running gesture, hides the display and warps the cursor back onto the thumb.
    [[nodiscard]] CError* finishGesture();
    bool isDragging() const;

    double pressOffsetX = 0.0, pressOffsetY = 0.0;
    int32_t thumbX = 0, thumbY = 0;
    int32_t originX = 0, originY = 0;
    double thumbWidth = 0.0, thumbHeight = 0.0;
    double travel = 0.0;
    int32_t anchorX[3] = {}, anchorY[3] = {};
    uint32_t trackAreas[3] = {};
    CViewLayerList trackLayers[3];
    CViewLayerList shadowLayers;
    CViewLayerList thumbLayers;
    CViewLayerList pressedLayers;
    CTarget<CGlobalSettings*> globalSettings;
    bool hovered = false;
    bool shadowHidden = false;
    bool vertical = false;
    CTarget<CMultiChangeDisplay*> multiChangeDisplay;
    double position = 0.0;
    CUIParamController* controller = nullptr;
};

} // namespace qel
