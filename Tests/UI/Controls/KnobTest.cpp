// The knob: geometry and zero hairline at the window's scale, art kinds and the layers of each kind
// (the product's art among them), the pointer colour ramp and the hover fade, and its pointer input:
// press zones, the radial ring, double click, cancel, linked knobs, multi-change, wheel and
// "adjust-value", against the channel tests' audio side.
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "ParamControllerSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CKnob.h"

#include <cmath>

namespace qel::test {
namespace {

// The product's knob attributes (geometry and zones).
constexpr const char* kKnobGeometry =
    "center-x=\"0.5\" center-y=\"0.4\" inner-radius=\"0.20\" outer-radius=\"0.38\" "
    "zone-start=\"0.89\" zone-end=\"0.60\" color=\"Knob\"";

// A panel holding a knob "knob-base" on bridgePath (group from "ui.groupsel").
std::string knobPanel(const char* panel, const char* bridgePath, const std::string& attrs = "",
                      const std::string& children = "") {
    // The knob is named "knob-base" in every panel, so tests tell knobs apart by the panel in the
    // path. attrs goes into the knob's own tag, and children are placed after the parameter and
    // its controller, inside the knob. At scale 1 the 88 px box puts the centre at (44, 35.2) with
    // radii 17.6 and 33.44, which is why the input tests press at (44, 35).
    return std::string("<ui:view name=\"") + panel + "\" width=\"88\" height=\"88\" placement=\"left\">" +
           "<ui:knob name=\"knob-base\" width=\"88\" height=\"88\" " + kKnobGeometry + " " + attrs +
           "><ui:ui-param name=\"ui-param\" bridge=\"" + bridgePath +
           "\" group-selector=\"ui.groupsel\"/>"
           "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\" "
           "interface-client=\"client\" "
           "timer-tag=\"ui:update-timer\" is-vertical=\"true\" active-audio-groups=\"ui.groups\"/>" +
           children + "</ui:knob></ui:view>";
}

// The group selector of the tests: group 0, narrowed by "ui.sel-groups" when that lists groups.
constexpr const char* kSelector = R"(<ui:value-list-manual name="sel-groups"/>
    <ui:param-group-selector name="groupsel" group-index="0" interface-client="client" active-groups-list="ui.sel-groups"/>)";

// An image set with named ranges over count images of one empty layer each (slot of the layer 0).
std::unique_ptr<CImageSet> makeSet(int32_t count,
                                   std::initializer_list<std::tuple<const char*, int, int>> ranges) {
    auto set = std::make_unique<CImageSet>();
    // The layers carry no pixels: the tests compare only which image indices the knob picks, so
    // count has to cover the highest index a test expects to see.
    for (int32_t i = 0; i < count; ++i) {
        auto* image = new CImage();
        image->layers.add(new CImageLayer());
        set->setImage(i, image);
    }
    // Both ends are inclusive, so 128 to 137 means 10 frames. Ranges may overlap, but a name given
    // twice keeps only its last range, because findOrInsert returns the same entry again.
    for (auto [name, first, last] : ranges)
        set->ranges.findOrInsert(CString(name))->value = TImageRange{uint32_t(first), uint32_t(last)};
    return set;
}

// Fixture for the knob tests: it loads panels into an editor, sends events straight to a knob and
// reads back the layers it would draw. The helpers that use ASSERT are void, and a failed ASSERT
// leaves only the helper, not the test that called it. That is why tests check the knob for null
// before using it.
class Knob : public GestureWorld {
protected:
    // Loads panels with the selector and the bridge "two-bridge" ("test.two", 0 to 1).
    void loadKnobs(const std::string& panels, const std::string& settings = "") {
        // The bridge is made before the document is loaded, since the panels refer to it by the
        // name "two-bridge".
        two = bridge("two-bridge", "test.two");
        ASSERT_EQ(loadEditor(panels, settings, kSelector), "");
    }
    CKnob* knob(const char* panel = "a") { return find<CKnob>(std::string("main.") + panel + ".knob-base"); }
    std::vector<int32_t> images(CKnob* k) {
        // The list is rebuilt from the knob's present value, hoverLevel and art kind, so a test
        // sets those first and calls this afterwards. An EXPECT keeps the list in the report if
        // the call fails. Success is also expected with no image set, where the list is merely
        // empty.
        EXPECT_TRUE(k->prepareDraw());
        std::vector<int32_t> out;
        for (const TKnobLayerItem& item : k->layerList) out.push_back(item.image);
        return out;
    }
    // Runs an event on the knob itself with numbers as reals and flags as true; a flag that is
    // left out is absent from the parameters, not false. The event's coordinates are separate from
    // the simulated mouse: presses are judged by the coordinates here, while drags follow mouseTo
    // and mouseBy.
    CError* send(CKnob* k, const char* event, std::initializer_list<std::pair<const char*, double>> values,
                 std::initializer_list<const char*> flags = {}) {
        CEventParams params;
        for (auto [name, v] : values) params.findOrInsertC(name)->value.setReal(v);
        for (const char* flag : flags) params.findOrInsertC(flag)->value.setBool(true);
        return k->runEvent(S(event), &params);
    }
    void relayoutAtScale(double scale) {
        CView* root = find<CView>("main");
        // The scale and its inverse are stored separately and have to be changed together. Both,
        // and the area's own scale variables, are set before updateLayout, because the layout
        // computes the pixel boxes from them.
        root->area->windowScale->totalScale = scale;
        root->area->windowScale->totalScaleInv = 1.0 / scale;
        root->area->setScaleVariables(scale, 1.0);
        ASSERT_EQ(errorText(root->updateLayout()), "");
    }

