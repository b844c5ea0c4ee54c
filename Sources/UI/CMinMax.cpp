/*
 * Keeps a display range in step with two sources that write the same fields, so the later write
 * wins. Attribute changes pass through setField, one field at a time. Parameters are remembered by
 * name in onRegisterUIParam; their active, inactive and change callbacks then lead to updateRange,
 * which works out both ends together. Either path posts the update event only when isChange sees a
 * real difference.
 */
#include "UI/CMinMax.h"

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/RelativeEqual.h"

#include <cmath>

namespace qel {

void CMinMax::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrMin, attrMin_binding);
    info->bindAttribute(kAttrMax, attrMax_binding);
    info->bindAttribute(kAttrScalePower, attrScalePower_binding);
}

bool CMinMax::isChange(double stored, double next) {
    return !isRelativelyEqual(stored, next);
}

CError* CMinMax::init() {
    QEL_TRY_IN(getFullName(), CObject::init());
    // Read once: this attribute has no binding in initClassInfo, so isLog keeps the value found
    // here.
    isLog = getAttrBool(kAttrIsLog);
    return nullptr;
}

CError* CMinMax::initChilds() {
    QEL_TRY_IN(getFullName(), CObject::initChilds());
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventMinMaxReady), false));
    return nullptr;
}

CError* CMinMax::setField(double& field, CAttrValue* value) {
    // A null value counts as 0.0, so a removed attribute is compared and announced like any other
    // number.
    const double next = value ? value->getReal() : 0.0;
    if (!isChange(field, next)) return nullptr;
    field = next;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventMinMaxUpdate), false));
    return nullptr;
}

CError* CMinMax::attrMin(CAttrValue* value) {
    return setField(min, value);
}

CError* CMinMax::attrMax(CAttrValue* value) {
    return setField(max, value);
}

CError* CMinMax::attrScalePower(CAttrValue* value) {
    return setField(scalePower, value);
}

void CMinMax::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getShortName();
    if (name == kNameUIParamMin) {
        minParam = param;
    } else if (name == kNameUIParamMax) {
        maxParam = param;
    } else if (name == kNameUIParamRange) {
        rangeParam = param;
    }
}

void CMinMax::setUsable(CUIParam* param, bool usable) {
    if (param == minParam) {
        minUsable = usable;
    } else if (param == maxParam) {
        maxUsable = usable;
    } else if (param == rangeParam) {
        rangeUsable = usable;
    } else {
        // A parameter that was not registered as an end leaves the range alone.
        return;
    }
    CError::printAndDelete(updateRange());
}

void CMinMax::onUIParamActive(CUIParam* param) {
    if (param) setUsable(param, true);
}

void CMinMax::onUIParamInactive(CUIParam* param) {
    if (param) setUsable(param, false);
}

CError* CMinMax::onUIParamChange(CUIParam*, int32_t, int32_t) {
    QEL_TRY_IN(getFullName(), updateRange());
    return nullptr;
}

CError* CMinMax::updateRange() {
    double lo = 0.0, hi = 0.0;
    // The range parameter takes precedence over the min and max pair. With neither source
    // complete, the function returns early and the attribute values stand.
    if (rangeParam) {
        if (rangeUsable && rangeParam->getBridge()) {
            lo = rangeParam->getBridge()->normToDisplay(0, 0.0);
            hi = rangeParam->getBridge()->normToDisplay(0, 1.0);
        }
    } else if (minParam && maxParam) {
        if (minUsable && maxUsable) {
            lo = minParam->normToDisplay(0, minParam->getNormValue(0, -1).v[0]);
            hi = maxParam->normToDisplay(0, maxParam->getNormValue(0, -1).v[0]);
        }
    } else {
        return nullptr;
    }
    // One differing end is enough to store both: going from 0..1 to 0..2 rewrites min and max but
    // posts a single event.
    if (!isChange(min, lo) && !isChange(max, hi)) return nullptr;
    min = lo;
    max = hi;
    QEL_TRY_IN(getFullName(), postEvent(CString(kEventMinMaxUpdate), false));
    return nullptr;
}

} // namespace qel
