// The spotlight overlay: its falloff table against the curve's formula and the product's figures, the
// length texts of its geometry (percentages, units at a window scale, offsets that follow the box), the
// blend of its pixels on a black background, and the guards (radius not positive or not finite, an
// index beyond any integer, weights above one, no colour).
#include "Other/CColor.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>

namespace qel::test {
namespace {

constexpr uint32_t kBlack = 0x80000000u; // alpha 0x80 must survive
constexpr int32_t kWidth = 300, kHeight = 200;

// The falloff of the light at table point k, from its formula.
double curve(double k) {
    const double x = 0.07 * k;
    return (11.768513091756 - x) /
           (11.768513091756 + 0.7445819484211781 * k + (x * x + 5.82967906616499) * x * x);
}

class SpotlightBase : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
    }
    // A spotlight over the whole 300 x 200 window in the colour "Light" (tone e0c080), prepared.
    CSpotlightBase* makeSpot(const std::string& attrs) {
        dropViews();
        EXPECT_EQ(loadViews("width=\"300\" height=\"200\"",
                            "<ui:spotlight-base name=\"s\" placement=\"top\" width=\"100%\" height=\"100%\" "
                            "color=\"Light\" " +
                                attrs + "/>",
                            toneDecl("Panel", "808080") + toneDecl("Light", "e0c080")),
                  "");
        auto* s = at<CSpotlightBase>("root.s");
        if (s) s->prepareFrame(false);
        return s;
    }
    std::unique_ptr<TTestTile> drawn(CSpotlightBase* s) {
        auto t = std::make_unique<TTestTile>(0, 0, kWidth, kHeight, kBlack);
        drawViewInTile(s, t->tile);
        return t;
    }
    // The pixel the blend gives black at weight a (alpha units), from the light colour's entry 255.
    uint32_t blackBlended(int32_t a) {
        const uint32_t light = rampPixel(paletteColor("Light"), 255);
        uint32_t out = kBlack & 0xFF000000u;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t c = int32_t((light >> (8 * k)) & 0xFFu);
            out |= uint32_t(int32_t(std::floor(double(c) * a / 32768.0))) << (8 * k);
        }
        return out;
    }
};

TEST_F(SpotlightBase, TableFollowsTheCurveScaledByTheIntensity) {
    CSpotlightBase* s = makeSpot("brightness=\"0.33\" center-x=\"50%\" center-y=\"50%\" radius=\"100\"");
    ASSERT_NE(s, nullptr);
    const double opacity = paletteColor("Light")->opacity;
    const double intensity = opacity * 32768.0 * 0.33;
    for (int32_t k = 0; k < CSpotlightBase::kTableSize; ++k)
        ASSERT_NEAR(s->table[k], intensity * curve(k), 1e-9);
    EXPECT_NEAR(s->tail, intensity * curve(100), 1e-9);
    // The product's figures: 1 at the centre, about 0.105 at the radius, 0.0017197 beyond the table.
    EXPECT_DOUBLE_EQ(s->weightAt(0.0) / intensity, 1.0);
    EXPECT_NEAR(s->weightAt(32.142857142857) / intensity, 0.105, 0.001);
    EXPECT_NEAR(s->weightAt(250.0) / intensity, 0.0017197, 1e-7);
    EXPECT_NEAR(curve(10), 0.496, 0.001);
}

TEST_F(SpotlightBase, PixelsBlendTowardTheLightByTheirWeight) {
    CSpotlightBase* s = makeSpot("brightness=\"0.33\" center-x=\"50%\" center-y=\"50%\" radius=\"100\"");
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->centerX, 150.0);
    EXPECT_DOUBLE_EQ(s->centerY, 100.0);
    EXPECT_DOUBLE_EQ(s->radius, 100.0);
    auto t = drawn(s);
    const double intensity = paletteColor("Light")->opacity * 32768.0 * 0.33;
    // The centre pixel at I / 32768; others at the interpolated weight of their squared distance.
    EXPECT_EQ(t->at(150, 100), blackBlended(int32_t(intensity)));
    for (auto [x, y] : {std::pair{170, 100}, {150, 190}, {10, 10}, {299, 199}, {233, 141}}) {
        SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
        const double k = (std::pow(x - 150.0, 2) + std::pow(y - 100.0, 2)) * std::pow(1.5 / 100, 2) / 0.07;
        const int32_t i = int32_t(k);
        const double v =
            k < 100 ? intensity * (curve(i) + (curve(i + 1) - curve(i)) * (k - i)) : intensity * curve(100);
        EXPECT_EQ(t->at(x, y), blackBlended(int32_t(v)));
    }
}

