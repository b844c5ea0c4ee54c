// Plumbing of the controls that show one element of one user-interface parameter (the value readouts
// and the knob): the source attributes of their child "ui-param", the parameter they keep, the element
// they track ("element") and the element's value and text, read and sent.
//
// The templates take the control itself: it has the fields uiParam and element and the operations
// updateDisabled and onUIParamChange, so each control keeps its own disabled rule and display.
//
// Threads: the user-interface thread.
// Library: qel_ui.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CString.h"

#include <cstdint>

namespace qel {

class CUIParam;
class CView;

// The attributes of a child "ui-param" from the owner's "bridge", "group-selector" and
// "shared-attribute" (with "shared-attribute-name": the stored setting it reads and writes).
CAttrMap uiParamSourceAttrs(const CView& owner);
// Keeps param in kept when its short name is name; anything else leaves kept as it is.
void keepUIParamNamed(CUIParam*& kept, CUIParam* param, const char* name);
// The parameter is there and usable.
bool isUIParamUsable(CUIParam* param);
// The parameter's text of the element (empty without a parameter or for a negative element).
CString elementValueText(CUIParam* param, int32_t element);
// Sends a text for the element as one edit (one undo entry); the converter may refuse it.
void sendElementText(CUIParam& param, int32_t element, const CString& text);
// The element's normalised value in the parameter's current group.
double elementNormValue(CUIParam& param, int32_t element);
// The element lies in a change of count elements from first (count 0: every element).
bool isElementInChange(int32_t element, int32_t first, int32_t count);

// An activity notice of the control's own parameter recomputes its disabled state.
template <class TControl> void refreshOnUIParamActivity(TControl& control, CUIParam* param) {
    if (param && param == control.uiParam) CError::printAndDelete(control.updateDisabled());
}

// A new element: nothing for the same element (nor, with needsParam, without a parameter); otherwise
// the disabled state and the shown value follow it.
template <class TControl> [[nodiscard]] CError* changeElement(TControl& control, int32_t e, bool needsParam) {
    if ((needsParam && !control.uiParam) || e == control.element) return nullptr;
    control.element = e;
    QEL_TRY_IN(control.getFullName(), control.updateDisabled());
    QEL_TRY_IN(control.getFullName(), control.onUIParamChange(control.uiParam, 0, 0));
    return nullptr;
}

} // namespace qel
