// qel::CMinMax ("ui:min-max"): a display range for the control that holds it: minimum, maximum,
// scale power and a logarithmic flag.
//
// The ends come from the attributes "min" and "max", or from child user-interface parameters named
// "ui-param-min" and "ui-param-max" (both needed: their displayed values) or "ui-param-param-min-max"
// (the displayed values of its bridge at normalised 0 and 1); an unusable parameter makes both ends
// 0. "scale-power" and "is-log" come only from the attributes. Every change posts "min-max-update";
// values that differ only in the last bits are no change. "min-max-ready" follows the children.
//
// Threads: the user-interface thread only.
// Library: qel_ui.
#pragma once

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

inline constexpr const char* kTagMinMax = "ui:min-max";
inline constexpr const char* kAttrMin = "min";
inline constexpr const char* kAttrMax = "max";
inline constexpr const char* kAttrScalePower = "scale-power";
inline constexpr const char* kAttrIsLog = "is-log";
inline constexpr const char* kEventMinMaxReady = "min-max-ready";
inline constexpr const char* kEventMinMaxUpdate = "min-max-update";
inline constexpr const char* kNameUIParamMin = "ui-param-min";
inline constexpr const char* kNameUIParamMax = "ui-param-max";
inline constexpr const char* kNameUIParamRange = "ui-param-param-min-max";

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    ~CMinMax() override = default;

    [[nodiscard]] CError* init() override;
    [[nodiscard]] CError* initChilds() override;
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    [[nodiscard]] CError* onUIParamChange(CUIParam* param, int32_t firstElement,
                                          int32_t elementCount) override;
    [[nodiscard]] virtual CError* attrMin(CAttrValue* value);
    [[nodiscard]] virtual CError* attrMax(CAttrValue* value);
    [[nodiscard]] virtual CError* attrScalePower(CAttrValue* value);
    QEL_ATTR_BINDING(CMinMax, attrMin)
    QEL_ATTR_BINDING(CMinMax, attrMax)
    QEL_ATTR_BINDING(CMinMax, attrScalePower)
    static void initClassInfo(CClassInfo* info);
    static CObject* create() { return new CMinMax(); }

    [[nodiscard]] CError* updateRange();
    // Whether next differs from stored by more than the last bits.
    static bool isChange(double stored, double next);

    bool isLog = false;
    bool minUsable = false;
    bool maxUsable = false;
    bool rangeUsable = false;
    double min = 0.0;
    double max = 0.0;
    double scalePower = 0.0;
    CUIParam* minParam = nullptr;
    CUIParam* maxParam = nullptr;
    CUIParam* rangeParam = nullptr;

private:
    [[nodiscard]] CError* setField(double& field, CAttrValue* value);
    void setUsable(CUIParam* param, bool usable);
};

} // namespace qel
