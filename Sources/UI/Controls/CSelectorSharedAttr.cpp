#include "UI/Controls/CSelectorSharedAttr.h"

#include <limits>

namespace qel {

CSelectorSharedAttr::~CSelectorSharedAttr() = default;

void CSelectorSharedAttr::initClassInfo(CClassInfo* info) {
    CSelector::initClassInfo(info);
    info->bindAttribute(kAttrValue, &attrValue_binding);
}

CError* CSelectorSharedAttr::init() {
    QEL_TRY_IN(getFullName(), CSelector::init());
    valueIncrement = getAttrInt(kAttrValueIncr);
    return nullptr;
}

CError* CSelectorSharedAttr::initChilds() {
    QEL_TRY_IN(getFullName(), CSelector::initChilds());
    sharedAttribute.init(this, CString(), CString(), nullptr, CString(kAttrSharedAttribute));
    QEL_TRY_IN(getFullName(), selectValue(getAttrInt(kAttrValue)));
    return nullptr;
}

CError* CSelectorSharedAttr::selectValue(int32_t value) {
    // In 64 bits: a stored value near the integer limits must not wrap round to a button index.
    const int64_t index = int64_t(value) - int64_t(valueIncrement);
    const bool fits = index >= 0 && index <= std::numeric_limits<int32_t>::max();
    QEL_TRY_IN(getFullName(),
               setAttributeInt(CString(kAttrActiveButton), fits ? int32_t(index) : kNoButton, true));
    return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue* value) {
    QEL_TRY_IN(getFullName(), selectValue(value ? value->getInt() : 0));
    return nullptr;
}

CError* CSelectorSharedAttr::setActiveButton(int32_t index, bool fromUser) {
    const int32_t before = activeIndex;
    QEL_TRY_IN(getFullName(), CSelector::setActiveButton(index, fromUser));
    if (activeIndex == before || !fromUser) return nullptr;
    // An index that names no button (a release without a usable index) clears the row but stores
    // nothing: no button stands for that value.
    if (index < 0 || index >= buttons.size()) return nullptr;
    CSharedAttribute* shared = sharedAttribute.get();
    if (!shared) return nullptr;
    const int64_t stored = int64_t(index) + int64_t(valueIncrement);
    QEL_TRY_IN(getFullName(), shared->setValue(CString::fromInt64(stored)));
    return nullptr;
}

} // namespace qel
