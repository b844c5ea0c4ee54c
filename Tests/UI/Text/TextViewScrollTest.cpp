// The text view's size side: the content size it writes, the scroll ratios, offsets and step of a
// scrollable view, keeping a paragraph in view, the wheel, the tab group at destruction.
#include "TextViewInputSupport.h"

namespace qel::test {
namespace {

using Texts = std::vector<std::string>;
using TextViewScroll = TextViewInputTest;

TEST_F(TextViewScroll, Explore) {
    CTextView* tv = loadView(
        "is-scrollable=\"true\" height=\"100\" text-source=\"^.values\" text-source-single-value=\"-1\"", "",
        "<ui:value-list-manual name=\"values\"/>");
    ASSERT_NE(tv, nullptr);
    for (int n = 1; n < 4; ++n) {
        Texts t(size_t(n), "x");
        setValues("root.values", t);
        double w, h;
        tv->wrapper->getTextSize(&w, &h);
        printf("n=%d w=%f h=%f asc=%f desc=%f visible=%f ratio=%f off=%f pad=%f %f\n", n, w, h,
               tv->wrapper->ascent, tv->wrapper->descent, tv->area->value(kSlotHeight),
               tv->getAttrReal(kAttrRatioY), tv->getAttrReal(kAttrOffsetY), tv->wrapper->padTop,
               tv->wrapper->padBottom);
    }
}

} // namespace
} // namespace qel::test
namespace qel::test {
TEST_F(TextViewInputTest, Explore2) {
    CTextView* tv = loadView("text-source=\"^.values\" text-source-single-value=\"-1\" is-paragraph-selectable=\"true\" is-paragraph-hoverable=\"true\" is-read-only=\"true\"", "", "<ui:value-list-manual name=\"values\"/>");
    setValues("root.values", {"a","b","c"});
    tv->wrapper->layout();
    printf("hoverable=%d wrap=%f y1=%f box=%f %f %f %f\n", tv->wrapper->isParagraphHoverable, tv->wrapper->wrapWidth, rowY(tv,1), tv->area->totalBox.x, tv->area->totalBox.y, tv->area->totalBox.width, tv->area->totalBox.height);
    EXPECT_EQ(pointer(tv, kEventMouseMove, 1.0, rowY(tv,1)), "");
    printf("hover=%d line=%p\n", tv->wrapper->hoverParagraph, (void*)tv->wrapper->findLineAt(false, rowY(tv,1)));
}
}
