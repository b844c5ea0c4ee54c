// qel::CGlobalSettings ("ui:global-settings", the user interface's "ui.global-settings"): the user's
// interaction preferences as attributes, with the working values the controls read.
//
// The three precisions map a 0-to-1 attribute v onto an exponential scale (constants are the natural
// logarithms of the scale's ends):
//   drag precision        = exp(v ln 0.02 + ln 0.05)          0.05 at v = 0, 0.001 at v = 1
//   wheel precision       = exp(v ln 0.025 + ln 0.2)          0.2 at v = 0, 0.005 at v = 1
//   Shift-key precision   = 1 / exp(v ln(20/3) + ln 1.5)      2/3 at v = 0, 0.1 at v = 1
// A value that is not a finite number ("abc", "nan", "inf") counts as v = 0. Before its attribute is set
// each precision is 0.0. The switches are booleans (a value that is not one reads false), the frame
// rate an integer. At creation: "is-curve-drag-adds-points", "show-knob-labels" and
// "show-virtual-keyboard" true, "is-mouse-wheel-on-lists" and "tablet-mode" false, and the values the
// creator leaves unset read: frame rate 0 (none given), "is-eq-auto-click" and "radial-knob-mode" false,
// "show-preset-selector" true.
//
// Threads: the user-interface thread only; no lock.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"

namespace qel {

inline constexpr const char* kTagGlobalSettings = "ui:global-settings";
inline constexpr const char* kAttrDragPrecision = "drag-precision";
inline constexpr const char* kAttrFramesPerSecond = "frames-per-second";
inline constexpr const char* kAttrIsCurveDragAddsPoints = "is-curve-drag-adds-points";
inline constexpr const char* kAttrIsEqAutoClick = "is-eq-auto-click";
inline constexpr const char* kAttrIsMouseWheelOnLists = "is-mouse-wheel-on-lists";
inline constexpr const char* kAttrMouseWheelPrecision = "mouse-wheel-precision";
inline constexpr const char* kAttrRadialKnobMode = "radial-knob-mode";
inline constexpr const char* kAttrShiftKeyPrecision = "shift-key-precision";
inline constexpr const char* kAttrShowKnobLabels = "show-knob-labels";
inline constexpr const char* kAttrShowPresetSelector = "show-preset-selector";
inline constexpr const char* kAttrShowVirtualKeyboard = "show-virtual-keyboard";
inline constexpr const char* kAttrTabletMode = "tablet-mode";

class CGlobalSettings : public CObject {
public:
    [[nodiscard]] virtual CError* attrDragPrecision(CAttrValue* value);
    [[nodiscard]] virtual CError* attrFramesPerSecond(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsCurveDragAddsPoints(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsEqAutoClick(CAttrValue* value);
    [[nodiscard]] virtual CError* attrIsMouseWheelOnLists(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMouseWheelPrecision(CAttrValue* value);
    [[nodiscard]] virtual CError* attrRadialKnobMode(CAttrValue* value);
    [[nodiscard]] virtual CError* attrShiftKeyPrecision(CAttrValue* value);
    [[nodiscard]] virtual CError* attrShowKnobLabels(CAttrValue* value);
    [[nodiscard]] virtual CError* attrShowPresetSelector(CAttrValue* value);
    [[nodiscard]] virtual CError* attrShowVirtualKeyboard(CAttrValue* value);
    [[nodiscard]] virtual CError* attrTabletMode(CAttrValue* value);
    QEL_ATTR_BINDING(CGlobalSettings, attrDragPrecision)
    QEL_ATTR_BINDING(CGlobalSettings, attrFramesPerSecond)
    QEL_ATTR_BINDING(CGlobalSettings, attrIsCurveDragAddsPoints)
    QEL_ATTR_BINDING(CGlobalSettings, attrIsEqAutoClick)
    QEL_ATTR_BINDING(CGlobalSettings, attrIsMouseWheelOnLists)
    QEL_ATTR_BINDING(CGlobalSettings, attrMouseWheelPrecision)
    QEL_ATTR_BINDING(CGlobalSettings, attrRadialKnobMode)
    QEL_ATTR_BINDING(CGlobalSettings, attrShiftKeyPrecision)
    QEL_ATTR_BINDING(CGlobalSettings, attrShowKnobLabels)
    QEL_ATTR_BINDING(CGlobalSettings, attrShowPresetSelector)
    QEL_ATTR_BINDING(CGlobalSettings, attrShowVirtualKeyboard)
    QEL_ATTR_BINDING(CGlobalSettings, attrTabletMode)

    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CGlobalSettings(); }

    double dragPrecision = 0.0;
    int32_t framesPerSecond = 0;
    bool isCurveDragAddsPoints = true;
    bool isEqAutoClick = false;
    bool isMouseWheelOnLists = false;
    double mouseWheelPrecision = 0.0;
    bool radialKnobMode = false;
    double shiftKeyPrecision = 0.0;
    bool showKnobLabels = true;
    bool showPresetSelector = true;
    bool showVirtualKeyboard = true;
    bool tabletMode = false;
};

// Creator table: "ui:global-settings".
extern const CCreatorEntry globalSettingsCreatorTable[];

} // namespace qel
