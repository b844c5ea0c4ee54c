// qel::CDynamicColor ("ui:dynamic-color"): one named colour of the editor's palette, and the hex
// functions of base colours.
//
// A colour is declared under its palette (qel::CDynamicPalette), or under another colour whose ramps it
// shares ("is-copy-parent-color"). It holds up to three base colours ("tone", "tone2", "tone3": six hex
// digits, -1 for none) and three adjustments ("brightness", "contrast", "opacity"); its colour data
// record (owned by the palette) builds one ramp per gradient step ("gradient-size") and a hover ramp
// for "is-hoverable" with the extra "hover-brightness". "editable-features" names what the user may
// edit (b brightness, c contrast, e the brightness switch range, o opacity, t tone; "+" and "-" switch
// the following letters on and off). Its hover twin is its name + "_Hover" for a one-part name and
// name + "Hover" for a name of several "_"-separated parts.
//
// Nothing is computed at init: the palette marks the colour ready when it applies its palette data and
// recomputes it then; afterwards every change of an adjustment recomputes it, and a rebuild is reported
// to the palette.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/SharedNames.h"

#include <cstdint>

namespace qel {

class CColor;
class CDynamicColorData;
class CDynamicPalette;

// Six hex digits of either case (no prefix) as 0xRRGGBB; any other text, the empty one included, -1.
int32_t parseHexColor(const CString& text);
// Six lower-case hex digits of 0xRRGGBB; -1 gives the empty text.
CString formatHexColor(int32_t color);

class CDynamicColor : public CObject {
public:
    static constexpr const char* kTag = "ui:dynamic-color";
    static constexpr const char* kAttrPalette = "palette";
    static constexpr const char* kAttrCopyDefaultFrom = "copy-default-from";
    static constexpr const char* kAttrIsCopyParentColor = "is-copy-parent-color";
    static constexpr const char* kAttrContrast = "contrast";
    static constexpr const char* kAttrTone = "tone";
    static constexpr const char* kAttrTone2 = "tone2";
    static constexpr const char* kAttrTone3 = "tone3";
    static constexpr const char* kAttrHoverBrightness = "hover-brightness";
    static constexpr const char* kAttrEditableFeatures = "editable-features";
    static constexpr const char* kAttrEditableBrightnessMin = "editable-brightness-min";
    static constexpr const char* kAttrEditableBrightnessMax = "editable-brightness-max";
    static constexpr const char* kAttrGradientSize = "gradient-size";
    static constexpr const char* kAttrIsHoverable = "is-hoverable";
    static constexpr const char* kHoverSuffixOnePart = "_Hover";
    static constexpr const char* kHoverSuffix = "Hover";

    static constexpr const char* kErrNoParentColor =
        "@qelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.";
    static constexpr const char* kErrBadEditableFeatures =
        "@qelstr_CDynamicColor_init_BadEditableFeatures Invalid characters in editable-features attribute.";
    static constexpr const char* kErrBadGradientSize =
        "@qelstr_CDynamicColor_init_BadGradientSize Gradient size not defined.";

    // Feature flags, indexes of editableFeatures.
    enum Feature : int32_t { featureB = 0, featureC, featureE, featureO, featureT, featureCount };

    [[nodiscard]] CError* init() override;
    // Leaves the palette's name maps (a colour destroyed before its palette is never looked up again).
    void detachFromParent() override;
    [[nodiscard]] virtual CError* attrAdjustment(CAttrValue* value);
    [[nodiscard]] virtual CError* attrHoverBrightness(CAttrValue* value);
    QEL_ATTR_BINDING(CDynamicColor, attrAdjustment)
    QEL_ATTR_BINDING(CDynamicColor, attrHoverBrightness)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CDynamicColor(); }

    // Recomputes the ramps from the current attributes; a rebuild is reported to the palette.
    [[nodiscard]] CError* recompute();
    // The ramp of a gradient position (0..1) of this colour, or of the colour it copies.
    CColor* getRamp(double position) const;
    // The hover ramp when there is one, else the ramp of the position.
    CColor* getHoverRamp(double position) const;
    // The colour whose ramps this one uses: itself, or the first ancestor colour that does not copy.
    const CDynamicColor* getSourceColor() const;

    // Editable in at least one of brightness, contrast, opacity and tone.
    bool isEditable() const {
        return editableFeatures[featureB] || editableFeatures[featureC] || editableFeatures[featureO] ||
               editableFeatures[featureT];
    }
    bool isEditableIn(Feature f) const { return editableFeatures[f]; }

    // Splits features text into the five flags; false at the first character that is not a letter of
    // the five, "+" or "-" (flags set before it stay).
    static bool parseEditableFeatures(const CString& text, bool (&flags)[featureCount]);
    // The hover twin's name of a colour name.
    static CString makeHoverName(const CString& name);

    CDynamicColorData* colorData = nullptr; // owned by the palette; null for a copying colour
    CString name;
    CString hoverName;
    CString copyDefaultFrom;
    double editableBrightnessMin = 0.0;
    double editableBrightnessMax = 0.0;
    CDynamicPalette* palette = nullptr;
    bool isReady = false;
    bool isCopyParentColor = false;
    bool editableFeatures[featureCount] = {false, false, false, false, false};
    bool isBrightnessPositive = false;
    bool isSeenInData = false;
    double defaultBrightness = 0.0;
    double defaultContrast = 0.0;
    double defaultOpacity = 0.0;
    int32_t defaultTone = -1;
    int32_t defaultTone2 = -1;
    int32_t defaultTone3 = -1;
};

} // namespace qel
