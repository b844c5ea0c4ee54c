// The product's palette as "UserInterface.xml" writes it: every colour name that the product's views,
// controls, style and colour-scheme editor ask the palette for is a colour of "ui.palette" or the
// hover twin of one (the names the palette answers); the colours whose values are fixed hold them;
// the style's switches, the colour swatch and the palette's list and parameter are in place; in every
// colour scheme of "ColorSchemes.xml" text keeps a contrast of 4.5:1 on its panel and each control's
// drawn foreground and each mark a user looks for (a slider's track, a hint's mouse icon, an opened edit
// box's outline) 3:1 on what
// it is drawn on, with the ramps built by the colour data record.
#include "ProductPaletteSupport.h"
#include "Support/DocumentTree.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicColorData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace qel::test {
namespace {

constexpr char kTagDynamicPalette[] = "ui:dynamic-palette";
constexpr char kPalettePath[] = "ui.palette";
constexpr double kMinTextContrast = 4.5;
constexpr double kMinGraphicContrast = 3.0;

// Text colours and the colours they are drawn on (the pairs Tools/check-palette.py checks as well).
struct TTextPair {
    const char* text;
    const char* panel;
};
constexpr TTextPair kTextPairs[] = {
    {"PanelText", "Panel"},
    {"PanelText", "RealisticPanel"},
    {"PanelTextAlt", "Panel"},
    {"PanelTextAlt", "RealisticPanel"},
    {"BackgroundText", "Background"},
    {"PanelHeaderText", "PanelHeader"},
    {"TitleFrameText", "TitleFrame"},
    {"GroupCaptionText", "GroupCaption"},
    {"LogoText", "Logo"},
    {"AccentText", "Accent"},
    {"SelectionText", "Selection"},
    {"ActionText", "Action"},
    {"WarningText", "Warning"},
    {"ErrorText", "Error"},
    {"ButtonText", "Button"},
    {"ButtonText_Active", "Button_Active"},
    {"ButtonUnderlayText", "Button"},
    {"ButtonUnderlayText_Active", "Button_Active"},
    {"ButtonABText", "Button"}, // the A/B button's face is drawn in "Button"
    {"CheckboxText", "Panel"},
    {"CheckboxMark", "Checkbox"},
    {"IconButtonGlyph", "IconButton"},
    {"KnobLabelsText", "KnobLabels"},
    {"KnobTitle", "Panel"},
    {"KnobValueText", "Panel"},
    {"RulerLabel", "Panel"},
    {"RulerLabelText", "Panel"},
    {"CSSliderText", "Panel"},
    {"LevelMeterText", "Panel"},
    {"EditBoxText", "EditBox"},
    {"ReadOutText", "ReadOut"},
    {"ReadOutLabel", "Panel"},
    {"PopupText", "Popup"},
    {"PopupItemText", "PopupItem"},
    {"PopupHeaderText", "PopupHeader"},
    {"ListItemText", "ListItem"},
    {"TooltipText", "Tooltip"},
    {"StatusBarText", "StatusBar"},
    {"InstanceNameText", "InstanceName"},
    {"PresetNameText", "PresetName"},
    {"MultichangeText", "Multichange"},
    {"TitleBarText", "TitleBar"},
    {"CabSelectorText", "CabSelector"},
    {"ColorEditorText", "Panel"},
};

// Controls' foregrounds and what they are drawn on, each as the ramp entry its art's shade picks (the
// pairs Tools/check-palette.py checks as well): pointer and glyphs in ink (64) on a knob (214) or a
// button face (226), the meter's unlit lamps in its dark edge (110) on the panel (214), the A/B
// button's letters (255) on its face: the current one lit in "Selection", the other in "ButtonAB";
// the marks a user looks for on the settings windows' panel face (226) and the colour editor's
// parameter frame (the panel at 255): a slider's track (170) and its thumb's face (226) on it, a check
// box's outline (188), and the mouse and key icons of the hint lines (ink, in "HIDIcon") on the status
// bar's face and the panel's; the outline of the edit box a click opens (at "EditBoxFrame" itself) on
// the panels it opens on: a knob's value on the knob panels' face (226, flat or not), a preset's or
// bank's name in its list (on the selected row, in "Selection", between rows of the panel at 255), the
// colour editor's web colour on the panel at 255, and the preset's and the instance's names on the
// title bar (206).
struct TGraphicPair {
    const char* what;
    const char* fore;
    int foreShade;
    const char* back;
    int backShade;
};
constexpr TGraphicPair kGraphicPairs[] = {
    {"knob pointer", "KnobIndicator", 64, "Knob", 214},
    {"button glyph", "ButtonText", 64, "Button", 226},
    {"button glyph", "ButtonText", 64, "BypassButton", 226},
    {"meter column", "Action", 110, "Panel", 214},
    {"meter column", "Action", 110, "RealisticPanel", 214},
    {"A/B letter current", "Selection", 255, "Button", 226},
    {"A/B letter not current", "ButtonAB", 255, "Button", 226},
    {"slider track", "CSSliderBarPit", 170, "Panel", 226},
    {"slider track", "CSSliderBarPit", 170, "Panel", 255},
    {"slider thumb", "CSSliderBar", 226, "CSSliderBarPit", 170},
    {"check box outline", "CheckboxMark", 188, "Panel", 226},
    {"check box outline", "CheckboxMark", 188, "Panel", 255},
    {"hint icon", "HIDIcon", 64, "StatusBar", 226},
    {"hint icon", "HIDIcon", 64, "Panel", 226},
    {"opened edit box outline", "EditBoxFrame", 255, "Panel", 226},
    {"opened edit box outline", "EditBoxFrame", 255, "RealisticPanel", 226},
    {"opened edit box outline", "EditBoxFrame", 255, "Panel", 255},
    {"opened edit box outline", "EditBoxFrame", 255, "TitleBar", 206},
    {"opened edit box outline", "EditBoxFrame", 255, "Selection", 255},
};

// Relative luminance of an sRGB colour 0xRRGGBB, as for web text.
double luminance(int32_t rgb) {
    auto channel = [](int32_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16 & 0xFF) + 0.7152 * channel(rgb >> 8 & 0xFF) +
           0.0722 * channel(rgb & 0xFF);
}

double contrastRatio(int32_t a, int32_t b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Entry k (255: the adjusted base colour) of the one ramp a record builds from a colour's inputs.
int32_t rampEntry(const std::map<std::string, std::string>& inputs, int k = 255) {
    CDynamicColorData data(1, false);
    auto number = [&](const char* key) { return std::stod(inputs.at(key)); };
    data.update(parseHexColor(CString(inputs.at(CDynamicColor::kAttrTone).c_str())), -1, -1,
                number(kAttrBrightness), number(CDynamicColor::kAttrContrast), number(kAttrOpacity), 0.0);
    const uint8_t* e = data.getStep(0)->table + 4 * k;
    return int32_t(e[0]) << 16 | int32_t(e[1]) << 8 | int32_t(e[2]);
}

class PaletteDocument : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(doc.parse(readText(QEL_USER_INTERFACE_XML)), "");
        palette = doc.find(kPalettePath);
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(palette->tag, kTagDynamicPalette);
        collect(*palette);
    }
    // Every colour below the palette (a copying colour sits under its parent), by name and by twin.
    void collect(const TDocNode& node) {
        for (const auto& child : node.children) {
            if (child->tag != kTagDynamicColor) continue;
            colors[child->name] = child.get();
            twins.insert(hoverTwinOf(child->name));
            collect(*child);
        }
    }
    bool resolves(const std::string& name) const { return colors.count(name) || twins.count(name); }

