/*
 * Builds a text readout's child parameters and optional gesture controller, then moves text both
 * ways between the parameter and the title. init creates the children from the attributes,
 * registration stores them in uiParam and uiParamDef, and initChilds applies the element last.
 * Parameter changes go through onUIParamChange to showTitle, while typed text comes back through
 * onTextChanged. The mouse handlers run the controller first and then pass the same event on to
 * the text view.
 */
#include "UI/Controls/CReadOut.h"

#include "UI/CHIDInfo.h"
#include "UI/CWindowContent.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/ControlCreation.h"
#include "UI/EventParams.h"
#include "UI/FiniteNumbers.h"
#include "UI/UIParamElement.h"

namespace qel {

CReadOut::~CReadOut() = default;

CObject* CReadOut::create() {
    return createZeroFilled<CReadOut>();
}

void CReadOut::initClassInfo(CClassInfo* info) {
    CTextView::initClassInfo(info);
    info->bindAttribute(kAttrElement, &attrElement_binding);
}

CError* CReadOut::init() {
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::init());
    // Stays -1 until initChilds applies the attribute; if updateDisabled runs in between, it
    // disables the readout.
    element = -1;
    const CString& bridgePath = getAttrString(kAttrBridge);
    const CString& bridgeDef = getAttrString(kAttrBridgeDef);
    const CString& groupSelector = getAttrString(kAttrGroupSelector);
    dragDisabled = getAttrBool(kAttrIsDragDisabled);
    sharedAttributeMode = !getAttrString(kAttrSharedAttribute).isEmpty();
    const CString& paramTag = getAttrString(kAttrUIParamTag);

    // Either source is enough to make the main parameter. The controller is made only inside this
    // branch, because it is bound by the parameter's full name and so needs the parameter created
    // first.
    if (!bridgePath.isEmpty() || sharedAttributeMode) {
        CAttrMap map = uiParamSourceAttrs(*this);
        CObject* param = nullptr;
        QEL_TRY_AS(kReadOutSourcePath, getFullName(),
                   createChild(param, paramTag, CString(kNameUIParam), false, &map));

        if (getAttrBool(kAttrNeedsController)) {
            CAttrMap controls;
            controls.findOrInsertC(kAttrControllerIsVertical)
                ->value.setInt(getAttrBool(kAttrIsVerticalController) ? 1 : 0);
            controls.findOrInsertC(kAttrControllerUIParam)->value.setString(param->getFullName());
            controls.findOrInsertC(kAttrUpdateFps)->value.setReal(getAttrReal(kAttrUpdateFps));
            CObject* made = nullptr;
            QEL_TRY_AS(kReadOutSourcePath, getFullName(),
                       createChild(made, getAttrString(kAttrControllerTag), CString(kNameController), false,
                                   &controls));
            // The cast gives null when the template named by kAttrControllerTag makes another
            // class, so every gesture handler tests controller before using it.
            controller = dynamic_cast<CUIParamController*>(made);
            // Without a gesture controller the drags and the wheel do nothing: said once, on the console.
            if (!controller) logLine(kLogControllerClass);
        }
    }
    // Independent of the branch above: with only a default bridge, uiParamDef can exist while
    // there is no main parameter. Both children use the same template tag, and only their names
    // tell them apart at registration.
    if (!bridgeDef.isEmpty()) {
        CAttrMap map;
        // The child receives the path under kAttrBridge, not under the readout's own
        // kAttrBridgeDef.
        map.findOrInsertC(kAttrBridge)->value.setString(bridgeDef);
        map.findOrInsertC(kAttrGroupSelector)->value.setString(groupSelector);
        CObject* param = nullptr;
        QEL_TRY_AS(kReadOutSourcePath, getFullName(),
                   createChild(param, paramTag, CString(kNameUIParamDef), false, &map));
    }
    return nullptr;
}

CError* CReadOut::initChilds() {
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::initChilds());
    // Follows the base call, so the element is applied once the children have been initialised.
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), setElement(getAttrInt(kAttrElement)));
    return nullptr;
}

// --- Parameter side ------------------------------------------------------------------------------------

void CReadOut::onRegisterUIParam(CUIParam* param) {
    // Both calls see each registering parameter; the name decides which field it belongs to.
    keepUIParamNamed(uiParam, param, kNameUIParam);
    keepUIParamNamed(uiParamDef, param, kNameUIParamDef);
}

