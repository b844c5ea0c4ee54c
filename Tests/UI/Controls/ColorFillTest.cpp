// The colour fill: its tag makes it with the view's rows, and it paints its own area, clipped to the
// tile, with entry 255 of its fill colour at the view's opacity; white while the colour has no ramp.
#include "Support/ClassInfoCheck.h"
#include "UI/Controls/CColorFill.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewDrawSupport.h"

namespace qel::test {
namespace {

constexpr uint32_t kFillBackground = 0xFF203040u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

class ColorFill : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
    }
    // A fill of 20 x 10 at (10, 5) in a 40 x 30 root; the test's tile covers the whole root.
    CColorFill* loadFill(const char* attrs) {
        EXPECT_EQ(loadViews("width=\"40\" height=\"30\"",
                            std::string("<ui:color-fill name=\"f\" placement=\"overlay\" ") + attrs + "/>",
                            toneDecl("Panel", "808080")),
                  "");
        auto* fill = at<CColorFill>("root.f");
        if (fill) {
            EXPECT_EQ(errorText(fill->handleViewAreaUpdate({10, 5, 20, 10}, {10, 5, 20, 10})), "");
        }
        return fill;
    }
};

TEST_F(ColorFill, RegisteredWithTheViewsRows) {
    EXPECT_EQ(registrationProblems<CColorFill>(kTagColorFill, CView::initClassInfo, {}), "");
    CObject* made = CColorFill::create();
    auto* fill = static_cast<CColorFill*>(made);
    EXPECT_EQ(fill->fillColor.opacity, 1.0);
    EXPECT_FALSE(fill->fillColor.hasTable());
    EXPECT_EQ(fill->fillColor.changeCount, 0u);
    made->destroy();
}

TEST_F(ColorFill, PaintsItsAreaInEntry255AtTheViewsOpacity) {
    struct Case {
        const char* what;
        const char* attrs;
        bool ramp;
        double opacity;
    };
    const Case cases[] = {
        {"uncoloured: white", "", false, 1.0},
        {"coloured, half opaque", "opacity=\"0.5\"", true, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        CColorFill* fill = loadFill(c.attrs);
        ASSERT_NE(fill, nullptr);
        if (c.ramp) fill->fillColor.buildRamp(200, 40, 90, 0.5, 1.0, 0.0);
        fill->prepareFrame(false);
        const uint32_t colour = c.ramp ? rampPixel(&fill->fillColor, 255) : kWhite;
        TTestTile t(0, 0, 40, 30, kFillBackground);
        drawViewInTile(fill, t.tile);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 5 && y < 15;
                ASSERT_EQ(t.at(x, y),
                          inside ? expectedBlend(kFillBackground, colour, c.opacity) : kFillBackground)
                    << "x " << x << " y " << y;
            }
    }
}

} // namespace
} // namespace qel::test
