/*
 * Keeps a list of group names and value texts in step with the active channel groups and places it
 * over its owner. setShown opens or closes the display and flags the controller; updateItems then
 * does the work: it gathers texts through collectGroupValues, matches the number of item views to
 * them, writes the attributes and finally positions the frame. It does nothing until
 * setShown(true) has succeeded.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CUIParamController.h"

#include <algorithm>

namespace qel {

CMultiChangeDisplay::~CMultiChangeDisplay() {
    controller.unlink();
    owner.unlink();
}

void CMultiChangeDisplay::initClassInfo(CClassInfo* info) {
    CFrame::initClassInfo(info);
    // Binds "element" so that changes after init reach attrElement; attrOffsetY overrides a
    // handler of the base class and is not bound here.
    info->bindAttribute(kAttrElement, &attrElement_binding);
}

CError* CMultiChangeDisplay::init() {
    QEL_TRY_IN(getFullName(), CFrame::init());
    element = getAttrInt(kAttrElement);
    shown = false;
    offsetY = getAttrReal(kAttrOffsetY);
    owner.init(this, CString(), CString(), nullptr, CString(kAttrOwnerPath));
    owner.required = true;
    controller.init(this, CString(), CString(), nullptr, CString(kAttrUIParamControllerPath));
    controller.required = true;
    return nullptr;
}

CError* CMultiChangeDisplay::attrElement(CAttrValue* value) {
    // A null value falls back to element 0.
    element = value ? value->getInt() : 0;
    return nullptr;
}

CError* CMultiChangeDisplay::attrOffsetY(CAttrValue* value) {
    offsetY = value ? value->getReal() : 0.0;
    return nullptr;
}

CError* CMultiChangeDisplay::setShown(bool show) {
    CUIParamController* c = controller.resolve();
    // An unresolved controller or an unchanged flag ends the call before any state is touched, so
    // repeated calls are harmless.
    if (!c || show == shown) return nullptr;
    if (show)
        QEL_TRY_IN(getFullName(), setState(CString(kStateShow), false));
    else
        QEL_TRY_IN(getFullName(), unsetState(CString(kStateShow), false));
    // Both flags change after the view state did: if setting the state fails, controller and
    // display still agree on the old mode.
    c->multiChange = show;
    shown = show;
    return nullptr;
}

CError* CMultiChangeDisplay::collectGroupValues(CArray<CString*>& names, CArray<CString*>& texts) {
    // Emptied before the early returns, so a caller without a controller or targets sees zero
    // groups and not the previous ones.
    names.setCount(0);
    texts.setCount(0);
    CUIParamController* c = controller.resolve();
    if (!c || !c->findTargets()) return nullptr;
    CValueList* list = nullptr;
    QEL_TRY_IN(getFullName(), findObjectByAttr(list, CString(kAttrActiveAudioGroups), true));
    for (const CString* entry : list->getEntries()) {
        CArray<CString*> parts;
        entry->split(parts, kGroupSeparator, true, true);
        // Entries that do not split into exactly two parts are skipped. "Lead;3" gives the name
        // "Lead" and group index 2, since getValueText is passed the number less one.
        if (parts.size() == 2) {
            const int32_t number = parts[1]->toInt(0);
            names.add(*parts[0]);
            // The text is added together with the name, so both arrays keep equal length and
            // updateItems can index them with one counter.
            c->uiParam->getValueText(element, *texts.addNew(), 0, number - 1, 0);
        }
    }
    return nullptr;
}

CError* CMultiChangeDisplay::updateItems() {
    CView* ownerView = owner.resolve();
    if (!shown || !ownerView) return nullptr;
    CArray<CString*> names, texts;
    QEL_TRY_IN(getFullName(), collectGroupValues(names, texts));
    const int32_t n = names.size();
    CView* itemsView = nullptr;
    QEL_TRY_IN(getFullName(), findObjectChecked(itemsView, CString(kPathItems)));
    while (items.size() < n) {
        CView* made = nullptr;
        CError* error = itemsView->createChild(made, getAttrString(kAttrMultichangeItemTag),
                                               CString(kNameItem), false, nullptr);
        // A view that was made is recorded even if createChild also reports an error, so items
        // does not lose track of it.
        if (made) items.add(made);
        if (error) return QEL_WRAP_IN(error, getFullName());
    }
    // Runs from the end so that removing an entry does not shift those still to be visited.
    for (int32_t i = items.size() - 1; i >= n; --i) {
        QEL_TRY_IN(getFullName(), items[i]->setAttributeInt(CString(kAttrIsHidden), 1, true));
        items[i]->releaseChildBridged();
        items.removeAt(i);
    }
    for (int32_t i = 0; i < n; ++i) {
        QEL_TRY_IN(getFullName(), items[i]->setAttribute(CString(kAttrGroupName), *names[i], true));
        QEL_TRY_IN(getFullName(), items[i]->setAttribute(CString(kAttrValue), *texts[i], true));
    }
    // The layout has to follow the new texts before the width is read below, as the centring
    // depends on it.
    QEL_TRY_IN(getFullName(), updateLayout());
    if (area && ownerView->area && rootView && rootView->area) {
        const double ownerWidth = ownerView->area->totalBox.width;
        const double width = area->totalBox.width;
        const double rootWidth = rootView->area->totalBox.width;
        const double ownerX = ownerView->area->totalBox.x;
        // The offset counts from the owner's left edge. With an owner at x 780, 40 wide, a display
        // 200 wide and a root of 800, centring gives 20 - 100 = -80; the right limit 800 - 200 -
        // 780 = -180 is smaller and wins, so the display starts at 600.
        area->setOuterBorderLeft(
            std::min(rootWidth - width - ownerX, std::max(-ownerX, 0.5 * ownerWidth - 0.5 * width)));
        area->setOuterBorderTop(offsetY * totalScale());
    }
    return nullptr;
}

} // namespace qel
