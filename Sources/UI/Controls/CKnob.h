// qel::CKnob ("ui:knob"): the rotary knob. It shows one element of a user-interface parameter (its
// child "ui-param") as film-strip art of its image set and edits it through its gesture controller (the
// child "ui-param-controller"): relative drags inside the inner radius, radial drags in the ring up to
// the outer radius ("radial-knob-mode"), the wheel, a double click (reset) and "adjust-value".
//
// Geometry (window pixels, at each layout): centre = ("center-x" x width, "center-y" x height), radii
// "inner-radius" and "outer-radius" times the width. The zero hairline marks displayed zero on the
// 270-degree sweep when zero lies away from the ends and the middle; a parameter whose ends display
// the same value has no zero position and no hairline.
//
// Art kinds, from the names of the image set's ranges: 4 ("KnobTeeth": static, teeth, pointer, static
// colour and light frames), 2 ("BG": hairlines, zero mark, block background, hover glow, base, LED,
// colour and indicator frames, as offsets in the block of the current range) and 1 (neither: the value
// frame of the current range). prepareDraw (user-interface thread) builds the list of layers; draw (tile
// workers, several tiles at once) only blits that list.
//
// Colour slots: 0 the knob's colour, 1 "Indicator", 2 the pointer colour (the swatch's colour of
// "color-index"; with "is-use-knob-pointer-color" a ramp of our own built from it), 3 "/RulerLabelText",
// 4 "/KnobHoverGlow" (the hover glow, fading in and out over 0.15 s while the pointer is over the
// knob and not over its readout).
//
// Linked knobs ("linked-knob", names of sibling knob panels) follow a right-button drag or a drag with
// Command by the same displayed amount; an Option-press on a per-group parameter switches the
// controller into multi-change while the multi-change display ("multichange-display") is shown. A
// cancelled press ("mouse-cancel") ends the gesture as a release does.
//
// Threads: the user-interface thread, except draw (see above).
// Library: qel_controls.
#pragma once

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

