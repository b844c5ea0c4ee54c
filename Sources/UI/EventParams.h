// Reading typed values out of an event's parameters, for the handlers of user-interface events, and
// writing them when an event is composed.
// Library: qel_ui.
#pragma once

#include "Core/CAttrValue.h"
#include "UI/FiniteNumbers.h"

#include <cstdint>

namespace qel {

// The integer under a name; false (out untouched) when there are no parameters, or the name is absent
// or not an integer.
inline bool readEventInt(const CEventParams* params, const char* name, int32_t& out) {
    const auto* node = params ? params->findC(name) : nullptr;
    if (!node) return false;
    bool ok = false;
    const int32_t value = node->value.getInt(&ok);
    if (ok) out = value;
    return ok;
}

// A flag under a name: true only when it is present and a true boolean.
inline bool eventBool(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    bool ok = false;
    const bool value = node ? node->value.getBool(&ok) : false;
    return ok && value;
}

// The integer under a name; 0 when there are no parameters, or the name is absent or not an integer.
inline int32_t eventInt(const CEventParams* params, const char* name) {
    int32_t value = 0;
    readEventInt(params, name, value);
    return value;
}

// The number under a name; 0 when there are no parameters, or the name is absent or not finite.
inline double eventReal(const CEventParams* params, const char* name) {
    const auto* node = params ? params->findC(name) : nullptr;
    return node ? finiteReal(&node->value) : 0.0;
}

// Sets the integer or the real number under a name, adding the name when absent.
inline void setEventInt(CEventParams& params, const char* name, int32_t value) {
    params.findOrInsertC(name)->value.setInt(value);
}
inline void setEventReal(CEventParams& params, const char* name, double value) {
    params.findOrInsertC(name)->value.setReal(value);
}

} // namespace qel
