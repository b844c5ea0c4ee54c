// The gradient overlay drawn headless over a known background: multiplier mode against the 16.16
// factor of its formula (with the product's figures), RGB mode's rows, nothing at draw opacity 0, and
// channels kept within 0 ... 255 for negative multipliers.
#include "Support/ClassInfoCheck.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <string>

namespace qel::test {
namespace {

// Background channels: red 200, green 100, blue 240, alpha 0x40 (alpha must survive).
constexpr uint32_t kBackground = 0x40F064C8u;
constexpr int32_t kWidth = 300, kHeight = 200;

uint32_t channel(uint32_t pixel, int32_t k) {
    return (pixel >> (8 * k)) & 0xFFu;
}

class GradientBase : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
    }
    // A gradient over the whole 300 x 200 window with the given attributes, prepared.
    CGradientBase* makeGradient(const std::string& attrs) {
        dropViews();
        EXPECT_EQ(loadViews("width=\"300\" height=\"200\"",
                            "<ui:gradient-base name=\"g\" placement=\"top\" width=\"100%\" height=\"100%\" " +
                                attrs + "/>",
                            toneDecl("Panel", "808080")),
                  "");
        auto* g = at<CGradientBase>("root.g");
        if (g) g->prepareFrame(false);
        return g;
    }
    // The whole window drawn as one tile.
    std::unique_ptr<TTestTile> drawn(CGradientBase* g) {
        auto t = std::make_unique<TTestTile>(0, 0, kWidth, kHeight, kBackground);
        drawViewInTile(g, t->tile);
        return t;
    }
};

// The factor of the formula, f = trunc((m - 1) x op x 65536 + 65536), applied to one byte.
uint32_t scaledByte(uint32_t c, double m, double op) {
    const auto f = int64_t((m - 1.0) * op * 65536.0 + 65536.0);
    const int64_t v = (int64_t(c) * f) >> 16;
    return uint32_t(v > 255 ? 255 : v);
}

TEST_F(GradientBase, MultiplierModeScalesEachRowByItsFactor) {
    struct TCase {
        const char* what;
        const char* attrs;
        double op, top, center, bottom;
    };
    for (const TCase& c : {
             TCase{"all multipliers 1: unchanged", "mult-top=\"1\" mult-center=\"1\" mult-bottom=\"1\"", 1.0,
                   1, 1, 1},
             TCase{"the product's panel shading at op 0.66",
                   "mult-top=\"1\" mult-center=\"1.2\" mult-bottom=\"1\" draw-opacity=\"0.66\"", 0.66, 1, 1.2,
                   1},
             TCase{"centre 1.2 at op 1", "mult-top=\"1\" mult-center=\"1.2\" mult-bottom=\"1\"", 1.0, 1, 1.2,
                   1},
             TCase{"falling from 1.5 to 0.5", "mult-top=\"1.5\" mult-center=\"1\" mult-bottom=\"0.5\"", 1.0,
                   1.5, 1, 0.5},
         }) {
        SCOPED_TRACE(c.what);
        CGradientBase* g = makeGradient(c.attrs);
        ASSERT_NE(g, nullptr);
        auto t = drawn(g);
        for (int32_t y = 0; y < kHeight; ++y) {
            const double tt = double(y) / kHeight;
            const double m = tt < 0.5 ? c.top * (1 - 2 * tt) + c.center * 2 * tt
                                      : c.center * (2 - 2 * tt) + c.bottom * (2 * tt - 1);
            for (int32_t x : {0, 137, kWidth - 1}) {
                const uint32_t p = t->at(x, y);
                ASSERT_EQ(p >> 24, kBackground >> 24) << "row " << y;
                for (int32_t k = 0; k < 3; ++k)
                    ASSERT_EQ(channel(p, k), scaledByte(channel(kBackground, k), m, c.op))
                        << "row " << y << " channel " << k;
            }
        }
    }
}

TEST_F(GradientBase, ProductFiguresOfTheMiddleRow) {
    EXPECT_EQ(CGradientBase::fixedFactor(1.2, 0.66), 74186);
    EXPECT_EQ(CGradientBase::fixedFactor(1.2, 1.0), 78643);
    EXPECT_EQ(CGradientBase::fixedFactor(1.0, 0.66), 65536);
    CGradientBase* g =
        makeGradient("mult-top=\"1\" mult-center=\"1.2\" mult-bottom=\"1\" draw-opacity=\"0.66\"");
    ASSERT_NE(g, nullptr);
    auto t = drawn(g);
    // Red 200 becomes 226, blue 240 caps at 255 in the middle row (which belongs to the lower half).
    EXPECT_EQ(channel(t->at(10, 100), 0), 226u);
    EXPECT_EQ(channel(t->at(10, 100), 2), 255u);
    EXPECT_EQ(t->at(10, 0), kBackground);
    g = makeGradient("mult-top=\"1\" mult-center=\"1.2\" mult-bottom=\"1\"");
    ASSERT_NE(g, nullptr);
    // Green 100 becomes 119 at op 1.
    EXPECT_EQ(channel(drawn(g)->at(10, 100), 1), 119u);
}