void CReadOut::onUIParamActive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

void CReadOut::onUIParamInactive(CUIParam* param) {
    refreshOnUIParamActivity(*this, param);
}

CError* CReadOut::attrElement(CAttrValue* value) {
    // A null value selects element 0, not the disabled state -1.
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), setElement(value ? value->getInt() : 0));
    return nullptr;
}

CError* CReadOut::setElement(int32_t e) {
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), changeElement(*this, e, true));
    return nullptr;
}

CError* CReadOut::updateDisabled() {
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), setDisabled(element < 0 || !isUIParamUsable(uiParam)));
    return nullptr;
}

CString CReadOut::currentValueText() {
    return elementValueText(uiParam, element);
}

CString CReadOut::defaultParamText() {
    return elementValueText(uiParamDef, element);
}

CError* CReadOut::showTitle(const CString& text) {
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), setAttributeLiteral(CString(kAttrTitle), text, true));
    return nullptr;
}

CError* CReadOut::onUIParamChange(CUIParam*, int32_t, int32_t) {
    // The reported range is ignored and the whole text is rebuilt. With no current text, no
    // default value and element 2, the title takes uiParamDef's text; with element -1 that last
    // step is skipped.
    valueText = currentValueText();
    if (valueText.isEmpty()) valueText = getAttrString(kAttrDefaultValue);
    if (valueText.isEmpty() && element >= 0 && uiParamDef) valueText = defaultParamText();
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), showTitle(valueText));
    return nullptr;
}

CError* CReadOut::onTextChanged() {
    const bool hasParagraph = wrapper && wrapper->getParagraphCount() > 0;
    // Only the first paragraph counts as typed text; without a wrapper or paragraphs it is empty.
    const CString typed = hasParagraph ? wrapper->getParagraph(0).text : CString();
    if (uiParam) {
        // Read before the title is reset, since it also decides whether to send. With current "5",
        // typing "7" shows "5" again and then sends "7", while typing "5" sends nothing.
        const CString current = currentValueText();
        CString entered = typed;
        if (entered.isEmpty()) entered = getAttrString(kAttrDefaultValue);
        // The parameter's text goes back on display first: a text that changes nothing, or that the
        // converter refuses, leaves the current value shown rather than what was typed.
        QEL_TRY_AS(kReadOutSourcePath, getFullName(),
                   showTitle(uiParamDef && current.isEmpty() ? defaultParamText() : current));
        if (entered != current && element >= 0) sendElementText(*uiParam, element, entered);
    } else if (!sharedAttributeMode) {
        // Reached only without a main parameter; in shared-attribute mode the typed text is not
        // written to the title here.
        QEL_TRY_AS(kReadOutSourcePath, getFullName(), showTitle(typed));
    }
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onTextChanged());
    return nullptr;
}

// --- Gestures --------------------------------------------------------------------------------------------

CError* CReadOut::onMousePress(CEventParams* params) {
    // The gesture starts before the base call, so an error returned by the text view does not
    // prevent it.
    if (controller && !dragDisabled)
        controller->beginGesture(kGestureRelative, element, 1, nullptr, false, false);
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onMousePress(params));
    return nullptr;
}

CError* CReadOut::onMouseMove(CEventParams* params) {
    if (controller && !dragDisabled) controller->applyDrag(eventBool(params, kParamIsShift), false, true);
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onMouseMove(params));
    return nullptr;
}

CError* CReadOut::onMouseRelease(CEventParams* params) {
    // Uses the same condition as the press, so a gesture that was begun is also ended.
    if (controller && !dragDisabled) controller->endGesture();
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onMouseRelease(params));
    return nullptr;
}

CError* CReadOut::onMouseCancel() {
    // A cancelled press ends the drag as a release would: its edit closes and the cursor comes back.
    if (controller && !dragDisabled) controller->endGesture();
    pressed = false;
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onMouseCancel());
    return nullptr;
}

CError* CReadOut::onMouseWheel(CEventParams* params) {
    // dragDisabled is not tested here: turning drags off leaves the wheel working.
    if (controller)
        controller->applyWheel(element, 1, eventBool(params, kParamIsShift), eventReal(params, kParamDelta));
    QEL_TRY_AS(kReadOutSourcePath, getFullName(), CTextView::onMouseWheel(params));
    return nullptr;
}

} // namespace qel