    TDocument doc;
    const TDocNode* palette = nullptr;
    std::map<std::string, const TDocNode*> colors;
    std::set<std::string> twins;
};

TEST_F(PaletteDocument, EveryNameTheProductAsksForResolves) {
    for (const TNamedColor& c : kProductColorNames) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.user + ")");
        EXPECT_TRUE(resolves(c.name));
    }
    // The rule the palette names twins by, on the names that show both forms.
    EXPECT_EQ(hoverTwinOf("ButtonABIndicator"), "ButtonABIndicator_Hover");
    EXPECT_EQ(hoverTwinOf("Button_Active"), "Button_ActiveHover");
    EXPECT_EQ(hoverTwinOf("_Foo"), "_Foo_Hover");
}

TEST_F(PaletteDocument, ColoursWithGivenValuesHoldThem) {
    struct TGiven {
        const char* name;
        const char* attr;
        const char* value;
    };
    const TGiven kGiven[] = {
        {"ActionAlt", "brightness", "0"},     {"ActionAlt", "contrast", "0.5"},
        {"ActionAlt", "opacity", "1"},        {"ActionAlt", "tone", "e67933"},
        {"ActionAlt", "tone2", ""},           {"ActionAlt", "tone3", ""},
        {"SpotlightColor", "tone", "fff8d8"}, {"SpotlightColor", "opacity", "0.33"},
        {"Invisible", "opacity", "0"},
    };
    for (const TGiven& g : kGiven) {
        SCOPED_TRACE(std::string(g.name) + " " + g.attr);
        auto it = colors.find(g.name);
        ASSERT_NE(it, colors.end());
        EXPECT_EQ(it->second->get(g.attr), g.value);
    }
    // The look switches are colours whose brightness sign is read as on/off, with an editor range.
    for (const char* name : {"FlatPanels", "LargerPanelBorder", "MeterInnerBorder"}) {
        SCOPED_TRACE(name);
        auto it = colors.find(name);
        ASSERT_NE(it, colors.end());
        EXPECT_EQ(it->second->get("editable-features"), "be");
        EXPECT_TRUE(it->second->has("editable-brightness-min"));
        EXPECT_TRUE(it->second->has("editable-brightness-max"));
    }
}

