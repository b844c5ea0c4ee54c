// The colour-scheme editor on an inline tree: a palette of test colours that count the writes of each
// field, the list, the readout, the square and the strip with their markers and the hue
// fill, three slider parameters under a holder that can refuse their changes, the five rows and the
// checkbox. Its registration; the loads, markers and writes of the edge cases against their formulas;
// a storm of slider events written once per tick; an empty brightness range; missing controls; a first
// load that fails and the palette changes that follow it.
#include "ColorPickerTestSupport.h"
#include "Core/CConsole.h"
#include "Other/CColor.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "UI/ControlsCreators.h"
#include "UI/Views/ViewTestSupport.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Path without an extension, handed to bindingFailureProblem as the source that a failing binding
// has to name.
inline constexpr char kPickerHeader[] = "Sources/UI/Controls/CColorPicker";
inline constexpr const char* kTagRefusingPicker = "test:refusing-color-picker";

// An editor whose loading handlers fail, to see where their bindings say the failure passed.
class CRefusingPicker : public CColorPicker {
public:
    // The four overrides raise the same error, so a failure's text differs only in the places it
    // passed through, which is what the registration test compares.
    CError* onColorIndexUpdate() override { return QEL_RAISE(kErrPickerRefused); }
    CError* onPaletteUpdatedFromParam() override { return QEL_RAISE(kErrPickerRefused); }
    CError* onColorReadoutChanged() override { return QEL_RAISE(kErrPickerRefused); }
    CError* onUpdateTimer() override { return QEL_RAISE(kErrPickerRefused); }
    static CObject* create() { return new CRefusingPicker(); }
};

