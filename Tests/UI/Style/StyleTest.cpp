// The style: every combination of its six switches against the documented outputs, the redraw of every
// registered window's root view, the palette's update notification reaching it, and the defaults that
// apply without switch colours or window shared data.
#include "Core/CConsole.h"
#include "UI/CDynamicColor.h"
#include "UI/CStyle.h"
#include "WindowTestSupport.h"

#include <string>
#include <vector>

namespace qel::test {
namespace {

// Loads a palette, a style and two windows into a UI tree, changes the style's switches and
// compares its output attributes with a table written as code. Three switches are palette colours,
// whose changes reach the style through a queued notification; the other three are attributes of
// the style and act at once. One function computes the expected values and another compares them,
// so the tests differ only in how they bring the style into a state. The root views' dirty flags
// show whether the windows were asked to redraw.
constexpr const char* kStylePath = "ui.style";
constexpr const char* kToolRendererPath = "ui.tool-window.window-renderer";
constexpr const char* kFlatPanelsPath = "ui.palette.FlatPanels";
constexpr const char* kLargerBorderPath = "ui.palette.LargerPanelBorder";
constexpr const char* kMeterBorderPath = "ui.palette.MeterInnerBorder";

// A switch colour of the palette with the given brightness (its switch is on above 0).
std::string switchColor(const char* name, const char* brightness) {
    return std::string("<ui:dynamic-color name=\"") + name +
           "\" palette=\"ui.palette\" tone=\"808080\" brightness=\"" + brightness +
           "\" contrast=\"0.5\" opacity=\"1\" editable-features=\"be\" editable-brightness-min=\"0\" "
           "editable-brightness-max=\"1\" gradient-size=\"1\"/>";
}

// What the style must show for one combination of switches.
struct TExpected {
    // The text outputs are compared character by character, so "1" and "1.0" would count as
    // different.
    const char* titleFrameSpread;
    const char* titleFrameCaptionBorder;
    const char* titleFrameSpreadOverlays;
    const char* meterInnerBorder;
    const char* meterInnerBorderSpread;
    const char* meterInnerBorderSpread2;
    int32_t isGlobalLightHidden;
    int32_t isShadowHidden;
    double overlayGradientOpacity;
    double scrollerShadowOpacity;
    double overlayTextureOpacity;
    double overlayTextureOpacityBg;
    const char* panelColor;
    const char* panelGradientColor;
};

// The field order matters: the tests fill this struct by position, both from the bits of a counter
// and from a plain list of six values.
struct TSwitches {
    bool flat, larger, meter, shadows, spotlight, textures;
};

// The documented table of the style's outputs.
TExpected expectedFor(const TSwitches& s) {
    // Example, the product's start with flat and shadows on and the rest off: spread "1", caption
    // border "B5.5", light hidden 1, shadow hidden 0, gradient opacity 0, scroller shadow 0.33,
    // both texture opacities 0, and the colours "Panel" and "RealisticPanelGradient".
    TExpected e{};
    e.titleFrameSpread = s.larger ? "0.25" : "1";
    e.titleFrameCaptionBorder = s.larger ? "B4" : "B5.5";
    e.titleFrameSpreadOverlays = s.larger ? "-1.75" : "-1";
    e.meterInnerBorder = s.meter ? "1" : "0";
    e.meterInnerBorderSpread = s.meter ? "3" : "2";
    e.meterInnerBorderSpread2 = s.meter ? "5" : "4";
    e.isGlobalLightHidden = s.spotlight ? 0 : 1;
    e.isShadowHidden = s.shadows ? 0 : 1;
    // Flat panels win over the spotlight: the gradient is then 0 either way. Only on panels that
    // are not flat does the spotlight lower it from 1.0 to 0.66.
    if (s.flat)
        e.overlayGradientOpacity = 0.0;
    else
        e.overlayGradientOpacity = s.spotlight ? 0.66 : 1.0;
    e.scrollerShadowOpacity = s.shadows ? 0.33 : 0.0;
    if (s.textures)
        e.overlayTextureOpacity = s.flat ? 0.75 : 1.0;
    else
        e.overlayTextureOpacity = s.flat ? 0.0 : 0.33;
    // Unlike the overlay's own opacity, the background value depends on textures alone; flat
    // panels do not change it.
    e.overlayTextureOpacityBg = s.textures ? 1.0 : 0.0;
    // "RealisticPanel" appears in one case only, with textures and flat panels both off. The
    // gradient colour below ignores the flat switch.
    if (s.textures)
        e.panelColor = "Panel";
    else
        e.panelColor = s.flat ? "Panel" : "RealisticPanel";
    e.panelGradientColor = s.textures ? "PanelGradient" : "RealisticPanelGradient";
    return e;
}

// The checks are non-fatal, so one wrong combination lists all its differing outputs at once, next
// to the trace text of the caller.
void expectOutputs(const CObject* style, const TExpected& e) {
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameSpread).toStdString(), e.titleFrameSpread);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameCaptionBorder).toStdString(),
              e.titleFrameCaptionBorder);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameSpreadOverlays).toStdString(),
              e.titleFrameSpreadOverlays);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrMeterInnerBorder).toStdString(), e.meterInnerBorder);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrMeterInnerBorderSpread).toStdString(),
              e.meterInnerBorderSpread);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrMeterInnerBorderSpread2).toStdString(),
              e.meterInnerBorderSpread2);
    EXPECT_EQ(style->getAttrInt(CStyle::kAttrIsGlobalLightHidden), e.isGlobalLightHidden);
    EXPECT_EQ(style->getAttrInt(kAttrIsShadowHidden), e.isShadowHidden);
    // The opacities are compared with the few units of rounding that EXPECT_DOUBLE_EQ allows, the
    // integer flags above exactly.
    EXPECT_DOUBLE_EQ(style->getAttrReal(CStyle::kAttrOverlayGradientOpacity), e.overlayGradientOpacity);
    EXPECT_DOUBLE_EQ(style->getAttrReal(CStyle::kAttrScrollerShadowOpacity), e.scrollerShadowOpacity);
    EXPECT_DOUBLE_EQ(style->getAttrReal(CStyle::kAttrOverlayTextureOpacity), e.overlayTextureOpacity);
    EXPECT_DOUBLE_EQ(style->getAttrReal(CStyle::kAttrOverlayTextureOpacityBg), e.overlayTextureOpacityBg);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrPanelColor).toStdString(), e.panelColor);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrPanelGradientColor).toStdString(), e.panelGradientColor);
}