    // Set by loadKnobs only; tests that call loadEditor with a bridge of their own leave it null.
    // The parameter's default is 0.25, the value a double click returns to.
    CParamBridge* two = nullptr;
};

TEST_F(Knob, TheTagMakesTheKnobWithItsRows) {
    EXPECT_EQ(registrationProblems<CKnob>(kTagKnob, CView::initClassInfo,
                                          {{kAttrElement, RowKind::attribute},
                                           {CKnob::kEventAdjustValue, RowKind::eventParams},
                                           {CKnob::kEventKnobLabelValuesChange, RowKind::event},
                                           {CKnob::kEventReadoutEnter, RowKind::event},
                                           {CKnob::kEventReadoutExit, RowKind::event},
                                           {CKnob::kEventWindowRender, RowKind::event}}),
              "");
    // Made without a document, so the fields still hold what construction gave them. It is ended
    // with destroy, not delete.
    CObject* made = CKnob::create();
    auto* fresh = static_cast<CKnob*>(made);
    // Real values run from 0 to 1, so -1 cannot be mistaken for one. The art test draws a knob in
    // this state as well.
    EXPECT_EQ(fresh->value, -1.0) << "no value yet";
    EXPECT_EQ(fresh->fadeStart, -1.0);
    EXPECT_EQ(fresh->gestureMode, 0);
    EXPECT_EQ(fresh->controller, nullptr);
    made->destroy();
}

TEST_F(Knob, GeometryFollowsTheWidthAtTheWindowScale) {
    loadKnobs(knobPanel("a", "two-bridge"));
    relayoutAtScale(2.0);
    CKnob* k = knob();
    ASSERT_NE(k, nullptr);
    // The figures below rest on this width of 88 x 2 = 176: centre 0.5 x 176 = 88 and 0.4 x 176 =
    // 70.4, radii 0.20 x 176 = 35.2 and 0.38 x 176 = 66.88. A wrong width therefore stops the test
    // here.
    ASSERT_DOUBLE_EQ(k->area->totalBox.width, 176.0);
    EXPECT_DOUBLE_EQ(k->centreX, 88.0);
    EXPECT_DOUBLE_EQ(k->centreY, 70.4);
    EXPECT_DOUBLE_EQ(k->innerRadiusPx, 35.2);
    EXPECT_DOUBLE_EQ(k->outerRadiusPx, 66.88);
    EXPECT_EQ(k->artKind, 1) << "no image set";
}

TEST_F(Knob, TheZeroHairlineMarksDisplayedZeroAwayFromTheEndsAndTheMiddle) {
    struct TCase {
        const char* what;
        double lo, hi;
        bool drawn;
        int32_t dx, dy; // from the image position at scale 2 (outer radius 66.88)
    };
    // Zero's place in the range is z = (0 - lo) / (hi - lo): 24 / 48 = 0.5 for the first case, 0
    // for the second and 12 / 48 = 0.25 for the third. The last range has no width, so the
    // division has no answer. The angle is 225 - 270 z degrees, which gives 157.5 for z = 0.25.
    const TCase cases[] = {
        {"-24 .. 24: zero in the middle", -24, 24, false, 0, 0},
        {"0 .. 10: zero at the start", 0, 10, false, 0, 0},
        // z = 0.25: 157.5 degrees, (cos, -sin) x 66.88 = (-61.79, -25.59).
        {"-12 .. 36", -12, 36, true, -62, -26},
        {"0 .. 0: no zero position at all", 0, 0, false, 0, 0},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a parameter and bridge of its own, R0, R1 and so on, so no range carries
        // over. rangedBridge registers the bridge as the name plus "-bridge", which is the form
        // the panel has to use.
        const std::string name = "R" + std::to_string(n++);
        rangedBridge(name.c_str(), ("test." + name).c_str(), c.lo, c.hi);
        ASSERT_EQ(loadEditor(knobPanel("a", (name + "-bridge").c_str(), "image-set=\"shared::is.knob2\""), "",
                             kSelector),
                  "");
        relayoutAtScale(2.0);
        CKnob* k = knob();
        ASSERT_NE(k, nullptr);
        // The knob's boxes at (100, 50): the art sits away from the window's origin.
        const TAreaRect box{100, 50, 176, 176};
        ASSERT_EQ(errorText(k->handleViewAreaUpdate(box, box)), "");
        // With the art at x = 100, a drawn hairline lands at 100 - 62 = 38. The 0, 0 that stands
        // for no hairline is therefore clearly different from a hairline placed relative to the
        // art.
        ASSERT_EQ(k->imageX, 100);
        if (c.drawn) {
            EXPECT_EQ(k->hairlineX - k->imageX, c.dx);
            EXPECT_EQ(k->hairlineY - k->imageY, c.dy);
        } else {
            EXPECT_EQ(k->hairlineX, 0);
            EXPECT_EQ(k->hairlineY, 0);
        }
        // The loop loads a new editor under the same names, so the old "main" and "ui" objects
        // have to go first. The pointer k is dead after this line.
        for (const char* path : {"main", "ui"}) ui->root->findObject(S(path))->destroy();
    }
}

TEST_F(Knob, ArtKindsAndTheirFrames) {
    loadKnobs(knobPanel("a", "two-bridge"));
    CKnob* k = knob();
    ASSERT_NE(k, nullptr);
    // The tests assign imageSet directly, so the knob's area update is run by hand with an
    // unchanged box to make it choose its art kind again. It has to follow each change of set
    // before artKind or the layers are read.
    auto layout = [&] {
        ASSERT_EQ(errorText(k->handleViewAreaUpdate(k->area->totalBox, k->area->clipBox)), "");
    };

    // Kind 4: pointer 0..127, teeth 128..137 (10 frames), static and light frames beside.
    auto teeth = makeSet(150, {{"KnobPointer", 0, 127},
                               {"KnobTeeth", 128, 137},
                               {"BG", 140, 140},
                               {"KnobStatic", 140, 140},
                               {"KnobStaticColor", 141, 141},
                               {"KnobLight", 142, 149}});
    k->imageSet = teeth.get();
    layout();
    EXPECT_EQ(k->artKind, 4) << "teeth win over BG";
    struct TCase {
        double v;
        std::vector<int32_t> expected; // static, teeth, pointer, static colour, light
    };
    // v 0.5: n = round(63.5) = 64, teeth 128 + 4; light 142 + round(3.5) = 146.
    // v -1 (no value yet): n = -127, teeth 128 + 3 (the remainder taken non-negative); pointer and
    // light at their first frames.
    for (const TCase& c : {TCase{0.5, {140, 132, 64, 141, 146}}, TCase{-1.0, {140, 131, 0, 141, 142}}}) {
        SCOPED_TRACE("kind 4 at " + std::to_string(c.v));
        // Written straight into the field, past the bridge, which allows the out-of-range -1 to be
        // tried too.
        k->value = c.v;
        EXPECT_EQ(images(k), c.expected);
    }

    // Kind 2 in a block: every range an offset from the current range's first frame.
    auto block = makeSet(60, {{"BG", 0, 0},
                              {"Base", 1, 10},
                              {"Hairlines", 11, 11},
                              {"ColorHover", 12, 12},
                              {"Indicator", 13, 23},
                              {"LED", 24, 34},
                              {"Color", 35, 35},
                              {"Blue", 20, 20}});
    k->imageSet = block.get();
    // "Blue" starts at image 20, so the block's parts are found at 20 plus their place in the
    // other ranges. The choice of range stays on the knob and is used again by the plain set
    // further down.
    ASSERT_EQ(errorText(k->setAttribute(S(kAttrImageSetRange), S("Blue"), true)), "");
    layout();
    EXPECT_EQ(k->artKind, 2);
    // v 0.52: a = round(140.4) = 140, f = (185 rem 10) / 9 = 5/9: Base 1 + round(9 x 5/9) = 6;
    // q = 140/270: LED 24 + round(10 q) = 29, Indicator 13 + 5 = 18; all from 20.
    k->value = 0.52;
    // In order: Hairlines 20 + 11, the block's first image 20, Base 20 + 6, LED 20 + 29, Color 20
    // + 35 and Indicator 20 + 18.
    EXPECT_EQ(images(k), (std::vector<int32_t>{31, 20, 26, 49, 55, 38}));
    // Any level above 0 adds the glow, ColorHover at 20 + 12 = 32, between the block's first image
    // and the Base frame. At level 0 the layer is left out entirely, not drawn with zero opacity.
    k->hoverLevel = 0.4;
    EXPECT_EQ(images(k), (std::vector<int32_t>{31, 20, 32, 26, 49, 55, 38}));

    // Kind 1: the value frame of the current range.
    auto plain = makeSet(30, {{"Blue", 10, 20}});
    k->imageSet = plain.get();
    layout();
    // Neither teeth nor BG is present, so the knob falls back to one value frame: 10 + round(10 x
    // 0.5) = 15.
    EXPECT_EQ(k->artKind, 1);
    k->value = 0.5;
    EXPECT_EQ(images(k), (std::vector<int32_t>{15})) << "one layer: the second and third add nothing";
    // The image sets are locals of the test and die before the fixture takes the editor down, so
    // the knob must not be left pointing at one of them.
    k->imageSet = nullptr;
    layout();
    EXPECT_TRUE(images(k).empty());
}

TEST_F(Knob, TheProductArtAtHalfAndTheHoverGlow) {
    CParamBridge* steps = rangedBridge("Steps", "test.steps", 0, 10);
    ASSERT_EQ(loadEditor(knobPanel("a", "Steps-bridge", "image-set=\"shared::is.knob2\""), "", kSelector),
              "");
    CKnob* k = knob();
    ASSERT_NE(k, nullptr);
    ASSERT_NE(k->imageSet, nullptr) << "the product's knob art";
    // The value goes in through the bridge this time, and the knob shows it as a share of the
    // range: 5 of 0 to 10 is 0.5.
    setReal(steps, 0, 5);
    EXPECT_DOUBLE_EQ(k->value, 0.5);
    EXPECT_EQ(k->artKind, 2);
    // Hairlines 3, the block's first image 0, Base 1, LED 127 + 60, Indicator 6 + 60; no "Color".
    EXPECT_EQ(images(k), (std::vector<int32_t>{3, 0, 1, 187, 66}));
    k->hoverLevel = 0.4;
    const std::vector<int32_t> hover = images(k);
    EXPECT_EQ(hover, (std::vector<int32_t>{3, 0, 5, 1, 187, 66}));
    // Index 2 is the glow, image 5 in the list just compared. Its opacity is the hover level
    // itself. The read relies on images() having rebuilt the list after hoverLevel was changed.
    EXPECT_DOUBLE_EQ(k->layerList[2].opacity, 0.4);
}

TEST_F(Knob, ThePointerRampGainsSaturationBelowAndBrightnessAbove) {
    loadKnobs(knobPanel("a", "two-bridge"));
    CKnob* k = knob();
    CColor ramp;
    const double c[3] = {0.8, 0.4, 0.2};
    k->buildPointerColorRamp(ramp, c[0], c[1], c[2]);
    EXPECT_EQ(ramp.opacity, 1.0);
    // From the formula: (0.8, 0.4, 0.2) x i / 255 has red the largest, so hue = (g - b) / (6 d) with
    // d = r - b: sector 0 at f = 6 hue = 1/3; saturation d / r = 0.75 and value 0.8 i / 255. With
    // k = (i - 193) / 49 in [0, 1]: S = 0.75 ((1 - k) 0.65 + 1), V = value (0.35 k + 1); red V, green
    // V (1 - (1 - f) S), blue V (1 - S), each clamped to [0, 1] and rounded.
    for (int32_t i : {0, 193, 242, 255}) {
        // The entries are the two ends and the two knees of k. At 193 k is 0 and S = 0.75 x 1.65 =
        // 1.2375, so blue would be negative and is clamped to 0, giving (154, 27, 0). At 255 k is
        // 1, V = 0.8 x 1.35 = 1.08 clamps red to 255, and the entry is (255, 138, 69).
        SCOPED_TRACE("entry " + std::to_string(i));
        const double kk = std::clamp((i - 193) / 49.0, 0.0, 1.0);
        const double sat = 0.75 * ((1 - kk) * 0.65 + 1);
        const double val = 0.8 * i / 255.0 * (kk * 0.35 + 1);
        // The factor i / 255 cancels out, so f is 0.2 / 0.6 = 1/3 for every entry and there is no
        // division by zero at entry 0, where the value alone makes the colour black.
        const double f = (c[1] - c[2]) / (c[0] - c[2]);
        auto channel = [](double x) { return int(std::lround(255 * std::clamp(x, 0.0, 1.0))); };
        EXPECT_EQ(ramp.table[4 * i + 0], channel(val));
        EXPECT_EQ(ramp.table[4 * i + 1], channel(val * (1 - (1 - f) * sat)));
        EXPECT_EQ(ramp.table[4 * i + 2], channel(val * (1 - sat)));
        EXPECT_EQ(ramp.table[4 * i + 3], 255);
    }
}

TEST_F(Knob, TheHoverGlowFadesInAndBackFromWhereItIs) {
    loadKnobs(knobPanel("a", "two-bridge"));
    CKnob* k = knob();
    CObject* window = find<CObject>("ui.window");
    // The frame time is set before the event because the fade counts from it. The level itself
    // moves only when a render event arrives, so it is still 0 right after the mouse move.
    shared->setFrameTime(1.0);
    ASSERT_EQ(errorText(send(k, kEventMouseMove, {{kParamX, 44}, {kParamY, 35}})), "");
    EXPECT_TRUE(k->hovered);
    EXPECT_DOUBLE_EQ(k->hoverLevel, 0.0);
    EXPECT_TRUE(k->renderListening);
    shared->setFrameTime(1.075);
    ASSERT_EQ(errorText(window->postEvent(S(kEventRender), false)), "");
    // A full fade lasts 0.15 s, so 0.075 s gives 0.5.
    EXPECT_NEAR(k->hoverLevel, 0.5, 1e-9);
    // Pointing at the readout reverses the fade from 0.5.
    ASSERT_EQ(errorText(k->runEvent(S(CKnob::kEventReadoutEnter))), "");
    // No time has passed since the reversal, so the level must not jump to 1 or 0 when the
    // direction changes.
    EXPECT_NEAR(k->hoverLevel, 0.5, 1e-9);
    // Only 0.075 s is needed to fade out from 0.5, so this frame lies well past the end. The level
    // has to stop at 0 and not go below it.
    shared->setFrameTime(1.075 + 0.15);
    ASSERT_EQ(errorText(window->postEvent(S(kEventRender), false)), "");
    EXPECT_NEAR(k->hoverLevel, 0.0, 1e-9) << "0.5 fades out in half the time";
    EXPECT_FALSE(k->fading);
    EXPECT_FALSE(k->renderListening) << "idle: the knob does not follow the frames";
}

// Adds nothing to the fixture; a class of its own gives the input tests their own suite name,
// since TEST_F takes the suite's name from the fixture class.
class KnobInput : public Knob {};

TEST_F(KnobInput, PressZonesAndTheRadialRing) {
    loadKnobs(knobPanel("a", "two-bridge"));
    CKnob* k = knob();
    // At scale 1 the radii are 17.6 and 33.44, which puts 10 px in the middle, 25 px on the ring
    // and 40 px outside the knob.
    ASSERT_DOUBLE_EQ(k->innerRadiusPx, 17.6);
    struct TCase {
        const char* what;
        bool radial;
        double dx, dy;
        int32_t mode;
    };
    const TCase cases[] = {
        {"10 px from the centre: relative", true, 10, 0, kGestureRelative},
        {"25 px, radial mode: radial", true, 0, -25, kGestureAbsolute},
        {"25 px, radial mode off: relative", false, 0, -25, kGestureRelative},
        {"40 px: outside", true, 40, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        settingsObject->radialKnobMode = c.radial;
        mouseTo(k->centreX + c.dx, k->centreY + c.dy);
        ASSERT_EQ(errorText(send(k, kEventMousePress,
                                 {{kParamX, k->centreX + c.dx}, {kParamY, k->centreY + c.dy}})),
                  "");
        EXPECT_EQ(k->gestureMode, c.mode);
        EXPECT_EQ(k->controller->gestureRunning, c.mode != 0);
        // Sent for the outside case as well, where no gesture runs: a release without a press must
        // pass without error.
        ASSERT_EQ(errorText(send(k, kEventMouseRelease, {})), "");
        EXPECT_EQ(k->gestureMode, 0);
    }
    // Straight above (a = 0.25): (0.25 + 1 - 0.89) / 0.71 = 0.507; straight below (0.75, the dead zone
    // nearer the start): 0; a = 0.70 and a = 0.60 (the end of the ring): 1.
    struct TRing {
        double a, expected;
    };
    // The ring starts at 0.89, crosses 1 and ends at 0.60, a length of 1 - 0.89 + 0.60 = 0.71.
    // Positions between 0.60 and 0.89 are dead and snap to the nearer end. The middle of that gap
    // is 0.745, so 0.70 gives 1 and 0.75 gives 0.
    for (const TRing r : {TRing{0.25, 0.36 / 0.71}, TRing{0.75, 0.0}, TRing{0.70, 1.0}, TRing{0.60, 1.0}}) {
        SCOPED_TRACE("ring position " + std::to_string(r.a));
        EXPECT_NEAR(k->radialValue(r.a), r.expected, 1e-12);
    }
    settingsObject->radialKnobMode = true;
    // The press alone sets the value, with no move. The mouse still stands 40 px to the right from
    // the last case, where the ring would give 0.11 / 0.71 = 0.155, so the result also shows that
    // the position comes from the event.
    ASSERT_EQ(errorText(send(k, kEventMousePress, {{kParamX, k->centreX}, {kParamY, k->centreY - 25}})), "");
    ASSERT_EQ(errorText(send(k, kEventMouseRelease, {})), "");
    EXPECT_NEAR(realValue(two, 0), 0.36 / 0.71, 1e-9);
}

TEST_F(KnobInput, DoubleClickResetsAndACancelEndsTheGesture) {
    loadKnobs(knobPanel("a", "two-bridge"));
    CKnob* k = knob();
    // Counted before setReal, so the checks below cover the direct write as well: write and reset
    // together may add one entry only.
    const size_t start = history().size();
    setReal(two, 0, 0.6);
    ASSERT_EQ(errorText(send(k, kEventMousePress, {{kParamX, 44}, {kParamY, 35}}, {kParamIsDoubleClick})),
              "");
    EXPECT_EQ(k->gestureMode, 0) << "a double click starts no gesture";
    EXPECT_NEAR(realValue(two, 0), 0.25, 1e-9);
    EXPECT_EQ(history().size(), start + 1);

    mouseTo(44, 35);
    ASSERT_EQ(errorText(send(k, kEventMousePress, {{kParamX, 44}, {kParamY, 35}})), "");
    for (int i = 0; i < 3; ++i) {
        // Up is negative y and raises the value by 0.01 per pixel: three moves of 5 px take 0.25
        // to 0.40. The event keeps sending (44, 35), so the distance comes from the mouse alone.
        mouseBy(0, -5);
        ASSERT_EQ(errorText(send(k, kEventMouseMove, {{kParamX, 44}, {kParamY, 35}}, {kParamIsButtonL})), "");
    }
    EXPECT_NEAR(realValue(two, 0), 0.40, 1e-9);
    // One hide for the whole drag, however many moves it has, so that a single show at the end
    // brings the count back to 0.
    EXPECT_EQ(shared->getCursorHideCount(), 1);
    ASSERT_EQ(errorText(k->runEvent(S(kEventMouseCancel))), "");
    EXPECT_EQ(k->gestureMode, 0);
    EXPECT_FALSE(k->controller->editOpen);
    EXPECT_EQ(shared->getCursorHideCount(), 0) << "the cursor is shown again";
    // One entry for the reset and one for the drag: a cancelled drag still closes as a single
    // entry.
    EXPECT_EQ(history().size(), start + 2);
}

TEST_F(KnobInput, RightDragsMoveLinkedKnobsByTheSameDisplayedAmount) {
    // Linked names are relative to the knob's parent: "^b" is the panel "b" beside "a".
    CParamBridge* other = rangedBridge("Other", "test.other", 0, 100);
    loadKnobs(knobPanel("a", "two-bridge", "linked-knob=\"^b\"") + knobPanel("b", "Other-bridge"));
    CKnob* a = knob("a");
    CKnob* b = knob("b");
    ASSERT_NE(b, nullptr);
    struct TCase {
        const char* what;
        bool ctrlAtPress;
        bool inversed;
        double expectedB; // a moves 0.25 -> 0.35 (displayed +0.1); b from 50
    };
    // The other knob runs from 0 to 100 and moves by the displayed 0.1, not by a tenth of its
    // range, which would give 60. Command and isLinkInversed each turn the direction round, so
    // both together cancel out.
    const TCase cases[] = {
        {"right drag: the same way", false, false, 50.1},
        {"Command at the press: the opposite way", true, false, 49.9},
        {"inversed, Command: the same way", true, true, 50.1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        a->isLinkInversed = c.inversed;
        setReal(two, 0, 0.25);
        setReal(other, 0, 50);
        const size_t start = history().size();
        mouseTo(44, 35);
        // A braced list cannot stand directly in a conditional expression, and the named variable
        // also keeps the list's array alive through the call.
        std::initializer_list<const char*> press = {kParamIsCtrl};
        ASSERT_EQ(errorText(send(a, kEventMousePressR, {{kParamX, 44}, {kParamY, 35}},
                                 c.ctrlAtPress ? press : std::initializer_list<const char*>{})),
                  "");
        EXPECT_TRUE(a->linkedActive);
        mouseBy(0, -10);
        ASSERT_EQ(errorText(send(a, kEventMouseMove, {{kParamX, 44}, {kParamY, 35}, {kParamButton, 82}},
                                 {kParamIsButtonR})),
                  "");
        ASSERT_EQ(errorText(send(a, kEventMouseReleaseR, {})), "");
        EXPECT_NEAR(realValue(two, 0), 0.35, 1e-9);
        EXPECT_NEAR(realValue(other, 0), c.expectedB, 1e-9);
        EXPECT_EQ(history().size(), start + 1) << "both knobs in one entry";
    }
    // Command with the wheel steps the linked knob too (wheel precision 0.1).
    setReal(other, 0, 50);
    // State left by the last case matters here: the first knob stands at 0.35 and isLinkInversed
    // is still true, so with Command both go up. Unlike a drag, a wheel step is a share of each
    // knob's own range: 0.1 of 100 takes the other from 50 to 60.
    ASSERT_EQ(errorText(send(a, kEventMouseWheel, {{kParamDelta, 1}}, {kParamIsCtrl})), "");
    EXPECT_NEAR(realValue(two, 0), 0.45, 1e-9);
    EXPECT_NEAR(realValue(other, 0), 60.0, 1e-9);
}

TEST_F(KnobInput, AnOptionPressMovesTheShownGroupsInOneEntry) {
    CParamBridge* all = rangedBridge("All", "test.all", 0, 1);
    loadKnobs(
        knobPanel("a", "two-bridge",
                  "show-all-channels-bridge=\"All-bridge\" multichange-display=\".multichange-display\"",
                  "<ui:view name=\"multichange-display\" width=\"10\" height=\"10\"/>"));
    CKnob* k = knob();
    // The knob names the display as ".multichange-display", relative to itself, so the view has to
    // be a child of the knob and not of the panel.
    CView* display = find<CView>("main.a.knob-base.multichange-display");
    ASSERT_NE(display, nullptr);
    // Two things are prepared before the press: the show-all bridge is switched on, and both
    // groups are listed in the selector's active groups.
    setReal(all, 0, 1.0);
    setGroups({"L;1", "R;2"});
    CArray<CString*> selected;
    selected.addCString("L;1");
    selected.addCString("R;2");
    ASSERT_EQ(errorText(find<CValueList>("ui.sel-groups")->setValues(selected)), "");
    // The groups start at different values so that the checks can tell a common shift from a
    // common value: 10 px add 0.1 to each, giving 0.35 and 0.6.
    setReal(two, 0, 0.25);
    setReal(two, 1, 0.5);
    const size_t start = history().size();
    mouseTo(44, 35);
    ASSERT_EQ(errorText(send(k, kEventMousePress, {{kParamX, 44}, {kParamY, 35}}, {kParamIsAlt})), "");
    EXPECT_TRUE(k->controller->multiChange) << "the display is shown";
    // The panel gives the display no offset, so this value was set by the knob when the press
    // showed it.
    EXPECT_EQ(display->getAttrInt(kAttrOffsetY), CKnob::kMultiChangeOffsetLabels);
    mouseBy(0, -10);
    ASSERT_EQ(errorText(send(k, kEventMouseMove, {{kParamX, 44}, {kParamY, 35}}, {kParamIsButtonL})), "");
    ASSERT_EQ(errorText(send(k, kEventMouseRelease, {})), "");
    EXPECT_FALSE(k->controller->multiChange) << "the release hides it";
    EXPECT_NEAR(realValue(two, 0), 0.35, 1e-9);
    EXPECT_NEAR(realValue(two, 1), 0.6, 1e-9);
    EXPECT_EQ(history().size(), start + 1);
}

TEST_F(KnobInput, AdjustValueLowersTheDisplayedValueInOneEntry) {
    CParamBridge* steps = rangedBridge("Steps", "test.steps", 0, 20);
    ASSERT_EQ(loadEditor(knobPanel("a", "Steps-bridge"), "", kSelector), "");
    CKnob* k = knob();
    setReal(steps, 0, 10);
    const size_t start = history().size();
    // delta is text because the event receives it as a string. entries counts from the start of
    // the test, not per case, so the two cases that must change nothing come first.
    struct TCase {
        const char* delta;
        double expected;
        size_t entries;
    };
    for (const TCase& c : {TCase{"0", 10, 0}, TCase{"x", 10, 0}, TCase{"3", 7, 1}}) {
        SCOPED_TRACE(std::string("delta ") + c.delta);
        CEventParams params;
        params.findOrInsertC(kParamDelta)->value.setString(S(c.delta));
        ASSERT_EQ(errorText(k->runEvent(S(CKnob::kEventAdjustValue), &params)), "");
        // The amount is subtracted in displayed units, 10 - 3 = 7 on the range 0 to 20. Zero and
        // text that is not a number leave the value alone and add no history entry.
        EXPECT_NEAR(realValue(steps, 0), c.expected, 1e-9);
        EXPECT_EQ(history().size(), start + c.entries);
    }
}

} // namespace
} // namespace qel::test