// The fixture drives the editor by hand: loadPicker builds the tree and sets picker, select loads
// a row, slide moves a parameter and tick runs the timer's event. loadPicker has to come first,
// since select and tick go through picker. Writes are read from the global gWrites, so a case
// resets them after its set-up and before the action it measures.
class ColorPicker : public ViewChainTest {
public:
    // The cases' checks reach the tree through the fixture.
    using ViewChainTest::view;
    using ViewTreeTest::at;

protected:
    // The creators are registered before the base set-up runs. The refusing editor shares
    // CColorPicker's class info, so it has the same event rows and differs only in its overridden
    // handlers.
    void SetUp() override {
        static const CCreatorEntry table[] = {
            {kTagRefusingPicker, CRefusingPicker::create, CColorPicker::initClassInfo},
            {"", nullptr, nullptr}};
        ASSERT_EQ(
            registerCreatorTablesOnce({controlsCreatorTable, uiParamCreatorTable, kPickerWorldTable, table}),
            "");
        ViewChainTest::SetUp();
        // refuse is a static flag shared by all holders and outlives a test; it is cleared here
        // and again in TearDown, so a test that stops early cannot make the next one's sliders
        // refuse.
        CParamHolder::refuse = false;
    }
    void TearDown() override {
        CParamHolder::refuse = false;
        ViewChainTest::TearDown();
    }

public:
    // The tree with the editor; the palette's colours are made ready as an applied palette would, and
    // the first load (row 1) is repeated on the ready colours. Counts start at 0.
    CColorPicker* loadPicker(const std::vector<std::string>& leave = {}) {
        // A test may load more than once, as the edge cases do for each of their rows, so the
        // earlier tree goes first.
        dropViews();
        std::string error;
        {
            CConsoleCapture quiet;
            error =
                loadViews("width=\"600\" height=\"600\"", pickerDecl(kTagColorPicker, leave), kPaletteColors);
        }
        EXPECT_EQ(error, "");
        auto* palette = at<CDynamicPalette>("ui.palette");
        if (!palette) return nullptr;
        for (const auto& node : palette->getColorMap()) {
            node.value->isReady = true;
            EXPECT_EQ(errorText(node.value->recompute()), "");
        }
        // Looked up only after the colours are ready, because select reloads row 1 from them. A
        // missing editor gives null, which the tests assert against.
        picker = at<CColorPicker>("root.picker");
        if (picker) {
            EXPECT_EQ(select(rowGrey), "");
        }
        // Comes last, so that handler runs caused by loading, recomputing or selecting are not
        // counted as the test's own writes.
        resetWrites();
        return picker;
    }
    // Selects a list row and loads it, as the list's change event does.
    std::string select(int32_t row) {
        // The attribute is written first because the event's handler reads the row from the list.
        // The two error texts are joined, so an empty result means that both steps succeeded.
        CTextView* list = at<CTextView>("root.picker.list");
        std::string text = errorText(list->setAttributeInt(S(CTextView::kAttrSelectedParagraph), row, true));
        return text + errorText(picker->runEvent(S(CColorPicker::kEventColorIndexUpdate)));
    }
    // Runs the timer's event directly, so a test decides exactly when pending changes are written
    // and needs no waiting.
    std::string tick() { return errorText(picker->runEvent(S(kEventUpdateTimer))); }
    CDynamicColor* color(const char* name) {
        return at<CDynamicColor>((std::string("ui.palette.") + name).c_str());
    }
    CUIParam* param(const char* holder) {
        return at<CUIParam>((std::string("root.picker.") + holder + ".ui-param").c_str());
    }
    // A slider moved by the user: the parameter's value and its "value-changed".
    void slide(const char* holder, double position) {
        // Positions run from 0 to 1, the simple range that paramHolder declares; the editor turns
        // them into the colour's own units at the next tick.
        ASSERT_EQ(errorText(param(holder)->setSimpleAttrValue(position)), "");
    }
    double sliderAt(const char* holder) { return param(holder)->getAttrReal(kAttrSharedAttributeValue); }
    std::string readout() {
        return at<CTextView>("root.picker.readout")->getAttrString(kAttrTitle).toStdString();
    }
    // Markers are placed by their outer border. In the 256-unit square the 30-unit marker is
    // centred on its point: left is saturation x 256 - 15 and top is (1 - value) x 256 - 15. On
    // the strip, top is -256 x hue, rounded.
    static double border(CView* v, int32_t slot) { return v->area->value(slot); }
    CView* gradMarker() { return view("root.picker.grad.selector"); }
    CView* specMarker() { return view("root.picker.spec.selector"); }
    CButton* checkbox() { return at<CButton>("root.picker.row-enabled.checkbox.button"); }
    static std::string tone(CDynamicColor* c) {
        return c->getAttrString(CDynamicColor::kAttrTone).toStdString();
    }

    // Set by loadPicker and belongs to the loaded tree; a pointer kept from before another
    // loadPicker must not be used after it.
    CColorPicker* picker = nullptr;
};

