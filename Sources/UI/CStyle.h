// qel::CStyle ("ui:style", the object "ui.style"): turns the user's look switches into the attribute
// values that panels, title frames, meters and scrollers are drawn with. Views read them through
// references such as "{*/ui.style panel-color}".
//
// Inputs: the boolean attributes "ui-shadows", "ui-spotlight" and "ui-textures" (false when absent), and
// three switch colours of the palette whose brightness sign serves as an on/off setting: "FlatPanels"
// (on when missing), "LargerPanelBorder" and "MeterInnerBorder" (off when missing). Setting an input,
// "ui-flat-panels" (a trigger only) or a "dynamic-palette-updated" of "ui.palette" recomputes every
// output attribute of the style itself, then invalidates the root view of every registered window of
// "ui.window-shared-data" whole. Without the shared data the outputs are still set; only the redraw is
// left out.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/SharedNames.h"

namespace qel {

class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

class CStyle : public CObject {
public:
    static constexpr const char* kTag = "ui:style";

    // Inputs.
    static constexpr const char* kAttrUiFlatPanels = "ui-flat-panels";
    static constexpr const char* kAttrUiShadows = "ui-shadows";
    static constexpr const char* kAttrUiSpotlight = "ui-spotlight";
    static constexpr const char* kAttrUiTextures = "ui-textures";
    static constexpr const char* kEventPaletteUpdated = "palette-updated";

    // What the style looks up.
    static constexpr const char* kPathPalette = "ui.palette";
    static constexpr const char* kPathFlatPanels = "ui.palette.FlatPanels";
    static constexpr const char* kPathLargerPanelBorder = "ui.palette.LargerPanelBorder";
    static constexpr const char* kPathMeterInnerBorder = "ui.palette.MeterInnerBorder";

    // Outputs, in the order they are set.
    static constexpr const char* kAttrTitleFrameSpread = "title-frame-spread";
    static constexpr const char* kAttrTitleFrameCaptionBorder = "title-frame-caption-border";
    static constexpr const char* kAttrTitleFrameSpreadOverlays = "title-frame-spread-overlays";
    static constexpr const char* kAttrMeterInnerBorder = "meter-inner-border";
    static constexpr const char* kAttrMeterInnerBorderSpread = "meter-inner-border-spread";
    static constexpr const char* kAttrMeterInnerBorderSpread2 = "meter-inner-border-spread2";
    static constexpr const char* kAttrIsGlobalLightHidden = "is-global-light-hidden";
    static constexpr const char* kAttrOverlayGradientOpacity = "overlay-gradient-opacity";
    static constexpr const char* kAttrScrollerShadowOpacity = "scroller-shadow-opacity";
    static constexpr const char* kAttrOverlayTextureOpacity = "overlay-texture-opacity";
    static constexpr const char* kAttrOverlayTextureOpacityBg = "overlay-texture-opacity-bg";
    static constexpr const char* kAttrPanelColor = "panel-color";
    static constexpr const char* kAttrPanelGradientColor = "panel-gradient-color";

    // Output texts (the panel colours are colour names of the palette).
    static constexpr const char* kTitleFrameSpreadLarger = "0.25";
    static constexpr const char* kTitleFrameSpread = "1";
    static constexpr const char* kTitleFrameCaptionBorderLarger = "B4";
    static constexpr const char* kTitleFrameCaptionBorder = "B5.5";
    static constexpr const char* kTitleFrameSpreadOverlaysLarger = "-1.75";
    static constexpr const char* kTitleFrameSpreadOverlays = "-1";
    static constexpr const char* kMeterInnerBorderOn = "1";
    static constexpr const char* kMeterInnerBorderOff = "0";
    static constexpr const char* kMeterInnerBorderSpreadOn = "3";
    static constexpr const char* kMeterInnerBorderSpreadOff = "2";
    static constexpr const char* kMeterInnerBorderSpread2On = "5";
    static constexpr const char* kMeterInnerBorderSpread2Off = "4";
    static constexpr const char* kColorPanel = "Panel";
    static constexpr const char* kColorRealisticPanel = "RealisticPanel";
    static constexpr const char* kColorPanelGradient = "PanelGradient";
    static constexpr const char* kColorRealisticPanelGradient = "RealisticPanelGradient";

    // Output opacities.
    static constexpr double kOverlayGradientOpacityFlat = 0.0;
    static constexpr double kOverlayGradientOpacitySpotlight = 0.66;
    static constexpr double kOverlayGradientOpacity = 1.0;
    static constexpr double kScrollerShadowOpacityOn = 0.33;
    static constexpr double kScrollerShadowOpacityOff = 0.0;
    static constexpr double kOverlayTextureOpacityTexturedFlat = 0.75;
    static constexpr double kOverlayTextureOpacityTextured = 1.0;
    static constexpr double kOverlayTextureOpacityFlat = 0.0;
    static constexpr double kOverlayTextureOpacity = 0.33;
    static constexpr double kOverlayTextureOpacityBgOn = 1.0;
    static constexpr double kOverlayTextureOpacityBgOff = 0.0;

    CStyle() = default;
    ~CStyle() override = default;

    // Binds the palette (its "dynamic-palette-updated" runs "palette-updated"), the switch colours and
    // the window shared data.
    [[nodiscard]] CError* init() override;

    [[nodiscard]] virtual CError* attrUiFlatPanels(CAttrValue* value);
    [[nodiscard]] virtual CError* attrUiShadows(CAttrValue* value);
    [[nodiscard]] virtual CError* attrUiSpotlight(CAttrValue* value);
    [[nodiscard]] virtual CError* attrUiTextures(CAttrValue* value);
    [[nodiscard]] virtual CError* onPaletteUpdated();
    QEL_ATTR_BINDING(CStyle, attrUiFlatPanels)
    QEL_ATTR_BINDING(CStyle, attrUiShadows)
    QEL_ATTR_BINDING(CStyle, attrUiSpotlight)
    QEL_ATTR_BINDING(CStyle, attrUiTextures)
    QEL_EVENT_BINDING(CStyle, onPaletteUpdated)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CStyle(); }

    // Sets every output from the switches, then invalidates every window's root view. The first
    // failing setter ends it with its error.
    [[nodiscard]] CError* update();

    CTarget<CDynamicColor*> flatPanelsColor;
    CTarget<CDynamicColor*> largerBorderColor;
    CTarget<CDynamicColor*> meterInnerBorderColor;
    CTarget<CDynamicPalette*> palette;
    CTarget<CWindowSharedData*> windowSharedData;

private:
    // Invalidates whole the root view (the renderer's parent) of every registered window.
    void redrawWindows();
};

// Creator table: "ui:style".
extern const CCreatorEntry styleCreatorTable[];

} // namespace qel
