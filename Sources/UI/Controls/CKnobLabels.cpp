/*
 * Builds and places one caption per value of a resolved value list, around a centre read from the
 * parent. Both entry points, the list's change event and each layout, end in updateLabels, which
 * does two separate jobs: it rebuilds the caption array when labelsDirty is set, then positions
 * whatever the array holds. The array index is also the value index, so titles and angles agree
 * even where entries are null.
 */
#include "UI/Controls/CKnobLabels.h"

#include "Core/Numeric.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"

#include <cmath>

namespace qel {

namespace {

// Rounded half away from zero to 1/128, then to a whole pixel.
double roundPlacement(double u) {
    // The first rounding lifts values a hair below a half onto it: 2.499 becomes 320/128 = 2.5 and
    // then 3, so tiny arithmetic differences do not move a caption by a pixel.
    return roundHalfAway(roundHalfAway(u * 128.0) / 128.0);
}

} // namespace

CKnobLabels::~CKnobLabels() = default;

void CKnobLabels::initClassInfo(CClassInfo* info) {
    CView::initClassInfo(info);
    info->bindEvent(kEventScaleValuesChange, &onScaleValuesChange_binding);
}

CError* CKnobLabels::init() {
    QEL_TRY_IN(getFullName(), CPicture::init());
    if (parent) {
        centerX = parent->getAttrReal(kAttrCenterX);
        centerY = parent->getAttrReal(kAttrCenterY);
    }
    labelRadius = getAttrReal(kAttrLabelRadius);
    useSmallCircles = getAttrBool(kAttrUseSmallCircles);
    return nullptr;
}

CError* CKnobLabels::initChilds() {
    QEL_TRY_IN(getFullName(), CView::initChilds());
    scale.init(this, CString(kPathScale), CString(), nullptr, CString());
    scale.required = true;
    scale.listen(CString(kEventValuesChanged), CString(kEventScaleValuesChange));
    // Called directly to build the first captions without waiting for a change event.
    QEL_TRY_IN(getFullName(), onScaleValuesChange());
    return nullptr;
}

CError* CKnobLabels::onScaleValuesChange() {
    labelsDirty = true;
    QEL_TRY_IN(getFullName(), updateLabels());
    return nullptr;
}

CError* CKnobLabels::handleViewAreaUpdate(const TAreaRect& total, const TAreaRect& clip) {
    QEL_TRY_IN(getFullName(), CPicture::handleViewAreaUpdate(total, clip));
    QEL_TRY_IN(getFullName(), updateLabels());
    return nullptr;
}

void CKnobLabels::draw(CWindowTile& tile) {
    if (!useSmallCircles) CPicture::draw(tile);
}

double CKnobLabels::labelAngle(int32_t i, int32_t count) {
    // A single value sits at mid-arc, which also avoids dividing by zero.
    const double t = count == 1 ? 0.5 : double(i) / double(count - 1);
    // The direction points from the caption to the centre, as updateLabels subtracts it. Entry 0
    // gives 54 - 90 = -36 degrees, so subtracting its positive cosine and negative sine lands at
    // the lower left.
    return 2.0 * kPi * (kArcStartTurns + kArcSpanTurns * t) - kPi / 2.0;
}

CError* CKnobLabels::updateLabels() {
    CValueList* list = scale.resolve();
    auto* parentView = dynamic_cast<CView*>(parent);
    // Returning before the flag is cleared keeps the rebuild pending for a later layout.
    if (!list || !parentView) return nullptr;
    if (labelsDirty) {
        const int32_t itemCount = list->getItemCount();
        labelsDirty = false;
        if (labels.size() > itemCount) {
            // Surplus captions are released before the array is cut, while their pointers are
            // still held.
            for (int32_t i = itemCount; i < labels.size(); ++i)
                if (labels[i]) labels[i]->releaseChildBridged();
            labels.setCountZeroed(itemCount);
        }
        while (labels.size() < itemCount) {
            const int32_t i = labels.size();
            if (useSmallCircles && i % kSmallCircleStep != 0) {
                // The null entry keeps later indexes in step with the list.
                labels.add(nullptr);
                continue;
            }
            CCaption* made = nullptr;
            CError* error =
                createChild(made, getAttrString(kAttrLabelTag), CString(kNameLabel), false, nullptr);
            if (error) {
                // A child whose init failed stays in the tree; keep it with its entry.
                if (made) labels.add(made);
                return QEL_WRAP_IN(error, getFullName());
            }
            labels.add(made);
        }
        for (int32_t i = 0; i < labels.size(); ++i)
            if (labels[i])
                QEL_TRY_IN(getFullName(),
                           labels[i]->setAttribute(CString(kAttrTitle), list->getTitle(i), true));
    }
    const int32_t count = labels.size();
    if (count == 0 || !area || !parentView->area) return nullptr;
    const double s = totalScale();
    const TAreaRect& p = parentView->area->totalBox;
    const TAreaRect& a = area->totalBox;
    // The centre is a fraction of the parent's box, moved into this view's coordinates: parent x
    // 100, width 80, fraction 0.5 and own x 90 give 40 + 10 = 50.
    const double cx = roundPlacement(p.width * centerX + (p.x - a.x));
    const double cy = roundPlacement(p.height * centerY + (p.y - a.y));
    for (int32_t i = 0; i < count; ++i) {
        CCaption* caption = labels[i];
        if (!caption || !caption->area) continue;
        const double angle = labelAngle(i, count);
        double w = 0.0, h = 0.0;
        caption->measureText(w, h, true);
        // Half the text size is added so that the caption's middle, not its corner, lies on the
        // arc.
        const double dx = roundPlacement(std::cos(angle) * labelRadius * s + w * 0.5);
        const double dy = roundPlacement(std::sin(angle) * labelRadius * s + h * 0.5);
        caption->area->setOuterBorderLeft(cx - dx);
        caption->area->setOuterBorderTop(cy - dy);
    }
    return nullptr;
}

} // namespace qel
