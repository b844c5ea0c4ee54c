// The product's colour-scheme editor on a started product instance: the window "ui:uicolor-editor"
// made in the editor's tree holds the editor "color-picker", which finds every control it names without
// a console line, lists every colour row and loads the list's first colour; selecting each row of the
// palette's list and ticking leaves the product palette as it was (no ramp rebuilt, the palette data byte for
// byte); a slider move reaches the palette parameter at the next tick, the brightness slider over the
// colours' range; a tone typed in the readout's edit box changes the colour at once. These trees have no
// window: the edit box gets and leaves the key focus by hand.
#include "ControlsProductSupport.h"
#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

#include <cmath>
#include <string>
#include <vector>

namespace qel::test {
namespace {

constexpr const char* kPickerWindowTemplate = "ui:uicolor-editor";
constexpr const char* kPickerPaletteParam = "ui.palette.ui-param-palette";
// The first colour row of the product's list: "Background", tone "c4c4c2".
constexpr const char* kPickerFirstTone = "c4c4c2";

class ColorPickerProduct : public ControlsProductSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, viewCreatorTable, dynListCreatorTable}),
                  "");
        UIProductTest::SetUp();
        main = dynamic_cast<CView*>(
            add(kTagView, "main", {{kAttrIsRootView, "true"}}, editor->findObject(S("ui"))));
        ASSERT_NE(main, nullptr);
        palette = dynamic_cast<CDynamicPalette*>(editor->findObject(S("ui.palette")));
        ASSERT_NE(palette, nullptr);
    }
    // The window made from its template under the test's root view, and its editor.
    CColorPicker* makeEditor() {
        CObject* window = add(kPickerWindowTemplate, "uicolor-editor", {}, main);
        return window ? dynamic_cast<CColorPicker*>(window->findObject(S(".color-picker"))) : nullptr;
    }
    std::vector<uint8_t> paletteBytes() {
        auto* param = dynamic_cast<CUIParam*>(editor->findObject(S(kPickerPaletteParam)));
        const CArray<uint8_t>* item = param ? param->getDataItem(0, 0) : nullptr;
        return item ? std::vector<uint8_t>(item->data, item->data + item->size()) : std::vector<uint8_t>();
    }
    // The palette writes its data into its parameter and the parameter holds it.
    std::vector<uint8_t> writtenPalette() {
        EXPECT_EQ(errorText(palette->writePaletteData()), "");
        settle(50);
        return paletteBytes();
    }

    CView* main = nullptr;
    CDynamicPalette* palette = nullptr;
};