// The edit box a click opens draws the pieces whose outline has a layer of its own and gives that layer
// "EditBoxFrame", the colour the contrast rows hold for its outline.
TEST_F(PaletteDocument, TheOpenedEditBoxDrawsItsOutlineInItsOwnColour) {
    const TDocNode* popup = doc.find("ui.ui:editbox-popup");
    ASSERT_NE(popup, nullptr);
    ASSERT_FALSE(popup->children.empty());
    const TDocNode& box = *popup->children.front();
    EXPECT_EQ(box.tag, "ui:frame-base");
    EXPECT_EQ(box.get("image-set"), "shared::is.editbox");
    EXPECT_EQ(box.get("image-set-range"), "Focused");
    EXPECT_EQ(box.get("second-layer-color"), "EditBoxFrame");
    EXPECT_TRUE(colors.count("EditBoxFrame"));
}

TEST_F(PaletteDocument, PaletteStyleAndSwatchAreInPlace) {
    EXPECT_EQ(palette->get("color-list"), "ui.palette.color-list");
    const TDocNode* list = doc.find("ui.palette.color-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->tag, "ui:value-list-manual");
    const TDocNode* param = doc.find("ui.palette.ui-param-palette");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->tag, "ui:ui-param");
    EXPECT_EQ(param->get("bridge"), "ui.uicolor-palette-bridge");
    const TDocNode* bridge = doc.find("ui.uicolor-palette-bridge");
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->get("param"), "plugin.modMain.uicolor-params.palette");

    const TDocNode* style = doc.find("ui.style");
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->tag, "ui:style");
    // The look switches follow the user's stored settings, shadows on and the others off by default.
    const std::pair<const char*, const char*> switches[] = {
        {"ui-shadows", "true"}, {"ui-spotlight", "false"}, {"ui-textures", "false"}};
    for (const auto& [name, byDefault] : switches) {
        SCOPED_TRACE(std::string("style switch ") + name);
        const std::string stored = std::string("ui.global-data.") + name;
        EXPECT_EQ(style->get(name), "{*/" + stored + " " + name + "}");
        const TDocNode* setting = doc.find(stored);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->get("storage-type"), "global");
        EXPECT_EQ(setting->get("def-value"), byDefault);
    }

    const TDocNode* swatch = doc.find("ui.color-swatch");
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->tag, "ui:color-swatch");
    std::map<std::string, std::string> byIndex;
    for (const auto& child : swatch->children)
        if (child->get("is-color") == "true") byIndex[child->get("index")] = child->get("color");
    std::set<std::string> accents;
    for (const char* index : {"0", "1", "2", "3", "4"}) {
        SCOPED_TRACE(std::string("swatch index ") + index);
        ASSERT_TRUE(byIndex.count(index));
        EXPECT_TRUE(colors.count(byIndex[index])) << byIndex[index];
        accents.insert(byIndex[index]);
    }
    EXPECT_EQ(accents.size(), 5u) << "one accent per knob panel";
}

TEST_F(PaletteDocument, TextAndControlsKeepTheirContrastInEveryScheme) {
    TDocument schemes;
    ASSERT_EQ(schemes.parse(readText(QEL_PRODUCT_DIR "/ColorSchemes.xml")), "");
    const char* const kInputs[] = {kAttrBrightness, CDynamicColor::kAttrContrast, kAttrOpacity,
                                   CDynamicColor::kAttrTone};
    int schemeCount = 0;
    for (const auto& scheme : schemes.root.children) {
        if (scheme->tag != kTagScheme) continue;
        ++schemeCount;
        // The document's inputs, then what the scheme changes.
        std::map<std::string, std::map<std::string, std::string>> inputs;
        for (const auto& [name, node] : colors)
            for (const char* key : kInputs) inputs[name][key] = node->get(key);
        for (const auto& change : scheme->children) {
            if (change->tag != kTagSchemeColor) continue;
            ASSERT_TRUE(inputs.count(change->name)) << scheme->name << " names " << change->name;
            for (const char* key : kInputs)
                if (change->has(key)) inputs[change->name][key] = change->get(key);
        }
        for (const TTextPair& pair : kTextPairs) {
            SCOPED_TRACE(scheme->name + ": " + pair.text + " on " + pair.panel);
            ASSERT_TRUE(inputs.count(pair.text) && inputs.count(pair.panel));
            EXPECT_GE(contrastRatio(rampEntry(inputs[pair.text]), rampEntry(inputs[pair.panel])),
                      kMinTextContrast);
        }
        for (const TGraphicPair& pair : kGraphicPairs) {
            SCOPED_TRACE(scheme->name + ": " + pair.what + ", " + pair.fore + " " +
                         std::to_string(pair.foreShade) + " on " + pair.back + " " +
                         std::to_string(pair.backShade));
            if (!inputs.count(pair.fore) || !inputs.count(pair.back)) {
                ADD_FAILURE() << "no such colour in the palette";
                continue;
            }
            EXPECT_GE(contrastRatio(rampEntry(inputs[pair.fore], pair.foreShade),
                                    rampEntry(inputs[pair.back], pair.backShade)),
                      kMinGraphicContrast);
        }
    }
    EXPECT_EQ(schemeCount, 15);
}

} // namespace
} // namespace qel::test
