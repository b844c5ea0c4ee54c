/*
 * Keeps a bounded list of console lines that writers fill and readers copy from, with one
 * recursive mutex around each access, while a separate thread merely sleeps between wake-ups.
 */
#include "Core/CConsoleWindow.h"

namespace qel {

CConsoleWindow::CConsoleWindow() : CThread(CString(kConsoleThreadName)) {}

CConsoleWindow::~CConsoleWindow() {
    stopThread();
}

void CConsoleWindow::clear() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    lines.clear();
}

void CConsoleWindow::write(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    lines.addCString(text);
    // Each call adds one line, so removing one restores the limit.
    if (lines.size() > kMaxLines) lines.removeAt(0);
}

CError* CConsoleWindow::run() {
    { std::lock_guard<std::recursive_mutex> guard(mutex); }
    while (waitForWakeUp()) {
    }
    return nullptr;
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
