/*
 * Builds the source attributes of a control's child parameter, then reads, writes and matches the
 * one element the control shows. The functions keep no state of their own: the caller passes the
 * parameter and the element each time, and those taking a reference need an existing parameter.
 */
#include "UI/UIParamElement.h"

#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/SharedNames.h"

namespace qel {

CAttrMap uiParamSourceAttrs(const CView& owner) {
    const CString& sharedAttribute = owner.getAttrString(kAttrSharedAttribute);
    CAttrMap map;
    map.findOrInsertC(kAttrBridge)->value.setString(owner.getAttrString(kAttrBridge));
    map.findOrInsertC(kAttrGroupSelector)->value.setString(owner.getAttrString(kAttrGroupSelector));
    map.findOrInsertC(kAttrSharedAttribute)->value.setString(sharedAttribute);
    const CString& sharedName = owner.getAttrString(kAttrSharedAttrName);
    if (!sharedName.isEmpty())
        map.findOrInsertC(kAttrSharedAttributeValue)
            ->value.setString(CString(kSharedRefOpen) + sharedAttribute + CString(kSharedRefBlank) +
                              sharedName + CString(kSharedRefClose));
    return map;
}

void keepUIParamNamed(CUIParam*& kept, CUIParam* param, const char* name) {
    if (param && param->getShortName() == CString(name)) kept = param;
}

bool isUIParamUsable(CUIParam* param) {
    return param && param->updateActive();
}

CString elementValueText(CUIParam* param, int32_t element) {
    CString text;
    if (param && element >= 0) param->getValueText(element, text, 0, -1, 0);
    return text;
}

void sendElementText(CUIParam& param, int32_t element, const CString& text) {
    // The edit is closed whatever becomes of the text, so begin and end stay paired.
    param.beginEdit(0, uint32_t(-1), nullptr, false);
    param.setTextValue(element, text, 0);
    param.endEdit(false);
}

double elementNormValue(CUIParam& param, int32_t element) {
    return param.getNormValue(element, -1).v[0];
}

bool isElementInChange(int32_t element, int32_t first, int32_t count) {
    // A change with first 2 and count 3 covers elements 2, 3 and 4, but not 5.
    return count <= 0 || (element >= first && element < first + count);
}

} // namespace qel