TEST_F(SpotlightBase, LengthTextsReadPercentagesAndScaledUnits) {
    CSpotlightBase* s = makeSpot("radius=\"320\" center-x=\"12.5\" center-y=\"1,5e1\" offset-x=\"x\"");
    ASSERT_NE(s, nullptr);
    s->area->windowScale->totalScale = 2.0;
    s->updateGeometry();
    EXPECT_DOUBLE_EQ(s->radius, 640.0);
    EXPECT_DOUBLE_EQ(s->centerX, 25.0); // "x" counts as 0
    EXPECT_DOUBLE_EQ(s->centerY, 30.0);
    s = makeSpot("radius=\"50%\"");
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->radius, 150.0); // half the larger side of 300 x 200
}

TEST_F(SpotlightBase, TheLightFollowsAQuarterOfTheBoxMove) {
    CSpotlightBase* s = makeSpot("use-window-size-center=\"true\" center-x=\"30%\" center-y=\"20%\" "
                                 "offset-x=\"-75%\" offset-y=\"-75%\" radius=\"320\"");
    ASSERT_NE(s, nullptr);
    auto lightAt = [&](double boxX, double boxY) {
        const TAreaRect box{boxX, boxY, 100, 50};
        EXPECT_EQ(errorText(s->handleViewAreaUpdate(box, box)), "");
        s->prepareDraw();
        return std::pair{s->lastTotalBox.x + s->centerX, s->lastTotalBox.y + s->centerY};
    };
    const auto [x0, y0] = lightAt(40, 20);
    EXPECT_DOUBLE_EQ(x0, 0.3 * kWidth + 0.25 * 40);
    EXPECT_DOUBLE_EQ(y0, 0.2 * kHeight + 0.25 * 20);
    const auto [x1, y1] = lightAt(80, 20);
    EXPECT_DOUBLE_EQ(x1 - x0, 10.0);
    EXPECT_DOUBLE_EQ(y1, y0);
}

TEST_F(SpotlightBase, DrawOpacityDoesNotChangeTheBlend) {
    const std::string attrs = "brightness=\"0.8\" center-x=\"40%\" center-y=\"30%\" radius=\"120\"";
    auto plain = drawn(makeSpot(attrs));
    auto halved = drawn(makeSpot(attrs + " draw-opacity=\"0.5\""));
    for (int32_t y = 0; y < kHeight; y += 5)
        for (int32_t x = 0; x < kWidth; x += 5)
            ASSERT_EQ(plain->at(x, y), halved->at(x, y)) << x << ", " << y;
    EXPECT_NE(plain->at(120, 60), kBlack);
}

TEST_F(SpotlightBase, Guards) {
    struct TCase {
        const char* what;
        const char* attrs;
    };
    for (const TCase& c :
         {TCase{"radius 0", "brightness=\"1\" radius=\"0\""}, TCase{"radius absent", "brightness=\"1\""},
          TCase{"negative radius", "brightness=\"1\" radius=\"-10\""},
          TCase{"infinite radius", "brightness=\"1\" radius=\"1e400\""}}) {
        SCOPED_TRACE(c.what);
        CSpotlightBase* s = makeSpot(c.attrs);
        ASSERT_NE(s, nullptr);
        auto t = drawn(s);
        for (int32_t y = 0; y < kHeight; y += 9)
            for (int32_t x = 0; x < kWidth; x += 9) ASSERT_EQ(t->at(x, y), kBlack);
    }
    {
        SCOPED_TRACE("a tiny radius puts every index far beyond an integer: the tail everywhere else");
        CSpotlightBase* s = makeSpot("brightness=\"1\" center-x=\"10.5\" center-y=\"10.5\" radius=\"1e-8\"");
        ASSERT_NE(s, nullptr);
        auto t = drawn(s);
        EXPECT_EQ(t->at(200, 150), blackBlended(int32_t(s->tail)));
    }
    {
        SCOPED_TRACE("a weight above one is held at the light colour");
        CSpotlightBase* s = makeSpot("brightness=\"5\" center-x=\"50%\" center-y=\"50%\" radius=\"100\"");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(drawn(s)->at(150, 100),
                  (rampPixel(paletteColor("Light"), 255) & 0x00FFFFFFu) | (kBlack & 0xFF000000u));
    }
    {
        SCOPED_TRACE("no colour: nothing drawn");
        CSpotlightBase* s = makeSpot("brightness=\"1\" center-x=\"50%\" center-y=\"50%\" radius=\"100\"");
        ASSERT_NE(s, nullptr);
        s->color = nullptr;
        s->prepareDraw();
        EXPECT_EQ(drawn(s)->at(150, 100), kBlack);
    }
}

} // namespace
} // namespace qel::test
