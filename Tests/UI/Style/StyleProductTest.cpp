// The product's style "ui.style", loaded with "UserInterface.xml" on a started product instance: as
// the product starts (flat panels, shadows, no spotlight, no textures) and after the user switches on
// the larger panel borders in the palette.
#include "UI/CDynamicColor.h"
#include "UI/CStyle.h"
#include "UIProductSupport.h"

namespace qel::test {
namespace {

// Reads the style's output attributes from a running product and checks them against the starting
// look, then turns one palette switch on and waits for the outputs to follow. The fixture
// registers the style's creators before the base class starts the product, and looks the style up
// again for each test. Palette data and style updates arrive with a delay, so the test waits on
// conditions before it reads results that depend on them.
class ProductStyle : public UIProductTest {
protected:
    static void SetUpTestSuite() {
        // The result is kept and asserted in SetUp, so a failed registration stops each test
        // there, before the style is used.
        styleError = registerCreatorTablesOnce({styleCreatorTable});
        UIProductTest::SetUpTestSuite();
    }
    void SetUp() override {
        ASSERT_EQ(styleError, "");
        UIProductTest::SetUp();
        style = dynamic_cast<CStyle*>(editor->findObject(S("ui.style")));
        ASSERT_NE(style, nullptr);
    }
    std::string text(const char* name) const { return style->getAttrString(name).toStdString(); }

    static inline std::string styleError;
    CStyle* style = nullptr;
};

TEST_F(ProductStyle, StartsFlatWithShadowsAndFollowsTheLargerBorderSwitch) {
    auto* largerBorder = dynamic_cast<CDynamicColor*>(editor->findObject(S("ui.palette.LargerPanelBorder")));
    ASSERT_NE(largerBorder, nullptr);
    // Until the colour is ready the palette has not applied its data, and the outputs below could
    // not be relied on.
    ASSERT_TRUE(runUntil([&] { return largerBorder->isReady; })) << "the palette applied its data";

    EXPECT_EQ(text(CStyle::kAttrPanelColor), "Panel");
    EXPECT_EQ(text(CStyle::kAttrPanelGradientColor), "RealisticPanelGradient");
    EXPECT_EQ(style->getAttrReal(CStyle::kAttrOverlayGradientOpacity), 0.0) << "flat panels";
    EXPECT_EQ(style->getAttrReal(CStyle::kAttrOverlayTextureOpacity), 0.0);
    EXPECT_EQ(style->getAttrReal(CStyle::kAttrScrollerShadowOpacity), 0.33);
    EXPECT_EQ(style->getAttrInt(kAttrIsShadowHidden), 0);
    EXPECT_EQ(style->getAttrInt(CStyle::kAttrIsGlobalLightHidden), 1);
    EXPECT_EQ(text(CStyle::kAttrTitleFrameSpread), "1");
    EXPECT_EQ(text(CStyle::kAttrMeterInnerBorder), "0");

    ASSERT_EQ(errorText(largerBorder->setAttribute(S(kAttrBrightness), S("1"), true)), "");
    // The change reaches the style later, so the test polls for one output to go from "1" to
    // "0.25". The other two are then read without another wait.
    EXPECT_TRUE(runUntil([&] { return text(CStyle::kAttrTitleFrameSpread) == "0.25"; }));
    EXPECT_EQ(text(CStyle::kAttrTitleFrameCaptionBorder), "B4");
    EXPECT_EQ(text(CStyle::kAttrTitleFrameSpreadOverlays), "-1.75");
}

} // namespace
} // namespace qel::test
