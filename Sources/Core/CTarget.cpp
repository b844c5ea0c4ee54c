#include "Core/CTarget.h"

namespace qel::detail {

void writeTargetLine(const char* format, const CString* a, const CString* b) {
    // Strings go out in their 8-bit form (a wider character keeps its low byte).
    CString narrowA, narrowB;
    if (a) narrowA.copyNarrow(*a);
    if (b) narrowB.copyNarrow(*b);
    char line[1024];
    std::snprintf(line, sizeof line, format, a ? reinterpret_cast<const char*>(narrowA.narrowChars()) : "",
                  b ? reinterpret_cast<const char*>(narrowB.narrowChars()) : "");
    writeConsole(line, true);
}

} // namespace qel::detail
