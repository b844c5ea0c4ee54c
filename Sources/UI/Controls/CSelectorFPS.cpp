/*
 * Keeps the active button and one stored number in step, in both directions. A new value reaches
 * syncFromValue through attrValue, and initChilds runs the same match once at the start; a user's
 * choice goes through setActiveButton, which lets the base choose before anything is written.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "UI/Controls/CButton.h"

namespace qel {

CSelectorFPS::~CSelectorFPS() = default;

void CSelectorFPS::initClassInfo(CClassInfo* info) {
    CSelector::initClassInfo(info);
    info->bindAttribute(kAttrValue, &attrValue_binding);
}

CError* CSelectorFPS::initChilds() {
    QEL_TRY_IN(getFullName(), CSelector::initChilds());
    sharedAttribute.init(this, CString(), CString(), nullptr, CString(kAttrSharedAttribute));
    QEL_TRY_IN(getFullName(), syncFromValue());
    return nullptr;
}

CError* CSelectorFPS::syncFromValue() {
    const int32_t wanted = getAttrInt(kAttrValue);
    int32_t match = kNoButton;
    for (int32_t i = 0; i < buttons.size(); ++i) {
        // The first match wins when two titles read alike: value 60 with titles 30, 60 and 120
        // gives index 1.
        if (buttons[i]->getAttrString(kAttrTitle).toInt(0) == wanted) {
            match = i;
            break;
        }
    }
    QEL_TRY_IN(getFullName(), setAttributeInt(CString(kAttrActiveButton), match, true));
    return nullptr;
}

CError* CSelectorFPS::attrValue(CAttrValue*) {
    QEL_TRY_IN(getFullName(), syncFromValue());
    return nullptr;
}

CError* CSelectorFPS::setActiveButton(int32_t index, bool fromUser) {
    const int32_t before = activeIndex;
    QEL_TRY_IN(getFullName(), CSelector::setActiveButton(index, fromUser));
    // Compared after the base has run, so a click that leaves the active button as it was stores
    // nothing.
    if (activeIndex == before || !fromUser) return nullptr;
    if (index < 0 || index >= buttons.size()) return nullptr;
    CSharedAttribute* shared = sharedAttribute.get();
    if (!shared) return nullptr;
    QEL_TRY_IN(getFullName(), shared->setValue(buttons[index]->getAttrString(kAttrTitle)));
    return nullptr;
}

} // namespace qel
