// The simple level meter in a headless tree: its labels (normal and gain reduction), lamp intensities
// from the thresholds, the layers a lamp adds at its intensity, the halo ramp's colour, a listener's
// clear, the missing listener, the compact size and label borders from its art, the lamp cells that new
// levels mark dirty, and the product's meter (its template's settings and art) at -3 dB drawn at window
// scales 1 and 2. Levels are set on the meter; the expected values come from the threshold, geometry and
// layer formulas.
#include "Core/Numeric.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CDrawLayerPool.h"
#include "UI/CDynamicPalette.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeterSimple.h"
#include "UI/ControlsCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Views/ViewDrawSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>

namespace qel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class LevelMeterSimple : public ViewDrawTest {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable}), "");
        ViewDrawTest::SetUp();
        // "Back", "Halo" and "Lamp": one 24 x 12 picture each.
        for (int32_t i = 0; i < 3; ++i)
            images.setImage(i, makeImage({makeLayer(0, 24, 12, 4, opaquePixels(24, 12, 4, [](int, int) {
                                                        return 0xFFFFFFu;
                                                    }))}));
        images.ranges.findOrInsert(S("Back"))->value = {0, 0};
        images.ranges.findOrInsert(S("Halo"))->value = {1, 1};
        images.ranges.findOrInsert(S("Lamp"))->value = {2, 2};
    }
    // A meter "root.m" with the thresholds (and gain reduction) and one listener, labels as captions.
    CLevelMeterSimple* load(const char* thresholds, bool gainReduction = false, bool listener = true) {
        const std::string error = loadViews(
            "width=\"200\" height=\"200\"",
            std::string(
                "<template name=\"test:label\"><ui:view placement=\"overlay\"/></template>"
                "<ui:level-meter-simple name=\"m\" placement=\"overlay\" label-tag=\"test:label\" "
                "label-width=\"16\" lamp-distance-y=\"0.87\" combo-mode=\"rms\" combo-mode-peak=\"max\" "
                "thresholds=\"") +
                thresholds + "\" is-gain-reduction=\"" + (gainReduction ? "true" : "false") + "\">" +
                (listener ? "<ui:level-meter-listener name=\"l\" viz-name=\"meter\"/>" : "") +
                "</ui:level-meter-simple>",
            toneDecl("Panel", "808080"));
        lastError = error;
        return at<CLevelMeterSimple>("root.m");
    }
    static std::vector<std::string> titles(CLevelMeterSimple* m) {
        std::vector<std::string> out;
        for (CView* label : m->labels) out.push_back(label->getAttrString(kAttrTitle).toStdString());
        return out;
    }
    static void setLevels(CLevelMeterSimple* m, double level, double peak) {
        m->level[0] = m->level[1] = level;
        m->peak[0] = m->peak[1] = peak;
    }

    std::string lastError;
};

TEST_F(LevelMeterSimple, RegisteredWithTheMeterBaseRows) {
    EXPECT_EQ(
        registrationProblems<CLevelMeterSimple>(kTagLevelMeterSimple, CLevelMeterBase::initClassInfo, {}),
        "");
}

TEST_F(LevelMeterSimple, LabelsNameTheLevelAtWhichTheirLampIsFullyLit) {
    CLevelMeterSimple* m = load("0;-6;-12;-24;-48;-96");
    ASSERT_NE(m, nullptr);
    EXPECT_THAT(titles(m), ElementsAreArray({"OL", "0", "-6", "-12", "-24", "-48"}));
    EXPECT_THAT(std::vector<int32_t>(m->lampSlots.begin(), m->lampSlots.end()),
                ElementsAreArray({1, 5, 3, 3, 3, 3}));
    dropViews();
    m = load("-1;-3;-6", true);
    ASSERT_NE(m, nullptr);
    EXPECT_THAT(titles(m), ElementsAreArray({"-1", "-3", "-6"})) << "as written";
    EXPECT_EQ(m->lampSlots[2], 1) << "the last lamp is the peak-red one";
    EXPECT_EQ(m->haloSlots[2], 2);
}

