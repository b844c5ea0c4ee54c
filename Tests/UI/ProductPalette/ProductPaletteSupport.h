// Every colour name the product asks its palette "ui.palette" for, with who asks: the style's panel
// colours and switches, the views' disabled colours, the names the palette data and colour list
// name, the controls' own colours, and the state-suffixed names that a view's colour table forms (a
// base colour, a colour name, "_" and the colour state: "ScrollerBar_Hilite", "CSSliderBar_Hover"),
// which the palette answers with a colour of that name or a colour's hover twin. Beside it, what the
// palette tests share: the tags of the palette and scheme documents and reading a file whole.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace qel::test {

inline constexpr char kTagDynamicColor[] = "ui:dynamic-color";
inline constexpr char kTagScheme[] = "scheme";
inline constexpr char kTagSchemeColor[] = "color";

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TNamedColor {
    const char* name;
    const char* user;
};

inline constexpr TNamedColor kProductColorNames[] = {
    // The style: panel colours it names and the colours whose brightness sign switches the look.
    {"Panel", "style, panel colour"},
    {"RealisticPanel", "style, panel colour when not flat"},
    {"PanelGradient", "style, panel gradient with textures"},
    {"RealisticPanelGradient", "style, panel gradient without textures"},
    {"FlatPanels", "style switch"},
    {"LargerPanelBorder", "style switch"},
    {"MeterInnerBorder", "style switch"},
    // Every view's colour table.
    {"Disabled", "view, disabled colour"},
    {"DisabledText", "view, disabled text colour"},
    {"PanelText_Hover", "view with base Panel, colour Text, state Hover"},
    {"Accent_Hover", "view, absolute colour Accent, state Hover"},
    {"KnobGlow", "view with base Knob, slot Glow"},
    {"KnobGlow_Pressed", "view with base Knob, slot Glow, state Pressed"},
    // Hover twins and the palette data's order.
    {"ButtonABIndicator", "A/B indicator"},
    {"ButtonABIndicator_Hover", "A/B indicator, hovered"},
    {"Button_Active", "button, active"},
    {"Button_ActiveHover", "button, active and hovered"},
    {"Action", "palette data; meter lamp, unlit"},
    {"ActionAlt", "palette data"},
    {"ButtonUnderlayText_Active", "palette data; button caption, active"},
    // The colour list's headers.
    {"Invisible", "colour list, group header"},
    // Buttons in their colour states.
    {"Button", "button"},
    {"Button_Hover", "button, hovered"},
    {"Button_Error", "button, error"},
    // Slider and editable read-out: the default state and "Hover".
    {"CSSliderBarPit", "slider track"},
    {"CSSliderBarPit_Hover", "slider track, hovered"},
    {"Shadow", "slider thumb shadow"},
    {"Shadow_Hover", "slider thumb shadow, hovered"},
    {"CSSliderBar", "slider thumb"},
    {"CSSliderBar_Hover", "slider thumb, hovered"},
    // Knob.
    {"Knob", "knob"},
    {"KnobIndicator", "knob indicator"},
    {"RulerLabelText", "knob scale labels"},
    {"KnobHoverGlow", "knob hover glow"},
    {"KnobLabels", "knob value labels"},
    // Output meter.
    {"LevelMeter", "level meter"},
    {"LevelMeterPeakRed", "level meter, over-level lamp"},
    {"LevelMeterZone1", "level meter, ordinary lamps"},
    {"LevelMeterZone2", "level meter, second lamp"},
    {"LevelMeterZone3", "level meter, third zone"},
    {"RulerLabel", "level meter labels"},
    // Scroll bars: plain, "Hilite" and "Hover", body and edge.
    {"ScrollerBar", "scroll bar"},
    {"ScrollerBar_Hilite", "scroll bar, highlighted"},
    {"ScrollerBar_Hover", "scroll bar grip, hovered"},
    {"ScrollerBarEdge", "scroll bar edge"},
    {"ScrollerBarEdge_Hilite", "scroll bar edge, highlighted"},
    {"ScrollerBarEdge_Hover", "scroll bar edge, grip hovered"},
    // Overlays and the A/B button.
    {"SpotlightColor", "global light overlay"},
    {"ButtonAB", "A/B button and its label B"},
    {"Selection", "A/B button label A"},
    // Hint lines: the mouse and key icons their texts name ("[IMG=is.button#IconLMB:HIDIcon]").
    {"HIDIcon", "hint line, mouse and key icons"},
    // The edit box a click opens over a text: its outline's colour ("second-layer-color").
    {"EditBoxFrame", "opened edit box, outline"},
};

// The name under which the palette also answers with a colour's hover ramp: the colour's name and
// "_Hover" when the name has one part between underscores, else the name and "Hover".
inline std::string hoverTwinOf(const std::string& name) {
    int parts = 0;
    bool inPart = false;
    for (char ch : name) {
        if (ch == '_') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++parts;
        }
    }
    return name + (parts == 1 ? "_Hover" : "Hover");
}

} // namespace qel::test