// The main window and a tool window, the palette with the three switch colours (all off but flat
// panels, as the product starts) and the style.
class Style : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({styleCreatorTable}), "");
    }

    // Builds the whole document from parts and returns the load error for the caller to assert.
    // Without shared data the windows are left out too, so the style has nothing to redraw.
    std::string loadStyle(const std::string& paletteBody, const std::string& styleAttrs,
                          bool withSharedData = true) {
        const std::string windows =
            withSharedData
                ? mainWindow("", "", "") +
                      "<ui:view name=\"tool-window\" is-root-view=\"true\" width=\"50\" height=\"40\">"
                      "<test:window-renderer name=\"window-renderer\"/></ui:view>"
                : std::string();
        const std::string error =
            tree.load(std::string("<doc><ui:ui-event-bridge name=\"ui\">") +
                      (withSharedData ? "<ui:window-shared-data name=\"window-shared-data\"/>" : "") +
                      "<ui:value-list-manual name=\"colors\"/><ui:dynamic-palette name=\"palette\" "
                      "color-list=\"ui.colors\">" +
                      paletteBody + "</ui:dynamic-palette><ui:style name=\"style\" " + styleAttrs + "/>" +
                      windows + "</ui:ui-event-bridge></doc>");
        // Without a palette parameter the palette has no data to apply: its colours are made ready here
        // as applying data would, so that each later change of theirs rebuilds and notifies.
        if (auto* palette = tree.at<CDynamicPalette>("ui.palette")) {
            for (const auto& node : palette->getColorMap()) {
                // The flag is set before recompute, so that this first recompute already counts as
                // a change of a ready colour.
                node.value->isReady = true;
                EXPECT_EQ(errorText(node.value->recompute()), "");
            }
        }
        // Delivers what the recomputes queued, so that a test starts from a settled style and no
        // old notification arrives in the middle of it.
        tree.system.runPending();
        // The lookup happens even after a failed load, so tests check the returned error and this
        // pointer before they use the style.
        style = tree.at<CStyle>(kStylePath);
        shared = tree.at<CWindowSharedData>(kWindowSharedDataPath);
        return error;
    }

    // Flat panels, larger border and meter border come from colour brightness, while shadows,
    // spotlight and textures are attributes of the style itself.
    std::string loadSwitches() {
        return loadStyle(switchColor("FlatPanels", "1") + switchColor("LargerPanelBorder", "0") +
                             switchColor("MeterInnerBorder", "0"),
                         "ui-shadows=\"true\" ui-spotlight=\"false\" ui-textures=\"false\"");
    }

    // The views are looked up by path on each call, so this list is for use only while both
    // windows exist.
    std::vector<CView*> roots() { return {view(kMainWindowPath), view("ui.tool-window")}; }
    void cleanRoots() {
        // Clearing the flags first means that a flag found set later comes from the steps in
        // between.
        for (CView* root : roots()) root->isWhollyDirty = false;
    }

    // Sets a colour's brightness as the colour editor does; the palette's notification is delivered.
    void setBrightness(const char* colorPath, bool on) {
        auto* color = tree.at<CDynamicColor>(colorPath);
        ASSERT_NE(color, nullptr);
        ASSERT_EQ(errorText(color->setAttributeDouble(CString(kAttrBrightness), on ? 1.0 : 0.0, true)), "");
        // The style learns of a colour change only when the queued notification runs; without this
        // line the outputs would still show the old switch.
        tree.system.runPending();
    }
    // Nothing is run afterwards, unlike for a colour: the style must have updated its outputs by
    // the time setAttribute returns.
    void setInput(const char* name, bool on) {
        ASSERT_EQ(errorText(style->setAttribute(CString(name), CString(on ? "true" : "false"), true)), "");
    }

    CStyle* style = nullptr;
};

