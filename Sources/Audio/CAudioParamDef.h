// qel::CAudioParamDef ("audio:param"): one parameter of the product, declared in the shared document.
//
// init turns the attribute texts (element size, data type, flags, names, converters, limits, state
// names, switch values, default values) into the parameter info that live parameters bind to. The
// definition is read-only afterwards and never sees its live parameters.
//
// Threads: init runs while the shared document loads; the info is read from any thread afterwards.
// Library: qel_audio_params.
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qel {

// Attributes of a parameter definition; further converters are "converter1", "converter2", ...
inline constexpr const char* kAttrParamElementSize = "element-size";
inline constexpr const char* kAttrParamDataType = "data-type";
inline constexpr const char* kAttrParamIsSingleGroup = "is-single-group";
inline constexpr const char* kAttrParamIsSingleElement = "is-single-element";
inline constexpr const char* kAttrParamIsPersistent = "is-persistent";
inline constexpr const char* kAttrParamIsStorable = "is-storable";
inline constexpr const char* kAttrParamIsGlobal = "is-global";
inline constexpr const char* kAttrParamVisualName = "visual-name";
inline constexpr const char* kAttrParamRegistry = "param-registry";
inline constexpr const char* kAttrParamConverter = "converter";
inline constexpr const char* kAttrParamMinValues = "min-values";
inline constexpr const char* kAttrParamMaxValues = "max-values";
inline constexpr const char* kAttrParamStateNames = "state-names";
inline constexpr const char* kAttrParamSwitchValues = "switch-values";
inline constexpr const char* kAttrParamSwitchNames = "switch-names";
inline constexpr const char* kAttrParamDefValues = "def-values";

class CAudioParamDef : public CObject {
public:
    [[nodiscard]] CError* init() override;

    CAudioParamInfo info;
};

} // namespace qel
