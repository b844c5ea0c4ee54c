// S("text"): a framework string from a literal, for short test lines.
#pragma once

#include "Core/CString.h"

namespace qel::test {

inline CString S(const char* text) {
    return CString(text);
}

} // namespace qel::test