TEST_F(Style, EveryCombinationOfSwitchesGivesTheDocumentedOutputsAndRedrawsEveryWindow) {
    ASSERT_EQ(loadSwitches(), "");
    ASSERT_NE(style, nullptr);
    // Both windows must be registered in the shared data, since the redraw checks below expect
    // each of their root views to be reached.
    ASSERT_EQ(shared->getWindowPaths().size(), 2u);
    // Six switches give 64 combinations, one bit each from flat at bit 0 to textures at bit 5. For
    // example, 10 is 2 + 8, larger border and shadows on: spread "0.25", gradient opacity 1.0,
    // texture opacity 0.33 and panel colour "RealisticPanel".
    for (int32_t bits = 0; bits < 64; ++bits) {
        const TSwitches s{(bits & 1) != 0, (bits & 2) != 0,  (bits & 4) != 0,
                          (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0};
        SCOPED_TRACE("flat " + std::to_string(s.flat) + ", larger border " + std::to_string(s.larger) +
                     ", meter inner border " + std::to_string(s.meter) + ", shadows " +
                     std::to_string(s.shadows) + ", spotlight " + std::to_string(s.spotlight) +
                     ", textures " + std::to_string(s.textures));
        // Every switch is set on every pass, so a combination does not depend on what the previous
        // one left behind.
        setBrightness(kFlatPanelsPath, s.flat);
        setBrightness(kLargerBorderPath, s.larger);
        setBrightness(kMeterBorderPath, s.meter);
        setInput(CStyle::kAttrUiShadows, s.shadows);
        setInput(CStyle::kAttrUiSpotlight, s.spotlight);
        // The flags are cleared just before the last input, so that input alone must redraw both
        // windows. Textures stays false for the first 32 passes, so setting an input to the value
        // it already has must redraw as well.
        cleanRoots();
        setInput(CStyle::kAttrUiTextures, s.textures);
        expectOutputs(style, expectedFor(s));
        for (CView* root : roots()) EXPECT_TRUE(root->isWhollyDirty) << root->getFullName().toStdString();
    }
}

TEST_F(Style, APaletteChangeOfASwitchColourReachesTheStyle) {
    ASSERT_EQ(loadSwitches(), "");
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameSpread).toStdString(), "1") << "as loaded";
    EXPECT_EQ(style->getAttrInt(kAttrIsShadowHidden), 0) << "as loaded";
    setBrightness(kLargerBorderPath, true);
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameSpread).toStdString(), "0.25");
    EXPECT_EQ(style->getAttrString(CStyle::kAttrTitleFrameCaptionBorder).toStdString(), "B4");

    // "ui-flat-panels" only asks for an update: the switch is the colour's.
    setBrightness(kFlatPanelsPath, false);
    ASSERT_EQ(errorText(style->setAttribute(CString(CStyle::kAttrUiFlatPanels), CString("true"), true)), "");
    // Textures are off, so the flat switch decides this colour. It would read "Panel" if the
    // attribute's "true" were taken as the switch.
    EXPECT_EQ(style->getAttrString(CStyle::kAttrPanelColor).toStdString(), "RealisticPanel");

    // A closed window is no longer redrawn.
    CView* tool = view("ui.tool-window");
    // Destroying the view also removes its path from the shared data, as the next check shows. The
    // pointer must not be used after this.
    tool->destroy();
    ASSERT_EQ(shared->getWindowPaths().size(), 1u);
    // Only the main window's flag is cleared here; roots() would still ask for the tool window
    // that is gone.
    view(kMainWindowPath)->isWhollyDirty = false;
    setInput(CStyle::kAttrUiSpotlight, true);
    EXPECT_TRUE(view(kMainWindowPath)->isWhollyDirty);
    // The flat switch was turned off above, so the spotlight now shows in the gradient: 0.66 where
    // 1.0 applied before.
    EXPECT_DOUBLE_EQ(style->getAttrReal(CStyle::kAttrOverlayGradientOpacity), 0.66);
}

TEST_F(Style, WithoutSwitchColoursOrSharedDataTheDefaultsApply) {
    // The capture starts before the load, so it also catches lines that the style logs while the
    // tree is being built.
    CConsoleCapture console;
    ASSERT_EQ(loadStyle("", "", false), "");
    ASSERT_NE(style, nullptr);
    // The missing shared data must not make the update fail: the error text stays empty and the
    // outputs are still set.
    ASSERT_EQ(errorText(style->update()), "");
    // With nothing to read, flat panels counts as on and the other five as off. Shadows are off
    // here, unlike at the product's start, so shadow hidden is 1 and the scroller shadow 0.
    expectOutputs(style, expectedFor({true, false, false, false, false, false}));
    std::string log;
    // The lines are joined because the message is only searched for; other lines may stand around
    // it.
    for (const std::string& line : console.lines()) log += line;
    EXPECT_NE(log.find("Target object not found: ui.window-shared-data"), std::string::npos) << log;
}

} // namespace
} // namespace qel::test
