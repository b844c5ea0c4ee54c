// Reading typed values out of an event's parameters, for the handlers of user-interface events.
#pragma once

#include "Core/CAttrValue.h"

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

} // namespace qel
