#include "Core/CConsoleWindow.h"

namespace qel {

void CConsoleWindow::clear() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    lines.clear();
}

void CConsoleWindow::write(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    lines.addCString(text);
    if (lines.size() > kMaxLines) lines.removeAt(0);
}

int32_t CConsoleWindow::lineCount() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return lines.size();
}

CString CConsoleWindow::line(int32_t i) const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return *lines[i];
}

} // namespace qel
