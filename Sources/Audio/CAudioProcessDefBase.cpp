#include "Audio/CAudioProcessDefBase.h"

namespace qel {

CError* CAudioProcessDefBase::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    isCompInput = getAttrBool(kAttrIsCompInput);
    const CString& mode = getAttrString(kAttrInputComboMode);
    inputComboMode = mode == kComboModeAvg ? comboAvg : mode == kComboModeMax ? comboMax : comboSum;
    return nullptr;
}

CString CAudioProcessDefBase::resolveName(const CString& name, const CString& base) {
    if (name.length() > 0 && name.charAt(0) == '/') return name.mid(1);
    CString result = base;
    int32_t i = 0;
    for (; i < name.length() && name.charAt(i) == '^'; ++i) {
        const int32_t dot = result.findLast(CString("."));
        result = dot < 0 ? CString() : result.mid(0, dot);
    }
    if (i == name.length()) return result;
    if (name.charAt(i) != '.') result += ".";
    result += name.mid(i);
    return result;
}

} // namespace qel
