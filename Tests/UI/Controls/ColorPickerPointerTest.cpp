// The colour-scheme editor's pointer on a headless window at pixel scale 2 (total scale 2): a press in
// the square picks saturation and value, a drag follows outside it up to the square's edges, a press in
// the strip picks the hue and recolours the fill, the release ends both; a colour without tone editing
// takes no press there; a press elsewhere leaves the tone alone.
#include "ColorPickerTestSupport.h"
#include "Support/ClassInfoCheck.h"
#include "UI/CHIDInfo.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CColorFill.h"
#include "UI/ControlsCreators.h"
#include "WindowTestSupport.h"

namespace qel::test {
namespace {

// The window's screen position (points); window pixels are points x 2.
constexpr double kScreenX = 100.0, kScreenY = 50.0;
constexpr double kPixelScale = 2.0;

class ColorPickerPointer : public WindowTree {
protected:
    void SetUp() override {
        WindowTree::SetUp();
        ASSERT_EQ(registerCreatorTablesOnce({controlsCreatorTable, uiParamCreatorTable, kPickerWorldTable}),
                  "");
        {
            CConsoleCapture quiet;
            ASSERT_EQ(tree.load("<doc><ui:ui-event-bridge name=\"ui\">"
                                "<ui:window-shared-data name=\"window-shared-data\"/>"
                                "<ui:value-list-manual name=\"colors\"/>"
                                "<ui:dynamic-palette name=\"palette\" color-list=\"ui.colors\">" +
                                kPaletteColors + "</ui:dynamic-palette>" +
                                mainWindow("", "is-retina-mode=\"true\"", pickerDecl(kTagColorPicker)) +
                                "</ui:ui-event-bridge></doc>"),
                      "");
        }
        picker = tree.at<CColorPicker>("ui.main-window.picker");
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->totalScale(), kPixelScale);
        open(renderer(), {kScreenX, kScreenY, 300, 300});
        hid = picker->getHIDInfo();
        ASSERT_NE(hid, nullptr);
        grad = view("ui.main-window.picker.grad");
        spec = view("ui.main-window.picker.spec");
        ASSERT_TRUE(grad && spec);
        ASSERT_GE(spec->area->totalBox.x, grad->area->totalBox.x + grad->area->totalBox.width) << "apart";
    }

    // Puts the pointer at (x, y) window pixels from a view's top-left corner and runs a pointer event.
    std::string pointer(const char* event, CView* over, double x, double y) {
        hid->x = kScreenX + (over->area->totalBox.x + x) / kPixelScale;
        hid->y = kScreenY + (over->area->totalBox.y + y) / kPixelScale;
        CEventParams params;
        params.findOrInsertC(kParamButton)->value.setInt(kButtonCodeLeft);
        return run(picker, event, &params);
    }
    std::string select(int32_t row) {
        auto* list = tree.at<CTextView>("ui.main-window.picker.list");
        std::string text =
            errorText(list->setAttributeInt(CString(CTextView::kAttrSelectedParagraph), row, true));
        return text + run(picker, CColorPicker::kEventColorIndexUpdate);
    }

    CColorPicker* picker = nullptr;
    CHIDInfo* hid = nullptr;
    CView* grad = nullptr;
    CView* spec = nullptr;
};

TEST_F(ColorPickerPointer, PressAndDragInTheSquareAndTheStrip) {
    ASSERT_EQ(select(rowGrey), "");
    picker->toneChanged = false;
    // 64 and 128 pixels at scale 2 are 32 and 64 units of the 256.
    ASSERT_EQ(pointer(kEventMousePress, grad, 64.0, 128.0), "");
    EXPECT_TRUE(picker->squareDrag);
    EXPECT_TRUE(picker->toneChanged);
    EXPECT_EQ(picker->saturation, 32.0 / 256.0);
    EXPECT_EQ(picker->value, 1.0 - 64.0 / 256.0);
    CView* marker = view("ui.main-window.picker.grad.selector");
    EXPECT_EQ(marker->area->value(kSlotOuterBorderLeft), (32.0 - 15.0) * kPixelScale);
    EXPECT_EQ(marker->area->value(kSlotOuterBorderTop), (64.0 - 15.0) * kPixelScale);
    // The drag follows outside the square and stops at its edges.
    ASSERT_EQ(pointer(kEventMouseMove, grad, -300.0, 2000.0), "");
    EXPECT_EQ(picker->saturation, 0.0);
    EXPECT_EQ(picker->value, 0.0);
    EXPECT_EQ(marker->area->value(kSlotOuterBorderTop), 241.0 * kPixelScale);
    ASSERT_EQ(pointer(kEventMouseRelease, grad, -300.0, 2000.0), "");
    EXPECT_FALSE(picker->squareDrag);

    // Half-way down the strip is hue 0.5: the fill turns cyan.
    ASSERT_EQ(pointer(kEventMousePress, spec, 10.0, 256.0), "");
    EXPECT_TRUE(picker->stripDrag);
    EXPECT_FALSE(picker->squareDrag);
    EXPECT_EQ(picker->hueColor[0], 0.0);
    EXPECT_EQ(picker->hueColor[1], 1.0);
    EXPECT_EQ(picker->hueColor[2], 1.0);
    CColor cyan;
    cyan.buildRamp(0, 255, 255, 0.5, 1.0, 0.0);
    EXPECT_EQ(tree.at<CColorFill>("ui.main-window.picker.grad.fill")->fillColor.entryPixel(255),
              cyan.entryPixel(255));
    EXPECT_EQ(view("ui.main-window.picker.spec.selector")->area->value(kSlotOuterBorderTop),
              -256.0 * 0.5 * kPixelScale);
    ASSERT_EQ(pointer(kEventMouseRelease, spec, 10.0, 256.0), "");
    EXPECT_FALSE(picker->stripDrag);
}

TEST_F(ColorPickerPointer, WithoutToneEditingAndOutsideThePicturesThePressLeavesTheTone) {
    ASSERT_EQ(select(rowFirm), "");
    const double saturation = picker->saturation;
    picker->toneChanged = false;
    ASSERT_EQ(pointer(kEventMousePress, grad, 64.0, 128.0), "");
    ASSERT_EQ(pointer(kEventMousePress, spec, 10.0, 256.0), "");
    EXPECT_FALSE(picker->squareDrag || picker->stripDrag || picker->toneChanged);
    EXPECT_EQ(picker->saturation, saturation);

    ASSERT_EQ(select(rowGrey), "");
    picker->toneChanged = false;
    // Right of the square (512 pixels wide) and of the strip (64 pixels from 600).
    ASSERT_EQ(pointer(kEventMousePress, grad, 700.0, 10.0), "");
    EXPECT_FALSE(picker->squareDrag || picker->stripDrag || picker->toneChanged);
}

} // namespace
} // namespace qel::test