TEST_F(GradientBase, RgbModePaintsAnOpaqueRamp) {
    CGradientBase* g = makeGradient("is-rgb-mode=\"true\" color-top=\"0x102030\" color-center=\"0xF08040\" "
                                    "color-bottom=\"0x0000FF\" draw-opacity=\"0.3\"");
    ASSERT_NE(g, nullptr);
    auto t = drawn(g);
    EXPECT_EQ(t->at(5, 0), 0xFF302010u);     // top colour, bytes red | green << 8 | blue << 16
    EXPECT_EQ(t->at(299, 100), 0xFF4080F0u); // t = 0.5 exactly: the centre colour
    // A quarter of the way: halfway between top and centre, rounded half away from zero.
    const uint32_t quarter = t->at(0, 50);
    EXPECT_EQ(channel(quarter, 0), uint32_t(roundToInt32((0x10 + 0xF0) / 2.0)));
    EXPECT_EQ(channel(quarter, 1), uint32_t(roundToInt32((0x20 + 0x80) / 2.0)));
    EXPECT_EQ(channel(quarter, 2), uint32_t(roundToInt32((0x30 + 0x40) / 2.0)));
    for (int32_t y = 0; y < kHeight; ++y) ASSERT_EQ(t->at(7, y) >> 24, 0xFFu) << "row " << y;
}

TEST_F(GradientBase, NothingChangesAtDrawOpacityZero) {
    for (const char* attrs : {"mult-top=\"3\" mult-center=\"0\" mult-bottom=\"2\" draw-opacity=\"0\"",
                              "is-rgb-mode=\"true\" color-top=\"0xFF0000\" draw-opacity=\"0\""}) {
        SCOPED_TRACE(attrs);
        CGradientBase* g = makeGradient(attrs);
        ASSERT_NE(g, nullptr);
        auto t = drawn(g);
        for (int32_t y = 0; y < kHeight; y += 7)
            for (int32_t x = 0; x < kWidth; x += 11) ASSERT_EQ(t->at(x, y), kBackground);
    }
}

TEST_F(GradientBase, NegativeAndHugeMultipliersStayWithinTheChannel) {
    CGradientBase* g = makeGradient("mult-top=\"-2\" mult-center=\"1\" mult-bottom=\"1e300\"");
    ASSERT_NE(g, nullptr);
    auto t = drawn(g);
    // A negative factor darkens to black, never wraps; a huge one saturates.
    EXPECT_EQ(t->at(3, 0), kBackground & 0xFF000000u);
    EXPECT_EQ(t->at(3, kHeight - 1), (kBackground & 0xFF000000u) | 0x00FFFFFFu);
}

TEST_F(GradientBase, FillsRegisterWithTheViewRowsAndStartZeroed) {
    EXPECT_EQ(registrationProblems<CGradientBase>(kTagGradientBase, CView::initClassInfo, {}), "");
    EXPECT_EQ(registrationProblems<CSpotlightBase>(kTagSpotlightBase, CView::initClassInfo, {}), "");
    CObject* madeGradient = CGradientBase::create();
    auto* gradient = static_cast<CGradientBase*>(madeGradient);
    EXPECT_FALSE(gradient->isRgbMode);
    EXPECT_EQ(gradient->multTop + gradient->multCenter + gradient->multBottom, 0.0);
    EXPECT_EQ(gradient->topColor[0] | gradient->centerColor[1] | gradient->bottomColor[2], 0);
    madeGradient->destroy();
    CObject* madeSpot = CSpotlightBase::create();
    auto* spot = static_cast<CSpotlightBase*>(madeSpot);
    EXPECT_EQ(spot->color, nullptr);
    EXPECT_FALSE(spot->isGeometryDirty);
    EXPECT_EQ(spot->radius + spot->brightness + spot->lastIntensity + spot->tail, 0.0);
    madeSpot->destroy();
}

} // namespace
} // namespace qel::test