TEST_F(ColorPickerProduct, ThePanelFindsItsControlsAndLoadsTheFirstColour) {
    ASSERT_NE(main->findTemplate(S(kPickerWindowTemplate)), nullptr) << "the settings open it by this name";
    CConsoleCapture console;
    CColorPicker* picker = makeEditor();
    ASSERT_NE(picker, nullptr);
    settle(50);
    // Only the lines of the missing window system (no renderer, so no window for the timers).
    std::vector<std::string> lines;
    for (const std::string& line : console.lines())
        if (line.find("window-renderer") == std::string::npos &&
            line.find(kMsgIntervalTimerNoWindow) == std::string::npos)
            lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{});

    EXPECT_NE(picker->colorFill.resolve(), nullptr);
    EXPECT_NE(picker->grad.resolve(), nullptr);
    EXPECT_NE(picker->gradSelector.resolve(), nullptr);
    EXPECT_NE(picker->spec.resolve(), nullptr);
    EXPECT_NE(picker->specSelector.resolve(), nullptr);
    EXPECT_NE(picker->enabledCheckbox.resolve(), nullptr);
    EXPECT_NE(picker->brightnessParam.resolve(), nullptr);
    EXPECT_NE(picker->contrastParam.resolve(), nullptr);
    EXPECT_NE(picker->opacityParam.resolve(), nullptr);
    EXPECT_NE(picker->editGroupTone.resolve(), nullptr);
    ASSERT_NE(picker->colorReadout.resolve(), nullptr);
    EXPECT_EQ(picker->colorReadout.resolve()->getAttrString(kAttrTitle), S(kPickerFirstTone));

    // The layout at scale 1: the square 256 units, the strip 32 x 256, the list 362 tall, the rows'
    // frame 304 x 110, the window inside 1000 x 700; the markers on the loaded tone's point.
    auto box = [&](const char* path) {
        return dynamic_cast<CView*>(picker->findObject(S(path)))->area->totalBox;
    };
    const TAreaRect grad = box(".color-editor.grad-frame.grad");
    const TAreaRect spec = box(".color-editor.spec-frame.spec");
    EXPECT_EQ(grad.width, 256.0);
    EXPECT_EQ(grad.height, 256.0);
    EXPECT_EQ(spec.width, 32.0);
    EXPECT_EQ(spec.height, 256.0);
    // The list shows 362 units of its rows; its box holds them all, and it scrolls.
    auto* rowsList = dynamic_cast<CTextView*>(picker->findObject(S(".color-selector.list")));
    ASSERT_NE(rowsList, nullptr);
    const CViewArea* list = rowsList->area;
    EXPECT_EQ(list->value(kSlotHeight), 362.0);
    EXPECT_EQ(list->clipBox.height, 362.0);
    EXPECT_GT(list->totalBox.height, 362.0);
    // Unscrolled, it shows whole rows: between its 2-unit top and bottom borders the rows and the gaps
    // between them fill the height, so no row is cut at the bottom.
    const auto& shownLines = rowsList->wrapper->lineIndex;
    ASSERT_GT(shownLines.size(), 2u);
    const double pitch = shownLines[1].first - shownLines[0].first, rowHeight = shownLines[0].second->height;
    EXPECT_DOUBLE_EQ(std::fmod(list->clipBox.height - 4.0 + (pitch - rowHeight), pitch), 0.0);
    // Every row of the palette's colour list, a row per paragraph.
    ASSERT_NE(picker->colorList.resolve(), nullptr);
    EXPECT_EQ(rowsList->wrapper->getParagraphCount(), picker->colorList.resolve()->getItemCount());
    EXPECT_EQ(box(".color-editor.color-frame").width, 304.0);
    EXPECT_EQ(box(".color-editor.color-frame").height, 110.0);
    const TAreaRect fill = box(".color-editor.grad-frame.grad.color-fill");
    EXPECT_EQ(fill.x, grad.x);
    EXPECT_EQ(fill.width, 256.0);
    const TAreaRect readout = box(".color-editor.color-frame.tone-editor.editbox.readout");
    EXPECT_GT(readout.width, 0.0);
    const TAreaRect window = dynamic_cast<CView*>(picker->parent)->area->totalBox;
    EXPECT_LE(window.width, 1000.0);
    EXPECT_LE(window.height, 700.0);
    double h = 0, s = 0, v = 0;
    convertRGBToHSV(0xc4 / 255.0, 0xc4 / 255.0, 0xc2 / 255.0, &h, &s, &v);
    const TAreaRect specMark = box(".color-editor.spec-frame.spec.selector");
    EXPECT_EQ(specMark.y, spec.y + roundHalfAway(-256.0 * h)) << "its centre, 256 below, on the hue";
    // The strip's mark (6 units tall) is drawn centred in its 512 units.
    auto* specMarkPicture =
        dynamic_cast<CPicture*>(picker->findObject(S(".color-editor.spec-frame.spec.selector")));
    ASSERT_NE(specMarkPicture, nullptr);
    EXPECT_EQ(specMarkPicture->imageY, int32_t(specMark.y) + (512 - 6) / 2);
    const TAreaRect gradMark = box(".color-editor.grad-frame.grad.selector");
    EXPECT_EQ(gradMark.x, grad.x + roundHalfAway(s * 256.0 - 15.0));
    EXPECT_EQ(gradMark.y, grad.y + roundHalfAway((1.0 - v) * 256.0 - 15.0));
}

TEST_F(ColorPickerProduct, SelectingAndTickingEachColourLeavesTheProductPaletteAsItWas) {
    CColorPicker* picker = makeEditor();
    ASSERT_NE(picker, nullptr);
    CTextView* list = picker->colorListObject.resolve();
    CValueList* rows = picker->colorList.resolve();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(rows, nullptr);
    const std::vector<uint8_t> before = writtenPalette();
    ASSERT_FALSE(before.empty());
    const bool dirtyBefore = palette->isCacheDirty();
    int32_t colours = 0;
    for (int32_t row = 0; row < rows->getItemCount(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + ": " + rows->getEntry(row).toStdString());
        ASSERT_EQ(errorText(list->setAttributeInt(S(CTextView::kAttrSelectedParagraph), row, true)), "");
        ASSERT_EQ(errorText(picker->runEvent(S(CColorPicker::kEventColorIndexUpdate))), "");
        ASSERT_EQ(errorText(picker->runEvent(S(kEventUpdateTimer))), "");
        colours += rows->getEntry(row).toStdString().find(';') != std::string::npos;
        EXPECT_EQ(palette->isCacheDirty(), dirtyBefore) << "no ramp was rebuilt";
    }
    EXPECT_GT(colours, 0);
    EXPECT_EQ(writtenPalette(), before) << "the palette data byte for byte";
}