namespace qel {

class CColorSwatch;
class CGlobalSettings;
class CUIParamController;
class CValueList;
class CWindowTile;

inline constexpr const char* kTagKnob = "ui:knob";

// Displayed values of the knob's element per channel group.
struct TKnobValueSet {
    CArray<int32_t> distinctGroups;
    CArray<int32_t> groups;
    CArray<double> values;
    void clear() {
        distinctGroups.clearCount();
        groups.clearCount();
        values.clearCount();
    }
    void copyFrom(const TKnobValueSet& other) {
        clear();
        for (int32_t g : other.distinctGroups) distinctGroups.add(g);
        for (int32_t g : other.groups) groups.add(g);
        for (double v : other.values) values.add(v);
    }
};

// One layer the knob blits: where (window pixels), which image and layer, and the prepared record.
struct TKnobLayerItem {
    int32_t x = 0;
    int32_t y = 0;
    int32_t image = 0;
    int32_t layerIndex = 0;
    double opacity = 1.0;
    TDrawLayer* record = nullptr; // the window shared data's pool record
};

class CKnob : public CView, public CUIParamUpdateHandler {
public:
    static constexpr const char* kAttrZoneStart = "zone-start";
    static constexpr const char* kAttrZoneEnd = "zone-end";
    static constexpr const char* kAttrInnerRadius = "inner-radius";
    static constexpr const char* kAttrOuterRadius = "outer-radius";
    static constexpr const char* kAttrColorSwatch = "color-swatch";
    static constexpr const char* kAttrColorIndex = "color-index";
    static constexpr const char* kAttrIsLinkInversed = "is-link-inversed";
    static constexpr const char* kAttrIsKnobLabels = "is-knob-labels";
    static constexpr const char* kAttrIsUseKnobPointerColor = "is-use-knob-pointer-color";
    static constexpr const char* kAttrKnobPathLabelMin = "knob-path-label-min";
    static constexpr const char* kAttrKnobPathLabelMax = "knob-path-label-max";
    static constexpr const char* kAttrKnobPathLabelValues = "knob-path-label-values";
    static constexpr const char* kAttrLinkedKnob = "linked-knob";
    static constexpr const char* kAttrShowAllChannelsBridge = "show-all-channels-bridge";
    static constexpr const char* kAttrKnobLabelsTag = "knob-labels-tag";
    static constexpr const char* kAttrKnobLabelCount = "knob-label-count";
    static constexpr const char* kEventAdjustValue = "adjust-value";
    static constexpr const char* kEventKnobLabelValuesChange = "knob-label-values-change";
    static constexpr const char* kEventReadoutEnter = "readout-enter";
    static constexpr const char* kEventReadoutExit = "readout-exit";
    static constexpr const char* kEventWindowRender = "window-render";
    static constexpr const char* kParamIsFromLevelMeter = "is-from-level-meter";
    static constexpr const char* kParamIsLevelMeterInverse = "is-level-meter-inverse";
    static constexpr const char* kParamIsLevelMeterVertical = "is-level-meter-vertical";
    static constexpr const char* kNameKnobLabels = "knob-labels";
    static constexpr const char* kSuffixKnobBase = ".knob-base";
    static constexpr const char* kSlotIndicator = "Indicator";
    static constexpr const char* kSlotRulerLabelText = "/RulerLabelText";
    static constexpr const char* kSlotKnobHoverGlow = "/KnobHoverGlow";
    // Range names of the art.
    static constexpr const char* kRangeKnobTeeth = "KnobTeeth";
    static constexpr const char* kRangeBG = "BG";
    static constexpr const char* kRangeNames[12] = {
        "",           "Indicator", "LED",          "Color",
        "ColorHover", "Hairlines", "HairlineZero", "KnobPointer",
        "KnobLight",  "KnobTeeth", "KnobStatic",   "KnobStaticColor"};
    enum TRange : int32_t {
        kBase = 0,
        kIndicator,
        kLED,
        kColor,
        kColorHover,
        kHairlines,
        kHairlineZero,
        kKnobPointer,
        kKnobLight,
        kKnobTeeth,
        kKnobStatic,
        kKnobStaticColor,
        kRangeCount
    };
    // Colour slots.
    static constexpr int32_t kSlotPointer = 2;
    static constexpr int32_t kSlotHoverGlow = 4;
    // The hover glow fades in or out in this many seconds.
    static constexpr double kFadeSeconds = 0.15;
    // The multi-change display sits this far above the knob (layout units), further with the labels.
    static constexpr int32_t kMultiChangeOffset = -50;
    static constexpr int32_t kMultiChangeOffsetLabels = -62;
    // Mouse buttons of "button".
    static constexpr int32_t kButtonRight = 82;

