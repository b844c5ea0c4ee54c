// The product's palette as "UserInterface.xml" writes it: every colour name that the product's views,
// controls, style and colour-scheme editor ask the palette for is a colour of "ui.palette" or the
// hover twin of one (the names the palette answers); the colours whose values are fixed hold them;
// the style's switches, the colour swatch and the palette's list and parameter are in place.
#include "ProductPaletteNames.h"
#include "Support/DocumentTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qel::test {
namespace {

constexpr char kTagDynamicColor[] = "ui:dynamic-color";
constexpr char kTagDynamicPalette[] = "ui:dynamic-palette";
constexpr char kPalettePath[] = "ui.palette";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PaletteDocument : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(doc.parse(readText(QEL_PRODUCT_DIR "/UserInterface.xml")), "");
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
    EXPECT_EQ(style->get("ui-shadows"), "true");
    EXPECT_EQ(style->get("ui-spotlight"), "false");
    EXPECT_EQ(style->get("ui-textures"), "false");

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

} // namespace
} // namespace qel::test
