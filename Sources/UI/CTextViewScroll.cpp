// The size side of qel::CTextView: the content-size update after every change of the text, the scroll
// offsets, ratios and step of a scrollable view, keeping a paragraph in view, the mouse wheel, and
// leaving the tab group when the view leaves the tree.

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"

#include <algorithm>
#include <cmath>

namespace qel {

// Without an area this gives 0, which updateScrollRatios() takes as too small to work with. The
// scroller's height comes off only for a scrollable area: 300 with a scroller of 16 leaves 284.
double CTextView::visibleHeight() const {
    if (!area) return 0.0;
    return area->value(kSlotHeight) - (area->isScrollable ? area->value(kSlotScrollerHeight) : 0.0);
}

// A ratio of 1.0 stands for text that shows whole, so callers computing 1.0 - ratio get no room to
// scroll.
double CTextView::verticalRatio() const {
    return area && area->isScrollable ? area->value(kSlotRatioY) : 1.0;
}

CError* CTextView::onViewAreaAttach() {
    if (!wrapper) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getTextSize(&width, &height);
    const double scale = getTotalScale();
    if (!textWrapped) {
        if (!wrapper->isReadOnly) width += kCaretRoom;
        // The wrapper measures in scaled pixels while the attribute is unscaled: 300 pixels at a
        // scale of 1.5 are stored as 200.
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeDouble(CString(kAttrCompactWidth), width / scale, true));
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(),
               setAttributeDouble(CString(kAttrCompactHeight), std::ceil(height) / scale, true));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateScrollRatios());
    wrapper->refreshCaret();
    // The scroll comes after the ratios, because scrollToParagraph() limits its offset with them.
    // It repeats on each call until the time set by scrollToSelectedParagraph() has passed.
    if (getCurrentTime() < keepInViewUntil)
        QEL_TRY_AS(kTextViewSourcePath, getFullName(), scrollToParagraph(true));
    return nullptr;
}

CError* CTextView::updateScrollRatios() {
    if (!isScrollable || !area || !wrapper) return nullptr;
    const double visibleH = visibleHeight();
    // Below one pixel the ratios mean nothing, and the step size further down divides by this
    // height.
    if (visibleH < 1.0) return nullptr;
    const double visibleW = area->value(kSlotWidth) - area->value(kSlotScrollerWidth);
    double textW = 0.0, textH = 0.0;
    wrapper->getTextSize(&textW, &textH);
    const double contentW = roundHalfAway(textW + wrapper->padLeft + wrapper->padRight);
    const double contentH = roundHalfAway(textH + wrapper->padTop + wrapper->padBottom);
    const struct {
        double visible, content;
        const char* offsetName;
        const char* ratioName;
    } axes[] = {{visibleW, contentW, kAttrOffsetX, kAttrRatioX},
                {visibleH, contentH, kAttrOffsetY, kAttrRatioY}};
    for (const auto& axis : axes) {
        // The ratio is the visible share of the content: 200 of 800 pixels give 0.25, and the
        // largest offset is then 0.75. Content of at most one pixel counts as fully visible.
        double ratio = axis.content > 1.0 ? std::clamp(axis.visible / axis.content, 0.0, 1.0) : 1.0;
        if (ratio > kWholeRatio) ratio = 1.0;
        // When the text gets shorter an old offset can lie past the end: 0.75 becomes 0.5 once
        // half of the content is visible.
        if (getAttrReal(axis.offsetName) > 1.0 - ratio)
            QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                       setAttributeDouble(CString(axis.offsetName), 1.0 - ratio, true));
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   setAttributeDouble(CString(axis.ratioName), ratio, true));
    }
    if (CView* bar = findScrollerBar()) {
        // One step is one text line, rounded as the wrapper rounds its rows: a line of 20 pixels
        // in 400 visible ones gives 0.05.
        const double line = std::ceil(wrapper->ascent + wrapper->descent) +
                            2.0 * roundHalfAway(wrapper->lineHeightModifier * 0.5 * getTotalScale());
        QEL_TRY_AS(kTextViewSourcePath, getFullName(),
                   bar->setAttributeDouble(CString(kAttrScrollStepSize), line / visibleH, true));
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postUpdateScroller());
    return nullptr;
}