TEST_F(LevelMeterSimple, LampIntensitiesFollowTheThresholds) {
    struct Case {
        const char* what;
        const char* thresholds;
        double level, peak;
        int32_t lamp;
        double v;
    };
    const Case cases[] = {
        {"at a lamp's upper threshold: fully lit", "0;-6;-12", -6.0, -300, 2, 1.0},
        {"at its lower threshold: off", "0;-6;-12", -6.0, -300, 1, 0.0},
        {"halfway", "0;-6;-12", -3.0, -300, 1, 0.5},
        {"a quarter of the way", "0;-6;-12", -4.5, -300, 1, 0.25},
        {"peak equal to the first threshold: over-level off", "0;-6;-12", -1.0, 0.0, 0, 0.0},
        {"a higher peak lights it", "0;-6;-12", -1.0, 0.01, 0, 1.0},
        {"an empty part reads 0: equal bounds at 0 dB", "0;;-6", 0.0, -300, 1, 0.0},
        {"equal bounds, above them", "0;;-6", 0.1, -300, 1, 1.0},
        {"equal bounds: the next lamp", "0;;-6", -3.0, -300, 2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        CLevelMeterSimple* m = load(c.thresholds);
        ASSERT_NE(m, nullptr);
        setLevels(m, c.level, c.peak);
        EXPECT_DOUBLE_EQ(m->lampIntensity(c.lamp, 0), c.v);
        EXPECT_DOUBLE_EQ(m->lampIntensity(c.lamp, 1), c.v);
    }
}

TEST_F(LevelMeterSimple, ALampAddsItsPictureThenItsHalo) {
    struct Case {
        const char* what;
        double level;
        std::vector<double> opacities; // of lamp 1's layers after Back
    };
    // Thresholds 0 and -6: lamp 1 covers -6 to 0 dB.
    const Case cases[] = {
        {"off", -6.0, {}},
        {"a quarter: the lamp at 0.5", -4.5, {0.5}},
        {"halfway: halo 0, lamp 1", -3.0, {0.0, 1.0}},
        {"three quarters: halo 0.5, lamp 1", -1.5, {0.5, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropViews();
        CLevelMeterSimple* m = load("0;-6");
        ASSERT_NE(m, nullptr);
        m->imageSet = &images;
        setLevels(m, c.level, -300.0);
        ASSERT_TRUE(m->prepareDraw());
        // Column 0: Back of lamp 0, Back of lamp 1, then lamp 1's layers; column 1 the same.
        ASSERT_EQ(m->layerRecords.size(), 2 * (2 + int32_t(c.opacities.size())));
        for (size_t k = 0; k < c.opacities.size(); ++k)
            EXPECT_NEAR(m->layerRecords[2 + int32_t(k)].layer->opacity, c.opacities[k], 1e-12);
    }
}

TEST_F(LevelMeterSimple, TheHaloLiesHalfwayToAmber) {
    CLevelMeterSimple* m = load("0;-6");
    ASSERT_NE(m, nullptr);
    CColor source;
    source.opacity = 1.0;
    source.buildLinearRamp(200, 40, 40);
    ASSERT_EQ(rampPixel(&source, 255), 0xFF2828C8u);
    m->refreshHalo(1, &source);
    // ((200 + 255) / 510, (40 + 240) / 510, 40 / 510) x 255, rounded: (228, 140, 20).
    EXPECT_EQ(rampPixel(&m->haloRamps[0], 255), 0xFF000000u | 20u << 16 | 140u << 8 | 228u);
    const uint32_t changes = m->haloRamps[0].changeCount;
    m->refreshHalo(1, &source);
    EXPECT_EQ(m->haloRamps[0].changeCount, changes) << "kept while the source is the same";
}

TEST_F(LevelMeterSimple, AListenersClearTurnsTheLevelsOff) {
    CLevelMeterSimple* m = load("0;-6;-12");
    ASSERT_NE(m, nullptr);
    setLevels(m, -1.0, 3.0);
    m->onChannelValuesChanged(0, -1, 0.0);
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(m->lampIntensity(j, 0), 0.0) << "lamp " << j;
    dropViews();
    m = load("-1;-3;-6", true);
    ASSERT_NE(m, nullptr);
    setLevels(m, -4.0, -4.0);
    m->onChannelValuesChanged(0, -1, 0.0);
    EXPECT_EQ(m->lampIntensity(0, 0), 1.0) << "the always-lit lamp";
    EXPECT_EQ(m->lampIntensity(1, 0), 0.0);
    EXPECT_EQ(m->lampIntensity(2, 0), 0.0);
}

TEST_F(LevelMeterSimple, AMeterWithoutAListenerFails) {
    load("0;-6", false, false);
    EXPECT_THAT(lastError, HasSubstr("At least one listener object is required."));
}

TEST_F(LevelMeterSimple, CompactSizeAndLabelRowsFromTheArt) {
    CLevelMeterSimple* m = load("0;-6;-12");
    ASSERT_NE(m, nullptr);
    m->imageSet = &images;
    ASSERT_EQ(errorText(m->onViewAreaAttach()), "");
    // Back is 24 x 12: the lamp step is 0.87 x 12 = 10.44, the column step 24 + 16.
    EXPECT_DOUBLE_EQ(m->lampStep, 0.87 * 12);
    EXPECT_DOUBLE_EQ(m->columnStep, 24.0 + 16.0);
    EXPECT_DOUBLE_EQ(m->getAttrReal(kAttrCompactWidth), 2 * 24.0 + 16.0);
    EXPECT_NEAR(m->getAttrReal(kAttrCompactHeight), 3 * 0.87 * 12, 1e-9);
    EXPECT_EQ(m->labels[0]->getAttrString(kAttrOuterBorder), S("T0.0000"));
    EXPECT_EQ(m->labels[1]->getAttrString(kAttrOuterBorder), S("T10.4400"));
    EXPECT_EQ(m->labels[2]->getAttrString(kAttrOuterBorder), S("T20.8800"));
}

// New levels mark dirty only the cells of the lamps that moved by a visible step from what the meter last
// asked to show (a margin of one pixel around the 24 x 12 pictures); small moves add up until they show.
TEST_F(LevelMeterSimple, NewLevelsMarkDirtyOnlyTheCellsOfTheLampsThatMoved) {
    CLevelMeterSimple* m = load("0;-6;-12");
    ASSERT_NE(m, nullptr);
    m->imageSet = &images;
    ASSERT_EQ(errorText(m->onViewAreaAttach()), "");
    auto clearMarks = [m] {
        m->isWhollyDirty = false;
        m->dirtyRects.clearCount();
    };
    // Before the first drawing a level marks the whole meter.
    setLevels(m, -3.0, -3.0);
    clearMarks();
    m->invalidateChangedLamps();
    EXPECT_TRUE(m->isWhollyDirty);
    ASSERT_TRUE(m->prepareDraw());
    clearMarks();

    // Window pixels of lamp j's cell in column c: the pictures' top-left (origin in the spread, rows
    // 0.87 x 12 apart and centred in them, columns 24 + 16 apart) widened by the margin.
    const TAreaRect& box = m->area->totalBox;
    const double lampStep = 0.87 * 12.0;
    auto cell = [&](int32_t c, int32_t j) {
        const double x = roundHalfAway(box.x + m->area->getSpreadLeft() + c * 40.0);
        const double y =
            roundHalfAway(box.y + m->area->getSpreadTop() + (lampStep - 12.0) * 0.5 + j * lampStep);
        return TRectD{x - 1.0, y - 1.0, 26.0, 14.0};
    };
    struct Case {
        const char* what;
        double left, right;                             // levels of columns 0 and 1, dB
        std::vector<std::pair<int32_t, int32_t>> cells; // (column, lamp) marked, in marking order
    };
    // Thresholds 0, -6, -12: lamp 1 covers -6 to 0 dB, lamp 2 -12 to -6 dB; one step is 1/1024 of a
    // lamp's 6 dB.
    const double step = 6.0 / 1024.0;
    const Case cases[] = {
        {"the same levels: nothing", -3.0, -3.0, {}},
        {"column 0 to -9 dB: its lamps 1 and 2", -9.0, -3.0, {{0, 1}, {0, 2}}},
        {"column 1 within lamp 1's range: that lamp only", -9.0, -1.5, {{1, 1}}},
        {"less than a step: nothing", -9.0 + 0.6 * step, -1.5, {}},
        {"another such move: a step from what was marked", -9.0 + 1.2 * step, -1.5, {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->level[0] = m->peak[0] = c.left;
        m->level[1] = m->peak[1] = c.right;
        m->invalidateChangedLamps();
        EXPECT_FALSE(m->isWhollyDirty);
        ASSERT_EQ(m->dirtyRects.size(), int32_t(c.cells.size()));
        for (size_t k = 0; k < c.cells.size(); ++k) {
            const TRectD want = cell(c.cells[k].first, c.cells[k].second);
            const TRectD& got = m->dirtyRects[int32_t(k)];
            EXPECT_EQ(got.x, want.x) << k;
            EXPECT_EQ(got.y, want.y) << k;
            EXPECT_EQ(got.w, want.w) << k;
            EXPECT_EQ(got.h, want.h) << k;
        }
        // A paint in between (for whatever reason) does not change what the meter counts as shown.
        ASSERT_TRUE(m->prepareDraw());
        clearMarks();
    }
}

TEST_F(LevelMeterSimple, TheProductMeterAtMinusThreeDecibelsLightsItsLampsAtScalesOneAndTwo) {
    // The product's art: "Back" (shade 110, "edge-dark"), "Halo" (a disc of shade 250 and radius 10) and
    // "Lamp" (a rounded 8 x 8 box of shade 250, "lamp") in one 24 x 24 cell stored at scale 2, the halo
    // and the lamp centred on it (Product/Art/ImageSets/levelmetersimple.art, palette.txt).
    constexpr int32_t kBackShade = 110, kLampShade = 250;
    constexpr uint32_t kBackground = 0xFF102030u;
    // Opaque colours of one gradient step.
    std::string colours;
    for (const auto& [name, tone] :
         {std::pair{"Action", "3a6ea5"}, std::pair{"LevelMeterPeakRed", "d03030"},
          std::pair{"LevelMeterZone1", "30c050"}, std::pair{"LevelMeterZone2", "c0c030"},
          std::pair{"LevelMeterZone3", "e08020"}})
        colours += std::string("<ui:dynamic-color name=\"") + name +
                   "\" palette=\"ui.palette\" gradient-size=\"1\" opacity=\"1\" tone=\"" + tone + "\"/>";
    ASSERT_EQ(registerCreatorTablesOnce({resourceObjectCreatorTable}), "");
    for (const int32_t s : {1, 2}) {
        SCOPED_TRACE("window scale " + std::to_string(s));
        // The product template's settings (Product/UserInterface.xml, "ui:level-meter-simple").
        const std::string error = loadViews(
            "width=\"200\" height=\"200\"",
            "<imageset name=\"art\" file=\"../../../Gfx/Imagesets/levelmetersimple.is\"/>"
            "<template name=\"test:label\"><ui:view placement=\"overlay\"/></template>"
            "<ui:level-meter-simple name=\"m\" placement=\"overlay\" alignment-h=\"left\" "
            "alignment-v=\"top\" width=\"compact\" height=\"compact\" thresholds=\"0;-6;-12;-24;-48;-96\" "
            "is-gain-reduction=\"false\" label-tag=\"test:label\" label-width=\"16\" "
            "lamp-distance-y=\"0.87\" "
            "color=\"LevelMeter\" spread=\"2\" outer-border=\"L10\" combo-mode=\"rms\" "
            "combo-mode-peak=\"max\">"
            "<ui:level-meter-listener name=\"l\" viz-name=\"meter\"/></ui:level-meter-simple>",
            colours);
        ASSERT_EQ(error, "");
        auto* palette = at<CDynamicPalette>("ui.palette");
        ASSERT_NE(palette, nullptr);
        for (auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            ASSERT_EQ(errorText(node.value->recompute()), "");
        }
        auto* art = at<CImageSetObject>("root.art");
        ASSERT_NE(art, nullptr);
        CImageSet* set = art->getImageSet();
        ASSERT_NE(set, nullptr);
        CLevelMeterSimple* m = at<CLevelMeterSimple>("root.m");
        ASSERT_NE(m, nullptr);
        m->imageSet = set;
        CView* rootView = view("root");
        rootView->area->windowScale->totalScale = double(s);
        rootView->area->setScaleVariables(double(s), 1.0);
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
        // The compact size the meter asks for at this scale, then the layout that gives it.
        ASSERT_EQ(errorText(m->onViewAreaAttach()), "");
        ASSERT_EQ(errorText(rootView->updateLayout()), "");
        setLevels(m, -3.0, -3.0);
        m->prepareFrame(false);
        prepareImages();
        TTestTile window(0, 0, 200 * s, 200 * s, kBackground);
        drawViewInTile(m, window.tile);

        // Geometry: the cell is 24 / 2 x s window pixels; columns a cell and the label width apart,
        // rows 0.87 cells apart, the cells centred in their rows; the origin inside the spread.
        const double cell = 12.0 * s, labelWidth = 16.0 * s;
        const double columnStep = cell + labelWidth, lampStep = 0.87 * cell;
        const TAreaRect& box = m->area->totalBox;
        ASSERT_EQ(m->area->getSpreadLeft(), 2.0 * s);
        const double originX = box.x + m->area->getSpreadLeft();
        const double originY = box.y + m->area->getSpreadTop() + (lampStep - cell) * 0.5;

        // The reference: each lamp's layers at this scale, as the formulas give them at -3 dB (level
        // and peak): "OL" off (the peak is below 0 dB); lamp 1 halfway through -6 to 0 dB, so its
        // lamp at 1.0 in Zone2 over a halo at 0; lamps 2 to 5 full, the halo at 1.0 and the lamp in
        // Zone1 over it. A halo's ramp runs from black to halfway between its lamp colour's brightest
        // entry and amber (255, 240, 0).
        const CColor* action = paletteColor("Action");
        const CColor* zone1 = paletteColor("LevelMeterZone1");
        const CColor* zone2 = paletteColor("LevelMeterZone2");
        const uint8_t* top = zone1->table + 4 * 255;
        CColor haloZone1;
        haloZone1.buildLinearRamp(roundToInt32(255.0 * std::min(1.0, (top[0] + 255.0) / 510.0)),
                                  roundToInt32(255.0 * std::min(1.0, (top[1] + 240.0) / 510.0)),
                                  roundToInt32(255.0 * std::min(1.0, top[2] / 510.0)));
        CImageLayer* back = set->getImage(1)->firstLayer()->getScaledCopy(double(s));
        CImageLayer* halo = set->getImage(2)->firstLayer()->getScaledCopy(double(s));
        CImageLayer* lamp = set->getImage(3)->firstLayer()->getScaledCopy(double(s));
        ASSERT_TRUE(back && halo && lamp);
        TTestTile reference(0, 0, 200 * s, 200 * s, kBackground);
        const TRectI clip = m->drawArea(0)->clippedRect;
        auto blit = [&](CImageLayer* layer, const CColor* colour, double opacity, int32_t x, int32_t y) {
            TImageBlit b;
            CLinearBitmap::prepareImage(b, layer, colour, false, opacity);
            CLinearBitmap::drawImage(reference.bitmap, b, x, y, clip);
        };
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < 6; ++j) {
                const int32_t x = roundToInt32(originX + c * columnStep);
                const int32_t y = roundToInt32(originY + j * lampStep);
                blit(back, action, 1.0, x, y);
                if (j == 1) blit(lamp, zone2, 1.0, x, y);
                if (j >= 2) {
                    blit(halo, &haloZone1, 1.0, x, y);
                    blit(lamp, zone1, 1.0, x, y);
                }
            }
        int64_t differences = 0;
        for (int32_t y = 0; y < 200 * s; ++y)
            for (int32_t x = 0; x < 200 * s; ++x) differences += window.at(x, y) != reference.at(x, y);
        EXPECT_EQ(differences, 0);

        // At the lamp centres: as stored at scale 2, the unlit lamp shows the back's shade in the
        // Action ramp, the lit ones the lamp's shade in their colour.
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < 6; ++j) {
                SCOPED_TRACE("column " + std::to_string(c) + ", lamp " + std::to_string(j));
                const int32_t centreX = roundToInt32(originX + c * columnStep) + 6 * s;
                const int32_t centreY = roundToInt32(originY + j * lampStep) + 6 * s;
                EXPECT_EQ(window.at(centreX, centreY), reference.at(centreX, centreY));
                if (s != 2) continue;
                const uint32_t want = j == 0   ? rampPixel(action, kBackShade)
                                      : j == 1 ? rampPixel(zone2, kLampShade)
                                               : rampPixel(zone1, kLampShade);
                EXPECT_EQ(window.at(centreX, centreY), want) << std::hex << window.at(centreX, centreY);
            }
        dropViews();
    }
}

} // namespace
} // namespace qel::test
