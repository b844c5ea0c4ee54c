// Numbers read from attribute values and event parameters of the user interface: a value is a number
// only when it converts and is finite ("nan", "inf" and overflowing texts such as "1e999" are not).
// Library: qel_ui.
#pragma once

#include "Core/CAttrValue.h"

#include <cmath>

namespace qel {

// The value as a finite real, else fallback; ok (optional) tells which.
inline double finiteReal(const CAttrValue* value, double fallback = 0.0, bool* ok = nullptr) {
    bool converted = false;
    const double v = value ? value->getReal(&converted) : 0.0;
    const bool good = converted && std::isfinite(v);
    if (ok) *ok = good;
    return good ? v : fallback;
}

} // namespace qel
