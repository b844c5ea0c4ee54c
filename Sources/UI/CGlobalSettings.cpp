/*
 * Converts the user's preference attributes into the fields that hold the working values.
 * initClassInfo() binds each attribute name to its setter, and the creator table ties the tag to
 * the factory and that binding step. Each setter writes one field, depends on no other setter and
 * returns no error, so attributes can arrive in any order and bad input falls back to a default
 * reading.
 */
#include "UI/CGlobalSettings.h"

#include "UI/FiniteNumbers.h"

#include <cmath>

namespace qel {

namespace {
// Natural logarithms of the scales' ends (the values in the header's formulas).
constexpr double kLn002 = -3.912023005428146;   // ln 0.02
constexpr double kLn005 = -2.995732273553991;   // ln 0.05
constexpr double kLn0025 = -3.6888794541139363; // ln 0.025
constexpr double kLn02 = -1.6094379124341003;   // ln 0.2
// 20/3 is the ratio between the ends of the divisor, which runs from 1.5 to 1.5 * 20/3 = 10; its
// inverse therefore runs from 2/3 to 0.1.
constexpr double kLn20d3 = 1.8971199848858813;  // ln (20/3)
constexpr double kLn15 = 0.4054651081081644;    // ln 1.5

bool boolOf(const CAttrValue* value) {
    // A missing value reads false, so it also turns off switches whose field starts as true.
    return value && value->getBool();
}
} // namespace

CError* CGlobalSettings::attrDragPrecision(CAttrValue* value) {
    // kLn002 is the log of the ratio between the ends, not of an end: 0.05 * 0.02 = 0.001.
    // Halfway, v = 0.5 gives about 0.0071, the geometric middle. No clamp is applied here.
    dragPrecision = std::exp(finiteReal(value) * kLn002 + kLn005);
    return nullptr;
}

CError* CGlobalSettings::attrFramesPerSecond(CAttrValue* value) {
    framesPerSecond = value ? value->getInt() : 0;
    return nullptr;
}

CError* CGlobalSettings::attrIsCurveDragAddsPoints(CAttrValue* value) {
    isCurveDragAddsPoints = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrIsEqAutoClick(CAttrValue* value) {
    isEqAutoClick = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrIsMouseWheelOnLists(CAttrValue* value) {
    isMouseWheelOnLists = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue* value) {
    // Same scheme: v = 0.5 gives about 0.032, between 0.2 and 0.005.
    mouseWheelPrecision = std::exp(finiteReal(value) * kLn0025 + kLn02);
    return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttrValue* value) {
    radialKnobMode = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrShiftKeyPrecision(CAttrValue* value) {
    // The inverse makes the result fall as v rises; v = 0.5 gives about 0.26.
    shiftKeyPrecision = 1.0 / std::exp(finiteReal(value) * kLn20d3 + kLn15);
    return nullptr;
}

CError* CGlobalSettings::attrShowKnobLabels(CAttrValue* value) {
    showKnobLabels = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrShowPresetSelector(CAttrValue* value) {
    showPresetSelector = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue* value) {
    showVirtualKeyboard = boolOf(value);
    return nullptr;
}

CError* CGlobalSettings::attrTabletMode(CAttrValue* value) {
    tabletMode = boolOf(value);
    return nullptr;
}

void CGlobalSettings::initClassInfo(CClassInfo* info) {
    CObject::initClassInfo(info);
    info->bindAttribute(kAttrDragPrecision, attrDragPrecision_binding);
    info->bindAttribute(kAttrFramesPerSecond, attrFramesPerSecond_binding);
    info->bindAttribute(kAttrIsCurveDragAddsPoints, attrIsCurveDragAddsPoints_binding);
    info->bindAttribute(kAttrIsEqAutoClick, attrIsEqAutoClick_binding);
    info->bindAttribute(kAttrIsMouseWheelOnLists, attrIsMouseWheelOnLists_binding);
    info->bindAttribute(kAttrMouseWheelPrecision, attrMouseWheelPrecision_binding);
    info->bindAttribute(kAttrRadialKnobMode, attrRadialKnobMode_binding);
    info->bindAttribute(kAttrShiftKeyPrecision, attrShiftKeyPrecision_binding);
    info->bindAttribute(kAttrShowKnobLabels, attrShowKnobLabels_binding);
    info->bindAttribute(kAttrShowPresetSelector, attrShowPresetSelector_binding);
    info->bindAttribute(kAttrShowVirtualKeyboard, attrShowVirtualKeyboard_binding);
    info->bindAttribute(kAttrTabletMode, attrTabletMode_binding);
}

const CCreatorEntry globalSettingsCreatorTable[] = {
    {kTagGlobalSettings, CGlobalSettings::create, CGlobalSettings::initClassInfo},
    {"", nullptr, nullptr},
};

} // namespace qel
