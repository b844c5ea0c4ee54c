// The colour-scheme editor's test world, shared by its tests on inline trees: palette colours that
// count the writes of each edited field, the holder of the slider parameters (which can refuse their
// changes), a palette of test colours with a group title first, and the editor's subtree (list,
// readout, square and strip with their markers and the hue fill, three slider parameters, five rows and
// the checkbox), its references relative to the editor.
#pragma once

#include "UI/CDynamicColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"
#include "UI/Controls/CColorPicker.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

inline constexpr char kErrPickerRefused[] = "@qelstr_Test_PickerRefused Refused.";
inline constexpr const char* kTagCountingColor = "test:counting-color";
inline constexpr const char* kTagParamHolder = "test:param-holder";

// Writes of each field of every counting colour, by field.
enum TField : int32_t { fieldBrightness = 0, fieldContrast, fieldOpacity, fieldTone, fieldCount };
inline int32_t gWrites[fieldCount] = {};

inline void resetWrites() {
    for (int32_t& n : gWrites) n = 0;
}

// A palette colour that counts the handler runs of its four edited attributes.
class CCountingColor : public CDynamicColor {
public:
    template <TField F> static CError* counted(CObject* object, CAttrValue* value) {
        ++gWrites[F];
        return attrAdjustment_binding(object, value);
    }
    static void initClassInfo(CClassInfo* info) {
        CDynamicColor::initClassInfo(info);
        info->bindAttribute(kAttrBrightness, &counted<fieldBrightness>);
        info->bindAttribute(kAttrContrast, &counted<fieldContrast>);
        info->bindAttribute(kAttrOpacity, &counted<fieldOpacity>);
        info->bindAttribute(kAttrTone, &counted<fieldTone>);
    }
    static CObject* create() { return new CCountingColor(); }
};

// The parent of a slider's parameter; refuses the parameter's changes while refuse is set.
class CParamHolder : public CView, public CUIParamUpdateHandler {
public:
    static inline bool refuse = false;
    CError* onUIParamChange(CUIParam*, int32_t, int32_t) override {
        return refuse ? QEL_RAISE(kErrPickerRefused) : nullptr;
    }
    static CObject* create() { return new CParamHolder(); }
};

// The creators of the test world's own classes.
inline const CCreatorEntry kPickerWorldTable[] = {
    {kTagCountingColor, CCountingColor::create, CCountingColor::initClassInfo},
    {kTagParamHolder, CParamHolder::create, CView::initClassInfo},
    {"", nullptr, nullptr}};

// One colour of the test palette.
inline std::string colorDecl(const char* name, const char* tone, const char* features,
                             double brightness = 0.0, double contrast = 0.5, double opacity = 1.0,
                             double min = -25.0, double max = 25.0) {
    return std::string("<test:counting-color name=\"") + name + "\" palette=\"ui.palette\" title=\"" + name +
           "\" tone=\"" + tone + "\" brightness=\"" + std::to_string(brightness) + "\" contrast=\"" +
           std::to_string(contrast) + "\" opacity=\"" + std::to_string(opacity) + "\" editable-features=\"" +
           features + "\" editable-brightness-min=\"" + std::to_string(min) +
           "\" editable-brightness-max=\"" + std::to_string(max) + "\" gradient-size=\"1\"/>";
}

// Rows of the list: 0 the group title, then one per colour in this order.
inline const std::string kPaletteColors =
    "<core:object name=\"group\" title=\"Test colours\"/>" + colorDecl("Grey", "808080", "tbco") +
    colorDecl("Red", "ff0000", "tbco") + colorDecl("Switch", "808080", "be", 0.0, 0.5, 1.0, -5.0, 60.0) +
    colorDecl("Firm", "336699", "bco", 0.0, 0.7, 0.4) +
    colorDecl("Fixed", "808080", "tbco", 9.0, 0.5, 1.0, 7.0, 7.0);
enum TRow : int32_t { rowGroup = 0, rowGrey, rowRed, rowSwitch, rowFirm, rowFixed };

inline std::string paramHolder(const char* name) {
    return std::string("<test:param-holder name=\"") + name +
           "\"><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
           "simple-max-value=\"1\"/></test:param-holder>";
}

// The editor's subtree; leave names references the editor is not given.
inline std::string pickerDecl(const char* tag, const std::vector<std::string>& leave = {}) {
    const std::vector<std::pair<const char*, const char*>> refs = {
        {CColorPicker::kAttrBrightnessParam, ".brightness.ui-param"},
        {CColorPicker::kAttrColorFill, ".grad.fill"},
        {kAttrColorList, "ui.colors"},
        {CColorPicker::kAttrColorListObject, ".list"},
        {CColorPicker::kAttrColorReadout, ".readout"},
        {CColorPicker::kAttrContrastParam, ".contrast.ui-param"},
        {CColorPicker::kAttrEditGroupBrightness, ".row-brightness"},
        {CColorPicker::kAttrEditGroupContrast, ".row-contrast"},
        {CColorPicker::kAttrEditGroupEnabled, ".row-enabled"},
        {CColorPicker::kAttrEditGroupOpacity, ".row-opacity"},
        {CColorPicker::kAttrEditGroupTone, ".row-tone"},
        {CColorPicker::kAttrEnabledCheckbox, ".row-enabled.checkbox.button"},
        {CColorPicker::kAttrGrad, ".grad"},
        {CColorPicker::kAttrGradSelector, ".grad.selector"},
        {CColorPicker::kAttrOpacityParam, ".opacity.ui-param"},
        {CColorPicker::kAttrSpec, ".spec"},
        {CColorPicker::kAttrSpecSelector, ".spec.selector"},
        {CColorPicker::kAttrUpdateTimer, ".update-timer"},
    };
    std::string attrs;
    for (const auto& [name, path] : refs) {
        bool left = false;
        for (const std::string& l : leave) left = left || l == name;
        if (!left) attrs += std::string(" ") + name + "=\"" + path + "\"";
    }
    return std::string("<") + tag + " name=\"picker\" placement=\"overlay\"" + attrs +
           "><core:object name=\"update-timer\"/>"
           "<ui:textview name=\"list\" placement=\"overlay\" text-source=\"ui.colors\" separator-char=\";\" "
           "selected-paragraph=\"1\"/>"
           "<ui:readout name=\"readout\" placement=\"overlay\"/>"
           "<ui:picture name=\"grad\" placement=\"overlay\" width=\"256\" height=\"256\">"
           "<ui:color-fill name=\"fill\" placement=\"overlay\"/>"
           "<ui:picture name=\"selector\" placement=\"overlay\" width=\"30\" height=\"30\"/></ui:picture>"
           "<ui:picture name=\"spec\" placement=\"overlay\" alignment-h=\"left\" alignment-v=\"top\" "
           "outer-border=\"L300\" width=\"32\" height=\"256\">"
           "<ui:picture name=\"selector\" placement=\"top\" width=\"32\" height=\"512\"/></ui:picture>" +
           paramHolder("brightness") + paramHolder("contrast") + paramHolder("opacity") +
           "<ui:view name=\"row-brightness\"/><ui:view name=\"row-contrast\"/><ui:view name=\"row-opacity\"/>"
           "<ui:view name=\"row-tone\"/><ui:view name=\"row-enabled\"><ui:view name=\"checkbox\">"
           "<ui:button-base name=\"button\" is-checkbox=\"true\"/></ui:view></ui:view></" +
           tag + ">";
}

} // namespace qel::test
