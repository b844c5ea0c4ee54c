// qel::CAudioParamDef ("audio:param"): one parameter of the product, declared in the shared document.
//
// init turns the attribute texts (element size, data type, flags, names, converters, limits, state
// names, switch values, default values) into the parameter info that live parameters bind to. The
// definition is read-only afterwards and never sees its live parameters.
//
// Threads: init runs while the shared document loads; the info is read from any thread afterwards.
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParamDef : public CObject {
public:
    [[nodiscard]] CError* init() override;

    CAudioParamInfo info;
};

} // namespace qel
