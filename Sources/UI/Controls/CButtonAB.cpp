/*
 * Keeps a two-state switch, its captions and an optional second button in step with one UI
 * parameter. Every change goes through setABState. A mouse release calls it with send true, which
 * writes the parameter and runs the plug-in control's event, while parameter changes,
 * initialisation and the late arrival of the copy button pass false and only bring stateA and the
 * looks up to date. init must run before initChilds, because the looks also reach for the copy
 * button.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/Numeric.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace qel {

CButtonAB::~CButtonAB() = default;

void CButtonAB::initClassInfo(CClassInfo* info) {
    CButton::initClassInfo(info);
    info->bindEvent(kEventCopyButtonReady, &onCopyButtonReady_binding);
}

CError* CButtonAB::init() {
    QEL_TRY_IN(getFullName(), CButton::init());
    absentAllowed = true;
    abIndex = registerUIParam(CString(kPathAbParam), true);
    copyButton.init(this, CString(), CString(), nullptr, CString(kAttrCopyButtonPath));
    const CString& copyPath = getAttrString(kAttrCopyButtonPath);
    // Listening is needed only when a path is given but its button does not exist yet;
    // onCopyButtonReady then applies the looks it missed.
    if (!copyPath.isEmpty() && !copyButton.resolve())
        listenObject(getAbsolutePath(copyPath), CString(kEventViewReady), CString(kEventCopyButtonReady));
    QEL_TRY_IN(getFullName(), findObjectChecked(pluginControl, CString(kPathPluginControl)));
    return nullptr;
}

CError* CButtonAB::initChilds() {
    QEL_TRY_IN(getFullName(), CButton::initChilds());
    QEL_TRY_IN(getFullName(), findObjectChecked(labels, CString(kPathLabels)));
    QEL_TRY_IN(getFullName(), findObjectChecked(labelA, CString(kPathLabelA)));
    QEL_TRY_IN(getFullName(), findObjectChecked(labelB, CString(kPathLabelB)));
    QEL_TRY_IN(getFullName(), setABState(true, false));
    return nullptr;
}

// The looks below are applied even when the state is unchanged; initChilds and onCopyButtonReady
// rely on this.
CError* CButtonAB::setABState(bool a, bool send) {
    if (a != stateA) {
        // Stored before the parameter is written, so a change report coming back finds the state
        // already equal and does not send again.
        stateA = a;
        if (send) {
            if (CUIParam* param = getSlotParam(abIndex)) {
                TValueRecord value;
                value.v[0] = a ? 0.0 : 1.0;
                param->setRealValue(0, -1, value);
            }
            if (pluginControl) QEL_TRY_IN(getFullName(), pluginControl->runEvent(CString(kEventOnAb)));
        }
    }
    const CString state(kStateB);
    CButton* copy = copyButton.resolve();
    if (stateA) {
        QEL_TRY_IN(getFullName(), unsetState(state, false));
        if (copy) QEL_TRY_IN(getFullName(), copy->unsetState(state, false));
    } else {
        QEL_TRY_IN(getFullName(), setState(state, false));
        if (copy) QEL_TRY_IN(getFullName(), copy->setState(state, false));
    }
    if (labelA && labelB) {
        const CString current(kColorCurrent), other(kColorOther);
        QEL_TRY_IN(getFullName(), labelA->setAttribute(CString(kAttrColor), stateA ? current : other, true));
        QEL_TRY_IN(getFullName(), labelB->setAttribute(CString(kAttrColor), stateA ? other : current, true));
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CEventParams* params) {
    QEL_TRY_IN(getFullName(), setABState(!stateA, true));
    QEL_TRY_IN(getFullName(), CButton::onMouseRelease(params));
    return nullptr;
}

CError* CButtonAB::onUIParamEntryChange(const TEntryChange& change) {
    QEL_TRY_IN(getFullName(), CButton::onUIParamEntryChange(change));
    if (change.slot != abIndex || !change.param) return nullptr;
    // Only a value that rounds to 0 is A: 0.4 gives 0 and so A, 1.0 gives B.
    const int64_t state = roundToInt64(change.param->getValue(0, -1).v[0]);
    QEL_TRY_IN(getFullName(), setABState(state == 0, false));
    return nullptr;
}

CError* CButtonAB::updatePushedLook(bool pushed) {
    // The captions are looked up in initChilds, so a call before that has nothing to move.
    if (!labels) return nullptr;
    const CString border(pushed ? kBorderPushed : "");
    if (labelA) QEL_TRY_IN(getFullName(), labelA->setAttribute(CString(kAttrOuterBorder), border, true));
    if (labelB) QEL_TRY_IN(getFullName(), labelB->setAttribute(CString(kAttrOuterBorder), border, true));
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady() {
    QEL_TRY_IN(getFullName(), setABState(stateA, false));
    return nullptr;
}

} // namespace qel