TEST_F(ColorPickerProduct, ASliderMoveReachesThePaletteAtTheNextTick) {
    CColorPicker* picker = makeEditor();
    ASSERT_NE(picker, nullptr);
    const std::vector<uint8_t> before = writtenPalette();
    CUIParam* opacity = picker->opacityParam.resolve();
    ASSERT_NE(opacity, nullptr);
    ASSERT_EQ(errorText(opacity->setSimpleAttrValue(0.5)), "");
    settle(50);
    EXPECT_EQ(paletteBytes(), before) << "a slider event alone writes nothing";
    // Without a window system the interval timer stays idle: its tick is posted as it would post it.
    CObject* timer = picker->findObject(S(".update-timer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(errorText(timer->postEvent(S(kEventIntervalTick), false)), "");
    EXPECT_TRUE(runUntil([&] { return paletteBytes() != before; })) << "the palette parameter follows";
    CDynamicColor* first = picker->color.resolve();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getAttrReal(kAttrOpacity), 0.5);
}

// The product's colours offer brightness -25 to 25: the first colour (brightness 0) loads the slider
// at its middle, and each slider position x writes round(-25 + 50 x) at the next tick.
TEST_F(ColorPickerProduct, TheBrightnessSliderSpansTheColoursRange) {
    constexpr double kMin = -25.0, kMax = 25.0;
    CColorPicker* picker = makeEditor();
    ASSERT_NE(picker, nullptr);
    CDynamicColor* first = picker->color.resolve();
    CUIParam* brightness = picker->brightnessParam.resolve();
    CObject* timer = picker->findObject(S(".update-timer"));
    ASSERT_TRUE(first && brightness && timer);
    EXPECT_EQ(first->editableBrightnessMin, kMin);
    EXPECT_EQ(first->editableBrightnessMax, kMax);
    EXPECT_DOUBLE_EQ(brightness->getAttrReal(kAttrSharedAttributeValue), (0.0 - kMin) / (kMax - kMin));
    for (const double x : {0.6, 0.0, 1.0, 0.49, 0.5}) {
        SCOPED_TRACE("slider at " + std::to_string(x));
        ASSERT_EQ(errorText(brightness->setSimpleAttrValue(x)), "");
        // Without a window system the interval timer stays idle: its tick is posted as it would post it.
        ASSERT_EQ(errorText(timer->postEvent(S(kEventIntervalTick), false)), "");
        const double expected = double(roundToInt32(kMin + x * (kMax - kMin)));
        EXPECT_TRUE(runUntil([&] { return first->getAttrReal(kAttrBrightness) == expected; }))
            << first->getAttrReal(kAttrBrightness) << ", expected " << expected;
    }
}

TEST_F(ColorPickerProduct, ATypedToneChangesTheColourAtOnce) {
    CColorPicker* picker = makeEditor();
    ASSERT_NE(picker, nullptr);
    CReadOut* readout = picker->colorReadout.resolve();
    ASSERT_NE(readout, nullptr);
    CDynamicColor* first = picker->color.resolve();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->getAttrString(CDynamicColor::kAttrTone), S(kPickerFirstTone));
    auto run = [](CObject* target, const char* event,
                  std::initializer_list<std::pair<const char*, int32_t>> values) {
        CEventParams params;
        for (auto [name, v] : values) params.findOrInsertC(name)->value.setInt(v);
        return errorText(target->runEvent(S(event), &params));
    };
    ASSERT_EQ(run(readout, kEventMousePress, {{kParamX, 5}, {kParamY, 5}}), "");
    ASSERT_EQ(run(readout, kEventMouseRelease, {{kParamX, 5}, {kParamY, 5}}), "");
    ASSERT_EQ(errorText(dynamic_cast<CView*>(picker->parent)->updateLayout()), "") << "the window's layout";
    EXPECT_FALSE(readout->isDisabled);
    CObject* box = readout->findObject(S(std::string(".") + CTextView::kEditBoxName));
    ASSERT_NE(box, nullptr) << "a click opens the edit box";
    auto* field = dynamic_cast<CReadOut*>(box->findObject(S(".readout")));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(run(field, kEventFocus, {{kParamIsTab, 1}}), "");
    for (char key : std::string("3366CC"))
        ASSERT_EQ(run(field, kEventKeyPress, {{kParamKeyCode, int32_t(key)}}), "");
    ASSERT_EQ(run(field, kEventKeyPress, {{kParamKeyCode, int32_t(kKeyReturn)}}), "");
    ASSERT_EQ(run(field, kEventBlur, {}), "");
    EXPECT_EQ(parseHexColor(first->getAttrString(CDynamicColor::kAttrTone)), 0x3366CC) << "no tick needed";
    // The palette reports the change back; the editor reloads the colour's tone as the palette keeps it.
    EXPECT_TRUE(runUntil([&] { return readout->getAttrString(kAttrTitle) == S("3366cc"); }));
    EXPECT_DOUBLE_EQ(picker->saturation, 1.0 - double(0x33) / double(0xCC)) << "the markers followed";
}

} // namespace
} // namespace qel::test