    CKnob() = default;
    ~CKnob() override;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    [[nodiscard]] CError* onMouseEnter() override;
    [[nodiscard]] CError* onMouseExit() override;
    [[nodiscard]] CError* onMouseMove(CEventParams* params) override;
    [[nodiscard]] CError* onMousePress(CEventParams* params) override;
    [[nodiscard]] CError* onMousePressR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseRelease(CEventParams* params) override;
    [[nodiscard]] CError* onMouseReleaseR(CEventParams* params) override;
    [[nodiscard]] CError* onMouseCancel() override;
    [[nodiscard]] CError* onMouseCancelR() override;
    [[nodiscard]] CError* onMouseWheel(CEventParams* params) override;
    // Keys while the knob has the key focus: up and right step it up as a wheel notch does, down and left
    // down (Shift: fine steps), page up and down ten notches, Delete and Backspace reset it as a double
    // click does. "focus" from the Tab key lights it as the pointer does, until "blur".
    [[nodiscard]] CError* onKeyPress(CEventParams* params) override;
    [[nodiscard]] CError* onFocus(CEventParams* params) override;
    [[nodiscard]] CError* onBlur() override;
    [[nodiscard]] CError* handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) override;
    bool prepareDraw() override;
    void draw(CWindowTile& tile) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t first, int32_t count) override;
    [[nodiscard]] virtual CError* attrElement(CAttrValue* value);
    [[nodiscard]] virtual CError* onAdjustValue(CEventParams* params);
    [[nodiscard]] virtual CError* onKnobLabelValuesChange();
    [[nodiscard]] virtual CError* onReadoutEnter();
    [[nodiscard]] virtual CError* onReadoutExit();
    [[nodiscard]] virtual CError* onWindowRender();
    QEL_ATTR_BINDING(CKnob, attrElement)
    QEL_EVENT_BINDING_PARAMS(CKnob, onAdjustValue)
    QEL_EVENT_BINDING(CKnob, onKnobLabelValuesChange)
    QEL_EVENT_BINDING(CKnob, onReadoutEnter)
    QEL_EVENT_BINDING(CKnob, onReadoutExit)
    QEL_EVENT_BINDING(CKnob, onWindowRender)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CKnob(); }

    // --- Operations ----------------------------------------------------------------------------------
    [[nodiscard]] CError* updateDisabled();
    void updateHoverFade();
    void updateRenderListening();
    [[nodiscard]] CError* updateKnobLabels();
    void buildPointerColorRamp(CColor& record, double red, double green, double blue);
    void beginPress(bool relativeForced, bool doubleClick, bool multi, CKnob* masterKnob, bool useAxis,
                    bool axis, double x, double y);
    void pressLinkedKnobs(bool pressing, bool doubleClick, bool multi, double x, double y);
    void releaseGesture();
    void resolveLinkedKnobs();
    void collectValues(TKnobValueSet& record, bool ownGroupOnly);
    void applyValues(const TKnobValueSet& record, bool noEdit);
    double getDisplayDelta();
    static void applyDisplayDelta(CKnob* knob, double delta);
    [[nodiscard]] CError* showMultiChange(bool show);
    [[nodiscard]] CError* updateMultiChangeDisplay();
    void setRadialValue(double x, double y);
    // The radial value (0..1) of a ring position a (0..1 clockwise from the left).
    double radialValue(double a) const;
    // Neither the knob nor a view above it is hidden.
    bool isVisibleInTree() const;
    // The gesture step of a press or move (shared by both buttons).
    [[nodiscard]] CError* press(CEventParams* params, bool rightButton);

    double centerX = 0.0;
    double centerY = 0.0;
    int32_t gestureMode = 0;
    CTarget<CColorSwatch*> colorSwatch;
    int32_t colorIndex = 0;
    double value = -1.0;
    int32_t imageX = 0, imageY = 0;
    int32_t hairlineX = 0, hairlineY = 0;
    double centreX = 0.0, centreY = 0.0;
    double innerRadiusPx = 0.0;
    double outerRadiusPx = 0.0;
    TImageFrames ranges[kRangeCount];
    TKnobValueSet pressValues;
    double pressX = 0.0, pressY = 0.0;
    CArray<TKnobLayerItem> layerList;
    int32_t artKind = 0;
    int32_t element = 0;
    CTarget<CGlobalSettings*> globalSettings;
    double hoverLevel = 0.0;
    double fadeStart = -1.0;
    bool fadeTarget = false;
    double innerRadius = 0.0;
    bool ctrlAtPress = false;
    bool hovered = false;
    bool tabFocused = false; // the key focus came with the Tab key: lit as when hovered
    bool fading = false;
    bool isKnobLabels = false;
    bool labelsShown = false;
    bool isLinkInversed = false;
    bool readoutHovered = false;
    bool levelMeterInversion = false;
    bool usePointerColor = false;
    bool linkedActive = false;
    bool renderListening = false;
    CTarget<CView*> labelMinView;
    CTarget<CView*> labelMaxView;
    CTarget<CValueList*> labelValues;
    CView* knobLabels = nullptr;
    CColor pointerColor;
    int32_t pointerColorId = 0;
    COwnedArray<CTarget<CKnob*>> linkedKnobs;
    CTarget<CView*> multiChangeDisplay;
    double outerRadius = 0.0;
    CUIParam* uiParam = nullptr;
    CUIParamController* controller = nullptr;
    double zoneStart = 0.0;
    double zoneEnd = 0.0;
    CString renderSource; // the window whose "render" the knob follows while fading
};

} // namespace qel