TEST_F(ColorPicker, RegisteredWithItsEightEventsWhoseBindingsNameItsSource) {
    EXPECT_EQ(registrationProblems<CColorPicker>(kTagColorPicker, CView::initClassInfo,
                                                 {{CColorPicker::kEventBrightnessUpdate, RowKind::event},
                                                  {CColorPicker::kEventColorIndexUpdate, RowKind::event},
                                                  {CColorPicker::kEventColorReadoutChanged, RowKind::event},
                                                  {CColorPicker::kEventContrastUpdate, RowKind::event},
                                                  {CColorPicker::kEventEnabledUpdate, RowKind::event},
                                                  {CColorPicker::kEventOpacityUpdate, RowKind::event},
                                                  {kEventPaletteUpdatedFromParam, RowKind::event},
                                                  {kEventUpdateTimer, RowKind::event}}),
              "");
    // Made without a tree: the handlers under test only raise an error, so they need no
    // references, list or palette.
    CObject* made = CRefusingPicker::create();
    auto* refusing = static_cast<CRefusingPicker*>(made);
    // Pairs an event with the handler its binding has to reach. The member pointers name the base
    // class, but the call through them is virtual and so lands in the refusing override.
    struct Row {
        const char* event;
        CError* (CColorPicker::*operation)();
    };
    for (const Row& row : {Row{CColorPicker::kEventColorIndexUpdate, &CColorPicker::onColorIndexUpdate},
                           Row{kEventPaletteUpdatedFromParam, &CColorPicker::onPaletteUpdatedFromParam},
                           Row{CColorPicker::kEventColorReadoutChanged, &CColorPicker::onColorReadoutChanged},
                           Row{kEventUpdateTimer, &CColorPicker::onUpdateTimer}}) {
        SCOPED_TRACE(row.event);
        // The same failure is produced twice, once through the registered row and once by calling
        // the handler directly, so the difference between the texts is what the binding added.
        EXPECT_EQ(bindingFailureProblem(callEventRow(kTagColorPicker, row.event, refusing, nullptr),
                                        errorText((refusing->*row.operation)()), kPickerHeader),
                  "");
    }
    // Objects made by create belong to no tree here, so the test destroys them itself.
    made->destroy();

    // A new editor: every reference unbound, every changed flag set.
    made = CColorPicker::create();
    auto* fresh = static_cast<CColorPicker*>(made);
    EXPECT_EQ(fresh->color.owner, nullptr);
    EXPECT_EQ(fresh->grad.owner, nullptr);
    EXPECT_TRUE(fresh->brightnessChanged && fresh->contrastChanged && fresh->enabledChanged &&
                fresh->opacityChanged && fresh->toneChanged);
    made->destroy();
}

TEST_F(ColorPicker, StartsAtTheSquaresTopLeftWithRedAndLoadsTheSelectedRow) {
    ASSERT_NE(loadPicker(), nullptr);
    // Row 1 (grey) is loaded: hue 0 shows red, saturation 0, value 128 / 255.
    CColor red;
    red.buildRamp(255, 0, 0, 0.5, 1.0, 0.0);
    // Comparing with a ramp built for pure red keeps the check free of any assumption about the
    // order of the channels in a pixel.
    EXPECT_EQ(at<CColorFill>("root.picker.grad.fill")->fillColor.entryPixel(255), red.entryPixel(255));
    EXPECT_EQ(readout(), "808080");
    EXPECT_EQ(picker->saturation, 0.0);
    // The tone 808080 has 128 in each channel, and the value is the largest channel over 255.
    EXPECT_DOUBLE_EQ(picker->value, 128.0 / 255.0);
}