CError* CTextView::scrollToParagraph(bool onlyBelowTop) {
    const int32_t i = keepInViewParagraph;
    if (i < 0 || !wrapper || !area || area->totalBox.height < 1.0) return nullptr;
    wrapper->layout();
    double offset = 0.0;
    // An index past the last paragraph scrolls to the very end.
    if (i >= wrapper->getParagraphCount()) {
        offset = 1.0 - verticalRatio();
    } else {
        const double top = wrapper->getParagraph(i).startY;
        const double next = i + 1 < wrapper->getParagraphCount() ? wrapper->getParagraph(i + 1).startY : 0.0;
        // The last paragraph has no following start, so its own top serves as its bottom too.
        const double bottom = next >= 1.0 ? next : top;
        if (onlyBelowTop && top <= 1.0) return nullptr;
        double textW = 0.0, textH = 0.0;
        wrapper->getTextSize(&textW, &textH);
        // No text height (no font yet): the top rather than a quotient of nothing.
        const double centred = textH < 1.0 ? 0.0 : ((top + bottom) * 0.5 - visibleHeight() * 0.5) / textH;
        // With top 400, bottom 440, 200 visible and a text height of 1000 the centred offset is
        // (420 - 100) / 1000 = 0.32. The limits keep it between the top and the last full page.
        offset = std::max(0.0, std::min(centred, 1.0 - verticalRatio()));
    }
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), setAttributeDouble(CString(kAttrOffsetY), offset, true));
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), postUpdateScroller());
    return nullptr;
}

void CTextView::scrollToSelectedParagraph() {
    // The index -1 makes scrollToParagraph() return at once.
    keepInViewParagraph = wrapper ? wrapper->selectedParagraph : -1;
    keepInViewUntil = getCurrentTime() + kKeepInViewSeconds;
    queueAreaLayout();
}

CError* CTextView::onMouseWheel(CEventParams* params) {
    if (CWindowRenderer* window = getWindowRenderer()) window->clearFocusLostGuard();
    // This event runs for views that don't scroll too, so it stands before the test.
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), runWindowEvent(kEventFocusLost, nullptr));
    if (!isScrollable || state < stateLoaded) return nullptr;
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), forwardMouseWheel(params));
    // The layout is brought up to date before the mouse position is read, so the hovered paragraph
    // is the one now under the pointer.
    QEL_TRY_AS(kTextViewSourcePath, getFullName(), updateLayout());
    double x = 0.0, y = 0.0;
    getMousePos(x, y, false, true);
    const TAreaRect& box = area->totalBox;
    if (wrapper && x >= 0.0 && x < box.width && y >= 0.0 && y < box.height) wrapper->mouseMoveTo(false, x, y);
    return nullptr;
}

CView* CTextView::findScrollerBar() {
    if (!isScrollable) return nullptr;
    return dynamic_cast<CView*>(findObject(CString(kScrollerBarPath)));
}

void CTextView::detachFromParent() {
    if (!tabGroupListName.isEmpty() && rootView) {
        if (auto* list = dynamic_cast<CValueList*>(rootView->findObject(tabGroupListName))) {
            CArray<CString*> values = list->getEntries();
            for (int32_t k = 0; k < values.size(); ++k) {
                if (*values[k] == getFullName()) {
                    // Entries after k move down by one, so the loop ends right after the removal.
                    values.removeAt(k);
                    break;
                }
            }
            // This method returns nothing, so an error is printed here instead of being passed up.
            CError::printAndDelete(list->setValues(values));
        }
    }
    CView::detachFromParent();
}

} // namespace qel