// The edge cases of the editor, each a colour row, what the user does and what must follow.
TEST_F(ColorPicker, EdgeCasesFollowTheirFormulas) {
    // One run: the row is loaded and its pending writes are flushed, then act does what the user
    // would and check looks at the result. Both get the fixture as an argument, so the lambdas
    // capture nothing.
    struct Case {
        const char* what;
        TRow row;
        std::function<void(ColorPicker&)> act;
        std::function<void(ColorPicker&)> check;
    };
    const Case cases[] = {
        {"a grey tone loads hue 0 and saturation 0", rowGrey, [](ColorPicker&) {},
         [](ColorPicker& t) {
             // Hue 0 leaves the strip's marker at -256 x 0 = 0, and saturation 0 puts the square's
             // marker at 0 x 256 - 15 = -15.
             EXPECT_EQ(border(t.specMarker(), kSlotOuterBorderTop), 0.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderLeft), -15.0);
             EXPECT_EQ(t.picker->hueColor[0], 1.0);
             EXPECT_EQ(t.picker->hueColor[1] + t.picker->hueColor[2], 0.0) << "the fill is red";
         }},
        {"ff0000 loads hue 0, saturation 1, value 1", rowRed, [](ColorPicker&) {},
         [](ColorPicker& t) {
             // Saturation 1 gives 256 - 15 = 241, and value 1 is the top edge, 0 - 15 = -15.
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderLeft), 241.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderTop), -15.0);
             EXPECT_EQ(border(t.specMarker(), kSlotOuterBorderTop), 0.0);
         }},
        {"saturation 0 and value 1 give ffffff whatever the hue", rowRed,
         [](ColorPicker& t) {
             // Position 100 is a hue of 1 - 100 / 256, about 0.61, far from red, so a white result
             // shows that the hue has no say at saturation 0.
             t.picker->setSpectrumPosition(0.0, 100.0);
             t.picker->setGradientPosition(0.0, 0.0);
             // The flag is raised by hand, so the tick's write does not depend on whether the
             // position calls raise it.
             t.picker->toneChanged = true;
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(t.readout(), "ffffff");
             EXPECT_EQ(tone(t.color("Red")), "ffffff");
             // Moving both the strip and the square still ends in a single tone write, made by the
             // tick.
             EXPECT_EQ(gWrites[fieldTone], 1);
         }},
        {"value 0 gives 000000", rowRed,
         [](ColorPicker& t) {
             t.picker->setSpectrumPosition(0.0, 170.0);
             // The bottom edge gives value 1 - 256 / 256 = 0. The saturation, 200 / 256, is
             // deliberately not 0, to show that it does not matter for black.
             t.picker->setGradientPosition(200.0, 256.0);
             t.picker->toneChanged = true;
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) { EXPECT_EQ(tone(t.color("Red")), "000000"); }},
        {"a pure hue from the strip: hue 1/3 at two thirds down is green", rowRed,
         [](ColorPicker& t) {
             // The strip runs upwards: hue is 1 - y / 256, so two thirds down is 1 - 2/3 = 1/3.
             // The top right corner of the square then gives saturation 1 and value 1, the pure
             // hue.
             t.picker->setSpectrumPosition(0.0, 256.0 * 2.0 / 3.0);
             t.picker->setGradientPosition(256.0, 0.0);
             t.picker->toneChanged = true;
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(tone(t.color("Red")), "00ff00");
             EXPECT_DOUBLE_EQ(border(t.specMarker(), kSlotOuterBorderTop), -85.0) << "-256 x 1/3, rounded";
         }},
        {"range -25 to 25: the slider at 0.5 writes 0", rowGrey,
         [](ColorPicker& t) {
             // Brightness is min + position x (max - min), rounded to a whole number: -25 + 0.5 x
             // 50 = 0.
             t.slide("brightness", 0.5);
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) { EXPECT_EQ(t.color("Grey")->getAttrReal(kAttrBrightness), 0.0); }},
        {"range -25 to 25: 0.51 writes 1 (0.5 rounds away from zero)", rowGrey,
         [](ColorPicker& t) {
             t.slide("brightness", 0.51);
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) { EXPECT_EQ(t.color("Grey")->getAttrReal(kAttrBrightness), 1.0); }},
        {"range -25 to 25: 0.49 writes -1", rowGrey,
         [](ColorPicker& t) {
             // -25 + 0.49 x 50 = -0.5, which goes to -1; rounding halves upwards would give 0, so
             // this case and the one for 0.51 together fix the rule on both sides of zero.
             t.slide("brightness", 0.49);
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) { EXPECT_EQ(t.color("Grey")->getAttrReal(kAttrBrightness), -1.0); }},
        {"b and e, range -5 to 60: the checkbox on writes 60, off -5; the checkbox row replaces the slider's",
         rowSwitch,
         [](ColorPicker& t) {
             // The Switch colour has the features "be", so the checkbox stands in for the slider:
             // on means the top of the brightness range and off the bottom, with nothing between.
             ASSERT_EQ(set(t.checkbox(), kAttrIsActive, "true"), "");
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(t.color("Switch")->getAttrReal(kAttrBrightness), 60.0);
             // Switching off is tested after the check for 60, because it has to follow a
             // successful switch on.
             ASSERT_EQ(set(t.checkbox(), kAttrIsActive, "false"), "");
             ASSERT_EQ(t.tick(), "");
             EXPECT_EQ(t.color("Switch")->getAttrReal(kAttrBrightness), -5.0);
             EXPECT_TRUE(t.view("root.picker.row-brightness")->getAttrBool(kAttrIsHidden));
             EXPECT_FALSE(t.view("root.picker.row-enabled")->getAttrBool(kAttrIsHidden));
         }},
        {"the contrast slider runs reversed", rowFirm, [](ColorPicker&) {},
         [](ColorPicker& t) {
             // The slider shows 1 - contrast: Firm's 0.7 appears as 0.3, and a position of 0.2 is
             // written back as 0.8. Opacity, checked at the end, is not reversed and shows its 0.4
             // as it is.
             EXPECT_DOUBLE_EQ(t.sliderAt("contrast"), 0.3);
             t.slide("contrast", 0.2);
             ASSERT_EQ(t.tick(), "");
             EXPECT_DOUBLE_EQ(t.color("Firm")->getAttrReal(CDynamicColor::kAttrContrast), 0.8);
             EXPECT_DOUBLE_EQ(t.sliderAt("opacity"), 0.4);
         }},
        {"without t the square and strip are transparent, the markers hidden, the tone untouched", rowFirm,
         [](ColorPicker& t) {
             // Firm's features are "bco", without t. The flag is raised all the same, to show that
             // the missing feature, and not a quiet flag, stops the tone from being written.
             t.picker->toneChanged = true;
             ASSERT_EQ(t.tick(), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(t.view("root.picker.grad")->getAttrReal(kAttrOpacity), 0.0);
             EXPECT_EQ(t.view("root.picker.spec")->getAttrReal(kAttrOpacity), 0.0);
             EXPECT_TRUE(t.gradMarker()->getAttrBool(kAttrIsHidden));
             EXPECT_TRUE(t.specMarker()->getAttrBool(kAttrIsHidden));
             // The tone row is made transparent through its opacity, whereas the brightness row of
             // the checkbox case is taken away with the hidden attribute.
             EXPECT_EQ(t.view("root.picker.row-tone")->getAttrReal(kAttrOpacity), 0.0);
             EXPECT_EQ(gWrites[fieldTone], 0);
             EXPECT_EQ(tone(t.color("Firm")), "336699");
         }},
        {"dragging far outside the square stops the marker at its edges", rowGrey,
         [](ColorPicker& t) { t.picker->setGradientPosition(5000.0, -5000.0); },
         [](ColorPicker& t) {
             // 5000 / 256 and 1 + 5000 / 256 are both far above 1 and are clamped to it. The
             // markers follow the clamped numbers, so they stop at 241 and -15 instead of leaving
             // the square.
             EXPECT_EQ(t.picker->saturation, 1.0);
             EXPECT_EQ(t.picker->value, 1.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderLeft), 241.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderTop), -15.0);
             // The opposite corner tests the lower limits: both numbers stop at 0, which swaps the
             // two marker borders.
             t.picker->setGradientPosition(-5000.0, 5000.0);
             EXPECT_EQ(t.picker->saturation, 0.0);
             EXPECT_EQ(t.picker->value, 0.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderLeft), -15.0);
             EXPECT_EQ(border(t.gradMarker(), kSlotOuterBorderTop), 241.0);
         }},
        {"a group-title row keeps the colour, without an error", rowRed,
         [](ColorPicker& t) { ASSERT_EQ(t.select(rowGroup), ""); },
         [](ColorPicker& t) {
             // The group title has no colour behind it, so the reference and the readout both stay
             // with the row loaded before.
             EXPECT_EQ(t.picker->color.resolve(), t.color("Red"));
             EXPECT_EQ(t.readout(), "ff0000");
         }},
        {"a typed tone changes the colour at once, without a tick", rowGrey,
         [](ColorPicker& t) {
             ASSERT_EQ(set(t.at<CTextView>("root.picker.readout"), kAttrTitle, "12ab34"), "");
             // The title is set first because the event's handler reads the typed text from the
             // readout.
             ASSERT_EQ(errorText(t.picker->runEvent(S(CColorPicker::kEventColorReadoutChanged))), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(tone(t.color("Grey")), "12ab34");
             EXPECT_EQ(gWrites[fieldTone], 1);
         }},
        {"a typed text that is no tone leaves the colour's tone", rowGrey,
         [](ColorPicker& t) {
             ASSERT_EQ(set(t.at<CTextView>("root.picker.readout"), kAttrTitle, ""), "");
             ASSERT_EQ(errorText(t.picker->runEvent(S(CColorPicker::kEventColorReadoutChanged))), "");
         },
         [](ColorPicker& t) {
             EXPECT_EQ(tone(t.color("Grey")), "808080");
             EXPECT_EQ(gWrites[fieldTone], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so tones and brightnesses written by one case cannot reach the
        // next.
        ASSERT_NE(loadPicker(), nullptr);
        ASSERT_EQ(select(c.row), "");
        // A load leaves changed flags raised. Without this tick their writes would fall into the
        // case's own tick and spoil the counts.
        ASSERT_EQ(tick(), "") << "the load's own tick";
        resetWrites();
        c.act(*this);
        c.check(*this);
    }
}

TEST_F(ColorPicker, FiftySliderEventsInATickWriteEachFieldOnce) {
    ASSERT_NE(loadPicker(), nullptr);
    // Uses up the flags left by the load, so that the later counts come from the slider events
    // alone.
    ASSERT_EQ(tick(), "");
    resetWrites();
    for (int32_t i = 0; i < 50; ++i) {
        // The position cycles through 0.51 to 0.60, so consecutive events always differ and each
        // is a real change; i = 49 ends on 0.51 + 0.09 = 0.60.
        slide("brightness", 0.51 + 0.01 * (i % 10));
        slide("contrast", 0.02 * i);
        slide("opacity", 0.01 * i);
    }
    // The counts are in TField's order: brightness, contrast, opacity, tone. The last stays 0
    // throughout, as no event here touches the tone.
    EXPECT_THAT(gWrites, ::testing::ElementsAre(0, 0, 0, 0)) << "events only set flags";
    ASSERT_EQ(tick(), "");
    EXPECT_THAT(gWrites, ::testing::ElementsAre(1, 1, 1, 0));
    // The last positions won: 0.6 of -25..25 is 5, contrast 1 - 0.98, opacity 0.49.
    CDynamicColor* grey = color("Grey");
    EXPECT_EQ(grey->getAttrReal(kAttrBrightness), 5.0);
    EXPECT_DOUBLE_EQ(grey->getAttrReal(CDynamicColor::kAttrContrast), 1.0 - 0.98);
    EXPECT_DOUBLE_EQ(grey->getAttrReal(kAttrOpacity), 0.49);
    ASSERT_EQ(tick(), "");
    EXPECT_THAT(gWrites, ::testing::ElementsAre(1, 1, 1, 0)) << "a quiet tick writes nothing";
}

TEST_F(ColorPicker, AnEmptyBrightnessRangePutsTheSliderAtZero) {
    // The arguments are the brightness, the minimum and the maximum. With equal ends the usual (9
    // - 7) / (7 - 7) would divide by zero, so the position is fixed at 0.
    EXPECT_EQ(CColorPicker::brightnessPosition(9.0, 7.0, 7.0), 0.0);
    // A limit that is not a number also counts as an empty range; ordinary comparisons with it are
    // false, so a guard must be written to catch it too.
    EXPECT_EQ(CColorPicker::brightnessPosition(3.0, 0.0, std::nan("")), 0.0);
    EXPECT_EQ(CColorPicker::brightnessPosition(10.0, 0.0, 20.0), 0.5);
    ASSERT_NE(loadPicker(), nullptr);
    ASSERT_EQ(select(rowFixed), "");
    EXPECT_EQ(sliderAt("brightness"), 0.0);
    // The slider can only say the one value of the range.
    ASSERT_EQ(tick(), "");
    // The colour is declared with brightness 9, outside its range of 7 to 7. The tick writes 7 + 0
    // x 0 = 7, so the colour is pulled into its range.
    EXPECT_EQ(color("Fixed")->getAttrReal(kAttrBrightness), 7.0);
}

TEST_F(ColorPicker, MissingFillOrMarkersSkipTheirStepWithALine) {
    CConsoleCapture console;
    ASSERT_NE(loadPicker({CColorPicker::kAttrColorFill, CColorPicker::kAttrGradSelector,
                          CColorPicker::kAttrSpecSelector}),
              nullptr);
    // Drops the lines written while loading, so the one looked for below must come from the two
    // moves.
    console.clear();
    picker->setGradientPosition(128.0, 64.0);
    picker->setSpectrumPosition(0.0, 128.0);
    // The numbers are still updated without a marker or a fill to show them: 128 / 256 = 0.5 and 1
    // - 64 / 256 = 0.75.
    EXPECT_EQ(picker->saturation, 0.5);
    EXPECT_EQ(picker->value, 0.75);
    EXPECT_EQ(picker->hueColor[2], 1.0) << "hue 0.5 is cyan";
    EXPECT_THAT(console.lines(), Contains(HasSubstr("NULL pointer usage detected!")));
    // The rest of the editor works on.
    picker->toneChanged = true;
    ASSERT_EQ(tick(), "");
    // Cyan has no red, so red falls to 0.75 x (1 - 0.5) = 0.375, and 95.625 rounds to 96, hex 60.
    // Green and blue stay at the value: 191.25 rounds to 191, hex bf.
    EXPECT_EQ(tone(color("Grey")), "60bfbf") << "round(0.375 x 255), round(0.75 x 255) twice";
}

TEST_F(ColorPicker, WithoutAColourATickWritesTheTargetNullLine) {
    ASSERT_NE(loadPicker(), nullptr);
    // The load has just raised its flags and no tick has used them up, so the next tick has writes
    // to make but no colour to make them on.
    picker->color.unlink();
    CConsoleCapture console;
    // A missing colour is reported on the console and not as an error, so the timer's event still
    // succeeds.
    ASSERT_EQ(tick(), "");
    EXPECT_THAT(console.lines(),
                Contains(std::string("target null // ") + picker->getFullName().toStdString()));
    EXPECT_THAT(gWrites, ::testing::ElementsAre(0, 0, 0, 0));
}

TEST_F(ColorPicker, AFailedFirstLoadStillFollowsThePalette) {
    // The tree's loader removes an editor whose set-up fails; the set-up is run again on a loaded
    // editor that does not listen to the palette yet, with the slider parameters refusing the load.
    ASSERT_NE(loadPicker(), nullptr);
    // The successful load had already subscribed the editor; without this step the old
    // subscription would answer the palette and hide whether the failed set-up made its own.
    picker->unlistenObject(S("ui.palette"), S(kEventPaletteUpdatedFromParam));
    CParamHolder::refuse = true;
    {
        CConsoleCapture quiet;
        EXPECT_THAT(errorText(picker->initChilds()), HasSubstr("Refused."));
    }
    // Lifted before the palette reports, because the reload moves the same slider parameters and
    // would be refused as well.
    CParamHolder::refuse = false;
    // Only the list's attribute changes; unlike select, the editor's own event is not run, so the
    // red row can reach the editor only through the palette's event.
    ASSERT_EQ(errorText(at<CTextView>("root.picker.list")
                            ->setAttributeInt(S(CTextView::kAttrSelectedParagraph), rowRed, true)),
              "");
    ASSERT_EQ(
        errorText(at<CDynamicPalette>("ui.palette")->postEvent(S(kEventPaletteUpdatedFromParam), false)), "");
    EXPECT_EQ(readout(), "ff0000") << "the palette's report reloads the selected colour";
    // The readout and the reference are checked apart, since the editor must edit the colour that
    // it shows.
    EXPECT_EQ(picker->color.resolve(), color("Red"));
}

} // namespace
} // namespace qel::test
